/*
 * Copies single records from a source table to a destination table, in the same SQLite base or
 * another, mapping columns by name or by an explicit DEST=SRC list. The constructor checks the
 * names and prepares the select of one source row by key. InitFieldMap must run next: it reads the
 * destination's columns and builds the field map plus the insert and update texts. CloneRecord
 * then fetches the source row, chooses update or insert (when merging, by probing the destination
 * key), binds every mapped column in map order and steps the statement. Statements are prepared
 * lazily and kept, and each exit of CloneRecord leaves them reset.
 */
#include "common/memtable/bwDataCloner.h"

#include <sqlite3.h>

#include <QScopeGuard>
#include <algorithm>
#include <optional>

#include "common/base/bwExc.h"
#include "common/memtable/bwDbComm.h"

static QString CheckedName(const QString& AName)
{
    // Table and field names are pasted into SQL text, so each one given by a caller must pass as a
    // plain identifier.
    Verify(IsSqlIdentifier(AName), "Invalid SQL name: \"%s\"", {AName});
    return AName;
}

TbwDataCloner::TbwDataCloner(TSQLDatabase& ASrcDB, TSQLDatabase* ADestDB, const QString& ASrcTbl,
                             const QString& ADestTbl, const QString& ASrcKeyFld, const QString& ADestKeyFld)
    : FSrcDB(ASrcDB), FDestDB(ADestDB ? *ADestDB : ASrcDB)
{
    FSrcTbl = CheckedName(ASrcTbl.trimmed().toUpper());
    // An empty source key falls back to ROWID.
    FSrcKeyFld = CheckedName(ASrcKeyFld.trimmed().isEmpty() ? QStringLiteral("ROWID") : ASrcKeyFld.trimmed().toUpper());
    FDestTbl = ADestTbl.trimmed().isEmpty() ? FSrcTbl : CheckedName(ADestTbl.trimmed().toUpper());
    // An empty destination key field is allowed and leaves the cloner without a key type (ktNone).
    FDestKeyFld = ADestKeyFld.trimmed().toUpper();
    if (!FDestKeyFld.isEmpty())
        CheckedName(FDestKeyFld);
    FSrcDB.Check(FSrcReq.Prepare(FSrcDB, QStringLiteral("select * from %1 where %2=?").arg(FSrcTbl, FSrcKeyFld)),
                 QStringLiteral("TbwDataCloner"));
}

TbwDataCloner::~TbwDataCloner() = default;

void TbwDataCloner::InitFieldMap(const QString& AIncFlds, const QString& AExcVals, const QString& AExcFlds)
{
    const QString incFlds = AIncFlds.toUpper().remove(u' ');
    const QString excVals = AExcVals.toUpper().remove(u' ');
    // Surrounding semicolons make ";NAME;" match whole names only, so excluding ID does not also
    // hit PID.
    const QString excFlds = u';' + AExcFlds.toUpper().remove(u' ') + u';';
    const bool all = incFlds.contains(u'*');
    // The key field is always selected; entries of the form NAME=... in incFlds or excVals select
    // NAME through the ";NAME=" test.
    const QString incText = u';' + FDestKeyFld + u';' + incFlds + u';' + excVals + u';';

    // A new map invalidates the statements built from the old one; they are closed here and
    // prepared again on first use.
    FFldMaps.clear();
    FKeyFldType = ktNone;
    FDestIns.Close();
    FDestUpt.Close();
    FDestExists.Close();

    TSQLRequest cols;
    // where 1=2 returns no rows; the statement is prepared only for its column names and types.
    FDestDB.Check(cols.Prepare(FDestDB, QStringLiteral("select * from %1 where 1=2").arg(FDestTbl)),
                  QStringLiteral("TbwDataCloner.InitFieldMap"));
    std::optional<TFieldMapItem> keyItem;
    for (int col = 0; col < cols.ColumnCount(); ++col) {
        const QString name = cols.ColumnName(col).toUpper();
        if (!all && !incText.contains(u';' + name + u';') && !incText.contains(u';' + name + u'='))
            continue;
        // The names come from the base itself and go into the statements.
        VerifyMls(IsSqlIdentifier(name), QStringLiteral("403\\BadSqlName"), {name, FDestTbl, FDestDB.FileName()});
        const TFieldMapItem item{name, TSQLRequestHelper::FieldTypeEx(cols, col), -1};
        // The key item is held back and appended last so its parameter is the final one, which
        // BindRecord and the update's where clause rely on.
        if (name != FDestKeyFld) {
            FFldMaps.append(item);
            continue;
        }
        switch (item.DataType) {
        case ldtInteger:
            FKeyFldType = ktInteger;
            break;
        case ldtText:
        case ldtDateTime:
        case ldtGuid:
            FKeyFldType = ktText;
            break;
        default:
            RaiseAppError("定位字段的数据类型只能是整数或字符串");
        }
        keyItem = item;
    }
    if (!FDestKeyFld.isEmpty()) {
        Verify(keyItem.has_value(), "目标表(%s)中不存在定位字段:%s", {FDestTbl, FDestKeyFld});
        FFldMaps.append(*keyItem);
    }

    QStringList left, right;
    const int pairs = ParseFieldMap(incFlds, left, right);
    // Explicit DEST=SRC mappings set the source column; a name missing on either side fails a
    // verify.
    for (int i = 0; i < pairs; ++i) {
        if (left[i] == u"*")
            continue;
        auto it = std::find_if(FFldMaps.begin(), FFldMaps.end(),
                               [&](const TFieldMapItem& m) { return m.DestFld == left[i]; });
        Verify(it != FFldMaps.end(), "不存在目标字段:%s", {left[i]});
        const int src = FSrcReq.ColumnIndex(right[i]);
        Verify(src >= 0, "不存在此源字段:%s", {right[i]});
        it->SrcFldIndex = src;
    }
    // Backwards so removeAt does not skip the next item. Unmapped fields listed in excFlds are
    // dropped unless they are the key; the rest take the source column of the same name.
    for (qsizetype i = FFldMaps.size() - 1; i >= 0; --i) {
        TFieldMapItem& item = FFldMaps[i];
        if (item.SrcFldIndex >= 0)
            continue;
        if (item.DestFld != FDestKeyFld && excFlds.contains(u';' + item.DestFld + u';')) {
            FFldMaps.removeAt(i);
            continue;
        }
        // If this gives a negative index, CopyFldVal leaves that parameter NULL.
        item.SrcFldIndex = FSrcReq.ColumnIndex(item.DestFld);
    }

    QStringList names, params, sets;
    for (const TFieldMapItem& item : FFldMaps) {
        names.append(item.DestFld);
        // Parameters are named after the destination fields and appear in map order in both texts,
        // so SQLite numbers them 1..n in that order.
        params.append(u':' + item.DestFld);
        sets.append(item.DestFld + QStringLiteral("=:") + item.DestFld);
    }
    FInsertSQL = QStringLiteral("insert into %1(%2) values(%3)").arg(FDestTbl, names.join(u','), params.join(u','));
    // The last assignment, the key's when a key field is set, becomes the where clause; e.g. map
    // A,B,ID gives update T set A=:A,B=:B where ID=:ID.
    const QString where = sets.isEmpty() ? QString() : sets.takeLast();
    FUpdateSQL = QStringLiteral("update %1 set %2 where %3").arg(FDestTbl, sets.join(u','), where);
}

// Answers the 1-based parameter of a destination field in the statements, or 0 when it is not
// mapped; ASrcIndex receives its source column or -1.
int TbwDataCloner::ParamIndexOfFld(const QString& ADestFld, int* ASrcIndex) const
{
    const QString name = ADestFld.trimmed().toUpper();
    for (int i = 0; i < FFldMaps.size(); ++i) {
        if (FFldMaps[i].DestFld == name) {
            if (ASrcIndex)
                *ASrcIndex = FFldMaps[i].SrcFldIndex;
            return i + 1;
        }
    }
    if (ASrcIndex)
        *ASrcIndex = -1;
    return 0;
}

void TbwDataCloner::BindKey(TSQLRequest& AReq, int AParam, const QVariant& AKey) const
{
    // A missing or SQL-null key binds NULL whatever the key type.
    if (!AKey.isValid() || SqlIsNull(AKey))
        AReq.BindNull(AParam);
    else if (FKeyFldType == ktInteger)
        AReq.BindInt64(AParam, AKey.toLongLong());
    else if (FKeyFldType == ktText && AKey.metaType().id() == QMetaType::QDateTime)
        AReq.BindText(AParam, LocalToUtcText(AKey.toDateTime()));
    else if (FKeyFldType == ktText)
        AReq.BindText(AParam, AKey.toString());
    else
        TSQLRequestHelper::PVV(AReq, AParam, AKey);
}

void TbwDataCloner::CopyFldVal(TSQLRequest& ASrc, TSQLRequest& ADest, int AParam, const TFieldMapItem& AItem)
{
    // Skipping the bind leaves the parameter NULL, since BindRecord cleared all bindings first.
    if (AItem.SrcFldIndex < 0 || ASrc.ColumnIsNull(AItem.SrcFldIndex))
        return;  // stays NULL
    const int col = AItem.SrcFldIndex;
    // The destination column's type, not the source's, chooses how the value is read and bound;
    // e.g. a source integer copied into a text column is bound as text.
    switch (AItem.DataType) {
    case ldtInteger:
    case ldtBoolean:
        ADest.BindInt64(AParam, ASrc.ColumnInt64(col));
        break;
    case ldtFloat:
        ADest.BindDouble(AParam, ASrc.ColumnDouble(col));
        break;
    case ldtText:
    case ldtDateTime:
    case ldtGuid:
        ADest.BindText(AParam, ASrc.ColumnText(col));
        break;
    case ldtBlob:
        ADest.BindBlob(AParam, ASrc.ColumnBlob(col));
        break;
    default:
        RaiseUnhandledBranch(QStringLiteral("TbwDataCloner.copy_fld_val"));
    }
}

void TbwDataCloner::BindRecord(TSQLRequest& ADest, const QVariant& ADestKey)
{
    // Reset and cleared so no value of the previous record stays bound.
    ADest.Reset();
    ADest.ClearBindings();
    const int count = static_cast<int>(FFldMaps.size());
    int filled = count;
    if (FKeyFldType != ktNone) {
        // The key takes the last parameter (count) and the other fields 1..count-1 in map order;
        // with no key every field is copied from the source.
        BindKey(ADest, count, ADestKey);
        filled = count - 1;
    }
    for (int i = 0; i < filled; ++i)
        CopyFldVal(FSrcReq, ADest, i + 1, FFldMaps[i]);
}

QVariant TbwDataCloner::CloneRecord(const QVariant& ASrcKeyVal, const QVariant& ADestKeyVal, bool ATryToMerge,
                                    const QVariant& AExtraParam)
{
    Verify(!FFldMaps.isEmpty(), "TbwDataCloner.CloneRecord: InitFieldMap first");
    // The statements are left reset on every way out. After a failed step
    // SQLite reports that failure again at the next reset, which would make
    // every later copy fail with it.
    TSQLRequest* dest = nullptr;
    const auto resetOnExit = qScopeGuard([&] {
        for (TSQLRequest* req : {&FSrcReq, &FDestExists, dest})
            if (req && req->IsPrepared())
                sqlite3_reset(req->Handle());
    });
    FSrcReq.Reset();
    FSrcReq.ClearBindings();
    BindKey(FSrcReq, 1, ASrcKeyVal);
    // Also reached through ids read from a damaged base: the text names the
    // base, the table and the key.
    VerifyMls(FSrcReq.Step() == SQLITE_ROW_RESULT, QStringLiteral("403\\NoSrcRec"),
              {FSrcKeyFld, ASrcKeyVal.toString(), FSrcTbl, FSrcDB.FileName()});

    // An invalid destination key means the record keeps its source key.
    const QVariant destKey = ADestKeyVal.isValid() ? ADestKeyVal : ASrcKeyVal;
    // With no key field, or a NULL key, the destination row cannot be looked up, so the record is
    // inserted and its new rowid answered.
    const bool nullKey = FKeyFldType == ktNone || SqlIsNull(destKey);
    bool update = false;
    if (ATryToMerge) {
        Verify(FKeyFldType != ktNone, "只有指定了合法的目标表定位字段才能执行合并操作");
        if (!nullKey) {
            if (!FDestExists.IsPrepared()) {
                // Prepared on the first merge only; it yields a row when the key already exists.
                FDestDB.Check(FDestExists.Prepare(FDestDB, QStringLiteral("select 1  where exists(select  1 from %1 "
                                                                          "where %2=?)")
                                                               .arg(FDestTbl, FDestKeyFld)),
                              QStringLiteral("TbwDataCloner.CloneRecord"));
            }
            FDestExists.Reset();
            FDestExists.ClearBindings();
            BindKey(FDestExists, 1, destKey);
            // An existing key turns the copy into an update of that row.
            update = FDestExists.Step() == SQLITE_ROW_RESULT;
            FDestExists.Reset();
        }
    }
    dest = update ? &FDestUpt : &FDestIns;
    if (!dest->IsPrepared())
        FDestDB.Check(dest->Prepare(FDestDB, update ? FUpdateSQL : FInsertSQL), QStringLiteral("TbwDataCloner"));
    BindRecord(*dest, destKey);
    // The callback runs after the standard bindings, so it can override any of them or bind extra
    // parameters, and it learns whether this is an update.
    if (OnBindUpdateParam)
        OnBindUpdateParam(*this, FSrcReq, AExtraParam, update, *dest);
    dest->Step();
    dest->Reset();
    FSrcReq.Reset();
    // Answers the rowid SQLite gave the inserted row when no key was bound, otherwise the
    // destination key used.
    if (!update && nullKey)
        return QVariant(FDestDB.LastInsertRowID());
    return destKey;
}
