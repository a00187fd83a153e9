/*
 * Counts the threads that reach a hook and holds each of them on one condition variable until
 * Release or its own time limit, with every counter under one mutex. Release is final: a later
 * Hold passes at once.
 */
#include "support/HookGate.h"

#include <chrono>

void THookGate::Hold(const std::function<void()>& AOnEntry)
{
    std::unique_lock guard(FLock);
    if (AOnEntry)
        AOnEntry();
    ++FHeld;
    FCond.notify_all();
    // A thread whose limit runs out goes on without Release and still counts as passed.
    FCond.wait_for(guard, std::chrono::milliseconds(FLimitMs), [this] { return FReleased; });
    ++FPassed;
}

void THookGate::Release()
{
    {
        const std::lock_guard guard(FLock);
        FReleased = true;
    }
    FCond.notify_all();
}

int THookGate::Held() const
{
    const std::lock_guard guard(FLock);
    return FHeld;
}

int THookGate::Passed() const
{
    const std::lock_guard guard(FLock);
    return FPassed;
}

bool THookGate::WaitHeld(int ACount, int ATimeoutMs)
{
    std::unique_lock guard(FLock);
    return FCond.wait_for(guard, std::chrono::milliseconds(ATimeoutMs), [&] { return FHeld >= ACount; });
}
