#pragma once
// The delayed-message manager: one timer over a queue of pending messages.
// Every tick counts each record down by the timer's interval in queue order
// and delivers at most one record per tick, so timing is by ticks, not by
// the clock: a delay of up to one interval is due at the first tick, and
// records that fall due together leave one per tick in queue order.
// Main thread only.

#include <QString>
#include <QtGlobal>
#include <functional>
#include <memory>
#include <vector>

#include "common/msg/bwGenMsg.h"

// The tick source. Enabling a running timer keeps its period; tests put a
// manual timer in place of the Qt one.
class IbwTickTimer {
public:
    virtual ~IbwTickTimer() = default;
    virtual void SetOnTick(std::function<void()> AOnTick) = 0;
    virtual int Interval() const = 0;
    virtual void Enable() = 0;
    virtual void Disable() = 0;
    virtual bool Enabled() const = 0;
};

std::unique_ptr<IbwTickTimer> MakeQtTickTimer(int AIntervalMs);

class TDelayedMsgMngr {
public:
    static constexpr int TimerInterval = 50;

    // Without a timer a 50 ms Qt timer is used.
    explicit TDelayedMsgMngr(std::unique_ptr<IbwTickTimer> ATimer = nullptr);
    ~TDelayedMsgMngr();
    TDelayedMsgMngr(const TDelayedMsgMngr&) = delete;
    TDelayedMsgMngr& operator=(const TDelayedMsgMngr&) = delete;

    // Queue one message; a generic message brings its bag. A name is looked
    // up when the message is delivered, cut to 63 characters.
    void PostDelayedMsg(const TbwHandle& ATargetHandle, quint32 AMsgId, qintptr AWParam, qintptr ALParam,
                        int ADelayMSec, std::unique_ptr<TDynVars> AParams = nullptr);
    void PostDelayedMsg(QObject* ATargetObject, quint32 AMsgId, qintptr AWParam, qintptr ALParam, int ADelayMSec,
                        std::unique_ptr<TDynVars> AParams = nullptr);
    void PostDelayedMsg(const QString& ATargetName, quint32 AMsgId, qintptr AWParam, qintptr ALParam,
                        int ADelayMSec, std::unique_ptr<TDynVars> AParams = nullptr);

    int Count() const { return static_cast<int>(FMsgList.size()); }
    bool TimerEnabled() const { return FTimer1->Enabled(); }

    // One tick. A record whose delivery fails is dropped and the error
    // raised; the timer is then left running.
    void Timer1Timer();

private:
    struct TRecord;
    void append(std::unique_ptr<TRecord> ARecord);
    void deliver(TRecord& ARecord);

    std::unique_ptr<IbwTickTimer> FTimer1;
    std::vector<std::unique_ptr<TRecord>> FMsgList;
};

// The single manager, made on first use and freed with the application.
TDelayedMsgMngr& DelayedMsgMngr();

// Stands in for the idle passes of one owner window: Need() marks a change
// and sees that one wake-up (AM_WakeUp) is on its way; the owner's AM_WakeUp
// handler calls WakeUp(), which answers true once the last change has rested
// for the quiet time and keeps one wake-up coming until then. However often
// Need() is called, the owner has at most one wake-up queued, so a burst of
// changes does not flood the shared queue that every delayed message waits
// in. The quiet time is DebounceElapsed's interval (0: its default). Main
// thread only.
class TDelayedWakeUp {
public:
    explicit TDelayedWakeUp(QObject* AOwner, int AFirstDelayMs = 300, int ARetryMs = 100, int AQuietMs = 0);

    void Need();
    bool WakeUp();
    // The work was done another way: the chain ends at the next wake-up.
    void Done() { FState = 0; }
    bool Pending() const { return FState != 0; }

private:
    void post(int ADelayMs);

    QObject* FOwner;
    int FFirstDelayMs;
    int FRetryMs;
    int FQuietMs;
    qint64 FState = 0;  // the debounce state of DebounceElapsed
    bool FQueued = false;
};
