/*
 * The password dialog checks the two new fields in the button handler and then sends AM_ChangePW
 * to itself. WndProc routes that message to ChangePW, which verifies the old password, stores the
 * new one and sends AM_ChangePWResult with a TChgPwResult code. ChangePWResult reports the outcome
 * and accepts the dialog only on cprChanged, so a wrong old password or a failed store leaves the
 * dialog open for another try.
 */
#include "shell/options/ui/tsChgPwFm.h"

#include <QCoreApplication>
#include <QLineEdit>

#include "common/app/bwAppContext.h"
#include "common/base/bwExc.h"
#include "common/base/bwLogger.h"
#include "common/mls/bwMls.h"
#include "common/msg/bwAppMsgs.h"
#include "common/ui/mls/bwMlsCtrls.h"
#include "common/ui/util/bwEnterAsTab.h"
#include "store/notebase/tsNotebaseDM.h"
#include "ui_tsChgPwFm.h"

namespace {

// qobject_cast yields null when the registered module is not a TNotebaseDM, and Verify then fails.
TNotebaseDM& NoteDM()
{
    auto* module = qobject_cast<TNotebaseDM*>(AppContext::NotebaseDM());
    Verify(module != nullptr, "The notebase module is missing");
    return *module;
}

}  // namespace

TChgPwForm::TChgPwForm(QWidget* AOwner, void* P2, void* P3)
    : TQuarnForm(AOwner, P2, P3), FUi(std::make_unique<Ui::TChgPwForm>())
{
    // P2 is optional; when given, it must point to a TChgPwFormRec, which is copied.
    if (P2)
        FFormRec = *static_cast<TChgPwFormRec*>(P2);
    FUi->setupUi(this);
    setWindowTitle(MlsInst()->Stdt(QStringLiteral("408\\ChgPW")));
    TransCtrls({FUi->lblOldPW, FUi->lblNewPW1, FUi->lblNewPW2, FUi->ckbShowPasswd, FUi->btnChangePW, FUi->btnCancel});
    // Enter in the last password field presses the default button.
    SetNoEnterToTab(FUi->edtNewPW2);
    connect(FUi->ckbShowPasswd, &QCheckBox::toggled, this, [this](bool AOn) { ShowPasswords(AOn); });
    connect(FUi->btnChangePW, &QPushButton::clicked, this, [this] { GuardCall([this] { ActChangePW(); }); });
    connect(FUi->btnCancel, &QPushButton::clicked, this, &TChgPwForm::reject);
}

TChgPwForm::~TChgPwForm() = default;

void TChgPwForm::showEvent(QShowEvent* AEvent)
{
    TQuarnForm::showEvent(AEvent);
    FUi->edtOldPW->setFocus();
}

void TChgPwForm::ShowPasswords(bool AOn)
{
    // The one checkbox switches the echo mode of all three fields together.
    for (QLineEdit* edit : {FUi->edtOldPW, FUi->edtNewPW1, FUi->edtNewPW2})
        edit->setEchoMode(AOn ? QLineEdit::Normal : QLineEdit::Password);
}

void TChgPwForm::ActChangePW()
{
    // Passwords are taken exactly as typed: blanks count.
    for (QLineEdit* edit : {FUi->edtNewPW1, FUi->edtNewPW2})
        if (edit->text().isEmpty()) {
            // The fields are checked in order, so the first empty one gets the focus.
            edit->setFocus();
            ShowWarningMls(QStringLiteral("408\\InputNewPW"));
            return;
        }
    // The two new fields must be equal before the change is sent.
    WarnAndAbortMls(FUi->edtNewPW1->text() == FUi->edtNewPW2->text(), QStringLiteral("408\\TwoPwDiff"));
    QCoreApplication::processEvents();
    SendMsgToObject(this, AM_ChangePW, 0, 0, true);
}

void TChgPwForm::ChangePW()
{
    TNotebaseDM& module = NoteDM();
    // Stays cprOldWrong unless the old password checks out.
    int result = cprOldWrong;
    if (module.CheckPassword(FUi->edtOldPW->text())) {
        // wasActive tells whether a transaction was already running; only a transaction begun here
        // is committed or rolled back here.
        const bool wasActive = module.SafeStartTx();
        try {
            module.StorePassword(FUi->edtNewPW1->text());
            if (!wasActive)
                module.SafeCommitTx();
            result = cprChanged;
        } catch (const std::exception& e) {
            if (!wasActive)
                module.SafeRollbackTx();
            if (auto* log = logger())
                log->Warning(QStringLiteral("%s"), {ExceptionMessage(e)});
            result = cprSaveFailed;
        }
    }
    // The result is sent on every path, so the dialog always reacts.
    SendMsgToObject(this, AM_ChangePWResult, result, 0, true);
}

void TChgPwForm::ChangePWResult(int AResult)
{
    switch (AResult) {
    case cprOldWrong:
        FUi->edtOldPW->setFocus();
        ShowWarningMls(QStringLiteral("408\\OldPwError"));
        break;
    case cprChanged:
        ShowInfoMls(QStringLiteral("408\\ChgPWOK"));
        accept();
        break;
    case cprSaveFailed:
        ShowWarningMls(QStringLiteral("401\\CheckLog"), {QString()});
        break;
    default:
        // Any code outside TChgPwResult raises.
        RaiseUnhandledBranch(QStringLiteral("TChgPwForm.ProcAM_ChangePWResult"));
    }
}

// Only the two change messages are handled here; every other message goes to TQuarnForm.
void TChgPwForm::WndProc(TbwMessage& AMsg)
{
    switch (AMsg.MsgId) {
    case AM_ChangePW:
        ChangePW();
        return;
    case AM_ChangePWResult:
        ChangePWResult(int(AMsg.WParam));
        return;
    default:
        TQuarnForm::WndProc(AMsg);
    }
}
