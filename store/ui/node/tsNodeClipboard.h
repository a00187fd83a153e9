#pragma once
// Puts a node on the system clipboard.

#include <QString>
#include <QUuid>

#include "store/node/tsKenNode.h"

// Places the node clipboard record and the whole title as plain text on the
// clipboard together, in one change.
void CopyNodeToClipboard(const TKenNode& ANode, TNodeCopyMode AMode, const QUuid& ABaseGuid,
                         const QString& ATitle = QString());

// The same for a node of its owner's base (the base GUID from the owner
// module; the null GUID without one).
void CopyToClipBoard(const TKenNode& ANode, TNodeCopyMode AMode, const QString& ATitle = QString());
