/*
 * Connects the file-import dialog to the document navigator. TDocNavImportTarget hands the target
 * queries and row making to a TDocNavSuperPasteTarget for the same node. It keeps its own set of
 * rows the importer marked as folders, so that when their record loads they read their entries on
 * expanding. DocNavImport builds the target on its stack and runs the dialog, and
 * InstallDocNavImport makes it the navigator's import handler.
 */
#include "shell/docnav/ui/tsDocNavImport.h"

#include "common/base/bwExc.h"
#include "common/ui/tree/bwTreeModel.h"
#include "editor/tools/import/ui/tsImportFromFileFm.h"
#include "shell/docnav/ui/tsDocNavCmds.h"
#include "shell/docnav/ui/tsDocNavFrm.h"
#include "store/node/tsKenNode.h"

TDocNavImportTarget::TDocNavImportTarget(TDocNavFrame* AFrame, TbwTreeNode* ANode)
    : FFrame(AFrame), FNode(ANode), FPaste(AFrame, ANode)
{
}

void TDocNavImportTarget::DeleteTreeNode(void* ANode)
{
    // The address leaves the set before its row is removed, so a later row given the same address
    // is not taken for a folder.
    FWithChildren.remove(ANode);
    FPaste.DeleteTreeNode(ANode);
}

void TDocNavImportTarget::LoadTreeNode(void* ANode, const QUuid& ABaseGuid, qint32 ANodeId)
{
    FPaste.LoadTreeNode(ANode, ABaseGuid, ANodeId);
    // A folder's entries are written after its row: they load on expanding.
    if (FWithChildren.contains(ANode))
        FFrame->Model()->ResetChildren(static_cast<TbwTreeNode*>(ANode), 1);
}

bool TDocNavImportTarget::TargetInRecycleBin() const
{
    // With AChildrenOnly true the recycle bin node itself is not a target inside the bin; only
    // what lies below it is.
    return FFrame->IsInRecyBin(FNode, true);
}

bool TDocNavImportTarget::TargetTakesDocChildren() const
{
    const TKenNode* node = TDocNavFrame::KenNode(FNode);
    // The root or a null node has no record and answers no; otherwise the record is asked with the
    // set of document node types.
    return node && node->CanCreateChild(TNodeTypes{ntDocRVF, ntDocMHT, ntDocImage, ntDocExt});
}

void* TDocNavImportTarget::InsertTreeNodeAfter(void* ANode)
{
    auto* node = static_cast<TbwTreeNode*>(ANode);
    // The new row takes the next place under the same parent: after the row at 3 it becomes row 4.
    return FFrame->Model()->InsertNode(node->Parent(), node->Row() + 1);
}

void TDocNavImportTarget::MarkHasChildren(void* ANode)
{
    FWithChildren.insert(ANode);
}

void TDocNavImportTarget::BeginTreeUpdate()
{
    // The tree does not repaint until EndTreeUpdate, so the importer has to pair the two calls or
    // the tree stays frozen.
    FFrame->DocTree()->setUpdatesEnabled(false);
}

void TDocNavImportTarget::EndTreeUpdate()
{
    FFrame->DocTree()->setUpdatesEnabled(true);
}

void DocNavImport(TDocNavFrame* AFrame, TbwTreeNode* ANode, int AAttPos, const QStringList& AFiles)
{
    if (!AFrame || !TDocNavFrame::KenNode(ANode))
        RaiseBeep();
    TDocNavImportTarget target(AFrame, ANode);
    // The dialog keeps a pointer to target, which lives only until this function returns.
    auto* form = new TImportFromFileFm(AFrame, &target);
    form->InitImport(AAttPos, AFiles);
    TQuarnForm::RunModal(form);
}

void InstallDocNavImport()
{
    TDocNavCmds::SetImportHandler(&DocNavImport);
}
