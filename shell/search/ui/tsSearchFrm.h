#pragma once
// The search page of the main window's navigation panel: the pattern box with
// its recent patterns and predefined searches, the title and full-text
// buttons with their option menus, and the result list. It turns input into
// commands for the search engine, shows the hits, opens or locates a hit's
// node through the document navigator, keeps the node editor in step with
// the focused hit, answers the engine's text requests on the main thread and
// deletes the title garbage the engine reports. Registered as the message
// target "SearchFrame".

#include <QFrame>
#include <QElapsedTimer>
#include <QHash>
#include <QModelIndex>
#include <QUuid>
#include <functional>
#include <memory>
#include <vector>

#include "common/msg/bwGenMsg.h"
#include "shell/main/tsSearchRunState.h"

class QAction;
class QActionGroup;
class QKeyEvent;
class QMenu;
class QTimer;
class QTreeView;
class TbwAction;
class TbwTreeModel;
class TbwTreeNode;
class IDocNavigator;
class IDocTextConverter;
struct TSearchCommand;
struct THitBatch;
struct TSearchResult;
namespace Ui {
class TSearchFrame;
}

class TSearchFrame : public TbwMsgHost<QFrame>, public ISearchRunState {
    Q_OBJECT
public:
    // Reads the settings from the notebase (a stored value out of range is
    // the unhandled-case error), the predefined searches from the common
    // resources and the recent patterns from the settings file.
    explicit TSearchFrame(QWidget* AOwner = nullptr);
    // Writes the recent patterns and leaves the message registry.
    ~TSearchFrame() override;
    // A list of at least this many hits is freed on a thread of its own when
    // it is cleared (a new search) and when the frame goes (the exit).
    static constexpr size_t HitsFreedAsideFrom = 1000;
    // Hits are made ready for the list at most this many at a time, and for
    // at most about SliceBudgetMs, the window painting and taking input
    // between: a search hitting a million nodes held it for seconds while
    // they went in at once.
    static constexpr size_t HitsPerSlice = 4096;
    static constexpr int SliceBudgetMs = 20;
    // A slice and the view's relayout before it in the same pass of the
    // event loop together aim at this; a slice left less than MinSliceMs
    // waits for the next pass, once, then takes at least that.
    static constexpr int HoldTargetMs = 40;
    static constexpr int MinSliceMs = 5;
    // The view lays out the whole list again after every insertion, a cost
    // that grows with the list: the hits made ready go into the list once
    // they are at least this share of it (the first and the last of a
    // search at once), so that a million hits cost the view tens of
    // relayouts, not hundreds.
    static constexpr int ListGrowthDivisor = 4;
    // At most this many at a time, though: the relayout grows with what went
    // in since the last.
    static constexpr size_t ReadyMax = 8 * HitsPerSlice;
    // While the engine still searches, hits made ready go in at least this
    // often.
    static constexpr int ReadyWaitMs = 250;

    // Where the frame finds the document navigator (nil when there is none).
    using TNavigatorSource = std::function<IDocNavigator*()>;
    void SetNavigatorSource(TNavigatorSource ASource) { FNavigator = std::move(ASource); }
    // Who turns document bodies into text for the engine; nil: the editor
    // module's converters.
    void SetTextConverter(IDocTextConverter* AConverter) { FTextConverter = AConverter; }

    // The frame's shortcuts for a key no other action took.
    bool IsShortCut(QKeyEvent* AKey);
    // Has the node editor follow the focused hit shortly.
    void NeedSyncDoc();
    void FocusSearchText();

    // ISearchRunState: a command was handed to the engine and its completion
    // has not arrived yet. Hits of a completed command that still wait to go
    // into the list do not count: the engine is done with them.
    bool IsSearching() const override;
    // While a command is in progress (also while its last hits still go in),
    // issues the stop command; the hits still waiting are dropped.
    void StopSearch() override;
    // Saves changed settings, then ends and frees the engine.
    void UninitSrchEng() override;

    void LoadSaveSrchCfg(bool AToLoad);
    // Whether the engine holds a connection to the base (the null GUID, the
    // notebase, always counts).
    bool DBIsOpenedBySrchEng(const QUuid& ADBID) const;

    int LastSrchCmdId() const { return FLastSrchCmdId; }

    void WndProc(TbwMessage& AMsg) override;

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    TbwAction* NewAction(const char* AName, const QString& ACaption, const QString& AHint = QString());
    void BuildActions();
    void BuildMenus();
    void LoadPreDefSearch();
    void AddDelayItems();
    void TranslateCaption(QAction* AAction, const QString& ACode);

    void SearchTextKeyDown(QKeyEvent* AKey, bool& AHandled);
    void SearchTextChange();
    void AppEventsIdle();
    void WakeUpLater(int ADelayMs);

    bool StopIfBusy(bool ATitle);
    void RunTitleSearch(bool AForced, bool AWithThreshold);
    void RunFullSearch(bool AForced);
    void IssueSearchCommand(TSearchCommand& ACmd);
    void PrepareSearchResultRoot(int ASearchType);
    void ShowRunning(bool ATitle);
    void ShowIdle();
    void PushRecentPattern(const QString& APattern);

    // The command shows running: from its issue until its completion has
    // arrived and its hits are all in the list.
    bool CommandInProgress() const;
    void ProcSearchResult(TbwMessage& AMsg);
    // Makes the next slice of the hits that came in ready for the list and
    // puts them in when due; once none is left, shows the command ended when
    // its end came behind them.
    void InsertPendingHits();
    // Puts the hits made ready into the list, one insertion per parent.
    void ShowReadyHits();
    // Forgets the hits that have not gone into the list yet.
    void DropPendingHits();
    void ShowCommandEnded();
    void ProdNeedMhtText(TbwMessage& AMsg);
    void ProcTitleGarbage(TbwMessage& AMsg);
    void ProcGotoNeighborNode(TbwMessage& AMsg);
    void ResultKeyAction(QKeyEvent* AKey, bool& AHandled);

    TbwTreeNode* FindGroupRoot(int AGroupId) const;
    // Where a hit goes: its group root, else the top level.
    TbwTreeNode* ResultParent(const TSearchResult& AResult) const;
    void AddResultNode(TbwTreeNode* AParent, const TSearchResult& AResult);
    void AddResultNodes(TbwTreeNode* AParent, const TSearchResult* AResults, int ACount);
    // The node of a hit, to go into the list as the row ARow of AParent.
    std::unique_ptr<TbwTreeNode> MakeResultNode(const TSearchResult& AResult, TbwTreeNode* AParent, int ARow);
    bool FocusedResult(TSearchResult& AResult) const;
    static bool ResultOf(const QModelIndex& AIndex, TSearchResult& AResult);
    void OpenResultNode(const QModelIndex& AIndex);
    void LocateFocused();
    void ClearResult();
    void FocusNode(const QModelIndex& AIndex);
    QString DbName(const QUuid& ADBID);
    void UpdateActions();
    IDocNavigator* Navigator() const;
    IDocTextConverter* TextConverter() const;

    std::unique_ptr<Ui::TSearchFrame> FUi;
    TbwTreeModel* FModel = nullptr;
    QMenu* FPreDefMenu = nullptr;
    QMenu* FTitleMenu = nullptr;
    QMenu* FFullMenu = nullptr;
    QMenu* FResultMenu = nullptr;
    QActionGroup* FDelayGroup = nullptr;
    QActionGroup* FThresholdGroup = nullptr;
    QActionGroup* FNodeScopeGroup = nullptr;
    QActionGroup* FFieldScopeGroup = nullptr;
    QHash<QString, TbwAction*> FActions;
    TbwAction* Act(const char* AName) const;

    TNavigatorSource FNavigator;
    IDocTextConverter* FTextConverter = nullptr;

    qint64 FSyncDocCnt = 0;
    qint64 FStartTitleSearch = 0;
    QHash<QUuid, QString> FDocbaseTitle;
    // The base of the hit before: a run of hits mostly shares one.
    QUuid FLastNamedBase;
    QString FLastBaseName;
    bool FSrchCfgChanged = false;
    int FCurTSThreshod = 2;
    int FAtsDelay = 1000;
    int FLastSrchCmdId = 0;
    // The newest command shows running (CommandInProgress).
    bool FCmdRunning = false;
    // Hits that came in and are not in the list yet, the first from
    // FPendingAt on; FPendingEnd: the command's completion came behind them.
    std::vector<THitBatch> FPendingHits;
    size_t FPendingFirst = 0;
    // From the end of the last slice, while the next is due.
    QElapsedTimer FSliceClock;
    bool FSliceYielded = false;
    size_t FPendingAt = 0;
    bool FPendingEnd = false;
    // Hits made ready for the list and not yet in it, in runs of one parent.
    struct TReadyRun {
        TbwTreeNode* Parent = nullptr;
        std::vector<std::unique_ptr<TbwTreeNode>> Nodes;
        int NextRow = 0;
    };
    std::vector<TReadyRun> FReadyHits;
    size_t FReadyCount = 0;
    size_t FListedHits = 0;
    // From the last insertion of ready hits into the list.
    QElapsedTimer FShownClock;
    QTimer* FHitSlicer = nullptr;
    int FRunningType = 0;
};

// Makes the search frame on its sheet of the main window, wired to the
// window's document navigator and close rule.
class TTesselForm;
QWidget* MakeSearchFrame(TTesselForm& AForm, QWidget* ASheet);
