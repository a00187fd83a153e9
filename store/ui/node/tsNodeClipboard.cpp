#include "store/ui/node/tsNodeClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

void CopyNodeToClipboard(const TKenNode& ANode, TNodeCopyMode AMode, const QUuid& ABaseGuid, const QString& ATitle)
{
    QGuiApplication::clipboard()->setMimeData(ANode.ClipboardData(AMode, ABaseGuid, ATitle));
}
