/*
 * Table-driven checks of bwFormat, a printf-like formatter that takes its arguments as a
 * QVariantList. In the first table each case pairs a format and its arguments with the expected
 * text. In the second table each case must raise EConvertError whose message quotes the format.
 * bwFormatIfArgs is checked to leave text untouched when there are no arguments.
 */
#include <gtest/gtest.h>

#include "common/base/bwExc.h"
#include "common/base/bwFormat.h"

namespace {

// One table row holds a format, its arguments and the expected output. The expected output is null
// for rows that must raise.
struct FormatCase {
    const char* fmt;
    QVariantList args;
    const char* expected;
};

TEST(Format, RendersDirectives)
{
    // Notable rows: "%.2d" pads to two digits after the sign (-3 gives -03) but never truncates
    // (123 stays). %u reads -1 as 32-bit unsigned. %x prints uppercase and plain %f gives two
    // decimals. "%1:s %0:s" picks arguments by index, and "%*d" takes the width 4 from the
    // arguments. Null variants print as empty, and unused extra arguments are ignored.
    const FormatCase cases[] = {
        {"100%%", {}, "100%"},
        {"%d%%", {42}, "42%"},
        {"%.2d:%.2d", {7, 5}, "07:05"},
        {"%.2d", {-3}, "-03"},
        {"%.2d", {123}, "123"},
        {"%s and %S", {QStringLiteral("a"), QStringLiteral("b")}, "a and b"},
        {"[%5s][%-5s]", {QStringLiteral("ab"), QStringLiteral("cd")}, "[   ab][cd   ]"},
        {"%.3s", {QStringLiteral("abcdef")}, "abc"},
        {"%x %X", {255, 4096}, "FF 1000"},
        {"%4x", {10}, "   A"},
        {"%u", {-1}, "4294967295"},
        {"%u", {qlonglong(5000000000LL)}, "5000000000"},
        {"%d", {qlonglong(-5000000000LL)}, "-5000000000"},
        // A 64-bit "long" is not cut to 32 bits.
        {"%x", {QVariant::fromValue<long>(0x123456789L)}, "123456789"},
        {"%u", {QVariant::fromValue<unsigned long>(5000000000UL)}, "5000000000"},
        {"%x", {QVariant::fromValue<long>(-1L)}, "FFFFFFFFFFFFFFFF"},
        {"%.2f", {3.14159}, "3.14"},
        {"%f", {2.5}, "2.50"},
        {"%n", {1234567.891}, "1,234,567.89"},
        {"%e", {1.5}, "1.50000000000000E+000"},
        {"%g", {0.5}, "0.5"},
        {"%1:s %0:s", {QStringLiteral("world"), QStringLiteral("hello")}, "hello world"},
        {"%*d", {4, 7}, "   7"},
        {"v%d.%.2d", {4, 2}, "v4.02"},
        {"%s", {QVariant()}, ""},
        {"%s", {QVariant::fromValue(nullptr)}, ""},
        {"%s|%d", {QStringLiteral("中文"), 1}, "中文|1"},
        {"extra %d", {1, 2, 3}, "extra 1"},
    };
    // The format is streamed into the failure message so a failing row can be identified.
    for (const auto& c : cases)
        EXPECT_EQ(bwFormat(QString::fromUtf8(c.fmt), c.args), QString::fromUtf8(c.expected)) << c.fmt;
}

TEST(Format, MismatchedDirectivesRaise)
{
    // Every row raises. Causes include a type mismatch, too few arguments, a lone, trailing or
    // unknown "%", and out-of-range values taken from "*", such as a negative index or a width or
    // precision of one billion.
    const FormatCase cases[] = {
        {"%d", {QStringLiteral("x")}, nullptr},
        {"%s", {5}, nullptr},
        {"%d %d", {1}, nullptr},
        {"%f", {QStringLiteral("1.0")}, nullptr},
        {"50%", {1}, nullptr},
        {"%q", {1}, nullptr},
        {"%", {}, nullptr},
        // Values taken from "*" are checked like written ones.
        {"%*:d", {-1, 5}, nullptr},
        {"%.*d", {1000000000, 5}, nullptr},
        {"%*d", {1000000000, 5}, nullptr},
    };
    for (const auto& c : cases) {
        try {
            bwFormat(QString::fromUtf8(c.fmt), c.args);
            ADD_FAILURE() << "no error for " << c.fmt;
        } catch (const EConvertError& e) {
            // The error text must quote the offending format.
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.fmt))) << c.fmt;
        }
    }
}

TEST(Format, TextWithoutArgumentsStandsAsItIs)
{
    // Without arguments, the "%" in "50% done" is not read as a directive. With arguments, the
    // text is formatted and "%%" collapses to one sign.
    EXPECT_EQ(bwFormatIfArgs(QStringLiteral("50% done"), {}), QStringLiteral("50% done"));
    EXPECT_EQ(bwFormatIfArgs(QStringLiteral("%d%%"), {3}), QStringLiteral("3%"));
}

}  // namespace
