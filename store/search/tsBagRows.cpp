/*
 * Reads, packs and numbers the bag rows of the common-resources database, and removes the files of
 * replaced rows. ConComResDB opens a read-only connection to the file the main thread's connection
 * uses, so workers can read rows without touching that connection. PackBagRow builds a writer from
 * a bag's bytes, and PackAtLowPriority runs such a build on a thread of its own and waits for it.
 * Files of replaced rows are removed either all on the main thread (CollectReplacedFiles) or
 * across threads: the list is read on the main thread, files are removed on the caller and the
 * list is emptied on the main thread again.
 */
#include "tsBagRows.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QThread>
#include <QUuid>
#include <algorithm>
#include <exception>
#include <sqlite3.h>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "common/app/bwAppContext.h"
#include "common/base/bwExc.h"
#include "common/blob/bwBlobRW.h"
#include "common/sqlite/bwSQLite3.h"
#include "store/search/tsDocBaseTextParts.h"

using namespace DocBaseTextParts;

namespace {

// A bag's serialised records as the packer reads them; a read fails once
// the stop test answers true, which ends the packing early.
class TStoppableBuffer : public QBuffer {
public:
    explicit TStoppableBuffer(std::function<bool()> AStop) : FStop(std::move(AStop)) {}

protected:
    qint64 readData(char* AData, qint64 AMaxSize) override
    {
        // Checked on each read the packer makes, so a stop takes effect at its next piece; an
        // empty stop function never stops it.
        if (FStop && FStop()) {
            setErrorString(QStringLiteral("packing stopped"));
            return -1;
        }
        return QBuffer::readData(AData, AMaxSize);
    }

private:
    std::function<bool()> FStop;
};

// One hook shared by every low-priority packer; empty until SetLowPriorityPackHook sets it, in
// which case the packer skips it.
TLowPriorityPackHook& lowPriorityPackHook()
{
    static TLowPriorityPackHook hook;
    return hook;
}

}  // namespace

std::unique_ptr<TSQLDatabase> ConComResDB()
{
    QString file;
    auto readName = [&file] {
        if (TSQLDatabase* db = AppContext::ComResDB())
            file = db->FileName();
    };
    QCoreApplication* app = QCoreApplication::instance();
    // From another thread the name is read on the application's thread through a blocking queued
    // call; doing that from the application's own thread would block forever, hence the check.
    if (!app || app->thread() == QThread::currentThread())
        readName();
    else
        QMetaObject::invokeMethod(app, readName, Qt::BlockingQueuedConnection);
    // No open common-resources database leaves the name empty and fails here.
    Verify(!file.isEmpty(), QStringLiteral("No common-resources database is open"));
    return std::make_unique<TSQLDatabase>(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, QString());
}

QString BaseGuidText(TSQLDatabase& ADB)
{
    const QString guid = TSQLDataBaseHelper::DbGuidStr(ADB).toUpper();
    // Thirty-eight characters is the braced form: 32 hex digits, four hyphens and two braces.
    Verify(guid.size() == 38 && guid.startsWith(QLatin1Char('{')) && !QUuid::fromString(guid).isNull(),
           QStringLiteral("Invalid GUID of base: %s"), {guid});
    return guid;
}

QByteArray ReadBagBytes(TbwBlobReader& AReader, const std::function<bool()>& AStop)
{
    const auto checkStop = [&AStop] { Verify(!AStop || !AStop(), QStringLiteral("Reading the blob row stopped")); };
    // Into one buffer when the row's size is believable, so that nothing is
    // copied twice; a larger claim is read piece by piece. A read that may be
    // stopped goes in pieces too, so that a stop takes effect soon.
    const qint64 size = AReader.FN_ORIGSIZE();
    if (size >= 0 && size <= (qint64(1) << 30)) {
        QByteArray whole(size, Qt::Uninitialized);
        // Without a stop the whole row comes in one Read; with one, in 1 MiB pieces, so a 5 MiB
        // row is five reads with a stop check before each.
        const qint64 piece = AStop ? qint64(1) << 20 : std::max<qint64>(size, 1);
        qint64 done = 0;
        while (done < size) {
            checkStop();
            const qint64 want = std::min(piece, size - done);
            const qint64 got = AReader.Read(whole.data() + done, want);
            done += std::max<qint64>(got, 0);
            // A short read ends the loop; the truncate keeps only the bytes that arrived.
            if (got < want)
                break;
        }
        whole.truncate(done);
        char rest;
        // One more byte must read as nothing: a row longer than its recorded size fails.
        Verify(AReader.Read(&rest, 1) == 0, QStringLiteral("The blob row holds more than its size"));
        return whole;
    }
    QByteArray data;
    char chunk[65536];
    for (;;) {
        checkStop();
        const qint64 got = AReader.Read(chunk, sizeof chunk);
        // The first read shorter than the chunk is taken as the end of the row.
        data.append(chunk, got);
        if (got < qint64(sizeof chunk))
            return data;
    }
}

std::unique_ptr<TbwBlobWriter> PackBagRow(TSQLDatabase& AComRes, qint64 ABlobId, const QByteArray& ABytes,
                                          const TBlobOptField& AOptField, TPackMode APackMode,
                                          const std::function<bool()>& AStop)
{
    auto writer = std::make_unique<TbwBlobWriter>(&AComRes, ABlobId, APackMode);
    writer->SetLzmaLevel(BagLzmaLevel);
    writer->OptFieldFrom(AOptField);
    // A stale mark survives the repack; any other version is replaced by the current layout's.
    if (!IsTextBagSchema(AOptField.FN_SCHEMAVER.toLongLong()))
        writer->OptField().FN_SCHEMAVER = TextBagSchemaVer;
    if (APackMode & pkmDeflate) {
        auto bytes = std::make_unique<TStoppableBuffer>(AStop);
        bytes->setData(ABytes);
        bytes->open(QIODevice::ReadOnly);
        // release() passes the buffer to the writer; this function no longer frees it.
        writer->WriteFromStream(bytes.release(), true);
    } else {
        // Stored as they are: handed over, not copied.
        writer->WriteFromBytes(ABytes);
    }
    writer->PackInput();
    return writer;
}

std::unique_ptr<TbwBlobWriter> PackAtLowPriority(const std::function<std::unique_ptr<TbwBlobWriter>()>& APack,
                                                 const TBlobPlacing& APlacing, const std::function<bool()>& AStop)
{
    std::unique_ptr<TbwBlobWriter> writer;
    std::exception_ptr error;
    // writer and error are captured by reference, which the wait below keeps valid until the
    // thread has finished.
    const std::unique_ptr<QThread> thread(QThread::create([&] {
#ifdef Q_OS_LINUX
        // A thread's own nice value; the thread ends with the bag.
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
#endif
        try {
            writer = APack();
            if (const TLowPriorityPackHook& hook = lowPriorityPackHook())
                hook(AStop);
            writer->PrepareStore(APlacing, AStop);
        } catch (...) {
            error = std::current_exception();
        }
    }));
    thread->start();
    thread->wait();
    // A failure after a stop is taken as the stop's doing and answers nullptr; any other is
    // rethrown on the caller's thread.
    if (error) {
        if (AStop())
            return nullptr;
        std::rethrow_exception(error);
    }
    return writer;
}

void SetLowPriorityPackHook(TLowPriorityPackHook AHook)
{
    lowPriorityPackHook() = std::move(AHook);
}

void CollectReplacedFiles(TSQLDatabase& AComRes, QDeadlineTimer ADeadline) noexcept
{
    try {
        // Removing a large file takes milliseconds: a list of a hundred (the
        // rows of a whole cache replaced) held the exit for most of a second.
        qint64 last = 0;
        // ExtFileGarbage fills last, and the drop below is given it, so it empties only the
        // entries this pass read.
        for (const QString& file : TSQLDataBaseHelper::ExtFileGarbage(AComRes, last)) {
            // Returning here skips the drop, so every listed entry stays for a later collection.
            if (ADeadline.hasExpired())
                return;
            TSQLDataBaseHelper::RemoveExtFile(file);
        }
        TSQLDataBaseHelper::DropExtFileGarbage(AComRes, last);
    } catch (const std::exception& e) {
        logWarning(e, "CollectReplacedFiles");
    }
}

TReplacedFiles ReplacedFiles(TSQLDatabase& AComRes) noexcept
{
    TReplacedFiles out;
    try {
        out.Files = TSQLDataBaseHelper::ExtFileGarbage(AComRes, out.LastEntry);
    } catch (const std::exception& e) {
        logWarning(e, "CollectReplacedFiles");
        // Reset so LastEntry is 0, which RemoveReplacedFiles takes as nothing to remove.
        out = TReplacedFiles();
    }
    return out;
}

void RemoveReplacedFiles(const TReplacedFiles& AFiles,
                         const std::function<bool(const std::function<void(TSQLDatabase&)>&)>& AOnMain) noexcept
{
    if (AFiles.LastEntry == 0)
        return;
    for (const QString& file : AFiles.Files)
        TSQLDataBaseHelper::RemoveExtFile(file);
    try {
        AOnMain([&](TSQLDatabase& AComRes) { TSQLDataBaseHelper::DropExtFileGarbage(AComRes, AFiles.LastEntry); });
    } catch (const std::exception& e) {
        logWarning(e, "CollectReplacedFiles");
    }
}

qint64 NewBagBlobId(TSQLDatabase& AComRes, qint64 AStart)
{
    // With AStart -500: a lowest row of -903 gives -904, a lowest of -100 gives -500, and no rows
    // give -500.
    const QVariant low = TSQLDataBaseHelper::QueryValue(
        AComRes, QStringLiteral("select min(FN_BLOBID) from TB_BLOB where FN_BDT in (8, 12)"));
    if (!low.isValid() || SqlIsNull(low))
        return AStart;
    return std::min(AStart, low.toLongLong() - 1);
}

qint64 TDocBaseText::ClaimFloor(TSQLDatabase& AComRes, const QString& AGuid, bool ANotebase, qint64 ANewest)
{
    // Bag 0 of each base's text rows carries its claim: FN_INT3 the base's
    // own version, FN_INT4 the notebase's.
    qint64 floor = ANewest;
    TSQLDataBaseHelper::IterData(
        AComRes, QStringLiteral("select FC_OWNER, FN_INT3, FN_INT4 from TB_BLOB where FN_BDT=? and FN_INT1=0"),
        [&](TSQLRequest& R, bool&) {
            // Only positive versions count, and the owner is matched without regard to case.
            if (R.ColumnText(0).compare(AGuid, Qt::CaseInsensitive) == 0 && R.ColumnInt64(1) > 0)
                floor = std::min(floor, R.ColumnInt64(1));
            if (ANotebase && R.ColumnInt64(2) > 0)
                floor = std::min(floor, R.ColumnInt64(2));
        },
        {int(bdtPlainText)});
    // floor starts at ANewest, so with no claim the answer is ANewest; a claim lagging by more
    // than MaxJournalChanges is ignored the same way.
    return ANewest - floor <= MaxJournalChanges ? floor : ANewest;
}
