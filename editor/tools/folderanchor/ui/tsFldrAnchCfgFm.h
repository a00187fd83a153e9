#pragma once
// The folder-anchor dialog: the anchor's title, folder and masks on one
// page, on the other the plan that pairs its shortcut nodes with the disk,
// written into the base only by OK.

#include <memory>

#include "common/ui/forms/bwForms.h"
#include "editor/tools/folderanchor/tsFldrAnchMapping.h"

class QAction;
class QTreeWidgetItem;
class TDocbaseDM;
namespace Ui {
class TFldrAnchCfgForm;
}

// The dialog's parameter record.
struct TFldrAnchCfgFormRec {
    TDocbaseDM* Docbase = nullptr;
    qint32 AnchorId = 0;
    // False opens the plan and refreshes it at once.
    bool SettingsPage = true;
};

class TFldrAnchCfgForm : public TQuarnForm {
    Q_OBJECT
public:
    // P2 points to a TFldrAnchCfgFormRec.
    explicit TFldrAnchCfgForm(QWidget* AOwner = nullptr, void* P2 = nullptr, void* P3 = nullptr);
    ~TFldrAnchCfgForm() override;

    FldrAnch::TMappingTree* Mapping() const { return FMapping.get(); }
    QAction* Action(const QString& AName) const;
    // Waits while a refresh runs: the walk still uses the dialog.
    void reject() override;

private:
    FldrAnch::TAnchorConfig Config() const;
    FldrAnch::TMaskFilter Masks() const;
    FldrAnch::TMappingRow* FocusedRow() const;
    void LoadAnchorConfig();
    void RefreshMapping(FldrAnch::TMappingRow* ARow);
    void ShowMapping();
    void AddItems(QTreeWidgetItem* AParent, FldrAnch::TMappingRow* ARow);
    // Lists beneath the plan what its last refresh left out, and why.
    void ShowLeftOut();
    void UpdateActions();
    // Puts the file-name cell's drop-down button on ACurrent's row.
    void MoveDropButton(QTreeWidgetItem* ACurrent);
    // The drop-down of the file-name column: re-links ARow to the entry the
    // user picks among its folder's entries.
    void PickFile(FldrAnch::TMappingRow* ARow);
    void DeleteMapping();
    void DeleteAll(bool AEmptyFolders);
    void Save();

    std::unique_ptr<Ui::TFldrAnchCfgForm> FUi;
    TFldrAnchCfgFormRec* FFormRec = nullptr;
    std::unique_ptr<FldrAnch::TMappingTree> FMapping;
    QStringList FReconOperStr;
    QList<QAction*> FActions;
    bool FAnchChanged = false;
    bool FCfgChanged = false;
    // The row whose file-name cell shows the drop-down button.
    QTreeWidgetItem* FDropItem = nullptr;
    // A refresh is walking the disk (and letting events run).
    bool FRefreshing = false;
};

// Shows the dialog for anchor AAnchorId of ADocbase; true on OK.
bool EditFolderAnchor(QWidget* AOwner, TDocbaseDM* ADocbase, qint32 AAnchorId, bool ASettingsPage);
