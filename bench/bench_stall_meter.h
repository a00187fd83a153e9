#pragma once
// The longest time the event loop of a widget benchmark stood still.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <vector>

// Measures the longest gap between the ticks of a 1 ms timer while it runs,
// and keeps every gap from AKeepMs on (when it began, how long it lasted, in
// ms since Start), so a bench can tell which step stood still.
class TStallMeter : public QObject {
public:
    struct TStall {
        double At;
        double Ms;
    };
    double KeepMs = 30;

    TStallMeter()
    {
        FTimer.setInterval(1);
        FTimer.setTimerType(Qt::PreciseTimer);
        connect(&FTimer, &QTimer::timeout, this, [this] { Tick(); });
    }
    void Start()
    {
        FLongest = 0;
        FStalls.clear();
        FClock.start();
        FLast = 0;
        FTimer.start();
    }
    double Stop()
    {
        Tick();
        FTimer.stop();
        return FLongest;
    }
    const std::vector<TStall>& Stalls() const { return FStalls; }
    // Milliseconds since Start.
    double Now() const { return FClock.nsecsElapsed() / 1e6; }

private:
    void Tick()
    {
        const double now = FClock.nsecsElapsed() / 1e6;
        FLongest = std::max(FLongest, now - FLast);
        if (now - FLast >= KeepMs)
            FStalls.push_back({FLast, now - FLast});
        FLast = now;
    }
    QTimer FTimer;
    QElapsedTimer FClock;
    double FLast = 0;
    double FLongest = 0;
    std::vector<TStall> FStalls;
};
