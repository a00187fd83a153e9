// Our ZIP reader over split archives, as they arrive in other people's
// packages: the input is a part count, the sizes of the parts before the
// last, then the bytes of the parts. Opening and extracting either works
// or raises one of our exceptions; an item that extracts has exactly its
// size, and the package reader on top raises or returns properties.

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include "FuzzSupport.h"
#include "common/memtable/bwMemTable.h"
#include "store/kbd/bwZipArchive.h"
#include "store/kbd/tsDBPacker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    if (ASize < 1)
        return 0;
    static QTemporaryDir dir;
    const QString archive = dir.filePath(QStringLiteral("pkg.KBD"));
    const int parts = 1 + AData[0] % 4;
    size_t at = 1;
    std::vector<QByteArray> bytes;
    for (int i = 0; i + 1 < parts; ++i) {
        quint32 len = 0;
        if (at + 4 <= ASize)
            len = qFromLittleEndian<quint32>(AData + at);
        at = std::min(ASize, at + 4);
        len = quint32(std::min<size_t>(len, ASize - at));
        bytes.emplace_back(reinterpret_cast<const char*>(AData + at), qsizetype(len));
        at += len;
    }
    bytes.emplace_back(reinterpret_cast<const char*>(AData + at), qsizetype(ASize - at));
    for (int i = 1; i <= 4; ++i)
        QFile::remove(ZipPartFileName(archive, i));
    for (int i = 0; i < parts; ++i) {
        QFile f(i + 1 == parts ? archive : ZipPartFileName(archive, i + 1));
        FUZZ_REQUIRE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes[size_t(i)]);
    }

    try {
        TbwZipReader zip(archive);
        for (int i = 0; i < zip.Count(); ++i) {
            FUZZ_REQUIRE(IsPlainZipItemName(zip.Item(i).Name));
            try {
                const QByteArray data = zip.ExtractBytes(i, 1 << 20);
                FUZZ_REQUIRE(data.size() == zip.Item(i).Size);
            } catch (const std::exception&) {
            }
        }
    } catch (const std::exception&) {
    }
    try {
        TMemTableEh props;
        TtsDBPacker::ExtKbdProps(archive, props);
    } catch (const std::exception&) {
    }
    return 0;
}
