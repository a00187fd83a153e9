/*
 * Implements the memory stream, the counting layer, and the helpers that open a file or temporary
 * file and copy between devices. TbwMemoryStream keeps FMemory, FCapacity and FSize in step:
 * SetCapacity is the only place its memory is allocated or freed, SetSize and writeData grow
 * through it, and readData and writeData work at QIODevice's position. TCountingStream forwards to
 * the decorated stream through StreamRead and StreamWrite and adds up what passed. CopyStream also
 * does the copying for TbwMemoryStream::CopyFrom.
 */
#include "common/blob/bwStreams.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/base/bwFormat.h"
#include "common/util/bwSys.h"

// TbwMemoryStream -------------------------------------------------------------

TbwMemoryStream::TbwMemoryStream()
{
    // Unbuffered, so QIODevice's position is directly the offset into FMemory that readData and
    // writeData use.
    open(QIODevice::ReadWrite | QIODevice::Unbuffered);
}

TbwMemoryStream::~TbwMemoryStream()
{
    std::free(FMemory);
}

std::unique_ptr<TbwMemoryStream> TbwMemoryStream::Create2(const QString& AFileName)
{
    Verify(QFileInfo(AFileName).isFile(), QStringLiteral("Please Specify an Exists File"));
    auto stream = std::make_unique<TbwMemoryStream>();
    stream->LoadFromFile(AFileName);
    return stream;
}

void TbwMemoryStream::SetCapacity(qint64 ANewCapacity)
{
    if (ANewCapacity <= 0) {
        std::free(FMemory);
        FMemory = nullptr;
        FCapacity = 0;
        FSize = 0;
        seek(0);
        return;
    }
    // Rounded up to a multiple of MemoryDelta: a request of 70000 gives (70000 + 65535) & ~65535 =
    // 131072.
    const qint64 rounded = (ANewCapacity + (MemoryDelta - 1)) & ~(MemoryDelta - 1);
    if (rounded == FCapacity)
        return;
    // On failure realloc leaves the old block in place and FMemory is not changed, so the stream
    // keeps its content.
    void* grown = std::realloc(FMemory, size_t(rounded));
    if (!grown)
        throw EStreamError(QStringLiteral("Out of memory while expanding memory stream"));
    FMemory = static_cast<char*>(grown);
    FCapacity = rounded;
    if (FSize > FCapacity)
        FSize = FCapacity;
}

void TbwMemoryStream::SetSize(qint64 ANewSize)
{
    Verify(ANewSize >= 0);
    if (ANewSize > FCapacity)
        SetCapacity(ANewSize);
    FSize = ANewSize;
    if (pos() > FSize)
        seek(FSize);
}

qint64 TbwMemoryStream::CopyFrom(QIODevice& ASource)
{
    // A source that knows how much is left is made room for at once.
    if (!ASource.isSequential()) {
        const qint64 left = ASource.size() - ASource.pos();
        // Room for the position plus the bytes left, so the copy below needs no growing step.
        if (left > 0 && pos() + left > FCapacity)
            SetCapacity(pos() + left);
    }
    return CopyStream(ASource, *this);
}

void TbwMemoryStream::LoadFromFile(const QString& AFileName)
{
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly))
        RaiseAppError(QStringLiteral("Cannot open the file \"%s\". %s"), {AFileName, file.errorString()});
    SetCapacity(0);
    SetSize(file.size());
    // The size is set again to the bytes actually read, in case the file held fewer than its size
    // said.
    const qint64 n = StreamRead(file, FMemory, FSize);
    SetSize(n);
    seek(0);
}

qint64 TbwMemoryStream::readData(char* AData, qint64 AMaxSize)
{
    const qint64 n = qMin(AMaxSize, FSize - pos());
    if (n <= 0)
        return 0;
    std::memcpy(AData, FMemory + pos(), size_t(n));
    return n;
}

qint64 TbwMemoryStream::writeData(const char* AData, qint64 ASize)
{
    if (ASize <= 0)
        return 0;
    const qint64 at = pos();
    const qint64 end = at + ASize;
    // With a capacity of 65536 and a write ending at 70000, the growth asks for max(70000, 98304)
    // = 98304, which SetCapacity rounds to 131072.
    try {
        // Grown by half again at least: a stream written piece by piece is
        // moved a few times in all, not once per step.
        if (end > FCapacity)
            SetCapacity(std::max(end, FCapacity + FCapacity / 2));
    } catch (const EStreamError& e) {
        // A failed growth becomes the QIODevice failure, -1 with the message, instead of an
        // exception passing through QIODevice's caller.
        setErrorString(e.Message());
        return -1;
    }
    std::memcpy(FMemory + at, AData, size_t(ASize));
    if (end > FSize)
        FSize = end;
    return ASize;
}

// TCountingStream ------------------------------------------------------------

TCountingStream::TCountingStream(QIODevice* AStream, bool AOwnsStream) : TbwStreamDecorator(AStream, AOwnsStream)
{
    // Opened with the decorated stream's own mode, so it reads or writes only as that stream
    // allows.
    open(AStream->openMode() | QIODevice::Unbuffered);
}

QString TCountingStream::SeekRefusal() const
{
    return bwFormat(QString::fromLatin1(SNotImplemented), {QStringLiteral("TCountingStream.Seek")});
}

qint64 TCountingStream::readData(char* AData, qint64 AMaxSize)
{
    return Guarded([&] {
        const qint64 n = StreamRead(*Stream(), AData, AMaxSize);
        FTotalRead += n;
        FPos += n;
        return n;
    });
}

qint64 TCountingStream::writeData(const char* AData, qint64 ASize)
{
    return Guarded([&] {
        StreamWrite(*Stream(), AData, ASize);
        FTotalWritten += ASize;
        FPos += ASize;
        FFarPos = qMax(FFarPos, FPos);
        return ASize;
    });
}

// SuperStream ----------------------------------------------------------------

std::unique_ptr<QIODevice> SuperStream(const QString& AFileName, QIODevice::OpenMode AMode)
{
    if (AFileName.isEmpty()) {
        // QTemporaryFile replaces the XXXXXX with a unique part, and open() creates the file
        // read-write.
        auto temp = std::make_unique<QTemporaryFile>(UserTempFolder() + QStringLiteral("/~TSSSXXXXXX"));
        if (!temp->open())
            RaiseAppError(QStringLiteral("Cannot create a temporary file. %s"), {temp->errorString()});
        return temp;
    }
    auto file = std::make_unique<QFile>(AFileName);
    if (!file->open(AMode))
        RaiseAppError(QStringLiteral("Cannot open the file \"%s\". %s"), {AFileName, file->errorString()});
    return file;
}

qint64 CopyStream(QIODevice& ASource, QIODevice& ATarget, qint64 ABufSize)
{
    // A buffer of at least one byte, so an ABufSize of 0 or less still copies.
    std::vector<char> buf(size_t(qMax<qint64>(ABufSize, 1)));
    qint64 total = 0;
    for (;;) {
        const qint64 n = StreamRead(ASource, buf.data(), qint64(buf.size()));
        if (n <= 0)
            break;
        StreamWrite(ATarget, buf.data(), n);
        total += n;
        // A read shorter than the buffer is taken as the source's end, which saves one more read
        // that would return 0.
        if (n < qint64(buf.size()))
            break;
    }
    return total;
}
