// The tools page: the module tree read from the common resources, opening a
// module into its one content tab, the tree's keys, and the request from the
// document tree that makes the page on the way.

#include <QAction>
#include <QApplication>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTreeView>

#include "common/app/bwAppContext.h"
#include "common/msg/bwAppMsgs.h"
#include "common/msg/bwGenMsg.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/sqlite/bwSQLiteDb.h"
#include "common/ui/pictures/bwPictures.h"
#include "common/ui/tree/bwTreeModel.h"
#include "editor/framework/ui/tsEditorDM.h"
#include "editor/framework/ui/tsEditorFrame.h"
#include "editor/framework/ui/tsEditorSheet.h"
#include "shell/docnav/ui/tsDocNavFrm.h"
#include "shell/main/ui/tsEditorLink.h"
#include "shell/main/ui/tsTesselFm.h"
#include "shell/modnav/ui/tsOltpNavFrm.h"
#include "tst_docnav_window.h"
#include "tst_shell_fixture.h"
#include "support/GuiTry.h"

namespace {

// Each test gets a notebase, the editor module and the tools page's frame maker; TearDown undoes
// them in reverse after destroying the window.
class ModuleNavTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        OpenNewNotebase();
        EditorLink::InitEditorModule(true);
        TOltpNavFrame::RegisterFrameMaker();
    }
    void TearDown() override
    {
        Form.reset();
        // Frame makers belong to the class, so they are cleared for the next test.
        TTesselForm::SetFrameMaker(TTesselForm::nfToolsNav, nullptr);
        TTesselForm::SetFrameMaker(TTesselForm::nfDocNav, nullptr);
        EditorLink::InitEditorModule(false);
        ShellTest::TearDown();
    }
    TTesselForm& MakeForm()
    {
        Form = std::make_unique<TTesselForm>();
        Form->show();
        Form->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(Form.get(), WaitGuardMs));
        return *Form;
    }
    TOltpNavFrame* ShowToolsPage()
    {
        // The tools page's frame is made on first showing, and its tree is waited for until it has
        // rows; a frame that was not made returns null.
        Form->findChild<QAction*>("actShowTools")->trigger();
        auto* frame = qobject_cast<TOltpNavFrame*>(Form->NavFrame(TTesselForm::nfToolsNav));
        EXPECT_TRUE(frame);
        if (frame)
            EXPECT_TRUE(QTest::qWaitFor([&] { return frame->Model()->rowCount() > 0; }, WaitGuardMs));
        return frame;
    }
    // Selects the module's row with a click, as the user does.
    static QRect RowRect(TOltpNavFrame* AFrame, const QModelIndex& AIndex)
    {
        // Scrolling first makes the returned rectangle lie inside the viewport, so a click at its
        // centre hits the row.
        AFrame->Tree()->scrollTo(AIndex);
        return AFrame->Tree()->visualRect(AIndex);
    }
    QModelIndex IndexOf(TOltpNavFrame* AFrame, qint64 AModuleId) const
    {
        // Looks the node up by module id; a missing id fails the test at this point.
        TbwTreeNode* node = AFrame->_FindNodeById(AModuleId);
        EXPECT_TRUE(node) << AModuleId;
        return AFrame->Model()->IndexOf(node);
    }
    // The module ids of the content tabs, in strip order.
    QList<qint64> TabModules() const
    {
        QList<qint64> ids;
        for (int i = 0; i < Form->ContentTabs()->count(); ++i)
            ids << static_cast<const TbwTreeNode*>(Form->ContTabNode(i))->Key;
        return ids;
    }
    qint64 ActiveModule() const
    {
        // -1 when no content tab is current.
        const int tab = Form->ContentTabs()->currentIndex();
        return tab < 0 ? -1 : static_cast<const TbwTreeNode*>(Form->ContTabNode(tab))->Key;
    }

    std::unique_ptr<TTesselForm> Form;
};

}  // namespace

TEST_F(ModuleNavTest, ShowsTheModuleTreeExpandedWithTranslatedCaptions)
{
    MakeForm();
    TOltpNavFrame* frame = ShowToolsPage();
    ASSERT_TRUE(frame);
    EXPECT_TRUE(FindMsgTarget(QStringLiteral("OltpNavFrame")));
    QTreeView* tree = frame->Tree();
    EXPECT_EQ(tree->objectName(), "vstOltpTree");
    EXPECT_EQ(frame->Model()->headerData(0, Qt::Horizontal).toString(), "Module Name");

    QStringList shown;
    // indexBelow walks only the rows shown, in display order; expanded rows are prefixed with "+".
    for (QModelIndex i = frame->Model()->index(0, 0); i.isValid(); i = tree->indexBelow(i))
        shown << QString(tree->isExpanded(i) ? "+" : "") + i.data().toString();
    EXPECT_EQ(shown, QStringList({"+Fundamental Maintenance", "Knowledge Package Management",
                                  "User Interface Translate", "+Everyday Utility",
                                  "Universal Unit Transform", "Super Calcuator"}));
    // An id that is not in the table finds no node.
    EXPECT_EQ(frame->_FindNodeById(999), nullptr);
}

// Every module and folder shipped in the common resources shows a picture
// of its own in the tree, never the neutral one.
TEST_F(ModuleNavTest, EveryShippedModuleShowsADistinctPictureOfItsOwn)
{
    // Icons are compared by their 32-pixel images, since two equal pictures can be different QIcon
    // objects.
    const auto look = [](const QIcon& AIcon) { return AIcon.pixmap(32).toImage(); };
    TSQLDatabase* comRes = AppContext::ComResDB();
    ASSERT_TRUE(comRes);
    QHash<qint64, int> iconOf;
    // Reads each module's icon index from the common resources.
    TSQLDataBaseHelper::IterData(*comRes, QStringLiteral("select FN_MODULEID, FN_ICONINDEX from TB_MODULE"),
                                 [&](TSQLRequest& AReq, bool&) {
                                     iconOf.insert(AReq.ColumnInt64(0), int(AReq.ColumnInt64(1)));
                                 });
    ASSERT_EQ(iconOf.size(), 6);
    const QImage neutral = look(Pictures::Neutral());
    QHash<QString, qint64> byPath;
    for (auto it = iconOf.cbegin(); it != iconOf.cend(); ++it) {
        // Each index must resolve to a resource path and to a picture other than the neutral one,
        // and no two modules may share a path.
        const QString path = Pictures::ResourcePath(Pictures::NodeList, QString::number(it.value()));
        EXPECT_FALSE(path.isEmpty()) << "module " << it.key() << " index " << it.value();
        EXPECT_NE(look(Pictures::Node(it.value())), neutral) << "module " << it.key();
        EXPECT_FALSE(byPath.contains(path)) << "modules " << byPath.value(path) << " and " << it.key();
        byPath.insert(path, it.key());
    }

    MakeForm();
    TOltpNavFrame* frame = ShowToolsPage();
    ASSERT_TRUE(frame);
    int rows = 0;
    // Each shown row must carry the picture of its own module's index.
    for (QModelIndex i = frame->Model()->index(0, 0); i.isValid(); i = frame->Tree()->indexBelow(i), ++rows) {
        const qint64 module = frame->Model()->NodeOf(i)->Key;
        const QIcon shown = i.data(Qt::DecorationRole).value<QIcon>();
        ASSERT_FALSE(shown.isNull()) << module;
        EXPECT_EQ(look(shown), look(Pictures::Node(iconOf.value(module)))) << module;
    }
    // As many rows are shown as there are modules, so the folders are all expanded.
    EXPECT_EQ(rows, iconOf.size());
}

TEST_F(ModuleNavTest, OpensToolsByKeysAndDoubleClickOneTabPerModule)
{
    MakeForm();
    TOltpNavFrame* frame = ShowToolsPage();
    ASSERT_TRUE(frame);
    QTreeView* tree = frame->Tree();
    tree->setFocus();
    VB_TRY_VERIFY(tree->hasFocus());

    // F3 opens the focused module.
    tree->setCurrentIndex(IndexOf(frame, 930));
    QTest::keyClick(tree, Qt::Key_F3);
    EXPECT_EQ(TabModules(), QList<qint64>({930}));
    EXPECT_EQ(ActiveModule(), 930);
    EXPECT_EQ(Form->ContTabSheet(0)->GetDocType(), 44);

    // Double-click opens the module under the mouse.
    const QRect unitRect = tree->visualRect(IndexOf(frame, 910));
    // A double-click opens the module under the mouse in a new tab at the end, which becomes
    // active.
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, unitRect.center());
    EXPECT_EQ(TabModules(), QList<qint64>({930, 910}));
    EXPECT_EQ(ActiveModule(), 910);
    EXPECT_EQ(Form->ContTabSheet(1)->GetDocType(), 43);

    // Opening one again activates its tab instead of making a second.
    TEditorSheet* calc = Form->ContTabSheet(0);
    const QRect calcRect = tree->visualRect(IndexOf(frame, 930));
    // Opening an open module only activates its tab: same strip, same sheet object.
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, calcRect.center());
    EXPECT_EQ(TabModules(), QList<qint64>({930, 910}));
    EXPECT_EQ(ActiveModule(), 930);
    EXPECT_EQ(Form->ContTabSheet(0), calc);

    // Enter toggles a folder and only beeps on a module; empty space beeps.
    TBeepCounter beeps;
    const QModelIndex folder = IndexOf(frame, 900);
    tree->setCurrentIndex(folder);
    // Return toggles folder 900 closed, then open again, without a beep.
    QTest::keyClick(tree, Qt::Key_Return);
    EXPECT_FALSE(tree->isExpanded(folder));
    QTest::keyClick(tree, Qt::Key_Return);
    EXPECT_TRUE(tree->isExpanded(folder));
    EXPECT_EQ(beeps.Count(), 0);
    tree->setCurrentIndex(IndexOf(frame, 110));
    // Return on a module gives a beep and opens nothing.
    QTest::keyClick(tree, Qt::Key_Return);
    EXPECT_EQ(beeps.Count(), 1);
    EXPECT_EQ(TabModules(), QList<qint64>({930, 910}));
    // A point 3 pixels above the viewport's bottom is taken as empty space below the last row;
    // double-clicking there beeps and opens nothing.
    QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, QPoint(5, tree->viewport()->height() - 3));
    EXPECT_EQ(beeps.Count(), 2);
    EXPECT_EQ(TabModules(), QList<qint64>({930, 910}));
}

TEST_F(ModuleNavTest, OpensTheTranslationEditorAndTheKenbaseManager)
{
    MakeForm();
    TOltpNavFrame* frame = ShowToolsPage();
    ASSERT_TRUE(frame);
    QTreeView* tree = frame->Tree();
    const struct {
        qint64 Module;
        int DocType;
        bool ByKey;  // click and F3, else a double-click
    } cases[] = {{110, 40, true}, {120, 41, false}};
    QList<qint64> expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Module);
        const QRect rect = RowRect(frame, IndexOf(frame, c.Module));
        if (c.ByKey) {
            QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
            // The click must have made the row current before F3 is pressed.
            ASSERT_EQ(tree->currentIndex(), IndexOf(frame, c.Module));
            QTest::keyClick(tree, Qt::Key_F3);
        } else {
            QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
        }
        // Each opening adds a tab, so the expected strip grows with the cases.
        expected << c.Module;
        EXPECT_EQ(TabModules(), expected);
        EXPECT_EQ(ActiveModule(), c.Module);
        TEditorSheet* sheet = Form->ContTabSheet(Form->ContentTabs()->currentIndex());
        ASSERT_TRUE(sheet);
        EXPECT_EQ(sheet->GetDocType(), c.DocType);
        EXPECT_TRUE(sheet->isVisible());
    }
}

TEST_F(ModuleNavTest, KenbaseAnchorOfTheDocumentTreeOpensTheManagerBeforeThePageWasShown)
{
    TNotebaseDM* nb = TNotebaseDM::Instance();
    // Makes a kenbase and reads back its database id, so a link node in the document tree can
    // point at it.
    const qint64 row = nb->NewKenbase(Path("kb.tkb"));
    const QUuid kb = QUuid::fromString(
        TSQLDataBaseHelper::QueryValue(*nb->Docbase(), "select FG_DBGUID from TB_DBSMRY where FN_DBSID=?", {}, {row})
            .toString());
    nb->NewLinkNode(0, 1000, "Kenbase", kb, 0);
    TDocNavFrame::RegisterFrameMaker();
    TDocNavFrame* nav = nullptr;
    QTreeView* docTree = nullptr;
    ShowNavWindow(Form, nav, docTree);
    ASSERT_TRUE(docTree);
    // The tools page has not been made yet.
    ASSERT_EQ(Form->NavFrame(TTesselForm::nfToolsNav), nullptr);
    VB_TRY_VERIFY(FindTitle(docTree, "Kenbase").isValid());

    ClickTitle(docTree, "Kenbase");
    // F3 on the link opens the kenbase manager, module 120 with doc type 41.
    QTest::keyClick(docTree, Qt::Key_F3);
    VB_TRY_COMPARE(TabModules(), QList<qint64>({120}));
    EXPECT_EQ(ActiveModule(), 120);
    EXPECT_EQ(Form->ContTabSheet(0)->GetDocType(), 41);
    // The tools page was made and loaded on the way.
    auto* frame = qobject_cast<TOltpNavFrame*>(Form->NavFrame(TTesselForm::nfToolsNav));
    ASSERT_TRUE(frame);
    EXPECT_NE(frame->_FindNodeById(120), nullptr);
    // The tab is tied to the very node of the tools tree, not to a copy.
    EXPECT_EQ(static_cast<const TbwTreeNode*>(Form->ContTabNode(0)), frame->_FindNodeById(120));
}

TEST_F(ModuleNavTest, KenbaseRequestBeforeThePageWasShownOpensTheManager)
{
    TTesselForm& form = MakeForm();
    ASSERT_EQ(form.NavFrame(TTesselForm::nfToolsNav), nullptr);
    // The same request sent as a message also makes the page and opens the manager.
    SendGenMsg(&form, AM_ToToolsNav, {QStringLiteral("MdlNodeId")}, {120}, true);
    VB_TRY_COMPARE(TabModules(), QList<qint64>({120}));
    EXPECT_EQ(ActiveModule(), 120);
    EXPECT_EQ(form.ContTabSheet(0)->GetDocType(), 41);
}

TEST_F(ModuleNavTest, ParentCycleInTheModuleTableStillLoads)
{
    // A row that is its own parent at the root key would feed itself forever.
    AppContext::ComResDB()->Execute(QStringLiteral(
        "insert into TB_MODULE (FN_MODULEID, FN_PMODULEID, FN_NODETYPE, FN_ICONINDEX, FC_ELEMENT, FN_SIBORD) "
        "values (0, 0, 30, 'FldUtility', 0, 1)"));
    MakeForm();
    TOltpNavFrame* frame = ShowToolsPage();
    ASSERT_TRUE(frame);
    int rows = 0;
    // The walk stops at 100 rows, so a tree that kept growing could not hang the test; fewer than
    // 100 rows means the cycle was not followed.
    for (QModelIndex i = frame->Model()->index(0, 0); i.isValid() && rows < 100; i = frame->Tree()->indexBelow(i))
        ++rows;
    EXPECT_LT(rows, 100);
    // The rest of the table still loads.
    EXPECT_NE(frame->_FindNodeById(930), nullptr);
}

TEST_F(ModuleNavTest, ToolsLargerThanTheScreenScrollInsteadOfGrowingTheWindowPastIt)
{
    MakeForm();
    Form->resize(640, 480);
    // Placed away from the screen's corner, as a desktop places a window:
    // it may grow only as far as the screen's edges from there.
    Form->move(60, 120);
    // The free area of the screen the window is on, which the window must stay within.
    const QRect screen = Form->screen()->availableGeometry();
    TOltpNavFrame* frame = ShowToolsPage();
    ASSERT_TRUE(frame);
    QTreeView* tree = frame->Tree();
    // On the test screen (800 x 800) the calculator, the kenbase manager and
    // the translation editor need more room than there is; the unit
    // converter fits in the window as it is.
    const struct {
        qint64 Module;
        bool Scrolls;
    } cases[] = {{910, false}, {120, true}, {930, true}, {110, true}, {910, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Module);
        // A double-click opens the module, or activates its tab when it is already open.
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, RowRect(frame, IndexOf(frame, c.Module)).center());
        TEditorSheet* sheet = Form->ContTabSheet(Form->ContentTabs()->currentIndex());
        ASSERT_TRUE(sheet);
        auto* scroller = sheet->EditorFrame()->findChild<QScrollArea*>("sbxEdtrCont");
        ASSERT_TRUE(scroller);
        // The scroll area's content reports the sheet's own minimum, so the area knows how far to
        // scroll.
        VB_TRY_COMPARE(scroller->widget()->minimumSizeHint(), sheet->minimumSizeHint().expandedTo(sheet->minimumSize()));
        // The window first grows as far as the screen lets it.
        if (c.Scrolls)
            VB_TRY_VERIFY(Form->frameGeometry().right() == screen.right() ||
                          Form->frameGeometry().bottom() == screen.bottom());
        // Lets pending resizes finish before the window's frame is checked.
        QApplication::processEvents();
        EXPECT_TRUE(screen.contains(Form->frameGeometry()))
            << Form->frameGeometry().bottom() << " " << screen.bottom();
        // Never squeezed below its minimum: a sheet too large scrolls.
        EXPECT_GE(sheet->width(), sheet->minimumSizeHint().width());
        EXPECT_GE(sheet->height(), sheet->minimumSizeHint().height());
        // A scroll bar with a maximum above 0 means the content is larger than the visible area.
        const bool scrolls =
            scroller->horizontalScrollBar()->maximum() > 0 || scroller->verticalScrollBar()->maximum() > 0;
        EXPECT_EQ(scrolls, c.Scrolls);
    }
}
