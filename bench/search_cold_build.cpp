// The cold build of the search text cache (the first full-text search of a
// base with no cache: every node's summary and body text made) beside its
// floor and beside an FTS5 index build over the same texts, in one run:
// - floor: one SQLite scan of the bodies' rows plus liblzma decoding of each,
//   on one thread with one decoder (no container parsing, no normalising);
// - fts5: an FTS5 index built over the bodies' plain texts (the texts are
//   made beforehand; only the inserts and their commit are timed);
// - cold build: the walk in tree order through the cache with the bodies
//   read ahead on worker threads, as a full-text search does, and the same
//   walk reading every body itself (single thread), each as a ratio of the
//   floor and of the FTS5 build.
// Rich-text bodies of 200 to 1,000 characters (about the text per node of a
// real 100k base); a size above 100,000 is made by copying the nodes and
// bodies of the 100,000-node base by SQL.
//
//   bench_search_cold_build [node count, default 10000] [folder that keeps made bases]
//                           [read-ahead workers, default one fewer than the cores]

#include <lzma.h>
#include <sqlite3.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QThread>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/search_bench_util.h"
#include "common/doc/bwRvContainer.h"
#include "store/search/tsDocBaseText.h"
#include "store/search/tsSearchEngine.h"
#include "store/search/tsSearchTextReq.h"

using namespace TSQLDataBaseHelper;
using namespace SearchBench;

namespace {

constexpr int CopiedBaseSize = 100000;
constexpr const char* KbGuid = "{7D2B1A5F-3C4E-4F6A-9B0C-1D2E3F4A5B6C}";

class TNoWebArchives : public ISearchTextRequester {
public:
    bool NeedMhtText(int, const QString&, qint64, QString&) override { return false; }
};

// A kenbase of ANodes nodes with rich-text bodies; a tree whose order is
// not the order of the ids.
void MakeBase(const QString& AFile, int ANodes)
{
    CreateBaseFromTemplate(TBaseTemplate::Kenbase, AFile);
    TSQLDatabase kb(AFile);
    InsertRec(kb, "TB_DBSMRY", "FN_DBSID;FG_DBGUID;FC_NAME;FG_AUTHGUID;FN_KBOWNER",
              {1, KbGuid, "kb", "{00000000-0000-0000-0000-000000000001}", 2});
    QRandomGenerator rng(20151212);
    std::vector<qint32> ids;
    // Rows as the blob writer stores a small body packed with LZMA (its size
    // in the row, -1 in the stream's header), written by two statements: the
    // writer's own round trips made a large base take many minutes.
    TSQLRequest blob, node;
    kb.Check(blob.Prepare(kb, "insert into TB_BLOB (FG_BLOBGID, FN_ORIGSIZE, FN_PKGMODE, FN_PKGSIZE, FN_SAVEMODE, "
                              "FC_OWNER, FN_BDT, FL_DATA) values (?, ?, 1, ?, 1, ?, 1, ?)"));
    kb.Check(node.Prepare(kb, "insert into TB_KENNODE (FN_PNODEID, FC_TITLE, FN_NODETYPE, FC_SOURCE, FN_NODEDATA) "
                              "values (?, ?, 1, ?, ?)"));
    kb.TransactionBegin();
    for (int i = 0; i < ANodes; ++i) {
        const qint32 parent = i < 64 ? 0 : ids[size_t((i * 7) % i)];
        TRvContainer doc;
        doc.PlainText = MakeText(rng, 200 + int(rng.bounded(800)));
        doc.Html = QStringLiteral("<p>") + doc.PlainText.toHtmlEscaped() + QStringLiteral("</p>");
        const QByteArray bytes = RvContainerToBytes(doc);
        QByteArray packed;
        {
            QBuffer source;
            source.setData(bytes);
            source.open(QIODevice::ReadOnly);
            QBuffer target(&packed);
            target.open(QIODevice::WriteOnly);
            LzmaEncodeStream(source, target, -1, 0);
        }
        TSQLRequestHelper::ReExec(blob, {QUuid::createUuid().toString(QUuid::WithBraces).toUpper(),
                                         qint64(bytes.size()), qint64(packed.size()),
                                         QStringLiteral("TB_KENNODE.FN_NODEDATA"), packed});
        blob.Reset();
        const qint64 blobId = sqlite3_last_insert_rowid(kb.Handle());
        TSQLRequestHelper::ReExec(node, {parent, QString("Node %1 %2").arg(i).arg(MakeText(rng, 20)),
                                         MakeText(rng, 12), blobId});
        node.Reset();
        ids.push_back(qint32(sqlite3_last_insert_rowid(kb.Handle())));
    }
    kb.Commit();
}

// Copies the nodes and bodies of the base until it holds ANodes nodes (a
// multiple of its size), each copy under new node and blob ids (the
// template's own rows, under ids below 1, stay single).
void GrowBySql(const QString& AFile, int ANodes)
{
    TSQLDatabase kb(AFile);
    const qint64 nodes = QueryValue(kb, "select count(*) from TB_KENNODE where FN_NODEID > 0").toLongLong();
    const qint64 maxNode = QueryValue(kb, "select max(FN_NODEID) from TB_KENNODE").toLongLong();
    const qint64 maxBlob = QueryValue(kb, "select max(FN_BLOBID) from TB_BLOB").toLongLong();
    kb.TransactionBegin();
    for (qint64 copy = 1; copy * nodes < ANodes; ++copy) {
        const qint64 nodeShift = copy * maxNode, blobShift = copy * maxBlob;
        ExecSql(kb,
                "insert into TB_BLOB (FN_BLOBID, FG_BLOBGID, FN_ORIGSIZE, FN_PKGMODE, FN_PKGSIZE, FN_SAVEMODE, "
                "FC_OWNER, FN_BDT, FL_DATA) select FN_BLOBID + ?, printf('{%s-%s-%s-%s-%s}', hex(randomblob(4)), "
                "hex(randomblob(2)), hex(randomblob(2)), hex(randomblob(2)), hex(randomblob(6))), FN_ORIGSIZE, "
                "FN_PKGMODE, FN_PKGSIZE, FN_SAVEMODE, FC_OWNER, FN_BDT, FL_DATA from TB_BLOB where FN_BDT = 1 and "
                "FN_BLOBID between 1 and ?",
                {}, {blobShift, maxBlob});
        ExecSql(kb,
                "insert into TB_KENNODE (FN_NODEID, FN_PNODEID, FC_TITLE, FN_NODETYPE, FC_SOURCE, FN_NODEDATA) "
                "select FN_NODEID + ?, case when FN_PNODEID = 0 then 0 else FN_PNODEID + ? end, FC_TITLE, "
                "FN_NODETYPE, FC_SOURCE, FN_NODEDATA + ? from TB_KENNODE where FN_NODEID between 1 and ?",
                {}, {nodeShift, nodeShift, blobShift, maxNode});
    }
    kb.Commit();
}

// The base of ANodes nodes in AHome, copied from AKeep (or made there first)
// when a folder is given.
QString PrepareBase(const QString& AHome, const QString& AKeep, int ANodes)
{
    const QString name = QString("kb_%1.tkb").arg(ANodes);
    const QString file = QDir(AHome).filePath(name);
    const QString kept = AKeep.isEmpty() ? QString() : QDir(AKeep).filePath(name);
    if (!kept.isEmpty() && QFile::exists(kept)) {
        Check(QFile::copy(kept, file), "copy kept base");
        return file;
    }
    if (ANodes > CopiedBaseSize && ANodes % CopiedBaseSize == 0) {
        const QString from = PrepareBase(AHome, AKeep, CopiedBaseSize);
        Check(QFile::copy(from, file), "copy base");
        GrowBySql(file, ANodes);
    } else {
        MakeBase(file, ANodes);
    }
    if (!kept.isEmpty()) {
        QDir().mkpath(AKeep);
        TSQLDatabase db(file);
        ExecSql(db, "pragma wal_checkpoint(TRUNCATE)");
        QFile::copy(file, kept);
    }
    return file;
}

// The floor: every body row read by one scan and decoded by one decoder.
double Floor(const QString& AFile, qint64& ABytes)
{
    sqlite3* db = nullptr;
    Check(sqlite3_open_v2(AFile.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK, "open");
    QElapsedTimer t;
    t.start();
    sqlite3_stmt* stmt = nullptr;
    Check(sqlite3_prepare_v2(db, "select FN_ORIGSIZE, FL_DATA from TB_BLOB where FN_BDT = 1", -1, &stmt, nullptr) ==
              SQLITE_OK,
          "prepare floor");
    lzma_stream s = LZMA_STREAM_INIT;
    std::vector<uint8_t> out;
    ABytes = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
        const qint64 size = sqlite3_column_int64(stmt, 0);
        const auto* data = static_cast<const uint8_t*>(sqlite3_column_blob(stmt, 1));
        const int stored = sqlite3_column_bytes(stmt, 1);
        Check(stored > LzmaHeaderSize, "stored body");
        lzma_options_lzma opt;
        std::memset(&opt, 0, sizeof(opt));
        opt.lc = data[0] % 9;
        opt.lp = (data[0] / 9) % 5;
        opt.pb = data[0] / 45;
        std::memcpy(&opt.dict_size, data + 1, 4);
        // One window for every small body, so that the decoder keeps it.
        if (size <= (1 << 20))
            opt.dict_size = 1u << 20;
        opt.ext_size_low = quint32(size);
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
        Check(lzma_raw_decoder(&s, filters) == LZMA_OK, "lzma_raw_decoder");
        out.resize(size_t(size));
        s.next_in = data + LzmaHeaderSize;
        s.avail_in = size_t(stored - LzmaHeaderSize);
        s.next_out = out.data();
        s.avail_out = out.size();
        const lzma_ret ret = lzma_code(&s, LZMA_FINISH);
        Check(ret == LZMA_STREAM_END || (ret == LZMA_OK && s.avail_out == 0), "lzma decode");
        ABytes += size;
    }
    const double secs = t.elapsed() / 1000.0;
    lzma_end(&s);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return secs;
}

// An FTS5 index over the bodies' plain texts; only the inserts are timed.
// Negative when this SQLite has no FTS5.
double Fts5Build(const QString& AHome, TSQLDatabase& AKb)
{
    sqlite3* db = nullptr;
    const QByteArray file = QDir(AHome).filePath("fts.db").toUtf8();
    Check(sqlite3_open(file.constData(), &db) == SQLITE_OK, "open fts");
    sqlite3_exec(db, "pragma journal_mode=off; pragma synchronous=off", nullptr, nullptr, nullptr);
    if (sqlite3_exec(db, "create virtual table T using fts5(body)", nullptr, nullptr, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return -1;
    }
    sqlite3_stmt* insert = nullptr;
    Check(sqlite3_prepare_v2(db, "insert into T(body) values (?)", -1, &insert, nullptr) == SQLITE_OK, "prepare");
    QElapsedTimer t;
    qint64 timed = 0;
    t.start();
    sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
    timed += t.nsecsElapsed();
    IterData(AKb, "select FN_BLOBID from TB_BLOB where FN_BDT = 1", [&](TSQLRequest& R, bool&) {
        TbwBlobReader reader(&AKb, R.ColumnInt64(0), upmBoth);
        const QString text = RvContainerPlainText(reader.readAll());
        t.restart();
        sqlite3_bind_text16(insert, 1, text.utf16(), int(text.size() * 2), SQLITE_STATIC);
        Check(sqlite3_step(insert) == SQLITE_DONE, "fts insert");
        sqlite3_reset(insert);
        timed += t.nsecsElapsed();
    });
    t.restart();
    Check(sqlite3_exec(db, "commit", nullptr, nullptr, nullptr) == SQLITE_OK, "fts commit");
    timed += t.nsecsElapsed();
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return timed / 1e9;
}

double threadCpu()
{
    timespec cpu{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    return double(cpu.tv_sec) + double(cpu.tv_nsec) / 1e9;
}

// The cold build as a whole-base full-text search makes it: the walk in tree
// order, the bodies read ahead by AThreads workers (0: on the walk). The
// time, and the processor time of the walk's own thread in AWalkCpu (on a
// busy machine the walk waits for a processor beside its workers).
double ColdBuild(TSQLDatabase& AKbRO, TSQLDatabase& AComRes, const std::vector<qint32>& ATree, int AThreads,
                 double& AWalkCpu)
{
    TDocBaseText::SetReadAheadThreads(AThreads);
    const double cpu = threadCpu();
    QElapsedTimer t;
    t.start();
    auto text = std::make_unique<TDocBaseText>(&AKbRO);
    text->InitSearch(1);
    text->ReadAhead(ATree, fsAll);
    for (qint32 id : ATree)
        Check(text->GetNodeText(id, fsAll) != nullptr, "node text");
    text->EndReadAhead();
    text->UpgradeMaxAltVer();
    const double secs = t.elapsed() / 1000.0;
    AWalkCpu = threadCpu() - cpu;
    // Freed unsaved: the next build starts cold again.
    AppContext::SetComResDB(nullptr);
    text.reset();
    AppContext::SetComResDB(&AComRes);
    TDocBaseText::SetReadAheadThreads(-1);
    return secs;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int nodes = argc > 1 ? std::atoi(argv[1]) : 10000;
    const QString keep = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QString();
    const int workers = argc > 3 ? std::atoi(argv[3]) : -1;
    TBenchHome home;
    const QString nbFile = home.MakeNotebase("nb.tnb");
    QElapsedTimer t;
    t.start();
    const QString kbFile = PrepareBase(home.Dir.path(), keep, nodes);
    std::printf("nodes %d (base ready in %.1f s), %d cores, load %.1f\n", nodes, t.elapsed() / 1000.0,
                QThread::idealThreadCount(), LoadAverage());

    auto nbRO = std::make_unique<TSQLDatabase>(nbFile, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, QString());
    auto kbRO = std::make_unique<TSQLDatabase>(kbFile, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, QString());
    Res4FullSrch(nbRO.get(), std::make_shared<TNoWebArchives>());
    std::vector<qint32> tree;
    for (const TTreeRow& row : ReadWholeTree(*kbRO))
        tree.push_back(row.NodeId);
    Check(int(tree.size()) >= nodes, "tree holds every node");

    // Each figure the best of its rounds; the rounds alternate, so that a
    // change in the machine's load meets all of them alike.
    const int rounds = nodes <= 100000 ? 3 : 1;
    double floor = 1e9, fts = 1e9, ahead = 1e9, alone = 1e9, aheadCpu = 0, aloneCpu = 0;
    qint64 bodyBytes = 0;
    for (int round = 0; round < rounds; ++round) {
        floor = std::min(floor, Floor(kbFile, bodyBytes));
        double cpu = 0;
        const double aheadNow = ColdBuild(*kbRO, home.ComRes, tree, workers, cpu);
        if (aheadNow < ahead) {
            ahead = aheadNow;
            aheadCpu = cpu;
        }
        if (round == 0 || nodes <= 100000) {
            const double aloneNow = ColdBuild(*kbRO, home.ComRes, tree, 0, cpu);
            if (aloneNow < alone) {
                alone = aloneNow;
                aloneCpu = cpu;
            }
        }
        if (round == 0) {
            TSQLDatabase kb(kbFile);
            fts = Fts5Build(home.Dir.path(), kb);
        }
    }
    std::printf("body text %.1f MB (UTF-8 containers, unpacked)\n", bodyBytes / 1e6);
    std::printf("floor (scan + liblzma, 1 thread) %8.2f s  %10.0f nodes/s\n", floor, nodes / floor);
    if (fts > 0)
        std::printf("fts5 index build                 %8.2f s  %10.0f nodes/s\n", fts, nodes / fts);
    else
        std::printf("fts5 index build: this SQLite has no FTS5\n");
    std::printf("cold build, read ahead            %8.2f s  %10.0f nodes/s  %.2fx floor (goal <= 1.5)", ahead,
                nodes / ahead, ahead / floor);
    if (fts > 0)
        std::printf("  %.2fx fts5", ahead / fts);
    std::printf("\n  the walk's own thread: %.2f s of processor time (%.2fx floor)\n", aheadCpu, aheadCpu / floor);
    std::printf("cold build, walk alone            %8.2f s  %10.0f nodes/s  %.2fx floor\n", alone, nodes / alone,
                alone / floor);
    std::printf("  the walk's own thread: %.2f s of processor time\n", aloneCpu);
    std::printf("load at the end %.1f\n", LoadAverage());
    Res4FullSrch(nullptr, std::shared_ptr<ISearchTextRequester>());
    AppContext::SetComResDB(nullptr);
    return 0;
}
