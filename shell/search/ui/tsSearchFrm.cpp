/*
 * Runs the search panel. It turns the pattern box and its menus into commands for the search
 * engine, takes the engine's hits back through messages and feeds them into a two-column result
 * tree in timed slices. Each command gets the next id in FLastSrchCmdId; hits, end and
 * text-conversion messages of any other id are ignored, and issuing a command drops whatever is
 * still queued. Hits go from ProcSearchResult into FPendingHits, InsertPendingHits turns them into
 * nodes in FReadyHits, and ShowReadyHits appends those to the model, with the zero-interval timer
 * FHitSlicer driving each step. The automatic title search and the editor sync run on delayed
 * wake-up messages, and settings are loaded at construction and saved through LoadSaveSrchCfg.
 */
#include "shell/search/ui/tsSearchFrm.h"

#include <QActionGroup>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>
#include <QTreeView>
#include <algorithm>

#include "common/app/bwAppContext.h"
#include "common/base/bwExc.h"
#include "common/base/bwIniFile.h"
#include "common/base/bwLogger.h"
#include "common/mls/bwMls.h"
#include "common/msg/bwAppMsgs.h"
#include "common/msg/bwDelayedMsg.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/ui/mls/bwAction.h"
#include "common/ui/mls/bwMlsCtrls.h"
#include "common/ui/pictures/bwPictures.h"
#include "common/ui/tree/bwTreeModel.h"
#include "common/ui/tree/bwVirtualTrees.h"
#include "common/ui/util/bwEnterAsTab.h"
#include "common/ui/util/bwUiUtils.h"
#include "common/util/bwCu.h"
#include "editor/convert/tsConverter.h"
#include "editor/framework/ui/tsEditorDM.h"
#include "shell/main/tsDocNavigator.h"
#include "shell/main/ui/tsTesselFm.h"
#include "shell/search/tsSearchCfg.h"
#include "store/docbase/tsDocbaseDM.h"
#include "store/notebase/tsNotebaseDM.h"
#include "store/search/tsCacheHelpers.h"
#include "store/search/tsSearchEngine.h"
#include "store/search/tsSearchTextReq.h"
#include "ui_tsSearchFrm.h"

// Lets a TSearchResult sit in a node's QVariant Data and be read back with value<TSearchResult>().
Q_DECLARE_METATYPE(TSearchResult)

using namespace TSQLDataBaseHelper;

namespace {

// The name under which the frame registers as a message target; the destructor unregisters it only
// while this frame is still the one registered.
const char* const STargetName = "SearchFrame";
// The dynamic property that holds each item's number (threshold, scope, delay or category); TagOf
// reads it and gives 0 for a null action.
const char* const STag = "Tag";
constexpr int GroupRootIcon = 28;
constexpr int ColTitle = 0;
constexpr int ColDocbase = 1;
constexpr int DocbaseColWidth = 92;

QString Txt(const QString& ACode)
{
    return MlsInst()->Stdt(ACode);
}

int TagOf(const QAction* AAction)
{
    return AAction ? AAction->property(STag).toInt() : 0;
}

QString GuidText(const QUuid& AGuid)
{
    // Base GUIDs go into messages and SQL lookups in upper case with braces.
    return AGuid.toString(QUuid::WithBraces).toUpper();
}

// The hits: a hit's tooltip is its title, whole however narrow the column.
class TResultModel final : public TbwTreeModel {
public:
    using TbwTreeModel::TbwTreeModel;
    QVariant data(const QModelIndex& AIndex, int ARole) const override
    {
        // The tooltip is the title cell whatever column the mouse is over.
        if (ARole == Qt::ToolTipRole && AIndex.isValid())
            return NodeOf(AIndex)->Cell(ColTitle);
        return TbwTreeModel::data(AIndex, ARole);
    }
};

// The picture of a predefined search's menu item in the node image list.
int PreDefSearchImage(int ACategory)
{
    // Only categories 70 to 74 have a picture; the other categories loaded by LoadPreDefSearch get
    // -1 and no icon.
    switch (ACategory) {
    case 70: return 29;
    case 71: return 37;
    case 72: return 40;
    case 73: return 9;
    case 74: return 25;
    default: return -1;
    }
}

// Hits of a long list are freed on a thread of their own (a million of them
// held the window's thread for a third of a second); they hold only values
// that may be freed on any thread. The thread holds the only reference: the
// values are never freed here once it has started (without it, with the
// work, at once).
template <typename T>
void FreeAside(T& AValues, size_t ACount)
{
    // Short lists are freed here, at once.
    if (ACount < TSearchFrame::HitsFreedAsideFrom) {
        AValues.clear();
        return;
    }
    // std::exchange leaves AValues empty before the helper starts; the shared pointer is then the
    // only owner, so the reset inside the helper frees the values on its thread.
    StartCacheHelper([values = std::make_shared<T>(std::exchange(AValues, {}))]() mutable { values.reset(); }, true);
}

}  // namespace

TSearchFrame::TSearchFrame(QWidget* AOwner) : TbwMsgHost<QFrame>(AOwner), FUi(std::make_unique<Ui::TSearchFrame>())
{
    FUi->setupUi(this);
    setObjectName(QStringLiteral("SearchFrame"));
    // Two columns: the hit title and the name of its base.
    FModel = new TResultModel(2, this);
    FModel->SetHeader(ColTitle, Txt(QStringLiteral("4\\FC_TITLE")));
    FModel->SetHeader(ColDocbase, Txt(QStringLiteral("401\\Docbase")));
    FModel->SetImageProvider([](int AIndex) { return Pictures::Node(AIndex); });
    // A search of a large base lists a million hits, freed at the next
    // search and at the exit, where the process end waited for them.
    FModel->SetNodeRelease([](std::vector<std::unique_ptr<TbwTreeNode>> ANodes) {
        const size_t count = ANodes.size();
        FreeAside(ANodes, count);
    });
    FUi->vstResult->setModel(FModel);
    // With uniform row heights the view need not measure each row of a long list.
    FUi->vstResult->setUniformRowHeights(true);
    // Its zero interval comes round after the paints and the input waiting.
    FHitSlicer = new QTimer(this);
    FHitSlicer->setSingleShot(true);
    FHitSlicer->setInterval(0);
    connect(FHitSlicer, &QTimer::timeout, this, [this] { GuardCall([this] { InsertPendingHits(); }); });
    // The title column takes the spare width and the base column keeps a fixed width.
    FUi->vstResult->header()->setStretchLastSection(false);
    FUi->vstResult->header()->setSectionResizeMode(ColTitle, QHeaderView::Stretch);
    FUi->vstResult->setColumnWidth(ColDocbase, DocbaseColWidth);
    FUi->cbbSearchText->lineEdit()->setPlaceholderText(Txt(QStringLiteral("414\\PattHint")));
    FUi->cbbSearchText->setToolTip(Txt(QStringLiteral("414\\PattQuotes")));
    TransCtrls({FUi->btnPreDefSrch});
    // The accessible name is taken after TransCtrls, so it gets the translated tooltip.
    FUi->btnPreDefSrch->setAccessibleName(FUi->btnPreDefSrch->toolTip());
    FUi->aniSrch->hide();
    // Enter in the box and the list keeps its own meaning.
    SetNoEnterToTab(FUi->cbbSearchText);
    SetNoEnterToTab(FUi->cbbSearchText->lineEdit());
    SetNoEnterToTab(FUi->vstResult);

    BuildActions();
    BuildMenus();
    // This must follow BuildActions, because loading checks the threshold and scope actions
    // created there.
    LoadSaveSrchCfg(true);
    LoadPreDefSearch();
    Pictures::DecorateActions(this);
    if (auto ini = TNotebaseDM::AppIniFile())
        FUi->cbbSearchText->addItems(SearchPatterns::LoadRecent(*ini));
    // The recent patterns are only offered in the list; the box itself starts with no item chosen
    // and no text.
    FUi->cbbSearchText->setCurrentIndex(-1);
    FUi->cbbSearchText->setEditText(QString());
    if (TEditorDM* module = EditorDM())
        module->Converter()->InitMhtCvt();

    // The filters send Enter in the box and the result keys through eventFilter.
    FUi->cbbSearchText->installEventFilter(this);
    FUi->cbbSearchText->lineEdit()->installEventFilter(this);
    FUi->vstResult->installEventFilter(this);
    connect(FUi->cbbSearchText->lineEdit(), &QLineEdit::textEdited, this,
            [this] { GuardCall([this] { SearchTextChange(); }); });
    connect(FUi->vstResult, &QTreeView::doubleClicked, this,
            [this](const QModelIndex& AIndex) { GuardCall([&] { OpenResultNode(AIndex); }); });
    // A change of focused hit schedules the editor sync and refreshes the actions.
    connect(FUi->vstResult->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
        NeedSyncDoc();
        UpdateActions();
    });
    connect(FUi->vstResult, &QWidget::customContextMenuRequested, this,
            [this](const QPoint& APos) { FResultMenu->popup(FUi->vstResult->viewport()->mapToGlobal(APos)); });
    RegisterMsgTarget(QLatin1String(STargetName), this);
    ShowIdle();
}

TSearchFrame::~TSearchFrame()
{
    // A destructor must not throw, so a failed save of the recent patterns is only logged.
    try {
        if (auto ini = TNotebaseDM::AppIniFile()) {
            // The combo items are kept newest first by PushRecentPattern; SaveRecent keeps only
            // the first MaxSaved.
            QStringList patterns;
            for (int i = 0; i < FUi->cbbSearchText->count(); ++i)
                patterns.append(FUi->cbbSearchText->itemText(i));
            SearchPatterns::SaveRecent(*ini, patterns);
        }
    } catch (const std::exception& e) {
        if (auto* log = logger())
            log->LogExc(e, "Save recent searches");
    }
    if (GetMsgTarget(QLatin1String(STargetName)) == this)
        UnregisterMsgTarget(QLatin1String(STargetName));
    // Stops the slicer and frees queued hits before the children go.
    DropPendingHits();
    // Signals sent while the children are torn down then reach no slot of this frame.
    FUi->cbbSearchText->lineEdit()->disconnect(this);
    FUi->vstResult->disconnect(this);
    FUi->vstResult->selectionModel()->disconnect(this);
}

// Building ----------------------------------------------------------------------

TbwAction* TSearchFrame::NewAction(const char* AName, const QString& ACaption, const QString& AHint)
{
    auto* action = new TbwAction(ACaption, AHint, this);
    action->setObjectName(QLatin1String(AName));
    // Act looks actions up by this name, so each name must be unique.
    FActions.insert(QLatin1String(AName), action);
    return action;
}

TbwAction* TSearchFrame::Act(const char* AName) const
{
    // QHash::value gives nullptr for an unknown name.
    return FActions.value(QLatin1String(AName));
}

void TSearchFrame::TranslateCaption(QAction* AAction, const QString& ACode)
{
    AAction->setText(Txt(ACode));
}

void TSearchFrame::BuildActions()
{
    // Each triggered action runs its work inside GuardCall.
    auto guarded = [this](QAction* AAction, std::function<void()> AWork) {
        connect(AAction, &QAction::triggered, this, [AWork = std::move(AWork)] { GuardCall(AWork); });
    };
    guarded(NewAction("actTitleSrch", QStringLiteral("414\\StartTitleSrch")),
            [this] { RunTitleSearch(false, false); });
    guarded(NewAction("actFullSearch", QStringLiteral("414\\StartFullSearch")), [this] { RunFullSearch(false); });
    TbwAction* show = NewAction("actShowConent", QStringLiteral("401\\actShowContent"));
    // F3 reaches this action through IsShortCut, which the main form calls.
    show->setShortcut(QKeySequence(Qt::Key_F3));
    guarded(show, [this] { OpenResultNode(FUi->vstResult->currentIndex()); });
    guarded(NewAction("actLocate", QStringLiteral("414\\actLocate")), [this] { LocateFocused(); });
    guarded(NewAction("actClearResult", QStringLiteral("414\\ClearResult")), [this] { ClearResult(); });
    TbwAction* autoBegin = NewAction("actAutoBegin", QStringLiteral("414\\AutoBegin"));
    autoBegin->setCheckable(true);
    connect(autoBegin, &QAction::triggered, this, [this] { FSrchCfgChanged = true; });
    // Both actions are built and hidden; they still sit in the result menu that BuildMenus fills.
    for (const char* name : {"actSaveSearch", "actMgrSearch"})
        NewAction(name, QLatin1String(name) == QLatin1String("actSaveSearch") ? QStringLiteral("414\\btnSaveSrch")
                                                                               : QStringLiteral("414\\btnMngrSrch"))
            ->setVisible(false);

    // A checkable member of an exclusive group that carries ATag and marks the settings as changed
    // when picked.
    auto radio = [this](QActionGroup* AGroup, const char* AName, const QString& ACaption, int ATag) {
        TbwAction* action = NewAction(AName, ACaption);
        action->setCheckable(true);
        action->setProperty(STag, ATag);
        AGroup->addAction(action);
        connect(action, &QAction::triggered, this, [this] { FSrchCfgChanged = true; });
        return action;
    };
    FThresholdGroup = new QActionGroup(this);
    const char* thresholds[] = {"actTwoChars", "actThreeChars", "actFourChars", "actFiveChars"};
    const char* thresholdCodes[] = {"414\\TwoChars", "414\\ThreeChars", "414\\FourChars", "414\\FiveChars"};
    for (int i = 0; i < 4; ++i) {
        // Tags 2 to 5 are the character thresholds, so LoadSaveSrchCfg picks the action at index
        // Threshod - 2.
        TbwAction* action = radio(FThresholdGroup, thresholds[i], QLatin1String(thresholdCodes[i]), i + 2);
        connect(action, &QAction::triggered, this, [this, action] { FCurTSThreshod = TagOf(action); });
    }
    FNodeScopeGroup = new QActionGroup(this);
    // RunFullSearch compares these tags with nsAllNodes and nsCurTree and casts them to
    // TNodeScope, so they must stay equal to those values.
    radio(FNodeScopeGroup, "actCurTree", QStringLiteral("510\\CurTree"), 1);
    radio(FNodeScopeGroup, "actCurDB", QStringLiteral("510\\CurDB"), 2);
    radio(FNodeScopeGroup, "actAllNodes", QStringLiteral("510\\AllNodes"), 3);
    FFieldScopeGroup = new QActionGroup(this);
    // These tags are cast straight to TFieldScope in RunFullSearch.
    radio(FFieldScopeGroup, "actSummary", QStringLiteral("519\\Summary"), 1);
    radio(FFieldScopeGroup, "actBody", QStringLiteral("519\\Body"), 2);
    radio(FFieldScopeGroup, "actBoth", QStringLiteral("519\\All"), 3);
}

void TSearchFrame::BuildMenus()
{
    FTitleMenu = new QMenu(this);
    FTitleMenu->setObjectName(QStringLiteral("pmTitleSrch"));
    FTitleMenu->addAction(Act("actAutoBegin"));
    FTitleMenu->addSection(Txt(QStringLiteral("414\\StartThreshod")));
    FTitleMenu->addActions(FThresholdGroup->actions());
    FTitleMenu->addSection(Txt(QStringLiteral("414\\AtsDelay")));
    // The delay items go under the last section, and only on the first opening of the menu.
    connect(FTitleMenu, &QMenu::aboutToShow, this, [this] { GuardCall([this] { AddDelayItems(); }); });
    // A click on the button runs the default action; the menu opens from the button's arrow.
    FUi->btnTitleSrch->setDefaultAction(Act("actTitleSrch"));
    FUi->btnTitleSrch->setMenu(FTitleMenu);

    FFullMenu = new QMenu(this);
    FFullMenu->setObjectName(QStringLiteral("pmFullSrch"));
    FFullMenu->addSection(Txt(QStringLiteral("414\\FieldScope")));
    FFullMenu->addActions(FFieldScopeGroup->actions());
    FFullMenu->addSection(Txt(QStringLiteral("414\\NodeScope")));
    FFullMenu->addActions(FNodeScopeGroup->actions());
    FUi->btnFullSrch->setDefaultAction(Act("actFullSearch"));
    FUi->btnFullSrch->setMenu(FFullMenu);

    FPreDefMenu = new QMenu(this);
    FPreDefMenu->setObjectName(QStringLiteral("pmPreDefSrch"));
    FUi->btnPreDefSrch->setMenu(FPreDefMenu);

    FResultMenu = new QMenu(this);
    FResultMenu->setObjectName(QStringLiteral("pmResult"));
    for (const char* name : {"actSaveSearch", "actMgrSearch", "actLocate", "actShowConent", "actClearResult"})
        FResultMenu->addAction(Act(name));
}

void TSearchFrame::LoadPreDefSearch()
{
    FPreDefMenu->clear();
    TSQLDatabase* comRes = AppContext::ComResDB();
    if (!comRes)
        return;
    // Categories 70 to 89 become menu items tagged with their category. Clicking one writes its
    // caption key between "#" marks into the box, and RunFullSearch maps that name back to the
    // item. An item captioned "Created (by date)" writes "#Created #".
    IterData(*comRes,
             QStringLiteral("select distinct FN_BCCVAL, FC_CAT_TEXT from VW_BIZCODETEXT  where FN_BCCVAL between 70 "
                            "and 89  order by FN_BCCVAL"),
             [this](TSQLRequest& R, bool&) {
                 const int category = static_cast<int>(R.ColumnInt64(0));
                 QAction* item = FPreDefMenu->addAction(R.ColumnText(1));
                 item->setProperty(STag, category);
                 if (const int image = PreDefSearchImage(category); image >= 0)
                     item->setIcon(Pictures::Node(image));
                 connect(item, &QAction::triggered, this, [this, item] {
                     FUi->cbbSearchText->setEditText(QLatin1Char('#') + SearchPatterns::CaptionKey(item->text()) +
                                                     QLatin1Char('#'));
                 });
             });
}

void TSearchFrame::AddDelayItems()
{
    // The items are made only once; later openings reuse them.
    if (FDelayGroup)
        return;
    FDelayGroup = new QActionGroup(this);
    const QString unit = Txt(QStringLiteral("414\\Second"));
    // Five items: 500, 1000, 1500, 2000 and 2500 ms. A stored delay of, say, 1200 ms leaves none
    // of them checked.
    for (int delay = 500; delay <= 2500; delay += 500) {
        QAction* item = FTitleMenu->addAction(SearchPatterns::DelayCaption(delay, unit));
        item->setProperty(STag, delay);
        item->setCheckable(true);
        item->setChecked(delay == FAtsDelay);
        FDelayGroup->addAction(item);
        connect(item, &QAction::triggered, this, [this, item] {
            FAtsDelay = TagOf(item);
            FSrchCfgChanged = true;
        });
    }
}

// Settings ----------------------------------------------------------------------

void TSearchFrame::LoadSaveSrchCfg(bool AToLoad)
{
    TSQLDatabase* db = AppContext::MainDB();
    // A group with no checked action is the unhandled-branch error named by ARoutine.
    auto checkedTag = [](QActionGroup* AGroup, const char* ARoutine) {
        QAction* checked = AGroup->checkedAction();
        if (!checked)
            RaiseUnhandledBranch(QLatin1String(ARoutine));
        return TagOf(checked);
    };
    if (AToLoad) {
        TSrchCfg cfg;
        // With no notebase both scopes default to 3 and the rest keep the struct defaults:
        // threshold 2 and delay 1000.
        cfg.FieldScope = 3;
        cfg.NodeScope = 3;
        if (db)
            cfg = TSrchCfg::Load(*db);
        Act("actAutoBegin")->setChecked(cfg.AutoBegin);
        FCurTSThreshod = cfg.Threshod;
        // Load has already raised for values out of range, so these indexes stay inside the
        // groups: thresholds 2 to 5 give 0 to 3, and scopes 1 to 3 give 0 to 2.
        FThresholdGroup->actions().at(cfg.Threshod - 2)->setChecked(true);
        FAtsDelay = cfg.AtsDelay;
        FFieldScopeGroup->actions().at(cfg.FieldScope - 1)->setChecked(true);
        FNodeScopeGroup->actions().at(cfg.NodeScope - 1)->setChecked(true);
        // The checks above count as no change, so the next save is skipped unless the user changes
        // something.
        FSrchCfgChanged = false;
        return;
    }
    // Saves only when something changed since the last load or save, and only when there is a
    // notebase.
    if (!FSrchCfgChanged || !db)
        return;
    TSrchCfg cfg;
    cfg.AutoBegin = Act("actAutoBegin")->isChecked();
    cfg.Threshod = FCurTSThreshod;
    cfg.AtsDelay = FAtsDelay;
    cfg.FieldScope = checkedTag(FFieldScopeGroup, "_CurFieldScope");
    cfg.NodeScope = checkedTag(FNodeScopeGroup, "_CurNodeScope");
    cfg.Save(*db);
    FSrchCfgChanged = false;
}

// Public operations ---------------------------------------------------------------

bool TSearchFrame::IsShortCut(QKeyEvent* AKey)
{
    // The key pressed is compared with each action's shortcut.
    const QKeySequence pressed(AKey->keyCombination());
    for (TbwAction* action : std::as_const(FActions)) {
        if (action->shortcut().isEmpty() || action->shortcut() != pressed)
            continue;
        // The enabled state is refreshed before the action is trusted. A matching key returns true
        // even when its action is disabled, so the key is used up.
        UpdateActions();
        if (action->isEnabled())
            action->trigger();
        return true;
    }
    return false;
}

void TSearchFrame::NeedSyncDoc()
{
    // Stamps the sync request; AppEventsIdle sends the focused hit to the editor once
    // DebounceElapsed lets it through.
    FSyncDocCnt = 1;
    WakeUpLater(300);
}

void TSearchFrame::FocusSearchText()
{
    SafeSetFocus(FUi->cbbSearchText);
}

bool TSearchFrame::IsSearching() const
{
    // The close waits for the engine, never for hits going into the list.
    return CommandInProgress() && !FPendingEnd;
}

bool TSearchFrame::CommandInProgress() const
{
    // True only when an engine exists and this frame has marked a command as running.
    return TSearchEngine::SrchEng(false) && FCmdRunning;
}

void TSearchFrame::StopSearch()
{
    if (!CommandInProgress())
        return;
    TSearchCommand cmd;
    cmd.SearchType = stStop;
    // The stop goes through IssueSearchCommand too, so it takes a new id and drops the hits still
    // queued.
    IssueSearchCommand(cmd);
}

void TSearchFrame::UninitSrchEng()
{
    // Changed settings are saved before the engine goes.
    LoadSaveSrchCfg(false);
    TSearchEngine::UninitSearchEngine();
    // The hits of an ended engine have no base left to open them from.
    DropPendingHits();
    FCmdRunning = false;
    ShowIdle();
}

bool TSearchFrame::DBIsOpenedBySrchEng(const QUuid& ADBID) const
{
    TSearchEngine* engine = TSearchEngine::SrchEng(false);
    // A null GUID only asks whether an engine exists.
    return engine && (ADBID.isNull() || engine->PrepareDocbase(ADBID, false));
}

// Input ---------------------------------------------------------------------------

bool TSearchFrame::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    if (AEvent->type() != QEvent::KeyPress)
        return TbwMsgHost<QFrame>::eventFilter(AWatched, AEvent);
    bool handled = false;
    auto* key = static_cast<QKeyEvent*>(AEvent);
    // A true handled stops the key; an exception inside is caught by GuardCall and the key is
    // passed on.
    GuardCall([&] {
        if (AWatched == FUi->vstResult)
            ResultKeyAction(key, handled);
        else
            SearchTextKeyDown(key, handled);
    });
    return handled;
}

void TSearchFrame::SearchTextKeyDown(QKeyEvent* AKey, bool& AHandled)
{
    if (AKey->key() != Qt::Key_Return && AKey->key() != Qt::Key_Enter)
        return;
    // Enter is always taken, even with an empty box, so the combo never handles Enter itself.
    AHandled = true;
    if (SearchPatterns::TrimSpaces(FUi->cbbSearchText->currentText()).isEmpty()) {
        Beep();
        return;
    }
    // Ctrl+Enter runs a full-text search and plain Enter a title search; the message comes back
    // through WndProc as a forced run.
    const bool full = AKey->modifiers().testFlag(Qt::ControlModifier);
    SendMsgToObject(this, AM_SearchCmd, 0, full ? stFullText : stTitle, true);
}

void TSearchFrame::SearchTextChange()
{
    if (!Act("actAutoBegin")->isChecked())
        return;
    // With a threshold of 3, typing "ab" starts nothing, while "abc" stamps the start. The wake-up
    // comes 10 ms after the delay, so AppEventsIdle finds the delay past.
    if (SearchPatterns::TrimSpaces(FUi->cbbSearchText->currentText()).size() >= FCurTSThreshod) {
        // Stamped now: the search starts FAtsDelay after the last keystroke.
        FStartTitleSearch = 1;
        DebounceElapsed(FStartTitleSearch, FAtsDelay);
        WakeUpLater(FAtsDelay + 10);
    } else if (FModel->Root()->LoadedChildCount() > 0) {
        ClearResult();
    }
}

void TSearchFrame::WakeUpLater(int ADelayMs)
{
    PostAppMsgDelayed(this, AM_WakeUp, 0, 0, ADelayMs);
}

void TSearchFrame::AppEventsIdle()
{
    TSearchResult focused;
    // The editor is told about the focused hit only once the sync stamp is due, a hit is focused
    // and a target named KenNodeEditor exists.
    if (DebounceElapsed(FSyncDocCnt) && FocusedResult(focused) && FindMsgTarget(QStringLiteral("KenNodeEditor"))) {
        TGenMessage msg;
        msg.Init(AM_EditNode, {QStringLiteral("DBGID"), QStringLiteral("NodeId"), QStringLiteral("NavId")},
                 {GuidText(focused.DBID), focused.NodeId, 2});
        msg.GmToTarget(QStringLiteral("KenNodeEditor"), true);
    }
    // The automatic title search is forced and still checks the threshold.
    if (Act("actAutoBegin")->isChecked() && DebounceElapsed(FStartTitleSearch, FAtsDelay))
        RunTitleSearch(true, true);
    // A state stamped but not yet due needs another pass.
    if (FSyncDocCnt != 0 || (FStartTitleSearch != 0 && Act("actAutoBegin")->isChecked()))
        WakeUpLater(50);
    UpdateActions();
}

// Commands ------------------------------------------------------------------------

bool TSearchFrame::StopIfBusy(bool ATitle)
{
    if (!CommandInProgress())
        return false;
    const bool titleRunning = FRunningType == stTitle;
    // Only a running command of the same kind is stopped, which turns each button into a toggle.
    // With a title search running, the title button stops it; the full search button starts a full
    // search, whose new id drops the title hits.
    if (titleRunning != ATitle || FRunningType == stStop)
        return false;
    StopSearch();
    return true;
}

void TSearchFrame::RunTitleSearch(bool AForced, bool AWithThreshold)
{
    // A forced run goes on after the stop, so Enter during a search of its kind restarts it.
    if (StopIfBusy(true) && !AForced)
        return;
    // The stamp is cleared so AppEventsIdle does not start the same search again.
    FStartTitleSearch = 0;
    const QString text = SearchPatterns::TrimSpaces(FUi->cbbSearchText->currentText());
    if (text.isEmpty())
        return;
    if (AWithThreshold && text.size() < FCurTSThreshod)
        return;
    TSearchCommand cmd;
    cmd.SearchType = stTitle;
    cmd.Pattern = text;
    // A title search carries no scopes.
    cmd.NodeScope = TNodeScope(0);
    cmd.FieldScope = TFieldScope(0);
    IssueSearchCommand(cmd);
}

void TSearchFrame::RunFullSearch(bool AForced)
{
    if (StopIfBusy(false) && !AForced)
        return;
    if (Act("actAutoBegin")->isChecked()) {
        // A full search switches the automatic title search off.
        Act("actAutoBegin")->setChecked(false);
        FSrchCfgChanged = true;
    }
    const QString text = SearchPatterns::TrimSpaces(FUi->cbbSearchText->currentText());
    // The empty pattern is handed to CheckInput together with the box.
    CheckInput(FUi->cbbSearchText->lineEdit(), !text.isEmpty(), QString());
    TSearchCommand cmd;
    cmd.SearchType = stFullText;
    cmd.Pattern = text;
    QString name;
    // A pattern like "#Name#" must name an item of the predefined menu, and the search type
    // becomes that item's category tag; an unknown name goes to VerifyMls with the name.
    if (SearchPatterns::PredefinedName(text, name)) {
        QAction* found = nullptr;
        for (QAction* item : FPreDefMenu->actions())
            if (SearchPatterns::CaptionKey(item->text()) == name) {
                found = item;
                break;
            }
        VerifyMls(found != nullptr, QStringLiteral("414\\NoPreDefSrch"), {name});
        cmd.SearchType = TagOf(found);
    }

    QAction* nodeScope = FNodeScopeGroup->checkedAction();
    if (!nodeScope)
        RaiseUnhandledBranch(QStringLiteral("_CurNodeScope"));
    IDocNavigator* nav = Navigator();
    const bool focused = nav && nav->HasFocNode();
    const int scope = TagOf(nodeScope);
    // The scope narrows only when the navigator has a focused node. The current tree uses that
    // node as the subtree root and refuses one in the recycle bin; the current base passes only
    // its GUID.
    cmd.NodeScope = nsAllNodes;
    if (focused && scope != nsAllNodes) {
        const QUuid base = QUuid::fromString(nav->FocusedDbGuid());
        if (scope == nsCurTree) {
            TSQLDatabase* db = AppContext::FindDatabase(base);
            if (db && SearchPatterns::InRecycleBin(*db, nav->FocusedNodeId())) {
                ShowInfoMls(QStringLiteral("414\\SrchDelNode"));
                return;
            }
            cmd.SubTreeRootId = static_cast<qint32>(nav->FocusedNodeId());
        }
        cmd.NodeScope = TNodeScope(scope);
        cmd.SubTreeDBID = base;
    }
    QAction* fieldScope = FFieldScopeGroup->checkedAction();
    if (!fieldScope)
        RaiseUnhandledBranch(QStringLiteral("_CurFieldScope"));
    cmd.FieldScope = TFieldScope(TagOf(fieldScope));
    IssueSearchCommand(cmd);
}

void TSearchFrame::IssueSearchCommand(TSearchCommand& ACmd)
{
    // Each command gets the next id; hits, end and conversion messages are matched against it.
    ++FLastSrchCmdId;
    ACmd.CmdId = FLastSrchCmdId;
    ACmd.SrchFrmHandle = TbwHandle(this);
    // Hits of an older command are dropped, also those that came in and
    // wait for their turn to go into the list: a stop ends their going in.
    DropPendingHits();
    // A stop keeps the list as it stands.
    if (ACmd.SearchType != stStop)
        PrepareSearchResultRoot(ACmd.SearchType);
    // A conversion still running for an older command is of no use now.
    if (TEditorDM* module = EditorDM())
        if (module->Converter()->IsLoading())
            module->Converter()->Stop();
    TSearchEngine::SrchEng(true)->StartSearch(ACmd);
    FCmdRunning = true;
    // Until a stop is done, the buttons stay as the stopped search set
    // them: a stopped title search never shows the full search running.
    const bool title = ACmd.SearchType == stStop ? FRunningType == stTitle : ACmd.SearchType == stTitle;
    FRunningType = ACmd.SearchType;
    ShowRunning(title);
    // Only full-text patterns go into the recent list.
    if (ACmd.SearchType == stFullText)
        PushRecentPattern(ACmd.Pattern);
    UpdateActions();
}

void TSearchFrame::PrepareSearchResultRoot(int ASearchType)
{
    ClearResult();
    // Hits never have children: a long list then lays out without a look
    // at each of its nodes. The group roots of a predefined search hold
    // hits, beside hits without a group.
    const bool grouped = ASearchType >= stCreateDate;
    FModel->SetLeafChildren(FModel->Root(), !grouped);
    if (!grouped)
        return;
    TSQLDatabase* comRes = AppContext::ComResDB();
    if (!comRes)
        return;
    // One group root for each code of the category, each of which holds only leaves.
    IterData(
        *comRes,
        QStringLiteral("select FN_BCVAL,FC_CODE_TEXT from VW_BIZCODETEXT  where FN_BCCVAL=? and FN_BCVAL is not null "
                       "order by FN_BCVAL"),
        [&](TSQLRequest& R, bool&) {
            TSearchResult root;
            root.CmdId = FLastSrchCmdId;
            root.GroupId = static_cast<qint32>(R.ColumnInt64(0));
            root.Title = R.ColumnText(1);
            root.IconIndex = GroupRootIcon;
            AddResultNode(FModel->Root(), root);
            // The last loaded child is the group root just added.
            FModel->SetLeafChildren(FModel->Root()->Child(FModel->Root()->LoadedChildCount() - 1), true);
        },
        {ASearchType});
}

void TSearchFrame::ShowRunning(bool ATitle)
{
    // A title run shows "stop" on the title button and "start" on the full search button; a full
    // run shows the reverse.
    TranslateCaption(Act("actTitleSrch"), ATitle ? QStringLiteral("414\\StopTitleSrch") : QStringLiteral("414\\StartTitleSrch"));
    TranslateCaption(Act("actFullSearch"),
                     ATitle ? QStringLiteral("414\\StartFullSearch") : QStringLiteral("414\\StopFullSearch"));
    FUi->aniSrch->show();
}

void TSearchFrame::ShowIdle()
{
    TranslateCaption(Act("actTitleSrch"), QStringLiteral("414\\StartTitleSrch"));
    TranslateCaption(Act("actFullSearch"), QStringLiteral("414\\StartFullSearch"));
    FUi->aniSrch->hide();
}

void TSearchFrame::PushRecentPattern(const QString& APattern)
{
    // The list is rebuilt in the new order, and the text being edited is put back after the clear.
    QStringList list;
    for (int i = 0; i < FUi->cbbSearchText->count(); ++i)
        list.append(FUi->cbbSearchText->itemText(i));
    SearchPatterns::PushRecent(list, APattern);
    const QString text = FUi->cbbSearchText->currentText();
    // The combo's signals are held while its items are replaced.
    QSignalBlocker block(FUi->cbbSearchText);
    FUi->cbbSearchText->clear();
    FUi->cbbSearchText->addItems(list);
    FUi->cbbSearchText->setCurrentIndex(-1);
    FUi->cbbSearchText->setEditText(text);
}

// Messages ------------------------------------------------------------------------

void TSearchFrame::WndProc(TbwMessage& AMsg)
{
    switch (AMsg.MsgId) {
    case AM_SearchCmd:
        if (AMsg.LParam == stFullText)
            RunFullSearch(true);
        else
            RunTitleSearch(true, false);
        break;
    case AM_SearchResult:
        ProcSearchResult(AMsg);
        break;
    case AM_NeedMhtText:
        ProdNeedMhtText(AMsg);
        break;
    case AM_SearchDone:
        // Only the latest command's end counts. When hits are still queued or ready, the end is
        // noted and left to the slicer; otherwise the search shows ended at once.
        if (AMsg.LParam == FLastSrchCmdId) {
            // The search shows ended once its hits are all in the list.
            if (FPendingFirst < FPendingHits.size() || FReadyCount > 0) {
                FPendingEnd = true;
                FHitSlicer->start(0);
            } else
                ShowCommandEnded();
        }
        break;
    case AM_TitleGarbage:
        ProcTitleGarbage(AMsg);
        break;
    case AM_WakeUp:
        AppEventsIdle();
        break;
    case AM_GotoNeighborNode:
        ProcGotoNeighborNode(AMsg);
        break;
    default:
        DefaultHandler(AMsg);
    }
}

void TSearchFrame::ProcSearchResult(TbwMessage& AMsg)
{
    // A message that is not a search result casts to null and is ignored.
    TSearchResultMsg* msg = TSearchResultMsg::Cast(AMsg);
    if (!msg)
        return;
    // Taking the hits costs nothing: many events come to one turn of the
    // event loop, and each hit's title is made as the hit goes into the list.
    // An event holds the hits of one command; those of an older one are
    // dropped.
    THitBatch batch = msg->TakeBatch();
    // A batch holds one command's hits, so its first hit's id decides for all of them.
    if (batch.empty() || batch.Results.front().CmdId != FLastSrchCmdId)
        return;
    FPendingHits.push_back(std::move(batch));
    // The first hits of a quiet list show at once. The engine's events come
    // many to a turn of the event loop when the window is busy: after a
    // slice, the hits of the events behind it wait for the slicer, which
    // comes round after the paints and the input.
    if (!FHitSlicer->isActive())
        InsertPendingHits();
}

void TSearchFrame::InsertPendingHits()
{
    // The view lays the whole list out again after each insertion, longer as
    // the list grows: a slice takes what that relayout (timed from the slice
    // before to now) leaves of a turn of HoldTargetMs.
    qint64 budget = SliceBudgetMs;
    if (FSliceClock.isValid()) {
        // The part of HoldTargetMs left after the time since the last slice ended, which covers
        // the view's relayout.
        budget = HoldTargetMs - FSliceClock.elapsed();
        // The relayout after an insertion came in the same pass of the event
        // loop: the slice waits for the next, behind the paints and the input
        // (once: a slow machine still fills the list).
        const bool yielded = std::exchange(FSliceYielded, false);
        // At most one wait in a row: FSliceYielded is cleared at the start, so the next call goes
        // ahead even when the budget is still short.
        if (budget < MinSliceMs && !yielded && FPendingFirst < FPendingHits.size()) {
            FSliceYielded = true;
            FHitSlicer->start(0);
            FSliceClock.start();
            return;
        }
        budget = std::clamp<qint64>(budget, MinSliceMs, SliceBudgetMs);
    }
    // Invalidated so that this slice's own work does not count against the next budget.
    FSliceClock.invalidate();
    const bool takenAll = FPendingFirst >= FPendingHits.size();
    // An insertion into a long list gets a turn of its own, its relayout
    // coming right after it; the last, once the end has come, goes in below
    // with the end.
    const size_t due = std::min(FListedHits / ListGrowthDivisor, ReadyMax);
    // Ready hits go in now unless the queue is drained and the end has come, in which case they go
    // in below. They go in when there are enough, or when the queue is drained and ReadyWaitMs has
    // passed since the last showing.
    if (FReadyCount > 0 && !(takenAll && FPendingEnd) &&
        (FReadyCount >= due || (takenAll && FShownClock.hasExpired(ReadyWaitMs)))) {
        ShowReadyHits();
        FHitSlicer->start(0);
        FSliceClock.start();
        return;
    }
    // Nothing is queued and nothing is ready.
    if (takenAll && FReadyCount == 0)
        return;
    // A hit's cost grows with the list: the clock ends a slice too.
    constexpr size_t ClockEvery = 128;
    QElapsedTimer clock;
    clock.start();
    size_t room = HitsPerSlice;
    while (room > 0 && FPendingFirst < FPendingHits.size()) {
        THitBatch& batch = FPendingHits[FPendingFirst];
        const std::vector<TSearchResult>& results = batch.Results;
        // Each chunk ends at the batch's end, at the room left or after ClockEvery hits, whichever
        // comes first, so the clock is checked at least every 128 hits.
        const size_t last = std::min({results.size(), FPendingAt + room, FPendingAt + ClockEvery});
        // Titles are made only for the hits about to become nodes.
        batch.MakeTitles(FPendingAt, last);
        for (size_t i = FPendingAt; i < last; ++i) {
            TbwTreeNode* parent = ResultParent(results[i]);
            if (FReadyHits.empty() || FReadyHits.back().Parent != parent) {
                // Hits of one parent come in runs: the row after the run
                // before is counted when the parent changes.
                size_t row = size_t(parent->LoadedChildCount());
                for (const TReadyRun& run : FReadyHits)
                    row += run.Parent == parent ? run.Nodes.size() : 0;
                FReadyHits.push_back({parent, {}, int(row)});
            }
            TReadyRun& run = FReadyHits.back();
            run.Nodes.push_back(MakeResultNode(results[i], parent, run.NextRow++));
        }
        FReadyCount += last - FPendingAt;
        room -= last - FPendingAt;
        FPendingAt = last;
        if (FPendingAt == results.size()) {
            // A used batch is emptied rather than erased, so FPendingFirst keeps indexing the
            // vector.
            FPendingHits[FPendingFirst++] = {};
            FPendingAt = 0;
        }
        if (clock.hasExpired(budget))
            break;
    }
    const bool allIn = FPendingFirst >= FPendingHits.size();
    // The first hits of a search show at once, and the last once its end
    // has come.
    if (FListedHits == 0 || (allIn && FPendingEnd))
        ShowReadyHits();
    UpdateActions();
    FSliceClock.start();
    // The slicer runs once more: hits coming in the meantime wait for it,
    // behind the paints and the input. Hits made ready while the engine
    // still searches wait a little for more to go in with them.
    if (!allIn) {
        FHitSlicer->start(0);
        return;
    }
    if (FReadyCount > 0) {
        // Ready hits wait out the rest of ReadyWaitMs since the last showing.
        FHitSlicer->start(int(std::max<qint64>(ReadyWaitMs - FShownClock.elapsed(), 0)));
        return;
    }
    // Everything is in: the queue is reset, and the end is shown if it came. The extra tick finds
    // nothing to do and returns.
    FHitSlicer->start(0);
    FPendingHits.clear();
    FPendingFirst = 0;
    if (std::exchange(FPendingEnd, false))
        ShowCommandEnded();
}

void TSearchFrame::ShowReadyHits()
{
    // Taken out before the appends so the model sees an empty ready list; FListedHits feeds the
    // due count in InsertPendingHits.
    std::vector<TReadyRun> runs = std::exchange(FReadyHits, {});
    FListedHits += std::exchange(FReadyCount, 0);
    FShownClock.start();
    for (TReadyRun& run : runs)
        FModel->AppendNodes(run.Parent, std::move(run.Nodes));
    UpdateActions();
}

void TSearchFrame::DropPendingHits()
{
    // Stops every step of the hit flow: the slicer, the slice clock, the queue position and the
    // noted end.
    FHitSlicer->stop();
    FSliceClock.invalidate();
    FSliceYielded = false;
    FPendingFirst = 0;
    FPendingAt = 0;
    FPendingEnd = false;
    size_t count = 0;
    for (const THitBatch& hits : FPendingHits)
        count += hits.size();
    // FreeAside empties both containers, on a helper thread once there are enough hits.
    FreeAside(FPendingHits, count);
    FreeAside(FReadyHits, std::exchange(FReadyCount, 0));
}

void TSearchFrame::ShowCommandEnded()
{
    FCmdRunning = false;
    ShowIdle();
    UpdateActions();
}

void TSearchFrame::ProdNeedMhtText(TbwMessage& AMsg)
{
    // Only conversion requests of the latest command are answered.
    if (!AMsg.IsGenMessage() || AMsg.Param(QStringLiteral("CmdId")).toInt() != FLastSrchCmdId)
        return;
    TMhtTextServer::Answer(AMsg, TextConverter());
}

void TSearchFrame::ProcTitleGarbage(TbwMessage& AMsg)
{
    if (!AMsg.IsGenMessage())
        return;
    const std::unique_ptr<TDynVars> params = AMsg.TakeParams();
    const QUuid base = QUuid::fromString(params->Value(QStringLiteral("DBID")).toString());
    const qint64 maxId = params->Value(QStringLiteral("MaxGBGID")).toLongLong();
    TNotebaseDM* notebase = TNotebaseDM::Instance();
    if (!notebase || base.isNull())
        return;
    TDocbaseDM* module = notebase->PrepDocbase(base);
    TSQLDatabase* db = module ? module->Docbase() : nullptr;
    // Read-only bases are left untouched.
    if (!db || module->ReadOnly() || IsReadOnly(*db))
        return;
    // Deletes the title-text garbage rows up to the MaxGBGID the message carries.
    ExecSql(*db, QStringLiteral("delete from TB_GARBAGE where FC_GBGTYPE='TITLE_TEXT' and FN_GBGID<=?"), {}, {maxId});
}

void TSearchFrame::ProcGotoNeighborNode(TbwMessage& AMsg)
{
    QTreeView* tree = FUi->vstResult;
    // A node handed in WParam would not outlive a new search between post
    // and handling; only walks from the focused hit are taken.
    if (AMsg.WParam != 0)
        return;
    QModelIndex node = tree->currentIndex().siblingAtColumn(0);
    TSearchResult result;
    do {
        // LParam 1 walks up. Any other value walks down, first expanding a collapsed node so that
        // indexBelow enters its children.
        if (AMsg.LParam == 1) {
            node = tree->indexAbove(node);
        } else {
            if (node.isValid() && FModel->hasChildren(node) && !tree->isExpanded(node))
                tree->expand(node);
            node = tree->indexBelow(node);
        }
    } while (node.isValid() && ResultOf(node, result) && result.NodeId == 0);
    if (node.isValid())
        FocusNode(node);
}

void TSearchFrame::ResultKeyAction(QKeyEvent* AKey, bool& AHandled)
{
    QTreeView* tree = FUi->vstResult;
    const QModelIndex current = tree->currentIndex();
    if (AKey->key() == Qt::Key_Return || AKey->key() == Qt::Key_Enter) {
        if (!current.isValid())
            return;
        AHandled = true;
        const QModelIndex node = current.siblingAtColumn(0);
        // Enter opens or closes a group root; on a hit it only beeps, since hits open with F3 or a
        // double-click.
        if (FModel->hasChildren(node))
            tree->setExpanded(node, !tree->isExpanded(node));
        else
            Beep();
    } else if (AKey->key() == Qt::Key_Left && current.isValid() && current.column() == 0 &&
               current.parent().isValid()) {
        AHandled = true;
        FocusNode(current.parent());
    }
}

// The result list -----------------------------------------------------------------

TbwTreeNode* TSearchFrame::FindGroupRoot(int AGroupId) const
{
    // The group roots come first, before any hit; a hit kept at the top
    // level is never taken for a root.
    TbwTreeNode* root = FModel->Root();
    for (int i = 0; i < root->LoadedChildCount(); ++i) {
        TbwTreeNode* node = root->Child(i);
        const TSearchResult result = node->Data.value<TSearchResult>();
        // The scan stops at the first real hit, so a hit at the top level is never taken for a
        // root.
        if (result.NodeId != 0)
            break;
        if (result.GroupId == AGroupId)
            return node;
    }
    return nullptr;
}

TbwTreeNode* TSearchFrame::ResultParent(const TSearchResult& AResult) const
{
    // A group with no root in the list, or GroupId 0, puts the hit at the top level.
    TbwTreeNode* root = AResult.GroupId > 0 ? FindGroupRoot(AResult.GroupId) : nullptr;
    return root ? root : FModel->Root();
}

void TSearchFrame::AddResultNode(TbwTreeNode* AParent, const TSearchResult& AResult)
{
    AddResultNodes(AParent, &AResult, 1);
}

void TSearchFrame::AddResultNodes(TbwTreeNode* AParent, const TSearchResult* AResults, int ACount)
{
    std::vector<std::unique_ptr<TbwTreeNode>> nodes;
    nodes.reserve(size_t(std::max(ACount, 0)));
    for (int i = 0; i < ACount; ++i)
        nodes.push_back(MakeResultNode(AResults[i], AParent, AParent->LoadedChildCount() + i));
    FModel->AppendNodes(AParent, std::move(nodes));
}

std::unique_ptr<TbwTreeNode> TSearchFrame::MakeResultNode(const TSearchResult& AResult, TbwTreeNode* AParent,
                                                          int ARow)
{
    std::unique_ptr<TbwTreeNode> node = FModel->NewChild(AParent, ARow);
    node->Data = QVariant::fromValue(AResult);
    // Column 0 is the title and column 1 the base name from DbName.
    node->Cells = {AResult.Title, DbName(AResult.DBID)};
    node->ImageIndex = AResult.IconIndex;
    return node;
}

bool TSearchFrame::ResultOf(const QModelIndex& AIndex, TSearchResult& AResult)
{
    if (!AIndex.isValid())
        return false;
    // Every index comes from a TbwTreeModel, so the static cast holds.
    const auto* model = static_cast<const TbwTreeModel*>(AIndex.model());
    AResult = model->NodeOf(AIndex)->Data.value<TSearchResult>();
    return true;
}

bool TSearchFrame::FocusedResult(TSearchResult& AResult) const
{
    return ResultOf(FUi->vstResult->currentIndex(), AResult);
}

void TSearchFrame::OpenResultNode(const QModelIndex& AIndex)
{
    TSearchResult result;
    // Group roots, with NodeId 0, do not open.
    if (!ResultOf(AIndex, result) || result.NodeId == 0)
        return;
    if (IDocNavigator* nav = Navigator())
        nav->OpenKenNode(GuidText(result.DBID), result.NodeId);
}

void TSearchFrame::LocateFocused()
{
    TSearchResult result;
    if (!FocusedResult(result) || result.NodeId == 0 || !FindMsgTarget(QStringLiteral("DocNavFrame")))
        return;
    TGenMessage msg;
    msg.Init(AM_LocateNode, {QStringLiteral("DBID"), QStringLiteral("NodeId")}, {GuidText(result.DBID), result.NodeId});
    msg.GmToTarget(QStringLiteral("DocNavFrame"), true);
}

void TSearchFrame::ClearResult()
{
    // Hits still to go in belong to the list cleared.
    DropPendingHits();
    // FListedHits is reset with the list, which brings the due count in InsertPendingHits back to
    // 0.
    FModel->ResetChildren(FModel->Root());
    FListedHits = 0;
    UpdateActions();
}

void TSearchFrame::FocusNode(const QModelIndex& AIndex)
{
    TVirtualTreeHelper::FocusAndSelect(FUi->vstResult, AIndex);
}

QString TSearchFrame::DbName(const QUuid& ADBID)
{
    if (ADBID.isNull())
        return QString();
    // Asked for every hit going into the list: the GUID is made text only
    // when its base is looked up.
    if (ADBID == FLastNamedBase)
        return FLastBaseName;
    auto found = FDocbaseTitle.constFind(ADBID);
    if (found == FDocbaseTitle.constEnd()) {
        QString name;
        if (TSQLDatabase* db = AppContext::MainDB()) {
            const QVariant value = QueryValue(
                *db, QStringLiteral("select FC_NAME from TB_DBSMRY where FG_DBGUID = ? and FN_KBOWNER in (1,2,4)"), {},
                {GuidText(ADBID)});
            if (value.isValid() && !SqlIsNull(value))
                name = value.toString();
        }
        // A base with no matching row is cached with an empty name, so it is not queried again.
        found = FDocbaseTitle.insert(ADBID, name);
    }
    FLastNamedBase = ADBID;
    FLastBaseName = *found;
    return FLastBaseName;
}

void TSearchFrame::UpdateActions()
{
    TSearchResult focused;
    const bool hasFocused = FocusedResult(focused);
    Act("actShowConent")->setEnabled(hasFocused);
    Act("actLocate")->setEnabled(hasFocused && focused.NodeId != 0);
    // The list cannot be cleared while a command runs.
    Act("actClearResult")->setEnabled(FModel->Root()->LoadedChildCount() > 0 && !CommandInProgress());
}

IDocNavigator* TSearchFrame::Navigator() const
{
    // FNavigator is set by MakeSearchFrame; without it there is no navigator.
    return FNavigator ? FNavigator() : nullptr;
}

IDocTextConverter* TSearchFrame::TextConverter() const
{
    // A converter set on the frame wins over the editor module's.
    if (FTextConverter)
        return FTextConverter;
    TEditorDM* module = EditorDM();
    return module ? module->Converter() : nullptr;
}

// The main window's maker -------------------------------------------------------

QWidget* MakeSearchFrame(TTesselForm& AForm, QWidget* ASheet)
{
    auto* frame = CreateFrameIn<TSearchFrame>(ASheet);
    TTesselForm* form = &AForm;
    // The navigator is fetched from the form on each use rather than kept.
    frame->SetNavigatorSource([form] { return form->DocNavigator(); });
    AForm.SetSearchRunState(frame);
    // The main form hands keys to IsShortCut, which is how F3 and the other shortcuts reach the
    // frame's actions.
    AForm.SetShortCutHandler(TTesselForm::scSearch, frame, [frame](QKeyEvent* AKey) { return frame->IsShortCut(AKey); });
    return frame;
}
