#include "editor/attach/ui/tsGridCursor.h"

#include <QItemSelectionModel>
#include <QTableView>

#include "common/memtable/bwMemTable.h"
#include "common/memtable/bwMemTableModel.h"

void FollowTableCursor(QObject* AContext, QTableView* AGrid, TMemTableModel* AModel, std::function<void()> AOnMove)
{
    TMemTableEh* table = AModel->Table();
    QObject::connect(AGrid->selectionModel(), &QItemSelectionModel::currentRowChanged, AContext,
                     [table, AModel, AOnMove](const QModelIndex& ACurrent) {
                         if (TMemRec* rec = AModel->RecOfIndex(ACurrent)) {
                             const int recNo = table->IndexOfRec(rec);
                             if (recNo >= 0 && recNo != table->RecNo() && !table->IsEditing())
                                 table->SetRecNo(recNo);
                         }
                         AOnMove();
                     });
    QObject::connect(table, &TMemTableEh::CurrentChanged, AContext, [table, AModel, AGrid, AOnMove] {
        if (table->HasCurrent()) {
            const QModelIndex index = AModel->IndexOfRec(table->CurRec(), AGrid->currentIndex().column() < 0
                                                                              ? 0
                                                                              : AGrid->currentIndex().column());
            if (index.isValid() && AGrid->currentIndex().row() != index.row())
                AGrid->setCurrentIndex(index);
        }
        AOnMove();
    });
    QObject::connect(table, &TMemTableEh::StateChanged, AContext, AOnMove);
}
