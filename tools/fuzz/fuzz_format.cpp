// The formatter with any format text: it renders or refuses, and never
// reads past its arguments or allocates without bound.

#include "FuzzSupport.h"
#include "common/base/bwExc.h"
#include "common/base/bwFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const QString format = QString::fromUtf8(reinterpret_cast<const char*>(AData), qsizetype(ASize));
    static const QVariantList args = {42,   -7, QStringLiteral("text"), 3.5, QVariant(), std::numeric_limits<qint64>::max(),
                                      true, QVariant::fromValue(nullptr), QByteArray("bytes"), -0.0};
    for (qsizetype count : {qsizetype(0), qsizetype(1), args.size()}) {
        try {
            const QString out = bwFormat(format, args.mid(0, count));
            FUZZ_REQUIRE(out.size() < (qsizetype(1) << 24));
        } catch (const std::exception&) {
        }
    }
    return 0;
}
