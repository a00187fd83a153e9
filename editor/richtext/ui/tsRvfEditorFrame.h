#pragma once
// TRvfEditorFrame: the one frame of the rich-text documents, message target
// "RvfEditorFrame". It holds what all rich-text sheets share: the tool bars
// and their actions (shortcuts work while the focus is inside the frame), the
// find box, the auto-save timer, the copy-to-field and cut-to-new-node
// actions, and printing.
//
// Auto-save: USR.AutoSaveInterval (seconds) of the notebase is read once,
// when the frame is made; empty or 0 means off. Each tick saves the active
// sheet when it is modified, never another one.
//
// RegisterRvfEditorFrame() registers the frame with the editor module; the
// program calls it once at start-up.

#include <QColor>
#include <QPointer>
#include <QStringList>
#include <QTextDocument>
#include <functional>

#include "common/msg/bwGenMsg.h"
#include "editor/framework/ui/tsEditorFrame.h"
#include "editor/richtext/ui/tsRvFindDlg.h"

class QAction;
class QColorDialog;
class QComboBox;
class QMenu;
class QFontComboBox;
class QTextCharFormat;
class QTimer;
class QToolBar;
class QPrinter;
class TRichViewEdit;
class TRvfDocES;
class TRvRuler;

void RegisterRvfEditorFrame();

class TRvfEditorFrame : public TbwMsgHost<TEditorFrame> {
    Q_OBJECT
public:
    explicit TRvfEditorFrame(QWidget* AParent = nullptr);
    ~TRvfEditorFrame() override;

    bool Supports(int ADocType) override { return ADocType == 1; }
    TEditorSheet* NewSheet(int ADocType) override;
    void ActiveSheetChanged() override;
    bool IsShortCut(QKeyEvent* AKey) override;
    void WndProc(TbwMessage& AMsg) override;

    // The editor of the active sheet (nil when none).
    TRichViewEdit* CurEditor() const;
    TRvfDocES* ActiveRvfSheet() const;
    // An action by object name ("actSave", "actBold", ...); nil when none.
    QAction* Action(const QString& AName) const;
    QComboBox* FindBox() const { return FFindBox; }
    // The ruler over the documents, bound to the active editor.
    TRvRuler* Ruler() const { return FRuler; }
    // The find and replace dialog, once opened (nil before).
    TRvFindDlg* FindDialog() const { return FFindDlg; }
    QTimer* AutoSaveTimer() const { return FAutoSave; }

    // The editor pop-up menu, rebuilt on each pop-up: the editing actions
    // (with the table ones inside a table) and the two sub-menus of the
    // copy-to-field and cut-to-new-node actions, no shortcut texts shown.
    QMenu* PopupMenu() const { return FPopup; }
    // Whether special characters (spaces, tabs, paragraph ends) are shown.
    bool ShowsSpecialChars() const { return FShowSpecial; }

    // One auto-save tick: saves the active sheet when it is modified.
    void AutoSaveTick();

    // The list of the find box grows at the top and keeps this many entries.
    static constexpr int MaxFindItems = 10;
    // Commits the find box's text to the top of its list.
    void CommitFindText();

    // Asks for a file name (ASave: to write); tests answer through
    // SetFileNameHook. AFilter is a text code of a filter.
    using TFileNameHook = std::function<QString(bool ASave, const QString& AFilter)>;
    static TFileNameHook SetFileNameHook(TFileNameHook AHook);

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    void BuildActions();
    void BuildToolBars();
    void UpdateActions();
    void Run(const char* AName);
    QAction* Add(const char* AName, const char* ACaption, const QKeySequence& AKey, std::function<void()> AWork,
                 bool ACheckable = false, const char* AHint = nullptr);
    void BuildTableActions();
    void BuildObjectActions();
    void ShowPopupMenu(const QPoint& APos);
    void ApplySpecialChars();
    // Asks for a colour with ColorDialog1; invalid when the user cancels.
    QColor AskColor(const QColor& AInitial);
    void EditItemProperties();
    void PasteSpecial();
    void MergeFormat(const std::function<void(QTextCharFormat&)>& AChange);
    void FindNext();
    // The find and replace dialog: opened on the active editor, searching
    // whichever editor is active when its buttons are pressed.
    void ShowFindDialog(bool AReplace);
    void TakeDialogText();
    bool DialogFind();
    void DialogReplace();
    void DialogReplaceAll();
    void ExtText(const QString& AWhere);
    void CutToNode(int AAttMode);
    void OpenFile();
    void ExportFile();
    void Print(bool APreview);
    void PaintDocument(QPrinter& APrinter);
    // A text for the main window's status bar ("" clears it).
    void ShowStatus(const QString& AText);
    // The size box lists the sizes of AFamily.
    void FillSizes(const QString& AFamily);
    QString AskFileName(bool ASave, const QString& AFilter);

    QList<QAction*> FActions;
    QList<QAction*> FExtTextActions;
    QList<QAction*> FCutActions;
    QList<QAction*> FTableActions;
    QFontComboBox* FFontBox = nullptr;
    QComboBox* FSizeBox = nullptr;
    QComboBox* FFindBox = nullptr;
    QTimer* FAutoSave;
    QColorDialog* FColorDialog;
    QMenu* FPopup;
    bool FShowSpecial = false;
    QPointer<TRichViewEdit> FWatched;
    bool FUpdatingCombos = false;
    QPointer<TRvFindDlg> FFindDlg;
    TRvRuler* FRuler = nullptr;
    QString FSizesFamily;
    // Set while one command changes the document in many places.
    bool FBulkEdit = false;
    // The options of the last dialog search; F3 searches with them too.
    QTextDocument::FindFlags FFindFlags;
};
