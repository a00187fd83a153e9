#pragma once
// The blob store: every large value of a base is one row of its TB_BLOB.
//
// Stored bytes by pack mode: 0 the content; 1 an LZMA stream whose size field
// is -1 (the size is FN_ORIGSIZE); 2 the content enciphered with the
// length-preserving AES form; 3 the LZMA stream of mode 1, enciphered whole.
// FN_PKGMODE holds the mode under the base's pack-mode cover. The bytes are
// in FL_DATA (save mode 1) or, when the packed size is above the base's
// threshold, in the external file "<base>.txs/<FG_BLOBGID>.txf" (save mode 2,
// never plain: a plain blob that goes out is enciphered).
//
// TbwBlobWriter collects input (written, or one given file or stream) and
// stores it when CloseBlob is called. TbwBlobReader reads one row and hands
// out its bytes with the asked-for layers removed.
//
// Both are QIODevices, but their own methods (Write, Read, ...) are the ones
// that raise the real exception; the QIODevice calls report a failure as -1
// with the message as errorString().

#include <QByteArray>
#include <QIODevice>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <optional>

#include "common/base/bwExc.h"
#include "common/blob/bwBlobTypes.h"
#include "common/codec/AbLZMA.h"

class TSQLDatabase;

// A blob row that does not exist ("403\BlobNotExists").
class TbwNoRecError : public EbwException {
public:
    using EbwException::EbwException;
    QString ClassName() const override { return QStringLiteral("TbwNoRecError"); }
};

// The external file of a blob of ADatabase: its GUID must be braced
// upper-case text (verify failure otherwise), so a damaged or hostile row
// cannot name a file outside the base's ".txs" folder.
QString BlobExtFileName(TSQLDatabase& ADatabase, const QString& ABlobGid);
// The same for the GUID read from the row of blob ABlobId: a GUID of another
// form raises "403\BadBlobRow" naming the base and the blob.
QString BlobExtFileName(TSQLDatabase& ADatabase, const QString& ABlobGid, qint64 ABlobId);

// Where a row made ready off its connection's thread puts its bytes, read
// from the connection beforehand: the thread that makes the row ready then
// never touches the connection, which may be closed before that thread ends.
struct TBlobPlacing {
    qint64 Threshold = 0;  // the base's external-storage threshold
    QString BaseFile;      // the base's file, beside which its external folder lies
    // The connection's thread.
    static TBlobPlacing Of(TSQLDatabase& ADatabase);
};

class TbwBlobWriter : public QIODevice {
public:
    enum TInputDataFrom { idfUnknown = 0, idfWrite = 1, idfFileOrStream = 2 };

    // ABlobID 0 writes a new blob; another id updates that blob, or inserts
    // it under that id when there is no such row. A nil database is a verify
    // failure.
    TbwBlobWriter(TSQLDatabase* ADatabase, qint64 ABlobID, TPackMode aPackMode);
    // Stores pending input (failures are logged), unless the writer is freed
    // while an exception unwinds: then the input is discarded, so a scope
    // left by an exception never stores a partial blob. Call CloseBlob to see
    // failures.
    ~TbwBlobWriter() override;

    TSQLDatabase* Database() const { return FDatabase; }
    // The id to write; after CloseBlob the id of the row written.
    qint64 BlobId() const { return FBlobId; }
    void SetBlobId(qint64 ABlobId) { FBlobId = ABlobId; }
    TPackMode ReqPM() const { return FReqPM; }
    void SetReqPM(TPackMode APackMode) { FReqPM = APackMode; }
    // The LZMA preset of a packing pack mode (LzmaDefaultLevel unless set).
    int LzmaLevel() const { return FLzmaLevel; }
    void SetLzmaLevel(int ALevel) { FLzmaLevel = ALevel; }
    // 16 bytes, or empty for the default key.
    const QByteArray& AesKey() const { return FAesKey; }
    void SetAesKey(const QByteArray& AKey) { FAesKey = AKey; }
    // The optional columns written with the blob (Empty: left alone).
    TBlobOptField& OptField() { return FOptField; }
    void OptFieldFrom(const TBlobOptField& AOptFieldRec) { FOptField = AOptFieldRec; }
    TInputDataFrom InputDataFrom() const { return FInputDataFrom; }

    // Appends to the input (a temporary file); refused after a given file or
    // stream. Returns ACount.
    qint64 Write(const void* ABuffer, qint64 ACount);
    // With no input yet, the file or stream (from its current position to its
    // end) becomes the input without a copy and -1 is returned; after Write
    // its content is appended to the input and the bytes copied are returned.
    // Refused after a given file or stream. AOwnsSrcStream: the writer frees
    // the stream.
    qint64 WriteFromFile(const QString& ASrcFile);
    qint64 WriteFromStream(QIODevice* ASrcStream, bool AOwnsSrcStream);
    // With no input yet, ABytes become the input as they are: a writer that
    // stores them unpacked copies nothing. Refused after other input.
    void WriteFromBytes(QByteArray ABytes);
    // The writer is write-only: always raises.
    [[noreturn]] qint64 Read(void* ABuffer, qint64 ACount);

    // Packs and stores the input, then clears it; nothing without input.
    void CloseBlob();
    // Packs the input now and keeps the result for CloseBlob, which then only
    // stores it. Touches no database, so writers of different blobs may pack
    // on several threads at once and store afterwards on the connection's own.
    void PackInput();
    // PackInput, then all of the store that needs no database: where the
    // bytes go by AThreshold (the base's external-storage threshold), their
    // AES layer, and the external file under a new GUID. CloseBlob on the
    // connection's thread then only writes the row. AStop, when given, is
    // asked between pieces of the file; once it answers true the preparing
    // fails. A file that no row came to name goes with Discard or the writer.
    void PrepareStore(qint64 AThreshold, const std::function<bool()>& AStop = {});
    // The same by APlacing; reads nothing of the connection, so it may run on
    // a thread that outlives it. An external file is enciphered on its way
    // to the disk: the bytes in memory are never copied for it.
    void PrepareStore(const TBlobPlacing& APlacing, const std::function<bool()>& AStop = {});
    // Drops the input without storing anything.
    void Discard() noexcept;
    // For tests: called on the thread that writes an external file, before
    // each piece of it; it may hold that thread there, as a slow disk would.
    // Set while no writer places bytes.
    static void SetExtFilePieceHook(std::function<void(const QString& AFileName)> AHook);

    // A writer for AFileName's content: the optional fields from AOptField
    // when given, the key; returns the blob id.
    static qint64 FileToBlob(const QString& AFileName, TSQLDatabase* ADatabase, qint64 ABlobId,
                             TPackMode aPackMode, const TBlobOptField* AOptField = nullptr,
                             const QByteArray& AAesKey = QByteArray());

    // QIODevice: seeking and the size work only on written input.
    bool isSequential() const override { return true; }
    qint64 pos() const override;
    qint64 size() const override;
    bool seek(qint64 APos) override;

protected:
    qint64 readData(char* AData, qint64 AMaxSize) override;
    qint64 writeData(const char* AData, qint64 ASize) override;

private:
    struct TPacked;
    void Pack(TPacked& APacked);
    void Place(TPacked& APacked, const TBlobPlacing& APlacing, const std::function<bool()>& AStop);
    void Store(TPacked& APacked);
    void FreeInput() noexcept;

    TSQLDatabase* FDatabase;
    qint64 FBlobId;
    TPackMode FReqPM;
    int FLzmaLevel = LzmaDefaultLevel;
    QByteArray FAesKey;
    QIODevice* FInputStream = nullptr;
    bool FOwnsInputStream = false;
    std::optional<QByteArray> FInputBytes;
    TInputDataFrom FInputDataFrom = idfUnknown;
    std::unique_ptr<TPacked> FPacked;
    // The bytes of the stored row, freed with the writer: a row made ready on
    // one thread and stored on another leaves a large free (and the address
    // space lock it takes) to the thread that made it.
    std::unique_ptr<TPacked> FStored;
    TBlobOptField FOptField;
    int FUncaughtAtCreate;
};

class TbwBlobReader : public QIODevice {
public:
    // Stored bytes up to this size in the row are read with the row, when
    // the reader is made, and read from that copy; larger ones are read from
    // the row as the reads go.
    static constexpr qint64 RowValueLimit = 16384;

    // Reads the row of aBlobID (TbwNoRecError when there is none). A nil
    // database is a verify failure, an id of 0 an assertion failure.
    TbwBlobReader(TSQLDatabase* ADatabase, qint64 aBlobID, TUnpackMode aUnpackMode = upmBoth);
    ~TbwBlobReader() override;

    TSQLDatabase* Database() const { return FDatabase; }
    qint64 BlobId() const { return FBlobId; }
    TUnpackMode ReqUPM() const { return FReqUPM; }
    // The stored pack mode and the one left on the bytes handed out.
    TPackMode OldPM() const { return FPkgMode; }
    TPackMode RstPM() const;
    // May be set before the first read: 16 bytes, or empty for the default key.
    const QByteArray& AesKey() const { return FAesKey; }
    void SetAesKey(const QByteArray& AKey) { FAesKey = AKey; }

    QUuid FG_BLOBGID() const { return Ffg_blobgid; }
    qint64 FN_ORIGSIZE() const { return Ffn_origsize; }
    qint64 FN_PKGSIZE() const { return Ffn_pkgsize; }
    int SaveMode() const { return FSaveMode; }
    qint64 FN_ALTVER() const { return FFN_ALTVER; }
    const TBlobOptField& OptField() const { return FOptField; }
    void OptFieldTo(TBlobOptField& AOptFieldRec) const { AOptFieldRec = FOptField; }

    // Reads up to ACount bytes; fewer only at the end.
    qint64 Read(void* ABuffer, qint64 ACount);
    // The reader is read-only: always raises.
    [[noreturn]] qint64 Write(const void* ABuffer, qint64 ACount);
    // Copies the rest of the content into a new file / into the stream
    // (freed when owned); the bytes copied.
    qint64 ReadToFile(const QString& AFileName);
    qint64 ReadToStream(QIODevice* ADestStream, bool AOwnsDestStream);
    // Frees the layers; a later read starts again from the beginning.
    void CloseBlob() noexcept;

    // Writes the whole blob into a new file AFileName; fills AOptField when
    // given; the bytes written.
    static qint64 BlobToFile(const QString& AFileName, TSQLDatabase* ADatabase, qint64 ABlobId,
                             TUnpackMode aUnpackMode, TBlobOptField* AOptField = nullptr,
                             const QByteArray& AAesKey = QByteArray());

    // QIODevice: the size is FN_ORIGSIZE whatever layers are removed; the
    // position is the bytes handed out, and seeking answers only that.
    bool isSequential() const override { return true; }
    qint64 size() const override { return Ffn_origsize; }
    qint64 pos() const override { return FTotalRead; }
    qint64 bytesAvailable() const override;
    bool seek(qint64 APos) override;

protected:
    qint64 readData(char* AData, qint64 AMaxSize) override;
    qint64 writeData(const char* AData, qint64 ASize) override;

private:
    void BuildChain();
    // Bytes the chain delivers in all.
    qint64 DeliveredSize() const;

    TSQLDatabase* FDatabase;
    qint64 FBlobId;
    TUnpackMode FReqUPM;
    QByteArray FAesKey;
    std::unique_ptr<QIODevice> FInputStreamChain;
    bool FChainBuilt = false;
    qint64 FTotalRead = 0;
    QUuid Ffg_blobgid;
    QString FBlobGidText;
    qint64 Ffn_origsize = 0;
    TPackMode FPkgMode = pkmNone;
    qint64 Ffn_pkgsize = 0;
    int FSaveMode = bsmInRow;
    TBlobOptField FOptField;
    qint64 FFN_ALTVER = 0;
    std::optional<QByteArray> FSmallData;  // the stored bytes of a small value in the row
};
