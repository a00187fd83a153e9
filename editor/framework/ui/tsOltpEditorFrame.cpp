/*
 * Hosts the tool-module sheets: RegisterSheet fills a static map from tool type to sheet factory,
 * and NewSheet uses the registered factory for type 40, 41, 43 or 44 to build a sheet on the
 * frame's page stack.
 */
#include "editor/framework/ui/tsOltpEditorFrame.h"

#include "common/base/bwExc.h"

namespace {

QMap<int, TToolSheetFactory>& SheetFactories()
{
    static QMap<int, TToolSheetFactory> factories;
    return factories;
}

} // namespace

TOltpEditorFrame::TOltpEditorFrame(QWidget* AParent) : TEditorFrame(AParent)
{
    setObjectName(QStringLiteral("OltpEditorFrame"));
}

TToolSheetFactory TOltpEditorFrame::RegisterSheet(int ADocType, TToolSheetFactory AFactory)
{
    // take removes the old entry first, so an empty AFactory leaves the type unregistered, and the
    // old factory is returned in both cases.
    TToolSheetFactory previous = SheetFactories().take(ADocType);
    if (AFactory)
        SheetFactories().insert(ADocType, std::move(AFactory));
    return previous;
}

bool TOltpEditorFrame::Supports(int ADocType)
{
    return ADocType == 40 || ADocType == 41 || ADocType == 43 || ADocType == 44;
}

TEditorSheet* TOltpEditorFrame::NewSheet(int ADocType)
{
    // A type outside the four, or one with no factory, yields an empty function and so the
    // unhandled-branch error.
    const TToolSheetFactory factory = Supports(ADocType) ? SheetFactories().value(ADocType) : TToolSheetFactory();
    if (!factory)
        RaiseUnhandledBranch(RoutineName("NewSheet"));
    return factory(PgcEdtrCont());
}
