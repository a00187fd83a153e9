/*
 * Implements the dataset helpers declared alongside. The alter and navigation modes map one-to-one
 * onto the table's own Insert, Append, Edit, Cancel, Delete, Post and cursor moves. The prompts
 * post, cancel or abort according to the user's answer. Iteration and reopening suspend observer
 * notifications through local scope guards. The SQL builders check every table and column name
 * against a plain-identifier pattern before splicing it into statement text, and they quote texts
 * by doubling single quotes.
 */
#include "common/memtable/bwDbComm.h"

#include <QDateTime>
#include <QRegularExpression>

#include "common/base/bwExc.h"
#include "common/base/bwLogger.h"
#include "common/base/bwMlsText.h"
#include "common/sqlite/bwSQLite3.h"

bool IsSqlIdentifier(const QString& AName)
{
    // Compiled once, on the first call. The pattern is anchored, so the whole name must match:
    // "Order_1" passes, while "1Order", "a-b" and an empty name fail.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return re.match(AName).hasMatch();
}

static void CheckIdentifier(const QString& AName)
{
    // Raises on a failing name, so no quote, space or semicolon inside a name can reach generated
    // statement text.
    Verify(IsSqlIdentifier(AName), "Invalid SQL name: \"%s\"", {AName});
}

// Alter and navigate -----------------------------------------------------------

bool DefCanAlter(const TMemTableEh& ADataSet, TDataAlterMode AMode)
{
    // Insert and append need plain browse state. Edit and delete also need a current record, and
    // posting and cancelling need a pending edit.
    const bool browsing = ADataSet.State() == dsBrowse;
    switch (AMode) {
    case amInsert:
    case amAppend:
        return ADataSet.CanModify() && browsing;
    case amCancel:
    case amPost:
        return ADataSet.IsEditing();
    case amAppendChild:
    case amEdit:
    case amDelete:
        return browsing && ADataSet.HasCurrent() && ADataSet.CanModify();
    }
    RaiseAppError("DefCanAlter:Invalid Paramenter");
}

void DefDataAlter(TMemTableEh& ADataSet, TDataAlterMode AMode)
{
    switch (AMode) {
    case amInsert:
        ADataSet.Insert();
        return;
    case amAppend:
    case amAppendChild:
        // amAppendChild performs the same Append as amAppend here.
        ADataSet.Append();
        return;
    case amEdit:
        ADataSet.Edit();
        return;
    case amCancel:
        ADataSet.Cancel();
        return;
    case amDelete:
        ADataSet.Delete();
        return;
    case amPost:
        ADataSet.Post();
        return;
    }
    RaiseAppError("DefDataAlter:Invalid Paramenter");
}

bool DefCanNavigate(const TMemTableEh& ADataSet, TDataNavMode AMode)
{
    switch (AMode) {
    case nmFirst:
    case nmPriorPage:
    case nmPrior:
        return ADataSet.Active() && ADataSet.RecNo() > 0;
    case nmNext:
    case nmNextPage:
    case nmLast:
        // With RecordCount 5, forward moves are allowed while RecNo is below 4; on an empty table
        // HasCurrent already fails.
        return ADataSet.Active() && ADataSet.HasCurrent() && ADataSet.RecNo() < ADataSet.RecordCount() - 1;
    }
    RaiseAppError("DefCanNavigate:Invalid Paramenter");
}

void DefDataNavigate(TMemTableEh& ADataSet, TDataNavMode AMode)
{
    switch (AMode) {
    case nmFirst:
        ADataSet.First();
        return;
    case nmPriorPage:
        // MoveBy clamps at the ends, so a page back from record 3 lands on record 0.
        ADataSet.MoveBy(-10);
        return;
    case nmPrior:
        ADataSet.Prior();
        return;
    case nmNext:
        ADataSet.Next();
        return;
    case nmNextPage:
        ADataSet.MoveBy(10);
        return;
    case nmLast:
        ADataSet.Last();
        return;
    }
    RaiseAppError("DefDataNavigate:Invalid Paramenter");
}

// Confirmations --------------------------------------------------------------

static const char* const SCfmSaveData = "401\\CfmSaveData";

// Returns true whenever the table was editing, even when the user answered No; the edit then stays
// open.
bool ConfirmPost(TMemTableEh& ATable, bool AAsk, const QString& AText)
{
    if (!ATable.IsEditing())
        return false;
    if (!AAsk) {
        ATable.Post();
    } else {
        const bool yes = AText.isEmpty() ? AskYesNoMls(SCfmSaveData) : AskYesNo(AText);
        if (yes)
            ATable.Post();
    }
    return true;
}

// An abort only beeps. Other exceptions show their text, and an empty text also falls back to a
// beep. In every case the exception is logged when a logger exists.
static void ReportSaveFailure(const std::exception& AExc, bool AAbort)
{
    const QString msg = AAbort ? QString() : ExceptionMessage(AExc);
    if (msg.isEmpty())
        Beep();
    else
        ShowWarning(msg);
    if (logger())
        logger()->LogExc(AExc, "SaveForCont");
}

bool SaveForCont(TMemTableEh& ADataSet, bool AAsk, const QString& AText)
{
    // Nothing pending counts as success, so callers can move on without checking the state first.
    if (!ADataSet.IsEditing())
        return true;
    try {
        if (!AAsk) {
            ADataSet.Post();
            return true;
        }
        // Yes posts, No discards the edit through Cancel, and any other answer keeps the edit and
        // reports false.
        const int answer = AText.isEmpty() ? AskYesNoCancelMls(SCfmSaveData) : AskYesNoCancel(AText);
        if (answer == mrYes)
            ADataSet.Post();
        else if (answer == mrNo)
            ADataSet.Cancel();
        else
            return false;
        return true;
    } catch (const EAbort& e) {
        ReportSaveFailure(e, true);
    } catch (const std::exception& e) {
        ReportSaveFailure(e, false);
    }
    return false;
}

bool ConfirmDelete(bool AAbort, const QString& AText)
{
    const bool yes = AText.isEmpty() ? AskYesNoMls(QStringLiteral("401\\ConfirmDelRec")) : AskYesNo(AText);
    // Only a No combined with AAbort aborts; a Yes returns true.
    if (!yes && AAbort)
        Abort();
    return yes;
}

namespace TbwDBComm {

bool SureInEditing(TMemTableEh& ADataSet)
{
    if (!ADataSet.Active())
        ADataSet.Open();
    const bool wasEditing = ADataSet.IsEditing();
    // An empty table has no record to edit, so a new one is inserted instead.
    if (!wasEditing) {
        if (ADataSet.HasCurrent())
            ADataSet.Edit();
        else
            ADataSet.Insert();
    }
    Verify(ADataSet.IsEditing(), "TbwDBComm.SureInEditing: Oper fail!");
    // Returns the state from before the call, so a caller can post only an edit it started itself.
    return wasEditing;
}

}  // namespace TbwDBComm

bool CheckRequiredField(TMemTableEh& ATable, const QString& AFieldName, const QString& AText, bool AAbort,
                        bool AShow)
{
    // Raises on an unknown name instead of returning -1.
    const int field = ATable.FieldIndexChecked(AFieldName);
    const TMTFieldDef& def = ATable.Field(field);
    const QVariant value = ATable.FieldValue(field);
    bool has = value.isValid() && !SqlIsNull(value);
    // For texts and GUIDs a value of only spaces counts as missing, so "  " fails.
    if (has && (def.DataType == ldtText || def.DataType == ldtGuid))
        has = !value.toString().trimmed().isEmpty();
    if (has)
        return true;
    if (AShow) {
        if (AText.isEmpty())
            ShowInfoMls(QStringLiteral("401\\MustHaveVal"), {def.DisplayName()});
        else
            ShowInfo(AText, {def.DisplayName()});
    }
    if (AAbort)
        Abort();
    return false;
}

// Iteration ------------------------------------------------------------------

int IterDataSet(TMemTableEh& ADataSet, int AFlags, const TDataSetIterCallback& ACallback)
{
    // A closed or empty dataset never reaches the callback and reports 0.
    if (!ADataSet.Active() || !ADataSet.HasCurrent())
        return 0;
    const bool disable = AFlags & idfDisableControls;
    if (disable)
        ADataSet.DisableControls();
    // Re-enables controls on every exit, including a callback that throws; Table stays null when
    // controls were never disabled.
    struct TEnable {
        TMemTableEh* Table;
        ~TEnable()
        {
            if (Table)
                Table->EnableControls();
        }
    } enable{disable ? &ADataSet : nullptr};

    // Keeps the record object rather than its index, because the callback may insert, delete or
    // re-sort records; the position is restored only if the record still exists.
    const TMemRec* mark = (AFlags & idfKeepPosition) ? ADataSet.CurRec() : nullptr;
    if (AFlags & idfFromFirst)
        ADataSet.First();
    int count = 0;
    bool stop = false;
    // The count includes the record on which the callback set AStop. Next on the last record sets
    // Eof, which ends the loop.
    while (ADataSet.HasCurrent() && !ADataSet.Eof()) {
        ACallback(ADataSet, stop);
        ++count;
        if (stop)
            break;
        ADataSet.Next();
    }
    if (mark) {
        const int pos = ADataSet.IndexOfRec(mark);
        // SetRecNo first posts any edit the callback left open.
        if (pos >= 0)
            ADataSet.SetRecNo(pos);
    }
    return count;
}

bool ReopenAndLocate(TMemTableEh& ATable, const QString& AKeyField)
{
    // Read before Close, because closing clears every record.
    const QVariant key = ATable.FieldValue(AKeyField);
    ATable.DisableControls();
    struct TEnable {
        TMemTableEh& Table;
        ~TEnable() { Table.EnableControls(); }
    } enable{ATable};
    ATable.Close();
    ATable.Open();
    return ATable.Locate(AKeyField, key);
}

// SQL text -------------------------------------------------------------------

static QString QuoteSqlText(const QString& AText)
{
    // Doubles embedded quotes: O'Neil becomes 'O''Neil'.
    return u'\'' + QString(AText).replace(u'\'', QStringLiteral("''")) + u'\'';
}

QString VariantToSqlVal(const QVariant& AValue)
{
    const int type = AValue.metaType().id();
    // The checks run in order: null, Boolean, integer, text, floating, date-time.
    if (SqlIsNull(AValue))
        return QStringLiteral("is null");
    if (type == QMetaType::Bool)
        return AValue.toBool() ? QStringLiteral("=1") : QStringLiteral("=0");
    if (VariantIsInteger(AValue))
        return u'=' + AValue.toString();
    if (type == QMetaType::QString)
        return u'=' + QuoteSqlText(AValue.toString());
    // Seventeen significant digits round-trip a double, and QString::number always writes '.' as
    // the decimal point.
    if (type == QMetaType::Double || type == QMetaType::Float)
        return u'=' + QString::number(AValue.toDouble(), 'g', 17);
    if (type == QMetaType::QDateTime)
        return u'=' + QuoteSqlText(LocalToUtcText(AValue.toDateTime()));
    RaiseUnhandledBranch(QStringLiteral("VariantToSqlVal"));
}

TGeneratedSql GenSqlFromDataSet(const TMemTableEh& ADataSet, const QString& ATable, const QString& AKeyFld,
                                const QString& AExcFlds)
{
    CheckIdentifier(ATable);
    CheckIdentifier(AKeyFld);
    QStringList excluded;
    for (const QString& f : AExcFlds.split(u';', Qt::SkipEmptyParts))
        excluded.append(f.trimmed());
    QStringList fields, params, sets;
    for (int i = 0; i < ADataSet.FieldCount(); ++i) {
        const TMTFieldDef& def = ADataSet.Field(i);
        // Calculated and other non-data fields are skipped, and excluded names match regardless of
        // case.
        if (!def.IsDataField() || excluded.contains(def.Name, Qt::CaseInsensitive))
            continue;
        CheckIdentifier(def.Name);
        fields.append(def.Name);
        params.append(u':' + def.Name);
        // The key stays in the insert and select lists but not in the SET list. With fields ID and
        // NAME, key ID and table T, this gives "update T set NAME=:NAME where ID=:ID".
        if (def.Name.compare(AKeyFld, Qt::CaseInsensitive) != 0)
            sets.append(def.Name + QStringLiteral("=:") + def.Name);
    }
    const QString list = fields.join(u',');
    const QString where = QStringLiteral(" where %1=:%1").arg(AKeyFld);
    TGeneratedSql sql;
    sql.DeleteSQL = QStringLiteral("delete from ") + ATable + where;
    sql.GetrecSQL = QStringLiteral("select %1 from %2").arg(list, ATable) + where;
    sql.InsertSQL = QStringLiteral("insert into %1(%2) values(%3)").arg(ATable, list, params.join(u','));
    sql.SelectSQL = QStringLiteral("select %1 from %2").arg(list, ATable);
    sql.UpdateSQL = QStringLiteral("update %1 set %2").arg(ATable, sets.join(u',')) + where;
    return sql;
}

int ParseFieldMap(const QString& AMap, QStringList& ALeft, QStringList& ARight)
{
    ALeft.clear();
    ARight.clear();
    for (const QString& item : AMap.split(u';', Qt::SkipEmptyParts)) {
        const qsizetype eq = item.indexOf(u'=');
        // An item without '=' maps a name to itself, "A=" also maps A to A, and "=B" is skipped
        // because its left side is empty.
        const QString left = (eq < 0 ? item : item.left(eq)).trimmed();
        const QString right = (eq < 0 ? item : item.mid(eq + 1)).trimmed();
        if (left.isEmpty())
            continue;
        ALeft.append(left);
        ARight.append(right.isEmpty() ? left : right);
    }
    return static_cast<int>(ALeft.size());
}

QString VarArrayToInList(const QVariant& AValues, bool AListOnly)
{
    // A non-list value or a list holding a nested list fails the verify below. An empty list
    // passes and gives " in () ".
    const bool isList = AValues.metaType().id() == QMetaType::QVariantList;
    bool flat = isList;
    const QVariantList values = isList ? AValues.toList() : QVariantList();
    for (const QVariant& v : values)
        flat = flat && v.metaType().id() != QMetaType::QVariantList;
    Verify(flat, "指定的Variant不是一个一维Variant数组");
    QStringList items;
    for (const QVariant& v : values) {
        const int type = v.metaType().id();
        if (type == QMetaType::Bool)
            items.append(v.toBool() ? QStringLiteral("1") : QStringLiteral("0"));
        else if (VariantIsInteger(v))
            items.append(v.toString());
        else if (type == QMetaType::Double || type == QMetaType::Float)
            items.append(QString::number(v.toDouble(), 'g', 17));
        else if (type == QMetaType::QString)
            items.append(QuoteSqlText(v.toString()));
    }
    const QString list = items.join(u',');
    // For example, the list 1, "a", true gives " in (1,'a',1) ".
    return AListOnly ? list : QStringLiteral(" in (") + list + QStringLiteral(") ");
}
