#pragma once
// Closure types shared by the scope guard and the lite list, the idle
// throttle and two small array helpers.

#include <QList>
#include <QVariantList>
#include <functional>

using TGenProc = std::function<void()>;
using TGenProc1 = std::function<void(void*)>;
using TGenProc2 = std::function<void(void*, void*)>;
using TGenProc3 = std::function<void(void*, void*, void*)>;

// A monotonic millisecond clock (values from 0 up) for the debounce; tests
// install their own.
using TTickSource = std::function<qint64()>;
// Installs ASource (an empty function restores the steady clock) and returns
// the previous one.
TTickSource SetDebounceTickSource(TTickSource ASource);

// The idle throttle on a caller-owned state:
// - the caller arms it by storing any positive value (a change happened);
// - a call on an armed state stamps it with the time (negative) -> false;
// - a call on a stamped state answers true, once, when AIntervalMS (100 when
//   0) has passed since the stamp, and resets the state to 0;
// - a call on state 0 answers false.
// So the work runs once per burst of changes, AIntervalMS after the first
// idle pass that followed the last change.
bool DebounceElapsed(qint64& AState, int AIntervalMS = 0);

// Calls AFunc for each value in order until it sets AStop; the index where it
// stopped, else -1.
using TVarRecFunc = std::function<void(const QVariant& AValue, void* AUserData, bool& AStop)>;
int IterateVarRecs(const QVariantList& AValues, void* AUserData, const TVarRecFunc& AFunc);

bool IntInArray(int AValue, const QList<int>& AArray);
