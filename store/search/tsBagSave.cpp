// A text cache stored: while the engine is idle bag by bag, at the close
// within a time limit; and its memory handed over once closed.

#include <QUuid>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>

#include "common/app/bwAppContext.h"
#include "common/blob/bwBlobRW.h"
#include "common/sqlite/bwSQLite3.h"
#include "store/docbase/tsTxIfNone.h"
#include "store/search/tsDocBaseTextParts.h"

using namespace DocBaseTextParts;

// What the close's packers share with it. A packer the close leaves at its
// deadline reads only what it holds here and the bags, which outlive it
// (TTextCacheMemory); the rows it made ready are dropped unstored by
// whichever side lets go last.
struct TDocBaseText::TClosePack {
    std::vector<TTextBag*> Bags;
    QString Owner;
    qint64 MainAV = 0;
    qint64 TnbAV = 0;
    // Handed to the writers; the packers never read it.
    TSQLDatabase* ComRes = nullptr;
    TBlobPlacing Placing;
    std::vector<std::unique_ptr<TbwBlobWriter>> Writers;
    std::vector<std::exception_ptr> Errors;
    std::vector<char> Ready;
    std::mutex Lock;
    std::condition_variable Cond;
    int Running = 0;
    std::atomic<bool> Stop{false};
    std::atomic<size_t> Next{0};

    ~TClosePack()
    {
        for (auto& writer : Writers)
            if (writer)
                writer->Discard();
    }
    // A packer thread: makes the next bag's row ready until none is left or
    // the close stops it.
    void PackSome()
    {
        const auto stopped = [this] { return Stop.load(); };
        for (size_t i = Next++; i < Bags.size() && !Stop; i = Next++) {
            std::unique_ptr<TbwBlobWriter> writer;
            std::exception_ptr error;
            try {
                writer = Bags[i]->PackText(*ComRes, Owner, MainAV, TnbAV, stopped, pkmNone);
                // The external file too is written here: the close only
                // writes the rows.
                writer->PrepareStore(Placing, stopped);
                CallRowReadyHook(stopped);
            } catch (...) {
                error = std::current_exception();
            }
            const std::lock_guard lock(Lock);
            Writers[i] = std::move(writer);
            Errors[i] = error;
            Ready[i] = 1;
            Cond.notify_all();
        }
        const std::lock_guard lock(Lock);
        // Stopped, the close stores no more rows. What was made ready goes
        // with the last packer, before the close or the freeing of the
        // cache sees it ended: the last reference to this state, and with it
        // the files, may be dropped only after that.
        if (--Running == 0 && Stop)
            for (auto& made : Writers)
                if (made) {
                    made->Discard();
                    made.reset();
                }
        Cond.notify_all();
    }
    // Waits under ALock until APred holds or ADeadline passes; APred's answer.
    template <class TPred>
    bool AwaitUntil(std::unique_lock<std::mutex>& ALock, QDeadlineTimer ADeadline, TPred APred)
    {
        if (ADeadline.isForever()) {
            Cond.wait(ALock, APred);
            return true;
        }
        return Cond.wait_until(ALock, ADeadline.deadline<std::chrono::steady_clock>(), APred);
    }
    // Until every packer has ended.
    void AwaitPackers()
    {
        std::unique_lock lock(Lock);
        Cond.wait(lock, [this] { return Running == 0; });
    }
};

TDocBaseText::~TDocBaseText()
{
    EndReadAhead();
    EndReading();
    StopDecoders();
    if (!FClosed) {
        try {
            if (TSQLDatabase* comres = AppContext::ComResDB())
                SaveAndClose(*comres, AppContext::FindDatabase(QUuid::fromString(FDocbaseId)),
                             QDeadlineTimer(BagCloseBudgetMs));
        } catch (const std::exception& e) {
            logWarning(e, "TDocBaseText.Destroy");
        }
    }
    // The bags are freed here, not handed over (TakeMemory): a packer the
    // close left reads them until it ends.
    if (FLeftPack)
        FLeftPack->AwaitPackers();
}

std::unique_ptr<TTextCacheMemory> TDocBaseText::TakeMemory()
{
    // Still open, the cache stores itself at its end.
    if (!FClosed)
        return nullptr;
    // No helper may still write a record or read a block.
    EndReadAhead();
    EndReading();
    StopDecoders();
    auto memory = std::make_unique<TTextCacheMemory>();
    if (FLeftPack)
        memory->AwaitHelpers = [pack = std::move(FLeftPack)] { pack->AwaitPackers(); };
    FLeftPack.reset();
    memory->Arenas = std::move(FArenas);
    memory->Bags = std::move(FBags);
    FArenas.clear();
    FBags.clear();
    return memory;
}

bool TDocBaseText::MarkDeletedNodes(TSQLDatabase& ABaseConn)
{
    int rows = 0;
    TSQLDataBaseHelper::IterData(
        ABaseConn, QStringLiteral("select FN_ROWID FN_NODEID from TB_GARBAGE where FC_GBGTYPE='PURE_TEXT'"),
        [&](TSQLRequest& R, bool&) {
            ++rows;
            const auto id = static_cast<qint32>(R.ColumnInt64(0));
            TTextBag& bag = BagOf(id);
            if (TNodeText* rec = bag.Find(id)) {
                rec->FVerArr[ntpBasic] = 0;
                bag.FModified = true;
            }
        });
    return rows > 0;
}

bool TDocBaseText::SaveAndClose(TSQLDatabase& AComRes, TSQLDatabase* ABaseConn, QDeadlineTimer ADeadline)
{
    if (FClosed)
        return true;
    FClosed = true;
    FReqBasicText.reset();
    FReqNodeAttSmry.reset();
    // Bags still decoding get the time limit to finish: what the session
    // built is worth storing.
    AwaitBag(-1, [&ADeadline] { return ADeadline.hasExpired(); });
    if (!StopDecoders()) {
        // Closed while bags were still decoding: every stored row stays as it
        // is, and what this session built is built again by the next.
        if (auto* log = logger())
            log->Info("Text bags of %s left as stored: closed while they were decoded", {FDocbaseId});
        return false;
    }
    if (ADeadline.hasExpired()) {
        // Not even the deleted nodes are looked up: the time is the window's.
        if (auto* log = logger())
            log->Info("Text bags of %s left for the next session: no time left at the close", {FDocbaseId});
        // A few rows' fields: the claim that spares the next session a check
        // of every node (below).
        if (FJournalLost && ClaimPending())
            StateClaim(AComRes, true);
        return false;
    }
    const bool deletedNodes = ABaseConn && MarkDeletedNodes(*ABaseConn);
    PrepareSave(AComRes);
    // Highest first, bag 0 last, as in SaveNextBag.
    std::vector<TTextBag*> modified;
    for (auto it = FBags.rbegin(); it != FBags.rend(); ++it)
        if ((*it)->FModified)
            modified.push_back(it->get());
    // Unpacked, a bag costs about as much to store as to copy; packing took
    // seconds after a large scan. Bags are made ready on several threads in
    // store order while this thread stores each as soon as it is ready.
    // Bag 0 claims only the versions its row claims already: the claim of
    // the new ones follows once every bag is stored.
    auto pack = std::make_shared<TClosePack>();
    pack->Bags = std::move(modified);
    pack->Owner = FDocbaseId;
    pack->MainAV = FStoredMainAV;
    pack->TnbAV = FStoredTnbAV;
    pack->ComRes = &AComRes;
    pack->Placing = TBlobPlacing::Of(AComRes);
    const size_t count = pack->Bags.size();
    pack->Writers.resize(count);
    pack->Errors.resize(count);
    pack->Ready.assign(count, 0);
    // Two threads keep the next bags ready; more only copy bags that the
    // time limit may never let this thread store.
    const size_t threadCount = std::min<size_t>(count, 2);
    for (size_t i = 0; i < threadCount; ++i) {
        {
            const std::lock_guard lock(pack->Lock);
            ++pack->Running;
        }
        if (!StartCacheHelper([pack] { pack->PackSome(); })) {
            const std::lock_guard lock(pack->Lock);
            --pack->Running;
        }
    }
    size_t stored = 0;
    std::exception_ptr error;
    for (; stored < count && !error; ++stored) {
        {
            // Not a moment past the time limit: a bag that is not stored by
            // then, ready or not, is left for the next session.
            std::unique_lock lock(pack->Lock);
            if (ADeadline.hasExpired())
                break;
            if (!pack->AwaitUntil(lock, ADeadline, [&] { return pack->Ready[stored] || pack->Running == 0; }))
                break;
            if (!pack->Ready[stored])
                break;
        }
        // A bag that became ready as the time ran out is still stored: its
        // row is a small part of the time.
        if (pack->Errors[stored]) {
            error = pack->Errors[stored];
            break;
        }
        try {
            StoreBag(AComRes, *pack->Bags[stored], *pack->Writers[stored]);
        } catch (...) {
            error = std::current_exception();
            break;
        }
        pack->Writers[stored].reset();
        // The files of the rows replaced: the storage folder would fill with
        // every generation of the bags. Past the deadline they stay listed
        // for the close of the common resources: removing large files held
        // the window's thread for tens of milliseconds.
        if (ADeadline.hasExpired()) {
            ++stored;
            break;
        }
        CollectReplacedFiles(AComRes, ADeadline);
    }
    pack->Stop = true;
    {
        // A packer still in a step that does not look at the stop (a slow
        // disk) is not waited for past the deadline: it ends on its own, the
        // bags it reads kept alive for it, and stores nothing.
        std::unique_lock lock(pack->Lock);
        if (!pack->AwaitUntil(lock, ADeadline, [&] { return pack->Running == 0; })) {
            FLeftPack = pack;
            if (auto* log = logger())
                log->Info("Text bags of %s: a packer left to end on its own at the close", {FDocbaseId});
        }
    }
    // The rows made ready and not stored are dropped, with their files, on a
    // helper: freeing them held the window's thread for tens of milliseconds
    // at a million nodes. The program's end waits for it.
    const auto discard = [pack] {
        for (auto& writer : pack->Writers)
            if (writer) {
                writer->Discard();
                writer.reset();
            }
    };
    if (!FLeftPack && !StartCacheHelper(discard))
        discard();
    if (error)
        std::rethrow_exception(error);
    if (stored < count) {
        if (auto* log = logger())
            log->Info("Text bags of %s left for the next session: %d of %d",
                      {FDocbaseId, int(count - stored), int(count)});
        // This session checked every node: without the claim the next one
        // would check every node again, and store the same bags again.
        // Claimed, with the rows left behind marked, it checks just theirs.
        if (FJournalLost && ClaimPending())
            StateClaim(AComRes, true);
        return false;
    }
    if (ClaimPending())
        StateClaim(AComRes);
    // Only now are the records of the deleted nodes gone from every row.
    if (deletedNodes && !TSQLDataBaseHelper::IsReadOnly(*ABaseConn))
        TSQLDataBaseHelper::ExecSql(*ABaseConn, QStringLiteral("delete from TB_GARBAGE where FC_GBGTYPE='PURE_TEXT'"));
    return true;
}

void TDocBaseText::PrepareSave(TSQLDatabase& AComRes)
{
    if (FSavePrepared)
        return;
    FSavePrepared = true;
    // The rows of a load that failed are unusable: they go before any new
    // row is written, so no second bag 0 is ever left behind.
    DropFailedLoadRows(AComRes);
    // The close keeps the layout: split or merged, every bag would have to
    // be stored anew, and the time limit lets it store a few. The bags of a
    // base that has no row yet lose nothing by being split first, and are
    // then packed side by side.
    if (std::all_of(FBags.begin(), FBags.end(), [](const auto& ABag) { return ABag->FBlobId == 0; }))
        ApplyLayoutStep(lsFirstSplit);
}

namespace {

// A row checked since it was marked, and not changed: it is as current as the
// claim.
bool checkedSinceMarked(const TTextBag& ABag)
{
    return ABag.FRowStale && !ABag.FStale && !ABag.FModified && ABag.FBlobId != 0;
}

}  // namespace

bool TDocBaseText::ClaimPending() const
{
    return !FBags.empty() && FBags[0]->FBlobId != 0 &&
           (FStoredMainAV != FSyncedMainAV || FStoredTnbAV != FSyncedTnbAV ||
            std::any_of(FBags.begin(), FBags.end(), [](const auto& ABag) { return checkedSinceMarked(*ABag); }));
}

void TDocBaseText::StateClaim(TSQLDatabase& AComRes, bool AMarkLeft)
{
    using namespace TSQLDataBaseHelper;
    const QString mark = QStringLiteral("update TB_BLOB set FN_SCHEMAVER=? where FN_BLOBID=?");
    std::vector<TTextBag*> marked, unmarked;
    {
        TTxIfNone tx(AComRes);
        if (AMarkLeft) {
            for (const auto& bag : FBags)
                if (bag->FModified && bag->FBlobId != 0) {
                    ExecSql(AComRes, mark, {}, {StaleTextBagSchemaVer, bag->FBlobId});
                    marked.push_back(bag.get());
                }
            // Kept until the bags they went into are stored, they are read
            // again as they stand.
            for (qint64 row : FMergedRows)
                ExecSql(AComRes, mark, {}, {StaleTextBagSchemaVer, row});
        }
        for (const auto& bag : FBags)
            if (checkedSinceMarked(*bag)) {
                ExecSql(AComRes, mark, {}, {TextBagSchemaVer, bag->FBlobId});
                unmarked.push_back(bag.get());
            }
        ExecSql(AComRes, QStringLiteral("update TB_BLOB set FN_INT3=?, FN_INT4=? where FN_BLOBID=?"), {},
                {FSyncedMainAV, FSyncedTnbAV, FBags[0]->FBlobId});
        tx.Commit();
    }
    for (TTextBag* bag : marked)
        bag->FRowStale = true;
    for (TTextBag* bag : unmarked)
        bag->FRowStale = false;
    FStoredMainAV = FSyncedMainAV;
    FStoredTnbAV = FSyncedTnbAV;
}

void TDocBaseText::DropFailedLoadRows(TSQLDatabase& AComRes)
{
    if (FLoadFailed)
        TSQLDataBaseHelper::ExecSql(AComRes, QStringLiteral("delete from TB_BLOB where FN_BDT=? and FC_OWNER=?"), {},
                                    {int(bdtPlainText), FDocbaseId});
}

void TDocBaseText::StoreBag(TSQLDatabase& AComRes, TTextBag& ABag, TbwBlobWriter& AWriter)
{
    const qint64 oldId = ABag.FBlobId;
    const std::vector<qint64> merged = FMergedRows;
    const bool outer = TSQLDataBaseHelper::StartTxIfNone(AComRes);
    try {
        ABag.StoreText(AWriter);
        // The rows of bags merged away still hold their records until every
        // bag they went into is stored: a session that ends before leaves
        // them, and the next one reads the bags as they were.
        if (!FMergedRows.empty()
            && std::none_of(FBags.begin(), FBags.end(), [](const auto& ABag) { return ABag->FModified; }))
            DropMergedRows(AComRes);
        if (!outer)
            TSQLDataBaseHelper::CommitIfActive(AComRes);
    } catch (...) {
        if (!outer)
            TSQLDataBaseHelper::RollbackIfActive(AComRes);
        ABag.FBlobId = oldId;
        ABag.FModified = true;
        FMergedRows = merged;
        throw;
    }
}

bool TDocBaseText::CompactRecords(const std::function<bool()>& AStop)
{
    if (FClosed || !FLoad || FLoad->Left.load(std::memory_order_acquire) != 0)
        return true;
    for (const auto& bag : FBags) {
        // A few changed texts are not worth copying a whole bag for.
        if (bag->FScattered == 0 || bag->FScattered * 4 < bag->FTextList.size())
            continue;
        if (!CompactBag(*bag, AStop))
            return false;
    }
    return true;
}

bool TDocBaseText::CompactBag(TTextBag& ABag, const std::function<bool()>& AStop)
{
    // In id order, as a scan of the stored bags reads them.
    ABag.Settle();
    TTextBag::TRecords& records = ABag.FTextList;
    // In steps, each into a block of its own, so that a command waiting
    // for the thread waits for one step at most.
    while (ABag.FCompacted < records.size()) {
        if (AStop && AStop())
            return false;
        const size_t from = ABag.FCompacted;
        size_t to = from;
        qsizetype chars = 0;
        while (to < records.size() && (to == from || chars < CompactStepChars)) {
            chars += records[to]->FSmryText.size() + records[to]->FBodyText.size();
            ++to;
        }
        QByteArray block(chars * qsizetype(sizeof(QChar)), Qt::Uninitialized);
        QChar* out = reinterpret_cast<QChar*>(block.data());
        const auto place = [&out](const QString& AText) {
            if (AText.isEmpty())
                return QString();
            std::memcpy(static_cast<void*>(out), AText.constData(), size_t(AText.size()) * sizeof(QChar));
            const QString view = QString::fromRawData(out, AText.size());
            out += AText.size();
            return view;
        };
        // The records themselves are made again too, one after the other.
        TRecordBlock recordBlock(to - from);
        for (size_t i = from; i < to; ++i) {
            TNodeTextPtr copy = recordBlock.Make();
            copy->FNodeId = records[i]->FNodeId;
            copy->FVerArr = records[i]->FVerArr;
            copy->FSmryText = place(records[i]->FSmryText);
            copy->FBodyText = place(records[i]->FBodyText);
            records[i] = std::move(copy);
        }
        // Kept with the blocks of the decoded rows, which live as long as
        // the records.
        FArenas.push_back({std::move(block), recordBlock.TakeBytes()});
        ABag.FCompacted = to;
    }
    ABag.FCompacted = 0;
    ABag.FScattered = 0;
    return true;
}

bool TDocBaseText::HasModifiedBags() const
{
    AwaitBag(-1, {});
    return ClaimPending() || std::any_of(FBags.begin(), FBags.end(), [](const auto& ABag) {
               return ABag->FModified || ABag->FPackPending;
           });
}

bool TDocBaseText::SaveNextBag(const TOnMainComRes& AOnMain, const std::function<bool()>& AStop)
{
    if (FClosed || !AwaitAllBags(AStop))
        return false;
    // The main thread only reads what the layout and the rows need; the
    // records are walked and the rows made ready here, so that the window's
    // thread is held for no more than one row's write at a time.
    TSQLDatabase* comres = nullptr;
    TBlobPlacing placing;
    std::optional<TLayoutStep> layout;
    const bool anyModified =
        std::any_of(FBags.begin(), FBags.end(), [](const auto& ABag) { return ABag->FModified; });
    bool claimStated = false;
    if (!AOnMain([&](TSQLDatabase& AComRes) {
            comres = &AComRes;
            placing = TBlobPlacing::Of(AComRes);
            if (!FSavePrepared) {
                FSavePrepared = true;
                DropFailedLoadRows(AComRes);
            }
            // The claim of the records goes first: a new layout makes every
            // bag modified, and a session that ends before they are all
            // stored would leave the next one to check every node again.
            if (!anyModified && ClaimPending()) {
                StateClaim(AComRes);
                claimStated = true;
                return;
            }
            if (!FLayoutRead) {
                FLayoutRead = true;
                layout = ReadLayoutStep(AComRes);
            }
        }))
        return false;
    if (claimStated)
        return true;
    if (layout)
        ApplyLayoutStep(*layout);
    // Modified bags first, unpacked: storing one takes a fraction of a
    // second where packing it takes seconds, so a session that ends soon
    // after a large scan has little or nothing left for its close. The
    // unpacked bags are packed after that. The highest bag first, so that
    // bag 0 is the last one left of each kind.
    auto highest = [this](bool TTextBag::*AFlag) -> TTextBag* {
        for (auto it = FBags.rbegin(); it != FBags.rend(); ++it)
            if ((*it).get()->*AFlag)
                return it->get();
        return nullptr;
    };
    TTextBag* bag = highest(&TTextBag::FModified);
    const TPackMode packMode = bag ? pkmNone : pkmDeflate;
    if (!bag)
        bag = highest(&TTextBag::FPackPending);
    if (!bag || AStop())
        return false;
    const std::unique_ptr<TbwBlobWriter> writer = PackAtLowPriority(
        [&] { return bag->PackText(*comres, FDocbaseId, FSyncedMainAV, FSyncedTnbAV, AStop, packMode); }, placing,
        AStop);
    if (!writer)
        return false;
    bool stored = false;
    TReplacedFiles replaced;
    AOnMain([&](TSQLDatabase& AComRes) {
        // Another connection now: the bag stays modified for the close.
        if (&AComRes != comres)
            return;
        try {
            StoreBag(AComRes, *bag, *writer);
        } catch (...) {
            writer->Discard();
            throw;
        }
        if (bag->FBagId == 0) {
            FStoredMainAV = FSyncedMainAV;
            FStoredTnbAV = FSyncedTnbAV;
        }
        stored = true;
        replaced = ReplacedFiles(AComRes);
    });
    if (!stored)
        writer->Discard();
    // The files of the rows replaced, removed here: the storage folder would
    // fill with every generation of the bags.
    RemoveReplacedFiles(replaced, AOnMain);
    return stored;
}
