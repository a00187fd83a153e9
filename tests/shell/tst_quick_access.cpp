// The quick-access lists on the document navigator: documents opened from
// the tree land in the recent menu (16 newest, each once, newest first),
// nodes marked as often used fill the often-used menu (groups first), a menu
// entry opens its node, and the settings items open the maintenance dialog,
// whose pages edit groups, often-used entries and recent entries.

#include <QAction>
#include <QComboBox>
#include <QMenu>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QTreeView>
#include <ostream>

#include "common/base/bwExc.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/ui/pictures/bwPictures.h"
#include "common/ui/tree/bwDynProps.h"
#include "common/ui/tree/bwVirtualTrees.h"
#include "common/ui/util/bwUiUtils.h"
#include "shell/docnav/ui/tsDocNavFrm.h"
#include "shell/main/ui/tsTesselFm.h"
#include "shell/quickacc/tsQuickAccess.h"
#include "shell/quickacc/ui/tsQAMaint.h"
#include "shell/quickacc/ui/tsQuickAccMenus.h"
#include "store/notebase/tsDbIdentity.h"
#include "tst_shell_fixture.h"
#include "tst_tab_doubles.h"
#include "tst_docnav_window.h"

// Failures show texts as texts.
inline void PrintTo(const QString& AText, std::ostream* AOut)
{
    *AOut << '"' << AText.toStdString() << '"';
}

namespace {

using namespace TSQLDataBaseHelper;

// Each test gets a notebase with an anchored kenbase, a navigator window over it, and the kenbase
// node expanded, so the documents of both bases are in the tree.
class QuickAccessTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        OpenNewNotebase();
        Doubles = std::make_unique<TTabDoubles>();
        BuildBases();
        TDocNavFrame::RegisterFrameMaker();
        ShowNavWindow(Form, Nav, Tree);
        // Later steps use Tree, so a fatal failure while showing the window ends the set-up here.
        if (HasFatalFailure())
            return;
        TAB_TRY(Tree->currentIndex().isValid());
        // The kenbase's documents are in the tree.
        Select("Kenbase One");
        // Right expands the selected kenbase node, which loads the kenbase's documents into the
        // tree.
        QTest::keyClick(Tree, Qt::Key_Right);
        TAB_TRY(Find("K 0").isValid());
    }
    // The window is destroyed before its frame maker is unregistered and the doubles are released,
    // then the shared fixture tears down.
    void TearDown() override
    {
        Form.reset();
        TTesselForm::SetFrameMaker(TTesselForm::nfDocNav, nullptr);
        Doubles.reset();
        ShellTest::TearDown();
    }

    TNotebaseDM* NB() const { return TNotebaseDM::Instance(); }
    TSQLDatabase& DB() const { return *NB()->Docbase(); }

    // Ten documents in the notebase ("N 0".."N 9") and ten in an anchored
    // kenbase ("K 0".."K 9"); the last notebase one has a long title.
    void BuildBases()
    {
        // Registers one.tkb and reads its GUID from the summary row. Each node then takes the next
        // multiple of 1000 as its sibling order: the link node 1000, N 0 2000, K 0 3000, and so on
        // in creation order.
        const qint64 row = NB()->NewKenbase(Path("one.tkb"));
        Kb1 = QUuid::fromString(QueryValue(DB(), "select FG_DBGUID from TB_DBSMRY where FN_DBSID=?", {}, {row}).toString());
        NB()->NewLinkNode(0, ++Order * 1000, "Kenbase One", Kb1, 0);
        TDocbaseDM* one = NB()->PrepDocbase(Kb1);
        for (int i = 0; i < 10; ++i) {
            NIds << NB()->NewKenNode(0, ++Order * 1000, i == 9 ? LongTitle() : QString("N %1").arg(i), 1);
            KIds << one->NewKenNode(0, ++Order * 1000, QString("K %1").arg(i), 1);
        }
        // A node under -95, the node id the often-used test looks up as the recycle bin.
        NB()->NewKenNode(-95, ++Order * 1000, "binned", 1);
        // The kenbase is released here and is opened again when the tree expands its node.
        NB()->UnprepDocbase(one);
    }
    // Seventy characters, longer than both cut lengths the quick-access names use.
    static QString LongTitle() { return QString(70, u'x'); }

    QModelIndex Find(const QString& ATitle) const { return FindTitle(Tree, ATitle); }
    void Select(const QString& ATitle) { ClickTitle(Tree, ATitle); }
    // Opens the selected document with F3 and waits until the current tab's tool tip is its title.
    void OpenDoc(const QString& ATitle)
    {
        Select(ATitle);
        QTest::keyClick(Tree, Qt::Key_F3);
        TAB_TRY(Form->ContentTabs()->count() > 0 && Form->ContentTabs()->tabToolTip(Form->ContentTabs()->currentIndex()) == ATitle);
    }
    // Opens the menu behind a tool button as the user does; its items.
    QMenu* PopUp(const char* AButton, const char* AMenu)
    {
        // The menu is looked up by name before the click and returned even if the wait fails, so
        // the caller's checks still report.
        auto* menu = Nav->findChild<QMenu*>(AMenu);
        QTest::mouseClick(Nav->findChild<QToolButton*>(AButton), Qt::LeftButton);
        EXPECT_TRUE(QTest::qWaitFor([menu] { return menu->isVisible(); }, WaitGuardMs)) << AMenu;
        return menu;
    }
    // Separators become "-" and submenus their title in brackets, so a whole menu compares as one
    // list.
    static QStringList Captions(const QMenu* AMenu)
    {
        QStringList texts;
        for (const QAction* a : AMenu->actions())
            texts << (a->isSeparator() ? QString("-") : a->menu() ? "[" + a->text() + "]" : a->text());
        return texts;
    }
    static QAction* Item(const QMenu* AMenu, const QString& AText)
    {
        for (QAction* a : AMenu->actions())
            if (a->text() == AText)
                return a;
        return nullptr;
    }
    // Clicks the entry's centre inside the menu and waits until the menu has closed; an entry that
    // is not found stops the test with its text.
    void Click(QMenu* AMenu, const QString& AText)
    {
        QAction* item = Item(AMenu, AText);
        ASSERT_TRUE(item) << AText.toStdString();
        QTest::mouseClick(AMenu, Qt::LeftButton, {}, AMenu->actionGeometry(item).center());
        TAB_TRY(!AMenu->isVisible());
    }
    // Marks through the navigator's often-used command, which acts on the current node.
    void MarkOftenUsed(const QString& ATitle)
    {
        Select(ATitle);
        Nav->findChild<QAction*>("actSetOftenUsed")->trigger();
    }
    // Runs a scalar query on the notebase and returns it as a 64-bit integer.
    qint64 Int(const QString& ASql, const QVariantList& AValues = {}) const
    {
        return QueryValue(DB(), ASql, {}, AValues).toLongLong();
    }

    std::unique_ptr<TTabDoubles> Doubles;
    std::unique_ptr<TTesselForm> Form;
    TDocNavFrame* Nav = nullptr;
    QTreeView* Tree = nullptr;
    TBeepCounter Beeps;
    QUuid Kb1;
    QList<qint32> NIds, KIds;
    // Counter behind the sibling orders handed out in BuildBases.
    qint64 Order = 0;
};

} // namespace

// A name longer than Max is cut to Max minus 3 characters plus "...". With Max 64, names of 65 or
// 70 characters both give 61 characters and the dots, 64 in all. A name of exactly Max, and an
// empty one, are kept as they are.
TEST(QuickAccessNames, LongNamesAreCutWithAnEllipsis)
{
    struct TCase {
        int Len, Max, Kept;
        bool Dots;
    };
    for (const TCase c : {TCase{64, 64, 64, false}, TCase{65, 64, 61, true}, TCase{70, 64, 61, true},
                          TCase{48, 48, 48, false}, TCase{64, 48, 45, true}, TCase{0, 48, 0, false}}) {
        const QString cut = QuickAccess::CutName(QString(c.Len, u'a'), c.Max);
        EXPECT_EQ(cut, QString(c.Kept, u'a') + (c.Dots ? "..." : "")) << c.Len << " " << c.Max;
    }
}

TEST_F(QuickAccessTest, RecentMenuHoldsTheSixteenNewestDocumentsOnce)
{
    // Twenty documents of two bases, then the first notebase one again.
    QStringList opened;
    for (int i = 0; i < 10; ++i) {
        for (const QString& title : {i == 9 ? LongTitle() : QString("N %1").arg(i), QString("K %1").arg(i)}) {
            OpenDoc(title);
            opened.prepend(title);
        }
    }
    OpenDoc("N 0");
    opened.removeAll("N 0");
    opened.prepend("N 0");
    // The recent group, -1, holds twenty rows, and N 0 is there once: reopening moved it rather
    // than adding a row.
    EXPECT_EQ(Int("select count(*) from TB_QAITEM where FN_QAGID=-1"), 20);
    EXPECT_EQ(Int("select count(*) from TB_QAITEM where FN_QAGID=-1 and FC_NAME='N 0'"), 1);
    // The stored name of the long title is cut to 64 characters, 61 x's and dots, while the menu
    // cuts it further to 48, 45 x's and dots.
    EXPECT_EQ(QueryValue(DB(), "select FC_NAME from TB_QAITEM where FN_REFNODEID=?", {}, {NIds.at(9)}).toString(),
              QString(61, u'x') + "...");

    QMenu* menu = PopUp("btnMruNode", "ppmMruNode");
    QStringList expected;
    // The sixteen newest, front first: N 0, K 9, the long title, K 8, N 8 and so on down to K 2.
    for (const QString& title : opened.mid(0, 16))
        expected << (title == LongTitle() ? QString(45, u'x') + "..." : title);
    expected << "-" << "Settings...";
    EXPECT_EQ(Captions(menu), expected);
    // Each entry names its node.
    QAction* k9 = Item(menu, "K 9");
    ASSERT_TRUE(k9);
    // Each menu entry carries its base GUID and node id as dynamic properties.
    EXPECT_EQ(GetDVV(k9, "FG_REFDBGUID").toString(), DbGuidText(Kb1));
    EXPECT_EQ(GetDVV(k9, "FN_REFNODEID").toInt(), KIds.at(9));
    QTest::keyClick(menu, Qt::Key_Escape);
    TAB_TRY(!menu->isVisible());
}

TEST_F(QuickAccessTest, OftenUsedMenuShowsGroupsFirstAndSixteenAtMost)
{
    // The command sits in the node popup, disabled on the recycle bin.
    QMenu popup;
    // AddQuickAccessItems adds exactly one item to the node popup, the navigator's own often-used
    // action.
    AddQuickAccessItems(&popup, Nav);
    QAction* set = Nav->findChild<QAction*>("actSetOftenUsed");
    ASSERT_EQ(popup.actions(), QList<QAction*>({set}));
    EXPECT_EQ(set->text(), "Set as Often used");
    const QModelIndex bin = TVirtualTreeHelper::FindNode(Tree, QModelIndex(), false, [&](const QModelIndex& I) {
        const TKenNode* kn = TDocNavFrame::KenNode(Nav->NodeOf(I));
        return kn && kn->FNodeID == -95;
    });
    Tree->setCurrentIndex(bin);
    popup.popup(Tree->mapToGlobal(QPoint(5, 5)));
    TAB_TRY(popup.isVisible());
    EXPECT_FALSE(set->isEnabled());
    popup.close();

    // Marked through the popup: the same node twice is kept twice.
    Select("K 3");
    popup.popup(Tree->mapToGlobal(QPoint(5, 5)));
    TAB_TRY(popup.isVisible());
    EXPECT_TRUE(set->isEnabled());
    QTest::mouseClick(&popup, Qt::LeftButton, {}, popup.actionGeometry(set).center());
    // The popup click and the direct command both mark K 3, so group 0 keeps two rows for the same
    // node.
    MarkOftenUsed("K 3");
    EXPECT_EQ(Int("select count(*) from TB_QAITEM where FN_QAGID=0 and FN_REFNODEID=?", {KIds.at(3)}), 2);
    for (int i = 0; i < 10; ++i)
        MarkOftenUsed(QString("N %1").arg(i).replace("N 9", LongTitle()));
    for (int i = 5; i < 10; ++i)
        MarkOftenUsed(QString("K %1").arg(i));
    // Two K 3 rows, ten N rows and five K rows make 17 ungrouped entries.
    EXPECT_EQ(Int("select count(*) from TB_QAITEM where FN_QAGID=0"), 17);

    // Two groups: the menu takes them by id, not by their order.
    const qint64 g1 = InsertRec(DB(), "TB_QAGROUP", "FC_NAME;FN_SIBORD", {"Work", 200});
    const qint64 g2 = InsertRec(DB(), "TB_QAGROUP", "FC_NAME;FN_SIBORD", {"Home", 100});
    ExecSql(DB(), "update TB_QAITEM set FN_QAGID=? where FC_NAME in ('K 8','K 9')", {}, {g2});
    ExecSql(DB(), "update TB_QAITEM set FN_QAGID=?, FN_SIBORD=case FC_NAME when 'N 1' then 2 else 1 end "
                  "where FC_NAME in ('N 1','N 2')", {}, {g1});
    ExecSql(DB(), "update TB_QAITEM set FN_QAGID=null where FC_NAME='N 3'");

    QMenu* menu = PopUp("btnOftenUsed", "ppmOftenUsed");
    const QStringList top = Captions(menu);
    // The four grouped entries and twelve of the thirteen ungrouped ones make sixteen. With the
    // two submenus, the separator and Settings..., the top level has sixteen items.
    ASSERT_EQ(top.size(), 2 + 12 + 2) << top.join('|').toStdString();
    EXPECT_EQ(top.mid(0, 2), QStringList({"[Work]", "[Home]"}));
    EXPECT_EQ(Captions(menu->actions().at(0)->menu()), QStringList({"N 2", "N 1"}));
    EXPECT_EQ(Captions(menu->actions().at(1)->menu()).size(), 2);
    // Without group: newest first on equal orders, the Null group among them.
    EXPECT_EQ(top.mid(2, 3), QStringList({"K 7", "K 6", "K 5"}));
    EXPECT_TRUE(top.contains("N 3"));
    EXPECT_EQ(top.mid(14), QStringList({"-", "Settings..."}));
    QTest::keyClick(menu, Qt::Key_Escape);
    TAB_TRY(!menu->isVisible());

    // A deleted group's entries stay, at the top level.
    DeleteRecs(DB(), "TB_QAGROUP", "FN_QAGID", g1);
    menu = PopUp("btnOftenUsed", "ppmOftenUsed");
    // With Work gone, Home is the first submenu and N 2 is listed at the top level.
    EXPECT_EQ(Captions(menu).first(), "[Home]");
    EXPECT_TRUE(Captions(menu).contains("N 2"));
    QTest::keyClick(menu, Qt::Key_Escape);
    Q_UNUSED(g2);
}

TEST_F(QuickAccessTest, AddedEntriesAreCommitted)
{
    OpenDoc("N 1");
    MarkOftenUsed("K 2");
    // Another connection sees only what was committed.
    TSQLDatabase second(DB().FileName(), true);
    const auto count = [&](int AGroup, qint32 ANode) {
        return QueryValue(second, "select count(*) from TB_QAITEM where FN_QAGID=? and FN_REFNODEID=?", {},
                          {AGroup, ANode})
            .toInt();
    };
    // A second read-only connection sees only committed rows, so finding both entries there shows
    // each addition was committed.
    EXPECT_EQ(count(QuickAccess::qagRecent, NIds.at(1)), 1);
    EXPECT_EQ(count(QuickAccess::qagNoGroup, KIds.at(2)), 1);
}

TEST_F(QuickAccessTest, AnEntryOpensItsNodeAndAMissingOneBeeps)
{
    OpenDoc("K 4");
    OpenDoc("N 5");
    // An entry of a base that is not registered is left out of the menu.
    QuickAccess::AddQuickAccessItem(DB(), DbGuidText(QUuid::createUuid()), 7, "stranger", -1);
    // An entry whose node is gone.
    QuickAccess::AddQuickAccessItem(DB(), DbGuidText(NB()->DBGuid()), 99999, "gone", 0);

    QMenu* menu = PopUp("btnMruNode", "ppmMruNode");
    // Newest first. "stranger" is left out, and "gone" belongs to the often-used group, not this
    // list.
    EXPECT_EQ(Captions(menu), QStringList({"N 5", "K 4", "-", "Settings..."}));
    Click(menu, "K 4");
    TAB_TRY_EQ(Form->ContentTabs()->tabToolTip(Form->ContentTabs()->currentIndex()), QString("K 4"));
    // Opening through the entry also focuses its node in the navigator, in the kenbase it belongs
    // to.
    EXPECT_EQ(Nav->FocusedNodeId(), KIds.at(4));
    EXPECT_EQ(Nav->FocusedDbGuid(), DbGuidText(Kb1));

    // The node of an entry was deleted: a beep, nothing opened.
    const int tabs = Form->ContentTabs()->count();
    const int beeps = Beeps.Count();
    menu = PopUp("btnOftenUsed", "ppmOftenUsed");
    Click(menu, "gone");
    TAB_TRY_EQ(Beeps.Count(), beeps + 1);
    EXPECT_EQ(Form->ContentTabs()->count(), tabs);
    // A missing node is reported only by the beep, with no message box.
    EXPECT_EQ(Boxes.Count(), 0);
}

TEST_F(QuickAccessTest, EntriesShowTheirNodesPictures)
{
    OpenDoc("N 5");
    OpenDoc("K 4");
    MarkOftenUsed("N 6");
    QuickAccess::AddQuickAccessItem(DB(), DbGuidText(NB()->DBGuid()), 99999, "gone", 0);
    // Icons are compared by their 16-pixel images, as QIcon has no value comparison.
    const auto look = [](const QIcon& AIcon) { return AIcon.pixmap(16).toImage(); };
    const auto picture = [](const QMenu* AMenu, const QString& AText) {
        const QAction* item = Item(AMenu, AText);
        return item ? item->icon() : QIcon();
    };

    // Before any change an entry looks as its row in the tree.
    QMenu* menu = PopUp("btnMruNode", "ppmMruNode");
    const QIcon rowN5 = Find("N 5").data(Qt::DecorationRole).value<QIcon>();
    ASSERT_FALSE(rowN5.isNull());
    EXPECT_EQ(look(picture(menu, "N 5")), look(rowN5));
    EXPECT_EQ(look(picture(menu, "K 4")), look(Find("K 4").data(Qt::DecorationRole).value<QIcon>()));
    for (const QAction* item : menu->actions())
        EXPECT_TRUE(item->isSeparator() || !item->icon().isNull()) << item->text().toStdString();
    QTest::keyClick(menu, Qt::Key_Escape);
    TAB_TRY(!menu->isVisible());

    // Pictures chosen later, in the notebase and in the open kenbase, show
    // the next time a menu opens; a node that is gone shows the neutral one.
    ExecSql(DB(), "update TB_KENNODE set FN_ICONINDEX=44 where FN_NODEID=?", {}, {NIds.at(6)});
    ExecSql(DB(), "update TB_KENNODE set FN_ICONINDEX=45 where FN_NODEID=?", {}, {NIds.at(5)});
    // K 4's picture is changed in the kenbase's own file, through the connection of the open
    // kenbase.
    ExecSql(*NB()->FindDocbase(Kb1)->Docbase(), "update TB_KENNODE set FN_ICONINDEX=38 where FN_NODEID=?", {},
            {KIds.at(4)});
    menu = PopUp("btnMruNode", "ppmMruNode");
    EXPECT_EQ(look(picture(menu, "N 5")), look(Pictures::Node(45)));
    EXPECT_EQ(look(picture(menu, "K 4")), look(Pictures::Node(38)));
    QTest::keyClick(menu, Qt::Key_Escape);
    TAB_TRY(!menu->isVisible());
    menu = PopUp("btnOftenUsed", "ppmOftenUsed");
    EXPECT_EQ(look(picture(menu, "N 6")), look(Pictures::Node(44)));
    // The entry whose node does not exist gets the neutral picture.
    EXPECT_EQ(look(picture(menu, "gone")), look(Pictures::Neutral()));
    EXPECT_NE(look(picture(menu, "N 6")), look(rowN5));
    EXPECT_FALSE(picture(menu, "Settings...").isNull());
    QTest::keyClick(menu, Qt::Key_Escape);
    TAB_TRY(!menu->isVisible());

    // A base that is not open is not opened for a picture.
    QHash<QString, int> icons;
    for (const QuickAccess::TQAEntry& entry : QuickAccess::ReadRecent(DB()))
        icons.insert(entry.Name, entry.IconIndex);
    // ReadRecent, given only the notebase connection, reports N 5's picture but -1 for K 4, whose
    // node lies in the kenbase file.
    EXPECT_EQ(icons.value("N 5"), 45);
    EXPECT_EQ(icons.value("K 4"), -1);
}

// A modal hook records the page the dialog opens on and cancels it: the recent menu's item opens
// shtMruItem, the often-used menu's item opens shtOftenItem.
TEST_F(QuickAccessTest, SettingsItemsOpenTheDialogOnTheirList)
{
    QStringList pages;
    const TQuarnForm::TModalRunner previous = TQuarnForm::SetModalRunner([&](TQuarnForm* AForm) {
        auto* pages_ = AForm->findChild<QTabWidget*>("pgcQA");
        pages << pages_->currentWidget()->objectName();
        return int(mrCancel);
    });
    Click(PopUp("btnMruNode", "ppmMruNode"), "Settings...");
    Click(PopUp("btnOftenUsed", "ppmOftenUsed"), "Settings...");
    TAB_TRY_EQ(pages.size(), 2);
    EXPECT_EQ(pages, QStringList({"shtMruItem", "shtOftenItem"}));
    TQuarnForm::SetModalRunner(previous);

    // An unknown list type, 7, makes the dialog's constructor throw.
    TQAMaintFmRec rec{7};
    EXPECT_THROW(TQAMaintFm(nullptr, &rec), EbwException);
}

namespace {

// The dialog shown on its own over the test's notebase.
class QAMaintTest : public QuickAccessTest {
protected:
    // Builds the dialog on the given list type at 700 by 400 and waits until it is exposed.
    void Open(int AQAType)
    {
        TQAMaintFmRec rec{quint8(AQAType)};
        Dialog = std::make_unique<TQAMaintFm>(nullptr, &rec);
        Dialog->resize(700, 400);
        Dialog->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Dialog.get(), WaitGuardMs));
    }
    void TearDown() override
    {
        // The dialog is destroyed before the navigator window and the notebase it reads are torn
        // down.
        Dialog.reset();
        QuickAccessTest::TearDown();
    }
    QPushButton* Button(const char* AName) const { return Dialog->findChild<QPushButton*>(AName); }
    QTableView* Grid(const char* AName) const { return Dialog->findChild<QTableView*>(AName); }
    void ShowPage(int AIndex)
    {
        auto* tabs = Dialog->findChild<QTabWidget*>("pgcQA");
        QTest::mouseClick(tabs->tabBar(), Qt::LeftButton, {}, tabs->tabBar()->tabRect(AIndex).center());
    }
    QStringList Column(QTableView* AGrid, int AColumn) const
    {
        QStringList texts;
        for (int r = 0; r < AGrid->model()->rowCount(); ++r)
            texts << AGrid->model()->index(r, AColumn).data().toString();
        return texts;
    }
    // Edits a cell by typing, as the user does.
    void TypeInCell(QTableView* AGrid, int ARow, int AColumn, const QString& AText)
    {
        const QModelIndex index = AGrid->model()->index(ARow, AColumn);
        AGrid->setFocus();
        AGrid->setCurrentIndex(index);
        // F2 opens an editor only where the cell has no widget or open persistent editor; the
        // focused widget is then the editor, which gets the text and Return.
        if (!AGrid->indexWidget(index) && !AGrid->isPersistentEditorOpen(index))
            QTest::keyClick(AGrid->viewport(), Qt::Key_F2);
        QWidget* editor = QApplication::focusWidget();
        ASSERT_TRUE(editor && editor != AGrid);
        QTest::keyClicks(editor, AText);
        QTest::keyClick(editor, Qt::Key_Return);
    }

    std::unique_ptr<TQAMaintFm> Dialog;
};

} // namespace

TEST_F(QAMaintTest, GroupsNeedAUniqueNameAndEntriesMoveBetweenGroups)
{
    MarkOftenUsed("N 1");
    MarkOftenUsed("N 2");
    Open(QuickAccess::qatOftenUsed);
    EXPECT_EQ(Dialog->windowTitle(), "Manage Node Quick Access");
    // The dialog opens on the often-used page, where Insert is hidden.
    EXPECT_FALSE(Button("btnInsert")->isVisible());

    // A group page: a new group needs a name, unique among the groups.
    ShowPage(0);
    TAB_TRY(Button("btnInsert")->isVisible());
    QTableView* groups = Grid("dbgGroup");
    QTest::mouseClick(Button("btnInsert"), Qt::LeftButton);
    // Escape leaves the new row's name empty, so posting it is refused with a box and no group is
    // stored.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QTest::mouseClick(Button("btnPost"), Qt::LeftButton);
    TAB_TRY_EQ(Boxes.Count(), 1);
    EXPECT_TRUE(Boxes.Boxes().last().Text.endsWith("\" must have a value!"));
    EXPECT_EQ(Int("select count(*) from TB_QAGROUP where FN_QAGID>0"), 0);
    TypeInCell(groups, 0, 1, "Work");
    TAB_TRY_EQ(Int("select count(*) from TB_QAGROUP where FC_NAME='Work'"), 1);
    QTest::mouseClick(Button("btnInsert"), Qt::LeftButton);
    // A second "Work" is refused on Return as not unique.
    QTest::keyClicks(QApplication::focusWidget(), "Work");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    TAB_TRY_EQ(Boxes.Count(), 2);
    EXPECT_TRUE(Boxes.Boxes().last().Text.contains("unique"));
    // Cancel drops the duplicate row, leaving only Work.
    QTest::mouseClick(Button("btnCancel"), Qt::LeftButton);
    EXPECT_EQ(Column(groups, 1), QStringList({"Work"}));

    // The often-used page offers the new group; choosing it, then none.
    ShowPage(1);
    QTableView* often = Grid("dbgOftenItem");
    TAB_TRY_EQ(often->model()->rowCount(), 2);
    // Both entries start without a group, shown as <Empty>.
    EXPECT_EQ(Column(often, 1), QStringList({"<Empty>", "<Empty>"}));
    const QModelIndex cell = often->model()->index(0, 1);
    const QString name = often->model()->index(0, 2).data().toString();
    often->setFocus();
    often->setCurrentIndex(cell);
    QTest::keyClick(often->viewport(), Qt::Key_F2);
    auto* combo = qobject_cast<QComboBox*>(QApplication::focusWidget());
    ASSERT_TRUE(combo);
    // The group editor offers no group and Work; picking Work moves the first entry into it.
    EXPECT_EQ(combo->count(), 2);
    combo->setCurrentIndex(1);
    QTest::keyClick(combo, Qt::Key_Return);
    TAB_TRY_EQ(Int("select count(*) from TB_QAITEM where FN_QAGID>0"), 1);
    EXPECT_EQ(QueryValue(DB(), "select i.FC_NAME from TB_QAITEM i join TB_QAGROUP g on g.FN_QAGID=i.FN_QAGID").toString(),
              name);
    // Grouped entries come first.
    EXPECT_EQ(Column(often, 1).first(), "Work");
    often->setCurrentIndex(often->model()->index(0, 1));
    QTest::keyClick(often->viewport(), Qt::Key_F2);
    combo = qobject_cast<QComboBox*>(QApplication::focusWidget());
    ASSERT_TRUE(combo);
    // Choosing no group stores null, not 0.
    combo->setCurrentIndex(0);
    QTest::keyClick(combo, Qt::Key_Return);
    TAB_TRY_EQ(Int("select count(*) from TB_QAITEM where FN_QAGID is null"), 1);

    // Deleting the group asks first.
    ShowPage(0);
    groups->setCurrentIndex(groups->model()->index(0, 1));
    // The queued No keeps the group; the queued Yes then lets the delete go ahead.
    Boxes.Queue(mrNo);
    QTest::mouseClick(Button("btnDelete"), Qt::LeftButton);
    EXPECT_EQ(Int("select count(*) from TB_QAGROUP where FN_QAGID>0"), 1);
    Boxes.Queue(mrYes);
    QTest::mouseClick(Button("btnDelete"), Qt::LeftButton);
    TAB_TRY_EQ(Int("select count(*) from TB_QAGROUP where FN_QAGID>0"), 0);
}

TEST_F(QAMaintTest, RecentEntriesAreOnlyDeleted)
{
    OpenDoc("N 1");
    OpenDoc("K 2");
    Open(QuickAccess::qatRecent);
    QTableView* mru = Grid("dbgMruItem");
    ASSERT_TRUE(mru->isVisible());
    // Newest first, with no cell of name or reference columns editable.
    EXPECT_EQ(Column(mru, 1), QStringList({"K 2", "N 1"}));
    for (int c = 1; c <= 3; ++c)
        EXPECT_FALSE(mru->model()->flags(mru->model()->index(0, c)) & Qt::ItemIsEditable) << c;
    mru->setFocus();
    mru->setCurrentIndex(mru->model()->index(1, 1));
    // Deleting the older entry removes its row without asking a question.
    QTest::mouseClick(Button("btnDelete"), Qt::LeftButton);
    TAB_TRY_EQ(Int("select count(*) from TB_QAITEM where FN_QAGID=-1"), 1);
    EXPECT_EQ(Column(mru, 1), QStringList({"K 2"}));
    EXPECT_EQ(Boxes.Count(), 0);
    QTest::mouseClick(Button("btnClose"), Qt::LeftButton);
    TAB_TRY(!Dialog->isVisible());
}
