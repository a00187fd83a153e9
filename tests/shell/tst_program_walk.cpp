// The program as a user meets it: the open dialog, the main window, closing,
// starting again, a second start and a restart.

#include <QAction>
#include <QComboBox>
#include <QMimeData>
#include <QRadioButton>
#include <QTableView>
#include <QProcess>
#include <QScreen>
#include <QToolButton>

#include "common/app/tsAppInfo.h"
#include "common/base/bwAppPaths.h"
#include "common/base/bwIniFile.h"
#include "common/base/bwLogger.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/sqlite/bwSQLiteDb.h"
#include "common/mls/bwMls.h"
#include "editor/tools/kbmanager/ui/tsKenbaseMngrFrame.h"
#include "shell/main/ui/tsProgram.h"
#include "shell/main/ui/tsTesselFm.h"
#include "shell/modnav/ui/tsOltpNavFrm.h"
#include "store/notebase/tsAppInst.h"
#include "common/ui/tree/bwTreeModel.h"
#include "tst_docnav_window.h"
#include "tst_shell_fixture.h"

namespace {

// Runs the open dialog and the main window through the program's own hooks
// while alive; each runner is one step of the user's path.
class ProgramWalk : public ::testing::Test {
protected:
    // Each hook is installed for the fixture's lifetime, and the one it replaces is kept for the
    // destructor. The modal hook stands in for running the dialog: it shows and activates it, lets
    // OnDialog act, waits until the dialog hides and returns its result as the modal result.
    ProgramWalk()
    {
        FPrevModal = TQuarnForm::SetModalRunner([this](TQuarnForm* AForm) {
            ++DialogRuns;
            // The fast count is set on the notebase module that exists when the dialog runs, since
            // a finished Run leaves no instance behind for a setting made beforehand.
            TNotebaseDM::Instance()->SetPasswordIterations(ShellTestPasswIterations);
            AForm->show();
            AForm->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(AForm, WaitGuardMs));
            TPrepTnbControls ctl(AForm);
            // Without OnDialog nothing closes the dialog, so the wait below fails after
            // WaitGuardMs.
            if (OnDialog)
                OnDialog(static_cast<TPrepTnbForm&>(*AForm), ctl);
            EXPECT_TRUE(QTest::qWaitFor([&] { return !AForm->isVisible(); }, WaitGuardMs));
            return AForm->result();
        });
        // The main loop hook replaces the program's event loop. It runs OnWindow on the active
        // window and returns once the window is hidden, which lets Run go on to its shutdown.
        FPrevLoop = ProgramBlock::SetMainLoopRunner([this](TTesselForm& AForm) {
            ++WindowRuns;
            AForm.activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(&AForm, WaitGuardMs));
            if (OnWindow)
                OnWindow(AForm);
            EXPECT_TRUE(QTest::qWaitFor([&] { return !AForm.isVisible(); }, WaitGuardMs));
        });
        // A restart is recorded as the program and its arguments joined by '|', and nothing is
        // launched; the hook reports success unless OnRestart says otherwise.
        FPrevRestart = ProgramBlock::SetRestartRunner([this](const QString& AProgram, const QStringList& AArgs) {
            Restarts.append(AProgram + "|" + AArgs.join("|"));
            return OnRestart ? OnRestart() : true;
        });
    }
    // Putting the previous hooks back keeps these, which capture this fixture, from outliving it.
    ~ProgramWalk() override
    {
        TQuarnForm::SetModalRunner(FPrevModal);
        ProgramBlock::SetMainLoopRunner(FPrevLoop);
        ProgramBlock::SetRestartRunner(FPrevRestart);
    }

    // Creates the proposed notebase in the dialog with APassw.
    static void CreateProposed(TPrepTnbControls& ACtl, const QString& APassw)
    {
        // Only the passwords are typed, since the create tab proposes a name. Return in the
        // password moves to the confirm field, and Return there submits.
        ACtl.SelectTab(1);
        TPrepTnbControls::Type(ACtl.Passw, APassw);
        QTest::keyClick(ACtl.Passw, Qt::Key_Return);
        EXPECT_EQ(QApplication::focusWidget(), ACtl.Confirm);
        QTest::keyClicks(ACtl.Confirm, APassw);
        QTest::keyClick(ACtl.Confirm, Qt::Key_Return);
    }
    // Leaves the program through its own exit item rather than by closing the window directly.
    static void ClickExit(TTesselForm& AForm)
    {
        auto* exit = AForm.findChild<QToolButton*>("itmExit");
        ASSERT_TRUE(exit);
        QTest::mouseClick(exit, Qt::LeftButton, {}, QPoint(5, exit->height() / 2));
    }

    TTempHome Home;
    // Answers the program's message boxes and records each request for the checks.
    TMsgBoxAnswerer Boxes;
    // Hooks run by the runners above; left unset, the runner only waits.
    std::function<void(TPrepTnbForm&, TPrepTnbControls&)> OnDialog;
    std::function<void(TTesselForm&)> OnWindow;
    std::function<bool()> OnRestart;
    // How often each runner ran across all Run calls of a test.
    int DialogRuns = 0;
    int WindowRuns = 0;
    // One entry per restart request, as the restart hook formats it.
    QStringList Restarts;

private:
    TQuarnForm::TModalRunner FPrevModal;
    ProgramBlock::TMainLoopRunner FPrevLoop;
    ProgramBlock::TRestartRunner FPrevRestart;
};

}  // namespace

// Two runs of the whole program on one temporary home: the first creates the proposed notebase
// with a password that starts with a blank, the second opens it again.
TEST_F(ProgramWalk, ANewUserCreatesANotebaseAndOpensItAgain)
{
    const QString file = Home.FilePath("MyNotebase.tnb");
    QString caption;
    OnDialog = [&](TPrepTnbForm&, TPrepTnbControls& ACtl) {
        EXPECT_EQ(ACtl.FileName->count(), 0);
        CreateProposed(ACtl, " my secret");
    };
    OnWindow = [&](TTesselForm& AForm) {
        // The caption gains the file name only after the window is active, so it is waited for.
        EXPECT_TRUE(QTest::qWaitFor([&] { return AForm.windowTitle().contains(" - "); }, WaitGuardMs));
        caption = AForm.windowTitle();
        EXPECT_TRUE(AForm.isMaximized());
        // Back from maximised (or where nothing maximises it) the window is
        // not squeezed to its smallest layout.
        EXPECT_EQ(AForm.normalGeometry(), TTesselForm::FirstStartGeometry(AForm.screen()->availableGeometry()));
        // The window's size checks come before the exit, which ends the main loop hook.
        ClickExit(AForm);
    };
    // A normal exit makes Run return 0 and leaves no notebase module behind.
    EXPECT_EQ(ProgramBlock::Run(), 0);
    EXPECT_EQ(WindowRuns, 1);
    EXPECT_EQ(caption, TtsAppInfo::AppNameL(true) + " - " + file);
    EXPECT_EQ(TNotebaseDM::Instance(), nullptr);
    {
        TSQLDatabase db(file);
        // The created file holds the summary row with id 1.
        EXPECT_EQ(TSQLDataBaseHelper::QueryValue(db, "select count(*) from TB_DBSMRY where FN_DBSID=1").toInt(), 1);
    }
    // The recent entry is the bare file name, because the file lies in the home's data folder.
    EXPECT_EQ(TbwIniFile(SettingsFilePath()).ReadString("NOTEBASE", "TNB0"), "MyNotebase.tnb");

    // The second start offers the notebase, refuses a wrong password and
    // opens it with the right one.
    OnDialog = [&](TPrepTnbForm& ADialog, TPrepTnbControls& ACtl) {
        EXPECT_TRUE(ADialog.IsOpenMode());
        EXPECT_EQ(ACtl.FileName->currentText(), file);
        EXPECT_EQ(QApplication::focusWidget(), ACtl.Passw);
        // The password without its leading blank is refused, so the dialog stays up for a second
        // try.
        QTest::keyClicks(ACtl.Passw, "my secret");
        QTest::keyClick(ACtl.Passw, Qt::Key_Return);
        EXPECT_TRUE(QTest::qWaitFor([&] { return Boxes.Count() == 1; }, WaitGuardMs));
        EXPECT_TRUE(ADialog.isVisible());
        TPrepTnbControls::Type(ACtl.Passw, " my secret");
        QTest::keyClick(ACtl.Passw, Qt::Key_Return);
    };
    OnWindow = [&](TTesselForm& AForm) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return AForm.windowTitle().endsWith(file); }, WaitGuardMs));
        AForm.close();
    };
    EXPECT_EQ(ProgramBlock::Run(), 0);
    EXPECT_EQ(WindowRuns, 2);
    ASSERT_EQ(Boxes.Count(), 1);
    // The wrong password's box is the only one of both runs.
    EXPECT_EQ(Boxes.Boxes().first().Text, "Invalid password! Make sure the password is casesensitive.");
    EXPECT_TRUE(Restarts.isEmpty());
}

// Cancel ends Run with 0, with no main window and no notebase module left.
TEST_F(ProgramWalk, CancelInTheDialogEndsWithoutAWindow)
{
    OnDialog = [](TPrepTnbForm&, TPrepTnbControls& ACtl) { QTest::mouseClick(ACtl.Cancel, Qt::LeftButton); };
    EXPECT_EQ(ProgramBlock::Run(), 0);
    EXPECT_EQ(DialogRuns, 1);
    EXPECT_EQ(WindowRuns, 0);
    EXPECT_TRUE(Restarts.isEmpty());
    EXPECT_EQ(TNotebaseDM::Instance(), nullptr);
}

// Whatever a start throws before the main window shows (the instance lock
// that cannot be made, anything thrown on the way to the window) is told in
// the message box and kept in the log, and the run ends with an error.
TEST_F(ProgramWalk, AFailedStartIsToldAndLoggedAndEndsWithAnError)
{
    // The lock's name is computed only after XDG_RUNTIME_DIR points at a temporary folder, so it
    // matches the environment the runs below see.
    QTemporaryDir runtime;
    const QByteArray previousRuntime = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime.path()));
    const QString lock =
        TtsAppInst(TNotebaseDM::ProductGuid().toString(QUuid::WithBraces).toUpper(), ProgramFolder()).LockFileName();
    // A directory in the lock's place stops the start before any dialog. The two dialog handlers
    // throw a plain int or a standard exception. The box then carries the lock message, the type
    // name "int", or the exception's text.
    const struct {
        const char* Name;
        std::function<void()> Make;
        const char* Told;  // what the box says after its first words
        int Dialogs;
    } cases[] = {
        {"the instance lock", [&] { QDir().mkpath(lock); }, "Cannot create the instance lock ", 0},
        {"a thrown object", [&] { OnDialog = [](TPrepTnbForm&, TPrepTnbControls&) { throw 42; }; }, "int", 1},
        {"an exception", [&] {
             OnDialog = [](TPrepTnbForm&, TPrepTnbControls&) { throw std::runtime_error("no screen"); };
         }, "no screen", 1},
    };
    // The language setting must be the same after a failed start as before it.
    const quint8 mlsBefore = MlsType();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // Only log text written after this point is searched, so earlier cases cannot satisfy the
        // checks.
        const qsizetype logStart = ReadWholeFile(logger()->LogFileName()).size();
        const int boxes = Boxes.Count();
        DialogRuns = 0;
        // OnDialog is cleared before Make, which may install a throwing handler, so no case's
        // handler carries into the next.
        OnDialog = nullptr;
        c.Make();
        EXPECT_EQ(ProgramBlock::Run(), 1);
        EXPECT_EQ(DialogRuns, c.Dialogs);
        EXPECT_EQ(WindowRuns, 0);
        ASSERT_EQ(Boxes.Count(), boxes + 1);
        const TMsgBoxRequest& box = Boxes.Boxes().last();
        EXPECT_EQ(box.Kind, TMsgBoxKind::Error);
        // The box begins with a fixed phrase and the cause, and ends with two CRLF pairs and the
        // log file's path.
        EXPECT_TRUE(box.Text.startsWith(QString("The program could not start: ") + c.Told)) << box.Text.toStdString();
        EXPECT_TRUE(box.Text.endsWith("\r\n\r\nLog File: " + logger()->LogFileName())) << box.Text.toStdString();
        const QString log = QString::fromUtf8(ReadWholeFile(logger()->LogFileName()).mid(logStart));
        // In the new log text an ERROR entry comes first, followed by the start-up failure and the
        // cause; the lock message is trimmed of its trailing blank for this search.
        const qsizetype entry = log.indexOf("ERROR ");
        EXPECT_GE(entry, 0) << log.toStdString();
        EXPECT_GT(log.indexOf(QString("Start-up failed: ")), entry) << log.toStdString();
        EXPECT_GT(log.indexOf(QString(c.Told).trimmed(), entry), entry) << log.toStdString();
        EXPECT_EQ(TNotebaseDM::Instance(), nullptr);
        EXPECT_EQ(MlsType(), mlsBefore);
        // The lock directory is removed so the next case can take the lock; nothing happens when
        // no directory was made.
        QDir(lock).removeRecursively();
    }
    qputenv("XDG_RUNTIME_DIR", previousRuntime);
}

// With the window minimised to the taskbar, the real program is started a second time with no
// arguments. It must exit with code 0, and the running window must come back visible and not
// minimised.
TEST_F(ProgramWalk, ASecondStartRestoresTheRunningWindow)
{
    bool restored = false;
    int secondExit = -1;
    OnDialog = [](TPrepTnbForm&, TPrepTnbControls& ACtl) { CreateProposed(ACtl, "pw"); };
    OnWindow = [&](TTesselForm& AForm) {
        AForm.findChild<QAction*>("actCloseToTaskbar")->trigger();
        EXPECT_TRUE(AForm.windowState() & Qt::WindowMinimized);
        QProcess second;
        second.start(VB_APP_EXE, {});
        // The second process is waited for to its end before the window's state is judged.
        EXPECT_TRUE(QTest::qWaitFor([&] { return second.state() == QProcess::NotRunning; }, WaitGuardMs));
        secondExit = second.exitCode();
        restored = QTest::qWaitFor(
            [&] { return AForm.isVisible() && !(AForm.windowState() & Qt::WindowMinimized); }, WaitGuardMs);
        AForm.close();
    };
    EXPECT_EQ(ProgramBlock::Run(), 0);
    EXPECT_EQ(secondExit, 0);
    EXPECT_TRUE(restored);
}

// The instance lock must be left before the restart hook runs. InitNoteDM(true) inside OnRestart
// succeeds only then; otherwise it throws ESecondInstance and lockFree stays false.
TEST_F(ProgramWalk, RestartStartsTheProgramAfterItLeftTheInstanceLock)
{
    bool lockFree = false;
    OnDialog = [](TPrepTnbForm&, TPrepTnbControls& ACtl) { CreateProposed(ACtl, "pw"); };
    OnWindow = [](TTesselForm& AForm) {
        AForm.findChild<QAction*>("actRestartApp")->trigger();
    };
    OnRestart = [&] {
        // Another program of this folder may start now.
        try {
            TNotebaseDM::InitNoteDM(true);
            lockFree = true;
        } catch (const ESecondInstance&) {
        }
        TNotebaseDM::InitNoteDM(false);
        return true;
    };
    EXPECT_EQ(ProgramBlock::Run(), 0);
    // The recorded restart is this test program with its own arguments after the program name.
    ASSERT_EQ(Restarts.size(), 1);
    // The same program with the same arguments.
    EXPECT_EQ(Restarts.first(),
              QCoreApplication::applicationFilePath() + "|" + QCoreApplication::arguments().mid(1).join("|"));
    EXPECT_TRUE(lockFree);
}

// The first run registers a kenbase, anchors it in the tree by dragging its manager row onto the
// navigator and switches it read-only, which asks for a restart. The next run finds it read-only
// and refuses a rename inside it.
TEST_F(ProgramWalk, AKenbaseDraggedIntoTheTreeAndSwitchedReadOnlyRefusesEditsAfterTheRestart)
{
    QString guid;
    QString name;
    std::unique_ptr<QMimeData> dragged;
    // The drag hook takes the drag's MIME data instead of starting a real drag, and the unique_ptr
    // becomes its owner.
    const auto prevDrag =
        TKenbaseMngrFrame::SetDragRunner([&](QWidget*, QMimeData* AData) { dragged.reset(AData); });
    OnDialog = [](TPrepTnbForm&, TPrepTnbControls& ACtl) { CreateProposed(ACtl, "pw"); };
    OnWindow = [&](TTesselForm& AForm) {
        TNotebaseDM& nb = *TNotebaseDM::Instance();
        // The registration's row id selects the GUID and name later used to find the kenbase in
        // the tree.
        const qint64 reg = nb.NewKenbase(Home.FilePath("shared.tkb"));
        guid = TSQLDataBaseHelper::QueryValue(*nb.Docbase(), "select FG_DBGUID from TB_DBSMRY where FN_DBSID=?", {},
                                              {reg})
                   .toString();
        name = TSQLDataBaseHelper::QueryValue(*nb.Docbase(), "select FC_NAME from TB_DBSMRY where FN_DBSID=?", {},
                                              {reg})
                   .toString();

        // The manager from the tools page.
        AForm.findChild<QAction*>("actShowTools")->trigger();
        auto* tools = qobject_cast<TOltpNavFrame*>(AForm.NavFrame(TTesselForm::nfToolsNav));
        ASSERT_TRUE(tools);
        ASSERT_TRUE(QTest::qWaitFor([&] { return tools->Model()->rowCount() > 0; }, WaitGuardMs));
        tools->Tree()->setFocus();
        // F3 on the tools node with id 120 must open the kenbase manager as the single content
        // tab.
        tools->Tree()->setCurrentIndex(tools->Model()->IndexOf(tools->_FindNodeById(120)));
        QTest::keyClick(tools->Tree(), Qt::Key_F3);
        ASSERT_TRUE(QTest::qWaitFor([&] { return AForm.ContentTabs()->count() == 1; }, WaitGuardMs));
        auto* sheet = qobject_cast<TKenbaseMngrES*>(AForm.ContTabSheet(0));
        ASSERT_TRUE(sheet);
        TKenbaseMngrFrame* mngr = sheet->Editor2();
        // Choosing rdgDbOwner1 makes the manager list the registered kenbase, which is waited for
        // by its id.
        QTest::mouseClick(mngr->findChild<QRadioButton*>("rdgDbOwner1"), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&] { return mngr->CurrentId() == reg; }, WaitGuardMs));

        // Its row dragged onto the navigator's tree anchors it there.
        auto* grid = mngr->findChild<QTableView*>("dbgDBNav");
        // A press, a move of (8, 8) and a release: the move's Manhattan length of 16 is above Qt's
        // default start-drag distance of 10, so the grid starts a drag, which the hook captures.
        const QPoint from = grid->visualRect(grid->model()->index(0, 0)).center();
        QTest::mousePress(grid->viewport(), Qt::LeftButton, {}, from);
        QTest::mouseMove(grid->viewport(), from + QPoint(8, 8));
        QTest::mouseRelease(grid->viewport(), Qt::LeftButton, {}, from + QPoint(8, 8));
        ASSERT_TRUE(dragged);
        auto* tree = AForm.findChild<TDocNavFrame*>("DocNavFrame")->findChild<QTreeView*>("vstDocTree");
        QAbstractItemModel* model = tree->model();
        const QModelIndex first = model->index(0, 0);
        // The captured data is dropped as a copy just below the tree's first row, under the same
        // parent.
        ASSERT_TRUE(model->canDropMimeData(dragged.get(), Qt::CopyAction, first.row() + 1, 0, first.parent()));
        model->dropMimeData(dragged.get(), Qt::CopyAction, first.row() + 1, 0, first.parent());
        ASSERT_TRUE(QTest::qWaitFor([&] { return FindTitle(tree, name).isValid(); }, WaitGuardMs));

        // Switched read-only: the question, then the restart.
        Boxes.Queue(mrYes);
        auto* flag = mngr->findChild<QComboBox*>("cbbReadonly");
        flag->setFocus();
        QTest::keyClick(flag, Qt::Key_Up);
        EXPECT_EQ(Boxes.Boxes().last().Text,
                  "Modify this field require restarting application, Are you sure to do this?");
    };
    EXPECT_EQ(ProgramBlock::Run(), 0);
    // The Yes led to one restart request, and the flag reached the kenbase's summary row in the
    // notebase.
    ASSERT_EQ(Restarts.size(), 1);
    {
        TSQLDatabase db(Home.FilePath("MyNotebase.tnb"), true);
        EXPECT_EQ(TSQLDataBaseHelper::QueryValue(db, "select FB_READONLY from TB_DBSMRY where FG_DBGUID=?", {}, {guid})
                      .toInt(),
                  1);
    }

    // The program started again: the kenbase opens read-only and the
    // navigator refuses to rename its nodes.
    OnDialog = [](TPrepTnbForm&, TPrepTnbControls& ACtl) {
        // Focus already sits in the password field, so the password is typed straight away.
        QTest::keyClicks(ACtl.Passw, "pw");
        QTest::keyClick(ACtl.Passw, Qt::Key_Return);
    };
    OnWindow = [&](TTesselForm& AForm) {
        auto* tree = AForm.findChild<TDocNavFrame*>("DocNavFrame")->findChild<QTreeView*>("vstDocTree");
        ASSERT_TRUE(QTest::qWaitFor([&] { return FindTitle(tree, name).isValid(); }, WaitGuardMs));
        ClickTitle(tree, name);
        tree->expand(FindTitle(tree, name));
        // Expanding the kenbase node loads its children, which are waited for before one is
        // clicked.
        ASSERT_TRUE(QTest::qWaitFor([&] { return tree->model()->rowCount(FindTitle(tree, name)) > 0; }, WaitGuardMs));
        TDocbaseDM* kenbase = TNotebaseDM::Instance()->FindDocbase(QUuid::fromString(guid));
        ASSERT_TRUE(kenbase);
        EXPECT_TRUE(kenbase->ReadOnly());
        const QModelIndex inside = tree->model()->index(0, 0, FindTitle(tree, name));
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, tree->visualRect(inside).center());
        ASSERT_EQ(tree->currentIndex().siblingAtColumn(0), inside);
        const int boxes = Boxes.Count();
        // F2 asks to rename the selected node; in a read-only kenbase it raises the refusal box
        // instead.
        QTest::keyClick(tree, Qt::Key_F2);
        EXPECT_TRUE(QTest::qWaitFor([&] { return Boxes.Count() > boxes; }, WaitGuardMs));
        EXPECT_EQ(Boxes.Boxes().last().Text, "Current kenbase is Readonly, Requested operation is prohibited");
        AForm.close();
    };
    EXPECT_EQ(ProgramBlock::Run(), 0);
    // The second run asked for no further restart.
    EXPECT_EQ(Restarts.size(), 1);
    TKenbaseMngrFrame::SetDragRunner(prevDrag);
}
