#pragma once
// The search text cache of one base: per node a normalised summary (basic
// fields, keyword, digest, tags, postil and attachment summary) and body
// text, each part stamped with the change-journal version it was built
// from, grouped into text bags stored in the common-resources database.
//
// Threads: made, refreshed and read on the search thread over the engine's
// read-only connections. The constructor sets the stored bags decoding on
// worker threads, each over a connection of its own, and returns: a scan
// waits only for the bag of the node it is at (AwaitBagOf), so the first
// search of a session answers from each bag as soon as it is decoded. What
// works on every bag waits for all of them. While the engine is idle, the search thread packs
// the modified bags one at a time and has the main thread store each, the
// search thread waiting meanwhile (SaveNextBag); what is left is saved on the
// main thread (SaveAndClose, or the destructor) after the search thread has
// ended. Modified bags are stored unpacked, the close's within a time limit,
// and packed later while idle: packing is what took seconds.
//
// Crash safety: every bag is a row of its own, written in a transaction of
// its own. Each record carries the versions it was built from, so a stored
// bag is never wrong, only perhaps old. The versions bag 0 claims for the
// whole base (all records current as of them) are written only once every
// other modified bag is stored; a session that ends before that leaves the
// older claim, and the next search checks each record against the base,
// unless the journals could not tell this session what moved: then the
// claim is written all the same and the rows left are marked older than it.
//
// The class's code, by concern: tsDocBaseText.cpp (construction, a command's
// state and read transaction), tsBagDecode.cpp (the stored bags decoded, and
// the waits for them), tsReadAhead.cpp (texts read ahead of a walk),
// tsTextRefresh.cpp (a record brought up to date from the base),
// tsBagLayout.cpp (bags split and merged), tsBagSave.cpp (storing, the
// close and the hand-over of the memory). The records and bags are in
// tsTextBag.h, the stored rows in tsBagRows.h.

#include <QByteArray>
#include <QHash>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "common/blob/bwBlobTypes.h"
#include "common/msg/bwGenMsg.h"
#include "store/search/tsBagRows.h"
#include "store/search/tsCacheHelpers.h"
#include "store/search/tsTextChanges.h"
#include "store/search/tsTextBag.h"

class TSQLDatabase;
class TSQLRequest;
class TbwBlobWriter;
class ISearchTextRequester;

// Which texts a search looks at.
enum TFieldScope : quint8 { fsSummary = 1, fsBody = 2, fsAll = 3 };

// The module state the engine sets once: its notebase connection (usage data)
// and who answers text requests, and the window that title garbage goes to.
void Res4FullSrch(TSQLDatabase* ANotebase, const TbwHandle& AWindow);
void Res4FullSrch(TSQLDatabase* ANotebase, std::shared_ptr<ISearchTextRequester> ARequester);
void Res4TitleSrch(const TbwHandle& AWindow);
TbwHandle TitleSrchWindow();

// Pack-size limits of the bags of one base.
inline constexpr qint64 BagSplitSize = 0x500000;
inline constexpr qint64 BagMergeSize = 0x100000;
// With no stored sizes to go by (a first save), bags are split until their
// records average at most this many bytes before packing, so that a cold
// build is packed on several threads and later saves rewrite small bags.
inline constexpr qint64 BagFirstSplitSize = 4 * BagSplitSize;
// How long the close of the engine may spend storing bags, in all; bags
// left then are stored by a later session (their nodes' texts are built
// again by its first full-text search). The window is to be gone within half
// a second of the exit: the rest is for the close's own work after storing
// (a few milliseconds, the memory being freed on another thread) and for a
// busy machine's delays.
inline constexpr int BagCloseBudgetMs = 400;

// The records of a closed cache and the blocks their texts view.
struct TTextCacheMemory {
    // Helpers the close left to end on their own may still read the bags:
    // they are waited for before anything is freed.
    ~TTextCacheMemory()
    {
        if (AwaitHelpers)
            AwaitHelpers();
    }
    std::function<void()> AwaitHelpers;
    // Declared before the bags, so that they outlive every record.
    std::vector<std::vector<QByteArray>> Arenas;
    std::vector<std::unique_ptr<TTextBag>> Bags;
};

class TDocBaseText {
public:
    // Search thread: reads the base's GUID and the list of its stored bags,
    // and sets the bags decoding.
    explicit TDocBaseText(TSQLDatabase* ADocbase);
    // Main thread: stops the decoders, then SaveAndClose on the
    // application's common-resources connection and the base's own open
    // connection, unless already done. Failures are logged.
    ~TDocBaseText();
    TDocBaseText(const TDocBaseText&) = delete;
    TDocBaseText& operator=(const TDocBaseText&) = delete;

    const QString& DocbaseId() const { return FDocbaseId; }
    TSQLDatabase* DbForText() const { return FDbForText; }

    // Reads the current versions once per command.
    void InitSearch(int ASrchCmdId);
    // Whether the bag that holds the node is decoded (or has no stored row).
    bool BagReadyFor(qint32 ANodeId) const;
    // Whether neither the base nor the usage data moved since the records
    // were last claimed current.
    bool VersionsCurrent() const { return FSyncedMainAV >= FCurMainAV && FSyncedTnbAV >= FCurTnbAV; }
    // Whether the record answers for its node as it stands: its bag's row is
    // not older than the claim, and nothing moved since the records were
    // claimed current, or the change journals name other nodes only.
    bool StoredRecordCurrent(const TNodeText& ARec) const
    {
        return !InStaleBag(ARec.FNodeId) &&
               (VersionsCurrent() ||
                (FChanges && !FChanges->MayHaveChanged(ARec.FNodeId, ARec.FVerArr[ntpAttachments])));
    }
    // Whether the node's bag holds records that may be older than the claim.
    bool InStaleBag(qint32 ANodeId) const { return FBags[size_t(ANodeId & FBagIndexMask)]->FStale; }
    // A base that moved since then costs a search its changed nodes alone
    // while the journals hold at most this many changes; more, and every
    // node is checked against the base.
    static constexpr qint64 MaxJournalChanges = 4096;
    // The oldest version of the base AGuid up to which the stored caches
    // (rows of AComRes) claim their records current, when the journal rows
    // after it are few enough for a search to tell from them which nodes
    // moved since; else ANewest. With ANotebase the caches of every base
    // count, as they claim the notebase's versions too (its usage data).
    static qint64 ClaimFloor(TSQLDatabase& AComRes, const QString& AGuid, bool ANotebase, qint64 ANewest);
    // While the node's bag decodes and the versions are current: the node's
    // record as stored, once the decoder has read past its id (waiting till
    // then; AStop is asked every few milliseconds). Nil when the node is to
    // wait for its whole bag instead: not in the stored row, not usable as
    // stored, the row out of order, or stopped.
    const TNodeText* AwaitStoredRecord(qint32 ANodeId, const std::function<bool()>& AStop);
    // While the node's bag decodes and the change journals name the node:
    // its record made from the node at once (from its stored one when the
    // decoder has read it already), for the bag to take when it is decoded.
    // Nil inside when the node is to be skipped, as GetNodeText. Nothing
    // when the journals do not name the node or its bag is decoded: then
    // AwaitStoredRecord or GetNodeText answers for it.
    std::optional<const TNodeText*> RebuildChanged(qint32 ANodeId, TFieldScope AFieldScope);
    // Whether every stored bag is decoded and neither the base nor the usage
    // data moved since the records were last claimed current, or the change
    // journals tell which nodes did: then a record whose FVerArr[0] is
    // positive and that StoredRecordCurrent answers for its node as it stands.
    bool RecordsCurrent() const;
    // Waits until the bag that holds the node is decoded, which the next free
    // decoder takes first; false when AStop answered true before (it is asked
    // every few milliseconds) or the decoders were stopped.
    bool AwaitBagOf(qint32 ANodeId, const std::function<bool()>& AStop);
    // Waits until every stored bag is decoded; false as AwaitBagOf.
    bool AwaitAllBags(const std::function<bool()>& AStop = {});
    // For tests: called on a decoder's thread before it reads a stored bag;
    // it may hold the bag there until AStopped answers true. Set while no
    // base text exists.
    using TBagDecodeHook = std::function<void(int ABagId, const std::function<bool()>& AStopped)>;
    static void SetBagDecodeHook(TBagDecodeHook AHook);
    // Before a walk over ANodes (in the order given): the basic fields and
    // the rich-text bodies the walk will have to read again are read,
    // decoded and normalised on worker threads ahead of it, each over a
    // read-only connection of its own; GetNodeText takes them when the walk
    // comes to their node (or reads them itself when no worker has started
    // on them yet). Nothing is
    // written into a record but by the walk. The workers stop with
    // EndReadAhead, which the next command and ResetRequest also call.
    void ReadAhead(const std::vector<qint32>& ANodes, TFieldScope AFieldScope);
    // Whether ReadAhead would read anything: the base moved since the
    // records were last claimed current (and read-ahead is not switched off).
    bool ReadsAhead() const;
    void EndReadAhead() noexcept;
    // For tests and benches: the worker threads of a read-ahead; 0 reads
    // every body on the walk, -1 (the default) one fewer than the cores.
    static void SetReadAheadThreads(int ACount);
    // For tests: called on a worker before it reads the texts of ANodeId; it
    // may hold the worker there until AStopped answers true. Set while no
    // read-ahead runs.
    using TReadAheadHook = std::function<void(qint32 ANodeId, const std::function<bool()>& AStopped)>;
    static void SetReadAheadHook(TReadAheadHook AHook);
    // For tests: called on a decoder's thread each time it has handed on the
    // records of a piece of a stored bag (ARecords read so far); it may hold
    // the decoder there until AStopped answers true. Set while no base text
    // exists.
    using TBagPieceHook =
        std::function<void(int ABagId, size_t ARecords, const std::function<bool()>& AStopped)>;
    static void SetBagPieceHook(TBagPieceHook AHook);
    // For tests: how many threads decode the stored bags; -1 (the default)
    // two for each core.
    static void SetBagDecoderThreads(int ACount);
    // The node's record brought up to date for the scope; nil skips the node
    // (gone, or a text could not be made). The record stays the bag's.
    // Waits for the node's bag as long as it decodes.
    TNodeText* GetNodeText(qint32 ANodeId, TFieldScope AFieldScope);
    // How many times a node's text was read from its base (or one tried):
    // a scan tells by it which nodes came out of the cache alone.
    qint64 TextsRead() const { return FTextsRead; }
    // Releases the read state kept between commands, and ends the read
    // transaction the command's texts were read in.
    void ResetRequest();
    // After a complete, uninterrupted scan: marks the whole base current
    // unless a text of the command failed.
    void UpgradeMaxAltVer();

    // Runs its argument on the main thread with the application's
    // common-resources connection while the caller waits; false when there
    // is no such connection.
    using TOnMainComRes = std::function<bool(const std::function<void(TSQLDatabase&)>&)>;
    // Search thread, between commands, once every bag is decoded: each bag
    // whose texts were mostly made in this session (a cold build's are each
    // a block of their own, on the heaps of the threads that read them) is
    // copied into one block in record order, as a decoded bag is, so that a
    // scan reads the bag in one sweep instead of missing the cache on every
    // record. False when AStop answered true first (asked between steps of
    // a few hundred records, so that a command waits little).
    bool CompactRecords(const std::function<bool()>& AStop);
    // Whether a bag is modified or stored unpacked, or the claim is pending.
    bool HasModifiedBags() const;
    // Whether the records were claimed current as of versions that bag 0's
    // stored row does not state yet, or a row marked older than the claim
    // holds records a whole scan has checked since. After a check of every
    // node (the journals could not tell what moved: purged), stating them
    // lets the next session answer from the stored records at once: it is
    // an update of bag 0's row (and of the marks), stored once every
    // modified bag is, or by a close out of time (SaveAndClose).
    bool ClaimPending() const;
    // Search thread, while idle: makes one bag ready at a low priority and
    // has AOnMain store it, in a transaction of its own: the modified bags
    // unpacked, then the unpacked ones packed. Bag 0 goes last: it carries
    // the synced versions, which may claim the records current only once
    // every other modified bag is stored. The first call splits or
    // merges the bags by the sizes of the stored rows; the rows of bags
    // merged away go once every bag is stored. A pending claim is stated
    // as soon as no bag is modified, before any bag is packed, split or
    // merged. A pack that AStop overtakes is dropped. True when a bag or the
    // claim was stored.
    bool SaveNextBag(const TOnMainComRes& AOnMain, const std::function<bool()>& AStop);

    // Main thread: waits for the bags still decoding until ADeadline (then
    // stops them and stores nothing), drops records of deleted nodes
    // (through ABaseConn, the base's own connection, when given) and stores
    // the modified bags unpacked, until ADeadline. The layout stays as it
    // is (a base with no stored row yet is split first): a split or merge
    // that the time limit cut short would lose the records of the bags not
    // stored. A packer still busy then is not waited
    // for: it ends on its own and what it made is dropped.
    // The synced versions are claimed (and the base's list of deleted nodes
    // emptied) when every modified bag got stored. When the journals could
    // not tell what moved since the stored claim (this session checked every
    // node), they are claimed all the same, the rows of the bags left marked
    // as older than the claim: the next session checks just their records,
    // where it would check every node again. Done once; true when nothing
    // was left.
    bool SaveAndClose(TSQLDatabase& AComRes, TSQLDatabase* ABaseConn,
                      QDeadlineTimer ADeadline = QDeadlineTimer(QDeadlineTimer::Forever));
    // Main thread: closes without storing anything (the destructor then
    // stores nothing either); a later session builds again what is lost.
    void Discard() { FClosed = true; }
    // Main thread, once saved or discarded: stops every helper and hands
    // over the records, leaving no bag; a packer the close left is waited
    // for by whoever frees them. A million of them, each a record and
    // two strings of its own on the heap, take seconds to free one by one;
    // the caller frees them where no one waits for it. Nil while open.
    std::unique_ptr<TTextCacheMemory> TakeMemory();

    // State, for the engine and for tests. A bag is handed out decoded.
    int BagCount() const { return static_cast<int>(FBags.size()); }
    TTextBag& Bag(int AIndex) const;
    TTextBag& BagOf(qint32 ANodeId) const { return Bag(ANodeId & FBagIndexMask); }
    qint64 SyncedMainAV() const { return FSyncedMainAV; }
    qint64 SyncedTnbAV() const { return FSyncedTnbAV; }
    bool AllRefSucc() const { return FAllRefSucc; }
    // Whether the list of stored bags or any stored bag could not be read;
    // waits for the decoders. A bag that could not be read is empty and is
    // stored again.
    bool LoadFailed() const;
    // The versions bag 0's row claims.
    qint64 StoredMainAV() const { return FStoredMainAV; }

    // Split and merge, also for tests.
    void SplitBags();
    // Splits until the bags' records average at most ABytes (or the bag limit).
    void SplitBagsBySize(qint64 ABytes);
    void MergeBags(TSQLDatabase& AComRes);

private:
    struct TVerRow;
    struct TUsageRow;
    struct TBagLoad;
    struct TReadAheadRun;
    struct TClosePack;
    // The texts of one node read ahead of the walk.
    struct TReadAheadTexts {
        bool HasBasic = false;
        QString Basic;
        // The body's blob, 0 when none was read.
        qint64 BodyBlob = 0;
        QString Body;
    };
    enum TRefresh { rfGone = 0, rfFailed = 1, rfOk = 2 };

    // Reads the list of stored bags and starts their decoders.
    void LoadTextBag();
    // Starts the decoders, unless done; search thread.
    void StartDecoders() const;
    // Decoder AThread of AThreads: reads its share of the stored bags.
    void DecodeBags(size_t AThread, size_t AThreads);
    // A decoder hands on the records of bag AId read so far.
    void HandOnRecords(int AId, const TTextBag::TRecords& ARecords);
    // Under the load's lock: bag AId takes the records the scan rebuilt
    // while it decoded.
    void TakeRebuilt(int AId);
    // Under the load's lock: the latest record the scan rebuilt for the node
    // while its bag decodes; nil when none.
    const TNodeText* RebuiltRecord(size_t AIndex, qint32 ANodeId) const;
    // Stops the decoders and waits for them to end; true when every stored
    // bag got decoded.
    bool StopDecoders() noexcept;
    // Waits for bag AIndex, or for all bags at -1; false as AwaitBagOf.
    bool AwaitBag(int AIndex, const std::function<bool()>& AStop) const;
    // Texts are read from the base inside one read transaction, spanning many
    // nodes: begun by the first read of a command, renewed after
    // ReadSpanMs. Without it every statement of every blob took and dropped
    // the file's shared lock. Renewed so that a writer to a base that does
    // not log ahead waits little.
    void KeepReading();
    // Ends the read transaction; failures are logged.
    void EndReading() noexcept;
    static constexpr int ReadSpanMs = 250;
    void SetBagIndexMask();
    TRefresh RefreshNodeText(TTextBag& ABag, TNodeText& ARec, TFieldScope AScope);
    // AVer is nil when the base did not move; ATnbMoved: the usage data did.
    // AAhead: what was read ahead for the node; a text used is moved out.
    TRefresh RefreshSummary(TTextBag& ABag, TNodeText& ARec, const TVerRow* AVer, bool ATnbMoved,
                            TReadAheadTexts& AAhead);
    TRefresh RefreshBody(TTextBag& ABag, TNodeText& ARec, const TVerRow& AVer, TReadAheadTexts& AAhead);
    const TVerRow* VersionsOf(qint32 ANodeId);
    // A row of the versions query (the node's columns of VW_NODEVER and its
    // number of attachments).
    static TVerRow VerRowOf(TSQLRequest& R);
    // Reads the versions of every node once per command.
    void ReadVersions();
    // The texts read ahead for the node of AVer; false when the walk is to
    // read them itself.
    bool TakeReadAhead(const TVerRow& AVer, TReadAheadTexts& ATexts);
    // How long the walk waits for a worker that has the body it needs.
    static constexpr int TakeBackAfterUs = 20;
    const TUsageRow* UsageOf(qint32 ANodeId);
    QString BuildAttachmentSummary(qint32 ANodeId);
    // The normalised names of a node's tags (ids each enclosed in ";").
    QString TagNamesOf(TSQLDatabase& ANotebase, const QString& ATagIds);
    bool ExtractBlobText(TSQLDatabase& ADB, qint64 ABlobId, int AKind, QString& AText);
    // Marks the records of deleted nodes; true when the base listed any.
    bool MarkDeletedNodes(TSQLDatabase& ABaseConn);
    // How the bags are to be split or merged before a save, by the sizes of
    // the stored rows: read on the main thread, done in memory on whichever
    // thread holds the bags.
    enum TLayoutStep { lsKeep, lsFirstSplit, lsSplit, lsMerge };
    TLayoutStep ReadLayoutStep(TSQLDatabase& AComRes) const;
    void ApplyLayoutStep(TLayoutStep AStep);
    // False when AStop answered true before the bag was done (asked
    // between steps of about CompactStepChars characters).
    bool CompactBag(TTextBag& ABag, const std::function<bool()>& AStop);
    static constexpr qsizetype CompactStepChars = 512 * 1024;
    // Splits into ACount bags (a power of two above the count) in one pass.
    void SplitBagsInto(int ACount);
    // Merges the upper half of the bags into the lower; their rows are left
    // for StoreBag to delete with the last bag stored.
    void MergeBagsInMemory();
    // Main thread: deletes the rows of bags merged away.
    void DropMergedRows(TSQLDatabase& AComRes);
    // Main thread: deletes the rows of a load that failed.
    void DropFailedLoadRows(TSQLDatabase& AComRes);
    // Main thread, once before the first bag is stored by the close: drops
    // the rows of a failed load, and splits the bags of a base with no
    // stored row.
    void PrepareSave(TSQLDatabase& AComRes);
    // Main thread: stores a packed bag in a transaction of its own, with the
    // rows of bags merged away once no bag is left to store; then removes the
    // files of the rows replaced. On failure the bag stays modified.
    void StoreBag(TSQLDatabase& AComRes, TTextBag& ABag, TbwBlobWriter& AWriter);
    // Main thread: writes the synced versions into bag 0's stored row, and
    // takes the mark off the rows whose records a whole scan checked since;
    // with AMarkLeft first marks the rows of the bags still modified (and of
    // bags merged away) as older than the claim. One transaction.
    void StateClaim(TSQLDatabase& AComRes, bool AMarkLeft = false);

    TSQLDatabase* FDbForText;
    QString FDocbaseId;
    std::unique_ptr<TSQLRequest> FReqBasicText;
    std::unique_ptr<TSQLRequest> FReqNodeAttSmry;
    // Per bag at the load: the decoded rows whose bytes the loaded texts
    // view. Declared before the bags, so that they outlive every record.
    std::vector<std::vector<QByteArray>> FArenas;
    std::vector<std::unique_ptr<TTextBag>> FBags;
    qint32 FBagIndexMask = 0;
    int FSrchCmdId = 0;
    qint64 FSyncedMainAV = 0;
    qint64 FSyncedTnbAV = 0;
    // What bag 0's row claims now.
    qint64 FStoredMainAV = 0;
    qint64 FStoredTnbAV = 0;
    qint64 FCurMainAV = 0;
    qint64 FCurTnbAV = 0;
    bool FAllRefSucc = true;
    // The list of stored bags could not be read: its rows go on the next save.
    bool FLoadFailed = false;
    // The decoding of the stored bags.
    std::unique_ptr<TBagLoad> FLoad;
    bool FClosed = false;
    bool FSavePrepared = false;
    // Whether the idle saving has split or merged the bags as the stored
    // rows' sizes ask, or found they need not be.
    bool FLayoutRead = false;
    // The close's packers, when it left one running at its deadline.
    std::shared_ptr<TClosePack> FLeftPack;
    // Rows of bags merged away, deleted once every bag is stored.
    std::vector<qint64> FMergedRows;
    bool FReading = false;
    qint64 FTextsRead = 0;
    QElapsedTimer FReadingSince;
    // The versions of every node and usage row of the base, read in one
    // statement each when the command first needs them.
    std::vector<TVerRow> FVersions;
    bool FVersionsRead = false;
    std::vector<TUsageRow> FUsage;
    bool FUsageRead = false;
    // What changed since the records were claimed current, when the base
    // moved and the journals tell; then the versions and usage rows are
    // read node by node, for the changed nodes only (and for the records of
    // the few bags marked older than the claim, which leave it empty when
    // nothing moved).
    std::optional<TTextChanges> FChanges;
    // The journals could not tell what moved since the versions bag 0's row
    // claims (purged), or it claims none: this session checked, or is to
    // check, every node.
    bool FJournalLost = false;
    std::unique_ptr<TSQLRequest> FReqNodeVer;
    std::unique_ptr<TSQLRequest> FReqNodeUsage;
    // Sets FChanges for the command; search thread.
    void ReadChanges();
    // The normalised tag names by tag-id list, for one command.
    QHash<QString, QString> FTagNames;
    // The bodies being read ahead of the walk; nil when none are.
    std::unique_ptr<TReadAheadRun> FReadAhead;
};
