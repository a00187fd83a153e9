/*
 * Lookups over the tab list in strip order, so each search returns the leftmost match.
 */
#include "shell/main/tsContTabRules.h"

namespace ContTabs {

int FindTabByNode(const QList<TContTabInfo>& ATabs, const void* ATreeNode)
{
    if (!ATreeNode)
        return -1;
    for (int i = 0; i < ATabs.size(); ++i)
        if (ATabs.at(i).Node.TreeNode == ATreeNode)
            return i;
    return -1;
}

int FindReusableTab(const QList<TContTabInfo>& ATabs, int ADocType)
{
    for (int i = 0; i < ATabs.size(); ++i) {
        const TContTabInfo& t = ATabs.at(i);
        if (t.HasSheet && t.DocType == ADocType && !t.Pinned)
            return i;
    }
    return -1;
}

TContTabDecision ChooseTab(const QList<TContTabInfo>& ATabs, const TContTabNode& ANode, int ADocType)
{
    // A tab already showing the node wins even when pinned; a null TreeNode never counts as shown,
    // so such a node goes to a reusable tab or a new one.
    if (const int shown = FindTabByNode(ATabs, ANode.TreeNode); shown >= 0)
        return {tcShown, shown};
    if (const int reuse = FindReusableTab(ATabs, ADocType); reuse >= 0)
        return {tcReuse, reuse};
    return {tcNew, -1};
}

QString Caption(const QString& ATitle)
{
    // Example: a 14-character title gives its first 10 characters plus "...", 13 in all.
    if (ATitle.size() <= CaptionMax)
        return ATitle;
    return ATitle.left(CaptionMax) + QStringLiteral("...");
}

int Image(const TContTabInfo& ATab)
{
    // A tab without a sheet always gets the unpinned image.
    return ATab.HasSheet && ATab.Pinned ? ImagePinned : ImageUnpinned;
}

static bool SameNode(const TContTabNode& A, const TContTabNode& B)
{
    // An id of 0 or an empty GUID matches nothing, so two blank nodes never count as the same; the
    // GUIDs compare without regard to case.
    return A.NodeId != 0 && A.NodeId == B.NodeId && !A.DbGuid.isEmpty() &&
           A.DbGuid.compare(B.DbGuid, Qt::CaseInsensitive) == 0;
}

int NodeOpenQuery(const QList<TContTabInfo>& ATabs, const TContTabNode& ANode, bool AIncDes,
                  const std::function<bool(const void* ANode, const void* AAncestor)>& AIsBelow)
{
    for (const TContTabInfo& t : ATabs) {
        // Sheetless tabs and tool types above 10 never count as showing the node.
        if (!t.HasSheet || t.DocType > 10)
            continue;
        if (ANode.TreeNode && t.Node.TreeNode == ANode.TreeNode)
            return 0;
        if (SameNode(t.Node, ANode))
            return 0;
        if (AIncDes && ANode.TreeNode && t.Node.TreeNode && AIsBelow && AIsBelow(t.Node.TreeNode, ANode.TreeNode))
            return 0;
    }
    return 1;
}

bool CanOpenNeighbor(int ADocType)
{
    return ADocType >= 1 && ADocType <= 25;
}

bool CanLocate(int ADocType)
{
    return ADocType >= 1 && ADocType <= 10;
}

} // namespace ContTabs
