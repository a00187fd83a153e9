// Paths, temporary names, file sizes and deletion.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include "support/TestSupport.h"
#include "common/base/bwExc.h"
#include "common/util/bwSys.h"

namespace {
// Points the system temporary folder at a fresh folder while alive.
class TTempTmpDir {
public:
    // Reads the old TMPDIR before the body points it at the fresh folder. FDir is declared before
    // FPrevious, so it already exists when the body asks for its path.
    TTempTmpDir() : FPrevious(qgetenv("TMPDIR")) { qputenv("TMPDIR", QFile::encodeName(FDir.path())); }
    // The destructor body restores the saved value before the members are destroyed, so TMPDIR is
    // reset before FDir and its folder go away.
    ~TTempTmpDir() { qputenv("TMPDIR", FPrevious); }
    QString Path() const { return FDir.path(); }

private:
    QTemporaryDir FDir;
    QByteArray FPrevious;
};

// Writes zero bytes, for checks that care only that a file exists.
void touch(const QString& APath)
{
    WriteWholeFile(APath, QByteArray());
}
}  // namespace

TEST(UtilFiles, PathsAndNames)
{
    // After joining, CombinePath resolves "." and "..". An absolute second part replaces the base,
    // and an empty one leaves the base without its trailing slash.
    EXPECT_EQ(CombinePath("/a/b", "c/./d/../e.txt"), "/a/b/c/e.txt");
    EXPECT_EQ(CombinePath("/a/b", "../x"), "/a/x");
    EXPECT_EQ(CombinePath("/a/b", "/etc/x"), "/etc/x");
    EXPECT_EQ(CombinePath("/a/b/", ""), "/a/b");
    // A trailing slash on the relative part is dropped, and the part is appended below the
    // program's folder.
    EXPECT_FALSE(ExeRelativePath("data/").endsWith('/'));
    EXPECT_TRUE(ExeRelativePath("data").endsWith("/data"));

    // Backslash, slash, star, question mark, angle brackets, bar and double quote each become an
    // underscore; the colon is kept.
    EXPECT_EQ(ToValidFileName(R"(a\b/c*d?e<f>g|h"i:j)"), "a_b_c_d_e_f_g_h_i:j");

    // The extension comes back without its dot, in its own case unless lowering is asked for. A
    // dot in a folder name ("/x.d/") is not an extension.
    EXPECT_EQ(FileExtOf("/x/Report.DOCX"), "DOCX");
    EXPECT_EQ(FileExtOf("/x/Report.DOCX", true), "docx");
    EXPECT_EQ(FileExtOf("/x.d/Report"), "");
    // The extension is given with its dot and compared without regard to case. An empty extension
    // never matches.
    EXPECT_TRUE(HasFileExt("a.Txt", ".TXT"));
    EXPECT_FALSE(HasFileExt("a.txt", ""));
    EXPECT_FALSE(HasFileExt("a", ".txt"));
    // The label uses the extension in upper case and the pattern in lower case: "a.Mht" gives "MHT
    // File(*.mht)|*.mht". A name without an extension gives an empty filter.
    EXPECT_EQ(FileFilterFor("a.Mht"), "MHT File(*.mht)|*.mht");
    EXPECT_EQ(FileFilterFor("a"), "");
}

TEST(UtilFiles, SizeToText)
{
    // Kilobytes are the smallest unit: 0 bytes is "0.00KB", and 1048575 bytes is 1023.999 KB,
    // which rounds to "1,024.00KB". Each unit is 1024 of the one before. Terabytes are the
    // largest, so 5000 TB stays in TB with a thousands comma.
    const struct {
        qint64 Size;
        const char* Want;
    } cases[] = {
        {0, "0.00KB"},
        {1536, "1.50KB"},
        {1048575, "1,024.00KB"},
        {1048576, "1.00MB"},
        {1073741824, "1.00GB"},
        {qint64(1) << 40, "1.00TB"},
        {qint64(5000) << 40, "5,000.00TB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SizeToText(c.Size), c.Want) << c.Size;
}

TEST(UtilFiles, FileSizeOf)
{
    TTempHome home;
    const QString name = home.FilePath("f.bin");
    WriteWholeFile(name, QByteArray(300, 'x'));
    EXPECT_EQ(FileSizeOf(name), 300);
    // A missing file raises EAssertionFailed. An existing name that fails to open raises
    // EVerifyException with its own message, so the two cases are told apart by type.
    try {
        FileSizeOf(home.FilePath("missing"));
        ADD_FAILURE();
    } catch (const EAssertionFailed& e) {
        EXPECT_TRUE(e.Message().startsWith("The specified file ("));
    }
    // A name that exists but does not open as a file (root opens any file,
    // but no one opens a folder as one).
    try {
        FileSizeOf(home.Path());
        ADD_FAILURE() << "a folder was opened as a file";
    } catch (const EVerifyException& e) {
        EXPECT_EQ(e.Message(), "Open file (" + home.Path() + ") fail!");
    }
}

TEST(UtilFiles, PrivateTempFolder)
{
    // TMPDIR now names a folder this test owns, so UserTempFolder creates its folder there and the
    // mode checks see only this run's folder.
    TTempTmpDir tmp;
    const QString folder = UserTempFolder();
    EXPECT_TRUE(folder.startsWith(tmp.Path()));
    struct stat st;
    ASSERT_EQ(stat(QFile::encodeName(folder).constData(), &st), 0);
    // Only the permission bits are compared: the folder must be open to its owner alone.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A too open folder of our own is closed again.
    chmod(QFile::encodeName(folder).constData(), 0777);
    // A second call on the existing folder must set its mode back to 0700, not fail or leave it at
    // 0777.
    UserTempFolder();
    stat(QFile::encodeName(folder).constData(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(UtilFiles, TempFolderOfAnotherUserIsRefused)
{
    // Only root can give a folder away; the suite runs as root in CI.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to make a folder owned by another user";
    TTempTmpDir tmp;
    // UserTempFolder uses this per-user name under TMPDIR, so the folder made in advance is found
    // instead of created; the expected message names it.
    const QString folder = tmp.Path() + "/vellumbook-" + QString::number(getuid());
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_EQ(chmod(QFile::encodeName(folder).constData(), 0700), 0);
    // Giving the folder to uid and gid 65534 (not root's 0) makes its owner differ from the caller
    // even though the mode is still 0700.
    ASSERT_EQ(chown(QFile::encodeName(folder).constData(), 65534, 65534), 0);
    try {
        UserTempFolder();
        ADD_FAILURE() << "a folder of another user was taken";
    } catch (const EbwException& e) {
        EXPECT_EQ(e.Message(), "The temporary folder \"" + folder + "\" is not a private folder of this user");
    }
}

TEST(UtilFiles, TempFolderRefusesALink)
{
    TTempTmpDir tmp;
    QTemporaryDir elsewhere;
    const QString link = tmp.Path() + "/vellumbook-" + QString::number(getuid());
    // A symbolic link at the per-user name must be refused even though it points at a real folder,
    // so temporary files cannot land in a folder the link chooses.
    ASSERT_TRUE(QFile::link(elsewhere.path(), link));
    try {
        UserTempFolder();
        ADD_FAILURE() << "a link was taken for the folder";
    } catch (const EbwException& e) {
        EXPECT_EQ(e.Message(), "The temporary folder \"" + link + "\" is not a private folder of this user");
    }
}

TEST(UtilFiles, TemporaryNamesAreCreatedExclusively)
{
    TTempTmpDir tmp;
    // Two calls with the same template must give two different names, and both files must already
    // exist afterwards.
    const QString a = UniqueTempFile("x.rvf");
    const QString b = UniqueTempFile("x.rvf");
    EXPECT_NE(a, b);
    for (const QString& name : {a, b}) {
        // Names start with "tmp_ts", keep the template's extension and sit in the per-user folder.
        // With no template the extension is ".tmp".
        EXPECT_TRUE(QFileInfo(name).fileName().startsWith("tmp_ts"));
        EXPECT_TRUE(name.endsWith(".rvf"));
        EXPECT_TRUE(QFileInfo::exists(name));
        EXPECT_EQ(QFileInfo(name).absolutePath(), UserTempFolder());
    }
    EXPECT_TRUE(UniqueTempFile().endsWith(".tmp"));

    const QString folder = UserTempFolder();
    // "_ts" goes before the extension. The second request for the same name gets a number after
    // "_ts" because the first name is already taken. An empty name gives "tmp_ts.tmp".
    EXPECT_EQ(TempCopyName("report.docx"), folder + "/report_ts.docx");
    EXPECT_EQ(TempCopyName("report.docx"), folder + "/report_ts1.docx");
    EXPECT_EQ(TempCopyName(""), folder + "/tmp_ts.tmp");
    // A stored name cannot leave the folder.
    EXPECT_EQ(TempCopyName("../../etc/passwd"), folder + "/.._.._etc_passwd_ts");
    EXPECT_EQ(TempCopyName("a\\b.c"), folder + "/a_b_ts.c");
}

TEST(UtilFiles, UniqueNumberedName)
{
    TTempHome home;
    // "%s" marks where the number goes. The first free name has no number, and later ones count up
    // from 1.
    const QString pattern = home.FilePath("n%s.txt");
    EXPECT_EQ(UniqueNumberedName(pattern), home.FilePath("n.txt"));
    touch(home.FilePath("n.txt"));
    touch(home.FilePath("n1.txt"));
    EXPECT_EQ(UniqueNumberedName(pattern), home.FilePath("n2.txt"));
    // Only the placeholder is filled; other percent signs stay.
    EXPECT_EQ(UniqueNumberedName(home.FilePath("100%d%s")), home.FilePath("100%d"));
    // A pattern without the "%s" placeholder cannot produce distinct names and raises
    // EVerifyException.
    EXPECT_THROW(UniqueNumberedName(home.FilePath("none")), EVerifyException);
}

TEST(UtilFiles, IsFileInUse)
{
    TTempHome home;
    const QString name = home.FilePath("f");
    // Neither a missing file nor an unlocked one counts as in use.
    EXPECT_FALSE(IsFileInUse(name));
    touch(name);
    EXPECT_FALSE(IsFileInUse(name));

    // A lock held through another open file description counts as in use.
    const int fd = open(QFile::encodeName(name).constData(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    EXPECT_TRUE(IsFileInUse(name));
    close(fd);
    EXPECT_FALSE(IsFileInUse(name));

    // IsDirectoryRec is false for the plain file and true for the folder.
    EXPECT_FALSE(IsDirectoryRec(QFileInfo(name)));
    EXPECT_TRUE(IsDirectoryRec(QFileInfo(home.Path())));
}

TEST(UtilFiles, ShellDeleteFile)
{
    TTempHome home;
    // Empty and blank names, the root, and names that resolve to the root ("/tmp/..") all return
    // false without deleting anything. A missing name also returns false.
    EXPECT_FALSE(ShellDeleteFile("", false, false));
    EXPECT_FALSE(ShellDeleteFile("  ", false, false));
    EXPECT_FALSE(ShellDeleteFile("/", false, false));
    EXPECT_FALSE(ShellDeleteFile("/tmp/..", false, false));
    EXPECT_FALSE(ShellDeleteFile(home.FilePath("missing"), false, false));

    const QString file = home.FilePath("f");
    touch(file);
    EXPECT_TRUE(ShellDeleteFile(file, false, false));
    EXPECT_FALSE(QFileInfo::exists(file));

    // A folder goes with its content, but a link inside is removed, not followed.
    QTemporaryDir outside;
    // "keep" lies outside and is reached only through the link inside the folder, so if the
    // deletion followed the link, "keep" would vanish.
    touch(outside.filePath("keep"));
    const QString dir = home.FilePath("d");
    QDir().mkpath(dir + "/sub");
    touch(dir + "/sub/x");
    QFile::link(outside.path(), dir + "/link");
    EXPECT_TRUE(ShellDeleteFile(dir, false, false));
    EXPECT_FALSE(QFileInfo::exists(dir));
    EXPECT_TRUE(QFileInfo::exists(outside.filePath("keep")));

    touch(file);
    {
        // With the last argument true, exactly one message box is shown. It is answered with mrNo,
        // so the call returns false and the file stays.
        TMsgBoxAnswerer answers(mrNo);
        EXPECT_FALSE(ShellDeleteFile(file, false, true));
        EXPECT_EQ(answers.Count(), 1);
    }
    EXPECT_TRUE(QFileInfo::exists(file));
}

TEST(UtilFiles, URLDecode)
{
    // Only "%" followed by two hex digits of either case is decoded, giving raw bytes. "+" and "&"
    // stay as they are, and an incomplete or non-hex escape is copied unchanged.
    const struct {
        const char* In;
        const char* Want;
    } cases[] = {
        {"%41b", "Ab"},
        {"%e4%B8%AD", "\xE4\xB8\xAD"},
        // A file name's "+" and "&" are kept.
        {"%41+b&c", "A+b&c"},
        {"100%", "100%"},
        {"%4", "%4"},
        {"%zz1", "%zz1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(URLDecode(c.In), QByteArray(c.Want)) << c.In;
}
