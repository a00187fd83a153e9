// The search engine's saving of its text cache, as the window's thread sees
// it, over a notebase of rich-text bodies (default 100,000 nodes). Prints:
// - the cold first full-text search (the text cache built);
// - the idle saving that follows: when every text bag was stored and when
//   every one was packed, the longest gap between the ticks of a 1 ms timer
//   on the main thread meanwhile (its ratio to a 16 ms frame) and the
//   longest gaps from 16 ms on, each with the main thread's CPU time in it;
// - the exit after a rename, a title search and a full-text search (the
//   saving done before them): the time to free the engine, and when its
//   caches, freed off the main thread, were gone;
// - the exit right after a cold build, with no idle time (every bag left to
//   the close): the time to free the engine, how many bags it stored, when
//   its caches were gone, and whether the next session's first search finds the same hits.
//
// Each gap also says how much of it the main thread spent handling events
// (the engine's hand-overs of rows among them) or polling for the bench: the
// rest it was waiting in the event loop. The CPU part alone cannot tell: on
// a virtual machine a thread's CPU clock also runs while the host holds its
// processor, even in a sleep. The longest event handled and the longest
// hand-over are printed beside, and the gaps of the same process at rest
// afterwards, with nothing to save: the machine's own floor.
//
// With TRACE_STALLS set, every gap from 16 ms on also goes to stderr with
// its start on the monotonic clock, to be laid beside a profile.
//
//   bench_search_idle_exit [node count, default 100000] [base folder: the
//                          base is kept there as bodies_<count>.tnb and used
//                          again by later runs; default a temporary one]
//                          [seconds to watch the packing, default 3600]
//                          [1: the exit right after a cold build (default;
//                          two more cold builds); 0: not]
//
// A base of a million nodes or more is made from the one of 100,000 (made
// first when missing) by copying its nodes by SQL, each copy naming the same
// body blobs.

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <numeric>
#include <time.h>
#include <cstdio>

#include "bench/search_bench_util.h"
#include "common/app/bwAppContext.h"
#include "common/codec/bwPackModeCover.h"
#include "common/msg/bwAppMsgs.h"
#include "common/sqlite/bwSQLite3.h"
#include "store/search/tsSearchEngine.h"
#include "store/search/tsSearchTextReq.h"

using namespace TSQLDataBaseHelper;
using namespace SearchBench;

namespace {

// Takes the engine's events as the search panel does and answers its
// body-text requests with the file's bytes (UTF-8).
class TProbe : public TbwMsgHost<QObject>, public IDocTextConverter {
public:
    std::optional<QString> DocFileToText(const QString& AFileName, TDocTextKind) override
    {
        QFile file(AFileName);
        return file.open(QIODevice::ReadOnly) ? std::optional(QString::fromUtf8(file.readAll())) : std::nullopt;
    }
    void WndProc(TbwMessage& AMsg) override
    {
        if (AMsg.MsgId == AM_NeedMhtText)
            TMhtTextServer::Answer(AMsg, this);
        else if (AMsg.MsgId == AM_SearchDone)
            Done = qint32(AMsg.LParam);
        else if (TSearchResultMsg* hits = TSearchResultMsg::Cast(AMsg))
            Hits += qint64(hits->Results().size());
    }
    qint32 Done = 0;
    qint64 Hits = 0;
};

// The base of ANodes rich-text bodies (as the search engine bench makes
// them), in AFolder.
QString BaseFile(const TBenchHome& AHome, const QString& AFolder, int ANodes);

QString MakeBodies(const TBenchHome& AHome, const QString& AFile, int ANodes)
{
    const QString made = AHome.MakeNotebase("made.tnb");
    {
        TSQLDatabase db(made);
        QRandomGenerator rng(20151212);
        db.TransactionBegin();
        for (int i = 0; i < ANodes; ++i) {
            const QString title = MakeText(rng, 20 + int(rng.bounded(30)));
            const qint64 node = InsertRec(db, "TB_KENNODE", "FN_PNODEID;FC_TITLE;FN_NODETYPE",
                                          {i < 100 ? 0 : 1 + i % 100, title, 1});
            WriteRichBody(db, qint32(node), MakeText(rng, 600 + int(rng.bounded(800))));
        }
        db.Commit();
    }
    QFile::remove(AFile);
    Check(QFile::rename(made, AFile), "move the made base into place");
    return AFile;
}

QString CopyBodies(const TBenchHome& AHome, const QString& AFolder, const QString& AFile, int ANodes)
{
    constexpr int Seed = 100000;
    const QString seed = BaseFile(AHome, AFolder, Seed);
    const QString made = AFile + QStringLiteral(".tmp");
    QFile::remove(made);
    {
        TSQLDatabase from(seed);
        ExecSql(from, "vacuum into ?", {}, {made});
    }
    TSQLDatabase db(made);
    ExecSql(db, "update TB_DBSMRY set FG_DBGUID=? where FN_DBSID=1", {},
            {QUuid::createUuid().toString(QUuid::WithBraces).toUpper()});
    db.TransactionBegin();
    for (int copied = Seed; copied < ANodes; copied += Seed) {
        ExecSql(db,
                "insert into TB_KENNODE (FN_PNODEID, FC_TITLE, FN_NODETYPE, FN_NODEDATA) select FN_PNODEID, "
                "FC_TITLE || ' copy', FN_NODETYPE, FN_NODEDATA from TB_KENNODE where FN_NODEID between 1 and ? "
                "and FN_PNODEID <> 0 order by FN_NODEID limit ?",
                {}, {Seed, std::min(Seed, ANodes - copied)});
    }
    db.Commit();
    db.Close();
    QFile::remove(AFile);
    Check(QFile::rename(made, AFile), "move the copied base into place");
    return AFile;
}

QString BaseFile(const TBenchHome& AHome, const QString& AFolder, int ANodes)
{
    const QString file = QDir(AFolder).filePath(QStringLiteral("bodies_%1.tnb").arg(ANodes));
    if (QFile::exists(file))
        return file;
    QElapsedTimer t;
    t.start();
    if (ANodes > 100000)
        CopyBodies(AHome, AFolder, file, ANodes);
    else
        MakeBodies(AHome, file, ANodes);
    std::printf("base of %d nodes made in %.1f s: %s\n", ANodes, t.elapsed() / 1000.0, qPrintable(file));
    return file;
}

double MonotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// A stretch of the main thread's own work, on the monotonic clock.
struct TWork {
    double At, Ms;
    int Type;  // the event's type; PollType: the bench's own poll
};
constexpr int PollType = -1;

// Times every event the main thread handles (the outermost only).
class TTimedApp : public QCoreApplication {
public:
    using QCoreApplication::QCoreApplication;
    bool notify(QObject* AReceiver, QEvent* AEvent) override
    {
        if (FDepth > 0 || QThread::currentThread() != thread())
            return QCoreApplication::notify(AReceiver, AEvent);
        const int type = AEvent->type();
        const double start = MonotonicMs();
        ++FDepth;
        const auto leave = qScopeGuard([&] {
            --FDepth;
            Note(start, type);
        });
        return QCoreApplication::notify(AReceiver, AEvent);
    }
    void Note(double AStart, int AType)
    {
        const double ms = MonotonicMs() - AStart;
        if (ms >= 0.5)
            Work.push_back({AStart, ms, AType});
    }
    std::vector<TWork> Work;

private:
    int FDepth = 0;
};

TTimedApp* timedApp()
{
    return static_cast<TTimedApp*>(QCoreApplication::instance());
}

// The calling thread's CPU time and the time it waited, runnable, for a
// processor, in ms (0 when the kernel does not tell).
std::pair<double, double> ThreadTimesMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    unsigned long long onCpu = 0, waiting = 0;
    if (FILE* f = std::fopen("/proc/thread-self/schedstat", "r")) {
        if (std::fscanf(f, "%llu %llu", &onCpu, &waiting) != 2)
            waiting = 0;
        std::fclose(f);
    }
    return {t.tv_sec * 1e3 + t.tv_nsec / 1e6, waiting / 1e6};
}

// How the main thread stood while AWait ran (AWait answers true to stop): the
// longest gap between the ticks of a 1 ms timer, and every gap from 16 ms on
// with the CPU time the main thread used in it, the time it waited for a
// processor (a busy machine) and the time it was handling events or polling
// (its own work); the longest event handled and the longest hand-over.
double ReportStalls(const char* AWhat, const std::function<bool()>& AWait)
{
    struct TGap {
        double At, Ms, CpuMs, RunQueueMs, WorkMs = 0;
    };
    std::vector<TWork>& work = timedApp()->Work;
    work.clear();
    std::vector<TGap> gaps;
    QElapsedTimer clock;
    clock.start();
    double last = 0, longest = 0, longestOwn = 0;
    std::pair<double, double> lastTimes = ThreadTimesMs();
    const auto tick = [&] {
        const double now = clock.nsecsElapsed() / 1e6;
        const auto times = ThreadTimesMs();
        const TGap gap{last, now - last, times.first - lastTimes.first, times.second - lastTimes.second};
        longest = std::max(longest, gap.Ms);
        longestOwn = std::max(longestOwn, gap.Ms - gap.RunQueueMs);
        if (gap.Ms >= 16)
            gaps.push_back(gap);
        last = now;
        lastTimes = times;
    };
    QTimer timer;
    timer.setInterval(1);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, tick);
    timer.start();
    const double base = MonotonicMs() - clock.nsecsElapsed() / 1e6;
    for (;;) {
        const double poll = MonotonicMs();
        const bool done = AWait();
        timedApp()->Note(poll, PollType);
        if (done)
            break;
        WaitKeepingEvents([] { return false; }, 50);
    }
    tick();
    double longestWork = 0, longestHandOver = 0, longestPoll = 0;
    int longestType = 0;
    for (const TWork& w : work) {
        if (w.Type == PollType) {
            longestPoll = std::max(longestPoll, w.Ms);
            continue;
        }
        if (w.Ms > longestWork) {
            longestWork = w.Ms;
            longestType = w.Type;
        }
        if (w.Type == QEvent::MetaCall)
            longestHandOver = std::max(longestHandOver, w.Ms);
    }
    for (TGap& gap : gaps)
        for (const TWork& w : work)
            gap.WorkMs += std::max(0.0, std::min(w.At + w.Ms, base + gap.At + gap.Ms) - std::max(w.At, base + gap.At));
    const double longestGapWork =
        std::accumulate(gaps.begin(), gaps.end(), 0.0, [](double A, const TGap& B) { return std::max(A, B.WorkMs); });
    std::printf("%s: longest gap on the main thread %.1f ms, ratio %.2f of the 16 ms frame (target <= 1); "
                "less its wait for a processor %.1f ms, ratio %.2f; its own work (events, polls) in a gap at most "
                "%.1f ms; longest event handled %.1f ms (type %d), longest hand-over from the engine %.1f ms, "
                "longest poll of the bench %.1f ms; %zu gaps of 16 ms or more (ms, on cpu ms, waiting for a "
                "processor ms, in events or polls ms, at s)",
                AWhat, longest, longest / 16.0, longestOwn, longestOwn / 16.0, longestGapWork, longestWork,
                longestType, longestHandOver, longestPoll, gaps.size());
    std::vector<TGap> worst = gaps;
    std::sort(worst.begin(), worst.end(), [](const TGap& A, const TGap& B) { return A.Ms > B.Ms; });
    for (size_t i = 0; i < std::min<size_t>(worst.size(), 8); ++i)
        std::printf("%s %.0f/%.0f/%.0f/%.0f@%.1f", i == 0 ? ":" : ",", worst[i].Ms, worst[i].CpuMs,
                    worst[i].RunQueueMs, worst[i].WorkMs, worst[i].At / 1000);
    std::printf("\n");
    if (qEnvironmentVariableIsSet("TRACE_STALLS"))
        for (const TGap& gap : gaps)
            std::fprintf(stderr, "STALL %.1f +%.1f cpu %.1f runqueue %.1f work %.1f\n", base + gap.At, gap.Ms,
                         gap.CpuMs, gap.RunQueueMs, gap.WorkMs);
    return longest;
}

}  // namespace

constexpr int RestWatchMs = 20000;

int main(int argc, char** argv)
{
    TTimedApp app(argc, argv);
    const int nodes = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int packWatchS = argc > 3 ? std::atoi(argv[3]) : 3600;
    const bool coldExit = argc > 4 ? std::atoi(argv[4]) != 0 : true;
    TBenchHome home;
    // As the program's notebase module opens it.
    home.ComRes.CheckpointInBackground();
    const QString folder = argc > 2 ? QString::fromLocal8Bit(argv[2]) : home.Dir.path();
    QDir().mkpath(folder);
    const QString file = BaseFile(home, folder, nodes);
    TSQLDatabase db(file);
    AppContext::SetMainDB(&db);
    const QString guid = DbGuidStr(db).toUpper();
    TProbe probe;
    int cmdId = 0;
    auto run = [&](int AType, const QString& APattern) {
        TSearchCommand cmd{++cmdId, AType, APattern};
        cmd.SrchFrmHandle = TbwHandle(&probe);
        QElapsedTimer t;
        t.start();
        const qint64 hits = probe.Hits;
        TSearchEngine::SrchEng(true)->StartSearch(cmd);
        Check(WaitKeepingEvents([&] { return probe.Done == cmd.CmdId; }, 3600000), "search done");
        return std::make_pair(t.nsecsElapsed() / 1e6, probe.Hits - hits);
    };
    auto storedBags = [&] {
        return QueryValue(home.ComRes, "select count(*) from TB_BLOB where FN_BDT=8 and FC_OWNER=?", {}, {guid})
            .toInt();
    };
    auto packedBags = [&] {
        const TPackModeCover cover = PackModeCover(home.ComRes);
        int packed = 0;
        IterData(
            home.ComRes, "select FN_PKGMODE from TB_BLOB where FN_BDT=8 and FC_OWNER=?",
            [&](TSQLRequest& R, bool&) { packed += (DeMaskPackMode(cover, int(R.ColumnInt64(0))) & pkmDeflate) != 0; },
            {guid});
        return packed;
    };
    // Bag 0 is stored last: once it claims the base's version, every bag is.
    auto allStored = [&] {
        const QVariant synced =
            QueryValue(home.ComRes, "select FN_INT3 from TB_BLOB where FN_BDT=8 and FN_INT1=0 and FC_OWNER=?", {},
                       {guid});
        return synced.isValid() && synced.toLongLong() == LastAltVer(db);
    };

    // When the caches of the ended engine are freed, in seconds since AStart.
    const auto awaitRelease = [](const QElapsedTimer& AStart) {
        TSearchEngine::AwaitCacheRelease(QDeadlineTimer(QDeadlineTimer::Forever));
        return AStart.elapsed() / 1000.0;
    };

    // The idle saving of what the cold build made.
    const auto [cold, coldHits] = run(stFullText, "vellum");
    std::printf("nodes %d: cold full text (text cache built) %.1f s, %lld hits\n", nodes, cold / 1000,
                static_cast<long long>(coldHits));
    QElapsedTimer t;
    t.start();
    double storedAt = -1;
    ReportStalls("idle saving until every bag is stored", [&] {
        storedAt = t.elapsed() / 1000.0;
        return allStored() || t.elapsed() > 1800000;
    });
    QElapsedTimer packing;
    packing.start();
    ReportStalls("idle saving until every bag is packed (or the watch ends)", [&] {
        return (packedBags() == storedBags() && allStored()) || packing.elapsed() > packWatchS * 1000;
    });
    std::printf("idle saving: every bag stored %.1f s, packed %.1f s after the last search (%d rows, %d packed)\n",
                storedAt, t.elapsed() / 1000.0, storedBags(), packedBags());
    // The same process with nothing to save: what the machine does to the
    // main thread of its own.
    QElapsedTimer rest;
    rest.start();
    ReportStalls("at rest afterwards, nothing to save (the machine's floor)",
                 [&] { return rest.elapsed() > RestWatchMs; });

    // The exit after a rename, a title search and a full-text search.
    const int idleDelay = TSearchEngine::IdleSaveDelayMs();
    TSearchEngine::SetIdleSaveDelayMs(24 * 3600 * 1000);
    ExecSql(db, "update TB_KENNODE set FC_TITLE='Renamed node' where FN_NODEID=?", {}, {150});
    run(stTitle, "renamed");
    run(stFullText, "renamed");
    t.restart();
    TSearchEngine::UninitSearchEngine();
    std::printf("exit after a rename, a title and a full-text search: engine freed in %.2f s (target <= 0.5 s)\n",
                t.elapsed() / 1000.0);
    std::printf("  its caches freed off the main thread %.2f s after the exit began (the program's end waits %d ms "
                "at most)\n",
                awaitRelease(t), int(TSearchEngine::CacheReleaseBudgetMs));

    // The exit right after a cold build, nothing saved while idle.
    if (!coldExit) {
        AppContext::SetMainDB(nullptr);
        AppContext::SetComResDB(nullptr);
        return 0;
    }
    ExecSql(home.ComRes, "delete from TB_BLOB where FN_BDT in (8, 12) and FC_OWNER=?", {}, {guid});
    const qint64 rebuiltHits = run(stFullText, "vellum").second;
    t.restart();
    TSearchEngine::UninitSearchEngine();
    std::printf("exit right after a cold build: engine freed in %.2f s (target <= 0.5 s); text bag rows stored %d\n",
                t.elapsed() / 1000.0, storedBags());
    std::printf("  its caches freed off the main thread %.2f s after the exit began\n", awaitRelease(t));
    const auto [next, nextHits] = run(stFullText, "vellum");
    std::printf("next session's first full text: %.1f s, %lld hits (%s)\n", next / 1000,
                static_cast<long long>(nextHits), nextHits == rebuiltHits ? "as the cold build" : "DIFFERENT");
    Check(nextHits == rebuiltHits, "the next session finds what the cold build found");
    TSearchEngine::UninitSearchEngine();
    TSearchEngine::SetIdleSaveDelayMs(idleDelay);
    AppContext::SetMainDB(nullptr);
    AppContext::SetComResDB(nullptr);
    return 0;
}
