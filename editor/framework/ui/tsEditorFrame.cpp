#include "editor/framework/ui/tsEditorFrame.h"

#include <QScreen>
#include <algorithm>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "common/base/bwExc.h"
#include "editor/framework/ui/tsEditorSheet.h"

namespace {

// Asks for the room of the sheet on show only. A plain page stack asks for
// the largest of all its sheets, so one open tool with a large minimum (the
// calculator, the translation editor) would hold every other sheet, and the
// main window, at that size.
class TShownSheetStack : public QStackedWidget {
public:
    explicit TShownSheetStack(QWidget* AParent) : QStackedWidget(AParent)
    {
        connect(this, &QStackedWidget::currentChanged, this, [this] { updateGeometry(); });
    }
    QSize sizeHint() const override
    {
        const QWidget* page = currentWidget();
        return page ? page->sizeHint() : QStackedWidget::sizeHint();
    }
    QSize minimumSizeHint() const override
    {
        const QWidget* page = currentWidget();
        return page ? page->minimumSizeHint().expandedTo(page->minimumSize()) : QStackedWidget::minimumSizeHint();
    }
};

// Gives the sheet on show all the room it asks for while the screen can
// hold the window, and scrolls it beyond that: a window taller than the
// screen would have its lower part, with the sheet's buttons, cut off.
class TSheetScroller : public QScrollArea {
public:
    using QScrollArea::QScrollArea;
    QSize minimumSizeHint() const override
    {
        const QSize least = QScrollArea::minimumSizeHint();
        if (!widget() || !screen())
            return least;
        const QWidget* top = window();
        // What the rest of the window takes around the sheet, and the frame
        // the desktop puts around the window.
        const QSize around = top->size() - size() + (top->frameGeometry().size() - top->size());
        // The window grows to the right and down from where it stands: the
        // room is what the screen has beyond its top-left corner, not the
        // whole screen, or a window placed lower grows past the bottom.
        const QRect avail = screen()->availableGeometry();
        const QRect frame = top->frameGeometry();
        const QPoint corner(std::clamp(frame.left(), avail.left(), avail.right()),
                            std::clamp(frame.top(), avail.top(), avail.bottom()));
        const QSize room = QSize(avail.right() + 1 - corner.x(), avail.bottom() + 1 - corner.y()) - around;
        FLastHint = widget()->minimumSizeHint().boundedTo(room).expandedTo(least);
        return FLastHint;
    }

protected:
    // The room is measured from the area's own size, which is only right
    // once the window has laid it out: asked again then. Growing the window
    // grows the area by as much, so this settles after one round.
    void resizeEvent(QResizeEvent* AEvent) override
    {
        QScrollArea::resizeEvent(AEvent);
        const QSize before = FLastHint;
        if (minimumSizeHint() != before)
            updateGeometry();
    }

private:
    mutable QSize FLastHint;
};

} // namespace

TEditorFrame::TEditorFrame(QWidget* AParent)
    : QWidget(AParent), FLayout(new QVBoxLayout(this)), FPgcEdtrCont(new TShownSheetStack(this))
{
    FLayout->setContentsMargins(0, 0, 0, 0);
    FLayout->setSpacing(0);
    FPgcEdtrCont->setObjectName(QStringLiteral("pgcEdtrCont"));
    auto* scroller = new TSheetScroller(this);
    scroller->setObjectName(QStringLiteral("sbxEdtrCont"));
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setFocusPolicy(Qt::NoFocus);
    scroller->setWidgetResizable(true);
    scroller->setWidget(FPgcEdtrCont);
    FLayout->addWidget(scroller);
    connect(FPgcEdtrCont, &QStackedWidget::currentChanged, scroller, [scroller] { scroller->updateGeometry(); });
    connect(FPgcEdtrCont, &QStackedWidget::currentChanged, this, [this] { PageChanged(); });
}

TEditorFrame::~TEditorFrame() = default;

TEditorSheet* TEditorFrame::ActiveSheet() const
{
    return qobject_cast<TEditorSheet*>(FPgcEdtrCont->currentWidget());
}

void TEditorFrame::SetActiveSheet(TEditorSheet* AValue)
{
    if (AValue) {
        if (FPgcEdtrCont->indexOf(AValue) < 0)
            RaiseAppError(QStringLiteral("指定的sheet不属于这个page control"));
        // The page change would call ActiveSheetChanged too; it runs once, below.
        FSettingSheet = true;
        FPgcEdtrCont->setCurrentWidget(AValue);
        FSettingSheet = false;
    }
    ActiveSheetChanged();
}

void TEditorFrame::PageChanged()
{
    if (!FSettingSheet)
        GuardCall([this] { ActiveSheetChanged(); });
}

void TEditorFrame::SaveAllEdtrSheet()
{
    for (int i = FPgcEdtrCont->count() - 1; i >= 0; --i)
        if (auto* sheet = qobject_cast<TEditorSheet*>(FPgcEdtrCont->widget(i)))
            sheet->SaveContent();
}

bool TEditorFrame::StopBusySheets()
{
    bool busy = false;
    for (int i = 0; i < FPgcEdtrCont->count(); ++i) {
        auto* sheet = qobject_cast<TEditorSheet*>(FPgcEdtrCont->widget(i));
        if (sheet && sheet->Busy()) {
            sheet->StopWork();
            busy = true;
        }
    }
    return busy;
}

void TEditorFrame::CloseAllEdtrSheet()
{
    for (int i = FPgcEdtrCont->count() - 1; i >= 0; --i)
        delete FPgcEdtrCont->widget(i);
}

bool TEditorFrame::IsShortCut(QKeyEvent* AKey)
{
    Q_UNUSED(AKey);
    return false;
}

QString TEditorFrame::RoutineName(const char* ARoutine) const
{
    return QString::fromLatin1(metaObject()->className()) + u'.' + QLatin1String(ARoutine);
}

void TEditorFrame::VerifySupports(int ADocType, const QString& ATail)
{
    Verify(Supports(ADocType), RoutineName("NewSheet") + ATail);
}
