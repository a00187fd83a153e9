// The document navigator on the main window: a notebase with two kenbases,
// anchors that open their kenbase when expanded, opening nodes of each type
// into content tabs or to their targets, the incremental search with pinyin
// initials, shortcut paths that must stay inside their folder anchor, keys
// and the node editor's sync.

#include <QAction>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDockWidget>
#include <QToolButton>
#include <QDir>
#include <QDockWidget>
#include <QFile>
#include <QLineEdit>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QStyleOptionSlider>
#include <QTimer>
#include <QWindow>
#include <QTreeView>

#include "common/base/bwExc.h"
#include "common/base/bwMlsText.h"
#include "common/msg/bwAppMsgs.h"
#include "common/msg/bwDelayedMsg.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/ui/pictures/bwPictures.h"
#include "common/ui/tree/bwTreeModel.h"
#include "common/ui/tree/bwVirtualTrees.h"
#include "common/ui/util/bwSysUi.h"
#include "common/ui/util/bwUiUtils.h"
#include "editor/framework/tsEditorBody.h"
#include "editor/nodeedit/ui/tsNodeEdtr.h"
#include "editor/richtext/tsRvDocument.h"
#include "editor/richtext/ui/tsRichViewEdit.h"
#include "editor/richtext/ui/tsRvfDocES.h"
#include "editor/richtext/ui/tsRvfEditorFrame.h"
#include "shell/docnav/tsDocNavMatch.h"
#include "shell/docnav/ui/tsDocNavFrm.h"
#include "shell/main/ui/tsTesselFm.h"
#include "store/notebase/tsDbIdentity.h"
#include "tst_shell_fixture.h"
#include "tst_tab_doubles.h"
#include "tst_docnav_window.h"

namespace {

class DocNavTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        OpenNewNotebase();
        Doubles = std::make_unique<TTabDoubles>();
        BuildBases();
        FPrevRunner = SetShellRunner([this](const TShellRequest& ARequest) {
            Shell << (ARequest.Program.isEmpty() ? ARequest.Url.toLocalFile() : ARequest.Args.join(' '));
            return true;
        });
        TDocNavFrame::RegisterFrameMaker();
        TTesselForm::SetFrameMaker(TTesselForm::nfToolsNav, [this](TTesselForm&, QWidget* ASheet) -> QWidget* {
            Tools = CreateFrameIn<TMsgLog>(ASheet);
            return Tools;
        });
        ShowNavWindow(Form, Nav, Tree);
        if (HasFatalFailure())
            return;
        EXPECT_EQ(Form->DocNavigator(), Nav);
        TAB_TRY(Tree->currentIndex().isValid());
    }
    void TearDown() override
    {
        Form.reset();
        for (auto f : {TTesselForm::nfDocNav, TTesselForm::nfSearch, TTesselForm::nfToolsNav})
            TTesselForm::SetFrameMaker(f, nullptr);
        SetShellRunner(FPrevRunner);
        Doubles.reset();
        ShellTest::TearDown();
    }

    TNotebaseDM* NB() const { return TNotebaseDM::Instance(); }
    qint32 Add(TDocbaseDM* ABase, qint32 AParent, const QString& ATitle, int AType)
    {
        return ABase->NewKenNode(AParent, ++Order * 1000, ATitle, AType);
    }
    QUuid NewKenbase(const QString& AName)
    {
        const qint64 row = NB()->NewKenbase(Path(AName));
        return QUuid::fromString(
            TSQLDataBaseHelper::QueryValue(*NB()->Docbase(), "select FG_DBGUID from TB_DBSMRY where FN_DBSID=?", {}, {row}).toString());
    }

    // The notebase: two kenbase anchors, documents, a folder anchor with
    // shortcuts, a node in the recycle bin. Kenbase one holds two documents
    // and shortcuts into kenbase two; both kenbases are closed again, so
    // expanding an anchor opens its kenbase.
    void BuildBases()
    {
        Kb1 = NewKenbase("one.tkb");
        Kb2 = NewKenbase("two.tkb");
        NB()->NewLinkNode(0, ++Order * 1000, "Kenbase One", Kb1, 0);
        NB()->NewLinkNode(0, ++Order * 1000, "Kenbase Two", Kb2, 0);
        Notes = Add(NB(), 0, "Notes", 1);
        Add(NB(), 0, "中国", 1);
        Add(NB(), RecyBinId, "deleted", 1);

        Disk = Home.FilePath("disk");
        QDir().mkpath(Disk + "/docs");
        WriteWholeFile(Disk + "/readme.txt", "read me");
        WriteWholeFile(Disk + "/run.sh", "#!/bin/sh\n");
        QFile::setPermissions(Disk + "/run.sh", QFile::permissions(Disk + "/run.sh") | QFile::ExeUser);
        WriteWholeFile(Home.FilePath("outside.txt"), "outside");
        const qint32 anchor = Add(NB(), 0, "Disk", 17);
        NB()->UpdateNodeInfo(anchor, "FC_SOURCE", Disk);
        Add(NB(), anchor, "readme.txt", 19);
        Add(NB(), anchor, "docs", 18);
        Add(NB(), anchor, "..", 19);
        Add(NB(), anchor, "run.sh", 19);

        TDocbaseDM* two = NB()->PrepDocbase(Kb2);
        K2Image = Add(two, 0, "K2 image", 3);
        const qint32 gone = Add(two, 0, "K2 gone", 1);
        TDocbaseDM* one = NB()->PrepDocbase(Kb1);
        K1Rich = Add(one, 0, "K1 rich", 1);
        Add(one, 0, "K1 web", 2);
        one->NewLinkNode(0, ++Order * 1000, "link to K2", Kb2, K2Image);
        one->NewLinkNode(0, ++Order * 1000, "broken link", Kb2, gone);
        two->DeleteKenNode(gone);
        NB()->UnprepDocbase(one);
        NB()->UnprepDocbase(two);
        MoreNodes();
    }
    virtual void MoreNodes() {}

    QModelIndex Find(const QString& ATitle) const { return FindTitle(Tree, ATitle); }
    // Clicks the node's row, as the user selects it.
    void Select(const QString& ATitle) { ClickTitle(Tree, ATitle); }
    QString Current() const { return Tree->currentIndex().siblingAtColumn(0).data().toString(); }
    void Key(int AKey, Qt::KeyboardModifiers AMods = {}) { QTest::keyClick(Tree, Qt::Key(AKey), AMods); }
    TEditorSheet* TabSheet(int ATab) const { return Form->ContTabSheet(ATab); }

    static constexpr qint32 RecyBinId = -95;
    std::unique_ptr<TTabDoubles> Doubles;
    std::unique_ptr<TTesselForm> Form;
    TDocNavFrame* Nav = nullptr;
    QTreeView* Tree = nullptr;
    TMsgLog* Tools = nullptr;
    TBeepCounter Beeps;
    QStringList Shell;
    TShellRunner FPrevRunner;
    QUuid Kb1, Kb2;
    qint32 Notes = 0, K1Rich = 0, K2Image = 0;
    QString Disk;
    qint64 Order = 0;
};

} // namespace

TEST_F(DocNavTest, AnchorsOpenTheirKenbasesAndNodesOpenByType)
{
    QTabBar* tabs = Form->ContentTabs();
    Tree->setFocus();
    EXPECT_EQ(Tree->model()->headerData(0, Qt::Horizontal).toString(), "Title");
    EXPECT_EQ(Tree->model()->headerData(1, Qt::Horizontal).toString(), "Remark"); // no accelerator mark

    // Expanding an anchor opens the kenbase and shows its top level.
    EXPECT_EQ(NB()->FindDocbase(Kb1), nullptr);
    Select("Kenbase One");
    Key(Qt::Key_Right);
    TAB_TRY(Find("K1 rich").isValid());
    EXPECT_NE(NB()->FindDocbase(Kb1), nullptr);
    EXPECT_TRUE(Find("K1 web").isValid());
    EXPECT_FALSE(Find("K2 image").isValid());

    // A document opens in a tab (F3), of its own base.
    Select("K1 rich");
    Key(Qt::Key_F3);
    TAB_TRY_EQ(tabs->count(), 1);
    EXPECT_EQ(tabs->tabText(0), "K1 rich");
    EXPECT_EQ(TabSheet(0)->NodeId(), K1Rich);
    EXPECT_EQ(TabSheet(0)->DocbaseDM(), NB()->FindDocbase(Kb1));
    EXPECT_EQ(EditorDM()->ActiveSheet(), TabSheet(0));

    // Another rich-text node reuses the unpinned tab, closing the first.
    QPointer<TEditorSheet> first = TabSheet(0);
    const QModelIndex notes = Find("Notes");
    Tree->scrollTo(notes);
    QTest::mouseDClick(Tree->viewport(), Qt::LeftButton, {}, Tree->visualRect(notes).center());
    TAB_TRY_EQ(tabs->tabText(0), QString("Notes"));
    EXPECT_EQ(tabs->count(), 1);
    EXPECT_EQ(TabSheet(0), first.data());
    EXPECT_EQ(TabSheet(0)->NodeId(), Notes);
    EXPECT_TRUE(GTabCalls.contains(QString("close:%1").arg(K1Rich)));

    // Pinned, it stays; the next rich-text node gets a tab of its own, and a
    // web archive too. Opening a shown node again only selects its tab.
    QTest::mouseClick(tabs->tabButton(0, QTabBar::LeftSide), Qt::LeftButton);
    Select("中国");
    Key(Qt::Key_F3);
    TAB_TRY_EQ(tabs->count(), 2);
    Select("K1 web");
    Key(Qt::Key_F3);
    TAB_TRY_EQ(tabs->count(), 3);
    EXPECT_EQ(TabSheet(2)->GetDocType(), 2);
    Select("Notes");
    Key(Qt::Key_F3);
    TAB_TRY_EQ(tabs->currentIndex(), 0);
    EXPECT_EQ(tabs->count(), 3);
    // Selecting a tab focuses its node in the tree.
    QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(2).center());
    TAB_TRY_EQ(Current(), QString("K1 web"));

    // A node shortcut goes to its target in the other kenbase.
    Select("link to K2");
    Key(Qt::Key_F3);
    TAB_TRY_EQ(Current(), QString("K2 image"));
    EXPECT_EQ(tabs->count(), 3);
    // One whose target was deleted says so.
    Select("broken link");
    Key(Qt::Key_F3);
    TAB_TRY_EQ(Boxes.Count(), 1);
    EXPECT_EQ(Boxes.Boxes().last().Text, "Target node missed!");

    // A kenbase anchor asks the tools navigator for the kenbase manager.
    Select("Kenbase Two");
    Key(Qt::Key_F3);
    TAB_TRY(Tools && !Tools->Got.isEmpty());
    EXPECT_EQ(Tools->Got.last(), QString("%1 MdlNodeId=120").arg(AM_ToToolsNav, 0, 16));

    // The recycle bin beeps; a node inside it is refused with a warning.
    const QModelIndex binNode = TVirtualTreeHelper::FindNode(Tree, QModelIndex(), true, [&](const QModelIndex& I) {
        const TKenNode* kn = TDocNavFrame::KenNode(Nav->NodeOf(I));
        return kn && kn->FNodeID == RecyBinId;
    });
    ASSERT_TRUE(binNode.isValid());
    Tree->setCurrentIndex(binNode);
    const int beeps = Beeps.Count();
    Key(Qt::Key_F3);
    EXPECT_EQ(Beeps.Count(), beeps + 1);
    Key(Qt::Key_Right);
    TAB_TRY(Find("deleted").isValid());
    Select("deleted");
    Key(Qt::Key_F3);
    TAB_TRY_EQ(Boxes.Count(), 2);
    EXPECT_TRUE(Boxes.Boxes().last().Text.startsWith("Can NOT open the content of deleted node"));
    EXPECT_EQ(tabs->count(), 3);
}

TEST_F(DocNavTest, DoubleClickOnTheSelectedNodeOpensItWithoutEditingItsTitle)
{
    // The way a person opens the node just picked: its row is selected, then
    // double-clicked.
    Select("Notes");
    const QPoint row = Tree->visualRect(Find("Notes")).center();
    // A real double-click: press and release, then the second press arrives
    // as the double-click.
    QTest::mouseClick(Tree->viewport(), Qt::LeftButton, {}, row);
    QTest::mouseDClick(Tree->viewport(), Qt::LeftButton, {}, row);
    TAB_TRY_EQ(Form->ContentTabs()->count(), 1);
    EXPECT_EQ(TabSheet(0)->NodeId(), Notes);
    // A click on a selected row edits its title one double-click interval
    // later, unless a double-click came in between.
    const auto titleEditor = [&] {
        auto* editor = Tree->viewport()->findChild<QLineEdit*>();
        return editor && editor->isVisible();
    };
    EXPECT_FALSE(QTest::qWaitFor(titleEditor, QApplication::doubleClickInterval() + 500));
}

// A large document opens while the window keeps serving its events; a close
// of the window meanwhile (its close button, Alt+F4) waits for the open, then
// closes the notebase with the opened document in it.
TEST_F(DocNavTest, ClosingTheWindowWhileALargeDocumentOpensClosesAfterTheOpen)
{
    const TEditorFrameFactory previous = TEditorDM::RegisterFrame(
        efkRichText, [](QWidget* APage) -> TEditorFrame* { return new TRvfEditorFrame(APage); });
    const auto restore = qScopeGuard([previous] { TEditorDM::RegisterFrame(efkRichText, previous); });
    QString text;
    for (int i = 0; text.size() < 300000; ++i)
        text += QStringLiteral("line %1 of a long note 知识 заметки\n").arg(i);
    TRvDocument doc;
    QTextCursor(&doc).insertText(text);
    const QByteArray body = doc.ToBytes();
    ASSERT_GE(body.size(), TRvfDocES::WorkerLoadBytes);
    const QString owner = QStringLiteral("TB_KENNODE.%1.FN_NODEDATA").arg(Notes);
    ASSERT_TRUE(AssignBodyOwner(*NB()->Docbase(), owner,
                                StoreBodyBlob(*NB()->Docbase(), 0, owner, pkmDeflate, [&](TbwBlobWriter& AWriter) {
                                    AWriter.Write(body.constData(), body.size());
                                })));
    bool opened = false;
    int closed = 0;
    bool openedWhenClosed = false;
    QObject::connect(Form.get(), &TTesselForm::Closed, [&] {
        ++closed;
        openedWhenClosed = opened;
    });
    // The close comes while the sheet waits for its document (its editor
    // shows a stand-in meanwhile).
    bool closeAsked = false;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        for (TRvfDocES* sheet : Form->findChildren<TRvfDocES*>())
            if (sheet->RichViewEdit1()->document() != sheet->Document() && !closeAsked) {
                closeAsked = true;
                QObject::connect(sheet->RichViewEdit1(), &TRichViewEdit::DocumentReplaced, [&] { opened = true; });
                Form->windowHandle()->close();
            }
    });
    watch.start(0);
    const QPoint row = Tree->visualRect(Find("Notes")).center();
    QTest::mouseClick(Tree->viewport(), Qt::LeftButton, {}, row);
    QTest::mouseDClick(Tree->viewport(), Qt::LeftButton, {}, row);
    TAB_TRY(closeAsked);
    TAB_TRY_EQ(closed, 1);
    watch.stop();
    EXPECT_FALSE(Form->isVisible());
    EXPECT_TRUE(openedWhenClosed);
}

// While a document saves, a drag onto the tree (a text dragged out of the
// editor, or from another program) is refused, so the drag shows it is not
// taken: a drop there would make a node in the base under the save. Nothing
// of it comes later either; once the save is done the same drop is taken.
TEST_F(DocNavTest, DropsOnTheTreeAreRefusedWhileADocumentSaves)
{
    const TEditorFrameFactory previous = TEditorDM::RegisterFrame(
        efkRichText, [](QWidget* APage) -> TEditorFrame* { return new TRvfEditorFrame(APage); });
    const auto restore = qScopeGuard([previous] { TEditorDM::RegisterFrame(efkRichText, previous); });
    const QPoint row = Tree->visualRect(Find("Notes")).center();
    QTest::mouseClick(Tree->viewport(), Qt::LeftButton, {}, row);
    QTest::mouseDClick(Tree->viewport(), Qt::LeftButton, {}, row);
    TAB_TRY(Form->findChild<TRvfDocES*>());
    TRvfDocES* sheet = Form->findChild<TRvfDocES*>();
    TRichViewEdit* edit = sheet->RichViewEdit1();
    edit->setFocus();
    TAB_TRY(edit->hasFocus());
    QString text;
    for (int i = 0; text.size() < 300000; ++i)
        text += QStringLiteral("line %1 of a long note 知识 заметки\n").arg(i);
    edit->textCursor().insertText(text + QStringLiteral("DRAGME"));
    QTest::keyClick(edit, Qt::Key_X);
    ASSERT_TRUE(sheet->Modified());

    // The drag as the platform delivers it, to the window, onto a tree row;
    // answers whether the tree took it.
    QMimeData data;
    data.setText(QStringLiteral("DRAGME"));
    const auto drag = [&] {
        QWindow* window = Form->windowHandle();
        const QPoint at = Tree->viewport()->mapTo(Form.get(), Tree->visualRect(Find("中国")).center());
        const Qt::DropActions actions = Qt::CopyAction | Qt::MoveAction;
        QDragEnterEvent enter(at, actions, &data, Qt::LeftButton, {});
        QApplication::sendEvent(window, &enter);
        QDragMoveEvent move(at, actions, &data, Qt::LeftButton, {});
        QApplication::sendEvent(window, &move);
        QDropEvent drop(at, actions, &data, Qt::LeftButton, {});
        QApplication::sendEvent(window, &drop);
        return enter.isAccepted() || move.isAccepted() || drop.isAccepted();
    };
    const auto made = [&] {
        return TSQLDataBaseHelper::QueryValue(*NB()->Docbase(), "select count(*) from TB_KENNODE where FC_TITLE='DRAGME'")
            .toInt();
    };
    bool dragged = false, taken = true;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        if (sheet->Saving() && !dragged) {
            dragged = true;
            taken = drag();
        }
    });
    watch.start(0);
    QTest::keyClick(Form->windowHandle(), Qt::Key_S, Qt::ControlModifier);
    TAB_TRY(!sheet->Saving() && !sheet->Modified());
    watch.stop();
    ASSERT_TRUE(dragged);
    EXPECT_FALSE(taken);
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(made(), 0);

    EXPECT_TRUE(drag());
    TAB_TRY_EQ(made(), 1);
}

TEST_F(DocNavTest, LocateFindsNodesOfAnyBaseAndLeftSelectsTheParent)
{
    // Locate loads the branches on the way; a base without anchor is not found.
    TGenMessage locate;
    locate.Init(AM_LocateNode, {"DBID", "NodeId"}, {DbGuidText(Kb2), K2Image});
    locate.GmToTarget(QStringLiteral("DocNavFrame"), true);
    TAB_TRY_EQ(Current(), QString("K2 image"));
    TbwTreeNode* found = nullptr;
    EXPECT_FALSE(Nav->FindKenNode(QUuid::createUuid(), 5, true, found));
    EXPECT_TRUE(Nav->FindKenNode(Kb1, 0, false, found));
    EXPECT_EQ(TDocNavFrame::KenNode(found)->FTitle, "Kenbase One");

    // Left on a kenbase node selects its anchor; on the top level it keeps
    // the tree's own behaviour (collapse).
    Tree->setFocus();
    Key(Qt::Key_Left);
    TAB_TRY_EQ(Current(), QString("Kenbase Two"));
    EXPECT_TRUE(Tree->isExpanded(Tree->currentIndex()));
    Key(Qt::Key_Left);
    EXPECT_FALSE(Tree->isExpanded(Tree->currentIndex()));
    EXPECT_EQ(Current(), "Kenbase Two");
    // Enter toggles a node with children and beeps on one without.
    Key(Qt::Key_Return);
    EXPECT_TRUE(Tree->isExpanded(Tree->currentIndex()));
    Select("Notes");
    const int beeps = Beeps.Count();
    Key(Qt::Key_Return);
    EXPECT_EQ(Beeps.Count(), beeps + 1);

    // The navigator for the other panels: focused node and opening by id.
    EXPECT_EQ(Nav->FocusedDbGuid(), DbGuidText(NB()->DBGuid()));
    EXPECT_EQ(Nav->FocusedNodeId(), Notes);
    EXPECT_TRUE(Nav->OpenKenNode(DbGuidText(Kb1), K1Rich));
    TAB_TRY_EQ(Form->ContentTabs()->count(), 1);
    EXPECT_FALSE(Nav->OpenKenNode(DbGuidText(Kb1), 9999));
}

TEST_F(DocNavTest, IncrementalSearchMatchesContainedTextAndPinyinInitials)
{
    Tree->setFocus();
    struct TCase {
        const char* Typed;
        const char* Expected; // nullptr: the focus stays
    };
    for (const TCase c : {TCase{"zg", "中国"}, TCase{"NOT", "Notes"}, TCase{"中", "中国"}, TCase{"qq", nullptr},
                          TCase{"sk", "Disk"}}) {
        Tree->keyboardSearch(QString()); // a new search, as after a pause
        const QString before = Current();
        for (const QChar ch : QString::fromUtf8(c.Typed)) {
            if (ch.unicode() < 0x80)
                QTest::keyClick(Tree, char(ch.unicode()));
            else // typed through an input method
                QTest::sendKeyEvent(QTest::Click, Tree, Qt::Key_unknown, QString(ch), Qt::NoModifier);
        }
        EXPECT_EQ(Current(), c.Expected ? QString::fromUtf8(c.Expected) : before) << c.Typed;
    }
}

TEST_F(DocNavTest, IncrementalSearchFollowsRenamedTitlesAndTheRowsShown)
{
    // The search keeps the shown titles between keystrokes: a title renamed
    // (by the node editor or in the tree) and the rows a branch shows once
    // expanded or collapsed must reach it.
    const auto search = [&](const char* ATyped) {
        Tree->setFocus();
        Tree->keyboardSearch(QString());
        QTest::keyClicks(Tree, ATyped);
        return Current();
    };
    Select("Notes");
    EXPECT_EQ(search("zg"), "中国");

    TGenMessage renamed;
    renamed.Init(AM_FieldChanged, {"DBGID", "NodeId", "FieldName", "NewValue"},
                 {DbGuidText(NB()->DBGuid()), TDocNavFrame::KenNode(Nav->NodeOf(Find("中国")))->FNodeID, "FC_TITLE",
                  QString::fromUtf8("笔记")});
    renamed.GmToTarget(QStringLiteral("DocNavFrame"), true);
    TAB_TRY(Find("笔记").isValid());
    Select("Notes");
    EXPECT_EQ(search("zg"), "Notes");
    EXPECT_EQ(search("bj"), "笔记");

    Select("Notes");
    Key(Qt::Key_F2);
    TAB_TRY(QApplication::focusWidget() && QApplication::focusWidget() != Tree);
    QTest::keyClicks(QApplication::focusWidget(), "Journal");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    TAB_TRY(Find("Journal").isValid());
    Select("Disk");
    EXPECT_EQ(search("journ"), "Journal");

    Select("Kenbase One");
    EXPECT_EQ(search("1 w"), "Kenbase One");
    Key(Qt::Key_Right);
    TAB_TRY(Find("K1 web").isValid());
    EXPECT_EQ(search("1 w"), "K1 web");
    Select("Kenbase One");
    Key(Qt::Key_Left);
    ASSERT_FALSE(Tree->isExpanded(Tree->currentIndex()));
    EXPECT_EQ(search("1 w"), "Kenbase One");
    Key(Qt::Key_Right); // its rows are loaded already
    ASSERT_TRUE(Tree->isExpanded(Tree->currentIndex()));
    EXPECT_EQ(search("1 w"), "K1 web");
}

TEST_F(DocNavTest, TheNodeEditorRefusesATypeChangeWhileTheNodesDocumentIsOpen)
{
    auto* editor = Form->NodeEditorDock()->findChild<TKenNodeEditor*>();
    ASSERT_TRUE(editor);
    auto* types = editor->findChild<QComboBox*>("cbxNodeType");
    ASSERT_TRUE(types);
    const auto pickType = [&](int AType) {
        types->setFocus();
        types->showPopup();
        TAB_TRY(types->view()->isVisible());
        types->view()->setCurrentIndex(types->model()->index(types->findData(AType), 0));
        QTest::keyClick(types->view(), Qt::Key_Return);
        TAB_TRY(!types->view()->isVisible());
    };
    const auto typeOf = [&](qint32 ANode) {
        return TSQLDataBaseHelper::QueryValue(*NB()->Docbase(), "select FN_NODETYPE from TB_KENNODE where FN_NODEID=?",
                                              {}, {ANode})
            .toInt();
    };
    Select("Notes");
    Key(Qt::Key_F3);
    TAB_TRY_EQ(Form->ContentTabs()->count(), 1);
    TAB_TRY_EQ(editor->CurNodeId(), Notes);
    pickType(2);
    TAB_TRY_EQ(Boxes.Count(), 1);
    EXPECT_EQ(Boxes.Boxes().last().Text, MlsText("422\\HasBody"));
    EXPECT_EQ(types->currentData().toInt(), 1);
    EXPECT_EQ(typeOf(Notes), 1);

    // A node without a tab changes.
    Select("中国");
    const qint32 other = TDocNavFrame::KenNode(Nav->NodeOf(Find("中国")))->FNodeID;
    TAB_TRY_EQ(editor->CurNodeId(), other);
    pickType(2);
    TAB_TRY_EQ(typeOf(other), 2);
    EXPECT_EQ(Boxes.Count(), 1);
}

TEST_F(DocNavTest, RenamingKeepsTheNavigatorsKeysAndTitlesStopAtTheColumnsLength)
{
    const auto title = [&](qint32 ANode) {
        return TSQLDataBaseHelper::QueryValue(*NB()->Docbase(), "select FC_TITLE from TB_KENNODE where FN_NODEID=?", {},
                                              {ANode})
            .toString();
    };
    const auto nodes = [&] {
        return TSQLDataBaseHelper::QueryValue(*NB()->Docbase(), "select count(*) from TB_KENNODE", {}, {}).toInt();
    };
    const int before = nodes();
    Select("Notes");
    Key(Qt::Key_F2);
    QLineEdit* edit = nullptr;
    TAB_TRY((edit = Tree->viewport()->findChild<QLineEdit*>()) != nullptr && edit->hasFocus());
    // The navigator's own keys belong to the text while it is edited.
    const struct {
        int Key;
        Qt::KeyboardModifiers Mods;
    } keys[] = {{Qt::Key_Insert, {}},        {Qt::Key_F3, {}},   {Qt::Key_L, Qt::ControlModifier},
                {Qt::Key_T, Qt::ControlModifier}, {Qt::Key_Up, Qt::ControlModifier},
                {Qt::Key_Down, Qt::ControlModifier}, {Qt::Key_Delete, {}}};
    for (const auto& k : keys)
        QTest::keyClick(edit, Qt::Key(k.Key), k.Mods);
    QCoreApplication::processEvents();
    EXPECT_EQ(nodes(), before);
    EXPECT_EQ(Form->ContentTabs()->count(), 0);
    EXPECT_EQ(Boxes.Count(), 0);
    ASSERT_TRUE(edit->isVisible());
    EXPECT_EQ(Current(), "Notes");

    // A title typed longer than its column is cut there, in the tree...
    edit->selectAll();
    QTest::keyClicks(edit, QString(300, u'a'));
    QTest::keyClick(edit, Qt::Key_Return);
    TAB_TRY_EQ(title(Notes), QString(256, u'a'));
    // ...and in the node editor.
    auto* edtTitle = Form->NodeEditorDock()->findChild<QLineEdit*>("edtTitle");
    ASSERT_TRUE(edtTitle);
    TAB_TRY_EQ(edtTitle->text(), QString(256, u'a'));
    edtTitle->setFocus();
    edtTitle->selectAll();
    QTest::keyClicks(edtTitle, QString(300, u'b'));
    QTest::keyClick(edtTitle, Qt::Key_Return);
    TAB_TRY_EQ(title(Notes), QString(256, u'b'));
}

TEST(DocNavMatch, TitlesMatchByTextOrByReplacedInitials)
{
    const TInitialLookup lookup = [](char16_t ACode) {
        return ACode == u'中' ? QChar('z') : ACode == u'国' ? QChar('g') : QChar();
    };
    struct TCase {
        const char* Title;
        const char* Typed;
        bool Match;
    };
    for (const TCase c : {TCase{"中国", "zg", true}, TCase{"中国", "ZG", true}, TCase{"x中国y", "xzgy", true},
                          TCase{"中国", "中", true}, TCase{"中国", "zhong", false}, TCase{"zig", "zg", false},
                          TCase{"Notes", "OTE", true}, TCase{"日本", "rb", false}, TCase{"ÄRGER", "ärg", true},
                          TCase{"\U00010400x", "\U00010428X", true}, TCase{"中国", "zg中", false}}) {
        EXPECT_EQ(DocNavMatch::TitleMatches(QString::fromUtf8(c.Title), QString::fromUtf8(c.Typed), lookup), c.Match)
            << c.Title << " " << c.Typed;
    }
}

TEST_F(DocNavTest, ShortcutsOpenOnlyInsideTheirFolderAnchor)
{
    Select("Disk");
    Key(Qt::Key_Right);
    TAB_TRY(Find("readme.txt").isValid());
    struct TCase {
        const char* Title;
        int Answer;          // to a question, if one comes
        const char* Opened;  // what the shell was asked, relative to the anchor; nullptr: nothing
        const char* Box;     // the start of a box's text; nullptr: none
    };
    for (const TCase c : {TCase{"readme.txt", mrOk, "readme.txt", nullptr}, TCase{"docs", mrOk, "docs", nullptr},
                          TCase{"..", mrOk, nullptr, "The shortcut"}, TCase{"run.sh", mrNo, nullptr, "\""},
                          TCase{"run.sh", mrYes, "run.sh", "\""}}) {
        Shell.clear();
        const int boxes = Boxes.Count();
        if (c.Box)
            Boxes.Queue(c.Answer);
        Select(QString::fromUtf8(c.Title));
        Key(Qt::Key_F3);
        if (c.Opened) {
            TAB_TRY_EQ(Shell.size(), 1);
            EXPECT_TRUE(Shell.first().endsWith(QString::fromUtf8(c.Opened))) << Shell.first().toStdString();
            EXPECT_FALSE(Shell.first().contains("outside"));
        } else {
            EXPECT_TRUE(Shell.isEmpty()) << c.Title;
        }
        EXPECT_EQ(Boxes.Count(), boxes + (c.Box ? 1 : 0)) << c.Title;
        if (c.Box && Boxes.Count() > boxes)
            EXPECT_TRUE(Boxes.Boxes().last().Text.startsWith(QString::fromUtf8(c.Box))) << c.Title;
    }
}

TEST(DocNavMatch, ShortcutPathsStayInsideTheAnchorFolder)
{
    QTemporaryDir dir;
    const QString root = dir.filePath("anchor");
    QDir().mkpath(root + "/sub");
    QFile::link(dir.path(), root + "/up"); // a link inside that leads out
    // A sibling whose name starts with the anchor's name is outside too.
    QDir().mkpath(dir.filePath("anchor-other"));
    WriteWholeFile(dir.filePath("anchor-other/x"), "outside");
    QFile::link(dir.filePath("anchor-other"), root + "/side");
    using DocNavMatch::TPathStep;
    struct TCase {
        QList<TPathStep> Steps;
        QString Expected;
    };
    const TCase cases[] = {
        {{{false, "f.txt"}, {false, "sub"}, {true, root}}, QFileInfo(root).canonicalFilePath() + "/sub/f.txt"},
        {{{false, "sub"}, {true, root}}, QFileInfo(root + "/sub").canonicalFilePath()},
        {{{false, ".."}, {true, root}}, {}},
        {{{false, "a/../../x"}, {true, root}}, {}},
        {{{false, "x"}, {false, "up"}, {true, root}}, {}},
        {{{false, "x"}, {false, "side"}, {true, root}}, {}},
        {{{false, "y"}, {false, "side"}, {true, root}}, {}},
        {{{false, "f.txt"}, {true, "relative/folder"}}, {}},
        {{{false, "f.txt"}, {false, "no anchor"}}, {}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(DocNavMatch::ShortcutPath(c.Steps), c.Expected) << c.Steps.first().Text.toStdString();
    EXPECT_TRUE(DocNavMatch::RunsAProgram("/tmp/start.desktop"));
    EXPECT_FALSE(DocNavMatch::RunsAProgram("/tmp/notes.txt"));
}

TEST_F(DocNavTest, TheNodeEditorIsSyncedOnceAfterABurstOfMoves)
{
    TMsgLog editor;
    const TTargetStandIn standIn("KenNodeEditor", &editor);
    TAB_TRY(DelayedMsgMngr().Count() == 0);
    editor.Got.clear();
    Tree->setFocus();
    for (int i = 0; i < 4; ++i)
        Key(Qt::Key_Down);
    // One wake-up waits for the whole burst, not one per move: the queue is
    // shared by every delayed message of the program.
    EXPECT_LE(DelayedMsgMngr().Count(), 1);
    const qint64 id = Nav->FocusedNodeId();
    TAB_TRY_EQ(editor.Got.size(), 1);
    TAB_TRY(DelayedMsgMngr().Count() == 0);
    EXPECT_EQ(editor.Got, QStringList({QString("%1 DBGID=%2 NodeId=%3 NavId=1")
                                           .arg(AM_EditNode, 0, 16)
                                           .arg(DbGuidText(NB()->DBGuid()))
                                           .arg(id)}));

    // Editing a title renames its tab and tells the node editor; a node
    // shortcut's title stays fixed while its remark may change.
    Select("Notes");
    Key(Qt::Key_F3);
    TAB_TRY_EQ(Form->ContentTabs()->count(), 1);
    editor.Got.clear();
    Key(Qt::Key_F2);
    TAB_TRY(QApplication::focusWidget() && QApplication::focusWidget() != Tree);
    QTest::keyClicks(QApplication::focusWidget(), "Renamed notes");
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    TAB_TRY_EQ(Form->ContentTabs()->tabText(0), QString("Renamed no..."));
    TAB_TRY(!editor.Got.filter("FieldName=FC_TITLE").isEmpty());
    EXPECT_TRUE(editor.Got.filter("FieldName=FC_TITLE").first().contains("NewValue=Renamed notes"));

    Select("Kenbase One");
    Key(Qt::Key_Right);
    TAB_TRY(Find("link to K2").isValid());
    Select("link to K2");
    auto editing = [&] {
        for (QLineEdit* e : Tree->viewport()->findChildren<QLineEdit*>())
            if (e->isVisible())
                return true;
        return false;
    };
    Key(Qt::Key_F2);
    EXPECT_FALSE(editing());
    Tree->setCurrentIndex(Tree->currentIndex().siblingAtColumn(1));
    Key(Qt::Key_F2);
    EXPECT_TRUE(editing());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
}

namespace {

// A folder of 10,000 children under "Notes", followed by a sibling, so the
// folder's rows are not the last of the tree.
class DocNavBigFolderTest : public DocNavTest {
protected:
    static constexpr int Children = 10000;
    void MoreNodes() override
    {
        NB()->Docbase()->TransactionBegin();
        const qint32 big = Add(NB(), Notes, "Big", 1);
        for (int i = 0; i < Children; ++i)
            NB()->NewKenNode(big, i + 1, QStringLiteral("child %1").arg(i), 1);
        Add(NB(), Notes, "After big", 1);
        NB()->Docbase()->Commit();
    }
    // Expands "Notes" and "Big" with keys; Big's index.
    QModelIndex OpenBig()
    {
        Select("Notes");
        Key(Qt::Key_Right);
        Select("Big");
        Key(Qt::Key_Right);
        const QModelIndex big = Find("Big");
        EXPECT_TRUE(Tree->isExpanded(big));
        EXPECT_LT(Tree->model()->rowCount(big), Children) << "loads in batches";
        return big;
    }
};

TEST_F(DocNavBigFolderTest, PageDownReachesEveryChildOfABigFolder)
{
    const QModelIndex big = OpenBig();
    Key(Qt::Key_Down);
    ASSERT_EQ(Current(), "child 0");
    int presses = 0;
    while (Tree->currentIndex().parent() == big && presses++ < 2000) {
        Key(Qt::Key_PageDown);
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(Tree->model()->rowCount(big), Children);
    // The cursor left the folder only past its true last child.
    EXPECT_NE(Current(), "Big");
    for (int up = 0; up < 100 && Current() != "child 9999" && Current() != "Big"; ++up)
        Key(Qt::Key_Up);
    EXPECT_EQ(Current(), "child 9999");
    Key(Qt::Key_Down);
    EXPECT_EQ(Current(), "After big");
}

TEST_F(DocNavBigFolderTest, TheScrollBarReachesTheLastChildOfABigFolder)
{
    const QModelIndex big = OpenBig();
    QScrollBar* bar = Tree->verticalScrollBar();
    for (int steps = 0; steps < 2000 && bar->value() < bar->maximum(); ++steps) {
        bar->triggerAction(QAbstractSlider::SliderPageStepAdd);
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    ASSERT_EQ(Tree->model()->rowCount(big), Children);
    const QModelIndex last = Tree->model()->index(Children - 1, 0, big);
    EXPECT_EQ(last.data().toString(), "child 9999");
    EXPECT_EQ(Tree->indexBelow(last).data().toString(), "After big");
}

TEST_F(DocNavBigFolderTest, AThumbDragToTheEndAndAPageDownBurstLeaveNoChildOfABigFolderOut)
{
    const QModelIndex big = OpenBig();
    Key(Qt::Key_Down);
    ASSERT_EQ(Current(), "child 0");
    // Drag the thumb to the bar's bottom: the view jumps past the folder's
    // loaded rows.
    QScrollBar* bar = Tree->verticalScrollBar();
    TAB_TRY(bar->isVisible() && bar->maximum() > 0);
    QStyleOptionSlider opt;
    opt.initFrom(bar);
    opt.orientation = bar->orientation();
    opt.minimum = bar->minimum();
    opt.maximum = bar->maximum();
    opt.sliderPosition = bar->sliderPosition();
    opt.sliderValue = bar->value();
    opt.singleStep = bar->singleStep();
    opt.pageStep = bar->pageStep();
    const QRect thumb = bar->style()->subControlRect(QStyle::CC_ScrollBar, &opt, QStyle::SC_ScrollBarSlider, bar);
    ASSERT_TRUE(thumb.isValid());
    const QPoint end(thumb.center().x(), bar->height() + thumb.height());
    QTest::mousePress(bar, Qt::LeftButton, {}, thumb.center());
    QMouseEvent drag(QEvent::MouseMove, end, bar->mapToGlobal(end), Qt::NoButton, Qt::LeftButton, {});
    QApplication::sendEvent(bar, &drag);
    QTest::mouseRelease(bar, Qt::LeftButton, {}, end);
    ASSERT_EQ(bar->value(), bar->maximum());
    // A burst of keys faster than the view loads.
    for (int i = 0; i < 300; ++i)
        QTest::keyClick(Tree, Qt::Key_PageDown);
    TAB_TRY_EQ(Tree->model()->rowCount(big), Children);
    for (int i = 0; i < Children; ++i)
        ASSERT_EQ(Tree->model()->index(i, 0, big).data().toString(), QStringLiteral("child %1").arg(i));
    EXPECT_EQ(Tree->indexBelow(Tree->model()->index(Children - 1, 0, big)).data().toString(), "After big");
    // The loading kept the row the keys reached on screen.
    const QRect shown = Tree->visualRect(Tree->currentIndex());
    EXPECT_TRUE(Tree->viewport()->rect().contains(shown.center())) << Current().toStdString();
}

TEST_F(DocNavBigFolderTest, EndInsideABigFolderGoesToItsLastChildThenToTheTreesEnd)
{
    const QModelIndex big = OpenBig();
    Key(Qt::Key_Down);
    ASSERT_EQ(Current(), "child 0");
    Key(Qt::Key_End);
    EXPECT_EQ(Current(), "child 9999");
    EXPECT_EQ(Tree->model()->rowCount(big), Children);
    Key(Qt::Key_End);
    EXPECT_FALSE(TVirtualTreeHelper::HasAsParentEx(Tree->currentIndex(), big, false));
    EXPECT_FALSE(Tree->indexBelow(Tree->currentIndex()).isValid());
}

} // namespace
TEST_F(DocNavTest, NodesShowThePicturesOfTheirKindsButtonsTheirCommandsAndTitlesTheFreeWidth)
{
    const auto look = [](const QIcon& AIcon) { return AIcon.pixmap(16).toImage(); };
    const auto row = [&](const QString& ATitle) { return look(Find(ATitle).data(Qt::DecorationRole).value<QIcon>()); };
    EXPECT_EQ(row("Notes"), look(Pictures::Node(1)));
    EXPECT_EQ(row("Kenbase One"), look(Pictures::Node(9)));
    EXPECT_EQ(row("Disk"), look(Pictures::Node(69)));
    // Every top row has a picture; documents, anchors, the recycle bin and
    // the temporary room differ.
    QList<QImage> kinds;
    const QAbstractItemModel* model = Tree->model();
    for (int r = 0; r < model->rowCount(); ++r) {
        const QImage image = look(model->index(r, 0).data(Qt::DecorationRole).value<QIcon>());
        ASSERT_FALSE(image.isNull()) << r;
        if (!kinds.contains(image))
            kinds.append(image);
    }
    EXPECT_GE(kinds.size(), 5);

    int buttons = 0;
    for (QToolButton* button : Nav->findChildren<QToolButton*>()) {
        QAction* action = button->defaultAction();
        if (!action || !button->isVisible())
            continue;
        ++buttons;
        const std::string name = action->objectName().toStdString();
        EXPECT_FALSE(button->icon().isNull()) << name;
        const QIcon own = Pictures::Action(action->objectName());
        if (!own.isNull())
            EXPECT_EQ(look(button->icon()), look(own)) << name;
    }
    EXPECT_GE(buttons, 8);

    // The title column takes what the remark column leaves, at any width.
    for (int width : {300, 520}) {
        auto* panel = Form->findChild<QDockWidget*>("pnlNavFrmSite");
        Form->resizeDocks({panel}, {width}, Qt::Horizontal);
        TAB_TRY(qAbs(panel->width() - width) < 20);
        TAB_TRY(Tree->columnWidth(0) + Tree->columnWidth(1) == Tree->viewport()->width());
    }
}
