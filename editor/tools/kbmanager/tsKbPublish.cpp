#include "editor/tools/kbmanager/tsKbPublish.h"

#include <QDir>
#include <QFileInfo>
#include <sqlite3.h>

#include "common/base/bwExc.h"
#include "common/base/bwLogger.h"
#include "common/base/bwMlsText.h"
#include "common/memtable/bwMemTable.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/sqlite/bwSQLiteDb.h"
#include "common/util/bwGuard.h"
#include "common/util/bwSys.h"
#include "editor/tools/kbmanager/tsKenbaseRegistry.h"
#include "store/docbase/tsTxIfNone.h"
#include "store/kbd/bwZipArchive.h"
#include "store/kbd/tsDBPacker.h"
#include "store/kenbase/tsDBUtilBM.h"
#include "store/notebase/tsDbIdentity.h"
#include "store/notebase/tsNotebaseDM.h"
#include "store/search/tsSearchEngine.h"

using namespace TSQLDataBaseHelper;

namespace KbPublish {

namespace {

const char* const AuthorFields =
    "FG_AUTHGUID;FC_AUTHOR;FC_AUTHEMAIL;FC_AUTHTELE;FC_AUTHIMACC;FC_AUTHWEBSITE;FC_AUTHCOM;"
    "FB_AUTHLOCKED";

bool IsBlank(const QVariant& AValue)
{
    return !AValue.isValid() || SqlIsNull(AValue) || AValue.toString().isEmpty();
}

// A copy of the open base made with SQLite's online backup: consistent even
// while the base's write-ahead log holds pages not yet written back.
void BackupTo(TSQLDatabase& ASource, const QString& ATarget)
{
    WalCheckpoint(ASource);
    TSQLDatabase target(ATarget);
    sqlite3_backup* backup = sqlite3_backup_init(target.Handle(), "main", ASource.Handle(), "main");
    if (!backup)
        target.Check(sqlite3_errcode(target.Handle()), QStringLiteral("backup"));
    const int step = sqlite3_backup_step(backup, -1);
    const int finish = sqlite3_backup_finish(backup);
    target.Check(step == SQLITE_DONE ? finish : step, QStringLiteral("backup"));
}

// The package's properties: the kenbase's GUID, which registering reads
// back, with its name and version for a person looking into the package.
void MakeProps(TSQLDatabase& AKenbase, TMemTableEh& AProps)
{
    const QVariantList own =
        QueryVariant(AKenbase, "select FG_DBGUID,FC_NAME,FN_VERSION from TB_DBSMRY where FN_DBSID=?", {}, {1},
                     qsFirstRow)
            .toList();
    const QList<QPair<const char*, int>> fields{{"FG_OBJGUID", 10}, {"FC_NAME", 3}, {"FN_VERSION", 1}};
    for (const auto& [name, type] : fields) {
        TMTFieldDef def;
        def.Name = QLatin1String(name);
        def.DataType = type;
        AProps.AddField(def);
    }
    AProps.Open();
    AProps.Append();
    for (int i = 0; i < fields.size(); ++i)
        AProps.SetFieldValue(QLatin1String(fields[i].first), own.value(i));
    AProps.Post();
}

// Deletes a published record with the brief and release note copied for it.
void DropRecord(TSQLDatabase& ANotebase, qint64 ADbsId)
{
    TTxIfNone tx(ANotebase);
    const QString owner = QStringLiteral("TB_DBSMRY.%1.").arg(ADbsId);
    ExecSql(ANotebase, "delete from TB_BLOB where FC_OWNER in (?,?)", {},
            {owner + QStringLiteral("FN_BRIEF"), owner + QStringLiteral("FN_RELNOTE")});
    DeleteRecs(ANotebase, QStringLiteral("TB_DBSMRY"), QStringLiteral("FN_DBSID"), ADbsId);
    tx.Commit();
}

} // namespace

void SyncToKenbase(TNotebaseDM& ANotebase, const QUuid& ADBGuid)
{
    TDocbaseDM* kenbase = ANotebase.PrepDocbase(ADBGuid);
    ANotebase.SyncDBSumary(*kenbase->Docbase(), ddTnb2Tkb, kenbase->Docbase()->FileName());
    WalCheckpoint(*kenbase->Docbase());
}

void CheckAuthorLocked(TSQLDatabase& ANotebase)
{
    const QVariant locked = QueryValue(ANotebase, "select FB_AUTHLOCKED from TB_DBSMRY where FN_DBSID=?", {}, {1});
    VerifyMls(!IsBlank(locked) && locked.toBool(), QStringLiteral("426\\UsrInfNLock"));
}

void CopyAuthorProfile(TSQLDatabase& ANotebase, qint64 ADbsId)
{
    const QString fields = QString::fromLatin1(AuthorFields);
    QVariantList values = QueryVariant(ANotebase,
                                       QStringLiteral("select %1 from TB_DBSMRY where FN_DBSID=?")
                                           .arg(QString(fields).replace(QLatin1Char(';'), QLatin1Char(','))),
                                       {}, {1}, qsFirstRow)
                              .toList();
    values << ADbsId;
    UpdateRec(ANotebase, QStringLiteral("TB_DBSMRY"), fields + QStringLiteral(";FN_DBSID"), values);
}

bool KenbaseInUse(TNotebaseDM& ANotebase, const QUuid& ADBGuid)
{
    if (ANotebase.FindDocbase(ADBGuid))
        return true;
    // The engine exists only while the search panel uses it.
    TSearchEngine* engine = TSearchEngine::SrchEng(false);
    return engine && engine->PrepareDocbase(ADBGuid, false);
}

bool HasAnchor(TSQLDatabase& ANotebase, const QString& ADBGuid)
{
    return QueryValue(ANotebase,
                      " select 1  where exists(select 1 from TB_KENNODE where upper(FG_REFDBGUID)=upper(?) and "
                      "FN_NODETYPE = 23) ",
                      {}, {ADBGuid})
               .toInt() == 1;
}

void ExtractPackage(TNotebaseDM& ANotebase, const QString& AKbdFile, const QString& ADBFile)
{
    TMemTableEh props;
    TtsDBPacker::ExtKbdProps(AKbdFile, props);
    const QString guid = props.FieldValue(QStringLiteral("FG_OBJGUID")).toString();
    VerifyMls(!QUuid::fromString(guid).isNull(), QStringLiteral("403\\KbdBadBase"), {AKbdFile});
    ANotebase.CheckDupReg(guid);
    TtsDBPacker::Unpack(AKbdFile, ADBFile, props);
    if (auto* log = logger())
        log->Info(MlsText(QStringLiteral("434\\ExtTkbOk")), {ADBFile});
    // A package published from this notebase carries the version GUID of
    // its release record, by which registry rows are matched: the copy
    // just made takes one of its own and registers as a row of its own.
    auto kenbase = TDBUtilBM::OpenExisting(ADBFile, false);
    const QVariant verGuid = QueryValue(*kenbase, "select FG_VERGUID from TB_DBSMRY where FN_DBSID=?", {}, {1});
    if (QueryValue(*ANotebase.Docbase(),
                   "select 1 where exists(select 1 from TB_DBSMRY where upper(FG_VERGUID)=upper(?))", {}, {verGuid})
            .toInt() != 1)
        return;
    ExecSql(*kenbase, "update TB_DBSMRY set FG_VERGUID=? where FN_DBSID=?", {}, {DbGuidText(QUuid::createUuid()), 1});
    if (auto* log = logger())
        log->Info(MlsText(QStringLiteral("434\\ExtTkbOwnVer")), {ADBFile});
}

void Unregister(TNotebaseDM& ANotebase, const TDynVars& ARow, bool AReadOnly)
{
    TSQLDatabase& nb = *ANotebase.Docbase();
    const int owner = ARow.Value(QStringLiteral("FN_KBOWNER")).toInt();
    const QString file = KenbaseRegistry::DataFile(nb, ARow, false);
    if (!AReadOnly && (owner == kboOthers || owner == kboOwn) && !file.isEmpty()) {
        const QUuid guid = QUuid::fromString(ARow.Value(QStringLiteral("FG_DBGUID")).toString());
        // The write-back opens the kenbase; left open, it would count as in
        // use should the same file be registered and unregistered again.
        TbwGuard guard;
        if (!ANotebase.FindDocbase(guid))
            guard.GuardFinally({}, [&ANotebase, guid] {
                if (TDocbaseDM* kenbase = ANotebase.FindDocbase(guid))
                    ANotebase.UnprepDocbase(kenbase);
            });
        SyncToKenbase(ANotebase, guid);
    }
    TTxIfNone tx(nb);
    ExecSql(nb, "delete from TB_DBSMRY where FN_DBSID=?", {}, {ARow.Value(QStringLiteral("FN_DBSID"))});
    tx.Commit();
}

void CheckCanPublish(const TDynVars& ARow)
{
    const int owner = ARow.Value(QStringLiteral("FN_KBOWNER")).toInt();
    VerifyMls(owner != kboNotebase, QStringLiteral("434\\CannotRelTnb"));
    VerifyMls(owner == kboOwn, QStringLiteral("434\\RelMyself"));
    const QVariant readOnly = ARow.Value(QStringLiteral("FB_READONLY"));
    VerifyMls(IsBlank(readOnly) || !readOnly.toBool(), QStringLiteral("434\\NoRelRO"));
}

TDynVars LastRelease(TSQLDatabase& ANotebase, const QString& ADBGuid)
{
    TDynVars last;
    IterData(
        ANotebase,
        QStringLiteral("select FC_NAME,FC_NAME2,FC_VERNAME,FN_VERSION from TB_DBSMRY where upper(FG_DBGUID)=upper(?) "
                       "and FN_KBOWNER=? order by FN_VERSION desc limit 1"),
        [&](TSQLRequest& AReq, bool&) {
            for (int i = 0; i < AReq.ColumnCount(); ++i)
                last.SetValue(AReq.ColumnName(i), TSQLRequestHelper::FieldValueByName(AReq, AReq.ColumnName(i)));
        },
        {ADBGuid, int(kboPublished)});
    return last;
}

QString DefKbdFileName(const QString& AReleaseDir, const QString& ADataFile, const QVariant& AVersion)
{
    return QDir(AReleaseDir)
        .filePath(QFileInfo(ADataFile).completeBaseName() + QLatin1Char('.') + KenbaseRegistry::VersionText(AVersion) +
                  QStringLiteral(".kbd"));
}

QStringList RemoveUnfinishedReleases(TNotebaseDM& ANotebase)
{
    TSQLDatabase& nb = *ANotebase.Docbase();
    // A record is marked finished once its package is complete on the disk
    // and before the parts take their names. An unfinished record has no
    // part under a final name: it goes with its unfinished parts. A finished
    // one whose parts did not all get their names gets them now; one whose
    // package was moved away keeps its history and its version.
    struct TUnfinished {
        qint64 Id;
        QString What;
        QString File;
    };
    QList<TUnfinished> unfinished;
    QStringList finished;
    IterData(nb,
             QStringLiteral("select FN_DBSID,FC_DBFILE,FC_NAME,FN_VERSION,coalesce(FB_READONLY,0) from TB_DBSMRY "
                            "where FN_KBOWNER=?"),
             [&](TSQLRequest& AReq, bool&) {
                 const QString file = AReq.ColumnText(1);
                 if (AReq.ColumnInt64(4) == 0)
                     unfinished.append({AReq.ColumnInt64(0),
                                        AReq.ColumnText(2) + QLatin1Char(' ') +
                                            KenbaseRegistry::VersionText(AReq.ColumnInt64(3)) + QStringLiteral(": ") +
                                            file,
                                        file});
                 else if (file.endsWith(QStringLiteral(".kbd"), Qt::CaseInsensitive))
                     finished.append(file);
             },
             {int(kboPublished)});
    QStringList removed;
    auto* log = logger();
    for (const TUnfinished& record : unfinished) {
        DropRecord(nb, record.Id);
        removed.append(record.What);
        if (log)
            log->Warning(MlsText(QStringLiteral("434\\RelUnfinished")), {record.What});
        if (record.File.isEmpty())
            continue;
        for (const QString& part : RemoveZipTempParts(SwitchDbFile(nb, record.File, 1))) {
            removed.append(part);
            if (log)
                log->Warning(MlsText(QStringLiteral("434\\RelPartRemoved")), {part});
        }
    }
    // After the unfinished ones: a release written again under the same
    // name and killed before its mark must not have its parts placed.
    for (const QString& file : finished) {
        try {
            for (const QString& placed : PlaceZipTempParts(SwitchDbFile(nb, file, 1)))
                if (log)
                    log->Warning(MlsText(QStringLiteral("434\\RelPartPlaced")), {placed});
        } catch (const std::exception& e) {
            if (log)
                log->Warning(QStringLiteral("%s"), {ExceptionMessage(e)});
        }
    }
    for (const QString& folder : RemoveStaleWorkFolders(TtsDBPacker::WorkFolderPrefix())) {
        removed.append(folder);
        if (log)
            log->Info(MlsText(QStringLiteral("434\\StaleWorkRemoved")), {folder});
    }
    return removed;
}

qint64 PublishKenbase(TNotebaseDM& ANotebase, const QUuid& ADBGuid, const QString& ADataFile, const QString& AKbdFile,
                      const TPublishStep& AStep)
{
    TSQLDatabase& nb = *ANotebase.Docbase();
    const auto step = [&] {
        if (AStep && !AStep(true))
            Abort();
    };
    TSQLDatabase& source = *ANotebase.PrepDocbase(ADBGuid)->Docbase();
    const QString extDir = ExtStgDir(source);
    TtsDBPacker::CheckPackable(source, extDir);
    // A work folder of the packer's kind: what a killed publish leaves there
    // is removed when the manager next opens.
    TWorkFolder work(TtsDBPacker::WorkFolderPrefix());
    const QString copy = work.FilePath(QFileInfo(ADataFile).fileName());
    BackupTo(source, copy);
    VerifyMls(QFileInfo(copy).isFile(), QStringLiteral("403\\FileNotExists"), {copy});

    TMemTableEh props;
    qint64 id = 0;
    {
        auto kenbase = TDBUtilBM::OpenExisting(copy, false);
        TDBUtilBM::CheckDBSchema(*kenbase, {dbtKenbase}, true);
        step();
        MakeProps(*kenbase, props);
        step();
        // Registry rows are matched by their version GUID: the release needs
        // one of its own, or its record would take over the kenbase's row.
        ExecSql(*kenbase, "update TB_DBSMRY set FG_VERGUID=? where FN_DBSID=?", {},
                {DbGuidText(QUuid::createUuid()), 1});
        TTxIfNone tx(nb);
        id = ANotebase.SyncDBSumary(*kenbase, ddKbd2Tnb, AKbdFile);
        // Read-write marks the record unfinished until its package is
        // complete: what a killed publish leaves is told apart by it.
        UpdateRec(nb, QStringLiteral("TB_DBSMRY"), QStringLiteral("FB_READONLY;FN_DBSID"), {0, id});
        tx.Commit();
    }
    bool packed = false;
    try {
        step();
        // Marked finished once the package is complete on the disk and before
        // its parts take their names: a kill in between leaves a finished
        // record whose parts the next start puts in place, never a package
        // without its record.
        TtsDBPacker::Pack(
            copy, AKbdFile, extDir, props, TtsDBPacker::DefaultSpanSize,
            [&](const TDBPackStep&) { return !AStep || AStep(false); },
            [&] { UpdateRec(nb, QStringLiteral("TB_DBSMRY"), QStringLiteral("FB_READONLY;FN_DBSID"), {1, id}); });
        packed = true;
        step();
    } catch (...) {
        // A cancel caught after packing: the package goes with its record.
        if (packed)
            TtsDBPacker::RemovePackage(AKbdFile);
        try {
            DropRecord(nb, id);
        } catch (const std::exception& e) {
            if (auto* log = logger())
                log->Warning(QStringLiteral("%s"), {ExceptionMessage(e)});
        }
        throw;
    }
    return id;
}

} // namespace KbPublish
