#pragma once
// The in-memory table behind grids, edit forms and tool frames: a structure of
// typed fields, records with their current and old values and a change
// status, a cursor with edit/insert and post, cached updates that a data
// driver applies to a base, an optional tree (key and parent fields), a kept
// sort order and a bag of named values.
//
// Values are QVariants in the kind of the field's type code (TLiteDataType):
// qint64, double, QString, QByteArray, QDateTime (local), QString GUID, bool.
// Null (SqlNull()) is "no value"; a new record starts with Null everywhere.
//
// Observers (the item model, edit binders) follow the table through its
// signals: AboutToReset/Reset bracket every change of the set or order of
// records (or of the structure); RecordChanged reports values changed in place.

#include "common/base/bwFormat.h"
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <memory>
#include <vector>

#include "common/base/bwDynVars.h"

class TDataDriverEh;

// Integer, float and bool kinds together (VariantIsInteger, of bwFormat.h,
// tells the integer kinds alone).
bool VariantIsNumber(const QVariant& AValue);

enum TMTFieldKind : int { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };

struct TMTFieldDef {
    QString Name;
    int DataType = 3;      // field type code (TLiteDataType)
    int Size = 0;          // declared text length (0: none)
    bool AutoInc = false;  // the table's autoincrement key
    bool Required = false;
    TMTFieldKind Kind = fkData;
    QString DisplayLabel;
    QString DisplayFormat;  // e.g. "yyyy-mm-dd hh:nn:ss" for date-times

    QString DisplayName() const { return DisplayLabel.isEmpty() ? Name : DisplayLabel; }
    // Calculated and lookup fields have no column behind them.
    bool IsDataField() const { return Kind == fkData || Kind == fkInternalCalc; }
};

enum TRecStatus : int { rsUnchanged, rsModified, rsInserted, rsDeleted };

struct TMemRec {
    QVariantList Values;     // current values, one per field
    QVariantList OldValues;  // values as last read or applied (modified records)
    TRecStatus Status = rsUnchanged;

    // The old value of a modified record, else the current one.
    QVariant OldValue(int AField) const;
};

enum TDataSetState : int { dsInactive, dsBrowse, dsEdit, dsInsert };

class TMemTableEh : public QObject {
    Q_OBJECT
public:
    explicit TMemTableEh(QObject* AParent = nullptr);
    ~TMemTableEh() override;

    // Structure (changed only while closed) ------------------------------------
    void AddField(const TMTFieldDef& ADef);
    void ClearFields();
    int FieldCount() const { return static_cast<int>(FFields.size()); }
    const TMTFieldDef& Field(int AIndex) const { return FFields.at(AIndex); }
    TMTFieldDef& FieldDef(int AIndex) { return FFields[AIndex]; }
    int FieldIndex(const QString& AName) const;  // case-insensitive; -1 when absent
    // The index of a field that must exist (verify failure otherwise).
    int FieldIndexChecked(const QString& AName) const;
    bool HasField(const QString& AName) const { return FieldIndex(AName) >= 0; }

    // State ----------------------------------------------------------------------
    // Opens the table: with a data driver and no fields the driver builds the
    // structure; with a data driver every row it delivers is read.
    void Open();
    void Close();  // drops records and changes, keeps the structure
    void DestroyTable();  // closes and drops the structure as well
    bool Active() const { return FState != dsInactive; }
    TDataSetState State() const { return FState; }
    bool IsEditing() const { return FState == dsEdit || FState == dsInsert; }
    void EmptyTable();  // drops every record and pending change; stays open
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool AValue) { FReadOnly = AValue; }
    bool CanModify() const { return Active() && !FReadOnly; }

    // Cursor (0-based record numbers; -1 when the table has no record) --------
    int RecordCount() const { return static_cast<int>(FRecs.size()); }
    bool IsEmpty() const { return FRecs.empty(); }
    int RecNo() const { return FCur; }
    void SetRecNo(int ARecNo);
    void First();
    void Last();
    void Next();
    void Prior();
    int MoveBy(int ADistance);  // the distance actually moved
    bool Bof() const { return FBof; }
    bool Eof() const { return FEof; }
    bool HasCurrent() const { return FCur >= 0; }

    TMemRec* Rec(int ARecNo) const { return FRecs.at(ARecNo).get(); }
    TMemRec* CurRec() const { return FCur >= 0 ? FRecs[FCur].get() : nullptr; }
    int IndexOfRec(const TMemRec* ARec) const;
    // Moves to the first record whose field equals AValue; false (cursor kept) when none.
    bool Locate(const QString& AField, const QVariant& AValue);

    // Field values of the current record -------------------------------------
    QVariant FieldValue(int AField) const;
    QVariant FieldValue(const QString& AName) const;
    QVariant OldValue(const QString& AName) const;
    bool FieldIsNull(const QString& AName) const;
    // Needs edit or insert state. The value is converted to the field's kind.
    void SetFieldValue(int AField, const QVariant& AValue);
    void SetFieldValue(const QString& AName, const QVariant& AValue);

    // Editing ----------------------------------------------------------------
    void Edit();
    void Insert();  // a new record before the current one
    void Append();  // a new record at the end
    void Post();
    void Cancel();
    void Delete();
    // Posts a pending edit or insert (the move commands call it first).
    void CheckBrowseMode();

    // Cached updates and the data driver --------------------------------------
    bool CachedUpdates() const { return FCachedUpdates; }
    void SetCachedUpdates(bool AValue) { FCachedUpdates = AValue; }
    TDataDriverEh* DataDriver() const { return FDataDriver; }
    void SetDataDriver(TDataDriverEh* ADriver) { FDataDriver = ADriver; }  // not owned
    bool HasUpdates() const;
    // Applies every pending change through the data driver (deletes first,
    // then inserts and modifications in table order; in tree mode a record
    // under a new parent after that parent, taking the parent's key from the
    // base). A failing record keeps its change, and so do the ones after it;
    // the failure raises.
    void ApplyUpdates();
    // Undoes every pending change.
    void CancelUpdates();
    // Records the deleted records still to be applied.
    int DeletedCount() const { return static_cast<int>(FDeleted.size()); }
    const TMemRec* DeletedRec(int AIndex) const { return FDeleted.at(AIndex).get(); }

    // Filling (loaders and data drivers) ---------------------------------------
    // Adds a record read from a source as unchanged, at the end (the sort order
    // is restored by EndFetch). The values are converted to the field kinds;
    // missing ones are Null.
    TMemRec* AppendFetchedRecord(const QVariantList& AValues);
    // Re-sorts after a run of AppendFetchedRecord and lets observers refresh.
    void EndFetch();
    // Re-reads the current record through the data driver.
    void RefreshRecord();
    // Changes one value of a record other than the one being edited, as an
    // edit and post of that record would (without moving the cursor or
    // re-sorting); the record being edited takes it as SetFieldValue does.
    void SetRecordValue(int ARecNo, int AField, const QVariant& AValue);
    // Restores the sort order (after SetRecordValue runs).
    void Resort();

    // Tree mode: records form a tree by a key and a parent field -------------
    void SetTreeList(const QString& AKeyField, const QString& AParentField);
    void ClearTreeList();
    bool TreeMode() const { return !FTreeKey.isEmpty(); }
    const QString& TreeKeyField() const { return FTreeKey; }
    const QString& TreeParentField() const { return FTreeParent; }

    // Sort order: field names separated by ";" or ",", each optionally
    // followed by " DESC". Kept after every post.
    void SetSortOrder(const QString& AOrder);
    const QString& SortOrder() const { return FSortOrder; }

    // The value a new record's auto-increment field takes.
    qint64 NextAutoIncValue();

    // Observers are not notified while controls are disabled (nested); one
    // reset follows the last EnableControls when anything changed.
    void DisableControls();
    void EnableControls();
    bool ControlsDisabled() const { return FDisableCount > 0; }

    TDynVars& DynProps() { return FDynProps; }

    // Converts a value to the kind of a field's type code; Empty and Null give Null.
    static QVariant CoerceValue(const TMTFieldDef& ADef, const QVariant& AValue);
    // Orders two values of one field: Null first, then by kind.
    static int CompareValues(const QVariant& A, const QVariant& B);

signals:
    void AboutToReset();
    void Reset();
    void RecordChanged(int ARecNo);
    void CurrentChanged();
    void StateChanged();
    // Around Post of the current record: during BeforePost the record is still
    // in edit, so a handler may set further fields that are posted with it.
    void BeforePost();
    void AfterPost();

private:
    friend class TResetScope;
    struct TSortKey {
        int Field;
        bool Desc;
    };
    void CheckActive() const;
    void CheckInactive() const;
    void CheckEditing() const;
    void SetCursor(int ARecNo, bool ABof, bool AEof);
    void SetState(TDataSetState AState);
    void BeginReset();
    void EndReset();
    void NotifyRecordChanged(int ARecNo);
    void ApplyOne(TMemRec& ARec);
    void MergeChange(TMemRec& ARec);
    void SortRecords();
    bool RecLess(const TMemRec& A, const TMemRec& B) const;
    int ResortRecord(int ARecNo);
    void NoteAutoInc(const TMemRec& ARec);

    std::vector<TMTFieldDef> FFields;
    std::vector<std::unique_ptr<TMemRec>> FRecs;
    std::vector<std::unique_ptr<TMemRec>> FDeleted;
    int FCur = -1;
    bool FBof = true;
    bool FEof = true;
    TDataSetState FState = dsInactive;
    QVariantList FEditBackup;
    TRecStatus FEditStatus = rsUnchanged;
    bool FReadOnly = false;
    bool FCachedUpdates = false;
    TDataDriverEh* FDataDriver = nullptr;
    QString FTreeKey;
    QString FTreeParent;
    QString FSortOrder;
    std::vector<TSortKey> FSortKeys;
    qint64 FAutoIncNext = 1;
    int FDisableCount = 0;
    int FResetDepth = 0;
    bool FResetPending = false;
    TDynVars FDynProps;
};

// The interface through which a table reads its rows from a source and
// applies its changes to it.
class TDataDriverEh {
public:
    virtual ~TDataDriverEh();

    // Key fields (";"-separated) that identify a record in the source.
    QString KeyFields;
    // Set once the source has delivered its last row.
    bool ProviderEOF = false;

    // Starts reading from the beginning (the table opens).
    virtual void BeginRead() { ProviderEOF = false; }
    // Appends up to ACount rows (ACount <= 0: all) to the table; the rows read.
    virtual int ReadData(TMemTableEh& ATable, int ACount) = 0;
    // Gives the closed table the structure of the source.
    virtual void BuildDataStruct(TMemTableEh& ATable) = 0;
    // Applies one changed record (its Status says how).
    virtual void UpdateRecord(TMemTableEh& ATable, TMemRec& ARec) = 0;
    // Re-reads one record from the source.
    virtual void RefreshRecord(TMemTableEh& ATable, TMemRec& ARec) = 0;
};
