// Writes and reads back blobs of mixed sizes (1 KB to 4 MB, log-uniform; text
// and incompressible bytes alternating) through the blob store, and the same
// bytes through plain SQLite inserts with liblzma called directly (the same
// LZMA settings). Prints the time of each path and the ratio store/direct
// (1.00 = no overhead). Both paths keep every blob in its row and write in one
// transaction, so they do the same storage work; each blob goes through both
// paths in turn, so a busy machine slows both alike.
// Then, in several rounds, the reads alone of small blobs (200 bytes to
// 4 KB, where the cost of setting up each read shows) and of large ones
// (1 to 4 MB), with the ratio store/direct of each; for small blobs also
// with either path always going first, which shows how much a fixed order
// favours the path that goes second.
//
//   bench_blob_store [blob count, default 2000] [rounds, default 3]

#include <lzma.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUuid>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "common/base/bwLogger.h"
#include "common/blob/bwBlobRW.h"
#include "common/codec/AbLZMA.h"
#include "common/sqlite/bwSQLite3.h"
#include "store/schema/tsBaseTemplate.h"

namespace {

struct TBlobSpec {
    qint64 Size;
    bool Text;
    quint32 Seed;
};

QByteArray MakeContent(const TBlobSpec& ASpec)
{
    static const char* const words[] = {"the ", "knowledge ", "base ", "of ", "notes ", "and ", "search ", "index ",
                                        "rich ", "text ", "<p>", "</p>\r\n", "vellum ", "2016-04-24 ", "42 "};
    QByteArray data(ASpec.Size, Qt::Uninitialized);
    QRandomGenerator rng(ASpec.Seed);
    if (!ASpec.Text) {
        rng.fillRange(reinterpret_cast<quint32*>(data.data()), data.size() / 4);
        for (qint64 i = data.size() / 4 * 4; i < data.size(); ++i)
            data[i] = char(rng.generate());
        return data;
    }
    for (qint64 i = 0; i < ASpec.Size;)
        for (const char* w = words[rng.bounded(int(std::size(words)))]; *w && i < ASpec.Size; ++w)
            data[i++] = *w;
    return data;
}

void Check(bool AOk, const char* AWhat)
{
    if (!AOk) {
        std::fprintf(stderr, "failed: %s\n", AWhat);
        std::exit(1);
    }
}

// The store's LZMA settings: level 5, lc 3, lp 0, pb 2, the dictionary
// 16 MiB or the input size when smaller, no end marker.
QByteArray DirectEncode(const QByteArray& AData)
{
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, 5);
    opt.dict_size = quint32(qBound<qint64>(LZMA_DICT_SIZE_MIN, AData.size(), LzmaDefaultDictSize));
    opt.lc = 3;
    opt.lp = 0;
    opt.pb = 2;
    opt.ext_flags = 0;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    Check(lzma_raw_encoder(&s, filters) == LZMA_OK, "lzma_raw_encoder");
    QByteArray out(AData.size() + AData.size() / 2 + 4096, Qt::Uninitialized);
    s.next_in = reinterpret_cast<const uint8_t*>(AData.constData());
    s.avail_in = size_t(AData.size());
    s.next_out = reinterpret_cast<uint8_t*>(out.data());
    s.avail_out = size_t(out.size());
    Check(lzma_code(&s, LZMA_FINISH) == LZMA_STREAM_END, "lzma encode");
    out.resize(qsizetype(s.total_out));
    lzma_end(&s);
    return out;
}

QByteArray DirectDecode(const void* AData, size_t ASize, qint64 AOrigSize, quint32 ADict)
{
    lzma_options_lzma opt;
    std::memset(&opt, 0, sizeof(opt));
    opt.dict_size = ADict;
    opt.lc = 3;
    opt.pb = 2;
    opt.ext_size_low = quint32(AOrigSize);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    Check(lzma_raw_decoder(&s, filters) == LZMA_OK, "lzma_raw_decoder");
    QByteArray out(AOrigSize, Qt::Uninitialized);
    s.next_in = static_cast<const uint8_t*>(AData);
    s.avail_in = ASize;
    s.next_out = reinterpret_cast<uint8_t*>(out.data());
    s.avail_out = size_t(out.size());
    const lzma_ret ret = lzma_code(&s, LZMA_FINISH);
    Check(ret == LZMA_STREAM_END || (ret == LZMA_OK && s.avail_out == 0), "lzma decode");
    lzma_end(&s);
    return out;
}

struct TTimes {
    double Write = 0;
    double Read = 0;
};

double Seconds(QElapsedTimer& ATimer)
{
    return double(ATimer.nsecsElapsed()) / 1e9;
}

// The blob store on a notebase whose threshold keeps every blob in its row.
class TStorePath {
public:
    explicit TStorePath(const QString& AFolder) : FFile(AFolder + "/store.db3")
    {
        CreateBaseFromTemplate(TBaseTemplate::Notebase, FFile);
        FDB = std::make_unique<TSQLDatabase>(FFile);
        TSQLDataBaseHelper::ExecSql(*FDB,
                                    "insert into TB_DBSMRY(FN_DBSID,FG_DBGUID,FC_NAME,FG_AUTHGUID,FN_KBOWNER,"
                                    "FN_ESTHRESHOD) values(1,?,'B',?,4,?)",
                                    {},
                                    {QUuid::createUuid().toString().toUpper(),
                                     QUuid::createUuid().toString().toUpper(), qint64(1) << 40});
    }
    TSQLDatabase& DB() { return *FDB; }
    qint64 Write(const QByteArray& AContent)
    {
        TbwBlobWriter w(FDB.get(), 0, pkmDeflate);
        w.Write(AContent.constData(), AContent.size());
        w.CloseBlob();
        return w.BlobId();
    }
    qint64 Read(qint64 AId)
    {
        TbwBlobReader r(FDB.get(), AId, upmBoth);
        QByteArray back(r.size(), Qt::Uninitialized);
        Check(r.Read(back.data(), back.size()) == back.size(), "store read");
        return back.size();
    }

private:
    QString FFile;
    std::unique_ptr<TSQLDatabase> FDB;
};

// Plain SQLite with liblzma called directly.
class TDirectPath {
public:
    explicit TDirectPath(const QString& AFolder)
    {
        Check(sqlite3_open(QFile::encodeName(AFolder + "/direct.db3").constData(), &FDB) == SQLITE_OK, "open");
        Check(sqlite3_exec(FDB, "create table T(ID integer primary key, SIZE integer, DATA blob)", nullptr, nullptr,
                           nullptr) == SQLITE_OK,
              "create");
        Check(sqlite3_prepare_v2(FDB, "insert into T(SIZE,DATA) values(?,?)", -1, &FIns, nullptr) == SQLITE_OK,
              "prepare");
        Check(sqlite3_prepare_v2(FDB, "select SIZE,DATA from T where ID=?", -1, &FSel, nullptr) == SQLITE_OK,
              "prepare");
    }
    ~TDirectPath()
    {
        sqlite3_finalize(FIns);
        sqlite3_finalize(FSel);
        sqlite3_close(FDB);
    }
    sqlite3* DB() { return FDB; }
    qint64 Write(const QByteArray& AContent)
    {
        const QByteArray packed = DirectEncode(AContent);
        sqlite3_bind_int64(FIns, 1, AContent.size());
        sqlite3_bind_blob64(FIns, 2, packed.constData(), sqlite3_uint64(packed.size()), SQLITE_STATIC);
        Check(sqlite3_step(FIns) == SQLITE_DONE, "insert");
        sqlite3_reset(FIns);
        return sqlite3_last_insert_rowid(FDB);
    }
    qint64 Read(qint64 AId)
    {
        sqlite3_bind_int64(FSel, 1, AId);
        Check(sqlite3_step(FSel) == SQLITE_ROW, "select");
        const qint64 size = sqlite3_column_int64(FSel, 0);
        const QByteArray back =
            DirectDecode(sqlite3_column_blob(FSel, 1), size_t(sqlite3_column_bytes(FSel, 1)), size,
                         quint32(qBound<qint64>(LZMA_DICT_SIZE_MIN, size, LzmaDefaultDictSize)));
        sqlite3_reset(FSel);
        return back.size();
    }

private:
    sqlite3* FDB = nullptr;
    sqlite3_stmt* FIns = nullptr;
    sqlite3_stmt* FSel = nullptr;
};

// The order in which each blob goes through the two paths. The second
// decoding or encoding of the same bytes runs faster (the processor has just
// seen the same branches), so a fixed order favours the path that goes
// second; alternating cancels that out.
enum TOrder { orAlternate, orStoreFirst, orDirectFirst };

// Each blob goes through both paths one after the other, so that both see
// the same load of a shared machine.
void Run(const QString& AFolder, const std::vector<TBlobSpec>& ASpecs, TTimes& AStore, TTimes& ADirect,
         TOrder AOrder = orAlternate)
{
    QDir(AFolder).removeRecursively();
    QDir().mkpath(AFolder);
    TStorePath store(AFolder);
    TDirectPath direct(AFolder);
    QElapsedTimer timer;
    const auto storeFirst = [AOrder](size_t AIndex) {
        return AOrder == orStoreFirst || (AOrder == orAlternate && AIndex % 2 == 0);
    };
    // Runs AStep of both paths in the blob's order, adding the times.
    const auto both = [&](size_t AIndex, double& AStoreTime, double& ADirectTime,
                          const std::function<void()>& AStoreStep, const std::function<void()>& ADirectStep) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool storeTurn = (turn == 0) == storeFirst(AIndex);
            timer.start();
            (storeTurn ? AStoreStep : ADirectStep)();
            (storeTurn ? AStoreTime : ADirectTime) += Seconds(timer);
        }
    };
    std::vector<std::pair<qint64, qint64>> ids(ASpecs.size());
    store.DB().TransactionBegin();
    sqlite3_exec(direct.DB(), "begin", nullptr, nullptr, nullptr);
    for (size_t i = 0; i < ASpecs.size(); ++i) {
        const QByteArray content = MakeContent(ASpecs[i]);
        both(
            i, AStore.Write, ADirect.Write, [&] { ids[i].first = store.Write(content); },
            [&] { ids[i].second = direct.Write(content); });
    }
    timer.start();
    store.DB().Commit();
    AStore.Write += Seconds(timer);
    timer.start();
    sqlite3_exec(direct.DB(), "commit", nullptr, nullptr, nullptr);
    ADirect.Write += Seconds(timer);
    for (size_t i = 0; i < ids.size(); ++i) {
        both(
            i, AStore.Read, ADirect.Read, [&] { Check(store.Read(ids[i].first) == ASpecs[i].Size, "store size"); },
            [&] { Check(direct.Read(ids[i].second) == ASpecs[i].Size, "direct size"); });
    }
}

// ACount blobs of AMinSize to AMaxSize bytes, log-uniform, text and
// incompressible bytes alternating.
std::vector<TBlobSpec> MakeSpecs(int ACount, qint64 AMinSize, qint64 AMaxSize, quint32 ASeed)
{
    std::vector<TBlobSpec> specs;
    QRandomGenerator rng(ASeed);
    for (int i = 0; i < ACount; ++i) {
        const double e = rng.generateDouble() * std::log(double(AMaxSize) / double(AMinSize));
        specs.push_back({qint64(double(AMinSize) * std::exp(e)), i % 2 == 0, ASeed + quint32(i)});
    }
    return specs;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("VELLUMBOOK_HOME", QFile::encodeName(home.path()));
    InitLogger(llError);
    const int count = argc > 1 ? std::atoi(argv[1]) : 2000;

    std::vector<TBlobSpec> specs;
    QRandomGenerator rng(2016);
    qint64 total = 0;
    for (int i = 0; i < count; ++i) {
        const double e = rng.generateDouble() * std::log(4096.0);  // 1 KB .. 4 MB
        const qint64 size = qint64(1024.0 * std::exp(e));
        specs.push_back({size, i % 2 == 0, quint32(i + 1)});
        total += size;
    }
    const double mb = double(total) / (1024.0 * 1024.0);
    std::printf("%d blobs, %.1f MiB\n", count, mb);

    QTemporaryDir dir;
    TTimes store, direct;
    Run(dir.path(), specs, store, direct);
    std::printf("%-8s %12s %12s %12s %12s\n", "", "write s", "write MB/s", "read s", "read MB/s");
    std::printf("%-8s %12.2f %12.1f %12.2f %12.1f\n", "store", store.Write, mb / store.Write, store.Read,
                mb / store.Read);
    std::printf("%-8s %12.2f %12.1f %12.2f %12.1f\n", "direct", direct.Write, mb / direct.Write, direct.Read,
                mb / direct.Read);
    std::printf("ratio store/direct: write %.2f, read %.2f, both %.2f\n", store.Write / direct.Write,
                store.Read / direct.Read, (store.Write + store.Read) / (direct.Write + direct.Read));

    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    struct TSizeClass {
        const char* Name;
        int Count;
        qint64 Min, Max;
    };
    const TSizeClass classes[] = {{"small (200 B - 4 KB)", 5000, 200, 4096},
                                  {"large (1 - 4 MB)", 12, 1 << 20, 4 << 20}};
    const char* const orders[] = {"alternating", "store first", "direct first"};
    for (int round = 0; round < rounds; ++round) {
        for (const TSizeClass& c : classes) {
            for (TOrder order : {orAlternate, orStoreFirst, orDirectFirst}) {
                // The other orders only show the bias of a fixed one.
                if (order != orAlternate && &c != &classes[0])
                    continue;
                TTimes s, d;
                Run(dir.filePath(QStringLiteral("reads")), MakeSpecs(c.Count, c.Min, c.Max, quint32(7 + round)), s,
                    d, order);
                std::printf("round %d, %d %s blobs, %s: read store %.1f ms, direct %.1f ms, ratio %.2f%s\n",
                            round + 1, c.Count, c.Name, orders[order], s.Read * 1e3, d.Read * 1e3, s.Read / d.Read,
                            order == orAlternate ? " (target <= 1.2)" : "");
            }
        }
    }
    FreeLogger();
    return 0;
}
