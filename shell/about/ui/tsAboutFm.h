#pragma once
// The about box: the product's identity and the open notebase's files, the
// user's author profile in the notebase's identity record (name and e-mail
// may be locked for good), the change-password dialog and the version check.

#include <QStringList>
#include <memory>

#include "common/ui/forms/bwForms.h"

class QLineEdit;
class QTimer;

namespace Ui {
class TAboutForm;
}

class TAboutForm : public TQuarnForm {
    Q_OBJECT
public:
    explicit TAboutForm(QWidget* AOwner = nullptr, void* P2 = nullptr, void* P3 = nullptr);
    ~TAboutForm() override;

    bool Modified() const { return FModified; }
    bool ThanksRunning() const;

    // Saves the profile (and locks it with ALock); false when a check or the
    // save failed, or the lock was not confirmed.
    bool SaveUsrInf(bool ALock);

    void done(int AResult) override;

private:
    void FillProdInfo();
    void LoadUsrInf();
    void UpdateActions();
    void PageChanged();
    void NextThanks();
    void CheckNewVer();
    void OpenWebSite();
    QString Setting(const char* AKey, const char* ADefault) const;

    std::unique_ptr<Ui::TAboutForm> FUi;
    bool FModified = false;
    bool FFB_AUTHLOCKED = false;
    bool FLoading = false;
    QTimer* FThanksTimer = nullptr;
    QStringList FThanks;
    int FThanksIndex = 0;
};
