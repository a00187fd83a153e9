// The settings file as a user or another program may have written it: a save
// keeps every section, key and value, and a second save writes the same
// bytes as the first.

#include <QFile>
#include <QTemporaryDir>

#include "FuzzSupport.h"
#include "common/base/bwIniFile.h"

namespace {

QStringList Meaning(const TbwIniFile& AIni)
{
    QStringList out;
    for (const QString& section : AIni.Sections()) {
        out << u'[' + section + u']';
        for (const QString& key : AIni.ReadSection(section))
            out << key + u'=' + AIni.ReadString(section, key);
    }
    return out;
}

QByteArray ReadAll(const QString& AFile)
{
    QFile f(AFile);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* AData, size_t ASize)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fuzz.ini"));
    {
        QFile f(path);
        FUZZ_REQUIRE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(reinterpret_cast<const char*>(AData), qint64(ASize));
    }
    TbwIniFile first(path);
    const QStringList meaning = Meaning(first);
    first.UpdateFile();
    const QByteArray saved = ReadAll(path);
    TbwIniFile second(path);
    FUZZ_REQUIRE(Meaning(second) == meaning);
    second.UpdateFile();
    FUZZ_REQUIRE(ReadAll(path) == saved);

    // A key written into an existing section stays there.
    const QStringList sections = second.Sections();
    if (!sections.isEmpty()) {
        const QString section = sections.first();
        bool writable = true;
        try {
            second.WriteString(section, QStringLiteral("FuzzKey"), QStringLiteral("v"));
        } catch (const std::exception&) {
            writable = false;  // a name that could not be read back
        }
        if (writable) {
            second.UpdateFile();
            TbwIniFile third(path);
            FUZZ_REQUIRE(third.ReadString(section, QStringLiteral("FuzzKey")) == QStringLiteral("v"));
        }
    }
    return 0;
}
