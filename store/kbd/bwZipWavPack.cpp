#include "store/kbd/bwZipWavPack.h"

#include <wavpack/wavpack.h>

#include <QByteArray>
#include <algorithm>
#include <cstdio>
#include <exception>
#include <vector>

#include "common/base/bwExc.h"

namespace {

// The packed bytes as the stream WavPack reads. The library is C: a failure
// of ARead is kept here and raised once the library call has returned.
struct TPackedStream {
    qint64 Size;
    const TWavPackRead* Read;
    qint64 Pos = 0;
    std::exception_ptr Failure;
};

TPackedStream& S(void* AId) { return *static_cast<TPackedStream*>(AId); }

int32_t ReadBytes(void* AId, void* AData, int32_t ACount)
{
    TPackedStream& s = S(AId);
    if (s.Failure)
        return 0;
    const qint64 take = std::clamp<qint64>(s.Size - s.Pos, 0, ACount);
    if (take > 0) {
        try {
            (*s.Read)(s.Pos, static_cast<char*>(AData), take);
        } catch (...) {
            s.Failure = std::current_exception();
            return 0;
        }
    }
    s.Pos += take;
    return int32_t(take);
}
int32_t WriteBytes(void*, void*, int32_t) { return 0; }
int64_t GetPos(void* AId) { return S(AId).Pos; }
int SetPosAbs(void* AId, int64_t APos)
{
    TPackedStream& s = S(AId);
    if (APos < 0 || APos > s.Size)
        return -1;
    s.Pos = APos;
    return 0;
}
int SetPosRel(void* AId, int64_t ADelta, int AMode)
{
    TPackedStream& s = S(AId);
    const qint64 base = AMode == SEEK_SET ? 0 : AMode == SEEK_END ? s.Size : s.Pos;
    return SetPosAbs(AId, base + ADelta);
}
// WavPack pushes back only the byte it has just read, which a second read
// at the same place gives again.
int PushBackByte(void* AId, int AByte)
{
    TPackedStream& s = S(AId);
    if (s.Pos == 0)
        return EOF;
    --s.Pos;
    return AByte;
}
int64_t GetLength(void* AId) { return S(AId).Size; }
int CanSeek(void*) { return 1; }
int Truncate(void*) { return -1; }
int Close(void*) { return 0; }

// Header and trailer of a sound file are a few KB; a stream that piles up
// more wrapper than this is not one.
constexpr uint32_t MaxWrapperBytes = 16 * 1024 * 1024;
// Values decoded per call, whatever the channel count.
constexpr uint32_t ValuesPerCall = 65536;

}  // namespace

void WavPackToFile(qint64 APackedSize, const TWavPackRead& ARead, const TWavPackPut& APut)
{
    WavpackStreamReader64 reader{ReadBytes, WriteBytes, GetPos, SetPosAbs, SetPosRel,
                                 PushBackByte, GetLength, CanSeek, Truncate, Close};
    TPackedStream stream{APackedSize, &ARead};
    const auto readFailed = [&] {
        if (stream.Failure)
            std::rethrow_exception(stream.Failure);
    };
    char error[128] = {};
    WavpackContext* ctx = WavpackOpenFileInputEx64(&reader, &stream, nullptr, error, OPEN_WRAPPER, 0);
    readFailed();
    if (!ctx)
        RaiseAppError(QStringLiteral("WavPack: %s"), {QString::fromLatin1(error)});
    struct TCloser {
        WavpackContext* C;
        ~TCloser() { WavpackCloseFile(C); }
    } closer{ctx};

    const auto takeWrapper = [&] {
        const uint32_t n = WavpackGetWrapperBytes(ctx);
        if (n > 0)
            APut(reinterpret_cast<const char*>(WavpackGetWrapperData(ctx)), n);
        WavpackFreeWrapper(ctx);
    };
    takeWrapper();

    const int channels = WavpackGetNumChannels(ctx);
    const int bytes = WavpackGetBytesPerSample(ctx);
    if (channels < 1 || bytes < 1 || bytes > 4)
        RaiseAppError(QStringLiteral("WavPack: unsupported sample layout"));
    const uint32_t frames = std::max<uint32_t>(1, ValuesPerCall / uint32_t(channels));
    std::vector<int32_t> samples(size_t(frames) * size_t(channels));
    QByteArray piece(qsizetype(samples.size()) * bytes, Qt::Uninitialized);
    for (;;) {
        const uint32_t got = WavpackUnpackSamples(ctx, samples.data(), frames);
        readFailed();
        // The trailer rides with the last block and is kept until the end.
        if (WavpackGetWrapperBytes(ctx) > MaxWrapperBytes)
            RaiseAppError(QStringLiteral("WavPack: damaged blocks"));
        if (got == 0)
            break;
        const size_t values = size_t(got) * size_t(channels);
        char* p = piece.data();
        for (size_t i = 0; i < values; ++i) {
            const uint32_t v = bytes == 1 ? uint32_t(samples[i] + 128) : uint32_t(samples[i]);
            for (int b = 0; b < bytes; ++b)
                *p++ = char((v >> (8 * b)) & 0xFF);
        }
        APut(piece.constData(), qint64(values) * bytes);
    }
    if (WavpackGetNumErrors(ctx) > 0)
        RaiseAppError(QStringLiteral("WavPack: damaged blocks"));
    // A stream that was not read to its end keeps the trailer further on.
    if (WavpackGetWrapperBytes(ctx) == 0)
        WavpackSeekTrailingWrapper(ctx);
    readFailed();
    takeWrapper();
}
