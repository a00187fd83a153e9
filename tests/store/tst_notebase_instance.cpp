// One running program per program folder: a second process tells the first
// and ends before it touches the shared files; a crashed instance's lock is
// taken over.

#include "tst_notebase_fixture.h"

#include <algorithm>

#include "common/app/bwAppContext.h"
#include "common/base/bwAppPaths.h"
#include "common/base/bwLogger.h"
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
    ASSERT_TRUE(second.waitForStarted(10000));
    // Still waiting while the lock is held.
    EXPECT_FALSE(second.waitForFinished(1500));
    ending.reset();
    ASSERT_TRUE(second.waitForFinished(60000));
    EXPECT_EQ(second.exitCode(), 2);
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
        return AProcess.waitForStarted(10000);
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
            ASSERT_TRUE(victim.waitForFinished(10000));
        }
        EXPECT_EQ(RunNotebaseHelper(Home.Path(), "second"), 2);
    }
    MakeModule();
    NewNotebase();
    // A live instance is still found.
    EXPECT_EQ(RunNotebaseHelper(Home.Path(), "second"), 0);
}
