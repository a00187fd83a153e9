#include "store/notebase/tsAppInst.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include "common/base/bwExc.h"

namespace {

// A code line is short; anything longer is not from us.
constexpr qint64 MaxLineLength = 32;

// A socket's path, with its terminating zero, must fit sockaddr_un.
constexpr qsizetype MaxSocketPathBytes = qsizetype(sizeof(sockaddr_un::sun_path)) - 1;

QString gShortFolderRoot = QStringLiteral("/tmp");
std::function<void()> gLockOpenedHook;

QString RuntimeFolder()
{
    QString dir = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (dir.isEmpty())
        dir = QDir::tempPath();
    return dir;
}

// The folder of this user's own under the short root. The root is writable
// by everyone: a name there that is not a plain folder of ours, closed to
// others, may be someone else's trap and is never used.
bool IsPrivateFolder(const QByteArray& APath)
{
    struct stat st {};
    return ::lstat(APath.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
           (st.st_mode & 077) == 0;
}

// Takes the lock of APath without waiting: the descriptor holding it, -1
// when a live process holds it (errno EWOULDBLOCK) or it cannot be taken
// (AOpenFailed set when the file could not even be opened).
// A lock file may be removed while no one holds it (SweepStaleLocks): one
// opened just before that and locked after holds a file no other start
// finds, so the lock counts only while the name still leads to it.
int TakeLock(const QByteArray& APath, bool& AOpenFailed)
{
    AOpenFailed = false;
    for (int attempt = 0; attempt < 100; ++attempt) {
        // Never through a link: the folder may be shared with others.
        const int fd = ::open(APath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            AOpenFailed = true;
            return -1;
        }
        if (gLockOpenedHook)
            gLockOpenedHook();
        int rc;
        do
            rc = ::flock(fd, LOCK_EX | LOCK_NB);
        while (rc != 0 && errno == EINTR);
        struct stat held {}, named {};
        if (rc == 0 && ::fstat(fd, &held) == 0 && ::lstat(APath.constData(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            return fd;
        const int err = errno;
        ::close(fd);
        if (rc != 0) {
            errno = err;
            return -1;
        }
    }
    errno = EAGAIN;
    return -1;
}

// The name of a lock file this program makes: the prefix, 24 hex digits,
// ".lock".
bool IsInstanceLockName(const QByteArray& AName)
{
    static const QByteArray Prefix = "vellumbook-";
    static const QByteArray Suffix = ".lock";
    if (AName.size() != Prefix.size() + 24 + Suffix.size() || !AName.startsWith(Prefix) || !AName.endsWith(Suffix))
        return false;
    const QByteArray digits = AName.mid(Prefix.size(), 24);
    return std::all_of(digits.begin(), digits.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

}  // namespace

void TtsAppInst::SetLockOpenedHook(std::function<void()> AHook)
{
    gLockOpenedHook = std::move(AHook);
}

QString TtsAppInst::SetShortFolderRoot(const QString& ARoot)
{
    return std::exchange(gShortFolderRoot, ARoot);
}

TtsAppInst::TtsAppInst(const QString& AAppId, const QString& AProgramFolder, QObject* AParent) : QObject(AParent)
{
    QString folder = QFileInfo(AProgramFolder).canonicalFilePath();
    if (folder.isEmpty())
        folder = QDir::cleanPath(QDir(AProgramFolder).absolutePath());
    const QByteArray digest =
        QCryptographicHash::hash((AAppId.toUpper() + u'|' + folder).toUtf8(), QCryptographicHash::Sha256);
    const QString name = QStringLiteral("/vellumbook-") + QString::fromLatin1(digest.toHex().left(24));
    FBase = RuntimeFolder() + name;
    // A runtime folder deep in a long path (a home on a network mount, a
    // sandbox) leaves no room for the socket's name: both files then go to a
    // short folder of this user's own.
    if (QFile::encodeName(ServerName()).size() > MaxSocketPathBytes) {
        FPrivateFolder = gShortFolderRoot + QStringLiteral("/vellumbook-") + QString::number(::getuid());
        FBase = FPrivateFolder + name;
    }
}

TtsAppInst::~TtsAppInst()
{
    if (FServer)
        FServer->close();  // removes the socket file
    if (FLockFd >= 0)
        ::close(FLockFd);  // releases the lock; the file stays for the next start
}

bool TtsAppInst::Check()
{
    if (FServer)
        return true;
    if (!FPrivateFolder.isEmpty()) {
        const QByteArray folder = QFile::encodeName(FPrivateFolder);
        if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
            RaiseAppError("Cannot create the folder %s: %s",
                          {FPrivateFolder, QString::fromLocal8Bit(std::strerror(errno))});
        if (!IsPrivateFolder(folder))
            RaiseAppError("The folder %s is not a private folder of this user: the instance lock is not made there",
                          {FPrivateFolder});
    }
    bool openFailed = false;
    const int fd = TakeLock(QFile::encodeName(LockFileName()), openFailed);
    if (fd < 0) {
        const int err = errno;
        if (openFailed)
            RaiseAppError("Cannot create the instance lock %s: %s",
                          {LockFileName(), QString::fromLocal8Bit(std::strerror(err))});
        if (err == EWOULDBLOCK)
            return false;
        RaiseAppError("Cannot take the instance lock %s: %s",
                      {LockFileName(), QString::fromLocal8Bit(std::strerror(err))});
    }
    FLockFd = fd;
    // Holding the lock, any socket file left is a crashed instance's.
    QLocalServer::removeServer(ServerName());
    auto server = std::make_unique<QLocalServer>(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(ServerName())) {
        const QString error = server->errorString();
        ::close(FLockFd);
        FLockFd = -1;
        RaiseAppError("Cannot listen on %s: %s", {ServerName(), error});
    }
    FServer = server.release();
    SweepStaleLocks();
    connect(FServer, &QLocalServer::newConnection, this, [this] { GuardCall([this] { AcceptConnection(); }); });
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &TtsAppInst::StopListening);
    return true;
}

void TtsAppInst::SweepStaleLocks()
{
    // The runtime folder is emptied when the user logs out; the short folder
    // keeps what every program folder ever started there left behind.
    if (FPrivateFolder.isEmpty())
        return;
    const int folder = ::open(QFile::encodeName(FPrivateFolder).constData(),
                              O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return;
    const int listFd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0)
            ::close(listFd);
        ::close(folder);
        return;
    }
    const QByteArray own = QFile::encodeName(QFileInfo(LockFileName()).fileName());
    QList<QByteArray> names;
    while (const dirent* ent = ::readdir(dir)) {
        const QByteArray name(ent->d_name);
        if (name != own && IsInstanceLockName(name))
            names.append(name);
    }
    ::closedir(dir);
    for (const QByteArray& name : names) {
        // Only a plain file of this user's, opened without following a link
        // and without creating one that has gone meanwhile.
        const int fd = ::openat(folder, name.constData(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            continue;
        struct stat held {}, named {};
        // Stale only when no live process holds it; holding it now, nobody
        // can take it until it is gone, and a start that opened it meanwhile
        // finds it no longer named and opens the name anew (TakeLock).
        if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && held.st_uid == ::getuid() &&
            ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstatat(folder, name.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
            named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
            // The socket its instance left when it crashed goes first: a new
            // holder of the name makes its own only after this lock is gone.
            const QByteArray socket = name.left(name.size() - 5) + ".sock";
            struct stat st {};
            if (::fstatat(folder, socket.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISSOCK(st.st_mode))
                ::unlinkat(folder, socket.constData(), 0);
            ::unlinkat(folder, name.constData(), 0);
        }
        ::close(fd);
    }
    ::close(folder);
}

void TtsAppInst::StopListening()
{
    if (!FServer)
        return;
    FServer->close();  // removes the socket file; drops connections not yet taken
    // Taken, but their codes not yet read: closed unanswered, so their
    // starts wait for the lock instead of counting on this instance.
    for (QLocalSocket* socket : FServer->findChildren<QLocalSocket*>())
        socket->abort();
}

TtsAppInst::TClaim TtsAppInst::ClaimOrWait(int ACode, int AWaitMs, const TWaitStep& AOnWait, qint64 AWaitedBeforeMs)
{
    // Each round is short, so that a notice shown by AOnWait keeps painting
    // and its Cancel is read.
    constexpr int RoundMs = 50;
    QDeadlineTimer deadline(AWaitMs);
    QElapsedTimer waited;
    waited.start();
    std::unique_ptr<QLocalSocket> link;
    QByteArray answer;
    for (;;) {
        if (!link) {
            if (Check())
                return TClaim::Claimed;
            link = ConnectRunning(RoundMs);
            if (link) {
                answer.clear();
                link->write(QByteArray::number(ACode) + '\n');
                link->waitForBytesWritten(RoundMs);
            }
        }
        if (link) {
            // The code stays in the connection until the running instance
            // reads it; its answer says it did. A connection closed
            // unanswered was never read: that instance is ending, and the
            // lock tells when it is gone.
            link->waitForReadyRead(RoundMs);
            answer += link->readAll();
            if (answer.contains('\n'))
                return TClaim::Notified;
            if (link->state() != QLocalSocket::ConnectedState)
                link.reset();
        }
        // Held, and nobody answers: the holder is ending, starting or busy.
        // Running out is not being answered: the caller must not take it for
        // a running instance that came forward.
        if (deadline.hasExpired())
            return TClaim::NoAnswer;
        if (AOnWait && !AOnWait(AWaitedBeforeMs + waited.elapsed(), link != nullptr))
            return TClaim::GivenUp;
        if (!link)
            QThread::msleep(RoundMs);
    }
}

void TtsAppInst::AcceptConnection()
{
    while (QLocalSocket* socket = FServer->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, socket, [this, socket] {
            GuardCall([&] {
                while (socket->canReadLine()) {
                    const QByteArray line = socket->readLine(MaxLineLength).trimmed();
                    bool ok = false;
                    const int code = line.toInt(&ok);
                    if (ok && OnUserNotify)
                        OnUserNotify(code);
                    socket->write(line + '\n');
                }
                socket->flush();
                if (socket->bytesAvailable() > MaxLineLength)
                    socket->abort();
            });
        });
    }
}

std::unique_ptr<QLocalSocket> TtsAppInst::ConnectRunning(int ATimeoutMs) const
{
    if (!FPrivateFolder.isEmpty() && !IsPrivateFolder(QFile::encodeName(FPrivateFolder)))
        return nullptr;
    auto socket = std::make_unique<QLocalSocket>();
    socket->connectToServer(ServerName());
    if (!socket->waitForConnected(ATimeoutMs))
        return nullptr;
    return socket;
}

bool TtsAppInst::NotifyRunning(int ACode, int ATimeoutMs)
{
    const std::unique_ptr<QLocalSocket> socket = ConnectRunning(ATimeoutMs);
    if (!socket)
        return false;
    socket->write(QByteArray::number(ACode) + '\n');
    const bool sent = socket->waitForBytesWritten(ATimeoutMs) || socket->bytesToWrite() == 0;
    socket->disconnectFromServer();
    if (socket->state() != QLocalSocket::UnconnectedState)
        socket->waitForDisconnected(ATimeoutMs);
    return sent;
}

qint64 TtsAppInst::ProcessAgeMs()
{
    QFile stat(QStringLiteral("/proc/self/stat"));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    // The name in parentheses may hold blanks; the fields after it do not.
    const QByteArray text = stat.readAll();
    const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 1).simplified().split(' ');
    // From the state (the third field) on: the start time is the 22nd, in
    // clock ticks since boot.
    constexpr int StartTimeField = 22 - 3;
    bool ok = false;
    const qint64 ticks = fields.value(StartTimeField).toLongLong(&ok);
    const long hz = ::sysconf(_SC_CLK_TCK);
    timespec now {};
    if (!ok || hz <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return 0;
    const qint64 nowMs = qint64(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
    return qMax<qint64>(0, nowMs - ticks * 1000 / hz);
}
