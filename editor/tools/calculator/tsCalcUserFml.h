#pragma once
// The user's formula library in the notebase table TB_USERFML: formulas
// (FN_PEXPID 0) ordered by FN_SIBORD, each with its parameter rows.

#include <QList>
#include <QString>
#include <functional>

#include "editor/tools/calculator/tsCalcParams.h"

class TSQLDatabase;

namespace TCalcUserFml {

struct TFormula {
    qint64 ExpId = 0;
    QString Expression;
    QString Caption;
    qint64 SibOrd = 0;
};

QList<TFormula> Formulas(TSQLDatabase& ADB);
QList<TCalcParam> Params(TSQLDatabase& ADB, qint64 AExpId);

// Stores AExpression (trimmed; empty stores nothing and returns 0) with
// AParams as a user formula. When a formula of that expression exists
// (ignoring case) AConfirmUpdate decides: false leaves everything as it was
// and returns 0; true keeps that formula and replaces its parameters. A new
// formula goes after the last one (FN_SIBORD + 10, 0 for the first);
// parameters get FN_SIBORD 10, 20, 30 ... in their order. The formula's id.
qint64 SaveAs(TSQLDatabase& ADB, const QString& AExpression, const QList<TCalcParam>& AParams,
              const std::function<bool()>& AConfirmUpdate);

// Deletes the formula and its parameter rows.
void Delete(TSQLDatabase& ADB, qint64 AExpId);

}  // namespace TCalcUserFml
