#pragma once
// The filter row of a grid: one edit above each shown column. A row of the
// grid stays shown while the text of every column whose edit is not blank
// contains that edit's text (ignoring case). Rows are hidden in the view only,
// so the model and the table behind it keep every record; the grid's current
// row moves off a row the filter hides.

#include <QList>
#include <QWidget>

class QLineEdit;
class QTableView;

class TbwGridFilterRow : public QWidget {
    Q_OBJECT
public:
    // Place the row straight above AGrid, as wide as the grid.
    explicit TbwGridFilterRow(QTableView* AGrid, QWidget* AParent = nullptr);

    // The edit above the model column AColumn; nullptr when there is none.
    QLineEdit* Edit(int AColumn) const;
    // Hides the rows that do not match; runs after every edit and model reset.
    void Apply();

protected:
    void resizeEvent(QResizeEvent* AEvent) override;
    void showEvent(QShowEvent* AEvent) override;

private:
    void SyncEdits();
    void Place();

    QTableView* FGrid;
    QList<QLineEdit*> FEdits;  // by model column
};
