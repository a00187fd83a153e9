#pragma once
// In-memory tables and SQLite statements together: filling a table from a
// statement or a query, building its structure from a statement's columns,
// moving values between tables and statements, sibling orders, unique values,
// and a data driver made for a table of a base.
//
// A field list is a text of names separated by ";"; a field map is such a list
// whose items may be pairs "DEST=SOURCE".

#include <QString>
#include <QVariantList>
#include <memory>

#include "common/base/bwDynVars.h"
#include "common/memtable/bwMemTable.h"
#include "common/memtable/bwSQLiteDataDriverEh.h"
#include "common/sqlite/bwSQLite3.h"

// Modes of LoadMemTableFromRequest.
enum TLoadMode : int { lmCopy = 0, lmAppend = 1, lmStructOnly = 2 };

// Sets the field's value to bwFormat(AFmt, AArgs) (AFmt comes from code).
void SetFieldFmt(TMemTableEh& ATable, const QString& AFieldName, const QString& AFmt, const QVariantList& AArgs);
// Whether the field exists; AIndex receives its index or -1.
bool FindFieldIdx(const TMemTableEh& ADataSet, const QString& AFieldName, int* AIndex = nullptr);

// Copies the source fields of the map into the destination fields of the
// current records; the destination is put in edit state first and posted with
// APost. A missing source field raises "源数据集中不存在名为%s的字段", a missing
// destination field "目标数据集中不存在名为%s的字段". The number of fields copied.
int CopyFieldsByMap(TMemTableEh& ADest, const TMemTableEh& ASource, const QString& AMap, bool APost);
// The same from the current row of a statement (columns by name).
int CopyFieldsFromRequest(TMemTableEh& ADest, TSQLRequest& AReq, const QString& AMap, bool APost);

// Assigns the values to the listed fields in order (names without a field are
// skipped); counts must match ("字段数目与值数目不匹配").
void SetFieldValues(TMemTableEh& ADataSet, const QString& AFieldList, const QVariantList& AValues, bool APost);
// Assigns each named value to the field of that name (unknown names skipped).
void SetNameValues(TMemTableEh& ATable, const TDynVars& ANameValues, bool APost);
void AppendFieldValues(TMemTableEh& ADataSet, const QString& AFieldList, const QVariantList& AValues, bool APost);
void AppendNameValues(TMemTableEh& ATable, const TDynVars& ANameValues, bool APost);

// On a closed table: drops the structure and builds it from the statement's
// columns (all, or those in AFieldList).
void RebuildStructFromRequest(TMemTableEh& ATable, TSQLRequest& AReq, const QString& AFieldList = QString());

// Fills the table from the rows of a prepared statement (see TLoadMode);
// at most ARecordCount rows when it is above 0. With AUseCachedUpdates on a
// table that keeps cached updates the rows are appended as inserted records,
// otherwise they are fetched unchanged. In append mode without
// AKeepAutoIncValues, auto-increment fields take the table's own values.
// The number of rows loaded.
int LoadMemTableFromRequest(TMemTableEh& ATable, TSQLRequest& AReq, int ARecordCount = 0, int AMode = lmCopy,
                            bool AUseCachedUpdates = false, bool AKeepAutoIncValues = true);

// The sibling order for the current record of a table ordered by its sort
// order (or FN_SIBORD): halfway between its neighbours (same parent in tree
// mode), 100 before the next or after the previous one, 0 alone. When the
// neighbours are less than 2 apart the siblings are renumbered 100, 200, ...
// (the current record's number is returned, not assigned).
qint64 CalcSibOrdOfCurRec(TMemTableEh& ATable);

// Whether no other record (same parent in tree mode) has the current record's
// value of the field; otherwise shows AMessage (or "401\DupValue") formatted
// with the field's display name when AShow and aborts silently when AAbort.
// A Null value (nothing entered) is never a duplicate.
bool CheckUniqueValue(TMemTableEh& ATable, const QString& AFieldName, const QString& AMessage = QString(),
                      bool AAbort = true, bool AShow = true);

namespace TSQLDataBaseHelper {
// Fills ATable with every row of a query (or of a table when ASqlOrTable does
// not begin with "select"): a new structure, autoincrement values kept.
int QueryToMemTable(TSQLDatabase& ADB, TMemTableEh& ATable, const QString& ASqlOrTable,
                    bool ACachedUpdates = false, const QVariantList& AValues = {});
std::unique_ptr<TMemTableEh> NewMemTableFromQuery(TSQLDatabase& ADB, const QString& ASqlOrTable,
                                                  bool ACachedUpdates = false, const QVariantList& AValues = {});
// A data driver on ADB whose statements are generated from the table's fields
// for ATableName, attached to the table. The caller owns it and keeps it alive
// as long as the table uses it.
std::unique_ptr<TbwSQLiteDataDriverEh> NewDataDriver(TSQLDatabase& ADB, TMemTableEh& ATable,
                                                     const QString& ATableName, const QString& AExcFields,
                                                     const QString& AKeyField);
}  // namespace TSQLDataBaseHelper
