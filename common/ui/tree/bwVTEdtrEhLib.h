#pragma once
// In-place cell editors of the program's trees: a text, number, date-time or
// combo-box editor per column, with the keys the trees expect:
// - Tab commits, moves to the next visible node (same column) and edits it
//   when it can be edited;
// - Enter commits and gives the focus back to the tree; Escape cancels;
// - Up and Down move the cursor (Left, Right) in the text editor; the other
//   editors keep them;
// - losing the focus commits only with AutoAcceptEdit, otherwise cancels;
//   so does a text editor destroyed while it still edits.
// The editor is at least 30 pixels wide and never reaches past the viewport.

#include <QHash>
#include <QPointer>
#include <QStyledItemDelegate>

class QTreeView;

enum TVTEditType : int {
    etUnknown = 0,
    etTextEditor = 1,
    etNumEditor = 2,
    etDateTimeEditor = 3,
    etComboEditor = 4,
};

class TbwTreeEditDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // Installs itself as the tree's item delegate.
    explicit TbwTreeEditDelegate(QTreeView* ATree);

    // The editor of a column (columns without one use the text editor). A
    // type outside 1..4 raises "不支持的TVTEditorType:%d".
    void SetColumnEditType(int AColumn, int AEditType);
    int ColumnEditType(int AColumn) const;
    // Items of the combo-box editor: display texts with their keys (item data).
    void SetComboItems(int AColumn, const QStringList& ATexts, const QVariantList& AKeys = {});

    // The most characters the text editor of a column takes (0: no limit).
    void SetColumnMaxLength(int AColumn, int ALength) { FMaxLengths.insert(AColumn, ALength); }

    void SetAutoAcceptEdit(bool AValue) { FAutoAccept = AValue; }
    bool AutoAcceptEdit() const { return FAutoAccept; }

    QWidget* createEditor(QWidget* AParent, const QStyleOptionViewItem& AOption,
                          const QModelIndex& AIndex) const override;
    void setEditorData(QWidget* AEditor, const QModelIndex& AIndex) const override;
    void setModelData(QWidget* AEditor, QAbstractItemModel* AModel, const QModelIndex& AIndex) const override;
    void updateEditorGeometry(QWidget* AEditor, const QStyleOptionViewItem& AOption,
                              const QModelIndex& AIndex) const override;
    void destroyEditor(QWidget* AEditor, const QModelIndex& AIndex) const override;

protected:
    bool eventFilter(QObject* AObject, QEvent* AEvent) override;

private:
    void finish(QWidget* AEditor, bool ACommit);
    void editNextVisible(const QModelIndex& AFrom);

    QPointer<QTreeView> FTree;
    QHash<int, int> FTypes;
    QHash<int, int> FMaxLengths;
    QHash<int, QPair<QStringList, QVariantList>> FComboItems;
    bool FAutoAccept = false;
};
