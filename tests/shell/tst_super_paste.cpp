// Super paste from the document navigator: snapshots copied to the system
// clipboard are mapped onto the parts of a new node in the dialog's tree (by
// clicks and the part combo), OK makes the node beside or under the focused
// node, fills its parts in the base and drops the used snapshots; the rules
// refuse what a part cannot take.

#include <QAbstractItemView>
#include <QBuffer>
#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeView>

#include "common/base/bwFormat.h"
#include "common/base/bwMlsText.h"
#include "common/doc/bwRvContainer.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/ui/tree/bwTreeModel.h"
#include "common/ui/tree/bwVirtualTrees.h"
#include "editor/clipsnap/tsClipSnap.h"
#include "editor/clipsnap/tsSuperPasteRules.h"
#include "editor/clipsnap/ui/tsSuperPasteFm.h"
#include "editor/framework/ui/tsEditorDM.h"
#include "editor/nodeedit/ui/tsMiniRVEdtr.h"
#include "editor/richtext/ui/tsRichViewEdit.h"
#include "editor/richtext/ui/tsRvfDocES.h"
#include "shell/docnav/ui/tsDocNavFrm.h"
#include "shell/docnav/ui/tsDocNavSuperPaste.h"
#include "shell/main/ui/tsTesselFm.h"
#include "store/notebase/tsDbIdentity.h"
#include "tst_docnav_window.h"

namespace {

QImage Picture()
{
    QImage image(16, 10, QImage::Format_RGB32);
    image.fill(Qt::blue);
    return image;
}

class SuperPasteClipboardTest : public KenbaseNavTest {
protected:
    TEditorDM* Module() const { return EditorDM(); }
    static QVariant Value(TSQLDatabase& ADB, const QString& ASql, const QVariantList& AArgs)
    {
        return TSQLDataBaseHelper::QueryValue(ADB, ASql, {}, AArgs);
    }
    // The plain text of a rich blob ("" without one).
    static QString BlobText(TSQLDatabase& ADB, const QVariant& ABlobId)
    {
        const qint64 id = ABlobId.toLongLong();
        return id > 0 ? RvContainerPlainText(ReadBodyBytes(ADB, id)).trimmed() : QString();
    }

    // Copies and waits until the monitor has taken the snapshot.
    void Copy(QMimeData* AData)
    {
        // Notes the newest snapshot's Order before copying and waits for a newer one rather than
        // for the history to grow, because a capped history can drop its oldest item and keep the
        // same size. With an empty history, last is 0, so the first snapshot counts once its Order
        // is above 0.
        const size_t before = Module()->ClipBoardHistory().Items().size();
        const int last = before ? Module()->ClipBoardHistory().Items().back()->Order : 0;
        // QClipboard takes ownership of the QMimeData, so callers allocate it with new and never
        // delete it.
        QGuiApplication::clipboard()->setMimeData(AData);
        TAB_TRY(!Module()->ClipBoardHistory().IsEmpty() && Module()->ClipBoardHistory().Items().back()->Order > last);
    }
    void CopyText(const QString& AText)
    {
        auto* data = new QMimeData;
        data->setText(AText);
        Copy(data);
    }

    // Runs super paste on the navigator node ATitle; AWork acts in the dialog.
    void RunSuperPaste(const QString& ATitle, const std::function<void(TSuperPasteFm*)>& AWork)
    {
        // Fails early and names the title when the navigator has no row of that title.
        const QModelIndex index = Find(ATitle);
        ASSERT_TRUE(index.isValid()) << ATitle.toStdString();
        // Takes the place of the dialog's own modal loop: it shows the form, runs AWork inside it,
        // and returns the form's result, or mrCancel when nothing set one (result 0).
        TQuarnForm::SetModalRunner([&](TQuarnForm* AForm) {
            AForm->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(AForm, WaitGuardMs));
            AWork(static_cast<TSuperPasteFm*>(AForm));
            return AForm->result() ? AForm->result() : int(mrCancel);
        });
        // Opens super paste on the node behind that row; the runner above receives the dialog.
        DocNavSuperPaste(Nav, Nav->NodeOf(index));
    }

    // Top-level rows are the snapshots and their children are the items; column 1 is the "Copy To"
    // cell. For example, Cell(F, 1, 1, 1) is the part cell of the second item of the second
    // snapshot.
    static QModelIndex Cell(TSuperPasteFm* AForm, int ASnap, int ARow, int ACol)
    {
        return AForm->Model()->index(ARow, ACol, AForm->Model()->index(ASnap, 0));
    }
    static QString CellText(TSuperPasteFm* AForm, int ASnap, int ARow)
    {
        // Empty while the row is unmapped, otherwise the name of the part it was mapped to.
        return Cell(AForm, ASnap, ARow, 1).data().toString();
    }
    // Clicks the row's "Copy To" cell and picks the part in its combo with
    // the arrow keys, as a person does.
    static void Map(TSuperPasteFm* AForm, int ASnap, int ARow, int APart)
    {
        QTreeView* tree = AForm->Tree();
        const QModelIndex cell = Cell(AForm, ASnap, ARow, 1);
        // A row that does not exist fails the test here instead of clicking an empty spot.
        ASSERT_TRUE(cell.isValid());
        tree->setFocus();
        tree->scrollTo(cell);
        // The click opens the cell's editor, a combo created as a child of the viewport.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(cell).center());
        QComboBox* combo = nullptr;
        VB_TRY_VERIFY((combo = tree->viewport()->findChild<QComboBox*>()) != nullptr);
        // An unmapped cell's combo starts on entry 0, so APart presses of Down select entry APart;
        // the part constants therefore double as combo indexes.
        ASSERT_EQ(combo->currentIndex(), 0);
        for (int i = 0; i < APart; ++i)
            QTest::keyClick(combo, Qt::Key_Down);
        QTest::keyClick(combo, Qt::Key_Return);
        // Waiting for the combo to disappear ensures Return committed the choice before the next
        // Map or check runs.
        VB_TRY_VERIFY(tree->viewport()->findChild<QComboBox*>() == nullptr);
        // Moves off the cell, so that the next click on it edits again.
        tree->setCurrentIndex(Cell(AForm, ASnap, ARow, 0));
    }
    static void Click(TSuperPasteFm* AForm, const char* AButton)
    {
        auto* button = AForm->findChild<QPushButton*>(AButton);
        ASSERT_TRUE(button) << AButton;
        QTest::mouseClick(button, Qt::LeftButton);
    }

    // The rules refuse a mapping with a beep, so tests compare this count before and after each
    // Map.
    TBeepCounter Beeps;
};

} // namespace

TEST_F(SuperPasteClipboardTest, CopiedItemsBecomeThePartsOfANewNodeAfterTheTarget)
{
    // Starts the monitor, which is off at first, so these copies become snapshots before the
    // dialog opens.
    Module()->StartStopMonitor(nullptr);
    CopyText("My Title");
    auto* rich = new QMimeData;
    rich->setHtml("<p>Body <b>bold</b></p>");
    rich->setText("Body bold");
    Copy(rich);
    auto* picture = new QMimeData;
    picture->setImageData(Picture());
    Copy(picture);
    CopyText("a note");

    // Snapshot 0 gives the title, snapshot 1 its rich row for the body and its plain row for the
    // digest, snapshot 2 its picture row for the body, and snapshot 3 the postil; the keyword
    // stays unmapped.
    RunSuperPaste("Notes", [&](TSuperPasteFm* F) {
        // The three position buttons keep one row; the snapshots get the room.
        auto* position = F->findChild<QGroupBox*>("rgNodePos");
        // A height no larger than its size hint means the group box did not stretch into a second
        // row.
        EXPECT_LE(position->height(), position->sizeHint().height());
        ASSERT_EQ(F->Model()->rowCount(), 4);
        // Top-level rows are labelled by formatting a text code with the snapshot's number,
        // counted from 1.
        EXPECT_EQ(F->Model()->index(0, 0).data().toString(), bwFormat(MlsText("440\\CBSS"), {1}));
        // The picture snapshot still has three item rows; the rules test shows every snapshot gets
        // the same three.
        EXPECT_EQ(F->Model()->rowCount(F->Model()->index(2, 0)), 3);
        Map(F, 0, 0, npTitle);
        Map(F, 1, 1, npBody);
        Map(F, 1, 0, npDigest);
        Map(F, 2, 2, npBody);
        Map(F, 3, 0, npPostil);
        EXPECT_EQ(CellText(F, 1, 1), F->PartName(npBody));
        // None of the five mappings was refused.
        EXPECT_EQ(Beeps.Count(), 0);
        auto* after = F->findChild<QRadioButton*>("rbPosAfter");
        // Clicks near the left edge, on the radio indicator, instead of at the centre of the
        // label.
        QTest::mouseClick(after, Qt::LeftButton, {}, QPoint(5, after->height() / 2));
        ASSERT_TRUE(after->isChecked());
        Click(F, "btnOK");
        // The used snapshots leave; the dialog stays open for the next node.
        VB_TRY_COMPARE(F->Model()->rowCount(), 0);
        EXPECT_TRUE(Module()->ClipBoardHistory().IsEmpty());
        EXPECT_TRUE(F->isVisible());
        Click(F, "btnClose");
        // Close ends the dialog with its own result, mrClose, not with OK or Cancel.
        EXPECT_EQ(F->result(), TSuperPasteFm::mrClose);
    });
    // Errors collects the messages shown during the test; an empty list means OK refused nothing.
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();

    TSQLDatabase& db = *NB()->Docbase();
    const qint32 id = Value(db, "select FN_NODEID from TB_KENNODE where FC_TITLE=?", {"My Title"}).toInt();
    ASSERT_GT(id, 0);
    // Node type 1, with parent 0: the same top level as "Notes".
    EXPECT_EQ(Value(db, "select FN_NODETYPE from TB_KENNODE where FN_NODEID=?", {id}).toInt(), 1);
    EXPECT_EQ(Value(db, "select FN_PNODEID from TB_KENNODE where FN_NODEID=?", {id}).toInt(), 0);
    // The new sibling order must lie strictly between "Notes" and "Last", the node that follows
    // it.
    const qint64 notesOrder = Value(db, "select FN_SIBORD from TB_KENNODE where FN_NODEID=?", {Notes}).toLongLong();
    const qint64 lastOrder = Value(db, "select FN_SIBORD from TB_KENNODE where FC_TITLE='Last'", {}).toLongLong();
    const qint64 order = Value(db, "select FN_SIBORD from TB_KENNODE where FN_NODEID=?", {id}).toLongLong();
    EXPECT_GT(order, notesOrder);
    EXPECT_LT(order, lastOrder);

    // The body: the rich item, then the picture of the later snapshot.
    const qint64 body = Value(db, "select FN_NODEDATA from TB_KENNODE where FN_NODEID=?", {id}).toLongLong();
    ASSERT_GT(body, 0);
    const TRvContainer container = RvContainerFromBytes(ReadBodyBytes(db, body));
    // Both snapshots were mapped to the body, so their content is joined in snapshot order:
    // snapshot 1's rich text comes first, then snapshot 2's single picture.
    EXPECT_TRUE(container.PlainText.startsWith("Body bold")) << container.PlainText.toStdString();
    EXPECT_EQ(container.Pictures.size(), 1);
    // The blob's owner string ties it to this node's FN_NODEDATA column.
    EXPECT_EQ(Value(db, "select FC_OWNER from TB_BLOB where FN_BLOBID=?", {body}).toString(),
              QStringLiteral("TB_KENNODE.%1.FN_NODEDATA").arg(id));
    // The digest comes from the rich snapshot's plain row; the keyword was never mapped, so
    // BlobText yields "".
    EXPECT_EQ(BlobText(db, Value(db, "select FN_DIGEST from TB_KENNODE where FN_NODEID=?", {id})), "Body bold");
    EXPECT_EQ(BlobText(db, Value(db, "select FN_KEYWORD from TB_KENNODE where FN_NODEID=?", {id})), "");
    // The postil is stored in the usage table, keyed by the notebase guid and the node id.
    EXPECT_EQ(BlobText(db, Value(db, "select FN_POSTIL from TB_KENUSAGE where FG_DBGUID=? and FN_NODEID=?",
                                 {DbGuidText(NB()->DBGuid()), id})),
              "a note");

    // The navigator shows the new node after its target.
    const QModelIndex notes = Find("Notes");
    // The navigator row right after "Notes" must be the new node and must map back to the same id.
    EXPECT_EQ(notes.siblingAtRow(notes.row() + 1).data().toString(), "My Title");
    EXPECT_EQ(TDocNavFrame::KenNode(Nav->NodeOf(notes.siblingAtRow(notes.row() + 1)))->FNodeID, id);
}

TEST_F(SuperPasteClipboardTest, PartsRefuseWhatTheyCannotTakeAndOkChecksTheTitle)
{
    // The monitor is off and nothing was copied, so the dialog opens with an empty tree.
    RunSuperPaste("Notes", [&](TSuperPasteFm* F) {
        // Monitor stopped, history empty: nothing to map, OK says so.
        EXPECT_EQ(F->Model()->rowCount(), 0);
        // With nothing mapped, OK reports one message that names the title part as needed, and it
        // creates no node.
        Click(F, "btnOK");
        ASSERT_EQ(Errors.size(), 1) << Errors.join('|').toStdString();
        EXPECT_EQ(Errors.takeFirst(), bwFormat(MlsText("440\\NeedPart"), {F->PartName(npTitle)}));

        auto* monitor = F->findChild<QPushButton*>("btnStartStopMon");
        EXPECT_EQ(monitor->text(), MlsText("425\\StartMon"));
        // The same button toggles the monitor, and its caption switches between two text codes.
        Click(F, "btnStartStopMon");
        EXPECT_TRUE(Module()->MonitorRunning());
        EXPECT_EQ(monitor->text(), MlsText("425\\StopMon"));
        // Snapshot 0 is plain text, 1 is a picture and 2 is rich text with a plain copy.
        CopyText("first");
        auto* picture = new QMimeData;
        picture->setImageData(Picture());
        Copy(picture);
        auto* rich = new QMimeData;
        rich->setHtml("<i>second</i>");
        rich->setText("second");
        Copy(rich);
        // The open dialog adds each new snapshot to its tree without being reopened.
        VB_TRY_COMPARE(F->Model()->rowCount(), 3);

        struct TCase {
            int Snap, Row, Part;
            bool Taken;
        };
        // Only the picture row is accepted as body, and only the rich row as digest; plain rows
        // take the title. Two of the cases map the title on purpose, so OK will later find two
        // sources for it.
        const TCase cases[] = {
            {1, 2, npTitle, false}, {1, 2, npKeyword, false}, {1, 2, npBody, true},
            {2, 1, npTitle, false}, {2, 1, npRemark, false}, {2, 1, npDigest, true},
            {0, 0, npTitle, true},  {2, 0, npTitle, true},
        };
        for (const TCase& c : cases) {
            SCOPED_TRACE(testing::Message() << c.Snap << "/" << c.Row << " as " << c.Part);
            const int beeps = Beeps.Count();
            const QString before = CellText(F, c.Snap, c.Row);
            Map(F, c.Snap, c.Row, c.Part);
            // A refused mapping leaves the cell's earlier text and beeps exactly once; an accepted
            // one shows the part name and does not beep.
            EXPECT_EQ(CellText(F, c.Snap, c.Row), c.Taken ? F->PartName(c.Part) : before);
            EXPECT_EQ(Beeps.Count(), beeps + (c.Taken ? 0 : 1));
        }
        // A row without an item cannot be mapped at all.
        EXPECT_FALSE(Cell(F, 0, 2, 1).flags() & Qt::ItemIsEditable);

        // Two rows mapped to the title make OK refuse with one message; nothing is pasted, and all
        // three snapshots stay.
        Click(F, "btnOK");
        ASSERT_EQ(Errors.size(), 1) << Errors.join('|').toStdString();
        EXPECT_EQ(Errors.takeFirst(), bwFormat(MlsText("440\\OnlyOneSrc"), {F->PartName(npTitle)}));
        EXPECT_EQ(Module()->ClipBoardHistory().Items().size(), 3u);

        // A new snapshot rebuilds the tree: the choices go, the focused row stays.
        F->Tree()->setCurrentIndex(Cell(F, 2, 1, 0));
        CopyText("third");
        VB_TRY_COMPARE(F->Model()->rowCount(), 4);
        EXPECT_EQ(F->Tree()->currentIndex(), Cell(F, 2, 1, 0));
        for (int snap = 0; snap < 3; ++snap)
            for (int row = 0; row < 3; ++row)
                EXPECT_EQ(CellText(F, snap, row), "");

        // The preview follows the focused row.
        VB_TRY_VERIFY(F->TextEditor()->RichViewEdit1()->toPlainText() == "second");
        F->Tree()->setCurrentIndex(Cell(F, 1, 2, 0));
        VB_TRY_VERIFY(!F->Image()->pixmap().isNull());
        F->Tree()->setCurrentIndex(F->Model()->index(0, 0));
        // A snapshot row itself shows a prompt text from a code, not content.
        VB_TRY_VERIFY(F->TextEditor()->RichViewEdit1()->toPlainText() == MlsText("440\\SelContent"));

        // Clearing empties the history, and the second click stops the monitor that this test
        // started.
        Click(F, "btnClearCBSS");
        VB_TRY_COMPARE(F->Model()->rowCount(), 0);
        Click(F, "btnStartStopMon");
        EXPECT_FALSE(Module()->MonitorRunning());
    });
    // Every attempt was refused or cleared, so neither copied text became a node title.
    EXPECT_EQ(Value(*NB()->Docbase(), "select count(*) from TB_KENNODE where FC_TITLE in ('first','second')", {}).toInt(), 0);
}

TEST_F(SuperPasteClipboardTest, UnderAKenbaseAnchorTheNodeGoesToTheTopOfTheKenbase)
{
    // Snapshot 0 becomes the title; keywords are mapped from snapshot 2 first and then from
    // snapshot 1.
    Module()->StartStopMonitor(nullptr);
    CopyText("Anchored");
    CopyText("older words");
    CopyText("newer words");
    RunSuperPaste("Kenbase", [&](TSuperPasteFm* F) {
        ASSERT_EQ(F->Model()->rowCount(), 3);
        Map(F, 0, 0, npTitle);
        Map(F, 2, 0, npKeyword);
        Map(F, 1, 0, npKeyword);
        Click(F, "btnOK");
        VB_TRY_COMPARE(F->Model()->rowCount(), 0);
    });
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();

    // The node is looked up in the docbase FindDocbase returns; the last check below shows that
    // NB()'s own docbase got none.
    TDocbaseDM* kb = NB()->FindDocbase(Kb);
    ASSERT_TRUE(kb);
    TSQLDatabase& db = *kb->Docbase();
    const qint32 id = Value(db, "select FN_NODEID from TB_KENNODE where FC_TITLE='Anchored'", {}).toInt();
    ASSERT_GT(id, 0);
    // Parent 0: the node sits at the top of that docbase.
    EXPECT_EQ(Value(db, "select FN_PNODEID from TB_KENNODE where FN_NODEID=?", {id}).toInt(), 0);
    // Two rows for one part are joined, the older snapshot first.
    EXPECT_EQ(BlobText(db, Value(db, "select FN_KEYWORD from TB_KENNODE where FN_NODEID=?", {id})),
              "older words\nnewer words");
    EXPECT_EQ(Value(*NB()->Docbase(), "select count(*) from TB_KENNODE where FC_TITLE='Anchored'", {}).toInt(), 0);

    // The anchor had not been expanded: no row was made, but it now shows
    // children, among them the new node.
    const QModelIndex anchor = Find("Kenbase");
    // The anchor's children were never loaded, yet it now reports children; expanding it creates
    // the rows, which TAB_TRY waits for.
    EXPECT_TRUE(Nav->Model()->hasChildren(anchor));
    Nav->DocTree()->expand(anchor);
    TAB_TRY(Find("Anchored").isValid());
    EXPECT_EQ(Find("Anchored").parent(), anchor);
}

TEST_F(SuperPasteClipboardTest, OpeningANotebaseStartsTheMonitorAsItsSettingsSay)
{
    // The monitor is off and the cap is at its default until the notebase is opened again.
    EXPECT_FALSE(Module()->MonitorRunning());
    EXPECT_EQ(Module()->ClipBoardHistory().MaxSnapShot(), TClipSnapHistory::DefaultMaxSnapShot);
    TSQLDataBaseHelper::SetCfgItem(*NB()->Docbase(), "USR.MaxCBSS", "2");
    TSQLDataBaseHelper::SetCfgItem(*NB()->Docbase(), "USR.AutoCBMon", "1");
    // The form is dropped and the docbase disconnected so that reopening reads the two new
    // settings.
    Form.reset();
    NB()->DisconnectDocbase();
    NB()->OpenNotebase(Path("nb.tnb"), "pw", false);
    EXPECT_TRUE(Module()->MonitorRunning());
    CopyText("one");
    CopyText("two");
    CopyText("three");
    // With a cap of 2, the third copy pushes out "one", leaving "two" as the oldest. Copy waits on
    // Order, so it returns even though the size stays at 2.
    ASSERT_EQ(Module()->ClipBoardHistory().Items().size(), 2u);
    EXPECT_EQ(Module()->ClipBoardHistory().Items().front()->PlainText->AsString(), "two");
}

TEST_F(SuperPasteClipboardTest, APartPickedWithTheMouseStaysWhenAnotherRowIsClicked)
{
    Module()->StartStopMonitor(nullptr);
    CopyText("picked");
    RunSuperPaste("Notes", [&](TSuperPasteFm* F) {
        QTreeView* tree = F->Tree();
        const QModelIndex cell = Cell(F, 0, 0, 1);
        tree->setFocus();
        // Same path as Map up to the combo, but the part is chosen from the popup list with the
        // mouse.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(cell).center());
        QComboBox* combo = nullptr;
        VB_TRY_VERIFY((combo = tree->viewport()->findChild<QComboBox*>()) != nullptr);
        combo->showPopup();
        QAbstractItemView* list = combo->view();
        VB_TRY_VERIFY(list->isVisible());
        const QModelIndex item = list->model()->index(npTitle, 0);
        list->scrollTo(item);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(item).center());
        // A click on a list item picks it and closes the popup.
        VB_TRY_VERIFY(!list->isVisible());
        // Leaving the cell by a click on another row keeps the choice.
        const QModelIndex other = F->Model()->index(0, 0);
        // Row 0 here is the snapshot row; clicking it ends editing, which must commit the choice
        // instead of dropping it.
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(other).center());
        VB_TRY_VERIFY(tree->viewport()->findChild<QComboBox*>() == nullptr);
        EXPECT_EQ(CellText(F, 0, 0), F->PartName(npTitle));
        Click(F, "btnClose");
    });
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();
}

TEST_F(SuperPasteClipboardTest, TheTreeShowsTheNewNodeAtOnceAsAChildOrASibling)
{
    Module()->StartStopMonitor(nullptr);
    QTreeView* tree = Nav->DocTree();
    // "Last" has no children: it becomes expandable, and Right opens it.
    CopyText("new child");
    // No position button is clicked, so the node is created under "Last" as a child.
    RunSuperPaste("Last", [&](TSuperPasteFm* F) {
        Map(F, 0, 0, npTitle);
        Click(F, "btnOK");
        VB_TRY_COMPARE(F->Model()->rowCount(), 0);
    });
    const QModelIndex last = Find("Last");
    tree->setFocus();
    tree->setCurrentIndex(last);
    // Right only expands a row the tree marks as having children, so this proves "Last" became
    // expandable.
    QTest::keyClick(tree, Qt::Key_Right);
    VB_TRY_VERIFY(tree->isExpanded(last));
    TAB_TRY(Find("new child").isValid());
    EXPECT_EQ(Find("new child").parent(), last);

    // After a node: the row shows right below it.
    CopyText("new sibling");
    RunSuperPaste("Notes", [&](TSuperPasteFm* F) {
        Map(F, 0, 0, npTitle);
        auto* after = F->findChild<QRadioButton*>("rbPosAfter");
        QTest::mouseClick(after, Qt::LeftButton, {}, QPoint(5, after->height() / 2));
        Click(F, "btnOK");
        VB_TRY_COMPARE(F->Model()->rowCount(), 0);
    });
    const QModelIndex below = tree->indexBelow(Find("Notes"));
    EXPECT_EQ(below.data().toString(), "new sibling");
    // The new row must also be scrolled into view, not just inserted.
    EXPECT_TRUE(tree->viewport()->rect().intersects(tree->visualRect(below)));
    EXPECT_TRUE(Errors.isEmpty()) << Errors.join('\n').toStdString();
}
