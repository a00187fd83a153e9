// The delayed-message manager on a manual timer: which tick delivers what.

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <gtest/gtest.h>

#include "common/msg/bwAppMsgs.h"
#include "support/TestSupport.h"
#include "tst_msg_probe.h"

namespace {

struct TDelayedFixture : ::testing::Test {
    TManualTickTimer* Timer = new TManualTickTimer;
    TDelayedMsgMngr Mngr{std::unique_ptr<IbwTickTimer>(Timer)};
    TMsgProbe Target;
    QList<QPair<qintptr, qint64>> Delivered;  // WParam, time of delivery

    TDelayedFixture()
    {
        Target.OnMsg = [this](TbwMessage& m) { Delivered.append({m.WParam, Timer->Now}); };
    }
    void Queue(qintptr ATag, int ADelay) { Mngr.PostDelayedMsg(&Target, AM_WakeUp, ATag, 0, ADelay); }
};

}  // namespace

TEST_F(TDelayedFixture, DelayOfAtMostOneIntervalIsDueAtTheFirstTick)
{
    const struct {
        int Delay;
        qint64 DeliveredAt;
    } cases[] = {{0, 50}, {1, 50}, {50, 50}, {51, 100}, {100, 100}, {101, 150}};
    for (const auto& c : cases) {
        Delivered.clear();
        const qint64 start = Timer->Now;
        Queue(c.Delay, c.Delay);
        EXPECT_TRUE(Mngr.TimerEnabled());
        Timer->Advance(1000);
        ASSERT_EQ(Delivered.size(), 1) << c.Delay;
        EXPECT_EQ(Delivered[0].second - start, c.DeliveredAt) << c.Delay;
        EXPECT_FALSE(Mngr.TimerEnabled()) << "the timer stops when the queue is empty";
        EXPECT_EQ(Mngr.Count(), 0);
    }
}

TEST_F(TDelayedFixture, RecordsDueTogetherLeaveOnePerTickInQueueOrder)
{
    Queue(1, 500);
    Timer->Advance(300);
    Queue(2, 200);
    Timer->Advance(1000);
    // Both reach zero at 500; the one queued first leaves then, the other a tick later.
    EXPECT_EQ(Delivered, (QList<QPair<qintptr, qint64>>{{1, 500}, {2, 550}}));

    Delivered.clear();
    const qint64 start = Timer->Now;
    for (int tag = 1; tag <= 3; ++tag)
        Queue(tag, 0);
    Timer->Advance(1000);
    EXPECT_EQ(Delivered, (QList<QPair<qintptr, qint64>>{{1, start + 50}, {2, start + 100}, {3, start + 150}}));
}

TEST_F(TDelayedFixture, QueueingWhileRunningKeepsThePeriod)
{
    Queue(1, 1000);
    EXPECT_EQ(Timer->Starts, 1);
    Timer->Advance(120);
    Queue(2, 0);
    EXPECT_EQ(Timer->Starts, 1);
    Timer->Advance(30);  // the tick at 150, not 170
    EXPECT_EQ(Delivered, (QList<QPair<qintptr, qint64>>{{2, 150}}));
    Timer->Advance(2000);
    EXPECT_EQ(Delivered.last(), (QPair<qintptr, qint64>{1, 1000}));
    EXPECT_FALSE(Mngr.TimerEnabled());
}

TEST_F(TDelayedFixture, FailedDeliveryDropsTheRecordAndGoesOn)
{
    THookedErrors errors;
    RegisterMsgTarget("KenNodeEditor", &Target);
    Mngr.PostDelayedMsg(QStringLiteral("KenNodeEditor"), AM_AddTextToEdit, 1, 0, 50);
    Queue(2, 100);
    UnregisterMsgTarget("KenNodeEditor");
    Timer->Advance(50);
    EXPECT_EQ(errors.Messages, QStringList{"Can not find the target: KenNodeEditor"});
    EXPECT_EQ(Mngr.Count(), 1);
    EXPECT_TRUE(Mngr.TimerEnabled());
    Timer->Advance(500);
    // The failed tick did not count the second record down.
    EXPECT_EQ(Delivered, (QList<QPair<qintptr, qint64>>{{2, 150}}));

    // A handle whose object is gone fails the same way.
    auto* gone = new TMsgProbe;
    TbwHandle handle(gone);
    delete gone;
    Mngr.PostDelayedMsg(handle, AM_RestartApp, 0, 0, 0);
    Timer->Advance(50);
    ASSERT_EQ(errors.Messages.size(), 2);
    EXPECT_EQ(errors.Messages[1], QString("TDelayedMsgMngr.Timer1Timer: PostMessage failed,请检查目标句柄是否还有效"));

    // An object target that died is dropped with a log line, not an error.
    auto* sender = new TMsgProbe;
    Mngr.PostDelayedMsg(sender, AM_WakeUp, 0, 0, 0);
    delete sender;
    Timer->Advance(50);
    EXPECT_EQ(errors.Messages.size(), 2);
    EXPECT_EQ(Mngr.Count(), 0);
}

TEST_F(TDelayedFixture, NamesAreLookedUpAtDeliveryAndCutTo63)
{
    const QString longName = QString(63, QChar('n'));
    Mngr.PostDelayedMsg(longName + QStringLiteral("tail"), AM_DeferredPaste, 5, 0, 500);
    RegisterMsgTarget(longName, &Target);  // registered after queueing
    Timer->Advance(500);
    UnregisterMsgTarget(longName);
    EXPECT_EQ(Delivered, (QList<QPair<qintptr, qint64>>{{5, 500}}));
}

TEST_F(TDelayedFixture, GenericMessagesKeepTheirBag)
{
    QString text;
    Target.OnMsg = [&](TbwMessage& m) { text = m.Param("Text").toString(); };
    TGenMessage g;
    g.Init(AM_AddTextToEdit, {"Text", "Editor"}, {"abc", "edt"});
    Mngr.PostDelayedMsg(&Target, g.MsgId, 0, g.GenMsgFlag, 50, std::move(g.Params));
    Timer->Advance(50);
    EXPECT_EQ(text, QString("abc"));
}

TEST(DelayedMsgMngr, SharedManagerDeliversOnItsQtTimer)
{
    TQueuedProbe target;
    PostGenMsgDelayed(&target, AM_ApplyFormula, {"FmlType"}, {"Sys"}, 60);
    PostAppMsgDelayed(&target, AM_WakeUp, 0, 0, 0);
    SimpleNotify(&target, 1, 2, 10);
    EXPECT_TRUE(DelayedMsgMngr().TimerEnabled());
    QDeadlineTimer deadline(WaitGuardMs);
    while (target.Ids.size() < 3 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The formula message, first in the queue, falls due on the second tick.
    EXPECT_EQ(target.Ids, (QList<quint32>{AM_WakeUp, AM_ApplyFormula, AM_SimpleNotify}));
    EXPECT_EQ(DelayedMsgMngr().Count(), 0);
}

// An owner's idle stand-in: a burst of changes keeps one wake-up queued, the
// work runs once after the quiet time, and work done another way ends the
// chain without running it.
TEST(DelayedWakeUp, ABurstQueuesOneWakeUpAndWorksOnceWhenQuiet)
{
    TMsgProbe owner;
    TDelayedWakeUp wakeUp(&owner);
    int work = 0;
    owner.OnMsg = [&](TbwMessage& m) {
        if (m.MsgId == AM_WakeUp && wakeUp.WakeUp())
            ++work;
    };
    // Time passes on a clock of the test's: a busy machine cannot stretch
    // the burst into pauses.
    TMockClock clock(1000000);
    auto runFor = [&](int AMs) { PassDelayedMsgTime(clock, AMs); };
    ASSERT_EQ(DelayedMsgMngr().Count(), 0);
    for (int i = 0; i < 10; ++i) {
        wakeUp.Need();
        runFor(50);
        EXPECT_LE(DelayedMsgMngr().Count(), 1);
    }
    EXPECT_EQ(work, 0);
    runFor(1000);
    EXPECT_EQ(work, 1);
    EXPECT_FALSE(wakeUp.Pending());
    EXPECT_EQ(DelayedMsgMngr().Count(), 0);

    wakeUp.Need();
    wakeUp.Done();
    runFor(600);
    EXPECT_EQ(work, 1);
    EXPECT_EQ(DelayedMsgMngr().Count(), 0);
}
