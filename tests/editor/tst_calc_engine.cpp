// The calculator's interpreter and function sets: values and types of
// expressions, every refused operation, parameters, and the rounding state.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QHash>
#include <cfenv>
#include <cmath>

#include "editor/tools/calculator/tsCalcEngine.h"
#include "editor/tools/calculator/tsCalcFuncs.h"
#include "editor/tools/calculator/tsCalcParams.h"
#include "tst_calc_env.h"

namespace {

// Runs the expression and turns its outcome into one string: the error code when an ECalcError is
// thrown, or "no error: " plus the shown value otherwise. The prefix keeps a successful result
// from ever equalling an expected code, and it puts the value into the failure message. Other
// exception types are not caught.
QString errorCode(const QString& AExpr, const TCalcParamLookup& ALookup = {})
{
    try {
        const QVariant v = CalcEvaluate(AExpr, ALookup);
        return QStringLiteral("no error: ") + CalcValueText(v);
    } catch (const ECalcError& e) {
        return e.Code();
    }
}

// The value as the result box shows it, or the code of the error.
QString shownOrCode(const QString& AExpr, const TCalcParamLookup& ALookup = {})
{
    // Putting both outcomes into one string lets a single table column expect a text for some rows
    // and a code for others.
    try {
        return CalcValueText(CalcEvaluate(AExpr, ALookup));
    } catch (const ECalcError& e) {
        return e.Code();
    }
}

// One row of the integer table: the expression and the qint64 it must give.
struct TIntCase {
    const char* Expr;
    qint64 Value;
};

TEST(CalcEngine, IntegerResultsKeepIntegerType)
{
    // Worked rows: "$FFFFFFFFFFFFFFFF" sets all 64 bits, read as -1 in two's complement; "-1 shr
    // 60" keeps the low four one-bits, 15; in "4 or 1 and 3", 1 and 3 gives 1, then 4 or 1 gives
    // 5. In Min(2.5, 3.5) the arguments become 2 and 4 first. "MinComp - 1" reaching the qint64
    // minimum means MinComp is one above it. RandomRange(5, 6) is expected to give 5 every time.
    const TIntCase cases[] = {
        {"1+2", 3},
        {"2+3*4", 14},
        {"(2+3)*4", 20},
        {"-7 div 2", -3},  // truncates toward zero
        {"-7 mod 2", -1},
        {"7 mod -2", 1},
        {"$FF", 255},
        {"$ff and $0F", 15},
        {"$FFFFFFFFFFFFFFFF", -1},
        {"1 shl 62", qint64(1) << 62},
        {"-1 shr 60", 15},  // logical shift
        {"5 xor 3", 6},
        {"4 or 1 and 3", 5},  // and binds tighter than or
        {"not 0", -1},
        {"Ceiling(2.1)", 3},
        {"Ceil(-2.9)", -2},
        {"Floor(-2.1)", -3},
        {"Max(1.2, 1.4)", 1},  // arguments become integers first
        {"Min(2.5, 3.5)", 2},  // halves to even
        {"Sum([1,2,3])", 6},
        {"Sum([])", 0},
        {"Trunc(-3.7)", -3},
        {"Sqr(12)", 144},
        {"Abs(-5)", 5},
        {"MaxComp", 9223372036854775807LL},
        {"MinComp - 1", std::numeric_limits<qint64>::min()},
        {"RandomRange(5, 6)", 5},
    };
    for (const TIntCase& c : cases) {
        // Tags every failure inside the loop with the expression, so a failing row can be told
        // apart from the others.
        SCOPED_TRACE(c.Expr);
        const QVariant v = CalcEvaluate(QString::fromLatin1(c.Expr));
        // The type is checked before the value, because toLongLong would silently convert a double
        // result that merely happens to match.
        EXPECT_TRUE(CalcIsInteger(v)) << v.typeName();
        EXPECT_EQ(v.toLongLong(), c.Value);
    }
}

// One row of the float table: the expression and the double it must come close to.
struct TFloatCase {
    const char* Expr;
    double Value;
};

TEST(CalcEngine, FloatResults)
{
    // Worked rows: Round with -2 places rounds to hundreds, so 1234.5 gives 1200. SLNDepreciation
    // gives (1000 - 100) / 9 = 100. SYDDepreciation over 5 years has digit sum 15, so year 1 takes
    // 5/15 of 1500 = 500. BodyMassIndex gives 80 / 2² = 20. 9007199254740993 is 2^53 + 1; as a
    // double it becomes the nearest value, 2^53.
    const TFloatCase cases[] = {
        {"7/2", 3.5},
        {"4/2", 2.0},  // "/" always gives a float
        {"1.5e2 + 0.25", 150.25},
        {"CscH(1)", 1 / std::sinh(1.0)},
        {"Csc(1)", 1 / std::sin(1.0)},
        {"Round(1234.5, -2)", 1200},
        {"Round(3.14159, 2)", 3.14},
        {"Round(2.5, 0)", 3},
        {"Round(-2.5, 0)", -3},
        {"Average([1,2,3])", 2},
        {"Power(2, 10)", 1024},
        {"IntPower(2, -2)", 0.25},
        {"Hypot(3, 4)", 5},
        {"Degrees(PI)", 180},
        {"Radians(180)", M_PI},
        {"SLNDepreciation(1000, 100, 9)", 100},
        {"SYDDepreciation(1500, 0, 5, 1)", 500},
        {"BodyMassIndex(80, 2)", 20},
        {"Sqrt(16) + Exp(0) + Ln(1)", 5},
        {"ArcCot(0)", M_PI / 2},
        {"Sum([1, 2.5])", 3.5},
        {"1e-400", 0},  // too small for a double: underflows
        {"1 + 1e-400", 1},
        {"'1e-400' + 0", 0},  // the same number in a text
        {"'-0.5e-400' * 2", 0},
        {"Round(1e10, 300)", 1e10},  // no digit that far down: the number stays
        {"Round(-1e300, 20)", -1e300},
        {"Round(1.5, 300)", 1.5},
        {"Round(9007199254740993, 1)", 9007199254740992.0},
    };
    for (const TFloatCase& c : cases) {
        SCOPED_TRACE(c.Expr);
        const QVariant v = CalcEvaluate(QString::fromLatin1(c.Expr));
        // ASSERT stops the whole test on a wrong type, so the value below is only read from a real
        // double.
        ASSERT_EQ(v.typeId(), QMetaType::Double) << v.typeName();
        // The tolerance is relative with a floor of 1e-9. For 1024 it is about 1.02e-6; for 0 it
        // is 1e-9.
        EXPECT_NEAR(v.toDouble(), c.Value, 1e-9 * std::max(1.0, std::fabs(c.Value)));
    }
    // The table row for CscH(1) uses the same 1/sinh formula as its expected value, so this
    // literal gives an independent check.
    EXPECT_NEAR(CalcEvaluate(QStringLiteral("CscH(1)")).toDouble(), 0.8509, 1e-4);
}

// Where an integer meets a float, the exact values are compared, and a sum,
// difference, product or quotient is rounded once: a double holds only 53
// bits of a 64-bit integer. Sum and Average add as "+" does.
TEST(CalcEngine, IntegersMeetingFloatsAreComparedAndAddedExactly)
{
    const QDateTime day = CalcDateTime(QDate(2014, 5, 25), QTime(0, 0));
    // Only the exact, case-sensitive name "D" is answered. Any other name makes the lookup return
    // false.
    const TCalcParamLookup lookup = [&](const QString& AName, QVariant& AValue) {
        if (AName != QLatin1String("D"))
            return false;
        AValue = day;
        return true;
    };
    // Rows around 2^53: if 2^53 + 1 were turned into a double before comparing, it would equal
    // 2^53.0, so these rows prove the exact comparison. In "9007199254740993 + 0.5" the exact sum
    // 2^53 + 1.5 rounds once to 2^53 + 2. Converting the integer first would give 2^53 + 0.5,
    // which rounds to 2^53. Float results are shown with 15 significant digits, as
    // "4.61168601842739e+18" shows. A date plus 1 is the next day. Two dates summed, or texts that
    // are not numbers, give the codes listed.
    const struct {
        const char* Expr;
        const char* Shown;
    } cases[] = {
        {"9007199254740993 = 9007199254740992.0", "False"},
        {"9007199254740992.0 = 9007199254740993", "False"},
        {"9007199254740993 > 9007199254740992.0", "True"},
        {"9007199254740992.0 < 9007199254740993", "True"},
        {"9007199254740992 = 9007199254740992.0", "True"},
        {"MaxComp = 9223372036854775808.0", "False"},
        {"MaxComp < 9223372036854775808.0", "True"},
        {"-9223372036854775808 = -9223372036854775808.0", "True"},
        {"MinComp > -9223372036854775808.0", "True"},
        {"-3 < -2.5", "True"},
        {"-2 > -2.5", "True"},
        {"2 >= 2.0", "True"},
        {"1 <> NaN", "True"},
        {"1 = NaN", "False"},
        {"MaxComp < Infinity", "True"},
        {"MinComp > NegInfinity", "True"},
        {"9007199254740993 - 9007199254740992.0", "1"},
        {"9007199254740992.0 - 9007199254740993", "-1"},
        {"9007199254740993 + 0.5 = 9007199254740994.0", "True"},
        {"0.5 + 9007199254740993 = 9007199254740994.0", "True"},
        {"9007199254740993 + 1e-300 = 9007199254740994.0", "True"},
        {"9007199254740993 - 1e-300 = 9007199254740992.0", "True"},
        {"9007199254740993 - 18014398509481984.0 = -9007199254740991", "True"},
        {"9007199254740993 * 3.0 = 27021597764222980.0", "True"},
        {"MaxComp - 1e30 = -1e30", "False"},
        {"Trunc(9007199254740993 / 3)", "3002399751580331"},
        {"9007199254740993 / 3 = 3002399751580331", "True"},
        {"9007199254740993 / 3.0 = 3002399751580331", "True"},
        {"-9007199254740993 / 3 = -3002399751580331", "True"},
        {"9007199254740993 / -3.0 = -3002399751580331", "True"},
        {"9007199254740993 / 1 = 9007199254740992.0", "True"},
        {"9007199254740995 / 1 = 9007199254740996.0", "True"},
        {"MaxComp / MaxComp", "1"},
        {"-9223372036854775808 / -9223372036854775808", "1"},
        {"MaxComp / 2 = 4611686018427387904.0", "True"},
        {"1 / 3 = 1.0 / 3.0", "True"},
        {"2 / 0.1 = 2.0 / 0.1", "True"},
        {"0 / 5", "0"},
        {"7 / Infinity", "0"},
        {"1 + 1e300 = 1e300", "True"},
        {"MaxComp * 0.5", "4.61168601842739e+18"},
        {"Average([MaxComp, MaxComp])", "9.22337203685478e+18"},
        {"Average([MinComp, MinComp, 1])", "-6.14891469123652e+18"},
        {"Average([9007199254740993, 0.5, '1'])", "3.00239975158033e+15"},
        {"Sum([9007199254740993, 0.5]) = 9007199254740994.0", "True"},
        {"Sum([D, 1])", "2014-05-26"},
        {"Sum([D, 1]) = 0 + D + 1", "True"},
        {"Sum([1, D])", "2014-05-26"},
        {"Sum(['ab', 'c'])", "415\\CalcNotNumber"},
        {"Sum([MaxComp, 1])", "415\\CalcIntOverflow"},
        {"Sum([D, D])", "415\\CalcTypeMismatch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Expr);
        // Each row expects either the shown text or the error code, through shownOrCode.
        EXPECT_EQ(shownOrCode(QString::fromLatin1(c.Expr), lookup), QLatin1String(c.Shown));
    }
}

// What a literal takes, the other readers of numbers take too, and Round
// keeps to the range of a double at both ends of its places.
TEST(CalcEngine, EdgesOfTheDoubleRangeReadAsTheLiteralDoes)
{
    // StrToFloat accepts surrounding spaces and lets underflow go to 0, as a literal does. 1e400
    // is refused as CalcNotNumber, as are a comma decimal and a missing mantissa. Round with very
    // many places returns its input. With very negative places it gives 0, even for MaxDouble at
    // -309. A zero or infinite input stays as it is, whatever the places.
    const struct {
        const char* Expr;
        const char* Shown;
    } cases[] = {
        {"StrToFloat('1e-400')", "0"},
        {"StrToFloat(' 1e-400 ')", "0"},
        {"StrToFloat('0.0000001e-400') = 0", "True"},
        {"StrToFloat('1e400')", "415\\CalcNotNumber"},
        {"StrToFloat('1,5e-400')", "415\\CalcNotNumber"},
        {"StrToFloat('e-400')", "415\\CalcNotNumber"},
        {"'1e-400' + 1", "1"},
        {"Round(1.5, 324)", "1.5"},
        {"Round(1.5, 400)", "1.5"},
        {"Round(1.5, 309)", "1.5"},
        {"Round(1.5, 2147483647)", "1.5"},
        {"Round(1.5, -400)", "0"},
        {"Round(-1.5, -400)", "0"},
        {"Round(MaxDouble, -309)", "0"},
        {"Round(1.5, -2147483647)", "0"},
        {"Round(MinDouble, 400) = MinDouble", "True"},
        {"Round(MinDouble, 324) = MinDouble", "True"},
        {"Round(1e-310, 310) = 1e-310", "True"},
        {"Round(Infinity, -400)", "INF"},
        {"Round(0, 616)", "0"},
        {"Round(0, 617)", "0"},
        {"Round(0.0, 2147483647)", "0"},
        {"Round(-0.0, 1000)", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Expr);
        EXPECT_EQ(shownOrCode(QString::fromLatin1(c.Expr)), QLatin1String(c.Shown));
    }
}

// Halves round away from zero for negative numbers as for positive ones.
TEST(CalcEngine, RoundTakesHalvesAwayFromZeroOnBothSides)
{
    // 1.005 is stored slightly below 1.005, yet the row expects -1.01, as the positive side does.
    // -0.001 rounds to 0 and is shown without a sign.
    const struct {
        const char* Expr;
        const char* Shown;
    } cases[] = {
        {"Round(-0.125, 2)", "-0.13"}, {"Round(0.125, 2)", "0.13"},   {"Round(-1.25, 1)", "-1.3"},
        {"Round(1.25, 1)", "1.3"},     {"Round(-2.5, 0)", "-3"},      {"Round(-1234.5, -2)", "-1200"},
        {"Round(-1.005, 2)", "-1.01"}, {"Round(-0.001, 2)", "0"},     {"Round(-1.24, 1)", "-1.2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Expr);
        EXPECT_EQ(CalcValueText(CalcEvaluate(QString::fromLatin1(c.Expr))), QLatin1String(c.Shown));
    }
    // 9 values times 5 place counts make 45 pairs. Each checks that rounding a negated value gives
    // the negation of the rounded value.
    for (const double v : {0.125, 1.25, 2.5, 0.5, 1.005, 3.14159, 1234.5, 0.045, 7.775})
        for (const int digits : {-2, 0, 1, 2, 3}) {
            SCOPED_TRACE(QStringLiteral("%1 %2").arg(v).arg(digits).toStdString());
            EXPECT_EQ(CalcRound(-v, digits), -CalcRound(v, digits));
        }
}

// Round gives the double nearest the decimal it stands for, so its result
// compares equal to that decimal written out.
TEST(CalcEngine, RoundedValuesEqualTheDecimalsTheyShow)
{
    const struct {
        const char* Expr;
        const char* Shown;
    } cases[] = {
        {"Round(2.5,1)=2.5", "True"},     {"Round(0.3,1)=0.3", "True"},       {"Round(19.99,1)=20", "True"},
        {"Round(1.005,2)=1.01", "True"},  {"Round(0.3,1)-0.3", "0"},          {"Round(-0.3,1)=-0.3", "True"},
        {"Round(0.1+0.2,1)=0.3", "True"}, {"Round(1234.5,-2)=1200", "True"},  {"Round(7.775,2)=7.78", "True"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Expr);
        EXPECT_EQ(CalcValueText(CalcEvaluate(QString::fromLatin1(c.Expr))), QLatin1String(c.Shown));
    }
    // Every decimal of up to four places, rounded to its own places, is itself.
    for (int places = 1; places <= 4; ++places)
        for (int n = -2000; n <= 2000; n += 7) {
            // Places run from 1 to 4, and n runs from -2000 to 1997 in steps of 7, making 572
            // decimals per place count. For example, n = -1993 with 2 places gives the text
            // "-19.93". Parsing it gives the nearest double, which CalcRound at 2 places must
            // return unchanged.
            const QString decimal = QString::number(n / std::pow(10.0, places), 'f', places);
            const double value = decimal.toDouble();
            // ASSERT ends the test at the first mismatch instead of reporting hundreds of them.
            ASSERT_EQ(CalcRound(value, places), value) << decimal.toStdString();
        }
}

// An exact power gives its exponent exactly, so it compares equal.
TEST(CalcEngine, LogarithmsOfExactPowersAreExact)
{
    // The base comes first: LogN(10, 1000) is the power of 10 that gives 1000. The last two rows
    // are not exact powers and are compared against the same computations done in C++.
    const struct {
        const char* Expr;
        double Value;
    } cases[] = {
        {"LogN(10, 1000)", 3},      {"Log(2, 8)", 3},           {"LogN(5, 125)", 3},
        {"LogN(3, 243)", 5},        {"LogN(10, 0.001)", -3},    {"LogN(2, Power(2, 50))", 50},
        {"LogN(6, 7776)", 5},       {"LogN(10, 1e15)", 15},     {"LogN(0.5, 0.125)", 3},
        {"LogN(10, 2)", std::log10(2.0)},  {"LogN(3, 10)", std::log(10.0) / std::log(3.0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Expr);
        // Exact equality, not a tolerance, since the point is that exact powers give exact
        // exponents.
        EXPECT_EQ(CalcEvaluate(QString::fromLatin1(c.Expr)).toDouble(), c.Value);
    }
    // The comparison also holds inside the calculator's own "=", which yields a Bool true.
    EXPECT_EQ(CalcEvaluate(QStringLiteral("LogN(10,1000)=3")), QVariant(true));
    EXPECT_EQ(CalcEvaluate(QStringLiteral("Log(5,125)=3")), QVariant(true));
}

TEST(CalcEngine, TextsBooleansAndComparisons)
{
    // A doubled quote inside a text stands for one quote, and "+" on two texts joins them.
    EXPECT_EQ(CalcEvaluate(QStringLiteral("'it''s' + ' ok'")).toString(), QStringLiteral("it's ok"));
    // A text that reads as a number takes part in arithmetic, so '2' + 3 gives 5.
    EXPECT_EQ(CalcEvaluate(QStringLiteral("'2' + 3")).toLongLong(), 5);
    const struct {
        const char* Expr;
        bool Value;
    } cases[] = {
        {"1 < 2", true},     {"2 <= 1", false},         {"1 = 1.0", true},     {"'a' <> 'b'", true},
        {"not (1 > 2)", true}, {"True and False", false}, {"True xor True", false}, {"(1<2) or (1>2)", true},
        {"IsNan(NaN)", true}, {"IsInfinite(NegInfinity)", true}, {"NaN = NaN", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Expr);
        const QVariant v = CalcEvaluate(QString::fromLatin1(c.Expr));
        // Each comparison and logical operator must yield a Bool, not a number that merely
        // converts to one.
        ASSERT_EQ(v.typeId(), QMetaType::Bool);
        EXPECT_EQ(v.toBool(), c.Value);
    }
}

TEST(CalcEngine, SystemTextArrayAndVariantRoutines)
{
    // Copy counts from 1, and a start of 0 behaves as 1. A length past the end is cut short, while
    // a start past the end or a negative length gives an empty text. Pos is case-sensitive and
    // gives 0 when nothing is found, including for an empty needle. Arrays count from 0, so High
    // of an empty array is -1. Texts count from 1, so High of 'abc' is 3. In the last row,
    // Pos('l', 'calc') is 3 and High('calc') is 4, so Copy('CALC', 3, 4) gives "LC".
    const struct {
        const char* Expr;
        QMetaType::Type Type;
        const char* Shown;
    } cases[] = {
        {"Length('abc')", QMetaType::LongLong, "3"},
        {"Length([1,2,3])", QMetaType::LongLong, "3"},
        {"Length('')", QMetaType::LongLong, "0"},
        {"Copy('Hello', 2, 3)", QMetaType::QString, "ell"},
        {"Copy('Hello', 0, 2)", QMetaType::QString, "He"},
        {"Copy('Hello', 4, 99)", QMetaType::QString, "lo"},
        {"Copy('Hello', 9, 1)", QMetaType::QString, ""},
        {"Copy('Hello', 2, -1)", QMetaType::QString, ""},
        {"Pos('lo', 'Hello')", QMetaType::LongLong, "4"},
        {"Pos('L', 'Hello')", QMetaType::LongLong, "0"},
        {"Pos('', 'Hello')", QMetaType::LongLong, "0"},
        {"UpperCase('aBc1')", QMetaType::QString, "ABC1"},
        {"LowerCase('aBc1')", QMetaType::QString, "abc1"},
        {"Trim('  a b  ')", QMetaType::QString, "a b"},
        {"IntToStr(42) + 'x'", QMetaType::QString, "42x"},
        {"IntToStr(MaxComp)", QMetaType::QString, "9223372036854775807"},
        {"StrToInt(' -42 ') + 1", QMetaType::LongLong, "-41"},
        {"StrToInt('$FF')", QMetaType::LongLong, "255"},
        {"FloatToStr(0.1 + 0.2)", QMetaType::QString, "0.3"},
        {"FloatToStr(1e20)", QMetaType::QString, "1e+20"},
        {"StrToFloat('2.5') * 2", QMetaType::Double, "5"},
        {"Low([1,2,3])", QMetaType::LongLong, "0"},
        {"High([1,2,3])", QMetaType::LongLong, "2"},
        {"High([])", QMetaType::LongLong, "-1"},
        {"Low('abc')", QMetaType::LongLong, "1"},
        {"High('abc')", QMetaType::LongLong, "3"},
        {"VarIsNull(Null)", QMetaType::Bool, "True"},
        {"VarIsNull(0)", QMetaType::Bool, "False"},
        {"VarIsNull('')", QMetaType::Bool, "False"},
        {"Copy(UpperCase('calc'), Pos('l', 'calc'), High('calc'))", QMetaType::QString, "LC"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Expr);
        const QVariant v = CalcEvaluate(QString::fromLatin1(c.Expr));
        EXPECT_EQ(v.typeId(), c.Type) << v.typeName();
        EXPECT_EQ(CalcValueText(v), QLatin1String(c.Shown));
    }
}

TEST(CalcEngine, DatesAreDayCountsSince18991230)
{
    // A date written as a text is parsed, and the result is a QDateTime.
    const QVariant d = CalcEvaluate(QStringLiteral("IncDay('2014-05-25', -1)"));
    ASSERT_EQ(d.typeId(), QMetaType::QDateTime);
    EXPECT_EQ(CalcValueText(d), QStringLiteral("2014-05-24"));
    // Day 2 plus noon: the whole days count from day zero, and 12 hours add 0.5.
    EXPECT_DOUBLE_EQ(CalcDateToDays(QDateTime(QDate(1900, 1, 1), QTime(12, 0))), 2.5);
    // 0.25 of a day is six hours.
    EXPECT_EQ(CalcDaysToDate(2.25), CalcDateTime(QDate(1900, 1, 1), QTime(6, 0)));

    // Unlike the lookup in the test above, this one ignores case, so the lowercase "d" in the
    // expressions is found.
    const TCalcParamLookup lookup = [](const QString& AName, QVariant& AValue) {
        if (AName.compare(QLatin1String("D"), Qt::CaseInsensitive) != 0)
            return false;
        AValue = QDateTime(QDate(2014, 5, 25), QTime(13, 59, 45));
        return true;
    };
    // Adding 1 moves forward one day and keeps the time of day.
    EXPECT_EQ(CalcValueText(CalcEvaluate(QStringLiteral("d + 1"), lookup)), QStringLiteral("2014-05-26 13:59:45"));
    // Subtracting two date-times gives a plain day count as a double.
    EXPECT_DOUBLE_EQ(CalcEvaluate(QStringLiteral("d - IncDay(d, -3)"), lookup).toDouble(), 3.0);
    EXPECT_EQ(CalcValueText(CalcDaysToDate(0.5)), QStringLiteral("12:00:00"));  // no date part: the time alone
}

// The difference of two date-times is counted in milliseconds, not as the
// difference of two large day counts.
TEST(CalcEngine, DateDifferencesAreExactToTheMillisecond)
{
    // The keys are upper-case and the lookup upper-cases each name, so names match regardless of
    // case.
    const QHash<QString, QDateTime> dates{
        {QStringLiteral("DT"), CalcDateTime(QDate(2014, 5, 25), QTime(13, 59, 45))},
        {QStringLiteral("D"), CalcDateTime(QDate(2014, 5, 25), QTime(0, 0))},
        {QStringLiteral("EARLY"), CalcDateTime(QDate(1, 1, 1), QTime(0, 0, 0, 1))},
        {QStringLiteral("LATE"), CalcDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999))},
    };
    const TCalcParamLookup lookup = [&](const QString& AName, QVariant& AValue) {
        if (!dates.contains(AName.toUpper()))
            return false;
        AValue = dates.value(AName.toUpper());
        return true;
    };
    const struct {
        const char* Expr;
        double Days;
        const char* Shown;
    } cases[] = {
        {"DT - D", 50385000.0 / 86400000.0, "0.583159722222222"},
        {"D - DT", -50385000.0 / 86400000.0, "-0.583159722222222"},
        {"DT - DT", 0, "0"},
        {"LATE - EARLY", 3652058.0 + (86400000.0 - 2) / 86400000.0, "3652058.99999998"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Expr);
        const QVariant v = CalcEvaluate(QString::fromLatin1(c.Expr), lookup);
        // Exact double equality: the day count must be exactly the millisecond count divided by
        // the length of a day.
        EXPECT_EQ(v.toDouble(), c.Days);
        EXPECT_EQ(CalcValueText(v), QLatin1String(c.Shown));
    }
    // Hour 24, minute 60, out-of-range fields and letters all give an invalid QDateTime rather
    // than a rolled-over time.
    for (const char* text : {"2014-05-25 24:00:00", "2014-05-25 25:99:99", "2014-05-25 ab:cd:ef", "2014-05-25 12:60:00"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(CalcParseDateTime(QLatin1String(text)).isValid());
    }
}

// What the result box shows for a number is read back as that number by
// the expressions (MR, "copy to formula") and by the memory keys.
TEST(CalcEngine, ShownNumbersReadBackAsThemselves)
{
    // Each value's shown text is evaluated again. It must give the same text and the same type,
    // and CalcResultNumber must read it back to the same text.
    for (const char* expr : {"MaxDouble", "-MaxDouble", "MinDouble", "MaxSingle", "MinSingle", "Infinity",
                             "NegInfinity", "NaN", "1/3", "0.1+0.2", "MaxComp", "MinComp - 1", "1e300*10"}) {
        SCOPED_TRACE(expr);
        const QVariant value = CalcEvaluate(QString::fromLatin1(expr));
        const QString shown = CalcValueText(value);
        QVariant again;
        ASSERT_NO_THROW(again = CalcEvaluate(shown)) << shown.toStdString();
        EXPECT_EQ(CalcValueText(again), shown);
        EXPECT_EQ(again.typeId(), value.typeId());
        EXPECT_EQ(CalcValueText(CalcResultNumber(shown)), shown);
    }
    // MaxDouble and MinDouble must come back as the exact extremes, so the shown text carries
    // enough digits for a round trip.
    EXPECT_EQ(CalcEvaluate(CalcValueText(CalcEvaluate(QStringLiteral("MaxDouble")))).toDouble(),
              std::numeric_limits<double>::max());
    EXPECT_EQ(CalcEvaluate(CalcValueText(CalcEvaluate(QStringLiteral("MinDouble")))).toDouble(),
              std::numeric_limits<double>::denorm_min());
}

// Date arithmetic counts days on the date and time as written: a time that a
// daylight-saving change skips or repeats in the zone of the machine is kept.
TEST(CalcEngine, DatesInDaylightSavingChangesAreKeptAsWritten)
{
    const struct {
        const char* Expr;
        const char* Shown;
    } cases[] = {
        {"IncDay('2014-03-29 02:30:00', 1)", "2014-03-30 02:30:00"},  // Berlin's gap
        {"IncDay('2014-03-08 02:30:00', 1)", "2014-03-09 02:30:00"},  // New York's gap
        {"IncDay('2014-03-30 02:30:00', -1)", "2014-03-29 02:30:00"},
        {"IncDay('2014-03-30 02:30:00', 0) + 0.5", "2014-03-30 14:30:00"},
        {"IncDay('2014-10-25 02:30:00', 1)", "2014-10-26 02:30:00"},  // Berlin's repeated hour
        {"IncDay('2014-11-01 01:30:00', 1)", "2014-11-02 01:30:00"},  // New York's repeated hour
        {"IncDay('2014-03-30', 1)", "2014-03-31"},
        {"IncDay('2014-03-31 02:30:00', -1) - IncDay('2014-03-29 02:30:00', 0)", "1"},
        {"(IncDay('2014-03-30 06:00:00', 0) - IncDay('2014-03-30', 0)) * 4", "1"},  // six hours, not five
    };
    // The same table runs under each zone, so results must not depend on the machine's zone.
    for (const char* zone : {"UTC", "Europe/Berlin", "America/New_York"}) {
        SCOPED_TRACE(zone);
        // While scope lives, the named zone is in force; the ASSERT below confirms this for the
        // non-UTC zones by a nonzero summer offset.
        TCalcZoneScope scope(zone);
        // the zone is in force: local summer time is away from UTC
        if (QByteArray(zone) != "UTC")
            ASSERT_NE(QDateTime(QDate(2014, 7, 1), QTime(12, 0)).offsetFromUtc(), 0);
        for (const auto& c : cases) {
            SCOPED_TRACE(c.Expr);
            EXPECT_EQ(CalcValueText(CalcEvaluate(QString::fromLatin1(c.Expr))), QLatin1String(c.Shown));
        }
        // A local time that a clock change skips still parses to the value that CalcDateTime
        // builds from the same fields.
        EXPECT_EQ(CalcParseDateTime(QStringLiteral("2014-03-30 02:30:00")),
                  CalcDateTime(QDate(2014, 3, 30), QTime(2, 30)));
        // A "T" between date and time is refused; only a space separates them.
        EXPECT_FALSE(CalcParseDateTime(QStringLiteral("2014-03-30T02:30:00")).isValid());
    }
}

TEST(CalcEngine, ParametersAreLookedUpAfterFunctionsAndConstants)
{
    // Records every name the engine asks the lookup for, in order, with the case as written.
    QStringList asked;
    const TCalcParamLookup lookup = [&](const QString& AName, QVariant& AValue) {
        asked << AName;
        if (AName.compare(QLatin1String("base"), Qt::CaseInsensitive) == 0)
            AValue = 2.0;
        else if (AName.compare(QLatin1String("exponent"), Qt::CaseInsensitive) == 0)
            AValue = 10.0;
        else
            return false;
        return true;
    };
    EXPECT_DOUBLE_EQ(CalcEvaluate(QStringLiteral("Power(Base,Exponent)"), lookup).toDouble(), 1024);
    // Only the two parameter names reach the lookup, with their original case. Power is resolved
    // as a function without asking.
    EXPECT_EQ(asked, (QStringList{QStringLiteral("Base"), QStringLiteral("Exponent")}));
    asked.clear();
    EXPECT_NEAR(CalcEvaluate(QStringLiteral("pi + power(2, 1)"), lookup).toDouble(), M_PI + 2, 1e-12);
    // pi and power are found without the lookup, even written in lower case.
    EXPECT_TRUE(asked.isEmpty());
    // Base is found but Missing is not, and the unknown name makes the whole expression fail.
    EXPECT_EQ(errorCode(QStringLiteral("Base + Missing"), lookup), QStringLiteral("415\\CalcUnknownName"));
}

TEST(CalcEngine, RefusedOperationsRaiseCodesNotUndefinedBehaviour)
{
    // Integer and float division by zero have separate codes: "1 div 0" gives CalcDivByZero, while
    // "1 / 0" gives CalcZeroDivide. "(MinComp - 1) div -1" would be 2^63, one past the largest
    // qint64. Shift counts of 64 and -1 are refused, while 62 works above. 1e10 and 3e9 are
    // refused when made into integers, while -3.7 is accepted. An IncDay of 100000000 days
    // overflows as an integer; 3000000 days leaves the date range. A one-digit month or a 30th of
    // February is refused. "$" with 17 hex digits stands for 2^64, which needs 65 bits. StrToInt
    // refuses a sign or space after "$".
    const struct {
        const char* Expr;
        const char* Code;
    } cases[] = {
        {"1 div 0", "415\\CalcDivByZero"},
        {"1 mod 0", "415\\CalcDivByZero"},
        {"(MinComp - 1) div -1", "415\\CalcIntOverflow"},
        {"1 shl 64", "415\\CalcShiftRange"},
        {"1 shr -1", "415\\CalcShiftRange"},
        {"MaxComp + 1", "415\\CalcIntOverflow"},
        {"MaxComp * 2", "415\\CalcIntOverflow"},
        {"-(MinComp - 1)", "415\\CalcIntOverflow"},
        {"Abs(MinComp - 1)", "415\\CalcIntOverflow"},
        {"Sqr(MaxComp)", "415\\CalcIntOverflow"},
        {"Ceiling(1e10)", "415\\CalcIntRange"},
        {"Floor(NaN)", "415\\CalcIntRange"},
        {"Max(3e9, 1)", "415\\CalcIntRange"},
        {"Trunc(1e19)", "415\\CalcIntRange"},
        {"1e300 * 1e300", "415\\CalcFloatOverflow"},
        {"1 / 0", "415\\CalcZeroDivide"},
        {"0 / 0", "415\\CalcFloatInvalid"},
        {"Average([])", "415\\CalcFloatInvalid"},
        {"Sqrt(-1)", "415\\CalcFloatInvalid"},
        {"Ln(0)", "415\\CalcZeroDivide"},
        {"LogN(10, -5)", "415\\CalcFloatInvalid"},
        {"Infinity - Infinity", "415\\CalcFloatInvalid"},
        {"Exp(1000)", "415\\CalcFloatOverflow"},
        {"Round(MaxDouble, -308)", "415\\CalcFloatOverflow"},  // 2e308
        {"IncDay('2014-05-25', 100000000)", "415\\CalcIntOverflow"},
        {"IncDay('2014-05-25', 3000000)", "415\\CalcDateRange"},
        {"IncDay('2014-5-25', 1)", "415\\CalcBadDate"},
        {"IncDay('24:00:00', 1)", "415\\CalcBadDate"},
        {"IncDay('2014-05-25 24:00:00', 1)", "415\\CalcBadDate"},
        {"IncDay('2014-05-25 25:99:99', 1)", "415\\CalcBadDate"},
        {"IncDay('2014-05-25 ab:cd:ef', 1)", "415\\CalcBadDate"},
        {"IncDay('2014-02-30 12:00:00', 1)", "415\\CalcBadDate"},
        {"SYDDepreciation(1, 0, 0, 1)", "415\\CalcBadArgument"},
        {"Sum(5)", "415\\CalcNeedArray"},
        {"Power(2)", "415\\CalcArgCount"},
        {"Nowhere(1)", "415\\CalcUnknownName"},
        {"1 +", "415\\CalcSyntax"},
        {"(1", "415\\CalcSyntax"},
        {"1 2", "415\\CalcSyntax"},
        {"'open", "415\\CalcSyntax"},
        {"1; Halt", "415\\CalcSyntax"},
        {"$", "415\\CalcSyntax"},
        {"$10000000000000000", "415\\CalcSyntax"},
        {"1,5 + 1", "415\\CalcSyntax"},  // decimals are always "."
        {"'abc' * 2", "415\\CalcNotNumber"},
        {"True + 1", "415\\CalcTypeMismatch"},
        {"True and 1", "415\\CalcTypeMismatch"},
        {"99999999999999999999999999999999e999", "415\\CalcFloatOverflow"},
        {"StrToInt('4x')", "415\\CalcNotInteger"},
        {"StrToInt('$')", "415\\CalcNotInteger"},
        {"StrToInt('$+1')", "415\\CalcNotInteger"},
        {"StrToInt('$ 1')", "415\\CalcNotInteger"},
        {"StrToInt('$-1')", "415\\CalcNotInteger"},
        {"StrToFloat('2,5')", "415\\CalcNotNumber"},
        {"Length(5)", "415\\CalcTypeMismatch"},
        {"High(5)", "415\\CalcTypeMismatch"},
        {"UpperCase([1])", "415\\CalcTypeMismatch"},
        {"Copy('a', 1)", "415\\CalcArgCount"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Expr);
        EXPECT_EQ(errorCode(QString::fromLatin1(c.Expr)), QLatin1String(c.Code));
    }
}

TEST(CalcEngine, LengthAndDepthAreBounded)
{
    // One character over CalcMaxExprLength is refused as too long, even though spaces alone would
    // hold no error.
    EXPECT_EQ(errorCode(QString(CalcMaxExprLength + 1, u' ')), QStringLiteral("415\\CalcTooLong"));
    // Parentheses, unary minus and "not" each count toward the depth limit, so each form of
    // 5000-deep nesting is refused.
    EXPECT_EQ(errorCode(QString(5000, u'(') + u'1' + QString(5000, u')')), QStringLiteral("415\\CalcTooDeep"));
    EXPECT_EQ(errorCode(QString(5000, u'-') + u'1'), QStringLiteral("415\\CalcTooDeep"));
    EXPECT_EQ(errorCode(QStringLiteral("not ").repeated(5000) + u'1'), QStringLiteral("415\\CalcTooDeep"));
    // nesting within the bound still works
    EXPECT_EQ(CalcEvaluate(QString(50, u'(') + u'1' + QString(50, u')')).toLongLong(), 1);
}

TEST(CalcEngine, RoundingDirectionAndFlagsOfTheCallerSurvive)
{
    const int before = std::fegetround();
    // Each mode is set and the flags are cleared before calls that raise overflow and division by
    // zero. Afterwards the mode must be unchanged and the three flags clear, even though two of
    // the calls end in an exception.
    for (const int mode : {FE_TONEAREST, FE_DOWNWARD, FE_TOWARDZERO}) {
        std::fesetround(mode);
        std::feclearexcept(FE_ALL_EXCEPT);
        EXPECT_DOUBLE_EQ(CalcRound(3.14159, 2), 3.14);
        EXPECT_EQ(errorCode(QStringLiteral("Round(MaxDouble, -308)")), QStringLiteral("415\\CalcFloatOverflow"));
        EXPECT_EQ(errorCode(QStringLiteral("1/0")), QStringLiteral("415\\CalcZeroDivide"));
        EXPECT_EQ(std::fegetround(), mode);
        EXPECT_EQ(std::fetestexcept(FE_DIVBYZERO | FE_OVERFLOW | FE_INVALID), 0);
    }
    // Puts back the mode that was in force before the loop, so the check below and later tests run
    // under it.
    std::fesetround(before);
    // 0.1 + 0.2 rounded to nearest, as before any Round call
    EXPECT_EQ(CalcEvaluate(QStringLiteral("0.1 + 0.2")).toDouble(), 0.1 + 0.2);
}

TEST(CalcEngine, ErrorMessagesAreResolvedTexts)
{
    // Evaluating an unknown name must throw; FAIL marks the test failed if it returns.
    try {
        CalcEvaluate(QStringLiteral("Nowhere"));
        FAIL();
    } catch (const ECalcError& e) {
        // The error carries the unknown name as its one argument, and a message text that is not
        // empty.
        EXPECT_EQ(e.Args(), QVariantList{QStringLiteral("Nowhere")});
        EXPECT_FALSE(e.Message().isEmpty());
    }
}

}  // namespace
