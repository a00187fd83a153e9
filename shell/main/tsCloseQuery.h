#pragma once
// The main window's close rule while a search runs: every close attempt is
// counted; while fewer than MaxAttempts have been made and a search runs, the
// search is told to stop and the close is refused, to be tried again after
// RetryDelayMs. The MaxAttempts-th attempt closes whatever the search does.

class ISearchRunState;

class TCloseQuery {
public:
    static constexpr int MaxAttempts = 10;
    static constexpr int RetryDelayMs = 500;

    enum TVerdict { cqRetry, cqClose };

    // One close attempt; ASearch may be nil (no search panel yet).
    TVerdict Attempt(ISearchRunState* ASearch);
    // Close attempts so far; the editor module's waits give up while above 0.
    int ExitAppCount() const { return FExitAppCount; }

private:
    int FExitAppCount = 0;
};
