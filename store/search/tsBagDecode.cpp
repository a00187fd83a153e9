// The stored bags of a text cache decoded on worker threads while the first
// search of a session goes on, and the waits for them.

#include <QThread>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <mutex>
#include <sqlite3.h>

#include "common/base/bwExc.h"
#include "common/blob/bwBlobRW.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/util/bwSys.h"
#include "store/search/tsDocBaseTextParts.h"

using namespace DocBaseTextParts;

namespace {

// A decoder hands on the records of each piece of this many bytes it read.
constexpr qint64 DecodePiece = 256 * 1024;
// Stored bags decode side by side, two threads for each core and never fewer
// than sixteen, each thread reading a share of the bags of its own. A scan
// in tree order needs records from every bag from its first rows on, but a
// hundred decoders at once (a base of a million nodes) took four times as
// long in all as sixteen, each thread touching new memory of its own: one
// thread reads several bags, a piece of each in turn.
size_t maxDecoders()
{
    return size_t(std::max(16, 2 * QThread::idealThreadCount()));
}

TDocBaseText::TBagDecodeHook& bagDecodeHook()
{
    static TDocBaseText::TBagDecodeHook hook;
    return hook;
}

std::atomic<int> bagDecoderThreads{-1};
// Bags one decoder reads at a time, a piece of each in turn: each holds its
// coder and its row's bytes read so far.
constexpr size_t MaxOpenBagsPerDecoder = 16;

TDocBaseText::TBagPieceHook& bagPieceHook()
{
    static TDocBaseText::TBagPieceHook hook;
    return hook;
}

// A stored bag's row read into one block piece by piece, the records parsed
// as each piece completes them. One decoder thread keeps several open and
// takes a piece of each in turn.
class TStoredBagReader {
public:
    // Opens the row; one of another schema version reads as empty.
    TStoredBagReader(TSQLDatabase& AComRes, qint64 ABlobId);
    ~TStoredBagReader();
    bool AtEnd() const;
    // Whether the row is stored unpacked.
    bool PackPending() const { return FPackPending; }
    // Reads on until at least one more record is whole (or the row is
    // read); false when none was left. AInPlace: the texts view Data.
    bool Next(bool AInPlace);

    // Where the records are made; declared first, so that it outlives them.
    TRecordBlock Block{0};
    // The records read so far, in stored order, and the row's bytes.
    TTextBag::TRecords Records;
    QByteArray Data;

private:
    std::unique_ptr<TbwBlobReader> FReader;
    bool FPackPending = false;
    bool FInPieces = false;
    qint64 FCount = 0;
    qint64 FSize = 0;
    qint64 FDone = 0;
    qsizetype FPos = 0;
};

}  // namespace

TStoredBagReader::TStoredBagReader(TSQLDatabase& AComRes, qint64 ABlobId)
    : FReader(std::make_unique<TbwBlobReader>(&AComRes, ABlobId, upmBoth))
{
    const TBlobOptField& opt = FReader->OptField();
    if (!IsTextBagSchema(opt.FN_SCHEMAVER.toLongLong())) {
        FReader.reset();
        return;
    }
    FPackPending = (FReader->OldPM() & pkmDeflate) == 0;
    FCount = opt.FN_INT2.toLongLong();
    FSize = FReader->FN_ORIGSIZE();
    FInPieces = FSize >= 0 && FSize <= (qint64(1) << 30);
    if (!FInPieces)
        return;
    const auto capacity = size_t(std::clamp<qint64>(FCount, 0, FSize / NodeTextRecord::HeaderSize));
    Records.reserve(capacity);
    Block = TRecordBlock(capacity);
    Data = QByteArray(FSize, Qt::Uninitialized);
    AdviseHugePages(Data.data(), size_t(Data.size()));
}

TStoredBagReader::~TStoredBagReader() = default;

bool TStoredBagReader::AtEnd() const
{
    return !FReader || qint64(Records.size()) >= FCount;
}

bool TStoredBagReader::Next(bool AInPlace)
{
    const size_t before = Records.size();
    auto readRecord = [&] {
        TNodeTextPtr rec = Block.Make();
        NodeTextRecord::Read(Data, FPos, *rec, AInPlace);
        Records.push_back(std::move(rec));
    };
    if (!FInPieces) {
        Data = ReadBagBytes(*FReader);
        while (!AtEnd())
            readRecord();
        return Records.size() > before;
    }
    while (!AtEnd() && Records.size() == before) {
        if (FDone < FSize && !NodeTextRecord::Complete(Data, FPos, FDone)) {
            const qint64 want = std::min<qint64>(DecodePiece, FSize - FDone);
            const qint64 got = FReader->Read(Data.data() + FDone, want);
            Verify(got == want, QStringLiteral("text bag is truncated"));
            FDone += got;
        }
        // A record past the end of the bytes fails to read.
        while (!AtEnd() && (FDone == FSize || NodeTextRecord::Complete(Data, FPos, FDone)))
            readRecord();
    }
    return Records.size() > before;
}

void TDocBaseText::LoadTextBag()
{
    FLoad = std::make_unique<TBagLoad>();
    try {
        auto comres = ConComResDB();
        std::vector<std::pair<qint64, qint64>> rows;
        TSQLDataBaseHelper::IterData(
            *comres,
            QStringLiteral("select FN_BLOBID, FN_BAGID FROM VW_TEXTBAG where FG_OWNERID=? order by FN_BAGID"),
            [&rows](TSQLRequest& AReq, bool&) { rows.emplace_back(AReq.ColumnInt64(0), AReq.ColumnInt64(1)); },
            {FDocbaseId});
        // A close that ran out of time leaves some bags unstored: their ids
        // are missing (they load as empty bags, their nodes are built again)
        // and bags not rewritten after a split still hold the records that
        // moved on (dropped as they are decoded). The bag count is the power
        // of two above the highest id; the highest bag is the first one a
        // save stores.
        int count = 1;
        if (!rows.empty()) {
            const qint64 highest = rows.back().second;
            Verify(rows.front().second >= 0 && highest < MaxBagCount,
                   QStringLiteral("Text Bag Id invalid: except %d but %d"), {0, highest});
            while (count <= highest)
                count *= 2;
        }
        for (int i = 0; i < count; ++i)
            FBags.push_back(std::make_unique<TTextBag>(this, i, 0));
        SetBagIndexMask();
        for (size_t i = 0; i < rows.size(); ++i) {
            const auto id = int(rows[i].second);
            Verify(i == 0 || rows[i - 1].second != id,
                   QStringLiteral("Text Bag Id invalid: except %d but %d"), {id + 1, id});
            FBags[id]->FBlobId = rows[i].first;
        }
        // The versions bag 0 claims are read from its row without decoding
        // it, so that the scan can start at once.
        if (FBags[0]->FBlobId != 0)
            TSQLDataBaseHelper::IterData(
                *comres, QStringLiteral("select FN_SCHEMAVER, FN_INT3, FN_INT4 from TB_BLOB where FN_BLOBID=?"),
                [this](TSQLRequest& R, bool&) {
                    if (!IsTextBagSchema(R.ColumnInt64(0)))
                        return;
                    FSyncedMainAV = R.ColumnInt64(1);
                    FSyncedTnbAV = R.ColumnInt64(2);
                },
                {FBags[0]->FBlobId});
        // Rows a close out of time left older than that claim.
        TSQLDataBaseHelper::IterData(
            *comres, QStringLiteral("select FN_INT1 from TB_BLOB where FN_BDT=? and FC_OWNER=? and FN_SCHEMAVER=?"),
            [this](TSQLRequest& R, bool&) {
                const qint64 id = R.ColumnInt64(0);
                if (id >= 0 && id < BagCount())
                    FBags[size_t(id)]->FStale = FBags[size_t(id)]->FRowStale = true;
            },
            {int(bdtPlainText), FDocbaseId, StaleTextBagSchemaVer});
        FStoredMainAV = FSyncedMainAV;
        FStoredTnbAV = FSyncedTnbAV;
        FLoad->ComResFile = comres->FileName();
        for (const auto& row : rows)
            FLoad->Queue.push_back(int(row.second));
    } catch (const std::exception& e) {
        logWarning(e, "_LoadTextBag");
        FBags.clear();
        FSyncedMainAV = 0;
        FSyncedTnbAV = 0;
        FStoredMainAV = 0;
        FStoredTnbAV = 0;
        FLoadFailed = true;
        FLoad->Queue.clear();
    }
    if (FBags.empty())
        FBags.push_back(std::make_unique<TTextBag>(this, 0, 0));
    SetBagIndexMask();
    TBagLoad& load = *FLoad;
    load.Ready = std::make_unique<std::atomic<bool>[]>(FBags.size());
    for (size_t i = 0; i < FBags.size(); ++i)
        load.Ready[i] = true;
    for (int id : load.Queue)
        load.Ready[size_t(id)] = false;
    load.Left = load.Queue.size();
    load.Decoded.resize(FBags.size());
    load.Rebuilt.resize(FBags.size());
    FArenas.resize(FBags.size());
    load.Kept.resize(FBags.size());
    StartDecoders();
}

void TDocBaseText::StartDecoders() const
{
    TBagLoad& load = *FLoad;
    if (load.Started)
        return;
    load.Started = true;
    // Decoding the stored bags is most of the first search of a session:
    // they are decoded side by side, each thread reading over a connection
    // of its own, while the scan goes on with the records read so far. They
    // start as soon as the list of bags is known, so that they decode while
    // the scan reads the tree.
    const int wanted = bagDecoderThreads.load();
    const size_t threadCount = std::min(load.Queue.size(), wanted > 0 ? size_t(wanted) : maxDecoders());
    for (size_t i = 0; i < threadCount; ++i) {
        load.Threads.emplace_back(QThread::create(
            [this, i, threadCount] { const_cast<TDocBaseText*>(this)->DecodeBags(i, threadCount); }));
        load.Threads.back()->start();
    }
}

void TDocBaseText::DecodeBags(size_t AThread, size_t AThreads)
{
    TBagLoad& load = *FLoad;
    const auto stopped = [&load] { return load.Stop.load(); };
    std::unique_ptr<TSQLDatabase> comres;
    struct TOpen {
        int Id;
        std::unique_ptr<TStoredBagReader> Reader;
    };
    // This thread's bags, in the order of the queue; those being read.
    std::vector<int> mine;
    for (size_t i = AThread; i < load.Queue.size(); i += AThreads)
        mine.push_back(load.Queue[i]);
    size_t nextToOpen = 0;
    std::vector<TOpen> open;
    // The bag being read on, once every bag has been started.
    int current = -1;
    // The bytes read, which the records' texts view, go to the bag's arena;
    // records not given to the bag (a read failed or stopped) may be in use
    // and are kept too.
    const auto keepRead = [&](int AId, TStoredBagReader& AReader) {
        auto& kept = load.Kept[size_t(AId)];
        std::move(AReader.Records.begin(), AReader.Records.end(), std::back_inserter(kept));
        AReader.Records.clear();
        if (!AReader.Data.isNull())
            FArenas[size_t(AId)].push_back(std::move(AReader.Data));
        if (QByteArray block = AReader.Block.TakeBytes(); !block.isNull())
            FArenas[size_t(AId)].push_back(std::move(block));
    };
    // A bag read whole, or failed, is handed over.
    const auto finish = [&](TOpen& ABag, bool AFailed) {
        TTextBag& bag = *FBags[size_t(ABag.Id)];
        TStoredBagReader* reader = ABag.Reader.get();
        if (reader && !AFailed) {
            bag.FPackPending = reader->PackPending();
            bag.SetRecords(std::move(reader->Records));
            // A record kept in the wrong bag could never be found again.
            const auto misplaced = [&](const auto& ARec) { return (ARec->FNodeId & FBagIndexMask) != ABag.Id; };
            if (std::any_of(bag.Records().begin(), bag.Records().end(), misplaced)) {
                TTextBag::TRecords records = bag.TakeRecords();
                std::erase_if(records, misplaced);
                bag.SetRecords(std::move(records));
                bag.FModified = true;
            }
        }
        if (reader)
            keepRead(ABag.Id, *reader);
        ABag.Reader.reset();
        if (AFailed) {
            // Its nodes are built again, and the row is stored anew.
            bag.TakeRecords();
            bag.FModified = true;
        }
        {
            const std::lock_guard lock(load.Lock);
            if (AFailed)
                load.Failed = true;
            TakeRebuilt(ABag.Id);
            load.Ready[size_t(ABag.Id)].store(true, std::memory_order_release);
            --load.Left;
            load.Decoded[size_t(ABag.Id)] = {};
        }
        load.Cond.notify_all();
    };
    // Stopped: the bags left stay undecoded, and their rows as they are; the
    // records handed on stay alive.
    const auto leave = [&] {
        for (TOpen& bag : open)
            if (bag.Reader)
                keepRead(bag.Id, *bag.Reader);
    };
    for (;;) {
        if (stopped())
            return leave();
        // The start of the bag a scan waits for first, and of each bag before
        // the rest of any: a scan in tree order meets the first nodes of
        // every bag early on. Then the bags one after the other, the one a
        // scan waits for when one is done: each bag's decoder holds a window
        // as large as the bag until it is read whole, so reading them all
        // evenly could hold twice the texts at a time.
        const int wantedId = load.Wanted.load(std::memory_order_relaxed);
        const auto openAt = [&](int AId) {
            return std::find_if(open.begin(), open.end(), [&](const TOpen& B) { return B.Id == AId; });
        };
        auto at = open.end();
        const auto wantedAt = std::find(mine.begin() + qsizetype(nextToOpen), mine.end(), wantedId);
        if (wantedAt != mine.end() || (nextToOpen < mine.size() && open.size() < MaxOpenBagsPerDecoder)) {
            if (wantedAt != mine.end())
                std::iter_swap(mine.begin() + qsizetype(nextToOpen), wantedAt);
            const int id = mine[nextToOpen++];
            if (const auto& hook = bagDecodeHook())
                hook(id, stopped);
            if (stopped()) {
                --nextToOpen;
                return leave();
            }
            open.push_back({id, nullptr});
            at = open.end() - 1;
        } else if (open.empty()) {
            return;
        } else {
            if (openAt(current) == open.end())
                current = openAt(wantedId) != open.end() ? wantedId : open.front().Id;
            at = openAt(current);
        }
        TOpen& bag = *at;
        bool failed = false;
        try {
            if (!bag.Reader) {
                if (!comres)
                    comres = std::make_unique<TSQLDatabase>(load.ComResFile,
                                                            SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, QString());
                bag.Reader = std::make_unique<TStoredBagReader>(*comres, FBags[size_t(bag.Id)]->FBlobId);
            }
            if (bag.Reader->Next(true))
                HandOnRecords(bag.Id, bag.Reader->Records);
        } catch (const std::exception& e) {
            logWarning(e, "_LoadTextBag");
            failed = true;
        }
        if (failed || !bag.Reader || bag.Reader->AtEnd()) {
            finish(bag, failed);
            open.erase(at);
        }
    }
}

void TDocBaseText::HandOnRecords(int AId, const TTextBag::TRecords& ARecords)
{
    TBagLoad& load = *FLoad;
    {
        TBagLoad::TDecoded& decoded = load.Decoded[size_t(AId)];
        const std::lock_guard lock(load.Lock);
        if (!decoded.Ordered)
            return;
        for (size_t i = decoded.Recs.size(); i < ARecords.size(); ++i) {
            const qint32 nodeId = ARecords[i]->FNodeId;
            if (!decoded.Ids.empty() && decoded.Ids.back() >= nodeId) {
                decoded.Ordered = false;
                break;
            }
            decoded.Ids.push_back(nodeId);
            decoded.Recs.push_back(ARecords[i].get());
        }
    }
    load.Cond.notify_all();
    if (const auto& hook = bagPieceHook())
        hook(AId, ARecords.size(), [&load] { return load.Stop.load(); });
}

bool TDocBaseText::StopDecoders() noexcept
{
    TBagLoad& load = *FLoad;
    {
        const std::lock_guard lock(load.Lock);
        load.Stop = true;
    }
    load.Cond.notify_all();
    for (const auto& thread : load.Threads)
        thread->wait();
    load.Threads.clear();
    return load.Left == 0;
}

bool TDocBaseText::AwaitBag(int AIndex, const std::function<bool()>& AStop) const
{
    StartDecoders();
    TBagLoad& load = *FLoad;
    // Bags are split or merged only once all are decoded: AIndex is a bag of
    // the load while any is left.
    const auto done = [&] {
        return load.Left.load(std::memory_order_acquire) == 0 ||
               (AIndex >= 0 && load.Ready[size_t(AIndex)].load(std::memory_order_acquire));
    };
    if (done())
        return true;
    if (AIndex >= 0)
        load.Wanted = AIndex;
    std::unique_lock lock(load.Lock);
    while (!done()) {
        if (load.Stop || (AStop && AStop()))
            return false;
        // Woken by each decoded bag; the stop is asked between.
        load.Cond.wait_for(lock, std::chrono::milliseconds(AStop ? 10 : 200));
    }
    return true;
}

bool TDocBaseText::BagReadyFor(qint32 ANodeId) const
{
    StartDecoders();
    const TBagLoad& load = *FLoad;
    return load.Left.load(std::memory_order_acquire) == 0 ||
           load.Ready[size_t(ANodeId & FBagIndexMask)].load(std::memory_order_acquire);
}

bool TDocBaseText::RecordsCurrent() const
{
    return FLoad->Left.load(std::memory_order_acquire) == 0 && (VersionsCurrent() || FChanges);
}

const TNodeText* TDocBaseText::AwaitStoredRecord(qint32 ANodeId, const std::function<bool()>& AStop)
{
    StartDecoders();
    TBagLoad& load = *FLoad;
    const size_t index = size_t(ANodeId & FBagIndexMask);
    if ((!VersionsCurrent() && !FChanges) || load.Left.load(std::memory_order_acquire) == 0)
        return nullptr;
    std::unique_lock lock(load.Lock);
    const TBagLoad::TDecoded& decoded = load.Decoded[index];
    const auto usable = [this](const TNodeText* ARec) {
        // A record made but never built, or of a node changed since, is
        // built when its bag is whole.
        return ARec && ARec->FVerArr[ntpBasic] > 0 && StoredRecordCurrent(*ARec) ? ARec : nullptr;
    };
    for (;;) {
        if (load.Stop || load.Ready[index].load(std::memory_order_acquire))
            return nullptr;
        // Made this session, it stands in for the stored one.
        if (const TNodeText* rebuilt = RebuiltRecord(index, ANodeId))
            return usable(rebuilt);
        if (!decoded.Ordered)
            return nullptr;
        if (!decoded.Ids.empty() && decoded.Ids.back() >= ANodeId) {
            const auto it = std::lower_bound(decoded.Ids.begin(), decoded.Ids.end(), ANodeId);
            if (*it != ANodeId)
                return nullptr;
            return usable(decoded.Recs[size_t(it - decoded.Ids.begin())]);
        }
        load.Wanted = int(index);
        if (AStop && AStop())
            return nullptr;
        load.Cond.wait_for(lock, std::chrono::milliseconds(10));
    }
}

std::optional<const TNodeText*> TDocBaseText::RebuildChanged(qint32 ANodeId, TFieldScope AFieldScope)
{
    if (!FChanges || !std::binary_search(FChanges->Nodes.begin(), FChanges->Nodes.end(), ANodeId))
        return std::nullopt;
    StartDecoders();
    TBagLoad& load = *FLoad;
    const size_t index = size_t(ANodeId & FBagIndexMask);
    std::unique_lock lock(load.Lock);
    if (load.Stop || load.Ready[index].load(std::memory_order_acquire))
        return std::nullopt;
    // Only the parts that changed are read again when the record is at hand;
    // the node's whole text otherwise.
    const TNodeText* from = RebuiltRecord(index, ANodeId);
    const TBagLoad::TDecoded& decoded = load.Decoded[index];
    if (!from && decoded.Ordered) {
        const auto it = std::lower_bound(decoded.Ids.begin(), decoded.Ids.end(), ANodeId);
        if (it != decoded.Ids.end() && *it == ANodeId)
            from = decoded.Recs[size_t(it - decoded.Ids.begin())];
    }
    TNodeTextPtr rec(from ? new TNodeText(*from) : new TNodeText);
    rec->FInBlock = false;
    rec->FNodeId = ANodeId;
    lock.unlock();

    // The records of the bag are the decoder's until it is done: the marks
    // the refresh leaves go to a bag of its own, handed on with the record.
    TTextBag made(this, int(index), 0);
    TRefresh result = rfFailed;
    try {
        result = RefreshNodeText(made, *rec, AFieldScope);
    } catch (const std::exception& e) {
        FAllRefSucc = false;
        logWarning(e, "ANodeId is: %d", {ANodeId});
        return nullptr;
    }
    // A node gone since loses its record when it is next asked for.
    if (result == rfGone)
        return nullptr;
    const TNodeText* out = result == rfOk ? rec.get() : nullptr;
    lock.lock();
    TBagLoad::TRebuilt& rebuilt = load.Rebuilt[index];
    // One made by an earlier command is no longer looked at.
    rebuilt.Recs[ANodeId] = std::move(rec);
    rebuilt.Scattered += made.FScattered;
    // Decoded meanwhile: the decoder handed the bag over without it.
    if (load.Ready[index].load(std::memory_order_acquire))
        TakeRebuilt(int(index));
    return out;
}

void TDocBaseText::TakeRebuilt(int AId)
{
    TBagLoad::TRebuilt& rebuilt = FLoad->Rebuilt[size_t(AId)];
    if (rebuilt.Recs.empty())
        return;
    TTextBag& bag = *FBags[size_t(AId)];
    for (auto& [id, rec] : rebuilt.Recs)
        bag.Put(std::move(rec));
    bag.FScattered += rebuilt.Scattered;
    rebuilt = {};
}

const TNodeText* TDocBaseText::RebuiltRecord(size_t AIndex, qint32 ANodeId) const
{
    const auto& recs = FLoad->Rebuilt[AIndex].Recs;
    const auto it = recs.find(ANodeId);
    return it == recs.end() ? nullptr : it->second.get();
}

bool TDocBaseText::AwaitBagOf(qint32 ANodeId, const std::function<bool()>& AStop)
{
    if (AwaitBag(ANodeId & FBagIndexMask, AStop))
        return true;
    // The node is skipped: the command may not claim the base current.
    FAllRefSucc = false;
    return false;
}

bool TDocBaseText::AwaitAllBags(const std::function<bool()>& AStop)
{
    return AwaitBag(-1, AStop);
}

void TDocBaseText::SetBagDecodeHook(TBagDecodeHook AHook)
{
    bagDecodeHook() = std::move(AHook);
}

void TDocBaseText::SetBagPieceHook(TBagPieceHook AHook)
{
    bagPieceHook() = std::move(AHook);
}

void TDocBaseText::SetBagDecoderThreads(int ACount)
{
    bagDecoderThreads = ACount;
}

TTextBag& TDocBaseText::Bag(int AIndex) const
{
    AwaitBag(AIndex, {});
    return *FBags[size_t(AIndex)];
}

bool TDocBaseText::LoadFailed() const
{
    AwaitBag(-1, {});
    return FLoadFailed || FLoad->Failed;
}
