#pragma once
// What other panels of the main window ask of the document navigator: the
// search panel opens and locates result nodes through it, the content tabs
// open a tab's neighbouring node. The navigator implements it and hands
// itself to the main window (TTesselForm::SetDocNavigator) while it exists.

#include <QString>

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
};
