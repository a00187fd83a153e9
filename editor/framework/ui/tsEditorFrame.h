#pragma once
// TEditorFrame: the one frame of a document kind. It sits on its own page of
// the main window's editor site and shows the kind's sheets, one at a time,
// as the pages of PgcEdtrCont (a page stack without tabs).
//
// A document kind subclasses it and implements Supports and NewSheet; it may
// override ActiveSheetChanged and IsShortCut, and add its tool bars to
// FrameLayout() around the page stack.

#include <QWidget>

class QKeyEvent;
class QStackedWidget;
class QVBoxLayout;
class TEditorSheet;

class TEditorFrame : public QWidget {
    Q_OBJECT
public:
    explicit TEditorFrame(QWidget* AParent = nullptr);
    ~TEditorFrame() override;

    // The pages are the frame's sheets.
    QStackedWidget* PgcEdtrCont() const { return FPgcEdtrCont; }

    // The sheet on show; nil when the frame has none.
    TEditorSheet* ActiveSheet() const;
    // Shows AValue (nil allowed) and calls ActiveSheetChanged. A sheet of
    // another frame raises the application error "指定的sheet不属于这个page control".
    void SetActiveSheet(TEditorSheet* AValue);

    // SaveContent of every sheet, last page first.
    void SaveAllEdtrSheet();
    // Frees every sheet, last page first, without saving.
    void CloseAllEdtrSheet();
    // Asks every busy sheet to stop its work; whether any was busy.
    bool StopBusySheets();

    // Called after the active sheet changed; base does nothing.
    virtual void ActiveSheetChanged() {}
    // True when the frame handled AKey as a shortcut; base false.
    virtual bool IsShortCut(QKeyEvent* AKey);
    // Whether the frame shows documents of node type ADocType.
    virtual bool Supports(int ADocType) = 0;
    // An empty sheet of the frame's sheet class, a new page of PgcEdtrCont.
    // Overrides start with VerifySupports.
    virtual TEditorSheet* NewSheet(int ADocType) = 0;

protected:
    // The frame's vertical layout, holding PgcEdtrCont (in a scroll area).
    QVBoxLayout* FrameLayout() const { return FLayout; }
    // Fails the verify "<class>.NewSheet<ATail>" unless Supports(ADocType).
    void VerifySupports(int ADocType, const QString& ATail);
    // "<class name>.<ARoutine>", the routine name used in error texts.
    QString RoutineName(const char* ARoutine) const;

private:
    void PageChanged();

    QVBoxLayout* FLayout;
    QStackedWidget* FPgcEdtrCont;
    bool FSettingSheet = false;
};
