#pragma once
// The drop-down of a custom-group field: the field's group tree, with the
// cursor on the group the field's current path names. A double click (or
// Enter) accepts the current group and hands back its path; Escape or a
// click elsewhere closes without a choice.

#include <QFrame>
#include <QString>

class QTreeView;
class TMemTableEh;
class TMemTableModel;

class TValueListForm : public QFrame {
    Q_OBJECT
public:
    explicit TValueListForm(QWidget* AParent = nullptr);
    ~TValueListForm() override;

    // Loads the tree of AVL ("FC_VL"), moves to ACurValue ("CurValue") and
    // shows the drop-down at AGlobalPos, AWidth wide.
    void Execute(const QString& AVL, const QString& ACurValue, const QPoint& AGlobalPos, int AWidth);
    // The path of the current group ("" when none).
    QString CurValue() const;
    QTreeView* Tree() const { return FTree; }

signals:
    // The user accepted the path ("CurValue" on accept).
    void Accepted(const QString& APath);

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    void Accept();

    TMemTableEh* FTable;
    TMemTableModel* FModel;
    QTreeView* FTree;
};
