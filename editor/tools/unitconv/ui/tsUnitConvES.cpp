/*
 * Wraps a TUnitConvFrame as the editor sheet for document type 43. The frame's changed unit orders
 * are written when the sheet's content closes, and again at destruction if any are still unsaved.
 */
#include "editor/tools/unitconv/ui/tsUnitConvES.h"

#include <QStackedWidget>

#include "common/base/bwExc.h"
#include "common/base/bwLogger.h"
#include "editor/framework/ui/tsOltpEditorFrame.h"
#include "editor/tools/unitconv/tsUnitConv.h"
#include "editor/tools/unitconv/ui/tsUnitConvFrame.h"

TUnitConvES::TUnitConvES(QWidget* AOwner, TSQLDatabase* AComRes)
    : TEditorSheet(AOwner), FFrame(new TUnitConvFrame(nullptr, AComRes))
{
    SetEditor(FFrame);
}

TUnitConvES::~TUnitConvES()
{
    // The orders are written by CloseContent, where a failure can be reported;
    // here a failure may only be logged.
    if (FFrame->Units().OrdersChanged()) {
        try {
            FFrame->SaveOrders();
        } catch (const std::exception& e) {
            if (TbwLogger* log = logger())
                log->Error(GetAllExcMsg(e));
        }
    }
}

void TUnitConvES::CloseContent()
{
    // If SaveOrders throws, the base close does not run.
    FFrame->SaveOrders();
    TEditorSheet::CloseContent();
}

void RegisterUnitConvSheet()
{
    // The factory makes a sheet on the given pages widget with no connection, so the frame falls
    // back to the program's.
    TOltpEditorFrame::RegisterSheet(43, [](QStackedWidget* APages) -> TEditorSheet* { return new TUnitConvES(APages); });
}
