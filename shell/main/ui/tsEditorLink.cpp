#include "shell/main/ui/tsEditorLink.h"

#include <QLayout>

#include "common/base/bwExc.h"
#include "editor/framework/ui/tsEditorDM.h"
#include "editor/framework/ui/tsEditorSheet.h"
#include "editor/attach/ui/tsAttachFrame.h"
#include "editor/convert/tsConverter.h"
#include "editor/attach/ui/tsTagMaintFm.h"
#include "editor/tools/folderanchor/ui/tsFldrAnchCfgFm.h"
#include "editor/extfile/ui/tsExtEditor.h"
#include "editor/image/ui/tsImageEditor.h"
#include "editor/nodeedit/ui/tsNodeEdtr.h"
#include "editor/richtext/ui/tsRvfEditorFrame.h"
#include "editor/tools/kbmanager/ui/tsKbFileActions.h"
#include "editor/tools/kbmanager/ui/tsKenbaseMngrFrame.h"
#include "editor/tools/calculator/ui/tsSuperCalcES.h"
#include "editor/tools/translation/ui/tsUITextEditor.h"
#include "editor/tools/unitconv/ui/tsUnitConvES.h"
#include "editor/userfld/ui/tsUserFldFrm.h"
#include "editor/webarch/ui/tsMhtEditor.h"
#include "shell/about/ui/tsUpdateFm.h"

namespace EditorLink {

void InitEditorModule(bool ACreate)
{
    if (ACreate) {
        // Each document kind makes its frame on the first document of its kind.
        RegisterRvfEditorFrame();
        RegisterMhtEditorFrame();
        RegisterImageEditorFrame();
        RegisterExtEditorFrame();
        RegisterSuperCalcSheet();
        RegisterUnitConvSheet();
        // The node editor's pages built elsewhere.
        RegisterUserFldFrame();
        RegisterAttachFrame();
        // The tools the tools frame opens.
        RegisterUITextEditor();
        RegisterKenbaseMngrSheet();
        // The manager checks another author's kenbase for a new version with
        // the about box's dialog, which the editors cannot reach themselves.
        TKbFileActions::SetCheckNewVerHook([](QWidget* AOwner, const QUuid& AProdGuid, const QString& ALocalVer) {
            TUpdateFormRec rec{AProdGuid, ALocalVer};
            TQuarnForm::FormDoModal<TUpdateForm>(AOwner, &rec);
        });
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

void SetConverterCancel(std::function<bool()> ACheck)
{
    if (TEditorDM* module = EditorDM())
        module->Converter()->SetCancelCheck(std::move(ACheck));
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

bool StopBusySheets()
{
    TEditorDM* module = EditorDM();
    return module && module->StopBusySheets();
}

QWidget* ActiveSheetControl()
{
    TEditorDM* module = EditorDM();
    return module ? module->ActiveSheet() : nullptr;
}

QWidget* MakeNodeEditor(QWidget* ASheet)
{
    // The tag edit's button opens the tag maintenance dialog with the edit's list.
    TKenNodeEditor::SetTagDialog([](QWidget* AOwner, const QString& ATagList) -> std::optional<QString> {
        TTagMaintFormRec rec{ATagList};
        if (TQuarnForm::FormDoModal<TTagMaintForm>(AOwner, &rec) != mrOk)
            return std::nullopt;
        return rec.TagList;
    });
    TKenNodeEditor::SetFolderAnchorDialog([](QWidget* AOwner, TDocbaseDM* ADocbase, qint32 ANodeId) {
        return EditFolderAnchor(AOwner, ADocbase, ANodeId, true);
    });
    auto* editor = new TKenNodeEditor(ASheet);
    if (QLayout* layout = ASheet->layout())
        layout->addWidget(editor);
    return editor;
}

bool NodeEditorShortCut(QWidget* AEditor, QKeyEvent* AKey)
{
    auto* editor = qobject_cast<TKenNodeEditor*>(AEditor);
    return editor && editor->IsShortCut(AKey);
}

}  // namespace EditorLink
