/*
 * Helpers shared by the tests. Each scoped object swaps a process-wide setting or hook in its
 * constructor and puts back the one it found in its destructor, so nested objects restore in
 * reverse order. Queued work is driven by delivering posted events and ticking the delayed-message
 * manager against a hand-set clock. File helpers read and write whole files, grow a closed SQLite
 * base with a hole, and make or remove folder trees deeper than one path allows.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QFile>
#include <QTest>
#include <QtEndian>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/msg/bwDelayedMsg.h"

TTempHome::TTempHome()
{
    // Only a set variable is remembered; one that was unset is unset again at the end rather than
    // left empty.
    if (qEnvironmentVariableIsSet("VELLUMBOOK_HOME"))
        FPrevious = qgetenv("VELLUMBOOK_HOME");
    qputenv("VELLUMBOOK_HOME", QFile::encodeName(FDir.path()));
}

TTempHome::~TTempHome()
{
    if (FPrevious)
        qputenv("VELLUMBOOK_HOME", *FPrevious);
    else
        qunsetenv("VELLUMBOOK_HOME");
}

TMsgBoxAnswerer::TMsgBoxAnswerer(int ADefaultAnswer) : FDefault(ADefaultAnswer)
{
    FPrevious = SetMsgBoxTestHook([this](const TMsgBoxRequest& r) {
        FBoxes.append(r);
        // Each box is recorded first, then answered from the queue in order, with the default once
        // the queue is empty.
        return FAnswers.isEmpty() ? FDefault : FAnswers.takeFirst();
    });
}

TMsgBoxAnswerer::~TMsgBoxAnswerer()
{
    SetMsgBoxTestHook(FPrevious);
}

bool TMsgBoxAnswerer::CameAfter(int ABefore)
{
    // Settling runs only while no new box has come; a box that is already there answers at once.
    if (Count() <= ABefore)
        SettleQueuedWork();
    return Count() > ABefore;
}

void SettleQueuedWork()
{
    // The guard only ends a queue that never empties, a fault of its own.
    const bool settled = QTest::qWaitFor(
        [] {
            // Posted events are delivered inside each check, so delayed messages that post more
            // work keep draining until the manager's count reaches zero.
            QCoreApplication::sendPostedEvents();
            return DelayedMsgMngr().Count() == 0;
        },
        WaitGuardMs);
    if (!settled)
        ADD_FAILURE() << "the delayed messages never settled";
    // Delivers whatever is still posted, also when the wait ran out.
    QCoreApplication::sendPostedEvents();
}

TBeepCounter::TBeepCounter()
{
    FPrevious = SetBeepHandler([this] { ++FCount; });
}

TBeepCounter::~TBeepCounter()
{
    SetBeepHandler(FPrevious);
}

TMockClock::TMockClock(qint64 AStart) : FNow(AStart)
{
    // Each look at the tick source is counted before the hand-set time is answered; Advance alone
    // never counts.
    FPrevious = SetDebounceTickSource([this] {
        ++FReads;
        return FNow;
    });
}

TMockClock::~TMockClock()
{
    SetDebounceTickSource(FPrevious);
}

void PassDelayedMsgTime(TMockClock& AClock, int AMs)
{
    // Time is rounded up to whole intervals: with AMs 25 and an interval of 10, ticks come at
    // passed 0, 10 and 20, so 30 ms pass.
    for (int passed = 0; passed < AMs; passed += TDelayedMsgMngr::TimerInterval) {
        AClock.Advance(TDelayedMsgMngr::TimerInterval);
        DelayedMsgMngr().Timer1Timer();
        QCoreApplication::sendPostedEvents();
    }
}

QByteArray ReadWholeFile(const QString& AFileName)
{
    QFile f(AFileName);
    // A file that cannot be opened reads as empty, just like an empty file.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

void WriteWholeFile(const QString& AFileName, const QByteArray& AData)
{
    QFile f(AFileName);
    // A failed open or a short write aborts the whole test process.
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(AData) != AData.size())
        std::abort();
}

void GrowBaseSparsely(const QString& AFileName, qint64 AMinSize)
{
    QFile f(AFileName);
    if (!f.open(QIODevice::ReadWrite))
        std::abort();
    const QByteArray header = f.read(100);
    if (header.size() != 100)
        std::abort();
    // The page size is the big-endian 16-bit field at offset 16 of the 100-byte header; 1 stands
    // for 65536, which does not fit in 16 bits.
    const quint16 rawPage = qFromBigEndian<quint16>(header.constData() + 16);
    const qint64 pageSize = rawPage == 1 ? 65536 : rawPage;
    // One page more than the division, so even an exact multiple grows past AMinSize: 10000 bytes
    // with 4096-byte pages gives 3 pages, a 12288-byte file.
    const qint64 pages = AMinSize / pageSize + 1;
    char field[4];
    qToBigEndian(quint32(pages), field);
    // The header's page count holds only while its "valid for" number
    // equals the change counter.
    if (!f.resize(pages * pageSize) || !f.seek(28) || f.write(field, 4) != 4 || !f.seek(92) ||
        f.write(header.constData() + 24, 4) != 4)
        std::abort();
}

QString MakeDeepFile(const QString& ARoot, int ADepth, const QString& AFileName, const QByteArray& AData)
{
    QString path = ARoot;
    // Each level opens relative to the previous folder's descriptor, so no call is given more than
    // one 200-character name.
    int fd = ::open(QFile::encodeName(ARoot).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    for (int i = 0; fd >= 0 && i < ADepth; ++i) {
        const QByteArray name(200, char('a' + i % 26));
        ::mkdirat(fd, name.constData(), 0700);
        const int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        fd = next;
        path += u'/' + QString::fromLatin1(name);
    }
    // A failed open anywhere ends the loop with a negative descriptor and an empty answer; the
    // folders made before it stay.
    if (fd < 0)
        return QString();
    const int file = ::openat(fd, QFile::encodeName(AFileName).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const bool written = file >= 0 && ::write(file, AData.constData(), size_t(AData.size())) == AData.size();
    if (file >= 0)
        ::close(file);
    ::close(fd);
    return written ? path + u'/' + AFileName : QString();
}

namespace {

void RemoveBelow(int AFolder)
{
    // The listing gets its own descriptor because closedir closes the one fdopendir took, which
    // leaves AFolder open for the caller.
    const int listFd = ::openat(AFolder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR* dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir)
        return;
    while (const dirent* ent = ::readdir(dir)) {
        const QByteArray name(ent->d_name);
        if (name == "." || name == "..")
            continue;
        // With O_NOFOLLOW a symbolic link fails to open as a folder, so the link itself is
        // unlinked and never descended into.
        const int sub = ::openat(AFolder, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) {
            // The contents go first because AT_REMOVEDIR removes only an empty folder.
            RemoveBelow(sub);
            ::close(sub);
            ::unlinkat(AFolder, name.constData(), AT_REMOVEDIR);
        } else {
            ::unlinkat(AFolder, name.constData(), 0);
        }
    }
    ::closedir(dir);
}

} // namespace

void RemoveDeepTree(const QString& ARoot)
{
    // A missing root, or one that is a link, does nothing; the root itself is never removed.
    const int fd = ::open(QFile::encodeName(ARoot).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return;
    RemoveBelow(fd);
    ::close(fd);
}
