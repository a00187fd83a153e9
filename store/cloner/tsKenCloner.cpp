#include "store/cloner/tsKenCloner.h"

#include <QFileInfo>
#include <QMutexLocker>

#include "common/app/bwAppContext.h"
#include "common/base/bwExc.h"
#include "common/sqlite/bwSQLite3.h"
#include "store/cloner/tsCloneProgress.h"
#include "store/node/tsKenNode.h"

using namespace TSQLDataBaseHelper;

namespace {

const char* const SNodeTable = "TB_KENNODE";
// Columns a copy never takes over: the blob columns start empty (their
// blobs are copied separately), node passwords stay behind, and the triggers
// stamp the journal columns. The key is chosen by the destination.
const char* const SExcludedColumns[] = {"FN_NODEID", "FN_DIGEST", "FN_KEYWORD", "FC_NODEPW", "FN_NODEDATA",
                                        "FN_TAG",    "FN_ALTVER", "FD_CREATION", "FD_UPDATION"};

qint64 IntOrZero(const QVariant& AValue)
{
    return (!AValue.isValid() || SqlIsNull(AValue)) ? 0 : AValue.toLongLong();
}

bool SameFile(const TSQLDatabase& A, const TSQLDatabase& B)
{
    if (&A == &B)
        return true;
    const QString a = QFileInfo(A.FileName()).canonicalFilePath();
    return !a.isEmpty() && a == QFileInfo(B.FileName()).canonicalFilePath();
}

// Starts a transaction on a connection when none is active and ends only
// the one it started: committed by Commit, rolled back when left without.
class TTxIfNone {
public:
    explicit TTxIfNone(TSQLDatabase& ADB) : FDB(ADB), FStarted(!StartTxIfNone(ADB)) {}
    ~TTxIfNone()
    {
        if (FStarted && FDB.TransactionActive())
            FDB.ExecuteNoException(QStringLiteral("ROLLBACK TRANSACTION;"));
    }
    void Commit()
    {
        if (FStarted)
            FDB.Commit();
    }

private:
    TSQLDatabase& FDB;
    bool FStarted;
};

}  // namespace

// Copies TB_KENNODE rows from the source to the destination: every column
// the two tables share except the excluded ones, by the destination
// column's field type; the parent, order, origin and type are bound here.
struct TtsKenCloner::TNodeCopier {
    struct TColumn {
        int SrcIndex;
        int DataType;
    };

    TNodeCopier(TSQLDatabase& ASrcDB, TSQLDatabase& ADestDB) : FSrcDB(ASrcDB), FDestDB(ADestDB)
    {
        ASrcDB.Check(FSrc.Prepare(ASrcDB, QStringLiteral("select * from TB_KENNODE where FN_NODEID=?")));
        FSrcOrigBase = FSrc.ColumnIndex(QStringLiteral("FG_ORIGBASE"));
        FSrcNodeType = FSrc.ColumnIndex(QStringLiteral("FN_NODETYPE"));
        FSrcDigest = FSrc.ColumnIndex(QStringLiteral("FN_DIGEST"));
        FSrcKeyword = FSrc.ColumnIndex(QStringLiteral("FN_KEYWORD"));
        FSrcNodeData = FSrc.ColumnIndex(QStringLiteral("FN_NODEDATA"));

        TSQLRequest dest;
        ADestDB.Check(dest.Prepare(ADestDB, QStringLiteral("select * from TB_KENNODE where 1=2")));
        QStringList names;
        for (int c = 0; c < dest.ColumnCount(); ++c) {
            const QString name = dest.ColumnName(c).toUpper();
            if (std::find(std::begin(SExcludedColumns), std::end(SExcludedColumns), name) !=
                std::end(SExcludedColumns))
                continue;
            const int src = FSrc.ColumnIndex(name);
            const bool bound = name == u"FN_PNODEID" || name == u"FN_SIBORD";
            if (src < 0 && !bound)
                continue;  // a column the source lacks keeps its default
            names.append(name);
            FColumns.append({bound ? -1 : src, TSQLRequestHelper::FieldTypeEx(dest, c)});
        }
        QStringList params;
        for (const QString& name : names)
            params.append(QLatin1Char(':') + name);
        ADestDB.Check(FIns.Prepare(ADestDB, QStringLiteral("insert into TB_KENNODE(%1) values(%2)")
                                                .arg(names.join(u','), params.join(u','))),
                      QStringLiteral("TtsKenCloner"));
        FParPNodeId = FIns.ParamIndexByName(QStringLiteral(":FN_PNODEID"));
        FParSibOrd = FIns.ParamIndexByName(QStringLiteral(":FN_SIBORD"));
        FParOrigBase = FIns.ParamIndexByName(QStringLiteral(":FG_ORIGBASE"));
        FParNodeType = FIns.ParamIndexByName(QStringLiteral(":FN_NODETYPE"));
    }

    // Reads the source row; false when there is none.
    bool ReadSource(qint32 ASrcNodeId)
    {
        FSrc.Reset();
        FSrc.ClearBindings();
        FSrc.BindInt64(1, ASrcNodeId);
        return FSrc.Step() == SQLITE_ROW_RESULT;
    }
    qint64 SrcInt(int ACol) const { return ACol < 0 || FSrc.ColumnIsNull(ACol) ? 0 : FSrc.ColumnInt64(ACol); }
    QString SrcText(int ACol) const { return ACol < 0 ? QString() : FSrc.ColumnText(ACol); }

    // Inserts the copy of the row read last; its new id.
    qint32 Insert(qint32 ANewPrtNodeId, qint64 ANewSibOrd, const QString& AOrigBase, int ANodeType)
    {
        FIns.Reset();
        FIns.ClearBindings();
        for (int i = 0; i < FColumns.size(); ++i) {
            const TColumn& col = FColumns[i];
            if (col.SrcIndex < 0 || FSrc.ColumnIsNull(col.SrcIndex))
                continue;  // parameters left unbound are NULL
            switch (col.DataType) {
            case ldtInteger:
            case ldtBoolean:
                FIns.BindInt64(i + 1, FSrc.ColumnInt64(col.SrcIndex));
                break;
            case ldtFloat:
                FIns.BindDouble(i + 1, FSrc.ColumnDouble(col.SrcIndex));
                break;
            case ldtBlob:
                FIns.BindBlob(i + 1, FSrc.ColumnBlob(col.SrcIndex));
                break;
            default:  // texts, timestamps and GUIDs unchanged
                FIns.BindText(i + 1, FSrc.ColumnText(col.SrcIndex));
                break;
            }
        }
        FIns.BindInt64(FParPNodeId, ANewPrtNodeId);
        FIns.BindInt64(FParSibOrd, ANewSibOrd);
        if (FParOrigBase > 0 && !AOrigBase.isEmpty())
            FIns.BindText(FParOrigBase, AOrigBase);
        if (FParNodeType > 0)
            FIns.BindInt64(FParNodeType, ANodeType);
        FIns.Step();
        return static_cast<qint32>(FDestDB.LastInsertRowID());
    }

    TSQLDatabase& FSrcDB;
    TSQLDatabase& FDestDB;
    TSQLRequest FSrc;
    TSQLRequest FIns;
    QList<TColumn> FColumns;  // in insert parameter order
    int FSrcOrigBase = -1, FSrcNodeType = -1, FSrcDigest = -1, FSrcKeyword = -1, FSrcNodeData = -1;
    int FParPNodeId = 0, FParSibOrd = 0, FParOrigBase = 0, FParNodeType = 0;
};

TtsKenCloner::TtsKenCloner(TSQLDatabase& ASrcDB, TSQLDatabase& ADestDB, IStoreProgress* AProgress)
    : FSrcDB(ASrcDB),
      FDestDB(ADestDB),
      FNoteDB(AppContext::MainDB()),
      FProgress(AProgress ? *AProgress : StoreProgress()),
      FSrcDBID(DbGuidStr(ASrcDB)),
      FDestDBID(DbGuidStr(ADestDB)),
      FSameBase(SameFile(ASrcDB, ADestDB)),
      FNodeCopier(std::make_unique<TNodeCopier>(ASrcDB, ADestDB))
{
}

TtsKenCloner::~TtsKenCloner() = default;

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
    FVisited.clear();
    // The walk would meet its own copies and never end.
    Verify(!(ARecursion && FSameBase && IntoOwnSubtree(ASrcNodeId, ANewPrtNodeId)),
           "Cannot copy a node into its own subtree: FN_NODEID=%d", {ASrcNodeId});

    struct TCloseProgress {
        TtsKenCloner& Owner;
        ~TCloseProgress()
        {
            Owner.FCancelledByUser = Owner.FProgress.Cancelled();
            Owner.FProgress.CloseDialog();
        }
    } closeProgress{*this};
    FProgress.ShowDialogMls(QStringLiteral("423\\actCloneNode"), QStringLiteral("401\\Begin"), 3000);
    return CloneSubtree(ASrcNodeId, ANewPrtNodeId, ANewSibOrd, ARecursion);
}

qint32 TtsKenCloner::CloneSubtree(qint32 ASrcNodeId, qint32 ANewPrtNodeId, qint64 ANewSibOrd, bool ARecursion)
{
    if (FProgress.Cancelled() || FVisited.contains(ASrcNodeId))
        return 0;
    FVisited.insert(ASrcNodeId);
    int srcType = 0;
    const qint32 newId = CloneOneNode(ASrcNodeId, ANewPrtNodeId, ANewSibOrd, srcType);
    if (!ARecursion || FProgress.Cancelled() || srcType == ntKbAnch)
        return newId;

    ++FCount;
    FProgress.StepProgressMls(QStringLiteral("405\\NodeCopied"), {FCount}, FCount);
    // The whole list first: the copies must not change what is walked.
    const QVariantList children =
        QueryVariant(FSrcDB, "select FN_NODEID from TB_KENNODE where FN_PNODEID=? order by FN_SIBORD, FN_NODEID", {},
                     {ASrcNodeId}, qsFirstColumn)
            .toList();
    qint64 order = 0;
    for (const QVariant& child : children) {
        if (FProgress.Cancelled())
            break;
        order += SibOrdStep;
        CloneSubtree(static_cast<qint32>(child.toLongLong()), newId, order, ARecursion);
    }
    return newId;
}

qint32 TtsKenCloner::CloneOneNode(qint32 ASrcNodeId, qint32 ANewPrtNodeId, qint64 ANewSibOrd, int& ASrcNodeType)
{
    QMutexLocker srcLock(&FSrcDB.Lock());
    QMutexLocker destLock(&FDestDB.Lock());
    TTxIfNone tx(FDestDB);
    TNodeCopier& node = *FNodeCopier;
    Verify(node.ReadSource(ASrcNodeId), "不存在指定的源记录SrcKeyVal=%s", {QString::number(ASrcNodeId)});
    ASrcNodeType = static_cast<int>(node.SrcInt(node.FSrcNodeType));
    const QString origBase = node.SrcText(node.FSrcOrigBase);
    const QString newOrigBase = (!FSameBase && origBase.isEmpty()) ? FSrcDBID : QString();
    const int newType = ASrcNodeType == ntKbAnch ? ntNodeShortCut : ASrcNodeType;
    const qint32 newId = node.Insert(ANewPrtNodeId, ANewSibOrd, newOrigBase, newType);
    CloneUsage(ASrcNodeId, newId);
    tx.Commit();
    return newId;
}

void TtsKenCloner::CloneUsage(qint32 ASrcNodeId, qint32 ANewNodeId)
{
    if (!FNoteDB)
        return;
    const QVariant found = QueryValue(*FNoteDB, "select FN_USAGEID,FN_POSTIL from TB_KENUSAGE where FG_DBGUID=? and FN_NODEID=?",
                                      {}, {FSrcDBID, ASrcNodeId}, false);
    if (!found.isValid())
        return;
    const QVariantList row = found.toList();
    QMutexLocker lock(&FNoteDB->Lock());
    TTxIfNone tx(*FNoteDB);
    ExecSql(*FNoteDB,
            "insert into TB_KENUSAGE(FG_DBGUID,FN_NODEID,FN_VALUE,FC_KENTAG,FD_LASTACCESS) "
            "select ?,?,FN_VALUE,FC_KENTAG,FD_LASTACCESS from TB_KENUSAGE where FN_USAGEID=?",
            {}, {FDestDBID, ANewNodeId, row.value(0)});
    tx.Commit();
}
