// A start that waits for the program's previous run to end, as the person
// sees it: the real progress dialog of the store, shown while the claim still
// waits for the held lock, painting and counting, and its Cancel ends the
// start. A start that was slow to get to its claim (loading the libraries and
// making the application on a busy machine) has kept the person waiting
// already: its notice shows at once, counting from the start.

#include <gtest/gtest.h>

#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QWindow>

#include "common/base/bwAppPaths.h"
#include "common/ui/progress/bwProgDlg.h"
#include "store/cloner/tsCloneProgress.h"
#include "store/notebase/tsAppInst.h"
#include "store/notebase/tsNotebaseDM.h"
#include "store/ui/cloner/tsCloneProgressUi.h"
#include "tests/support/TestSupport.h"

namespace {

class TPaintCounter : public QObject {
public:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override
    {
        if (AEvent->type() == QEvent::Paint)
            ++Paints;
        return QObject::eventFilter(AWatched, AEvent);
    }
    int Paints = 0;
};

}  // namespace

TEST(InstanceNotice, TheNoticeOfAWaitingStartPaintsCountsAndCancels)
{
    constexpr qint64 SlowStartMs = 5400;
    TTempHome home;
    auto ending = std::make_unique<TtsAppInst>(TNotebaseDM::ProductGuid().toString(QUuid::WithBraces).toUpper(),
                                               ProgramFolder());
    ASSERT_TRUE(ending->Check());
    ending->StopListening();
    TStoreProgressDialog display;
    IStoreProgress* previous = SetStoreProgress(&display);

    // Acts from inside the claim: its wait serves the events of the notice.
    enum { psShown, psCounted, psConfirming, psDone } phase = psShown;
    TPaintCounter paints;
    QString firstText;
    QTimer probe;
    probe.setInterval(20);
    QObject::connect(&probe, &QTimer::timeout, [&] {
        TbwProgressDialog* dlg = TbwProgressDialog::Dialog();
        if (!dlg)
            return;
        auto* label = dlg->findChild<QLabel*>("lblStatus");
        auto* cancel = dlg->findChild<QPushButton*>("btnCancel");
        auto* confirm = dlg->findChild<QPushButton*>("btnConfCancel");
        if (!label || !cancel || !confirm)
            return;
        switch (phase) {
        case psShown:
            if (!label->property("paintsCounted").toBool()) {
                label->setProperty("paintsCounted", true);
                label->installEventFilter(&paints);
            }
            if (dlg->isVisible() && dlg->windowHandle() && dlg->windowHandle()->isExposed() && paints.Paints > 0 &&
                label->text().contains(" s)")) {
                firstText = label->text();
                phase = psCounted;
            }
            break;
        case psCounted:
            // The seconds go on while the lock is held.
            if (label->text() != firstText && label->text().contains(" s)")) {
                QTest::mouseClick(cancel, Qt::LeftButton);
                phase = psConfirming;
            }
            break;
        case psConfirming:
            if (confirm->isVisible()) {
                QTest::mouseClick(confirm, Qt::LeftButton);
                phase = psDone;
            }
            break;
        case psDone:
            break;
        }
    });
    probe.start();
    bool claimed = true;
    try {
        TNotebaseDM::ClaimInstance(SlowStartMs);
    } catch (const ESecondInstance&) {
        claimed = false;
    }
    probe.stop();
    SetStoreProgress(previous);
    EXPECT_FALSE(claimed) << "the start went on though it was cancelled";
    EXPECT_EQ(phase, psDone) << "first text: " << firstText.toStdString();
    const QRegularExpressionMatch seconds =
        QRegularExpression(R"(^The previous run of the program is still saving its work \((\d+) s\))").match(firstText);
    ASSERT_TRUE(seconds.hasMatch()) << firstText.toStdString();
    EXPECT_GE(seconds.captured(1).toInt(), SlowStartMs / 1000);
    EXPECT_EQ(TbwProgressDialog::Dialog(), nullptr);
    // The ending run still holds the lock: the cancelled start took nothing.
    TtsAppInst probeInst(TNotebaseDM::ProductGuid().toString(QUuid::WithBraces).toUpper(), ProgramFolder());
    EXPECT_FALSE(probeInst.Check());
}
