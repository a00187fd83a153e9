#include "store/kbd/bwZipWavPack.h"

#include <wavpack/wavpack.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/base/bwExc.h"

namespace {

// The packed bytes as the stream WavPack reads.
struct TMemStream {
    const QByteArray* Data;
    qint64 Pos = 0;
};

TMemStream& S(void* AId) { return *static_cast<TMemStream*>(AId); }

int32_t ReadBytes(void* AId, void* AData, int32_t ACount)
{
    TMemStream& s = S(AId);
    const qint64 take = std::clamp<qint64>(s.Data->size() - s.Pos, 0, ACount);
    if (take > 0)
        std::memcpy(AData, s.Data->constData() + s.Pos, size_t(take));
    s.Pos += take;
    return int32_t(take);
}
int32_t WriteBytes(void*, void*, int32_t) { return 0; }
int64_t GetPos(void* AId) { return S(AId).Pos; }
int SetPosAbs(void* AId, int64_t APos)
{
    TMemStream& s = S(AId);
    if (APos < 0 || APos > s.Data->size())
        return -1;
    s.Pos = APos;
    return 0;
}
int SetPosRel(void* AId, int64_t ADelta, int AMode)
{
    TMemStream& s = S(AId);
    const qint64 base = AMode == SEEK_SET ? 0 : AMode == SEEK_END ? s.Data->size() : s.Pos;
    return SetPosAbs(AId, base + ADelta);
}
// WavPack pushes back only the byte it has just read, which the immutable
// input still holds.
int PushBackByte(void* AId, int AByte)
{
    TMemStream& s = S(AId);
    if (s.Pos == 0)
        return EOF;
    --s.Pos;
    return AByte;
}
int64_t GetLength(void* AId) { return S(AId).Data->size(); }
int CanSeek(void*) { return 1; }
int Truncate(void*) { return -1; }
int Close(void*) { return 0; }

}  // namespace

QByteArray WavPackToFileBytes(const QByteArray& APacked, qint64 AMaxSize)
{
    WavpackStreamReader64 reader{ReadBytes, WriteBytes, GetPos, SetPosAbs, SetPosRel,
                                 PushBackByte, GetLength, CanSeek, Truncate, Close};
    TMemStream stream{&APacked};
    char error[128] = {};
    WavpackContext* ctx = WavpackOpenFileInputEx64(&reader, &stream, nullptr, error, OPEN_WRAPPER, 0);
    if (!ctx)
        RaiseAppError(QStringLiteral("WavPack: %s"), {QString::fromLatin1(error)});
    struct TCloser {
        WavpackContext* C;
        ~TCloser() { WavpackCloseFile(C); }
    } closer{ctx};

    QByteArray out;
    const auto append = [&](const char* AData, qint64 ASize) {
        if (AMaxSize >= 0 && out.size() + ASize > AMaxSize)
            RaiseAppError(QStringLiteral("More data than the item's size"));
        out.append(AData, qsizetype(ASize));
    };
    const auto takeWrapper = [&] {
        const uint32_t n = WavpackGetWrapperBytes(ctx);
        if (n > 0)
            append(reinterpret_cast<const char*>(WavpackGetWrapperData(ctx)), n);
        WavpackFreeWrapper(ctx);
    };
    takeWrapper();

    const int channels = WavpackGetNumChannels(ctx);
    const int bytes = WavpackGetBytesPerSample(ctx);
    if (channels < 1 || bytes < 1 || bytes > 4)
        RaiseAppError(QStringLiteral("WavPack: unsupported sample layout"));
    constexpr uint32_t Frames = 4096;
    std::vector<int32_t> samples(size_t(Frames) * size_t(channels));
    QByteArray packed;
    for (;;) {
        const uint32_t got = WavpackUnpackSamples(ctx, samples.data(), Frames);
        if (got == 0)
            break;
        const size_t values = size_t(got) * size_t(channels);
        packed.resize(qsizetype(values) * bytes);
        char* p = packed.data();
        for (size_t i = 0; i < values; ++i) {
            const uint32_t v = bytes == 1 ? uint32_t(samples[i] + 128) : uint32_t(samples[i]);
            for (int b = 0; b < bytes; ++b)
                *p++ = char((v >> (8 * b)) & 0xFF);
        }
        append(packed.constData(), packed.size());
    }
    if (WavpackGetNumErrors(ctx) > 0)
        RaiseAppError(QStringLiteral("WavPack: damaged blocks"));
    // The trailer is read with the last block; a stream that was not read
    // to its end keeps it further on.
    if (WavpackGetWrapperBytes(ctx) == 0)
        WavpackSeekTrailingWrapper(ctx);
    takeWrapper();
    return out;
}
