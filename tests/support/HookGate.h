#pragma once
// Holds the threads that reach a test hook until the test lets them go on,
// and tells the test how many came and went.

#include <condition_variable>
#include <functional>
#include <mutex>

#include "support/TestSupport.h"

class THookGate {
public:
    // A held thread waits at most ALimitMs: a test that fails before its
    // release never leaves the thread stuck.
    explicit THookGate(int ALimitMs = 20000) : FLimitMs(ALimitMs) {}
    THookGate(const THookGate&) = delete;
    THookGate& operator=(const THookGate&) = delete;

    // From the hook: AOnEntry (under the gate's lock), then the wait for
    // Release.
    void Hold(const std::function<void()>& AOnEntry = {});
    void Release();
    // The threads held so far, and those that went on.
    int Held() const;
    int Passed() const;
    // Waits, without the event loop, until ACount threads were held.
    bool WaitHeld(int ACount = 1, int ATimeoutMs = WaitGuardMs);

private:
    mutable std::mutex FLock;
    std::condition_variable FCond;
    const int FLimitMs;
    int FHeld = 0;
    int FPassed = 0;
    bool FReleased = false;
};
