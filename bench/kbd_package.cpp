// Kenbase packages: packing and unpacking a kenbase of about N MiB (bodies of
// mixed text inside the base, a tenth of it in external files), against
// liblzma called directly on the same database bytes, file to file. Prints
// MB/s for each and the time ratio package/direct (the package adds the
// online backup, the ZIP parts and the checks on unpacking). Both the wall
// time and the process's CPU time are printed; on a busy machine the CPU
// time is the fairer measure, and the ratio is taken from it.
//
//   bench_kbd_package [MiB, default 200]

#include <lzma.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUuid>
#include <cstdio>
#include <ctime>
#include <functional>

#include "common/codec/AbLZMA.h"
#include "common/memtable/bwMemTable.h"
#include "common/sqlite/bwSQLite3.h"
#include "store/kbd/tsDBPacker.h"
#include "store/schema/tsBaseTemplate.h"

namespace {

// Prints what failed to stderr and ends the process with status 1, so a broken step never yields a
// timing.
void Require(bool ACondition, const char* AWhat)
{
    if (!ACondition) {
        std::fprintf(stderr, "failed: %s\n", AWhat);
        std::exit(1);
    }
}

// Text that compresses about as well as notes do, with some noise.
QByteArray Body(QRandomGenerator& ARng, int ASize)
{
    // Words picked at random, some multi-byte in UTF-8, make text that repeats as notes do; the
    // rare random bytes below add the noise.
    static const char* const words[] = {"kenbase ", "package ", "notes ", "of ",     "the ",    "图书 ",
                                        "<p>",      "</p>\n",   "2016 ",  "search ", "vellum ", "index "};
    QByteArray data;
    data.reserve(ASize);
    while (data.size() < ASize) {
        // About one pick in 100 appends 32 random bytes instead of a word.
        if (ARng.bounded(100) == 0)
            for (int i = 0; i < 32; ++i)
                data.append(char(ARng.generate() & 0xFF));
        else
            data.append(words[ARng.bounded(int(std::size(words)))]);
    }
    // The last word may run past ASize, so the body is cut back to exactly ASize bytes.
    data.truncate(ASize);
    return data;
}

struct TTimes {
    double Wall;
    double Cpu;
};

// CLOCK_PROCESS_CPUTIME_ID counts the CPU time of every thread of this process, so work done on
// other threads during a call is counted too.
double CpuNow()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

// Both clocks are read around the one call: wall time from QElapsedTimer, CPU time as the
// difference of two CpuNow readings.
TTimes Seconds(const std::function<void()>& AWork)
{
    QElapsedTimer t;
    t.start();
    const double cpu = CpuNow();
    AWork();
    return {double(t.nsecsElapsed()) / 1e9, CpuNow() - cpu};
}

// liblzma raw LZMA1, level 5 with a 16 MiB dictionary, streamed between files.
void DirectCode(const QString& ASource, const QString& ATarget, bool AEncode, qint64 ASize)
{
    // A raw LZMA1 stream carries no header, so the decoder must be given the settings by hand: the
    // same dictionary, lc 3 and pb 2, and the uncompressed size.
    lzma_options_lzma opt{};
    if (AEncode) {
        lzma_lzma_preset(&opt, 5);
        opt.dict_size = LzmaDefaultDictSize;
    } else {
        opt.dict_size = LzmaDefaultDictSize;
        opt.lc = 3;
        opt.pb = 2;
        lzma_set_ext_size(opt, quint64(ASize));
    }
    // The filter chain ends with LZMA_VLI_UNKNOWN, as liblzma requires.
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    Require((AEncode ? lzma_raw_encoder(&s, filters) : lzma_raw_decoder(&s, filters)) == LZMA_OK, "direct coder");
    QFile in(ASource), out(ATarget);
    Require(in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly), "direct files");
    // Input and output go through 1 MiB buffers each.
    std::vector<char> ib(1 << 20), ob(1 << 20);
    bool ended = false;
    lzma_ret ret = LZMA_OK;
    s.next_out = reinterpret_cast<uint8_t*>(ob.data());
    s.avail_out = ob.size();
    while (ret != LZMA_STREAM_END) {
        // Input is refilled only once the coder has used all of it; a short read means the file
        // ended, and from then on LZMA_FINISH is passed.
        if (s.avail_in == 0 && !ended) {
            const qint64 n = in.read(ib.data(), qint64(ib.size()));
            s.next_in = reinterpret_cast<const uint8_t*>(ib.data());
            s.avail_in = size_t(n);
            ended = n < qint64(ib.size());
        }
        ret = lzma_code(&s, ended ? LZMA_FINISH : LZMA_RUN);
        Require(ret == LZMA_OK || ret == LZMA_STREAM_END, "direct code");
        // The output buffer is written out when full, and once more at the stream end for the part
        // that is left.
        if (s.avail_out == 0 || ret == LZMA_STREAM_END) {
            out.write(ob.data(), qint64(ob.size() - s.avail_out));
            s.next_out = reinterpret_cast<uint8_t*>(ob.data());
            s.avail_out = ob.size();
        }
    }
    lzma_end(&s);
}

void Report(const char* AWhat, qint64 ABytes, TTimes AOurs, TTimes ADirect)
{
    const double mb = double(ABytes) / 1e6;
    std::printf("%-7s package %7.2f MB/s CPU (%6.2f s CPU, %6.2f s wall)   direct liblzma %7.2f MB/s CPU (%6.2f s CPU, "
                "%6.2f s wall)   CPU time ratio %.3f\n",
                AWhat, mb / AOurs.Cpu, AOurs.Cpu, AOurs.Wall, mb / ADirect.Cpu, ADirect.Cpu, ADirect.Wall,
                AOurs.Cpu / ADirect.Cpu);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The size in MiB is also the number of 1 MiB bodies made; it defaults to 200.
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 200;
    QTemporaryDir dir;
    const QString kb = dir.filePath("bench.tkb");
    CreateBaseFromTemplate(TBaseTemplate::Kenbase, kb);
    // A fixed seed makes the same bodies on every run.
    QRandomGenerator rng(2016);
    {
        TSQLDatabase db(kb);
        TSQLDataBaseHelper::InsertRec(db, "TB_DBSMRY", "FN_DBSID;FG_DBGUID;FC_NAME;FG_AUTHGUID;FN_KBOWNER",
                                      {1, QUuid::createUuid().toString().toUpper(), "bench",
                                       QUuid::createUuid().toString().toUpper(), 2});
        const QString ext = dir.filePath("bench.txs");
        QDir().mkpath(ext);
        // All the inserts go in one transaction.
        db.TransactionBegin();
        for (qint64 i = 0; i < mib; ++i) {
            const QString gid = QUuid::createUuid().toString().toUpper();
            // Every tenth body (i = 9, 19, ...) goes to a .txf file in the bench.txs folder, with
            // a TB_BLOB row of save mode 2 and no data; the others are stored in FL_DATA with mode
            // 1. For 200 MiB that gives 20 files and 180 bodies inside.
            if (i % 10 == 9) {
                QFile f(ext + "/" + gid + ".txf");
                Require(f.open(QIODevice::WriteOnly), "external file");
                f.write(Body(rng, 1 << 20));
                TSQLDataBaseHelper::InsertRec(db, "TB_BLOB", "FG_BLOBGID;FN_SAVEMODE", {gid, 2});
            } else {
                TSQLDataBaseHelper::InsertRec(db, "TB_BLOB", "FG_BLOBGID;FN_SAVEMODE;FL_DATA",
                                              {gid, 1, Body(rng, 1 << 20)});
            }
        }
        db.Commit();
    }
    // Only the database file's size is taken; both reports and the direct decoder use it.
    const qint64 dbSize = QFileInfo(kb).size();
    std::printf("kenbase %.1f MB in the base, %lld external files of 1 MiB\n", double(dbSize) / 1e6, mib / 10);

    // Pack is given a one-row table with a new GUID in FG_OBJGUID.
    TMemTableEh props;
    TMTFieldDef guid;
    guid.Name = "FG_OBJGUID";
    guid.DataType = 10;
    props.AddField(guid);
    props.Open();
    props.Append();
    props.SetFieldValue("FG_OBJGUID", QUuid::createUuid().toString().toUpper());
    props.Post();

    const QString pkg = dir.filePath("bench.KBD");
    const TTimes pack = Seconds([&] { TtsDBPacker::Pack(kb, pkg, QString(), props, TtsDBPacker::DefaultSpanSize); });
    const QString raw = dir.filePath("direct.lzma");
    // The direct coder reads only the database file.
    const TTimes directEnc = Seconds([&] { DirectCode(kb, raw, true, dbSize); });
    Report("pack", dbSize, pack, directEnc);

    TMemTableEh back;
    const QString target = dir.filePath("out/bench.tkb");
    QDir().mkpath(dir.filePath("out"));
    // The target folder is made beforehand.
    const TTimes unpack = Seconds([&] { TtsDBPacker::Unpack(pkg, target, back); });
    const TTimes directDec = Seconds([&] { DirectCode(raw, dir.filePath("direct.db"), false, dbSize); });
    Report("unpack", dbSize, unpack, directDec);
    // The unpacked database must be as large as the one packed.
    Require(QFileInfo(target).size() == dbSize, "unpacked size");
    return 0;
}
