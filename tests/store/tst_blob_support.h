/*
 * Supports blob store tests. BlobTest installs the fixed key for each test, and TBlobBase builds a
 * notebase with its identity row and reads back what the store wrote for a blob, either the
 * FL_DATA column or the external file. WriteBlob and ReadBlob drive the writer and reader.
 * IndependentUnpack checks those stored bytes by undoing the cipher and then the LZMA packing with
 * OpenSSL and liblzma, so a test does not pass merely because the writer and reader agree with
 * each other. BlobTestData gives repeatable input from a seed.
 */
#pragma once
// A base for blob tests, a fixed default key, and decoders of the stored
// bytes that share no code with the blob store.

#include <gtest/gtest.h>
#include <lzma.h>
#include <openssl/evp.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QtEndian>
#include <cstring>

#include "common/app/bwAppContext.h"
#include "common/blob/bwBlobRW.h"
#include "common/codec/bwPackModeCover.h"
#include "tst_schema_fixture.h"

// The default key the tests run with: bytes 0xA0..0xAF.
class TFixedBlobKey : public IBlobKeyProvider {
public:
    // Builds the key afresh on each call, and IndependentDecipher takes it as its default key.
    static QByteArray Bytes()
    {
        QByteArray k(16, '\0');
        for (int i = 0; i < 16; ++i)
            k[i] = char(0xA0 + i);
        return k;
    }
    // Copies the 16 key bytes into AKey, which must have room for them, and always reports
    // success.
    bool GetSecVect(TKey& AKey) const override
    {
        const QByteArray k = Bytes();
        std::memcpy(AKey.data(), k.constData(), 16);
        return true;
    }
};

// A notebase with an identity record whose threshold the test sets.
class TBlobBase : public TTemplateBase {
public:
    // Inserts the identity row with id 1 and two fresh upper-case GUIDs; SetThreshold and every
    // other lookup of FN_DBSID=1 depend on that row.
    explicit TBlobBase(const QString& AName = QStringLiteral("base.db3"))
        : TTemplateBase(TBaseTemplate::Notebase, AName)
    {
        Exec("insert into TB_DBSMRY(FN_DBSID,FG_DBGUID,FC_NAME,FG_AUTHGUID,FN_KBOWNER) values(1,?,'T',?,4)",
             {QUuid::createUuid().toString().toUpper(), QUuid::createUuid().toString().toUpper()});
    }
    // Updates only the row the constructor inserted, and placement in the external folder follows
    // this threshold, so set it before writing the blob under test.
    void SetThreshold(qint64 AThreshold) { Exec("update TB_DBSMRY set FN_ESTHRESHOD=? where FN_DBSID=1", {AThreshold}); }
    QString ExtDir() const
    {
        const QFileInfo fi(FileName());
        // A folder beside the database file, named after its base name: for .../base.db3 it is
        // .../base.txs.
        return fi.absoluteDir().filePath(fi.completeBaseName() + ".txs");
    }
    // The external file of a blob is named by its FG_BLOBGID, as in .../base.txs/<gid>.txf.
    QString ExtFile(const QString& AGid) const { return ExtDir() + "/" + AGid + ".txf"; }
    QString Gid(qint64 AId) { return Text("select FG_BLOBGID from TB_BLOB where FN_BLOBID=?", {AId}); }
    int PackMode(qint64 AId)
    {
        return DeMaskPackMode(DB(), int(Int("select FN_PKGMODE from TB_BLOB where FN_BLOBID=?", {AId})));
    }
    // The stored bytes of a blob: FL_DATA, or the external file.
    QByteArray Stored(qint64 AId)
    {
        // Save mode 2 marks a blob kept in the external file rather than in FL_DATA.
        if (Int("select FN_SAVEMODE from TB_BLOB where FN_BLOBID=?", {AId}) == 2) {
            QFile f(ExtFile(Gid(AId)));
            // A missing file yields a marker text instead of empty bytes, so a comparison fails
            // with a readable value.
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
        }
        return TSQLDataBaseHelper::QueryValue(DB(), "select FL_DATA from TB_BLOB where FN_BLOBID=?", {}, {AId})
            .toByteArray();
    }
};

class BlobTest : public ::testing::Test {
protected:
    // The provider is a raw pointer to FKey, so it is set for each test and cleared in TearDown
    // before the fixture and its key are destroyed.
    void SetUp() override { AppContext::SetKeyProvider(&FKey); }
    void TearDown() override { AppContext::SetKeyProvider(nullptr); }
    TFixedBlobKey FKey;
};

// The length-preserving AES form, undone with single-block AES from OpenSSL.
inline QByteArray IndependentDecipher(const QByteArray& AData, const QByteArray& AKey = TFixedBlobKey::Bytes())
{
    // The fixed starting chain: the first full block is XORed with it, and a tail shorter than 16
    // bytes uses its encryption when no full block precedes the tail.
    static const uchar iv[16] = {0x0A, 0x5F, 0xD3, 0x29, 0x6B, 0x84, 0xE1, 0x70,
                                 0xC2, 0x4E, 0x9B, 0x13, 0xF0, 0x7A, 0x6D, 0x58};
    // One 16-byte AES-128 ECB operation without padding, in a fresh context on each call.
    auto block = [&](bool ADecrypt, const uchar* AIn, uchar* AOut) {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int n = 0;
        EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, reinterpret_cast<const uchar*>(AKey.constData()), nullptr,
                          ADecrypt ? 0 : 1);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_CipherUpdate(ctx, AOut, &n, AIn, 16);
        EVP_CIPHER_CTX_free(ctx);
    };
    QByteArray out(AData.size(), '\0');
    uchar chain[16];
    std::memcpy(chain, iv, 16);
    const auto* in = reinterpret_cast<const uchar*>(AData.constData());
    auto* o = reinterpret_cast<uchar*>(out.data());
    qsizetype i = 0;
    // Each full block is decrypted and then XORed with the previous stored block, or the starting
    // chain for the first, as in CBC; chain takes the stored block, not the output.
    for (; i + 16 <= AData.size(); i += 16) {
        block(true, in + i, o + i);
        for (int j = 0; j < 16; ++j)
            o[i + j] ^= chain[j];
        std::memcpy(chain, in + i, 16);
    }
    // A tail under 16 bytes is XORed with the encryption of the last stored full block, so the
    // output length equals the input length: 40 bytes give two CBC blocks and an 8-byte tail XORed
    // with the encryption of bytes 16..31, while 10 bytes use the encryption of the starting
    // chain.
    if (i < AData.size()) {
        uchar pad[16];
        block(false, chain, pad);
        for (qsizetype j = 0; i + j < AData.size(); ++j)
            o[i + j] = in[i + j] ^ pad[j];
    }
    return out;
}

// Checks the 9-byte header of a blob's LZMA stream (properties 0x5D, the
// 16 MiB dictionary, size -1) and decodes the payload with liblzma.
inline QByteArray IndependentInflate(const QByteArray& AStream, qint64 AOrigSize)
{
    // Input shorter than the header cannot hold a stream, so the failure is recorded and an empty
    // result returned.
    EXPECT_GE(AStream.size(), 9);
    if (AStream.size() < 9)
        return {};
    EXPECT_EQ(AStream.left(9).toHex(), QByteArray("5d00000001ffffffff"));
    lzma_filter f = {LZMA_FILTER_LZMA1, nullptr};
    // Only the first 5 header bytes are the LZMA1 properties; lzma_properties_decode allocates
    // f.options, which is freed at the end.
    EXPECT_EQ(lzma_properties_decode(&f, nullptr, reinterpret_cast<const uint8_t*>(AStream.constData()), 5), LZMA_OK);
    // The data has no end marker: the decoder is told the size.
    f.id = LZMA_FILTER_LZMA1EXT;
    auto* o = static_cast<lzma_options_lzma*>(f.options);
    o->ext_flags = 0;
    // The original size is split into 32-bit halves: 5000000000 gives high 1 and low 705032704.
    o->ext_size_low = uint32_t(AOrigSize);
    o->ext_size_high = uint32_t(quint64(AOrigSize) >> 32);
    lzma_filter filters[2] = {f, {LZMA_VLI_UNKNOWN, nullptr}};
    lzma_stream s = LZMA_STREAM_INIT;
    EXPECT_EQ(lzma_raw_decoder(&s, filters), LZMA_OK);
    QByteArray out(AOrigSize, '\0');
    // The payload starts after the 9-byte header.
    s.next_in = reinterpret_cast<const uint8_t*>(AStream.constData()) + 9;
    s.avail_in = size_t(AStream.size() - 9);
    s.next_out = reinterpret_cast<uint8_t*>(out.data());
    s.avail_out = size_t(out.size());
    const lzma_ret ret = lzma_code(&s, LZMA_FINISH);
    // Without an end marker the decoder may stop with LZMA_OK once the output is full, so both
    // outcomes count as success.
    EXPECT_TRUE(ret == LZMA_STREAM_END || (ret == LZMA_OK && s.avail_out == 0)) << int(ret);
    // Shrinks the output to what was decoded, so a short stream shows up as a content mismatch.
    out.resize(qsizetype(s.total_out));
    lzma_end(&s);
    free(f.options);
    return out;
}

// The content of stored bytes by pack mode, decoded independently.
inline QByteArray IndependentUnpack(const QByteArray& AStored, int APackMode, qint64 AOrigSize)
{
    // Bit 2 means ciphered and bit 1 packed, and the cipher is undone first because it wraps the
    // packed stream: mode 3 deciphers then inflates, mode 1 only inflates, and mode 0 returns the
    // bytes as stored.
    QByteArray data = (APackMode & 2) ? IndependentDecipher(AStored) : AStored;
    return (APackMode & 1) ? IndependentInflate(data, AOrigSize) : data;
}

// Gives the same data for the same seed: random bytes, or words from a fixed list, with the last
// word cut off so the data ends exactly at ASize.
inline QByteArray BlobTestData(qint64 ASize, bool AText, quint32 ASeed = 11)
{
    QByteArray data(ASize, Qt::Uninitialized);
    QRandomGenerator rng(ASeed);
    static const char* const words[] = {"vellum ", "book ", "note ", "the ", "index\n", "blob ", "42 "};
    for (qint64 i = 0; i < ASize;) {
        if (!AText) {
            data[i++] = char(rng.generate() & 0xFF);
            continue;
        }
        for (const char* w = words[rng.bounded(7)]; *w && i < ASize; ++w)
            data[i++] = *w;
    }
    return data;
}

// Writes AData as a new blob through Write in pieces; the blob id.
inline qint64 WriteBlob(TSQLDatabase& ADB, const QByteArray& AData, TPackMode AMode, qint64 AId = 0,
                        const TBlobOptField* AOpt = nullptr)
{
    TbwBlobWriter w(&ADB, AId, AMode);
    if (AOpt)
        w.OptFieldFrom(*AOpt);
    // Splits at a third so the writer must carry its state across two calls: 10 bytes go as 3 then
    // 7, and empty data gives two empty writes.
    const qint64 half = AData.size() / 3;
    w.Write(AData.constData(), half);
    w.Write(AData.constData() + half, AData.size() - half);
    w.CloseBlob();
    return w.BlobId();
}

inline QByteArray ReadBlob(TSQLDatabase& ADB, qint64 AId, TUnpackMode AMode = upmBoth)
{
    TbwBlobReader r(&ADB, AId, AMode);
    QByteArray out;
    char buf[1000];
    // Reads in 1000-byte pieces until Read returns zero or less, so a blob longer than one piece
    // exercises the reader's position.
    for (qint64 n; (n = r.Read(buf, sizeof(buf))) > 0;)
        out.append(buf, n);
    return out;
}

// Runs AWork and returns the message of any std::exception it throws, or a marker text when it
// returns normally; other exception types propagate.
template <class F>
QString BlobRaisedText(F&& AWork)
{
    try {
        AWork();
    } catch (const std::exception& e) {
        return ExceptionMessage(e);
    }
    return QStringLiteral("<no exception>");
}
