/*
 * Shows the notebase's node tree in a lazily loaded tree view and acts on it. TDocNavLoader reads
 * a node's children through the notebase module and hands the model rows that carry shared
 * TKenNode records. TDocNavModel adds the tooltip and cut mark, passes drags and drops to
 * TDocNavCmds and sends accepted cell edits to the frame. TDocNavTree adds the frame's keys, its
 * incremental search and batched loading of big folders. The frame finds nodes by base GUID and
 * node id by walking ancestor chains, opens nodes by type into content tabs, feeds the node editor
 * and dispatches messages, handing unknown ones to the commands and then to its host. FindKenNode
 * answers nothing until FirstLoad has run on AM_NotebaseOpened, and Clear undoes that.
 */
#include "shell/docnav/ui/tsDocNavFrm.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <climits>

#include "common/app/bwAppContext.h"
#include "common/base/bwExc.h"
#include "common/base/bwLogger.h"
#include "common/msg/bwAppMsgs.h"
#include "common/msg/bwDelayedMsg.h"
#include "common/mls/bwMls.h"
#include "common/ui/mls/bwAction.h"
#include "common/ui/tree/bwTreeModel.h"
#include "common/ui/tree/bwVTEdtrEhLib.h"
#include "common/ui/tree/bwVirtualTrees.h"
#include "common/ui/util/bwSysUi.h"
#include "common/ui/util/bwUiUtils.h"
#include "editor/framework/ui/tsEditorDM.h"
#include "editor/framework/ui/tsEditorSheet.h"
#include "shell/docnav/ui/tsDocNavCmds.h"
#include "common/ui/pictures/bwPictures.h"
#include "shell/main/ui/tsTesselFm.h"
#include "shell/quickacc/tsQuickAccess.h"
#include "shell/quickacc/ui/tsQuickAccMenus.h"
#include "store/docbase/tsDocbaseDM.h"
#include "store/docbase/tsNodeTree.h"
#include "store/node/tsKenNode.h"
#include "store/notebase/tsDbIdentity.h"
#include "store/notebase/tsNotebaseDM.h"

// Lets a shared_ptr<TKenNode> travel in a QVariant: a tree node's Data and the loader's rows both
// hold the record this way, so each holder shares the record rather than owning a separate one.
Q_DECLARE_METATYPE(std::shared_ptr<TKenNode>)

namespace {

using TKenNodePtr = std::shared_ptr<TKenNode>;

// Fixed node ids that FirstLoad looks up in the notebase to find the recycle bin and the temporary
// container among the loaded rows.
constexpr qint32 RecyBinId = -95;
constexpr qint32 TempBinId = -90;
// The kenbase manager's node in the tools navigator.
constexpr int KbMngrModuleId = 120;
// The widest walk a parent chain may take: a damaged tree cannot hang it.
constexpr int MaxDepth = 4096;

// Process-wide hooks shared by every frame and replaced only through the static setters; they stay
// empty until set.
TDocNavFrame::TFolderAnchorDialog gFolderAnchorDialog;
TDocNavFrame::TSuperPasteHandler gSuperPasteHandler;

// Key of a column's dynamic property naming the record field the column edits; the constructor
// sets FC_TITLE for column 0 and FC_REMARK for column 1.
const QString SFieldName = QStringLiteral("FieldName");

// May answer null; every caller checks it, and its Docbase, before use.
TNotebaseDM* Notebase()
{
    return TNotebaseDM::Instance();
}

// The record's field a column shows, as text, read or written by name.
QString& AccessNodeText(TKenNode& ANode, const QString& AFieldName, QString& AScratch, bool AWrite)
{
    // Answers a reference so one routine serves reads and writes. Title and remark answer the
    // record's own member, so a write lands in the record directly. The numeric fields answer
    // AScratch instead, as formatted text on read and untouched on write, and WriteNodeText
    // converts the text afterwards. Names compare case-insensitively.
    if (AFieldName.compare(QLatin1String("FC_TITLE"), Qt::CaseInsensitive) == 0)
        return ANode.FTitle;
    if (AFieldName.compare(QLatin1String("FC_REMARK"), Qt::CaseInsensitive) == 0)
        return ANode.FRemark;
    if (AFieldName.compare(QLatin1String("FN_ICONINDEX"), Qt::CaseInsensitive) == 0) {
        if (AWrite)
            return AScratch;
        AScratch = QString::number(ANode.FIconIndex);
        return AScratch;
    }
    if (AFieldName.compare(QLatin1String("FN_NODETYPE"), Qt::CaseInsensitive) == 0) {
        if (AWrite)
            return AScratch;
        AScratch = QString::number(ANode.FNodeType);
        return AScratch;
    }
    // Any field name other than the four above ends here.
    RaiseUnhandledBranch(QStringLiteral("TDocNavFrame._AccessNodeText"));
}

void WriteNodeText(TKenNode& ANode, const QString& AFieldName, const QString& AText)
{
    // Receives the text for the numeric fields, which have no string member to bind to.
    QString scratch;
    QString& field = AccessNodeText(ANode, AFieldName, scratch, true);
    field = AText;
    // The answered reference is the scratch exactly when the field is numeric, so the address
    // comparison picks the conversion: text "12" sets FIconIndex to 12, and text that is no number
    // gives 0 through toInt.
    if (&field == &scratch) {
        if (AFieldName.compare(QLatin1String("FN_ICONINDEX"), Qt::CaseInsensitive) == 0)
            ANode.FIconIndex = static_cast<qint16>(AText.toInt());
        else
            ANode.FNodeType = static_cast<quint8>(AText.toInt());
    }
}

// Key takes the node id, Cells the title and remark in column order, ImageIndex the icon. A
// changed record shows in its row only after this runs, which is why FieldChanged and
// ReloadFocusedNode call it.
void FillCells(TbwTreeNode& ANode, const TKenNode& AKenNode)
{
    ANode.Key = AKenNode.FNodeID;
    ANode.Cells = {AKenNode.FTitle, AKenNode.FRemark};
    ANode.ImageIndex = AKenNode.FIconIndex;
}

// The title a row shows, read in place where it is a string: a keystroke of
// the incremental search walks every visible row.
QStringView ShownTitle(const TbwTreeNode& ANode, QString& AScratch)
{
    // A row without cells gives an empty view.
    if (ANode.Cells.isEmpty())
        return {};
    const QVariant& cell = ANode.Cells.at(0);
    // A string cell is viewed in place without a copy; any other type is converted into AScratch,
    // so the view lasts only until the scratch is reused. Callers pass one scratch per loop and
    // consume each view before the next call.
    if (cell.metaType() == QMetaType::fromType<QString>())
        return *static_cast<const QString*>(cell.constData());
    AScratch = cell.toString();
    return AScratch;
}

QString BaseGuidText(const TKenNode* ANode)
{
    // Empty text when there is no record or the record has no owning base.
    return ANode && ANode->FOwnerDBDM ? DbGuidText(ANode->FOwnerDBDM->DBGuid()) : QString();
}

} // namespace

// Loads the children of a tree node through the notebase module, which hands
// a kenbase anchor's and a kenbase node's children to the kenbase's module.
// The rows it answers carry the finished node records.
class TDocNavLoader final : public IbwTreeChildSource, public IKenNodeTree {
public:
    // One child gathered during a read: the base module fills the record through AppendChildNode
    // and the flag through SetHasChildren.
    struct TItem {
        TKenNodePtr Node = std::make_shared<TKenNode>();
        bool HasChildren = false;
    };

    // FParent lets NodeData answer the parent's own record while the notebase's LoadChildNode
    // calls AppendChildNode once for each child. The root passes no handle and parent id 0. Every
    // collected item then becomes a row of two values, the shared record and the has-children
    // flag.
    std::vector<TbwTreeRow> ReadChildRows(TbwTreeNode& ANode) override
    {
        std::vector<TbwTreeRow> rows;
        TNotebaseDM* notebase = Notebase();
        if (!notebase || !notebase->Docbase())
            return rows;
        // FParent and FItems mean something only during one read; both are reset before returning.
        FParent = &ANode;
        FItems.clear();
        GuardCall([&] {
            const TKenNode* parent = TDocNavFrame::KenNode(&ANode);
            notebase->LoadChildNode(*this, ANode.IsRoot() ? nullptr : &ANode, parent ? parent->FNodeID : 0);
        });
        // The column names are made once and shared by every row.
        static const auto names = std::make_shared<const QStringList>(QStringList{"Node", "HasChildren"});
        rows.reserve(FItems.size());
        for (const auto& item : FItems)
            rows.emplace_back(names, QVariantList{QVariant::fromValue(item->Node), item->HasChildren});
        FItems.clear();
        FParent = nullptr;
        return rows;
    }
    // The node takes the shared record, not a copy, so later writes to the record are seen by
    // every holder of it.
    void FillChild(TbwTreeNode& AChild, const TbwTreeRow& ARow) override
    {
        AChild.Data = ARow.Value(0);
        if (const TKenNode* node = TDocNavFrame::KenNode(&AChild))
            FillCells(AChild, *node);
        // A child count of 1 only marks that children exist, so the view shows an expander; the
        // real children are read when the node is expanded.
        AChild.ChildCount = ARow.Value(1).toBool() ? 1 : 0;
    }

    // IKenNodeTree, during one read
    void BeginUpdate() override {}
    void EndUpdate() override {}
    TTreeNodeRef AppendChildNode(TTreeNodeRef, TKenNode*& ANode) override
    {
        // Items sit behind unique_ptr so the handle given out stays valid while the vector grows;
        // NodeData and SetHasChildren cast the handle back to TItem.
        FItems.push_back(std::make_unique<TItem>());
        ANode = FItems.back()->Node.get();
        return FItems.back().get();
    }
    TKenNode* NodeData(TTreeNodeRef ANode) override
    {
        if (!ANode)
            return nullptr;
        // The handle of the node being read or reloaded is the tree node itself, so its record
        // comes from the node's Data; any other handle is an item of this read.
        if (ANode == FParent)
            return TDocNavFrame::KenNode(FParent);
        return static_cast<TItem*>(ANode)->Node.get();
    }
    void SetHasChildren(TTreeNodeRef ANode, bool AHasChildren) override
    {
        // The flag of the node being read is not kept; only new children record it.
        if (ANode && ANode != FParent)
            static_cast<TItem*>(ANode)->HasChildren = AHasChildren;
    }

    // Reloads one node's own record from its base.
    void ReloadNode(TbwTreeNode& ANode)
    {
        // Nodes without a record or without an owning base are left as they are.
        TKenNode* node = TDocNavFrame::KenNode(&ANode);
        if (!node || !node->FOwnerDBDM)
            return;
        // With FParent set to the node, the base's callbacks on this handle reach the node's
        // existing shared record, so the caller must refill the row's cells afterwards.
        FParent = &ANode;
        node->FOwnerDBDM->LoadNode(*this, &ANode, node->FNodeID);
        FParent = nullptr;
    }

private:
    TbwTreeNode* FParent = nullptr;
    std::vector<std::unique_ptr<TItem>> FItems;
};

// The model: the title's tooltip, and accepted cell edits go to the frame.
class TDocNavModel final : public TbwTreeModel {
public:
    // Two columns: title and remark.
    TDocNavModel(TDocNavFrame* AFrame) : TbwTreeModel(2, AFrame), FFrame(AFrame) {}
    QVariant data(const QModelIndex& AIndex, int ARole) const override
    {
        // Every column's tooltip shows the title cell.
        if (ARole == Qt::ToolTipRole && AIndex.isValid())
            return NodeOf(AIndex)->Cell(0);
        // FCmds is created after the model, so it may still be null while the first rows are
        // drawn; only column 0's icon gets the cut mark.
        if (ARole == Qt::DecorationRole && AIndex.isValid() && AIndex.column() == 0 && FFrame->FCmds &&
            FFrame->FCmds->IsCutNode(NodeOf(AIndex)))
            return TDocNavCmds::CutOverlay(TbwTreeModel::data(AIndex, ARole).value<QIcon>());
        return TbwTreeModel::data(AIndex, ARole);
    }
    // Drag and drop: the commands decide what a drop does; the drop effect
    // handed back is always none, so a source never deletes anything.
    Qt::ItemFlags flags(const QModelIndex& AIndex) const override
    {
        Qt::ItemFlags result = TbwTreeModel::flags(AIndex);
        // Only real rows drag and accept drops; the invisible root keeps the base flags.
        if (AIndex.isValid())
            result |= Qt::ItemIsDragEnabled | Qt::ItemIsDropEnabled;
        return result;
    }
    Qt::DropActions supportedDropActions() const override
    {
        return Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
    }
    QStringList mimeTypes() const override
    {
        // The navigator's own node format, dropped files, plain text and a kenbase dragged from
        // the kenbase manager's grid.
        return {QString::fromLatin1(CFN_TSDOCNODE), QStringLiteral("text/uri-list"), QStringLiteral("text/plain"),
                QString::fromLatin1(DocNavKenbaseMime)};
    }
    QMimeData* mimeData(const QModelIndexList& AIndexes) const override
    {
        // Selection is single, so only the first index counts.
        if (AIndexes.isEmpty() || !FFrame->FCmds)
            return nullptr;
        return FFrame->FCmds->DragData(NodeOf(AIndexes.first()));
    }
    bool canDropMimeData(const QMimeData* AData, Qt::DropAction, int ARow, int, const QModelIndex& AParent) const override
    {
        // Maps the model's drop position to a target node and attach mode, then lets the commands
        // judge the data; an exception inside GuardCall leaves the answer false.
        TbwTreeNode* target = nullptr;
        int mode = 0;
        bool result = false;
        GuardCall([&] {
            result = FFrame->FCmds && FFrame->FCmds->DropTarget(ARow, NodeOf(AParent), target, mode) &&
                     FFrame->FCmds->CanDrop(AData, target);
        });
        return result;
    }
    // The view's proposed drop action is ignored; the keyboard modifiers read at drop time choose
    // the effect. Answering false keeps the view from treating the drop as a completed move.
    bool dropMimeData(const QMimeData* AData, Qt::DropAction, int ARow, int, const QModelIndex& AParent) override
    {
        TbwTreeNode* target = nullptr;
        int mode = 0;
        GuardCall([&] {
            if (FFrame->FCmds && FFrame->FCmds->DropTarget(ARow, NodeOf(AParent), target, mode))
                FFrame->FCmds->Drop(AData, target, mode, QGuiApplication::keyboardModifiers());
            else
                RaiseBeep();
        });
        return false;
    }
    bool setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole) override
    {
        // The frame hears of an edit only after the base model has accepted the value, and only
        // for EditRole.
        if (!TbwTreeModel::setData(AIndex, AValue, ARole))
            return false;
        if (ARole == Qt::EditRole)
            GuardCall([&] { FFrame->CellEdited(NodeOf(AIndex), AIndex.column(), AValue.toString()); });
        return true;
    }

private:
    TDocNavFrame* FFrame;
};

// The tree: its keys, the incremental search and the edit check.
class TDocNavTree final : public QTreeView {
public:
    TDocNavTree(TDocNavFrame* AFrame) : QTreeView(AFrame), FFrame(AFrame)
    {
        // A big folder loads in batches; every scroll (wheel, bar, keys) and
        // expansion looks whether a folder's loaded end nears the view.
        connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &TDocNavTree::ScheduleFetch);
        connect(verticalScrollBar(), &QScrollBar::rangeChanged, this, &TDocNavTree::ScheduleFetch);
        connect(this, &QTreeView::expanded, this, &TDocNavTree::ScheduleFetch);
    }

    // True while an inline editor is open; TitleEditing uses it so F3 does not open a node in the
    // middle of a rename.
    bool Editing() const { return state() == EditingState; }

    // Replaces the view's own type-to-find with the frame's incremental search.
    void keyboardSearch(const QString& ASearch) override
    {
        GuardCall([&] { FFrame->KeyboardSearch(ASearch); });
    }

protected:
    QModelIndex moveCursor(CursorAction AAction, Qt::KeyboardModifiers AModifiers) override
    {
        // In a folder of 500 children with 100 loaded, the first End loads the folder's end and
        // jumps to child 500; a second End from there finds the current row already at the folder
        // end, loads the tree's end and lets the view go to its last row.
        if (AAction == MoveEnd) {
            // Inside a folder End goes to the folder's true last child; from
            // there (or from a top row) on to the tree's last row.
            QModelIndex folderEnd;
            GuardCall([&] { folderEnd = TVirtualTreeHelper::FetchFolderEnd(this, currentIndex()); });
            if (folderEnd.isValid() && folderEnd.row() != currentIndex().row())
                return folderEnd;
            GuardCall([this] { TVirtualTreeHelper::FetchTreeEnd(this); });
        }
        return QTreeView::moveCursor(AAction, AModifiers);
    }
    bool edit(const QModelIndex& AIndex, EditTrigger ATrigger, QEvent* AEvent) override
    {
        // Triggers not enabled on this view go to the base unchecked, which declines them;
        // programmatic edits (AllEditTriggers) and enabled triggers must first pass CanEditCell.
        if (ATrigger != AllEditTriggers && (editTriggers() & ATrigger) == 0)
            return QTreeView::edit(AIndex, ATrigger, AEvent);
        bool allowed = false;
        GuardCall([&] { allowed = FFrame->CanEditCell(AIndex); });
        return allowed && QTreeView::edit(AIndex, ATrigger, AEvent);
    }
    void keyPressEvent(QKeyEvent* AKey) override
    {
        bool handled = false;
        // While an editor is open the keys stay with the editor, so Enter and Left never reach the
        // frame's handling.
        if (state() != EditingState)
            GuardCall([&] { FFrame->HandleTreeKey(AKey, handled); });
        if (!handled)
            QTreeView::keyPressEvent(AKey);
    }
    void mouseDoubleClickEvent(QMouseEvent* AEvent) override
    {
        // A double-click on empty space keeps the view's own behaviour.
        const QModelIndex index = indexAt(AEvent->position().toPoint());
        if (!index.isValid()) {
            QTreeView::mouseDoubleClickEvent(AEvent);
            return;
        }
        // The first click of the two, on the node already selected, has
        // scheduled a title edit; telling the view of the double-click drops
        // it (a double-click is no edit trigger here), so typing after the
        // open does not rename the node.
        edit(index, DoubleClicked, AEvent);
        // The base double-click handler is not called for a row; opening the node is the only
        // effect.
        GuardCall([&] { FFrame->OpenNode(FFrame->NodeOf(index)); });
    }

private:
    // At most one fetch is queued at a time. With a 400 px viewport and 20 px rows a page is 20
    // rows, so rows up to 40 past the view are loaded; qMax avoids dividing by zero before any row
    // exists.
    void ScheduleFetch()
    {
        // Signals come from inside the view's layout: the fetch waits until
        // it is done.
        if (FFetchPending)
            return;
        FFetchPending = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                FFetchPending = false;
                const int page = qMax(1, viewport()->height() / qMax(1, sizeHintForRow(0)));
                GuardCall([&] { TVirtualTreeHelper::FetchNearView(this, 2 * page); });
            },
            Qt::QueuedConnection);
    }

    TDocNavFrame* FFrame;
    bool FFetchPending = false;
};

// Making and registering --------------------------------------------------------------

void TDocNavFrame::RegisterFrameMaker()
{
    // Each document navigator sheet gets a new frame, added to the sheet's layout when it has one.
    TTesselForm::SetFrameMaker(TTesselForm::nfDocNav, [](TTesselForm& AForm, QWidget* ASheet) -> QWidget* {
        auto* frame = new TDocNavFrame(&AForm, ASheet);
        if (auto* layout = ASheet->layout())
            layout->addWidget(frame);
        frame->show();
        return frame;
    });
}

TDocNavFrame::TFolderAnchorDialog TDocNavFrame::SetFolderAnchorDialog(TFolderAnchorDialog ADialog)
{
    // Answers the previous dialog so a caller can put it back.
    return std::exchange(gFolderAnchorDialog, std::move(ADialog));
}

const TDocNavFrame::TFolderAnchorDialog& TDocNavFrame::FolderAnchorDialog()
{
    return gFolderAnchorDialog;
}

void TDocNavFrame::SetSuperPasteHandler(TSuperPasteHandler AHandler)
{
    gSuperPasteHandler = std::move(AHandler);
}

const TDocNavFrame::TSuperPasteHandler& TDocNavFrame::SuperPasteHandler()
{
    return gSuperPasteHandler;
}

QMenu* TDocNavFrame::PopupMenu() const
{
    // Null until the commands object exists.
    return FCmds ? FCmds->PopupMenu() : nullptr;
}

TDocNavFrame::TDocNavFrame(TTesselForm* AForm, QWidget* AParent)
    : TbwMsgHost<QWidget>(AParent), FForm(AForm), FLoader(std::make_unique<TDocNavLoader>())
{
    setObjectName(QStringLiteral("DocNavFrame"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* tools = new QWidget(this);
    tools->setObjectName(QStringLiteral("bdcDoc"));
    auto* toolLayout = new QHBoxLayout(tools);
    toolLayout->setContentsMargins(0, 0, 0, 0);
    toolLayout->setSpacing(1);
    // The stretch stays last; AddToolButton with a negative index inserts just before it.
    toolLayout->addStretch(1);
    layout->addWidget(tools);

    FModel = new TDocNavModel(this);
    FModel->SetEditable(true);
    FModel->SetImageProvider([](int AIndex) { return Pictures::Node(AIndex); });
    // Children are read lazily through the loader; the destructor detaches it again.
    FModel->SetChildSource(FLoader.get());
    FModel->ColumnDynProps(0).SetValue(SFieldName, QStringLiteral("FC_TITLE"));
    FModel->ColumnDynProps(1).SetValue(SFieldName, QStringLiteral("FC_REMARK"));

    FTree = new TDocNavTree(this);
    FTree->setObjectName(QStringLiteral("vstDocTree"));
    FTree->setModel(FModel);
    FTree->setUniformRowHeights(true);
    FTree->setSelectionMode(QAbstractItemView::SingleSelection);
    FTree->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Editing starts only by the edit key or a click on the row already selected; a double-click
    // opens the node instead.
    FTree->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::SelectedClicked);
    FTree->setContextMenuPolicy(Qt::CustomContextMenu);
    FTree->header()->setStretchLastSection(false);
    // Titles take whatever width the panel has beside the remark.
    FTree->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    // FirstLoad later widens column 0 to the viewport width less the remark column.
    FTree->setColumnWidth(0, 270);
    FTree->setColumnWidth(1, 80);
    FTree->setDragEnabled(true);
    FTree->setAcceptDrops(true);
    FTree->setDropIndicatorShown(true);
    FTree->setDragDropMode(QAbstractItemView::DragDrop);
    auto* delegate = new TbwTreeEditDelegate(FTree);
    delegate->SetAutoAcceptEdit(true);
    // Limits typed titles to NodeTitleMaxLen characters.
    delegate->SetColumnMaxLength(0, NodeTitleMaxLen);
    layout->addWidget(FTree, 1);
    // A focus change only records that the node editor needs syncing; the sync itself waits for
    // AM_WakeUp.
    connect(FTree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { GuardCall([this] { NeedSyncDoc(); }); });
    // FTitleIndex lists the visible rows in view order for the incremental search; any change to
    // rows, layout or expansion drops it, and the next keystroke rebuilds it.
    const auto dropTitles = [this] { FTitleIndex.Clear(); };
    for (const auto rowsChanged : {&QAbstractItemModel::rowsInserted, &QAbstractItemModel::rowsRemoved})
        connect(FModel, rowsChanged, this, dropTitles);
    connect(FModel, &QAbstractItemModel::rowsMoved, this, dropTitles);
    connect(FModel, &QAbstractItemModel::modelReset, this, dropTitles);
    connect(FModel, &QAbstractItemModel::layoutChanged, this, dropTitles);
    connect(FModel, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex& ATopLeft, const QModelIndex& ABottomRight) {
                // Only title changes matter, and there is nothing to update while the index is
                // empty.
                if (ATopLeft.column() != 0 || FTitleIndex.IsEmpty())
                    return;
                // Each retitle looks its row up: a wide change reads all again.
                if (ABottomRight.row() - ATopLeft.row() >= 64) {
                    // Rows 3 to 5 changing costs three Retitle calls; a change spanning 64 rows or
                    // more, say rows 0 to 70, clears the index instead.
                    FTitleIndex.Clear();
                    return;
                }
                QString scratch;
                for (int row = ATopLeft.row(); row <= ABottomRight.row(); ++row) {
                    const TbwTreeNode* node = NodeOf(ATopLeft.siblingAtRow(row));
                    FTitleIndex.Retitle(node, ShownTitle(*node, scratch));
                }
            });
    // Expanding or collapsing changes which rows are visible, so the index no longer matches the
    // view.
    connect(FTree, &QTreeView::expanded, this, dropTitles);
    connect(FTree, &QTreeView::collapsed, this, dropTitles);

    BuildActions();
    // Inserted at index 0, so the show-content button comes first on the panel.
    AddToolButton("btnShowContent", findChild<QAction*>(QStringLiteral("actShowContent")), 0);
    // The commands are built after BuildActions because they add their actions to this frame
    // beside these; quick-access items then join their popup, and DecorateActions runs once every
    // action exists.
    FCmds = new TDocNavCmds(this);
    new TQuickAccMenus(this);
    AddQuickAccessItems(FCmds->PopupMenu(), this);
    Pictures::DecorateActions(this);

    // Registered last, when the frame can take messages.
    RegisterMsgTarget(QStringLiteral("DocNavFrame"), this);
    if (FForm)
        FForm->SetDocNavigator(this);
}

TDocNavFrame::~TDocNavFrame()
{
    // The form's navigator and the message registration are cleared only while they still point at
    // this frame, so a newer frame's registration survives.
    if (FForm && FForm->DocNavigator() == this)
        FForm->SetDocNavigator(nullptr);
    QObject* target = nullptr;
    if (FindMsgTarget(QStringLiteral("DocNavFrame"), &target) && target == this)
        UnregisterMsgTarget(QStringLiteral("DocNavFrame"));
    // The loader is a member destroyed before QObject deletes the child model, so the model is
    // detached here to keep it from reaching the loader afterwards.
    FModel->SetChildSource(nullptr);
}

void TDocNavFrame::BuildActions()
{
    // The editing commands and quick-access menus add their actions to this
    // frame beside these.
    auto* show = new TbwAction(QStringLiteral("401\\actShowContent"), QStringLiteral("401\\actShowContent"), this);
    show->setObjectName(QStringLiteral("actShowContent"));
    show->setShortcut(QKeySequence(Qt::Key_F3));
    show->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(show);
    connect(show, &QAction::triggered, this, [this] {
        // An open title editor takes the keystroke; the node is not opened.
        if (TitleEditing())
            return;
        GuardCall([this] {
            TbwTreeNode* node = nullptr;
            // Without a focused node there is nothing to open, and the user hears a beep.
            if (!HasFocNode(&node))
                RaiseBeep();
            OpenNode(node);
        });
    });
    auto* search = new TbwAction(QString(), QString(), this);
    search->setObjectName(QStringLiteral("actToSearchSheet"));
    search->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    search->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(search);
    connect(search, &QAction::triggered, this, [this] {
        // Asks the form to show its search sheet.
        if (FForm)
            SendMsgToObject(FForm, AM_ShowSearch, 0, 0, true);
    });
}

QTreeView* TDocNavFrame::DocTree() const
{
    return FTree;
}

bool TDocNavFrame::TitleEditing() const
{
    return FTree->Editing();
}

QToolButton* TDocNavFrame::AddToolButton(const char* AName, QAction* AAction, int AIndex)
{
    auto* tools = findChild<QWidget*>(QStringLiteral("bdcDoc"), Qt::FindDirectChildrenOnly);
    auto* layout = static_cast<QHBoxLayout*>(tools->layout());
    auto* button = new QToolButton(tools);
    button->setObjectName(QString::fromLatin1(AName));
    button->setDefaultAction(AAction);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setAutoRaise(true);
    NameButtonByAction(button, AAction);
    // With only the stretch present, count is 1, so a negative index inserts at 0, just before the
    // stretch.
    layout->insertWidget(AIndex < 0 ? layout->count() - 1 : AIndex, button);
    return button;
}

// Nodes -------------------------------------------------------------------------------------

TKenNode* TDocNavFrame::KenNode(const TbwTreeNode* ANode)
{
    // The root and null give no record, as does a node whose Data holds none; the node's Data
    // keeps the record alive for the pointer answered.
    if (!ANode || ANode->IsRoot())
        return nullptr;
    return ANode->Data.value<TKenNodePtr>().get();
}

void TDocNavFrame::ShowRecord(TbwTreeNode& ANode, const std::shared_ptr<TKenNode>& ARecord)
{
    ANode.Data = QVariant::fromValue(ARecord);
    FillCells(ANode, *ARecord);
}

TbwTreeNode* TDocNavFrame::NodeOf(const QModelIndex& AIndex) const
{
    return AIndex.isValid() ? FModel->NodeOf(AIndex) : nullptr;
}

QModelIndex TDocNavFrame::IndexOf(const TbwTreeNode* ANode) const
{
    return FModel->IndexOf(ANode);
}

// Either out parameter may be null; the answer is false when the tree has no current row.
bool TDocNavFrame::HasFocNode(TbwTreeNode** ANode, TKenNode** AKenNode) const
{
    const QModelIndex current = FTree->currentIndex();
    TbwTreeNode* node = NodeOf(current);
    if (ANode)
        *ANode = node;
    if (AKenNode)
        *AKenNode = KenNode(node);
    return node != nullptr;
}

bool TDocNavFrame::IsOwnNode(const void* ANode) const
{
    auto* node = static_cast<const TbwTreeNode*>(ANode);
    // Pointers arrive as void* from messages and the form; the walk is capped at MaxDepth.
    for (int depth = 0; node && depth < MaxDepth; ++depth) {
        if (node == FModel->Root())
            return true;
        node = node->Parent();
    }
    return false;
}

bool TDocNavFrame::IsInRecyBin(const TbwTreeNode* ANode, bool AChildrenOnly) const
{
    // Always false before FirstLoad has found the bin.
    if (!FRecyBinNode || !ANode)
        return false;
    // With AChildrenOnly the bin itself does not count as inside the bin.
    if (ANode == FRecyBinNode)
        return !AChildrenOnly;
    for (const TbwTreeNode* p = ANode->Parent(); p; p = p->Parent())
        if (p == FRecyBinNode)
            return true;
    return false;
}

void TDocNavFrame::FocusAndSelect(TbwTreeNode* ANode)
{
    TVirtualTreeHelper::FocusAndSelect(FTree, IndexOf(ANode));
}

TbwTreeNode* TDocNavFrame::GetNodeByIds(const QUuid& ABase, qint32 ANodeId) const
{
    // Depth-first over loaded children only, never loading, with children pushed in reverse so
    // they are visited in row order. Both id and base GUID must match, since ids repeat across
    // bases.
    std::vector<TbwTreeNode*> stack{FModel->Root()};
    while (!stack.empty()) {
        TbwTreeNode* node = stack.back();
        stack.pop_back();
        if (const TKenNode* kn = KenNode(node);
            kn && kn->FNodeID == ANodeId && kn->FOwnerDBDM && kn->FOwnerDBDM->DBGuid() == ABase)
            return node;
        for (int i = node->LoadedChildCount() - 1; i >= 0; --i)
            stack.push_back(node->Child(i));
    }
    return nullptr;
}

TbwTreeNode* TDocNavFrame::ChildById(TbwTreeNode* AParent, qint32 ANodeId, bool ALoad)
{
    // A folder already read is fetched to its end so a partly loaded big folder is searched whole;
    // an unread folder without ALoad is searched as empty.
    if (ALoad || AParent->ChildrenRead())
        FModel->FetchAll(AParent);
    for (int i = 0; i < AParent->LoadedChildCount(); ++i)
        if (const TKenNode* kn = KenNode(AParent->Child(i)); kn && kn->FNodeID == ANodeId)
            return AParent->Child(i);
    return nullptr;
}

bool TDocNavFrame::ExpandToNode(TDocbaseDM* ABase, qint32 ANodeId, TbwTreeNode* AStart, bool AAutoLoad,
                                TbwTreeNode*& ARstNode)
{
    // Id 0 stands for a kenbase anchor itself and is handled by FindKenNode before this point.
    Verify(ANodeId != 0, QStringLiteral("ANodeId must non-zero"));
    const QList<qint32> chain = ABase->GetAncestors(ANodeId, true);
    TbwTreeNode* current = AStart;
    // Each id of the chain is found among the children of the node found for the id before it,
    // starting under AStart; the node reached by the last id is the answer. Any missing step
    // answers false.
    for (const qint32 id : chain) {
        TbwTreeNode* child = ChildById(current, id, AAutoLoad);
        if (!child)
            return false;
        // With loading, each node on the way except the root is expanded so the result becomes
        // visible.
        if (AAutoLoad && current != FModel->Root())
            FTree->expand(IndexOf(current));
        current = child;
    }
    ARstNode = current;
    // An empty chain leaves AStart, which counts as not found.
    return current != AStart;
}

bool TDocNavFrame::FindKenNode(const QUuid& ADocbaseID, qint32 ANodeId, bool AAutoLoad, TbwTreeNode*& ARstNode)
{
    ARstNode = nullptr;
    TNotebaseDM* notebase = Notebase();
    // Nothing is found before FirstLoad or after Clear.
    if (!notebase || !notebase->Docbase() || !FLoaded)
        return false;
    // A node of the notebase itself is found straight from the root.
    if (ADocbaseID == notebase->DBGuid())
        return ANodeId != 0 && ExpandToNode(notebase, ANodeId, FModel->Root(), AAutoLoad, ARstNode);
    // A kenbase node is reached through its anchor: the notebase names the anchor's node id, the
    // anchor is found first, and the kenbase's own chain is walked below it.
    const qint32 host = notebase->GetHostNode(ADocbaseID);
    if (host == 0) {
        if (auto* log = logger())
            log->Warning(QStringLiteral("Cant't find the host node of package: %s"), {DbGuidText(ADocbaseID)});
        return false;
    }
    TbwTreeNode* anchor = nullptr;
    if (!ExpandToNode(notebase, host, FModel->Root(), AAutoLoad, anchor))
        return false;
    // Id 0 asks for the anchor itself.
    if (ANodeId == 0) {
        ARstNode = anchor;
        return true;
    }
    // The kenbase is open once its anchor was loaded; without loading, a
    // kenbase never opened has no nodes in the tree either.
    TDocbaseDM* kenbase = AAutoLoad ? notebase->PrepDocbase(ADocbaseID) : notebase->FindDocbase(ADocbaseID);
    if (!kenbase)
        return false;
    if (AAutoLoad)
        FTree->expand(IndexOf(anchor));
    return ExpandToNode(kenbase, ANodeId, anchor, AAutoLoad, ARstNode);
}

// First load and close ---------------------------------------------------------------------

void TDocNavFrame::FirstLoad()
{
    // Headers are set through the language module on every load.
    FModel->SetHeader(0, MlsInst()->Stdt(QStringLiteral("4\\FC_TITLE")));
    FModel->SetHeader(1, MlsInst()->Stdt(QStringLiteral("401\\FC_REMARK")));
    Clear();
    TNotebaseDM* notebase = Notebase();
    if (!notebase || !notebase->Docbase())
        return;
    FInitReq.SetDatabase(notebase->ComResDB());
    // The root's child-count hint is 1 so its rows are read at once by FetchAll.
    FModel->ResetChildren(FModel->Root(), 1);
    FModel->FetchAll(FModel->Root());
    FLoaded = true;
    const QUuid guid = notebase->DBGuid();
    // GetNodeByIds searches only loaded rows, so the bins are found only if they are among the
    // rows just read; otherwise both pointers stay null.
    FRecyBinNode = GetNodeByIds(guid, RecyBinId);
    FTempBinNode = GetNodeByIds(guid, TempBinId);
    const int width = FTree->viewport()->width() - FTree->columnWidth(1);
    if (width > 0)
        FTree->setColumnWidth(0, width);
    // Posted, so the first row is focused once the view has laid out the new rows.
    SendMsgToObject(this, AM_FocusFirstNode, 0, 0, true);
}

void TDocNavFrame::Clear()
{
    // The form forgets its references to this frame's nodes before the reset frees them.
    if (FForm)
        FForm->ForgetTreeNodes([this](const void* ANode) { return IsOwnNode(ANode); });
    FModel->ResetChildren(FModel->Root(), 0);
    FRecyBinNode = nullptr;
    FTempBinNode = nullptr;
    FLoaded = false;
}

// Opening -----------------------------------------------------------------------------------

void TDocNavFrame::OpenNode(TbwTreeNode* ANode)
{
    TKenNode* node = KenNode(ANode);
    if (!node)
        RaiseBeep();
    // The node is focused before the checks below so the tree shows what was asked for even when
    // opening is refused.
    if (NodeOf(FTree->currentIndex()) != ANode)
        FocusAndSelect(ANode);
    // Nodes inside the recycle bin do not open; the bin itself passes on to the switch, which
    // beeps for it.
    if (IsInRecyBin(ANode, true)) {
        ShowWarningMls(QStringLiteral("423\\OpenInRecy"));
        return;
    }
    switch (node->FNodeType) {
    case ntNodeShortCut: {
        TbwTreeNode* target = nullptr;
        // A shortcut jumps to its target, loading the way there; the jump is posted through
        // AM_GotoNeighborNode.
        if (FindKenNode(node->RefKbGuid(), node->RefNodeId(), true, target) && target)
            SendMsgToObject(this, AM_GotoNeighborNode, reinterpret_cast<qintptr>(target), 0, true);
        else
            ShowWarningMls(QStringLiteral("423\\TargetMissed"));
        break;
    }
    case ntKbAnch: {
        // A kenbase anchor asks the form to show the tools navigator at the kenbase manager's
        // module.
        if (FForm)
            SendGenMsg(FForm, AM_ToToolsNav, {QStringLiteral("MdlNodeId")}, {KbMngrModuleId}, true);
        break;
    }
    case ntFolderAnch:
        if (!gFolderAnchorDialog)
            RaiseBeep();
        // When the dialog answers true the node is reloaded through a posted message.
        if (gFolderAnchorDialog(this, *node, true))
            SendMsgToObject(this, AM_ReloadFocusedNode, 0, 0, true);
        break;
    case ntFolderShortCut:
    case ntFileShortCut:
        OpenShortcut(ANode);
        break;
    case ntTempCont:
    case ntRecycleBin:
        Beep();
        break;
    default:
        // Posted, so the document opens after the current event has finished.
        SendMsgToObject(this, AM_OpenDocNode, reinterpret_cast<qintptr>(ANode), 0, true);
    }
}

void TDocNavFrame::OpenShortcut(TbwTreeNode* ANode)
{
    QList<DocNavMatch::TPathStep> steps;
    // Steps run upward from the node, each ancestor adding its title, until a folder anchor adds
    // its source path and ends the walk.
    for (TbwTreeNode* p = ANode; p && !p->IsRoot() && steps.size() < MaxDepth; p = p->Parent()) {
        TKenNode* kn = KenNode(p);
        if (!kn)
            break;
        if (kn->FNodeType == ntFolderAnch) {
            steps.append({true, kn->LoadNodeData2(QStringLiteral("FC_SOURCE")).toString()});
            break;
        }
        steps.append({false, kn->FTitle});
    }
    const QString path = DocNavMatch::ShortcutPath(steps);
    // An empty path is reported with the collected steps from the top down: for a file c in folder
    // B under an anchor with source S the text is "S/B/c".
    if (path.isEmpty()) {
        QStringList names;
        for (auto it = steps.crbegin(); it != steps.crend(); ++it)
            names.append(it->Text);
        ShowWarningMls(QStringLiteral("423\\PathOutOfAnchor"), {names.join(u'/')});
        return;
    }
    if (QFileInfo(path).isDir()) {
        ShowFolder(this, path);
        return;
    }
    // A file that would run a program opens only after the user confirms.
    if (QFileInfo::exists(path) && DocNavMatch::RunsAProgram(path) &&
        !AskYesNoMls(QStringLiteral("423\\RunProgramCfm"), {QDir::toNativeSeparators(path)}))
        return;
    OpenFileInShell(this, path);
}

void TDocNavFrame::OpenDocNode(TbwTreeNode* ANode)
{
    TKenNode* node = KenNode(ANode);
    TEditorDM* module = EditorDM();
    if (!node || !node->FOwnerDBDM || !FForm || !module)
        RaiseBeep();
    TTesselForm& form = *FForm;
    const int type = node->FNodeType;
    int tab = form.FindTabByNode(ANode);
    // An open tab for the node is reused first, then a reusable tab of the same node type, whose
    // content is saved and closed before the new one loads, and only then a new sheet.
    if (tab < 0) {
        auto open = [&](TEditorSheet& ASheet) {
            // A record with a blob id opens that blob; otherwise the node's data field is opened
            // by its table, id and field address.
            if (const qint64 blob = node->BlobId(); blob != 0)
                ASheet.OpenContent(node->FOwnerDBDM, node->FNodeID, blob);
            else
                ASheet.OpenContent2(node->FOwnerDBDM,
                                    QStringLiteral("TB_KENNODE.%1.FN_NODEDATA").arg(node->FNodeID));
            // Read-only unless the user may alter the node.
            ASheet.SetReadOnly(!node->IsGrantedAlter(false));
        };
        tab = form.FindReusableTab(type);
        if (tab >= 0) {
            TEditorSheet* sheet = form.ContTabSheet(tab);
            sheet->SaveContent();
            sheet->CloseContent();
            open(*sheet);
            form.SetContTabNode(tab, ANode);
            form.SetContTabCaption(tab, node->FTitle);
        } else {
            TEditorSheet* sheet = module->NewSheet(type);
            try {
                open(*sheet);
            } catch (...) {
                // A sheet that could not open its node is not left without a tab.
                module->CloseEdtrSheet(sheet);
                throw;
            }
            tab = form.NewContTab(node->FTitle, ANode, sheet);
        }
    }
    form.ActivateContTab(tab);
    // Only document node types go to the recent quick-access group.
    if (DocNodeTypes.Contains(type))
        QuickAccess::AddQuickAccessItem(*node, QuickAccess::qagRecent);
}

void TDocNavFrame::OpenNeighborNode(TbwTreeNode* AThisNode, bool ANextNeighbor)
{
    TbwTreeNode* node = AThisNode;
    for (;;) {
        // Steps in pre-order, loading children on the way forward, until a document node is
        // reached; running past either end beeps.
        node = StepNode(node, ANextNeighbor, true);
        if (!node)
            RaiseBeep();
        if (const TKenNode* kn = KenNode(node); kn && DocNodeTypes.Contains(kn->FNodeType))
            break;
    }
    FocusAndSelect(node);
    // When the row could not be focused the node is not opened, and the user hears a beep.
    if (NodeOf(FTree->currentIndex()) == node)
        OpenNode(node);
    else
        Beep();
}

// The node after (pre-order, loading children never read when ALoad) or
// before ANode; nullptr past either end.
TbwTreeNode* TDocNavFrame::StepNode(TbwTreeNode* ANode, bool ANext, bool ALoad)
{
    if (!ANode)
        return nullptr;
    if (ANext) {
        // Forward with ALoad an unread node that has children is read; a node already read is
        // fetched to its end. Without ALoad an unread folder is stepped over.
        if (ALoad && !ANode->ChildrenRead() && ANode->ChildCount > 0)
            FModel->FetchAll(ANode);
        else if (ANode->ChildrenRead())
            FModel->FetchAll(ANode);
        if (ANode->LoadedChildCount() > 0)
            return ANode->Child(0);
        // Without children the step climbs until an ancestor, or the node itself, has a next
        // sibling.
        for (TbwTreeNode* p = ANode; p && !p->IsRoot(); p = p->Parent()) {
            TbwTreeNode* parent = p->Parent();
            if (p->Row() + 1 < parent->LoadedChildCount())
                return parent->Child(p->Row() + 1);
        }
        return nullptr;
    }
    TbwTreeNode* parent = ANode->Parent();
    if (!parent)
        return nullptr;
    if (ANode->Row() == 0)
        return parent->IsRoot() ? nullptr : parent;
    // Backward goes to the deepest last loaded descendant of the previous sibling: with A holding
    // A1 and A2 loaded, the step back from A's next sibling lands on A2, and with A unread it
    // lands on A.
    TbwTreeNode* node = parent->Child(ANode->Row() - 1);
    while (node->LoadedChildCount() > 0)
        node = node->Child(node->LoadedChildCount() - 1);
    return node;
}

// The node editor -----------------------------------------------------------------------------

void TDocNavFrame::NeedSyncDoc()
{
    FSyncDoc.Need();
}

void TDocNavFrame::WakeUp()
{
    // The node editor follows the focused node once the focus has rested.
    if (FSyncDoc.WakeUp() && HasFocNode())
        SyncNodeEditor();
}

void TDocNavFrame::SyncNodeEditor()
{
    FSyncDoc.Done();
    TKenNode* node = nullptr;
    if (!HasFocNode(nullptr, &node) || !node)
        return;
    // Nothing is sent while no node editor is registered.
    if (!FindMsgTarget(QStringLiteral("KenNodeEditor")))
        return;
    TGenMessage edit;
    edit.Init(AM_EditNode, {QStringLiteral("DBGID"), QStringLiteral("NodeId"), QStringLiteral("NavId")},
              {BaseGuidText(node), node->FNodeID, 1});
    edit.GmToTarget(QStringLiteral("KenNodeEditor"), true);
}

void TDocNavFrame::SaveNodeEditor()
{
    FSyncDoc.Done();
    if (!FindMsgTarget(QStringLiteral("KenNodeEditor")))
        return;
    TGenMessage edit;
    // An empty base and node id 0 tell the editor to let go of its node.
    edit.Init(AM_EditNode, {QStringLiteral("DBGID"), QStringLiteral("NodeId"), QStringLiteral("NavId")},
              {QVariant(), 0, 1});
    edit.GmToTarget(QStringLiteral("KenNodeEditor"), false);
}

void TDocNavFrame::FocusDocTree()
{
    SafeSetFocus(FTree);
}

// Editing and keys -----------------------------------------------------------------------------

bool TDocNavFrame::CanEditCell(const QModelIndex& AIndex)
{
    TbwTreeNode* node = NodeOf(AIndex);
    TKenNode* kn = KenNode(node);
    // Only the current row edits, so a click on another row selects it first.
    if (!kn || NodeOf(FTree->currentIndex()) != node)
        return false;
    if (!kn->IsGrantedAlter(true))
        return false;
    // Bins keep their titles; shortcut titles are also fixed, but their remarks can be edited.
    if (kn->FNodeType == ntTempCont || kn->FNodeType == ntRecycleBin)
        return false;
    return !(kn->IsShortCutNode() && AIndex.column() == 0);
}

void TDocNavFrame::CellEdited(TbwTreeNode* ANode, int AColumn, const QString& AText)
{
    TKenNode* kn = KenNode(ANode);
    if (!kn)
        return;
    const QString field = FModel->ColFieldName(AColumn);
    // Only the record in memory changes here; the form learns of the change through
    // AM_FieldChanged, tagged with Sender NavTree.
    WriteNodeText(*kn, field, AText);
    if (!FForm)
        return;
    TGenMessage changed;
    changed.Init(AM_FieldChanged,
                 {QStringLiteral("DBGID"), QStringLiteral("NodeId"), QStringLiteral("FieldName"),
                  QStringLiteral("NewValue"), QStringLiteral("Sender")},
                 {BaseGuidText(kn), kn->FNodeID, field, AText, QStringLiteral("NavTree")});
    changed.GmToTarget(FForm.data(), true);
}

void TDocNavFrame::HandleTreeKey(QKeyEvent* AKey, bool& AHandled)
{
    // Only keys without modifiers are taken, keypad keys included; Ctrl+Enter and the like stay
    // with the view.
    const Qt::KeyboardModifiers mods = AKey->modifiers() & ~Qt::KeypadModifier;
    if (mods != Qt::NoModifier)
        return;
    const QModelIndex current = FTree->currentIndex();
    switch (AKey->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        AHandled = true;
        // Enter toggles expansion of the row's column-0 index, and beeps on a row without
        // children.
        if (current.isValid() && FModel->hasChildren(current.siblingAtColumn(0)))
            FTree->setExpanded(current.siblingAtColumn(0), !FTree->isExpanded(current.siblingAtColumn(0)));
        else
            Beep();
        break;
    case Qt::Key_Left:
        // Left on a child row goes to its parent through a posted message; on a top-level row the
        // view's own Left applies.
        if (current.isValid() && current.column() == 0 && current.parent().isValid()) {
            AHandled = true;
            SendMsgToObject(this, AM_GotoNeighborNode, reinterpret_cast<qintptr>(NodeOf(current.parent())), 0, true);
        }
        break;
    default:
        break;
    }
}

// Incremental search ----------------------------------------------------------------------------

bool TDocNavFrame::TitleMatches(const QString& ATitle, const QString& ATyped)
{
    return DocNavMatch::TitleMatches(ATitle, ATyped, FInitReq.Lookup());
}

void TDocNavFrame::KeyboardSearch(const QString& AText)
{
    // An empty text ends the running search.
    if (AText.isEmpty()) {
        FSearchText.clear();
        FSearchClock.invalidate();
        return;
    }
    // A key typed within the application's keyboard interval extends the text; a later key starts
    // over.
    const bool goOn = FSearchClock.isValid() && FSearchClock.elapsed() <= QApplication::keyboardInputInterval();
    FSearchClock.restart();
    FSearchText = goOn ? FSearchText + AText : AText;
    const DocNavMatch::TTitleMatcher matcher(FSearchText, FInitReq.Lookup());
    // The index is rebuilt from the visible rows, top to bottom, after any change dropped it.
    if (FTitleIndex.IsEmpty()) {
        QString scratch;
        for (QModelIndex row = FModel->index(0, 0); row.isValid(); row = FTree->indexBelow(row))
            FTitleIndex.Add(NodeOf(row), ShownTitle(*NodeOf(row), scratch));
    }
    const qsizetype count = FTitleIndex.Count();
    // A new search starts past the current row; a longer text may still
    // match the current one. A current row the tree does not show is tried
    // on its own before the rows from the top.
    const QModelIndex current = FTree->currentIndex().siblingAtColumn(0);
    qsizetype start = current.isValid() ? FTitleIndex.IndexOf(NodeOf(current)) : 0;
    if (start < 0) {
        QString scratch;
        if (goOn && matcher.Matches(ShownTitle(*NodeOf(current), scratch))) {
            TVirtualTreeHelper::FocusAndSelect(FTree, current);
            return;
        }
        start = count;
    }
    // With 10 rows and the current at 4, a new search tries 5 to 9 and then 0 to 3; a continued
    // search tries 4 first, then 5 to 9 and 0 to 3. A current row missing from the index sets
    // start to count, so the walk runs 0 to 9 once.
    qsizetype pos = goOn ? start : start + 1;
    bool wrapped = false;
    for (;;) {
        if (pos >= count) {
            // An empty index ends the search, as does reaching the end a second time.
            if (wrapped || count == 0)
                return;
            wrapped = true;
            pos = 0;
        }
        if (FTitleIndex.Matches(pos, matcher)) {
            TVirtualTreeHelper::FocusAndSelect(FTree, IndexOf(static_cast<const TbwTreeNode*>(FTitleIndex.Row(pos))));
            return;
        }
        // Round once: up to the start, or past the first row when that is
        // where a new search started.
        if (++pos == std::max<qsizetype>(start, 1) && wrapped)
            return;
    }
}

// Messages ------------------------------------------------------------------------------------------

void TDocNavFrame::GotoNeighbor(TbwMessage& AMsg)
{
    TbwTreeNode* node = reinterpret_cast<TbwTreeNode*>(AMsg.WParam);
    // A node pointer from the message is used only when it belongs to this tree.
    if (node && !IsOwnNode(node))
        return;
    if (!node) {
        TbwTreeNode* focused = nullptr;
        if (!HasFocNode(&focused))
            return;
        // Without a node, LParam 1 steps backward without loading and any other value steps
        // forward with loading.
        node = StepNode(focused, AMsg.LParam != 1, AMsg.LParam != 1);
        if (!node)
            return;
    }
    FocusAndSelect(node);
}

void TDocNavFrame::LocateNode(const QString& ADbGuid, qint32 ANodeId)
{
    TbwTreeNode* node = nullptr;
    // Loads and expands on the way, then asks the form to show the document tree.
    if (!FindKenNode(QUuid::fromString(ADbGuid), ANodeId, true, node) || !node)
        return;
    FocusAndSelect(node);
    if (FForm)
        SendMsgToObject(FForm, AM_ShowDocTree, 0, 0, true);
}

void TDocNavFrame::FieldChanged(TbwMessage& AMsg)
{
    TbwTreeNode* node = nullptr;
    // Searched without loading, so rows never read are not loaded just to be updated.
    if (!FindKenNode(QUuid::fromString(AMsg.Param(QStringLiteral("DBGID")).toString()),
                     AMsg.Param(QStringLiteral("NodeId")).toInt(), false, node) ||
        !node)
        return;
    const QString field = AMsg.Param(QStringLiteral("FieldName")).toString();
    WriteNodeText(*KenNode(node), field, AMsg.Param(QStringLiteral("NewValue")).toString());
    FillCells(*node, *KenNode(node));
    FModel->NodeChanged(node);
}

void TDocNavFrame::ReloadFocusedNode()
{
    TbwTreeNode* node = nullptr;
    TKenNode* kn = nullptr;
    if (!HasFocNode(&node, &kn) || !kn || !kn->FOwnerDBDM)
        return;
    // The node's record is reread from its base and the row's cells refilled.
    FLoader->ReloadNode(*node);
    FillCells(*node, *kn);
    // The form forgets the descendants before the reset below frees them; the child count is read
    // from the base again, so the subtree reloads on demand.
    if (FForm)
        FForm->ForgetTreeNodes([this, node](const void* ANode) { return IsNodeBelow(ANode, node); });
    FModel->ResetChildren(node, kn->FOwnerDBDM->GetChildCount(kn->FNodeID, true));
    FModel->NodeChanged(node);
    NeedSyncDoc();
}

void TDocNavFrame::WndProc(TbwMessage& AMsg)
{
    switch (AMsg.MsgId) {
    case AM_NotebaseOpened:
        FirstLoad();
        break;
    case AM_FocusFirstNode: {
        const QModelIndex first = FModel->index(0, 0);
        TVirtualTreeHelper::FocusAndSelect(FTree, first);
        FocusDocTree();
        break;
    }
    case AM_NotebaseClosing:
        FInitReq.Free();
        Clear();
        // The nonzero result answers the closing notebase.
        AMsg.Result = 1;
        break;
    case AM_FieldChanged:
        FieldChanged(AMsg);
        break;
    case AM_GotoNeighborNode:
        GotoNeighbor(AMsg);
        break;
    case AM_LocateNode:
        LocateNode(AMsg.Param(QStringLiteral("DBID")).toString(), AMsg.Param(QStringLiteral("NodeId")).toInt());
        break;
    case AM_OpenDocNode:
        if (auto* node = reinterpret_cast<TbwTreeNode*>(AMsg.WParam); node && IsOwnNode(node))
            OpenDocNode(node);
        break;
    case AM_ExtTextTo: {
        auto* base = dynamic_cast<TDocbaseDM*>(VarToObject(AMsg.Param(QStringLiteral("DocbaseDM"))));
        if (base)
            LocateNode(DbGuidText(base->DBGuid()), AMsg.Param(QStringLiteral("NodeId")).toInt());
        // The node is located and the editor synced before the message itself reaches the editor,
        // passed on 50 ms later with its parameters.
        SyncNodeEditor();
        DelayedMsgMngr().PostDelayedMsg(QStringLiteral("KenNodeEditor"), AMsg.MsgId, AMsg.WParam, AMsg.LParam, 50,
                                        AMsg.TakeParams());
        break;
    }
    case AM_ReloadFocusedNode:
        ReloadFocusedNode();
        break;
    case AM_WakeUp:
        WakeUp();
        break;
    default:
        // Anything unknown goes to the commands, and what they decline to the host.
        if (!FCmds || !FCmds->HandleMessage(AMsg))
            TbwMsgHost<QWidget>::WndProc(AMsg);
    }
}

// IDocNavigator -----------------------------------------------------------------------------------

bool TDocNavFrame::OpenKenNode(const QString& ADbGuid, qint64 ANodeId)
{
    TbwTreeNode* node = nullptr;
    // NodeIdFrom turns the 64-bit id into the tree's node id.
    if (!FindKenNode(QUuid::fromString(ADbGuid), NodeIdFrom(ANodeId), true, node) || !node)
        return false;
    OpenNode(node);
    return true;
}

bool TDocNavFrame::HasFocNode() const
{
    return HasFocNode(nullptr);
}

QString TDocNavFrame::FocusedDbGuid() const
{
    TKenNode* node = nullptr;
    HasFocNode(nullptr, &node);
    return BaseGuidText(node);
}

qint64 TDocNavFrame::FocusedNodeId() const
{
    TKenNode* node = nullptr;
    HasFocNode(nullptr, &node);
    return node ? node->FNodeID : 0;
}

void* TDocNavFrame::FindLoadedNode(const QString& ADbGuid, qint64 ANodeId)
{
    const QUuid guid = QUuid::fromString(ADbGuid);
    // A null GUID, or an id outside the 32-bit range, gives no node; only loaded rows are
    // searched.
    if (guid.isNull() || ANodeId < INT_MIN || ANodeId > INT_MAX)
        return nullptr;
    return GetNodeByIds(guid, static_cast<qint32>(ANodeId));
}

bool TDocNavFrame::IsNodeBelow(const void* ANode, const void* AAncestor) const
{
    if (!ANode || !AAncestor || !IsOwnNode(ANode))
        return false;
    // Strict descendants only; the node itself is not below itself.
    for (auto* p = static_cast<const TbwTreeNode*>(ANode)->Parent(); p; p = p->Parent())
        if (p == AAncestor)
            return true;
    return false;
}

void TDocNavFrame::FocusTreeNode(void* ANode)
{
    auto* node = static_cast<TbwTreeNode*>(ANode);
    // The root, foreign pointers and the node already current are left alone.
    if (node && !node->IsRoot() && IsOwnNode(node) && NodeOf(FTree->currentIndex()) != node)
        FocusAndSelect(node);
}

void TDocNavFrame::OpenNeighborNode(void* ANode, bool ANext)
{
    // A node that is not this tree's beeps.
    if (!IsOwnNode(ANode))
        RaiseBeep();
    OpenNeighborNode(static_cast<TbwTreeNode*>(ANode), ANext);
}
