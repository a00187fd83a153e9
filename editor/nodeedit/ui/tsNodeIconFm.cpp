/*
 * Fills a list with one entry per picture from Pictures::Node, each carrying its index as tooltip
 * and user data. It preselects the row named by the int Param2 points to, when that is in range,
 * and on accept writes the first selected entry's index back through Param2. OK follows the
 * selection, and a double click or OK runs accept inside GuardCall.
 */
#include "editor/nodeedit/ui/tsNodeIconFm.h"

#include <QListWidget>

#include "common/base/bwExc.h"
#include "common/ui/mls/bwMlsCtrls.h"
#include "common/ui/pictures/bwPictures.h"
#include "ui_tsNodeIconFm.h"

TNodeIconForm::TNodeIconForm(QWidget* AOwner, void* P2, void* P3)
    : TQuarnForm(AOwner, P2, P3), ui(std::make_unique<Ui::TNodeIconForm>())
{
    ui->setupUi(this);
    TransCtrls({this, ui->btnOk, ui->btnCancel});
    const int count = Pictures::NodeCount();
    for (int i = 0; i < count; ++i) {
        auto* item = new QListWidgetItem(Pictures::Node(i), QString(), ui->lvIcons);
        item->setToolTip(QString::number(i));
        item->setData(Qt::UserRole, i);
    }
    // Param2 may be null, and an out-of-range value such as -1 or count leaves nothing selected,
    // so OK starts disabled.
    const int* current = static_cast<const int*>(Param2);
    if (current && *current >= 0 && *current < count)
        ui->lvIcons->setCurrentRow(*current);
    connect(ui->lvIcons, &QListWidget::itemSelectionChanged, this, [this] { UpdateOk(); });
    connect(ui->lvIcons, &QListWidget::itemDoubleClicked, this, [this] { GuardCall([this] { accept(); }); });
    connect(ui->btnOk, &QPushButton::clicked, this, [this] { GuardCall([this] { accept(); }); });
    connect(ui->btnCancel, &QPushButton::clicked, this, [this] { reject(); });
    UpdateOk();
}

TNodeIconForm::~TNodeIconForm() = default;

QListWidget* TNodeIconForm::IconList() const
{
    return ui->lvIcons;
}

void TNodeIconForm::UpdateOk()
{
    ui->btnOk->setEnabled(!ui->lvIcons->selectedItems().isEmpty());
}

void TNodeIconForm::accept()
{
    const QList<QListWidgetItem*> chosen = ui->lvIcons->selectedItems();
    // With nothing selected the form stays open and Param2 keeps its entry value.
    if (chosen.isEmpty())
        return;
    if (auto* index = static_cast<int*>(Param2))
        *index = chosen.first()->data(Qt::UserRole).toInt();
    TQuarnForm::accept();
}
