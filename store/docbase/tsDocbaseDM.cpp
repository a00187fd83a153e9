#include "store/docbase/tsDocbaseDM.h"

#include <sqlite3.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "common/app/bwAppContext.h"
#include "common/base/bwExc.h"
#include "common/base/bwLogger.h"
#include "common/base/bwMlsText.h"
#include "common/blob/bwBlobRW.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/util/bwSysStr.h"
#include "store/cloner/tsKenCloner.h"
#include "store/docbase/tsTxIfNone.h"
#include "store/node/tsKenNode.h"
#include "store/search/tsDocBaseText.h"

using namespace TSQLDataBaseHelper;

namespace {

const char* const SOpenDocbaseFirst = "Please open docbase first!";

bool IsBlank(const QVariant& AValue)
{
    return !AValue.isValid() || SqlIsNull(AValue);
}

qint64 IntOrZero(const QVariant& AValue)
{
    return IsBlank(AValue) ? 0 : AValue.toLongLong();
}

QString GuidText(const QUuid& AGuid)
{
    return AGuid.toString(QUuid::WithBraces).toUpper();
}

// Only a GUID in its braced upper-case form may name a file.
bool IsGuidText(const QString& AText)
{
    static const QRegularExpression re(
        QStringLiteral("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"));
    return re.match(AText).hasMatch();
}

// The integer midpoint of two orders, rounded toward zero, without overflow.
qint64 MidOrder(qint64 ALow, qint64 AHigh)
{
    return static_cast<qint64>((static_cast<__int128>(ALow) + AHigh) / 2);
}

bool GapAtLeast2(qint64 ALow, qint64 AHigh)
{
    return static_cast<__int128>(AHigh) - ALow >= 2;
}

// Reads parent ids one node at a time with one prepared statement, for the
// walks up the tree (a chain may be tens of thousands of nodes long).
class TParentReader {
public:
    explicit TParentReader(TSQLDatabase& ADB) : FLock(&ADB.Lock())
    {
        ADB.Check(FReq.Prepare(ADB, QStringLiteral("select FN_PNODEID from TB_KENNODE where FN_NODEID =?")));
    }
    // Whether the node exists; AParent gets its parent (0 for NULL).
    bool Parent(qint64 ANodeId, qint64& AParent)
    {
        FReq.Reset();
        FReq.BindInt64(1, ANodeId);
        if (FReq.Step() != SQLITE_ROW_RESULT)
            return false;
        AParent = FReq.ColumnIsNull(0) ? 0 : FReq.ColumnInt64(0);
        return true;
    }

private:
    QMutexLocker<QRecursiveMutex> FLock;
    TSQLRequest FReq;
};

bool FitsNodeId(qint64 AId)
{
    return AId >= std::numeric_limits<qint32>::min() && AId <= std::numeric_limits<qint32>::max();
}

}  // namespace

TDocbaseDM::TDocbaseDM(QObject* AOwner, void* P2, void* P3) : TQuarnModule(AOwner, P2, P3) {}

TDocbaseDM::~TDocbaseDM()
{
    try {
        TDocbaseDM::DisconnectDocbase();
    } catch (const std::exception& e) {
        if (auto* log = logger())
            log->LogExc(e, "TDocbaseDM.Destroy");
    }
}

// Connection and transactions ---------------------------------------------------

void TDocbaseDM::DisconnectDocbase()
{
    if (!FDocbase)
        return;
    // A failing close step must not keep the base open.
    try {
        DoCloseWork();
    } catch (const std::exception& e) {
        if (auto* log = logger())
            log->LogExc(e, "TDocbaseDM.DisconnectDocbase: %s", {FDocbase->FileName()});
    }
    FNewNodeStmt.reset();
    for (auto& stmt : FKeptStmts)
        stmt.reset();
    FUsageAfterCommit.clear();
    std::unique_ptr<TSQLDatabase> db = std::move(FDocbase);
    db->Close();
}

void TDocbaseDM::DoCloseWork()
{
    if (FDocbase->ReadOnly() || FReadOnly > 0)
        return;
    // Files left by a rollback or a crash are looked for at every close:
    // they may come from an earlier session that changed nothing since.
    RemoveStrayExtFiles();
    if (FDocbase->TotalChangeCount() <= CloseWorkThreshold)
        return;
    PurgeJournalAtClose(*FDocbase, FIsNotebase);
    DeleteGarbage();
    if (FIsNotebase)
        TrimRecentList();
}

namespace {

// The journal purges left running by closes. Never destroyed: a purge still
// running when the process ends must find its lock in place.
struct TJournalPurges {
    std::mutex Lock;
    std::condition_variable Cond;
    int Running = 0;
    std::function<void()> StepHook;
};

TJournalPurges& journalPurges()
{
    static auto* purges = new TJournalPurges;
    return *purges;
}

// Deletes the journal rows of AFile below AUpTo, oldest first, each step in a
// transaction of its own, so that a writer of the base waits for one step at
// most. A failure leaves the rest for a later close.
void purgeJournalInSteps(const QString& AFile, qint64 AUpTo) noexcept
{
    try {
        TSQLDatabase db(AFile);
        qint64 from = db.ExecuteInt64(QStringLiteral("select ifnull(min(FN_ALTVER), 0) from TB_ALTVER"));
        while (from < AUpTo) {
            std::function<void()> hook;
            {
                const std::lock_guard lock(journalPurges().Lock);
                hook = journalPurges().StepHook;
            }
            if (hook)
                hook();
            const qint64 to = std::min(AUpTo, from + TDocbaseDM::CloseJournalPurgeRows);
            ExecSql(db, "delete from TB_ALTVER where FN_ALTVER >= ? and FN_ALTVER < ?", {}, {from, to});
            from = to;
        }
    } catch (const std::exception& e) {
        if (auto* log = logger())
            log->LogExc(e, "PurgeJournal: %s", {AFile});
    }
}

}  // namespace

void TDocbaseDM::PurgeJournalAtClose(TSQLDatabase& ADB, bool ANotebase)
{
    // Every row but the newest goes (the sequence and the current version
    // stay), but for the few after the versions the search caches claim:
    // without them the next session's first search would check every node
    // of the base against it, and store every record again to claim them.
    const QVariantList span =
        QueryValue(ADB,
                   "select (select seq from sqlite_sequence where name = 'TB_ALTVER'), "
                   "(select min(FN_ALTVER) from TB_ALTVER)",
                   {}, {}, false)
            .toList();
    const qint64 newest = IsBlank(span.value(0)) ? 0 : span.value(0).toLongLong();
    const qint64 oldest = IsBlank(span.value(1)) ? newest : span.value(1).toLongLong();
    qint64 upTo = newest;
    try {
        if (TSQLDatabase* comres = AppContext::ComResDB())
            upTo = std::min(newest, TDocBaseText::ClaimFloor(*comres, DbGuidStr(ADB), ANotebase, newest) + 1);
    } catch (const std::exception& e) {
        if (auto* log = logger())
            log->LogExc(e, "PurgeJournal: %s", {ADB.FileName()});
    }
    if (upTo - oldest <= CloseJournalPurgeRows) {
        if (upTo == newest) {
            PurgeJournal(ADB);
        } else {
            ExecSql(ADB, "delete from TB_ALTVER where FN_ALTVER < ?", {}, {upTo});
            ADB.Execute(QStringLiteral("delete from TB_TEMP"));
        }
        return;
    }
    ADB.Execute(QStringLiteral("delete from TB_TEMP"));
    TJournalPurges& purges = journalPurges();
    {
        const std::lock_guard lock(purges.Lock);
        ++purges.Running;
    }
    const auto end = [] {
        TJournalPurges& left = journalPurges();
        {
            const std::lock_guard lock(left.Lock);
            --left.Running;
        }
        left.Cond.notify_all();
    };
    try {
        std::thread([file = ADB.FileName(), upTo, end] {
            purgeJournalInSteps(file, upTo);
            end();
        }).detach();
    } catch (const std::exception& e) {
        end();
        if (auto* log = logger())
            log->LogExc(e, "PurgeJournal: %s", {ADB.FileName()});
    }
}

bool TDocbaseDM::AwaitJournalPurges(QDeadlineTimer ADeadline)
{
    TJournalPurges& purges = journalPurges();
    std::unique_lock lock(purges.Lock);
    const auto none = [&purges] { return purges.Running == 0; };
    if (ADeadline.isForever()) {
        purges.Cond.wait(lock, none);
        return true;
    }
    return purges.Cond.wait_until(lock, ADeadline.deadline<std::chrono::steady_clock>(), none);
}

void TDocbaseDM::SetJournalPurgeStepHook(std::function<void()> AHook)
{
    TJournalPurges& purges = journalPurges();
    const std::lock_guard lock(purges.Lock);
    purges.StepHook = std::move(AHook);
}

void TDocbaseDM::TrimRecentList()
{
    const QVariant oldest = QueryValue(
        *FDocbase, "select FN_QAIID from TB_QAITEM where FN_QAGID = -1  order by FN_QAIID desc limit 1 offset %d ",
        {RecentItemsKept});
    if (!IsBlank(oldest))
        ExecSql(*FDocbase, "delete from TB_QAITEM where FN_QAIID<=? and FN_QAGID = -1", {}, {oldest});
}

void TDocbaseDM::CheckNodeIdRange()
{
    CheckConnected();
    TSQLDatabase& db = *FDocbase;
    // Node ids travel as signed 32-bit values (clipboard records, search
    // texts, the trees): a base beyond that range would have its ids cut
    // and the wrong nodes read, moved or deleted.
    const QVariantList row =
        QueryValue(db,
                   "select (select min(FN_NODEID) from TB_KENNODE), (select max(FN_NODEID) from TB_KENNODE), "
                   "(select min(FN_PNODEID) from TB_KENNODE), (select max(FN_PNODEID) from TB_KENNODE), "
                   "(select max(cast(seq as integer)) from sqlite_sequence where name='TB_KENNODE')",
                   {}, {}, false)
            .toList();
    for (const QVariant& value : row)
        VerifyMls(IsBlank(value) || FitsNodeId(value.toLongLong()), QStringLiteral("403\\NodeIdRange"),
                  {db.FileName(), value.toLongLong()});
    // A file SQLite could open for reading only takes no new node either.
    if (!db.ReadOnly() && sqlite3_db_readonly(db.Handle(), "main") == 0)
        CorrectNodeSequence(db);
}

void TDocbaseDM::CorrectNodeSequence(TSQLDatabase& ADB)
{
    // SQLite gives a new node the larger of the sequence and the highest id,
    // plus one. It reads the sequence from the table's first row only, as an
    // integer the way CAST reads one ('600' as 600, 700.5 as 700, 'x' as 0).
    // A sequence below zero (or none at all) under the template's negative
    // ids hands out 0, the root, which no command can move or delete; one
    // below an id the base holds, or below another row of the table (an id
    // handed out before), may hand out an id used before. Set right before
    // anything is inserted; the ids the base holds are kept as they are.
    QList<qint64> read;
    QStringList found;
    IterData(ADB,
             "select cast(seq as integer), substr(quote(seq), 1, 40) from sqlite_sequence "
             "where name='TB_KENNODE' order by rowid",
             [&](TSQLRequest& AReq, bool&) {
                 read.append(AReq.ColumnInt64(0));
                 found.append(AReq.ColumnText(1));
             });
    const QVariant highest = QueryValue(ADB, "select max(max(FN_NODEID), 0) from TB_KENNODE");
    const qint64 floor = IsBlank(highest) ? 0 : highest.toLongLong();
    if (read.size() == 1 && read.front() >= floor)
        return;
    const qint64 next = std::max(floor, read.isEmpty() ? floor : *std::max_element(read.cbegin(), read.cend()));
    TTxIfNone tx(ADB);
    ExecSql(ADB, "delete from sqlite_sequence where name='TB_KENNODE'");
    ExecSql(ADB, "insert into sqlite_sequence(name,seq) values('TB_KENNODE',?)", {}, {next});
    tx.Commit();
    if (auto* log = logger()) {
        if (read.size() > 1)
            log->Warning(MlsText(QStringLiteral("403\\NodeSeqRows")),
                         {ADB.FileName(), read.size(), found.join(QStringLiteral(", ")), next});
        else
            log->Warning(MlsText(QStringLiteral("403\\NodeSeqCorrected")),
                         {ADB.FileName(), read.isEmpty() ? QStringLiteral("-") : found.front(), next});
    }
}

void TDocbaseDM::CheckConnected() const
{
    WarnAndAbort(FDocbase != nullptr, SOpenDocbaseFirst);
}

QUuid TDocbaseDM::DBGuid() const
{
    return FDocbase ? QUuid::fromString(DbGuidStr(*FDocbase)) : QUuid();
}

bool TDocbaseDM::SafeStartTx()
{
    CheckConnected();
    return StartTxIfNone(*FDocbase);
}

bool TDocbaseDM::SafeCommitTx()
{
    CheckConnected();
    const bool was = CommitIfActive(*FDocbase);
    RunUsageWork();
    return was;
}

bool TDocbaseDM::SafeRollbackTx()
{
    CheckConnected();
    FUsageAfterCommit.clear();
    return RollbackIfActive(*FDocbase);
}

void TDocbaseDM::RunUsageWork() noexcept
{
    if (FUsageAfterCommit.isEmpty() || !FDocbase || FDocbase->TransactionActive())
        return;
    const QList<TUsageWork> work = std::exchange(FUsageAfterCommit, {});
    TSQLDatabase* usageDB = AppContext::MainDB();
    if (!usageDB)
        return;
    // The base committed already: a failure here leaves only rows that the
    // notebase's close sweep removes, so it is logged, not raised.
    try {
        TSQLDatabase& db = *FDocbase;
        const QString dbGuid = DbGuidStr(db);
        QList<qint64> deleted;
        for (const TUsageWork& item : work) {
            // Only what the committed base shows: a transaction ended some
            // other way must not leave a row for a node that is not there.
            const bool exists = RecExists(db, QStringLiteral("TB_KENNODE"), QStringLiteral("FN_NODEID"), item.NodeId);
            if (item.SrcDBID.isEmpty()) {
                if (!exists)
                    deleted.append(item.NodeId);
            } else if (exists) {
                TtsKenCloner::CopyUsage(*usageDB, item.SrcDBID, item.SrcNodeId, dbGuid, NodeIdFrom(item.NodeId));
            }
        }
        DeleteUsageRows(*usageDB, dbGuid, deleted);
    } catch (const std::exception& e) {
        if (auto* log = logger())
            log->LogExc(e, "TDocbaseDM: usage rows after the commit of %s", {FDocbase->FileName()});
    }
}

// Reading nodes -------------------------------------------------------------------

int TDocbaseDM::LoadChildNode(IKenNodeTree& ATree, TTreeNodeRef ANode, qint32 ANodeId)
{
    CheckConnected();
    TSQLDatabase& db = *FDocbase;
    QMutexLocker lock(&db.Lock());
    TSQLRequest rows;
    TSQLRequest hasChild;
    db.Check(rows.Prepare(db, QStringLiteral("select FN_NODEID, FC_TITLE,FN_NODETYPE, FN_ICONINDEX, FC_REMARK "
                                             "from TB_KENNODE  where FN_PNODEID =? order by FN_SIBORD, FN_NODEID")));
    db.Check(hasChild.Prepare(db, QStringLiteral("select case when exists(select 1 from TB_KENNODE where "
                                                 "FN_PNODEID=?) then 1  else 0  end")));
    rows.BindInt64(1, ANodeId);
    TTreeUpdateLock update(ATree);
    int count = 0;
    while (rows.Step() == SQLITE_ROW_RESULT) {
        TKenNode* data = nullptr;
        TTreeNodeRef child = ATree.AppendChildNode(ANode, data);
        data->LoadNodeData(this, &rows);
        bool hasChildren = true;
        if (data->FNodeType != ntKbAnch) {
            hasChild.Reset();
            hasChild.BindInt64(1, data->FNodeID);
            hasChildren = hasChild.Step() == SQLITE_ROW_RESULT && hasChild.ColumnInt64(0) != 0;
        }
        ATree.SetHasChildren(child, hasChildren);
        ++count;
    }
    return count;
}

void TDocbaseDM::LoadNode(IKenNodeTree& ATree, TTreeNodeRef ANode, qint32 ANodeId)
{
    TKenNode* data = ATree.NodeData(ANode);
    Verify(data != nullptr);
    data->LoadNodeDataById(this, ANodeId);
}

QVariant TDocbaseDM::LoadNode2(qint32 ANodeId, const QString& AFieldName)
{
    CheckConnected();
    return FieldValue(*FDocbase, QStringLiteral("TB_KENNODE"), AFieldName, ANodeId, QStringLiteral("FN_NODEID"));
}

int TDocbaseDM::GetChildCount(qint32 AParentId, bool AExistsOnly)
{
    CheckConnected();
    if (AExistsOnly)
        return RecExists(*FDocbase, QStringLiteral("TB_KENNODE"), QStringLiteral("FN_PNODEID"), AParentId) ? 1 : 0;
    return static_cast<int>(
        IntOrZero(QueryValue(*FDocbase, "select count(*) from TB_KENNODE where FN_PNODEID=?", {}, {AParentId})));
}

qint32 TDocbaseDM::NodeIdByIndex(qint32 AParentId, int AIndex)
{
    CheckConnected();
    // The same order as the loaded children, so an index in the tree finds
    // the same node here.
    return NodeIdFrom(IntOrZero(QueryValue(*FDocbase,
                                           "select FN_NODEID from TB_KENNODE  where FN_PNODEID =?  "
                                           "order by FN_SIBORD, FN_NODEID limit 1 offset ?",
                                           {}, {AParentId, AIndex})));
}

bool TDocbaseDM::IsChildOf(qint32 ANodeId, qint32 AAncestorId)
{
    Verify(FDocbase != nullptr, "FDocbase is Nil !!!");
    // A damaged base may hold a parent cycle: every node is visited once.
    QSet<qint64> visited;
    TParentReader parents(*FDocbase);
    qint64 id = ANodeId;
    while (!visited.contains(id)) {
        visited.insert(id);
        if (!parents.Parent(id, id))
            return false;
        if (id == AAncestorId)
            return true;
    }
    return false;
}

QList<qint32> TDocbaseDM::GetAncestors(qint32 ANodeId, bool AIncludeSelf)
{
    CheckConnected();
    QList<qint32> ancestors;
    QSet<qint64> visited{ANodeId};
    TParentReader parents(*FDocbase);
    qint64 id = ANodeId;
    while (parents.Parent(id, id) && id != 0 && !visited.contains(id)) {
        visited.insert(id);
        ancestors.append(NodeIdFrom(id));
    }
    std::reverse(ancestors.begin(), ancestors.end());
    if (AIncludeSelf)
        ancestors.append(ANodeId);
    return ancestors;
}

bool TDocbaseDM::IsLinkNode(int ANodeType)
{
    return ANodeType == ntNodeShortCut || ANodeType == ntKbAnch;
}

qint64 TDocbaseDM::GetBodyBlobId(qint32 ANodeId)
{
    CheckConnected();
    const QString owner = MakeOwnerStr(QStringLiteral("TB_KENNODE"), ANodeId, QStringLiteral("FN_NODEDATA"));
    const QVariantList ids = QueryVariant(*FDocbase,
                                          "select FN_NODEDATA  from TB_KENNODE where FN_NODEID=? union  "
                                          "select FN_BLOBID from TB_BLOB where  FC_OWNER=? ",
                                          {}, {ANodeId, owner}, qsFirstColumn)
                                 .toList();
    for (const QVariant& id : ids)
        if (IntOrZero(id) != 0)
            return IntOrZero(id);
    return 0;
}

QString TDocbaseDM::GetTargetDesc(bool ASameDB, qint32 ATargetId, int AMaxLen)
{
    CheckConnected();
    if (FIsNotebase && IsChildOf(ATargetId, RecycleBinNodeId))
        return MlsText(QStringLiteral("423\\TargetMissed"));
    QString prefix = QStringLiteral(".\\\\");
    if (!ASameDB) {
        const QVariant name = QueryValue(*FDocbase, "select FC_NAME ||'\\\\'  from TB_DBSMRY  where FN_DBSID=1 ");
        prefix = IsBlank(name) ? QString() : name.toString();
    }
    const int maxLen = qMax(AMaxLen, 0);
    if (ATargetId == 0)
        return prefix.right(maxLen);

    QString path;
    QSet<qint64> visited;
    qint64 id = ATargetId;
    for (;;) {
        const QVariantList row =
            QueryValue(*FDocbase, "select n.FN_PNODEID,n.FC_TITLE from TB_KENNODE n  where n.FN_NODEID=?", {}, {id},
                       false)
                .toList();
        if (row.isEmpty() || visited.contains(id))
            break;
        visited.insert(id);
        path.prepend(u'\\');
        path.prepend(IsBlank(row.at(1)) ? QString() : row.at(1).toString());
        id = IntOrZero(row.at(0));
    }
    // The walk ends well only at the top (parent 0); a cycle ends it at a
    // node already seen.
    if (id != 0) {
        if (auto* log = logger())
            log->Warning(MlsText(QStringLiteral("403\\NoSuchNode")), {id});
        return MlsText(QStringLiteral("422\\InvalidLink"));
    }
    path.chop(1);
    if (prefix.size() + path.size() <= maxLen)
        return prefix + path;
    if (prefix.size() < maxLen - 3)
        return prefix + QStringLiteral("...") + path.right(maxLen - 3 - prefix.size());
    return prefix.left(qMax(maxLen - 3, 0)) + QStringLiteral("...");
}

// Changing nodes --------------------------------------------------------------------

qint64 TDocbaseDM::GetNodeSibOrd(qint32 ARefId, TVTNodeAttachMode AAttMode, qint32& AParentId, bool& AShifted)
{
    CheckConnected();
    TSQLDatabase& db = *FDocbase;
    AShifted = false;
    qint64 parent = 0;
    qint64 order = 0;
    if (ARefId != 0) {
        QVariantList row;
        KeptQuery(ksRefRow, "select FN_PNODEID,FN_SIBORD from TB_KENNODE where FN_NODEID = ?", ARefId,
                  [&](TSQLRequest& AReq) {
                      row = {AReq.ColumnIsNull(0) ? qint64(0) : AReq.ColumnInt64(0),
                             AReq.ColumnIsNull(1) ? qint64(0) : AReq.ColumnInt64(1)};
                  });
        Verify(!row.isEmpty(), "找不到指定节点:FN_NODEID=%d", {ARefId});
        parent = row.at(0).toLongLong();
        order = row.at(1).toLongLong();
    } else {
        Verify(AAttMode == amAddChildFirst || AAttMode == amAddChildLast,
               "ARefId=0时AttPos只能是amAddChildFirst或 amAddChildLast");
    }

    // The node goes midway between the reference and its nearest sibling on
    // that side (ASide -1 before, +1 after). When they are too close, some
    // siblings on that side are spread out to make room (inside the caller's
    // transaction).
    const auto placeBeside = [&](int ASide, const char* ANeighbourSql) -> qint64 {
        AParentId = NodeIdFrom(parent);
        const QVariant neighbour = QueryValue(db, ANeighbourSql, {}, {parent, order});
        if (IsBlank(neighbour))
            return order + ASide * 100;
        const qint64 other = neighbour.toLongLong();
        if (GapAtLeast2(qMin(other, order), qMax(other, order)))
            return MidOrder(other, order);
        AShifted = true;
        return MakeRoomBeside(ASide, parent, order);
    };

    qint64 result = 0;
    AParentId = ARefId;
    switch (AAttMode) {
    case amInsertBefore:
        result = placeBeside(-1, "select max(FN_SIBORD) from TB_KENNODE where FN_PNODEID =? and FN_SIBORD<?");
        break;
    case amInsertAfter:
        result = placeBeside(1, "select min(FN_SIBORD) from TB_KENNODE where FN_PNODEID =?  and FN_SIBORD>?");
        break;
    case amAddChildFirst:
    case amAddChildLast: {
        // The index on parent and order answers either end without a scan.
        const bool first = AAttMode == amAddChildFirst;
        KeptQuery(first ? ksFirstChild : ksLastChild,
                  first ? "select min(FN_SIBORD)-100 from TB_KENNODE where  FN_PNODEID =?"
                        : "select max(FN_SIBORD)+100 from TB_KENNODE where  FN_PNODEID =?",
                  ARefId, [&](TSQLRequest& AReq) { result = AReq.ColumnIsNull(0) ? 0 : AReq.ColumnInt64(0); });
        break;
    }
    case amNoWhere:
        break;
    default:
        RaiseUnhandledBranch(QStringLiteral("TDocbaseDM.GetNodeSibOrd"));
    }
    return result;
}

qint64 TDocbaseDM::MakeRoomBeside(int ASide, qint64 AParent, qint64 AOrder)
{
    // Moving every sibling on that side would touch (and journal, through the
    // update trigger) thousands of rows of a big folder, again every few
    // inserts at one place. Instead the siblings in a window of orders next
    // to the reference are spread evenly over it, the new node taking the
    // first place. The window doubles until it is sparse enough; the wider
    // the window, the wider the spacing it must allow, so the places a spread
    // leaves in the narrower windows last for more inserts the more rows that
    // spread touched. Siblings beyond the window keep their orders; equal
    // orders stay in their order, since rows keep their sequence.
    constexpr qint64 Step = 100;
    TSQLDatabase& db = *FDocbase;
    // Bounds of the window at a width, exclusive, as SQL takes them.
    const auto bounds = [&](__int128 AWidth) -> std::pair<__int128, __int128> {
        return ASide > 0 ? std::pair<__int128, __int128>{AOrder, __int128(AOrder) + AWidth + 1}
                         : std::pair<__int128, __int128>{__int128(AOrder) - AWidth - 1, AOrder};
    };
    const auto fits = [](__int128 AValue) {
        return AValue > std::numeric_limits<qint64>::min() && AValue < std::numeric_limits<qint64>::max();
    };
    const QString inWindow = QStringLiteral("from TB_KENNODE where FN_PNODEID =? and FN_SIBORD>? and FN_SIBORD<?");
    for (int level = 0; level < 48; ++level) {
        const __int128 width = __int128(512) << level;
        const auto [low, high] = bounds(width);
        if (!fits(low) || !fits(high))
            break;
        const qint64 count = QueryValue(db, QStringLiteral("select count(*) ") + inWindow, {},
                                        {AParent, qint64(low), qint64(high)})
                                 .toLongLong();
        const QVariant beyond = QueryValue(
            db, ASide > 0 ? "select 1 from TB_KENNODE where FN_PNODEID =? and FN_SIBORD>? limit 1"
                          : "select 1 from TB_KENNODE where FN_PNODEID =? and FN_SIBORD<? limit 1",
            {}, {AParent, qint64(ASide > 0 ? high - 1 : low + 1)});
        // With nothing beyond, the window is open: the usual spacing.
        const bool open = IsBlank(beyond);
        const __int128 spacing = open ? Step : width / (count + 2);
        if (!open && spacing < 8 + 2 * level)
            continue;
        if (!fits(__int128(AOrder) + ASide * spacing * (count + 1)))
            break;
        std::vector<qint64> ids;
        IterData(
            db,
            QStringLiteral("select FN_NODEID ") + inWindow +
                (ASide > 0 ? QStringLiteral(" order by FN_SIBORD, FN_NODEID")
                           : QStringLiteral(" order by FN_SIBORD desc, FN_NODEID desc")),
            [&](TSQLRequest& AReq, bool&) { ids.push_back(AReq.ColumnInt64(0)); },
            {AParent, qint64(low), qint64(high)});
        QMutexLocker lock(&db.Lock());
        TSQLRequest update;
        db.Check(update.Prepare(db, QStringLiteral("update TB_KENNODE set FN_SIBORD=? where FN_NODEID=?")));
        for (size_t i = 0; i < ids.size(); ++i)
            TSQLRequestHelper::ReExec(update, {qint64(AOrder + ASide * spacing * qint64(i + 2)), ids[i]});
        return qint64(AOrder + ASide * spacing);
    }
    // Orders at the ends of the range: every sibling on that side moves.
    ExecSql(db,
            ASide > 0 ? "update TB_KENNODE set FN_SIBORD = FN_SIBORD + %d where FN_SIBORD>? and FN_PNODEID =?"
                      : "update TB_KENNODE set FN_SIBORD=FN_SIBORD-%d where FN_SIBORD<? and FN_PNODEID =?",
            {int(2 * Step)}, {AOrder, AParent});
    return AOrder + ASide * Step;
}

void TDocbaseDM::KeptQuery(TKeptStmt AStmt, const char* ASql, qint64 AKey,
                           const std::function<void(TSQLRequest&)>& ARow)
{
    // Run once per node created (imports, pastes): kept prepared while the
    // base is connected. A failed statement is prepared afresh next time.
    TSQLDatabase& db = *FDocbase;
    QMutexLocker lock(&db.Lock());
    std::unique_ptr<TSQLRequest>& stmt = FKeptStmts[AStmt];
    if (!stmt) {
        auto req = std::make_unique<TSQLRequest>();
        db.Check(req->Prepare(db, QString::fromLatin1(ASql)));
        stmt = std::move(req);
    }
    try {
        stmt->Reset();
        stmt->BindInt64(1, AKey);
        if (stmt->Step() == SQLITE_ROW_RESULT)
            ARow(*stmt);
        stmt->Reset();
    } catch (...) {
        stmt.reset();
        throw;
    }
}

qint32 TDocbaseDM::NewKenNode(qint32 AParentId, qint64 ASibOrd, const QString& ATitle, int ANodeType)
{
    CheckConnected();
    TSQLDatabase& db = *FDocbase;
    QMutexLocker lock(&db.Lock());
    if (!FNewNodeStmt) {
        auto stmt = std::make_unique<TSQLRequest>();
        db.Check(stmt->Prepare(db, QStringLiteral("insert into TB_KENNODE(FN_PNODEID,FC_TITLE,FN_SIBORD,FN_NODETYPE,"
                                                  "FN_ICONINDEX) values( ?,?,?,?,?)")));
        FNewNodeStmt = std::move(stmt);
    }
    return InsertNewNode(db, [&]() -> qint64 {
        try {
            // Bound one by one: no list of variants per node.
            TSQLRequest& stmt = *FNewNodeStmt;
            stmt.Reset();
            stmt.BindInt64(1, AParentId);
            stmt.BindText(2, ATitle);
            stmt.BindInt64(3, ASibOrd);
            stmt.BindInt64(4, ANodeType);
            stmt.BindInt64(5, DefaultNodeIconIndex(ANodeType));
            stmt.Step();
            stmt.Reset();
        } catch (...) {
            // A failed step would be reported again by the next reset.
            FNewNodeStmt.reset();
            throw;
        }
        return db.LastInsertRowID();
    });
}

qint32 TDocbaseDM::InsertNewNode(TSQLDatabase& ADB, const std::function<qint64()>& AInsert)
{
    // The insert steps the node id sequence: deleting a refused row would
    // keep that step, beyond the range, and every later connect would
    // refuse the base. Rolled back to here, the sequence steps back too.
    ADB.Execute(QStringLiteral("SAVEPOINT new_node"));
    const auto undo = [&ADB] {
        ADB.ExecuteNoException(QStringLiteral("ROLLBACK TO new_node"));
        ADB.ExecuteNoException(QStringLiteral("RELEASE new_node"));
    };
    try {
        const qint64 id = AInsert();
        VerifyMls(FitsNodeId(id), QStringLiteral("403\\NodeIdRange"), {ADB.FileName(), id});
        ADB.Execute(QStringLiteral("RELEASE new_node"));
        return static_cast<qint32>(id);
    } catch (...) {
        undo();
        throw;
    }
}

qint32 TDocbaseDM::NewLinkNode(qint32 AParentId, qint64 ASibOrd, const QString& ATitle, const QUuid& ATargetDB,
                               qint32 ATargetNodeId)
{
    WarnAndAbort(!ATargetDB.isNull(), "请指定目标库ID");
    const int type = ATargetNodeId != 0 ? ntNodeShortCut : ntKbAnch;
    const qint32 id = NewKenNode(AParentId, ASibOrd, ATitle, type);
    if (type == ntNodeShortCut)
        UpdateRec(*FDocbase, QStringLiteral("TB_KENNODE"), QStringLiteral("FG_REFDBGUID;FN_REFNODEID;FN_NODEID"),
                  {GuidText(ATargetDB), ATargetNodeId, id});
    else
        UpdateRec(*FDocbase, QStringLiteral("TB_KENNODE"), QStringLiteral("FG_REFDBGUID;FN_NODEID"),
                  {GuidText(ATargetDB), id});
    return id;
}

void TDocbaseDM::UpdateNodeInfo(qint32 ANodeId, const QString& AFieldName, const QVariant& AValue)
{
    CheckConnected();
    UpdateRec(*FDocbase, QStringLiteral("TB_KENNODE"), AFieldName + QStringLiteral(";FN_NODEID"), {AValue, ANodeId});
}

void TDocbaseDM::CheckNotSystemNode(qint32 ANodeId, bool AMove)
{
    // 0 is no node but the parent of the top level: its "subtree" is the
    // whole base, the system nodes included.
    const bool system = ANodeId == 0 || ANodeId == RecycleBinNodeId || ANodeId == TempRoomNodeId;
    Verify(!system, AMove ? "不能移动系统节点:FN_NODEID=%d" : "不能删除系统节点:FN_NODEID=%d", {ANodeId});
}

qint32 TDocbaseDM::MoveNodeInfo(qint32 ANodeId, qint32 ANewParentId, qint64 ASibOrd)
{
    CheckConnected();
    CheckNotSystemNode(ANodeId, true);
    // A node moved below itself would cut its subtree off the tree for good.
    Verify(ANewParentId != ANodeId && !IsChildOf(ANewParentId, ANodeId), "不能把节点移到它自己的子树下:FN_NODEID=%d",
           {ANodeId});
    TSQLDatabase& db = *FDocbase;
    UpdateRec(db, QStringLiteral("TB_KENNODE"), QStringLiteral("FN_PNODEID;FN_SIBORD;FN_NODEID"),
              {ANewParentId, ASibOrd, ANodeId});
    // The recycle bin never opens kenbases: its anchors become shortcuts.
    if (ANewParentId == RecycleBinNodeId || IsChildOf(ANewParentId, RecycleBinNodeId)) {
        // UNION (not UNION ALL) ends the walk on a damaged base with a cycle.
        const QVariantList anchors =
            QueryVariant(db,
                         "WITH RECURSIVE  TB_KENTREE(FN_NODEID,FN_PNODEID,FN_NODETYPE) AS (     "
                         "SELECT FN_NODEID,FN_PNODEID,FN_NODETYPE FROM TB_KENNODE where FN_NODEID=?     UNION     "
                         "SELECT kn.FN_NODEID,kn.FN_PNODEID,kn.FN_NODETYPE FROM TB_KENNODE kn, TB_KENTREE t     "
                         "WHERE kn.FN_PNODEID=t.FN_NODEID   )  SELECT FN_NODEID,FN_NODETYPE FROM TB_KENTREE where "
                         "FN_NODETYPE=? ",
                         {}, {ANodeId, int(ntKbAnch)}, qsFirstColumn)
                .toList();
        for (const QVariant& anchor : anchors)
            UpdateRec(db, QStringLiteral("TB_KENNODE"), QStringLiteral("FN_NODETYPE;FN_NODEID"),
                      {int(ntNodeShortCut), anchor});
    }
    return ANodeId;
}

TCopyNodeResult TDocbaseDM::CopyNodeInfo2(TSQLDatabase* ASrcDB, qint32 ANodeId, qint32 ANewParentId, qint64 ASibOrd,
                                          bool ARecursion, bool ADropPartialOnError)
{
    CheckConnected();
    Verify(ASrcDB != nullptr);
    TtsKenCloner cloner(*ASrcDB, *FDocbase);
    // The copies made under the caller's transaction get their usage rows
    // when it commits, also those copied before a failure.
    const auto deferUsage = [&] {
        for (const TtsKenCloner::TUsageCopy& copy : cloner.DeferredUsage())
            FUsageAfterCommit.append({copy.SrcDBID, copy.SrcNodeId, copy.NewNodeId});
    };
    TCopyNodeResult result;
    const bool ownCommits = !FDocbase->TransactionActive();
    try {
        result.NewRootId = cloner.Clone(ANodeId, ANewParentId, ASibOrd, ARecursion);
    } catch (...) {
        const qint32 partial = cloner.NewRootId();
        if (!ADropPartialOnError || !ownCommits || partial == 0) {
            deferUsage();
            throw;
        }
        try {
            DeleteKenNode(partial);
        } catch (const std::exception& e) {
            // The copy's own error is the one to report.
            if (auto* log = logger())
                log->LogExc(e, "TDocbaseDM.CopyNodeInfo2");
        }
        throw;
    }
    deferUsage();
    result.CancelledByUser = cloner.CancelledByUser();
    return result;
}

qint32 TDocbaseDM::MoveNodeInfo2(TDocbaseDM* ASrcDM, qint32 ANodeId, qint32 ANewParentId, qint64 ASibOrd)
{
    Verify(ASrcDM != nullptr);
    ASrcDM->CheckConnected();
    // Refused before anything is copied, as the delete would refuse it.
    CheckNotSystemNode(ANodeId, true);
    const TCopyNodeResult copy = CopyNodeInfo2(ASrcDM->Docbase(), ANodeId, ANewParentId, ASibOrd, true);
    if (!copy.CancelledByUser)
        ASrcDM->DeleteKenNode(ANodeId);
    return copy.NewRootId;
}

void TDocbaseDM::DeleteKenNode(qint32 ANodeId)
{
    CheckConnected();
    CheckNotSystemNode(ANodeId, false);
    TSQLDatabase& db = *FDocbase;
    // Usage data lives in the notebase.
    TSQLDatabase* usageDB = AppContext::MainDB();
    if (!usageDB && FIsNotebase)
        usageDB = &db;
    const QString dbGuid = DbGuidStr(db);

    QList<qint64> deleted;
    {
        QMutexLocker lock(&db.Lock());
        TTxIfNone tx(db);
        TSQLRequest children;
        TSQLRequest delNode;
        db.Check(children.Prepare(db, QStringLiteral("select d.FN_NODEID from TB_KENNODE d where d.FN_PNODEID =?")));
        db.Check(delNode.Prepare(db, QStringLiteral("delete from TB_KENNODE where FN_NODEID =?")));

        // Children first, without recursion (deep trees) and each node once
        // (a damaged base may hold a cycle below the node).
        struct TPending {
            qint64 Id;
            bool ChildrenListed;
        };
        QList<TPending> stack{{ANodeId, false}};
        QSet<qint64> seen{ANodeId};
        while (!stack.isEmpty()) {
            TPending& top = stack.last();
            if (!top.ChildrenListed) {
                top.ChildrenListed = true;
                const qint64 parent = top.Id;
                children.Reset();
                children.BindInt64(1, parent);
                QList<qint64> ids;
                while (children.Step() == SQLITE_ROW_RESULT)
                    ids.append(children.ColumnInt64(0));
                for (qint64 id : ids)
                    if (!seen.contains(id)) {
                        seen.insert(id);
                        stack.append({id, false});
                    }
                continue;
            }
            const qint64 id = top.Id;
            stack.removeLast();
            delNode.Reset();
            delNode.BindInt64(1, id);
            delNode.Step();
            deleted.append(id);
        }
        // The notebase's own nodes take their usage rows in the same transaction.
        if (usageDB == &db)
            DeleteUsageRows(db, dbGuid, deleted);
        tx.Commit();
    }
    if (!usageDB || usageDB == &db)
        return;
    // No transaction spans two base files. The usage rows go only once the
    // nodes are gone for good: while the caller's transaction on this base
    // is open, after SafeCommitTx. A failure between the two leaves usage
    // rows without nodes, which the notebase's close sweep removes, never a
    // node without its usage data.
    if (db.TransactionActive()) {
        for (qint64 id : deleted)
            FUsageAfterCommit.append({QString(), 0, id});
        return;
    }
    DeleteUsageRows(*usageDB, dbGuid, deleted);
}

void TDocbaseDM::DeleteUsageRows(TSQLDatabase& AUsageDB, const QString& ADbGuid, const QList<qint64>& ANodeIds)
{
    if (ANodeIds.isEmpty())
        return;
    QMutexLocker lock(&AUsageDB.Lock());
    TTxIfNone tx(AUsageDB);
    TSQLRequest delUsage;
    TSQLRequest delPostil;
    AUsageDB.Check(
        delUsage.Prepare(AUsageDB, QStringLiteral("delete from TB_KENUSAGE where FG_DBGUID=? and FN_NODEID=?")));
    // No trigger takes a usage row's postil along: without this it would
    // stay in the notebase for good.
    AUsageDB.Check(delPostil.Prepare(AUsageDB, QStringLiteral("delete from TB_BLOB where FN_BLOBID in (select "
                                                              "FN_POSTIL from TB_KENUSAGE where FG_DBGUID=? and "
                                                              "FN_NODEID=?)")));
    for (qint64 id : ANodeIds) {
        for (TSQLRequest* req : {&delPostil, &delUsage}) {
            req->Reset();
            req->BindText(1, ADbGuid);
            req->BindInt64(2, id);
            req->Step();
        }
    }
    tx.Commit();
}

// Attachments ---------------------------------------------------------------------------

void TDocbaseDM::NewAttachment(const QString& AOwner, QStringList AFiles)
{
    QList<QPair<QString, QString>> files;
    for (const QString& file : std::as_const(AFiles))
        files.append({file, file});
    NewAttachmentsFrom(AOwner, files);
}

void TDocbaseDM::NewAttachmentsFrom(const QString& AOwner, const QList<QPair<QString, QString>>& AFiles)
{
    CheckConnected();
    TSQLDatabase& db = *FDocbase;
    // The owner's second part is the node id the attachment rows carry.
    const QStringList parts = AOwner.split(u'.');
    bool isId = false;
    const qint64 nodeId = parts.size() == 2 ? parts.at(1).toLongLong(&isId) : 0;
    Verify(isId, "附件的所有者无效:%s", {AOwner});
    qint64 order = IntOrZero(
        QueryValue(db, "select ifnull(max(fn_int4),0) from tb_blob  where FC_OWNER=? and FN_BDT=10", {}, {AOwner}));
    for (const auto& [file, source] : AFiles) {
        if (!QFileInfo(source).isFile())
            continue;
        const QFileInfo info(file);
        const TPackMode packMode = AttachmentPackMode(file, source);
        order += 100;
        TBlobOptField optField;
        optField.FC_OWNER = AOwner;
        optField.FN_BDT = 10;
        optField.FC_ORIGNAME = info.fileName();
        optField.FC_TXT1 = info.completeBaseName();
        optField.FN_INT1 = nodeId;
        optField.FN_INT4 = order;
        TbwBlobWriter::FileToBlob(source, &db, 0, packMode, &optField);
    }
}

TPackMode TDocbaseDM::AttachmentPackMode(const QString& AFileName, const QString& AReadFrom)
{
    // Tiny files do not shrink; compressed types do not either. Without the
    // common resources every type counts as compressible.
    if (QFileInfo(AReadFrom.isEmpty() ? AFileName : AReadFrom).size() <= 128)
        return pkmEncrypt;
    TSQLDatabase* comRes = AppContext::ComResDB();
    return comRes ? TPackMode(PackModeForFile(*comRes, AFileName)) : pkmDeflate;
}

void TDocbaseDM::NewKenNodeAtt(qint32 ANodeId, const QString& AFileName, const QString& AReadFrom)
{
    const QString source = AReadFrom.isEmpty() ? AFileName : AReadFrom;
    // NewAttachment passes over what is not a file; the one file asked for
    // here must not vanish without a word.
    VerifyMls(QFileInfo(source).isFile(), QStringLiteral("403\\FileNotExists"), {AFileName});
    NewAttachmentsFrom(MakeOwnerStr(QStringLiteral("TB_KENNODE"), ANodeId), {{AFileName, source}});
}

// Closing work ------------------------------------------------------------------------

void TDocbaseDM::RemoveStrayExtFiles()
{
    CheckConnected();
    RemoveStrayExtFiles(*FDocbase);
}

void TDocbaseDM::RemoveStrayExtFiles(TSQLDatabase& ADB)
{
    const QDir dir(ExtStgDir(ADB));
    if (!dir.exists())
        return;
    // Links are never ours: only regular files are listed and removed.
    const QStringList files = dir.entryList({QStringLiteral("*.txf")}, QDir::Files | QDir::NoSymLinks);
    if (files.isEmpty())
        return;
    QMutexLocker lock(&ADB.Lock());
    TSQLRequest named;
    ADB.Check(named.Prepare(ADB, QStringLiteral("select 1 from TB_BLOB where FG_BLOBGID=? and FN_SAVEMODE=2")));
    for (const QString& file : files) {
        // Only a GUID-shaped name can be one of our files.
        const QString guid = file.chopped(4);
        if (!IsGuidText(guid))
            continue;
        named.Reset();
        named.BindText(1, guid);
        if (named.Step() != SQLITE_ROW_RESULT)
            RemoveExtFile(dir.filePath(file));
    }
}

void TDocbaseDM::DeleteGarbage()
{
    CheckConnected();
    TSQLDatabase& db = *FDocbase;
    DeleteExtFileGarbage(db);

    // The search texts of removed bases live in the common-resources
    // database; without it the rows wait for the next close.
    TSQLDatabase* comRes = AppContext::ComResDB();
    if (!comRes)
        return;
    const QStringList bases =
        QueryVariant(db, "select FG_DBGUID from TB_GARBAGE where FC_GBGTYPE='TEXT_BAG' ", {}, {}, qsFirstColumn)
            .toStringList();
    for (const QString& guid : bases)
        ExecSql(*comRes, "delete from TB_BLOB where FC_OWNER=? and FN_BDT in (8,12)", {}, {guid});
    if (!bases.isEmpty())
        ExecSql(db, "delete from TB_GARBAGE where FC_GBGTYPE='TEXT_BAG'");
}
