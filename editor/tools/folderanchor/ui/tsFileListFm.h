#pragma once
// The drop-down of the plan's file-name column: the entries of one disk
// folder, narrowed by a filter typed above them, one of which the user
// picks to re-link a row.

#include <vector>

#include "common/msg/bwDelayedMsg.h"
#include "common/ui/forms/bwForms.h"
#include "editor/tools/folderanchor/tsFldrAnchMapping.h"

class QLineEdit;
class QListWidget;

class TFileListForm : public TQuarnForm {
    Q_OBJECT
public:
    explicit TFileListForm(QWidget* AOwner = nullptr, void* P2 = nullptr, void* P3 = nullptr);

    // Fills the list and makes ACurrent (ignoring case) the current entry.
    void SetFiles(std::vector<FldrAnch::TFileListItem> AItems, const QString& ACurrent);
    // The picked entry, valid after OK.
    const FldrAnch::TFileListItem& Picked() const { return FPicked; }

    void WndProc(TbwMessage& AMsg) override;

private:
    void ApplyFilter();
    void Pick();

    QLineEdit* FFilter = nullptr;
    QListWidget* FList = nullptr;
    QAction* FPickAction = nullptr;
    // Typing narrows the list once the keys have paused, not on every key.
    TDelayedWakeUp FNeedRefilter{this, 330, 100, 300};
    std::vector<FldrAnch::TFileListItem> FItems;
    FldrAnch::TFileListItem FPicked;
};
