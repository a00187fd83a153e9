// Registering a kenbase file from the kenbase manager on the main window:
// the tools page opens the manager, its register dialog takes the file from
// its second page, the anchor it offers lands in the temporary room, and
// the kenbase's nodes open from the document tree.

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QToolButton>
#include <QTreeView>

#include "common/msg/bwAppMsgs.h"
#include "common/msg/bwGenMsg.h"
#include "common/sqlite/bwSQLite3.h"
#include "editor/framework/ui/tsEditorSheet.h"
#include "editor/tools/kbmanager/ui/tsKenbaseMngrFrame.h"
#include "editor/tools/kbmanager/ui/tsSaveDBForm.h"
#include "shell/about/ui/tsUpdateFm.h"
#include "shell/docnav/ui/tsDocNavFrm.h"
#include "shell/main/ui/tsEditorLink.h"
#include "shell/main/ui/tsTesselFm.h"
#include "shell/modnav/ui/tsOltpNavFrm.h"
#include "store/notebase/tsDbIdentity.h"
#include "support/GuiTry.h"
#include "support/NextDialog.h"
#include "tst_docnav_window.h"
#include "tst_shell_fixture.h"

namespace {

using namespace TSQLDataBaseHelper;

class KenbaseRegisterTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        OpenNewNotebase();
        EditorLink::InitEditorModule(true);
        TDocNavFrame::RegisterFrameMaker();
        TOltpNavFrame::RegisterFrameMaker();
    }
    void TearDown() override
    {
        Form.reset();
        TTesselForm::SetFrameMaker(TTesselForm::nfDocNav, nullptr);
        TTesselForm::SetFrameMaker(TTesselForm::nfToolsNav, nullptr);
        EditorLink::InitEditorModule(false);
        ShellTest::TearDown();
    }
    static TNotebaseDM& NB() { return *TNotebaseDM::Instance(); }

    std::unique_ptr<TTesselForm> Form;
    TDocNavFrame* Nav = nullptr;
    QTreeView* Tree = nullptr;
};

} // namespace

TEST_F(KenbaseRegisterTest, ARegisteredKenbaseFileGetsItsAnchorAndItsNodesOpen)
{
    // A kenbase file of its own, not registered in this notebase.
    const QString file = Path("notes.tkb");
    const qint64 row = NB().NewKenbase(file);
    const QString guid =
        QueryValue(*NB().Docbase(), "select FG_DBGUID from TB_DBSMRY where FN_DBSID=?", {}, {row}).toString();
    TDocbaseDM* notes = NB().PrepDocbase(QUuid::fromString(guid));
    const qint32 entry = notes->NewKenNode(0, 1000, QStringLiteral("Notes entry"), 1);
    NB().UnprepDocbase(notes);
    ExecSql(*NB().Docbase(), "delete from TB_DBSMRY where FN_DBSID=?", {}, {row});

    ShowNavWindow(Form, Nav, Tree);
    SendGenMsg(Form.get(), AM_ToToolsNav, {QStringLiteral("MdlNodeId")}, {120}, true);
    VB_TRY_COMPARE(Form->ContentTabs()->count(), 1);
    auto* frame = Form->ContTabSheet(0)->findChild<TKenbaseMngrFrame*>();
    ASSERT_TRUE(frame);

    // The register dialog, answered inside its own event loop.
    QString txs, kbdTxs;
    OnNextDialog<TSaveDBForm>([&](TSaveDBForm* dialog) {
        auto* pages = dialog->findChild<QTabWidget*>("pgcSrc");
        QTest::mouseClick(pages->tabBar(), Qt::LeftButton, {}, pages->tabBar()->tabRect(1).center());
        auto* name = dialog->findChild<QComboBox*>("cbbMainFile2")->lineEdit();
        auto* shown = dialog->findChild<QLineEdit*>("edtTxsFullName2");
        kbdTxs = dialog->findChild<QLineEdit*>("edtTxsFullName")->text();
        // Clearing the name clears only this page's folder display.
        QTest::keyClicks(name, "x");
        name->selectAll();
        QTest::keyClick(name, Qt::Key_Backspace);
        EXPECT_EQ(shown->text(), "");
        EXPECT_EQ(dialog->findChild<QLineEdit*>("edtTxsFullName")->text(), kbdTxs);
        QTest::keyClicks(name, "notes");
        txs = shown->text();
        QTest::mouseClick(dialog->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
        if (dialog->isVisible())
            dialog->reject();
    });
    Boxes.Queue(mrYes);
    QTest::mouseClick(frame->findChild<QToolButton*>("btnRegPkg"), Qt::LeftButton);
    EXPECT_FALSE(kbdTxs.isEmpty());
    // The folder the files really go to, beside the real file.
    EXPECT_EQ(txs, QFileInfo(file).canonicalPath() + "/notes.txs");

    // Registered under the user's own kenbases, then the anchor was offered.
    const qint64 reg =
        QueryValue(*NB().Docbase(), "select FN_DBSID from VW_KENBASE where FG_DBGUID=?", {}, {guid}).toLongLong();
    ASSERT_NE(reg, 0);
    EXPECT_EQ(frame->CurrentId(), reg);
    ASSERT_EQ(Boxes.Count(), 2);
    EXPECT_EQ(Boxes.Boxes().at(0).Text, "Do you want to create an anchor for this kenbase? ");
    EXPECT_EQ(Boxes.Boxes().at(1).Text, "Anchor created, you can find it in the Templorary Container  ");
    VB_TRY_COMPARE(QueryValue(*NB().Docbase(),
                              "select count(*) from TB_KENNODE where FN_PNODEID=-90 and FN_NODETYPE=23 and "
                              "FG_REFDBGUID=?",
                              {}, {guid})
                       .toInt(),
                   1);

    // The anchor opens the kenbase in the tree, and its node opens in a tab.
    VB_TRY_VERIFY(FindTitle(Tree, "notes").isValid());
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get(), WaitGuardMs));
    Tree->setFocus();
    ClickTitle(Tree, "notes");
    QTest::keyClick(Tree, Qt::Key_Right);
    VB_TRY_VERIFY(FindTitle(Tree, "Notes entry").isValid());
    ClickTitle(Tree, "Notes entry");
    QTest::keyClick(Tree, Qt::Key_F3);
    VB_TRY_COMPARE(Form->ContentTabs()->count(), 2);
    EXPECT_EQ(Form->ContTabSheet(1)->NodeId(), entry);
}

TEST_F(KenbaseRegisterTest, TheManagerChecksAnotherAuthorsKenbaseWithTheAboutBoxsUpdateDialog)
{
    const qint64 row = NB().NewKenbase(Path("other.tkb"));
    ExecSql(*NB().Docbase(), "update TB_DBSMRY set FN_KBOWNER=1, FN_VERSION=105 where FN_DBSID=?", {}, {row});
    // No version server answers here.
    TUpdateForm::SetServerBase(QStringLiteral("http://127.0.0.1:9/"));
    ShowNavWindow(Form, Nav, Tree);
    SendGenMsg(Form.get(), AM_ToToolsNav, {QStringLiteral("MdlNodeId")}, {120}, true);
    VB_TRY_COMPARE(Form->ContentTabs()->count(), 1);
    auto* frame = Form->ContTabSheet(0)->findChild<TKenbaseMngrFrame*>();
    ASSERT_TRUE(frame);
    // Other authors' kenbases are listed first.
    VB_TRY_COMPARE(frame->CurrentId(), row);

    bool shown = false;
    OnNextDialog<TUpdateForm>([&](TUpdateForm* dialog) {
        shown = true;
        dialog->reject();
    });
    QTest::mouseClick(frame->findChild<QToolButton*>("btnCheckNewVer"), Qt::LeftButton);
    EXPECT_TRUE(shown);
    TUpdateForm::SetServerBase(QString());
}

// The list of bases is what a person works in: in a main window of
// 1024 x 667 it shows about eight rows at least, the detail below takes the
// rest, and the line between them moves where the person drags it.
TEST_F(KenbaseRegisterTest, TheManagerListKeepsItsRoomInASmallMainWindow)
{
    for (int i = 0; i < 12; ++i)
        ExecSql(*NB().Docbase(),
                "insert into TB_DBSMRY(FC_FLAG,FG_DBGUID,FC_NAME,FG_AUTHGUID,FN_KBOWNER) values(?,?,?,?,1)", {},
                {QString::fromLatin1(SKenbaseFlag), DbGuidText(QUuid::createUuid()), QStringLiteral("base %1").arg(i),
                 DbGuidText(QUuid::createUuid())});
    ShowNavWindow(Form, Nav, Tree);
    Form->resize(1024, 667);
    SendGenMsg(Form.get(), AM_ToToolsNav, {QStringLiteral("MdlNodeId")}, {120}, true);
    VB_TRY_COMPARE(Form->ContentTabs()->count(), 1);
    auto* frame = Form->ContTabSheet(0)->findChild<TKenbaseMngrFrame*>();
    ASSERT_TRUE(frame);
    QTest::mouseClick(frame->findChild<QRadioButton*>("rdgDbOwner0"), Qt::LeftButton);
    auto* grid = frame->findChild<QTableView*>("dbgDBNav");
    VB_TRY_COMPARE(grid->model()->rowCount(), 12);
    VB_TRY_VERIFY(grid->isVisible() && Form->height() == 667);
    const auto rowsShown = [grid] {
        int rows = 0;
        while (rows < grid->model()->rowCount() &&
               grid->viewport()->rect().contains(grid->visualRect(grid->model()->index(rows, 0))))
            ++rows;
        return rows;
    };
    VB_TRY_VERIFY(rowsShown() >= 8);
    // Below it, the detail's tabs.
    auto* tabs = frame->findChild<QTabBar*>("tbsDetail");
    EXPECT_EQ(tabs->height(), tabs->sizeHint().height());

    // The splitter's handle, dragged up by three rows, gives those to the
    // detail, and a window that grows a little later does not take them back.
    auto* splitter = frame->findChild<QSplitter*>("splList");
    ASSERT_TRUE(splitter);
    QSplitterHandle* handle = splitter->handle(1);
    const int before = grid->height();
    const int rise = 3 * grid->rowHeight(0);
    // The handle follows the mouse: each point is taken where the mouse is
    // on the screen by then.
    const QPoint grip = handle->mapToGlobal(handle->rect().center());
    const auto at = [handle, grip](int AUp) { return handle->mapFromGlobal(grip - QPoint(0, AUp)); };
    QTest::mousePress(handle, Qt::LeftButton, {}, at(0));
    QTest::mouseMove(handle, at(rise / 2));
    QTest::mouseMove(handle, at(rise));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, at(rise));
    VB_TRY_COMPARE(grid->height(), before - rise);
    const int splitterHeight = splitter->height();
    Form->resize(1024, 690);
    VB_TRY_COMPARE(splitter->height(), splitterHeight + 23);
    EXPECT_LT(grid->height(), before);
}
