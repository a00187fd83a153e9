// Sibling orders of new and moved nodes, with the shifting of siblings when
// there is no room between two of them.

#include <QList>

#include "tst_docbase_fixture.h"

namespace {

class DocbaseSibOrd : public TDocbaseFixture {};

}  // namespace

TEST_F(DocbaseSibOrd, OrderTable)
{
    const struct {
        const char* What;
        QList<qint64> Orders;       // the siblings under a fresh parent, in this order
        int Ref;                    // index of the reference sibling; -1: the parent itself
        TVTNodeAttachMode Mode;
        qint64 Expected;
        bool Shifted;
        QList<qint64> OrdersAfter;  // the siblings' orders afterwards
    } cases[] = {
        {"before, gap 100", {100, 200}, 1, amInsertBefore, 150, false, {100, 200}},
        {"after, gap 100", {100, 200}, 0, amInsertAfter, 150, false, {100, 200}},
        {"before, gap 2", {100, 102}, 1, amInsertBefore, 101, false, {100, 102}},
        {"after, gap 2", {100, 102}, 0, amInsertAfter, 101, false, {100, 102}},
        // Too close: the siblings near the reference on that side spread out.
        {"before, gap 1 spreads the earlier ones", {50, 100, 101}, 2, amInsertBefore, 1, true, {-199, -99, 101}},
        {"after, gap 1 spreads the later ones", {100, 101, 150}, 0, amInsertAfter, 200, true, {100, 300, 400}},
        {"after, gap 1: siblings far beyond stay", {100, 101, 1000, 1100}, 0, amInsertAfter, 270, true,
         {100, 440, 1000, 1100}},
        {"before, gap 1: siblings far beyond stay", {-1000, 99, 100, 101}, 3, amInsertBefore, -27, true,
         {-1000, -283, -155, 101}},
        {"after, gap 1: equal orders keep their order", {100, 101, 101, 101}, 0, amInsertAfter, 200, true,
         {100, 300, 400, 500}},
        {"after, gap 0 (equal orders) goes past them", {100, 100}, 0, amInsertAfter, 200, false, {100, 100}},
        {"before, gap 0 (equal orders) goes before them", {100, 100}, 1, amInsertBefore, 0, false, {100, 100}},
        {"before the first", {100, 200}, 0, amInsertBefore, 0, false, {100, 200}},
        {"after the last", {100, 200}, 1, amInsertAfter, 300, false, {100, 200}},
        {"negative midpoint rounds toward zero", {-301, -100}, 1, amInsertBefore, -200, false, {-301, -100}},
        {"negative, gap 1", {-300, -299}, 1, amInsertBefore, -399, true, {-499, -299}},
        {"64-bit orders", {4000000000000LL, 4000000000300LL}, 1, amInsertBefore, 4000000000150LL, false,
         {4000000000000LL, 4000000000300LL}},
        {"first child", {100, 200}, -1, amAddChildFirst, 0, false, {100, 200}},
        {"first child, negative", {-50, 200}, -1, amAddChildFirst, -150, false, {-50, 200}},
        {"last child", {100, 250}, -1, amAddChildLast, 350, false, {100, 250}},
        {"first child of a leaf", {}, -1, amAddChildFirst, 0, false, {}},
        {"last child of a leaf", {}, -1, amAddChildLast, 0, false, {}},
        {"nowhere", {100}, -1, amNoWhere, 0, false, {100}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        const qint32 parent = Node(0, 5000);
        QList<qint32> ids;
        for (qint64 order : c.Orders)
            ids.append(Node(parent, order));
        // A sibling of the parent and a child elsewhere must never move.
        const qint32 outsider = Node(0, 100);
        const qint32 ref = c.Ref < 0 ? parent : ids.at(c.Ref);

        qint32 newParent = -1;
        bool shifted = !c.Shifted;
        EXPECT_EQ(FDM->GetNodeSibOrd(ref, c.Mode, newParent, shifted), c.Expected);
        EXPECT_EQ(shifted, c.Shifted);
        EXPECT_EQ(newParent, parent);
        QList<qint64> after;
        for (qint32 id : ids)
            after.append(Order(id));
        EXPECT_EQ(after, c.OrdersAfter);
        EXPECT_EQ(Order(outsider), 100);
        EXPECT_EQ(Order(parent), 5000);
    }
}

// Inserts at random places, before and after, crowding a few spots of a
// folder of evenly spaced children until siblings must move: the stored order
// always matches the order the inserts asked for, and making room touches
// only siblings near the spot, not the whole folder.
TEST_F(DocbaseSibOrd, CrowdedInsertsKeepTheOrderAndMoveFewSiblings)
{
    const qint32 parent = Node(0, 5000);
    QList<qint32> expected;
    for (int i = 0; i < 300; ++i)
        expected.append(Node(parent, (i + 1) * 100));
    const auto stored = [&] {
        QList<qint32> ids;
        TSQLDataBaseHelper::IterData(
            DB(), QStringLiteral("select FN_NODEID from TB_KENNODE where FN_PNODEID=? order by FN_SIBORD, FN_NODEID"),
            [&](TSQLRequest& AReq, bool&) { ids.append(qint32(AReq.ColumnInt64(0))); }, {parent});
        return ids;
    };
    const auto journalled = [&] { return Int("select count(*) from TB_ALTVER"); };

    quint32 seed = 7;
    const auto next = [&](quint32 AMod) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % AMod;
    };
    int shifts = 0;
    qint64 mostMoved = 0;
    const qint32 middle = expected.at(150);
    const QList<qint32> original = expected;
    int last = 0;
    for (int i = 0; i < 600; ++i) {
        // Three crowded spots (the first child, one in the middle, the last
        // child) and the node inserted last, as the Insert key leaves
        // the focus there.
        const int spot = int(next(4));
        const int index = spot == 0   ? 0
                          : spot == 1 ? int(expected.indexOf(middle))
                          : spot == 2 ? int(expected.size()) - 1
                                      : last;
        const bool after = next(2) == 1;
        qint32 newParent = 0;
        bool shifted = false;
        const qint64 before = journalled();
        const qint64 order =
            FDM->GetNodeSibOrd(expected.at(index), after ? amInsertAfter : amInsertBefore, newParent, shifted);
        ASSERT_EQ(newParent, parent);
        // Each moved sibling is journalled once by the update trigger.
        mostMoved = qMax(mostMoved, journalled() - before);
        shifts += shifted ? 1 : 0;
        last = after ? index + 1 : index;
        expected.insert(last, Node(parent, order));
        ASSERT_EQ(stored(), expected) << "insert " << i;
    }
    EXPECT_GT(shifts, 20);
    // The folder ends with 900 children; no insert moved a fifth of them,
    // and most of the first 300 never moved at all.
    EXPECT_LT(mostMoved, 180);
    int movedOriginals = 0;
    for (int k = 0; k < original.size(); ++k)
        movedOriginals += Order(original.at(k)) != (k + 1) * 100 ? 1 : 0;
    EXPECT_LT(movedOriginals, 100);
}

TEST_F(DocbaseSibOrd, ReferenceZeroIsTheTopLevel)
{
    qint32 parent = -1;
    bool shifted = true;
    // The template's top level: the welcome node (1), the temporary room and
    // the recycle bin (999999800, 999999900).
    EXPECT_EQ(FDM->GetNodeSibOrd(0, amAddChildLast, parent, shifted), 1000000000);
    EXPECT_EQ(parent, 0);
    EXPECT_FALSE(shifted);
    EXPECT_EQ(FDM->GetNodeSibOrd(0, amAddChildFirst, parent, shifted), -99);

    for (TVTNodeAttachMode mode : {amInsertBefore, amInsertAfter, amNoWhere})
        EXPECT_THROW(FDM->GetNodeSibOrd(0, mode, parent, shifted), EVerifyException) << mode;
}

TEST_F(DocbaseSibOrd, MissingReferenceFailsVerification)
{
    qint32 parent = 0;
    bool shifted = false;
    try {
        FDM->GetNodeSibOrd(4242, amInsertAfter, parent, shifted);
        FAIL() << "no exception";
    } catch (const EVerifyException& e) {
        EXPECT_EQ(e.Message(), QString("找不到指定节点:FN_NODEID=4242"));
    }
}

TEST_F(DocbaseSibOrd, ShiftStaysInsideTheCallersTransaction)
{
    const qint32 parent = Node(0, 5000);
    const qint32 first = Node(parent, 100);
    const qint32 second = Node(parent, 101);
    EXPECT_FALSE(FDM->SafeStartTx());
    qint32 p = 0;
    bool shifted = false;
    EXPECT_EQ(FDM->GetNodeSibOrd(second, amInsertBefore, p, shifted), 1);
    EXPECT_TRUE(shifted);
    EXPECT_EQ(Order(first), -99);
    EXPECT_TRUE(FDM->SafeRollbackTx());
    EXPECT_EQ(Order(first), 100);
    EXPECT_EQ(Order(second), 101);
}

TEST_F(DocbaseSibOrd, NodeRecordAsksItsOwner)
{
    const qint32 parent = Node(0, 5000);
    const qint32 a = Node(parent, 100);
    Node(parent, 300);
    TKenNode node;
    node.LoadNodeDataById(FDM.get(), a);
    qint32 p = 0;
    bool shifted = true;
    EXPECT_EQ(node.GetNodeSibOrd(amInsertAfter, p, shifted), 200);
    EXPECT_EQ(p, parent);
    EXPECT_FALSE(shifted);
}
