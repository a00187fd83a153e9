/*
 * Implements the commands of a document navigator tree. It builds the frame's actions, menus and
 * tool buttons, keeps their enabled state in step with the focused node and the clipboard, and
 * carries out inserting, pasting, linking, cloning, moving and deleting nodes, deleting or
 * exporting a node body, drag and drop, and three application messages. Most tree operations work
 * in two steps: first they choose and write the place in a docbase (PlaceNewNode or
 * TargetDocbaseOf, then the base's own calls), and then AttachTreeNode mirrors the result into the
 * frame's tree model. The insert submenus record a position in FCurPos4NewNode, which InsertTyped
 * reads later. Drop stores a pending target, dragged node and mode that DropChosen reads and
 * clears. Two hooks shared by the whole process, gSaveFileAsker and gImportHandler, can replace
 * the save dialog and the handling of imported files.
 */
#include "shell/docnav/ui/tsDocNavCmds.h"

#include <QClipboard>
#include <QCursor>
#include <QFile>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPen>
#include <QTreeView>
#include <QUrl>
#include <memory>

#include "common/base/bwExc.h"
#include "common/base/bwLogger.h"
#include "common/blob/bwBlobRW.h"
#include "common/msg/bwAppMsgs.h"
#include "common/msg/bwDelayedMsg.h"
#include "common/msg/bwGenMsg.h"
#include "common/mls/bwMls.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/ui/mls/bwAction.h"
#include "common/ui/pictures/bwPictures.h"
#include "common/ui/util/bwSysUi.h"
#include "common/ui/tree/bwTreeModel.h"
#include "common/ui/tree/bwVirtualTrees.h"
#include "common/util/bwSys.h"
#include "common/util/bwSysStr.h"
#include "editor/clipsnap/tsClipSnap.h"
#include "shell/docnav/ui/tsDocNavFrm.h"
#include "shell/main/ui/tsTesselFm.h"
#include "store/docbase/tsDocbaseDM.h"
#include "store/node/tsKenNode.h"
#include "store/notebase/tsDbIdentity.h"
#include "store/notebase/tsNotebaseDM.h"
#include "store/ui/node/tsNodeClipboard.h"

namespace {

// Types a user creates, and types the notebase's top level may hold.
constexpr TNodeTypes CreatableTypes = TNodeTypes::Range(1, 10) + TNodeTypes{ntFolderAnch};
// Node types allowed at the top level when an existing node is pasted, moved or linked there.
// CheckChildTypes checks against this set when there is no parent record and AForCreate is false.
constexpr TNodeTypes RootTypes =
    TNodeTypes::Range(1, 10) + TNodeTypes{ntFolderAnch, ntNodeShortCut, ntKbAnch, ntTempCont, ntRecycleBin};
// Longest title taken from a clipboard or dropped text for a new node, used by DefaultTitle,
// PasteAsNode and NewNodeFromText.
constexpr int MaxTitleLen = 64;
// Longest title taken from the clipboard text when rich content is pasted as a new document.
constexpr int MaxContentTitleLen = 126;
// Milliseconds between opening a new node and posting AM_DeferredPaste to the editor frame.
constexpr int DeferredPasteMs = 500;

// What a drag out of a navigator carries besides the node record: which
// navigator it came from.
const QString SOwnDragMime = QStringLiteral("application/x-vellumbook-docnav-drag");

// Set through SetSaveFileAsker. When it is empty, ExportBody falls back to AskSaveFileName.
TDocNavCmds::TSaveFileAsker gSaveFileAsker;
// Called by FilesDropped when the message asks for custom handling. When it is empty, such a drop
// does nothing.
TDocNavCmds::TImportHandler gImportHandler;

TNotebaseDM* Notebase()
{
    return TNotebaseDM::Instance();
}

// True for the attach modes the tree helper counts as attaching under the reference node rather
// than beside it.
bool IsChildMode(int AMode)
{
    return TVirtualTreeHelper::AttachAsChild(AMode);
}

// The rules of a node type that has none raise: such a parent takes nothing.
bool SafeCanHasChild(const TKenNode* ANode, TNodeTypes ATypes)
{
    // Only EbwException is turned into false; any other exception passes on to the caller.
    bool result = false;
    try {
        result = ANode && ANode->CanHasChild(ATypes);
    } catch (const EbwException&) {
        result = false;
    }
    return result;
}

// Same guard as SafeCanHasChild, but asks whether the user may create such a child rather than
// hold one.
bool SafeCanCreateChild(const TKenNode* ANode, TNodeTypes ATypes)
{
    bool result = false;
    try {
        result = ANode && ANode->CanCreateChild(ATypes);
    } catch (const EbwException&) {
        result = false;
    }
    return result;
}

bool MayHaveChildren(const TKenNode* ANode)
{
    // Probes the type numbers 1 to 47 one at a time and stops at the first type the node accepts.
    // UpdateActions uses this to enable "paste as child" without knowing the type on the
    // clipboard.
    for (int t = 1; t < 48; ++t)
        if (SafeCanHasChild(ANode, TNodeTypes{t}))
            return true;
    return false;
}

// The first line of a text that is not all blanks, trimmed; cut to AMaxLen
// characters (0: no limit), a longer line ending in "...".
QString FirstLine(const QString& AText, int AMaxLen)
{
    const QString line = FirstTextLine(AText, QString());
    // Any AMaxLen of 3 or less, not only 0, leaves the line uncut. For example, 64 cuts a longer
    // line through LeftCut.
    return AMaxLen > 3 ? LeftCut(line, AMaxLen, true) : line;
}

QString ClipboardFirstLine(int AMaxLen)
{
    // The first non-blank clipboard line, with the same length rule as FirstLine.
    return FirstLine(GetFirstLineFromClipBoard(QString()), AMaxLen);
}

// A file name the user may keep: no path separators, no characters a
// file system refuses, no control characters.
QString CleanFileName(const QString& AName)
{
    // ToValidFileName runs first. The loop then also replaces control characters and ':' with '_'.
    QString name = ToValidFileName(AName);
    for (QChar& c : name)
        if (c.category() == QChar::Other_Control || c == u':')
            c = u'_';
    name = name.trimmed();
    // A name that trims to nothing, "." or ".." becomes "_". For example, "  ..  " trims to ".."
    // and is returned as "_".
    if (name.isEmpty() || name == QStringLiteral(".") || name == QStringLiteral(".."))
        name = QStringLiteral("_");
    return name;
}

// The tree node of a message parameter.
TbwTreeNode* ParamNode(TbwMessage& AMsg, const QString& AName)
{
    // The parameter carries a pointer packed into a variant, and the cast does no check. The
    // message handlers test the result with IsOwnNode before using it.
    return static_cast<TbwTreeNode*>(VarToPointer(AMsg.Param(AName)));
}

} // namespace

TDocNavCmds::TSaveFileAsker TDocNavCmds::SetSaveFileAsker(TSaveFileAsker AAsker)
{
    // Returns the hook it replaces, so a caller can put it back later.
    return std::exchange(gSaveFileAsker, std::move(AAsker));
}

// Same exchange as SetSaveFileAsker, for the import hook used by FilesDropped.
TDocNavCmds::TImportHandler TDocNavCmds::SetImportHandler(TImportHandler AHandler)
{
    return std::exchange(gImportHandler, std::move(AHandler));
}

TDocNavCmds::TDocNavCmds(TDocNavFrame* AFrame) : QObject(AFrame), FFrame(AFrame)
{
    setObjectName(QStringLiteral("DocNavCmds"));
    // Order matters: BuildMenus and BuildButtons look actions up by name through Act, and Act
    // returns null for a name that NewAction has not made yet.
    BuildActions();
    BuildMenus();
    BuildButtons();
    QTreeView* tree = FFrame->DocTree();
    // Moving the current row re-evaluates every action's enabled state.
    connect(tree->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { GuardCall([this] { UpdateActions(); }); });
    connect(tree, &QWidget::customContextMenuRequested, this, [this](const QPoint& APos) {
        GuardCall([&] {
            // A right-click on a row focuses and selects that row first, so the popup acts on it.
            // A click on empty space keeps the old focus.
            const QModelIndex index = FFrame->DocTree()->indexAt(APos);
            if (index.isValid())
                TVirtualTreeHelper::FocusAndSelect(FFrame->DocTree(), index);
            UpdateActions();
            FPopup->popup(FFrame->DocTree()->viewport()->mapToGlobal(APos));
        });
    });
    // A clipboard change can enable or disable the paste actions. The repaint lets the cut-node
    // drawing follow the clipboard.
    connect(QGuiApplication::clipboard(), &QClipboard::dataChanged, this, [this] {
        GuardCall([this] {
            UpdateActions();
            FFrame->DocTree()->viewport()->update();
        });
    });
    // The actPos* actions are made in BuildMenus, so this first refresh must come after it.
    UpdateActions();
}

TDocNavCmds::~TDocNavCmds() = default;

// Actions, menus and buttons ----------------------------------------------------------------

QAction* TDocNavCmds::NewAction(const char* AName, const QString& ACaption, const QString& AHint,
                                const QKeySequence& AKey, const std::function<void()>& AWork)
{
    // The action's parent is the frame, which lets Act find it as a direct child.
    auto* action = new TbwAction(ACaption, AHint, FFrame);
    action->setObjectName(QLatin1String(AName));
    // Only actions with a key are added to the frame. Their shortcut context limits the key to the
    // frame and its child widgets.
    if (!AKey.isEmpty()) {
        action->setShortcut(AKey);
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        FFrame->addAction(action);
    }
    if (AWork)
        connect(action, &QAction::triggered, this, [this, AWork] {
            // While a title is being edited, triggers are ignored, so keys such as Delete or
            // Insert do not act on the tree.
            if (FFrame->TitleEditing())
                return;
            // The work and the refresh of action states run as two separate GuardCall steps.
            GuardCall(AWork);
            GuardCall([this] { UpdateActions(); });
        });
    return action;
}

QAction* TDocNavCmds::Act(const char* AName) const
{
    // The search covers direct children of the frame only. Items of the drop menu are children of
    // that menu, so Act never returns them.
    return FFrame->findChild<QAction*>(QLatin1String(AName), Qt::FindDirectChildrenOnly);
}

void TDocNavCmds::BuildActions()
{
    // Insert adds an RVF document after the focused node; with nothing focused, it adds one as the
    // last child of the root.
    NewAction("actInsertSibling", QString(), QStringLiteral("401\\actInsertSibling"), QKeySequence(Qt::Key_Insert),
              [this] {
                  TbwTreeNode* node = Focused();
                  InsertNewNode(node, node ? amInsertAfter : amAddChildLast, QString(), ntDocRVF);
              });
    NewAction("actInsertChildEx", QString(), QStringLiteral("401\\actDataInsert2"),
              QKeySequence(Qt::CTRL | Qt::Key_Insert), [this] { ShowInsertMenu(); });
    // Each entry yields an action that inserts its node type at the position last recorded in
    // FCurPos4NewNode.
    const struct {
        const char* Name;
        const char* Caption;
        int Type;
    } types[] = {{"actFmtRvf", "505\\DocRVF", ntDocRVF},
                 {"actFmtMht", "505\\DocMHT", ntDocMHT},
                 {"actFmtIeImg", "505\\DocImage", ntDocImage},
                 {"actFmtExt", "505\\DocExt", ntDocExt},
                 {"actFldrAnch", "505\\FolderAnch", ntFolderAnch}};
    for (const auto& t : types) {
        // The type is copied per entry so that each lambda captures its own value.
        const int type = t.Type;
        NewAction(t.Name, QLatin1String(t.Caption), QString(), {}, [this, type] { InsertTyped(type); });
    }
    // Ctrl+C, Ctrl+L and Ctrl+X all go through the node clipboard record. Only its mode differs:
    // copy, link or cut.
    NewAction("actCopyBranch", QStringLiteral("423\\actCopyBranch"), QString(), QKeySequence(Qt::CTRL | Qt::Key_C),
              [this] { CopyToClipboard(ncmCopyNode); });
    NewAction("actCutBranch", QStringLiteral("423\\actCutBranch"), QString(), QKeySequence(Qt::CTRL | Qt::Key_X),
              [this] { CutBranch(); });
    NewAction("actCopyAsLink", QStringLiteral("423\\actCopyAsLink"), QString(), QKeySequence(Qt::CTRL | Qt::Key_L),
              [this] { CopyToClipboard(ncmCopyLink); });
    NewAction("actCopyCellText", QStringLiteral("423\\actCopyCellText"), QString(),
              QKeySequence(Qt::CTRL | Qt::Key_T), [this] { CopyCellText(); });
    NewAction("actPasteBefore", QStringLiteral("423\\actPasteBefore"), QString(), {},
              [this] { PasteDocNode(amInsertBefore); });
    // Ctrl+V pastes after the focused node. The other paste positions are reached from the popup
    // only.
    NewAction("actPasteAfter", QStringLiteral("423\\actPasteAfter"), QString(), QKeySequence(Qt::CTRL | Qt::Key_V),
              [this] { PasteDocNode(amInsertAfter); });
    NewAction("actPasteChild", QStringLiteral("423\\actPasteChild"), QString(), {},
              [this] { PasteDocNode(amAddChildLast); });
    NewAction("actPasteCellText", QStringLiteral("423\\actPasteCellText"), QString(), {}, [this] { PasteCellText(); });
    NewAction("actSuperPaste", QStringLiteral("423\\SuperPaste"), QString(), {}, [this] { SuperPaste(); });
    NewAction("actNewFromFile", QStringLiteral("432\\Caption"), QString(), {}, [this] { NewFromFile(); });
    NewAction("actRefFldrAnch", QStringLiteral("438\\MapRefresh"), QString(), {}, [this] { RefreshFolderAnchor(); });
    // Delete asks first and moves the node to the recycle bin. Shift+Delete skips the question.
    NewAction("actDelete", QStringLiteral("401\\actDataDelete"), QStringLiteral("401\\actDataDelete2"),
              QKeySequence(Qt::Key_Delete), [this] { DeleteFocusedNode(true); });
    NewAction("actDirectlyDelete", QString(), QString(), QKeySequence(Qt::SHIFT | Qt::Key_Delete),
              [this] { DeleteFocusedNode(false); });
    NewAction("actDelBody", QStringLiteral("423\\actDelBody"), QString(), {}, [this] { DeleteBody(); });
    NewAction("actExportBody", QStringLiteral("423\\ExpBody"), QString(), {}, [this] { ExportBody(); });
    // Ctrl with an arrow key moves the focused node one step in the tree; the Move* methods do the
    // checks.
    NewAction("actLeft", QString(), QStringLiteral("401\\actNodeLeft2"), QKeySequence(Qt::CTRL | Qt::Key_Left),
              [this] { MoveLeft(); });
    NewAction("actRight", QString(), QStringLiteral("401\\actNodeRight2"), QKeySequence(Qt::CTRL | Qt::Key_Right),
              [this] { MoveRight(); });
    NewAction("actUp", QString(), QStringLiteral("401\\actNodeUp2"), QKeySequence(Qt::CTRL | Qt::Key_Up),
              [this] { MoveUp(); });
    NewAction("actDown", QString(), QStringLiteral("401\\actNodeDown2"), QKeySequence(Qt::CTRL | Qt::Key_Down),
              [this] { MoveDown(); });
}

void TDocNavCmds::BuildMenus()
{
    // The insert menu: three positions, each opening the same node types.
    FPosMenu = new QMenu(FFrame);
    FPosMenu->setObjectName(QStringLiteral("smiInsertChildEx"));
    const struct {
        const char* Name;
        const char* Caption;
        int Pos;
    } positions[] = {{"actPosBefore", "423\\actPosBefore", amInsertBefore},
                     {"actPosChild", "423\\actPosChild", amAddChildLast},
                     {"actPosAfter", "423\\actPosAfter", amInsertAfter}};
    for (const auto& p : positions) {
        auto* types = new QMenu(FFrame);
        // The submenu name comes from the position name without its "act" prefix. For example,
        // "actPosBefore" gives "smiDocTypePosBefore".
        types->setObjectName(QStringLiteral("smiDocType") + QLatin1String(p.Name).mid(3));
        // The same five type actions sit in all three submenus. What a type action does depends on
        // which submenu was opened last.
        for (const char* name : {"actFmtRvf", "actFmtMht", "actFmtIeImg", "actFmtExt", "actFldrAnch"})
            types->addAction(Act(name));
        auto* pos = new TbwAction(QLatin1String(p.Caption), QString(), FFrame);
        pos->setObjectName(QLatin1String(p.Name));
        // The data holds the attach mode for this position.
        pos->setData(p.Pos);
        pos->setMenu(types);
        const int where = p.Pos;
        // Opening a submenu records its position, which InsertTyped then reads when a type is
        // chosen from it.
        connect(types, &QMenu::aboutToShow, this, [this, where] { FCurPos4NewNode = where; });
        FPosMenu->addAction(pos);
    }
    // The menu action of FPosMenu serves as the "Insert" item of the popup and carries the caption
    // set below.
    auto* insert = FPosMenu->menuAction();
    insert->setText(MlsInst()->Stdt(QStringLiteral("401\\actDataInsert2")));

    FPopup = new QMenu(FFrame);
    FPopup->setObjectName(QStringLiteral("ppmDocNode"));
    for (const char* name : {"actCopyBranch", "actCopyCellText", "actCopyAsLink", "actCutBranch"})
        FPopup->addAction(Act(name));
    auto* paste = new QMenu(FFrame);
    paste->setObjectName(QStringLiteral("smiPasteNode"));
    paste->setTitle(MlsInst()->Stdt(QStringLiteral("423\\actPasteNode")));
    // The five paste choices share one submenu. Their enabled states come from UpdateActions.
    for (const char* name : {"actPasteBefore", "actPasteChild", "actPasteAfter", "actPasteCellText", "actSuperPaste"})
        paste->addAction(Act(name));
    FPopup->addMenu(paste);
    FPopup->addSeparator();
    FPopup->addAction(insert);
    for (const char* name : {"actNewFromFile", "actRefFldrAnch", "actDelete", "actDelBody", "actExportBody"})
        FPopup->addAction(Act(name));
    connect(FPopup, &QMenu::aboutToShow, this, [this] { GuardCall([this] { PopupAboutToShow(); }); });

    // The menu offered when a node is dropped with Ctrl: move, link or clone.
    FDropMenu = new QMenu(FFrame);
    FDropMenu->setObjectName(QStringLiteral("ppmDropNode"));
    const struct {
        const char* Name;
        const char* Caption;
    } drops[] = {{"tbiMoveNode", "423\\MoveAsNode"}, {"tbiMakeNodeLink", "423\\LinkTo"}, {"tbiCloneNode", "423\\actCloneNode"}};
    for (const auto& d : drops) {
        // These items are parented to the menu and are told apart only by object name, which
        // DndNodeDropped compares.
        auto* item = new TbwAction(QLatin1String(d.Caption), QString(), FDropMenu);
        item->setObjectName(QLatin1String(d.Name));
        FDropMenu->addAction(item);
    }
    // The chosen item goes to DropChosen, which reads the target saved by Drop.
    connect(FDropMenu, &QMenu::triggered, this, [this](QAction* AItem) { GuardCall([&] { DropChosen(AItem); }); });
}

void TDocNavCmds::BuildButtons()
{
    const struct {
        const char* Button;
        const char* Action;
    } buttons[] = {{"btnNewChild", "actInsertSibling"}, {"btnNewEx", "actInsertChildEx"}, {"btnDelete", "actDelete"},
                   {"btnLeft", "actLeft"},          {"btnRight", "actRight"},         {"btnUp", "actUp"},
                   {"btnDown", "actDown"}};
    // After the open button; the quick-access buttons follow these.
    for (const auto& b : buttons) {
        QAction* action = Act(b.Action);
        // The buttons show pictures only.
        if (action->icon().isNull())
            action->setIcon(Pictures::Neutral());
        // Buttons share the actions, so their enabled state follows UpdateActions.
        FFrame->AddToolButton(b.Button, action);
    }
}

void TDocNavCmds::PopupAboutToShow()
{
    // Refreshes the enabled states first; this method then sets only visibility, based on the
    // focused node's type.
    UpdateActions();
    const TKenNode* kn = FocusedKen();
    const int type = kn ? kn->FNodeType : 0;
    // A folder anchor offers a refresh instead of "new from file". A file shortcut shows neither.
    Act("actNewFromFile")->setVisible(type != ntFolderAnch && type != ntFileShortCut);
    Act("actRefFldrAnch")->setVisible(type == ntFolderAnch);
}

void TDocNavCmds::UpdateActions()
{
    TbwTreeNode* node = Focused();
    const TKenNode* kn = FrameKen(node);
    const bool exists = kn != nullptr;
    const int type = exists ? kn->FNodeType : 0;
    // The two bin tests differ only in the flag passed to the frame's IsInRecyBin. Most editing
    // actions test the strict form, while copy, paste as child, new from file and the moves test
    // the wider one.
    const bool strictlyInBin = exists && InBin(node, true);
    const bool inBin = exists && InBin(node, false);
    const bool ffShortcut = type == ntFolderShortCut || type == ntFileShortCut;
    const bool system = type == ntTempCont || type == ntRecycleBin;
    TbwTreeNode* parent = exists ? node->Parent() : nullptr;
    const TKenNode* parentKn = FrameKen(parent);
    const int row = exists ? node->Row() : 0;
    // prev is the sibling one row above, or null on the first row.
    TbwTreeNode* prev = exists && row > 0 ? parent->Child(row - 1) : nullptr;
    // Counts loaded children only. MoveDown fetches the rest before it checks again.
    const bool hasNext = exists && row + 1 < parent->LoadedChildCount();
    const auto set = [this](const char* AName, bool AEnabled) { Act(AName)->setEnabled(AEnabled); };

    set("actInsertSibling", !exists || !parentKn || SafeCanHasChild(parentKn, TNodeTypes{ntDocRVF}));
    set("actInsertChildEx", !exists || !strictlyInBin || SafeCanCreateChild(kn, CreatableTypes));
    set("actPosBefore", exists && !ffShortcut && !strictlyInBin);
    set("actPosAfter", exists && !ffShortcut && !strictlyInBin);
    set("actPosChild", !exists || SafeCanCreateChild(kn, CreatableTypes));
    set("actCopyBranch", exists && !inBin);
    set("actCutBranch", exists && !system);
    set("actCopyAsLink", exists && !strictlyInBin);
    // "Copy cell text" needs non-empty display text in the current cell.
    const QModelIndex current = FFrame->DocTree()->currentIndex();
    set("actCopyCellText", exists && current.isValid() && !current.data().toString().isEmpty());
    set("actPasteBefore", exists && !strictlyInBin);
    set("actPasteAfter", exists && !strictlyInBin);
    set("actPasteChild", exists && !inBin && MayHaveChildren(kn));
    // "Paste cell text" needs plain text on the clipboard, which PasteCellText reads as one line.
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    set("actPasteCellText", exists && !inBin && !ffShortcut && clip && clip->hasText());
    set("actSuperPaste", exists && !strictlyInBin && !ffShortcut);
    set("actNewFromFile", exists && !inBin && !ffShortcut);
    set("actRefFldrAnch", type == ntFolderAnch && !strictlyInBin);
    set("actDelete", exists && !system);
    set("actDirectlyDelete", exists && !system);
    set("actDelBody", exists && kn->CanHasBody() && !strictlyInBin);
    set("actExportBody", exists && kn->CanHasBody());
    // Moving left makes the node a sibling of its parent, so the grandparent must accept the
    // node's type. Without a grandparent record, Left stays off.
    const TKenNode* grand = parent ? FrameKen(parent->Parent()) : nullptr;
    set("actLeft", exists && parentKn && !inBin && grand && SafeCanHasChild(grand, TNodeTypes{type}));
    set("actRight", exists && !inBin && prev && SafeCanHasChild(FrameKen(prev), TNodeTypes{type}));
    set("actUp", exists && prev && !strictlyInBin);
    set("actDown", hasNext && !strictlyInBin);
}

// Nodes of the frame --------------------------------------------------------------------------

TbwTreeNode* TDocNavCmds::Focused() const
{
    TbwTreeNode* node = nullptr;
    // The return value of HasFocNode is not used; node stays null when no node has focus.
    FFrame->HasFocNode(&node);
    return node;
}

TKenNode* TDocNavCmds::FocusedKen() const
{
    return TDocNavFrame::KenNode(Focused());
}

TKenNode* TDocNavCmds::FrameKen(const TbwTreeNode* ANode)
{
    return TDocNavFrame::KenNode(ANode);
}

bool TDocNavCmds::InBin(const TbwTreeNode* ANode, bool AChildrenOnly) const
{
    return FFrame->IsInRecyBin(ANode, AChildrenOnly);
}

void TDocNavCmds::FocusNode(TbwTreeNode* ANode)
{
    // Null and the root are ignored, so callers can pass the result of an attach without checking
    // it.
    if (ANode && !ANode->IsRoot())
        FFrame->FocusAndSelect(ANode);
}

bool TDocNavCmds::IsCutNode(const TbwTreeNode* ANode) const
{
    TNotebaseDM* notebase = Notebase();
    const TKenNode* kn = FrameKen(ANode);
    // A cut id of 0 means nothing is cut; a node without an owner base can never be the cut one.
    if (!notebase || !kn || !kn->FOwnerDBDM || notebase->CutNodeId() == 0)
        return false;
    // The cut node is identified by both its base GUID and its node id, since ids repeat across
    // bases.
    return UniNodeId(kn->FOwnerDBDM->DBGuid(), kn->FNodeID) == notebase->CutNodeId();
}

QIcon TDocNavCmds::CutOverlay(const QIcon& AIcon)
{
    // A cut node is shown faded until it is pasted, as file managers do.
    const QPixmap base = AIcon.pixmap(16, 16);
    // An icon that gives an empty pixmap still yields a blank 16 by 16 canvas with the frame drawn
    // on it.
    QPixmap faded(base.size().isEmpty() ? QSize(16, 16) : base.size());
    faded.fill(Qt::transparent);
    QPainter painter(&faded);
    painter.setOpacity(0.4);
    painter.drawPixmap(0, 0, base);
    painter.setOpacity(1.0);
    painter.setPen(QPen(Qt::darkGray, 1, Qt::DashLine));
    // The rectangle is inset by one pixel so that its right and bottom edges fall inside the
    // pixmap.
    painter.drawRect(faded.rect().adjusted(0, 0, -1, -1));
    painter.end();
    return QIcon(faded);
}

// Where nodes go ------------------------------------------------------------------------------

TDocbaseDM* TDocNavCmds::TargetDocbaseOf(TbwTreeNode* ARef, int AAttachMode, qint32& ANodeId) const
{
    // There are three cases. With no reference, the new node goes to the notebase top, and ANodeId
    // is 0. A kenbase anchor taking a child opens that kenbase and places the node at its top,
    // again with ANodeId 0. Anything else uses the reference node's own base and id.
    TNotebaseDM* notebase = Notebase();
    Verify(notebase != nullptr);
    const TKenNode* ref = FrameKen(ARef);
    if (!ref) {
        ANodeId = 0;
        return notebase;
    }
    if (ref->FNodeType == ntKbAnch && IsChildMode(AAttachMode)) {
        // The child goes into the kenbase the anchor points at, not into the anchor's own base.
        TDocbaseDM* kenbase = notebase->PrepDocbase(ref->RefKbGuid());
        Verify(kenbase != nullptr);
        ANodeId = 0;
        return kenbase;
    }
    Verify(ref->FOwnerDBDM != nullptr);
    ANodeId = ref->FNodeID;
    return ref->FOwnerDBDM;
}

void TDocNavCmds::CheckChildTypes(TbwTreeNode* ARef, int AAttachMode, bool AForCreate, int ANodeType) const
{
    const TNodeTypes types{ANodeType};
    TbwTreeNode* parent = nullptr;
    if (ARef && !ARef->IsRoot())
        parent = IsChildMode(AAttachMode) ? ARef : ARef->Parent();
    bool ok;
    if (const TKenNode* kn = FrameKen(parent))
        ok = AForCreate ? SafeCanCreateChild(kn, types) : SafeCanHasChild(kn, types);
    else
        ok = types.IsSubsetOf(AForCreate ? CreatableTypes : RootTypes);
    if (!ok) {
        ShowWarningMls(QStringLiteral("423\\NoSuchChild"));
        Abort();
    }
}

void TDocNavCmds::ExpandRef(TbwTreeNode* ARef, int AAttachMode)
{
    // Expands only for child modes under a real node.
    if (!ARef || ARef->IsRoot() || !IsChildMode(AAttachMode))
        return;
    // All children are fetched before expanding, so a node attached at the end afterwards lands
    // after every existing child.
    FFrame->FModel->FetchAll(ARef);
    FFrame->DocTree()->expand(FFrame->IndexOf(ARef));
}

TbwTreeNode* TDocNavCmds::AttachTreeNode(TbwTreeNode* ARef, int AAttachMode, TDocbaseDM* ABase, qint32 ANodeId,
                                         bool AHasChildren)
{
    TbwTreeModel* model = FFrame->FModel;
    TbwTreeNode* parent = model->Root();
    // A row of -1 is passed for "last child" and for any position at the top other than "first
    // child".
    int row = -1;
    if (ARef && !ARef->IsRoot()) {
        switch (AAttachMode) {
        case amInsertBefore:
            parent = ARef->Parent();
            row = ARef->Row();
            break;
        case amInsertAfter:
            parent = ARef->Parent();
            row = ARef->Row() + 1;
            break;
        case amAddChildFirst:
            parent = ARef;
            row = 0;
            break;
        case amAddChildLast:
            parent = ARef;
            break;
        default:
            // amNoWhere and any other mode end here when the reference is a real node.
            RaiseUnhandledBranch(QStringLiteral("TDocNavFrame.AttachTreeNode"));
        }
    } else if (AAttachMode == amAddChildFirst) {
        row = 0;
    }
    auto record = std::make_shared<TKenNode>();
    // The record is read back from the base by id, so the tree shows what was actually stored.
    record->LoadNodeDataById(ABase, ANodeId);
    TbwTreeNode* node = model->InsertNode(parent, row, [&](TbwTreeNode& ANode) {
        TDocNavFrame::ShowRecord(ANode, record);
        // A child count of 1 is a placeholder that makes the node expandable; its real children
        // load when it is expanded.
        ANode.ChildCount = AHasChildren ? 1 : 0;
    });
    // The parent is expanded so the new node is visible, except at the root.
    if (parent != model->Root())
        FFrame->DocTree()->expand(FFrame->IndexOf(parent));
    return node;
}

QString TDocNavCmds::DefaultTitle(int ANodeType, const QString& ATitle)
{
    // A folder anchor always starts as "Unassigned", even when a title is given.
    if (ANodeType == ntFolderAnch)
        return MlsInst()->Stdt(QStringLiteral("438\\Unassigned"));
    if (!ATitle.isEmpty())
        return ATitle;
    const QString clip = ClipboardFirstLine(MaxTitleLen);
    if (!clip.isEmpty())
        return clip;
    // The counter is raised before use, so the first fallback title ends in 1. The counter is per
    // instance and never reset.
    return MlsInst()->Stdt(QStringLiteral("404\\DefNodeName")) + QString::number(++FTitlePostfix);
}

// Tree operations -------------------------------------------------------------------------------

TDocbaseDM* TDocNavCmds::PlaceNewNode(TbwTreeNode*& ARef, int& AAttachMode, bool AForCreate, int ANodeType,
                                      qint32& AParentId, qint64& AOrder)
{
    // A root reference is treated as no reference. ARef and AAttachMode are changed for the
    // caller, so its later AttachTreeNode sees the same place.
    if (ARef && ARef->IsRoot())
        ARef = nullptr;
    // The top level has no sibling to stand beside, so a sibling mode there becomes "last child".
    // For example, a null reference with amInsertAfter becomes amAddChildLast in the notebase,
    // with reference id 0.
    if (!ARef && !IsChildMode(AAttachMode))
        AAttachMode = amAddChildLast;
    CheckChildTypes(ARef, AAttachMode, AForCreate, ANodeType);
    qint32 refId = 0;
    TDocbaseDM* base = TargetDocbaseOf(ARef, AAttachMode, refId);
    // Full control of the target base is required before anything is written.
    base->CheckPriv(kpFullCtrl, true);
    bool shifted = false;
    // The base works out the sibling order and also fills in the parent id; the shifted flag is
    // not used here.
    AOrder = base->GetNodeSibOrd(refId, TVTNodeAttachMode(AAttachMode), AParentId, shifted);
    ExpandRef(ARef, AAttachMode);
    return base;
}

TbwTreeNode* TDocNavCmds::InsertNewNode(TbwTreeNode* ARef, int AAttachMode, const QString& ATitle, int ANodeType)
{
    qint32 parentId = 0;
    qint64 order = 0;
    TDocbaseDM* base = PlaceNewNode(ARef, AAttachMode, true, ANodeType, parentId, order);
    const QString title = DefaultTitle(ANodeType, ATitle);
    // The record is written to the base first; only then does the tree get a node for it.
    const qint32 id = base->NewKenNode(parentId, order, title, ANodeType);
    // A folder anchor is attached as expandable, since its content comes from its folder.
    TbwTreeNode* node = AttachTreeNode(ARef, AAttachMode, base, id, ANodeType == ntFolderAnch);
    FocusNode(node);
    if (ANodeType == ntFolderAnch) {
        const TDocNavFrame::TFolderAnchorDialog& dialog = TDocNavFrame::FolderAnchorDialog();
        // The anchor dialog is optional. When it reports a change, the focused node is reloaded.
        if (dialog && dialog(FFrame, *FrameKen(node), true))
            SendMsgToObject(FFrame, AM_ReloadFocusedNode, 0, 0, true);
    }
    return node;
}

TbwTreeNode* TDocNavCmds::InsertLinkNode(TbwTreeNode* ARef, int AAttachMode, const QString& ATitle, qint32 ATargetId,
                                         const QUuid& ATargetDb)
{
    qint32 parentId = 0;
    qint64 order = 0;
    // A link is checked as holding an ntNodeShortCut rather than creating one, so it may go where
    // the user could not create a new node of that type.
    TDocbaseDM* base = PlaceNewNode(ARef, AAttachMode, false, ntNodeShortCut, parentId, order);
    const qint32 id = base->NewLinkNode(parentId, order, ATitle, ATargetDb, ATargetId);
    // A link with target id 0, as made by AddKenbaseAnchor, is attached as expandable.
    TbwTreeNode* node = AttachTreeNode(ARef, AAttachMode, base, id, ATargetId == 0);
    FocusNode(node);
    return node;
}

TbwTreeNode* TDocNavCmds::InsertLinkNode(TbwTreeNode* ARef, int AAttachMode, TbwTreeNode* ATarget)
{
    const TKenNode* target = FrameKen(ATarget);
    if (!target || !target->FOwnerDBDM)
        RaiseBeep();
    // The link takes the target's current title.
    return InsertLinkNode(ARef, AAttachMode, target->FTitle, target->FNodeID, target->FOwnerDBDM->DBGuid());
}

TbwTreeNode* TDocNavCmds::CloneNodeTo(TbwTreeNode* ASource, TbwTreeNode* ARef, int AAttachMode)
{
    const TKenNode* src = FrameKen(ASource);
    if (!src || !src->FOwnerDBDM)
        RaiseBeep();
    if (ARef && ARef->IsRoot())
        ARef = nullptr;
    // The helper checks that the mode fits the reference index before any type or privilege check.
    TVirtualTreeHelper::CheckAttachTarget(FFrame->IndexOf(ARef), AAttachMode);
    CheckChildTypes(ARef, AAttachMode, false, src->FNodeType);
    qint32 refId = 0;
    TDocbaseDM* target = TargetDocbaseOf(ARef, AAttachMode, refId);
    target->CheckPriv(kpFullCtrl, true);
    qint32 parentId = 0;
    bool shifted = false;
    const qint64 order = target->GetNodeSibOrd(refId, TVTNodeAttachMode(AAttachMode), parentId, shifted);
    // In the same base, the new parent may not be the source or lie below it, since the copy would
    // then hold itself.
    if (target == src->FOwnerDBDM && (parentId == src->FNodeID || target->IsChildOf(parentId, src->FNodeID)))
        RaiseAppError(QStringLiteral("The New Cloned node should not be the child of the orignal node"));
    ExpandRef(ARef, AAttachMode);
    const TCopyNodeResult copy =
        target->CopyNodeInfo2(src->FOwnerDBDM->Docbase(), src->FNodeID, parentId, order, true, true);
    if (copy.CancelledByUser) {
        // A cancelled copy leaves nothing half-made behind.
        if (copy.NewRootId != 0)
            target->DeleteKenNode(copy.NewRootId);
        Abort();
    }
    // The clone is expandable when its new root has any child.
    TbwTreeNode* node =
        AttachTreeNode(ARef, AAttachMode, target, copy.NewRootId, target->GetChildCount(copy.NewRootId, true) > 0);
    FocusNode(node);
    return node;
}

TbwTreeNode* TDocNavCmds::MoveNodeTo(TbwTreeNode* ASource, TbwTreeNode* ARef, bool AExpand, int AAttachMode)
{
    TKenNode* src = FrameKen(ASource);
    if (!src || !src->FOwnerDBDM)
        RaiseBeep();
    if (ARef && ARef->IsRoot())
        ARef = nullptr;
    // A focused source has its editor saved first, so the move carries the latest text.
    if (ASource == Focused())
        FFrame->SaveNodeEditor();
    TVirtualTreeHelper::CheckAttachTarget(FFrame->IndexOf(ARef), AAttachMode);
    CheckChildTypes(ARef, AAttachMode, false, src->FNodeType);
    TDocbaseDM* source = src->FOwnerDBDM;
    // Both the source and the target base need full control, since a move across bases also
    // deletes from the source.
    source->CheckPriv(kpFullCtrl, true);
    qint32 refId = 0;
    TDocbaseDM* target = TargetDocbaseOf(ARef, AAttachMode, refId);
    target->CheckPriv(kpFullCtrl, true);
    // A node moved onto itself returns unchanged, after the privilege checks have run.
    if (ARef == ASource)
        return ASource;
    const bool sameBase = target == source;
    // A reference below the moved node goes with it, whatever base it is in.
    if (ARef && FFrame->IsNodeBelow(ARef, ASource))
        RaiseAppError(QStringLiteral("the new position should not be the child of the orignal position"));
    qint32 parentId = 0;
    bool shifted = false;
    const qint64 order = target->GetNodeSibOrd(refId, TVTNodeAttachMode(AAttachMode), parentId, shifted);
    if (sameBase && (parentId == src->FNodeID || target->IsChildOf(parentId, src->FNodeID)))
        RaiseAppError(QStringLiteral("the new position should not be the child of the orignal position"));

    bool childrenLoaded = true;
    if (IsChildMode(AAttachMode) && ARef) {
        if (AExpand)
            ExpandRef(ARef, AAttachMode);
        // When the reference's children were never read and it is not being expanded, no tree node
        // is made for the moved node; the null result tells callers so.
        childrenLoaded = ARef->ChildrenRead();
    }
    // The move goes into the bin when it targets the bin node as a child or lands anywhere
    // strictly inside the bin. The body and its descendants must be closed before that.
    const bool intoBin = (ARef == FFrame->FRecyBinNode && IsChildMode(AAttachMode)) || (ARef && InBin(ARef, true));
    if (intoBin)
        VerifyMls(IsBodyClosed(ASource, true, false), QStringLiteral("423\\NeedCloseBody"));

    const qint32 oldId = src->FNodeID;
    const QUuid oldBase = source->DBGuid();
    qint32 newId = oldId;
    if (sameBase) {
        // Within one base the record keeps its id and only changes parent and order.
        target->MoveNodeInfo(oldId, parentId, order);
    } else {
        VerifyMls(IsBodyClosed(ASource, true, false), QStringLiteral("423\\CloseBefMov"));
        if (src->FNodeType == ntTempCont || src->FNodeType == ntRecycleBin)
            RaiseBeep();
        const TCopyNodeResult copy = target->CopyNodeInfo2(source->Docbase(), oldId, parentId, order, true, true);
        if (copy.CancelledByUser) {
            // The move did not happen: the source stays whole and the part
            // copied so far goes again.
            if (copy.NewRootId != 0)
                target->DeleteKenNode(copy.NewRootId);
            Abort();
        }
        // Across bases the move is a copy followed by deleting the source, so the node gets a new
        // id.
        source->DeleteKenNode(oldId);
        newId = copy.NewRootId;
    }

    // The view: the moved node's tree node goes, a new one takes its record
    // where it went (its children load again on expansion).
    if (FFrame->FForm)
        FFrame->FForm->ForgetTreeNodes(
            [&](const void* ANode) { return ANode == ASource || FFrame->IsNodeBelow(ANode, ASource); });
    const bool hasChildren = target->GetChildCount(newId, true) > 0;
    FFrame->FModel->RemoveNode(ASource);
    TbwTreeNode* node = nullptr;
    if (childrenLoaded)
        node = AttachTreeNode(ARef, AAttachMode, target, newId, hasChildren);
    else if (ARef->ChildCount == 0)
        FFrame->FModel->ResetChildren(ARef, 1); // it can be expanded now
    // An open editor is told of the old and new base and id, since the record's identity changed.
    if (!sameBase && FindMsgTarget(QStringLiteral("KenNodeEditor"))) {
        TGenMessage relocated;
        relocated.Init(AM_NodeRelocated,
                       {QStringLiteral("OldDBGID"), QStringLiteral("OldNodeId"), QStringLiteral("NewDBGID"),
                        QStringLiteral("NewNodeId")},
                       {DbGuidText(oldBase), oldId, DbGuidText(target->DBGuid()), newId});
        relocated.GmToTarget(QStringLiteral("KenNodeEditor"), true);
    }
    // Focus follows the moved node only when expansion was asked for.
    if (AExpand && node)
        FocusNode(node);
    return node;
}

bool TDocNavCmds::IsBodyClosed(TbwTreeNode* ANode, bool AIncDes, bool AWarn)
{
    // Without a form nothing can be open, so the body counts as closed.
    if (!FFrame->FForm)
        return true;
    TGenMessage query;
    query.Init(AM_NodeOpenQuery, {QStringLiteral("Node"), QStringLiteral("NodeId"), QStringLiteral("IncDes")},
               {VarFromPointer(ANode), 0, AIncDes});
    // The form answers 1 when the node, and its descendants if AIncDes is set, has no open body.
    const bool closed = query.GmToTarget(FFrame->FForm.data(), false) == 1;
    if (!closed && AWarn)
        ShowInfoMls(QStringLiteral("423\\DocIsOpen"));
    return closed;
}

void TDocNavCmds::DeleteFocusedNode(bool AAsk)
{
    TbwTreeNode* node = Focused();
    TKenNode* kn = FrameKen(node);
    if (!kn || !kn->FOwnerDBDM)
        RaiseBeep();
    // The recycle bin and the temporary container cannot be deleted; focus returns to the tree.
    if (kn->FNodeType == ntRecycleBin || kn->FNodeType == ntTempCont) {
        ShowInfoMls(QStringLiteral("423\\SysNodeDel"));
        FFrame->FocusDocTree();
        return;
    }
    TDocbaseDM* base = kn->FOwnerDBDM;
    const bool strictlyInBin = InBin(node, true);
    // Outside the bin, a node with children is refused unless it is a node shortcut or a kenbase
    // anchor, whose children are not its own. Inside the bin a whole branch may go.
    if (kn->FNodeType != ntNodeShortCut && kn->FNodeType != ntKbAnch && !strictlyInBin &&
        base->GetChildCount(kn->FNodeID, true) > 0) {
        ShowInfoMls(QStringLiteral("403\\DenyDelFrNode"), {kn->FTitle});
        FFrame->FocusDocTree();
        return;
    }
    if (!IsBodyClosed(node, true, false)) {
        ShowInfoMls(QStringLiteral("423\\NeedCloseBody"));
        return;
    }
    base->CheckPriv(kpFullCtrl, true);
    if (AAsk && !AskYesNoMls(QStringLiteral("403\\CfmDelCurNode"), {kn->FTitle}))
        return;
    // The row to focus afterwards is taken before the removal. It is persistent, so it stays valid
    // while the model changes.
    const QPersistentModelIndex next(TVirtualTreeHelper::NodeAfterRemoval(FFrame->IndexOf(node)));
    if (!strictlyInBin) {
        // A first delete only moves the node to the bin, without expanding it.
        MoveNodeTo(node, FFrame->FRecyBinNode, false, amAddChildLast);
    } else {
        // A delete inside the bin removes the record from the base and the node from the view for
        // good.
        base->DeleteKenNode(kn->FNodeID);
        if (FFrame->FForm)
            FFrame->FForm->ForgetTreeNodes(
                [&](const void* ANode) { return ANode == node || FFrame->IsNodeBelow(ANode, node); });
        FFrame->FModel->RemoveNode(node);
    }
    if (next.isValid())
        TVirtualTreeHelper::FocusAndSelect(FFrame->DocTree(), next);
    FFrame->FocusDocTree();
}

// The clipboard -------------------------------------------------------------------------------

void TDocNavCmds::CopyToClipboard(int AMode)
{
    const TKenNode* kn = FocusedKen();
    if (!kn)
        RaiseBeep();
    // AMode is one of the node copy modes, for example ncmCopyNode or ncmCopyLink.
    CopyToClipBoard(*kn, TNodeCopyMode(AMode));
}

void TDocNavCmds::CutBranch()
{
    const TKenNode* kn = FocusedKen();
    // System containers and nodes the user may not alter cannot be cut.
    if (!kn || !kn->FOwnerDBDM || kn->FNodeType == ntRecycleBin || kn->FNodeType == ntTempCont ||
        !kn->IsGrantedAlter(false))
        RaiseBeep();
    CopyToClipBoard(*kn, ncmCutNode);
    // The monitor of the clipboard marks the node as well; told here so the
    // mark shows even where the clipboard reports no change.
    if (TNotebaseDM* notebase = Notebase()) {
        TNodeClipRecord record;
        record.Mode = ncmCutNode;
        record.BaseGuid = kn->FOwnerDBDM->DBGuid();
        record.NodeId = kn->FNodeID;
        // The notebase gets the same encoded record that the clipboard holds, so IsCutNode can
        // match the node.
        notebase->NodeClipboardChanged(record.Encode());
    }
    // The repaint shows the cut mark at once.
    FFrame->DocTree()->viewport()->update();
}

void TDocNavCmds::CopyCellText()
{
    const QModelIndex current = FFrame->DocTree()->currentIndex();
    const QString text = current.isValid() ? current.data().toString() : QString();
    if (text.isEmpty())
        RaiseBeep();
    // Only plain text is placed, not a node record.
    QGuiApplication::clipboard()->setText(text);
}

void TDocNavCmds::PasteCellText()
{
    const QModelIndex current = FFrame->DocTree()->currentIndex();
    // The whole first line is taken, with no length limit.
    const QString line = ClipboardFirstLine(0);
    if (!current.isValid() || line.isEmpty())
        RaiseBeep();
    // A cell the frame does not allow to be edited is left as it is, without a beep.
    if (!FFrame->CanEditCell(current))
        return;
    FFrame->FModel->setData(current, line, Qt::EditRole);
}

namespace {

// The node record on the clipboard, or a record for rich content the
// editor can paste as a new document; false when there is neither.
bool ReadNodeClipboard(TNodeClipRecord& ARecord)
{
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    if (!data)
        return false;
    const QString format = QString::fromLatin1(CFN_TSDOCNODE);
    // A node record takes precedence over any other format on the clipboard.
    if (data->hasFormat(format))
        return TNodeClipRecord::Decode(data->data(format), ARecord);
    // Rich content becomes an ncmContent record with only a title. For example, clipboard text of
    // "Report\nbody" gives the title "Report".
    if (HasRvfSupportedCF(data)) {
        ARecord = TNodeClipRecord();
        ARecord.Mode = ncmContent;
        ARecord.Title = FirstLine(data->hasText() ? data->text() : QString(), MaxContentTitleLen);
        return true;
    }
    return false;
}

} // namespace

void TDocNavCmds::PasteDocNode(int AAttachMode)
{
    // Only before, after and last-child are valid paste positions.
    Verify(AAttachMode == amInsertBefore || AAttachMode == amInsertAfter || AAttachMode == amAddChildLast);
    TbwTreeNode* focused = Focused();
    if (!focused)
        RaiseBeep();
    VerifyMls(!InBin(focused, true), QStringLiteral("423\\AlterDelNode"));
    TNodeClipRecord record;
    if (!ReadNodeClipboard(record))
        RaiseBeep();
    TbwTreeNode* source = nullptr;
    if (record.Mode != ncmContent) {
        // The source must be a node this frame can find by base GUID and node id.
        source = FFrame->GetNodeByIds(record.BaseGuid, record.NodeId);
        if (!source)
            RaiseBeep();
        // The type check runs before any branch, so a refused paste changes nothing.
        CheckChildTypes(focused, AAttachMode, false, FrameKen(source)->FNodeType);
    }
    TbwTreeNode* result = nullptr;
    switch (record.Mode) {
    case ncmCopyNode:
        result = CloneNodeTo(source, focused, AAttachMode);
        break;
    case ncmCutNode:
        result = MoveNodeTo(source, focused, true, AAttachMode);
        break;
    case ncmCopyLink:
        result = InsertLinkNode(focused, AAttachMode, source);
        break;
    case ncmContent:
        result = InsertNewNode(focused, AAttachMode, record.Title, ntDocRVF);
        // The new document is opened and the clipboard content is pasted into it later.
        OpenAndPaste(result);
        break;
    default:
        RaiseUnhandledBranch(QStringLiteral("TDocNavFrame._PasteDocNode"));
    }
    FocusNode(result);
    // After a node record is pasted, the cut mark and the clipboard are both cleared, so the same
    // cut cannot be pasted twice.
    if (record.Mode != ncmContent) {
        // A node record is pasted once.
        if (TNotebaseDM* notebase = Notebase())
            notebase->ClearCutNode();
        QGuiApplication::clipboard()->clear();
        FFrame->DocTree()->viewport()->update();
    }
}

void TDocNavCmds::OpenAndPaste(TbwTreeNode* ANode)
{
    if (!ANode)
        return;
    // The node is opened before the delayed message is posted, so the paste reaches the editor of
    // this node.
    FFrame->OpenNode(ANode);
    DelayedMsgMngr().PostDelayedMsg(QStringLiteral("RvfEditorFrame"), AM_DeferredPaste, 0, 0, DeferredPasteMs);
}

// Bodies ----------------------------------------------------------------------------------------

void TDocNavCmds::DeleteBody()
{
    TbwTreeNode* node = Focused();
    TKenNode* kn = FrameKen(node);
    if (!kn || !kn->FOwnerDBDM || !kn->CanHasBody())
        RaiseBeep();
    TDocbaseDM* base = kn->FOwnerDBDM;
    base->CheckPriv(kpFullCtrl, true);
    if (!IsBodyClosed(node, true, false)) {
        ShowInfoMls(QStringLiteral("423\\NeedCloseBody"));
        return;
    }
    // The user is asked before the blob id is looked at, so a node with no body ends quietly after
    // the question.
    if (!AskYesNoMls(QStringLiteral("423\\CfmDelNodeBody")))
        return;
    const qint64 blob = kn->BlobId();
    if (blob == 0)
        return;
    TSQLDatabase& db = *base->Docbase();
    // The blob's GUID is read before the row is deleted, since it is needed afterwards to find an
    // external file.
    const QString guid =
        TSQLDataBaseHelper::QueryValue(db, QStringLiteral("select FG_BLOBGID from TB_BLOB where FN_BLOBID=?"), {},
                                       {blob})
            .toString();
    // Commit and rollback run only when SafeStartTx returned false; otherwise the transaction is
    // left open.
    const bool hadTx = base->SafeStartTx();
    try {
        // The node loses its body reference first, then the blob row goes, both in one
        // transaction.
        TSQLDataBaseHelper::ExecSql(db, QStringLiteral("update TB_KENNODE set FN_NODEDATA=null where FN_NODEID=?"), {},
                                    {kn->FNodeID});
        TSQLDataBaseHelper::ExecSql(db, QStringLiteral("delete from TB_BLOB where FN_BLOBID=?"), {}, {blob});
        if (!hadTx)
            base->SafeCommitTx();
    } catch (...) {
        if (!hadTx)
            base->SafeRollbackTx();
        // A failure is logged and rethrown, after rolling back if this method opened the
        // transaction.
        if (auto* log = logger())
            log->Error(QStringLiteral("error at: %s"), {QStringLiteral("delete_node_body")});
        throw;
    }
    // Only a GUID of the braced form names a file.
    if (!guid.isEmpty() && TSQLDataBaseHelper::IsBracedGuid(guid))
        TSQLDataBaseHelper::RemoveExtFile(TSQLDataBaseHelper::ExtStgFileName(db, guid));
}

void TDocNavCmds::ExportBody()
{
    TKenNode* kn = FocusedKen();
    if (!kn || !kn->FOwnerDBDM)
        RaiseBeep();
    // A type without a body counts the same as an empty body and gets the "no body" warning.
    const qint64 blob = kn->CanHasBody() ? kn->BlobId() : 0;
    if (blob == 0) {
        ShowWarningMls(QStringLiteral("423\\NoBody"));
        return;
    }
    TSQLDatabase& db = *kn->FOwnerDBDM->Docbase();
    // The name stored with the blob is proposed first.
    QString proposed =
        TSQLDataBaseHelper::QueryValue(db, QStringLiteral("select FC_ORIGNAME from TB_BLOB where FN_BLOBID=?"), {},
                                       {blob})
            .toString();
    if (proposed.isEmpty()) {
        // Without a stored name, the title plus an extension by type is used. For example, an RVF
        // node titled "Notes" gives "Notes.rvf", and other types get ".bin".
        const QString ext = kn->FNodeType == ntDocRVF   ? QStringLiteral(".rvf")
                            : kn->FNodeType == ntDocMHT ? QStringLiteral(".mht")
                                                        : QStringLiteral(".bin");
        proposed = kn->FTitle + ext;
    }
    proposed = CleanFileName(proposed);
    // An empty result means the user cancelled, and nothing is written.
    const QString file = gSaveFileAsker ? gSaveFileAsker(FFrame, proposed)
                                        : AskSaveFileName(FFrame, QString(), proposed);
    if (file.isEmpty())
        return;
    // Writes the blob's stored content to the chosen file.
    TbwBlobReader::BlobToFile(file, &db, blob, upmBoth);
}

// Moves by the tool buttons ---------------------------------------------------------------------

void TDocNavCmds::MoveLeft()
{
    TbwTreeNode* node = Focused();
    // A node already at the top level cannot move further left.
    if (!node || node->Parent()->IsRoot())
        RaiseBeep();
    // The node becomes the sibling right after its former parent.
    MoveNodeTo(node, node->Parent(), true, amInsertAfter);
}

void TDocNavCmds::MoveRight()
{
    TbwTreeNode* node = Focused();
    // The first row has no sibling above to move into.
    if (!node || node->Row() == 0)
        RaiseBeep();
    TbwTreeNode* prev = node->Parent()->Child(node->Row() - 1);
    // The sibling above must accept the node's type, as UpdateActions checks for Right.
    if (!SafeCanHasChild(FrameKen(prev), TNodeTypes{FrameKen(node)->FNodeType}))
        RaiseBeep();
    // The node becomes the last child of its former upper sibling.
    MoveNodeTo(node, prev, true, amAddChildLast);
}

void TDocNavCmds::MoveUp()
{
    TbwTreeNode* node = Focused();
    if (!node || node->Row() == 0)
        RaiseBeep();
    // The node is placed before the sibling above, swapping the two.
    MoveNodeTo(node, node->Parent()->Child(node->Row() - 1), true, amInsertBefore);
}

void TDocNavCmds::MoveDown()
{
    TbwTreeNode* node = Focused();
    if (!node)
        RaiseBeep();
    // All siblings are fetched first, so "no next row" means there truly is none.
    FFrame->FModel->FetchAll(node->Parent());
    if (node->Row() + 1 >= node->Parent()->LoadedChildCount())
        RaiseBeep();
    // The node is placed after the sibling below.
    MoveNodeTo(node, node->Parent()->Child(node->Row() + 1), true, amInsertAfter);
}

// Entries to other tools ------------------------------------------------------------------------

void TDocNavCmds::SuperPaste()
{
    TbwTreeNode* node = Focused();
    const TKenNode* kn = FrameKen(node);
    if (!kn || InBin(node, true) || kn->IsFFShortCut())
        RaiseBeep();
    // The handler is optional; without one, the command beeps.
    const TDocNavFrame::TSuperPasteHandler& handler = TDocNavFrame::SuperPasteHandler();
    if (!handler)
        RaiseBeep();
    handler(FFrame, node);
}

void TDocNavCmds::NewFromFile()
{
    TbwTreeNode* node = Focused();
    const TKenNode* kn = FrameKen(node);
    if (!kn || InBin(node, false) || kn->IsFFShortCut())
        RaiseBeep();
    // Sends an empty file list with custom handling set, so FilesDropped hands the choice to the
    // import hook with "last child" as the position.
    SendGenMsg(FFrame, AM_FilesDropped,
               {QStringLiteral("Node"), QStringLiteral("Files"), QStringLiteral("CustomHandle"),
                QStringLiteral("AttachPos")},
               {VarFromPointer(node), QStringList(), true, int(amAddChildLast)}, true);
}

void TDocNavCmds::RefreshFolderAnchor()
{
    TbwTreeNode* node = Focused();
    TKenNode* kn = FrameKen(node);
    if (!kn || kn->FNodeType != ntFolderAnch || InBin(node, true))
        RaiseBeep();
    const TDocNavFrame::TFolderAnchorDialog& dialog = TDocNavFrame::FolderAnchorDialog();
    if (!dialog)
        RaiseBeep();
    // The dialog is opened for an existing anchor (false), whereas InsertNewNode opens it for a
    // new one with true.
    if (dialog(FFrame, *kn, false))
        SendMsgToObject(FFrame, AM_ReloadFocusedNode, 0, 0, true);
}

// The insert menu -------------------------------------------------------------------------------

void TDocNavCmds::ShowInsertMenu()
{
    UpdateActions();
    QTreeView* tree = FFrame->DocTree();
    // The menu opens at the mouse when the mouse is over the button or anywhere across the focused
    // row's full width.
    const QPoint mouse = QCursor::pos();
    TbwTreeNode* node = Focused();
    QRect row;
    if (node) {
        const QModelIndex index = FFrame->IndexOf(node);
        row = tree->visualRect(index);
        row.setLeft(0);
        row.setRight(tree->viewport()->width());
    }
    auto* button = FFrame->findChild<QWidget*>(QStringLiteral("btnNewEx"));
    const bool overButton = button && button->isVisible() && button->rect().contains(button->mapFromGlobal(mouse));
    const bool overRow = node && row.contains(tree->viewport()->mapFromGlobal(mouse));
    if (overButton || overRow)
        FPosMenu->popup(mouse);
    else if (node)
        FPosMenu->popup(tree->viewport()->mapToGlobal(row.topLeft() + QPoint(50, 10)));
}

void TDocNavCmds::InsertTyped(int ANodeType)
{
    // Reads the position set when a submenu of the insert menu was opened.
    InsertNewNode(Focused(), FCurPos4NewNode, QString(), ANodeType);
}

// Drag and drop -----------------------------------------------------------------------------------

QMimeData* TDocNavCmds::DragData(TbwTreeNode* ANode) const
{
    const TKenNode* kn = FrameKen(ANode);
    if (!kn || !kn->FOwnerDBDM)
        return nullptr;
    // The drag carries the same record as a node copy, so other targets see an ordinary copied
    // node.
    QMimeData* data = kn->ClipboardData(ncmCopyNode, kn->FOwnerDBDM->DBGuid());
    // The frame's address, as decimal text, marks which navigator the drag came from; IsOwnDrag
    // compares it.
    data->setData(SOwnDragMime, QByteArray::number(reinterpret_cast<quintptr>(FFrame)));
    return data;
}

bool TDocNavCmds::DropTarget(int ARow, TbwTreeNode* AParent, TbwTreeNode*& ATarget, int& AAttachMode) const
{
    ATarget = nullptr;
    AAttachMode = amNoWhere;
    if (!AParent)
        return false;
    // A row below 0 means a drop on the item itself, so the node goes in as the last child. The
    // root is refused as such a target.
    if (ARow < 0) {
        if (AParent->IsRoot())
            return false;
        ATarget = AParent;
        AAttachMode = amAddChildLast;
        return true;
    }
    const int count = AParent->LoadedChildCount();
    // A parent with no loaded children takes the node as its last child, unless that parent is the
    // root.
    if (count == 0) {
        if (AParent->IsRoot())
            return false;
        ATarget = AParent;
        AAttachMode = amAddChildLast;
    } else if (ARow < count) {
        ATarget = AParent->Child(ARow);
        AAttachMode = amInsertBefore;
    } else {
        // A row past the end goes after the last loaded child. For example, with 3 children and
        // row 3, the node goes after child 2.
        ATarget = AParent->Child(count - 1);
        AAttachMode = amInsertAfter;
    }
    return true;
}

namespace {

bool IsOwnDrag(const QMimeData* AData, const TDocNavFrame* AFrame)
{
    // Equal only when the drag was started by this very frame.
    return AData && AData->data(SOwnDragMime) == QByteArray::number(reinterpret_cast<quintptr>(AFrame));
}

} // namespace

TbwTreeNode* TDocNavCmds::DraggedNode(const QMimeData* AData) const
{
    TNodeClipRecord record;
    // Data without a decodable node record yields null.
    if (!TNodeClipRecord::Decode(AData->data(QString::fromLatin1(CFN_TSDOCNODE)), record))
        return nullptr;
    return FFrame->GetNodeByIds(record.BaseGuid, record.NodeId);
}

bool TDocNavCmds::CanDrop(const QMimeData* AData, TbwTreeNode* ATarget) const
{
    if (!AData || !ATarget || ATarget->IsRoot())
        return false;
    // Foreign data is accepted here; Drop decides what it becomes.
    if (!IsOwnDrag(AData, FFrame))
        return true;
    TbwTreeNode* dragged = DraggedNode(AData);
    // An own node cannot be dropped on itself or below itself.
    if (!dragged || ATarget == dragged || FFrame->IsNodeBelow(ATarget, dragged))
        return false;
    return !InBin(ATarget, true);
}

void TDocNavCmds::Drop(const QMimeData* AData, TbwTreeNode* ATarget, int AAttachMode, Qt::KeyboardModifiers AMods)
{
    if (!AData || !ATarget || ATarget->IsRoot())
        RaiseBeep();
    const bool ctrl = AMods.testFlag(Qt::ControlModifier);
    if (IsOwnDrag(AData, FFrame)) {
        TbwTreeNode* dragged = DraggedNode(AData);
        if (!dragged)
            RaiseBeep();
        // A drop into the bin as a child moves the node at once, unless it already lies in the
        // bin.
        if (ATarget == FFrame->FRecyBinNode && IsChildMode(AAttachMode)) {
            if (InBin(dragged, false))
                RaiseBeep();
            MoveNodeTo(dragged, ATarget, true, AAttachMode);
            return;
        }
        if (InBin(ATarget, true))
            RaiseBeep();
        // Without Ctrl, or when the node comes from the bin, a drop is a move. Ctrl opens the
        // move, link or clone menu.
        if (InBin(dragged, false) || !ctrl) {
            DndNodeDropped(QStringLiteral("tbiMoveNode"), AAttachMode, ATarget, dragged);
            return;
        }
        // The choice arrives later, so the target and the dragged node are kept as persistent
        // indexes, which survive model changes.
        FDropTarget = FFrame->IndexOf(ATarget);
        FDropDragged = FFrame->IndexOf(dragged);
        FDropMode = AAttachMode;
        FDropMenu->popup(QCursor::pos());
        return;
    }
    if (InBin(ATarget, true))
        RaiseBeep();
    if (AData->hasFormat(QLatin1String(DocNavKenbaseMime))) {
        // The kenbase data is GUID and name on two lines. A missing line gives an empty string.
        const QStringList parts = QString::fromUtf8(AData->data(QLatin1String(DocNavKenbaseMime))).split(u'\n');
        SendGenMsg(FFrame, AM_AddKenbaseAnchor,
                   {QStringLiteral("FG_DBGUID"), QStringLiteral("FC_NAME"), QStringLiteral("Node"),
                    QStringLiteral("AttachPos")},
                   {parts.value(0), parts.value(1), VarFromPointer(ATarget), AAttachMode}, true);
        return;
    }
    QStringList files;
    if (GetFilesFromDataObject(AData, files) && !files.isEmpty()) {
        // Dropped files carry Ctrl as CustomHandle, so Ctrl sends them to the import hook.
        SendGenMsg(FFrame, AM_FilesDropped,
                   {QStringLiteral("Files"), QStringLiteral("Node"), QStringLiteral("CustomHandle"),
                    QStringLiteral("AttachPos")},
                   {files, VarFromPointer(ATarget), ctrl, AAttachMode}, true);
        return;
    }
    if (AData->hasText())
        NewNodeFromText(AData->text(), ATarget, AAttachMode);
}

void TDocNavCmds::NewNodeFromText(const QString& AText, TbwTreeNode* ATarget, int AAttachMode)
{
    const QString title = FirstLine(AText, MaxTitleLen);
    // A text that is all blanks makes no node.
    if (title.isEmpty())
        return;
    InsertNewNode(ATarget, AAttachMode, title, ntDocRVF);
}

void TDocNavCmds::DropChosen(QAction* AItem)
{
    // An index whose row has gone since the drop resolves to null, and nothing happens.
    TbwTreeNode* target = FDropTarget.isValid() ? FFrame->NodeOf(FDropTarget) : nullptr;
    TbwTreeNode* dragged = FDropDragged.isValid() ? FFrame->NodeOf(FDropDragged) : nullptr;
    const int mode = FDropMode;
    // The saved drop is cleared before acting, so a later choice cannot reuse it.
    FDropTarget = QPersistentModelIndex();
    FDropDragged = QPersistentModelIndex();
    FDropMode = amNoWhere;
    if (!AItem || !target || !dragged)
        return;
    DndNodeDropped(AItem->objectName(), mode, target, dragged);
}

void TDocNavCmds::DndNodeDropped(const QString& AItem, int AAttachMode, TbwTreeNode* ATarget, TbwTreeNode* ADragged)
{
    // amNoWhere means no place was chosen.
    if (AAttachMode == amNoWhere)
        return;
    const TKenNode* dragged = FrameKen(ADragged);
    if (!dragged)
        RaiseBeep();
    const bool targetIsBinChild = ATarget == FFrame->FRecyBinNode && IsChildMode(AAttachMode);
    if (AItem == QLatin1String("tbiMoveNode")) {
        CheckChildTypes(ATarget, AAttachMode, false, dragged->FNodeType);
        MoveNodeTo(ADragged, ATarget, true, AAttachMode);
    } else if (AItem == QLatin1String("tbiMakeNodeLink")) {
        // A link needs both ends outside the bin and must not go into the bin node itself.
        if (InBin(ADragged, true) || InBin(ATarget, true) || targetIsBinChild)
            RaiseBeep();
        InsertLinkNode(ATarget, AAttachMode, ADragged);
    } else if (AItem == QLatin1String("tbiCloneNode")) {
        CheckChildTypes(ATarget, AAttachMode, false, dragged->FNodeType);
        // System containers cannot be cloned, and the user is warned.
        if (dragged->FNodeType == ntTempCont || dragged->FNodeType == ntRecycleBin) {
            ShowWarningMls(QStringLiteral("423\\CantCloneNode"));
            Abort();
        }
        if (InBin(ADragged, false) || InBin(ATarget, true) || targetIsBinChild)
            RaiseBeep();
        CloneNodeTo(ADragged, ATarget, AAttachMode);
    } else {
        RaiseUnhandledBranch(QStringLiteral("TDocNavFrame._DnD_NodeDroped"));
    }
}

// Messages ----------------------------------------------------------------------------------------

bool TDocNavCmds::HandleMessage(TbwMessage& AMsg)
{
    // Returns true only for the three messages handled here; any other is left to the caller.
    switch (AMsg.MsgId) {
    case AM_PasteAsNode:
        PasteAsNode(AMsg);
        return true;
    case AM_AddKenbaseAnchor:
        AddKenbaseAnchor(AMsg);
        return true;
    case AM_FilesDropped:
        FilesDropped(AMsg);
        return true;
    default:
        return false;
    }
}

void TDocNavCmds::PasteAsNode(TbwMessage& AMsg)
{
    TbwTreeNode* ref = ParamNode(AMsg, QStringLiteral("RefNode"));
    // A reference from another frame is refused.
    if (ref && !FFrame->IsOwnNode(ref))
        RaiseBeep();
    FocusNode(ref);
    TbwTreeNode* node =
        InsertNewNode(ref, AMsg.Param(QStringLiteral("AttMode")).toInt(), ClipboardFirstLine(MaxTitleLen), ntDocRVF);
    FocusNode(node);
    OpenAndPaste(node);
}

void TDocNavCmds::AddKenbaseAnchor(TbwMessage& AMsg)
{
    TbwTreeNode* node = ParamNode(AMsg, QStringLiteral("Node"));
    if (node && !FFrame->IsOwnNode(node))
        RaiseBeep();
    // Without a node the anchor goes to the temporary bin.
    if (!node)
        node = FFrame->FTempBinNode;
    const int pos = AMsg.Param(QStringLiteral("AttachPos")).toInt();
    // Only a GUID of the braced form names a kenbase.
    const QUuid guid = QUuid::fromString(AMsg.Param(QStringLiteral("FG_DBGUID")).toString());
    TNotebaseDM* notebase = Notebase();
    if (guid.isNull() || !notebase)
        RaiseBeep();
    // Refuses a second anchor when TB_KENNODE already has a row with this GUID in FG_REFDBGUID and
    // the node type named in the query.
    const QVariant dup = TSQLDataBaseHelper::QueryValue(
        *notebase->Docbase(),
        QStringLiteral(" select 1  where exists(select 1 from TB_KENNODE where FG_REFDBGUID=? and FN_NODETYPE = 23) "),
        {}, {DbGuidText(guid)});
    if (dup.toInt() == 1) {
        ShowWarningMls(QStringLiteral("423\\DupAnch"));
        return;
    }
    qint32 refId = 0;
    // The anchor must land in the notebase itself, not inside another kenbase.
    if (TargetDocbaseOf(node, pos, refId) != notebase) {
        ShowWarningMls(QStringLiteral("423\\AnchToTNB"));
        Abort();
    }
    // Target id 0 makes the anchor a link to the kenbase as a whole, attached as expandable.
    InsertLinkNode(node, pos, AMsg.Param(QStringLiteral("FC_NAME")).toString(), 0, guid);
}

void TDocNavCmds::FilesDropped(TbwMessage& AMsg)
{
    TbwTreeNode* node = ParamNode(AMsg, QStringLiteral("Node"));
    if (node && !FFrame->IsOwnNode(node))
        RaiseBeep();
    const QStringList files = AMsg.Param(QStringLiteral("Files")).toStringList();
    const int pos = AMsg.Param(QStringLiteral("AttachPos")).toInt();
    // Custom handling passes the node, position and files to the import hook and does nothing else
    // here.
    if (AMsg.Param(QStringLiteral("CustomHandle")).toBool()) {
        if (gImportHandler)
            gImportHandler(FFrame, node, pos, files);
        return;
    }
    TKenNode* kn = FrameKen(node);
    if (!kn || !kn->FOwnerDBDM || InBin(node, false))
        RaiseBeep();
    kn->FOwnerDBDM->CheckPriv(kpFullCtrl, true);
    // Otherwise the files become attachments of the node's record, named by table and node id.
    kn->FOwnerDBDM->NewAttachment(QStringLiteral("TB_KENNODE.%1").arg(kn->FNodeID), files);
    // The focused node's editor is synced to show the new attachments; any other node gets focus
    // instead.
    if (node == Focused())
        FFrame->SyncNodeEditor();
    else
        FocusNode(node);
}
