/*
 * Codes raw LZMA1 data with liblzma over QIODevices, in a layout of LzmaPropsSize props bytes,
 * then a 32-bit little-endian size field where -1 means unknown, then the coded bytes.
 * LzmaEncodeStream writes that header and codes its source to the end. LzmaDecodeStream reads the
 * header from the source, or takes the props and size given apart, and decodes. Every liblzma
 * result and every failing read or write passes through LzmaCheck, which raises EAbLZMAException
 * with a fixed text per code. The file and resource helpers open the devices and write each target
 * through QSaveFile, committing only after the coding returns.
 */
#include "common/codec/AbLZMA.h"

#include <QFile>
#include <QSaveFile>
#include <QtEndian>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/base/bwFormat.h"
#include "common/codec/AbLZMACoder.h"
#include "common/codec/bwStreamDecorator.h"
#include "common/util/bwSys.h"

// The exception and its texts ------------------------------------------------

QString EAbLZMAException::CodeText(int ACode)
{
    // Gives each lzc code its fixed message; a code outside the list is shown with its number.
    switch (ACode) {
    case lzcDataError: return QStringLiteral("LZMA Data Error.");
    case lzcMemError: return QStringLiteral("LZMA Memory Error.");
    case lzcCrcError: return QStringLiteral("LZMA CRC Error.");
    case lzcUnsupported: return QStringLiteral("LZMA \"Unsupported\" Error.");
    case lzcParamError: return QStringLiteral("LZMA Parameter Error.");
    case lzcInputEof: return QStringLiteral("LZMA Input EOF Error.");
    case lzcOutputEof: return QStringLiteral("LZMA Output EOF Error.");
    case lzcReadError: return QStringLiteral("LZMA Read Error.");
    case lzcWriteError: return QStringLiteral("LZMA Write Error.");
    case lzcProgressError: return QStringLiteral("LZMA Progress Error.");
    case lzcFail: return QStringLiteral("LZMA \"Fail\" Error.");
    case lzcThreadError: return QStringLiteral("LZMA Thread Error.");
    case lzcArchiveError: return QStringLiteral("LZMA Archive Error.");
    case lzcNoArchive: return QStringLiteral("LZMA \"No Archive\" Error.");
    default: return bwFormat(QStringLiteral("Unknown LZMA error (%d)"), {ACode});
    }
}

EAbLZMAException::EAbLZMAException(int ACode, std::exception_ptr AInner)
    : EbwException(CodeText(ACode), AInner), FCode(ACode)
{
}

// Raises EAbLZMAException for any code but lzcOk, keeping AInner as the cause; the return value is
// always 0.
int LzmaCheck(int ACode, std::exception_ptr AInner)
{
    if (ACode != lzcOk)
        throw EAbLZMAException(ACode, AInner);
    return 0;
}

// The coder ------------------------------------------------------------------

int LzmaRetToCode(lzma_ret ARet)
{
    // Both LZMA_OK and LZMA_STREAM_END count as success. LZMA_BUF_ERROR, which liblzma returns
    // when no progress is possible, is reported as an input end.
    switch (ARet) {
    case LZMA_OK:
    case LZMA_STREAM_END: return lzcOk;
    case LZMA_MEM_ERROR:
    case LZMA_MEMLIMIT_ERROR: return lzcMemError;
    case LZMA_OPTIONS_ERROR:
    case LZMA_FORMAT_ERROR:
    case LZMA_UNSUPPORTED_CHECK: return lzcUnsupported;
    case LZMA_DATA_ERROR: return lzcDataError;
    case LZMA_BUF_ERROR: return lzcInputEof;
    case LZMA_PROG_ERROR: return lzcParamError;
    default: return lzcFail;
    }
}

namespace {
// Blocks from this size on may get huge pages: a window, not a coder's state.
constexpr size_t LargeBlock = size_t(4) << 20;
}  // namespace

const lzma_allocator* LzmaAllocator()
{
    static const lzma_allocator allocator = {
        [](void*, size_t ACount, size_t ASize) -> void* {
            const size_t bytes = ACount * ASize;
            void* block = std::malloc(bytes);
            // Only blocks of LargeBlock (4 MiB) or more are advised for huge pages.
            if (block && bytes >= LargeBlock)
                AdviseHugePages(block, bytes);
            return block;
        },
        [](void*, void* ABlock) { std::free(ABlock); }, nullptr};
    return &allocator;
}

QByteArray LzmaMakeProps(quint32 ADictSize)
{
    QByteArray props(LzmaPropsSize, '\0');
    // The first props byte packs lc, lp and pb as (pb * 5 + lp) * 9 + lc. LzmaInitDecoder takes 93
    // back apart as lc = 93 % 9 = 3, lp = 10 % 5 = 0 and pb = 10 / 5 = 2, the values
    // LzmaInitEncoder sets.
    props[0] = char((2 * 5 + 0) * 9 + 3);
    qToLittleEndian<quint32>(ADictSize, props.data() + 1);
    return props;
}

void LzmaAppendSize(QByteArray& AHeader, qint32 ASize)
{
    char field[4];
    // The size field is 4 bytes of signed little-endian; -1 stands for a size not known.
    qToLittleEndian<qint32>(ASize, field);
    AHeader.append(field, 4);
}

qint32 LzmaReadSize(const uchar* AField)
{
    return qFromLittleEndian<qint32>(AField);
}

void LzmaInitEncoder(TLzmaCoder& ACoder, int ALevel, quint32 ADictSize, qint64 AInputSize)
{
    lzma_options_lzma opt;
    // A level outside 0..9, or a preset liblzma rejects, is a parameter error.
    if (ALevel < 0 || ALevel > 9 || lzma_lzma_preset(&opt, quint32(ALevel)))
        LzmaCheck(lzcParamError);
    quint32 dict = ADictSize;
    // A known input smaller than the dictionary shrinks the window to the input size, but not
    // below LZMA_DICT_SIZE_MIN; an input of unknown size (-1) keeps ADictSize.
    if (AInputSize >= 0 && AInputSize < qint64(dict))
        dict = quint32(qMax<qint64>(AInputSize, LZMA_DICT_SIZE_MIN));
    opt.dict_size = qMax<quint32>(dict, LZMA_DICT_SIZE_MIN);
    opt.lc = 3;
    opt.lp = 0;
    opt.pb = 2;
    // The stream gets no end marker, so its decoder stops on the size in the header or on the end
    // of the input.
    opt.ext_flags = 0;  // no end marker
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    LzmaCheck(LzmaRetToCode(lzma_raw_encoder(&ACoder.S, filters)));
}

void LzmaInitDecoder(TLzmaCoder& ACoder, const uchar* AProps, int APropSize, qint64 ASize, quint32 ADictFloor)
{
    if (APropSize < LzmaPropsSize)
        LzmaCheck(lzcUnsupported);
    int d = AProps[0];
    // With lc below 9 and lp and pb below 5, the first byte is at most 9 * 5 * 5 - 1 = 224; a
    // larger byte cannot be taken apart.
    if (d >= 9 * 5 * 5)
        LzmaCheck(lzcUnsupported);
    lzma_options_lzma opt;
    std::memset(&opt, 0, sizeof(opt));
    opt.lc = quint32(d % 9);
    d /= 9;
    opt.lp = quint32(d % 5);
    opt.pb = quint32(d / 5);
    quint32 dict = qFromLittleEndian<quint32>(AProps + 1);
    // A dictionary size above LzmaMaxDictSize is refused before any window is allocated.
    if (dict > LzmaMaxDictSize)
        LzmaCheck(lzcUnsupported);
    // A known size bounds every distance, so the window need not be larger.
    if (ASize >= 0 && ASize < qint64(dict))
        dict = quint32(ASize);
    // ADictFloor can raise the window above what the header or size gives; LZMA_DICT_SIZE_MIN is
    // the least liblzma accepts.
    opt.dict_size = qMax<quint32>(qMax(dict, ADictFloor), LZMA_DICT_SIZE_MIN);
    // The decoder accepts a stream that ends with an end marker as well as one without.
    opt.ext_flags = LZMA_LZMA1EXT_ALLOW_EOPM;
    // UINT64_MAX tells liblzma that the uncompressed size is unknown.
    lzma_set_ext_size(opt, ASize < 0 ? UINT64_MAX : quint64(ASize));
    lzma_filter filters[2] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    // A reused coder may still point into its last input.
    ACoder.S.next_in = nullptr;
    ACoder.S.avail_in = 0;
    LzmaCheck(LzmaRetToCode(lzma_raw_decoder(&ACoder.S, filters)));
}

// Whole streams --------------------------------------------------------------

namespace {
constexpr qint64 WholeBufSize = 65536;

// The coder's input and output: a failing device becomes the coder's read
// or write error, with the device's exception as its cause.
qint64 ReadInput(QIODevice& ASource, char* AData, qint64 ACount)
{
    try {
        return StreamRead(ASource, AData, ACount);
    } catch (...) {
        LzmaCheck(lzcReadError, std::current_exception());
    }
    return 0;
}

void WriteOutput(QIODevice& ATarget, const char* AData, qint64 ACount)
{
    try {
        StreamWrite(ATarget, AData, ACount);
    } catch (...) {
        LzmaCheck(lzcWriteError, std::current_exception());
    }
}

// Leaves a random-access source right behind the bytes the decoder used.
void GiveBackUnused(QIODevice& ASource, size_t AUnused)
{
    // liblzma may have taken more input than the stream used; seeking back by that count leaves a
    // random-access source at the first byte after the stream.
    if (AUnused > 0 && !ASource.isSequential())
        ASource.seek(ASource.pos() - qint64(AUnused));
}
}  // namespace

void LzmaEncodeStream(QIODevice& ASource, QIODevice& ATarget, qint64 ASize, int ALevel)
{
    // The header holds the size as a signed 32-bit field, so only -1 and 0..INT32_MAX fit.
    if (ASize < -1 || ASize > std::numeric_limits<qint32>::max())
        LzmaCheck(lzcParamError);
    // The bytes left in a random-access source size the window; a sequential source counts as
    // unknown.
    const qint64 inputSize = ASource.isSequential() ? -1 : ASource.size() - ASource.pos();
    TLzmaCoder coder;
    LzmaInitEncoder(coder, ALevel, LzmaDefaultDictSize, inputSize);

    QByteArray header = LzmaMakeProps(LzmaDefaultDictSize);
    // The size field is ASize as given, not counted from the source.
    LzmaAppendSize(header, qint32(ASize));
    WriteOutput(ATarget, header.constData(), header.size());

    std::vector<char> in(WholeBufSize), out(WholeBufSize);
    lzma_stream& s = coder.S;
    bool inputEnded = false;
    s.next_out = reinterpret_cast<uint8_t*>(out.data());
    s.avail_out = out.size();
    for (;;) {
        if (s.avail_in == 0 && !inputEnded) {
            const qint64 n = ReadInput(ASource, in.data(), WholeBufSize);
            s.next_in = reinterpret_cast<const uint8_t*>(in.data());
            s.avail_in = size_t(n);
            // A short read marks the input's end, after which lzma_code is called with LZMA_FINISH
            // until the stream ends.
            inputEnded = n < WholeBufSize;
        }
        lzma_ret ret = lzma_code(&s, inputEnded ? LZMA_FINISH : LZMA_RUN);
        if (ret != LZMA_OK && ret != LZMA_STREAM_END)
            LzmaCheck(LzmaRetToCode(ret));
        // Output is written when the buffer is full or the stream has ended, so the final partial
        // buffer is not lost.
        if (s.avail_out == 0 || ret == LZMA_STREAM_END) {
            WriteOutput(ATarget, out.data(), qint64(out.size() - s.avail_out));
            s.next_out = reinterpret_cast<uint8_t*>(out.data());
            s.avail_out = out.size();
        }
        if (ret == LZMA_STREAM_END)
            return;
    }
}

void LzmaDecodeStream(const uchar* AProps, int APropSize, QIODevice& ASource, QIODevice& ATarget, qint64 ASize)
{
    TLzmaCoder coder;
    LzmaInitDecoder(coder, AProps, APropSize, ASize);
    std::vector<char> in(WholeBufSize), out(WholeBufSize);
    lzma_stream& s = coder.S;
    qint64 remaining = ASize;
    bool sourceEnded = false;
    // With a size, decoding stops once that many bytes are out, even with no end marker; with -1
    // it goes on to the stream's end or the input's.
    while (ASize < 0 || remaining > 0) {
        if (s.avail_in == 0 && !sourceEnded) {
            const qint64 n = ReadInput(ASource, in.data(), WholeBufSize);
            s.next_in = reinterpret_cast<const uint8_t*>(in.data());
            s.avail_in = size_t(n);
            sourceEnded = n == 0;
        }
        const size_t inBefore = s.avail_in;
        s.next_out = reinterpret_cast<uint8_t*>(out.data());
        // The output room never exceeds what is left of ASize, so the decoder cannot produce more
        // than the header says.
        s.avail_out = ASize < 0 ? out.size() : size_t(qMin<qint64>(remaining, WholeBufSize));
        const size_t outWanted = s.avail_out;
        lzma_ret ret = lzma_code(&s, LZMA_RUN);
        if (ret != LZMA_OK && ret != LZMA_STREAM_END)
            LzmaCheck(LzmaRetToCode(ret));
        const size_t produced = outWanted - s.avail_out;
        if (produced > 0) {
            WriteOutput(ATarget, out.data(), qint64(produced));
            remaining -= qint64(produced);
        }
        if (ret == LZMA_STREAM_END)
            break;
        // No output, no input used and no more input means the decoder cannot move on.
        if (produced == 0 && inBefore == s.avail_in && sourceEnded) {
            // Without a size the data simply ends with the input; with one,
            // input that ends before the size is reached is damaged data.
            if (ASize < 0)
                break;
            LzmaCheck(lzcInputEof);
        }
    }
    // Reached when the stream's end came before ASize bytes were produced.
    if (ASize >= 0 && remaining > 0)
        LzmaCheck(lzcDataError);
    GiveBackUnused(ASource, s.avail_in);
}

void LzmaDecodeStream(QIODevice& ASource, QIODevice& ATarget)
{
    uchar header[LzmaHeaderSize] = {};  // a short read leaves no stale byte to decode
    const qint64 n = ReadInput(ASource, reinterpret_cast<char*>(header), LzmaHeaderSize);
    if (n < LzmaHeaderSize)
        LzmaCheck(lzcInputEof);
    const qint32 size = LzmaReadSize(header + LzmaPropsSize);
    // Below -1 the field is neither a size nor the unknown mark.
    if (size < -1)
        LzmaCheck(lzcDataError);
    LzmaDecodeStream(header, LzmaPropsSize, ASource, ATarget, size);
}

// Files and resources ----------------------------------------------------------

namespace {
void OpenOrRaise(QFileDevice& AFile, QIODevice::OpenMode AMode)
{
    if (!AFile.open(AMode))
        RaiseAppError(QStringLiteral("Cannot open file \"%s\". %s"), {AFile.fileName(), AFile.errorString()});
}

void CommitOrRaise(QSaveFile& AFile)
{
    if (!AFile.commit())
        RaiseAppError(QStringLiteral("Cannot write file \"%s\". %s"), {AFile.fileName(), AFile.errorString()});
}
}  // namespace

void LzmaEncodeFile(const QString& ASourceFile, const QString& ATargetFile, qint64 ASize)
{
    QFile source(ASourceFile);
    OpenOrRaise(source, QIODevice::ReadOnly);
    QSaveFile target(ATargetFile);
    OpenOrRaise(target, QIODevice::WriteOnly);
    // QSaveFile writes to a temporary file and replaces the target only on commit, so an exception
    // from the coding leaves any existing target as it was.
    LzmaEncodeStream(source, target, ASize);
    CommitOrRaise(target);
}

void LzmaDecodeFile(const QString& ASourceFile, const QString& ATargetFile)
{
    QFile source(ASourceFile);
    OpenOrRaise(source, QIODevice::ReadOnly);
    QSaveFile target(ATargetFile);
    OpenOrRaise(target, QIODevice::WriteOnly);
    LzmaDecodeStream(source, target);
    CommitOrRaise(target);
}

QString BwzResPath(const QString& AResName)
{
    // Resources are looked up under :/templates/ of the Qt resource system.
    return QStringLiteral(":/templates/") + AResName;
}

void BwzResToStream(const QString& AResName, QIODevice& AStream)
{
    QFile res(BwzResPath(AResName));
    OpenOrRaise(res, QIODevice::ReadOnly);
    LzmaDecodeStream(res, AStream);
}

void BwzResToFile(const QString& AResName, const QString& AFileName)
{
    QFile res(BwzResPath(AResName));
    OpenOrRaise(res, QIODevice::ReadOnly);
    QSaveFile target(AFileName);
    OpenOrRaise(target, QIODevice::WriteOnly);
    LzmaDecodeStream(res, target);
    CommitOrRaise(target);
}
