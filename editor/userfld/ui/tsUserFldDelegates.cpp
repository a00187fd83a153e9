/*
 * Shows the data-type column of a user-field grid by the type's text instead of its number, and
 * edits it with a combo box of the user-field types. Columns named read-only get no editor, and
 * all other columns use the standard delegate behaviour.
 */
#include "editor/userfld/ui/tsUserFldDelegates.h"

#include <QComboBox>

#include "common/mls/bwMls.h"
#include "editor/userfld/tsUserFldCfg.h"

namespace {
// The code category of the field types.
constexpr int LiteDataTypeCategory = 2;
}  // namespace

TUserFldGridDelegate::TUserFldGridDelegate(int ATypeColumn, QSet<int> AReadOnlyColumns, QObject* AParent)
    : QStyledItemDelegate(AParent), FTypeColumn(ATypeColumn), FReadOnlyColumns(std::move(AReadOnlyColumns))
{
}

QString TUserFldGridDelegate::TypeText(int ADataType)
{
    // Looks the type up in code category 2; a type with no text there, say 21, is shown as "21".
    const QString text = MlsInst()->GetBizCodeText(LiteDataTypeCategory, ADataType);
    return text.isEmpty() ? QString::number(ADataType) : text;
}

void TUserFldGridDelegate::initStyleOption(QStyleOptionViewItem* AOption, const QModelIndex& AIndex) const
{
    QStyledItemDelegate::initStyleOption(AOption, AIndex);
    // Only the displayed text changes; the model keeps the numeric type under the edit role.
    if (AIndex.column() == FTypeColumn && AIndex.data(Qt::EditRole).isValid())
        AOption->text = TypeText(AIndex.data(Qt::EditRole).toInt());
}

QWidget* TUserFldGridDelegate::createEditor(QWidget* AParent, const QStyleOptionViewItem& AOption,
                                            const QModelIndex& AIndex) const
{
    // Returning no editor keeps these cells from being edited through the view.
    if (FReadOnlyColumns.contains(AIndex.column()))
        return nullptr;
    if (AIndex.column() != FTypeColumn)
        return QStyledItemDelegate::createEditor(AParent, AOption, AIndex);
    auto* combo = new QComboBox(AParent);
    combo->setObjectName(QStringLiteral("cbbDataType"));
    // Each item's data is the type number, which setEditorData and setModelData match against the
    // model's edit value.
    for (int type : UserFldDataTypes())
        combo->addItem(TypeText(type), type);
    return combo;
}

void TUserFldGridDelegate::setEditorData(QWidget* AEditor, const QModelIndex& AIndex) const
{
    if (auto* combo = qobject_cast<QComboBox*>(AEditor); combo && AIndex.column() == FTypeColumn) {
        // findData gives -1 for a stored type missing from UserFldDataTypes, so the combo opens
        // with no item selected.
        combo->setCurrentIndex(combo->findData(AIndex.data(Qt::EditRole).toInt()));
        return;
    }
    QStyledItemDelegate::setEditorData(AEditor, AIndex);
}

void TUserFldGridDelegate::setModelData(QWidget* AEditor, QAbstractItemModel* AModel, const QModelIndex& AIndex) const
{
    if (auto* combo = qobject_cast<QComboBox*>(AEditor); combo && AIndex.column() == FTypeColumn) {
        // Writes only when an item is chosen and differs from the stored type, so closing the
        // combo unchanged leaves the model untouched.
        if (combo->currentIndex() >= 0 && combo->currentData() != AIndex.data(Qt::EditRole))
            AModel->setData(AIndex, combo->currentData(), Qt::EditRole);
        return;
    }
    QStyledItemDelegate::setModelData(AEditor, AModel, AIndex);
}
