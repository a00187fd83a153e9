/*
 * Shows the store's progress in the shared progress dialog by passing each call on to
 * TbwProgressDialog, and lets pending events run after each step. InstallStoreProgressDialog
 * registers the one instance.
 */
#include "store/ui/cloner/tsCloneProgressUi.h"

#include <QCoreApplication>

#include "common/ui/progress/bwProgDlg.h"

void TStoreProgressDialog::ShowDialogMls(const QString& ACaptionCode, const QString& ATextCode, int AThreshold)
{
    TbwProgressDialog::ShowDialogMls(ACaptionCode, ATextCode, AThreshold);
}

void TStoreProgressDialog::StepProgressMls(const QString& ATextCode, const QVariantList& AArgs, int AStep)
{
    TbwProgressDialog::StepProgressMls(ATextCode, AArgs, AStep);
    Poll();
}

void TStoreProgressDialog::Poll()
{
    if (TbwProgressDialog* dlg = TbwProgressDialog::Dialog(); dlg && dlg->isVisible())
        QCoreApplication::processEvents();
}

bool TStoreProgressDialog::Cancelled() const
{
    return TbwProgressDialog::Cancelled();
}

void TStoreProgressDialog::CloseDialog()
{
    TbwProgressDialog::CloseDialog();
}

void InstallStoreProgressDialog()
{
    // A function-local static lives until the program exits, so the pointer registered here stays
    // valid.
    static TStoreProgressDialog display;
    SetStoreProgress(&display);
}
