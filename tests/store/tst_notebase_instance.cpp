// One running program per program folder: a second process tells the first
// and ends before it touches the shared files; a crashed instance's lock is
// taken over.

#include "tst_notebase_fixture.h"

#include <QElapsedTimer>
#include <QTest>
#include <QThread>
#include <QScopeGuard>
#include <algorithm>
#include <cstring>
#include <atomic>
#include <functional>
#include <iostream>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "common/app/bwAppContext.h"
#include "common/base/bwAppPaths.h"
#include "common/base/bwLogger.h"
#include "common/base/bwMlsText.h"
#include "common/mls/bwMls.h"
#include "store/cloner/tsCloneProgress.h"
#include "store/notebase/tsAppInst.h"

namespace {

// Stands in for the main window.
class TMainWndProbe : public TbwMsgHost<QObject> {
public:
    void WndProc(TbwMessage& AMsg) override
    {
        if (AMsg.MsgId == AM_RestoreMainWnd)
            ++Restores;
        else
            DefaultHandler(AMsg);
    }
    int Restores = 0;
};

// Stands in for the store's progress display: records what it was told.
struct TProgressDouble : IStoreProgress {
    void ShowDialogMls(const QString& ACaptionCode, const QString&, int) override
    {
        Caption = MlsText(ACaptionCode);
        ++Shown;
    }
    void StepProgressMls(const QString& ATextCode, const QVariantList& AArgs, int) override
    {
        Texts.append(MlsInst()->FmtMls(ATextCode, AArgs));
        if (OnStep)
            OnStep(int(Texts.size()));
    }
    bool Cancelled() const override { return Cancel; }
    void CloseDialog() override { ++Closed; }
    QString Caption;
    QStringList Texts;
    int Shown = 0, Closed = 0;
    bool Cancel = false;
    std::function<void(int)> OnStep;
};

}  // namespace

TEST(NotebaseInstance, SecondProcessNotifiesTheFirstAndEnds)
{
    TTempHome home;
    TMainWndProbe mainWnd;
    AppContext::SetMainForm(&mainWnd);
    // A log big enough that opening it for writing would rotate it.
    const QString log = ProgramFilePath("vellumbook.log");
    const QByteArray logBytes(TbwLogger::MaxFileSize + 10, 'x');
    WriteWholeFile(log, logBytes);
    {
        TNotebaseDM dm;
        const QString comRes = ProgramFilePath("TsComRes.db3");
        const QByteArray before = ReadWholeFile(comRes);
        const QDateTime modified = QFileInfo(comRes).lastModified();
        ASSERT_FALSE(before.isEmpty());

        EXPECT_EQ(RunNotebaseHelper(home.Path(), "second"), 0);
        EXPECT_TRUE(ProcessEventsUntil([&] { return mainWnd.Restores > 0; }));
        EXPECT_EQ(mainWnd.Restores, 1);
        EXPECT_EQ(ReadWholeFile(comRes), before);
        EXPECT_EQ(QFileInfo(comRes).lastModified(), modified);
        EXPECT_FALSE(QFileInfo::exists(comRes + ".tmp"));
        // The running instance's log is neither written nor rotated.
        EXPECT_EQ(ReadWholeFile(log), logBytes);
        EXPECT_FALSE(QFileInfo::exists(ProgramFilePath("vellumbook.1.log")));
    }
    // With the first one gone, the next start is the instance, and opens the log.
    EXPECT_EQ(RunNotebaseHelper(home.Path(), "second"), 2);
    EXPECT_EQ(ReadWholeFile(ProgramFilePath("vellumbook.1.log")), logBytes);
    AppContext::SetMainForm(nullptr);
}

// An instance that is ending no longer listens but still holds the lock
// while it finishes its exit work: a start in that time waits for it and then
// becomes the instance, instead of telling nobody and ending.
TEST(NotebaseInstance, AStartDuringExitWorkWaitsAndBecomesTheInstance)
{
    TTempHome home;
    auto ending = std::make_unique<TtsAppInst>("{4F2A7C1E-93B6-4D05-8E1A-6B7C2D9F0E31}", ProgramFolder());
    ASSERT_TRUE(ending->Check());
    ending->StopListening();
    EXPECT_FALSE(QFileInfo::exists(ending->ServerName()));

    QProcess second;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("VELLUMBOOK_HOME", home.Path());
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    second.setProcessEnvironment(env);
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start(VB_NB_INSTANCE_EXE, {"second"});
    ASSERT_TRUE(second.waitForStarted(WaitGuardMs));
    // Still waiting while the lock is held.
    EXPECT_FALSE(second.waitForFinished(1500));
    ending.reset();
    ASSERT_TRUE(second.waitForFinished(WaitGuardMs));
    EXPECT_EQ(second.exitCode(), 2);
}

// A wait longer than a moment is shown, in words of the built-in texts (the
// running program's texts may be in use), and the user may give it up;
// otherwise the start goes on once the ending program lets go. The moment is
// counted from when the user started the program: a start that was slow to
// get this far shows the notice at once, with the time already waited.
TEST(NotebaseInstance, AStartThatWaitsLongerThanAMomentShowsItAndMayGiveUp)
{
    const quint8 mlsBefore = MlsType();
    const struct {
        const char* Name;
        bool GiveUp;
        qint64 WaitedBeforeMs;
        const char* FirstText;
    } cases[] = {
        {"given up", true, 0, "(0 s)"},
        {"waited for", false, 0, "(0 s)"},
        {"after a slow start", false, 5400, "(5 s)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTempHome home;
        auto ending = std::make_unique<TtsAppInst>("{4F2A7C1E-93B6-4D05-8E1A-6B7C2D9F0E31}", ProgramFolder());
        ASSERT_TRUE(ending->Check());
        ending->StopListening();
        TProgressDouble progress;
        progress.OnStep = [&](int ASteps) {
            if (ASteps < 2)
                return;
            if (c.GiveUp)
                progress.Cancel = true;
            else
                ending.reset();
        };
        IStoreProgress* previous = SetStoreProgress(&progress);
        QElapsedTimer waited;
        waited.start();
        bool claimed = true;
        try {
            TNotebaseDM::ClaimInstance(c.WaitedBeforeMs);
        } catch (const ESecondInstance&) {
            claimed = false;
        }
        SetStoreProgress(previous);
        EXPECT_EQ(claimed, !c.GiveUp);
        EXPECT_GE(c.WaitedBeforeMs + waited.elapsed(), 700);
        EXPECT_EQ(progress.Shown, 1);
        EXPECT_EQ(progress.Closed, 1);
        EXPECT_EQ(progress.Caption, "Tessel Vellumbook");
        ASSERT_GE(progress.Texts.size(), 2);
        EXPECT_TRUE(progress.Texts[0].startsWith(
            QStringLiteral("The previous run of the program is still saving its work %1").arg(c.FirstText)))
            << progress.Texts[0].toStdString();
        EXPECT_EQ(MlsType(), mlsBefore);
        // The module made next takes the claim over, and lets it go.
        if (claimed) {
            TNotebaseDM dm;
            EXPECT_NE(dm.ComResDB(), nullptr);
        }
    }
}

// A running program that is busy (here: this thread, which serves no events
// while the start waits) leaves the start's code unread. The start says so
// while it waits, not that a previous run is ending; a wait that runs out is
// told to the person and ends the start with a failure, never passing for a
// window brought to the front.
TEST(NotebaseInstance, AStartThatABusyProgramLeavesUnansweredSaysSo)
{
    const struct {
        const char* Name;
        bool GiveUp;
        int WaitMs;
        int Boxes;
    } cases[] = {
        {"the wait runs out", false, 1500, 1},
        {"given up", true, WaitGuardMs, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TTempHome home;
        TtsAppInst running(TNotebaseDM::ProductGuid().toString(QUuid::WithBraces).toUpper(), ProgramFolder());
        ASSERT_TRUE(running.Check());
        QList<int> codes;
        running.OnUserNotify = [&](int ACode) { codes.append(ACode); };
        TProgressDouble progress;
        progress.OnStep = [&](int ASteps) {
            if (c.GiveUp && ASteps >= 2)
                progress.Cancel = true;
        };
        IStoreProgress* previous = SetStoreProgress(&progress);
        TMsgBoxAnswerer boxes;
        std::optional<ESecondInstance> refused;
        try {
            // A start slow enough to show its notice at the first round.
            TNotebaseDM::ClaimInstance(700, c.WaitMs);
        } catch (const ESecondInstance& e) {
            refused = e;
        }
        SetStoreProgress(previous);
        ASSERT_TRUE(refused.has_value()) << "the start became the instance beside a running one";
        EXPECT_FALSE(refused->Notified());
        EXPECT_NE(refused->ExitCode(), 0);
        ASSERT_FALSE(progress.Texts.isEmpty());
        EXPECT_TRUE(progress.Texts[0].startsWith("The program is already running but busy (0 s)."))
            << progress.Texts[0].toStdString();
        ASSERT_EQ(boxes.Count(), c.Boxes);
        if (c.Boxes > 0) {
            EXPECT_EQ(boxes.Boxes()[0].Kind, TMsgBoxKind::Warning);
            EXPECT_EQ(boxes.Boxes()[0].Text.toStdString(),
                      "The program is already running but did not answer within 1 s, so its window was not "
                      "brought to the front. Try again once it has finished its work.");
        }
        EXPECT_TRUE(codes.isEmpty());
    }
}

// A running instance that is busy takes a second start's code only when it
// gets round to it: until it answers, the start keeps waiting. Should it end
// without reading the code (its exit began meanwhile), the start becomes the
// instance instead of having ended on a message nobody read.
TEST(NotebaseInstance, ACodeNotYetReadKeepsTheStartWaiting)
{
    const QString guid = "{4F2A7C1E-93B6-4D05-8E1A-6B7C2D9F0E31}";
    for (const bool reads : {true, false}) {
        SCOPED_TRACE(reads ? "read once free" : "ended unread");
        TTempHome home;
        auto running = std::make_unique<TtsAppInst>(guid, ProgramFolder());
        ASSERT_TRUE(running->Check());
        QList<int> codes;
        running->OnUserNotify = [&](int ACode) { codes.append(ACode); };
        std::atomic<int> rounds{0};
        std::atomic<int> claimed{-1};
        // The second start, on a thread of its own: this one stands for the
        // running program's window thread and serves no events while busy.
        std::unique_ptr<QThread> second(QThread::create([&] {
            TtsAppInst inst(guid, ProgramFolder());
            claimed = inst.ClaimOrWait(7, WaitGuardMs, [&](qint64, bool) {
                          ++rounds;
                          return true;
                      }) == TtsAppInst::TClaim::Claimed;
        }));
        second->start();
        const auto untilSecond = [&](const std::function<bool()>& ADone) {
            QElapsedTimer guard;
            guard.start();
            while (!ADone() && guard.elapsed() < WaitGuardMs)
                QThread::msleep(5);
        };
        // Several rounds: it has connected and sent its code long since.
        untilSecond([&] { return rounds >= 3 || claimed != -1; });
        EXPECT_EQ(claimed, -1) << "the start ended before the running instance read its code";
        if (reads) {
            EXPECT_TRUE(ProcessEventsUntil([&] { return claimed != -1; }));
            EXPECT_EQ(claimed, 0);
            EXPECT_EQ(codes, QList<int>{7});
        } else {
            running->StopListening();
            running.reset();
            untilSecond([&] { return claimed != -1; });
            EXPECT_EQ(claimed, 1);
            EXPECT_TRUE(codes.isEmpty());
        }
        EXPECT_TRUE(second->wait(WaitGuardMs));
    }
}

// A start's wait counts from the process's start: the age is never more than
// the time since the process was launched (give or take the kernel's clock
// tick), and never less than the time since anything in it began.
TEST(NotebaseInstance, ProcessAgeCountsFromTheProcessStart)
{
    QElapsedTimer sinceTest;
    sinceTest.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return sinceTest.elapsed() >= 50; }, WaitGuardMs));
    EXPECT_GE(TtsAppInst::ProcessAgeMs(), sinceTest.elapsed());

    QProcess helper;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    helper.setProcessEnvironment(env);
    QElapsedTimer sinceLaunch;
    sinceLaunch.start();
    helper.start(VB_NB_INSTANCE_EXE, {"age"});
    ASSERT_TRUE(helper.waitForFinished(WaitGuardMs));
    const qint64 launched = sinceLaunch.elapsed();
    bool ok = false;
    const qint64 age = helper.readAllStandardOutput().trimmed().toLongLong(&ok);
    ASSERT_TRUE(ok);
    EXPECT_GT(age, 0);
    EXPECT_LE(age, launched + 20);
}

// XDG_RUNTIME_DIR pointed at a private folder whose path is ALength
// characters long, while alive.
class TLongRuntimeFolder {
public:
    explicit TLongRuntimeFolder(int ALength)
    {
        FPath = FBase.path();
        while (FPath.size() < ALength)
            FPath += QStringLiteral("/") + QString(std::min<qsizetype>(40, ALength - FPath.size() - 1), u'r');
        QDir().mkpath(FPath);
        ::chmod(QFile::encodeName(FPath).constData(), 0700);
        FPrevious = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(FPath));
    }
    ~TLongRuntimeFolder() { qputenv("XDG_RUNTIME_DIR", FPrevious); }
    const QString& Path() const { return FPath; }

private:
    QTemporaryDir FBase;
    QString FPath;
    QByteArray FPrevious;
};

// A runtime folder too deep for a socket's name: the lock and the socket go
// to a short folder of the user's own, and a second start still finds the
// first.
TEST(NotebaseInstance, ALongRuntimeFolderStillFindsTheRunningInstance)
{
    TTempHome home;
    TLongRuntimeFolder runtime(200);
    ASSERT_EQ(runtime.Path().size(), 200);
    TMainWndProbe mainWnd;
    AppContext::SetMainForm(&mainWnd);
    {
        TNotebaseDM dm;
        EXPECT_NE(dm.ComResDB(), nullptr);
        TtsAppInst probe("{4F2A7C1E-93B6-4D05-8E1A-6B7C2D9F0E31}", ProgramFolder());
        EXPECT_TRUE(QFileInfo::exists(probe.ServerName())) << probe.ServerName().toStdString();
        EXPECT_LE(QFile::encodeName(probe.ServerName()).size(), 107);
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(QFileInfo(probe.LockFileName()).path()).constData(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(st.st_uid, ::getuid());

        EXPECT_EQ(RunNotebaseHelper(home.Path(), "second", {{"XDG_RUNTIME_DIR", runtime.Path()}}), 0);
        EXPECT_TRUE(ProcessEventsUntil([&] { return mainWnd.Restores > 0; }));
    }
    EXPECT_EQ(RunNotebaseHelper(home.Path(), "second", {{"XDG_RUNTIME_DIR", runtime.Path()}}), 2);
    AppContext::SetMainForm(nullptr);
}

// The short folder lies where anyone may write: a name there that is not a
// plain folder of the user's own, closed to others, is refused.
TEST(NotebaseInstance, AShortFolderThatIsNotPrivateIsRefused)
{
    TTempHome home;
    TLongRuntimeFolder runtime(200);
    QTemporaryDir root;
    const QString previousRoot = TtsAppInst::SetShortFolderRoot(root.path());
    const QString folder = root.filePath(QStringLiteral("vellumbook-%1").arg(::getuid()));
    const QString elsewhere = root.filePath("elsewhere");
    QDir().mkpath(elsewhere);
    ::chmod(QFile::encodeName(elsewhere).constData(), 0700);
    const struct {
        const char* Name;
        std::function<void()> Make;
    } cases[] = {
        {"a link to a private folder", [&] { QFile::link(elsewhere, folder); }},
        {"open to others", [&] {
             QDir().mkpath(folder);
             ::chmod(QFile::encodeName(folder).constData(), 0755);
         }},
        {"a file", [&] { WriteWholeFile(folder, "x"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        c.Make();
        TtsAppInst inst("{4F2A7C1E-93B6-4D05-8E1A-6B7C2D9F0E31}", ProgramFolder());
        EXPECT_TRUE(inst.LockFileName().startsWith(folder + "/"));
        EXPECT_THROW(inst.Check(), EbwException);
        EXPECT_FALSE(QFileInfo::exists(elsewhere + "/" + QFileInfo(inst.LockFileName()).fileName()));
        EXPECT_FALSE(inst.NotifyRunning(1));
        QFile::remove(folder);
        QDir(folder).removeRecursively();
    }
    // Made by the program, it is taken.
    {
        TtsAppInst inst("{4F2A7C1E-93B6-4D05-8E1A-6B7C2D9F0E31}", ProgramFolder());
        EXPECT_TRUE(inst.Check());
    }
    TtsAppInst::SetShortFolderRoot(previousRoot);
}

// Every program folder started with the short folder leaves its lock file
// there. The next instance removes those no live process holds, with the
// socket a crashed one left; a held lock, a link and anything not named as
// a lock are left alone, and a link is never followed.
TEST(NotebaseInstance, StaleLocksInTheShortFolderAreRemovedHeldOnesKept)
{
    TLongRuntimeFolder runtime(200);
    QTemporaryDir root;
    const QString previousRoot = TtsAppInst::SetShortFolderRoot(root.path());
    const auto restore = qScopeGuard([&] { TtsAppInst::SetShortFolderRoot(previousRoot); });
    const QString appId = QStringLiteral("{4F2A7C1E-93B6-4D05-8E1A-6B7C2D9F0E31}");
    TTempHome running;
    TtsAppInst held(appId, running.Path());
    ASSERT_TRUE(held.Check());
    const QString folder = QFileInfo(held.LockFileName()).path();
    // Left by instances of program folders that ended: one that ran, and
    // (as each start sweeps) others laid down by hand after it.
    QStringList stale;
    QString crashedSocket;
    {
        TTempHome gone;
        TtsAppInst ended(appId, gone.Path());
        ASSERT_TRUE(ended.Check());
        stale << ended.LockFileName();
        crashedSocket = ended.ServerName();
    }
    for (int i = 0; i < 2; ++i) {
        stale << folder + QStringLiteral("/vellumbook-%1.lock").arg(i, 24, 10, QLatin1Char('0'));
        WriteWholeFile(stale.last(), QByteArray());
    }
    // A crashed instance leaves its socket file too.
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const QByteArray sockPath = QFile::encodeName(crashedSocket);
    std::memcpy(addr.sun_path, sockPath.constData(), size_t(sockPath.size()));
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    ::close(sock);
    const QString target = root.filePath("target.lock");
    WriteWholeFile(target, "keep");
    const QString link = folder + QStringLiteral("/vellumbook-0123456789abcdef01234567.lock");
    ASSERT_TRUE(QFile::link(target, link));
    const QString other = folder + QStringLiteral("/notes.lock");
    WriteWholeFile(other, "other");
    // A lock of another user's, stale or not, is that user's to remove. Only
    // a privileged run can give a file away; the tests run as root.
    const QString foreign = folder + QStringLiteral("/vellumbook-%1.lock").arg(7, 24, 10, QLatin1Char('0'));
    WriteWholeFile(foreign, "foreign");
    const bool givenAway = ::chown(QFile::encodeName(foreign).constData(), ::getuid() + 1, ::getgid()) == 0;
    for (const QString& file : stale)
        ASSERT_TRUE(QFileInfo::exists(file));

    TTempHome home;
    TtsAppInst next(appId, home.Path());
    ASSERT_TRUE(next.Check());
    for (const QString& file : stale)
        EXPECT_FALSE(QFileInfo::exists(file)) << file.toStdString();
    EXPECT_FALSE(QFileInfo(crashedSocket).exists() || QFileInfo(crashedSocket).isSymLink());
    EXPECT_TRUE(QFileInfo::exists(held.LockFileName()));
    EXPECT_TRUE(QFileInfo::exists(held.ServerName()));
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(ReadWholeFile(target), "keep");
    EXPECT_EQ(ReadWholeFile(other), "other");
    if (givenAway)
        EXPECT_EQ(ReadWholeFile(foreign), "foreign");
    else
        std::cout << "not privileged: a lock of another user's is not shown\n";
    // The running instance still holds its place and answers.
    TtsAppInst again(appId, running.Path());
    EXPECT_FALSE(again.Check());
    EXPECT_TRUE(again.NotifyRunning(1));
}

// A lock file removed as stale while a start had it open but not yet locked:
// that start must not count a lock on a file no other start can find.
TEST(NotebaseInstance, ALockFileRemovedBeforeItIsLockedIsOpenedAnew)
{
    TTempHome home;
    const QString appId = QStringLiteral("{4F2A7C1E-93B6-4D05-8E1A-6B7C2D9F0E31}");
    TtsAppInst first(appId, home.Path());
    int removed = 0;
    TtsAppInst::SetLockOpenedHook([&] {
        if (removed++ == 0)
            QFile::remove(first.LockFileName());
    });
    const bool claimed = first.Check();
    TtsAppInst::SetLockOpenedHook({});
    ASSERT_TRUE(claimed);
    EXPECT_GE(removed, 2);
    EXPECT_TRUE(QFileInfo::exists(first.LockFileName()));
    TtsAppInst second(appId, home.Path());
    EXPECT_FALSE(second.Check());
}

TEST(NotebaseInstance, CrashedInstanceLockIsTakenOver)
{
    TTempHome home;
    EXPECT_EQ(RunNotebaseHelper(home.Path(), "crash"), 5);
    TtsAppInst probe("{4F2A7C1E-93B6-4D05-8E1A-6B7C2D9F0E31}", ProgramFolder());
    EXPECT_TRUE(QFileInfo::exists(probe.LockFileName()));
    TNotebaseDM dm;
    EXPECT_NE(dm.ComResDB(), nullptr);
    // And the taken-over instance is reachable again.
    EXPECT_TRUE(probe.NotifyRunning(1));
}

TEST(NotebaseInstance, InstancesOfOtherFoldersDoNotMeet)
{
    TTempHome first;
    TtsAppInst a("{4F2A7C1E-93B6-4D05-8E1A-6B7C2D9F0E31}", first.Path());
    ASSERT_TRUE(a.Check());
    TTempHome second;
    TtsAppInst b("{4F2A7C1E-93B6-4D05-8E1A-6B7C2D9F0E31}", second.Path());
    EXPECT_TRUE(b.Check());
    TtsAppInst again("{4F2A7C1E-93B6-4D05-8E1A-6B7C2D9F0E31}", first.Path());
    EXPECT_FALSE(again.Check());
    int code = 0;
    a.OnUserNotify = [&](int ACode) { code = ACode; };
    EXPECT_TRUE(again.NotifyRunning(TNotebaseDM::SecondInstanceNotifyCode));
    EXPECT_TRUE(ProcessEventsUntil([&] { return code != 0; }));
    EXPECT_EQ(code, 97531);
}

// A start killed at any moment (before, while and after it takes the lock,
// while it opens the common resources) never locks the next start out.
TEST_F(NotebaseTest, StartKilledAtAnyPointDoesNotLockTheNextOut)
{
    Module.reset();
    const auto startHelper = [&](QProcess& AProcess) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("VELLUMBOOK_HOME", Home.Path());
        env.insert("ASAN_OPTIONS", "detect_leaks=0");
        AProcess.setProcessEnvironment(env);
        AProcess.start(VB_NB_INSTANCE_EXE, {"second"});
        return AProcess.waitForStarted(WaitGuardMs);
    };
    // The first start makes the common resources; a later one only opens them.
    ASSERT_EQ(RunNotebaseHelper(Home.Path(), "second"), 2);
    QElapsedTimer whole;
    whole.start();
    ASSERT_EQ(RunNotebaseHelper(Home.Path(), "second"), 2);
    const qint64 span = std::max<qint64>(whole.elapsed(), 20);

    constexpr int Points = 20;
    for (int i = 0; i < Points; ++i) {
        SCOPED_TRACE(i);
        QProcess victim;
        ASSERT_TRUE(startHelper(victim));
        QElapsedTimer since;
        since.start();
        const qint64 at = span * i / (Points - 1);
        while (since.elapsed() < at && victim.state() != QProcess::NotRunning)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
        if (victim.state() != QProcess::NotRunning) {
            victim.kill();  // SIGKILL
            ASSERT_TRUE(victim.waitForFinished(WaitGuardMs));
        }
        EXPECT_EQ(RunNotebaseHelper(Home.Path(), "second"), 2);
    }
    MakeModule();
    NewNotebase();
    // A live instance is still found.
    EXPECT_EQ(RunNotebaseHelper(Home.Path(), "second"), 0);
}
