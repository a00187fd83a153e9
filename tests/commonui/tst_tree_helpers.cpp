// Tree helpers (search, attach, enumeration), column look-up by field name,
// named-value bags on widgets and tabs, and the in-place cell editors.

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QLineEdit>
#include <QTabBar>
#include <QTest>
#include <QTreeView>

#include "common/ui/tree/bwDynProps.h"
#include "common/ui/tree/bwTreeLoader.h"
#include "common/ui/tree/bwVTEdtrEhLib.h"
#include "common/ui/tree/bwVirtualTrees.h"
#include "tests/commonui/tst_tree_fixture.h"

using namespace treefixture;
namespace VTH = TVirtualTreeHelper;

namespace {

// a(a1(a1x),a2),b fully loaded in a view.
struct TSampleTree {
    // Base comes first because the constructor loads Model from its database. View is destroyed
    // first, before the model it shows.
    TNodeBase Base;
    TbwTreeModel Model;
    QTreeView View;
    TSampleTree()
    {
        Base.AddSample();
        // The final true loads the whole tree. Without it, as in the unread-node test, deeper
        // levels stay unread.
        TbwTreeLoader::LoadTreeEx(*Base.Db, QStringLiteral("TB_NODE"), QStringLiteral("FN_ID"),
                                  QStringLiteral("FN_PID"), QStringLiteral("FC_TITLE"), 0LL, &Model, nullptr, FillTitle,
                                  true);
        View.setModel(&Model);
    }
    // The node titled ATitle ("" : the root).
    QModelIndex N(const QString& ATitle)
    {
        if (ATitle.isEmpty())
            return QModelIndex();
        return VTH::FindNode(&View, QModelIndex(), false,
                             [&](const QModelIndex& I) { return I.data().toString() == ATitle; });
    }
    // An invalid index reads as "-", so failures show readable text.
    QString T(const QModelIndex& AIndex) { return AIndex.isValid() ? AIndex.data().toString() : QStringLiteral("-"); }
};

TEST(TreeHelpers, WalksAndRelations)
{
    TSampleTree t;
    // With the flag set, the search from a does not reach a1x, two levels below it.
    EXPECT_EQ(t.T(VTH::FindNode(&t.View, t.N("a"), true, [](const QModelIndex& I) { return I.data() == "a1x"; })), "-");
    // With false, the start node is not tried. a1 fails the predicate and a passes. With true, as
    // on the next line, a1x itself matches first.
    EXPECT_EQ(t.T(VTH::FindParent(t.N("a1x"), false, [](const QModelIndex& I) { return I.data() != "a1"; })), "a");
    EXPECT_EQ(t.T(VTH::FindParent(t.N("a1x"), true, [](const QModelIndex&) { return true; })), "a1x");

    // When not strict, a node counts as its own parent; when strict, it does not. The root (an
    // empty name) is a parent of a1x.
    const struct {
        const char* Node;
        const char* Parent;
        bool Strict;
        bool Expected;
    } parents[] = {
        {"a1x", "a", true, true}, {"a", "a", false, true}, {"a", "a", true, false},
        {"b", "a", false, false}, {"a1x", "", true, true}, {"a2", "a1", false, false},
    };
    for (const auto& c : parents)
        EXPECT_EQ(VTH::HasAsParentEx(t.N(c.Node), t.N(c.Parent), c.Strict), c.Expected) << c.Node << " " << c.Parent;

    // NextSkipChildren gives the next node in display order without going into children: a1x→a2,
    // and b has none. NodeAfterRemoval takes the next sibling, else the previous one, else the
    // parent: a2→a1, a1x→a1, b→a.
    const struct {
        const char* Node;
        const char* NextSkip;
        const char* AfterRemoval;
    } steps[] = {
        {"a", "b", "b"}, {"a1", "a2", "a2"}, {"a2", "b", "a1"}, {"a1x", "a2", "a1"}, {"b", "-", "a"},
    };
    for (const auto& c : steps) {
        EXPECT_EQ(t.T(VTH::NextSkipChildren(t.N(c.Node))), c.NextSkip) << c.Node;
        EXPECT_EQ(t.T(VTH::NodeAfterRemoval(t.N(c.Node))), c.AfterRemoval) << c.Node;
    }
    EXPECT_TRUE(VTH::IsTopLevel(t.N("b")));
    EXPECT_FALSE(VTH::IsTopLevel(t.N("a1")));
}

TEST(TreeHelpers, AttachModesPlaceTheNewNode)
{
    const struct {
        int Mode;
        const char* Target;
        const char* Shape;
    } cases[] = {
        {amNoWhere, "a1", "a(a1(a1x),a2),b"},          {amInsertBefore, "a1", "a(new,a1(a1x),a2),b"},
        {amInsertAfter, "a1", "a(a1(a1x),new,a2),b"},  {amAddChildFirst, "a1", "a(a1(new,a1x),a2),b"},
        {amAddChildLast, "a1", "a(a1(a1x,new),a2),b"}, {amAddChildLast, "", "a(a1(a1x),a2),b,new"},
    };
    // Every case builds a fresh tree, because an attach changes it.
    for (const auto& c : cases) {
        TSampleTree t;
        // The fatal tester stops at once on any inconsistent model signal during the attach.
        QAbstractItemModelTester tester(&t.Model, QAbstractItemModelTester::FailureReportingMode::Fatal);
        TbwTreeNode* data = nullptr;
        const QModelIndex made = VTH::AttachNode(&t.View, t.N(c.Target), c.Mode, &data);
        // The new node comes back through data. Its cell is filled afterwards, and NodeChanged
        // lets views see the title.
        if (data) {
            data->Cells = {QStringLiteral("new")};
            t.Model.NodeChanged(data);
        }
        // amNoWhere makes no node and gives an invalid index. Adding as last child with no target
        // appends at the top level.
        EXPECT_EQ(made.isValid(), c.Mode != amNoWhere);
        EXPECT_EQ(Shape(t.Model.Root()), QString::fromUtf8(c.Shape)) << c.Mode;
    }
    TSampleTree t;
    // The insert modes need a target node and raise without one.
    EXPECT_TRUE(RaisedText([&] { VTH::AttachNode(&t.View, QModelIndex(), amInsertAfter); }).contains("请指定目标节点"));
    QModelIndex parent;
    // Insert-after at a reports false. Add-child-first reports true with a itself as the parent.
    EXPECT_FALSE(VTH::ParentForAttach(t.N("a"), amInsertAfter, parent));
    EXPECT_TRUE(VTH::ParentForAttach(t.N("a"), amAddChildFirst, parent));
    EXPECT_EQ(t.T(parent), "a");
}

TEST(TreeHelpers, AddingAChildToAnUnreadNodeReadsItsChildrenOnce)
{
    TNodeBase base;
    base.AddSample();
    TbwTreeModel model;
    // Loaded without the full-load flag: a1's children stay unread and show as "+".
    TbwTreeLoader::LoadTreeEx(*base.Db, QStringLiteral("TB_NODE"), QStringLiteral("FN_ID"), QStringLiteral("FN_PID"),
                              QStringLiteral("FC_TITLE"), 0LL, &model, nullptr, FillTitle);
    QTreeView view;
    view.setModel(&model);
    TbwTreeNode* data = nullptr;
    // AppendChildNode on a first reads a's own children, then adds the new node last. The later
    // expand does not read them again, so "new" appears once and a1 stays unread.
    VTH::AppendChildNode(&view, model.index(0, 0), &data);
    data->Cells = {QStringLiteral("new")};
    view.expand(model.index(0, 0));
    EXPECT_EQ(Shape(model.Root()), QStringLiteral("a(a1+,a2,new),b"));
}

// Nodes declared to have leaf children tell views so from their indexes
// (a list of a million hits lays out without a look at each node); their
// indexes still find their nodes and parents, and a node with children
// beside them still shows them.
TEST(TreeHelpers, LeafChildrenAreToldFromTheirIndexes)
{
    TbwTreeModel model;
    TbwTreeNode* root = model.Root();
    const auto fill = [](const char* APrefix) {
        return [APrefix](TbwTreeNode& ANode, int AIndex) { ANode.Cells = {QStringLiteral("%1%2").arg(APrefix).arg(AIndex)}; };
    };
    // A group holding hits, beside a hit at the top level.
    model.AppendNodes(root, 1, fill("group"));
    TbwTreeNode* group = root->Child(0);
    // The group is declared before any hit is added, so every row added later is a leaf.
    model.SetLeafChildren(group, true);
    model.AppendNodes(group, 3, fill("hit"));
    model.AppendNodes(root, 1, fill("top"));
    QTreeView view;
    view.setModel(&model);
    const QModelIndex groupIndex = model.index(0, 0);
    // The persistent index on row 1 ("hit1") must survive the appends that follow.
    const QPersistentModelIndex kept(model.index(1, 0, groupIndex));
    // "more0" and "more1" take rows 3 and 4.
    model.AppendNodes(group, 2, fill("more"));
    // Nodes made beforehand go in as made for their rows, or are placed
    // anew when their rows were taken in the meantime.
    std::vector<std::unique_ptr<TbwTreeNode>> made;
    std::vector<std::unique_ptr<TbwTreeNode>> late;
    for (int i = 0; i < 2; ++i) {
        // Nodes made ahead for rows 5 and 6.
        made.push_back(model.NewChild(group, 5 + i));
        made.back()->Cells = {QStringLiteral("made%1").arg(i)};
    }
    // This node is also made for row 5. By the time it goes in, that row is taken, so it lands at
    // row 7.
    late.push_back(model.NewChild(group, 5));
    late.back()->Cells = {QStringLiteral("late")};
    model.AppendNodes(group, std::move(made));
    model.AppendNodes(group, std::move(late));
    view.expandAll();

    // The declaration marks the group's children, not the group, which still has children and
    // expands.
    EXPECT_TRUE(model.hasChildren(groupIndex));
    EXPECT_FALSE(model.flags(groupIndex) & Qt::ItemNeverHasChildren);
    EXPECT_TRUE(view.isExpanded(groupIndex));
    // 3 hits + 2 more + 2 made + 1 late = 8 rows.
    ASSERT_EQ(model.rowCount(groupIndex), 8);
    EXPECT_EQ(model.index(5, 0, groupIndex).data().toString(), QStringLiteral("made0"));
    EXPECT_EQ(model.index(7, 0, groupIndex).data().toString(), QStringLiteral("late"));
    for (int row = 0; row < 8; ++row) {
        SCOPED_TRACE(row);
        const QModelIndex hit = model.index(row, 0, groupIndex);
        EXPECT_TRUE(model.flags(hit) & Qt::ItemNeverHasChildren);
        EXPECT_FALSE(model.hasChildren(hit));
        // Index and node map both ways, and each row's parent is the group, though views learn of
        // the leaves from the indexes alone.
        EXPECT_EQ(model.NodeOf(hit), group->Child(row));
        EXPECT_EQ(model.IndexOf(group->Child(row)), hit);
        EXPECT_EQ(model.parent(hit), groupIndex);
        EXPECT_TRUE(view.visualRect(hit).isValid());
    }
    EXPECT_EQ(kept, model.index(1, 0, groupIndex));
    EXPECT_EQ(kept.data().toString(), QStringLiteral("hit1"));
    // Undeclared, a childless node may still get children.
    const QModelIndex top = model.index(1, 0);
    EXPECT_EQ(top.data().toString(), QStringLiteral("top0"));
    EXPECT_FALSE(model.flags(top) & Qt::ItemNeverHasChildren);
    model.AppendNodes(model.NodeOf(top), 1, fill("under"));
    EXPECT_TRUE(model.hasChildren(top));
}

// What a model lets go of goes to its release whole, once no view shows it
// any more: a node's children cleared, and every node when the model goes.
// A list of a million rows frees them on a thread of its own this way.
TEST(TreeHelpers, NodesTheModelLetsGoOfGoToItsRelease)
{
    struct TCase {
        const char* Name;
        const char* Cleared; // the node whose children are cleared; nullptr: the model goes
        const char* Released;
        const char* Left;
    };
    // An empty Cleared matches no node. NodeOf then gets an invalid index and resets the root,
    // which releases the whole tree.
    const TCase cases[] = {
        {"the top level cleared", "", "a(a1(a1x),a2),b", ""},
        {"a node's children cleared", "a", "a1(a1x),a2", "a,b"},
        {"the model freed", nullptr, "a(a1(a1x),a2),b", nullptr},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TNodeBase base;
        base.AddSample();
        std::vector<std::unique_ptr<TbwTreeNode>> held;
        int calls = 0;
        // The model is on the heap so that the last case can destroy it mid-test.
        auto model = std::make_unique<TbwTreeModel>();
        TbwTreeLoader::LoadTreeEx(*base.Db, QStringLiteral("TB_NODE"), QStringLiteral("FN_ID"), QStringLiteral("FN_PID"),
                                  QStringLiteral("FC_TITLE"), 0LL, model.get(), nullptr, FillTitle, true);
        QTreeView view;
        view.setModel(model.get());
        QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::Warning);
        // A plain pointer for the release callback, which may run while the unique_ptr itself is
        // being reset.
        TbwTreeModel* shown = model.get();
        // The release gets owning pointers. They are moved into held so the nodes outlive the
        // callback and can be read back.
        model->SetNodeRelease([&](std::vector<std::unique_ptr<TbwTreeNode>> ANodes) {
            ++calls;
            // The model holds them no longer when they arrive.
            EXPECT_EQ(Shape(shown->Root()).count(ANodes.front()->Cell(0).toString()), 0);
            held = std::move(ANodes);
        });
        if (c.Cleared) {
            model->ResetChildren(model->NodeOf(VTH::FindNode(&view, QModelIndex(), false, [&](const QModelIndex& I) {
                return I.data().toString() == QLatin1String(c.Cleared);
            })));
            EXPECT_EQ(Shape(model->Root()), QLatin1String(c.Left));
            // Clearing the root leaves no rows; clearing a leaves its two top-level rows.
            EXPECT_EQ(model->rowCount(), Shape(model->Root()).isEmpty() ? 0 : 2);
        } else {
            // The view lets go of the model before reset, so no view shows the nodes when they are
            // released.
            view.setModel(nullptr);
            model.reset();
        }
        // Each case hands over its nodes in a single release call.
        EXPECT_EQ(calls, 1);
        QString shape;
        // Rebuilds the released set as text, one top-level node after another.
        for (const auto& node : held) {
            if (!shape.isEmpty())
                shape += QLatin1Char(',');
            shape += node->Cell(0).toString();
            if (node->LoadedChildCount() > 0)
                shape += QLatin1Char('(') + Shape(node.get()) + QLatin1Char(')');
        }
        EXPECT_EQ(shape, QLatin1String(c.Released));
    }
}

TEST(TreeHelpers, EnumerationModes)
{
    TSampleTree t;
    // Only a is expanded. a1 stays collapsed, so a1x is not visible.
    t.View.expand(t.N("a"));
    t.View.selectionModel()->select(t.N("a2"), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    t.View.selectionModel()->select(t.N("b"), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    const struct {
        int Mode;
        const char* Parent;
        int Level;
        const char* Expected;
    } cases[] = {
        {nemAll, "", 0, "a,a1,a1x,a2,b"}, {nemChildren, "a", 0, "a1,a2"},    {nemChildren, "", 0, "a,b"},
        {nemLeaves, "", 0, "a1x,a2,b"},   {nemLevel, "", 1, "a1,a2"},        {nemSelected, "", 0, "a2,b"},
        {nemVisible, "", 0, "a,a1,a2,b"}, {nemVisibleChildren, "a1", 0, ""}, {nemVisibleChildren, "a", 0, "a1,a2"},
    };
    for (const auto& c : cases) {
        // EnumChildren sets the start node; Mode and Level then pick what is walked. nemAll goes
        // depth first: a,a1,a1x,a2,b. nemLevel 1 gives the second level. nemVisibleChildren of the
        // collapsed a1 is empty.
        TbwNodeEnum e = VTH::EnumChildren(&t.View, t.N(c.Parent));
        e.Mode = c.Mode;
        e.Level = c.Level;
        QStringList seen;
        QModelIndex n;
        while (VTH::NodeEnumMoveNext(e, n))
            seen << n.data().toString();
        EXPECT_EQ(seen.join(','), QString::fromUtf8(c.Expected)) << c.Mode;
        // Once the walk is exhausted, MoveNext keeps returning false.
        EXPECT_FALSE(VTH::NodeEnumMoveNext(e, n));
    }
}

TEST(TreeHelpers, ColumnsAreFoundByFieldNameWithoutRegardToCase)
{
    TbwTreeModel model(3);
    // The two property names differ in case, and both act as the field name.
    model.ColumnDynProps(1).SetValue(QStringLiteral("FieldName"), QStringLiteral("FC_TITLE"));
    model.ColumnDynProps(2).SetValue(QStringLiteral("fieldname"), QStringLiteral("FC_REMARK"));
    // The field value also matches regardless of case. A field with no column gives -1.
    EXPECT_EQ(model.GetFieldColumn(QStringLiteral("fc_title")), 1);
    EXPECT_EQ(model.GetFieldColumn(QStringLiteral("FC_Remark")), 2);
    EXPECT_EQ(model.GetFieldColumn(QStringLiteral("FC_NAME")), -1);
    QTreeView view;
    view.setModel(&model);
    // ColFieldName returns the name as it was stored.
    EXPECT_EQ(VTH::ColFieldName(&view, 2), QStringLiteral("FC_REMARK"));
}

TEST(DynProps, BagsOnWidgetsAndTabs)
{
    QWidget w;
    // A widget has no bag until the first value is set.
    EXPECT_FALSE(HasDynProps(&w));
    SetDVV(&w, QStringLiteral("NoEnterToTab"), true);
    // Names are case-insensitive: "noentertotab" reads "NoEnterToTab".
    EXPECT_TRUE(GetDVV(&w, QStringLiteral("noentertotab")).toBool());
    EXPECT_TRUE(HasDynProps(&w));

    // A tab's bag moves with the tab; an object it names reads nil once gone.
    QTabBar bar;
    bar.addTab(QStringLiteral("one"));
    bar.addTab(QStringLiteral("two"));
    // The sheet has no parent. The test deletes it itself to check the guarded look-up.
    auto* sheet = new QWidget;
    TabDynProps(&bar, 0).SetValue(QStringLiteral("TreeNode"), 7);
    SetDVVObject(TabDynProps(&bar, 0), QStringLiteral("EditorSheet"), sheet);
    // Moving tab 0 to 1 moves its bag along, and tab 0 now has the other tab's empty bag.
    bar.moveTab(0, 1);
    EXPECT_FALSE(TabDynProps(&bar, 0).Contains(QStringLiteral("TreeNode")));
    EXPECT_EQ(TabDynProps(&bar, 1).Value(QStringLiteral("treenode")).toInt(), 7);
    EXPECT_EQ(DVVObject(TabDynProps(&bar, 1), QStringLiteral("EditorSheet")), sheet);
    delete sheet;
    // After delete, the stored object reads as null rather than a dangling pointer.
    EXPECT_EQ(DVVObject(TabDynProps(&bar, 1), QStringLiteral("EditorSheet")), nullptr);
    // Tab 2 does not exist on a two-tab bar, so the request raises.
    EXPECT_TRUE(RaisedText([&] { TabDynProps(&bar, 2); }).contains(QStringLiteral("out of range")));
}

// An editable three-row list "x,y,z" in a shown view.
struct TEditTree {
    QWidget Window; // first: destroyed after the controls it holds
    TbwTreeModel Model;
    QTreeView View;
    QLineEdit Other; // somewhere else to put the focus
    // Created with the view; the tests use it to switch auto-accept.
    TbwTreeEditDelegate* Delegate;
    TEditTree() : Delegate(new TbwTreeEditDelegate(&View))
    {
        Model.SetEditable(true);
        for (const char* s : {"x", "y", "z"})
            Model.InsertNode(nullptr, -1, [&](TbwTreeNode& N) { N.Cells = {QString::fromUtf8(s)}; });
        View.setModel(&Model);
        // Both controls live in one window, so a single show displays both. Other sits below the
        // 200-pixel-high view.
        View.setParent(&Window);
        Other.setParent(&Window);
        Other.move(0, 250);
        View.resize(200, 200);
        Window.resize(200, 300);
        Window.show();
        Window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&Window, WaitGuardMs));
    }
    // Makes the row current before opening the editor, and returns the visible editor or null.
    QLineEdit* Edit(int ARow)
    {
        View.setCurrentIndex(Model.index(ARow, 0));
        View.edit(Model.index(ARow, 0));
        return Editor();
    }
    // The open editor; closed ones wait hidden for their deferred deletion.
    QLineEdit* Editor()
    {
        for (QLineEdit* e : View.viewport()->findChildren<QLineEdit*>())
            if (e->isVisible())
                return e;
        return nullptr;
    }
    // Joins the three cells, so every check sees the whole list at once.
    QString Cells()
    {
        return QStringList{Model.index(0, 0).data().toString(), Model.index(1, 0).data().toString(),
                           Model.index(2, 0).data().toString()}
            .join(',');
    }
};

TEST(TreeEditors, TabCommitsAndEditsTheNextNodeEscapeCancels)
{
    TEditTree t;
    QLineEdit* ed = t.Edit(0);
    ASSERT_NE(ed, nullptr);
    VB_TRY(ed->hasFocus());
    // The editor opens with its text selected, so typing replaces "x" rather than adding to it.
    QTest::keyClicks(ed, QStringLiteral("X1"));
    QTest::keyClick(ed, Qt::Key_Tab);
    EXPECT_EQ(t.Cells(), QStringLiteral("X1,y,z"));
    EXPECT_EQ(t.View.currentIndex().row(), 1);
    // Tab opens the editor for the next row with that row's text.
    VB_TRY(t.Editor() && t.Editor()->isVisible() && t.Editor()->text() == QStringLiteral("y"));

    // Escape drops the typing and gives the tree the focus.
    QLineEdit* second = t.Editor();
    QTest::keyClicks(second, QStringLiteral("nope"));
    QTest::keyClick(second, Qt::Key_Escape);
    EXPECT_EQ(t.Cells(), QStringLiteral("X1,y,z"));
    VB_TRY(t.View.hasFocus());

    // Enter commits; Up and Down move the cursor in a text cell.
    ed = t.Edit(2);
    ASSERT_NE(ed, nullptr);
    VB_TRY(ed->hasFocus());
    // End then Up puts the cursor at the start, where "1" goes. Down moves it to the end for "2",
    // giving "1z2".
    QTest::keyClick(ed, Qt::Key_End);
    QTest::keyClick(ed, Qt::Key_Up);
    QTest::keyClicks(ed, QStringLiteral("1"));
    QTest::keyClick(ed, Qt::Key_Down);
    QTest::keyClicks(ed, QStringLiteral("2"));
    QTest::keyClick(ed, Qt::Key_Return);
    EXPECT_EQ(t.Cells(), QStringLiteral("X1,y,1z2"));
    VB_TRY(t.View.hasFocus());
}

TEST(TreeEditors, LosingTheFocusCommitsOnlyWithAutoAccept)
{
    for (const bool autoAccept : {false, true}) {
        TEditTree t;
        t.Delegate->SetAutoAcceptEdit(autoAccept);
        QLineEdit* ed = t.Edit(1);
        ASSERT_NE(ed, nullptr);
        VB_TRY(ed->hasFocus());
        QTest::keyClicks(ed, QStringLiteral("Q"));
        // Moving the focus elsewhere closes the editor. The typed "Q" reaches the cell only with
        // auto-accept.
        t.Other.setFocus();
        VB_TRY(t.Other.hasFocus());
        VB_TRY(t.Editor() == nullptr);
        EXPECT_EQ(t.Cells(), autoAccept ? QStringLiteral("x,Q,z") : QStringLiteral("x,y,z")) << autoAccept;
    }
}

TEST(TreeEditors, AnEditorDestroyedMidEditWritesItsTextOnlyWithAutoAccept)
{
    struct TCase {
        bool AutoAccept;
        bool Typed;
        const char* Cells;
    };
    // The third case has auto-accept on but nothing typed, so the cell keeps "y".
    for (const TCase c : {TCase{true, true, "x,Q,z"}, TCase{false, true, "x,y,z"}, TCase{true, false, "x,y,z"}}) {
        TEditTree t;
        t.Delegate->SetAutoAcceptEdit(c.AutoAccept);
        QLineEdit* ed = t.Edit(1);
        ASSERT_NE(ed, nullptr);
        VB_TRY(ed->hasFocus());
        if (c.Typed) {
            // Selecting all makes "Q" replace the text instead of being added to it.
            ed->selectAll();
            QTest::keyClicks(ed, QStringLiteral("Q"));
        }
        // The editor goes while it still edits, as when its parent is torn down.
        delete ed;
        EXPECT_EQ(t.Cells(), QString::fromLatin1(c.Cells)) << c.AutoAccept << c.Typed;
    }

    // An edit the view ended normally is not written a second time.
    TEditTree t;
    t.Delegate->SetAutoAcceptEdit(true);
    QLineEdit* ed = t.Edit(0);
    ASSERT_NE(ed, nullptr);
    QTest::keyClicks(ed, QStringLiteral("A"));
    QTest::keyClick(ed, Qt::Key_Escape);
    EXPECT_EQ(t.Cells(), QStringLiteral("x,y,z"));
    // Runs the pending deletion of the editor that Escape closed, which must not write "A"
    // afterwards.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(t.Cells(), QStringLiteral("x,y,z"));
}

TEST(TreeEditors, EditorTypes)
{
    QTreeView view;
    TbwTreeEditDelegate delegate(&view);
    // 5 is not an editor type, so setting it raises.
    EXPECT_TRUE(
        RaisedText([&] { delegate.SetColumnEditType(0, 5); }).contains(QStringLiteral("不支持的TVTEditorType:5")));
    delegate.SetColumnEditType(1, etComboEditor);
    // The combo shows "one" and "two" and stores the keys 1 and 2.
    delegate.SetComboItems(1, {QStringLiteral("one"), QStringLiteral("two")}, {1, 2});
    TbwTreeModel model(2);
    model.SetEditable(true);
    model.InsertNode(nullptr, -1, [](TbwTreeNode& N) { N.Cells = {QStringLiteral("t"), 2}; });
    QStyleOptionViewItem opt;
    // No view opened this editor, so the test owns it and frees it.
    std::unique_ptr<QWidget> ed(delegate.createEditor(view.viewport(), opt, model.index(0, 1)));
    auto* combo = qobject_cast<QComboBox*>(ed.get());
    ASSERT_NE(combo, nullptr);
    delegate.setEditorData(combo, model.index(0, 1));
    // The cell value 2 selects "two".
    EXPECT_EQ(combo->currentText(), QStringLiteral("two"));
    combo->setCurrentIndex(0);
    // Choosing index 0 writes its key 1, not its text.
    delegate.setModelData(combo, &model, model.index(0, 1));
    EXPECT_EQ(model.index(0, 1).data().toInt(), 1);
}

} // namespace
