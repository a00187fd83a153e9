/*
 * Shows and edits a grid column that holds keys, using the pick and key lists of a
 * TbwKeyPickColumn. displayText turns a stored key into its pick text, createEditor builds a combo
 * that pairs each pick text with its key, setEditorData selects the item matching the cell, and
 * setModelData writes the chosen key back as text. The lists are read on every call, so refilling
 * them changes what later cells and editors show.
 */
#include "common/ui/grid/bwKeyPickDelegate.h"

#include <QComboBox>

namespace {

// Keys are kept as text in the key list; a Null or empty cell has none.
QString KeyText(const QVariant& AValue)
{
    // Invalid, null and nullptr-typed values all count as no key.
    if (!AValue.isValid() || AValue.isNull() || AValue.typeId() == QMetaType::Nullptr)
        return QString();
    return AValue.toString();
}

} // namespace

TbwKeyPickDelegate::TbwKeyPickDelegate(const TbwKeyPickColumn* APicks, QObject* AParent)
    : QStyledItemDelegate(AParent), FPicks(APicks)
{
}

QString TbwKeyPickDelegate::PickText(const QVariant& AKey) const
{
    const QString key = KeyText(AKey);
    // Without lists, or for an empty key, the key text comes back unchanged.
    if (!FPicks || key.isEmpty())
        return key;
    // The lookup compares text, so an integer 5 in the model finds the key "5".
    const qsizetype at = FPicks->KeyList.indexOf(key);
    return at >= 0 ? FPicks->PickList.value(at) : key;
}

QString TbwKeyPickDelegate::displayText(const QVariant& AValue, const QLocale&) const
{
    return PickText(AValue);
}

QWidget* TbwKeyPickDelegate::createEditor(QWidget* AParent, const QStyleOptionViewItem&, const QModelIndex&) const
{
    auto* combo = new QComboBox(AParent);
    combo->setObjectName(QStringLiteral("cbbKeyPick"));
    if (FPicks)
        for (qsizetype i = 0; i < FPicks->KeyList.size(); ++i)
            combo->addItem(FPicks->PickList.value(i), FPicks->KeyList.at(i));
    return combo;
}

void TbwKeyPickDelegate::setEditorData(QWidget* AEditor, const QModelIndex& AIndex) const
{
    auto* combo = qobject_cast<QComboBox*>(AEditor);
    if (!combo)
        return QStyledItemDelegate::setEditorData(AEditor, AIndex);
    // A key missing from the list makes findData return -1, which leaves the combo with no
    // selection.
    combo->setCurrentIndex(combo->findData(KeyText(AIndex.data(Qt::EditRole))));
}

void TbwKeyPickDelegate::setModelData(QWidget* AEditor, QAbstractItemModel* AModel, const QModelIndex& AIndex) const
{
    auto* combo = qobject_cast<QComboBox*>(AEditor);
    if (!combo)
        return QStyledItemDelegate::setModelData(AEditor, AModel, AIndex);
    // Handed over also when unchanged: the model posts the row with it.
    if (combo->currentIndex() >= 0)
        AModel->setData(AIndex, combo->currentData().toString(), Qt::EditRole);
}
