// Where a folder opened by descriptor really is, and whether a real path
// lies inside the folder the user chose.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "common/util/bwDirRead.h"

TEST(DirReadPaths, InsideMeansTheFolderOrBelowIt)
{
    const struct {
        const char* Path;
        const char* Folder;
        bool Inside;
    } cases[] = {
        {"/home/u/notes", "/home/u/notes", true},
        {"/home/u/notes/a/b.txt", "/home/u/notes", true},
        {"/etc/passwd", "/", true},
        // A sibling whose name begins with the chosen folder's.
        {"/home/u/notes-private", "/home/u/notes", false},
        {"/home/u/notes-private/diary.txt", "/home/u/notes", false},
        {"/home/u", "/home/u/notes", false},
        {"", "/home/u/notes", false},
        {"/home/u/notes", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsInsideFolder(c.Path, c.Folder), c.Inside) << c.Path << " in " << c.Folder;
}

namespace {

// A chain of folders below ARoot, made step by step through descriptors
// (a path this long cannot be given to the system whole); removed again
// the same way.
class TDeepFolders {
public:
    TDeepFolders(const QString& ARoot, int ADepth, const QByteArray& AName) : FName(AName)
    {
        int fd = ::open(QFile::encodeName(ARoot).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        for (int i = 0; fd >= 0 && i < ADepth; ++i) {
            FFds.push_back(fd);
            if (::mkdirat(fd, AName.constData(), 0700) != 0)
                return;
            fd = ::openat(fd, AName.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        }
        if (fd >= 0)
            ::close(fd);
    }
    ~TDeepFolders()
    {
        for (auto it = FFds.rbegin(); it != FFds.rend(); ++it) {
            ::unlinkat(*it, FName.constData(), AT_REMOVEDIR);
            ::close(*it);
        }
    }
    int Depth() const { return int(FFds.size()); }

private:
    QByteArray FName;
    std::vector<int> FFds;
};

}  // namespace

// However deep a real folder lies, it is where it is: inside the folder
// chosen, under its full path.
TEST(DirReadPaths, AFolderDeeperThanAPageIsFoundInside)
{
    QTemporaryDir tmp;
    const QByteArray name(200, 'd');
    const int depth = 30;  // 6,000 bytes and more below the root
    const TDeepFolders folders(tmp.path(), depth, name);
    ASSERT_EQ(folders.Depth(), depth);

    std::vector<std::unique_ptr<TDirReader>> chain;
    chain.push_back(std::make_unique<TDirReader>(tmp.path()));
    const QString root = chain.back()->RealPath();
    ASSERT_FALSE(root.isEmpty());
    QString expected = root;
    for (int i = 0; i < depth; ++i) {
        chain.push_back(std::make_unique<TDirReader>(*chain.back(), QString::fromLatin1(name)));
        ASSERT_TRUE(chain.back()->IsOpen()) << i;
        expected += QLatin1Char('/') + QString::fromLatin1(name);
    }
    ASSERT_GT(expected.size(), 4096);

    const QString real = chain.back()->RealPath();
    EXPECT_EQ(real, expected);
    EXPECT_TRUE(IsInsideFolder(real, root));
}
