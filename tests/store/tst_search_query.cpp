// The query parser and the substring matcher.

#include <gtest/gtest.h>

#include <QRandomGenerator>
#include <string_view>

#include "common/base/bwExc.h"
#include "store/search/bwSundayExAsm.h"
#include "store/search/tsQueryParser.h"

namespace {

// Gathers each matcher's pattern string in list order, so a split can be compared as plain string
// lists.
QStringList Terms(const TSundayList& AList)
{
    QStringList out;
    for (const auto& m : AList)
        out.append(m->PattStr());
    return out;
}

}  // namespace

TEST(SearchQuery, SplitsThePatternIntoIncludeExcludeAndOptionalTerms)
{
    struct Case {
        QString Pattern;
        QStringList Include, Exclude, Optional;
    };
    // Read off the cases: full-width minus, plus and bar act like their ASCII forms; a doubled
    // operator is one literal character ("c--d" gives "c-d"); terms are lowercased with a run of
    // spaces kept as one ("A  B" gives "a b"); an operator with nothing after it is dropped; a NUL
    // ends the pattern, so the "-c" after it is never seen.
    const Case cases[] = {
        {"a -b |c |d", {"a"}, {"b"}, {"c", "d"}},
        {u"a－b"_qs, {"a"}, {"b"}, {}},
        {u"a+＋b"_qs, {"a+b"}, {}, {}},
        {"++a", {"+a"}, {}, {}},
        {"A  B", {"a b"}, {}, {}},
        {u"x ｜Y ＋z"_qs, {"x", "z"}, {}, {"y"}},
        {"c--d", {"c-d"}, {}, {}},
        {"|| x", {"| x"}, {}, {}},
        {"a - |b", {"a"}, {}, {"b"}},
        {"a +", {"a"}, {}, {}},
        {"   ", {}, {}, {}},
        {"", {}, {}, {}},
        {"-x", {}, {"x"}, {}},
        {QString("ab") + QChar(0) + "-c", {"ab"}, {}, {}},
    };
    for (const Case& c : cases) {
        TSundayList include, exclude, optional;
        SplitPatternStr2(c.Pattern, include, exclude, optional);
        EXPECT_EQ(Terms(include), c.Include) << c.Pattern.toStdString();
        EXPECT_EQ(Terms(exclude), c.Exclude) << c.Pattern.toStdString();
        EXPECT_EQ(Terms(optional), c.Optional) << c.Pattern.toStdString();
    }
}

TEST(SearchQuery, TermsAreLimitedTo127Characters)
{
    TSundayList include, exclude, optional;
    SplitPatternStr2(QString(127, 'x'), include, exclude, optional);
    ASSERT_EQ(include.size(), 1u);
    // FindFirst answers 1-based, so 1 is a match at the very start of the 200 x's.
    EXPECT_EQ(include[0]->FindFirst(QString(200, 'x')), 1);
    try {
        // Here the over-long term follows a minus, so the length limit holds for excluded terms
        // too.
        SplitPatternStr2("a -" + QString(128, 'y'), include, exclude, optional);
        FAIL() << "a 128-character term was accepted";
    } catch (const EVerifyException& e) {
        EXPECT_EQ(e.Message(), QString::fromUtf8("子串太长"));
    }
    EXPECT_TRUE(is_double_op(0, QChar(0xFF0B)));
    EXPECT_TRUE(is_double_op(5, QChar('-')));
    EXPECT_FALSE(is_double_op(1, QChar('+')));
    EXPECT_FALSE(is_double_op(3, QChar(0)));
    // Each doubled operator shrinks to one: "++" to "+", "－－" to "－", and an ASCII bar followed by
    // a full-width one to the ASCII bar.
    EXPECT_EQ(replace_double_op(u"a++b－－c|｜"_qs), u"a+b－c|"_qs);
}

TEST(SearchMatcher, AnswersOneBasedPositionsAtTheEdges)
{
    struct Case {
        QString Term, Text;
        int Pos;
    };
    // Position 0 means no match; an empty term matches at 1, even in an empty text; "aab" in
    // "aaab" answers 2, one character after the failed partial match at 1.
    const Case cases[] = {
        {"cd", "abcd", 3},
        {"ce", "abcd", 0},
        {"", "", 1},
        {"", "abc", 1},
        {"abc", "ab", 0},
        {"abc", "abc", 1},
        {"d", "abcd", 4},
        {"bcd", "abcabcd", 5},
        {"aab", "aaab", 2},
        // Characters that share their low 10 bits keep their own offsets.
        {u"\u0041\u0441\u0041"_qs, u"xx\u0441\u0041\u0441\u0041\u0441x"_qs, 4},
        {u"\u0441\u0041"_qs, u"\u0041\u0041\u0441\u0441\u0041"_qs, 4},
        // Long terms, which go through the shift table.
        {"abcdefghijkl", "xxabcdefghijk", 0},
        {"abcdefghijkl", "xxabcdefghijkl", 3},
        {u"\u0441\u0041"_qs.repeated(6), u"\u0041"_qs + u"\u0441\u0041"_qs.repeated(7) + "x", 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TSundayEx(c.Term).FindFirst(c.Text), c.Pos) << c.Term.toStdString() << " in " << c.Text.toStdString();
}

// Random texts over a small alphabet, half of it sharing low 10 bits, checked
// against the standard library's search.
TEST(SearchMatcher, AgreesWithTheStandardSearchOnRandomTexts)
{
    // 'a' (0x61) shares its low 10 bits with 0x0461, 0x0861 and 0x0C61, and 'b' shares them with
    // 0x0462, so many characters collide.
    const char16_t alphabet[] = {u'a', u'b', 0x0461, 0x0861, 0x0C61, u'c', 0x0462, 0xFF41};
    // A fixed seed, so a failing round number reproduces the same texts.
    QRandomGenerator rng(4711);
    auto randomText = [&](int ALen) {
        QString s;
        for (int i = 0; i < ALen; ++i)
            s.append(QChar(alphabet[rng.bounded(int(std::size(alphabet)))]));
        return s;
    };
    for (int round = 0; round < 3000; ++round) {
        const QString text = randomText(rng.bounded(0, 60));
        // Short terms and long ones: the two lengths take different paths.
        QString term = randomText(round % 2 ? rng.bounded(1, 7) : rng.bounded(12, 15));
        // Often a piece of the text itself, also its very end.
        if (round % 3 == 0 && text.size() > 2) {
            // The size check keeps the range [1, min(size, 24)) non-empty; odd rounds then take a
            // suffix, even rounds a slice whose start stays within size - len.
            const int len = rng.bounded(1, int(std::min<qsizetype>(text.size(), 24)));
            term = round % 2 ? text.right(len) : text.mid(rng.bounded(int(text.size() - len + 1)), len);
        }
        const std::u16string_view hay(reinterpret_cast<const char16_t*>(text.utf16()), size_t(text.size()));
        const std::u16string_view needle(reinterpret_cast<const char16_t*>(term.utf16()), size_t(term.size()));
        // The reference answer: find's 0-based index plus one, or 0 for npos.
        const size_t at = hay.find(needle);
        const int expected = at == std::u16string_view::npos ? 0 : int(at) + 1;
        // Both searches the matcher chooses between, whatever the length.
        const TSundayEx matcher(term);
        ASSERT_EQ(matcher.FindFirst(text), expected) << "round " << round;
        ASSERT_EQ(matcher.FindFirstSunday(text), expected) << "round " << round;
    }
    // A term with more colliding characters than one overflow list holds.
    QString many;
    // Character i is 0x61 + 0x400 * (i + 1); for i up to 39 the product stays below 0xD000, so all
    // 40 are distinct, share their low 10 bits and stay out of the surrogate range.
    for (int i = 0; i < 40; ++i)
        many.append(QChar(char16_t(0x0061 + 0x400 * (i % 60 + 1) % 0xD000)));
    many.truncate(40);
    // The first 20 characters form a false start at 3; the whole term begins after "zz" and those
    // 20, at 2 + 20 + 1 = 23.
    const QString text = "zz" + many.left(20) + many + "z";
    EXPECT_EQ(TSundayEx(many).FindFirst(text), 23);
    EXPECT_EQ(TSundayEx(many).FindFirstSunday(text), 23);
}
