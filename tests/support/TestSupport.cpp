#include "TestSupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QtEndian>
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
    FPrevious = SetDebounceTickSource([this] {
        ++FReads;
        return FNow;
    });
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

void GrowBaseSparsely(const QString& AFileName, qint64 AMinSize)
{
    QFile f(AFileName);
    if (!f.open(QIODevice::ReadWrite))
        std::abort();
    const QByteArray header = f.read(100);
    if (header.size() != 100)
        std::abort();
    const quint16 rawPage = qFromBigEndian<quint16>(header.constData() + 16);
    const qint64 pageSize = rawPage == 1 ? 65536 : rawPage;
    const qint64 pages = AMinSize / pageSize + 1;
    char field[4];
    qToBigEndian(quint32(pages), field);
    // The header's page count holds only while its "valid for" number
    // equals the change counter.
    if (!f.resize(pages * pageSize) || !f.seek(28) || f.write(field, 4) != 4 || !f.seek(92) ||
        f.write(header.constData() + 24, 4) != 4)
        std::abort();
}
