// The content tabs of the main window: one tab per open editor sheet, the
// page popup, pinning, closing, previous/next and locate, and the messages
// other panels send about tabs.

#include <QApplication>
#include <QHBoxLayout>
#include <QMenu>
#include <QStackedWidget>
#include <QStyle>
#include <QTabBar>
#include <QToolButton>

#include "common/base/bwExc.h"
#include "common/msg/bwAppMsgs.h"
#include "common/ui/mls/bwAction.h"
#include "common/ui/tree/bwDynProps.h"
#include "common/mls/bwMls.h"
#include "common/ui/util/bwUiUtils.h"
#include "editor/framework/ui/tsEditorDM.h"
#include "editor/framework/ui/tsEditorSheet.h"
#include "shell/main/tsContTabRules.h"
#include "shell/main/tsDocNavigator.h"
#include "common/ui/pictures/bwPictures.h"
#include "shell/main/ui/tsTesselFm.h"
#include "store/docbase/tsDocbaseDM.h"
#include "store/notebase/tsDbIdentity.h"

namespace {

// Keeps one tab per open editor sheet in the strip FContSheet. Each tab's named-value bag holds
// its sheet, the tree node it was opened from and a running id. Commands from the actions, the
// page popup and the pin buttons find their tab again by id or by sheet when they run, so tabs
// that moved in between are still found. A close is sent as AM_CloseContTab carrying the id, and
// CloseContTab carries it out. Selecting a tab makes its sheet the editor module's active sheet
// and focuses its node in the document navigator.
const QString SEditorSheet = QStringLiteral("EditorSheet");
const QString STreeNode = QStringLiteral("TreeNode");
// Ids come from ++FNextTabId, so they start at 1 and none repeats in a window's life; 0 can
// therefore stand for "no tab", as FPopupTabId uses it.
const QString STabId = QStringLiteral("TabId");

const char* const SPinButton = "btnTabPin";

// The tab's value, or Empty for an index out of range.
QVariant TabValue(const QTabBar* ABar, int ATab, const QString& AName)
{
    // Because of this guard the ContTab* readers may be given -1 (for example the current index of
    // an empty strip), and they answer nil or 0 instead of touching a bag.
    if (ATab < 0 || ATab >= ABar->count())
        return {};
    // The const_cast only feeds TabDynProps; the bag is read, not changed.
    return TabDynProps(const_cast<QTabBar*>(ABar), ATab).Value(AName);
}

} // namespace

// Appends its seven actions after the ones already in FActions, so it needs FContSheet to exist
// and ASite to have a horizontal box layout.
void TTesselForm::BuildContTabs(QWidget* ASite)
{
    struct TDef {
        const char* Name;
        const char* Caption;
        const char* Hint;
        QKeySequence Key;
    };
    const TDef defs[] = {
        {"actPin", "404\\actPin", "404\\actPin", {}},
        {"actUnpin", "404\\actUnpin", "404\\actUnpin", {}},
        {"actCloseSheet", "404\\actClosePage", "404\\actClosePage", {}},
        {"actCloseCurrSheet", "404\\actCloseCurrSheet", "404\\actCloseCurrSheet", QKeySequence(Qt::CTRL | Qt::Key_F12)},
        {"actOpenPriorNode", "", "404\\actOpenPriorNode", QKeySequence(Qt::SHIFT | Qt::Key_F12)},
        {"actOpenNextNode", "", "404\\actOpenNextNode", QKeySequence(Qt::Key_F12)},
        {"actLocateNode", "414\\actLocate", "414\\actLocate", {}},
    };
    // Skips the slots already filled. Seven more must still fit in FActions' 24 slots.
    int slot = 0;
    while (FActions[slot])
        ++slot;
    for (const TDef& def : defs) {
        auto* action = new TbwAction(QLatin1String(def.Caption), QLatin1String(def.Hint), this);
        action->setObjectName(QLatin1String(def.Name));
        if (!def.Key.isEmpty())
            action->setShortcut(def.Key);
        addAction(action);
        FActions[slot++] = action;
    }
    // The two neighbour buttons show a letter only.
    Action("actOpenPriorNode")->setText(QStringLiteral("P"));
    Action("actOpenNextNode")->setText(QStringLiteral("N"));

    // AWork is copied into the slot lambda, so the work outlives this call; every trigger runs it
    // through GuardCall.
    auto on = [this](const char* AName, std::function<void()> AWork) {
        connect(Action(AName), &QAction::triggered, this, [AWork] { GuardCall(AWork); });
    };
    // Resolves the popup's tab by id at trigger time. A tab closed since the popup opened gives -1
    // and a beep.
    auto popupTab = [this] {
        const int tab = PopupTab();
        if (tab < 0)
            RaiseBeep();
        return tab;
    };
    on("actPin", [this, popupTab] { SetContTabPinned(popupTab(), true); });
    on("actUnpin", [this, popupTab] { SetContTabPinned(popupTab(), false); });
    on("actCloseSheet", [this, popupTab] { PostCloseContTab(popupTab()); });
    // Works on the selected tab, not the popup's tab, so it also serves the Ctrl+F12 shortcut with
    // no popup open.
    on("actCloseCurrSheet", [this] {
        if (FContSheet->currentIndex() < 0)
            RaiseBeep();
        PostCloseContTab(FContSheet->currentIndex());
    });
    on("actOpenPriorNode", [this] { OpenNeighbor(false); });
    on("actOpenNextNode", [this] { OpenNeighbor(true); });
    on("actLocateNode", [this, popupTab] { LocateContTabNode(popupTab()); });

    // The buttons go after whatever the strip's layout already holds.
    auto* strip = static_cast<QHBoxLayout*>(ASite->layout());
    for (const char* name : {"actOpenPriorNode", "actOpenNextNode"}) {
        auto* button = new QToolButton(ASite);
        button->setObjectName(QLatin1String(name == QLatin1String("actOpenPriorNode") ? "btnPriorNode" : "btnNextNode"));
        button->setDefaultAction(Action(name));
        button->setAutoRaise(true);
        NameButtonByAction(button, Action(name));
        strip->addWidget(button);
    }

    FPagePopup = new QMenu(this);
    FPagePopup->setObjectName(QStringLiteral("ppmPage"));
    for (const char* action : {"actPin", "actUnpin", "actLocateNode", "actCloseSheet", "actCloseCurrSheet"})
        FPagePopup->addAction(Action(action));

    // A custom menu policy lets PopupPageMenu choose the visible actions for the tab under the
    // click.
    FContSheet->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(FContSheet, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& APos) { GuardCall([&] { PopupPageMenu(APos); }); });
    connect(FContSheet, &QTabBar::currentChanged, this, [this](int ATab) { GuardCall([&] { ContTabSelected(ATab); }); });
    connect(FContSheet, &QTabBar::tabCloseRequested, this,
            [this](int ATab) { GuardCall([&] { PostCloseContTab(ATab); }); });
    // Starts with no current tab, so both neighbour actions begin disabled.
    UpdatePageActions();
}

// Tab data ---------------------------------------------------------------------------

TEditorSheet* TTesselForm::ContTabSheet(int ATab) const
{
    // Nil for an index out of range or a tab whose bag holds no editor sheet.
    return qobject_cast<TEditorSheet*>(ObjectRefOf(TabValue(FContSheet, ATab, SEditorSheet)));
}

void TTesselForm::SetContTabSheet(int ATab, TEditorSheet* ASheet)
{
    SetDVVObject(TabDynProps(FContSheet, ATab), SEditorSheet, ASheet);
}

void* TTesselForm::ContTabNode(int ATab) const
{
    return VarToPointer(TabValue(FContSheet, ATab, STreeNode));
}

void TTesselForm::SetContTabNode(int ATab, void* ATreeNode)
{
    TabDynProps(FContSheet, ATab).SetValue(STreeNode, VarFromPointer(ATreeNode));
}

qintptr TTesselForm::ContTabId(int ATab) const
{
    // 0 for an index out of range, since an empty QVariant converts to 0.
    return TabValue(FContSheet, ATab, STabId).value<qintptr>();
}

void TTesselForm::SetContTabCaption(int ATab, const QString& ATitle)
{
    FContSheet->setTabText(ATab, ContTabs::Caption(ATitle));
    // The tooltip keeps the full title that the caption may cut.
    FContSheet->setTabToolTip(ATab, ATitle);
}

QToolButton* TTesselForm::NewPinButton(TEditorSheet* ASheet)
{
    auto* button = new QToolButton(FContSheet);
    button->setObjectName(QLatin1String(SPinButton));
    button->setAutoRaise(true);
    button->setFocusPolicy(Qt::NoFocus);
    button->setIconSize(QSize(16, 16));
    // The picture is the pin switch: a click toggles the pinned state of
    // the tab that holds this button, wherever the tab has moved to.
    QPointer<TEditorSheet> sheet(ASheet);
    // Captures the sheet, not the index, so a click after the tabs were dragged still toggles the
    // right tab.
    connect(button, &QToolButton::clicked, this, [this, sheet] {
        GuardCall([&] {
            const int tab = FindTabBySheet(sheet);
            if (tab < 0)
                RaiseBeep();
            SetContTabPinned(tab, !sheet->IsPinned());
        });
    });
    return button;
}

void TTesselForm::UpdateContTabImage(int ATab)
{
    TEditorSheet* sheet = ContTabSheet(ATab);
    // Only HasSheet and Pinned are filled; they are all that picks the picture.
    TContTabInfo info;
    info.HasSheet = sheet != nullptr;
    info.Pinned = sheet && sheet->IsPinned();
    // Only tabs whose left button is a QToolButton (those made by NewContTab) get a picture.
    if (auto* button = qobject_cast<QToolButton*>(FContSheet->tabButton(ATab, QTabBar::LeftSide))) {
        button->setIcon(Pictures::Main(ContTabs::Image(info)));
        // Named by what a click does.
        button->setAccessibleName(StripAccel(Action(info.Pinned ? "actUnpin" : "actPin")->text()));
    }
}

void TTesselForm::SetContTabPinned(int ATab, bool APinned)
{
    TEditorSheet* sheet = ContTabSheet(ATab);
    if (!sheet)
        RaiseBeep();
    sheet->SetIsPinned(APinned);
    UpdateContTabImage(ATab);
}

int TTesselForm::NewContTab(const QString& ACaption, void* ATreeNode, TEditorSheet* ASheet)
{
    // Adding the first tab selects it in the bar; the opener decides.
    const QSignalBlocker quiet(FContSheet);
    // The tab starts captionless; its bag and pin button are set before the caption.
    const int tab = FContSheet->addTab(QString());
    TDynVars& bag = TabDynProps(FContSheet, tab);
    // Pre-increment: the first tab gets id 1.
    bag.SetValue(STabId, QVariant::fromValue<qintptr>(++FNextTabId));
    SetDVVObject(bag, SEditorSheet, ASheet);
    bag.SetValue(STreeNode, VarFromPointer(ATreeNode));
    // Must come before UpdateContTabImage, which looks this left-side button up.
    FContSheet->setTabButton(tab, QTabBar::LeftSide, NewPinButton(ASheet));
    UpdateContTabImage(tab);
    SetContTabCaption(tab, ACaption);
    return tab;
}

int TTesselForm::FindTabById(qintptr AId) const
{
    for (int i = 0; i < FContSheet->count(); ++i)
        if (ContTabId(i) == AId)
            return i;
    return -1;
}

int TTesselForm::FindTabBySheet(const TEditorSheet* ASheet) const
{
    if (!ASheet)
        return -1;
    for (int i = 0; i < FContSheet->count(); ++i)
        if (ContTabSheet(i) == ASheet)
            return i;
    return -1;
}

int TTesselForm::FindTabByNode(const void* ATreeNode) const
{
    if (!ATreeNode)
        return -1;
    for (int i = 0; i < FContSheet->count(); ++i)
        if (ContTabNode(i) == ATreeNode)
            return i;
    return -1;
}

// Example: tabs 0 and 1 both hold sheets of type 3, tab 0 pinned; the answer is 1.
int TTesselForm::FindReusableTab(int ADocType) const
{
    for (int i = 0; i < FContSheet->count(); ++i) {
        TEditorSheet* sheet = ContTabSheet(i);
        if (sheet && sheet->GetDocType() == ADocType && !sheet->IsPinned())
            return i;
    }
    return -1;
}

void TTesselForm::ForgetTreeNodes(const std::function<bool(const void*)>& AGoing)
{
    // Only the node link is cleared. The tab and its sheet stay, later node lookups no longer
    // match it, and AGoing is never asked about nil.
    for (int i = 0; i < FContSheet->count(); ++i)
        if (const void* node = ContTabNode(i); node && AGoing(node))
            SetContTabNode(i, nullptr);
}

// Selection -----------------------------------------------------------------------------

void TTesselForm::ActivateContTab(int ATab)
{
    // -1 leaves the bar's selection as it is and only clears the active sheet and the neighbour
    // actions.
    if (ATab < 0) {
        if (TEditorDM* module = EditorDM())
            module->SetActiveSheet(nullptr);
        UpdatePageActions();
        return;
    }
    // Setting the current index to itself emits no currentChanged, so the activation is run
    // directly.
    if (FContSheet->currentIndex() == ATab)
        ContTabSelected(ATab);
    else
        FContSheet->setCurrentIndex(ATab);
}

void TTesselForm::ContTabSelected(int ATab)
{
    // Runs first and from the bar's own current index, so the actions are right on the -1 path
    // too.
    UpdatePageActions();
    TEditorDM* module = EditorDM();
    if (ATab < 0) {
        if (module)
            module->SetActiveSheet(nullptr);
        return;
    }
    // A tab whose node was forgotten leaves the navigator where it is.
    if (void* node = ContTabNode(ATab); node && FDocNav)
        FDocNav->FocusTreeNode(node);
    if (module)
        module->SetActiveSheet(ContTabSheet(ATab));
}

void TTesselForm::UpdatePageActions()
{
    // An empty strip gives -1, a nil sheet and both neighbour actions disabled.
    TEditorSheet* sheet = ContTabSheet(FContSheet->currentIndex());
    const bool neighbour = sheet && ContTabs::CanOpenNeighbor(sheet->GetDocType());
    Action("actOpenPriorNode")->setEnabled(neighbour);
    Action("actOpenNextNode")->setEnabled(neighbour);
}

// The page popup ------------------------------------------------------------------------

int TTesselForm::PopupTab() const
{
    return FPopupTabId ? FindTabById(FPopupTabId) : -1;
}

bool TTesselForm::PopupPageMenu(const QPoint& APos)
{
    if (FContSheet->count() == 0)
        return false;
    // A click outside every tab gives -1 and id 0. Pin, unpin, close-page and locate are then
    // hidden and only close-current stays.
    const int tab = FContSheet->tabAt(APos);
    FPopupTabId = tab >= 0 ? ContTabId(tab) : 0;
    TEditorSheet* sheet = ContTabSheet(tab);
    Action("actPin")->setVisible(sheet && !sheet->IsPinned());
    Action("actUnpin")->setVisible(sheet && sheet->IsPinned());
    Action("actCloseSheet")->setVisible(tab >= 0);
    Action("actLocateNode")->setVisible(sheet && ContTabs::CanLocate(sheet->GetDocType()));
    // The popup does not block, so the actions look the tab up by FPopupTabId when triggered.
    FPagePopup->popup(FContSheet->mapToGlobal(APos));
    return true;
}

// Commands ------------------------------------------------------------------------------

void TTesselForm::PostCloseContTab(int ATab)
{
    if (ATab < 0 || ATab >= FContSheet->count())
        RaiseBeep();
    // Sends the id, not the index, so CloseContTab finds the tab wherever it sits when the message
    // is handled.
    SendMsgToObject(this, AM_CloseContTab, ContTabId(ATab), 0, true);
}

void TTesselForm::OpenNeighbor(bool ANext)
{
    const int tab = FContSheet->currentIndex();
    TEditorSheet* sheet = ContTabSheet(tab);
    if (!sheet || !ContTabs::CanOpenNeighbor(sheet->GetDocType()))
        RaiseBeep();
    void* node = ContTabNode(tab);
    if (!node || !FDocNav)
        RaiseBeep();
    // The navigator picks the neighbour from the tab's tree node.
    FDocNav->OpenNeighborNode(node, ANext);
}

void TTesselForm::LocateContTabNode(int ATab)
{
    TEditorSheet* sheet = ContTabSheet(ATab);
    if (!sheet || sheet->NodeId() == 0 || !sheet->DocbaseDM())
        RaiseBeep();
    // Addresses the node by its docbase's guid text and node id rather than by the tree-node
    // pointer.
    TGenMessage locate;
    locate.Init(AM_LocateNode, {QStringLiteral("DBID"), QStringLiteral("NodeId")},
                {DbGuidText(sheet->DocbaseDM()->DBGuid()), sheet->NodeId()});
    locate.GmToTarget(QStringLiteral("DocNavFrame"), true);
}

void TTesselForm::CloseContTab(qintptr AId)
{
    // An id whose tab is already gone does nothing, so a repeated close message is harmless.
    const int tab = FindTabById(AId);
    if (tab < 0)
        return;
    TEditorSheet* sheet = ContTabSheet(tab);
    // Read before the close, since the sheet may be gone afterwards.
    const bool hadFocus = sheet && ContainsFocus(sheet);
    if (sheet) {
        TEditorDM* module = EditorDM();
        // Without an editor module the tab stays open.
        if (!module)
            return;
        // When the sheet will not close the tab stays. Only a busy sheet re-sends the same id
        // after TCloseQuery::RetryDelayMs.
        if (!module->CloseEdtrSheet(sheet)) {
            // Its work was asked to stop; the tab goes once it has.
            if (sheet->Busy())
                PostAppMsgDelayed(this, AM_CloseContTab, AId, 0, TCloseQuery::RetryDelayMs);
            return;
        }
    }
    {
        // The selection that follows is handled below, once.
        const QSignalBlocker quiet(FContSheet);
        FContSheet->removeTab(tab);
    }
    // removeTab has already moved the bar's selection under the blocker; the new current tab is
    // activated here, once.
    const int current = FContSheet->currentIndex();
    if (current >= 0) {
        ContTabSelected(current);
        if (hadFocus)
            if (TEditorSheet* next = ContTabSheet(current))
                next->SetFocus();
        return;
    }
    // The strip is empty: clears the active sheet and updates the actions.
    ActivateContTab(-1);
    // The navigation panel's own frame, not the node editor docked beside it.
    if (hadFocus)
        SetNavSheetFocus();
}

// Messages ----------------------------------------------------------------------------------

void TTesselForm::ProcNodeOpenQuery(TbwMessage& AMsg)
{
    // With no params the query keeps its defaults and incDes stays false.
    TDynVars* params = AMsg.Params();
    TContTabNode query;
    if (params) {
        query.TreeNode = VarToPointer(params->Value(QStringLiteral("Node")));
        query.NodeId = params->Value(QStringLiteral("NodeId")).toLongLong();
        query.DbGuid = params->Value(QStringLiteral("DBGID")).toString();
    }
    const bool incDes = params && params->Value(QStringLiteral("IncDes")).toBool();
    // One entry per tab, in strip order, whether or not it holds a sheet.
    QList<TContTabInfo> tabs;
    for (int i = 0; i < FContSheet->count(); ++i) {
        TEditorSheet* sheet = ContTabSheet(i);
        TContTabInfo info;
        info.HasSheet = sheet != nullptr;
        info.Node.TreeNode = ContTabNode(i);
        if (sheet) {
            info.DocType = sheet->GetDocType();
            info.Pinned = sheet->IsPinned();
            info.Node.NodeId = sheet->NodeId();
            if (TDocbaseDM* base = sheet->DocbaseDM())
                info.Node.DbGuid = DbGuidText(base->DBGuid());
        }
        tabs.append(info);
    }
    // With no navigator no node counts as lying below another.
    AMsg.Result = ContTabs::NodeOpenQuery(tabs, query, incDes, [this](const void* ANode, const void* AAncestor) {
        return FDocNav && FDocNav->IsNodeBelow(ANode, AAncestor);
    });
}

void TTesselForm::ProcFieldChanged(TbwMessage& AMsg)
{
    // A title change renames the tab opened from that node. Then every field change is passed on:
    // to the node editor when it came from the navigation tree, otherwise to the document
    // navigator's frame.
    if (AMsg.Param(QStringLiteral("FieldName")).toString().compare(QLatin1String("FC_TITLE"), Qt::CaseInsensitive) == 0 &&
        FDocNav) {
        void* node = FDocNav->FindLoadedNode(AMsg.Param(QStringLiteral("DBGID")).toString(),
                                             AMsg.Param(QStringLiteral("NodeId")).toLongLong());
        // A node that is not loaded comes back nil; FindTabByNode answers -1 for it, so no caption
        // changes.
        if (const int tab = FindTabByNode(node); tab >= 0)
            SetContTabCaption(tab, AMsg.Param(QStringLiteral("NewValue")).toString());
    }
    const TDynVars* params = AMsg.Params();
    const bool fromTree =
        params && params->Value(QStringLiteral("Sender")).toString().compare(QLatin1String("NavTree"), Qt::CaseInsensitive) == 0;
    QObject* target = nullptr;
    if (FindMsgTarget(fromTree ? QStringLiteral("KenNodeEditor") : QStringLiteral("DocNavFrame"), &target) && target)
        ForwardMsg(AMsg, target, true);
}

void TTesselForm::ProcPinEdtrSheet(TbwMessage& AMsg)
{
    auto* sheet = qobject_cast<TEditorSheet*>(VarToObject(AMsg.Param(SEditorSheet)));
    const int tab = FindTabBySheet(sheet);
    // A sheet found in no tab (or a nil one) leaves the message untouched.
    if (tab < 0)
        return;
    SetContTabPinned(tab, true);
    TDynVars* params = AMsg.Params();
    // Answers through the message's params with the tab's tree node, which is nil if that node was
    // forgotten.
    params->SetValue(QStringLiteral("Node"), VarFromPointer(ContTabNode(tab)));
}
