#pragma once
// Helpers over a QTreeView showing a TbwTreeModel: search, focus, node
// enumeration and where a new node goes (attach modes). Indexes are of the
// view's model; an invalid index stands for the invisible root.

#include <QModelIndex>
#include <QPoint>
#include <QString>
#include <functional>

#include "common/util/bwAttachMode.h"

class QTreeView;
class TbwTreeModel;
class TbwTreeNode;

using TNodePredicate = std::function<bool(const QModelIndex& ANode)>;

// What an enumeration walks over.
enum TNodeEnumMode : int {
    nemAll = 0,              // every node in the model, depth first
    nemChecked = 1,          // nodes whose check state is CheckState
    nemChildren = 2,         // children of Parent
    nemCutCopy = 3,          // not kept by this model: raises
    nemInitialized = 4,      // as nemAll: every node in the model has its values
    nemLeaves = 5,           // nodes without children
    nemLevel = 6,            // nodes of Level
    nemAllNoInit = 7,        // as nemAll
    nemSelected = 8,         // selected nodes, in tree order
    nemVisible = 9,          // nodes whose ancestors are all expanded
    nemVisibleChildren = 10, // children of Parent when Parent is expanded (or the root)
    nemVisibleChildrenNoInit = 11,
    nemVisibleNoInit = 12,
};

struct TbwNodeEnum {
    int Mode = nemChildren;
    QTreeView* Tree = nullptr;
    QModelIndex Parent;
    int Level = 0;
    Qt::CheckState CheckState = Qt::Checked;
    QModelIndex Current; // invalid before the first step
    bool CanStep = true;
};

namespace TVirtualTreeHelper {

TbwTreeModel* TreeModel(const QTreeView* ATree);
// The node of an index of the view's model; the root for an invalid index.
TbwTreeNode* NodeDataOf(const QTreeView* ATree, const QModelIndex& ANode);

// The first node of ANode's subtree (all levels, or its children only) that
// APredicate accepts; invalid when none. Only nodes in the model are visited.
QModelIndex FindNode(const QTreeView* ATree, const QModelIndex& ANode, bool AOneLevel,
                     const TNodePredicate& APredicate);
// Walking up from ANode (AIncludeSelf) or its parent, the first node below
// the root that APredicate accepts; invalid when none.
QModelIndex FindParent(const QModelIndex& ANode, bool AIncludeSelf, const TNodePredicate& APredicate);
// The node under a point of the viewport.
QModelIndex NodeAtPoint(const QTreeView* ATree, const QPoint& APoint);
QString ColFieldName(const QTreeView* ATree, int AColumn);
// The focused (current) node in column 0; false when none.
bool FocusedNodeData(const QTreeView* ATree, QModelIndex& ANode, TbwTreeNode** AData = nullptr);
// The node to focus once ANode is removed: next sibling, else previous
// sibling, else the parent (invalid for the root).
QModelIndex NodeAfterRemoval(const QModelIndex& ANode);
// Makes the node current and its row the selection, scrolled into view;
// nothing for an invalid index.
void FocusAndSelect(QTreeView* ATree, const QModelIndex& ANode);
// A new last child of ANode (children not yet read are read first).
QModelIndex AppendChildNode(QTreeView* ATree, const QModelIndex& ANode, TbwTreeNode** AData = nullptr);
bool IsTopLevel(const QModelIndex& ANode);
// AStrict: ANode lies below APotentialParent; otherwise it may also be it.
bool HasAsParentEx(const QModelIndex& ANode, const QModelIndex& APotentialParent, bool AStrict);
// The next sibling, else the next sibling of the nearest ancestor that has
// one; invalid past the last top-level node.
QModelIndex NextSkipChildren(const QModelIndex& ANode);

// Lazy folders in a view: QTreeView asks for more rows only when the scroll
// bar reaches its end inside the folder that is last on screen, so a long
// folder followed by others would never load past its first batches. These
// fetch a folder's further rows as its loaded end comes near the view.
// Fetches for every folder whose loaded end lies within AMarginRows below the
// rows on screen; true when anything was fetched.
bool FetchNearView(QTreeView* ATree, int AMarginRows);
// Loads every row of the expanded folders that end the tree, so the view's
// last row is the tree's true last node (End key).
void FetchTreeEnd(QTreeView* ATree);
// Loads every row of the folder that holds ANode and answers its last child
// (End inside a folder); invalid for a top-level node.
QModelIndex FetchFolderEnd(QTreeView* ATree, const QModelIndex& ANode);

TbwNodeEnum EnumChildren(QTreeView* ATree, const QModelIndex& AParent);
// Steps to the next node of the enumeration; false when there is none.
bool NodeEnumMoveNext(TbwNodeEnum& AEnum, QModelIndex& ANode);

// Modes 1 and 2 need a real node: "请指定目标节点" otherwise.
void CheckAttachTarget(const QModelIndex& ANode, int AAttachMode);
// The node that becomes the parent (invalid: the root) for a node attached
// to ANode; false when that is the root.
bool ParentForAttach(const QModelIndex& ANode, int AAttachMode, QModelIndex& AParent);
bool AttachAsChild(int AAttachMode);
// Inserts a new node at the place the mode names and answers it (invalid for
// amNoWhere). Children of the new parent not yet read are read first.
QModelIndex AttachNode(QTreeView* ATree, const QModelIndex& ANode, int AAttachMode, TbwTreeNode** AData = nullptr);

} // namespace TVirtualTreeHelper
