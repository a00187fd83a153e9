// The open-or-create-notebase dialog: modes, input checks, the Enter key, the
// password as typed, and the delayed reply.

#include <QDir>
#include <QFileInfo>
#include <QScreen>
#include <QLabel>
#include <QTimer>

#include "common/app/tsAppInfo.h"
#include "common/base/bwIniFile.h"
#include "common/base/bwAppPaths.h"
#include "tst_shell_fixture.h"

TEST_F(PrepTnbTest, FirstStartOffersNothingToOpenAndProposesANewName)
{
    EXPECT_EQ(Ctl->FileName->count(), 0);
    EXPECT_TRUE(Ctl->FileName->currentText().isEmpty());
    EXPECT_TRUE(Ctl->Confirm->isHidden());
    // Only the end of the title is checked, since the text before it is the application name; the
    // full title is printed if the check fails.
    EXPECT_TRUE(Dialog->windowTitle().endsWith(" - Open Notebase")) << Dialog->windowTitle().toStdString();

    Ctl->SelectTab(1);
    EXPECT_FALSE(Dialog->IsOpenMode());
    EXPECT_EQ(Ctl->FileName->count(), 1);
    // The paths are compared through QFileInfo rather than as strings, so the check is on the file
    // named rather than on how the text spells it.
    EXPECT_EQ(QFileInfo(Ctl->FileName->currentText()), QFileInfo(Path("MyNotebase.tnb")));
    EXPECT_FALSE(Ctl->Confirm->isHidden());
    EXPECT_FALSE(Visible("lblNoFile"));
    // In create mode the whole title is fixed: the application name followed by the create
    // caption.
    EXPECT_EQ(Dialog->windowTitle(), TtsAppInfo::AppNameL(true) + " - Create a new Notebase");
    // The external-storage folder of the proposed file.
    EXPECT_EQ(Dialog->findChild<QLineEdit*>("edtTnbTxs")->text(), Path("MyNotebase.txs"));

    // Back in open mode a name of no file is dropped; a new name typed there
    // survives the way to create mode.
    Ctl->SelectTab(0);
    // The proposed name names no file, so going back to the open tab clears it instead of offering
    // a file that cannot be opened.
    EXPECT_TRUE(Ctl->FileName->currentText().isEmpty());
    // A name typed in the open tab, even one of no file, is carried over unchanged into the create
    // tab.
    Ctl->TypeFileName("mine");
    Ctl->SelectTab(1);
    EXPECT_EQ(Ctl->FileName->currentText(), "mine");
}

// A notebase deep in a long path neither pushes the dialog past the screen
// nor its buttons out of reach: the file name box scrolls its text instead.
TEST_F(PrepTnbTest, ALongNotebasePathKeepsTheDialogOnTheScreen)
{
    // Segments of 33 characters are appended until the path reaches 300 characters; with a
    // 20-character home path that takes nine segments, 317 characters in all.
    QString folder = Home.Path();
    while (folder.size() < 300)
        folder += "/a-folder-with-a-rather-long-name";
    QDir().mkpath(folder);
    const QString file = folder + "/deep.tnb";
    WriteWholeFile(file, "");
    // The long path is written as the first recent entry and flushed to disk before the dialog
    // below is built, so that dialog reads it and makes it the current file.
    TbwIniFile ini(SettingsFilePath());
    ini.WriteString("NOTEBASE", "TNB0", file);
    ini.UpdateFile();
    // A dialog of its own, built after the settings entry exists, rather than the fixture's
    // dialog.
    TPrepTnbForm dialog;
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog, WaitGuardMs));
    TPrepTnbControls ctl(&dialog);
    ASSERT_EQ(ctl.FileName->currentText(), file);
    // availableGeometry leaves out screen areas that panels or taskbars reserve.
    const QRect screen = dialog.screen()->availableGeometry();
    // The layout asks for no more than the screen, and the dialog keeps to
    // it once the layout has settled.
    EXPECT_LE(dialog.sizeHint().width(), screen.width());
    EXPECT_LE(dialog.minimumSizeHint().width(), screen.width());
    // Layout requests arrive as posted events, so they are flushed before the frame geometry is
    // measured.
    QCoreApplication::sendPostedEvents();
    EXPECT_LE(dialog.frameGeometry().width(), screen.width());
    // Each button's whole rectangle, mapped to global coordinates, must lie inside the available
    // area, not just its top-left corner.
    for (const char* name : {"btnGo", "btnGoArrow", "btnCancel"}) {
        auto* button = dialog.findChild<QWidget*>(name);
        ASSERT_NE(button, nullptr) << name;
        EXPECT_TRUE(screen.contains(QRect(button->mapToGlobal(QPoint(0, 0)), button->size()))) << name;
    }
}

// In the open tab lblNoFile warns of a missing file, in the create tab of an existing one.
// lblDefPW, the sample hint, shows only in the open tab and only for Kesta.tnb, matched in any
// case. The uppercase row also expects no file, which holds where file names are case-sensitive.
TEST_F(PrepTnbTest, FileNameWarningAndSampleHintFollowTheText)
{
    WriteWholeFile(Path("have.tnb"), "x");
    WriteWholeFile(Path("Kesta.tnb"), "x");
    const struct {
        int Tab;
        const char* Name;
        bool NoFile;
        bool Hint;
    } cases[] = {
        {0, "", false, false},
        {0, "have.tnb", false, false},
        {0, "none.tnb", true, false},
        {0, "Kesta.tnb", false, true},
        {0, "KESTA.TNB", true, true},
        {1, "have.tnb", true, false},
        {1, "none.tnb", false, false},
        {1, "Kesta.tnb", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        Ctl->SelectTab(c.Tab);
        // An empty name is passed as an empty string, not through Path, which would turn it into
        // the folder's path.
        Ctl->TypeFileName(*c.Name ? Path(c.Name) : QString());
        EXPECT_EQ(Visible("lblNoFile"), c.NoFile);
        EXPECT_EQ(Visible("lblDefPW"), c.Hint);
    }
}

// Each case submits input that must be refused. Exactly one message box appears and names the
// problem, focus lands on the control to correct, and the dialog stays open. At the end, no
// refused create has left a file and no notebase is connected.
TEST_F(PrepTnbTest, RefusedInputNamesTheFaultAndFocusesItsControl)
{
    WriteWholeFile(Path("have.tnb"), "x");
    const struct {
        int Tab;
        const char* Name;
        const char* Passw;
        const char* Confirm;
        const char* Text;
        const char* Focus;
    } cases[] = {
        {0, "", "pw", "", "Please input the file name", "cbbTbnFileName"},
        {0, "missing", "pw", "", "does not exists", "cbbTbnFileName"},
        {0, "have.tnb", "   ", "", "Please input the Notebase's password", "edtInputPw"},
        {1, "have", "pw", "pw", "The file or folder is existing,please input again", "cbbTbnFileName"},
        {1, "new", "   ", "   ", "Please input the Notebase's password", "edtInputPw"},
        {1, "new", "pw", " ", "Please input the Notebase's password", "edtCfmPw"},
        {1, "new", "pw", "pW", "The 2 new passwords you have input are different", "edtCfmPw"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Name) + "/" + c.Text);
        Ctl->SelectTab(c.Tab);
        // Names here are relative; in the create tab "have" gets .tnb appended and so collides
        // with have.tnb written above.
        Ctl->TypeFileName(c.Name);
        // A password of blanks only counts as none, while the confirmation must match exactly, so
        // "pW" against "pw" is refused as different.
        TPrepTnbControls::Type(Ctl->Passw, c.Passw);
        if (c.Tab == 1)
            TPrepTnbControls::Type(Ctl->Confirm, c.Confirm);
        const int before = Boxes.Count();
        QTest::mouseClick(Ctl->Go, Qt::LeftButton);
        ASSERT_EQ(Boxes.Count(), before + 1);
        EXPECT_TRUE(LastBoxText().contains(c.Text)) << LastBoxText().toStdString();
        QWidget* focus = QApplication::focusWidget();
        ASSERT_TRUE(focus);
        // The file name box is editable, so focus may sit in its inner line edit; both that child
        // and the box itself count as the box.
        const QString focusName = focus->objectName() == "cbbTbnFileName" || focus->parentWidget() == Ctl->FileName
                                      ? QString("cbbTbnFileName")
                                      : focus->objectName();
        EXPECT_EQ(focusName, c.Focus);
        EXPECT_TRUE(Dialog->isVisible());
    }
    EXPECT_FALSE(QFileInfo::exists(Path("new.tnb")));
    EXPECT_EQ(TNotebaseDM::Instance()->Docbase(), nullptr);
}

// The .tnb suffix is tested in any case and only as the last suffix: two.TNB is kept, while
// three.tnb.bak ends in .bak and so gains .tnb.
TEST_F(PrepTnbTest, TheExtensionIsAddedUnlessPresentInAnyCase)
{
    const struct {
        const char* Typed;
        const char* Used;
    } cases[] = {{"one", "one.tnb"}, {"two.TNB", "two.TNB"}, {"three.tnb.bak", "three.tnb.bak.tnb"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Typed);
        Ctl->SelectTab(1);
        Ctl->TypeFileName(c.Typed);
        TPrepTnbControls::Type(Ctl->Passw, "pw");
        TPrepTnbControls::Type(Ctl->Confirm, "pw");
        QTest::mouseClick(Ctl->Go, Qt::LeftButton);
        // The box's text is rewritten to the full path with the extension before the dialog
        // closes.
        EXPECT_EQ(Ctl->FileName->currentText(), Path(c.Used));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !Dialog->isVisible(); }, WaitGuardMs));
        EXPECT_EQ(Dialog->result(), int(mrOk));
        EXPECT_TRUE(QFileInfo::exists(Path(c.Used)));
        // The created notebase is disconnected and the dialog shown again, so each case starts
        // from the same state.
        TNotebaseDM::Instance()->DisconnectDocbase();
        Dialog->show();
    }
}

// The notebase's password has blanks on both sides. Return in the file name moves to the password,
// and Return there submits, since open mode has no confirm field.
TEST_F(PrepTnbTest, EnterMovesOnFromTheFileAndSubmitsFromTheLastPassword)
{
    const QString file = OpenNewNotebase("nb.tnb", "  pw ");
    TNotebaseDM::Instance()->DisconnectDocbase();
    Ctl->TypeFileName(file);
    QTest::keyClick(Ctl->FileName->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(QApplication::focusWidget(), Ctl->Passw);

    // Blanks around the password belong to it.
    QTest::keyClicks(Ctl->Passw, "pw");
    QTest::keyClick(Ctl->Passw, Qt::Key_Return);
    // The reply comes after a delay, so the box is waited for rather than checked at once.
    ASSERT_TRUE(QTest::qWaitFor([&] { return Boxes.Count() == 1; }, WaitGuardMs));
    EXPECT_TRUE(LastBoxText().contains("Invalid password")) << LastBoxText().toStdString();
    EXPECT_TRUE(Dialog->isVisible());

    // The refusal left the dialog open, so the exact password, blanks included, is tried in the
    // same dialog.
    TPrepTnbControls::Type(Ctl->Passw, "  pw ");
    QTest::keyClick(Ctl->Passw, Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Dialog->isVisible(); }, WaitGuardMs));
    EXPECT_EQ(Dialog->result(), int(mrOk));
    // Only the earlier refusal produced a box; the successful open adds none.
    EXPECT_EQ(Boxes.Count(), 1);
    ASSERT_NE(TNotebaseDM::Instance()->Docbase(), nullptr);
}

// The reply is held back by a single-shot timer named FDelayTimer. It exists only after the click,
// so the test polls for it, then checks that its interval lies between MinReplyDelayMs and
// MaxReplyDelayMs and that the dialog stays up until it fires.
TEST_F(PrepTnbTest, TheReplyIsActedOnAfterADelayOfOneHundredToFourHundredNinetyNineMs)
{
    const QString file = OpenNewNotebase();
    TNotebaseDM::Instance()->DisconnectDocbase();
    Ctl->TypeFileName(file);
    TPrepTnbControls::Type(Ctl->Passw, "pw");
    QTest::mouseClick(Ctl->Go, Qt::LeftButton);
    QTimer* timer = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (timer = Dialog->findChild<QTimer*>("FDelayTimer")) != nullptr; }, WaitGuardMs));
    EXPECT_GE(timer->interval(), TPrepTnbForm::MinReplyDelayMs);
    EXPECT_LE(timer->interval(), TPrepTnbForm::MaxReplyDelayMs);
    EXPECT_TRUE(timer->isSingleShot());
    EXPECT_TRUE(Dialog->isVisible());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Dialog->isVisible(); }, WaitGuardMs));
    EXPECT_EQ(Dialog->result(), int(mrOk));
}

TEST_F(PrepTnbTest, ShowPasswordShowsBothPasswords)
{
    Ctl->SelectTab(1);
    // The click is placed near the left edge at mid-height, where the check box and its text lie,
    // rather than at the widget's centre.
    QTest::mouseClick(Ctl->ShowPassw, Qt::LeftButton, {}, QPoint(5, Ctl->ShowPassw->height() / 2));
    EXPECT_EQ(Ctl->Passw->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(Ctl->Confirm->echoMode(), QLineEdit::Normal);
    // One toggle switches both fields together, and the second click puts both back to password
    // echo.
    QTest::mouseClick(Ctl->ShowPassw, Qt::LeftButton, {}, QPoint(5, Ctl->ShowPassw->height() / 2));
    EXPECT_EQ(Ctl->Passw->echoMode(), QLineEdit::Password);
    EXPECT_EQ(Ctl->Confirm->echoMode(), QLineEdit::Password);
}

// Creating made.tnb must leave it as the only recent entry; the name the create tab proposed,
// never created, is not recorded.
TEST_F(PrepTnbTest, TheRecentListHoldsOnlyFilesOpenedOrCreated)
{
    // The New tab proposes a name; the user creates another file.
    Ctl->SelectTab(1);
    ASSERT_EQ(Ctl->FileName->count(), 1);
    Ctl->TypeFileName(Path("made.tnb"));
    TPrepTnbControls::Type(Ctl->Passw, "pw");
    TPrepTnbControls::Type(Ctl->Confirm, "pw");
    QTest::mouseClick(Ctl->Go, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Dialog->isVisible(); }, WaitGuardMs));
    ASSERT_EQ(Dialog->result(), int(mrOk));

    const TbwIniFile ini(SettingsFilePath());
    QStringList values;
    // Every key of the section is read, so any extra entry would show up in the list.
    for (const QString& key : ini.ReadSection("NOTEBASE"))
        values << ini.ReadString("NOTEBASE", key);
    // The entry is stored as a bare file name, because the file lies in the data folder.
    EXPECT_EQ(values, QStringList{"made.tnb"});
}

TEST_F(PrepTnbTest, TheDialogKeepsPaintingAndSaysSoWhileThePasswordIsChecked)
{
    // A key derived as slowly as a real one.
    TNotebaseDM::Instance()->SetPasswordIterations(1000000);
    // The iteration count is raised only while this file is created and put back at once, so only
    // checks against this file are slow.
    const QString file = OpenNewNotebase("slow.tnb", "pw");
    TNotebaseDM::Instance()->SetPasswordIterations(ShellTestPasswIterations);
    TNotebaseDM::Instance()->DisconnectDocbase();
    Ctl->TypeFileName(file);
    TPrepTnbControls::Type(Ctl->Passw, "pw");
    auto* checking = Dialog->findChild<QLabel*>("lblChecking");
    ASSERT_TRUE(checking);
    EXPECT_FALSE(checking->isVisible());
    int ticksWhileChecking = 0;
    QString shown;
    QTimer ticker;
    // The ticker fires in the dialog's own thread, so its ticks while lblChecking is shown can
    // only happen if the event loop runs during the check; ten or more ticks at 5 ms prove it did.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (checking->isVisible()) {
            ++ticksWhileChecking;
            shown = checking->text();
        }
    });
    ticker.start(5);
    QTest::mouseClick(Ctl->Go, Qt::LeftButton);
    // The guard is five minutes, as a million iterations may take long on a slow machine.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Dialog->isVisible(); }, 300000));
    ticker.stop();
    EXPECT_GE(ticksWhileChecking, 10) << "the event loop ran while the key was derived";
    EXPECT_EQ(shown, "Checking the password ...");
    // The label is hidden again once the check has finished.
    EXPECT_FALSE(checking->isVisible());
    EXPECT_EQ(Dialog->result(), int(mrOk));
}
