#pragma once
// Import from files in the document navigator: the import dialog gets the
// navigator's node as its target and makes the tree rows of the top-level
// nodes it imports beside or under it.

#include <QSet>
#include <QStringList>

#include "editor/tools/import/tsFileImporter.h"
#include "shell/docnav/ui/tsDocNavSuperPaste.h"

class TbwTreeNode;
class TDocNavFrame;

class TDocNavImportTarget final : public IImportTarget {
public:
    TDocNavImportTarget(TDocNavFrame* AFrame, TbwTreeNode* ANode);

    QUuid TargetBaseGuid() const override { return FPaste.TargetBaseGuid(); }
    qint32 TargetNodeId() const override { return FPaste.TargetNodeId(); }
    int TargetNodeType() const override { return FPaste.TargetNodeType(); }
    QUuid TargetRefBaseGuid() const override { return FPaste.TargetRefBaseGuid(); }
    void* InsertTreeNode(TVTNodeAttachMode AMode) override { return FPaste.InsertTreeNode(AMode); }
    void DeleteTreeNode(void* ANode) override;
    void LoadTreeNode(void* ANode, const QUuid& ABaseGuid, qint32 ANodeId) override;
    bool TargetInRecycleBin() const override;
    bool TargetTakesDocChildren() const override;
    void* InsertTreeNodeAfter(void* ANode) override;
    void MarkHasChildren(void* ANode) override;
    void BeginTreeUpdate() override;
    void EndTreeUpdate() override;

private:
    TDocNavFrame* FFrame;
    TbwTreeNode* FNode;
    TDocNavSuperPasteTarget FPaste;
    QSet<void*> FWithChildren;
};

// Shows the import dialog for the navigator's node ANode with the attach
// mode AAttPos and the entries AFiles (none: the user adds them).
void DocNavImport(TDocNavFrame* AFrame, TbwTreeNode* ANode, int AAttPos, const QStringList& AFiles);

// Makes DocNavImport the navigator's import command and file-drop import.
void InstallDocNavImport();
