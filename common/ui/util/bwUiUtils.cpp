/*
 * Implements focus, tab-page, input-check, radio-group, clipboard and small dialog helpers for Qt
 * widgets. The focus helpers build on IsParentOf and canTakeFocus, so FocusInto and SafeSetFocus
 * only ask visible, enabled controls that accept the focus. Every input check funnels into
 * CheckInput, which beeps or warns, selects and focuses the edit, then calls Abort; the Mls
 * variants first turn a text code into text with MlsText. Clipboard helpers move raw bytes under
 * one MIME format, and AskTextMls and AskItemMls run a modal QInputDialog widened by
 * SizeInputDialog.
 */
#include "bwUiUtils.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QClipboard>
#include <QComboBox>
#include <QCursor>
#include <QInputDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTabWidget>
#include <QTextEdit>
#include <cstring>

#include "common/base/bwExc.h"
#include "common/base/bwMlsText.h"
#include "common/mls/bwMls.h"

namespace {

// Shared test for SafeSetFocus and FocusInto: hidden, disabled and NoFocus widgets are skipped
// rather than asked for the focus.
bool canTakeFocus(const QWidget* AControl)
{
    return AControl->isVisible() && AControl->isEnabled() && AControl->focusPolicy() != Qt::NoFocus;
}

// Only the three edit types EditText reads are selected; any other widget is left as it is.
void selectAllText(QWidget* AEdit)
{
    if (auto* line = qobject_cast<QLineEdit*>(AEdit))
        line->selectAll();
    else if (auto* plain = qobject_cast<QPlainTextEdit*>(AEdit))
        plain->selectAll();
    else if (auto* rich = qobject_cast<QTextEdit*>(AEdit))
        rich->selectAll();
}

}  // namespace

// The walk starts at AControl's parent, so a widget is never its own parent here; a null on either
// side answers false, which lets callers pass QApplication::focusWidget() without checking it.
bool IsParentOf(const QWidget* AContainer, const QWidget* AControl)
{
    if (!AContainer || !AControl)
        return false;
    for (const QWidget* p = AControl->parentWidget(); p; p = p->parentWidget())
        if (p == AContainer)
            return true;
    return false;
}

// The answer comes from hasFocus, not from the attempt: a control that cannot take the focus but
// already holds it still answers true.
bool SafeSetFocus(QWidget* AControl)
{
    if (!AControl)
        return false;
    if (canTakeFocus(AControl))
        AControl->setFocus(Qt::OtherFocusReason);
    return AControl->hasFocus();
}

bool ContainsFocus(const QWidget* AContainer)
{
    const QWidget* active = QApplication::focusWidget();
    // The container itself holding the focus does not count, because IsParentOf excludes it.
    return active && active->hasFocus() && IsParentOf(AContainer, active);
}

bool FocusInto(QWidget* AContainer)
{
    // When the focus is already inside, nothing moves and any non-null container answers true.
    if (!AContainer || IsParentOf(AContainer, QApplication::focusWidget()))
        return AContainer != nullptr;
    QWidget* firstAny = nullptr;
    // One pass round the focus chain starting after the container, stopping when it comes back to
    // it or the chain ends.
    for (QWidget* w = AContainer->nextInFocusChain(); w && w != AContainer; w = w->nextInFocusChain()) {
        if (!IsParentOf(AContainer, w) || !canTakeFocus(w))
            continue;
        // The first tab stop wins at once; a control taking the focus only by click or wheel is
        // remembered as firstAny and used only when no tab stop turns up.
        if (w->focusPolicy() & Qt::TabFocus) {
            SafeSetFocus(w);
            return ContainsFocus(AContainer);
        }
        if (!firstAny)
            firstAny = w;
    }
    if (firstAny)
        SafeSetFocus(firstAny);
    // Checked again because SafeSetFocus may not have moved the focus.
    return ContainsFocus(AContainer);
}

int PageTabHeight(const QTabWidget* APageControl)
{
    const int h = APageControl->tabBar()->height();
    // A bar that is hidden or not laid out yet reports a height of 0; 20 is returned in its place.
    return h == 0 ? 20 : h;
}

void HidePageTabs(QTabWidget* APageControl)
{
    // Before the native window exists nothing is done, so a call made that early leaves the tabs
    // showing.
    if (!APageControl->testAttribute(Qt::WA_WState_Created))
        return;
    // The current index is read before hiding and set again after it, so the page shown stays the
    // one that was current.
    const int active = APageControl->currentIndex();
    APageControl->tabBar()->hide();
    APageControl->setCurrentIndex(active);
    // Only the current page stops taking the focus; the other pages keep their policy.
    if (QWidget* page = APageControl->currentWidget())
        page->setFocusPolicy(Qt::NoFocus);
}

void PopupAtCursor(QMenu* APopupMenu)
{
    // popup returns at once, unlike exec; the caller does not wait for a choice.
    APopupMenu->popup(QCursor::pos());
}

QString EditText(const QWidget* AEdit)
{
    // Any other widget, or null, gives an empty string, which the not-empty checks treat as
    // missing input.
    if (auto* line = qobject_cast<const QLineEdit*>(AEdit))
        return line->text();
    if (auto* plain = qobject_cast<const QPlainTextEdit*>(AEdit))
        return plain->toPlainText();
    if (auto* rich = qobject_cast<const QTextEdit*>(AEdit))
        return rich->toPlainText();
    return QString();
}

void CheckInput(QWidget* AEdit, bool ACondition, const QString& AFmt, const QVariantList& AArgs)
{
    if (ACondition)
        return;
    // An empty format means a beep only; otherwise the warning is built from AFmt and AArgs.
    if (AFmt.isEmpty())
        Beep();
    else
        ShowWarning(AFmt, AArgs);
    // The edit is selected and focused before Abort, so the user can retype at once when the
    // action ends.
    selectAllText(AEdit);
    SafeSetFocus(AEdit);
    Abort();
}

void CheckInputMls(QWidget* AEdit, bool ACondition, const QString& ACode, const QVariantList& AArgs)
{
    // MlsText is only called when the check fails; an empty code stays empty, so CheckInput beeps
    // instead of warning.
    if (!ACondition)
        CheckInput(AEdit, false, ACode.isEmpty() ? QString() : MlsText(ACode), AArgs);
}

void CheckNotEmpty(QWidget* AEdit, const QString& AFmt, const QVariantList& AArgs)
{
    // Trimming makes whitespace-only text fail, e.g. "  ".
    CheckInput(AEdit, !EditText(AEdit).trimmed().isEmpty(), AFmt, AArgs);
}

void CheckNotEmptyMls(QWidget* AEdit, const QString& ACode, const QVariantList& AArgs)
{
    CheckInputMls(AEdit, !EditText(AEdit).trimmed().isEmpty(), ACode, AArgs);
}

// Stops at the first empty edit: later edits are neither checked nor focused. An empty list
// answers true.
bool CheckRequiredEdits(const QList<QWidget*>& AEdits, bool AShowMsg, bool AAbort)
{
    for (QWidget* edit : AEdits) {
        if (!EditText(edit).trimmed().isEmpty())
            continue;
        SafeSetFocus(edit);
        if (AShowMsg)
            ShowWarningMls(QStringLiteral("401\\InfoRqd"));
        if (AAbort)
            Abort();
        return false;
    }
    return true;
}

void SetRadioIndex(QButtonGroup* ARadioGroup, int AIndex)
{
    bool hadFocus = false;
    // Whether the group held the focus is noted before the check changes.
    for (QAbstractButton* b : ARadioGroup->buttons())
        hadFocus = hadFocus || b->hasFocus();
    // button looks up by id, not by position; an id with no button, such as -1, clears the group.
    if (QAbstractButton* target = ARadioGroup->button(AIndex)) {
        target->setChecked(true);
        if (hadFocus)
            SafeSetFocus(target);
        return;
    }
    // No item: an exclusive group only lets go of its button when not exclusive.
    const bool exclusive = ARadioGroup->exclusive();
    ARadioGroup->setExclusive(false);
    for (QAbstractButton* b : ARadioGroup->buttons())
        b->setChecked(false);
    // The group's own exclusivity is put back after the buttons are cleared.
    ARadioGroup->setExclusive(exclusive);
}

bool FindClipboardFormat(const QClipboard* AClipboard, const QStringList& AFormats, QString& AFormat)
{
    const QMimeData* data = AClipboard->mimeData();
    if (!data)
        return false;
    // Formats are tried in the order given, so the preferred one goes first; AFormat is untouched
    // when none is found.
    for (const QString& format : AFormats)
        if (data->hasFormat(format)) {
            AFormat = format;
            return true;
        }
    return false;
}

bool ReadClipboardData(const QClipboard* AClipboard, const QString& AFormat, void* ABuffer, int ACount)
{
    const QMimeData* data = AClipboard->mimeData();
    // A negative count is refused before any data is read.
    if (!data || !data->hasFormat(AFormat) || ACount < 0)
        return false;
    const QByteArray bytes = data->data(AFormat);
    // Another program put this block there: never read past its end.
    if (bytes.size() < ACount)
        return false;
    // A count of 0 succeeds without touching ABuffer.
    if (ACount > 0)
        std::memcpy(ABuffer, bytes.constData(), static_cast<size_t>(ACount));
    return true;
}

void WriteClipboardData(QClipboard* AClipboard, const QString& AFormat, const void* ABuffer, int ASize)
{
    // The clipboard takes ownership of the QMimeData given to setMimeData; the bytes are copied
    // into it.
    auto* data = new QMimeData;
    data->setData(AFormat, QByteArray(static_cast<const char*>(ABuffer), ASize));
    AClipboard->setMimeData(data);
}

void NameButtonByAction(QWidget* AButton, const QAction* AAction)
{
    if (!AButton || !AAction)
        return;
    // The caption loses its accelerator mark and outer spaces; an empty caption falls back to the
    // tooltip.
    const auto name = [AButton, AAction] {
        const QString caption = StripAccel(AAction->text()).trimmed();
        AButton->setAccessibleName(caption.isEmpty() ? AAction->toolTip() : caption);
    };
    name();
    // The connection has AButton as its context, so it ends when the button is destroyed; each
    // change of the action renames the button again.
    QObject::connect(AAction, &QAction::changed, AButton, name);
}

namespace {

// Room for a web address or a path: about 50 characters, 400 pixels at
// the least.
void SizeInputDialog(QInputDialog& ADialog)
{
    // The dialog's layout fixes its own size limits, so the width goes to
    // the input control.
    const int width = qMax(400, ADialog.fontMetrics().averageCharWidth() * 50);
    // Both line edits and combo boxes are widened, since the dialog shows one or the other by
    // input mode. Example: an average character width of 7 gives 350, raised to 400; 10 gives 500.
    for (QLineEdit* edit : ADialog.findChildren<QLineEdit*>())
        edit->setMinimumWidth(width);
    for (QComboBox* box : ADialog.findChildren<QComboBox*>())
        box->setMinimumWidth(width);
    ADialog.adjustSize();
}

} // namespace

std::optional<QString> AskTextMls(QWidget* AParent, const QString& ATitle, const QString& ALabel,
                                  const QString& AInitial)
{
    QInputDialog dialog(AParent);
    // Only the title loses its accelerator mark; the label keeps it.
    dialog.setWindowTitle(StripAccel(MlsText(ATitle)));
    dialog.setLabelText(MlsText(ALabel));
    dialog.setInputMode(QInputDialog::TextInput);
    dialog.setTextValue(AInitial);
    SizeInputDialog(dialog);
    // Any result other than Accepted, such as closing the window, gives an empty optional.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // Accepting an empty field answers an empty string, not an empty optional.
    return dialog.textValue();
}

std::optional<int> AskItemMls(QWidget* AParent, const QString& ATitle, const QString& ALabel,
                              const QStringList& AItems)
{
    QInputDialog dialog(AParent);
    dialog.setWindowTitle(StripAccel(MlsText(ATitle)));
    dialog.setLabelText(MlsText(ALabel));
    dialog.setComboBoxItems(AItems);
    dialog.setComboBoxEditable(false);
    SizeInputDialog(dialog);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // The index comes from matching the chosen text, so with duplicates the first wins: items
    // {"A","B","A"} with the third chosen answer 0. Text not in the list answers an empty
    // optional.
    const qsizetype at = AItems.indexOf(dialog.textValue());
    return at < 0 ? std::nullopt : std::optional<int>(static_cast<int>(at));
}
