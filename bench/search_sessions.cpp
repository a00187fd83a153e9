// Full-text search over the stored text bags, session after session. A base
// of rich-text bodies (made once and kept in the data folder, with its
// cache); each round frees the engine (a new session), then prints:
// - the first full-text search of the session: when its first hits arrived
//   and when it was done, beside the goal 2 x warm p95 + 1 s;
// - warm searches of the same session interleaved with `grep -F -c` of the
//   same words over the same texts in one file, and the ratio of the p95s.
// A base above 100,000 nodes is made from one of 100,000 by copying its rows
// by SQL (the copies share the bodies' blobs).
//
// With a chain count, the sessions are processes of their own instead, one
// after the other (one full-text search, a few warm ones beside grep, the
// exit, the process end), and after each it prints: the text-bag rows
// stored (and how many packed), the files and bytes in the common
// resources' storage folder (and how many no row names), the first search's
// time, the warm ratio to grep, and the exit's two times: when the exit call
// returned and when the process had ended, from the start of the exit. With
// cold 1 the chain starts from no stored cache: the first session builds it
// and exits at once. With renames n, before the chain n nodes spread over
// the tree are renamed (as a person's session with more than 20 changes) and
// the journal is purged as the close purges it: it prints how long the
// close's part of the purge took and when the whole purge was done; the
// sessions of the chain are then the sessions after a purge.
//
// With rename 1, each round is two sessions instead: one as the last left
// the base, and one after the first node of the walk was renamed; it prints
// when the first hits of each arrived (a changed node is made from its node
// at once, not after its whole bag is decoded). The next session starts
// once the idle engine has stored and packed what changed.
//
//   bench_search_sessions [node count, default 10000] [data folder, default
//                         a temporary one] [rounds, default 3]
//                         [chain count, default 0: rounds in one process]
//                         [cold, default 0] [renames, default 0]
//                         [rename, default 0]

#include <time.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QMap>
#include <QProcessEnvironment>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <vector>

#include "bench/search_bench_util.h"
#include "common/app/bwAppContext.h"
#include "common/codec/bwPackModeCover.h"
#include "common/msg/bwAppMsgs.h"
#include "common/sqlite/bwSQLite3.h"
#include "store/docbase/tsDocbaseDM.h"
#include "store/schema/tsBaseTemplate.h"
#include "store/search/tsSearchEngine.h"
#include "store/search/tsSearchTextReq.h"

using namespace SearchBench;

namespace {

// Takes the engine's events as the search panel does and answers its
// body-text requests with the file's bytes.
class TSessionProbe : public TbwMsgHost<QObject> {
public:
    void WndProc(TbwMessage& AMsg) override
    {
        if (AMsg.MsgId == AM_NeedMhtText) {
            TMhtTextServer::Answer(AMsg, &FConverter);
        } else if (AMsg.MsgId == AM_SearchDone) {
            Done = qint32(AMsg.LParam);
            if (FLoop && Done == FAwaited)
                FLoop->quit();
        } else if (TSearchResultMsg* hits = TSearchResultMsg::Cast(AMsg)) {
            if (hits->Results().empty() || hits->Results().front().CmdId != FAwaited)
                return;
            Hits += qint64(hits->Results().size());
            if (FirstHitMs < 0)
                FirstHitMs = FStarted.nsecsElapsed() / 1e6;
        }
    }
    // Runs a full-text command to its end; its time in ms.
    double Run(const QString& APattern)
    {
        TSearchCommand cmd;
        cmd.CmdId = ++FCmdId;
        cmd.SearchType = stFullText;
        cmd.Pattern = APattern;
        cmd.SrchFrmHandle = TbwHandle(this);
        FAwaited = cmd.CmdId;
        FirstHitMs = -1;
        Hits = 0;
        FStarted.start();
        TSearchEngine::SrchEng(true)->StartSearch(cmd);
        if (Done != cmd.CmdId) {
            QEventLoop loop;
            FLoop = &loop;
            QTimer::singleShot(1800000, &loop, &QEventLoop::quit);
            loop.exec();
            FLoop = nullptr;
        }
        Check(Done == cmd.CmdId, "search done");
        return FStarted.nsecsElapsed() / 1e6;
    }
    double FirstHitMs = -1;
    qint64 Hits = 0;

private:
    TFileTextConverter FConverter;
    qint32 Done = 0;
    qint32 FCmdId = 0;
    qint32 FAwaited = 0;
    QElapsedTimer FStarted;
    QEventLoop* FLoop = nullptr;
};

double Percentile(std::vector<double> AValues, double AP)
{
    std::sort(AValues.begin(), AValues.end());
    return AValues[std::min(AValues.size() - 1, size_t(AP * double(AValues.size())))];
}

double GrepMs(const QString& AFile, const char* AWord, qint64* ACount)
{
    QProcess process;
    QElapsedTimer t;
    t.start();
    process.start("grep", {"-F", "-c", QString::fromUtf8(AWord), AFile});
    Check(process.waitForFinished(600000), "grep");
    const double ms = t.nsecsElapsed() / 1e6;
    *ACount = process.readAllStandardOutput().trimmed().toLongLong();
    return ms;
}

// The base of ANodes bodies in AFile and their texts, one line each, in
// ATextFile; the first 100 nodes are the top level, the rest their children.
void MakeBodies(const QString& AFile, const QString& ATextFile, int ANodes)
{
    QFile::remove(AFile);
    CreateBaseFromTemplate(TBaseTemplate::Notebase, AFile);
    TSQLDatabase db(AFile);
    TSQLDataBaseHelper::InsertRec(db, "TB_DBSMRY", "FN_DBSID;FG_DBGUID;FC_NAME;FG_AUTHGUID;FN_KBOWNER",
                                  {1, QUuid::createUuid().toString(QUuid::WithBraces).toUpper(), "nb",
                                   "{00000000-0000-0000-0000-000000000001}", 4});
    QFile text(ATextFile);
    Check(text.open(QIODevice::WriteOnly), "open the text file");
    QRandomGenerator rng(20151212);
    const int made = std::min(ANodes, 100000);
    std::vector<qint64> lineEnds;
    db.TransactionBegin();
    {
        TSQLRequest insert;
        db.Check(insert.Prepare(db, "insert into TB_KENNODE (FN_PNODEID, FC_TITLE, FN_NODETYPE) values (?, ?, 1)"));
        for (int i = 0; i < made; ++i) {
            TSQLRequestHelper::ReExec(insert, {i < 100 ? 0 : 1 + i % 100, MakeText(rng, 20)});
            const auto node = qint32(db.LastInsertRowID());
            const QString body = MakeText(rng, 600 + int(rng.bounded(800)));
            WriteRichBody(db, node, body);
            const QByteArray utf8 = body.toUtf8().replace('\n', ' ') + '\n';
            Check(text.write(utf8) == utf8.size(), "write the text file");
            lineEnds.push_back(text.pos());
        }
    }
    db.Commit();
    text.close();
    // Copies of the children (nodes 101 on), their blobs shared.
    const int copyFrom = std::min(100, made);
    Check(text.open(QIODevice::ReadWrite), "reopen the text file");
    const qint64 childStart = copyFrom > 0 ? lineEnds[size_t(copyFrom - 1)] : 0;
    text.seek(childStart);
    const QByteArray children = text.read(text.size() - childStart);
    text.seek(text.size());
    for (int have = made; have < ANodes;) {
        const int take = std::min(made - copyFrom, ANodes - have);
        db.TransactionBegin();
        TSQLDataBaseHelper::ExecSql(db,
                                    "insert into TB_KENNODE (FN_PNODEID, FC_TITLE, FN_NODETYPE, FN_NODEDATA) "
                                    "select FN_PNODEID, FC_TITLE, FN_NODETYPE, FN_NODEDATA from TB_KENNODE "
                                    "where FN_NODEID > ? order by FN_NODEID limit ?",
                                    {}, {copyFrom, take});
        db.Commit();
        const qint64 bytes = take == made - copyFrom ? children.size() : lineEnds[size_t(copyFrom + take - 1)] - childStart;
        Check(text.write(children.constData(), bytes) == bytes, "copy the texts");
        have += take;
    }
}

double MonotonicMs()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// One session of a chain, in a process of its own: prints its figures as
// "key value" lines for the chain to read.
int RunChainSession(TSessionProbe& AProbe, const QString& ATextFile)
{
    std::printf("first_ms %.1f\n", AProbe.Run("vellum"));
    std::printf("first_hit_ms %.1f\n", AProbe.FirstHitMs);
    std::vector<double> ratios;
    for (const char* word : {"vellum", "数据", "nosuchword", "vellum", "数据", "nosuchword"}) {
        const double ours = AProbe.Run(QString::fromUtf8(word));
        const qint64 hits = AProbe.Hits;
        qint64 theirs = 0;
        ratios.push_back(ours / GrepMs(ATextFile, word, &theirs));
        if (hits != theirs)
            std::printf("mismatch \"%s\": %lld hits, grep %lld lines\n", word, static_cast<long long>(hits),
                        static_cast<long long>(theirs));
    }
    std::printf("warm_ratio %.2f\n", Percentile(ratios, 0.5));
    std::printf("exit_start %.3f\n", MonotonicMs());
    std::fflush(stdout);
    const double start = MonotonicMs();
    TSearchEngine::UninitSearchEngine();
    std::printf("exit_returned_ms %.1f\n", MonotonicMs() - start);
    std::fflush(stdout);
    // As the program ends.
    TSearchEngine::AwaitCacheReleaseAtProcessEnd();
    return 0;
}

struct TStorage {
    int Files = 0, Unnamed = 0;
    qint64 Bytes = 0;
};

// The files in the common resources' storage folder, and how many no row names.
TStorage StorageOf(TSQLDatabase& AComRes)
{
    TStorage out;
    const QDir dir(TSQLDataBaseHelper::ExtStgDir(AComRes));
    for (const QFileInfo& file : dir.entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        ++out.Files;
        out.Bytes += file.size();
        const QString name = file.fileName();
        if (!name.endsWith(QLatin1String(".txf"))
            || !TSQLDataBaseHelper::Exists(AComRes, "select 1 from TB_BLOB where FG_BLOBGID=? and FN_SAVEMODE=2", {},
                                           {name.chopped(4)}))
            ++out.Unnamed;
    }
    return out;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const bool chainChild = qEnvironmentVariableIsSet("VB_CHAIN_SESSION");
    const int chain = argc > 4 ? std::max(0, std::atoi(argv[4])) : 0;
    const bool chainCold = argc > 5 && std::atoi(argv[5]) != 0;
    const int renames = argc > 6 ? std::max(0, std::atoi(argv[6])) : 0;
    const bool renameRounds = argc > 7 && std::atoi(argv[7]) != 0;
    const int nodes = argc > 1 ? std::atoi(argv[1]) : 10000;
    QTemporaryDir temp;
    const QString home = argc > 2 ? QString::fromLocal8Bit(argv[2]) : temp.path();
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    QDir().mkpath(home);
    qputenv("VELLUMBOOK_HOME", home.toUtf8());
    const QString comResFile = QDir(home).filePath("TsComRes.db3");
    const QString bodiesFile = QDir(home).filePath(QStringLiteral("bodies_%1.tnb").arg(nodes));
    const QString textFile = QDir(home).filePath(QStringLiteral("bodies_%1.txt").arg(nodes));
    const QString readyMark = bodiesFile + QStringLiteral(".ready");
    if (!QFile::exists(comResFile))
        BwzResToFile(QStringLiteral("TsComRes"), comResFile);
    TSQLDatabase comRes(comResFile);
    AppContext::SetComResDB(&comRes);
    TbwSecVectProvider keys(QDir(home).filePath("vellumbook.ini"));
    AppContext::SetKeyProvider(&keys);
    QElapsedTimer t;
    t.start();
    if (!QFile::exists(readyMark)) {
        MakeBodies(bodiesFile, textFile, nodes);
        std::printf("made %d nodes in %.1f s\n", nodes, t.elapsed() / 1000.0);
    }
    TSQLDatabase bodies(bodiesFile);
    AppContext::SetMainDB(&bodies);
    TSessionProbe probe;
    if (chainChild) {
        const int code = RunChainSession(probe, textFile);
        AppContext::SetMainDB(nullptr);
        AppContext::SetKeyProvider(nullptr);
        AppContext::SetComResDB(nullptr);
        return code;
    }
    const QString guid = TSQLDataBaseHelper::DbGuidStr(bodies).toUpper();
    qint64 version = TSQLDataBaseHelper::LastAltVer(bodies);
    const TPackModeCover cover = PackModeCover(comRes);
    // Every bag stored and packed, bag 0 claiming the base's version: what a
    // session leaves once it has been idle long enough.
    auto cacheStored = [&] {
        int rows = 0, packed = 0;
        qint64 synced = -1;
        TSQLDataBaseHelper::IterData(
            comRes, "select FN_PKGMODE, FN_INT1, FN_INT3 from TB_BLOB where FN_BDT=8 and FC_OWNER=?",
            [&](TSQLRequest& R, bool&) {
                ++rows;
                packed += (DeMaskPackMode(cover, int(R.ColumnInt64(0))) & pkmDeflate) != 0;
                if (R.ColumnInt64(1) == 0)
                    synced = R.ColumnInt64(2);
            },
            {guid});
        return rows > 0 && rows == packed && synced == version;
    };
    // A chain from no stored cache needs none built first.
    if (!(chain > 0 && chainCold) && !cacheStored()) {
        t.restart();
        probe.Run("vellum");
        std::printf("cold build of the text cache: %.1f s\n", t.elapsed() / 1000.0);
        t.restart();
        while (!cacheStored())
            WaitKeepingEvents([] { return false; }, 200);
        std::printf("idle saving stored and packed the bags in %.1f s\n", t.elapsed() / 1000.0);
        TSearchEngine::UninitSearchEngine();
        QFile mark(readyMark);
        Check(mark.open(QIODevice::WriteOnly), "mark the base ready");
    }
    if (!QFile::exists(readyMark)) {
        QFile mark(readyMark);
        Check(mark.open(QIODevice::WriteOnly), "mark the base ready");
    }
    const qint64 textBytes = QFileInfo(textFile).size();
    std::printf("%d nodes, %.1f MB of text (UTF-8)\n", nodes, textBytes / 1e6);
    if (chain > 0) {
        TSearchEngine::UninitSearchEngine();
        TSearchEngine::AwaitCacheRelease(QDeadlineTimer(QDeadlineTimer::Forever));
        if (chainCold) {
            TSQLDataBaseHelper::ExecSql(comRes, "delete from TB_BLOB where FN_BDT in (8, 12) and FC_OWNER=?", {},
                                        {guid});
            TSQLDataBaseHelper::DeleteExtFileGarbage(comRes);
        }
        const auto storedRows = [&](int& APacked) {
            int rows = 0;
            APacked = 0;
            TSQLDataBaseHelper::IterData(
                comRes, "select FN_PKGMODE from TB_BLOB where FN_BDT=8 and FC_OWNER=?",
                [&](TSQLRequest& R, bool&) {
                    ++rows;
                    APacked += (DeMaskPackMode(cover, int(R.ColumnInt64(0))) & pkmDeflate) != 0;
                },
                {guid});
            return rows;
        };
        if (renames > 0) {
            const qint64 journal = bodies.ExecuteInt64("select count(*) from TB_ALTVER");
            for (int i = 0; i < renames; ++i)
                TSQLDataBaseHelper::ExecSql(bodies, "update TB_KENNODE set FC_TITLE=FC_TITLE || ' renamed' where "
                                                    "FN_NODEID=?", {}, {1 + qint64(i) * (nodes / renames)});
            t.restart();
            TDocbaseDM::PurgeJournalAtClose(bodies, true);
            const double closeMs = t.nsecsElapsed() / 1e6;
            TDocbaseDM::AwaitJournalPurges(QDeadlineTimer(QDeadlineTimer::Forever));
            std::printf("%d nodes renamed, the journal of %lld rows purged: the close's part %.0f ms, all done after "
                        "%.0f ms (load %.1f)\n",
                        renames, static_cast<long long>(journal), closeMs, t.nsecsElapsed() / 1e6, LoadAverage());
        }
        int packed = 0;
        int rows = storedRows(packed);
        TStorage storage = StorageOf(comRes);
        std::printf("before the chain: %d text-bag rows (%d packed); storage folder %d files, %.1f MB, %d named by "
                    "no row (load %.1f)\n",
                    rows, packed, storage.Files, storage.Bytes / 1e6, storage.Unnamed, LoadAverage());
        std::fflush(stdout);
        for (int session = 1; session <= chain; ++session) {
            QProcess child;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert("VB_CHAIN_SESSION", "1");
            child.setProcessEnvironment(env);
            child.start(QCoreApplication::applicationFilePath(), {QString::number(nodes), home});
            Check(child.waitForStarted(60000), "start a session");
            // Polled finely: the process end is timed from here.
            QByteArray out;
            while (child.state() != QProcess::NotRunning) {
                child.waitForFinished(1);
                out += child.readAllStandardOutput();
            }
            const double endedAt = MonotonicMs();
            out += child.readAllStandardOutput();
            Check(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, "a session ends well");
            QMap<QString, double> figures;
            for (const QByteArray& line : out.split('\n')) {
                const QList<QByteArray> parts = line.split(' ');
                if (line.startsWith("mismatch"))
                    std::printf("  %s\n", line.constData());
                else if (parts.size() == 2)
                    figures[QString::fromLatin1(parts[0])] = parts[1].toDouble();
            }
            rows = storedRows(packed);
            storage = StorageOf(comRes);
            std::printf("session %d: %d text-bag rows (%d packed); storage folder %d files, %.1f MB, %d named by no "
                        "row; first search %.0f ms (first hits %.0f ms); warm / grep %.2f; exit returned %.0f ms, "
                        "process ended %.0f ms after the exit began (load %.1f)\n",
                        session, rows, packed, storage.Files, storage.Bytes / 1e6, storage.Unnamed,
                        figures.value("first_ms"), figures.value("first_hit_ms"), figures.value("warm_ratio"),
                        figures.value("exit_returned_ms"), endedAt - figures.value("exit_start"), LoadAverage());
            std::fflush(stdout);
        }
        AppContext::SetMainDB(nullptr);
        AppContext::SetKeyProvider(nullptr);
        AppContext::SetComResDB(nullptr);
        return 0;
    }
    if (renameRounds) {
        const QVariant first = TSQLDataBaseHelper::QueryValue(
            bodies, "select FN_NODEID from TB_KENNODE where FN_PNODEID=0 and FN_NODEID>0 order by FN_SIBORD, "
                    "FN_NODEID limit 1");
        auto session = [&](bool ARename, double& AFirstHit) {
            TSearchEngine::UninitSearchEngine();
            TSearchEngine::AwaitCacheRelease(QDeadlineTimer(QDeadlineTimer::Forever));
            if (ARename) {
                TSQLDataBaseHelper::ExecSql(bodies, "update TB_KENNODE set FC_TITLE=FC_TITLE||' x' where FN_NODEID=?",
                                            {}, {first});
                version = TSQLDataBaseHelper::LastAltVer(bodies);
            }
            const double done = probe.Run("vellum");
            AFirstHit = probe.FirstHitMs;
            while (!cacheStored())
                WaitKeepingEvents([] { return false; }, 200);
            return done;
        };
        for (int round = 0; round < rounds; ++round) {
            double plainHit = 0, renamedHit = 0;
            const double plainDone = session(false, plainHit);
            const double renamedDone = session(true, renamedHit);
            std::printf("round %d: first search of a session: first hits %.0f ms, done %.0f ms; after renaming the "
                        "first node: first hits %.0f ms, done %.0f ms (load %.1f)\n",
                        round + 1, plainHit, plainDone, renamedHit, renamedDone, LoadAverage());
            std::fflush(stdout);
        }
        TSearchEngine::UninitSearchEngine();
        TSearchEngine::AwaitCacheRelease(QDeadlineTimer(QDeadlineTimer::Forever));
        AppContext::SetMainDB(nullptr);
        AppContext::SetKeyProvider(nullptr);
        AppContext::SetComResDB(nullptr);
        return 0;
    }
    const char* const words[] = {"vellum", "数据", "κόσμε", "nosuchword"};
    std::vector<double> firstHit, firstEnd, warm, grep;
    for (int round = 0; round < rounds; ++round) {
        TSearchEngine::UninitSearchEngine();
        // A later session is a new process: nothing of the last one is still
        // being freed beside it.
        TSearchEngine::AwaitCacheRelease(QDeadlineTimer(QDeadlineTimer::Forever));
        firstEnd.push_back(probe.Run("vellum"));
        firstHit.push_back(probe.FirstHitMs);
        for (const char* word : words) {
            warm.push_back(probe.Run(QString::fromUtf8(word)));
            const qint64 ours = probe.Hits;
            qint64 theirs = 0;
            grep.push_back(GrepMs(textFile, word, &theirs));
            if (ours != theirs)
                std::printf("  \"%s\": %lld hits, grep counted %lld lines\n", word, static_cast<long long>(ours),
                            static_cast<long long>(theirs));
        }
        std::printf("round %d: first search first hits %.0f ms, done %.0f ms; warm p50 %.1f ms (load %.1f)\n",
                    round + 1, firstHit.back(), firstEnd.back(), Percentile({warm.end() - 4, warm.end()}, 0.5),
                    LoadAverage());
        std::fflush(stdout);
    }
    TSearchEngine::UninitSearchEngine();
    TSearchEngine::AwaitCacheRelease(QDeadlineTimer(QDeadlineTimer::Forever));
    const double warmP95 = Percentile(warm, 0.95), grepP95 = Percentile(grep, 0.95);
    const double goal = 2 * warmP95 + 1000;
    const double worstEnd = *std::max_element(firstEnd.begin(), firstEnd.end());
    std::printf("warm full text in later sessions over %d nodes: p50 %.1f ms, p95 %.1f ms; grep -F -c p50 %.1f ms, "
                "p95 %.1f ms; ratio p50 %.2f, p95 %.2f (target <= 1.2)\n",
                nodes, Percentile(warm, 0.5), warmP95, Percentile(grep, 0.5), grepP95,
                Percentile(warm, 0.5) / Percentile(grep, 0.5), warmP95 / grepP95);
    std::printf("first full text of a session, %d rounds: first hits after %.0f-%.0f ms (target <= %d ms), done "
                "after %.0f-%.0f ms; goal 2 x warm p95 + 1 s = %.0f ms, worst / goal %.2f (target <= 1)\n",
                rounds, *std::min_element(firstHit.begin(), firstHit.end()),
                *std::max_element(firstHit.begin(), firstHit.end()), nodes > 100000 ? 2000 : 1000,
                *std::min_element(firstEnd.begin(), firstEnd.end()), worstEnd, goal, worstEnd / goal);
    const TStorage storage = StorageOf(comRes);
    std::printf("storage folder of the common resources: %d files, %.1f MB, %d named by no row (target 0)\n",
                storage.Files, storage.Bytes / 1e6, storage.Unnamed);
    std::printf("load at the end %.1f\n", LoadAverage());
    AppContext::SetMainDB(nullptr);
    AppContext::SetKeyProvider(nullptr);
    AppContext::SetComResDB(nullptr);
    return 0;
}
