#pragma once
// What a docbase module needs of a tree to load nodes into. The navigator's
// item model, the search result tree and the tool trees implement it; the
// module only appends children, fills their node records and marks whether
// they have children of their own.

#include <QList>

#include "store/node/tsKenNode.h"

// A tree node as its tree knows it; nullptr stands for the invisible root.
using TTreeNodeRef = void*;

class IKenNodeTree {
public:
    virtual ~IKenNodeTree() = default;
    // Held around a batch of changes (also when loading fails), so that the
    // tree redraws once. Calls may nest.
    virtual void BeginUpdate() = 0;
    virtual void EndUpdate() = 0;
    // Appends a new last child under AParent and returns it; ANode receives
    // the child's node record to fill.
    virtual TTreeNodeRef AppendChildNode(TTreeNodeRef AParent, TKenNode*& ANode) = 0;
    // The node record a tree node carries (nullptr for the root).
    virtual TKenNode* NodeData(TTreeNodeRef ANode) = 0;
    // Whether the node shows an expand button before its children are loaded.
    virtual void SetHasChildren(TTreeNodeRef ANode, bool AHasChildren) = 0;
};

// Holds a tree's updates for the lifetime of the object.
class TTreeUpdateLock {
public:
    explicit TTreeUpdateLock(IKenNodeTree& ATree) : FTree(ATree) { FTree.BeginUpdate(); }
    ~TTreeUpdateLock() { FTree.EndUpdate(); }
    TTreeUpdateLock(const TTreeUpdateLock&) = delete;
    TTreeUpdateLock& operator=(const TTreeUpdateLock&) = delete;

private:
    IKenNodeTree& FTree;
};

// A tree held in memory only, without a view: for loading nodes where
// nothing is shown (and for checking what a module loads).
class TPlainNodeTree final : public IKenNodeTree {
public:
    struct TItem {
        TTreeNodeRef Parent = nullptr;
        TKenNode Node;
        bool HasChildren = false;
        QList<TTreeNodeRef> Children;
    };

    TPlainNodeTree() = default;
    ~TPlainNodeTree() override;
    TPlainNodeTree(const TPlainNodeTree&) = delete;
    TPlainNodeTree& operator=(const TPlainNodeTree&) = delete;

    void BeginUpdate() override { ++FUpdateCount; }
    void EndUpdate() override { --FUpdateCount; }
    TTreeNodeRef AppendChildNode(TTreeNodeRef AParent, TKenNode*& ANode) override;
    TKenNode* NodeData(TTreeNodeRef ANode) override;
    void SetHasChildren(TTreeNodeRef ANode, bool AHasChildren) override;

    int UpdateCount() const { return FUpdateCount; }
    // The children of ANode (nullptr: the root) in order.
    const QList<TTreeNodeRef>& Children(TTreeNodeRef ANode) const;
    const TItem& Item(TTreeNodeRef ANode) const { return *static_cast<const TItem*>(ANode); }
    // Frees every node.
    void Clear();

private:
    QList<TTreeNodeRef> FRootChildren;
    QList<TItem*> FItems;
    int FUpdateCount = 0;
};
