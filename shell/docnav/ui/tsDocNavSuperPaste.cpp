/*
 * Connects the super-paste dialog to the navigator. TDocNavSuperPasteTarget reports the target
 * node's base, id, type and anchored kenbase, and it makes, removes and fills the tree row of the
 * node the dialog creates. Each query first passes through Checked, which verifies that the node
 * carries a record from an open base. DocNavSuperPaste runs the dialog with a target on its stack,
 * and InstallDocNavSuperPaste makes it the frame's super-paste handler.
 */
#include "shell/docnav/ui/tsDocNavSuperPaste.h"

#include <memory>

#include "common/base/bwExc.h"
#include "common/ui/tree/bwTreeModel.h"
#include "editor/clipsnap/ui/tsSuperPasteFm.h"
#include "shell/docnav/ui/tsDocNavFrm.h"
#include "store/docbase/tsDocbaseDM.h"
#include "store/notebase/tsNotebaseDM.h"

namespace {

const TKenNode& Checked(const TbwTreeNode* ANode)
{
    const TKenNode* node = TDocNavFrame::KenNode(ANode);
    // The check fails for the root or a null node, since KenNode gives them no record, and for a
    // record with no owning base.
    Verify(node && node->FOwnerDBDM, QStringLiteral("Super paste needs a node of an open base"));
    return *node;
}

} // namespace

TDocNavSuperPasteTarget::TDocNavSuperPasteTarget(TDocNavFrame* AFrame, TbwTreeNode* ANode)
    : FFrame(AFrame), FNode(ANode)
{
}

QUuid TDocNavSuperPasteTarget::TargetBaseGuid() const
{
    return Checked(FNode).FOwnerDBDM->DBGuid();
}

qint32 TDocNavSuperPasteTarget::TargetNodeId() const
{
    return Checked(FNode).FNodeID;
}

int TDocNavSuperPasteTarget::TargetNodeType() const
{
    return Checked(FNode).FNodeType;
}

QUuid TDocNavSuperPasteTarget::TargetRefBaseGuid() const
{
    const TKenNode& node = Checked(FNode);
    // Only a kenbase anchor refers to another base; every other type yields a null QUuid.
    return node.FNodeType == ntKbAnch ? node.RefKbGuid() : QUuid();
}

void* TDocNavSuperPasteTarget::InsertTreeNode(TVTNodeAttachMode AMode)
{
    TbwTreeModel* model = FFrame->Model();
    // Before and after insert at FNode's own row or at the next row of its parent; any other mode
    // makes a child of FNode.
    switch (AMode) {
    case amInsertBefore:
        return model->InsertNode(FNode->Parent(), FNode->Row());
    case amInsertAfter:
        return model->InsertNode(FNode->Parent(), FNode->Row() + 1);
    default:
        // A child row is appended (-1: last) only when the children were read and at least one is
        // loaded. Otherwise nullptr tells the dialog that there is no row to fill.
        if (FNode->ChildrenRead() && FNode->LoadedChildCount() > 0)
            return model->InsertNode(FNode, -1);
        // Children not shown yet: the new one is read with them when the
        // node expands.
        model->ResetChildren(FNode, 1);
        return nullptr;
    }
}

void TDocNavSuperPasteTarget::DeleteTreeNode(void* ANode)
{
    FFrame->Model()->RemoveNode(static_cast<TbwTreeNode*>(ANode));
}

void TDocNavSuperPasteTarget::LoadTreeNode(void* ANode, const QUuid& ABaseGuid, qint32 ANodeId)
{
    // The base is looked up among the notebase's open bases by the guid the dialog passes.
    TDocbaseDM* base = TNotebaseDM::Instance()->FindDocbase(ABaseGuid);
    Verify(base != nullptr, QStringLiteral("The base of the new node is not open"));
    // A fresh record is filled by id and shared with the row; NodeChanged then makes the view
    // redraw that row.
    auto record = std::make_shared<TKenNode>();
    record->LoadNodeDataById(base, ANodeId);
    auto* row = static_cast<TbwTreeNode*>(ANode);
    TDocNavFrame::ShowRecord(*row, record);
    FFrame->Model()->NodeChanged(row);
}

void DocNavSuperPaste(TDocNavFrame* AFrame, TbwTreeNode* ANode)
{
    // Without a frame, or with a node that has no record, no dialog is shown.
    if (!AFrame || !TDocNavFrame::KenNode(ANode))
        return;
    TDocNavSuperPasteTarget target(AFrame, ANode);
    // The dialog gets the address of target, which lives only on this stack frame.
    TQuarnForm::FormDoModal<TSuperPasteFm>(AFrame, &target);
}

void InstallDocNavSuperPaste()
{
    TDocNavFrame::SetSuperPasteHandler(&DocNavSuperPaste);
}
