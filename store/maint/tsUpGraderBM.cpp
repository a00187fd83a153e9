/*
 * Upgrades a notebase or kenbase file by running dated schema steps on a compacted work copy and
 * swapping the copy in only when every step has succeeded. UpgradeDocbase shows the dialog and
 * calls _UpgradeDBInner. That checks the file's version, copies it, opens the copy through
 * OpenWorkCopy and runs _DoUpgrade, which drops foreign objects, walks Steps() day by day with one
 * transaction per step, then AlignWithTemplate. For a notebase, _UpgradeRegKenbas then runs
 * _UpgradeDBInner for each registered kenbase before the notebase copy is synced and swapped in.
 * The module's FProgress, FReport, FBaseFile and FIncrementalVacuum are set per file and shared by
 * the helpers.
 */
#include "store/maint/tsUpGraderBM.h"

#include <sqlite3.h>

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <iterator>
#include <map>

#include "common/base/bwExc.h"
#include "common/base/bwLogger.h"
#include "common/mls/bwMls.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/util/bwDirRead.h"
#include "store/cloner/tsCloneProgress.h"
#include "store/maint/tsMaintFiles.h"
#include "store/maint/tsMaintPoll.h"

using namespace TSQLDataBaseHelper;

namespace {

// Turns a date into the digits of a step name: 2015-07-27 gives "20150727".
const char* const SDateFmt = "yyyyMMdd";

// A walk from a version far back tries one name a day; no base is older
// than this many days before the target.
constexpr qint64 MaxWalkDays = 100 * 366;

// Rows a rebuilt table loses per statement before it is dropped.
constexpr int DropSliceRows = 256;

}  // namespace

TUpGraderBM::TUpGraderBM(QObject* AOwner, void* P2, void* P3) : TDBUtilBM(AOwner, P2, P3) {}

TUpGraderBM::~TUpGraderBM() = default;

void TUpGraderBM::SetProgress(IStoreProgress* AProgress)
{
    // The pointer is not owned; while it is null, _DoUpgrade and DropRebuiltTable fall back to the
    // installed StoreProgress().
    FProgress = AProgress;
}

// Steps ----------------------------------------------------------------------

void TUpGraderBM::N20150727_20150825()
{
    // Runs inside the transaction _DoUpgrade opens, and the closing SetSchemaVer commits with the
    // changes, so a failure rolls back both and the stored version never runs ahead of the schema.
    ExecUpgradeScript(QStringLiteral("US.1.UPDATE_KBOWNER"));
    RebuildTable(QStringLiteral("TB_BLOB"), QStringLiteral("US.1.TB_BLOB"));
    // The trigger goes first so the script can make it again under the same name.
    DropAndRunScript(QStringLiteral("TR_KENTAG_UPT_WHO"), QStringLiteral("trigger"),
                     QStringLiteral("US.1.TR_KENTAG_UPT_WHO"));
    ExecUpgradeScript(QStringLiteral("US.1.TR_KENTAG_DEL_WHO"));
    ExecUpgradeScript(QStringLiteral("US.1.TB_QAGROUP"));
    ExecUpgradeScript(QStringLiteral("US.1.INIT_QAGROUP"));
    ExecUpgradeScript(QStringLiteral("US.1.TB_QAITEM"));
    SetSchemaVer(20150825);
}

// The kenbase counterpart runs only the TB_BLOB rebuild.
void TUpGraderBM::K20150727_20150825()
{
    RebuildTable(QStringLiteral("TB_BLOB"), QStringLiteral("US.1.TB_BLOB"));
    SetSchemaVer(20150825);
}

void TUpGraderBM::N20150825_20150930()
{
    // Drops the old views before their tables, each with "if exists", so a base that lacks some of
    // them still passes.
    DropOldUITextObjects();
    RebuildTable(QStringLiteral("TB_SYSCONF"), QStringLiteral("US.2.TB_SYSCONF"));
    RebuildTable(QStringLiteral("TB_QAGROUP"), QStringLiteral("US.2.TB_QAGROUP"));
    ExecUpgradeScript(QStringLiteral("US.2.TR_QAGROUP_DEL"));
    // Must follow the TB_QAGROUP work only by order of the script names; it makes TB_UFCFG and
    // fills its ten rows.
    InitUserFieldCfg();
    SetSchemaVer(20150930);
}

void TUpGraderBM::K20150825_20150930()
{
    DropOldUITextObjects();
    RebuildTable(QStringLiteral("TB_SYSCONF"), QStringLiteral("US.2.TB_SYSCONF"));
    InitUserFieldCfg();
    SetSchemaVer(20150930);
}

void TUpGraderBM::N20150930_20151031()
{
    ExecUpgradeScript(QStringLiteral("US.3.TrayIcon"));
    RebuildTable(QStringLiteral("TB_DBSMRY"), QStringLiteral("US.3.TB_DBSMRY"));
    SetSchemaVer(20151031);
}

void TUpGraderBM::K20150930_20151031()
{
    RebuildTable(QStringLiteral("TB_DBSMRY"), QStringLiteral("US.3.TB_DBSMRY"));
    SetSchemaVer(20151031);
}

void TUpGraderBM::N20151031_20151212()
{
    ExecUpgradeScript(QStringLiteral("US.6.BACKUPLOG_TR"));
    ExecUpgradeScript(QStringLiteral("US.6.BLOB_TR"));
    // Dropped before the TB_DBSMRY rebuild, so RebuildTable neither collects them nor logs them as
    // dropped.
    DropObjects(QStringLiteral("TR_DBSMRY_DEL,TR_DBSMRY_DEL_TEXTBAG,TR_DBSMRY_INS_WHO,TR_DBSMRY_UPT_WHO"),
                QStringLiteral("trigger"));
    DropObjects(QStringLiteral("VW_DBSMRY12"), QStringLiteral("view"));
    // Copies by the shared columns, since no copy script is given.
    RebuildTable(QStringLiteral("TB_DBSMRY"), QStringLiteral("US.6.TB_DBSMRY"));
    ExecUpgradeScript(QStringLiteral("US.6.DBSRMRY_TR"));
    ExecUpgradeScript(QStringLiteral("US.6.FILEEXT_TR"));
    RebuildTable(QStringLiteral("TB_GARBAGE"), QStringLiteral("US.6.TB_GARBAGE"));
    ExecUpgradeScript(QStringLiteral("US.6.KENNODE_TR"));
    ExecUpgradeScript(QStringLiteral("US.6.KENTAG_TR"));
    ExecUpgradeScript(QStringLiteral("US.6.KENUSAGE_TR"));
    DropObjects(QStringLiteral("TB_LAYOUT,TB_LOG"), QStringLiteral("table"));
    ExecUpgradeScript(QStringLiteral("US.6.QAGROUP_TR"));
    ExecUpgradeScript(QStringLiteral("US.6.QAITEM_TR"));
    ExecUpgradeScript(QStringLiteral("US.6.SYSCONF.TR"));
    RebuildTable(QStringLiteral("TB_UFCFG"), QStringLiteral("US.6.TB_UFCFG"));
    ExecUpgradeScript(QStringLiteral("US.6.UFCFG_TR"));
    // The table is dropped with its rows and made again, empty, by the script.
    DropAndRunScript(QStringLiteral("TB_UNDELETE"), QStringLiteral("table"), QStringLiteral("US.6.UNDELETE"));
    ExecUpgradeScript(QStringLiteral("US.6.USERFML.TR"));
    ExecUpgradeScript(QStringLiteral("US.6.VW_KENBASE"));
    ExecUpgradeScript(QStringLiteral("US.6.TnbCfgItem"));
    ExecUpgradeScript(QStringLiteral("US.6.DelPureText"));
    ExecUpgradeScript(QStringLiteral("US.6.KbdReadonly"));
    DropObjects(QStringLiteral("VW_TEXTBAG"), QStringLiteral("view"));
    SetSchemaVer(20151212);
}

void TUpGraderBM::K20151031_20151212()
{
    ExecUpgradeScript(QStringLiteral("US.6.BLOB_TR"));
    DropObjects(QStringLiteral("TR_DBSMRY_DEL,TR_DBSMRY_DEL_TEXTBAG,TR_DBSMRY_INS_WHO,TR_DBSMRY_UPT_WHO"),
                QStringLiteral("trigger"));
    DropObjects(QStringLiteral("VW_DBSMRY12"), QStringLiteral("view"));
    RebuildTable(QStringLiteral("TB_DBSMRY"), QStringLiteral("US.6.TB_DBSMRY"));
    ExecUpgradeScript(QStringLiteral("US.6.DBSRMRY_TR"));
    RebuildTable(QStringLiteral("TB_GARBAGE"), QStringLiteral("US.6.TB_GARBAGE"));
    ExecUpgradeScript(QStringLiteral("US.6.KENNODE_TR"));
    DropObjects(QStringLiteral("TB_LOG"), QStringLiteral("table"));
    ExecUpgradeScript(QStringLiteral("US.6.SYSCONF.TR"));
    RebuildTable(QStringLiteral("TB_UFCFG"), QStringLiteral("US.6.TB_UFCFG"));
    ExecUpgradeScript(QStringLiteral("US.6.UFCFG_TR"));
    ExecUpgradeScript(QStringLiteral("US.6.VW_KENBASE"));
    ExecUpgradeScript(QStringLiteral("US.6.TkbCfgItem"));
    SetSchemaVer(20151212);
}

// The same for both kinds.
void TUpGraderBM::X20151212_20160220()
{
    // The journal mode cannot change inside a transaction.
    TSQLDatabase& db = *DocBase();
    db.Commit();
    db.Execute(QStringLiteral("PRAGMA journal_mode=WAL"));
    db.TransactionBegin();
    ExecUpgradeScript(QStringLiteral("US.408.AdjustDocExt"));
    ExecUpgradeScript(QStringLiteral("US.408.FldrAnch"));
    SetSchemaVer(20160220);
}

// Adding a step is adding a method and its line here.
const std::map<QString, TUpGraderBM::TStep>& TUpGraderBM::Steps()
{
    // Keys must match what UpgradeMethodName builds; the N and K names for 20151212 share one
    // method. The map is built once, on first use.
    static const std::map<QString, TStep> steps{
        {QStringLiteral("N20150727_20150825"), &TUpGraderBM::N20150727_20150825},
        {QStringLiteral("K20150727_20150825"), &TUpGraderBM::K20150727_20150825},
        {QStringLiteral("N20150825_20150930"), &TUpGraderBM::N20150825_20150930},
        {QStringLiteral("K20150825_20150930"), &TUpGraderBM::K20150825_20150930},
        {QStringLiteral("N20150930_20151031"), &TUpGraderBM::N20150930_20151031},
        {QStringLiteral("K20150930_20151031"), &TUpGraderBM::K20150930_20151031},
        {QStringLiteral("N20151031_20151212"), &TUpGraderBM::N20151031_20151212},
        {QStringLiteral("K20151031_20151212"), &TUpGraderBM::K20151031_20151212},
        {QStringLiteral("N20151212_20160220"), &TUpGraderBM::X20151212_20160220},
        {QStringLiteral("K20151212_20160220"), &TUpGraderBM::X20151212_20160220},
    };
    return steps;
}

QStringList TUpGraderBM::StepNames()
{
    // The names come in std::map key order.
    QStringList names;
    for (const auto& step : Steps())
        names.append(step.first);
    return names;
}

// Helpers --------------------------------------------------------------------

namespace {

void LogInfo(const QString& AText)
{
    // Each log helper does nothing when no logger is installed.
    if (auto* log = logger())
        log->Info(AText);
}

void LogWarning(const QString& AText)
{
    if (auto* log = logger())
        log->Warning(AText);
}

void LogExc(const std::exception& AExc, const QString& AContext)
{
    if (auto* log = logger())
        log->LogExc(AExc, AContext);
}

QString Fmt(const QString& ACode, const QVariantList& AArgs)
{
    // Formats a message code with its arguments through the Mls instance.
    return MlsInst()->FmtMls(ACode, AArgs);
}

const TSchemaObject* FindObject(const QList<TSchemaObject>& AObjects, const QString& AType, const QString& AName)
{
    // Returns the first object matching by type and by SameName; the pointer is valid only while
    // AObjects lives.
    for (const TSchemaObject& object : AObjects)
        if (object.Type == AType && TDBUtilBM::SameName(object.Name, AName))
            return &object;
    return nullptr;
}

// Names earlier releases gave objects that the steps drop for good.
bool IsOldLayoutName(const QString& AName)
{
    static const char* const names[] = {
        "TR_DBSMRY_DEL", "TR_DBSMRY_DEL_TEXTBAG", "TR_DBSMRY_INS_WHO", "TR_DBSMRY_UPT_WHO",
        "VW_DBSMRY12",   "VW_CURRTEXT",           "VW_ALLTEXT",        "VW_TEXTBAG"};
    // Compares against the eight names with SameName, so a name differing only in the ways
    // SameName ignores still counts.
    return std::any_of(std::begin(names), std::end(names),
                       [&AName](const char* AOld) { return TDBUtilBM::SameName(AName, QString::fromLatin1(AOld)); });
}

// The kinds of object the upgrade makes and drops besides tables.
bool IsSchemaExtra(const QString& AType)
{
    // AlignWithTemplate makes only these kinds again; tables are never created from the template
    // there.
    return AType == QLatin1String("index") || AType == QLatin1String("trigger") || AType == QLatin1String("view");
}

// The columns of a table in their order. The work table's name ends in
// "_$$$", which the checked name lists refuse, so the names are asked of
// SQLite with the table name bound.
QStringList TableColumns(TSQLDatabase& ADB, const QString& ATable)
{
    QStringList cols;
    // The table name is bound as a parameter, not spliced into the SQL.
    IterData(ADB, QStringLiteral("select name from pragma_table_info(?)"),
             [&cols](TSQLRequest& AReq, bool&) { cols.append(AReq.ColumnText(0)); }, {ATable});
    Verify(!cols.isEmpty(), QStringLiteral("No such table: %s"), {ATable});
    return cols;
}

}  // namespace

QDate TUpGraderBM::VerToDate(int AVer)
{
    // 20150727 gives year 20150727/10000 = 2015, month 201507 % 100 = 7, day 27; 20151331 gives
    // month 13, an invalid date, and the Verify fails.
    const QDate date(AVer / 10000, AVer / 100 % 100, AVer % 100);
    Verify(date.isValid(), QStringLiteral("Invalid schema version: %d"), {AVer});
    return date;
}

QString TUpGraderBM::UpgradeMethodName(const QDate& AFrom, const QDate& ATo) const
{
    // Every type other than dbtNotebase gives "K". A notebase stepping from 2015-07-27 to
    // 2015-07-28 gives "N20150727_20150728".
    const QString kind = FDocbaseType == dbtNotebase ? QStringLiteral("N") : QStringLiteral("K");
    return kind + AFrom.toString(QLatin1String(SDateFmt)) + QLatin1Char('_') + ATo.toString(QLatin1String(SDateFmt));
}

QString TUpGraderBM::UpgradeScript(const QString& AName)
{
    // A name holding '/' is refused before the open, so only files directly under ":/upgrade/" are
    // read.
    QFile file(QStringLiteral(":/upgrade/") + AName + QStringLiteral(".sql"));
    const bool found = !AName.contains(QLatin1Char('/')) && file.open(QIODevice::ReadOnly);
    Verify(found, QStringLiteral("Configure Item does't exist: %s"), {AName});
    return QString::fromUtf8(file.readAll());
}

void TUpGraderBM::ExecUpgradeScript(const QString& AName)
{
    // The whole text is executed, so a script may hold several statements.
    DocBase()->Execute(UpgradeScript(AName));
}

void TUpGraderBM::DropObjects(const QString& ANames, const QString& AKind)
{
    static const QStringList kinds{QStringLiteral("index"), QStringLiteral("table"), QStringLiteral("trigger"),
                                   QStringLiteral("view")};
    // Only these four kinds reach the SQL built below.
    Verify(kinds.contains(AKind), QStringLiteral("错误的对象类型名:%s"), {AKind});
    // Older bases do not all hold every object a step removes.
    for (const QString& name : ANames.split(QLatin1Char(','), Qt::SkipEmptyParts))
        DocBase()->Execute(QStringLiteral("drop %1 if exists %2").arg(AKind, name.trimmed()));
}

void TUpGraderBM::DropAndRunScript(const QString& ANames, const QString& AKind, const QString& AScript)
{
    // The drop comes first so the script can create an object of the same name.
    DropObjects(ANames, AKind);
    ExecUpgradeScript(AScript);
}

TBaseTemplate TUpGraderBM::TemplateKind() const
{
    // Every type other than dbtNotebase uses the kenbase template.
    return FDocbaseType == dbtNotebase ? TBaseTemplate::Notebase : TBaseTemplate::Kenbase;
}

QString TUpGraderBM::BaseFile() const
{
    // Lets logs name the user's file while the open base is the work copy.
    return FBaseFile.isEmpty() ? DocBase()->FileName() : FBaseFile;
}

void TUpGraderBM::LogDropped(const TSchemaObject& AObject) const
{
    LogDroppedObject(BaseFile(), AObject, TemplateKind());
}

void TUpGraderBM::RebuildTable(const QString& ATable, const QString& ACreateScript, const QString& ACopyScript)
{
    TSQLDatabase& db = *DocBase();
    // Only the names are kept: SQLite reads the first statement of a stored
    // text, but running the text again would run everything planted after it.
    QList<TSchemaObject> had;
    // Keeps the table's indexes, triggers and views, but not those SQLite makes itself, so they
    // can be restored from the template or logged once the table is replaced.
    for (const TSchemaObject& object : ReadSchema(db))
        if (SameName(object.Table, ATable) && object.Type != QLatin1String("table") && !IsSqliteOwn(object))
            had.append(object);

    // TB_BLOB becomes TB_BLOB_$$$; the create script must make exactly this name.
    const QString fresh = ATable + QStringLiteral("_$$$");
    ExecUpgradeScript(ACreateScript);
    if (!ACopyScript.isEmpty()) {
        ExecUpgradeScript(ACopyScript);
    } else {
        // Old columns (A,B,C) and fresh (A,C,D) give "insert into T_$$$(A,C) select A,C from T"; B
        // is lost and D takes its default.
        const QStringList freshCols = TableColumns(db, fresh);
        QStringList shared;
        for (const QString& col : TableColumns(db, ATable))
            if (std::any_of(freshCols.cbegin(), freshCols.cend(),
                            [&col](const QString& AFresh) { return SameName(AFresh, col); }))
                shared.append(col);
        const QString cols = shared.join(QLatin1Char(','));
        db.Execute(QStringLiteral("insert into %1(%2) select %2 from %3").arg(fresh, cols, ATable));
    }
    // The old name must be free before the rename, so the old table and its objects go first.
    DropRebuiltTable(ATable, had);
    // Runs with legacy_alter_table on, set by OpenWorkCopy, so views naming the table do not make
    // the rename fail.
    db.Execute(QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(fresh, ATable));

    const QList<TSchemaObject> known = TemplateSchema(TemplateKind());
    for (const TSchemaObject& object : had) {
        const TSchemaObject* mine = FindObject(known, object.Type, object.Name);
        // An object is made again only if the template has one of that type and name on this same
        // table; any other is logged as dropped.
        if (mine && SameName(mine->Table, ATable))
            db.Execute(mine->Sql);
        else
            LogDropped(object);
    }
}

void TUpGraderBM::DropRebuiltTable(const QString& ATable, const QList<TSchemaObject>& AObjects)
{
    TSQLDatabase& db = *DocBase();
    // The same fallback as in _DoUpgrade, so both poll the same display.
    IStoreProgress& progress = FProgress ? *FProgress : StoreProgress();
    // SQLite frees a dropped table's pages inside one machine step, seconds
    // on a large blob table with no poll. Its rows go first, a slice per
    // statement with the poll between. Its own indexes and triggers go
    // before them: no delete may fire a trigger or keep an index up.
    for (const TSchemaObject& object : AObjects)
        if (object.Type == QLatin1String("index") || object.Type == QLatin1String("trigger"))
            db.Execute(QStringLiteral("drop %1 if exists %2").arg(object.Type, QuotedName(object.Name)));
    // With 1000 rows and 256 per slice, the deletes remove 256, 256, 256 and 232 rows, then 0:
    // five statements and four polls.
    const QString slice =
        QStringLiteral("delete from %1 where rowid in (select rowid from %1 limit %2)").arg(ATable).arg(DropSliceRows);
    for (;;) {
        db.Execute(slice);
        // Zero changed rows means the table is empty and the loop ends.
        if (db.LastChangeCount() == 0)
            break;
        progress.Poll();
        // The EAbort reaches _DoUpgrade, which rolls the step back.
        if (progress.Cancelled())
            Abort();
    }
    // Dropping the now empty table frees its pages quickly.
    DropObjects(ATable, QStringLiteral("table"));
    // The pages freed go now, a page a machine step, rather than all at once
    // as the step commits.
    if (FIncrementalVacuum)
        TMaintFiles::ReleaseFreePages(db, false);
}

void TUpGraderBM::DropForeignObjects(bool AAfterSteps)
{
    // One under a name the template gives is logged too: the file held it
    // changed, and AlignWithTemplate makes it again.
    const QList<TSchemaObject> known = TemplateSchema(TemplateKind());
    // Each object has already been dropped; the loop only picks how it is logged.
    for (const TSchemaObject& object : DropForeignSchemaObjects(*DocBase(), TemplateKind(), BaseFile())) {
        // An object counts as old layout after the steps, or if the template or an old release
        // used its name; anything else is logged as foreign.
        if (AAfterSteps || FindObject(known, object.Type, object.Name) || IsOldLayoutName(object.Name))
            LogInfo(QStringLiteral("%1: %2 %3 of %4 dropped, an earlier release made it; the upgrade makes the "
                                   "current one")
                        .arg(BaseFile(), object.Type, object.Name, object.Table));
        else
            LogDropped(object);
    }
}

void TUpGraderBM::DropForeignTables()
{
    TSQLDatabase& db = *DocBase();
    const QList<TSchemaObject> known = TemplateSchema(TemplateKind());
    // A virtual table goes first: dropping it takes its shadow tables along,
    // which cannot be dropped on their own.
    for (const bool virt : {true, false}) {
        // The schema is read again on each pass, because the virtual tables dropped in the first
        // pass took their shadow tables with them.
        for (const TSchemaObject& object : ForeignSchemaObjects(ReadSchema(db), TemplateKind())) {
            if (object.Type != QLatin1String("table") ||
                NormalisedSql(object.Sql).startsWith(QLatin1String("CREATE VIRTUAL TABLE")) != virt)
                continue;
            // A template table listed as foreign has a different layout; it is not dropped, and
            // the upgrade fails.
            if (FindObject(known, object.Type, object.Name)) {
                LogWarning(QStringLiteral("%1: table %2 differs from the one this program makes")
                               .arg(BaseFile(), object.Name));
                RaiseAppError(QStringLiteral("%s: table %s differs from the one this program makes"),
                              {BaseFile(), object.Name});
            }
            // Tables SQLite keeps for itself go to RefuseKeptObjects before any drop is tried.
            if (SqliteKeeps(object))
                RefuseKeptObjects(db, {object}, BaseFile());
            // A failed drop is logged with the table name and rethrown, which fails the upgrade.
            try {
                db.Execute(QStringLiteral("drop table %1").arg(QuotedName(object.Name)));
            } catch (const std::exception&) {
                LogWarning(QStringLiteral("%1: table %2 cannot be dropped, this program does not make it")
                               .arg(BaseFile(), object.Name));
                throw;
            }
            LogDropped(object);
        }
    }
}

void TUpGraderBM::AlignWithTemplate()
{
    TSQLDatabase& db = *DocBase();
    // Foreign objects go before tables, and the schema is read only afterwards, so an object
    // dropped for differing SQL is missing from it and made again below.
    DropForeignObjects(true);
    DropForeignTables();
    const QList<TSchemaObject> known = TemplateSchema(TemplateKind());
    const QList<TSchemaObject> left = ReadSchema(db);
    for (const TSchemaObject& mine : known)
        if (IsSchemaExtra(mine.Type) && !IsSqliteOwn(mine) && !FindObject(left, mine.Type, mine.Name))
            db.Execute(mine.Sql);
}

void TUpGraderBM::SetSchemaVer(int AVer)
{
    // Written in the step's transaction, so the version commits with the step's changes.
    SetCfgItem(*DocBase(), VersionItem(FDocbaseType), QString::number(AVer));
}

void TUpGraderBM::DropOldUITextObjects()
{
    DropObjects(QStringLiteral("VW_CURRTEXT,VW_ALLTEXT"), QStringLiteral("view"));
    DropObjects(QStringLiteral("TB_UITEXT,TB_TRANSLATION,TB_METAINFO,TB_MRU"), QStringLiteral("table"));
}

void TUpGraderBM::InitUserFieldCfg()
{
    // The script makes the table; the rows get ids 1050 to 1059, names FC_USERFIELD0 to
    // FC_USERFIELD9 and order 0, 100, up to 900.
    ExecUpgradeScript(QStringLiteral("US.2.TB_UFCFG"));
    for (int i = 0; i < 10; ++i)
        ExecSql(*DocBase(), QStringLiteral("insert into TB_UFCFG(FN_UFCID,FC_FLDNAME,FN_SIBORD)  values(?,?,?)"), {},
                {1050 + i, QStringLiteral("FC_USERFIELD%1").arg(i), i * 100});
}

// The walk ---------------------------------------------------------------------

void TUpGraderBM::_DoUpgrade(int AFromVer, int AToVer)
{
    TSQLDatabase& db = *DocBase();
    IStoreProgress& progress = FProgress ? *FProgress : StoreProgress();
    QDate cur = VerToDate(AFromVer);
    const QDate target = VerToDate(AToVer);
    // A span longer than MaxWalkDays is refused before anything runs.
    Verify(cur.daysTo(target) <= MaxWalkDays, QStringLiteral("Invalid schema version: %d"), {AFromVer});
    // From the first statement on: a step may rebuild a large table in one
    // statement, and what comes before the steps may take its time too.
    TMaintPoll poll(db, progress);
    try {
        // A rebuilt table's pages would go back at the step's commit; the
        // steps give them back themselves, and the mode comes back at the end.
        FIncrementalVacuum = TMaintFiles::DeferFreePages(db);
        // What the file brought along must not fire while the steps write.
        StartTxIfNone(db);
        // Runs before any step, in its own transaction committed at once, so the steps never write
        // while the file's old triggers are still there.
        DropForeignObjects(false);
        db.Commit();
    } catch (const std::exception&) {
        // The rollback comes first; a statement interrupted by a Cancel is then raised as EAbort
        // instead of the SQLite failure.
        RollbackIfActive(db);
        poll.AbortIfCancelled();
        throw;
    }

    // A notebase walk from 20150727 to 20150930 tries N20150727_20150728 and onwards, a day at a
    // time, until N20150727_20150825 exists. It runs that step, moves cur to 20150825, and
    // continues until N20150825_20150930 lands on the target.
    QDate next = cur.addDays(1);
    QString name;
    while (next <= target) {
        name = UpgradeMethodName(cur, next);
        const auto step = Steps().find(name);
        if (step != Steps().end()) {
            // A Cancel is checked between steps, never inside one.
            if (progress.Cancelled())
                Abort();
            try {
                StartTxIfNone(db);
                (this->*(step->second))();
                // Each step commits on its own, so a later failure leaves earlier steps in the
                // work copy, which is then discarded.
                db.Commit();
            } catch (const std::exception&) {
                RollbackIfActive(db);
                poll.AbortIfCancelled();
                if (auto* log = logger())
                    log->Error("%s: upgrade method is %s", {QStringLiteral("TUpGraderBM._DoUpgrade"), name});
                throw;
            }
            LogInfo(QStringLiteral("%1 successfully!").arg(name));
            // Moves the display on by one per step, naming the user's file, not the work copy.
            progress.StepProgressMls(QStringLiteral("420\\UpgrdStep"), {QFileInfo(BaseFile()).fileName(), name}, 1);
            // Cleared after a step runs, so a non-empty name after the loop means the last day
            // tried had no step.
            name.clear();
            cur = next;
        }
        next = next.addDays(1);
    }
    // If the walk stops short, e.g. at N20150930_20151001, the message gets mid(1,8) "20150930"
    // and mid(10,8) "20151001".
    if (!name.isEmpty())
        VerifyMls(false, QStringLiteral("420\\NoUpdateMethod"), {name.mid(1, 8), name.mid(10, 8)});

    if (progress.Cancelled())
        Abort();
    // The steps' scripts made objects of their own time; what is left is
    // made as this program makes it.
    StartTxIfNone(db);
    try {
        // The objects the steps made are set to the current template in one more transaction.
        AlignWithTemplate();
        db.Commit();
        // The deferred free pages go back only after the final commit.
        if (FIncrementalVacuum)
            TMaintFiles::ReleaseFreePages(db, true);
    } catch (const std::exception&) {
        RollbackIfActive(db);
        poll.AbortIfCancelled();
        throw;
    }
}

int TUpGraderBM::_UpgradeRegKenbas()
{
    LogInfo(QStringLiteral("Upgrade registered Kenbase begin..."));
    TSQLDatabase& db = *DocBase();
    QStringList files;
    // The file column passes through SwitchDbFile before use.
    IterData(db, QStringLiteral("select FC_NAME,FC_DBFILE from VW_KENBASE"), [&](TSQLRequest& AReq, bool&) {
        files.append(SwitchDbFile(db, AReq.ColumnText(1), 1));
    });
    int failed = 0;
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString& file = files[i];
        // A missing or empty path counts as a failure and is reported as left.
        if (file.isEmpty() || !QFileInfo(file).isFile()) {
            LogWarning(Fmt(QStringLiteral("403\\FileNotExists"), {file}));
            if (FReport)
                FReport->Left.append(file);
            ++failed;
            continue;
        }
        // _UpgradeDBInner logs and swallows its own failures; a cancel
        // there stops the whole run.
        const int result = _UpgradeDBInner(file, FProgress, {dbtKenbase}, FReport);
        // The files not yet tried are added to the report as left; Abort then reaches the
        // notebase's own EAbort handler.
        if (result == urCancelled) {
            if (FReport)
                FReport->Left << files.mid(i + 1);
            Abort();
        }
        if (result == urFailed) {
            LogWarning(QStringLiteral("Upgrade Kenbase failed, Kenbase file: %1").arg(file));
            ++failed;
        }
    }
    LogInfo(QStringLiteral("Upgrade registered Kenbase finished"));
    return failed;
}

// One file ---------------------------------------------------------------------

std::unique_ptr<TSQLDatabase> TUpGraderBM::OpenWorkCopy(const QString& AWorkFile)
{
    // The work copy is written without syncs; SyncWorkFile makes it durable before the swap.
    std::unique_ptr<TSQLDatabase> db = OpenExisting(AWorkFile, false);
    TMaintFiles::WriteUnsynced(*db);
    // Allows no attached databases on this connection.
    sqlite3_limit(db->Handle(), SQLITE_LIMIT_ATTACHED, 0);
    // A view that names a rebuilt table would make a plain rename fail.
    db->Execute(QStringLiteral("PRAGMA legacy_alter_table=ON"));
    return db;
}

namespace {

// The copy is only ever worked on; one that is not swapped in goes.
void DiscardWorkCopy(TUpGraderBM& AModule, const QString& AWorkFile)
{
    // Closes before removing, since the open file and its companions must be gone first; a failure
    // here is only logged, so the caller's result stands.
    try {
        AModule.CloseDocbase();
        TMaintFiles::RemoveWithCompanions(AWorkFile);
    } catch (const std::exception& e) {
        LogExc(e, QStringLiteral("_UpgradeDBInner"));
    }
}

}  // namespace

int TUpGraderBM::_UpgradeDBInner(const QString& ADBFile, IStoreProgress* AProgress, TDBTypeSet AKinds,
                                 TMaintReport* AReport)
{
    // The work copy and the backup lie beside the file the name really
    // gives, and every line names it so.
    const QString file = RealFileName(ADBFile);
    LogInfo(QStringLiteral("upgrading: %1").arg(file));
    TMaintReport ownReport;
    TMaintReport& report = AReport ? *AReport : ownReport;
    IStoreProgress& progress = AProgress ? *AProgress : StoreProgress();
    // A fresh module for each file, so a kenbase upgraded from a notebase's walk shares no state
    // with the notebase's module.
    TUpGraderBM module;
    module.SetProgress(&progress);
    module.FReport = &report;
    module.FBaseFile = file;
    TDBSchemaInfo info;
    try {
        module.OpenDocbase(file);
        info = CheckDBSchemaEx(*module.DocBase(), AKinds, true, false);
        module.FDocbaseType = info.Kind;
    } catch (const std::exception& e) {
        LogWarning(QStringLiteral("ConnectDocbase fail: %1").arg(file));
        LogExc(e, QStringLiteral("_UpgradeDBInner"));
        report.Left.append(file);
        return urFailed;
    }
    // Only an older version goes on; an invalid file is reported as left, and the two other
    // results leave the file untouched and unreported.
    switch (info.Result) {
    case scrNoError:
        return urSameVersion;
    case scrInvalidFile:
        report.Left.append(file);
        return urFailed;
    case scrHighVer:
        return urNeedNewExe;
    case scrLowVer:
        break;
    default:
        RaiseUnhandledBranch(QStringLiteral("TUpGraderBM._UpgradeDBInner"));
    }

    const QString work = TMaintFiles::WorkName(file);
    try {
        // The file itself is only read: every change goes to the copy.
        TMaintFiles::CompactCopy(*module.DocBase(), work, progress);
        // The original's connection is closed before the copy is opened and changed.
        module.CloseDocbase();
        module.FDocBase = OpenWorkCopy(work);
        module._DoUpgrade(info.Version, ExpectedVersion(info.Kind));

        int failed = 0;
        // Kenbases are upgraded and swapped in one by one while the notebase copy is still open,
        // so a later cancel of the notebase still leaves them upgraded.
        if (info.Kind == dbtNotebase) {
            try {
                failed = module._UpgradeRegKenbas();
            } catch (const EAbort&) {
                throw;
            } catch (const std::exception& e) {
                LogExc(e, QStringLiteral("_UpgradeRegKenbas"));
                failed = 1;
            }
        }
        // Closed before the sync and the swap.
        module.CloseDocbase();
        TMaintFiles::SyncWorkFile(work, progress);
        // The last moment a Cancel still leaves the file as it was.
        progress.Poll();
        if (progress.Cancelled())
            Abort();
        // After this the file is replaced and a Cancel no longer undoes anything.
        TMaintFiles::SwapIn(file, work);
        report.Done.append(file);
        // urPartly when any registered kenbase failed or was missing.
        const int result = failed > 0 ? urPartly : urSucceeded;
        LogInfo(_UpgradeRstMsg(result, file));
        return result;
    } catch (const EAbort&) {
        DiscardWorkCopy(module, work);
        report.Left.append(file);
        LogInfo(_UpgradeRstMsg(urCancelled, file));
        return urCancelled;
    } catch (const std::exception& e) {
        LogExc(e, QStringLiteral("_UpgradeDBInner"));
        DiscardWorkCopy(module, work);
        report.Left.append(file);
        return urFailed;
    }
}

QString TUpGraderBM::_UpgradeRstMsg(int AResult, const QString& ADBFile)
{
    // Indexed by TUpgradeResult.
    static const char* const codes[] = {"420\\UpgFail", "420\\UpgrdPartSucc", "420\\UpgrdSucc",
                                        "420\\UpgrdSameVer", "420\\NeedNewExe", "420\\UpgrdCancelled"};
    // Codes are indexed by TUpgradeResult, 0 (urFailed) to 5 (urCancelled); any other value
    // raises.
    if (AResult < 0 || AResult >= int(std::size(codes)))
        RaiseUnhandledBranch(QStringLiteral("TUpGraderBM._UpgradeRstMsg"));
    return Fmt(QString::fromLatin1(codes[AResult]), {ADBFile});
}

int TUpGraderBM::UpgradeDocbase(const QString& ADBFile, IStoreProgress* AProgress)
{
    IStoreProgress& progress = AProgress ? *AProgress : StoreProgress();
    int result = urFailed;
    // Shown at once: the copy of a large base takes a while before the
    // first step.
    progress.ShowDialogMls(QStringLiteral("416\\UpgrdDB"), QStringLiteral("401\\Begin"), 0);
    TMaintReport report;
    QString text;
    try {
        result = _UpgradeDBInner(ADBFile, &progress, {dbtNotebase, dbtKenbase}, &report);
        text = _UpgradeRstMsg(result, ADBFile);
        // A Cancel caught after a successful swap changes only the message, listing the files
        // already done.
        if (result == urSucceeded || result == urPartly) {
            // A Cancel confirmed once every file was replaced came too late.
            progress.Poll();
            if (progress.Cancelled())
                text = Fmt(QStringLiteral("420\\UpgrdCancelTooLate"), {TMaintReport::Lines(report.Done)});
        } else if (result == urCancelled && !report.Done.isEmpty()) {
            // A cancel after some kenbases were swapped in names those done and those left.
            text = Fmt(QStringLiteral("420\\UpgrdCancelledPart"),
                       {TMaintReport::Lines(report.Done), TMaintReport::Lines(report.Left)});
        }
    } catch (...) {
        // The dialog is closed even when an exception escapes.
        progress.CloseDialog();
        throw;
    }
    progress.CloseDialog();
    // Shown after the dialog closes, with the hint to check the log.
    ShowCheckLog(text, false);
    return result;
}
