/*
 * Provides the debounce's millisecond clock, which tests can replace, plus two small list helpers.
 * DebounceElapsed reads the clock through nowTicks, which prefers an installed source over the
 * steady timer.
 */
#include "common/util/bwCu.h"

#include <QElapsedTimer>

namespace {
qint64 steadyTicks()
{
    // Started on the first call, so steady ticks count from the first clock query, not from
    // program start.
    static QElapsedTimer timer = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return timer.elapsed();
}

TTickSource& tickSource()
{
    static TTickSource source;
    return source;
}

qint64 nowTicks()
{
    const TTickSource& source = tickSource();
    // An empty installed function falls back to the steady clock.
    return source ? source() : steadyTicks();
}
}  // namespace

TTickSource SetDebounceTickSource(TTickSource ASource)
{
    TTickSource previous = std::move(tickSource());
    tickSource() = std::move(ASource);
    return previous;
}

bool DebounceElapsed(qint64& AState, int AIntervalMS)
{
    if (AState == 0)
        return false;
    // The stamp is shifted by one so that a stamp taken at tick 0 is still
    // negative and cannot be mistaken for the idle state.
    const qint64 now = nowTicks() + 1;
    if (AState > 0) {
        AState = -now;
        return false;
    }
    const qint64 interval = AIntervalMS == 0 ? 100 : AIntervalMS;
    // Example: stamped at now 1000, the state is -1000; at now 1099 the sum is 99, under 100, so
    // false; at 1100 it is 100, so true and the state resets.
    if (now + AState >= interval) {
        AState = 0;
        return true;
    }
    return false;
}

int IterateVarRecs(const QVariantList& AValues, void* AUserData, const TVarRecFunc& AFunc)
{
    for (int i = 0; i < AValues.size(); ++i) {
        // Reset for each value, so a stop set in one call never carries into the next.
        bool stop = false;
        AFunc(AValues.at(i), AUserData, stop);
        if (stop)
            return i;
    }
    return -1;
}

bool IntInArray(int AValue, const QList<int>& AArray)
{
    return AArray.contains(AValue);
}
