// Dialogs shown with FormDoModal: results, parameter records, deletion.

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QPushButton>
#include <QTimer>
#include <gtest/gtest.h>

#include "common/base/bwExc.h"
#include "common/msg/bwAppMsgs.h"
#include "common/ui/forms/bwForms.h"
#include "support/TestSupport.h"

namespace {

// Record passed to the dialog as Param2: Input is read, and Output is written only when the dialog
// is confirmed.
struct TNameRec {
    QString Input;
    QString Output;
};

class TNameDialog : public TQuarnForm {
public:
    // Points at the most recently built dialog; the QPointer turns null once that dialog is
    // deleted, which is how the tests observe the deferred deletion.
    static inline QPointer<TNameDialog> Last;
    // Set by a test to make the constructor throw before the dialog registers itself in Last.
    static inline bool FailInConstructor = false;
    QList<QPair<int, int>> Notes;

    TNameDialog(QWidget* AOwner, void* P2, void* P3) : TQuarnForm(AOwner, P2, P3)
    {
        // Verify(false, ...) throws here, so Last is not updated and the dialog is never built.
        if (FailInConstructor)
            Verify(false, QStringLiteral("cannot build the dialog"));
        Last = this;
        setVisible(true);  // designed visible: FormDoModal must hide it first
    }
    void Confirm()
    {
        // Param2 is taken to be a TNameRec; FormDoModal passes its second argument there.
        auto* rec = static_cast<TNameRec*>(Param2);
        rec->Output = rec->Input.toUpper();
        accept();
    }
    // Records each notification; these arrive through the event queue, not directly, as the
    // SimpleNotify test shows.
    void HandleSimpleNotify(int ACode, int AParam) override { Notes.append({ACode, AParam}); }
};

// Runs the modal part through the hook while alive.
class TModalHook {
public:
    // Installs ARunner in place of the modal loop and keeps the runner it replaced; the destructor
    // restores that runner, so each hook lasts only for its scope.
    explicit TModalHook(TQuarnForm::TModalRunner ARunner)
    {
        FPrevious = TQuarnForm::SetModalRunner(std::move(ARunner));
    }
    ~TModalHook() { TQuarnForm::SetModalRunner(FPrevious); }
    int Runs = 0;

private:
    TQuarnForm::TModalRunner FPrevious;
};

void releaseDeferred()
{
    // Delivers pending deleteLater requests for all objects, so a dialog that FormDoModal
    // scheduled for deletion is freed now.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace

TEST(FormDoModal, ResultsAndTheParameterRecord)
{
    const struct {
        const char* Action;
        int Result;
        const char* Output;
    } cases[] = {{"ok", mrOk, "ABC"}, {"cancel", mrCancel, ""}, {"close", mrCancel, ""}};
    for (const auto& c : cases) {
        bool wasHidden = false;
        // The runner receives the built dialog and returns its result; it also records whether
        // FormDoModal hid the dialog before running it.
        TModalHook hook([&](TQuarnForm* AForm) {
            auto* dlg = static_cast<TNameDialog*>(AForm);
            wasHidden = !dlg->isVisible();
            dlg->show();
            const QString action = c.Action;
            if (action == "ok")
                dlg->Confirm();
            else if (action == "cancel")
                dlg->reject();
            else
                dlg->close();
            return dlg->result();
        });
        TNameRec rec{"abc", ""};
        EXPECT_EQ(TQuarnForm::FormDoModal<TNameDialog>(nullptr, &rec), c.Result) << c.Action;
        // After ok the output is the upper-cased input, "ABC"; otherwise it stays empty.
        EXPECT_EQ(rec.Output, QString(c.Output)) << c.Action;
        EXPECT_TRUE(wasHidden);
        // The dialog still exists when FormDoModal returns; it is deleted only once deferred
        // deletes are processed.
        EXPECT_FALSE(TNameDialog::Last.isNull());
        releaseDeferred();
        EXPECT_TRUE(TNameDialog::Last.isNull()) << "the dialog is deleted after its run";
    }
}

TEST(FormDoModal, RealModalLoop)
{
    TNameRec rec{"x", ""};
    // Confirms the dialog once it is open and modal; a dialog that does not
    // open in time is rejected so that the test fails instead of waiting.
    bool opened = false;
    // Polls every 10 ms, because FormDoModal blocks in the real modal loop until the dialog
    // closes.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        TNameDialog* dlg = TNameDialog::Last;
        if (!opened && dlg && dlg->isVisible() && dlg->isModal()) {
            opened = true;
            dlg->Confirm();
        }
    });
    poll.start(10);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    // After WaitGuardMs, rejects every top-level dialog, which ends the modal loop.
    QObject::connect(&watchdog, &QTimer::timeout, [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* dlg = qobject_cast<QDialog*>(w))
                dlg->reject();
    });
    watchdog.start(WaitGuardMs);
    const int result = TQuarnForm::FormDoModal<TNameDialog>(nullptr, &rec);
    ASSERT_TRUE(opened) << "the dialog did not open modally";
    EXPECT_EQ(result, mrOk);
    EXPECT_EQ(rec.Output, QString("X"));
    releaseDeferred();
    EXPECT_TRUE(TNameDialog::Last.isNull());
}

TEST(FormDoModal, FailuresStillReleaseTheDialog)
{
    int runs = 0;
    TModalHook hook([&](TQuarnForm* AForm) {
        ++runs;
        // A non-null Param3 makes the runner throw while the dialog is shown, to check that the
        // dialog is still released.
        if (AForm->Param3)
            Verify(false, QStringLiteral("failed while shown"));
        return int(mrOk);
    });

    TNameDialog::FailInConstructor = true;
    EXPECT_THROW(TQuarnForm::FormDoModal<TNameDialog>(), EVerifyException);
    TNameDialog::FailInConstructor = false;
    // A constructor failure throws before the runner is ever reached.
    EXPECT_EQ(runs, 0);

    int flag = 1;
    EXPECT_THROW(TQuarnForm::FormDoModal<TNameDialog>(nullptr, nullptr, &flag), EVerifyException);
    EXPECT_EQ(runs, 1);
    releaseDeferred();
    EXPECT_TRUE(TNameDialog::Last.isNull());

    class TOnTop : public TNameDialog {
    public:
        // Setting stay-on-top in the constructor makes FormDoModal refuse the form before running
        // it; runs stays at 1.
        TOnTop(QWidget* AOwner, void* P2, void* P3) : TNameDialog(AOwner, P2, P3) { SetFormStyle(fsStayOnTop); }
    };
    try {
        TQuarnForm::FormDoModal<TOnTop>();
        ADD_FAILURE() << "a stay-on-top dialog was shown modally";
    } catch (const EVerifyException& e) {
        EXPECT_EQ(e.Message(), QString("TQuarnForm.FormDoModal require the form has a fsNormal style"));
    }
    EXPECT_EQ(runs, 1);
    releaseDeferred();
    EXPECT_TRUE(TNameDialog::Last.isNull());
}

TEST(QuarnForm, SimpleNotifyIsPostedToTheForm)
{
    TNameDialog dlg(nullptr, nullptr, nullptr);
    // The notification is posted, not delivered: Notes stays empty until the dialog's posted
    // events are sent.
    SimpleNotify(&dlg, 4, 2);
    EXPECT_TRUE(dlg.Notes.isEmpty());
    QCoreApplication::sendPostedEvents(&dlg);
    EXPECT_EQ(dlg.Notes, (QList<QPair<int, int>>{{4, 2}}));
}
