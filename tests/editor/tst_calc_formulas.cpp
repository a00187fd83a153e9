// The calculator's parameters (names, conversion by type, system formulas)
// and its recent-formula list stored in the notebase.

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>

#include "common/codec/AbLZMA.h"
#include "common/sqlite/bwSQLiteDb.h"

#include "common/base/bwLogger.h"
#include "common/base/bwMlsText.h"

#include "editor/tools/calculator/tsCalcMruList.h"
#include "editor/tools/calculator/tsCalcParams.h"
#include "editor/tools/calculator/tsCalcUserFml.h"
#include "store/tst_docbase_fixture.h"
#include "tst_calc_env.h"

namespace {

// Builds one parameter from name, data type, value and sibling order. The order defaults to 0, so
// most cases give only the first three; only the ordering and storage tests set it.
TCalcParam param(const QString& AName, int AType, const QString& AValue, qint64 AOrd = 0)
{
    TCalcParam p;
    p.Name = AName;
    p.DataType = AType;
    p.Value = AValue;
    p.SibOrd = AOrd;
    return p;
}

// Turns the throwing conversion into a comparable string: empty when the value converts, otherwise
// the code carried by the ECalcError. Tables can then list acceptance as "" and refusal by its
// code.
QString convertError(int AType, const QString& AValue)
{
    try {
        CalcConvertParam(AType, AValue);
        return QString();
    } catch (const ECalcError& e) {
        return e.Code();
    }
}

// Checks each name against a list that already holds "Base". "BASE" and "base" clash with it, so
// uniqueness ignores case, while "Base1" is free. Reserved words are refused in any case ("DIV",
// "Shl"). Names that only contain one ("modulo", "_and", "PI2", "Sqrt_") are accepted.
TEST(CalcParams, NameRules)
{
    const QStringList others{QStringLiteral("Base")};
    const struct {
        const char16_t* Name;
        const char* Code;
    } cases[] = {
        {u"", "415\\ParamNameReq"},       {u"1abc", "415\\IdtfRule"},        {u"a-b", "415\\IdtfRule"},
        {u"a b", "415\\IdtfRule"},        {u"数", "415\\IdtfRule"},          {u"BASE", "415\\ParamNameUni"},
        {u"base", "415\\ParamNameUni"},   {u"_x9", ""},                      {u"Base1", ""},
        {u"mod", "415\\IdtfReserved"},    {u"DIV", "415\\IdtfReserved"},     {u"Shl", "415\\IdtfReserved"},
        {u"xor", "415\\IdtfReserved"},    {u"modulo", ""},                   {u"_and", ""},
        // a function or constant of the name would always be taken instead
        {u"PI", "415\\IdtfReserved"},     {u"True", "415\\IdtfReserved"},    {u"sqrt", "415\\IdtfReserved"},
        {u"INF", "415\\IdtfReserved"},    {u"Round", "415\\IdtfReserved"},   {u"null", "415\\IdtfReserved"},
        {u"PI2", ""},                      {u"Sqrt_", ""},                    {u"Number", ""},
    };
    // SCOPED_TRACE prints the failing name. QLatin1String("") compares equal to an empty QString,
    // so an accepted name expects an empty result.
    for (const auto& c : cases) {
        SCOPED_TRACE(QString::fromUtf16(c.Name).toStdString());
        EXPECT_EQ(CalcParamNameError(QString::fromUtf16(c.Name), others), QLatin1String(c.Code));
    }
}

// Type 1 reads an integer and type 3 keeps text with its spaces. Type 9 takes a date, a time or
// both: a date alone gives midnight, and a time alone lands on 1899-12-30.
TEST(CalcParams, ValuesConvertByType)
{
    EXPECT_EQ(CalcConvertParam(1, QStringLiteral("-2")), QVariant(-2));
    EXPECT_EQ(CalcConvertParam(3, QStringLiteral(" as is ")), QVariant(QStringLiteral(" as is ")));
    EXPECT_EQ(CalcConvertParam(9, QStringLiteral("2014-05-25")), QVariant(CalcDateTime(QDate(2014, 5, 25), QTime(0, 0))));
    EXPECT_EQ(CalcConvertParam(9, QStringLiteral("13:59:45")), QVariant(CalcDateTime(QDate(1899, 12, 30), QTime(13, 59, 45))));
    EXPECT_EQ(CalcConvertParam(9, QStringLiteral("2014-05-25 13:59:45")),
              QVariant(CalcDateTime(QDate(2014, 5, 25), QTime(13, 59, 45))));
    // All refusals for type 9 need the full "hh:mm:ss" form, so "13:59" fails. Hours 24 and 25 and
    // letters in the time are refused. An empty value is refused for both integer and date, and
    // "99999999999" is refused as an integer.
    const struct {
        int Type;
        const char* Value;
        const char* Code;
    } refused[] = {
        {1, "1.5", "415\\ValidInt"},       {1, "99999999999", "415\\ValidInt"}, {1, "", "415\\ValidInt"},
        {2, "ten", "415\\ValidFloat"},     {9, "2014-05-25 13:59", "415\\ValidDate"},
        {9, "2014-13-45", "415\\ValidDate"}, {9, "25:00:00", "415\\ValidDate"},  {9, "", "415\\ValidDate"},
        {9, "2014-05-25 25:99:99", "415\\ValidDate"}, {9, "2014-05-25 24:00:00", "415\\ValidDate"},
        {9, "2014-05-25 ab:cd:ef", "415\\ValidDate"},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.Value);
        EXPECT_EQ(convertError(c.Type, QLatin1String(c.Value)), QLatin1String(c.Code));
    }
    // Type 4 has no conversion, so the type itself is reported rather than the value.
    EXPECT_EQ(convertError(4, QStringLiteral("1")), QStringLiteral("415\\CalcParamType"));
}

// A stored type the calculator does not know ends the check and the run with
// the calculator's own message, never an exception out of the run.
TEST(CalcParams, UnknownStoredTypesAreTheCalculatorsError)
{
    // Every listed type falls outside the types the calculator converts, negatives included. The
    // check and the run must both report the type code, and the run must report it as a failed
    // outcome.
    for (const int type : {0, 4, 5, 10, -1}) {
        SCOPED_TRACE(type);
        const QList<TCalcParam> params{param(QStringLiteral("x"), type, QStringLiteral("1"))};
        EXPECT_EQ(CalcCheckParams(params), QStringLiteral("415\\CalcParamType"));
        // Declared outside EXPECT_NO_THROW so the outcome can be inspected after the call.
        TCalcOutcome outcome;
        EXPECT_NO_THROW(outcome = CalcRun(QStringLiteral("x+1"), params));
        EXPECT_FALSE(outcome.Ok());
        EXPECT_EQ(outcome.Error, MlsText(QStringLiteral("415\\CalcParamType")));
    }
}

// Under German, the parameter "2,5" reads as 2.5, but the literal 0.5 in the expression still uses
// "." and gives 3.0. Conversely "2.5x" is refused. Results are captured first and the default
// locale restored before any check, so a failure cannot leave later tests under German.
TEST(CalcParams, FloatValuesFollowTheLocaleButExpressionsDoNot)
{
    // A default-constructed QLocale copies the current default, which is restored at 160.
    const QLocale previous;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    const QList<TCalcParam> params{param(QStringLiteral("x"), 2, QStringLiteral("2,5"))};
    const QVariant v = CalcEvaluate(QStringLiteral("x + 0.5"), CalcParamLookup(params));
    const QString dotted = convertError(2, QStringLiteral("2.5x"));
    QLocale::setDefault(previous);
    EXPECT_DOUBLE_EQ(v.toDouble(), 3.0);
    EXPECT_EQ(dotted, QStringLiteral("415\\ValidFloat"));
}

// A float value means one number on every machine: the "." form always
// reads, the locale's own decimal sign where it has another, and group
// separators never (so no value reads as a thousand times another).
TEST(CalcParams, FloatValuesMeanTheSameNumberUnderEveryLocale)
{
    // Sentinel for a refusal. No case expects -1 as a read value, so it cannot be mistaken for
    // one.
    const double refused = -1;
    // the value under C, de_DE, fr_FR, en_US and ru_RU
    const struct {
        const char* Value;
        // The five columns follow the order of the locales listed at 194.
        double Read[5];
    } cases[] = {
        {"0.125", {0.125, 0.125, 0.125, 0.125, 0.125}},
        {" -1.5e3 ", {-1500, -1500, -1500, -1500, -1500}},
        {"0,125", {refused, 0.125, 0.125, refused, 0.125}},
        {"1,5", {refused, 1.5, 1.5, refused, 1.5}},
        {"1,234", {refused, 1.234, 1.234, refused, 1.234}},
        {"1.234,5", {refused, refused, refused, refused, refused}},
        {"1,234.5", {refused, refused, refused, refused, refused}},
        {"1 234", {refused, refused, refused, refused, refused}},
        {"1\u202f234", {refused, refused, refused, refused, refused}},
        {"1\u00a0234", {refused, refused, refused, refused, refused}},
        // too small for a double: 0, as the literal reads it
        {"1e-400", {0, 0, 0, 0, 0}},
        {"-0.5E-400", {0, 0, 0, 0, 0}},
        {"1,5e-400", {refused, 0, 0, refused, 0}},
        {"1.234,5e-400", {refused, refused, refused, refused, refused}},
        {"1e400", {refused, refused, refused, refused, refused}},
        {"e-400", {refused, refused, refused, refused, refused}},
    };
    // "1,234" reads as 1.234 wherever "," is the decimal sign and is refused under C and en_US,
    // where "," only groups digits. Mixed forms such as "1.234,5" are refused everywhere.
    // Underflow such as 1e-400 reads as 0, while overflow (1e400) and a missing mantissa are
    // refused.
    const QLocale places[] = {QLocale::c(), QLocale(QLocale::German, QLocale::Germany),
                              QLocale(QLocale::French, QLocale::France),
                              QLocale(QLocale::English, QLocale::UnitedStates),
                              QLocale(QLocale::Russian, QLocale::Russia)};
    // The scope installs each locale in turn and restores the previous default at the end of every
    // pass.
    for (int place = 0; place < 5; ++place) {
        SCOPED_TRACE(places[place].name().toStdString());
        TCalcLocaleScope locale(places[place]);
        for (const auto& c : cases) {
            const QString text = QString::fromUtf8(c.Value);
            SCOPED_TRACE(text.toStdString());
            const double expected = c.Read[place];
            // A refused value must fail in all three places: conversion, the stored form, and the
            // check run with the flag set.
            if (expected == refused) {
                EXPECT_EQ(convertError(2, text), QStringLiteral("415\\ValidFloat"));
                // kept as typed, it could read as another number elsewhere
                EXPECT_THROW(CalcParamValueToStore(2, text), ECalcError);
                // From 226 and 227, the flag only lets an empty value through as still to be
                // given. It does not excuse a value that fails to convert.
                EXPECT_EQ(CalcCheckParams({param(QStringLiteral("x"), 2, text)}, true),
                          QStringLiteral("415\\ValidFloat"));
                continue;
            }
            EXPECT_EQ(CalcConvertParam(2, text), QVariant(expected));
            // kept in the "." form, which reads alike everywhere
            const QString stored = CalcParamValueToStore(2, text);
            EXPECT_EQ(stored.toDouble(), expected);
        }
        // Other types are kept as typed once they convert; a value still to
        // be given is kept empty.
        EXPECT_EQ(CalcParamValueToStore(3, QStringLiteral("1,5")), QStringLiteral("1,5"));
        // An integer is kept with its surrounding spaces; only float values are rewritten.
        EXPECT_EQ(CalcParamValueToStore(1, QStringLiteral(" 7 ")), QStringLiteral(" 7 "));
        EXPECT_THROW(CalcParamValueToStore(1, QStringLiteral("1,5")), ECalcError);
        EXPECT_THROW(CalcParamValueToStore(9, QStringLiteral("2014-05-25 13:59")), ECalcError);
        // A blank value is returned unchanged for integer, float and date, instead of being
        // refused.
        for (const int type : {1, 2, 9})
            EXPECT_EQ(CalcParamValueToStore(type, QStringLiteral(" ")), QStringLiteral(" "));
        EXPECT_EQ(CalcCheckParams({param(QStringLiteral("x"), 2, QString())}, true), QString());
        EXPECT_EQ(CalcCheckParams({param(QStringLiteral("x"), 2, QString())}), QStringLiteral("415\\ValidFloat"));
    }
}

// A value stored by a German user before values were kept in the "." form
// still reads under the locale it was typed in, and is refused, not read
// as a thousand times more, under any other.
TEST(CalcParams, ValuesStoredInALocaleFormAreReadOrRefusedButNeverMisread)
{
    // Simulates a float stored in the German form. Read under German, x*8 gives 0.125*8 = 1. Under
    // C or en_US it must be refused, because reading it as 125 would give 1000.
    const QList<TCalcParam> old{param(QStringLiteral("x"), 2, QStringLiteral("0,125"))};
    {
        TCalcLocaleScope german(QLocale(QLocale::German, QLocale::Germany));
        const TCalcOutcome outcome = CalcRun(QStringLiteral("x*8"), old);
        ASSERT_TRUE(outcome.Ok()) << outcome.Error.toStdString();
        EXPECT_EQ(outcome.Value.toDouble(), 1.0);
    }
    for (const QLocale& other : {QLocale::c(), QLocale(QLocale::English, QLocale::UnitedStates)}) {
        SCOPED_TRACE(other.name().toStdString());
        TCalcLocaleScope locale(other);
        EXPECT_EQ(CalcCheckParams(old), QStringLiteral("415\\ValidFloat"));
        EXPECT_EQ(CalcRun(QStringLiteral("x*8"), old).Error, MlsText(QStringLiteral("415\\ValidFloat")));
    }
}

// Each value falls on a daylight-saving change day in one of the two zones, and "Twice" is a clock
// time that recurs on its day. The times must display and shift by whole days exactly as written,
// under either zone. "Berlin - NewYork" is March 30 minus March 9, which is 21 days.
TEST(CalcParams, DateValuesInDaylightSavingChangesAreKeptAsWritten)
{
    const QList<TCalcParam> params{param(QStringLiteral("Berlin"), 9, QStringLiteral("2014-03-30 02:30:00")),
                                   param(QStringLiteral("NewYork"), 9, QStringLiteral("2014-03-09 02:30:00")),
                                   param(QStringLiteral("Twice"), 9, QStringLiteral("2014-10-26 02:30:00"))};
    const struct {
        const char* Expr;
        const char* Shown;
    } cases[] = {
        {"Berlin", "2014-03-30 02:30:00"},
        {"NewYork", "2014-03-09 02:30:00"},
        {"IncDay(Berlin, 1)", "2014-03-31 02:30:00"},
        {"IncDay(NewYork, -1)", "2014-03-08 02:30:00"},
        {"Twice + 1", "2014-10-27 02:30:00"},
        {"Berlin - NewYork", "21"},
    };
    for (const char* zone : {"Europe/Berlin", "America/New_York"}) {
        SCOPED_TRACE(zone);
        TCalcZoneScope scope(zone);
        // Both zones are off UTC in July. An offset of 0 would mean the TZ change did not take
        // effect and the cases would prove nothing, so the test stops here.
        ASSERT_NE(QDateTime(QDate(2014, 7, 1), QTime(12, 0)).offsetFromUtc(), 0);
        EXPECT_TRUE(CalcCheckParams(params).isEmpty());
        for (const auto& c : cases) {
            SCOPED_TRACE(c.Expr);
            const TCalcOutcome outcome = CalcRun(QString::fromLatin1(c.Expr), params);
            ASSERT_TRUE(outcome.Ok()) << outcome.Error.toStdString();
            EXPECT_EQ(CalcValueText(outcome.Value), QLatin1String(c.Shown));
        }
    }
}

// Lookup ignores case ("base", "EXPONENT"), and 2 to the power 10 is 1024. With two bad values,
// CalcCheckParams reports the one met first in list order: the float error for "ten" before the
// date without seconds. Once that one is removed, the date error shows.
TEST(CalcParams, FormulaWithParametersAndTheFirstInvalidValue)
{
    QList<TCalcParam> params{param(QStringLiteral("Base"), 2, QStringLiteral("2")),
                             param(QStringLiteral("Exponent"), 2, QStringLiteral("10"))};
    EXPECT_TRUE(CalcCheckParams(params).isEmpty());
    EXPECT_DOUBLE_EQ(CalcEvaluate(QStringLiteral("Power(base,EXPONENT)"), CalcParamLookup(params)).toDouble(), 1024);
    params[1].Value = QStringLiteral("ten");
    params.append(param(QStringLiteral("When"), 9, QStringLiteral("2014-05-25 13:59")));
    EXPECT_EQ(CalcCheckParams(params), QStringLiteral("415\\ValidFloat"));
    params.removeAt(1);
    EXPECT_EQ(CalcCheckParams(params), QStringLiteral("415\\ValidDate"));
}

// The spaces around " Sqr(n) " do not matter, and with n = 4 the run gives 16. The text provider
// is swapped so the outcome's Error can be seen to come from it, then restored before the checks.
TEST(CalcParams, RunsEndInAValueOrAMessage)
{
    const QList<TCalcParam> params{param(QStringLiteral("n"), 1, QStringLiteral("4"))};
    const TCalcOutcome ok = CalcRun(QStringLiteral(" Sqr(n) "), params);
    ASSERT_TRUE(ok.Ok()) << ok.Error.toStdString();
    EXPECT_EQ(ok.Value.toLongLong(), 16);
    const TMlsTextProvider previous =
        SetMlsTextProvider([](const QString& ACode) { return QStringLiteral("text of ") + ACode; });
    const TCalcOutcome failed = CalcRun(QStringLiteral("n div 0"), params);
    const TCalcOutcome unknown = CalcRun(QStringLiteral("m"), params);
    SetMlsTextProvider(previous);
    EXPECT_FALSE(failed.Ok());
    EXPECT_EQ(failed.Error, QStringLiteral("text of 415\\CalcDivByZero"));  // resolved by the text service
    EXPECT_EQ(unknown.Error, QStringLiteral("text of 415\\CalcUnknownName"));

    // CalcResultIsNumber accepts an integer or numeric text and writes the number through the
    // pointer. A boolean, ordinary text and a date result do not count as numbers.
    double d = 0;
    EXPECT_TRUE(CalcResultIsNumber(qint64(3), &d));
    EXPECT_EQ(d, 3.0);
    EXPECT_TRUE(CalcResultIsNumber(QStringLiteral("1.5e3"), &d));
    EXPECT_EQ(d, 1500.0);
    EXPECT_FALSE(CalcResultIsNumber(QStringLiteral("abc")));  // shown in red, bit view cleared
    EXPECT_FALSE(CalcResultIsNumber(true));
    EXPECT_FALSE(CalcResultIsNumber(CalcEvaluate(QStringLiteral("IncDay('2014-05-25', 1)"))));
}

// The first apply finds both names free, because "base1" is not "Base". The second finds Base and
// base1 taken, so it picks Base2, and Exponent taken, so it picks Exponent1. That leaves base1
// plus four new parameters. The first added one gets order 600, 100 past the existing 500, and
// each keeps its system type, 2.
TEST(CalcParams, ApplyingSystemFormulasNumbersTakenNames)
{
    const QList<TCalcSysFmlParam> power{{QStringLiteral("Base"), 2, QStringLiteral("Base")},
                                        {QStringLiteral("Exponent"), 2, QStringLiteral("Exponent")}};
    QList<TCalcParam> current{param(QStringLiteral("base1"), 1, QStringLiteral("7"), 500)};
    EXPECT_EQ(CalcApplySysFormula(QStringLiteral("Power"), power, current), QStringLiteral("Power(Base,Exponent)"));
    EXPECT_EQ(CalcApplySysFormula(QStringLiteral("Power"), power, current), QStringLiteral("Power(Base2,Exponent1)"));
    ASSERT_EQ(current.size(), 5);
    EXPECT_EQ(current.at(1).SibOrd, 600);
    EXPECT_EQ(current.at(4).Name, QStringLiteral("Exponent1"));
    EXPECT_EQ(current.at(4).DataType, 2);

    // A "[]" entry of type 0 is put into the call literally and adds no parameter, so the count
    // stays 5.
    const QList<TCalcSysFmlParam> sum{{QStringLiteral("[]"), 0, QStringLiteral("Array of number")}};
    EXPECT_EQ(CalcApplySysFormula(QStringLiteral("Sum"), sum, current), QStringLiteral("Sum([])"));
    EXPECT_EQ(current.size(), 5);
}

TEST(CalcParams, ShippedSystemFormulasApplyAsCalls)
{
    // Unpacks the shipped resource database into a temporary file and reads the ids of the Power
    // and Sum formulas from it.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("TsComRes.db3"));
    BwzResToFile(QStringLiteral("TsComRes"), file);
    TSQLDatabase comRes(file, true);
    const qint64 power = comRes.ExecuteInt64(
        QStringLiteral("select FN_IDTFID from TB_FORMULA where FC_IDENTIFIER='Power' and FC_ISFORMULA=1"));
    const qint64 sum = comRes.ExecuteInt64(
        QStringLiteral("select FN_IDTFID from TB_FORMULA where FC_IDENTIFIER='Sum' and FC_ISFORMULA=1"));

    // Starting from no parameters, Power adds Base and Exponent and Sum adds none, so exactly two
    // exist. Given 2 and 10 they run to 1024, and an empty Sum gives 0.
    QList<TCalcParam> current;
    const QList<TCalcSysFmlParam> powerRows = CalcSysFormulaParams(comRes, power);
    ASSERT_EQ(powerRows.size(), 2);
    EXPECT_FALSE(powerRows.at(0).Caption.isEmpty());
    EXPECT_EQ(CalcApplySysFormula(QStringLiteral("Power"), powerRows, current), QStringLiteral("Power(Base,Exponent)"));
    EXPECT_EQ(CalcApplySysFormula(QStringLiteral("Sum"), CalcSysFormulaParams(comRes, sum), current),
              QStringLiteral("Sum([])"));
    ASSERT_EQ(current.size(), 2);
    current[0].Value = QStringLiteral("2");
    current[1].Value = QStringLiteral("10");
    EXPECT_DOUBLE_EQ(CalcRun(QStringLiteral("Power(Base,Exponent)"), current).Value.toDouble(), 1024);
    EXPECT_EQ(CalcRun(QStringLiteral("Sum([])"), current).Value.toLongLong(), 0);
}

// Runs against the notebase that TDocbaseFixture provides through DB().
class CalcMruList : public TDocbaseFixture {};

// A fresh notebase loads an empty, unmodified list. Adding " 1+2 " and then "1+2" leaves one
// entry, so expressions are trimmed before duplicates are found.
TEST_F(CalcMruList, KeepsTheTwelveNewestWithTheirParametersAcrossSaving)
{
    TCalcMruList list;
    list.Load(DB());
    EXPECT_TRUE(list.Formulas().isEmpty());
    EXPECT_FALSE(list.Modified());

    // Evaluation without parameters gives 3, the value the first formula would produce.
    const QVariant three = CalcEvaluate(QStringLiteral("1+2"));
    EXPECT_EQ(three.toLongLong(), 3);
    list.Add(QStringLiteral(" 1+2 "), {});
    list.Add(QStringLiteral("1+2"), {});
    ASSERT_EQ(list.Formulas().size(), 1);
    EXPECT_EQ(list.Formulas().first().Expression, QStringLiteral("1+2"));
    EXPECT_TRUE(list.Modified());

    // Fourteen distinct formulas go in, but only twelve are kept, newest first. "1+2" and "x1+1"
    // are dropped, leaving "x2+2" last.
    for (int i = 1; i <= 13; ++i)
        list.Add(QStringLiteral("x%1+%1").arg(i), {param(QStringLiteral("X%1").arg(i), 1, QString::number(i), 10)});
    QList<TCalcMruList::TEntry> formulas = list.Formulas();
    ASSERT_EQ(formulas.size(), 12);
    EXPECT_EQ(formulas.first().Expression, QStringLiteral("x13+13"));
    EXPECT_EQ(formulas.last().Expression, QStringLiteral("x2+2"));
    // the evicted formulas' parameter rows went with them: 12 formulas, 12 parameters
    EXPECT_EQ(list.Table().RecordCount(), 24);

    // a repeat differing in case moves the entry up, keeps its text, and
    // takes the parameters of this run
    list.Add(QStringLiteral("X5+5"), {param(QStringLiteral("X5"), 2, QStringLiteral("5.5")),
                                      param(QStringLiteral("Y"), 3, QStringLiteral("t"), 100)});
    // The case-only repeat "X5+5" moves to the top under its stored text "x5+5", and its
    // parameters become the two given now.
    formulas = list.Formulas();
    ASSERT_EQ(formulas.size(), 12);
    EXPECT_EQ(formulas.first().Expression, QStringLiteral("x5+5"));
    EXPECT_EQ(formulas.at(1).Expression, QStringLiteral("x13+13"));
    EXPECT_EQ(list.Params(formulas.first().ExpId).size(), 2);

    // Saving writes the list into blob -35 of TB_BLOB. The check reads its FN_PKGMODE as 1.
    list.SaveToDB(DB());
    EXPECT_EQ(Int(QStringLiteral("select FN_PKGMODE from TB_BLOB where FN_BLOBID=-35")), 1);
    TCalcMruList again;
    again.Load(DB());
    const QList<TCalcMruList::TEntry> reloaded = again.Formulas();
    ASSERT_EQ(reloaded.size(), 12);
    EXPECT_EQ(reloaded.first().Expression, QStringLiteral("x5+5"));
    // After reloading, parameters come back in sibling order: X5 (order 0) before Y (order 100).
    const QList<TCalcParam> params = again.Params(reloaded.first().ExpId);
    ASSERT_EQ(params.size(), 2);
    EXPECT_EQ(params.at(0).Name, QStringLiteral("X5"));
    EXPECT_EQ(params.at(0).Value, QStringLiteral("5.5"));
    EXPECT_EQ(params.at(1).Name, QStringLiteral("Y"));
    EXPECT_EQ(params.at(1).DataType, 3);

    // new entries after reloading get ids of their own
    again.Add(QStringLiteral("7*6"), {param(QStringLiteral("Z"), 1, QStringLiteral("1"))});
    // The new formula's single parameter and the previous top's two must stay apart. That holds
    // only if ids given after a reload do not repeat loaded ones.
    EXPECT_EQ(again.Formulas().first().Expression, QStringLiteral("7*6"));
    EXPECT_EQ(again.Params(again.Formulas().first().ExpId).size(), 1);
    EXPECT_EQ(again.Params(again.Formulas().at(1).ExpId).size(), 2);
}

// A damaged stored list is logged and read as an empty one; the next save
// replaces it with a sound list.
TEST_F(CalcMruList, ADamagedStoredListIsLoggedAndReplacedByAnEmptyOne)
{
    // Three damages are tried: half the blob, 16 zero bytes, and a single zero byte. Each
    // overwrites a freshly saved list directly in SQL.
    const QString damages[] = {
        QStringLiteral("substr(FL_DATA, 1, length(FL_DATA) / 2)"),
        QStringLiteral("zeroblob(16)"),
        QStringLiteral("x'00'"),
    };
    QFile log(logger()->LogFileName());
    // Reopens the log each time so it counts the damage message in the file's current contents.
    // Each damaged load must add exactly one.
    const auto logged = [&] {
        log.open(QIODevice::ReadOnly);
        const qsizetype n = QString::fromUtf8(log.readAll()).count(QStringLiteral("(blob -35) is damaged"));
        log.close();
        return n;
    };
    for (const QString& damage : damages) {
        SCOPED_TRACE(damage.toStdString());
        TCalcMruList list;
        list.Load(DB());
        list.Add(QStringLiteral("1+2"), {param(QStringLiteral("x"), 1, QStringLiteral("1"))});
        list.SaveToDB(DB());
        Exec(QStringLiteral("update TB_BLOB set FL_DATA=%1 where FN_BLOBID=-35").arg(damage));
        const qsizetype before = logged();

        // Loading a damaged list must not throw. It yields an empty, unmodified list, and a later
        // save stores only the new formula.
        TCalcMruList damaged;
        ASSERT_NO_THROW(damaged.Load(DB()));
        EXPECT_TRUE(damaged.Formulas().isEmpty());
        EXPECT_FALSE(damaged.Modified());
        EXPECT_EQ(logged(), before + 1);
        damaged.Add(QStringLiteral("2*3"), {});
        damaged.SaveToDB(DB());
        TCalcMruList again;
        again.Load(DB());
        ASSERT_EQ(again.Formulas().size(), 1);
        EXPECT_EQ(again.Formulas().first().Expression, QStringLiteral("2*3"));
    }
}

// A float typed under a comma locale is kept in the "." form by the recent
// list and the library, and so reads the same when the notebase is opened
// under another locale.
TEST_F(CalcMruList, FloatValuesAreStoredInOneFormThatReadsAlikeEverywhere)
{
    // A float and a text, both typed as "0,125" under German, are saved to the recent list and to
    // the user library.
    const QList<TCalcParam> typed{param(QStringLiteral("x"), 2, QStringLiteral("0,125")),
                                  param(QStringLiteral("t"), 3, QStringLiteral("0,125"), 100)};
    qint64 library = 0;
    {
        TCalcLocaleScope german(QLocale(QLocale::German, QLocale::Germany));
        TCalcMruList list;
        list.Load(DB());
        list.Add(QStringLiteral("x*8"), typed);
        list.SaveToDB(DB());
        // No consent callback is given, since a new expression is saved without asking (compare
        // 502).
        library = TCalcUserFml::SaveAs(DB(), QStringLiteral("x*8"), typed, {});
    }
    for (const QLocale& other : {QLocale(QLocale::English, QLocale::UnitedStates), QLocale(QLocale::French, QLocale::France),
                                 QLocale::c()}) {
        SCOPED_TRACE(other.name().toStdString());
        TCalcLocaleScope locale(other);
        TCalcMruList again;
        again.Load(DB());
        ASSERT_EQ(again.Formulas().size(), 1);
        // Under each other locale, both stores give the float as "0.125" and the text unchanged.
        // x*8 then gives 1.
        for (const QList<TCalcParam>& stored : {again.Params(again.Formulas().first().ExpId), TCalcUserFml::Params(DB(), library)}) {
            ASSERT_EQ(stored.size(), 2);
            EXPECT_EQ(stored.at(0).Value, QStringLiteral("0.125"));
            EXPECT_EQ(stored.at(1).Value, QStringLiteral("0,125"));  // a text stays as typed
            const TCalcOutcome outcome = CalcRun(QStringLiteral("x*8"), stored);
            ASSERT_TRUE(outcome.Ok()) << outcome.Error.toStdString();
            EXPECT_EQ(outcome.Value.toDouble(), 1.0);
        }
    }
}

TEST_F(CalcMruList, UserLibraryStoresUpdatesOnConsentAndDeletes)
{
    using namespace TCalcUserFml;
    // The callbacks count how often consent is asked, so tests can tell which saves asked at all.
    int asked = 0;
    const auto yes = [&] { ++asked; return true; };
    const auto no = [&] { ++asked; return false; };
    const QList<TCalcParam> two{param(QStringLiteral("Base"), 2, QStringLiteral("2"), 700),
                                param(QStringLiteral("Exponent"), 2, QStringLiteral("10"), 300)};
    // A blank expression saves nothing and returns 0. New expressions are trimmed and saved
    // without asking.
    EXPECT_EQ(SaveAs(DB(), QStringLiteral("   "), two, yes), 0);
    const qint64 power = SaveAs(DB(), QStringLiteral(" Power(Base,Exponent) "), two, yes);
    const qint64 other = SaveAs(DB(), QStringLiteral("1+2"), {}, yes);
    EXPECT_EQ(asked, 0);
    QList<TFormula> formulas = Formulas(DB());
    ASSERT_EQ(formulas.size(), 2);
    EXPECT_EQ(formulas.at(0).Expression, QStringLiteral("Power(Base,Exponent)"));
    // Formulas are numbered 0, 10 in saving order. Parameters are renumbered 10, 20 in the order
    // given, whatever their own 700 and 300.
    EXPECT_EQ(formulas.at(0).SibOrd, 0);
    EXPECT_EQ(formulas.at(1).SibOrd, 10);
    QList<TCalcParam> params = Params(DB(), power);
    ASSERT_EQ(params.size(), 2);  // renumbered in the order given
    EXPECT_EQ(params.at(0).Name, QStringLiteral("Base"));
    EXPECT_EQ(params.at(0).SibOrd, 10);
    EXPECT_EQ(params.at(1).SibOrd, 20);
    EXPECT_DOUBLE_EQ(CalcEvaluate(formulas.at(0).Expression, CalcParamLookup(params)).toDouble(), 1024);

    // the same expression in other case: No keeps everything, Yes replaces the parameters
    EXPECT_EQ(SaveAs(DB(), QStringLiteral("power(base,exponent)"), {}, no), 0);
    EXPECT_EQ(Params(DB(), power).size(), 2);
    EXPECT_EQ(SaveAs(DB(), QStringLiteral("power(base,exponent)"), {param(QStringLiteral("Base"), 1, QStringLiteral("3"))}, yes),
              power);
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(Formulas(DB()).size(), 2);
    EXPECT_EQ(Formulas(DB()).at(0).Expression, QStringLiteral("Power(Base,Exponent)"));
    EXPECT_EQ(Params(DB(), power).size(), 1);

    // Delete removes the formula and every row whose FN_PEXPID names it, leaving only the other
    // formula.
    Delete(DB(), power);
    EXPECT_EQ(Int(QStringLiteral("select count(*) from TB_USERFML where FN_EXPID=? or FN_PEXPID=?"), {power, power}), 0);
    EXPECT_EQ(Formulas(DB()).size(), 1);
    EXPECT_EQ(Formulas(DB()).at(0).ExpId, other);
}

}  // namespace
