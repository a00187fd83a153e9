// Which content tab shows a node's document, its caption and picture, and
// the open-document query.

#include <gtest/gtest.h>

#include "shell/main/tsContTabRules.h"

namespace {

// The two base GUIDs differ only in their first group; NodeOpenQuery's cases pair GuidB with its
// lower-case form and still expect a match, so the base comparison is expected to ignore letter
// case.
const QString GuidA = QStringLiteral("{11111111-2222-3333-4444-555555555555}");
const QString GuidB = QStringLiteral("{AAAAAAAA-2222-3333-4444-555555555555}");

// Tree nodes are only compared by identity: any distinct addresses do.
int N1 = 1, N2 = 2, N3 = 3, Child = 4, Grandchild = 5;

// Builds one tab's info, owning the node triple {tree pointer, base GUID, node id}; unless given,
// the tab is unpinned and belongs to base GuidA.
TContTabInfo Tab(const int* ANode, qint64 AId, int AType, bool APinned = false, const QString& AGuid = GuidA)
{
    TContTabInfo t;
    t.Node = {ANode, AGuid, AId};
    t.DocType = AType;
    t.Pinned = APinned;
    return t;
}

// Expected order: the node's own tab wins (tcShown) before any reuse is considered, then the first
// unpinned tab of the same type (tcReuse), else a new tab with index -1 (tcNew).
TEST(ContTabRules, ChoosesTheTabThatShowsTheNode)
{
    const struct {
        const char* Name;
        QList<TContTabInfo> Tabs;
        int DocType;
        TContTabChoice Choice;
        int Index;
    } cases[] = {
        {"no tabs", {}, 1, tcNew, -1},
        {"the node's own tab, even pinned", {Tab(&N1, 1, 1), Tab(&N3, 3, 1, true)}, 1, tcShown, 1},
        {"first unpinned tab of the type", {Tab(&N1, 1, 2), Tab(&N2, 2, 1, true), Tab(&N2, 2, 1)}, 1, tcReuse, 2},
        {"pinned tabs are never reused", {Tab(&N1, 1, 1, true)}, 1, tcNew, -1},
        {"another document type is not reused", {Tab(&N1, 1, 2), Tab(&N2, 2, 3)}, 1, tcNew, -1},
    };
    // Every case looks for N3, id 3; in the third case, tab 0 has type 2 and tab 1 is pinned, so
    // the first reusable tab is index 2.
    const TContTabNode node{&N3, GuidA, 3};
    for (const auto& c : cases) {
        const TContTabDecision d = ContTabs::ChooseTab(c.Tabs, node, c.DocType);
        EXPECT_EQ(d.Choice, c.Choice) << c.Name;
        EXPECT_EQ(d.Index, c.Index) << c.Name;
    }
}

TEST(ContTabRules, CaptionsAndPictures)
{
    // Captions keep up to 10 characters; an 11th character cuts the caption to 10 and appends
    // "...", counted in characters, so the ten CJK characters survive whole.
    EXPECT_EQ(ContTabs::Caption(QStringLiteral("0123456789")), QStringLiteral("0123456789"));
    EXPECT_EQ(ContTabs::Caption(QStringLiteral("0123456789A")), QStringLiteral("0123456789..."));
    EXPECT_EQ(ContTabs::Caption(QStringLiteral("文档标题一二三四五六七")), QStringLiteral("文档标题一二三四五六..."));
    EXPECT_EQ(ContTabs::Caption(QString()), QString());

    // The test expects picture 36 for a pinned tab with a sheet, and 37 once either the pin or
    // HasSheet is gone.
    TContTabInfo t = Tab(&N1, 1, 1, true);
    EXPECT_EQ(ContTabs::Image(t), 36);
    t.Pinned = false;
    EXPECT_EQ(ContTabs::Image(t), 37);
    t.Pinned = true;
    t.HasSheet = false;
    EXPECT_EQ(ContTabs::Image(t), 37);
}

TEST(ContTabRules, NodeOpenQuery)
{
    // Supplies the ancestry NodeOpenQuery consults when descendants are included: Grandchild lies
    // below Child and N1, and Child lies below N1.
    const auto isBelow = [](const void* ANode, const void* AAncestor) {
        // Grandchild lies below Child, which lies below N1.
        if (ANode == &Grandchild)
            return AAncestor == &Child || AAncestor == &N1;
        if (ANode == &Child)
            return AAncestor == &N1;
        return false;
    };
    // Tab 0 is type 44, which the cases expect to be skipped; tab 2 holds node id 5 of base GuidB,
    // matched by id and base when no tree pointer is given.
    const QList<TContTabInfo> tabs{Tab(&N2, 7, 44), Tab(&Grandchild, 9, 1), Tab(&N3, 5, 2, false, GuidB)};
    const struct {
        const char* Name;
        TContTabNode Node;
        bool IncDes;
        int Result;
    } cases[] = {
        {"its own tree node", {&Grandchild, QString(), 0}, false, 0},
        {"a tool module's tab is skipped", {&N2, GuidA, 7}, false, 1},
        {"a grandchild counts with descendants", {&N1, QString(), 0}, true, 0},
        {"but not without", {&N1, QString(), 0}, false, 1},
        {"the same node id of the same base", {nullptr, GuidB.toLower(), 5}, false, 0},
        {"the same node id of another base", {nullptr, GuidA, 5}, false, 1},
        {"node id 0 matches nothing", {nullptr, GuidA, 0}, false, 1},
    };
    // NodeOpenQuery returns 0 when an open tab holds the node (or a descendant, with IncDes) and 1
    // otherwise.
    for (const auto& c : cases)
        EXPECT_EQ(ContTabs::NodeOpenQuery(tabs, c.Node, c.IncDes, isBelow), c.Result) << c.Name;
    // With no tabs at all the answer is 1, even with descendants included.
    EXPECT_EQ(ContTabs::NodeOpenQuery({}, {&N1, GuidA, 1}, true, isBelow), 1);
}

TEST(ContTabRules, CommandsByDocumentType)
{
    const struct {
        int Type;
        bool Neighbor;
        bool Locate;
    } cases[] = {{0, false, false}, {1, true, true},    {10, true, true},  {17, true, false},
                 {25, true, false}, {26, false, false}, {44, false, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(ContTabs::CanOpenNeighbor(c.Type), c.Neighbor) << c.Type;
        EXPECT_EQ(ContTabs::CanLocate(c.Type), c.Locate) << c.Type;
    }
}

} // namespace
