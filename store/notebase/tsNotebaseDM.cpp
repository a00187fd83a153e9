#include "store/notebase/tsNotebaseDM.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QTemporaryDir>
#include <filesystem>
#include <optional>

#include "common/blob/bwBlobCloner.h"
#include "common/app/bwAppContext.h"
#include "common/base/bwAppPaths.h"
#include "common/base/bwFormat.h"
#include "common/base/bwIniFile.h"
#include "common/base/bwLogger.h"
#include "common/codec/AbLZMA.h"
#include "common/memtable/bwDataCloner.h"
#include "common/mls/bwMls.h"
#include "common/mls/bwSysLang.h"
#include "common/msg/bwAppMsgs.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/util/bwDirRead.h"
#include "common/util/bwSys.h"
#include "store/cloner/tsCloneProgress.h"
#include "store/kenbase/tsDBUtilBM.h"
#include "store/kenbase/tsKenbaseDM.h"
#include "store/notebase/tsAppInst.h"
#include "store/notebase/tsDbIdentity.h"
#include "store/notebase/tsNotebasePassw.h"
#include "store/schema/tsBaseTemplate.h"
#include "store/docbase/tsTxIfNone.h"

using namespace TSQLDataBaseHelper;

namespace {

// The product's fixed id; with the program folder it names the instance.
const char* const SProductGuid = "{4F2A7C1E-93B6-4D05-8E1A-6B7C2D9F0E31}";
const char* const SComResFile = "TsComRes.db3";
const char* const SComResResource = "TsComRes";
// SQLite's read-write and create flags: the common-resources database.
constexpr int ComResOpenFlags = 6;

QPointer<TNotebaseDM> gInstance;
TNotebaseDM::TClipboardMonitorStarter gClipboardMonitorStarter;

bool IsBlank(const QVariant& AValue)
{
    return !AValue.isValid() || SqlIsNull(AValue);
}

// A GUID text as the bases keep it; a text that is no GUID stays as it is
// (upper-cased), so it simply finds nothing.
QString NormGuidText(const QString& AText)
{
    const QUuid guid = QUuid::fromString(AText.trimmed());
    return guid.isNull() ? AText.trimmed().toUpper() : DbGuidText(guid);
}

QString CanonicalOrClean(const QString& AFileName)
{
    const QFileInfo info(AFileName);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(info.absoluteFilePath()) : canonical;
}

bool RemoveIfExists(const QString& AFileName)
{
    return !QFileInfo::exists(AFileName) || QFile::remove(AFileName);
}

// Removes a base file with its write-ahead log and shared-memory files.
bool RemoveBaseFile(const QString& AFileName)
{
    const bool file = RemoveIfExists(AFileName);
    const bool wal = RemoveIfExists(AFileName + QStringLiteral("-wal"));
    const bool shm = RemoveIfExists(AFileName + QStringLiteral("-shm"));
    return file && wal && shm;
}

// SQLite's primary result codes for a file that is no database or a damaged one.
constexpr int SqlNotADb = 26;
constexpr int SqlCorrupt = 11;

// The claim ClaimInstance made, until a module takes it over.
std::unique_ptr<TtsAppInst> gClaimedInstance;

QList<qint64> ToIdList(const QVariant& AColumn)
{
    QList<qint64> ids;
    for (const QVariant& v : AColumn.toList())
        if (!IsBlank(v))
            ids.append(v.toLongLong());
    return ids;
}

void LogWarning(const QString& AFmt, const QVariantList& AArgs = {})
{
    if (auto* log = logger())
        log->Warning(AFmt, AArgs);
}

// Tells the user, once a start has waited longer than a moment, that it is
// waiting for the program's previous run to end, or for the running program
// to be free to come to the front, and lets them give up. The shared common
// resources may still be in use, so the texts are the shipped ones.
class TEndingInstanceNotice {
public:
    static constexpr qint64 ShowAfterMs = 700;

    ~TEndingInstanceNotice()
    {
        if (!FShown)
            return;
        StoreProgress().CloseDialog();
        FTexts.reset();
    }

    // False once the user cancelled. ABusy: the running program holds the
    // start's code unread, so this start will not run but bring it forward.
    bool Step(qint64 AWaitedMs, bool ABusy)
    {
        if (AWaitedMs < ShowAfterMs)
            return true;
        const QString text = ABusy ? QStringLiteral("403\\WaitBusy") : QStringLiteral("403\\WaitEnding");
        if (!FShown) {
            FShown = true;
            FTexts.emplace();
            StoreProgress().ShowDialogMls(QStringLiteral("403\\AppTitle"), text, 0);
        }
        StoreProgress().StepProgressMls(text, {int(AWaitedMs / 1000)}, 1);
        return !StoreProgress().Cancelled();
    }

private:
    bool FShown = false;
    std::optional<TShippedTexts> FTexts;
};

}  // namespace

TShippedTexts::TShippedTexts()
{
    if (MlsType() == mlsDatabase)
        return;
    try {
        FDir = std::make_unique<QTemporaryDir>();
        const QString file = FDir->filePath(QStringLiteral("texts.db3"));
        BwzResToFile(QString::fromLatin1(SComResResource), file);
        auto texts = std::make_unique<TSQLDatabase>(file, ComResOpenFlags, QString());
        SetCfgItem(*texts, QStringLiteral("USR.CurTrans"), QString::number(TNotebaseDM::FirstUiLcid()));
        FPreviousMls = MlsType();
        FTexts = std::move(texts);
        SetMlsType(mlsDatabase, FTexts.get());
    } catch (const std::exception&) {
        // Without texts the codes show; nothing else depends on them.
        FTexts.reset();
    }
}

TShippedTexts::~TShippedTexts()
{
    if (FTexts)
        SetMlsType(FPreviousMls, nullptr);
}

TNotebaseDM::TNotebaseDM(QObject* AOwner, void* P2, void* P3)
    : TDocbaseDM(AOwner, P2, P3), FPasswIterations(NotebasePassw::DefaultIterations)
{
    FIsNotebase = true;
    // Before anything touches the program folder's shared files.
    ClaimInstance();
    FAppInst = std::move(gClaimedInstance);
    FAppInst->OnUserNotify = [this](int ACode) { OnUserNotify(ACode); };
    if (auto* log = logger())
        log->LoadLevelFromSettings(SettingsFilePath());
    OpenComResDB();
}

TNotebaseDM::~TNotebaseDM()
{
    // The notebase closes first: its sweep of usage rows looks into the
    // kenbases still open.
    try {
        DisconnectDocbase();
    } catch (const std::exception& e) {
        if (auto* log = logger())
            log->LogExc(e, "TNotebaseDM.Destroy");
    }
    FOpenKenbases.clear();
    if (FComResDB) {
        // The files of replaced rows (the search caches' bags) that no saving
        // of this session collected.
        try {
            DeleteExtFileGarbage(*FComResDB);
        } catch (const std::exception& e) {
            if (auto* log = logger())
                log->LogExc(e, "TNotebaseDM.Destroy");
        }
        if (AppContext::ComResDB() == FComResDB.get()) {
            // The text service reads this connection.
            if (MlsType() == mlsDatabase)
                SetMlsType(mlsIdentity, nullptr);
            AppContext::SetComResDB(nullptr);
        }
        FComResDB.reset();
    }
    if (AppContext::NotebaseDM() == this)
        AppContext::SetNotebaseDM(nullptr);
}

void TNotebaseDM::ClaimInstance(qint64 AWaitedBeforeMs, int AWaitMs)
{
    if (gClaimedInstance)
        return;
    auto inst = std::make_unique<TtsAppInst>(QString::fromLatin1(SProductGuid), ProgramFolder());
    // An instance that is ending still holds the lock while it saves its
    // caches, and a busy one reads the start's code only when it is free; a
    // start in that time waits for it rather than finding nobody.
    TtsAppInst::TClaim claim;
    {
        TEndingInstanceNotice notice;
        claim = inst->ClaimOrWait(
            SecondInstanceNotifyCode, AWaitMs,
            [&notice](qint64 AWaitedMs, bool ABusy) { return notice.Step(AWaitedMs, ABusy); }, AWaitedBeforeMs);
    }
    switch (claim) {
    case TtsAppInst::TClaim::Claimed:
        gClaimedInstance = std::move(inst);
        return;
    case TtsAppInst::TClaim::Notified:
        throw ESecondInstance();
    case TtsAppInst::TClaim::NoAnswer: {
        LogWarning("The running instance did not answer within %d ms", {AWaitMs});
        const TShippedTexts texts;
        ShowWarningMls(QStringLiteral("403\\NoAnswer"), {AWaitMs / 1000});
        throw ESecondInstance(false);
    }
    case TtsAppInst::TClaim::GivenUp:
        break;
    }
    // Given up by the person, who knows why.
    throw ESecondInstance(false);
}

void TNotebaseDM::InitNoteDM(bool ACreate)
{
    if (ACreate) {
        if (!gInstance)
            gInstance = new TNotebaseDM(QCoreApplication::instance());
        AppContext::SetNotebaseDM(gInstance);
        SetMlsType(mlsDatabase, gInstance->ComResDB());
        return;
    }
    SetMlsType(mlsIdentity, nullptr);
    AppContext::SetNotebaseDM(nullptr);
    delete gInstance.data();
}

TNotebaseDM* TNotebaseDM::Instance()
{
    return gInstance.data();
}

std::unique_ptr<TbwIniFile> TNotebaseDM::AppIniFile()
{
    return std::make_unique<TbwIniFile>(SettingsFilePath());
}

QString TNotebaseDM::AppIniReadString(const QString& ASection, const QString& AKey)
{
    return AppIniFile()->ReadString(ASection, AKey);
}

TNotebaseDM::TClipboardMonitorStarter TNotebaseDM::SetClipboardMonitorStarter(TClipboardMonitorStarter AStarter)
{
    return std::exchange(gClipboardMonitorStarter, std::move(AStarter));
}

// Common resources --------------------------------------------------------------

void TNotebaseDM::OpenComResDB()
{
    const QString file = ProgramFilePath(QString::fromLatin1(SComResFile));
    if (!QFileInfo::exists(file)) {
        MakeComResDB(file, 0);
    } else {
        auto db = std::make_unique<TSQLDatabase>(file, ComResOpenFlags, QString());
        TDBUtilBM::CheckDBSchema(*db, {dbtComRes}, false);
        if (SchemaVersion(*db) == ComResVersion) {
            FComResDB = std::move(db);
        } else {
            const int lcid = GetCfgItem(*db, QStringLiteral("USR.CurTrans")).toInt();
            db.reset();
            MakeComResDB(file, lcid);
        }
    }
    // An exit killed while the search caches were stored leaves files whose
    // rows were never written: nothing else would ever remove them. No
    // engine of this session writes yet.
    try {
        RemoveStrayExtFiles(*FComResDB);
    } catch (const std::exception& e) {
        if (auto* log = logger())
            log->LogExc(e, "TNotebaseDM.OpenComResDB");
    }
    // The search engine stores its text caches through this connection
    // while the window waits: no commit may wait for the disk.
    FComResDB->CheckpointInBackground();
    AppContext::SetComResDB(FComResDB.get());
}

int TNotebaseDM::FirstUiLcid()
{
    return SystemLcid() == ChineseLcid ? ChineseLcid : DefaultComResLcid;
}

void TNotebaseDM::MakeComResDB(const QString& AFileName, int AKeptLcid)
{
    // Unpacked beside the file and renamed into place only when complete.
    const QString work = AFileName + QStringLiteral(".tmp");
    RemoveBaseFile(work);
    BwzResToFile(QString::fromLatin1(SComResResource), work);
    VerifyMls(QFileInfo::exists(work), QStringLiteral("403\\FileNotExists"), {work});
    // The old file's logs go first, so SQLite cannot replay them into the
    // new file; the file itself is swapped in one step.
    std::error_code error;
    if (!RemoveIfExists(AFileName + QStringLiteral("-wal")) || !RemoveIfExists(AFileName + QStringLiteral("-shm")))
        RaiseAppError("Cannot replace %s", {AFileName});
    std::filesystem::rename(QFile::encodeName(work).toStdString(), QFile::encodeName(AFileName).toStdString(), error);
    if (error)
        RaiseAppError("Cannot replace %s: %s", {AFileName, QString::fromStdString(error.message())});
    VerifyMls(QFileInfo::exists(AFileName), QStringLiteral("403\\FileNotExists"), {AFileName});
    FComResDB = std::make_unique<TSQLDatabase>(AFileName, ComResOpenFlags, QString());
    TDBUtilBM::CheckDBSchema(*FComResDB, {dbtComRes}, true);
    const int lcid = AKeptLcid > 0 ? AKeptLcid : FirstUiLcid();
    SetCfgItem(*FComResDB, QStringLiteral("USR.CurTrans"), QString::number(lcid));
}

// The notebase ---------------------------------------------------------------------

TSQLDatabase& TNotebaseDM::NotebaseDB()
{
    CheckConnected();
    return *FDocbase;
}

void TNotebaseDM::ConnectDocbase(const QString& AFileName, bool /*AReadOnly*/)
{
    TDBUtilBM::CheckConnectParam(FDocbase.get(), AFileName);
    try {
        FDocbase = TDBUtilBM::OpenExisting(AFileName, false);
        TDBUtilBM::CheckDBSchema(*FDocbase, {dbtNotebase}, true);
        CheckNodeIdRange();
        // Raises when its external folder is a link or lies elsewhere.
        ExtStgDir(*FDocbase);
        TDBUtilBM::RemakeMissingSchemaObjects(*FDocbase, TBaseTemplate::Notebase, AFileName);
        // Every Insert, rename or move commits: no commit may wait for the disk.
        FDocbase->CheckpointInBackground();
        AppContext::SetMainDB(FDocbase.get());
        FReadOnly = 0;
    } catch (...) {
        // Nothing was changed yet: a refused file gets no closing work.
        if (FDocbase && AppContext::MainDB() == FDocbase.get())
            AppContext::SetMainDB(nullptr);
        FDocbase.reset();
        throw;
    }
}

void TNotebaseDM::DisconnectDocbase()
{
    TSQLDatabase* db = FDocbase.get();
    if (db) {
        // A failing sweep must not keep the base open.
        try {
            SweepUsageRows();
        } catch (const std::exception& e) {
            if (auto* log = logger())
                log->LogExc(e, "TNotebaseDM.SweepUsageRows: %s", {db->FileName()});
        }
    }
    TDocbaseDM::DisconnectDocbase();
    FSweptKenbases.clear();
    if (db && AppContext::MainDB() == db)
        AppContext::SetMainDB(nullptr);
}

void TNotebaseDM::SweepUsageRows()
{
    TSQLDatabase& nb = NotebaseDB();
    // The notebase's own nodes are in the same file.
    const QString ownGuid = DbGuidStr(nb);
    const QList<qint64> ownMissing =
        ToIdList(QueryVariant(nb,
                              "select u.FN_NODEID from TB_KENUSAGE u where u.FG_DBGUID=? and not exists(select 1 "
                              "from TB_KENNODE n where n.FN_NODEID=u.FN_NODEID)",
                              {}, {ownGuid}, qsFirstColumn));
    DeleteUsageRows(nb, ownGuid, ownMissing);
    // A kenbase's nodes can be checked only while it is open; the rows of
    // the others wait for a close that finds their kenbase open.
    for (const auto& module : FOpenKenbases)
        SweepKenbaseUsage(*module);
}

void TNotebaseDM::SweepKenbaseUsage(TDocbaseDM& AKenbase)
{
    TSQLDatabase& nb = NotebaseDB();
    TSQLDatabase* kb = AKenbase.Docbase();
    if (!kb)
        return;
    const QString guid = DbGuidStr(*kb);
    if (guid.isEmpty() || guid == DbGuidStr(nb))
        return;
    const QList<qint64> used =
        ToIdList(QueryVariant(nb, "select FN_NODEID from TB_KENUSAGE where FG_DBGUID=?", {}, {guid}, qsFirstColumn));
    QList<qint64> missing;
    {
        QMutexLocker lock(&kb->Lock());
        TSQLRequest exists;
        kb->Check(exists.Prepare(*kb, QStringLiteral("select 1 from TB_KENNODE where FN_NODEID=?")));
        for (qint64 id : used) {
            exists.Reset();
            exists.BindInt64(1, id);
            if (exists.Step() != SQLITE_ROW_RESULT)
                missing.append(id);
        }
    }
    DeleteUsageRows(nb, guid, missing);
}

bool TNotebaseDM::CheckPriv(TKbPriv /*APriv*/, bool /*AWarning*/)
{
    return true;
}

void TNotebaseDM::CreateNotebaseFile(const QString& AFileName, const QString& APassw)
{
    if (QFileInfo::exists(AFileName))
        RaiseAppError("The file already exists: %s", {AFileName});
    // Made complete beside the file (template, identity record, password
    // hash) and renamed into place in one step: a failure or crash leaves no
    // file of that name, so the name can be chosen again.
    const QString work = AFileName + QStringLiteral(".creating");
    RemoveBaseFile(work);
    try {
        CreateBaseFromTemplate(TBaseTemplate::Notebase, work);
        {
            std::unique_ptr<TSQLDatabase> db = TDBUtilBM::OpenExisting(work, false);
            TTxIfNone tx(*db);
            RegisterSelf(*db, NewIdentity(true, QFileInfo(AFileName).completeBaseName(), QUuid::createUuid()), true);
            NotebasePassw::Store(*db, APassw, FPasswIterations);
            tx.Commit();
            // Every change into the file itself before it is renamed: its
            // write-ahead log would not follow it.
            db->ExecuteNoException(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE);"));
            db->Close();
        }
        // Checkpointed: what is left of the log holds nothing the file lacks.
        if (!RemoveIfExists(work + QStringLiteral("-wal")) || !RemoveIfExists(work + QStringLiteral("-shm")))
            RaiseAppError("Cannot remove the log files of %s", {work});
        if (QFileInfo::exists(AFileName))
            RaiseAppError("The file already exists: %s", {AFileName});
        std::error_code error;
        std::filesystem::rename(QFile::encodeName(work).toStdString(), QFile::encodeName(AFileName).toStdString(),
                                error);
        if (error)
            RaiseAppError("Cannot create %s: %s", {AFileName, QString::fromStdString(error.message())});
    } catch (...) {
        RemoveBaseFile(work);
        throw;
    }
}

void TNotebaseDM::OpenNotebase(const QString& AFileName, const QString& APassw, bool ANewBase)
{
    try {
        // A new base that is not there yet is made whole first, then opened as
        // any other.
        if (ANewBase && !QFileInfo::exists(AFileName)) {
            CreateNotebaseFile(AFileName, APassw);
            ANewBase = false;
        }
        // A module that has a notebase keeps it: the misuse fails here.
        ConnectDocbase(AFileName, false);
        bool began = false;
        try {
            began = !SafeStartTx();
            TSQLDatabase& db = *FDocbase;
            const bool hasIdentity = RecExists(db, QStringLiteral("TB_DBSMRY"), QStringLiteral("FN_DBSID"), 1);
            if (ANewBase) {
                // Only a file just made from the template takes a new password.
                VerifyMls(!hasIdentity && !NotebasePassw::IsStored(db), QStringLiteral("403\\FileReSel"));
                RegisterSelf(db, NewIdentity(true, QFileInfo(AFileName).completeBaseName(), QUuid::createUuid()), true);
                StorePassword(APassw);
            } else {
                VerifyMls(hasIdentity, QStringLiteral("403\\BadDBFile"), {AFileName});
                VerifyMls(CheckPassword(APassw), QStringLiteral("403\\PwError"));
            }
            if (gClipboardMonitorStarter)
                gClipboardMonitorStarter();
            if (began)
                SafeCommitTx();
        } catch (...) {
            if (began && FDocbase)
                RollbackIfActive(*FDocbase);
            DisconnectDocbase();
            throw;
        }
    } catch (const ESQLite3Exception& e) {
        // SQLite's own words ("file is not a database") name neither the file
        // nor a way out.
        const int primary = e.ErrorCode() & 0xff;
        if (primary != SqlNotADb && primary != SqlCorrupt)
            throw;
        LogWarning("%s: %s", {AFileName, e.Message()});
        VerifyMls(false, QStringLiteral("403\\NotebaseDamaged"), {AFileName});
        throw;
    }
}

QUuid TNotebaseDM::ProductGuid()
{
    return QUuid::fromString(QLatin1String(SProductGuid));
}

bool TNotebaseDM::CheckPassword(const QString& APassw)
{
    return NotebasePassw::Check(NotebaseDB(), APassw);
}

void TNotebaseDM::StorePassword(const QString& APassw)
{
    NotebasePassw::Store(NotebaseDB(), APassw, FPasswIterations);
}

QUuid TNotebaseDM::UserIdentity()
{
    if (!FDocbase)
        return QUuid();
    return QUuid::fromString(
        QueryValue(*FDocbase, "select FG_AUTHGUID from TB_DBSMRY where FN_DBSID=?", {}, {1}).toString());
}

// Messages -----------------------------------------------------------------------------

void TNotebaseDM::WndProc(TbwMessage& AMsg)
{
    switch (AMsg.MsgId) {
    case AM_OpenNotebase:
        HandleOpenNotebase(AMsg);
        break;
    case AM_FindDocbase:
        HandleFindDocbase(AMsg);
        break;
    default:
        TDocbaseDM::WndProc(AMsg);
    }
}

void TNotebaseDM::HandleOpenNotebase(TbwMessage& AMsg)
{
    TDynVars* params = AMsg.Params();
    Verify(params != nullptr, "AM_OpenNotebase without parameters");
    const QString file = params->Value(QStringLiteral("DataFile")).toString();
    QString passw = params->Value(QStringLiteral("Passw")).toString();
    // The bag goes on living with the message; it need not keep the password.
    params->SetValue(QStringLiteral("Passw"), QString());
    const bool newBase = params->Value(QStringLiteral("NewBase")).toBool();
    QObject* form = VarToObject(params->Value(QStringLiteral("OpenForm")));

    int code = 0;
    QString text;
    try {
        OpenNotebase(file, passw, newBase);
    } catch (const std::exception& e) {
        code = 1;
        text = ExceptionMessage(e);
        if (auto* log = logger())
            log->LogExc(e, "Open Notebase[%s] exception!", {file});
    }
    passw.fill(u'\0');
    if (form)
        SendGenMsg(form, AM_OpenNotebaseResult, {QStringLiteral("RstCode"), QStringLiteral("RstMsg")}, {code, text},
                   true);
}

void TNotebaseDM::HandleFindDocbase(TbwMessage& AMsg)
{
    TDynVars* params = AMsg.Params();
    Verify(params != nullptr, "AM_FindDocbase without parameters");
    const QVariant id = params->Value(QStringLiteral("DBGID"));
    const QUuid guid = id.metaType() == QMetaType::fromType<QUuid>() ? id.value<QUuid>()
                                                                       : QUuid::fromString(id.toString());
    TSQLDatabase* db = nullptr;
    try {
        db = PrepDocbase(guid)->Docbase();
    } catch (const std::exception& e) {
        if (auto* log = logger())
            log->LogExc(e, "", {}, llWarning);
    }
    params->SetValue(QStringLiteral("Database"), QVariant::fromValue<TSQLDatabase*>(db));
}

void TNotebaseDM::BeginExit()
{
    if (FAppInst)
        FAppInst->StopListening();
}

void TNotebaseDM::OnUserNotify(int /*ACode*/)
{
    if (QObject* mainForm = AppContext::MainForm())
        SendMsgToObject(mainForm, AM_RestoreMainWnd, 0, 0, true);
}

// Kenbases ------------------------------------------------------------------------------

QList<TDocbaseDM*> TNotebaseDM::Kenbases() const
{
    QList<TDocbaseDM*> list{const_cast<TNotebaseDM*>(this)};
    for (const auto& module : FOpenKenbases)
        list.append(module.get());
    return list;
}

TDocbaseDM* TNotebaseDM::FindDocbase(const QUuid& ADBGuid) const
{
    if (ADBGuid.isNull())
        return nullptr;
    for (TDocbaseDM* module : Kenbases())
        if (module->Docbase() && module->DBGuid() == ADBGuid)
            return module;
    return nullptr;
}

TDocbaseDM* TNotebaseDM::FindDocbase(const QString& AFileName) const
{
    const QString wanted = CanonicalOrClean(AFileName);
    for (TDocbaseDM* module : Kenbases())
        if (module->Docbase() && CanonicalOrClean(module->Docbase()->FileName()) == wanted)
            return module;
    return nullptr;
}

TDocbaseDM* TNotebaseDM::PrepDocbase(const QUuid& ADBGuid)
{
    if (TDocbaseDM* module = FindDocbase(ADBGuid))
        return module;
    TSQLDatabase& nb = NotebaseDB();
    const QString guid = DbGuidText(ADBGuid);
    int count = 0;
    const QVariantList reg =
        QueryVariant(nb, "select FG_VERGUID,FC_DBFILE,FB_READONLY from VW_KENBASE where upper(FG_DBGUID) =?", {},
                     {guid}, qsFirstRow, &count)
            .toList();
    VerifyMls(count > 0 && !ADBGuid.isNull(), QStringLiteral("403\\NoKenbase"), {guid});
    const QString dbFile = IsBlank(reg.value(1)) ? QString() : reg.value(1).toString();
    VerifyMls(!dbFile.isEmpty(), QStringLiteral("434\\DataFileMissed"), {guid});
    const QString path = SwitchDbFile(nb, dbFile, 1);
    VerifyMls(QFileInfo::exists(path), QStringLiteral("403\\FileNotExists"), {path});

    auto module = std::make_unique<TKenbaseDM>();
    module->ConnectDocbase(path, !IsBlank(reg.value(2)) && reg.value(2).toBool());
    const QUuid fileVer = QUuid::fromString(
        QueryValue(*module->Docbase(), "select FG_VERGUID from TB_DBSMRY where FN_DBSID=?", {}, {1}).toString());
    Verify(!fileVer.isNull() && fileVer == QUuid::fromString(reg.value(0).toString()),
           "The reg info does NOT match with the KenBase file");
    FOpenKenbases.push_back(std::move(module));
    TDocbaseDM* opened = FOpenKenbases.back().get();
    // A crash between the two commits of a copy may have left usage rows of
    // nodes the kenbase never got; they go the first time it is open in a
    // session, not only at a clean close.
    if (!FSweptKenbases.contains(guid)) {
        FSweptKenbases.insert(guid);
        try {
            SweepKenbaseUsage(*opened);
        } catch (const std::exception& e) {
            if (auto* log = logger())
                log->LogExc(e, "TNotebaseDM.SweepKenbaseUsage: %s", {path});
        }
    }
    return opened;
}

void TNotebaseDM::UnprepDocbase(TDocbaseDM* AModule)
{
    for (auto it = FOpenKenbases.begin(); it != FOpenKenbases.end(); ++it) {
        if (it->get() == AModule) {
            FOpenKenbases.erase(it);
            return;
        }
    }
}

int TNotebaseDM::LoadChildNode(IKenNodeTree& ATree, TTreeNodeRef ANode, qint32 ANodeId)
{
    TKenNode* data = ANode ? ATree.NodeData(ANode) : nullptr;
    if (data && data->FNodeType == ntKbAnch && data->FNodeID == ANodeId && ANodeId != 0)
        return PrepDocbase(data->RefKbGuid())->LoadChildNode(ATree, ANode, 0);
    if (data && data->FOwnerDBDM && data->FOwnerDBDM != this)
        return data->FOwnerDBDM->LoadChildNode(ATree, ANode, ANodeId);
    return TDocbaseDM::LoadChildNode(ATree, ANode, ANodeId);
}

qint32 TNotebaseDM::GetHostNode(const QUuid& AKbGuid)
{
    const QVariant id =
        QueryValue(NotebaseDB(), "select FN_NODEID from TB_KENNODE d where upper(d.FG_REFDBGUID)=? and d.FN_NODETYPE = ?",
                   {}, {DbGuidText(AKbGuid), static_cast<int>(ntKbAnch)});
    return IsBlank(id) ? 0 : NodeIdFrom(id.toLongLong());
}

// The kenbase registry ---------------------------------------------------------------------

qint64 TNotebaseDM::NewKenbase(const QString& AFileName)
{
    CheckConnected();
    bool folderFound = false;
    const QString file = RealFileName(AFileName, &folderFound);
    VerifyMls(folderFound, QStringLiteral("403\\FileNotExists"), {QFileInfo(AFileName).path()});
    // Fails on an existing file, which is then left alone.
    CreateBaseFromTemplate(TBaseTemplate::Kenbase, file);
    try {
        TKenbaseDM kenbase;
        kenbase.ConnectDocbase(file, false);
        RegisterSelf(*kenbase.Docbase(), NewIdentity(false, QFileInfo(file).completeBaseName(), UserIdentity()),
                     false);
        return RegKenbase(kenbase, false);
    } catch (...) {
        RemoveBaseFile(file);
        throw;
    }
}

qint64 TNotebaseDM::RegisterKenbase(const QString& AFileName, bool AReadOnly)
{
    CheckConnected();
    TKenbaseDM kenbase;
    kenbase.ConnectDocbase(RealFileName(AFileName), AReadOnly);
    return RegKenbase(kenbase, AReadOnly);
}

qint64 TNotebaseDM::RegKenbase(TDocbaseDM& AKenbase, bool AReadOnly)
{
    TSQLDatabase& nb = NotebaseDB();
    AKenbase.CheckConnected();
    TSQLDatabase& kb = *AKenbase.Docbase();
    try {
        const QVariant flag = QueryValue(kb, "select FC_FLAG from TB_DBSMRY where FN_DBSID=?", {}, {1});
        VerifyMls(!IsBlank(flag) && flag.toString() == QLatin1String(SKenbaseFlag),
                  QStringLiteral("412\\NeedValidTKb"));
        CheckDupReg(DbGuidStr(kb));
        const bool began = !SafeStartTx();
        try {
            const qint64 id = SyncDBSumary(kb, ddTkb2Tnb, kb.FileName());
            UpdateRec(nb, QStringLiteral("TB_DBSMRY"), QStringLiteral("FB_READONLY;FN_DBSID"), {AReadOnly, id});
            if (began)
                SafeCommitTx();
            return id;
        } catch (...) {
            // Only what this call began; a caller's transaction is the caller's.
            if (began)
                SafeRollbackTx();
            throw;
        }
    } catch (const std::exception&) {
        LogWarning("%s: %s", {QStringLiteral("%1._RegKenbase").arg(QLatin1String(metaObject()->className())),
                              kb.FileName()});
        throw;
    }
}

void TNotebaseDM::CheckDupReg(const QString& ADBGuid)
{
    int count = 0;
    const QVariantList row = QueryVariant(NotebaseDB(),
                                          "select FC_NAME,FN_VERSION from VW_KENBASE where upper(FG_DBGUID)=?", {},
                                          {NormGuidText(ADBGuid)}, qsFirstRow, &count)
                                 .toList();
    if (count == 0)
        return;
    const qint64 version = IsBlank(row.value(1)) ? 0 : row.value(1).toLongLong();
    VerifyMls(false, QStringLiteral("434\\KBDupReg"),
              {row.value(0).toString(), bwFormat("v%d.%.2d", {version / 100, version % 100})});
}

void TNotebaseDM::CheckVerGuidFree(const QString& AVerGuid, const QString& ADBGuid, const QString& AFileName)
{
    // Rows are matched by the version GUID: a kenbase carrying that of a
    // release record, of the notebase itself or of another base would
    // rewrite that row. Only the registration of the same kenbase may be
    // renewed.
    int count = 0;
    const QVariantList taken =
        QueryVariant(NotebaseDB(),
                     "select FC_NAME,FN_VERSION from TB_DBSMRY where upper(FG_VERGUID)=upper(?) and not (FN_DBSID>1 "
                     "and FN_KBOWNER in (?,?) and FC_FLAG=? and upper(FG_DBGUID)=upper(?)) order by FN_DBSID limit 1",
                     {}, {AVerGuid, int(kboOthers), int(kboOwn), QString::fromLatin1(SKenbaseFlag), ADBGuid},
                     qsFirstRow, &count)
            .toList();
    if (count == 0)
        return;
    const qint64 version = IsBlank(taken.value(1)) ? 0 : taken.value(1).toLongLong();
    VerifyMls(false, QStringLiteral("434\\VerGuidTaken"),
              {AFileName, taken.value(0).toString(), bwFormat("v%d.%.2d", {version / 100, version % 100})});
}

qint64 TNotebaseDM::SyncDBSumary(TSQLDatabase& AKenbase, TDbsDir ADirection, const QString& AFileName)
{
    TSQLDatabase& nb = NotebaseDB();
    int count = 0;
    const QVariantList own =
        QueryVariant(AKenbase, "select FG_VERGUID,FG_AUTHGUID,FG_DBGUID from TB_DBSMRY where  FN_DBSID=?", {}, {1},
                     qsFirstRow, &count)
            .toList();
    Verify(count > 0 && !IsBlank(own.value(0)) && !own.value(0).toString().isEmpty(),
           "The kenbase has no identity record: %s", {AKenbase.FileName()});
    const QString verGuid = own.value(0).toString();

    TSQLDatabase* source = &AKenbase;
    TSQLDatabase* dest = &nb;
    qint64 dbsId = 0;
    int owner = 0;
    QString flag;
    switch (ADirection) {
    case ddTnb2Tkb:
        source = &nb;
        dest = &AKenbase;
        dbsId = 1;
        owner = kboOwn;
        break;
    case ddKbd2Tnb:
        dbsId = NextSeqValue(nb, QStringLiteral("TB_DBSMRY"));
        owner = kboPublished;
        flag = QString::fromLatin1(SKbdFlag);
        break;
    case ddTkb2Tnb: {
        dbsId = NextSeqValue(nb, QStringLiteral("TB_DBSMRY"));
        const QUuid author = QUuid::fromString(own.value(1).toString());
        owner = !author.isNull() && author == UserIdentity() ? kboOwn : kboOthers;
        break;
    }
    default:
        RaiseUnhandledBranch(QStringLiteral("TNotebaseDM.SyncDBSumary"));
    }
    if (ADirection == ddTkb2Tnb)
        CheckVerGuidFree(verGuid, own.value(2).toString(), AKenbase.FileName());
    QString dbFile = dest == &nb && !AFileName.isEmpty() ? SwitchDbFile(nb, AFileName, 2) : QString();
    // The registry's own columns (file and read-only flag) are not the
    // kenbase's to overwrite: an update without a file name keeps them.
    QVariant readOnly;
    if (dest == &nb) {
        const QVariantList reg = QueryVariant(nb, "select FC_DBFILE,FB_READONLY from TB_DBSMRY where FG_VERGUID=?",
                                              {}, {verGuid}, qsFirstRow)
                                     .toList();
        if (dbFile.isEmpty() && !IsBlank(reg.value(0)))
            dbFile = reg.value(0).toString();
        if (!IsBlank(reg.value(1)))
            readOnly = reg.value(1).toBool();
    }

    TbwDataCloner cloner(*source, dest, QStringLiteral("TB_DBSMRY"), QStringLiteral("TB_DBSMRY"),
                         QStringLiteral("FG_VERGUID"), QStringLiteral("FG_VERGUID"));
    cloner.InitFieldMap(QStringLiteral("*"), QStringLiteral("FN_DBSID;FN_KBOWNER"),
                        QStringLiteral("FN_BRIEF;FN_RELNOTE;FN_TAG;FN_ALTVER;FD_CREATION;FD_UPDATION"));
    cloner.OnBindUpdateParam = [&](TbwDataCloner& ASender, TSQLRequest&, const QVariant&, bool, TSQLRequest& ADest) {
        ADest.BindInt64(ASender.ParamIndexOfFld(QStringLiteral("FN_DBSID")), dbsId);
        ADest.BindInt64(ASender.ParamIndexOfFld(QStringLiteral("FN_KBOWNER")), owner);
        if (!dbFile.isEmpty())
            ADest.BindText(ASender.ParamIndexOfFld(QStringLiteral("FC_DBFILE")), dbFile);
        if (!flag.isEmpty())
            ADest.BindText(ASender.ParamIndexOfFld(QStringLiteral("FC_FLAG")), flag);
        if (readOnly.isValid())
            ADest.BindInt64(ASender.ParamIndexOfFld(QStringLiteral("FB_READONLY")), readOnly.toBool() ? 1 : 0);
    };
    cloner.CloneRecord(verGuid, verGuid, true);
    // A registry row updated to a new id does not advance the table's
    // sequence by itself; the id must never be handed out again.
    if (dest == &nb)
        ExecSql(nb, "update sqlite_sequence set seq=? where name='TB_DBSMRY' and seq<?", {}, {dbsId, dbsId});

    // The brief and the release note are blobs of their own base: copied
    // across, into the destination's blob when it has one.
    const QVariantList srcBlobs =
        QueryVariant(*source, "select FN_BRIEF,FN_RELNOTE from TB_DBSMRY where FG_VERGUID=?", {}, {verGuid}, qsFirstRow)
            .toList();
    const QVariantList destBlobs =
        QueryVariant(*dest, "select FN_BRIEF,FN_RELNOTE from TB_DBSMRY where FN_DBSID=?", {}, {dbsId}, qsFirstRow)
            .toList();
    TbwBlobCloner blobs(source, dest);
    const char* const columns[] = {"FN_BRIEF", "FN_RELNOTE"};
    for (int i = 0; i < 2; ++i) {
        const qint64 srcId = srcBlobs.value(i).toLongLong();
        if (srcId == 0)
            continue;
        const qint64 destId = destBlobs.value(i).toLongLong();
        TBlobOptField opt;
        opt.FC_OWNER = QStringLiteral("TB_DBSMRY.%1.%2").arg(dbsId).arg(QLatin1String(columns[i]));
        const qint64 newId = blobs.CloneBlob(srcId, destId, destId != 0, &opt);
        SetOwnerField(*dest, opt.FC_OWNER.toString(), newId);
    }
    return dbsId;
}

// Files and small services ---------------------------------------------------------------

QString TNotebaseDM::GetUserDir(TUserDir AKind)
{
    if (AKind == udBackup) {
        const QString dir =
            FDocbase ? GetCfgItem(*FDocbase, QStringLiteral("USR.BackupDir")).toString().trimmed() : QString();
        if (dir.isEmpty()) {
            LogWarning(QStringLiteral("没有指定默认的备份目录"));
            return QString();
        }
        if (!QFileInfo(dir).isDir()) {
            LogWarning(QStringLiteral("指定的默认备份目录(%s)不存在"), {dir});
            return QString();
        }
        return QDir::cleanPath(dir);
    }
    QString base = FDocbase ? GetCfgItem(*FDocbase, QStringLiteral("USR.UserDataDir")).toString().trimmed() : QString();
    if (base.isEmpty())
        base = FDocbase ? QFileInfo(FDocbase->FileName()).absolutePath() : ProgramFolder();
    VerifyMls(QFileInfo(base).isDir(), QStringLiteral("403\\FileNotExists"), {base});
    QString dir;
    switch (AKind) {
    case udUserData:
        dir = base;
        break;
    case udKbRel:
        dir = base + QStringLiteral("/KBRel");
        break;
    case udLang:
        dir = base + QStringLiteral("/Lang");
        break;
    default:
        RaiseUnhandledBranch(QStringLiteral("%1.GetUserDir").arg(QLatin1String(metaObject()->className())));
    }
    dir = QDir::cleanPath(dir);
    if (!QDir().mkpath(dir))
        RaiseAppError("Cannot create the folder %s", {dir});
    return dir;
}

QString TNotebaseDM::NormBwFilename(const QString& AFileName, const QString& AExt, TUserDir AKind,
                                    bool* AFolderFound)
{
    QString name = AFileName;
    if (QDir::isRelativePath(name))
        name = CombinePath(GetUserDir(AKind), name);
    if (!AExt.isEmpty() && !name.endsWith(AExt, Qt::CaseInsensitive))
        name += AExt;
    return RealFileName(name, AFolderFound);
}

QString TNotebaseDM::DefDocbaseName(bool ANotebase)
{
    const QString pattern = ANotebase ? QStringLiteral("/MyNotebase%s") + QStringLiteral(".TNB").toLower()
                                      : QStringLiteral("/MyKenbase%s") + QStringLiteral(".TKB").toLower();
    return UniqueNumberedName(GetUserDir(udUserData) + pattern);
}

qint64 TNotebaseDM::PrepKenUsage(const QString& ADBGuid, qint32 ANodeId)
{
    TSQLDatabase& nb = NotebaseDB();
    const QString guid = NormGuidText(ADBGuid);
    const QVariant id =
        QueryValue(nb, "select FN_USAGEID from TB_KENUSAGE where FG_DBGUID=? and FN_NODEID=?", {}, {guid, ANodeId});
    if (!IsBlank(id))
        return id.toLongLong();
    return InsertRec(nb, QStringLiteral("TB_KENUSAGE"), QStringLiteral("FG_DBGUID;FN_NODEID"), {guid, ANodeId});
}

void TNotebaseDM::NodeClipboardChanged(const QByteArray& ARecord)
{
    TNodeClipRecord record;
    FCutdNodeId = TNodeClipRecord::Decode(ARecord, record) && record.Mode == ncmCutNode
                      ? UniNodeId(record.BaseGuid, record.NodeId)
                      : 0;
}
