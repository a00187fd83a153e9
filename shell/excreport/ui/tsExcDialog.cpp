/*
 * Installs a process-wide exception hook and turns each exception that reaches it into a modal
 * report dialog. ExceptionHandler routes each exception. From a worker thread it gathers the facts
 * there and queues ShowException onto the main thread. On the main thread it drops aborts, lets
 * self-handling exceptions process themselves, and otherwise opens the dialog. gHandling is shared
 * by both paths, so a second exception during a report falls back to the plain error box. The
 * dialog shows the summary at once; BuildReport completes the details after the first paint (or at
 * close) and logs the report once. Copy then reads the report back from the log, and Send attaches
 * the log.
 */
#include "shell/excreport/ui/tsExcDialog.h"

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QThread>
#include <QTimer>
#include <utility>

#include "common/app/tsAppInfo.h"
#include "common/base/bwAppPaths.h"
#include "common/base/bwExc.h"
#include "common/base/bwIniFile.h"
#include "common/base/bwLogger.h"
#include "common/base/bwMlsText.h"
#include "common/ui/mls/bwMlsCtrls.h"
#include "common/ui/pictures/bwPictures.h"
#include "ui_tsExcDialog.h"

using namespace ExcReport;

const char* const TExceptionDialog::DefaultSupportMail = "support@vellumbook.org";

namespace {

// The stored texts break lines with this; forDisplay turns it back into LF for the memos.
const QString SCrLf = QStringLiteral("\r\n");
// A report larger than this goes only as the attached log: one argument of a
// program may not exceed 128 KiB.
constexpr qsizetype MaxMailBody = 60000;

// Set while the main thread handles a report; any further exception meanwhile gets the plain box
// instead of a second report.
bool gHandling = false;
// Keeps InitializeHandler and UnInitializeHandler from installing or restoring the hook twice.
bool gInstalled = false;
// Taken by InitializeHandler; the report's main-thread id, and the exception's thread when
// ThreadInfo is empty.
qint64 gMainThreadId = 0;
// The hook that InitializeHandler replaced; UnInitializeHandler hands it back.
TExceptionHook gPreviousHook;
// Empty unless SetMailRunner installed one; SendReport then starts the mail program detached.
TExceptionDialog::TMailRunner gMailRunner;

QString logFileName()
{
    // Empty without a logger; opening the file in CopyReport then fails, and SendReport attaches
    // nothing.
    return logger() ? logger()->LogFileName() : QString();
}

QString messageOf(std::exception_ptr AExc)
{
    // Rethrowing is the only way to test the stored type: a std::exception gives its message,
    // anything else the class name FactsOf finds.
    try {
        std::rethrow_exception(AExc);
    } catch (const std::exception& e) {
        return ExceptionMessage(e);
    } catch (...) {
        return FactsOf(std::current_exception()).ClassName;
    }
}

// The plain error box, for an exception the report cannot take.
void showPlainBox(std::exception_ptr AExc)
{
    ShowMsgBox(TMsgBoxKind::Error, messageOf(AExc));
}

// True only for EAbort and its subclasses, the silent abort that no box reports.
bool isAbort(std::exception_ptr AExc)
{
    try {
        std::rethrow_exception(AExc);
    } catch (const EAbort&) {
        return true;
    } catch (...) {
        return false;
    }
}

QString forDisplay(const QString& AText)
{
    QString out = AText;
    return out.replace(SCrLf, QStringLiteral("\n"));
}

}  // namespace

TExceptionDialog::TExceptionDialog(QWidget* AOwner, void* P2, void* P3)
    : TQuarnForm(AOwner, P2, P3), FUi(std::make_unique<Ui::TExceptionDialog>())
{
    // Each button's action runs inside GuardCall, so an exception from copying or sending goes the
    // way the hook describes rather than escaping the slot.
    FUi->setupUi(this);
    TransCtrls({FUi->btnCopyReport, FUi->SendBtn, FUi->OkBtn});
    setWindowTitle(FmtExcMsg(QStringLiteral("RsAppError"), {ProductTitle()}));
    FUi->TextMemo->setToolTip(MlsText(QStringLiteral("302\\TextMemoHint")));
    const int iconSize = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
    FUi->imgError->setPixmap(Pictures::Of(Pictures::MiscList, QStringLiteral("error")).pixmap(iconSize, iconSize));
    // A few lines of summary; the details take the rest.
    FUi->TextMemo->setMaximumHeight(FUi->TextMemo->fontMetrics().lineSpacing() * 9);
    connect(FUi->OkBtn, &QPushButton::clicked, this, [this] { GuardCall([this] { accept(); }); });
    connect(FUi->btnCopyReport, &QPushButton::clicked, this, [this] { GuardCall([this] { CopyReport(); }); });
    connect(FUi->SendBtn, &QPushButton::clicked, this, [this] { GuardCall([this] { SendReport(); }); });
}

TExceptionDialog::~TExceptionDialog() = default;

// gMainThreadId is read here, so this must run on the main thread before the first exception.
void TExceptionDialog::InitializeHandler()
{
    if (gInstalled)
        return;
    gInstalled = true;
    gMainThreadId = CurrentThreadId();
    gPreviousHook = SetExceptionHook(&TExceptionDialog::ExceptionHandler);
}

void TExceptionDialog::UnInitializeHandler()
{
    if (!gInstalled)
        return;
    gInstalled = false;
    // The earlier hook is restored and the stored one cleared, so a later InitializeHandler saves
    // afresh.
    SetExceptionHook(std::exchange(gPreviousHook, nullptr));
}

bool TExceptionDialog::TsDefHandler(std::exception_ptr AExc)
{
    try {
        // Only an EbwException can handle itself, and its DefaultProcess answers whether it did;
        // anything else goes on to the report.
        std::rethrow_exception(AExc);
    } catch (EbwException& e) {
        return e.DefaultProcess();
    } catch (...) {
        return false;
    }
}

void TExceptionDialog::ExceptionHandler(std::exception_ptr AExc)
{
    if (!AExc)
        return;
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application object, every exception takes the main-thread path.
    if (app && QThread::currentThread() != app->thread()) {
        if (isAbort(AExc))
            return;
        // Gathered on the throwing thread, so ThreadId names this thread; the lambda carries a
        // copy of the facts.
        ExcReport::TExcFacts facts = FactsOf(AExc);
        // A non-empty ThreadInfo marks a worker's exception, so ShowException reports ThreadId.
        // Example: thread 4242 named Indexer gives 4242 "Indexer".
        facts.ThreadInfo = QStringLiteral("%1 \"%2\"").arg(facts.ThreadId).arg(QThread::currentThread()->objectName());
        // The thread's exception is shown by the main thread.
        QMetaObject::invokeMethod(
            app,
            [facts] {
                // A report is already open: only the message is shown, or the class name for an
                // object that is no exception.
                if (gHandling) {
                    ShowMsgBox(TMsgBoxKind::Error, facts.IsException ? facts.Message : facts.ClassName);
                    return;
                }
                gHandling = true;
                GuardCall([&facts] { ShowException(facts); });
                gHandling = false;
            },
            Qt::QueuedConnection);
        return;
    }
    // A nested exception gets no second report, only the plain box, and an abort gets not even
    // that.
    if (gHandling) {
        if (!isAbort(AExc))
            showPlainBox(AExc);
        return;
    }
    gHandling = true;
    // Clears gHandling on every return path, also when ShowException throws.
    struct TClear {
        ~TClear() { gHandling = false; }
    } clear;
    // An abort is dropped before DefaultProcess is asked; a self-handled exception also ends here
    // without a dialog.
    if (isAbort(AExc) || TsDefHandler(AExc))
        return;
    ShowException(FactsOf(AExc));
}

void TExceptionDialog::ShowException(const ExcReport::TExcFacts& AFacts)
{
    // The summary and the details head are filled before the dialog runs; the stacks wait for
    // BuildReport.
    auto* dialog = new TExceptionDialog();
    dialog->FFacts = AFacts;
    dialog->FThreadID = AFacts.ThreadInfo.isEmpty() ? gMainThreadId : AFacts.ThreadId;
    // Read before the dialog takes the focus; the QPointer becomes null if that widget is
    // destroyed meanwhile.
    dialog->FLastActiveControl = QApplication::focusWidget();
    dialog->FSummary = Summary(AFacts, logFileName());
    dialog->FUi->TextMemo->setPlainText(forDisplay(dialog->FSummary));
    dialog->SetDetails(DetailsHead(AFacts, QDateTime::currentDateTime(), ProductTitle(),
                                   QCoreApplication::applicationFilePath()));
    RunModal(dialog);
}

TExceptionDialog::TMailRunner TExceptionDialog::SetMailRunner(TMailRunner ARunner)
{
    // Returns the runner it replaces, so a test can put it back.
    return std::exchange(gMailRunner, std::move(ARunner));
}

void TExceptionDialog::SetDetails(const QString& AText)
{
    // FDetails keeps the CR LF text that BuildReport extends; the memo gets the LF form.
    FDetails = AText;
    FUi->DetailsMemo->setPlainText(forDisplay(AText));
}

void TExceptionDialog::showEvent(QShowEvent* AEvent)
{
    TQuarnForm::showEvent(AEvent);
    // FBuildPosted stops a second post on a later show, and FReportBuilt skips the post when done
    // already built. Send stays disabled until BuildReport enables it.
    if (FReportBuilt || FBuildPosted)
        return;
    FBuildPosted = true;
    FUi->SendBtn->setEnabled(false);
    Beep();
    // Built once the dialog has painted: the stacks and addr2line take a
    // moment.
    QTimer::singleShot(0, this, [this] { GuardCall([this] { BuildReport(); }); });
}

void TExceptionDialog::done(int AResult)
{
    // The log gets the report even when the dialog closes at once.
    GuardCall([this] { BuildReport(); });
    TQuarnForm::done(AResult);
}

QString TExceptionDialog::ActiveControlLines() const
{
    QString out;
    // One line per object, from the focused widget up through its parents. Example: QLineEdit
    // "edName" in QWidget "page" gives QLineEdit "edName", then QWidget "page".
    for (const QObject* w = FLastActiveControl; w; w = w->parent())
        out += QString::fromLatin1(w->metaObject()->className()) + QStringLiteral(" \"") + w->objectName() +
               QStringLiteral("\"") + SCrLf;
    return out;
}

void TExceptionDialog::BuildReport()
{
    // Appends to the head, in order: both thread ids, the exception's own stack, the frames of the
    // current main thread, the focused-control chain, then the machine and screen. It then joins
    // the summary and the details into FReport and logs that.
    if (FReportBuilt)
        return;
    // Set before the work, so a build that throws partway is not run again by done.
    FReportBuilt = true;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    // Restores the cursor on every exit, also when a step throws.
    struct TRestore {
        ~TRestore() { QApplication::restoreOverrideCursor(); }
    } restore;
    FUi->DetailsMemo->setUpdatesEnabled(false);
    const QString sep = Separator() + SCrLf;
    // The same timestamp heads both stack lists.
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    QString details = FDetails;
    details += FmtExcMsg(QStringLiteral("RsMainThreadID"), {gMainThreadId}) + SCrLf;
    details += FmtExcMsg(QStringLiteral("RsExceptionThreadID"), {FThreadID}) + SCrLf + sep;
    // The section is left out when FactsOf found no stack.
    if (!FFacts.Stack.isEmpty()) {
        details += FmtExcMsg(QStringLiteral("RsExceptionStack")) + SCrLf;
        details += FmtExcMsg(QStringLiteral("RsStackList"), {now}) + SCrLf;
        details += WithSourceLines(FFacts.Stack) + sep;
    }
    details += FmtExcMsg(QStringLiteral("RsMainThreadCallStack")) + SCrLf;
    details += FmtExcMsg(QStringLiteral("RsStackList"), {now}) + SCrLf;
    details += FrameLines(CurrentFrames()) + sep;
    // Null when the focused widget has been destroyed since ShowException, which drops the
    // section.
    if (FLastActiveControl) {
        details += FmtExcMsg(QStringLiteral("RsActiveControl")) + SCrLf;
        details += ActiveControlLines() + sep;
    }
    details += MachineLines();
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        details += FmtExcMsg(QStringLiteral("RsScreenRes"),
                             {screen->geometry().width(), screen->geometry().height(), screen->depth()}) +
                   SCrLf;
    details += sep;
    SetDetails(details);
    FReport = FSummary;
    // With the summary ending in CR LF, the added CR LF leaves exactly one blank line before the
    // details.
    if (!FReport.endsWith(SCrLf))
        FReport += SCrLf;
    FReport += SCrLf + details;
    if (auto* log = logger())
        log->Error("JCL Debug Log:\r\n%s", {FReport});
    FUi->DetailsMemo->moveCursor(QTextCursor::Start);
    FUi->DetailsMemo->ensureCursorVisible();
    FUi->SendBtn->setEnabled(true);
    FUi->DetailsMemo->setUpdatesEnabled(true);
    FUi->OkBtn->setEnabled(true);
    FUi->OkBtn->setFocus();
}

void TExceptionDialog::CopyReport()
{
    // The log holds the report since it was built.
    BuildReport();
    QFile file(logFileName());
    // VerifyMls gets the open result, the 403 text and the file's name when the log cannot be
    // read.
    VerifyMls(file.open(QIODevice::ReadOnly), QStringLiteral("403\\FileNotExists"), {file.fileName()});
    QString text = QString::fromUtf8(file.readAll());
    // A UTF-8 byte-order mark, read as U+FEFF, is dropped so the text starts with the log's first
    // character.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    QGuiApplication::clipboard()->setText(text);
}

void TExceptionDialog::SendReport()
{
    BuildReport();
    // Only a plain address: one that starts with "-" would read as an option.
    static const QRegularExpression plainAddress(QStringLiteral("^[^\\s@-][^\\s@]*@[^\\s@]+$"));
    QString address = TbwIniFile(SettingsFilePath())
                          .ReadString(QStringLiteral("COMMON"), QStringLiteral("SUPPORTEMAIL"))
                          .trimmed();
    // Example: "-x@y", "a b@c" or an empty entry all fail the pattern, so the default address is
    // used.
    if (!plainAddress.match(address).hasMatch())
        address = QString::fromLatin1(DefaultSupportMail);
    QStringList args{QStringLiteral("--utf8"), QStringLiteral("--subject"),
                     QStringLiteral("Exception Report of ") + TtsAppInfo::AppNameL(true)};
    // A report longer than MaxMailBody characters goes only as the attached log; without a log
    // file it goes neither way.
    if (FReport.size() <= MaxMailBody)
        args << QStringLiteral("--body") << FReport;
    const QString log = logFileName();
    if (QFileInfo(log).isFile())
        args << QStringLiteral("--attach") << log;
    // The address comes last, after every option.
    args << address;
    const QString program = QStringLiteral("xdg-email");
    // Only the start of the program is checked, not whether the mail is sent.
    const bool started = gMailRunner ? gMailRunner(program, args) : QProcess::startDetached(program, args);
    if (!started)
        RaiseAppError(MlsText(QStringLiteral("302\\RsSendFailed")), {program});
}
