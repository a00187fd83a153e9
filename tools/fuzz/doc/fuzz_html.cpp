// libFuzzer entry: the HTML text walk over a page's raw bytes, with and
// without a cancel that is already set.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "common/doc/bwHtml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const QByteArray data(reinterpret_cast<const char*>(AData), qsizetype(ASize));
    THtmlText text;
    ExtractHtmlTextFromBytes(data, text);
    const std::atomic_bool cancel{true};
    THtmlText stopped;
    if (ExtractHtmlTextFromBytes(data, stopped, QByteArray(), &cancel) && !stopped.BodyText.isEmpty())
        __builtin_trap();  // a set cancel must stop the walk before any body text
    return 0;
}
