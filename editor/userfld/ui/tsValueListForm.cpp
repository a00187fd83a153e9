/*
 * Shows a group table as a read-only tree in a popup frame. Execute loads a value list into the
 * table, selects the row for the current path or else the first row, then sizes and shows the
 * popup. A double click or Enter calls Accept, which hides the popup and emits the current group's
 * path. Escape only hides it.
 */
#include "editor/userfld/ui/tsValueListForm.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QTreeView>
#include <QVBoxLayout>

#include "common/base/bwExc.h"
#include "common/memtable/bwMemTable.h"
#include "common/memtable/bwMemTableModel.h"
#include "common/mls/bwMls.h"
#include "editor/userfld/tsGroupTree.h"
#include "editor/userfld/tsUserFldCfg.h"

// Qt::Popup makes the frame a popup window that closes when the user clicks outside it.
TValueListForm::TValueListForm(QWidget* AParent)
    : QFrame(AParent, Qt::Popup), FTable(new TMemTableEh(this)), FModel(nullptr), FTree(new QTreeView(this))
{
    setObjectName(QStringLiteral("TValueListForm"));
    setFrameShape(QFrame::Box);
    // DefineGroupTable sets up the columns, including FC_GRPNAME. The table is made read-only, and
    // the tree has no edit triggers.
    DefineGroupTable(*FTable);
    FTable->FieldDef(FTable->FieldIndexChecked(QStringLiteral("FC_GRPNAME"))).DisplayLabel =
        MlsInst()->Smpt(QStringLiteral("430\\FC_GRPNAME"));
    FTable->SetReadOnly(true);
    FModel = new TMemTableModel(FTable, this);
    FTree->setObjectName(QStringLiteral("tvGroups"));
    FTree->setModel(FModel);
    FTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Every column except FC_GRPNAME is hidden.
    const int nameCol = FTable->FieldIndex(QStringLiteral("FC_GRPNAME"));
    for (int col = 0; col < FModel->columnCount(); ++col)
        FTree->setColumnHidden(col, col != nameCol);
    // The view indents in its tree column only, the id column by default,
    // which is hidden: the names would show flat.
    FTree->setTreePosition(nameCol);
    FTree->header()->setStretchLastSection(true);
    FTree->installEventFilter(this);
    connect(FTree, &QTreeView::doubleClicked, this, [this] { GuardCall([this] { Accept(); }); });
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(1, 1, 1, 1);
    box->addWidget(FTree);
    resize(200, 220);
}

TValueListForm::~TValueListForm() = default;

void TValueListForm::Execute(const QString& AVL, const QString& ACurValue, const QPoint& AGlobalPos, int AWidth)
{
    // The table is reloaded on each Execute, so one popup serves different fields.
    LoadGroupItems(AVL, uftCustGroup, *FTable);
    FTree->expandAll();
    // The selection is cleared first, so a row from an earlier run does not stay current.
    FTree->setCurrentIndex(QModelIndex());
    if (!ACurValue.isEmpty() && LocateGroupPath(*FTable, ACurValue))
        FTree->setCurrentIndex(FModel->IndexOfRec(FTable->CurRec(), FTable->FieldIndex(QStringLiteral("FC_GRPNAME"))));
    else if (FModel->rowCount() > 0)
        FTree->setCurrentIndex(FModel->index(0, FTable->FieldIndex(QStringLiteral("FC_GRPNAME"))));
    // The width is at least 120 pixels, e.g. AWidth 80 gives 120 and AWidth 300 gives 300. The
    // current height is kept.
    resize(qMax(AWidth, 120), height());
    move(AGlobalPos);
    show();
    FTree->setFocus();
}

QString TValueListForm::CurValue() const
{
    const TMemRec* rec = FModel->RecOfIndex(FTree->currentIndex());
    return rec ? GroupPath(*FTable, rec) : QString();
}

void TValueListForm::Accept()
{
    const QString path = CurValue();
    // With no current row the path is empty: the popup stays open and nothing is emitted.
    if (path.isEmpty())
        return;
    hide();
    emit Accepted(path);
}

// Enter and Escape on the tree are consumed here and never reach the view.
bool TValueListForm::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    if (AWatched == FTree && AEvent->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(AEvent)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            GuardCall([this] { Accept(); });
            return true;
        }
        if (key == Qt::Key_Escape) {
            hide();
            return true;
        }
    }
    return QFrame::eventFilter(AWatched, AEvent);
}
