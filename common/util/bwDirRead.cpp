#include "common/util/bwDirRead.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>
#include <QStringList>
#include <algorithm>
#include <cerrno>
#include <dirent.h>
#include <climits>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The name under which AParent holds the entry with AChild's device and
// inode ("" when none does).
QByteArray NameOfEntry(int AParent, const struct stat& AChild)
{
    const int listFd = ::openat(AParent, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0)
            ::close(listFd);
        return QByteArray();
    }
    QByteArray name;
    while (const dirent* ent = ::readdir(dir)) {
        const QByteArray raw(ent->d_name);
        if (raw == "." || raw == "..")
            continue;
        struct stat st;
        if (::fstatat(AParent, raw.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == AChild.st_dev &&
            st.st_ino == AChild.st_ino) {
            name = raw;
            break;
        }
    }
    ::closedir(dir);
    return name;
}

// The path of the folder AFd found by climbing its ".." entries to the root
// and naming each step by device and inode, as getcwd does: the kernel's own
// answer stops at one page, and a real folder deeper than that is still a
// folder inside the one the user chose.
QString FolderPathByClimbing(int AFd)
{
    struct stat cur;
    if (::fstat(AFd, &cur) != 0 || !S_ISDIR(cur.st_mode))
        return QString();
    QList<QByteArray> names;
    int fd = ::openat(AFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A path of this many steps cannot exist; the bound only ends a walk
    // that a folder moved meanwhile could make endless.
    for (int step = 0; fd >= 0 && step < 1 << 16; ++step) {
        const int parent = ::openat(fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = -1;
        struct stat up;
        if (parent < 0 || ::fstat(parent, &up) != 0)
            break;
        if (up.st_dev == cur.st_dev && up.st_ino == cur.st_ino) {
            ::close(parent);
            QByteArray path;
            for (auto it = names.crbegin(); it != names.crend(); ++it)
                path += '/' + *it;
            return QFile::decodeName(path.isEmpty() ? QByteArray("/") : path);
        }
        const QByteArray name = NameOfEntry(parent, cur);
        if (name.isEmpty()) {
            ::close(parent);
            break;
        }
        names.append(name);
        cur = up;
        fd = parent;
    }
    if (fd >= 0)
        ::close(fd);
    return QString();
}

// The path the descriptor AFd stands for, as the kernel knows it.
QString FdPath(int AFd)
{
    const QByteArray link = "/proc/self/fd/" + QByteArray::number(AFd);
    QByteArray buffer(4096, Qt::Uninitialized);
    const ssize_t n = ::readlink(link.constData(), buffer.data(), size_t(buffer.size()));
    if (n <= 0 || n >= buffer.size())
        return FolderPathByClimbing(AFd);
    buffer.truncate(int(n));
    return QFile::decodeName(buffer);
}

// Opens APath as open(2) does, also when it is longer than the kernel takes
// in one call (PATH_MAX), as a file deep in a folder tree may be: the path is
// then looked up in parts, each from the folder the part before it opened.
// Links and ".." resolve as they do in one call.
int OpenPath(const QByteArray& APath, int AFlags)
{
    if (APath.size() < PATH_MAX)
        return ::open(APath.constData(), AFlags);
    int dirFd = AT_FDCWD;
    qsizetype pos = 0;
    int fd = -1;
    int error = 0;
    for (;;) {
        if (APath.size() - pos < PATH_MAX) {
            fd = ::openat(dirFd, APath.constData() + pos, AFlags);
            error = errno;
            break;
        }
        // Cut after a whole name; a single name this long exists nowhere.
        const qsizetype cut = APath.lastIndexOf('/', pos + PATH_MAX - 2);
        if (cut <= pos) {
            error = ENAMETOOLONG;
            break;
        }
        const int next = ::openat(dirFd, APath.mid(pos, cut - pos).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        error = errno;
        if (dirFd != AT_FDCWD)
            ::close(dirFd);
        dirFd = next;
        if (next < 0)
            break;
        pos = cut + 1;
    }
    if (dirFd >= 0)
        ::close(dirFd);
    errno = error;
    return fd;
}

// The real path of the regular file AFd, opened by APath. The kernel's
// answer stops at one page; a file deeper than that is named by the real
// path of its folder when that folder holds it under APath's last name
// itself (not through a link).
QString FilePath(int AFd, const QByteArray& APath, const struct stat& AFile)
{
    const QString direct = FdPath(AFd);
    if (!direct.isEmpty())
        return direct;
    const qsizetype slash = APath.lastIndexOf('/');
    const QByteArray name = APath.mid(slash + 1);
    if (slash < 0 || name.isEmpty())
        return QString();
    const int folder = OpenPath(slash == 0 ? QByteArray("/") : APath.left(slash), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0)
        return QString();
    QString path;
    struct stat st;
    if (::fstatat(folder, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
        st.st_dev == AFile.st_dev && st.st_ino == AFile.st_ino) {
        const QString parent = FdPath(folder);
        if (!parent.isEmpty())
            path = (parent == u"/" ? QString() : parent) + u'/' + QFile::decodeName(name);
    }
    ::close(folder);
    return path;
}

bool ValidUtf8(const QByteArray& AText)
{
    return QString::fromUtf8(AText).toUtf8() == AText;
}

int Utf8Length(uchar ALead)
{
    if (ALead < 0x80)
        return 1;
    if ((ALead & 0xE0) == 0xC0)
        return 2;
    if ((ALead & 0xF0) == 0xE0)
        return 3;
    if ((ALead & 0xF8) == 0xF0)
        return 4;
    return 0;
}

} // namespace

TDirReader::TDirReader(const QString& APath)
{
    FFd = OpenPath(QFile::encodeName(APath), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
}

TDirReader::TDirReader(const TDirReader& AParent, const QString& AName)
{
    if (AParent.IsOpen() && !AName.isEmpty() && !AName.contains(u'/'))
        FFd = ::openat(AParent.FFd, QFile::encodeName(AName).constData(),
                       O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
}

TDirReader::~TDirReader()
{
    if (FFd >= 0)
        ::close(FFd);
}

QString TDirReader::RealPath() const
{
    return IsOpen() ? FdPath(FFd) : QString();
}

TDirId TDirReader::Id() const
{
    struct stat st;
    if (!IsOpen() || ::fstat(FFd, &st) != 0)
        return {0, 0};
    return {quint64(st.st_dev), quint64(st.st_ino)};
}

std::vector<TDirEntry> TDirReader::Entries() const
{
    std::vector<TDirEntry> entries;
    if (!IsOpen())
        return entries;
    // The listing gets its own descriptor of the same open folder, so this
    // one stays usable for the looks at each entry.
    const int listFd = ::openat(FFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0)
            ::close(listFd);
        return entries;
    }
    while (const dirent* ent = ::readdir(dir)) {
        const QByteArray raw(ent->d_name);
        if (raw.startsWith('.'))
            continue;  // ".", ".." and hidden entries
        struct stat st;
        if (::fstatat(FFd, raw.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;  // gone meanwhile
        TDirEntry entry;
        entry.ValidName = ValidUtf8(raw);
        entry.Name = entry.ValidName ? QString::fromUtf8(raw) : EscapedFileName(raw);
        if (S_ISLNK(st.st_mode)) {
            entry.IsLink = true;
            // O_PATH opens nothing for reading, so a FIFO behind it cannot block.
            const int target = ::openat(FFd, raw.constData(), O_PATH | O_CLOEXEC);
            if (target < 0 || ::fstat(target, &st) != 0) {
                entry.Kind = dekBrokenLink;
            } else {
                entry.LinkTarget = FdPath(target);
                if (entry.LinkTarget.isEmpty())
                    entry.Kind = dekBrokenLink;
            }
            if (target >= 0)
                ::close(target);
        }
        if (entry.Kind != dekBrokenLink) {
            if (S_ISDIR(st.st_mode))
                entry.Kind = dekFolder;
            else if (S_ISREG(st.st_mode))
                entry.Kind = dekFile;
            else
                entry.Kind = dekSpecial;
            entry.Size = entry.Kind == dekFile ? qint64(st.st_size) : 0;
        }
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(), [](const TDirEntry& A, const TDirEntry& B) {
        const bool aDir = A.Kind == dekFolder;
        const bool bDir = B.Kind == dekFolder;
        if (aDir != bDir)
            return aDir;
        return A.Name < B.Name;
    });
    return entries;
}

TReadFile::TReadFile(const QString& APath, const QString& AInsideFolder)
{
    const QByteArray path = QFile::encodeName(APath);
    const int pathFd = OpenPath(path, O_PATH | O_CLOEXEC);
    if (pathFd < 0) {
        const int error = errno;
        FState = error == ENOENT ? rfMissing : error == ELOOP ? rfBrokenLink : rfUnreadable;
        FErrorText = qt_error_string(error);
        return;
    }
    struct stat st;
    if (::fstat(pathFd, &st) != 0 || !S_ISREG(st.st_mode))
        FState = rfSpecial;
    else if (!AInsideFolder.isEmpty() && !IsInsideFolder(FilePath(pathFd, path, st), AInsideFolder))
        FState = rfOutside;
    else {
        // Reopening through the descriptor opens the very file looked at.
        const QByteArray self = "/proc/self/fd/" + QByteArray::number(pathFd);
        FFd = ::open(self.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (FFd >= 0) {
            FState = rfOpen;
        } else {
            FState = rfUnreadable;
            FErrorText = qt_error_string(errno);
        }
    }
    ::close(pathFd);
}

TReadFile::~TReadFile()
{
    if (FFd >= 0)
        ::close(FFd);
}

QString TReadFile::ReadPath() const
{
    return FFd >= 0 ? QStringLiteral("/proc/self/fd/%1").arg(FFd) : QString();
}

bool ReachedInPlace(const QString& ARealPath, const QString& ARealFolder)
{
    const QString rel = ARealPath.mid(ARealFolder == u"/" ? 1 : ARealFolder.size() + 1);
    const QStringList parts = rel.split(u'/', Qt::SkipEmptyParts);
    return std::none_of(parts.begin(), parts.end(), [](const QString& APart) { return APart.startsWith(u'.'); });
}

bool IsInsideFolder(const QString& ARealPath, const QString& ARealFolder)
{
    if (ARealPath.isEmpty() || ARealFolder.isEmpty())
        return false;
    if (ARealFolder == u"/" || ARealPath == ARealFolder)
        return true;
    return ARealPath.startsWith(ARealFolder) && ARealPath.at(ARealFolder.size()) == u'/';
}

QString EscapedFileName(const QByteArray& AName)
{
    QString shown;
    for (int i = 0; i < AName.size();) {
        const uchar lead = uchar(AName[i]);
        const int len = Utf8Length(lead);
        const QByteArray piece = len > 0 && i + len <= AName.size() ? AName.mid(i, len) : QByteArray();
        if (!piece.isEmpty() && ValidUtf8(piece) && piece != "\\") {
            shown += QString::fromUtf8(piece);
            i += len;
            continue;
        }
        if (lead == '\\')
            shown += QStringLiteral("\\\\");
        else
            shown += QStringLiteral("\\x%1").arg(lead, 2, 16, QLatin1Char('0'));
        ++i;
    }
    return shown;
}

QString RealFileName(const QString& APath, bool* AFolderFound)
{
    const QString path = QDir::isRelativePath(APath) ? QDir::currentPath() + u'/' + APath : APath;
    const auto real = [](const QString& AWhich) {
        char* found = ::realpath(QFile::encodeName(AWhich).constData(), nullptr);
        const QString result = found ? QFile::decodeName(found) : QString();
        std::free(found);
        return result;
    };
    if (AFolderFound)
        *AFolderFound = true;
    if (const QString whole = real(path); !whole.isEmpty())
        return whole;
    const qsizetype slash = path.lastIndexOf(u'/');
    const QString name = path.mid(slash + 1);
    if (name != QLatin1String(".") && name != QLatin1String("..") && !name.isEmpty())
        if (const QString folder = real(slash == 0 ? QStringLiteral("/") : path.left(slash)); !folder.isEmpty())
            if (QFileInfo(folder).isDir())
                return QDir(folder).filePath(name);
    if (AFolderFound)
        *AFolderFound = false;
    // Not cleaned: a lexical reading could name a folder that does exist.
    return path;
}
