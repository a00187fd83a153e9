// The tree model and the SQL tree loader: lazy and recursive loads, list
// mode, appending runs of nodes, 64-bit keys, batches of a large child list,
// and the loader's checks.

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QScrollBar>
#include <QTest>
#include <QTreeView>

#include "common/ui/tree/bwTreeLoader.h"
#include "common/ui/tree/bwVirtualTrees.h"
#include "tests/commonui/tst_tree_fixture.h"

using namespace treefixture;

namespace {

// LoadTreeEx is given the table, key, parent and title columns, parent key 0 for the top level,
// the model, no parent node and the fill routine. With the recursive flag left off it reads one
// level, and it returns the number of nodes that call read.
TEST(TreeLoader, LoadTreeExReadsOneLevelAndExpandsOnDemand)
{
    TNodeBase base;
    // The sample holds five rows, a, a1, a2, a1x and b, with a1 and a2 under a and a1x under a1.
    base.AddSample();
    TbwTreeModel model;
    // In Fatal mode the tester checks each index and signal the loader causes against the
    // item-model rules and aborts the test at the first breach.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    const int n = TbwTreeLoader::LoadTreeEx(*base.Db, QStringLiteral("TB_NODE"), QStringLiteral("FN_ID"),
                                            QStringLiteral("FN_PID"), QStringLiteral("FC_TITLE"), 0LL, &model, nullptr,
                                            FillTitle);
    // Only a and b sit at parent key 0.
    EXPECT_EQ(n, 2);
    // Children only know whether they have children of their own.
    EXPECT_EQ(Shape(model.Root()), QStringLiteral("a+,b"));
    // a has two children, yet its ChildCount is 1. Through LoadTreeEx it records only that
    // children exist; with the count statement of BatchLoader below it holds the real count.
    EXPECT_EQ(model.Root()->Child(0)->ChildCount, 1);
    EXPECT_EQ(model.Root()->Child(1)->ChildCount, 0);

    QTreeView view;
    // Expanding in a shown view is what asks the model for a node's unread children, so the view
    // is set up before the expand calls.
    view.setModel(&model);
    view.show();
    view.expand(model.index(0, 0));
    VB_TRY(Shape(model.Root()) == QStringLiteral("a(a1+,a2),b"));
    // a1 is now row 0 under a, so this expands a1 and reads a1x.
    view.expand(model.index(0, 0, model.index(0, 0)));
    VB_TRY(Shape(model.Root()) == QStringLiteral("a(a1(a1x),a2),b"));
    // The key is the FN_ID of a1x's row, 4 in the sample.
    EXPECT_EQ(model.Root()->Child(0)->Child(0)->Child(0)->Key, 4);
}

// AppendNodes adds the given number of nodes after a parent's children and calls the fill routine
// once per new node with its index, here 0 and 1.
TEST(TreeLoader, AppendedNodesFollowTheChildrenAlreadyThereInOneInsertion)
{
    TNodeBase base;
    base.AddSample();
    TbwTreeModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    TbwTreeLoader::LoadTreeEx(*base.Db, QStringLiteral("TB_NODE"), QStringLiteral("FN_ID"), QStringLiteral("FN_PID"),
                              QStringLiteral("FC_TITLE"), 0LL, &model, nullptr, FillTitle);
    QList<QPair<int, int>> inserted;
    // Each rowsInserted range is recorded, so the test can see that both nodes came in one
    // insertion.
    QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int AFirst, int ALast) { inserted.append({AFirst, ALast}); });
    const auto append = [&](TbwTreeNode* AParent, const char* APrefix) {
        model.AppendNodes(AParent, 2, [&](TbwTreeNode& ANode, int AIndex) {
            ANode.Cells = {QString::fromLatin1(APrefix) + QString::number(AIndex)};
        });
    };
    // A null parent means the root. a and b take rows 0 and 1, so x0 and x1 take rows 2 to 3.
    append(nullptr, "x");
    EXPECT_EQ(Shape(model.Root()), QStringLiteral("a+,b,x0,x1"));
    EXPECT_EQ(inserted, (QList<QPair<int, int>>{{2, 3}}));
    // Children not read yet are read first, so none lands after the new ones.
    inserted.clear();
    // a's children are unread, so a1 and a2 are inserted first at rows 0 and 1. The appended run
    // is then the last insertion, at 2 to 3.
    append(model.Root()->Child(0), "y");
    EXPECT_EQ(Shape(model.Root()), QStringLiteral("a(a1+,a2,y0,y1),b,x0,x1"));
    EXPECT_EQ(inserted.last(), (QPair<int, int>{2, 3}));
    // Row() of the fourth child must match its place after the append.
    EXPECT_EQ(model.Root()->Child(0)->Child(3)->Row(), 3);
}

TEST(TreeLoader, RecursiveLoadReadsEveryLevelAndListModeIsFlat)
{
    TNodeBase base;
    base.AddSample();
    TbwTreeModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // The trailing true makes the load recursive.
    TbwTreeLoader::LoadTreeEx(*base.Db, QStringLiteral("TB_NODE"), QStringLiteral("FN_ID"), QStringLiteral("FN_PID"),
                              QStringLiteral("FC_TITLE"), 0LL, &model, nullptr, FillTitle, true);
    // No node carries the "+" mark, so every level was read.
    EXPECT_EQ(Shape(model.Root()), QStringLiteral("a(a1(a1x),a2),b"));

    // Loading a branch again replaces its children.
    TbwTreeLoader::LoadTreeEx(*base.Db, QStringLiteral("TB_NODE"), QStringLiteral("FN_ID"), QStringLiteral("FN_PID"),
                              QStringLiteral("FC_TITLE"), QVariant(), &model, model.Root()->Child(0), FillTitle);
    // With an empty key and a as the node, only a's branch is read again, one level deep. a1 is
    // back to "+" and the recursively read a1x is gone.
    EXPECT_EQ(Shape(model.Root()), QStringLiteral("a(a1+,a2),b"));

    TbwTreeModel list;
    QAbstractItemModelTester listTester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
    // An empty parent column makes a list: every row of the table goes straight under the root.
    const int n = TbwTreeLoader::LoadTreeEx(*base.Db, QStringLiteral("TB_NODE"), QStringLiteral("FN_ID"), QString(),
                                            QStringLiteral("FC_TITLE"), QVariant(), &list, nullptr, FillTitle);
    EXPECT_EQ(n, 5);
    EXPECT_EQ(Shape(list.Root()), QStringLiteral("a,a1,a2,a1x,b"));
    // In list mode a has no children, though it has them in tree mode.
    EXPECT_FALSE(list.hasChildren(list.index(0, 0)));
}

TEST(TreeLoader, KeysKeepAll64Bits)
{
    TNodeBase base;
    // 5000000000 is above 2^32, so cut to 32 bits it would become 705032704.
    const qint64 big = 5000000000LL;
    base.Add(big, 0, QStringLiteral("p"));
    base.Add(big + 1, big, QStringLiteral("c"));
    TbwTreeModel model;
    TbwTreeLoader::LoadTreeEx(*base.Db, QStringLiteral("TB_NODE"), QStringLiteral("FN_ID"), QStringLiteral("FN_PID"),
                              QStringLiteral("FC_TITLE"), 0LL, &model, nullptr, FillTitle);
    // Only p has parent 0.
    ASSERT_EQ(model.Root()->LoadedChildCount(), 1);
    EXPECT_EQ(model.Root()->Child(0)->Key, big);
    // The child's parent key was bound with all its bits: the truncated key
    // would find nothing.
    model.FetchAll(model.Root()->Child(0));
    // FetchAll binds p's key as the parent of the child query; c is found only if that key kept
    // all its bits.
    EXPECT_EQ(Shape(model.Root()), QStringLiteral("p(c)"));
    EXPECT_EQ(model.Root()->Child(0)->Child(0)->Key, big + 1);
}

// A loader of the base's children into the model, in batches of 100;
// AFills counts the nodes filled.
void BatchLoader(TNodeBase& ABase, TbwTreeModel& AModel, TbwTreeLoader& ALoader, int* AFills = nullptr)
{
    // Each fetch hands out at most 100 children.
    AModel.SetFetchBatch(100);
    ALoader.SetDatabase(ABase.Db.get());
    ALoader.SetTargetTree(&AModel);
    // The ? is bound to the parent key. Ordering by FN_ID makes every batch continue where the
    // last one stopped.
    ALoader.NodeRecSQL = QStringLiteral("select FN_ID, FC_TITLE from TB_NODE where FN_PID=? order by FN_ID");
    // The count statement gives each node's real child count, which is how the model knows how
    // many rows are still unread.
    ALoader.ChCountSQL = QStringLiteral("select count(*) from TB_NODE where FN_PID=?");
    // The counter pointer is captured by value and may be null. Each call counts one filled node.
    ALoader.FillNodeProc = [AFills](TbwTreeNode& ANode, const TbwTreeRow& ARow) {
        if (AFills)
            ++*AFills;
        // Column 0 is read as 64 bits.
        ANode.Key = ARow.Value(0).toLongLong();
        FillTitle(ANode, ARow);
    };
}

TEST(TreeLoader, TenThousandChildrenArriveInBatchesAsTheViewScrolls)
{
    TNodeBase base;
    base.Add(1, 0, QStringLiteral("big"));
    // The recursive statement inserts ids 2 to 10001 under parent 1, titled n2 to n10001: 10000
    // rows.
    base.Db->Execute(QStringLiteral("with recursive n(i) as (select 2 union all select i+1 from n where i<10001) "
                                    "insert into TB_NODE select i, 1, 'n'||i from n"));
    TbwTreeModel model;
    TbwTreeLoader loader;
    int fills = 0;
    BatchLoader(base, model, loader, &fills);
    // A null node, parent key 0 and no recursion read only "big".
    EXPECT_EQ(loader.LoadTree(nullptr, 0LL, false), 1);
    // The count is known before any child is read.
    EXPECT_EQ(model.Root()->Child(0)->ChildCount, 10000);

    QTreeView view;
    view.resize(300, 200);
    view.setModel(&model);
    view.show();
    const QModelIndex big = model.index(0, 0);
    view.expand(big);
    VB_TRY(model.rowCount(big) >= 100);
    // The view takes a few batches to fill itself, nowhere near all rows;
    // only inserted rows were filled and asked for their child count.
    const int shown = model.rowCount(big);
    EXPECT_LE(shown, 500);
    EXPECT_EQ(shown % 100, 0);
    // The extra fill is "big" itself from the first load. Children are filled only when they are
    // inserted.
    EXPECT_EQ(fills, shown + 1);
    EXPECT_TRUE(model.canFetchMore(big));

    // Scrolling to the end asks for the next batch.
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    VB_TRY(model.rowCount(big) > shown);
    EXPECT_LT(model.rowCount(big), 10000);

    // With the view detached, only the loop below fetches.
    view.setModel(nullptr);
    // Each fetchMore adds one batch of at most 100, so the loop ends after the 100th batch in all.
    while (model.canFetchMore(big))
        model.fetchMore(big);
    EXPECT_EQ(model.rowCount(big), 10000);
    // 10000 children plus "big".
    EXPECT_EQ(fills, 10001);
    // Ids start at 2, so the 10000th child, row 9999, is n10001.
    EXPECT_EQ(model.index(9999, 0, big).data().toString(), QStringLiteral("n10001"));
}

TEST(TreeLoader, FoldersBeforeOthersLoadAsTheirEndNearsTheViewAndEndLoadsTheLastOnes)
{
    // "big" and "last", 1000 children each, both expanded.
    TNodeBase base;
    base.Add(1, 0, QStringLiteral("big"));
    base.Add(2, 0, QStringLiteral("last"));
    // Ids 3 to 2002 are inserted. 1+(i>1002) gives parent 1 up to 1002 and parent 2 from 1003, for
    // example i=1002 gives 1 and i=1003 gives 2, so each folder gets 1000 children.
    base.Db->Execute(QStringLiteral("with recursive n(i) as (select 3 union all select i+1 from n where i<2002) "
                                    "insert into TB_NODE select i, 1+(i>1002), 'n'||i from n"));
    TbwTreeModel model;
    TbwTreeLoader loader;
    BatchLoader(base, model, loader);
    loader.LoadTree(nullptr, 0LL, false);
    QTreeView view;
    view.resize(300, 200);
    view.setModel(&model);
    view.show();
    const QModelIndex big = model.index(0, 0);
    const QModelIndex last = model.index(1, 0);
    view.expand(big);
    view.expand(last);
    VB_TRY(model.rowCount(big) >= 100 && model.rowCount(last) >= 100);
    QCoreApplication::processEvents();
    const int shown = model.rowCount(big);
    // "big" must still have rows left to fetch for the checks below to mean anything.
    ASSERT_LT(shown, 1000);

    // Far from the loaded end nothing is fetched; within the margin the
    // folder gets its next batch although "last" follows it on screen.
    view.scrollTo(model.index(0, 0, big), QAbstractItemView::PositionAtTop);
    // The second argument is the margin. With big's first row at the top, the loaded end lies
    // beyond it, and the call returns false without fetching.
    EXPECT_FALSE(TVirtualTreeHelper::FetchNearView(&view, 5));
    // With row shown-8 at the top, big's loaded end lies within the view and its margin.
    view.scrollTo(model.index(shown - 8, 0, big), QAbstractItemView::PositionAtTop);
    const int near = model.rowCount(big);
    // The call returns true when it fetched, here for "big" although "last" follows it on screen.
    EXPECT_TRUE(TVirtualTreeHelper::FetchNearView(&view, 5));
    const int fetched = model.rowCount(big);
    EXPECT_GT(fetched, near);
    EXPECT_LT(fetched, 1000);

    // The tree's end: "last" loads whole, "big" stays as it is.
    TVirtualTreeHelper::FetchTreeEnd(&view);
    // FetchTreeEnd reads the last branch to its end, all 1000 rows, which is ten batches of 100.
    EXPECT_EQ(model.rowCount(last), 1000);
    EXPECT_EQ(model.rowCount(big), fetched);
    // The last child of "last" has id 2002.
    EXPECT_EQ(model.index(999, 0, last).data().toString(), QStringLiteral("n2002"));
}

TEST(TreeLoader, ChecksItsSettings)
{
    TNodeBase base;
    base.AddSample();
    TbwTreeModel model;
    // Each case removes one setting from an otherwise complete loader and names a fragment the
    // raised message must contain.
    const struct {
        const char* Name;
        std::function<void(TbwTreeLoader&)> Setup;
        const char* Message;
    } cases[] = {
        {"no target", [](TbwTreeLoader& L) { L.SetTargetTree(nullptr); }, "必须填写TargetTree"},
        {"no node statement", [](TbwTreeLoader& L) { L.NodeRecSQL.clear(); }, "请指定NodeRecSQL"},
        {"no count statement in tree mode", [](TbwTreeLoader& L) { L.ChCountSQL.clear(); }, "请指定ChCountSQL"},
        {"no fill routine", [](TbwTreeLoader& L) { L.FillNodeProc = nullptr; }, "DoFillNode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh loader per case keeps a cleared setting from carrying into the next case.
        TbwTreeLoader loader;
        loader.SetDatabase(base.Db.get());
        loader.SetTargetTree(&model);
        loader.NodeRecSQL = QStringLiteral("select FN_ID, FC_TITLE from TB_NODE where FN_PID=?");
        loader.ChCountSQL = QStringLiteral("select count(*) from TB_NODE where FN_PID=?");
        loader.FillNodeProc = FillTitle;
        // Setup runs after the valid settings, so only its own setting is missing.
        c.Setup(loader);
        // The text RaisedText returns for the load must contain the case's fragment.
        EXPECT_TRUE(RaisedText([&] { loader.LoadTree(nullptr, 0LL, false); }).contains(QString::fromUtf8(c.Message)));
    }
    // A list statement needs no child count.
    TbwTreeLoader list;
    list.SetDatabase(base.Db.get());
    list.SetTargetTree(&model);
    // There is no ? and no count statement.
    list.NodeRecSQL = QStringLiteral("select FN_ID, FC_TITLE from TB_NODE");
    list.FillNodeProc = FillTitle;
    // All five rows are read.
    EXPECT_EQ(list.LoadTree(nullptr, QVariant(), false), 5);
    // The loader treated the statement as a list, which is why the missing count statement raised
    // nothing.
    EXPECT_FALSE(list.IsTreeMode);

    // Names that would change the statement are refused.
    for (const char* bad : {"TB_NODE where 1=1 --", "TB_NODE;drop table TB_NODE"}) {
        // Both names would change the statement built from them: one adds a condition and a
        // comment, the other adds a second statement.
        EXPECT_TRUE(RaisedText([&] {
                        TbwTreeLoader::LoadTreeEx(*base.Db, QString::fromUtf8(bad), QStringLiteral("FN_ID"),
                                                  QStringLiteral("FN_PID"), QStringLiteral("FC_TITLE"), 0LL, &model,
                                                  nullptr, FillTitle);
                    }).contains(QStringLiteral("Invalid SQL name")));
    }
    // The table still holds its five rows, so neither name reached the database.
    EXPECT_EQ(base.Db->ExecuteInt64(QStringLiteral("select count(*) from TB_NODE")), 5);
}

} // namespace
