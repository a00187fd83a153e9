#include "TestSupport.h"

#include <QFile>
#include <cstdlib>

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
