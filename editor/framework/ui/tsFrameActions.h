#pragma once
// The action list of a document kind's frame: translated actions on the
// frame's tool bar, each running its work guarded, with the shortcut keys
// the frame answers for its sheets.

#include <QKeySequence>
#include <QList>
#include <QString>
#include <functional>

class QAction;
class QKeyEvent;
class QToolBar;
class QWidget;

// The copy-to-field actions every document kind offers: action name, caption
// code and the field word handed to the sheet's ExtTextTo.
struct TExtTextField {
    const char* Name;
    const char* Caption;
    const char* Where;
};
extern const TExtTextField ExtTextFields[8];

class TFrameActions {
public:
    // The actions belong to AOwner and are shown on ABar.
    TFrameActions(QWidget* AOwner, QToolBar* ABar) : FOwner(AOwner), FBar(ABar) {}

    // A new action named AName with the texts of the codes ACaption and AHint;
    // AWork runs when it is triggered, its exceptions handled like those of
    // any other entry point.
    QAction* Add(const char* AName, const char* ACaption, const char* AHint, const QKeySequence& AKey,
                 std::function<void()> AWork = nullptr);
    // The action named AName; nil when none.
    QAction* Find(const QString& AName) const;
    // Triggers the enabled action whose shortcut AKey is; true when an action
    // has that shortcut (enabled or not), so the key goes no further.
    bool TakeKey(QKeyEvent* AKey) const;

private:
    QWidget* FOwner;
    QToolBar* FBar;
    QList<QAction*> FActions;
};
