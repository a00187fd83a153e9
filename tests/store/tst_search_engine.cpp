// The search engine thread: full-text, title and predefined searches over a
// notebase and the kenbase anchored in it, the scopes, hits gathered into
// events, stopping a running command, and commands that fail.

#include <QPointer>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>
#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <optional>
#include <set>
#include <thread>

#include <QDir>

#include "common/blob/bwBlobRW.h"
#include "common/base/bwLogger.h"
#include "common/msg/bwAppMsgs.h"
#include "common/sqlite/bwWalCheckpointer.h"
#include "common/util/bwSys.h"
#include "store/kenbase/tsKenbaseDM.h"
#include "store/search/tsBagRows.h"
#include "store/search/tsCacheHelpers.h"
#include "store/search/tsSearchEngine.h"
#include "store/search/tsTitleBag.h"
#include "support/HookGate.h"
#include "tst_blob_support.h"
#include "tst_notebase_fixture.h"
#include "tst_search_fixture.h"

namespace {

// The search panel's part: takes results, completions and text requests.
class TSearchProbe : public TbwMsgHost<QObject>, public IDocTextConverter {
public:
    void WndProc(TbwMessage& AMsg) override
    {
        if (TSearchResultMsg* hits = TSearchResultMsg::Cast(AMsg)) {
            Batches.append(int(hits->Results().size()));
            for (TSearchResult& r : hits->TakeResults())
                Results.append(std::move(r));
        } else if (AMsg.MsgId == AM_SearchDone) {
            Done.append(qint32(AMsg.LParam));
            Errors.append(SearchDoneError(AMsg));
        } else if (AMsg.MsgId == AM_NeedMhtText) {
            TMhtTextServer::Answer(AMsg, this);
        } else {
            DefaultHandler(AMsg);
        }
    }
    std::optional<QString> DocFileToText(const QString& AFileName, TDocTextKind) override
    {
        ++Requests;
        if (OnRequest)
            OnRequest();
        const QString text = QString::fromUtf8(ReadWholeFile(AFileName));
        if (Unreadable.contains(text))
            return std::nullopt;
        return text;
    }
    // "node id:title" of the command's hits on the test's own nodes (the
    // templates' have negative ids), in order.
    QStringList Hits(qint32 ACmdId, const QUuid& ABase = QUuid()) const
    {
        QStringList out;
        for (const TSearchResult& r : Results)
            if (r.CmdId == ACmdId && r.NodeId > 0 && (ABase.isNull() || r.DBID == ABase))
                out.append(QString("%1:%2").arg(r.NodeId).arg(r.Title));
        return out;
    }
    QList<TSearchResult> Results;
    QList<int> Batches;  // hits per result event
    QList<qint32> Done;
    QStringList Errors;
    int Requests = 0;
    std::function<void()> OnRequest;
    QStringList Unreadable;  // bodies the converter cannot read
};

// Points the program's private temporary folder into a fresh folder for the
// life of the object.
class TPrivateTempFolder {
public:
    TPrivateTempFolder() : FOld(qgetenv("TMPDIR")), FHadOld(qEnvironmentVariableIsSet("TMPDIR"))
    {
        qputenv("TMPDIR", FDir.path().toLocal8Bit());
    }
    ~TPrivateTempFolder()
    {
        if (FHadOld)
            qputenv("TMPDIR", FOld);
        else
            qunsetenv("TMPDIR");
    }
    QStringList Files() const { return QDir(UserTempFolder()).entryList(QDir::Files | QDir::Hidden | QDir::System); }

private:
    QTemporaryDir FDir;
    QByteArray FOld;
    bool FHadOld;
};

}  // namespace

class SearchEngine : public SearchFixture {
protected:
    void SetUp() override
    {
        SearchFixture::SetUp();
        Res4FullSrch(nullptr, std::shared_ptr<ISearchTextRequester>());
        AppContext::SetMainDB(Nb.get());
        // The kenbase is registered in the notebase and anchored in it.
        InsertRec(*Nb, "TB_DBSMRY", "FG_DBGUID;FC_NAME;FG_AUTHGUID;FN_KBOWNER;FC_DBFILE",
                  {SearchKbGuid, "kb", "{00000000-0000-0000-0000-000000000001}", 2, "kb.tkb"});
        Anchor = AddNode(*Nb, 0, "Kenbase anchor", QString(), 23);
        ExecSql(*Nb, "update TB_KENNODE set FG_REFDBGUID=? where FN_NODEID=?", {}, {SearchKbGuid, Anchor});
    }
    void TearDown() override
    {
        // On a busy machine the exit may leave the thread to end on its own:
        // it is awaited, so that it never runs on into the next test.
        const QPointer<TSearchEngine> engine = TSearchEngine::SrchEng(false);
        TSearchEngine::UninitSearchEngine();
        EXPECT_TRUE(ProcessEventsUntil([&] { return engine.isNull(); })) << "a left search thread did not end";
        AppContext::SetMainDB(nullptr);
        SearchFixture::TearDown();
    }
    // Runs a command and waits for its completion.
    qint32 Run(int AType, const QString& APattern = QString(), TNodeScope AScope = nsAllNodes,
               const QUuid& ABase = QUuid(), qint32 ARoot = 0, TFieldScope AFields = fsAll)
    {
        TSearchCommand cmd = Command(++FCmd, AType, APattern);
        cmd.NodeScope = AScope;
        cmd.SubTreeDBID = ABase;
        cmd.SubTreeRootId = ARoot;
        cmd.FieldScope = AFields;
        EXPECT_TRUE(StartUntilDone(cmd, cmd.CmdId)) << "command " << cmd.CmdId;
        return cmd.CmdId;
    }
    // A command whose events go to the probe.
    TSearchCommand Command(qint32 AId, int AType, const QString& APattern = QString())
    {
        TSearchCommand cmd;
        cmd.CmdId = AId;
        cmd.SearchType = AType;
        cmd.Pattern = APattern;
        cmd.SrchFrmHandle = TbwHandle(&Probe);
        return cmd;
    }
    // Hands ACmd to the engine and serves events until the completion of
    // command AAwaited has arrived.
    bool StartUntilDone(const TSearchCommand& ACmd, qint32 AAwaited)
    {
        TSearchEngine::SrchEng(true)->StartSearch(ACmd);
        return ProcessEventsUntil([&] { return Probe.Done.contains(AAwaited); });
    }
    static QString Hit(qint32 ANode, const QString& ATitle) { return QString("%1:%2").arg(ANode).arg(ATitle); }
    // Every stored text bag row, as it stands.
    QStringList StoredBags()
    {
        QStringList rows;
        IterData(*ComRes,
                 "select FC_OWNER||':'||FN_INT1||':'||FN_BLOBID||':'||FN_PKGSIZE||':'||hex(FL_DATA) from TB_BLOB "
                 "where FN_BDT=? order by FC_OWNER, FN_INT1",
                 [&](TSQLRequest& R, bool&) { rows.append(R.ColumnText(0)); }, {int(bdtPlainText)});
        return rows;
    }

    // The files the common resources' rows keep their bytes in, as the
    // storage folder lists them.
    QStringList NamedFiles()
    {
        QStringList files;
        IterData(*ComRes, "select FG_BLOBGID from TB_BLOB where FN_SAVEMODE=2",
                 [&](TSQLRequest& R, bool&) { files.append(R.ColumnText(0) + ".txf"); });
        files.sort();
        return files;
    }
    // Those and the files of replaced rows still listed for removal.
    QStringList NamedOrListedFiles()
    {
        QStringList files = NamedFiles();
        IterData(*ComRes, "select FC_ROWID from TB_GARBAGE where FC_GBGTYPE='EXT_FILE'",
                 [&](TSQLRequest& R, bool&) { files.append(R.ColumnText(0) + ".txf"); });
        files.sort();
        files.removeDuplicates();
        return files;
    }

    TSearchProbe Probe;
    qint32 Anchor = 0;
    int FCmd = 0;
    const QUuid NbId = QUuid::fromString(QString(SearchNbGuid));
    const QUuid KbId = QUuid::fromString(QString(SearchKbGuid));
};

TEST_F(SearchEngine, FullTextWithIncludeExcludeAndOptionalTermsOverTwoBases)
{
    const qint32 n1 = AddNode(*Nb, 0, "Fruit basket", "apple and kiwi");
    const qint32 n2 = AddNode(*Nb, 0, "Pear tree", "apple and pear");
    const qint32 n3 = AddNode(*Nb, n1, "Child", "APPLE with plum");
    const qint32 k1 = AddNode(*Kb, 0, "Kenbase apple", "nothing else");
    const qint32 k2 = AddNode(*Kb, 0, "Kenbase kiwi", "apple kiwi");
    const qint32 bin = AddNode(*Nb, -95, "Binned", "apple kiwi");
    Q_UNUSED(bin);

    qint32 cmd = Run(stFullText, "apple -pear |kiwi |plum");
    EXPECT_EQ(Probe.Hits(cmd, NbId), (QStringList{Hit(n1, "Fruit basket"), Hit(n3, "Child")}));
    EXPECT_EQ(Probe.Hits(cmd, KbId), (QStringList{Hit(k2, "Kenbase kiwi")}));
    EXPECT_EQ(Probe.Errors.last(), "");

    // The current base only: no descent into the anchored kenbase.
    cmd = Run(stFullText, "apple", nsCurDB);
    EXPECT_EQ(Probe.Hits(cmd, KbId), QStringList{});
    QStringList current = Probe.Hits(cmd, NbId);
    current.sort();
    QStringList expected{Hit(n1, "Fruit basket"), Hit(n2, "Pear tree"), Hit(n3, "Child")};
    expected.sort();
    EXPECT_EQ(current, expected);
    // A subtree: its root is tested too; the summary only.
    cmd = Run(stFullText, "basket", nsCurTree, NbId, n1, fsSummary);
    EXPECT_EQ(Probe.Hits(cmd), QStringList{Hit(n1, "Fruit basket")});
    // A pattern of white space: every node with a record.
    cmd = Run(stFullText, "   ", nsCurTree, KbId, 0);
    EXPECT_EQ(Probe.Hits(cmd), (QStringList{Hit(k1, "Kenbase apple"), Hit(k2, "Kenbase kiwi")}));
    // The caches are current now: a second run asks for no text.
    const int requests = Probe.Requests;
    cmd = Run(stFullText, "apple -pear |kiwi |plum");
    EXPECT_EQ(Probe.Hits(cmd).size(), 3);
    EXPECT_EQ(Probe.Requests, requests);
}

TEST_F(SearchEngine, ASummaryOnlyScanLeavesTheBodiesUnsynced)
{
    const qint32 n1 = AddNode(*Nb, 0, "Zoo notes", "the zebra sleeps");
    const qint32 k1 = AddNode(*Kb, 0, "Zoo plans", "a zebra house");
    // A whole-base scan of the summaries builds records without bodies; it
    // must not mark the bases as current for what it never read.
    qint32 cmd = Run(stFullText, "zebra", nsAllNodes, QUuid(), 0, fsSummary);
    EXPECT_EQ(Probe.Hits(cmd), QStringList{});
    cmd = Run(stFullText, "zebra");
    EXPECT_EQ(Probe.Hits(cmd, NbId), QStringList{Hit(n1, "Zoo notes")});
    EXPECT_EQ(Probe.Hits(cmd, KbId), QStringList{Hit(k1, "Zoo plans")});
}

TEST_F(SearchEngine, BodyFilesLeaveTheTemporaryFolderOnEveryPath)
{
    const TPrivateTempFolder temp;
    const qint32 rich = AddNode(*Nb, 0, "Found rich", "apple pie");
    const qint32 archive = AddNode(*Nb, 0, "Found archive", "apple page", 2);
    // Web archives are the bodies written to a file for the main thread;
    // rich text is read on the search thread straight from the blob.
    AddNode(*Nb, 0, "Not found", "pear pie", 2);
    AddNode(*Nb, 0, "Unreadable", "apple crumble", 2);
    const qint32 damaged = AddNode(*Nb, 0, "Damaged", "apple tart");
    ExecSql(*Nb, "update TB_BLOB set FL_DATA=? where FN_BLOBID=(select FN_NODEDATA from TB_KENNODE where FN_NODEID=?)",
            {}, {QByteArray(40, '\xFF'), damaged});
    Probe.Unreadable = QStringList{"apple crumble"};
    // Each request sees its file in the folder, so an empty folder after the
    // search means each one was removed.
    QStringList seen;
    Probe.OnRequest = [&] { seen += temp.Files(); };
    qint32 cmd = Run(stFullText, "apple");
    EXPECT_EQ(Probe.Hits(cmd), (QStringList{Hit(rich, "Found rich"), Hit(archive, "Found archive")}));
    // The three archives (found, not found, unreadable); each request finds
    // only its own file.
    EXPECT_EQ(Probe.Requests, 3);
    EXPECT_EQ(seen.size(), Probe.Requests) << seen.join(", ").toStdString();
    EXPECT_EQ(seen.filter(".mht").size(), 3) << seen.join(", ").toStdString();
    EXPECT_TRUE(temp.Files().isEmpty()) << temp.Files().join(", ").toStdString();

    // A stop that arrives while a body is being read.
    Nb->TransactionBegin();
    for (int i = 0; i < 20; ++i)
        AddNode(*Nb, 0, QString("More %1").arg(i), QString("plum %1").arg(i), 2);
    Nb->Commit();
    const int before = Probe.Requests;
    Probe.OnRequest = [&] {
        if (Probe.Requests == before + 5)
            TSearchEngine::SrchEng(false)->StartSearch(Command(1000, stStop));
    };
    ASSERT_TRUE(StartUntilDone(Command(999, stFullText, "plum"), 1000));
    EXPECT_LT(Probe.Requests, before + 20);
    EXPECT_TRUE(temp.Files().isEmpty()) << temp.Files().join(", ").toStdString();
}

TEST_F(SearchEngine, TitleHitsLieWithinOneTitle)
{
    // Neighbouring records: the end of one and the start of the next never
    // make a hit together; a hit may end a title, the last one included.
    const qint32 k1 = AddNode(*Kb, 0, "Gamma al");
    const qint32 k2 = AddNode(*Kb, 0, "PHA end");
    const qint32 k3 = AddNode(*Kb, 0, "Ünïcode Ärger al");
    // Single characters, terms of the usual length and terms beyond the
    // full-text matcher's limit each take their own matcher.
    const QString longTitle = QString(140, u'y');
    const qint32 k4 = AddNode(*Kb, 0, longTitle);
    const std::string longTerm = std::string(130, 'Y');
    const struct {
        std::string Pattern;
        QStringList Hits;
    } cases[] = {
        {"alpha", {}},
        {"al", {Hit(k1, "Gamma al"), Hit(k3, "Ünïcode Ärger al")}},
        {"a al", {Hit(k1, "Gamma al")}},
        {"end", {Hit(k2, "PHA end")}},
        {"ÄRGER", {Hit(k3, "Ünïcode Ärger al")}},
        {"d", {Hit(k2, "PHA end"), Hit(k3, "Ünïcode Ärger al")}},
        {"ä", {Hit(k3, "Ünïcode Ärger al")}},
        {"q", {}},
        {longTerm, {Hit(k4, longTitle)}},
        {longTerm + "z", {}},
    };
    for (const auto& c : cases) {
        const qint32 cmd = Run(stTitle, QString::fromStdString(c.Pattern));
        EXPECT_EQ(Probe.Hits(cmd), c.Hits) << c.Pattern;
    }
    // The kenbase is searched only while the notebase anchors it.
    ExecSql(*Nb, "update TB_KENNODE set FN_NODETYPE=1 where FN_NODEID=?", {}, {Anchor});
    EXPECT_EQ(Probe.Hits(Run(stTitle, "end")), QStringList());
    ExecSql(*Nb, "update TB_KENNODE set FN_NODETYPE=23 where FN_NODEID=?", {}, {Anchor});
    EXPECT_EQ(Probe.Hits(Run(stTitle, "end")), QStringList{Hit(k2, "PHA end")});
}

TEST_F(SearchEngine, TitleAndPredefinedSearches)
{
    const qint32 n1 = AddNode(*Nb, 0, "Alpha One", QString(), 1, 7);
    const qint32 k1 = AddNode(*Kb, 0, "ALPHA two");
    const qint32 k2 = AddNode(*Kb, 0, "beta");
    qint32 cmd = Run(stTitle, "aLPha");
    // Matched without case, shown as written.
    EXPECT_EQ(Probe.Hits(cmd), (QStringList{Hit(n1, "Alpha One"), Hit(k1, "ALPHA two")}));
    EXPECT_EQ(Probe.Results.first().IconIndex, 7);

    AddAttachment(*Kb, k2, "file.txt");
    cmd = Run(stWithAtt);
    EXPECT_EQ(Probe.Hits(cmd), QStringList{Hit(k2, "beta")});

    cmd = Run(stKenbaseAnch);
    EXPECT_EQ(Probe.Hits(cmd), QStringList{Hit(Anchor, "Kenbase anchor")});

    InsertRec(*Nb, "TB_KENUSAGE", "FG_DBGUID;FN_NODEID;FN_VALUE", {SearchKbGuid, k1, 4});
    cmd = Run(stKenVal);
    ASSERT_EQ(Probe.Hits(cmd), QStringList{Hit(k1, "ALPHA two")});
    EXPECT_EQ(Probe.Results.last().GroupId, 4);

    // Creation dates in local time, stored as UTC text.
    const QDateTime now = QDateTime::currentDateTime();
    ExecSql(*Kb, "update TB_KENNODE set FD_CREATION=? where FN_NODEID=?", {}, {LocalToUtcText(now.addDays(-3)), k1});
    ExecSql(*Kb, "update TB_KENNODE set FD_CREATION=? where FN_NODEID=?", {},
            {LocalToUtcText(now.addMonths(-13)), k2});
    cmd = Run(stCreateDate, QString(), nsCurDB, KbId);
    QMap<qint32, int> groups;
    for (const TSearchResult& r : Probe.Results)
        if (r.CmdId == cmd)
            groups[r.NodeId] = r.GroupId;
    EXPECT_EQ(groups.value(k1), 1);
    EXPECT_EQ(groups.value(k2), 4);

    // A stop command completes and finds nothing.
    cmd = Run(stStop);
    EXPECT_EQ(Probe.Hits(cmd), QStringList{});
}

TEST_F(SearchEngine, ANewerCommandStopsTheRunningScan)
{
    Nb->TransactionBegin();
    for (int i = 0; i < 80; ++i)
        AddNode(*Nb, 0, QString("Node %1").arg(i), QString("word %1").arg(i), 2);
    Nb->Commit();
    // The stop arrives while the tenth body is being read.
    Probe.OnRequest = [&] {
        if (Probe.Requests == 10)
            TSearchEngine::SrchEng(false)->StartSearch(Command(1000, stStop));
    };
    ASSERT_TRUE(StartUntilDone(Command(1, stFullText, "word"), 1000));
    EXPECT_EQ(Probe.Done, (QList<qint32>{1, 1000}));
    EXPECT_LT(Probe.Hits(1).size(), 20);
    EXPECT_LE(Probe.Requests, 20);
    EXPECT_EQ(Probe.Hits(1000), QStringList{});
}

TEST_F(SearchEngine, AFailingCommandStillCompletesWithItsError)
{
    AddNode(*Nb, 0, "Alpha", "text");
    // A registered kenbase whose file is not a database.
    const QUuid broken = QUuid::fromString(QStringLiteral("{11111111-2222-4333-8444-555555555555}"));
    WriteWholeFile(Dir.filePath("broken.tkb"), QByteArray(4096, 'x'));
    InsertRec(*Nb, "TB_DBSMRY", "FG_DBGUID;FC_NAME;FG_AUTHGUID;FN_KBOWNER;FC_DBFILE",
              {broken.toString().toUpper(), "broken", "{00000000-0000-0000-0000-000000000001}", 2, "broken.tkb"});
    struct Case {
        const char* Name;
        std::function<qint32()> Run;
    };
    const Case cases[] = {
        {"term too long", [&] { return Run(stFullText, QString(128, 'z')); }},
        {"base not a database", [&] { return Run(stFullText, "alpha", nsCurDB, broken); }},
        {"unknown search type", [&] { return Run(55); }},
    };
    for (const Case& c : cases) {
        const qint32 cmd = c.Run();
        EXPECT_TRUE(Probe.Done.contains(cmd)) << c.Name;
        EXPECT_FALSE(Probe.Errors.last().isEmpty()) << c.Name;
    }
    // The engine goes on with the next command.
    const qint32 cmd = Run(stFullText, "alpha");
    EXPECT_EQ(Probe.Hits(cmd).size(), 1);
    EXPECT_EQ(Probe.Errors.last(), "");
    // An unregistered base is skipped quietly.
    const qint32 none = Run(stFullText, "alpha", nsCurDB, QUuid::createUuid());
    EXPECT_EQ(Probe.Hits(none), QStringList{});
    EXPECT_EQ(Probe.Errors.last(), "");
}

TEST_F(SearchEngine, AParentCycleEndsTheSubtreeScan)
{
    const qint32 a = AddNode(*Nb, 0, "Cycle A", "loop");
    const qint32 b = AddNode(*Nb, a, "Cycle B", "loop");
    ExecSql(*Nb, "update TB_KENNODE set FN_PNODEID=? where FN_NODEID=?", {}, {b, a});
    const qint32 cmd = Run(stFullText, "loop", nsCurTree, NbId, a);
    EXPECT_EQ(Probe.Hits(cmd), (QStringList{Hit(a, "Cycle A"), Hit(b, "Cycle B")}));
}

// The whole-base scan reads the table flat and walks it in memory; the
// recursive query it replaced is the reference for which nodes are visited
// and in what order, the descent into the anchored kenbase included.
TEST_F(SearchEngine, WholeBaseScanVisitsTheNodesOfTheRecursiveQueryInItsOrder)
{
    const QString cte = "WITH RECURSIVE T(FN_NODEID,FC_TITLE,FN_NODETYPE) AS ("
                        " SELECT FN_NODEID,FC_TITLE,FN_NODETYPE FROM TB_KENNODE WHERE FN_PNODEID=0 AND FN_NODEID<>-95"
                        " UNION SELECT k.FN_NODEID,k.FC_TITLE,k.FN_NODETYPE FROM TB_KENNODE k, T"
                        " WHERE k.FN_PNODEID=T.FN_NODEID) SELECT FN_NODEID,FC_TITLE,FN_NODETYPE FROM T";
    auto expected = [&] {
        QStringList out;
        IterData(*Nb, cte, [&](TSQLRequest& R, bool&) {
            if (R.ColumnInt64(0) > 0 && R.ColumnText(1).startsWith("n"))
                out.append(Hit(qint32(R.ColumnInt64(0)), R.ColumnText(1)));
            if (R.ColumnInt64(2) == 23)
                IterData(*Kb, cte, [&](TSQLRequest& K, bool&) {
                    if (K.ColumnInt64(0) > 0)
                        out.append(Hit(qint32(K.ColumnInt64(0)), K.ColumnText(1)));
                });
        });
        return out;
    };
    // Random parents and sibling orders, many of them equal.
    QRandomGenerator rng(46);
    QList<qint32> nodes{0};
    Nb->TransactionBegin();
    for (int i = 0; i < 300; ++i) {
        const qint32 parent = nodes[rng.bounded(int(nodes.size()))];
        const qint32 node = AddNode(*Nb, parent, QString("n%1").arg(i), "shared word");
        ExecSql(*Nb, "update TB_KENNODE set FN_SIBORD=? where FN_NODEID=?", {}, {rng.bounded(20), node});
        nodes.append(node);
    }
    ExecSql(*Nb, "update TB_KENNODE set FN_PNODEID=0, FN_SIBORD=7 where FN_NODEID=?", {}, {Anchor});
    // Left out: the recycle bin's content and a loop that no top node reaches.
    AddNode(*Nb, -95, "n binned", "shared word");
    const qint32 loopA = AddNode(*Nb, 0, "n loop a", "shared word");
    const qint32 loopB = AddNode(*Nb, loopA, "n loop b", "shared word");
    ExecSql(*Nb, "update TB_KENNODE set FN_PNODEID=? where FN_NODEID=?", {}, {loopB, loopA});
    Nb->Commit();
    for (int i = 0; i < 5; ++i)
        AddNode(*Kb, i < 3 ? 0 : 1, QString("k%1").arg(i), "shared word");

    qint32 cmd = Run(stFullText, "shared");
    const QStringList first = expected();
    EXPECT_EQ(first.size(), 300 + 5);
    EXPECT_EQ(Probe.Hits(cmd), first);

    // A moved node and reordered siblings show in the next search.
    ExecSql(*Nb, "update TB_KENNODE set FN_PNODEID=? where FN_NODEID=?", {}, {nodes[300], nodes[1]});
    ExecSql(*Nb, "update TB_KENNODE set FN_SIBORD=-FN_SIBORD where FN_PNODEID=0");
    cmd = Run(stFullText, "shared");
    EXPECT_NE(expected(), first);
    EXPECT_EQ(Probe.Hits(cmd), expected());
}

// The walk's titles lie in one block, one after the other in walk order, each
// ending in a NUL as a string of its own would, and read as the row stores
// them: odd bytes, a leading byte-order mark and surrogate pairs included. A
// title changed afterwards is its own copy.
TEST_F(SearchEngine, TheWalksTitlesShareOneBlockInWalkOrderAndReadAsStored)
{
    const QStringList titles{"plain", "数据 库", "", "😀 emoji", "\uFEFFmarked", "odd", "last"};
    QList<qint32> ids;
    for (const QString& title : titles)
        ids.append(AddNode(*Kb, 0, title, "body"));
    // Bytes that are no UTF-8 read as the replacement character.
    ExecSql(*Kb, "update TB_KENNODE set FC_TITLE=cast(x'61ff62' as text) where FN_NODEID=?", {}, {ids[5]});
    QHash<qint32, QString> stored;
    IterData(*Kb, "select FN_NODEID, FC_TITLE from TB_KENNODE",
             [&](TSQLRequest& R, bool&) { stored.insert(qint32(R.ColumnInt64(0)), R.ColumnText(1)); });
    EXPECT_EQ(stored.value(ids[5]), QString("a\uFFFDb"));

    std::vector<TTreeRow> rows = ReadWholeTree(*Kb);
    ASSERT_GE(rows.size(), size_t(titles.size()));
    const QChar* next = nullptr;
    for (const TTreeRow& row : rows) {
        EXPECT_EQ(row.Title, stored.value(row.NodeId)) << row.NodeId;
        EXPECT_FALSE(row.Title.isNull());
        if (row.Title.isEmpty())
            continue;
        if (next) {
            EXPECT_EQ(row.Title.constData(), next) << row.NodeId;
        }
        EXPECT_EQ(row.Title.utf16()[row.Title.size()], 0) << row.NodeId;
        next = row.Title.constData() + row.Title.size() + 1;
    }
    const auto at = [&](qint32 AId) {
        return std::find_if(rows.begin(), rows.end(), [&](const TTreeRow& R) { return R.NodeId == AId; });
    };
    at(ids[0])->Title.append(" more");
    at(ids[1])->Title[0] = u'X';
    EXPECT_EQ(at(ids[0])->Title, "plain more");
    EXPECT_EQ(at(ids[1])->Title, "X据 库");
    EXPECT_EQ(at(ids[6])->Title, "last");
    // The block outlives the list for a title kept.
    const QString kept = at(ids[3])->Title;
    rows.clear();
    EXPECT_EQ(kept, "😀 emoji");
}

// A warm scan matches the texts it finds in the cache side by side, in
// chunks; the cold scan, which reads every text, hands each node over as it
// goes. Both give the hits in tree order, the anchored kenbase's in place,
// and a text read again midway ends a chunk early without losing order.
TEST_F(SearchEngine, AWarmScanOverSeveralChunksGivesTheColdScansHitsInOrder)
{
    QRandomGenerator rng(71);
    QList<qint32> nodes{0};
    const int count = 2 * TSearchEngine::MatchChunkRows + 300;
    Nb->TransactionBegin();
    for (int i = 0; i < count; ++i) {
        const qint32 parent = nodes[rng.bounded(int(nodes.size()))];
        nodes.append(AddNode(*Nb, parent, QString("%1 %2").arg(rng.bounded(3) ? "hit" : "miss").arg(i)));
    }
    ExecSql(*Nb, "update TB_KENNODE set FN_PNODEID=? where FN_NODEID=?", {}, {nodes[count / 2], Anchor});
    Nb->Commit();
    QStringList kbHits;
    for (int i = 0; i < 5; ++i) {
        const QString title = QString("%1 k%2").arg(i % 2 ? "hit" : "miss").arg(i);
        const qint32 node = AddNode(*Kb, 0, title);
        if (i % 2)
            kbHits.append(Hit(node, title));
    }

    const QStringList cold = Probe.Hits(Run(stFullText, "hit"));
    EXPECT_GT(cold.size(), count / 2);
    const qint32 warm = Run(stFullText, "hit");
    EXPECT_EQ(Probe.Hits(warm, KbId), kbHits);
    EXPECT_EQ(Probe.Hits(warm), cold);

    // A hit a third of the way renamed: its text is read again, the rest
    // come from the cache.
    QStringList expected = cold;
    QString& renamed = expected[cold.size() / 3];
    const qint32 changed = renamed.section(':', 0, 0).toInt();
    ExecSql(*Nb, "update TB_KENNODE set FC_TITLE='hit again' where FN_NODEID=?", {}, {changed});
    renamed = Hit(changed, "hit again");
    EXPECT_EQ(Probe.Hits(Run(stFullText, "hit")), expected);
}

TEST_F(SearchEngine, ManyHitsArriveInScanOrderAcrossSeveralEvents)
{
    // Every third title misses, so hits are not simply neighbouring records;
    // the titles differ in length, so each hit must get its own title back.
    QStringList expected;
    Nb->TransactionBegin();
    for (int i = 0; i < 3 * TSearchEngine::HitBatchFirst + 150; ++i) {
        const QString title = QString("%1 %2%3")
                                  .arg(i % 3 == 2 ? "Miss" : "Hit")
                                  .arg(i, 4, 10, QChar('0'))
                                  .arg(QString(i % 4, QChar(u'ß')));
        const qint32 node = AddNode(*Nb, 0, title);
        if (i % 3 != 2)
            expected.append(Hit(node, title));
    }
    Nb->Commit();
    // Events grow within a command; each command starts with a small one.
    for (int round = 0; round < 2; ++round) {
        const qsizetype before = Probe.Batches.size();
        const qint32 cmd = Run(stTitle, "hit ");
        EXPECT_EQ(Probe.Hits(cmd), expected);
        const QList<int> batches = Probe.Batches.mid(before);
        EXPECT_GT(batches.size(), 1);
        EXPECT_LE(batches.front(), TSearchEngine::HitBatchFirst);
        EXPECT_LE(*std::max_element(batches.begin(), batches.end()), TSearchEngine::HitBatchMax);
        EXPECT_EQ(std::accumulate(batches.begin(), batches.end(), 0), expected.size());
    }
}

TEST_F(SearchEngine, AStopBetweenBatchesDeliversNoFurtherHits)
{
    const int nodes = TSearchEngine::HitBatchFirst + 60;
    QStringList expected;
    Nb->TransactionBegin();
    for (int i = 0; i < nodes; ++i) {
        const QString title = QString("Node %1").arg(i);
        expected.append(Hit(AddNode(*Nb, 0, title, QString("word %1").arg(i), 2), title));
    }
    Nb->Commit();
    // The stop arrives while a body past the first full batch is read: the
    // hits posted before the request have all been handled by then.
    QStringList atStop;
    Probe.OnRequest = [&] {
        if (Probe.Requests != TSearchEngine::HitBatchFirst + 20)
            return;
        atStop = Probe.Hits(1);
        TSearchEngine::SrchEng(false)->StartSearch(Command(1000, stStop));
    };
    ASSERT_TRUE(StartUntilDone(Command(1, stFullText, "word"), 1000));
    EXPECT_EQ(Probe.Done, (QList<qint32>{1, 1000}));
    // By then a batch has left, full or sent by its time limit; how many
    // hits it held depends on how fast the walk went.
    ASSERT_FALSE(atStop.isEmpty());
    EXPECT_LT(atStop.size(), nodes);
    EXPECT_EQ(atStop, expected.mid(0, atStop.size()));
    EXPECT_EQ(Probe.Hits(1).size(), atStop.size());
    EXPECT_EQ(Probe.Hits(1), atStop);
}

// Stored bags that a session's first full-text search decodes.
class SearchEngineStoredBags : public SearchEngine {
protected:
    static constexpr int BagCount = 8;
    // A kenbase of 48 web-archive nodes (every text made again is a request
    // the probe counts) whose parents make the tree order differ from the
    // order of node ids, searched once and its cache stored in eight bags,
    // the engine freed. The hits of "apple", in tree order.
    QStringList StoreKbInBags()
    {
        QList<qint32> nodes;
        Kb->TransactionBegin();
        for (int i = 0; i < 48; ++i) {
            const qint32 parent = i < 4 ? 0 : nodes[(i * 5) % i];
            nodes.append(AddNode(*Kb, parent, QString("Kb %1").arg(i),
                                 QString("%1 kb %2").arg(i % 3 ? "apple" : "pear").arg(i), 2));
        }
        Kb->Commit();
        const QStringList hits = Probe.Hits(RunApple());
        EXPECT_EQ(hits.size(), 32);
        EXPECT_EQ(Probe.Requests, 48);
        TSearchEngine::UninitSearchEngine();
        auto text = KbText();
        EXPECT_FALSE(text->LoadFailed());
        while (text->BagCount() < BagCount)
            text->SplitBags();
        Close(text, Kb.get());
        EXPECT_EQ(StoredBags().size(), BagCount);
        return hits;
    }
    // ANodes kenbase nodes of some 24 KB of text each, every fourth a
    // "pear", the rest "apple": at the top level, or when ATree below parents
    // as in StoreKbInBags. Their cache is built and stored in ABags bags
    // outside the engine (its close may run out of time for this much text
    // in a slow build). The nodes, in the order made.
    QList<qint32> StoreLargeKb(int ANodes, int ABags, bool ATree)
    {
        QList<qint32> nodes;
        Kb->TransactionBegin();
        for (int i = 0; i < ANodes; ++i) {
            const qint32 parent = !ATree || i < 4 ? 0 : nodes[(i * 5) % i];
            QString body = QString("%1 kb %2 ").arg(i % 4 ? "apple" : "pear").arg(i);
            while (body.size() < 12000)
                body += QString("filler %1 ").arg(body.size() * 7 + i);
            nodes.append(AddNode(*Kb, parent, QString("Kb %1").arg(i), body, 2));
        }
        Kb->Commit();
        Res4FullSrch(NbRO.get(), Requester);
        {
            auto text = KbText();
            text->InitSearch(1);
            for (qint32 node : nodes)
                EXPECT_NE(text->GetNodeText(node, fsAll), nullptr);
            text->UpgradeMaxAltVer();
            while (text->BagCount() < ABags)
                text->SplitBags();
            Close(text, Kb.get());
        }
        Res4FullSrch(nullptr, std::shared_ptr<ISearchTextRequester>());
        return nodes;
    }
    qint32 RunApple() { return Run(stFullText, "apple", nsCurTree, KbId, 0); }
    TSearchCommand AppleCommand(qint32 AId)
    {
        TSearchCommand cmd = Command(AId, stFullText, "apple");
        cmd.NodeScope = nsCurTree;
        cmd.SubTreeDBID = KbId;
        return cmd;
    }
};

namespace {

// Holds the decoder of one stored bag, before it reads the bag or once it
// has handed on the records of the bag's first piece, until opened, until
// the decoders are stopped, or until a guard of minutes runs out. Gone, it
// opens, frees the engine and takes the hooks away.
class TBagGate {
public:
    enum TAt { atStart, atFirstPiece };
    explicit TBagGate(int ABagId, TAt AAt = atStart)
    {
        if (AAt == atStart) {
            TDocBaseText::SetBagDecodeHook([this, ABagId](int AId, const std::function<bool()>& AStopped) {
                if (AId == ABagId)
                    Hold(AStopped);
            });
        } else {
            TDocBaseText::SetBagPieceHook(
                [this, ABagId](int AId, size_t ARecords, const std::function<bool()>& AStopped) {
                    if (AId != ABagId || Held)
                        return;
                    HeldAfter = ARecords;
                    Hold(AStopped);
                });
        }
    }
    ~TBagGate()
    {
        Open();
        TSearchEngine::UninitSearchEngine();
        TDocBaseText::SetBagDecodeHook({});
        TDocBaseText::SetBagPieceHook({});
    }
    void Open() { FOpen = true; }
    std::atomic<bool> Held{false};     // its decoder has come to it
    std::atomic<size_t> HeldAfter{0};  // at the first piece: the records handed on
    std::atomic<bool> Passed{false};   // and has gone on
    std::atomic<bool> Stopped{false};  // told to stop while held

private:
    void Hold(const std::function<bool()>& AStopped)
    {
        Held = true;
        QElapsedTimer guard;
        guard.start();
        while (!FOpen && !AStopped() && guard.elapsed() < WaitGuardMs)
            QThread::msleep(2);
        Stopped = AStopped();
        Passed = true;
    }

    std::atomic<bool> FOpen{false};
};

}  // namespace

// Over several bags a session's first full-text search finds what the cold
// and the warm search find, in tree order.
TEST_F(SearchEngineStoredBags, AFirstSearchOverSeveralStoredBagsFindsWhatAWarmOneFinds)
{
    const QStringList hits = StoreKbInBags();
    const qint32 first = RunApple();
    EXPECT_EQ(Probe.Hits(first), hits);
    const qint32 warm = RunApple();
    EXPECT_EQ(Probe.Hits(warm), hits);
    // Every text came out of the stored bags.
    EXPECT_EQ(Probe.Requests, 48);
}

// The first search answers from each bag as it is decoded: its first hits
// arrive while a bag that the scan needs only later is still held undecoded,
// and all of them in tree order.
TEST_F(SearchEngineStoredBags, AFirstSearchShowsHitsWhileALaterBagIsStillDecoding)
{
    const QStringList hits = StoreKbInBags();
    ASSERT_FALSE(hits.isEmpty());
    // Held: a bag that the scan meets only after its first hit.
    const qint32 firstHit = hits.front().section(':', 0, 0).toInt();
    QSet<int> metBefore;
    int held = -1;
    bool pastFirstHit = false;
    for (const TTreeRow& row : ReadWholeTree(*KbRO)) {
        const int bag = row.NodeId & (BagCount - 1);
        if (!pastFirstHit)
            metBefore.insert(bag);
        else if (!metBefore.contains(bag)) {
            held = bag;
            break;
        }
        pastFirstHit = pastFirstHit || row.NodeId == firstHit;
    }
    ASSERT_GE(held, 0);

    TBagGate gate(held);
    TSearchEngine::SrchEng(true)->StartSearch(AppleCommand(100));
    ASSERT_TRUE(ProcessEventsUntil([&] { return !Probe.Hits(100).isEmpty() || Probe.Done.contains(100); }));
    EXPECT_FALSE(gate.Passed);
    EXPECT_FALSE(Probe.Done.contains(100));
    const QStringList early = Probe.Hits(100);
    EXPECT_EQ(early, hits.mid(0, early.size()));
    gate.Open();
    ASSERT_TRUE(ProcessEventsUntil([&] { return Probe.Done.contains(100); }));
    EXPECT_EQ(Probe.Hits(100), hits);
    EXPECT_EQ(Probe.Hits(RunApple()), hits);
    EXPECT_EQ(Probe.Requests, 48);
}

// A node changed since the cache was stored needs nothing of its bag: the
// first search of the next session makes its record from the node at once,
// so that the hits after it come while its bag is held undecoded (held
// before it is read: the node is read whole; held once its records are
// handed on: only what changed). The bag takes the new record when it is
// decoded, and the session after answers with it from the stored rows.
TEST_F(SearchEngineStoredBags, ANodeChangedSinceTheStoredCacheIsMadeAtOnceWhileItsBagDecodes)
{
    const QStringList stored = StoreKbInBags();
    const std::vector<TTreeRow> rows = ReadWholeTree(*KbRO);
    ASSERT_FALSE(rows.empty());
    const qint32 first = rows.front().NodeId;
    const int held = first & (BagCount - 1);
    ASSERT_FALSE(stored.contains(Hit(first, rows.front().Title)));
    const qint32 other = rows.back().NodeId;
    ASSERT_NE(other & (BagCount - 1), held);
    struct Case {
        const char* Name;
        TBagGate::TAt At;
        const char* Title;
        int Requests;  // texts read again
    };
    const Case cases[] = {
        {"held before it is read", TBagGate::atStart, "Apple Renamed", 1},
        {"held once its records are handed on", TBagGate::atFirstPiece, "Plum", 0},
    };
    qint32 cmd = 500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ExecSql(*Kb, "update TB_KENNODE set FC_TITLE=? where FN_NODEID=?", {}, {c.Title, first});
        QStringList hits = stored;
        if (QString(c.Title).contains("Apple"))
            hits.prepend(Hit(first, c.Title));
        // The hits of the walk up to the next node of the held bag.
        QStringList early;
        for (size_t i = 0; i < rows.size() && (i == 0 || (rows[i].NodeId & (BagCount - 1)) != held); ++i) {
            const QString hit = Hit(rows[i].NodeId, i == 0 ? QString(c.Title) : rows[i].Title);
            if (hits.contains(hit))
                early.append(hit);
        }
        ASSERT_GE(early.size(), 1);
        ASSERT_NE(early.back(), Hit(first, c.Title));
        const int requests = Probe.Requests;
        {
            TBagGate gate(held, c.At);
            // A search below a node of another bag first: the bags decode
            // meanwhile, so that the held one is where the case holds it.
            TSearchCommand below = AppleCommand(++cmd);
            below.SubTreeRootId = other;
            ASSERT_TRUE(StartUntilDone(below, cmd));
            ASSERT_TRUE(ProcessEventsUntil([&] { return gate.Held.load(); }));
            TSearchEngine::SrchEng(false)->StartSearch(AppleCommand(++cmd));
            ASSERT_TRUE(ProcessEventsUntil([&] { return Probe.Hits(cmd).size() >= early.size(); }));
            EXPECT_FALSE(gate.Passed);
            EXPECT_EQ(Probe.Hits(cmd).mid(0, early.size()), early);
            gate.Open();
            ASSERT_TRUE(ProcessEventsUntil([&] { return Probe.Done.contains(cmd); }));
            EXPECT_EQ(Probe.Hits(cmd), hits);
            EXPECT_EQ(Probe.Requests - requests, c.Requests);
        }
        EXPECT_EQ(Probe.Hits(RunApple()), hits);
        EXPECT_EQ(Probe.Requests - requests, c.Requests);
        TSearchEngine::UninitSearchEngine();
    }
}

// A scan waiting for a bag is stopped by a newer command; the end of the
// thread stops the decoders, and a close while bags decode stores nothing.
TEST_F(SearchEngineStoredBags, ANewerCommandOrTheEndStopsAFirstSearchWaitingForABag)
{
    const QStringList hits = StoreKbInBags();
    const QStringList stored = StoredBags();
    // The bag of the scan's first node: the scan waits for it at once.
    const std::vector<TTreeRow> rows = ReadWholeTree(*KbRO);
    ASSERT_FALSE(rows.empty());
    {
        TBagGate gate(rows.front().NodeId & (BagCount - 1));
        TSearchEngine::SrchEng(true)->StartSearch(AppleCommand(200));
        ASSERT_TRUE(ProcessEventsUntil([&] { return gate.Held.load(); }));
        TSearchEngine::SrchEng(false)->StartSearch(Command(201, stTitle, "Kb 4"));
        ASSERT_TRUE(ProcessEventsUntil([&] { return Probe.Done.contains(201); }));
        EXPECT_FALSE(gate.Passed);
        EXPECT_LT(Probe.Done.indexOf(200), Probe.Done.indexOf(201));
        EXPECT_EQ(Probe.Hits(200), QStringList());
        EXPECT_FALSE(Probe.Hits(201, KbId).isEmpty());

        TSearchEngine::UninitSearchEngine();
        EXPECT_TRUE(gate.Passed);
        EXPECT_TRUE(gate.Stopped);
    }
    EXPECT_EQ(StoredBags(), stored);
    EXPECT_EQ(Probe.Hits(RunApple()), hits);
}

// Within one stored bag read in pieces: the first search of a session shows
// the hits of the records already read while the rest of the bag is still
// undecoded; a newer command then stops it with only those hits, in order,
// and the end of the session leaves the stored bag as it was, to answer the
// next session in full.
TEST_F(SearchEngineStoredBags, AFirstSearchAnswersFromTheRecordsReadSoFarAndStopsCleanly)
{
    // The row stays below the size that would go to an external file: three
    // pieces.
    const QList<qint32> nodes = StoreLargeKb(24, 1, false);
    QStringList hits;
    for (int i = 0; i < nodes.size(); ++i)
        if (i % 4)
            hits.append(Hit(nodes[i], QString("Kb %1").arg(i)));
    const QStringList stored = StoredBags();
    ASSERT_EQ(stored.size(), 1);
    const int requests = Probe.Requests;
    {
        TBagGate gate(0, TBagGate::atFirstPiece);
        TSearchEngine::SrchEng(true)->StartSearch(AppleCommand(300));
        ASSERT_TRUE(ProcessEventsUntil([&] { return !Probe.Hits(300).isEmpty() || Probe.Done.contains(300); }));
        ASSERT_TRUE(gate.Held);
        ASSERT_LT(gate.HeldAfter, size_t(24));
        EXPECT_FALSE(gate.Passed);
        EXPECT_FALSE(Probe.Done.contains(300));
        TSearchEngine::SrchEng(false)->StartSearch(Command(301, stTitle, "Kb 4"));
        ASSERT_TRUE(ProcessEventsUntil([&] { return Probe.Done.contains(301); }));
        EXPECT_LT(Probe.Done.indexOf(300), Probe.Done.indexOf(301));
        const QStringList early = Probe.Hits(300);
        EXPECT_FALSE(early.isEmpty());
        EXPECT_LT(early.size(), hits.size());
        EXPECT_EQ(early, hits.mid(0, early.size()));
        TSearchEngine::UninitSearchEngine();
        EXPECT_TRUE(gate.Stopped);
    }
    EXPECT_EQ(StoredBags(), stored);
    EXPECT_EQ(Probe.Hits(RunApple()), hits);
    EXPECT_EQ(Probe.Hits(RunApple()), hits);
    EXPECT_EQ(Probe.Requests, requests);
}

// A session's first whole-base search walks the top level before the whole
// tree is read (seconds at a million nodes), so its first hits show before;
// the walk then goes on below it, each hit once and in tree order.
TEST_F(SearchEngineStoredBags, AFirstSearchShowsTheTopLevelsHitsBeforeTheWholeTreeIsRead)
{
    const QStringList hits = StoreKbInBags();
    QStringList top;
    for (const TTreeRow& row : ReadTopLevel(*KbRO))
        if (hits.contains(Hit(row.NodeId, row.Title)))
            top.append(Hit(row.NodeId, row.Title));
    ASSERT_FALSE(top.isEmpty());
    ASSERT_LT(top.size(), hits.size());
    EXPECT_EQ(hits.mid(0, top.size()), top);

    std::atomic<bool> held{false}, open{false};
    TSearchEngine::SetWholeTreeHook([&] {
        held = true;
        QElapsedTimer guard;
        guard.start();
        while (!open && guard.elapsed() < WaitGuardMs)
            QThread::msleep(2);
    });
    const auto noHook = qScopeGuard([&] {
        open = true;
        TSearchEngine::SetWholeTreeHook({});
    });
    TSearchEngine::SrchEng(true)->StartSearch(AppleCommand(400));
    ASSERT_TRUE(ProcessEventsUntil([&] { return held.load(); }));
    ASSERT_TRUE(ProcessEventsUntil([&] { return Probe.Hits(400).size() >= top.size(); }));
    EXPECT_EQ(Probe.Hits(400), top);
    EXPECT_FALSE(Probe.Done.contains(400));
    open = true;
    ASSERT_TRUE(ProcessEventsUntil([&] { return Probe.Done.contains(400); }));
    EXPECT_EQ(Probe.Hits(400), hits);
    EXPECT_EQ(Probe.Hits(RunApple()), hits);
}

// A decoder reads the start of every one of its bags before the rest of any,
// since a scan in tree order meets the first nodes of every bag early on; a
// bag a scan waits for comes next. Decoding starts with the cache, before any
// record is asked for (while the scan reads the tree). The first search of
// the session still finds what the build found, in order.
TEST_F(SearchEngineStoredBags, ADecoderReadsTheStartOfEveryBagFirstAndTheBagAScanWaitsFor)
{
    constexpr int Bags = 4, Nodes = 64;
    // Each bag of about 400 KB: two pieces or more.
    const QList<qint32> nodes = StoreLargeKb(Nodes, Bags, true);
    QStringList hits;
    for (const TTreeRow& row : ReadWholeTree(*KbRO))
        if (!row.Title.isEmpty() && row.Title.section(' ', 1).toInt() % 4)
            hits.append(Hit(row.NodeId, row.Title));
    ASSERT_EQ(StoredBags().size(), Bags);
    const int requests = Probe.Requests;

    // One decoder, held after each piece until the test lets it go on.
    std::mutex lock;
    std::condition_variable cond;
    std::vector<int> pieces;
    size_t lastRead = 0;  // the records read of the last piece's bag
    size_t passes = 0;
    TDocBaseText::SetBagDecoderThreads(1);
    TDocBaseText::SetBagPieceHook([&](int AId, size_t ARecords, const std::function<bool()>& AStopped) {
        std::unique_lock guard(lock);
        pieces.push_back(AId);
        lastRead = ARecords;
        cond.notify_all();
        cond.wait_for(guard, std::chrono::milliseconds(WaitGuardMs),
                      [&] { return passes >= pieces.size() || AStopped(); });
    });
    const auto noHooks = qScopeGuard([] {
        TDocBaseText::SetBagPieceHook({});
        TDocBaseText::SetBagDecoderThreads(-1);
    });
    const auto piecesSeen = [&] {
        const std::lock_guard guard(lock);
        return pieces.size();
    };
    const auto pass = [&] {
        const std::lock_guard guard(lock);
        ++passes;
        cond.notify_all();
    };
    {
        auto text = KbText();
        // Nothing asked for yet.
        ASSERT_TRUE(ProcessEventsUntil([&] { return piecesSeen() == 1; }));
        for (int i = 1; i < Bags; ++i) {
            pass();
            ASSERT_TRUE(ProcessEventsUntil([&] { return piecesSeen() == size_t(i) + 1; }));
        }
        {
            const std::lock_guard guard(lock);
            EXPECT_EQ(std::set<int>(pieces.begin(), pieces.end()).size(), size_t(Bags)) << pieces.size();
        }
        // A scan waits for the last node of the bag started last, which the
        // decoder would go on with last: that bag goes on next.
        const int waitedBag = pieces.back();
        qint32 waited = 0;
        for (qint32 node : nodes)
            if ((node & (Bags - 1)) == waitedBag)
                waited = std::max(waited, node);
        text->InitSearch(2);
        std::atomic<bool> found{false}, waiting{false};
        std::thread scan([&] {
            found = text->AwaitStoredRecord(waited, [&] {
                waiting = true;
                return false;
            }) != nullptr;
        });
        // However the test ends, the decoder goes on, and the scan ends with it.
        bool scanEnded = false;
        const auto endScan = [&] {
            if (std::exchange(scanEnded, true))
                return;
            {
                const std::lock_guard guard(lock);
                passes = std::numeric_limits<size_t>::max();
            }
            cond.notify_all();
            scan.join();
        };
        const auto scanGuard = qScopeGuard(endScan);
        ASSERT_TRUE(ProcessEventsUntil([&] { return waiting.load(); }));
        const auto waitedRead = [&] {
            const std::lock_guard guard(lock);
            return pieces.back() == waitedBag && lastRead == size_t(Nodes / Bags);
        };
        while (!waitedRead()) {
            const size_t seen = piecesSeen();
            pass();
            ASSERT_TRUE(ProcessEventsUntil([&] { return piecesSeen() > seen; }));
            const std::lock_guard guard(lock);
            EXPECT_EQ(pieces.back(), waitedBag) << "piece " << pieces.size();
        }
        ASSERT_TRUE(ProcessEventsUntil([&] { return found.load(); }));
        endScan();
        ASSERT_TRUE(text->AwaitAllBags());
        for (int i = 0; i < Bags; ++i)
            EXPECT_EQ(text->Bag(i).Records().size(), size_t(Nodes / Bags));
        text->Discard();
    }
    EXPECT_EQ(Probe.Hits(RunApple()), hits);
    EXPECT_EQ(Probe.Hits(RunApple()), hits);
    EXPECT_EQ(Probe.Requests, requests);
}

// What a later session finds, first over its stored bags and then warm,
// equals what a session finds that builds every text from the bases, on a
// notebase with a kenbase anchored in it whose nodes were changed and
// deleted after the cache was built, with the bags split so that neither
// their order nor the order of ids is the tree's.
TEST_F(SearchEngine, ALaterSessionFindsWhatABuildFromTheBasesFinds)
{
    QList<qint32> nb, kb;
    Nb->TransactionBegin();
    Kb->TransactionBegin();
    for (int i = 0; i < 40; ++i) {
        // Children of five parents, taken in turns: the tree's order is not
        // the order of ids.
        const auto parentOf = [i](const QList<qint32>& ANodes) { return i < 3 ? 0 : ANodes[(i * 7) % std::min(i, 5)]; };
        nb.append(AddNode(*Nb, parentOf(nb), QString("Nb %1").arg(i),
                          QString("%1 nb %2").arg(i % 3 ? "apple" : "pear").arg(i), 2));
        kb.append(AddNode(*Kb, parentOf(kb), QString("Kb %1").arg(i),
                          QString("%1 kb %2").arg(i % 2 ? "apple" : "plum").arg(i), 2));
    }
    Nb->Commit();
    Kb->Commit();
    const auto apple = [&] { return Probe.Hits(Run(stFullText, "apple")); };
    apple();
    // Changed and deleted after the build; this session's search catches up.
    SetBody(*Kb, kb[4], "apple now", 2);
    SetBody(*Kb, kb[7], "plum now", 2);
    SetBody(*Nb, nb[3], "pear now", 2);
    ExecSql(*Kb, "update TB_KENNODE set FC_TITLE=? where FN_NODEID=?", {}, {"Kb renamed", kb[9]});
    ExecSql(*Kb, "delete from TB_KENNODE where FN_NODEID=?", {}, {kb[39]});
    ExecSql(*Nb, "delete from TB_KENNODE where FN_NODEID=?", {}, {nb[38]});
    const qint32 caughtUp = Run(stFullText, "apple");
    const QStringList expected = Probe.Hits(caughtUp);
    EXPECT_TRUE(expected.contains(Hit(kb[4], "Kb 4")));
    EXPECT_TRUE(expected.contains(Hit(kb[9], "Kb renamed")));
    EXPECT_FALSE(expected.contains(Hit(kb[7], "Kb 7")));
    EXPECT_FALSE(expected.contains(Hit(nb[3], "Nb 3")));
    EXPECT_FALSE(expected.contains(Hit(kb[39], "Kb 39")));
    EXPECT_FALSE(Probe.Hits(caughtUp, KbId).isEmpty());
    TSearchEngine::UninitSearchEngine();
    for (TSQLDatabase* base : {NbRO.get(), KbRO.get()}) {
        auto text = std::make_unique<TDocBaseText>(base);
        ASSERT_FALSE(text->LoadFailed());
        while (text->BagCount() < 4)
            text->SplitBags();
        Close(text, base == NbRO.get() ? Nb.get() : Kb.get());
    }
    EXPECT_EQ(StoredBags().size(), 8);

    const int requests = Probe.Requests;
    EXPECT_EQ(apple(), expected);
    EXPECT_EQ(apple(), expected);
    EXPECT_EQ(Probe.Requests, requests);
    TSearchEngine::UninitSearchEngine();
    EXPECT_EQ(apple(), expected);
    // Every text built again from the bases.
    TSearchEngine::UninitSearchEngine();
    ExecSql(*ComRes, "delete from TB_BLOB where FN_BDT=?", {}, {int(bdtPlainText)});
    EXPECT_EQ(apple(), expected);
    EXPECT_GT(Probe.Requests, requests);
}

// A kenbase that lost its journal triggers gets them back from the open
// for writing, which logs it: a body edited and a node renamed then are
// seen by the next session, which would otherwise answer from the texts it
// stored before, the journal naming no change.
TEST_F(SearchEngine, JournalTriggersDroppedFromAKenbaseAreMadeAgainSoTheNextSessionSeesEdits)
{
    const qint32 body = AddNode(*Kb, 0, "Kb body", "stale words");
    const qint32 title = AddNode(*Kb, 0, "Kb stale title", "plain words");
    EXPECT_EQ(Probe.Hits(Run(stFullText, "stale"), KbId),
              (QStringList{Hit(body, "Kb body"), Hit(title, "Kb stale title")}));
    TSearchEngine::UninitSearchEngine();
    ASSERT_FALSE(StoredBags().isEmpty());

    Kb->Execute("DROP TRIGGER TR_BLOB_UPT_WHO");
    Kb->Execute("DROP TRIGGER TR_KENNODE_UPT_WHO");
    const QString logFile = logger()->LogFileName();
    const qsizetype logged = ReadWholeFile(logFile).size();
    {
        TKenbaseDM ken;
        ken.ConnectDocbase(KbFile, false);
        SetBody(*ken.Docbase(), body, "fresh words");
        ken.UpdateNodeInfo(title, "FC_TITLE", "Kb fresh title");
    }
    const QString added = QString::fromUtf8(ReadWholeFile(logFile).mid(logged));
    for (const char* trigger : {"TR_BLOB_UPT_WHO", "TR_KENNODE_UPT_WHO"})
        EXPECT_TRUE(added.contains(KbFile + ": trigger " + trigger)) << added.toStdString();

    EXPECT_EQ(Probe.Hits(Run(stFullText, "fresh"), KbId),
              (QStringList{Hit(body, "Kb body"), Hit(title, "Kb fresh title")}));
    EXPECT_EQ(Probe.Hits(Run(stFullText, "stale"), KbId), QStringList{});
}

// The exit stores the text caches, then leaves their records to be freed on
// a thread of its own: at a million nodes freeing them held the window for
// seconds. The program's end waits for that thread only until its deadline.
TEST_F(SearchEngine, TheExitStoresTheTextCachesAndFreesThemOffTheWindowsThread)
{
    Nb->TransactionBegin();
    for (int i = 0; i < 30; ++i)
        AddNode(*Nb, 0, QString("Nb %1").arg(i), QString("%1 nb %2").arg(i % 2 ? "apple" : "plum").arg(i), 2);
    Nb->Commit();
    const QStringList apples = Probe.Hits(Run(stFullText, "apple"));
    ASSERT_EQ(apples.size(), 15);

    THookGate gate;
    std::thread::id freer;
    TSearchEngine::SetCacheReleaseHook([&] { gate.Hold([&] { freer = std::this_thread::get_id(); }); });
    const auto noHook = qScopeGuard([] { TSearchEngine::SetCacheReleaseHook({}); });
    TSearchEngine::UninitSearchEngine();
    EXPECT_EQ(TSearchEngine::SrchEng(false), nullptr);
    ASSERT_TRUE(ProcessEventsUntil([&] { return gate.Held() > 0; })) << "the caches were not handed to another thread";
    EXPECT_NE(freer, std::this_thread::get_id());
    // Stored before they were handed over; the end of the program gives up
    // on a thread still freeing once its deadline has passed.
    EXPECT_FALSE(StoredBags().isEmpty());
    EXPECT_FALSE(TSearchEngine::AwaitCacheRelease(QDeadlineTimer(0)));
    gate.Release();
    EXPECT_TRUE(TSearchEngine::AwaitCacheRelease(QDeadlineTimer(QDeadlineTimer::Forever)));

    // The next session answers from what was stored, reading no body again.
    const int requests = Probe.Requests;
    EXPECT_EQ(Probe.Hits(Run(stFullText, "apple")), apples);
    EXPECT_EQ(Probe.Requests, requests);
}

// The ended engine's memory is freed on its helper, however the helper and
// the exit that started it interleave: here the helper has run to its end
// before the exit goes on.
TEST_F(SearchEngine, AnEndedEnginesMemoryIsFreedOnItsHelperEvenWhenTheHelperEndsFirst)
{
    AddNode(*Nb, 0, "Nb apple", "apple", 2);
    ASSERT_EQ(Probe.Hits(Run(stFullText, "apple")).size(), 1);
    std::mutex lock;
    std::optional<std::thread::id> freer;
    TSearchEngine::SetCacheReleaseHook([&] {
        const std::lock_guard guard(lock);
        freer = std::this_thread::get_id();
    });
    SetHelperStartedHook([](bool AFrees) {
        if (AFrees)
            AwaitCacheHelpers(QDeadlineTimer(WaitGuardMs), true);
    });
    const auto noHooks = qScopeGuard([] {
        SetHelperStartedHook({});
        TSearchEngine::SetCacheReleaseHook({});
    });
    TSearchEngine::UninitSearchEngine();
    ASSERT_TRUE(TSearchEngine::AwaitCacheRelease(QDeadlineTimer(QDeadlineTimer::Forever)));
    const std::lock_guard guard(lock);
    ASSERT_TRUE(freer.has_value());
    EXPECT_NE(*freer, std::this_thread::get_id());
}

// A session's first title search answers from the stored title bag as its
// pieces are unpacked: what it finds comes from the stored records, and a
// bag damaged past its first piece is built again without a hit found twice
// or lost.
TEST_F(SearchEngine, AFirstTitleSearchAnswersFromTheStoredBagPieceByPiece)
{
    QStringList expected;
    Nb->TransactionBegin();
    for (int i = 0; i < 3200; ++i) {
        const QString title =
            QString("%1 %2 ").arg(i % 7 ? "Title" : "Needle").arg(i) + QString(40 + i % 250, QChar(u'a' + i % 26));
        const qint32 node = AddNode(*Nb, 0, title);
        if (i % 7 == 0)
            expected.append(Hit(node, title));
    }
    Nb->Commit();
    QByteArray stream;
    qint64 blobId = 0;
    {
        TTitleBag bag(NbRO.get());
        bag.RefreshText();
        bag.Save(*ComRes);
        stream = bag.Stream();
        blobId = bag.BlobId();
    }
    ASSERT_GT(stream.size(), 3 * TTitleBag::LoadPieceBytes);
    // The record that starts the third piece, and the one after it.
    qsizetype third = 0;
    while (third < 2 * TTitleBag::LoadPieceBytes)
        third += reinterpret_cast<PTitleRec>(stream.constData() + third)->InstanceSize();
    const qsizetype thirdSize = reinterpret_cast<PTitleRec>(stream.constData() + third)->InstanceSize();
    const qsizetype fourthSize = reinterpret_cast<PTitleRec>(stream.constData() + third + thirdSize)->InstanceSize();
    const auto storeBag = [&](const QByteArray& ABytes) {
        TbwBlobWriter writer(ComRes.get(), blobId, pkmDeflate);
        writer.Write(ABytes.constData(), ABytes.size());
        writer.CloseBlob();
    };

    // A title changed in the stored bag alone: found as stored.
    const PTitleRec changed = reinterpret_cast<PTitleRec>(stream.constData() + third);
    const qint32 changedId = changed->NodeId;
    const QString changedTitle = QString("Needle stored %1").arg(changedId);
    const QByteArray changedRec = TTitleBag::PrepareTitleRec(changedId, changed->IconIndex, changedTitle);
    storeBag(QByteArray(stream).replace(third, thirdSize, changedRec));
    QStringList stored = expected;
    const auto idOf = [](const QString& AHit) { return AHit.section(':', 0, 0).toInt(); };
    const auto at =
        std::find_if(stored.begin(), stored.end(), [&](const QString& AHit) { return idOf(AHit) >= changedId; });
    if (at != stored.end() && idOf(*at) == changedId)
        *at = Hit(changedId, changedTitle);
    else
        stored.insert(at, Hit(changedId, changedTitle));
    EXPECT_EQ(Probe.Hits(Run(stTitle, "needle"), NbId), stored);
    EXPECT_EQ(Probe.Hits(Run(stTitle, "needle"), NbId), stored);
    TSearchEngine::UninitSearchEngine();

    // Two records of the third piece swapped: the bag is built from the base.
    storeBag(QByteArray(stream).replace(third, thirdSize + fourthSize,
                                        stream.mid(third + thirdSize, fourthSize) + stream.mid(third, thirdSize)));
    EXPECT_EQ(Probe.Hits(Run(stTitle, "needle"), NbId), expected);
    EXPECT_EQ(Probe.Hits(Run(stTitle, "needle"), NbId), expected);
}

// Saving the text bags while the engine is idle.
class SearchEngineIdleSave : public SearchEngine {
protected:
    void SetUp() override
    {
        SearchEngine::SetUp();
        FOldDelay = TSearchEngine::IdleSaveDelayMs();
        TSearchEngine::SetIdleSaveDelayMs(20);
        // Web-archive bodies: each text made is a request the probe counts.
        for (int i = 0; i < 6; ++i) {
            Nodes.append(AddNode(*Nb, 0, QString("Nb %1").arg(i), QString("apple nb %1").arg(i), 2));
            KbNodes.append(AddNode(*Kb, 0, QString("Kb %1").arg(i), QString("apple kb %1").arg(i), 2));
        }
    }
    void TearDown() override
    {
        sqlite3_update_hook(ComRes->Handle(), nullptr, nullptr);
        SearchEngine::TearDown();
        TSearchEngine::SetIdleSaveDelayMs(FOldDelay);
    }
    // Whether the stored bag 0 of the base claims the base's current version:
    // stored last, it means every bag of the base is stored.
    bool StoredCurrent(const char* AGuid, TSQLDatabase& ABase)
    {
        const QVariant synced = QueryValue(*ComRes, "select FN_INT3 from TB_BLOB where FN_BDT=? and FC_OWNER=? and "
                                                    "FN_INT1=0", {}, {int(bdtPlainText), QString(AGuid)});
        return synced.isValid() && !SqlIsNull(synced) && synced.toLongLong() == LastAltVer(ABase);
    }
    bool BothStoredCurrent() { return StoredCurrent(SearchNbGuid, *Nb) && StoredCurrent(SearchKbGuid, *Kb); }
    // Calls AOnStore on the main thread when the first bag row is written,
    // while the engine waits for that store.
    void OnFirstBagStore(std::function<void()> AOnStore)
    {
        FOnStore = std::move(AOnStore);
        sqlite3_update_hook(
            ComRes->Handle(),
            [](void* AThis, int, const char*, const char* ATable, sqlite3_int64) {
                auto* self = static_cast<SearchEngineIdleSave*>(AThis);
                if (qstrcmp(ATable, "TB_BLOB") == 0 && self->FOnStore)
                    std::exchange(self->FOnStore, {})();
            },
            this);
    }
    // The hits on the nodes from AFirst on of each base, sorted.
    QStringList Apples(bool ANb, bool AKb, int AFirst = 0) const
    {
        QStringList hits;
        for (int i = AFirst; i < Nodes.size(); ++i) {
            if (ANb)
                hits.append(Hit(Nodes[i], QString("Nb %1").arg(i)));
            if (AKb)
                hits.append(Hit(KbNodes[i], QString("Kb %1").arg(i)));
        }
        hits.sort();
        return hits;
    }
    QStringList SortedHits(qint32 ACmd) const
    {
        QStringList hits = Probe.Hits(ACmd);
        hits.sort();
        return hits;
    }

    // The pack mode each base's title row was stored with, by base.
    QStringList TitleRows()
    {
        QStringList rows;
        IterData(*ComRes, "select FN_BLOBID, FC_OWNER from TB_BLOB where FN_BDT=? order by FC_OWNER",
                 [&](TSQLRequest& R, bool&) {
                     TbwBlobReader reader(ComRes.get(), R.ColumnInt64(0), upmBoth);
                     rows.append(R.ColumnText(1) + ((reader.OldPM() & pkmDeflate) ? ":packed" : ":unpacked"));
                 },
                 {int(bdtTitleText)});
        return rows;
    }

    // The packing runs at a low priority: on a busy machine it waits long.
    static constexpr int IdleWaitMs = 60000;
    QList<qint32> Nodes, KbNodes;
    std::function<void()> FOnStore;
    int FOldDelay = 0;
};

TEST_F(SearchEngineIdleSave, AfterASearchTheIdleEngineStoresEveryBagAndTheCloseHasNothingLeft)
{
    EXPECT_EQ(SortedHits(Run(stFullText, "apple")), Apples(true, true));
    EXPECT_EQ(Probe.Requests, 12);
    ASSERT_TRUE(ProcessEventsUntil([&] { return BothStoredCurrent(); }, IdleWaitMs));
    // The rows stand complete before the close: freeing the engine stores
    // nothing more.
    const QStringList idle = StoredBags();
    EXPECT_EQ(idle.size(), 2);
    TSearchEngine::UninitSearchEngine();
    EXPECT_EQ(StoredBags(), idle);
    // A new engine reads the stored bags: the same hits, no text made again.
    EXPECT_EQ(SortedHits(Run(stFullText, "apple")), Apples(true, true));
    EXPECT_EQ(Probe.Requests, 12);
}

TEST_F(SearchEngineIdleSave, ASearchArrivingDuringIdleSavingIsAnsweredAndTheSavingResumes)
{
    Run(stFullText, "apple");
    // The notebase's bag is being stored when the next command comes: the
    // kenbase's waits until the engine is idle again.
    const qint32 next = ++FCmd;
    bool kbStoredAtCommand = true;
    OnFirstBagStore([&] {
        kbStoredAtCommand = StoredCurrent(SearchKbGuid, *Kb);
        TSearchEngine::SrchEng(false)->StartSearch(Command(next, stFullText, "apple -kb"));
    });
    ASSERT_TRUE(ProcessEventsUntil([&] { return Probe.Done.contains(next); }, IdleWaitMs));
    EXPECT_FALSE(kbStoredAtCommand);
    EXPECT_EQ(SortedHits(next), Apples(true, false));
    EXPECT_EQ(Probe.Errors.last(), "");
    ASSERT_TRUE(ProcessEventsUntil([&] { return BothStoredCurrent(); }, IdleWaitMs));
    EXPECT_EQ(Probe.Requests, 12);
}

TEST_F(SearchEngineIdleSave, ClosingDuringIdleSavingStoresTheRestConsistently)
{
    // A node of each base changed after the first search: the second
    // search's save stores the notebase's bag, then the engine is told to
    // end, and the close stores the kenbase's.
    Run(stFullText, "apple");
    // Every row stored and packed: no write of the first idle saving is
    // left to be taken for the second's.
    const auto allPacked = [&] {
        bool packed = true;
        IterData(*ComRes, "select FN_BLOBID from TB_BLOB where FN_BDT=?", [&](TSQLRequest& R, bool&) {
            packed = packed && (TbwBlobReader(ComRes.get(), R.ColumnInt64(0), upmNone).OldPM() & pkmDeflate);
        }, {int(bdtPlainText)});
        return packed;
    };
    ASSERT_TRUE(ProcessEventsUntil([&] { return BothStoredCurrent() && allPacked(); }, IdleWaitMs));
    SetBody(*Nb, Nodes[0], "pear nb 0");
    SetBody(*Kb, KbNodes[0], "pear kb 0");
    bool kbStoredAtClose = true;
    OnFirstBagStore([&] {
        kbStoredAtClose = StoredCurrent(SearchKbGuid, *Kb);
        TSearchEngine::SrchEng(false)->requestInterruption();
    });
    Run(stFullText, "apple");
    ASSERT_TRUE(ProcessEventsUntil([&] { return !FOnStore; }, IdleWaitMs));
    TSearchEngine::UninitSearchEngine();
    EXPECT_FALSE(kbStoredAtClose);
    EXPECT_TRUE(BothStoredCurrent());
    EXPECT_EQ(Probe.Requests, 14);
    EXPECT_EQ(SortedHits(Run(stFullText, "apple")), Apples(true, true, 1));
    EXPECT_EQ(SortedHits(Run(stFullText, "pear")), (QStringList{Hit(KbNodes[0], "Kb 0"), Hit(Nodes[0], "Nb 0")}));
    EXPECT_EQ(Probe.Requests, 14);
}

TEST_F(SearchEngineIdleSave, TheCloseStoresChangedTitleBagsUnpackedAndTheIdleEnginePacksThem)
{
    const auto titleRows = [&] { return TitleRows(); };
    const QString nb = SearchNbGuid, kb = SearchKbGuid;
    // No idle saving in the first session: the close stores what changed.
    TSearchEngine::SetIdleSaveDelayMs(600000);
    EXPECT_EQ(SortedHits(Run(stTitle, "kb 1")), (QStringList{Hit(KbNodes[1], "Kb 1")}));
    ExecSql(*Kb, "update TB_KENNODE set FC_TITLE='Renamed kb' where FN_NODEID=?", {}, {KbNodes[2]});
    EXPECT_EQ(SortedHits(Run(stTitle, "renamed")), (QStringList{Hit(KbNodes[2], "Renamed kb")}));
    TSearchEngine::UninitSearchEngine();
    EXPECT_EQ(titleRows(), (QStringList{nb + ":unpacked", kb + ":unpacked"}));

    // The next session reads the unpacked rows, and packs them while idle.
    TSearchEngine::SetIdleSaveDelayMs(20);
    EXPECT_EQ(SortedHits(Run(stTitle, "renamed")), (QStringList{Hit(KbNodes[2], "Renamed kb")}));
    ASSERT_TRUE(ProcessEventsUntil([&] { return titleRows() == QStringList{nb + ":packed", kb + ":packed"}; },
                                   IdleWaitMs));
    TSearchEngine::UninitSearchEngine();
    EXPECT_EQ(titleRows(), (QStringList{nb + ":packed", kb + ":packed"}));
    EXPECT_EQ(SortedHits(Run(stTitle, "renamed")), (QStringList{Hit(KbNodes[2], "Renamed kb")}));
    EXPECT_EQ(SortedHits(Run(stTitle, "nb 3")), (QStringList{Hit(Nodes[3], "Nb 3")}));
}

TEST_F(SearchEngineIdleSave, ATitleBagTheIdleEngineStoresUnpackedIsPackedInTheSameSession)
{
    const QStringList packed{QString(SearchNbGuid) + ":packed", QString(SearchKbGuid) + ":packed"};
    EXPECT_EQ(SortedHits(Run(stTitle, "kb 1")), (QStringList{Hit(KbNodes[1], "Kb 1")}));
    ASSERT_TRUE(ProcessEventsUntil([&] { return TitleRows() == packed; }, IdleWaitMs));
    // A rename: the idle engine stores the changed row unpacked first, then
    // packs it, with no close in between.
    const auto kbRowVersion = [&] {
        return QueryValue(*ComRes, "select FN_ALTVER from TB_BLOB where FN_BDT=? and FC_OWNER=?", {},
                          {int(bdtTitleText), QString(SearchKbGuid)})
            .toLongLong();
    };
    const qint64 beforeRename = kbRowVersion();
    ExecSql(*Kb, "update TB_KENNODE set FC_TITLE='Renamed kb' where FN_NODEID=?", {}, {KbNodes[2]});
    EXPECT_EQ(SortedHits(Run(stTitle, "renamed")), (QStringList{Hit(KbNodes[2], "Renamed kb")}));
    ASSERT_TRUE(
        ProcessEventsUntil([&] { return kbRowVersion() > beforeRename && TitleRows() == packed; }, IdleWaitMs));
    // Nothing is left for the close.
    const qint64 stored = LastAltVer(*ComRes);
    TSearchEngine::UninitSearchEngine();
    EXPECT_EQ(LastAltVer(*ComRes), stored);
    EXPECT_EQ(SortedHits(Run(stTitle, "renamed")), (QStringList{Hit(KbNodes[2], "Renamed kb")}));
}

// The idle saving stores its rows one at a time, between packings of
// seconds: the common-resources log, copied whole between two of them, would
// be begun again by the next, flushing its new header to disk on the
// window's thread. The rows are handed over with the copies put off.
TEST_F(SearchEngineIdleSave, RowsAreHandedOverWhileTheLogIsNotCopied)
{
    ASSERT_TRUE(ComRes->CheckpointInBackground());
    bool deferred = false;
    OnFirstBagStore([&] { deferred = ComRes->Checkpointer()->CopiesDeferred(); });
    EXPECT_EQ(SortedHits(Run(stFullText, "apple")), Apples(true, true));
    ASSERT_TRUE(ProcessEventsUntil([&] { return BothStoredCurrent(); }, IdleWaitMs));
    EXPECT_TRUE(deferred);
    // Every row is in the log, which reaches the file once copies resume.
    ComRes->DeferBackgroundCopies(std::chrono::milliseconds(0));
    TSearchEngine::UninitSearchEngine();
    EXPECT_EQ(SortedHits(Run(stFullText, "apple")), Apples(true, true));
    EXPECT_EQ(Probe.Requests, 12);
}

namespace {

// Holds every read-ahead worker at the first node it comes to until the
// workers are stopped or a guard of minutes runs out.
class TReadAheadGate {
public:
    TReadAheadGate()
    {
        TDocBaseText::SetReadAheadHook([this](qint32, const std::function<bool()>& AStopped) {
            ++Held;
            QElapsedTimer guard;
            guard.start();
            while (!AStopped() && guard.elapsed() < WaitGuardMs)
                QThread::msleep(2);
            if (AStopped())
                ++Stopped;
        });
    }
    ~TReadAheadGate()
    {
        TSearchEngine::UninitSearchEngine();
        TDocBaseText::SetReadAheadHook({});
    }
    std::atomic<int> Held{0};
    std::atomic<int> Stopped{0};  // let go because the workers were stopped
};

}  // namespace

// A first full-text search reads the texts ahead of its walk on worker
// threads, and the walk takes back what a worker holds too long. A newer
// command, arriving while the walk waits for the main thread, stops the
// workers: every held one is let go by the stop while the engine lives on.
// The hits so far are in tree order, and a later search finds every node,
// the held ones too (by their bodies alone).
TEST_F(SearchEngine, ANewerCommandStopsTheReadAheadAndLeavesNothingHalfBuilt)
{
    Kb->TransactionBegin();
    for (int i = 0; i < 60; ++i)
        AddNode(*Kb, 0, QString("Kb %1").arg(i), QString("body %1 apple").arg(i), i % 2 ? 2 : 1);
    Kb->Commit();
    auto apple = [&](qint32 AId) {
        TSearchCommand cmd = Command(AId, stFullText, "apple");
        cmd.NodeScope = nsCurTree;
        cmd.SubTreeDBID = KbId;
        return cmd;
    };
    QStringList cancelled;
    {
        TReadAheadGate gate;
        // The stop arrives while the tenth web archive is being read.
        Probe.OnRequest = [&] {
            if (Probe.Requests == 10)
                TSearchEngine::SrchEng(false)->StartSearch(Command(301, stTitle, "Kb 4"));
        };
        ASSERT_TRUE(StartUntilDone(apple(300), 301));
        Probe.OnRequest = nullptr;
        EXPECT_GT(gate.Held.load(), 0);
        ASSERT_TRUE(ProcessEventsUntil([&] { return gate.Stopped.load() == gate.Held.load(); }));
        EXPECT_LT(Probe.Done.indexOf(300), Probe.Done.indexOf(301));
        cancelled = Probe.Hits(300);
    }
    const QStringList hits = Probe.Hits(Run(stFullText, "apple", nsCurTree, KbId, 0));
    ASSERT_EQ(hits.size(), 60);
    EXPECT_LT(cancelled.size(), hits.size());
    EXPECT_EQ(cancelled, hits.mid(0, cancelled.size()));
    EXPECT_EQ(Probe.Hits(Run(stFullText, "apple", nsCurTree, KbId, 0)), hits);
}

TEST_F(SearchEngineIdleSave, AnExitWhileTheThreadIsHeldInALongStepLeavesItAndTheNextSessionBuildsWhatWasLost)
{
    const QStringList packed{QString(SearchNbGuid) + ":packed", QString(SearchKbGuid) + ":packed"};
    Run(stFullText, "apple");
    EXPECT_EQ(SortedHits(Run(stTitle, "kb ")), Apples(false, true));
    ASSERT_TRUE(ProcessEventsUntil([&] { return BothStoredCurrent() && TitleRows() == packed; }, IdleWaitMs));

    // Nothing is stored while idle now. A node is deleted and a body
    // changed; the title search drops the deleted node's record and the base
    // forgets it, as the search panel does on AM_TitleGarbage.
    TSearchEngine::SetIdleSaveDelayMs(600000);
    ExecSql(*Kb, "delete from TB_KENNODE where FN_NODEID=?", {}, {KbNodes[1]});
    SetBody(*Nb, Nodes[0], "pear nb 0");
    QStringList kbTitles = Apples(false, true);
    kbTitles.removeOne(Hit(KbNodes[1], "Kb 1"));
    EXPECT_EQ(SortedHits(Run(stTitle, "kb ")), kbTitles);
    ASSERT_TRUE(Exists(*Kb, "select 1 from TB_GARBAGE where FC_GBGTYPE='TITLE_TEXT'"));
    ExecSql(*Kb, "delete from TB_GARBAGE where FC_GBGTYPE='TITLE_TEXT'");

    // The next command holds the thread in a step that does not look at the
    // stop; the exit leaves it there instead of waiting for it.
    THookGate gate;
    TSearchEngine::SetCommandHook([&] { gate.Hold(); });
    const auto noHook = qScopeGuard([] { TSearchEngine::SetCommandHook({}); });
    const QPointer<TSearchEngine> engine = TSearchEngine::SrchEng(false);
    engine->StartSearch(Command(++FCmd, stFullText, "pear"));
    ASSERT_TRUE(ProcessEventsUntil([&] { return gate.Held() > 0; }));
    TSearchEngine::UninitSearchEngine();
    EXPECT_EQ(gate.Passed(), 0) << "the exit waited for the held thread";
    gate.Release();
    EXPECT_EQ(TSearchEngine::SrchEng(false), nullptr);
    // Once its thread has ended the engine frees itself, storing nothing.
    const QStringList stored = StoredBags();
    ASSERT_TRUE(ProcessEventsUntil([&] { return engine.isNull(); }));
    EXPECT_EQ(StoredBags(), stored);
    TSearchEngine::SetCommandHook({});

    // The next session: the kenbase's title row, which would list the
    // deleted node again, was dropped and is built anew; the changed body is
    // read again.
    EXPECT_EQ(TitleRows(), QStringList{QString(SearchNbGuid) + ":packed"});
    EXPECT_EQ(SortedHits(Run(stTitle, "kb ")), kbTitles);
    EXPECT_EQ(SortedHits(Run(stFullText, "pear")), QStringList{Hit(Nodes[0], "Nb 0")});
    QStringList apples = Apples(true, true);
    apples.removeOne(Hit(Nodes[0], "Nb 0"));
    apples.removeOne(Hit(KbNodes[1], "Kb 1"));
    EXPECT_EQ(SortedHits(Run(stFullText, "apple")), apples);
}

// A bag being packed while the engine is idle is left with the engine when
// the exit does not wait for it; the notebase module then closes the common
// resources. The packer, held until after that, finishes without the
// window's connection, the left engine stores nothing, and the next session
// on a new connection builds the rows again.
TEST_F(SearchEngineIdleSave, APackerTheExitLeavesNeverReadsTheClosedCommonResources)
{
    struct TCase {
        const char* Name;
        int SearchType;
        const char* Pattern;
    };
    // The text bags first: a session of title searches has no text bags to
    // pack ahead of its title bags.
    const TCase cases[] = {{"a text bag", stFullText, "apple"}, {"a title bag", stTitle, "kb 1"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        THookGate gate;
        SetLowPriorityPackHook([&](const std::function<bool()>&) { gate.Hold(); });
        QPointer<TSearchEngine> engine;
        const auto cleanUp = qScopeGuard([&] {
            gate.Release();
            ProcessEventsUntil([&] { return engine.isNull(); });
            SetLowPriorityPackHook({});
        });
        ASSERT_FALSE(SortedHits(Run(c.SearchType, c.Pattern)).isEmpty());
        ASSERT_TRUE(ProcessEventsUntil([&] { return gate.Held() > 0; }, IdleWaitMs));
        engine = TSearchEngine::SrchEng(false);
        TSearchEngine::UninitSearchEngine();
        EXPECT_FALSE(engine.isNull()) << "the exit waited for the held packer";
        // As the notebase module closes.
        AppContext::SetComResDB(nullptr);
        ComRes.reset();
        gate.Release();
        const bool ended = ProcessEventsUntil([&] { return engine.isNull(); }, IdleWaitMs);
        ComRes = std::make_unique<TSQLDatabase>(ComResFile);
        AppContext::SetComResDB(ComRes.get());
        ASSERT_TRUE(ended);
        EXPECT_EQ(StoredBags(), QStringList());
        EXPECT_EQ(TitleRows(), QStringList());
    }
    const QStringList packed{QString(SearchNbGuid) + ":packed", QString(SearchKbGuid) + ":packed"};
    EXPECT_EQ(SortedHits(Run(stTitle, "kb 1")), (QStringList{Hit(KbNodes[1], "Kb 1")}));
    EXPECT_EQ(SortedHits(Run(stFullText, "apple")), Apples(true, true));
    EXPECT_TRUE(
        ProcessEventsUntil([&] { return BothStoredCurrent() && TitleRows() == packed; }, IdleWaitMs));
}

// Every row the exit makes ready is written to a file off the window's
// thread; a file write that does not end (a slow disk) is not waited for past
// the exit's deadline. The thread doing it is left to end on its own, stores
// nothing and leaves no file behind, and the next session builds what was
// not stored. So does a helper left with its file written but its row not
// yet ready: its row goes before it counts as ended, while the freed caches
// (held here) still hold the helper's state. A kenbase title row that would
// show a deleted node again is dropped when its maker is left.
TEST_F(SearchEngineIdleSave, AnExitLeavesAThreadHeldInAFileWriteAndItStoresNothingAfterwards)
{
    enum THold { hWritingFile, hFileWritten };
    struct TCase {
        const char* Name;
        int SearchType;
        const char* Pattern;
        THold Hold;
        // Before the session's search: what makes its rows due.
        std::function<void()> Change;
        // The kenbase's stored title row goes: the session dropped a deleted
        // node from it that the base no longer lists.
        bool DropsKbTitleRow;
    };
    const auto deleteKbNode = [&] {
        EXPECT_EQ(SortedHits(Run(stTitle, "kb ")), Apples(false, true));
        ExecSql(*Kb, "delete from TB_KENNODE where FN_NODEID=?", {}, {KbNodes[1]});
    };
    const auto changeNbBody = [&] { SetBody(*Nb, Nodes[0], "apple changed nb 0", 2); };
    const TCase cases[] = {
        {"the text bags' packers in a file write", stFullText, "apple", hWritingFile, {}, false},
        {"the title bag's maker in a file write", stTitle, "kb ", hWritingFile, {}, false},
        {"the title bag's maker with its file written", stTitle, "kb ", hFileWritten, deleteKbNode, true},
        {"a text bags' packer with its file written", stFullText, "apple", hFileWritten, changeNbBody, false},
    };
    // Every row goes to a file of its own, enciphered.
    TFixedBlobKey key;
    AppContext::SetKeyProvider(&key);
    const auto noKey = qScopeGuard([] { AppContext::SetKeyProvider(nullptr); });
    ExecSql(*ComRes, "update TB_DBSMRY set FN_ESTHRESHOD=1 where FN_DBSID=1");
    ASSERT_EQ(ComRes->LastChangeCount(), 1);
    const QString extDir = ExtStgDir(*ComRes);
    const auto extFiles = [&] { return QDir(extDir).entryList(QDir::Files | QDir::Hidden | QDir::System); };
    TSearchEngine::SetIdleSaveDelayMs(600000);
    // Long enough for the helpers to reach the file on a slow machine.
    TSearchEngine::SetExitBudgetMs(2000);
    const auto oldBudget = qScopeGuard([] { TSearchEngine::SetExitBudgetMs(BagCloseBudgetMs); });
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Change)
            c.Change();
        const QStringList hits = SortedHits(Run(c.SearchType, c.Pattern));
        ASSERT_FALSE(hits.isEmpty());
        // As the search panel does on AM_TitleGarbage.
        ExecSql(*Kb, "delete from TB_GARBAGE where FC_GBGTYPE='TITLE_TEXT'");
        const QStringList stored = StoredBags();
        QStringList titles = TitleRows();
        if (c.DropsKbTitleRow) {
            ASSERT_EQ(titles.removeAll(QString(SearchKbGuid) + ":unpacked"), 1);
        }

        THookGate helpers, freeing;
        std::atomic<bool> offMain = true;
        const auto hold = [&] {
            helpers.Hold([&] {
                if (QThread::currentThread() == qApp->thread())
                    offMain = false;
            });
        };
        if (c.Hold == hWritingFile)
            TbwBlobWriter::SetExtFilePieceHook([&](const QString&) { hold(); });
        else
            SetRowReadyHook([&](const std::function<bool()>&) { hold(); });
        // The caches are freed only once the files are checked: until then
        // they hold whatever the left helper shares with the exit.
        TSearchEngine::SetCacheReleaseHook([&] { freeing.Hold(); });
        const auto noHooks = qScopeGuard([&] {
            helpers.Release();
            freeing.Release();
            TSearchEngine::AwaitCacheRelease(QDeadlineTimer(QDeadlineTimer::Forever));
            TbwBlobWriter::SetExtFilePieceHook({});
            SetRowReadyHook({});
            TSearchEngine::SetCacheReleaseHook({});
        });
        TSearchEngine::UninitSearchEngine();
        EXPECT_GT(helpers.Held(), 0) << "no helper was held at the exit";
        EXPECT_EQ(helpers.Passed(), 0) << "the exit waited for the held helper";
        EXPECT_TRUE(offMain);
        helpers.Release();
        // The program's end waits for the helpers, not for the freeing.
        EXPECT_TRUE(AwaitCacheHelpers(QDeadlineTimer(WaitGuardMs)));
        EXPECT_FALSE(TSearchEngine::AwaitCacheRelease(QDeadlineTimer(0)));
        // The left helper ended without storing a row or keeping its file.
        // Files of rows the exit replaced or dropped past its deadline stay
        // listed for the close to remove.
        EXPECT_EQ(StoredBags(), stored);
        EXPECT_EQ(TitleRows(), titles);
        EXPECT_EQ(extFiles(), NamedOrListedFiles());
        freeing.Release();
        EXPECT_TRUE(TSearchEngine::AwaitCacheRelease(QDeadlineTimer(QDeadlineTimer::Forever)));
        EXPECT_EQ(extFiles(), NamedOrListedFiles());

        // The next session builds what was lost and finds the same.
        EXPECT_EQ(SortedHits(Run(c.SearchType, c.Pattern)), hits);
        TSearchEngine::UninitSearchEngine();
        EXPECT_EQ(SortedHits(Run(c.SearchType, c.Pattern)), hits);
        TSearchEngine::UninitSearchEngine();
    }
}

// Once the exit's deadline has passed, the files of replaced rows are not
// removed on the window's thread any more, neither by the exit nor by the
// engine's end: they stay listed and the close of the common resources
// removes them. The rows stored stay as they were.
TEST_F(SearchEngineIdleSave, AnExitPastItsDeadlineLeavesReplacedFilesListedForTheClose)
{
    TFixedBlobKey key;
    AppContext::SetKeyProvider(&key);
    const auto noKey = qScopeGuard([] { AppContext::SetKeyProvider(nullptr); });
    ExecSql(*ComRes, "update TB_DBSMRY set FN_ESTHRESHOD=1 where FN_DBSID=1");
    ASSERT_EQ(ComRes->LastChangeCount(), 1);
    TSearchEngine::SetIdleSaveDelayMs(600000);
    const QStringList hits = SortedHits(Run(stFullText, "apple"));
    ASSERT_FALSE(hits.isEmpty());
    const QStringList stored = StoredBags();

    // The file of a row replaced earlier, listed but not yet removed.
    const QString replaced = QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
    const QString replacedFile = ExtStgDir(*ComRes) + '/' + replaced + ".txf";
    ASSERT_TRUE(QDir().mkpath(ExtStgDir(*ComRes)));
    {
        QFile file(replacedFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write("old bag"), 7);
    }
    ExecSql(*ComRes, "insert into TB_GARBAGE(FC_GBGTYPE, FC_ROWID) values('EXT_FILE', ?)", {}, {replaced});
    const auto listed = [&] {
        return Exists(*ComRes, "select 1 from TB_GARBAGE where FC_GBGTYPE='EXT_FILE' and FC_ROWID=?", {}, {replaced});
    };

    // The packers are held in their file writes until the exit has given
    // up on them: its deadline has passed before it would collect.
    THookGate gate;
    TbwBlobWriter::SetExtFilePieceHook([&](const QString&) { gate.Hold(); });
    const auto noHook = qScopeGuard([&] {
        gate.Release();
        TSearchEngine::AwaitCacheRelease(QDeadlineTimer(QDeadlineTimer::Forever));
        TbwBlobWriter::SetExtFilePieceHook({});
    });
    TSearchEngine::UninitSearchEngine();
    EXPECT_TRUE(QFile::exists(replacedFile)) << "removed past the exit's deadline";
    EXPECT_TRUE(listed());
    gate.Release();
    EXPECT_TRUE(AwaitCacheHelpers(QDeadlineTimer(WaitGuardMs)));
    EXPECT_EQ(StoredBags(), stored);

    // What the close of the common resources does.
    DeleteExtFileGarbage(*ComRes);
    EXPECT_FALSE(QFile::exists(replacedFile));
    EXPECT_FALSE(listed());
    EXPECT_EQ(QDir(ExtStgDir(*ComRes)).entryList(QDir::Files | QDir::Hidden | QDir::System), NamedFiles());
    EXPECT_EQ(SortedHits(Run(stFullText, "apple")), hits);
}

// A rename, a new icon or a new body leaves the tree as it was: the search
// after it takes the node's own row from the base instead of reading the
// whole tree again; a node that moves, comes or goes has the tree read again.
// Either way the hits come in tree order with the titles as they are now.
TEST_F(SearchEngine, ATreeIsReadAgainOnlyWhenANodeMovesComesOrGoes)
{
    const qint32 a = AddNode(*Kb, 0, "Apple one", "body");
    const qint32 b = AddNode(*Kb, a, "Apple two", "body");
    const qint32 c = AddNode(*Kb, 0, "Apple three", "body");
    std::atomic<int> reads{0};
    TSearchEngine::SetWholeTreeHook([&] { ++reads; });
    const auto noHook = qScopeGuard([] { TSearchEngine::SetWholeTreeHook({}); });
    const auto hits = [&] { return Probe.Hits(Run(stFullText, "apple", nsCurTree, KbId, 0), KbId); };
    EXPECT_EQ(hits(), (QStringList{Hit(a, "Apple one"), Hit(c, "Apple three"), Hit(b, "Apple two")}));
    const int first = reads;
    struct Case {
        const char* Name;
        const char* Sql;
        QVariantList Values;
        bool ReadsAgain;
        QStringList Expected;
    };
    const qint32 d = a + 100;
    const Case cases[] = {
        {"rename", "update TB_KENNODE set FC_TITLE='Apple renamed' where FN_NODEID=?", {c}, false,
         {Hit(a, "Apple one"), Hit(c, "Apple renamed"), Hit(b, "Apple two")}},
        {"icon", "update TB_KENNODE set FN_ICONINDEX=7 where FN_NODEID=?", {b}, false,
         {Hit(a, "Apple one"), Hit(c, "Apple renamed"), Hit(b, "Apple two")}},
        {"moved", "update TB_KENNODE set FN_PNODEID=? where FN_NODEID=?", {a, c}, true,
         {Hit(a, "Apple one"), Hit(b, "Apple two"), Hit(c, "Apple renamed")}},
        {"new node", "insert into TB_KENNODE (FN_NODEID, FN_PNODEID, FC_TITLE, FN_NODETYPE) values (?, 0, 'Apple new', 1)",
         {d}, true, {Hit(a, "Apple one"), Hit(d, "Apple new"), Hit(b, "Apple two"), Hit(c, "Apple renamed")}},
        {"binned", "update TB_KENNODE set FN_PNODEID=-95 where FN_NODEID=?", {d}, true,
         {Hit(a, "Apple one"), Hit(b, "Apple two"), Hit(c, "Apple renamed")}},
        {"renamed in the bin", "update TB_KENNODE set FC_TITLE='Apple gone' where FN_NODEID=?", {d}, false,
         {Hit(a, "Apple one"), Hit(b, "Apple two"), Hit(c, "Apple renamed")}},
        {"deleted", "delete from TB_KENNODE where FN_NODEID=?", {b}, true,
         {Hit(a, "Apple one"), Hit(c, "Apple renamed")}},
    };
    int expectedReads = first;
    for (const Case& cs : cases) {
        SCOPED_TRACE(cs.Name);
        ExecSql(*Kb, cs.Sql, {}, cs.Values);
        expectedReads += cs.ReadsAgain ? 1 : 0;
        EXPECT_EQ(hits(), cs.Expected);
        EXPECT_EQ(reads.load(), expectedReads);
    }
}

// Every saving replaces rows whose bytes lie in files of their own: the
// idle saving and the exit alike, text and title bags alike. A replaced
// row's file goes once its replacement is committed, and so does any file
// an earlier session left listed as garbage; a file already gone is no
// error, and an entry that names no GUID names no file.
TEST_F(SearchEngineIdleSave, RowsReplacedOverSessionsLeaveOnlyTheFilesRowsName)
{
    TFixedBlobKey key;
    AppContext::SetKeyProvider(&key);
    const auto noKey = qScopeGuard([] { AppContext::SetKeyProvider(nullptr); });
    ExecSql(*ComRes, "update TB_DBSMRY set FN_ESTHRESHOD=1 where FN_DBSID=1");
    ASSERT_EQ(ComRes->LastChangeCount(), 1);
    const QString extDir = ExtStgDir(*ComRes, QString(), true);
    const auto extFiles = [&] { return QDir(extDir).entryList(QDir::Files | QDir::Hidden | QDir::System); };
    const auto newGuid = [] { return QUuid::createUuid().toString(QUuid::WithBraces).toUpper(); };
    const QString left = newGuid(), gone = newGuid();
    {
        QFile file(extDir + "/" + left + ".txf");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QFile outside(Dir.filePath("outside.txf"));
        ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
    }
    for (const QString& row : {left, gone, QString("../outside")})
        InsertRec(*ComRes, "TB_GARBAGE", "FC_TABLENAME;FC_ROWID;FC_GBGTYPE", {"TB_BLOB", row, "EXT_FILE"});
    const auto allPacked = [&] {
        bool packed = true;
        int rows = 0;
        IterData(*ComRes, "select FN_BLOBID from TB_BLOB where FN_BDT in (?, ?)", [&](TSQLRequest& R, bool&) {
            ++rows;
            packed = packed && (TbwBlobReader(ComRes.get(), R.ColumnInt64(0), upmNone).OldPM() & pkmDeflate);
        }, {int(bdtPlainText), int(bdtTitleText)});
        return packed && rows == 4;
    };
    // The program started again on these common resources.
    const auto nextStart = [&] {
        const QByteArray home = qgetenv("VELLUMBOOK_HOME");
        qputenv("VELLUMBOOK_HOME", Dir.path().toUtf8());
        { TNotebaseDM dm; }
        qputenv("VELLUMBOOK_HOME", home);
        AppContext::SetComResDB(ComRes.get());
    };
    for (int session = 0; session < 3; ++session) {
        SCOPED_TRACE(session);
        if (session > 0) {
            // The last exit was killed once a packer had written a bag's
            // file, before the row naming it was: a file no row names.
            const QString bag = QueryValue(*ComRes, "select FG_BLOBGID from TB_BLOB where FN_BDT=? and FN_SAVEMODE=2 "
                                                    "limit 1", {}, {int(bdtPlainText)}).toString();
            ASSERT_FALSE(bag.isEmpty());
            ASSERT_TRUE(QFile::copy(extDir + "/" + bag + ".txf", extDir + "/" + newGuid() + ".txf"));
            nextStart();
        }
        // A body and a title changed in each base: the idle saving stores
        // and packs every row again.
        TSearchEngine::SetIdleSaveDelayMs(20);
        SetBody(*Nb, Nodes[0], QString("apple nb 0 session %1").arg(session), 2);
        SetBody(*Kb, KbNodes[0], QString("apple kb 0 session %1").arg(session), 2);
        ExecSql(*Kb, "update TB_KENNODE set FC_TITLE=? where FN_NODEID=?", {}, {QString("Kb 0 %1").arg(session), KbNodes[0]});
        Run(stFullText, "apple");
        Run(stTitle, "kb ");
        ASSERT_TRUE(ProcessEventsUntil([&] { return BothStoredCurrent() && allPacked(); }, IdleWaitMs));
        // Then changes that only the exit stores.
        TSearchEngine::SetIdleSaveDelayMs(600000);
        SetBody(*Nb, Nodes[1], QString("apple nb 1 session %1").arg(session), 2);
        ExecSql(*Nb, "update TB_KENNODE set FC_TITLE=? where FN_NODEID=?", {}, {QString("Nb 1 %1").arg(session), Nodes[1]});
        Run(stFullText, "apple");
        Run(stTitle, "nb ");
        TSearchEngine::UninitSearchEngine();
        EXPECT_TRUE(TSearchEngine::AwaitCacheRelease(QDeadlineTimer(QDeadlineTimer::Forever)));
        EXPECT_EQ(extFiles(), NamedFiles());
        EXPECT_EQ(NamedFiles().size(), 4);
    }
    EXPECT_EQ(Exists(*ComRes, "select 1 from TB_GARBAGE where FC_GBGTYPE='EXT_FILE'"), 0);
    EXPECT_TRUE(QFile::exists(Dir.filePath("outside.txf")));
    QStringList changed{Hit(KbNodes[0], "Kb 0 2"), Hit(Nodes[0], "Nb 0"), Hit(Nodes[1], "Nb 1 2")};
    changed.sort();
    EXPECT_EQ(SortedHits(Run(stFullText, "session")), changed);
}

// A close after many changes purges the journal: the next session cannot
// tell from it what moved, and checks every node against the base. What it
// finds is stated in bag 0's row, as an update of the versions it claims,
// whether the idle engine or the exit stores it; no bag is stored again for
// it, so that a short session states it too, and the session after that
// answers from the stored records at once.
TEST_F(SearchEngineIdleSave, TheSessionAfterAJournalPurgeStatesTheRecordsCurrentWithoutStoringBagsAgain)
{
    const auto bagRows = [&] {
        QStringList rows;
        IterData(*ComRes,
                 "select FC_OWNER, FN_INT1, FG_BLOBGID, FN_PKGMODE, FN_PKGSIZE, FN_INT2 from TB_BLOB where FN_BDT=? "
                 "order by FC_OWNER, FN_INT1",
                 [&](TSQLRequest& R, bool&) {
                     QStringList row;
                     for (int i = 0; i < 6; ++i)
                         row << R.ColumnText(i);
                     rows << row.join('|');
                 },
                 {int(bdtPlainText)});
        return rows;
    };
    const auto allPacked = [&] {
        bool packed = true;
        IterData(*ComRes, "select FN_BLOBID from TB_BLOB where FN_BDT=?", [&](TSQLRequest& R, bool&) {
            packed = packed && (TbwBlobReader(ComRes.get(), R.ColumnInt64(0), upmNone).OldPM() & pkmDeflate);
        }, {int(bdtPlainText)});
        return packed;
    };
    QStringList expected;
    struct Case {
        const char* Stored;
        int IdleDelayMs;
    };
    for (const Case& c : {Case{"while idle", 20}, Case{"at the exit", 600000}}) {
        SCOPED_TRACE(c.Stored);
        // A rename the cache sees while the journal still tells it, stored
        // and packed while idle.
        TSearchEngine::SetIdleSaveDelayMs(20);
        ExecSql(*Kb, "update TB_KENNODE set FC_TITLE=? where FN_NODEID=?", {}, {QString("Kb 2 %1").arg(c.Stored),
                                                                               KbNodes[2]});
        expected = Apples(true, true);
        expected.replace(expected.indexOf(Hit(KbNodes[2], "Kb 2")), Hit(KbNodes[2], QString("Kb 2 %1").arg(c.Stored)));
        expected.sort();
        EXPECT_EQ(SortedHits(Run(stFullText, "apple")), expected);
        ASSERT_TRUE(ProcessEventsUntil([&] { return BothStoredCurrent() && allPacked(); }, IdleWaitMs));
        TSearchEngine::UninitSearchEngine();
        ASSERT_TRUE(TSearchEngine::AwaitCacheRelease(QDeadlineTimer(QDeadlineTimer::Forever)));
        // The close writes a setting, then purges the journal.
        ExecSql(*Kb, "update TB_DBSMRY set FC_NAME=? where FN_DBSID=1", {}, {c.Stored});
        PurgeJournal(*Kb);
        ASSERT_FALSE(StoredCurrent(SearchKbGuid, *Kb));
        const QStringList stored = bagRows();

        TSearchEngine::SetIdleSaveDelayMs(c.IdleDelayMs);
        const int requests = Probe.Requests;
        EXPECT_EQ(SortedHits(Run(stFullText, "apple")), expected);
        EXPECT_EQ(Probe.Requests, requests);
        if (c.IdleDelayMs < 1000) {
            EXPECT_TRUE(ProcessEventsUntil([&] { return StoredCurrent(SearchKbGuid, *Kb); }, IdleWaitMs));
        }
        TSearchEngine::UninitSearchEngine();
        ASSERT_TRUE(TSearchEngine::AwaitCacheRelease(QDeadlineTimer(QDeadlineTimer::Forever)));
        EXPECT_TRUE(StoredCurrent(SearchKbGuid, *Kb));
        EXPECT_EQ(bagRows(), stored);
    }
}

// The session after a journal purge checks every node; when its exit runs
// out of time before the bags it changed are stored, it states its claim all
// the same and marks those bags' rows as older than it. The next session
// then answers from the stored records of the other bags at once, checks
// just the marked ones against their nodes (a renamed node is found by its
// new title, never by the old one the marked row holds), and its exit leaves
// no mark behind: a purge costs one session, however short its exit.
TEST_F(SearchEngineIdleSave, AnExitOutOfTimeAfterAJournalPurgeStillClaimsAndMarksTheBagsItLeft)
{
    const auto schemaVers = [&] {
        QList<qint64> vers;
        IterData(*ComRes, "select FN_SCHEMAVER from TB_BLOB where FN_BDT=? and FC_OWNER=? order by FN_INT1",
                 [&](TSQLRequest& R, bool&) { vers.append(R.ColumnInt64(0)); },
                 {int(bdtPlainText), QString(SearchKbGuid)});
        return vers;
    };
    EXPECT_EQ(SortedHits(Run(stFullText, "apple")), Apples(true, true));
    ASSERT_TRUE(ProcessEventsUntil([&] { return BothStoredCurrent(); }, IdleWaitMs));
    TSearchEngine::UninitSearchEngine();
    ASSERT_TRUE(TSearchEngine::AwaitCacheRelease(QDeadlineTimer(QDeadlineTimer::Forever)));
    const QList<qint64> current(schemaVers().size(), TextBagSchemaVer);
    ASSERT_FALSE(current.isEmpty());

    // A rename, then a close that writes a setting and purges the journal.
    ExecSql(*Kb, "update TB_KENNODE set FC_TITLE='Renamed' where FN_NODEID=?", {}, {KbNodes[2]});
    ExecSql(*Kb, "update TB_DBSMRY set FC_NAME='Purged' where FN_DBSID=1");
    PurgeJournal(*Kb);
    ASSERT_FALSE(StoredCurrent(SearchKbGuid, *Kb));
    QStringList expected = Apples(true, true);
    expected.replace(expected.indexOf(Hit(KbNodes[2], "Kb 2")), Hit(KbNodes[2], "Renamed"));
    expected.sort();

    // The session after it, with no idle time: its exit's packers are held
    // until the exit's time is up, so it stores no bag.
    TSearchEngine::SetIdleSaveDelayMs(600000);
    const int requests = Probe.Requests;
    EXPECT_EQ(SortedHits(Run(stFullText, "apple")), expected);
    const QStringList stored = StoredBags();
    SetRowReadyHook([](const std::function<bool()>& AStopped) {
        while (!AStopped())
            QThread::msleep(1);
    });
    const auto noHook = qScopeGuard([] { SetRowReadyHook({}); });
    TSearchEngine::UninitSearchEngine();
    ASSERT_TRUE(TSearchEngine::AwaitCacheRelease(QDeadlineTimer(QDeadlineTimer::Forever)));
    SetRowReadyHook({});
    EXPECT_EQ(StoredBags(), stored);
    EXPECT_TRUE(StoredCurrent(SearchKbGuid, *Kb));
    const QList<qint64> marked = schemaVers();
    EXPECT_TRUE(marked.contains(StaleTextBagSchemaVer));

    // The next session finds the renamed node by its new title, which the
    // marked row does not hold.
    EXPECT_EQ(SortedHits(Run(stFullText, "renamed")), QStringList{Hit(KbNodes[2], "Renamed")});
    EXPECT_EQ(SortedHits(Run(stFullText, "apple")), expected);
    // No body was read again for all that.
    EXPECT_EQ(Probe.Requests, requests);
    TSearchEngine::UninitSearchEngine();
    ASSERT_TRUE(TSearchEngine::AwaitCacheRelease(QDeadlineTimer(QDeadlineTimer::Forever)));
    EXPECT_TRUE(StoredCurrent(SearchKbGuid, *Kb));
    EXPECT_EQ(schemaVers(), current);
    EXPECT_EQ(SortedHits(Run(stFullText, "renamed")), QStringList{Hit(KbNodes[2], "Renamed")});
}
