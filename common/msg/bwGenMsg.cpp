/*
 * Implements the message bus declared in bwGenMsg.h. It builds TbwMessage events, finds the target
 * by handle, by object or by registered name, and then either queues the message with postEvent or
 * runs the receiver's WndProc at once through DispatchMsg. DispatchMsg crosses to the target's
 * thread with a blocking queued call and rethrows the handler's exception on the sending side.
 * TGenMessage lends its parameter bag to a TbwMessage for one delivery and takes it back
 * afterwards, so replies written by the handler reach the sender. Its delayed variants hand the
 * bag to the delayed-message manager instead. The name registry holds weak pointers, so a name
 * whose object has died can be registered again.
 */
#include "bwGenMsg.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QThread>
#include <QUuid>

#include "common/base/bwExc.h"
#include "common/msg/bwAppMsgs.h"
#include "common/msg/bwDelayedMsg.h"

namespace {

// Target names, each holding a weak reference to its object. The registry
// lives on the main thread only, so it takes no lock.
TDynVars& registry()
{
    // A function-local static, built on first use. It stores QPointer values, so a destroyed
    // target reads back as null rather than as a dangling pointer.
    static TDynVars targets;
    return targets;
}

// An unknown name yields an invalid QVariant, and its value<QPointer<QObject>>() is a null
// QPointer. So an unknown name and a name whose object has been destroyed both give nullptr.
QObject* registered(const QString& AName)
{
    return registry().Value(AName).value<QPointer<QObject>>().data();
}

}  // namespace

// Runs the receiver's handlers on the receiver's thread. A send from another
// thread blocks on a queued call; the handler's exception travels back to
// the sender.
void DispatchMsg(QObject* ATarget, TbwMessage& AMsg)
{
    // Same thread: WndProc is called directly. An object that is not an IbwMsgReceiver receives
    // nothing, and Result stays at 0.
    if (ATarget->thread() == QThread::currentThread()) {
        if (auto* receiver = dynamic_cast<IbwMsgReceiver*>(ATarget))
            receiver->WndProc(AMsg);
        return;
    }
    // An exception cannot cross the queued call by itself. The handler's exception is caught
    // inside the lambda, stored here, and rethrown on the sending thread once the call returns.
    std::exception_ptr failure;
    // The target may be destroyed before the lambda runs on its thread. The QPointer is tested
    // inside the lambda, so a vanished target is skipped and Result is left untouched.
    QPointer<QObject> alive(ATarget);
    // BlockingQueuedConnection runs the lambda on the target's thread while this thread waits.
    // That is why capturing AMsg, alive and failure by reference holds: all of them outlive the
    // call. The same-thread branch above keeps this path from being taken on the target's own
    // thread.
    QMetaObject::invokeMethod(
        ATarget,
        [&] {
            auto* receiver = alive ? dynamic_cast<IbwMsgReceiver*>(alive.data()) : nullptr;
            if (!receiver)
                return;
            try {
                receiver->WndProc(AMsg);
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure)
        std::rethrow_exception(failure);
}

namespace {

// Decides whether a post can be queued. A widget is its own window, and a receiver may name a
// message window. Any other object answers false and is dispatched at once by DeliverToObject.
bool isQueuedTarget(QObject* AObject, QObject** AWindow)
{
    if (AObject->isWidgetType()) {
        *AWindow = AObject;
        return true;
    }
    if (auto* receiver = dynamic_cast<IbwMsgReceiver*>(AObject)) {
        if (QObject* window = receiver->MsgWindow()) {
            *AWindow = window;
            return true;
        }
    }
    return false;
}

// A QUuid becomes its braced text in upper case, so handlers read GUID parameters as strings.
// Every other value passes unchanged.
QVariant paramValue(const QVariant& AValue)
{
    if (AValue.metaType() == QMetaType::fromType<QUuid>())
        return AValue.value<QUuid>().toString(QUuid::WithBraces).toUpper();
    return AValue;
}

}  // namespace

bool IsGenMsgId(quint32 AMsgId)
{
    // Only the low 16 bits count. For example, 0x00010600 has low bits 0x0600 and is generic,
    // while 0x8000 lies between the two ranges and is not.
    const quint32 low = AMsgId & 0xFFFF;
    return (low >= 0x0500 && low <= 0x7FFF) || (low >= 0x8100 && low <= 0xAFFF);
}

// TbwMessage -------------------------------------------------------------------

TbwMessage::TbwMessage(quint32 AMsgId, qintptr AWParam, qintptr ALParam, std::unique_ptr<TDynVars> AParams)
    : QEvent(EventType()), MsgId(AMsgId), WParam(AWParam), LParam(ALParam), FParams(std::move(AParams))
{
}

TbwMessage::~TbwMessage() = default;

QEvent::Type TbwMessage::EventType()
{
    // The static initializer calls registerEventType once per process. Every TbwMessage carries
    // this type, and Cast compares against it.
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

TbwMessage* TbwMessage::Cast(QEvent* AEvent)
{
    // The static_cast is valid only because the type is checked first. A null event yields
    // nullptr.
    return AEvent && AEvent->type() == EventType() ? static_cast<TbwMessage*>(AEvent) : nullptr;
}

bool TbwMessage::IsGenMessage() const
{
    // Both tests are needed. A plain message whose id happens to fall in the generic ranges is
    // told apart by its LParam not carrying GenMsgTag.
    return IsGenMsgId(MsgId) && LParam == GenMsgTag;
}

QVariant& TbwMessage::Param(const QString& AName)
{
    // Raises when the message has no bag or the bag lacks the name. The returned reference lets a
    // handler write a reply value into the bag.
    Verify(FParams && FParams->Contains(AName), QStringLiteral("Parameter does not exists: %s"), {AName});
    return FParams->DVV(AName);
}

void NoteUnhandledMsg(const TbwMessage&) {}

void DispatchSimpleNotify(TbwMessage& AMsg, const std::function<void(int, int)>& AOnNotify)
{
    // WParam and LParam are narrowed to int, matching the int code and parameter that SimpleNotify
    // puts there.
    if (AMsg.MsgId == AM_SimpleNotify)
        AOnNotify(static_cast<int>(AMsg.WParam), static_cast<int>(AMsg.LParam));
    else
        DefaultHandler(AMsg);
}

// Answers true for every bus message, even when ASelf is not a receiver, so the base class event()
// never sees one. GuardCall is used because a posted message has no sender to rethrow to.
bool ReceiveBusEvent(QObject* ASelf, QEvent* AEvent)
{
    TbwMessage* msg = TbwMessage::Cast(AEvent);
    if (!msg)
        return false;
    if (auto* receiver = dynamic_cast<IbwMsgReceiver*>(ASelf))
        GuardCall([&] { receiver->WndProc(*msg); });
    return true;
}

// Registry -----------------------------------------------------------------------

void RegisterMsgTarget(const QString& AName, QObject* ATargetObject)
{
    // A name whose object is gone may be taken again.
    Verify(!AName.isEmpty() && !registered(AName), QStringLiteral("%s: 此目标已经被注册"), {AName});
    // Checked only after the name. SetValue then overwrites any stale entry under the same name.
    Verify(ATargetObject != nullptr, QStringLiteral(" ATargetObject can not be nil"));
    registry().SetValue(AName, QVariant::fromValue(QPointer<QObject>(ATargetObject)));
}

void UnregisterMsgTarget(const QString& AName)
{
    registry().Remove(AName);
}

bool FindMsgTarget(const QString& AName, QObject** ATargetObject)
{
    // ATargetObject may be null when the caller only wants the yes-or-no answer.
    QObject* obj = registered(AName);
    if (ATargetObject)
        *ATargetObject = obj;
    return obj != nullptr;
}

QObject* GetMsgTarget(const QString& AName)
{
    QObject* obj = nullptr;
    // Raises for an unknown or dead name, so GetMsgTarget never returns nullptr.
    Verify(FindMsgTarget(AName, &obj), QStringLiteral("Can not find the target: %s"), {AName});
    return obj;
}

// Delivery -----------------------------------------------------------------------

qintptr DeliverToWindow(const TbwHandle& AHandle, std::unique_ptr<TbwMessage>& AMsg, bool APost)
{
    // Object() reads the weak handle at this moment; it is null once the window has been
    // destroyed.
    QObject* target = AHandle.Object();
    if (APost) {
        // The message is moved out of AMsg before the null check. So after any post AMsg is null,
        // and for an invalid handle the message is freed here. On success, release() hands
        // ownership to Qt's event queue.
        std::unique_ptr<TbwMessage> msg = std::move(AMsg);
        if (!target)
            return 0;
        QCoreApplication::postEvent(target, msg.release());
        return 1;
    }
    if (!target)
        return 0;
    // A send leaves the message with the caller, who reads Result and any reply parameters from
    // AMsg.
    DispatchMsg(target, *AMsg);
    return AMsg->Result;
}

qintptr DeliverToObject(QObject* AObject, std::unique_ptr<TbwMessage>& AMsg, bool APost)
{
    Verify(AObject != nullptr, QStringLiteral("SendMsgToObject: the target object is nil"));
    QObject* window = nullptr;
    // Widgets and receivers with a message window take the handle path, so a post to them is
    // really queued.
    if (isQueuedTarget(AObject, &window))
        return DeliverToWindow(TbwHandle(window), AMsg, APost);
    // A plain object has no queue: its handlers run now, posted or not.
    if (!APost) {
        DispatchMsg(AObject, *AMsg);
        return AMsg->Result;
    }
    // A post to a plain object still empties AMsg, which keeps the rule that a post takes the
    // message. It is dispatched synchronously here and freed when msg leaves scope.
    std::unique_ptr<TbwMessage> msg = std::move(AMsg);
    DispatchMsg(AObject, *msg);
    return msg->Result;
}

qintptr ForwardMsg(TbwMessage& AReceived, QObject* ATarget, bool APost)
{
    // The received bag is moved, not copied; AReceived holds no bag until it is restored below.
    auto msg = std::make_unique<TbwMessage>(AReceived.MsgId, AReceived.WParam, AReceived.LParam,
                                            AReceived.TakeParams());
    const qintptr result = DeliverToObject(ATarget, msg, APost);
    // After a send msg still exists, so the bag with its replies and the result go back to
    // AReceived. After a post msg is null: the bag has travelled on and AReceived keeps none.
    if (msg) {
        AReceived.SetParams(msg->TakeParams());
        AReceived.Result = msg->Result;
    }
    return result;
}

qintptr SendToWindow(const TbwHandle& AHandle, quint32 AMsgId, qintptr AWParam, bool APost, qintptr ALParam)
{
    auto msg = std::make_unique<TbwMessage>(AMsgId, AWParam, ALParam);
    return DeliverToWindow(AHandle, msg, APost);
}

qintptr SendMsgToObject(QObject* AObject, quint32 AMsgId, qintptr AWParam, qintptr ALParam, bool APost)
{
    auto msg = std::make_unique<TbwMessage>(AMsgId, AWParam, ALParam);
    return DeliverToObject(AObject, msg, APost);
}

qintptr SendAppMsg(QObject* AObject, quint32 AMsgId, qintptr AWParam, qintptr ALParam, bool APost)
{
    return SendMsgToObject(AObject, AMsgId, AWParam, ALParam, APost);
}

qintptr SendMsgToName(const QString& AName, quint32 AMsgId, qintptr AWParam, bool APost, qintptr ALParam)
{
    // GetMsgTarget raises for an unknown name, so no null object reaches SendMsgToObject.
    return SendMsgToObject(GetMsgTarget(AName), AMsgId, AWParam, ALParam, APost);
}

// TGenMessage --------------------------------------------------------------------

void TGenMessage::Init(quint32 AMsgId, const QStringList& AParamNames, const QVariantList& AParamValues)
{
    Verify(AParamNames.size() == AParamValues.size(), QStringLiteral("参数名与参数值数目不相等"));
    MsgId = AMsgId;
    // Any earlier bag is freed and replaced, so a record can be initialised again.
    Params = std::make_unique<TDynVars>();
    for (qsizetype i = 0; i < AParamNames.size(); ++i)
        Params->SetValue(AParamNames[i], paramValue(AParamValues[i]));
    // The flag is sent as LParam, which is what IsGenMessage tests on the receiving side.
    GenMsgFlag = GenMsgTag;
    Result = 0;
}

void TGenMessage::Uninit()
{
    MsgId = 0;
    Params.reset();
    GenMsgFlag = 0;
    Result = 0;
}

void TGenMessage::Validate() const
{
    // After a post or a delayed send the record has lost its bag, so delivering it again without a
    // new Init fails here. A bag with no parameters fails too.
    const bool ok = IsGenMsgId(MsgId) && GenMsgFlag == GenMsgTag && Params && !Params->IsEmpty();
    if (!ok)
        throw EAssertionFailed(QStringLiteral("TGenMessage没有正确初始化! (bwGenMsg)"));
}

QVariant& TGenMessage::Param(const QString& AName)
{
    Verify(Params && Params->Contains(AName), QStringLiteral("Parameter does not exists: %s"), {AName});
    return Params->DVV(AName);
}

void TGenMessage::takeBack(std::unique_ptr<TbwMessage>& AMsg)
{
    // A null AMsg means the bag left with a post, and Params stays empty.
    if (!AMsg)
        return;
    Params = AMsg->TakeParams();
    Result = AMsg->Result;
}

qintptr TGenMessage::deliver(const std::function<qintptr(std::unique_ptr<TbwMessage>&)>& ADeliver)
{
    Validate();
    // The bag is lent to the message for this delivery: WParam is 0 and LParam carries the tag.
    auto msg = std::make_unique<TbwMessage>(MsgId, 0, GenMsgFlag, std::move(Params));
    qintptr result = 0;
    try {
        result = ADeliver(msg);
    } catch (...) {
        // takeBack runs on both paths, so the bag returns to the record even when a send's handler
        // throws.
        takeBack(msg);
        throw;
    }
    takeBack(msg);
    return result;
}

qintptr TGenMessage::GmToTarget(const TbwHandle& ATargetHandle, bool ADoPost)
{
    return deliver([&](std::unique_ptr<TbwMessage>& AMsg) { return DeliverToWindow(ATargetHandle, AMsg, ADoPost); });
}

qintptr TGenMessage::GmToTarget(QObject* ATargetObject, bool ADoPost)
{
    return deliver([&](std::unique_ptr<TbwMessage>& AMsg) { return DeliverToObject(ATargetObject, AMsg, ADoPost); });
}

qintptr TGenMessage::GmToTarget(const QString& ATargetName, bool ADoPost)
{
    // Validated before the lookup, so a bad record fails before GetMsgTarget is reached; the
    // object overload validates again.
    Validate();
    return GmToTarget(GetMsgTarget(ATargetName), ADoPost);
}

void TGenMessage::DelayedGmToTarget(const TbwHandle& ATargetHandle, int ADelayMSec)
{
    Validate();
    // Params moves into the manager's queue, which leaves the record empty; another delayed send
    // needs a fresh Init.
    DelayedMsgMngr().PostDelayedMsg(ATargetHandle, MsgId, 0, GenMsgFlag, ADelayMSec, std::move(Params));
}

void TGenMessage::DelayedGmToTarget(QObject* ATargetObject, int ADelayMSec)
{
    Validate();
    DelayedMsgMngr().PostDelayedMsg(ATargetObject, MsgId, 0, GenMsgFlag, ADelayMSec, std::move(Params));
}

void TGenMessage::DelayedGmToTarget(const QString& ATargetName, int ADelayMSec)
{
    Validate();
    DelayedMsgMngr().PostDelayedMsg(ATargetName, MsgId, 0, GenMsgFlag, ADelayMSec, std::move(Params));
}

// Wrappers -----------------------------------------------------------------------

qintptr SendGenMsg(QObject* AObject, quint32 AMsgId, const QStringList& AParamNames,
                   const QVariantList& AParamValues, bool ADoPost)
{
    // A local record: a bag that comes back from a send is freed when msg goes out of scope, and
    // only the result is returned.
    TGenMessage msg;
    msg.Init(AMsgId, AParamNames, AParamValues);
    return msg.GmToTarget(AObject, ADoPost);
}

void PostAppMsgDelayed(QObject* AObject, quint32 AMsgId, qintptr AWParam, qintptr ALParam, int ADelayMSec)
{
    DelayedMsgMngr().PostDelayedMsg(AObject, AMsgId, AWParam, ALParam, ADelayMSec);
}

void PostGenMsgDelayed(QObject* AObject, quint32 AMsgId, const QStringList& AParamNames,
                       const QVariantList& AParamValues, int ADelayMSec)
{
    TGenMessage msg;
    msg.Init(AMsgId, AParamNames, AParamValues);
    msg.DelayedGmToTarget(AObject, ADelayMSec);
}

void SimpleNotify(QObject* ATarget, int ANotifyCode, int ANotifyParam, int ADelayMSec)
{
    // A zero delay posts through SendAppMsg. For a plain object without a message window, that
    // still runs the handler at once. Any other delay goes through the delayed queue.
    if (ADelayMSec == 0)
        SendAppMsg(ATarget, AM_SimpleNotify, ANotifyCode, ANotifyParam, true);
    else
        PostAppMsgDelayed(ATarget, AM_SimpleNotify, ANotifyCode, ANotifyParam, ADelayMSec);
}

QVariant VarFromObject(QObject* AObject)
{
    return QVariant::fromValue(AObject);
}

QObject* VarToObject(const QVariant& AValue)
{
    // Only a QVariant holding exactly QObject* converts. One holding a subclass pointer type, or
    // anything else, yields nullptr.
    return AValue.metaType() == QMetaType::fromType<QObject*>() ? AValue.value<QObject*>() : nullptr;
}

QVariant VarFromPointer(void* APointer)
{
    return QVariant::fromValue(APointer);
}

void* VarToPointer(const QVariant& AValue)
{
    // As with VarToObject, only a QVariant whose type is exactly void* gives a pointer; anything
    // else gives nullptr.
    return AValue.metaType() == QMetaType::fromType<void*>() ? AValue.value<void*>() : nullptr;
}

// Waiting ---------------------------------------------------------------------------

bool WaitKeepingEvents(const std::function<bool()>& ADone, int ATimeoutMs)
{
    // Waits for ever unless a non-negative timeout is given. With 0, events are processed and
    // ADone is tested once before the expiry check returns false.
    QDeadlineTimer deadline(QDeadlineTimer::Forever);
    if (ATimeoutMs >= 0)
        deadline.setRemainingTime(ATimeoutMs);
    for (;;) {
        // User input is excluded so the user cannot start new work while the main thread waits;
        // worker sends and posted messages are still served.
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        if (ADone())
            return true;
        if (deadline.hasExpired())
            return false;
        // A 1 ms sleep between passes keeps the loop from spinning the CPU.
        QThread::msleep(1);
    }
}

bool WaitForThread(QThread* AThread, int ATimeoutMs)
{
    // Events are served while isRunning is polled, so a worker blocked in a send to the main
    // thread is answered and can finish.
    if (!WaitKeepingEvents([AThread] { return !AThread->isRunning(); }, ATimeoutMs))
        return false;
    // Reached only once isRunning is false, so wait() joins a thread that has already left its
    // run.
    AThread->wait();
    return true;
}
