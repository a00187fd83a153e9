#pragma once
// The helpers every read and write of a base goes through.
//
// TSQLDataBaseHelper: operations on an open connection (queries returning
// variants, statements by field lists, transactions, configuration items of
// TB_SYSCONF, identity values, the external-storage folder, blob owner
// strings, tag lists). TSQLRequestHelper: operations on one prepared statement
// (binding variants, reading columns as variants by field type code).
//
// Conventions of every helper below:
// - SQL texts may be format strings; AFmtArgs are applied with bwFormat (a
//   text without format arguments is used as it stands). Format only names
//   that come from code; every value goes into AValues and is bound to the
//   "?" parameters from index 1 (rules of TSQLRequestHelper::PVV/BindArray).
// - Table and column names given as separate arguments must be plain SQL
//   identifiers; anything else is a verify failure.
// - Values: Empty (invalid QVariant) means "nothing given", Null (a QVariant
//   holding std::nullptr_t) is SQL NULL. Date-times are local QDateTime
//   values; the base stores them as UTC text "yyyy-mm-dd hh:nn:ss".
// - A helper that prepares a statement finalises it before it returns. The
//   locking helpers (Exists, IterData, QueryVariant and everything built on
//   it, ExecSql and everything built on it) hold the connection's lock from
//   prepare to finalisation, also when an exception passes.
// - SQLite failures raise ESQLite3Exception; verify failures EVerifyException.
//
// Operations that need in-memory tables (filling one from a query, a data
// driver on a table) live with the in-memory tables, not here.

#include <QDateTime>
#include <QString>
#include <QUuid>
#include <QVariant>
#include <QVariantList>
#include <functional>
#include <memory>

class QFile;

#include "common/sqlite/bwSQLiteDb.h"

// Field type codes (code category LiteDataType). User-defined fields add the
// codes 12 date, 13 time, 20 path and 21 custom group, which columns never
// carry.
enum TLiteDataType : int {
    ldtInteger = 1,
    ldtFloat = 2,
    ldtText = 3,
    ldtBlob = 4,
    ldtDateTime = 9,  // UTC text "yyyy-mm-dd hh:nn:ss", local date-time as a variant
    ldtGuid = 10,     // braced GUID text
    ldtBoolean = 11,  // integer 0 or 1
};

// Result shapes of QueryVariant / ReadResult.
enum TQueryShape : int {
    qsScalar = 0,       // the first column of the first row
    qsFirstRow = 1,     // QVariantList of the first row's columns
    qsFirstColumn = 2,  // QVariantList of column 0 of every row
    qsAllRows = 3,      // QVariantList of columns, each a QVariantList of rows
};

// Called for each row of IterData / IterRows; set AStop to end the walk.
using TSQLRowCallback = std::function<void(TSQLRequest& ARequest, bool& AStop)>;

// The field type code by a column name's prefix: "FN_" 1, "FF_" 2, "FC_" 3,
// "FL_" 4, "FD_" 9, "FG_" 10, "FB_" 11, anything else 3.
int SQLTypeByFieldName(const QString& AFieldName);

// The Null value (SQL NULL), as opposed to Empty (QVariant()).
QVariant SqlNull();
bool SqlIsNull(const QVariant& AValue);

// A UTC timestamp text "yyyy-mm-dd hh:nn:ss" as a local date-time and back.
// An empty text gives an invalid QDateTime; a malformed text raises
// EConvertError. Milliseconds are dropped on the way to text.
QDateTime UtcTextToLocal(const QString& AText);
QString LocalToUtcText(const QDateTime& AValue);

namespace TSQLRequestHelper {

// Binds each value to consecutive parameters from AFirstIndex: integers,
// Booleans (1/0), texts, characters, floats, date-times, byte arrays, Empty and
// Null as PVV does; a QIODevice* (as QVariant::fromValue) is bound as a blob
// of its whole content. Any other QObject is the application error
// "TSQLRequestHelper.BindArray: 只支持TStream子类绑定"; any other kind
// "TSQLRequestHelper.BindArray: 不支持类型为%d的TVarRec直接绑定" with the type id.
void BindArray(TSQLRequest& AReq, const QVariantList& AValues, int AFirstIndex = 1);
// Reset (raises on failure), clear bindings, BindArray, step; the step result.
int ReExec(TSQLRequest& AReq, const QVariantList& AValues, int AFirstIndex = 1);
// As ReExec without the step.
void Rebind(TSQLRequest& AReq, const QVariantList& AValues, int AFirstIndex = 1);
// BindArray and step without reset; the step result.
int BindAndStep(TSQLRequest& AReq, const QVariantList& AValues, int AFirstIndex = 1);

// Steps the statement and reads it in the given shape (TQueryShape). No row
// gives Empty and a count of 0; shapes 0 and 1 count 1; shapes 2 and 3 count
// the rows read. Column types come from FieldTypeEx, once per column.
QVariant ReadResult(TSQLRequest& AReq, int AShape, int* ACount = nullptr);

// A column of the current row as a variant by field type code: NULL is Null;
// 1 qint64; 2 double; 3, 10 QString; 4 QByteArray (Null when empty); 9 local
// QDateTime (Null when blank); 11 bool. Other codes are the unhandled-branch
// error naming "TSQLRequestHelper.FVV".
QVariant FVV(TSQLRequest& AReq, int ACol, int AFieldType);
// FVV of the named column with its FieldTypeEx.
QVariant FieldValueByName(TSQLRequest& AReq, const QString& AName);

// Binds a variant by its kind: integer kinds and bool as integer, text as
// text, QByteArray as blob, float as double, QDateTime as UTC text, Empty and
// Null as NULL; other kinds are the unhandled-branch error "TSQLRequestHelper.PVV".
void PVV(TSQLRequest& AReq, int AParam, const QVariant& AValue);
void BindVariantByName(TSQLRequest& AReq, const QString& AName, const QVariant& AValue);

// The field type code of a result column (ACol, or -1 to look it up by
// AFieldName). From the declared type, case-insensitively: "TEXT_TS*" 9,
// "TEXT_GUID*" 10, "INT_BOOL*" 11, containing "INT" 1, "CHAR"/"CLOB"/"TEXT" 3,
// "BLOB" 4, "REAL"/"FLOA"/"DOUB" 2, else 3. Without a declared type (an
// expression): SQLTypeByFieldName of AFieldName or of the column's name.
// ASize receives the number in brackets of the declared type (0 when none).
int FieldTypeEx(TSQLRequest& AReq, int ACol, const QString& AFieldName = QString(), int* ASize = nullptr);
// Whether there is a result column named AName; AIndex gets its index or -1.
bool FieldIndexOf(TSQLRequest& AReq, const QString& AName, int* AIndex = nullptr);

// Steps the statement calling ACallback per row until it stops or rows run
// out; the number of rows visited.
int IterRows(TSQLRequest& AReq, const TSQLRowCallback& ACallback);

int ParamIndexByName(TSQLRequest& AReq, const QString& AName);  // 0 when none
QString ParamNameByIndex(TSQLRequest& AReq, int AParam);

// True when the result column is a table column declared AUTOINCREMENT; false
// for expressions. An index out of range raises ESQLite3Exception (SQLITE_RANGE).
bool FieldIsAutoInc(TSQLRequest& AReq, int ACol);

void BindBool(TSQLRequest& AReq, int AParam, bool AValue);
void BindBoolByName(TSQLRequest& AReq, const QString& AName, bool AValue);
void BindIntByName(TSQLRequest& AReq, const QString& AName, qint64 AValue);
// Binds the text bwFormat(AFmt, AArgs) (AFmt comes from code).
void BindFmtByName(TSQLRequest& AReq, const QString& AName, const QString& AFmt, const QVariantList& AArgs);
qint64 FieldIntByName(TSQLRequest& AReq, const QString& AName);
QString FieldTextByName(TSQLRequest& AReq, const QString& AName);
// The column's "yyyy-mm-dd hh:nn:ss" text as a date-time: converted from UTC
// to local time with AToLocal, else taken as it stands (as Qt::LocalTime). An empty
// text gives an invalid QDateTime.
QDateTime FieldDateTime(TSQLRequest& AReq, int ACol, bool AToLocal = true);
QDateTime FieldDateTimeByName(TSQLRequest& AReq, const QString& AName, bool AToLocal = true);
// The column's GUID; the null GUID for an empty or unparsable text.
QUuid FieldGuid(TSQLRequest& AReq, int ACol);
QUuid FieldGuidByName(TSQLRequest& AReq, const QString& AName);

}  // namespace TSQLRequestHelper

namespace TSQLDataBaseHelper {

// Queries and statements ------------------------------------------------------

// 0 when the query yields no row, 1 for exactly one, 2 for more (steps at most twice).
int Exists(TSQLDatabase& ADB, const QString& ASql, const QVariantList& AFmtArgs = {},
           const QVariantList& AValues = {});
// Whether a row of ATable has AKeyField (empty: ROWID) equal to AKeyValue
// (Null: "is null"). AKeyValue must not be Empty.
bool RecExists(TSQLDatabase& ADB, const QString& ATable, const QString& AKeyField, const QVariant& AKeyValue);
// Calls ACallback for each row of the query (values bound from 1); the rows visited.
int IterData(TSQLDatabase& ADB, const QString& ASql, const TSQLRowCallback& ACallback,
             const QVariantList& AValues = {});
// Runs the query and reads it in the given shape (see TQueryShape, ReadResult).
QVariant QueryVariant(TSQLDatabase& ADB, const QString& ASql, const QVariantList& AFmtArgs,
                      const QVariantList& AValues, int AShape, int* ACount = nullptr);
// QueryVariant with shape 0 when AScalar, else shape 1 (the first row).
QVariant QueryValue(TSQLDatabase& ADB, const QString& ASql, const QVariantList& AFmtArgs = {},
                    const QVariantList& AValues = {}, bool AScalar = true);
// AColumn of the row whose AKeyField (empty: ROWID) equals AKeyValue; Empty
// when there is no row.
QVariant FieldValue(TSQLDatabase& ADB, const QString& ATable, const QString& AColumn, const QVariant& AKeyValue,
                    const QString& AKeyField = QString());
// Prepares, binds and steps once; the step result.
int ExecSql(TSQLDatabase& ADB, const QString& ASql, const QVariantList& AFmtArgs = {},
            const QVariantList& AValues = {});

// Statements by field lists, sequences and structure --------------------------

// Formats and prepares into the caller's statement; SQLite's result code.
int PrepareFmt(TSQLDatabase& ADB, TSQLRequest& AReq, const QString& ASql, const QVariantList& AFmtArgs = {});
// Deletes the rows whose AKeyField (empty: ROWID) equals AKeyValue (Null:
// "is null"); the number deleted. An Empty key is a verify failure: deleting
// every row takes DeleteAllRecs.
int DeleteRecs(TSQLDatabase& ADB, const QString& ATable, const QString& AKeyField, const QVariant& AKeyValue);
int DeleteAllRecs(TSQLDatabase& ADB, const QString& ATable);
// AFields: names separated by ";", the last one the key; as many values. Sets
// the other fields of the row with that key; the change count.
int UpdateRec(TSQLDatabase& ADB, const QString& ATable, const QString& AFields, const QVariantList& AValues);
// AFields: names separated by ";"; as many values. The new row id.
qint64 InsertRec(TSQLDatabase& ADB, const QString& ATable, const QString& AFields, const QVariantList& AValues);
// The id the next autoincrement row of ATable will get (1 without a sequence row).
qint64 NextSeqValue(TSQLDatabase& ADB, const QString& ATable);
// The statement that created the table, index, view or trigger AName ("" when none).
QString ObjectSql(TSQLDatabase& ADB, const QString& AName);
// The result column names of a query, or of "select * from" a table name,
// joined by ",".
QString ColumnList(TSQLDatabase& ADB, const QString& ASqlOrTable);

// Transactions, state and maintenance ---------------------------------------
// Each returns whether a transaction was active before the call; a caller
// ends only a transaction it began.
bool StartTxIfNone(TSQLDatabase& ADB);
bool CommitIfActive(TSQLDatabase& ADB);
bool RollbackIfActive(TSQLDatabase& ADB);
// "PRAGMA wal_checkpoint(FULL)" (all attached databases) or
// "PRAGMA main.wal_checkpoint(FULL)"; never raises; true when the whole log
// was copied into the file, false when it failed or was busy.
bool WalCheckpoint(TSQLDatabase& ADB, bool AAllDatabases = false) noexcept;
bool IsReadOnly(const TSQLDatabase& ADB);
// Keeps only the newest TB_ALTVER row (so the sequence and current version
// survive) and empties TB_TEMP.
void PurgeJournal(TSQLDatabase& ADB);

// Identity and configuration of a base -------------------------------------
QString DbGuidStr(TSQLDatabase& ADB);  // FG_DBGUID of TB_DBSMRY row 1 ("" when none)
// FC_NAME2 when FN_LCID equals ASystemLcid (default: the system's Windows
// locale id) or when AName2 asks for it, else FC_NAME. No row 1 is a verify failure.
QString DbName(TSQLDatabase& ADB, bool AName2 = false, int ASystemLcid = -1);
int SchemaVersion(TSQLDatabase& ADB);         // yyyymmdd of SV.NBT/SV.KBT/SV.ComRes, 0 when absent
qint64 LastAltVer(TSQLDatabase& ADB);         // TB_ALTVER's sequence value: the current version
qint64 ExtStgThreshold(TSQLDatabase& ADB);    // FN_ESTHRESHOD of row 1; 1048576 when 0 or missing
// Updates the item or inserts it when absent.
void SetCfgItem(TSQLDatabase& ADB, const QString& AName, const QVariant& AValue);
// FC_VALUE of the item. With ARequired a missing item is the verify failure
// "Configure Item does't exist: %s"; with a (non-Empty) default, a Null,
// Empty or empty-text value gives the default.
QVariant GetCfgItem(TSQLDatabase& ADB, const QString& AName, const QVariant& ADefault = QVariant(),
                    bool ARequired = false);
// The Windows locale id of the system locale (0 when not known).
int SystemDefaultLcid();

// Files of a base -------------------------------------------------------------
// Relates APath to the folder of the connection's file. AMode 1: relative to
// absolute; 2: absolute to relative; 0: toggles. Empty stays empty. Paths
// come out as the kernel resolves them (links followed, then ".."), so an
// absolute path is the real path of the file it names.
QString SwitchDbFile(TSQLDatabase& ADB, const QString& APath, int AMode);
// The external-storage folder of AFileName (default: the file SQLite opened
// for the connection): the real file's folder + its completeBaseName +
// ".txs". Created with ACreate.
// Only a real folder inside the base's own folder may hold a base's files:
// a link, a file or a folder whose real path lies elsewhere is the failure
// "403\ExtStgNotOwn" naming it, so nothing outside is ever read, written or
// deleted.
QString ExtStgDir(TSQLDatabase& ADB, const QString& AFileName = QString(), bool ACreate = false);
// The same for the base file ABaseFile, with no connection at hand.
QString ExtStgDirOf(const QString& ABaseFile, bool ACreate = false);
// Opens an external file for reading without following a link; only a
// regular file opens. A missing one is "403\FileNotExists".
std::unique_ptr<QFile> OpenExtFile(const QString& AFileName);
// Removes an external file only when it is a regular file (a link is left
// alone); true when it was removed.
bool RemoveExtFile(const QString& AFileName);
// Removes the external files the base lists as EXT_FILE garbage (rows
// replaced or deleted) and empties that list. A file whose GUID a row again
// keeps its bytes in stays; one already gone is no error; only a braced
// GUID names a file, and only inside ExtStgDir. Call it only with no
// transaction of the caller's open: a rollback would bring back rows that
// name the removed files.
void DeleteExtFileGarbage(TSQLDatabase& ADB);
// DeleteExtFileGarbage in steps, for a caller that removes the files on
// another thread: the files to remove (absolute paths) and the last entry
// read; then DropExtFileGarbage empties the list up to that entry.
QStringList ExtFileGarbage(TSQLDatabase& ADB, qint64& ALastEntry);
void DropExtFileGarbage(TSQLDatabase& ADB, qint64 ALastEntry);
// True for a GUID in its braced upper-case form, the only form that may name
// a file or a row.
bool IsBracedGuid(const QString& AText);
// ExtStgDir + "/" + AGuid + ".txf". The GUID must be braced upper-case text,
// else "Verify Failed!".
QString ExtStgFileName(TSQLDatabase& ADB, const QString& AGuid);
// 2 (AES only) when ADB's TB_FILEEXT marks the file's extension solid (already
// compressed), else 1 (LZMA). ADB is the common-resources database.
int PackModeForFile(TSQLDatabase& ADB, const QString& AFileName);

// Blob owner strings "TABLE.ROWID.COLUMN" ------------------------------------
// Splits an owner string; false unless it has three parts, a table of this
// base (not an SQLite internal one), an integer row id and a column of that table.
bool ParseOwnerString(TSQLDatabase& ADB, const QString& AOwner, QString* ATable, qint64* ARowId, QString* AColumn);
// Writes ABlobId into the column the owner string names; true when a row
// changed. An owner that does not parse (see ParseOwnerString) changes nothing.
bool SetOwnerField(TSQLDatabase& ADB, const QString& AOwner, qint64 ABlobId);
// FN_BLOBID of the TB_BLOB row owned by AOwner; 0 when none.
qint64 BlobIdByOwner(TSQLDatabase& ADB, const QString& AOwner);

// Tags ("" or ";id;id;...;" lists of TB_KENTAG ids) ----------------------------
// The names of the listed tags joined by ";" (blank names skipped); AUnknown
// is set when an id has no tag.
QString TagIdsToNames(TSQLDatabase& ADB, const QString& AIds, bool* AUnknown = nullptr);
// The ids of the ";"-separated names as ";id;...;" (each id once; "" when
// none). AUnknown is set when a name has no tag; with AInsert such tags are
// created, ordered 100 apart after the highest order.
QString TagNamesToIds(TSQLDatabase& ADB, const QString& ANames, bool AInsert, bool* AUnknown = nullptr);

}  // namespace TSQLDataBaseHelper
