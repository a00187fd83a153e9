/*
 * Writes and reads ZIP archives that may be split over numbered part files. The writer stores each
 * item uncompressed into temporary parts. Data may spread across parts of at most the span size,
 * but each header or record stays whole in one part. It then writes the central directory and end
 * record, syncs every part and renames them into place, lowest number first. The reader finds the
 * end record in the last part, measures every part to map global offsets, and checks each central
 * record and the gaps between items. It decodes stored, deflated, bzip2 or WavPack data through a
 * sink that counts the bytes and checks the CRC.
 */
#include "store/kbd/bwZipArchive.h"

#include <bzlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QtEndian>
#include <cstdio>
#include <limits>
#include <map>

#include "common/base/bwExc.h"
#include "common/base/bwFormat.h"
#include "store/kbd/bwZipWavPack.h"

namespace {

// ZIP record signatures, written and read little-endian.
constexpr quint32 SigLocal = 0x04034b50;
constexpr quint32 SigCentral = 0x02014b50;
constexpr quint32 SigEnd = 0x06054b50;
constexpr quint32 SigSpanned = 0x08074b50;
constexpr quint32 SigOnePart = 0x30304b50;  // "PK00": split writer, one part only
// Fixed sizes of the local header, the central directory record and the end record, before their
// variable-length fields.
constexpr int LocalHeaderSize = 30;
constexpr int CentralHeaderSize = 46;
constexpr int EndRecordSize = 22;
// Buffer size for every read of item data, in both the writer and the reader.
constexpr qint64 BlockSize = 65536;
// General purpose flag bits: bit 11 marks UTF-8 names, bit 0 marks encryption.
constexpr quint16 FlagUtf8 = 0x0800;
constexpr quint16 FlagEncrypted = 0x0001;
// Part numbers go into 16-bit fields, so no more parts than this.
constexpr qint64 MaxParts = 65535;

// Little-endian as ZIP requires, whatever the host byte order.
void Put16(QByteArray& AOut, quint16 AValue)
{
    char b[2];
    qToLittleEndian(AValue, b);
    AOut.append(b, 2);
}

void Put32(QByteArray& AOut, quint32 AValue)
{
    char b[4];
    qToLittleEndian(AValue, b);
    AOut.append(b, 4);
}

quint16 Get16(const char* AData) { return qFromLittleEndian<quint16>(AData); }
quint32 Get32(const char* AData) { return qFromLittleEndian<quint32>(AData); }

// Raised both when a part cannot be opened and when it no longer matches the file measured
// earlier.
[[noreturn]] void PartMissing(const QString& AFile)
{
    VerifyMls(false, QStringLiteral("403\\ZipPartMissing"), {QDir::toNativeSeparators(AFile)});
    throw EAbort();  // not reached
}

// Opens AName for reading into AFile only when it is a regular file: the
// open never waits (a FIFO would block until someone writes to it), and the
// check is made on the opened descriptor, which is the one read from.
bool OpenRegular(const QString& AName, QFile& AFile, struct stat& AStat)
{
    // O_NONBLOCK keeps the open of a FIFO from waiting; it is cleared again below once the file is
    // known to be regular.
    const int fd = ::open(QFile::encodeName(AName).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return false;
    // A directory, device or FIFO fails like a missing file, so callers see one kind of failure.
    if (::fstat(fd, &AStat) != 0 || !S_ISREG(AStat.st_mode)) {
        ::close(fd);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    // AutoCloseHandle hands the descriptor to AFile; only when that hand-over fails is it closed
    // here.
    if (!AFile.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

// DOS date and time of now (local time, 2-second steps).
quint32 DosNow()
{
    const QDateTime now = QDateTime::currentDateTime();
    const QDate d = now.date();
    const QTime t = now.time();
    // The year counts from 1980 in the top 7 bits, with month and day in 4 and 5 bits. Seconds are
    // halved to fit 5 bits, so 59 seconds is stored as 29. A clock set before 1980 is taken as
    // 1980.
    const quint32 date = quint32(((std::max(d.year(), 1980) - 1980) << 9) | (d.month() << 5) | d.day());
    const quint32 time = quint32((t.hour() << 11) | (t.minute() << 5) | (t.second() / 2));
    // Date in the high 16 bits and time in the low, the order the headers' little-endian time and
    // date fields take.
    return (date << 16) | time;
}

void WriteOrRaise(QFile& AFile, const char* AData, qint64 ASize)
{
    // A short write counts as a failure, so a full disk raises instead of leaving a truncated
    // part.
    if (AFile.write(AData, ASize) != ASize)
        RaiseAppError(QStringLiteral("%s: %s"), {QDir::toNativeSeparators(AFile.fileName()), AFile.errorString()});
}

// The failure of one item, in the text every caller of the archive knows.
[[noreturn]] void ItemFailure(const QString& AItem, const QString& AProcess, std::exception_ptr AInner)
{
    // The inner exception is rethrown only to read its class name and message.
    QString cls, msg;
    try {
        std::rethrow_exception(AInner);
    } catch (const std::exception& e) {
        cls = ExceptionClassName(e);
        msg = ExceptionMessage(e);
    }
    // The inner exception travels along as the cause; the error code slot is always 0.
    throw EbwException(bwFormat(QStringLiteral("ZipArchive process item failure: item name is: %s, process type is: "
                                               "%s ,Error Class is :%s , Error Code is %d ,Orignal Error Message: %s"),
                                {AItem, AProcess, cls, 0, msg}),
                       AInner);
}

}  // namespace

QString ZipPartFileName(const QString& AArchiveFile, int APartNo)
{
    const QFileInfo fi(AArchiveFile);
    const QString stem = fi.path() + QLatin1Char('/') + fi.completeBaseName();
    // Example: dir/kb.zip and part 3 give dir/kb.z03, with a leading zero below 10.
    return stem + QStringLiteral(".z") + QStringLiteral("%1").arg(APartNo, 2, 10, QLatin1Char('0'));
}

QString ZipTempPartFileName(const QString& AArchiveFile, int APartNo)
{
    // Example: part 2 of dir/kb.zip is written as dir/kb.zip.part2.tmp, without padding.
    return AArchiveFile + QStringLiteral(".part%1.tmp").arg(APartNo);
}

namespace {

// The unfinished parts of AArchiveFile that lie beside it, by number. Placing
// renames the lowest numbers first, so what a killed writer left need not
// start at 1. Only regular files count; a link is never taken for a part.
std::map<int, QString> TempPartsOf(const QString& AArchiveFile)
{
    std::map<int, QString> parts;
    const QFileInfo archive(AArchiveFile);
    const QString prefix = archive.fileName() + QStringLiteral(".part");
    const QDir folder = archive.dir();
    // No name filter: the archive's own name may hold wildcard characters.
    for (const QString& name : folder.entryList(QDir::Files | QDir::NoSymLinks | QDir::Hidden | QDir::System)) {
        if (!name.startsWith(prefix) || !name.endsWith(QLatin1String(".tmp")))
            continue;
        // The digits between the prefix and the four-character ".tmp" suffix.
        const QString digits = name.mid(prefix.size(), name.size() - prefix.size() - 4);
        bool ok = false;
        const int number = digits.toInt(&ok);
        // The round-trip test keeps one name per number: "part02" or "part+2" is not taken, and an
        // empty number fails toInt.
        if (ok && number >= 1 && number <= MaxParts && digits == QString::number(number))
            parts.emplace(number, folder.filePath(name));
    }
    return parts;
}

// Takes AFrom's name away in one step, replacing a file of that name.
bool ReplaceFile(const QString& AFrom, const QString& ATo)
{
    // std::rename replaces an existing target in one step, where QFile::rename would refuse.
    return std::rename(QFile::encodeName(AFrom).constData(), QFile::encodeName(ATo).constData()) == 0;
}

// Example: a new two-part archive is kb.z01 and kb.zip. Calling this with 2 removes the kb.z02 and
// kb.z03 that an older four-part archive of the same name left. It stops at the first number with
// no file.
void RemoveStaleParts(const QString& AArchiveFile, int AFrom)
{
    for (int i = AFrom; i <= MaxParts && QFile::exists(ZipPartFileName(AArchiveFile, i)); ++i)
        QFile::remove(ZipPartFileName(AArchiveFile, i));
}

}  // namespace

// Removes the temporary parts that a writer left without placing them, and returns the files it
// could remove.
QStringList RemoveZipTempParts(const QString& AArchiveFile)
{
    QStringList removed;
    for (const auto& [number, file] : TempPartsOf(AArchiveFile))
        if (QFile::remove(file))
            removed.append(file);
    return removed;
}

QStringList PlaceZipTempParts(const QString& AArchiveFile)
{
    // Finishes the placing that an interrupted Finish began, renaming the temporary parts still
    // present to their final names.
    const std::map<int, QString> parts = TempPartsOf(AArchiveFile);
    if (parts.empty())
        return {};
    // The highest number left is the last part: it is placed last of all.
    const int last = parts.rbegin()->first;
    QStringList placed;
    for (const auto& [number, file] : parts) {
        // Example: leftovers part2, part3 and part4 become kb.z02, kb.z03 and kb.zip, part1 having
        // been placed as kb.z01 before the stop.
        const QString final = number == last ? AArchiveFile : ZipPartFileName(AArchiveFile, number);
        if (!ReplaceFile(file, final))
            RaiseAppError(QStringLiteral("%s: cannot be replaced"), {QDir::toNativeSeparators(final)});
        placed.append(final);
    }
    // Parts from the last number upward belong to an older archive, as in Finish.
    RemoveStaleParts(AArchiveFile, last);
    return placed;
}

// Refuses empty and dot names, any slash or backslash, a colon and a NUL, so an item name is a
// single file name.
bool IsPlainZipItemName(const QString& AName)
{
    if (AName.isEmpty() || AName == QLatin1String(".") || AName == QLatin1String(".."))
        return false;
    for (QChar c : AName)
        if (c == u'/' || c == u'\\' || c == u':' || c == QChar(0))
            return false;
    return true;
}

// ---------------------------------------------------------------- writer

struct TbwZipWriter::TEntry {
    QByteArray Name;
    quint32 Crc;
    quint32 Size;
    // Part index and offset of the item's local header, copied into its central record.
    TPos Header;
};

TbwZipWriter::TbwZipWriter(const QString& AArchiveFile, qint64 ASpanSize)
    : FArchiveFile(AArchiveFile), FSpanSize(ASpanSize), FDosTime(DosNow())
{
    // A span size of 0 means one unlimited part: Room never runs out.
    Verify(ASpanSize == 0 || ASpanSize >= MinSpanSize, QStringLiteral("Span size too small: %d"), {ASpanSize});
    OpenNextPart();
    // The first part opens with the spanned-archive signature; Finish overwrites it when only one
    // part was written.
    QByteArray sig;
    Put32(sig, SigSpanned);
    WriteWhole(sig);
}

TbwZipWriter::~TbwZipWriter()
{
    // An archive that never finished removes its temporary parts.
    if (!FFinished)
        RemoveTemporaries();
}

void TbwZipWriter::RemoveTemporaries() noexcept
{
    // The open part is dropped first, so its file is closed before it is removed.
    FPart.reset();
    for (const QString& f : FTempParts)
        QFile::remove(f);
}

qint64 TbwZipWriter::Room() const
{
    // With a span size of 0 the part never fills.
    return FSpanSize == 0 ? std::numeric_limits<qint64>::max() : FSpanSize - FPartSize;
}

void TbwZipWriter::OpenNextPart()
{
    // The previous part is flushed and closed first; a flush failure raises before a new part
    // exists.
    ClosePart();
    Verify(FTempParts.size() < MaxParts, QStringLiteral("Too many archive parts"));
    // Temporary parts are numbered from 1 in the order they are opened.
    const QString temp = ZipTempPartFileName(FArchiveFile, int(FTempParts.size() + 1));
    FTempParts.append(temp);
    FPart = std::make_unique<QFile>(temp);
    if (!FPart->open(QIODevice::WriteOnly | QIODevice::Truncate))
        RaiseAppError(QStringLiteral("%s: %s"), {QDir::toNativeSeparators(temp), FPart->errorString()});
    FPartSize = 0;
}

void TbwZipWriter::ClosePart()
{
    if (!FPart)
        return;
    if (!FPart->flush())
        RaiseAppError(QStringLiteral("%s: %s"), {QDir::toNativeSeparators(FPart->fileName()), FPart->errorString()});
    FPart->close();
    FPart.reset();
}

TbwZipWriter::TPos TbwZipWriter::WriteWhole(const QByteArray& AData)
{
    // Headers and records never straddle parts: one that does not fit the room left starts a new
    // part. Example: span 1000, 990 used, a 46-byte record opens the next part and lands at offset
    // 0.
    if (AData.size() > Room())
        OpenNextPart();
    // Part index from 0 and offset inside that part, as the central directory records them.
    const TPos at{int(FTempParts.size() - 1), FPartSize};
    WriteOrRaise(*FPart, AData.constData(), AData.size());
    FPartSize += AData.size();
    return at;
}

// Item data may be cut at any byte, each part filled to the span size. Example: span 1000 with 900
// used and 250 bytes to write puts 100 here and 150 at the start of the next part.
void TbwZipWriter::WriteSpread(const char* AData, qint64 ASize)
{
    while (ASize > 0) {
        if (Room() == 0)
            OpenNextPart();
        const qint64 n = std::min(ASize, Room());
        WriteOrRaise(*FPart, AData, n);
        FPartSize += n;
        AData += n;
        ASize -= n;
    }
}

void TbwZipWriter::AddFile(const QString& AName, const QString& ASourceFile)
{
    try {
        QFile source;
        struct stat st;
        // A source that is not a regular file is reported as a missing part.
        if (!OpenRegular(ASourceFile, source, st))
            PartMissing(ASourceFile);
        // The CRC goes into the local header, which is written first.
        std::vector<char> buf(BlockSize);
        uLong crc = crc32(0, nullptr, 0);
        qint64 size = 0;
        // This pass only counts the size and the CRC; the data itself is read a second time by
        // AddItem.
        for (;;) {
            const qint64 n = source.read(buf.data(), BlockSize);
            if (n < 0)
                RaiseAppError(QStringLiteral("%s: %s"), {QDir::toNativeSeparators(ASourceFile), source.errorString()});
            if (n == 0)
                break;
            crc = crc32(crc, reinterpret_cast<const Bytef*>(buf.data()), uInt(n));
            size += n;
        }
        // AddItem reads again from the start, taking the size counted here; a source that then
        // yields fewer bytes raises there.
        source.seek(0);
        AddItem(AName, source, size, quint32(crc));
    } catch (const EAbort&) {
        // An abort passes on as it is; any other failure is rewrapped by ItemFailure with the
        // item's name and "Add".
        throw;
    } catch (...) {
        ItemFailure(AName, QStringLiteral("Add"), std::current_exception());
    }
}

void TbwZipWriter::AddBytes(const QString& AName, const QByteArray& AData)
{
    try {
        const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef*>(AData.constData()), uInt(AData.size())));
        // QBuffer needs a non-const array, so it reads a copy.
        QByteArray copy = AData;
        QBuffer buf(&copy);
        buf.open(QIODevice::ReadOnly);
        AddItem(AName, buf, AData.size(), crc);
    } catch (const EAbort&) {
        throw;
    } catch (...) {
        ItemFailure(AName, QStringLiteral("Add"), std::current_exception());
    }
}

void TbwZipWriter::AddItem(const QString& AName, QIODevice& ASource, qint64 ASize, quint32 ACrc)
{
    Verify(!FFinished, QStringLiteral("Archive finished"));
    Verify(IsPlainZipItemName(AName), QStringLiteral("Not a plain item name: %s"), {AName});
    // Sizes must fit the 32-bit fields. 0xFFFFFFFF itself is kept out because it marks ZIP64,
    // which the reader refuses.
    Verify(ASize < qint64(0xFFFFFFFF), QStringLiteral("Item too large: %s"), {AName});
    // The item count must fit the end record's 16-bit field, with 0xFFFF again left out, as the
    // reader refuses it.
    Verify(FEntries.size() < 0xFFFF, QStringLiteral("Too many archive items"));
    const QByteArray name = AName.toUtf8();
    QByteArray h;
    Put32(h, SigLocal);
    // Version needed 1.0, the UTF-8 flag and method 0, stored, so packed and unpacked sizes below
    // are equal.
    Put16(h, 10);
    Put16(h, FlagUtf8);
    Put16(h, 0);
    Put32(h, FDosTime);
    Put32(h, ACrc);
    Put32(h, quint32(ASize));
    Put32(h, quint32(ASize));
    // Name length, then an empty extra field.
    Put16(h, quint16(name.size()));
    Put16(h, 0);
    h.append(name);
    // The header goes whole into one part; the data after it may spread.
    const TPos at = WriteWhole(h);
    // The offset must fit the central record's 32-bit offset field.
    Verify(at.Offset < qint64(0xFFFFFFFF), QStringLiteral("Archive part too large"));
    std::vector<char> buf(BlockSize);
    qint64 done = 0;
    while (done < ASize) {
        const qint64 n = ASource.read(buf.data(), std::min(BlockSize, ASize - done));
        // A source that ends early is a failure, not a shorter item: the header already states
        // ASize.
        if (n <= 0)
            RaiseAppError(QStringLiteral("%s: read failed"), {AName});
        WriteSpread(buf.data(), n);
        done += n;
        // FPoll is given the bytes of this item done so far.
        if (FPoll)
            FPoll(done);
    }
    FEntries.push_back(TEntry{name, ACrc, quint32(ASize), at});
}

void TbwZipWriter::Finish(const std::function<void()>& ABeforePlacing)
{
    // A second call does nothing; the first one already placed the parts.
    if (FFinished)
        return;
    // dirStart stays at part -1 until the first central record is written.
    TPos dirStart{-1, 0};
    qint64 dirSize = 0;
    std::vector<int> recordParts;
    // One central record per item, in the order added, each written whole like the local headers.
    for (const TEntry& e : FEntries) {
        QByteArray c;
        Put32(c, SigCentral);
        Put16(c, 0x031E);  // made by: Unix, 3.0
        Put16(c, 10);
        Put16(c, FlagUtf8);
        Put16(c, 0);
        Put32(c, FDosTime);
        Put32(c, e.Crc);
        Put32(c, e.Size);
        Put32(c, e.Size);
        Put16(c, quint16(e.Name.size()));
        Put16(c, 0);
        Put16(c, 0);
        // Disk number start: the part index of the item's local header.
        Put16(c, quint16(e.Header.Part));
        Put16(c, 0);
        // External attributes: a Unix file mode in the upper 16 bits.
        Put32(c, quint32(0100644) << 16);
        // Offset of the local header inside its own part, not in the whole archive.
        Put32(c, quint32(e.Header.Offset));
        c.append(e.Name);
        const TPos at = WriteWhole(c);
        if (dirStart.Part < 0)
            dirStart = at;
        // The part of each record is kept, to count how many lie in the last part.
        recordParts.push_back(at.Part);
        dirSize += c.size();
    }
    // The end record stays whole in the last part, so the reader finds it at the tail of the
    // archive file.
    if (EndRecordSize > Room())
        OpenNextPart();
    // With no items the directory is empty and starts where the end record goes.
    if (dirStart.Part < 0)
        dirStart = TPos{int(FTempParts.size() - 1), FPartSize};
    // The last part is taken after that possible new part, since the end record goes there.
    const int lastPart = int(FTempParts.size() - 1);
    Verify(dirSize < qint64(0xFFFFFFFF) && FPartSize < qint64(0xFFFFFFFF), QStringLiteral("Archive too large"));
    QByteArray end;
    Put32(end, SigEnd);
    // Fields in order: this part, the directory's first part, the records in this part, all
    // records, the directory size, its offset in its first part, and an empty comment.
    Put16(end, quint16(lastPart));
    Put16(end, quint16(dirStart.Part));
    Put16(end, quint16(std::count(recordParts.begin(), recordParts.end(), lastPart)));
    Put16(end, quint16(FEntries.size()));
    Put32(end, quint32(dirSize));
    Put32(end, quint32(dirStart.Offset));
    Put16(end, 0);
    WriteWhole(end);
    ClosePart();

    // A single part gets the one-part marker over the spanned signature in its first four bytes;
    // opening without Truncate keeps the rest.
    if (FTempParts.size() == 1) {
        QFile first(FTempParts.first());
        if (!first.open(QIODevice::ReadWrite))
            RaiseAppError(QStringLiteral("%s: %s"), {FTempParts.first(), first.errorString()});
        QByteArray sig;
        Put32(sig, SigOnePart);
        WriteOrRaise(first, sig.constData(), sig.size());
    }
    // On the disk before anything counts on them: the caller may record the
    // archive as done before the parts take their names.
    for (const QString& temp : FTempParts) {
        QFile part(temp);
        // fsync goes through a fresh handle, as the writing handle is already closed.
        if (!part.open(QIODevice::ReadOnly) || ::fsync(part.handle()) != 0)
            RaiseAppError(QStringLiteral("%s: %s"), {QDir::toNativeSeparators(temp), part.errorString()});
    }
    // ABeforePlacing runs once every part is on disk and before any part takes its final name.
    if (ABeforePlacing)
        ABeforePlacing();

    QStringList finals;
    for (int i = 0; i < FTempParts.size(); ++i)
        finals.append(i + 1 == FTempParts.size() ? FArchiveFile : ZipPartFileName(FArchiveFile, i + 1));
    // Lowest number first, the archive's own name last: what a killed
    // process leaves is always the highest-numbered parts, and
    // PlaceZipTempParts can finish the work.
    for (int i = 0; i < FTempParts.size(); ++i) {
        if (!ReplaceFile(FTempParts[i], finals[i])) {
            // The parts placed so far are this archive's: half an archive
            // under the final names would read as damaged.
            for (int j = 0; j < i; ++j)
                QFile::remove(finals[j]);
            RaiseAppError(QStringLiteral("%s: cannot be replaced"), {QDir::toNativeSeparators(finals[i])});
        }
    }
    // Numbers from the part count upward belong to no part of this archive, the last part being
    // the archive file itself.
    RemoveStaleParts(FArchiveFile, int(FTempParts.size()));
    // PartFiles answers these final names.
    FFinalParts = finals;
    FFinished = true;
}

QStringList TbwZipWriter::PartFiles() const
{
    return FFinalParts;
}

// ---------------------------------------------------------------- reader

TbwZipReader::TbwZipReader(const QString& AArchiveFile) : FArchiveFile(AArchiveFile)
{
    // The whole directory is read and checked here, so an archive that opens has items whose
    // headers and data fit their parts.
    ReadDirectory();
}

TbwZipReader::~TbwZipReader() = default;

void TbwZipReader::Damaged(const QString& AWhy) const
{
    // Every structural fault raises the same message, with the reason added.
    VerifyMls(false, QStringLiteral("403\\ZipDamaged"), {QDir::toNativeSeparators(FArchiveFile), AWhy});
    throw EAbort();  // not reached
}

int TbwZipReader::IndexOf(const QString& AName) const
{
    // A linear search that ignores case, matching ReadDirectory's duplicate check.
    for (int i = 0; i < Count(); ++i)
        if (FItems[size_t(i)].Name.compare(AName, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

void TbwZipReader::ReadAt(qint64 AGlobal, char* AData, qint64 ASize)
{
    // FPartStart.back() is the total size of all parts together.
    if (AGlobal < 0 || ASize < 0 || AGlobal + ASize > FPartStart.back())
        Damaged(QStringLiteral("read beyond the end"));
    while (ASize > 0) {
        // FPartStart holds each part's global start and, last, the total. Example: parts of 1000,
        // 1000 and 500 bytes give 0, 1000, 2000, 2500. Offset 1500 finds index 2, so it lies in
        // part 1 at local offset 500.
        int part = int(std::upper_bound(FPartStart.begin(), FPartStart.end(), AGlobal) - FPartStart.begin()) - 1;
        // One part stays open between reads; a read in another part reopens.
        if (part != FOpenPart) {
            FOpen = std::make_unique<QFile>();
            // FOpenPart is cleared before the open, so a failed open leaves no part marked as
            // open.
            FOpenPart = -1;
            // The part read must be the file measured when the archive opened.
            struct stat st;
            if (!OpenRegular(FPartFiles[part], *FOpen, st) ||
                st.st_size != FPartStart[size_t(part) + 1] - FPartStart[size_t(part)] ||
                st.st_dev != FPartIds[size_t(part)].first || st.st_ino != FPartIds[size_t(part)].second)
                PartMissing(FPartFiles[part]);
            FOpenPart = part;
        }
        const qint64 local = AGlobal - FPartStart[size_t(part)];
        // A read that crosses a part boundary is cut there and goes on in the next part.
        const qint64 n = std::min(ASize, FPartStart[size_t(part) + 1] - AGlobal);
        // A short read means the part shrank after it was measured.
        if (!FOpen->seek(local) || FOpen->read(AData, n) != n)
            PartMissing(FPartFiles[part]);
        AData += n;
        AGlobal += n;
        ASize -= n;
    }
}

void TbwZipReader::ReadDirectory()
{
    QFile last;
    struct stat lastStat;
    // The archive's own name is the last part, the one holding the end record.
    if (!OpenRegular(FArchiveFile, last, lastStat))
        PartMissing(FArchiveFile);
    const qint64 lastSize = lastStat.st_size;
    // The end record lies within the last 22 bytes plus a comment of at most 65535 bytes.
    const qint64 tailSize = std::min<qint64>(lastSize, EndRecordSize + 0xFFFF);
    last.seek(lastSize - tailSize);
    const QByteArray tail = last.read(tailSize);
    last.close();
    if (tail.size() != tailSize)
        PartMissing(FArchiveFile);
    qint64 endAt = -1;
    // Scans backwards for a signature whose comment length reaches exactly to the end, so a
    // signature inside a comment is not taken. Example: a 100-byte file without comment has its
    // record at 78, and 78 + 22 + 0 = 100. A file under 22 bytes is reported damaged.
    for (qint64 i = tailSize - EndRecordSize; i >= 0; --i) {
        const char* p = tail.constData() + i;
        if (Get32(p) == SigEnd && i + EndRecordSize + Get16(p + 20) == tailSize) {
            endAt = i;
            break;
        }
    }
    if (endAt < 0)
        Damaged(QStringLiteral("no end record"));
    const char* e = tail.constData() + endAt;
    // Read at their end-record offsets: this record's part, the directory's part, the total record
    // count, the directory size and its offset.
    const int lastPart = Get16(e + 4);
    const int dirPart = Get16(e + 6);
    const int total = Get16(e + 10);
    const qint64 dirSize = Get32(e + 12);
    const qint64 dirOffset = Get32(e + 16);
    // The records in this part cannot exceed the total; 0xFFFFFFFF and 0xFFFF are ZIP64 markers
    // and refused.
    if (Get16(e + 8) > total || dirPart > lastPart || dirOffset == 0xFFFFFFFF || total == 0xFFFF)
        Damaged(QStringLiteral("end record out of range"));

    // The parts before the last are the numbered .z files beside it, their count taken from the
    // end record.
    for (int i = 0; i < lastPart; ++i)
        FPartFiles.append(ZipPartFileName(FArchiveFile, i + 1));
    FPartFiles.append(FArchiveFile);
    FPartStart.push_back(0);
    for (int i = 0; i < FPartFiles.size(); ++i) {
        // The last part reuses the stat taken when its tail was read; the others are opened to be
        // measured.
        struct stat st = lastStat;
        if (i < lastPart) {
            QFile part;
            if (!OpenRegular(FPartFiles[i], part, st))
                PartMissing(FPartFiles[i]);
        }
        // Device and inode of each part are kept, so ReadAt can tell when a part has been
        // replaced.
        FPartIds.emplace_back(st.st_dev, st.st_ino);
        FPartStart.push_back(FPartStart.back() + st.st_size);
    }
    // Global position of the end record: the last part's start plus the record's place within that
    // file.
    const qint64 endGlobal = FPartStart[size_t(lastPart)] + lastSize - tailSize + endAt;
    const qint64 dirPartSize = FPartStart[size_t(dirPart) + 1] - FPartStart[size_t(dirPart)];
    FDirStart = FPartStart[size_t(dirPart)] + dirOffset;
    // The directory must begin inside its part and end exactly where the end record begins.
    if (dirOffset > dirPartSize || FDirStart + dirSize != endGlobal)
        Damaged(QStringLiteral("central directory out of place"));

    QByteArray dir(dirSize, Qt::Uninitialized);
    ReadAt(FDirStart, dir.data(), dirSize);
    QSet<QString> seen;
    qint64 at = 0;
    // Each central record is checked before use; a failure names the record's index.
    for (int n = 0; n < total; ++n) {
        if (at + CentralHeaderSize > dirSize || Get32(dir.constData() + at) != SigCentral)
            Damaged(QStringLiteral("bad central record %1").arg(n));
        const char* c = dir.constData() + at;
        TItem item;
        // Read at their central-record offsets: flags, method, CRC, sizes, the three lengths, the
        // starting part and the local header offset.
        const quint16 flags = Get16(c + 8);
        item.Method = Get16(c + 10);
        item.Crc = Get32(c + 16);
        item.PackedSize = Get32(c + 20);
        item.Size = Get32(c + 24);
        const int nameLen = Get16(c + 28);
        const int extraLen = Get16(c + 30);
        const int commentLen = Get16(c + 32);
        item.Part = Get16(c + 34);
        item.LocalOffset = Get32(c + 42);
        if (at + CentralHeaderSize + nameLen + extraLen + commentLen > dirSize)
            Damaged(QStringLiteral("bad central record %1").arg(n));
        const QByteArray rawName(c + CentralHeaderSize, nameLen);
        // Without the UTF-8 flag the name is read as Latin-1.
        item.Name = (flags & FlagUtf8) ? QString::fromUtf8(rawName) : QString::fromLatin1(rawName);
        at += CentralHeaderSize + nameLen + extraLen + commentLen;

        // The raw bytes are tested for NUL as well as the decoded name.
        if (!IsPlainZipItemName(item.Name) || rawName.contains('\0'))
            Damaged(QStringLiteral("item name is not a plain file name: %1").arg(item.Name));
        // Names that differ only in case count as one, matching IndexOf.
        if (seen.contains(item.Name.toLower()))
            Damaged(QStringLiteral("item name given twice: %1").arg(item.Name));
        seen.insert(item.Name.toLower());
        if (flags & FlagEncrypted)
            Damaged(QStringLiteral("encrypted item: %1").arg(item.Name));
        // Only the four methods Extract can decode are accepted.
        if (item.Method != zmStored && item.Method != zmDeflated && item.Method != zmBZip2 &&
            item.Method != zmWavPack)
            Damaged(QStringLiteral("item %1 uses method %2, which this program does not read")
                        .arg(item.Name)
                        .arg(item.Method));
        if (item.PackedSize == 0xFFFFFFFF || item.Size == 0xFFFFFFFF || item.LocalOffset == 0xFFFFFFFF)
            Damaged(QStringLiteral("ZIP64 item: %1").arg(item.Name));
        // A stored item's data is its content, so both sizes must agree.
        if (item.Method == zmStored && item.PackedSize != item.Size)
            Damaged(QStringLiteral("stored item with two sizes: %1").arg(item.Name));
        if (item.Part > lastPart)
            Damaged(QStringLiteral("item %1 in a part beyond the last").arg(item.Name));
        const qint64 partSize = FPartStart[size_t(item.Part) + 1] - FPartStart[size_t(item.Part)];
        // The fixed local header with the central name length must fit the part, and header plus
        // data must end before the directory; DataStart checks the local header's own lengths
        // again.
        const qint64 localEnd = item.LocalOffset + LocalHeaderSize + nameLen;
        const qint64 global = FPartStart[size_t(item.Part)] + item.LocalOffset;
        if (localEnd > partSize || global + LocalHeaderSize + nameLen + item.PackedSize > FDirStart)
            Damaged(QStringLiteral("item %1 does not fit its part").arg(item.Name));
        FItems.push_back(item);
    }
    // Bytes left after the last record mean the stated directory size is wrong.
    if (at != dirSize)
        Damaged(QStringLiteral("central directory size"));
    CheckContiguous();
}

void TbwZipReader::CheckContiguous()
{
    // Items follow one another without gaps up to the central directory. A
    // part cut short shifts everything after it: name the shortest part
    // between the two places that disagree, the one that lost bytes.
    std::vector<const TItem*> order;
    for (const TItem& item : FItems)
        order.push_back(&item);
    const auto global = [this](const TItem* AItem) { return FPartStart[size_t(AItem->Part)] + AItem->LocalOffset; };
    // Items are sorted by the global position of their local headers.
    std::sort(order.begin(), order.end(), [&](const TItem* A, const TItem* B) { return global(A) < global(B); });
    // Names the shortest part from AFrom to ATo; PartMissing raises, so the first mismatch ends
    // the check.
    const auto suspect = [this](int AFrom, int ATo) {
        int best = AFrom;
        for (int p = AFrom; p <= ATo; ++p)
            if (FPartStart[size_t(p) + 1] - FPartStart[size_t(p)] < FPartStart[size_t(best) + 1] - FPartStart[size_t(best)])
                best = p;
        PartMissing(FPartFiles[best]);
    };
    for (size_t i = 0; i < order.size(); ++i) {
        // DataStart reads each local header, so its own name and extra lengths count.
        const qint64 end = DataStart(*order[i]) + order[i]->PackedSize;
        const bool lastItem = i + 1 == order.size();
        // The last item must end exactly where the central directory starts.
        const qint64 next = lastItem ? FDirStart : global(order[i + 1]);
        if (end != next) {
            // The part holding the directory start, found as ReadAt finds a part.
            const int nextPart = lastItem ? int(std::upper_bound(FPartStart.begin(), FPartStart.end(), FDirStart) -
                                                FPartStart.begin()) - 1
                                          : order[i + 1]->Part;
            // Example: an item in part 0 whose successor is in part 3 compares parts 0 to 2 and
            // names the shortest.
            suspect(order[i]->Part, std::max(order[i]->Part, nextPart - 1));
        }
    }
}

qint64 TbwZipReader::DataStart(const TItem& AItem)
{
    const qint64 global = FPartStart[size_t(AItem.Part)] + AItem.LocalOffset;
    char h[LocalHeaderSize];
    ReadAt(global, h, LocalHeaderSize);
    if (Get32(h) != SigLocal)
        Damaged(QStringLiteral("no local header for %1").arg(AItem.Name));
    // Data starts after the fixed header, the local name and the local extra field, whose lengths
    // may differ from the central record's.
    const qint64 start = global + LocalHeaderSize + Get16(h + 26) + Get16(h + 28);
    // The local header must lie whole in its part, and the data end before
    // the central directory.
    if (global + LocalHeaderSize + Get16(h + 26) > FPartStart[size_t(AItem.Part) + 1] ||
        start + AItem.PackedSize > FDirStart)
        Damaged(QStringLiteral("item %1 does not fit its part").arg(AItem.Name));
    return start;
}

namespace {

// Decoders of one item's data, fed block by block.
class TItemSink {
public:
    // Raising as soon as more than the expected size arrives stops a small item from decoding into
    // far more output.
    TItemSink(QIODevice& ATarget, qint64 AExpected) : FTarget(ATarget), FExpected(AExpected) {}
    void Put(const char* AData, qint64 ASize)
    {
        if (ASize <= 0)
            return;
        FDone += ASize;
        if (FDone > FExpected)
            RaiseAppError(QStringLiteral("More data than the item's size"));
        FCrc = crc32(FCrc, reinterpret_cast<const Bytef*>(AData), uInt(ASize));
        if (FTarget.write(AData, ASize) != ASize)
            RaiseAppError(QStringLiteral("Write failed: %s"), {FTarget.errorString()});
    }
    qint64 Done() const { return FDone; }
    quint32 Crc() const { return quint32(FCrc); }

private:
    QIODevice& FTarget;
    qint64 FExpected;
    qint64 FDone = 0;
    // Seeded with crc32's initial value.
    uLong FCrc = crc32(0, nullptr, 0);
};

class TInflater {
public:
    TInflater()
    {
        // Negative window bits select raw deflate data without a zlib header, as ZIP stores it.
        if (inflateInit2(&FZ, -MAX_WBITS) != Z_OK)
            RaiseAppError(QStringLiteral("Inflate init failed"));
    }
    ~TInflater() { inflateEnd(&FZ); }
    // False once the deflate stream has ended.
    bool Feed(const char* AData, qint64 ASize, TItemSink& ASink)
    {
        FZ.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(AData));
        FZ.avail_in = uInt(ASize);
        // Each Feed drains its input through this 64 KB output buffer into the sink.
        char out[65536];
        for (;;) {
            FZ.next_out = reinterpret_cast<Bytef*>(out);
            FZ.avail_out = sizeof out;
            const int r = inflate(&FZ, Z_NO_FLUSH);
            // Z_BUF_ERROR only means no progress was possible this round, not damage.
            if (r != Z_OK && r != Z_STREAM_END && r != Z_BUF_ERROR)
                RaiseAppError(QStringLiteral("Deflated data damaged (%d)"), {r});
            ASink.Put(out, qint64(sizeof out - FZ.avail_out));
            // Bytes after the stream's end are not decoded.
            if (r == Z_STREAM_END)
                return false;
            // Input used up and output not full means more input is needed; a full output loops
            // again.
            if (FZ.avail_in == 0 && FZ.avail_out != 0)
                return true;
            // No progress with room left in the output also waits for more input.
            if (r == Z_BUF_ERROR && FZ.avail_out != 0)
                return true;
        }
    }

private:
    z_stream FZ{};
};

class TBunzipper {
public:
    TBunzipper()
    {
        // Verbosity 0 and normal memory use.
        if (BZ2_bzDecompressInit(&FZ, 0, 0) != BZ_OK)
            RaiseAppError(QStringLiteral("bzip2 init failed"));
    }
    ~TBunzipper() { BZ2_bzDecompressEnd(&FZ); }
    bool Feed(const char* AData, qint64 ASize, TItemSink& ASink)
    {
        FZ.next_in = const_cast<char*>(AData);
        FZ.avail_in = unsigned(ASize);
        char out[65536];
        for (;;) {
            FZ.next_out = out;
            FZ.avail_out = sizeof out;
            const int r = BZ2_bzDecompress(&FZ);
            if (r != BZ_OK && r != BZ_STREAM_END)
                RaiseAppError(QStringLiteral("bzip2 data damaged (%d)"), {r});
            ASink.Put(out, qint64(sizeof out - FZ.avail_out));
            if (r == BZ_STREAM_END)
                return false;
            // Same rule as the inflater: input used up with room in the output means feed more.
            if (FZ.avail_in == 0 && FZ.avail_out != 0)
                return true;
        }
    }

private:
    bz_stream FZ{};
};

}  // namespace

void TbwZipReader::Extract(int AIndex, QIODevice& ATarget, qint64 AMaxSize)
{
    const TItem& item = Item(AIndex);
    try {
        // A negative AMaxSize sets no limit. The limit is checked against the size the directory
        // claims, and the sink refuses any byte past that size.
        if (AMaxSize >= 0 && item.Size > AMaxSize)
            RaiseAppError(QStringLiteral("Item larger than %d bytes"), {AMaxSize});
        qint64 pos = DataStart(item);
        qint64 left = item.PackedSize;
        TItemSink sink(ATarget, item.Size);
        if (item.Method == zmWavPack) {
            // Decoded piece by piece through the sink, like every method: a
            // few KB may claim gigabytes of samples.
            const qint64 start = pos;
            WavPackToFile(
                item.PackedSize,
                [&](qint64 AOffset, char* AData, qint64 ASize) { ReadAt(start + AOffset, AData, ASize); },
                [&](const char* AData, qint64 ASize) {
                    sink.Put(AData, ASize);
                    if (FPoll)
                        FPoll(sink.Done());
                });
            // Nothing is left for the block loop; the size and CRC checks after it still run.
            left = 0;
        }
        // A stored item gets neither decoder and goes straight to the sink.
        std::unique_ptr<TInflater> inflater;
        std::unique_ptr<TBunzipper> bunzipper;
        if (item.Method == zmDeflated)
            inflater = std::make_unique<TInflater>();
        else if (item.Method == zmBZip2)
            bunzipper = std::make_unique<TBunzipper>();
        std::vector<char> buf(BlockSize);
        bool more = true;
        // Stops when the packed bytes are used up or the stream reports its end; packed bytes
        // after that end are not read.
        while (left > 0 && more) {
            const qint64 n = std::min(left, BlockSize);
            ReadAt(pos, buf.data(), n);
            pos += n;
            left -= n;
            if (inflater)
                more = inflater->Feed(buf.data(), n, sink);
            else if (bunzipper)
                more = bunzipper->Feed(buf.data(), n, sink);
            else
                sink.Put(buf.data(), n);
            if (FPoll)
                FPoll(sink.Done());
        }
        // Size and CRC are compared after decoding, so a truncated stream or damaged data raises
        // even when the decoder reported no error.
        if (sink.Done() != item.Size)
            RaiseAppError(QStringLiteral("Item size %d, expected %d"), {sink.Done(), item.Size});
        if (sink.Crc() != item.Crc)
            RaiseAppError(QStringLiteral("CRC error"));
    } catch (const EAbort&) {
        throw;
    } catch (...) {
        // Rewrapped with the item's name and "Extract"; an abort passes on as it is.
        ItemFailure(item.Name, QStringLiteral("Extract"), std::current_exception());
    }
}

QByteArray TbwZipReader::ExtractBytes(int AIndex, qint64 AMaxSize)
{
    // Decodes into memory, with AMaxSize bounding the item as in Extract.
    QByteArray data;
    QBuffer buf(&data);
    buf.open(QIODevice::WriteOnly);
    Extract(AIndex, buf, AMaxSize);
    return data;
}
