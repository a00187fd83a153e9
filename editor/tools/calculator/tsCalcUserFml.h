#pragma once
// The user's formula library in the notebase table TB_USERFML: formulas
// (FN_PEXPID 0) ordered by FN_SIBORD, each with its parameter rows.

#include <QList>
#include <QString>
#include <functional>

#include "common/memtable/bwSQLiteDataDriverEh.h"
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

// The data driver of the library's formula grid (fields FN_EXPID,
// FC_EXPRESSION, FC_CAPTION, FN_SIBORD at least). Before a changed formula
// is stored its expression is trimmed and must be neither empty
// ("415\InputExp") nor, ignoring case, the expression of another formula of
// the table ("415\UsrExpUni"): the warning is shown and the post aborts, so
// the row keeps what was typed.
class TCalcUserFmlDriver : public TbwSQLiteDataDriverEh {
public:
    explicit TCalcUserFmlDriver(TSQLDatabase* ADB);
    void UpdateRecord(TMemTableEh& ATable, TMemRec& ARec) override;
};

// The data driver of the parameters of the formula under the cursor of the
// formula table (FC_EXPRESSION is the parameter's name). A changed name is
// trimmed and checked by the parameter name rules among the formula's other
// parameters before it is stored; a refused one is warned about and the post
// aborts.
class TCalcUserParamDriver : public TbwSQLiteDataDriverEh {
public:
    explicit TCalcUserParamDriver(TSQLDatabase* ADB);
    // Reads the parameters of AFormulas' current formula at the next open
    // (none when it has no current record).
    void FollowFormula(const TMemTableEh& AFormulas);
    void UpdateRecord(TMemTableEh& ATable, TMemRec& ARec) override;
};
