#pragma once
// The title bag of one base: every node title in one sorted block of
// TtsTitleRec records, for the title search. Loaded and refreshed on the
// search thread over the engine's read-only connection; saved on the main
// thread: packed while the engine is idle (the search thread packs, the main
// thread stores), unpacked by the close (the destructor), so the window's
// close never waits for a packer.

#include <QByteArray>
#include <QString>
#include <QStringView>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "common/blob/bwBlobTypes.h"

class TSQLDatabase;
class TbwBlobReader;
class TbwBlobWriter;

static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "title records are stored as held in memory, little-endian");

#pragma pack(push, 1)
// One record, followed directly by the next: node id, icon index, the
// title's length (+ when the title differs from its lowercase form, - when
// it is lowercase already, 0 when empty), the title in UTF-16 and U+0000.
struct TtsTitleRec {
    qint32 NodeId;
    quint16 IconIndex;
    qint16 SavedTitleLen;
    char16_t Title[1];

    static constexpr int MaxTitleLen = 0x7FFF;
    static constexpr int HeaderSize = 8;

    int TitleLen() const { return SavedTitleLen < 0 ? -SavedTitleLen : SavedTitleLen; }
    int InstanceSize() const { return TitleLen() * 2 + 10; }
    // A record lies wherever its stream's bytes lie, which may be an odd
    // address (a QByteArray that grew at its front moves its data by any
    // number of bytes): its title is read by copying bytes, never through a
    // char16_t pointer.
    char16_t TitleChar(int AIndex) const
    {
        char16_t c;
        std::memcpy(&c, reinterpret_cast<const char*>(this) + HeaderSize + 2 * AIndex, 2);
        return c;
    }
    QString TitleText() const;
    // Appends the title's characters to AOut.
    void AppendTitleTo(QString& AOut) const;
    QString ToString() const;
};
#pragma pack(pop)
using PTitleRec = const TtsTitleRec*;

// The lowercase titles of a bag's records, each followed by U+0000, so one
// pass of a matcher covers the whole bag. Starts holds where each record's
// title begins in Text, plus Text's size as the last entry; RecPos each
// record's position in the bag's stream.
struct TLowerTitles {
    QString Text;
    std::vector<qsizetype> Starts;
    std::vector<qsizetype> RecPos;

    qsizetype Count() const { return qsizetype(RecPos.size()); }
    qsizetype TitleLen(qsizetype AIndex) const { return Starts[AIndex + 1] - Starts[AIndex] - 1; }
    QStringView Title(qsizetype AIndex) const { return QStringView(Text).sliced(Starts[AIndex], TitleLen(AIndex)); }
};

class TTitleBag {
public:
    // A bag read in pieces takes this many decoded bytes at a time.
    static constexpr qint64 LoadPieceBytes = 256 * 1024;

    // Search thread: reads the base's GUID and the stored bag. A stored bag
    // of another schema, or one that does not parse, starts empty.
    // AInPieces: only the first piece of the stored bag is read here; the
    // rest comes with LoadMore, so a search can answer from the first
    // records while the others are still packed. Anything that needs the
    // whole bag (a refresh that finds changes, a save) reads the rest first.
    explicit TTitleBag(TSQLDatabase* ADocbase, bool AInPieces = false);
    // Main thread: the close's Save, unpacked, on the application's
    // common-resources connection; failures are logged.
    ~TTitleBag();
    TTitleBag(const TTitleBag&) = delete;
    TTitleBag& operator=(const TTitleBag&) = delete;

    // The record bytes of one title (trimmed, cut to MaxTitleLen).
    static QByteArray PrepareTitleRec(qint32 ANodeId, int AIconIndex, const QString& ATitle);
    // Whether AData is a sequence of whole records with ascending node ids.
    static bool IsValidStream(const QByteArray& AData);

    // Whether stored records are still to be read.
    bool Loading() const { return FLoader != nullptr; }
    // Appends the next piece of whole records to the stream; false once the
    // bag is read to its end, or when it failed to read: then the bag is
    // empty and unsynced (the next RefreshText builds it from the base).
    bool LoadMore();
    void LoadAll();

    // Brings the titles up to the base's alteration version; posts
    // AM_TitleGarbage to the title window when deleted nodes were dropped,
    // unless AMayPostGarbage answers false (the base then keeps listing
    // them, for whoever builds the bag next).
    void RefreshText(const std::function<bool()>& AMayPostGarbage = {});

    PTitleRec CurTitleRec() const;
    // With 0: to the next record (false at the last). With an id: forward
    // from the current record to that id (true) or to the first greater id or
    // the last record (false). False at the end of the stream.
    bool NextTitleRec(qint32 ANodeId);
    bool GetIsEmpty() const { return FStream.isEmpty(); }
    qint64 GetStmPos() const { return FPos; }
    void SetStmPos(qint64 APos) { FPos = APos; }

    void ReplaceCurTitleRec(int AIconIndex, const QString& ATitle);
    void AppendTitleRec(qint32 ANodeId, int AIconIndex, const QString& ATitle);
    // Before the current record (which has a greater id), keeping the order.
    void InsertTitleRec(qint32 ANodeId, int AIconIndex, const QString& ATitle);
    void DeleteCurTitleRec();

    // Main thread: writes the bag when modified, or packs a bag stored
    // unpacked when APackMode packs.
    void Save(TSQLDatabase& AComRes, TPackMode APackMode = pkmDeflate);
    // Save in two steps: a writer holding the row (any thread, no database
    // touched), then StoreBag on the main thread. Unpacked (a close) it
    // stores about as fast as a copy; packing a large bag takes seconds.
    bool SaveDue(TPackMode APackMode) const
    {
        return !Loading() && (FModified || (FPackPending && (APackMode & pkmDeflate)));
    }
    std::unique_ptr<TbwBlobWriter> PackBag(TSQLDatabase& AComRes, TPackMode APackMode,
                                           const std::function<bool()>& AStop = {}) const;
    void StoreBag(TbwBlobWriter& AWriter);
    // Leaves the bag unsaved: its destructor stores nothing.
    void Discard();

    // The lowercase copy of the records, made again after they changed and
    // extended by the records a piece appended.
    const TLowerTitles& LowerTitles();

    const QString& DocbaseId() const { return FDocbaseId; }
    const QByteArray& Stream() const { return FStream; }
    qint64 BlobId() const { return FBlobId; }
    bool Modified() const { return FModified; }
    // Stored unpacked (by a close): to be packed while the engine is idle.
    bool PackPending() const { return FPackPending; }
    qint64 SyncedMainAV() const { return FSyncedMainAV; }

private:
    void LoadFailed(const std::exception& AExc);
    void EndLoad() noexcept;

    TSQLDatabase* FDbForText;
    // While the stored bag is read in pieces: the reader on its own
    // connection, the bytes of a record the last piece cut off, the bytes
    // still to come and the id of the last record taken.
    std::unique_ptr<TSQLDatabase> FLoadDb;
    std::unique_ptr<TbwBlobReader> FLoader;
    QByteArray FLoadTail;
    qint64 FLoadLeft = 0;
    std::optional<qint32> FLoadLastId;
    QString FDocbaseId;
    QByteArray FStream;
    qint64 FPos = 0;
    qint64 FBlobId = 0;
    bool FModified = false;
    bool FPackPending = false;
    TLowerTitles FLower;
    bool FLowerStale = true;
    qsizetype FLowerEnd = 0; // the stream bytes the lowercase copy covers
    // Where the first record changed since the copy was made begins.
    qsizetype FLowerChangedAt = std::numeric_limits<qsizetype>::max();
    void LowerStaleFrom(qsizetype APos);
    qint64 FSyncedMainAV = 0;
};
