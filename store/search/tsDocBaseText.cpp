#include "tsDocBaseText.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QFile>
#include <QScopeGuard>
#include <QStringTokenizer>
#include <QThread>
#include <QUuid>
#include <QtEndian>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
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

TDocBaseText::TReadAheadHook& readAheadHook()
{
    static TDocBaseText::TReadAheadHook hook;
    return hook;
}

std::atomic<int> readAheadThreads{-1};
std::atomic<int> bagDecoderThreads{-1};
// Bags one decoder reads at a time, a piece of each in turn: each holds its
// coder and its row's bytes read so far.
constexpr size_t MaxOpenBagsPerDecoder = 16;

const QString BasicTextSql = QStringLiteral("select * from VW_BASICTEXT where FN_NODEID=?");

// The normalised plain text of a rich-text body with content; raises when
// the row cannot be read (or AStop answers true while it is) or holds no
// container.
QString richBodyText(TbwBlobReader& AReader, const std::function<bool()>& AStop = {})
{
    QString raw = RvContainerPlainText(ReadBagBytes(AReader, AStop));
    raw.replace(QChar(0), QLatin1Char(' '));
    raw.replace(QChar::ObjectReplacementCharacter, QLatin1Char(' '));
    return tsNormalize(raw, 0);
}

TDocBaseText::TBagPieceHook& bagPieceHook()
{
    static TDocBaseText::TBagPieceHook hook;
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
    // Not utf16(): that copies a text that views its bag's bytes.
    qToLittleEndian<quint16>(AText.constData(), AText.size(), AOut.data() + at);
}

QString readText(const QByteArray& AData, qsizetype& APos, bool AInPlace)
{
    Verify(APos + 4 <= AData.size(), QStringLiteral("text bag is truncated"));
    const qint32 bytes = qFromLittleEndian<qint32>(AData.constData() + APos);
    APos += 4;
    if (bytes < 1)
        return QString();
    Verify(bytes % 2 == 0 && bytes <= AData.size() - APos, QStringLiteral("text bag is truncated"));
    const char* at = AData.constData() + APos;
    APos += bytes;
    if (AInPlace && QSysInfo::ByteOrder == QSysInfo::LittleEndian && quintptr(at) % alignof(QChar) == 0)
        return QString::fromRawData(reinterpret_cast<const QChar*>(at), bytes / 2);
    QString text(bytes / 2, Qt::Uninitialized);
    qFromLittleEndian<quint16>(at, bytes / 2, text.data());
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

void NodeTextRecord::Read(const QByteArray& AData, qsizetype& APos, TNodeText& ARec, bool AInPlace)
{
    Verify(APos + HeaderSize <= AData.size(), QStringLiteral("text bag is truncated"));
    const char* p = AData.constData() + APos;
    if (std::memcmp(p, Flag, 8) != 0)
        VerifyMls(false, QStringLiteral("414\\ErrTextFlag"), {flagText(Flag), flagText(p)});
    ARec.FNodeId = qFromLittleEndian<qint32>(p + 8);
    for (int i = 0; i < 7; ++i)
        ARec.FVerArr[i] = qFromLittleEndian<qint64>(p + 12 + 8 * i);
    APos += HeaderSize;
    ARec.FSmryText = readText(AData, APos, AInPlace);
    ARec.FBodyText = readText(AData, APos, AInPlace);
}

bool NodeTextRecord::Complete(const QByteArray& AData, qsizetype APos, qsizetype AAvail)
{
    AAvail = std::min(AAvail, AData.size());
    qsizetype at = APos + HeaderSize;
    for (int text = 0; text < 2; ++text) {
        if (at + 4 > AAvail)
            return false;
        const qint32 bytes = qFromLittleEndian<qint32>(AData.constData() + at);
        at += 4 + std::max(bytes, 0);
    }
    return at <= AAvail;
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

namespace {

// The running helpers. Never destroyed: a helper still running when the
// process ends must find its lock in place.
struct TCacheHelpers {
    std::mutex Lock;
    std::condition_variable Cond;
    int Writing = 0;
    int Freeing = 0;
    TRowReadyHook RowReadyHook;
};

TCacheHelpers& cacheHelpers()
{
    static auto* helpers = new TCacheHelpers;
    return *helpers;
}

}  // namespace

bool StartCacheHelper(std::function<void()> AWork, bool AFrees) noexcept
{
    TCacheHelpers& helpers = cacheHelpers();
    int TCacheHelpers::*count = AFrees ? &TCacheHelpers::Freeing : &TCacheHelpers::Writing;
    {
        const std::lock_guard lock(helpers.Lock);
        ++(helpers.*count);
    }
    auto end = [&helpers, count] {
        {
            const std::lock_guard lock(helpers.Lock);
            --(helpers.*count);
        }
        helpers.Cond.notify_all();
    };
    try {
        std::thread([work = std::move(AWork), end]() mutable {
            work();
            // What the work holds (a writer and its file) goes before the
            // helper counts as ended.
            work = nullptr;
            end();
        }).detach();
        return true;
    } catch (...) {
        end();
        return false;
    }
}

bool AwaitCacheHelpers(QDeadlineTimer ADeadline, bool AFrees)
{
    TCacheHelpers& helpers = cacheHelpers();
    std::unique_lock lock(helpers.Lock);
    const auto none = [&helpers, AFrees] { return helpers.Writing == 0 && (!AFrees || helpers.Freeing == 0); };
    if (ADeadline.isForever()) {
        helpers.Cond.wait(lock, none);
        return true;
    }
    return helpers.Cond.wait_until(lock, ADeadline.deadline<std::chrono::steady_clock>(), none);
}

void SetRowReadyHook(TRowReadyHook AHook)
{
    TCacheHelpers& helpers = cacheHelpers();
    const std::lock_guard lock(helpers.Lock);
    helpers.RowReadyHook = std::move(AHook);
}

void CallRowReadyHook(const std::function<bool()>& AStopped)
{
    TRowReadyHook hook;
    {
        TCacheHelpers& helpers = cacheHelpers();
        const std::lock_guard lock(helpers.Lock);
        hook = helpers.RowReadyHook;
    }
    if (hook)
        hook(AStopped);
}

void CollectReplacedFiles(TSQLDatabase& AComRes) noexcept
{
    try {
        TSQLDataBaseHelper::DeleteExtFileGarbage(AComRes);
    } catch (const std::exception& e) {
        logWarning(e, "CollectReplacedFiles");
    }
}

TReplacedFiles ReplacedFiles(TSQLDatabase& AComRes) noexcept
{
    TReplacedFiles out;
    try {
        out.Files = TSQLDataBaseHelper::ExtFileGarbage(AComRes, out.LastEntry);
    } catch (const std::exception& e) {
        logWarning(e, "CollectReplacedFiles");
        out = TReplacedFiles();
    }
    return out;
}

void RemoveReplacedFiles(const TReplacedFiles& AFiles,
                         const std::function<bool(const std::function<void(TSQLDatabase&)>&)>& AOnMain) noexcept
{
    if (AFiles.LastEntry == 0)
        return;
    for (const QString& file : AFiles.Files)
        TSQLDataBaseHelper::RemoveExtFile(file);
    try {
        AOnMain([&](TSQLDatabase& AComRes) { TSQLDataBaseHelper::DropExtFileGarbage(AComRes, AFiles.LastEntry); });
    } catch (const std::exception& e) {
        logWarning(e, "CollectReplacedFiles");
    }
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

TRecordBlock::TRecordBlock(size_t ACapacity)
{
    if (ACapacity == 0)
        return;
    // QByteArray promises no alignment of its own.
    FBytes = QByteArray(qsizetype(ACapacity * sizeof(TNodeText) + alignof(TNodeText)), Qt::Uninitialized);
    void* start = FBytes.data();
    size_t room = size_t(FBytes.size());
    FSlots = static_cast<TNodeText*>(std::align(alignof(TNodeText), ACapacity * sizeof(TNodeText), start, room));
    FCapacity = FSlots ? ACapacity : 0;
}

TNodeTextPtr TRecordBlock::Make()
{
    if (FMade == FCapacity)
        return TNodeTextPtr(new TNodeText);
    TNodeTextPtr rec(new (FSlots + FMade++) TNodeText);
    rec->FInBlock = true;
    return rec;
}

TTextBag::TTextBag(TDocBaseText* AOwner, int ABagId, qint64 ABlobId)
    : FBagId(ABagId), FBlobId(ABlobId), FOwner(AOwner)
{
}

TStoredBagReader::TStoredBagReader(TSQLDatabase& AComRes, qint64 ABlobId)
    : FReader(std::make_unique<TbwBlobReader>(&AComRes, ABlobId, upmBoth))
{
    const TBlobOptField& opt = FReader->OptField();
    if (opt.FN_SCHEMAVER.toLongLong() != TextBagSchemaVer) {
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
    TNodeTextPtr rec(new TNodeText);
    rec->FNodeId = ANodeId;
    FModified = true;
    ++FScattered;
    FCompacted = 0;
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
    FCompacted = 0;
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
    std::vector<std::pair<qint32, TNodeTextPtr>> tail;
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
    FCompacted = 0;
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
    FCompacted = 0;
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
    // Under Lock, per bag while it decodes: the records read so far, while
    // they come in ascending id order (then Ordered; afterwards nothing more
    // is added), and their ids.
    struct TDecoded {
        bool Ordered = true;
        std::vector<qint32> Ids;
        std::vector<const TNodeText*> Recs;
    };
    std::vector<TDecoded> Decoded;
    // Per bag: records handed on by a read that failed afterwards, kept while
    // a scan may hold them.
    std::vector<TTextBag::TRecords> Kept;
    // The stored bags; decoder i takes every one whose place here is i
    // modulo the number of decoders.
    std::vector<int> Queue;
    // The bag a scan waits for now, -1 for none: its decoder reads it next.
    std::atomic<int> Wanted{-1};
    std::atomic<bool> Stop{false};
    std::atomic<bool> Failed{false};
    // Search thread: whether the decoders were started.
    bool Started = false;
    std::vector<std::unique_ptr<QThread>> Threads;
};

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

struct TDocBaseText::TReadAheadRun {
    // A job is waiting, taken by a worker, done, or left to the walk (the
    // walk came to it first or would have waited too long for its worker,
    // or the worker failed or was stopped: the walk reads it itself, and
    // reports what fails).
    enum TState : int { jsWaiting, jsTaken, jsDone, jsLeft };
    struct TJob {
        qint32 NodeId = 0;
        // The rich-text body to read, 0 for none.
        qint64 BlobId = 0;
        // Whether the basic fields are to be read.
        bool Basic = false;
        std::atomic<int> State{jsWaiting};
        TReadAheadTexts Texts;
    };
    // Workers stay at most this many jobs ahead of the walk, so that a walk
    // held up (by a web archive the main thread reads) does not gather the
    // texts of the whole base beside the cache.
    static constexpr size_t Window = 4096;

    QString BaseFile;
    std::unique_ptr<TJob[]> Jobs;
    size_t JobCount = 0;
    // Per row of the versions: its job, -1 for none.
    std::vector<qint32> JobOf;
    std::atomic<size_t> Next{0};
    // The jobs before this one the walk has come past.
    std::atomic<size_t> Reached{0};
    std::atomic<int> Sleeping{0};
    std::atomic<bool> Stop{false};
    std::mutex Lock;
    std::condition_variable Cond;
    std::vector<std::unique_ptr<QThread>> Threads;

    bool Stopped() const { return Stop.load(std::memory_order_relaxed); }
    void Work();
};

void TDocBaseText::TReadAheadRun::Work()
{
    const auto stopped = [this] { return Stopped(); };
    std::unique_ptr<TSQLDatabase> db;
    TSQLRequest basic;
    QElapsedTimer readingSince;
    // As on the walk: one read transaction over many bodies, renewed now and
    // then so that a writer to a base that does not log ahead waits little.
    const auto keepReading = [&] {
        if (db->TransactionActive() && !readingSince.hasExpired(ReadSpanMs))
            return;
        if (db->TransactionActive())
            db->Commit();
        db->TransactionBegin();
        readingSince.start();
    };
    for (;;) {
        const size_t at = Next.fetch_add(1);
        if (at >= JobCount || Stopped())
            break;
        if (at >= Reached.load() + Window) {
            std::unique_lock lock(Lock);
            ++Sleeping;
            Cond.wait(lock, [&] { return Stopped() || at < Reached.load() + Window; });
            --Sleeping;
            if (Stopped())
                break;
        }
        TJob& job = Jobs[at];
        int waiting = jsWaiting;
        if (!job.State.compare_exchange_strong(waiting, jsTaken))
            continue;
        if (const auto& hook = readAheadHook())
            hook(job.NodeId, stopped);
        TReadAheadTexts texts;
        TState state = jsLeft;
        if (!Stopped()) {
            try {
                if (!db) {
                    db = std::make_unique<TSQLDatabase>(BaseFile, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX,
                                                        QString());
                    db->Check(basic.Prepare(*db, BasicTextSql));
                }
                keepReading();
                // A node gone meanwhile is left to the walk, which drops it.
                bool found = true;
                if (job.Basic) {
                    found = TSQLRequestHelper::ReExec(basic, {job.NodeId}) == SQLITE_ROW_RESULT;
                    if (found) {
                        texts.Basic = tsNormalize(basic.ColumnText(1), 0);
                        // Room for the separators of the summary it starts.
                        texts.Basic.reserve(texts.Basic.size() + 5 * qsizetype(std::size(SmryPartSep)));
                    }
                    basic.Reset();
                }
                if (found && job.BlobId != 0) {
                    TbwBlobReader reader(db.get(), job.BlobId, upmBoth);
                    if (reader.FN_ORIGSIZE() != 0)
                        texts.Body = richBodyText(reader, stopped);
                }
                if (found)
                    state = jsDone;
            } catch (const std::exception&) {
                // Left to the walk, which reads it again and reports it.
            }
        }
        // The texts are handed over only while the job is still this
        // worker's: the walk may have taken it back meanwhile.
        if (state == jsDone)
            job.Texts = std::move(texts);
        int taken = jsTaken;
        if (!job.State.compare_exchange_strong(taken, state) && state == jsDone)
            job.Texts = TReadAheadTexts();
    }
    try {
        if (db && db->TransactionActive())
            db->Commit();
    } catch (const std::exception& e) {
        logWarning(e, "EndReading");
    }
}

TDocBaseText::TDocBaseText(TSQLDatabase* ADocbase) : FDbForText(ADocbase)
{
    Verify(ADocbase != nullptr, QStringLiteral("TDocBaseText needs a connection"));
    FDocbaseId = BaseGuidText(*ADocbase);
    FReqBasicText = std::make_unique<TSQLRequest>();
    FDbForText->Check(FReqBasicText->Prepare(*FDbForText, BasicTextSql));
    FReqNodeAttSmry = std::make_unique<TSQLRequest>();
    FDbForText->Check(FReqNodeAttSmry->Prepare(
        *FDbForText, QStringLiteral("select FC_ATTSMRY from VW_NODEATTSMRY where FN_NODEID=?")));
    LoadTextBag();
}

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
    load.Decoded.resize(FBags.size());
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
    for (;;) {
        if (load.Stop || load.Ready[index].load(std::memory_order_acquire) || !decoded.Ordered)
            return nullptr;
        if (!decoded.Ids.empty() && decoded.Ids.back() >= ANodeId) {
            const auto it = std::lower_bound(decoded.Ids.begin(), decoded.Ids.end(), ANodeId);
            if (*it != ANodeId)
                return nullptr;
            const TNodeText* rec = decoded.Recs[size_t(it - decoded.Ids.begin())];
            // A record made but never built, or of a node changed since, is
            // built when its bag is whole.
            return rec->FVerArr[ntpBasic] > 0 && StoredRecordCurrent(*rec) ? rec : nullptr;
        }
        load.Wanted = int(index);
        if (AStop && AStop())
            return nullptr;
        load.Cond.wait_for(lock, std::chrono::milliseconds(10));
    }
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

void TDocBaseText::InitSearch(int ASrchCmdId)
{
    if (ASrchCmdId == FSrchCmdId)
        return;
    // A new command sees the base as it is now.
    EndReadAhead();
    EndReading();
    FSrchCmdId = ASrchCmdId;
    FAllRefSucc = true;
    FVersions.clear();
    FVersionsRead = false;
    FUsage.clear();
    FUsageRead = false;
    FTagNames.clear();
    FCurMainAV = TSQLDataBaseHelper::LastAltVer(*FDbForText);
    TSQLDatabase* notebase = fullSrchRes().Notebase;
    if (notebase == FDbForText)
        FCurTnbAV = FCurMainAV;
    else
        FCurTnbAV = notebase ? TSQLDataBaseHelper::LastAltVer(*notebase) : 0;
    ReadChanges();
}

void TDocBaseText::ReadChanges()
{
    FChanges.reset();
    FReqNodeVer.reset();
    FReqNodeUsage.reset();
    // A cache never claimed current is built node by node anyway.
    if (VersionsCurrent() || FSyncedMainAV <= 0)
        return;
    try {
        FChanges = ReadTextChanges(*FDbForText, FDocbaseId, FSyncedMainAV, FCurMainAV, fullSrchRes().Notebase,
                                   FSyncedTnbAV, FCurTnbAV, MaxJournalChanges);
    } catch (const std::exception& e) {
        logWarning(e, "ReadChanges");
        FChanges.reset();
    }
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
    EndReadAhead();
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
    FReqNodeVer.reset();
    FReqNodeUsage.reset();
    FTagNames.clear();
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

void TDocBaseText::SetReadAheadThreads(int ACount)
{
    readAheadThreads = ACount;
}

void TDocBaseText::SetReadAheadHook(TReadAheadHook AHook)
{
    readAheadHook() = std::move(AHook);
}

bool TDocBaseText::ReadsAhead() const
{
    // A base that did not move since the last whole scan answers from the
    // cache; its few nodes without a record are read on the walk, and so
    // are the nodes the journals name as changed.
    return readAheadThreads.load() != 0 && FSyncedMainAV < FCurMainAV && !FChanges;
}

void TDocBaseText::ReadAhead(const std::vector<qint32>& ANodes, TFieldScope AFieldScope)
{
    EndReadAhead();
    if (!ReadsAhead())
        return;
    const int wanted = readAheadThreads.load();
    const int threads = wanted >= 0 ? wanted : std::max(1, QThread::idealThreadCount() - 1);
    KeepReading();
    ReadVersions();
    auto run = std::make_unique<TReadAheadRun>();
    run->JobOf.assign(FVersions.size(), -1);
    struct TWanted {
        qint32 NodeId;
        qint64 BlobId;
        bool Basic;
    };
    std::vector<TWanted> jobs;
    for (qint32 node : ANodes) {
        const TVerRow* ver = VersionsOf(node);
        if (!ver || !BagReadyFor(node))
            continue;
        qint32& job = run->JobOf[size_t(ver - FVersions.data())];
        if (job >= 0)
            continue;
        const TNodeText* rec = BagOf(node).Find(node);
        const bool basic = (AFieldScope & fsSummary) && (!rec || rec->FVerArr[ntpBasic] < ver->BasicVer);
        // Only rich text is read off the walk: a web archive's text comes
        // from the main thread.
        const bool body = (AFieldScope & fsBody) && ver->NodeType == dtkRichText && ver->BodyVer != 0 &&
                          ver->NodeData != 0 && (!rec || rec->FVerArr[ntpBody] < ver->BodyVer);
        if (!basic && !body)
            continue;
        job = qint32(jobs.size());
        jobs.push_back({node, body ? ver->NodeData : 0, basic});
    }
    if (jobs.empty())
        return;
    run->BaseFile = FDbForText->FileName();
    run->JobCount = jobs.size();
    run->Jobs = std::make_unique<TReadAheadRun::TJob[]>(jobs.size());
    for (size_t i = 0; i < jobs.size(); ++i) {
        run->Jobs[i].NodeId = jobs[i].NodeId;
        run->Jobs[i].BlobId = jobs[i].BlobId;
        run->Jobs[i].Basic = jobs[i].Basic;
    }
    TReadAheadRun& started = *run;
    FReadAhead = std::move(run);
    for (size_t i = 0, n = std::min(size_t(threads), jobs.size()); i < n; ++i) {
        started.Threads.emplace_back(QThread::create([&started] { started.Work(); }));
        started.Threads.back()->start();
    }
}

void TDocBaseText::EndReadAhead() noexcept
{
    if (!FReadAhead)
        return;
    TReadAheadRun& run = *FReadAhead;
    {
        const std::lock_guard lock(run.Lock);
        run.Stop = true;
    }
    run.Cond.notify_all();
    for (const auto& thread : run.Threads)
        thread->wait();
    FReadAhead.reset();
}

bool TDocBaseText::TakeReadAhead(const TVerRow& AVer, TReadAheadTexts& ATexts)
{
    if (!FReadAhead || FVersions.empty())
        return false;
    TReadAheadRun& run = *FReadAhead;
    const qint32 at = run.JobOf[size_t(&AVer - FVersions.data())];
    if (at < 0)
        return false;
    TReadAheadRun::TJob& job = run.Jobs[size_t(at)];
    if (run.Reached.load() < size_t(at) + 1) {
        run.Reached = size_t(at) + 1;
        if (run.Sleeping.load() > 0) {
            const std::lock_guard lock(run.Lock);
            run.Cond.notify_all();
        }
    }
    int state = TReadAheadRun::jsWaiting;
    // No worker came to it yet: the walk reads it now rather than wait.
    if (job.State.compare_exchange_strong(state, TReadAheadRun::jsLeft))
        return false;
    // A worker has it and is mostly about done: the walk waits for it a
    // little, awake, then takes the job back and reads the texts itself.
    // Sleeping until woken (or yielding) cost more than the texts on a busy
    // machine, and a worker the machine's load has put aside must not hold
    // the walk up.
    if (state == TReadAheadRun::jsTaken) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(TakeBackAfterUs);
        while ((state = job.State.load()) == TReadAheadRun::jsTaken) {
            if (std::chrono::steady_clock::now() >= until &&
                job.State.compare_exchange_strong(state, TReadAheadRun::jsLeft))
                return false;
        }
    }
    if (state != TReadAheadRun::jsDone)
        return false;
    ATexts = std::move(job.Texts);
    ATexts.HasBasic = job.Basic;
    ATexts.BodyBlob = job.BlobId;
    job.State = TReadAheadRun::jsLeft;
    return true;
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

TDocBaseText::TVerRow TDocBaseText::VerRowOf(TSQLRequest& R)
{
    return {static_cast<qint32>(R.ColumnInt64(0)), R.ColumnInt64(1), R.ColumnInt64(2), R.ColumnInt64(3),
            R.ColumnInt64(4), R.ColumnInt64(5), AttachmentVersion(R.ColumnInt64(6), R.ColumnInt64(10)),
            R.ColumnInt64(7), static_cast<int>(R.ColumnInt64(8)), R.ColumnInt64(9)};
}

const TDocBaseText::TVerRow* TDocBaseText::VersionsOf(qint32 ANodeId)
{
    if (FChanges) {
        // The few nodes that changed are read one by one: reading every
        // node's versions cost a search as much as all its matching.
        if (!FReqNodeVer) {
            FReqNodeVer = std::make_unique<TSQLRequest>();
            FDbForText->Check(FReqNodeVer->Prepare(
                *FDbForText, QStringLiteral("select V.FN_NODEID, V.FN_BASICFIELDVER, V.FN_KEYWORD, V.FN_KEYWORDVER, "
                                            "V.FN_DIGEST, V.FN_DIGESTVER, V.FN_ATTVER, V.FN_NODEDATA, V.FN_NODETYPE, "
                                            "V.FN_BODYVER, (select count(*) from TB_BLOB where FN_BDT = 10 and "
                                            "FN_INT1 = V.FN_NODEID) from VW_NODEVER V where V.FN_NODEID=?")));
        }
        const auto at = std::lower_bound(FVersions.begin(), FVersions.end(), ANodeId,
                                         [](const TVerRow& A, qint32 AId) { return A.NodeId < AId; });
        if (at != FVersions.end() && at->NodeId == ANodeId)
            return &*at;
        const bool found = TSQLRequestHelper::ReExec(*FReqNodeVer, {ANodeId}) == SQLITE_ROW_RESULT;
        std::optional<TVerRow> row;
        if (found)
            row = VerRowOf(*FReqNodeVer);
        FReqNodeVer->Reset();
        if (!row)
            return nullptr;
        return &*FVersions.insert(at, *row);
    }
    ReadVersions();
    auto it = std::lower_bound(FVersions.begin(), FVersions.end(), ANodeId,
                               [](const TVerRow& A, qint32 AId) { return A.NodeId < AId; });
    return it != FVersions.end() && it->NodeId == ANodeId ? &*it : nullptr;
}

void TDocBaseText::ReadVersions()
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
            [this](TSQLRequest& R, bool&) { FVersions.push_back(VerRowOf(R)); });
    }
}

const TDocBaseText::TUsageRow* TDocBaseText::UsageOf(qint32 ANodeId)
{
    TSQLDatabase* notebase = fullSrchRes().Notebase;
    if (!notebase)
        return nullptr;
    if (FChanges) {
        if (!FReqNodeUsage) {
            FReqNodeUsage = std::make_unique<TSQLRequest>();
            notebase->Check(FReqNodeUsage->Prepare(
                *notebase, QStringLiteral("select FN_NODEID, FN_TAGVER, FC_KENTAG, FN_POSTIL, FN_POSTILVER from "
                                          "VW_USAGEDATA where FG_DBGUID=? and FN_NODEID=?")));
        }
        const auto at = std::lower_bound(FUsage.begin(), FUsage.end(), ANodeId,
                                         [](const TUsageRow& A, qint32 AId) { return A.NodeId < AId; });
        if (at != FUsage.end() && at->NodeId == ANodeId)
            return &*at;
        std::optional<TUsageRow> row;
        if (TSQLRequestHelper::ReExec(*FReqNodeUsage, {FDocbaseId, ANodeId}) == SQLITE_ROW_RESULT)
            row = TUsageRow{ANodeId, FReqNodeUsage->ColumnInt64(1), FReqNodeUsage->ColumnText(2),
                            FReqNodeUsage->ColumnInt64(3), FReqNodeUsage->ColumnInt64(4)};
        FReqNodeUsage->Reset();
        return row ? &*FUsage.insert(at, *row) : nullptr;
    }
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
    if (!fresh && StoredRecordCurrent(ARec))
        return rfOk;
    const bool mainMoved = FSyncedMainAV < FCurMainAV || fresh;
    const bool tnbMoved = FSyncedTnbAV < FCurTnbAV || fresh;
    if (!mainMoved && !tnbMoved)
        return rfOk;
    const TVerRow* ver = nullptr;
    TReadAheadTexts ahead;
    if (mainMoved) {
        KeepReading();
        ver = VersionsOf(ARec.FNodeId);
        if (!ver)
            return rfGone;
        TakeReadAhead(*ver, ahead);
    }
    if (AScope & fsSummary) {
        const TRefresh result = RefreshSummary(ABag, ARec, ver, tnbMoved, ahead);
        if (result != rfOk)
            return result;
    }
    if ((AScope & fsBody) && ver)
        return RefreshBody(ABag, ARec, *ver, ahead);
    return rfOk;
}

TDocBaseText::TRefresh TDocBaseText::RefreshSummary(TTextBag& ABag, TNodeText& ARec, const TVerRow* AVer,
                                                    bool ATnbMoved, TReadAheadTexts& AAhead)
{
    // Split only when a part changes, and then into six views of the old
    // summary: a cold build makes a summary per node, and a list of six
    // strings split and joined again for each cost more than its texts.
    static const QString sep(reinterpret_cast<const QChar*>(SmryPartSep), 2);
    std::array<QString, 6> parts;
    std::array<bool, 6> changed{};
    std::array<QStringView, 6> old{};
    bool split = false;
    auto setPart = [&](int APart, qint64 AVersion, QString AText) {
        if (!split && !ARec.FSmryText.isEmpty()) {
            qsizetype count = 0;
            for (QStringView piece : QStringTokenizer(ARec.FSmryText, sep)) {
                if (count < 6)
                    old[size_t(count)] = piece;
                ++count;
            }
            Verify(count == 6, QStringLiteral("pure text data is corrupt"));
        }
        split = true;
        parts[size_t(APart)] = std::move(AText);
        changed[size_t(APart)] = true;
        ARec.FVerArr[APart] = AVersion;
        ABag.FModified = true;
        ++ABag.FScattered;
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
        if (ARec.FVerArr[ntpBasic] < AVer->BasicVer && AAhead.HasBasic) {
            setPart(ntpBasic, AVer->BasicVer, std::move(AAhead.Basic));
        } else if (ARec.FVerArr[ntpBasic] < AVer->BasicVer) {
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
                        TagNamesOf(*notebase, usage->KenTag));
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
    if (split) {
        qsizetype size = 5 * sep.size();
        for (size_t i = 0; i < 6; ++i)
            size += changed[i] ? parts[i].size() : old[i].size();
        // A new basic part with room for the rest becomes the summary in
        // place: read ahead, it was allocated by a worker, and freeing it
        // here would queue on that worker's heap.
        QString joined;
        size_t from = 0;
        if (changed[0] && parts[0].capacity() >= size) {
            joined = std::move(parts[0]);
            from = 1;
        } else {
            joined.reserve(size);
        }
        for (size_t i = from; i < 6; ++i) {
            if (i > 0)
                joined += sep;
            if (changed[i])
                joined += parts[i];
            else
                joined += old[i];
        }
        ARec.FSmryText = std::move(joined);
    }
    return result;
}

TDocBaseText::TRefresh TDocBaseText::RefreshBody(TTextBag& ABag, TNodeText& ARec, const TVerRow& AVer,
                                                 TReadAheadTexts& AAhead)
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
    ++ABag.FScattered;
    if (AAhead.BodyBlob != 0 && AAhead.BodyBlob == AVer.NodeData) {
        ++FTextsRead;
        ARec.FVerArr[ntpBody] = AVer.BodyVer;
        ARec.FBodyText = std::move(AAhead.Body);
        return rfOk;
    }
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

QString TDocBaseText::TagNamesOf(TSQLDatabase& ANotebase, const QString& ATagIds)
{
    // Many nodes carry the same few tags: each list is looked up once.
    auto it = FTagNames.constFind(ATagIds);
    if (it == FTagNames.constEnd())
        it = FTagNames.insert(ATagIds, tsNormalize(TSQLDataBaseHelper::TagIdsToNames(ANotebase, ATagIds), 0));
    return *it;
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
            AText = richBodyText(reader);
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
        // The files of the rows replaced: the storage folder would fill with
        // every generation of the bags.
        CollectReplacedFiles(AComRes);
        pack->Writers[stored].reset();
        if (ADeadline.hasExpired()) {
            ++stored;
            break;
        }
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
    if (!FLeftPack)
        for (auto& writer : pack->Writers)
            if (writer)
                writer->Discard();
    if (error)
        std::rethrow_exception(error);
    if (stored < count) {
        if (auto* log = logger())
            log->Info("Text bags of %s left for the next session: %d of %d",
                      {FDocbaseId, int(count - stored), int(count)});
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
    // The close keeps the layout: split or merged, every bag would have to
    // be stored anew, and the time limit lets it store a few. The bags of a
    // base that has no row yet lose nothing by being split first, and are
    // then packed side by side.
    if (std::all_of(FBags.begin(), FBags.end(), [](const auto& ABag) { return ABag->FBlobId == 0; }))
        ApplyLayoutStep(lsFirstSplit);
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
