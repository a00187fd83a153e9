#pragma once
// The rules of super paste that need no display: which part of a new node a
// captured item may become, the check of a whole mapping before a node is
// made, where the node goes, and the column each part is written to.
//
// And what the dialog needs of the navigator's tree (ISuperPasteTarget): the
// editor layer knows no navigator, so the shell hands the dialog an object
// that reaches its tree.

#include <QList>
#include <QString>
#include <QUuid>
#include <functional>

#include "common/util/bwAttachMode.h"

// The parts of a node (code category 21 "KenNodePart").
enum TKenNodePart : int {
    npUnknown = 0,
    npTitle = 1,
    npSource = 2,
    npAuthor = 3,
    npRemark = 4,
    npKeyword = 5,
    npDigest = 6,
    npPostil = 7,
    npBody = 8,
    npAttachment = 9,
};
inline constexpr int KenNodePartCount = 10;
inline constexpr int KenNodePartCategory = 21;

// Whether an item of the clipboard format AFormat may become APart: title,
// source, author and remark take plain text only; a picture goes only into
// the body. Unknown (no part) is always allowed.
bool CanCopyAs(quint16 AFormat, int APart);

// Checks the parts the rows are mapped to (one entry per mapped row, in any
// order): exactly one title ("440\NeedPart" when there is none,
// "440\OnlyOneSrc" when there are more), source, author and remark at most
// once each ("440\OnlyOneSrc"). The messages name the part by APartName.
void CheckPartMapping(const QList<int>& AParts, const std::function<QString(int)>& APartName);

// The attach mode of the position choice: 0 before, 1 child, 2 after; no
// choice (or any other) adds the node as the last child.
TVTNodeAttachMode NodePosAttachMode(int AIndex);

// The node column a text part is written to (FC_SOURCE, FC_AUTHOR,
// FC_REMARK); "" for the other parts.
QString PartInfoField(int APart);
// The node column a rich part's blob id goes to (FN_KEYWORD, FN_DIGEST,
// FN_NODEDATA); "" for the other parts (the postil lives in the usage row).
QString PartBlobColumn(int APart);

// The navigator's side of super paste: the target node and the few changes
// of its tree the dialog makes. Tree nodes are opaque handles.
class ISuperPasteTarget {
public:
    virtual ~ISuperPasteTarget() = default;

    virtual QUuid TargetBaseGuid() const = 0;
    virtual qint32 TargetNodeId() const = 0;
    virtual int TargetNodeType() const = 0;
    // The base a kenbase anchor stands for (null for other nodes).
    virtual QUuid TargetRefBaseGuid() const = 0;

    // A new tree node before or after the target, or appended as its last
    // child when its children are loaded and there is at least one; nil when
    // no tree node is made (then the target is only marked as having
    // children, so the new node shows when it is expanded).
    virtual void* InsertTreeNode(TVTNodeAttachMode AMode) = 0;
    virtual void DeleteTreeNode(void* ANode) = 0;
    // Fills a tree node made by InsertTreeNode from node ANodeId of the base.
    virtual void LoadTreeNode(void* ANode, const QUuid& ABaseGuid, qint32 ANodeId) = 0;
};
