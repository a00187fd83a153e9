// The settings file reader keeps what each line means across a save, also for
// lines written by hand or by another program.

#include <gtest/gtest.h>

#include <QDir>

#include "common/base/bwExc.h"
#include "common/base/bwIniFile.h"
#include "tests/support/TestSupport.h"

namespace {

// A blank name before "=", a header with a blank name, spacing around "=",
// a line that is nothing in particular and comments that look like keys.
const QByteArray SHandMade =
    "; made by hand\r\n"
    "[A]\r\n"
    "a=1\r\n"
    " =[Other]\r\n"
    "b=2\r\n"
    "[ ]\r\n"
    "c=3\r\n"
    "[B]\r\n"
    "  spaced  =  value  \r\n"
    "=no name\r\n"
    "just some words\r\n"
    "# d=4\r\n"
    "; e=5\r\n"
    "[C\r\n";

void ExpectHandMadeMeaning(const TbwIniFile& AIni)
{
    EXPECT_EQ(AIni.Sections(), QStringList({"A", "B"}));
    EXPECT_EQ(AIni.ReadSection("A"), QStringList({"a", "b"}));
    EXPECT_EQ(AIni.ReadString("A", "b"), "2");
    EXPECT_FALSE(AIni.ValueExists("Other", "b"));
    EXPECT_FALSE(AIni.ValueExists("A", "c"));
    EXPECT_EQ(AIni.ReadSection("B"), QStringList({"spaced"}));
    EXPECT_EQ(AIni.ReadString("B", "SPACED"), "  value  ");
    EXPECT_FALSE(AIni.ValueExists("B", "d"));
    EXPECT_FALSE(AIni.ValueExists("B", "e"));
}

TEST(SettingsFile, HandMadeLinesKeepTheirMeaningAcrossSaves)
{
    TTempHome home;
    const QString path = home.FilePath("hand.ini");
    WriteWholeFile(path, SHandMade);
    {
        TbwIniFile ini(path);
        ExpectHandMadeMeaning(ini);
        ini.UpdateFile();
    }
    EXPECT_EQ(ReadWholeFile(path), SHandMade);

    // Changing one key rewrites that line only.
    {
        TbwIniFile ini(path);
        ini.WriteString("a", "B", "22");
        ini.WriteString("B", "new", "n");
        ini.UpdateFile();
    }
    // "[C" is no header: the new key goes after the last line of section B.
    QByteArray expected = SHandMade;
    expected.replace("b=2\r\n", "b=22\r\n");
    EXPECT_EQ(ReadWholeFile(path), expected + "new=n\r\n");
    TbwIniFile again(path);
    EXPECT_EQ(again.ReadString("A", "b"), "22");
    EXPECT_EQ(again.ReadString("B", "new"), "n");
    EXPECT_FALSE(again.ValueExists("A", "new"));
}

TEST(SettingsFile, NamesThatWouldReadBackOtherwiseAreRefused)
{
    TTempHome home;
    const QString path = home.FilePath("names.ini");
    TbwIniFile ini(path);
    const struct {
        const char* Section;
        const char* Key;
    } cases[] = {
        {"", "k"},  {" S", "k"},  {"S]", "k"},   {"S\nT", "k"}, {"S", ""},    {"S", " k"},
        {"S", "k="}, {"S", ";k"}, {"S", "#k"}, {"S", "[k"},   {"S", "k\r"}, {"S", "a=b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Section) + " / " + c.Key);
        EXPECT_THROW(ini.WriteString(QString::fromUtf8(c.Section), QString::fromUtf8(c.Key), "v"), EVerifyException);
    }
    ini.WriteString("S", "k", "v");
    ini.UpdateFile();
    EXPECT_EQ(ReadWholeFile(path), QByteArray("[S]\r\nk=v\r\n"));
}

}  // namespace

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

}  // namespace

// Inputs with which the fuzzer (tools/fuzz.sh) found faults: a save keeps
// their meaning and a second save writes the same bytes.
TEST(SettingsFile, FuzzFoundInputsRoundTrip)
{
    const QDir dir(QStringLiteral(VB_TEST_DATA_DIR "/fuzz/settings"));
    const QStringList inputs = dir.entryList(QDir::Files);
    ASSERT_FALSE(inputs.isEmpty());
    TTempHome home;
    const QString path = home.FilePath("fuzz.ini");
    for (const QString& input : inputs) {
        SCOPED_TRACE(input.toStdString());
        WriteWholeFile(path, ReadWholeFile(dir.filePath(input)));
        TbwIniFile first(path);
        first.UpdateFile();
        const QByteArray saved = ReadWholeFile(path);
        TbwIniFile second(path);
        EXPECT_EQ(Meaning(second), Meaning(first));
        second.UpdateFile();
        EXPECT_EQ(ReadWholeFile(path), saved);
    }
}
