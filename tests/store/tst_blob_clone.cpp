// Copying blobs between bases and moving their bytes between row and file.

#include <QDir>
#include <QFileInfo>

#include "common/blob/bwBlobCloner.h"
#include "tst_blob_support.h"

namespace {
qint64 SaveMode(TBlobBase& ABase, qint64 AId)
{
    return ABase.Int("select FN_SAVEMODE from TB_BLOB where FN_BLOBID=?", {AId});
}
}  // namespace

// Between a base without a cover and one with: new GUIDs, the pack mode
// re-covered, external files copied under the new GUID, optional fields
// replaced where given.
TEST_F(BlobTest, CloneBetweenBases)
{
    TBlobBase src("src.db3");
    TBlobBase dest("dest.db3");
    SetPackModeCover(dest.DB(), 0x1234);
    src.SetThreshold(1000);
    const QByteArray small = BlobTestData(300, true);
    const QByteArray big = BlobTestData(4000, false);
    TBlobOptField opt;
    opt.FC_OWNER = "TB_KENNODE.3.FN_NODEDATA";
    opt.FC_TXT1 = "kept";
    const qint64 inRow = WriteBlob(src.DB(), small, pkmBoth, 0, &opt);
    const qint64 ext = WriteBlob(src.DB(), big, pkmNone, 0, &opt);
    ASSERT_EQ(SaveMode(src, ext), 2);

    TbwBlobCloner cloner(&src.DB(), &dest.DB());
    EXPECT_EQ(cloner.CloneBlob(0, 0, false), 0);
    TBlobOptField replace;
    replace.FC_OWNER = "TB_KENNODE.9.FN_NODEDATA";
    const qint64 c1 = cloner.CloneBlob(inRow, 0, false, &replace);
    const qint64 c2 = cloner.CloneBlob(ext, 500, false);
    EXPECT_EQ(c2, 500);
    for (auto [s, d, content] : {std::tuple{inRow, c1, small}, std::tuple{ext, c2, big}}) {
        EXPECT_NE(dest.Gid(d), src.Gid(s));
        EXPECT_EQ(dest.Gid(d).size(), 38);
        EXPECT_EQ(dest.PackMode(d), src.PackMode(s));
        EXPECT_EQ(dest.Stored(d), src.Stored(s));
        EXPECT_EQ(ReadBlob(dest.DB(), d), content);
        EXPECT_EQ(dest.Text("select FC_TXT1 from TB_BLOB where FN_BLOBID=?", {d}), "kept");
    }
    EXPECT_EQ(dest.Text("select FC_OWNER from TB_BLOB where FN_BLOBID=?", {c1}), "TB_KENNODE.9.FN_NODEDATA");
    EXPECT_EQ(dest.Text("select FC_OWNER from TB_BLOB where FN_BLOBID=?", {c2}), "TB_KENNODE.3.FN_NODEDATA");
    EXPECT_TRUE(QFileInfo::exists(dest.ExtFile(dest.Gid(c2))));

    // Merging onto an existing row updates it in place.
    EXPECT_EQ(cloner.CloneBlob(inRow, 500, true), 500);
    EXPECT_EQ(SaveMode(dest, 500), 1);
    EXPECT_EQ(ReadBlob(dest.DB(), 500), small);
    EXPECT_EQ(dest.Int("select count(*) from TB_BLOB"), 3);  // with the welcome body

    // A missing source file is refused before the destination changes.
    QFile::remove(src.ExtFile(src.Gid(ext)));
    EXPECT_EQ(BlobRaisedText([&] { cloner.CloneBlob(ext, 0, false); }), "403\\FileNotExists");
    EXPECT_EQ(dest.Int("select count(*) from TB_BLOB"), 3);  // with the welcome body
    EXPECT_EQ(BlobRaisedText([&] { cloner.CloneBlob(999, 0, false); }), "403\\BlobNotExists");
}

// IntToExt of a plain blob enciphers it into the file (same length, now
// pkmEncrypt); ExtToInt brings those bytes back into the row.
TEST_F(BlobTest, StorageModeConversion)
{
    TBlobBase base;
    const QByteArray content = BlobTestData(5000, true);
    const qint64 plain = WriteBlob(base.DB(), content, pkmNone);
    const qint64 lzma = WriteBlob(base.DB(), content, pkmDeflate);
    const QByteArray lzmaStored = base.Stored(lzma);
    const auto masked = [&](qint64 AId) { return int(base.Int("select FN_PKGMODE from TB_BLOB where FN_BLOBID=?", {AId})); };

    TbwSMConvertor conv(&base.DB());
    conv.IntToExt(plain, masked(plain), base.Gid(plain));
    conv.IntToExt(lzma, masked(lzma), base.Gid(lzma));
    EXPECT_EQ(SaveMode(base, plain), 2);
    EXPECT_EQ(base.PackMode(plain), pkmEncrypt);
    EXPECT_EQ(base.PackMode(lzma), pkmDeflate);
    const QByteArray enciphered = base.Stored(plain);
    EXPECT_EQ(enciphered.size(), content.size());
    EXPECT_EQ(IndependentDecipher(enciphered), content);
    EXPECT_EQ(base.Stored(lzma), lzmaStored);
    EXPECT_EQ(base.Int("select FL_DATA is null from TB_BLOB where FN_BLOBID=?", {plain}), 1);
    EXPECT_EQ(base.Int("select FN_PKGSIZE from TB_BLOB where FN_BLOBID=?", {plain}), content.size());
    EXPECT_EQ(ReadBlob(base.DB(), plain), content);

    const QString file = base.ExtFile(base.Gid(plain));
    conv.ExtToInt(plain, masked(plain), base.Gid(plain));
    EXPECT_EQ(SaveMode(base, plain), 1);
    EXPECT_EQ(base.PackMode(plain), pkmEncrypt);
    EXPECT_EQ(base.Stored(plain), enciphered);
    EXPECT_FALSE(QFileInfo::exists(file));
    EXPECT_EQ(ReadBlob(base.DB(), plain), content);

    // Inside a transaction the file stays for the garbage collector.
    const QString lzmaFile = base.ExtFile(base.Gid(lzma));
    base.DB().TransactionBegin();
    conv.ExtToInt(lzma, masked(lzma), base.Gid(lzma));
    base.DB().RollBack();
    EXPECT_TRUE(QFileInfo::exists(lzmaFile));
    EXPECT_EQ(SaveMode(base, lzma), 2);
    EXPECT_EQ(ReadBlob(base.DB(), lzma), content);

    QFile::remove(lzmaFile);
    EXPECT_EQ(BlobRaisedText([&] { conv.ExtToInt(lzma, masked(lzma), base.Gid(lzma)); }), "403\\FileNotExists");
    EXPECT_EQ(BlobRaisedText([&] { conv.ExtToInt(lzma, 1, "{not-a-guid}"); }), "403\\BadBlobRow");
}
