// The recent-notebase list of the settings file.

#include <gtest/gtest.h>

#include <QDir>

#include "common/base/bwIniFile.h"
#include "shell/opendlg/tsRecentTnb.h"
#include "support/TestSupport.h"

namespace {

// Gives each key of the NOTEBASE section as "key=value", in the order ReadSection yields the keys,
// so a comparison checks both the order and the values.
QStringList SectionValues(const TbwIniFile& AIni)
{
    QStringList values;
    for (const QString& key : AIni.ReadSection("NOTEBASE"))
        values.append(key + "=" + AIni.ReadString("NOTEBASE", key));
    return values;
}

}  // namespace

TEST(RecentTnb, LoadListsEveryValueThenTheNotebasesBesideTheProgram)
{
    TTempHome home;
    const QString dir = home.Path();
    // Only the NOTEBASE section counts, so the COMMON entry is not listed. Any key there is read,
    // not just TNBn, and the empty TNB1 adds nothing. TNB2 names the same file as TNB0, and so
    // does b.tnb on disk.
    WriteWholeFile(home.FilePath("vellumbook.ini"),
                   "[COMMON]\nTNB0=not.tnb\n[NOTEBASE]\nTNB0=b\nAnyKey=sub/c.tnb\nTNB1=\nTNB2=" +
                       QFile::encodeName(dir) + "/B.tnb\nTNB3=/elsewhere/d.TNB\n");
    WriteWholeFile(home.FilePath("b.tnb"), "x");
    WriteWholeFile(home.FilePath("e.TNB"), "x");
    WriteWholeFile(home.FilePath("a.tnb"), "x");
    WriteWholeFile(home.FilePath("f.txt"), "x");
    QDir(dir).mkdir("g.tnb");
    const TbwIniFile ini(home.FilePath("vellumbook.ini"));
    // Resolves relative names against the folder and adds a missing ".tnb", so "b" becomes dir +
    // "/b.tnb".
    const auto normalize = [&](const QString& AName) {
        QString name = QDir::isRelativePath(AName) ? dir + "/" + AName : AName;
        return name.endsWith(".tnb", Qt::CaseInsensitive) ? name : name + ".tnb";
    };
    const QStringList list = RecentTnb::Load(ini, normalize, dir);
    // Repeats differing in case only are dropped; folders are no files.
    EXPECT_EQ(list, QStringList({dir + "/b.tnb", dir + "/sub/c.tnb", "/elsewhere/d.TNB", dir + "/a.tnb",
                                 dir + "/e.TNB"}));
}

TEST(RecentTnb, SaveWritesTheCurrentFirstRelativeWithoutRepeatsAtMostTen)
{
    TTempHome home;
    const QString dir = home.Path();
    TbwIniFile ini(home.FilePath("vellumbook.ini"));
    // Save should replace the whole NOTEBASE section, so "Old" disappears, while the COMMON entry
    // must survive each save.
    ini.WriteString("NOTEBASE", "Old", "old.tnb");
    ini.WriteString("COMMON", "LogLevel", "2");
    // NOW.TNB differs from the current file in case only, so it is dropped. In the last case, the
    // current file and eleven listed ones are cut to ten keys, TNB0 to TNB9.
    const struct {
        const char* Current;
        QStringList Listed;
        QStringList Expected;
    } cases[] = {
        {"now.tnb", {"a.tnb", "NOW.TNB", "sub/b.tnb"}, {"TNB0=now.tnb", "TNB1=a.tnb", "TNB2=sub/b.tnb"}},
        {"x.tnb", {}, {"TNB0=x.tnb"}},
        {"0.tnb",
         {"1.tnb", "2.tnb", "3.tnb", "4.tnb", "5.tnb", "6.tnb", "7.tnb", "8.tnb", "9.tnb", "10.tnb", "11.tnb"},
         {"TNB0=0.tnb", "TNB1=1.tnb", "TNB2=2.tnb", "TNB3=3.tnb", "TNB4=4.tnb", "TNB5=5.tnb", "TNB6=6.tnb",
          "TNB7=7.tnb", "TNB8=8.tnb", "TNB9=9.tnb"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Current);
        QStringList listed;
        for (const QString& name : c.Listed)
            listed.append(dir + "/" + name);
        RecentTnb::Save(ini, dir + "/" + c.Current, listed, dir);
        // A fresh reader on the same file shows what Save wrote to disk.
        const TbwIniFile reread(home.FilePath("vellumbook.ini"));
        EXPECT_EQ(SectionValues(reread), c.Expected);
        EXPECT_EQ(reread.ReadString("COMMON", "LogLevel"), "2");
    }
    // A file outside the program folder is kept by a path that finds it.
    const QStringList values = RecentTnb::Compose("/elsewhere/x.tnb", {}, dir);
    ASSERT_EQ(values.size(), 1);
    // The stored value may be absolute or relative to the folder; either way, resolving it against
    // dir must give back the file.
    EXPECT_EQ(QDir::cleanPath(QDir(dir).absoluteFilePath(values.first())), "/elsewhere/x.tnb");
}
