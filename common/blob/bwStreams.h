#pragma once
// Small streams the blob store works with: a memory stream that grows by
// half at least, a counting layer, and the buffered file or temporary-file
// stream that collects a writer's input.

#include <QIODevice>
#include <QString>
#include <memory>

#include "common/base/bwExc.h"
#include "common/codec/bwStreamDecorator.h"

class EStreamError : public EbwException {
public:
    using EbwException::EbwException;
    QString ClassName() const override { return QStringLiteral("EStreamError"); }
};

// A random-access memory stream. Its capacity is kept in steps of 65,536
// bytes (a requested capacity above 0 is rounded up to the next multiple; 0
// frees the memory); a write past it grows it by half at least, so a growing
// stream is not copied on every write. Failure to
// grow raises EStreamError "Out of memory while expanding memory stream".
// Opened for reading and writing when made.
class TbwMemoryStream : public QIODevice {
public:
    static constexpr qint64 MemoryDelta = 65536;

    TbwMemoryStream();
    ~TbwMemoryStream() override;
    TbwMemoryStream(const TbwMemoryStream&) = delete;
    TbwMemoryStream& operator=(const TbwMemoryStream&) = delete;

    // A stream loaded with the whole file and rewound. The file must exist
    // ("Please Specify an Exists File").
    static std::unique_ptr<TbwMemoryStream> Create2(const QString& AFileName);

    char* Memory() { return FMemory; }
    const char* Memory() const { return FMemory; }
    qint64 Capacity() const { return FCapacity; }
    void SetCapacity(qint64 ANewCapacity);
    // Sets the size (growing the capacity as needed); the position is kept
    // within the new size.
    void SetSize(qint64 ANewSize);
    // Appends the rest of ASource; the bytes copied. A source of known size
    // is made room for once.
    qint64 CopyFrom(QIODevice& ASource);
    void LoadFromFile(const QString& AFileName);

    bool isSequential() const override { return false; }
    qint64 size() const override { return FSize; }

protected:
    qint64 readData(char* AData, qint64 AMaxSize) override;
    qint64 writeData(const char* AData, qint64 ASize) override;

private:
    char* FMemory = nullptr;
    qint64 FCapacity = 0;
    qint64 FSize = 0;
};

// A pass-through layer that counts the bytes read and written through it and
// the farthest position a write reached.
class TCountingStream : public TbwStreamDecorator {
public:
    TCountingStream(QIODevice* AStream, bool AOwnsStream);

    qint64 TotalRead() const { return FTotalRead; }
    qint64 TotalWritten() const { return FTotalWritten; }
    qint64 FarPos() const { return FFarPos; }
    qint64 pos() const override { return FPos; }

protected:
    QString SeekRefusal() const override;
    qint64 readData(char* AData, qint64 AMaxSize) override;
    qint64 writeData(const char* AData, qint64 ASize) override;

private:
    qint64 FTotalRead = 0;
    qint64 FTotalWritten = 0;
    qint64 FFarPos = 0;
    qint64 FPos = 0;
};

// A buffered file stream over AFileName opened with AMode; or, with an empty
// name, over a new temporary file "~TSSS..." in the program's private
// temporary folder (created exclusively, read-write, deleted when the stream
// is freed). Raises EbwException when the file cannot be opened.
std::unique_ptr<QIODevice> SuperStream(const QString& AFileName, QIODevice::OpenMode AMode);

// Copies the rest of ASource into ATarget in steps of ABufSize bytes; the
// bytes copied. Raises on a failed read or write.
qint64 CopyStream(QIODevice& ASource, QIODevice& ATarget, qint64 ABufSize = 65536);
