#include "editor/tools/calculator/tsCalcUserFml.h"

#include "common/sqlite/bwSQLite3.h"
#include "common/sqlite/bwSQLiteDb.h"

namespace TCalcUserFml {

QList<TFormula> Formulas(TSQLDatabase& ADB)
{
    QList<TFormula> result;
    TSQLDataBaseHelper::IterData(
        ADB, QStringLiteral("select FN_EXPID, FC_EXPRESSION, FC_CAPTION, FN_SIBORD from TB_USERFML where FN_PEXPID=0 "
                            "order by FN_SIBORD"),
        [&](TSQLRequest& AReq, bool&) {
            result.append(TFormula{AReq.ColumnInt64(0), AReq.ColumnText(1), AReq.ColumnText(2), AReq.ColumnInt64(3)});
        });
    return result;
}

QList<TCalcParam> Params(TSQLDatabase& ADB, qint64 AExpId)
{
    QList<TCalcParam> result;
    TSQLDataBaseHelper::IterData(
        ADB, QStringLiteral("select FC_EXPRESSION, FC_CAPTION, FN_DATATYPE, FC_VALUE, FN_SIBORD from TB_USERFML "
                            "where FN_PEXPID=? order by FN_SIBORD"),
        [&](TSQLRequest& AReq, bool&) {
            TCalcParam p;
            p.Name = AReq.ColumnText(0);
            p.Caption = AReq.ColumnText(1);
            p.DataType = int(AReq.ColumnInt64(2));
            p.Value = AReq.ColumnText(3);
            p.SibOrd = AReq.ColumnInt64(4);
            result.append(p);
        },
        {AExpId});
    return result;
}

qint64 SaveAs(TSQLDatabase& ADB, const QString& AExpression, const QList<TCalcParam>& AParams,
              const std::function<bool()>& AConfirmUpdate)
{
    const QString text = AExpression.trimmed();
    if (text.isEmpty())
        return 0;
    const QList<TFormula> formulas = Formulas(ADB);
    qint64 expId = 0;
    for (const TFormula& f : formulas)
        if (f.Expression.compare(text, Qt::CaseInsensitive) == 0) {
            expId = f.ExpId;
            break;
        }
    if (expId != 0 && !(AConfirmUpdate && AConfirmUpdate()))
        return 0;
    const bool ownTx = !TSQLDataBaseHelper::StartTxIfNone(ADB);
    try {
        if (expId == 0) {
            const qint64 order = formulas.isEmpty() ? 0 : formulas.last().SibOrd + 10;
            expId = TSQLDataBaseHelper::InsertRec(ADB, QStringLiteral("TB_USERFML"),
                                                  QStringLiteral("FN_PEXPID;FC_EXPRESSION;FN_SIBORD"), {0, text, order});
        }
        TSQLDataBaseHelper::ExecSql(ADB, QStringLiteral("delete from TB_USERFML where FN_PEXPID=?"), {}, {expId});
        qint64 order = 0;
        for (const TCalcParam& p : AParams)
            TSQLDataBaseHelper::InsertRec(ADB, QStringLiteral("TB_USERFML"),
                                          QStringLiteral("FN_PEXPID;FC_EXPRESSION;FN_DATATYPE;FC_VALUE;FC_CAPTION;FN_SIBORD"),
                                          {expId, p.Name, p.DataType, p.Value, p.Caption, order += 10});
        if (ownTx)
            TSQLDataBaseHelper::CommitIfActive(ADB);
    } catch (...) {
        if (ownTx)
            TSQLDataBaseHelper::RollbackIfActive(ADB);
        throw;
    }
    return expId;
}

void Delete(TSQLDatabase& ADB, qint64 AExpId)
{
    TSQLDataBaseHelper::ExecSql(ADB, QStringLiteral("delete from TB_USERFML where FN_EXPID=? or FN_PEXPID=?"), {},
                                {AExpId, AExpId});
}

}  // namespace TCalcUserFml
