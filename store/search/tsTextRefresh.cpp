// A node's record brought up to date from its base: the versions that tell
// what moved, and the texts read again for the parts that did.

#include <QFile>
#include <QStringTokenizer>
#include <algorithm>
#include <array>
#include <optional>
#include <sqlite3.h>

#include "common/base/bwExc.h"
#include "common/blob/bwBlobRW.h"
#include "common/doc/bwRvContainer.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/util/bwSys.h"
#include "store/search/tsDocBaseTextParts.h"
#include "store/search/tsNormalize.h"
#include "store/search/tsSearchTextReq.h"

using namespace DocBaseTextParts;

namespace DocBaseTextParts {

// The container's plain text is read, with the stop check passed down. NULs and object
// placeholders (U+FFFC) become spaces, so an embedded object cannot join the words on either side
// of it. The result is then normalized.
QString richBodyText(TbwBlobReader& AReader, const std::function<bool()>& AStop)
{
    QString raw = RvContainerPlainText(ReadBagBytes(AReader, AStop));
    raw.replace(QChar(0), QLatin1Char(' '));
    raw.replace(QChar::ObjectReplacementCharacter, QLatin1Char(' '));
    return tsNormalize(raw, 0);
}

}  // namespace DocBaseTextParts

// The bag is chosen by node id AND FBagIndexMask: with a mask of 0xFF, node 0x1234 lives in bag
// 0x34. If that bag cannot be awaited, the whole refresh counts as unsuccessful.
TNodeText* TDocBaseText::GetNodeText(qint32 ANodeId, TFieldScope AFieldScope)
{
    if (!AwaitBag(ANodeId & FBagIndexMask, {})) {
        FAllRefSucc = false;
        return nullptr;
    }
    TTextBag& bag = *FBags[size_t(ANodeId & FBagIndexMask)];
    // A node never seen before gets an empty record, with FVerArr[0] at 0, so RefreshNodeText
    // treats it as fresh.
    TNodeText* rec = bag.FindOrAdd(ANodeId);
    try {
        // rfGone drops the record. rfFailed keeps it with whatever versions were set, so that a
        // later refresh retries it.
        switch (RefreshNodeText(bag, *rec, AFieldScope)) {
        case rfGone:
            bag.Remove(ANodeId);
            return nullptr;
        case rfFailed:
            return nullptr;
        case rfOk:
            return rec;
        }
    } catch (const std::exception& e) {
        FAllRefSucc = false;
        logWarning(e, "ANodeId is: %d", {ANodeId});
    }
    return nullptr;
}

// The column order must match both version queries: 0 node, 1 basic version, 2 and 3 keyword blob
// and version, 4 and 5 digest blob and version, 6 newest attachment version, 7 body blob, 8 node
// type, 9 body version, 10 attachment count. Columns 6 and 10 combine: newest 5 with 3 attachments
// gives (5 << 20) | 3.
TDocBaseText::TVerRow TDocBaseText::VerRowOf(TSQLRequest& R)
{
    return {static_cast<qint32>(R.ColumnInt64(0)), R.ColumnInt64(1), R.ColumnInt64(2), R.ColumnInt64(3),
            R.ColumnInt64(4), R.ColumnInt64(5), AttachmentVersion(R.ColumnInt64(6), R.ColumnInt64(10)),
            R.ColumnInt64(7), static_cast<int>(R.ColumnInt64(8)), R.ColumnInt64(9)};
}

// With FChanges, FVersions is a sorted cache filled one node at a time, each new row inserted at
// its lower bound. Without it, every node's versions are read at once. The pointer returned points
// into the vector and is valid only until the next insertion.
const TDocBaseText::TVerRow* TDocBaseText::VersionsOf(qint32 ANodeId)
{
    if (FChanges) {
        // The few nodes that changed are read one by one: reading every
        // node's versions cost a search as much as all its matching.
        if (!FReqNodeVer) {
            FReqNodeVer = std::make_unique<TSQLRequest>();
            FDbForText->Check(FReqNodeVer->Prepare(
                *FDbForText, QStringLiteral("select V.FN_NODEID, V.FN_BASICFIELDVER, V.FN_KEYWORD, V.FN_KEYWORDVER, "
                                            "V.FN_DIGEST, V.FN_DIGESTVER, V.FN_ATTVER, V.FN_NODEDATA, V.FN_NODETYPE, "
                                            "V.FN_BODYVER, (select count(*) from TB_BLOB where FN_BDT = 10 and "
                                            "FN_INT1 = V.FN_NODEID) from VW_NODEVER V where V.FN_NODEID=?")));
        }
        const auto at = std::lower_bound(FVersions.begin(), FVersions.end(), ANodeId,
                                         [](const TVerRow& A, qint32 AId) { return A.NodeId < AId; });
        if (at != FVersions.end() && at->NodeId == ANodeId)
            return &*at;
        // The row is copied before Reset, because columns are only readable while the statement
        // stands on its row.
        const bool found = TSQLRequestHelper::ReExec(*FReqNodeVer, {ANodeId}) == SQLITE_ROW_RESULT;
        std::optional<TVerRow> row;
        if (found)
            row = VerRowOf(*FReqNodeVer);
        FReqNodeVer->Reset();
        // A node with no versions row no longer exists; RefreshNodeText reports it as rfGone.
        if (!row)
            return nullptr;
        return &*FVersions.insert(at, *row);
    }
    ReadVersions();
    auto it = std::lower_bound(FVersions.begin(), FVersions.end(), ANodeId,
                               [](const TVerRow& A, qint32 AId) { return A.NodeId < AId; });
    return it != FVersions.end() && it->NodeId == ANodeId ? &*it : nullptr;
}

void TDocBaseText::ReadVersions()
{
    // All versions are read only once, while FVersionsRead stays set.
    if (!FVersionsRead) {
        FVersionsRead = true;
        FVersions.clear();
        // The left join gives nodes without attachments a count of 0, and ordering by node id
        // keeps FVersions ready for lower_bound.
        TSQLDataBaseHelper::IterData(
            *FDbForText,
            QStringLiteral("select V.FN_NODEID, V.FN_BASICFIELDVER, V.FN_KEYWORD, V.FN_KEYWORDVER, V.FN_DIGEST, "
                           "V.FN_DIGESTVER, V.FN_ATTVER, V.FN_NODEDATA, V.FN_NODETYPE, V.FN_BODYVER, "
                           "coalesce(A.N, 0) from VW_NODEVER V left join "
                           "(select FN_INT1, count(*) N from TB_BLOB where FN_BDT = 10 group by FN_INT1) A "
                           "on A.FN_INT1 = V.FN_NODEID order by V.FN_NODEID"),
            [this](TSQLRequest& R, bool&) { FVersions.push_back(VerRowOf(R)); });
    }
}

// Follows the two modes of VersionsOf, against the notebase and limited to this base's GUID. There
// is no row without a notebase.
const TDocBaseText::TUsageRow* TDocBaseText::UsageOf(qint32 ANodeId)
{
    TSQLDatabase* notebase = fullSrchRes().Notebase;
    if (!notebase)
        return nullptr;
    if (FChanges) {
        if (!FReqNodeUsage) {
            FReqNodeUsage = std::make_unique<TSQLRequest>();
            notebase->Check(FReqNodeUsage->Prepare(
                *notebase, QStringLiteral("select FN_NODEID, FN_TAGVER, FC_KENTAG, FN_POSTIL, FN_POSTILVER from "
                                          "VW_USAGEDATA where FG_DBGUID=? and FN_NODEID=?")));
        }
        const auto at = std::lower_bound(FUsage.begin(), FUsage.end(), ANodeId,
                                         [](const TUsageRow& A, qint32 AId) { return A.NodeId < AId; });
        if (at != FUsage.end() && at->NodeId == ANodeId)
            return &*at;
        std::optional<TUsageRow> row;
        // Binds this base's GUID and the node id.
        if (TSQLRequestHelper::ReExec(*FReqNodeUsage, {FDocbaseId, ANodeId}) == SQLITE_ROW_RESULT)
            row = TUsageRow{ANodeId, FReqNodeUsage->ColumnInt64(1), FReqNodeUsage->ColumnText(2),
                            FReqNodeUsage->ColumnInt64(3), FReqNodeUsage->ColumnInt64(4)};
        FReqNodeUsage->Reset();
        return row ? &*FUsage.insert(at, *row) : nullptr;
    }
    if (!FUsageRead) {
        FUsageRead = true;
        FUsage.clear();
        TSQLDataBaseHelper::IterData(
            *notebase,
            QStringLiteral("select FN_NODEID, FN_TAGVER, FC_KENTAG, FN_POSTIL, FN_POSTILVER from VW_USAGEDATA "
                           "where FG_DBGUID=? order by FN_NODEID"),
            [this](TSQLRequest& R, bool&) {
                const auto id = static_cast<qint32>(R.ColumnInt64(0));
                // The view may give several rows for one node. Only the first is kept, so FUsage
                // stays unique and sorted.
                if (!FUsage.empty() && FUsage.back().NodeId == id)
                    return;
                FUsage.push_back({id, R.ColumnInt64(1), R.ColumnText(2), R.ColumnInt64(3), R.ColumnInt64(4)});
            },
            {FDocbaseId});
    }
    auto it = std::lower_bound(FUsage.begin(), FUsage.end(), ANodeId,
                               [](const TUsageRow& A, qint32 AId) { return A.NodeId < AId; });
    return it != FUsage.end() && it->NodeId == ANodeId ? &*it : nullptr;
}

// The steps run in order: the stored-record shortcut, the synced versions, the node's versions
// row, then the summary and the body. For a fresh record (FVerArr[0] at 0), both moved flags come
// out true whatever the synced versions are.
TDocBaseText::TRefresh TDocBaseText::RefreshNodeText(TTextBag& ABag, TNodeText& ARec, TFieldScope AScope)
{
    // A record made just now is built whatever the synced versions say: a
    // node outside the last whole-base scan (the recycle bin) has none yet.
    const bool fresh = ARec.FVerArr[ntpBasic] <= 0;
    if (!fresh && StoredRecordCurrent(ARec))
        return rfOk;
    // A record of a row left older than the claim is checked whatever the
    // claim says.
    const bool stale = InStaleBag(ARec.FNodeId);
    const bool mainMoved = FSyncedMainAV < FCurMainAV || fresh || stale;
    const bool tnbMoved = FSyncedTnbAV < FCurTnbAV || fresh || stale;
    // Neither base moved since the cache was synced, so the record is current.
    if (!mainMoved && !tnbMoved)
        return rfOk;
    const TVerRow* ver = nullptr;
    TReadAheadTexts ahead;
    if (mainMoved) {
        // Reading is resumed first, since ExtractBlobText ends it before waiting on the main
        // thread.
        KeepReading();
        ver = VersionsOf(ARec.FNodeId);
        if (!ver)
            return rfGone;
        // Texts read ahead for this node are taken, so the summary and body can use them instead
        // of reading again.
        TakeReadAhead(*ver, ahead);
    }
    // A summary that failed or found the node gone skips the body.
    if (AScope & fsSummary) {
        const TRefresh result = RefreshSummary(ABag, ARec, ver, tnbMoved, ahead);
        if (result != rfOk)
            return result;
    }
    // The body needs the versions row: when only the notebase moved, ver is null and the body
    // stays as it is.
    if ((AScope & fsBody) && ver)
        return RefreshBody(ABag, ARec, *ver, ahead);
    return rfOk;
}

// Each of the six summary parts is compared with its current version. Changed parts get new text,
// unchanged ones are kept as views of the old summary, and all six are joined again with
// SmryPartSep.
TDocBaseText::TRefresh TDocBaseText::RefreshSummary(TTextBag& ABag, TNodeText& ARec, const TVerRow* AVer,
                                                    bool ATnbMoved, TReadAheadTexts& AAhead)
{
    // Split only when a part changes, and then into six views of the old
    // summary: a cold build makes a summary per node, and a list of six
    // strings split and joined again for each cost more than its texts.
    static const QString sep(reinterpret_cast<const QChar*>(SmryPartSep), 2);
    std::array<QString, 6> parts;
    std::array<bool, 6> changed{};
    std::array<QStringView, 6> old{};
    bool split = false;
    // The first change splits the old summary. An empty summary (a fresh record) leaves every old
    // view empty. Each change marks the bag modified and counts one more text made on the heap.
    auto setPart = [&](int APart, qint64 AVersion, QString AText) {
        if (!split && !ARec.FSmryText.isEmpty()) {
            qsizetype count = 0;
            for (QStringView piece : QStringTokenizer(ARec.FSmryText, sep)) {
                if (count < 6)
                    old[size_t(count)] = piece;
                ++count;
            }
            // A sound summary has five separators and so six pieces.
            Verify(count == 6, QStringLiteral("pure text data is corrupt"));
        }
        split = true;
        parts[size_t(APart)] = std::move(AText);
        changed[size_t(APart)] = true;
        ARec.FVerArr[APart] = AVersion;
        ABag.FModified = true;
        ++ABag.FScattered;
        ++FTextsRead;
    };
    TRefresh result = rfOk;
    // Once a part has failed, later parts are skipped, so result keeps the failure. A newer
    // version is read again; a version of 0 clears a part that still holds text.
    auto blobPart = [&](int APart, qint64 ABlobId, qint64 AVersion) {
        if (result != rfOk)
            return;
        if (AVersion != 0 && ARec.FVerArr[APart] < AVersion) {
            QString text;
            if (ExtractBlobText(*FDbForText, ABlobId, dtkRichText, text)) {
                setPart(APart, AVersion, text);
            } else {
                FAllRefSucc = false;
                result = rfFailed;
            }
        } else if (AVersion == 0 && ARec.FVerArr[APart] != 0) {
            setPart(APart, 0, QString());
        }
    };

    if (AVer) {
        // The basic text read ahead is used when there is one; otherwise it is queried here.
        if (ARec.FVerArr[ntpBasic] < AVer->BasicVer && AAhead.HasBasic) {
            setPart(ntpBasic, AVer->BasicVer, std::move(AAhead.Basic));
        } else if (ARec.FVerArr[ntpBasic] < AVer->BasicVer) {
            // Reset on both paths so the request can be bound again; a missing basic row means the
            // node is gone.
            if (TSQLRequestHelper::ReExec(*FReqBasicText, {ARec.FNodeId}) != SQLITE_ROW_RESULT) {
                FReqBasicText->Reset();
                return rfGone;
            }
            const QString basic = FReqBasicText->ColumnText(1);
            FReqBasicText->Reset();
            setPart(ntpBasic, AVer->BasicVer, tsNormalize(basic, 0));
        }
        blobPart(ntpKeyword, AVer->Keyword, AVer->KeywordVer);
        blobPart(ntpDigest, AVer->Digest, AVer->DigestVer);
        if (result == rfOk) {
            // Compared with != rather than <: removing an attachment can leave the newest version
            // alone but lower the count, and so lower the combined value.
            if (AVer->AttVer != 0 && ARec.FVerArr[ntpAttachments] != AVer->AttVer)
                setPart(ntpAttachments, AVer->AttVer, BuildAttachmentSummary(ARec.FNodeId));
            else if (AVer->AttVer == 0 && ARec.FVerArr[ntpAttachments] != 0)
                setPart(ntpAttachments, 0, QString());
        }
    }

    TSQLDatabase* notebase = fullSrchRes().Notebase;
    // Tags and postil are refreshed only when the notebase moved and exists.
    if (result == rfOk && ATnbMoved && notebase) {
        if (const TUsageRow* usage = UsageOf(ARec.FNodeId)) {
            if (ARec.FVerArr[ntpTags] < usage->TagVer)
                setPart(ntpTags, usage->TagVer,
                        TagNamesOf(*notebase, usage->KenTag));
            if (usage->PostilVer != 0 && ARec.FVerArr[ntpPostil] < usage->PostilVer) {
                QString text;
                if (ExtractBlobText(*notebase, usage->Postil, dtkRichText, text)) {
                    setPart(ntpPostil, usage->PostilVer, text);
                } else {
                    FAllRefSucc = false;
                    result = rfFailed;
                }
            } else if (usage->PostilVer == 0 && ARec.FVerArr[ntpPostil] != 0) {
                setPart(ntpPostil, 0, QString());
            }
        } else {
            if (ARec.FVerArr[ntpTags] != 0)
                setPart(ntpTags, 0, QString());
            if (ARec.FVerArr[ntpPostil] != 0)
                setPart(ntpPostil, 0, QString());
        }
    }
    if (split) {
        // Five separators of two characters, plus each part's length: parts of 10, 0, 0, 3, 0 and
        // 0 characters give 10 + 10 + 3 = 23.
        qsizetype size = 5 * sep.size();
        for (size_t i = 0; i < 6; ++i)
            size += changed[i] ? parts[i].size() : old[i].size();
        // A new basic part with room for the rest becomes the summary in
        // place: read ahead, it was allocated by a worker, and freeing it
        // here would queue on that worker's heap.
        QString joined;
        size_t from = 0;
        // When the new basic part can hold the whole summary, the other parts are appended to it,
        // starting from part 1.
        if (changed[0] && parts[0].capacity() >= size) {
            joined = std::move(parts[0]);
            from = 1;
        } else {
            joined.reserve(size);
        }
        for (size_t i = from; i < 6; ++i) {
            // A separator goes before every part but the first: six parts, five separators.
            if (i > 0)
                joined += sep;
            if (changed[i])
                joined += parts[i];
            else
                joined += old[i];
        }
        ARec.FSmryText = std::move(joined);
    }
    return result;
}

TDocBaseText::TRefresh TDocBaseText::RefreshBody(TTextBag& ABag, TNodeText& ARec, const TVerRow& AVer,
                                                 TReadAheadTexts& AAhead)
{
    // A body version of 0 means the node has no body text; any stored body is cleared.
    if (AVer.BodyVer == 0) {
        if (ARec.FVerArr[ntpBody] != 0) {
            ARec.FVerArr[ntpBody] = 0;
            ARec.FBodyText.clear();
            ABag.FModified = true;
        }
        return rfOk;
    }
    // The stored body is as new as the node's, or newer.
    if (ARec.FVerArr[ntpBody] >= AVer.BodyVer)
        return rfOk;
    ABag.FModified = true;
    ++ABag.FScattered;
    // The read-ahead body is used only if it was read from this same body blob.
    if (AAhead.BodyBlob != 0 && AAhead.BodyBlob == AVer.NodeData) {
        ++FTextsRead;
        ARec.FVerArr[ntpBody] = AVer.BodyVer;
        ARec.FBodyText = std::move(AAhead.Body);
        return rfOk;
    }
    QString text;
    // The node type decides how the body blob is read.
    if (ExtractBlobText(*FDbForText, AVer.NodeData, AVer.NodeType, text)) {
        ARec.FVerArr[ntpBody] = AVer.BodyVer;
        ARec.FBodyText = text;
        return rfOk;
    }
    // Tried again by the next command: a request that failed because its
    // command was superseded must not leave the body unsearchable.
    ARec.FVerArr[ntpBody] = 0;
    ARec.FBodyText.clear();
    FAllRefSucc = false;
    return rfFailed;
}

// The cache is keyed by the raw tag id string and holds the normalized names.
QString TDocBaseText::TagNamesOf(TSQLDatabase& ANotebase, const QString& ATagIds)
{
    // Many nodes carry the same few tags: each list is looked up once.
    auto it = FTagNames.constFind(ATagIds);
    if (it == FTagNames.constEnd())
        it = FTagNames.insert(ATagIds, tsNormalize(TSQLDataBaseHelper::TagIdsToNames(ANotebase, ATagIds), 0));
    return *it;
}

// Non-empty attachment summaries are joined by U+001E U+001F, and a trailing separator is chopped:
// "a", "" and "b" give "a", separator, "b".
QString TDocBaseText::BuildAttachmentSummary(qint32 ANodeId)
{
    static const QString sep = QStringLiteral("\x1e\x1f");
    QString text;
    // The request is bound to the node and stepped through, then reset so the next node can bind
    // it again.
    TSQLRequestHelper::Rebind(*FReqNodeAttSmry, {ANodeId});
    while (FReqNodeAttSmry->Step() == SQLITE_ROW_RESULT) {
        const QString smry = FReqNodeAttSmry->ColumnText(0);
        if (!smry.isEmpty())
            text += smry + sep;
    }
    FReqNodeAttSmry->Reset();
    if (text.endsWith(sep))
        text.chop(sep.size());
    return tsNormalize(text, 0);
}

// Counts every attempt. Kinds other than rich text and web archive, and empty blobs, succeed with
// empty text. Rich text is read in place; a web archive is written to a temporary file for the
// requester to convert.
bool TDocBaseText::ExtractBlobText(TSQLDatabase& ADB, qint64 ABlobId, int AKind, QString& AText)
{
    ++FTextsRead;
    AText.clear();
    if (AKind != dtkRichText && AKind != dtkWebArchive)
        return true;
    TbwBlobReader reader(&ADB, ABlobId, upmBoth);
    if (reader.FN_ORIGSIZE() == 0)
        return true;
    if (AKind == dtkRichText) {
        // The container carries its plain text: read here, with no temporary
        // file and no wait for the main thread.
        try {
            AText = richBodyText(reader);
            return true;
        } catch (const ERvContainerError& e) {
            if (auto* log = logger())
                log->Warning("Get text of blob failed!,DBID is: %s, blobid = %d, %s",
                             {FDocbaseId, ABlobId, e.Message()});
            return false;
        }
    }
    // Only web archives reach this point. Their bytes go to a unique temporary file, which TRemove
    // deletes on every way out, exceptions included.
    const QString tempFile = UniqueTempFile(AKind == dtkRichText ? QStringLiteral("t.rvf") : QStringLiteral("t.mht"));
    struct TRemove {
        QString File;
        ~TRemove() { QFile::remove(File); }
    } remove{tempFile};
    {
        // The unique_ptr owns the file until it is handed to ReadToStream through release.
        auto file = std::make_unique<QFile>(tempFile);
        Verify(file->open(QIODevice::WriteOnly | QIODevice::Truncate), QStringLiteral("Cannot write %s"), {tempFile});
        reader.ReadToStream(file.release(), true);
    }
    QString raw;
    // The main thread answers, and may write to the base meanwhile.
    if (&ADB == FDbForText)
        EndReading();
    const std::shared_ptr<ISearchTextRequester> requester = fullSrchRes().Requester;
    // With no requester, or no answer from it, the text fails, is logged, and returns false.
    if (requester && requester->NeedMhtText(FSrchCmdId, tempFile, ABlobId, raw)) {
        AText = tsNormalize(raw, 0);
        return true;
    }
    if (auto* log = logger())
        log->Warning("Get text of blob failed!,DBID is: %s, blobid = %d", {FDocbaseId, ABlobId});
    return false;
}
