/*
 * Queues messages for later delivery and counts their delays down on one shared tick timer. Each
 * post becomes a record aimed at a handle, a guarded object or a target name. Each tick subtracts
 * the interval, delivers at most one due record and stops the timer once the queue is empty. The
 * manager is one lazily made instance, and TDelayedWakeUp queues AM_WakeUp to its owner through it
 * without stacking duplicates.
 */
#include "bwDelayedMsg.h"

#include <QCoreApplication>
#include <QTimer>

#include "common/base/bwExc.h"
#include "common/base/bwLogger.h"
#include "common/msg/bwAppMsgs.h"
#include "common/util/bwCu.h"

namespace {

class TQtTickTimer : public IbwTickTimer {
public:
    explicit TQtTickTimer(int AIntervalMs)
    {
        FTimer.setInterval(AIntervalMs);
        // The handler is checked on each tick because the manager clears it in its destructor.
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            if (FOnTick)
                FOnTick();
        });
    }
    void SetOnTick(std::function<void()> AOnTick) override { FOnTick = std::move(AOnTick); }
    int Interval() const override { return FTimer.interval(); }
    void Enable() override
    {
        // Starting a QTimer that is already active restarts its interval, so a post while the
        // timer runs leaves the tick phase unchanged.
        if (!FTimer.isActive())
            FTimer.start();
    }
    void Disable() override { FTimer.stop(); }
    bool Enabled() const override { return FTimer.isActive(); }

private:
    QTimer FTimer;
    std::function<void()> FOnTick;
};

enum class TTargetKind : quint8 { Handle = 0, Object = 1, Name = 2 };

constexpr int MaxTargetNameLength = 63;

TDelayedMsgMngr* gMngr = nullptr;

void freeManager()
{
    delete gMngr;
    gMngr = nullptr;
}

}  // namespace

std::unique_ptr<IbwTickTimer> MakeQtTickTimer(int AIntervalMs)
{
    return std::make_unique<TQtTickTimer>(AIntervalMs);
}

struct TDelayedMsgMngr::TRecord {
    quint32 MsgId = 0;
    qintptr WParam = 0;
    qintptr LParam = 0;
    int Remaining = 0;
    TTargetKind Kind = TTargetKind::Object;
    // A QPointer reads null once its object is destroyed, which lets delivery to an object detect
    // a target that is gone.
    QPointer<QObject> Target;  // handle or object
    QString TargetName;
    std::unique_ptr<TDynVars> Params;
};

TDelayedMsgMngr::TDelayedMsgMngr(std::unique_ptr<IbwTickTimer> ATimer)
    : FTimer1(ATimer ? std::move(ATimer) : MakeQtTickTimer(TimerInterval))
{
    FTimer1->Disable();
    FTimer1->SetOnTick([this] { GuardCall([this] { Timer1Timer(); }); });
}

TDelayedMsgMngr::~TDelayedMsgMngr()
{
    // Clears the tick handler, whose lambda captures this, before the timer member is destroyed.
    FTimer1->SetOnTick(nullptr);
}

void TDelayedMsgMngr::append(std::unique_ptr<TRecord> ARecord)
{
    FMsgList.push_back(std::move(ARecord));
    FTimer1->Enable();
}

void TDelayedMsgMngr::PostDelayedMsg(const TbwHandle& ATargetHandle, quint32 AMsgId, qintptr AWParam,
                                     qintptr ALParam, int ADelayMSec, std::unique_ptr<TDynVars> AParams)
{
    auto rec = std::make_unique<TRecord>();
    *rec = TRecord{AMsgId, AWParam, ALParam, ADelayMSec, TTargetKind::Handle, ATargetHandle.Object(), {},
                   std::move(AParams)};
    append(std::move(rec));
}

void TDelayedMsgMngr::PostDelayedMsg(QObject* ATargetObject, quint32 AMsgId, qintptr AWParam, qintptr ALParam,
                                     int ADelayMSec, std::unique_ptr<TDynVars> AParams)
{
    auto rec = std::make_unique<TRecord>();
    *rec = TRecord{AMsgId, AWParam, ALParam, ADelayMSec, TTargetKind::Object, ATargetObject, {},
                   std::move(AParams)};
    append(std::move(rec));
}

void TDelayedMsgMngr::PostDelayedMsg(const QString& ATargetName, quint32 AMsgId, qintptr AWParam, qintptr ALParam,
                                     int ADelayMSec, std::unique_ptr<TDynVars> AParams)
{
    auto rec = std::make_unique<TRecord>();
    *rec = TRecord{AMsgId, AWParam, ALParam, ADelayMSec, TTargetKind::Name, nullptr,
                   ATargetName.left(MaxTargetNameLength), std::move(AParams)};
    append(std::move(rec));
}

void TDelayedMsgMngr::Timer1Timer()
{
    const int interval = FTimer1->Interval();
    const size_t n = FMsgList.size();
    for (size_t i = 0; i < n; ++i) {
        TRecord& rec = *FMsgList[i];
        // With an interval of 100 ms, a delay of 500 ms is delivered on the fifth tick, and a
        // delay of 0 or less on the first tick. Only records up to the delivered one are counted
        // down on a tick.
        rec.Remaining -= interval;
        if (rec.Remaining > 0)
            continue;
        // Out of the list before delivery: a handler may queue new records,
        // and a failed delivery must not be retried.
        std::unique_ptr<TRecord> due = std::move(FMsgList[i]);
        FMsgList.erase(FMsgList.begin() + static_cast<std::ptrdiff_t>(i));
        deliver(*due);
        break;
    }
    // The check comes after delivery, so records queued by a handler keep the timer running.
    if (FMsgList.empty())
        FTimer1->Disable();
    else
        FTimer1->Enable();
}

void TDelayedMsgMngr::deliver(TRecord& ARecord)
{
    // The message takes over the record's parameter bag.
    auto msg = std::make_unique<TbwMessage>(ARecord.MsgId, ARecord.WParam, ARecord.LParam, std::move(ARecord.Params));
    switch (ARecord.Kind) {
    case TTargetKind::Handle:
        Verify(DeliverToWindow(TbwHandle(ARecord.Target.data()), msg, true) != 0,
               QStringLiteral("TDelayedMsgMngr.Timer1Timer: PostMessage failed,请检查目标句柄是否还有效"));
        break;
    case TTargetKind::Object:
        // The sender may have gone since it queued the message.
        if (!ARecord.Target) {
            if (TbwLogger* log = logger())
                log->Warning("Delayed message 0x%x dropped: its target object is gone", {ARecord.MsgId});
            return;
        }
        DeliverToObject(ARecord.Target.data(), msg, true);
        break;
    case TTargetKind::Name:
        // A named target is resolved only at delivery, so the name may refer to an object made
        // after the post.
        DeliverToObject(GetMsgTarget(ARecord.TargetName), msg, true);
        break;
    }
}

TDelayedMsgMngr& DelayedMsgMngr()
{
    if (!gMngr) {
        gMngr = new TDelayedMsgMngr();
        // qAddPostRoutine runs freeManager when the QCoreApplication is destroyed, and the pointer
        // is reset so a later call makes a fresh manager.
        qAddPostRoutine(freeManager);
    }
    return *gMngr;
}

// TDelayedWakeUp ------------------------------------------------------------

TDelayedWakeUp::TDelayedWakeUp(QObject* AOwner, int AFirstDelayMs, int ARetryMs, int AQuietMs)
    : FOwner(AOwner), FFirstDelayMs(AFirstDelayMs), FRetryMs(ARetryMs), FQuietMs(AQuietMs)
{
}

void TDelayedWakeUp::Need()
{
    // A need raised while a wake-up is queued only sets the state, and the queued message covers
    // it.
    FState = 1;
    if (!FQueued)
        post(FFirstDelayMs);
}

bool TDelayedWakeUp::WakeUp()
{
    // Cleared first, so a retry posted below marks the wake-up as queued again.
    FQueued = false;
    if (DebounceElapsed(FState, FQuietMs))
        return true;
    if (FState != 0)
        post(FRetryMs);
    return false;
}

void TDelayedWakeUp::post(int ADelayMs)
{
    DelayedMsgMngr().PostDelayedMsg(FOwner, AM_WakeUp, 0, 0, ADelayMs);
    FQueued = true;
}
