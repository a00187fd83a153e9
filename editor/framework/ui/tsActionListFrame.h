#pragma once
// A frame whose commands are an action list on one file tool bar: Replace
// with, Save and Export first, then the kind's own actions. The actions follow
// the active sheet's state when it changes and, as a sheet can change under
// the frame (a load, a resize), every idle moment.

#include <QString>
#include <functional>

#include "editor/framework/ui/tsEditorFrame.h"
#include "editor/framework/ui/tsFrameActions.h"

class QAction;
class QTimer;
class QToolBar;

class TActionListFrame : public TEditorFrame {
    Q_OBJECT
public:
    // ANewSheetTail ends the verify text NewSheet fails with for a document
    // type the frame does not show.
    TActionListFrame(QWidget* AParent, const QString& ANewSheetTail);

    TEditorSheet* NewSheet(int ADocType) override;
    bool IsShortCut(QKeyEvent* AKey) override;
    void ActiveSheetChanged() override { UpdateActions(); }

    // The action named AName; nil when none.
    QAction* Action(const QString& AName) const;
    // Enables the actions after the active sheet's state.
    virtual void UpdateActions() = 0;

protected:
    // The active sheet when it is one of the frame's kind; nil otherwise.
    virtual TEditorSheet* Sheet() const = 0;
    // A new empty sheet of the frame's kind on AOwner.
    virtual TEditorSheet* CreateSheet(QWidget* AOwner) = 0;
    virtual void DoReplaceWith() = 0;
    virtual void DoSave() = 0;
    virtual void DoExport() = 0;
    // Ends the kind's constructor: starts the idle updates and brings the
    // actions up to date.
    void StartIdleUpdates();
    // Runs AWork under the wait cursor, then updates the actions.
    void RunWaiting(const std::function<void()>& AWork);
    // The file to export to, asked through AAsk with AProposed (or, when
    // that is empty, the name of ATempFile) proposed; a chosen name without
    // the proposed extension gets it. Empty when cancelled.
    static QString AskExportName(QString AProposed, const QString& ATempFile,
                                 const std::function<QString(const QString& AProposed)>& AAsk);

    QToolBar* FBar;
    TFrameActions FActions;

private:
    QString FNewSheetTail;
    QTimer* FIdle;
};
