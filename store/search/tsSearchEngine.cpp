#include "tsSearchEngine.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QScopeGuard>
#include <QStringDecoder>
#include <QStringMatcher>
#include <QThreadPool>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <thread>
#include <utility>
#include <sqlite3.h>

#include "common/app/bwAppContext.h"
#include "common/base/bwExc.h"
#include "common/base/bwLogger.h"
#include "common/blob/bwBlobRW.h"
#include "common/msg/bwAppMsgs.h"
#include "common/sqlite/bwSQLite3.h"
#include "store/search/tsNormalize.h"
#include "store/search/tsTitleBag.h"

namespace {

TSearchEngine*& engineInstance()
{
    static TSearchEngine* engine = nullptr;
    return engine;
}

constexpr int NodeTypeKenbaseAnchor = 23;
constexpr int OpenReadOnlyNoMutex = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;

// The subtree queries. Each node is listed once (UNION), so a damaged base
// whose parent ids form a cycle still ends. SQLite walks them breadth first,
// siblings in the order of IX_KENNODE_POS; ReadWholeTree keeps that order.
const char* const TreeSeedRoot = "FN_NODEID=?";
const char* const TreeSeedTop = "FN_PNODEID=? and FN_NODEID<>-95";

QString treeSql(int AQuery, bool ATop)
{
    const QString seed = QString::fromLatin1(ATop ? TreeSeedTop : TreeSeedRoot);
    switch (AQuery) {
    case 1:  // dates
        return QStringLiteral(
                   "WITH RECURSIVE TB_KENTREE(FN_NODEID,FN_PNODEID,FC_TITLE,FN_NODETYPE,FG_REFDBGUID,FN_ICONINDEX,"
                   "FD_CREATION,FD_UPDATION,FD_UPDATION_BD,FD_UPDATION_DG,FD_UPDATION_KW) AS ("
                   " SELECT FN_NODEID,FN_PNODEID,FC_TITLE,FN_NODETYPE,FG_REFDBGUID,FN_ICONINDEX,"
                   " FD_CREATION,FD_UPDATION,FD_UPDATION_BD,FD_UPDATION_DG,FD_UPDATION_KW FROM VW_KENNODE_CU where %1"
                   " UNION"
                   " SELECT kn.FN_NODEID,kn.FN_PNODEID,kn.FC_TITLE,kn.FN_NODETYPE,kn.FG_REFDBGUID,kn.FN_ICONINDEX,"
                   " kn.FD_CREATION,kn.FD_UPDATION,kn.FD_UPDATION_BD,kn.FD_UPDATION_DG,kn.FD_UPDATION_KW"
                   " FROM VW_KENNODE_CU kn inner join TB_KENTREE f on kn.FN_PNODEID=f.FN_NODEID)"
                   " SELECT FN_NODEID,FN_PNODEID,FC_TITLE,FN_NODETYPE,FG_REFDBGUID,FN_ICONINDEX,"
                   " FD_CREATION,FD_UPDATION,FD_UPDATION_BD,FD_UPDATION_DG,FD_UPDATION_KW FROM TB_KENTREE")
            .arg(seed);
    case 2:  // attachments
        return QStringLiteral(
                   "WITH RECURSIVE TB_KENTREE(FN_NODEID,FN_PNODEID,FC_TITLE,FN_NODETYPE,FG_REFDBGUID,FN_ICONINDEX,"
                   "FN_BLOBCNT) AS ("
                   " SELECT FN_NODEID,FN_PNODEID,FC_TITLE,FN_NODETYPE,FG_REFDBGUID,FN_ICONINDEX,"
                   " case when exists (select null from TB_BLOB b where b.FC_OWNER='TB_KENNODE.' || k.FN_NODEID)"
                   " then 1 else 0 end FN_BLOBCNT FROM TB_KENNODE k where %1"
                   " UNION"
                   " SELECT kn.FN_NODEID,kn.FN_PNODEID,kn.FC_TITLE,kn.FN_NODETYPE,kn.FG_REFDBGUID,kn.FN_ICONINDEX,"
                   " case when exists (select null from TB_BLOB b2 where b2.FC_OWNER='TB_KENNODE.' || kn.FN_NODEID)"
                   " then 1 else 0 end FN_BLOBCNT FROM TB_KENNODE kn, TB_KENTREE t WHERE kn.FN_PNODEID=t.FN_NODEID)"
                   " SELECT FN_NODEID,FN_PNODEID,FC_TITLE,FN_NODETYPE,FG_REFDBGUID,FN_ICONINDEX,FN_BLOBCNT"
                   " FROM TB_KENTREE")
            .arg(seed);
    default:
        return QStringLiteral(
                   "WITH RECURSIVE TB_KENTREE(FN_NODEID,FN_PNODEID,FC_TITLE,FN_NODETYPE,FG_REFDBGUID,FN_ICONINDEX) AS ("
                   " SELECT FN_NODEID,FN_PNODEID,FC_TITLE,FN_NODETYPE,FG_REFDBGUID,FN_ICONINDEX FROM TB_KENNODE"
                   " where %1"
                   " UNION"
                   " SELECT kn.FN_NODEID,kn.FN_PNODEID,kn.FC_TITLE,kn.FN_NODETYPE,kn.FG_REFDBGUID,kn.FN_ICONINDEX"
                   " FROM TB_KENNODE kn, TB_KENTREE f WHERE kn.FN_PNODEID=f.FN_NODEID)"
                   " SELECT FN_NODEID,FN_PNODEID,FC_TITLE,FN_NODETYPE,FG_REFDBGUID,FN_ICONINDEX FROM TB_KENTREE")
            .arg(seed);
    }
}

// A GUID read from a base, accepted only in its braced form.
QUuid guidFromBase(const QString& AText)
{
    if (AText.size() != 38 || !AText.startsWith(QLatin1Char('{')))
        return QUuid();
    return QUuid::fromString(AText);
}

void logWarning(const std::exception& AExc)
{
    if (auto* log = logger())
        log->LogExc(AExc, "Search Engine Error!");
}

constexpr qint64 RecycleBinId = -95;

// Long enough that a person typing or paging through hits is not made to
// wait for a bag being packed, short enough that the bags are saved well
// before the program is closed.
std::atomic<int> idleSaveDelayMs{2000};
std::atomic<int> exitBudgetMs{BagCloseBudgetMs};

// Longer than the packing of a bag usually takes, so that the log is not
// copied between the rows of one idle saving.
constexpr std::chrono::milliseconds IdleCopyDeferral{5000};

std::function<void()>& commandHook()
{
    static std::function<void()> hook;
    return hook;
}

std::function<void()>& wholeTreeHook()
{
    static std::function<void()> hook;
    return hook;
}
constexpr qint64 SearchCacheLimitKiB = 64 * 1024;

// The hook of the threads that free the text caches of ended engines. Never
// destroyed: a thread still freeing when the process ends must find its lock
// in place.
struct TCacheRelease {
    std::mutex Lock;
    std::function<void()> Hook;
};

TCacheRelease& cacheRelease()
{
    static auto* release = new TCacheRelease;
    return *release;
}

// What an ended engine held in memory by the node: freed record by record,
// it took the window's thread seconds at a million nodes.
struct TEngineMemory {
    // The exit's makers of title rows, one perhaps still running: with them
    // the rows they made, dropped unstored by whichever side lets go last.
    std::vector<std::shared_ptr<void>> TitleMakers;
    // Closed last: nothing else needs them, and closing frees their caches.
    std::vector<std::unique_ptr<TSQLDatabase>> Connections;
    std::vector<std::unique_ptr<TTitleBag>> Titles;
    std::vector<std::shared_ptr<const std::vector<TTreeRow>>> Trees;
    std::vector<std::unique_ptr<TTextCacheMemory>> Texts;

    ~TEngineMemory()
    {
        std::function<void()> hook;
        {
            TCacheRelease& release = cacheRelease();
            const std::lock_guard lock(release.Lock);
            hook = release.Hook;
        }
        if (hook)
            hook();
    }
};

// Frees AMemory on a thread of its own.
void releaseAside(std::unique_ptr<TEngineMemory> AMemory) noexcept
{
    if (!AMemory
        || (AMemory->Trees.empty() && AMemory->Texts.empty() && AMemory->Titles.empty()
            && AMemory->Connections.empty() && AMemory->TitleMakers.empty()))
        return;
    // The memory moves into the thread: a copy left here could be the last
    // one dropped, and then freed here after all.
    auto free = [memory = std::shared_ptr<TEngineMemory>(std::move(AMemory))]() mutable { memory.reset(); };
    if (!StartCacheHelper(free, true))
        free();
}

// The exit's maker of a title bag's row, and what it shares with the exit.
// Left running at the deadline, it reads nothing but what it holds here, and
// the row it made is dropped unstored by whichever side lets go last.
struct TTitleRowMaker {
    std::mutex Lock;
    std::condition_variable Cond;
    bool Ready = false;
    std::atomic<bool> Stop{false};
    std::unique_ptr<TbwBlobWriter> Writer;
    TBlobPlacing Placing;
    std::exception_ptr Error;

    ~TTitleRowMaker()
    {
        if (Writer)
            Writer->Discard();
    }
};

// Sets the title bag's row being made ready on a thread of its own. Unpacked,
// the bag's bytes go to the writer as they are, without a copy: the maker
// touches neither the bag nor the connection.
std::shared_ptr<TTitleRowMaker> startTitleRow(const TTitleBag& ABag, TSQLDatabase& AComRes)
{
    auto maker = std::make_shared<TTitleRowMaker>();
    maker->Writer = ABag.PackBag(AComRes, pkmNone);
    maker->Placing = TBlobPlacing::Of(AComRes);
    const auto make = [maker] {
        const auto stopped = [&maker] { return maker->Stop.load(); };
        try {
            maker->Writer->PrepareStore(maker->Placing, stopped);
            CallRowReadyHook(stopped);
        } catch (...) {
            maker->Error = std::current_exception();
        }
        const std::lock_guard guard(maker->Lock);
        maker->Ready = true;
        // Left by the exit, which stores nothing more: the file goes now,
        // before this thread counts as ended, not with the last reference
        // to the maker, which this thread may drop only after that.
        if (maker->Stop && maker->Writer)
            maker->Writer->Discard();
        maker->Cond.notify_all();
    };
    if (!StartCacheHelper(make))
        make();
    return maker;
}

// Stores the row AMaker made ready, unless ADeadline passes before it is:
// then the maker is stopped and left, the bag stays modified and the answer
// is false. A row ready as the time runs out is still stored: its write is a
// small part of the time.
bool storeTitleRowBy(TTitleRowMaker& AMaker, TTitleBag& ABag, QDeadlineTimer ADeadline)
{
    {
        std::unique_lock guard(AMaker.Lock);
        if (!AMaker.Cond.wait_until(guard, ADeadline.deadline<std::chrono::steady_clock>(),
                                    [&AMaker] { return AMaker.Ready; })) {
            AMaker.Stop = true;
            return false;
        }
    }
    if (AMaker.Error)
        std::rethrow_exception(AMaker.Error);
    try {
        ABag.StoreBag(*AMaker.Writer);
    } catch (...) {
        AMaker.Writer->Discard();
        throw;
    }
    return true;
}

}  // namespace

// Whole-base scans -----------------------------------------------------------------------

std::vector<TTreeRow> ReadWholeTree(TSQLDatabase& ADB, std::vector<TTreePlace>* APlaces)
{
    // A flat read costs a fraction of the recursive query, whose UNION keeps a
    // temporary b-tree of every row it has visited. The rows are read in the
    // order they are stored and put in sibling order here: read through the
    // position index, each row was a look-up of its own, four times as long
    // (most of the first full-text search of a session). Every list is sized
    // once and nothing is allocated per node: in a new session each block
    // grown or made is memory the system must first hand over, and that was
    // most of the read. The titles are no exception: a million of them made
    // one by one grew the thread's heap a page at a time, each step a call
    // that waits for every other thread touching new memory (the decoders of
    // the stored bags), and that held the first search up for seconds.
    const auto count = size_t(std::max<qint64>(0, ADB.ExecuteInt64(QStringLiteral("select count(*) from TB_KENNODE"))));
    TSQLRequest req;
    ADB.Check(req.Prepare(ADB, QStringLiteral("select FN_NODEID,FN_PNODEID,FC_TITLE,FN_NODETYPE,FG_REFDBGUID,"
                                              "FN_ICONINDEX,FN_SIBORD from TB_KENNODE")));
    struct TPos {
        qint64 Parent;
        bool HasSibOrd;  // SQL's order puts NULL first
        qint64 SibOrd;
        qint32 NodeId;
        size_t Row;
        auto operator<=>(const TPos&) const = default;
    };
    std::vector<TTreeRow> stored;
    std::vector<TPos> positions;
    // Each row's title as read: where its UTF-8 bytes lie in titleBytes.
    std::vector<std::pair<qsizetype, qsizetype>> titleAt;
    QByteArray titleBytes;
    stored.reserve(count);
    positions.reserve(count);
    titleAt.reserve(count);
    while (req.Step() == SQLITE_ROW_RESULT) {
        const auto nodeId = static_cast<qint32>(req.ColumnInt64(0));
        positions.push_back({req.ColumnInt64(1), !req.ColumnIsNull(6), req.ColumnInt64(6), nodeId,
                             stored.size()});
        const auto* title = reinterpret_cast<const char*>(sqlite3_column_text(req.Handle(), 2));
        const int titleSize = sqlite3_column_bytes(req.Handle(), 2);
        titleAt.emplace_back(titleBytes.size(), titleSize);
        titleBytes.append(title, titleSize);
        stored.push_back({nodeId, QString(), static_cast<qint32>(req.ColumnInt64(3)), req.ColumnText(4),
                          static_cast<qint32>(req.ColumnInt64(5))});
    }
    std::sort(positions.begin(), positions.end());
    // Each parent's children lie together in sibling order: one run each.
    struct TRun {
        qint64 Parent;
        size_t First;
        size_t End;
    };
    std::vector<TRun> runs;
    for (size_t i = 0; i < positions.size(); ++i) {
        if (runs.empty() || runs.back().Parent != positions[i].Parent)
            runs.push_back({positions[i].Parent, i, i});
        runs.back().End = i + 1;
    }
    // Breadth first; the order list doubles as the queue. A node is listed
    // once, however its parent ids loop.
    std::vector<size_t> order;
    order.reserve(positions.size());
    std::vector<char> listed(positions.size(), 0);
    auto enqueueChildren = [&](qint64 AParent, bool ATop) {
        const auto run = std::lower_bound(runs.begin(), runs.end(), AParent,
                                          [](const TRun& ARun, qint64 AId) { return ARun.Parent < AId; });
        if (run == runs.end() || run->Parent != AParent)
            return;
        for (size_t i = run->First; i < run->End; ++i) {
            if ((ATop && positions[i].NodeId == RecycleBinId) || listed[i])
                continue;
            listed[i] = 1;
            order.push_back(i);
        }
    };
    enqueueChildren(0, true);
    for (size_t head = 0; head < order.size(); ++head)
        enqueueChildren(positions[order[head]].NodeId, false);
    // The titles lie one after the other in the walk's order, in one block
    // that each row's title shares: every search reads each title it posts,
    // and read in the order of the ids they missed the cache one by one.
    // Each ends in a NUL, as a string of its own would.
    QString titles(titleBytes.size() + qsizetype(order.size()), Qt::Uninitialized);
    QChar* out = titles.data();
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    std::vector<TTreeRow> result;
    result.reserve(order.size());
    for (size_t i : order) {
        TTreeRow& row = stored[positions[i].Row];
        const auto [at, size] = titleAt[positions[i].Row];
        QChar* const start = out;
        out = utf8.appendToBuffer(out, QByteArrayView(titleBytes.constData() + at, size));
        const auto length = qsizetype(out - start);
        QString title(start, 0);
        if (length > 0) {
            *out++ = QChar(u'\0');
            QString::DataPointer shared = titles.data_ptr();
            shared.ptr = reinterpret_cast<char16_t*>(start);
            shared.size = length;
            title = QString(std::move(shared));
        }
        result.push_back({row.NodeId, std::move(title), row.NodeType, std::move(row.RefDbGuid), row.IconIndex});
    }
    if (APlaces) {
        APlaces->clear();
        APlaces->reserve(order.size());
        for (size_t k = 0; k < order.size(); ++k) {
            const TPos& pos = positions[order[k]];
            APlaces->push_back({pos.NodeId, pos.Parent, pos.HasSibOrd, pos.SibOrd, k});
        }
        std::sort(APlaces->begin(), APlaces->end(),
                  [](const TTreePlace& A, const TTreePlace& B) { return A.NodeId < B.NodeId; });
    }
    return result;
}

std::vector<TTreeRow> ReadTopLevel(TSQLDatabase& ADB)
{
    TSQLRequest req;
    ADB.Check(req.Prepare(ADB, QStringLiteral("select FN_NODEID,FC_TITLE,FN_NODETYPE,FG_REFDBGUID,FN_ICONINDEX "
                                              "from TB_KENNODE where FN_PNODEID=0 and FN_NODEID<>?"
                                              " order by FN_SIBORD, FN_NODEID")));
    req.BindInt64(1, RecycleBinId);
    std::vector<TTreeRow> rows;
    while (req.Step() == SQLITE_ROW_RESULT)
        rows.push_back({static_cast<qint32>(req.ColumnInt64(0)), req.ColumnText(1),
                        static_cast<qint32>(req.ColumnInt64(2)), req.ColumnText(3),
                        static_cast<qint32>(req.ColumnInt64(4))});
    return rows;
}

void TuneSearchConnection(TSQLDatabase& ADB)
{
    const qint64 pages = ADB.ExecuteInt64(QStringLiteral("PRAGMA page_count"));
    const qint64 pageSize = ADB.ExecuteInt64(QStringLiteral("PRAGMA page_size"));
    const qint64 cacheKiB = std::clamp<qint64>(pages * pageSize / 1024 + 1024, 2048, SearchCacheLimitKiB);
    ADB.Execute(QStringLiteral("PRAGMA temp_store=MEMORY; PRAGMA cache_size=-%1").arg(cacheKiB));
}

// Results ------------------------------------------------------------------------------

void THitBatch::Add(TSearchResult AResult, QStringView ATitle)
{
    Results.push_back(std::move(AResult));
    Titles.append(ATitle);
    TitleEnds.push_back(Titles.size());
}

TSearchResultMsg::TSearchResultMsg(THitBatch ABatch) : TbwMessage(AM_SearchResult, 0, 0), FBatch(std::move(ABatch))
{
    WParam = qintptr(FBatch.Results.size());
}

void TSearchResultMsg::MakeTitles()
{
    if (FBatch.TitleEnds.empty())
        return;
    const QStringView titles(FBatch.Titles);
    qsizetype start = 0;
    for (size_t i = 0; i < FBatch.TitleEnds.size(); ++i) {
        const qsizetype end = FBatch.TitleEnds[i];
        FBatch.Results[i].Title = titles.sliced(start, end - start).toString();
        start = end;
    }
    FBatch.Titles.clear();
    FBatch.TitleEnds.clear();
}

const std::vector<TSearchResult>& TSearchResultMsg::Results()
{
    MakeTitles();
    return FBatch.Results;
}

std::vector<TSearchResult> TSearchResultMsg::TakeResults()
{
    MakeTitles();
    WParam = 0;
    return std::exchange(FBatch.Results, {});
}

TSearchResultMsg* TSearchResultMsg::Cast(TbwMessage& AMsg)
{
    return AMsg.MsgId == AM_SearchResult ? dynamic_cast<TSearchResultMsg*>(&AMsg) : nullptr;
}

QString SearchDoneError(const TbwMessage& AMsg)
{
    return AMsg.Params() ? AMsg.Params()->Value(QStringLiteral("Error")).toString() : QString();
}

void CheckInMainThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    Verify(app && app->thread() == QThread::currentThread(), QStringLiteral("Must called in main thread"));
}

// Life -------------------------------------------------------------------------------------

TSearchEngine* TSearchEngine::SrchEng(bool AAutoCreate)
{
    TSearchEngine*& engine = engineInstance();
    if (!engine && AAutoCreate) {
        CheckInMainThread();
        TSQLDatabase* main = AppContext::MainDB();
        Verify(main != nullptr, QStringLiteral("No notebase is open"));
        engine = new TSearchEngine(main->FileName());
        engine->start();
    }
    return engine;
}

void TSearchEngine::UninitSearchEngine()
{
    CheckInMainThread();
    TSearchEngine*& engine = engineInstance();
    if (!engine)
        return;
    // One time limit for the whole exit: waiting for the thread, then storing.
    const QDeadlineTimer deadline(ExitBudgetMs());
    TSearchEngine* ending = engine;
    ending->requestInterruption();
    {
        QMutexLocker lock(&ending->FComResCS);
        ending->FNewSrchCmdCond.wakeAll();
    }
    const bool ended = WaitForThread(ending, int(std::max<qint64>(deadline.remainingTime(), 0)));
    engine = nullptr;
    if (ended) {
        ending->StoreAtExit(deadline);
        delete ending;
        return;
    }
    // Still in a step that does not look at the stop (a read of a large
    // base, a document's text): freed once it has ended, storing nothing;
    // the next session builds again what this one did not store.
    ending->Abandon();
    connect(ending, &QThread::finished, ending, &QObject::deleteLater);
    if (ending->isFinished())
        ending->deleteLater();
}

void TSearchEngine::SetCommandHook(std::function<void()> AHook)
{
    commandHook() = std::move(AHook);
}

void TSearchEngine::SetWholeTreeHook(std::function<void()> AHook)
{
    wholeTreeHook() = std::move(AHook);
}

bool TSearchEngine::AwaitCacheRelease(QDeadlineTimer ADeadline)
{
    return AwaitCacheHelpers(ADeadline, true);
}

void TSearchEngine::AwaitCacheReleaseAtProcessEnd()
{
#if defined(__SANITIZE_ADDRESS__)
    // The leak check at the end sees every block the caches held freed.
    AwaitCacheHelpers(QDeadlineTimer(QDeadlineTimer::Forever), true);
#else
    // The system takes the memory back at once: only the helpers that
    // write files are waited for, and they stop at their next piece.
    AwaitCacheHelpers(QDeadlineTimer(CacheReleaseBudgetMs));
#endif
}

void TSearchEngine::SetCacheReleaseHook(std::function<void()> AHook)
{
    TCacheRelease& release = cacheRelease();
    const std::lock_guard lock(release.Lock);
    release.Hook = std::move(AHook);
}

void TSearchEngine::Abandon()
{
    std::set<QString> wrongTitleRows;
    {
        QMutexLocker lock(&FComResCS);
        FAbandoned = true;
        wrongTitleRows = FTitleGarbageUnstored;
    }
    if (auto* log = logger())
        log->Info("The search thread did not end in time: the text caches are left for the next session");
    TSQLDatabase* comres = AppContext::ComResDB();
    if (!comres)
        return;
    for (const QString& base : wrongTitleRows) {
        try {
            TSQLDataBaseHelper::ExecSql(*comres, QStringLiteral("delete from TB_BLOB where FN_BDT=? and FC_OWNER=?"),
                                        {}, {int(bdtTitleText), base});
        } catch (const std::exception& e) {
            logWarning(e);
        }
    }
    CollectReplacedFiles(*comres);
}

bool TSearchEngine::MayPostTitleGarbage(const QString& ABase)
{
    QMutexLocker lock(&FComResCS);
    if (FAbandoned)
        return false;
    FTitleGarbageUnstored.insert(ABase);
    return true;
}

TSearchEngine::TSearchEngine(const QString& ANotebaseFile)
{
    setObjectName(QStringLiteral("TSearchEngine"));
    auto notebase = std::make_unique<TSQLDatabase>(ANotebaseFile, OpenReadOnlyNoMutex, QString());
    FNotebase = notebase.get();
    TuneSearchConnection(*FNotebase);
    FNotebaseGuid = TSQLDataBaseHelper::DbGuidStr(*FNotebase).toUpper();
    FAllDocBase[FNotebaseGuid] = std::move(notebase);
}

TSearchEngine::~TSearchEngine()
{
    // Freed by UninitSearchEngine once the thread has ended; a left-behind
    // engine was told to store nothing.
    if (FAbandoned) {
        for (auto& entry : FAllDBText)
            entry.second->Discard();
        for (auto& entry : FAllDbTitle)
            entry.second->Discard();
    } else {
        StoreAtExit(QDeadlineTimer(ExitBudgetMs()));
    }
    std::unique_ptr<TEngineMemory> memory;
    try {
        memory = std::make_unique<TEngineMemory>();
        for (auto& entry : FAllDBText)
            if (auto taken = entry.second->TakeMemory())
                memory->Texts.push_back(std::move(taken));
        for (auto& entry : FWholeTrees)
            if (entry.second.Rows)
                memory->Trees.push_back(std::move(entry.second.Rows));
    } catch (const std::exception& e) {
        logWarning(e);
    }
    // Their statements on the connections go first.
    FAllDBText.clear();
    FIncludeStr.clear();
    FExcludeStr.clear();
    FOptionalStr.clear();
    // A later engine may have set these already.
    if (!engineInstance()) {
        Res4FullSrch(nullptr, std::shared_ptr<ISearchTextRequester>());
        Res4TitleSrch(TbwHandle());
    }
    // The title bags (a million titles, twice) and the connections' page
    // caches are freed with the records: together they held the window's
    // thread for tens of milliseconds.
    try {
        if (memory) {
            for (auto& entry : FAllDbTitle)
                memory->Titles.push_back(std::move(entry.second));
            for (auto& entry : FAllDocBase)
                memory->Connections.push_back(std::move(entry.second));
            memory->TitleMakers = std::move(FTitleMakers);
        }
    } catch (const std::exception& e) {
        logWarning(e);
    }
    releaseAside(std::move(memory));
    FAllDbTitle.clear();
    FAllDocBase.clear();
}

void TSearchEngine::StoreAtExit(QDeadlineTimer ADeadline)
{
    TSQLDatabase* comres = AppContext::ComResDB();
    // The title bags' rows are made ready while the text bags are stored:
    // the two took the exit's time one after the other.
    std::map<QString, std::shared_ptr<TTitleRowMaker>> titleRows;
    if (comres && !ADeadline.hasExpired()) {
        for (auto& [guid, title] : FAllDbTitle) {
            if (!title->SaveDue(pkmNone) || (title->PackPending() && !title->Modified()))
                continue;
            try {
                titleRows[guid] = startTitleRow(*title, *comres);
            } catch (const std::exception& e) {
                logWarning(e);
            }
        }
    }
    for (auto& [guid, text] : FAllDBText) {
        try {
            if (comres)
                text->SaveAndClose(*comres, AppContext::FindDatabase(QUuid::fromString(guid)), ADeadline);
        } catch (const std::exception& e) {
            logWarning(e);
        }
        text->Discard();
    }
    for (auto& [guid, title] : FAllDbTitle) {
        bool stored = !comres || !title->SaveDue(pkmNone) || (title->PackPending() && !title->Modified());
        if (const auto row = titleRows.find(guid); !stored && row != titleRows.end()) {
            try {
                stored = storeTitleRowBy(*row->second, *title, ADeadline);
            } catch (const std::exception& e) {
                logWarning(e);
            }
        }
        if (const auto row = titleRows.find(guid); row != titleRows.end())
            FTitleMakers.push_back(row->second);
        if (stored && !title->Modified()) {
            QMutexLocker lock(&FComResCS);
            FTitleGarbageUnstored.erase(guid);
        } else if (comres && FTitleGarbageUnstored.count(guid)) {
            // The base no longer lists the nodes this bag dropped: its stored
            // row would show them again. Built anew by the next session.
            try {
                TSQLDataBaseHelper::ExecSql(*comres,
                                            QStringLiteral("delete from TB_BLOB where FN_BDT=? and FC_OWNER=?"), {},
                                            {int(bdtTitleText), guid});
            } catch (const std::exception& e) {
                logWarning(e);
            }
        }
        title->Discard();
    }
    if (comres)
        CollectReplacedFiles(*comres);
}

void TSearchEngine::StartSearch(const TSearchCommand& ASearchParam)
{
    CheckInMainThread();
    QMutexLocker lock(&FComResCS);
    FPendingCmd = ASearchParam;
    FNewSrchCmdOK = true;
    FNewSrchCmdCond.wakeAll();
}

int TSearchEngine::IdleSaveDelayMs()
{
    return idleSaveDelayMs.load();
}

void TSearchEngine::SetIdleSaveDelayMs(int AMs)
{
    idleSaveDelayMs = AMs;
}

int TSearchEngine::ExitBudgetMs()
{
    return exitBudgetMs.load();
}

void TSearchEngine::SetExitBudgetMs(int AMs)
{
    exitBudgetMs = AMs;
}

void TSearchEngine::run()
{
    // Set by every command: its scan may have changed the text bags.
    bool saveDue = false;
    while (!isInterruptionRequested()) {
        FEngineStatus = esReady;
        bool haveCmd = false;
        {
            QMutexLocker lock(&FComResCS);
            QDeadlineTimer idle(saveDue ? IdleSaveDelayMs() : 1000);
            while (!FNewSrchCmdOK && !isInterruptionRequested() && !idle.hasExpired())
                FNewSrchCmdCond.wait(&FComResCS, idle);
            haveCmd = FNewSrchCmdOK;
        }
        if (isInterruptionRequested())
            break;
        if (haveCmd) {
            do_search();
            saveDue = true;
        } else if (saveDue) {
            saveDue = !SaveIdle();
        }
    }
    FEngineStatus = esReady;
}

bool TSearchEngine::SaveIdle()
{
    const auto stop = [this] { return !CommandStillCurrent(); };
    try {
        for (auto& [guid, title] : FAllDbTitle)
            if (!SaveTitleBagIdle(*title, stop))
                return !stop();
        for (auto& [guid, text] : FAllDBText) {
            if (!text->AwaitAllBags(stop))
                return false;
            while (text->HasModifiedBags()) {
                if (stop())
                    return false;
                if (!text->SaveNextBag([this](const auto& AWork) { return OnMainWithComRes(AWork, this); }, stop))
                    break;
            }
        }
    } catch (const std::exception& e) {
        // What is left is saved when the engine is freed.
        logWarning(e);
    }
    return !stop();
}

bool TSearchEngine::SaveTitleBagIdle(TTitleBag& ABag, const std::function<bool()>& AStop)
{
    // Stored unpacked first when modified, as the text bags are, then packed.
    for (TPackMode mode : {pkmNone, pkmDeflate}) {
        if (!ABag.SaveDue(mode) || (mode == pkmNone && !ABag.Modified()))
            continue;
        if (AStop())
            return false;
        TSQLDatabase* comres = nullptr;
        qint64 threshold = 0;
        if (!OnMainWithComRes(
                [&](TSQLDatabase& AComRes) {
                    comres = &AComRes;
                    threshold = TSQLDataBaseHelper::ExtStgThreshold(AComRes);
                },
                this))
            return false;
        std::unique_ptr<TbwBlobWriter> writer;
        try {
            // Made ready up to the row here: the main thread only writes it.
            writer = PackAtLowPriority([&] {
                auto packed = ABag.PackBag(*comres, mode, AStop);
                packed->PrepareStore(threshold, AStop);
                return packed;
            });
        } catch (...) {
            if (AStop())
                return false;
            throw;
        }
        bool stored = false;
        TReplacedFiles replaced;
        const auto onMain = [this](const std::function<void(TSQLDatabase&)>& AWork) {
            return OnMainWithComRes(AWork, this);
        };
        const auto collect = qScopeGuard([&] { RemoveReplacedFiles(replaced, onMain); });
        OnMainWithComRes(
            [&](TSQLDatabase& AComRes) {
                // Another connection now: the bag stays as it is for the close.
                if (&AComRes != comres)
                    return;
                try {
                    ABag.StoreBag(*writer);
                } catch (...) {
                    writer->Discard();
                    throw;
                }
                stored = true;
                replaced = ReplacedFiles(AComRes);
                if (!ABag.Modified()) {
                    QMutexLocker lock(&FComResCS);
                    FTitleGarbageUnstored.erase(ABag.DocbaseId());
                }
            },
            this);
        if (!stored) {
            writer->Discard();
            return false;
        }
    }
    return true;
}

bool TSearchEngine::OnMainWithComRes(const std::function<void(TSQLDatabase&)>& AWork, const TSearchEngine* AEngine)
{
    bool ran = false;
    std::exception_ptr error;
    // No exception may cross the event dispatch: it is carried back here.
    auto call = [&] {
        try {
            // Left behind by the exit: a later session may have other rows.
            if (AEngine && AEngine->FAbandoned)
                return;
            if (TSQLDatabase* comres = AppContext::ComResDB()) {
                ran = true;
                // Copied whole between two hand-overs, the log would be begun
                // again by the next one, flushing its new header to disk on
                // the window's thread; until the saving pauses it is only
                // flushed, off this thread.
                comres->DeferBackgroundCopies(IdleCopyDeferral);
                AWork(*comres);
            }
        } catch (...) {
            error = std::current_exception();
        }
    };
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || app->thread() == QThread::currentThread())
        call();
    else
        QMetaObject::invokeMethod(app, call, Qt::BlockingQueuedConnection);
    if (error)
        std::rethrow_exception(error);
    return ran;
}

// Commands ---------------------------------------------------------------------------------

bool TSearchEngine::CommandStillCurrent()
{
    return !isInterruptionRequested() && !FNewSrchCmdOK;
}

bool TSearchEngine::StepDue(int AStep)
{
    return StepsDue(1, AStep);
}

bool TSearchEngine::StepsDue(qint64 ACount, int AStep)
{
    const qint64 before = FStepCount;
    FStepCount += ACount;
    if (FStepCount / AStep == before / AStep)
        return true;
    if (!CommandStillCurrent())
        return false;
    if (!FPendingHits.empty() && FPendingSince.hasExpired(HitBatchMs))
        FlushHits();
    return true;
}

void TSearchEngine::do_search()
{
    {
        QMutexLocker lock(&FComResCS);
        FLastSrchCmd = FPendingCmd;
        FNewSrchCmdOK = false;
    }
    if (commandHook())
        commandHook()();
    FStepCount = 0;
    FHitBatchSize = HitBatchFirst;
    QString error;
    try {
        switch (FLastSrchCmd.SearchType) {
        case stStop:
            break;
        case stTitle:
            FEngineStatus = esTitleSearching;
            if (!FTitleSrchReady) {
                FTitleSrchReady = true;
                Res4TitleSrch(FLastSrchCmd.SrchFrmHandle);
            }
            SearchTitles();
            break;
        default:
            FEngineStatus = esFullSearching;
            switch (FLastSrchCmd.SearchType) {
            case stFullText:
                if (!FFullSrchReady) {
                    FFullSrchReady = true;
                    Res4FullSrch(FNotebase, FLastSrchCmd.SrchFrmHandle);
                }
                SplitPatternStr2(FLastSrchCmd.Pattern, FIncludeStr, FExcludeStr, FOptionalStr);
                _SearchInText(FLastSrchCmd.SubTreeDBID, FLastSrchCmd.SubTreeRootId);
                break;
            case stCreateDate:
            case stLastUpdate:
                SearchByDate(FLastSrchCmd.SubTreeDBID, FLastSrchCmd.SubTreeRootId);
                break;
            case stWithAtt:
                SearchWithAttachments(FLastSrchCmd.SubTreeDBID, FLastSrchCmd.SubTreeRootId);
                break;
            case stKenbaseAnch:
                SearchKenbaseAnchors();
                break;
            case stKenVal:
                SearchByNodeValue(FLastSrchCmd.SubTreeDBID, FLastSrchCmd.SubTreeRootId);
                break;
            default:
                RaiseUnhandledBranch(QStringLiteral("do_search"));
            }
        }
    } catch (const std::exception& e) {
        logWarning(e);
        error = QString::fromUtf8(e.what());
    }
    FinishCommand(error);
    // While no command waits: the texts a scan made are laid out as a
    // decoded bag's, for the searches to come.
    for (auto& [guid, text] : FAllDBText) {
        try {
            if (!text->CompactRecords([this] { return !CommandStillCurrent(); }))
                break;
        } catch (const std::exception& e) {
            logWarning(e);
        }
    }
}

void TSearchEngine::FinishCommand(const QString& AError)
{
    FlushHits();
    auto msg = std::make_unique<TbwMessage>(AM_SearchDone, 0, FLastSrchCmd.CmdId);
    if (!AError.isEmpty()) {
        auto params = std::make_unique<TDynVars>();
        params->SetValue(QStringLiteral("Error"), AError);
        msg->SetParams(std::move(params));
    }
    DeliverToWindow(FLastSrchCmd.SrchFrmHandle, msg, true);
    FIncludeStr.clear();
    FExcludeStr.clear();
    FOptionalStr.clear();
    for (auto& [guid, text] : FAllDBText) {
        try {
            text->ResetRequest();
        } catch (const std::exception& e) {
            logWarning(e);
        }
    }
}

void TSearchEngine::PostSearchResult(int AGroupId, const QUuid& ADBID, qint32 ANodeId, QStringView ATitle,
                                     int AIconIndex)
{
    if (FPendingHits.empty()) {
        FPendingHits.Results.reserve(FHitBatchSize);
        FPendingHits.TitleEnds.reserve(FHitBatchSize);
        FPendingHits.Titles.reserve(FHitBatchSize * 32);
        FPendingSince.start();
    }
    FPendingHits.Add({FLastSrchCmd.CmdId, AGroupId, ADBID, ANodeId, QString(), AIconIndex}, ATitle);
    if (FPendingHits.size() >= size_t(FHitBatchSize)) {
        FlushHits();
        FHitBatchSize = std::min(2 * FHitBatchSize, int(HitBatchMax));
    }
}

void TSearchEngine::FlushHits()
{
    if (FPendingHits.empty())
        return;
    THitBatch hits = std::exchange(FPendingHits, {});
    if (!CommandStillCurrent())
        return;
    std::unique_ptr<TbwMessage> msg = std::make_unique<TSearchResultMsg>(std::move(hits));
    DeliverToWindow(FLastSrchCmd.SrchFrmHandle, msg, true);
}

// Bases ------------------------------------------------------------------------------------

QString TSearchEngine::GuidKey(const QUuid& AGuid)
{
    return AGuid.toString(QUuid::WithBraces).toUpper();
}

TSQLDatabase* TSearchEngine::PrepareDocbase(const QUuid& ADBGuid, bool AAutoInit)
{
    if (ADBGuid.isNull())
        return FNotebase;
    const QString key = GuidKey(ADBGuid);
    QMutexLocker lock(&FComResCS);
    auto it = FAllDocBase.find(key);
    if (it != FAllDocBase.end())
        return it->second.get();
    if (!AAutoInit)
        return nullptr;
    const QVariant file = TSQLDataBaseHelper::QueryValue(
        *FNotebase, QStringLiteral("select FC_DBFILE from VW_KENBASE where FG_DBGUID=?"), {}, {key});
    if (!file.isValid() || SqlIsNull(file) || file.toString().isEmpty())
        return nullptr;
    const QString path = TSQLDataBaseHelper::SwitchDbFile(*FNotebase, file.toString(), 1);
    if (!QFileInfo(path).isFile())
        return nullptr;
    auto db = std::make_unique<TSQLDatabase>(path, OpenReadOnlyNoMutex, QString());
    TuneSearchConnection(*db);
    TSQLDatabase* result = db.get();
    FAllDocBase[key] = std::move(db);
    return result;
}

TDocBaseText* TSearchEngine::DocbaseTextOf(const QUuid& ADBGuid)
{
    const QString key = ADBGuid.isNull() ? FNotebaseGuid : GuidKey(ADBGuid);
    auto it = FAllDBText.find(key);
    TDocBaseText* text = it != FAllDBText.end() ? it->second.get() : nullptr;
    if (!text) {
        TSQLDatabase* db = PrepareDocbase(ADBGuid, true);
        if (!db)
            return nullptr;
        auto made = std::make_unique<TDocBaseText>(db);
        text = made.get();
        FAllDBText[key] = std::move(made);
    }
    text->InitSearch(FLastSrchCmd.CmdId);
    return text;
}

TTitleBag* TSearchEngine::TitleBagOf(const QUuid& ADBGuid)
{
    const QString key = ADBGuid.isNull() ? FNotebaseGuid : GuidKey(ADBGuid);
    auto it = FAllDbTitle.find(key);
    TTitleBag* bag = it != FAllDbTitle.end() ? it->second.get() : nullptr;
    if (!bag) {
        TSQLDatabase* db = PrepareDocbase(ADBGuid, true);
        if (!db)
            return nullptr;
        auto made = std::make_unique<TTitleBag>(db, true);
        bag = made.get();
        FAllDbTitle[key] = std::move(made);
    }
    bag->RefreshText([this, key] { return MayPostTitleGarbage(key); });
    return bag;
}

// Scans ------------------------------------------------------------------------------------

bool TSearchEngine::ScanTree(TSQLDatabase& ADB, TTreeQuery AQuery, qint32 ARootId, const TRowFunc& ARow,
                             const std::function<bool()>& AHandOver)
{
    if (AQuery == tqPlain && ARootId == 0) {
        // Held here: a descent into an anchored base may read its tree anew.
        TTreeRows rows = CurrentWholeTree(ADB);
        // Reading a large tree takes seconds. Its top level leads the walk
        // and is read at once through the position index, so the walk starts
        // (and the first hits show) before the rest is read. The base may
        // change between the two reads: then the walk goes on over the whole
        // tree, leaving out the nodes it has been to.
        std::vector<qint32> walked;
        if (!rows) {
            for (const TTreeRow& row : ReadTopLevel(ADB)) {
                walked.push_back(row.NodeId);
                if (!ARow(row, nullptr))
                    return false;
            }
            // What was found so far shows while the rest is read.
            if (AHandOver && !AHandOver())
                return false;
            FlushHits();
            rows = WholeTree(ADB);
        }
        const bool leads = walked.size() <= rows->size() &&
                           std::equal(walked.begin(), walked.end(), rows->begin(),
                                      [](qint32 AId, const TTreeRow& ARow) { return AId == ARow.NodeId; });
        std::sort(walked.begin(), walked.end());
        for (size_t i = leads ? walked.size() : 0; i < rows->size(); ++i) {
            const TTreeRow& row = (*rows)[i];
            if (!leads && std::binary_search(walked.begin(), walked.end(), row.NodeId))
                continue;
            if (!ARow(row, nullptr))
                return false;
        }
        return true;
    }
    TSQLRequest req;
    ADB.Check(req.Prepare(ADB, treeSql(AQuery, ARootId == 0)));
    req.BindInt64(1, ARootId);
    while (req.Step() == SQLITE_ROW_RESULT) {
        const TTreeRow row{static_cast<qint32>(req.ColumnInt64(0)), req.ColumnText(2),
                           static_cast<qint32>(req.ColumnInt64(3)), req.ColumnText(4),
                           static_cast<qint32>(req.ColumnInt64(5))};
        if (!ARow(row, &req))
            return false;
    }
    return true;
}

TSearchEngine::TTreeRows TSearchEngine::CurrentWholeTree(TSQLDatabase& ADB)
{
    const auto it = FWholeTrees.find(&ADB);
    if (it == FWholeTrees.end() || !it->second.Rows)
        return nullptr;
    const qint64 version = TSQLDataBaseHelper::LastAltVer(ADB);
    if (it->second.AltVer != version && !PatchWholeTree(ADB, it->second, version))
        return nullptr;
    return it->second.Rows;
}

bool TSearchEngine::PatchWholeTree(TSQLDatabase& ADB, TWholeTree& ATree, qint64 AVersion)
{
    try {
        const auto journal = ReadNodeJournal(ADB, ATree.AltVer, AVersion, TDocBaseText::MaxJournalChanges);
        if (!journal)
            return false;
        const auto placeOf = [&ATree](qint64 ANodeId) -> const TTreePlace* {
            const auto it = std::lower_bound(ATree.Places.begin(), ATree.Places.end(), ANodeId,
                                             [](const TTreePlace& A, qint64 AId) { return A.NodeId < AId; });
            return it != ATree.Places.end() && it->NodeId == ANodeId ? &*it : nullptr;
        };
        TSQLRequest req;
        ADB.Check(req.Prepare(ADB, QStringLiteral("select FN_PNODEID,FN_SIBORD,FC_TITLE,FN_NODETYPE,FG_REFDBGUID,"
                                                  "FN_ICONINDEX from TB_KENNODE where FN_NODEID=?")));
        std::shared_ptr<std::vector<TTreeRow>> rows;
        for (const qint32 node : *journal) {
            const TTreePlace* place = placeOf(node);
            if (TSQLRequestHelper::ReExec(req, {node}) != SQLITE_ROW_RESULT) {
                req.Reset();
                if (place)
                    return false;  // a node of the tree went
                continue;
            }
            const qint64 parent = req.ColumnInt64(0);
            const bool hasSibOrd = !req.ColumnIsNull(1);
            const qint64 sibOrd = req.ColumnInt64(1);
            if (!place) {
                // Outside the tree (in the recycle bin, or new): read again
                // when it joins the tree.
                const bool joins = (parent == 0 && node != RecycleBinId) || placeOf(parent);
                req.Reset();
                if (joins)
                    return false;
                continue;
            }
            if (place->Parent != parent || place->HasSibOrd != hasSibOrd || (hasSibOrd && place->SibOrd != sibOrd)) {
                req.Reset();
                return false;
            }
            if (!rows)
                rows = std::make_shared<std::vector<TTreeRow>>(*ATree.Rows);
            (*rows)[place->Row] = {node, req.ColumnText(2), static_cast<qint32>(req.ColumnInt64(3)), req.ColumnText(4),
                                   static_cast<qint32>(req.ColumnInt64(5))};
            req.Reset();
        }
        if (rows)
            ATree.Rows = std::move(rows);
        ATree.AltVer = AVersion;
        return true;
    } catch (const std::exception& e) {
        logWarning(e);
        return false;
    }
}

TSearchEngine::TTreeRows TSearchEngine::WholeTree(TSQLDatabase& ADB)
{
    // Read before the rows: a change between the two reads the tree again
    // next time instead of keeping a stale one.
    const qint64 version = TSQLDataBaseHelper::LastAltVer(ADB);
    TWholeTree& tree = FWholeTrees[&ADB];
    if (!tree.Rows || (tree.AltVer != version && !PatchWholeTree(ADB, tree, version))) {
        tree.Rows.reset();
        if (wholeTreeHook())
            wholeTreeHook()();
        tree.Rows = std::make_shared<const std::vector<TTreeRow>>(ReadWholeTree(ADB, &tree.Places));
        tree.AltVer = version;
    }
    return tree.Rows;
}

bool TSearchEngine::StepAndDescend(const TTreeRow& ARow, int AStep, int ADepth,
                                   const std::function<bool(const QUuid&)>& ADescend)
{
    if (!StepDue(AStep))
        return false;
    QUuid anchored;
    return !ShouldDescendAnchor(ARow, ADepth, anchored) || ADescend(anchored);
}

bool TSearchEngine::ShouldDescendAnchor(const TTreeRow& ARow, int ADepth, QUuid& AAnchored) const
{
    if (ADepth > 0 || ARow.NodeType != NodeTypeKenbaseAnchor)
        return false;
    if (FLastSrchCmd.NodeScope != nsCurTree && FLastSrchCmd.NodeScope != nsAllNodes)
        return false;
    AAnchored = guidFromBase(ARow.RefDbGuid);
    return !AAnchored.isNull();
}

void TSearchEngine::SearchTitles()
{
    const QString pattern = tsNormalize(FLastSrchCmd.Pattern, 1);
    // The anchors are found by a scan of every node: done again only when
    // the notebase has changed since.
    const qint64 notebaseVersion = TSQLDataBaseHelper::LastAltVer(*FNotebase);
    if (!FTitleBasesValid || FTitleBasesAV != notebaseVersion) {
        FTitleBases.clear();
        TSQLDataBaseHelper::IterData(
            *FNotebase,
            QStringLiteral("select FG_DBGUID from TB_DBSMRY dbs  where dbs.FN_DBSID=1  union  select k.FG_REFDBGUID "
                           "FG_DBGUID from TB_KENNODE k  where k.FN_NODETYPE =  23"),
            [this](TSQLRequest& R, bool&) {
                const QUuid guid = guidFromBase(R.ColumnText(0));
                if (!guid.isNull())
                    FTitleBases.append(guid);
            });
        FTitleBasesValid = true;
        FTitleBasesAV = notebaseVersion;
    }
    const QList<QUuid> bases = FTitleBases;
    // One matcher for the whole run, over each bag's lowercase copy in one
    // pass: the titles between two hits cost no call of their own. The
    // full-text matcher takes terms up to its limit and picks its search by
    // the term's length (TSundayEx::UsesIndexOf: the Sunday search for short
    // terms, QStringView::indexOf for longer ones, which bench_search_engine
    // also measured on large pieces). A single character is found fastest
    // by Qt's vectorised character search.
    const QStringMatcher longMatcher(pattern, Qt::CaseSensitive);
    std::optional<TSundayEx> sunday;
    if (pattern.size() > 1 && pattern.size() <= TSundayEx::MaxPattLen)
        sunday.emplace(pattern);
    auto indexIn = [&](const QString& AText, qsizetype AFrom) -> qsizetype {
        if (pattern.size() == 1)
            return QStringView(AText).indexOf(pattern.front(), AFrom);
        if (!sunday)
            return longMatcher.indexIn(AText, AFrom);
        const int at = sunday->FindFirst(QStringView(AText).sliced(AFrom));
        return at == 0 ? -1 : AFrom + at - 1;
    };
    for (const QUuid& guid : bases) {
        TTitleBag* bag = TitleBagOf(guid);
        if (!bag)
            continue;
        // A bag read in pieces is searched piece by piece: the first hits
        // leave before the rest of the bag is unpacked.
        qsizetype next = 0;  // the first record not yet visited
        qsizetype from = 0;
        for (;;) {
            const TLowerTitles& lower = bag->LowerTitles();
            const QByteArray& stream = bag->Stream();
            auto recAt = [&](qsizetype AIndex) {
                return reinterpret_cast<PTitleRec>(stream.constData() + lower.RecPos[AIndex]);
            };
            while (next < lower.Count()) {
                const qsizetype at = indexIn(lower.Text, from);
                if (at < 0) {
                    if (!StepsDue(lower.Count() - next, TitleStep))
                        return;
                    next = lower.Count();
                    from = lower.Text.size();
                    break;
                }
                // The record of the match, looked for from the first one
                // not yet visited in growing steps: with many hits it is
                // mostly that one or close after it.
                qsizetype low = next, high = next + 1;
                for (qsizetype step = 1; lower.Starts[high] <= at; step *= 2) {
                    low = high;
                    high = std::min(high + step, lower.Count());
                }
                const qsizetype hit =
                    std::upper_bound(lower.Starts.begin() + low, lower.Starts.begin() + high, at) -
                    lower.Starts.begin() - 1;
                if (at + pattern.size() > lower.Starts[hit] + lower.TitleLen(hit)) {
                    // Runs over the end of its title: not a hit.
                    from = at + 1;
                    continue;
                }
                if (!StepsDue(hit - next + 1, TitleStep))
                    return;
                const PTitleRec rec = recAt(hit);
                // Matched in lower case, shown as written.
                PostSearchResult(0, guid, rec->NodeId, rec->TitleText(), rec->IconIndex);
                next = hit + 1;
                from = lower.Starts[next];
            }
            if (!bag->Loading())
                break;
            // What was found leaves before the next piece is unpacked.
            FlushHits();
            const qint64 lastVisited = next > 0 ? recAt(next - 1)->NodeId : std::numeric_limits<qint64>::min();
            if (!bag->LoadMore() && bag->SyncedMainAV() == 0) {
                // The rest of the stored bag was damaged: the bag is built
                // from the base, and the search goes on after the records
                // already visited.
                bag->RefreshText([this, guid] { return MayPostTitleGarbage(GuidKey(guid)); });
                const TLowerTitles& rebuilt = bag->LowerTitles();
                next = 0;
                while (next < rebuilt.Count() &&
                       reinterpret_cast<PTitleRec>(bag->Stream().constData() + rebuilt.RecPos[next])->NodeId <=
                           lastVisited)
                    ++next;
                from = rebuilt.Starts[next];
            }
            if (!CommandStillCurrent())
                return;
        }
    }
}

bool TSearchEngine::_SearchInText(const QUuid& ADBGuid, qint32 ARootId, int ADepth)
{
    TDocBaseText* text = DocbaseTextOf(ADBGuid);
    if (!text)
        return true;
    const QUuid base = QUuid::fromString(text->DocbaseId());
    if (FLastSrchCmd.FieldScope != fsSummary && FLastSrchCmd.FieldScope != fsBody &&
        FLastSrchCmd.FieldScope != fsAll)
        RaiseUnhandledBranch(QStringLiteral("_SearchInText.find_txt"));
    if (ARootId == 0 && text->RecordsCurrent()) {
        const bool complete = SearchInStoredOrder(*text, base, ADepth);
        if (complete && FLastSrchCmd.FieldScope == fsAll)
            text->UpgradeMaxAltVer();
        return complete;
    }
    // Nodes whose texts come out of the cache are gathered and matched side
    // by side; their hits and the descents into anchored kenbases follow in
    // tree order. A node whose text had to be read ends its chunk, so that
    // the hits of a scan that reads keep coming as they are found, and so
    // does one whose bag's decoder has not read it yet.
    std::vector<TTreeRow> rows;
    std::vector<const TNodeText*> recs;
    std::vector<char> hits;
    // A walk of the whole base knows its nodes beforehand: their bodies are
    // read on worker threads ahead of it.
    const std::unique_ptr<TDocBaseText, void (*)(TDocBaseText*)> endReadAhead(
        text, [](TDocBaseText* AText) { AText->EndReadAhead(); });
    if (ARootId == 0 && text->ReadsAhead()) {
        const TTreeRows tree = WholeTree(*text->DbForText());
        std::vector<qint32> nodes;
        nodes.reserve(tree->size());
        for (const TTreeRow& row : *tree)
            nodes.push_back(row.NodeId);
        text->ReadAhead(nodes, FLastSrchCmd.FieldScope);
    }
    auto handOver = [&] {
        MatchAll(recs, hits);
        for (size_t i = 0; i < rows.size(); ++i) {
            if (hits[i])
                PostSearchResult(0, base, rows[i].NodeId, rows[i].Title, rows[i].IconIndex);
            if (!StepAndDescend(rows[i], RowStep, ADepth,
                                [&](const QUuid& AAnchored) { return _SearchInText(AAnchored, 0, ADepth + 1); }))
                return false;
        }
        rows.clear();
        recs.clear();
        return true;
    };
    const bool complete = ScanTree(*text->DbForText(), tqPlain, ARootId, [&](const TTreeRow& R, TSQLRequest*) {
        // A record its bag's decoder has already read needs no wait.
        if (!text->BagReadyFor(R.NodeId) && !text->AwaitStoredRecord(R.NodeId, [] { return true; }) && !handOver())
            return false;
        const qint64 read = text->TextsRead();
        rows.push_back(R);
        recs.push_back(NodeTextOf(*text, R.NodeId));
        return (rows.size() < size_t(MatchChunkRows) && text->TextsRead() == read) || handOver();
    }, handOver) && handOver();
    if (complete && ARootId == 0 && FLastSrchCmd.FieldScope == fsAll)
        text->UpgradeMaxAltVer();
    return complete;
}

TSearchEngine::TStoredHits::TState TSearchEngine::TStoredHits::StateOf(qint32 ANodeId) const
{
    if (!Dense.empty()) {
        const qint64 at = qint64(ANodeId) - DenseFrom;
        return at >= 0 && at < qint64(Dense.size()) ? TState(Dense[size_t(at)]) : shUnknown;
    }
    const size_t bag = size_t(ANodeId & Mask);
    const auto from = Ids.begin() + qsizetype(BagStart[bag]);
    const auto to = Ids.begin() + qsizetype(BagStart[bag + 1]);
    const auto it = std::lower_bound(from, to, ANodeId);
    return it != to && *it == ANodeId ? TState(State[size_t(it - Ids.begin())]) : shUnknown;
}

void TSearchEngine::TStoredHits::IndexDensely()
{
    if (Ids.empty())
        return;
    const auto [low, high] = std::minmax_element(Ids.begin(), Ids.end());
    // Ids are handed out in turn, so a base's lie close together; a byte a
    // node, at most a few for each one stored.
    const qint64 span = qint64(*high) - *low + 1;
    if (span > 4 * qint64(Ids.size()) + 4096)
        return;
    DenseFrom = *low;
    Dense.assign(size_t(span), shUnknown);
    for (size_t i = 0; i < Ids.size(); ++i)
        Dense[size_t(Ids[i] - DenseFrom)] = State[i];
}

bool TSearchEngine::MatchInStoredOrder(TDocBaseText& AText, TStoredHits& AHits)
{
    AHits.Mask = AText.BagCount() - 1;
    std::vector<const TNodeText*> recs;
    for (int i = 0; i < AText.BagCount(); ++i) {
        TTextBag& bag = AText.Bag(i);
        bag.Settle();
        AHits.BagStart.push_back(AHits.Ids.size());
        AHits.Ids.insert(AHits.Ids.end(), bag.Ids().begin(), bag.Ids().end());
        // A record of a node changed since is left unknown: made on the walk.
        for (const auto& rec : bag.Records())
            recs.push_back(rec->FVerArr[ntpBasic] > 0 && AText.StoredRecordCurrent(*rec) ? rec.get() : nullptr);
    }
    AHits.BagStart.push_back(AHits.Ids.size());
    AHits.State.assign(recs.size(), TStoredHits::shUnknown);
    std::vector<char> hits;
    for (size_t from = 0; from < recs.size(); from += MatchChunkRows) {
        if (!CommandStillCurrent())
            return false;
        const auto chunk = std::span(recs).subspan(from, std::min<size_t>(MatchChunkRows, recs.size() - from));
        MatchAll(chunk, hits);
        for (size_t i = 0; i < chunk.size(); ++i)
            if (chunk[i])
                AHits.State[from + i] = hits[i] ? TStoredHits::shHit : TStoredHits::shMiss;
    }
    AHits.IndexDensely();
    return true;
}

bool TSearchEngine::SearchInStoredOrder(TDocBaseText& AText, const QUuid& ABase, int ADepth)
{
    TStoredHits stored;
    if (!MatchInStoredOrder(AText, stored))
        return false;
    return ScanTree(*AText.DbForText(), tqPlain, 0, [&](const TTreeRow& R, TSQLRequest*) {
        bool hit = false;
        switch (stored.StateOf(R.NodeId)) {
        case TStoredHits::shHit:
            hit = true;
            break;
        case TStoredHits::shMiss:
            break;
        case TStoredHits::shUnknown:
            // Not in the cache yet (or never usable): made now.
            if (const TNodeText* rec = NodeTextOf(AText, R.NodeId))
                hit = Matches(*rec);
            break;
        }
        if (hit)
            PostSearchResult(0, ABase, R.NodeId, R.Title, R.IconIndex);
        return StepAndDescend(R, RowStep, ADepth,
                              [&](const QUuid& AAnchored) { return _SearchInText(AAnchored, 0, ADepth + 1); });
    });
}

const TNodeText* TSearchEngine::NodeTextOf(TDocBaseText& AText, qint32 ANodeId)
{
    if (!AText.BagReadyFor(ANodeId)) {
        // The first search of a session: a record as stored answers as soon
        // as its bag's decoder is past it. Hits wait a while at most.
        const TNodeText* stored = AText.AwaitStoredRecord(ANodeId, [this] {
            if (!FPendingHits.empty() && FPendingSince.hasExpired(HitBatchMs))
                FlushHits();
            return !CommandStillCurrent();
        });
        if (stored)
            return stored;
        // What was found so far shows while the whole bag decodes.
        FlushHits();
        if (!AText.AwaitBagOf(ANodeId, [this] { return !CommandStillCurrent(); }))
            return nullptr;
    }
    return AText.GetNodeText(ANodeId, FLastSrchCmd.FieldScope);
}

bool TSearchEngine::Matches(const TNodeText& ARec) const
{
    auto contains = [&](const TSundayEx& AMatcher) {
        switch (FLastSrchCmd.FieldScope) {
        case fsSummary:
            return AMatcher.FindFirst(ARec.FSmryText) > 0;
        case fsBody:
            return AMatcher.FindFirst(ARec.FBodyText) > 0;
        case fsAll:
            return AMatcher.FindFirst(ARec.FSmryText) > 0 || AMatcher.FindFirst(ARec.FBodyText) > 0;
        }
        return false;
    };
    for (const auto& m : FIncludeStr)
        if (!contains(*m))
            return false;
    for (const auto& m : FExcludeStr)
        if (contains(*m))
            return false;
    if (FOptionalStr.empty())
        return true;
    for (const auto& m : FOptionalStr)
        if (contains(*m))
            return true;
    return false;
}

void TSearchEngine::MatchAll(std::span<const TNodeText* const> ARecs, std::vector<char>& AHits)
{
    AHits.assign(ARecs.size(), 0);
    // Pieces of node-sized texts: large enough that handing one out costs
    // little beside matching it.
    constexpr size_t Piece = 128;
    auto matchFrom = [&](size_t AFrom) {
        for (size_t i = AFrom, end = std::min(AFrom + Piece, ARecs.size()); i < end; ++i)
            AHits[i] = ARecs[i] && Matches(*ARecs[i]);
    };
    if (ARecs.size() <= Piece) {
        matchFrom(0);
        return;
    }
    if (!FMatchPool) {
        FMatchPool = std::make_unique<QThreadPool>();
        FMatchPool->setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
    }
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t from = next.fetch_add(Piece); from < ARecs.size(); from = next.fetch_add(Piece))
            matchFrom(from);
    };
    const int helpers = int(std::min<size_t>(size_t(FMatchPool->maxThreadCount()), ARecs.size() / Piece - 1));
    std::mutex lock;
    std::condition_variable cond;
    int running = helpers;
    for (int i = 0; i < helpers; ++i) {
        FMatchPool->start([&] {
            work();
            // Notified under the lock: the waiter cannot leave (and free
            // these) before the helper is done with them.
            const std::lock_guard guard(lock);
            --running;
            cond.notify_one();
        });
    }
    work();
    std::unique_lock guard(lock);
    cond.wait(guard, [&] { return running == 0; });
}

bool TSearchEngine::SearchByDate(const QUuid& ADBGuid, qint32 ARootId, int ADepth)
{
    TSQLDatabase* db = PrepareDocbase(ADBGuid, true);
    if (!db)
        return true;
    const QString guidText = TSQLDataBaseHelper::DbGuidStr(*db).toUpper();
    const QUuid base = QUuid::fromString(guidText);
    const QDateTime now = QDateTime::currentDateTime();
    const QDateTime lastYear = now.addMonths(-12), lastMonth = now.addMonths(-1), lastWeek = now.addDays(-7);
    const bool byUpdate = FLastSrchCmd.SearchType == stLastUpdate;
    TSQLRequest usage;
    if (byUpdate)
        FNotebase->Check(usage.Prepare(*FNotebase, QStringLiteral("select FG_DBGUID,FN_NODEID,FD_CREATION,FD_UPDATION,"
                                                                  "FD_UPDATION_PT from VW_USAGEDATA where "
                                                                  "FG_DBGUID=? and FN_NODEID=? ")));
    return ScanTree(*db, tqDates, ARootId, [&](const TTreeRow& R, TSQLRequest* AExtra) {
        const qint32 node = R.NodeId;
        QDateTime date;
        if (!byUpdate) {
            date = TSQLRequestHelper::FieldDateTime(*AExtra, 6);
        } else {
            for (int col : {7, 8, 9, 10})
                date = std::max(date, TSQLRequestHelper::FieldDateTime(*AExtra, col));
            if (TSQLRequestHelper::ReExec(usage, {guidText, node}) == SQLITE_ROW_RESULT) {
                date = std::max(date, TSQLRequestHelper::FieldDateTime(usage, 3));
                date = std::max(date, TSQLRequestHelper::FieldDateTime(usage, 4));
            }
            usage.Reset();
        }
        const int group = date >= lastWeek ? 1 : date >= lastMonth ? 2 : date >= lastYear ? 3 : 4;
        PostSearchResult(group, base, node, R.Title, R.IconIndex);
        return StepAndDescend(R, RowStep, ADepth,
                              [&](const QUuid& AAnchored) { return SearchByDate(AAnchored, 0, ADepth + 1); });
    });
}

bool TSearchEngine::SearchWithAttachments(const QUuid& ADBGuid, qint32 ARootId, int ADepth)
{
    TSQLDatabase* db = PrepareDocbase(ADBGuid, true);
    if (!db)
        return true;
    const QUuid base = QUuid::fromString(TSQLDataBaseHelper::DbGuidStr(*db));
    return ScanTree(*db, tqAttach, ARootId, [&](const TTreeRow& R, TSQLRequest* AExtra) {
        if (AExtra->ColumnInt64(6) > 0)
            PostSearchResult(0, base, R.NodeId, R.Title, R.IconIndex);
        return StepAndDescend(R, TitleStep, ADepth,
                              [&](const QUuid& AAnchored) { return SearchWithAttachments(AAnchored, 0, ADepth + 1); });
    });
}

bool TSearchEngine::SearchKenbaseAnchors()
{
    const QUuid base = QUuid::fromString(FNotebaseGuid);
    return ScanTree(*FNotebase, tqPlain, 0, [&](const TTreeRow& R, TSQLRequest*) {
        if (R.NodeType == NodeTypeKenbaseAnchor)
            PostSearchResult(0, base, R.NodeId, R.Title, R.IconIndex);
        return StepDue(RowStep);
    });
}

bool TSearchEngine::SearchByNodeValue(const QUuid& ADBGuid, qint32 ARootId, int ADepth)
{
    TSQLDatabase* db = PrepareDocbase(ADBGuid, true);
    if (!db)
        return true;
    const QString guidText = TSQLDataBaseHelper::DbGuidStr(*db).toUpper();
    const QUuid base = QUuid::fromString(guidText);
    TSQLRequest value;
    FNotebase->Check(value.Prepare(*FNotebase, QStringLiteral("select FN_VALUE from TB_KENUSAGE where FG_DBGUID=? "
                                                              "and FN_NODEID=? and FN_VALUE is not null")));
    return ScanTree(*db, tqPlain, ARootId, [&](const TTreeRow& R, TSQLRequest*) {
        const qint32 node = R.NodeId;
        if (TSQLRequestHelper::ReExec(value, {guidText, node}) == SQLITE_ROW_RESULT)
            PostSearchResult(static_cast<int>(value.ColumnInt64(0)), base, node, R.Title, R.IconIndex);
        value.Reset();
        return StepAndDescend(R, RowStep, ADepth,
                              [&](const QUuid& AAnchored) { return SearchByNodeValue(AAnchored, 0, ADepth + 1); });
    });
}
