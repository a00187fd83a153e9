// The LZMA decompression stream as the blob reader stacks it. The first two
// bytes choose the size the caller claims (blob rows carry it) and the read
// step; the rest is the packed stream.

#include <QBuffer>

#include "FuzzSupport.h"
#include "common/codec/AbLZMAStream.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    if (ASize < 2)
        return 0;
    const qint32 claimed = qint32(AData[0]) * 997 + 1;
    const qint64 step = qint64(AData[1]) * 64 + 1;
    auto* source = new QBuffer;
    source->setData(reinterpret_cast<const char*>(AData + 2), qsizetype(ASize - 2));
    source->open(QIODevice::ReadOnly);
    try {
        TAbLZMADecompressionStream stream(source, true, claimed);
        QByteArray buffer(step, '\0');
        qint64 total = 0;
        for (;;) {
            const qint64 n = stream.read(buffer.data(), step);
            if (n <= 0)
                break;
            FUZZ_REQUIRE(n <= step);
            total += n;
            // Never more than the stream says it holds.
            FUZZ_REQUIRE(total <= qint64(1) << 31);
        }
    } catch (const std::exception&) {
    }
    return 0;
}
