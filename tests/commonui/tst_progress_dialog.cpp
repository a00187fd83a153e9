// The progress dialog on a manual clock: threshold, steps, wrap-around,
// the two-step Cancel with its timeout, and the store's display on top.

#include <gtest/gtest.h>

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>

#include "common/ui/progress/bwProgDlg.h"
#include "store/ui/cloner/tsCloneProgressUi.h"
#include "tests/commonui/tst_tree_fixture.h"

using treefixture::RaisedText;

namespace {

// Fires when the test's clock passes its interval after Enable.
class TManualTimer : public IbwTickTimer {
public:
    // The timer never fires on its own. It fires only when Check finds the shared clock at or past
    // its due time.
    explicit TManualTimer(int AInterval, qint64* AClock) : FInterval(AInterval), FClock(AClock) {}
    void SetOnTick(std::function<void()> AOnTick) override { FOnTick = std::move(AOnTick); }
    int Interval() const override { return FInterval; }
    // The due time is set only when the timer goes from off to on, so a repeated Enable never
    // pushes the deadline back. With the clock at 1000 and an interval of 3000, the timer is due
    // at 4000.
    void Enable() override
    {
        if (!FOn)
            FDue = *FClock + FInterval;
        FOn = true;
    }
    void Disable() override { FOn = false; }
    bool Enabled() const override { return FOn; }
    // The timer neither disables nor reschedules itself; whether it keeps running is up to the
    // tick handler.
    void Check()
    {
        if (FOn && *FClock >= FDue && FOnTick)
            FOnTick();
    }

private:
    int FInterval;
    // Points at the fixture's Clock, which must outlive the timer.
    qint64* FClock;
    qint64 FDue = 0;
    bool FOn = false;
    std::function<void()> FOnTick;
};

// Puts a manual clock and timer in place; closes any dialog at the end.
class ProgressDialog : public ::testing::Test {
protected:
    // Swaps in a tick source that reads Clock and a timer factory that builds manual timers. The
    // previous ones are kept for TearDown to put back.
    void SetUp() override
    {
        FPrevTicks = TbwProgressDialog::SetTickSource([this] { return Clock; });
        FPrevFactory = TbwProgressDialog::SetTimerFactory([this](int AMs) {
            auto timer = std::make_unique<TManualTimer>(AMs, &Clock);
            // Keeps a raw pointer to the last timer made, while the dialog takes the unique_ptr.
            Timer = timer.get();
            return timer;
        });
    }
    void TearDown() override
    {
        // Closes any open dialog before the real clock and factory return, so the next test starts
        // with no dialog.
        TbwProgressDialog::CloseDialog();
        TbwProgressDialog::SetTickSource(FPrevTicks);
        TbwProgressDialog::SetTimerFactory(FPrevFactory);
    }
    // Moves the clock forward, then gives the timer one chance to fire. The check runs only while
    // a dialog exists.
    void Advance(qint64 AMs)
    {
        Clock += AMs;
        if (Timer && TbwProgressDialog::Dialog())
            Timer->Check();
    }
    static TbwProgressDialog* Dlg() { return TbwProgressDialog::Dialog(); }
    // Finds a dialog control by object name, or returns null when none has that name.
    template <class T> static T* Ctl(const char* AName) { return Dlg()->findChild<T*>(QString::fromLatin1(AName)); }

    // Starts at 1000 rather than 0, so time spent before the first step is visible in the
    // threshold test.
    qint64 Clock = 1000;
    TManualTimer* Timer = nullptr;

private:
    TbwProgressDialog::TTickSource FPrevTicks;
    TbwProgressDialog::TTimerFactory FPrevFactory;
};

TEST_F(ProgressDialog, AppearsOnlyAfterTheThresholdHasPassedSinceTheFirstStep)
{
    // With a threshold of 3000 ms, the dialog exists at once but stays hidden.
    TbwProgressDialog::ShowDialog(QStringLiteral("Copy"), QStringLiteral("Starting"), 3000);
    ASSERT_NE(Dlg(), nullptr);
    EXPECT_FALSE(Dlg()->isVisible());
    Advance(5000); // time before the first step does not count
    // The first step comes at clock 6000 and starts the threshold count; the 5000 ms spent before
    // it do not count.
    TbwProgressDialog::StepProgress(QStringLiteral("node %d"), {1}, 1);
    Advance(2000);
    TbwProgressDialog::StepProgress(QStringLiteral("node %d"), {2}, 1);
    EXPECT_FALSE(Dlg()->isVisible());
    // Hidden steps still move the bar and the label.
    EXPECT_EQ(Ctl<QProgressBar>("pbProgress")->value(), 2);
    // "%d" takes the argument 2, and the label gets trailing spaces added.
    EXPECT_EQ(Ctl<QLabel>("lblStatus")->text(), QStringLiteral("node 2        "));
    // At 9000, exactly 3000 ms have passed since the first step, which is not more than the
    // threshold.
    Advance(1000); // exactly the threshold: not yet
    TbwProgressDialog::StepProgress();
    EXPECT_FALSE(Dlg()->isVisible());
    // At 9001 the threshold is exceeded, so the next step shows the dialog.
    Advance(1);
    TbwProgressDialog::StepProgress();
    EXPECT_TRUE(Dlg()->isVisible());
    EXPECT_EQ(Dlg()->windowTitle(), QStringLiteral("Copy"));
    // An empty text leaves the label.
    EXPECT_EQ(Ctl<QLabel>("lblStatus")->text(), QStringLiteral("node 2        "));

    TbwProgressDialog::CloseDialog();
    // A threshold of 0 shows the dialog at once, and with an empty caption the window is
    // frameless.
    TbwProgressDialog::ShowDialog(QString(), QStringLiteral("now"), 0);
    EXPECT_TRUE(Dlg()->isVisible());
    EXPECT_TRUE(Dlg()->windowFlags() & Qt::FramelessWindowHint);
}

TEST_F(ProgressDialog, StepsWrapAtTheMaximumAndNeedADialog)
{
    // With no dialog, a step does nothing and returns -1.
    EXPECT_EQ(TbwProgressDialog::StepProgress(), -1);
    TbwProgressDialog::ShowDialogEx(QStringLiteral("c"), QStringLiteral("l"), 0, false, QPixmap(), false, 0, 100, 98,
                                    false);
    // The last argument hides the Cancel button.
    EXPECT_FALSE(Ctl<QPushButton>("btnCancel")->isVisible());
    // StepProgress returns the position before the step. 98 → 99 returns 98. 99 → 100 wraps to 0
    // and returns 99, which the bar shows as 0.
    EXPECT_EQ(TbwProgressDialog::StepProgress(), 98);
    EXPECT_EQ(TbwProgressDialog::StepProgress(), 99);
    EXPECT_EQ(Ctl<QProgressBar>("pbProgress")->value(), 0);
    // A step of 250 from 0 wraps modulo 100 to 50 and returns the old position 0.
    EXPECT_EQ(TbwProgressDialog::StepProgress(QString(), {}, 250), 0);
    EXPECT_EQ(Ctl<QProgressBar>("pbProgress")->value(), 50);

    // A second ShowDialog while one is open raises, and so does exec on the dialog.
    EXPECT_TRUE(RaisedText([] {
                    TbwProgressDialog::ShowDialog(QStringLiteral("2"), QString(), 0);
                }).contains(QStringLiteral("Only one visible progress dialog is allowed at anytime")));
    EXPECT_TRUE(RaisedText([] { Dlg()->exec(); }).contains(QStringLiteral("No Supported")));
    TbwProgressDialog::CloseDialog();
    EXPECT_EQ(Dlg(), nullptr);
    // After CloseDialog, Dialog() is null and steps return -1 again.
    EXPECT_EQ(TbwProgressDialog::StepProgress(), -1);
}

TEST_F(ProgressDialog, CancelNeedsAConfirmationWithinThreeSeconds)
{
    TbwProgressDialog::ShowDialog(QStringLiteral("c"), QStringLiteral("l"), 0);
    auto* cancel = Ctl<QPushButton>("btnCancel");
    auto* confirm = Ctl<QPushButton>("btnConfCancel");
    // Cancel and Continue share one button, which swaps its caption between two keys.
    EXPECT_EQ(cancel->text(), QStringLiteral("401\\actCancel"));
    EXPECT_FALSE(confirm->isVisible());

    // No answer within 3 seconds: back to running.
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_EQ(TbwProgressDialog::CancelState(), TbwProgressDialog::csConfirming);
    EXPECT_EQ(cancel->text(), QStringLiteral("401\\actContinue"));
    EXPECT_TRUE(confirm->isVisible());
    // At 2999 ms the timer is still not due.
    Advance(2999);
    EXPECT_EQ(TbwProgressDialog::CancelState(), TbwProgressDialog::csConfirming);
    // At 3000 ms the timer fires. The dialog returns to running, restores the caption, hides the
    // confirm button and stops the timer.
    Advance(1);
    EXPECT_EQ(TbwProgressDialog::CancelState(), TbwProgressDialog::csRunning);
    EXPECT_EQ(cancel->text(), QStringLiteral("401\\actCancel"));
    EXPECT_FALSE(confirm->isVisible());
    EXPECT_FALSE(Timer->Enabled());

    // "Continue" goes back at once.
    QTest::mouseClick(cancel, Qt::LeftButton);
    // The second click on the same button acts as Continue and ends the confirmation at once.
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_EQ(TbwProgressDialog::CancelState(), TbwProgressDialog::csRunning);
    EXPECT_FALSE(confirm->isVisible());
    EXPECT_FALSE(Timer->Enabled());

    // Confirmed: cancelled and hidden, and later steps do not bring it back.
    QTest::mouseClick(cancel, Qt::LeftButton);
    // Confirming cancels the operation and hides the dialog.
    QTest::mouseClick(confirm, Qt::LeftButton);
    EXPECT_TRUE(TbwProgressDialog::Cancelled());
    EXPECT_FALSE(Dlg()->isVisible());
    // Even once the threshold has long passed, a step does not show a cancelled dialog again.
    Advance(10000);
    TbwProgressDialog::StepProgress();
    EXPECT_FALSE(Dlg()->isVisible());
    EXPECT_TRUE(TbwProgressDialog::Cancelled());

    // A new dialog starts uncancelled.
    TbwProgressDialog::CloseDialog();
    TbwProgressDialog::ShowDialog(QStringLiteral("c"), QStringLiteral("l"), 0);
    EXPECT_FALSE(TbwProgressDialog::Cancelled());
}

TEST_F(ProgressDialog, StoreOperationsReportThroughTheDialog)
{
    TStoreProgressDialog display;
    // The store's progress display is swapped for this one, and the previous display is put back
    // at the end.
    IStoreProgress* previous = SetStoreProgress(&display);
    StoreProgress().ShowDialogMls(QStringLiteral("401\\Begin"), QStringLiteral("401\\Begin"), 0);
    ASSERT_NE(Dlg(), nullptr);
    // "%s" takes "x", and the step of 3 lands on the dialog's bar.
    StoreProgress().StepProgressMls(QStringLiteral("%s copied"), {QStringLiteral("x")}, 3);
    EXPECT_EQ(Ctl<QLabel>("lblStatus")->text(), QStringLiteral("x copied        "));
    EXPECT_EQ(Ctl<QProgressBar>("pbProgress")->value(), 3);
    QTest::mouseClick(Ctl<QPushButton>("btnCancel"), Qt::LeftButton);
    QTest::mouseClick(Ctl<QPushButton>("btnConfCancel"), Qt::LeftButton);
    EXPECT_TRUE(StoreProgress().Cancelled());
    StoreProgress().CloseDialog();
    EXPECT_EQ(Dlg(), nullptr);
    SetStoreProgress(previous);
}

} // namespace
