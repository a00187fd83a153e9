// libFuzzer entry: the RTF reader into a text document.
#include <cstddef>
#include <cstdint>

#include <QTextDocument>

#include "common/doc/bwRtf.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    const QByteArray data(reinterpret_cast<const char*>(AData), qsizetype(ASize));
    QTextDocument doc;
    QString error;
    ReadRtf(data, doc, &error);
    (void)doc.toPlainText();
    return 0;
}
