// The statistics report of a base: its lines for a kenbase and a notebase.

#include "store/maint/tsDBStatInfo.h"
#include "tst_maint_fixture.h"

namespace {

using namespace TSQLDataBaseHelper;

class StatInfoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The report's texts come from the built common-resources database, so without it there is
        // nothing to compare.
        if (!FTexts.Available())
            GTEST_SKIP() << "the common-resources database is not part of this build";
    }
    TComResTexts FTexts;
    TBaseFiles FFiles;
};

TEST_F(StatInfoTest, KenbaseShowsNoSpecialNodesAndNoRatioWithoutAttachments)
{
    const QString file = FFiles.Make(TBaseTemplate::Kenbase, "kb.tkb", "{6C2F4D3B-1E50-4F7C-8B8D-9EAF10B2C3D4}");
    TSQLDatabase db(file);
    // This marks the summary row as a kenbase and adds four top-level nodes of three types.
    db.Execute("update TB_DBSMRY set FC_FLAG='TKB@BRWTS' where FN_DBSID=1;"
               "insert into TB_KENNODE(FN_NODEID,FN_PNODEID,FC_TITLE,FN_NODETYPE) values(700,0,'a',1),(701,0,'b',1),"
               "(702,0,'c',10),(703,0,'tool',41)");

    const QStringList lines = StatDBInfoLines(db);

    ASSERT_GE(lines.size(), 8);
    EXPECT_EQ(lines[0], "File Name : " + file);
    EXPECT_EQ(lines[1], "Product Name : kb.tkb");
    EXPECT_EQ(lines[2], "DBID : {6C2F4D3B-1E50-4F7C-8B8D-9EAF10B2C3D4}");
    EXPECT_EQ(lines[3], "Schema Version : 20160220");
    EXPECT_EQ(lines[4], "  ");
    EXPECT_EQ(lines[5], "==== Node Count of Types ====");
    const qsizetype types = lines.indexOf("  ", 5);
    EXPECT_TRUE(lines.mid(6, types - 6).contains("External File : 1"));
    // A kenbase has no temporary room or recycle bin, so no "Node in" lines are printed.
    EXPECT_FALSE(lines.join('\n').contains("Node in"));
    const qsizetype att = lines.indexOf("==== Attachment Info ====");
    ASSERT_GT(att, 0);
    EXPECT_EQ(lines[att + 1], "Count: 0");
    // With no attachments, index att + 4 holds the blank separator and no ratio line is printed.
    EXPECT_EQ(lines[att + 4], "  ");
    EXPECT_FALSE(lines.join('\n').contains("Ratio"));
    EXPECT_TRUE(lines.contains("==== Extended Stg. ===="));
    EXPECT_TRUE(lines.contains(QStringLiteral("Last alter Version of DocBase : %1").arg(LastAltVer(db))));
}

TEST_F(StatInfoTest, NotebaseCountsBelowTheSpecialNodesAndTheAttachmentRatio)
{
    const QString file = FFiles.Make(TBaseTemplate::Notebase, "nb.tnb");
    TSQLDatabase db(file);
    // Nodes 1000 and 1001 sit below -90, and node 1002 sits below -95.
    db.Execute("update TB_DBSMRY set FC_FLAG='TNB@BRWTS' where FN_DBSID=1;"
               "insert into TB_KENNODE(FN_NODEID,FN_PNODEID,FC_TITLE,FN_NODETYPE) values"
               " (1000,-90,'t1',1),(1001,1000,'t2',1),(1002,-95,'r1',1);"
               // A damaged tree: the temporary room hangs below its own child.
               "update TB_KENNODE set FN_PNODEID=1001 where FN_NODEID=-90;"
               "insert into TB_BLOB(FG_BLOBGID,FN_BDT,FN_ORIGSIZE,FN_PKGSIZE,FN_SAVEMODE) values"
               " ('{00000000-0000-0000-0000-0000000000A1}',10,3000,1000,1),"
               " ('{00000000-0000-0000-0000-0000000000A2}',10,1000,1000,1)");

    const QStringList lines = StatDBInfoLines(db);

    // The count is 2 even though -90 now hangs below 1001, so the report has to stop at the cycle.
    EXPECT_TRUE(lines.contains("Node in Templorary Container : 2")) << lines.join('\n').toStdString();
    EXPECT_TRUE(lines.contains("Node in recycle bin : 1"));
    const qsizetype att = lines.indexOf("==== Attachment Info ====");
    ASSERT_GT(att, 0);
    EXPECT_EQ(lines[att + 1], "Count: 2");
    // The two blobs total 4000 bytes original and 2000 bytes packed, which gives the expected
    // 50.00%.
    EXPECT_EQ(lines[att + 4], "Ratio : 50.00%");
}

}  // namespace
