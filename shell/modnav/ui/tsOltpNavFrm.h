#pragma once
// The tools page of the main window's navigation panel: a small tree of the
// program's tool modules (translation, kenbase manager, unit converter,
// calculator) in their folders, read from the common resources. Opening a
// module shows its tool sheet in a content tab; each module has at most one
// tab. It is the message target "OltpNavFrame".

#include <QTreeView>
#include <memory>

#include "common/msg/bwGenMsg.h"

class QKeyEvent;
class TbwAction;
class TbwTreeLoader;
class TbwTreeModel;
class TbwTreeNode;
class TTesselForm;
class TOltpTree;

class TOltpNavFrame : public TbwMsgHost<QWidget> {
    Q_OBJECT
public:
    // Node types up to this one are folders; the ones above are tool modules.
    static constexpr int LastFolderType = 39;

    // Registers the frame maker of the main window's tools page.
    static void RegisterFrameMaker();

    TOltpNavFrame(TTesselForm* AForm, QWidget* AParent);
    ~TOltpNavFrame() override;

    QTreeView* Tree() const;
    TbwTreeModel* Model() const { return FModel; }
    bool IsShortCut(QKeyEvent* AKey);
    // Empties the tree and releases the loader's statements.
    bool CloseNoteBase();
    // The first node in tree order with the module id; nullptr when none.
    TbwTreeNode* _FindNodeById(qint64 AModuleId) const;
    // A module gets (or activates) its tab; a folder toggles.
    void _OpenModule(TbwTreeNode* ANode);

    void WndProc(TbwMessage& AMsg) override;

private:
    friend class TOltpTree;
    void LoadTree();
    void ExpandLoaded();
    TbwTreeNode* FocusedNode() const;
    void OpenFocused();

    TTesselForm* FForm;
    TbwTreeModel* FModel = nullptr;
    TOltpTree* FTree = nullptr;
    std::unique_ptr<TbwTreeLoader> FLoader;
    QList<TbwAction*> FActions;
};
