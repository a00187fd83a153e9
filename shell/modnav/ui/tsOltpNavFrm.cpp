/*
 * Shows the tool modules of the common resources database as a one-column tree in the main
 * window's tools page, and opens the chosen module in a content tab of the owning TTesselForm.
 * RegisterFrameMaker installs a maker that builds the frame into the page sheet and routes the
 * form's tools shortcuts to IsShortCut. Each AM_NotebaseOpened message reloads the tree: LoadTree
 * empties the model and loads it through TbwTreeLoader, and ExpandLoaded fetches and expands the
 * folders breadth first. Enter toggles a folder, while double-click, F3, the popup menu and the
 * AM_ToToolsNav message all go through _OpenModule. That method toggles folders and reuses a
 * module's existing tab.
 */
#include "shell/modnav/ui/tsOltpNavFrm.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QVBoxLayout>
#include <vector>

#include "common/app/bwAppContext.h"
#include "common/base/bwExc.h"
#include "common/mls/bwMls.h"
#include "common/msg/bwAppMsgs.h"
#include "common/ui/mls/bwAction.h"
#include "common/ui/pictures/bwPictures.h"
#include "common/ui/tree/bwTreeLoader.h"
#include "common/ui/tree/bwTreeModel.h"
#include "common/ui/util/bwEnterAsTab.h"
#include "common/ui/util/bwUiUtils.h"
#include "editor/framework/ui/tsEditorDM.h"
#include "editor/framework/ui/tsEditorSheet.h"
#include "shell/main/ui/tsTesselFm.h"
#include "store/notebase/tsNotebaseDM.h"

namespace {

// The frame uses this name both as its Qt object name and to register and unregister itself as a
// message target.
const char* const STargetName = "OltpNavFrame";

// The module table is tiny; a deeper tree or more nodes than this can only
// come from a damaged table (a parent cycle), whose walk must still end.
constexpr int MaxModuleDepth = 16;
constexpr int MaxModuleNodes = 1000;

}  // namespace

// The tree: Enter toggles folders, double-click opens ------------------------------

class TOltpTree final : public QTreeView {
public:
    TOltpTree(TOltpNavFrame* AFrame) : QTreeView(AFrame), FFrame(AFrame) {}

protected:
    void keyPressEvent(QKeyEvent* AEvent) override
    {
        // Only Enter or Return with no modifier is taken over; any other key, or Enter with a
        // modifier, goes to QTreeView's own handling.
        if ((AEvent->key() == Qt::Key_Return || AEvent->key() == Qt::Key_Enter) &&
            AEvent->modifiers() == Qt::NoModifier) {
            AEvent->accept();
            // On a node with children the key flips its expanded state; on a leaf, or with no
            // current row, it only beeps, so Enter never opens a module.
            GuardCall([this] {
                const QModelIndex index = currentIndex();
                if (index.isValid() && model()->hasChildren(index))
                    setExpanded(index, !isExpanded(index));
                else
                    Beep();
            });
            return;
        }
        QTreeView::keyPressEvent(AEvent);
    }

    void mouseDoubleClickEvent(QMouseEvent* AEvent) override
    {
        AEvent->accept();
        // The row under the pointer is opened, not the current row; a click on empty space gives
        // an invalid index.
        const QModelIndex index = indexAt(AEvent->position().toPoint());
        GuardCall([this, index] {
            if (!index.isValid())
                RaiseBeep();
            FFrame->_OpenModule(FFrame->FModel->NodeOf(index));
        });
    }

private:
    // The friend declaration in the frame lets the tree reach its model and _OpenModule through
    // this pointer.
    TOltpNavFrame* FFrame;
};

// Making and registering ---------------------------------------------------------

void TOltpNavFrame::RegisterFrameMaker()
{
    // The maker adds a zero-margin vertical layout only when the sheet has none, so a sheet with
    // its own layout keeps it.
    TTesselForm::SetFrameMaker(TTesselForm::nfToolsNav, [](TTesselForm& AForm, QWidget* ASheet) -> QWidget* {
        auto* frame = new TOltpNavFrame(&AForm, ASheet);
        auto* layout = ASheet->layout();
        if (!layout) {
            layout = new QVBoxLayout(ASheet);
            layout->setContentsMargins(0, 0, 0, 0);
        }
        layout->addWidget(frame);
        frame->show();
        // The form passes its tools-page keys here; the return value tells whether one of the
        // frame's actions consumed the key.
        AForm.SetShortCutHandler(TTesselForm::scToolsNav, frame,
                                 [frame](QKeyEvent* AKey) { return frame->IsShortCut(AKey); });
        return frame;
    });
}

TOltpNavFrame::TOltpNavFrame(TTesselForm* AForm, QWidget* AParent)
    : TbwMsgHost<QWidget>(AParent), FForm(AForm), FLoader(std::make_unique<TbwTreeLoader>())
{
    setObjectName(QLatin1String(STargetName));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    // The model has one column, bound to FC_NAME, which the loader's query builds from the
    // module's element.
    FModel = new TbwTreeModel(1, this);
    FModel->ColumnDynProps(0).SetValue(QStringLiteral("FieldName"), QStringLiteral("FC_NAME"));
    FModel->SetHeader(0, MlsInst()->Stdt(QStringLiteral("404\\OltpTreeCap")));
    FModel->SetImageProvider([](int AIndex) { return Pictures::Node(AIndex); });

    FTree = new TOltpTree(this);
    FTree->setObjectName(QStringLiteral("vstOltpTree"));
    FTree->setModel(FModel);
    FTree->setUniformRowHeights(true);
    FTree->setDragEnabled(false);
    FTree->setSelectionMode(QAbstractItemView::SingleSelection);
    FTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Folders toggle on double-click only through _OpenModule.
    FTree->setExpandsOnDoubleClick(false);
    FTree->header()->resizeSection(0, 252);
    FTree->setContextMenuPolicy(Qt::CustomContextMenu);
    SetNoEnterToTab(FTree, true);
    layout->addWidget(FTree);

    // Each level is read by parent id, ordered by FN_SIBORD; FC_NAME is the element with a
    // text-code section prefixed, so OnFillNode can translate it.
    FLoader->NodeRecSQL = QStringLiteral(
        "select FN_MODULEID, FN_PMODULEID, '505\\'||FC_ELEMENT AS FC_NAME,FN_NODETYPE, FN_ICONINDEX,  FC_PARAM, "
        "FN_SIBORD, FN_TAG from TB_MODULE where FN_PMODULEID=? order by FN_PMODULEID,FN_SIBORD");
    // Yields 1 when any module has the given parent and 0 otherwise, so children are detected
    // without being counted.
    FLoader->ChCountSQL = QStringLiteral(
        "select case when exists(select 1 from TB_MODULE where FN_PMODULEID=?) then 1  else 0  end");
    // Columns map by position: 0 module id to Key, 2 translated name to the only cell, 3 node type
    // to Data (compared with LastFolderType when opening), 4 icon index to ImageIndex.
    FLoader->OnFillNode = [](TbwTreeNode& ANode, const TbwTreeRow& ARow) {
        ANode.Key = ARow.Value(0).toLongLong();
        ANode.Cells = {MlsInst()->Stdt(ARow.Value(2).toString())};
        ANode.Data = ARow.Value(3).toInt();
        ANode.ImageIndex = ARow.Value(4).toInt();
    };
    FLoader->SetTargetTree(FModel);

    // F3 opens the focused node; because the action is in FActions, IsShortCut can fire it from
    // the form's shortcut handler too.
    auto* open = new TbwAction(QStringLiteral("301\\0323"), QString(), this, true);
    open->setObjectName(QStringLiteral("actOpenModule"));
    open->setShortcut(QKeySequence(Qt::Key_F3));
    connect(open, &QAction::triggered, this, [this] { GuardCall([this] { OpenFocused(); }); });
    auto* search = new TbwAction(this);
    search->setObjectName(QStringLiteral("actToSearchSheet"));
    search->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_F));
    // Ctrl+F asks the form to show its search sheet; without a form nothing happens.
    connect(search, &QAction::triggered, this, [this] {
        if (FForm)
            SendMsgToObject(FForm, AM_ShowSearch, 0, 0, true);
    });
    FActions = {open, search};

    auto* popup = new QMenu(this);
    popup->setObjectName(QStringLiteral("ppmOltpTree"));
    popup->addAction(open);
    // A right-click on a row makes that row current first, so the menu's open action works on it;
    // on empty space the current row stays as it was.
    connect(FTree, &QWidget::customContextMenuRequested, this, [this, popup](const QPoint& APos) {
        const QModelIndex index = FTree->indexAt(APos);
        if (index.isValid())
            FTree->setCurrentIndex(index);
        popup->popup(FTree->viewport()->mapToGlobal(APos));
    });

    // Registration comes once the model, tree and loader exist, since WndProc uses all of them.
    RegisterMsgTarget(QLatin1String(STargetName), this);
}

TOltpNavFrame::~TOltpNavFrame()
{
    UnregisterMsgTarget(QLatin1String(STargetName));
}

QTreeView* TOltpNavFrame::Tree() const
{
    return FTree;
}

bool TOltpNavFrame::IsShortCut(QKeyEvent* AKey)
{
    // The whole key with its modifiers is compared, so F3 matches but Shift+F3 does not; actions
    // without a shortcut are skipped, and the first match fires.
    const QKeySequence pressed(AKey->keyCombination());
    for (TbwAction* action : std::as_const(FActions))
        if (!action->shortcut().isEmpty() && action->shortcut() == pressed) {
            action->trigger();
            return true;
        }
    return false;
}

// Loading -------------------------------------------------------------------------

void TOltpNavFrame::LoadTree()
{
    // The model and loader are reset before the loader is pointed at the common resources
    // database, so a reload never keeps nodes from an earlier load.
    CloseNoteBase();
    FLoader->SetDatabase(AppContext::ComResDB());
    FLoader->LoadTree(nullptr, 0, false);
    ExpandLoaded();
    FLoader->UninitLoader();
    // The first top-level row becomes current unless some row already is, which gives the keyboard
    // a starting point.
    if (FModel->rowCount() > 0 && !FTree->currentIndex().isValid())
        FTree->setCurrentIndex(FModel->index(0, 0));
}

// The walk starts from the top-level nodes already loaded; each folder taken from the queue is
// fetched in full and expanded, and its children are queued.
void TOltpNavFrame::ExpandLoaded()
{
    // Breadth first; a node whose module id one of its ancestors already has
    // is not expanded, so a parent cycle adds one level and stops.
    std::vector<TbwTreeNode*> queue;
    for (int i = 0; i < FModel->Root()->LoadedChildCount(); ++i)
        queue.push_back(FModel->Root()->Child(i));
    // The walk also ends once MaxModuleNodes nodes are queued; nodes at depth MaxModuleDepth or
    // deeper are queued but never expanded.
    for (size_t next = 0; next < queue.size() && queue.size() < MaxModuleNodes; ++next) {
        TbwTreeNode* node = queue[next];
        if (node->ChildCount <= 0 || node->Level() >= MaxModuleDepth)
            continue;
        bool cycle = false;
        // Example: if a row under module 9 repeats module 7, an ancestor of 9, that second 7 is
        // shown but never expanded.
        for (TbwTreeNode* up = node->Parent(); up && !up->IsRoot() && !cycle; up = up->Parent())
            cycle = up->Key == node->Key;
        if (cycle)
            continue;
        FModel->FetchAll(node);
        FTree->expand(FModel->IndexOf(node));
        for (int i = 0; i < node->LoadedChildCount(); ++i)
            queue.push_back(node->Child(i));
    }
}

bool TOltpNavFrame::CloseNoteBase()
{
    // Drops every node under the root; the result is always true.
    FModel->ResetChildren(FModel->Root());
    FLoader->UninitLoader();
    return true;
}

// Finding and opening ------------------------------------------------------------

TbwTreeNode* TOltpNavFrame::_FindNodeById(qint64 AModuleId) const
{
    // This is a depth-first search with an explicit stack; children are pushed last-first so they
    // pop in tree order, only loaded children are searched, and the root itself never matches.
    std::vector<TbwTreeNode*> stack{FModel->Root()};
    while (!stack.empty()) {
        TbwTreeNode* node = stack.back();
        stack.pop_back();
        if (!node->IsRoot() && node->Key == AModuleId)
            return node;
        for (int i = node->LoadedChildCount() - 1; i >= 0; --i)
            stack.push_back(node->Child(i));
    }
    return nullptr;
}

TbwTreeNode* TOltpNavFrame::FocusedNode() const
{
    return FModel->NodeOf(FTree->currentIndex());
}

void TOltpNavFrame::OpenFocused()
{
    TbwTreeNode* node = FocusedNode();
    if (!node || node->IsRoot())
        RaiseBeep();
    _OpenModule(node);
}

void TOltpNavFrame::_OpenModule(TbwTreeNode* ANode)
{
    if (!ANode || ANode->IsRoot() || !FForm)
        RaiseBeep();
    TTesselForm& form = *FForm;
    // A node that already has a tab only gets it activated, so opening a module again reuses its
    // tab.
    int tab = form.FindTabByNode(ANode);
    if (tab < 0) {
        const int type = ANode->Data.toInt();
        // Node types up to LastFolderType are folders and toggle instead of opening; e.g. type 39
        // toggles, while type 40 gets a sheet.
        if (type <= LastFolderType) {
            const QModelIndex index = FModel->IndexOf(ANode);
            FTree->setExpanded(index, !FTree->isExpanded(index));
            return;
        }
        TEditorDM* module = EditorDM();
        if (!module)
            RaiseBeep();
        TEditorSheet* sheet = module->NewSheet(type);
        try {
            sheet->OpenContent(TNotebaseDM::Instance(), 0, 0);
        } catch (...) {
            // A sheet that could not open is not left without a tab.
            module->CloseEdtrSheet(sheet);
            throw;
        }
        // The tab's caption is the node's translated name, and the tab keeps the node, which
        // FindTabByNode matches on later opens.
        tab = form.NewContTab(ANode->Cell(0).toString(), ANode, sheet);
    }
    form.ActivateContTab(tab);
}

// Messages -------------------------------------------------------------------------

void TOltpNavFrame::WndProc(TbwMessage& AMsg)
{
    switch (AMsg.MsgId) {
    // Every notebase open rebuilds the module tree.
    case AM_NotebaseOpened:
        LoadTree();
        break;
    case AM_ToToolsNav: {
        // The sender names the module by its FN_MODULEID in MdlNodeId; only loaded nodes are
        // searched, and the first match is opened.
        TbwTreeNode* node = _FindNodeById(AMsg.Param(QStringLiteral("MdlNodeId")).toLongLong());
        Verify(node != nullptr, QStringLiteral("nd cann't be nil"));
        _OpenModule(node);
        break;
    }
    default:
        TbwMsgHost<QWidget>::WndProc(AMsg);
    }
}
