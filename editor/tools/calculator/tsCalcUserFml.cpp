/*
 * Keeps the user's formula library in TB_USERFML: formula rows have FN_PEXPID 0, and parameter
 * rows point at their formula's FN_EXPID. The TCalcUserFml functions work on the database
 * directly, listing formulas, reading their parameters, saving a formula with its parameters and
 * deleting one. The two drivers serve editable memory tables, one for the formulas and one for the
 * current formula's parameters. Each driver checks and trims a record before passing it to the
 * base driver's SQL.
 */
#include "editor/tools/calculator/tsCalcUserFml.h"

#include "common/base/bwExc.h"
#include "common/memtable/bwMemTable.h"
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
            // Formulas come back in ascending FN_SIBORD, so the last one holds the highest
            // position and SaveAs places a new formula after it.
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
    // Returns 0, with nothing written, for a blank expression.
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
    // An expression that is already in the library (matched ignoring case) is overwritten only
    // when AConfirmUpdate exists and agrees; otherwise nothing is written and 0 is returned.
    if (expId != 0 && !(AConfirmUpdate && AConfirmUpdate()))
        return 0;
    // When ownTx is set, the writes below are committed on success and rolled back on any
    // exception, which is then rethrown.
    const bool ownTx = !TSQLDataBaseHelper::StartTxIfNone(ADB);
    try {
        if (expId == 0) {
            // A new formula goes last, 10 after the current last, or at 0 when it is the first.
            const qint64 order = formulas.isEmpty() ? 0 : formulas.last().SibOrd + 10;
            expId = TSQLDataBaseHelper::InsertRec(ADB, QStringLiteral("TB_USERFML"),
                                                  QStringLiteral("FN_PEXPID;FC_EXPRESSION;FN_SIBORD"), {0, text, order});
        }
        // Deleting first means the parameters are replaced as a whole, so a parameter that is no
        // longer passed disappears.
        TSQLDataBaseHelper::ExecSql(ADB, QStringLiteral("delete from TB_USERFML where FN_PEXPID=?"), {}, {expId});
        qint64 order = 0;
        for (const TCalcParam& p : AParams)
            TSQLDataBaseHelper::InsertRec(ADB, QStringLiteral("TB_USERFML"),
                                          QStringLiteral("FN_PEXPID;FC_EXPRESSION;FN_DATATYPE;FC_VALUE;FC_CAPTION;FN_SIBORD"),
                                          {expId, p.Name, p.DataType, CalcParamValueToStore(p.DataType, p.Value),
                                           p.Caption, order += 10});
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
    // Removes the formula row and all its parameter rows in one statement.
    TSQLDataBaseHelper::ExecSql(ADB, QStringLiteral("delete from TB_USERFML where FN_EXPID=? or FN_PEXPID=?"), {},
                                {AExpId, AExpId});
}

}  // namespace TCalcUserFml

// The library's statements, each a list of lines joined by line breaks.
namespace {

QString Lines(std::initializer_list<const char*> ALines)
{
    QStringList lines;
    for (const char* line : ALines)
        lines.append(QString::fromLatin1(line));
    return lines.join(u'\n');
}

QString TextOf(const QVariant& AValue)
{
    // An invalid variant and an SQL null both read as an empty text.
    return (!AValue.isValid() || SqlIsNull(AValue)) ? QString() : AValue.toString();
}

// Trims the text of a field in the record about to be stored and answers it.
QString TrimField(const TMemTableEh& ATable, TMemRec& ARec, const QString& AField)
{
    const int field = ATable.FieldIndexChecked(AField);
    const QString text = TextOf(ARec.Values.value(field)).trimmed();
    // The trimmed text is written back, so the record is stored trimmed.
    ARec.Values[field] = text;
    return text;
}

// The texts of a field in every record of the table but ARec.
QStringList OtherTexts(const TMemTableEh& ATable, const TMemRec& ARec, const QString& AField)
{
    const int field = ATable.FieldIndexChecked(AField);
    QStringList texts;
    for (int i = 0; i < ATable.RecordCount(); ++i)
        if (ATable.Rec(i) != &ARec)
            texts.append(TextOf(ATable.Rec(i)->Values.value(field)).trimmed());
    return texts;
}

[[noreturn]] void WarnAndStop(const QString& ACode)
{
    ShowWarningMls(ACode);
    // Abort does not return, so the record is not passed on for storing.
    Abort();
}

} // namespace

TCalcUserFmlDriver::TCalcUserFmlDriver(TSQLDatabase* ADB) : TbwSQLiteDataDriverEh(ADB)
{
    KeyFields = QStringLiteral("FN_EXPID");
    // Lists only formula rows. The insert fixes FN_PEXPID at 0 and writes no FC_VALUE, and the
    // update leaves FN_DATATYPE unchanged.
    SetSelectSQL(Lines({"select * from TB_USERFML", "where FN_PEXPID=0", "order by FN_SIBORD"}));
    InsertSQL = Lines({"insert into TB_USERFML(FN_EXPID,FN_PEXPID,FC_EXPRESSION,FN_DATATYPE,FC_CAPTION,FN_SIBORD)",
                       "values(:FN_EXPID,0,:FC_EXPRESSION,:FN_DATATYPE,:FC_CAPTION,:FN_SIBORD);"});
    UpdateSQL =
        Lines({"update TB_USERFML", "set FC_EXPRESSION=:FC_EXPRESSION,FC_CAPTION=:FC_CAPTION,FN_SIBORD=:FN_SIBORD",
               "where FN_EXPID=:FN_EXPID;"});
    DeleteSQL = Lines({"delete from TB_USERFML", "where FN_EXPID=:FN_EXPID;"});
}

void TCalcUserFmlDriver::UpdateRecord(TMemTableEh& ATable, TMemRec& ARec)
{
    // A record being deleted is passed on without checks.
    if (ARec.Status != rsDeleted) {
        const QString expression = TrimField(ATable, ARec, QStringLiteral("FC_EXPRESSION"));
        if (expression.isEmpty())
            WarnAndStop(QStringLiteral("415\\InputExp"));
        // Saving a formula looks its expression up ignoring case; two alike
        // would leave it to chance which one is updated.
        for (const QString& other : OtherTexts(ATable, ARec, QStringLiteral("FC_EXPRESSION")))
            if (other.compare(expression, Qt::CaseInsensitive) == 0)
                WarnAndStop(QStringLiteral("415\\UsrExpUni"));
    }
    TbwSQLiteDataDriverEh::UpdateRecord(ATable, ARec);
}

TCalcUserParamDriver::TCalcUserParamDriver(TSQLDatabase* ADB) : TbwSQLiteDataDriverEh(ADB)
{
    KeyFields = QStringLiteral("FN_EXPID");
    // The select's :FN_EXPID is the formula's id, taken from the formula table's cursor by
    // FollowFormula.
    SetSelectSQL(Lines({"select * from TB_USERFML", "where FN_PEXPID=:FN_EXPID", "order by FN_SIBORD"}));
    InsertSQL =
        Lines({"insert into TB_USERFML(FN_EXPID,FN_PEXPID,FC_EXPRESSION,FN_DATATYPE,FC_VALUE,FC_CAPTION,FN_SIBORD)",
               "values(:FN_EXPID,:FN_PEXPID,:FC_EXPRESSION,:FN_DATATYPE,:FC_VALUE,:FC_CAPTION,:FN_SIBORD);"});
    UpdateSQL = Lines({"update TB_USERFML",
                       "set FC_EXPRESSION=:FC_EXPRESSION,FC_VALUE=:FC_VALUE,FC_CAPTION=:FC_CAPTION,"
                       "FN_DATATYPE=:FN_DATATYPE,FN_SIBORD=:FN_SIBORD",
                       "where FN_EXPID=:FN_EXPID;"});
    DeleteSQL = Lines({"delete from TB_USERFML", "where FN_EXPID=:FN_EXPID;"});
}

void TCalcUserParamDriver::FollowFormula(const TMemTableEh& AFormulas)
{
    // Without a current formula the id is bound as Null, which no row has.
    SetReaderParamsFromCursor(AFormulas);
}

void TCalcUserParamDriver::UpdateRecord(TMemTableEh& ATable, TMemRec& ARec)
{
    if (ARec.Status != rsDeleted) {
        const QString name = TrimField(ATable, ARec, QStringLiteral("FC_EXPRESSION"));
        // The other names come from the parameter table, so a name is checked for uniqueness only
        // against the current formula's parameters.
        const QString error = CalcParamNameError(name, OtherTexts(ATable, ARec, QStringLiteral("FC_EXPRESSION")));
        if (!error.isEmpty())
            WarnAndStop(error);
        const int type = ATable.FieldIndexChecked(QStringLiteral("FN_DATATYPE"));
        const int value = ATable.FieldIndexChecked(QStringLiteral("FC_VALUE"));
        const QString typed = TextOf(ARec.Values.value(value));
        QString stored;
        try {
            // The type field's variant is read as a 64-bit integer first; an unknown type raises
            // CalcParamType and is shown as a warning.
            stored = CalcParamValueToStore(int(ARec.Values.value(type).toLongLong()), typed);
        } catch (const ECalcError& e) {
            WarnAndStop(e.Code());
        }
        // Writes back only when the kept form differs, e.g. "1,5" under a comma locale becomes
        // "1.5".
        if (stored != typed)
            ARec.Values[value] = stored;
    }
    TbwSQLiteDataDriverEh::UpdateRecord(ATable, ARec);
}
