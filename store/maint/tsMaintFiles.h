#pragma once
// The work files of base maintenance. A base is upgraded or vacuumed in a
// copy beside it (its path with ".tmp" appended); the finished copy replaces
// the base, and the base itself stays as its path with ".bak" appended.
//
// SQLite keeps part of a base in files beside it ("-wal", "-shm",
// "-journal"); a base is moved only while no connection has it open and its
// log is fully written back, so that no stale log is left beside the file
// that takes its place.

#include <QString>
#include <QStringList>

class IStoreProgress;
class TSQLDatabase;

// What a run over a base and the kenbases registered in it did to each
// file, in the order they were met.
struct TMaintReport {
    QStringList Done;  // replaced by its finished copy, the old file kept as ".bak"
    QStringList Left;  // left as it was: failed, cancelled or not reached

    // A list as the messages show it: one file a line.
    static QString Lines(const QStringList& AFiles) { return AFiles.join(QStringLiteral("\r\n")); }
};

namespace TMaintFiles {

QString WorkName(const QString& AFileName);    // AFileName + ".tmp"
QString BackupName(const QString& AFileName);  // AFileName + ".bak"

// Whether a write-ahead log or rollback journal of the file exists.
bool HasLogFile(const QString& AFileName);

// Removes AFileName with its "-wal", "-shm" and "-journal" files.
void RemoveWithCompanions(const QString& AFileName);

// Writes a compact copy of the open base into ATarget ("VACUUM INTO" after a
// checkpoint), unsynced (see WriteUnsynced). A stale ATarget and its
// companions are removed first. The
// copy polls AProgress (see TMaintPoll); a confirmed Cancel raises EAbort.
// A copy that does not finish is removed.
void CompactCopy(TSQLDatabase& ADB, const QString& ATarget, IStoreProgress& AProgress);

// A work copy is written without waiting for the disk: flushing a large
// base takes seconds inside one step of a statement, a stretch with no
// poll. Nothing relies on the copy until it replaces the base, and it is
// flushed once before that, by SyncWorkFile.
void WriteUnsynced(TSQLDatabase& AWorkCopy);

// A base that gives freed pages back as each transaction commits (auto
// vacuum FULL, as this program makes them) moves its pages inside the
// commit, seconds with no poll after large blobs went out or a large table
// was dropped. DeferFreePages switches such a base to keep freed pages until
// ReleaseFreePages; true when it did. ReleaseFreePages gives them back a
// page a machine step, so the poll runs meanwhile, and with ADeferred makes
// the base give them back at each commit again.
bool DeferFreePages(TSQLDatabase& ADB);
void ReleaseFreePages(TSQLDatabase& ADB, bool ADeferred);

// Flushes the closed file AFileName to the disk on a worker, polling
// AProgress meanwhile; a Cancel confirmed meanwhile raises EAbort once the
// flush has ended. A failed flush raises.
void SyncWorkFile(const QString& AFileName, IStoreProgress& AProgress);

// Replaces AFileName by the closed work file AWorkFile, keeping AFileName
// as its backup name. The previous backup is replaced only in the moment the
// new one appears. Both files must be closed: a log file beside either
// raises "437\BaseInUse" and moves nothing. When the work file cannot take
// the base's name the base gets its name back. A failed rename raises
// "rename fail: from %s to %s".
void SwapIn(const QString& AFileName, const QString& AWorkFile);

}  // namespace TMaintFiles
