#pragma once
// Replaces the open notebase's password after checking the old one. The
// change runs in a message posted to the dialog itself, after the button's
// event; its outcome comes back the same way, so the dialog stays responsive
// and stays open when the old password is wrong or the store fails.

#include <memory>

#include "common/ui/forms/bwForms.h"

namespace Ui {
class TChgPwForm;
}

// Kept by the dialog for its caller; the dialog itself does not use it.
struct TChgPwFormRec {
    void* Data = nullptr;
};

class TChgPwForm : public TQuarnForm {
    Q_OBJECT
public:
    // Outcomes of a change.
    enum TChgPwResult : int { cprOldWrong = 1, cprChanged = 2, cprSaveFailed = 3 };

    explicit TChgPwForm(QWidget* AOwner = nullptr, void* P2 = nullptr, void* P3 = nullptr);
    ~TChgPwForm() override;

    void WndProc(TbwMessage& AMsg) override;

protected:
    void showEvent(QShowEvent* AEvent) override;

private:
    void ActChangePW();
    void ChangePW();
    void ChangePWResult(int AResult);
    void ShowPasswords(bool AOn);

    std::unique_ptr<Ui::TChgPwForm> FUi;
    TChgPwFormRec FFormRec;
};
