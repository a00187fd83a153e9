// The AES reader over any bytes: it hands out exactly as many bytes as it is
// given, and the writer turns them back into the same bytes.

#include <QBuffer>

#include "FuzzSupport.h"
#include "common/codec/bwCrypto.h"

namespace {
const uchar SKey[16] = {0x3a, 0x91, 0x5c, 0x07, 0xee, 0x42, 0x18, 0xb6, 0x70, 0x2d, 0xc9, 0x84, 0x11, 0xfa, 0x63, 0x5e};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    if (ASize < 1)
        return 0;
    const qint64 step = qint64(AData[0] % 40) + 1;
    const QByteArray cipher(reinterpret_cast<const char*>(AData + 1), qsizetype(ASize - 1));
    auto* source = new QBuffer;
    source->setData(cipher);
    source->open(QIODevice::ReadOnly);
    QByteArray plain;
    try {
        TbwFishReader reader(source, SKey, true);
        char buffer[64];
        for (;;) {
            const qint64 n = reader.read(buffer, step);
            if (n <= 0)
                break;
            FUZZ_REQUIRE(n <= step);
            plain.append(buffer, n);
        }
    } catch (const std::exception&) {
        return 0;
    }
    FUZZ_REQUIRE(plain.size() == cipher.size());
    QBuffer out;
    out.open(QIODevice::WriteOnly);
    {
        TbwFishWriter writer(&out, SKey, false);
        writer.write(plain);
        writer.Flush();
    }
    FUZZ_REQUIRE(out.data() == cipher);
    return 0;
}
