#pragma once
// Streaming LZMA in the program's framing (see AbLZMA.h).
//
// TAbLZMACompressionStream is write-only: the caller's writes are gathered in
// 32 KB blocks and encoded by a worker thread, so writing and encoding
// overlap. The header goes out on the caller's thread before the worker
// starts; while the worker runs the caller must not touch the output device.
// Finish() ends the input, waits for the worker and settles the size field;
// it raises when the encoding failed. A stream deleted without Finish()
// finishes quietly (failures go to the log), except while an exception
// unwinds: then the encoding is abandoned and the size field left alone.
//
// TAbLZMADecompressionStream is read-only: it reads the header, then decodes
// on demand: large reads straight into the caller's buffer, small ones from a
// 32 KB read-ahead. When deleted it leaves a random-access source right behind
// the compressed data it used, and hands its coder to the next stream made on
// the thread that deletes it: a search reads thousands of small bodies in a
// row, and setting up a new coder for each cost as much as decoding some.
//
// TAbLZMADecompressionSink is write-only and the other way round: what is
// written to it is a whole stream in the program's framing, header first,
// and it decodes as the bytes arrive into the device it wraps, so a stream
// that comes out of another reader (an archive item) needs no copy of its
// own. Finish() says the input has ended.

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#include "common/codec/bwStreamDecorator.h"

struct TLzmaCoder;

class TAbLZMACompressionStream : public TbwStreamDecorator {
public:
    // ATotalWillWritten: the size for the header. 0 asks for the real size to
    // be written into it when finishing (the output must be seekable then), a
    // positive size must match what is written, a negative one is stored as it
    // stands (-1: the reader learns the size elsewhere).
    TAbLZMACompressionStream(QIODevice* AOutputStream, int ACompressionLevel, int ADictionarySize,
                             bool AOwnsStream, qint32 ATotalWillWritten);
    // Level 5 with a dictionary of 65,536 bytes.
    TAbLZMACompressionStream(QIODevice* AOutputStream, bool AOwnsStream, qint32 ATotalWillWritten);
    ~TAbLZMACompressionStream() override;

    static constexpr int BlockSize = 32768;

    // Ends the input; a second call does nothing.
    void NoMoreDataToCompress();
    // Ends the input, waits for the worker and returns the encoding's result
    // code (0 success); later calls return the same result at once.
    int WaitForCompressionToFinish();
    // True while the worker runs.
    bool IsBusy() const;
    // WaitForCompressionToFinish, raising for a failed encoding, then settles
    // the size field. Later calls do nothing.
    void Finish();

    qint64 TotalBytesWritten() const { return FTotalBytesWritten; }
    // The bytes written so far; seeking answers only that position.
    qint64 pos() const override { return FTotalBytesWritten; }

protected:
    QString SeekRefusal() const override;
    qint64 readData(char* AData, qint64 AMaxSize) override;
    qint64 writeData(const char* AData, qint64 ASize) override;

private:
    void Start(int ALevel, int ADictSize, qint32 ATotalWillWritten);
    void Execute() noexcept;
    void Abandon() noexcept;
    void QueueCurrent();  // under FLock

    std::unique_ptr<TLzmaCoder> FCoder;
    std::thread FCompressionThread;
    mutable std::mutex FLock;
    std::condition_variable FPendingWork;
    std::deque<QByteArray> FQueuedData;  // full blocks, oldest first
    bool FInputEnded = false;            // guarded by FLock
    bool FAbandon = false;               // guarded by FLock
    QByteArray FCurrentBlock;            // being filled; the writer's own
    int FCurrentFill = 0;
    int FCompressionErrorCode = 0;
    std::exception_ptr FCompressionError;  // what failed inside the worker
    bool FWaited = false;
    bool FFinished = false;
    qint64 FOutputStreamHeaderSizeFieldPosition = 0;
    qint64 FTotalBytesWritten = 0;
    qint32 FTotalWillWritten = 0;
    int FUncaughtAtCreate = 0;
};

class TAbLZMADecompressionStream : public TbwStreamDecorator {
public:
    // Reads the header from ASourceStream. A stored size of -1 needs a
    // positive AUncompressedSize; any other stored size wins over it.
    TAbLZMADecompressionStream(QIODevice* ASourceStream, bool AOwnsStream, qint32 AUncompressedSize);
    ~TAbLZMADecompressionStream() override;

    static constexpr int CompressedBufferSize = 16384;
    static constexpr int ReadAheadSize = 32768;
    // A coder whose window is at most this large is kept for the next stream
    // of its thread; smaller windows are rounded up to a power of two of at
    // least 64 KiB, so that bodies of different sizes share one window.
    static constexpr quint32 KeptWindowLimit = 1u << 20;
    // How many coders the streams of the calling thread have set up from
    // scratch so far (one kept coder serves a whole series of streams).
    static qint64 CodersMadeOnThread();

    qint64 size() const override { return FUncompressedSize; }
    qint64 bytesAvailable() const override;
    // The bytes handed out so far; seeking answers only that position.
    qint64 pos() const override;

protected:
    QString SeekRefusal() const override;
    qint64 readData(char* AData, qint64 AMaxSize) override;
    qint64 writeData(const char* AData, qint64 ASize) override;

private:
    qint64 Decode(char* AData, qint64 ACount);

    std::unique_ptr<TLzmaCoder> FLzmaState;
    bool FKeepCoder = false;
    QByteArray FCompressedDataBuffer;
    QByteArray FUncompressedDataBuffer;
    int FReadBufferSize = 0;
    int FReadBufferAvailableBytes = 0;
    bool FSourceEnded = false;
    qint64 FUncompressedSize = 0;
    qint64 FBytesDecompressed = 0;
};

class TAbLZMADecompressionSink : public TbwStreamDecorator {
public:
    // ATarget receives the decoded data.
    TAbLZMADecompressionSink(QIODevice* ATarget, bool AOwnsStream);
    ~TAbLZMADecompressionSink() override;

    static constexpr int OutputBufferSize = 1 << 20;

    // Raises unless the data gave exactly the size the header announced
    // (lzcInputEof when it ended short or the header is incomplete). Without
    // a size the data ends with its input or at an end marker. Bytes after
    // the end of the data are not decoded.
    void Finish();

    // The size the header announced (-1: none, or the header is not in yet).
    qint64 AnnouncedSize() const { return FAnnouncedSize; }
    qint64 DecodedSize() const { return FDecoded; }
    // Bytes written after the end of the data.
    qint64 UnusedSize() const { return FUnused; }
    // The bytes taken so far; seeking answers only that position.
    qint64 pos() const override { return FTaken; }

protected:
    QString SeekRefusal() const override;
    qint64 readData(char* AData, qint64 AMaxSize) override;
    qint64 writeData(const char* AData, qint64 ASize) override;

private:
    void Start();
    void Decode(const char* AData, qint64 ASize);

    std::unique_ptr<TLzmaCoder> FCoder;
    QByteArray FHeader;
    QByteArray FOutput;
    qint64 FAnnouncedSize = -1;
    qint64 FDecoded = 0;
    qint64 FTaken = 0;
    qint64 FUnused = 0;
    bool FEnded = false;
};
