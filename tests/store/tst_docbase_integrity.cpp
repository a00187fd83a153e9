// What the docbase module refuses or survives on hostile and extreme bases:
// node ids beyond 32 bits, unknown node types, moves of the system nodes,
// and subtrees too deep for any recursion.

#include <QTemporaryDir>
#include <limits>

#include "common/base/bwLogger.h"
#include "store/kenbase/tsKenbaseDM.h"
#include "tst_cloner_fixture.h"
#include "tst_docbase_fixture.h"

using namespace TSQLDataBaseHelper;

namespace {

class DocbaseIntegrity : public TKenbaseFixture {
protected:
    qint64 Count(const QString& AWhere = "1=1") { return Int("select count(*) from TB_KENNODE where " + AWhere); }
    // The depth of the chain below ATop (ATop counts 1), walked in SQL.
    qint64 ChainDepth(TSQLDatabase& ADB, qint32 ATop)
    {
        return QueryValue(ADB,
                          "with recursive c(id, d) as (select ?, 1 union all select n.FN_NODEID, c.d+1 from "
                          "TB_KENNODE n join c on n.FN_PNODEID=c.id) select max(d) from c",
                          {}, {ATop})
            .toLongLong();
    }
};

// A kenbase file holding the given node rows besides node 5 with a child.
QString HostileKenbase(TBaseFiles& AFiles, const QString& AName, const QString& ASql)
{
    const QString file = AFiles.Make(TBaseTemplate::Kenbase, AName);
    TSQLDatabase db(file);
    db.Execute("insert into TB_KENNODE(FN_NODEID,FN_PNODEID,FN_SIBORD,FC_TITLE,FN_NODETYPE) values"
               "(5,0,100,'five',1),(6,5,100,'child of five',1)");
    if (!ASql.isEmpty())
        db.Execute(ASql);
    return file;
}

}  // namespace

// Ids travel as 32-bit values: a base beyond that range is refused when it
// is connected, before anything could be read, moved or deleted by a cut id.
TEST(NodeIdRange, BaseBeyondTheRangeIsRefusedAndKeptAsItIs)
{
    TStoreTexts texts;
    TBaseFiles files;
    struct TCase {
        const char* Name;
        const char* Sql;
        bool Refused;
    };
    const TCase cases[] = {
        {"ids 2^32+5 and 2^40",
         "insert into TB_KENNODE(FN_NODEID,FN_PNODEID,FN_SIBORD,FC_TITLE,FN_NODETYPE) values"
         "(4294967301,0,200,'wide',1),(1099511627776,4294967301,100,'wider',1)",
         true},
        {"a parent id beyond", "update TB_KENNODE set FN_PNODEID=2147483648 where FN_NODEID=6", true},
        {"an id below", "insert into TB_KENNODE(FN_NODEID,FN_PNODEID,FN_SIBORD,FC_TITLE) values(-2147483649,0,1,'n')",
         true},
        {"only the sequence beyond", "update sqlite_sequence set seq=2147483648 where name='TB_KENNODE'", true},
        {"the largest id", "insert into TB_KENNODE(FN_NODEID,FN_PNODEID,FN_SIBORD,FC_TITLE) values(2147483647,0,1,'n')",
         false},
        {"nothing unusual", "", false},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString file = HostileKenbase(files, QStringLiteral("k%1.tkb").arg(++n), c.Sql);
        const QByteArray before = TBaseFiles::Hash(file);
        {
            TKenbaseDM ken;
            if (c.Refused) {
                EXPECT_THROW(ken.ConnectDocbase(file, false), EbwException);
                EXPECT_EQ(ken.Docbase(), nullptr);
            } else {
                ken.ConnectDocbase(file, false);
                TPlainNodeTree tree;
                EXPECT_EQ(ken.LoadChildNode(tree, nullptr, 5), 1);
            }
        }
        if (c.Refused) {
            EXPECT_EQ(TBaseFiles::Hash(file), before);
            TSQLDatabase db(file);
            EXPECT_EQ(QueryValue(db, "select count(*) from TB_KENNODE where FN_NODEID in (5,6)").toInt(), 2);
        }
    }
}

// SQLite takes the larger of the sequence and the highest id: a sequence
// tampered with under the template's negative ids would hand out 0, the root.
// It is set right at connect, so the next node is above every id ever held.
TEST(NodeIdRange, ASequenceThatWouldHandOutTheRootOrAnOldIdIsSetRightAtConnect)
{
    TStoreTexts texts;
    TBaseFiles files;
    struct TCase {
        const char* Name;
        const char* Sql;
        qint64 NextAbove;
        bool Corrected = true;
        const char* Found = "";  // what the log says was found
    };
    // Each base holds nodes -95, -90, -1, 5 and 6; the fixture deletes 5 and 6
    // where a case says so.
    const TCase cases[] = {
        {"below zero, no user node", "delete from TB_KENNODE where FN_NODEID>0; "
                                     "update sqlite_sequence set seq=-100 where name='TB_KENNODE'", 0},
        {"no sequence row, no user node", "delete from TB_KENNODE where FN_NODEID>0; "
                                          "delete from sqlite_sequence where name='TB_KENNODE'", 0},
        {"below the highest id", "update sqlite_sequence set seq=3 where name='TB_KENNODE'", 6},
        {"a text", "update sqlite_sequence set seq='x' where name='TB_KENNODE'", 6, true, "('x')"},
        {"a second row below zero", "update sqlite_sequence set seq=40 where name='TB_KENNODE'; "
                                    "insert into sqlite_sequence(name,seq) values('TB_KENNODE',-100)", 40},
        // SQLite counts on from the first row; ids up to the second's may
        // have been handed out.
        {"a second row above the first", "update sqlite_sequence set seq=20 where name='TB_KENNODE'; "
                                         "insert into sqlite_sequence(name,seq) values('TB_KENNODE',40)", 40, true,
         "(20, 40)"},
        {"untouched and higher", "update sqlite_sequence set seq=40 where name='TB_KENNODE'", 40, false},
        // Read as SQLite reads them: counted on from, not lowered.
        {"a text above the highest id", "update sqlite_sequence set seq='600' where name='TB_KENNODE'", 600, false},
        {"a real above the highest id", "update sqlite_sequence set seq=700.5 where name='TB_KENNODE'", 700, false},
        {"a real below the highest id", "update sqlite_sequence set seq=4.5 where name='TB_KENNODE'", 6, true,
         "(4.5)"},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString file = HostileKenbase(files, QStringLiteral("s%1.tkb").arg(++n), c.Sql);
        const QString logFile = logger() ? logger()->LogFileName() : QString();
        const qsizetype logged = logFile.isEmpty() ? 0 : ReadWholeFile(logFile).size();
        TKenbaseDM ken;
        ken.ConnectDocbase(file, false);
        const qint32 id = ken.NewKenNode(0, 100, QStringLiteral("new"), 1);
        EXPECT_EQ(id, c.NextAbove + 1);
        // Placed under the root, and as movable as any user node.
        TPlainNodeTree tree;
        EXPECT_GE(ken.LoadChildNode(tree, nullptr, 0), 1);
        EXPECT_NO_THROW(ken.DeleteKenNode(id));
        if (!logFile.isEmpty()) {
            const QString added = QString::fromUtf8(ReadWholeFile(logFile).mid(logged));
            EXPECT_EQ(added.contains("node id sequence"), c.Corrected) << added.toStdString();
            EXPECT_TRUE(added.contains(c.Found)) << added.toStdString();
        }
    }
}

// Creating a node, or copying one, never passes the range.
TEST_F(DocbaseIntegrity, NewIdsStayInTheRange)
{
    const qint32 source = Node(0, 100, "source");
    Exec("update sqlite_sequence set seq=2147483647 where name='TB_KENNODE'");
    const qint64 before = Count();
    EXPECT_THROW(Node(0, 200, "one too many"), EbwException);
    EXPECT_EQ(Count(), before);
    EXPECT_THROW(FDM->CopyNodeInfo2(&DB(), source, 0, 300, true), EbwException);
    EXPECT_EQ(Count(), before);
    // Inside the caller's transaction the refused row is gone as well.
    FDM->SafeStartTx();
    EXPECT_THROW(Node(0, 200, "again"), EbwException);
    FDM->SafeCommitTx();
    EXPECT_EQ(Count(), before);
    // The sequence took no step beyond the range: the base still opens.
    EXPECT_EQ(Int("select seq from sqlite_sequence where name='TB_KENNODE'"), 2147483647);
    TKenbaseDM again;
    EXPECT_NO_THROW(again.ConnectDocbase(FFileName, false));
}

// A stored type that is no node type reads as unknown, never as the type its
// low byte would name, and an unknown parent takes no children.
TEST_F(DocbaseIntegrity, UnknownTypesReadAsUnknown)
{
    struct TCase {
        qint64 Stored;
        int Read;
    };
    const TCase cases[] = {{300, ntUnknown}, {-1, ntUnknown},   {255, ntUnknown},       {279, ntUnknown},
                           {31, ntUnknown},  {7, 7},            {ntKbAnch, ntKbAnch},   {ntMdlSuperCalc, ntMdlSuperCalc},
                           {0, ntUnknown},   {ntDocExt, ntDocExt}};
    const qint32 parent = Node(0, 100, "parent");
    QList<qint32> ids;
    for (const TCase& c : cases) {
        const qint32 id = Node(parent, 100 * (ids.size() + 1), QString::number(c.Stored));
        Exec("update TB_KENNODE set FN_NODETYPE=? where FN_NODEID=?", {c.Stored, id});
        ids.append(id);
    }
    TPlainNodeTree tree;
    ASSERT_EQ(FDM->LoadChildNode(tree, nullptr, parent), int(std::size(cases)));
    for (int i = 0; i < int(std::size(cases)); ++i) {
        const TKenNode& node = tree.Item(tree.Children(nullptr).at(i)).Node;
        EXPECT_EQ(int(node.FNodeType), cases[i].Read) << cases[i].Stored;
        TKenNode byId;
        byId.LoadNodeDataById(FDM.get(), ids.at(i));
        EXPECT_EQ(int(byId.FNodeType), cases[i].Read) << cases[i].Stored;
    }
    const TKenNode& unknown = tree.Item(tree.Children(nullptr).at(0)).Node;
    EXPECT_THROW(unknown.CanHasChild({ntDocRVF}), EbwException);
    EXPECT_FALSE(unknown.CanHasBody());
}

// The recycle bin, the temporary room and the top level move nowhere, within
// a base or out of it; nothing is copied before the refusal.
TEST(SystemNodes, AreNotMoved)
{
    TBaseFiles files;
    TTestDocbaseDM note(true);
    note.ConnectDocbase(files.Make(TBaseTemplate::Notebase, "n.tnb", "{11111111-2222-4333-8444-555555555555}"),
                        false);
    TTestDocbaseDM ken(false);
    ken.ConnectDocbase(files.Make(TBaseTemplate::Kenbase, "k.tkb"), false);
    const qint32 target = note.NewKenNode(0, 100, "target", ntDocRVF);
    const qint32 inBin = note.NewKenNode(RecycleBinNodeId, 100, "in the bin", ntDocRVF);
    const auto count = [](TDocbaseDM& ADM) {
        return QueryValue(*ADM.Docbase(), "select count(*) from TB_KENNODE").toLongLong();
    };
    const qint64 noteNodes = count(note);
    for (qint32 id : {RecycleBinNodeId, TempRoomNodeId, 0}) {
        EXPECT_THROW(note.MoveNodeInfo(id, target, 100), EVerifyException) << id;
        EXPECT_THROW(note.MoveNodeInfo2(&ken, id, target, 100), EVerifyException) << id;
    }
    EXPECT_THROW(ken.MoveNodeInfo2(&note, RecycleBinNodeId, 0, 100), EVerifyException);
    EXPECT_EQ(count(note), noteNodes);
    // What lies in the bin moves as any node.
    note.MoveNodeInfo(inBin, target, 100);
    EXPECT_EQ(note.GetAncestors(inBin, false), QList<qint32>{target});
}

// A chain of 50,000 nested nodes is moved to another base (copied there,
// deleted here), moved within it and deleted, with the walks up the tree,
// in the same order as a short chain.
TEST_F(DocbaseIntegrity, DeepChainCopiesMovesAndDeletes)
{
    constexpr int Depth = 50000;
    FDM->SafeStartTx();
    const qint32 top = Node(0, 100, "0");
    qint32 deepest = top;
    for (int i = 1; i < Depth; ++i)
        deepest = Node(deepest, 100, QString::number(i));
    FDM->SafeCommitTx();
    const QList<qint32> ancestors = FDM->GetAncestors(deepest, true);
    EXPECT_EQ(ancestors.size(), Depth);
    EXPECT_EQ(ancestors.first(), top);
    EXPECT_EQ(ancestors.at(1), top + 1);
    EXPECT_TRUE(FDM->IsChildOf(deepest, top));

    QTemporaryDir dir;
    const QString otherFile = dir.filePath("other.tkb");
    CreateBaseFromTemplate(TBaseTemplate::Kenbase, otherFile);
    TTestDocbaseDM other(false);
    other.ConnectDocbase(otherFile, false);
    const qint32 holder = other.NewKenNode(0, 100, "holder", ntDocRVF);
    other.SafeStartTx();
    FDM->SafeStartTx();
    const qint32 moved = other.MoveNodeInfo2(FDM.get(), top, holder, 100);
    FDM->SafeCommitTx();
    other.SafeCommitTx();
    EXPECT_EQ(Count("FN_NODEID>0"), 0);
    EXPECT_EQ(ChainDepth(*other.Docbase(), moved), Depth);
    EXPECT_EQ(other.LoadNode2(other.NodeIdByIndex(other.NodeIdByIndex(moved, 0), 0), "FC_TITLE").toString(),
              QString("2"));
    const qint32 movedDeepest = moved + Depth - 1;
    EXPECT_EQ(other.GetAncestors(movedDeepest, false).mid(0, 2), (QList<qint32>{holder, moved}));

    // Within the base: below its own deepest node is refused after walking
    // the whole chain; to the top level it goes.
    EXPECT_THROW(other.MoveNodeInfo(moved, movedDeepest, 100), EVerifyException);
    other.MoveNodeInfo(moved, 0, 300);
    EXPECT_EQ(other.GetAncestors(movedDeepest, false).first(), moved);

    other.DeleteKenNode(moved);
    EXPECT_EQ(QueryValue(*other.Docbase(), "select count(*) from TB_KENNODE where FN_NODEID>0").toLongLong(), 1);
}
