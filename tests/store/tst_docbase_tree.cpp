// Deleting and moving subtrees, and the walks up the tree, also on a damaged
// base whose parent links form a cycle.

#include <QStringList>
#include <QTemporaryDir>

#include "common/util/bwSysStr.h"
#include "tst_cloner_fixture.h"
#include "tst_docbase_fixture.h"

using namespace TSQLDataBaseHelper;

namespace {

// Fixture helpers that build nodes with blobs and usage rows, read back the garbage table and
// damage the tree on purpose, all on the base the fixture opens through DB().
class DocbaseTree : public TDocbaseFixture {
protected:
    // Counts the blobs made by Blob so each gets its own GUID; after a call it holds that blob's
    // number, which lets a test rebuild the GUID of the last blob made.
    int FBlobSeq = 0;

    // Inserts one TB_BLOB row with the given owner, type code, save mode (1 unless given) and
    // FN_INT1 (null unless given), and returns the new row's id.
    qint64 Blob(const QVariant& AOwner, int ABdt, int ASaveMode = 1, const QVariant& ANodeId = SqlNull())
    {
        // The sequence number, zero-padded to 12 decimal digits, fills the last group; blob 3, for
        // example, gets "{00000000-0000-4000-8000-000000000003}".
        const QString guid = QStringLiteral("{00000000-0000-4000-8000-%1}").arg(++FBlobSeq, 12, 10, QChar(u'0'));
        return InsertRec(DB(), "TB_BLOB", "FG_BLOBGID;FN_SAVEMODE;FC_OWNER;FN_BDT;FN_INT1",
                         {guid, ASaveMode, AOwner, ABdt, ANodeId});
    }
    // A document with a body, a keyword, a digest, two attachments and a
    // usage row with a postil in the notebase.
    qint32 FullNode(qint32 AParent, const QString& ATitle)
    {
        // Every full node takes order 100, so full siblings share one order; these tests never
        // depend on how they sort.
        const qint32 id = Node(AParent, 100, ATitle);
        // Attachments are owned by the node as a whole; the body is owned by the node's
        // FN_NODEDATA field, so the two owner strings differ.
        const QString owner = MakeOwnerStr("TB_KENNODE", id);
        // Body, keyword and digest blobs go into the node's own columns, and FN_NODEID, given
        // last, selects the row. Keyword and digest have a null owner and no FN_INT1.
        UpdateRec(DB(), "TB_KENNODE", "FN_NODEDATA;FN_KEYWORD;FN_DIGEST;FN_NODEID",
                  {Blob(MakeOwnerStr("TB_KENNODE", id, "FN_NODEDATA"), 1), Blob(SqlNull(), 2), Blob(SqlNull(), 3), id});
        // The two attachments carry the node id in FN_INT1 as well as in their owner. With the
        // three blobs above and the postil below, each full node has 6 blobs.
        Blob(owner, 10, 1, id);
        Blob(owner, 10, 1, id);
        // The usage row is under the fixture's own BaseGuid, so deleting the node takes it; a row
        // under another GUID is left alone.
        const qint64 usage = InsertRec(DB(), "TB_KENUSAGE", "FG_DBGUID;FN_NODEID;FN_VALUE", {BaseGuid, id, 1});
        // The postil blob is owned by the usage row's FN_POSTIL field, and the usage row is then
        // pointed at it.
        UpdateRec(DB(), "TB_KENUSAGE", "FN_POSTIL;FN_USAGEID",
                  {Blob(MakeOwnerStr("TB_KENUSAGE", usage, "FN_POSTIL"), 1), usage});
        return id;
    }
    // A kenbase file in ADir for the cross-base tests.
    static QString NewKenFile(const QTemporaryDir& ADir)
    {
        // The file lives in ADir and goes away with the QTemporaryDir, so every test gets a fresh
        // source base.
        const QString file = ADir.filePath("ken.db3");
        MakeBaseFile(TBaseTemplate::Kenbase, file, "Ken", "{AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE}");
        return file;
    }
    // The table name is pasted into the SQL; only the tests' own constant names are passed in.
    qint64 Count(const QString& ATable) { return Int("select count(*) from " + ATable); }
    bool Exists(qint32 ANodeId) { return Int("select count(*) from TB_KENNODE where FN_NODEID=?", {ANodeId}) == 1; }
    // Lists each garbage row as "TYPE:rowid", taking the numeric FN_ROWID and, where that is null,
    // the text FC_ROWID, in the order of FN_GBGID, e.g. "PURE_TEXT:12" or "EXT_FILE:{...}".
    QStringList Garbage()
    {
        return QueryVariant(DB(),
                            "select FC_GBGTYPE || ':' || ifnull(FN_ROWID, FC_ROWID) from TB_GARBAGE order by FN_GBGID",
                            {}, {}, qsFirstColumn)
            .toStringList();
    }
    // Makes two nodes each other's parent: a cycle cut off from the tree.
    void MakeCycle(qint32 A, qint32 B)
    {
        // After both updates neither node leads up to 0, so a walk up from a node below them goes
        // round forever unless the walk notices the repeat.
        Exec("update TB_KENNODE set FN_PNODEID=? where FN_NODEID=?", {B, A});
        Exec("update TB_KENNODE set FN_PNODEID=? where FN_NODEID=?", {A, B});
    }
};

}  // namespace

// Deletes a three-level subtree of full nodes and checks that rows, blobs, usage rows and garbage
// records of exactly those nodes go, and that the unrelated sibling keeps all of its own.
TEST_F(DocbaseTree, DeleteTakesTheSubtreeWithBlobsAndUsageRows)
{
    const qint32 keep = FullNode(0, "keep");
    const qint32 top = FullNode(0, "top");
    const qint32 mid1 = FullNode(top, "mid1");
    const qint32 mid2 = FullNode(top, "mid2");
    const qint32 leaf = FullNode(mid1, "leaf");
    // An externally stored attachment leaves its file to the garbage collector.
    Blob(MakeOwnerStr("TB_KENNODE", leaf), 10, 2, leaf);
    // The same node id in another base keeps its usage row.
    InsertRec(DB(), "TB_KENUSAGE", "FG_DBGUID;FN_NODEID", {"{11111111-2222-3333-4444-555555555555}", top});
    // Counted after the extra external blob, so the expected drop covers 4 full nodes of 6 blobs
    // each plus that one.
    const qint64 blobsBefore = Count("TB_BLOB");
    // Emptied so that only what this delete records is compared below.
    Exec("delete from TB_GARBAGE");

    // The delete runs inside a transaction the test opens and commits, so it has to work within a
    // transaction that is already open.
    EXPECT_FALSE(FDM->SafeStartTx());
    FDM->DeleteKenNode(top);
    EXPECT_TRUE(FDM->SafeCommitTx());

    for (qint32 id : {top, mid1, mid2, leaf})
        EXPECT_FALSE(Exists(id)) << id;
    EXPECT_TRUE(Exists(keep));
    // 5 blobs per node and its postil, and one more on the leaf.
    EXPECT_EQ(Count("TB_BLOB"), blobsBefore - 4 * 6 - 1);
    // The owner prefix also matches field-qualified owners such as the body's. For keep this finds
    // body plus two attachments = 3; keyword and digest have a null owner and no FN_INT1, so they
    // are not counted.
    EXPECT_EQ(Int("select count(*) from TB_BLOB where FC_OWNER like ? or FN_INT1=?",
                  {MakeOwnerStr("TB_KENNODE", keep) + "%", keep}),
              3);
    // Keep's postil is reached only through its usage row, so it is checked by a join: exactly
    // one.
    EXPECT_EQ(Int("select count(*) from TB_BLOB b join TB_KENUSAGE u on b.FN_BLOBID=u.FN_POSTIL where u.FN_NODEID=?",
                  {keep}),
              1);
    EXPECT_EQ(Int("select count(*) from TB_KENUSAGE where FG_DBGUID=?", {BaseGuid}), 1);
    EXPECT_EQ(Int("select FN_NODEID from TB_KENUSAGE where FG_DBGUID=?", {BaseGuid}), keep);
    // Keep's usage row plus the row of top under the other base's GUID: 2.
    EXPECT_EQ(Count("TB_KENUSAGE"), 2);

    // Children go first; what is left behind is what the triggers record.
    QStringList expected;
    // The external file's entry is keyed by blob GUID, not node id, so it is taken out first.
    // FBlobSeq still names it, because it was the last blob made.
    QStringList got = Garbage();
    const QString extFile = QStringLiteral("EXT_FILE:{00000000-0000-4000-8000-%1}").arg(FBlobSeq, 12, 10, QChar(u'0'));
    EXPECT_TRUE(got.removeOne(extFile));
    // Each deleted node leaves one PURE_TEXT and one TITLE_TEXT entry: 8 for the four nodes.
    for (qint32 id : {leaf, mid1, mid2, top})
        expected << QStringLiteral("PURE_TEXT:%1").arg(id) << QStringLiteral("TITLE_TEXT:%1").arg(id);
    // Both lists are sorted so that the check compares contents only; order is checked separately
    // below.
    got.sort();
    expected.sort();
    EXPECT_EQ(got, expected);
    // The leaf's entry comes before its parent's, which holds only if children are deleted before
    // their parents.
    EXPECT_EQ(Garbage().indexOf(QStringLiteral("PURE_TEXT:%1").arg(leaf)) <
                  Garbage().indexOf(QStringLiteral("PURE_TEXT:%1").arg(mid1)),
              true);
}

TEST_F(DocbaseTree, RecycleBinAndTemporaryRoomCannotBeDeleted)
{
    // A node inside the bin shows that the refused deletes leave the bin's contents untouched too.
    const qint32 inBin = Node(RecycleBinNodeId, 100);
    // 0 is the parent of the top level: deleting it would take every node,
    // the system nodes included.
    for (qint32 id : {RecycleBinNodeId, TempRoomNodeId, 0})
        EXPECT_THROW(FDM->DeleteKenNode(id), EVerifyException) << id;
    // The failed attempts must leave both system nodes and the child in the bin in place.
    EXPECT_TRUE(Exists(RecycleBinNodeId));
    EXPECT_TRUE(Exists(TempRoomNodeId));
    EXPECT_TRUE(Exists(inBin));
    // Emptying the bin goes node by node.
    FDM->DeleteKenNode(inBin);
    // A node inside the bin can still be deleted on its own.
    EXPECT_FALSE(Exists(inBin));
}

// Moves a folder holding links around and checks when anchors are turned into node shortcuts.
TEST_F(DocbaseTree, MoveIntoTheBinTurnsAnchorsIntoShortcuts)
{
    // Only used as the links' target base; no such base has to exist for the checks here.
    const QUuid kenbase = QUuid::fromString(QStringLiteral("{AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE}"));
    // Builds a top-level folder with an anchor link directly inside it, a shortcut under a
    // document, and an anchor under the same document. Links made with 0 as the last argument come
    // out as ntKbAnch (checked below); the one made with 7 is checked only after the move.
    const auto folderWithAnchor = [&](qint32& AAnchor, qint32& AShortcut, qint32& ADeepAnchor) {
        const qint32 folder = Node(0, 100, "folder", ntFolderAnch);
        const qint32 doc = Node(folder, 100);
        AAnchor = FDM->NewLinkNode(folder, 200, "anchor", kenbase, 0);
        AShortcut = FDM->NewLinkNode(doc, 100, "shortcut", kenbase, 7);
        ADeepAnchor = FDM->NewLinkNode(doc, 200, "deep anchor", kenbase, 0);
        return folder;
    };
    qint32 anchor, shortcut, deep;
    const qint32 folder = folderWithAnchor(anchor, shortcut, deep);
    EXPECT_EQ(Type(anchor), ntKbAnch);

    // Elsewhere: nothing changes.
    const qint32 other = Node(0, 300);
    // For a move within one base the call returns the moved node's id and stores the given parent
    // and order 50.
    EXPECT_EQ(FDM->MoveNodeInfo(folder, other, 50), folder);
    EXPECT_EQ(Int("select FN_PNODEID from TB_KENNODE where FN_NODEID=?", {folder}), other);
    EXPECT_EQ(Order(folder), 50);
    EXPECT_EQ(Type(anchor), ntKbAnch);
    EXPECT_EQ(Type(deep), ntKbAnch);

    // Into the bin: every anchor below becomes a node shortcut.
    FDM->MoveNodeInfo(folder, RecycleBinNodeId, 100);
    EXPECT_EQ(Type(anchor), ntNodeShortCut);
    EXPECT_EQ(Type(deep), ntNodeShortCut);
    EXPECT_EQ(Type(shortcut), ntNodeShortCut);
    // Only the links change type; the folder keeps its own.
    EXPECT_EQ(Type(folder), ntFolderAnch);

    // Out of the bin: they stay shortcuts.
    FDM->MoveNodeInfo(folder, 0, 100);
    // Leaving the bin does not turn shortcuts back into anchors.
    EXPECT_EQ(Type(anchor), ntNodeShortCut);

    // Into a folder that lies in the bin counts as the bin.
    qint32 anchor2, shortcut2, deep2;
    // A fresh folder at the top. The first folder goes back into the bin, and the second is moved
    // under it, so the bin is only an ancestor of the target.
    const qint32 folder2 = folderWithAnchor(anchor2, shortcut2, deep2);
    FDM->MoveNodeInfo(folder, RecycleBinNodeId, 100);
    FDM->MoveNodeInfo(folder2, folder, 100);
    EXPECT_EQ(Type(anchor2), ntNodeShortCut);
    EXPECT_EQ(Type(deep2), ntNodeShortCut);
}

// Refuses to move a node under itself or any of its descendants.
TEST_F(DocbaseTree, MoveBelowItselfIsRefused)
{
    const qint32 top = Node(0, 100);
    const qint32 child = Node(top, 100);
    const qint32 grandchild = Node(child, 100);
    // The node itself, its child and its grandchild are all refused, and the node keeps its parent
    // 0.
    for (qint32 target : {top, child, grandchild})
        EXPECT_THROW(FDM->MoveNodeInfo(top, target, 100), EVerifyException) << target;
    EXPECT_EQ(Int("select FN_PNODEID from TB_KENNODE where FN_NODEID=?", {top}), 0);
    // Moving a child up is fine.
    FDM->MoveNodeInfo(grandchild, 0, 100);
    // The grandchild is now at the top, so its ancestors with itself included are just itself.
    EXPECT_EQ(FDM->GetAncestors(grandchild, true), QList<qint32>{grandchild});
}

// Checks the walks up the tree on a plain chain a > b > c.
TEST_F(DocbaseTree, WalksUpTheTree)
{
    const qint32 a = Node(0, 100);
    const qint32 b = Node(a, 100);
    const qint32 c = Node(b, 100);
    // Ancestors come from the top down; 0 is never listed, and the node itself only when the flag
    // is true.
    EXPECT_EQ(FDM->GetAncestors(c, false), (QList<qint32>{a, b}));
    EXPECT_EQ(FDM->GetAncestors(c, true), (QList<qint32>{a, b, c}));
    EXPECT_EQ(FDM->GetAncestors(a, false), QList<qint32>{});
    // An unknown id gives an empty list rather than an exception.
    EXPECT_EQ(FDM->GetAncestors(999, false), QList<qint32>{});
    EXPECT_TRUE(FDM->IsChildOf(c, a));
    // Every node of the tree counts as a child of 0.
    EXPECT_TRUE(FDM->IsChildOf(c, 0));
    EXPECT_FALSE(FDM->IsChildOf(a, c));
    // A node is not its own child.
    EXPECT_FALSE(FDM->IsChildOf(a, a));
    EXPECT_FALSE(FDM->IsChildOf(999, 0));

    TKenNode node;
    node.LoadNodeDataById(FDM.get(), c);
    EXPECT_EQ(node.GetAncestors(), (QList<qint32>{a, b}));
    // A node record with an owner but no loaded node is refused by GetAncestors.
    TKenNode unsaved;
    unsaved.FOwnerDBDM = FDM.get();
    EXPECT_THROW(unsaved.GetAncestors(), EVerifyException);
}

// With a and b made each other's parent, every walk up from c has to end even though it never
// reaches 0.
TEST_F(DocbaseTree, ParentCycleEndsEveryWalk)
{
    const qint32 a = Node(0, 100);
    const qint32 b = Node(a, 100);
    const qint32 c = Node(b, 100);
    MakeCycle(a, b);
    // The walk from c never meets 0, so c is not under the top level.
    EXPECT_FALSE(FDM->IsChildOf(c, 0));
    // a is met on the way up before the walk notices the repeat.
    EXPECT_TRUE(FDM->IsChildOf(c, a));
    // The walk stops when it would visit a node a second time, giving a and b once each.
    EXPECT_EQ(FDM->GetAncestors(c, false), (QList<qint32>{a, b}));
    // The target description answers with the code text 422\InvalidLink instead of looping.
    EXPECT_EQ(FDM->GetTargetDesc(true, c, 100), QString("422\\InvalidLink"));
    // Moving into the bin and deleting still finish.
    FDM->MoveNodeInfo(c, RecycleBinNodeId, 100);
    // Deleting a takes b, which a reaches as its child in the cycle. c was moved out beforehand
    // and stays.
    FDM->DeleteKenNode(a);
    EXPECT_FALSE(Exists(a));
    EXPECT_FALSE(Exists(b));
    EXPECT_TRUE(Exists(c));
}

// Deletes a chain 2001 nodes deep; a delete that recursed once per level would nest 2000 calls
// deep.
TEST_F(DocbaseTree, DeletesDeepChainsWithoutRecursion)
{
    qint32 parent = Node(0, 100);
    const qint32 top = parent;
    // All 2000 inserts and the delete share the one transaction that the commit below ends.
    EXPECT_FALSE(FDM->SafeStartTx());
    for (int i = 0; i < 2000; ++i)
        parent = Node(parent, 100);
    FDM->DeleteKenNode(top);
    FDM->SafeCommitTx();
    EXPECT_EQ(Int("select count(*) from TB_KENNODE where FN_NODEID>0"), 0);
}

// A refused insert must not spoil the next insert or keep the base from closing.
TEST_F(DocbaseTree, FailedCreationLeavesTheNextOneWorking)
{
    // The temporary trigger aborts only inserts whose title is 'bad', so the statement itself
    // fails and nothing else changes.
    Exec("create temp trigger TR_REFUSE before insert on TB_KENNODE when NEW.FC_TITLE='bad' "
         "begin select raise(abort, 'refused'); end");
    EXPECT_THROW(FDM->NewKenNode(0, 100, "bad", ntDocRVF), ESQLite3Exception);
    // Uses another node type than the failed call; the stored icon index of that type is checked
    // as well.
    const qint32 id = FDM->NewKenNode(0, 100, "fine", ntDocExt);
    EXPECT_TRUE(Exists(id));
    EXPECT_EQ(Int("select FN_ICONINDEX from TB_KENNODE where FN_NODEID=?", {id}), 4);
    // The cached statement does not keep the base from closing.
    FDM->DisconnectDocbase();
    FDM->ConnectDocbase(FFileName, false);
    EXPECT_GT(FDM->NewKenNode(0, 100, "again", ntDocRVF), id);
}

// Copies and moves a subtree from another base into this one.
TEST_F(DocbaseTree, MovesASubtreeFromAnotherBase)
{
    QTemporaryDir dir;
    TTestDocbaseDM ken(false);
    // The source base holds the template's own node plus the three made here.
    ken.ConnectDocbase(NewKenFile(dir), false);
    const qint32 top = ken.NewKenNode(0, 100, "top", ntDocRVF);
    const qint32 child = ken.NewKenNode(top, 100, "child", ntDocRVF);
    ken.NewKenNode(child, 100, "grandchild", ntDocRVF);
    const qint32 target = Node(0, 100, "target");

    // A cancelled copy leaves the source alone.
    TRecordingProgress progress;
    // Progress that cancels before any node is copied.
    progress.CancelAfter = 0;
    // The previous progress is kept and put back right after the cancelled move.
    IStoreProgress* previous = SetStoreProgress(&progress);
    // The cancelled move returns 0 and leaves nothing under the target.
    EXPECT_EQ(FDM->MoveNodeInfo2(&ken, top, target, 100), 0);
    SetStoreProgress(previous);
    EXPECT_EQ(Int("select count(*) from TB_KENNODE where FN_PNODEID=?", {target}), 0);
    // Four nodes: the three made here and the template's node.
    EXPECT_EQ(TSQLDataBaseHelper::QueryValue(*ken.Docbase(), "select count(*) from TB_KENNODE").toInt(), 4);

    // With false the copy takes child alone: its new root has no children, though grandchild lies
    // below child in the source.
    const TCopyNodeResult copy = FDM->CopyNodeInfo2(ken.Docbase(), child, target, 300, false);
    EXPECT_FALSE(copy.CancelledByUser);
    EXPECT_EQ(FDM->LoadNode2(copy.NewRootId, "FC_TITLE").toString(), QString("child"));
    EXPECT_EQ(FDM->GetChildCount(copy.NewRootId, false), 0);

    const qint32 moved = FDM->MoveNodeInfo2(&ken, top, target, 100);
    EXPECT_EQ(FDM->GetAncestors(moved, false), QList<qint32>{target});
    // The first child of the moved root, and in turn its own first child, must be the copied child
    // and grandchild.
    const qint32 movedChild = FDM->NodeIdByIndex(moved, 0);
    EXPECT_EQ(FDM->LoadNode2(movedChild, "FC_TITLE").toString(), QString("child"));
    EXPECT_EQ(FDM->LoadNode2(FDM->NodeIdByIndex(movedChild, 0), "FC_TITLE").toString(), QString("grandchild"));
    // Only the kenbase's template node is left in the source.
    EXPECT_EQ(TSQLDataBaseHelper::QueryValue(*ken.Docbase(), "select count(*) from TB_KENNODE").toInt(), 1);
    // A move from no base at all is refused.
    EXPECT_THROW(FDM->MoveNodeInfo2(nullptr, top, target, 100), EVerifyException);
}

// A move between bases that stops partway, by cancel or by a failed insert, must leave every
// source node where it was.
TEST_F(DocbaseTree, MoveStoppedHalfWayLeavesTheWholeSource)
{
    // Each move copies "top" and "child", then is stopped before "grandchild".
    const struct {
        const char* Stop;
        bool Cancel;
    } cases[] = {{"cancelled", true}, {"failed", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Stop);
        QTemporaryDir dir;
        TTestDocbaseDM ken(false);
        ken.ConnectDocbase(NewKenFile(dir), false);
        const qint32 top = ken.NewKenNode(0, 100, "top", ntDocRVF);
        const qint32 child = ken.NewKenNode(top, 100, "child", ntDocRVF);
        ken.NewKenNode(child, 100, "grandchild", ntDocRVF);
        const auto sourceNodes = [&] {
            return QueryVariant(*ken.Docbase(), "select FC_TITLE from TB_KENNODE where FN_NODEID>=? order by FN_NODEID",
                                {}, {top}, qsFirstColumn)
                .toStringList();
        };
        const QStringList before = sourceNodes();
        // The source's titles from top down, the template node excluded by the id filter.
        ASSERT_EQ(before, (QStringList{"top", "child", "grandchild"}));
        const qint32 target = Node(0, 100, "target");

        TRecordingProgress progress;
        if (c.Cancel)
            progress.CancelAfter = 2;  // the dialog and two nodes copied
        else
            Exec("create trigger TR_STOP before insert on TB_KENNODE when new.FC_TITLE='grandchild' "
                 "begin select raise(abort, 'copy failed'); end");
        IStoreProgress* previous = SetStoreProgress(&progress);
        // A cancel returns without an exception; the trigger's abort must come out as
        // ESQLite3Exception.
        try {
            FDM->MoveNodeInfo2(&ken, top, target, 100);
            EXPECT_TRUE(c.Cancel) << "the failed copy raised nothing";
        } catch (const ESQLite3Exception& e) {
            EXPECT_FALSE(c.Cancel) << e.what();
        }
        SetStoreProgress(previous);
        // Removed before the next case and before the source check, so it cannot stop later
        // inserts.
        Exec("drop trigger if exists TR_STOP");
        // The copy was under way when it stopped.
        EXPECT_FALSE(progress.Steps.filter("405\\NodeCopied").isEmpty()) << progress.Steps.join('|').toStdString();
        // The source is only removed once the whole copy is done, so both stops leave it as it
        // was.
        EXPECT_EQ(sourceNodes(), before);
    }
}

// A copy between bases that fails partway leaves its copied part in the target, or removes it when
// asked, and leaves no transaction open.
TEST_F(DocbaseTree, AFailedCopyBetweenBasesTakesItsPartAwayWhenAsked)
{
    QTemporaryDir dir;
    TTestDocbaseDM ken(false);
    ken.ConnectDocbase(NewKenFile(dir), false);
    const qint32 top = ken.NewKenNode(0, 100, "top", ntDocRVF);
    const qint32 child = ken.NewKenNode(top, 100, "child", ntDocRVF);
    ken.NewKenNode(child, 100, "grandchild", ntDocRVF);
    const qint32 target = Node(0, 100, "target");
    // The two nodes copied before the trigger stops the third.
    const auto copied = [&] { return Int("select count(*) from TB_KENNODE where FC_TITLE in ('top','child')"); };
    Exec("create trigger TR_STOP before insert on TB_KENNODE when new.FC_TITLE='grandchild' "
         "begin select raise(abort, 'copy failed'); end");
    // Drop false keeps the two copied nodes; drop true takes them away again.
    const struct {
        bool Drop;
        qint64 Left;
    } cases[] = {{false, 2}, {true, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Drop);
        // Clears what the previous case left so that each case starts with none.
        Exec("delete from TB_KENNODE where FC_TITLE in ('top','child')");
        try {
            FDM->CopyNodeInfo2(ken.Docbase(), top, target, 100, true, c.Drop);
            ADD_FAILURE() << "the failed copy raised nothing";
        } catch (const ESQLite3Exception& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).contains("copy failed")) << e.what();
        }
        EXPECT_EQ(copied(), c.Left);
        // Neither case may leave a transaction open on the target.
        EXPECT_FALSE(DB().TransactionActive());
    }
    // In the caller's transaction the caller's rollback is what takes it away.
    FDM->SafeStartTx();
    EXPECT_THROW(FDM->CopyNodeInfo2(ken.Docbase(), top, target, 100, true, true), ESQLite3Exception);
    EXPECT_EQ(copied(), 2);
    FDM->SafeRollbackTx();
    EXPECT_EQ(copied(), 0);
}
