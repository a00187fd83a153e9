#pragma once
// The search engine: one background thread that runs the search panel's
// commands (title search, full-text search with include, exclude and
// optional terms, and the predefined searches) over the notebase and the
// kenbases anchored in it, through read-only connections of its own (texts
// already in its cache are matched side by side on a pool of workers). Hits
// travel to the command's window in scan order, gathered into owned
// AM_SearchResult events; every command ends with AM_SearchDone, also when
// it failed. A newer command stops the running scan at its next probe, and
// no hit of the older command leaves the engine after that.
//
// The engine's code, by concern: tsSearchEngine.cpp (life, commands, bases
// and matching), tsSearchTree.cpp (the trees it walks), tsSearchIdleSave.cpp
// (the caches stored while idle), tsSearchExit.cpp (the exit and the freeing
// of the caches).

#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QMutex>
#include <QString>
#include <QThread>
#include <QUuid>
#include <QWaitCondition>
#include <atomic>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <vector>

#include "common/msg/bwGenMsg.h"
#include "store/search/tsDocBaseText.h"
#include "store/search/tsQueryParser.h"

class QThreadPool;
class TSQLDatabase;
class TSQLRequest;
class TTitleBag;

enum TNodeScope : quint8 { nsCurTree = 1, nsCurDB = 2, nsAllNodes = 3 };
enum TEngineStatus : int { esReady = 0, esTitleSearching = 1, esFullSearching = 2 };

// Search types besides the predefined searches 70 to 74.
enum TSearchType : int {
    stStop = -9,
    stTitle = -1,
    stFullText = -2,
    stCreateDate = 70,
    stLastUpdate = 71,
    stWithAtt = 72,
    stKenbaseAnch = 73,
    stKenVal = 74,
};

struct TSearchCommand {
    qint32 CmdId = 0;
    qint32 SearchType = stStop;
    QString Pattern;
    TNodeScope NodeScope = nsAllNodes;
    QUuid SubTreeDBID;  // null: the notebase
    qint32 SubTreeRootId = 0;  // 0: every top-level node but the recycle bin
    TFieldScope FieldScope = fsAll;
    TbwHandle SrchFrmHandle;
};

// A node as a tree scan hands it over.
struct TTreeRow {
    qint32 NodeId = 0;
    QString Title;
    qint32 NodeType = 0;
    QString RefDbGuid;
    qint32 IconIndex = 0;
};

// Every node of a base below the top (parent 0) but the recycle bin, in the
// order of a breadth-first walk with siblings by (FN_SIBORD, FN_NODEID), each
// node once however its parent ids loop: one flat read of TB_KENNODE, the
// walk in memory.
// APlaces, when given, gets where each node of the rows sits: its parent and
// sibling order as read and its row, sorted by node id.
struct TTreePlace {
    qint32 NodeId = 0;
    qint64 Parent = 0;
    bool HasSibOrd = false;
    qint64 SibOrd = 0;
    size_t Row = 0;
};
std::vector<TTreeRow> ReadWholeTree(TSQLDatabase& ADB, std::vector<TTreePlace>* APlaces = nullptr);
// The nodes of the top level (but the recycle bin), in sibling order: the
// first rows of ReadWholeTree.
std::vector<TTreeRow> ReadTopLevel(TSQLDatabase& ADB);

// Settings of the engine's read-only connections: temporary tables in memory
// and a page cache as large as the base, up to a limit.
void TuneSearchConnection(TSQLDatabase& ADB);

struct TSearchResult {
    qint32 CmdId = 0;
    qint32 GroupId = 0;
    QUuid DBID;
    qint32 NodeId = 0;
    QString Title;
    qint32 IconIndex = 0;
};
using PSearchResult = TSearchResult*;

// The hits of one event as the engine gathers them: their titles wait in one
// block, each hit's Title left null, so a hit costs the search thread no
// allocation of its own (nor the receiver a free of memory another thread
// allocated); the receiver makes the titles.
struct THitBatch {
    std::vector<TSearchResult> Results;
    QString Titles;
    std::vector<qsizetype> TitleEnds;  // where each hit's title ends in Titles

    bool empty() const { return Results.empty(); }
    size_t size() const { return Results.size(); }
    void Add(TSearchResult AResult, QStringView ATitle);
    // Receiving thread: gives the hits from AFirst to before AEnd their
    // titles out of the block.
    void MakeTitles(size_t AFirst, size_t AEnd);
};

// AM_SearchResult: a run of hits of one command in scan order, owned by the
// event (WParam holds their count), so hits whose window is gone are freed
// with the event. A receiver that keeps them takes them.
class TSearchResultMsg : public TbwMessage {
public:
    explicit TSearchResultMsg(THitBatch ABatch);
    // Receiving thread only: the hits with their titles.
    const std::vector<TSearchResult>& Results();
    std::vector<TSearchResult> TakeResults();
    // The hits as they came, their titles still in the block: taking them
    // costs nothing, the taker makes each title as it needs it.
    THitBatch TakeBatch();
    // The result event behind a received message, or nil.
    static TSearchResultMsg* Cast(TbwMessage& AMsg);

private:
    void MakeTitles();

    THitBatch FBatch;
};

// AM_SearchDone carries the command id in LParam and, when the command
// failed, the failure's text as the parameter "Error".
QString SearchDoneError(const TbwMessage& AMsg);

// Fails the verify check "Must called in main thread" elsewhere.
void CheckInMainThread();

class TSearchEngine : public QThread {
public:
    static constexpr int TitleStep = 10;
    static constexpr int RowStep = 5;
    // Hits leave together, and wait at most about HitBatchMs (checked at the
    // probes). An event of its own for each hit cost more than finding it:
    // every post wakes the main thread. A command's first event carries at
    // most HitBatchFirst hits, so they show soon; each full event doubles the
    // next one's size up to HitBatchMax, so a search with hundreds of
    // thousands of hits wakes the main thread a few hundred times, not
    // thousands.
    static constexpr int HitBatchFirst = 256;
    static constexpr int HitBatchMax = 4096;
    static constexpr int HitBatchMs = 10;
    // A full-text scan gathers up to this many nodes whose texts come out of
    // the cache, then matches them side by side on every core.
    static constexpr int MatchChunkRows = 4096;

    // How long the engine waits after a command, with no new one, before it
    // saves the modified text bags; for tests and benches.
    static int IdleSaveDelayMs();
    static void SetIdleSaveDelayMs(int AMs);
    // The exit's time limit (BagCloseBudgetMs); for tests that must see a
    // helper reach a step before the limit passes on a slow machine.
    static int ExitBudgetMs();
    static void SetExitBudgetMs(int AMs);

    // Main thread. The single engine, made and started on the first call with
    // AAutoCreate (it needs the application's notebase connection).
    static TSearchEngine* SrchEng(bool AAutoCreate);
    // Main thread. Stops the thread (serving the main thread's events while
    // it waits, so the thread's requests are answered) and frees the engine;
    // its caches save themselves.
    // A thread that has not ended by the exit's time limit (BagCloseBudgetMs,
    // storing included) is left to end on its own: the engine then stores
    // nothing more and frees itself once its thread has ended. So is a
    // helper still making a row ready then: what it made is dropped.
    static void UninitSearchEngine();
    // For tests: called on the search thread as each command begins; it may
    // hold the thread there, as a long step would.
    static void SetCommandHook(std::function<void()> AHook);
    // For tests: called on the search thread before it reads a base's whole
    // tree; it may hold the thread there, as a long read would.
    static void SetWholeTreeHook(std::function<void()> AHook);
    // Any thread. The records of an ended engine's text caches are freed on
    // a thread of their own, so that the exit does not wait for them, and a
    // helper the exit left ends on its own; this waits until every such
    // thread is done, or until ADeadline. True when all are.
    static bool AwaitCacheRelease(QDeadlineTimer ADeadline);
    // The program's end: waits a while for the helpers that write files
    // (AwaitCacheHelpers); for the freeing too only where leaks are checked,
    // since the system takes the memory back anyway.
    static void AwaitCacheReleaseAtProcessEnd();
    // How long the program's end waits there: the exit takes up to half a
    // second, and the process is to be gone within a second of it.
    static constexpr int CacheReleaseBudgetMs = 400;
    // For tests: called on the thread that frees the caches, before it frees
    // them; it may hold that thread there.
    static void SetCacheReleaseHook(std::function<void()> AHook);

    // Main thread: hands a command to the thread; a command still waiting is
    // replaced.
    void StartSearch(const TSearchCommand& ASearchParam);
    // The engine's connection to a base (the null GUID: the notebase),
    // opened on first use when AAutoInit; nil when it cannot be opened.
    TSQLDatabase* PrepareDocbase(const QUuid& ADBGuid, bool AAutoInit);
    TEngineStatus EngineStatus() const { return FEngineStatus.load(); }
    const QString& NotebaseGuid() const { return FNotebaseGuid; }

    ~TSearchEngine() override;

protected:
    void run() override;

private:
    explicit TSearchEngine(const QString& ANotebaseFile);

    enum TTreeQuery { tqPlain, tqDates, tqAttach };
    // One node of a scan. AExtra is the statement the row came from, with
    // the query's further columns; nil for a whole-base plain scan, which
    // is served from memory.
    using TRowFunc = std::function<bool(const TTreeRow& ARow, TSQLRequest* AExtra)>;
    using TTreeRows = std::shared_ptr<const std::vector<TTreeRow>>;
    struct TWholeTree {
        qint64 AltVer = -1;
        TTreeRows Rows;
        std::vector<TTreePlace> Places;
    };
    // Brings the rows of ATree up to AVersion from the base's change
    // journal when no node of the tree moved, came or went (a rename, an
    // icon, a body changed); false when the tree is to be read again.
    bool PatchWholeTree(TSQLDatabase& ADB, TWholeTree& ATree, qint64 AVersion);

    void do_search();
    // Stores the modified text bags one at a time until they are all stored
    // or a command or the end of the thread is waiting. False when it was
    // overtaken and bags are left.
    bool SaveIdle();
    // Stores the title bag if modified, then packs it; false when stopped or
    // left for the close.
    bool SaveTitleBagIdle(TTitleBag& ABag, const std::function<bool()>& AStop);
    // Runs AWork on the main thread with the application's common-resources
    // connection, this thread waiting; false when there is none, or when the
    // engine was left behind by the exit (AEngine, when given). The idle
    // saving's hand-overs: the connection's log is not copied into its file
    // between them.
    static bool OnMainWithComRes(const std::function<void(TSQLDatabase&)>& AWork,
                                 const TSearchEngine* AEngine = nullptr);
    // Main thread, at the exit: stores what the time limit allows, then frees
    // the caches. A modified title bag that cannot be stored loses its row
    // when records of deleted nodes were dropped from it, since the base no
    // longer lists those nodes for the next session.
    void StoreAtExit(QDeadlineTimer ADeadline);
    // Main thread: the exit gave up waiting for the thread. Nothing is
    // stored from now on; the title rows that would be wrong are dropped.
    void Abandon();
    // Search thread: whether the title bag of ABase may hand its dropped
    // garbage to the base's owner; noted as not yet stored when so.
    bool MayPostTitleGarbage(const QString& ABase);
    void FinishCommand(const QString& AError);
    bool StepDue(int AStep);
    // ACount rows visited at once: the probe runs when they pass a multiple
    // of AStep.
    bool StepsDue(qint64 ACount, int AStep);
    bool CommandStillCurrent();
    void PostSearchResult(int AGroupId, const QUuid& ADBID, qint32 ANodeId, QStringView ATitle, int AIconIndex);
    // Posts the waiting hits as one event; drops them instead when a newer
    // command has come (its window would drop them anyway).
    void FlushHits();

    TDocBaseText* DocbaseTextOf(const QUuid& ADBGuid);
    TTitleBag* TitleBagOf(const QUuid& ADBGuid);

    // Walks the nodes of a subtree (ARootId 0: the whole base) in tree
    // order; ARow answers false to stop. False when the walk was stopped.
    // AHandOver, when given, is called before the walk pauses to read the
    // rest of the tree, to pass on the rows the caller holds; false stops.
    bool ScanTree(TSQLDatabase& ADB, TTreeQuery AQuery, qint32 ARootId, const TRowFunc& ARow,
                  const std::function<bool()>& AHandOver = {});
    // Every node of the base in the subtree query's order, read again only
    // when the base's alteration version has moved.
    TTreeRows WholeTree(TSQLDatabase& ADB);
    // The rows WholeTree holds, when they are current; nil otherwise.
    TTreeRows CurrentWholeTree(TSQLDatabase& ADB);
    // Whether a row is a kenbase anchor to descend into; its base's GUID.
    bool ShouldDescendAnchor(const TTreeRow& ARow, int ADepth, QUuid& AAnchored) const;
    // The stale-command probe after a row, then the descent into the base a
    // kenbase anchor names; false when the scan is to stop.
    bool StepAndDescend(const TTreeRow& ARow, int AStep, int ADepth,
                        const std::function<bool(const QUuid&)>& ADescend);

    void SearchTitles();
    bool _SearchInText(const QUuid& ADBGuid, qint32 ARootId, int ADepth = 0);
    // The node's text brought up to date, waiting for its bag if it still
    // decodes (the hits found so far are handed over first); nil skips it.
    const TNodeText* NodeTextOf(TDocBaseText& AText, qint32 ANodeId);
    // The records of a base whose cache is current, matched in the order
    // they lie in memory; the walk in tree order then only looks up each
    // node's answer. Walking the records themselves in tree order touched
    // each one's memory cold, twice.
    struct TStoredHits {
        enum TState : char { shUnknown = 0, shMiss = 1, shHit = 2 };
        qint32 Mask = 0;
        std::vector<size_t> BagStart;  // where each bag's ids begin, and the end
        std::vector<qint32> Ids;       // each bag's ids, sorted
        std::vector<char> State;
        // The states by node id from DenseFrom on, when the ids lie close
        // together: the walk in tree order looks each node up at random,
        // and bisecting a million ids missed the cache at every step.
        qint32 DenseFrom = 0;
        std::vector<char> Dense;
        // shUnknown: no usable record; the node goes the long way.
        TState StateOf(qint32 ANodeId) const;
        // Makes Dense, when the ids lie close enough together.
        void IndexDensely();
    };
    // False when the command was overtaken meanwhile.
    bool MatchInStoredOrder(TDocBaseText& AText, TStoredHits& AHits);
    // The full-text walk over a base whose records are all current.
    bool SearchInStoredOrder(TDocBaseText& AText, const QUuid& ABase, int ADepth);
    // Whether the text satisfies the command's terms; any thread.
    bool Matches(const TNodeText& ARec) const;
    // AHits[i]: whether ARecs[i] (nil: never) matches; many are matched side
    // by side on the match pool, this thread taking part.
    void MatchAll(std::span<const TNodeText* const> ARecs, std::vector<char>& AHits);
    bool SearchByDate(const QUuid& ADBGuid, qint32 ARootId, int ADepth = 0);
    bool SearchWithAttachments(const QUuid& ADBGuid, qint32 ARootId, int ADepth = 0);
    bool SearchKenbaseAnchors();
    bool SearchByNodeValue(const QUuid& ADBGuid, qint32 ARootId, int ADepth = 0);

    static QString GuidKey(const QUuid& AGuid);

    // Guarded by FComResCS: the waiting command and the connections.
    QMutex FComResCS;
    QWaitCondition FNewSrchCmdCond;
    TSearchCommand FPendingCmd;
    std::atomic<bool> FNewSrchCmdOK{false};
    std::map<QString, std::unique_ptr<TSQLDatabase>> FAllDocBase;
    // Left behind by the exit; set under FComResCS.
    std::atomic<bool> FAbandoned{false};
    // The bases whose title bag dropped records of deleted nodes that are
    // not yet stored; guarded by FComResCS.
    std::set<QString> FTitleGarbageUnstored;
    // The exit's makers of title rows, freed with the caches.
    std::vector<std::shared_ptr<void>> FTitleMakers;
    // Stored by the exit already: the engine's end stores nothing more.
    bool FStoredAtExit = false;

    TSQLDatabase* FNotebase = nullptr;
    QString FNotebaseGuid;
    std::map<QString, std::unique_ptr<TDocBaseText>> FAllDBText;
    std::map<QString, std::unique_ptr<TTitleBag>> FAllDbTitle;
    std::map<const TSQLDatabase*, TWholeTree> FWholeTrees;
    bool FFullSrchReady = false;
    bool FTitleSrchReady = false;
    // The bases of the title search, as of the notebase's version FTitleBasesAV.
    QList<QUuid> FTitleBases;
    qint64 FTitleBasesAV = 0;
    bool FTitleBasesValid = false;
    TSundayList FIncludeStr, FExcludeStr, FOptionalStr;
    TSearchCommand FLastSrchCmd;
    std::atomic<TEngineStatus> FEngineStatus{esReady};
    qint64 FStepCount = 0;
    THitBatch FPendingHits;
    int FHitBatchSize = HitBatchFirst;
    QElapsedTimer FPendingSince;
    std::unique_ptr<QThreadPool> FMatchPool;
};
