// libFuzzer entry: charset detection of undeclared bytes, the cleaning of
// pages before the rich-text layout with their data: pictures, and the HTML
// text walk over the raw bytes with and without a cancel that is already set.
#include <atomic>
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

    THtmlText raw;
    ExtractHtmlTextFromBytes(data, raw);
    const std::atomic_bool cancel{true};
    THtmlText stopped;
    if (ExtractHtmlTextFromBytes(data, stopped, QByteArray(), &cancel) && !stopped.BodyText.isEmpty())
        __builtin_trap();  // a set cancel must stop the walk before any body text
    return 0;
}
