/*
 * Implements the super-paste dialog around one two-column tree model. RefreshCBHistory rebuilds
 * snapshot rows and their three item rows from the editor module's clipboard history. The model
 * routes a part picked in column 1 through ChooseCopyAs into the row's Data, and a delayed wake-up
 * keeps the preview on the focused row. On OK, DoOK gathers and checks the mapped rows, creates
 * the node in a transaction, and FillNode writes text parts to columns and combines rich parts
 * through the mini editor. Rows are tied to the history only by Key (a snapshot or item ID) and
 * looked up again on each use.
 */
#include "editor/clipsnap/ui/tsSuperPasteFm.h"

#include <QAction>
#include <QFont>
#include <QHeaderView>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QTreeView>

#include "common/base/bwExc.h"
#include "common/base/bwFormat.h"
#include "common/base/bwLogger.h"
#include "common/base/bwMlsText.h"
#include "common/blob/bwBlobRW.h"
#include "common/mls/bwMls.h"
#include "common/msg/bwAppMsgs.h"
#include "common/msg/bwDelayedMsg.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/ui/mls/bwAction.h"
#include "common/ui/mls/bwMlsCtrls.h"
#include "common/ui/tree/bwTreeModel.h"
#include "common/ui/tree/bwVTEdtrEhLib.h"
#include "common/ui/tree/bwVirtualTrees.h"
#include "editor/clipsnap/tsClipSnap.h"
#include "editor/clipsnap/tsSuperPasteRules.h"
#include "editor/clipsnap/ui/tsClipSnapPaste.h"
#include "editor/framework/tsEditorBody.h"
#include "editor/framework/ui/tsEditorDM.h"
#include "editor/nodeedit/ui/tsMiniRVEdtr.h"
#include "editor/richtext/tsRvDocument.h"
#include "editor/richtext/ui/tsRichViewEdit.h"
#include "store/docbase/tsDocbaseDM.h"
#include "store/docbase/tsTxIfNone.h"
#include "store/notebase/tsDbIdentity.h"
#include "store/notebase/tsNotebaseDM.h"
#include "ui_tsSuperPasteFm.h"

namespace {

// Column 0 shows the row's title; column 1 shows the name of the part the row is mapped to.
enum TCol : int { colContent = 0, colCopyTo = 1 };

// The rows under each snapshot, in this order.
enum TItemRow : int { irPlainText = 0, irRich = 1, irPicture = 2 };

// Registered in the constructor and unregistered in the destructor, so AM_ClipboardChanged
// messages sent to this name reach WndProc.
const QString STargetName = QStringLiteral("SuperPasteFm");

// Item rows are the second level: their parent is a snapshot row, which itself hangs from the
// root.
bool IsItemRow(const TbwTreeNode* ARow)
{
    return ARow && !ARow->IsRoot() && ARow->Parent() && !ARow->Parent()->IsRoot();
}

} // namespace

// The tree's model: snapshot rows bold, rows without an item grey, and the
// part column editable only on rows that have an item; a chosen part goes
// through the dialog's rules.
class TSuperPasteModel final : public TbwTreeModel {
public:
    // Editing is switched on for the whole model; flags below narrows it to the part column of
    // item rows.
    explicit TSuperPasteModel(TSuperPasteFm* AForm) : TbwTreeModel(2, AForm), FForm(AForm) { SetEditable(true); }

    QVariant data(const QModelIndex& AIndex, int ARole) const override
    {
        // Every row that is not an item row, that is, each snapshot row, is shown bold.
        if (AIndex.isValid() && ARole == Qt::FontRole && !IsItemRow(NodeOf(AIndex))) {
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        // Key 0 marks an item row whose snapshot had no item of that form, as RefreshCBHistory
        // builds it; such rows are greyed.
        if (AIndex.isValid() && ARole == Qt::ForegroundRole && IsItemRow(NodeOf(AIndex)) && NodeOf(AIndex)->Key == 0)
            return QPalette().brush(QPalette::Disabled, QPalette::Text);
        return TbwTreeModel::data(AIndex, ARole);
    }
    Qt::ItemFlags flags(const QModelIndex& AIndex) const override
    {
        Qt::ItemFlags f = TbwTreeModel::flags(AIndex);
        const TbwTreeNode* row = NodeOf(AIndex);
        // Only column 1 of an item row that holds an item may be edited; everything else loses the
        // editable flag.
        if (AIndex.column() != colCopyTo || !IsItemRow(row) || row->Key == 0)
            f &= ~Qt::ItemIsEditable;
        return f;
    }
    bool setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole) override
    {
        // Other roles and the content column keep the base model's behaviour.
        if (ARole != Qt::EditRole || AIndex.column() != colCopyTo)
            return TbwTreeModel::setData(AIndex, AValue, ARole);
        bool ok = false;
        const int part = AValue.toInt(&ok);
        bool chosen = false;
        // A value that is not an int, or a part ChooseCopyAs refuses, leaves the cell as it was
        // and returns false.
        GuardCall([&] { chosen = ok && FForm->ChooseCopyAs(NodeOf(AIndex), part); });
        if (!chosen)
            return false;
        // The number lives in the row's Data and the cell shows the part's name. For example,
        // picking 1 stores Data 1 and shows the title's name.
        return TbwTreeModel::setData(AIndex, FForm->PartName(part), ARole);
    }

private:
    TSuperPasteFm* FForm;
};

TSuperPasteFm::TSuperPasteFm(QWidget* AOwner, void* P2, void* P3)
    : TQuarnForm(AOwner, P2, P3), FUi(std::make_unique<Ui::TSuperPasteFm>()),
      FTarget(static_cast<ISuperPasteTarget*>(P2))
{
    FUi->setupUi(this);
    setWindowTitle(MlsText(QStringLiteral("423\\SuperPaste")));

    FModel = new TSuperPasteModel(this);
    FModel->SetHeader(colContent, MlsText(QStringLiteral("440\\AvlContent")));
    FModel->SetHeader(colCopyTo, MlsText(QStringLiteral("440\\CopyTo")));
    FUi->vstClipbrdHis->setModel(FModel);
    FUi->vstClipbrdHis->header()->setSectionResizeMode(colContent, QHeaderView::Stretch);
    TransCtrls({FUi->rgNodePos, FUi->vstClipbrdHis});

    // Index 0 (Unknown) gets an empty name, so each position in FPartNames equals its part number.
    // Names 1 .. 9 come from code category 21, and are empty when no language support exists.
    FPartNames.append(QString());
    IMultiLangSupportPtr mls = MlsInst();
    for (int part = 1; part < KenNodePartCount; ++part)
        FPartNames.append(mls ? mls->GetBizCodeText(KenNodePartCategory, part) : QString());
    auto* editor = new TbwTreeEditDelegate(FUi->vstClipbrdHis);
    // A part picked in the list counts however the cell is left: another
    // row clicked, the focus moved away, or Enter.
    editor->SetAutoAcceptEdit(true);
    editor->SetColumnEditType(colCopyTo, etComboEditor);
    // Keys 0 .. 9 are paired with the names, so the combo hands setData the part number, not the
    // text.
    QVariantList keys;
    for (int part = 0; part < KenNodePartCount; ++part)
        keys.append(part);
    editor->SetComboItems(colCopyTo, FPartNames, keys);

    FTextEdtr = new TMiniRVEditor(FUi->shtText);
    FUi->shtText->layout()->addWidget(FTextEdtr);
    FUi->pgcPreview->setCurrentWidget(FUi->shtText);
    // Each change of the current row only asks for a preview; the actual refresh waits for the
    // delayed wake-up.
    connect(FUi->vstClipbrdHis->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { NeedPreview(); });

    BuildActions();
    RegisterMsgTarget(STargetName, this);
    FRegistered = true;
    // With the monitor running, the tree is built through the AM_ClipboardChanged message WndProc
    // handles; otherwise it is built at once.
    if (EditorDM() && EditorDM()->MonitorRunning())
        SendMsgToObject(this, AM_ClipboardChanged, 0, 0, true);
    else
        RefreshCBHistory();
}

TSuperPasteFm::~TSuperPasteFm()
{
    // Another object may have taken the name since, so the name is only released when it still
    // points here.
    if (FRegistered && GetMsgTarget(STargetName) == this)
        UnregisterMsgTarget(STargetName);
}

QTreeView* TSuperPasteFm::Tree() const
{
    return FUi->vstClipbrdHis;
}

QLabel* TSuperPasteFm::Image() const
{
    return FUi->Image1;
}

QAction* TSuperPasteFm::Action(const QString& AName) const
{
    for (QAction* action : FActions)
        if (action->objectName() == AName)
            return action;
    return nullptr;
}

QString TSuperPasteFm::PartName(int APart) const
{
    // Out-of-range numbers give an empty name instead of failing.
    return APart >= 0 && APart < FPartNames.size() ? FPartNames.at(APart) : QString();
}

int TSuperPasteFm::CopyAs(const TbwTreeNode* ARow)
{
    // Data holds the part number stored by ChooseCopyAs; a null row counts as Unknown.
    return ARow ? ARow->Data.toInt() : npUnknown;
}

void TSuperPasteFm::BuildActions()
{
    // Each action is also kept in FActions, so Action() can find it by object name.
    const auto add = [this](const char* AName, const char* ACaption, QPushButton* AButton,
                            std::function<void()> AWork) {
        QAction* action = AddButtonAction(this, AName, ACaption, AButton, std::move(AWork));
        FActions.append(action);
        return action;
    };
    add("actOK", "401\\actOk", FUi->btnOK, [this] { DoOK(); });
    add("actClose", "401\\actClose", FUi->btnClose, [this] { done(mrClose); });
    // No work is passed here, because the handler needs the action itself and is connected just
    // below.
    QAction* monitor = add("actStartStopMon", "425\\StartMon", FUi->btnStartStopMon, nullptr);
    connect(monitor, &QAction::triggered, this, [this, monitor] {
        GuardCall([&] {
            if (TEditorDM* module = EditorDM())
                module->StartStopMonitor(monitor);
            SendMsgToObject(this, AM_ClipboardChanged, 0, 0, true);
        });
    });
    if (TEditorDM* module = EditorDM())
        module->StartStopMonitor(monitor, true);
    add("actClearCBSS", "440\\ClearCBSS", FUi->btnClearCBSS, [this] {
        // Without an editor module there is no history, and the tree is rebuilt anyway.
        if (TClipSnapHistory* history = History())
            history->Clear();
        SendMsgToObject(this, AM_ClipboardChanged, 0, 0, true);
    });
}

TClipSnapHistory* TSuperPasteFm::History() const
{
    TEditorDM* module = EditorDM();
    return module ? &module->ClipBoardHistory() : nullptr;
}

TClipBoardSnapShot* TSuperPasteFm::SnapOf(const TbwTreeNode* ARow) const
{
    // The root has no snapshot, and without an editor module there is no history to search.
    if (!ARow || ARow->IsRoot() || !History())
        return nullptr;
    // An item row resolves through its parent. The snapshot is found by matching its ID with the
    // row's Key, so a snapshot already gone from the history gives null.
    const TbwTreeNode* top = IsItemRow(ARow) ? ARow->Parent() : ARow;
    for (const auto& snapshot : History()->Items())
        if (snapshot->ID == top->Key)
            return snapshot.get();
    return nullptr;
}

TClipBoardDataItem* TSuperPasteFm::ItemOf(const TbwTreeNode* ARow) const
{
    TClipBoardSnapShot* snapshot = IsItemRow(ARow) ? SnapOf(ARow) : nullptr;
    if (!snapshot)
        return nullptr;
    // The row's position under its snapshot picks the item. This relies on RefreshCBHistory
    // inserting the three rows in TItemRow order.
    switch (ARow->Row()) {
    case irPlainText:
        return snapshot->PlainText.get();
    case irRich:
        return snapshot->RTF.get();
    case irPicture:
        return snapshot->Picture.get();
    default:
        return nullptr;
    }
}

void TSuperPasteFm::RefreshCBHistory()
{
    QTreeView* tree = FUi->vstClipbrdHis;
    const TbwTreeNode* focused = FModel->NodeOf(tree->currentIndex());
    // IDs of snapshots and items come from one counter, so a Key names one row across the rebuild.
    // Key 0, a row with no item, is never refocused.
    const qint64 focusedId = focused && !focused->IsRoot() ? focused->Key : 0;
    // Dropping all rows also drops every part choice, since the choices live only in the rows'
    // Data.
    FModel->ResetChildren(FModel->Root(), 0);
    TbwTreeNode* refocus = nullptr;
    if (TClipSnapHistory* history = History()) {
        const QString rowTitles[] = {MlsText(QStringLiteral("440\\PlainText")), MlsText(QStringLiteral("440\\RichText")),
                                     MlsText(QStringLiteral("301\\0508"))};
        for (const auto& snapshot : history->Items()) {
            TbwTreeNode* top = FModel->InsertNode(FModel->Root(), -1, [&](TbwTreeNode& ARow) {
                ARow.Key = snapshot->ID;
                // The snapshot's title is formatted with its user-facing Order number, not its ID.
                ARow.Cells = {bwFormat(MlsText(QStringLiteral("440\\CBSS")), {snapshot->Order}), QString()};
            });
            if (focusedId != 0 && top->Key == focusedId)
                refocus = top;
            const TClipBoardDataItem* items[] = {snapshot->PlainText.get(), snapshot->RTF.get(),
                                                 snapshot->Picture.get()};
            // All three rows are added even when an item is missing. A missing item gets Key 0, so
            // the positions ItemOf relies on stay fixed.
            for (int i = 0; i < 3; ++i) {
                TbwTreeNode* row = FModel->InsertNode(top, -1, [&](TbwTreeNode& ARow) {
                    ARow.Key = items[i] ? items[i]->ID : 0;
                    // Every row starts unmapped after a rebuild.
                    ARow.Data = int(npUnknown);
                    ARow.Cells = {rowTitles[i], QString()};
                });
                if (focusedId != 0 && row->Key == focusedId)
                    refocus = row;
            }
        }
    }
    tree->expandAll();
    if (refocus)
        TVirtualTreeHelper::FocusAndSelect(tree, FModel->IndexOf(refocus));
    // The preview is asked for even when no row regains focus, so it never shows a stale item.
    NeedPreview();
}

void TSuperPasteFm::NeedPreview()
{
    // Only marks the need; WakeUp performs the refresh later.
    FSyncPreview.Need();
}

void TSuperPasteFm::WakeUp()
{
    // The preview follows the focused row once the focus has rested.
    if (FSyncPreview.WakeUp())
        RefreshPreview();
}

void TSuperPasteFm::RefreshPreview()
{
    const TbwTreeNode* row = FModel->NodeOf(FUi->vstClipbrdHis->currentIndex());
    const TClipBoardDataItem* item = ItemOf(row);
    // Both sheets are cleared first, so switching between text and picture never leaves old
    // content behind.
    FTextEdtr->CloseContent();
    FUi->Image1->clear();
    // Only picture items use the image sheet. Snapshot rows and rows without an item fall through
    // to the text sheet.
    if (item && item->Format == cfPicture) {
        FUi->pgcPreview->setCurrentWidget(FUi->shtImage);
        PasteIntoImage(*item, FUi->Image1);
        return;
    }
    FUi->pgcPreview->setCurrentWidget(FUi->shtText);
    if (item)
        PasteIntoRVE(*item, FTextEdtr->RichViewEdit1());
    else
        FTextEdtr->AppendParagraph(MlsText(QStringLiteral("440\\SelContent")));
}

bool TSuperPasteFm::ChooseCopyAs(TbwTreeNode* ARow, int APart)
{
    const TClipBoardDataItem* item = ItemOf(ARow);
    // Snapshot rows and rows whose item is missing have no item, so any choice on them is refused.
    if (!item || !CanCopyAs(item->Format, APart)) {
        Beep();
        return false;
    }
    // The row's Data changes only after the rule passes; setData then writes the name into the
    // cell.
    ARow->Data = APart;
    return true;
}

QList<TbwTreeNode*> TSuperPasteFm::RowsOf(int APart) const
{
    QList<TbwTreeNode*> rows;
    const TbwTreeNode* root = FModel->Root();
    // A mapped row whose item has left the history is skipped, because ItemOf gives null for it.
    for (int i = 0; i < root->LoadedChildCount(); ++i) {
        const TbwTreeNode* top = root->Child(i);
        for (int j = 0; j < top->LoadedChildCount(); ++j)
            if (CopyAs(top->Child(j)) == APart && ItemOf(top->Child(j)))
                rows << top->Child(j);
    }
    return rows;
}

int TSuperPasteFm::NodePos() const
{
    if (FUi->rbPosBefore->isChecked())
        return 0;
    if (FUi->rbPosAfter->isChecked())
        return 2;
    // Neither Before nor After checked counts as the child choice.
    return 1;
}

void TSuperPasteFm::DoOK()
{
    QList<int> parts;
    // Gathers one entry per mapped row. For example, a title row and two body rows give [1, 8, 8].
    // Unknown (0) is not gathered, because the loop starts at npTitle.
    for (int part = npTitle; part < KenNodePartCount; ++part)
        for (int i = RowsOf(part).size(); i > 0; --i)
            parts << part;
    CheckPartMapping(parts, [this](int APart) { return PartName(APart); });
    Verify(FTarget != nullptr, QStringLiteral("Super paste needs a target node"));
    // The title comes from the single title row the mapping check asks for. CanCopyAs lets only
    // plain text be a title, so AsString's format check holds.
    const QString title = ItemOf(RowsOf(npTitle).first())->AsString();

    const TVTNodeAttachMode mode = NodePosAttachMode(NodePos());
    QUuid baseGuid = FTarget->TargetBaseGuid();
    qint32 refId = FTarget->TargetNodeId();
    // Only the child choice is redirected. Before and after stay beside the anchor in its own
    // base.
    if (FTarget->TargetNodeType() == ntKbAnch && mode == amAddChildLast) {
        // Under a kenbase anchor the node goes to the top level of its kenbase.
        baseGuid = FTarget->TargetRefBaseGuid();
        refId = 0;
    }
    TNotebaseDM* notebase = TNotebaseDM::Instance();
    Verify(notebase != nullptr, QStringLiteral("No notebase is open"));
    TDocbaseDM* base = notebase->PrepDocbase(baseGuid);
    base->CheckPriv(kpFullCtrl, true);

    // The tree node is made before the database node, and each failure below removes it again.
    void* treeNode = FTarget->InsertTreeNode(mode);
    qint32 newId = 0;
    try {
        TTxIfNone tx(*base->Docbase());
        qint32 parentId = 0;
        bool shifted = false;
        // GetNodeSibOrd fills parentId and shifted from refId and the mode; shifted is not used
        // afterwards.
        const qint64 sibOrd = base->GetNodeSibOrd(refId, mode, parentId, shifted);
        newId = base->NewKenNode(parentId, sibOrd, title, ntDocRVF);
        tx.Commit();
    } catch (const std::exception& e) {
        if (TbwLogger* log = logger())
            log->LogExc(e, "TSuperPasteFm.actOKExecute");
        newId = 0;
    }
    if (newId == 0) {
        if (treeNode)
            FTarget->DeleteTreeNode(treeNode);
        return;
    }
    // Filling runs after the creating transaction has committed. Snapshots are removed only once a
    // node exists.
    FillNode(base, newId);
    DeleteUsedSnapShot();
    // Loaded last, so the tree node shows the node after its parts are filled.
    if (treeNode)
        FTarget->LoadTreeNode(treeNode, baseGuid, newId);
}

void TSuperPasteFm::FillNode(TDocbaseDM* ABase, qint32 ANodeId)
{
    // The text parts take the first mapped row; the mapping check allows at most one row for each
    // of these.
    for (int part : {npSource, npAuthor, npRemark}) {
        const QList<TbwTreeNode*> rows = RowsOf(part);
        if (!rows.isEmpty())
            ABase->UpdateNodeInfo(ANodeId, PartInfoField(part), ItemOf(rows.first())->AsString());
    }
    for (int part : {npKeyword, npDigest, npBody})
        CombineRvf(part, ABase,
                   QStringLiteral("TB_KENNODE.%1.%2").arg(QString::number(ANodeId), PartBlobColumn(part)));
    // A usage row is prepared only when some row is mapped to Postil.
    if (!RowsOf(npPostil).isEmpty()) {
        TNotebaseDM* notebase = TNotebaseDM::Instance();
        const qint64 usage = notebase->PrepKenUsage(DbGuidText(ABase->DBGuid()), ANodeId);
        CombineRvf(npPostil, notebase, QStringLiteral("TB_KENUSAGE.%1.FN_POSTIL").arg(usage));
    }
    // Rows mapped to Attachment are not used.
    FTextEdtr->CloseContent();
}

void TSuperPasteFm::CombineRvf(int APart, TDocbaseDM* ABase, const QString& AOwner)
{
    // Each part starts from an empty editor. Its rows are appended in tree order, oldest snapshot
    // first.
    FTextEdtr->CloseContent();
    for (const TbwTreeNode* row : RowsOf(APart))
        PasteIntoRVE(*ItemOf(row), FTextEdtr->RichViewEdit1());
    // A part with no rows, or whose rows added nothing, writes nothing.
    if (FTextEdtr->IsEmpty())
        return;
    if (APart != npBody) {
        FTextEdtr->SaveContent(ABase, AOwner);
        return;
    }
    // The field editor writes only the short rich fields; a body goes
    // through the body store, as a rich-text sheet writes it.
    TSQLDatabase& db = *ABase->Docbase();
    CheckBodyOwner(AOwner);
    const QByteArray bytes = FTextEdtr->Document()->ToBytes();
    // The body's bytes are stored deflated as one blob under the owner, and the owner is then
    // pointed at that blob id.
    const qint64 blobId = StoreBodyBlob(db, 0, AOwner, pkmDeflate,
                                        [&](TbwBlobWriter& AWriter) { AWriter.Write(bytes.constData(), bytes.size()); });
    AssignBodyOwner(db, AOwner, blobId);
}

void TSuperPasteFm::DeleteUsedSnapShot()
{
    TClipSnapHistory* history = History();
    if (!history)
        return;
    // A snapshot counts as used when any of its rows is mapped. The break keeps it from being
    // listed twice.
    QList<const TClipBoardSnapShot*> used;
    const TbwTreeNode* root = FModel->Root();
    for (int i = 0; i < root->LoadedChildCount(); ++i) {
        const TbwTreeNode* top = root->Child(i);
        for (int j = 0; j < top->LoadedChildCount(); ++j)
            if (CopyAs(top->Child(j)) != npUnknown) {
                used << SnapOf(top);
                break;
            }
    }
    for (const TClipBoardSnapShot* snapshot : used)
        history->Remove(snapshot);
    // The rebuild that follows clears all mappings, ready for the next node.
    SendMsgToObject(this, AM_ClipboardChanged, 0, 0, true);
}

void TSuperPasteFm::WndProc(TbwMessage& AMsg)
{
    switch (AMsg.MsgId) {
    // Each clipboard change, and each change the dialog makes to the history, rebuilds the tree
    // through this message.
    case AM_ClipboardChanged:
        RefreshCBHistory();
        break;
    // The delayed wake-up that follows NeedPreview arrives here.
    case AM_WakeUp:
        WakeUp();
        break;
    default:
        TQuarnForm::WndProc(AMsg);
    }
}
