// Loading children into a tree, reading single nodes and fields, links and
// the display path of a link's target.

#include "common/util/bwSysStr.h"
#include "tests/support/TestSupport.h"
#include "tst_docbase_fixture.h"

using namespace TSQLDataBaseHelper;

namespace {

// Runs on a fresh notebase that the fixture also sets as the application's main database.
class DocbaseRead : public TDocbaseFixture {};

// A base GUID other than the fixture's own, used as the target base of the links made here.
const QUuid OtherBase = QUuid::fromString(QStringLiteral("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}"));

}  // namespace

TEST_F(DocbaseRead, LoadsChildrenInSiblingOrder)
{
    const qint32 parent = Node(0, 100, "parent");
    // Equal orders fall back on the node id.
    const qint32 c = Node(parent, 300, "c");
    // A negative order is still an order: node a sorts before every child with a positive one.
    const qint32 a = Node(parent, -5, "a");
    const qint32 b1 = Node(parent, 100, "b1");
    const qint32 b2 = Node(parent, 100, "b2");
    // Node id 0 makes this a link to the whole base, which reads as type ntKbAnch in
    // LinksAndTheirTargets.
    const qint32 anchor = FDM->NewLinkNode(parent, 400, "anchor", OtherBase, 0);
    Node(b2, 100, "grandchild");
    UpdateRec(DB(), "TB_KENNODE", "FC_REMARK;FN_ICONINDEX;FN_NODEID", {"note", 33, b1});

    TPlainNodeTree tree;
    TKenNode* data = nullptr;
    // The parent item is added by hand so that the loaded children hang under a known reference.
    TTreeNodeRef root = tree.AppendChildNode(nullptr, data);
    EXPECT_EQ(FDM->LoadChildNode(tree, root, parent), 5);
    // Loading leaves no update of the tree open.
    EXPECT_EQ(tree.UpdateCount(), 0);

    const QList<TTreeNodeRef>& kids = tree.Children(root);
    ASSERT_EQ(kids.size(), 5);
    const QList<qint32> ids{a, b1, b2, c, anchor};
    // The anchor counts as having children although no row hangs from it; b2 does through its
    // grandchild.
    const QList<bool> hasChildren{false, false, true, false, true};
    for (int i = 0; i < kids.size(); ++i) {
        const TPlainNodeTree::TItem& item = tree.Item(kids.at(i));
        EXPECT_EQ(item.Node.FNodeID, ids.at(i)) << i;
        EXPECT_EQ(item.Node.FOwnerDBDM, FDM.get());
        EXPECT_EQ(item.HasChildren, hasChildren.at(i)) << i;
        EXPECT_EQ(FDM->NodeIdByIndex(parent, i), ids.at(i)) << i;
    }
    // An index past the last child gives 0 rather than an exception.
    EXPECT_EQ(FDM->NodeIdByIndex(parent, 5), 0);
    const TKenNode& b1Node = tree.Item(kids.at(1)).Node;
    EXPECT_EQ(b1Node.FTitle, QString("b1"));
    EXPECT_EQ(b1Node.FRemark, QString("note"));
    EXPECT_EQ(b1Node.FIconIndex, 33);
    EXPECT_EQ(b1Node.FNodeType, ntDocRVF);
    // The anchor reads icon index 9 although none was stored for it.
    EXPECT_EQ(tree.Item(kids.at(4)).Node.FIconIndex, 9);

    // The flag narrows the count: the parent's five children give 5 without it and 1 with it; a,
    // with no children, gives 0.
    EXPECT_EQ(FDM->GetChildCount(parent, false), 5);
    EXPECT_EQ(FDM->GetChildCount(parent, true), 1);
    EXPECT_EQ(FDM->GetChildCount(a, true), 0);
    EXPECT_EQ(FDM->LoadChildNode(tree, kids.at(0), a), 0);
}

TEST_F(DocbaseRead, ReadsSingleNodesAndFields)
{
    const qint32 id = Node(0, 100, "title");
    TPlainNodeTree tree;
    TKenNode* data = nullptr;
    TTreeNodeRef node = tree.AppendChildNode(nullptr, data);
    // data was set by AppendChildNode, so it shows what LoadNode wrote into the item.
    FDM->LoadNode(tree, node, id);
    EXPECT_EQ(data->FTitle, QString("title"));
    EXPECT_EQ(data->FNodeID, id);
    EXPECT_EQ(data->Docbase(), FDM->Docbase());

    try {
        // An unknown id throws; LoadNode2 below answers the same id with an invalid QVariant
        // instead.
        FDM->LoadNode(tree, node, 4711);
        FAIL() << "no exception";
    } catch (const EVerifyException& e) {
        EXPECT_EQ(e.Message(), QString("403\\NoSuchNode"));
    }
    // Reading by id needs both a module and a nonzero id.
    EXPECT_THROW(data->LoadNodeDataById(nullptr, id), EVerifyException);
    EXPECT_THROW(data->LoadNodeDataById(FDM.get(), 0), EVerifyException);

    EXPECT_EQ(FDM->LoadNode2(id, "FC_TITLE").toString(), QString("title"));
    EXPECT_FALSE(FDM->LoadNode2(4711, "FC_TITLE").isValid());
    // A column that holds no value gives an SQL null, which differs from the invalid QVariant of a
    // missing node.
    EXPECT_TRUE(SqlIsNull(FDM->LoadNode2(id, "FC_AUTHOR")));
    // Column names name SQL: anything but a plain name is refused.
    EXPECT_THROW(FDM->LoadNode2(id, "FC_TITLE from TB_DBSMRY --"), EVerifyException);
    EXPECT_THROW(FDM->UpdateNodeInfo(id, "FC_TITLE=1,FC_REMARK", "x"), EVerifyException);
    FDM->UpdateNodeInfo(id, "FC_TITLE", "renamed");
    // The node reads the renamed title again through its own module, so no reload of the item is
    // needed.
    EXPECT_EQ(data->LoadNodeData2("FC_TITLE").toString(), QString("renamed"));
    EXPECT_THROW(data->LoadNodeData2(QString()), EVerifyException);
}

TEST_F(DocbaseRead, LinksAndTheirTargets)
{
    // A nonzero target node id makes a node shortcut; 0, as on the next line, makes a base anchor.
    const qint32 shortcut = FDM->NewLinkNode(0, 100, "to node", OtherBase, 42);
    const qint32 anchor = FDM->NewLinkNode(0, 200, "to base", OtherBase, 0);
    EXPECT_EQ(Type(shortcut), ntNodeShortCut);
    EXPECT_EQ(Type(anchor), ntKbAnch);
    TKenNode node;
    node.LoadNodeDataById(FDM.get(), shortcut);
    EXPECT_EQ(node.RefKbGuid(), OtherBase);
    EXPECT_EQ(node.RefNodeId(), 42);
    // The target GUID is stored in braces and upper case.
    EXPECT_EQ(FDM->LoadNode2(shortcut, "FG_REFDBGUID").toString(), QString("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}"));
    node.LoadNodeDataById(FDM.get(), anchor);
    EXPECT_EQ(node.RefNodeId(), 0);
    node.LoadNodeDataById(FDM.get(), Node(0, 300));
    EXPECT_TRUE(node.RefKbGuid().isNull());
    EXPECT_TRUE(TDocbaseDM::IsLinkNode(ntNodeShortCut));
    EXPECT_TRUE(TDocbaseDM::IsLinkNode(ntKbAnch));
    EXPECT_FALSE(TDocbaseDM::IsLinkNode(ntFileShortCut));

    TMsgBoxAnswerer answerer;
    // A null target GUID shows exactly one message box and then aborts; no node is made.
    EXPECT_THROW(FDM->NewLinkNode(0, 300, "nowhere", QUuid(), 1), EAbort);
    ASSERT_EQ(answerer.Count(), 1);
    EXPECT_EQ(answerer.Boxes().at(0).Text, QString("请指定目标库ID"));
}

TEST_F(DocbaseRead, BodyBlobIdFromColumnOrOwner)
{
    const qint32 withColumn = Node(0, 100);
    const qint32 withOwner = Node(0, 200);
    const qint32 without = Node(0, 300);
    UpdateRec(DB(), "TB_KENNODE", "FN_NODEDATA;FN_NODEID", {77, withColumn});
    const qint64 blob = InsertRec(DB(), "TB_BLOB", "FG_BLOBGID;FC_OWNER",
                                  {"{00000000-0000-4000-8000-000000000001}",
                                   MakeOwnerStr("TB_KENNODE", withOwner, "FN_NODEDATA")});
    // The FN_NODEDATA column wins; with no value there the blob whose owner string names the
    // node's FN_NODEDATA is used; with neither the result is 0.
    EXPECT_EQ(FDM->GetBodyBlobId(withColumn), 77);
    EXPECT_EQ(FDM->GetBodyBlobId(withOwner), blob);
    EXPECT_EQ(FDM->GetBodyBlobId(without), 0);
    TKenNode node;
    node.LoadNodeDataById(FDM.get(), withOwner);
    EXPECT_EQ(node.BlobId(), blob);
}

TEST_F(DocbaseRead, TargetDescriptionFitsTheLength)
{
    const qint32 alpha = Node(0, 100, "Alpha");
    const qint32 beta = Node(alpha, 100, "Beta");
    const qint32 gamma = Node(beta, 100, "Gamma");
    const qint32 binned = Node(RecycleBinNodeId, 100, "Gone");
    // ".\\" and "MyBase\\": the prefixes hold two backslashes.
    const struct {
        bool SameDB;
        qint32 Target;
        int MaxLen;
        const char* Expected;
    } cases[] = {
        {true, gamma, 100, R"(.\\Alpha\Beta\Gamma)"},
        {true, gamma, 19, R"(.\\Alpha\Beta\Gamma)"},
        {true, gamma, 18, R"(.\\...a\Beta\Gamma)"},
        {true, gamma, 7, R"(.\\...a)"},
        {true, gamma, 6, R"(.\\...)"},
        {true, gamma, 4, R"(....)"},
        {true, alpha, 100, R"(.\\Alpha)"},
        {false, gamma, 100, R"(MyBase\\Alpha\Beta\Gamma)"},
        {false, gamma, 20, R"(MyBase\\...eta\Gamma)"},
        {false, gamma, 10, R"(MyBase\...)"},
        {false, 0, 100, R"(MyBase\\)"},
        {false, 0, 3, R"(e\\)"},
        {true, 0, 100, R"(.\\)"},
        {true, 4711, 100, R"(422\InvalidLink)"},
        {true, binned, 100, R"(423\TargetMissed)"},
    };
    // Worked case with MaxLen 18: ".\\" (3 characters) plus "..." (3) plus "a\Beta\Gamma" (12)
    // gives 18, so the head of the path gives way to the dots and the tail is kept. An unknown id
    // gives the invalid-link text, and a node in the notebase's bin gives the target-missed text.
    for (const auto& c : cases) {
        const QString desc = FDM->GetTargetDesc(c.SameDB, c.Target, c.MaxLen);
        EXPECT_EQ(desc, QString::fromUtf8(c.Expected)) << c.Target << " " << c.MaxLen;
        // Only cut paths below a real target are bound to fill MaxLen exactly; the base-level
        // descriptions are not checked here.
        if (c.Target != 0 && desc.contains(QStringLiteral("..."))) {
            EXPECT_EQ(desc.size(), c.MaxLen) << c.MaxLen;
        }
    }
}

class DocbaseReadKenbase : public TKenbaseFixture {};

TEST_F(DocbaseReadKenbase, TargetInTheBinOfAKenbaseIsCutOff)
{
    // A kenbase has no recycle bin row: such a node hangs from nothing.
    const qint32 binned = Node(RecycleBinNodeId, 100, "Gone");
    EXPECT_EQ(FDM->GetTargetDesc(true, binned, 100), QString(R"(422\InvalidLink)"));
    // From another base the description starts with the base's name "MyBase".
    EXPECT_EQ(FDM->GetTargetDesc(false, Node(0, 100, "Top"), 100), QString(R"(MyBase\\Top)"));
}

TEST_F(DocbaseRead, NotConnectedWarnsAndAborts)
{
    FDM->DisconnectDocbase();
    EXPECT_EQ(FDM->Docbase(), nullptr);
    EXPECT_TRUE(FDM->DBGuid().isNull());
    TMsgBoxAnswerer answerer;
    // Each call shows its own warning box before it aborts, which is where the count of two comes
    // from.
    EXPECT_THROW(FDM->SafeStartTx(), EAbort);
    EXPECT_THROW(FDM->NewKenNode(0, 0, "x", 1), EAbort);
    EXPECT_EQ(answerer.Count(), 2);
    EXPECT_EQ(answerer.Boxes().at(0).Text, QString("Please open docbase first!"));
    try {
        // This call does not warn; it fails with a verify exception instead.
        FDM->IsChildOf(1, 0);
        FAIL() << "no exception";
    } catch (const EVerifyException& e) {
        EXPECT_EQ(e.Message(), QString("FDocbase is Nil !!!"));
    }
    FDM->DisconnectDocbase();  // twice is harmless
}

TEST_F(DocbaseRead, PrivilegesAndIdentity)
{
    EXPECT_EQ(FDM->DBGuid(), QUuid::fromString(QString::fromLatin1(BaseGuid)));
    TKenNode node;
    node.LoadNodeDataById(FDM.get(), Node(0, 100));
    EXPECT_TRUE(node.IsGrantedAlter(true));

    FDM->DisconnectDocbase();
    // The node still refers to the same module, so after the read-only reopen its rights change
    // with it.
    FDM->ConnectDocbase(FFileName, true);
    EXPECT_TRUE(FDM->ReadOnly());
    EXPECT_FALSE(node.IsGrantedAlter(false));
    // With a warning asked for, a refusal throws; without one, it only returns false.
    EXPECT_THROW(node.IsGrantedAlter(true), EVerifyException);
    TKenNode orphan;
    EXPECT_EQ(orphan.Docbase(), nullptr);
    // A node with no module is refused even when no warning is asked for.
    EXPECT_THROW(orphan.IsGrantedAlter(false), EVerifyException);
}
