#pragma once
// The longest time the event loop of a widget benchmark stood still.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>

// Measures the longest gap between the ticks of a 1 ms timer while it runs.
class TStallMeter : public QObject {
public:
    TStallMeter()
    {
        FTimer.setInterval(1);
        FTimer.setTimerType(Qt::PreciseTimer);
        connect(&FTimer, &QTimer::timeout, this, [this] { Tick(); });
    }
    void Start()
    {
        FLongest = 0;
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

private:
    void Tick()
    {
        const double now = FClock.nsecsElapsed() / 1e6;
        FLongest = std::max(FLongest, now - FLast);
        FLast = now;
    }
    QTimer FTimer;
    QElapsedTimer FClock;
    double FLast = 0;
    double FLongest = 0;
};
