#pragma once
// Receivers and a manual tick timer for the message-bus tests.

#include <QList>
#include <QObject>
#include <QStringList>
#include <functional>

#include "common/base/bwExc.h"
#include "common/msg/bwDelayedMsg.h"
#include "common/msg/bwGenMsg.h"

// The message of what AFn raises.
template <class TFn>
QString RaisedText(TFn AFn)
{
    try {
        AFn();
    } catch (const std::exception& e) {
        return ExceptionMessage(e);
    }
    return QStringLiteral("<nothing raised>");
}

// A plain object: its handlers run at once, also for posts.
class TMsgProbe : public TbwMsgHost<QObject> {
public:
    QList<quint32> Ids;
    std::function<void(TbwMessage&)> OnMsg;
    void WndProc(TbwMessage& AMsg) override
    {
        Ids.append(AMsg.MsgId);
        if (OnMsg)
            OnMsg(AMsg);
    }
};

// A receiver with a message queue of its own, like a data module.
class TQueuedProbe : public TMsgProbe {
public:
    QObject* MsgWindow() override { return this; }
};

// Ticks only when the test advances its clock.
class TManualTickTimer : public IbwTickTimer {
public:
    qint64 Now = 0;
    int Starts = 0;
    void SetOnTick(std::function<void()> AOnTick) override { FOnTick = std::move(AOnTick); }
    int Interval() const override { return 50; }
    void Enable() override
    {
        if (FOn)
            return;
        FOn = true;
        FNext = Now + 50;
        ++Starts;
    }
    void Disable() override { FOn = false; }
    bool Enabled() const override { return FOn; }
    void Advance(int AMs)
    {
        const qint64 end = Now + AMs;
        while (FOn && FNext <= end) {
            Now = FNext;
            FNext += 50;
            if (FOnTick)
                FOnTick();
        }
        Now = end;
    }

private:
    bool FOn = false;
    qint64 FNext = 0;
    std::function<void()> FOnTick;
};

// Collects what reaches the exception hook while alive.
class THookedErrors {
public:
    THookedErrors()
    {
        FPrevious = SetExceptionHook([this](std::exception_ptr AExc) {
            try {
                std::rethrow_exception(AExc);
            } catch (const std::exception& e) {
                Messages.append(ExceptionMessage(e));
            }
        });
    }
    ~THookedErrors() { SetExceptionHook(FPrevious); }
    QStringList Messages;

private:
    TExceptionHook FPrevious;
};
