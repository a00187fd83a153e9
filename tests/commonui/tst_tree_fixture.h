#pragma once
// A small base with a node table for the tree tests: a parent-key tree and
// helpers that read a model back as text.

#include <QTemporaryDir>
#include <QTest>
#include <memory>

#include "common/base/bwExc.h"
#include "common/sqlite/bwSQLiteDb.h"
#include "common/ui/tree/bwTreeModel.h"
#include "support/TestSupport.h"

// Waits for a condition with the event loop running; a gtest failure (and
// the test's end) when it does not come true within 5 seconds.
#define VB_TRY(ACondition) \
    ASSERT_TRUE(QTest::qWaitFor([&] { return static_cast<bool>(ACondition); }, WaitGuardMs)) << #ACondition

namespace treefixture {

// TB_NODE(FN_ID, FN_PID, FC_TITLE). Rows are (id, parent, title).
class TNodeBase {
public:
    TNodeBase()
    {
        Db = std::make_unique<TSQLDatabase>(Dir.filePath(QStringLiteral("tree.db3")));
        Db->Execute(QStringLiteral("create table TB_NODE(FN_ID integer primary key, FN_PID integer, FC_TITLE text);"
                                   "create index IX_NODE_PID on TB_NODE(FN_PID)"));
    }
    void Add(qint64 AId, qint64 AParent, const QString& ATitle)
    {
        TSQLRequest req;
        Db->Check(req.Prepare(*Db, QStringLiteral("insert into TB_NODE values(?,?,?)")));
        req.BindInt64(1, AId);
        req.BindInt64(2, AParent);
        req.BindText(3, ATitle);
        req.Step();
    }
    // 1 "a" (2 "a1" (4 "a1x"), 3 "a2"), 5 "b" under parent 0.
    void AddSample()
    {
        Add(1, 0, QStringLiteral("a"));
        Add(2, 1, QStringLiteral("a1"));
        Add(3, 1, QStringLiteral("a2"));
        Add(4, 2, QStringLiteral("a1x"));
        Add(5, 0, QStringLiteral("b"));
    }
    QTemporaryDir Dir;
    std::unique_ptr<TSQLDatabase> Db;
};

// The fill routine of the tests: title into column 0.
inline void FillTitle(TbwTreeNode& ANode, const TbwTreeRow& ARow)
{
    ANode.Cells = {ARow.Value(QStringLiteral("fc_title"))};
}

// The loaded part of a model as "a(a1(a1x),a2),b"; an unread node with
// declared children shows "+".
inline QString Shape(const TbwTreeNode* ANode)
{
    QString s;
    for (int i = 0; i < ANode->LoadedChildCount(); ++i) {
        const TbwTreeNode* c = ANode->Child(i);
        if (i)
            s += QLatin1Char(',');
        s += c->Cell(0).toString();
        if (c->LoadedChildCount() > 0)
            s += QLatin1Char('(') + Shape(c) + QLatin1Char(')');
        else if (!c->ChildrenRead() && c->ChildCount > 0)
            s += QLatin1Char('+');
    }
    return s;
}

template <class TFn> QString RaisedText(TFn AFn)
{
    try {
        AFn();
    } catch (const std::exception& e) {
        return ExceptionMessage(e);
    }
    return QStringLiteral("<nothing raised>");
}

} // namespace treefixture
