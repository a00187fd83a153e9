#pragma once
// The editor of a grid column that stores a key and shows its display text:
// the cell shows the pick-list text of its key (the key itself when the list
// lacks it), and editing opens a drop-down of the pick list that writes the
// chosen key back. Set it with QAbstractItemView::setItemDelegateForColumn.

#include <QPointer>
#include <QStyledItemDelegate>

#include "common/ui/grid/bwGridUtils.h"

class TbwKeyPickDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    // APicks is not owned and must outlive the delegate's use.
    TbwKeyPickDelegate(const TbwKeyPickColumn* APicks, QObject* AParent);

    // The display text of AKey, or AKey itself when the list lacks it.
    QString PickText(const QVariant& AKey) const;

    QString displayText(const QVariant& AValue, const QLocale& ALocale) const override;
    QWidget* createEditor(QWidget* AParent, const QStyleOptionViewItem& AOption,
                          const QModelIndex& AIndex) const override;
    void setEditorData(QWidget* AEditor, const QModelIndex& AIndex) const override;
    void setModelData(QWidget* AEditor, QAbstractItemModel* AModel, const QModelIndex& AIndex) const override;

private:
    QPointer<const TbwKeyPickColumn> FPicks;
};
