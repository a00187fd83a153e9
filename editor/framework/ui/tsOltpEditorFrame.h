#pragma once
// TOltpEditorFrame: the one frame of the tool modules (UI-text translation 40,
// kenbase manager 41, unit converter 43, calculator 44). Each tool registers
// the maker of its sheet class with RegisterSheet; the editor module uses this
// frame for the tool types unless another frame factory is registered.

#include <QMap>
#include <functional>

#include "editor/framework/ui/tsEditorFrame.h"

class QStackedWidget;

// Makes an empty tool sheet on the frame's page stack.
using TToolSheetFactory = std::function<TEditorSheet*(QStackedWidget* APages)>;

class TOltpEditorFrame : public TEditorFrame {
    Q_OBJECT
public:
    explicit TOltpEditorFrame(QWidget* AParent = nullptr);

    // Registers the sheet maker of a tool type (process-wide, main thread);
    // returns the one it replaces. An empty maker unregisters.
    static TToolSheetFactory RegisterSheet(int ADocType, TToolSheetFactory AFactory);

    bool Supports(int ADocType) override;
    // The registered tool sheet; any other type, or a tool without a
    // registered sheet, raises the unhandled-branch error "TOltpEditorFrame.NewSheet".
    TEditorSheet* NewSheet(int ADocType) override;
};
