#include "editor/attach/ui/tsGridCursor.h"

#include <QHeaderView>
#include <QItemSelectionModel>
#include <QTableView>

#include "common/base/bwExc.h"
#include "common/memtable/bwMemTable.h"
#include "common/memtable/bwMemTableModel.h"

namespace {

// The column the current cell stays in: its own while shown, else the first
// shown one. A cell of a hidden column has no place, so the grid cannot
// scroll it into view.
int ShownColumn(const QTableView* AGrid)
{
    const int column = AGrid->currentIndex().column();
    if (column >= 0 && !AGrid->isColumnHidden(column))
        return column;
    const QHeaderView* header = AGrid->horizontalHeader();
    for (int visual = 0; visual < header->count(); ++visual)
        if (!header->isSectionHidden(header->logicalIndex(visual)))
            return header->logicalIndex(visual);
    return 0;
}

// Puts the grid's current row on the table's record.
void ShowTableCursor(TMemTableEh* ATable, QTableView* AGrid, TMemTableModel* AModel)
{
    if (!ATable->HasCurrent())
        return;
    const QModelIndex index = AModel->IndexOfRec(ATable->CurRec(), ShownColumn(AGrid));
    if (index.isValid() && AGrid->currentIndex().row() != index.row())
        AGrid->setCurrentIndex(index);
}

}  // namespace

void FollowTableCursor(QObject* AContext, QTableView* AGrid, TMemTableModel* AModel, std::function<void()> AOnMove)
{
    TMemTableEh* table = AModel->Table();
    QObject::connect(AGrid->selectionModel(), &QItemSelectionModel::currentRowChanged, AContext,
                     [table, AModel, AGrid, AOnMove](const QModelIndex& ACurrent) {
                         TMemRec* rec = AModel->RecOfIndex(ACurrent);
                         if (rec && rec != table->CurRec()) {
                             // The pending edit belongs to the row being left: it is
                             // posted before the cursor follows. The post may re-sort,
                             // so the target is found by its record afterwards.
                             const bool moved = GuardCall([&] {
                                 table->CheckBrowseMode();
                                 const int recNo = table->IndexOfRec(rec);
                                 if (recNo >= 0)
                                     table->SetRecNo(recNo);
                             });
                             if (!moved)
                                 ShowTableCursor(table, AGrid, AModel);
                         }
                         AOnMove();
                     });
    QObject::connect(table, &TMemTableEh::CurrentChanged, AContext, [table, AModel, AGrid, AOnMove] {
        ShowTableCursor(table, AGrid, AModel);
        AOnMove();
    });
    // A reset (a re-sort after a post) leaves the grid without a current row
    // while the table keeps its record.
    QObject::connect(AModel, &QAbstractItemModel::modelReset, AContext,
                     [AModel, AGrid] {
                         // The model resets also while its table is being destroyed.
                         if (TMemTableEh* current = AModel->Table())
                             ShowTableCursor(current, AGrid, AModel);
                     });
    QObject::connect(table, &TMemTableEh::StateChanged, AContext, AOnMove);
}
