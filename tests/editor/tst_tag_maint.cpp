// The tag dialog: the names handed in, the check boxes and their layout,
// maintaining the tag list and what that does to the usage rows.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QInputMethodEvent>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QTest>

#include "support/GuiTry.h"
#include "common/base/bwMlsText.h"
#include "common/memtable/bwMemTable.h"
#include "editor/attach/ui/tsTagMaintFm.h"
#include "store/tst_docbase_fixture.h"
#include "support/TestSupport.h"

namespace {

// Every test starts from an empty TB_KENTAG, so the dialog lists only the tags the test adds
// through Tag, in their FN_SIBORD order.
class TagDialog : public TDocbaseFixture {
protected:
    void SetUp() override
    {
        TDocbaseFixture::SetUp();
        Exec("delete from TB_KENTAG");
    }
    void TearDown() override
    {
        // The dialog is destroyed before the base fixture's teardown runs, so the form never
        // outlives the fixture it reads from.
        FForm.reset();
        TDocbaseFixture::TearDown();
    }

    // Inserts a tag with its sibling order and returns the id the database assigned, looked up by
    // name, so each name should be inserted only once per test.
    qint64 Tag(const QString& AName, qint64 AOrder)
    {
        Exec("insert into TB_KENTAG(FC_NAME,FN_SIBORD) values(?,?)", {AName, AOrder});
        return Int("select FN_TAGID from TB_KENTAG where FC_NAME=?", {AName});
    }
    // The form works on FRec, so FRec.TagList is set first and read back after OK. An ASSERT
    // failure here returns only from Open, not from the calling test.
    void Open(const QString& ATagList, int AWidth = 520)
    {
        FRec.TagList = ATagList;
        FForm = std::make_unique<TTagMaintForm>(nullptr, &FRec);
        FForm->resize(AWidth, 360);
        FForm->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(FForm.get(), WaitGuardMs));
    }
    // Names of the checked boxes in the order TagBoxes gives them, which is the pick page's order.
    QStringList Checked()
    {
        QStringList names;
        for (QCheckBox* box : FForm->TagBoxes())
            if (box->isChecked())
                names.append(box->text());
        return names;
    }
    // First box whose caption is AText, or nullptr when no tag has that name.
    QCheckBox* Box(const QString& AText)
    {
        for (QCheckBox* box : FForm->TagBoxes())
            if (box->text() == AText)
                return box;
        return nullptr;
    }
    // Clicks a box on its indicator, as the user does.
    void Click(QCheckBox* ABox) { QTest::mouseClick(ABox, Qt::LeftButton, {}, QPoint(8, ABox->height() / 2)); }
    QPushButton* Button(const char* AName) { return FForm->findChild<QPushButton*>(QString::fromLatin1(AName)); }
    QTableView* Grid() { return FForm->findChild<QTableView*>("DBGridEh1"); }
    QTabWidget* Pages() { return FForm->findChild<QTabWidget*>("pgcTags"); }
    // Clicks the centre of the tab so the switch goes through the tab bar as a user's click would,
    // which lets the form refuse it while an edit is pending.
    void ClickPage(int AIndex)
    {
        QTabBar* bar = Pages()->tabBar();
        QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(AIndex).center());
    }
    // Types into the cell editor that has the focus, or opens one with F2.
    void TypeName(const QString& AText, int ARow = -1)
    {
        // With a row given, column 1 of that row is made current and F2 opens its editor. With -1,
        // the editor already holding the focus (such as the one Add opened) is used.
        if (ARow >= 0) {
            Grid()->setFocus();
            Grid()->setCurrentIndex(Grid()->model()->index(ARow, 1));
            QTest::keyClick(Grid(), Qt::Key_F2);
        }
        QWidget* editor = QApplication::focusWidget();
        ASSERT_NE(editor, nullptr);
        // Ctrl+A selects the old text so that the commit or Delete replaces it rather than adding
        // to it.
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        if (AText.isEmpty()) {
            QTest::keyClick(editor, Qt::Key_Delete);
        } else {
            // Text beyond ASCII arrives as an input method's commit.
            QInputMethodEvent typed;
            typed.setCommitString(AText);
            QApplication::sendEvent(editor, &typed);
        }
        // The guarded pointer turns null once the view deletes the editor, so the wait below
        // proves the edit was committed and not left open.
        const QPointer<QWidget> open(editor);
        QTest::keyClick(editor, Qt::Key_Return);
        // The view commits and closes the editor after the key.
        VB_TRY_VERIFY(open.isNull());
    }
    // Scans the name column (1) of the grid's model and returns -1 when no row has the name.
    int GridRowOf(const QString& AName)
    {
        for (int r = 0; r < Grid()->model()->rowCount(); ++r)
            if (Grid()->model()->index(r, 1).data().toString() == AName)
                return r;
        return -1;
    }
    qint64 AltVer(qint64 AUsageId)
    {
        return Int("select FN_ALTVER from TB_KENUSAGE where FN_USAGEID=?", {AUsageId});
    }
    // Each usage row gets a new node id from FNodeCount (1, 2, 3…). The largest usage id is
    // returned as the row just inserted.
    qint64 Usage(const QString& AIds)
    {
        Exec("insert into TB_KENUSAGE(FG_DBGUID,FN_NODEID,FC_KENTAG) values(?,?,?)",
             {QString::fromLatin1(BaseGuid), ++FNodeCount, AIds});
        return Int("select max(FN_USAGEID) from TB_KENUSAGE");
    }

    TTagMaintFormRec FRec;
    std::unique_ptr<TTagMaintForm> FForm;
    int FNodeCount = 0;
};

TEST_F(TagDialog, NamesWithFullWidthSemicolonsAndLineBreaksAreCheckedAndUnknownOnesAdded)
{
    Tag("a", 100);
    Tag("z", 200);
    QString list = QStringLiteral("a；b\r\nc");
    // The runner stands in for the modal loop: it shows the form, checks the boxes offered, clicks
    // OK and hands the form's result back to EditTagList.
    TQuarnForm::TModalRunner previous = TQuarnForm::SetModalRunner([this](TQuarnForm* AForm) {
        auto* form = static_cast<TTagMaintForm*>(AForm);
        form->show();
        QStringList shown, checked;
        for (QCheckBox* box : form->TagBoxes()) {
            shown.append(box->text());
            if (box->isChecked())
                checked.append(box->text());
        }
        // Known tags come first in their order, a then z, followed by the unknown names b and c in
        // the order they appeared in the list.
        EXPECT_EQ(shown, (QStringList{"a", "z", "b", "c"}));
        EXPECT_EQ(checked, (QStringList{"a", "b", "c"}));
        EXPECT_EQ(form->GetCheckedTags(false), "a;b;c");
        QTest::mouseClick(form->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
        return form->result();
    });
    const bool ok = EditTagList(nullptr, list);
    TQuarnForm::SetModalRunner(previous);
    EXPECT_TRUE(ok);
    EXPECT_EQ(list, "a;b;c");
    // The highest existing order is 200 (z), so b is added at 300 and c at 400, each 100 past the
    // one before.
    EXPECT_EQ(Int("select FN_SIBORD from TB_KENTAG where FC_NAME='b'"), 300);
    EXPECT_EQ(Int("select FN_SIBORD from TB_KENTAG where FC_NAME='c'"), 400);
    EXPECT_EQ(Int("select count(*) from TB_KENTAG"), 4);
}

TEST_F(TagDialog, ChecksAreRestoredClearedAndReturnedAsIdsOrNames)
{
    const qint64 a = Tag("a", 100);
    Tag("b", 200);
    const qint64 c = Tag("c", 300);
    Open("c;a");
    // With true, the ids come wrapped as ";id;id;" in box order, so a comes before c even though
    // "c;a" was handed in. With false, the names are joined by ';'.
    EXPECT_EQ(FForm->GetCheckedTags(true), QStringLiteral(";%1;%2;").arg(a).arg(c));
    EXPECT_EQ(FForm->GetCheckedTags(false), "a;c");
    // A box's bold font follows its checked state, changing with each click.
    EXPECT_TRUE(Box("a")->font().bold());
    EXPECT_FALSE(Box("b")->font().bold());

    Click(Box("a"));
    EXPECT_FALSE(Box("a")->font().bold());
    Click(Box("b"));
    EXPECT_TRUE(Box("b")->font().bold());
    EXPECT_EQ(Checked(), (QStringList{"b", "c"}));
    // Restore brings back the checks from the list the dialog was opened with.
    QTest::mouseClick(Button("btnRestore"), Qt::LeftButton);
    EXPECT_EQ(Checked(), (QStringList{"a", "c"}));
    QTest::mouseClick(Button("btnCheckAll"), Qt::LeftButton);
    EXPECT_EQ(Checked(), (QStringList{"a", "b", "c"}));
    QTest::mouseClick(Button("btnUncheckAll"), Qt::LeftButton);
    EXPECT_TRUE(Checked().isEmpty());
    EXPECT_EQ(FForm->GetCheckedTags(true), "");

    // OK with nothing checked hands back an empty list.
    QTest::mouseClick(Button("btnOK"), Qt::LeftButton);
    EXPECT_EQ(FForm->result(), int(QDialog::Accepted));
    EXPECT_EQ(FRec.TagList, "");
}

TEST_F(TagDialog, BoxesAreLaidOutInColumnsOf160PixelsAndOneColumnWhenNarrow)
{
    for (int i = 0; i < 7; ++i)
        Tag(QStringLiteral("t%1").arg(i), 100 * (i + 1));
    for (const int width : {160, 700}) {
        Open(QString(), width);
        const int viewport = FForm->findChild<QScrollArea*>("ScrollBox1")->viewport()->width();
        // For example, a 680-pixel viewport gives (680-10)/160 = 4 columns, each 170 wide. Box 5
        // then sits at x = 5 + 1*170 = 175 and y = 5 + 1*20 = 25.
        const int columns = std::max(1, (viewport - 10) / 160);
        if (viewport < 170)
            EXPECT_EQ(columns, 1);
        else
            EXPECT_GT(columns, 1) << viewport;
        const QList<QCheckBox*> boxes = FForm->TagBoxes();
        ASSERT_EQ(boxes.size(), 7);
        for (int i = 0; i < boxes.size(); ++i) {
            EXPECT_EQ(boxes.at(i)->x(), 5 + (i % columns) * (viewport / columns)) << width << " box " << i;
            EXPECT_EQ(boxes.at(i)->y(), 5 + (i / columns) * 20) << width << " box " << i;
            EXPECT_TRUE(boxes.at(i)->isVisible());
        }
    }
}

TEST_F(TagDialog, NewTagsAreCheckedBeforeTheyAreStoredAndAPendingEditKeepsThePage)
{
    Tag("a", 100);
    Tag("b", 200);
    Open("a");
    ClickPage(1);
    ASSERT_EQ(Pages()->currentIndex(), 1);
    TMsgBoxAnswerer answers;

    // The row that is current when Add is pressed decides where the new row goes. Here b is
    // current, so the neighbours are a and b.
    Grid()->setCurrentIndex(Grid()->model()->index(GridRowOf("b"), 1));
    QTest::mouseClick(Button("btnAddTag"), Qt::LeftButton);
    ASSERT_TRUE(FForm->Table()->IsEditing());
    const struct {
        const char* Typed;
        const char* Message;
    } refused[] = {
        {"", "433\\ErrTag"},
        {"x;y", "433\\TagWoSemic"},
        {"x\xef\xbc\x9by", "433\\TagWoSemic"},
        {"a", "433\\TagHasExist"},
    };
    int boxes = 0;
    for (const auto& r : refused) {
        // The first name goes into the editor the add opened; later ones
        // into the row still being inserted.
        TypeName(QString::fromUtf8(r.Typed), boxes == 0 ? -1 : FForm->Table()->RecNo());
        // Each refused name brings up exactly one message box, so the count rises by one per
        // entry.
        ASSERT_EQ(answers.Count(), ++boxes) << r.Typed;
        EXPECT_EQ(answers.Boxes().last().Text, MlsText(QString::fromLatin1(r.Message))) << r.Typed;
        EXPECT_TRUE(FForm->Table()->IsEditing()) << r.Typed;
    }

    // Leaving the page with the pending row is refused.
    ClickPage(0);
    EXPECT_EQ(Pages()->currentIndex(), 1);
    EXPECT_EQ(answers.Boxes().last().Text, MlsText(QStringLiteral("433\\ExitEdit")));

    // A good name is stored between the neighbours' orders.
    TypeName(QStringLiteral("mid"), FForm->Table()->RecNo());
    EXPECT_FALSE(FForm->Table()->IsEditing());
    // The stored row lies between a (100) and b (200) and takes their midpoint, 150.
    EXPECT_EQ(Int("select FN_SIBORD from TB_KENTAG where FC_NAME='mid'"), 150);

    // Back on the pick page the new tag shows and the old check stays.
    ClickPage(0);
    EXPECT_EQ(Pages()->currentIndex(), 0);
    ASSERT_NE(Box("mid"), nullptr);
    EXPECT_EQ(Checked(), (QStringList{"a"}));
    // The pick page rebuilds its boxes from the stored tags: a, mid and b.
    EXPECT_EQ(FForm->TagBoxes().size(), 3);
}

TEST_F(TagDialog, RenamingOrDeletingATagTouchesOnlyTheUsageRowsThatCarryIt)
{
    const qint64 t1 = Tag("one", 100);
    const qint64 t2 = Tag("two", 200);
    // Usage rows: one carries both ids, one only 12, and one an id written as t1's digits twice.
    // Only a match on the whole ";id;" entry leaves that last row alone.
    Exec("update TB_KENTAG set FN_TAGID=12 where FN_TAGID=?", {t2});
    const QString id1 = QString::number(t1);
    const qint64 carries = Usage(QStringLiteral(";%1;12;").arg(id1));
    const qint64 other = Usage(QStringLiteral(";12;"));
    const qint64 lookalike = Usage(QStringLiteral(";%1%1;").arg(id1));
    Open("one;two");
    ClickPage(1);
    // AltVer rises on every usage row the dialog touches, so comparing against these values shows
    // which rows changed.
    const qint64 before[] = {AltVer(carries), AltVer(other), AltVer(lookalike)};

    TypeName(QStringLiteral("uno"), GridRowOf("one"));
    EXPECT_EQ(Int("select count(*) from TB_KENTAG where FC_NAME='uno'"), 1);
    EXPECT_GT(AltVer(carries), before[0]);
    EXPECT_EQ(AltVer(other), before[1]);
    EXPECT_EQ(AltVer(lookalike), before[2]);

    // Renamed while checked: the pick page shows the new name still checked.
    ClickPage(0);
    EXPECT_EQ(Checked(), (QStringList{"uno", "two"}));

    ClickPage(1);
    // The first confirmation is answered No, so the tag survives. Yes is queued before the second
    // click.
    TMsgBoxAnswerer answers(mrNo);
    const qint64 afterRename = AltVer(carries);
    Grid()->setCurrentIndex(Grid()->model()->index(GridRowOf("uno"), 1));
    QTest::mouseClick(Button("btnDelTag"), Qt::LeftButton);
    EXPECT_EQ(answers.Count(), 1);
    EXPECT_EQ(Int("select count(*) from TB_KENTAG where FC_NAME='uno'"), 1);
    answers.Queue(mrYes);
    QTest::mouseClick(Button("btnDelTag"), Qt::LeftButton);
    EXPECT_EQ(Int("select count(*) from TB_KENTAG where FC_NAME='uno'"), 0);
    EXPECT_GT(AltVer(carries), afterRename);
    EXPECT_EQ(AltVer(other), before[1]);
    // The id stays in the usage row.
    EXPECT_EQ(TSQLDataBaseHelper::QueryValue(DB(), "select FC_KENTAG from TB_KENUSAGE where FN_USAGEID=?", {},
                                             {carries}),
              QVariant(QStringLiteral(";%1;12;").arg(id1)));
    ClickPage(0);
    EXPECT_EQ(Checked(), (QStringList{"two"}));
}

} // namespace
