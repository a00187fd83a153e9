#pragma once
// The progress display of store operations shown in the progress dialog.

#include "store/cloner/tsCloneProgress.h"

class TStoreProgressDialog : public IStoreProgress {
public:
    void ShowDialogMls(const QString& ACaptionCode, const QString& ATextCode, int AThreshold) override;
    // Lets pending events run while the dialog is visible, so a click on
    // Cancel reaches it between steps.
    void StepProgressMls(const QString& ATextCode, const QVariantList& AArgs, int AStep) override;
    // Lets pending events run while the dialog is visible.
    void Poll() override;
    bool Cancelled() const override;
    void CloseDialog() override;
};

// Installs one TStoreProgressDialog as the store's progress display (called
// once by the program at start-up).
void InstallStoreProgressDialog();
