#include "store/maint/tsMaintFiles.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>

#include "common/base/bwExc.h"
#include "common/base/bwLogger.h"
#include "common/mls/bwMls.h"
#include "common/sqlite/bwSQLite3.h"
#include "store/maint/tsMaintPoll.h"

namespace TMaintFiles {

namespace {

const char* const SCompanions[] = {"-wal", "-shm", "-journal"};

// POSIX rename: replaces an existing target in one step.
bool RenameOver(const QString& AFrom, const QString& ATo)
{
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
        if (QFileInfo::exists(companion) && !QFile::remove(companion))
            RaiseAppError(QStringLiteral("Cannot delete the file \"%s\"."), {companion});
    }
    if (QFileInfo::exists(AFileName) && !QFile::remove(AFileName))
        RaiseAppError(QStringLiteral("Cannot delete the file \"%s\"."), {AFileName});
}

void CompactCopy(TSQLDatabase& ADB, const QString& ATarget, IStoreProgress& AProgress)
{
    RemoveWithCompanions(ATarget);
    TSQLDataBaseHelper::WalCheckpoint(ADB);
    try {
        TMaintPoll poll(ADB, AProgress);
        try {
            TSQLDataBaseHelper::ExecSql(ADB, QStringLiteral("VACUUM INTO ?"), {}, {ATarget});
        } catch (const std::exception&) {
            poll.AbortIfCancelled();
            throw;
        }
    } catch (...) {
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
    if (!RenameOver(backup, AFileName)) {
        if (auto* log = logger())
            log->Error(MlsInst()->FmtMls(QStringLiteral("420\\ManualRename"), {backup, AFileName}));
    }
    VerifyRename(false, AWorkFile, AFileName);
}

}  // namespace TMaintFiles
