#include "store/maint/tsDBMaintBM.h"

#include <QDir>
#include <QFileInfo>

#include <cstdio>
#include <vector>

#include "common/blob/bwBlobCloner.h"
#include "common/blob/bwBlobTypes.h"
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

QString Fmt(const QString& ACode, const QVariantList& AArgs)
{
    return MlsInst()->FmtMls(ACode, AArgs);
}

void LogInfo(const QString& AText)
{
    if (auto* log = logger())
        log->Info(AText);
}

// Removes the external files a work copy wrote into its folder, then the
// folder; anything else in it stays, and so does the folder.
void RemoveWorkFolder(const QString& ADir)
{
    const QFileInfo info(ADir);
    if (ADir.isEmpty() || info.isSymLink() || !info.isDir())
        return;
    const QDir dir(ADir);
    for (const QString& name : dir.entryList({QStringLiteral("*.txf")}, QDir::Files | QDir::Hidden | QDir::System))
        RemoveExtFile(dir.filePath(name));
    QDir().rmdir(ADir);
}

// Moves every file of AFrom into ATo; the paths placed.
QStringList PlaceFiles(const QString& AFrom, const QString& ATo)
{
    QStringList placed;
    const QDir from(AFrom);
    for (const QString& name : from.entryList({QStringLiteral("*.txf")}, QDir::Files | QDir::Hidden | QDir::System)) {
        const QString source = from.filePath(name);
        const QString target = QDir(ATo).filePath(name);
        // A file of that name can only be a stale one: its blob is inside
        // the base.
        Verify(std::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) == 0,
               QStringLiteral("rename fail: from %s to %s"), {source, target});
        placed.append(target);
    }
    return placed;
}

struct TBlobToMove {
    qint64 Id;
    int PackMode;
    QString Gid;
    bool ToOutside;
};

}  // namespace

TDBMaintBM::TDBMaintBM(QObject* AOwner, void* P2, void* P3) : TDBUtilBM(AOwner, P2, P3) {}

TDBMaintBM::~TDBMaintBM() = default;

IStoreProgress& TDBMaintBM::Progress() const
{
    return FProgress ? *FProgress : StoreProgress();
}

// Compared in integers: 10 x size against 11 x (or 9 x) the threshold.
bool TDBMaintBM::MovesOut(qint64 APkgSize, qint64 AThreshold)
{
    return 10 * APkgSize > 11 * AThreshold;
}

bool TDBMaintBM::MovesIn(qint64 APkgSize, qint64 AThreshold)
{
    return 10 * APkgSize < 9 * AThreshold;
}

int TDBMaintBM::RebalanceStorage(const QString& ASourceDir, QStringList* AMovedIn)
{
    TSQLDatabase& db = *DocBase();
    const qint64 threshold = ExtStgThreshold(db);
    // The list first: the moves change the rows walked.
    std::vector<TBlobToMove> moves;
    IterData(db,
             QStringLiteral("select FN_BLOBID,FN_PKGMODE,FG_BLOBGID,FN_SAVEMODE,FN_PKGSIZE from TB_BLOB "
                            "where FN_SAVEMODE in (1,2) order by FN_BLOBID"),
             [&](TSQLRequest& AReq, bool&) {
                 const int saveMode = int(AReq.ColumnInt64(3));
                 const qint64 size = AReq.ColumnInt64(4);
                 const bool out = saveMode == bsmInRow && MovesOut(size, threshold);
                 const bool in = saveMode == bsmExternal && MovesIn(size, threshold);
                 if (out || in)
                     moves.push_back({AReq.ColumnInt64(0), int(AReq.ColumnInt64(1)), AReq.ColumnText(2), out});
             });
    TbwSMConvertor convertor(&db, ASourceDir);
    int moved = 0;
    for (const TBlobToMove& blob : moves) {
        if (Progress().Cancelled())
            Abort();
        if (blob.ToOutside) {
            convertor.IntToExt(blob.Id, blob.PackMode, blob.Gid);
        } else {
            convertor.ExtToInt(blob.Id, blob.PackMode, blob.Gid);
            if (AMovedIn)
                AMovedIn->append(blob.Gid);
        }
        ++moved;
        Progress().StepProgressMls(QStringLiteral("437\\BlobMoved"), {moved, int(moves.size())}, 1);
    }
    LogInfo(Fmt(QStringLiteral("437\\MoveCnt"), {threshold, moved}));
    return moved;
}

void TDBMaintBM::VacuumInner(const QString& ADBFile, IStoreProgress* AProgress, TDBTypeSet AKinds,
                             TMaintReport* AReport)
{
    // The work copy, the backup and the storage folder lie beside the file
    // the name really gives, and every line names it so.
    const QString file = RealFileName(ADBFile);
    LogInfo(Fmt(QStringLiteral("437\\BeginVacuum"), {file}));
    IStoreProgress& progress = AProgress ? *AProgress : StoreProgress();
    TMaintReport ownReport;
    TMaintReport& report = AReport ? *AReport : ownReport;
    QStringList kenbases;
    QString baseDir;
    TBaseTemplate schema = TBaseTemplate::Kenbase;
    const QString work = TMaintFiles::WorkName(file);
    try {
        {
            // The base itself is only read, by connections closed before
            // the work starts.
            TDBMaintBM module;
            TSQLDatabase& db = *module.OpenDocbase(file);
            const TDBSchemaInfo info = CheckDBSchema(db, AKinds, true);
            baseDir = ExtStgDir(db);
            if (info.Kind == dbtNotebase)
                schema = TBaseTemplate::Notebase;
            if (info.Kind == dbtNotebase) {
                IterData(db, QStringLiteral("select FC_NAME,FC_DBFILE from VW_KENBASE"),
                         [&](TSQLRequest& AReq, bool&) { kenbases.append(SwitchDbFile(db, AReq.ColumnText(1), 1)); });
            }
            module.CloseDocbase();
        }
        // Closing the last connection takes the base's log away, also one a
        // reader that has gone left behind; a log still there is another
        // program's, which has the base open. Asked before the copy, whose
        // checkpoint would already write into the base.
        VerifyMls(!TMaintFiles::HasLogFile(file), QStringLiteral("437\\BaseInUse"), {file});
        TDBMaintBM module;
        TMaintFiles::CompactCopy(*module.OpenDocbase(file), work, progress);
        module.CloseDocbase();
    } catch (...) {
        // Nothing of this base or of its kenbases was touched.
        report.Left << file << kenbases;
        throw;
    }

    TDBMaintBM module;
    module.SetProgress(&progress);
    QString workDir;
    QStringList movedIn;
    QStringList placed;
    bool madeBaseDir = false;
    try {
        // Checked once more: another program may have opened the base while
        // it was copied. Nothing has been written yet.
        VerifyMls(!TMaintFiles::HasLogFile(file), QStringLiteral("437\\BaseInUse"), {file});
        module.FDocBase = OpenExisting(work, false);
        TSQLDatabase& db = *module.DocBase();
        TMaintFiles::WriteUnsynced(db);
        // The copy's own folder: blobs moved out go there until the swap. A
        // folder of that name may belong to another base, so it is never
        // emptied; only one this run makes is.
        const QString ownDir = ExtStgDir(db);
        VerifyMls(!QFileInfo::exists(ownDir) && !QFileInfo(ownDir).isSymLink(), QStringLiteral("437\\WorkDirInWay"),
                  {ownDir});
        workDir = ownDir;
        // A base made elsewhere may carry triggers that the moves below would
        // fire: the copy loses every trigger, view and index the program does
        // not make, and a table that differs from the program's stops the run
        // before anything is written.
        for (const TSchemaObject& object : DropForeignSchemaObjects(db, schema, file))
            LogDroppedObject(file, object, schema);
        CheckSchemaObjects(db, schema, file);
        // What was dropped as changed, or was missing already, is made again
        // before the moves, which fire it as in any base of this program.
        RemakeMissingSchemaObjects(db, schema, file);
        {
            TMaintPoll poll(db, progress);
            try {
                // The pages of blobs moved out go back after the commit,
                // under the poll.
                const bool deferred = TMaintFiles::DeferFreePages(db);
                // One transaction: the files of blobs moved inside stay where
                // they are.
                db.TransactionBegin();
                const int moved = module.RebalanceStorage(baseDir, &movedIn);
                PurgeJournal(db);
                db.Commit();
                poll.AbortIfCancelled();
                // The copy was compact before the moves. Rewriting it whole
                // (VACUUM) would copy it back in one machine step: only a
                // base that keeps its freed pages still needs that.
                if (deferred)
                    TMaintFiles::ReleaseFreePages(db, true);
                else if (moved > 0)
                    db.Execute(QStringLiteral("VACUUM"));
                // VACUUM INTO wrote a base in rollback-journal mode; the bases
                // of this program use the write-ahead log.
                db.Execute(QStringLiteral("PRAGMA journal_mode=WAL"));
            } catch (const std::exception&) {
                poll.AbortIfCancelled();
                throw;
            }
        }
        if (QFileInfo(workDir).isDir()) {
            madeBaseDir = !QFileInfo::exists(baseDir) && !QFileInfo(baseDir).isSymLink();
            ExtStgDir(db, file, true);
        }
        module.CloseDocbase();
        TMaintFiles::SyncWorkFile(work, progress);
        if (QFileInfo(workDir).isDir())
            placed = PlaceFiles(workDir, baseDir);
        // The last moment a Cancel still leaves everything as it was.
        progress.Poll();
        if (progress.Cancelled())
            Abort();
        TMaintFiles::SwapIn(file, work);
    } catch (...) {
        for (const QString& placedFile : placed)
            RemoveExtFile(placedFile);
        try {
            module.CloseDocbase();
            TMaintFiles::RemoveWithCompanions(work);
            RemoveWorkFolder(workDir);
            if (madeBaseDir)
                QDir().rmdir(baseDir);
        } catch (const std::exception& e) {
            if (auto* log = logger())
                log->LogExc(e, QStringLiteral("VacuumInner"));
        }
        report.Left << file << kenbases;
        throw;
    }
    report.Done.append(file);
    // The old files of the blobs now inside; the garbage table names them
    // too, should one stay.
    for (const QString& gid : movedIn)
        RemoveExtFile(QDir(baseDir).filePath(gid + QStringLiteral(".txf")));
    RemoveWorkFolder(workDir);
    LogInfo(Fmt(QStringLiteral("416\\VacuumSucc"), {TMaintFiles::BackupName(file)}));

    for (qsizetype i = 0; i < kenbases.size(); ++i) {
        const QString& kenbase = kenbases[i];
        try {
            // A kenbase records itself as done or left; a failure before it
            // knows its own kenbases (none) changes nothing else.
            VacuumInner(kenbase, &progress, {dbtKenbase}, &report);
        } catch (const EAbort&) {
            report.Left << kenbases.mid(i + 1);
            throw;
        } catch (const std::exception& e) {
            if (auto* log = logger())
                log->LogExc(e, Fmt(QStringLiteral("416\\VacuumFail"), {kenbase}));
        }
    }
}

QString TDBMaintBM::VacuumResultText(bool AFinished, const TMaintReport& AReport, const QString& ADBFile)
{
    const QString done = TMaintReport::Lines(AReport.Done);
    const QString left = TMaintReport::Lines(AReport.Left);
    if (AFinished)
        return AReport.Left.isEmpty() ? MlsInst()->Stdt(QStringLiteral("437\\VacuumFinished"))
                                      : Fmt(QStringLiteral("437\\VacuumFinishedLeft"), {done, left});
    return AReport.Done.isEmpty() ? Fmt(QStringLiteral("437\\VacuumCancelled"), {ADBFile})
                                  : Fmt(QStringLiteral("437\\VacuumCancelledPart"), {done, left});
}

bool TDBMaintBM::Vacuum(const QString& ADBFile, IStoreProgress* AProgress)
{
    IStoreProgress& progress = AProgress ? *AProgress : StoreProgress();
    // Shown at once: the compact copy of a large base takes a while before
    // the first step.
    progress.ShowDialogMls(QStringLiteral("416\\VacuumDB"), QStringLiteral("401\\Begin"), 0);
    TMaintReport report;
    QString text;
    bool done = false;
    try {
        VacuumInner(ADBFile, &progress, {dbtNotebase, dbtKenbase}, &report);
        done = true;
        // A Cancel confirmed once every file was replaced came too late.
        progress.Poll();
        text = progress.Cancelled() ? Fmt(QStringLiteral("437\\VacuumCancelTooLate"), {TMaintReport::Lines(report.Done)})
                                    : VacuumResultText(true, report, ADBFile);
    } catch (const EAbort&) {
        text = VacuumResultText(false, report, ADBFile);
        LogInfo(text);
    } catch (const std::exception& e) {
        if (auto* log = logger())
            log->LogExc(e, Fmt(QStringLiteral("416\\VacuumFail"), {ADBFile}));
        text = ExceptionMessage(e);
    }
    progress.CloseDialog();
    ShowCheckLog(text, false);
    return done;
}
