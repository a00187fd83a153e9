#pragma once
// Cell editors of the user-field grids: columns that are shown but not
// edited, and the data-type column shown by its texts and edited with a
// combo box of the user-field types.

#include <QSet>
#include <QStyledItemDelegate>

class TUserFldGridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // ATypeColumn: the data-type column (-1 none); AReadOnlyColumns: no editor.
    TUserFldGridDelegate(int ATypeColumn, QSet<int> AReadOnlyColumns, QObject* AParent);

    QWidget* createEditor(QWidget* AParent, const QStyleOptionViewItem& AOption,
                          const QModelIndex& AIndex) const override;
    void setEditorData(QWidget* AEditor, const QModelIndex& AIndex) const override;
    void setModelData(QWidget* AEditor, QAbstractItemModel* AModel, const QModelIndex& AIndex) const override;
    void initStyleOption(QStyleOptionViewItem* AOption, const QModelIndex& AIndex) const override;

    // The text of a user-field type (code category 2), or its number.
    static QString TypeText(int ADataType);

private:
    int FTypeColumn;
    QSet<int> FReadOnlyColumns;
};
