/*
 * Counts close attempts and refuses a close only to stop a running search, until MaxAttempts.
 */
#include "shell/main/tsCloseQuery.h"

#include "shell/main/tsSearchRunState.h"

TCloseQuery::TVerdict TCloseQuery::Attempt(ISearchRunState* ASearch)
{
    ++FExitAppCount;
    if (FExitAppCount < MaxAttempts && ASearch && ASearch->IsSearching()) {
        ASearch->StopSearch();
        return cqRetry;
    }
    return cqClose;
}
