#include "tsDocBaseText.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <QUuid>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <exception>
#include <cstring>
#include <sqlite3.h>

#ifdef Q_OS_LINUX
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "common/app/bwAppContext.h"
#include "common/base/bwExc.h"
#include "common/base/bwLogger.h"
#include "common/blob/bwBlobRW.h"
#include "common/codec/bwPackModeCover.h"
#include "common/doc/bwRvContainer.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/util/bwSys.h"
#include "store/search/tsNormalize.h"
#include "store/search/tsSearchTextReq.h"

namespace {

// A base never gets more bags than this, however large one node's text is.
constexpr int MaxBagCount = 1024;

struct TFullSrchRes {
    TSQLDatabase* Notebase = nullptr;
    std::shared_ptr<ISearchTextRequester> Requester;
};

TFullSrchRes& fullSrchRes()
{
    static TFullSrchRes res;
    return res;
}

TbwHandle& titleSrchWindow()
{
    static TbwHandle window;
    return window;
}

void logWarning(const std::exception& AExc, TLogText ACaller, const QVariantList& AArgs = {})
{
    if (auto* log = logger())
        log->LogExc(AExc, ACaller, AArgs);
}

TDocBaseText::TBagDecodeHook& bagDecodeHook()
{
    static TDocBaseText::TBagDecodeHook hook;
    return hook;
}

QString flagText(const char* AFlag)
{
    return QString::fromLatin1(QByteArray(AFlag, 8).toHex());
}

void appendInt32(QByteArray& AOut, qint32 AValue)
{
    char buf[4];
    qToLittleEndian(AValue, buf);
    AOut.append(buf, 4);
}

void appendText(QByteArray& AOut, const QString& AText)
{
    const qsizetype bytes = AText.size() * 2;
    appendInt32(AOut, static_cast<qint32>(bytes));
    const qsizetype at = AOut.size();
    AOut.resize(at + bytes);
    qToLittleEndian<quint16>(AText.utf16(), AText.size(), AOut.data() + at);
}

QString readText(const QByteArray& AData, qsizetype& APos)
{
    Verify(APos + 4 <= AData.size(), QStringLiteral("text bag is truncated"));
    const qint32 bytes = qFromLittleEndian<qint32>(AData.constData() + APos);
    APos += 4;
    if (bytes < 1)
        return QString();
    Verify(bytes % 2 == 0 && bytes <= AData.size() - APos, QStringLiteral("text bag is truncated"));
    QString text(bytes / 2, Qt::Uninitialized);
    qFromLittleEndian<quint16>(AData.constData() + APos, bytes / 2, text.data());
    APos += bytes;
    return text;
}

// A bag's serialised records as the packer reads them; a read fails once
// the stop test answers true, which ends the packing early.
class TStoppableBuffer : public QBuffer {
public:
    explicit TStoppableBuffer(std::function<bool()> AStop) : FStop(std::move(AStop)) {}

protected:
    qint64 readData(char* AData, qint64 AMaxSize) override
    {
        if (FStop && FStop()) {
            setErrorString(QStringLiteral("packing stopped"));
            return -1;
        }
        return QBuffer::readData(AData, AMaxSize);
    }

private:
    std::function<bool()> FStop;
};


}  // namespace

// Records --------------------------------------------------------------------------

void NodeTextRecord::Write(QByteArray& AOut, const TNodeText& ARec)
{
    AOut.append(Flag, 8);
    appendInt32(AOut, ARec.FNodeId);
    for (qint64 ver : ARec.FVerArr) {
        char buf[8];
        qToLittleEndian(ver, buf);
        AOut.append(buf, 8);
    }
    appendText(AOut, ARec.FSmryText);
    appendText(AOut, ARec.FBodyText);
}

void NodeTextRecord::Read(const QByteArray& AData, qsizetype& APos, TNodeText& ARec)
{
    Verify(APos + HeaderSize <= AData.size(), QStringLiteral("text bag is truncated"));
    const char* p = AData.constData() + APos;
    if (std::memcmp(p, Flag, 8) != 0)
        VerifyMls(false, QStringLiteral("414\\ErrTextFlag"), {flagText(Flag), flagText(p)});
    ARec.FNodeId = qFromLittleEndian<qint32>(p + 8);
    for (int i = 0; i < 7; ++i)
        ARec.FVerArr[i] = qFromLittleEndian<qint64>(p + 12 + 8 * i);
    APos += HeaderSize;
    ARec.FSmryText = readText(AData, APos);
    ARec.FBodyText = readText(AData, APos);
}

// Module state -----------------------------------------------------------------------

void Res4FullSrch(TSQLDatabase* ANotebase, const TbwHandle& AWindow)
{
    Res4FullSrch(ANotebase, std::make_shared<TMsgTextRequester>(AWindow));
}

void Res4FullSrch(TSQLDatabase* ANotebase, std::shared_ptr<ISearchTextRequester> ARequester)
{
    fullSrchRes().Notebase = ANotebase;
    fullSrchRes().Requester = std::move(ARequester);
}

void Res4TitleSrch(const TbwHandle& AWindow)
{
    titleSrchWindow() = AWindow;
}

TbwHandle TitleSrchWindow()
{
    return titleSrchWindow();
}

std::unique_ptr<TSQLDatabase> ConComResDB()
{
    QString file;
    auto readName = [&file] {
        if (TSQLDatabase* db = AppContext::ComResDB())
            file = db->FileName();
    };
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || app->thread() == QThread::currentThread())
        readName();
    else
        QMetaObject::invokeMethod(app, readName, Qt::BlockingQueuedConnection);
    Verify(!file.isEmpty(), QStringLiteral("No common-resources database is open"));
    return std::make_unique<TSQLDatabase>(file, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, QString());
}

QString BaseGuidText(TSQLDatabase& ADB)
{
    const QString guid = TSQLDataBaseHelper::DbGuidStr(ADB).toUpper();
    Verify(guid.size() == 38 && guid.startsWith(QLatin1Char('{')) && !QUuid::fromString(guid).isNull(),
           QStringLiteral("Invalid GUID of base: %s"), {guid});
    return guid;
}

QByteArray ReadBagBytes(TbwBlobReader& AReader, const std::function<bool()>& AStop)
{
    const auto checkStop = [&AStop] { Verify(!AStop || !AStop(), QStringLiteral("Reading the blob row stopped")); };
    // Into one buffer when the row's size is believable, so that nothing is
    // copied twice; a larger claim is read piece by piece. A read that may be
    // stopped goes in pieces too, so that a stop takes effect soon.
    const qint64 size = AReader.FN_ORIGSIZE();
    if (size >= 0 && size <= (qint64(1) << 30)) {
        QByteArray whole(size, Qt::Uninitialized);
        const qint64 piece = AStop ? qint64(1) << 20 : std::max<qint64>(size, 1);
        qint64 done = 0;
        while (done < size) {
            checkStop();
            const qint64 want = std::min(piece, size - done);
            const qint64 got = AReader.Read(whole.data() + done, want);
            done += std::max<qint64>(got, 0);
            if (got < want)
                break;
        }
        whole.truncate(done);
        char rest;
        Verify(AReader.Read(&rest, 1) == 0, QStringLiteral("The blob row holds more than its size"));
        return whole;
    }
    QByteArray data;
    char chunk[65536];
    for (;;) {
        checkStop();
        const qint64 got = AReader.Read(chunk, sizeof chunk);
        data.append(chunk, got);
        if (got < qint64(sizeof chunk))
            return data;
    }
}

std::unique_ptr<TbwBlobWriter> PackBagRow(TSQLDatabase& AComRes, qint64 ABlobId, const QByteArray& ABytes,
                                          const TBlobOptField& AOptField, TPackMode APackMode,
                                          const std::function<bool()>& AStop)
{
    auto writer = std::make_unique<TbwBlobWriter>(&AComRes, ABlobId, APackMode);
    writer->SetLzmaLevel(BagLzmaLevel);
    writer->OptFieldFrom(AOptField);
    writer->OptField().FN_SCHEMAVER = TextBagSchemaVer;
    if (APackMode & pkmDeflate) {
        auto bytes = std::make_unique<TStoppableBuffer>(AStop);
        bytes->setData(ABytes);
        bytes->open(QIODevice::ReadOnly);
        writer->WriteFromStream(bytes.release(), true);
    } else {
        // Stored as they are: handed over, not copied.
        writer->WriteFromBytes(ABytes);
    }
    writer->PackInput();
    return writer;
}

std::unique_ptr<TbwBlobWriter> PackAtLowPriority(const std::function<std::unique_ptr<TbwBlobWriter>()>& APack)
{
    std::unique_ptr<TbwBlobWriter> writer;
    std::exception_ptr error;
    const std::unique_ptr<QThread> thread(QThread::create([&] {
#ifdef Q_OS_LINUX
        // A thread's own nice value; the thread ends with the bag.
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 10);
#endif
        try {
            writer = APack();
        } catch (...) {
            error = std::current_exception();
        }
    }));
    thread->start();
    thread->wait();
    if (error)
        std::rethrow_exception(error);
    return writer;
}

qint64 NewBagBlobId(TSQLDatabase& AComRes, qint64 AStart)
{
    const QVariant low = TSQLDataBaseHelper::QueryValue(
        AComRes, QStringLiteral("select min(FN_BLOBID) from TB_BLOB where FN_BDT in (8, 12)"));
    if (!low.isValid() || SqlIsNull(low))
        return AStart;
    return std::min(AStart, low.toLongLong() - 1);
}

// TTextBag -----------------------------------------------------------------------------

TTextBag::TTextBag(TDocBaseText* AOwner, int ABagId, qint64 ABlobId)
    : FBagId(ABagId), FBlobId(ABlobId), FOwner(AOwner)
{
}

void TTextBag::LoadBagFromBlob(TSQLDatabase& AComRes, qint64* ASyncedMainAV, qint64* ASyncedTnbAV,
                               const std::function<bool()>& AStop)
{
    TakeRecords();
    TbwBlobReader reader(&AComRes, FBlobId, upmBoth);
    const TBlobOptField& opt = reader.OptField();
    if (opt.FN_SCHEMAVER.toLongLong() != TextBagSchemaVer)
        return;
    FPackPending = (reader.OldPM() & pkmDeflate) == 0;
    const QByteArray data = ReadBagBytes(reader, AStop);
    const qint64 count = opt.FN_INT2.toLongLong();
    qsizetype pos = 0;
    TRecords records;
    for (qint64 i = 0; i < count; ++i) {
        auto rec = std::make_unique<TNodeText>();
        NodeTextRecord::Read(data, pos, *rec);
        records.push_back(std::move(rec));
    }
    // A row written by another program may be out of order; lookups bisect.
    SetRecords(std::move(records));
    if (ASyncedMainAV)
        *ASyncedMainAV = opt.FN_INT3.toLongLong();
    if (ASyncedTnbAV)
        *ASyncedTnbAV = opt.FN_INT4.toLongLong();
}

qsizetype TTextBag::SerializedSize() const
{
    qsizetype size = 0;
    for (const auto& rec : FTextList)
        if (rec->FVerArr[ntpBasic] > 0)
            size += NodeTextRecord::HeaderSize + 8 + 2 * (rec->FSmryText.size() + rec->FBodyText.size());
    return size;
}

QByteArray TTextBag::Serialize(int* ACount) const
{
    QByteArray out;
    out.reserve(SerializedSize());
    int count = 0;
    for (const auto& rec : FTextList) {
        if (rec->FVerArr[ntpBasic] <= 0)
            continue;
        NodeTextRecord::Write(out, *rec);
        ++count;
    }
    if (ACount)
        *ACount = count;
    return out;
}

void TTextBag::SaveText(TSQLDatabase& AComRes, const QString& AOwnerGuid, qint64 ASyncedMainAV,
                        qint64 ASyncedTnbAV)
{
    const std::unique_ptr<TbwBlobWriter> writer = PackText(AComRes, AOwnerGuid, ASyncedMainAV, ASyncedTnbAV);
    StoreText(*writer);
}

std::unique_ptr<TbwBlobWriter> TTextBag::PackText(TSQLDatabase& AComRes, const QString& AOwnerGuid,
                                                  qint64 ASyncedMainAV, qint64 ASyncedTnbAV,
                                                  const std::function<bool()>& AStop, TPackMode APackMode)
{
    Settle();
    int count = 0;
    const QByteArray bytes = Serialize(&count);
    TBlobOptField opt;
    opt.FC_OWNER = AOwnerGuid;
    opt.FN_BDT = int(bdtPlainText);
    opt.FN_INT1 = FBagId;
    opt.FN_INT2 = count;
    opt.FN_INT3 = FBagId == 0 ? QVariant(ASyncedMainAV) : SqlNull();
    opt.FN_INT4 = FBagId == 0 ? QVariant(ASyncedTnbAV) : SqlNull();
    return PackBagRow(AComRes, FBlobId, bytes, opt, APackMode, AStop);
}

void TTextBag::StoreText(TbwBlobWriter& AWriter)
{
    if (AWriter.BlobId() == 0)
        AWriter.SetBlobId(NewBagBlobId(*AWriter.Database(), -500));
    AWriter.CloseBlob();
    FBlobId = AWriter.BlobId();
    FModified = false;
    FPackPending = (AWriter.ReqPM() & pkmDeflate) == 0;
}

qsizetype TTextBag::IndexOf(qint32 ANodeId) const
{
    const auto sortedEnd = FIds.begin() + qsizetype(FSortedCount);
    const auto it = std::lower_bound(FIds.begin(), sortedEnd, ANodeId);
    if (it != sortedEnd && *it == ANodeId)
        return it - FIds.begin();
    const auto tail = FTailPos.find(ANodeId);
    return tail == FTailPos.end() ? -1 : qsizetype(tail->second);
}

TNodeText* TTextBag::Find(qint32 ANodeId) const
{
    const qsizetype at = IndexOf(ANodeId);
    return at < 0 ? nullptr : FTextList[size_t(at)].get();
}

TNodeText* TTextBag::FindOrAdd(qint32 ANodeId)
{
    if (TNodeText* rec = Find(ANodeId))
        return rec;
    // The unsorted tail is found by its own index; it is merged in once it
    // has grown by a part of the sorted list, so that a cold build of a
    // large bag merges a few times in all, not once per few hundred nodes.
    const size_t maxUnsorted = std::max<size_t>(512, FSortedCount / 4);
    if (FTextList.size() - FSortedCount >= maxUnsorted)
        Settle();
    auto rec = std::make_unique<TNodeText>();
    rec->FNodeId = ANodeId;
    FModified = true;
    FTailPos.emplace(ANodeId, FTextList.size());
    FTextList.push_back(std::move(rec));
    FIds.push_back(ANodeId);
    Q_ASSERT(FIds.size() == FTextList.size());
    return FTextList.back().get();
}

void TTextBag::Remove(qint32 ANodeId)
{
    // Positions in the tail's index would move.
    Settle();
    const qsizetype at = IndexOf(ANodeId);
    if (at < 0)
        return;
    if (size_t(at) < FSortedCount)
        --FSortedCount;
    FTextList.erase(FTextList.begin() + at);
    FIds.erase(FIds.begin() + at);
    Q_ASSERT(FIds.size() == FTextList.size());
    FModified = true;
}

void TTextBag::Settle()
{
    const size_t n = FTextList.size();
    if (FSortedCount == n)
        return;
    // By the ids alone: a record is not touched, and only the sorted records
    // above the tail's least id move, from the back.
    std::vector<std::pair<qint32, std::unique_ptr<TNodeText>>> tail;
    tail.reserve(n - FSortedCount);
    for (size_t i = FSortedCount; i < n; ++i)
        tail.emplace_back(FIds[i], std::move(FTextList[i]));
    std::sort(tail.begin(), tail.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
    size_t sorted = FSortedCount;
    size_t left = tail.size();
    size_t out = n;
    while (left > 0) {
        --out;
        if (sorted > 0 && FIds[sorted - 1] > tail[left - 1].first) {
            --sorted;
            FIds[out] = FIds[sorted];
            FTextList[out] = std::move(FTextList[sorted]);
        } else {
            --left;
            FIds[out] = tail[left].first;
            FTextList[out] = std::move(tail[left].second);
        }
    }
    FSortedCount = n;
    FTailPos.clear();
    CheckIndex();
}

TTextBag::TRecords TTextBag::TakeRecords()
{
    TRecords out = std::move(FTextList);
    FTextList.clear();
    FIds.clear();
    FTailPos.clear();
    FSortedCount = 0;
    return out;
}

void TTextBag::SetRecords(TRecords ARecords)
{
    auto byId = [](const auto& A, const auto& B) { return A->FNodeId < B->FNodeId; };
    if (!std::is_sorted(ARecords.begin(), ARecords.end(), byId))
        std::stable_sort(ARecords.begin(), ARecords.end(), byId);
    ARecords.erase(std::unique(ARecords.begin(), ARecords.end(),
                               [](const auto& A, const auto& B) { return A->FNodeId == B->FNodeId; }),
                   ARecords.end());
    FTextList = std::move(ARecords);
    FSortedCount = FTextList.size();
    FTailPos.clear();
    Reindex();
}

void TTextBag::Reindex()
{
    FIds.resize(FTextList.size());
    for (size_t i = 0; i < FTextList.size(); ++i)
        FIds[i] = FTextList[i]->FNodeId;
    CheckIndex();
}

void TTextBag::CheckIndex() const
{
#ifndef NDEBUG
    Q_ASSERT(FIds.size() == FTextList.size() && FSortedCount <= FIds.size());
    for (size_t i = 0; i < FIds.size(); ++i)
        Q_ASSERT(FIds[i] == FTextList[i]->FNodeId);
    Q_ASSERT(std::is_sorted(FIds.begin(), FIds.begin() + qsizetype(FSortedCount)));
#endif
}

// TDocBaseText -------------------------------------------------------------------------

struct TDocBaseText::TVerRow {
    qint32 NodeId;
    qint64 BasicVer;
    qint64 Keyword;
    qint64 KeywordVer;
    qint64 Digest;
    qint64 DigestVer;
    // The newest attachment version with the number of attachments in the
    // low 20 bits, so that removing an attachment changes it too.
    qint64 AttVer;
    qint64 NodeData;
    int NodeType;
    qint64 BodyVer;
};

struct TDocBaseText::TUsageRow {
    qint32 NodeId;
    qint64 TagVer;
    QString KenTag;
    qint64 Postil;
    qint64 PostilVer;
};

struct TDocBaseText::TBagLoad {
    QString ComResFile;
    std::mutex Lock;
    std::condition_variable Cond;
    // Per bag at the load: decoded, or without a stored row.
    std::unique_ptr<std::atomic<bool>[]> Ready;
    // Stored bags not yet decoded.
    std::atomic<size_t> Left{0};
    // Under Lock: the stored bags in the order the decoders take them, and
    // the first one not yet taken.
    std::vector<int> Queue;
    size_t Next = 0;
    std::atomic<bool> Stop{false};
    std::atomic<bool> Failed{false};
    std::vector<std::unique_ptr<QThread>> Threads;
};

TDocBaseText::TDocBaseText(TSQLDatabase* ADocbase) : FDbForText(ADocbase)
{
    Verify(ADocbase != nullptr, QStringLiteral("TDocBaseText needs a connection"));
    FDocbaseId = BaseGuidText(*ADocbase);
    FReqBasicText = std::make_unique<TSQLRequest>();
    FDbForText->Check(FReqBasicText->Prepare(*FDbForText,
                                             QStringLiteral("select * from VW_BASICTEXT where FN_NODEID=?")));
    FReqNodeAttSmry = std::make_unique<TSQLRequest>();
    FDbForText->Check(FReqNodeAttSmry->Prepare(
        *FDbForText, QStringLiteral("select FC_ATTSMRY from VW_NODEATTSMRY where FN_NODEID=?")));
    LoadTextBag();
}

TDocBaseText::~TDocBaseText()
{
    EndReading();
    StopDecoders();
    if (FClosed)
        return;
    try {
        if (TSQLDatabase* comres = AppContext::ComResDB())
            SaveAndClose(*comres, AppContext::FindDatabase(QUuid::fromString(FDocbaseId)),
                         QDeadlineTimer(BagCloseBudgetMs));
    } catch (const std::exception& e) {
        logWarning(e, "TDocBaseText.Destroy");
    }
}

void TDocBaseText::SetBagIndexMask()
{
    const int count = BagCount();
    Verify(count > 0 && (count & (count - 1)) == 0,
           QStringLiteral("The amount of text bag must be times of 2, i.e.: 1,2,4,8,16,..."));
    FBagIndexMask = count - 1;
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
                    if (R.ColumnInt64(0) != TextBagSchemaVer)
                        return;
                    FSyncedMainAV = R.ColumnInt64(1);
                    FSyncedTnbAV = R.ColumnInt64(2);
                },
                {FBags[0]->FBlobId});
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
    // Decoding the stored bags is most of the first search of a session:
    // they are decoded side by side on every core, each thread reading over
    // a connection of its own, while the scan goes on with the bags ready.
    const size_t threadCount =
        std::min<size_t>(load.Queue.size(), size_t(std::max(1, QThread::idealThreadCount())));
    for (size_t i = 0; i < threadCount; ++i) {
        load.Threads.emplace_back(QThread::create([this] { DecodeBags(); }));
        load.Threads.back()->start();
    }
}

void TDocBaseText::DecodeBags()
{
    TBagLoad& load = *FLoad;
    const auto stopped = [&load] { return load.Stop.load(); };
    std::unique_ptr<TSQLDatabase> comres;
    for (;;) {
        int id = 0;
        {
            const std::lock_guard lock(load.Lock);
            if (load.Stop || load.Next >= load.Queue.size())
                return;
            id = load.Queue[load.Next++];
        }
        if (const auto& hook = bagDecodeHook())
            hook(id, stopped);
        TTextBag& bag = *FBags[size_t(id)];
        bool failed = false;
        try {
            if (!comres)
                comres = std::make_unique<TSQLDatabase>(load.ComResFile, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                                                        QString());
            bag.LoadBagFromBlob(*comres, nullptr, nullptr, stopped);
            // A record kept in the wrong bag could never be found again.
            const auto misplaced = [&](const auto& ARec) { return (ARec->FNodeId & FBagIndexMask) != id; };
            if (std::any_of(bag.Records().begin(), bag.Records().end(), misplaced)) {
                TTextBag::TRecords records = bag.TakeRecords();
                std::erase_if(records, misplaced);
                bag.SetRecords(std::move(records));
                bag.FModified = true;
            }
        } catch (const std::exception& e) {
            bag.TakeRecords();
            // Stopped: the bag stays undecoded, and its row as it is.
            if (stopped())
                return;
            logWarning(e, "_LoadTextBag");
            // Its nodes are built again, and the row is stored anew.
            bag.FModified = true;
            failed = true;
        }
        {
            const std::lock_guard lock(load.Lock);
            if (failed)
                load.Failed = true;
            load.Ready[size_t(id)].store(true, std::memory_order_release);
            --load.Left;
        }
        load.Cond.notify_all();
    }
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
    TBagLoad& load = *FLoad;
    // Bags are split or merged only once all are decoded: AIndex is a bag of
    // the load while any is left.
    const auto done = [&] {
        return load.Left.load(std::memory_order_acquire) == 0 ||
               (AIndex >= 0 && load.Ready[size_t(AIndex)].load(std::memory_order_acquire));
    };
    if (done())
        return true;
    std::unique_lock lock(load.Lock);
    if (AIndex >= 0) {
        // Not taken yet: the next free decoder takes it.
        const auto waiting = std::find(load.Queue.begin() + qsizetype(load.Next), load.Queue.end(), AIndex);
        if (waiting != load.Queue.end())
            std::iter_swap(load.Queue.begin() + qsizetype(load.Next), waiting);
    }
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
    const TBagLoad& load = *FLoad;
    return load.Left.load(std::memory_order_acquire) == 0 ||
           load.Ready[size_t(ANodeId & FBagIndexMask)].load(std::memory_order_acquire);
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

void TDocBaseText::InitSearch(int ASrchCmdId)
{
    if (ASrchCmdId == FSrchCmdId)
        return;
    // A new command sees the base as it is now.
    EndReading();
    FSrchCmdId = ASrchCmdId;
    FAllRefSucc = true;
    FVersions.clear();
    FVersionsRead = false;
    FUsage.clear();
    FUsageRead = false;
    FCurMainAV = TSQLDataBaseHelper::LastAltVer(*FDbForText);
    TSQLDatabase* notebase = fullSrchRes().Notebase;
    if (notebase == FDbForText)
        FCurTnbAV = FCurMainAV;
    else
        FCurTnbAV = notebase ? TSQLDataBaseHelper::LastAltVer(*notebase) : 0;
}

void TDocBaseText::KeepReading()
{
    if (FReading && !FReadingSince.hasExpired(ReadSpanMs))
        return;
    EndReading();
    // The caller's own transaction, if any, is left alone.
    if (FDbForText->TransactionActive())
        return;
    FDbForText->TransactionBegin();
    FReading = true;
    FReadingSince.start();
}

void TDocBaseText::EndReading() noexcept
{
    if (!FReading)
        return;
    FReading = false;
    try {
        if (FDbForText->TransactionActive())
            FDbForText->Commit();
    } catch (const std::exception& e) {
        logWarning(e, "EndReading");
    }
}

void TDocBaseText::ResetRequest()
{
    EndReading();
    if (FReqBasicText)
        FReqBasicText->Reset();
    if (FReqNodeAttSmry)
        FReqNodeAttSmry->Reset();
    FVersions.clear();
    FVersions.shrink_to_fit();
    FVersionsRead = false;
    FUsage.clear();
    FUsage.shrink_to_fit();
    FUsageRead = false;
}

void TDocBaseText::UpgradeMaxAltVer()
{
    if (!FAllRefSucc || (FSyncedMainAV == FCurMainAV && FSyncedTnbAV == FCurTnbAV))
        return;
    // Bag 0 carries the synced versions.
    if (!AwaitBag(0, {}))
        return;
    FBags[0]->FModified = true;
    FSyncedMainAV = FCurMainAV;
    FSyncedTnbAV = FCurTnbAV;
}

TNodeText* TDocBaseText::GetNodeText(qint32 ANodeId, TFieldScope AFieldScope)
{
    if (!AwaitBag(ANodeId & FBagIndexMask, {})) {
        FAllRefSucc = false;
        return nullptr;
    }
    TTextBag& bag = *FBags[size_t(ANodeId & FBagIndexMask)];
    TNodeText* rec = bag.FindOrAdd(ANodeId);
    try {
        switch (RefreshNodeText(bag, *rec, AFieldScope)) {
        case rfGone:
            bag.Remove(ANodeId);
            return nullptr;
        case rfFailed:
            return nullptr;
        case rfOk:
            return rec;
        }
    } catch (const std::exception& e) {
        FAllRefSucc = false;
        logWarning(e, "ANodeId is: %d", {ANodeId});
    }
    return nullptr;
}

const TDocBaseText::TVerRow* TDocBaseText::VersionsOf(qint32 ANodeId)
{
    if (!FVersionsRead) {
        FVersionsRead = true;
        FVersions.clear();
        TSQLDataBaseHelper::IterData(
            *FDbForText,
            QStringLiteral("select V.FN_NODEID, V.FN_BASICFIELDVER, V.FN_KEYWORD, V.FN_KEYWORDVER, V.FN_DIGEST, "
                           "V.FN_DIGESTVER, V.FN_ATTVER, V.FN_NODEDATA, V.FN_NODETYPE, V.FN_BODYVER, "
                           "coalesce(A.N, 0) from VW_NODEVER V left join "
                           "(select FN_INT1, count(*) N from TB_BLOB where FN_BDT = 10 group by FN_INT1) A "
                           "on A.FN_INT1 = V.FN_NODEID order by V.FN_NODEID"),
            [this](TSQLRequest& R, bool&) {
                const qint64 attVer = R.ColumnInt64(6);
                const qint64 attCount = R.ColumnInt64(10);
                FVersions.push_back({static_cast<qint32>(R.ColumnInt64(0)), R.ColumnInt64(1), R.ColumnInt64(2),
                                     R.ColumnInt64(3), R.ColumnInt64(4), R.ColumnInt64(5),
                                     attVer > 0 ? (attVer << 20) | (attCount & 0xFFFFF) : 0, R.ColumnInt64(7),
                                     static_cast<int>(R.ColumnInt64(8)), R.ColumnInt64(9)});
            });
    }
    auto it = std::lower_bound(FVersions.begin(), FVersions.end(), ANodeId,
                               [](const TVerRow& A, qint32 AId) { return A.NodeId < AId; });
    return it != FVersions.end() && it->NodeId == ANodeId ? &*it : nullptr;
}

const TDocBaseText::TUsageRow* TDocBaseText::UsageOf(qint32 ANodeId)
{
    TSQLDatabase* notebase = fullSrchRes().Notebase;
    if (!notebase)
        return nullptr;
    if (!FUsageRead) {
        FUsageRead = true;
        FUsage.clear();
        TSQLDataBaseHelper::IterData(
            *notebase,
            QStringLiteral("select FN_NODEID, FN_TAGVER, FC_KENTAG, FN_POSTIL, FN_POSTILVER from VW_USAGEDATA "
                           "where FG_DBGUID=? order by FN_NODEID"),
            [this](TSQLRequest& R, bool&) {
                const auto id = static_cast<qint32>(R.ColumnInt64(0));
                if (!FUsage.empty() && FUsage.back().NodeId == id)
                    return;
                FUsage.push_back({id, R.ColumnInt64(1), R.ColumnText(2), R.ColumnInt64(3), R.ColumnInt64(4)});
            },
            {FDocbaseId});
    }
    auto it = std::lower_bound(FUsage.begin(), FUsage.end(), ANodeId,
                               [](const TUsageRow& A, qint32 AId) { return A.NodeId < AId; });
    return it != FUsage.end() && it->NodeId == ANodeId ? &*it : nullptr;
}

TDocBaseText::TRefresh TDocBaseText::RefreshNodeText(TTextBag& ABag, TNodeText& ARec, TFieldScope AScope)
{
    // A record made just now is built whatever the synced versions say: a
    // node outside the last whole-base scan (the recycle bin) has none yet.
    const bool fresh = ARec.FVerArr[ntpBasic] <= 0;
    const bool mainMoved = FSyncedMainAV < FCurMainAV || fresh;
    const bool tnbMoved = FSyncedTnbAV < FCurTnbAV || fresh;
    if (!mainMoved && !tnbMoved)
        return rfOk;
    const TVerRow* ver = nullptr;
    if (mainMoved) {
        KeepReading();
        ver = VersionsOf(ARec.FNodeId);
        if (!ver)
            return rfGone;
    }
    if (AScope & fsSummary) {
        const TRefresh result = RefreshSummary(ABag, ARec, ver, tnbMoved);
        if (result != rfOk)
            return result;
    }
    if ((AScope & fsBody) && ver)
        return RefreshBody(ABag, ARec, *ver);
    return rfOk;
}

TDocBaseText::TRefresh TDocBaseText::RefreshSummary(TTextBag& ABag, TNodeText& ARec, const TVerRow* AVer,
                                                    bool ATnbMoved)
{
    QStringList parts;
    bool split = false;
    auto setPart = [&](int APart, qint64 AVersion, const QString& AText) {
        if (!split) {
            split = true;
            if (ARec.FSmryText.isEmpty()) {
                parts = QStringList(6);
            } else {
                parts = ARec.FSmryText.split(QString(reinterpret_cast<const QChar*>(SmryPartSep), 2));
                Verify(parts.size() == 6, QStringLiteral("pure text data is corrupt"));
            }
        }
        parts[APart] = AText;
        ARec.FVerArr[APart] = AVersion;
        ABag.FModified = true;
        ++FTextsRead;
    };
    TRefresh result = rfOk;
    auto blobPart = [&](int APart, qint64 ABlobId, qint64 AVersion) {
        if (result != rfOk)
            return;
        if (AVersion != 0 && ARec.FVerArr[APart] < AVersion) {
            QString text;
            if (ExtractBlobText(*FDbForText, ABlobId, dtkRichText, text)) {
                setPart(APart, AVersion, text);
            } else {
                FAllRefSucc = false;
                result = rfFailed;
            }
        } else if (AVersion == 0 && ARec.FVerArr[APart] != 0) {
            setPart(APart, 0, QString());
        }
    };

    if (AVer) {
        if (ARec.FVerArr[ntpBasic] < AVer->BasicVer) {
            if (TSQLRequestHelper::ReExec(*FReqBasicText, {ARec.FNodeId}) != SQLITE_ROW_RESULT) {
                FReqBasicText->Reset();
                return rfGone;
            }
            const QString basic = FReqBasicText->ColumnText(1);
            FReqBasicText->Reset();
            setPart(ntpBasic, AVer->BasicVer, tsNormalize(basic, 0));
        }
        blobPart(ntpKeyword, AVer->Keyword, AVer->KeywordVer);
        blobPart(ntpDigest, AVer->Digest, AVer->DigestVer);
        if (result == rfOk) {
            if (AVer->AttVer != 0 && ARec.FVerArr[ntpAttachments] != AVer->AttVer)
                setPart(ntpAttachments, AVer->AttVer, BuildAttachmentSummary(ARec.FNodeId));
            else if (AVer->AttVer == 0 && ARec.FVerArr[ntpAttachments] != 0)
                setPart(ntpAttachments, 0, QString());
        }
    }

    TSQLDatabase* notebase = fullSrchRes().Notebase;
    if (result == rfOk && ATnbMoved && notebase) {
        if (const TUsageRow* usage = UsageOf(ARec.FNodeId)) {
            if (ARec.FVerArr[ntpTags] < usage->TagVer)
                setPart(ntpTags, usage->TagVer,
                        tsNormalize(TSQLDataBaseHelper::TagIdsToNames(*notebase, usage->KenTag), 0));
            if (usage->PostilVer != 0 && ARec.FVerArr[ntpPostil] < usage->PostilVer) {
                QString text;
                if (ExtractBlobText(*notebase, usage->Postil, dtkRichText, text)) {
                    setPart(ntpPostil, usage->PostilVer, text);
                } else {
                    FAllRefSucc = false;
                    result = rfFailed;
                }
            } else if (usage->PostilVer == 0 && ARec.FVerArr[ntpPostil] != 0) {
                setPart(ntpPostil, 0, QString());
            }
        } else {
            if (ARec.FVerArr[ntpTags] != 0)
                setPart(ntpTags, 0, QString());
            if (ARec.FVerArr[ntpPostil] != 0)
                setPart(ntpPostil, 0, QString());
        }
    }
    if (split)
        ARec.FSmryText = parts.join(QString(reinterpret_cast<const QChar*>(SmryPartSep), 2));
    return result;
}

TDocBaseText::TRefresh TDocBaseText::RefreshBody(TTextBag& ABag, TNodeText& ARec, const TVerRow& AVer)
{
    if (AVer.BodyVer == 0) {
        if (ARec.FVerArr[ntpBody] != 0) {
            ARec.FVerArr[ntpBody] = 0;
            ARec.FBodyText.clear();
            ABag.FModified = true;
        }
        return rfOk;
    }
    if (ARec.FVerArr[ntpBody] >= AVer.BodyVer)
        return rfOk;
    ABag.FModified = true;
    QString text;
    if (ExtractBlobText(*FDbForText, AVer.NodeData, AVer.NodeType, text)) {
        ARec.FVerArr[ntpBody] = AVer.BodyVer;
        ARec.FBodyText = text;
        return rfOk;
    }
    // Tried again by the next command: a request that failed because its
    // command was superseded must not leave the body unsearchable.
    ARec.FVerArr[ntpBody] = 0;
    ARec.FBodyText.clear();
    FAllRefSucc = false;
    return rfFailed;
}

QString TDocBaseText::BuildAttachmentSummary(qint32 ANodeId)
{
    static const QString sep = QStringLiteral("\x1e\x1f");
    QString text;
    TSQLRequestHelper::Rebind(*FReqNodeAttSmry, {ANodeId});
    while (FReqNodeAttSmry->Step() == SQLITE_ROW_RESULT) {
        const QString smry = FReqNodeAttSmry->ColumnText(0);
        if (!smry.isEmpty())
            text += smry + sep;
    }
    FReqNodeAttSmry->Reset();
    if (text.endsWith(sep))
        text.chop(sep.size());
    return tsNormalize(text, 0);
}

bool TDocBaseText::ExtractBlobText(TSQLDatabase& ADB, qint64 ABlobId, int AKind, QString& AText)
{
    ++FTextsRead;
    AText.clear();
    if (AKind != dtkRichText && AKind != dtkWebArchive)
        return true;
    TbwBlobReader reader(&ADB, ABlobId, upmBoth);
    if (reader.FN_ORIGSIZE() == 0)
        return true;
    if (AKind == dtkRichText) {
        // The container carries its plain text: read here, with no temporary
        // file and no wait for the main thread.
        try {
            QString raw = RvContainerPlainText(ReadBagBytes(reader));
            raw.replace(QChar(0), QLatin1Char(' '));
            raw.replace(QChar::ObjectReplacementCharacter, QLatin1Char(' '));
            AText = tsNormalize(raw, 0);
            return true;
        } catch (const ERvContainerError& e) {
            if (auto* log = logger())
                log->Warning("Get text of blob failed!,DBID is: %s, blobid = %d, %s",
                             {FDocbaseId, ABlobId, e.Message()});
            return false;
        }
    }
    const QString tempFile = UniqueTempFile(AKind == dtkRichText ? QStringLiteral("t.rvf") : QStringLiteral("t.mht"));
    struct TRemove {
        QString File;
        ~TRemove() { QFile::remove(File); }
    } remove{tempFile};
    {
        auto file = std::make_unique<QFile>(tempFile);
        Verify(file->open(QIODevice::WriteOnly | QIODevice::Truncate), QStringLiteral("Cannot write %s"), {tempFile});
        reader.ReadToStream(file.release(), true);
    }
    QString raw;
    // The main thread answers, and may write to the base meanwhile.
    if (&ADB == FDbForText)
        EndReading();
    const std::shared_ptr<ISearchTextRequester> requester = fullSrchRes().Requester;
    if (requester && requester->NeedMhtText(FSrchCmdId, tempFile, ABlobId, raw)) {
        AText = tsNormalize(raw, 0);
        return true;
    }
    if (auto* log = logger())
        log->Warning("Get text of blob failed!,DBID is: %s, blobid = %d", {FDocbaseId, ABlobId});
    return false;
}

// Main thread -------------------------------------------------------------------------------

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

void TDocBaseText::SplitBags()
{
    AwaitBag(-1, {});
    SplitBagsInto(2 * BagCount());
}

void TDocBaseText::SplitBagsInto(int ACount)
{
    AwaitBag(-1, {});
    const int n = BagCount();
    if (ACount <= n)
        return;
    for (int i = n; i < ACount; ++i) {
        auto bag = std::make_unique<TTextBag>(this, i, 0);
        bag->FModified = true;
        FBags.push_back(std::move(bag));
    }
    SetBagIndexMask();
    // One pass over each bag's records, dealt by their ids alone: at a
    // million nodes, every touch of a record is a cache miss, and halving
    // the bags step by step walked them all once per step.
    const size_t parts = size_t(ACount / n);
    std::vector<TTextBag::TRecords> records(parts);
    std::vector<std::vector<qint32>> ids(parts);
    for (int i = 0; i < n; ++i) {
        TTextBag& from = *FBags[size_t(i)];
        from.Settle();
        TTextBag::TRecords all = std::move(from.FTextList);
        const std::vector<qint32> allIds = std::move(from.FIds);
        from.TakeRecords();
        for (size_t j = 0; j < allIds.size(); ++j) {
            const size_t part = size_t((allIds[j] & FBagIndexMask) - i) / size_t(n);
            records[part].push_back(std::move(all[j]));
            ids[part].push_back(allIds[j]);
        }
        for (size_t part = 0; part < parts; ++part) {
            TTextBag& into = *FBags[size_t(i) + part * size_t(n)];
            into.FTextList = std::move(records[part]);
            into.FIds = std::move(ids[part]);
            into.FSortedCount = into.FTextList.size();
            into.FTailPos.clear();
            into.CheckIndex();
            records[part].clear();
            ids[part].clear();
        }
        from.FModified = true;
    }
}

void TDocBaseText::MergeBags(TSQLDatabase& AComRes)
{
    MergeBagsInMemory();
    DropMergedRows(AComRes);
}

void TDocBaseText::DropMergedRows(TSQLDatabase& AComRes)
{
    for (qint64 id : FMergedRows)
        TSQLDataBaseHelper::ExecSql(AComRes, QStringLiteral("delete from TB_BLOB where FN_BLOBID=?"), {}, {id});
    FMergedRows.clear();
}

void TDocBaseText::MergeBagsInMemory()
{
    AwaitBag(-1, {});
    const int h = BagCount() / 2;
    for (int i = 0; i < h; ++i) {
        TTextBag& into = *FBags[i];
        TTextBag& from = *FBags[i + h];
        TTextBag::TRecords records = into.TakeRecords();
        for (auto& rec : from.TakeRecords())
            if (rec->FVerArr[ntpBasic] > 0)
                records.push_back(std::move(rec));
        into.SetRecords(std::move(records));
        into.FModified = true;
        from.FModified = false;
        // Its row goes with the next write on the main thread.
        if (from.FBlobId != 0)
            FMergedRows.push_back(from.FBlobId);
    }
    FBags.resize(h);
    SetBagIndexMask();
}

void TDocBaseText::SplitBagsBySize(qint64 ABytes)
{
    AwaitBag(-1, {});
    qint64 total = 0;
    for (const auto& bag : FBags)
        total += bag->SerializedSize();
    int count = BagCount();
    while (count < MaxBagCount && total / count > ABytes)
        count *= 2;
    SplitBagsInto(count);
}

TDocBaseText::TLayoutStep TDocBaseText::ReadLayoutStep(TSQLDatabase& AComRes) const
{
    // The packed rows' sizes decide; unpacked rows (stored by a close) say
    // nothing of what the bag packs to.
    const TPackModeCover cover = PackModeCover(AComRes);
    double total = 0;
    int count = 0;
    TSQLDataBaseHelper::IterData(
        AComRes, QStringLiteral("select FN_PKGMODE, FN_PKGSIZE from TB_BLOB where FC_OWNER=? and FN_BDT = ?"),
        [&](TSQLRequest& R, bool&) {
            if (R.ColumnIsNull(0) || (DeMaskPackMode(cover, int(R.ColumnInt64(0))) & pkmDeflate) == 0)
                return;
            total += double(R.ColumnInt64(1));
            ++count;
        },
        {FDocbaseId, int(bdtPlainText)});
    if (count == 0)
        return lsFirstSplit;
    const double average = total / count;
    if (average > BagSplitSize)
        return lsSplit;
    if (average < BagMergeSize)
        return lsMerge;
    return lsKeep;
}

void TDocBaseText::ApplyLayoutStep(TLayoutStep AStep)
{
    switch (AStep) {
    case lsFirstSplit:
        SplitBagsBySize(BagFirstSplitSize);
        break;
    case lsSplit:
        if (BagCount() < MaxBagCount)
            SplitBags();
        break;
    case lsMerge:
        if (BagCount() > 1)
            MergeBagsInMemory();
        break;
    case lsKeep:
        break;
    }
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
    std::vector<std::unique_ptr<TbwBlobWriter>> writers(modified.size());
    std::vector<std::exception_ptr> errors(modified.size());
    std::vector<char> ready(modified.size(), 0);
    std::mutex readyLock;
    std::condition_variable readyCond;
    std::atomic<bool> stop{false};
    std::atomic<size_t> next{0};
    const qint64 threshold = TSQLDataBaseHelper::ExtStgThreshold(AComRes);
    auto packSome = [&] {
        const auto stopped = [&stop] { return stop.load(); };
        for (size_t i = next++; i < modified.size() && !stop; i = next++) {
            try {
                writers[i] = modified[i]->PackText(AComRes, FDocbaseId, FStoredMainAV, FStoredTnbAV, stopped, pkmNone);
                // The external file too is written here: this thread only
                // writes the rows.
                writers[i]->PrepareStore(threshold, stopped);
            } catch (...) {
                errors[i] = std::current_exception();
            }
            const std::lock_guard lock(readyLock);
            ready[i] = 1;
            readyCond.notify_all();
        }
    };
    // Two threads keep the next bags ready; more only copy bags that the
    // time limit may never let this thread store.
    const size_t threadCount = std::min<size_t>(modified.size(), 2);
    std::vector<std::unique_ptr<QThread>> threads;
    for (size_t i = 0; i < threadCount; ++i) {
        threads.emplace_back(QThread::create(packSome));
        threads.back()->start();
    }
    size_t stored = 0;
    std::exception_ptr error;
    for (; stored < modified.size() && !error; ++stored) {
        {
            // Not a moment past the time limit: a bag that is not stored by
            // then, ready or not, is left for the next session.
            std::unique_lock lock(readyLock);
            if (ADeadline.hasExpired())
                break;
            while (!ready[stored] && !ADeadline.hasExpired()) {
                if (ADeadline.isForever())
                    readyCond.wait(lock);
                else
                    readyCond.wait_for(lock, ADeadline.remainingTimeAsDuration());
            }
            if (!ready[stored])
                break;
        }
        // A bag that became ready as the time ran out is still stored: its
        // row is a small part of the time.
        if (errors[stored]) {
            error = errors[stored];
            break;
        }
        try {
            StoreBag(AComRes, *modified[stored], *writers[stored]);
        } catch (...) {
            error = std::current_exception();
            break;
        }
        writers[stored].reset();
        if (ADeadline.hasExpired()) {
            ++stored;
            break;
        }
    }
    stop = true;
    for (const auto& thread : threads)
        thread->wait();
    for (auto& writer : writers)
        if (writer)
            writer->Discard();
    if (error)
        std::rethrow_exception(error);
    if (stored < modified.size()) {
        if (auto* log = logger())
            log->Info("Text bags of %s left for the next session: %d of %d",
                      {FDocbaseId, int(modified.size() - stored), int(modified.size())});
        return false;
    }
    if (FBags[0]->FBlobId != 0 && (FStoredMainAV != FSyncedMainAV || FStoredTnbAV != FSyncedTnbAV)) {
        TSQLDataBaseHelper::ExecSql(AComRes,
                                    QStringLiteral("update TB_BLOB set FN_INT3=?, FN_INT4=? where FN_BLOBID=?"), {},
                                    {FSyncedMainAV, FSyncedTnbAV, FBags[0]->FBlobId});
        FStoredMainAV = FSyncedMainAV;
        FStoredTnbAV = FSyncedTnbAV;
    }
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
    ApplyLayoutStep(ReadLayoutStep(AComRes));
    DropMergedRows(AComRes);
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
        DropMergedRows(AComRes);
        ABag.StoreText(AWriter);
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

bool TDocBaseText::HasModifiedBags() const
{
    AwaitBag(-1, {});
    return std::any_of(FBags.begin(), FBags.end(),
                       [](const auto& ABag) { return ABag->FModified || ABag->FPackPending; });
}

bool TDocBaseText::SaveNextBag(const TOnMainComRes& AOnMain, const std::function<bool()>& AStop)
{
    if (FClosed || !AwaitAllBags(AStop))
        return false;
    // The main thread only reads what the layout and the rows need; the
    // records are walked and the rows made ready here, so that the window's
    // thread is held for no more than one row's write at a time.
    TSQLDatabase* comres = nullptr;
    qint64 threshold = 0;
    std::optional<TLayoutStep> layout;
    if (!AOnMain([&](TSQLDatabase& AComRes) {
            comres = &AComRes;
            threshold = TSQLDataBaseHelper::ExtStgThreshold(AComRes);
            if (FSavePrepared)
                return;
            FSavePrepared = true;
            DropFailedLoadRows(AComRes);
            layout = ReadLayoutStep(AComRes);
        }))
        return false;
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
    std::unique_ptr<TbwBlobWriter> writer;
    try {
        writer = PackAtLowPriority([&] {
            auto packed = bag->PackText(*comres, FDocbaseId, FSyncedMainAV, FSyncedTnbAV, AStop, packMode);
            packed->PrepareStore(threshold, AStop);
            return packed;
        });
    } catch (...) {
        if (AStop())
            return false;
        throw;
    }
    bool stored = false;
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
    });
    if (!stored)
        writer->Discard();
    return stored;
}
