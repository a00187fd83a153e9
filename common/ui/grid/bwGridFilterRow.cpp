/*
 * Keeps one line edit above each model column of a table view and hides the view's rows whose
 * cells do not contain the typed texts. The constructor ties header, scroll-bar and model signals
 * to this widget. SyncEdits matches the number of edits to the column count, Place lays each edit
 * over its column's current section, and Apply recomputes which rows are hidden whenever an edit's
 * text changes. The edits are kept in model-column order, so edit i always filters column i
 * wherever the user has moved that section.
 */
#include "common/ui/grid/bwGridFilterRow.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableView>

TbwGridFilterRow::TbwGridFilterRow(QTableView* AGrid, QWidget* AParent) : QWidget(AParent), FGrid(AGrid)
{
    setObjectName(QStringLiteral("pnlFilterRow"));
    QLineEdit probe;
    // The row takes the height a default line edit asks for, so edits placed at full row height
    // look like ordinary edits.
    setFixedHeight(probe.sizeHint().height());
    QHeaderView* header = AGrid->horizontalHeader();
    connect(header, &QHeaderView::sectionResized, this, &TbwGridFilterRow::Place);
    connect(header, &QHeaderView::sectionMoved, this, &TbwGridFilterRow::Place);
    connect(header, &QHeaderView::geometriesChanged, this, &TbwGridFilterRow::Place);
    // A change in the column count can add or drop edits, and those must exist before Place can
    // position them.
    connect(header, &QHeaderView::sectionCountChanged, this, [this] {
        SyncEdits();
        Place();
    });
    // Horizontal scrolling shifts every section's viewport position, so the edits are moved along
    // with their columns.
    connect(AGrid->horizontalScrollBar(), &QScrollBar::valueChanged, this, &TbwGridFilterRow::Place);
    // A reset shows every row again, and may bring other columns.
    connect(AGrid->model(), &QAbstractItemModel::modelReset, this, [this] {
        SyncEdits();
        Apply();
        Place();
    });
    // Only creates the edits; positioning waits for showEvent or resizeEvent to call Place.
    SyncEdits();
}

QLineEdit* TbwGridFilterRow::Edit(int AColumn) const
{
    // QList::value gives nullptr for an index outside the list, such as a negative column or one
    // past the last.
    return FEdits.value(AColumn);
}

void TbwGridFilterRow::SyncEdits()
{
    const int columns = FGrid->model()->columnCount();
    // Surplus edits are taken from the end, so the remaining ones keep their columns; new edits
    // are named by position, e.g. the fourth becomes edtFilter3.
    while (FEdits.size() > columns)
        delete FEdits.takeLast();
    while (FEdits.size() < columns) {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QStringLiteral("edtFilter%1").arg(FEdits.size()));
        edit->setClearButtonEnabled(true);
        connect(edit, &QLineEdit::textChanged, this, &TbwGridFilterRow::Apply);
        FEdits.append(edit);
    }
}

void TbwGridFilterRow::Place()
{
    const QHeaderView* header = FGrid->horizontalHeader();
    // Section positions count from the grid's viewport.
    const int origin = FGrid->viewport()->mapTo(FGrid, QPoint()).x() + FGrid->x() - x();
    for (int col = 0; col < FEdits.size(); ++col) {
        QLineEdit* edit = FEdits.at(col);
        if (header->isSectionHidden(col) || col >= header->count()) {
            edit->hide();
            continue;
        }
        // sectionViewportPosition already includes the scroll offset, so a column scrolled off to
        // the left gets a negative x.
        edit->setGeometry(origin + header->sectionViewportPosition(col), 0, header->sectionSize(col), height());
        edit->show();
    }
}

void TbwGridFilterRow::Apply()
{
    QList<QPair<int, QString>> filters;
    for (int col = 0; col < FEdits.size(); ++col) {
        const QString text = FEdits.at(col)->text().trimmed();
        // Blank or whitespace-only edits, and edits over hidden columns, do not filter.
        if (!text.isEmpty() && !FGrid->horizontalHeader()->isSectionHidden(col))
            filters.append({col, text});
    }
    const QAbstractItemModel* model = FGrid->model();
    int firstShown = -1;
    for (int row = 0; row < model->rowCount(); ++row) {
        bool shown = true;
        for (const auto& [col, text] : filters) {
            if (!model->index(row, col).data().toString().contains(text, Qt::CaseInsensitive)) {
                shown = false;
                break;
            }
        }
        // With no filters every row is shown, which also undoes earlier hiding.
        FGrid->setRowHidden(row, !shown);
        if (shown && firstShown < 0)
            firstShown = row;
    }
    const QModelIndex current = FGrid->currentIndex();
    // If the filter hid the current row, the current cell moves to the first shown row in the same
    // column; when no row is shown, it stays where it is.
    if (firstShown >= 0 && current.isValid() && FGrid->isRowHidden(current.row()))
        FGrid->setCurrentIndex(model->index(firstShown, current.column()));
}

void TbwGridFilterRow::resizeEvent(QResizeEvent* AEvent)
{
    QWidget::resizeEvent(AEvent);
    Place();
}

void TbwGridFilterRow::showEvent(QShowEvent* AEvent)
{
    QWidget::showEvent(AEvent);
    Place();
}
