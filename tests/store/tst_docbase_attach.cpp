// Attachments of a node: which files become attachments, their order, their
// fields and pack modes, and their content.

#include <QDir>

#include "common/blob/bwBlobRW.h"
#include "common/codec/bwPackModeCover.h"
#include "tests/support/TestSupport.h"
#include "tst_blob_support.h"
#include "tst_docbase_fixture.h"

using namespace TSQLDataBaseHelper;

namespace {

// The fixture swaps in a fixed blob key provider for each test and puts the previous provider back
// in TearDown, so the key does not outlive the test.
class DocbaseAttach : public TDocbaseFixture {
protected:
    void SetUp() override
    {
        TDocbaseFixture::SetUp();
        // The provider is saved before it is replaced; TearDown restores it before the base
        // fixture's teardown.
        FPreviousKey = AppContext::KeyProvider();
        AppContext::SetKeyProvider(&FKey);
    }
    void TearDown() override
    {
        AppContext::SetKeyProvider(FPreviousKey);
        TDocbaseFixture::TearDown();
    }
    QString File(const QString& AName, const QByteArray& AContent)
    {
        const QString path = FFilesDir.filePath(AName);
        WriteWholeFile(path, AContent);
        return path;
    }
    // "origname|txt1|int1|int4|pack mode" of the node's attachments in order.
    QStringList Attachments(qint32 ANodeId)
    {
        QStringList out;
        // Reads the node's FN_BDT=10 rows ordered by FN_INT4. The text is built with two arg()
        // calls: four string columns first, then the integer pack mode after DeMaskPackMode.
        IterData(DB(),
                 "select FC_ORIGNAME, FC_TXT1, FN_INT1, FN_INT4, FN_PKGMODE from TB_BLOB where FC_OWNER=? and "
                 "FN_BDT=10 order by FN_INT4",
                 [&](TSQLRequest& R, bool&) {
                     out.append(QStringLiteral("%1|%2|%3|%4|%5")
                                    .arg(R.ColumnText(0), R.ColumnText(1), R.ColumnText(2), R.ColumnText(3))
                                    .arg(DeMaskPackMode(DB(), int(R.ColumnInt64(4)))));
                 },
                 {QStringLiteral("TB_KENNODE.%1").arg(ANodeId)});
        return out;
    }

    TFixedBlobKey FKey;
    const IBlobKeyProvider* FPreviousKey = nullptr;
    QTemporaryDir FFilesDir;
};

}  // namespace

TEST_F(DocbaseAttach, StoresExistingFilesInOrder)
{
    const qint32 node = Node(0, 100);
    const QString owner = QStringLiteral("TB_KENNODE.%1").arg(node);
    // An attachment already there sets where the order goes on.
    InsertRec(DB(), "TB_BLOB", "FG_BLOBGID;FC_OWNER;FN_BDT;FN_INT1;FN_INT4;FC_ORIGNAME",
              {"{00000000-0000-4000-8000-000000000001}", owner, 10, node, 250, "old.txt"});
    const QByteArray big(4000, 'x');
    const QString small = File("tiny.txt", "128 bytes or less");
    const QString text = File("notes.tar.txt", big);
    QDir(FFilesDir.path()).mkdir("folder");

    // The folder and the missing file are skipped. Orders continue from the existing 250 in steps
    // of 100, giving 350 and 450. FC_TXT1 drops only the last extension ("notes.tar.txt" becomes
    // "notes.tar"). The 17-byte file gets mode 2 and the 4000-byte file gets mode 1.
    FDM->NewAttachment(owner, {small, FFilesDir.filePath("folder"), FFilesDir.filePath("missing.txt"), text});
    const QString id = QString::number(node);
    // The preset row has no FN_PKGMODE, so its expected mode is DeMaskPackMode of 0.
    const QString oldMode = QString::number(DeMaskPackMode(DB(), 0));
    EXPECT_EQ(Attachments(node), (QStringList{"old.txt||" + id + "|250|" + oldMode, "tiny.txt|tiny|" + id + "|350|2",
                                              "notes.tar.txt|notes.tar|" + id + "|450|1"}));

    // The content reads back whole.
    const qint64 blob = Int("select FN_BLOBID from TB_BLOB where FC_OWNER=? and FN_INT4=450", {owner});
    const QString out = FFilesDir.filePath("out.bin");
    TbwBlobReader::BlobToFile(out, &DB(), blob, upmBoth);
    EXPECT_EQ(ReadWholeFile(out), big);

    // One file for a node by id; compressed types are only enciphered.
    TSQLDatabase comRes(FFilesDir.filePath("comres.db3"));
    comRes.Execute("create table TB_FILEEXT (FC_EXT text, FN_ISSOLID integer)");
    // zip is marked solid, so packed.zip gets mode 2 and plain.txt gets mode 1, at orders 550 and
    // 650.
    comRes.Execute("insert into TB_FILEEXT values ('zip', 1), ('txt', 0)");
    AppContext::SetComResDB(&comRes);
    FDM->NewKenNodeAtt(node, File("packed.zip", big));
    FDM->NewKenNodeAtt(node, File("plain.txt", big));
    // The common-resources database is reset to null before the local comRes goes out of scope.
    AppContext::SetComResDB(nullptr);
    const QStringList all = Attachments(node);
    ASSERT_EQ(all.size(), 5);
    EXPECT_EQ(all.at(3), "packed.zip|packed|" + id + "|550|2");
    EXPECT_EQ(all.at(4), "plain.txt|plain|" + id + "|650|1");

    // Deleting the node takes them along.
    FDM->DeleteKenNode(node);
    EXPECT_EQ(Attachments(node), QStringList{});
}

TEST_F(DocbaseAttach, OwnerMustEndInANodeId)
{
    const QString file = File("a.txt", "a");
    // Each owner either lacks a trailing numeric id or has an extra segment after it, and each
    // must throw.
    for (const char* owner : {"TB_KENNODE", "TB_KENNODE.x", "TB_KENNODE.1.FN_NODEDATA", ""})
        EXPECT_THROW(FDM->NewAttachment(owner, {file}), EVerifyException) << owner;
    // A count of zero shows that no rejected call left a row behind.
    EXPECT_EQ(Int("select count(*) from TB_BLOB where FN_BDT=10"), 0);
}
