#pragma once
// The maintenance dialog of the quick-access lists: the often-used groups
// (insert, edit, delete), the often-used entries (edit, delete; a group
// picked from the groups or none) and the recent entries (delete). Each
// page's grid works on an in-memory table written straight to the notebase;
// the page shown is the dialog's focus dataset, on which the record buttons
// act.

#include <QHash>
#include <memory>

#include "common/ui/forms/bwForms.h"

class QAction;
class QTableView;
class TbwKeyPickColumn;
class TbwSQLiteDataDriverEh;
class TMemTableModel;
namespace Ui {
class TQAMaintFm;
}

// The dialog's parameter record: which list it opens on (1 often used,
// 2 recent).
struct TQAMaintFmRec {
    quint8 QAType = 1;
};

class TQAMaintFm : public TDBQuarnForm {
    Q_OBJECT
public:
    // P2 points to a TQAMaintFmRec; a QAType other than 1 or 2 raises the
    // unhandled-branch error.
    explicit TQAMaintFm(QWidget* AOwner = nullptr, void* P2 = nullptr, void* P3 = nullptr);
    ~TQAMaintFm() override;

    TMemTableEh* GroupTable() const { return FGroup.get(); }
    TMemTableEh* OftenTable() const { return FOften.get(); }
    TMemTableEh* MruTable() const { return FMru.get(); }
    // The group column's choices: key 0 (none) first, then every group.
    const TbwKeyPickColumn* GroupPicks() const { return FGroupPicks; }

    void reject() override;

private:
    void SwitchFocus(int AIndex);
    void UpdateButtons();
    void RebuildGroupPicks();
    void InsertGroup();
    void DeleteCurrent();
    void PostCurrent();
    void CancelCurrent();
    QTableView* GridOf(const TMemTableEh* ATable) const;

    std::unique_ptr<Ui::TQAMaintFm> FUi;
    std::unique_ptr<TMemTableEh> FGroup;
    std::unique_ptr<TMemTableEh> FOften;
    std::unique_ptr<TMemTableEh> FMru;
    std::unique_ptr<TbwSQLiteDataDriverEh> FGroupDriver;
    std::unique_ptr<TbwSQLiteDataDriverEh> FOftenDriver;
    std::unique_ptr<TbwSQLiteDataDriverEh> FMruDriver;
    QList<TMemTableModel*> FModels;
    TbwKeyPickColumn* FGroupPicks = nullptr;
    // Each group's order, by group id.
    QHash<qint64, qint64> FGroupOrders;
    int FPageIndex = -1;
    bool FSwitchingBack = false;
    bool FOftenNeedsReload = false;
};

// Shows the dialog modally over AOwner on the list AQAType.
void ShowQAMaint(QWidget* AOwner, int AQAType);
