/*
 * Moves data between in-memory tables and SQLite statements. LoadMemTableFromRequest is the core
 * loader: it optionally rebuilds the table's structure from the statement's columns, maps each
 * data field to a column by name, then steps the statement and either appends posted records or
 * fetches unchanged ones. QueryToMemTable and NewMemTableFromQuery prepare a query under the
 * database lock and hand it to that loader. The field-copy helpers resolve every name before they
 * edit anything. CalcSibOrdOfCurRec and CheckUniqueValue both scan the records that share the
 * current record's tree parent, or every record when the table is not in tree mode.
 */
#include "common/memtable/bwSQLiteMemTable.h"

#include <QMutexLocker>
#include <cstdlib>
#include <functional>
#include <optional>

#include "common/base/bwExc.h"
#include "common/base/bwFormat.h"
#include "common/base/bwMlsText.h"
#include "common/memtable/bwDbComm.h"

namespace {

// Re-enables a table's controls when the scope ends.
class TControlsOff {
public:
    // Disables controls on construction so that the bulk changes made inside the scope do not
    // refresh views row by row; the destructor re-enables them even when an exception leaves the
    // scope.
    explicit TControlsOff(TMemTableEh& ATable) : FTable(ATable) { FTable.DisableControls(); }
    ~TControlsOff() { FTable.EnableControls(); }
    TControlsOff(const TControlsOff&) = delete;
    TControlsOff& operator=(const TControlsOff&) = delete;

private:
    TMemTableEh& FTable;
};

// Opens a table without letting a data driver read into it.
void OpenBare(TMemTableEh& ATable)
{
    // An active table is left as it is, so its current records are neither closed nor reread.
    if (ATable.Active())
        return;
    TDataDriverEh* driver = ATable.DataDriver();
    // Detaching the driver means Open builds an empty table instead of reading rows. The driver is
    // restored on both the failing and the normal path, so the table keeps its driver either way.
    ATable.SetDataDriver(nullptr);
    try {
        ATable.Open();
    } catch (...) {
        ATable.SetDataDriver(driver);
        throw;
    }
    ATable.SetDataDriver(driver);
}

QStringList SplitFieldList(const QString& AList)
{
    // Empty items are dropped and each name is trimmed, so "A; B;;" yields "A" and "B".
    QStringList names;
    for (const QString& n : AList.split(u';', Qt::SkipEmptyParts))
        names.append(n.trimmed());
    return names;
}

}  // namespace

void SetFieldFmt(TMemTableEh& ATable, const QString& AFieldName, const QString& AFmt, const QVariantList& AArgs)
{
    ATable.SetFieldValue(AFieldName, bwFormat(AFmt, AArgs));
}

bool FindFieldIdx(const TMemTableEh& ADataSet, const QString& AFieldName, int* AIndex)
{
    const int idx = ADataSet.FieldIndex(AFieldName);
    if (AIndex)
        *AIndex = idx;
    return idx >= 0;
}

// Resolves a field map against the destination and a source (ASourceIndex
// gives a source field's index, -1 when absent), puts the destination in edit
// state, copies with ACopy (destination index, source index) and posts.
static int CopyByMap(TMemTableEh& ADest, const QString& AMap, bool APost,
                     const std::function<int(const QString&)>& ASourceIndex,
                     const std::function<void(int, int)>& ACopy)
{
    QStringList dest, src;
    // ParseFieldMap fills the parallel dest and src lists; count is the number of pairs.
    const int count = ParseFieldMap(AMap, dest, src);
    QList<int> destIdx, srcIdx;
    // Every index is resolved before the destination enters edit state, so a missing field raises
    // while no value has been changed yet.
    for (int i = 0; i < count; ++i) {
        const int s = ASourceIndex(src[i]);
        if (s < 0)
            RaiseAppError("源数据集中不存在名为%s的字段", {src[i]});
        const int d = ADest.FieldIndex(dest[i]);
        if (d < 0)
            RaiseAppError("目标数据集中不存在名为%s的字段", {dest[i]});
        srcIdx.append(s);
        destIdx.append(d);
    }
    // Copying starts only after SureInEditing, which puts the destination in edit state.
    TbwDBComm::SureInEditing(ADest);
    for (int i = 0; i < count; ++i)
        ACopy(destIdx[i], srcIdx[i]);
    if (APost)
        ADest.Post();
    return count;
}

int CopyFieldsByMap(TMemTableEh& ADest, const TMemTableEh& ASource, const QString& AMap, bool APost)
{
    return CopyByMap(
        ADest, AMap, APost, [&](const QString& AName) { return ASource.FieldIndex(AName); },
        [&](int ADestIdx, int ASrcIdx) { ADest.SetFieldValue(ADestIdx, ASource.FieldValue(ASrcIdx)); });
}

int CopyFieldsFromRequest(TMemTableEh& ADest, TSQLRequest& AReq, const QString& AMap, bool APost)
{
    return CopyByMap(
        ADest, AMap, APost, [&](const QString& AName) { return AReq.ColumnIndex(AName); },
        [&](int ADestIdx, int ASrcIdx) {
            // The column's type code is read for each copied value so that FVV converts the value
            // to match that column.
            const int type = TSQLRequestHelper::FieldTypeEx(AReq, ASrcIdx);
            ADest.SetFieldValue(ADestIdx, TSQLRequestHelper::FVV(AReq, ASrcIdx, type));
        });
}

void SetFieldValues(TMemTableEh& ADataSet, const QString& AFieldList, const QVariantList& AValues, bool APost)
{
    const QStringList names = SplitFieldList(AFieldList);
    // The counts are checked before editing begins, so a mismatch changes nothing.
    Verify(names.size() == AValues.size(), "字段数目与值数目不匹配");
    TbwDBComm::SureInEditing(ADataSet);
    for (int i = 0; i < names.size(); ++i) {
        const int field = ADataSet.FieldIndex(names[i]);
        // Names with no matching field are skipped silently, but each value stays paired with its
        // own name by position.
        if (field >= 0)
            ADataSet.SetFieldValue(field, AValues[i]);
    }
    if (APost)
        ADataSet.Post();
}

void SetNameValues(TMemTableEh& ATable, const TDynVars& ANameValues, bool APost)
{
    TbwDBComm::SureInEditing(ATable);
    for (int i = 0; i < ANameValues.Count(); ++i) {
        const int field = ATable.FieldIndex(ANameValues.Name(i));
        if (field >= 0)
            ATable.SetFieldValue(field, ANameValues.ValueAt(i));
    }
    if (APost)
        ATable.Post();
}

void AppendFieldValues(TMemTableEh& ADataSet, const QString& AFieldList, const QVariantList& AValues, bool APost)
{
    // The counts are verified before Append, so a mismatch raises without leaving a new empty
    // record behind; SetFieldValues checks the counts again.
    Verify(SplitFieldList(AFieldList).size() == AValues.size(), "字段数目与值数目不匹配");
    ADataSet.Open();
    ADataSet.Append();
    SetFieldValues(ADataSet, AFieldList, AValues, APost);
}

void AppendNameValues(TMemTableEh& ATable, const TDynVars& ANameValues, bool APost)
{
    ATable.Open();
    ATable.Append();
    SetNameValues(ATable, ANameValues, APost);
}

void RebuildStructFromRequest(TMemTableEh& ATable, TSQLRequest& AReq, const QString& AFieldList)
{
    ATable.DestroyTable();
    TMTDataStructEhHelper::BuildStructFromRequest(ATable, AReq, AFieldList);
}

int LoadMemTableFromRequest(TMemTableEh& ATable, TSQLRequest& AReq, int ARecordCount, int AMode,
                            bool AUseCachedUpdates, bool AKeepAutoIncValues)
{
    // Modes outside lmCopy..lmStructOnly raise. lmAppend keeps the existing structure and rows.
    Verify(AMode >= lmCopy && AMode <= lmStructOnly, "LoadMemTableFromRequest: invalid mode %d", {AMode});
    TControlsOff off(ATable);
    if (AMode == lmCopy || AMode == lmStructOnly)
        RebuildStructFromRequest(ATable, AReq);
    if (AMode == lmStructOnly)
        return 0;
    // The table is opened without its driver so that only the statement's rows land in it, and
    // browse mode is made sure before appending.
    OpenBare(ATable);
    ATable.CheckBrowseMode();

    struct TMapItem {
        int Field;
        int Col;
        int Type;
    };
    QList<TMapItem> map;
    // Only in append mode without AKeepAutoIncValues are auto-increment fields left unmapped, so
    // that the table numbers them itself.
    const bool ownAutoInc = AMode == lmAppend && !AKeepAutoIncValues;
    for (int i = 0; i < ATable.FieldCount(); ++i) {
        const TMTFieldDef& def = ATable.Field(i);
        if (!def.IsDataField() || (ownAutoInc && def.AutoInc))
            continue;
        const int col = AReq.ColumnIndex(def.Name);
        // Table fields with no column of the same name stay out of the map, so in the fetch path
        // they receive Null.
        if (col >= 0)
            map.append({i, col, TSQLRequestHelper::FieldTypeEx(AReq, col)});
    }
    // The cached path is taken only when the caller asks for it and the table keeps cached
    // updates; otherwise records are fetched as unchanged.
    const bool cached = AUseCachedUpdates && ATable.CachedUpdates();
    int loaded = 0;
    QVariantList values;
    // An ARecordCount of 0 or below means there is no limit; reading also stops at the first step
    // that does not return a row.
    while (ARecordCount <= 0 || loaded < ARecordCount) {
        if (AReq.Step() != SQLITE_ROW_RESULT)
            break;
        if (cached) {
            ATable.Append();
            for (const TMapItem& m : map)
                ATable.SetFieldValue(m.Field, TSQLRequestHelper::FVV(AReq, m.Col, m.Type));
            ATable.Post();
        } else {
            values.clear();
            // Every field first gets a placeholder (its next auto-increment value, or Null) and
            // mapped columns then overwrite it, so the list always has exactly FieldCount entries.
            for (int i = 0; i < ATable.FieldCount(); ++i)
                values.append(ownAutoInc && ATable.Field(i).AutoInc ? QVariant(ATable.NextAutoIncValue()) : SqlNull());
            for (const TMapItem& m : map)
                values[m.Field] = TSQLRequestHelper::FVV(AReq, m.Col, m.Type);
            ATable.AppendFetchedRecord(values);
        }
        ++loaded;
    }
    // EndFetch closes only the fetch path; records appended through the cached path were already
    // posted one by one.
    if (!cached)
        ATable.EndFetch();
    return loaded;
}

// Sibling orders ---------------------------------------------------------------

static QString OrderFieldOf(const TMemTableEh& ATable)
{
    // Takes the first sort field without any direction word: "FN_ORD desc, FC_NAME" becomes
    // "FN_ORD". An empty sort order falls back to FN_SIBORD.
    const QString order = QString(ATable.SortOrder()).replace(u',', u';');
    const QString first = order.section(u';', 0, 0).simplified().section(u' ', 0, 0);
    return first.isEmpty() ? QStringLiteral("FN_SIBORD") : first;
}

// Whether record ARecNo is a sibling of the current record.
static bool IsSibling(const TMemTableEh& ATable, int AParentField, int ARecNo)
{
    // Without a parent field every record counts as a sibling.
    if (AParentField < 0)
        return true;
    return TMemTableEh::CompareValues(ATable.Rec(ARecNo)->Values.at(AParentField),
                                      ATable.FieldValue(AParentField)) == 0;
}

qint64 CalcSibOrdOfCurRec(TMemTableEh& ATable)
{
    // Both fields are resolved with FieldIndexChecked, so a table without the order field or the
    // tree-parent field fails here before any scan.
    Verify(ATable.HasCurrent(), "CalcSibOrdOfCurRec: the table has no current record");
    const int orderField = ATable.FieldIndexChecked(OrderFieldOf(ATable));
    const int parentField = ATable.TreeMode() ? ATable.FieldIndexChecked(ATable.TreeParentField()) : -1;
    const int cur = ATable.RecNo();

    // The siblings in table order, the current record among them.
    QList<int> siblings;
    int curPos = -1;
    // The current record is always kept in the list and curPos records its position there, so its
    // neighbours sit at curPos-1 and curPos+1.
    for (int r = 0; r < ATable.RecordCount(); ++r) {
        if (r == cur)
            curPos = static_cast<int>(siblings.size());
        if (r == cur || IsSibling(ATable, parentField, r))
            siblings.append(r);
    }
    auto orderAt = [&](int APos) -> std::optional<qint64> {
        if (APos < 0 || APos >= siblings.size())
            return std::nullopt;
        // Without a tree only the adjacent rows are neighbours.
        if (parentField < 0 && std::abs(siblings[APos] - cur) != 1)
            return std::nullopt;
        const QVariant v = ATable.Rec(siblings[APos])->Values.at(orderField);
        if (SqlIsNull(v))
            return std::nullopt;
        return v.toLongLong();
    };
    // Example: with prev 100 and next 300 the result is 200. With no next it is prev+100, with no
    // prev it is next-100, and with neither it is 0.
    const std::optional<qint64> prev = orderAt(curPos - 1);
    const std::optional<qint64> next = orderAt(curPos + 1);
    if (!prev && !next)
        return 0;
    if (!prev)
        return *next - 100;
    if (!next)
        return *prev + 100;
    // A gap of at least 2 guarantees a midpoint strictly between the two neighbours.
    if (*next - *prev >= 2)
        return (*prev + *next) / 2;

    // No room between the neighbours: number the siblings afresh, leaving the
    // current record's place for the caller.
    // SetRecordValue keeps every record where it is, so the positions hold.
    for (int i = 0; i < siblings.size(); ++i) {
        // Example: with three siblings and curPos 1, the others become 100 and 300 and 200 is
        // returned, restoring gaps of 100.
        if (i != curPos)
            ATable.SetRecordValue(siblings[i], orderField, QVariant(static_cast<qint64>(i + 1) * 100));
    }
    // A resort is needed only when a sort order exists, because the renumbering may have changed
    // the row order.
    if (!ATable.SortOrder().isEmpty())
        ATable.Resort();
    return static_cast<qint64>(curPos + 1) * 100;
}

bool CheckUniqueValue(TMemTableEh& ATable, const QString& AFieldName, const QString& AMessage, bool AAbort,
                      bool AShow)
{
    const int field = ATable.FieldIndexChecked(AFieldName);
    const QVariant value = ATable.FieldValue(field);
    // A Null value returns true at once, so empty entries never conflict with each other.
    if (SqlIsNull(value))
        return true;
    const int parentField = ATable.TreeMode() ? ATable.FieldIndexChecked(ATable.TreeParentField()) : -1;
    for (int r = 0; r < ATable.RecordCount(); ++r) {
        // The current record itself is skipped, and in tree mode so is each record under another
        // parent.
        if (r == ATable.RecNo() || !IsSibling(ATable, parentField, r))
            continue;
        const QVariant other = ATable.Rec(r)->Values.at(field);
        // Other records holding Null are ignored; only an equal non-Null value counts as a
        // duplicate.
        if (SqlIsNull(other) || TMemTableEh::CompareValues(other, value) != 0)
            continue;
        if (AShow) {
            const QString name = ATable.Field(field).DisplayName();
            if (AMessage.isEmpty())
                ShowWarningMls(QStringLiteral("401\\DupValue"), {name});
            else
                ShowWarning(AMessage, {name});
        }
        // When AAbort is set, Abort ends the caller's operation; otherwise the first duplicate
        // found returns false.
        if (AAbort)
            Abort();
        return false;
    }
    return true;
}

// Queries into tables ------------------------------------------------------------

namespace TSQLDataBaseHelper {

int QueryToMemTable(TSQLDatabase& ADB, TMemTableEh& ATable, const QString& ASqlOrTable, bool ACachedUpdates,
                    const QVariantList& AValues)
{
    Verify(ADB.IsOpen(), "Please open database first");
    QString sql = ASqlOrTable.trimmed();
    // Text that does not start with "select" is treated as a table name. It must pass
    // IsSqlIdentifier before it is placed into the statement text.
    if (!sql.startsWith(QLatin1String("select"), Qt::CaseInsensitive)) {
        Verify(IsSqlIdentifier(sql), "Invalid SQL name: \"%s\"", {sql});
        sql = QStringLiteral("select * from ") + sql;
    }
    // The database lock is held through prepare, binding and the whole load, so no other user of
    // the connection can interleave with the steps.
    QMutexLocker lock(&ADB.Lock());
    TSQLRequest req;
    Verify(req.Prepare(ADB, sql) == 0, "sql语句prepare出错!");
    TSQLRequestHelper::BindArray(req, AValues);
    // lmCopy rebuilds the structure from the query's columns and keeps the base's auto-increment
    // values.
    return LoadMemTableFromRequest(ATable, req, 0, lmCopy, ACachedUpdates, true);
}

std::unique_ptr<TMemTableEh> NewMemTableFromQuery(TSQLDatabase& ADB, const QString& ASqlOrTable, bool ACachedUpdates,
                                                  const QVariantList& AValues)
{
    auto table = std::make_unique<TMemTableEh>();
    // CachedUpdates is set before loading because LoadMemTableFromRequest takes the cached path
    // only when the table already keeps cached updates.
    table->SetCachedUpdates(ACachedUpdates);
    QueryToMemTable(ADB, *table, ASqlOrTable, ACachedUpdates, AValues);
    return table;
}

std::unique_ptr<TbwSQLiteDataDriverEh> NewDataDriver(TSQLDatabase& ADB, TMemTableEh& ATable,
                                                     const QString& ATableName, const QString& AExcFields,
                                                     const QString& AKeyField)
{
    auto driver = std::make_unique<TbwSQLiteDataDriverEh>(&ADB);
    driver->GenSQLFrDataSet(ATable, ATableName, AKeyField, AExcFields);
    // The table only stores the raw pointer; the returned unique_ptr owns the driver.
    ATable.SetDataDriver(driver.get());
    return driver;
}

}  // namespace TSQLDataBaseHelper
