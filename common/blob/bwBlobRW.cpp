#include "common/blob/bwBlobRW.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QMutexLocker>
#include <QSaveFile>
#include <QScopeGuard>
#include <sqlite3.h>

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>

#include "common/base/bwFormat.h"
#include "common/base/bwLogger.h"
#include "common/base/bwMlsText.h"
#include "common/blob/bwSQLiteBlob.h"
#include "common/blob/bwStreams.h"
#include "common/codec/AbLZMA.h"
#include "common/codec/AbLZMAStream.h"
#include "common/codec/bwCrypto.h"
#include "common/codec/bwPackModeCover.h"
#include "common/sqlite/bwSQLite3.h"

// TBlobOptField ----------------------------------------------------------------

const char* const TBlobOptField::Names[TBlobOptField::Count] = {
    "FC_ORIGNAME", "FC_OWNER", "FN_BDT",  "FN_SCHEMAVER", "FN_INT1", "FN_INT2",
    "FN_INT3",     "FN_INT4",  "FC_TXT1", "FC_TXT2",      "FC_TXT3", "FC_TXT4"};

QVariant& TBlobOptField::operator[](int AIndex)
{
    QVariant* fields[Count] = {&FC_ORIGNAME, &FC_OWNER, &FN_BDT,  &FN_SCHEMAVER, &FN_INT1, &FN_INT2,
                               &FN_INT3,     &FN_INT4,  &FC_TXT1, &FC_TXT2,      &FC_TXT3, &FC_TXT4};
    Verify(AIndex >= 0 && AIndex < Count);
    return *fields[AIndex];
}

const QVariant& TBlobOptField::operator[](int AIndex) const
{
    return const_cast<TBlobOptField&>(*this)[AIndex];
}

void TBlobOptField::Clear()
{
    *this = TBlobOptField();
}

// Shared helpers -----------------------------------------------------------------

QString BlobExtFileName(TSQLDatabase& ADatabase, const QString& ABlobGid)
{
    return TSQLDataBaseHelper::ExtStgFileName(ADatabase, ABlobGid);
}

QString BlobExtFileName(TSQLDatabase& ADatabase, const QString& ABlobGid, qint64 ABlobId)
{
    VerifyMls(TSQLDataBaseHelper::IsBracedGuid(ABlobGid), QStringLiteral("403\\BadBlobRow"),
              {ADatabase.FileName(), ABlobId, QStringLiteral("FG_BLOBGID \"%1\"").arg(ABlobGid)});
    return BlobExtFileName(ADatabase, ABlobGid);
}

namespace {

QString NewBlobGid()
{
    return QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
}

bool IsBlankText(const QVariant& AValue)
{
    return !AValue.isValid() || SqlIsNull(AValue) || AValue.toString().trimmed().isEmpty();
}

QString ClassRoutine(const char* AClass, const char* AMethod)
{
    return QString::fromLatin1(AClass) + u'.' + QString::fromLatin1(AMethod);
}

std::function<void(const QString&)>& placePieceHook()
{
    static std::function<void(const QString&)> hook;
    return hook;
}

}  // namespace

// TbwBlobWriter ----------------------------------------------------------------

struct TbwBlobWriter::TPacked {
    TbwMemoryStream Data;
    // The input itself, when it is stored as given: never copied.
    QByteArray Bytes;
    bool InBytes = false;
    qint64 OrigSize = 0;
    // Set once the bytes are placed: in the row or in ExtFile, under the
    // pack mode PackMode.
    bool Placed = false;
    int SaveMode = bsmInRow;
    TPackMode PackMode = pkmNone;
    QString Gid;
    // Written and named by no row yet: removed unless a row comes to name it.
    QString ExtFile;

    ~TPacked()
    {
        if (!ExtFile.isEmpty())
            TSQLDataBaseHelper::RemoveExtFile(ExtFile);
    }
    qint64 Size() const { return InBytes ? Bytes.size() : Data.size(); }
    const char* ConstMemory() const { return InBytes ? Bytes.constData() : Data.Memory(); }
    char* Memory() { return InBytes ? Bytes.data() : Data.Memory(); }
};

TbwBlobWriter::TbwBlobWriter(TSQLDatabase* ADatabase, qint64 ABlobID, TPackMode aPackMode)
    : FDatabase(ADatabase), FBlobId(ABlobID), FReqPM(aPackMode), FUncaughtAtCreate(std::uncaught_exceptions())
{
    Verify(ADatabase != nullptr);
    Verify(aPackMode <= pkmBoth);
    // Open for reading too, so that a read reaches readData and is refused
    // with the writer's own text.
    open(QIODevice::ReadWrite | QIODevice::Unbuffered);
}

TbwBlobWriter::~TbwBlobWriter()
{
    if (std::uncaught_exceptions() > FUncaughtAtCreate) {
        Discard();
        return;
    }
    try {
        CloseBlob();
    } catch (const std::exception& e) {
        if (auto* log = logger())
            log->LogExc(e, "TbwBlobWriter: the blob was not stored. FBlobId=%d", {FBlobId});
    }
    FreeInput();
}

void TbwBlobWriter::FreeInput() noexcept
{
    FInputBytes.reset();
    if (FOwnsInputStream)
        delete FInputStream;
    FInputStream = nullptr;
    FOwnsInputStream = false;
    FInputDataFrom = idfUnknown;
}

void TbwBlobWriter::Discard() noexcept
{
    FPacked.reset();
    FreeInput();
}

void TbwBlobWriter::SetExtFilePieceHook(std::function<void(const QString& AFileName)> AHook)
{
    placePieceHook() = std::move(AHook);
}

qint64 TbwBlobWriter::Write(const void* ABuffer, qint64 ACount)
{
    if (FInputDataFrom == idfFileOrStream)
        RaiseAppError(QString::fromUtf8("通过WriteFromStream,WriteFromFile传入的stream不能再追加数据"));
    if (FInputDataFrom == idfUnknown) {
        FInputStream = SuperStream(QString(), QIODevice::ReadWrite).release();
        FOwnsInputStream = true;
        FInputDataFrom = idfWrite;
    }
    if (ACount > 0)
        StreamWrite(*FInputStream, static_cast<const char*>(ABuffer), ACount);
    return ACount;
}

qint64 TbwBlobWriter::WriteFromFile(const QString& ASrcFile)
{
    if (FInputDataFrom == idfFileOrStream)
        RaiseAppError(QString::fromUtf8("通过WriteFromStream,WriteFromFile传入的stream不能写"));
    auto file = std::make_unique<QFile>(ASrcFile);
    if (!file->open(QIODevice::ReadOnly))
        RaiseAppError(QStringLiteral("Cannot open the file \"%s\". %s"), {ASrcFile, file->errorString()});
    return WriteFromStream(file.release(), true);
}

qint64 TbwBlobWriter::WriteFromStream(QIODevice* ASrcStream, bool AOwnsSrcStream)
{
    std::unique_ptr<QIODevice> owned(AOwnsSrcStream ? ASrcStream : nullptr);
    Verify(ASrcStream != nullptr && ASrcStream->isOpen());
    if (FInputDataFrom == idfFileOrStream)
        RaiseAppError(QString::fromUtf8("通过WriteFromStream,WriteFromFile传入的stream不能写"));
    if (FInputDataFrom == idfWrite)
        return CopyStream(*ASrcStream, *FInputStream);
    FInputStream = new TCountingStream(owned ? owned.release() : ASrcStream, AOwnsSrcStream);
    FOwnsInputStream = true;
    FInputDataFrom = idfFileOrStream;
    return -1;
}

void TbwBlobWriter::WriteFromBytes(QByteArray ABytes)
{
    if (FInputDataFrom != idfUnknown)
        RaiseAppError(QString::fromUtf8("通过WriteFromStream,WriteFromFile传入的stream不能写"));
    FInputBytes = std::move(ABytes);
    FInputDataFrom = idfFileOrStream;
}

void TbwBlobWriter::Pack(TPacked& APacked)
{
    if (FInputBytes) {
        APacked.OrigSize = FInputBytes->size();
        if (FReqPM == pkmDeflate || FReqPM == pkmBoth) {
            if (APacked.OrigSize > std::numeric_limits<qint32>::max())
                RaiseAppError(QStringLiteral("LZMA data of 2 GiB or more is not supported"));
            QBuffer input(&*FInputBytes);
            input.open(QIODevice::ReadOnly);
            LzmaEncodeStream(input, APacked.Data, -1, FLzmaLevel);
        } else {
            APacked.Bytes = std::move(*FInputBytes);
            APacked.InBytes = true;
        }
        return;
    }
    if (FInputDataFrom == idfWrite && !FInputStream->seek(0))
        RaiseAppError(QStringLiteral("Cannot rewind the input of a blob. %s"), {FInputStream->errorString()});
    if (FReqPM == pkmDeflate || FReqPM == pkmBoth) {
        LzmaEncodeStream(*FInputStream, APacked.Data, -1, FLzmaLevel);
        auto* counting = dynamic_cast<TCountingStream*>(FInputStream);
        APacked.OrigSize = counting ? counting->TotalRead() : FInputStream->size();
        // The reader hands the decoder a 32-bit size.
        if (APacked.OrigSize > std::numeric_limits<qint32>::max())
            RaiseAppError(QStringLiteral("LZMA data of 2 GiB or more is not supported"));
    } else {
        APacked.OrigSize = APacked.Data.CopyFrom(*FInputStream);
    }
}

void TbwBlobWriter::PackInput()
{
    if (FInputDataFrom == idfUnknown)
        return;
    auto packed = std::make_unique<TPacked>();
    try {
        Pack(*packed);
    } catch (...) {
        FreeInput();
        throw;
    }
    FreeInput();
    FPacked = std::move(packed);
}

void TbwBlobWriter::CloseBlob()
{
    PackInput();
    if (!FPacked)
        return;
    std::unique_ptr<TPacked> packed = std::move(FPacked);
    Store(*packed);
    FStored = std::move(packed);
}

TBlobPlacing TBlobPlacing::Of(TSQLDatabase& ADatabase)
{
    return {TSQLDataBaseHelper::ExtStgThreshold(ADatabase), ADatabase.FileName()};
}

void TbwBlobWriter::PrepareStore(qint64 AThreshold, const std::function<bool()>& AStop)
{
    PrepareStore(TBlobPlacing{AThreshold, FDatabase->FileName()}, AStop);
}

void TbwBlobWriter::PrepareStore(const TBlobPlacing& APlacing, const std::function<bool()>& AStop)
{
    PackInput();
    if (!FPacked || FPacked->Placed)
        return;
    try {
        Place(*FPacked, APlacing, AStop);
    } catch (...) {
        FPacked.reset();
        throw;
    }
}

void TbwBlobWriter::Place(TPacked& APacked, const TBlobPlacing& APlacing, const std::function<bool()>& AStop)
{
    const qint64 packedSize = APacked.Size();
    // A packed size equal to the threshold stays in the row.
    APacked.SaveMode = packedSize > APlacing.Threshold ? bsmExternal : bsmInRow;
    // An external file is never plain. The writer keeps the mode it was asked
    // for: a later small blob from it goes into its row as asked.
    APacked.PackMode = FReqPM;
    if (APacked.SaveMode == bsmExternal && APacked.PackMode == pkmNone)
        APacked.PackMode = pkmEncrypt;
    const bool encipher = APacked.PackMode == pkmEncrypt || APacked.PackMode == pkmBoth;
    const uchar* key = encipher ? CheckAesKey(FAesKey) : nullptr;
    // Bytes for the row are enciphered where they lie. Bytes stored as given
    // share their memory with their owner (a bag of a million titles), and
    // enciphering them in place first copied all of it.
    if (encipher && APacked.SaveMode == bsmInRow) {
        Verify(packedSize <= qint64(std::numeric_limits<quint32>::max()));
        FishEncodeBuffer(APacked.Memory(), quint32(packedSize), key);
    }
    // External bytes always go to a file of their own under a new GUID: the
    // file the row names now stays as it is until the update commits (the
    // update trigger then lists it as garbage), so a rollback leaves the row
    // and its file as they were. The new file is complete and in place
    // before any row names it; should the row never be written, the file is
    // named by no row and the close work removes it.
    if (APacked.SaveMode == bsmExternal) {
        APacked.Gid = NewBlobGid();
        const QString extFileName =
            TSQLDataBaseHelper::ExtStgDirOf(APlacing.BaseFile, true) + u'/' + APacked.Gid + QStringLiteral(".txf");
        QSaveFile extFile(extFileName);
        if (!extFile.open(QIODevice::WriteOnly))
            RaiseAppError(QStringLiteral("Cannot create the file \"%s\". %s"), {extFileName, extFile.errorString()});
        // Made after the file, so that it is gone before the file is.
        std::optional<TbwFishWriter> fish;
        if (encipher)
            fish.emplace(&extFile, key, false);
        QIODevice& out = fish ? static_cast<QIODevice&>(*fish) : extFile;
        constexpr qint64 Piece = qint64(1) << 20;
        for (qint64 done = 0; done < packedSize; done += Piece) {
            if (AStop && AStop())
                RaiseAppError(QStringLiteral("Writing the file \"%s\" stopped"), {extFileName});
            if (placePieceHook())
                placePieceHook()(extFileName);
            StreamWrite(out, APacked.ConstMemory() + done, std::min(Piece, packedSize - done));
        }
        if (fish)
            fish->Flush();
        if (!extFile.commit())
            RaiseAppError(QStringLiteral("Cannot write the file \"%s\". %s"), {extFileName, extFile.errorString()});
        APacked.ExtFile = extFileName;
    }
    APacked.Placed = true;
}

void TbwBlobWriter::Store(TPacked& APacked)
{
    TSQLDatabase& db = *FDatabase;
    if (!APacked.Placed)
        Place(APacked, TBlobPlacing::Of(db), {});
    const qint64 packedSize = APacked.Size();
    const int saveMode = APacked.SaveMode;
    const TPackMode packMode = APacked.PackMode;

    QMutexLocker lock(&db.Lock());
    // Insert or update: an existing row keeps its GUID unless it goes to
    // external storage; a row whose GUID is blank gets a new one (inserting
    // under its id would collide with it).
    QString gid = APacked.Gid;
    bool rowExists = false;
    if (FBlobId != 0) {
        int count = 0;
        const QVariant v = TSQLDataBaseHelper::QueryVariant(db, "select FG_BLOBGID from TB_BLOB where FN_BLOBID=?",
                                                           {}, {FBlobId}, qsScalar, &count);
        rowExists = count > 0;
        if (rowExists && !IsBlankText(v) && gid.isEmpty())
            gid = v.toString();
    }
    const bool isInsert = !rowExists;
    const bool newGid = gid.isEmpty() || saveMode == bsmExternal;
    if (gid.isEmpty())
        gid = NewBlobGid();

    QStringList names = {QStringLiteral("FN_ORIGSIZE"), QStringLiteral("FN_PKGMODE"), QStringLiteral("FN_PKGSIZE"),
                         QStringLiteral("FN_SAVEMODE")};
    QVariantList values = {APacked.OrigSize, EnMaskPackMode(db, packMode), packedSize, saveMode};
    for (int i = 0; i < TBlobOptField::Count; ++i) {
        if (FOptField[i].isValid()) {
            names << QString::fromLatin1(TBlobOptField::Names[i]);
            values << FOptField[i];
        }
    }
    if (!isInsert && newGid) {
        names << QStringLiteral("FG_BLOBGID");
        values << gid;
    }
    names << QStringLiteral("FL_DATA");

    QString sql;
    if (isInsert) {
        sql = QStringLiteral("insert into TB_BLOB(");
        for (const QString& n : names)
            sql += n + QStringLiteral(", ");
        sql += QStringLiteral("FN_BLOBID,FG_BLOBGID) values(");
        for (const QString& n : names)
            sql += u':' + n + u',';
        sql += QStringLiteral(":FN_BLOBID,:FG_BLOBGID)");
    } else {
        QStringList sets;
        for (const QString& n : names)
            sets << n + QStringLiteral("=:") + n;
        sql = QStringLiteral("update TB_BLOB set ") + sets.join(u',') + QStringLiteral(" where FN_BLOBID=:FN_BLOBID");
    }

    TSQLRequest req;
    db.Check(req.Prepare(db, sql), sql);
    for (int i = 0; i < values.size(); ++i)
        TSQLRequestHelper::PVV(req, req.ParamIndexByName(u':' + names.at(i)), values.at(i));
    const int dataIdx = req.ParamIndexByName(QStringLiteral(":FL_DATA"));
    if (saveMode == bsmInRow) {
        // The packed bytes outlive the step: bind them without a copy.
        static const char empty = 0;
        const char* data = packedSize > 0 ? APacked.ConstMemory() : &empty;
        db.Check(sqlite3_bind_blob64(req.Handle(), dataIdx, data, sqlite3_uint64(packedSize), SQLITE_STATIC));
    } else {
        req.BindNull(dataIdx);
    }
    const int idIdx = req.ParamIndexByName(QStringLiteral(":FN_BLOBID"));
    if (isInsert && FBlobId == 0)
        req.BindNull(idIdx);
    else
        req.BindInt64(idIdx, FBlobId);
    if (isInsert)
        req.BindText(req.ParamIndexByName(QStringLiteral(":FG_BLOBGID")), gid);
    req.Step();
    Verify(db.LastChangeCount() > 0, QStringLiteral("CloseBlob change no rows! FBlobId=%d"), {FBlobId});
    if (isInsert)
        FBlobId = db.LastInsertRowID();
    req.Close();
    // Named by the row now: the file stays.
    APacked.ExtFile.clear();
}

qint64 TbwBlobWriter::FileToBlob(const QString& AFileName, TSQLDatabase* ADatabase, qint64 ABlobId,
                                 TPackMode aPackMode, const TBlobOptField* AOptField, const QByteArray& AAesKey)
{
    TbwBlobWriter writer(ADatabase, ABlobId, aPackMode);
    if (AOptField)
        writer.OptFieldFrom(*AOptField);
    writer.SetAesKey(AAesKey);
    writer.WriteFromFile(AFileName);
    writer.CloseBlob();
    return writer.BlobId();
}

qint64 TbwBlobWriter::pos() const
{
    return FInputDataFrom == idfWrite ? FInputStream->pos() : 0;
}

qint64 TbwBlobWriter::size() const
{
    return FInputDataFrom == idfWrite ? FInputStream->size() : 0;
}

bool TbwBlobWriter::seek(qint64 APos)
{
    if (FInputDataFrom == idfWrite)
        return FInputStream->seek(APos);
    setErrorString(bwFormat(QString::fromLatin1(SNotImplemented), {ClassRoutine("TbwBlobWriter", "Seek")}));
    return false;
}

static const char* const SWriterReadOnly = "TbwBlobWriter.Read:本流只写,不能读";

qint64 TbwBlobWriter::Read(void*, qint64)
{
    RaiseAppError(QString::fromUtf8(SWriterReadOnly));
}

qint64 TbwBlobWriter::readData(char*, qint64)
{
    setErrorString(QString::fromUtf8(SWriterReadOnly));
    return -1;
}

qint64 TbwBlobWriter::writeData(const char* AData, qint64 ASize)
{
    try {
        return Write(AData, ASize);
    } catch (const std::exception& e) {
        setErrorString(ExceptionMessage(e));
        return -1;
    }
}

// TbwBlobReader ----------------------------------------------------------------

TbwBlobReader::TbwBlobReader(TSQLDatabase* ADatabase, qint64 aBlobID, TUnpackMode aUnpackMode)
    : FDatabase(ADatabase), FBlobId(aBlobID), FReqUPM(aUnpackMode)
{
    Verify(ADatabase != nullptr);
    if (aBlobID == 0)
        throw EAssertionFailed(QStringLiteral("TbwBlobReader.Create: aBlobID should not be 0"));
    TSQLDatabase& db = *ADatabase;
    QMutexLocker lock(&db.Lock());
    // length() of a blob reads no content: a large value stays unread.
    static const QString rowSql =
        QStringLiteral(
            "select FG_BLOBGID,FN_ORIGSIZE,FC_ORIGNAME,FN_PKGMODE,FN_PKGSIZE,FN_SAVEMODE,FC_OWNER,FN_BDT,FN_SCHEMAVER,"
            "FN_INT1,FN_INT2,FN_INT3,FN_INT4,FC_TXT1,FC_TXT2,FC_TXT3,FC_TXT4,FN_ALTVER,"
            "case when length(FL_DATA)<=%1 then FL_DATA end from TB_BLOB where FN_BLOBID=?")
            .arg(RowValueLimit);
    TSQLRequest& req = db.CachedRequest(rowSql);
    // Reset however this ends, so that no read stays open on the connection.
    const auto resetRequest = qScopeGuard([&req] { sqlite3_reset(req.Handle()); });
    req.BindInt64(1, aBlobID);
    if (req.Step() != SQLITE_ROW_RESULT)
        throw TbwNoRecError(bwFormat(MlsText(QStringLiteral("403\\BlobNotExists")), {aBlobID}));
    FBlobGidText = req.ColumnText(0);
    Ffg_blobgid = QUuid::fromString(FBlobGidText);
    Ffn_origsize = req.ColumnInt64(1);
    const qint64 storedMode = req.ColumnInt64(3);
    Ffn_pkgsize = req.ColumnInt64(4);
    FSaveMode = req.ColumnIsNull(5) ? int(bsmInRow) : int(req.ColumnInt64(5));
    FFN_ALTVER = req.ColumnInt64(17);
    // A small value comes with the row: opening it as a blob would cost
    // about as much again as reading the row.
    FSmallData = req.ColumnIsNull(18) ? std::nullopt : std::optional<QByteArray>(req.ColumnBlob(18));
    // The optional columns in the order of TBlobOptField.
    static const int optCols[TBlobOptField::Count] = {2, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    for (int i = 0; i < TBlobOptField::Count; ++i) {
        const int col = optCols[i];
        const bool isText = TBlobOptField::Names[i][1] == 'C';
        FOptField[i] = req.ColumnIsNull(col) ? SqlNull()
                       : isText              ? QVariant(req.ColumnText(col))
                                             : QVariant(req.ColumnInt64(col));
    }
    sqlite3_reset(req.Handle());
    lock.unlock();
    FPkgMode = TPackMode(DeMaskBlobPackMode(db, storedMode, aBlobID));
    // A damaged row is reported with its base and id.
    const auto badColumn = [&](const char* AColumn, const QVariant& AValue) {
        VerifyMls(false, QStringLiteral("403\\BadBlobRow"),
                  {db.FileName(), aBlobID, QString::fromLatin1(AColumn) + u' ' + AValue.toString()});
    };
    if (Ffn_origsize < 0)
        badColumn("FN_ORIGSIZE", Ffn_origsize);
    if (Ffn_pkgsize < 0)
        badColumn("FN_PKGSIZE", Ffn_pkgsize);
    if (FSaveMode != bsmInRow && FSaveMode != bsmExternal)
        badColumn("FN_SAVEMODE", FSaveMode);
    // Open for writing too, so that a write reaches writeData and is refused
    // with the reader's own text.
    open(QIODevice::ReadWrite | QIODevice::Unbuffered);
}

TbwBlobReader::~TbwBlobReader()
{
    CloseBlob();
}

namespace {
bool RemovesAes(TPackMode AStored, TUnpackMode AAsked)
{
    return (AStored & pkmEncrypt) && (AAsked & upmDecrypt);
}
// AES is the outer layer: LZMA comes off only together with it.
bool RemovesLzma(TPackMode AStored, TUnpackMode AAsked)
{
    return (AStored & pkmDeflate) && (AAsked & upmInflate) && (!(AStored & pkmEncrypt) || RemovesAes(AStored, AAsked));
}
}  // namespace

TPackMode TbwBlobReader::RstPM() const
{
    int left = FPkgMode;
    if (RemovesAes(FPkgMode, FReqUPM))
        left &= ~int(pkmEncrypt);
    if (RemovesLzma(FPkgMode, FReqUPM))
        left &= ~int(pkmDeflate);
    return TPackMode(left);
}

qint64 TbwBlobReader::DeliveredSize() const
{
    if (Ffn_origsize == 0)
        return 0;
    return (RstPM() & pkmDeflate) ? Ffn_pkgsize : Ffn_origsize;
}

void TbwBlobReader::BuildChain()
{
    // Marked built only once it is: a chain that failed must fail again on
    // the next read, not pass for the end of an empty blob.
    if (Ffn_origsize == 0) {
        FChainBuilt = true;
        return;
    }
    TSQLDatabase& db = *FDatabase;
    std::unique_ptr<QIODevice> chain;
    if (FSaveMode == bsmInRow && FSmallData) {
        auto buffer = std::make_unique<QBuffer>();
        buffer->setData(*FSmallData);
        buffer->open(QIODevice::ReadOnly);
        chain = std::move(buffer);
    } else if (FSaveMode == bsmInRow) {
        chain = std::make_unique<TSQLiteBlobStream>(db, "TB_BLOB", "FL_DATA", FBlobId);
    } else {
        chain = TSQLDataBaseHelper::OpenExtFile(BlobExtFileName(db, FBlobGidText, FBlobId));
    }
    if (RemovesAes(FPkgMode, FReqUPM)) {
        const uchar* key = CheckAesKey(FAesKey);
        chain = std::make_unique<TbwFishReader>(chain.release(), key, true);
    }
    if (RemovesLzma(FPkgMode, FReqUPM)) {
        Verify(Ffn_origsize <= std::numeric_limits<qint32>::max());
        chain = std::make_unique<TAbLZMADecompressionStream>(chain.release(), true, qint32(Ffn_origsize));
    }
    FInputStreamChain = std::move(chain);
    FChainBuilt = true;
}

qint64 TbwBlobReader::Read(void* ABuffer, qint64 ACount)
{
    if (!FChainBuilt)
        BuildChain();
    if (!FInputStreamChain || ACount <= 0)
        return 0;
    const qint64 n = StreamRead(*FInputStreamChain, static_cast<char*>(ABuffer), ACount);
    FTotalRead += n;
    // Stored bytes that end early (a damaged row or file, a cut stream)
    // must not pass for a complete, shorter body.
    if (n < ACount && FTotalRead < DeliveredSize())
        RaiseAppError(QStringLiteral("The blob %d ends after %d of its %d bytes"),
                      {FBlobId, FTotalRead, DeliveredSize()});
    return n;
}

qint64 TbwBlobReader::ReadToStream(QIODevice* ADestStream, bool AOwnsDestStream)
{
    std::unique_ptr<QIODevice> owned(AOwnsDestStream ? ADestStream : nullptr);
    Verify(ADestStream != nullptr);
    char buf[4096];
    qint64 total = 0;
    for (;;) {
        const qint64 n = Read(buf, sizeof(buf));
        if (n <= 0)
            break;
        StreamWrite(*ADestStream, buf, n);
        total += n;
    }
    return total;
}

qint64 TbwBlobReader::ReadToFile(const QString& AFileName)
{
    // Written under a temporary name: a blob that fails to read must not
    // destroy the file it would have replaced.
    QSaveFile file(AFileName);
    if (!file.open(QIODevice::WriteOnly))
        RaiseAppError(QStringLiteral("Cannot open the file \"%s\". %s"), {AFileName, file.errorString()});
    const qint64 n = ReadToStream(&file, false);
    if (!file.commit())
        RaiseAppError(QStringLiteral("Cannot write the file \"%s\". %s"), {AFileName, file.errorString()});
    return n;
}

void TbwBlobReader::CloseBlob() noexcept
{
    FInputStreamChain.reset();
    FChainBuilt = false;
    FTotalRead = 0;
}

qint64 TbwBlobReader::BlobToFile(const QString& AFileName, TSQLDatabase* ADatabase, qint64 ABlobId,
                                 TUnpackMode aUnpackMode, TBlobOptField* AOptField, const QByteArray& AAesKey)
{
    TbwBlobReader reader(ADatabase, ABlobId, aUnpackMode);
    reader.SetAesKey(AAesKey);
    const qint64 n = reader.ReadToFile(AFileName);
    if (AOptField)
        reader.OptFieldTo(*AOptField);
    return n;
}

qint64 TbwBlobReader::bytesAvailable() const
{
    return qMax<qint64>(0, DeliveredSize() - FTotalRead) + QIODevice::bytesAvailable();
}

bool TbwBlobReader::seek(qint64 APos)
{
    if (APos == FTotalRead)
        return true;
    setErrorString(bwFormat(QString::fromLatin1(SNotImplemented), {ClassRoutine("TbwBlobReader", "Seek")}));
    return false;
}

qint64 TbwBlobReader::readData(char* AData, qint64 AMaxSize)
{
    try {
        return Read(AData, AMaxSize);
    } catch (const std::exception& e) {
        setErrorString(ExceptionMessage(e));
        return -1;
    }
}

static const char* const SReaderWriteOnly = "TbwBlobReader.Write :本流只读，不能写";

qint64 TbwBlobReader::Write(const void*, qint64)
{
    RaiseAppError(QString::fromUtf8(SReaderWriteOnly));
}

qint64 TbwBlobReader::writeData(const char*, qint64)
{
    setErrorString(QString::fromUtf8(SReaderWriteOnly));
    return -1;
}
