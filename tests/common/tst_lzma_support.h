#pragma once
// Data and devices shared by the codec tests.

#include <QBuffer>
#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QRandomGenerator>
#include <algorithm>
#include <cstring>

#include "common/codec/bwStreamDecorator.h"

// Buffers opened for reading given bytes, and for writing.
class TReadBuffer : public QBuffer {
public:
    explicit TReadBuffer(const QByteArray& AData)
    {
        setData(AData);
        open(QIODevice::ReadOnly);
    }
};

class TWriteBuffer : public QBuffer {
public:
    TWriteBuffer() { open(QIODevice::WriteOnly); }
};

// Writes AData to ADevice in pieces of the given sizes (cycled).
inline void WriteInPieces(QIODevice& ADevice, const QByteArray& AData, const QList<int>& APieces)
{
    qint64 at = 0;
    for (int i = 0; at < AData.size(); ++i) {
        const qint64 n = qMin<qint64>(APieces[i % APieces.size()], AData.size() - at);
        StreamWrite(ADevice, AData.constData() + at, n);
        at += n;
    }
}

// Sizes around the block and buffer boundaries of the codecs.
inline const qint64 CodecTestSizes[] = {0, 1, 15, 16, 17, 65535, 65536, 65537, 1048576};

enum class TDataKind { Random, Text };

inline QByteArray MakeTestData(qint64 ASize, TDataKind AKind, quint32 ASeed = 7)
{
    QByteArray data(ASize, Qt::Uninitialized);
    QRandomGenerator rng(ASeed);
    if (AKind == TDataKind::Random) {
        for (qint64 i = 0; i < ASize; ++i)
            data[i] = char(rng.generate() & 0xFF);
        return data;
    }
    static const char* const words[] = {"vellum ", "book ", "note ", "the ", "of ", "index\r\n", "编辑 ", "search ",
                                        "42 ", "and "};
    qint64 i = 0;
    while (i < ASize) {
        const char* w = words[rng.bounded(10)];
        for (; *w && i < ASize; ++w)
            data[i++] = *w;
    }
    return data;
}

// A device that fails once AFailAfter bytes have gone through it (written or
// read), as a full disk or a broken source would.
class TFailingDevice : public QIODevice {
public:
    TFailingDevice(qint64 AFailAfter, const QByteArray& AContent = QByteArray())
        : FFailAfter(AFailAfter), FContent(AContent)
    {
        open(QIODevice::ReadWrite | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }
    QByteArray Written;

protected:
    qint64 readData(char* AData, qint64 AMaxSize) override
    {
        const qint64 n = qMin(AMaxSize, FFailAfter - FDone);
        if (n <= 0) {
            setErrorString(QStringLiteral("device failed"));
            return -1;
        }
        const qint64 take = qMin<qint64>(n, FContent.size() - FDone);
        memcpy(AData, FContent.constData() + FDone, size_t(take));
        FDone += take;
        return take;
    }
    qint64 writeData(const char* AData, qint64 ASize) override
    {
        const qint64 n = qMin(ASize, FFailAfter - FDone);
        if (n <= 0) {
            setErrorString(QStringLiteral("device failed"));
            return -1;
        }
        Written.append(AData, n);
        FDone += n;
        return n;
    }

private:
    qint64 FFailAfter;
    qint64 FDone = 0;
    QByteArray FContent;
};

// A sequential source that hands out at most AChunk bytes per read, as a pipe
// or a layered stream may.
class TTrickleDevice : public QIODevice {
public:
    TTrickleDevice(const QByteArray& AContent, qint64 AChunk) : FContent(AContent), FChunk(AChunk)
    {
        open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    }
    bool isSequential() const override { return true; }

protected:
    qint64 readData(char* AData, qint64 AMaxSize) override
    {
        const qint64 n = std::min({AMaxSize, FChunk, qint64(FContent.size()) - FPos});
        memcpy(AData, FContent.constData() + FPos, size_t(n));
        FPos += n;
        return n;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    QByteArray FContent;
    qint64 FChunk;
    qint64 FPos = 0;
};
