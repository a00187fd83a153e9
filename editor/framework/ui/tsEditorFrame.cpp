#include "editor/framework/ui/tsEditorFrame.h"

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

} // namespace

TEditorFrame::TEditorFrame(QWidget* AParent)
    : QWidget(AParent), FLayout(new QVBoxLayout(this)), FPgcEdtrCont(new TShownSheetStack(this))
{
    FLayout->setContentsMargins(0, 0, 0, 0);
    FLayout->setSpacing(0);
    FPgcEdtrCont->setObjectName(QStringLiteral("pgcEdtrCont"));
    // A window smaller than the sheet's minimum scrolls the sheet instead of
    // growing past the screen or cutting its lower part off.
    auto* scroller = new QScrollArea(this);
    scroller->setObjectName(QStringLiteral("sbxEdtrCont"));
    scroller->setFrameShape(QFrame::NoFrame);
    scroller->setFocusPolicy(Qt::NoFocus);
    scroller->setWidgetResizable(true);
    scroller->setWidget(FPgcEdtrCont);
    FLayout->addWidget(scroller);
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
