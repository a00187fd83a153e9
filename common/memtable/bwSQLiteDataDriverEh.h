#pragma once
// The data driver that fills an in-memory table from an SQLite base and
// applies the table's changes to it. Five statements drive it: SelectSQL reads
// every row, GetrecSQL re-reads one row by key, and InsertSQL, UpdateSQL and
// DeleteSQL apply one changed record. Their parameters are named ":" followed
// by a field name and are bound with that field's value; a parameter that is
// neither a field nor bound by OnBindUpdateParam is an error, never a silent
// NULL.

#include <QSet>
#include <QString>
#include <functional>

#include "common/base/bwDynVars.h"
#include "common/memtable/bwMemTable.h"
#include "common/sqlite/bwSQLite3.h"

// The parameters of one apply statement, as OnBindUpdateParam sees them:
// whatever it binds through this object counts as given.
class TSddUpdateParams {
public:
    explicit TSddUpdateParams(TSQLRequest& AReq) : FReq(AReq) {}
    TSQLRequest& Request() { return FReq; }
    // Binds by parameter name (with or without the leading ":"); false when the
    // statement has no such parameter.
    bool Bind(const QString& AName, const QVariant& AValue);
    void BindIndex(int AParam, const QVariant& AValue);
    bool IsBound(int AParam) const { return FBound.contains(AParam); }
    // Names (or "?n") of the parameters still without a value.
    QStringList Unbound() const;

private:
    TSQLRequest& FReq;
    QSet<int> FBound;
};

class TbwSQLiteDataDriverEh : public TDataDriverEh {
public:
    using TBindSelectParamEvent = std::function<void(TbwSQLiteDataDriverEh& ASender, TSQLRequest& ASelectReq)>;
    // May return a prepared statement of the caller's to apply a record with
    // the given status; nullptr lets the driver prepare its own.
    using TGetUpdateRequestEvent = std::function<TSQLRequest*(TbwSQLiteDataDriverEh& ASender, TRecStatus AStatus)>;
    using TBindUpdateParamEvent = std::function<void(TbwSQLiteDataDriverEh& ASender, const TMemTableEh& ATable,
                                                     const TMemRec& ARec, TSddUpdateParams& AParams)>;

    TbwSQLiteDataDriverEh() = default;
    explicit TbwSQLiteDataDriverEh(TSQLDatabase* ADatabase) : FDatabase(ADatabase) {}
    ~TbwSQLiteDataDriverEh() override;
    TbwSQLiteDataDriverEh(const TbwSQLiteDataDriverEh&) = delete;
    TbwSQLiteDataDriverEh& operator=(const TbwSQLiteDataDriverEh&) = delete;

    TSQLDatabase* Database() const { return FDatabase; }
    // A different base finalises the prepared select.
    void SetDatabase(TSQLDatabase* ADatabase);

    const QString& SelectSQL() const { return FSelectSQL; }
    void SetSelectSQL(const QString& ASql);  // resets the reader
    QString GetrecSQL, InsertSQL, UpdateSQL, DeleteSQL;

    TSQLRequest& SelectReq() { return FSelectReq; }

    bool NeedBindSelectParam = false;
    TBindSelectParamEvent OnBindSelectParam;
    TGetUpdateRequestEvent OnGetUpdateRequest;
    TBindUpdateParamEvent OnBindUpdateParam;

    TDynVars& DynProps() { return FDynProps; }
    QVariant GetDVV(const QString& AVarName) const { return FDynProps.Value(AVarName); }
    void SetDVV(const QString& AVarName, const QVariant& AValue) { FDynProps.SetValue(AVarName, AValue); }

    void BeginRead() override;
    int ReadData(TMemTableEh& ATable, int ACount) override;
    void BuildDataStruct(TMemTableEh& ATable) override;
    void UpdateRecord(TMemTableEh& ATable, TMemRec& ARec) override;
    void RefreshRecord(TMemTableEh& ATable, TMemRec& ARec) override;

    // Binds each select parameter with the value of the dataset field named
    // like it (master-detail reading) and restarts the reader.
    void SetReaderParamsFromCursor(const TMemTableEh& ADataSet);
    // Finalises the select: the next read prepares SelectSQL again.
    void Reset();
    // Generates the five statements for ATableName from the dataset's data
    // fields (AExcFld: ";"-separated fields to leave out) and sets KeyFields.
    void GenSQLFrDataSet(const TMemTableEh& ADataSet, const QString& ATableName, const QString& AKeyFld,
                         const QString& AExcFld = QString());

private:
    void PrepareSelect();
    void BuildFieldMap(const TMemTableEh& ATable);

    TSQLDatabase* FDatabase = nullptr;
    QString FSelectSQL;
    TSQLRequest FSelectReq;
    QList<int> FDataToRecFields;  // per table field: its select column, -1 when none
    QList<int> FSelReqColType;    // per table field: the select column's type code
    bool FMapBuilt = false;
    TDynVars FDynProps;
};

namespace TMTDataStructEhHelper {
// Adds one field per result column of the statement (all of them, or those
// named in the ";"-separated AFieldList) to the closed table.
void BuildStructFromRequest(TMemTableEh& ATable, TSQLRequest& AReq, const QString& AFieldList = QString());
}  // namespace TMTDataStructEhHelper
