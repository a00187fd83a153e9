/*
 * Streams that LZMA-compress into, or decompress from, another QIODevice in the program's framing.
 * The compression stream gathers writes into blocks that a worker thread, started at construction,
 * encodes and writes to the target; both sides share a queue, flags and the result under FLock.
 * NoMoreDataToCompress, WaitForCompressionToFinish or Finish end the input before the thread is
 * joined. The decompression stream reads the header when built and pulls compressed input as it is
 * read, passing a kept decoder on to the next stream on its thread. The sink is the push form:
 * bytes written to it are decoded into the target as they arrive.
 */
#include "common/codec/AbLZMAStream.h"

#include <QtEndian>
#include <cstring>
#include <limits>

#include "common/base/bwLogger.h"
#include "common/codec/AbLZMA.h"
#include "common/codec/AbLZMACoder.h"

namespace {
// The encoder's output buffer: compressed bytes reach the target in pieces of at most this size.
constexpr int OutputChunkSize = 65536;
// keptWindow starts doubling here, so every kept window is a power of two of at least 64 KiB.
constexpr quint32 SmallestKeptWindow = 1u << 16;

// What a decompression stream leaves for the next one on its thread.
struct TSpareDecoder {
    std::unique_ptr<TLzmaCoder> Coder;
    QByteArray Input;
    // Counts only coders made fresh, never reused ones, so a caller can see whether reuse
    // happened.
    qint64 CodersMade = 0;
};
// At most one spare per thread; being thread_local, it is handed over without a lock.
thread_local TSpareDecoder tlSpareDecoder;

// Rounds the window the data needs (the header's dictionary, capped by a known size) up to a power
// of two. For example, a 16 MiB dictionary with size 100000 needs 100000, so 65536 doubles once to
// 131072; size 0 gives 65536.
quint32 keptWindow(const uchar* AProps, qint64 ASize)
{
    qint64 needed = qFromLittleEndian<quint32>(AProps + 1);
    if (ASize >= 0)
        needed = qMin(needed, ASize);
    quint32 window = SmallestKeptWindow;
    while (window < needed && window <= TAbLZMADecompressionStream::KeptWindowLimit)
        window *= 2;
    // 0 means the data needs more than KeptWindowLimit: that coder is neither reused nor kept.
    return window <= TAbLZMADecompressionStream::KeptWindowLimit ? window : 0;
}
}  // namespace

// Compression -----------------------------------------------------------------

TAbLZMACompressionStream::TAbLZMACompressionStream(QIODevice* AOutputStream, int ACompressionLevel,
                                                   int ADictionarySize, bool AOwnsStream, qint32 ATotalWillWritten)
    : TbwStreamDecorator(AOutputStream, AOwnsStream)
{
    Start(ACompressionLevel, ADictionarySize, ATotalWillWritten);
}

TAbLZMACompressionStream::TAbLZMACompressionStream(QIODevice* AOutputStream, bool AOwnsStream,
                                                   qint32 ATotalWillWritten)
    : TbwStreamDecorator(AOutputStream, AOwnsStream)
{
    // Preset 5 with the short form's 64 KiB dictionary.
    Start(5, int(LzmaStreamDictSize), ATotalWillWritten);
}

void TAbLZMACompressionStream::Start(int ALevel, int ADictSize, qint32 ATotalWillWritten)
{
    // Lets the destructor tell unwinding that began after construction from normal destruction.
    FUncaughtAtCreate = std::uncaught_exceptions();
    FTotalWillWritten = ATotalWillWritten;
    if (ADictSize <= 0)
        LzmaCheck(lzcParamError);
    FCoder = std::make_unique<TLzmaCoder>();
    try {
        // Only a positive promised size lets a small input use a smaller window; 0 and -1 pass as
        // unknown.
        LzmaInitEncoder(*FCoder, ALevel, quint32(ADictSize), ATotalWillWritten > 0 ? ATotalWillWritten : -1);
    } catch (const EAbLZMAException& e) {
        if (e.Code() == lzcMemError)
            RaiseAppError(QStringLiteral("Unable to allocate memory for the LZMA compressor."));
        throw;
    }
    QIODevice& out = *Stream();
    // The real size can only be written in where the output can seek back.
    Verify(ATotalWillWritten != 0 || !out.isSequential());
    const QByteArray props = LzmaMakeProps(quint32(ADictSize));
    StreamWrite(out, props.constData(), props.size());
    // Remembered only on random-access output; Finish seeks back here.
    FOutputStreamHeaderSizeFieldPosition = out.isSequential() ? -1 : out.pos();
    QByteArray sizeField;
    // The field holds ATotalWillWritten as given: the promised size, the 0 placeholder or -1.
    LzmaAppendSize(sizeField, ATotalWillWritten);
    StreamWrite(out, sizeField.constData(), sizeField.size());

    FCurrentBlock = QByteArray(BlockSize, Qt::Uninitialized);
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
    // Started only after the header is written, so the worker's compressed bytes on the same
    // device always follow it.
    FCompressionThread = std::thread([this] { Execute(); });
}

TAbLZMACompressionStream::~TAbLZMACompressionStream()
{
    if (!FFinished) {
        // An exception in flight since construction means the data is incomplete: drop it rather
        // than finish a stream nobody wants.
        if (std::uncaught_exceptions() > FUncaughtAtCreate) {
            Abandon();
        } else {
            try {
                // Finish can raise, and a destructor must not; the error is only logged.
                Finish();
            } catch (const std::exception& e) {
                if (logger())
                    logger()->LogExc(e, "TAbLZMACompressionStream destroyed unfinished");
            }
        }
    }
    if (FCompressionThread.joinable())
        FCompressionThread.join();
}

void TAbLZMACompressionStream::Abandon() noexcept
{
    {
        std::lock_guard<std::mutex> l(FLock);
        FAbandon = true;
        FInputEnded = true;
        FQueuedData.clear();
    }
    FPendingWork.notify_one();
    if (FCompressionThread.joinable())
        FCompressionThread.join();
    // Both flags set, so neither WaitForCompressionToFinish nor the destructor will join or finish
    // again.
    FWaited = true;
    FFinished = true;
}

// Callers hold FLock. The block is left null, which is how writeData refuses writes after
// NoMoreDataToCompress; writeData itself puts a new block in place.
void TAbLZMACompressionStream::QueueCurrent()
{
    if (FCurrentFill > 0) {
        FCurrentBlock.resize(FCurrentFill);
        // Once abandoned, the worker takes no more input, so the data is dropped.
        if (!FAbandon)
            FQueuedData.push_back(std::move(FCurrentBlock));
    }
    FCurrentBlock = QByteArray();
    FCurrentFill = 0;
}

qint64 TAbLZMACompressionStream::writeData(const char* AData, qint64 ASize)
{
    return Guarded([&]() -> qint64 {
        if (FCurrentBlock.isNull())
            RaiseAppError(QStringLiteral("Write may not be called after NoMoreDataToCompress."));
        if (ASize <= 0)
            return 0;
        const qint64 room = BlockSize - FCurrentFill;
        // A write only fills the block while strictly smaller than the room left. With 10 bytes of
        // room, a 10-byte write takes the else branch: the full block is queued at once and the
        // next starts empty.
        if (ASize < room) {
            std::memcpy(FCurrentBlock.data() + FCurrentFill, AData, size_t(ASize));
            FCurrentFill += int(ASize);
        } else {
            std::memcpy(FCurrentBlock.data() + FCurrentFill, AData, size_t(room));
            FCurrentFill = BlockSize;
            const qint64 rest = ASize - room;
            QByteArray next(BlockSize, Qt::Uninitialized);
            QByteArray extra;
            // A remainder of a block or more is queued whole as its own block, so a 3-block write
            // into an empty block queues one block plus one of two blocks, leaving an empty
            // current block.
            if (rest < BlockSize) {
                std::memcpy(next.data(), AData + room, size_t(rest));
            } else {
                extra = QByteArray(AData + room, rest);
            }
            {
                std::lock_guard<std::mutex> l(FLock);
                QueueCurrent();
                if (!extra.isEmpty() && !FAbandon)
                    FQueuedData.push_back(std::move(extra));
            }
            FCurrentBlock = std::move(next);
            FCurrentFill = rest < BlockSize ? int(rest) : 0;
            // Wakes Execute for the block just queued.
            FPendingWork.notify_one();
        }
        // Counts every byte taken, including those still in the current block; Finish compares
        // this with the promised size.
        FTotalBytesWritten += ASize;
        return ASize;
    });
}

qint64 TAbLZMACompressionStream::readData(char*, qint64)
{
    return Refuse("The compression stream does not support reading.");
}

QString TAbLZMACompressionStream::SeekRefusal() const
{
    return QStringLiteral("The compression stream does not support seeking away from the current position.");
}

void TAbLZMACompressionStream::NoMoreDataToCompress()
{
    {
        std::lock_guard<std::mutex> l(FLock);
        // Repeated calls are harmless: the current block is queued only once.
        if (FInputEnded)
            return;
        QueueCurrent();
        FInputEnded = true;
    }
    FPendingWork.notify_one();
}

int TAbLZMACompressionStream::WaitForCompressionToFinish()
{
    NoMoreDataToCompress();
    // The thread is joined once; later calls only return the stored result.
    if (!FWaited) {
        if (FCompressionThread.joinable())
            FCompressionThread.join();
        FWaited = true;
    }
    return FCompressionErrorCode;
}

bool TAbLZMACompressionStream::IsBusy() const
{
    std::lock_guard<std::mutex> l(FLock);
    // True until Execute releases the coder's state with lzma_end, which it does under the same
    // lock.
    return FCoder && FCoder->S.internal != nullptr;
}

void TAbLZMACompressionStream::Finish()
{
    if (FFinished)
        return;
    // Set before waiting, so a Finish that raises is not repeated by the destructor.
    FFinished = true;
    // Raises the worker's code with the exception from a failed output write, if any.
    LzmaCheck(WaitForCompressionToFinish(), FCompressionError);
    if (FTotalWillWritten > 0) {
        Verify(FTotalWillWritten == FTotalBytesWritten, QString::fromUtf8("计划写入大小与实际写入大小不相等"));
    } else if (FTotalWillWritten == 0) {
        Verify(FTotalBytesWritten <= std::numeric_limits<qint32>::max());
        QIODevice& out = *Stream();
        const qint64 endPos = out.pos();
        // Seeks back to the size field recorded in Start, writes the real size, then returns to
        // the end so later writes to the device follow the compressed data.
        Verify(FOutputStreamHeaderSizeFieldPosition >= 0 && out.seek(FOutputStreamHeaderSizeFieldPosition));
        QByteArray sizeField;
        LzmaAppendSize(sizeField, qint32(FTotalBytesWritten));
        StreamWrite(out, sizeField.constData(), sizeField.size());
        Verify(out.seek(endPos));
    }
}

void TAbLZMACompressionStream::Execute() noexcept
{
    lzma_stream& s = FCoder->S;
    QByteArray out(OutputChunkSize, Qt::Uninitialized);
    s.next_out = reinterpret_cast<uint8_t*>(out.data());
    s.avail_out = size_t(out.size());
    int code = lzcOk;
    std::exception_ptr error;
    auto flushOut = [&] {
        StreamWrite(*Stream(), out.constData(), out.size() - qint64(s.avail_out));
        s.next_out = reinterpret_cast<uint8_t*>(out.data());
        s.avail_out = size_t(out.size());
    };
    try {
        for (bool end = false; !end;) {
            QByteArray block;
            {
                std::unique_lock<std::mutex> l(FLock);
                // Wakes for a queued block or the end of input; Abandon sets FInputEnded too, so
                // an abandoned stream always wakes.
                FPendingWork.wait(l, [this] { return !FQueuedData.empty() || FInputEnded; });
                if (FAbandon) {
                    code = lzcProgressError;
                    break;
                }
                if (!FQueuedData.empty()) {
                    block = std::move(FQueuedData.front());
                    FQueuedData.pop_front();
                } else {
                    // An empty queue after the end of input leaves an empty block; LZMA_FINISH
                    // then drains what the encoder still holds.
                    end = true;
                }
            }
            s.next_in = reinterpret_cast<const uint8_t*>(block.constData());
            s.avail_in = size_t(block.size());
            lzma_ret ret;
            do {
                ret = lzma_code(&s, end ? LZMA_FINISH : LZMA_RUN);
                if (ret != LZMA_OK && ret != LZMA_STREAM_END)
                    LzmaCheck(LzmaRetToCode(ret));
                // Output is written when the buffer fills and once more at the end of the stream.
                if (s.avail_out == 0 || ret == LZMA_STREAM_END)
                    flushOut();
            } while (end ? ret != LZMA_STREAM_END : s.avail_in > 0);
        }
    } catch (const EAbLZMAException& e) {
        code = e.Code();
    } catch (...) {
        // The output device failed: a short write to the encoder.
        code = lzcWriteError;
        error = std::current_exception();
    }
    std::lock_guard<std::mutex> l(FLock);
    FCompressionErrorCode = code;
    FCompressionError = error;
    // After a failure writeData and NoMoreDataToCompress keep accepting data, but QueueCurrent
    // drops it.
    if (code != lzcOk) {
        // Nobody will take further input; drop what is queued and what comes.
        FAbandon = true;
        FQueuedData.clear();
    }
    // Frees the encoder's state under the lock, which makes IsBusy report false.
    lzma_end(&s);
}

// Decompression -----------------------------------------------------------------

TAbLZMADecompressionStream::TAbLZMADecompressionStream(QIODevice* ASourceStream, bool AOwnsStream,
                                                       qint32 AUncompressedSize)
    : TbwStreamDecorator(ASourceStream, AOwnsStream)
{
    uchar header[LzmaHeaderSize] = {};  // a short read leaves no stale byte to decode
    if (StreamRead(*Stream(), reinterpret_cast<char*>(header), LzmaHeaderSize) < LzmaHeaderSize)
        LzmaCheck(lzcInputEof);
    // -1 means the size is not stored, so the caller must supply it; any other negative value is a
    // corrupt header.
    const qint32 stored = LzmaReadSize(header + LzmaPropsSize);
    if (stored == -1) {
        Verify(AUncompressedSize > 0,
               QString::fromUtf8("源压缩流没有保存压缩前的大小,需要将它作为参数传入"));
        FUncompressedSize = AUncompressedSize;
    } else {
        if (stored < 0)
            LzmaCheck(lzcDataError);
        FUncompressedSize = stored;
    }
    // Computed from the final size, so a caller-supplied size also decides the window.
    const quint32 window = keptWindow(header, FUncompressedSize);
    TSpareDecoder& spare = tlSpareDecoder;
    // A spare is taken only for data that would keep its coder; the spare's input buffer comes
    // along with it.
    if (window > 0 && spare.Coder) {
        FLzmaState = std::move(spare.Coder);
        FCompressedDataBuffer = std::move(spare.Input);
    } else {
        FLzmaState = std::make_unique<TLzmaCoder>();
        ++spare.CodersMade;
    }
    // The kept window is passed as the floor, so a reused coder keeps its allocation across data
    // of different sizes.
    LzmaInitDecoder(*FLzmaState, header, LzmaPropsSize, FUncompressedSize, window);
    FKeepCoder = window > 0;
    // A fresh stream, or a spare whose buffer differs in size, gets a buffer of
    // CompressedBufferSize.
    if (FCompressedDataBuffer.size() != CompressedBufferSize)
        FCompressedDataBuffer = QByteArray(CompressedBufferSize, Qt::Uninitialized);
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

TAbLZMADecompressionStream::~TAbLZMADecompressionStream()
{
    QIODevice* source = Stream();
    // Input already read into the coder but not decoded is given back by seeking, leaving a
    // random-access source right behind the compressed data.
    const size_t unused = FLzmaState ? FLzmaState->S.avail_in : 0;
    if (unused > 0 && !source->isSequential())
        source->seek(source->pos() - qint64(unused));
    // Whatever state it was left in, the next stream sets it up afresh.
    TSpareDecoder& spare = tlSpareDecoder;
    // Only one spare per thread: if the slot is full, this coder is simply destroyed.
    if (FKeepCoder && !spare.Coder) {
        spare.Coder = std::move(FLzmaState);
        spare.Input = std::move(FCompressedDataBuffer);
    }
}

qint64 TAbLZMADecompressionStream::CodersMadeOnThread()
{
    return tlSpareDecoder.CodersMade;
}

qint64 TAbLZMADecompressionStream::pos() const
{
    // Bytes decoded minus those still waiting in the read-ahead buffer are the bytes the caller
    // has read.
    return FBytesDecompressed - FReadBufferAvailableBytes;
}

qint64 TAbLZMADecompressionStream::bytesAvailable() const
{
    return FUncompressedSize - pos() + QIODevice::bytesAvailable();
}

QString TAbLZMADecompressionStream::SeekRefusal() const
{
    return QStringLiteral("Decompression streams do not support seeking away from the current position.");
}

qint64 TAbLZMADecompressionStream::writeData(const char*, qint64)
{
    return Refuse("Writing to a LZMA decompression stream is not supported.");
}

qint64 TAbLZMADecompressionStream::readData(char* AData, qint64 AMaxSize)
{
    return Guarded([&]() -> qint64 {
        if (AMaxSize <= 0)
            return 0;
        // The buffer holds FReadBufferSize decoded bytes, of which the last
        // FReadBufferAvailableBytes are unread.
        const char* ahead = FUncompressedDataBuffer.constData() + FReadBufferSize - FReadBufferAvailableBytes;
        if (FReadBufferAvailableBytes >= AMaxSize) {
            std::memcpy(AData, ahead, size_t(AMaxSize));
            FReadBufferAvailableBytes -= int(AMaxSize);
            return AMaxSize;
        }
        qint64 done = FReadBufferAvailableBytes;
        if (done > 0)
            std::memcpy(AData, ahead, size_t(done));
        FReadBufferAvailableBytes = 0;
        const qint64 rest = AMaxSize - done;
        // The probe for more at the end needs no read-ahead buffer.
        if (FBytesDecompressed >= FUncompressedSize)
            return done;
        // Large reads decode straight into the caller's memory; small ones decode ReadAheadSize
        // bytes once and serve following small reads from the buffer.
        if (rest > 1024)
            return done + Decode(AData + done, rest);
        if (FUncompressedDataBuffer.isNull())
            FUncompressedDataBuffer = QByteArray(ReadAheadSize, Qt::Uninitialized);
        FReadBufferSize = int(Decode(FUncompressedDataBuffer.data(), ReadAheadSize));
        const int take = int(qMin<qint64>(rest, FReadBufferSize));
        std::memcpy(AData + done, FUncompressedDataBuffer.constData(), size_t(take));
        FReadBufferAvailableBytes = FReadBufferSize - take;
        return done + take;
    });
}

qint64 TAbLZMADecompressionStream::Decode(char* AData, qint64 ACount)
{
    // Never asks for more than the declared size, so a short request near the end is trimmed.
    const qint64 count = qMin(ACount, FUncompressedSize - FBytesDecompressed);
    lzma_stream& s = FLzmaState->S;
    qint64 done = 0;
    while (done < count) {
        if (s.avail_in == 0 && !FSourceEnded) {
            const qint64 n = StreamRead(*Stream(), FCompressedDataBuffer.data(), CompressedBufferSize);
            s.next_in = reinterpret_cast<const uint8_t*>(FCompressedDataBuffer.constData());
            s.avail_in = size_t(n);
            // A read of 0 bytes marks the source ended, so it is not read again.
            FSourceEnded = n == 0;
        }
        const size_t inBefore = s.avail_in;
        s.next_out = reinterpret_cast<uint8_t*>(AData + done);
        s.avail_out = size_t(count - done);
        const lzma_ret ret = lzma_code(&s, LZMA_RUN);
        if (ret != LZMA_OK && ret != LZMA_STREAM_END)
            LzmaCheck(LzmaRetToCode(ret));
        const qint64 produced = qint64(count - done) - qint64(s.avail_out);
        done += produced;
        FBytesDecompressed += produced;
        // Without this the loop would spin forever on truncated or corrupt input: neither output
        // nor consumed input means no progress.
        if (done < count && (ret == LZMA_STREAM_END || (produced == 0 && inBefore == s.avail_in)))
            RaiseAppError(QStringLiteral("LZMA decompression data error"));
    }
    return done;
}

// Decoding as written --------------------------------------------------------

TAbLZMADecompressionSink::TAbLZMADecompressionSink(QIODevice* ATarget, bool AOwnsStream)
    : TbwStreamDecorator(ATarget, AOwnsStream)
{
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

TAbLZMADecompressionSink::~TAbLZMADecompressionSink() = default;

QString TAbLZMADecompressionSink::SeekRefusal() const
{
    return QStringLiteral("Decompression streams do not support seeking away from the current position.");
}

qint64 TAbLZMADecompressionSink::readData(char*, qint64)
{
    return Refuse("Reading from a LZMA decompression sink is not supported.");
}

qint64 TAbLZMADecompressionSink::writeData(const char* AData, qint64 ASize)
{
    return Guarded([&]() -> qint64 {
        qint64 rest = ASize;
        const char* data = AData;
        // Header bytes may arrive split across writes; they are gathered until all 9 are there.
        if (!FCoder) {
            const qint64 take = qMin<qint64>(rest, LzmaHeaderSize - FHeader.size());
            FHeader.append(data, take);
            data += take;
            rest -= take;
            if (FHeader.size() == LzmaHeaderSize)
                Start();
        }
        // Bytes after the end of the data are only counted, not decoded.
        if (FEnded)
            FUnused += rest;
        else if (FCoder && rest > 0)
            Decode(data, rest);
        // Reports the whole write as taken, header and unused bytes included.
        FTaken += ASize;
        return ASize;
    });
}

void TAbLZMADecompressionSink::Start()
{
    const auto* header = reinterpret_cast<const uchar*>(FHeader.constData());
    const qint32 size = LzmaReadSize(header + LzmaPropsSize);
    // -1 is the unknown size; other negative values are corrupt.
    if (size < -1)
        LzmaCheck(lzcDataError);
    auto coder = std::make_unique<TLzmaCoder>();
    LzmaInitDecoder(*coder, header, LzmaPropsSize, size);
    FCoder = std::move(coder);
    FAnnouncedSize = size;
    FOutput = QByteArray(OutputBufferSize, Qt::Uninitialized);
    // An announced size of 0 is complete at once, so all data written later counts as unused.
    FEnded = size == 0;
}

void TAbLZMADecompressionSink::Decode(const char* AData, qint64 ASize)
{
    lzma_stream& s = FCoder->S;
    s.next_in = reinterpret_cast<const uint8_t*>(AData);
    s.avail_in = size_t(ASize);
    while (!FEnded) {
        // With a known size the output is capped at what remains: announced 100 with 60 decoded
        // gives room 40, so the coder never writes past the size.
        const size_t room = size_t(
            FAnnouncedSize < 0 ? OutputBufferSize : qMin<qint64>(FAnnouncedSize - FDecoded, OutputBufferSize));
        s.next_out = reinterpret_cast<uint8_t*>(FOutput.data());
        s.avail_out = room;
        const lzma_ret ret = lzma_code(&s, LZMA_RUN);
        if (ret != LZMA_OK && ret != LZMA_STREAM_END)
            LzmaCheck(LzmaRetToCode(ret));
        const size_t produced = room - s.avail_out;
        if (produced > 0) {
            // A failure of the target is raised as lzcWriteError with the device's exception
            // inside.
            try {
                StreamWrite(*Stream(), FOutput.constData(), qint64(produced));
            } catch (...) {
                LzmaCheck(lzcWriteError, std::current_exception());
            }
            FDecoded += qint64(produced);
        }
        // The data ends at an end marker or at the announced size, whichever comes first.
        FEnded = ret == LZMA_STREAM_END || FDecoded == FAnnouncedSize;
        // Output room left over means the coder wants more input.
        if (s.avail_in == 0 && s.avail_out > 0)
            break;
    }
    // Input the coder did not take after the end counts as unused.
    FUnused += qint64(s.avail_in);
    // The pointer into the caller's buffer is cleared, since that buffer does not outlive the
    // write.
    s.next_in = nullptr;
    s.avail_in = 0;
}

void TAbLZMADecompressionSink::Finish()
{
    // A header never completed, or fewer bytes than announced, means the input ended early;
    // unknown-size data is not checked here.
    if (!FCoder || (FAnnouncedSize >= 0 && FDecoded < FAnnouncedSize))
        LzmaCheck(lzcInputEof);
}
