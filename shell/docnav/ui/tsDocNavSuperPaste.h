#pragma once
// Super paste from the document navigator: the dialog gets the focused tree
// node as its target and makes its new node's tree row beside or under it.

#include "editor/clipsnap/tsSuperPasteRules.h"

class TbwTreeNode;
class TDocNavFrame;

// The target of super paste: a tree node of a navigator.
class TDocNavSuperPasteTarget final : public ISuperPasteTarget {
public:
    TDocNavSuperPasteTarget(TDocNavFrame* AFrame, TbwTreeNode* ANode);

    QUuid TargetBaseGuid() const override;
    qint32 TargetNodeId() const override;
    int TargetNodeType() const override;
    QUuid TargetRefBaseGuid() const override;
    void* InsertTreeNode(TVTNodeAttachMode AMode) override;
    void DeleteTreeNode(void* ANode) override;
    void LoadTreeNode(void* ANode, const QUuid& ABaseGuid, qint32 ANodeId) override;

private:
    TDocNavFrame* FFrame;
    TbwTreeNode* FNode;
};

// Shows the super-paste dialog for the navigator's tree node ANode (a node
// is needed: without one nothing happens).
void DocNavSuperPaste(TDocNavFrame* AFrame, TbwTreeNode* ANode);

// Makes DocNavSuperPaste the navigator's super-paste command.
void InstallDocNavSuperPaste();
