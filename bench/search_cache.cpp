// The search text cache over a kenbase of many nodes whose rich-text bodies
// hold 2 to 20 KB of text each. Prints:
// - the cold build of the cache (every node's texts made; nodes/s),
// - saving it into the common-resources database (unpacked, as a close
//   does), loading the unpacked bags, and packing them as the idle engine
//   does; the bags' LZMA preset and their compression ratio,
// - build and save beside their floor: reading each body's text out of its
//   blob plus packing all that text at the bags' preset, and the ratio,
// - loading it back (text MB/s), beside plain liblzma decoding of the same
//   stored bytes, and the ratio (load / decode; 1.00 = no overhead),
// - the refresh of the warm cache after one node changed: the statements it
//   runs on the base and the notebase, and its time.
//
//   bench_search_cache [node count, default 20000]

#include <lzma.h>
#include <sqlite3.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUuid>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "bench/search_bench_util.h"
#include "common/app/bwAppContext.h"
#include "common/blob/bwBlobRW.h"
#include "common/codec/AbLZMA.h"
#include "common/sqlite/bwSQLite3.h"
#include "store/schema/tsBaseTemplate.h"
#include "store/search/tsDocBaseText.h"
#include "store/search/tsNormalize.h"
#include "store/search/tsSearchTextReq.h"

using namespace TSQLDataBaseHelper;
using namespace SearchBench;

namespace {

// Answers every web archive with its bytes (there are none here).
class TFileText : public ISearchTextRequester {
public:
    bool NeedMhtText(int, const QString& AFileName, qint64, QString& AText) override
    {
        QFile file(AFileName);
        Check(file.open(QIODevice::ReadOnly), "open temp file");
        AText = QString::fromUtf8(file.readAll());
        return true;
    }
};

// Plain liblzma over a stored LZMA stream of the blob store (9-byte header).
qint64 DirectDecode(const QByteArray& AStored, qint64 AOrigSize)
{
    Check(AStored.size() > LzmaHeaderSize, "stored stream");
    lzma_options_lzma opt;
    std::memset(&opt, 0, sizeof(opt));
    const auto props = quint8(AStored[0]);
    opt.lc = props % 9;
    opt.lp = (props / 9) % 5;
    opt.pb = props / 45;
    std::memcpy(&opt.dict_size, AStored.constData() + 1, 4);
    opt.ext_size_low = quint32(AOrigSize);
    opt.ext_size_high = quint32(quint64(AOrigSize) >> 32);
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    Check(lzma_raw_decoder(&s, filters) == LZMA_OK, "lzma_raw_decoder");
    QByteArray out(AOrigSize, Qt::Uninitialized);
    s.next_in = reinterpret_cast<const uint8_t*>(AStored.constData() + LzmaHeaderSize);
    s.avail_in = size_t(AStored.size() - LzmaHeaderSize);
    s.next_out = reinterpret_cast<uint8_t*>(out.data());
    s.avail_out = size_t(out.size());
    const lzma_ret ret = lzma_code(&s, LZMA_FINISH);
    Check(ret == LZMA_STREAM_END || (ret == LZMA_OK && s.avail_out == 0), "lzma decode");
    lzma_end(&s);
    return qint64(s.total_out);
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int nodes = argc > 1 ? std::atoi(argv[1]) : 20000;
    TBenchHome home;
    TSQLDatabase& comres = home.ComRes;
    const QString nbFile = home.MakeNotebase("nb.tnb"), kbFile = home.Dir.filePath("kb.tkb");
    CreateBaseFromTemplate(TBaseTemplate::Kenbase, kbFile);
    auto kb = std::make_unique<TSQLDatabase>(kbFile);
    InsertRec(*kb, "TB_DBSMRY", "FN_DBSID;FG_DBGUID;FC_NAME;FG_AUTHGUID;FN_KBOWNER",
              {1, "{7D2B1A5F-3C4E-4F6A-9B0C-1D2E3F4A5B6C}", "kb", "{00000000-0000-0000-0000-000000000001}", 2});

    QRandomGenerator rng(20151212);
    qint64 bodyChars = 0;
    QList<qint32> ids;
    kb->TransactionBegin();
    for (int i = 0; i < nodes; ++i) {
        const auto id = qint32(InsertRec(*kb, "TB_KENNODE", "FN_PNODEID;FC_TITLE;FN_NODETYPE",
                                         {0, QString("Node %1 %2").arg(i).arg(MakeText(rng, 20)), 1}));
        const QString body = MakeText(rng, 1024 + int(rng.bounded(9 * 1024)));
        bodyChars += body.size();
        WriteRichBody(*kb, id, body);
        ids.append(id);
    }
    kb->Commit();
    auto nbRO = std::make_unique<TSQLDatabase>(nbFile, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, QString());
    auto kbRO = std::make_unique<TSQLDatabase>(kbFile, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, QString());
    Res4FullSrch(nbRO.get(), std::make_shared<TFileText>());
    std::printf("nodes %d, body text %.1f MB (UTF-16)\n", nodes, bodyChars * 2 / 1e6);

    QElapsedTimer t;
    t.start();
    auto text = std::make_unique<TDocBaseText>(kbRO.get());
    text->InitSearch(1);
    for (qint32 id : ids)
        Check(text->GetNodeText(id, fsAll) != nullptr, "node text");
    text->UpgradeMaxAltVer();
    const double build = t.elapsed() / 1000.0;
    std::printf("cold build      %8.2f s  %10.0f nodes/s\n", build, nodes / build);

    t.restart();
    text->SaveAndClose(comres, kb.get());
    text.reset();
    const double save = t.elapsed() / 1000.0;
    std::printf("save (unpacked) %8.2f s\n", save);

    // A close stores the bags unpacked; the next session loads them so, then
    // packs them one by one while the engine is idle.
    t.restart();
    text = std::make_unique<TDocBaseText>(kbRO.get());
    const double loadUnpacked = t.elapsed() / 1000.0;
    Check(!text->LoadFailed(), "load unpacked");
    std::printf("load (unpacked) %8.2f s\n", loadUnpacked);
    t.restart();
    const auto onMain = [&comres](const std::function<void(TSQLDatabase&)>& ADo) {
        ADo(comres);
        return true;
    };
    int packedBags = 0;
    while (text->SaveNextBag(onMain, [] { return false; }))
        ++packedBags;
    Check(!text->HasModifiedBags(), "every bag packed");
    text.reset();
    const double idlePack = t.elapsed() / 1000.0;
    std::printf("idle packing    %8.2f s  (%d bags, at a low priority)\n", idlePack, packedBags);
    qint64 storedBags = 0, bagText = 0;
    IterData(comres, "select FN_BLOBID from TB_BLOB where FN_BDT=8", [&](TSQLRequest& R, bool&) {
        TbwBlobReader raw(&comres, R.ColumnInt64(0), upmNone);
        storedBags += raw.readAll().size();
        bagText += raw.FN_ORIGSIZE();
    });
    std::printf("bags: LZMA preset %d, %.1f MB packed to %.1f MB (ratio %.3f)\n", BagLzmaLevel, bagText / 1e6,
                storedBags / 1e6, double(storedBags) / double(bagText));

    // The floor: each body's text read from its blob and normalised, then all
    // of it packed at the bags' preset.
    t.restart();
    QByteArray allText;
    IterData(*kbRO, "select FN_NODEDATA from TB_KENNODE where FN_NODEDATA is not null", [&](TSQLRequest& R, bool&) {
        TbwBlobReader reader(kbRO.get(), R.ColumnInt64(0), upmBoth);
        const QString plain = tsNormalize(RvContainerPlainText(reader.readAll()), 0);
        allText.append(reinterpret_cast<const char*>(plain.utf16()), plain.size() * 2);
    });
    const double convert = t.elapsed() / 1000.0;
    t.restart();
    {
        QBuffer source(&allText);
        source.open(QIODevice::ReadOnly);
        QBuffer packed;
        packed.open(QIODevice::WriteOnly);
        LzmaEncodeStream(source, packed, -1, BagLzmaLevel);
    }
    const double pack = t.elapsed() / 1000.0;
    std::printf("floor: convert %.2f s + pack %.2f s = %.2f s; build / convert %.2f (target <= 1.5); "
                "build+save+idle packing / floor %.2f\n",
                convert, pack, convert + pack, build / convert, (build + save + idlePack) / (convert + pack));

    // Load: best of three, beside plain decoding of the same stored bytes.
    double load = 1e9, decode = 1e9;
    qint64 textBytes = 0;
    for (int round = 0; round < 3; ++round) {
        t.restart();
        text = std::make_unique<TDocBaseText>(kbRO.get());
        load = std::min(load, t.elapsed() / 1000.0);
        Check(!text->LoadFailed(), "load");
        // Freed unsaved: a close would reorganise the bags.
        AppContext::SetComResDB(nullptr);
        text.reset();
        AppContext::SetComResDB(&comres);
        textBytes = 0;
        t.restart();
        IterData(comres, "select FN_BLOBID from TB_BLOB where FN_BDT=8", [&](TSQLRequest& R, bool&) {
            TbwBlobReader raw(&comres, R.ColumnInt64(0), upmNone);
            Check((raw.OldPM() & pkmDeflate) != 0, "bag row packed");
            const QByteArray stored = raw.readAll();
            textBytes += DirectDecode(stored, raw.FN_ORIGSIZE());
        });
        decode = std::min(decode, t.elapsed() / 1000.0);
    }
    std::printf("load            %8.2f s  %10.1f MB/s\n", load, textBytes / 1e6 / load);
    std::printf("liblzma decode  %8.2f s  %10.1f MB/s\n", decode, textBytes / 1e6 / decode);
    std::printf("ratio load/decode %.2f (target <= 1.2)\n", load / decode);

    // Warm refresh after one node changed.
    text = std::make_unique<TDocBaseText>(kbRO.get());
    text->InitSearch(2);
    for (qint32 id : ids)
        text->GetNodeText(id, fsAll);
    ExecSql(*kb, "update TB_KENNODE set FC_TITLE='changed' where FN_NODEID=?", {}, {ids[nodes / 2]});
    std::atomic<int> statements = 0;
    sqlite3_trace_v2(kbRO->Handle(), SQLITE_TRACE_STMT, CountStatements, &statements);
    sqlite3_trace_v2(nbRO->Handle(), SQLITE_TRACE_STMT, CountStatements, &statements);
    t.restart();
    text->InitSearch(3);
    for (qint32 id : ids)
        Check(text->GetNodeText(id, fsAll) != nullptr, "refresh");
    const double refresh = t.elapsed() / 1000.0;
    std::printf("warm refresh after one change: %d statements, %.3f s\n", statements.load(), refresh);
    sqlite3_trace_v2(kbRO->Handle(), 0, nullptr, nullptr);
    sqlite3_trace_v2(nbRO->Handle(), 0, nullptr, nullptr);
    text->SaveAndClose(comres, kb.get());
    text.reset();
    Res4FullSrch(nullptr, std::shared_ptr<ISearchTextRequester>());
    AppContext::SetComResDB(nullptr);
    return 0;
}
