// The length-preserving AES form: writer, reader, the in-place routine, the
// key rules, the default key provider and the pack-mode cover.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QSet>

#include "common/base/bwAppPaths.h"
#include "common/codec/AbLZMAStream.h"
#include "common/codec/bwCrypto.h"
#include "common/codec/bwPackModeCover.h"
#include "common/codec/bwSecVect.h"
#include "common/sqlite/bwSQLiteDb.h"
#include "support/TestSupport.h"
#include "tests/common/tst_lzma_support.h"

namespace {

// Sixteen bytes, the only non-empty key length CheckAesKey accepts. Key() points into this static
// array, so the pointer stays valid for the whole test program.
const QByteArray TestKey = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
const uchar* Key() { return reinterpret_cast<const uchar*>(TestKey.constData()); }

// Plain bytes 0x10, 0x11, ...
QByteArray Plain(int ALen)
{
    // Each byte is 0x10 plus its index. The cases here use only the lengths 15, 16 and 17.
    QByteArray p(ALen, '\0');
    for (int i = 0; i < ALen; ++i)
        p[i] = char(0x10 + i);
    return p;
}

// The inner scope ends the writer before out.data() is read. Flush runs while the writer is still
// alive, so the bytes held back for the last partial block reach the buffer. The position check
// after all pieces shows that the writer counts plain bytes, and that its output is as long as its
// input.
QByteArray Encipher(const QByteArray& APlain, const QList<int>& APieces, const uchar* AKey = Key())
{
    TWriteBuffer out;
    {
        TbwFishWriter w(&out, AKey, false);
        WriteInPieces(w, APlain, APieces);
        EXPECT_EQ(w.pos(), APlain.size());
        w.Flush();
    }
    return out.data();
}

// Reads in pieces, cycling through APieces, and treats the first short read as the end of the
// data. With {3, 16, 5, 100} on 100 stored bytes it reads 3, 16, 5 and then gets 76 of 100, so it
// stops there. The list must be non-empty and every piece positive, because a piece of 0 never
// reads short and the loop would not end. The last read of one byte must return 0, which shows the
// reader holds nothing back. After each read, pos() must equal the number of bytes delivered so
// far.
QByteArray Decipher(QIODevice& ASource, const QList<int>& APieces, const uchar* AKey = Key())
{
    TbwFishReader r(&ASource, AKey, false);
    QByteArray out;
    for (int i = 0;; ++i) {
        const int want = APieces[i % APieces.size()];
        QByteArray piece(want, '\0');
        const qint64 n = StreamRead(r, piece.data(), want);
        out.append(piece.constData(), n);
        EXPECT_EQ(r.pos(), out.size());
        if (n < want)
            break;
    }
    char more;
    EXPECT_EQ(r.read(&more, 1), 0);
    return out;
}

QByteArray Decipher(const QByteArray& AStored, const QList<int>& APieces)
{
    // Wraps the stored bytes in a read buffer and deciphers them with the test key.
    TReadBuffer src(AStored);
    return Decipher(src, APieces);
}

// AData is taken by value, so the caller's array is left as it was and only the copy is enciphered
// in place. Its size is passed as a 32-bit count.
QByteArray EncodeInPlace(QByteArray AData, const uchar* AKey = Key())
{
    FishEncodeBuffer(AData.data(), quint32(AData.size()), AKey);
    return AData;
}

// Places a key provider in the application context for the lifetime of the
// object.
class TKeyProviderSlot {
public:
    // Saves the provider it replaces and restores it in the destructor, so nested slots unwind in
    // reverse order. In DefaultKeyComesFromTheContextsProvider, "failing" is destroyed first and
    // puts back the null provider that "none" set, and "none" then puts back the provider that was
    // there before the test.
    explicit TKeyProviderSlot(const IBlobKeyProvider* AProvider) : FPrevious(AppContext::KeyProvider())
    {
        AppContext::SetKeyProvider(AProvider);
    }
    ~TKeyProviderSlot() { AppContext::SetKeyProvider(FPrevious); }

private:
    const IBlobKeyProvider* FPrevious;
};

class TNoKeyProvider : public IBlobKeyProvider {
public:
    // Refuses every key request without filling the key, so code that needs the default key meets
    // a provider that fails.
    bool GetSecVect(TKey&) const override { return false; }
};

}  // namespace

TEST(AesStream, PinnedVectors)
{
    // Worked out once from the definition with an independent AES: 15 bytes
    // are the plain bytes xor E(K, IV); 16 are one CBC block from IV; the 17th
    // byte is xored with E(K, first cipher block).
    const std::pair<int, const char*> cases[] = {
        {15, "cb02d47cad61e8dac163877a74f51d"},
        {16, "da6cb319862b3e1ce4ce8924f79f07eb"},
        {17, "da6cb319862b3e1ce4ce8924f79f07eb23"},
    };
    // The writer, the in-place routine and the reader must all produce or accept these same bytes,
    // so a change to any one of them alone fails here.
    for (const auto& [len, hex] : cases) {
        SCOPED_TRACE(len);
        const QByteArray plain = Plain(len);
        EXPECT_EQ(Encipher(plain, {len}).toHex(), QByteArray(hex));
        EXPECT_EQ(EncodeInPlace(plain).toHex(), QByteArray(hex));
        // A single piece of 64 is longer than every case, so the first read is already short and
        // ends the loop.
        EXPECT_EQ(Decipher(QByteArray::fromHex(hex), {64}), plain);
    }
}

TEST(AesStream, PiecesEqualOneWriteAndTheBufferRoutine)
{
    // 100 bytes is six whole blocks and a 4-byte tail. The piece lists split blocks at different
    // points, and every split must give the same output as a single write.
    const QByteArray plain = MakeTestData(100, TDataKind::Random);
    const QByteArray whole = Encipher(plain, {100});
    EXPECT_EQ(whole.size(), 100);
    EXPECT_EQ(Encipher(plain, {1, 14, 30, 55}), whole);
    EXPECT_EQ(Encipher(plain, {3}), whole);
    EXPECT_EQ(EncodeInPlace(plain), whole);
    EXPECT_EQ(Decipher(whole, {3, 16, 5, 100}), plain);
    // Pieces of one byte take 101 reads: 100 that each return a byte, then one that returns 0.
    EXPECT_EQ(Decipher(whole, {1}), plain);
}

TEST(AesStream, RoundTripsOfEverySize)
{
    // Each size is tried with random and with text data. The piece list mixes tiny writes with
    // writes larger than most sizes.
    for (qint64 size : CodecTestSizes) {
        for (TDataKind kind : {TDataKind::Random, TDataKind::Text}) {
            SCOPED_TRACE(size);
            const QByteArray plain = MakeTestData(size, kind);
            const QByteArray stored = Encipher(plain, {7, 4096, 65536, 1});
            EXPECT_EQ(stored.size(), plain.size());
            EXPECT_EQ(EncodeInPlace(plain), stored);
            // Empty input always equals its output, so inequality is only checked from one whole
            // block upward.
            if (size >= 16) {
                EXPECT_NE(stored, plain);
            }
            // qMax keeps the piece positive for the empty size, since a piece of 0 would never
            // read short.
            EXPECT_EQ(Decipher(stored, {qMax(1, int(size))}), plain);
            EXPECT_EQ(Decipher(stored, {13, 70000}), plain);
        }
    }
}

TEST(AesStream, ShortReadsFromBelowAreNotATail)
{
    const QByteArray plain = MakeTestData(1000, TDataKind::Text);
    const QByteArray stored = EncodeInPlace(plain);
    // The source hands out the stored bytes at most chunk bytes at a time, and 15 and 17 fall on
    // either side of a block. The reader must keep asking the source for more instead of taking a
    // short read from below as the start of the tail.
    for (qint64 chunk : {1, 5, 15, 17}) {
        TTrickleDevice src(stored, chunk);
        EXPECT_EQ(Decipher(src, {3, 16, 5, 100}), plain);
    }
}

TEST(AesStream, EmptyData)
{
    // Empty input gives empty output on all three paths and needs no tail handling.
    EXPECT_EQ(Encipher(QByteArray(), {1}), QByteArray());
    EXPECT_EQ(Decipher(QByteArray(), {16}), QByteArray());
    EXPECT_EQ(EncodeInPlace(QByteArray()), QByteArray());
}

// Refused directions and seeks, and finishing when deleted, are held with the
// other stream layers' in the store tests (tst_stream_rules.cpp).
TEST(AesStream, FailingLayerBelowSurfacesAsItsOwnError)
{
    // The first 16-byte write must pass. The second must throw with the device's own message, not
    // a message made by the cipher layer.
    TFailingDevice full(16);
    TbwFishWriter w2(&full, Key(), false);
    StreamWrite(w2, "0123456789abcdef", 16);
    try {
        StreamWrite(w2, "0123456789abcdef", 16);
        FAIL();
    } catch (const EbwException& e) {
        EXPECT_EQ(e.Message(), "device failed");
    }
}

TEST(AesStream, LayersStackWithLzma)
{
    const QByteArray plain = MakeTestData(200000, TDataKind::Text);
    TWriteBuffer stored;
    {
        // The cipher writer is a sequential layer under the LZMA stream, which is why the stream
        // refuses to be built when no size is announced.
        auto* cipher = new TbwFishWriter(&stored, Key(), false);
        // The size cannot be patched in through a sequential layer: announce it.
        EXPECT_THROW(TAbLZMACompressionStream(cipher, false, 0), EVerifyException);
        TAbLZMACompressionStream z(cipher, true, qint32(plain.size()));
        StreamWrite(z, plain.constData(), plain.size());
        z.NoMoreDataToCompress();
        EXPECT_EQ(z.WaitForCompressionToFinish(), 0);
        // Runs only after compression has finished, so that the cipher's held-back tail is written
        // before the scope ends and stored.data() is read.
        cipher->Flush();
    }
    TReadBuffer src(stored.data());
    // The reading side stacks the same way, with the same size announced, and must return exactly
    // the plain length.
    TAbLZMADecompressionStream z(new TbwFishReader(&src, Key(), false), true, qint32(plain.size()));
    QByteArray back(plain.size(), '\0');
    EXPECT_EQ(StreamRead(z, back.data(), back.size()), plain.size());
    EXPECT_EQ(back, plain);
}

TEST(AesKey, CheckAesKey)
{
    const QByteArray key16(16, 'k');
    // A 16-byte key comes back as a pointer into the array that was passed in, so that array must
    // outlive every use of the pointer.
    EXPECT_EQ(CheckAesKey(key16), reinterpret_cast<const uchar*>(key16.constData()));
    EXPECT_EQ(CheckAesKey(QByteArray()), nullptr);
    // Both lengths next to 16 are refused, as is 32. Only 16 and the empty key pass.
    for (int len : {1, 15, 17, 32}) {
        try {
            CheckAesKey(QByteArray(len, 'k'));
            ADD_FAILURE() << len;
        } catch (const EbwException& e) {
            EXPECT_EQ(e.Message(), QString::fromUtf8("加密/解密密码长度必须为16或0"));
        }
    }
}

TEST(AesKey, DefaultKeyComesFromTheContextsProvider)
{
    const QByteArray plain = MakeTestData(50, TDataKind::Text);
    {
        // With no provider at all, a null key, which asks for the default key, must throw
        // EVerifyException.
        TKeyProviderSlot none(nullptr);
        try {
            EncodeInPlace(plain, nullptr);
            FAIL();
        } catch (const EVerifyException& e) {
            EXPECT_EQ(e.Message(), QString::fromUtf8("GetSecVect失败,请检查AM_GetSecVect的处理过程"));
        }
        TNoKeyProvider noKey;
        TKeyProviderSlot failing(&noKey);
        // A provider that answers false is also refused, here already when a reader is
        // constructed.
        EXPECT_THROW(TbwFishReader(new TReadBuffer(QByteArray()), nullptr, true), EVerifyException);
    }
    // A temporary home isolates the settings file, so the provider reads a file that belongs to
    // this test only.
    TTempHome home;
    TbwSecVectProvider provider(SettingsFilePath());
    TKeyProviderSlot slot(&provider);
    // The expected bytes come from the provider's key passed explicitly. The null key through the
    // in-place routine and through the writer must both match them.
    const QByteArray expected = EncodeInPlace(plain, reinterpret_cast<const uchar*>(provider.Key().constData()));
    EXPECT_EQ(EncodeInPlace(plain, nullptr), expected);
    EXPECT_EQ(Encipher(plain, {9}, nullptr), expected);
}

TEST(AesKey, ProviderReadsTheSettingOnce)
{
    TTempHome home;
    const QString ini = SettingsFilePath();
    TbwSecVectProvider builtIn(ini);
    // With no BlobKey setting, the provider still yields a 16-byte key, and two providers reading
    // the same file agree on it.
    EXPECT_EQ(builtIn.Key().size(), 16);
    EXPECT_EQ(TbwSecVectProvider(ini).Key(), builtIn.Key());

    WriteWholeFile(ini, "[COMMON]\r\nBlobKey=00112233445566778899AABBCCDDEEFF\r\n");
    // The value is written in upper case and read back as lower-case hex, which shows the hex
    // digits are parsed regardless of case.
    EXPECT_EQ(TbwSecVectProvider(ini).Key().toHex(), QByteArray("00112233445566778899aabbccddeeff"));
    IBlobKeyProvider::TKey key;
    EXPECT_TRUE(TbwSecVectProvider(ini).GetSecVect(key));
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(key.data()), 16).toHex(),
              QByteArray("00112233445566778899aabbccddeeff"));

    // The three values are too short, hold a non-hex digit, and are too long. Each must be refused
    // with a message that names the setting but never shows the value.
    for (const char* bad : {"0011", "00112233445566778899AABBCCDDEEFG", "00112233445566778899AABBCCDDEEFF00"}) {
        WriteWholeFile(ini, QByteArray("[COMMON]\r\nBlobKey=") + bad + "\r\n");
        try {
            TbwSecVectProvider p(ini);
            ADD_FAILURE() << bad;
        } catch (const EbwException& e) {
            EXPECT_FALSE(e.Message().contains(QLatin1String(bad))) << "the key must not be shown";
            EXPECT_TRUE(e.Message().contains(QLatin1String("BlobKey")));
        }
    }
}

TEST(PackModeCover, WithoutACoverTheModeIsStored)
{
    // With no cover, modes 0 to 3 are stored unchanged, and values outside that range throw in
    // both directions.
    for (int mode = 0; mode <= 3; ++mode) {
        EXPECT_EQ(EnMaskPackMode(std::nullopt, mode), mode);
        EXPECT_EQ(DeMaskPackMode(std::nullopt, mode), mode);
    }
    EXPECT_THROW(EnMaskPackMode(std::nullopt, 4), EVerifyException);
    EXPECT_THROW(DeMaskPackMode(std::nullopt, 9), EVerifyException);
}

TEST(PackModeCover, CoveredValuesVaryAndUncover)
{
    // The covers include both extremes and a freshly made one.
    for (quint16 cover : {quint16(0), quint16(0x1234), quint16(0xFFFF), NewPackModeCover()}) {
        for (int mode = 0; mode <= 3; ++mode) {
            QSet<int> seen;
            for (int i = 0; i < 50; ++i) {
                const int stored = EnMaskPackMode(cover, mode);
                EXPECT_GE(stored, 0);
                EXPECT_EQ(DeMaskPackMode(cover, stored), mode);
                seen.insert(stored);
            }
            // Fifty encodings of one mode must give more than 40 distinct stored values, so the
            // encoding varies from call to call while always decoding back to the mode.
            EXPECT_GT(seen.size(), 40);
        }
    }
}

TEST(PackModeCover, CoverFromItemValue)
{
    // Null, invalid and empty values mean that there is no cover.
    EXPECT_EQ(PackModeCoverFromValue(QVariant()), std::nullopt);
    EXPECT_EQ(PackModeCoverFromValue(QVariant::fromValue(nullptr)), std::nullopt);
    EXPECT_EQ(PackModeCoverFromValue(QString()), std::nullopt);
    // The cover is read from decimal text or from an integer. 65536 lies beyond 16 bits and "x1"
    // is not a number, so both throw.
    EXPECT_EQ(PackModeCoverFromValue(QStringLiteral("4660")), TPackModeCover(4660));
    EXPECT_EQ(PackModeCoverFromValue(65535), TPackModeCover(65535));
    EXPECT_THROW(PackModeCoverFromValue(QStringLiteral("65536")), EVerifyException);
    EXPECT_THROW(PackModeCoverFromValue(QStringLiteral("x1")), EVerifyException);
}

TEST(PackModeCover, FollowsTheConfigurationItemSetThroughTheConnection)
{
    TTempHome home;
    TSQLDatabase db(home.FilePath("cover.db3"));
    db.Execute("create table TB_SYSCONF (FN_CFGITMID integer primary key, FC_NAME text not null unique, "
               "FC_VALUE text)");
    // No item, then an item holding NULL: no cover.
    EXPECT_EQ(EnMaskPackMode(db, 3), 3);
    db.Execute("insert into TB_SYSCONF (FC_NAME, FC_VALUE) values ('USR.Cover', NULL)");
    EXPECT_EQ(EnMaskPackMode(db, 2), 2);
    EXPECT_EQ(DeMaskPackMode(db, 1), 1);

    SetPackModeCover(db, 0xBEEF);
    EXPECT_EQ(PackModeCover(db), TPackModeCover(0xBEEF));
    for (int mode = 0; mode <= 3; ++mode) {
        const int stored = EnMaskPackMode(db, mode);
        EXPECT_EQ(DeMaskPackMode(db, stored), mode);
        // Values stored through the connection decode with the explicit cover too, so both forms
        // use the same cover.
        EXPECT_EQ(DeMaskPackMode(TPackModeCover(0xBEEF), stored), mode);
    }
}
