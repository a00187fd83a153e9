/*
 * Implements the form bases. RunModal hides a dialog, runs it through the test hook or exec(), and
 * always schedules its deletion. The main window centres itself once and paints a stretched or
 * tiled picture onto its client widget through an event filter. Data dialogs watch one focus
 * dataset through connections rebuilt by Link, and send alter and navigate requests to the
 * dataset's owning module or to the default rules. The only state shared across forms is the
 * file-level modal runner.
 */
#include "bwForms.h"

#include <QEvent>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>

#include "common/app/bwAppContext.h"
#include "common/app/bwModule.h"
#include "common/base/bwExc.h"

namespace {
// Empty by default, so RunModal falls back to exec(). SetModalRunner replaces it for all forms at
// once.
TQuarnForm::TModalRunner gModalRunner;
}

// TQuarnForm ----------------------------------------------------------------------

TQuarnForm::TQuarnForm(QWidget* AOwner, void* P2, void* P3) : TbwMsgHost<QDialog>(AOwner), Param2(P2), Param3(P3)
{
}

TQuarnForm::~TQuarnForm() = default;

void TQuarnForm::WndProc(TbwMessage& AMsg)
{
    DispatchSimpleNotify(AMsg, [this](int ACode, int AParam) { HandleSimpleNotify(ACode, AParam); });
}

void TQuarnForm::HandleSimpleNotify(int, int) {}

TFormStyle TQuarnForm::FormStyle() const
{
    // A form whose stay-on-top flag was set directly, not through SetFormStyle, still reports
    // fsStayOnTop, which RunModal refuses.
    if (FFormStyle == fsNormal && windowFlags().testFlag(Qt::WindowStaysOnTopHint))
        return fsStayOnTop;
    return FFormStyle;
}

void TQuarnForm::SetFormStyle(TFormStyle AStyle)
{
    FFormStyle = AStyle;
    setWindowFlag(Qt::WindowStaysOnTopHint, AStyle == fsStayOnTop);
}

void TQuarnForm::reject()
{
    // Escape or the close button thus ends exec() with mrCancel rather than QDialog's Rejected
    // (0).
    done(mrCancel);
}

int TQuarnForm::RunModal(TQuarnForm* AForm)
{
    // Deferred, as the dialog may still be inside one of its own handlers.
    struct TRelease {
        TQuarnForm* Form;
        // The destructor runs on every exit, including when Verify raises, so the form is released
        // even if it was never shown.
        ~TRelease() { Form->deleteLater(); }
    } release{AForm};
    Verify(AForm->FormStyle() == fsNormal,
           QStringLiteral("TQuarnForm.FormDoModal require the form has a fsNormal style"));
    // A dialog made visible by its constructor cannot be shown modally.
    AForm->hide();
    if (gModalRunner)
        return gModalRunner(AForm);
    return AForm->exec();
}

TQuarnForm::TModalRunner TQuarnForm::SetModalRunner(TModalRunner ARunner)
{
    // Handing back the previous runner lets a test restore the outer one when it is done.
    TModalRunner previous = std::move(gModalRunner);
    gModalRunner = std::move(ARunner);
    return previous;
}

// TMainQuarnForm ------------------------------------------------------------------

TMainQuarnForm::TMainQuarnForm(QWidget* AOwner, void* P2, void* P3)
    : TbwMsgHost<QMainWindow>(AOwner), Param2(P2), Param3(P3)
{
    AppContext::SetMainForm(this);
}

TMainQuarnForm::~TMainQuarnForm()
{
    // FHookedClient is a QPointer, so a client already destroyed is skipped here.
    if (FHookedClient)
        FHookedClient->removeEventFilter(this);
}

void TMainQuarnForm::WndProc(TbwMessage& AMsg)
{
    DispatchSimpleNotify(AMsg, [this](int ACode, int AParam) { HandleSimpleNotify(ACode, AParam); });
}

void TMainQuarnForm::HandleSimpleNotify(int, int) {}

void TMainQuarnForm::SetBackPicture(const QPixmap& APicture)
{
    FBackPicture = APicture;
    if (QWidget* client = ClientWidget())
        client->update();
}

void TMainQuarnForm::SetBackStretch(bool AStretch)
{
    FBackStretch = AStretch;
    if (QWidget* client = ClientWidget())
        client->update();
}

QWidget* TMainQuarnForm::GetMdiChild(const QMetaObject& AFormClass) const
{
    auto* area = qobject_cast<QMdiArea*>(centralWidget());
    if (!area)
        return nullptr;
    // Searched in the area's sub-window order; the first match wins, and a class matches its
    // subclasses too.
    for (QMdiSubWindow* sub : area->subWindowList())
        if (QWidget* w = sub->widget(); w && w->metaObject()->inherits(&AFormClass))
            return w;
    return nullptr;
}

QWidget* TMainQuarnForm::ClientWidget() const
{
    if (auto* area = qobject_cast<QMdiArea*>(centralWidget()))
        return area->viewport();
    // Falls back to the window itself, so this never returns null.
    return centralWidget() ? centralWidget() : const_cast<TMainQuarnForm*>(this);
}

void TMainQuarnForm::showEvent(QShowEvent* AEvent)
{
    // Centred on the screen when first shown, at the size it has then.
    if (!FCentred && !isMaximized()) {
        // Set even when no screen is found, so centring is tried only once. A window first shown
        // maximised is centred on a later show.
        FCentred = true;
        if (QScreen* screen = this->screen()) {
            QRect frame = frameGeometry();
            frame.moveCenter(screen->availableGeometry().center());
            move(frame.topLeft());
        }
    }
    // Runs on every show because the central widget may have been replaced since; hookClient does
    // nothing when the client is unchanged.
    hookClient();
    TbwMsgHost<QMainWindow>::showEvent(AEvent);
}

void TMainQuarnForm::hookClient()
{
    QWidget* client = ClientWidget();
    if (client == FHookedClient)
        return;
    if (FHookedClient)
        FHookedClient->removeEventFilter(this);
    FHookedClient = client;
    client->installEventFilter(this);
    // Scrolling the MDI area moves the pixels; the picture must stay put.
    if (auto* area = qobject_cast<QMdiArea*>(centralWidget())) {
        for (QScrollBar* bar : {area->horizontalScrollBar(), area->verticalScrollBar()})
            connect(bar, &QScrollBar::valueChanged, client, [this, client] {
                if (!FBackPicture.isNull())
                    client->update();
            });
    }
}

bool TMainQuarnForm::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    // Without a picture, or for any other object, events pass through, so the client paints as
    // usual.
    if (AWatched != FHookedClient || FBackPicture.isNull())
        return TbwMsgHost<QMainWindow>::eventFilter(AWatched, AEvent);
    if (AEvent->type() == QEvent::Paint) {
        paintPicture(FHookedClient);
        // Returning true suppresses the client's own painting, so the picture is not painted over.
        return true;
    }
    if (AEvent->type() == QEvent::Resize)
        FHookedClient->update();
    return TbwMsgHost<QMainWindow>::eventFilter(AWatched, AEvent);
}

void TMainQuarnForm::paintPicture(QWidget* AClient)
{
    QPainter painter(AClient);
    const QRect area = AClient->rect();
    if (FBackStretch) {
        painter.drawPixmap(area, FBackPicture);
        return;
    }
    const int w = FBackPicture.width(), h = FBackPicture.height();
    if (w <= 0 || h <= 0)
        return;
    // The row and column counts include the partial last tile. For example, a client 250 pixels
    // high with 100-pixel tiles has bottom 249, so rows 0 to 2 are drawn and the third is clipped.
    for (int row = 0; row <= area.bottom() / h; ++row)
        for (int col = 0; col <= area.right() / w; ++col)
            painter.drawPixmap(col * w, row * h, FBackPicture);
}

// TDBQuarnForm ---------------------------------------------------------------

TDBQuarnForm::TDBQuarnForm(QWidget* AOwner, void* P2, void* P3) : TQuarnForm(AOwner, P2, P3) {}

TDBQuarnForm::~TDBQuarnForm()
{
    // Drops the connections so no dataset signal reaches a form that is being destroyed.
    Link(nullptr);
}

void TDBQuarnForm::SetFocusSource(TMemTableEh* ASource)
{
    if (ASource == FFocusSource.data())
        return;
    // The handler can veto the change by clearing allow. The focus then stays as it was and
    // OnFocusSwitch is not called.
    if (OnFocusSwitching) {
        bool allow = true;
        OnFocusSwitching(this, ASource, allow);
        if (!allow)
            return;
    }
    TMemTableEh* old = FFocusSource.data();
    Link(ASource);
    if (OnFocusSwitch)
        OnFocusSwitch(this, old);
}

void TDBQuarnForm::Link(TMemTableEh* ASource)
{
    // The old connections are removed first so the form never watches two datasets; a null source
    // only detaches.
    for (const auto& c : FLink)
        disconnect(c);
    FLink.clear();
    FFocusSource = ASource;
    if (!ASource)
        return;
    // Remembers the active state so StateChanged can tell an active toggle (2) from an
    // editing-state change (1).
    FLastActive = ASource->State() != dsInactive;
    auto dataChanged = [this] { GuardCall([this] { FocusDataChanged(0); }); };
    FLink << connect(ASource, &TMemTableEh::Reset, this, dataChanged)
          << connect(ASource, &TMemTableEh::RecordChanged, this, dataChanged)
          << connect(ASource, &TMemTableEh::CurrentChanged, this, dataChanged)
          << connect(ASource, &TMemTableEh::StateChanged, this, [this] {
                 GuardCall([this] {
                     const bool active = FFocusSource && FFocusSource->State() != dsInactive;
                     // For example, an inactive dataset being opened gives active true against
                     // false and reports 2. A change from browse to edit keeps both true and
                     // reports 1.
                     const bool toggled = active != FLastActive;
                     FLastActive = active;
                     FocusDataChanged(toggled ? 2 : 1);
                 });
             })
          // A focus dataset freed elsewhere clears the focus through the usual steps.
          << connect(ASource, &QObject::destroyed, this, [this, ASource] {
                 GuardCall([this, ASource] {
                     // The connections are only forgotten here, as Qt drops them with the sender.
                     // OnFocusSwitching is told, but its veto is ignored because the dataset is
                     // already gone.
                     FLink.clear();
                     FFocusSource = nullptr;
                     bool allow = true;
                     if (OnFocusSwitching)
                         OnFocusSwitching(this, nullptr, allow);
                     if (OnFocusSwitch)
                         OnFocusSwitch(this, ASource);
                 });
             });
}

TQuarnModule* TDBQuarnForm::FocusBizModule() const
{
    // A dataset whose parent is not a TQuarnModule falls back to the default rules.
    return FFocusSource ? qobject_cast<TQuarnModule*>(FFocusSource->parent()) : nullptr;
}

TDataState TDBQuarnForm::DataState() const
{
    if (!FFocusSource)
        return fdInactive;
    switch (FFocusSource->State()) {
    case dsBrowse:
        return fdBrowse;
    case dsEdit:
        return fdEdit;
    case dsInsert:
        return fdInsert;
    // dsInactive and every other state map to fdInactive.
    default:
        return fdInactive;
    }
}

void TDBQuarnForm::FocusDataChanged(int) {}

TMemTableEh& TDBQuarnForm::CheckedFocus()
{
    Verify(FFocusSource != nullptr, QStringLiteral("没有焦点数据集 "));
    return *FFocusSource;
}

bool TDBQuarnForm::CanAlter(TDataAlterMode AMode)
{
    if (!FFocusSource)
        return false;
    // The owning module's rules take precedence over the defaults.
    if (TQuarnModule* m = FocusBizModule())
        return m->CanAlter(*FFocusSource, AMode);
    return DefCanAlter(*FFocusSource, AMode);
}

bool TDBQuarnForm::CanNavigate(TDataNavMode ANavMode)
{
    if (!FFocusSource)
        return false;
    if (TQuarnModule* m = FocusBizModule())
        return m->CanNavigate(*FFocusSource, ANavMode);
    return DefCanNavigate(*FFocusSource, ANavMode);
}

void TDBQuarnForm::DataAlter(TDataAlterMode AMode)
{
    TMemTableEh& ds = CheckedFocus();
    if (TQuarnModule* m = FocusBizModule())
        m->DataAlter(ds, AMode);
    else
        DefDataAlter(ds, AMode);
}

void TDBQuarnForm::DataNavigate(TDataNavMode ANavMode)
{
    TMemTableEh& ds = CheckedFocus();
    if (TQuarnModule* m = FocusBizModule())
        m->DataNavigate(ds, ANavMode);
    else
        DefDataNavigate(ds, ANavMode);
}

const TMTFieldDef& TDBQuarnForm::Field(const QString& AFieldName)
{
    TMemTableEh& ds = CheckedFocus();
    // Goes through CheckedFocus, so a form without a focus dataset raises before any field lookup.
    return ds.Field(ds.FieldIndexChecked(AFieldName));
}
