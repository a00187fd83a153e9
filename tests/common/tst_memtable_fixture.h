/*
 * Builds in-memory node tables for the tests, with no database behind them. NewNodeTable opens a
 * table and loads fixed rows, leaving it on its first record. Column, Ints and Texts read one
 * field over every record in table order; Ints turns SQL nulls into -999 and Texts turns them into
 * "<null>", so expectations can hold nulls as plain list entries.
 */
#pragma once
// A small in-memory table for the tests: FN_ID (auto-increment), FN_PID,
// FN_SIBORD, FC_NAME.

#include <QVariantList>
#include <memory>

#include "common/memtable/bwMemTable.h"
#include "common/sqlite/bwSQLite3.h"

inline TMTFieldDef MtField(const QString& AName, int AType, bool AAutoInc = false)
{
    TMTFieldDef def;
    def.Name = AName;
    def.DataType = AType;
    def.AutoInc = AAutoInc;
    return def;
}

// Rows are (id, parent, order, name).
inline std::unique_ptr<TMemTableEh> NewNodeTable(const QList<QVariantList>& ARows)
{
    // The field order here is the order that each row's values must follow: id, parent, order,
    // name.
    auto t = std::make_unique<TMemTableEh>();
    t->AddField(MtField("FN_ID", ldtInteger, true));
    t->AddField(MtField("FN_PID", ldtInteger));
    t->AddField(MtField("FN_SIBORD", ldtInteger));
    t->AddField(MtField("FC_NAME", ldtText));
    t->Open();
    // The rows go in as fetched records through AppendFetchedRecord and EndFetch, not through
    // Append and Post.
    for (const QVariantList& row : ARows)
        t->AppendFetchedRecord(row);
    t->EndFetch();
    t->First();
    return t;
}

// The values of one field over all records, in table order.
inline QVariantList Column(const TMemTableEh& ATable, const QString& AField)
{
    QVariantList values;
    const int f = ATable.FieldIndex(AField);
    for (int r = 0; r < ATable.RecordCount(); ++r)
        values.append(ATable.Rec(r)->Values.at(f));
    return values;
}

inline QList<qint64> Ints(const TMemTableEh& ATable, const QString& AField)
{
    QList<qint64> values;
    for (const QVariant& v : Column(ATable, AField))
        values.append(SqlIsNull(v) ? -999 : v.toLongLong());
    return values;
}

inline QStringList Texts(const TMemTableEh& ATable, const QString& AField)
{
    QStringList values;
    for (const QVariant& v : Column(ATable, AField))
        values.append(SqlIsNull(v) ? QStringLiteral("<null>") : v.toString());
    return values;
}
