// The change-password dialog, the version file and the version check against
// a local HTTP server.

#include <QHostAddress>
#include <QLabel>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QToolButton>
#include <QTcpServer>
#include <QTcpSocket>

#include "common/app/tsAppInfo.h"
#include "common/mls/bwMls.h"
#include "shell/about/tsVersionInfo.h"
#include "shell/about/ui/tsAboutFm.h"
#include "shell/about/ui/tsUpdateFm.h"
#include "shell/main/ui/tsTesselFm.h"
#include "shell/options/ui/tsAppOptFm.h"
#include "common/app/bwAppContext.h"
#include "common/sqlite/bwSQLite3.h"
#include "shell/options/ui/tsChgPwFm.h"
#include "support/GuiTry.h"
#include "tst_shell_fixture.h"

namespace {

// Looks a message code up through the Mls instance, so expectations match the dialogs' texts in
// whatever language is loaded.
QString Txt(const char* ACode)
{
    return MlsInst()->Stdt(QString::fromUtf8(ACode));
}

}  // namespace

// Change password ------------------------------------------------------------

class ChgPwTest : public ShellTest {
protected:
    // Opens a new notebase with password "pw", then shows the dialog and waits until it is the
    // active window so keys reach it.
    void SetUp() override
    {
        ShellTest::SetUp();
        // The file path is kept to reopen the notebase with the new password.
        File = OpenNewNotebase(QStringLiteral("nb.tnb"), QStringLiteral("pw"));
        Dialog = std::make_unique<TChgPwForm>();
        Dialog->show();
        Dialog->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Dialog.get(), WaitGuardMs));
    }
    void TearDown() override
    {
        Dialog.reset();
        ShellTest::TearDown();
    }
    // Finds a line edit by object name; the result is null when the form has no such child.
    QLineEdit* Edit(const char* AName) const { return Dialog->findChild<QLineEdit*>(AName); }
    void Fill(const QString& AOld, const QString& ANew1, const QString& ANew2)
    {
        TPrepTnbControls::Type(Edit("edtOldPW"), AOld);
        TPrepTnbControls::Type(Edit("edtNewPW1"), ANew1);
        TPrepTnbControls::Type(Edit("edtNewPW2"), ANew2);
    }
    void Press() { QTest::mouseClick(Dialog->findChild<QPushButton*>("btnChangePW"), Qt::LeftButton); }
    // Text of the newest message box Boxes answered, or empty when none was shown.
    QString LastBox() const { return Boxes.Count() ? Boxes.Boxes().last().Text : QString(); }
    TNotebaseDM& Module() const { return *TNotebaseDM::Instance(); }

    QString File;
    std::unique_ptr<TChgPwForm> Dialog;
};

TEST_F(ChgPwTest, InputChecksStopBeforeAnyChange)
{
    // The old-password field has focus when the dialog opens.
    EXPECT_EQ(QApplication::focusWidget(), Edit("edtOldPW"));
    // A new password that is empty or not repeated exactly is refused with a message; the last
    // case shows that a trailing blank is not trimmed away.
    const struct {
        const char* New1;
        const char* New2;
        const char* Message;
    } cases[] = {
        {"", "", "408\\InputNewPW"},
        {"new", "", "408\\InputNewPW"},
        {"new", "New", "408\\TwoPwDiff"},
        {"new", "new ", "408\\TwoPwDiff"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.New1 + std::string("|") + c.New2);
        // Each case must add exactly one message box to those already shown.
        const int before = Boxes.Count();
        Fill(QStringLiteral("pw"), QString::fromUtf8(c.New1), QString::fromUtf8(c.New2));
        Press();
        // Lets pending events run before the count is checked.
        QCoreApplication::processEvents();
        ASSERT_EQ(Boxes.Count(), before + 1);
        EXPECT_EQ(LastBox(), Txt(c.Message));
        EXPECT_TRUE(Dialog->isVisible());
        // The stored password stays "pw" after every refused case.
        EXPECT_TRUE(Module().CheckPassword(QStringLiteral("pw")));
    }
}

TEST_F(ChgPwTest, WrongOldPasswordKeepsTheDialogThenTheRightOneChangesIt)
{
    // The old password compares with case, so "PW" is wrong, while the new one with blanks is
    // acceptable.
    Fill(QStringLiteral("PW"), QStringLiteral(" n 1"), QStringLiteral(" n 1"));
    Press();
    // Retries until the wrong-password message is the last box; the dialog then is still open with
    // result 0.
    VB_TRY_COMPARE(LastBox(), Txt("408\\OldPwError"));
    EXPECT_TRUE(Dialog->isVisible());
    EXPECT_EQ(Dialog->result(), 0);
    EXPECT_TRUE(Module().CheckPassword(QStringLiteral("pw")));

    // Show password reveals all three fields.
    auto* showPassw = Dialog->findChild<QCheckBox*>("ckbShowPasswd");
    showPassw->setFocus();
    // Space toggles the focused check box, which switches all three fields to normal echo.
    QTest::keyClick(showPassw, Qt::Key_Space);
    ASSERT_TRUE(showPassw->isChecked());
    for (const char* name : {"edtOldPW", "edtNewPW1", "edtNewPW2"})
        EXPECT_EQ(Edit(name)->echoMode(), QLineEdit::Normal) << name;

    // Nothing is trimmed: the blanks belong to the new password. Enter in the
    // last field presses the default button.
    Fill(QStringLiteral("pw"), QStringLiteral(" n 1"), QStringLiteral(" n 1"));
    QTest::keyClick(Edit("edtNewPW2"), Qt::Key_Return);
    VB_TRY_COMPARE(LastBox(), Txt("408\\ChgPWOK"));
    VB_TRY_COMPARE(Dialog->result(), int(QDialog::Accepted));
    EXPECT_FALSE(Dialog->isVisible());
    // Only the exact new password with its blanks checks now; the trimmed form and the old one
    // fail.
    EXPECT_TRUE(Module().CheckPassword(QStringLiteral(" n 1")));
    EXPECT_FALSE(Module().CheckPassword(QStringLiteral("n 1")));
    EXPECT_FALSE(Module().CheckPassword(QStringLiteral("pw")));

    // The notebase opens again with the new password only.
    Dialog.reset();
    // With the dialog gone and the base disconnected, OpenNotebase reads the file again: the old
    // password throws and the new one opens it.
    Module().DisconnectDocbase();
    EXPECT_ANY_THROW(Module().OpenNotebase(File, QStringLiteral("pw"), false));
    EXPECT_NO_THROW(Module().OpenNotebase(File, QStringLiteral(" n 1"), false));
}

TEST_F(ChgPwTest, AFailedStoreKeepsTheOldPasswordAndTheDialog)
{
    // The store cannot write the new hash.
    TSQLDataBaseHelper::ExecSql(*AppContext::MainDB(),
                                "create temp trigger NoNewHash before insert on TB_SYSCONF "
                                "begin select raise(abort, 'refused'); end");
    // The trigger aborts inserts into TB_SYSCONF, so an otherwise valid change fails when it is
    // stored.
    Fill(QStringLiteral("pw"), QStringLiteral("new"), QStringLiteral("new"));
    Press();
    // The failure message is CheckLog formatted with an empty argument.
    VB_TRY_COMPARE(LastBox(), MlsInst()->FmtMls(QStringLiteral("401\\CheckLog"), {QString()}));
    EXPECT_TRUE(Dialog->isVisible());
    // The failed change leaves no open transaction and the old password still valid.
    EXPECT_FALSE(AppContext::MainDB()->TransactionActive());
    EXPECT_TRUE(Module().CheckPassword(QStringLiteral("pw")));
    EXPECT_FALSE(Module().CheckPassword(QStringLiteral("new")));
}

// Version file -----------------------------------------------------------------

TEST(VersionFile, ParseAndCompare)
{
    // Versions come from LongVerStr so the test follows its format; local lies between older and
    // newer.
    const QString local = TtsAppInfo::LongVerStr(110, 3, QDate(2016, 1, 2));
    const QString newer = TtsAppInfo::LongVerStr(111, 1, QDate(2016, 5, 1));
    const QString older = TtsAppInfo::LongVerStr(109, 9, QDate(2015, 5, 1));
    // Both CRLF and LF line ends parse, and the ProdVer key matches without case. Notes are the
    // lines after the first [ReleaseNote] header, so a later header line is note text. A header
    // with a leading blank is no header, so the malformed case keeps the later ProdVer. An
    // unreadable version like "v" stays as text but is not newer, and neither is an equal one.
    const struct {
        const char* Name;
        QByteArray Data;
        bool Newer;
        QString ProdVer;
        QStringList Notes;
    } cases[] = {
        {"newer", "ProdName=Vellumbook\r\nProdVer=" + newer.toUtf8() +
                      "\r\nDownloadURL=https://x.org/get\r\n[ReleaseNote]\r\nFixed a=b\r\n[ReleaseNote]\r\n",
         true, newer, {"Fixed a=b", "[ReleaseNote]"}},
        {"older", "ProdVer=" + older.toUtf8() + "\n[ReleaseNote]\nnote\n", false, older, {"note"}},
        {"equal", "prodver=" + local.toUtf8() + "\n", false, local, {}},
        {"no ProdVer", "ProdName=Vellumbook\n[ReleaseNote]\nnote", false, QString(), {"note"}},
        {"malformed", "ProdVer=latest\n [ReleaseNote]\nProdVer=" + newer.toUtf8() + "\n<html>", true, newer, {}},
        {"garbage version", "ProdVer=v\n", false, "v", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const VersionInfo::TVersionFile file = VersionInfo::Parse(c.Data);
        EXPECT_EQ(file.ProdVer, c.ProdVer);
        EXPECT_EQ(file.ReleaseNote, c.Notes);
        EXPECT_EQ(VersionInfo::IsNewer(local, file.ProdVer), c.Newer);
    }
    // The first case also fills the product name and download address.
    const VersionInfo::TVersionFile full = VersionInfo::Parse(cases[0].Data);
    EXPECT_EQ(full.ProdName, "Vellumbook");
    EXPECT_EQ(full.DownloadURL, "https://x.org/get");
    // A local version that reads as 0 never counts as older.
    EXPECT_FALSE(VersionInfo::IsNewer("nonsense", newer));
}

TEST(VersionFile, AddressAndProgressLines)
{
    const QUuid guid = QUuid::fromString(QStringLiteral("{4f2a7c1e-93b6-4d05-8e1a-6b7c2d9f0e31}"));
    // FileUrl adds /tessel/vi/, the GUID in braces in upper case, and .txt to the base, without
    // doubling the slash the base ends with.
    const QUrl url = VersionInfo::FileUrl("http://v.example.org/", guid);
    EXPECT_EQ(url.host(), "v.example.org");
    EXPECT_EQ(url.path(QUrl::FullyDecoded), "/tessel/vi/{4F2A7C1E-93B6-4D05-8E1A-6B7C2D9F0E31}.txt");

    VersionInfo::TProgressLog log;
    QStringList shown;
    // 1%, 7 % and 100% give lines, while 3% after 1% and 8% after 7 % give empty text and are
    // skipped.
    for (const char* percent : {"1%", "3%", "7 %", "8%", "100%"})
        if (const QString line = log.Line("host", "st", QString::fromLatin1(percent)); !line.isEmpty())
            shown << line;
    EXPECT_EQ(shown, QStringList({"host, st, 1%", "host, st, 7 %", "host, st, 100%"}));
    // With no percentage the line has only host and status.
    EXPECT_EQ(log.Line("host", "connecting", ""), "host, connecting");
}

// Version check against a local server -----------------------------------------

namespace {

// Serves the version file of each GUID as the test sets it up: the text, a
// body larger than the cap, or headers and then silence.
class TVersionServer : public QObject {
public:
    // vsMissing answers 404. vsRedirect and vsRedirectFtp answer the first request with a 302 to
    // an http or an ftp address. vsStall promises more body than it sends and keeps the connection
    // open.
    enum TMode { vsFile, vsHuge, vsStall, vsMissing, vsRedirect, vsRedirectFtp };
    TVersionServer()
    {
        // Listens on the loopback address at a free port; Base reads that port back for the form's
        // server address.
        FServer.listen(QHostAddress::LocalHost);
        connect(&FServer, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = FServer.nextPendingConnection()) {
                // Parenting each socket to the server object frees it together with the object.
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { Answer(socket); });
            }
        });
    }
    QString Base() const { return QStringLiteral("http://127.0.0.1:%1").arg(FServer.serverPort()); }
    TMode Mode = vsFile;
    QByteArray Body;
    QByteArray LastPath;

private:
    void Answer(QTcpSocket* ASocket)
    {
        const QByteArray request = ASocket->readAll();
        // Answers only once the request holds the blank line that ends its header.
        if (!request.contains("\r\n\r\n"))
            return;
        // The path is the second space-separated token of the request line, kept for the tests to
        // check.
        LastPath = request.split(' ').value(1);
        QByteArray body = Body;
        QByteArray status = "200 OK";
        QByteArray extra;
        // The redirect modes answer every path but /final with a 302 to /final, so the follow-up
        // request gets the file.
        if ((Mode == vsRedirect || Mode == vsRedirectFtp) && !LastPath.startsWith("/final")) {
            status = "302 Found";
            extra = "Location: " + (Mode == vsRedirect ? Base().toUtf8() : QByteArray("ftp://127.0.0.1")) + "/final\r\n";
            body.clear();
        }
        if (Mode == vsHuge)
            body = QByteArray(TUpdateForm::MaxFileSize + 4096, 'x');
        if (Mode == vsMissing) {
            status = "404 Not Found";
            body = "gone";
        }
        // Content-Length counts the body plus, in stall mode, 100 bytes that never arrive; with
        // the connection left open the client can only time out.
        ASocket->write("HTTP/1.1 " + status + "\r\nContent-Type: text/plain\r\nContent-Length: " +
                       QByteArray::number(body.size() + (Mode == vsStall ? 100 : 0)) + "\r\n" + extra + "Connection: close\r\n\r\n");
        ASocket->write(body);
        if (Mode != vsStall)
            ASocket->disconnectFromHost();
    }
    QTcpServer FServer;
};

}  // namespace

class UpdateFormTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        // Points the form at the local server; TearDown clears the address and the timeout again.
        TUpdateForm::SetServerBase(Server.Base());
    }
    void TearDown() override
    {
        Dialog.reset();
        TUpdateForm::SetServerBase(QString());
        TUpdateForm::SetTimeoutMs(0);
        ShellTest::TearDown();
    }
    void Open()
    {
        // The form starts fetching once created with Rec; the tests poll for its results.
        Dialog = std::make_unique<TUpdateForm>(nullptr, &Rec);
        Dialog->show();
    }
    QString Memo() const { return Dialog->findChild<QPlainTextEdit*>("Memo1")->toPlainText(); }
    QLineEdit* Edit(const char* AName) const { return Dialog->findChild<QLineEdit*>(AName); }

    TVersionServer Server;
    // The GUID selects the version file requested; the local version is the same one the
    // VersionFile test uses.
    TUpdateFormRec Rec{QUuid::fromString(QStringLiteral("{4f2a7c1e-93b6-4d05-8e1a-6b7c2d9f0e31}")),
                       TtsAppInfo::LongVerStr(110, 3, QDate(2016, 1, 2))};
    std::unique_ptr<TUpdateForm> Dialog;
};

TEST_F(UpdateFormTest, ANewerVersionShowsItsReleaseNotesAsPlainText)
{
    const QString newer = TtsAppInfo::LongVerStr(111, 1, QDate(2016, 5, 1));
    // Tags in the product name and notes must come through as literal text.
    Server.Body = "ProdName=<b>Vellumbook</b>\r\nProdVer=" + newer.toUtf8() +
                  "\r\nDownloadURL=https://x.org/get\r\n[ReleaseNote]\r\n<i>faster</i>\r\n";
    Open();
    VB_TRY_COMPARE(Edit("edtNewVer")->text(), newer);
    // The decoded request path is the FileUrl form for Rec's GUID.
    EXPECT_EQ(QUrl::fromPercentEncoding(Server.LastPath), "/tessel/vi/{4F2A7C1E-93B6-4D05-8E1A-6B7C2D9F0E31}.txt");
    EXPECT_EQ(Edit("edtProdName")->text(), "<b>Vellumbook</b>");
    EXPECT_EQ(Edit("edtLocalVer")->text(), Rec.LocalVer);
    EXPECT_EQ(Edit("edtDownloadURL")->text(), "https://x.org/get");
    // A newer version is highlighted bold in red; the equal case below checks that it is not bold.
    EXPECT_TRUE(Edit("edtNewVer")->font().bold());
    EXPECT_EQ(Edit("edtNewVer")->palette().color(QPalette::Text), QColor(Qt::red));
    EXPECT_EQ(Memo(), "<i>faster</i>");
    EXPECT_EQ(Dialog->findChild<QLabel*>("lblInfo")->text(), Txt("13\\FN_RELNOTE"));
    for (const char* name : {"edtProdName", "edtLocalVer", "edtNewVer", "edtDownloadURL"})
        EXPECT_TRUE(Edit(name)->isReadOnly()) << name;
}

TEST_F(UpdateFormTest, EqualVersionSaysLatestAlsoAfterAWebRedirect)
{
    Server.Mode = TVersionServer::vsRedirect;
    Server.Body = "ProdName=Vellumbook\nProdVer=" + Rec.LocalVer.toUtf8() + "\n[ReleaseNote]\nold notes\n";
    Open();
    // An equal version shows the no-new-version text in the memo instead of the notes.
    VB_TRY_VERIFY(Memo().contains(Txt("409\\NoNewVer")));
    EXPECT_FALSE(Memo().contains("old notes"));
    // The last request went to /final, so the 302 was followed.
    EXPECT_EQ(Server.LastPath, "/final");
    EXPECT_FALSE(Edit("edtNewVer")->font().bold());
}

TEST_F(UpdateFormTest, MissingTooLargeAndStalledFilesFail)
{
    // Every failure, a redirect to ftp included, shows GetVIFail naming the host; the 300 ms
    // timeout makes the stalled case fail quickly.
    const QString failure = MlsInst()->FmtMls(QStringLiteral("409\\GetVIFail"), {QStringLiteral("127.0.0.1")});
    TUpdateForm::SetTimeoutMs(300);
    for (auto mode : {TVersionServer::vsMissing, TVersionServer::vsHuge, TVersionServer::vsStall,
                      TVersionServer::vsRedirectFtp}) {
        SCOPED_TRACE(int(mode));
        Server.Mode = mode;
        // A far newer version, so any answer the form accepted would show up in edtNewVer.
        Server.Body = "ProdVer=" + TtsAppInfo::LongVerStr(999, 1, QDate(2020, 1, 1)).toUtf8() + "\n";
        Open();
        VB_TRY_VERIFY_WITH_TIMEOUT(Memo().contains(failure), WaitGuardMs);
        // After a failure the form is no longer busy and shows no new version; a 404 also adds its
        // error code to the memo.
        EXPECT_FALSE(Dialog->Busy());
        EXPECT_TRUE(Edit("edtNewVer")->text().isEmpty());
        if (mode == TVersionServer::vsMissing)
            EXPECT_TRUE(Memo().contains("ErrorCode: ")) << Memo().toStdString();
    }
}

TEST_F(UpdateFormTest, ClosingCancelsTheDownload)
{
    Server.Mode = TVersionServer::vsStall;
    Open();
    // The stalled server keeps the form busy until Close is clicked, which ends the download at
    // once and cancels the form.
    VB_TRY_VERIFY(Dialog->Busy());
    QTest::mouseClick(Dialog->findChild<QPushButton*>("btnClose"), Qt::LeftButton);
    EXPECT_FALSE(Dialog->Busy());
    EXPECT_EQ(Dialog->result(), int(mrCancel));
}

// Options and about box through the main window ---------------------------------

namespace {

class MainDialogsTest : public ShellTest {
protected:
    void SetUp() override
    {
        // Opens a new notebase and shows the main window whose actions open the dialogs.
        ShellTest::SetUp();
        File = OpenNewNotebase();
        Form = std::make_unique<TTesselForm>();
        Form->show();
    }
    void TearDown() override
    {
        // The modal runner and colour picker hooks are cleared before the window goes, so no later
        // test runs into them.
        TQuarnForm::SetModalRunner(nullptr);
        TAppOptForm::SetColorPicker(nullptr);
        Form.reset();
        ShellTest::TearDown();
    }
    // Triggers the main window's action and runs AWork inside the dialog it
    // opens; the dialog's modal result.
    int RunDialog(const char* AAction, const std::function<void(TQuarnForm*)>& AWork)
    {
        int result = -1;
        // The runner replaces the modal loop: it shows the dialog, waits until it is active, runs
        // AWork and hands back the dialog's result, also kept in result.
        TQuarnForm::SetModalRunner([&](TQuarnForm* ADialog) {
            ADialog->show();
            ADialog->activateWindow();
            EXPECT_TRUE(QTest::qWaitForWindowActive(ADialog, WaitGuardMs));
            AWork(ADialog);
            result = ADialog->result();
            return result;
        });
        // The dialog runs through the runner during trigger; the runner is then removed, and
        // result stays -1 if no dialog opened.
        Form->findChild<QAction*>(AAction)->trigger();
        TQuarnForm::SetModalRunner(nullptr);
        return result;
    }
    TSQLDatabase& DB() const { return *AppContext::MainDB(); }
    // Reads the TB_SYSCONF value stored under a name.
    QVariant Cfg(const char* AName) const
    {
        return TSQLDataBaseHelper::QueryValue(DB(), "select FC_VALUE from TB_SYSCONF where FC_NAME=?", {},
                                              {QString::fromLatin1(AName)});
    }
    QVariant Profile(const char* AField) const
    {
        return TSQLDataBaseHelper::QueryValue(DB(), QStringLiteral("select %s from TB_DBSMRY where FN_DBSID=1"),
                                              {QString::fromLatin1(AField)});
    }
    QString LastBox() const { return Boxes.Count() ? Boxes.Boxes().last().Text : QString(); }

    QString File;
    std::unique_ptr<TTesselForm> Form;
};

}  // namespace

TEST_F(MainDialogsTest, OptionsShowDefaultsAndOkWritesEveryItem)
{
    // With these two items deleted the dialog must show their defaults, and OK must still write
    // them.
    TSQLDataBaseHelper::ExecSql(DB(), "delete from TB_SYSCONF where FC_NAME in ('USR.MaxCBSS','USR.AutoCBMon')");
    TSQLDataBaseHelper::SetCfgItem(DB(), "USR.TrayIcon", "False");
    // The picker hook returns a fixed colour instead of opening a colour dialog.
    TAppOptForm::SetColorPicker([](QWidget*, const QColor&) { return QColor(0x12, 0x34, 0x56); });
    const int result = RunDialog("actOption", [&](TQuarnForm* ADialog) {
        auto* spin = ADialog->findChild<QSpinBox*>("edtMaxCpSnapShot");
        // A missing USR.MaxCBSS shows 4, in a range of 1 to 10.
        EXPECT_EQ(spin->value(), 4);
        EXPECT_EQ(spin->minimum(), 1);
        EXPECT_EQ(spin->maximum(), 10);
        EXPECT_FALSE(ADialog->findChild<QCheckBox*>("cbxTrayIcon")->isChecked());
        EXPECT_EQ(ADialog->findChild<QComboBox*>("cbbPosition")->currentData().toString(), "1");
        EXPECT_EQ(ADialog->findChild<QLabel*>("lblNeedReStart")->text(), Txt("425\\RestartApp"));
        QTest::mouseClick(ADialog->findChild<QCheckBox*>("cbxTrayIcon"), Qt::LeftButton);
        // The colour button asks the picker hook, and its colour is stored on OK.
        QTest::mouseClick(ADialog->findChild<QToolButton*>("edtBgColor"), Qt::LeftButton);
        QTest::mouseClick(ADialog->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
    });
    EXPECT_EQ(result, int(QDialog::Accepted));
    EXPECT_EQ(Cfg("USR.MaxCBSS").toString(), "4");
    EXPECT_EQ(Cfg("USR.AutoCBMon").toString(), "False");
    // The tray option started False and was toggled once, so True; the untouched items are written
    // with their shown defaults.
    EXPECT_EQ(Cfg("USR.TrayIcon").toString(), "True");
    EXPECT_EQ(Cfg("USR.BgImgPos").toString(), "1");
    // The number the main window reads: 0x00BBGGRR.
    EXPECT_EQ(Cfg("USR.BgColor").toString(), QString::number(0x563412));
    // SettingToColor reads such a number back into the same colour.
    EXPECT_EQ(TAppOptForm::SettingToColor(0x563412), QColor(0x12, 0x34, 0x56));

    // Cancel writes nothing.
    RunDialog("actOption", [&](TQuarnForm* ADialog) {
        QTest::mouseClick(ADialog->findChild<QCheckBox*>("cbxTrayIcon"), Qt::LeftButton);
        QTest::mouseClick(ADialog->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
    });
    // Cancelling after a toggle leaves the True written by the first run.
    EXPECT_EQ(Cfg("USR.TrayIcon").toString(), "True");
}

TEST_F(MainDialogsTest, AboutBoxKeepsAndLocksTheProfile)
{
    auto edit = [](TQuarnForm* ADialog, const char* AName) { return ADialog->findChild<QLineEdit*>(AName); };
    auto button = [](TQuarnForm* ADialog, const char* AName) { return ADialog->findChild<QPushButton*>(AName); };
    RunDialog("actAbout", [&](TQuarnForm* ADialog) {
        // The main database file shown is the notebase opened in SetUp, and it cannot be edited.
        EXPECT_EQ(edit(ADialog, "edtMainDBFile")->text(), File);
        EXPECT_TRUE(edit(ADialog, "edtMainDBFile")->isReadOnly());
        auto* tabs = ADialog->findChild<QTabWidget*>("pgcAbout");
        tabs->setCurrentWidget(ADialog->findChild<QWidget*>("shtUsrInf"));
        // Saving is not possible before any user information is typed.
        EXPECT_FALSE(button(ADialog, "btnSaveUsrInf")->isEnabled());
        // A missing name yields MustHaveVal naming the author field, an email without @ is
        // invalid, and a missing phone is required information; each case shows one message and
        // saves nothing.
        const struct {
            const char* Name;
            const char* Email;
            const char* Tele;
            QString Message;
        } cases[] = {
            {"", "a@b.org", "1", MlsInst()->FmtMls("401\\MustHaveVal", {Txt("13\\FC_AUTHOR")})},
            {"Ann", "a.b.org", "1", Txt("426\\InvalidEmail")},
            {"Ann", "a@b.org", "", Txt("401\\InfoRqd")},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(c.Message.toStdString());
            TPrepTnbControls::Type(edit(ADialog, "edtUserName"), c.Name);
            TPrepTnbControls::Type(edit(ADialog, "edtUserEmail"), c.Email);
            TPrepTnbControls::Type(edit(ADialog, "edtUserTele"), c.Tele);
            TPrepTnbControls::Type(edit(ADialog, "edtUserIMAcc"), "im");
            QTest::mouseClick(button(ADialog, "btnSaveUsrInf"), Qt::LeftButton);
            EXPECT_EQ(LastBox(), c.Message);
            EXPECT_TRUE(Profile("FC_AUTHOR").toString().isEmpty());
        }
        // With the phone filled, all inputs pass the checks.
        TPrepTnbControls::Type(edit(ADialog, "edtUserTele"), "555");
        // Locking asks first; No saves nothing.
        Boxes.Queue(mrNo);
        QTest::mouseClick(button(ADialog, "btnLockedAuth"), Qt::LeftButton);
        EXPECT_TRUE(Profile("FC_AUTHOR").toString().isEmpty());
        Boxes.Queue(mrYes);
        // With Yes the profile is saved and locked: name and email turn read-only and the lock
        // button is disabled.
        QTest::mouseClick(button(ADialog, "btnLockedAuth"), Qt::LeftButton);
        EXPECT_EQ(LastBox(), Txt("425\\LockCfm"));
        EXPECT_TRUE(edit(ADialog, "edtUserName")->isReadOnly());
        EXPECT_TRUE(edit(ADialog, "edtUserEmail")->isReadOnly());
        EXPECT_FALSE(button(ADialog, "btnLockedAuth")->isEnabled());

        // The thanks page cycles only while it is shown.
        auto* box = static_cast<TAboutForm*>(ADialog);
        // ThanksRunning turns on when the thanks tab becomes current and off when tab 0 is chosen.
        EXPECT_FALSE(box->ThanksRunning());
        tabs->setCurrentWidget(ADialog->findChild<QWidget*>("shtThanks"));
        EXPECT_TRUE(box->ThanksRunning());
        tabs->setCurrentIndex(0);
        EXPECT_FALSE(box->ThanksRunning());
        QTest::mouseClick(button(ADialog, "btnOK"), Qt::LeftButton);
    });
    // The lock itself stored the profile typed above.
    EXPECT_EQ(Profile("FC_AUTHOR").toString(), "Ann");
    EXPECT_EQ(Profile("FC_AUTHEMAIL").toString(), "a@b.org");
    EXPECT_EQ(Profile("FC_AUTHTELE").toString(), "555");
    EXPECT_TRUE(Profile("FB_AUTHLOCKED").toBool());

    // After the lock a save writes only the four other fields, even when the
    // stored name differs from the one shown.
    TSQLDataBaseHelper::ExecSql(DB(), "update TB_DBSMRY set FC_AUTHOR='Stored' where FN_DBSID=1");
    RunDialog("actAbout", [&](TQuarnForm* ADialog) {
        ADialog->findChild<QTabWidget*>("pgcAbout")->setCurrentWidget(ADialog->findChild<QWidget*>("shtUsrInf"));
        EXPECT_EQ(edit(ADialog, "edtUserName")->text(), "Stored");
        // setText changes the shown name without typing; the save below still leaves FC_AUTHOR as
        // Stored and only writes the company.
        edit(ADialog, "edtUserName")->setText("Changed");
        TPrepTnbControls::Type(edit(ADialog, "edtUserCom"), "ACME");
        QTest::mouseClick(button(ADialog, "btnSaveUsrInf"), Qt::LeftButton);
        // After the save the button is disabled again.
        EXPECT_FALSE(button(ADialog, "btnSaveUsrInf")->isEnabled());
        QTest::mouseClick(button(ADialog, "btnOK"), Qt::LeftButton);
    });
    EXPECT_EQ(Profile("FC_AUTHOR").toString(), "Stored");
    EXPECT_EQ(Profile("FC_AUTHCOM").toString(), "ACME");
    EXPECT_TRUE(Profile("FB_AUTHLOCKED").toBool());
}
