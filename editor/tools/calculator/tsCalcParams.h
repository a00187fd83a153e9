#pragma once
// The calculator's named parameters: the rules for their names, the
// conversion of their texts by data type, the lookup a run uses, and the
// parameters a system formula brings along when it is applied.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "editor/tools/calculator/tsCalcEngine.h"

class TSQLDatabase;

struct TCalcParam {
    QString Name;
    QString Caption;
    int DataType = 2;  // 1 integer, 2 float, 3 text, 9 date-time
    QString Value;
    qint64 SibOrd = 0;
};

// The text code of what is wrong with AName beside the other parameters'
// names (empty when nothing is): required, letter or "_" then letters,
// digits or "_", not an operator word nor the name of a function or
// constant, unique ignoring case.
QString CalcParamNameError(const QString& AName, const QStringList& AOtherNames);

// A float typed by a person: the program's "." form, read as a literal is
// (too small for a double gives 0), else the user's locale form, never with
// group separators, so that "0.125" cannot read as 125 under a locale that
// groups with "." nor "1,5" as 15 under one that groups with ",". ADotted
// tells which form read.
bool CalcTextToFloat(const QString& AText, double& AValue, bool* ADotted = nullptr);

// AValue converted by ADataType: a 32-bit integer, a float (CalcTextToFloat),
// the text itself, or a date ("yyyy-mm-dd"), time ("hh:nn:ss") or
// both by the text's length. Raises ECalcError with "415\ValidInt",
// "415\ValidFloat" or "415\ValidDate", and "415\CalcParamType" for a type
// the calculator does not know.
QVariant CalcConvertParam(int ADataType, const QString& AValue);

// AValue as a list or library keeps it: a float in the "." form, so it
// reads the same on any machine; any other value as it is. A value that
// does not convert raises as CalcConvertParam does, since kept as typed it
// could read as another number under another locale; an empty value (only
// blanks) is kept, as the value still to be given.
QString CalcParamValueToStore(int ADataType, const QString& AValue);

// The text code of the first parameter whose name is refused or whose value
// does not convert, or empty. With AToStore, an empty value passes: a
// formula kept in the library may wait for its values.
QString CalcCheckParams(const QList<TCalcParam>& AParams, bool AToStore = false);

// Looks names up among AParams ignoring case, converting on each use.
// The list must outlive the lookup.
TCalcParamLookup CalcParamLookup(const QList<TCalcParam>& AParams);

// A parameter row of a system formula.
struct TCalcSysFmlParam {
    QString Identifier;
    int DataType = 2;  // 0: the array parameter "[]", which adds no parameter
    QString Caption;
};

// The parameter rows of system formula AFormulaId in the common resources,
// in their order, captions in the current language.
QList<TCalcSysFmlParam> CalcSysFormulaParams(TSQLDatabase& AComRes, qint64 AFormulaId);

// Appends the formula's parameters to ACurrent (a taken name gets the first
// free number appended: Base1, Base2, ...), new ones ordered after the last,
// and returns the call to insert, e.g. "Power(Base,Exponent)" or "Sum([])".
QString CalcApplySysFormula(const QString& AIdentifier, const QList<TCalcSysFmlParam>& ARows,
                            QList<TCalcParam>& ACurrent);

// The outcome of one calculation: the value, or the message of the error that
// ended the run (shown in red, the formula not kept in the recent list).
struct TCalcOutcome {
    QVariant Value;
    QString Error;
    bool Ok() const { return Error.isEmpty(); }
};
TCalcOutcome CalcRun(const QString& AExpression, const QList<TCalcParam>& AParams);

// Whether a result goes to the bit view in the default colour: a number, or a
// text that reads as a float ("." decimals, CalcDottedToFloat); ANumber
// receives it.
bool CalcResultIsNumber(const QVariant& AValue, double* ANumber = nullptr);
// That number itself, a 64-bit integer kept whole (an integer text too); an
// invalid variant when the result is no number.
QVariant CalcResultNumber(const QVariant& AValue);
// A number typed by a person: an integer text kept whole, else a float read
// as a float parameter is (CalcTextToFloat); invalid when it reads as none.
QVariant CalcTypedNumber(const QString& AText);
