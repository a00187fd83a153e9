/*
 * Keeps a base's node titles as one byte stream of packed records sorted by node id, loaded from a
 * stored blob row, kept current against the base's alteration version, and written back as a blob.
 * The constructor finds the row and reads it whole or piece by piece through LoadMore, which
 * checks each piece with wholeRecords and carries a cut-off record over to the next piece. Any
 * read failure empties the bag, so the next RefreshText builds it from the base. RefreshText
 * applies changed and deleted nodes in id order while the cursor FPos only moves forward, so
 * records stay ascending. Each edit lowers FLowerChangedAt, so LowerTitles redoes only the part of
 * its lowercase copy from the first changed record on.
 */
#include "tsTitleBag.h"

#include <QUuid>
#include <algorithm>
#include <cstring>
#include <limits>

#include "common/app/bwAppContext.h"
#include "common/base/bwExc.h"
#include "common/base/bwFormat.h"
#include "common/base/bwLogger.h"
#include "common/blob/bwBlobRW.h"
#include "common/msg/bwAppMsgs.h"
#include "common/msg/bwGenMsg.h"
#include "common/sqlite/bwSQLite3.h"
#include "store/search/tsDocBaseText.h"
#include "store/search/tsNormalize.h"

QString TtsTitleRec::TitleText() const
{
    QString out;
    AppendTitleTo(out);
    return out;
}

void TtsTitleRec::AppendTitleTo(QString& AOut) const
{
    // Grows AOut by the title's length in characters, then copies the UTF-16 bytes that follow the
    // 8-byte header into the new space. For example, a title of 2 characters copies 4 bytes
    // starting at offset 8.
    const qsizetype at = AOut.size();
    AOut.resize(at + TitleLen());
    std::memcpy(AOut.data() + at, reinterpret_cast<const char*>(this) + HeaderSize, size_t(TitleLen()) * 2);
}

QString TtsTitleRec::ToString() const
{
    return bwFormat(QStringLiteral("NodeId=%d, IconIndex=%d, SavedTitleLen=%d, Title=%s"),
                    {NodeId, IconIndex, SavedTitleLen, TitleText()});
}

namespace {

// The size of the whole records at the start of AData that are valid and
// ascend from ALastId (updated; none before the first record). ABad is set
// at a record that is damaged, as against one cut off by the data's end.
qsizetype wholeRecords(QByteArrayView AData, std::optional<qint32>& ALastId, bool& ABad)
{
    qsizetype pos = 0;
    ABad = false;
    // 10 bytes is the smallest record: the header plus the U+0000 of an empty title. A record
    // whose stated size runs past the data stops the scan without ABad, so the caller keeps its
    // bytes for the next piece. For example, a title of 3 characters needs 3*2+10 = 16 bytes; with
    // only 12 bytes left, pos stays at the start of that record.
    while (AData.size() - pos >= 10) {
        const auto* rec = reinterpret_cast<const TtsTitleRec*>(AData.data() + pos);
        const qint64 size = rec->InstanceSize();
        if (size > AData.size() - pos)
            break;
        // A record is damaged when its terminator is not zero or when its id does not exceed the
        // previous id, so a duplicate id also counts as damage.
        if (rec->TitleChar(rec->TitleLen()) != 0 || (ALastId && rec->NodeId <= *ALastId)) {
            ABad = true;
            break;
        }
        // The last id is set only after a record is accepted, and through FLoadLastId it carries
        // across pieces.
        ALastId = qint32(rec->NodeId);
        pos += size;
    }
    return pos;
}

}  // namespace

TTitleBag::TTitleBag(TSQLDatabase* ADocbase, bool AInPieces) : FDbForText(ADocbase)
{
    Verify(ADocbase != nullptr, QStringLiteral("TTitleBag needs a connection"));
    FDocbaseId = BaseGuidText(*ADocbase);
    auto comres = ConComResDB();
    // Looks up the base's stored bag by the owner GUID. When the id is missing or null, FBlobId
    // stays 0 and the bag stays empty with FSyncedMainAV 0, so RefreshText queries from version 0.
    const QVariant id = TSQLDataBaseHelper::QueryValue(
        *comres, QStringLiteral("select FN_BLOBID from TB_BLOB where FN_BDT=12 and FC_OWNER=?"), {}, {FDocbaseId});
    FBlobId = id.isValid() && !SqlIsNull(id) ? id.toLongLong() : 0;
    if (FBlobId == 0)
        return;
    try {
        auto reader = std::make_unique<TbwBlobReader>(comres.get(), FBlobId, upmBoth);
        // A row of another schema is dropped together with its reader, and the bag starts empty.
        // FBlobId is kept, so a later save writes over that same row.
        if (reader->OptField().FN_SCHEMAVER.toLongLong() != TextBagSchemaVer)
            return;
        // The decoded size of the bag; LoadMore counts it down as pieces arrive.
        FLoadLeft = reader->FN_ORIGSIZE();
        // Sized for the whole bag when the row's size is believable.
        if (FLoadLeft <= (qint64(1) << 30))
            FStream.reserve(FLoadLeft);
        // A row stored without deflate is marked so that a later Save with a packing mode packs
        // it.
        FPackPending = (reader->OldPM() & pkmDeflate) == 0;
        FSyncedMainAV = reader->OptField().FN_INT3.toLongLong();
        // The connection is kept only once the reader is ready, and it must outlive the reader,
        // which was opened on it.
        FLoadDb = std::move(comres);
        FLoader = std::move(reader);
    } catch (const std::exception& e) {
        LoadFailed(e);
        return;
    }
    if (AInPieces)
        LoadMore();
    else
        LoadAll();
}

bool TTitleBag::LoadMore()
{
    if (!FLoader)
        return false;
    try {
        // Reads up to LoadPieceBytes new bytes after the cut-off bytes kept from the previous
        // piece. For example, with 600 KB left, the pieces read 256 KB, 256 KB and 88 KB, and the
        // last of these brings FLoadLeft to 0.
        const qint64 want = std::min(FLoadLeft, LoadPieceBytes);
        // std::exchange empties FLoadTail, so the tail is never taken twice.
        QByteArray piece = std::exchange(FLoadTail, {});
        const qsizetype had = piece.size();
        piece.resize(had + want);
        const qint64 got = FLoader->Read(piece.data() + had, want);
        piece.truncate(had + got);
        FLoadLeft -= got;
        // A short read also ends the load, even while FLoadLeft is still above 0.
        const bool last = FLoadLeft <= 0 || got < want;
        if (last) {
            // One more read past the end must return nothing; otherwise the row is treated as
            // corrupt.
            char rest;
            Verify(FLoader->Read(&rest, 1) == 0, QStringLiteral("The blob row holds more than its size"));
        }
        bool bad = false;
        const qsizetype whole = wholeRecords(piece, FLoadLastId, bad);
        // A damaged record fails any piece. On the last piece, leftover partial bytes also fail,
        // because no later piece can complete them. A failed Verify throws into the catch below.
        Verify(!bad && (!last || whole == piece.size()), QStringLiteral("The title bag of %s is corrupt"),
               {FDocbaseId});
        // Only whole, checked records join FStream; the rest waits in FLoadTail for the next call.
        FStream.append(piece.constData(), whole);
        if (last) {
            EndLoad();
            return false;
        }
        FLoadTail = piece.sliced(whole);
        return true;
    } catch (const std::exception& e) {
        LoadFailed(e);
        return false;
    }
}

void TTitleBag::LoadAll()
{
    while (LoadMore()) {
    }
}

void TTitleBag::LoadFailed(const std::exception& AExc)
{
    // Rebuilt from the base and written over the same row.
    if (auto* log = logger())
        log->LogExc(AExc, "TTitleBag.Create");
    // Nothing is left from a partial read: the stream is emptied, there is nothing to pack, the
    // lowercase copy is rebuilt from scratch, and the zero version makes RefreshText fill the bag
    // again.
    EndLoad();
    FStream.clear();
    FPos = 0;
    FPackPending = false;
    FLowerStale = true;
    FSyncedMainAV = 0;
}

void TTitleBag::EndLoad() noexcept
{
    // The reader goes before the connection it was opened on.
    FLoader.reset();
    FLoadDb.reset();
    FLoadTail.clear();
    FLoadLeft = 0;
}

TTitleBag::~TTitleBag()
{
    // Skipped while still loading, because SaveDue is false then, so a bag not fully read never
    // overwrites its row. A destructor must not throw, so failures are only logged.
    try {
        if (TSQLDatabase* comres = AppContext::ComResDB())
            Save(*comres, pkmNone);
    } catch (const std::exception& e) {
        if (auto* log = logger())
            log->LogExc(e, "TTitleBag.Destroy");
    }
}

bool TTitleBag::IsValidStream(const QByteArray& AData)
{
    std::optional<qint32> lastId;
    bool bad = false;
    // True only when the records cover every byte and none is damaged; an empty array passes.
    return wholeRecords(AData, lastId, bad) == AData.size() && !bad;
}

QByteArray TTitleBag::PrepareTitleRec(qint32 ANodeId, int AIconIndex, const QString& ATitle)
{
    // MaxTitleLen is the largest value a qint16 holds, so the length always fits SavedTitleLen.
    QString title = ATitle.trimmed();
    if (title.size() > TtsTitleRec::MaxTitleLen)
        title.truncate(TtsTitleRec::MaxTitleLen);
    const auto len = static_cast<qint16>(title.size());
    QByteArray out(len * 2 + 10, Qt::Uninitialized);
    auto* rec = reinterpret_cast<TtsTitleRec*>(out.data());
    rec->NodeId = ANodeId;
    rec->IconIndex = static_cast<quint16>(AIconIndex);
    // A title equal to its tsNormalize(…, 1) form stores its length negated, and any other title
    // stores it positive; LowerTitles folds only the positive ones. For example, a 5-character
    // title that normalizes to itself stores -5.
    rec->SavedTitleLen = tsNormalize(title, 1) != title ? len : static_cast<qint16>(-len);
    std::memcpy(out.data() + TtsTitleRec::HeaderSize, title.utf16(), len * 2);
    out[len * 2 + 8] = 0;
    out[len * 2 + 9] = 0;
    return out;
}

PTitleRec TTitleBag::CurTitleRec() const
{
    // Null when FPos is past the last record, for example after the last record was deleted.
    if (FPos < 0 || FPos >= FStream.size())
        return nullptr;
    return reinterpret_cast<PTitleRec>(FStream.constData() + FPos);
}

bool TTitleBag::NextTitleRec(qint32 ANodeId)
{
    if (FStream.isEmpty() || FPos >= FStream.size())
        return false;
    // With 0, moves one record forward but never past the last one, which stays current.
    if (ANodeId == 0) {
        const qint64 next = FPos + CurTitleRec()->InstanceSize();
        if (next >= FStream.size())
            return false;
        FPos = next;
        return true;
    }
    // Because ids ascend, the scan stops at the first greater id, and InsertTitleRec can put the
    // new id before it. For example, with records 3, 7, 9, the cursor on 3 and id 8, the scan
    // stops on 9 and returns false. With id 12 it stays on 9, the last record, and the caller
    // appends.
    for (;;) {
        PTitleRec rec = CurTitleRec();
        if (rec->NodeId == ANodeId)
            return true;
        if (rec->NodeId > ANodeId)
            return false;
        const qint64 next = FPos + rec->InstanceSize();
        if (next >= FStream.size())
            return false;
        FPos = next;
    }
}

void TTitleBag::ReplaceCurTitleRec(int AIconIndex, const QString& ATitle)
{
    PTitleRec cur = CurTitleRec();
    Verify(cur != nullptr, QStringLiteral("No current title record"));
    const QByteArray rec = PrepareTitleRec(cur->NodeId, AIconIndex, ATitle);
    // The new title may differ in length, which shifts every later record, so the lowercase copy
    // is redone from FPos.
    FStream.replace(FPos, cur->InstanceSize(), rec);
    FModified = true;
    LowerStaleFrom(FPos);
}

void TTitleBag::AppendTitleRec(qint32 ANodeId, int AIconIndex, const QString& ATitle)
{
    // The appended record becomes current, so RefreshText's next, greater id is searched from it.
    FPos = FStream.size();
    FStream.append(PrepareTitleRec(ANodeId, AIconIndex, ATitle));
    FModified = true;
    LowerStaleFrom(FPos);
}

void TTitleBag::InsertTitleRec(qint32 ANodeId, int AIconIndex, const QString& ATitle)
{
    // The new record takes FPos and becomes current; the record that was current now follows it.
    FStream.insert(FPos, PrepareTitleRec(ANodeId, AIconIndex, ATitle));
    FModified = true;
    LowerStaleFrom(FPos);
}

void TTitleBag::DeleteCurTitleRec()
{
    PTitleRec cur = CurTitleRec();
    if (!cur)
        return;
    // FPos now points to the following record, or to the end of the stream.
    FStream.remove(FPos, cur->InstanceSize());
    FModified = true;
    LowerStaleFrom(FPos);
}

void TTitleBag::RefreshText(const std::function<bool()>& AMayPostGarbage)
{
    const qint64 version = TSQLDataBaseHelper::LastAltVer(*FDbForText);
    if (FSyncedMainAV >= version)
        return;
    // Changes merge into the whole bag; a bag that fails to read is built anew.
    LoadAll();
    // The query merges changed nodes (type 1) and garbage rows (type 0) in node-id order. The
    // cursor starts at 0 and only moves forward, so a single pass over the sorted stream applies
    // all of them.
    FPos = 0;
    qint64 maxGarbage = 0;
    TSQLDataBaseHelper::IterData(
        *FDbForText,
        QStringLiteral(" select FN_NODEID,FC_TITLE,FN_ICONINDEX,FN_ALTVER,FN_ALTTYPE  from (   select "
                       "FN_NODEID,FC_TITLE,FN_ICONINDEX,FN_ALTVER, 1 FN_ALTTYPE  from TB_KENNODE where FN_ALTVER > ? "
                       "  union   select FN_ROWID FN_NODEID,'' FC_TITLE, 0 FN_ICONINDEX, FN_GBGID FN_ALTVER,  0 "
                       "FN_ALTTYPE   from TB_GARBAGE   where FC_TABLENAME = 'TB_KENNODE' and "
                       "FC_GBGTYPE='TITLE_TEXT'   )    order by FN_NODEID "),
        [&](TSQLRequest& R, bool&) {
            const auto id = static_cast<qint32>(R.ColumnInt64(0));
            if (R.ColumnInt64(4) == 1) {
                const int icon = static_cast<int>(R.ColumnInt64(2));
                const QString title = R.ColumnText(1);
                // Found: the record is replaced. The cursor stopped on a greater id: the new
                // record is inserted before it. Otherwise, the stream is empty or every id is
                // smaller: the record is appended.
                if (NextTitleRec(id))
                    ReplaceCurTitleRec(icon, title);
                else if (PTitleRec cur = CurTitleRec(); cur && cur->NodeId > id)
                    InsertTitleRec(id, icon, title);
                else
                    AppendTitleRec(id, icon, title);
            } else {
                if (NextTitleRec(id))
                    DeleteCurTitleRec();
                // Takes the highest garbage id of all garbage rows, whether or not the bag held
                // that node.
                maxGarbage = std::max(maxGarbage, R.ColumnInt64(3));
            }
        },
        {FSyncedMainAV});
    FSyncedMainAV = version;
    FPos = 0;
    // The message carries the base's id and the highest garbage id.
    if (maxGarbage > 0 && (!AMayPostGarbage || AMayPostGarbage())) {
        TGenMessage msg;
        msg.Init(AM_TitleGarbage, {"DBID", "MaxGBGID"}, {FDocbaseId, maxGarbage});
        msg.GmToTarget(TitleSrchWindow(), true);
    }
}

void TTitleBag::Save(TSQLDatabase& AComRes, TPackMode APackMode)
{
    if (!SaveDue(APackMode))
        return;
    const std::unique_ptr<TbwBlobWriter> writer = PackBag(AComRes, APackMode);
    StoreBag(*writer);
}

std::unique_ptr<TbwBlobWriter> TTitleBag::PackBag(TSQLDatabase& AComRes, TPackMode APackMode,
                                                  const std::function<bool()>& AStop) const
{
    TBlobOptField opt;
    opt.FC_OWNER = FDocbaseId;
    opt.FN_BDT = int(bdtTitleText);
    opt.FN_INT3 = FSyncedMainAV;
    return PackBagRow(AComRes, FBlobId, FStream, opt, APackMode, AStop);
}

void TTitleBag::StoreBag(TbwBlobWriter& AWriter)
{
    // A bag without a row gets a new blob id before closing, and FBlobId keeps it so that later
    // saves write over that row.
    if (AWriter.BlobId() == 0)
        AWriter.SetBlobId(NewBagBlobId(*AWriter.Database(), -900));
    AWriter.CloseBlob();
    FBlobId = AWriter.BlobId();
    FModified = false;
    // A store without deflate, such as the destructor's pkmNone, leaves the bag pending a pack.
    FPackPending = (AWriter.ReqPM() & pkmDeflate) == 0;
}

void TTitleBag::Discard()
{
    FModified = false;
    FPackPending = false;
}

void TTitleBag::LowerStaleFrom(qsizetype APos)
{
    // Only the smallest changed position is kept, because everything after it is redone anyway.
    FLowerChangedAt = std::min(FLowerChangedAt, APos);
}

const TLowerTitles& TTitleBag::LowerTitles()
{
    // There are four cases. A stale copy is rebuilt from the start. A change inside the covered
    // bytes cuts the copy back. A copy that already covers the whole stream is returned as it is.
    // Otherwise the stream grew past the covered bytes and the copy is extended.
    if (FLowerStale) {
        FLower.Text.clear();
        FLower.Starts.clear();
        FLower.RecPos.clear();
        // Sized for the titles as stored: lowercasing rarely changes a length.
        FLower.Text.reserve((FStream.size() + FLoadLeft) / 2);
        FLowerEnd = 0;
        FLowerStale = false;
    } else if (FLowerChangedAt < FLowerEnd) {
        // A change redoes the titles from its record on: one rename costs
        // the records after it, not the whole bag.
        const auto at = std::lower_bound(FLower.RecPos.begin(), FLower.RecPos.end(), FLowerChangedAt);
        const size_t keep = size_t(at - FLower.RecPos.begin());
        FLowerEnd = at != FLower.RecPos.end() ? *at : FLowerEnd;
        FLower.Text.truncate(FLower.Starts[keep]);
        FLower.Starts.resize(keep);
        FLower.RecPos.resize(keep);
    } else if (FLowerEnd == FStream.size()) {
        return FLower;
    } else {
        // Drops the trailing size entry, which is pushed again once the new titles are added.
        FLower.Starts.pop_back();
    }
    FLowerChangedAt = std::numeric_limits<qsizetype>::max();
    qsizetype pos = FLowerEnd;
    while (pos < FStream.size()) {
        const auto* rec = reinterpret_cast<PTitleRec>(FStream.constData() + pos);
        FLower.RecPos.push_back(pos);
        const qsizetype at = FLower.Text.size();
        FLower.Starts.push_back(at);
        pos += rec->InstanceSize();
        rec->AppendTitleTo(FLower.Text);
        // A negative length means the title is stored lowercase already.
        if (rec->SavedTitleLen > 0) {
            // Folded in place; most titles are ASCII and need no string of
            // their own.
            QChar* title = FLower.Text.data() + at;
            const qsizetype len = FLower.Text.size() - at;
            qsizetype i = 0;
            // An all-ASCII title is folded by adding 32 to A–Z. Any other title is replaced by its
            // tsNormalize form, whose length may differ; later Starts are taken from Text's size,
            // so they stay right.
            while (i < len && title[i].unicode() < 0x80)
                ++i;
            if (i < len) {
                const QString folded = tsNormalize(QString(title, len), 1);
                FLower.Text.truncate(at);
                FLower.Text.append(folded);
            } else {
                for (i = 0; i < len; ++i) {
                    const char16_t c = title[i].unicode();
                    if (c >= u'A' && c <= u'Z')
                        title[i] = QChar(char16_t(c + 32));
                }
            }
        }
        // TLowerTitles::TitleLen subtracts this terminator.
        FLower.Text.append(QChar(0));
    }
    FLower.Starts.push_back(FLower.Text.size());
    FLowerEnd = pos;
    return FLower;
}
