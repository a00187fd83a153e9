#pragma once
// The base of every data module (docbase modules, the editor module, the
// utility modules). A module has no window, but posted messages queue on it
// as on a window and reach its handlers on the main thread. It keeps a list
// of objects that want its notifications.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QVariantList>
#include <memory>

#include "common/memtable/bwDbComm.h"
#include "common/msg/bwGenMsg.h"

class TQuarnModule : public TbwMsgHost<QObject> {
    Q_OBJECT
public:
    // Every descendant takes the same arguments: the owner and two caller
    // pointers it interprets itself (by convention P2 is a parameter record).
    explicit TQuarnModule(QObject* AOwner = nullptr, void* P2 = nullptr, void* P3 = nullptr);
    ~TQuarnModule() override;

    void* Param2 = nullptr;
    void* Param3 = nullptr;

    // The handle messages are posted to.
    TbwHandle Handle() { return TbwHandle(this); }
    QObject* MsgWindow() override { return this; }

    // Handles AM_SimpleNotify; descendants add their ids and call this last.
    void WndProc(TbwMessage& AMsg) override;
    virtual void HandleSimpleNotify(int ANotifyCode, int ANotifyParam);
    virtual int Execute() { return 0; }

    // Operations on a dataset the module owns; the base applies the default
    // dataset rules, a module overrides them to add its own.
    virtual bool CanAlter(const TMemTableEh& ADataSet, TDataAlterMode AMode) { return DefCanAlter(ADataSet, AMode); }
    virtual bool CanNavigate(const TMemTableEh& ADataSet, TDataNavMode ANavMode)
    {
        return DefCanNavigate(ADataSet, ANavMode);
    }
    virtual void DataAlter(TMemTableEh& ADataSet, TDataAlterMode AMode) { DefDataAlter(ADataSet, AMode); }
    virtual void DataNavigate(TMemTableEh& ADataSet, TDataNavMode ANavMode) { DefDataNavigate(ADataSet, ANavMode); }

    // Creates a module of the class, runs Execute and frees the module, also
    // when Execute raises.
    template <class TModule>
    static int Run(QObject* AOwner = nullptr, void* P2 = nullptr, void* P3 = nullptr)
    {
        std::unique_ptr<TQuarnModule> module(new TModule(AOwner, P2, P3));
        return module->Execute();
    }

    // Objects told of the module's notifications (no duplicates, no nil).
    void AcceptInfoTarget(QObject* ATarget);
    void RemoveInfoTarget(QObject* AInfoTarget);
    QList<QObject*> InfoTargets() const;

    // Posts a plain message to ATarget, or to every info target in order.
    void NotifyUI(quint32 AMsgId, qintptr AWParam, qintptr ALParam, QObject* ATarget = nullptr);
    // The same with a generic message; each target gets its own bag.
    void NotifyUI(quint32 AMsgId, const QStringList& AParamNames, const QVariantList& AParamValues,
                  QObject* ATarget = nullptr);
    // Runs ATarget's handlers on the message now, or each info target's in turn.
    void MessageUI(TbwMessage& ABizMessage, QObject* ATarget = nullptr);
    // Not provided: raises "Doesn't implement: %s".
    [[noreturn]] void MessageUI(quint32 AMsgId, const QStringList& AParamNames, const QVariantList& AParamValues,
                                QObject* ATarget = nullptr);

private:
    QList<QObject*> targetsFor(QObject* ATarget) const;
    QList<QPointer<QObject>> FInfoTargets;
};
