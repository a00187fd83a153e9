#pragma once
// TDocbaseDM: the data module of one open base (the notebase or a kenbase).
// It holds the connection and carries every operation on the node tree:
// loading children into a tree, sibling orders, creating, linking, moving
// and deleting nodes, attachments, and the work done when a base is closed.
//
// Main thread only. Operations write inside the caller's transaction: a
// caller starts one with SafeStartTx, commits on success and rolls back on an
// exception. SQLite failures raise to the caller.

#include <QDeadlineTimer>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>
#include <QVariant>
#include <functional>
#include <memory>

#include "common/app/bwModule.h"
#include "common/blob/bwBlobTypes.h"
#include "store/docbase/tsNodeTree.h"
#include "store/node/tsKenNode.h"

class TSQLDatabase;
class TSQLRequest;

// What an operation asks of a base (code category KbPriv).
enum TKbPriv : int { kpInherited = 0, kpReadCont = 1, kpReadAll = 2, kpFullCtrl = 3 };

// Node ids with a fixed meaning. 0 is no node: the parent of the top level.
inline constexpr qint32 RecycleBinNodeId = -95;
inline constexpr qint32 TempRoomNodeId = -90;  // notebase only

class TDocbaseDM : public TQuarnModule {
    Q_OBJECT
public:
    explicit TDocbaseDM(QObject* AOwner = nullptr, void* P2 = nullptr, void* P3 = nullptr);
    // Disconnects (the close work of DisconnectDocbase runs; its failures
    // are logged).
    ~TDocbaseDM() override;

    // Connection and transactions -------------------------------------------
    virtual void ConnectDocbase(const QString& AFileName, bool AReadOnly) = 0;
    // The close work (journal purge and garbage after more than 20 changes,
    // the recently visited list trimmed), then closes the connection. Does
    // nothing when not connected.
    virtual void DisconnectDocbase();
    // Whether the base allows APriv; with AWarning a refusal raises instead.
    virtual bool CheckPriv(TKbPriv APriv, bool AWarning) = 0;

    TSQLDatabase* Docbase() const { return FDocbase.get(); }
    bool IsNotebase() const { return FIsNotebase; }
    bool ReadOnly() const { return FReadOnly > 0; }
    // Without a connection: the warning "Please open docbase first!" and a
    // silent abort.
    void CheckConnected() const;
    // Refuses ("403\NodeIdRange") a base whose node ids, parent ids or node
    // id sequence lie outside the signed 32-bit range the node ids are kept
    // in everywhere; a connect checks it before the base is used. A node id
    // sequence that would hand out an id not above every node the base holds
    // (or not above 0) is set right on a writable connection, with a warning
    // in the log.
    void CheckNodeIdRange();
    // Runs AInsert, which inserts one node row into ADB and returns its id,
    // and answers that id. An id outside that range is refused
    // ("403\NodeIdRange") and, like a failing insert, leaves the base
    // exactly as it was, its node id sequence included, inside a caller's
    // transaction too.
    static qint32 InsertNewNode(TSQLDatabase& ADB, const std::function<qint64()>& AInsert);
    // The base's GUID; the null GUID when not connected or not set.
    QUuid DBGuid() const;
    // Each returns whether a transaction was active before the call. Usage
    // rows in the notebase (another file) that operations inside the
    // transaction left for later are written after SafeCommitTx commits and
    // dropped by SafeRollbackTx.
    bool SafeStartTx();
    bool SafeCommitTx();
    bool SafeRollbackTx();

    // Reading nodes -----------------------------------------------------------
    // Appends the children of node ANodeId under ANode in sibling order and
    // returns how many. A kenbase anchor is always marked as having
    // children, any other child by whether it has one.
    virtual int LoadChildNode(IKenNodeTree& ATree, TTreeNodeRef ANode, qint32 ANodeId);
    // Fills the node record of ANode from the row of ANodeId.
    void LoadNode(IKenNodeTree& ATree, TTreeNodeRef ANode, qint32 ANodeId);
    // A column of a node; Empty when there is no such node.
    QVariant LoadNode2(qint32 ANodeId, const QString& AFieldName);
    // The number of children, or with AExistsOnly 1 when there is one, else 0.
    int GetChildCount(qint32 AParentId, bool AExistsOnly);
    // The id of the child at AIndex in sibling order; 0 when none.
    qint32 NodeIdByIndex(qint32 AParentId, int AIndex);
    // Whether AAncestorId lies above ANodeId (a node is not its own child).
    bool IsChildOf(qint32 ANodeId, qint32 AAncestorId);
    // The ids from the top-level node down to the parent, with the node itself
    // last when asked.
    QList<qint32> GetAncestors(qint32 ANodeId, bool AIncludeSelf);
    static bool IsLinkNode(int ANodeType);
    // The node's body blob id: FN_NODEDATA, else the blob owned by the body
    // column; 0 when none.
    qint64 GetBodyBlobId(qint32 ANodeId);
    // The display path of a link's target, at most AMaxLen characters.
    QString GetTargetDesc(bool ASameDB, qint32 ATargetId, int AMaxLen);

    // Changing nodes -------------------------------------------------------------
    // The FN_SIBORD of a node placed relative to ARefId. AParentId gets the
    // parent the node goes under. When the siblings had to be moved apart to
    // make room, AShifted is set: the parent's children need reloading.
    qint64 GetNodeSibOrd(qint32 ARefId, TVTNodeAttachMode AAttMode, qint32& AParentId, bool& AShifted);
    qint32 NewKenNode(qint32 AParentId, qint64 ASibOrd, const QString& ATitle, int ANodeType);
    // A node shortcut to ATargetNodeId in base ATargetDB, or a kenbase
    // anchor when ATargetNodeId is 0. A null GUID warns and aborts silently.
    qint32 NewLinkNode(qint32 AParentId, qint64 ASibOrd, const QString& ATitle, const QUuid& ATargetDB,
                       qint32 ATargetNodeId);
    void UpdateNodeInfo(qint32 ANodeId, const QString& AFieldName, const QVariant& AValue);
    // Moves a node (with its subtree) within this base; the recycle bin, the
    // temporary room and node 0 are refused as DeleteKenNode refuses them. A
    // move into the recycle bin turns the kenbase anchors of the subtree into node
    // shortcuts. Returns ANodeId.
    qint32 MoveNodeInfo(qint32 ANodeId, qint32 ANewParentId, qint64 ASibOrd);
    // Copies node ANodeId of the base ASrcDB (this base or another) under
    // ANewParentId here, with its subtree when ARecursion; the copy's new id,
    // and whether the user cancelled (what was copied before stays). With
    // ADropPartialOnError a copy that fails, outside a transaction of the
    // caller, takes away the part it made before it raises.
    TCopyNodeResult CopyNodeInfo2(TSQLDatabase* ASrcDB, qint32 ANodeId, qint32 ANewParentId, qint64 ASibOrd,
                                  bool ARecursion, bool ADropPartialOnError = false);
    // Moves a subtree of another base into this one: copies it, then, unless
    // the user cancelled, deletes it in the source base (system nodes are
    // refused before anything is copied). The copy's new id.
    qint32 MoveNodeInfo2(TDocbaseDM* ASrcDM, qint32 ANodeId, qint32 ANewParentId, qint64 ASibOrd);
    // Deletes the node, its descendants and their usage rows with their
    // postils; the triggers take their blobs along. The recycle bin, the
    // temporary room and node 0 (the whole top level) cannot be deleted.
    // The nodes are committed first (in a transaction of their own unless
    // the caller holds one); the usage rows of a kenbase's nodes go from the
    // notebase after that commit: at once, or after SafeCommitTx ends the
    // caller's transaction. Rows a failure leaves go with the notebase's
    // close sweep.
    void DeleteKenNode(qint32 ANodeId);

    // Stores each existing file of AFiles (folders and missing files are
    // skipped) as an attachment of AOwner ("TB_KENNODE." + node id), ordered
    // after the attachments it has.
    void NewAttachment(const QString& AOwner, QStringList AFiles);
    // The pack mode an attachment's content is stored with: encryption only
    // for files of 128 bytes or less (they do not shrink), else the mode of
    // the file's type. The size is read at AReadFrom when given.
    static TPackMode AttachmentPackMode(const QString& AFileName, const QString& AReadFrom = QString());
    // One file as an attachment of the node; a name that is not a file is
    // the failure "403\FileNotExists". With AReadFrom the content is read
    // from there (a name for a file the caller opened already), the name
    // and type still AFileName's.
    void NewKenNodeAtt(qint32 ANodeId, const QString& AFileName, const QString& AReadFrom = QString());

    // Closing work -----------------------------------------------------------------
    // Deletes the external files and the search texts that garbage rows name.
    void DeleteGarbage();
    // Deletes the files of the external-storage folder that have a GUID's
    // name and that no externally stored blob row names (left by a rollback
    // or a crash between a file and its row). Runs at every read-write close.
    void RemoveStrayExtFiles();
    // The close's purge of the journal: at once when it is short, else on a
    // thread of its own (CloseJournalPurgeRows). The rows after the versions
    // the search caches of the base (ANotebase: of every base, whose usage
    // data it holds) claim are kept while they are few.
    static void PurgeJournalAtClose(TSQLDatabase& ADB, bool ANotebase);
    // The same in the folder of the base ADB is connected to; the common
    // resources' is swept when they are opened.
    static void RemoveStrayExtFiles(TSQLDatabase& ADB);

    // More than this many row changes on a connection make closing it purge
    // the journal and collect garbage.
    static constexpr qint64 CloseWorkThreshold = 20;
    // A journal with more rows than this to purge (a base just built or
    // imported holds one per row it made) is purged on a thread of its own
    // over a connection of its own, in steps of this many rows, the close
    // going on at once: deleting a million rows held the close for seconds.
    static constexpr qint64 CloseJournalPurgeRows = 10000;
    // Waits until the purges that closes left running have ended, or until
    // ADeadline; true when none runs. The program's end waits for them.
    static bool AwaitJournalPurges(QDeadlineTimer ADeadline);
    // For tests: called on a purge's thread before each step. Set while no
    // purge runs.
    static void SetJournalPurgeStepHook(std::function<void()> AHook);
    // Recently visited items kept when a notebase closes.
    static constexpr int RecentItemsKept = 16;

protected:
    std::unique_ptr<TSQLDatabase> FDocbase;
    bool FIsNotebase = false;
    int FReadOnly = 0;

protected:
    // Deletes the usage rows (and their postils) of the nodes of base
    // ADbGuid, in a transaction of its own unless AUsageDB has one.
    static void DeleteUsageRows(TSQLDatabase& AUsageDB, const QString& ADbGuid, const QList<qint64>& ANodeIds);

private:
    // Usage rows to copy (SrcDBID set) or delete once this base commits.
    struct TUsageWork {
        QString SrcDBID;
        qint32 SrcNodeId = 0;
        qint64 NodeId = 0;
    };
    void RunUsageWork() noexcept;
    // NewAttachment over (name, where its content is read) pairs.
    void NewAttachmentsFrom(const QString& AOwner, const QList<QPair<QString, QString>>& AFiles);
    static void CheckNotSystemNode(qint32 ANodeId, bool AMove);
    static void CorrectNodeSequence(TSQLDatabase& ADB);
    void DoCloseWork();
    // Creating many nodes (imports, pastes) would otherwise compile the
    // insert and its triggers once per node. Declared after FDocbase so it is
    // finalised first.
    std::unique_ptr<TSQLRequest> FNewNodeStmt;
    // Queries kept prepared: ASql with AKey bound, ARow called for the
    // first row when there is one.
    enum TKeptStmt { ksRefRow, ksFirstChild, ksLastChild, ksKeptCount };
    std::unique_ptr<TSQLRequest> FKeptStmts[ksKeptCount];
    qint64 MakeRoomBeside(int ASide, qint64 AParent, qint64 AOrder);
    void KeptQuery(TKeptStmt AStmt, const char* ASql, qint64 AKey, const std::function<void(TSQLRequest&)>& ARow);
    QList<TUsageWork> FUsageAfterCommit;
    void TrimRecentList();
};
