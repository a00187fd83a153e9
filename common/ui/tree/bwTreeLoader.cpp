/*
 * Fills a TbwTreeModel from SQLite through prepared statements that initLoader makes lazily on the
 * first load or read. LoadTree fixes the branch root and its key. loadChildren then reads rows
 * with ReadChildRows and hands them to the model's SetChildren, and FillChild fills each node and
 * sets its child count. Later expansions reach the same two methods through the model's
 * child-source interface. The events can take over parts of the SQL work; both statements are
 * reused under the database lock and reset after each use.
 */
#include "common/ui/tree/bwTreeLoader.h"

#include <QRegularExpression>

#include "common/base/bwExc.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/sqlite/bwSQLiteDb.h"

namespace {

// A damaged base whose keys loop would otherwise recurse without end.
constexpr int MaxRecurDepth = 1000;

// Every comma-separated part must be a bare identifier, because these names are spliced into SQL
// text and cannot be bound. Spaces around a part are allowed; an empty string fails, since it
// splits into one empty part.
void CheckSqlNames(const QString& ANames)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    for (const QString& part : ANames.split(QLatin1Char(',')))
        Verify(re.match(part.trimmed()).hasMatch(), "Invalid SQL name: \"%s\"", {part});
}

} // namespace

TbwTreeLoader::TbwTreeLoader(QObject* AOwner) : QObject(AOwner) {}

TbwTreeLoader::~TbwTreeLoader()
{
    UninitLoader();
    // The loader detaches only if the model still uses it, so a model that has since taken another
    // loader keeps that one.
    if (FTarget && FTarget->ChildSource() == this)
        FTarget->SetChildSource(nullptr);
}

void TbwTreeLoader::SetDatabase(TSQLDatabase* ADatabase)
{
    // Prepared statements belong to one database; a change drops them so the next load prepares
    // them again.
    if (ADatabase != FDatabase)
        UninitLoader();
    FDatabase = ADatabase;
}

void TbwTreeLoader::SetTargetTree(TbwTreeModel* AModel)
{
    if (FTarget && FTarget->ChildSource() == this)
        FTarget->SetChildSource(nullptr);
    FTarget = AModel;
    if (AModel)
        AModel->SetChildSource(this);
}

void TbwTreeLoader::UninitLoader()
{
    FNodeReq.reset();
    FCountReq.reset();
    FInitialized = false;
}

void TbwTreeLoader::initLoader()
{
    // Runs once, until UninitLoader or a change of database resets it.
    if (FInitialized)
        return;
    Verify(!FTarget.isNull(), "必须填写%s", {QStringLiteral("TargetTree")});
    if (!OnGetChData) {
        Verify(!NodeRecSQL.trimmed().isEmpty(), "请指定NodeRecSQL");
        Verify(FDatabase != nullptr, "必须填写%s", {QStringLiteral("Database")});
        FNodeReq = std::make_unique<TSQLRequest>();
        FDatabase->Check(FNodeReq->Prepare(*FDatabase, NodeRecSQL), NodeRecSQL);
        // Tree mode exactly when the node statement has a parameter, as in "where Pid=?"; without
        // OnGetChData, an IsTreeMode set by hand is overwritten here.
        IsTreeMode = FNodeReq->ParamCount() > 0;
    }
    // The count statement is prepared only in tree mode and only when OnGetChNum does not supply
    // the counts.
    if (IsTreeMode && !OnGetChNum) {
        Verify(!ChCountSQL.trimmed().isEmpty(), "请指定ChCountSQL");
        Verify(FDatabase != nullptr, "必须填写%s", {QStringLiteral("Database")});
        FCountReq = std::make_unique<TSQLRequest>();
        FDatabase->Check(FCountReq->Prepare(*FDatabase, ChCountSQL), ChCountSQL);
    }
    FInitialized = true;
}

QVariant TbwTreeLoader::nodeKey(TbwTreeNode& ANode)
{
    // The branch root answers with the key given to LoadTree, so a load can start under a node
    // whose own key differs.
    if (&ANode == FBrRootNode)
        return FBrRootKey;
    if (OnGetNodeKey)
        return OnGetNodeKey(ANode);
    return ANode.Key;
}

std::vector<TbwTreeRow> TbwTreeLoader::ReadChildRows(TbwTreeNode& ANode)
{
    initLoader();
    if (OnGetChData)
        return OnGetChData(ANode);
    std::vector<TbwTreeRow> rows;
    // The lock is held for the whole bind, step and reset sequence on the shared statement.
    QMutexLocker lock(&FDatabase->Lock());
    TSQLRequest& req = *FNodeReq;
    // The statement is reused for every parent, so earlier state and bindings are cleared first.
    req.Reset();
    req.ClearBindings();
    if (IsTreeMode)
        TSQLRequestHelper::PVV(req, 1, nodeKey(ANode));
    const int cols = req.ColumnCount();
    // One name list is shared by every row of this read; field types are taken once per column and
    // applied to every row.
    auto names = std::make_shared<QStringList>();
    QList<int> types;
    for (int c = 0; c < cols; ++c) {
        names->append(req.ColumnName(c));
        types.append(TSQLRequestHelper::FieldTypeEx(req, c));
    }
    std::shared_ptr<const QStringList> shared = names;
    while (req.Step() == SQLITE_ROW_RESULT) {
        QVariantList values;
        values.reserve(cols);
        for (int c = 0; c < cols; ++c)
            values.append(TSQLRequestHelper::FVV(req, c, types.at(c)));
        rows.emplace_back(shared, std::move(values));
    }
    // Reset after the last row so the statement does not stay open between reads.
    req.Reset();
    return rows;
}

void TbwTreeLoader::FillChild(TbwTreeNode& AChild, const TbwTreeRow& ARow)
{
    if (OnFillNode)
        OnFillNode(AChild, ARow);
    else if (FillNodeProc)
        FillNodeProc(AChild, ARow);
    else
        RaiseUnhandledBranch(QStringLiteral("DoFillNode"));
    if (!IsTreeMode) {
        AChild.ChildCount = 0;
        return;
    }
    if (OnGetChNum) {
        AChild.ChildCount = OnGetChNum(AChild);
        return;
    }
    QMutexLocker lock(&FDatabase->Lock());
    TSQLRequest& req = *FCountReq;
    req.Reset();
    req.ClearBindings();
    TSQLRequestHelper::PVV(req, 1, nodeKey(AChild));
    // The first column of the first row is the count, and no row gives 0. LoadTreeEx's statement
    // yields only 1 or 0, so a node shows that it has children, and the real number is known once
    // they are read.
    AChild.ChildCount = req.Step() == SQLITE_ROW_RESULT ? static_cast<int>(req.ColumnInt64(0)) : 0;
    req.Reset();
}

void TbwTreeLoader::loadChildren(TbwTreeNode* ANode, bool ARecurse, int ADepth)
{
    const std::vector<TbwTreeRow> rows = ReadChildRows(*ANode);
    FTarget->SetChildren(ANode, rows, [this](TbwTreeNode& AChild, const TbwTreeRow& ARow) { FillChild(AChild, ARow); });
    // Recursion stops at MaxRecurDepth levels below the branch root.
    if (!IsTreeMode || !ARecurse || ADepth >= MaxRecurDepth)
        return;
    for (int i = 0; i < ANode->LoadedChildCount(); ++i) {
        TbwTreeNode* child = ANode->Child(i);
        // Only children whose count says they have children are read.
        if (child->ChildCount > 0)
            loadChildren(child, true, ADepth + 1);
    }
}

int TbwTreeLoader::LoadTree(TbwTreeNode* ABrRootNode, const QVariant& ABrRootKey, bool ARecurLoad)
{
    initLoader();
    if (!ABrRootNode)
        ABrRootNode = FTarget->Root();
    FBrRootNode = ABrRootNode;
    // With no key given, the node's Key is used, unless OnGetNodeKey is set and the node is not
    // the model root; then that event decides.
    FBrRootKey = ABrRootKey.isValid() ? ABrRootKey : QVariant(ABrRootNode->Key);
    if (OnGetNodeKey && !ABrRootKey.isValid() && !ABrRootNode->IsRoot())
        FBrRootKey = OnGetNodeKey(*ABrRootNode);
    loadChildren(ABrRootNode, ARecurLoad, 0);
    return ABrRootNode->LoadedChildCount();
}

int TbwTreeLoader::LoadTreeEx(TSQLDatabase& ADatabase, const QString& ATableName, const QString& AKeyField,
                              const QString& APrtKeyField, const QString& AOtherFields, const QVariant& ABrRootKey,
                              TbwTreeModel* ATargetTree, TbwTreeNode* ABrRootNode, TFillNodeProc AFillNodeProc,
                              bool ARecurLoad)
{
    Verify(ATargetTree != nullptr, "必须填写%s", {QStringLiteral("TargetTree")});
    CheckSqlNames(ATableName);
    CheckSqlNames(AKeyField);
    CheckSqlNames(AOtherFields);
    if (!APrtKeyField.isEmpty())
        CheckSqlNames(APrtKeyField);

    const QString keeperName = QStringLiteral("bwLoadTreeExLoader");
    // A loader left by an earlier call on this model is deleted, so only one stays attached as the
    // child source.
    delete ATargetTree->findChild<TbwTreeLoader*>(keeperName, Qt::FindDirectChildrenOnly);
    // Owned by the model, so it serves later expansions and goes when the model does.
    auto* loader = new TbwTreeLoader(ATargetTree);
    loader->setObjectName(keeperName);
    loader->SetDatabase(&ADatabase);
    loader->SetTargetTree(ATargetTree);
    loader->FillNodeProc = [fill = std::move(AFillNodeProc)](TbwTreeNode& ANode, const TbwTreeRow& ARow) {
        // The key always comes from the first column, which is AKeyField in both statements below.
        ANode.Key = ARow.Value(0).toLongLong();
        if (fill)
            fill(ANode, ARow);
    };
    if (!APrtKeyField.isEmpty()) {
        // Example: table Dept, key Id, parent Pid and other Name give "select Id,Pid,Name from
        // Dept where Pid=?"; the parameter makes it tree mode.
        loader->NodeRecSQL =
            QStringLiteral("select %1,%2,%3 from %4 where %2=?").arg(AKeyField, APrtKeyField, AOtherFields, ATableName);
        loader->ChCountSQL = QStringLiteral("select case when exists(select 1 from %1 where %2=?) then 1  else 0  end ")
                                 .arg(ATableName, APrtKeyField);
    } else {
        // No parameter, so initLoader sets list mode and no count statement is prepared.
        loader->NodeRecSQL = QStringLiteral("select %1,%2 from %3").arg(AKeyField, AOtherFields, ATableName);
    }
    return loader->LoadTree(ABrRootNode, ABrRootKey, ARecurLoad);
}
