#pragma once
// What other panels of the main window ask of the document navigator: the
// search panel opens and locates result nodes through it, the content tabs
// open a tab's neighbouring node. The navigator implements it and hands
// itself to the main window (TTesselForm::SetDocNavigator) while it exists.

#include <QString>
#include <QtGlobal>

class IDocNavigator {
public:
    virtual ~IDocNavigator() = default;
    // Finds the node of the base ADbGuid (braced upper-case GUID text) by
    // id, loading branches as needed, and opens it by its type as a
    // double-click would. False when the node is not in the tree.
    virtual bool OpenKenNode(const QString& ADbGuid, qint64 ANodeId) = 0;
    // Whether the tree has a focused node, and that node's base and id.
    virtual bool HasFocNode() const = 0;
    virtual QString FocusedDbGuid() const = 0;
    virtual qint64 FocusedNodeId() const = 0;

    // What the content tabs ask about the tree nodes their documents were
    // opened from. A tree node is an opaque pointer of the navigator's tree.
    // The tree node of a node already loaded (nothing is loaded); nullptr
    // when none.
    virtual void* FindLoadedNode(const QString& ADbGuid, qint64 ANodeId)
    {
        Q_UNUSED(ADbGuid);
        Q_UNUSED(ANodeId);
        return nullptr;
    }
    // Whether ANode lies strictly below AAncestor (both nodes of this tree).
    virtual bool IsNodeBelow(const void* ANode, const void* AAncestor) const
    {
        Q_UNUSED(ANode);
        Q_UNUSED(AAncestor);
        return false;
    }
    // Focuses and selects ANode when it is a node of this tree (nothing for
    // a top-level root or a node of another tree).
    virtual void FocusTreeNode(void* ANode) { Q_UNUSED(ANode); }
    // Opens the document node before or after ANode in tree order; beeps
    // when there is none.
    virtual void OpenNeighborNode(void* ANode, bool ANext)
    {
        Q_UNUSED(ANode);
        Q_UNUSED(ANext);
    }
};
