// vb_lzpack <source file> <target file>
// Packs the source into the program's LZMA framing with its real size, as
// built-in resources are read back (BwzResToStream).

#include <QFileInfo>
#include <cstdio>

#include "common/base/bwExc.h"
#include "common/codec/AbLZMA.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: vb_lzpack <source file> <target file>\n");
        return 2;
    }
    const QString source = QString::fromLocal8Bit(argv[1]), target = QString::fromLocal8Bit(argv[2]);
    try {
        LzmaEncodeFile(source, target, QFileInfo(source).size());
    } catch (const std::exception& e) {
        std::fprintf(stderr, "vb_lzpack: %s\n", qPrintable(ExceptionMessage(e)));
        return 1;
    }
    return 0;
}
