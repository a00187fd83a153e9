/*
 * Implements the module base. Messages that reach WndProc go through the simple-notify dispatcher
 * to the overridable HandleSimpleNotify. Notifications fan out to info targets held as guarded
 * pointers, so a destroyed target drops out without being removed.
 */
#include "bwModule.h"

#include "common/base/bwExc.h"

TQuarnModule::TQuarnModule(QObject* AOwner, void* P2, void* P3)
    : TbwMsgHost<QObject>(AOwner), Param2(P2), Param3(P3)
{
}

TQuarnModule::~TQuarnModule() = default;

void TQuarnModule::WndProc(TbwMessage& AMsg)
{
    DispatchSimpleNotify(AMsg, [this](int ACode, int AParam) { HandleSimpleNotify(ACode, AParam); });
}

void TQuarnModule::HandleSimpleNotify(int, int) {}

void TQuarnModule::AcceptInfoTarget(QObject* ATarget)
{
    // The duplicate check looks only at live targets, and a nil target is ignored.
    if (ATarget && !InfoTargets().contains(ATarget))
        FInfoTargets.append(ATarget);
}

void TQuarnModule::RemoveInfoTarget(QObject* AInfoTarget)
{
    // Besides AInfoTarget, this also prunes entries whose object has already been destroyed.
    FInfoTargets.removeIf([&](const QPointer<QObject>& p) { return p.isNull() || p.data() == AInfoTarget; });
}

QList<QObject*> TQuarnModule::InfoTargets() const
{
    QList<QObject*> list;
    for (const QPointer<QObject>& p : FInfoTargets)
        if (p)
            list.append(p.data());
    return list;
}

// An explicit target gets the message alone. Otherwise a freshly built list of the live targets is
// returned, so a handler that adds or removes targets does not disturb the loop over them.
QList<QObject*> TQuarnModule::targetsFor(QObject* ATarget) const
{
    return ATarget ? QList<QObject*>{ATarget} : InfoTargets();
}

void TQuarnModule::NotifyUI(quint32 AMsgId, qintptr AWParam, qintptr ALParam, QObject* ATarget)
{
    for (QObject* target : targetsFor(ATarget))
        SendAppMsg(target, AMsgId, AWParam, ALParam, true);
}

void TQuarnModule::NotifyUI(quint32 AMsgId, const QStringList& AParamNames, const QVariantList& AParamValues,
                            QObject* ATarget)
{
    // A posted bag belongs to the one handler that receives it.
    for (QObject* target : targetsFor(ATarget))
        SendGenMsg(target, AMsgId, AParamNames, AParamValues, true);
}

void TQuarnModule::MessageUI(TbwMessage& ABizMessage, QObject* ATarget)
{
    for (QObject* target : targetsFor(ATarget))
        DispatchMsg(target, ABizMessage);
}

void TQuarnModule::MessageUI(quint32, const QStringList&, const QVariantList&, QObject*)
{
    RaiseNotImplemented(QStringLiteral("TQuarnModule.MessageUI #2"));
}
