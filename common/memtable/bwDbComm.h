#pragma once
// Routines for datasets (the in-memory tables behind grids and edit forms):
// default answers to whether an operation or a move is possible now and the
// operation itself, confirmations of posting and deleting, required-field
// checks, iteration, the five statements of a table generated from a
// dataset's fields, SQL fragments from values, and the optional blob fields.

#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>

#include "common/memtable/bwMemTable.h"

enum TDataAlterMode : int { amInsert, amAppend, amAppendChild, amEdit, amCancel, amDelete, amPost };
enum TDataNavMode : int { nmFirst, nmPriorPage, nmPrior, nmNext, nmNextPage, nmLast };

// The five statements of a table (named parameters ":FIELD").
struct TGeneratedSql {
    QString DeleteSQL;  // delete from T where K=:K
    QString GetrecSQL;  // select fields from T where K=:K
    QString InsertSQL;  // insert into T(fields) values(:fields)
    QString SelectSQL;  // select fields from T
    QString UpdateSQL;  // update T set F=:F,... where K=:K
};

// Whether a text may name a table or column in SQL (a plain identifier).
bool IsSqlIdentifier(const QString& AName);

bool DefCanAlter(const TMemTableEh& ADataSet, TDataAlterMode AMode);
void DefDataAlter(TMemTableEh& ADataSet, TDataAlterMode AMode);
// Moves are possible unless the cursor already is on the first (first,
// prior page, prior) or the last record (next, next page, last).
bool DefCanNavigate(const TMemTableEh& ADataSet, TDataNavMode AMode);
void DefDataNavigate(TMemTableEh& ADataSet, TDataNavMode AMode);  // a page is 10 records

// Posts a pending edit (asking first with AAsk: AText, or "401\CfmSaveData").
// Whether the table was editing or inserting.
bool ConfirmPost(TMemTableEh& ATable, bool AAsk, const QString& AText = QString());
// Before the user leaves a record: false when the user cancels or posting or
// cancelling fails (the failure is shown or beeped, and logged).
bool SaveForCont(TMemTableEh& ADataSet, bool AAsk, const QString& AText = QString());
// Asks AText (or "401\ConfirmDelRec"); on No with AAbort a silent abort.
bool ConfirmDelete(bool AAbort, const QString& AText = QString());

namespace TbwDBComm {
// Opens the dataset when closed and puts it in edit state (insert when it has
// no record). Whether it was already editing.
bool SureInEditing(TMemTableEh& ADataSet);
}  // namespace TbwDBComm

// Whether the field has a value (texts and GUIDs: not blank). Otherwise shows
// AText (or "401\MustHaveVal") formatted with the field's display name when
// AShow, then aborts silently when AAbort.
bool CheckRequiredField(TMemTableEh& ATable, const QString& AFieldName, const QString& AText = QString(),
                        bool AAbort = true, bool AShow = true);

// Flags of IterDataSet.
enum : int { idfFromFirst = 1, idfKeepPosition = 2, idfDisableControls = 4 };
using TDataSetIterCallback = std::function<void(TMemTableEh& ADataSet, bool& AStop)>;
// Calls ACallback for each record from the current one (the first with
// idfFromFirst) until it stops or the end is reached; the records visited.
int IterDataSet(TMemTableEh& ADataSet, int AFlags, const TDataSetIterCallback& ACallback);

// Closes and reopens the table and moves back to the record with the current
// key value; whether it was found.
bool ReopenAndLocate(TMemTableEh& ATable, const QString& AKeyField);

// A comparison fragment for a value: "=12", "=1"/"=0", "='O''Neil'", "=1.5"
// (C locale, full precision), "='yyyy-mm-dd hh:nn:ss'" in UTC as the base
// stores it, "is null". Other kinds are the unhandled-branch error.
// Prefer binding values; use this only where a fragment must exist.
QString VariantToSqlVal(const QVariant& AValue);

// The five statements of ATable from the dataset's data fields, leaving out
// the ";"-separated AExcFlds (case-insensitive). Names must be identifiers.
TGeneratedSql GenSqlFromDataSet(const TMemTableEh& ADataSet, const QString& ATable, const QString& AKeyFld,
                                 const QString& AExcFlds = QString());

// Splits "A=B;C" into left (A, C) and right (B, C) names; the item count.
int ParseFieldMap(const QString& AMap, QStringList& ALeft, QStringList& ARight);

// The values of a QVariantList joined by ",": numbers (C locale), quoted
// texts, Booleans as 0/1; other kinds left out. Wrapped as " in (...) " unless
// AListOnly. Anything but a flat list is a verify failure.
QString VarArrayToInList(const QVariant& AValues, bool AListOnly = false);
