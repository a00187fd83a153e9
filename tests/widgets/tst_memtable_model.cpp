// The item model over an in-memory table, flat and tree, under
// QAbstractItemModelTester while the table changes; and the edit binder.

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QLineEdit>
#include <QPointer>
#include <QSpinBox>
#include <QTableView>
#include <QTest>

#include "common/memtable/bwMemTableModel.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/ui/memtable/bwMemTableBinder.h"
#include "tests/common/tst_memtable_fixture.h"
#include "tests/editor/tst_english_texts.h"
#include "tests/support/GuiTry.h"
#include "tests/support/TestSupport.h"

namespace {

std::unique_ptr<TMemTableEh> Tree()
{
    // 1 and 5 are top level (5's parent is missing); 2, 3 under 1; 4 under 3;
    // 6 and 7 form a cycle and are not shown.
    return NewNodeTable({{1, 0, 100, "root"},
                         {2, 1, 100, "child a"},
                         {3, 1, 200, "child b"},
                         {4, 3, 100, "grandchild"},
                         {5, 99, 100, "orphan"},
                         {6, 7, 100, "cycle a"},
                         {7, 6, 100, "cycle b"}});
}

// Exercises every kind of change a table goes through.
void ChangeTable(TMemTableEh& t)
{
    t.Locate("FN_ID", 2);
    t.Edit();
    t.SetFieldValue("FC_NAME", "renamed");
    t.Post();
    t.Append();
    t.SetFieldValue("FN_PID", 3);
    t.SetFieldValue("FC_NAME", "new");
    t.Post();
    t.Locate("FN_ID", 4);
    t.Edit();
    t.SetFieldValue("FN_PID", 1);  // moves in the tree
    t.Post();
    t.Locate("FN_ID", 3);
    t.Delete();
    t.SetSortOrder("FC_NAME DESC");
    t.DisableControls();
    t.First();
    t.Edit();
    t.SetFieldValue("FC_NAME", "quiet");
    t.Post();
    t.EnableControls();
    t.Close();
    t.Open();
}

}  // namespace

TEST(MemTableModel, FlatModelPassesTheTester)
{
    auto t = Tree();
    TMemTableModel model(t.get());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_FALSE(model.IsTree());
    EXPECT_EQ(model.rowCount(), 7);
    EXPECT_EQ(model.columnCount(), 4);
    EXPECT_EQ(model.headerData(3, Qt::Horizontal).toString(), "FC_NAME");
    t->FieldDef(3).DisplayLabel = "&Name";  // a caption shared with a labelled field
    EXPECT_EQ(model.headerData(3, Qt::Horizontal).toString(), "Name");
    EXPECT_EQ(model.index(1, 3).data().toString(), "child a");
    ChangeTable(*t);
    EXPECT_EQ(model.rowCount(), 0);  // Open without a data driver: empty again
}

TEST(MemTableModel, TreeModelFollowsParentsAndPassesTheTester)
{
    auto t = Tree();
    t->SetTreeList("FN_ID", "FN_PID");
    TMemTableModel model(t.get());
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
    ASSERT_TRUE(model.IsTree());
    ASSERT_EQ(model.rowCount(), 2);
    const QModelIndex root = model.index(0, 0);
    EXPECT_EQ(model.index(0, 3).data().toString(), "root");
    EXPECT_EQ(model.index(1, 3).data().toString(), "orphan");
    ASSERT_EQ(model.rowCount(root), 2);
    const QModelIndex childB = model.index(1, 0, root);
    EXPECT_EQ(model.index(1, 3, root).data().toString(), "child b");
    ASSERT_EQ(model.rowCount(childB), 1);
    EXPECT_EQ(model.parent(model.index(0, 0, childB)), childB);

    // Editing through the model edits and posts the record.
    EXPECT_TRUE(model.setData(model.index(0, 3, childB), "edited"));
    t->Locate("FN_ID", 4);
    EXPECT_EQ(t->FieldValue("FC_NAME").toString(), "edited");
    EXPECT_EQ(t->State(), dsBrowse);

    ChangeTable(*t);
}

// Another record in edit is posted first; the post may move records, and the
// value must still reach the record of the cell.
TEST(MemTableModel, SetDataPostsAnotherEditFirst)
{
    auto t = NewNodeTable({{1, 0, 100, "a"}, {2, 0, 200, "b"}, {3, 0, 300, "c"}});
    t->SetSortOrder("FN_SIBORD");
    TMemTableModel model(t.get());
    t->First();
    t->Edit();
    t->SetFieldValue("FN_SIBORD", 400);  // "a" goes last when posted
    const QModelIndex b = model.index(1, 3);
    ASSERT_EQ(b.data().toString(), "b");
    EXPECT_TRUE(model.setData(b, "bee"));
    EXPECT_EQ(Texts(*t, "FC_NAME"), QStringList({"bee", "c", "a"}));
    EXPECT_FALSE(t->IsEditing());
}

// A value typed into a cell that its column cannot hold: the cell keeps its
// value, the table leaves the edit, and once the cell editor has closed a
// warning tells why in the user's language (not the exception report).
TEST(MemTableModel, TypedValueTheColumnCannotHoldKeepsTheCellAndWarns)
{
    TEnglishTexts english;
    auto t = NewNodeTable({{1, 0, 100, "a"}, {2, 0, 200, "b"}});
    t->FieldDef(t->FieldIndex("FN_SIBORD")).DisplayLabel = "&Order";
    TMemTableModel model(t.get());
    QTableView view;
    view.setModel(&model);
    view.resize(500, 200);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view, WaitGuardMs));
    TMsgBoxAnswerer boxes;
    std::exception_ptr reported;
    auto previous = SetExceptionHook([&](std::exception_ptr e) {
        try {
            std::rethrow_exception(e);
        } catch (const EAbort&) {
            // the silent abort is no report
        } catch (...) {
            reported = e;
        }
    });

    const struct {
        const char* Typed;
        QVariant Kept;
        const char* Box;  // nullptr: taken without a word
    } cases[] = {
        {"12x", 200, "\"12x\" is not a valid value for Order"},
        {"3.5", 200, "\"3.5\" is not a valid value for Order"},
        {"350", 350, nullptr},
        {"", QVariant(), nullptr},  // an emptied cell holds nothing
    };
    for (const auto& c : cases) {
        const QModelIndex cell = model.index(1, 2);
        view.setCurrentIndex(cell);
        view.setFocus();
        QTest::keyClick(&view, Qt::Key_F2);
        QPointer<QLineEdit> editor = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        ASSERT_NE(editor, nullptr) << c.Typed;
        editor->selectAll();
        QTest::keyClicks(editor, c.Typed);
        if (!*c.Typed)
            QTest::keyClick(editor, Qt::Key_Delete);
        const int before = boxes.Count();
        QTest::keyClick(editor, Qt::Key_Return);
        if (c.Box) {
            ASSERT_TRUE(boxes.CameAfter(before)) << c.Typed;
            EXPECT_EQ(boxes.Count(), before + 1) << c.Typed;
            EXPECT_EQ(boxes.Boxes().last().Kind, TMsgBoxKind::Warning) << c.Typed;
            EXPECT_EQ(boxes.Boxes().last().Text.toStdString(), std::string(c.Box));
        } else {
            QCoreApplication::processEvents();
            EXPECT_EQ(boxes.Count(), before) << c.Typed;
        }
        EXPECT_FALSE(t->IsEditing()) << c.Typed;
        EXPECT_EQ(model.index(1, 2).data(Qt::EditRole), c.Kept) << c.Typed;
        EXPECT_EQ(model.index(1, 3).data().toString(), "b") << c.Typed;
        VB_TRY_VERIFY(!editor || !editor->isVisible());
    }
    SetExceptionHook(previous);
    EXPECT_TRUE(reported == nullptr);
}

TEST(MemTableBinder, WidgetsFollowTheCursorAndEditTheRecord)
{
    auto t = Tree();
    QLineEdit name;
    QSpinBox order;
    order.setRange(0, 100000);
    TbwMemTableBinder binder(t.get());
    binder.Bind(&name, "FC_NAME");
    binder.Bind(&order, "FN_SIBORD");
    EXPECT_EQ(name.text(), "root");
    t->Next();
    EXPECT_EQ(name.text(), "child a");

    name.setFocus();
    QTest::keyClicks(&name, "!");
    EXPECT_EQ(t->State(), dsEdit);
    EXPECT_EQ(t->FieldValue("FC_NAME").toString(), "child a!");
    order.setValue(150);
    EXPECT_EQ(t->FieldValue("FN_SIBORD").toLongLong(), 150);
    t->Post();
    t->Cancel();
    EXPECT_EQ(name.text(), "child a!");

    EXPECT_THROW(binder.Bind(&name, "FC_MISSING"), EVerifyException);
    EXPECT_THROW(binder.Bind(new QWidget(&name), "FC_NAME"), EbwException);

    // The list routines move values both ways.
    MemFieldsToEdits(*t, "FC_NAME;FN_SIBORD", {&name, &order});
    name.setText("by list");
    EditsToMemFields(*t, {&name, &order}, true, "FC_NAME;FN_SIBORD");
    EXPECT_EQ(t->FieldValue("FC_NAME").toString(), "by list");
    EXPECT_THROW(EditsToMemFields(*t, {&name}, true, "FC_NAME;FN_SIBORD"), EVerifyException);

    t->Close();
    EXPECT_FALSE(name.isEnabled());
}

TEST(MemTableBinder, EditsToParamsAndColumnsToEdits)
{
    TSQLDatabase db(":memory:");
    db.Execute("create table T (FN_ID INTEGER PRIMARY KEY, FC_NAME TEXT_FN(64), FN_NUM INTEGER)");
    QLineEdit name;
    QSpinBox num;
    num.setRange(0, 1000);
    name.setText("from edit");
    num.setValue(42);
    {
        TSQLRequest req;
        ASSERT_EQ(req.Prepare(db, "insert into T(FC_NAME, FN_NUM) values(:FC_NAME, :FN_NUM)"), 0);
        TSQLRequestHelper::EditsToParams(req, "FC_NAME;:FN_NUM", {&name, &num});
        req.Step();
        EXPECT_THROW(TSQLRequestHelper::EditsToParams(req, "FC_NAME", {&name, &num}), EVerifyException);
        EXPECT_THROW(TSQLRequestHelper::EditsToParams(req, "FC_NOPE;FN_NUM", {&name, &num}), ESQLite3Exception);
    }
    name.clear();
    num.setValue(0);
    TSQLRequest read;
    ASSERT_EQ(read.Prepare(db, "select FC_NAME, FN_NUM from T"), 0);
    ASSERT_EQ(read.Step(), SQLITE_ROW_RESULT);
    TSQLRequestHelper::ColumnsToEdits(read, "FC_NAME;FN_NUM", {&name, &num});
    EXPECT_EQ(name.text(), "from edit");
    EXPECT_EQ(num.value(), 42);
}
