/*
 * Holds one replaceable text provider behind a mutex. MlsText copies the provider under the lock
 * and calls it outside the lock, so a slow lookup never blocks a swap.
 */
#include "bwMlsText.h"

#include <QMutex>

namespace {
QMutex gMlsLock;
TMlsTextProvider gMlsProvider;
}  // namespace

TMlsTextProvider SetMlsTextProvider(TMlsTextProvider AProvider)
{
    QMutexLocker lock(&gMlsLock);
    std::swap(gMlsProvider, AProvider);
    return AProvider;
}

QString MlsText(const QString& ACode)
{
    TMlsTextProvider provider;
    {
        QMutexLocker lock(&gMlsLock);
        provider = gMlsProvider;
    }
    return provider ? provider(ACode) : ACode;
}

QString ProductTitle()
{
    static const QString code = QStringLiteral("403\\AppTitle");
    QString t = MlsText(code);
    if (t.isEmpty() || t == code)
        return QStringLiteral("Tessel Vellumbook");
    return t;
}
