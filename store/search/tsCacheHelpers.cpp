/*
 * Counts detached helper threads, writers and freers apart, in one process-wide record guarded by
 * a mutex, so that a caller can block until they have ended. StartCacheHelper raises the chosen
 * count before the thread exists. The thread lowers it and notifies only after its work and
 * everything that work captured are released. AwaitCacheHelpers sleeps on the condition variable
 * until the counts allow. Both test hooks are copied under the lock and called outside it.
 */
#include "tsCacheHelpers.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// The running helpers. Never destroyed: a helper still running when the
// process ends must find its lock in place.
struct TCacheHelpers {
    std::mutex Lock;
    std::condition_variable Cond;
    int Writing = 0;
    int Freeing = 0;
    TRowReadyHook RowReadyHook;
    THelperStartedHook StartedHook;
};

TCacheHelpers& cacheHelpers()
{
    // The function-local static is initialised once, even across threads, and is deliberately
    // never deleted.
    static auto* helpers = new TCacheHelpers;
    return *helpers;
}

}  // namespace

bool StartCacheHelper(std::function<void()> AWork, bool AFrees) noexcept
{
    TCacheHelpers& helpers = cacheHelpers();
    // A pointer to member picks the counter, so start, end and failure all touch the same one.
    int TCacheHelpers::*count = AFrees ? &TCacheHelpers::Freeing : &TCacheHelpers::Writing;
    {
        const std::lock_guard lock(helpers.Lock);
        // Counted before the thread starts, so a waiter arriving meanwhile cannot miss it.
        ++(helpers.*count);
    }
    auto end = [&helpers, count] {
        {
            const std::lock_guard lock(helpers.Lock);
            --(helpers.*count);
        }
        helpers.Cond.notify_all();
    };
    try {
        std::thread([work = std::move(AWork), end]() mutable {
            work();
            // What the work holds (a writer and its file) goes before the
            // helper counts as ended.
            work = nullptr;
            end();
        }).detach();
    } catch (...) {
        // If std::thread throws, typically std::system_error, no thread runs the work, so the
        // count is undone here.
        end();
        return false;
    }
    try {
        THelperStartedHook started;
        {
            const std::lock_guard lock(helpers.Lock);
            // The hook is copied so it runs without holding the lock, which a helper's end needs.
            started = helpers.StartedHook;
        }
        if (started)
            started(AFrees);
    } catch (...) {
    }
    return true;
}

bool AwaitCacheHelpers(QDeadlineTimer ADeadline, bool AFrees)
{
    TCacheHelpers& helpers = cacheHelpers();
    std::unique_lock lock(helpers.Lock);
    // Writers must always be zero; freers count only when AFrees is set.
    const auto none = [&helpers, AFrees] { return helpers.Writing == 0 && (!AFrees || helpers.Freeing == 0); };
    if (ADeadline.isForever()) {
        helpers.Cond.wait(lock, none);
        return true;
    }
    // At the deadline wait_until returns the predicate's value, so the result is false when
    // helpers remain.
    return helpers.Cond.wait_until(lock, ADeadline.deadline<std::chrono::steady_clock>(), none);
}

void SetRowReadyHook(TRowReadyHook AHook)
{
    TCacheHelpers& helpers = cacheHelpers();
    const std::lock_guard lock(helpers.Lock);
    helpers.RowReadyHook = std::move(AHook);
}

void CallRowReadyHook(const std::function<bool()>& AStopped)
{
    TRowReadyHook hook;
    {
        TCacheHelpers& helpers = cacheHelpers();
        const std::lock_guard lock(helpers.Lock);
        hook = helpers.RowReadyHook;
    }
    if (hook)
        hook(AStopped);
}

void SetHelperStartedHook(THelperStartedHook AHook)
{
    TCacheHelpers& helpers = cacheHelpers();
    const std::lock_guard lock(helpers.Lock);
    helpers.StartedHook = std::move(AHook);
}
