// The texts a walk over the tree will need, read on worker threads ahead of
// it.

#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <sqlite3.h>

#include "common/blob/bwBlobRW.h"
#include "common/sqlite/bwSQLite3.h"
#include "store/search/tsDocBaseTextParts.h"
#include "store/search/tsNormalize.h"
#include "store/search/tsSearchTextReq.h"

using namespace DocBaseTextParts;

namespace {

TDocBaseText::TReadAheadHook& readAheadHook()
{
    static TDocBaseText::TReadAheadHook hook;
    return hook;
}

std::atomic<int> readAheadThreads{-1};

}  // namespace

void TDocBaseText::TReadAheadRun::Work()
{
    const auto stopped = [this] { return Stopped(); };
    std::unique_ptr<TSQLDatabase> db;
    TSQLRequest basic;
    QElapsedTimer readingSince;
    // As on the walk: one read transaction over many bodies, renewed now and
    // then so that a writer to a base that does not log ahead waits little.
    const auto keepReading = [&] {
        if (db->TransactionActive() && !readingSince.hasExpired(ReadSpanMs))
            return;
        if (db->TransactionActive())
            db->Commit();
        db->TransactionBegin();
        readingSince.start();
    };
    for (;;) {
        const size_t at = Next.fetch_add(1);
        if (at >= JobCount || Stopped())
            break;
        if (at >= Reached.load() + Window) {
            std::unique_lock lock(Lock);
            ++Sleeping;
            Cond.wait(lock, [&] { return Stopped() || at < Reached.load() + Window; });
            --Sleeping;
            if (Stopped())
                break;
        }
        TJob& job = Jobs[at];
        int waiting = jsWaiting;
        if (!job.State.compare_exchange_strong(waiting, jsTaken))
            continue;
        if (const auto& hook = readAheadHook())
            hook(job.NodeId, stopped);
        TReadAheadTexts texts;
        TState state = jsLeft;
        if (!Stopped()) {
            try {
                if (!db) {
                    db = std::make_unique<TSQLDatabase>(BaseFile, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                                                        QString());
                    db->Check(basic.Prepare(*db, BasicTextSql));
                }
                keepReading();
                // A node gone meanwhile is left to the walk, which drops it.
                bool found = true;
                if (job.Basic) {
                    found = TSQLRequestHelper::ReExec(basic, {job.NodeId}) == SQLITE_ROW_RESULT;
                    if (found) {
                        texts.Basic = tsNormalize(basic.ColumnText(1), 0);
                        // Room for the separators of the summary it starts.
                        texts.Basic.reserve(texts.Basic.size() + 5 * qsizetype(std::size(SmryPartSep)));
                    }
                    basic.Reset();
                }
                if (found && job.BlobId != 0) {
                    TbwBlobReader reader(db.get(), job.BlobId, upmBoth);
                    if (reader.FN_ORIGSIZE() != 0)
                        texts.Body = richBodyText(reader, stopped);
                }
                if (found)
                    state = jsDone;
            } catch (const std::exception&) {
                // Left to the walk, which reads it again and reports it.
            }
        }
        // The texts are handed over only while the job is still this
        // worker's: the walk may have taken it back meanwhile.
        if (state == jsDone)
            job.Texts = std::move(texts);
        int taken = jsTaken;
        if (!job.State.compare_exchange_strong(taken, state) && state == jsDone)
            job.Texts = TReadAheadTexts();
    }
    try {
        if (db && db->TransactionActive())
            db->Commit();
    } catch (const std::exception& e) {
        logWarning(e, "EndReading");
    }
}

void TDocBaseText::SetReadAheadThreads(int ACount)
{
    readAheadThreads = ACount;
}

void TDocBaseText::SetReadAheadHook(TReadAheadHook AHook)
{
    readAheadHook() = std::move(AHook);
}

bool TDocBaseText::ReadsAhead() const
{
    // A base that did not move since the last whole scan answers from the
    // cache; its few nodes without a record are read on the walk, and so
    // are the nodes the journals name as changed.
    return readAheadThreads.load() != 0 && FSyncedMainAV < FCurMainAV && !FChanges;
}

void TDocBaseText::ReadAhead(const std::vector<qint32>& ANodes, TFieldScope AFieldScope)
{
    EndReadAhead();
    if (!ReadsAhead())
        return;
    const int wanted = readAheadThreads.load();
    const int threads = wanted >= 0 ? wanted : std::max(1, QThread::idealThreadCount() - 1);
    KeepReading();
    ReadVersions();
    auto run = std::make_unique<TReadAheadRun>();
    run->JobOf.assign(FVersions.size(), -1);
    struct TWanted {
        qint32 NodeId;
        qint64 BlobId;
        bool Basic;
    };
    std::vector<TWanted> jobs;
    for (qint32 node : ANodes) {
        const TVerRow* ver = VersionsOf(node);
        if (!ver || !BagReadyFor(node))
            continue;
        qint32& job = run->JobOf[size_t(ver - FVersions.data())];
        if (job >= 0)
            continue;
        const TNodeText* rec = BagOf(node).Find(node);
        const bool basic = (AFieldScope & fsSummary) && (!rec || rec->FVerArr[ntpBasic] < ver->BasicVer);
        // Only rich text is read off the walk: a web archive's text comes
        // from the main thread.
        const bool body = (AFieldScope & fsBody) && ver->NodeType == dtkRichText && ver->BodyVer != 0 &&
                          ver->NodeData != 0 && (!rec || rec->FVerArr[ntpBody] < ver->BodyVer);
        if (!basic && !body)
            continue;
        job = qint32(jobs.size());
        jobs.push_back({node, body ? ver->NodeData : 0, basic});
    }
    if (jobs.empty())
        return;
    run->BaseFile = FDbForText->FileName();
    run->JobCount = jobs.size();
    run->Jobs = std::make_unique<TReadAheadRun::TJob[]>(jobs.size());
    for (size_t i = 0; i < jobs.size(); ++i) {
        run->Jobs[i].NodeId = jobs[i].NodeId;
        run->Jobs[i].BlobId = jobs[i].BlobId;
        run->Jobs[i].Basic = jobs[i].Basic;
    }
    TReadAheadRun& started = *run;
    FReadAhead = std::move(run);
    for (size_t i = 0, n = std::min(size_t(threads), jobs.size()); i < n; ++i) {
        started.Threads.emplace_back(QThread::create([&started] { started.Work(); }));
        started.Threads.back()->start();
    }
}

void TDocBaseText::EndReadAhead() noexcept
{
    if (!FReadAhead)
        return;
    TReadAheadRun& run = *FReadAhead;
    {
        const std::lock_guard lock(run.Lock);
        run.Stop = true;
    }
    run.Cond.notify_all();
    for (const auto& thread : run.Threads)
        thread->wait();
    FReadAhead.reset();
}

bool TDocBaseText::TakeReadAhead(const TVerRow& AVer, TReadAheadTexts& ATexts)
{
    if (!FReadAhead || FVersions.empty())
        return false;
    TReadAheadRun& run = *FReadAhead;
    const qint32 at = run.JobOf[size_t(&AVer - FVersions.data())];
    if (at < 0)
        return false;
    TReadAheadRun::TJob& job = run.Jobs[size_t(at)];
    if (run.Reached.load() < size_t(at) + 1) {
        run.Reached = size_t(at) + 1;
        if (run.Sleeping.load() > 0) {
            const std::lock_guard lock(run.Lock);
            run.Cond.notify_all();
        }
    }
    int state = TReadAheadRun::jsWaiting;
    // No worker came to it yet: the walk reads it now rather than wait.
    if (job.State.compare_exchange_strong(state, TReadAheadRun::jsLeft))
        return false;
    // A worker has it and is mostly about done: the walk waits for it a
    // little, awake, then takes the job back and reads the texts itself.
    // Sleeping until woken (or yielding) cost more than the texts on a busy
    // machine, and a worker the machine's load has put aside must not hold
    // the walk up.
    if (state == TReadAheadRun::jsTaken) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(TakeBackAfterUs);
        while ((state = job.State.load()) == TReadAheadRun::jsTaken) {
            if (std::chrono::steady_clock::now() >= until &&
                job.State.compare_exchange_strong(state, TReadAheadRun::jsLeft))
                return false;
        }
    }
    if (state != TReadAheadRun::jsDone)
        return false;
    ATexts = std::move(job.Texts);
    ATexts.HasBasic = job.Basic;
    ATexts.BodyBlob = job.BlobId;
    job.State = TReadAheadRun::jsLeft;
    return true;
}
