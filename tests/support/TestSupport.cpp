#include "TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <cstdlib>

#include "common/msg/bwDelayedMsg.h"

TTempHome::TTempHome()
{
    if (qEnvironmentVariableIsSet("VELLUMBOOK_HOME"))
        FPrevious = qgetenv("VELLUMBOOK_HOME");
    qputenv("VELLUMBOOK_HOME", QFile::encodeName(FDir.path()));
}

TTempHome::~TTempHome()
{
    if (FPrevious)
        qputenv("VELLUMBOOK_HOME", *FPrevious);
    else
        qunsetenv("VELLUMBOOK_HOME");
}

TMsgBoxAnswerer::TMsgBoxAnswerer(int ADefaultAnswer) : FDefault(ADefaultAnswer)
{
    FPrevious = SetMsgBoxTestHook([this](const TMsgBoxRequest& r) {
        FBoxes.append(r);
        return FAnswers.isEmpty() ? FDefault : FAnswers.takeFirst();
    });
}

TMsgBoxAnswerer::~TMsgBoxAnswerer()
{
    SetMsgBoxTestHook(FPrevious);
}

TBeepCounter::TBeepCounter()
{
    FPrevious = SetBeepHandler([this] { ++FCount; });
}

TBeepCounter::~TBeepCounter()
{
    SetBeepHandler(FPrevious);
}

TMockClock::TMockClock(qint64 AStart) : FNow(AStart)
{
    FPrevious = SetDebounceTickSource([this] { return FNow; });
}

TMockClock::~TMockClock()
{
    SetDebounceTickSource(FPrevious);
}

void PassDelayedMsgTime(TMockClock& AClock, int AMs)
{
    for (int passed = 0; passed < AMs; passed += TDelayedMsgMngr::TimerInterval) {
        AClock.Advance(TDelayedMsgMngr::TimerInterval);
        DelayedMsgMngr().Timer1Timer();
        QCoreApplication::sendPostedEvents();
    }
}

QByteArray ReadWholeFile(const QString& AFileName)
{
    QFile f(AFileName);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void WriteWholeFile(const QString& AFileName, const QByteArray& AData)
{
    QFile f(AFileName);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(AData) != AData.size())
        std::abort();
}
