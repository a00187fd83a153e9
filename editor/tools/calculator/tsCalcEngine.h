#pragma once
// The calculator's expression language: one Pascal-style expression with
// numbers, texts, dates, arrays and calls of the registered functions. Values
// are variants: qint64 integers, doubles, bools, QString texts, QDateTime
// date-times (naive: UTC standing for no zone) and QVariantList arrays. The interpreter reaches
// nothing outside its arguments: no files, processes or network.

#include <QDateTime>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <functional>
#include <initializer_list>

#include "common/base/bwExc.h"

// Any failure of a run: syntax, unknown name, wrong arguments, arithmetic.
// The message is the text of Code() formatted with Args().
class ECalcError : public EbwException {
public:
    explicit ECalcError(const QString& ACode, const QVariantList& AArgs = {});
    QString ClassName() const override { return QStringLiteral("ECalcError"); }
    const QString& Code() const { return FCode; }
    const QVariantList& Args() const { return FArgs; }

private:
    QString FCode;
    QVariantList FArgs;
};

// Asked for a name that is neither a function nor a constant. Returns true and
// sets AValue when it knows the name; it may throw to stop the run.
using TCalcParamLookup = std::function<bool(const QString& AName, QVariant& AValue)>;

// Expressions longer than this, or nested deeper, are refused before they can
// exhaust memory or the stack.
constexpr int CalcMaxExprLength = 65536;
constexpr int CalcMaxDepth = 200;

// Evaluates AExpr. Decimals are always written with "." whatever the locale.
// Raises ECalcError for every failure; never leaves the floating-point
// environment changed.
QVariant CalcEvaluate(const QString& AExpr, const TCalcParamLookup& ALookup = {});

// The operator words (div, mod, and, or, xor, not, shl, shr), ignoring case:
// they can name nothing.
bool CalcIsReservedWord(const QString& AName);

// Value helpers shared with the function sets --------------------------------

// Date-times of the calculator are naive: their date and time as written,
// in no zone, so a daylight-saving change never moves or voids them.
QDateTime CalcDateTime(const QDate& ADate, const QTime& ATime);
// A text "yyyy-mm-dd", "hh:nn:ss" (on 1899-12-30) or "yyyy-mm-dd hh:nn:ss",
// told by its length; an invalid date-time for any other text.
QDateTime CalcParseDateTime(const QString& AText);

// The days since 1899-12-30 of a date-time (time as the fraction).
double CalcDateToDays(const QDateTime& AValue);
// AFrom - ATo in days, exact to the millisecond.
double CalcDaysBetween(const QDateTime& AFrom, const QDateTime& ATo);
// The date-time of a day count; ECalcError when it leaves years 1 to 9999.
QDateTime CalcDaysToDate(double ADays);

bool CalcIsNumber(const QVariant& AValue);  // integer or float
// A decimal in the program's "." form, read as a literal is: one too small
// for a double is 0; false for a text that is no number and for one too
// large.
bool CalcDottedToFloat(const QString& AText, double& AValue);
// The expression's "+" and "-": texts joined, dates moved by a day count,
// integers kept whole (refused when they leave the 64-bit range), an integer
// meeting a float computed exactly and rounded once.
QVariant CalcAdd(const QVariant& ALeft, const QVariant& ARight);
QVariant CalcSubtract(const QVariant& ALeft, const QVariant& ARight);
bool CalcIsInteger(const QVariant& AValue);
// A number, a numeric text ("." decimals) or a date as its day count.
double CalcToFloat(const QVariant& AValue);
// As CalcToFloat, rounded to the nearest integer (halves to even) and
// checked against the range of a 64-bit or 32-bit integer.
qint64 CalcToInt64(const QVariant& AValue);
qint32 CalcToInt32(const QVariant& AValue);
// A date-time value or a text "yyyy-mm-dd", "hh:nn:ss" or "yyyy-mm-dd hh:nn:ss";
// a number is taken as a day count.
QDateTime CalcToDateTime(const QVariant& AValue);

// AResult, unless a float operation turned finite inputs into an infinity
// (overflow, or division by zero with AZeroDivide) or a NaN (invalid operation).
double CalcCheckFloat(double AResult, std::initializer_list<double> AInputs, bool AZeroDivide = false);

// A value as the result box shows it: a date-time as its date when it has no
// time, as its time when it has no date, else both.
QString CalcValueText(const QVariant& AValue);
