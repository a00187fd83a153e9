// Debounce and the small array helpers.
#include <gtest/gtest.h>

#include "common/util/bwCu.h"
#include "support/TestSupport.h"

// A state of 0 means idle. Any other value arms the debounce, and the first call replaces it with
// a time stamp. After 50 ticks it has not fired; after 120 ticks it returns true and goes back to
// 0. Starting at tick 0 checks that the stamp is never 0.
TEST(UtilDebounce, ThreePhases)
{
    for (qint64 start : {qint64(0), qint64(1000)}) {
        TMockClock clock(start);
        qint64 state = 0;
        EXPECT_FALSE(DebounceElapsed(state));
        EXPECT_EQ(state, 0);

        state = 1;                           // armed
        EXPECT_FALSE(DebounceElapsed(state));  // stamped
        EXPECT_NE(state, 0) << "a stamp at tick " << start << " must not look idle";
        clock.Advance(50);
        EXPECT_FALSE(DebounceElapsed(state));
        clock.Advance(70);
        EXPECT_TRUE(DebounceElapsed(state));
        EXPECT_EQ(state, 0);
        EXPECT_FALSE(DebounceElapsed(state));
    }
}

// Writing a new value restarts the wait. 250 ticks after re-arming are not enough with an interval
// of 300; 300 ticks are.
TEST(UtilDebounce, ReArmingPostponesAndIntervalIsHonoured)
{
    TMockClock clock(10);
    qint64 state = 1;
    DebounceElapsed(state, 300);
    clock.Advance(250);
    state = 99;  // a new change
    EXPECT_FALSE(DebounceElapsed(state, 300));
    clock.Advance(250);
    EXPECT_FALSE(DebounceElapsed(state, 300));
    clock.Advance(50);
    EXPECT_TRUE(DebounceElapsed(state, 300));
}

TEST(UtilCu, IterateVarRecsAndIntInArray)
{
    int calls = 0;
    // An empty list never calls the callback and gives -1.
    EXPECT_EQ(IterateVarRecs({}, nullptr, [&calls](const QVariant&, void*, bool&) { ++calls; }), -1);
    EXPECT_EQ(calls, 0);
    int seen = 0;
    // The result is the index where the callback set stop: 3.0 is at index 2, after three calls.
    // If stop is never set, the result is -1.
    const int at = IterateVarRecs({1, "two", 3.0, 4}, &seen, [](const QVariant& v, void* user, bool& stop) {
        ++*static_cast<int*>(user);
        stop = v.toDouble() == 3.0;
    });
    EXPECT_EQ(at, 2);
    EXPECT_EQ(seen, 3);
    EXPECT_EQ(IterateVarRecs({1, 2}, nullptr, [](const QVariant&, void*, bool&) {}), -1);

    EXPECT_TRUE(IntInArray(3, {1, 2, 3}));
    EXPECT_FALSE(IntInArray(4, {1, 2, 3}));
    EXPECT_FALSE(IntInArray(0, {}));
}
