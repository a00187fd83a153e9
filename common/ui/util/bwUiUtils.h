#pragma once
// Small helpers for focus, tab pages, input checks, radio groups, popup menus
// and raw clipboard data. Main thread only.
//
// The input checks take text edits: QLineEdit, QPlainTextEdit or QTextEdit.
// A failed check tells the user (or beeps), focuses the edit with its text
// selected and ends the action with a silent abort.

#include <QList>
#include <QString>
#include <QStringList>
#include <QVBoxLayout>
#include <QVariantList>
#include <QWidget>
#include <optional>

class QAction;
class QButtonGroup;
class QClipboard;
class QMenu;
class QTabWidget;

// True when AContainer is a parent of AControl at any depth (not itself).
bool IsParentOf(const QWidget* AContainer, const QWidget* AControl);
// Focuses the control when it can take the focus; whether it has it after.
bool SafeSetFocus(QWidget* AControl);
// Moves the focus into the container unless it is already there: the first
// tab stop inside, else the first control inside that takes the focus.
// Whether the focus now lies inside.
bool FocusInto(QWidget* AContainer);
// True when a focused control lies inside the container.
bool ContainsFocus(const QWidget* AContainer);

// The tab height, 20 when the bar has none.
int PageTabHeight(const QTabWidget* APageControl);
// Hides the tabs once the page control has its window; the pages are then
// switched by code.
void HidePageTabs(QTabWidget* APageControl);

// Creates a frame on the sheet, filling it, visible.
template <class TFrame>
TFrame* CreateFrameIn(QWidget* ASheet)
{
    auto* frame = new TFrame(ASheet);
    auto* layout = qobject_cast<QVBoxLayout*>(ASheet->layout());
    if (!layout) {
        layout = new QVBoxLayout(ASheet);
        layout->setContentsMargins(0, 0, 0, 0);
    }
    layout->addWidget(frame);
    frame->show();
    return frame;
}

void PopupAtCursor(QMenu* APopupMenu);

// Gives a button that shows only a picture (or a sign) the name screen
// readers announce: its action's caption, else its hint; kept when the
// action changes.
void NameButtonByAction(QWidget* AButton, const QAction* AAction);

// Asks for one line of text or for one item of a list. ATitle and ALabel are
// text codes; the title shows no accelerator mark, and the dialog is wide
// enough for a web address or a file path, not stretched over the screen.
// Empty optional on cancel.
std::optional<QString> AskTextMls(QWidget* AParent, const QString& ATitle, const QString& ALabel,
                                  const QString& AInitial = QString());
std::optional<int> AskItemMls(QWidget* AParent, const QString& ATitle, const QString& ALabel,
                              const QStringList& AItems);

// The edit's text, for the edit types the checks accept.
QString EditText(const QWidget* AEdit);

void CheckInput(QWidget* AEdit, bool ACondition, const QString& AFmt, const QVariantList& AArgs = {});
void CheckInputMls(QWidget* AEdit, bool ACondition, const QString& ACode, const QVariantList& AArgs = {});
void CheckNotEmpty(QWidget* AEdit, const QString& AFmt, const QVariantList& AArgs = {});
void CheckNotEmptyMls(QWidget* AEdit, const QString& ACode, const QVariantList& AArgs = {});
// Focuses the first edit whose trimmed text is empty; then, when asked,
// warns "401\InfoRqd" and aborts silently. True when all were filled.
bool CheckRequiredEdits(const QList<QWidget*>& AEdits, bool AShowMsg, bool AAbort);

// Checks the button of id AIndex (none for -1); the newly checked button
// takes the focus when a button of the group had it.
void SetRadioIndex(QButtonGroup* ARadioGroup, int AIndex);

// Raw clipboard data by format (a MIME type).
bool FindClipboardFormat(const QClipboard* AClipboard, const QStringList& AFormats, QString& AFormat);
// Copies ACount bytes of the format's data; false when the format is absent
// or holds fewer bytes than asked.
bool ReadClipboardData(const QClipboard* AClipboard, const QString& AFormat, void* ABuffer, int ACount);
// Puts the bytes on the clipboard under the format (replacing its content).
void WriteClipboardData(QClipboard* AClipboard, const QString& AFormat, const void* ABuffer, int ASize);
