// The navigator's node editing commands on a small notebase with one
// kenbase: inserting with default and clipboard titles, copy, cut, link and
// paste through the node clipboard record, moves by keys, recycling and
// deleting for good, drag and drop within a base and between bases, and a
// cross-base copy cancelled half-way in the progress dialog. Every command
// is checked in the bases with SQL.
//
// The suite's name holds "Clipboard": its tests take turns on the shared
// clipboard.

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <QUrl>

#include "common/base/bwExc.h"
#include "common/blob/bwBlobRW.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/ui/progress/bwProgDlg.h"
#include "support/ProgressCancel.h"
#include "common/ui/tree/bwTreeModel.h"
#include "common/ui/tree/bwVirtualTrees.h"
#include "shell/docnav/ui/tsDocNavCmds.h"
#include "shell/docnav/ui/tsDocNavFrm.h"
#include "shell/main/ui/tsTesselFm.h"
#include "store/cloner/tsCloneProgress.h"
#include "store/node/tsKenNode.h"
#include "store/notebase/tsDbIdentity.h"
#include "store/ui/cloner/tsCloneProgressUi.h"
#include "tst_docnav_window.h"
#include "tst_shell_fixture.h"
#include "tst_tab_doubles.h"

namespace {

// Application errors that reach the exception hook (silent aborts and beeps
// are not errors).
class TErrors {
public:
    TErrors()
    {
        FPrevious = SetExceptionHook([this](std::exception_ptr AExc) {
            try {
                std::rethrow_exception(AExc);
            } catch (const EAbort&) {
            } catch (const EBeepException&) {
                Beep();
            } catch (const std::exception& e) {
                Messages.append(ExceptionMessage(e));
            }
        });
    }
    ~TErrors() { SetExceptionHook(FPrevious); }
    QStringList Messages;

private:
    TExceptionHook FPrevious;
};

class NodeCmdClipboardTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        OpenNewNotebase();
        Doubles = std::make_unique<TTabDoubles>();
        QGuiApplication::clipboard()->clear();
        Kb = QUuid::fromString(TSQLDataBaseHelper::QueryValue(*NB()->Docbase(),
                                                              "select FG_DBGUID from TB_DBSMRY where FN_DBSID=?", {},
                                                              {NB()->NewKenbase(Path("one.tkb"))})
                                   .toString());
        NB()->NewLinkNode(0, ++Order * 1000, "Kenbase", Kb, 0);
        Alpha = Add(NB(), 0, "Alpha", 1);
        Beta = Add(NB(), 0, "Beta", 1);
        Folder = Add(NB(), 0, "Folder", 1);
        Inner = Add(NB(), Folder, "Inner", 1);
        TDocbaseDM* kb = NB()->PrepDocbase(Kb);
        KBranch = Add(kb, 0, "K branch", 1);
        Add(kb, KBranch, "K leaf 1", 1);
        Add(kb, KBranch, "K leaf 2", 2);
        KDoc = Add(kb, 0, "K doc", 1);

        TDocNavFrame::RegisterFrameMaker();
        ShowNavWindow(Form, Nav, Tree);
        if (HasFatalFailure())
            return;
        TAB_TRY(Tree->currentIndex().isValid());
        Tree->setFocus();
    }
    void TearDown() override
    {
        Form.reset();
        TTesselForm::SetFrameMaker(TTesselForm::nfDocNav, nullptr);
        Doubles.reset();
        QGuiApplication::clipboard()->clear();
        ShellTest::TearDown();
    }

    TNotebaseDM* NB() const { return TNotebaseDM::Instance(); }
    TDocbaseDM* KbDM() const { return NB()->FindDocbase(Kb); }
    qint32 Add(TDocbaseDM* ABase, qint32 AParent, const QString& ATitle, int AType)
    {
        return ABase->NewKenNode(AParent, ++Order * 1000, ATitle, AType);
    }
    static QVariant Sql(TDocbaseDM* ABase, const QString& ASql, const QVariantList& AValues = {})
    {
        return TSQLDataBaseHelper::QueryValue(*ABase->Docbase(), ASql, {}, AValues);
    }
    // The titles of a node's children in the base, in sibling order.
    static QStringList Children(TDocbaseDM* ABase, qint32 AParent)
    {
        QStringList titles;
        TSQLDataBaseHelper::IterData(
            *ABase->Docbase(), "select FC_TITLE from TB_KENNODE where FN_PNODEID=? order by FN_SIBORD",
            [&](TSQLRequest& AReq, bool&) { titles << AReq.ColumnText(0); },
            {AParent});
        return titles;
    }
    static qint32 IdOf(TDocbaseDM* ABase, const QString& ATitle)
    {
        return Sql(ABase, "select FN_NODEID from TB_KENNODE where FC_TITLE=?", {ATitle}).toInt();
    }

    QModelIndex Find(const QString& ATitle) const { return FindTitle(Tree, ATitle); }
    void Select(const QString& ATitle) { ClickTitle(Tree, ATitle); }
    void Expand(const QString& ATitle)
    {
        Select(ATitle);
        QTest::keyClick(Tree, Qt::Key_Right);
    }
    QString Current() const { return Tree->currentIndex().siblingAtColumn(0).data().toString(); }
    void Key(int AKey, Qt::KeyboardModifiers AMods = {}) { QTest::keyClick(Tree, Qt::Key(AKey), AMods); }
    QAction* Act(const char* AName) const { return Nav->findChild<QAction*>(AName); }
    QStringList TreeChildren(const QString& ATitle) const
    {
        const QModelIndex parent = ATitle.isEmpty() ? QModelIndex() : Find(ATitle);
        QStringList titles;
        for (int i = 0; i < Tree->model()->rowCount(parent); ++i)
            titles << Tree->model()->index(i, 0, parent).data().toString();
        return titles;
    }
    // Drags the node ASource onto ATarget (above, on or below it) through
    // the tree's model, as the view does at the end of a drag.
    void DragDrop(const QString& ASource, const QString& ATarget, int AMode)
    {
        QAbstractItemModel* model = Tree->model();
        const QModelIndex source = Find(ASource);
        ASSERT_TRUE(source.isValid());
        Select(ASource);
        std::unique_ptr<QMimeData> data(model->mimeData({source}));
        ASSERT_TRUE(data);
        const QModelIndex target = Find(ATarget);
        ASSERT_TRUE(target.isValid());
        const int row = AMode == amAddChildLast ? -1 : target.row() + (AMode == amInsertAfter ? 1 : 0);
        const QModelIndex parent = AMode == amAddChildLast ? target : target.parent();
        ASSERT_TRUE(model->canDropMimeData(data.get(), Qt::MoveAction, row, 0, parent));
        EXPECT_FALSE(model->dropMimeData(data.get(), Qt::MoveAction, row, 0, parent)); // effect: none
    }

    // Opens the insert menu with Ctrl+Insert and clicks a position, then a
    // node type in its submenu.
    void PickInsert(const char* APosition, const char* AType)
    {
        Key(Qt::Key_Insert, Qt::ControlModifier);
        QMenu* menu = Nav->findChild<QMenu*>("smiInsertChildEx");
        TAB_TRY(menu->isVisible());
        QAction* position = Act(APosition);
        QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(position).center());
        QMenu* types = position->menu();
        TAB_TRY(types->isVisible());
        QTest::mouseClick(types, Qt::LeftButton, {}, types->actionGeometry(Act(AType)).center());
        TAB_TRY(!menu->isVisible());
    }
    // Drops a file from another program onto a node: it becomes an attachment.
    void DragDropFile(const QString& AFile, const QString& ATarget)
    {
        QMimeData data;
        data.setUrls({QUrl::fromLocalFile(AFile)});
        const QModelIndex target = Find(ATarget);
        ASSERT_TRUE(Tree->model()->canDropMimeData(&data, Qt::CopyAction, -1, 0, target));
        EXPECT_FALSE(Tree->model()->dropMimeData(&data, Qt::CopyAction, -1, 0, target));
    }

    std::unique_ptr<TTabDoubles> Doubles;
    std::unique_ptr<TTesselForm> Form;
    TDocNavFrame* Nav = nullptr;
    QTreeView* Tree = nullptr;
    TBeepCounter Beeps;
    TErrors Errors;
    QUuid Kb;
    qint32 Alpha = 0, Beta = 0, Folder = 0, Inner = 0, KBranch = 0, KDoc = 0;
    qint64 Order = 0;
    static constexpr qint32 RecyBin = -95;
};

} // namespace

TEST_F(NodeCmdClipboardTest, InsertTitlesNodesByTypeAndPosition)
{
    // Insert adds a rich-text sibling after the focused node, titled by the
    // running default while the clipboard has no text.
    Select("Alpha");
    Key(Qt::Key_Insert);
    EXPECT_EQ(Current(), "New Node1");
    Key(Qt::Key_Insert);
    EXPECT_EQ(Current(), "New Node2");
    EXPECT_EQ(Children(NB(), 0).mid(2, 3), QStringList({"Alpha", "New Node1", "New Node2"}));
    EXPECT_EQ(Sql(NB(), "select FN_NODETYPE from TB_KENNODE where FC_TITLE='New Node2'").toInt(), 1);

    // Clipboard text titles the node: its first non-blank line, a long one
    // cut to 61 characters and "...".
    const struct {
        QString Clip;
        QString Title;
    } cases[] = {{"\n   \n  First line  \nsecond", "First line"},
                 {QString(70, u'x'), QString(61, u'x') + "..."},
                 {QString(64, u'y'), QString(64, u'y')}};
    for (const auto& c : cases) {
        QGuiApplication::clipboard()->setText(c.Clip);
        Select("Beta");
        Key(Qt::Key_Insert);
        EXPECT_EQ(Current(), c.Title);
        EXPECT_EQ(IdOf(NB(), c.Title) != 0, true) << c.Title.toStdString();
    }
    QGuiApplication::clipboard()->clear();

    // The insert menu (Ctrl+Insert): a web archive before Beta, then a
    // folder anchor as Beta's child, titled "(Unassigned)" and expandable.
    Select("Beta");
    PickInsert("actPosBefore", "actFmtMht");
    TAB_TRY_EQ(Current(), QString("New Node3"));
    EXPECT_EQ(Sql(NB(), "select FN_NODETYPE from TB_KENNODE where FC_TITLE='New Node3'").toInt(), 2);
    const QStringList top = Children(NB(), 0);
    EXPECT_EQ(top.indexOf("New Node3") + 1, top.indexOf("Beta"));

    Select("Beta");
    PickInsert("actPosChild", "actFldrAnch");
    TAB_TRY_EQ(Current(), QString("(Unassigned)"));
    EXPECT_EQ(Children(NB(), Beta), QStringList({"(Unassigned)"}));
    EXPECT_EQ(Sql(NB(), "select FN_NODETYPE from TB_KENNODE where FN_PNODEID=?", {Beta}).toInt(), 17);
    EXPECT_TRUE(Tree->model()->hasChildren(Tree->currentIndex().siblingAtColumn(0)));

    // A folder anchor takes no document child: no such insert position, and
    // a pasted document is refused with a warning.
    EXPECT_FALSE(Act("actPosChild")->isEnabled());
    Select("Alpha");
    Key(Qt::Key_C, Qt::ControlModifier);
    Select("(Unassigned)");
    const int boxes = Boxes.Count();
    Act("actPasteChild")->trigger();
    ASSERT_EQ(Boxes.Count(), boxes + 1);
    EXPECT_EQ(Boxes.Boxes().last().Text, "Invalid child node type");
    EXPECT_EQ(NB()->GetChildCount(IdOf(NB(), "(Unassigned)"), false), 0);
    EXPECT_TRUE(Errors.Messages.isEmpty()) << Errors.Messages.join('\n').toStdString();
}

TEST_F(NodeCmdClipboardTest, CopyCutLinkAndPasteOnceWithinTheNotebase)
{
    // Copy Alpha, paste after Beta: a copy with a new id; the clipboard is
    // empty afterwards, so a second paste beeps.
    Select("Alpha");
    Key(Qt::Key_C, Qt::ControlModifier);
    Select("Beta");
    Key(Qt::Key_V, Qt::ControlModifier);
    QStringList top = Children(NB(), 0);
    EXPECT_EQ(top.indexOf("Beta") + 1, top.lastIndexOf("Alpha"));
    EXPECT_EQ(Sql(NB(), "select count(*) from TB_KENNODE where FC_TITLE='Alpha'").toInt(), 2);
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    EXPECT_FALSE(clip && clip->hasFormat(CFN_TSDOCNODE));
    const int beeps = Beeps.Count();
    Key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_GT(Beeps.Count(), beeps);
    EXPECT_EQ(Sql(NB(), "select count(*) from TB_KENNODE where FC_TITLE='Alpha'").toInt(), 2);

    // Cut Beta: the tree marks it; pasted as Folder's child it moves (same
    // id), the mark goes and the clipboard is emptied.
    Select("Beta");
    const qint64 plainIcon = Find("Beta").data(Qt::DecorationRole).value<QIcon>().cacheKey();
    Key(Qt::Key_X, Qt::ControlModifier);
    EXPECT_NE(NB()->CutNodeId(), 0u);
    EXPECT_NE(Find("Beta").data(Qt::DecorationRole).value<QIcon>().cacheKey(), plainIcon);
    Select("Folder");
    Act("actPasteChild")->trigger();
    EXPECT_EQ(Children(NB(), Folder), QStringList({"Inner", "Beta"}));
    EXPECT_EQ(IdOf(NB(), "Beta"), Beta);
    EXPECT_EQ(Current(), "Beta");
    EXPECT_EQ(NB()->CutNodeId(), 0u);
    EXPECT_EQ(TreeChildren("Folder"), QStringList({"Inner", "Beta"}));

    // A cut node pasted into its own subtree: an application error, nothing moved.
    Select("Folder");
    Key(Qt::Key_X, Qt::ControlModifier);
    Select("Inner");
    Act("actPasteChild")->trigger();
    ASSERT_EQ(Errors.Messages.size(), 1);
    EXPECT_EQ(Errors.Messages.first(), "the new position should not be the child of the orignal position");
    EXPECT_EQ(Sql(NB(), "select FN_PNODEID from TB_KENNODE where FN_NODEID=?", {Folder}).toInt(), 0);
    Errors.Messages.clear();

    // Copy as shortcut, paste before Alpha: a node shortcut to Folder.
    Select("Folder");
    Key(Qt::Key_L, Qt::ControlModifier);
    Select("Kenbase");
    Act("actPasteBefore")->trigger();
    const qint32 link = Sql(NB(), "select FN_NODEID from TB_KENNODE where FN_NODETYPE=21").toInt();
    ASSERT_NE(link, 0);
    EXPECT_EQ(Sql(NB(), "select FN_REFNODEID from TB_KENNODE where FN_NODEID=?", {link}).toInt(), Folder);
    EXPECT_EQ(Sql(NB(), "select FC_TITLE from TB_KENNODE where FN_NODEID=?", {link}).toString(), "Folder");
    EXPECT_EQ(Children(NB(), 0).indexOf("Folder"), Children(NB(), 0).indexOf("Kenbase") - 1);

    // Copy Cell Text puts the focused cell's text on the clipboard.
    Select("Inner");
    Key(Qt::Key_T, Qt::ControlModifier);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "Inner");
    EXPECT_TRUE(Errors.Messages.isEmpty()) << Errors.Messages.join('\n').toStdString();
}

TEST_F(NodeCmdClipboardTest, MovesByKeysAndTheToolButtons)
{
    const qint32 gamma = Add(NB(), Folder, "Gamma", 1);
    Expand("Folder");
    TAB_TRY(Find("Gamma").isValid());

    // Ctrl+Up: Gamma before Inner; the tool button moves it back down.
    Select("Gamma");
    Key(Qt::Key_Up, Qt::ControlModifier);
    EXPECT_EQ(Children(NB(), Folder), QStringList({"Gamma", "Inner"}));
    EXPECT_EQ(Current(), "Gamma");
    auto* down = Nav->findChild<QToolButton*>("btnDown");
    ASSERT_TRUE(down);
    QTest::mouseClick(down, Qt::LeftButton);
    EXPECT_EQ(Children(NB(), Folder), QStringList({"Inner", "Gamma"}));

    // Ctrl+Right: into the previous sibling as its last child; Ctrl+Left
    // back out after its parent.
    Select("Gamma");
    Key(Qt::Key_Right, Qt::ControlModifier);
    EXPECT_EQ(Children(NB(), Inner), QStringList({"Gamma"}));
    EXPECT_EQ(Current(), "Gamma");
    Key(Qt::Key_Left, Qt::ControlModifier);
    EXPECT_EQ(Children(NB(), Folder), QStringList({"Inner", "Gamma"}));
    EXPECT_EQ(Sql(NB(), "select FN_PNODEID from TB_KENNODE where FN_NODEID=?", {gamma}).toInt(), Folder);

    // The first child cannot move up; a top-level node cannot move left.
    Select("Inner");
    EXPECT_FALSE(Act("actUp")->isEnabled());
    Select("Alpha");
    EXPECT_FALSE(Act("actLeft")->isEnabled());
    EXPECT_TRUE(Errors.Messages.isEmpty()) << Errors.Messages.join('\n').toStdString();
}

TEST_F(NodeCmdClipboardTest, RecycleThenDeleteFromTheBinLeavesOnlyGarbage)
{
    // Alpha gets a body and an attachment dropped on it.
    const QString file = Home.FilePath("note.txt");
    WriteWholeFile(file, QByteArray("attached text ").repeated(100));
    TBlobOptField opt;
    opt.FC_OWNER = QStringLiteral("TB_KENNODE.%1.FN_NODEDATA").arg(Alpha);
    opt.FN_BDT = 1;
    TbwBlobWriter::FileToBlob(file, NB()->Docbase(), 0, pkmDeflate, &opt);
    NB()->UpdateNodeInfo(Alpha, "FN_NODEDATA", NB()->GetBodyBlobId(Alpha));
    ASSERT_NE(Sql(NB(), "select FN_NODEDATA from TB_KENNODE where FN_NODEID=?", {Alpha}).toLongLong(), 0);
    DragDropFile(file, "Alpha");
    TAB_TRY_EQ(
        Sql(NB(), "select count(*) from TB_BLOB where FC_OWNER like ?", {QString("TB_KENNODE.%1%").arg(Alpha)}).toInt(),
        2);
    EXPECT_EQ(Current(), "Alpha");

    // A node with children is refused; the bin itself too.
    Select("Folder");
    Key(Qt::Key_Delete);
    EXPECT_EQ(Boxes.Boxes().last().Text, "Node [Folder] has sub notes, can't be deleted!");
    EXPECT_EQ(Sql(NB(), "select FN_PNODEID from TB_KENNODE where FN_NODEID=?", {Folder}).toInt(), 0);

    // Delete with Yes: Alpha becomes the last child of the bin.
    Select("Alpha");
    Boxes.Queue(mrYes);
    Key(Qt::Key_Delete);
    EXPECT_EQ(Boxes.Boxes().last().Text, "Are you sure to delete this Node [Alpha]?");
    EXPECT_EQ(Sql(NB(), "select FN_PNODEID from TB_KENNODE where FN_NODEID=?", {Alpha}).toInt(), RecyBin);
    EXPECT_EQ(Children(NB(), RecyBin).last(), "Alpha");
    EXPECT_EQ(Current(), "Beta"); // the next sibling

    // Inside the bin: deleted for good with its blobs; only garbage rows stay.
    const int garbage = Sql(NB(), "select count(*) from TB_GARBAGE").toInt();
    Expand("Recycle Bin");
    TAB_TRY(Find("Alpha").isValid());
    Select("Alpha");
    EXPECT_FALSE(Act("actCopyBranch")->isEnabled());
    Boxes.Queue(mrYes);
    Key(Qt::Key_Delete);
    EXPECT_FALSE(Find("Alpha").isValid());
    EXPECT_EQ(Sql(NB(), "select count(*) from TB_KENNODE where FN_NODEID=?", {Alpha}).toInt(), 0);
    EXPECT_EQ(Sql(NB(), "select count(*) from TB_BLOB where FC_OWNER like ?", {QString("TB_KENNODE.%1.%").arg(Alpha)})
                  .toInt(),
              0);
    EXPECT_GT(Sql(NB(), "select count(*) from TB_GARBAGE").toInt(), garbage);
    EXPECT_TRUE(Errors.Messages.isEmpty()) << Errors.Messages.join('\n').toStdString();
}

TEST_F(NodeCmdClipboardTest, DragASubtreeFromTheKenbaseIntoTheNotebaseAndBack)
{
    Expand("Kenbase");
    TAB_TRY(Find("K branch").isValid());
    const qint32 leaves = Sql(KbDM(), "select count(*) from TB_KENNODE").toInt();

    // Dropped on Folder: copied into the notebase with new ids and deleted
    // from the kenbase.
    DragDrop("K branch", "Folder", amAddChildLast);
    EXPECT_EQ(Children(NB(), Folder), QStringList({"Inner", "K branch"}));
    const qint32 moved = IdOf(NB(), "K branch");
    EXPECT_EQ(Children(NB(), moved), QStringList({"K leaf 1", "K leaf 2"}));
    EXPECT_EQ(IdOf(KbDM(), "K branch"), 0);
    EXPECT_EQ(Sql(KbDM(), "select count(*) from TB_KENNODE").toInt(), leaves - 3);
    EXPECT_EQ(Current(), "K branch");
    EXPECT_FALSE(TreeChildren("Kenbase").contains("K branch"));

    // And back, after K doc at the kenbase's top level.
    DragDrop("K branch", "K doc", amInsertAfter);
    EXPECT_EQ(Children(KbDM(), 0).mid(1), QStringList({"K doc", "K branch"})); // after the template's own node
    EXPECT_EQ(Children(KbDM(), IdOf(KbDM(), "K branch")), QStringList({"K leaf 1", "K leaf 2"}));
    EXPECT_EQ(Children(NB(), Folder), QStringList({"Inner"}));
    EXPECT_EQ(Sql(NB(), "select count(*) from TB_KENNODE where FC_TITLE like 'K %'").toInt(), 0);

    // No drop onto the dragged node itself or below it.
    QAbstractItemModel* model = Tree->model();
    std::unique_ptr<QMimeData> data(model->mimeData({Find("Folder")}));
    EXPECT_FALSE(model->canDropMimeData(data.get(), Qt::MoveAction, -1, 0, Find("Folder")));
    Expand("Folder");
    TAB_TRY(Find("Inner").isValid());
    EXPECT_FALSE(model->canDropMimeData(data.get(), Qt::MoveAction, -1, 0, Find("Inner")));
    EXPECT_TRUE(Errors.Messages.isEmpty()) << Errors.Messages.join('\n').toStdString();
}

TEST_F(NodeCmdClipboardTest, CutAndPasteAcrossBases)
{
    Expand("Kenbase");
    TAB_TRY(Find("K doc").isValid());
    // Notebase node into the kenbase, pasted as the anchor's child.
    Select("Beta");
    Key(Qt::Key_X, Qt::ControlModifier);
    Select("Kenbase");
    Act("actPasteChild")->trigger();
    EXPECT_EQ(Children(KbDM(), 0).last(), "Beta");
    EXPECT_EQ(IdOf(NB(), "Beta"), 0);
    EXPECT_EQ(TreeChildren("Kenbase").last(), "Beta");
    EXPECT_EQ(Current(), "Beta");

    // Kenbase node into the notebase, after Alpha.
    Select("K doc");
    Key(Qt::Key_X, Qt::ControlModifier);
    Select("Alpha");
    Key(Qt::Key_V, Qt::ControlModifier);
    const QStringList top = Children(NB(), 0);
    EXPECT_EQ(top.indexOf("Alpha") + 1, top.indexOf("K doc"));
    EXPECT_EQ(IdOf(KbDM(), "K doc"), 0);
    EXPECT_TRUE(Errors.Messages.isEmpty()) << Errors.Messages.join('\n').toStdString();
}

TEST_F(NodeCmdClipboardTest, CancelALargeCrossBaseCopyHalfWay)
{
    TDocbaseDM* kb = NB()->PrepDocbase(Kb);
    const qint32 big = Add(kb, 0, "Big", 1);
    for (int i = 0; i < 200; ++i)
        Add(kb, big, QStringLiteral("part %1").arg(i), 1);
    const int kbRows = Sql(kb, "select count(*) from TB_KENNODE").toInt();
    const int nbRows = Sql(NB(), "select count(*) from TB_KENNODE").toInt();
    Expand("Kenbase");
    TAB_TRY(Find("Big").isValid());

    // Each step is a second later: the dialog shows after a few nodes; the
    // user then clicks Cancel and confirms.
    qint64 clock = 0;
    auto prevTicks = TbwProgressDialog::SetTickSource([&] { return clock += 1000; });
    InstallStoreProgressDialog();
    TProgressCanceller user;

    Select("Big");
    Key(Qt::Key_C, Qt::ControlModifier);
    Select("Alpha");
    Key(Qt::Key_V, Qt::ControlModifier);
    user.Stop();
    SetStoreProgress(nullptr);
    TbwProgressDialog::SetTickSource(prevTicks);

    EXPECT_EQ(user.Clicks(), 1);
    // Nothing half-copied stays in the notebase; the source is whole.
    EXPECT_EQ(Sql(NB(), "select count(*) from TB_KENNODE").toInt(), nbRows);
    EXPECT_EQ(Sql(kb, "select count(*) from TB_KENNODE").toInt(), kbRows);
    EXPECT_FALSE(TreeChildren("").contains("Big"));
    EXPECT_TRUE(Errors.Messages.isEmpty()) << Errors.Messages.join('\n').toStdString();

    // Uncancelled, the whole subtree arrives.
    Form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(Form.get(), WaitGuardMs));
    Select("Big");
    Key(Qt::Key_C, Qt::ControlModifier);
    Select("Alpha");
    Key(Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(Sql(NB(), "select count(*) from TB_KENNODE").toInt(), nbRows + 201);
}

TEST_F(NodeCmdClipboardTest, BodyExportAndDeleteAnchorsAndDropsFromOutside)
{
    // Alpha's body, stored under a name with path parts and a control
    // character: exported under a cleaned name, with the stored bytes.
    const QString file = Home.FilePath("body.txt");
    const QByteArray bytes = QByteArray("body bytes ").repeated(50);
    WriteWholeFile(file, bytes);
    TBlobOptField opt;
    opt.FC_OWNER = QStringLiteral("TB_KENNODE.%1.FN_NODEDATA").arg(Alpha);
    opt.FC_ORIGNAME = QStringLiteral("../up/na\tme.txt");
    opt.FN_BDT = 1;
    // Stored outside the base, in its external-storage folder.
    TSQLDatabase& db = *NB()->Docbase();
    const QVariant threshold = Sql(NB(), "select FN_ESTHRESHOD from TB_DBSMRY where FN_DBSID=1", {});
    TSQLDataBaseHelper::ExecSql(db, "update TB_DBSMRY set FN_ESTHRESHOD=1 where FN_DBSID=1");
    TbwBlobWriter::FileToBlob(file, NB()->Docbase(), 0, pkmDeflate, &opt);
    TSQLDataBaseHelper::ExecSql(db, "update TB_DBSMRY set FN_ESTHRESHOD=? where FN_DBSID=1", {}, {threshold});
    const qint64 blob = NB()->GetBodyBlobId(Alpha);
    ASSERT_EQ(Sql(NB(), "select FN_SAVEMODE from TB_BLOB where FN_BLOBID=?", {blob}).toInt(), 2);
    const QString extFile =
        BlobExtFileName(db, Sql(NB(), "select FG_BLOBGID from TB_BLOB where FN_BLOBID=?", {blob}).toString());
    ASSERT_TRUE(QFile::exists(extFile));
    NB()->UpdateNodeInfo(Alpha, "FN_NODEDATA", blob);
    QString proposed;
    const QString target = Home.FilePath("exported.txt");
    auto prevAsker = TDocNavCmds::SetSaveFileAsker([&](QWidget*, const QString& AProposed) {
        proposed = AProposed;
        return target;
    });
    Select("Alpha");
    Act("actExportBody")->trigger();
    EXPECT_EQ(proposed, ".._up_na_me.txt");
    EXPECT_EQ(ReadWholeFile(target), bytes);

    // Without a body: a warning, no dialog.
    proposed.clear();
    Select("Beta");
    Act("actExportBody")->trigger();
    EXPECT_EQ(Boxes.Boxes().last().Text, "Current Node has no body");
    EXPECT_TRUE(proposed.isEmpty());
    TDocNavCmds::SetSaveFileAsker(prevAsker);

    // Deleting Alpha's body, confirmed: the node keeps no body and the row goes.
    Select("Alpha");
    Boxes.Queue(mrYes);
    Act("actDelBody")->trigger();
    EXPECT_EQ(Boxes.Boxes().last().Text, "Are you sure that you want to delete the node's body?");
    EXPECT_TRUE(Sql(NB(), "select FN_NODEDATA from TB_KENNODE where FN_NODEID=?", {Alpha}).isNull() ||
                Sql(NB(), "select FN_NODEDATA from TB_KENNODE where FN_NODEID=?", {Alpha}).toLongLong() == 0);
    EXPECT_EQ(Sql(NB(), "select count(*) from TB_BLOB where FN_BLOBID=?", {blob}).toInt(), 0);
    // Its external file goes at once, not only when the base is closed.
    EXPECT_FALSE(QFile::exists(extFile));

    // A kenbase row dropped after Beta anchors it; a second drop is refused,
    // and so is an anchor inside a kenbase.
    const QUuid other = QUuid::fromString(
        TSQLDataBaseHelper::QueryValue(*NB()->Docbase(), "select FG_DBGUID from TB_DBSMRY where FN_DBSID=?", {},
                                       {NB()->NewKenbase(Path("two.tkb"))})
            .toString());
    QMimeData row;
    row.setData(DocNavKenbaseMime, (DbGuidText(other) + "\nKenbase Two").toUtf8());
    QAbstractItemModel* model = Tree->model();
    const auto dropOn = [&](const QMimeData& AData, const QString& ATarget, int ARow) {
        const QModelIndex at = Find(ATarget);
        const QModelIndex parent = ARow < 0 ? at : at.parent();
        ASSERT_TRUE(model->canDropMimeData(&AData, Qt::CopyAction, ARow < 0 ? -1 : at.row() + ARow, 0, parent));
        model->dropMimeData(&AData, Qt::CopyAction, ARow < 0 ? -1 : at.row() + ARow, 0, parent);
    };
    dropOn(row, "Beta", 1);
    TAB_TRY(Find("Kenbase Two").isValid());
    EXPECT_EQ(Sql(NB(), "select count(*) from TB_KENNODE where FN_NODETYPE=23 and FG_REFDBGUID=?", {DbGuidText(other)})
                  .toInt(),
              1);
    const int boxes = Boxes.Count();
    dropOn(row, "Alpha", 1);
    ASSERT_TRUE(Boxes.CameAfter(boxes));
    EXPECT_EQ(Boxes.Count(), boxes + 1);
    EXPECT_EQ(Boxes.Boxes().last().Text, "The Kenbase has an anchor already, can't be anchored again");
    Expand("Kenbase");
    TAB_TRY(Find("K doc").isValid());
    QMimeData third;
    third.setData(DocNavKenbaseMime, (DbGuidText(QUuid::createUuid()) + "\nNowhere").toUtf8());
    dropOn(third, "K doc", -1);
    ASSERT_TRUE(Boxes.CameAfter(boxes + 1));
    EXPECT_EQ(Boxes.Count(), boxes + 2);
    EXPECT_EQ(Boxes.Boxes().last().Text, "Kenbase can only anchor to the Notebase");

    // Text from another program: a rich-text node titled by its first line.
    QMimeData text;
    text.setText("  \n  Dropped title  \nmore");
    dropOn(text, "Folder", -1);
    EXPECT_EQ(Children(NB(), Folder), QStringList({"Inner", "Dropped title"}));

    // A node dragged with Ctrl: the drop popup, and its link item makes a
    // shortcut to the dragged node.
    Select("Beta");
    std::unique_ptr<QMimeData> drag(model->mimeData({Find("Beta")}));
    TbwTreeNode* folder = Nav->NodeOf(Find("Folder"));
    Nav->Cmds()->Drop(drag.get(), folder, amAddChildLast, Qt::ControlModifier);
    QMenu* popup = Nav->findChild<QMenu*>("ppmDropNode");
    TAB_TRY(popup->isVisible());
    QAction* link = popup->findChild<QAction*>("tbiMakeNodeLink");
    QTest::mouseClick(popup, Qt::LeftButton, {}, popup->actionGeometry(link).center());
    TAB_TRY_EQ(Children(NB(), Folder).size(), 3);
    EXPECT_EQ(Sql(NB(), "select FN_REFNODEID from TB_KENNODE where FN_PNODEID=? and FN_NODETYPE=21", {Folder}).toInt(),
              Beta);
    EXPECT_EQ(Sql(NB(), "select FN_PNODEID from TB_KENNODE where FN_NODEID=?", {Beta}).toInt(), 0);
    EXPECT_TRUE(Errors.Messages.isEmpty()) << Errors.Messages.join('\n').toStdString();
}

TEST_F(NodeCmdClipboardTest, SuperPasteGoesToItsHandlerWhereItIsAllowed)
{
    QStringList called;
    const TDocNavFrame::TSuperPasteHandler previous = TDocNavFrame::SuperPasteHandler();
    TDocNavFrame::SetSuperPasteHandler([&](TDocNavFrame* AFrame, TbwTreeNode* ANode) {
        EXPECT_EQ(AFrame, Nav);
        called << TDocNavFrame::KenNode(ANode)->FTitle;
    });
    Select("Beta");
    Act("actSuperPaste")->trigger();
    EXPECT_EQ(called, QStringList({"Beta"}));

    // Not on a file shortcut, nor inside the recycle bin.
    Add(NB(), Folder, "file.txt", ntFileShortCut);
    Expand("Folder");
    TAB_TRY(Find("file.txt").isValid());
    Select("file.txt");
    EXPECT_FALSE(Act("actSuperPaste")->isEnabled());
    Select("Beta");
    Boxes.Queue(mrYes);
    Key(Qt::Key_Delete);
    Expand("Recycle Bin");
    TAB_TRY(Find("Beta").isValid());
    Select("Beta");
    EXPECT_FALSE(Act("actSuperPaste")->isEnabled());

    // Without a handler it beeps.
    TDocNavFrame::SetSuperPasteHandler(nullptr);
    Select("Alpha");
    const int beeps = Beeps.Count();
    Act("actSuperPaste")->trigger();
    EXPECT_EQ(Beeps.Count(), beeps + 1);
    TDocNavFrame::SetSuperPasteHandler(previous);
    EXPECT_EQ(called.size(), 1);
}
