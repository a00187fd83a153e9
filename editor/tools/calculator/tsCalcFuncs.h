#pragma once
// The functions and constants calculator expressions may call: the math set,
// the System routines the keys and system formulas use, and the product set.
// Built once on first use and read-only afterwards, so any thread may share it.

#include <QHash>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <functional>

using TCalcFuncBody = std::function<QVariant(const QVariantList& AArgs)>;

struct TCalcFuncDef {
    QString UnitName;  // groups the registrations only; calls use the name alone
    QString Name;
    int MinArgs = 0;
    int MaxArgs = 0;
    TCalcFuncBody Body;
};

class TCalcFuncSets {
public:
    static const TCalcFuncSets& Instance();

    // Names compare ignoring case.
    const TCalcFuncDef* FindFunc(const QString& AName) const;
    bool FindConst(const QString& AName, QVariant& AValue) const;

private:
    TCalcFuncSets();
    void AddConst(const QString& AUnit, const QString& AName, const QVariant& AValue);
    void AddFunc(const QString& AUnit, const QString& AName, int AMinArgs, int AMaxArgs, TCalcFuncBody ABody);
    void AddMathSet();
    void AddSystemSet();
    void AddProductSet();

    QHash<QString, TCalcFuncDef> FFuncs;  // keyed by the upper-case name
    QHash<QString, QVariant> FConsts;
};

// Round(number, digits): halves away from zero on both sides (the magnitude
// is rounded, its quotient and product computed rounding upward, and the sign
// put back); the caller's rounding direction is restored on every path.
double CalcRound(double ANumber, int ADigits);
