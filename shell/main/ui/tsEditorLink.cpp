#include "shell/main/ui/tsEditorLink.h"

#include "editor/framework/ui/tsEditorDM.h"
#include "editor/framework/ui/tsEditorSheet.h"
#include "editor/attach/ui/tsAttachFrame.h"
#include "editor/extfile/ui/tsExtEditor.h"
#include "editor/image/ui/tsImageEditor.h"
#include "editor/richtext/ui/tsRvfEditorFrame.h"

namespace EditorLink {

void InitEditorModule(bool ACreate)
{
    if (ACreate) {
        // Each document kind makes its frame on the first document of its kind.
        RegisterRvfEditorFrame();
        RegisterImageEditorFrame();
        RegisterExtEditorFrame();
        RegisterAttachFrame();
    }
    InitEditorDM(ACreate);
}

void SetEditorSite(QStackedWidget* ASite)
{
    if (TEditorDM* module = EditorDM())
        module->SetEditorSite(ASite);
}

void SetConvertorEditors(QWidget* /*ARichText*/, QWidget* /*ABrowser*/)
{
    // The converters take their controls from the main window once they
    // exist; the editor module keeps none yet.
}

void SaveAll()
{
    if (TEditorDM* module = EditorDM())
        module->SaveAllEdtrSheet();
}

void CloseAll()
{
    if (TEditorDM* module = EditorDM())
        module->CloseAllEdtrSheet();
}

QWidget* ActiveSheetControl()
{
    TEditorDM* module = EditorDM();
    return module ? module->ActiveSheet() : nullptr;
}

}  // namespace EditorLink
