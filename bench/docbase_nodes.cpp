// Node-tree operations of the docbase module on a fresh kenbase, beside the
// same row operations done by plain SQL on another kenbase of the same schema:
//   create 100,000 nodes (1,000 per transaction), load the children of a
//   parent with 10,000 children, move a 10,000-node subtree, delete it.
// Prints the time of each, nodes per second and the ratio ours/plain.
// Then inserts into the middle of the 10,000-child folder, one node per
// transaction as the Insert key does (each after the node inserted before it,
// then each after one fixed child), with the mean and the longest insert and
// how many of them had to move siblings to make room.

#include <sqlite3.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <cstdio>
#include <algorithm>
#include <functional>
#include <numeric>
#include <vector>
#include <memory>

#include "common/base/bwLogger.h"
#include "common/sqlite/bwSQLite3.h"
#include "store/docbase/tsDocbaseDM.h"
#include "store/schema/tsBaseTemplate.h"

namespace {

constexpr int TotalNodes = 100000;
constexpr int BatchSize = 1000;
constexpr int WideChildren = 10000;
constexpr int SubtreeNodes = 10000;

class TBenchDocbaseDM : public TDocbaseDM {
public:
    ~TBenchDocbaseDM() override { DisconnectDocbase(); }
    void ConnectDocbase(const QString& AFileName, bool AReadOnly) override
    {
        FDocbase = std::make_unique<TSQLDatabase>(AFileName, AReadOnly);
        FReadOnly = AReadOnly ? 1 : 0;
    }
    bool CheckPriv(TKbPriv, bool) override { return true; }
};

// The shape both sides build: a parent with 10,000 children, a subtree of
// 10,000 nodes (100 folders of 99 documents under one root), and the rest as
// folders of 1,000 children each. AddNode(parent) makes one node and returns
// its id; ABatch() ends one transaction and begins the next.
struct TTreeShape {
    qint32 WideParent = 0;
    qint32 SubtreeRoot = 0;
    qint32 MoveTarget = 0;

    void Build(const std::function<qint32(qint32)>& AddNode, const std::function<void()>& ABatch)
    {
        int made = 0;
        const auto add = [&](qint32 AParent) {
            const qint32 id = AddNode(AParent);
            if (++made % BatchSize == 0)
                ABatch();
            return id;
        };
        WideParent = add(0);
        for (int i = 0; i < WideChildren; ++i)
            add(WideParent);
        SubtreeRoot = add(0);
        for (int f = 0; f < 100; ++f) {
            const qint32 folder = add(SubtreeRoot);
            for (int d = 0; d < 99 - (f == 0 ? 1 : 0); ++d)
                add(folder);
        }
        MoveTarget = add(0);
        while (made < TotalNodes) {
            const qint32 folder = add(0);
            for (int i = 1; i < BatchSize && made < TotalNodes; ++i)
                add(folder);
        }
    }
};

// Plain SQL over the C interface with statements prepared once.
class TPlainBase {
public:
    explicit TPlainBase(const QString& AFileName)
    {
        sqlite3_open(AFileName.toUtf8().constData(), &FDB);
    }
    ~TPlainBase()
    {
        for (sqlite3_stmt* s : FStmts)
            sqlite3_finalize(s);
        sqlite3_close(FDB);
    }
    sqlite3_stmt* Prepare(const char* ASql)
    {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(FDB, ASql, -1, &s, nullptr) != SQLITE_OK)
            std::fprintf(stderr, "prepare failed: %s\n", sqlite3_errmsg(FDB));
        FStmts.push_back(s);
        return s;
    }
    void Exec(const char* ASql) { sqlite3_exec(FDB, ASql, nullptr, nullptr, nullptr); }
    static void Run(sqlite3_stmt* AStmt, std::initializer_list<qint64> AValues)
    {
        sqlite3_reset(AStmt);
        int i = 1;
        for (qint64 v : AValues)
            sqlite3_bind_int64(AStmt, i++, v);
        sqlite3_step(AStmt);
    }
    sqlite3* DB() const { return FDB; }

private:
    sqlite3* FDB = nullptr;
    std::vector<sqlite3_stmt*> FStmts;
};

struct TResult {
    double OursMs = 0;
    double PlainMs = 0;
};

double Time(const std::function<void()>& AWork)
{
    QElapsedTimer t;
    t.start();
    AWork();
    return t.nsecsElapsed() / 1e6;
}

void Print(const char* AName, int ANodes, const TResult& R)
{
    const auto rate = [&](double AMs) { return AMs > 0 ? ANodes / (AMs / 1000.0) : 0.0; };
    std::printf("%-28s %7d nodes  ours %9.2f ms %11.0f nodes/s   plain %9.2f ms %11.0f nodes/s   ratio %5.2f\n", AName,
                ANodes, R.OursMs, rate(R.OursMs), R.PlainMs, rate(R.PlainMs),
                R.PlainMs > 0 ? R.OursMs / R.PlainMs : 0.0);
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace TSQLDataBaseHelper;
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    qputenv("VELLUMBOOK_HOME", QFile::encodeName(dir.path()));
    InitLogger(llError);

    const QString oursFile = dir.filePath("ours.tkb");
    const QString plainFile = dir.filePath("plain.tkb");
    CreateBaseFromTemplate(TBaseTemplate::Kenbase, oursFile);
    CreateBaseFromTemplate(TBaseTemplate::Kenbase, plainFile);

    TBenchDocbaseDM ours;
    ours.ConnectDocbase(oursFile, false);
    TPlainBase plain(plainFile);

    TResult create, load, move, del;
    TTreeShape oursShape, plainShape;

    // Create: the order after the last child, then the row.
    create.OursMs = Time([&] {
        ours.SafeStartTx();
        oursShape.Build(
            [&](qint32 AParent) {
                qint32 parent = 0;
                bool shifted = false;
                const qint64 order = ours.GetNodeSibOrd(AParent, amAddChildLast, parent, shifted);
                return ours.NewKenNode(parent, order, QStringLiteral("node"), ntDocRVF);
            },
            [&] {
                ours.SafeCommitTx();
                ours.SafeStartTx();
            });
        ours.SafeCommitTx();
    });
    create.PlainMs = Time([&] {
        sqlite3_stmt* last = plain.Prepare("select max(FN_SIBORD)+100 from TB_KENNODE where FN_PNODEID=?");
        sqlite3_stmt* ins = plain.Prepare(
            "insert into TB_KENNODE (FN_PNODEID,FC_TITLE,FN_SIBORD,FN_NODETYPE,FN_ICONINDEX) values (?,'node',?,1,1)");
        plain.Exec("begin");
        plainShape.Build(
            [&](qint32 AParent) {
                TPlainBase::Run(last, {AParent});
                const qint64 order = sqlite3_column_int64(last, 0);
                TPlainBase::Run(ins, {AParent, order});
                return static_cast<qint32>(sqlite3_last_insert_rowid(plain.DB()));
            },
            [&] {
                plain.Exec("commit");
                plain.Exec("begin");
            });
        plain.Exec("commit");
    });

    // Load the children of the wide parent (with the has-children test per child).
    int loaded = 0;
    TPlainNodeTree tree;
    load.OursMs = Time([&] { loaded = ours.LoadChildNode(tree, nullptr, oursShape.WideParent); });
    load.PlainMs = Time([&] {
        sqlite3_stmt* rows = plain.Prepare(
            "select FN_NODEID, FC_TITLE,FN_NODETYPE, FN_ICONINDEX, FC_REMARK from TB_KENNODE where FN_PNODEID=? "
            "order by FN_SIBORD, FN_NODEID");
        sqlite3_stmt* has = plain.Prepare(
            "select case when exists(select 1 from TB_KENNODE where FN_PNODEID=?) then 1 else 0 end");
        sqlite3_bind_int64(rows, 1, plainShape.WideParent);
        std::vector<TKenNode> nodes;
        while (sqlite3_step(rows) == SQLITE_ROW) {
            TKenNode n;
            n.FNodeID = sqlite3_column_int(rows, 0);
            n.FTitle = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(rows, 1)));
            n.FNodeType = static_cast<quint8>(sqlite3_column_int(rows, 2));
            n.FIconIndex = static_cast<qint16>(sqlite3_column_int(rows, 3));
            n.FRemark = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(rows, 4)));
            TPlainBase::Run(has, {n.FNodeID});
            nodes.push_back(n);
        }
    });

    // Inserts into the middle of the wide folder, each in its own transaction.
    const auto insertRun = [&](const char* AName, bool AFollowNew) {
        constexpr int Inserts = 400;
        QList<qint32> children;
        IterData(*ours.Docbase(), QStringLiteral("select FN_NODEID from TB_KENNODE where FN_PNODEID=? order by FN_SIBORD"),
                 [&](TSQLRequest& AReq, bool&) { children.append(static_cast<qint32>(AReq.ColumnInt64(0))); }, {oursShape.WideParent});
        qint32 ref = children.at(children.size() / 2);
        std::vector<double> times;
        int shifts = 0;
        for (int i = 0; i < Inserts; ++i) {
            times.push_back(Time([&] {
                ours.SafeStartTx();
                qint32 parent = 0;
                bool shifted = false;
                const qint64 order = ours.GetNodeSibOrd(ref, amInsertAfter, parent, shifted);
                const qint32 id = ours.NewKenNode(parent, order, QStringLiteral("new"), ntDocRVF);
                ours.SafeCommitTx();
                shifts += shifted ? 1 : 0;
                if (AFollowNew)
                    ref = id;
            }));
        }
        const double total = std::accumulate(times.begin(), times.end(), 0.0);
        std::printf("%-28s %7d inserts  mean %7.3f ms  longest %8.3f ms  %d moved siblings\n", AName, Inserts,
                    total / Inserts, *std::max_element(times.begin(), times.end()), shifts);
    };
    insertRun("insert after the new node", true);
    insertRun("insert after one child", false);

    // Move the subtree under another top-level node.
    move.OursMs = Time([&] {
        ours.SafeStartTx();
        ours.MoveNodeInfo(oursShape.SubtreeRoot, oursShape.MoveTarget, 100);
        ours.SafeCommitTx();
    });
    move.PlainMs = Time([&] {
        sqlite3_stmt* mv = plain.Prepare("update TB_KENNODE set FN_PNODEID=?, FN_SIBORD=? where FN_NODEID=?");
        plain.Exec("begin");
        TPlainBase::Run(mv, {plainShape.MoveTarget, 100, plainShape.SubtreeRoot});
        plain.Exec("commit");
    });

    // Delete the subtree, children first, with the usage-free kenbase triggers.
    del.OursMs = Time([&] {
        ours.SafeStartTx();
        ours.DeleteKenNode(oursShape.SubtreeRoot);
        ours.SafeCommitTx();
    });
    del.PlainMs = Time([&] {
        sqlite3_stmt* kids = plain.Prepare("select FN_NODEID from TB_KENNODE where FN_PNODEID=?");
        sqlite3_stmt* rm = plain.Prepare("delete from TB_KENNODE where FN_NODEID=?");
        plain.Exec("begin");
        std::function<void(qint64)> remove = [&](qint64 AId) {
            std::vector<qint64> ids;
            sqlite3_reset(kids);
            sqlite3_bind_int64(kids, 1, AId);
            while (sqlite3_step(kids) == SQLITE_ROW)
                ids.push_back(sqlite3_column_int64(kids, 0));
            for (qint64 id : ids)
                remove(id);
            TPlainBase::Run(rm, {AId});
        };
        remove(plainShape.SubtreeRoot);
        plain.Exec("commit");
    });

    std::printf("docbase node operations (fresh kenbase, %d nodes)\n", TotalNodes);
    Print("create (1,000 per tx)", TotalNodes, create);
    Print("load children", loaded, load);
    Print("move subtree", SubtreeNodes, move);
    Print("delete subtree", SubtreeNodes, del);
    std::printf("load of %d children: %.2f ms (target: under 50 ms)\n", loaded, load.OursMs);
    FreeLogger();
    return 0;
}
