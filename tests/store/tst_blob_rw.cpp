// The blob writer and reader over a real base: stored bytes checked by
// decoding them independently of the reader.

#include <QBuffer>
#include <QFileInfo>
#include <QSet>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QTemporaryDir>

#include "support/TestSupport.h"
#include "common/base/bwLogger.h"
#include "common/base/bwMlsText.h"
#include "common/blob/bwBlobCloner.h"
#include "common/blob/bwStreams.h"
#include "tests/common/tst_lzma_support.h"
#include "tst_blob_support.h"

namespace {

struct TStoreCase {
    const char* Name;
    TPackMode Mode;
    bool Text;
    bool External;  // the threshold one byte below the packed size
};

const TStoreCase StoreCases[] = {
    {"PlainInRow", pkmNone, true, false},      {"PlainExternal", pkmNone, true, true},
    {"LzmaInRow", pkmDeflate, true, false},    {"LzmaExternal", pkmDeflate, true, true},
    {"AesInRow", pkmEncrypt, false, false},    {"AesExternal", pkmEncrypt, false, true},
    {"BothInRow", pkmBoth, true, false},       {"BothExternal", pkmBoth, true, true},
    {"LzmaRandomInRow", pkmDeflate, false, false}, {"BothRandomExternal", pkmBoth, false, true},
};

class BlobStore : public BlobTest, public ::testing::WithParamInterface<TStoreCase> {};

}  // namespace

// The packed size is learned from a first write; the threshold then equals it
// (the blob must stay in the row) or is one byte below it (it must go out).
TEST_P(BlobStore, ThresholdPackModesAndStoredBytes)
{
    const TStoreCase& c = GetParam();
    TBlobBase base;
    const QByteArray content = BlobTestData(70000, c.Text);
    const qint64 probe = WriteBlob(base.DB(), content, c.Mode);
    const qint64 packedSize = base.Int("select FN_PKGSIZE from TB_BLOB where FN_BLOBID=?", {probe});
    base.SetThreshold(c.External ? packedSize - 1 : packedSize);

    TBlobOptField opt;
    opt.FC_OWNER = QStringLiteral("TB_KENNODE.7.FN_NODEDATA");
    opt.FN_BDT = int(bdtKenNode);
    const qint64 id = WriteBlob(base.DB(), content, c.Mode, 0, &opt);
    ASSERT_NE(id, 0);
    const int expectedMode = (c.External && c.Mode == pkmNone) ? pkmEncrypt : c.Mode;
    EXPECT_EQ(base.PackMode(id), expectedMode);
    EXPECT_EQ(base.Int("select FN_SAVEMODE from TB_BLOB where FN_BLOBID=?", {id}), c.External ? 2 : 1);
    EXPECT_EQ(base.Int("select FN_ORIGSIZE from TB_BLOB where FN_BLOBID=?", {id}), content.size());
    EXPECT_EQ(base.Int("select FN_PKGSIZE from TB_BLOB where FN_BLOBID=?", {id}), packedSize);
    EXPECT_EQ(base.Int("select FL_DATA is null from TB_BLOB where FN_BLOBID=?", {id}), c.External ? 1 : 0);
    EXPECT_EQ(base.Text("select FC_OWNER from TB_BLOB where FN_BLOBID=?", {id}), opt.FC_OWNER.toString());
    EXPECT_EQ(QFileInfo::exists(base.ExtFile(base.Gid(id))), c.External);

    const QByteArray stored = base.Stored(id);
    EXPECT_EQ(stored.size(), packedSize);
    if (expectedMode & pkmEncrypt) {
        EXPECT_NE(stored.left(64), content.left(64));
    }
    EXPECT_EQ(IndependentUnpack(stored, expectedMode, content.size()), content);
    EXPECT_EQ(ReadBlob(base.DB(), id), content);
}

INSTANTIATE_TEST_SUITE_P(Cases, BlobStore, ::testing::ValuesIn(StoreCases),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// FIPS-197's AES-128 vector: the first block is E(K, P xor IV), so the plain
// block P = vector xor IV must store the vector's cipher text.
TEST_F(BlobTest, AesFirstBlockIsTheStandardVector)
{
    TBlobBase base;
    const QByteArray key = QByteArray::fromHex("000102030405060708090a0b0c0d0e0f");
    const QByteArray iv = QByteArray::fromHex("0a5fd3296b84e170c24e9b13f07a6d58");
    QByteArray plain = QByteArray::fromHex("00112233445566778899aabbccddeeff");
    for (int i = 0; i < 16; ++i)
        plain[i] = char(plain[i] ^ iv[i]);
    TbwBlobWriter w(&base.DB(), 0, pkmEncrypt);
    w.SetAesKey(key);
    w.Write(plain.constData(), plain.size());
    w.Write("x", 1);  // a 17th byte: the tail
    w.CloseBlob();
    const QByteArray stored = base.Stored(w.BlobId());
    ASSERT_EQ(stored.size(), 17);
    EXPECT_EQ(stored.left(16).toHex(), QByteArray("69c4e0d86a7b0430d8cdb78070b4c55a"));
    EXPECT_EQ(IndependentDecipher(stored, key), plain + "x");

    TbwBlobReader r(&base.DB(), w.BlobId(), upmBoth);
    r.SetAesKey(key);
    char buf[32];
    EXPECT_EQ(r.Read(buf, sizeof(buf)), 17);
    EXPECT_EQ(QByteArray(buf, 17), plain + "x");
}

TEST_F(BlobTest, SmallEdgeCases)
{
    TBlobBase base;
    // Nothing written: no row, the id unchanged.
    {
        TbwBlobWriter w(&base.DB(), 0, pkmDeflate);
        w.CloseBlob();
        EXPECT_EQ(w.BlobId(), 0);
    }
    // A fresh notebase holds only the welcome node's body.
    EXPECT_EQ(base.Int("select count(*) from TB_BLOB"), 1);

    // 0 bytes with LZMA read back as 0 bytes.
    const qint64 empty = WriteBlob(base.DB(), QByteArray(), pkmDeflate);
    EXPECT_NE(empty, 0);
    EXPECT_EQ(ReadBlob(base.DB(), empty), QByteArray());

    // 17 bytes with AES: 17 stored bytes.
    const QByteArray seventeen = "seventeen bytes!!";
    const qint64 aes = WriteBlob(base.DB(), seventeen, pkmEncrypt);
    EXPECT_EQ(base.Stored(aes).size(), 17);
    EXPECT_EQ(ReadBlob(base.DB(), aes), seventeen);

    // An id without a row is inserted under that id.
    EXPECT_EQ(WriteBlob(base.DB(), "abc", pkmDeflate, 4242), 4242);
    EXPECT_EQ(ReadBlob(base.DB(), 4242), QByteArray("abc"));
}

// A small stored value comes with the row the reader reads when it is made,
// a larger one is read from the row as the reads go: around the limit
// between the two, every layer choice hands out the same bytes, and a small
// value's reader keeps its bytes when the row is written again meanwhile.
TEST_F(BlobTest, SmallValuesComeWithTheRowAndLargerOnesAreReadAsTheyGo)
{
    TBlobBase base;
    constexpr qint64 Limit = TbwBlobReader::RowValueLimit;
    struct Case {
        const char* Name;
        TPackMode Mode;
        qint64 Size;
        bool Text;
        bool Small;
    };
    const Case cases[] = {
        {"plain at the limit", pkmNone, Limit, true, true},
        {"plain past the limit", pkmNone, Limit + 1, true, false},
        {"AES at the limit", pkmEncrypt, Limit, false, true},
        {"AES past the limit", pkmEncrypt, Limit + 1, false, false},
        {"LZMA and AES packed small", pkmBoth, 60000, true, true},
        {"LZMA packed large", pkmDeflate, 60000, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const QByteArray content = BlobTestData(c.Size, c.Text);
        const qint64 id = WriteBlob(base.DB(), content, c.Mode);
        ASSERT_EQ(base.Stored(id).size() <= Limit, c.Small);
        EXPECT_EQ(ReadBlob(base.DB(), id), content);
        EXPECT_EQ(ReadBlob(base.DB(), id, upmNone), base.Stored(id));
        if (!c.Small)
            continue;
        TbwBlobReader reader(&base.DB(), id, upmBoth);
        QByteArray back(content.size(), Qt::Uninitialized);
        ASSERT_EQ(reader.Read(back.data(), 100), 100);
        WriteBlob(base.DB(), BlobTestData(c.Size, c.Text, 99), c.Mode, id);
        ASSERT_EQ(reader.Read(back.data() + 100, back.size() - 100), back.size() - 100);
        EXPECT_EQ(back, content);
    }
}

// A preset changes the packed size only: every one reads back, through the
// reader that knows nothing of presets.
TEST_F(BlobTest, LzmaPresetsReadBack)
{
    TBlobBase base;
    const char* const words[] = {"knowledge ", "base ", "notes ", "数据 ", "κόσμε ", "vellum ", "index\n"};
    QRandomGenerator rng(46);
    QByteArray text;
    while (text.size() < 300000)
        text += words[rng.bounded(7)] + QByteArray::number(rng.bounded(100000)) + ' ';
    QMap<int, qsizetype> packed;
    for (int level : {0, 1, 5, 9}) {
        TbwBlobWriter w(&base.DB(), 0, pkmDeflate);
        w.SetLzmaLevel(level);
        w.Write(text.constData(), text.size());
        w.CloseBlob();
        EXPECT_EQ(ReadBlob(base.DB(), w.BlobId()), text) << level;
        packed[level] = base.Stored(w.BlobId()).size();
    }
    EXPECT_LT(packed[9], packed[0]);
    EXPECT_LT(packed[0], text.size() / 2);
}

TEST_F(BlobTest, ReaderLayerChoice)
{
    TBlobBase base;
    const QByteArray content = BlobTestData(5000, true);
    const qint64 id = WriteBlob(base.DB(), content, pkmBoth);
    const QByteArray stored = base.Stored(id);
    const QByteArray lzma = IndependentDecipher(stored);
    struct {
        TUnpackMode Asked;
        TPackMode Left;
        QByteArray Expected;
    } cases[] = {{upmNone, pkmBoth, stored},
                 {upmInflate, pkmBoth, stored},  // LZMA cannot come off under AES
                 {upmDecrypt, pkmDeflate, lzma},
                 {upmBoth, pkmNone, content}};
    for (const auto& c : cases) {
        TbwBlobReader r(&base.DB(), id, c.Asked);
        EXPECT_EQ(r.OldPM(), pkmBoth);
        EXPECT_EQ(r.RstPM(), c.Left) << int(c.Asked);
        EXPECT_EQ(r.size(), content.size());
        EXPECT_EQ(ReadBlob(base.DB(), id, c.Asked), c.Expected) << int(c.Asked);
    }
    // Through the QIODevice interface.
    TbwBlobReader r(&base.DB(), id, upmBoth);
    EXPECT_EQ(r.readAll(), content);
    EXPECT_TRUE(r.atEnd());
}

TEST_F(BlobTest, WriterInputRules)
{
    TBlobBase base;
    QTemporaryDir dir;
    const QString file = dir.filePath("twenty.bin");
    WriteWholeFile(file, "01234567890123456789");

    // Write, then a file: appended.
    {
        TbwBlobWriter w(&base.DB(), 0, pkmDeflate);
        w.Write("abcdefghij", 10);
        EXPECT_EQ(w.WriteFromFile(file), 20);
        EXPECT_EQ(w.size(), 30);
        w.CloseBlob();
        EXPECT_EQ(ReadBlob(base.DB(), w.BlobId()), QByteArray("abcdefghij01234567890123456789"));
    }
    // A file first: taken without a copy; then Write and a second file are refused.
    {
        TbwBlobWriter w(&base.DB(), 0, pkmNone);
        EXPECT_EQ(w.WriteFromFile(file), -1);
        EXPECT_EQ(BlobRaisedText([&] { w.Write("x", 1); }),
                  QString::fromUtf8("通过WriteFromStream,WriteFromFile传入的stream不能再追加数据"));
        EXPECT_EQ(BlobRaisedText([&] { w.WriteFromFile(file); }),
                  QString::fromUtf8("通过WriteFromStream,WriteFromFile传入的stream不能写"));
        EXPECT_EQ(w.write("x", 1), -1);
        EXPECT_EQ(BlobRaisedText([&] { w.CloseBlob(); }), "<no exception>");
        EXPECT_EQ(ReadBlob(base.DB(), w.BlobId()), QByteArray("01234567890123456789"));
        EXPECT_EQ(base.Int("select FN_ORIGSIZE from TB_BLOB where FN_BLOBID=?", {w.BlobId()}), 20);
    }
    // A stream is read from its current position; FileToBlob gives the id.
    {
        QFile src(file);
        ASSERT_TRUE(src.open(QIODevice::ReadOnly));
        src.seek(15);
        TbwBlobWriter w(&base.DB(), 0, pkmDeflate);
        w.WriteFromStream(&src, false);
        w.CloseBlob();
        EXPECT_EQ(ReadBlob(base.DB(), w.BlobId()), QByteArray("56789"));
        TBlobOptField opt;
        opt.FC_ORIGNAME = "twenty.bin";
        const qint64 id = TbwBlobWriter::FileToBlob(file, &base.DB(), 0, pkmBoth, &opt);
        EXPECT_EQ(ReadBlob(base.DB(), id), QByteArray("01234567890123456789"));
        TBlobOptField back;
        const QString out = dir.filePath("out.bin");
        EXPECT_EQ(TbwBlobReader::BlobToFile(out, &base.DB(), id, upmBoth, &back), 20);
        EXPECT_EQ(ReadWholeFile(out), QByteArray("01234567890123456789"));
        EXPECT_EQ(back.FC_ORIGNAME.toString(), "twenty.bin");
        EXPECT_TRUE(SqlIsNull(back.FC_TXT1));
    }
    // Key and stream rules.
    TbwBlobWriter w(&base.DB(), 0, pkmEncrypt);
    w.SetAesKey(QByteArray(15, 'k'));
    w.Write("x", 1);
    EXPECT_EQ(BlobRaisedText([&] { w.CloseBlob(); }), QString::fromUtf8("加密/解密密码长度必须为16或0"));
    char c;
    EXPECT_EQ(w.read(&c, 1), -1);
    EXPECT_EQ(w.errorString(), QString::fromUtf8("TbwBlobWriter.Read:本流只写,不能读"));
    EXPECT_FALSE(w.seek(3));
    EXPECT_EQ(w.errorString(), "Doesn't implement: TbwBlobWriter.Seek");
}

TEST_F(BlobTest, AStoredRowsBytesAreFreedWithTheWriterNotByTheStore)
{
    // Made ready on a worker, stored on the connection's thread: the store
    // must not be where the large buffer is freed. The bytes handed over are
    // shared with the caller's copy until the writer lets them go, also when
    // they go to a file, enciphered on the way there: a copy of a large row
    // to encipher cost more than writing it.
    for (const bool external : {false, true}) {
        SCOPED_TRACE(external ? "in a file" : "in the row");
        TBlobBase base;
        QByteArray bytes(70001, Qt::Uninitialized);
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 7 % 251);
        const QByteArray given = QByteArray(bytes.constData(), bytes.size());
        base.SetThreshold(external ? 1024 : 0);
        auto writer = std::make_unique<TbwBlobWriter>(&base.DB(), 0, pkmNone);
        writer->WriteFromBytes(bytes);
        writer->PrepareStore(TBlobPlacing::Of(base.DB()));
        writer->CloseBlob();
        EXPECT_FALSE(bytes.isDetached()) << "the row's bytes were copied or freed by the store";
        EXPECT_EQ(bytes, given);
        const qint64 id = writer->BlobId();
        EXPECT_EQ(base.Int("select FN_SAVEMODE from TB_BLOB where FN_BLOBID=?", {id}), external ? 2 : 1);
        EXPECT_EQ(IndependentUnpack(base.Stored(id), base.PackMode(id), bytes.size()), given);
        EXPECT_EQ(ReadBlob(base.DB(), id), given);
        writer.reset();
        EXPECT_TRUE(bytes.isDetached());
    }
}

TEST_F(BlobTest, UpdateKeepsGuidAndLeavesColumnsAlone)
{
    TBlobBase base;
    TBlobOptField opt;
    opt.FC_ORIGNAME = "a.txt";
    opt.FN_INT1 = 5;
    opt.FC_TXT2 = "keep";
    const qint64 id = WriteBlob(base.DB(), "first", pkmDeflate, 0, &opt);
    const QString gid = base.Gid(id);
    EXPECT_TRUE(QUuid::fromString(gid).toString(QUuid::WithBraces).toUpper() == gid);

    TBlobOptField change;
    change.FN_INT1 = SqlNull();  // Null writes NULL
    change.FC_TXT1 = "new";
    EXPECT_EQ(WriteBlob(base.DB(), "second content", pkmEncrypt, id, &change), id);
    EXPECT_EQ(base.Gid(id), gid);
    EXPECT_EQ(base.Text("select FC_ORIGNAME from TB_BLOB where FN_BLOBID=?", {id}), "a.txt");
    EXPECT_EQ(base.Text("select FC_TXT2 from TB_BLOB where FN_BLOBID=?", {id}), "keep");
    EXPECT_EQ(base.Text("select FC_TXT1 from TB_BLOB where FN_BLOBID=?", {id}), "new");
    EXPECT_EQ(base.Int("select FN_INT1 is null from TB_BLOB where FN_BLOBID=?", {id}), 1);
    EXPECT_EQ(base.PackMode(id), pkmEncrypt);
    EXPECT_EQ(ReadBlob(base.DB(), id), QByteArray("second content"));

    // A row whose GUID is blank is updated in place with a new GUID.
    base.Exec("update TB_BLOB set FG_BLOBGID='' where FN_BLOBID=?", {id});
    EXPECT_EQ(WriteBlob(base.DB(), "third", pkmDeflate, id), id);
    EXPECT_EQ(base.Int("select count(*) from TB_BLOB"), 2);  // the welcome body and this one
    EXPECT_EQ(base.Gid(id).size(), 38);
    EXPECT_EQ(ReadBlob(base.DB(), id), QByteArray("third"));
}

// An external blob rewritten with content that fits in the row: FL_DATA holds
// it, the GUID stays, and the old file is left to the garbage table.
TEST_F(BlobTest, RewriteExternalWithSmallContent)
{
    TBlobBase base;
    base.SetThreshold(100);
    const QByteArray big = BlobTestData(5000, false);
    const qint64 id = WriteBlob(base.DB(), big, pkmNone);
    const QString gid = base.Gid(id);
    ASSERT_TRUE(QFileInfo::exists(base.ExtFile(gid)));

    EXPECT_EQ(WriteBlob(base.DB(), "small", pkmNone, id), id);
    EXPECT_EQ(base.Gid(id), gid);
    EXPECT_EQ(base.Int("select FN_SAVEMODE from TB_BLOB where FN_BLOBID=?", {id}), 1);
    EXPECT_EQ(base.PackMode(id), pkmNone);
    EXPECT_EQ(base.Stored(id).size(), 5);
    EXPECT_EQ(ReadBlob(base.DB(), id), QByteArray("small"));
    EXPECT_EQ(base.Int("select count(*) from TB_GARBAGE where FC_GBGTYPE='EXT_FILE' and FC_ROWID=?", {gid}), 1);

    // Going out again writes a file of its own under a new GUID; the old one
    // stays with the garbage table.
    const QByteArray big2 = BlobTestData(6000, false, 99);
    EXPECT_EQ(WriteBlob(base.DB(), big2, pkmDeflate, id), id);
    EXPECT_EQ(ReadBlob(base.DB(), id), big2);
    const QString newGid = base.Gid(id);
    EXPECT_NE(newGid, gid);
    QStringList files = QDir(base.ExtDir()).entryList(QDir::Files);
    files.sort();
    QStringList expected{gid + ".txf", newGid + ".txf"};
    expected.sort();
    EXPECT_EQ(files, expected);
}

// Storing when deleted but not while unwinding: tst_stream_rules.cpp.
TEST_F(BlobTest, StoreFailingInTheDestructorDoesNotEscapeIt)
{
    TBlobBase base;
    // Also with no logger left (the program's end).
    FreeLogger();
    {
        TbwBlobWriter w(&base.DB(), 0, pkmEncrypt);
        w.SetAesKey("short key");
        w.Write("lost", 4);
    }
    InitLogger(llInfo);
    EXPECT_EQ(base.Int("select count(*) from TB_BLOB"), 1);  // only the welcome body
}

TEST_F(BlobTest, ReaderFailures)
{
    TBlobBase base;
    EXPECT_EQ(BlobRaisedText([&] { TbwBlobReader r(&base.DB(), 0, upmBoth); }),
              "TbwBlobReader.Create: aBlobID should not be 0");
    try {
        TbwBlobReader r(&base.DB(), 77, upmBoth);
        ADD_FAILURE();
    } catch (const TbwNoRecError& e) {
        EXPECT_EQ(e.Message(), "403\\BlobNotExists");
    }
    EXPECT_EQ(BlobRaisedText([&] { TbwBlobReader r(nullptr, 1, upmBoth); }), "Verify Failed!");
    EXPECT_EQ(BlobRaisedText([&] { TbwBlobWriter w(nullptr, 0, pkmNone); }), "Verify Failed!");

    // An FN_ORIGSIZE beyond what the LZMA data holds fails at the end.
    const QByteArray content = BlobTestData(3000, true);
    const qint64 id = WriteBlob(base.DB(), content, pkmDeflate);
    base.Exec("update TB_BLOB set FN_ORIGSIZE=FN_ORIGSIZE+10 where FN_BLOBID=?", {id});
    EXPECT_EQ(BlobRaisedText([&] { ReadBlob(base.DB(), id); }), "LZMA decompression data error");
    // Such a failure leaves a file it would have replaced as it was.
    QTemporaryDir dir;
    const QString target = dir.filePath("kept.txt");
    WriteWholeFile(target, "old content");
    EXPECT_EQ(BlobRaisedText([&] { TbwBlobReader::BlobToFile(target, &base.DB(), id, upmBoth); }),
              "LZMA decompression data error");
    EXPECT_EQ(ReadWholeFile(target), "old content");

    // A missing external file.
    base.SetThreshold(10);
    const qint64 ext = WriteBlob(base.DB(), content, pkmDeflate);
    QFile::remove(base.ExtFile(base.Gid(ext)));
    EXPECT_EQ(BlobRaisedText([&] { ReadBlob(base.DB(), ext); }), "403\\FileNotExists");
    {
        // A read that failed does not turn into an empty blob when tried again.
        TbwBlobReader gone(&base.DB(), ext, upmBoth);
        char b[4];
        EXPECT_EQ(BlobRaisedText([&] { gone.Read(b, 4); }), "403\\FileNotExists");
        EXPECT_EQ(BlobRaisedText([&] { gone.Read(b, 4); }), "403\\FileNotExists");
        EXPECT_EQ(gone.read(b, 4), -1);
    }
    // Refused seeks and writes: tst_stream_rules.cpp.
}

// A GUID read from a base names a file only in the braced upper-case form.
TEST_F(BlobTest, HostileGuidIsRefused)
{
    // One folder down, so that the name escapes into the test's own folder.
    TBlobBase base("inner/base.db3");
    base.SetThreshold(10);
    const QByteArray content = BlobTestData(500, false);
    const qint64 id = WriteBlob(base.DB(), content, pkmNone);
    const QString escape = "../../escape";
    base.Exec("update TB_BLOB set FG_BLOBGID=? where FN_BLOBID=?", {escape, id});
    EXPECT_EQ(BlobRaisedText([&] { ReadBlob(base.DB(), id); }), "403\\BadBlobRow");
    // A rewrite goes to a file of its own under a new GUID: the hostile name
    // never names a file, and the garbage row it leaves names none either.
    EXPECT_EQ(WriteBlob(base.DB(), content, pkmNone, id), id);
    const QFileInfo fi(base.FileName());
    EXPECT_FALSE(QFileInfo::exists(fi.absoluteDir().filePath("../escape.txf")));
    EXPECT_EQ(base.Int("select count(*) from TB_GARBAGE where FC_GBGTYPE='EXT_FILE' and FC_ROWID=?", {escape}), 1);
    EXPECT_NE(base.Gid(id), escape);
    EXPECT_EQ(ReadBlob(base.DB(), id), content);
}

// A damaged or hostile row is reported with its base and its id, in the
// user's language.
TEST_F(BlobTest, DamagedRowsNameTheBaseAndTheBlob)
{
    const TMlsTextProvider previous = SetMlsTextProvider([](const QString& ACode) {
        if (ACode == "403\\BadBlobRow")
            return QStringLiteral("damaged %s: blob %d, %s");
        if (ACode == "403\\BadPackCover")
            return QStringLiteral("damaged %s: cover '%s'");
        return ACode;
    });
    const auto restore = qScopeGuard([&] { SetMlsTextProvider(previous); });
    const QByteArray content = BlobTestData(500, false);
    const struct {
        const char* Update;  // applied to the blob's row; ? is the value
        QVariant Value;
        const char* Detail;
        bool ClonerReads;  // the cloner uses the column, not only copies it
    } cases[] = {
        {"FG_BLOBGID=?, FN_SAVEMODE=2", "../../escape", "FG_BLOBGID \"../../escape\"", true},
        {"FG_BLOBGID=?, FN_SAVEMODE=2", "{8d0b9e2e-4f4c-4b7e-9a61-0c1f0d3e2a11}",
         "FG_BLOBGID \"{8d0b9e2e-4f4c-4b7e-9a61-0c1f0d3e2a11}\"", true},
        {"FN_PKGMODE=?", 7, "FN_PKGMODE 7", true},
        {"FN_PKGMODE=?", -1, "FN_PKGMODE -1", true},
        {"FN_PKGMODE=?", (qint64(1) << 32) + 1, "FN_PKGMODE 4294967297", true},
        {"FN_ORIGSIZE=?", -5, "FN_ORIGSIZE -5", false},
        {"FN_SAVEMODE=?", 9, "FN_SAVEMODE 9", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Detail);
        TBlobBase base;
        const qint64 id = WriteBlob(base.DB(), content, pkmNone);
        base.Exec(QStringLiteral("update TB_BLOB set %1 where FN_BLOBID=?").arg(QString::fromLatin1(c.Update)),
                  {c.Value, id});
        const QString expected = QStringLiteral("damaged %1: blob %2, %3").arg(base.DB().FileName()).arg(id).arg(c.Detail);
        EXPECT_EQ(BlobRaisedText([&] { ReadBlob(base.DB(), id); }), expected);
        if (c.ClonerReads) {
            TBlobBase other(QStringLiteral("other.db3"));
            TbwBlobCloner cloner(&base.DB(), &other.DB());
            EXPECT_EQ(BlobRaisedText([&] { cloner.CloneBlob(id, 0, false); }), expected);
            EXPECT_EQ(other.Int("select count(*) from TB_BLOB"), 1);  // only the welcome body
        }
    }

    // A cover that is no number names the base.
    TBlobBase base;
    const qint64 id = WriteBlob(base.DB(), content, pkmNone);
    TSQLDataBaseHelper::SetCfgItem(base.DB(), "USR.Cover", "x1");
    EXPECT_EQ(BlobRaisedText([&] { ReadBlob(base.DB(), id); }),
              QStringLiteral("damaged %1: cover 'x1'").arg(base.DB().FileName()));
    EXPECT_EQ(BlobRaisedText([&] { WriteBlob(base.DB(), content, pkmNone); }),
              QStringLiteral("damaged %1: cover 'x1'").arg(base.DB().FileName()));
}

TEST_F(BlobTest, PackModeUnderCover)
{
    TBlobBase base;
    SetPackModeCover(base.DB(), 0x5A5A);
    const QByteArray content = BlobTestData(2000, true);
    for (TPackMode mode : {pkmNone, pkmDeflate, pkmEncrypt, pkmBoth}) {
        const qint64 id = WriteBlob(base.DB(), content, mode);
        EXPECT_EQ(base.PackMode(id), mode);
        EXPECT_EQ(IndependentUnpack(base.Stored(id), mode, content.size()), content);
        EXPECT_EQ(ReadBlob(base.DB(), id), content);
    }
}

TEST(BlobStreams, MemoryStreamGrowsIn64KSteps)
{
    TbwMemoryStream m;
    EXPECT_EQ(m.Capacity(), 0);
    m.write("a", 1);
    EXPECT_EQ(m.Capacity(), 65536);
    m.write(QByteArray(65536, 'b'));
    EXPECT_EQ(m.Capacity(), 131072);
    EXPECT_EQ(m.size(), 65537);
    m.seek(0);
    EXPECT_EQ(m.read(2), QByteArray("ab"));
    m.SetCapacity(0);
    EXPECT_EQ(m.size(), 0);
    EXPECT_EQ(BlobRaisedText([] { TbwMemoryStream::Create2("/nonexistent/file"); }), "Please Specify an Exists File");
}

// A stream copied from a source of known size is sized for it once; one
// written piece by piece grows by half at least, so it is moved a few times,
// not once per 64 KiB.
TEST(BlobStreams, MemoryStreamIsSizedOnceForAKnownSourceAndGrowsGeometrically)
{
    QBuffer source;
    source.setData(QByteArray(200000, 'x'));
    source.open(QIODevice::ReadOnly);
    TbwMemoryStream copied;
    EXPECT_EQ(copied.CopyFrom(source), 200000);
    EXPECT_EQ(copied.Capacity(), 4 * 65536);
    EXPECT_EQ(QByteArray(copied.Memory(), 200000), source.data());

    TbwMemoryStream written;
    const QByteArray piece(65536, 'y');
    QSet<qint64> capacities;
    for (int i = 0; i < 64; ++i) {
        written.write(piece);
        capacities.insert(written.Capacity());
    }
    EXPECT_EQ(written.size(), 64 * 65536);
    EXPECT_LE(capacities.size(), 12);
}

// Failures while storing leave neither a row nor a file behind.
TEST_F(BlobTest, FailedStoreLeavesNothing)
{
    TBlobBase base;
    base.SetThreshold(100);
    const QByteArray content = BlobTestData(3000, false);

    // The source breaks off while it is packed.
    TFailingDevice broken(1000, content);
    {
        TbwBlobWriter w(&base.DB(), 0, pkmDeflate);
        w.WriteFromStream(&broken, false);
        EXPECT_EQ(BlobRaisedText([&] { w.CloseBlob(); }), "LZMA Read Error.");
        EXPECT_EQ(w.InputDataFrom(), TbwBlobWriter::idfUnknown);
    }
    EXPECT_EQ(base.Int("select count(*) from TB_BLOB"), 1);  // only the welcome body

    // The statement fails (the connection is read-only): the external file
    // written for it never takes its place, and its temporary goes too.
    TSQLDatabase readOnly(base.FileName(), true);
    TbwBlobWriter w(&readOnly, 0, pkmNone);
    w.Write(content.constData(), content.size());
    const QString raised = BlobRaisedText([&] { w.CloseBlob(); });
    EXPECT_TRUE(raised.endsWith("attempt to write a readonly database")) << raised.toStdString();
    EXPECT_EQ(base.Int("select count(*) from TB_BLOB"), 1);  // only the welcome body
    EXPECT_TRUE(QDir(base.ExtDir()).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

TEST(BlobStreams, CountingAndTemporaryStreams)
{
    auto* inner = new TbwMemoryStream;
    TCountingStream counting(inner, true);
    counting.write("0123456789", 10);
    EXPECT_EQ(counting.TotalWritten(), 10);
    EXPECT_EQ(counting.FarPos(), 10);
    inner->seek(2);
    char buf[8];
    EXPECT_EQ(counting.read(buf, 8), 8);
    EXPECT_EQ(QByteArray(buf, 8), "23456789");
    EXPECT_EQ(counting.TotalRead(), 8);

    QString name;
    {
        const auto temp = SuperStream(QString(), QIODevice::ReadWrite);
        name = static_cast<QFile*>(temp.get())->fileName();
        EXPECT_TRUE(QFileInfo(name).fileName().startsWith("~TSSS"));
        EXPECT_EQ(temp->write("abc", 3), 3);
        EXPECT_TRUE(QFileInfo::exists(name));
    }
    EXPECT_FALSE(QFileInfo::exists(name));
}
