#include "shell/quickacc/tsQuickAccess.h"

#include <QHash>
#include <QStringList>
#include <QUuid>

#include "common/app/bwAppContext.h"
#include "common/base/bwExc.h"
#include "common/base/bwLogger.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/util/bwSysStr.h"
#include "store/docbase/tsDocbaseDM.h"
#include "store/node/tsKenNode.h"
#include "store/notebase/tsDbIdentity.h"

namespace QuickAccess {

using namespace TSQLDataBaseHelper;

QString CutName(const QString& AText, int AMaxLen)
{
    return LeftCut(AText, AMaxLen, true);
}

void AddQuickAccessItem(TSQLDatabase& ANotebase, const QString& ADbGuid, qint32 ANodeId, const QString& ATitle,
                        int AGroupId)
{
    const bool wasActive = StartTxIfNone(ANotebase);
    try {
        if (AGroupId == qagRecent)
            ExecSql(ANotebase,
                    QStringLiteral("delete from TB_QAITEM where FN_QAGID=?  and upper(FG_REFDBGUID)=? and  "
                                   "FN_REFNODEID =?"),
                    {}, {AGroupId, ADbGuid.toUpper(), ANodeId});
        ExecSql(ANotebase,
                QStringLiteral("insert into TB_QAITEM(FN_QAGID,FC_NAME,FG_REFDBGUID,FN_REFNODEID) values(?,?,?,?)"), {},
                {AGroupId, CutName(ATitle, StoredNameLen), ADbGuid.toUpper(), ANodeId});
        if (!wasActive)
            CommitIfActive(ANotebase);
    } catch (...) {
        if (!wasActive)
            RollbackIfActive(ANotebase);
        throw;
    }
}

void AddQuickAccessItem(const TKenNode& ANode, int AGroupId)
{
    TSQLDatabase* notebase = AppContext::MainDB();
    Verify(notebase != nullptr && ANode.FOwnerDBDM != nullptr, QStringLiteral("Verify Failed!"));
    AddQuickAccessItem(*notebase, DbGuidText(ANode.FOwnerDBDM->DBGuid()), ANode.FNodeID, ANode.FTitle, AGroupId);
}

bool IsRegisteredBase(TSQLDatabase& ANotebase, const QString& ADbGuid)
{
    if (!IsBracedGuid(ADbGuid.toUpper()))
        return false;
    return Exists(ANotebase, QStringLiteral("select 1 from TB_DBSMRY where upper(FG_DBGUID)=?"), {},
                  {ADbGuid.toUpper()}) > 0;
}

namespace {

// The notebase's own nodes join the entries for their icon index; the
// identity row names the notebase.
const QString SIconJoin = QStringLiteral(
    "left join TB_KENNODE k on k.FN_NODEID = i.FN_REFNODEID "
    "and upper(i.FG_REFDBGUID) = (select upper(FG_DBGUID) from TB_DBSMRY where FN_DBSID=1) ");
const QString SIconColumn = QStringLiteral("case when k.FN_NODEID is null then -1 else ifnull(k.FN_ICONINDEX, 0) end");

// Reads the entries of a query (columns: name, base GUID, node id, group
// id, group name, icon index) in its order, leaving out those whose base is
// not registered any more, until MaxMenuEntries are kept.
QList<TQAEntry> ReadRows(TSQLDatabase& ANotebase, const QString& ASql)
{
    QList<TQAEntry> entries;
    QHash<QString, bool> registered;
    IterData(ANotebase, ASql, [&](TSQLRequest& AReq, bool& AStop) {
        TQAEntry entry;
        entry.Name = TSQLRequestHelper::FVV(AReq, 0, ldtText).toString();
        entry.DbGuid = TSQLRequestHelper::FVV(AReq, 1, ldtText).toString().toUpper();
        const QVariant node = TSQLRequestHelper::FVV(AReq, 2, ldtInteger);
        entry.NodeId = SqlIsNull(node) ? 0 : NodeIdFrom(node.toLongLong());
        entry.GroupId = TSQLRequestHelper::FVV(AReq, 3, ldtInteger).toLongLong();
        const QVariant group = TSQLRequestHelper::FVV(AReq, 4, ldtText);
        entry.GroupName = SqlIsNull(group) ? QString() : group.toString();
        entry.IconIndex = int(AReq.ColumnInt64(5));
        auto known = registered.find(entry.DbGuid);
        if (known == registered.end())
            known = registered.insert(entry.DbGuid, IsRegisteredBase(ANotebase, entry.DbGuid));
        if (!known.value()) {
            if (auto* log = logger())
                log->Warning(QStringLiteral("Quick-access entry \"%s\" left out: base %s is not registered"),
                             {entry.Name, entry.DbGuid});
            return;
        }
        entries.append(entry);
        AStop = entries.size() >= MaxMenuEntries;
    });
    return entries;
}

// The icon indexes of the entries of other bases, from those bases that are
// open: one query per base for all its entries.
void LoadOtherIcons(TSQLDatabase& ANotebase, QList<TQAEntry>& AEntries, const TOpenBaseFinder& AOpenBase)
{
    if (!AOpenBase)
        return;
    const QString own = DbGuidStr(ANotebase).toUpper();
    QHash<QString, QList<qsizetype>> byBase;
    for (qsizetype i = 0; i < AEntries.size(); ++i)
        if (AEntries[i].IconIndex < 0 && AEntries[i].DbGuid != own)
            byBase[AEntries[i].DbGuid] << i;
    for (auto it = byBase.cbegin(); it != byBase.cend(); ++it) {
        TSQLDatabase* base = AOpenBase(QUuid::fromString(it.key()));
        if (!base)
            continue;
        QVariantList ids;
        QStringList marks;
        for (qsizetype i : it.value()) {
            ids << AEntries[i].NodeId;
            marks << QStringLiteral("?");
        }
        QHash<qint32, int> icons;
        IterData(
            *base,
            QStringLiteral("select FN_NODEID, ifnull(FN_ICONINDEX, 0) from TB_KENNODE where FN_NODEID in (%1)")
                .arg(marks.join(u',')),
            [&](TSQLRequest& AReq, bool&) { icons.insert(qint32(AReq.ColumnInt64(0)), int(AReq.ColumnInt64(1))); },
            ids);
        for (qsizetype i : it.value())
            AEntries[i].IconIndex = icons.value(AEntries[i].NodeId, -1);
    }
}

// The entries of a query whose text takes the icon index column as %1 and
// the join that gives it as %2, with the icon indexes of other bases too.
QList<TQAEntry> ReadEntries(TSQLDatabase& ANotebase, const QString& ASql, const TOpenBaseFinder& AOpenBase)
{
    QList<TQAEntry> entries = ReadRows(ANotebase, ASql.arg(SIconColumn, SIconJoin));
    LoadOtherIcons(ANotebase, entries, AOpenBase);
    return entries;
}

}  // namespace

QList<TQAEntry> ReadOftenUsed(TSQLDatabase& ANotebase, const TOpenBaseFinder& AOpenBase)
{
    // A group id without its group row counts as no group, as Null and 0 do.
    return ReadEntries(ANotebase,
                       QStringLiteral("select i.FC_NAME, i.FG_REFDBGUID, i.FN_REFNODEID, "
                                      "case when g.FN_QAGID is null then 2147483647 else i.FN_QAGID end "
                                      "as FN_GRPORD, g.FC_NAME, %1 "
                                      "from TB_QAITEM i left join TB_QAGROUP g on g.FN_QAGID = i.FN_QAGID "
                                      "and g.FN_QAGID > 0 %2"
                                      "where i.FN_QAGID is not -1 "
                                      "order by FN_GRPORD, i.FN_SIBORD, i.FN_QAIID desc"),
                       AOpenBase);
}

QList<TQAEntry> ReadRecent(TSQLDatabase& ANotebase, const TOpenBaseFinder& AOpenBase)
{
    // Entries written in the same second keep the order they were written in.
    return ReadEntries(ANotebase,
                       QStringLiteral("select i.FC_NAME, i.FG_REFDBGUID, i.FN_REFNODEID, 2147483647, null, %1 "
                                      "from TB_QAITEM i %2"
                                      "where i.FN_QAGID=-1  "
                                      "order by i.FD_UPDATION desc, i.FN_QAIID desc"),
                       AOpenBase);
}

}  // namespace QuickAccess
