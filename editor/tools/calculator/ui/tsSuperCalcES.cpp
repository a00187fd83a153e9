/*
 * Wraps a TSuperCalcFrame as an editor sheet whose modified state and saving come only from the
 * frame's recently used formula list, and registers a factory that builds the sheet for DocType.
 */
#include "editor/tools/calculator/ui/tsSuperCalcES.h"

#include <QStackedWidget>

#include "editor/framework/ui/tsOltpEditorFrame.h"
#include "editor/tools/calculator/ui/tsSuperCalcFrame.h"

TSuperCalcES::TSuperCalcES(QWidget* AOwner) : TEditorSheet(AOwner)
{
    setObjectName(QStringLiteral("SuperCalcES"));
    FFrame = new TSuperCalcFrame(this);
    SetEditor(FFrame);
}

bool TSuperCalcES::Modified()
{
    return FFrame->MruFmlModified();
}

void TSuperCalcES::SaveToDB()
{
    FFrame->SaveMruList();
}

void RegisterSuperCalcSheet()
{
    // Each new sheet is created with the page stack as its owner.
    TOltpEditorFrame::RegisterSheet(TSuperCalcES::DocType,
                                    [](QStackedWidget* APages) -> TEditorSheet* { return new TSuperCalcES(APages); });
}
