/*
 * Carries out the file steps of maintenance: naming the work and backup files, detecting a
 * leftover log, removing a file with its SQLite companions, writing, flushing and swapping in a
 * compact copy. A run goes CompactCopy, then SyncWorkFile, then SwapIn. DeferFreePages and
 * ReleaseFreePages pair around a large transaction so freed pages return in small steps.
 */
#include "store/maint/tsMaintFiles.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QThread>

#include <unistd.h>

#include <cstdio>
#include <memory>

#include "common/base/bwExc.h"
#include "common/base/bwLogger.h"
#include "common/mls/bwMls.h"
#include "common/sqlite/bwSQLite3.h"
#include "store/cloner/tsCloneProgress.h"
#include "store/maint/tsMaintPoll.h"

namespace TMaintFiles {

namespace {

const char* const SCompanions[] = {"-wal", "-shm", "-journal"};

// The wait on the flushing worker between two polls.
constexpr int PollWhileSyncingMs = 100;

// "PRAGMA auto_vacuum": freed pages go back as each transaction commits.
constexpr int AutoVacuumFull = 1;

// POSIX rename: replaces an existing target in one step.
bool RenameOver(const QString& AFrom, const QString& ATo)
{
    // Returns false rather than raising, so SwapIn can still give the base its name back.
    return std::rename(QFile::encodeName(AFrom).constData(), QFile::encodeName(ATo).constData()) == 0;
}

void VerifyRename(bool ADone, const QString& AFrom, const QString& ATo)
{
    Verify(ADone, QStringLiteral("rename fail: from %s to %s"), {AFrom, ATo});
}

// A "-shm" file without a log holds nothing, but must not be found beside
// the file that takes this name.
void RemoveStaleShm(const QString& AFileName)
{
    const QString shm = AFileName + QStringLiteral("-shm");
    if (QFileInfo::exists(shm) && !QFile::remove(shm))
        RaiseAppError(QStringLiteral("Cannot delete the file \"%s\"."), {shm});
}

}  // namespace

QString WorkName(const QString& AFileName)
{
    return AFileName + QStringLiteral(".tmp");
}

QString BackupName(const QString& AFileName)
{
    return AFileName + QStringLiteral(".bak");
}

bool HasLogFile(const QString& AFileName)
{
    return QFileInfo::exists(AFileName + QStringLiteral("-wal")) ||
           QFileInfo::exists(AFileName + QStringLiteral("-journal"));
}

void RemoveWithCompanions(const QString& AFileName)
{
    for (const char* suffix : SCompanions) {
        const QString companion = AFileName + QLatin1String(suffix);
        // Missing files are skipped; the first existing file that cannot be deleted raises, and
        // the rest stay.
        if (QFileInfo::exists(companion) && !QFile::remove(companion))
            RaiseAppError(QStringLiteral("Cannot delete the file \"%s\"."), {companion});
    }
    if (QFileInfo::exists(AFileName) && !QFile::remove(AFileName))
        RaiseAppError(QStringLiteral("Cannot delete the file \"%s\"."), {AFileName});
}

void WriteUnsynced(TSQLDatabase& AWorkCopy)
{
    AWorkCopy.Execute(QStringLiteral("PRAGMA synchronous=OFF"));
}

bool DeferFreePages(TSQLDatabase& ADB)
{
    // A base in any other mode is left alone; false tells the caller there is nothing to restore.
    if (TSQLDataBaseHelper::QueryValue(ADB, QStringLiteral("PRAGMA auto_vacuum")).toInt() != AutoVacuumFull)
        return false;
    ADB.Execute(QStringLiteral("PRAGMA auto_vacuum=INCREMENTAL"));
    return true;
}

void ReleaseFreePages(TSQLDatabase& ADB, bool ADeferred)
{
    // With no count, every free page is released; ADeferred restores FULL, the mode DeferFreePages
    // found.
    ADB.Execute(QStringLiteral("PRAGMA incremental_vacuum"));
    if (ADeferred)
        ADB.Execute(QStringLiteral("PRAGMA auto_vacuum=FULL"));
}

void SyncWorkFile(const QString& AFileName, IStoreProgress& AProgress)
{
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly))
        RaiseAppError(QStringLiteral("Cannot write the file \"%s\". %s"), {AFileName, file.errorString()});
    // The worker gets the raw descriptor; the QFile is closed only after the worker ends, so fsync
    // never runs on a closed handle.
    const int handle = file.handle();
    auto failed = std::make_shared<bool>(false);
    std::unique_ptr<QThread> worker(QThread::create([handle, failed] { *failed = ::fsync(handle) != 0; }));
    worker->start();
    do
        AProgress.Poll();
    while (!worker->wait(QDeadlineTimer(PollWhileSyncingMs)));
    file.close();
    if (*failed)
        RaiseAppError(QStringLiteral("Cannot write the file \"%s\". %s"), {AFileName, QStringLiteral("fsync")});
    if (AProgress.Cancelled())
        Abort();
}

void CompactCopy(TSQLDatabase& ADB, const QString& ATarget, IStoreProgress& AProgress)
{
    // VACUUM INTO needs a target that does not exist, so a leftover work file is cleared.
    RemoveWithCompanions(ATarget);
    TSQLDataBaseHelper::WalCheckpoint(ADB);
    // The copy takes the base's own setting: without this it would be
    // flushed as its statement ends.
    const int synchronous = TSQLDataBaseHelper::QueryValue(ADB, QStringLiteral("PRAGMA synchronous")).toInt();
    WriteUnsynced(ADB);
    // The non-raising call keeps a failed restore from replacing the exception in flight.
    const auto restore = qScopeGuard(
        [&ADB, synchronous] { ADB.ExecuteNoException(QStringLiteral("PRAGMA synchronous=%1").arg(synchronous)); });
    try {
        TMaintPoll poll(ADB, AProgress);
        try {
            TSQLDataBaseHelper::ExecSql(ADB, QStringLiteral("VACUUM INTO ?"), {}, {ATarget});
        } catch (const std::exception&) {
            // A Cancel surfaces as a statement error; this turns it into EAbort, and other errors
            // pass on unchanged.
            poll.AbortIfCancelled();
            throw;
        }
    } catch (...) {
        // A failed removal is only logged, so the original exception still reaches the caller.
        try {
            RemoveWithCompanions(ATarget);
        } catch (const std::exception& e) {
            if (auto* log = logger())
                log->LogExc(e, QStringLiteral("CompactCopy"));
        }
        throw;
    }
}

void SwapIn(const QString& AFileName, const QString& AWorkFile)
{
    for (const QString& file : {AFileName, AWorkFile})
        VerifyMls(!HasLogFile(file), QStringLiteral("437\\BaseInUse"), {file});
    RemoveStaleShm(AFileName);
    RemoveStaleShm(AWorkFile);

    const QString backup = BackupName(AFileName);
    VerifyRename(RenameOver(AFileName, backup), AFileName, backup);
    if (RenameOver(AWorkFile, AFileName))
        return;
    // If the base cannot be renamed back either, the log names the rename to do by hand; the call
    // after raises in both cases.
    if (!RenameOver(backup, AFileName)) {
        if (auto* log = logger())
            log->Error(MlsInst()->FmtMls(QStringLiteral("420\\ManualRename"), {backup, AFileName}));
    }
    VerifyRename(false, AWorkFile, AFileName);
}

}  // namespace TMaintFiles
