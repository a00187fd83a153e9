#pragma once
// The plan of a folder anchor: its settings, the mask test that decides
// which disk entries are mirrored, and the mapping tree that pairs the
// stored shortcut subtree with the disk and is written into the base only
// when the user confirms it. Display-free, so the whole plan is testable
// without a window.

#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "store/node/tsKenNode.h"

class TDirReader;
class TDocbaseDM;
class TSQLDatabase;

namespace FldrAnch {

inline constexpr int FolderIcon = 71;
inline constexpr int FileIcon = 35;
// Include modes (business codes of the include-mode category).
inline constexpr int IncludeList = 1;
inline constexpr int ExcludeList = 2;

enum TReconOper : int {
    roNoOperation = 0,
    roCreateNode = 1,
    roDeleteNode = 2,
    roUpdateNode = 3,
};

// Stored settings of one anchor: the node's title and folder, the row of
// TB_FOLDERANCHCFG with its masks as edited (one per line).
struct TAnchorConfig {
    QString Title;
    QString Folder;
    int FldrIncMode = ExcludeList;
    int FileIncMode = ExcludeList;
    QString FldrMasks;  // one mask per line
    QString FileMasks;
};

TAnchorConfig LoadAnchorConfig(TSQLDatabase& ADB, qint32 AAnchorId);
// The masks as stored: trimmed, non-blank lines joined by "|".
QString JoinMaskLines(const QString& AText);

// File-mask matching, case-insensitive: "*" any run, "?" one character,
// "[...]" one character of a set (ranges "a-z", "!" negates). A "[" with
// no closing "]" is literal.
bool MatchesMask(const QString& AName, const QString& AMask);

// The masks of one refresh.
class TMaskFilter {
public:
    TMaskFilter() = default;
    TMaskFilter(int AFldrMode, const QString& AFldrMasks, int AFileMode, const QString& AFileMasks);
    // Each non-empty line becomes a mask whose "[" match literally.
    static QStringList PrepareMasks(const QString& AText);
    // "." and ".." never pass; a listed name passes exactly under an include
    // list, an unlisted one exactly under any other mode.
    bool PassesMask(const QString& AName, bool AIsFolder) const;

private:
    int FFldrMode = ExcludeList;
    int FFileMode = ExcludeList;
    QStringList FFldrMasks;
    QStringList FFileMasks;
};

struct TMappingRow {
    int FN_MAPPINGID = 0;
    qint32 FN_NODEID = 0;  // 0: no node yet
    QString FC_NODETITLE;
    qint64 FN_SIBORD = 0;
    QString FC_FILENAME;  // the anchor row: the folder's full path
    int FN_NODETYPE = 0;
    TReconOper FN_RCONOPER = roNoOperation;

    TMappingRow* Parent = nullptr;
    std::vector<std::unique_ptr<TMappingRow>> Children;

    bool HasNode() const { return FN_NODEID != 0; }
    bool IsFolder() const { return FN_NODETYPE == ntFolderShortCut; }
    int IndexInParent() const;
};

// One entry of the file-list drop-down.
struct TFileListItem {
    int FN_NODETYPE = 0;
    QString FC_FILENAME;
};

// The items whose name contains AText, ignoring case; every character of
// AText is taken literally (a typed "%", "_" or quote is no wildcard). An
// empty text keeps all.
std::vector<TFileListItem> FilterFileList(const std::vector<TFileListItem>& AItems, const QString& AText);

// Called every 10 entries with the count so far; false cancels the walk.
using TMappingProgress = std::function<bool(int ACount)>;

// An entry a refresh left out for a reason the user is told: its disk path
// and the text code of the reason.
struct TLeftOut {
    QString Path;
    QString ReasonCode;
};

class TMappingTree {
public:
    TMappingTree(TSQLDatabase& ADB, qint32 AAnchorId);

    TMappingRow* Top() const { return FTop.get(); }
    bool IsEmpty() const { return !FTop; }
    void Clear();
    void SetProgress(TMappingProgress AProgress) { FProgress = std::move(AProgress); }

    // Whole refresh: the anchor row, the stored subtree beneath it, matched
    // against AFolder (which must exist; the caller checks it).
    void RefreshAll(const QString& ATitle, const QString& AFolder, const TMaskFilter& AMasks);
    // Refreshes one folder row's subtree (the anchor row: its whole tree).
    void RefreshRow(TMappingRow* ARow, const TMaskFilter& AMasks);
    // The disk path of a row, or "" when a row on the way has no file.
    QString PathOf(const TMappingRow* ARow) const;
    // What the last refresh left out, in the order met.
    const QList<TLeftOut>& LeftOut() const { return FLeftOut; }

    // Re-links ARow to the sibling entry AFile of type AType.
    void Relink(TMappingRow* ARow, const QString& AFile, int AType, const TMaskFilter& AMasks);
    // Siblings of ARow that hold a file, sorted by type then name.
    std::vector<TFileListItem> FileListFor(const TMappingRow* ARow) const;

    // Marks ARow for removal when it has no node; false otherwise.
    bool DeleteMapping(TMappingRow* ARow);
    // Every row without node (its subtree is not visited); the rows marked.
    QList<TMappingRow*> DeleteOrphans();
    // Every folder row without node and without rows beneath; the rows marked.
    QList<TMappingRow*> DeleteEmptyFolders();

    // Writes the plan into the base (inside the caller's transaction).
    void ApplyMapping(TDocbaseDM& ADocbase);

    TMappingRow* FindByFile(const TMappingRow* AParent, const QString& AFile) const;

private:
    void LoadStored(TMappingRow* ARow, int ADepth);
    // Reads ARow's folder APath, through AParentDir's descriptor when given.
    void RefreshFolder(TMappingRow* ARow, const QString& APath, const TMaskFilter& AMasks,
                       const TDirReader* AParentDir = nullptr);
    TMappingRow* AddRow(TMappingRow* AParent);
    void NoteLeftOut(const QString& APath, int AReason);
    static void SortChildren(TMappingRow* ARow);
    void ApplySubTree(TDocbaseDM& ADocbase, TMappingRow* ARow, int ADepth);

    TSQLDatabase& FDB;
    qint32 FAnchorId;
    std::unique_ptr<TMappingRow> FTop;
    int FMaxMappingId = 0;
    int FEntryCount = 0;
    bool FCancelled = false;
    QString FRootCanonical;
    QSet<QString> FVisited;
    QList<TLeftOut> FLeftOut;
    TMappingProgress FProgress;
};

// Saves settings and plan in one transaction of ADocbase; rolls back and
// raises again on failure.
void SaveAnchor(TDocbaseDM& ADocbase, qint32 AAnchorId, const TAnchorConfig& AConfig, bool AAnchChanged,
                bool ACfgChanged, TMappingTree* APlan);

}  // namespace FldrAnch
