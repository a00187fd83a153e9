#pragma once
// The rules of the content tabs that need no window: which tab shows a
// node's document (the tab already showing it, else the first unpinned tab
// of the same document type, else a new one), the tab's caption and
// picture, whether a document is open, and which commands a tab offers.
// The main window describes its tabs in strip order as TContTabInfo.

#include <QList>
#include <QString>
#include <functional>

// A node as the tabs know it: the tree node it was opened from (any
// identity the window uses, nullptr for none) and the node's base and id.
struct TContTabNode {
    const void* TreeNode = nullptr;
    QString DbGuid; // braced upper-case GUID of the node's base
    qint64 NodeId = 0;
};

struct TContTabInfo {
    TContTabNode Node;
    bool HasSheet = true;
    int DocType = 0; // the sheet's document type (the node type)
    bool Pinned = false;
};

enum TContTabChoice : int {
    tcShown = 0, // a tab shows the node already: use it unchanged
    tcReuse = 1, // reuse this tab: save and close its document first
    tcNew = 2,   // make a new tab
};

struct TContTabDecision {
    TContTabChoice Choice = tcNew;
    int Index = -1; // the tab for tcShown and tcReuse
};

namespace ContTabs {

inline constexpr int CaptionMax = 10;
inline constexpr int ImagePinned = 36;
inline constexpr int ImageUnpinned = 37;

// The first tab opened from ATreeNode; -1 when none (and for nullptr).
int FindTabByNode(const QList<TContTabInfo>& ATabs, const void* ATreeNode);
// The first tab whose sheet has the document type and is not pinned; -1 when none.
int FindReusableTab(const QList<TContTabInfo>& ATabs, int ADocType);
// Where the document of ANode (of type ADocType) is shown.
TContTabDecision ChooseTab(const QList<TContTabInfo>& ATabs, const TContTabNode& ANode, int ADocType);

// The tab's caption: up to 10 characters whole, a longer one cut to 10 and
// "..."; the hint always holds the whole title.
QString Caption(const QString& ATitle);
int Image(const TContTabInfo& ATab);

// Whether a document tab (tool modules, types above 10, are skipped) shows
// the node: opened from ATreeNode, or showing the same node of the same base
// (ANode's DbGuid and NodeId; a NodeId of 0 matches nothing), or, with
// AIncDes, opened from a node strictly below ATreeNode (AIsBelow answers
// that). 0 when shown, 1 when not.
int NodeOpenQuery(const QList<TContTabInfo>& ATabs, const TContTabNode& ANode, bool AIncDes,
                  const std::function<bool(const void* ANode, const void* AAncestor)>& AIsBelow);

// Previous and next node: only for document and special nodes (1 to 25).
bool CanOpenNeighbor(int ADocType);
// Locate: only for document tabs (1 to 10).
bool CanLocate(int ADocType);

} // namespace ContTabs
