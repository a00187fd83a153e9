#pragma once
// The message bus. Components in different subsystems do not call one
// another; they exchange messages addressed by object, by "window" (a weak
// handle that stands in for a window handle) or by a registered target name.
// A message is plain (two integers) or generic (named parameters in a bag).
// It is sent (the caller waits and may read replies), posted (queued) or
// delayed (queued in the delayed-message manager, see bwDelayedMsg.h).
//
// Receivers implement IbwMsgReceiver::WndProc, one branch per message id,
// and route posted messages from their event() through ReceiveBusEvent (the
// TbwMsgHost template does both for any QObject class).
//
// Everything here runs on the main thread, except that a worker thread may
// post or send to a handle; such a send blocks the worker until the main
// thread has handled it.

#include <QEvent>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>
#include <functional>
#include <memory>

#include "common/base/bwDynVars.h"

class QThread;

// The tag that marks a generic message (travels in LParam).
constexpr qintptr GenMsgTag = 0x7531FDB9;

// The low 16 bits of the id lie in 0x0500..0x7FFF or 0x8100..0xAFFF.
bool IsGenMsgId(quint32 AMsgId);

// One message in flight: id, WParam, LParam, the result the handler sets and,
// for a generic message, the parameter bag, which the message owns.
class TbwMessage : public QEvent {
public:
    TbwMessage(quint32 AMsgId, qintptr AWParam, qintptr ALParam, std::unique_ptr<TDynVars> AParams = nullptr);
    ~TbwMessage() override;

    static QEvent::Type EventType();
    // The message when AEvent is one, else nullptr.
    static TbwMessage* Cast(QEvent* AEvent);

    quint32 MsgId;
    qintptr WParam;
    qintptr LParam;
    qintptr Result = 0;

    TDynVars* Params() const { return FParams.get(); }
    std::unique_ptr<TDynVars> TakeParams() { return std::move(FParams); }
    void SetParams(std::unique_ptr<TDynVars> AParams) { FParams = std::move(AParams); }

    // A generic message: a generic id tagged in LParam.
    bool IsGenMessage() const;
    // A parameter of a generic message; raises when absent.
    QVariant& Param(const QString& AName);

private:
    std::unique_ptr<TDynVars> FParams;
};

// Implemented by every object that handles bus messages.
class IbwMsgReceiver {
public:
    virtual ~IbwMsgReceiver() = default;
    // The message handlers, one branch per id; other ids go to DefaultHandler.
    virtual void WndProc(TbwMessage& AMsg) = 0;
    // The object a post to this receiver is queued on, like a data module's
    // hidden window; nullptr means posts are dispatched at once (widgets are
    // queued anyway, being windows).
    virtual QObject* MsgWindow() { return nullptr; }
};

// Handed every message that no handler of a receiver took. Does nothing.
void NoteUnhandledMsg(const TbwMessage& AMsg);
// What a receiver's WndProc does with an id it does not handle.
inline void DefaultHandler(TbwMessage& AMsg) { NoteUnhandledMsg(AMsg); }

// The handling of the base forms and data modules: AM_SimpleNotify goes to
// AOnNotify(NotifyCode, NotifyParam), every other id to DefaultHandler.
void DispatchSimpleNotify(TbwMessage& AMsg, const std::function<void(int, int)>& AOnNotify);

// For a receiver's event(): runs WndProc for a posted bus message (guarded:
// exceptions go to the exception hook) and answers true; false for any
// other event.
bool ReceiveBusEvent(QObject* ASelf, QEvent* AEvent);

// Makes any QObject class a receiver whose posted messages reach WndProc.
template <class TBase>
class TbwMsgHost : public TBase, public IbwMsgReceiver {
public:
    using TBase::TBase;
    void WndProc(TbwMessage& AMsg) override { DefaultHandler(AMsg); }

protected:
    bool event(QEvent* AEvent) override { return ReceiveBusEvent(this, AEvent) || TBase::event(AEvent); }
};

// A window handle: a weak reference to the object that takes the messages.
// Posting to it always queues; a handle whose object is gone is invalid.
class TbwHandle {
public:
    TbwHandle() = default;
    explicit TbwHandle(QObject* AObject) : FObject(AObject) {}
    QObject* Object() const { return FObject.data(); }
    bool IsValid() const { return !FObject.isNull(); }

private:
    QPointer<QObject> FObject;
};

// Registry of target names (case-insensitive ASCII) -------------------------
void RegisterMsgTarget(const QString& AName, QObject* ATargetObject);
void UnregisterMsgTarget(const QString& AName);
QObject* GetMsgTarget(const QString& AName);
bool FindMsgTarget(const QString& AName, QObject** ATargetObject = nullptr);

// Plain delivery -------------------------------------------------------------
// Post: 1 when queued, 0 when the handle is invalid. Send: the handler's
// result (0 for an invalid handle or an object that handles nothing).
qintptr SendToWindow(const TbwHandle& AHandle, quint32 AMsgId, qintptr AWParam, bool APost, qintptr ALParam);
// Widgets and receivers with a message window get SendToWindow; any other
// object has its handlers run at once, also when APost is set.
qintptr SendMsgToObject(QObject* AObject, quint32 AMsgId, qintptr AWParam, qintptr ALParam, bool APost);
qintptr SendAppMsg(QObject* AObject, quint32 AMsgId, qintptr AWParam, qintptr ALParam, bool APost);
qintptr SendMsgToName(const QString& AName, quint32 AMsgId, qintptr AWParam, bool APost, qintptr ALParam);

// Delivery of a built message. A post takes the message (AMsg becomes null);
// a send leaves it with the caller, holding the result and reply parameters.
// A handler's exception reaches the sender of a send (also across threads)
// and the exception hook for a post.
qintptr DeliverToWindow(const TbwHandle& AHandle, std::unique_ptr<TbwMessage>& AMsg, bool APost);
qintptr DeliverToObject(QObject* AObject, std::unique_ptr<TbwMessage>& AMsg, bool APost);
// Runs an object's handlers now, whatever kind of object it is (a send from
// another thread blocks until the object's thread has run them).
void DispatchMsg(QObject* AObject, TbwMessage& AMsg);
// Passes a received generic message on with the same bag.
qintptr ForwardMsg(TbwMessage& AReceived, QObject* ATarget, bool APost);

// Generic messages -------------------------------------------------------------
// The sender's record of a generic message. After a post the bag travels
// with the message; after a send it is back here with the replies, and is
// freed with the record or by Uninit.
class TGenMessage {
public:
    TGenMessage() = default;
    TGenMessage(const TGenMessage&) = delete;
    TGenMessage& operator=(const TGenMessage&) = delete;

    quint32 MsgId = 0;
    std::unique_ptr<TDynVars> Params;
    qintptr GenMsgFlag = 0;
    qintptr Result = 0;

    // Names and values pair up in order; a QUuid travels as its braced text.
    void Init(quint32 AMsgId, const QStringList& AParamNames, const QVariantList& AParamValues);
    void Uninit();
    // Fails an assertion unless the record is a generic message with at
    // least one parameter.
    void Validate() const;
    QVariant& Param(const QString& AName);

    qintptr GmToTarget(const TbwHandle& ATargetHandle, bool ADoPost);
    qintptr GmToTarget(QObject* ATargetObject, bool ADoPost);
    qintptr GmToTarget(const QString& ATargetName, bool ADoPost);
    void DelayedGmToTarget(const TbwHandle& ATargetHandle, int ADelayMSec);
    void DelayedGmToTarget(QObject* ATargetObject, int ADelayMSec);
    void DelayedGmToTarget(const QString& ATargetName, int ADelayMSec);

private:
    qintptr deliver(const std::function<qintptr(std::unique_ptr<TbwMessage>&)>& ADeliver);
    void takeBack(std::unique_ptr<TbwMessage>& AMsg);
};

// Wrappers the application's units call ------------------------------------------
qintptr SendGenMsg(QObject* AObject, quint32 AMsgId, const QStringList& AParamNames,
                   const QVariantList& AParamValues, bool ADoPost);
void PostAppMsgDelayed(QObject* AObject, quint32 AMsgId, qintptr AWParam, qintptr ALParam, int ADelayMSec);
void PostGenMsgDelayed(QObject* AObject, quint32 AMsgId, const QStringList& AParamNames,
                       const QVariantList& AParamValues, int ADelayMSec);
// AM_SimpleNotify: posted at once when ADelayMSec is 0, else delayed.
void SimpleNotify(QObject* ATarget, int ANotifyCode, int ANotifyParam, int ADelayMSec = 0);

// Object and pointer values in a bag.
QVariant VarFromObject(QObject* AObject);
QObject* VarToObject(const QVariant& AValue);
QVariant VarFromPointer(void* APointer);
void* VarToPointer(const QVariant& AValue);

// Waiting on the main thread ------------------------------------------------------
// Waits until ADone holds, serving the main thread's queued work meanwhile
// (sends from workers, posted messages; not user input). False on timeout
// (a negative timeout waits for ever).
bool WaitKeepingEvents(const std::function<bool()>& ADone, int ATimeoutMs = -1);
// Waits for a thread to finish while serving events, so a worker blocked in
// a send to the main thread is answered.
bool WaitForThread(QThread* AThread, int ATimeoutMs = -1);
