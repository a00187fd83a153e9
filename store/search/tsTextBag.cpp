/*
 * Reads and writes the node-text records of a text bag in a little-endian binary form and keeps a
 * bag's records in memory, found by node id. A record is an 8-byte flag, the node id, the version
 * array and two texts, each a byte count followed by UTF-16. TTextBag keeps FTextList with a
 * parallel FIds whose first FSortedCount entries are sorted. Later additions form an unsorted tail
 * found through FTailPos until Settle merges it in. PackText settles and serializes the bag, and
 * StoreText then takes the blob id and flags from the writer.
 */
#include "tsTextBag.h"

#include <QtEndian>
#include <algorithm>
#include <cstring>

#include "common/base/bwExc.h"
#include "common/blob/bwBlobRW.h"
#include "common/sqlite/bwSQLite3.h"
#include "store/search/tsBagRows.h"

namespace {

QString flagText(const char* AFlag)
{
    // The eight flag bytes become sixteen hex characters, so a mismatch can show the expected and
    // the found flag.
    return QString::fromLatin1(QByteArray(AFlag, 8).toHex());
}

void appendInt32(QByteArray& AOut, qint32 AValue)
{
    char buf[4];
    // Always little-endian, whatever the host's byte order, to match the qFromLittleEndian reads.
    qToLittleEndian(AValue, buf);
    AOut.append(buf, 4);
}

void appendText(QByteArray& AOut, const QString& AText)
{
    // The prefix counts bytes, not characters: a 5-character text writes 10, then 10 bytes.
    const qsizetype bytes = AText.size() * 2;
    appendInt32(AOut, static_cast<qint32>(bytes));
    const qsizetype at = AOut.size();
    // Grown first, so the conversion writes straight into the output.
    AOut.resize(at + bytes);
    // Not utf16(): that copies a text that views its bag's bytes.
    qToLittleEndian<quint16>(AText.constData(), AText.size(), AOut.data() + at);
}

QString readText(const QByteArray& AData, qsizetype& APos, bool AInPlace)
{
    Verify(APos + 4 <= AData.size(), QStringLiteral("text bag is truncated"));
    const qint32 bytes = qFromLittleEndian<qint32>(AData.constData() + APos);
    APos += 4;
    // A count of zero or below reads as an empty text; its 4 prefix bytes are still consumed.
    if (bytes < 1)
        return QString();
    // An odd count, or one running past the data's end, fails here instead of reading beyond the
    // buffer.
    Verify(bytes % 2 == 0 && bytes <= AData.size() - APos, QStringLiteral("text bag is truncated"));
    const char* at = AData.constData() + APos;
    APos += bytes;
    // The text views AData's bytes without a copy only when the caller allows it, the host is
    // little-endian and the bytes lie on a QChar boundary; such a text is valid only as long as
    // those bytes are.
    if (AInPlace && QSysInfo::ByteOrder == QSysInfo::LittleEndian && quintptr(at) % alignof(QChar) == 0)
        return QString::fromRawData(reinterpret_cast<const QChar*>(at), bytes / 2);
    // Otherwise the bytes are converted into a text of its own.
    QString text(bytes / 2, Qt::Uninitialized);
    qFromLittleEndian<quint16>(at, bytes / 2, text.data());
    return text;
}

}  // namespace

// Records --------------------------------------------------------------------------

void NodeTextRecord::Write(QByteArray& AOut, const TNodeText& ARec)
{
    // Same field order as Read: flag, id, versions, summary, body.
    AOut.append(Flag, 8);
    appendInt32(AOut, ARec.FNodeId);
    for (qint64 ver : ARec.FVerArr) {
        char buf[8];
        qToLittleEndian(ver, buf);
        AOut.append(buf, 8);
    }
    appendText(AOut, ARec.FSmryText);
    appendText(AOut, ARec.FBodyText);
}

void NodeTextRecord::Read(const QByteArray& AData, qsizetype& APos, TNodeText& ARec, bool AInPlace)
{
    // Only the fixed header is checked here; each text's length is checked by readText.
    Verify(APos + HeaderSize <= AData.size(), QStringLiteral("text bag is truncated"));
    const char* p = AData.constData() + APos;
    if (std::memcmp(p, Flag, 8) != 0)
        VerifyMls(false, QStringLiteral("414\\ErrTextFlag"), {flagText(Flag), flagText(p)});
    ARec.FNodeId = qFromLittleEndian<qint32>(p + 8);
    // Versions start 12 bytes in, after the 8-byte flag and the 4-byte id, so version i sits at 12
    // + 8*i and the last at 60.
    for (int i = 0; i < 7; ++i)
        ARec.FVerArr[i] = qFromLittleEndian<qint64>(p + 12 + 8 * i);
    APos += HeaderSize;
    ARec.FSmryText = readText(AData, APos, AInPlace);
    ARec.FBodyText = readText(AData, APos, AInPlace);
}

bool NodeTextRecord::Complete(const QByteArray& AData, qsizetype APos, qsizetype AAvail)
{
    // Whether a whole record starting at APos lies within the first AAvail bytes, found by walking
    // the two length prefixes without decoding. A summary of 6 bytes and an empty body need
    // HeaderSize + 4 + 6 + 4 bytes.
    AAvail = std::min(AAvail, AData.size());
    qsizetype at = APos + HeaderSize;
    for (int text = 0; text < 2; ++text) {
        if (at + 4 > AAvail)
            return false;
        const qint32 bytes = qFromLittleEndian<qint32>(AData.constData() + at);
        // A negative count adds nothing, as readText reads it as an empty text.
        at += 4 + std::max(bytes, 0);
    }
    return at <= AAvail;
}

// TTextBag -----------------------------------------------------------------------------

TRecordBlock::TRecordBlock(size_t ACapacity)
{
    if (ACapacity == 0)
        return;
    // QByteArray promises no alignment of its own.
    FBytes = QByteArray(qsizetype(ACapacity * sizeof(TNodeText) + alignof(TNodeText)), Qt::Uninitialized);
    void* start = FBytes.data();
    size_t room = size_t(FBytes.size());
    // std::align moves start to the first suitably aligned byte; the extra alignof bytes allocated
    // above leave room for that shift.
    FSlots = static_cast<TNodeText*>(std::align(alignof(TNodeText), ACapacity * sizeof(TNodeText), start, room));
    // If alignment still fails, the block has no slots and Make puts every record on the heap.
    FCapacity = FSlots ? ACapacity : 0;
}

TNodeTextPtr TRecordBlock::Make()
{
    // Once every slot is used, records come from the heap; only records placed in the block are
    // marked FInBlock.
    if (FMade == FCapacity)
        return TNodeTextPtr(new TNodeText);
    TNodeTextPtr rec(new (FSlots + FMade++) TNodeText);
    rec->FInBlock = true;
    return rec;
}

TTextBag::TTextBag(TDocBaseText* AOwner, int ABagId, qint64 ABlobId)
    : FBagId(ABagId), FBlobId(ABlobId), FOwner(AOwner)
{
}

qsizetype TTextBag::SerializedSize() const
{
    qsizetype size = 0;
    for (const auto& rec : FTextList)
        if (rec->FVerArr[ntpBasic] > 0)
            size += NodeTextRecord::HeaderSize + 8 + 2 * (rec->FSmryText.size() + rec->FBodyText.size());
    return size;
}

QByteArray TTextBag::Serialize(int* ACount) const
{
    QByteArray out;
    out.reserve(SerializedSize());
    int count = 0;
    for (const auto& rec : FTextList) {
        // Records whose basic version is not positive are left out, and the count stored with the
        // row covers only the records written.
        if (rec->FVerArr[ntpBasic] <= 0)
            continue;
        NodeTextRecord::Write(out, *rec);
        ++count;
    }
    if (ACount)
        *ACount = count;
    return out;
}

void TTextBag::SaveText(TSQLDatabase& AComRes, const QString& AOwnerGuid, qint64 ASyncedMainAV,
                        qint64 ASyncedTnbAV)
{
    const std::unique_ptr<TbwBlobWriter> writer = PackText(AComRes, AOwnerGuid, ASyncedMainAV, ASyncedTnbAV);
    StoreText(*writer);
}

std::unique_ptr<TbwBlobWriter> TTextBag::PackText(TSQLDatabase& AComRes, const QString& AOwnerGuid,
                                                  qint64 ASyncedMainAV, qint64 ASyncedTnbAV,
                                                  const std::function<bool()>& AStop, TPackMode APackMode)
{
    // Settled first, so the records are written in id order.
    Settle();
    int count = 0;
    const QByteArray bytes = Serialize(&count);
    TBlobOptField opt;
    opt.FC_OWNER = AOwnerGuid;
    opt.FN_BDT = int(bdtPlainText);
    opt.FN_INT1 = FBagId;
    opt.FN_INT2 = count;
    // Only bag 0's row carries the synced versions; other bags store NULL there.
    opt.FN_INT3 = FBagId == 0 ? QVariant(ASyncedMainAV) : SqlNull();
    opt.FN_INT4 = FBagId == 0 ? QVariant(ASyncedTnbAV) : SqlNull();
    opt.FN_SCHEMAVER = FStale ? StaleTextBagSchemaVer : TextBagSchemaVer;
    return PackBagRow(AComRes, FBlobId, bytes, opt, APackMode, AStop);
}

void TTextBag::StoreText(TbwBlobWriter& AWriter)
{
    // A writer without a blob id gets a new one only when the row is stored.
    if (AWriter.BlobId() == 0)
        AWriter.SetBlobId(NewBagBlobId(*AWriter.Database(), -500));
    AWriter.CloseBlob();
    FBlobId = AWriter.BlobId();
    FModified = false;
    // A row written with the stale schema version is remembered as stale, and one written without
    // deflate leaves a packed save pending.
    FRowStale = AWriter.OptField().FN_SCHEMAVER.toLongLong() == StaleTextBagSchemaVer;
    FPackPending = (AWriter.ReqPM() & pkmDeflate) == 0;
}

qsizetype TTextBag::IndexOf(qint32 ANodeId) const
{
    // The sorted prefix is searched by bisection, then the tail's own index; -1 when neither holds
    // the id.
    const auto sortedEnd = FIds.begin() + qsizetype(FSortedCount);
    const auto it = std::lower_bound(FIds.begin(), sortedEnd, ANodeId);
    if (it != sortedEnd && *it == ANodeId)
        return it - FIds.begin();
    const auto tail = FTailPos.find(ANodeId);
    return tail == FTailPos.end() ? -1 : qsizetype(tail->second);
}

TNodeText* TTextBag::Find(qint32 ANodeId) const
{
    const qsizetype at = IndexOf(ANodeId);
    return at < 0 ? nullptr : FTextList[size_t(at)].get();
}

TNodeText* TTextBag::FindOrAdd(qint32 ANodeId)
{
    if (TNodeText* rec = Find(ANodeId))
        return rec;
    // Put may settle before appending, but it always appends the new record last, so back()
    // returns it.
    TNodeTextPtr rec(new TNodeText);
    rec->FNodeId = ANodeId;
    Put(std::move(rec));
    return FTextList.back().get();
}

void TTextBag::Put(TNodeTextPtr ARec)
{
    FModified = true;
    FCompacted = 0;
    // A known id is replaced in place, keeping its position and both indexes valid.
    if (const qsizetype at = IndexOf(ARec->FNodeId); at >= 0) {
        FTextList[size_t(at)] = std::move(ARec);
        return;
    }
    // The unsorted tail is found by its own index; it is merged in once it
    // has grown by a part of the sorted list, so that a cold build of a
    // large bag merges a few times in all, not once per few hundred nodes.
    const size_t maxUnsorted = std::max<size_t>(512, FSortedCount / 4);
    // With 4000 sorted records the tail is merged once it reaches 1000; below 2048 sorted records,
    // once it reaches 512.
    if (FTextList.size() - FSortedCount >= maxUnsorted)
        Settle();
    const qint32 id = ARec->FNodeId;
    ++FScattered;
    FTailPos.emplace(id, FTextList.size());
    FTextList.push_back(std::move(ARec));
    FIds.push_back(id);
    Q_ASSERT(FIds.size() == FTextList.size());
}

void TTextBag::Remove(qint32 ANodeId)
{
    // Positions in the tail's index would move.
    Settle();
    const qsizetype at = IndexOf(ANodeId);
    if (at < 0)
        return;
    // After Settle every record is in the sorted prefix, so the prefix shrinks by one.
    if (size_t(at) < FSortedCount)
        --FSortedCount;
    FTextList.erase(FTextList.begin() + at);
    FIds.erase(FIds.begin() + at);
    FCompacted = 0;
    Q_ASSERT(FIds.size() == FTextList.size());
    FModified = true;
}

void TTextBag::Settle()
{
    const size_t n = FTextList.size();
    if (FSortedCount == n)
        return;
    // By the ids alone: a record is not touched, and only the sorted records
    // above the tail's least id move, from the back.
    std::vector<std::pair<qint32, TNodeTextPtr>> tail;
    tail.reserve(n - FSortedCount);
    for (size_t i = FSortedCount; i < n; ++i)
        tail.emplace_back(FIds[i], std::move(FTextList[i]));
    std::sort(tail.begin(), tail.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
    size_t sorted = FSortedCount;
    size_t left = tail.size();
    size_t out = n;
    // Fills from the back, taking the larger id each time. Sorted [2,5,9] with tail [7,3], sorted
    // to [3,7], gives 9, 7, 5, 3 and leaves 2 in place: [2,3,5,7,9]. On equal ids the tail's
    // record goes after the sorted one.
    while (left > 0) {
        --out;
        if (sorted > 0 && FIds[sorted - 1] > tail[left - 1].first) {
            --sorted;
            FIds[out] = FIds[sorted];
            FTextList[out] = std::move(FTextList[sorted]);
        } else {
            --left;
            FIds[out] = tail[left].first;
            FTextList[out] = std::move(tail[left].second);
        }
    }
    FSortedCount = n;
    // Everything is now in the sorted prefix, so the tail's index is empty.
    FTailPos.clear();
    CheckIndex();
}

TTextBag::TRecords TTextBag::TakeRecords()
{
    // The moved-from list is cleared explicitly, so the bag is left empty with all its indexes in
    // step.
    TRecords out = std::move(FTextList);
    FTextList.clear();
    FIds.clear();
    FTailPos.clear();
    FSortedCount = 0;
    FCompacted = 0;
    return out;
}

void TTextBag::SetRecords(TRecords ARecords)
{
    auto byId = [](const auto& A, const auto& B) { return A->FNodeId < B->FNodeId; };
    // The sort is stable, so among records with the same id the first keeps its place and
    // std::unique keeps it.
    if (!std::is_sorted(ARecords.begin(), ARecords.end(), byId))
        std::stable_sort(ARecords.begin(), ARecords.end(), byId);
    ARecords.erase(std::unique(ARecords.begin(), ARecords.end(),
                               [](const auto& A, const auto& B) { return A->FNodeId == B->FNodeId; }),
                   ARecords.end());
    FTextList = std::move(ARecords);
    // Every record becomes part of the sorted prefix, and the tail is empty.
    FSortedCount = FTextList.size();
    FCompacted = 0;
    FTailPos.clear();
    Reindex();
}

void TTextBag::Reindex()
{
    // FIds is rebuilt from the records, one id per record in the same order.
    FIds.resize(FTextList.size());
    for (size_t i = 0; i < FTextList.size(); ++i)
        FIds[i] = FTextList[i]->FNodeId;
    CheckIndex();
}

void TTextBag::CheckIndex() const
{
#ifndef NDEBUG
    // These checks run only in builds without NDEBUG.
    Q_ASSERT(FIds.size() == FTextList.size() && FSortedCount <= FIds.size());
    for (size_t i = 0; i < FIds.size(); ++i)
        Q_ASSERT(FIds[i] == FTextList[i]->FNodeId);
    Q_ASSERT(std::is_sorted(FIds.begin(), FIds.begin() + qsizetype(FSortedCount)));
#endif
}
