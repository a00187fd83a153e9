// Throughput of the codec layers against the libraries called directly:
// LZMA packing and unpacking of 64 MiB of mixed text, and AES enciphering and
// deciphering of the same bytes. Prints MB/s for each and the ratio
// ours/direct (1.00 = no overhead).
//
//   bench_lzma_aes [MiB]

#include <openssl/evp.h>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <cstdio>
#include <functional>
#include <lzma.h>

#include "common/codec/AbLZMA.h"
#include "common/codec/AbLZMAStream.h"
#include "common/codec/bwCrypto.h"

namespace {

// The fixed seed gives the same text on every run; about one pick in 200 appends 64 random bytes,
// and the result is cut to exactly ASize.
QByteArray MixedText(qint64 ASize)
{
    static const char* const words[] = {"the ",    "knowledge ", "base ",    "of ",       "notes ",  "and ",
                                        "2016-04-24 ", "search ", "index ",   "rich ",     "text ",   "<p>",
                                        "</p>\r\n", "vellum ",   "图书馆 ",   "{8-4-4} ",  "42 ",     "é "};
    QByteArray data;
    data.reserve(ASize);
    QRandomGenerator rng(12345);
    while (data.size() < ASize) {
        if (rng.bounded(200) == 0) {
            for (int i = 0; i < 64; ++i)
                data.append(char(rng.generate() & 0xFF));
        } else {
            data.append(words[rng.bounded(int(std::size(words)))]);
        }
    }
    data.truncate(ASize);
    return data;
}

// Best of ARuns timings (the machine may be busy with other work).
double Seconds(const std::function<void()>& AWork, int ARuns = 1)
{
    // Only the fastest run is kept.
    double best = 1e300;
    for (int i = 0; i < ARuns; ++i) {
        QElapsedTimer t;
        t.start();
        AWork();
        best = qMin(best, double(t.nsecsElapsed()) / 1e9);
    }
    return best;
}

// Output buffers get their room beforehand, as the direct calls do.
QByteArray Room(qint64 ASize)
{
    // Reserving the room keeps QBuffer's reallocation out of the timings.
    QByteArray b;
    b.reserve(ASize);
    return b;
}

// AES runs take little time, so their best is taken over more runs.
constexpr int FastRuns = 5;

// The ratio is ADirect/AOurs, which equals the MB/s of ours over that of direct: 0.50 s direct and
// 0.60 s ours give 0.833.
void Report(const char* AWhat, qint64 ABytes, double AOurs, double ADirect)
{
    const double mb = double(ABytes) / 1e6;
    std::printf("%-28s ours %8.1f MB/s   direct %8.1f MB/s   ours/direct %.3f\n", AWhat, mb / AOurs,
                mb / ADirect, ADirect / AOurs);
}

// Prints the direct memory-only throughput on a line of its own beneath.
void ReportWithMemory(const char* AWhat, qint64 ABytes, double AOurs, double ADirect, double AMemoryOnly)
{
    Report(AWhat, ABytes, AOurs, ADirect);
    std::printf("%-28s (direct memory to memory %8.1f MB/s)\n", "", double(ABytes) / 1e6 / AMemoryOnly);
}

void Require(bool AOk, const char* AWhat)
{
    if (!AOk) {
        std::fprintf(stderr, "FAILED: %s\n", AWhat);
        std::exit(1);
    }
}

// liblzma called directly with the same settings as our whole-stream routines.
QByteArray DirectEncode(const QByteArray& AData)
{
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, 5);
    // The dictionary is the default size, cut down to the data's size but never below 4096 bytes;
    // 1000 bytes of data get 4096.
    opt.dict_size = qMin<quint32>(LzmaDefaultDictSize, quint32(qMax<qint64>(AData.size(), 4096)));
    opt.ext_flags = 0;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    Require(lzma_raw_encoder(&s, filters) == LZMA_OK, "direct encoder");
    // The output gets the input size plus a quarter plus 64 KiB, so one LZMA_FINISH call is
    // expected to end the stream; if it does not, Require stops the run.
    QByteArray out(AData.size() + AData.size() / 4 + 65536, Qt::Uninitialized);
    s.next_in = reinterpret_cast<const uint8_t*>(AData.constData());
    s.avail_in = size_t(AData.size());
    s.next_out = reinterpret_cast<uint8_t*>(out.data());
    s.avail_out = size_t(out.size());
    Require(lzma_code(&s, LZMA_FINISH) == LZMA_STREAM_END, "direct encode");
    // The buffer is cut to the bytes liblzma produced.
    out.truncate(qsizetype(s.total_out));
    lzma_end(&s);
    return out;
}

QByteArray DirectDecode(const QByteArray& ARaw, qint64 ASize)
{
    lzma_options_lzma opt{};
    // The decoder gets the default dictionary whatever the data's size, with lc 3 and pb 2, and
    // the uncompressed size set through lzma_set_ext_size.
    opt.dict_size = LzmaDefaultDictSize;
    opt.lc = 3;
    opt.pb = 2;
    lzma_set_ext_size(opt, quint64(ASize));
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    Require(lzma_raw_decoder(&s, filters) == LZMA_OK, "direct decoder");
    // The output is sized to exactly ASize, and one LZMA_RUN call must reach LZMA_STREAM_END.
    QByteArray out(ASize, Qt::Uninitialized);
    s.next_in = reinterpret_cast<const uint8_t*>(ARaw.constData());
    s.avail_in = size_t(ARaw.size());
    s.next_out = reinterpret_cast<uint8_t*>(out.data());
    s.avail_out = size_t(out.size());
    Require(lzma_code(&s, LZMA_RUN) == LZMA_STREAM_END, "direct decode");
    lzma_end(&s);
    return out;
}

// OpenSSL called directly: the chained full blocks (the tails are a few
// bytes and left out). With devices, the data goes through QBuffers in 64 KB
// pieces as it does through our layers, so the ratio shows the layers' own
// cost; the memory-only figure is printed beside it.
class TDirectCipher {
public:
    // AES-128-CBC with AesFixedIV; padding is off, so only whole 16-byte blocks are handled and no
    // final call is needed.
    TDirectCipher(const uchar* AKey, bool ADecrypt) : FCtx(EVP_CIPHER_CTX_new())
    {
        Require(EVP_CipherInit_ex(FCtx, EVP_aes_128_cbc(), nullptr, AKey, AesFixedIV, ADecrypt ? 0 : 1)
                    && EVP_CIPHER_CTX_set_padding(FCtx, 0),
                "direct cipher");
    }
    ~TDirectCipher() { EVP_CIPHER_CTX_free(FCtx); }
    // The length is rounded down to a multiple of 16: 65541 bytes encipher 65536. The count
    // OpenSSL returns is not used.
    void Run(const char* AIn, char* AOut, qint64 ALen)
    {
        int n = 0;
        Require(EVP_CipherUpdate(FCtx, reinterpret_cast<uchar*>(AOut), &n, reinterpret_cast<const uchar*>(AIn),
                                 int(ALen & ~qint64(15))),
                "direct cipher update");
    }

private:
    EVP_CIPHER_CTX* FCtx;
};

// The piece size, 64 KiB, matches the pieces the layers handle.
constexpr qint64 Piece = 65536;

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 64;
    const QByteArray data = MixedText(mib * 1024 * 1024);
    std::printf("%lld MiB of mixed text\n", static_cast<long long>(mib));

    // LZMA packing.
    QByteArray ours = Room(data.size()), direct;
    // LzmaEncodeStream writes a header before the packed data; this is timed once.
    const double encOurs = Seconds([&] {
        QBuffer src(const_cast<QByteArray*>(&data));
        src.open(QIODevice::ReadOnly);
        QBuffer dst(&ours);
        dst.open(QIODevice::WriteOnly);
        LzmaEncodeStream(src, dst, data.size());
    });
    const double encDirect = Seconds([&] { direct = DirectEncode(data); });
    // After LzmaHeaderSize bytes of header, our output must equal the direct one byte for byte,
    // which shows both used the same settings.
    Require(ours.mid(LzmaHeaderSize) == direct, "same packed bytes");
    std::printf("packed to %lld bytes (%.1f%%)\n", static_cast<long long>(ours.size()),
                100.0 * double(ours.size()) / double(data.size()));
    Report("LZMA pack (whole stream)", data.size(), encOurs, encDirect);

    QByteArray streamed = Room(data.size());
    const double encStream = Seconds([&] {
        QBuffer dst(&streamed);
        dst.open(QIODevice::WriteOnly);
        // The data size is passed as qint32; the data is then written in 64 KiB pieces and Finish
        // ends the stream.
        TAbLZMACompressionStream z(&dst, 5, int(LzmaDefaultDictSize), false, qint32(data.size()));
        for (qint64 at = 0; at < data.size(); at += 65536)
            StreamWrite(z, data.constData() + at, qMin<qint64>(65536, data.size() - at));
        z.Finish();
    });
    Report("LZMA pack (stream, worker)", data.size(), encStream, encDirect);

    // LZMA unpacking.
    QByteArray back = Room(data.size());
    // Unpacking is timed as the best of 3 runs, and the result is checked after timing.
    const double decOurs = Seconds([&] {
        QBuffer src(&ours);
        src.open(QIODevice::ReadOnly);
        QBuffer dst(&back);
        dst.open(QIODevice::WriteOnly);
        LzmaDecodeStream(src, dst);
    }, 3);
    Require(back == data, "whole-stream round trip");
    QByteArray directBack;
    const double decDirect = Seconds([&] { directBack = DirectDecode(direct, data.size()); }, 3);
    Require(directBack == data, "direct round trip");
    Report("LZMA unpack (whole stream)", data.size(), decOurs, decDirect);

    QByteArray read(data.size(), Qt::Uninitialized);
    const double decStream = Seconds([&] {
        QBuffer src(&ours);
        src.open(QIODevice::ReadOnly);
        // The stream reads our packed output, header included, in 64 KiB pieces.
        TAbLZMADecompressionStream z(&src, false, 0);
        for (qint64 at = 0; at < data.size(); at += 65536)
            StreamRead(z, read.data() + at, qMin<qint64>(65536, data.size() - at));
    }, 3);
    Require(read == data, "decompression stream round trip");
    Report("LZMA unpack (stream)", data.size(), decStream, decDirect);

    // AES.
    const uchar key[AesKeySize] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    QByteArray scratch(data.size(), Qt::Uninitialized);
    // The cipher is built inside each run, so its setup is timed along with one call over the
    // whole buffer.
    const double encMemory = Seconds([&] { TDirectCipher(key, false).Run(data.constData(), scratch.data(), data.size()); },
                                     FastRuns);
    QByteArray enciphered = Room(data.size()), directEnciphered = Room(data.size());
    // Each piece is enciphered into scratch and written to a QBuffer; one context carries the CBC
    // chain from piece to piece.
    const double encDevice = Seconds([&] {
        QBuffer dst(&directEnciphered);
        dst.open(QIODevice::WriteOnly);
        TDirectCipher aes(key, false);
        for (qint64 at = 0; at < data.size(); at += Piece) {
            const qint64 n = qMin(Piece, data.size() - at);
            aes.Run(data.constData() + at, scratch.data(), n);
            dst.write(scratch.constData(), n);
        }
    }, FastRuns);
    const double encLayer = Seconds([&] {
        QBuffer dst(&enciphered);
        dst.open(QIODevice::WriteOnly);
        TbwFishWriter w(&dst, key, false);
        StreamWrite(w, data.constData(), data.size());
        w.Flush();
    }, FastRuns);
    // Only whole blocks are compared, as the direct cipher leaves the tail out; a 64 MiB buffer is
    // all whole blocks.
    const qint64 full = data.size() & ~qint64(15);
    Require(enciphered.left(full) == directEnciphered.left(full), "same cipher bytes");
    ReportWithMemory("AES encipher (writer)", data.size(), encLayer, encDevice, encMemory);

    // Done once on a copy of the data, the in-place result must equal the writer's. The timed runs
    // below then encipher the already enciphered bytes again; only their time is kept.
    QByteArray inPlace = data;
    FishEncodeBuffer(inPlace.data(), quint32(inPlace.size()), key);
    Require(inPlace == enciphered, "in-place equals writer");
    const double encInPlace =
        Seconds([&] { FishEncodeBuffer(inPlace.data(), quint32(inPlace.size()), key); }, FastRuns);
    Report("AES encipher (in place)", data.size(), encInPlace, encMemory);

    const double decMemory =
        Seconds([&] { TDirectCipher(key, true).Run(enciphered.constData(), scratch.data(), data.size()); }, FastRuns);
    QByteArray plain(data.size(), Qt::Uninitialized);
    // Each piece is read into plain and deciphered there in place.
    const double decDevice = Seconds([&] {
        QBuffer src(&enciphered);
        src.open(QIODevice::ReadOnly);
        TDirectCipher aes(key, true);
        for (qint64 at = 0; at < data.size(); at += Piece) {
            const qint64 n = src.read(plain.data() + at, qMin(Piece, data.size() - at));
            aes.Run(plain.data() + at, plain.data() + at, n);
        }
    }, FastRuns);
    // The reader's output overwrites plain, so the check below tests only the reader.
    const double decLayer = Seconds([&] {
        QBuffer src(&enciphered);
        src.open(QIODevice::ReadOnly);
        TbwFishReader r(&src, key, false);
        for (qint64 at = 0; at < data.size(); at += Piece)
            StreamRead(r, plain.data() + at, qMin(Piece, data.size() - at));
    }, FastRuns);
    Require(plain == data, "reader round trip");
    ReportWithMemory("AES decipher (reader)", data.size(), decLayer, decDevice, decMemory);
    return 0;
}
