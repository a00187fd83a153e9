// libFuzzer entry: the MIME reader and the HTML text of the part it shows.
#include <cstddef>
#include <cstdint>

#include "common/doc/bwHtml.h"
#include "common/doc/bwMime.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const QByteArray data(reinterpret_cast<const char*>(AData), qsizetype(ASize));
    const TbwMimeMessage msg = ReadMimeMessage(data);
    if (const TbwMimeEntity* root = msg.RootPart()) {
        THtmlText text;
        ExtractHtmlText(root->Text(), text);
    }
    for (const TbwMimeEntity* leaf : msg.Leaves())
        (void)leaf->Text();
    (void)DecodeHeaderWords(data.left(4096));
    return 0;
}
