// The end of the search engine: the caches stored within the exit's time
// limit, what could not be stored dropped, and the memory freed aside.

#include <QDeadlineTimer>
#include <QThreadPool>
#include <QUuid>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "common/app/bwAppContext.h"
#include "common/base/bwLogger.h"
#include "common/blob/bwBlobRW.h"
#include "common/sqlite/bwSQLite3.h"
#include "store/search/tsSearchEngineParts.h"
#include "store/search/tsTitleBag.h"

using namespace SearchEngineParts;

namespace {

std::atomic<int> exitBudgetMs{BagCloseBudgetMs};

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
    // Its end joins each of its threads: under load their wake-ups held
    // the window's thread for tens of milliseconds past the exit's limit.
    std::unique_ptr<QThreadPool> MatchPool;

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
            && AMemory->Connections.empty() && AMemory->TitleMakers.empty() && !AMemory->MatchPool))
        return;
    // The memory moves into the thread, no copy left here: one dropped here
    // after the thread had let go of its own would free it here after all.
    // When no thread starts, the work is dropped here, and the memory with it.
    StartCacheHelper([memory = std::shared_ptr<TEngineMemory>(std::move(AMemory))]() mutable { memory.reset(); },
                     true);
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

TSearchEngine::~TSearchEngine()
{
    // Freed by UninitSearchEngine once the thread has ended; a left-behind
    // engine was told to store nothing.
    if (FAbandoned) {
        for (auto& entry : FAllDBText)
            entry.second->Discard();
        for (auto& entry : FAllDbTitle)
            entry.second->Discard();
    } else if (!FStoredAtExit) {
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
            memory->MatchPool = std::move(FMatchPool);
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
    FStoredAtExit = true;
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
    // Past the deadline the files of replaced rows stay listed: the close of
    // the common resources removes them.
    if (comres && !ADeadline.hasExpired())
        CollectReplacedFiles(*comres, ADeadline);
}

int TSearchEngine::ExitBudgetMs()
{
    return exitBudgetMs.load();
}

void TSearchEngine::SetExitBudgetMs(int AMs)
{
    exitBudgetMs = AMs;
}
