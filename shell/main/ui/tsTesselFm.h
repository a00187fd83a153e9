#pragma once
// The main window. Its sites, for the frames that later parts of the program
// place on it:
// - the navigation panel (dock "pnlNavFrmSite"): a tab bar of three tabs over
//   the pages "shtDocNav" (holding "shtPrim", the document navigator's sheet,
//   and "shtSearch", the search panel's sheet) and "shtOltpNav" (the tools
//   navigator's sheet). NavSheet() answers each sheet; a frame is placed on
//   one with CreateFrameIn (bwUiUtils.h) or the frame makers below;
// - the node editor's dock ("pnlNodeEdtrSite"), docked at the bottom of
//   "shtDocNav" only, serving the navigation pages 0 and 1; NodeEditorDock()
//   answers it and a node editor becomes its widget;
// - the content-tab strip ("pnlContSheetSite" with the tab bar
//   "tbsContSheet") over the editor site "pgcEdtrFrmSite", a stacked widget
//   of one page per editor frame: "shtBackPic" (nothing open: the background
//   picture), "shtRVF", "shtMHT", "shtImage", "shtExt", "shtOltp";
// - the hidden converter controls "rvfConvert" and the page "tshCvtMht".
//
// The search and tools frames are made on their first showing by the makers
// registered with SetFrameMaker; the document navigator at creation.

#include <QPointer>
#include <QVariant>
#include <functional>

#include "common/ui/forms/bwForms.h"
#include "shell/main/tsCloseQuery.h"

class QDockWidget;
class QKeyEvent;
class QLabel;
class QMainWindow;
class QStackedWidget;
class QSystemTrayIcon;
class QTabBar;
class QTextEdit;
class QTimer;
class TbwAction;
class TBackPicPage;
class ISearchRunState;
class IDocNavigator;
class QMenu;
class QToolButton;
class TEditorSheet;

class TTesselForm : public TMainQuarnForm {
    Q_OBJECT
public:
    // The navigation pages (tab indexes of the navigation panel).
    enum TNavPage { npDocs = 0, npSearch = 1, npTools = 2 };
    // The frames placed on the navigation pages.
    enum TNavFrame { nfDocNav, nfSearch, nfToolsNav };
    // Makes a frame on its sheet (the frame's parent), or nothing.
    using TFrameMaker = std::function<QWidget*(TTesselForm& AForm, QWidget* ASheet)>;
    static TFrameMaker SetFrameMaker(TNavFrame AFrame, TFrameMaker AMaker);

    // The order in which frames are asked about a key no action took.
    enum TShortCutSlot { scDocNav, scSearch, scToolsNav, scNodeEditor, scActiveFrame, scSlotCount };
    // AHandler answers whether it handled the key; it is asked only while the
    // focus lies inside AArea.
    using TShortCutHandler = std::function<bool(QKeyEvent* AKey)>;
    void SetShortCutHandler(TShortCutSlot ASlot, QWidget* AArea, TShortCutHandler AHandler);

    explicit TTesselForm(QWidget* AOwner = nullptr, void* P2 = nullptr, void* P3 = nullptr);
    ~TTesselForm() override;

    // Closes everything that depends on the open notebase; always true.
    bool CloseNoteBase();
    // Gives a window that nobody has sized or placed yet its first-start
    // geometry: about four fifths of the screen's free area, centred, never
    // smaller than a usable minimum (unless the screen itself is smaller).
    // It is the size the window comes back to from maximised, and the size it
    // keeps where no window manager maximises it.
    void PlaceOnFirstStart();
    static QRect FirstStartGeometry(const QRect& AAvailable);
    // Shows AForm (modally when asked) once the current message is done.
    void DelayShowForm(QWidget* AForm, bool AShowModal);

    // Sites -----------------------------------------------------------------
    QWidget* NavSheet(TNavFrame AFrame) const;
    QWidget* NavFrame(TNavFrame AFrame) const;
    QDockWidget* NodeEditorDock() const { return FNodeEdtrSite; }
    QTabBar* ContentTabs() const { return FContSheet; }
    QStackedWidget* EditorSite() const { return FEdtrFrmSite; }
    // The editor site's page of that name ("shtRVF", ...), nil when none.
    QWidget* EditorPage(const QString& AName) const;
    QTextEdit* ConvertRichText() const { return FRvfConvert; }

    // The search panel tells the window whether a search runs; nil when it
    // goes.
    void SetSearchRunState(ISearchRunState* AState) { FSearchState = AState; }
    // The document navigator while it exists (nullptr before and after).
    void SetDocNavigator(IDocNavigator* ANav) { FDocNav = ANav; }
    IDocNavigator* DocNavigator() const { return FDocNav; }
    int ExitAppCount() const { return FCloseQuery.ExitAppCount(); }

    // Navigation ----------------------------------------------------------------
    // Shows the navigation panel on page ANavPage (0, 1 or 2).
    void ShowNavSheet(int ANavPage);
    int NavPageIndex() const;
    bool NavPanelVisible() const;
    bool NodeEditorShown() const;
    void HideDockedEditor();
    // The background page's picture and how it is placed (1 centre, 2 tile,
    // 3 stretch).
    const QPixmap& BackgroundPicture() const;
    int BackgroundMode() const;

    // Content tabs ----------------------------------------------------------
    // A tab is named by its index in the strip (-1: none). Each tab carries
    // its sheet ("EditorSheet") and the tree node it was opened from
    // ("TreeNode") in its named-value bag, and a running id ("TabId") that
    // stays with it when tabs move.
    // Appends a tab (not selected) for ASheet opened from ATreeNode; its index.
    int NewContTab(const QString& ACaption, void* ATreeNode, TEditorSheet* ASheet);
    // Selects the tab; -1 shows the background page (no active sheet).
    void ActivateContTab(int ATab);
    // The first unpinned tab whose sheet has the document type; -1 when none.
    int FindReusableTab(int ADocType) const;
    int FindTabBySheet(const TEditorSheet* ASheet) const;
    int FindTabByNode(const void* ATreeNode) const;
    int FindTabById(qintptr AId) const;
    TEditorSheet* ContTabSheet(int ATab) const;
    void SetContTabSheet(int ATab, TEditorSheet* ASheet);
    void* ContTabNode(int ATab) const;
    void SetContTabNode(int ATab, void* ATreeNode);
    qintptr ContTabId(int ATab) const;
    // Caption cut to 10 characters and "...", the whole title as hint.
    void SetContTabCaption(int ATab, const QString& ATitle);
    // The pin picture of the tab by its sheet's pinned state.
    void UpdateContTabImage(int ATab);
    void SetContTabPinned(int ATab, bool APinned);
    // Tree nodes that are about to go: the tabs opened from them forget them.
    void ForgetTreeNodes(const std::function<bool(const void* ATreeNode)>& AGoing);
    // The tab the page popup was last opened on (-1: none).
    int PopupTab() const;
    QMenu* PagePopup() const { return FPagePopup; }
    // Opens the page popup for the strip position APos (as a right click
    // does); false when the strip is empty and nothing opens.
    bool PopupPageMenu(const QPoint& APos);

    void WndProc(TbwMessage& AMsg) override;

signals:
    // The close was accepted: the program's message loop ends.
    void Closed();

protected:
    void closeEvent(QCloseEvent* AEvent) override;
    void changeEvent(QEvent* AEvent) override;
    bool event(QEvent* AEvent) override;
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    void BuildActions();
    void BuildNavPanel();
    void BuildEditorSite();
    void BuildStatusBar();
    void LoadBackground();
    void SelectNavTab(int AIndex);
    QWidget* EnsureNavFrame(TNavFrame AFrame);
    void SwNavFrame();
    void SwNodeEditor();
    void ShowDockedEditor();
    void LoopFocus();
    void SetNavSheetFocus();
    bool DispatchShortCut(QKeyEvent* AKey);
    void MinimizeTo(bool AToTray);
    void OnMinimized();
    void RestoreFromTray();
    void NotebaseOpened();
    void UpdateStatusBar();
    void BuildContTabs(QWidget* ASite);
    void ContTabSelected(int ATab);
    void UpdatePageActions();
    void CloseContTab(qintptr AId);
    void PostCloseContTab(int ATab);
    void OpenNeighbor(bool ANext);
    void LocateContTabNode(int ATab);
    void ProcNodeOpenQuery(TbwMessage& AMsg);
    void ProcFieldChanged(TbwMessage& AMsg);
    void ProcPinEdtrSheet(TbwMessage& AMsg);
    QToolButton* NewPinButton(TEditorSheet* ASheet);

    TbwAction* FActions[24] = {};
    TbwAction* Action(const char* AName) const;

    QDockWidget* FNavFrmSite = nullptr;
    QTabBar* FNavTabs = nullptr;
    QStackedWidget* FNavPages = nullptr;
    QMainWindow* FDocNavHost = nullptr;
    QStackedWidget* FDocNavSite = nullptr;
    QWidget* FShtDocNav = nullptr;
    QWidget* FShtPrim = nullptr;
    QWidget* FShtSearch = nullptr;
    QWidget* FShtOltpNav = nullptr;
    QDockWidget* FNodeEdtrSite = nullptr;
    QWidget* FContSheetSite = nullptr;
    QTabBar* FContSheet = nullptr;
    QStackedWidget* FEdtrFrmSite = nullptr;
    TBackPicPage* FBackPic = nullptr;
    QTextEdit* FRvfConvert = nullptr;
    QSystemTrayIcon* FTrayIcon = nullptr;
    QLabel* FPanels[6] = {};
    QTimer* FStatusTimer = nullptr;
    QString FPanelCaps[3];
    QString FHint;

    QPointer<QWidget> FFrames[3];
    struct TShortCutEntry {
        QPointer<QWidget> Area;
        TShortCutHandler Handler;
    };
    TShortCutEntry FShortCuts[scSlotCount];

    int FOrigHeight = 200;
    bool FSecMin = false;
    bool FNavWidthKept = false;
    QVariant FMinToTray;
    TCloseQuery FCloseQuery;
    ISearchRunState* FSearchState = nullptr;
    IDocNavigator* FDocNav = nullptr;
    QMenu* FPagePopup = nullptr;
    qintptr FPopupTabId = 0;
    qintptr FNextTabId = 0;
};
