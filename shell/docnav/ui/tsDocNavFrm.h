#pragma once
// The document navigator: the notebase's node tree on the main window's
// first navigation page. A kenbase anchor opens into the top level of its
// kenbase, so one tree spans the notebase and every anchored kenbase;
// children load when a node expands. The navigator opens nodes by their
// type (documents into content tabs, shortcuts to their targets, anchors to
// their tools), keeps the node editor showing the focused node, finds any
// node of any open base, and searches the visible titles as the user types,
// pinyin initials included. It is the message target "DocNavFrame".
//
// Each tree node carries the node's record (TKenNode); a tree node is what
// the content tabs keep as the node a document was opened from.

#include <QElapsedTimer>
#include <QPointer>
#include <QTreeView>
#include <QUuid>
#include <functional>
#include <memory>

#include "common/msg/bwDelayedMsg.h"
#include "common/msg/bwGenMsg.h"
#include "shell/docnav/tsDocNavMatch.h"
#include "shell/main/tsDocNavigator.h"

class QToolButton;
class TbwAction;
class TbwTreeModel;
class TbwTreeNode;
class TDocbaseDM;
class TDocNavCmds;
class TDocNavLoader;
class QMenu;
class TDocNavTree;
class TTesselForm;
struct TKenNode;

class TDocNavFrame : public TbwMsgHost<QWidget>, public IDocNavigator {
    Q_OBJECT
public:
    // Registers the frame maker of the main window's first navigation page.
    static void RegisterFrameMaker();
    // The folder-anchor dialog for a node, on its settings page or on its
    // refreshed plan; true when it was closed with OK. Without one, opening
    // a folder anchor beeps.
    using TFolderAnchorDialog = std::function<bool(QWidget* AOwner, TKenNode& ANode, bool ASettingsPage)>;
    static TFolderAnchorDialog SetFolderAnchorDialog(TFolderAnchorDialog ADialog);
    static const TFolderAnchorDialog& FolderAnchorDialog();
    // The super-paste dialog for the focused node; without one, super paste
    // beeps.
    using TSuperPasteHandler = std::function<void(TDocNavFrame*, TbwTreeNode*)>;
    static void SetSuperPasteHandler(TSuperPasteHandler AHandler);
    static const TSuperPasteHandler& SuperPasteHandler();

    TDocNavFrame(TTesselForm* AForm, QWidget* AParent);
    ~TDocNavFrame() override;

    QTreeView* DocTree() const;
    // While a title is edited in the tree its keys belong to the text: the
    // navigator's shortcuts stay quiet.
    bool TitleEditing() const;
    // A flat button running AAction on the tool panel above the tree, at
    // AIndex of its row (-1: last, before the closing stretch).
    QToolButton* AddToolButton(const char* AName, QAction* AAction, int AIndex = -1);
    TbwTreeModel* Model() const { return FModel; }
    // The node editing commands, and the node popup they fill (ppmDocNode);
    // the quick-access lists add their item to it.
    TDocNavCmds* Cmds() const { return FCmds; }
    QMenu* PopupMenu() const;

    // The node record of a tree node (nullptr for the root and nullptr).
    static TKenNode* KenNode(const TbwTreeNode* ANode);
    // ANode holds the node record ARecord and shows its title, remark and
    // picture.
    static void ShowRecord(TbwTreeNode& ANode, const std::shared_ptr<TKenNode>& ARecord);
    TbwTreeNode* NodeOf(const QModelIndex& AIndex) const;
    QModelIndex IndexOf(const TbwTreeNode* ANode) const;
    // The focused node and its record; false when none.
    bool HasFocNode(TbwTreeNode** ANode, TKenNode** AKenNode = nullptr) const;

    // Finds the node ANodeId of the base ADocbaseID (the anchor itself for
    // node id 0); with AAutoLoad it loads and expands the branches on the
    // way. False when not found.
    bool FindKenNode(const QUuid& ADocbaseID, qint32 ANodeId, bool AAutoLoad, TbwTreeNode*& ARstNode);
    // Opens a node by its type.
    void OpenNode(TbwTreeNode* ANode);
    // Selects and opens the document node before or after AThisNode.
    void OpenNeighborNode(TbwTreeNode* AThisNode, bool ANextNeighbor);
    // Schedules syncing the node editor with the focused node.
    void NeedSyncDoc();
    void SyncNodeEditor();
    // Tells the node editor, synchronously, to save what it holds.
    void SaveNodeEditor();
    void FocusDocTree();
    // Whether ANode lies below the recycle bin (with AChildrenOnly false the
    // bin itself counts too).
    bool IsInRecyBin(const TbwTreeNode* ANode, bool AChildrenOnly) const;
    TbwTreeNode* RecyBinNode() const { return FRecyBinNode; }
    TbwTreeNode* TempBinNode() const { return FTempBinNode; }
    // Whether the incremental search matches a node's title.
    bool TitleMatches(const QString& ATitle, const QString& ATyped);
    // The text the incremental search has gathered.
    QString SearchText() const { return FSearchText; }

    // IDocNavigator
    bool OpenKenNode(const QString& ADbGuid, qint64 ANodeId) override;
    bool HasFocNode() const override;
    QString FocusedDbGuid() const override;
    qint64 FocusedNodeId() const override;
    void* FindLoadedNode(const QString& ADbGuid, qint64 ANodeId) override;
    bool IsNodeBelow(const void* ANode, const void* AAncestor) const override;
    void FocusTreeNode(void* ANode) override;
    void OpenNeighborNode(void* ANode, bool ANext) override;

    void WndProc(TbwMessage& AMsg) override;

private:
    friend class TDocNavTree;
    friend class TDocNavModel;
    friend class TDocNavCmds;
    void BuildActions();
    void FirstLoad();
    void Clear();
    bool ExpandToNode(TDocbaseDM* ABase, qint32 ANodeId, TbwTreeNode* AStart, bool AAutoLoad, TbwTreeNode*& ARstNode);
    TbwTreeNode* ChildById(TbwTreeNode* AParent, qint32 ANodeId, bool ALoad);
    TbwTreeNode* GetNodeByIds(const QUuid& ABase, qint32 ANodeId) const;
    bool IsOwnNode(const void* ANode) const;
    void FocusAndSelect(TbwTreeNode* ANode);
    void OpenDocNode(TbwTreeNode* ANode);
    void OpenShortcut(TbwTreeNode* ANode);
    void GotoNeighbor(TbwMessage& AMsg);
    void LocateNode(const QString& ADbGuid, qint32 ANodeId);
    void FieldChanged(TbwMessage& AMsg);
    void ReloadFocusedNode();
    void WakeUp();
    // Edits of a cell: whether it may start, and the text accepted.
    bool CanEditCell(const QModelIndex& AIndex);
    void CellEdited(TbwTreeNode* ANode, int AColumn, const QString& AText);
    void KeyboardSearch(const QString& AText);
    void HandleTreeKey(QKeyEvent* AKey, bool& AHandled);
    TbwTreeNode* StepNode(TbwTreeNode* ANode, bool ANext, bool ALoad);

    QPointer<TTesselForm> FForm;
    TDocNavTree* FTree = nullptr;
    TbwTreeModel* FModel = nullptr;
    std::unique_ptr<TDocNavLoader> FLoader;
    TDocNavCmds* FCmds = nullptr;
    TbwTreeNode* FRecyBinNode = nullptr;
    TbwTreeNode* FTempBinNode = nullptr;
    TDelayedWakeUp FSyncDoc{this};
    TPinyinInitials FInitReq;
    // The shown titles for the incremental search: built on a keystroke,
    // dropped when the rows shown change (through the model's signals and
    // expanded/collapsed; expandAll and collapseAll signal nothing and are not
    // used on this tree), retitled when a title changes.
    DocNavMatch::TTitleIndex FTitleIndex;
    QString FSearchText;
    QElapsedTimer FSearchClock;
    bool FLoaded = false;
};
