// Copying a subtree with its blobs to a second base: bodies, digest and
// keyword text, an external blob, attachments and the postil of a usage row,
// checked row by row and by decoding each copy.

#include <QBuffer>
#include <QDir>
#include <QRandomGenerator>
#include <cstring>

#include "common/blob/bwBlobRW.h"
#include "tst_cloner_fixture.h"

using namespace TSQLDataBaseHelper;

namespace {

// The key provider for the cloner tests always succeeds, so ciphered pack modes such as pkmBoth
// can be written and read back in both bases.
class TTestBlobKey : public IBlobKeyProvider {
public:
    bool GetSecVect(TKey& AKey) const override
    {
        for (int i = 0; i < 16; ++i)
            AKey[i] = quint8(0x30 + i);
        return true;
    }
};

// Writes AData in a single call with id 0 and the options set before any data, then returns the id
// the writer assigned; unlike the shared helper, it does not split the data.
qint64 WriteBlob(TSQLDatabase& ADB, const QByteArray& AData, TPackMode APackMode, const TBlobOptField& AOpt)
{
    TbwBlobWriter writer(&ADB, 0, APackMode);
    writer.OptFieldFrom(AOpt);
    writer.Write(AData.constData(), AData.size());
    writer.CloseBlob();
    return writer.BlobId();
}

// Reads the whole blob, unpacked with upmBoth, into an in-memory buffer through ReadToStream.
QByteArray ReadBlob(TSQLDatabase& ADB, qint64 ABlobId)
{
    TbwBlobReader reader(&ADB, ABlobId, upmBoth);
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    reader.ReadToStream(&out, false);
    return out.data();
}

// Seeded random bytes hardly compress, so 3000 or 5000 of them stay above the 1000-byte threshold
// even when deflated.
QByteArray Noise(int ASize, quint32 ASeed)
{
    QRandomGenerator gen(ASeed);
    QByteArray data(ASize, '\0');
    for (char& c : data)
        c = char(gen.bounded(256));
    return data;
}

// Follows the same path rule as the store: for .../ken.db3 and GID G it is .../ken.txs/G.txf.
QString ExtFile(TSQLDatabase& ADB, const QString& AGid)
{
    const QFileInfo fi(ADB.FileName());
    return fi.absoluteDir().filePath(fi.completeBaseName() + ".txs/" + AGid + ".txf");
}

}  // namespace

class TClonerBlobFixture : public TClonerFixture {
protected:
    // The key provider goes in after the two bases exist and is cleared in TearDown ahead of the
    // base class's own TearDown; the threshold is set on the notebase only.
    void SetUp() override
    {
        TClonerFixture::SetUp();
        AppContext::SetKeyProvider(&FKey);
        // Bodies above 1000 packed bytes go to the external folder.
        ExecSql(*FNote, "update TB_DBSMRY set FN_ESTHRESHOD=1000 where FN_DBSID=1");
    }
    void TearDown() override
    {
        AppContext::SetKeyProvider(nullptr);
        TClonerFixture::TearDown();
    }
    // A blob owned by a column of a node, written into that column.
    qint64 NodeBlob(qint32 ANodeId, const QString& AColumn, const QByteArray& AData, TPackMode APackMode)
    {
        TBlobOptField opt;
        opt.FC_OWNER = QString("TB_KENNODE.%1.%2").arg(ANodeId).arg(AColumn);
        opt.FN_BDT = 1;
        const qint64 id = WriteBlob(*FNote, AData, APackMode, opt);
        SetOwnerField(*FNote, opt.FC_OWNER.toString(), id);
        return id;
    }
    // An attachment is owned by the node alone, with no column, and uses FN_BDT 10; FC_TXT1 holds
    // the name without its extension (a.txt gives a), FN_INT4 holds the order the test sorts by,
    // and no node column refers to the blob.
    qint64 Attachment(qint32 ANodeId, const QString& AName, int AOrder, const QByteArray& AData)
    {
        TBlobOptField opt;
        opt.FC_OWNER = QString("TB_KENNODE.%1").arg(ANodeId);
        opt.FN_BDT = 10;
        opt.FC_ORIGNAME = AName;
        opt.FC_TXT1 = QFileInfo(AName).completeBaseName();
        opt.FN_INT1 = ANodeId;
        opt.FN_INT4 = AOrder;
        return WriteBlob(*FNote, AData, pkmDeflate, opt);
    }
    // The tests read this row by position: 0 owner, 1 FN_BDT, 2 GID, 3 save mode, 4 FN_INT1, 5
    // original name, 6 FC_TXT1, 7 FN_INT4.
    QVariantList BlobRow(TSQLDatabase& ADB, qint64 AId)
    {
        return Row(ADB,
                   "select FC_OWNER, FN_BDT, FG_BLOBGID, FN_SAVEMODE, FN_INT1, FC_ORIGNAME, FC_TXT1, FN_INT4 "
                   "from TB_BLOB where FN_BLOBID=?",
                   {AId});
    }

    TTestBlobKey FKey;
};

TEST_F(TClonerBlobFixture, SubtreeWithBlobsToAnotherBase)
{
    const QByteArray body = Noise(5000, 1);
    const QByteArray digest = "a short digest, packed with LZMA";
    const QByteArray keyword = "keyword;another keyword";
    const QByteArray childBody = QByteArray("child body ").repeated(50);
    const QByteArray postil = "the user's own note on the node";
    const QByteArray att1 = "first attachment";
    const QByteArray att2 = Noise(300, 2);

    const qint32 top = Node(*FNote, 0, 100, "top");
    const qint32 child = Node(*FNote, top, 100, "child");
    // 5000 unpacked noise bytes exceed the notebase threshold of 1000, so this body goes to the
    // external folder, as the assertion further down requires.
    const qint64 srcBody = NodeBlob(top, "FN_NODEDATA", body, pkmNone);
    NodeBlob(top, "FN_DIGEST", digest, pkmDeflate);
    NodeBlob(top, "FN_KEYWORD", keyword, pkmBoth);
    NodeBlob(child, "FN_NODEDATA", childBody, pkmDeflate);
    // The attachments are written in reverse of their FN_INT4 order, so the ordered query below
    // shows that the order comes from FN_INT4 and not from insertion.
    Attachment(top, "b.bin", 200, att2);
    Attachment(top, "a.txt", 100, att1);
    // A usage row in the notebase points at the top node under the notebase GUID, and its postil
    // is a blob owned by the row's FN_POSTIL column.
    const qint64 usage =
        InsertRec(*FNote, "TB_KENUSAGE", "FG_DBGUID;FN_NODEID;FN_VALUE;FC_KENTAG", {NoteGuid, top, 5, ";3;"});
    TBlobOptField postilOpt;
    postilOpt.FC_OWNER = QString("TB_KENUSAGE.%1.FN_POSTIL").arg(usage);
    const qint64 srcPostil = WriteBlob(*FNote, postil, pkmDeflate, postilOpt);
    SetOwnerField(*FNote, postilOpt.FC_OWNER.toString(), srcPostil);
    ASSERT_EQ(BlobRow(*FNote, srcBody).value(3).toInt(), 2) << "the body is stored outside";
    // The source blob count is taken before cloning, to show afterwards that the notebase gained
    // one row.
    const qint64 srcBlobs = Int(*FNote, "select count(*) from TB_BLOB");

    TtsKenCloner cloner(*FNote, *FKen);
    const qint32 copy = cloner.Clone(top, 0, 100, true);
    // The copied child is found through its parent id; the copy has only this one child.
    const qint32 childCopy =
        static_cast<qint32>(Int(*FKen, "select FN_NODEID from TB_KENNODE where FN_PNODEID=?", {copy}));
    ASSERT_GT(childCopy, 0);

    // Body, digest and keyword text: new rows owned by the new node's columns.
    const struct {
        qint32 Node;
        const char* Column;
        QByteArray Content;
    } owned[] = {{copy, "FN_NODEDATA", body},
                 {copy, "FN_DIGEST", digest},
                 {copy, "FN_KEYWORD", keyword},
                 {childCopy, "FN_NODEDATA", childBody}};
    // Each owned blob must be a new kenbase row whose owner names the new node and column, with
    // FN_BDT 1, and it must read back to the original content whatever its pack mode.
    for (const auto& o : owned) {
        SCOPED_TRACE(o.Column);
        const qint64 id = Int(*FKen, QString("select %1 from TB_KENNODE where FN_NODEID=?").arg(o.Column), {o.Node});
        ASSERT_GT(id, 0);
        const QVariantList row = BlobRow(*FKen, id);
        EXPECT_EQ(row.value(0).toString(), QString("TB_KENNODE.%1.%2").arg(o.Node).arg(o.Column));
        EXPECT_EQ(row.value(1).toInt(), 1);
        EXPECT_EQ(ReadBlob(*FKen, id), o.Content);
    }
    // The external body has a file of its own under a new GUID.
    const qint64 bodyCopy = Int(*FKen, "select FN_NODEDATA from TB_KENNODE where FN_NODEID=?", {copy});
    // The copy keeps save mode 2 but gets a new GID, so its file in ken.txs is separate from the
    // source file.
    const QString newGid = BlobRow(*FKen, bodyCopy).value(2).toString();
    EXPECT_NE(newGid, BlobRow(*FNote, srcBody).value(2).toString());
    EXPECT_EQ(BlobRow(*FKen, bodyCopy).value(3).toInt(), 2);
    EXPECT_TRUE(QFileInfo::exists(ExtFile(*FKen, newGid)));

    // Attachments: re-owned by the new node, everything else as it was.
    QList<qint64> atts;
    // Ordering by FN_INT4 puts a.txt (100) in atts[0] and b.bin (200) in atts[1].
    IterData(*FKen, "select FN_BLOBID from TB_BLOB where FC_OWNER=? and FN_BDT=10 order by FN_INT4",
             [&](TSQLRequest& AReq, bool&) { atts.append(AReq.ColumnInt64(0)); }, {QString("TB_KENNODE.%1").arg(copy)});
    ASSERT_EQ(atts.size(), 2);
    const QVariantList a1 = BlobRow(*FKen, atts[0]);
    EXPECT_EQ(a1.value(4).toInt(), copy);
    EXPECT_EQ(a1.value(5).toString(), "a.txt");
    EXPECT_EQ(a1.value(6).toString(), "a");
    EXPECT_EQ(a1.value(7).toInt(), 100);
    EXPECT_EQ(ReadBlob(*FKen, atts[0]), att1);
    EXPECT_EQ(BlobRow(*FKen, atts[1]).value(5).toString(), "b.bin");
    EXPECT_EQ(ReadBlob(*FKen, atts[1]), att2);
    // The child had no attachments, so none may appear for its copy.
    EXPECT_EQ(Int(*FKen, "select count(*) from VW_NODEATTSMRY where FN_NODEID=?", {childCopy}), 0);

    // The usage row and a postil of its own in the notebase.
    const QVariantList newUsage = Row(
        *FNote, "select FN_USAGEID, FN_VALUE, FC_KENTAG, FN_POSTIL from TB_KENUSAGE where FG_DBGUID=? and FN_NODEID=?",
        {KenGuid, copy});
    // The copied usage row stays in the notebase, found by the kenbase GUID and the copied node,
    // with its value and tag unchanged.
    ASSERT_EQ(newUsage.size(), 4);
    EXPECT_EQ(newUsage.value(1).toInt(), 5);
    EXPECT_EQ(newUsage.value(2).toString(), ";3;");
    const qint64 newPostil = newUsage.value(3).toLongLong();
    // The postil is a new blob whose owner names the new usage row, not the source postil reused.
    EXPECT_NE(newPostil, srcPostil);
    EXPECT_EQ(BlobRow(*FNote, newPostil).value(0).toString(),
              QString("TB_KENUSAGE.%1.FN_POSTIL").arg(newUsage.value(0).toLongLong()));
    EXPECT_EQ(ReadBlob(*FNote, newPostil), postil);

    // The source keeps its blobs; the notebase gained only the new postil.
    EXPECT_EQ(Int(*FNote, "select count(*) from TB_BLOB"), srcBlobs + 1);
    EXPECT_EQ(ReadBlob(*FNote, srcBody), body);
    // There are six node-owned blobs in the kenbase: four column blobs and two attachments.
    EXPECT_EQ(Int(*FKen, "select count(*) from TB_BLOB where FC_OWNER like 'TB_KENNODE.%'"), 6);
}

TEST_F(TClonerBlobFixture, MissingExternalFileEndsTheCopyAndRollsTheNodeBack)
{
    TStoreTexts texts;
    const qint32 top = Node(*FNote, 0, 100, "top");
    const qint32 bad = Node(*FNote, top, 100, "bad");
    // 3000 noise bytes stay above the threshold even when deflated, so the body is external, and
    // deleting its file makes the copy of this node fail.
    const qint64 srcBody = NodeBlob(bad, "FN_NODEDATA", Noise(3000, 3), pkmDeflate);
    const QString file = ExtFile(*FNote, BlobRow(*FNote, srcBody).value(2).toString());
    ASSERT_TRUE(QFile::remove(file));
    // The node count before cloning shows which part of the copy survives.
    const qint64 before = Int(*FKen, "select count(*) from TB_KENNODE");

    TtsKenCloner cloner(*FNote, *FKen);
    try {
        // Clone must throw, so reaching the next line is a failure.
        cloner.Clone(top, 0, 100, true);
        ADD_FAILURE();
    } catch (const EVerifyException& e) {
        EXPECT_EQ(e.Message(), QString("The file or folder [%1]  does not exists").arg(file));
    }
    // No transaction may be left open in the kenbase; the node-owned blob count is zero because
    // top itself has no blobs and the failed node's rows were rolled back.
    EXPECT_FALSE(FKen->TransactionActive());
    EXPECT_EQ(Int(*FKen, "select count(*) from TB_KENNODE"), before + 1) << "the top stays, the failed node is gone";
    EXPECT_EQ(Int(*FKen, "select count(*) from TB_KENNODE where FC_TITLE='bad'"), 0);
    EXPECT_EQ(Int(*FKen, "select count(*) from TB_BLOB where FC_OWNER like 'TB_KENNODE.%'"), 0);
}
