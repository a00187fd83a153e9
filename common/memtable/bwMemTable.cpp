/*
 * Implements an in-memory table. Fields are defined while it is closed. Records are owned TMemRec
 * objects in FRecs, with a cursor index FCur plus Bof and Eof flags, and a state of inactive,
 * browse, edit or insert. An optional data driver fills the table on Open and either writes each
 * posted or deleted change at once or, with cached updates, holds it for ApplyUpdates. For that,
 * FDeleted keeps removed rows, and each record's Status and OldValues describe its pending change.
 * Every write is coerced to the field type, and CompareValues drives sorting and Locate.
 * Structural changes are bracketed by TResetScope, while DisableControls folds notifications into
 * one reset that is emitted when controls are re-enabled.
 */
#include "common/memtable/bwMemTable.h"

#include <QDateTime>
#include <algorithm>

#include "common/base/bwExc.h"
#include "common/base/bwFormat.h"
#include "common/base/bwMlsText.h"
#include "common/mls/bwMls.h"
#include "common/sqlite/bwSQLite3.h"

QVariant TMemRec::OldValue(int AField) const
{
    // Only modified and deleted records carry old values; any other record, or an index past
    // OldValues, yields the current value.
    if (Status == rsModified || Status == rsDeleted) {
        if (AField < OldValues.size())
            return OldValues.at(AField);
    }
    return Values.at(AField);
}

TDataDriverEh::~TDataDriverEh() = default;

bool VariantIsNumber(const QVariant& AValue)
{
    const int type = AValue.metaType().id();
    // Booleans count as numbers, so CompareValues compares true and false with integers as 1 and
    // 0.
    return VariantIsInteger(AValue) || type == QMetaType::Double || type == QMetaType::Float ||
           type == QMetaType::Bool;
}

// Brackets a change of the record set or order for observers.
class TResetScope {
public:
    // Starts the reset on construction and ends it on destruction, so a throw inside the scope
    // still closes the reset.
    explicit TResetScope(TMemTableEh& ATable) : FTable(ATable) { FTable.BeginReset(); }
    ~TResetScope() { FTable.EndReset(); }
    TResetScope(const TResetScope&) = delete;
    TResetScope& operator=(const TResetScope&) = delete;

private:
    TMemTableEh& FTable;
};

TMemTableEh::TMemTableEh(QObject* AParent) : QObject(AParent) {}

TMemTableEh::~TMemTableEh() = default;

// Structure ------------------------------------------------------------------

void TMemTableEh::AddField(const TMTFieldDef& ADef)
{
    // Fields can change only while the table is closed, because each record holds one value per
    // field index.
    CheckInactive();
    Verify(!ADef.Name.trimmed().isEmpty(), "TMemTableEh.AddField: a field needs a name");
    // Duplicates are found case-insensitively through FieldIndex, so "Name" and "NAME" clash.
    Verify(FieldIndex(ADef.Name) < 0, "TMemTableEh.AddField: duplicate field %s", {ADef.Name});
    FFields.push_back(ADef);
}

void TMemTableEh::ClearFields()
{
    CheckInactive();
    TResetScope scope(*this);
    FFields.clear();
    // Sort keys hold field indexes and the tree settings hold field names, so they go with the
    // fields.
    FSortKeys.clear();
    FSortOrder.clear();
    FTreeKey.clear();
    FTreeParent.clear();
}

int TMemTableEh::FieldIndex(const QString& AName) const
{
    for (int i = 0; i < FieldCount(); ++i) {
        if (FFields[i].Name.compare(AName, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

int TMemTableEh::FieldIndexChecked(const QString& AName) const
{
    const int idx = FieldIndex(AName);
    Verify(idx >= 0, "Field '%s' not found", {AName});
    return idx;
}

// State ----------------------------------------------------------------------

void TMemTableEh::CheckActive() const
{
    Verify(Active(), "TMemTableEh: the table is not open");
}

void TMemTableEh::CheckInactive() const
{
    Verify(!Active(), "TMemTableEh: the table must be closed to change its structure");
}

void TMemTableEh::CheckEditing() const
{
    Verify(IsEditing(), "TMemTableEh: the table is not in edit or insert state");
}

void TMemTableEh::Open()
{
    if (Active())
        return;
    // The driver builds the structure only when no fields were defined by hand.
    if (FDataDriver && FFields.empty())
        FDataDriver->BuildDataStruct(*this);
    Verify(!FFields.empty(), "TMemTableEh.Open: the table has no fields");
    {
        TResetScope scope(*this);
        FState = dsBrowse;
        // The counter restarts at 1; each record added through AppendFetchedRecord raises it past
        // its largest auto-increment value.
        FAutoIncNext = 1;
        if (FDataDriver) {
            try {
                FDataDriver->BeginRead();
                while (!FDataDriver->ProviderEOF) {
                    // Reading stops at ProviderEOF or when a call reads nothing.
                    if (FDataDriver->ReadData(*this, 0) <= 0)
                        break;
                }
            } catch (...) {
                // A failed read drops the partial records and returns the table to dsInactive
                // before rethrowing.
                FRecs.clear();
                FState = dsInactive;
                throw;
            }
        }
        SortRecords();
        // The cursor starts on the first record with Bof set; Eof is set only when nothing was
        // read.
        FCur = FRecs.empty() ? -1 : 0;
        FBof = true;
        FEof = FRecs.empty();
    }
    // Emitted after the scope, so observers first see the finished reset.
    emit StateChanged();
    emit CurrentChanged();
}

void TMemTableEh::Close()
{
    if (!Active())
        return;
    {
        TResetScope scope(*this);
        // Close keeps fields, sort order and tree settings; only records and any pending edit or
        // deletion are dropped.
        FRecs.clear();
        FDeleted.clear();
        FEditBackup.clear();
        FCur = -1;
        FBof = FEof = true;
        FState = dsInactive;
    }
    emit StateChanged();
    emit CurrentChanged();
}

void TMemTableEh::DestroyTable()
{
    // Close must come first, because ClearFields verifies that the table is inactive.
    Close();
    ClearFields();
}

void TMemTableEh::EmptyTable()
{
    CheckActive();
    {
        TResetScope scope(*this);
        FRecs.clear();
        // Pending deletions are dropped and no driver write happens. Any open edit ends because
        // the state is forced to browse.
        FDeleted.clear();
        FEditBackup.clear();
        FState = dsBrowse;
        FCur = -1;
        FBof = FEof = true;
    }
    emit StateChanged();
    emit CurrentChanged();
}

void TMemTableEh::SetState(TDataSetState AState)
{
    if (FState == AState)
        return;
    FState = AState;
    emit StateChanged();
}

// Observers ------------------------------------------------------------------

void TMemTableEh::BeginReset()
{
    // With controls disabled, the first reset emits AboutToReset once and marks the reset pending;
    // depth is not counted, and Reset waits for EnableControls.
    if (FDisableCount > 0) {
        if (!FResetPending) {
            FResetPending = true;
            emit AboutToReset();
        }
        return;
    }
    // Nested scopes share a depth count, so only the outermost scope emits AboutToReset and Reset.
    if (FResetDepth++ == 0)
        emit AboutToReset();
}

void TMemTableEh::EndReset()
{
    // Returns without decrementing, mirroring BeginReset, which did not increment while controls
    // were disabled.
    if (FDisableCount > 0)
        return;
    if (--FResetDepth == 0)
        emit Reset();
}

void TMemTableEh::NotifyRecordChanged(int ARecNo)
{
    // Inside a reset, per-record signals are dropped because the coming Reset refreshes
    // everything; while controls are disabled, a record change becomes a pending reset.
    if (FResetDepth > 0)
        return;
    if (FDisableCount > 0) {
        if (!FResetPending) {
            FResetPending = true;
            emit AboutToReset();
        }
        return;
    }
    emit RecordChanged(ARecNo);
}

void TMemTableEh::DisableControls()
{
    ++FDisableCount;
}

void TMemTableEh::EnableControls()
{
    // Surplus EnableControls calls are ignored. CurrentChanged is always emitted on the last one,
    // because SetCursor stayed silent meanwhile.
    if (FDisableCount == 0)
        return;
    if (--FDisableCount > 0)
        return;
    if (FResetPending) {
        FResetPending = false;
        emit Reset();
    }
    emit CurrentChanged();
}

// Cursor ---------------------------------------------------------------------

void TMemTableEh::SetCursor(int ARecNo, bool ABof, bool AEof)
{
    const bool moved = ARecNo != FCur;
    FCur = ARecNo;
    FBof = ABof;
    FEof = AEof;
    // Signals only a real change of index. A change of Bof or Eof alone emits nothing.
    if (moved && FDisableCount == 0)
        emit CurrentChanged();
}

void TMemTableEh::SetRecNo(int ARecNo)
{
    CheckActive();
    // Posts any open edit first. If that post raises, the cursor does not move.
    CheckBrowseMode();
    if (FRecs.empty())
        return;
    // Clamped: SetRecNo(99) on 5 records goes to record 4, and a negative number goes to record 0.
    const int target = std::clamp(ARecNo, 0, RecordCount() - 1);
    SetCursor(target, false, false);
}

void TMemTableEh::First()
{
    CheckActive();
    CheckBrowseMode();
    SetCursor(FRecs.empty() ? -1 : 0, true, FRecs.empty());
}

void TMemTableEh::Last()
{
    CheckActive();
    CheckBrowseMode();
    // On an empty table the index is -1, with Bof and Eof both set.
    SetCursor(RecordCount() - 1, FRecs.empty(), true);
}

void TMemTableEh::Next()
{
    CheckActive();
    CheckBrowseMode();
    // At the last record the cursor stays and Eof is set; Bof stays set only when the table is
    // empty.
    if (FCur + 1 < RecordCount())
        SetCursor(FCur + 1, false, false);
    else
        SetCursor(FCur, FBof && FRecs.empty(), true);
}

void TMemTableEh::Prior()
{
    CheckActive();
    CheckBrowseMode();
    if (FCur > 0)
        SetCursor(FCur - 1, false, false);
    else
        SetCursor(FCur, true, FEof && FRecs.empty());
}

int TMemTableEh::MoveBy(int ADistance)
{
    CheckActive();
    CheckBrowseMode();
    if (FRecs.empty() || ADistance == 0)
        return 0;
    // With FCur 2, distance 10 and 5 records, the target is 4, the result is 2, and Eof is set
    // because 12 >= 5; Bof and Eof are set only when the request overshoots.
    const int target = std::clamp(FCur + ADistance, 0, RecordCount() - 1);
    const int moved = target - FCur;
    const bool bof = ADistance < 0 && FCur + ADistance < 0;
    const bool eof = ADistance > 0 && FCur + ADistance >= RecordCount();
    SetCursor(target, bof, eof);
    return moved;
}

int TMemTableEh::IndexOfRec(const TMemRec* ARec) const
{
    for (int i = 0; i < RecordCount(); ++i) {
        // Compares object addresses, so the match survives re-sorting but never matches a record
        // with merely equal values.
        if (FRecs[i].get() == ARec)
            return i;
    }
    return -1;
}

bool TMemTableEh::Locate(const QString& AField, const QVariant& AValue)
{
    CheckActive();
    const int field = FieldIndexChecked(AField);
    // Coerced first, so the text "12" finds the integer 12 in an integer field.
    const QVariant value = CoerceValue(FFields[field], AValue);
    // Post first: posting may move the edited record and so shift the others.
    CheckBrowseMode();
    for (int i = 0; i < RecordCount(); ++i) {
        // The first match in table order wins. Because CompareValues breaks case ties
        // case-sensitively, "abc" does not find "ABC"; when nothing matches, the cursor stays.
        if (CompareValues(FRecs[i]->Values.at(field), value) == 0) {
            SetCursor(i, false, false);
            return true;
        }
    }
    return false;
}

// Values ---------------------------------------------------------------------

QVariant TMemTableEh::FieldValue(int AField) const
{
    Verify(AField >= 0 && AField < FieldCount(), "TMemTableEh.FieldValue: no field %d", {AField});
    const TMemRec* rec = CurRec();
    // With no current record the result is SQL null rather than an error.
    return rec ? rec->Values.at(AField) : SqlNull();
}

QVariant TMemTableEh::FieldValue(const QString& AName) const
{
    return FieldValue(FieldIndexChecked(AName));
}

QVariant TMemTableEh::OldValue(const QString& AName) const
{
    const int field = FieldIndexChecked(AName);
    // While an unchanged record is being edited, its status turns to modified only at Post, so the
    // old values come from the backup taken by Edit.
    if (FState == dsEdit && field < FEditBackup.size() && CurRec()->Status == rsUnchanged)
        return FEditBackup.at(field);
    const TMemRec* rec = CurRec();
    return rec ? rec->OldValue(field) : SqlNull();
}

bool TMemTableEh::FieldIsNull(const QString& AName) const
{
    return SqlIsNull(FieldValue(AName));
}

void TMemTableEh::SetFieldValue(int AField, const QVariant& AValue)
{
    CheckEditing();
    Verify(AField >= 0 && AField < FieldCount(), "TMemTableEh.SetFieldValue: no field %d", {AField});
    // CheckEditing guarantees a current record. If coercion raises EConvertError, the stored value
    // stays as it was.
    FRecs[FCur]->Values[AField] = CoerceValue(FFields[AField], AValue);
    NotifyRecordChanged(FCur);
}

void TMemTableEh::SetFieldValue(const QString& AName, const QVariant& AValue)
{
    SetFieldValue(FieldIndexChecked(AName), AValue);
}

QVariant TMemTableEh::CoerceValue(const TMTFieldDef& ADef, const QVariant& AValue)
{
    // Invalid variants and SQL nulls become SQL null for every field type.
    if (!AValue.isValid() || SqlIsNull(AValue))
        return SqlNull();
    const int type = AValue.metaType().id();
    // Always throws. It is declared as returning QVariant only so that it fits in the conditional
    // expressions below.
    auto fail = [&]() -> QVariant {
        throw EConvertError(
            bwFormat(MlsText(QStringLiteral("403\\BadFieldValue")), {AValue.toString(), StripAccel(ADef.DisplayName())}));
    };
    switch (ADef.DataType) {
    case ldtInteger: {
        // Blank text in a numeric field is null. The text "12" converts, while the text "1.5"
        // fails for an integer field.
        if (type == QMetaType::QString && AValue.toString().trimmed().isEmpty())
            return SqlNull();
        bool ok = false;
        const qint64 v = AValue.toLongLong(&ok);
        return ok ? QVariant(v) : fail();
    }
    case ldtFloat: {
        if (type == QMetaType::QString && AValue.toString().trimmed().isEmpty())
            return SqlNull();
        bool ok = false;
        const double v = AValue.toDouble(&ok);
        return ok ? QVariant(v) : fail();
    }
    case ldtBlob:
        // Text stored in a blob field becomes its UTF-8 bytes.
        if (type == QMetaType::QString)
            return QVariant(AValue.toString().toUtf8());
        return type == QMetaType::QByteArray ? AValue : fail();
    case ldtDateTime: {
        if (type == QMetaType::QDateTime)
            return AValue.toDateTime().isValid() ? AValue : SqlNull();
        if (type == QMetaType::QDate)
            return QVariant(AValue.toDate().startOfDay());
        if (type == QMetaType::QString) {
            const QString text = AValue.toString().trimmed();
            if (text.isEmpty())
                return SqlNull();
            // Text must follow exactly this pattern; a text holding only a date fails.
            const QDateTime dt = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            return dt.isValid() ? QVariant(dt) : fail();
        }
        return fail();
    }
    case ldtBoolean:
        if (type == QMetaType::QString) {
            const QString text = AValue.toString().trimmed().toLower();
            if (text.isEmpty())
                return SqlNull();
            // Trimmed and case-folded, only "true" and "1" give true; any other non-blank text,
            // such as "yes", gives false.
            return QVariant(text == u"true" || text == u"1");
        }
        return QVariant(AValue.toBool());
    case ldtText:
    case ldtGuid:
        if (type == QMetaType::QByteArray)
            return QVariant(QString::fromUtf8(AValue.toByteArray()));
        return QVariant(AValue.toString());
    default:
        return AValue;
    }
}

int TMemTableEh::CompareValues(const QVariant& A, const QVariant& B)
{
    // Nulls sort before every value, and two nulls are equal.
    const bool an = !A.isValid() || SqlIsNull(A);
    const bool bn = !B.isValid() || SqlIsNull(B);
    if (an || bn)
        return an == bn ? 0 : (an ? -1 : 1);
    const int ta = A.metaType().id();
    const int tb = B.metaType().id();
    if (VariantIsNumber(A) && VariantIsNumber(B)) {
        // Two integer-like values compare as qint64, which keeps precision above 2^53; any
        // floating side switches to double.
        if (ta != QMetaType::Double && ta != QMetaType::Float && tb != QMetaType::Double && tb != QMetaType::Float) {
            const qint64 x = A.toLongLong(), y = B.toLongLong();
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        const double x = A.toDouble(), y = B.toDouble();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (ta == QMetaType::QDateTime && tb == QMetaType::QDateTime) {
        const QDateTime x = A.toDateTime(), y = B.toDateTime();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (ta == QMetaType::QByteArray && tb == QMetaType::QByteArray) {
        const int c = A.toByteArray().compare(B.toByteArray());
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    const QString x = A.toString(), y = B.toString();
    // Case-insensitive order comes first, so "apple" sorts before "Banana"; the case-sensitive
    // tie-break keeps "ABC" and "abc" distinct and consistently ordered.
    int c = x.compare(y, Qt::CaseInsensitive);
    if (c == 0)
        c = x.compare(y, Qt::CaseSensitive);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Editing --------------------------------------------------------------------

void TMemTableEh::CheckBrowseMode()
{
    if (IsEditing())
        Post();
}

void TMemTableEh::Edit()
{
    CheckActive();
    if (IsEditing())
        return;
    Verify(!FReadOnly, "TMemTableEh.Edit: the table is read-only");
    Verify(FCur >= 0, "TMemTableEh.Edit: the table has no current record");
    // The backup of values and status is what Cancel restores and what Post compares against.
    FEditBackup = FRecs[FCur]->Values;
    FEditStatus = FRecs[FCur]->Status;
    SetState(dsEdit);
}

void TMemTableEh::Insert()
{
    CheckActive();
    CheckBrowseMode();
    Verify(!FReadOnly, "TMemTableEh.Insert: the table is read-only");
    auto rec = std::make_unique<TMemRec>();
    for (const TMTFieldDef& def : FFields)
        rec->Values.append(def.AutoInc ? QVariant(NextAutoIncValue()) : SqlNull());
    rec->Status = rsInserted;
    const int pos = FCur < 0 ? 0 : FCur;
    {
        TResetScope scope(*this);
        FRecs.insert(FRecs.begin() + pos, std::move(rec));
        // Resetting FCur makes the SetCursor below see a move, so CurrentChanged is emitted.
        FCur = -1;
    }
    FEditBackup.clear();
    FEditStatus = rsInserted;
    SetCursor(pos, false, false);
    SetState(dsInsert);
}

void TMemTableEh::Append()
{
    CheckActive();
    CheckBrowseMode();
    Verify(!FReadOnly, "TMemTableEh.Append: the table is read-only");
    if (FRecs.empty())
        FCur = -1;
    else
        SetCursor(RecordCount() - 1, false, true);
    auto rec = std::make_unique<TMemRec>();
    for (const TMTFieldDef& def : FFields)
        rec->Values.append(def.AutoInc ? QVariant(NextAutoIncValue()) : SqlNull());
    rec->Status = rsInserted;
    {
        TResetScope scope(*this);
        FRecs.push_back(std::move(rec));
    }
    FEditBackup.clear();
    FEditStatus = rsInserted;
    SetCursor(RecordCount() - 1, false, true);
    SetState(dsInsert);
}

void TMemTableEh::Post()
{
    CheckEditing();
    emit BeforePost();
    // Checked again because a BeforePost handler may have cancelled the edit.
    CheckEditing();
    TMemRec& rec = *FRecs[FCur];
    if (FState == dsEdit && rec.Status == rsUnchanged) {
        bool changed = false;
        for (int i = 0; i < FieldCount() && !changed; ++i)
            changed = CompareValues(rec.Values.at(i), FEditBackup.value(i)) != 0 ||
                      rec.Values.at(i).metaType() != FEditBackup.value(i).metaType();
        // Only a first edit of an unchanged record keeps old values. A record already modified
        // keeps its original old values, and an inserted one stays inserted.
        if (changed) {
            rec.Status = rsModified;
            rec.OldValues = FEditBackup;
        }
    }
    // With cached updates the status stays for ApplyUpdates or CancelUpdates.
    if (!FCachedUpdates) {
        if (FDataDriver && rec.Status != rsUnchanged)
            ApplyOne(rec);  // a failure leaves the record changed and in edit
        else
            MergeChange(rec);
    }
    NoteAutoInc(rec);
    FEditBackup.clear();
    SetState(dsBrowse);
    // The posted record may move to keep the sort order; the cursor follows it.
    const int pos = ResortRecord(FCur);
    SetCursor(pos, false, false);
    emit AfterPost();
}

void TMemTableEh::Cancel()
{
    if (!IsEditing())
        return;
    if (FState == dsInsert) {
        const int pos = FCur;
        {
            TResetScope scope(*this);
            // Cancelling an insert removes the new record.
            FRecs.erase(FRecs.begin() + pos);
            FCur = -1;
        }
        SetState(dsBrowse);
        // The cursor keeps the same index, clamped: cancelling an insert at index 4 of 5 records
        // lands on index 3.
        const int cur = std::min(pos, RecordCount() - 1);
        SetCursor(cur, FRecs.empty(), FRecs.empty());
        return;
    }
    TMemRec& rec = *FRecs[FCur];
    // Restores both the values and the status saved by Edit.
    rec.Values = FEditBackup;
    rec.Status = FEditStatus;
    FEditBackup.clear();
    SetState(dsBrowse);
    NotifyRecordChanged(FCur);
}

void TMemTableEh::Delete()
{
    CheckActive();
    if (FState == dsInsert) {
        Cancel();
        return;
    }
    // An open edit is cancelled, not posted, so the record is deleted with its stored values.
    Cancel();
    Verify(!FReadOnly, "TMemTableEh.Delete: the table is read-only");
    Verify(FCur >= 0, "TMemTableEh.Delete: the table has no current record");
    TMemRec& rec = *FRecs[FCur];
    const TRecStatus status = rec.Status;
    // A record never stored (rsInserted) needs no driver write. If the write fails, the status is
    // restored and the record stays.
    if (!FCachedUpdates && FDataDriver && status != rsInserted) {
        rec.Status = rsDeleted;
        try {
            FDataDriver->UpdateRecord(*this, rec);
        } catch (...) {
            rec.Status = status;
            throw;
        }
    }
    const int pos = FCur;
    {
        TResetScope scope(*this);
        std::unique_ptr<TMemRec> taken = std::move(FRecs[pos]);
        FRecs.erase(FRecs.begin() + pos);
        // With cached updates a stored record moves to FDeleted, keeping any OldValues for
        // CancelUpdates; a never-stored record is simply dropped.
        if (FCachedUpdates && status != rsInserted) {
            taken->Status = rsDeleted;
            FDeleted.push_back(std::move(taken));
        }
        FCur = -1;
    }
    const int cur = std::min(pos, RecordCount() - 1);
    SetCursor(cur, FRecs.empty(), FRecs.empty());
}

// Cached updates ---------------------------------------------------------------

bool TMemTableEh::HasUpdates() const
{
    if (!FDeleted.empty())
        return true;
    return std::any_of(FRecs.begin(), FRecs.end(), [](const auto& r) { return r->Status != rsUnchanged; });
}

void TMemTableEh::MergeChange(TMemRec& ARec)
{
    // Clearing the status marks the record as matching the base.
    ARec.Status = rsUnchanged;
    ARec.OldValues.clear();
}

void TMemTableEh::ApplyOne(TMemRec& ARec)
{
    Verify(FDataDriver != nullptr, "TMemTableEh.ApplyUpdates: the table has no data driver");
    FDataDriver->UpdateRecord(*this, ARec);
    MergeChange(ARec);
}

void TMemTableEh::ApplyUpdates()
{
    CheckActive();
    CheckBrowseMode();
    if (!HasUpdates())
        return;
    Verify(FDataDriver != nullptr, "TMemTableEh.ApplyUpdates: the table has no data driver");
    // Deletions go first, and each one leaves FDeleted only after the driver succeeds, so a
    // failure keeps the rest pending.
    while (!FDeleted.empty()) {
        FDataDriver->UpdateRecord(*this, *FDeleted.front());
        FDeleted.erase(FDeleted.begin());
    }
    // In tree mode a new record may hang under another new record: the
    // parent goes first, and its children take the key the base gave it in
    // place of the table's placeholder.
    const int keyField = TreeMode() ? FieldIndex(FTreeKey) : -1;
    const int parentField = TreeMode() ? FieldIndex(FTreeParent) : -1;
    const bool tree = keyField >= 0 && parentField >= 0;
    // A parent value counts as new while some pending inserted record still carries it as its key.
    const auto isNewKey = [&](const QList<int>& APending, const QVariant& AValue) {
        if (SqlIsNull(AValue) || !AValue.isValid())
            return false;
        for (int j : APending) {
            const TMemRec& other = *FRecs[j];
            if (other.Status == rsInserted && CompareValues(other.Values.at(keyField), AValue) == 0)
                return true;
        }
        return false;
    };
    QList<int> pending;
    for (int i = 0; i < RecordCount(); ++i)
        if (FRecs[i]->Status != rsUnchanged)
            pending.append(i);
    while (!pending.isEmpty()) {
        // The first record in table order whose parent is not waiting to be
        // inserted; when new records form a cycle, simply the first.
        qsizetype next = 0;
        if (tree) {
            for (qsizetype k = 0; k < pending.size(); ++k) {
                const TMemRec& rec = *FRecs[pending.at(k)];
                if (!isNewKey(pending, rec.Values.at(parentField))) {
                    next = k;
                    break;
                }
            }
        }
        // A driver failure raises out of the loop, leaving this record and those after it pending.
        const int i = pending.takeAt(next);
        TMemRec& rec = *FRecs[i];
        const bool inserted = rec.Status == rsInserted;
        // For example, a new parent holds placeholder key -1 and its child's parent field holds
        // -1. After ApplyOne the parent's key field reads 57, so every pending record whose parent
        // is -1 is given 57.
        const QVariant placeholder = tree && inserted ? rec.Values.at(keyField) : QVariant();
        ApplyOne(rec);
        NotifyRecordChanged(i);
        if (!tree || !inserted || SqlIsNull(placeholder) || !placeholder.isValid())
            continue;
        const QVariant realKey = rec.Values.at(keyField);
        if (CompareValues(realKey, placeholder) == 0)
            continue;
        for (int j : pending) {
            TMemRec& child = *FRecs[j];
            if (CompareValues(child.Values.at(parentField), placeholder) == 0) {
                child.Values[parentField] = realKey;
                NotifyRecordChanged(j);
            }
        }
    }
    // New keys from the base may change the order.
    TResetScope scope(*this);
    SortRecords();
}

void TMemTableEh::CancelUpdates()
{
    CheckActive();
    // Any open edit is cancelled first, so its record is already restored.
    Cancel();
    TResetScope scope(*this);
    for (auto it = FRecs.begin(); it != FRecs.end();) {
        TMemRec& rec = **it;
        if (rec.Status == rsInserted) {
            it = FRecs.erase(it);
            continue;
        }
        if (rec.Status == rsModified)
            rec.Values = rec.OldValues;
        MergeChange(rec);
        ++it;
    }
    for (auto& rec : FDeleted) {
        if (!rec->OldValues.isEmpty())
            rec->Values = rec->OldValues;
        MergeChange(*rec);
        FRecs.push_back(std::move(rec));
    }
    FDeleted.clear();
    SortRecords();
    FCur = FRecs.empty() ? -1 : 0;
    FBof = true;
    FEof = FRecs.empty();
}

// Filling --------------------------------------------------------------------

TMemRec* TMemTableEh::AppendFetchedRecord(const QVariantList& AValues)
{
    CheckActive();
    auto rec = std::make_unique<TMemRec>();
    for (int i = 0; i < FieldCount(); ++i)
        rec->Values.append(i < AValues.size() ? CoerceValue(FFields[i], AValues.at(i)) : SqlNull());
    NoteAutoInc(*rec);
    TResetScope scope(*this);
    FRecs.push_back(std::move(rec));
    // The cursor moves only when the table was empty, so fetching does not shift it. Sorting waits
    // for EndFetch.
    if (FCur < 0) {
        FCur = 0;
        FEof = false;
    }
    return FRecs.back().get();
}

void TMemTableEh::EndFetch()
{
    CheckActive();
    {
        TResetScope scope(*this);
        SortRecords();
    }
    emit CurrentChanged();
}

void TMemTableEh::RefreshRecord()
{
    CheckActive();
    CheckBrowseMode();
    Verify(FDataDriver != nullptr, "TMemTableEh.RefreshRecord: the table has no data driver");
    // With no current record there is nothing to refresh.
    if (FCur < 0)
        return;
    FDataDriver->RefreshRecord(*this, *FRecs[FCur]);
    NotifyRecordChanged(FCur);
}

void TMemTableEh::SetRecordValue(int ARecNo, int AField, const QVariant& AValue)
{
    CheckActive();
    Verify(ARecNo >= 0 && ARecNo < RecordCount() && AField >= 0 && AField < FieldCount(),
           "TMemTableEh.SetRecordValue: no record %d or field %d", {ARecNo, AField});
    // The record under edit goes through SetFieldValue, so the edit backup stays valid.
    if (ARecNo == FCur && IsEditing()) {
        SetFieldValue(AField, AValue);
        return;
    }
    Verify(!FReadOnly, "TMemTableEh.SetRecordValue: the table is read-only");
    TMemRec& rec = *FRecs[ARecNo];
    const QVariant value = CoerceValue(FFields[AField], AValue);
    // An equal value of the same type leaves the status untouched.
    if (CompareValues(rec.Values.at(AField), value) == 0 && rec.Values.at(AField).metaType() == value.metaType())
        return;
    const QVariantList before = rec.Values;
    const TRecStatus status = rec.Status;
    if (rec.Status == rsUnchanged) {
        rec.OldValues = rec.Values;
        rec.Status = rsModified;
    }
    rec.Values[AField] = value;
    if (!FCachedUpdates) {
        try {
            if (FDataDriver)
                ApplyOne(rec);
            else
                MergeChange(rec);
        } catch (...) {
            // A failed write restores the values, the status and the old values, then rethrows.
            // The record is not re-sorted after a successful change.
            rec.Values = before;
            rec.Status = status;
            if (status == rsUnchanged)
                rec.OldValues.clear();
            throw;
        }
    }
    NotifyRecordChanged(ARecNo);
}

void TMemTableEh::Resort()
{
    CheckActive();
    TResetScope scope(*this);
    SortRecords();
}

void TMemTableEh::NoteAutoInc(const TMemRec& ARec)
{
    for (int i = 0; i < FieldCount(); ++i) {
        if (!FFields[i].AutoInc)
            continue;
        const QVariant& v = ARec.Values.at(i);
        if (!SqlIsNull(v))
            FAutoIncNext = std::max(FAutoIncNext, v.toLongLong() + 1);
    }
}

qint64 TMemTableEh::NextAutoIncValue()
{
    // Returns the current value, then advances the counter.
    return FAutoIncNext++;
}

// Tree and sort ----------------------------------------------------------------

void TMemTableEh::SetTreeList(const QString& AKeyField, const QString& AParentField)
{
    // Both names are checked before the scope, so an unknown field raises without emitting a
    // reset.
    FieldIndexChecked(AKeyField);
    FieldIndexChecked(AParentField);
    TResetScope scope(*this);
    FTreeKey = AKeyField;
    FTreeParent = AParentField;
}

void TMemTableEh::ClearTreeList()
{
    TResetScope scope(*this);
    FTreeKey.clear();
    FTreeParent.clear();
}

void TMemTableEh::SetSortOrder(const QString& AOrder)
{
    std::vector<TSortKey> keys;
    // Commas and semicolons both separate keys: "NAME desc, ID" sorts NAME descending and then ID
    // ascending.
    const QStringList items = QString(AOrder).replace(u',', u';').split(u';', Qt::SkipEmptyParts);
    for (const QString& raw : items) {
        QStringList parts = raw.simplified().split(u' ');
        if (parts.isEmpty() || parts.first().isEmpty())
            continue;
        bool desc = false;
        if (parts.size() > 1) {
            const QString dir = parts.last().toUpper();
            // A key with more than one extra word, such as "NAME DESC X", fails. Keys are parsed
            // before anything changes, so a bad order keeps the previous one.
            Verify(parts.size() == 2 && (dir == u"DESC" || dir == u"ASC"), "Invalid sort order: %s", {AOrder});
            desc = dir == u"DESC";
        }
        keys.push_back({FieldIndexChecked(parts.first()), desc});
    }
    CheckBrowseMode();
    TResetScope scope(*this);
    FSortKeys = std::move(keys);
    FSortOrder = AOrder;
    SortRecords();
}

bool TMemTableEh::RecLess(const TMemRec& A, const TMemRec& B) const
{
    for (const TSortKey& key : FSortKeys) {
        const int c = CompareValues(A.Values.at(key.Field), B.Values.at(key.Field));
        if (c != 0)
            return key.Desc ? c > 0 : c < 0;
    }
    // Records equal on every key are not less, so stable_sort keeps them in their current order.
    return false;
}

void TMemTableEh::SortRecords()
{
    // Without sort keys the records keep insertion order.
    if (FSortKeys.empty() || FRecs.empty())
        return;
    const TMemRec* cur = CurRec();
    std::stable_sort(FRecs.begin(), FRecs.end(), [this](const auto& a, const auto& b) { return RecLess(*a, *b); });
    // The cursor follows the record object, not its old index.
    if (cur)
        FCur = IndexOfRec(cur);
}

int TMemTableEh::ResortRecord(int ARecNo)
{
    if (FSortKeys.empty())
        return ARecNo;
    const TMemRec& rec = *FRecs[ARecNo];
    const bool beforePrev = ARecNo > 0 && RecLess(rec, *FRecs[ARecNo - 1]);
    const bool afterNext = ARecNo + 1 < RecordCount() && RecLess(*FRecs[ARecNo + 1], rec);
    // Only the two neighbours are checked; when the record already fits between them, no reset is
    // emitted.
    if (!beforePrev && !afterNext)
        return ARecNo;
    TResetScope scope(*this);
    std::unique_ptr<TMemRec> taken = std::move(FRecs[ARecNo]);
    FRecs.erase(FRecs.begin() + ARecNo);
    // This relies on the other records being sorted. upper_bound places the record after any
    // records equal to it.
    auto pos = std::upper_bound(FRecs.begin(), FRecs.end(), taken,
                                [this](const auto& a, const auto& b) { return RecLess(*a, *b); });
    pos = FRecs.insert(pos, std::move(taken));
    FCur = static_cast<int>(pos - FRecs.begin());
    return FCur;
}
