#pragma once
// A page of the docked node editor that is built elsewhere: the user-field
// frame and the attachment frame. The node editor makes each the first time
// its page is shown, through the maker registered for its kind at start-up,
// and talks to it only through this base; each frame keeps the operation
// names of its own family and forwards these to them.

#include <QWidget>
#include <functional>

class QKeyEvent;
class TDocbaseDM;

enum TNodeSubFrameKind : int { nsfUserFields = 0, nsfAttachments = 1 };

class TNodeSubFrame : public QWidget {
    Q_OBJECT
public:
    using TMaker = std::function<TNodeSubFrame*(QWidget* AParent)>;
    using QWidget::QWidget;

    // Registers the maker of a kind; returns the previous one. A kind with no
    // maker leaves its page empty.
    static TMaker RegisterMaker(TNodeSubFrameKind AKind, TMaker AMaker);
    static TNodeSubFrame* Make(TNodeSubFrameKind AKind, QWidget* AParent);

    // Shows the data of node ANodeId of ADocbaseDM (user fields: the node's
    // row; attachments: the owner "TB_KENNODE.<id>").
    virtual void OpenNode(TDocbaseDM* ADocbaseDM, qint64 ANodeId) = 0;
    // The shown node moved to another base or id; nothing is reloaded.
    virtual void SetNodeOwner(TDocbaseDM* ADocbaseDM, qint64 ANodeId) = 0;
    // Writes pending edits; false when they could not be written (the user
    // has been told) and the node editor must not move on.
    virtual bool SaveContent() = 0;
    virtual void CloseContent() = 0;
    virtual void SetReadOnly(bool AValue) = 0;
    // The frame's own shortcuts; true when the key was used.
    virtual bool IsShortCut(QKeyEvent* AKey) { Q_UNUSED(AKey); return false; }
};
