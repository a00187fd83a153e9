#pragma once
// The drop-down of the plan's file-name column: the entries of one disk
// folder, narrowed by a filter typed above them, one of which the user
// picks to re-link a row.

#include <QTimer>
#include <vector>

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

private:
    void ApplyFilter();
    void Pick();

    QLineEdit* FFilter = nullptr;
    QListWidget* FList = nullptr;
    QAction* FPickAction = nullptr;
    QTimer FRefilter;
    std::vector<FldrAnch::TFileListItem> FItems;
    FldrAnch::TFileListItem FPicked;
};
