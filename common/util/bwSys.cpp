/*
 * Builds and checks paths, creates the program's private temporary folder and the files and work
 * folders inside it, and answers small questions about files and the system. UserTempFolder is the
 * root of every temporary name. UniqueTempFile and TempCopyName create their file exclusively
 * through createExclusive, while UniqueNumberedName only tests names through pathTaken. A
 * TWorkFolder holds a flock on a lock file in its folder for as long as it lives.
 * RemoveStaleWorkFolders removes only folders whose lock it can take, and that is how it tells
 * killed work from live work.
 */
#include "common/util/bwSys.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLocale>
#include <QRandomGenerator>
#include <functional>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/base/bwExc.h"
#include "common/base/bwFormat.h"
#include "common/base/bwLogger.h"

namespace {
// The extension of a file name with its dot: from the last dot after the
// last path separator ("" when none).
QString extWithDot(const QString& AFileName)
{
    // Both separators count: "a/b.tar.gz" gives ".gz", while "dir.v/name" gives "" because its dot
    // lies before the last separator.
    const qsizetype dot = AFileName.lastIndexOf(u'.');
    const qsizetype sep = qMax(AFileName.lastIndexOf(u'/'), AFileName.lastIndexOf(u'\\'));
    return dot > sep ? AFileName.mid(dot) : QString();
}

QString errnoText(int AErr)
{
    return QString::fromLocal8Bit(std::strerror(AErr));
}

[[noreturn]] void raiseCreateError(const QString& APath, int AErr)
{
    RaiseAppError(QStringLiteral("Cannot create file \"%s\". %s"), {APath, errnoText(AErr)});
}

enum class TCreateResult { Created, Exists };

// Creates APath exclusively (owner-only access). Raises for any failure
// other than an existing file, so a name that can never be created ends the
// search instead of looping.
TCreateResult createExclusive(const QString& APath)
{
    const QByteArray native = QFile::encodeName(APath);
    // O_EXCL makes the create fail with EEXIST when any entry of that name exists, so two callers
    // never get the same file. The descriptor is needed only for the create and is closed at once.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        if (errno == EEXIST)
            return TCreateResult::Exists;
        raiseCreateError(APath, errno);
    }
    ::close(fd);
    return TCreateResult::Created;
}

bool pathTaken(const QString& APath)
{
    struct stat st;
    return ::lstat(QFile::encodeName(APath).constData(), &st) == 0;
}

// The first of APrefix + ("" | 1 | 2 ...) + ASuffix for which ATryName
// answers true.
QString firstNumberedName(const QString& APrefix, const QString& ASuffix,
                          const std::function<bool(const QString&)>& ATryName)
{
    // Bounds the search: after a million taken names (n from 0 to 999999) it raises instead of
    // looping on.
    constexpr int MaxTries = 1000000;
    for (int n = 0; n < MaxTries; ++n) {
        // n 0 adds no number, so prefix "out" and suffix ".log" try "out.log", then "out1.log",
        // "out2.log" and so on.
        const QString name = APrefix + (n == 0 ? QString() : QString::number(n)) + ASuffix;
        if (ATryName(name))
            return name;
    }
    RaiseAppError(QStringLiteral("No free file name for \"%s\""), {APrefix + ASuffix});
}
}  // namespace

QString CombinePath(const QString& AFolder, const QString& APath)
{
    // An empty folder or an absolute APath leaves APath alone. For example ("/a/b", "../c") gives
    // "/a/c", and ("/a", "/x") gives "/x".
    if (AFolder.isEmpty() || QDir::isAbsolutePath(APath))
        return QDir::cleanPath(APath);
    if (APath.isEmpty())
        return QDir::cleanPath(AFolder);
    return QDir::cleanPath(AFolder + u'/' + APath);
}

QString ExeRelativePath(const QString& APath)
{
    return CombinePath(QCoreApplication::applicationDirPath(), APath);
}

QString ToValidFileName(const QString& AName)
{
    static const QString invalid = QStringLiteral("\\/*?<>|\"");
    QString result = AName;
    for (QChar& ch : result)
        if (invalid.contains(ch))
            ch = u'_';
    return result;
}

QString UserTempFolder()
{
    const QString path = QDir::tempPath() + QStringLiteral("/vellumbook-") + QString::number(::getuid());
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        RaiseAppError(QStringLiteral("Cannot create the temporary folder \"%s\". %s"), {path, errnoText(errno)});
    struct stat st;
    // lstat does not follow links, so a symbolic link in place of the folder, a plain file or
    // another user's folder all raise instead of being used.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid())
        RaiseAppError(QStringLiteral("The temporary folder \"%s\" is not a private folder of this user"), {path});
    // An existing folder with group or other bits set is narrowed to 0700. One that is already
    // private is left untouched.
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        RaiseAppError(QStringLiteral("Cannot protect the temporary folder \"%s\". %s"), {path, errnoText(errno)});
    return path;
}

namespace {
const char* const SWorkLock = "/.lock";
}

TWorkFolder::TWorkFolder(const QString& APrefix)
{
    // mkdtemp replaces the six X characters in the buffer in place, so afterwards pattern holds
    // the created folder's name.
    QByteArray pattern = QFile::encodeName(UserTempFolder() + u'/' + APrefix + QStringLiteral("XXXXXX"));
    if (!::mkdtemp(pattern.data()))
        RaiseAppError(QStringLiteral("Cannot make a temporary folder: %s"), {errnoText(errno)});
    FPath = QFile::decodeName(pattern);
    // The lock file is made after the folder, and O_EXCL with O_NOFOLLOW refuses any entry already
    // there. Until the file exists, RemoveStaleWorkFolders skips the folder.
    FLock = ::open((pattern + SWorkLock).constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (FLock < 0 || ::flock(FLock, LOCK_EX) != 0) {
        // errno is saved before removeRecursively, which may change it, so the message reports the
        // open or flock failure.
        const int error = errno;
        QDir(FPath).removeRecursively();
        RaiseAppError(QStringLiteral("Cannot make a temporary folder: %s"), {errnoText(error)});
    }
}

TWorkFolder::~TWorkFolder()
{
    // The folder is removed while the lock is still held, so a concurrent RemoveStaleWorkFolders
    // cannot take the lock and remove it at the same time. Closing the descriptor releases the
    // lock last.
    QDir(FPath).removeRecursively();
    ::close(FLock);
}

QStringList RemoveStaleWorkFolders(const QString& APrefix)
{
    QStringList removed;
    const QString folder = UserTempFolder();
    for (const QString& name :
         QDir(folder).entryList({APrefix + u'*'}, QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)) {
        const QString path = folder + u'/' + name;
        struct stat st;
        // Entries that have vanished, are not folders or are symbolic links (lstat does not follow
        // them) are skipped.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        // A folder without its lock is still being made.
        const int lock =
            ::open(QFile::encodeName(path + QLatin1String(SWorkLock)).constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
        if (lock < 0)
            continue;
        // A non-blocking exclusive flock succeeds only when no open descriptor holds the lock. The
        // kernel drops a flock when its holder dies, so a killed worker's folder becomes removable
        // while a live one is left alone. The removal runs under the lock taken here.
        if (::flock(lock, LOCK_EX | LOCK_NB) == 0 && QDir(path).removeRecursively())
            removed.append(path);
        ::close(lock);
    }
    return removed;
}

QString UniqueTempFile(const QString& AFileName)
{
    QString ext = ToValidFileName(extWithDot(AFileName));
    if (ext.isEmpty())
        ext = QStringLiteral(".tmp");
    const QString folder = UserTempFolder();
    for (;;) {
        // bounded(99999999u) yields 0 to 99999998. A taken name just draws again, and any other
        // create error raises inside createExclusive, which ends the loop.
        const quint32 n = QRandomGenerator::global()->bounded(99999999u);
        const QString path = folder + QStringLiteral("/tmp_ts") + QString::number(n) + ext;
        if (createExclusive(path) == TCreateResult::Created)
            return path;
    }
}

QString TempCopyName(const QString& AFileName)
{
    QString base = QStringLiteral("tmp");
    QString ext = QStringLiteral(".tmp");
    if (!AFileName.isEmpty()) {
        ext = ToValidFileName(extWithDot(AFileName));
        // The base is the name without its extension, with separators made valid.
        // "/home/a/report.txt" gives base "_home_a_report" and ext ".txt", then tries
        // "_home_a_report_ts.txt" and "_home_a_report_ts1.txt". ToValidFileName keeps the length,
        // so ext.size() still cuts at the right place.
        base = ToValidFileName(AFileName.left(AFileName.size() - ext.size()));
    }
    const QString prefix = UserTempFolder() + u'/' + base + QStringLiteral("_ts");
    return firstNumberedName(prefix, ext, [](const QString& AName) {
        return createExclusive(AName) == TCreateResult::Created;
    });
}

QString UniqueNumberedName(const QString& APattern)
{
    // The last "%s" is the one filled, and a pattern without one fails Verify. Names are only
    // tested, not created, and lstat counts a dangling link as taken.
    const qsizetype at = APattern.lastIndexOf(QStringLiteral("%s"));
    Verify(at >= 0);
    return firstNumberedName(APattern.left(at), APattern.mid(at + 2),
                             [](const QString& AName) { return !pathTaken(AName); });
}

QString FileExtOf(const QString& AFileName, bool ALowerCase)
{
    const QString ext = extWithDot(AFileName).mid(1);
    return ALowerCase ? ext.toLower() : ext;
}

bool HasFileExt(const QString& AFileName, const QString& AExt)
{
    return !AExt.isEmpty() && extWithDot(AFileName).compare(AExt, Qt::CaseInsensitive) == 0;
}

QString FileFilterFor(const QString& AFileName)
{
    const QString ext = FileExtOf(AFileName);
    if (ext.isEmpty())
        return QString();
    const QString lower = ext.toLower();
    // Example: "Photo.Jpg" gives "JPG File(*.jpg)|*.jpg".
    return ext.toUpper() + QStringLiteral(" File(*.") + lower + QStringLiteral(")|*.") + lower;
}

qint64 FileSizeOf(const QString& AFileName)
{
    if (!QFileInfo::exists(AFileName))
        throw EAssertionFailed(bwFormat(QStringLiteral("The specified file (%s) does not exists"), {AFileName}));
    QFile file(AFileName);
    Verify(file.open(QIODevice::ReadOnly), QStringLiteral("Open file (%s) fail!"), {AFileName});
    return file.size();
}

QString SizeToText(qint64 ASize)
{
    constexpr qint64 KB = 1024, MB = 1048576, GB = 1073741824, TB = qint64(1) << 40;
    const double size = static_cast<double>(ASize);
    // Anything below 1 MiB, zero included, stays in KB: 1536 bytes is 1.5 KB, and 1048575 is still
    // KB (1023.999...). The unit steps at 1 MiB, 1 GiB and 1 TiB.
    if (ASize < MB)
        return bwFormat(QStringLiteral("%.2nKB"), {size / KB});
    if (ASize < GB)
        return bwFormat(QStringLiteral("%.2nMB"), {size / MB});
    if (ASize < TB)
        return bwFormat(QStringLiteral("%.2nGB"), {size / GB});
    return bwFormat(QStringLiteral("%.2nTB"), {size / TB});
}

bool IsFileInUse(const QString& AFileName)
{
    if (!QFileInfo(AFileName).isFile())
        return false;
    // Opening for reading and writing also fails for a missing permission, and that counts as in
    // use.
    const int fd = ::open(QFile::encodeName(AFileName).constData(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        return true;
    // Linux has no exclusive opening; a lock held by another process is the
    // nearest sign that the file is in use.
    bool inUse = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    if (!inUse) {
        ::flock(fd, LOCK_UN);
        // The test flock is released first. F_GETLK then asks about a write lock over the whole
        // file (l_start and l_len 0). It reports only POSIX record locks of other processes,
        // because a process's own locks never conflict.
        struct flock lk {};
        lk.l_type = F_WRLCK;
        lk.l_whence = SEEK_SET;
        inUse = ::fcntl(fd, F_GETLK, &lk) == 0 && lk.l_type != F_UNLCK;
    }
    ::close(fd);
    return inUse;
}

bool IsDirectoryRec(const QFileInfo& AInfo)
{
    return AInfo.isDir();
}

bool ShellDeleteFile(const QString& APath, bool AToRecycleBin, bool AConfirm)
{
    const QString path = APath.trimmed();
    // The path is made absolute against the current folder before the comparison, so "/.." or a
    // "." run from "/" is refused too.
    if (path.isEmpty() || QDir::cleanPath(QDir(path).absolutePath()) == QStringLiteral("/")) {
        logger()->Warning("Refused to delete the path \"%s\"", {APath});
        return false;
    }
    if (!pathTaken(path))
        return false;
    if (AConfirm && !AskYesNoMls(QStringLiteral("401\\ConfirmDelRec")))
        return false;
    if (AToRecycleBin)
        return QFile::moveToTrash(path);
    const QFileInfo info(path);
    // A symbolic link to a folder is removed as a link by QFile::remove. Only a real folder has
    // its content removed.
    if (info.isDir() && !info.isSymLink())
        return QDir(path).removeRecursively();
    return QFile::remove(path);
}

QByteArray URLDecode(const QByteArray& AText)
{
    QByteArray result;
    result.reserve(AText.size());
    for (qsizetype i = 0; i < AText.size(); ++i) {
        const char c = AText.at(i);
        // Two more characters are needed, so a "%" in either of the last two positions is copied
        // as it is.
        if (c == '%' && i + 2 < AText.size()) {
            const int hi = HexDigitValue(AText.at(i + 1));
            const int lo = HexDigitValue(AText.at(i + 2));
            if (hi >= 0 && lo >= 0) {
                // Example: "%4a" gives hi 4 and lo 10, so byte 74. With "%zz", HexDigitValue
                // fails, the "%" is copied and the letters follow as plain characters.
                result.append(static_cast<char>(hi * 16 + lo));
                i += 2;
                continue;
            }
        }
        result.append(c);
    }
    return result;
}

bool IsChineseLocale()
{
    const QLocale loc = QLocale::system();
    return loc.language() == QLocale::Chinese && loc.territory() == QLocale::China;
}

void AdviseHugePages(void* AData, size_t ASize)
{
#if defined(Q_OS_LINUX) && defined(MADV_HUGEPAGE)
    constexpr quintptr Huge = quintptr(2) << 20;
    // from rounds up and to rounds down to 2 MiB. For example, AData 0x1001000 and ASize 0x500000
    // give from 0x1200000 and to 0x1400000, so one huge page is advised. A block without a whole
    // aligned 2 MiB span advises nothing.
    const quintptr from = (quintptr(AData) + Huge - 1) & ~(Huge - 1);
    const quintptr to = (quintptr(AData) + ASize) & ~(Huge - 1);
    // Advice only: a system without huge pages refuses it, and nothing changes.
    if (to > from)
        madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
    Q_UNUSED(AData);
    Q_UNUSED(ASize);
#endif
}
