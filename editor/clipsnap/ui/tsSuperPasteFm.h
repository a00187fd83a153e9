#pragma once
// The super-paste dialog: builds one new rich-text node from the clipboard
// snapshot history. The tree lists each snapshot (oldest first) with its
// plain-text, rich and picture rows; the user maps rows onto parts of the
// new node in the second column, picks where the node goes relative to the
// target node and presses OK. The node is made, its parts filled, the used
// snapshots leave the history, and the dialog stays open for the next node.
// It is the message target "SuperPasteFm": each new snapshot rebuilds the
// tree (and drops the choices made so far, keeping the focused row).
//
// P2 is the ISuperPasteTarget of the navigator's focused node (needed).

#include <QList>
#include <QPointer>
#include <QString>
#include <memory>

#include "common/msg/bwDelayedMsg.h"
#include "common/ui/forms/bwForms.h"

class QAction;
class QLabel;
class QModelIndex;
class QTreeView;
class ISuperPasteTarget;
class TbwTreeModel;
class TbwTreeNode;
class TClipBoardDataItem;
class TClipBoardSnapShot;
class TClipSnapHistory;
class TDocbaseDM;
class TMiniRVEditor;
namespace Ui {
class TSuperPasteFm;
}

class TSuperPasteFm : public TQuarnForm {
    Q_OBJECT
public:
    explicit TSuperPasteFm(QWidget* AOwner = nullptr, void* P2 = nullptr, void* P3 = nullptr);
    ~TSuperPasteFm() override;

    // The modal result of the Close button.
    static constexpr int mrClose = 8;

    QTreeView* Tree() const;
    TbwTreeModel* Model() const { return FModel; }
    TMiniRVEditor* TextEditor() const { return FTextEdtr; }
    QLabel* Image() const;
    QAction* Action(const QString& AName) const;
    // The part name shown for a part (empty for Unknown).
    QString PartName(int APart) const;
    // The part a row is mapped to.
    static int CopyAs(const TbwTreeNode* ARow);

    void WndProc(TbwMessage& AMsg) override;

private:
    friend class TSuperPasteModel;
    void BuildActions();
    void RefreshCBHistory();
    void NeedPreview();
    void WakeUp();
    void RefreshPreview();
    // The choice of a part for a row; false (with a beep) when refused.
    bool ChooseCopyAs(TbwTreeNode* ARow, int APart);
    void DoOK();
    void FillNode(TDocbaseDM* ABase, qint32 ANodeId);
    void CombineRvf(int APart, TDocbaseDM* ABase, const QString& AOwner);
    void DeleteUsedSnapShot();
    // The mapped rows in tree order (oldest snapshot first).
    QList<TbwTreeNode*> RowsOf(int APart) const;
    TClipSnapHistory* History() const;
    TClipBoardSnapShot* SnapOf(const TbwTreeNode* ARow) const;
    TClipBoardDataItem* ItemOf(const TbwTreeNode* ARow) const;
    int NodePos() const;

    std::unique_ptr<Ui::TSuperPasteFm> FUi;
    ISuperPasteTarget* FTarget = nullptr;
    TbwTreeModel* FModel = nullptr;
    TMiniRVEditor* FTextEdtr = nullptr;
    QList<QAction*> FActions;
    QStringList FPartNames;
    TDelayedWakeUp FSyncPreview{this};
    bool FRegistered = false;
};
