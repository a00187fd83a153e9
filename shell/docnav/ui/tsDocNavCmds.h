#pragma once
// The commands of the document navigator that change the node tree:
// inserting nodes of each type, copying, cutting, linking and pasting
// through the node clipboard record, moving within a base and across bases,
// deleting into the recycle bin or for good, deleting or exporting a node's
// body, drag and drop, and the entries to import and super paste. The base
// modules make the changes; these commands decide where a node goes, which
// checks come first, what the user is told and how the tree follows.
//
// One object per navigator frame, made by the frame; it owns the frame's
// node popup, insert and drop menus and the editing buttons of its tool
// panel.

#include <QKeySequence>
#include <QObject>
#include <QPersistentModelIndex>
#include <QPointer>
#include <QUuid>
#include <functional>

#include "editor/tools/kbmanager/tsKenbaseRegistry.h"

class QAction;
class QIcon;
class QMenu;
class QMimeData;
class TbwMessage;
class TbwTreeNode;
class TDocbaseDM;
class TDocNavFrame;
struct TKenNode;

// What the kenbase manager's grid puts into a drag: the kenbase's GUID text
// and its name, one per line.
inline constexpr const char* DocNavKenbaseMime = KenbaseRegistry::DragMime;

class TDocNavCmds : public QObject {
    Q_OBJECT
public:
    explicit TDocNavCmds(TDocNavFrame* AFrame);
    ~TDocNavCmds() override;

    // The node popup (ppmDocNode).
    QMenu* PopupMenu() const { return FPopup; }
    QMenu* DropMenu() const { return FDropMenu; }
    QMenu* InsertMenu() const { return FPosMenu; }

    // Tree operations; a null reference node stands for the top level of the
    // notebase. Each answers the new (or moved) tree node.
    TbwTreeNode* InsertNewNode(TbwTreeNode* ARef, int AAttachMode, const QString& ATitle, int ANodeType);
    TbwTreeNode* InsertLinkNode(TbwTreeNode* ARef, int AAttachMode, const QString& ATitle, qint32 ATargetId,
                                const QUuid& ATargetDb);
    TbwTreeNode* InsertLinkNode(TbwTreeNode* ARef, int AAttachMode, TbwTreeNode* ATarget);
    TbwTreeNode* CloneNodeTo(TbwTreeNode* ASource, TbwTreeNode* ARef, int AAttachMode);
    TbwTreeNode* MoveNodeTo(TbwTreeNode* ASource, TbwTreeNode* ARef, bool AExpand, int AAttachMode);
    void DeleteFocusedNode(bool AAsk);
    void PasteDocNode(int AAttachMode);
    // Whether no content tab shows the node (with AIncDes: nor a node below
    // it); with AWarn an open document is reported to the user.
    bool IsBodyClosed(TbwTreeNode* ANode, bool AIncDes, bool AWarn);

    // Enables the actions for the focused node and the clipboard.
    void UpdateActions();
    // Whether a tree node is the node last cut to the clipboard, and its
    // picture with the cut mark over it.
    bool IsCutNode(const TbwTreeNode* ANode) const;
    static QIcon CutOverlay(const QIcon& AIcon);

    // Drag and drop through the tree's model.
    QMimeData* DragData(TbwTreeNode* ANode) const;
    // The target and attach mode of a drop at (ARow, AParent) of the model.
    bool DropTarget(int ARow, TbwTreeNode* AParent, TbwTreeNode*& ATarget, int& AAttachMode) const;
    bool CanDrop(const QMimeData* AData, TbwTreeNode* ATarget) const;
    void Drop(const QMimeData* AData, TbwTreeNode* ATarget, int AAttachMode, Qt::KeyboardModifiers AMods);

    // The messages of these commands; false for any other.
    bool HandleMessage(TbwMessage& AMsg);

    // The save-file question of the body export (empty answer: cancelled);
    // tests put an answer in place.
    using TSaveFileAsker = std::function<QString(QWidget* AParent, const QString& AProposed)>;
    static TSaveFileAsker SetSaveFileAsker(TSaveFileAsker AAsker);
    // The import dialog for files dropped with Ctrl or chosen by import
    // (node, attach position, files); without one the request is dropped.
    using TImportHandler = std::function<void(TDocNavFrame*, TbwTreeNode*, int, const QStringList&)>;
    static TImportHandler SetImportHandler(TImportHandler AHandler);

private:
    // The node a drag of this navigator carries; nil when it is gone.
    TbwTreeNode* DraggedNode(const QMimeData* AData) const;
    void BuildActions();
    void BuildMenus();
    void BuildButtons();
    QAction* NewAction(const char* AName, const QString& ACaption, const QString& AHint, const QKeySequence& AKey,
                       const std::function<void()>& AWork);
    QAction* Act(const char* AName) const;
    TbwTreeNode* Focused() const;
    TKenNode* FocusedKen() const;
    static TKenNode* FrameKen(const TbwTreeNode* ANode);
    bool InBin(const TbwTreeNode* ANode, bool AChildrenOnly) const;

    TDocbaseDM* TargetDocbaseOf(TbwTreeNode* ARef, int AAttachMode, qint32& ANodeId) const;
    void CheckChildTypes(TbwTreeNode* ARef, int AAttachMode, bool AForCreate, int ANodeType) const;
    // Where a new node goes at (ARef, AAttachMode), both normalised (no root
    // reference; without one, the last top-level place): checks the types
    // and rights, answers the base, parent and sibling order, and expands
    // the reference for a child mode.
    TDocbaseDM* PlaceNewNode(TbwTreeNode*& ARef, int& AAttachMode, bool AForCreate, int ANodeType, qint32& AParentId,
                             qint64& AOrder);
    // Expands a reference node for a child mode; its children are then read.
    void ExpandRef(TbwTreeNode* ARef, int AAttachMode);
    // A new tree node at (ARef, AAttachMode) holding ANode's record.
    TbwTreeNode* AttachTreeNode(TbwTreeNode* ARef, int AAttachMode, TDocbaseDM* ABase, qint32 ANodeId,
                                bool AHasChildren);
    void FocusNode(TbwTreeNode* ANode);
    QString DefaultTitle(int ANodeType, const QString& ATitle);

    void CopyToClipboard(int AMode);
    void CutBranch();
    void CopyCellText();
    void PasteCellText();
    void DeleteBody();
    void ExportBody();
    void MoveLeft();
    void MoveRight();
    void MoveUp();
    void MoveDown();
    void SuperPaste();
    void NewFromFile();
    void RefreshFolderAnchor();
    void ShowInsertMenu();
    void InsertTyped(int ANodeType);
    void PopupAboutToShow();
    void DropChosen(QAction* AItem);
    void DndNodeDropped(const QString& AItem, int AAttachMode, TbwTreeNode* ATarget, TbwTreeNode* ADragged);
    void NewNodeFromText(const QString& AText, TbwTreeNode* ATarget, int AAttachMode);
    void AddKenbaseAnchor(TbwMessage& AMsg);
    void FilesDropped(TbwMessage& AMsg);
    void PasteAsNode(TbwMessage& AMsg);
    void OpenAndPaste(TbwTreeNode* ANode);

    TDocNavFrame* FFrame;
    QMenu* FPopup = nullptr;
    QMenu* FPosMenu = nullptr;
    QMenu* FDropMenu = nullptr;
    int FCurPos4NewNode = 4;
    int FTitlePostfix = 0;
    // The drop waiting for a choice from the drop popup.
    QPersistentModelIndex FDropTarget;
    QPersistentModelIndex FDropDragged;
    int FDropMode = 0;
};
