// Text, date and variant helpers.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QLocale>

#include "common/base/bwExc.h"
#include "common/util/bwSysDate.h"
#include "common/util/bwSysStr.h"
#include "common/util/bwSysVar.h"

TEST(UtilText, SearchesAreOneBasedAndCaseAware)
{
    // Positions are one-based and a miss sets 0: "World" starts at 7. HasSubStr respects case, and
    // HasSubText ignores it.
    int pos = -1;
    EXPECT_TRUE(HasSubStr("Hello World", "World", &pos));
    EXPECT_EQ(pos, 7);
    EXPECT_FALSE(HasSubStr("Hello World", "world", &pos));
    EXPECT_EQ(pos, 0);
    EXPECT_TRUE(HasSubText("Hello World", "WORLD", &pos));
    EXPECT_EQ(pos, 7);
    // An empty substring is never found.
    EXPECT_FALSE(HasSubStr("abc", ""));
    // PosText takes the substring first and ignores case.
    EXPECT_EQ(PosText("LO", "hello"), 4);
    EXPECT_EQ(PosText("x", "hello"), 0);
    // The start is one-based. From 3 the second "bc" at 5 is found; from 6 only "c" remains, and a
    // start of 0 gives 0.
    EXPECT_EQ(PosFrom("abcabc", "bc", 1), 2);
    EXPECT_EQ(PosFrom("abcabc", "bc", 3), 5);
    EXPECT_EQ(PosFrom("abcabc", "bc", 6), 0);
    EXPECT_EQ(PosFrom("abcabc", "bc", 0), 0);

    const QStringList arr{"One", "two", "Three"};
    // IndexOfStr respects case and IndexOfText ignores it; both are zero-based and give -1 on a
    // miss. The Def forms return the given default instead.
    EXPECT_EQ(IndexOfStr("two", arr), 1);
    EXPECT_EQ(IndexOfStr("one", arr), -1);
    EXPECT_EQ(IndexOfText("one", arr), 0);
    EXPECT_EQ(IndexOfStrDef("x", arr, 9), 9);
    EXPECT_EQ(IndexOfTextDef("THREE", arr, 9), 2);
    int idx = 5;
    // The third argument ignores case; a miss sets the index to -1.
    EXPECT_FALSE(FindStrInArray("three", arr, false, &idx));
    EXPECT_EQ(idx, -1);
    EXPECT_TRUE(FindStrInArray("three", arr, true, &idx));
    EXPECT_EQ(idx, 2);
    EXPECT_TRUE(IndexOfChar(u"xyz", u'z', &idx));
    EXPECT_EQ(idx, 2);
    EXPECT_FALSE(IndexOfChar(u"xyz", u'a', &idx));
    EXPECT_EQ(idx, -1);
}

TEST(UtilText, CharSetTestsLowByte)
{
    EXPECT_TRUE(StrCharsInSet("0123", "0123456789"));
    // An empty string fails the test; every character must be in the set.
    EXPECT_FALSE(StrCharsInSet("", "0123456789"));
    EXPECT_FALSE(StrCharsInSet("12a", "0123456789"));
    // U+0131 has the low byte 0x31, the digit one.
    EXPECT_TRUE(StrCharsInSet(QString(QChar(0x0131)), "1"));
}

TEST(UtilText, Affixes)
{
    // EnsurePrefix, StripPrefix and StripSuffix match without regard to case, so "Xabc" already
    // counts as starting with "x". One delimiter is used for both ends.
    const std::pair<QString, QString> cases[] = {
        {EnsurePrefix("abc", "x"), "xabc"},
        {EnsurePrefix("Xabc", "x"), "Xabc"},
        {EnsureSuffix("abc", "/"), "abc/"},
        {EnsureSuffix("abc/", "/"), "abc/"},
        {StripPrefix("XYabc", "xy"), "abc"},
        {StripPrefix("abc", "xy"), "abc"},
        {StripSuffix("abc.TXT", ".txt"), "abc"},
        {EnsureEnclosed("abc", "\""), "\"abc\""},
        {EnsureEnclosed("abc", "(", ")"), "(abc)"},
        {StripEnclosure("[abc]", "[", "]"), "abc"},
        {StripEnclosure("'abc'", "'"), "abc"},
    };
    for (const auto& [got, want] : cases)
        EXPECT_EQ(got, want);
    EXPECT_TRUE(IsEnclosedBy("'abc'", "'"));
    EXPECT_TRUE(IsEnclosedBy("<abc>", "<", ">"));
    // The closing delimiter must match the end, and ">" is not "<".
    EXPECT_FALSE(IsEnclosedBy("<abc>", "<", "<"));
    EXPECT_FALSE(IsEnclosedBy("Abc", "a"));
}

TEST(UtilText, CuttingAndDeleting)
{
    const QString ten = "0123456789";
    // The limit counts the "..." too, so 8 keeps 5 characters and adds the dots. A string that
    // fits is unchanged.
    EXPECT_EQ(LeftCut(ten, 8, true), "01234...");
    EXPECT_EQ(LeftCut(ten, 8, false), "01234567");
    EXPECT_EQ(LeftCut(ten, 10, true), ten);
    EXPECT_EQ(RightCut(ten, 8, true), "...56789");
    EXPECT_EQ(RightCut(ten, 8, false), "23456789");
    // A limit below the length of "..." still returns the whole "...".
    EXPECT_EQ(LeftCut(ten, 2, true), "...");

    // The start is one-based: (3, 4) gives characters three to six, "2345". Start 0 acts like 1,
    // the length is clipped at the end, and a start past the end gives "".
    EXPECT_EQ(SubStr(ten, 3, 4), "2345");
    EXPECT_EQ(SubStr(ten, 0, 2), "01");
    EXPECT_EQ(SubStr(ten, 9, 5), "89");
    EXPECT_EQ(SubStr(ten, 11, 5), "");

    QString s = ten;
    // Three characters from position 2 go, "123". A start past the end changes nothing, and
    // DeleteLastChars stops at empty.
    DeleteChars(s, 2, 3);
    EXPECT_EQ(s, "0456789");
    DeleteChars(s, 20, 3);
    EXPECT_EQ(s, "0456789");
    DeleteLastChars(s, 2);
    EXPECT_EQ(s, "04567");
    DeleteLastChars(s, 99);
    EXPECT_EQ(s, "");
}

TEST(UtilText, SplitStr)
{
    // Empty parts are kept, a trailing one included, but empty text gives an empty list.
    // Separators may be several characters long.
    const struct {
        QString Text, Sep;
        QStringList Want;
    } cases[] = {
        {"a;;b;", ";", {"a", "", "b", ""}},
        {"", ";", {}},
        {"abc", ";", {"abc"}},
        {"a<>b<>c", "<>", {"a", "b", "c"}},
        // Matches never overlap: "aaa" holds one "aa" from the start.
        {"xaaay", "aa", {"x", "ay"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitStr(c.Text, c.Sep), c.Want) << qPrintable(c.Text);
}

TEST(UtilText, SmallBuilders)
{
    EXPECT_EQ(IfThenStr(true, "a", "b"), "a");
    EXPECT_EQ(IfThenStr(false, "a", "b"), "b");
    EXPECT_EQ(FirstNonEmpty({"", "", "c", "d"}), "c");
    EXPECT_EQ(FirstNonEmpty({"", ""}), "");
    // The parts are joined with dots; without the field name there are two parts.
    EXPECT_EQ(MakeOwnerStr("TB_KENNODE", 42, "FN_NODEDATA"), "TB_KENNODE.42.FN_NODEDATA");
    EXPECT_EQ(MakeOwnerStr("TB_KENNODE", 42), "TB_KENNODE.42");
    QStringList lines;
    AddFmt(lines, "%d items", {3});
    // With arguments the text is formatted printf-style. Without them it is kept as it is, so "%"
    // stays.
    AddFmt(lines, "100%");  // no arguments: used as it stands
    EXPECT_EQ(lines, QStringList({"3 items", "100%"}));
    // The third call runs on an empty list and does nothing.
    DeleteLastLine(lines);
    DeleteLastLine(lines);
    DeleteLastLine(lines);
    EXPECT_TRUE(lines.isEmpty());
}

TEST(UtilDate, FormatsByKind)
{
    // Kinds 0 to 5 map to date, time, time with milliseconds, date and time, and date and time
    // with milliseconds; kind 5 writes the same as kind 4.
    const QDateTime dt(QDate(2016, 4, 24), QTime(10, 5, 7, 89));
    const char* const want[] = {"2016-04-24", "10:05:07", "10:05:07.089", "2016-04-24 10:05:07",
                                "2016-04-24 10:05:07.089", "2016-04-24 10:05:07.089"};
    for (int kind = 0; kind <= 5; ++kind)
        EXPECT_EQ(DateTimeToText(kind, dt), want[kind]) << kind;
    // The format string uses "mm" for month and "nn" for minute.
    EXPECT_EQ(DateTimeFormatOf(3), "yyyy-mm-dd hh:nn:ss");
    EXPECT_EQ(DateTimeStamp(true, dt), "20160424_100507089");
    EXPECT_EQ(DateTimeStamp(false, dt), "20160424_100507");
    // Without milliseconds the stamp is 8 date digits, "_" and 6 time digits: 15 characters.
    EXPECT_EQ(NowStamp(false).size(), 15);
}

TEST(UtilDate, AutoTextPicksTheKind)
{
    // An invalid value, or the ZeroDate date at midnight, gives "".
    EXPECT_EQ(DateTimeToTextAuto(QDateTime()), "");
    EXPECT_EQ(DateTimeToTextAuto(QDateTime(ZeroDate(), QTime(0, 0))), "");
    // Midnight drops the time, and the ZeroDate date drops the date.
    EXPECT_EQ(DateTimeToTextAuto(QDateTime(QDate(2016, 4, 24), QTime(0, 0))), "2016-04-24");
    EXPECT_EQ(DateTimeToTextAuto(QDateTime(ZeroDate(), QTime(8, 30))), "08:30:00");
    EXPECT_EQ(DateTimeToTextAuto(QDateTime(QDate(2016, 4, 24), QTime(8, 30))), "2016-04-24 08:30:00");
}

TEST(UtilDate, ParsesByKind)
{
    EXPECT_EQ(TextToDateTime("2016-04-24 10:05:07", 3), QDateTime(QDate(2016, 4, 24), QTime(10, 5, 7)));
    EXPECT_EQ(TextToDateTime("2016-04-24", 0), QDateTime(QDate(2016, 4, 24), QTime(0, 0)));
    EXPECT_EQ(TextToDateTime("10:05:07", 1), QDateTime(ZeroDate(), QTime(10, 5, 7)));
    // The fraction is read as decimal seconds: ".5" is 500 ms.
    EXPECT_EQ(TextToDateTime("10:05:07.5", 2), QDateTime(ZeroDate(), QTime(10, 5, 7, 500)));
    EXPECT_EQ(TextToDateTime("2016-04-24 10:05:07.089", 4), QDateTime(QDate(2016, 4, 24), QTime(10, 5, 7, 89)));
    // Every text DateTimeToText writes reads back by the same kind, to the
    // precision of the kind.
    const QDateTime dt(QDate(1999, 12, 31), QTime(23, 59, 58, 7));
    // The kinds without milliseconds lose the 7 ms on the way back.
    const struct {
        int Kind;
        const char* Text;
        QDateTime Back;
    } trips[] = {
        {0, "1999-12-31", QDateTime(QDate(1999, 12, 31), QTime(0, 0))},
        {1, "23:59:58", QDateTime(ZeroDate(), QTime(23, 59, 58))},
        {2, "23:59:58.007", QDateTime(ZeroDate(), QTime(23, 59, 58, 7))},
        {3, "1999-12-31 23:59:58", QDateTime(QDate(1999, 12, 31), QTime(23, 59, 58))},
        {4, "1999-12-31 23:59:58.007", dt},
    };
    for (const auto& t : trips) {
        EXPECT_EQ(DateTimeToText(t.Kind, dt), t.Text) << t.Kind;
        EXPECT_EQ(TextToDateTime(t.Text, t.Kind), t.Back) << t.Kind;
    }

    // A bad month, wrong separators, empty text and hour 25 each raise EConvertError.
    for (const char* bad : {"2016-13-01", "2016/04/24", "x", "", "2016-04-24 25:00:00"})
        EXPECT_THROW(TextToDateTime(bad, 3), EConvertError) << bad;
    QDateTime out;
    // The Try form returns false on bad text instead of raising, and trims surrounding spaces.
    EXPECT_FALSE(TryTextToDateTime("24.04.2016", 0, out));
    EXPECT_TRUE(TryTextToDateTime(" 2016-04-24 ", 0, out));
    // Kinds 5 and -1 raise even in the Try form, though DateTimeToText accepts 5.
    for (int kind : {5, -1}) {
        try {
            TryTextToDateTime("2016-04-24 10:05:07", kind, out);
            ADD_FAILURE() << "kind " << kind << " did not raise";
        } catch (const EbwException& e) {
            EXPECT_EQ(e.Message(), "Ignored case branch");
        }
    }
}

TEST(UtilVar, TextAndNumbers)
{
    // Both an invalid variant and a null pointer give empty text; true gives "True".
    EXPECT_EQ(VarToText(QVariant()), "");
    EXPECT_EQ(VarToText(QVariant::fromValue(nullptr)), "");
    EXPECT_EQ(VarToText(42), "42");
    EXPECT_EQ(VarToText(true), "True");
    EXPECT_EQ(VarToText("x"), "x");
    EXPECT_EQ(VarToText(QDateTime(QDate(2016, 4, 24), QTime(10, 5, 7))), "2016-04-24 10:05:07");
    // Midnight date-times and plain dates show the date only.
    EXPECT_EQ(VarToText(QDateTime(QDate(2016, 4, 24), QTime(0, 0))), "2016-04-24");
    EXPECT_EQ(VarToText(QDate(2016, 4, 24)), "2016-04-24");

    // The German locale makes the comma the decimal separator. It is set back to C afterwards, and
    // the EXPECT checks do not stop the test, so the reset is reached even when one fails.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    QVariant n;
    // An int stays Int and 2^40 keeps its full value.
    EXPECT_TRUE(TryVarToNumber(7, n));
    EXPECT_EQ(n.metaType().id(), QMetaType::Int);
    EXPECT_TRUE(TryVarToNumber(qint64(1) << 40, n));
    EXPECT_EQ(n.toLongLong(), qint64(1) << 40);
    // Spaces are trimmed and "2,5" reads as 2.5.
    EXPECT_TRUE(TryVarToNumber(QStringLiteral(" 2,5 "), n));
    EXPECT_DOUBLE_EQ(n.toDouble(), 2.5);
    // Text with a group separator, such as "1.000,5", is refused.
    EXPECT_FALSE(TryVarToNumber(QStringLiteral("1.000,5"), n));
    EXPECT_FALSE(TryVarToNumber(QStringLiteral("abc"), n));
    EXPECT_FALSE(TryVarToNumber(QVariant(), n));
    EXPECT_FALSE(TryVarToNumber(QVariant::fromValue(nullptr), n));
    QLocale::setDefault(QLocale::c());

    // The length is passed explicitly, so the zero byte in the middle is kept.
    const char bytes[] = {1, 0, 2};
    QVariant v;
    BytesToVarArray(bytes, 3, v);
    EXPECT_EQ(v.toByteArray(), QByteArray(bytes, 3));
    // VarSetEmpty leaves an invalid variant.
    VarSetEmpty(v);
    EXPECT_FALSE(v.isValid());
}
