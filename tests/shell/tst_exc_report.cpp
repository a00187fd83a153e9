// The exception hook and its report: the texts of the summary and details,
// the dialog opened by an exception in a slot (its log entry, a second
// exception meanwhile, Send and Copy), the exceptions that open no report,
// an exception of another thread, and the crash handlers' log line.

#include <csignal>

#include <QClipboard>
#include <QLabel>
#include <QPlainTextEdit>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include "common/app/tsAppInfo.h"
#include "common/base/bwLogger.h"
#include "common/ui/pictures/bwPictures.h"
#include "shell/excreport/tsCrashSignals.h"
#include "shell/excreport/ui/tsExcDialog.h"
#include "tst_shell_fixture.h"

namespace {

using namespace ExcReport;

// A rule of 78 dashes; the details head opens and closes with it and sets it between its
// application lines and its exception lines.
const QString SDashes = QString(78, u'-');

// The text of the dialog's plain-text memo named AName; the dialog is expected to hold that child.
QString Memo(QWidget* ADialog, const char* AName)
{
    return ADialog->findChild<QPlainTextEdit*>(AName)->toPlainText();
}

// The hook installed, the report dialog run by the test, a button whose
// click raises what the test chose, and the mail program replaced.
class ExcReportTest : public ShellTest {
protected:
    // The order matters: the handler is installed first, then the modal and mail runners are
    // swapped, and the log size is taken last so NewLog sees only what the test itself makes the
    // log receive.
    void SetUp() override
    {
        ShellTest::SetUp();
        TExceptionDialog::InitializeHandler();
        // Stands in for the modal loop. It counts the report, shows it, waits until Send is
        // enabled (the details are ready then), captures both memos and lets the test act through
        // OnReport. It clicks OK only if the dialog is still open and returns the dialog's result.
        // The previous runner is kept for TearDown.
        FPrevModal = TQuarnForm::SetModalRunner([this](TQuarnForm* AForm) {
            ++Reports;
            AForm->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(AForm, WaitGuardMs));
            auto* send = AForm->findChild<QPushButton*>("SendBtn");
            // The details are built after the dialog has shown.
            EXPECT_TRUE(QTest::qWaitFor([&] { return send->isEnabled(); }, WaitGuardMs));
            Summary = Memo(AForm, "TextMemo");
            Details = Memo(AForm, "DetailsMemo");
            // OnReport may click buttons, open boxes or close the dialog itself; when it closes
            // it, OK is not clicked.
            if (OnReport)
                OnReport(*AForm);
            if (AForm->isVisible())
                QTest::mouseClick(AForm->findChild<QPushButton*>("OkBtn"), Qt::LeftButton);
            // Whichever way it ended, the dialog must be hidden before the runner returns.
            EXPECT_FALSE(AForm->isVisible());
            return AForm->result();
        });
        // Records each start as one list, the program followed by its arguments. It returns
        // MailStarts, so a test can make the next start fail.
        FPrevMail = TExceptionDialog::SetMailRunner([this](const QString& AProgram, const QStringList& AArgs) {
            Mails.append(QStringList{AProgram} + AArgs);
            return MailStarts;
        });
        Boom.setObjectName("btnBoom");
        // Raise is read at each click, so a test can reassign it between clicks. GuardCall sends
        // whatever it throws to the installed hook.
        QObject::connect(&Boom, &QPushButton::clicked, [this] { GuardCall([this] { Raise(); }); });
        Boom.show();
        Boom.activateWindow();
        // Active and focused, so the details' controls hierarchy names btnBoom.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&Boom, WaitGuardMs));
        Boom.setFocus();
        // A byte offset into the log file; NewLog decodes only the bytes after it.
        LogStart = ReadWholeFile(logger()->LogFileName()).size();
    }
    // Undoes SetUp in reverse order, so the previous runners are back before the handler goes.
    void TearDown() override
    {
        TExceptionDialog::SetMailRunner(FPrevMail);
        TQuarnForm::SetModalRunner(FPrevModal);
        TExceptionDialog::UnInitializeHandler();
        ShellTest::TearDown();
    }

    // What the log received since the test began.
    QString NewLog() const { return QString::fromUtf8(ReadWholeFile(logger()->LogFileName()).mid(LogStart)); }

    QPushButton Boom;
    // By default the click raises an application error "Disk gone", which the reports show as
    // "Disk gone.".
    std::function<void()> Raise = [] { RaiseAppError("Disk gone"); };
    std::function<void(QWidget&)> OnReport;
    // How many times the report dialog has been run through the modal runner.
    int Reports = 0;
    QString Summary;
    QString Details;
    // One entry per attempt to start the mail program, whether or not it starts.
    QList<QStringList> Mails;
    bool MailStarts = true;
    qsizetype LogStart = 0;

private:
    TQuarnForm::TModalRunner FPrevModal;
    TExceptionDialog::TMailRunner FPrevMail;
};

// Checks the texts apart from the dialog. A message gets a final period only if it lacks one:
// "Disk gone" becomes "Disk gone.", and "Already done." stays. Newlines become CRLF. An int
// carries no message, so the summary shows its class "int" and the details have no message line.
TEST_F(ExcReportTest, SummaryAndDetailsHeadFollowTheReportLayout)
{
    struct TCase {
        std::function<void()> Raise;
        const char* Message;  // the message as the summary ends it
        const char* Class;
    };
    const TCase cases[] = {
        {[] { RaiseAppError("Disk gone"); }, "Disk gone.", "EbwException"},
        {[] { RaiseAppError("Already done."); }, "Already done.", "EbwException"},
        {[] { throw std::runtime_error("first\nsecond"); }, "first\r\nsecond.", "std::runtime_error"},
        {[] { throw 42; }, nullptr, "int"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Class);
        // Captured as an exception_ptr, the form in which the hook receives it.
        std::exception_ptr exc;
        try {
            c.Raise();
        } catch (...) {
            exc = std::current_exception();
        }
        const TExcFacts facts = FactsOf(exc);
        const QString summary = ExcReport::Summary(facts, "/logs/vellumbook.log");
        EXPECT_TRUE(summary.startsWith("There was an error during the execution of this program.\r\n"));
        const QString shown = c.Message ? QString(c.Message) : QString(c.Class);
        EXPECT_TRUE(summary.endsWith("\r\n\r\n" + shown + "\r\n   \r\n>>>Log File: /logs/vellumbook.log")) << summary.toStdString();

        // A fixed time, so the "Generated on 2026-03-04 05:06:07" text can be compared exactly.
        const QString head =
            DetailsHead(facts, QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)), "Vellumbook", "/bin/vellumbook");
        const QStringList lines = head.split("\r\n");
        EXPECT_EQ(lines.first(), SDashes);
        EXPECT_TRUE(lines[1].startsWith("Exception log with detailed tech info. Generated on 2026-03-04 05:06:07."));
        EXPECT_TRUE(head.contains(" Application title: Vellumbook\r\n Application file: /bin/vellumbook\r\n" + SDashes +
                                  "\r\nException class: " + c.Class + "\r\n"));
        // The message line is present exactly when the case has a message.
        EXPECT_EQ(head.contains("Exception message: " + shown), c.Message != nullptr);
        EXPECT_TRUE(head.contains("\r\nException address: "));
        EXPECT_TRUE(head.endsWith(SDashes + "\r\n"));
    }
}

// Parses given proc texts. Only the first processor counts, and its MHz is rounded: 2399.6 gives
// 2400. Flags map to names in the function's own order: AMD's "3dnow ... sse4a" comes out as
// "SSE4A 3DNow!ex 3DNow!". fpu and 3dnowprefetch add nothing. Without a model name the line gets
// an empty field and 0 MHz. Memory is in MB: 16384000 kB / 1024 = 16000, and free comes from
// MemAvailable (8192000 → 8000), not MemFree.
TEST_F(ExcReportTest, MachineLinesComeFromTheProcFiles)
{
    const QString cpu = "processor\t: 0\nvendor_id\t: GenuineIntel\nmodel name\t: Intel(R) Xeon(R) CPU\n"
                        "cpu MHz\t\t: 2399.6\nflags\t\t: fpu mmx sse sse2 pni ssse3 sse4_1 sse4_2 lm nx 3dnowprefetch\n"
                        "\nprocessor\t: 1\nvendor_id\t: GenuineIntel\n";
    EXPECT_EQ(ProcessorLine(cpu),
              "Processor: GenuineIntel, Intel(R) Xeon(R) CPU, 2400 MHz MMX SSE SSE2 SSE3 SSSE3 SSE41 SSE42 64 bits DEP");
    EXPECT_EQ(ProcessorLine("vendor_id : AuthenticAMD\nflags : mmxext mmx 3dnowext 3dnow sse4a\n"),
              "Processor: AuthenticAMD, , 0 MHz MMXex MMX SSE4A 3DNow!ex 3DNow!");
    EXPECT_EQ(MemoryLine("MemTotal:       16384000 kB\nMemFree:  100 kB\nMemAvailable:    8192000 kB\n"),
              "Memory: 16000; free 8000");
    EXPECT_TRUE(OsLine().startsWith("System   : "));
}

// One click gives one report and no plain box. The memo shows LF line ends, while the log written
// below uses CRLF.
TEST_F(ExcReportTest, AnExceptionInASlotIsReportedAndLogged)
{
    QImage picture;
    OnReport = [&](QWidget& AForm) { picture = AForm.findChild<QLabel*>("imgError")->pixmap().toImage(); };
    QTest::mouseClick(&Boom, Qt::LeftButton);
    EXPECT_EQ(Reports, 1);
    EXPECT_EQ(Boxes.Count(), 0);
    // The error picture is the program's own.
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture, Pictures::Of(Pictures::MiscList, "error").pixmap(picture.width(), picture.height()).toImage());
    EXPECT_TRUE(Summary.endsWith("\nDisk gone.\n   \n>>>Log File: " + logger()->LogFileName())) << Summary.toStdString();
    // The details in their order.
    const char* const order[] = {"Exception class: EbwException",
                                 "Exception message: Disk gone.",
                                 "Exception address: ",
                                 "Main thread ID = ",
                                 "Exception thread ID = ",
                                 "Exception stack",
                                 "Call stack for main thread",
                                 "Active Controls hierarchy:\nQPushButton \"btnBoom\"",
                                 "System   : ",
                                 "Processor: ",
                                 "Memory: ",
                                 "Display  : "};
    // Each part is searched from where the previous one was found. A missing part yields -1 and
    // fails the check, and max keeps the position from moving back.
    qsizetype at = 0;
    for (const char* part : order) {
        const qsizetype found = Details.indexOf(part, at);
        EXPECT_GT(found, at - 1) << part;
        at = std::max(at, found);
    }
    // The frames name their functions, and their source lines where the
    // debug information tells them: the click that raised is among them.
    EXPECT_TRUE(Details.contains("QAbstractButton::mouseReleaseEvent")) << Details.toStdString();
    // The test's own file shows up with a line number, so the debug information was read.
    EXPECT_TRUE(Details.contains("tst_exc_report.cpp:"));

    // The report goes to the log under the "JCL Debug Log:" header, with its summary, details head
    // and main-thread stack.
    const QString log = NewLog();
    const qsizetype entry = log.indexOf("JCL Debug Log:\r\nThere was an error during the execution");
    ASSERT_GE(entry, 0) << log.toStdString();
    const QString report = log.mid(entry);
    EXPECT_TRUE(report.contains("Disk gone.\r\n   \r\n>>>Log File: "));
    EXPECT_TRUE(report.contains("\r\n" + SDashes + "\r\nException log with detailed tech info."));
    EXPECT_TRUE(report.contains("Call stack for main thread\r\nStack list, generated "));
}

TEST_F(ExcReportTest, ASecondExceptionMeanwhileGetsThePlainBox)
{
    QTimer timer;
    // Runs while the report is open. The zero timer fires in the event loop that qWaitFor spins,
    // so the second exception arrives during the report.
    OnReport = [&](QWidget& ADialog) {
        // A timer fires while the report is open.
        QObject::connect(&timer, &QTimer::timeout, [&] {
            timer.stop();
            GuardCall([] { RaiseAppError("Timer failed"); });
        });
        timer.start(0);
        EXPECT_TRUE(QTest::qWaitFor([&] { return Boxes.Count() == 1; }, WaitGuardMs));
        EXPECT_TRUE(ADialog.isVisible());
    };
    QTest::mouseClick(&Boom, Qt::LeftButton);
    // The second exception got only the plain error box with its bare message, never a second
    // report.
    EXPECT_EQ(Reports, 1);
    ASSERT_EQ(Boxes.Count(), 1);
    EXPECT_EQ(Boxes.Boxes().first().Kind, TMsgBoxKind::Error);
    EXPECT_EQ(Boxes.Boxes().first().Text, "Timer failed");
    // Once the report is closed, the next exception is reported again.
    OnReport = nullptr;
    QTest::mouseClick(&Boom, Qt::LeftButton);
    EXPECT_EQ(Reports, 2);
}

TEST_F(ExcReportTest, SendWritesAMailWithTheLogAttached)
{
    // The first Send starts the mail program. The second is made to fail, which gives a plain box
    // while the report stays open.
    OnReport = [&](QWidget& ADialog) {
        auto* send = ADialog.findChild<QPushButton*>("SendBtn");
        QTest::mouseClick(send, Qt::LeftButton);
        // A mail program that cannot start: the plain box, the report stays.
        MailStarts = false;
        QTest::mouseClick(send, Qt::LeftButton);
        EXPECT_TRUE(ADialog.isVisible());
    };
    QTest::mouseClick(&Boom, Qt::LeftButton);
    // Only the first, successful start is inspected: xdg-email with subject, attached log, body
    // with the details and the support address last.
    ASSERT_EQ(Mails.size(), 2);
    const QStringList mail = Mails.first();
    EXPECT_EQ(mail.first(), "xdg-email");
    EXPECT_EQ(mail.at(mail.indexOf("--subject") + 1), "Exception Report of " + TtsAppInfo::AppNameL(true));
    EXPECT_EQ(mail.at(mail.indexOf("--attach") + 1), logger()->LogFileName());
    EXPECT_TRUE(mail.at(mail.indexOf("--body") + 1).contains("Exception class: EbwException"));
    EXPECT_EQ(mail.last(), TExceptionDialog::DefaultSupportMail);
    ASSERT_EQ(Boxes.Count(), 1);
    EXPECT_EQ(Boxes.Boxes().first().Text, "The mail program could not be started: xdg-email");
}

TEST_F(ExcReportTest, CopyPutsTheLogOnTheClipboard)
{
    OnReport = [&](QWidget& ADialog) {
        // Cleared first, so the text compared afterwards can only come from the Copy click.
        QGuiApplication::clipboard()->clear();
        QTest::mouseClick(ADialog.findChild<QPushButton*>("btnCopyReport"), Qt::LeftButton);
    };
    QTest::mouseClick(&Boom, Qt::LeftButton);
    // The whole log, its report included, without the byte-order mark.
    const QString copied = QGuiApplication::clipboard()->text();
    EXPECT_TRUE(copied.contains("JCL Debug Log:\r\n"));
    QString log = QString::fromUtf8(ReadWholeFile(logger()->LogFileName()));
    // The file may start with a byte-order mark; the clipboard text never has it.
    if (log.startsWith(QChar(0xFEFF)))
        log.remove(0, 1);
    EXPECT_EQ(copied, log);
}

// None of these opens a report or writes a log entry. Abort shows nothing, EVerifyException shows
// a plain box with its message, and RaiseBeep only beeps once.
TEST_F(ExcReportTest, AbortsAndSelfHandlingExceptionsOpenNoReport)
{
    TBeepCounter beeps;
    Raise = [] { Abort(); };
    QTest::mouseClick(&Boom, Qt::LeftButton);
    EXPECT_EQ(Boxes.Count(), 0);
    Raise = [] { throw EVerifyException("Bad value"); };
    QTest::mouseClick(&Boom, Qt::LeftButton);
    ASSERT_EQ(Boxes.Count(), 1);
    EXPECT_EQ(Boxes.Boxes().first().Text, "Bad value");
    Raise = [] { RaiseBeep(); };
    QTest::mouseClick(&Boom, Qt::LeftButton);
    EXPECT_EQ(beeps.Count(), 1);
    EXPECT_EQ(Reports, 0);
    EXPECT_FALSE(NewLog().contains("JCL Debug Log:"));
}

TEST_F(ExcReportTest, AnExceptionOfAnotherThreadNamesThatThread)
{
    qint64 threadId = 0;
    // threadId is written on the worker and read only after wait() has returned.
    std::unique_ptr<QThread> worker(QThread::create([&] {
        threadId = CurrentThreadId();
        GuardCall([] { RaiseAppError("Worker failed"); });
    }));
    worker->setObjectName("Indexer");
    worker->start();
    ASSERT_TRUE(worker->wait(WaitGuardMs));
    // The worker has ended, but the report still has to arrive; qWaitFor spins the event loop
    // until it is shown.
    EXPECT_TRUE(QTest::qWaitFor([&] { return Reports == 1; }, WaitGuardMs));
    // The details name the raising thread by its id and object name, and have no exception address
    // for it.
    EXPECT_TRUE(Details.contains(QString("Thread: %1 \"Indexer\"\n").arg(threadId))) << Details.toStdString();
    EXPECT_TRUE(Details.contains(QString("Exception thread ID = %1\n").arg(threadId)));
    EXPECT_FALSE(Details.contains("Exception address: "));
    EXPECT_TRUE(Summary.contains("Worker failed."));
}

// Each case runs in a child process, which must still die by the signal it raised. The log keeps
// its earlier text, and the handler appends the signal's line and then the raw frames.
TEST_F(ExcReportTest, ACrashWritesItsLineToTheLogAndEnds)
{
    const QString log = Path("crash.log");
    const struct {
        int Signal;
        const char* Line;
    } cases[] = {{SIGABRT, "Signal SIGABRT (aborted): the program ends."},
                 {SIGSEGV, "Signal SIGSEGV (invalid memory access): the program ends."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Line);
        // Reset for each case so "before" must start the file.
        WriteWholeFile(log, "before\r\n");
        EXPECT_EXIT(
            {
                InstallCrashSignals(log);
                std::raise(c.Signal);
            },
            ::testing::KilledBySignal(c.Signal), "");
        const QString text = QString::fromUtf8(ReadWholeFile(log));
        EXPECT_TRUE(text.startsWith("before\r\n")) << text.toStdString();
        EXPECT_TRUE(text.contains(c.Line)) << text.toStdString();
        // The raw frames follow, one a line.
        EXPECT_GT(text.count("\n"), 4);
    }
}

// The source lines come from addr2line, which reads the module's whole debug
// information: on a loaded machine that takes long. However long it takes,
// the frames keep their lines; a tool slower than any short limit stands in
// for the load.
TEST(ExcReport, FramesKeepTheirSourceLinesHoweverSlowTheToolIs)
{
    // A wrapper named addr2line, placed first in PATH, sleeps 35 s when its second argument is
    // this test program's path or name, then runs the real tool with all its arguments. FrameLines
    // must wait for it.
    QTemporaryDir tools;
    const QString real = QStandardPaths::findExecutable("addr2line");
    ASSERT_FALSE(real.isEmpty());
    const QString slow = tools.filePath("addr2line");
    WriteWholeFile(slow, QString("#!/bin/sh\ncase \"$2\" in */%1|%1) sleep 35;; esac\nexec \"%2\" \"$@\"\n")
                             .arg(QFileInfo(QCoreApplication::applicationFilePath()).fileName(), real)
                             .toUtf8());
    // The shell script must be executable by its owner, or the lookup would pass it over.
    QFile::setPermissions(slow, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QByteArray path = qgetenv("PATH");
    // Prepended so the wrapper is found before the real tool.
    qputenv("PATH", QFile::encodeName(tools.path()) + ":" + path);
    const QString lines = FrameLines(CurrentFrames());
    // PATH is restored right after the one call, before anything is checked.
    qputenv("PATH", path);
    EXPECT_TRUE(lines.contains("tst_exc_report.cpp:")) << lines.toStdString();
}

}  // namespace
