#pragma once
// A Qt item model over an in-memory table: one row per record and one column
// per field; a tree (by the table's key and parent fields) when the table is
// in tree mode, flat otherwise. Records whose parent is missing are top-level;
// records caught in a parent cycle are not shown. Edits made through the model
// edit and post the record in the table (a failure goes to the exception hook
// and the edit is refused).

#include <QAbstractItemModel>
#include <QHash>
#include <QList>
#include <QPointer>

#include "common/base/bwDynVars.h"
#include "common/memtable/bwMemTable.h"

class TMemTableModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit TMemTableModel(TMemTableEh* ATable, QObject* AParent = nullptr);
    ~TMemTableModel() override;

    TMemTableEh* Table() const { return FTable; }
    bool IsTree() const { return FTree; }
    // The record an index shows (nullptr for the root or an invalid index).
    TMemRec* RecOfIndex(const QModelIndex& AIndex) const;
    QModelIndex IndexOfRec(const TMemRec* ARec, int AColumn = 0) const;
    TDynVars& DynProps() { return FDynProps; }

    QModelIndex index(int ARow, int AColumn, const QModelIndex& AParent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& AChild) const override;
    int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
    int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
    QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& AIndex) const override;
    QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole = Qt::DisplayRole) const override;

private:
    void OnAboutToReset();
    void OnReset();
    void OnRecordChanged(int ARecNo);
    void Rebuild();
    QString KeyText(const TMemRec* ARec, int AField) const;
    const QList<TMemRec*>& ChildrenOf(const TMemRec* AParent) const;

    QPointer<TMemTableEh> FTable;
    bool FTree = false;
    bool FInReset = false;
    int FKeyField = -1;
    int FParentField = -1;
    QHash<const TMemRec*, QList<TMemRec*>> FChildren;  // nullptr: the top level
    QHash<const TMemRec*, TMemRec*> FParentOf;
    QHash<const TMemRec*, int> FRowOf;
    QHash<const TMemRec*, QString> FParentKeyOf;  // to notice a record moving in the tree
    TDynVars FDynProps;
};
