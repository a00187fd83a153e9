/*
 * Builds and runs the shell's main window: toolbar actions, a docked navigation panel whose
 * document page holds the node editor's own dock, a central editor stack behind the content tabs,
 * and a status bar refreshed by a timer. Navigation frames come from makers kept in a file-level
 * table; the document tree is made at construction, and search and tools on first selection. Key
 * presses that no action takes pass the application-wide filter and go to the shortcut handler
 * whose area holds the focus. Closing runs a retryable close query and sheet stop, reposting
 * WM_CLOSE while work remains, then frees the notebase's views and emits Closed.
 */
#include "shell/main/ui/tsTesselFm.h"

#include <QApplication>
#include <QBuffer>
#include <QCloseEvent>
#include <QDateTime>
#include <QDir>
#include <QDockWidget>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QRandomGenerator>
#include <QScreen>
#include <QStackedWidget>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QSystemTrayIcon>
#include <QTabBar>
#include <QTextEdit>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <utility>

#include "common/app/bwAppContext.h"
#include "common/app/tsAppInfo.h"
#include "common/base/bwAppPaths.h"
#include "common/base/bwExc.h"
#include "common/base/bwLogger.h"
#include "common/codec/AbLZMA.h"
#include "common/mls/bwMls.h"
#include "common/msg/bwAppMsgs.h"
#include "common/msg/bwDelayedMsg.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/sqlite/bwSQLiteDb.h"
#include "common/ui/mls/bwAction.h"
#include "common/ui/mls/bwMlsCtrls.h"
#include "common/ui/pictures/bwPictures.h"
#include "common/ui/util/bwSysUi.h"
#include "common/ui/util/bwEnterAsTab.h"
#include "common/ui/util/bwUiUtils.h"
#include "shell/about/ui/tsAboutFm.h"
#include "shell/main/tsSearchRunState.h"
#include "shell/main/ui/tsEditorLink.h"
#include "shell/main/ui/tsKeyState.h"
#include "shell/main/ui/tsProgram.h"
#include "shell/options/ui/tsAppOptFm.h"
#include "store/notebase/tsNotebaseDM.h"

// The background page: a brush colour and a picture, centred, tiled or
// stretched.
class TBackPicPage : public QWidget {
public:
    using QWidget::QWidget;
    // Fills the whole page before any picture is drawn, so it shows alone when Picture is null and
    // around a centred picture.
    QColor Brush = Qt::white;
    QPixmap Picture;
    // 2 tiles and 3 stretches to the page; any other value centres. LoadBackground keeps the value
    // from 1 to 3.
    int Mode = 2;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.fillRect(rect(), Brush);
        if (Picture.isNull())
            return;
        switch (Mode) {
        case 2:
            painter.drawTiledPixmap(rect(), Picture);
            break;
        case 3:
            painter.drawPixmap(rect(), Picture);
            break;
        default:
            // Centres by halving the spare width and height. A picture larger than the page gets
            // negative offsets and is cropped equally on both sides; for example, a page 800 wide
            // and a picture 1000 wide give x = -100.
            painter.drawPixmap((width() - Picture.width()) / 2, (height() - Picture.height()) / 2, Picture);
        }
    }
};

namespace {

// One maker per TNavFrame value, shared by every TTesselForm and indexed directly by the enum, so
// the enum's values must stay within the array's three slots.
TTesselForm::TFrameMaker gFrameMakers[3];

// Object names of the actions in the order of the definitions in BuildActions. The two lists are
// paired by index, so an entry added to one must go into the other at the same place.
const char* const SActionNames[] = {"actLoopFocus",   "actSwNavFrame",     "actSwPageTab",      "actSwNodeEditor",
                                    "actExit",        "actShowDocs",       "actShowSearch",     "actShowTools",
                                    "actOption",      "actAbout",          "actRestore",        "actRestartApp",
                                    "actCloseToTaskbar", "actCloseToTrayIcon"};

QString Txt(const QString& ACode)
{
    return MlsInst()->Stdt(ACode);
}

// An empty named page with a margin-free vertical layout; callers add their widget through its
// layout().
QWidget* NewSheet(const char* AName, QWidget* AParent = nullptr)
{
    auto* sheet = new QWidget(AParent);
    sheet->setObjectName(QLatin1String(AName));
    auto* layout = new QVBoxLayout(sheet);
    layout->setContentsMargins(0, 0, 0, 0);
    return sheet;
}

void LogWarning(const QString& AFmt, const QVariantList& AArgs)
{
    if (auto* log = logger())
        log->Warning(AFmt, AArgs);
}

// Reads a configuration item from the open notebase's main database and answers ADefault when no
// database is open.
QVariant NotebaseSetting(const char* AName, const QVariant& ADefault)
{
    TSQLDatabase* db = AppContext::MainDB();
    if (!db)
        return ADefault;
    return TSQLDataBaseHelper::GetCfgItem(*db, QLatin1String(AName), ADefault);
}

}  // namespace

// Answers the maker it replaces, so a caller can take one out by passing nullptr and then put it
// back.
TTesselForm::TFrameMaker TTesselForm::SetFrameMaker(TNavFrame AFrame, TFrameMaker AMaker)
{
    return std::exchange(gFrameMakers[AFrame], std::move(AMaker));
}

TTesselForm::TTesselForm(QWidget* AOwner, void* P2, void* P3) : TMainQuarnForm(AOwner, P2, P3)
{
    setObjectName(QStringLiteral("TesselForm"));
    AppContext::SetMainForm(this);
    // Actions are built first because the tray menu and the toolbar fetch them by name, and a
    // missing name raises an error.
    BuildActions();
    BuildNavPanel();
    BuildEditorSite();
    BuildStatusBar();
    // Hands the editor link the central editor stack; the destructor hands it nullptr again.
    EditorLink::SetEditorSite(FEdtrFrmSite);
    EditorLink::SetConvertorEditors(FRvfConvert, nullptr);
    // A page read waits up to two minutes; closing the program ends it at
    // once. Once the window is gone the program is ending as well.
    EditorLink::SetConverterCancel([main = QPointer<TTesselForm>(this)] { return !main || main->ExitAppCount() > 0; });
    // Without a system tray FTrayIcon stays null, and OnMinimized then leaves the window on the
    // task bar.
    if (QSystemTrayIcon::isSystemTrayAvailable()) {
        FTrayIcon = new QSystemTrayIcon(windowIcon(), this);
        FTrayIcon->setObjectName(QStringLiteral("TrayIcon1"));
        FTrayIcon->setToolTip(TtsAppInfo::AppNameL(true));
        auto* popup = new QMenu(this);
        popup->setObjectName(QStringLiteral("ppmTrayIcon"));
        popup->addAction(Action("actExit"));
        popup->addAction(Action("actRestore"));
        FTrayIcon->setContextMenu(popup);
        connect(FTrayIcon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason AReason) {
            if (AReason == QSystemTrayIcon::DoubleClick)
                GuardCall([this] { RestoreFromTray(); });
        });
    }
    // Captions for the Caps, Num and Insert status panels, in the same order that UpdateStatusBar
    // asks LockKeyState for them.
    FPanelCaps[0] = Txt(QStringLiteral("404\\PnlCap"));
    FPanelCaps[1] = Txt(QStringLiteral("404\\PnlNum"));
    FPanelCaps[2] = Txt(QStringLiteral("404\\PnlIns"));
    // Only the document tree is made here, into the primary sheet; the search and tools frames
    // wait for EnsureNavFrame. With no maker installed the slot stays null.
    FFrames[nfDocNav] = gFrameMakers[nfDocNav] ? gFrameMakers[nfDocNav](*this, FShtPrim) : nullptr;
    QWidget* nodeEditor = EditorLink::MakeNodeEditor(FNodeEdtrSite->widget());
    // Keys that reach the node editor's area go to the editor link's shortcut handler, subject to
    // the visibility checks in DispatchShortCut.
    SetShortCutHandler(scNodeEditor, nodeEditor,
                       [nodeEditor](QKeyEvent* AKey) { return EditorLink::NodeEditorShortCut(nodeEditor, AKey); });
    LoadBackground();
    Pictures::DecorateActions(this);
    // While this window lives, every key press in the application passes through eventFilter; the
    // destructor removes the filter first.
    qApp->installEventFilter(this);
    UpdateStatusBar();
    // Goes through WndProc to NotebaseOpened, which sets the title from the open database and
    // tells a registered DocNavFrame.
    SendMsgToObject(this, AM_NotebaseOpened, 0, 0, true);
}

TTesselForm::~TTesselForm()
{
    // The filter goes first so that no key press is dispatched into a window that is partly torn
    // down.
    qApp->removeEventFilter(this);
    // The navigation frames talk to this window while they go down, so
    // they go while it is still whole.
    for (QPointer<QWidget>& frame : FFrames)
        delete frame.data();
    FDocNav = nullptr;
    EditorLink::SetEditorSite(nullptr);
    // The docks and tabs go after this class is gone; their last signals
    // must not reach it.
    for (QObject* control :
         {static_cast<QObject*>(FNavTabs), static_cast<QObject*>(FNodeEdtrSite), static_cast<QObject*>(FContSheet)})
        control->disconnect(this);
    // Clears the application's main-form pointer only while it still names this window, so a newer
    // main form is left in place.
    if (AppContext::MainForm() == this)
        AppContext::SetMainForm(nullptr);
}

// Takes 80% of the available area, no smaller than 800x560 and never beyond the area, centred on
// it. Example: 1920x1080 at the origin gives 1536x864 at (192,108); 900x600 gives 720x480, raised
// to 800x560 and placed at (50,20).
QRect TTesselForm::FirstStartGeometry(const QRect& AAvailable)
{
    const QSize minimum(800, 560);
    QSize size = (QSizeF(AAvailable.size()) * 0.8).toSize().expandedTo(minimum).boundedTo(AAvailable.size());
    QRect rect(QPoint(0, 0), size);
    rect.moveCenter(AAvailable.center());
    return rect;
}

void TTesselForm::PlaceOnFirstStart()
{
    // A geometry that was already set or restored (WA_Resized or WA_Moved) is kept; only an
    // untouched window is placed.
    if (testAttribute(Qt::WA_Resized) || testAttribute(Qt::WA_Moved))
        return;
    if (QScreen* screen = this->screen())
        setGeometry(FirstStartGeometry(screen->availableGeometry()));
}

// Searches FActions linearly by object name. An unknown name raises an application error and does
// not answer null.
TbwAction* TTesselForm::Action(const char* AName) const
{
    for (TbwAction* action : FActions)
        if (action && action->objectName() == QLatin1String(AName))
            return action;
    RaiseAppError("No action %s", {QString::fromLatin1(AName)});
}

void TTesselForm::BuildActions()
{
    struct TDef {
        const char* Caption;
        const char* Hint;
        QKeySequence Key;
    };
    // Captions and hints are text codes handed to TbwAction. The first entry, actLoopFocus, has
    // neither and is reached through its F4 shortcut.
    const TDef defs[] = {
        {"", "", QKeySequence(Qt::Key_F4)},
        {"404\\actSwNavFrame", "404\\actSwNavFrame2", {}},
        {"404\\actSwPageTab", "404\\actSwPageTab2", {}},
        {"404\\actSwNodeEditor", "404\\actSwNodeEditor2", {}},
        {"404\\actExit", "404\\actExit2", {}},
        {"404\\KenTree", "", QKeySequence(Qt::Key_F5)},
        {"404\\KenSearch", "", {}},
        {"404\\Utility", "", {}},
        {"404\\actOption", "404\\actOption2", {}},
        {"404\\actAbout", "404\\actAbout2", {}},
        {"404\\actRestore", "", {}},
        {"404\\RestartApp", "", {}},
        {"404\\MinToTaskbar", "", {}},
        {"404\\MinToTray", "", {}},
    };
    // defs and SActionNames are walked together, and FActions is filled at the same index.
    for (int i = 0; i < int(std::size(defs)); ++i) {
        auto* action = new TbwAction(QLatin1String(defs[i].Caption), QLatin1String(defs[i].Hint), this);
        action->setObjectName(QLatin1String(SActionNames[i]));
        // The status tip copies the tool tip, so hovering raises a StatusTip event that event()
        // shows in the first status panel.
        action->setStatusTip(action->toolTip());
        if (!defs[i].Key.isEmpty())
            action->setShortcut(defs[i].Key);
        addAction(action);
        FActions[i] = action;
    }
    // Every triggered handler runs through GuardCall, as the tab, timer and tray handlers
    // elsewhere in this file do.
    auto on = [this](const char* AName, std::function<void()> AWork) {
        connect(Action(AName), &QAction::triggered, this, [AWork] { GuardCall(AWork); });
    };
    on("actLoopFocus", [this] { LoopFocus(); });
    on("actSwNavFrame", [this] { SwNavFrame(); });
    on("actSwPageTab", [this] { FContSheetSite->setVisible(!FContSheetSite->isVisible()); });
    on("actSwNodeEditor", [this] { SwNodeEditor(); });
    on("actExit", [this] { close(); });
    on("actShowDocs", [this] {
        ShowNavSheet(npDocs);
        FocusInto(FShtPrim);
    });
    on("actShowSearch", [this] { ShowNavSheet(npSearch); });
    on("actShowTools", [this] { ShowNavSheet(npTools); });
    on("actRestore", [this] { RestoreFromTray(); });
    on("actOption", [this] { TQuarnForm::FormDoModal<TAppOptForm>(this); });
    on("actAbout", [this] { TQuarnForm::FormDoModal<TAboutForm>(this); });
    // Only records the restart. The program block starts the new process after the window has
    // closed and the notebase has been freed.
    on("actRestartApp", [this] {
        ProgramBlock::RequestRestart();
        close();
    });
    on("actCloseToTaskbar", [this] { MinimizeTo(false); });
    on("actCloseToTrayIcon", [this] { MinimizeTo(true); });

    auto* bar = new QToolBar(this);
    bar->setObjectName(QStringLiteral("tlbRepo"));
    bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    addToolBar(Qt::TopToolBarArea, bar);
    bar->addAction(Action("actSwNavFrame"));
    bar->addAction(Action("actSwPageTab"));
    bar->addAction(Action("actSwNodeEditor"));
    // Exit is a split button: a click runs actExit, and the arrow opens restart and the two
    // minimise choices.
    auto* exitButton = new QToolButton(bar);
    exitButton->setObjectName(QStringLiteral("itmExit"));
    exitButton->setDefaultAction(Action("actExit"));
    exitButton->setPopupMode(QToolButton::MenuButtonPopup);
    exitButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    auto* exitMenu = new QMenu(exitButton);
    exitMenu->addAction(Action("actRestartApp"));
    exitMenu->addAction(Action("actCloseToTaskbar"));
    exitMenu->addAction(Action("actCloseToTrayIcon"));
    exitButton->setMenu(exitMenu);
    bar->addWidget(exitButton);
    bar->addSeparator();
    bar->addAction(Action("actShowDocs"));
    bar->addAction(Action("actShowSearch"));
    bar->addAction(Action("actShowTools"));
    bar->addSeparator();
    bar->addAction(Action("actOption"));
    bar->addAction(Action("actAbout"));
}

void TTesselForm::BuildNavPanel()
{
    FNavFrmSite = new QDockWidget(this);
    FNavFrmSite->setObjectName(QStringLiteral("pnlNavFrmSite"));
    // The dock can only be moved, not closed or floated, and the empty title-bar widget hides its
    // title.
    FNavFrmSite->setFeatures(QDockWidget::DockWidgetMovable);
    FNavFrmSite->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    FNavFrmSite->setTitleBarWidget(new QWidget(FNavFrmSite));
    auto* panel = new QWidget(FNavFrmSite);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    FNavTabs = new QTabBar(panel);
    FNavTabs->setObjectName(QStringLiteral("tbsNavFrmSite"));
    FNavTabs->setTabsClosable(false);
    FNavTabs->setMovable(false);
    FNavTabs->setExpanding(false);
    // Tab captions are text codes that TransCtrls translates. The tab order must match npDocs,
    // npSearch and npTools, because currentChanged passes the tab index straight to SelectNavTab
    // as a page.
    FNavTabs->addTab(QStringLiteral("404\\KenTree"));
    FNavTabs->addTab(QStringLiteral("404\\KenSearch"));
    FNavTabs->addTab(QStringLiteral("404\\Utility"));
    TransCtrls({FNavTabs});
    for (const auto& [tab, image] : {std::pair{0, 19}, {1, 20}, {2, 18}})
        FNavTabs->setTabIcon(tab, Pictures::Main(image));
    layout->addWidget(FNavTabs);

    FNavPages = new QStackedWidget(panel);
    FNavPages->setObjectName(QStringLiteral("pgcNavFrmSite"));
    layout->addWidget(FNavPages, 1);

    // The document tree and the search share one page, with the node
    // editor's dock at its bottom.
    FShtDocNav = NewSheet("shtDocNav");
    FDocNavHost = new QMainWindow(FShtDocNav);
    // A main window always makes itself a window; this one is a plain child.
    FDocNavHost->setWindowFlags(Qt::Widget);
    FDocNavHost->setObjectName(QStringLiteral("DocNavHost"));
    FDocNavHost->setDockOptions(QMainWindow::AnimatedDocks);
    FShtDocNav->layout()->addWidget(FDocNavHost);
    FDocNavSite = new QStackedWidget(FDocNavHost);
    FDocNavSite->setObjectName(QStringLiteral("pgcDocNavSite"));
    FShtPrim = NewSheet("shtPrim", FDocNavSite);
    FShtSearch = NewSheet("shtSearch", FDocNavSite);
    FDocNavSite->addWidget(FShtPrim);
    FDocNavSite->addWidget(FShtSearch);
    FDocNavHost->setCentralWidget(FDocNavSite);

    // The dock belongs to the nested main window, so it sits at the bottom of the document page
    // and not of the whole program window.
    FNodeEdtrSite = new QDockWidget(FDocNavHost);
    FNodeEdtrSite->setObjectName(QStringLiteral("pnlNodeEdtrSite"));
    FNodeEdtrSite->setAllowedAreas(Qt::BottomDockWidgetArea);
    FNodeEdtrSite->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable |
                               QDockWidget::DockWidgetFloatable);
    FNodeEdtrSite->setWidget(NewSheet("shtNodeEdtr"));
    FDocNavHost->addDockWidget(Qt::BottomDockWidgetArea, FNodeEdtrSite);
    // Enter moves between the node editor's fields while it floats as a
    // window of its own; docked, it keeps the main window's ways.
    SetNoEnterToTab(FNodeEdtrSite, true);
    // Floating or redocking flips the Enter-as-Tab rule, and a registered AttachFrame is told
    // after 500 ms to rehook its drop target.
    connect(FNodeEdtrSite, &QDockWidget::topLevelChanged, this, [this](bool AFloating) {
        SetNoEnterToTab(FNodeEdtrSite, !AFloating);
        if (FindMsgTarget(QStringLiteral("AttachFrame")))
            DelayedMsgMngr().PostDelayedMsg(QStringLiteral("AttachFrame"), AM_RehookDropTarget, 0, 0, 500);
    });

    FShtOltpNav = NewSheet("shtOltpNav");
    auto* cvtRvf = NewSheet("shtCvtRvf");
    FRvfConvert = new QTextEdit(cvtRvf);
    FRvfConvert->setObjectName(QStringLiteral("rvfConvert"));
    cvtRvf->layout()->addWidget(FRvfConvert);
    auto* cvtMht = NewSheet("tshCvtMht");
    // The stack holds the document page, then tools, then the two converter pages. SelectNavTab
    // chooses pages by widget, not by index.
    for (QWidget* page : {FShtDocNav, FShtOltpNav, cvtRvf, cvtMht})
        FNavPages->addWidget(page);

    FNavFrmSite->setWidget(panel);
    addDockWidget(Qt::LeftDockWidgetArea, FNavFrmSite);
    // Both user clicks and setCurrentIndex land here. SelectNavTab only calls setCurrentIndex when
    // the index differs, so this does not loop.
    connect(FNavTabs, &QTabBar::currentChanged, this, [this](int AIndex) {
        GuardCall([this, AIndex] { SelectNavTab(AIndex); });
    });
    // Starts on the document page before any navigation frame exists.
    SelectNavTab(0);
}

void TTesselForm::BuildEditorSite()
{
    auto* central = new QWidget(this);
    auto* layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    FContSheetSite = new QWidget(central);
    FContSheetSite->setObjectName(QStringLiteral("pnlContSheetSite"));
    auto* strip = new QHBoxLayout(FContSheetSite);
    strip->setContentsMargins(0, 0, 0, 0);
    FContSheet = new QTabBar(FContSheetSite);
    FContSheet->setObjectName(QStringLiteral("tbsContSheet"));
    FContSheet->setExpanding(false);
    FContSheet->setTabsClosable(true);
    FContSheet->setMovable(true);
    strip->addWidget(FContSheet, 1);
    layout->addWidget(FContSheetSite);
    BuildContTabs(FContSheetSite);

    FEdtrFrmSite = new QStackedWidget(central);
    FEdtrFrmSite->setObjectName(QStringLiteral("pgcEdtrFrmSite"));
    // The background page is the stack's first page and stays current until another page is made
    // current.
    FBackPic = new TBackPicPage(FEdtrFrmSite);
    FBackPic->setObjectName(QStringLiteral("shtBackPic"));
    FEdtrFrmSite->addWidget(FBackPic);
    for (const char* name : {"shtRVF", "shtMHT", "shtImage", "shtExt", "shtOltp"})
        FEdtrFrmSite->addWidget(NewSheet(name));
    FEdtrFrmSite->setCurrentWidget(FBackPic);
    layout->addWidget(FEdtrFrmSite, 1);
    setCentralWidget(central);
}

void TTesselForm::BuildStatusBar()
{
    QStatusBar* bar = statusBar();
    bar->setObjectName(QStringLiteral("stbMain"));
    bar->setSizeGripEnabled(false);
    // Panel 0 stretches for the hint and its width entry is unused. The others are fixed: the date
    // at 100, then the time, Caps, Num and Insert at 50 each.
    const int widths[] = {0, 100, 50, 50, 50, 50};
    for (int i = 0; i < 6; ++i) {
        auto* panel = new QLabel(bar);
        panel->setObjectName(QStringLiteral("stbMainPanel%1").arg(i));
        panel->setContentsMargins(5, 2, 0, 0);
        if (i == 0) {
            bar->addWidget(panel, 1);
        } else {
            panel->setFixedWidth(widths[i]);
            bar->addPermanentWidget(panel);
        }
        FPanels[i] = panel;
    }
    // Keeps the clock and the key panels current while the program is idle.
    FStatusTimer = new QTimer(this);
    // Four updates a second keep the hours-and-minutes display at most a quarter second late when
    // the minute turns.
    FStatusTimer->setInterval(250);
    connect(FStatusTimer, &QTimer::timeout, this, [this] { GuardCall([this] { UpdateStatusBar(); }); });
    FStatusTimer->start();
}

void TTesselForm::UpdateStatusBar()
{
    // Shows the last status tip, or the program's full name while no tip is held.
    FPanels[0]->setText(FHint.isEmpty() ? TtsAppInfo::ExeFullName() : FHint);
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    // The formatted string is split at fixed offsets: characters 0 to 9 are the date and 11 to 15
    // the hours and minutes, and the seconds are dropped.
    FPanels[1]->setText(now.left(10));
    FPanels[2]->setText(now.mid(11, 5));
    const TLockKey keys[] = {TLockKey::Caps, TLockKey::Num, TLockKey::Insert};
    for (int i = 0; i < 3; ++i) {
        QLabel* panel = FPanels[3 + i];
        const std::optional<bool> on = LockKeyState(keys[i]);
        // An unknown state shows nothing rather than a guess.
        panel->setText(on ? FPanelCaps[i] : QString());
        // A key known to be off shows its caption in grey; a key that is on shows it normally.
        panel->setStyleSheet(on && !*on ? QStringLiteral("color: #808080;") : QString());
    }
}

void TTesselForm::LoadBackground()
{
    // User pictures come from the BGImage folder in the program's path. A missing or empty folder
    // uses the built-in default.
    const QDir folder(ProgramFilePath(QStringLiteral("BGImage")));
    const QStringList files = folder.exists() ? folder.entryList(QDir::Files) : QStringList();
    // The default is white and tiled, with the packaged DefBgImg picture when its resource file
    // exists and no picture otherwise.
    auto useDefault = [this] {
        FBackPic->Brush = Qt::white;
        FBackPic->Mode = 2;
        FBackPic->Picture = QPixmap();
        const QString resource = BwzResPath(QStringLiteral("DefBgImg"));
        if (QFileInfo::exists(resource)) {
            QBuffer buffer;
            // The buffer is opened for reading and writing so BwzResToStream can write the
            // resource into it before its bytes are decoded.
            buffer.open(QIODevice::ReadWrite);
            BwzResToStream(QStringLiteral("DefBgImg"), buffer);
            FBackPic->Picture.loadFromData(buffer.data());
        }
    };
    if (files.isEmpty()) {
        useDefault();
        return;
    }
    // Colour and placement are read only when a user picture exists. A stored placement outside 1
    // to 3 becomes 1, which paints centred.
    FBackPic->Brush = TAppOptForm::SettingToColor(NotebaseSetting("USR.BgColor", 0xFFFFFF).toInt());
    const int mode = NotebaseSetting("USR.BgImgPos", 1).toInt();
    FBackPic->Mode = mode >= 1 && mode <= 3 ? mode : 1;
    // Picks one file at random on each load. entryList does not filter by type, so a non-image
    // only shows up when reading it fails below.
    const QString file = folder.filePath(files.at(QRandomGenerator::global()->bounded(int(files.size()))));
    QImageReader reader(file);
    const QImage image = reader.read();
    // An unreadable pick logs a warning and falls back to the default; no other file is tried.
    if (image.isNull()) {
        LogWarning(QStringLiteral("Unsupported or Corrupt image file:%s"), {file});
        useDefault();
        return;
    }
    FBackPic->Picture = QPixmap::fromImage(image);
}

const QPixmap& TTesselForm::BackgroundPicture() const
{
    return FBackPic->Picture;
}

int TTesselForm::BackgroundMode() const
{
    return FBackPic->Mode;
}

// Navigation --------------------------------------------------------------------

QWidget* TTesselForm::NavSheet(TNavFrame AFrame) const
{
    // The parent sheet for each frame kind. Search shares the document page's inner stack with the
    // tree.
    switch (AFrame) {
    case nfDocNav:
        return FShtPrim;
    case nfSearch:
        return FShtSearch;
    case nfToolsNav:
        return FShtOltpNav;
    }
    return nullptr;
}

QWidget* TTesselForm::NavFrame(TNavFrame AFrame) const
{
    // FFrames holds QPointers, so a frame deleted elsewhere reads as null here.
    return FFrames[AFrame].data();
}

QWidget* TTesselForm::EditorPage(const QString& AName) const
{
    for (int i = 0; i < FEdtrFrmSite->count(); ++i)
        if (FEdtrFrmSite->widget(i)->objectName() == AName)
            return FEdtrFrmSite->widget(i);
    return nullptr;
}

// Makes a frame at most once while its maker exists. A maker that answers null leaves the slot
// empty, and the next call tries again. A newly made tools frame is sent AM_NotebaseOpened.
QWidget* TTesselForm::EnsureNavFrame(TNavFrame AFrame)
{
    if (!FFrames[AFrame] && gFrameMakers[AFrame]) {
        FFrames[AFrame] = gFrameMakers[AFrame](*this, NavSheet(AFrame));
        if (AFrame == nfToolsNav && FFrames[AFrame])
            SendMsgToObject(FFrames[AFrame], AM_NotebaseOpened, 0, 0, true);
    }
    return FFrames[AFrame];
}

// The tree and search pages share FShtDocNav and differ only in the inner stack. Tools switch the
// outer stack and leave the inner one as it was. An index outside the three pages changes nothing.
void TTesselForm::SelectNavTab(int AIndex)
{
    switch (AIndex) {
    case npDocs:
        FDocNavSite->setCurrentWidget(FShtPrim);
        FNavPages->setCurrentWidget(FShtDocNav);
        break;
    case npSearch:
        EnsureNavFrame(nfSearch);
        FDocNavSite->setCurrentWidget(FShtSearch);
        FNavPages->setCurrentWidget(FShtDocNav);
        break;
    case npTools:
        EnsureNavFrame(nfToolsNav);
        FNavPages->setCurrentWidget(FShtOltpNav);
        break;
    default:
        return;
    }
    if (FNavTabs->currentIndex() != AIndex)
        FNavTabs->setCurrentIndex(AIndex);
}

void TTesselForm::ShowNavSheet(int ANavPage)
{
    // Page numbers outside npDocs to npTools raise an unhandled-branch error before anything is
    // shown.
    if (ANavPage < npDocs || ANavPage > npTools)
        RaiseUnhandledBranch(QStringLiteral("_ShowNavSheet"));
    FNavFrmSite->show();
    SelectNavTab(ANavPage);
}

int TTesselForm::NavPageIndex() const
{
    return FNavTabs->currentIndex();
}

bool TTesselForm::NavPanelVisible() const
{
    // Uses isHidden, not isVisible, so the answer still holds while the whole window is minimised
    // or hidden.
    return !FNavFrmSite->isHidden();
}

void TTesselForm::SwNavFrame()
{
    FNavFrmSite->setVisible(!NavPanelVisible());
}

// A floating editor counts as shown while its window is not hidden. Docked, it also needs the
// navigation panel visible on the tree or search page, because it lives inside that page.
bool TTesselForm::NodeEditorShown() const
{
    if (FNodeEdtrSite->isFloating())
        return !FNodeEdtrSite->isHidden();
    return NavPanelVisible() && NavPageIndex() <= npSearch && !FNodeEdtrSite->isHidden();
}

void TTesselForm::HideDockedEditor()
{
    // Remembers the height only from a visible dock with a real height, so hiding twice keeps the
    // first height.
    if (!FNodeEdtrSite->isHidden() && FNodeEdtrSite->height() > 0)
        FOrigHeight = FNodeEdtrSite->height();
    FNodeEdtrSite->hide();
}

void TTesselForm::ShowDockedEditor()
{
    FNodeEdtrSite->show();
    // Restores the remembered height but at most half the document page, and at least 1. Example:
    // 400 remembered on a 600-high page gives 300.
    const int limit = qMax(1, FShtDocNav->height() / 2);
    FDocNavHost->resizeDocks({FNodeEdtrSite}, {qMin(FOrigHeight, limit)}, Qt::Vertical);
}

void TTesselForm::SwNodeEditor()
{
    if (FNodeEdtrSite->isFloating()) {
        FNodeEdtrSite->setVisible(FNodeEdtrSite->isHidden());
        return;
    }
    if (NodeEditorShown()) {
        HideDockedEditor();
        return;
    }
    // Docked but not shown: the panel is shown, and from the tools page the tab matching the inner
    // stack's current page (tree or search) is selected, so the editor's page is on screen.
    FNavFrmSite->show();
    if (NavPageIndex() == npTools)
        SelectNavTab(FDocNavSite->currentIndex());
    if (FNodeEdtrSite->isHidden())
        ShowDockedEditor();
}

// Focus and keys -----------------------------------------------------------------------

void TTesselForm::SetNavSheetFocus()
{
    // On the tree or search page, focus goes into whichever sheet the inner stack shows; any other
    // page raises an unhandled-branch error.
    QWidget* page = FNavPages->currentWidget();
    if (page == FShtDocNav)
        FocusInto(FDocNavSite->currentWidget());
    else if (page == FShtOltpNav)
        FocusInto(FShtOltpNav);
    else
        RaiseUnhandledBranch(QStringLiteral("set_nav_sheet_focus"));
}

// Cycles focus from the navigation panel to the node editor, then the active editor sheet, then
// the navigation panel again, skipping parts that are not shown. Focus outside all of them starts
// at the navigation panel, or at the node editor when the panel is hidden.
void TTesselForm::LoopFocus()
{
    QWidget* focus = QApplication::focusWidget();
    QWidget* sheet = EditorLink::ActiveSheetControl();
    // The navigation check needs focus in this window, but the node editor check does not, so
    // focus in the floating editor still moves on.
    const bool inWindow = focus && focus->window() == this;
    if (inWindow && NavPanelVisible() && (IsParentOf(FDocNavSite, focus) || IsParentOf(FShtOltpNav, focus))) {
        if (NodeEditorShown())
            FocusInto(FNodeEdtrSite);
        else if (sheet)
            FocusInto(sheet);
        return;
    }
    if (NodeEditorShown() && focus && IsParentOf(FNodeEdtrSite, focus)) {
        if (sheet)
            FocusInto(sheet);
        else if (NavPanelVisible())
            SetNavSheetFocus();
        return;
    }
    if (NavPanelVisible())
        SetNavSheetFocus();
    else if (NodeEditorShown())
        FocusInto(FNodeEdtrSite);
}

void TTesselForm::SetShortCutHandler(TShortCutSlot ASlot, QWidget* AArea, TShortCutHandler AHandler)
{
    // One entry per slot; setting a slot again replaces both its area and its handler.
    FShortCuts[ASlot] = {AArea, std::move(AHandler)};
}

// Slots are tried in enum order and the first handler that accepts the key wins. Navigation slots
// are skipped while the panel is hidden, and the node editor slot while it floats or is not shown.
// Focus in another window, the floating editor included, is not dispatched.
bool TTesselForm::DispatchShortCut(QKeyEvent* AKey)
{
    QWidget* focus = QApplication::focusWidget();
    if (!focus || focus->window() != this)
        return false;
    for (int slot = 0; slot < scSlotCount; ++slot) {
        const TShortCutEntry& entry = FShortCuts[slot];
        if (!entry.Handler || !entry.Area)
            continue;
        const bool navSlot = slot == scDocNav || slot == scSearch || slot == scToolsNav;
        if (navSlot && !NavPanelVisible())
            continue;
        if (slot == scNodeEditor && (FNodeEdtrSite->isFloating() || !NodeEditorShown()))
            continue;
        if ((entry.Area == focus || IsParentOf(entry.Area, focus)) && entry.Handler(AKey))
            return true;
    }
    return false;
}

bool TTesselForm::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    // Keys that no action took go to the frame holding the focus.
    if (AEvent->type() == QEvent::KeyPress && AWatched->isWidgetType() && static_cast<QWidget*>(AWatched)->hasFocus()) {
        bool handled = false;
        GuardCall([&] { handled = DispatchShortCut(static_cast<QKeyEvent*>(AEvent)); });
        // A handled key is consumed and reaches neither the widget nor the base filter.
        if (handled)
            return true;
    }
    return TMainQuarnForm::eventFilter(AWatched, AEvent);
}

bool TTesselForm::event(QEvent* AEvent)
{
    // Status tips are kept in FHint and shown at once in panel 0; an empty tip brings back the
    // program name.
    if (AEvent->type() == QEvent::StatusTip) {
        FHint = static_cast<QStatusTipEvent*>(AEvent)->tip();
        GuardCall([this] { UpdateStatusBar(); });
        return true;
    }
    if (AEvent->type() == QEvent::Show && !FNavWidthKept) {
        FNavWidthKept = true;
        // A dock nobody has sized follows its content's preferred width, so
        // a wide page of the node editor (the attachments) would push the
        // navigation panel across the window. Once laid out, its width is
        // its own until the user drags it.
        QTimer::singleShot(0, this, [this] {
            // Sizing the dock to its own current width makes the width explicit; a hidden panel is
            // left alone.
            if (FNavFrmSite->isVisible())
                resizeDocks({FNavFrmSite}, {FNavFrmSite->width()}, Qt::Horizontal);
        });
    }
    return TMainQuarnForm::event(AEvent);
}

// Minimise and tray ---------------------------------------------------------------------

void TTesselForm::MinimizeTo(bool AToTray)
{
    // An invalid FMinToTray means no explicit choice, and OnMinimized then reads the USR.TrayIcon
    // setting. When the state change arrives, OnMinimized clears the value, so the check below
    // only calls it again when no change was reported.
    FMinToTray = AToTray;
    showMinimized();
    // Platforms that report no state change still get the decision.
    if (FMinToTray.isValid())
        OnMinimized();
}

void TTesselForm::changeEvent(QEvent* AEvent)
{
    TMainQuarnForm::changeEvent(AEvent);
    // Every change into the minimised state runs the tray decision, whether the user or MinimizeTo
    // minimised the window.
    if (AEvent->type() == QEvent::WindowStateChange && (windowState() & Qt::WindowMinimized))
        GuardCall([this] { OnMinimized(); });
}

void TTesselForm::OnMinimized()
{
    const bool toTray =
        FMinToTray.isValid() ? FMinToTray.toBool() : NotebaseSetting("USR.TrayIcon", false).toBool();
    // Cleared at once so that a later minimise by the user falls back to the setting.
    FMinToTray = QVariant();
    // Without a tray the window stays on the task bar, never out of reach.
    if (!toTray || !FTrayIcon)
        return;
    // The window is hidden on a later event-loop turn, after the state change now being delivered
    // has been handled.
    QTimer::singleShot(0, this, [this] { hide(); });
    FTrayIcon->show();
    // The balloon message is shown only on the first trip to the tray during this window's life.
    if (!FSecMin) {
        FTrayIcon->showMessage(TtsAppInfo::AppNameL(true), TtsAppInfo::AppNameL(true));
        FSecMin = true;
    }
}

void TTesselForm::RestoreFromTray()
{
    if (FTrayIcon)
        FTrayIcon->hide();
    // Clears only the minimised bit, so a maximised window comes back maximised.
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    ForceForegroundWindow(this);
}

// Messages and closing --------------------------------------------------------------------

void TTesselForm::NotebaseOpened()
{
    TSQLDatabase* db = AppContext::MainDB();
    // The title is the program name followed by the database file name, which is empty when no
    // database is open.
    setWindowTitle(TtsAppInfo::AppNameL(true) + QStringLiteral(" - ") + (db ? db->FileName() : QString()));
    if (FindMsgTarget(QStringLiteral("DocNavFrame")))
        SendMsgToName(QStringLiteral("DocNavFrame"), AM_NotebaseOpened, 0, false, 0);
}

void TTesselForm::DelayShowForm(QWidget* AForm, bool AShowModal)
{
    // Sends the form and the modal flag as named parameters to this window. WndProc runs exec for
    // a dialog asked to be modal and show for anything else.
    SendGenMsg(this, AM_DelayShowForm, {QStringLiteral("Form"), QStringLiteral("ShowModal")},
               {VarFromObject(AForm), AShowModal}, true);
}

// Messages not listed here go to the base form.
void TTesselForm::WndProc(TbwMessage& AMsg)
{
    switch (AMsg.MsgId) {
    case AM_NotebaseOpened:
        NotebaseOpened();
        break;
    case AM_RestoreMainWnd:
        RestoreFromTray();
        break;
    case AM_ToToolsNav:
        // The tools frame is made on demand so the message can reach it; with no maker installed
        // the message is dropped.
        if (QWidget* frame = EnsureNavFrame(nfToolsNav))
            ForwardMsg(AMsg, frame, true);
        break;
    case AM_HideNodeEdtr:
        HideDockedEditor();
        break;
    case AM_ShowDocTree:
        FNavFrmSite->show();
        SelectNavTab(npDocs);
        break;
    case AM_ShowSearch:
        ShowNavSheet(npSearch);
        FocusInto(FShtSearch);
        break;
    case AM_RestartApp:
        // Goes through the action so the restart request and the close run just as they do from
        // the menu.
        Action("actRestartApp")->trigger();
        break;
    case AM_DelayShowForm:
        if (auto* form = qobject_cast<QWidget*>(VarToObject(AMsg.Param(QStringLiteral("Form"))))) {
            auto* dialog = qobject_cast<QDialog*>(form);
            if (AMsg.Param(QStringLiteral("ShowModal")).toBool() && dialog)
                dialog->exec();
            else
                form->show();
        }
        break;
    case WM_CLOSE:
        // The WM_CLOSE messages that closeEvent reposts land here and start another close attempt.
        close();
        break;
    case AM_NodeOpenQuery:
        ProcNodeOpenQuery(AMsg);
        break;
    case AM_FieldChanged:
        ProcFieldChanged(AMsg);
        break;
    case AM_CloseContTab:
        CloseContTab(AMsg.WParam);
        break;
    case AM_PinEdtrSheet:
        ProcPinEdtrSheet(AMsg);
        break;
    default:
        TMainQuarnForm::WndProc(AMsg);
    }
}

// Stops the search engine, clears the content tabs, saves and closes all editor sheets, and tells
// the tree and the node editor that the notebase is closing, then lets pending events run. An
// exception is logged and shown to the user, and the answer is still true.
bool TTesselForm::CloseNoteBase()
{
    try {
        if (FSearchState)
            FSearchState->UninitSrchEng();
        {
            // Blocks the tab bar's signals while each tab is removed, so no tab change is reported
            // during teardown.
            const QSignalBlocker quiet(FContSheet);
            for (int i = FContSheet->count() - 1; i >= 0; --i)
                FContSheet->removeTab(i);
        }
        EditorLink::SaveAll();
        EditorLink::CloseAll();
        for (const char* target : {"DocNavFrame", "KenNodeEditor"})
            if (FindMsgTarget(QLatin1String(target)))
                SendMsgToName(QLatin1String(target), AM_NotebaseClosing, 0, false, 0);
        QCoreApplication::processEvents();
    } catch (const std::exception& e) {
        if (auto* log = logger())
            log->LogExc(e, "", {}, llWarning);
        ShowInfoMls(QStringLiteral("401\\CheckLog"), {ExceptionMessage(e)});
    }
    return true;
}

void TTesselForm::closeEvent(QCloseEvent* AEvent)
{
    bool accept = true;
    GuardCall([&] {
        // From the first attempt the program ends, at the latest when the
        // attempts run out: a second start told to show this window would
        // find it gone; it waits for the exit work instead.
        if (TNotebaseDM* nb = TNotebaseDM::Instance())
            nb->BeginExit();
        // A retry answer reposts WM_CLOSE after RetryDelayMs and refuses this close; WndProc's
        // WM_CLOSE case then calls close() again.
        if (FCloseQuery.Attempt(FSearchState) == TCloseQuery::cqRetry) {
            PostAppMsgDelayed(this, WM_CLOSE, 0, 0, TCloseQuery::RetryDelayMs);
            accept = false;
            return;
        }
        // A sheet whose work runs below this event cannot be freed yet: the
        // work is asked to stop, and the window closes once it has.
        if (EditorLink::StopBusySheets()) {
            PostAppMsgDelayed(this, WM_CLOSE, 0, 0, TCloseQuery::RetryDelayMs);
            accept = false;
            return;
        }
        if (AppContext::MainDB()) {
            // From here the close goes through: the window leaves the screen
            // now, not once the search caches are stored and the sheets saved.
            hide();
            accept = CloseNoteBase();
            if (!accept)
                show();
        }
    });
    if (!accept) {
        AEvent->ignore();
        return;
    }
    // On acceptance the tray icon is removed, and Closed ends the default event loop in the
    // program block.
    AEvent->accept();
    if (FTrayIcon)
        FTrayIcon->hide();
    emit Closed();
}
