#pragma once
// The calculator's list of recently calculated formulas with their
// parameters: rows shaped like TB_USERFML (a formula has FN_PEXPID 0, its
// parameters carry its FN_EXPID), most recent first by FN_SIBORD, stored as
// one blob of the notebase.

#include <QList>
#include <QString>
#include <memory>

#include "common/memtable/bwMemTable.h"
#include "editor/tools/calculator/tsCalcParams.h"

class TSQLDatabase;

class TCalcMruList {
public:
    static constexpr int MaxFormulas = 12;
    static constexpr qint64 BlobId = -35;

    TCalcMruList();
    ~TCalcMruList();
    TCalcMruList(const TCalcMruList&) = delete;
    TCalcMruList& operator=(const TCalcMruList&) = delete;

    // The stored list of ADB, or an empty one shaped like TB_USERFML; a
    // damaged stored list is logged and left for the next save to replace.
    void Load(TSQLDatabase& ADB);

    // After a successful calculation: moves a listed expression (ignoring
    // case; its listed text stays) or adds a new one on top, replaces its
    // parameters with AParams and drops the oldest formula beyond the limit.
    // An empty expression changes nothing.
    void Add(const QString& AExpression, const QList<TCalcParam>& AParams);

    struct TEntry {
        qint64 ExpId = 0;
        QString Expression;
    };
    // The formulas, most recent first.
    QList<TEntry> Formulas() const;
    // The parameters stored with formula AExpId, in their order.
    QList<TCalcParam> Params(qint64 AExpId) const;

    // Set by any change; saving does not clear it.
    bool Modified() const { return FModified; }
    // Stores the list as its blob (LZMA packed) when it was modified.
    void SaveToDB(TSQLDatabase& ADB);

    TMemTableEh& Table() { return *FTable; }

private:
    int rowOf(qint64 AExpId) const;
    void deleteParams(qint64 AExpId);
    void appendRow(const QVariantList& AValues);

    std::unique_ptr<TMemTableEh> FTable;
    bool FModified = false;
};
