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
        {"before, gap 1 shifts the earlier ones down", {50, 100, 101}, 2, amInsertBefore, 1, true, {-150, -100, 101}},
        {"after, gap 1 shifts the later ones up", {100, 101, 150}, 0, amInsertAfter, 200, true, {100, 301, 350}},
        {"after, gap 0 (equal orders) goes past them", {100, 100}, 0, amInsertAfter, 200, false, {100, 100}},
        {"before, gap 0 (equal orders) goes before them", {100, 100}, 1, amInsertBefore, 0, false, {100, 100}},
        {"before the first", {100, 200}, 0, amInsertBefore, 0, false, {100, 200}},
        {"after the last", {100, 200}, 1, amInsertAfter, 300, false, {100, 200}},
        {"negative midpoint rounds toward zero", {-301, -100}, 1, amInsertBefore, -200, false, {-301, -100}},
        {"negative, gap 1", {-300, -299}, 1, amInsertBefore, -399, true, {-500, -299}},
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
    EXPECT_EQ(Order(first), -100);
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
