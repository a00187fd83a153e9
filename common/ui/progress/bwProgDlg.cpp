/*
 * Keeps at most one progress dialog in a file-level pointer and its cancel state in a file-level
 * integer, so the static calls reach the dialog without a handle. ShowDialogEx builds, fills and
 * lays out the dialog. StepProgress advances the bar and shows the dialog once the threshold has
 * passed. The Cancel button, the confirmation button and a timer move the state between running,
 * confirming and cancelled. Time and the timer come from replaceable factories, and only
 * ShowDialogEx resets the state, so Cancelled() still answers after CloseDialog.
 */
#include "common/ui/progress/bwProgDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QPainter>

#include "common/base/bwExc.h"
#include "common/base/bwFormat.h"
#include "common/base/bwMlsText.h"
#include "common/mls/bwMls.h"
#include "ui_bwProgDlg.h"

namespace {

// The one dialog the static calls act on; ShowDialogEx sets it, and CloseDialog and the dialog's
// destructor clear it.
TbwProgressDialog* GDialog = nullptr;
// Outlives the dialog: only ShowDialogEx sets it back to running, so a cancelled state can still
// be read after CloseDialog.
int GCancelState = TbwProgressDialog::csRunning;

qint64 RealTicks()
{
    // Started on the first call, so ticks are milliseconds since the first time the time was asked
    // for; only differences between ticks are used.
    static QElapsedTimer clock = [] {
        QElapsedTimer t;
        t.start();
        return t;
    }();
    return clock.elapsed();
}

TbwProgressDialog::TTickSource& TickSource()
{
    static TbwProgressDialog::TTickSource source = RealTicks;
    return source;
}

TbwProgressDialog::TTimerFactory& TimerFactory()
{
    // Each dialog asks this factory for its confirmation timer in its constructor, so a
    // replacement affects only dialogs made afterwards.
    static TbwProgressDialog::TTimerFactory factory = [](int AMs) { return MakeQtTickTimer(AMs); };
    return factory;
}

QString PlainText(const QString& ACode)
{
    // Message text by code with the accelerator removed, used for button captions.
    return StripAccel(MlsText(ACode));
}

// Message codes, resolved through MlsText each time the captions are set.
const QString SCancel = QStringLiteral("401\\actCancel");
const QString SContinue = QStringLiteral("401\\actContinue");
const QString SConfCancel = QStringLiteral("401\\ConfCancel");
const QString SBlanks = QStringLiteral("        ");

} // namespace

TbwProgressDialog::TbwProgressDialog(QWidget* AParent) : QDialog(AParent), ui(std::make_unique<Ui::TbwProgressDialog>())
{
    ui->setupUi(this);
    setModal(false);
    // The confirmation button and the picture stay hidden until Cancel is clicked or ShowDialogEx
    // gets an image; meanwhile the image spacer takes no room.
    ui->btnConfCancel->hide();
    ui->imProgress->hide();
    ui->spcImage->changeSize(0, 0, QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Enabled on the first Cancel click; onTimer disables it on its first tick, so each
    // confirmation waits 3000 ms at most.
    tmProgress = TimerFactory()(CancelConfirmMs);
    tmProgress->SetOnTick([this] { GuardCall([this] { onTimer(); }); });
    connect(ui->btnCancel, &QPushButton::clicked, this, [this] { GuardCall([this] { onCancelClick(); }); });
    connect(ui->btnConfCancel, &QPushButton::clicked, this, [this] { GuardCall([this] { onConfirmClick(); }); });
}

TbwProgressDialog::~TbwProgressDialog()
{
    if (GDialog == this)
        GDialog = nullptr;
}

int TbwProgressDialog::exec()
{
    RaiseAppError("No Supported");
}

void TbwProgressDialog::closeEvent(QCloseEvent* AEvent)
{
    // The operation owns the dialog's life; the user stops it with Cancel.
    AEvent->ignore();
}

// Empty so that Escape, which QDialog turns into reject(), does not close the dialog.
void TbwProgressDialog::reject() {}

void TbwProgressDialog::applyCaption(const QString& ACaption)
{
    // The window stays on top in both cases; the flags are set before the dialog is first shown,
    // since setWindowFlags hides a visible window.
    Qt::WindowFlags flags = Qt::WindowStaysOnTopHint;
    if (ACaption.isEmpty())
        flags |= Qt::Dialog | Qt::FramelessWindowHint;
    else
        flags |= Qt::Tool | Qt::WindowTitleHint;
    setWindowFlags(flags);
    setWindowTitle(ACaption);
}

void TbwProgressDialog::ShowDialogEx(const QString& ACaption, const QString& ALabel, int AThreshold, bool AShowCancel,
                                     const QPixmap& AImage, bool ATransparent, int AMin, int AMax, int APosition,
                                     bool ASmooth)
{
    // Raises while a dialog is registered, whether it is shown or still waiting for its threshold.
    Verify(GDialog == nullptr, "Only one visible progress dialog is allowed at anytime");
    GCancelState = csRunning;
    // The active window at the time of the call becomes the parent and the centre the dialog is
    // moved over; with none the dialog is top-level at its default place.
    QWidget* owner = QApplication::activeWindow();
    auto* dlg = new TbwProgressDialog(owner);
    GDialog = dlg;
    // A negative threshold is taken as 0, which shows the dialog at once below.
    dlg->FThreshold = qMax(0, AThreshold);
    dlg->applyCaption(ACaption);
    dlg->ui->lblStatus->setText(ALabel);
    dlg->ui->pbProgress->setRange(AMin, AMax);
    dlg->ui->pbProgress->setValue(APosition);
    // A smooth bar has no blocks to hide; Qt draws one style either way.
    Q_UNUSED(ASmooth);
    if (!AImage.isNull()) {
        QPixmap image = AImage;
        // Without transparency, an image with alpha is painted over a copy filled with the window
        // colour, so its see-through parts show that colour.
        if (!ATransparent && image.hasAlpha()) {
            QPixmap opaque(image.size());
            opaque.fill(dlg->palette().color(QPalette::Window));
            QPainter(&opaque).drawPixmap(0, 0, image);
            image = opaque;
        }
        dlg->ui->imProgress->setPixmap(image);
        dlg->ui->imProgress->show();
        // The spacer gets 12 pixels of height to separate the picture from the rest.
        dlg->ui->spcImage->changeSize(0, 12, QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    dlg->ui->btnCancel->setVisible(AShowCancel);
    dlg->ui->btnCancel->setText(PlainText(SCancel));
    dlg->ui->btnConfCancel->setText(PlainText(SConfCancel));
    // Captions and the picture change the needed size; the layout is recomputed before adjustSize
    // so the centring below uses the final size.
    dlg->layout()->invalidate();
    dlg->adjustSize();
    if (owner)
        dlg->move(owner->frameGeometry().center() - dlg->rect().center());
    // A positive threshold leaves the dialog hidden until StepProgress shows it.
    if (dlg->FThreshold == 0) {
        dlg->show();
        dlg->repaint();
    }
}

void TbwProgressDialog::ShowDialog(const QString& ACaption, const QString& AText, int AThreshold)
{
    ShowDialogEx(ACaption, AText, AThreshold, true, QPixmap(), false, 0, 100, 0, false);
}

void TbwProgressDialog::ShowDialogMls(const QString& ACapCode, const QString& ATextCode, int AThreshold)
{
    ShowDialog(MlsText(ACapCode), MlsText(ATextCode), AThreshold);
}

int TbwProgressDialog::StepProgress(const QString& AText, const QVariantList& AArgs, int AStep)
{
    TbwProgressDialog* dlg = GDialog;
    if (!dlg)
        return -1;
    const qint64 now = TickSource()();
    // The threshold counts from the first step, not from ShowDialogEx: with a threshold of 500 and
    // a first step at tick 1000, the dialog appears at the first step after tick 1500.
    if (!dlg->FStepped) {
        dlg->FStepped = true;
        dlg->FStepBegin = now;
    }
    const QString text = bwFormatIfArgs(AText, AArgs);
    if (!text.isEmpty())
        dlg->ui->lblStatus->setText(text + SBlanks);
    QProgressBar* bar = dlg->ui->pbProgress;
    const int before = bar->value();
    const int max = bar->maximum();
    const int next = before + AStep;
    // Wraps at the maximum: at 99 of 100, a step of 1 gives 100 % 100 = 0. A maximum of 0 or less
    // turns wrapping off.
    bar->setValue(max > 0 ? next % max : next);
    // repaint rather than update, because the operation holds the main thread and no event loop
    // runs to paint a scheduled update.
    if (dlg->isVisible()) {
        dlg->repaint();
    } else if (GCancelState != csCancelled && now - dlg->FStepBegin > dlg->FThreshold) {
        // A cancelled dialog stays hidden while the operation winds down.
        dlg->show();
        dlg->repaint();
    }
    return before;
}

int TbwProgressDialog::StepProgressMls(const QString& ATextCode, const QVariantList& AArgs, int AStep)
{
    return StepProgress(MlsText(ATextCode), AArgs, AStep);
}

void TbwProgressDialog::CloseDialog() noexcept
{
    delete GDialog;
    GDialog = nullptr;
}

bool TbwProgressDialog::Cancelled() noexcept
{
    return GCancelState == csCancelled;
}

int TbwProgressDialog::CancelState() noexcept
{
    return GCancelState;
}

TbwProgressDialog* TbwProgressDialog::Dialog() noexcept
{
    return GDialog;
}

TbwProgressDialog::TTickSource TbwProgressDialog::SetTickSource(TTickSource ASource)
{
    TTickSource previous = TickSource();
    TickSource() = ASource ? std::move(ASource) : TTickSource(RealTicks);
    return previous;
}

TbwProgressDialog::TTimerFactory TbwProgressDialog::SetTimerFactory(TTimerFactory AFactory)
{
    TTimerFactory previous = TimerFactory();
    TimerFactory() = AFactory ? std::move(AFactory) : TTimerFactory([](int AMs) { return MakeQtTickTimer(AMs); });
    return previous;
}

void TbwProgressDialog::onCancelClick()
{
    // The first click enters confirming and starts the timer; a second click on the same button,
    // now reading Continue, returns to running.
    if (GCancelState == csRunning) {
        GCancelState = csConfirming;
        ui->btnCancel->setText(PlainText(SContinue));
        ui->btnConfCancel->show();
        tmProgress->Enable();
    } else if (GCancelState == csConfirming) {
        backToRunning();
    }
}

void TbwProgressDialog::backToRunning()
{
    tmProgress->Disable();
    GCancelState = csRunning;
    ui->btnCancel->setText(PlainText(SCancel));
    ui->btnConfCancel->hide();
}

void TbwProgressDialog::onConfirmClick()
{
    tmProgress->Disable();
    // The timer is stopped in every case; a click after the state has left confirming changes
    // nothing else.
    if (GCancelState != csConfirming)
        return;
    GCancelState = csCancelled;
    // Hidden, not deleted: the operation still owns the dialog and ends it with CloseDialog, and
    // StepProgress will not show it again.
    hide();
}

void TbwProgressDialog::onTimer()
{
    // Disabled on every tick so it fires once per Cancel click; by then the state may already have
    // left confirming.
    tmProgress->Disable();
    if (GCancelState == csConfirming)
        backToRunning();
}
