/*
 * Connects a memory table to a SQLite database: a prepared select fills the table in batches, and
 * insert, update and delete statements write single records back by binding each parameter named
 * :FIELD to that field's value. The select statement, the per-field column map and the end-of-data
 * flag are shared state. Reset closes the statement and drops the map, PrepareSelect prepares
 * again lazily, and ReadData rebuilds the map. RefreshRecord reuses that map on the GetrecSQL
 * result, so it must follow a ReadData, and both statements must return columns at the same
 * positions.
 */
#include "common/memtable/bwSQLiteDataDriverEh.h"

#include <QMutexLocker>

#include "common/base/bwExc.h"
#include "common/memtable/bwDbComm.h"

static const char* const SKeyFieldsRequired = "It is required to set DataDriver.KeyFields to refresh record values";

// TSddUpdateParams ---------------------------------------------------------------

bool TSddUpdateParams::Bind(const QString& AName, const QVariant& AValue)
{
    // A name without the colon gets one, so "ID" and ":ID" bind the same parameter; SQLite
    // parameter indexes start at 1, so 0 or below means no such parameter and nothing is bound.
    const QString name = AName.startsWith(u':') ? AName : QStringLiteral(":") + AName;
    const int idx = FReq.ParamIndexByName(name);
    if (idx <= 0)
        return false;
    BindIndex(idx, AValue);
    return true;
}

void TSddUpdateParams::BindIndex(int AParam, const QVariant& AValue)
{
    TSQLRequestHelper::PVV(FReq, AParam, AValue);
    // Recording the index lets Unbound report every parameter never bound, whether it went through
    // Bind or came here directly.
    FBound.insert(AParam);
}

QStringList TSddUpdateParams::Unbound() const
{
    QStringList names;
    for (int i = 1; i <= FReq.ParamCount(); ++i) {
        if (FBound.contains(i))
            continue;
        const QString name = FReq.ParamNameByIndex(i);
        // A nameless parameter is reported by position, e.g. the third one as ?3.
        names.append(name.isEmpty() ? QStringLiteral("?%1").arg(i) : name);
    }
    return names;
}

// Structure from a statement ---------------------------------------------------

namespace TMTDataStructEhHelper {

void BuildStructFromRequest(TMemTableEh& ATable, TSQLRequest& AReq, const QString& AFieldList)
{
    QStringList wanted;
    // The wanted names are upper-cased so columns match ignoring case; an empty list keeps every
    // column.
    for (const QString& f : AFieldList.split(u';', Qt::SkipEmptyParts))
        wanted.append(f.trimmed().toUpper());
    for (int col = 0; col < AReq.ColumnCount(); ++col) {
        const QString name = AReq.ColumnName(col);
        if (!wanted.isEmpty() && !wanted.contains(name.toUpper()))
            continue;
        if (ATable.HasField(name))
            continue;  // a repeated result column name keeps its first column
        TMTFieldDef def;
        def.Name = name;
        int size = 0;
        def.DataType = TSQLRequestHelper::FieldTypeEx(AReq, col, QString(), &size);
        switch (def.DataType) {
        case ldtInteger:
            def.AutoInc = TSQLRequestHelper::FieldIsAutoInc(AReq, col);
            break;
        case ldtFloat:
        case ldtBlob:
        case ldtBoolean:
            break;
        case ldtText:
            // A text column with no declared size gets 8192; GUID fields get 38, and an
            // unrecognised type raises without adding a field.
            def.Size = size > 0 ? size : 8192;
            break;
        case ldtDateTime:
            def.DisplayFormat = QStringLiteral("yyyy-mm-dd hh:nn:ss");
            break;
        case ldtGuid:
            def.Size = 38;
            break;
        default:
            RaiseUnhandledBranch(QStringLiteral("TMTDataStructEhHelper.BuildStructFromRequest"));
        }
        ATable.AddField(def);
    }
}

}  // namespace TMTDataStructEhHelper

// TbwSQLiteDataDriverEh --------------------------------------------------------

TbwSQLiteDataDriverEh::~TbwSQLiteDataDriverEh() = default;

void TbwSQLiteDataDriverEh::SetDatabase(TSQLDatabase* ADatabase)
{
    // Only a different database resets, so setting the same one keeps the prepared statement and
    // its position.
    if (ADatabase != FDatabase)
        Reset();
    FDatabase = ADatabase;
}

void TbwSQLiteDataDriverEh::SetSelectSQL(const QString& ASql)
{
    FSelectSQL = ASql;
    Reset();
}

// Closing forces the next PrepareSelect to prepare FSelectSQL again, dropping the map forces
// ReadData to rebuild it, and clearing ProviderEOF lets reading start over.
void TbwSQLiteDataDriverEh::Reset()
{
    FSelectReq.Close();
    FMapBuilt = false;
    ProviderEOF = false;
}

void TbwSQLiteDataDriverEh::PrepareSelect()
{
    // An already prepared statement keeps its bindings and position.
    if (FSelectReq.IsPrepared())
        return;
    Verify(FDatabase && FDatabase->IsOpen(), "请打开数据库");
    FDatabase->Check(FSelectReq.Prepare(*FDatabase, FSelectSQL), QStringLiteral("TbwSQLiteDataDriverEh.SelectSQL"));
    // A freshly prepared statement may return different columns, so the map is marked stale.
    FMapBuilt = false;
}

void TbwSQLiteDataDriverEh::BeginRead()
{
    // Rewinds an already prepared select so the next ReadData starts from the first row; an
    // unprepared one is left for PrepareSelect.
    ProviderEOF = false;
    if (FSelectReq.IsPrepared())
        FSelectReq.Reset();
}

void TbwSQLiteDataDriverEh::BuildFieldMap(const TMemTableEh& ATable)
{
    FDataToRecFields.clear();
    FSelReqColType.clear();
    for (int i = 0; i < ATable.FieldCount(); ++i) {
        const TMTFieldDef& def = ATable.Field(i);
        // Non-data fields and fields with no column of that name map to -1 and are fetched as
        // Null; each column's type is cached beside it so every row converts the same way.
        const int col = def.IsDataField() ? FSelectReq.ColumnIndex(def.Name) : -1;
        FDataToRecFields.append(col);
        FSelReqColType.append(col >= 0 ? TSQLRequestHelper::FieldTypeEx(FSelectReq, col) : 0);
    }
    FMapBuilt = true;
}

int TbwSQLiteDataDriverEh::ReadData(TMemTableEh& ATable, int ACount)
{
    // Once the end is reached, calls return 0 without stepping until Reset, BeginRead or
    // SetReaderParamsFromCursor clears the flag.
    if (ProviderEOF)
        return 0;
    PrepareSelect();
    // The hook runs once each time NeedBindSelectParam is set, not once per call.
    if (NeedBindSelectParam && OnBindSelectParam) {
        OnBindSelectParam(*this, FSelectReq);
        NeedBindSelectParam = false;
    }
    // The map is rebuilt when it is stale or when the table's field count has changed since it was
    // built.
    if (!FMapBuilt || FDataToRecFields.size() != ATable.FieldCount())
        BuildFieldMap(ATable);
    int read = 0;
    QVariantList values;
    // An ACount of 0 or less reads to the end. Example: with 250 rows and ACount 100, calls return
    // 100, 100, 50 (setting ProviderEOF), then 0.
    while (ACount <= 0 || read < ACount) {
        const int rc = FSelectReq.Step();
        if (rc == SQLITE_DONE_RESULT) {
            ProviderEOF = true;
            break;
        }
        if (rc != SQLITE_ROW_RESULT)
            RaiseUnhandledBranch(QStringLiteral("sqlite3_read_rec"));
        values.clear();
        for (int i = 0; i < ATable.FieldCount(); ++i) {
            const int col = FDataToRecFields.at(i);
            values.append(col >= 0 ? TSQLRequestHelper::FVV(FSelectReq, col, FSelReqColType.at(i)) : SqlNull());
        }
        ATable.AppendFetchedRecord(values);
        ++read;
    }
    return read;
}

void TbwSQLiteDataDriverEh::BuildDataStruct(TMemTableEh& ATable)
{
    PrepareSelect();
    TMTDataStructEhHelper::BuildStructFromRequest(ATable, FSelectReq);
}

static QStringList KeyFieldList(const QString& AKeyFields)
{
    QStringList keys;
    for (const QString& k : AKeyFields.split(u';', Qt::SkipEmptyParts))
        keys.append(k.trimmed());
    return keys;
}

void TbwSQLiteDataDriverEh::UpdateRecord(TMemTableEh& ATable, TMemRec& ARec)
{
    Verify(!KeyFields.trimmed().isEmpty(), SKeyFieldsRequired);
    Verify(FDatabase && FDatabase->IsOpen(), "请打开数据库");
    const QStringList keys = KeyFieldList(KeyFields);

    TSQLRequest own;
    // A hook may supply a prepared statement per record status; otherwise one is prepared from the
    // SQL chosen by status into the local own, which is destroyed on return.
    TSQLRequest* req = OnGetUpdateRequest ? OnGetUpdateRequest(*this, ARec.Status) : nullptr;
    const bool supplied = req && req->IsPrepared();
    // The lock is declared before the reuse guard, so the guard resets a supplied statement while
    // the lock is still held.
    QMutexLocker lock(&FDatabase->Lock());
    if (supplied) {
        req->Reset();
        req->ClearBindings();
    } else {
        const QString& sql =
            ARec.Status == rsModified ? UpdateSQL : (ARec.Status == rsInserted ? InsertSQL : DeleteSQL);
        Verify(!sql.trimmed().isEmpty(), "TbwSQLiteDataDriverEh.UpdateRecord: no statement for a record of status %d",
               {static_cast<int>(ARec.Status)});
        FDatabase->Check(own.Prepare(*FDatabase, sql), QStringLiteral("TbwSQLiteDataDriverEh.UpdateRecord"));
        req = &own;
    }
    // A supplied statement is left reset and unbound for its next use.
    struct TReuse {
        TSQLRequest* Req;
        bool Supplied;
        ~TReuse()
        {
            if (Supplied) {
                try {
                    Req->Reset();
                } catch (...) {
                }
                Req->ClearBindings();
            }
        }
    } reuse{req, supplied};

    TSddUpdateParams params(*req);
    // Key parameters of a modified or deleted record take the old values, so the statement's
    // condition finds the row as stored even when the key was edited.
    const bool useOldKey = ARec.Status == rsModified || ARec.Status == rsDeleted;
    for (int i = 1; i <= req->ParamCount(); ++i) {
        const QString name = req->ParamNameByIndex(i);
        // Nameless or one-character parameters, and names with no matching data field, are left
        // for the bind hook; dropping the first character, the prefix, gives the field name.
        if (name.size() < 2)
            continue;
        const int field = ATable.FieldIndex(name.mid(1));
        if (field < 0 || !ATable.Field(field).IsDataField())
            continue;
        const TMTFieldDef& def = ATable.Field(field);
        const bool isKey = keys.contains(def.Name, Qt::CaseInsensitive);
        QVariant value = (isKey && useOldKey) ? ARec.OldValue(field) : ARec.Values.at(field);
        // A new row's autoincrement key is the base's to choose: the value the
        // table gave it is only a placeholder.
        if (ARec.Status == rsInserted && def.AutoInc)
            value = SqlNull();
        params.BindIndex(i, value);
    }
    if (OnBindUpdateParam)
        OnBindUpdateParam(*this, ATable, ARec, params);
    // Any parameter still unbound after the hook raises before the statement runs, and the error
    // lists every such name.
    const QStringList unbound = params.Unbound();
    if (!unbound.isEmpty())
        RaiseAppError("TbwSQLiteDataDriverEh.UpdateRecord: no value for parameter %s", {unbound.join(u',')});
    req->Step();
    // After an insert, auto-increment key fields take the row id SQLite assigned, replacing the
    // placeholder.
    if (ARec.Status == rsInserted) {
        for (const QString& key : keys) {
            const int field = ATable.FieldIndex(key);
            if (field >= 0 && ATable.Field(field).AutoInc)
                ARec.Values[field] = QVariant(FDatabase->LastInsertRowID());
        }
    }
}

void TbwSQLiteDataDriverEh::RefreshRecord(TMemTableEh& ATable, TMemRec& ARec)
{
    Verify(!KeyFields.trimmed().isEmpty(), SKeyFieldsRequired);
    Verify(FMapBuilt && FDataToRecFields.size() == ATable.FieldCount(), "请先初始化FDataToRecFields");
    Verify(FDatabase && FDatabase->IsOpen(), "请打开数据库");
    // Only the first key field finds the row; a modified record is looked up by its old key value.
    const QString key = KeyFieldList(KeyFields).first();
    const int keyField = ATable.FieldIndexChecked(key);
    const QVariant keyValue = ARec.Status == rsModified ? ARec.OldValue(keyField) : ARec.Values.at(keyField);

    QMutexLocker lock(&FDatabase->Lock());
    TSQLRequest req;
    FDatabase->Check(req.Prepare(*FDatabase, GetrecSQL), QStringLiteral("TbwSQLiteDataDriverEh.GetrecSQL"));
    const int param = req.ParamIndexByName(QStringLiteral(":") + key);
    Verify(param > 0, "TbwSQLiteDataDriverEh.RefreshRecord: GetrecSQL has no parameter :%s", {key});
    TSQLRequestHelper::PVV(req, param, keyValue);
    // When no row is found, the record is left as it is.
    if (req.Step() != SQLITE_ROW_RESULT)
        return;
    // Values are built in a copy, so a raise midway leaves the record unchanged; non-data fields
    // keep their values.
    QVariantList values = ARec.Values;
    for (int i = 0; i < ATable.FieldCount(); ++i) {
        if (!ATable.Field(i).IsDataField())
            continue;
        const int col = FDataToRecFields.at(i);
        // The column indexes come from the select statement's map, so GetrecSQL must return those
        // columns at the same positions.
        if (col < 0 || col >= req.ColumnCount())
            RaiseUnhandledBranch(QStringLiteral("TbwSQLiteDataDriverEh.RefreshRecord"));
        values[i] = TMemTableEh::CoerceValue(ATable.Field(i), TSQLRequestHelper::FVV(req, col, FSelReqColType.at(i)));
    }
    // The record then counts as unchanged with no old values pending.
    ARec.Values = values;
    ARec.OldValues.clear();
    ARec.Status = rsUnchanged;
}

void TbwSQLiteDataDriverEh::SetReaderParamsFromCursor(const TMemTableEh& ADataSet)
{
    // Binds the select's :FIELD parameters from the current record of another table; parameters
    // with no matching field stay unbound after ClearBindings, and the rewound select can be read
    // again.
    PrepareSelect();
    FSelectReq.Reset();
    FSelectReq.ClearBindings();
    for (int i = 1; i <= FSelectReq.ParamCount(); ++i) {
        const QString name = FSelectReq.ParamNameByIndex(i);
        if (name.size() < 2)
            continue;
        const int field = ADataSet.FieldIndex(name.mid(1));
        if (field >= 0)
            TSQLRequestHelper::PVV(FSelectReq, i, ADataSet.FieldValue(field));
    }
    ProviderEOF = false;
}

void TbwSQLiteDataDriverEh::GenSQLFrDataSet(const TMemTableEh& ADataSet, const QString& ATableName,
                                            const QString& AKeyFld, const QString& AExcFld)
{
    const TGeneratedSql sql = GenSqlFromDataSet(ADataSet, ATableName, AKeyFld, AExcFld);
    // Every statement and the key list are replaced together, and Reset makes the next read
    // prepare the new select.
    KeyFields = AKeyFld;
    DeleteSQL = sql.DeleteSQL;
    GetrecSQL = sql.GetrecSQL;
    InsertSQL = sql.InsertSQL;
    UpdateSQL = sql.UpdateSQL;
    FSelectSQL = sql.SelectSQL;
    Reset();
}
