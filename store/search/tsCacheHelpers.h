#pragma once

#include <QDeadlineTimer>
#include <functional>

// Helper threads of the search caches that write rows' files at the exit
// (the text bags' packers, the title rows' makers). Each runs detached and
// counts until it has ended, what it holds freed by then, so that the
// program's end can wait for them: a file left half written, or written and
// never named by a row, would stay in the storage folder for good. So are
// the threads that free the memory of ended caches (AFrees), which the end
// of a process need not wait for. False, and AWork not run, when no thread
// could be started.
bool StartCacheHelper(std::function<void()> AWork, bool AFrees = false) noexcept;
// Waits until no helper that writes files (and with AFrees, none that frees)
// runs, or until ADeadline; true when none does.
bool AwaitCacheHelpers(QDeadlineTimer ADeadline, bool AFrees = false);
// For tests: called on such a helper once the file of its row is written,
// before the row counts as ready; it may hold the helper there until
// AStopped answers true. Set while no helper runs.
using TRowReadyHook = std::function<void(const std::function<bool()>& AStopped)>;
void SetRowReadyHook(TRowReadyHook AHook);
void CallRowReadyHook(const std::function<bool()>& AStopped);
// For tests: called on the starting thread once a helper runs, before
// StartCacheHelper returns; it may hold the starter there. Set while no
// helper starts.
using THelperStartedHook = std::function<void(bool AFrees)>;
void SetHelperStartedHook(THelperStartedHook AHook);
