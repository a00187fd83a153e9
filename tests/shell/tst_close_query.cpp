// The close rule while a search runs, with a search double.

#include <gtest/gtest.h>

#include "shell/main/tsCloseQuery.h"
#include "tst_search_double.h"

TEST(CloseQuery, RetriesWhileSearchingAndClosesAtTheTenthAttempt)
{
    const struct {
        int StopsNeeded;  // -1: the search never stops
        int Attempts;     // attempts until the close goes through
        int Stops;
    } cases[] = {{0, 1, 0}, {1, 2, 1}, {3, 4, 3}, {9, 10, 9}, {-1, 10, 9}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.StopsNeeded);
        TSearchDouble search(c.StopsNeeded);
        TCloseQuery query;
        int attempts = 0;
        TCloseQuery::TVerdict verdict = TCloseQuery::cqRetry;
        while (verdict == TCloseQuery::cqRetry && attempts < 20) {
            verdict = query.Attempt(&search);
            ++attempts;
        }
        EXPECT_EQ(attempts, c.Attempts);
        EXPECT_EQ(search.Stops, c.Stops);
        EXPECT_EQ(query.ExitAppCount(), c.Attempts);
    }
    TCloseQuery noSearch;
    EXPECT_EQ(noSearch.Attempt(nullptr), TCloseQuery::cqClose);
}
