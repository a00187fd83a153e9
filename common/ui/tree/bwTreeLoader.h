#pragma once
// Fills a tree model from SQL. In tree mode (the node statement has a
// parameter) the statement is run once per parent with the parent's key and
// every child learns from the child-count statement whether it has children
// of its own; those are read when the child is expanded (the loader is the
// model's child source) or at once with a recursive load. In list mode the
// statement runs as it stands and gives a flat list.
//
// Keys are 64-bit: a node's key is TbwTreeNode::Key unless OnGetNodeKey says
// otherwise; the branch root's key is the one LoadTree was given.

#include <QPointer>
#include <QString>
#include <QVariant>
#include <functional>
#include <memory>
#include <vector>

#include "common/ui/tree/bwTreeModel.h"

class TSQLDatabase;
class TSQLRequest;

// Fills one node from its row (the node's key included).
using TFillNodeProc = std::function<void(TbwTreeNode& ANode, const TbwTreeRow& ARow)>;

class TbwTreeLoader : public QObject, public IbwTreeChildSource {
    Q_OBJECT
public:
    explicit TbwTreeLoader(QObject* AOwner = nullptr);
    ~TbwTreeLoader() override;

    void SetDatabase(TSQLDatabase* ADatabase);
    TSQLDatabase* Database() const { return FDatabase; }
    // The model to fill; the loader becomes its child source. A model that is
    // destroyed clears this.
    void SetTargetTree(TbwTreeModel* AModel);
    TbwTreeModel* TargetTree() const { return FTarget; }

    QString NodeRecSQL;
    QString ChCountSQL;
    // Set from the node statement when it is prepared; kept as given when
    // OnGetChData provides the rows.
    bool IsTreeMode = true;

    // The rows of a parent's children, in place of the node statement.
    std::function<std::vector<TbwTreeRow>(TbwTreeNode& APrtNode)> OnGetChData;
    // Fills a node from its row, in place of FillNodeProc.
    TFillNodeProc OnFillNode;
    // A node's child count, in place of the child-count statement.
    std::function<int(TbwTreeNode& ANode)> OnGetChNum;
    // A node's key, in place of TbwTreeNode::Key.
    std::function<QVariant(TbwTreeNode& ANode)> OnGetNodeKey;
    TFillNodeProc FillNodeProc;

    // Loads the children of the branch root (nullptr: the model's root) with
    // the key ABrRootKey (Empty: the root node's own key), and with
    // ARecurLoad their children, depth first. The number of children loaded
    // under the branch root.
    int LoadTree(TbwTreeNode* ABrRootNode, const QVariant& ABrRootKey, bool ARecurLoad);
    // Finalises the statements; the next LoadTree prepares them again.
    void UninitLoader();

    // Loads ATableName into the model: with a parent-key field as a tree
    // (children read on expansion), without one as a flat list. Every name is
    // a plain SQL identifier (AOtherFields a comma-separated list of them); the
    // node's key is set from AKeyField before AFillNodeProc runs. The model
    // keeps the loader (replacing one an earlier call left) for later
    // expansions. The number of children loaded under the branch root.
    static int LoadTreeEx(TSQLDatabase& ADatabase, const QString& ATableName, const QString& AKeyField,
                          const QString& APrtKeyField, const QString& AOtherFields, const QVariant& ABrRootKey,
                          TbwTreeModel* ATargetTree, TbwTreeNode* ABrRootNode, TFillNodeProc AFillNodeProc,
                          bool ARecurLoad = false);

    // IbwTreeChildSource
    std::vector<TbwTreeRow> ReadChildRows(TbwTreeNode& ANode) override;
    void FillChild(TbwTreeNode& AChild, const TbwTreeRow& ARow) override;

private:
    void initLoader();
    QVariant nodeKey(TbwTreeNode& ANode);
    void loadChildren(TbwTreeNode* ANode, bool ARecurse, int ADepth);

    TSQLDatabase* FDatabase = nullptr;
    QPointer<TbwTreeModel> FTarget;
    std::unique_ptr<TSQLRequest> FNodeReq;
    std::unique_ptr<TSQLRequest> FCountReq;
    bool FInitialized = false;
    TbwTreeNode* FBrRootNode = nullptr;
    QVariant FBrRootKey;
};
