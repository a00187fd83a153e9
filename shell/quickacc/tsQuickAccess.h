#pragma once
// The quick-access lists of the notebase: often-used nodes (which the user
// marks and may sort into groups of TB_QAGROUP) and the recently opened
// documents (group -1, written by the program). Both are rows of TB_QAITEM
// that point at a node of any base by the base's GUID text and the node id.
// Here: writing an entry and reading the entries the two menus show.

#include <QList>
#include <QString>
#include <functional>

class QUuid;
class TSQLDatabase;
struct TKenNode;

namespace QuickAccess {

// Group ids of TB_QAITEM.FN_QAGID: the recent list, and often used without
// a group (Null means the same).
inline constexpr int qagRecent = -1;
inline constexpr int qagNoGroup = 0;
// The kinds of list a settings item opens (its "QAType").
inline constexpr int qatOftenUsed = 1;
inline constexpr int qatRecent = 2;
// Entries a menu shows at most.
inline constexpr int MaxMenuEntries = 16;
// Lengths of a stored name and of a menu caption.
inline constexpr int StoredNameLen = 64;
inline constexpr int CaptionLen = 48;
// The group order of entries without a group: after every group.
inline constexpr qint64 NoGroupOrder = 2147483647;

// AText cut to AMaxLen characters: a longer one becomes its first
// AMaxLen - 3 characters and "...".
QString CutName(const QString& AText, int AMaxLen);

// Writes one entry into the notebase ANotebase, inside a transaction begun
// only when none is active (committed by this call when it began it, rolled
// back when it fails). For the recent list the node's earlier entries go
// first, so it holds a node once, at its latest place; the often-used list
// takes the same node again each time.
void AddQuickAccessItem(TSQLDatabase& ANotebase, const QString& ADbGuid, qint32 ANodeId, const QString& ATitle,
                        int AGroupId);
// The same for a node record, into the open notebase.
void AddQuickAccessItem(const TKenNode& ANode, int AGroupId);

// One entry as a menu shows it.
struct TQAEntry {
    QString Name;
    QString DbGuid;
    qint32 NodeId = 0;
    // The group's id (NoGroupOrder without a group) and name.
    qint64 GroupId = NoGroupOrder;
    QString GroupName;
    // The node's FN_ICONINDEX as the tree reads it; -1 when the node is gone
    // or its base is not open.
    int IconIndex = -1;
};

// The open connection of a base, nullptr when it is not open. The menus
// never open a base just to show a picture.
using TOpenBaseFinder = std::function<TSQLDatabase*(const QUuid&)>;

// Whether the GUID names the notebase itself or a base registered in it.
bool IsRegisteredBase(TSQLDatabase& ANotebase, const QString& ADbGuid);

// At most MaxMenuEntries often-used entries: grouped ones first, by group
// id, then those without a group; inside a group by order, newest first on
// equal orders. The icon indexes of the notebase's nodes come with the
// entries; those of other bases are read from the bases AOpenBase finds
// open, one query per base.
QList<TQAEntry> ReadOftenUsed(TSQLDatabase& ANotebase, const TOpenBaseFinder& AOpenBase = {});
// At most MaxMenuEntries recent entries, newest first, with icon indexes as
// above.
QList<TQAEntry> ReadRecent(TSQLDatabase& ANotebase, const TOpenBaseFinder& AOpenBase = {});

}  // namespace QuickAccess
