/*
 * Puts a node's clipboard record on the system clipboard in one call, taking the base GUID either
 * from the caller or from the node's owner module, or the null GUID when it has none.
 */
#include "store/ui/node/tsNodeClipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "store/docbase/tsDocbaseDM.h"

void CopyNodeToClipboard(const TKenNode& ANode, TNodeCopyMode AMode, const QUuid& ABaseGuid, const QString& ATitle)
{
    QGuiApplication::clipboard()->setMimeData(ANode.ClipboardData(AMode, ABaseGuid, ATitle));
}

void CopyToClipBoard(const TKenNode& ANode, TNodeCopyMode AMode, const QString& ATitle)
{
    const QUuid base = ANode.FOwnerDBDM ? ANode.FOwnerDBDM->DBGuid() : QUuid();
    CopyNodeToClipboard(ANode, AMode, base, ATitle);
}
