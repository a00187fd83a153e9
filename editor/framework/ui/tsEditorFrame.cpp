#include "editor/framework/ui/tsEditorFrame.h"

#include <QStackedWidget>
#include <QVBoxLayout>

#include "common/base/bwExc.h"
#include "editor/framework/ui/tsEditorSheet.h"

TEditorFrame::TEditorFrame(QWidget* AParent)
    : QWidget(AParent), FLayout(new QVBoxLayout(this)), FPgcEdtrCont(new QStackedWidget(this))
{
    FLayout->setContentsMargins(0, 0, 0, 0);
    FLayout->setSpacing(0);
    FPgcEdtrCont->setObjectName(QStringLiteral("pgcEdtrCont"));
    FLayout->addWidget(FPgcEdtrCont);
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
