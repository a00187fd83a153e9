#pragma once
// TtsKenCloner copies a node, alone or with its whole subtree, from one base
// into another or within one base. Every copy gets a new id, its new parent
// and sibling order (100, 200, ... among copied children, in the source's
// order), copies of the node's blobs (digest, keyword text, body,
// attachments) with new owners, and a copy of the user's usage row (rating,
// tags, postil) in the notebase. A kenbase anchor is copied as a node
// shortcut without its children; node passwords are never copied.
//
// One cloner serves one copy operation. Main thread only. Each node is
// written in a transaction of its own unless the caller holds one on the
// destination; its usage row follows in the notebase after that commit. A
// failure ends the copy, and the nodes copied before it stay. The subtree is
// walked without recursion, so any depth can be copied.

#include <QList>
#include <QSet>
#include <QString>
#include <memory>

#include "common/sqlite/bwSQLiteDb.h"

class TbwDataCloner;
class TbwBlobCloner;
class IStoreProgress;

class TtsKenCloner {
public:
    // AProgress nullptr: the installed progress display (StoreProgress).
    TtsKenCloner(TSQLDatabase& ASrcDB, TSQLDatabase& ADestDB, IStoreProgress* AProgress = nullptr);
    ~TtsKenCloner();
    TtsKenCloner(const TtsKenCloner&) = delete;
    TtsKenCloner& operator=(const TtsKenCloner&) = delete;

    // Copies source node ASrcNodeId under destination node ANewPrtNodeId with
    // sibling order ANewSibOrd, and with ARecursion its subtree. Returns the
    // new id of the top copy, or 0 when the user cancelled before it was
    // copied. Within one base a subtree cannot be copied into itself.
    qint32 Clone(qint32 ASrcNodeId, qint32 ANewPrtNodeId, qint64 ANewSibOrd, bool ARecursion);

    // A usage row to copy once the destination's transaction commits: the
    // copy's node exists only then.
    struct TUsageCopy {
        QString SrcDBID;
        qint32 SrcNodeId = 0;
        qint32 NewNodeId = 0;
    };
    // The usage rows the last Clone left for later because the caller holds
    // the transaction on the destination (another file than the notebase).
    const QList<TUsageCopy>& DeferredUsage() const { return FDeferredUsage; }
    // Copies the usage row of node ASrcNodeId of base ASrcDBID, with its
    // postil, as the row of node ANewNodeId of base ADestDBID in the notebase
    // ANoteDB, in a transaction of its own unless one is active there.
    // Nothing when the source node has no usage row.
    static void CopyUsage(TSQLDatabase& ANoteDB, const QString& ASrcDBID, qint32 ASrcNodeId, const QString& ADestDBID,
                          qint32 ANewNodeId);

    // Whether the user cancelled the last Clone (the copied part stays).
    bool CancelledByUser() const { return FCancelledByUser; }
    // The top copy the last Clone made, also when it failed later (0: none).
    qint32 NewRootId() const { return FNewRootId; }
    // Nodes counted for the progress text during the last Clone.
    int Count() const { return FCount; }
    bool SameBase() const { return FSameBase; }

    // Sibling orders of copied children: the first gets this, each next one
    // this much more.
    static constexpr qint64 SibOrdStep = 100;

private:
    // What the copy of the current node binds, and what it reads of the source row.
    struct TNodeCopy {
        qint32 NewParentId = 0;
        qint64 NewSibOrd = 0;
        int SrcNodeType = 0;
    };

    qint32 CloneSubtree(qint32 ASrcNodeId, qint32 ANewPrtNodeId, qint64 ANewSibOrd, bool ARecursion);
    qint32 CloneOneNode(qint32 ASrcNodeId, qint32 ANewPrtNodeId, qint64 ANewSibOrd, int& ASrcNodeType);
    void CloneNodeBlobs(qint32 ASrcNodeId, qint32 ANewNodeId);
    void CloneAttachments(qint32 ASrcNodeId, qint32 ANewNodeId);
    TbwBlobCloner& BlobCloner();
    // The ids a source statement finds for a node: column 0 of every row,
    // or with AFirstRowColumns every column of the first row (NULL as 0).
    QList<qint64> SourceIds(TSQLRequest& AReq, const char* ASql, qint32 ANodeId, bool AFirstRowColumns);
    bool IntoOwnSubtree(qint32 ASrcNodeId, qint32 ANewPrtNodeId);
    void BindNodeCopy(TSQLRequest& ASrc, TSQLRequest& ADest);

    TSQLDatabase& FSrcDB;
    TSQLDatabase& FDestDB;
    TSQLDatabase* FNoteDB;  // the notebase, for usage rows; nil when none is open
    IStoreProgress& FProgress;
    QString FSrcDBID;
    QString FDestDBID;
    bool FSameBase;
    std::unique_ptr<TbwDataCloner> FDataCloner;
    TNodeCopy FCopy;
    std::unique_ptr<TbwBlobCloner> FBlobCloner;    // source to destination, made at the first node
    // Parameters of the copy statement and columns of the source row.
    int FPNodeIdIdx = 0, FSibOrdIdx = 0, FOrigBaseIdx = 0, FNodeTypeIdx = 0;
    int FSrcOrigBaseIdx = -1, FSrcNodeTypeIdx = -1;
    int FCount = 0;
    bool FCancelledByUser = false;
    qint32 FNewRootId = 0;
    QSet<qint32> FVisited;  // source nodes copied by this Clone: a parent cycle ends the walk
    bool FUsageInDest;      // the notebase is the destination's own file
    QList<TUsageCopy> FDeferredUsage;
    // Source statements run per copied node, prepared at their first use;
    // declared last, so they are finalised before anything they run on.
    TSQLRequest FBlobIdsSrc;
    TSQLRequest FAttIdsSrc;
    TSQLRequest FChildrenSrc;
};
