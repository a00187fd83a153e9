#pragma once
// The records of the search text cache: one node's texts, their stored
// layout, and the bags that group them by node id.

#include <QByteArray>
#include <QString>
#include <array>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "common/blob/bwBlobTypes.h"

class TSQLDatabase;
class TbwBlobWriter;

// Summary parts, index into TNodeText::FVerArr; the body uses index 6.
enum TNodeTextPart : int {
    ntpBasic = 0,
    ntpKeyword = 1,
    ntpDigest = 2,
    ntpTags = 3,
    ntpPostil = 4,
    ntpAttachments = 5,
    ntpBody = 6,
};

// The summary parts are joined by these two characters.
inline constexpr char16_t SmryPartSep[2] = {0x1C, 0x1D};

struct TNodeText {
    qint32 FNodeId = 0;
    // Made in a block of records (TRecordBlock): its memory goes with the
    // block, not with the record.
    bool FInBlock = false;
    QString FSmryText;
    QString FBodyText;
    // The version each part was built from; 0 = part empty. A record whose
    // FVerArr[0] is not positive is never stored.
    std::array<qint64, 7> FVerArr{};
};
using PNodeText = TNodeText*;
struct TNodeTextDelete {
    void operator()(TNodeText* ARec) const noexcept
    {
        if (ARec->FInBlock)
            ARec->~TNodeText();
        else
            delete ARec;
    }
};
using TNodeTextPtr = std::unique_ptr<TNodeText, TNodeTextDelete>;

// Room for records made together (a decoded row's, a compacted run's): one
// allocation for them all. Each thread's heap grows a page at a time, every
// step a call that holds up each thread of the process touching new memory;
// a million records made one by one by sixteen decoders kept the search
// thread waiting seconds for its own reads. The bytes (Bytes()) must outlive
// every record made in them.
class TRecordBlock {
public:
    explicit TRecordBlock(size_t ACapacity);
    // A new record: in the block while it has room, else on the heap.
    TNodeTextPtr Make();
    // The block's memory, for the arena that outlives the records.
    QByteArray TakeBytes() { return std::move(FBytes); }

private:
    QByteArray FBytes;
    TNodeText* FSlots = nullptr;
    size_t FCapacity = 0;
    size_t FMade = 0;
};

// The stored record layout of a text bag.
namespace NodeTextRecord {
// The flag that opens every record: U+001D U+001F U+001C U+001E in UTF-16LE.
inline constexpr char Flag[8] = {0x1D, 0, 0x1F, 0, 0x1C, 0, 0x1E, 0};
inline constexpr int HeaderSize = 68;
// Appends the record.
void Write(QByteArray& AOut, const TNodeText& ARec);
// Reads one record from APos and advances it. A wrong flag fails with
// "414\ErrTextFlag"; a length past the end or odd fails the verify check.
// AInPlace: the texts view AData's bytes (copied where they cannot), which
// must then outlive them unchanged.
void Read(const QByteArray& AData, qsizetype& APos, TNodeText& ARec, bool AInPlace = false);
// Whether the first AAvail bytes of AData hold the whole record at APos.
bool Complete(const QByteArray& AData, qsizetype APos, qsizetype AAvail);
}  // namespace NodeTextRecord

class TDocBaseText;

// One stored row: the records of the nodes whose id AND the bag mask is the
// bag id, sorted by node id.
class TTextBag {
public:
    TTextBag(TDocBaseText* AOwner, int ABagId, qint64 ABlobId);

    int FBagId;
    qint64 FBlobId;  // 0 while not stored
    bool FModified = false;
    // Stored unpacked (by a close): the same records are to be packed and
    // stored again while the engine is idle.
    bool FPackPending = false;
    // Its records may be older than the versions bag 0 claims (its row was
    // left so by a close out of time): each is checked against its node
    // until a whole scan has seen them all.
    bool FStale = false;
    // Its stored row says so (StaleTextBagSchemaVer).
    bool FRowStale = false;
    using TRecords = std::vector<TNodeTextPtr>;
    // The records, the first FSortedCount sorted by node id; records added
    // since follow unsorted, found by an index of their own, until Settle
    // merges them in. A scan in tree order adds ids in no order, and
    // inserting each one in place moved the whole tail of the list every
    // time.
    const TRecords& Records() const { return FTextList; }
    // Takes every record out, leaving the bag empty.
    TRecords TakeRecords();
    // Replaces the records, sorted by node id; of equal ids the first is kept.
    void SetRecords(TRecords ARecords);

    // Writes the records whose FVerArr[0] is positive to the row (allocating
    // an id when it has none); main thread.
    void SaveText(TSQLDatabase& AComRes, const QString& AOwnerGuid, qint64 ASyncedMainAV, qint64 ASyncedTnbAV);
    // SaveText in two steps: a writer holding the packed records (any thread,
    // no database touched), then StoreText on the main thread.
    // AStop, when given, is asked as the packer reads; once it answers true
    // the packing fails. APackMode pkmNone stores the records unpacked.
    std::unique_ptr<TbwBlobWriter> PackText(TSQLDatabase& AComRes, const QString& AOwnerGuid, qint64 ASyncedMainAV,
                                            qint64 ASyncedTnbAV, const std::function<bool()>& AStop = {},
                                            TPackMode APackMode = pkmDeflate);
    void StoreText(TbwBlobWriter& AWriter);
    // Binary search; nil when absent.
    TNodeText* Find(qint32 ANodeId) const;
    // The record, appended empty in sorted position when absent.
    TNodeText* FindOrAdd(qint32 ANodeId);
    // Takes the record in place of the one of its node, or adds it.
    void Put(TNodeTextPtr ARec);
    void Remove(qint32 ANodeId);
    // Sorts the whole list by node id.
    void Settle();
    // The node id of each record, in the same order; sorted once settled.
    const std::vector<qint32>& Ids() const { return FIds; }
    // The stored bytes of the records that are kept, and how many.
    QByteArray Serialize(int* ACount = nullptr) const;
    // The size Serialize would give.
    qsizetype SerializedSize() const;
    // How many texts were made or added since the bag was decoded or
    // compacted: each a block of its own on the heap of whichever thread
    // made it.
    size_t Scattered() const { return FScattered; }

private:
    // The split deals the records out by their ids.
    friend class TDocBaseText;
    // The position of the record in FTextList, -1 when absent.
    qsizetype IndexOf(qint32 ANodeId) const;
    // Makes FIds again from the records.
    void Reindex();
    // Debug builds: FIds matches the records.
    void CheckIndex() const;

    TDocBaseText* FOwner;
    TRecords FTextList;
    // The node id of each record, in the same order. A search looks up every
    // node of the tree; bisecting the records themselves missed the cache
    // on every probe, each a record of its own somewhere on the heap.
    std::vector<qint32> FIds;
    size_t FSortedCount = 0;
    // The position of each record of the unsorted tail, by node id.
    std::unordered_map<qint32, size_t> FTailPos;
    size_t FScattered = 0;
    // While a compaction goes on in steps: the records from the start that
    // it laid out already; any change to the list starts it again.
    size_t FCompacted = 0;
};
