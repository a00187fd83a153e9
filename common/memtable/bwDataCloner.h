#pragma once
// Copies single records from one table to another, in the same or another
// base, through a field map, optionally merging onto an existing key, with a
// callback that binds the values the caller supplies itself.
//
// Use: create; InitFieldMap; set OnBindUpdateParam; CloneRecord per record.
// The statements are prepared on first use and kept for the next records.

#include <QList>
#include <QString>
#include <QVariant>
#include <functional>

#include "common/sqlite/bwSQLite3.h"

struct TFieldMapItem {
    QString DestFld;       // destination column, upper case
    int DataType = 0;      // field type code of the destination column
    int SrcFldIndex = -1;  // source column copied into it, -1 when none
};

class TbwDataCloner {
public:
    // Called before each insert (AIsUpdate false) or update (true) with the
    // source statement on the source row and the destination statement with
    // every mapped value bound; binds further parameters (ParamIndexOfFld).
    using TBindUpdateParamEvent = std::function<void(TbwDataCloner& ASender, TSQLRequest& ASrcReq,
                                                     const QVariant& AExtraParam, bool AIsUpdate,
                                                     TSQLRequest& ADestReq)>;

    enum TKeyType : int { ktNone = 0, ktInteger = 1, ktText = 3 };

    // ADestDB nullptr: the source base; an empty ADestTbl: the source table.
    // An empty source key is the ROWID; the destination key may be empty.
    TbwDataCloner(TSQLDatabase& ASrcDB, TSQLDatabase* ADestDB, const QString& ASrcTbl, const QString& ADestTbl,
                  const QString& ASrcKeyFld, const QString& ADestKeyFld);
    ~TbwDataCloner();
    TbwDataCloner(const TbwDataCloner&) = delete;
    TbwDataCloner& operator=(const TbwDataCloner&) = delete;

    // AIncFlds: destination columns to write ("*" all; "DEST=SRC" copies from
    // a source column of another name). AExcVals: further columns whose values
    // the callback supplies. AExcFlds: columns to leave out unless an explicit
    // pair maps them. Each ";"-separated.
    void InitFieldMap(const QString& AIncFlds, const QString& AExcVals = QString(),
                      const QString& AExcFlds = QString());

    // Copies the source record with key ASrcKeyVal; the destination key is
    // ADestKeyVal, or the source key when Empty (Null lets the destination's
    // autoincrement choose). With ATryToMerge an existing destination row of
    // that key is updated instead. The destination key written (the new row
    // id when the destination chose it).
    QVariant CloneRecord(const QVariant& ASrcKeyVal, const QVariant& ADestKeyVal = QVariant(),
                         bool ATryToMerge = false, const QVariant& AExtraParam = QVariant());

    // The 1-based parameter of a destination field in the insert and update
    // statements (0 when not mapped); ASrcIndex gets its source column (-1).
    int ParamIndexOfFld(const QString& ADestFld, int* ASrcIndex = nullptr) const;

    TBindUpdateParamEvent OnBindUpdateParam;

    const QList<TFieldMapItem>& FieldMaps() const { return FFldMaps; }
    int KeyFldType() const { return FKeyFldType; }
    const QString& InsertSQL() const { return FInsertSQL; }
    const QString& UpdateSQL() const { return FUpdateSQL; }

private:
    void BindKey(TSQLRequest& AReq, int AParam, const QVariant& AKey) const;
    void BindRecord(TSQLRequest& ADest, const QVariant& ADestKey);
    static void CopyFldVal(TSQLRequest& ASrc, TSQLRequest& ADest, int AParam, const TFieldMapItem& AItem);

    TSQLDatabase& FSrcDB;
    TSQLDatabase& FDestDB;
    QString FSrcTbl, FSrcKeyFld, FDestTbl, FDestKeyFld;
    TSQLRequest FSrcReq;
    int FKeyFldType = ktNone;
    QList<TFieldMapItem> FFldMaps;
    TSQLRequest FDestIns, FDestUpt, FDestExists;
    QString FInsertSQL, FUpdateSQL;
};
