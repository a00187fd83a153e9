#pragma once
// Our own ZIP archives, split into parts of a fixed span size.
//
// A split archive "<stem>.<ext>" of N parts keeps parts 1 to N-1 as
// "<stem>.z01", "<stem>.z02", ... and the last part under the archive's own
// name. The first part starts with the spanning signature (a one-part archive
// carries the "PK00" marker in its place, so offsets stay the same). A local
// header or a central-directory record never crosses a part and the end
// record lies whole in the last part; item data may run on into the next.
//
// The writer stores items uncompressed. The reader accepts stored, deflated,
// bzip2 and WavPack items, checks every item's size and CRC-32, and refuses at open
// an archive whose directory does not fit its parts, whose item names are
// not plain file names, that holds a name twice, or that uses encryption,
// ZIP64 sizes or a method it cannot decode. Sizes are 32-bit: an item of
// 4 GiB or more is not supported.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

class QIODevice;

// Called between blocks of 64 KB with the bytes the current item has moved
// so far; it may raise (EAbort) to stop the work.
using TZipPoll = std::function<void(qint64 ADone)>;

// The file name of part APartNo (1-based) of a split archive, for the parts
// before the last: the archive's path with its extension replaced by
// ".z%.2d".
QString ZipPartFileName(const QString& AArchiveFile, int APartNo);

// The name a writer gives part APartNo (1-based) of AArchiveFile until the
// archive is finished: "<archive>.part<N>.tmp" beside it.
QString ZipTempPartFileName(const QString& AArchiveFile, int APartNo);
// Removes the unfinished parts a writer of AArchiveFile left when its
// process was killed; the files removed.
QStringList RemoveZipTempParts(const QString& AArchiveFile);
// Finishes the placing of a writer killed inside Finish() after its
// ABeforePlacing ran: renames the unfinished parts left beside AArchiveFile
// into their final names, the highest-numbered one to the archive's own
// name, and removes stale numbered parts beyond them. The files placed
// (none when nothing was left).
QStringList PlaceZipTempParts(const QString& AArchiveFile);

// True for a name that can only name a file inside its target folder: not
// empty, no path separator, drive colon or NUL, not "." or "..".
bool IsPlainZipItemName(const QString& AName);

class TbwZipWriter {
public:
    static constexpr qint64 MinSpanSize = 65536;

    // ASpanSize 0: one part of any size; otherwise at least MinSpanSize.
    // Nothing is visible under the final names before Finish(): parts are
    // written under temporary names beside the archive.
    TbwZipWriter(const QString& AArchiveFile, qint64 ASpanSize);
    // Without Finish() every part written so far is removed.
    ~TbwZipWriter();
    TbwZipWriter(const TbwZipWriter&) = delete;
    TbwZipWriter& operator=(const TbwZipWriter&) = delete;

    void SetPoll(TZipPoll APoll) { FPoll = std::move(APoll); }
    // Adds the file ASourceFile as item AName (a plain name).
    void AddFile(const QString& AName, const QString& ASourceFile);
    void AddBytes(const QString& AName, const QByteArray& AData);
    // Writes the central directory and the end record and flushes the parts
    // to the disk, runs ABeforePlacing (which may raise: the parts are then
    // removed as by the destructor), then renames the parts into place
    // (replacing files of those names), lowest number first and the
    // archive's own name last. Stale numbered parts of an earlier archive of
    // the same name, beyond the new count, are removed.
    void Finish(const std::function<void()>& ABeforePlacing = {});
    // The final file names of the parts, in order (known after Finish()).
    QStringList PartFiles() const;

private:
    struct TEntry;
    struct TPos {
        int Part;
        qint64 Offset;
    };
    void AddItem(const QString& AName, QIODevice& ASource, qint64 ASize, quint32 ACrc);
    TPos WriteWhole(const QByteArray& AData);
    void WriteSpread(const char* AData, qint64 ASize);
    void OpenNextPart();
    void ClosePart();
    void RemoveTemporaries() noexcept;
    qint64 Room() const;

    QString FArchiveFile;
    qint64 FSpanSize;
    TZipPoll FPoll;
    std::vector<TEntry> FEntries;
    QStringList FTempParts;
    QStringList FFinalParts;
    std::unique_ptr<QFile> FPart;
    qint64 FPartSize = 0;
    quint32 FDosTime = 0;
    bool FFinished = false;
};

class TbwZipReader {
public:
    // Zip methods this reader decodes.
    enum TMethod : quint16 { zmStored = 0, zmDeflated = 8, zmBZip2 = 12, zmWavPack = 97 };

    struct TItem {
        QString Name;
        quint16 Method = 0;
        quint32 Crc = 0;
        qint64 PackedSize = 0;
        qint64 Size = 0;
        int Part = 0;  // 0-based part of the local header
        qint64 LocalOffset = 0;
    };

    // Opens the archive (its last part) and every part before it, and reads
    // and checks the central directory. A missing part is an error naming
    // that part's file; a damaged directory an error naming the archive.
    explicit TbwZipReader(const QString& AArchiveFile);
    ~TbwZipReader();
    TbwZipReader(const TbwZipReader&) = delete;
    TbwZipReader& operator=(const TbwZipReader&) = delete;

    void SetPoll(TZipPoll APoll) { FPoll = std::move(APoll); }
    int Count() const { return int(FItems.size()); }
    const TItem& Item(int AIndex) const { return FItems.at(AIndex); }
    // Case-insensitive; -1 when absent.
    int IndexOf(const QString& AName) const;
    // The files of the parts, first to last.
    const QStringList& PartFiles() const { return FPartFiles; }

    // Decodes item AIndex into ATarget; the output must have the item's size
    // and CRC-32, else the error names the item. Items larger than AMaxSize
    // (when not negative) are refused before anything is decoded.
    void Extract(int AIndex, QIODevice& ATarget, qint64 AMaxSize = -1);
    QByteArray ExtractBytes(int AIndex, qint64 AMaxSize);

private:
    void ReadDirectory();
    void CheckContiguous();
    void ReadAt(qint64 AGlobal, char* AData, qint64 ASize);
    qint64 DataStart(const TItem& AItem);
    [[noreturn]] void Damaged(const QString& AWhy) const;

    QString FArchiveFile;
    QStringList FPartFiles;
    std::vector<qint64> FPartStart;  // global offset of each part, plus the total at the end
    std::vector<std::pair<quint64, quint64>> FPartIds; // device and inode of each part
    std::vector<TItem> FItems;
    qint64 FDirStart = 0;  // global offset of the central directory
    TZipPoll FPoll;
    std::unique_ptr<QFile> FOpen;
    int FOpenPart = -1;
};
