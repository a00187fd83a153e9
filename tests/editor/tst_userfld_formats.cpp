// The text forms of user fields: value lists, recent values, the group tree
// and the values of each field type.

#include <gtest/gtest.h>

#include <QLocale>

#include "common/base/bwExc.h"
#include "common/memtable/bwMemTable.h"
#include "common/sqlite/bwSQLite3.h"
#include "editor/userfld/tsGroupTree.h"
#include "editor/userfld/tsUserFldCfg.h"

namespace {

// "path=order" of every group, in table order after a re-sort by path.
QStringList GroupRows(TMemTableEh& ATable)
{
    // Builds one "path=order" text per record from GroupPath and its FN_SIBORD value. FN_SIBORD is
    // looked up by name, so the helper only needs a table prepared by DefineGroupTable.
    QStringList rows;
    for (int i = 0; i < ATable.RecordCount(); ++i)
        rows << GroupPath(ATable, ATable.Rec(i)) + u'=' +
                    ATable.Rec(i)->Values.at(ATable.FieldIndex(QStringLiteral("FN_SIBORD"))).toString();
    // Sorting makes the result independent of record order, which is why every expected list below
    // is written already sorted.
    rows.sort();
    return rows;
}

}  // namespace

TEST(UserFldFormats, GroupTreeParsesPathsIntoOneGroupPerNameAndParent)
{
    struct TCase {
        QString Text;
        QStringList Rows;  // sorted "path=order"
        QString Combined;
    };
    // Orders count in steps of 100 within each parent, starting at 100: top-level A and D get 100
    // and 200, and B and C under A start again at 100 and 200. The combined text keeps only leaf
    // paths, so a group that gained children, like A in the third case, drops out of it.
    const TCase cases[] = {
        {"A\\B;A\\C;D", {"A=100", "A\\B=100", "A\\C=200", "D=200"}, "A\\B;A\\C;D"},
        // Names meet without case; the first spelling stays.
        {"a\\b;A\\B;A\\c", {"a=100", "a\\b=100", "a\\c=200"}, "a\\b;a\\c"},
        // A path sharing a prefix makes the shorter one an inner group.
        {"A;A\\B\\C;E", {"A=100", "A\\B=100", "A\\B\\C=100", "E=200"}, "A\\B\\C;E"},
        {"", {}, ""},
    };
    for (const TCase& c : cases) {
        TMemTableEh table;
        DefineGroupTable(table);
        LoadGroupItems(c.Text, uftCustGroup, table);
        EXPECT_EQ(GroupRows(table), c.Rows) << c.Text.toStdString();
        EXPECT_EQ(CombineGroupTree(table), c.Combined) << c.Text.toStdString();
    }
}

TEST(UserFldFormats, FlatListKeepsEveryItemInOrder)
{
    TMemTableEh table;
    DefineGroupTable(table);
    // As uftText each item, duplicates included, becomes one record directly under the root,
    // numbered from 0 in steps of 100 instead of from 100.
    LoadGroupItems(QStringLiteral("x;y\\z;x"), uftText, table);
    ASSERT_EQ(table.RecordCount(), 3);
    EXPECT_EQ(GroupChildren(table, 0).size(), 3);
    // A "\" is no level in a flat list; reading it back as a tree would split it.
    EXPECT_EQ(GroupRows(table), (QStringList{"x=0", "x=200", "y\\z=100"}));
    EXPECT_EQ(CombineGroupTree(table), QStringLiteral("x;y\\z;x"));
    // Loading again starts from an empty table.
    LoadGroupItems(QStringLiteral("q"), uftText, table);
    EXPECT_EQ(GroupRows(table), (QStringList{"q=0"}));
}

TEST(UserFldFormats, LocatingAPathStopsAtTheDeepestMatch)
{
    TMemTableEh table;
    DefineGroupTable(table);
    LoadGroupItems(QStringLiteral("A\\B;A\\C;D"), uftCustGroup, table);
    const struct {
        const char* Path;
        bool Found;
        const char* At;
    } cases[] = {{"a\\c", true, "A\\C"}, {"A\\Z", true, "A"}, {"d", true, "D"}, {"Q\\B", false, nullptr}};
    for (const auto& c : cases) {
        // Each lookup restarts at the first record so the previous case's cursor cannot influence
        // it. On success the cursor rests on the deepest group matched without case. The lookup
        // fails only when not even the first level exists, as with Q.
        table.First();
        EXPECT_EQ(LocateGroupPath(table, QString::fromLatin1(c.Path)), c.Found) << c.Path;
        if (c.Found)
            EXPECT_EQ(GroupPath(table, table.CurRec()), QString::fromLatin1(c.At)) << c.Path;
    }
}

TEST(UserFldFormats, ValueListsQuoteOnlyWhatNeedsIt)
{
    const struct {
        QStringList Items;
        QString Text;
    } cases[] = {
        {{"Red", "Blue", "Green"}, "Red;Blue;Green"},
        {{"a b", " c"}, "a b; c"},  // blanks do not separate
        {{"x;y", "say \"hi\"", "z"}, "\"x;y\";\"say \"\"hi\"\"\";z"},
        {{}, ""},
    };
    // WriteValueList joins items with ";" and quotes an item only when it holds ";" or a quote,
    // doubling inner quotes. Each case must also read back to the same list.
    for (const auto& c : cases) {
        EXPECT_EQ(WriteValueList(c.Items), c.Text);
        EXPECT_EQ(ReadValueList(c.Text), c.Items) << c.Text.toStdString();
    }
    // Empty items between separators survive reading, while a trailing separator adds no item.
    EXPECT_EQ(ReadValueList(QStringLiteral("a;;b;")), (QStringList{"a", "", "b"}));
}

TEST(UserFldFormats, RecentValuesPutTheNewestFirstAndKeepEight)
{
    const struct {
        QStringList Before;
        const char* Typed;
        bool Changed;
        QStringList After;
    } cases[] = {
        {{"Blue", "Green"}, "Red", true, {"Red", "Blue", "Green"}},
        {{"Blue", "Green"}, " green ", true, {"green", "Blue"}},
        {{"Blue", "Green"}, "Blue", false, {"Blue", "Green"}},
        {{"Blue"}, "   ", false, {"Blue"}},
        {{"1", "2", "3", "4", "5", "6", "7", "8"}, "9", true, {"9", "1", "2", "3", "4", "5", "6", "7"}},
    };
    // PushRecentValue trims the text and drops an entry equal to it without case, so " green "
    // replaces "Green". It then puts the value first and cuts the list to eight. It returns false
    // and leaves the list alone for blank text or a value already first.
    for (const auto& c : cases) {
        // A copy, since PushRecentValue changes the list it is given.
        QStringList list = c.Before;
        EXPECT_EQ(PushRecentValue(list, QString::fromLatin1(c.Typed)), c.Changed) << c.Typed;
        EXPECT_EQ(list, c.After) << c.Typed;
    }
}

TEST(UserFldFormats, ValuesOfEachTypeShowAndStoreInTheirForms)
{
    const QString routine = QStringLiteral("test");
    // A stored text that is no value of its type shows as empty, as "3.5" does for an integer.
    // Floats show and store rounded to four decimals: 1.23456 shows as 1.2346, typed 0.00004
    // stores as 0, and 1e400 is refused. Blank text stores as NULL.
    const struct {
        int Type;
        const char* Stored;  // nullptr: NULL
        const char* Shown;
        const char* Typed;
        const char* Written;  // nullptr: NULL; "!" refused
    } cases[] = {
        {uftInteger, "42", "42", " 7 ", "7"},
        {uftInteger, "3.5", "", "x", "!"},
        {uftFloat, "3.5", "3.5", "2.125", "2.125"},
        {uftFloat, "1.23456", "1.2346", "0.00004", "0"},
        {uftFloat, "abc", "", "1e400", "!"},
        {uftDateTime, "2016-04-24 13:05:09", "2016-04-24 13:05:09", "2020-02-29 23:59:00", "2020-02-29 23:59:00"},
        {uftDateTime, "2016-04-24", "", "2016-04-24", "!"},
        {uftDate, "2016-04-24", "2016-04-24", "2021-02-30", "!"},
        {uftTime, "07:08:09", "07:08:09", "23:00:01", "23:00:01"},
        {uftText, "any; text", "any; text", "  ", nullptr},
        {uftPath, nullptr, "", "/tmp/a", "/tmp/a"},
        {uftCustGroup, "A\\C", "A\\C", "D", "D"},
    };
    // The float cases expect a decimal point, and QLocale::setDefault is process-wide, so it is
    // set here rather than assumed.
    QLocale::setDefault(QLocale::c());
    for (const auto& c : cases) {
        const QVariant stored = c.Stored ? QVariant(QString::fromUtf8(c.Stored)) : SqlNull();
        EXPECT_EQ(UserFldShowText(c.Type, stored, routine), QString::fromUtf8(c.Shown)) << c.Type << c.Stored;
        const QString typed = QString::fromUtf8(c.Typed);
        // "!" marks a refusal that both functions must agree on: UserFldTextValid says false and
        // UserFldStoreValue throws EConvertError.
        if (c.Written && QByteArray(c.Written) == "!") {
            EXPECT_FALSE(UserFldTextValid(c.Type, typed)) << c.Typed;
            EXPECT_THROW(UserFldStoreValue(c.Type, typed, routine), EConvertError) << c.Typed;
            continue;
        }
        EXPECT_TRUE(UserFldTextValid(c.Type, typed)) << c.Typed;
        const QVariant written = UserFldStoreValue(c.Type, typed, routine);
        if (c.Written)
            EXPECT_EQ(written.toString(), QString::fromUtf8(c.Written)) << c.Typed;
        else
            EXPECT_TRUE(SqlIsNull(written)) << c.Typed;
    }
    // Type numbers these functions do not handle raise EbwException in both directions instead of
    // returning a value.
    EXPECT_THROW(UserFldShowText(4, QString(), routine), EbwException);
    EXPECT_THROW(UserFldStoreValue(11, QStringLiteral("1"), routine), EbwException);
}

TEST(UserFldFormats, FloatsAreStoredInTheCLocaleWhateverTheUserLocale)
{
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // Under the German default a shown float gets a group separator and a decimal comma, and typed
    // "2,25" is read in that locale but stored as "2.25".
    EXPECT_EQ(UserFldShowText(uftFloat, QStringLiteral("1234.5"), "t"), QStringLiteral("1.234,5"));
    EXPECT_EQ(UserFldStoreValue(uftFloat, QStringLiteral("2,25"), "t").toString(), QStringLiteral("2.25"));
    // Restores the process-wide default so later tests see C-locale text.
    QLocale::setDefault(QLocale::c());
}

TEST(UserFldFormats, OnlyTheTenUserColumnsAreFieldNames)
{
    // Only FC_USERFIELD followed by a single digit matches, in any letter case. A second digit, a
    // letter, a trailing blank or text after the name is rejected.
    for (const char* name : {"FC_USERFIELD0", "FC_USERFIELD9", "fc_userfield3"})
        EXPECT_TRUE(IsUserFieldName(QString::fromLatin1(name))) << name;
    for (const char* name : {"FC_USERFIELD10", "FC_TITLE", "FC_USERFIELD", "FC_USERFIELD1=1,FC_TITLE",
                             "FC_USERFIELDA", "", "FC_USERFIELD1 "})
        EXPECT_FALSE(IsUserFieldName(QString::fromLatin1(name))) << name;
}
