#pragma once
// The one progress dialog long operations show: a status line, a bar and a
// two-step Cancel. It appears only once the operation has run longer than
// its threshold (counted from the first step), so short work never flashes
// a window. The operation polls Cancelled() between its steps; the dialog
// itself never runs the event loop, so a Cancel click takes effect when the
// operation lets events be processed.
//
// Cancel: the first click turns the button into "Continue" and shows the
// confirmation button for 3 seconds; "Continue" or the timeout return to
// running, the confirmation cancels and hides the dialog.
//
// Everything is static and works on the single dialog. Main thread only.

#include <QDialog>
#include <QPixmap>
#include <QVariantList>
#include <functional>
#include <memory>

#include "common/msg/bwDelayedMsg.h"

namespace Ui {
class TbwProgressDialog;
}

class TbwProgressDialog : public QDialog {
    Q_OBJECT
public:
    enum TCancelState : int { csRunning = 0, csConfirming = 1, csCancelled = 2 };
    static constexpr int CancelConfirmMs = 3000;

    // Makes the dialog. A dialog that already exists raises "Only one visible
    // progress dialog is allowed at anytime". With a threshold of 0 the
    // dialog shows at once. An empty caption gives a window without a title
    // bar.
    static void ShowDialogEx(const QString& ACaption, const QString& ALabel, int AThreshold, bool AShowCancel,
                             const QPixmap& AImage, bool ATransparent, int AMin, int AMax, int APosition, bool ASmooth);
    // Cancel shown, no picture, range 0 to 100 at 0.
    static void ShowDialog(const QString& ACaption, const QString& AText, int AThreshold);
    static void ShowDialogMls(const QString& ACapCode, const QString& ATextCode, int AThreshold);
    // One step: the label becomes the formatted text followed by eight blanks
    // (an empty text leaves it), the bar moves by AStep wrapping at its
    // maximum. The position before the step; -1 without a dialog.
    static int StepProgress(const QString& AText, const QVariantList& AArgs, int AStep);
    static int StepProgress() { return StepProgress(QString(), {}, 1); }
    static int StepProgressMls(const QString& ATextCode, const QVariantList& AArgs, int AStep);
    static void CloseDialog() noexcept;
    // True once the user has confirmed Cancel.
    static bool Cancelled() noexcept;
    static int CancelState() noexcept;
    // The dialog, or nullptr.
    static TbwProgressDialog* Dialog() noexcept;

    // Time source in milliseconds; tests put a manual clock in place.
    using TTickSource = std::function<qint64()>;
    static TTickSource SetTickSource(TTickSource ASource);
    // Makes the 3-second confirmation timer; tests put a manual timer in place.
    using TTimerFactory = std::function<std::unique_ptr<IbwTickTimer>(int AIntervalMs)>;
    static TTimerFactory SetTimerFactory(TTimerFactory AFactory);

    // The dialog is modeless only: raises "No Supported".
    int exec() override;

    ~TbwProgressDialog() override;

protected:
    void closeEvent(QCloseEvent* AEvent) override;
    void reject() override;

private:
    explicit TbwProgressDialog(QWidget* AParent);
    void applyCaption(const QString& ACaption);
    void onCancelClick();
    void onConfirmClick();
    void onTimer();
    void backToRunning();

    std::unique_ptr<Ui::TbwProgressDialog> ui;
    std::unique_ptr<IbwTickTimer> tmProgress;
    qint64 FStepBegin = 0;
    bool FStepped = false;
    int FThreshold = 0;
};
