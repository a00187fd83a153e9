/*
 * Builds a small picker dialog with a filter box, a captioned list and pick and close buttons.
 * SetFiles stores the full entry vector and rebuilds the list. Typing in the filter only marks a
 * refilter as needed; the delayed wake-up later reaches WndProc, which calls ApplyFilter.
 * ApplyFilter rebuilds the rows from FilterFileList over the stored entries and keeps the current
 * row by exact name. Pick is reached from the button or a click; it copies the current row's node
 * type and name into FPicked and accepts.
 */
#include "editor/tools/folderanchor/ui/tsFileListFm.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "common/base/bwExc.h"
#include "common/base/bwMlsText.h"
#include "common/msg/bwAppMsgs.h"
#include "common/ui/mls/bwAction.h"

TFileListForm::TFileListForm(QWidget* AOwner, void* P2, void* P3) : TQuarnForm(AOwner, P2, P3)
{
    auto* box = new QVBoxLayout(this);
    FFilter = new QLineEdit(this);
    FFilter->setObjectName(QStringLiteral("edtFilter"));
    FFilter->setPlaceholderText(MlsText(QStringLiteral("439\\Filter")));
    FFilter->setToolTip(MlsText(QStringLiteral("439\\FilterFile")));
    FList = new QListWidget(this);
    FList->setObjectName(QStringLiteral("grdFiles"));
    // The list's column caption.
    auto* caption = new QLabel(MlsText(QStringLiteral("401\\FileName")), this);
    caption->setObjectName(QStringLiteral("lblFileName"));
    caption->setBuddy(FList);
    FList->setAccessibleName(caption->text());
    box->addWidget(FFilter);
    box->addWidget(caption);
    box->addWidget(FList);
    auto* buttons = new QHBoxLayout;
    auto* pick = new QPushButton(this);
    pick->setObjectName(QStringLiteral("btnPickFile"));
    auto* close = new QPushButton(this);
    close->setObjectName(QStringLiteral("btnClose"));
    buttons->addStretch();
    buttons->addWidget(pick);
    buttons->addWidget(close);
    box->addLayout(buttons);
    FPickAction = AddButtonAction(this, "actPickFile", "401\\SelFile", pick, [this] { Pick(); });
    AddButtonAction(this, "actClose", "401\\actClose", close, [this] { reject(); });

    // This only flags the refilter. The list is rebuilt when the delayed wake-up arrives in
    // WndProc.
    connect(FFilter, &QLineEdit::textChanged, this, [this] { FNeedRefilter.Need(); });
    connect(FList, &QListWidget::currentRowChanged, this,
            [this](int ARow) { FPickAction->setEnabled(ARow >= 0); });
    // A single click picks at once and closes the dialog.
    connect(FList, &QListWidget::itemClicked, this, [this] { GuardCall([this] { Pick(); }); });
    FPickAction->setEnabled(false);
}

void TFileListForm::SetFiles(std::vector<FldrAnch::TFileListItem> AItems, const QString& ACurrent)
{
    FItems = std::move(AItems);
    FFilter->clear();
    // Drops any refilter that the clear() above just requested, since ApplyFilter runs right away.
    FNeedRefilter.Done();
    ApplyFilter();
    // Matches ignoring case, unlike ApplyFilter's exact match. If several rows match, the last one
    // ends up current.
    for (int i = 0; i < FList->count(); ++i)
        if (FList->item(i)->text().compare(ACurrent, Qt::CaseInsensitive) == 0)
            FList->setCurrentRow(i);
}

void TFileListForm::WndProc(TbwMessage& AMsg)
{
    if (AMsg.MsgId == AM_WakeUp) {
        // Wake-ups are consumed here and never passed to the base form; the list is rebuilt only
        // when WakeUp returns true.
        if (FNeedRefilter.WakeUp())
            ApplyFilter();
        return;
    }
    TQuarnForm::WndProc(AMsg);
}

void TFileListForm::ApplyFilter()
{
    // Read before clear() so that the same entry stays current if it survives the new filter. The
    // match is by exact text.
    const QString current = FList->currentItem() ? FList->currentItem()->text() : QString();
    FList->clear();
    for (const FldrAnch::TFileListItem& item : FldrAnch::FilterFileList(FItems, FFilter->text())) {
        auto* row = new QListWidgetItem(item.FC_FILENAME, FList);
        // The node type travels in the item, so Pick can return it without searching FItems.
        row->setData(Qt::UserRole, item.FN_NODETYPE);
        if (item.FN_NODETYPE == ntFolderShortCut) {
            QFont bold = row->font();
            bold.setBold(true);
            row->setFont(bold);
        }
        if (item.FC_FILENAME == current)
            FList->setCurrentItem(row);
    }
    // Disabled whenever the filter leaves no current row.
    FPickAction->setEnabled(FList->currentRow() >= 0);
}

void TFileListForm::Pick()
{
    QListWidgetItem* item = FList->currentItem();
    if (!item)
        return;
    FPicked = {item->data(Qt::UserRole).toInt(), item->text()};
    accept();
}
