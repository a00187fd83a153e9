/*
 * Sets the wait cursor at once and registers restoring the previous cursor for the guard's
 * release.
 */
#include "common/ui/util/bwGuardUi.h"

#include <QCursor>
#include <QGuiApplication>

#include "common/util/bwGuard.h"

void GuardWaitCursor(TbwGuard& AGuard)
{
    AGuard.GuardFinally([] { QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor)); },
                        [] { QGuiApplication::restoreOverrideCursor(); });
}
