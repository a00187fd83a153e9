#pragma once
// Turns the rows of an import list into nodes of a base: one node per file
// or folder row, the file's content as its body, each node with its body in
// a transaction of its own so a failing file costs that entry only. Every
// step is told to a log in one of four styles.

#include <QHash>
#include <QString>
#include <QVariantList>
#include <functional>

#include "common/doc/bwHtml.h"
#include "editor/clipsnap/tsSuperPasteRules.h"
#include "editor/tools/import/tsImportList.h"

class TConverterServices;
class TDocbaseDM;
class TSQLDatabase;

// The navigator's side of an import: the target node, its place in the tree
// and the tree changes the import makes.
class IImportTarget : public ISuperPasteTarget {
public:
    // Inside the recycle bin (the bin itself not counted).
    virtual bool TargetInRecycleBin() const = 0;
    // Whether document nodes may be made under the target.
    virtual bool TargetTakesDocChildren() const = 0;
    // A new tree node right after ANode (one made by InsertTreeNode).
    virtual void* InsertTreeNodeAfter(void* ANode) = 0;
    // Marks a tree node made by InsertTreeNode as having children.
    virtual void MarkHasChildren(void* ANode) = 0;
    // Brackets the tree changes of one import, so the tree is drawn once at
    // the end rather than once per node.
    virtual void BeginTreeUpdate() = 0;
    virtual void EndTreeUpdate() = 0;
};

enum TImportLogStyle : int { ilsNormal = 0, ilsFailure = 1, ilsWarning = 2, ilsSuccess = 3 };

class TFileImporter {
public:
    using TLog = std::function<void(int AStyle, const QString& AText)>;
    // Asked after every 5th row with the rows visited; true stops the import.
    using TProgress = std::function<bool(int AVisited)>;

    TFileImporter(IImportTarget& ATarget, TConverterServices& AConverter, const TExtStyleTable& AExtStyles, TLog ALog);

    // Checks the target and the receiving base's rights (warns and aborts
    // silently, beeps, or refuses a read-only base); the receiving base.
    TDocbaseDM* PrepareTarget(TVTNodeAttachMode AMode);
    // Imports every row of AList in list order into ABase; the number of
    // rows that failed, at any depth. AStopped tells whether AProgress stopped it.
    int Import(TImportList& AList, TDocbaseDM* ABase, TVTNodeAttachMode AMode, const TProgress& AProgress,
               bool* AStopped = nullptr);

private:
    bool ImportOneFile(TFileNodeData* ARow, TDocbaseDM* ABase, TVTNodeAttachMode AMode);
    void* NewTreeNode(TFileNodeData* ARow, TVTNodeAttachMode AMode, qint32& ARefId);
    qint32 CreateNodeForEntry(TFileNodeData* ARow, TDocbaseDM* ABase, TVTNodeAttachMode AMode, qint32 ARefId);
    // The body of the file APath, its bytes read at AReadFrom.
    qint64 WriteBodyBlob(TDocbaseDM* ABase, int AStyle, const QString& APath, const QString& AReadFrom,
                         qint32 ANodeId, THtmlText& AMeta);
    // The real path of the chosen folder a row beneath it must lie in; empty
    // for a file chosen itself, whose link (if any) the user chose.
    QString FolderOfRow(const TFileNodeData* ARow);
    void ApplyHtmlMeta(TDocbaseDM* ABase, qint32 ANodeId, const THtmlText& AMeta);
    qint64 TextToAidBlob(TDocbaseDM* ABase, const QString& AText, const QString& AOwner);
    // Whether the row's file was attached; a failure is logged.
    bool NewKenNodeAtt(TDocbaseDM* ABase, qint32 ANodeId, const TFileNodeData* ARow);
    void Log(int AStyle, const QString& ACode, const QVariantList& AArgs = {});
    // A red line of ACode followed by the reason.
    void LogFailure(const QString& AReason, const QString& ACode, const QVariantList& AArgs);
    QString StyleText(int AStyle) const;

    IImportTarget& FTarget;
    TConverterServices& FConverter;
    const TExtStyleTable& FExtStyles;
    TLog FLog;
    // The tree node and node id made last in "after" mode.
    void* FPreNewNode = nullptr;
    qint32 FPreNodeId = 0;
    // The real path of each chosen folder, looked up once per import.
    QHash<const TFileNodeData*, QString> FRootFolders;
};
