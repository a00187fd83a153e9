// The search engine and its matcher. Prints:
// - title search over a notebase of many titles (default 100,000): p50 and
//   p95 from the command to its AM_SearchDone, after a warm-up run;
// - the substring matcher over at least 200 MB of UTF-16 text in memory
//   (node-sized pieces), beside std::boyer_moore_horspool_searcher on the
//   same text: MB/s of each and the ratio (matcher time / standard time),
//   and beside QStringView::indexOf per term length;
// - stop latency: a stop command handed over while a full-text search runs,
//   to its AM_SearchDone (p50 and max);
// - statements a warm full-text search runs per node when nothing changed;
// - full text over a second notebase whose nodes (default 100,000) have
//   rich-text bodies of at least 100 MB of text in several scripts: the cold
//   first search (the text cache built), then warm searches (p50, p95)
//   interleaved with `grep -F -c` of the same words over the same texts
//   written to one file, and the ratio of the two p95;
// - the exit after a rename, a title search and a full-text search over the
//   titles' notebase, with no idle time before it;
// - the exit after those searches: the time to free the engine (the text
//   bags left to save are saved then), after the given seconds of idle time
//   following the grep runs (0: no idle saving at all), and when the idle
//   saving had stored every bag, and the longest gap on the main thread
//   while the idle saving ran; then the next session's first full-text
//   search and its exit;
// - new sessions over the stored text bags, in rounds: the first full-text
//   search's first hit batch and its end, then warm searches and
//   `grep -F -c` runs interleaved; the warm p95 and the goal for the first
//   search (twice the warm p95 plus 1 s).
// - the first title search of a new session (the title bag read from its
//   packed row) beside the warm searches of the same pattern.
//
//   bench_search_engine [title count, default 100000] [text MB, default 200;
//                       0: the title search alone]
//                       [body node count, default 100000]
//                       [idle seconds before the exit, default 30]
//                       [1: the exit and the new sessions after the warm
//                       searches (default); 0: stop after the warm searches]

#include <sqlite3.h>
#include <time.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <string_view>
#include <vector>

#include "bench/bench_stall_meter.h"
#include "bench/search_bench_util.h"
#include "common/app/bwAppContext.h"
#include "common/codec/AbLZMA.h"
#include "common/codec/bwPackModeCover.h"
#include "common/msg/bwAppMsgs.h"
#include "common/sqlite/bwSQLite3.h"
#include "store/schema/tsBaseTemplate.h"
#include "store/search/bwSundayExAsm.h"
#include "store/search/tsSearchEngine.h"
#include "store/search/tsSearchTextReq.h"

using namespace TSQLDataBaseHelper;
using namespace SearchBench;

namespace {

// Takes the engine's events as the search panel does, in an event loop that
// sleeps until something is posted to it, and answers its body-text requests
// (with the file's bytes): a body left unconverted would have every full-text
// command check all node versions again.
class TDoneProbe : public TbwMsgHost<QObject>, public TFileTextConverter {
public:
    void WndProc(TbwMessage& AMsg) override
    {
        if (AMsg.MsgId == AM_NeedMhtText) {
            TMhtTextServer::Answer(AMsg, this);
            return;
        }
        if (AMsg.MsgId == AM_SearchDone) {
            Done = qint32(AMsg.LParam);
            DoneTimer.restart();
            if (FLoop && Done == FAwaited)
                FLoop->quit();
        } else if (TSearchResultMsg* hits = TSearchResultMsg::Cast(AMsg)) {
            Hits += qint64(hits->Results().size());
            if (FirstHitMs < 0 && !hits->Results().empty() && hits->Results().front().CmdId == Watched)
                FirstHitMs = Started.nsecsElapsed() / 1e6;
        }
    }
    // The command to time the first hit batch of, from now.
    void Watch(qint32 ACmdId)
    {
        Watched = ACmdId;
        FirstHitMs = -1;
        Started.start();
    }
    // Serves events until the completion of ACmdId has arrived.
    bool WaitDone(qint32 ACmdId, int ATimeoutMs)
    {
        if (Done == ACmdId)
            return true;
        QEventLoop loop;
        FLoop = &loop;
        FAwaited = ACmdId;
        QTimer::singleShot(ATimeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
        FLoop = nullptr;
        return Done == ACmdId;
    }
    qint32 Done = 0;
    qint64 Hits = 0;
    QElapsedTimer DoneTimer;
    qint32 Watched = 0;
    QElapsedTimer Started;
    double FirstHitMs = -1;  // of the watched command; -1: none yet

private:
    QEventLoop* FLoop = nullptr;
    qint32 FAwaited = 0;
};

// A title of made-up words, now and then one of the common words.
QString MakeTitle(QRandomGenerator& ARng)
{
    static const char* const syllables[] = {"ka", "lo", "re", "mi", "zon", "ta", "bel", "ur", "qui", "so",
                                            "dra", "ne", "vo", "pit", "ex", "la", "Ma", "ri", "数据", "库"};
    QString out;
    const int words = 2 + int(ARng.bounded(5));
    for (int w = 0; w < words; ++w) {
        if (ARng.bounded(4) == 0) {
            out += QString::fromUtf8(Words[ARng.bounded(int(std::size(Words)))]);
            continue;
        }
        const int parts = 2 + int(ARng.bounded(3));
        for (int p = 0; p < parts; ++p)
            out += QString::fromUtf8(syllables[ARng.bounded(int(std::size(syllables)))]);
        out += QLatin1Char(' ');
    }
    return out.trimmed();
}

// CPU time of the whole process in ms: on a busy machine the wall time of a
// run also counts the time its threads wait for a processor.
double ProcessCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double Percentile(std::vector<double> AValues, double AP)
{
    std::sort(AValues.begin(), AValues.end());
    return AValues[std::min(AValues.size() - 1, size_t(AP * double(AValues.size())))];
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int titles = argc > 1 ? std::atoi(argv[1]) : 100000;
    const int textMB = argc > 2 ? std::atoi(argv[2]) : 200;
    TBenchHome home;
    const QString nbFile = home.MakeNotebase("nb.tnb");
    TSQLDatabase nb(nbFile);
    QRandomGenerator rng(20151212);
    nb.TransactionBegin();
    {
        TSQLRequest insert;
        nb.Check(insert.Prepare(nb, "insert into TB_KENNODE (FN_PNODEID, FC_TITLE, FN_NODETYPE) values (?, ?, 1)"));
        for (int i = 0; i < titles; ++i) {
            TSQLRequestHelper::ReExec(insert, {i < 100 ? 0 : 1 + i % 100, MakeTitle(rng)});
        }
    }
    nb.Commit();
    AppContext::SetMainDB(&nb);
    TDoneProbe probe;
    int cmdId = 0;
    double lastCpu = 0;
    auto run = [&](int AType, const QString& APattern) {
        TSearchCommand cmd;
        cmd.CmdId = ++cmdId;
        cmd.SearchType = AType;
        cmd.Pattern = APattern;
        cmd.SrchFrmHandle = TbwHandle(&probe);
        QElapsedTimer t;
        const double cpu = ProcessCpuMs();
        t.start();
        probe.Watch(cmd.CmdId);
        TSearchEngine::SrchEng(true)->StartSearch(cmd);
        Check(probe.WaitDone(cmd.CmdId, 600000), "search done");
        lastCpu = ProcessCpuMs() - cpu;
        return t.nsecsElapsed() / 1e6;
    };

    // Title search.
    run(stTitle, "warm-up");
    // Patterns a person types: a word or part of one, found in a few titles;
    // then patterns found in a large part of them.
    const char* const patterns[] = {"Kaloremi", "zonta", "bel ", "数据库", "no such title", "κόσμε"};
    const char* const common[] = {"the", "e"};
    for (const char* pattern : patterns) {
        std::vector<double> times, cpu;
        const qint64 hits = probe.Hits;
        for (int i = 0; i < 9; ++i) {
            times.push_back(run(stTitle, QString::fromUtf8(pattern)));
            cpu.push_back(lastCpu);
        }
        std::printf("  title \"%s\": %.0f hits, p50 %.2f ms (cpu %.2f ms)\n", pattern, (probe.Hits - hits) / 9.0,
                    Percentile(times, 0.5), Percentile(cpu, 0.5));
    }
    for (int set = 0; set < 2; ++set) {
        std::vector<double> times, cpu;
        const qint64 hits = probe.Hits;
        for (int i = 0; i < 36; ++i) {
            times.push_back(set == 0 ? run(stTitle, QString::fromUtf8(patterns[i % std::size(patterns)]))
                                     : run(stTitle, QString::fromUtf8(common[i % std::size(common)])));
            cpu.push_back(lastCpu);
        }
        std::printf("title search over %d titles, %s (%.0f hits a search): p50 %.2f ms, p95 %.2f ms "
                    "(target p95 < 20 ms); cpu p50 %.2f ms, p95 %.2f ms\n",
                    titles, set == 0 ? "few hits" : "many hits", (probe.Hits - hits) / 36.0, Percentile(times, 0.5),
                    Percentile(times, 0.95), Percentile(cpu, 0.5), Percentile(cpu, 0.95));
    }
    {
        // The exit after a rename and a full-text search, with no idle time
        // to save in: the title bag and the text bags are left to the close.
        const int delay = TSearchEngine::IdleSaveDelayMs();
        TSearchEngine::SetIdleSaveDelayMs(24 * 3600 * 1000);
        TSearchEngine::UninitSearchEngine();
        run(stTitle, "warm-up");
        TSQLDataBaseHelper::ExecSql(nb, "update TB_KENNODE set FC_TITLE='Renamed node' where FN_NODEID=?", {}, {50});
        run(stTitle, "renamed");
        run(stFullText, "renamed");
        QElapsedTimer t;
        t.start();
        const double cpu = ProcessCpuMs();
        TSearchEngine::UninitSearchEngine();
        std::printf("exit after a rename, a title and a full-text search over %d titles: engine freed (bags saved) "
                    "in %.2f s, cpu %.2f s (target <= 0.5 s)\n",
                    titles, t.elapsed() / 1000.0, (ProcessCpuMs() - cpu) / 1000.0);
        TSearchEngine::SetIdleSaveDelayMs(delay);
        run(stTitle, "warm-up");
    }
    {
        // The first title search of a new session, the title bag read from
        // its row as the last session left it (packed while idle), beside the
        // warm searches of the same session.
        const int delay = TSearchEngine::IdleSaveDelayMs();
        TSearchEngine::SetIdleSaveDelayMs(0);
        run(stTitle, "warm-up");
        const QString nbGuid = TSQLDataBaseHelper::DbGuidStr(nb).toUpper();
        auto bagPacked = [&] {
            const QVariant id = TSQLDataBaseHelper::QueryValue(
                home.ComRes, "select FN_BLOBID from TB_BLOB where FN_BDT=12 and FC_OWNER=?", {}, {nbGuid});
            if (!id.isValid() || SqlIsNull(id))
                return false;
            TbwBlobReader reader(&home.ComRes, id.toLongLong(), upmBoth);
            return (reader.OldPM() & pkmDeflate) != 0;
        };
        Check(WaitKeepingEvents(bagPacked, 600000), "the title bag packed while idle");
        TSearchEngine::SetIdleSaveDelayMs(delay);
        for (const char* pattern : {"zonta", "e"}) {
            std::vector<double> first, firstHit, firstCpu, warm, warmHit;
            const qint64 hits = probe.Hits;
            for (int round = 0; round < 5; ++round) {
                TSearchEngine::UninitSearchEngine();
                first.push_back(run(stTitle, QString::fromUtf8(pattern)));
                firstHit.push_back(probe.FirstHitMs);
                firstCpu.push_back(lastCpu);
                for (int i = 0; i < 4; ++i) {
                    warm.push_back(run(stTitle, QString::fromUtf8(pattern)));
                    warmHit.push_back(probe.FirstHitMs);
                }
            }
            const auto range = [](const std::vector<double>& AValues) {
                return std::make_pair(*std::min_element(AValues.begin(), AValues.end()),
                                      *std::max_element(AValues.begin(), AValues.end()));
            };
            std::printf("first title search of a session over %d titles, \"%s\" (%.0f hits): first hits after "
                        "%.1f-%.1f ms, done after %.1f-%.1f ms (cpu %.1f-%.1f ms); warm: first hits p95 %.2f ms, "
                        "done p95 %.2f ms\n",
                        titles, pattern, (probe.Hits - hits) / 25.0, range(firstHit).first, range(firstHit).second,
                        range(first).first, range(first).second, range(firstCpu).first, range(firstCpu).second,
                        Percentile(warmHit, 0.95), Percentile(warm, 0.95));
        }
    }
    if (textMB == 0) {
        // Titles only (for a profile of the title search).
        TSearchEngine::UninitSearchEngine();
        AppContext::SetMainDB(nullptr);
        return 0;
    }

    // Warm full-text search: statements per node.
    run(stFullText, "knowledge");
    std::atomic<int> statements = 0;
    TSQLDatabase* engineNb = TSearchEngine::SrchEng(false)->PrepareDocbase(QUuid(), false);
    sqlite3_trace_v2(engineNb->Handle(), SQLITE_TRACE_STMT, CountStatements, &statements);
    const double warm = run(stFullText, "knowledge -zürich");
    sqlite3_trace_v2(engineNb->Handle(), 0, nullptr, nullptr);
    std::printf("warm full text over %d nodes: %.1f ms, %d statements in all, %.5f per node (target 0)\n", titles,
                warm, statements.load(), double(statements.load()) / titles);

    // Stop latency.
    std::vector<double> stops;
    for (int i = 0; i < 15; ++i) {
        TSearchCommand cmd;
        cmd.CmdId = ++cmdId;
        cmd.SearchType = stFullText;
        cmd.Pattern = "no such text at all";
        cmd.SrchFrmHandle = TbwHandle(&probe);
        TSearchEngine::SrchEng(false)->StartSearch(cmd);
        WaitKeepingEvents([] { return false; }, 5 + i);
        TSearchCommand stop = cmd;
        stop.CmdId = ++cmdId;
        stop.SearchType = stStop;
        QElapsedTimer t;
        t.start();
        TSearchEngine::SrchEng(false)->StartSearch(stop);
        Check(probe.WaitDone(stop.CmdId, 60000), "stop done");
        stops.push_back((t.nsecsElapsed() - probe.DoneTimer.nsecsElapsed()) / 1e6);
    }
    std::printf("stop latency: p50 %.2f ms, max %.2f ms (target < 50 ms)\n", Percentile(stops, 0.5),
                *std::max_element(stops.begin(), stops.end()));
    TSearchEngine::UninitSearchEngine();

    // Full text over bodies, beside grep.
    const int bodyNodes = argc > 3 ? std::atoi(argv[3]) : 100000;
    const int idleSeconds = argc > 4 ? std::atoi(argv[4]) : 30;
    const bool sessions = argc > 5 ? std::atoi(argv[5]) != 0 : true;
    const int idleSaveDelay = TSearchEngine::IdleSaveDelayMs();
    if (idleSeconds == 0)
        TSearchEngine::SetIdleSaveDelayMs(24 * 3600 * 1000);
    if (bodyNodes > 0) {
        const QString bodiesFile = home.MakeNotebase("bodies.tnb");
        TSQLDatabase bodies(bodiesFile);
        QFile textFile(home.Dir.filePath("bodies.txt"));
        Check(textFile.open(QIODevice::WriteOnly), "open the text file");
        qint64 textBytes = 0;
        QElapsedTimer t;
        t.start();
        bodies.TransactionBegin();
        {
            TSQLRequest insert;
            bodies.Check(insert.Prepare(bodies, "insert into TB_KENNODE (FN_PNODEID, FC_TITLE, FN_NODETYPE) "
                                                "values (?, ?, 1)"));
            for (int i = 0; i < bodyNodes; ++i) {
                TSQLRequestHelper::ReExec(insert, {i < 100 ? 0 : 1 + i % 100, MakeTitle(rng)});
                const auto node = qint32(bodies.LastInsertRowID());
                const QString body = MakeText(rng, 600 + int(rng.bounded(800)));
                WriteRichBody(bodies, node, body);
                const QByteArray utf8 = body.toUtf8() + '\n';
                textBytes += utf8.size();
                Check(textFile.write(utf8) == utf8.size(), "write the text file");
            }
        }
        bodies.Commit();
        textFile.close();
        std::printf("bodies: %d nodes, %.1f MB of text (UTF-8), made in %.1f s\n", bodyNodes, textBytes / 1e6,
                    t.elapsed() / 1000.0);
        AppContext::SetMainDB(&bodies);
        const double cold = run(stFullText, "vellum");
        std::printf("cold full text (text cache built): %.1f s, %.0f nodes/s\n", cold / 1000, bodyNodes / (cold / 1000));
        const char* const words[] = {"vellum", "数据", "κόσμε", "nosuchword"};
        auto grepOnce = [&](const char* AWord) {
            QProcess process;
            QElapsedTimer g;
            g.start();
            process.start("grep", {"-F", "-c", QString::fromUtf8(AWord), textFile.fileName()});
            Check(process.waitForFinished(60000), "grep");
            return g.nsecsElapsed() / 1e6;
        };
        // Ours and grep interleaved, so that both meet the same load.
        std::vector<double> ours, grep;
        const qint64 hits = probe.Hits;
        for (int i = 0; i < 20; ++i) {
            ours.push_back(run(stFullText, QString::fromUtf8(words[i % std::size(words)])));
            grep.push_back(grepOnce(words[i % std::size(words)]));
        }
        const double hitsPerSearch = (probe.Hits - hits) / 20.0;
        QElapsedTimer sinceSearch;
        sinceSearch.start();
        std::printf("warm full text over %d bodies (%.0f hits a search): p50 %.1f ms, p95 %.1f ms; grep -F -c p50 "
                    "%.1f ms, p95 %.1f ms; p95 ratio %.2f (target <= 1.2)\n",
                    bodyNodes, hitsPerSearch, Percentile(ours, 0.5), Percentile(ours, 0.95), Percentile(grep, 0.5),
                    Percentile(grep, 0.95), Percentile(ours, 0.95) / Percentile(grep, 0.95));
        std::fflush(stdout);
        {
            // One rename, a title search, then full-text searches: the first
            // of them costs the one changed node beside a warm search.
            std::vector<double> after;
            for (int i = 0; i < 5; ++i) {
                TSQLDataBaseHelper::ExecSql(bodies, "update TB_KENNODE set FC_TITLE=? where FN_NODEID=?", {},
                                            {QString("Renamed %1").arg(i), 200 + i});
                run(stTitle, "renamed");
                after.push_back(run(stFullText, "vellum"));
            }
            std::printf("full text right after a rename and a title search: p50 %.1f ms, max %.1f ms; ratio to the "
                        "warm p50 %.2f (load %.1f)\n",
                        Percentile(after, 0.5), *std::max_element(after.begin(), after.end()),
                        Percentile(after, 0.5) / Percentile(ours, 0.5), LoadAverage());
            std::fflush(stdout);
        }
        if (!sessions) {
            TSearchEngine::UninitSearchEngine();
            AppContext::SetMainDB(nullptr);
            AppContext::SetComResDB(nullptr);
            return 0;
        }
        // Bag 0 is stored last: once it claims the base's version, every bag
        // is stored.
        const QString bodiesGuid = TSQLDataBaseHelper::DbGuidStr(bodies).toUpper();
        auto allStored = [&] {
            const QVariant synced = TSQLDataBaseHelper::QueryValue(
                home.ComRes, "select FN_INT3 from TB_BLOB where FN_BDT=8 and FN_INT1=0 and FC_OWNER=?", {},
                {bodiesGuid});
            return synced.isValid() && synced.toLongLong() == TSQLDataBaseHelper::LastAltVer(bodies);
        };
        t.restart();
        double storedAfter = -1;
        // The main thread writes each row the idle saving made ready: the
        // longest gap between the ticks of a 1 ms timer is how long it stood.
        TStallMeter stalls;
        stalls.Start();
        while (t.elapsed() < idleSeconds * 1000) {
            WaitKeepingEvents([] { return false; }, 100);
            if (storedAfter < 0 && allStored())
                storedAfter = sinceSearch.elapsed() / 1000.0;
        }
        const double longestGap = stalls.Stop();
        if (idleSeconds > 0) {
            std::printf("idle saving: every text bag stored %.1f s after the last search%s\n", storedAfter,
                        storedAfter < 0 ? " (not within the idle time)" : "");
            std::printf("idle saving: longest gap on the main thread %.1f ms, ratio %.2f of the 16 ms frame "
                        "(target <= 1)\n",
                        longestGap, longestGap / 16.0);
        }
        auto storedBags = [&] {
            return TSQLDataBaseHelper::QueryValue(home.ComRes,
                                                  "select count(*) from TB_BLOB where FN_BDT=8 and FC_OWNER=?", {},
                                                  {bodiesGuid})
                .toInt();
        };
        const int storedIdle = storedBags();
        const double exitAt = sinceSearch.elapsed() / 1000.0;
        t.restart();
        const double exitCpu = ProcessCpuMs();
        TSearchEngine::UninitSearchEngine();
        std::printf("exit after search with %d s idle (%.1f s since the last search, the grep runs between; idle "
                    "saving after %d ms): engine freed (text bags saved) in %.2f s, cpu %.2f s (target <= 1 s)\n",
                    idleSeconds, exitAt, idleSeconds == 0 ? -1 : idleSaveDelay, t.elapsed() / 1000.0,
                    (ProcessCpuMs() - exitCpu) / 1000.0);
        std::printf("text bag rows stored before the exit: %d of %d\n", storedIdle, storedBags());
        // The next session: its first search uses what the exit stored and
        // builds again the texts of the nodes whose bags it could not store.
        const double next = run(stFullText, "vellum");
        std::printf("next session's first full text: %.2f s, cpu %.2f s (the cold build took %.1f s)\n", next / 1000,
                    lastCpu / 1000, cold / 1000);
        t.restart();
        TSearchEngine::UninitSearchEngine();
        std::printf("its exit right after: %.2f s\n", t.elapsed() / 1000.0);

        // New sessions over the stored bags, nothing changed since, as a
        // session leaves them once it has been idle long enough: every bag
        // packed. Each first search beside warm ones and grep runs on the
        // same words.
        auto packedBags = [&] {
            const TPackModeCover cover = PackModeCover(home.ComRes);
            int packed = 0;
            TSQLDataBaseHelper::IterData(
                home.ComRes, "select FN_PKGMODE from TB_BLOB where FN_BDT=8 and FC_OWNER=?",
                [&](TSQLRequest& R, bool&) { packed += (DeMaskPackMode(cover, int(R.ColumnInt64(0))) & pkmDeflate) != 0; },
                {bodiesGuid});
            return packed;
        };
        run(stFullText, "vellum");
        t.restart();
        while (idleSeconds > 0 && packedBags() < storedBags() && t.elapsed() < 300000)
            WaitKeepingEvents([] { return false; }, 200);
        std::printf("text bag rows packed before the new sessions: %d of %d (waited %.1f s)\n", packedBags(),
                    storedBags(), t.elapsed() / 1000.0);
        const int rounds = 5;
        std::vector<double> firstHit, firstEnd, firstCpu, warmRuns, grepRuns;
        for (int round = 0; round < rounds; ++round) {
            TSearchEngine::UninitSearchEngine();
            firstEnd.push_back(run(stFullText, "vellum"));
            firstHit.push_back(probe.FirstHitMs);
            firstCpu.push_back(lastCpu);
            for (size_t i = 0; i < std::size(words); ++i) {
                warmRuns.push_back(run(stFullText, QString::fromUtf8(words[i])));
                grepRuns.push_back(grepOnce(words[i]));
            }
        }
        const double warmP95 = Percentile(warmRuns, 0.95);
        const double goal = 2 * warmP95 + 1000;
        const double worst = *std::max_element(firstEnd.begin(), firstEnd.end());
        std::printf("first full text of a new session over %d bodies, %d rounds: first hits after %.0f-%.0f ms "
                    "(none: -1), done after %.0f-%.0f ms (cpu %.0f-%.0f ms); warm p50 %.1f ms, p95 %.1f ms; "
                    "grep -F -c p95 %.1f ms; goal 2 x warm p95 + 1 s = %.0f ms; worst first / goal %.2f "
                    "(target <= 1)\n",
                    bodyNodes, rounds, *std::min_element(firstHit.begin(), firstHit.end()),
                    *std::max_element(firstHit.begin(), firstHit.end()),
                    *std::min_element(firstEnd.begin(), firstEnd.end()), worst,
                    *std::min_element(firstCpu.begin(), firstCpu.end()),
                    *std::max_element(firstCpu.begin(), firstCpu.end()), Percentile(warmRuns, 0.5), warmP95,
                    Percentile(grepRuns, 0.95), goal, worst / goal);
        std::fflush(stdout);
        // Sessions whose base moved a little since the last, as the window's
        // exit moves it by writing the search settings.
        std::vector<double> movedHit, movedEnd;
        for (int round = 0; round < rounds; ++round) {
            TSearchEngine::UninitSearchEngine();
            TSQLDataBaseHelper::SetCfgItem(bodies, "USR.FSFieldScope", 3);
            TSQLDataBaseHelper::SetCfgItem(bodies, "USR.TSAutoBegin", round % 2);
            movedEnd.push_back(run(stFullText, "vellum"));
            movedHit.push_back(probe.FirstHitMs);
            run(stFullText, "vellum");
        }
        std::printf("first full text of a new session after a setting was written, %d rounds: first hits after "
                    "%.0f-%.0f ms, done after %.0f-%.0f ms (load %.1f)\n",
                    rounds, *std::min_element(movedHit.begin(), movedHit.end()),
                    *std::max_element(movedHit.begin(), movedHit.end()),
                    *std::min_element(movedEnd.begin(), movedEnd.end()),
                    *std::max_element(movedEnd.begin(), movedEnd.end()), LoadAverage());
        std::fflush(stdout);
        TSearchEngine::UninitSearchEngine();
        AppContext::SetMainDB(nullptr);
    }

    // The matcher against the standard Boyer-Moore-Horspool searcher.
    std::vector<QString> pieces;
    qint64 chars = 0;
    while (chars * 2 < qint64(textMB) * 1000000) {
        pieces.push_back(MakeText(rng, 2048 + int(rng.bounded(8192))).toLower());
        chars += pieces.back().size();
    }
    const QString terms[] = {"knowledge base of notes", "zürich 数据", "vellum 2016 body", "κόσμε record title x"};
    double ours = 0, theirs = 0;
    qint64 foundOurs = 0, foundTheirs = 0;
    for (int round = 0; round < 3; ++round) {
        for (const QString& term : terms) {
            TSundayEx matcher(term);
            const std::u16string_view needle(reinterpret_cast<const char16_t*>(term.utf16()), size_t(term.size()));
            const std::boyer_moore_horspool_searcher searcher(needle.begin(), needle.end());
            QElapsedTimer t;
            t.start();
            for (const QString& piece : pieces)
                foundOurs += matcher.FindFirst(piece) > 0;
            ours += t.nsecsElapsed() / 1e9;
            t.restart();
            for (const QString& piece : pieces) {
                const std::u16string_view hay(reinterpret_cast<const char16_t*>(piece.utf16()), size_t(piece.size()));
                foundTheirs += std::search(hay.begin(), hay.end(), searcher) != hay.end();
            }
            theirs += t.nsecsElapsed() / 1e9;
        }
    }
    Check(foundOurs == foundTheirs, "both searches find the same pieces");
    const double mb = 3.0 * std::size(terms) * chars * 2 / 1e6;
    std::printf("matcher over %.0f MB of UTF-16 text: ours %.0f MB/s, boyer_moore_horspool %.0f MB/s, ratio %.2f "
                "(target <= 1.2)\n",
                chars * 2 / 1e6, mb / ours, mb / theirs, ours / theirs);

    // Per term length, the matcher beside QStringView::indexOf over the
    // texts the search really matches: node-sized pieces (bodies of 600 to
    // 1,400 characters, as the bodies above, and summaries of 20 to 200)
    // with terms cut from them (found now and then) and the same with their
    // last character changed (mostly not found); then over the large pieces
    // above, for comparison.
    std::vector<QString> bodies, summaries;
    for (qint64 n = 0; n * 2 < qint64(textMB) * 1000000;) {
        bodies.push_back(MakeText(rng, 600 + int(rng.bounded(800))).toLower());
        summaries.push_back(MakeText(rng, 20 + int(rng.bounded(180))).toLower());
        n += bodies.back().size() + summaries.back().size();
    }
    std::printf("Sunday search beside QStringView::indexOf, and the matcher as it chooses by length, MB/s "
                "(ratio = time / indexOf time):\n");
    const std::pair<const char*, const std::vector<QString>*> sets[] = {
        {"node bodies 600-1400 chars", &bodies}, {"summaries 20-200 chars", &summaries}, {"pieces 2-10 K chars", &pieces}};
    for (const auto& [setName, set] : sets) {
        qint64 setChars = 0;
        for (const QString& piece : *set)
            setChars += piece.size();
        std::printf(" %s:\n", setName);
        // Length 0 stands for words of two characters a person searches
        // for: a CJK word, and two of other scripts.
        for (int len : {0, 2, 3, 4, 5, 6, 8, 10, 12, 16, 24, 32, 64}) {
            std::vector<QString> lengthTerms;
            if (len == 0)
                lengthTerms = {QString::fromUtf8("数据"), QString::fromUtf8("κό"), QStringLiteral("zü")};
            while (len > 0 && lengthTerms.size() < 8) {
                const QString& piece = (*set)[size_t(rng.bounded(int(set->size())))];
                if (piece.size() <= len)
                    continue;
                QString term = piece.mid(rng.bounded(int(piece.size()) - len), len);
                lengthTerms.push_back(term);
                term[len - 1] = QChar(u'\x2603');
                lengthTerms.push_back(term);
            }
            double matcher = 0, qt = 0, used = 0;
            qint64 foundMatcher = 0, foundQt = 0, foundUsed = 0, lenChars = 0;
            for (int round = 0; round < 3; ++round) {
                for (const QString& term : lengthTerms) {
                    const TSundayEx sunday(term);
                    QElapsedTimer t;
                    t.start();
                    for (const QString& piece : *set)
                        foundMatcher += sunday.FindFirstSunday(piece) > 0;
                    matcher += t.nsecsElapsed() / 1e9;
                    t.restart();
                    for (const QString& piece : *set)
                        foundQt += QStringView(piece).indexOf(term) >= 0;
                    qt += t.nsecsElapsed() / 1e9;
                    t.restart();
                    for (const QString& piece : *set)
                        foundUsed += sunday.FindFirst(piece) > 0;
                    used += t.nsecsElapsed() / 1e9;
                    lenChars += setChars;
                }
            }
            Check(foundMatcher == foundQt && foundUsed == foundQt, "all find the same pieces");
            std::printf("  %s %2d: Sunday %6.0f, indexOf %6.0f, ratio %.2f; as used (%s) %6.0f, ratio %.2f\n",
                        len == 0 ? "words " : "length", len == 0 ? 2 : len, lenChars * 2 / 1e6 / matcher, lenChars * 2 / 1e6 / qt, matcher / qt,
                        TSundayEx::UsesIndexOf(len == 0 ? 2 : len) ? "indexOf" : "Sunday", lenChars * 2 / 1e6 / used, used / qt);
        }
    }
    AppContext::SetMainDB(nullptr);
    AppContext::SetComResDB(nullptr);
    return 0;
}
