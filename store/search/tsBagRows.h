#pragma once
// The stored rows of the search caches' bags in the common-resources
// database: reading, packing and numbering them, and collecting the files of
// the rows they replaced.

#include <QByteArray>
#include <QDeadlineTimer>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "common/blob/bwBlobTypes.h"

class TSQLDatabase;
class TbwBlobReader;
class TbwBlobWriter;
struct TBlobPlacing;

// The layout of the records a bag row holds, in its FN_SCHEMAVER.
inline constexpr int TextBagSchemaVer = 20151212;
// The same layout in a row that may be older than the versions bag 0
// claims: a close that ran out of time states the claim all the same, and
// the next session checks each record of such a row against its node. A
// reader that knows only the layout above reads such a row as empty and
// builds its nodes again, which is safe.
inline constexpr int StaleTextBagSchemaVer = -TextBagSchemaVer;
inline bool IsTextBagSchema(qint64 AVer)
{
    return AVer == TextBagSchemaVer || AVer == StaleTextBagSchemaVer;
}
// Bags are packed for speed: they are rewritten whenever their base changed,
// and they are the search's own cache, rebuilt from the bases if lost.
inline constexpr int BagLzmaLevel = 1;

// A new read-only connection to the common-resources database (the file of
// the main thread's connection), without SQLite's mutex; any thread.
std::unique_ptr<TSQLDatabase> ConComResDB();

// The braced upper-case GUID of a base; a malformed one fails the verify
// check, so it never names a row.
QString BaseGuidText(TSQLDatabase& ADB);
// The whole content of a blob row (a bag, a rich-text body). AStop, when
// given, is asked between pieces of the read; once it answers true the read
// fails.
QByteArray ReadBagBytes(TbwBlobReader& AReader, const std::function<bool()>& AStop = {});

// A writer holding a bag row (ABytes packed by APackMode, the given optional
// fields, the bags' schema version unless they name the stale one) for the
// row ABlobId, 0 while it has none; any thread, no database touched until the writer is closed. AStop,
// when given, is asked as the packer reads; once it answers true the packing
// fails.
std::unique_ptr<TbwBlobWriter> PackBagRow(TSQLDatabase& AComRes, qint64 ABlobId, const QByteArray& ABytes,
                                          const TBlobOptField& AOptField, TPackMode APackMode,
                                          const std::function<bool()>& AStop = {});
// Runs APack on a thread of its own at a lower priority, so that packing
// while the program is idle yields the processor to everything else, and
// makes the packed row ready to store as APlacing says; the caller waits.
// APlacing is read on the window's thread beforehand: the packer never reads
// the window's connection, which is closed without waiting for a packer the
// exit left running. Nil when AStop answered true on the way.
std::unique_ptr<TbwBlobWriter> PackAtLowPriority(const std::function<std::unique_ptr<TbwBlobWriter>()>& APack,
                                                 const TBlobPlacing& APlacing, const std::function<bool()>& AStop);
// For tests: called on that thread once APack has returned, before the row
// is made ready; it may hold the thread there until AStopped answers true.
// Set while no bag is packed at low priority.
using TLowPriorityPackHook = std::function<void(const std::function<bool()>& AStopped)>;
void SetLowPriorityPackHook(TLowPriorityPackHook AHook);
// Main thread, once a row that replaced or deleted bag rows is committed:
// removes the files the common resources list as garbage (those of the
// replaced rows, and any an earlier session left listed). Failures are
// logged: the rows stand stored.
// Files left when ADeadline passes stay listed for a later collection (the
// close of the common resources removes them).
void CollectReplacedFiles(TSQLDatabase& AComRes,
                          QDeadlineTimer ADeadline = QDeadlineTimer(QDeadlineTimer::Forever)) noexcept;
// The same for the idle saving, which holds the main thread only to read
// and write rows: the list is read there (ReplacedFiles), the files are
// removed on the calling thread and the list is emptied on the main thread
// through AOnMain (RemoveReplacedFiles).
struct TReplacedFiles {
    QStringList Files;
    qint64 LastEntry = 0;
};
TReplacedFiles ReplacedFiles(TSQLDatabase& AComRes) noexcept;
void RemoveReplacedFiles(const TReplacedFiles& AFiles,
                         const std::function<bool(const std::function<void(TSQLDatabase&)>&)>& AOnMain) noexcept;

// A new id for a text or title bag row: below every text and title bag row
// (so the two kinds never collide), at most AStart (-500 text, -900 title).
qint64 NewBagBlobId(TSQLDatabase& AComRes, qint64 AStart);
