/*
 * Helpers over a QTreeView whose model is a TbwTreeModel: mapping indexes to nodes, searching and
 * walking the tree, enumerating nodes by mode, inserting nodes at a place chosen by an attach
 * mode, and loading lazily fetched rows. They work on column 0 of a row, since nodes are per row.
 * Searches and walks see only the rows the model has already loaded. The Fetch functions call
 * canFetchMore and fetchMore so that rows are loaded before the view reaches them, and scrolling,
 * End and key bursts then meet complete folders.
 */
#include "common/ui/tree/bwVirtualTrees.h"

#include <QItemSelectionModel>
#include <QScrollBar>
#include <QTreeView>
#include <vector>

#include "common/base/bwExc.h"
#include "common/ui/tree/bwTreeModel.h"

namespace TVirtualTreeHelper {

// Verify fails when the tree is null or its model is not a TbwTreeModel; every helper that needs
// nodes goes through here.
TbwTreeModel* TreeModel(const QTreeView* ATree)
{
    auto* model = ATree ? qobject_cast<TbwTreeModel*>(ATree->model()) : nullptr;
    Verify(model != nullptr, "The tree shows no TbwTreeModel");
    return model;
}

TbwTreeNode* NodeDataOf(const QTreeView* ATree, const QModelIndex& ANode)
{
    // Any column of a row maps to that row's node; an invalid index maps to the invisible root.
    return TreeModel(ATree)->NodeOf(ANode.siblingAtColumn(0));
}

// Pre-order depth-first search of the children of AParent (not AParent itself) that stops at the
// first match; it never fetches, so children not yet loaded are not searched.
static bool findIn(const QAbstractItemModel* AModel, const QModelIndex& AParent, bool AOneLevel,
                   const TNodePredicate& APredicate, QModelIndex& AFound)
{
    const int rows = AModel->rowCount(AParent);
    for (int r = 0; r < rows; ++r) {
        const QModelIndex child = AModel->index(r, 0, AParent);
        if (APredicate(child)) {
            AFound = child;
            return true;
        }
        if (!AOneLevel && findIn(AModel, child, false, APredicate, AFound))
            return true;
    }
    return false;
}

QModelIndex FindNode(const QTreeView* ATree, const QModelIndex& ANode, bool AOneLevel, const TNodePredicate& APredicate)
{
    QModelIndex found;
    // An invalid ANode searches from the top level down.
    findIn(TreeModel(ATree), ANode.siblingAtColumn(0), AOneLevel, APredicate, found);
    return found;
}

QModelIndex FindParent(const QModelIndex& ANode, bool AIncludeSelf, const TNodePredicate& APredicate)
{
    // Walks up to the top level; the invisible root itself is never tested.
    QModelIndex n = AIncludeSelf ? ANode.siblingAtColumn(0) : ANode.parent();
    for (; n.isValid(); n = n.parent())
        if (APredicate(n))
            return n;
    return QModelIndex();
}

QModelIndex NodeAtPoint(const QTreeView* ATree, const QPoint& APoint)
{
    // The row under APoint in viewport coordinates, or an invalid index when no row is there.
    return ATree->indexAt(APoint).siblingAtColumn(0);
}

QString ColFieldName(const QTreeView* ATree, int AColumn)
{
    return TreeModel(ATree)->ColFieldName(AColumn);
}

bool FocusedNodeData(const QTreeView* ATree, QModelIndex& ANode, TbwTreeNode** AData)
{
    // Returns false, with ANode invalid, when the tree has no current row; AData may be null.
    ANode = ATree->currentIndex().siblingAtColumn(0);
    if (!ANode.isValid())
        return false;
    if (AData)
        *AData = NodeDataOf(ATree, ANode);
    return true;
}

// The row to focus once ANode is removed: the next sibling, else the previous one, else the
// parent. For the last of three children (row 2) that is row 1, and an only top-level node gives
// an invalid index.
QModelIndex NodeAfterRemoval(const QModelIndex& ANode)
{
    if (!ANode.isValid())
        return QModelIndex();
    const QModelIndex n = ANode.siblingAtColumn(0);
    const QModelIndex next = n.sibling(n.row() + 1, 0);
    if (next.isValid())
        return next;
    if (n.row() > 0)
        return n.sibling(n.row() - 1, 0);
    return n.parent();
}

void FocusAndSelect(QTreeView* ATree, const QModelIndex& ANode)
{
    if (!ANode.isValid())
        return;
    const QModelIndex n = ANode.siblingAtColumn(0);
    // Makes the row current and selects the whole row, dropping any earlier selection, then
    // scrolls it into view.
    ATree->selectionModel()->setCurrentIndex(n, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ATree->scrollTo(n);
}

QModelIndex AppendChildNode(QTreeView* ATree, const QModelIndex& ANode, TbwTreeNode** AData)
{
    return AttachNode(ATree, ANode, amAddChildLast, AData);
}

bool IsTopLevel(const QModelIndex& ANode)
{
    return ANode.isValid() && !ANode.parent().isValid();
}

// With APotentialParent invalid (the root) the loop cannot match, so the last line decides: true
// for any valid ANode, and for an invalid ANode only when the test is not strict.
bool HasAsParentEx(const QModelIndex& ANode, const QModelIndex& APotentialParent, bool AStrict)
{
    const QModelIndex parent = APotentialParent.siblingAtColumn(0);
    QModelIndex n = ANode.siblingAtColumn(0);
    // Strict mode starts at the parent, so a node does not count as its own parent.
    if (AStrict)
        n = n.parent();
    for (; n.isValid(); n = n.parent())
        if (n == parent)
            return true;
    // Everything lies below the invisible root.
    return !parent.isValid() && (ANode.isValid() || !AStrict);
}

QModelIndex NextSkipChildren(const QModelIndex& ANode)
{
    // The next sibling of ANode or of its nearest ancestor that has one, which skips ANode's
    // subtree; after the last branch the result is invalid.
    for (QModelIndex n = ANode.siblingAtColumn(0); n.isValid(); n = n.parent()) {
        const QModelIndex next = n.sibling(n.row() + 1, 0);
        if (next.isValid())
            return next;
    }
    return QModelIndex();
}

// Loads the rest of ANode's children; false when it had nothing more.
static bool fetchWhole(QAbstractItemModel* AModel, const QModelIndex& ANode)
{
    bool fetched = false;
    // Stops when nothing more can be fetched, when a fetch adds no rows, or after 100000 fetches,
    // so a model that keeps claiming more rows cannot loop forever.
    for (int guard = 0; AModel->canFetchMore(ANode) && guard < 100000; ++guard) {
        const int before = AModel->rowCount(ANode);
        AModel->fetchMore(ANode);
        if (AModel->rowCount(ANode) == before)
            break;
        fetched = true;
    }
    return fetched;
}

// The view got past folders whose loaded rows end above it (a drag of the
// thumb, a burst of keys, End): their rows still to come belong between
// their loaded end and the rows on screen, so they load whole. Such folders
// are the expanded ones inside the subtrees before ATop: below the previous
// siblings of ATop and of each of its ancestors.
static bool fetchGapsAbove(QTreeView* ATree, const QModelIndex& ATop)
{
    QAbstractItemModel* model = ATree->model();
    bool fetched = false;
    std::vector<QModelIndex> open;
    // Climbs from ATop to the top level; at each level, the expanded siblings above it are folders
    // shown before it.
    for (QModelIndex x = ATop.siblingAtColumn(0); x.isValid(); x = x.parent()) {
        const QModelIndex parent = x.parent();
        for (int row = 0; row < x.row(); ++row) {
            const QModelIndex sibling = model->index(row, 0, parent);
            if (ATree->isExpanded(sibling))
                open.push_back(sibling);
        }
        // Depth-first over the collected folders: each one loads whole and then queues its
        // expanded children, so nested open folders fill in as well.
        while (!open.empty()) {
            const QModelIndex n = open.back();
            open.pop_back();
            fetched = fetchWhole(model, n) || fetched;
            const int rows = model->rowCount(n);
            for (int row = 0; row < rows; ++row) {
                const QModelIndex child = model->index(row, 0, n);
                if (ATree->isExpanded(child))
                    open.push_back(child);
            }
        }
    }
    return fetched;
}

bool FetchNearView(QTreeView* ATree, int AMarginRows)
{
    QAbstractItemModel* model = ATree ? ATree->model() : nullptr;
    if (!model)
        return false;
    // The row at the top of the viewport; when no row is there, the walk starts at the first
    // top-level row.
    QModelIndex n = ATree->indexAt(QPoint(1, 1));
    if (!n.isValid())
        n = model->index(0, 0);
    bool fetched = false;
    if (n.isValid()) {
        // The person may have moved the current row past the view (a burst of
        // keys): folders above it count as passed as well.
        const QModelIndex current = ATree->currentIndex();
        const QRect currentRect = current.isValid() ? ATree->visualRect(current) : QRect();
        // When the current row starts inside or below the viewport, the gaps are filled above it
        // rather than above the top row.
        const bool currentBelowTop = currentRect.isValid() && currentRect.top() >= 0;
        const bool currentShown = currentBelowTop && currentRect.top() < ATree->viewport()->height();
        // Rows loaded above keep the row the person looks at where it is.
        const QPersistentModelIndex anchor = currentShown ? current : n;
        const int anchorTop = ATree->visualRect(anchor).top();
        if (fetchGapsAbove(ATree, currentBelowTop ? current : n)) {
            fetched = true;
            if (anchor.isValid()) {
                const QRect moved = ATree->visualRect(anchor);
                // The anchor moved down by the height of the inserted rows, and the scroll bar
                // follows it. Three 20-pixel rows give a shift of 60: per-pixel scrolling adds 60,
                // per-item scrolling adds 60/20 = 3 rows.
                const int shift = moved.top() - anchorTop;
                QScrollBar* bar = ATree->verticalScrollBar();
                bar->setValue(bar->value() + (ATree->verticalScrollMode() == QAbstractItemView::ScrollPerPixel
                                                  ? shift
                                                  : shift / qMax(1, moved.height())));
            }
            // Scrolling changed the top row, so the downward walk starts from the new one.
            n = ATree->indexAt(QPoint(1, 1));
        }
    }
    const int bottom = ATree->viewport()->height();
    int beyond = 0; // rows walked below the viewport
    // Walks the shown rows down from the top. Rows at or below the viewport's bottom, or not laid
    // out, are counted, and the walk stops after AMarginRows + 1 of them.
    while (n.isValid() && beyond <= AMarginRows) {
        n = n.siblingAtColumn(0);
        const QModelIndex parent = n.parent();
        // Only the last loaded row of a folder triggers a fetch, and only of one batch, so a long
        // folder loads as the walk reaches its end.
        if (n.row() == model->rowCount(parent) - 1 && model->canFetchMore(parent)) {
            model->fetchMore(parent);
            fetched = true;
        }
        const QRect r = ATree->visualRect(n);
        if (!r.isValid() || r.top() >= bottom)
            ++beyond;
        n = ATree->indexBelow(n);
    }
    return fetched;
}

void FetchTreeEnd(QTreeView* ATree)
{
    QAbstractItemModel* model = ATree ? ATree->model() : nullptr;
    if (!model)
        return;
    // Each round loads the folders along the path to the last row; a folder
    // that fetches nothing more ends the round, so a source that keeps
    // claiming rows cannot hold the loop.
    for (int round = 0; round < 1000; ++round) {
        bool fetched = false;
        QModelIndex parent;
        for (;;) {
            // Starts at the invisible root (an invalid parent) and goes down through the last row
            // while it is expanded; a collapsed or empty last row ends the path.
            fetched = fetchWhole(model, parent) || fetched;
            const int rows = model->rowCount(parent);
            if (rows == 0)
                break;
            const QModelIndex last = model->index(rows - 1, 0, parent);
            if (!ATree->isExpanded(last))
                break;
            parent = last;
        }
        if (!fetched)
            return;
    }
}

QModelIndex FetchFolderEnd(QTreeView* ATree, const QModelIndex& ANode)
{
    QAbstractItemModel* model = ATree ? ATree->model() : nullptr;
    // Loads the whole folder that holds ANode and returns its last row in ANode's column; a
    // top-level ANode has no folder and gives an invalid index.
    const QModelIndex folder = ANode.parent();
    if (!model || !folder.isValid())
        return QModelIndex();
    fetchWhole(model, folder);
    const int rows = model->rowCount(folder);
    return rows > 0 ? model->index(rows - 1, ANode.column(), folder) : QModelIndex();
}

TbwNodeEnum EnumChildren(QTreeView* ATree, const QModelIndex& AParent)
{
    // An enumerator over the direct children of AParent; nothing is stepped until the first
    // NodeEnumMoveNext.
    TbwNodeEnum e;
    e.Mode = nemChildren;
    e.Tree = ATree;
    e.Parent = AParent.siblingAtColumn(0);
    return e;
}

// Depth-first successor among the nodes in the model; with AVisibleOnly the
// children of collapsed nodes are skipped.
static QModelIndex nextInTree(const QTreeView* ATree, const QModelIndex& ANode, bool AVisibleOnly)
{
    const QAbstractItemModel* model = ATree->model();
    // An invalid ANode starts the walk at the first top-level row.
    if (!ANode.isValid())
        return model->index(0, 0);
    // Goes into the first loaded child when there is one (for the visible walk, only if ANode is
    // expanded); otherwise moves on to the next branch.
    if (model->rowCount(ANode) > 0 && (!AVisibleOnly || ATree->isExpanded(ANode)))
        return model->index(0, 0, ANode);
    return NextSkipChildren(ANode);
}

static bool accepts(const TbwNodeEnum& AEnum, const QModelIndex& ANode)
{
    const QAbstractItemModel* model = AEnum.Tree->model();
    switch (AEnum.Mode) {
    case nemChecked:
        return model->data(ANode, Qt::CheckStateRole).toInt() == AEnum.CheckState;
    case nemLeaves:
        return !model->hasChildren(ANode);
    case nemLevel: {
        // Counts ancestors: a top-level row has level 0, and its child has level 1.
        int level = -1;
        for (QModelIndex p = ANode; p.isValid(); p = p.parent())
            ++level;
        return level == AEnum.Level;
    }
    case nemSelected:
        // Uses the row selection under ANode's parent, so a row counts only when all its columns
        // are selected.
        return AEnum.Tree->selectionModel()->isRowSelected(ANode.row(), ANode.parent());
    default:
        return true;
    }
}

bool NodeEnumMoveNext(TbwNodeEnum& AEnum, QModelIndex& ANode)
{
    ANode = QModelIndex();
    // Once a step finds nothing, CanStep stays false, so an ended enumeration keeps returning
    // false.
    if (!AEnum.CanStep)
        return false;
    const QAbstractItemModel* model = TreeModel(AEnum.Tree);
    QModelIndex n;
    switch (AEnum.Mode) {
    case nemChildren:
    case nemVisibleChildren:
    case nemVisibleChildrenNoInit:
        // The visible-children modes give nothing under a collapsed parent; an invalid parent (the
        // root) always counts as open.
        if (AEnum.Mode != nemChildren && AEnum.Parent.isValid() && !AEnum.Tree->isExpanded(AEnum.Parent))
            break;
        // The first step takes row 0 of the parent, and each later step the next sibling of
        // Current.
        n = AEnum.Current.isValid() ? AEnum.Current.sibling(AEnum.Current.row() + 1, 0)
                                    : model->index(0, 0, AEnum.Parent);
        break;
    case nemCutCopy:
        RaiseUnhandledBranch(QStringLiteral("NodeEnumMoveNext"));
    default: {
        const bool visible = AEnum.Mode == nemVisible || AEnum.Mode == nemVisibleNoInit;
        // Steps depth-first and skips the nodes that accepts rejects; the visible modes leave
        // collapsed subtrees out.
        n = nextInTree(AEnum.Tree, AEnum.Current, visible);
        while (n.isValid() && !accepts(AEnum, n))
            n = nextInTree(AEnum.Tree, n, visible);
    }
    }
    AEnum.Current = n;
    AEnum.CanStep = n.isValid();
    ANode = n;
    return n.isValid();
}

void CheckAttachTarget(const QModelIndex& ANode, int AAttachMode)
{
    // Inserting before or after needs a real target node; the child modes take an invalid one as
    // the root.
    if (AAttachMode == amInsertBefore || AAttachMode == amInsertAfter)
        Verify(ANode.isValid(), "请指定目标节点");
}

bool AttachAsChild(int AAttachMode)
{
    return AAttachMode == amAddChildFirst || AAttachMode == amAddChildLast;
}

bool ParentForAttach(const QModelIndex& ANode, int AAttachMode, QModelIndex& AParent)
{
    if (!ANode.isValid())
        AParent = QModelIndex();
    else if (AAttachMode == amInsertBefore || AAttachMode == amInsertAfter)
        AParent = ANode.parent();
    else
        AParent = ANode.siblingAtColumn(0);
    // True only when the parent is a real node rather than the invisible root.
    return AParent.isValid();
}

QModelIndex AttachNode(QTreeView* ATree, const QModelIndex& ANode, int AAttachMode, TbwTreeNode** AData)
{
    if (AAttachMode == amNoWhere)
        return QModelIndex();
    // Values outside amNoWhere..amAddChildLast raise.
    if (AAttachMode < amNoWhere || AAttachMode > amAddChildLast)
        RaiseUnhandledBranch(QStringLiteral("AttachNode"));
    CheckAttachTarget(ANode, AAttachMode);
    TbwTreeModel* model = TreeModel(ATree);
    QModelIndex parent;
    ParentForAttach(ANode, AAttachMode, parent);
    // An invalid parent index maps to the invisible root node.
    TbwTreeNode* parentNode = model->NodeOf(parent);
    // Row -1 appends (amAddChildLast). On a target at row 4, amInsertAfter gives row 5 and
    // amInsertBefore row 4; amAddChildFirst gives row 0.
    int row = -1;
    switch (AAttachMode) {
    case amInsertBefore:
        row = ANode.row();
        break;
    case amInsertAfter:
        row = ANode.row() + 1;
        break;
    case amAddChildFirst:
        row = 0;
        break;
    default:
        break;
    }
    // InsertNode reads the parent's unread children before inserting the new node.
    TbwTreeNode* node = model->InsertNode(parentNode, row);
    if (AData)
        *AData = node;
    // Returns the new node's column-0 index; AData, when given, receives the node itself.
    return model->IndexOf(node);
}

} // namespace TVirtualTreeHelper
