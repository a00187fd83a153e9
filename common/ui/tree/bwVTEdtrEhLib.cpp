/*
 * Cell editors for a QTreeView, made per column by edit type, with their keyboard and focus
 * handling. createEditor builds the widget and tags it with a persistent index of its cell.
 * setEditorData and setModelData move values between cell and widget, and setModelData writes only
 * changed values. eventFilter turns Tab, Enter, Escape and focus loss into a commit or a cancel
 * through finish. The done flag, set when the view releases an editor, keeps a later focus loss or
 * the text editor's destructor from ending an edit that has already ended.
 */
#include "common/ui/tree/bwVTEdtrEhLib.h"

#include <QApplication>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTimer>
#include <QTreeView>

#include "common/base/bwExc.h"

namespace {

// The cell an editor edits, kept as a persistent index so it stays with its row and goes invalid
// if the row is removed; the event filter and the text editor's destructor read it.
const char* const PropIndex = "bwEditIndex";
// Set once the view has released the editor, so the edit has ended.
const char* const PropDone = "bwEditDone";

// The text editor. When it is destroyed while still editing (its parent
// went, or the view was torn down) and the tree accepts edits
// automatically, a modified text is written to its cell, as losing the
// focus would have done.
class TVtTextEdit : public QLineEdit {
public:
    TVtTextEdit(QWidget* AParent, const TbwTreeEditDelegate* ADelegate) : QLineEdit(AParent), FDelegate(ADelegate) {}
    ~TVtTextEdit() override
    {
        // The focus leaves this editor while the widget goes down; that must
        // not end the edit a second time.
        const bool done = property(PropDone).toBool();
        setProperty(PropDone, true);
        // Nothing is written when the view already released the editor, when the delegate is gone
        // or does not auto-accept, or when the user never changed the text.
        if (done || !FDelegate || !FDelegate->AutoAcceptEdit() || !isModified())
            return;
        const QPersistentModelIndex index = property(PropIndex).value<QPersistentModelIndex>();
        // An edit of a row removed in the meantime is dropped, since its persistent index is then
        // invalid.
        if (!index.isValid())
            return;
        try {
            // setData is skipped when the cell already holds the text, so an unchanged value
            // causes no model change.
            if (auto* model = const_cast<QAbstractItemModel*>(index.model()); model && index.data(Qt::EditRole) != text())
                model->setData(index, text(), Qt::EditRole);
        } catch (...) {
            // A destructor never throws; the edit is lost like a cancelled one.
        }
    }

private:
    // QPointer turns null if the delegate is destroyed first, and the destructor then skips the
    // write.
    QPointer<const TbwTreeEditDelegate> FDelegate;
};

// Builds the widget for an edit type: numbers range over -1e15..1e15 with six decimals, the
// date-time editor opens a calendar popup, and the combo box starts empty because createEditor
// fills it.
QWidget* MakeEditor(int AType, QWidget* AParent, const TbwTreeEditDelegate* ADelegate)
{
    switch (AType) {
    case etTextEditor:
        return new TVtTextEdit(AParent, ADelegate);
    case etNumEditor: {
        auto* spin = new QDoubleSpinBox(AParent);
        spin->setRange(-1e15, 1e15);
        spin->setDecimals(6);
        return spin;
    }
    case etDateTimeEditor: {
        auto* edit = new QDateTimeEdit(AParent);
        edit->setCalendarPopup(true);
        return edit;
    }
    case etComboEditor:
        return new QComboBox(AParent);
    default:
        RaiseAppError("不支持的TVTEditorType:%d", {AType});
    }
}

} // namespace

// Parented to the tree, so it is deleted with it; FTree is a QPointer, so the helpers that use the
// tree can check that it still exists.
TbwTreeEditDelegate::TbwTreeEditDelegate(QTreeView* ATree) : QStyledItemDelegate(ATree), FTree(ATree)
{
    ATree->setItemDelegate(this);
}

void TbwTreeEditDelegate::SetColumnEditType(int AColumn, int AEditType)
{
    // etUnknown and anything outside etTextEditor..etComboEditor are refused before being stored,
    // so MakeEditor only meets known types.
    if (AEditType < etTextEditor || AEditType > etComboEditor)
        RaiseAppError("不支持的TVTEditorType:%d", {AEditType});
    FTypes.insert(AColumn, AEditType);
}

int TbwTreeEditDelegate::ColumnEditType(int AColumn) const
{
    return FTypes.value(AColumn, etTextEditor);
}

void TbwTreeEditDelegate::SetComboItems(int AColumn, const QStringList& ATexts, const QVariantList& AKeys)
{
    // Texts and keys are stored as given; createEditor pairs them by position, and a text without
    // a key gets empty item data.
    FComboItems.insert(AColumn, {ATexts, AKeys});
}

QWidget* TbwTreeEditDelegate::createEditor(QWidget* AParent, const QStyleOptionViewItem& AOption,
                                           const QModelIndex& AIndex) const
{
    // The delegate passes itself so that the text editor can ask it for AutoAcceptEdit when the
    // editor is destroyed.
    QWidget* editor = MakeEditor(ColumnEditType(AIndex.column()), AParent, this);
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        const auto items = FComboItems.value(AIndex.column());
        for (int i = 0; i < items.first.size(); ++i)
            combo->addItem(items.first.at(i), i < items.second.size() ? items.second.at(i) : QVariant());
    }
    // Only a positive length limits the line edit; 0 or no entry keeps the widget's default.
    if (auto* edit = qobject_cast<QLineEdit*>(editor); edit && FMaxLengths.value(AIndex.column()) > 0)
        edit->setMaxLength(FMaxLengths.value(AIndex.column()));
    editor->setFont(AOption.font);
    editor->setProperty(PropIndex, QVariant::fromValue(QPersistentModelIndex(AIndex)));
    return editor;
}

void TbwTreeEditDelegate::setEditorData(QWidget* AEditor, const QModelIndex& AIndex) const
{
    // Each editor converts the EditRole value its own way, for example an invalid value becomes 0
    // in the number editor.
    const QVariant value = AIndex.data(Qt::EditRole);
    if (auto* edit = qobject_cast<QLineEdit*>(AEditor)) {
        edit->setText(value.toString());
        edit->selectAll();
    } else if (auto* spin = qobject_cast<QDoubleSpinBox*>(AEditor)) {
        spin->setValue(value.toDouble());
        spin->selectAll();
    } else if (auto* dt = qobject_cast<QDateTimeEdit*>(AEditor)) {
        // An empty or invalid date starts the editor at the current time.
        dt->setDateTime(value.toDateTime().isValid() ? value.toDateTime() : QDateTime::currentDateTime());
    } else if (auto* combo = qobject_cast<QComboBox*>(AEditor)) {
        // The value is matched first against item keys and then against item texts; when neither
        // matches the index stays -1 and no item is shown.
        int i = combo->findData(value);
        if (i < 0)
            i = combo->findText(value.toString());
        combo->setCurrentIndex(i);
    }
}

void TbwTreeEditDelegate::setModelData(QWidget* AEditor, QAbstractItemModel* AModel, const QModelIndex& AIndex) const
{
    QVariant value;
    if (auto* edit = qobject_cast<QLineEdit*>(AEditor)) {
        // setText in setEditorData clears the modified flag, so a text the user never touched is
        // not written back.
        if (!edit->isModified())
            return;
        value = edit->text();
    } else if (auto* spin = qobject_cast<QDoubleSpinBox*>(AEditor)) {
        value = spin->value();
    } else if (auto* dt = qobject_cast<QDateTimeEdit*>(AEditor)) {
        value = dt->dateTime();
    } else if (auto* combo = qobject_cast<QComboBox*>(AEditor)) {
        // The item's key is written when it has one; an item added without a key writes its text.
        const QVariant key = combo->currentData();
        value = key.isValid() ? key : QVariant(combo->currentText());
    } else {
        // Not (or no longer) one of our editors: nothing to write.
        return;
    }
    // Writing only a value that differs from the cell's means committing an unchanged editor
    // leaves the model alone.
    if (value != AIndex.data(Qt::EditRole))
        AModel->setData(AIndex, value, Qt::EditRole);
}

void TbwTreeEditDelegate::updateEditorGeometry(QWidget* AEditor, const QStyleOptionViewItem& AOption,
                                               const QModelIndex& AIndex) const
{
    // Starts from the base geometry and then widens the editor to 30 pixels. A left-aligned
    // 20-pixel cell at x=100 becomes 100..129, while a right-aligned one ending at 119 becomes
    // 90..119. The result is then clipped to the viewport's left and right edges.
    QStyledItemDelegate::updateEditorGeometry(AEditor, AOption, AIndex);
    QRect r = AEditor->geometry();
    const bool right = (AOption.displayAlignment & Qt::AlignRight) != 0;
    if (r.width() < 30) {
        if (right)
            r.setLeft(r.right() - 29);
        else
            r.setWidth(30);
    }
    if (r.left() < 0)
        r.setLeft(0);
    if (FTree && r.right() > FTree->viewport()->width() - 1)
        r.setRight(FTree->viewport()->width() - 1);
    AEditor->setGeometry(r);
}

void TbwTreeEditDelegate::destroyEditor(QWidget* AEditor, const QModelIndex& AIndex) const
{
    // Marked before the base class disposes of the editor, so a later focus loss and the text
    // editor's destructor both see the edit as ended.
    AEditor->setProperty(PropDone, true);
    QStyledItemDelegate::destroyEditor(AEditor, AIndex);
}

void TbwTreeEditDelegate::finish(QWidget* AEditor, bool ACommit)
{
    if (ACommit)
        emit commitData(AEditor);
    // commitData makes the view call setModelData before closing; a cancel closes with
    // RevertModelCache instead, so nothing is written.
    emit closeEditor(AEditor, ACommit ? QAbstractItemDelegate::NoHint : QAbstractItemDelegate::RevertModelCache);
}

void TbwTreeEditDelegate::editNextVisible(const QModelIndex& AFrom)
{
    if (!FTree || !AFrom.isValid())
        return;
    // indexBelow gives the next row shown, in AFrom's column, so collapsed subtrees are skipped;
    // after the last row nothing happens.
    const QModelIndex next = FTree->indexBelow(AFrom);
    if (!next.isValid())
        return;
    FTree->setCurrentIndex(next);
    if (next.flags() & Qt::ItemIsEditable)
        FTree->edit(next);
}

// The view routes its editors' events here; returning true consumes a key, so the editor never
// sees it.
bool TbwTreeEditDelegate::eventFilter(QObject* AObject, QEvent* AEvent)
{
    auto* editor = qobject_cast<QWidget*>(AObject);
    if (!editor)
        return false;
    // Read up front so that Tab can still find the edited cell after finish has closed the editor.
    const QPersistentModelIndex index = editor->property(PropIndex).value<QPersistentModelIndex>();
    switch (AEvent->type()) {
    case QEvent::ShortcutOverride: {
        // The editor keeps every key while it edits.
        AEvent->accept();
        return false;
    }
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(AEvent);
        // KeypadModifier is masked off so that the Control and Shift tests see only the modifiers
        // actually held.
        const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
        switch (key->key()) {
        case Qt::Key_Tab:
        case Qt::Key_Backtab: {
            // Backtab behaves like Tab: both commit and then edit the row below.
            finish(editor, true);
            editNextVisible(index);
            return true;
        }
        case Qt::Key_Return:
        case Qt::Key_Enter:
            finish(editor, true);
            if (FTree)
                FTree->setFocus();
            return true;
        case Qt::Key_Escape:
            finish(editor, false);
            if (FTree)
                FTree->setFocus();
            return true;
        // Ctrl+A is consumed in every editor but selects all only in the text editor; a plain A
        // goes to the editor.
        case Qt::Key_A:
            if (mods == Qt::ControlModifier) {
                if (auto* edit = qobject_cast<QLineEdit*>(editor))
                    edit->selectAll();
                return true;
            }
            return false;
        case Qt::Key_Up:
        case Qt::Key_Down:
            if (auto* edit = qobject_cast<QLineEdit*>(editor)) {
                // cursorBackward with 1 step moves left and with -1 moves right, extending the
                // selection while Shift is held; in the other editors the arrows pass through to
                // the widget.
                edit->cursorBackward(mods & Qt::ShiftModifier, key->key() == Qt::Key_Up ? 1 : -1);
                return true;
            }
            return false;
        default:
            return false;
        }
    }
    case QEvent::FocusOut: {
        if (editor->property(PropDone).toBool())
            return false;
        // A popup of the editor itself (combo list, calendar) keeps the edit.
        QWidget* focus = QApplication::focusWidget();
        // Focus moving into the editor or one of its children does not end the edit.
        if (focus && (focus == editor || editor->isAncestorOf(focus)))
            return false;
        // While any popup is open, the focus loss is treated as temporary.
        if (QApplication::activePopupWidget())
            return false;
        // Any other focus loss commits with AutoAcceptEdit and cancels without it; returning false
        // still lets the editor handle the event.
        finish(editor, FAutoAccept);
        return false;
    }
    default:
        return false;
    }
}
