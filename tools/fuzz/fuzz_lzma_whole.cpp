// The LZMA decoder over a whole packed file: the 9-byte header with its size,
// then the data. A refusal is an exception; anything else is a fault.

#include <QBuffer>
#include <QtEndian>

#include "FuzzSupport.h"
#include "common/codec/AbLZMA.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    QByteArray input(reinterpret_cast<const char*>(AData), qsizetype(ASize));
    QBuffer source(&input);
    source.open(QIODevice::ReadOnly);
    QBuffer target;
    target.open(QIODevice::WriteOnly);
    try {
        LzmaDecodeStream(source, target);
    } catch (const std::exception&) {
        return 0;
    }
    // A header that gives the size gets exactly that many bytes.
    FUZZ_REQUIRE(ASize >= 9);
    const qint32 size = qFromLittleEndian<qint32>(AData + 5);
    if (size >= 0)
        FUZZ_REQUIRE(target.size() == size);
    return 0;
}
