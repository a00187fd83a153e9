#pragma once
// The item model behind the program's trees: a tree of nodes, each with a
// 64-bit key, a value of the program's own (its record for the node), one
// display value per column, a picture index and a check state.
//
// Children load on demand. A node whose children have not been read yet
// carries only a declared child count (0 or more); expanding it asks the
// model's child source for the rows and then inserts them in batches, so a
// node with thousands of children shows the first rows at once and the rest
// as the view scrolls to them (canFetchMore/fetchMore).
//
// Each column has its own named-value bag ("FieldName": the data field the
// column shows), and the model one for the tree as a whole.

#include <QAbstractItemModel>
#include <QIcon>
#include <QStringList>
#include <QVariant>
#include <functional>
#include <memory>
#include <vector>

#include "common/base/bwDynVars.h"

// One row a child source read for a parent: the column names of the query
// (shared by all rows of one read) and the values of the row.
class TbwTreeRow {
public:
    TbwTreeRow() = default;
    TbwTreeRow(std::shared_ptr<const QStringList> ANames, QVariantList AValues)
        : FNames(std::move(ANames)), FValues(std::move(AValues))
    {
    }
    int Count() const { return static_cast<int>(FValues.size()); }
    QVariant Value(int AIndex) const { return AIndex >= 0 && AIndex < Count() ? FValues.at(AIndex) : QVariant(); }
    // The value of the column named AName (case-insensitive); Empty when none.
    QVariant Value(const QString& AName) const;
    int IndexOf(const QString& AName) const;
    const QVariantList& Values() const { return FValues; }

private:
    std::shared_ptr<const QStringList> FNames;
    QVariantList FValues;
};

class TbwTreeModel;

// A node of the tree. Its fields may be set freely while a child source fills
// it; after it is in the model, changes go through the model (or are
// announced with TbwTreeModel::NodeChanged) so views repaint.
class TbwTreeNode {
public:
    qint64 Key = 0;
    QVariant Data;
    QVariantList Cells;
    int ImageIndex = -1;
    Qt::CheckState Check = Qt::Unchecked;
    // Children the node is said to have before they are read; ignored once
    // they are.
    int ChildCount = 0;

    TbwTreeNode* Parent() const { return FParent; }
    int Row() const { return FRow; }
    int Level() const; // 0 for a top-level node
    // Children in the model (read and inserted so far).
    int LoadedChildCount() const { return static_cast<int>(FChildren.size()); }
    TbwTreeNode* Child(int ARow) const { return FChildren.at(static_cast<size_t>(ARow)).get(); }
    bool ChildrenRead() const { return FChildrenRead; }
    bool IsRoot() const { return FParent == nullptr; }
    QVariant Cell(int ACol) const { return ACol >= 0 && ACol < Cells.size() ? Cells.at(ACol) : QVariant(); }

private:
    friend class TbwTreeModel;
    TbwTreeNode* FParent = nullptr;
    int FRow = 0;
    bool FChildrenRead = false;
    bool FLeafChildren = false;
    std::vector<std::unique_ptr<TbwTreeNode>> FChildren;
    std::vector<TbwTreeRow> FPending; // rows read but not yet inserted
};

// Where a model gets the children of a node it expands.
class IbwTreeChildSource {
public:
    virtual ~IbwTreeChildSource() = default;
    // The rows of the children of ANode (the invisible root for the top level).
    virtual std::vector<TbwTreeRow> ReadChildRows(TbwTreeNode& ANode) = 0;
    // Fills a new child from its row, its declared child count included.
    virtual void FillChild(TbwTreeNode& AChild, const TbwTreeRow& ARow) = 0;
};

class TbwTreeModel : public QAbstractItemModel {
    Q_OBJECT
public:
    explicit TbwTreeModel(int AColumnCount = 1, QObject* AParent = nullptr);
    ~TbwTreeModel() override;

    // Columns --------------------------------------------------------------
    void SetColumnCount(int ACount);
    void SetHeader(int ACol, const QString& ACaption);
    // The bag of a column; a column out of range is a verify failure.
    TDynVars& ColumnDynProps(int ACol);
    QString ColFieldName(int ACol) const;
    // The first column whose "FieldName" equals AFieldName, ignoring case;
    // -1 when none.
    int GetFieldColumn(const QString& AFieldName) const;
    TDynVars& DynProps() { return FDynProps; }

    // Nodes ----------------------------------------------------------------
    TbwTreeNode* Root() const { return FRoot.get(); }
    // The node of an index; the root for an invalid index.
    TbwTreeNode* NodeOf(const QModelIndex& AIndex) const;
    // The index of a node (column ACol); invalid for the root or nullptr.
    QModelIndex IndexOf(const TbwTreeNode* ANode, int ACol = 0) const;
    // Inserts a new node under AParent at ARow (-1: last), filled by AFill
    // before views see it; the parent's unread children are read first. The
    // new node.
    TbwTreeNode* InsertNode(TbwTreeNode* AParent, int ARow, const std::function<void(TbwTreeNode&)>& AFill = nullptr);
    // Appends ACount new nodes under AParent in one insertion, the i-th
    // filled by AFill(node, i) before views see it.
    void AppendNodes(TbwTreeNode* AParent, int ACount, const std::function<void(TbwTreeNode&, int)>& AFill);
    // Appends nodes made and filled beforehand under AParent in one
    // insertion: a long list makes them over many turns of the event loop
    // and shows them at once. Each is new, or made by NewChild for AParent
    // at the row it takes: a million of those go in without the model
    // touching each again.
    void AppendNodes(TbwTreeNode* AParent, std::vector<std::unique_ptr<TbwTreeNode>> ANodes);
    std::unique_ptr<TbwTreeNode> NewChild(TbwTreeNode* AParent, int ARow) const;
    void RemoveNode(TbwTreeNode* ANode);
    // Removes the children of a node and marks them unread, with ADeclared
    // as the declared child count.
    void ResetChildren(TbwTreeNode* ANode, int ADeclared = 0);
    // Replaces the children of ANode by nodes made from ARows (all inserted at
    // once), each filled by AFill; marks them read.
    void SetChildren(TbwTreeNode* ANode, const std::vector<TbwTreeRow>& ARows,
                     const std::function<void(TbwTreeNode&, const TbwTreeRow&)>& AFill);
    // Tells views that the node's values changed.
    void NodeChanged(TbwTreeNode* ANode);
    // Where the nodes the model lets go of (the children ResetChildren
    // removes, and every node when the model goes) are freed: by default at
    // once, on the caller's thread. A list of very many rows may hand them to
    // a thread of its own, so that the window's thread does not wait for
    // their freeing; only for nodes whose values may be freed on any thread.
    using TNodeRelease = std::function<void(std::vector<std::unique_ptr<TbwTreeNode>>)>;
    void SetNodeRelease(TNodeRelease ARelease) { FRelease = std::move(ARelease); }
    // Reads and inserts every child of ANode that is not yet in the model.
    void FetchAll(TbwTreeNode* ANode);
    // The children of ANode never get children of their own: views learn it
    // from their indexes without touching the nodes, which keeps laying out
    // a list of a million rows cheap. Set while ANode has no children.
    void SetLeafChildren(TbwTreeNode* ANode, bool ALeaves);

    // Lazy loading ---------------------------------------------------------
    // The source is borrowed; nullptr: nodes never load children on demand.
    void SetChildSource(IbwTreeChildSource* ASource) { FSource = ASource; }
    IbwTreeChildSource* ChildSource() const { return FSource; }
    // How many read children one fetch inserts (at least 1).
    void SetFetchBatch(int ACount) { FFetchBatch = qMax(1, ACount); }
    int FetchBatch() const { return FFetchBatch; }

    // Behaviour -------------------------------------------------------------
    void SetEditable(bool AValue) { FEditable = AValue; }
    bool Editable() const { return FEditable; }
    void SetCheckable(bool AValue) { FCheckable = AValue; }
    bool Checkable() const { return FCheckable; }
    // Pictures of the first column by a node's image index.
    void SetImageProvider(std::function<QIcon(int)> AProvider) { FImages = std::move(AProvider); }

    // QAbstractItemModel ------------------------------------------------------
    QModelIndex index(int ARow, int ACol, const QModelIndex& AParent = QModelIndex()) const override;
    QModelIndex parent(const QModelIndex& AChild) const override;
    int rowCount(const QModelIndex& AParent = QModelIndex()) const override;
    int columnCount(const QModelIndex& AParent = QModelIndex()) const override;
    bool hasChildren(const QModelIndex& AParent = QModelIndex()) const override;
    bool canFetchMore(const QModelIndex& AParent) const override;
    void fetchMore(const QModelIndex& AParent) override;
    QVariant data(const QModelIndex& AIndex, int ARole = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& AIndex) const override;
    QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole = Qt::DisplayRole) const override;

private:
    struct TColumn {
        QString Header;
        TDynVars Props;
    };
    void renumber(TbwTreeNode* AParent, int AFrom);
    void insertPending(TbwTreeNode* ANode, int AMax);
    void readChildren(TbwTreeNode* ANode);

    std::unique_ptr<TbwTreeNode> FRoot;
    std::vector<TColumn> FColumns;
    TDynVars FDynProps;
    IbwTreeChildSource* FSource = nullptr;
    int FFetchBatch = 256;
    bool FEditable = false;
    int FChanging = 0; // inside a begin/end pair of row changes
    bool FCheckable = false;
    std::function<QIcon(int)> FImages;
    TNodeRelease FRelease;
};
