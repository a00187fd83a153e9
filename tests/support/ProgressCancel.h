#pragma once
// Plays a user who cancels the store's progress window as soon as it shows:
// Cancel, then the confirmation, once. Runs from the moment it is made until
// Stop() or its end.

#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "common/ui/progress/bwProgDlg.h"

class TProgressCanceller {
public:
    TProgressCanceller()
    {
        QObject::connect(&FTimer, &QTimer::timeout, [this] { Act(); });
        FTimer.start(0);
    }
    void Stop() { FTimer.stop(); }
    // How often the confirmation was clicked, and whether Cancel was.
    int Clicks() const { return FClicks; }
    bool CancelShown() const { return FCancelShown; }

private:
    void Act()
    {
        TbwProgressDialog* dialog = TbwProgressDialog::Dialog();
        if (!dialog || !dialog->isVisible())
            return;
        auto* cancel = dialog->findChild<QPushButton*>("btnCancel");
        auto* confirm = dialog->findChild<QPushButton*>("btnConfCancel");
        if (confirm->isVisible()) {
            QTest::mouseClick(confirm, Qt::LeftButton);
            ++FClicks;
        } else if (cancel->isVisible() && FClicks == 0) {
            FCancelShown = true;
            QTest::mouseClick(cancel, Qt::LeftButton);
        }
    }

    QTimer FTimer;
    int FClicks = 0;
    bool FCancelShown = false;
};
