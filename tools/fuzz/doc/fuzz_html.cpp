// libFuzzer entry: charset detection of undeclared bytes and the cleaning of
// pages before the rich-text layout, with their data: pictures.
#include <cstddef>
#include <cstdint>

#include "common/doc/bwCharset.h"
#include "common/doc/bwHtml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const QByteArray data(reinterpret_cast<const char*>(AData), qsizetype(ASize));
    (void)DetectCharset(data);
    (void)DecodeText(data);
    const QString page = DecodeHtml(data);
    int pictures = 0;
    TbwHtmlCleanLimits limits;
    limits.MaxPictureBytes = 64 * 1024;
    const QString clean = CleanHtmlForRichText(
        page,
        [&](const QByteArray& APicture) {
            return APicture.size() % 2 ? QString() : QStringLiteral("pic:%1").arg(++pictures);
        },
        limits);
    THtmlText text;
    ExtractHtmlText(clean, text);
    return 0;
}
