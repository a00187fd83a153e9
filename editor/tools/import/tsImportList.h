#pragma once
// The list of files and folders the import dialog turns into nodes: one row
// per entry, folders holding their entries, each with the style it is
// imported by. Display-free, so the listing rules test without a window.
//
// Folders are read through their own descriptors, without hidden (dot)
// entries, and the listing opens no file. What cannot be imported is listed
// as a row of style 0 that says why (Skipped): FIFOs, sockets and devices,
// names that are no valid UTF-8, broken links, links leading out of the
// chosen folder, and folder links whose folder is listed at its own place
// already. So each real folder is read once and a walk always ends.
// Only folders are opened; the importer opens the files it reads itself.

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <vector>

#include "common/util/bwDirRead.h"

class TSQLDatabase;

// The import styles; each equals the node type it creates (99: attachment).
enum TImportStyle : int {
    isNoImport = 0,
    isAsRvf = 1,
    isAsMht = 2,
    isAsImg = 3,
    isAsExt = 10,
    isAsAtt = 99,
};
inline constexpr int ImportStyleCategory = 11;

// The rule a folder row hands to the entries loaded beneath it.
enum TDescendentImportScope : int { disDefault = 0, disAll = 1, disNone = 2 };

// Why a listed entry is not imported.
enum TSkipReason : int {
    srNone = 0,
    srSpecial = 1,     // a FIFO, socket or device
    srLinkOutside = 2, // a link whose target is outside the chosen folder
    srLinkRepeat = 3,  // a folder link to a folder listed already
    srBrokenLink = 4,  // a missing target or a loop of links
    srBadName = 5,     // the name is no valid UTF-8 (shown escaped)
};
// The text code that says the reason.
QString SkipReasonCode(TSkipReason AReason);
struct TFileNodeData;
// The text code that says why ARow is left out of an import: its skip
// reason, or that it (a folder: everything in it) is not to be imported.
QString LeftOutReasonCode(const TFileNodeData& ARow);

// The default style of each extension (lower case, no dot).
class TExtStyleTable {
public:
    // From the common resources' TB_FILEEXT.
    void Load(TSQLDatabase& AComRes);
    void Set(const QString& AExt, int AStyle) { FStyles.insert(AExt.toLower(), AStyle); }
    // 0 for an unknown extension.
    int ImportStyleOfExt(const QString& AExt) const { return FStyles.value(AExt.toLower(), isNoImport); }

private:
    QHash<QString, int> FStyles;
};

struct TFileNodeData {
    bool IsDir = false;
    QString FullName;
    int ImportStyle = isNoImport;
    QString Title;
    QString Ext;
    qint64 FileSize = 0;
    TDescendentImportScope DesScope = disDefault;
    qint32 NodeId = 0;
    // A folder whose entries were read (its rows may still be empty).
    bool Loaded = false;
    // A row that is listed only: never opened, imported or given a style.
    TSkipReason Skipped = srNone;
    // The folder this row was read from, so a walk reads each folder once.
    TDirId FolderId{0, 0};
    TFileNodeData* Parent = nullptr;
    std::vector<std::unique_ptr<TFileNodeData>> Children;
};

class TImportList {
public:
    explicit TImportList(const TExtStyleTable& AExtStyles) : FExtStyles(AExtStyles) {}

    // Called after every 10th entry read with the count; true stops the read.
    using TReadProgress = std::function<bool(int ACount)>;
    // Told of every row that DeleteNoImport removes, parents first.
    using TSkipNote = std::function<void(const TFileNodeData& ARow)>;
    void SetSkipNote(TSkipNote ANote) { FSkipNote = std::move(ANote); }

    const std::vector<std::unique_ptr<TFileNodeData>>& Roots() const { return FRoots; }
    bool IsEmpty() const { return FRoots.empty(); }
    int FileCount() const { return FFileCount; }
    void ResetFileCount() { FFileCount = 0; }

    // Adds the existing entries of APaths as top-level rows (each keeps its
    // own folder), and a name that was no valid UTF-8 as a skipped row;
    // answers the folder rows among them.
    std::vector<TFileNodeData*> AddRoots(const QStringList& APaths);
    // Reads the entries of a folder row (again, replacing what it held),
    // with ARecur its whole tree. The number of rows added; stops early when
    // AProgress says so (AStopped set).
    int LoadChildFiles(TFileNodeData* AFolder, bool ARecur, const TReadProgress& AProgress, bool* AStopped = nullptr);
    // Reads every folder not read yet; false when stopped.
    bool LoadAllFolders(const TReadProgress& AProgress);
    // A folder with an importable entry beneath it is imported (style 1);
    // one without gets style 0.
    void ConsistAll();
    // Removes every row of style 0 with its subtree (each row removed is
    // told to the skip note first).
    void DeleteNoImport();
    void Remove(TFileNodeData* ARow);

    // The style actions over a row's subtree.
    void SetImpAll(TFileNodeData* ARow);
    void SetImpNone(TFileNodeData* ARow);
    void SetImpDefault(TFileNodeData* ARow);
    // Every row of the list with the same extension as ARow gets its style.
    void CloneImpStyle(const TFileNodeData* ARow);
    // Removes every row of the list with ARow's extension (ARow as well).
    void DelSameType(const TFileNodeData* ARow);

    // Every row, parents before their entries, in list order.
    std::vector<TFileNodeData*> PreOrder() const;

private:
    struct TWalk;
    TFileNodeData* AddEntry(TFileNodeData* AParent, const QString& APath, bool AIsDir, qint64 ASize,
                            TDescendentImportScope AScope);
    TFileNodeData* AddSkipped(TFileNodeData* AParent, const QString& APath, TSkipReason AReason);
    int ReadFolder(TFileNodeData* AFolder, const TDirReader* AParentDir, bool ARecur, TWalk& AWalk);
    void ForSubtree(TFileNodeData* ARow, const std::function<void(TFileNodeData*)>& AWork);
    std::vector<std::unique_ptr<TFileNodeData>>& Siblings(TFileNodeData* ARow);
    void RemoveIf(const std::function<bool(const TFileNodeData*)>& APred);

    const TExtStyleTable& FExtStyles;
    std::vector<std::unique_ptr<TFileNodeData>> FRoots;
    int FFileCount = 0;
    TSkipNote FSkipNote;
};
