#include "shell/main/ui/tsEditorLink.h"

// The editor module is not part of the program yet; until it is, nothing is
// open that needs saving or closing.

namespace EditorLink {

void InitEditorModule(bool /*ACreate*/) {}

void SetEditorSite(QStackedWidget* /*ASite*/) {}

void SetConvertorEditors(QWidget* /*ARichText*/, QWidget* /*ABrowser*/) {}

void SaveAll() {}

void CloseAll() {}

QWidget* ActiveSheetControl()
{
    return nullptr;
}

}  // namespace EditorLink
