// The main window: its sites and actions, the navigation pages and the node
// editor's dock, the focus loop, the background picture, the status bar, and
// the close rule while a search runs.

#include <QAction>
#include <QDir>
#include <QSystemTrayIcon>
#include <QDockWidget>
#include <QImage>
#include <QLabel>
#include <QScreen>
#include <QStackedWidget>
#include <QToolBar>
#include <QToolButton>
#include <QTreeView>
#include <optional>

#include "common/app/bwAppContext.h"
#include "common/base/bwAppPaths.h"
#include "common/base/bwLogger.h"
#include "common/msg/bwAppMsgs.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/ui/util/bwEnterAsTab.h"
#include "common/ui/util/bwUiUtils.h"
#include "editor/convert/tsConverter.h"
#include "editor/framework/ui/tsEditorDM.h"
#include "editor/framework/ui/tsEditorSheet.h"
#include "editor/framework/ui/tsOltpEditorFrame.h"
#include "editor/nodeedit/ui/tsNodeEdtr.h"
#include "shell/main/ui/tsKeyState.h"
#include "shell/main/ui/tsTesselFm.h"
#include "store/notebase/tsAppInst.h"
#include "store/notebase/tsNotebaseDM.h"
#include "tst_search_double.h"
#include "tst_shell_fixture.h"

namespace {

// A tool sheet that records its save and its end.
class TRecordingSheet : public TEditorSheet {
public:
    static constexpr int DocType = 43;
    // The sheet is registered under this doc type in the tests below, replacing the factory that
    // held it; each test puts the returned previous factory back before it ends.
    TRecordingSheet(QWidget* AOwner, QStringList& ALog) : TEditorSheet(AOwner), FLog(ALog)
    {
        // Gives the sheet a focusable editor, so the F4 test can check that focus lands on
        // sheet->Editor().
        SetEditor(new QLineEdit);
    }
    // Logging "freed" here lets the tests see that freeing comes after saving.
    ~TRecordingSheet() override { FLog << "freed"; }
    int GetDocType() override { return DocType; }
    // Reporting a change every time makes each close take the save path, which logs "saved".
    bool Modified() override { return true; }
    // Stands in for work that lets events run: while set, the sheet is busy.
    bool Working = false;
    // The close tests set Working to make the form treat the sheet as busy and refuse to close.
    bool Busy() override { return Working; }
    // Only logs; it leaves Working as it is, so the test decides when the work ends.
    void StopWork() override { FLog << "asked to stop"; }

protected:
    void SaveToDB() override { FLog << "saved"; }

private:
    // A reference to the test's own list; each test resets the form, and with it the sheet, before
    // the list goes out of scope.
    QStringList& FLog;
};

// Each test starts from a freshly opened notebase, whose path is kept for the caption check.
class MainWindowTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        File = OpenNewNotebase();
    }
    void TearDown() override
    {
        // The window is destroyed first, while the frame makers and the base fixture's state still
        // exist.
        Form.reset();
        // Frame makers are set on the class, not on one window, so a maker left by one test would
        // still build frames in the next; clearing all three avoids that.
        for (auto f : {TTesselForm::nfDocNav, TTesselForm::nfSearch, TTesselForm::nfToolsNav})
            TTesselForm::SetFrameMaker(f, nullptr);
        ShellTest::TearDown();
    }
    // Replaces any earlier window and waits until it is active, so key clicks and focus checks
    // reach it; EXPECT rather than ASSERT because the helper returns a reference.
    TTesselForm& MakeForm()
    {
        Form = std::make_unique<TTesselForm>();
        Form->show();
        Form->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(Form.get(), WaitGuardMs));
        return *Form;
    }
    // Looks the action up by its object name on the current window and triggers it as a menu or
    // tool button would.
    void Trigger(const char* AAction) { Form->findChild<QAction*>(AAction)->trigger(); }
    // Writes into the main database's configuration; the tests write a value before the step that
    // reads it (building the form, or the triggered action).
    void SetSetting(const char* AName, const QVariant& AValue)
    {
        TSQLDataBaseHelper::SetCfgItem(*AppContext::MainDB(), AName, AValue);
    }

    QString File;
    std::unique_ptr<TTesselForm> Form;
};

}  // namespace

TEST_F(MainWindowTest, ShowsItsSitesActionsAndCaption)
{
    TTesselForm& form = MakeForm();
    // The caption is waited for rather than read at once, and only its ending " - <notebase path>"
    // is checked.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.windowTitle().endsWith(" - " + File); }, WaitGuardMs));

    QStringList toolbar;
    // Separators are recorded as "|"; the exit entry's action carries no object name, so an
    // unnamed action is recorded under the name its tool button has.
    for (QAction* a : form.findChild<QToolBar*>("tlbRepo")->actions())
        toolbar.append(a->isSeparator() ? "|" : a->objectName().isEmpty() ? "itmExit" : a->objectName());
    EXPECT_EQ(toolbar, QStringList({"actSwNavFrame", "actSwPageTab", "actSwNodeEditor", "itmExit", "|",
                                    "actShowDocs", "actShowSearch", "actShowTools", "|", "actOption",
                                    "actAbout"}));
    auto* navTabs = form.findChild<QTabBar*>("tbsNavFrmSite");
    // Three navigation pages: documents, search and tools, in that order.
    ASSERT_EQ(navTabs->count(), 3);
    EXPECT_EQ(navTabs->tabText(0), "Ken Tree");
    EXPECT_EQ(navTabs->tabText(2), "Utility");
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(navTabs->tabIcon(i).isNull()) << i;
    // Comparing cache keys checks that the first two tabs carry different icons, not just any
    // icon.
    EXPECT_NE(navTabs->tabIcon(0).cacheKey(), navTabs->tabIcon(1).cacheKey());
    // The window's own tool bar keeps its captions beside the pictures.
    EXPECT_EQ(form.findChild<QToolBar*>("tlbRepo")->toolButtonStyle(), Qt::ToolButtonTextBesideIcon);
    for (const char* name : {"actSwNavFrame", "actShowDocs", "actOption", "actAbout"})
        EXPECT_FALSE(form.findChild<QAction*>(name)->icon().isNull()) << name;
    EXPECT_EQ(form.findChild<QAction*>("actShowDocs")->shortcut(), QKeySequence(Qt::Key_F5));

    QStringList pages;
    // Pages of the editor site in stack order; the background page comes first.
    for (int i = 0; i < form.EditorSite()->count(); ++i)
        pages.append(form.EditorSite()->widget(i)->objectName());
    EXPECT_EQ(pages, QStringList({"shtBackPic", "shtRVF", "shtMHT", "shtImage", "shtExt", "shtOltp"}));
    // With no document open, the site shows the background picture page.
    EXPECT_EQ(form.EditorSite()->currentWidget(), form.EditorPage("shtBackPic"));

    // Hiding the page tabs hides the panel that holds the content sheets.
    Trigger("actSwPageTab");
    EXPECT_TRUE(form.findChild<QWidget*>("pnlContSheetSite")->isHidden());
    // The navigation toggle is checked both ways: once hides the panel, twice shows it again.
    Trigger("actSwNavFrame");
    EXPECT_FALSE(form.NavPanelVisible());
    Trigger("actSwNavFrame");
    EXPECT_TRUE(form.NavPanelVisible());
}

// Worked case: four fifths of 1024 x 768 is 819.2 x 614.4, kept as 819 x 614, and centring gives
// (1024 - 819) / 2 = 102 and (768 - 614) / 2 = 77. With a panel, y is 40 + (1040 - 832) / 2 = 144.
// At 1000 x 600 four fifths of the height, 480, is below the 560 expected, so the height is 560 at
// y (600 - 560) / 2 = 20.
TEST(MainWindowPlacement, FirstStartTakesFourFifthsOfTheFreeAreaCentredAndNeverTooSmall)
{
    struct TCase {
        QRect Available;
        QRect Expected;
    };
    const TCase cases[] = {
        // The cramped start this placement replaces happened on screens like
        // this one.
        {{0, 0, 1024, 768}, {102, 77, 819, 614}},
        // A panel above the free area: centred in what is free.
        {{0, 40, 1920, 1040}, {192, 144, 1536, 832}},
        // Four fifths would be cramped: the minimum instead.
        {{0, 0, 1000, 600}, {100, 20, 800, 560}},
        // A screen below the minimum: all of it, not more.
        {{0, 0, 640, 480}, {0, 0, 640, 480}},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(TTesselForm::FirstStartGeometry(c.Available), c.Expected) << c.Available.width();
}

TEST_F(MainWindowTest, FirstStartPlacementKeepsAGeometrySomebodyGave)
{
    Form = std::make_unique<TTesselForm>();
    // A window with no geometry of its own is placed by the first-start rule on the screen it
    // belongs to.
    Form->PlaceOnFirstStart();
    EXPECT_EQ(Form->geometry(), TTesselForm::FirstStartGeometry(Form->screen()->availableGeometry()));

    Form.reset();  // one main window at a time
    Form = std::make_unique<TTesselForm>();
    // An explicit geometry set before placing must come through unchanged.
    Form->setGeometry(30, 40, 500, 420);
    Form->PlaceOnFirstStart();
    EXPECT_EQ(Form->geometry(), QRect(30, 40, 500, 420));
}

TEST_F(MainWindowTest, TheNavigationPanelKeepsItsWidthWhenTheNodeEditorShowsAWidePage)
{
    Form = std::make_unique<TTesselForm>();
    // A wide window, so the node editor's page has room to push the panel aside if the layout let
    // it.
    Form->resize(1200, 800);
    Form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get(), WaitGuardMs));
    auto* panel = Form->findChild<QDockWidget*>("pnlNavFrmSite");
    auto* pages = Form->NodeEditorDock()->findChild<QTabBar*>("tbsDetail");
    ASSERT_TRUE(panel && pages);
    // Lets the first layout run, so the measured width is the settled one.
    QCoreApplication::processEvents();  // the window's first layout
    const int width = panel->width();
    // Checks the panel starts narrow, so a widening would show up.
    EXPECT_LT(width, 600);
    // The attachments page holds a grid of many columns and a row of
    // commands.
    QTest::mouseClick(pages, Qt::LeftButton, {}, pages->tabRect(6).center());
    ASSERT_EQ(pages->currentIndex(), 6);
    // qWaitFor returns false when the condition never holds within 300 ms, so the width has to
    // stay the same throughout.
    EXPECT_FALSE(QTest::qWaitFor([&] { return panel->width() != width; }, 300));
}

TEST_F(MainWindowTest, NavigationFramesAreMadeOnFirstShowing)
{
    int searchMade = 0;
    int toolsMade = 0;
    // Each maker counts its calls and puts a plain widget into the sheet it is given.
    TTesselForm::SetFrameMaker(TTesselForm::nfSearch, [&](TTesselForm&, QWidget* ASheet) {
        ++searchMade;
        return static_cast<QWidget*>(CreateFrameIn<QLineEdit>(ASheet));
    });
    TTesselForm::SetFrameMaker(TTesselForm::nfToolsNav, [&](TTesselForm&, QWidget* ASheet) {
        ++toolsMade;
        return static_cast<QWidget*>(CreateFrameIn<QTreeView>(ASheet));
    });
    TTesselForm& form = MakeForm();
    // Showing the window runs neither maker: a frame is made only when its page is first shown.
    EXPECT_EQ(searchMade + toolsMade, 0);
    auto* navTabs = form.findChild<QTabBar*>("tbsNavFrmSite");
    // The search page is visited three times and the tools page once, yet each maker runs only
    // once, so a frame once made is kept.
    for (int tab : {1, 0, 1, 2, 1}) {
        QTest::mouseClick(navTabs, Qt::LeftButton, {}, navTabs->tabRect(tab).center());
        EXPECT_EQ(form.NavPageIndex(), tab);
    }
    EXPECT_EQ(searchMade, 1);
    EXPECT_EQ(toolsMade, 1);
    // The made frame is parented to its own navigation sheet.
    EXPECT_EQ(form.NavFrame(TTesselForm::nfSearch)->parentWidget(), form.NavSheet(TTesselForm::nfSearch));

    // Hides the panel first, so showing a sheet must bring the panel back.
    form.findChild<QAction*>("actSwNavFrame")->trigger();
    form.ShowNavSheet(0);
    EXPECT_TRUE(form.NavPanelVisible());
    // Only indexes 0 to 2 name a page; 3 throws.
    EXPECT_ANY_THROW(form.ShowNavSheet(3));
}

TEST_F(MainWindowTest, NodeEditorToggleAndFocusLoop)
{
    // The document frame is a tree view, so it can take focus for the F4 loop.
    TTesselForm::SetFrameMaker(TTesselForm::nfDocNav,
                               [](TTesselForm&, QWidget* ASheet) { return static_cast<QWidget*>(CreateFrameIn<QTreeView>(ASheet)); });
    TTesselForm& form = MakeForm();
    auto* nodeEditor = form.NodeEditorDock()->findChild<TKenNodeEditor*>();
    ASSERT_TRUE(nodeEditor);
    auto* tree = qobject_cast<QTreeView*>(form.NavFrame(TTesselForm::nfDocNav));
    ASSERT_TRUE(tree);
    EXPECT_TRUE(form.NodeEditorShown());

    // Navigation view -> node editor -> (no document open) navigation view.
    tree->setFocus();
    ASSERT_EQ(QApplication::focusWidget(), tree);
    // F4 in the navigation view moves focus into the node editor.
    QTest::keyClick(tree, Qt::Key_F4);
    EXPECT_TRUE(IsParentOf(nodeEditor, QApplication::focusWidget()));
    // With no document open, F4 from the node editor goes back to the navigation view.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_F4);
    EXPECT_EQ(QApplication::focusWidget(), tree);

    // With the node editor hidden, F4 has nowhere to go and focus stays on the tree.
    Trigger("actSwNodeEditor");
    EXPECT_FALSE(form.NodeEditorShown());
    QTest::keyClick(tree, Qt::Key_F4);
    EXPECT_EQ(QApplication::focusWidget(), tree);

    // From the tools page the toggle brings back the document page with it.
    form.ShowNavSheet(2);
    EXPECT_FALSE(form.NodeEditorShown());
    Trigger("actSwNodeEditor");
    // Bringing the node editor back also switches the panel to the document page (index 0).
    EXPECT_EQ(form.NavPageIndex(), 0);
    EXPECT_TRUE(form.NodeEditorShown());
}

TEST_F(MainWindowTest, BackgroundPictureFromTheProgramFolder)
{
    // The form reads its background picture from this folder under the program's path when it is
    // built.
    const QString folder = ProgramFilePath("BGImage");
    QDir().mkpath(folder);
    // The mode follows the position setting only when a picture loads (3 gives 3, 7 gives 1); with
    // an empty folder or a corrupt file it is 2 with the 160 x 160 default tile.
    const struct {
        const char* Name;
        bool Valid;
        int Pos;
        int Mode;
        QSize Picture;
    } cases[] = {
        {nullptr, false, 3, 2, QSize(160, 160)},   // empty folder: the default tile
        {"bad.png", false, 3, 2, QSize(160, 160)}, // corrupt: warned, the default
        {"good.png", true, 3, 3, QSize(8, 6)},     {"good.png", true, 7, 1, QSize(8, 6)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name ? c.Name : "empty");
        // Emptying the folder for each case leaves only that case's file in it.
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        if (c.Name && c.Valid) {
            QImage image(8, 6, QImage::Format_RGB32);
            image.fill(Qt::blue);
            ASSERT_TRUE(image.save(QDir(folder).filePath(c.Name)));
        } else if (c.Name) {
            // Text saved under a picture's name is the corrupt case.
            WriteWholeFile(QDir(folder).filePath(c.Name), "not a picture");
        }
        // Set before the form is built, since the form reads it then.
        SetSetting("USR.BgImgPos", c.Pos);
        TTesselForm& form = MakeForm();
        EXPECT_EQ(form.BackgroundMode(), c.Mode);
        EXPECT_EQ(form.BackgroundPicture().size(), c.Picture);
        // Each case needs a new form, because the picture and mode are read at construction.
        Form.reset();
    }
    // The corrupt case must have left its warning in the log file.
    EXPECT_TRUE(ReadWholeFile(logger()->LogFileName()).contains("Unsupported or Corrupt image file:"));
}

TEST_F(MainWindowTest, StatusBarShowsDateTimeAndNoGuessedKeyState)
{
    TTesselForm& form = MakeForm();
    // Panels are found by object name, stbMainPanel0 to stbMainPanel5.
    auto panel = [&](int i) { return form.findChild<QLabel*>(QString("stbMainPanel%1").arg(i))->text(); };
    EXPECT_EQ(panel(1), QDate::currentDate().toString("yyyy-MM-dd"));
    // Only the length of panel 2 is checked, since its value changes with the clock.
    EXPECT_EQ(panel(2).size(), 5);
    // No platform here tells an Insert toggle; the offscreen one tells none.
    EXPECT_EQ(panel(5), "");
    EXPECT_FALSE(LockKeyState(TLockKey::Insert).has_value());
    // Where the platform tells nothing, the lock panels stay empty rather than showing a guess.
    if (QGuiApplication::platformName() == "offscreen") {
        EXPECT_EQ(panel(3), "");
        EXPECT_EQ(panel(4), "");
    }
    // An X display tells the lock keys (run under xvfb-run with QT_QPA_PLATFORM=xcb).
    if (QGuiApplication::platformName() == "xcb") {
        EXPECT_TRUE(LockKeyState(TLockKey::Caps).has_value());
        EXPECT_TRUE(LockKeyState(TLockKey::Num).has_value());
        EXPECT_EQ(panel(3), "CAP");
        EXPECT_EQ(panel(4), "NUM");
    }
    // A status tip is shown in panel 0.
    QStatusTipEvent tip("a hint");
    QCoreApplication::sendEvent(&form, &tip);
    EXPECT_EQ(panel(0), "a hint");
    // An empty tip does not blank panel 0: something is still shown there afterwards.
    QStatusTipEvent none("");
    QCoreApplication::sendEvent(&form, &none);
    EXPECT_FALSE(panel(0).isEmpty());
}

TEST_F(MainWindowTest, MinimisingWithoutATrayKeepsTheWindowInReach)
{
    TTesselForm& form = MakeForm();
    // Turns the tray option on before the action, which reads it.
    SetSetting("USR.TrayIcon", 1);
    Trigger("actCloseToTrayIcon");
    EXPECT_TRUE(form.windowState() & Qt::WindowMinimized);
    // Without a system tray the window is only minimised, never hidden, so the taskbar still
    // reaches it.
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        EXPECT_FALSE(form.isHidden());
    }
    // The restore message is waited on, since the window comes back through the event loop.
    SendMsgToObject(&form, AM_RestoreMainWnd, 0, 0, true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !(form.windowState() & Qt::WindowMinimized) && form.isVisible(); }, WaitGuardMs));
}

TEST_F(MainWindowTest, CloseIsRefusedAndRetriedWhileASearchRuns)
{
    InitEditorDM(true);
    TTesselForm& form = MakeForm();
    TSearchDouble search(2);
    // The form asks this search double whether a search runs before it lets itself close.
    form.SetSearchRunState(&search);
    // From the first close attempt the program ends, refused or not: a
    // second start is no longer answered but waits for the instance lock.
    TtsAppInst second(TNotebaseDM::ProductGuid().toString(QUuid::WithBraces).toUpper(), ProgramFolder());
    std::optional<bool> answeredDuringExit;
    // Runs while the notebase closes, recording whether a second start is answered at that moment.
    search.OnUninit = [&] { answeredDuringExit = second.NotifyRunning(1, 500); };
    int closed = 0;
    QObject::connect(&form, &TTesselForm::Closed, [&] { ++closed; });
    EXPECT_FALSE(EditorDM()->Converter()->CancelRequested());
    // The first close is refused: close() returns false and the window stays.
    EXPECT_FALSE(form.close());
    // Even a refused close already stops answering a second start.
    EXPECT_FALSE(second.NotifyRunning(1, 500));
    EXPECT_FALSE(second.Check());
    // The refused close also asks the converter to cancel a page read.
    EXPECT_TRUE(EditorDM()->Converter()->CancelRequested()) << "a page read stops as soon as the user closes";
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(search.Stops, 1);
    EXPECT_EQ(search.Uninits, 0);
    // The form retries by itself until it closes: one stop at the refusal, a second on the retry,
    // three exit attempts in all.
    EXPECT_TRUE(QTest::qWaitFor([&] { return closed == 1; }, WaitGuardMs));
    EXPECT_EQ(form.ExitAppCount(), 3);
    EXPECT_EQ(search.Stops, 2);
    // The notebase was closed on the way: the search engine first.
    EXPECT_EQ(search.Uninits, 1);
    // A second start was not answered during the exit either.
    EXPECT_EQ(answeredDuringExit, std::optional<bool>(false));
    // The form stops pointing at the search double before the window is destroyed.
    form.SetSearchRunState(nullptr);
    Form.reset();
    InitEditorDM(false);
}

TEST_F(MainWindowTest, EditorSheetsLiveOnTheSiteAndAreSavedThenClosedWithTheNotebase)
{
    QStringList log;
    InitEditorDM(true);
    // RegisterSheet returns the factory it replaces, which is put back at the end.
    const TToolSheetFactory previous = TOltpEditorFrame::RegisterSheet(
        TRecordingSheet::DocType, [&](QStackedWidget* APages) { return new TRecordingSheet(APages, log); });
    TTesselForm::SetFrameMaker(TTesselForm::nfDocNav, [](TTesselForm&, QWidget* ASheet) {
        return static_cast<QWidget*>(CreateFrameIn<QTreeView>(ASheet));
    });
    TTesselForm& form = MakeForm();
    // While the window lives, the editor data module uses its site; after the window is gone it
    // holds none.
    ASSERT_EQ(EditorDM()->EditorSite(), form.EditorSite());
    TEditorSheet* sheet = EditorDM()->NewSheet(TRecordingSheet::DocType);
    EditorDM()->SetActiveSheet(sheet);
    // A sheet of this type is shown on the "shtOltp" page.
    EXPECT_EQ(form.EditorSite()->currentWidget(), form.EditorPage("shtOltp"));

    // With the node editor hidden, F4 goes from the navigation view to the
    // document.
    form.findChild<QAction*>("actSwNodeEditor")->trigger();
    auto* tree = form.NavFrame(TTesselForm::nfDocNav);
    tree->setFocus();
    QTest::keyClick(tree, Qt::Key_F4);
    EXPECT_EQ(QApplication::focusWidget(), sheet->Editor());

    // The sheet is not busy, so close succeeds and the sheet is saved, then freed.
    EXPECT_TRUE(form.close());
    EXPECT_EQ(log, QStringList({"saved", "freed"}));
    Form.reset();
    EXPECT_EQ(EditorDM()->EditorSite(), nullptr);
    TOltpEditorFrame::RegisterSheet(TRecordingSheet::DocType, previous);
    InitEditorDM(false);
}

// A close that arrives while a sheet's work runs (from the events that work
// lets run) asks the work to stop and waits: the sheet is saved and freed
// only once the work has ended.
TEST_F(MainWindowTest, ClosingWhileASheetIsBusyStopsItsWorkAndClosesOnceItHasEnded)
{
    QStringList log;
    InitEditorDM(true);
    const TToolSheetFactory previous = TOltpEditorFrame::RegisterSheet(
        TRecordingSheet::DocType, [&](QStackedWidget* APages) { return new TRecordingSheet(APages, log); });
    TTesselForm& form = MakeForm();
    auto* sheet = static_cast<TRecordingSheet*>(EditorDM()->NewSheet(TRecordingSheet::DocType));
    EditorDM()->SetActiveSheet(sheet);
    int closed = 0;
    QObject::connect(&form, &TTesselForm::Closed, [&] { ++closed; });
    // Marks the sheet busy before the close, as work that lets events run would be.
    sheet->Working = true;

    // The busy sheet makes the close fail and only asks its work to stop; nothing is saved yet.
    EXPECT_FALSE(form.close());
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(log, QStringList({"asked to stop"}));
    // Once the work ends, the form's retry closes it and the sheet is saved and freed.
    sheet->Working = false;
    EXPECT_TRUE(QTest::qWaitFor([&] { return closed == 1; }, WaitGuardMs));
    EXPECT_EQ(log, QStringList({"asked to stop", "saved", "freed"}));
    Form.reset();
    TOltpEditorFrame::RegisterSheet(TRecordingSheet::DocType, previous);
    InitEditorDM(false);
}

// Exit's work (storing the search caches, saving the sheets) can take a
// while on a large base: the user must not see a window that no longer
// answers meanwhile.
TEST_F(MainWindowTest, ExitTakesTheWindowOffTheScreenBeforeTheNotebaseCloses)
{
    QStringList log;
    InitEditorDM(true);
    const TToolSheetFactory previous = TOltpEditorFrame::RegisterSheet(
        TRecordingSheet::DocType, [&](QStackedWidget* APages) { return new TRecordingSheet(APages, log); });
    TTesselForm& form = MakeForm();
    // Records whether the window was still visible when the search engine was freed.
    TSearchDouble search(0);
    form.SetSearchRunState(&search);
    search.OnUninit = [&] { log << (form.isVisible() ? "engine freed, window shown" : "engine freed, window gone"); };
    EditorDM()->SetActiveSheet(EditorDM()->NewSheet(TRecordingSheet::DocType));
    int closed = 0;
    QObject::connect(&form, &TTesselForm::Closed, [&] { ++closed; });

    auto* exit = form.findChild<QToolButton*>("itmExit");
    ASSERT_NE(exit, nullptr);
    // The button's own part, not its menu's arrow.
    QTest::mouseClick(exit, Qt::LeftButton, {}, QPoint(4, exit->height() / 2));
    EXPECT_TRUE(QTest::qWaitFor([&] { return closed == 1; }, WaitGuardMs));
    // The window is gone before the engine is freed, and the sheet is saved and freed after that.
    EXPECT_EQ(log, QStringList({"engine freed, window gone", "saved", "freed"}));
    EXPECT_FALSE(form.isVisible());
    form.SetSearchRunState(nullptr);
    Form.reset();
    TOltpEditorFrame::RegisterSheet(TRecordingSheet::DocType, previous);
    InitEditorDM(false);
}

TEST_F(MainWindowTest, MessagesFromOtherPartsShowPagesAndForms)
{
    TTesselForm& form = MakeForm();
    QAction* swNav = form.findChild<QAction*>("actSwNavFrame");
    // Hides the panel first, so the message has to show it again.
    swNav->trigger();
    ASSERT_FALSE(form.NavPanelVisible());
    SendMsgToObject(&form, AM_ShowSearch, 0, 0, true);
    // The search message shows the panel at page 1 and leaves the node editor shown.
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.NavPanelVisible() && form.NavPageIndex() == 1; }, WaitGuardMs));
    EXPECT_TRUE(form.NodeEditorShown());

    SendMsgToObject(&form, AM_HideNodeEdtr, 0, 0, true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !form.NodeEditorShown(); }, WaitGuardMs));

    swNav->trigger();
    ASSERT_FALSE(form.NavPanelVisible());
    // The document tree message shows the panel at page 0.
    SendMsgToObject(&form, AM_ShowDocTree, 0, 0, true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return form.NavPanelVisible() && form.NavPageIndex() == 0; }, WaitGuardMs));

    // A form shown by message appears once the current message is done.
    QWidget later;
    form.DelayShowForm(&later, false);
    // Right after the call the form is not visible yet; it appears once the event loop runs.
    EXPECT_FALSE(later.isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return later.isVisible(); }, WaitGuardMs));
}

namespace {

// Stands in for the document navigator: records the field changes passed on.
class TNavProbe : public TbwMsgHost<QObject> {
public:
    void WndProc(TbwMessage& AMsg) override
    {
        // Other messages go to the default handler; a field change is recorded as
        // "FieldName=NewValue".
        if (AMsg.MsgId != AM_FieldChanged)
            return DefaultHandler(AMsg);
        Fields << AMsg.Param("FieldName").toString() + "=" + AMsg.Param("NewValue").toString();
    }
    QStringList Fields;
};

}  // namespace

TEST_F(MainWindowTest, DocksTheNodeEditorAndPassesFieldChangesBetweenItAndTheTree)
{
    TTesselForm& form = MakeForm();
    auto* editor = form.NodeEditorDock()->findChild<TKenNodeEditor*>();
    ASSERT_TRUE(editor);
    QObject* target = nullptr;
    // The docked node editor is registered as the message target "KenNodeEditor".
    ASSERT_TRUE(FindMsgTarget("KenNodeEditor", &target));
    EXPECT_EQ(target, editor);
    TNavProbe nav;
    // The probe takes the name the window forwards document field changes to; it is unregistered
    // at the end because it lives on the stack.
    RegisterMsgTarget("DocNavFrame", &nav);
    TNotebaseDM* nb = TNotebaseDM::Instance();
    const qint32 node = nb->NewKenNode(0, 100, "old", 1);
    // The database id in the braced, upper-case form the message below carries.
    const QString guid = nb->DBGuid().toString(QUuid::WithBraces).toUpper();

    // A title typed in the editor reaches the tree through the window.
    editor->SendEditNode(nb->DBGuid(), node, 1, false);
    auto* title = editor->findChild<QLineEdit*>("edtTitle");
    title->setFocus();
    title->selectAll();
    QTest::keyClicks(title, "typed");
    // Return commits the title, which the window passes on to the tree as a field change.
    QTest::keyClick(title, Qt::Key_Return);
    EXPECT_TRUE(QTest::qWaitFor([&] { return nav.Fields.contains("FC_TITLE=typed"); }, WaitGuardMs));

    // A title edited in the tree is written by the editor.
    TGenMessage msg;
    // A change whose sender is the tree is written by the editor but must not be sent back to the
    // tree.
    msg.Init(AM_FieldChanged, {"DBGID", "NodeId", "FieldName", "NewValue", "Sender"},
             {guid, node, QString("FC_TITLE"), QString("renamed"), QString("NavTree")});
    msg.GmToTarget(&form, true);
    EXPECT_TRUE(QTest::qWaitFor([&] {
        return TSQLDataBaseHelper::QueryValue(*nb->Docbase(), "select FC_TITLE from TB_KENNODE where FN_NODEID=?", {},
                                              {node})
                   .toString() == "renamed";
    }, WaitGuardMs));
    // The tree's own change did not come back to it.
    EXPECT_FALSE(nav.Fields.contains("FC_TITLE=renamed"));
    UnregisterMsgTarget("DocNavFrame");
}

TEST_F(MainWindowTest, EnterMovesBetweenTheNodeEditorsFieldsOnlyWhileItFloats)
{
    TbwEnterAsTab enterAsTab;
    // The filter is installed for the whole application, yet Enter moves between the node editor's
    // fields only while its dock floats.
    qApp->installEventFilter(&enterAsTab);
    TTesselForm& form = MakeForm();
    QDockWidget* dock = form.NodeEditorDock();
    auto* editor = dock->findChild<TKenNodeEditor*>();
    ASSERT_TRUE(editor);
    TNotebaseDM* nb = TNotebaseDM::Instance();
    editor->SendEditNode(nb->DBGuid(), nb->NewKenNode(0, 100, "node", 1), 1, false);
    auto* title = editor->findChild<QLineEdit*>("edtTitle");
    ASSERT_TRUE(title);
    // Focuses the title, waits for focus to arrive, presses Return and reports where focus went.
    const auto enterIn = [&] {
        title->setFocus();
        EXPECT_TRUE(QTest::qWaitFor([&] { return title->hasFocus(); }, WaitGuardMs));
        QTest::keyClick(title, Qt::Key_Return);
        return QApplication::focusWidget();
    };
    EXPECT_EQ(enterIn(), title) << "docked";
    // Floating makes the dock a window of its own, which must be active before the key is sent.
    dock->setFloating(true);
    dock->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(dock, WaitGuardMs));
    QWidget* next = enterIn();
    EXPECT_NE(next, title) << "floating";
    // The next field is inside the dock.
    EXPECT_TRUE(dock->isAncestorOf(next));
    dock->setFloating(false);
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form, WaitGuardMs));
    EXPECT_EQ(enterIn(), title) << "docked again";
    // Removed before the stack object holding it goes away.
    qApp->removeEventFilter(&enterAsTab);
}
