/*
 * Handles calculator parameters. It checks names against identifier rules and the function and
 * constant set, converts value texts by data type into variants, rewrites float texts into the "."
 * form before they are kept, and builds the lookup that CalcRun passes to CalcEvaluate. It also
 * reads a system formula's parameter rows from the common resources, merges them into the current
 * parameter list, and classifies results as numbers. Failures travel as ECalcError carrying a text
 * code, which CalcCheckParams and CalcRun turn into returned strings.
 */
#include "editor/tools/calculator/tsCalcParams.h"

#include <QDateTime>
#include <QLocale>

#include "common/base/bwExc.h"
#include "common/base/bwLogger.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/sqlite/bwSQLiteDb.h"
#include "common/util/bwSysVar.h"
#include "editor/tools/calculator/tsCalcFuncs.h"

namespace {

bool isAsciiLetter(QChar C)
{
    // Only ASCII letters and "_" count, so a name that begins with an accented or non-Latin letter
    // is refused.
    return (C >= u'A' && C <= u'Z') || (C >= u'a' && C <= u'z') || C == u'_';
}

bool containsIgnoringCase(const QList<TCalcParam>& AParams, const QString& AName)
{
    for (const TCalcParam& p : AParams)
        if (p.Name.compare(AName, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

[[noreturn]] void invalidDate(const QString& AValue)
{
    // Logs the text that failed to parse before raising the same code the length check raises.
    if (TbwLogger* log = logger())
        log->Warning("orignal parameter：%s", {AValue});
    throw ECalcError(QStringLiteral("415\\ValidDate"));
}

}  // namespace

QString CalcParamNameError(const QString& AName, const QStringList& AOtherNames)
{
    // The rules are checked in order and the first one that fails gives the code, so an empty name
    // is reported before any character rule.
    if (AName.isEmpty())
        return QStringLiteral("415\\ParamNameReq");
    if (!isAsciiLetter(AName.at(0)))
        return QStringLiteral("415\\IdtfRule");
    for (const QChar c : AName)
        if (!isAsciiLetter(c) && !(c >= u'0' && c <= u'9'))
            return QStringLiteral("415\\IdtfRule");
    // Named so, the parameter would make every expression that uses it a
    // syntax error, or would always lose to the function or constant of
    // that name, which are looked up first.
    const TCalcFuncSets& sets = TCalcFuncSets::Instance();
    // Receives the constant's value only because FindConst requires an output argument.
    QVariant shadowing;
    if (CalcIsReservedWord(AName) || sets.FindFunc(AName) || sets.FindConst(AName, shadowing))
        return QStringLiteral("415\\IdtfReserved");
    for (const QString& other : AOtherNames)
        if (other.compare(AName, Qt::CaseInsensitive) == 0)
            return QStringLiteral("415\\ParamNameUni");
    return QString();
}

QVariant CalcConvertParam(int ADataType, const QString& AValue)
{
    bool ok = false;
    switch (ADataType) {
    case 1: {
        // toInt accepts only the 32-bit range, so "3000000000" raises ValidInt; surrounding blanks
        // are ignored.
        const int v = AValue.trimmed().toInt(&ok);
        if (!ok)
            throw ECalcError(QStringLiteral("415\\ValidInt"));
        return v;
    }
    case 2: {
        double v = 0;
        if (!CalcTextToFloat(AValue, v))
            throw ECalcError(QStringLiteral("415\\ValidFloat"));
        return v;
    }
    // Text is returned exactly as typed, blanks included.
    case 3: return AValue;
    case 9: {
        // Lengths 10, 8 and 19 fit a date, a time, and a date with a time; any other length is
        // refused before parsing.
        if (AValue.size() != 10 && AValue.size() != 8 && AValue.size() != 19)
            throw ECalcError(QStringLiteral("415\\ValidDate"));
        const QDateTime r = CalcParseDateTime(AValue);
        // The length fits but the text does not parse.
        if (!r.isValid())
            invalidDate(AValue);
        return r;
    }
    default:
        // A type from a damaged or newer recent list or library is the
        // calculator's error, not a fault of the program.
        throw ECalcError(QStringLiteral("415\\CalcParamType"));
    }
}

bool CalcTextToFloat(const QString& AText, double& AValue, bool* ADotted)
{
    if (TryTextToFloat(AText, AValue, ADotted))
        return true;
    // Too small for a double: 0, as the literal reads it, in the "." form
    // and in the locale's form with its signs and decimal sign; a group
    // separator is left as it is, so "1.234,5e-400" stays refused under a
    // German locale.
    const QString text = AText.trimmed();
    // Tries the "." form first and reports through ADotted whether it read.
    const bool dotted = CalcDottedToFloat(text, AValue);
    if (ADotted)
        *ADotted = dotted;
    if (dotted)
        return true;
    // A default-constructed QLocale is the application's default locale.
    const QLocale user;
    QString standing = text;
    // Only the decimal sign, the signs and the exponent letter are mapped to the "." form.
    standing.replace(user.decimalPoint(), QStringLiteral("."))
        .replace(user.negativeSign(), QStringLiteral("-"))
        .replace(user.positiveSign(), QStringLiteral("+"))
        .replace(user.exponential(), QStringLiteral("e"), Qt::CaseInsensitive);
    // Only a zero result counts. This path exists to rescue texts too small for a double, so a
    // locale text that reads as any other number stays refused here.
    return CalcDottedToFloat(standing, AValue) && AValue == 0.0;
}

QString CalcParamValueToStore(int ADataType, const QString& AValue)
{
    // Texts and blank values are kept exactly as typed.
    if (ADataType == 3 || AValue.trimmed().isEmpty())
        return AValue;
    // Called only so that a value that does not convert raises; its result is not used.
    CalcConvertParam(ADataType, AValue);
    double v = 0;
    bool dotted = false;
    // Only a float that reads in the locale form is rewritten; a float already in "." form keeps
    // its exact text.
    if (ADataType != 2 || !CalcTextToFloat(AValue, v, &dotted) || dotted)
        return AValue;
    // QString::number always writes "." with the shortest digits that read back the same, e.g.
    // "0,125" under a comma locale becomes "0.125".
    return QString::number(v, 'g', QLocale::FloatingPointShortest);
}

QString CalcCheckParams(const QList<TCalcParam>& AParams, bool AToStore)
{
    for (const TCalcParam& p : AParams) {
        // A name refused today may come from a list or library stored
        // before: the function or constant would silently take its place.
        QStringList others;
        // Others are excluded by address, not by name, so two equal names each see the other and
        // the duplicate is reported.
        for (const TCalcParam& other : AParams)
            if (&other != &p)
                others.append(other.Name);
        const QString nameError = CalcParamNameError(p.Name, others);
        if (!nameError.isEmpty())
            return nameError;
        try {
            if (AToStore)
                CalcParamValueToStore(p.DataType, p.Value);
            else
                CalcConvertParam(p.DataType, p.Value);
        } catch (const ECalcError& e) {
            // Returns the code, not the message, matching the name errors above.
            return e.Code();
        }
    }
    return QString();
}

TCalcParamLookup CalcParamLookup(const QList<TCalcParam>& AParams)
{
    // The list is captured by reference and each value is converted on every lookup, so a value
    // that does not convert raises during evaluation, where CalcRun catches it.
    return [&AParams](const QString& AName, QVariant& AValue) {
        for (const TCalcParam& p : AParams)
            if (p.Name.compare(AName, Qt::CaseInsensitive) == 0) {
                AValue = CalcConvertParam(p.DataType, p.Value);
                return true;
            }
        return false;
    };
}

QList<TCalcSysFmlParam> CalcSysFormulaParams(TSQLDatabase& AComRes, qint64 AFormulaId)
{
    QList<TCalcSysFmlParam> result;
    TSQLDataBaseHelper::IterData(
        AComRes,
        QStringLiteral("select FN_IDTFID, FC_IDENTIFIER, FN_DATATYPE, FC_TEXT FC_CAPTION\n"
                       "from TB_FORMULA p inner join VW_CURRTEXT t on p.FN_PIDTFID = t.FN_PINFOID and "
                       "p.FC_IDENTIFIER = t.FC_NAME\n"
                       "where p.FC_ISFORMULA=0 and p.FN_PIDTFID=?\n"
                       "order by p.FN_SIBORD"),
        [&](TSQLRequest& AReq, bool&) {
            // Column 0 is not read. DataType comes in as a 64-bit integer and is narrowed to int.
            result.append(TCalcSysFmlParam{AReq.ColumnText(1), int(AReq.ColumnInt64(2)), AReq.ColumnText(3)});
        },
        {AFormulaId});
    return result;
}

QString CalcApplySysFormula(const QString& AIdentifier, const QList<TCalcSysFmlParam>& ARows,
                            QList<TCalcParam>& ACurrent)
{
    QStringList names;
    for (const TCalcSysFmlParam& row : ARows) {
        // A DataType 0 row only puts its identifier into the call text.
        if (row.DataType == 0) {
            names.append(row.Identifier);
            continue;
        }
        QString name = row.Identifier;
        // Appends the first free number, e.g. with Base and Base1 present, a new Base becomes
        // Base2.
        for (int n = 1; containsIgnoringCase(ACurrent, name); ++n)
            name = row.Identifier + QString::number(n);
        TCalcParam p;
        p.Name = name;
        p.Caption = row.Caption;
        p.DataType = row.DataType;
        // Places the new parameter 100 after the last one in the list, or at 0 for an empty list.
        p.SibOrd = ACurrent.isEmpty() ? 0 : ACurrent.last().SibOrd + 100;
        ACurrent.append(p);
        names.append(name);
    }
    return AIdentifier + QLatin1Char('(') + names.join(QLatin1Char(',')) + QLatin1Char(')');
}

TCalcOutcome CalcRun(const QString& AExpression, const QList<TCalcParam>& AParams)
{
    TCalcOutcome outcome;
    try {
        // The expression is trimmed before evaluation; errors other than ECalcError are not caught
        // here.
        outcome.Value = CalcEvaluate(AExpression.trimmed(), CalcParamLookup(AParams));
    } catch (const ECalcError& e) {
        outcome.Error = e.Message();
        // When the error has no message, its code is shown.
        if (outcome.Error.isEmpty())
            outcome.Error = e.Code();
    }
    return outcome;
}

namespace {

// An integer text kept whole, else a float as AReadFloat reads it.
QVariant numberOfText(const QString& AText, bool (*AReadFloat)(const QString&, double&))
{
    const QString text = AText.trimmed();
    bool ok = false;
    // Integers are tried first, so a value such as 9007199254740993 stays exact, which a double
    // could not hold.
    const qint64 i = text.toLongLong(&ok);
    if (ok)
        return i;
    double d = 0;
    return AReadFloat(text, d) ? QVariant(d) : QVariant();
}

// Adapts CalcTextToFloat, whose third parameter has a default, to the two-argument function
// pointer numberOfText takes.
bool textToFloat(const QString& AText, double& AValue)
{
    return CalcTextToFloat(AText, AValue);
}

}  // namespace

QVariant CalcResultNumber(const QVariant& AValue)
{
    if (CalcIsInteger(AValue))
        return AValue.toLongLong();
    if (CalcIsNumber(AValue))
        return AValue.toDouble();
    // Any type other than an integer, a number or a string is not a number.
    if (AValue.typeId() != QMetaType::QString)
        return QVariant();
    // A text result is read only in the "." form, so whether it is a number does not depend on the
    // locale.
    return numberOfText(AValue.toString(), CalcDottedToFloat);
}

QVariant CalcTypedNumber(const QString& AText)
{
    // A typed text is read with the locale fallback, as a float parameter is.
    return numberOfText(AText, textToFloat);
}

bool CalcResultIsNumber(const QVariant& AValue, double* ANumber)
{
    const QVariant number = CalcResultNumber(AValue);
    if (!number.isValid())
        return false;
    if (ANumber)
        *ANumber = number.toDouble();
    return true;
}
