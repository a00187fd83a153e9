/*
 * Holds a tree of nodes, each owning its children through unique pointers, behind the
 * QAbstractItemModel interface. An index's internal id is the node's address with a tag bit for
 * leaf-marked children, so NodeOf and IndexOf map between them without lookups, and each node's
 * FRow must equal its position among its siblings. Children are read lazily: readChildren asks the
 * child source for rows once and parks them in FPending, and insertPending turns them into nodes
 * in batches through the source's FillChild. FChanging counts open change notifications so that
 * fetchMore can defer itself, and FRelease, when set, receives removed children.
 */
#include "common/ui/tree/bwTreeModel.h"

#include <utility>

#include "common/base/bwExc.h"
#include "common/mls/bwMls.h"

int TbwTreeRow::IndexOf(const QString& AName) const
{
    // Names compare case-insensitively and the first match wins; a row without names finds
    // nothing.
    if (!FNames)
        return -1;
    for (int i = 0; i < FNames->size(); ++i)
        if (FNames->at(i).compare(AName, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

QVariant TbwTreeRow::Value(const QString& AName) const
{
    // A missing name passes -1 on to Value(int).
    return Value(IndexOf(AName));
}

int TbwTreeNode::Level() const
{
    // Counts ancestors minus one: the root is -1, its children 0 and their children 1.
    int level = -1;
    for (const TbwTreeNode* n = FParent; n; n = n->FParent)
        ++level;
    return level;
}

TbwTreeModel::TbwTreeModel(int AColumnCount, QObject* AParent)
    : QAbstractItemModel(AParent), FRoot(std::make_unique<TbwTreeNode>())
{
    // At least one column, even when 0 or fewer are asked for.
    FColumns.resize(static_cast<size_t>(qMax(1, AColumnCount)));
}

TbwTreeModel::~TbwTreeModel()
{
    // Without a release function, the root's unique pointer frees the whole tree.
    if (!FRelease || !FRoot || FRoot->FChildren.empty())
        return;
    try {
        // The root's children are taken out first, so only the release function receives them; a
        // throw from it is caught because an exception leaving a destructor would end the program.
        FRelease(std::exchange(FRoot->FChildren, {}));
    } catch (...) {
        // Freed here after all, with the release's argument.
    }
}

void TbwTreeModel::SetColumnCount(int ACount)
{
    // A change of column count affects every index, so views are reset rather than told about
    // inserts.
    ACount = qMax(1, ACount);
    beginResetModel();
    FColumns.resize(static_cast<size_t>(ACount));
    endResetModel();
}

void TbwTreeModel::SetHeader(int ACol, const QString& ACaption)
{
    Verify(ACol >= 0 && ACol < columnCount(), "Column %d out of range", {ACol});
    // Column headers take no keyboard focus, so a caption shared with a
    // labelled field loses its accelerator ("&Remark" reads "Remark").
    FColumns[static_cast<size_t>(ACol)].Header = StripAccel(ACaption);
    emit headerDataChanged(Qt::Horizontal, ACol, ACol);
}

TDynVars& TbwTreeModel::ColumnDynProps(int ACol)
{
    Verify(ACol >= 0 && ACol < columnCount(), "Column %d out of range", {ACol});
    return FColumns[static_cast<size_t>(ACol)].Props;
}

QString TbwTreeModel::ColFieldName(int ACol) const
{
    if (ACol < 0 || ACol >= columnCount())
        return QString();
    // The column's FieldName property; an out-of-range column gives an empty string.
    return FColumns[static_cast<size_t>(ACol)].Props.Value(QStringLiteral("FieldName")).toString();
}

int TbwTreeModel::GetFieldColumn(const QString& AFieldName) const
{
    // First match, case-insensitive; an empty name matches the first column whose FieldName is
    // unset or empty.
    for (int c = 0; c < columnCount(); ++c)
        if (ColFieldName(c).compare(AFieldName, Qt::CaseInsensitive) == 0)
            return c;
    return -1;
}

namespace {

// An index's id is its node's address, its lowest bit set when the node is
// a leaf child (nodes are aligned, so the bit is free).
constexpr quintptr LeafTag = 1;

quintptr IndexId(const TbwTreeNode* ANode, bool ALeafChildren)
{
    // An alignment above 1 keeps the lowest address bit zero and free for the tag.
    static_assert(alignof(TbwTreeNode) > LeafTag);
    return reinterpret_cast<quintptr>(ANode) | (ALeafChildren ? LeafTag : 0);
}

bool IsLeafIndex(const QModelIndex& AIndex)
{
    return AIndex.isValid() && (AIndex.internalId() & LeafTag) != 0;
}

}  // namespace

TbwTreeNode* TbwTreeModel::NodeOf(const QModelIndex& AIndex) const
{
    // The invalid index stands for the root, as Qt expects for the top level.
    if (!AIndex.isValid())
        return FRoot.get();
    Q_ASSERT(AIndex.model() == this);
    // The tag bit is masked off before the id is read back as an address.
    return reinterpret_cast<TbwTreeNode*>(AIndex.internalId() & ~LeafTag);
}

QModelIndex TbwTreeModel::IndexOf(const TbwTreeNode* ANode, int ACol) const
{
    if (!ANode || ANode->IsRoot())
        return QModelIndex();
    // The tag follows the parent's leaf flag, as in index().
    return createIndex(ANode->FRow, ACol, IndexId(ANode, ANode->FParent->FLeafChildren));
}

void TbwTreeModel::SetLeafChildren(TbwTreeNode* ANode, bool ALeaves)
{
    if (!ANode)
        ANode = FRoot.get();
    // Indexes already handed out keep their id.
    Q_ASSERT(ANode->FChildren.empty());
    ANode->FLeafChildren = ALeaves;
}

void TbwTreeModel::renumber(TbwTreeNode* AParent, int AFrom)
{
    // Rows from AFrom onward are renumbered because IndexOf builds indexes from FRow.
    for (size_t i = static_cast<size_t>(AFrom); i < AParent->FChildren.size(); ++i)
        AParent->FChildren[i]->FRow = static_cast<int>(i);
}

TbwTreeNode* TbwTreeModel::InsertNode(TbwTreeNode* AParent, int ARow, const std::function<void(TbwTreeNode&)>& AFill)
{
    if (!AParent)
        AParent = FRoot.get();
    // Children of a leaf-marked parent always report no children, so none may be inserted under
    // them.
    Q_ASSERT(AParent->IsRoot() || !AParent->FParent->FLeafChildren);
    // Unread children would be doubled by a later read, and read ones still
    // waiting would land after a node placed now: both go in first.
    FetchAll(AParent);
    const int count = AParent->LoadedChildCount();
    // An out-of-range row appends: with 3 children, -1 or 7 becomes 3.
    if (ARow < 0 || ARow > count)
        ARow = count;
    auto node = std::make_unique<TbwTreeNode>();
    node->FParent = AParent;
    // Filled before the insert signals, so views never see an unfilled node.
    if (AFill)
        AFill(*node);
    TbwTreeNode* result = node.get();
    // FChanging stays above zero while views react to the insert, so a fetchMore they trigger is
    // queued instead of nested.
    ++FChanging;
    beginInsertRows(IndexOf(AParent), ARow, ARow);
    AParent->FChildren.insert(AParent->FChildren.begin() + ARow, std::move(node));
    // The parent counts as read, so the source is not asked again and its rows cannot double the
    // nodes placed here.
    AParent->FChildrenRead = true;
    renumber(AParent, ARow);
    endInsertRows();
    --FChanging;
    return result;
}

void TbwTreeModel::AppendNodes(TbwTreeNode* AParent, int ACount,
                               const std::function<void(TbwTreeNode&, int)>& AFill)
{
    if (ACount <= 0)
        return;
    std::vector<std::unique_ptr<TbwTreeNode>> made;
    made.reserve(static_cast<size_t>(ACount));
    for (int i = 0; i < ACount; ++i) {
        auto node = std::make_unique<TbwTreeNode>();
        // Each node gets its position within the batch, 0 to ACount-1.
        if (AFill)
            AFill(*node, i);
        made.push_back(std::move(node));
    }
    AppendNodes(AParent, std::move(made));
}

void TbwTreeModel::AppendNodes(TbwTreeNode* AParent, std::vector<std::unique_ptr<TbwTreeNode>> ANodes)
{
    if (!AParent)
        AParent = FRoot.get();
    Q_ASSERT(AParent->IsRoot() || !AParent->FParent->FLeafChildren);
    if (ANodes.empty())
        return;
    FetchAll(AParent);
    const int first = AParent->LoadedChildCount();
    const int last = first + static_cast<int>(ANodes.size()) - 1;
    const TbwTreeNode& front = *ANodes.front();
    const TbwTreeNode& back = *ANodes.back();
    // Nodes from NewChild already carry their parent and row; only the ends are checked, and any
    // mismatch rewrites every node. Example: after FetchAll the parent has 2 children, so nodes
    // made with rows 2 and 3 pass unchanged.
    if (front.FParent != AParent || front.FRow != first || back.FParent != AParent || back.FRow != last) {
        for (size_t i = 0; i < ANodes.size(); ++i) {
            ANodes[i]->FParent = AParent;
            ANodes[i]->FRow = first + static_cast<int>(i);
        }
    }
#ifndef QT_NO_DEBUG
    // Debug builds check every node, not only the ends.
    for (size_t i = 0; i < ANodes.size(); ++i)
        Q_ASSERT(ANodes[i]->FParent == AParent && ANodes[i]->FRow == first + static_cast<int>(i));
#endif
    ++FChanging;
    beginInsertRows(IndexOf(AParent), first, last);
    AParent->FChildren.insert(AParent->FChildren.end(), std::make_move_iterator(ANodes.begin()),
                              std::make_move_iterator(ANodes.end()));
    AParent->FChildrenRead = true;
    endInsertRows();
    --FChanging;
}

// Makes a node ready for AppendNodes without inserting it; a null parent means the root.
std::unique_ptr<TbwTreeNode> TbwTreeModel::NewChild(TbwTreeNode* AParent, int ARow) const
{
    auto node = std::make_unique<TbwTreeNode>();
    node->FParent = AParent ? AParent : FRoot.get();
    node->FRow = ARow;
    return node;
}

void TbwTreeModel::RemoveNode(TbwTreeNode* ANode)
{
    Verify(ANode && !ANode->IsRoot(), "The root cannot be removed");
    TbwTreeNode* parent = ANode->FParent;
    const int row = ANode->FRow;
    ++FChanging;
    beginRemoveRows(IndexOf(parent), row, row);
    // Erasing destroys the node and its subtree; the release function is not used here.
    parent->FChildren.erase(parent->FChildren.begin() + row);
    renumber(parent, row);
    endRemoveRows();
    --FChanging;
}

void TbwTreeModel::ResetChildren(TbwTreeNode* ANode, int ADeclared)
{
    if (!ANode)
        ANode = FRoot.get();
    // Whether the row could expand before the reset, compared with the state after it.
    const bool had = hasChildren(IndexOf(ANode));
    if (!ANode->FChildren.empty()) {
        ++FChanging;
        beginRemoveRows(IndexOf(ANode), 0, ANode->LoadedChildCount() - 1);
        std::vector<std::unique_ptr<TbwTreeNode>> removed = std::exchange(ANode->FChildren, {});
        endRemoveRows();
        --FChanging;
        // Removed children go to the release function when one is set; otherwise they are
        // destroyed at the end of this block.
        if (FRelease)
            FRelease(std::move(removed));
    }
    ANode->FPending.clear();
    // Unread again, so the next fetch asks the source, provided ADeclared is above 0.
    ANode->FChildrenRead = false;
    ANode->ChildCount = qMax(0, ADeclared);
    NodeChanged(ANode);
    // Only when the expand state changed and no insert or removal is open; the root has no row to
    // lay out.
    if (!ANode->IsRoot() && FChanging == 0 && had != hasChildren(IndexOf(ANode))) {
        // Views keep whether a row can expand from their last layout, and a
        // change of its values does not renew that: lay the rows out again.
        emit layoutAboutToBeChanged();
        emit layoutChanged();
    }
}

void TbwTreeModel::SetChildren(TbwTreeNode* ANode, const std::vector<TbwTreeRow>& ARows,
                               const std::function<void(TbwTreeNode&, const TbwTreeRow&)>& AFill)
{
    if (!ANode)
        ANode = FRoot.get();
    ResetChildren(ANode, 0);
    // Marked read so that the source is not asked for these rows again.
    ANode->FChildrenRead = true;
    if (ARows.empty()) {
        NodeChanged(ANode);
        return;
    }
    std::vector<std::unique_ptr<TbwTreeNode>> made;
    made.reserve(ARows.size());
    for (const TbwTreeRow& row : ARows) {
        auto node = std::make_unique<TbwTreeNode>();
        node->FParent = ANode;
        // Rows are numbered from 0 as they are made, so AFill sees each node already placed.
        node->FRow = static_cast<int>(made.size());
        if (AFill)
            AFill(*node, row);
        made.push_back(std::move(node));
    }
    ++FChanging;
    beginInsertRows(IndexOf(ANode), 0, static_cast<int>(made.size()) - 1);
    ANode->FChildren = std::move(made);
    // The declared count becomes the real one.
    ANode->ChildCount = ANode->LoadedChildCount();
    endInsertRows();
    --FChanging;
}

void TbwTreeModel::NodeChanged(TbwTreeNode* ANode)
{
    if (!ANode || ANode->IsRoot())
        return;
    emit dataChanged(IndexOf(ANode, 0), IndexOf(ANode, columnCount() - 1));
}

void TbwTreeModel::readChildren(TbwTreeNode* ANode)
{
    if (ANode->FChildrenRead)
        return;
    // Marked first: a source that fails leaves the node empty rather than
    // asking again on every paint.
    ANode->FChildrenRead = true;
    // Nothing is read without a source or with a declared count of 0.
    if (FSource && ANode->ChildCount > 0)
        ANode->FPending = FSource->ReadChildRows(*ANode);
    // A declared count is only a hint: a declared 1 with 5 rows read becomes 5, and an empty read
    // becomes 0.
    ANode->ChildCount = static_cast<int>(ANode->FPending.size());
    if (ANode->FPending.empty())
        NodeChanged(ANode);
}

void TbwTreeModel::insertPending(TbwTreeNode* ANode, int AMax)
{
    // At most AMax rows from the front of FPending: with 250 pending and a batch of 100, 100 are
    // inserted and 150 wait for the next fetchMore.
    const int n = qMin(AMax, static_cast<int>(ANode->FPending.size()));
    if (n <= 0)
        return;
    const int first = ANode->LoadedChildCount();
    std::vector<std::unique_ptr<TbwTreeNode>> made;
    made.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        auto node = std::make_unique<TbwTreeNode>();
        node->FParent = ANode;
        node->FRow = first + i;
        if (FSource)
            FSource->FillChild(*node, ANode->FPending[static_cast<size_t>(i)]);
        made.push_back(std::move(node));
    }
    ANode->FPending.erase(ANode->FPending.begin(), ANode->FPending.begin() + n);
    ++FChanging;
    beginInsertRows(IndexOf(ANode), first, first + n - 1);
    for (auto& node : made)
        ANode->FChildren.push_back(std::move(node));
    endInsertRows();
    --FChanging;
}

void TbwTreeModel::FetchAll(TbwTreeNode* ANode)
{
    if (!ANode)
        ANode = FRoot.get();
    readChildren(ANode);
    // Reads if still unread, then inserts every pending row in one batch.
    insertPending(ANode, static_cast<int>(ANode->FPending.size()));
}

QModelIndex TbwTreeModel::index(int ARow, int ACol, const QModelIndex& AParent) const
{
    if (ACol < 0 || ACol >= columnCount() || ARow < 0)
        return QModelIndex();
    // Only column 0 has children, as Qt's tree views expect.
    if (AParent.isValid() && AParent.column() != 0)
        return QModelIndex();
    TbwTreeNode* parent = NodeOf(AParent);
    // Only loaded children have indexes; pending and unread ones are reached through fetchMore.
    if (ARow >= parent->LoadedChildCount())
        return QModelIndex();
    return createIndex(ARow, ACol, IndexId(parent->Child(ARow), parent->FLeafChildren));
}

QModelIndex TbwTreeModel::parent(const QModelIndex& AChild) const
{
    if (!AChild.isValid())
        return QModelIndex();
    // The parent index is always in column 0; for a top-level node the root gives an invalid
    // index.
    return IndexOf(NodeOf(AChild)->Parent());
}

int TbwTreeModel::rowCount(const QModelIndex& AParent) const
{
    if (AParent.isValid() && AParent.column() != 0)
        return 0;
    return NodeOf(AParent)->LoadedChildCount();
}

int TbwTreeModel::columnCount(const QModelIndex&) const
{
    return static_cast<int>(FColumns.size());
}

bool TbwTreeModel::hasChildren(const QModelIndex& AParent) const
{
    // Leaf indexes never have children, whatever the node holds.
    if ((AParent.isValid() && AParent.column() != 0) || IsLeafIndex(AParent))
        return false;
    const TbwTreeNode* node = NodeOf(AParent);
    if (node->LoadedChildCount() > 0 || !node->FPending.empty())
        return true;
    // An unread node with a declared count shows an expander before anything is read.
    return !node->FChildrenRead && node->ChildCount > 0;
}

bool TbwTreeModel::canFetchMore(const QModelIndex& AParent) const
{
    if (AParent.isValid() && AParent.column() != 0)
        return false;
    const TbwTreeNode* node = NodeOf(AParent);
    if (!node->FPending.empty())
        return true;
    // Unread children can be fetched only when there is a source to read them.
    return !node->FChildrenRead && node->ChildCount > 0 && FSource;
}

void TbwTreeModel::fetchMore(const QModelIndex& AParent)
{
    if (AParent.isValid() && AParent.column() != 0)
        return;
    if (FChanging > 0) {
        // Asked from a handler of our own change signals (a view or a checker
        // walking the tree): fetching now would nest one change in another.
        QMetaObject::invokeMethod(
            this, [this, parent = QPersistentModelIndex(AParent)] { fetchMore(parent); }, Qt::QueuedConnection);
        return;
    }
    TbwTreeNode* node = NodeOf(AParent);
    // Views call this from painting and scrolling: a failing source is
    // reported once and the node keeps what it has.
    const bool done = GuardCall([&] {
        readChildren(node);
        // Inserts at most FFetchBatch nodes; views call again while canFetchMore stays true.
        insertPending(node, FFetchBatch);
    });
    if (!done) {
        // After a failure, the rows still pending are dropped and the count shrinks to what is
        // loaded, so canFetchMore and hasChildren stop asking.
        node->FPending.clear();
        node->ChildCount = node->LoadedChildCount();
    }
}

QVariant TbwTreeModel::data(const QModelIndex& AIndex, int ARole) const
{
    if (!AIndex.isValid())
        return QVariant();
    const TbwTreeNode* node = NodeOf(AIndex);
    switch (ARole) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        return node->Cell(AIndex.column());
    case Qt::DecorationRole:
        // Images come from the FImages callback by the node's ImageIndex, on column 0 only; a
        // negative index shows none.
        if (AIndex.column() == 0 && FImages && node->ImageIndex >= 0)
            return FImages(node->ImageIndex);
        return QVariant();
    case Qt::CheckStateRole:
        if (AIndex.column() == 0 && FCheckable)
            return static_cast<int>(node->Check);
        return QVariant();
    default:
        return QVariant();
    }
}

bool TbwTreeModel::setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole)
{
    if (!AIndex.isValid())
        return false;
    TbwTreeNode* node = NodeOf(AIndex);
    if (ARole == Qt::EditRole) {
        // Cells grow with empty values up to the column: with one cell, editing column 3 appends
        // three and sets the fourth.
        while (node->Cells.size() <= AIndex.column())
            node->Cells.append(QVariant());
        node->Cells[AIndex.column()] = AValue;
    } else if (ARole == Qt::CheckStateRole && FCheckable && AIndex.column() == 0) {
        // The variant's integer is taken as a Qt::CheckState.
        node->Check = static_cast<Qt::CheckState>(AValue.toInt());
    } else {
        return false;
    }
    // Only the edited cell and role are reported.
    emit dataChanged(AIndex, AIndex, {ARole});
    return true;
}

Qt::ItemFlags TbwTreeModel::flags(const QModelIndex& AIndex) const
{
    if (!AIndex.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (FEditable)
        f |= Qt::ItemIsEditable;
    if (FCheckable && AIndex.column() == 0)
        f |= Qt::ItemIsUserCheckable;
    // Lets views skip asking for the children of leaf rows.
    if (IsLeafIndex(AIndex))
        f |= Qt::ItemNeverHasChildren;
    return f;
}

QVariant TbwTreeModel::headerData(int ASection, Qt::Orientation AOrientation, int ARole) const
{
    // Only horizontal display text is given; other roles and vertical headers give an empty value.
    if (AOrientation != Qt::Horizontal || ARole != Qt::DisplayRole || ASection < 0 || ASection >= columnCount())
        return QVariant();
    return FColumns[static_cast<size_t>(ASection)].Header;
}
