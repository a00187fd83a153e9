// The content tabs of the main window, driven as a user would: captions and
// hints, the pin picture and the page popup, closing by button and key with
// the focus rules, previous/next and locate, and the messages other panels
// send about tabs.

#include <QAction>
#include <QMenu>
#include <QStackedWidget>
#include <QToolButton>

#include "common/base/bwExc.h"
#include "common/msg/bwAppMsgs.h"
#include "common/ui/util/bwUiUtils.h"
#include "shell/main/tsDocNavigator.h"
#include "common/ui/pictures/bwPictures.h"
#include "shell/main/ui/tsTesselFm.h"
#include "store/notebase/tsDbIdentity.h"
#include "tst_shell_fixture.h"
#include "tst_tab_doubles.h"

namespace {

// A navigator that knows tree nodes as the addresses of a few integers:
// each node's parent is named in a map.
class TFakeNavigator : public IDocNavigator {
public:
    bool OpenKenNode(const QString&, qint64) override { return false; }
    bool HasFocNode() const override { return false; }
    QString FocusedDbGuid() const override { return {}; }
    qint64 FocusedNodeId() const override { return 0; }
    void* FindLoadedNode(const QString& ADbGuid, qint64 ANodeId) override
    {
        return Loaded.value(QStringLiteral("%1:%2").arg(ADbGuid).arg(ANodeId));
    }
    bool IsNodeBelow(const void* ANode, const void* AAncestor) const override
    {
        for (const void* p = Parents.value(ANode); p; p = Parents.value(p))
            if (p == AAncestor)
                return true;
        return false;
    }
    void FocusTreeNode(void* ANode) override { Focused = ANode; }
    void OpenNeighborNode(void* ANode, bool ANext) override { Neighbours << QString("%1:%2").arg(quintptr(ANode)).arg(int(ANext)); }

    QHash<QString, void*> Loaded;
    QHash<const void*, const void*> Parents;
    void* Focused = nullptr;
    QStringList Neighbours;
};

class ContentTabsTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        OpenNewNotebase();
        Doubles = std::make_unique<TTabDoubles>();
        Form = std::make_unique<TTesselForm>();
        Form->SetDocNavigator(&Nav);
        Form->resize(1200, 800);
        Form->show();
        Form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get(), WaitGuardMs));
        Tabs = Form->ContentTabs();
    }
    void TearDown() override
    {
        Form.reset();
        Doubles.reset();
        ShellTest::TearDown();
    }

    TDocbaseDM* Base() const { return TNotebaseDM::Instance(); }
    // A node of the notebase and a tab showing it (not selected).
    int Open(const QString& ATitle, int AType, void* ATreeNode, qint32* ANodeId = nullptr)
    {
        const qint32 id = Base()->NewKenNode(0, ++Order * 1000, ATitle, AType);
        if (ANodeId)
            *ANodeId = id;
        TEditorSheet* sheet = EditorDM()->NewSheet(AType);
        sheet->OpenContent2(Base(), QStringLiteral("TB_KENNODE.%1.FN_NODEDATA").arg(id));
        return Form->NewContTab(ATitle, ATreeNode, sheet);
    }
    TTabSheet* Sheet(int ATab) const { return static_cast<TTabSheet*>(Form->ContTabSheet(ATab)); }
    QToolButton* PinButton(int ATab) const
    {
        return qobject_cast<QToolButton*>(Tabs->tabButton(ATab, QTabBar::LeftSide));
    }
    bool ShowsPinned(int ATab) const
    {
        return PinButton(ATab)->icon().cacheKey() == Pictures::Main(36).cacheKey();
    }
    QAction* Act(const char* AName) const { return Form->findChild<QAction*>(AName); }
    // The popup's visible entries, by action name.
    QStringList PopupAt(const QPoint& APos)
    {
        QStringList shown;
        if (!Form->PopupPageMenu(APos))
            return {QStringLiteral("(none)")};
        for (QAction* a : Form->PagePopup()->actions())
            if (a->isVisible())
                shown << a->objectName();
        Form->PagePopup()->hide();
        return shown;
    }
    void ClickCloseButton(int ATab)
    {
        QWidget* button = Tabs->tabButton(ATab, QTabBar::RightSide);
        ASSERT_TRUE(button);
        QTest::mouseClick(button, Qt::LeftButton);
    }

    std::unique_ptr<TTabDoubles> Doubles;
    std::unique_ptr<TTesselForm> Form;
    QTabBar* Tabs = nullptr;
    TFakeNavigator Nav;
    TBeepCounter Beeps;
    qint64 Order = 0;
    int TreeNodes[8] = {};
};

} // namespace

TEST_F(ContentTabsTest, CaptionsAreCutAfterTenCharactersAndTheHintKeepsTheTitle)
{
    struct TCase {
        const char* Title;
        const char* Caption;
    };
    for (const TCase c : {TCase{"0123456789", "0123456789"}, TCase{"0123456789A", "0123456789..."}, TCase{"", ""},
                          TCase{"中国的长城很长很长很长", "中国的长城很长很长很..."}}) {
        const int tab = Open(QString::fromUtf8(c.Title), 1, nullptr);
        EXPECT_EQ(Tabs->tabText(tab), QString::fromUtf8(c.Caption)) << c.Title;
        EXPECT_EQ(Tabs->tabToolTip(tab), QString::fromUtf8(c.Title));
    }
    // A new tab is not selected by its making; ActivateContTab shows its sheet.
    const int last = Tabs->count() - 1;
    Form->ActivateContTab(last);
    EXPECT_EQ(Tabs->currentIndex(), last);
    EXPECT_EQ(EditorDM()->ActiveSheet(), Sheet(last));
    Form->ActivateContTab(-1);
    EXPECT_EQ(EditorDM()->ActiveSheet(), nullptr);
    EXPECT_EQ(Form->EditorSite()->currentWidget(), Form->EditorPage("shtBackPic"));
}

TEST_F(ContentTabsTest, PinningByPictureMenuAndMessageKeepsATabFromReuse)
{
    const int a = Open("alpha", 1, &TreeNodes[0]);
    const int b = Open("beta", 1, &TreeNodes[1]);
    Open("tool", ToolDocType, &TreeNodes[2]);
    EXPECT_EQ(Form->FindReusableTab(1), a);
    EXPECT_EQ(Form->FindReusableTab(ToolDocType), 2);
    EXPECT_EQ(Form->FindReusableTab(3), -1);
    EXPECT_FALSE(ShowsPinned(a));

    // The picture toggles the pin.
    QTest::mouseClick(PinButton(a), Qt::LeftButton);
    EXPECT_TRUE(Sheet(a)->IsPinned());
    EXPECT_TRUE(ShowsPinned(a));
    EXPECT_EQ(Form->FindReusableTab(1), b);

    // The popup's pin on the second tab: none of type 1 is left to reuse.
    EXPECT_EQ(PopupAt(Tabs->tabRect(b).center()),
              QStringList({"actPin", "actLocateNode", "actCloseSheet", "actCloseCurrSheet"}));
    Act("actPin")->trigger();
    EXPECT_TRUE(Sheet(b)->IsPinned());
    EXPECT_EQ(Form->FindReusableTab(1), -1);
    EXPECT_EQ(PopupAt(Tabs->tabRect(b).center()),
              QStringList({"actUnpin", "actLocateNode", "actCloseSheet", "actCloseCurrSheet"}));
    Act("actUnpin")->trigger();
    EXPECT_FALSE(Sheet(b)->IsPinned());
    QTest::mouseClick(PinButton(a), Qt::LeftButton);
    EXPECT_FALSE(ShowsPinned(a));

    // A tool tab offers no locate; the free area only closing the active tab.
    EXPECT_EQ(PopupAt(Tabs->tabRect(2).center()), QStringList({"actPin", "actCloseSheet", "actCloseCurrSheet"}));
    const QPoint free(Tabs->tabRect(Tabs->count() - 1).right() + 10, Tabs->height() / 2);
    ASSERT_LT(free.x(), Tabs->width());
    EXPECT_EQ(PopupAt(free), QStringList({"actCloseCurrSheet"}));

    // The rich-text frame pins its sheet by message and learns the tree node.
    TGenMessage pin;
    pin.Init(AM_PinEdtrSheet, {"EditorSheet", "Node"}, {VarFromObject(Sheet(b)), QVariant()});
    pin.GmToTarget(Form.get(), false);
    EXPECT_TRUE(Sheet(b)->IsPinned());
    EXPECT_TRUE(ShowsPinned(b));
    EXPECT_EQ(VarToPointer(pin.Param("Node")), &TreeNodes[1]);
}

TEST_F(ContentTabsTest, PopupDoesNotOpenOnAnEmptyStrip)
{
    EXPECT_EQ(PopupAt(QPoint(5, 5)), QStringList({"(none)"}));
    // Nothing to close: the key beeps.
    Form->setFocus();
    QTest::keyClick(Form.get(), Qt::Key_F12, Qt::ControlModifier);
    EXPECT_EQ(Beeps.Count(), 1);
}

TEST_F(ContentTabsTest, ClosingMovesTheFocusToTheNextSheetThenToTheNavigationPanel)
{
    auto* navEdit = CreateFrameIn<QLineEdit>(Form->NavSheet(TTesselForm::nfDocNav));
    const int a = Open("alpha", 1, &TreeNodes[0]);
    Open("beta", 2, &TreeNodes[1]);
    Form->ActivateContTab(a);
    EXPECT_EQ(Nav.Focused, &TreeNodes[0]);
    Sheet(a)->Edit()->setFocus();
    TAB_TRY(Sheet(a)->Edit()->hasFocus());
    QTest::keyClicks(Sheet(a)->Edit(), "typed");
    QPointer<TEditorSheet> first = Sheet(a);

    // The close button saves and frees the sheet; the next tab takes over.
    ClickCloseButton(a);
    TAB_TRY_EQ(Tabs->count(), 1);
    TAB_TRY(first.isNull());
    EXPECT_EQ(GTabCalls.filter("save:").size(), 1);
    EXPECT_EQ(Tabs->tabText(0), "beta");
    EXPECT_EQ(EditorDM()->ActiveSheet(), Sheet(0));
    TAB_TRY(ContainsFocus(Sheet(0)));
    EXPECT_EQ(Nav.Focused, &TreeNodes[1]);

    // Ctrl+F12 closes the active tab; with none left the navigation panel
    // takes the focus and the background page shows.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F12, Qt::ControlModifier);
    TAB_TRY_EQ(Tabs->count(), 0);
    EXPECT_EQ(EditorDM()->ActiveSheet(), nullptr);
    EXPECT_EQ(Form->EditorSite()->currentWidget(), Form->EditorPage("shtBackPic"));
    TAB_TRY(navEdit->hasFocus());
    EXPECT_EQ(Beeps.Count(), 0);

    // A close message for a tab that is gone does nothing.
    SendMsgToObject(Form.get(), AM_CloseContTab, 12345, 0, false);
    EXPECT_EQ(Tabs->count(), 0);
}

// The close button of a tab whose sheet is busy (its work lets events run)
// asks the work to stop and leaves the sheet alone; the tab goes once the
// work has ended.
TEST_F(ContentTabsTest, ABusySheetsTabClosesOnceItsWorkHasEnded)
{
    Open("alpha", 1, &TreeNodes[0]);
    const int b = Open("beta", 2, &TreeNodes[1]);
    QPointer<TTabSheet> busy = Sheet(b);
    busy->Working = true;

    ClickCloseButton(b);
    // Asked again at each try until the work has ended.
    TAB_TRY(busy.isNull() || busy->StopsAsked >= 2);
    ASSERT_FALSE(busy.isNull());
    EXPECT_EQ(Tabs->count(), 2);
    EXPECT_EQ(GTabCalls.filter("close:").size(), 0);
    busy->Working = false;
    TAB_TRY(busy.isNull());
    EXPECT_EQ(Tabs->count(), 1);
    EXPECT_EQ(Tabs->tabText(0), "alpha");
}

TEST_F(ContentTabsTest, NodeOpenQuerySkipsToolTabsAndLooksBelowWithIncDes)
{
    // Tree: 0 > 1 > 2 (grandchild), 3 elsewhere; a tool tab opened from 3.
    Nav.Parents = {{&TreeNodes[1], &TreeNodes[0]}, {&TreeNodes[2], &TreeNodes[1]}};
    qint32 gcId = 0;
    Open("grandchild", 1, &TreeNodes[2], &gcId);
    Open("tool", ToolDocType, &TreeNodes[3]);
    const QString nb = DbGuidText(Base()->DBGuid());
    struct TCase {
        void* Node;
        qint64 NodeId;
        QString DbGuid;
        bool IncDes;
        int Result;
    };
    const TCase cases[] = {
        {&TreeNodes[2], 0, {}, false, 0},          // the tab's own tree node
        {&TreeNodes[0], 0, {}, false, 1},          // an ancestor without IncDes
        {&TreeNodes[0], 0, {}, true, 0},           // with IncDes the grandchild counts
        {&TreeNodes[1], 0, {}, true, 0},
        {&TreeNodes[3], 0, {}, false, 1},          // tool tabs are skipped
        {nullptr, gcId, nb, false, 0},             // the node editor: base and id
        {nullptr, gcId, "{00000000-0000-0000-0000-000000000001}", false, 1}, // same id, other base
        {nullptr, gcId + 100, nb, false, 1},
    };
    for (const TCase& c : cases) {
        TGenMessage query;
        query.Init(AM_NodeOpenQuery, {"Node", "NodeId", "IncDes", "DBGID"},
                   {VarFromPointer(c.Node), c.NodeId, c.IncDes, c.DbGuid});
        EXPECT_EQ(query.GmToTarget(Form.get(), false), c.Result)
            << (c.Node ? int(static_cast<int*>(c.Node) - TreeNodes) : -1) << " " << c.NodeId << " " << c.IncDes;
    }
}

TEST_F(ContentTabsTest, TitleChangesRenameTheTabAndPassOn)
{
    TMsgLog editor;
    TMsgLog navigator;
    const TTargetStandIn standIn("KenNodeEditor", &editor);
    RegisterMsgTarget("DocNavFrame", &navigator);
    qint32 id = 0;
    const int tab = Open("old title", 1, &TreeNodes[0], &id);
    const QString nb = DbGuidText(Base()->DBGuid());
    Nav.Loaded.insert(QStringLiteral("%1:%2").arg(nb).arg(id), &TreeNodes[0]);

    struct TCase {
        const char* Field;
        const char* Sender;
        const char* Caption;
        bool ToEditor;
    };
    for (const TCase c : {TCase{"FC_TITLE", "NavTree", "a new titl...", true},
                          TCase{"FC_REMARK", "NodeEditor", "a new titl...", false},
                          TCase{"fc_title", "NodeEditor", "short", false}}) {
        editor.Got.clear();
        navigator.Got.clear();
        const QString value = QString::fromLatin1(c.Caption).endsWith("...") ? "a new title" : c.Caption;
        TGenMessage changed;
        changed.Init(AM_FieldChanged, {"DBGID", "NodeId", "FieldName", "NewValue", "Sender"},
                     {nb, id, c.Field, value, c.Sender});
        changed.GmToTarget(Form.get(), true);
        TAB_TRY_EQ((editor.Got.size() + navigator.Got.size()), 1);
        EXPECT_EQ(Tabs->tabText(tab), c.Caption) << c.Field;
        EXPECT_EQ(editor.Got.size(), c.ToEditor ? 1 : 0) << c.Field << c.Sender;
    }
    UnregisterMsgTarget("DocNavFrame");
}

TEST_F(ContentTabsTest, PriorNextAndLocateFollowTheTabsDocumentType)
{
    TMsgLog navigator;
    RegisterMsgTarget("DocNavFrame", &navigator);
    qint32 id = 0;
    const int doc = Open("doc", 1, &TreeNodes[0], &id);
    const int tool = Open("tool", ToolDocType, &TreeNodes[1]);
    auto* next = Form->findChild<QToolButton*>("btnNextNode");
    auto* prior = Form->findChild<QToolButton*>("btnPriorNode");
    ASSERT_TRUE(next && prior);

    Form->ActivateContTab(tool);
    EXPECT_FALSE(next->isEnabled());
    EXPECT_FALSE(Act("actOpenPriorNode")->isEnabled());

    Form->ActivateContTab(doc);
    EXPECT_TRUE(next->isEnabled());
    QTest::mouseClick(next, Qt::LeftButton);
    QTest::keyClick(Form.get(), Qt::Key_F12, Qt::ShiftModifier);
    EXPECT_EQ(Nav.Neighbours, QStringList({QString("%1:1").arg(quintptr(&TreeNodes[0])),
                                           QString("%1:0").arg(quintptr(&TreeNodes[0]))}));

    // Locate posts the sheet's base and node to the navigator.
    PopupAt(Tabs->tabRect(doc).center());
    Act("actLocateNode")->trigger();
    TAB_TRY_EQ(navigator.Got.size(), 1);
    EXPECT_EQ(navigator.Got.first(),
              QString("%1 DBID=%2 NodeId=%3").arg(AM_LocateNode, 0, 16).arg(DbGuidText(Base()->DBGuid())).arg(id));
    UnregisterMsgTarget("DocNavFrame");
}
