// Key and display lists of combo boxes and grid columns, edit looks and
// edit-button pictures.

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QTableView>
#include <QToolButton>

#include "common/memtable/bwMemTableModel.h"
#include "common/sqlite/bwSQLiteDb.h"
#include "common/ui/grid/bwGridUtils.h"
#include "common/ui/grid/bwKeyPickDelegate.h"
#include "tests/common/tst_memtable_fixture.h"
#include "tests/commonui/tst_tree_fixture.h"

using treefixture::RaisedText;

namespace {

// Lays out a database file in a temporary directory that lives as long as the struct. Dir must
// stay declared before Db, because members are built in declaration order and Db's initializer
// takes a path inside Dir.
struct TCodeBase {
    QTemporaryDir Dir;
    TSQLDatabase Db{Dir.filePath(QStringLiteral("codes.db3"))};
    TCodeBase()
    {
        // Group 5 carries FN_SIBORD 2,1,3, so ordering by FN_SIBORD gives keys 2,1,3, which is the
        // order the fill tests expect. T_MIX supplies a real-typed key column and a text_guid key
        // column for the key-type checks.
        Db.Execute(QStringLiteral(
            "create table VW_BIZCODETEXT(FN_BCCVAL integer, FN_BCVAL integer, FC_CODE_TEXT text, FN_SIBORD integer);"
            "insert into VW_BIZCODETEXT values(5,1,'Rich text',2),(5,2,'Web',1),(5,3,'Image',3),(6,9,'Other',1);"
            "insert into VW_BIZCODETEXT values(2,1,'Integer',1),(2,2,'Float',2),(2,3,'Text',3),(2,4,'Blob',4),"
            "(2,9,'Date Time',5),(2,10,'GUID',6);"
            "create table TB_TRANSLATION(FN_LCID integer, FC_LANGNAME text);"
            "insert into TB_TRANSLATION values(2052,'中文'),(1033,'English');"
            "create table T_MIX(FF_ID real, FG_ID text_guid, FC_NAME text);"
            "insert into T_MIX values(1.5,'{8B3F1B26-0000-0000-0000-000000000001}','x');"));
    }
};

// Flattens a combo into "key=text" items, with the key taken from each item's data, so a whole
// list compares as one joined string.
QStringList Items(const QComboBox& ACombo)
{
    QStringList out;
    for (int i = 0; i < ACombo.count(); ++i)
        out << ACombo.itemData(i).toString() + QLatin1Char('=') + ACombo.itemText(i);
    return out;
}

// Makes the same flattening for a key-pick column. It walks PickList's length and reads KeyList at
// the same index, so both lists must be of equal length.
QStringList Items(const TbwKeyPickColumn& AColumn)
{
    QStringList out;
    for (int i = 0; i < AColumn.PickList.size(); ++i)
        out << AColumn.KeyList.at(i) + QLatin1Char('=') + AColumn.PickList.at(i);
    return out;
}

TEST(GridUtils, FillKeyPickListTakesKeysAndTextsAndChecksItsColumns)
{
    TCodeBase base;
    const QString sql = QStringLiteral("select FN_BCVAL, FC_CODE_TEXT from VW_BIZCODETEXT where FN_BCCVAL=5 "
                                       "order by FN_SIBORD");
    // The flags reach FillKeyPickList in the order SkipLast, then SkipFirst. Rows arrive as
    // Web(2), Rich text(1), Image(3). SkipFirst drops Web, SkipLast drops Image, and both together
    // leave "1=Rich text". The lower-case "fn_bcval" still finds its column. An empty key field
    // gives every item the key 0.
    const struct {
        bool SkipFirst;
        bool SkipLast;
        const char* IdFld;
        const char* Expected;
    } cases[] = {
        {false, false, "FN_BCVAL", "2=Web,1=Rich text,3=Image"}, {true, false, "fn_bcval", "1=Rich text,3=Image"},
        {false, true, "FN_BCVAL", "2=Web,1=Rich text"},          {true, true, "FN_BCVAL", "1=Rich text"},
        {false, false, "", "0=Web,0=Rich text,0=Image"},
    };
    for (const auto& c : cases) {
        QComboBox combo;
        // Each case uses a fresh combo, so no items carry over between cases.
        FillKeyPickList(&combo, sql, QString::fromUtf8(c.IdFld), c.SkipLast, c.SkipFirst, base.Db,
                        QStringLiteral("FC_CODE_TEXT"));
        EXPECT_EQ(Items(combo).join(','), QString::fromUtf8(c.Expected)) << c.SkipFirst << c.SkipLast << c.IdFld;
    }

    // One combo serves every error case and the GUID case. The GUID fill's single expected item
    // shows that a fill replaces whatever the combo held before.
    QComboBox combo;
    const struct {
        const char* Sql;
        const char* IdFld;
        const char* NameFld;
        const char* Message;
    } errors[] = {
        {"select FN_BCVAL, FC_CODE_TEXT from VW_BIZCODETEXT", "FN_BCVAL", "FC_NAME", "指定的NameFld不存在"},
        {"select FN_BCVAL, FC_CODE_TEXT from VW_BIZCODETEXT", "FN_ID", "FC_CODE_TEXT", "指定的IdFld不存在"},
        {"select FF_ID, FC_NAME from T_MIX", "FF_ID", "FC_NAME", "ID字段必须是整数或字符串"},
    };
    // RaisedText returns the exception's message, or a marker text when nothing is raised, so
    // contains() also fails when no error comes. The three failures are a missing name field, a
    // missing key field and a real-typed key column.
    for (const auto& e : errors)
        EXPECT_TRUE(RaisedText([&] {
                        FillKeyPickList(&combo, QString::fromUtf8(e.Sql), QString::fromUtf8(e.IdFld), false, false,
                                        base.Db, QString::fromUtf8(e.NameFld));
                    }).contains(QString::fromUtf8(e.Message)))
            << e.Message;
    // A GUID key is a text key.
    FillKeyPickList(&combo, QStringLiteral("select FG_ID, FC_NAME from T_MIX"), QStringLiteral("FG_ID"), false, false,
                    base.Db, QStringLiteral("FC_NAME"));
    // The text_guid column is taken as a text key, and the brace form is kept as read.
    EXPECT_EQ(Items(combo).join(','), QStringLiteral("{8B3F1B26-0000-0000-0000-000000000001}=x"));
}

TEST(GridUtils, DataTypeListsHoldOnlyTheAllowedTypes)
{
    TCodeBase base;
    TbwKeyPickColumn column;
    // This stale item must be gone after the init, which shows that InitDataTypeComboBox replaces
    // the column's lists rather than appending to them.
    AddKeyPickItem(&column, QStringLiteral("7"), QStringLiteral("old"));
    // The allowed types are given as 9,1,3 but come back as 1,3,9, not in the order they were
    // passed.
    InitDataTypeComboBox(&column, {9, 1, 3}, base.Db);
    EXPECT_EQ(Items(column).join(','), QStringLiteral("1=Integer,3=Text,9=Date Time"));
    // An empty allow-list leaves no items at all, rather than every type.
    InitDataTypeComboBox(&column, {}, base.Db);
    EXPECT_TRUE(column.KeyList.isEmpty());

    // The delegate of such a column shows a key's text, or the key itself
    // when the list lacks it.
    InitDataTypeComboBox(&column, {1, 2}, base.Db);
    TbwKeyPickDelegate delegate(&column, nullptr);
    // An integer key finds its text: key 2 is Float in the list {1,2}.
    EXPECT_EQ(delegate.displayText(qint64(2), QLocale()), QStringLiteral("Float"));
    // Key 9 was dropped by the init to {1,2}, so the delegate shows the bare key text.
    EXPECT_EQ(delegate.displayText(QStringLiteral("9"), QLocale()), QStringLiteral("9"));
    // A null value shows as empty text.
    EXPECT_EQ(delegate.displayText(QVariant::fromValue(nullptr), QLocale()), QString());
}

TEST(GridUtils, BizCodesReplaceLanguagesAppend)
{
    TCodeBase base;
    TbwKeyPickColumn column;
    AddKeyPickItem(&column, QStringLiteral("7"), QStringLiteral("old"));
    // The old "7" item vanishes, so FillBizCodeList also replaces. Group 5 comes in FN_SIBORD
    // order: 2, 1, 3.
    FillBizCodeList(&column, 5, base.Db);
    EXPECT_EQ(Items(column).join(','), QStringLiteral("2=Web,1=Rich text,3=Image"));
    // A second fill for group 6 replaces group 5 entirely.
    FillBizCodeList(&column, 6, base.Db);
    EXPECT_EQ(Items(column).join(','), QStringLiteral("9=Other"));

    QComboBox combo;
    AddKeyPickItem(&combo, QStringLiteral("0"), QStringLiteral("Default"));
    // The language list is appended after "Default", and the rows come out as 1033 then 2052,
    // though they were inserted as 2052 then 1033.
    FillLanguageList(&combo, base.Db);
    // The trailing 0 inserts at the front instead of appending, which moves every other item down
    // by one.
    AddKeyPickItem(&combo, QStringLiteral("1"), QStringLiteral("First"), 0);
    EXPECT_EQ(Items(combo).join(','), QStringLiteral("1=First,0=Default,1033=English,2052=中文"));

    // The items are now 1, 0, 1033, 2052, so index 2 is the 1033 entry.
    combo.setCurrentIndex(2);
    EXPECT_TRUE(ComboValueIs(&combo, 1033));
    // An int and its string form match alike.
    EXPECT_TRUE(ComboValueIs(&combo, QStringLiteral("1033")));
    EXPECT_FALSE(ComboValueIs(&combo, 2052));
    combo.setCurrentIndex(-1);
    // With no current item, nothing matches, not even a null QVariant.
    EXPECT_FALSE(ComboValueIs(&combo, QVariant()));
    ClearComboItems(&combo);
    EXPECT_EQ(combo.count(), 0);

    // A combo reports 1 and a key-pick column reports 2. Any other widget raises an error whose
    // text starts with the function's name.
    EXPECT_EQ(GetMapOwnerType(&combo), 1);
    EXPECT_EQ(GetMapOwnerType(&column), 2);
    QLineEdit edit;
    EXPECT_TRUE(RaisedText([&] { GetMapOwnerType(&edit); }).contains(QStringLiteral("GetMapOwnerType:")));
}

TEST(GridUtils, EditLooksAndButtonPictures)
{
    QLineEdit a;
    QLineEdit b;
    const struct {
        int Look;
        bool ReadOnly;
        QPalette::ColorRole Role;
    } looks[] = {{elReadOnly, true, QPalette::Button},
                 {elInfo, false, QPalette::ToolTipBase},
                 {elNormal, false, QPalette::Base}};
    for (const auto& l : looks) {
        SetEditsLook({&a, &b}, l.Look);
        for (QLineEdit* e : {&a, &b}) {
            EXPECT_EQ(e->isReadOnly(), l.ReadOnly) << l.Look;
            // The comparison uses QApplication::palette(e), so it follows whatever style is in
            // use.
            EXPECT_EQ(e->palette().color(QPalette::Base), QApplication::palette(e).color(l.Role)) << l.Look;
        }
    }

    // Builds five solid icons at indexes 0 to 4: red, green, blue, yellow and black.
    QList<QIcon> images;
    for (Qt::GlobalColor c : {Qt::red, Qt::green, Qt::blue, Qt::yellow, Qt::black}) {
        QPixmap p(16, 16);
        p.fill(c);
        images << QIcon(p);
    }
    QToolButton button;
    // The indexes 1, 4, 2, -1 read back as 1, 4, 2, 1, so the -1 falls back to index 1.
    SetEditButtonImages(&button, images, 1, 4, 2, -1);
    EXPECT_EQ(EditButtonImageIndexes(&button), (QList<int>{1, 4, 2, 1}));
    // Reads the centre pixel of the icon drawn in one mode, which tells which solid picture that
    // mode uses.
    const auto colorIn = [&](QIcon::Mode AMode) {
        return button.icon().pixmap(QSize(16, 16), AMode).toImage().pixelColor(8, 8);
    };
    // Green is index 1, black is index 4 and blue is index 2.
    EXPECT_EQ(colorIn(QIcon::Selected), QColor(Qt::green));
    EXPECT_EQ(colorIn(QIcon::Disabled), QColor(Qt::black));
    EXPECT_EQ(colorIn(QIcon::Active), QColor(Qt::blue));
}

TEST(GridUtils, PostGridEditHandsOverTheOpenCellAndPosts)
{
    auto table = NewNodeTable({{1, 0, 1, "one"}, {2, 0, 2, "two"}});
    TMemTableModel model(table.get());
    QTableView view;
    view.setModel(&model);
    // The window must be active so that the in-place editor can take the focus that VB_TRY waits
    // for below.
    view.show();
    view.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&view, WaitGuardMs));
    const QModelIndex cell = model.index(1, table->FieldIndex(QStringLiteral("FC_NAME")));
    view.setCurrentIndex(cell);
    // With one field, RecViewValues returns a single value. With several fields it returns a list
    // in the order asked. Field names match regardless of case.
    EXPECT_EQ(RecViewValues(&view, {QStringLiteral("FN_ID")}).toInt(), 2);
    EXPECT_EQ(RecViewValues(&view, {QStringLiteral("fc_name"), QStringLiteral("FN_ID")}).toList(),
              (QVariantList{QStringLiteral("two"), 2}));

    view.edit(cell);
    QLineEdit* editor = view.viewport()->findChild<QLineEdit*>();
    ASSERT_NE(editor, nullptr);
    VB_TRY(editor->hasFocus());
    editor->selectAll();
    // The typed text lives only in the editor until something posts it.
    QTest::keyClicks(editor, QStringLiteral("typed"));
    // Nothing to post while the table is not editing.
    PostGridEdit(&view);
    table->Locate(QStringLiteral("FN_ID"), 2);
    EXPECT_EQ(table->FieldValue(QStringLiteral("FC_NAME")).toString(), QStringLiteral("two"));

    // Only after Edit does PostGridEdit take the editor's text into the cell and post it. Posting
    // leaves the table out of edit state, and row 2 then reads "typed".
    table->Edit();
    PostGridEdit(&view);
    EXPECT_FALSE(table->IsEditing());
    table->Locate(QStringLiteral("FN_ID"), 2);
    EXPECT_EQ(table->FieldValue(QStringLiteral("FC_NAME")).toString(), QStringLiteral("typed"));
}

}  // namespace
