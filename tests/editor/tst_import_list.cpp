// The import list's rules without a window: styles from the extension and the
// folder scope, folder consistency before an import, and the style actions.

#include <QDir>
#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <climits>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "editor/tools/import/tsImportList.h"
#include "support/TestSupport.h"

namespace {

class ImportListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        Styles.Set("txt", isAsRvf);
        Styles.Set("png", isAsImg);
        for (const char* name : {"top/a.txt", "top/b.zzq", "top/sub/c.png", "top/none/d.zzq"}) {
            const QString path = Dir.filePath(QString::fromLatin1(name));
            QDir().mkpath(QFileInfo(path).absolutePath());
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
    }
    // "name=style" of every row in list order.
    QStringList Rows(const TImportList& AList) const
    {
        QStringList out;
        for (const TFileNodeData* row : AList.PreOrder())
            out << QStringLiteral("%1=%2").arg(row->Title).arg(row->ImportStyle);
        return out;
    }

    QTemporaryDir Dir;
    TExtStyleTable Styles;
};

TEST_F(ImportListTest, ConsistencyKeepsFoldersWithImportableEntriesOnly)
{
    TImportList list(Styles);
    const auto folders = list.AddRoots({Dir.filePath("top")});
    ASSERT_EQ(folders.size(), 1u);
    ASSERT_TRUE(list.LoadAllFolders({}));
    EXPECT_EQ(Rows(list), QStringList({"top=1", "none=1", "d=0", "sub=1", "c=3", "a=1", "b=0"}));
    // A folder set to "no import" comes back when something below it imports.
    folders[0]->ImportStyle = isNoImport;
    list.ConsistAll();
    list.DeleteNoImport();
    EXPECT_EQ(Rows(list), QStringList({"top=1", "sub=1", "c=3", "a=1"}));
}

TEST_F(ImportListTest, StyleActionsOverSubtreesAndTheWholeList)
{
    TImportList list(Styles);
    TFileNodeData* top = list.AddRoots({Dir.filePath("top")})[0];
    ASSERT_TRUE(list.LoadAllFolders({}));
    list.SetImpAll(top);
    EXPECT_EQ(Rows(list), QStringList({"top=1", "none=1", "d=99", "sub=1", "c=3", "a=1", "b=99"}));
    list.SetImpNone(top->Children[0].get());
    list.SetImpDefault(top->Children[1].get());
    EXPECT_EQ(Rows(list), QStringList({"top=1", "none=0", "d=0", "sub=1", "c=3", "a=1", "b=99"}));
    // Entries read later below a folder follow the scope it hands on.
    EXPECT_EQ(top->Children[0]->DesScope, disNone);
    EXPECT_EQ(top->DesScope, disAll);
    TFileNodeData* b = top->Children.back().get();
    b->ImportStyle = isAsExt;
    list.CloneImpStyle(b);
    EXPECT_EQ(Rows(list).last(), "b=10");
    list.DelSameType(top->Children[1]->Children[0].get());
    EXPECT_EQ(Rows(list), QStringList({"top=1", "none=0", "d=10", "sub=1", "a=1", "b=10"}));
}

TEST_F(ImportListTest, EveryChildOfAFolderIsMadeConsistent)
{
    // An empty folder that sorts after one with importable entries must
    // still lose its style, or it becomes an empty node.
    QDir().mkpath(Dir.filePath("top/zzz"));
    QFile f(Dir.filePath("top/zzz/e.zzq"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    TImportList list(Styles);
    list.AddRoots({Dir.filePath("top")});
    ASSERT_TRUE(list.LoadAllFolders({}));
    list.ConsistAll();
    list.DeleteNoImport();
    EXPECT_EQ(Rows(list), QStringList({"top=1", "sub=1", "c=3", "a=1"}));
}

// The preparation's count says how many entries were read: files added by
// themselves count as well as everything an added folder holds (the folder
// being where they were read from, as in its first read's count).
TEST_F(ImportListTest, TheReadCountIsOfEveryEntryListed)
{
    const struct {
        const char* Name;
        QStringList Roots;
        int Count;
    } cases[] = {
        {"files only", {"top/a.txt", "top/b.zzq"}, 2},
        {"a folder", {"top"}, 6},
        {"a folder and a file", {"top/sub", "top/a.txt"}, 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TImportList list(Styles);
        QStringList paths;
        for (const QString& root : c.Roots)
            paths << Dir.filePath(root);
        list.AddRoots(paths);
        ASSERT_TRUE(list.LoadAllFolders({}));
        EXPECT_EQ(list.FileCount(), c.Count);
    }
}

// What cannot be imported is listed with its reason and never opened: a
// FIFO (opening it would block), links out of the folder, loops of links,
// folders linked to each other, and names that are no valid UTF-8.
TEST_F(ImportListTest, EntriesThatCannotBeImportedAreListedNotFollowed)
{
    const QString top = Dir.filePath("top");
    const QString outside = Dir.filePath("outside");
    QDir().mkpath(outside + "/deep");
    QFile secret(outside + "/secret.txt");
    ASSERT_TRUE(secret.open(QIODevice::WriteOnly));
    ASSERT_EQ(::mkfifo(QFile::encodeName(top + "/pipe.txt").constData(), 0600), 0);
    ASSERT_TRUE(QFile::link("/etc/passwd", top + "/passwd.txt"));
    ASSERT_TRUE(QFile::link(outside + "/secret.txt", top + "/secret.txt"));
    ASSERT_TRUE(QFile::link(outside, top + "/out"));
    ASSERT_TRUE(QFile::link(top + "/loop2.txt", top + "/loop1.txt"));
    ASSERT_TRUE(QFile::link(top + "/loop1.txt", top + "/loop2.txt"));
    ASSERT_TRUE(QFile::link(top + "/a.txt", top + "/same.txt"));  // inside: imported
    // Folders that link to each other and back to the top list each real
    // folder once.
    ASSERT_TRUE(QFile::link(top + "/none", top + "/sub/to_none"));
    ASSERT_TRUE(QFile::link(top + "/sub", top + "/none/to_sub"));
    ASSERT_TRUE(QFile::link(top, top + "/sub/up"));
    // A folder the listing does not show (hidden) is reached once through its link.
    QDir().mkpath(top + "/.hidden");
    QFile hiddenFile(top + "/.hidden/h.txt");
    ASSERT_TRUE(hiddenFile.open(QIODevice::WriteOnly));
    ASSERT_TRUE(QFile::link(top + "/.hidden", top + "/shown"));
    ASSERT_TRUE(QFile::link(top + "/.hidden", top + "/.hidden/again"));
    // A name that is no UTF-8, for a file and for a folder.
    const QByteArray badFile = QFile::encodeName(top) + "/bad\xff\xfe.txt";
    const QByteArray badFolder = QFile::encodeName(top) + "/dir\xc3";
    FILE* bad = ::fopen(badFile.constData(), "w");
    ASSERT_NE(bad, nullptr);
    ::fclose(bad);
    ASSERT_EQ(::mkdir(badFolder.constData(), 0700), 0);

    TImportList list(Styles);
    list.AddRoots({top});
    // A walk that follows what it should not never ends: stop it.
    ASSERT_TRUE(list.LoadAllFolders([](int ACount) { return ACount > 10000; }));
    QStringList shown;
    for (const TFileNodeData* row : list.PreOrder())
        shown << QStringLiteral("%1=%2/%3")
                     .arg(QDir(top).relativeFilePath(row->FullName))
                     .arg(row->ImportStyle)
                     .arg(int(row->Skipped));
    EXPECT_EQ(shown, QStringList({".=1/0",
                                  "dir\\xc3=0/5",
                                  "none=1/0",
                                  "none/to_sub=0/3",
                                  "none/d.zzq=0/0",
                                  "out=0/2",
                                  "shown=1/0",
                                  "shown/again=0/3",
                                  "shown/h.txt=1/0",
                                  "sub=1/0",
                                  "sub/to_none=0/3",
                                  "sub/up=0/3",
                                  "sub/c.png=3/0",
                                  "a.txt=1/0",
                                  "b.zzq=0/0",
                                  "bad\\xff\\xfe.txt=0/5",
                                  "loop1.txt=0/4",
                                  "loop2.txt=0/4",
                                  "passwd.txt=0/2",
                                  "pipe.txt=0/1",
                                  "same.txt=1/0",
                                  "secret.txt=0/2"}));

    // No action makes a skipped row importable.
    list.SetImpAll(list.Roots()[0].get());
    for (const TFileNodeData* row : list.PreOrder())
        if (row->Skipped != srNone)
            EXPECT_EQ(row->ImportStyle, isNoImport) << row->FullName.toStdString();

    // Before the import each skipped row is named once, then dropped.
    QStringList told;
    list.SetSkipNote([&](const TFileNodeData& ARow) { told << ARow.Title; });
    list.ConsistAll();
    list.DeleteNoImport();
    EXPECT_EQ(told, QStringList({"dir\\xc3", "to_sub", "out", "again", "to_none", "up", "bad\\xff\\xfe.txt",
                                 "loop1.txt", "loop2.txt", "passwd.txt", "pipe.txt", "secret.txt"}));
    for (const TFileNodeData* row : list.PreOrder())
        EXPECT_EQ(row->Skipped, srNone);
}

TEST_F(ImportListTest, AFolderReachedThroughTwoLinksIsReadOnceAfterALazyRead)
{
    // Only a folder the listing does not show itself is reached through a
    // link; the first link read lists it, the other is a skipped link.
    const QString top = Dir.filePath("top");
    QDir().mkpath(top + "/.hidden");
    QFile f(top + "/.hidden/h.txt");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(QFile::link(top + "/.hidden", top + "/sub/l1"));
    ASSERT_TRUE(QFile::link(top + "/.hidden", top + "/none/l2"));
    const auto links = [](const TImportList& AList) {
        QStringList out;
        for (const TFileNodeData* row : AList.PreOrder())
            if (row->Title.startsWith(u'l'))
                out << QStringLiteral("%1:%2:%3").arg(row->Title).arg(int(row->Skipped)).arg(row->Children.size());
        return out;
    };
    TImportList list(Styles);
    TFileNodeData* root = list.AddRoots({top})[0];
    list.LoadChildFiles(root, false, {});  // as the dialog does when a folder is opened
    ASSERT_TRUE(list.LoadAllFolders({}));
    EXPECT_EQ(links(list), QStringList({"l2:0:1", "l1:3:0"}));

    // The same when the user opens every folder one by one.
    TImportList byHand(Styles);
    byHand.AddRoots({top});
    for (bool opened = true; opened;) {
        opened = false;
        for (TFileNodeData* row : byHand.PreOrder())
            if (row->IsDir && !row->Loaded) {
                byHand.LoadChildFiles(row, false, {});
                opened = true;
                break;
            }
    }
    EXPECT_EQ(links(byHand), QStringList({"l2:0:1", "l1:3:0"}));
}

TEST(DirRead, NamesThatAreNoUtf8AreShownEscaped)
{
    EXPECT_EQ(EscapedFileName("plain.txt"), QStringLiteral("plain.txt"));
    EXPECT_EQ(EscapedFileName("caf\xc3\xa9\xff"), QStringLiteral("caf\u00e9\\xff"));
    EXPECT_EQ(EscapedFileName("a\\b\x80"), QStringLiteral("a\\\\b\\x80"));
    EXPECT_EQ(EscapedFileName("\xe2\x82"), QStringLiteral("\\xe2\\x82"));  // a cut sequence
}

} // namespace

// A file deeper than a path the system takes at once is still a file of the
// folder: its folder opens, lists it and knows where it is, and the file
// opens for reading as inside that folder.
TEST(DirRead, PathsLongerThanTheSystemTakesAtOnceOpen)
{
    QTemporaryDir tmp;
    const auto cleanup = qScopeGuard([&] { RemoveDeepTree(tmp.path()); });
    const QString file = MakeDeepFile(tmp.path(), 25, "deep.txt", "deep bytes");
    ASSERT_FALSE(file.isEmpty());
    ASSERT_GT(QFile::encodeName(file).size(), PATH_MAX);
    const QString real = TDirReader(tmp.path()).RealPath();
    const QString folder = file.left(file.lastIndexOf(u'/'));
    const TDirReader dir(folder);
    ASSERT_TRUE(dir.IsOpen());
    EXPECT_EQ(dir.RealPath(), real + folder.mid(tmp.path().size()));
    ASSERT_EQ(dir.Entries().size(), 1u);
    EXPECT_EQ(dir.Entries()[0].Name, QStringLiteral("deep.txt"));
    const TReadFile read(file, real);
    ASSERT_EQ(read.State(), TReadFile::rfOpen);
    QFile bytes(read.ReadPath());
    ASSERT_TRUE(bytes.open(QIODevice::ReadOnly));
    EXPECT_EQ(bytes.readAll(), "deep bytes");
    EXPECT_EQ(TReadFile(folder + "/gone.txt", real).State(), TReadFile::rfMissing);
}

// A name opened for reading: only a regular file is opened, a link only to a
// file inside the folder given, and what is read is the file looked at even
// when the name is swapped afterwards.
TEST(DirRead, ReadFilesAreOpenedOnlyWhenTheyAreRegularFilesInsideTheFolder)
{
    QTemporaryDir tmp;
    const QString top = tmp.path() + "/top";
    const QString outside = tmp.path() + "/outside.txt";
    ASSERT_TRUE(QDir().mkpath(top));
    for (const QString& file : {top + "/a.txt", outside}) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QFileInfo(file).fileName().toUtf8());
    }
    ASSERT_EQ(mkfifo(QFile::encodeName(top + "/pipe").constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(top + "/a.txt", top + "/inside.txt"));
    ASSERT_TRUE(QFile::link(outside, top + "/out.txt"));
    ASSERT_TRUE(QFile::link(top + "/loop2", top + "/loop1"));
    ASSERT_TRUE(QFile::link(top + "/loop1", top + "/loop2"));
    const QString real = TDirReader(top).RealPath();
    const struct {
        QString Name;
        QString Folder;
        TReadFile::TState State;
    } cases[] = {{"a.txt", real, TReadFile::rfOpen},         {"inside.txt", real, TReadFile::rfOpen},
                 {"out.txt", real, TReadFile::rfOutside},    {"out.txt", QString(), TReadFile::rfOpen},
                 {"pipe", real, TReadFile::rfSpecial},       {".", real, TReadFile::rfSpecial},
                 {"loop1", real, TReadFile::rfBrokenLink},   {"gone.txt", real, TReadFile::rfMissing}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name.toStdString());
        const TReadFile file(top + "/" + c.Name, c.Folder);
        EXPECT_EQ(file.State(), c.State);
        EXPECT_EQ(file.ReadPath().isEmpty(), c.State != TReadFile::rfOpen);
    }
    const TReadFile file(top + "/inside.txt", real);
    ASSERT_TRUE(QFile::remove(top + "/inside.txt"));
    ASSERT_TRUE(QFile::link(outside, top + "/inside.txt"));
    QFile read(file.ReadPath());
    ASSERT_TRUE(read.open(QIODevice::ReadOnly));
    EXPECT_EQ(read.readAll(), "a.txt");
}
