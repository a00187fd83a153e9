/*
 * Copies a node, or a node with its subtree, within one base or from one base into another. Clone
 * resets the state of one copy and opens the progress display, then CloneSubtree pops source ids
 * off a stack of its own and calls CloneOneNode for each. CloneOneNode fills FCopy and inserts the
 * row through the data cloner, whose bind callback BindNodeCopy sets the new parent, the sibling
 * order, the node type and the origin from it. The node's blobs and attachments go into the same
 * transaction, and the usage row follows in the notebase.
 */
#include "store/cloner/tsKenCloner.h"

#include <QFileInfo>
#include <QMutexLocker>
#include <vector>

#include "common/app/bwAppContext.h"
#include "common/base/bwExc.h"
#include "common/blob/bwBlobCloner.h"
#include "common/memtable/bwDataCloner.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/util/bwSysStr.h"
#include "store/cloner/tsCloneProgress.h"
#include "store/docbase/tsDocbaseDM.h"
#include "store/docbase/tsTxIfNone.h"
#include "store/node/tsKenNode.h"

using namespace TSQLDataBaseHelper;

namespace {

// The node table is both the source and destination table of the copy and the table part of every
// blob owner string.
QString NodeTable()
{
    return QStringLiteral("TB_KENNODE");
}

// Columns a copy never takes over: the blob columns start empty (their
// blobs are copied separately), node passwords stay behind, and the triggers
// stamp the journal columns. The key is chosen by the destination.
const char* const SExcludedColumns =
    "FN_DIGEST;FN_KEYWORD;FC_NODEPW;FN_NODEDATA;FN_TAG;FN_ALTVER;FD_CREATION;FD_UPDATION";

// A NULL, like a missing value when no row was found, reads as 0, which callers take as no parent
// or no postil.
qint64 IntOrZero(const QVariant& AValue)
{
    return (!AValue.isValid() || SqlIsNull(AValue)) ? 0 : AValue.toLongLong();
}

// Two handles are one base when they are the same object or name the same file once links are
// resolved; an empty canonical path (no such file) matches only the same object.
bool SameFile(const TSQLDatabase& A, const TSQLDatabase& B)
{
    if (&A == &B)
        return true;
    const QString a = QFileInfo(A.FileName()).canonicalFilePath();
    return !a.isEmpty() && a == QFileInfo(B.FileName()).canonicalFilePath();
}

}  // namespace

TtsKenCloner::TtsKenCloner(TSQLDatabase& ASrcDB, TSQLDatabase& ADestDB, IStoreProgress* AProgress)
    : FSrcDB(ASrcDB), FDestDB(ADestDB), FNoteDB(AppContext::MainDB()),
      FProgress(AProgress ? *AProgress : StoreProgress()), FSrcDBID(DbGuidStr(ASrcDB)), FDestDBID(DbGuidStr(ADestDB)),
      FSameBase(SameFile(ASrcDB, ADestDB)),
      FDataCloner(std::make_unique<TbwDataCloner>(ASrcDB, &ADestDB, NodeTable(), NodeTable(),
                                                  QStringLiteral("FN_NODEID"), QStringLiteral("FN_NODEID")))
{
    // Usage rows can join the caller's destination transaction only when the notebase is that same
    // file.
    FUsageInDest = FNoteDB && SameFile(*FNoteDB, ADestDB);
    FDataCloner->InitFieldMap(QStringLiteral("*"), QStringLiteral("FN_PNODEID;FN_SIBORD"),
                              QString::fromLatin1(SExcludedColumns));
    FPNodeIdIdx = FDataCloner->ParamIndexOfFld(QStringLiteral("FN_PNODEID"));
    FSibOrdIdx = FDataCloner->ParamIndexOfFld(QStringLiteral("FN_SIBORD"));
    // For the origin base and the node type, both the destination parameter and the source column
    // are looked up, because the source value decides what is bound.
    FOrigBaseIdx = FDataCloner->ParamIndexOfFld(QStringLiteral("FG_ORIGBASE"), &FSrcOrigBaseIdx);
    FNodeTypeIdx = FDataCloner->ParamIndexOfFld(QStringLiteral("FN_NODETYPE"), &FSrcNodeTypeIdx);
    FDataCloner->OnBindUpdateParam = [this](TbwDataCloner&, TSQLRequest& ASrc, const QVariant&, bool,
                                            TSQLRequest& ADest) { BindNodeCopy(ASrc, ADest); };
}

void TtsKenCloner::BindNodeCopy(TSQLRequest& ASrc, TSQLRequest& ADest)
{
    ADest.BindInt64(FPNodeIdIdx, FCopy.NewParentId);
    ADest.BindInt64(FSibOrdIdx, FCopy.NewSibOrd);
    // The source type is kept in FCopy for CloneOneNode to hand back; a NULL or absent column
    // reads as 0.
    FCopy.SrcNodeType = FSrcNodeTypeIdx < 0 || ASrc.ColumnIsNull(FSrcNodeTypeIdx)
                            ? 0
                            : static_cast<int>(ASrc.ColumnInt64(FSrcNodeTypeIdx));
    if (FNodeTypeIdx > 0 && FCopy.SrcNodeType == ntKbAnch)
        ADest.BindInt64(FNodeTypeIdx, ntNodeShortCut);
    // The source base is stamped as origin only across bases and only when the source row names no
    // origin yet, so a copy of a copy keeps the first origin.
    const bool noOrigin = FSrcOrigBaseIdx < 0 || ASrc.ColumnText(FSrcOrigBaseIdx).isEmpty();
    if (FOrigBaseIdx > 0 && !FSameBase && noOrigin && !FSrcDBID.isEmpty())
        ADest.BindText(FOrigBaseIdx, FSrcDBID);
}

TtsKenCloner::~TtsKenCloner() = default;

// Walks the destination's parent chain up from the new parent and returns true when it meets the
// source node, e.g. source 5 and new parent 9, with 9 under 7 under 5. It stops at id 0 or at an
// id seen before, so a parent cycle cannot loop.
bool TtsKenCloner::IntoOwnSubtree(qint32 ASrcNodeId, qint32 ANewPrtNodeId)
{
    QSet<qint64> visited;
    qint64 id = ANewPrtNodeId;
    while (id != 0 && !visited.contains(id)) {
        if (id == ASrcNodeId)
            return true;
        visited.insert(id);
        id = IntOrZero(QueryValue(FDestDB, "select FN_PNODEID from TB_KENNODE where FN_NODEID=?", {}, {id}));
    }
    return false;
}

qint32 TtsKenCloner::Clone(qint32 ASrcNodeId, qint32 ANewPrtNodeId, qint64 ANewSibOrd, bool ARecursion)
{
    FCount = 0;
    FCancelledByUser = false;
    FNewRootId = 0;
    FVisited.clear();
    FDeferredUsage.clear();
    // The walk would meet its own copies and never end.
    Verify(!(ARecursion && FSameBase && IntoOwnSubtree(ASrcNodeId, ANewPrtNodeId)),
           "Cannot copy a node into its own subtree: FN_NODEID=%d", {ASrcNodeId});

    // Runs on return and while an exception unwinds; the cancellation is read before the display
    // closes.
    struct TCloseProgress {
        TtsKenCloner& Owner;
        ~TCloseProgress()
        {
            Owner.FCancelledByUser = Owner.FProgress.Cancelled();
            Owner.FProgress.CloseDialog();
        }
    } closeProgress{*this};
    // The display shows only if the copy lasts longer than 3000 ms.
    FProgress.ShowDialogMls(QStringLiteral("423\\actCloneNode"), QStringLiteral("401\\Begin"), 3000);
    return CloneSubtree(ASrcNodeId, ANewPrtNodeId, ANewSibOrd, ARecursion);
}

qint32 TtsKenCloner::CloneSubtree(qint32 ASrcNodeId, qint32 ANewPrtNodeId, qint64 ANewSibOrd, bool ARecursion)
{
    // Depth first, each node before its children and the children in
    // sibling order, with a stack of its own: a deep chain of nodes must not
    // exhaust the call stack.
    struct TPending {
        qint32 SrcId;
        qint32 NewParentId;
        qint64 NewSibOrd;
    };
    // Each entry carries its copy's new parent and sibling order, which are known only once the
    // parent has been copied.
    std::vector<TPending> stack{{ASrcNodeId, ANewPrtNodeId, ANewSibOrd}};
    qint32 topId = 0;
    bool top = true;
    while (!stack.empty()) {
        // Checked before each node: a cancel before the first copy leaves topId at 0.
        if (FProgress.Cancelled())
            break;
        const TPending node = stack.back();
        stack.pop_back();
        if (FVisited.contains(node.SrcId))
            continue;
        FVisited.insert(node.SrcId);
        int srcType = 0;
        const qint32 newId = CloneOneNode(node.SrcId, node.NewParentId, node.NewSibOrd, srcType);
        if (top) {
            topId = newId;
            FNewRootId = newId;
        }
        top = false;
        // Without recursion only the top node is copied, an anchor's children are never queued,
        // and only recursive copies count toward the progress.
        if (!ARecursion || FProgress.Cancelled() || srcType == ntKbAnch)
            continue;

        ++FCount;
        FProgress.StepProgressMls(QStringLiteral("405\\NodeCopied"), {FCount}, FCount);
        // The whole list first: the copies must not change what is walked.
        const QList<qint64> children = SourceIds(
            FChildrenSrc, "select FN_NODEID from TB_KENNODE where FN_PNODEID=? order by FN_SIBORD, FN_NODEID",
            node.SrcId, false);
        // Pushed last child first, so the first child is copied next.
        for (qsizetype i = children.size() - 1; i >= 0; --i)
            stack.push_back({NodeIdFrom(children.at(i)), newId, SibOrdStep * (i + 1)});
    }
    return topId;
}

qint32 TtsKenCloner::CloneOneNode(qint32 ASrcNodeId, qint32 ANewPrtNodeId, qint64 ANewSibOrd, int& ASrcNodeType)
{
    qint32 newId = 0;
    bool ownTx = false;
    {
        // Both bases stay locked, source first, for the whole node, so its row, blobs and
        // attachments go into one destination transaction.
        QMutexLocker srcLock(&FSrcDB.Lock());
        QMutexLocker destLock(&FDestDB.Lock());
        TTxIfNone tx(FDestDB);
        ownTx = tx.Started();
        // Set before the insert, because the bind callback reads the parent and sibling order from
        // it and writes the source node type back.
        FCopy = TNodeCopy{ANewPrtNodeId, ANewSibOrd, 0};
        newId = TDocbaseDM::InsertNewNode(FDestDB,
                                          [&] { return FDataCloner->CloneRecord(ASrcNodeId, SqlNull()).toLongLong(); });
        ASrcNodeType = FCopy.SrcNodeType;
        CloneNodeBlobs(ASrcNodeId, newId);
        CloneAttachments(ASrcNodeId, newId);
        tx.Commit();
    }
    // The usage row lives in the notebase, another file: it is written only
    // once the node is committed. Under a caller's transaction that is the
    // caller's commit, so the row is left for the caller to copy then. A
    // failure between the two leaves a copy without a usage row, while the
    // source keeps its own.
    if (!FNoteDB)
        return newId;
    // The row is written now when this node had its own transaction, or when the notebase is the
    // destination file and so joins its transaction; otherwise it is left for the caller.
    if (ownTx || FUsageInDest)
        CopyUsage(*FNoteDB, FSrcDBID, ASrcNodeId, FDestDBID, newId);
    else
        FDeferredUsage.append({FSrcDBID, ASrcNodeId, newId});
    return newId;
}

TbwBlobCloner& TtsKenCloner::BlobCloner()
{
    if (!FBlobCloner)
        FBlobCloner = std::make_unique<TbwBlobCloner>(&FSrcDB, &FDestDB);
    return *FBlobCloner;
}

void TtsKenCloner::CloneNodeBlobs(qint32 ASrcNodeId, qint32 ANewNodeId)
{
    static const char* const columns[] = {"FN_DIGEST", "FN_KEYWORD", "FN_NODEDATA"};
    const QList<qint64> ids =
        SourceIds(FBlobIdsSrc, "select FN_DIGEST,FN_KEYWORD,FN_NODEDATA from TB_KENNODE where FN_NODEID=?",
                  ASrcNodeId, true);
    // Column i of the first row pairs with columns[i]; when the node has no row the list is empty
    // and value gives 0.
    for (int i = 0; i < 3; ++i) {
        const qint64 srcBlobId = ids.value(i);
        if (srcBlobId == 0)
            continue;
        TBlobOptField opt;
        // The owner names the new node and the column, and the new blob's id is then set for that
        // owner in the destination.
        const QString owner = MakeOwnerStr(NodeTable(), ANewNodeId, QString::fromLatin1(columns[i]));
        opt.FC_OWNER = owner;
        SetOwnerField(FDestDB, owner, BlobCloner().CloneBlob(srcBlobId, 0, false, &opt));
    }
}

void TtsKenCloner::CloneAttachments(qint32 ASrcNodeId, qint32 ANewNodeId)
{
    const QList<qint64> ids =
        SourceIds(FAttIdsSrc, "select FN_BLOBID from VW_NODEATTSMRY where FN_NODEID=?", ASrcNodeId, false);
    TBlobOptField opt;
    // Attachments are owned by the node itself rather than by a column, and they carry the new
    // node id in FN_INT1.
    opt.FC_OWNER = MakeOwnerStr(NodeTable(), ANewNodeId);
    opt.FN_INT1 = ANewNodeId;
    for (qint64 id : ids)
        BlobCloner().CloneBlob(id, 0, false, &opt);
}

QList<qint64> TtsKenCloner::SourceIds(TSQLRequest& AReq, const char* ASql, qint32 ANodeId, bool AFirstRowColumns)
{
    // Run once or more per copied node: kept prepared for the whole copy.
    QMutexLocker lock(&FSrcDB.Lock());
    // The statement is prepared on the first call only; Reset clears the previous node's run
    // before the new id is bound.
    if (!AReq.IsPrepared())
        FSrcDB.Check(AReq.Prepare(FSrcDB, QString::fromLatin1(ASql)), QString::fromLatin1(ASql));
    AReq.Reset();
    AReq.BindInt64(1, ANodeId);
    QList<qint64> ids;
    const auto value = [&](int ACol) { return AReq.ColumnIsNull(ACol) ? qint64(0) : AReq.ColumnInt64(ACol); };
    try {
        while (AReq.Step() == SQLITE_ROW_RESULT) {
            if (!AFirstRowColumns) {
                ids.append(value(0));
                continue;
            }
            for (int i = 0; i < AReq.ColumnCount(); ++i)
                ids.append(value(i));
            break;
        }
        AReq.Reset();
    } catch (...) {
        AReq.Close();
        throw;
    }
    return ids;
}

void TtsKenCloner::CopyUsage(TSQLDatabase& ANoteDB, const QString& ASrcDBID, qint32 ASrcNodeId,
                             const QString& ADestDBID, qint32 ANewNodeId)
{
    const QVariant found =
        QueryValue(ANoteDB, "select FN_USAGEID,FN_POSTIL from TB_KENUSAGE where FG_DBGUID=? and FN_NODEID=?", {},
                   {ASrcDBID, ASrcNodeId}, false);
    if (!found.isValid())
        return;
    const QVariantList row = found.toList();
    QMutexLocker lock(&ANoteDB.Lock());
    TTxIfNone tx(ANoteDB);
    // FN_VALUE, FC_KENTAG and FD_LASTACCESS are copied in SQL from the source row, under the
    // destination base id and the new node id.
    ExecSql(ANoteDB,
            "insert into TB_KENUSAGE(FG_DBGUID,FN_NODEID,FN_VALUE,FC_KENTAG,FD_LASTACCESS) "
            "select ?,?,FN_VALUE,FC_KENTAG,FD_LASTACCESS from TB_KENUSAGE where FN_USAGEID=?",
            {}, {ADestDBID, ANewNodeId, row.value(0)});
    const qint64 newUsageId = ANoteDB.LastInsertRowID();
    const qint64 postil = IntOrZero(row.value(1));
    // A postil is a blob of the notebase itself, so it is copied within that file and owned by the
    // new usage row's FN_POSTIL column.
    if (postil != 0) {
        TbwBlobCloner postils(&ANoteDB, &ANoteDB);
        TBlobOptField opt;
        const QString owner = MakeOwnerStr(QStringLiteral("TB_KENUSAGE"), newUsageId, QStringLiteral("FN_POSTIL"));
        opt.FC_OWNER = owner;
        SetOwnerField(ANoteDB, owner, postils.CloneBlob(postil, 0, false, &opt));
    }
    tx.Commit();
}
