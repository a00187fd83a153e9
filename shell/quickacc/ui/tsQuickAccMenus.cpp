/*
 * Builds the navigator's two quick-access popups from the notebase each time they are about to
 * show, and routes clicks on their items. The constructor creates the popups, the frame's actions
 * and the tool buttons, and connects aboutToShow to the builders. Each entry item carries its base
 * GUID and node id as named values. A click reads them back; an item whose GUID text parses to a
 * null UUID, which is how the settings item is marked, opens the maintenance dialog on the stored
 * QAType instead. UpdateActions enables the "set often used" action from the focused node, and
 * AddQuickAccessItems shares that action with the node popup.
 */
#include "shell/quickacc/ui/tsQuickAccMenus.h"

#include <QApplication>
#include <QMenu>
#include <QTreeView>
#include <QUuid>

#include "common/app/bwAppContext.h"
#include "common/base/bwExc.h"
#include "common/base/bwLogger.h"
#include "common/base/bwMlsText.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/ui/mls/bwAction.h"
#include "common/ui/pictures/bwPictures.h"
#include "common/ui/tree/bwDynProps.h"
#include "common/ui/util/bwUiUtils.h"
#include "shell/docnav/ui/tsDocNavFrm.h"
#include "shell/quickacc/tsQuickAccess.h"
#include "shell/quickacc/ui/tsQAMaint.h"
#include "store/docbase/tsDocbaseDM.h"
#include "store/node/tsKenNode.h"
#include "store/notebase/tsNotebaseDM.h"

namespace {

using namespace QuickAccess;

// The keys under which each menu item keeps the node it opens and, for the settings item, the list
// type; QAL_ItemClick reads them back with GetDVV.
const QString SRefDbGuid = QStringLiteral("FG_REFDBGUID");
const QString SRefNodeId = QStringLiteral("FN_REFNODEID");
const QString SQAType = QStringLiteral("QAType");

// A caption shows "&" as it is, not as an accelerator mark.
QString MenuCaption(const QString& AName, int AMaxLen)
{
    // The cut comes before the doubling, so the cut never lands between an "&" and the twin added
    // for it.
    return CutName(AName, AMaxLen).replace(u'&', QStringLiteral("&&"));
}

TSQLDatabase* Notebase()
{
    return AppContext::MainDB();
}

// A kenbase the user has opened in this session shows its nodes' pictures;
// the menus open none for it.
TSQLDatabase* OpenBase(const QUuid& AGuid)
{
    TNotebaseDM* module = TNotebaseDM::Instance();
    // Null when there is no notebase module or it has no docbase for the GUID; ReadOftenUsed and
    // ReadRecent are handed this function to reach an entry's base.
    TDocbaseDM* base = module ? module->FindDocbase(AGuid) : nullptr;
    return base ? base->Docbase() : nullptr;
}

// The node's picture as the tree shows it; the neutral one for a node that
// is not at hand.
QIcon EntryPicture(int AIconIndex)
{
    // A negative index means no picture at hand: -1 gives the neutral picture, 5 gives node
    // picture 5.
    return AIconIndex >= 0 ? Pictures::Node(AIconIndex) : Pictures::Neutral();
}

}  // namespace

TQuickAccMenus::TQuickAccMenus(TDocNavFrame* AFrame) : QObject(AFrame), FFrame(AFrame)
{
    // Of finds this object again by this name among the frame's direct children, so the name and
    // the parent must stay as they are.
    setObjectName(QStringLiteral("QuickAccMenus"));
    auto newAction = [AFrame](const char* AName, const char* ACaption, const char* AHint) {
        auto* action = new TbwAction(QString::fromLatin1(ACaption), QString::fromLatin1(AHint), AFrame);
        action->setObjectName(QString::fromLatin1(AName));
        AFrame->addAction(action);
        return action;
    };
    auto newMenu = [AFrame](const char* AName) {
        auto* menu = new QMenu(AFrame);
        menu->setObjectName(QString::fromLatin1(AName));
        return menu;
    };
    FOftenUsed = newMenu("ppmOftenUsed");
    FMruNode = newMenu("ppmMruNode");
    // The menus are filled only as they open, so each opening shows the notebase as it is then;
    // GuardCall wraps the build.
    connect(FOftenUsed, &QMenu::aboutToShow, this, [this] { GuardCall([this] { BuildOftenUsedMenu(); }); });
    connect(FMruNode, &QMenu::aboutToShow, this, [this] { GuardCall([this] { BuildMruMenu(); }); });

    // The caption is empty and only the hint code is given, so the button shows the picture set on
    // the next line.
    TbwAction* often = newAction("actOftenUsed", "", "423\\actOftenUsed");
    often->setIcon(Pictures::Action(often->objectName()));
    // The popup opens at the mouse cursor rather than under the button.
    connect(often, &QAction::triggered, this, [this] { PopupAtCursor(FOftenUsed); });
    TbwAction* mru = newAction("actMruNode", "", "423\\actMruNode");
    mru->setIcon(Pictures::Action(mru->objectName()));
    connect(mru, &QAction::triggered, this, [this] { PopupAtCursor(FMruNode); });
    // This action is also put into the node popup by AddQuickAccessItems, so both places share one
    // enabled state.
    FSetOftenUsed = newAction("actSetOftenUsed", "423\\actSetOftenUsed", "");
    connect(FSetOftenUsed, &QAction::triggered, this, [this] { GuardCall([this] { SetOftenUsed(); }); });

    // The buttons go last on the tool panel.
    AFrame->AddToolButton("btnMruNode", mru);
    AFrame->AddToolButton("btnOftenUsed", often);
    // Without a tree there is no selection to follow; the action is then refreshed only here, in
    // SetOftenUsed and when the node popup opens.
    if (QTreeView* tree = AFrame->DocTree())
        connect(tree->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { UpdateActions(); });
    UpdateActions();
}

TQuickAccMenus* TQuickAccMenus::Of(const TDocNavFrame* AFrame)
{
    return AFrame ? AFrame->findChild<TQuickAccMenus*>(QStringLiteral("QuickAccMenus"), Qt::FindDirectChildrenOnly)
                  : nullptr;
}

QAction* TQuickAccMenus::NewQuickAccessMenuItem(QMenu* AMenu, const QString& AName, const QString& ADbGuid,
                                                qint32 ANodeId, const QIcon& APicture)
{
    // The item is owned by AMenu, so the clear() at the start of the next build deletes it
    // together with its connection.
    auto* item = new QAction(APicture, MenuCaption(AName, CaptionLen), AMenu);
    SetDVV(item, SRefDbGuid, ADbGuid);
    SetDVV(item, SRefNodeId, ANodeId);
    connect(item, &QAction::triggered, this, [this, item] { GuardCall([this, item] { QAL_ItemClick(item); }); });
    AMenu->addAction(item);
    return item;
}

QAction* TQuickAccMenus::AddSettingsItem(QMenu* AMenu, int AQAType)
{
    AMenu->addSeparator();
    // An empty GUID parses to a null UUID, which is what makes QAL_ItemClick treat this item as
    // the settings item.
    QAction* item = NewQuickAccessMenuItem(AMenu, QString(), QString(), 0);
    item->setText(MlsText(QStringLiteral("418\\Setting")));
    item->setObjectName(QStringLiteral("tbiQASetting"));
    item->setIcon(Pictures::Action(item->objectName()));
    SetDVV(item, SQAType, AQAType);
    return item;
}

void TQuickAccMenus::BuildOftenUsedMenu()
{
    // Cleared first, so with no notebase the menu stays empty, without even the settings item.
    FOftenUsed->clear();
    TSQLDatabase* notebase = Notebase();
    if (!notebase)
        return;
    QMenu* section = FOftenUsed;
    // A new submenu starts whenever the group id changes from the entry before. Entries with group
    // ids 3, 3, 5 give a submenu for 3 holding two items and one for 5 holding one; a group that
    // comes back after another would get a second submenu.
    qint64 group = 0;
    for (const TQAEntry& entry : ReadOftenUsed(*notebase, OpenBase)) {
        if (entry.GroupId != group) {
            group = entry.GroupId;
            // Entries of the NoGroupOrder group go back to the top level of the menu rather than
            // into a submenu.
            if (group == NoGroupOrder) {
                section = FOftenUsed;
            } else {
                section = FOftenUsed->addMenu(MenuCaption(entry.GroupName, StoredNameLen));
                section->setObjectName(QStringLiteral("smiQAGroup%1").arg(group));
            }
        }
        NewQuickAccessMenuItem(section, entry.Name, entry.DbGuid, entry.NodeId, EntryPicture(entry.IconIndex));
    }
    // The settings item is added even when no entry was read.
    AddSettingsItem(FOftenUsed, qatOftenUsed);
}

void TQuickAccMenus::BuildMruMenu()
{
    FMruNode->clear();
    TSQLDatabase* notebase = Notebase();
    if (!notebase)
        return;
    // Recent entries are listed flat, in the order ReadRecent returns them.
    for (const TQAEntry& entry : ReadRecent(*notebase, OpenBase))
        NewQuickAccessMenuItem(FMruNode, entry.Name, entry.DbGuid, entry.NodeId, EntryPicture(entry.IconIndex));
    AddSettingsItem(FMruNode, qatRecent);
}

void TQuickAccMenus::QAL_ItemClick(QAction* AItem)
{
    const QString guidText = GetDVV(AItem, SRefDbGuid).toString();
    const QUuid guid = QUuid::fromString(guidText);
    // Any GUID text that does not parse also takes this branch, with the QAType stored on the
    // item.
    if (guid.isNull()) {
        ShowQAMaint(FFrame, GetDVV(AItem, SQAType).toInt());
        return;
    }
    TSQLDatabase* notebase = Notebase();
    if (!FFrame || !notebase)
        RaiseBeep();
    const qint32 nodeId = GetDVV(AItem, SRefNodeId).toInt();
    // An entry of a base that was unregistered since the menu was built.
    if (!IsRegisteredBase(*notebase, guidText)) {
        if (auto* log = logger())
            log->Warning(QStringLiteral("Quick-access entry of node %d not opened: base %s is not registered"),
                         {nodeId, guidText});
        RaiseBeep();
    }
    TbwTreeNode* node = nullptr;
    // Both the call's result and the node it hands back are checked before the node is opened.
    if (!FFrame->FindKenNode(guid, nodeId, true, node) || !node)
        RaiseBeep();
    FFrame->OpenNode(node);
}

void TQuickAccMenus::UpdateActions()
{
    if (!FFrame)
        return;
    TbwTreeNode* node = nullptr;
    // Enabled only for a focused node that is a ken node and is not in the recycle bin.
    FSetOftenUsed->setEnabled(FFrame->HasFocNode(&node) && TDocNavFrame::KenNode(node) &&
                              !FFrame->IsInRecyBin(node, false));
}

void TQuickAccMenus::SetOftenUsed()
{
    // The enabled state is worked out again from the node focused now before it is relied on.
    UpdateActions();
    TbwTreeNode* node = nullptr;
    TKenNode* kenNode = nullptr;
    if (!FSetOftenUsed->isEnabled() || !FFrame->HasFocNode(&node, &kenNode) || !kenNode)
        RaiseBeep();
    // A node marked from here always goes in without a group.
    AddQuickAccessItem(*kenNode, qagNoGroup);
}

void AddQuickAccessItems(QMenu* APopup, TDocNavFrame* AFrame)
{
    TQuickAccMenus* menus = TQuickAccMenus::Of(AFrame);
    if (!APopup || !menus)
        return;
    QAction* item = menus->SetOftenUsedAction();
    APopup->addAction(item);
    // A connection is made on each call; it has menus as its context, so it goes away when menus
    // is destroyed.
    QObject::connect(APopup, &QMenu::aboutToShow, menus, [menus] { menus->UpdateActions(); });
}
