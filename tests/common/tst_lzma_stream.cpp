// The LZMA framing: whole-stream and file routines, the compression stream
// with its worker, the decompression stream with its read-ahead and the
// decompression sink that decodes what is written to it.

#include <gtest/gtest.h>
#include <lzma.h>

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QPointer>
#include <QtEndian>

#include "common/codec/AbLZMA.h"
#include "common/codec/AbLZMAStream.h"
#include "support/TestSupport.h"
#include "tests/common/tst_lzma_support.h"

namespace {

QByteArray EncodeWhole(const QByteArray& AData, qint64 ASize)
{
    TReadBuffer src(AData);
    TWriteBuffer dst;
    LzmaEncodeStream(src, dst, ASize);
    return dst.data();
}

QByteArray DecodeWhole(const QByteArray& APacked)
{
    TReadBuffer src(APacked);
    TWriteBuffer dst;
    LzmaDecodeStream(src, dst);
    return dst.data();
}

// Writes AData through a compression stream in pieces of the given sizes
// (cycled), then finishes it.
QByteArray EncodeStreamed(const QByteArray& AData, qint32 AAnnounced, const QList<int>& APieces,
                          bool AShortForm = true)
{
    TWriteBuffer out;
    {
        std::unique_ptr<TAbLZMACompressionStream> z;
        if (AShortForm)
            z = std::make_unique<TAbLZMACompressionStream>(&out, false, AAnnounced);
        else
            z = std::make_unique<TAbLZMACompressionStream>(&out, 5, int(LzmaDefaultDictSize), false, AAnnounced);
        WriteInPieces(*z, AData, APieces);
        EXPECT_EQ(z->pos(), AData.size());
        z->Finish();
    }
    return out.data();
}

// Reads a decompression stream over APacked in pieces of APiece bytes.
QByteArray DecodeStreamed(const QByteArray& APacked, qint32 ASize, qint64 APiece)
{
    TReadBuffer src(APacked);
    TAbLZMADecompressionStream z(&src, false, ASize);
    QByteArray out;
    QByteArray piece(APiece, Qt::Uninitialized);
    for (;;) {
        const qint64 n = StreamRead(z, piece.data(), APiece);
        out.append(piece.constData(), n);
        EXPECT_EQ(z.pos(), out.size());
        if (n < APiece)
            break;
    }
    return out;
}

// Writes APacked into a decompression sink in pieces of the given sizes
// (cycled), then finishes it.
QByteArray DecodeSunk(const QByteArray& APacked, const QList<int>& APieces)
{
    TWriteBuffer out;
    TAbLZMADecompressionSink z(&out, false);
    WriteInPieces(z, APacked, APieces);
    EXPECT_EQ(z.pos(), APacked.size());
    z.Finish();
    EXPECT_EQ(z.DecodedSize(), out.data().size());
    return out.data();
}

QByteArray Header(quint32 ADict, qint32 ASize)
{
    QByteArray h(LzmaHeaderSize, '\0');
    h[0] = char(0x5D);
    qToLittleEndian<quint32>(ADict, h.data() + 1);
    qToLittleEndian<qint32>(ASize, h.data() + 5);
    return h;
}

// LZMA1 data with an end marker, as other LZMA writers produce it.
QByteArray EncodeWithEndMarker(const QByteArray& AData)
{
    lzma_options_lzma opt;
    lzma_lzma_preset(&opt, 5);
    opt.dict_size = 1 << 16;
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_raw_encoder(&s, filters), LZMA_OK);
    QByteArray out(AData.size() + AData.size() / 2 + 1024, '\0');
    s.next_in = reinterpret_cast<const uint8_t*>(AData.constData());
    s.avail_in = size_t(AData.size());
    s.next_out = reinterpret_cast<uint8_t*>(out.data());
    s.avail_out = size_t(out.size());
    EXPECT_EQ(lzma_code(&s, LZMA_FINISH), LZMA_STREAM_END);
    out.resize(qsizetype(s.total_out));
    lzma_end(&s);
    return out;
}

template <class F>
QString ErrorText(F&& AWork)
{
    try {
        AWork();
    } catch (const std::exception& e) {
        return ExceptionMessage(e);
    }
    return QStringLiteral("(no error)");
}

struct TRoundTripCase {
    qint64 Size;
    TDataKind Kind;
};

class LzmaRoundTrip : public ::testing::TestWithParam<TRoundTripCase> {};

}  // namespace

TEST_P(LzmaRoundTrip, EveryEntryPointGivesTheDataBack)
{
    const QByteArray data = MakeTestData(GetParam().Size, GetParam().Kind);
    const qint32 size = qint32(data.size());

    // Whole stream with its real size.
    const QByteArray sized = EncodeWhole(data, size);
    EXPECT_EQ(sized.left(LzmaHeaderSize), Header(LzmaDefaultDictSize, size));
    EXPECT_EQ(DecodeWhole(sized), data);

    // Whole stream without a size: decoded to the end of its input, or by a
    // decompression stream that is told the size.
    const QByteArray unsized = EncodeWhole(data, -1);
    EXPECT_EQ(unsized.left(LzmaHeaderSize), Header(LzmaDefaultDictSize, -1));
    EXPECT_EQ(DecodeWhole(unsized), data);
    if (size > 0) {
        EXPECT_EQ(DecodeStreamed(unsized, size, 1000), data);
    }

    // Decompression sink, the header arriving whole or in pieces.
    EXPECT_EQ(DecodeSunk(sized, {1 << 20}), data);
    EXPECT_EQ(DecodeSunk(sized, {4, 1, 65536, 3}), data);
    EXPECT_EQ(DecodeSunk(unsized, {7, 100000}), data);

    // Compression stream, short form, size patched in; read back in small and
    // in large pieces.
    const QByteArray streamed = EncodeStreamed(data, 0, {1, 40000, 7, 59999, 32768});
    EXPECT_EQ(streamed.left(LzmaHeaderSize), Header(LzmaStreamDictSize, size));
    EXPECT_EQ(DecodeStreamed(streamed, 0, 1000), data);
    EXPECT_EQ(DecodeStreamed(streamed, 0, qMax<qint64>(1, data.size())), data);
    EXPECT_EQ(DecodeWhole(streamed), data);

    // Files.
    QTemporaryDir dir;
    const QString plain = dir.filePath("plain.bin"), packed = dir.filePath("packed.bwz"),
                  back = dir.filePath("back.bin");
    WriteWholeFile(plain, data);
    LzmaEncodeFile(plain, packed, size);
    LzmaDecodeFile(packed, back);
    EXPECT_EQ(ReadWholeFile(packed), sized);
    EXPECT_EQ(ReadWholeFile(back), data);
}

INSTANTIATE_TEST_SUITE_P(SizesAndKinds, LzmaRoundTrip, ::testing::ValuesIn([] {
                             std::vector<TRoundTripCase> cases;
                             for (qint64 size : CodecTestSizes)
                                 for (TDataKind kind : {TDataKind::Random, TDataKind::Text})
                                     cases.push_back({size, kind});
                             return cases;
                         }()),
                         [](const ::testing::TestParamInfo<TRoundTripCase>& AInfo) {
                             return std::string(AInfo.param.Kind == TDataKind::Random ? "Random" : "Text") + "_"
                                    + std::to_string(AInfo.param.Size);
                         });

TEST(LzmaStream, HeaderBytesForUnknownAndRealSize)
{
    EXPECT_EQ(EncodeWhole("abcdefghij", -1).left(9).toHex(), QByteArray("5d00000001ffffffff"));
    EXPECT_EQ(EncodeWhole("abcdefghij", 10).left(9).toHex(), QByteArray("5d000000010a000000"));
    EXPECT_EQ(EncodeStreamed("abc", -1, {3}).left(9).toHex(), QByteArray("5d00000100ffffffff"));
    EXPECT_EQ(EncodeStreamed("abc", 3, {3}, false).left(9).toHex(), QByteArray("5d0000000103000000"));
}

TEST(LzmaStream, DataWithAnEndMarkerIsRead)
{
    const QByteArray data = MakeTestData(100000, TDataKind::Text);
    const QByteArray raw = EncodeWithEndMarker(data);
    const QByteArray trailer("TRAILER");
    for (qint32 size : {qint32(data.size()), qint32(-1)}) {
        SCOPED_TRACE(size);
        const QByteArray packed = Header(1 << 16, size) + raw + trailer;
        TReadBuffer src(packed);
        TWriteBuffer dst;
        LzmaDecodeStream(src, dst);
        EXPECT_EQ(dst.data(), data);
        EXPECT_EQ(src.pos(), packed.size() - trailer.size());
    }
    EXPECT_EQ(DecodeStreamed(Header(1 << 16, -1) + raw, qint32(data.size()), 4096), data);
}

TEST(LzmaStream, SourceIsLeftRightBehindTheData)
{
    const QByteArray data = MakeTestData(200000, TDataKind::Text);
    const QByteArray trailer = MakeTestData(70000, TDataKind::Random, 3);
    for (const QByteArray& packed : {EncodeWhole(data, data.size()), EncodeStreamed(data, 0, {5000})}) {
        TReadBuffer src(packed + trailer);
        TWriteBuffer dst;
        LzmaDecodeStream(src, dst);
        EXPECT_EQ(dst.data(), data);
        EXPECT_EQ(src.pos(), packed.size());

        src.seek(0);
        {
            TAbLZMADecompressionStream z(&src, false, 0);
            QByteArray back(data.size(), '\0');
            EXPECT_EQ(StreamRead(z, back.data(), back.size()), data.size());
            EXPECT_EQ(back, data);
            EXPECT_EQ(z.bytesAvailable(), 0);
        }
        EXPECT_EQ(src.pos(), packed.size());
        EXPECT_EQ(src.read(trailer.size()), trailer);
    }
}

TEST(LzmaStream, TruncatedInput)
{
    const QByteArray data = MakeTestData(300000, TDataKind::Random);
    const QByteArray sized = EncodeWhole(data, data.size());
    const QByteArray cut = sized.left(sized.size() - 100);

    // A known size not reached is an error, not success.
    EXPECT_EQ(ErrorText([&] { DecodeWhole(cut); }), "LZMA Input EOF Error.");
    EXPECT_EQ(ErrorText([&] { DecodeStreamed(cut, 0, 1000); }), "LZMA decompression data error");
    EXPECT_EQ(ErrorText([&] { DecodeStreamed(cut, 0, 100000); }), "LZMA decompression data error");

    // Without a size, what the input holds is the data.
    const QByteArray unsized = EncodeWhole(data, -1);
    const QByteArray prefix = DecodeWhole(unsized.left(unsized.size() - 100));
    EXPECT_LT(prefix.size(), data.size());
    EXPECT_EQ(prefix, data.left(prefix.size()));

    // A header cut short, by any number of bytes; also the header of empty
    // data, which a missing size byte read as 0 would let through.
    for (const QByteArray& packed : {sized, EncodeWhole(QByteArray(), 0)}) {
        for (int length = 0; length < LzmaHeaderSize; ++length) {
            EXPECT_EQ(ErrorText([&] { DecodeWhole(packed.left(length)); }), "LZMA Input EOF Error.") << length;
            EXPECT_EQ(ErrorText([&] { DecodeStreamed(packed.left(length), 1, 10); }), "LZMA Input EOF Error.")
                << length;
        }
    }
}

// One thread decodes stream after stream with one coder: sizes and windows
// that differ, a stream abandoned half-read and one that fails in between
// must leave nothing behind for the next, and a stream alive beside another
// gets a coder of its own.
TEST(LzmaStream, OneCoderServesEveryStreamOfAThreadInTurn)
{
    const QByteArray big = MakeTestData(300000, TDataKind::Text, 1);
    const QByteArray random = MakeTestData(40000, TDataKind::Random, 2);
    const QByteArray damaged = [&] {
        QByteArray packed = EncodeWhole(random, random.size());
        for (int i = 200; i < 400; ++i)
            packed[i] = char(packed[i] ^ 0x5A);
        return packed;
    }();
    const qint64 madeBefore = TAbLZMADecompressionStream::CodersMadeOnThread();
    for (int round = 0; round < 3; ++round) {
        for (const QByteArray& data : {QByteArray("x"), MakeTestData(5000, TDataKind::Text, 3), big, random}) {
            // Large default window, the stream's own small one, and a stored -1.
            EXPECT_EQ(DecodeStreamed(EncodeWhole(data, data.size()), 0, 777), data);
            EXPECT_EQ(DecodeStreamed(EncodeStreamed(data, -1, {4096}), qint32(data.size()), 100000), data);
        }
        {
            TReadBuffer src(EncodeWhole(big, big.size()));
            TAbLZMADecompressionStream half(&src, false, 0);
            char piece[1000];
            EXPECT_EQ(StreamRead(half, piece, sizeof piece), qint64(sizeof piece));
        }
        EXPECT_FALSE(ErrorText([&] { DecodeStreamed(damaged, 0, 4096); }).isEmpty());
    }
    EXPECT_LE(TAbLZMADecompressionStream::CodersMadeOnThread() - madeBefore, 1);

    TReadBuffer first(EncodeWhole(big, big.size())), second(EncodeWhole(random, random.size()));
    TAbLZMADecompressionStream a(&first, false, 0), b(&second, false, 0);
    QByteArray outA(big.size(), '\0'), outB(random.size(), '\0');
    for (qint64 at = 0; at < big.size(); at += 10000) {
        StreamRead(a, outA.data() + at, qMin<qint64>(10000, big.size() - at));
        if (at < random.size())
            StreamRead(b, outB.data() + at, qMin<qint64>(10000, random.size() - at));
    }
    EXPECT_EQ(outA, big);
    EXPECT_EQ(outB, random);
}

TEST(LzmaStream, SizeZeroAndMissingSize)
{
    const QByteArray empty = EncodeWhole(QByteArray(), 0);
    EXPECT_EQ(DecodeWhole(empty), QByteArray());
    EXPECT_EQ(DecodeStreamed(empty, 0, 10), QByteArray());

    TReadBuffer src(EncodeWhole("abc", -1));
    try {
        TAbLZMADecompressionStream z(&src, false, 0);
        FAIL() << "a stored -1 needs a size";
    } catch (const EVerifyException& e) {
        EXPECT_EQ(e.Message(), QString::fromUtf8("源压缩流没有保存压缩前的大小,需要将它作为参数传入"));
    }
}

TEST(LzmaStream, DamagedHeadersAreRefused)
{
    const QByteArray packed = EncodeWhole("some data", 9);
    QByteArray bigDict = packed;
    qToLittleEndian<quint32>(LzmaMaxDictSize + 1, bigDict.data() + 1);
    QByteArray badProps = packed;
    badProps[0] = char(225);
    QByteArray badSize = packed;
    qToLittleEndian<qint32>(-2, badSize.data() + 5);
    EXPECT_EQ(ErrorText([&] { DecodeWhole(bigDict); }), "LZMA \"Unsupported\" Error.");
    EXPECT_EQ(ErrorText([&] { DecodeStreamed(bigDict, 0, 10); }), "LZMA \"Unsupported\" Error.");
    EXPECT_EQ(ErrorText([&] { DecodeWhole(badProps); }), "LZMA \"Unsupported\" Error.");
    EXPECT_EQ(ErrorText([&] { DecodeWhole(badSize); }), "LZMA Data Error.");

    QByteArray maxDict = packed;
    qToLittleEndian<quint32>(LzmaMaxDictSize, maxDict.data() + 1);
    EXPECT_EQ(DecodeWhole(maxDict), QByteArray("some data"));
}

TEST(LzmaStream, ErrorTexts)
{
    const std::pair<int, const char*> cases[] = {
        {1, "LZMA Data Error."},          {2, "LZMA Memory Error."},          {3, "LZMA CRC Error."},
        {4, "LZMA \"Unsupported\" Error."}, {5, "LZMA Parameter Error."},       {6, "LZMA Input EOF Error."},
        {7, "LZMA Output EOF Error."},    {8, "LZMA Read Error."},            {9, "LZMA Write Error."},
        {10, "LZMA Progress Error."},     {11, "LZMA \"Fail\" Error."},       {12, "LZMA Thread Error."},
        {16, "LZMA Archive Error."},      {17, "LZMA \"No Archive\" Error."}, {13, "Unknown LZMA error (13)"},
    };
    for (const auto& [code, text] : cases) {
        try {
            LzmaCheck(code);
            ADD_FAILURE() << code;
        } catch (const EAbLZMAException& e) {
            EXPECT_EQ(e.Code(), code);
            EXPECT_EQ(e.Message(), QString::fromUtf8(text));
        }
    }
    EXPECT_EQ(LzmaCheck(0), 0);
}

TEST(LzmaStream, FailingDevicesRaiseReadAndWriteErrors)
{
    const QByteArray data = MakeTestData(500000, TDataKind::Random);
    TFailingDevice full(20000);
    TReadBuffer src(data);
    try {
        LzmaEncodeStream(src, full, data.size());
        FAIL();
    } catch (const EAbLZMAException& e) {
        EXPECT_EQ(e.Code(), lzcWriteError);
        EXPECT_TRUE(e.Inner());
    }

    TFailingDevice broken(1000, EncodeWhole(data, data.size()));
    TWriteBuffer dst;
    try {
        LzmaDecodeStream(broken, dst);
        FAIL();
    } catch (const EAbLZMAException& e) {
        EXPECT_EQ(e.Code(), lzcReadError);
    }

    // The worker reports a failed output through the result code.
    TFailingDevice fullToo(20000);
    TAbLZMACompressionStream z(&fullToo, false, -1);
    StreamWrite(z, data.constData(), data.size());
    EXPECT_EQ(z.WaitForCompressionToFinish(), lzcWriteError);
    EXPECT_EQ(z.WaitForCompressionToFinish(), lzcWriteError);
    EXPECT_FALSE(z.IsBusy());
    EXPECT_EQ(ErrorText([&] { z.Finish(); }), "LZMA Write Error.");
}

TEST(LzmaDecompressionSink, EndsAtTheAnnouncedSizeAndRefusesLessOrDamage)
{
    const QByteArray data = MakeTestData(300000, TDataKind::Text);
    const QByteArray sized = EncodeWhole(data, data.size());
    const QList<int> pieces{5, 1000, 65536};

    // A known size or an end marker is where the data ends: what follows is
    // counted, not decoded. An end marker right behind the size is taken too.
    const QByteArray marked = EncodeWithEndMarker(data);
    const struct {
        QByteArray Packed;
        qint64 Announced, Unused;
    } ends[] = {
        {sized, data.size(), 0},
        {sized + MakeTestData(5000, TDataKind::Random, 3), data.size(), 5000},
        {Header(1 << 16, qint32(data.size())) + marked + "TRAILER", data.size(), 7},
        {Header(1 << 16, -1) + marked + "TRAILER", -1, 7},
        {EncodeWhole(data, -1), -1, 0},
    };
    for (const auto& e : ends) {
        TWriteBuffer out;
        TAbLZMADecompressionSink z(&out, false);
        WriteInPieces(z, e.Packed, pieces);
        z.Finish();
        EXPECT_EQ(out.data(), data) << e.Unused;
        EXPECT_EQ(z.AnnouncedSize(), e.Announced);
        EXPECT_EQ(z.UnusedSize(), e.Unused);
    }

    // Ending short of the size, or inside the header, is an error, never success.
    EXPECT_EQ(ErrorText([&] { DecodeSunk(sized.left(sized.size() - 100), pieces); }), "LZMA Input EOF Error.");
    for (int length : {0, 1, LzmaHeaderSize - 1})
        EXPECT_EQ(ErrorText([&] { DecodeSunk(sized.left(length), pieces); }), "LZMA Input EOF Error.") << length;
    EXPECT_EQ(DecodeSunk(EncodeWhole(QByteArray(), 0), pieces), QByteArray());

    // Damaged data or header fails the write that brings it.
    QByteArray damaged = sized;
    damaged[LzmaHeaderSize] = 1;  // LZMA1 data starts with a zero byte
    QByteArray bigDict = sized;
    qToLittleEndian<quint32>(LzmaMaxDictSize + 1, bigDict.data() + 1);
    QByteArray badSize = sized;
    qToLittleEndian<qint32>(-2, badSize.data() + 5);
    EXPECT_EQ(ErrorText([&] { DecodeSunk(damaged, pieces); }), "LZMA Data Error.");
    EXPECT_EQ(ErrorText([&] { DecodeSunk(bigDict, pieces); }), "LZMA \"Unsupported\" Error.");
    EXPECT_EQ(ErrorText([&] { DecodeSunk(badSize, pieces); }), "LZMA Data Error.");

    // A target that fills up is the sink's write error, with the device's failure inside.
    TFailingDevice full(20000);
    TAbLZMADecompressionSink z(&full, false);
    try {
        StreamWrite(z, sized.constData(), sized.size());
        FAIL();
    } catch (const EAbLZMAException& e) {
        EXPECT_EQ(e.Code(), lzcWriteError);
        EXPECT_TRUE(e.Inner());
    }
    char byte;
    EXPECT_EQ(z.read(&byte, 1), -1);
}

TEST(LzmaCompressionStream, AnnouncedSizes)
{
    // Announced 0: the size is written in at the end (written in pieces of 1,
    // 40,000 and 59,999 bytes).
    const QByteArray data = MakeTestData(100000, TDataKind::Text);
    const QByteArray patched = EncodeStreamed(data, 0, {1, 40000, 59999});
    EXPECT_EQ(qFromLittleEndian<qint32>(patched.constData() + 5), 100000);
    EXPECT_EQ(DecodeWhole(patched), data);

    // Announced -1: stays -1.
    EXPECT_EQ(qFromLittleEndian<qint32>(EncodeStreamed(data, -1, {777}).constData() + 5), -1);

    // Announced 10, given 9.
    TWriteBuffer out;
    TAbLZMACompressionStream z(&out, false, 10);
    StreamWrite(z, "123456789", 9);
    try {
        z.Finish();
        FAIL();
    } catch (const EVerifyException& e) {
        EXPECT_EQ(e.Message(), QString::fromUtf8("计划写入大小与实际写入大小不相等"));
    }
}

// Refused directions and seeks, and finishing when deleted, are held with the
// other stream layers' in the store tests (tst_stream_rules.cpp).
TEST(LzmaCompressionStream, RefusesWritesAfterEnd)
{
    TWriteBuffer out;
    TAbLZMACompressionStream z(&out, false, -1);
    StreamWrite(z, "abc", 3);
    z.NoMoreDataToCompress();
    z.NoMoreDataToCompress();
    EXPECT_EQ(ErrorText([&] { StreamWrite(z, "d", 1); }), "Write may not be called after NoMoreDataToCompress.");
    EXPECT_EQ(z.WaitForCompressionToFinish(), 0);
    z.Finish();
    EXPECT_EQ(DecodeWhole(out.data()), QByteArray("abc"));
}

TEST(LzmaCompressionStream, OwnsItsOutputWhenAsked)
{
    QPointer<QBuffer> out = new QBuffer;
    out->open(QIODevice::WriteOnly);
    {
        TAbLZMACompressionStream z(out, true, -1);
        z.Finish();
    }
    EXPECT_TRUE(out.isNull());
}
