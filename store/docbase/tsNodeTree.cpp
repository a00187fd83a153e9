/*
 * Keeps a tree in memory: FItems owns every item so Clear can free them all, while parent-to-child
 * order lives in each item's Children list, with top-level items in FRootChildren. A node
 * reference is the TItem pointer passed as void*.
 */
#include "store/docbase/tsNodeTree.h"

TPlainNodeTree::~TPlainNodeTree()
{
    Clear();
}

TTreeNodeRef TPlainNodeTree::AppendChildNode(TTreeNodeRef AParent, TKenNode*& ANode)
{
    // The new item also goes into FItems, so Clear frees it whatever its depth.
    auto* item = new TItem;
    item->Parent = AParent;
    FItems.append(item);
    if (AParent)
        static_cast<TItem*>(AParent)->Children.append(item);
    else
        FRootChildren.append(item);
    ANode = &item->Node;
    return item;
}

TKenNode* TPlainNodeTree::NodeData(TTreeNodeRef ANode)
{
    return ANode ? &static_cast<TItem*>(ANode)->Node : nullptr;
}

void TPlainNodeTree::SetHasChildren(TTreeNodeRef ANode, bool AHasChildren)
{
    if (ANode)
        static_cast<TItem*>(ANode)->HasChildren = AHasChildren;
}

const QList<TTreeNodeRef>& TPlainNodeTree::Children(TTreeNodeRef ANode) const
{
    return ANode ? Item(ANode).Children : FRootChildren;
}

void TPlainNodeTree::Clear()
{
    qDeleteAll(FItems);
    FItems.clear();
    FRootChildren.clear();
}
