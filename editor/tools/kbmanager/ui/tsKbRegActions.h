#pragma once
// The kenbase manager's commands that add or remove registry rows: create a
// kenbase (actNewKenbase), register a kenbase file or a package
// (actRegKenbase), unregister (actUnregKB) and publish an own kenbase as a
// package (actRelKenbase). They work on the frame's current row and have
// the frame reload and locate the rows they make. The console's buttons
// btnNewPkg, btnRegPkg (with actUnregKB in its drop-down) and btnRelTKB run
// them.

#include <QObject>

#include "common/base/bwDynVars.h"

class QAction;
class TKenbaseMngrFrame;
class TNotebaseDM;

class TKbRegActions : public QObject {
    Q_OBJECT
public:
    explicit TKbRegActions(TKenbaseMngrFrame* AFrame);

    void NewKenbase();
    void RegKenbase();
    void UnregKenbase();
    void RelKenbase();

private:
    TNotebaseDM& Notebase() const;
    void UpdateActions();
    // Shows the new registry row AId (none for 0) and offers its anchor.
    void ShowNewRow(qint64 AId);
    // Asks whether to anchor the current row's kenbase in the notebase's
    // temporary room, unless it has an anchor already.
    void OfferAnchor();
    // Required fields and the version against the last release; a refusal
    // has told the user and aborts silently.
    void CheckBeforePublish(const TDynVars& ARow);
    // Focuses a detail control (on its detail page) when the frame has it.
    void FocusDetail(const char* AName, int APage);

    TKenbaseMngrFrame* FFrame;
    QAction* FUnreg = nullptr;
};
