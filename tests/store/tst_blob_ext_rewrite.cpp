// External blobs rewritten, rolled back or cut off by a crash: the row and
// the file it names always agree, and files no row names are cleared at the
// next close. Also the writer's pack mode across reuse and bodies that end
// before their recorded size.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "common/sqlite/bwSQLite3.h"
#include "tst_blob_support.h"
#include "tst_docbase_fixture.h"

namespace {

QStringList ExtFiles(const TBlobBase& ABase)
{
    QStringList files = QDir(ABase.ExtDir()).entryList(QDir::Files | QDir::Hidden);
    files.sort();
    return files;
}

QStringList Sorted(QStringList AList)
{
    AList.sort();
    return AList;
}

// The close work of a read-write module on the base.
void OpenAndClose(const QString& AFileName)
{
    TTestDocbaseDM module(false);
    module.ConnectDocbase(AFileName, false);
    module.DisconnectDocbase();
}

}  // namespace

TEST_F(BlobTest, ExternalRewriteTakesANewFileAndRollbackKeepsTheOld)
{
    TBlobBase base;
    base.SetThreshold(100);
    const QByteArray first = BlobTestData(4000, false, 1);
    const QByteArray second = BlobTestData(5000, false, 2);
    const qint64 id = WriteBlob(base.DB(), first, pkmNone);
    const QString firstGid = base.Gid(id);
    const QByteArray firstFile = base.Stored(id);

    // Rolled back: the row names its old file, which still holds the old bytes.
    base.DB().TransactionBegin();
    EXPECT_EQ(WriteBlob(base.DB(), second, pkmDeflate, id), id);
    const QString secondGid = base.Gid(id);
    EXPECT_NE(secondGid, firstGid);
    EXPECT_EQ(ReadBlob(base.DB(), id), second);
    base.DB().RollBack();
    EXPECT_EQ(base.Gid(id), firstGid);
    EXPECT_EQ(base.Stored(id), firstFile);
    EXPECT_EQ(ReadBlob(base.DB(), id), first);
    EXPECT_EQ(base.Int("select count(*) from TB_GARBAGE"), 0);
    // The file of the rolled-back rewrite is named by no row: the close removes it.
    EXPECT_EQ(ExtFiles(base), Sorted({firstGid + ".txf", secondGid + ".txf"}));
    OpenAndClose(base.FileName());
    EXPECT_EQ(ExtFiles(base), QStringList{firstGid + ".txf"});
    EXPECT_EQ(ReadBlob(base.DB(), id), first);

    // Committed: the old file becomes garbage through the row update.
    EXPECT_EQ(WriteBlob(base.DB(), second, pkmDeflate, id), id);
    const QString committedGid = base.Gid(id);
    EXPECT_EQ(base.Int("select count(*) from TB_GARBAGE where FC_GBGTYPE='EXT_FILE' and FC_ROWID=?", {firstGid}), 1);
    TTestDocbaseDM module(false);
    module.ConnectDocbase(base.FileName(), false);
    module.DeleteGarbage();
    module.DisconnectDocbase();
    EXPECT_EQ(ExtFiles(base), QStringList{committedGid + ".txf"});
    EXPECT_EQ(ReadBlob(base.DB(), id), second);
}

// A process that dies after the new file is in place but before its row
// commits: the blob reads its last committed bytes, and the next close
// removes the orphan, but no file whose name is not a GUID's.
TEST_F(BlobTest, CrashBetweenFileAndRowLeavesTheCommittedBlob)
{
    TBlobBase base;
    base.SetThreshold(100);
    const QByteArray first = BlobTestData(3000, true, 5);
    const qint64 id = WriteBlob(base.DB(), first, pkmBoth);
    const QString gid = base.Gid(id);
    QFile foreign(base.ExtDir() + "/notes.txf");
    ASSERT_TRUE(foreign.open(QIODevice::WriteOnly));
    foreign.write("not ours");
    foreign.close();
    const QString lowerGuid = QUuid::createUuid().toString(QUuid::WithBraces).toLower() + ".txf";
    QFile(base.ExtDir() + "/" + lowerGuid).open(QIODevice::WriteOnly);

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A connection of its own; the parent's is never touched here.
        TSQLDatabase db(base.FileName());
        db.TransactionBegin();
        TbwBlobWriter w(&db, id, pkmDeflate);
        const QByteArray second = BlobTestData(6000, false, 6);
        w.Write(second.constData(), second.size());
        w.CloseBlob();
        _exit(QDir(base.ExtDir()).entryList({"*.txf"}, QDir::Files).size() == 4 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    TSQLDatabase reopened(base.FileName());
    EXPECT_EQ(ReadBlob(reopened, id), first);
    EXPECT_EQ(ExtFiles(base).size(), 4);
    OpenAndClose(base.FileName());
    EXPECT_EQ(ExtFiles(base), Sorted({gid + ".txf", lowerGuid, "notes.txf"}));
    EXPECT_EQ(ReadBlob(reopened, id), first);
}

// A writer that had to encipher a plain blob for its external file stores
// the next small blob plain, as it was asked to.
TEST_F(BlobTest, ReusedWriterKeepsTheAskedPackMode)
{
    TBlobBase base;
    base.SetThreshold(100);
    TbwBlobWriter w(&base.DB(), 0, pkmNone);
    const QByteArray big = BlobTestData(500, true);
    w.Write(big.constData(), big.size());
    w.CloseBlob();
    const qint64 external = w.BlobId();
    EXPECT_EQ(base.PackMode(external), pkmEncrypt);

    w.SetBlobId(0);
    w.Write("small", 5);
    w.CloseBlob();
    const qint64 small = w.BlobId();
    EXPECT_NE(small, external);
    EXPECT_EQ(base.PackMode(small), pkmNone);
    EXPECT_EQ(base.Stored(small), QByteArray("small"));
    EXPECT_EQ(ReadBlob(base.DB(), external), big);
}

// Stored bytes that decode to fewer bytes than FN_ORIGSIZE records raise
// instead of handing out a short body.
TEST_F(BlobTest, ShortStoredBytesRaise)
{
    struct TCase {
        const char* Name;
        TPackMode Mode;
        qint64 Threshold;
        bool TruncateFile;  // else FN_ORIGSIZE is raised above the content
    };
    const TCase cases[] = {
        {"plain row", pkmNone, 1048576, false},
        {"enciphered row", pkmEncrypt, 1048576, false},
        {"packed row", pkmDeflate, 1048576, false},
        {"packed and enciphered file", pkmBoth, 100, true},
        {"enciphered file", pkmEncrypt, 100, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TBlobBase base;
        base.SetThreshold(c.Threshold);
        const QByteArray content = BlobTestData(2000, true, 9);
        const qint64 id = WriteBlob(base.DB(), content, c.Mode);
        ASSERT_EQ(ReadBlob(base.DB(), id), content);
        if (c.TruncateFile) {
            ASSERT_TRUE(QFile::resize(base.ExtFile(base.Gid(id)), base.Stored(id).size() / 2));
        } else {
            base.Exec("update TB_BLOB set FN_ORIGSIZE=FN_ORIGSIZE+100 where FN_BLOBID=?", {id});
        }
        EXPECT_NE(BlobRaisedText([&] { ReadBlob(base.DB(), id); }), "<no exception>");
    }
}
