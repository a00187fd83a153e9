#pragma once
// TNodeIconForm: picks a node icon from the common node icon list. P2 points
// to an int: the current icon on entry (selected when it is in the list),
// the chosen icon after OK. A double click on an icon chooses it; OK is
// enabled only while an icon is selected.

#include <memory>

#include "common/ui/forms/bwForms.h"

namespace Ui {
class TNodeIconForm;
}
class QListWidget;

class TNodeIconForm : public TQuarnForm {
    Q_OBJECT
public:
    explicit TNodeIconForm(QWidget* AOwner = nullptr, void* P2 = nullptr, void* P3 = nullptr);
    ~TNodeIconForm() override;

    QListWidget* IconList() const;
    void accept() override;

private:
    void UpdateOk();

    std::unique_ptr<Ui::TNodeIconForm> ui;
};
