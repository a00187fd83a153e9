/*
 * Implements the exception family and the program's central error path. Each EbwException records
 * up to 48 return addresses when made and symbolises them only when StackTrace is asked. The raise
 * helpers format their text with bwFormatIfArgs and throw. The box, beep and hook routines call
 * handlers installed through setters that share one mutex. Exceptions escaping GuardCall go to
 * HandleException, which prefers the installed hook and falls back to DefaultHandleException.
 */
#include "bwExc.h"

#include <QMutex>
#include <cxxabi.h>
#include <execinfo.h>
#include <cstdlib>
#include <typeinfo>

#include "bwFormat.h"
#include "bwLogger.h"
#include "bwMlsText.h"

// RaiseUnhandledBranch fills the single %s of this format with the routine name.
const char* const SUnhandledBranch = "(case 语句或if语句中的else )条件分支没有处理.例程:%s ";
const char* const SNotImplemented = "Doesn't implement: %s";

namespace {

QString demangle(const char* AName)
{
    int status = 0;
    // __cxa_demangle allocates its result with malloc, hence std::free; on any failure the raw
    // name is returned.
    char* d = abi::__cxa_demangle(AName, nullptr, nullptr, &status);
    if (status == 0 && d) {
        QString s = QString::fromUtf8(d);
        std::free(d);
        return s;
    }
    return QString::fromUtf8(AName);
}

// One backtrace_symbols line looks like "binary(mangled+0x1a) [0x55...]".
QString symbolLine(const char* ALine)
{
    QString line = QString::fromUtf8(ALine);
    int open = line.indexOf(u'(');
    int plus = line.indexOf(u'+', open);
    // A line with no "(", no "+" or an empty name between them (a frame without a symbol) is
    // returned unchanged.
    if (open < 0 || plus < 0 || plus == open + 1)
        return line;
    QByteArray mangled = line.mid(open + 1, plus - open - 1).toUtf8();
    // Only the name between "(" and "+" is replaced; the binary prefix, offset and address stay as
    // they were.
    return line.left(open + 1) + demangle(mangled.constData()) + line.mid(plus);
}

}  // namespace

// EbwException ---------------------------------------------------------------

EbwException::EbwException(const QString& AMsg, std::exception_ptr AInner)
    : FMessage(AMsg), FWhat(AMsg.toUtf8()), FInner(AInner)
{
    void* frames[48];
    int n = ::backtrace(frames, 48);
    // Skip this constructor's own frame.
    if (n > 1)
        FFrames.assign(frames + 1, frames + n);
}

EbwException::~EbwException() = default;
EbwException::EbwException(const EbwException&) = default;
EbwException& EbwException::operator=(const EbwException&) = default;

const char* EbwException::what() const noexcept
{
    return FWhat.constData();
}

QString EbwException::StackTrace() const
{
    if (FFrames.empty())
        return QString();
    // backtrace_symbols returns one malloc'd block holding all strings, freed once below; when it
    // fails the trace is empty.
    char** symbols = ::backtrace_symbols(FFrames.data(), static_cast<int>(FFrames.size()));
    if (!symbols)
        return QString();
    QString out;
    for (size_t i = 0; i < FFrames.size(); ++i) {
        // Each frame starts on its own indented line, so the text can be appended directly after a
        // message.
        out += QStringLiteral("\r\n    ");
        out += symbolLine(symbols[i]);
    }
    std::free(symbols);
    return out;
}

bool EVerifyException::DefaultProcess()
{
    // Returning true tells DefaultHandleException not to log the exception as well.
    ShowMsgBox(TMsgBoxKind::Warning, Message());
    return true;
}

bool EBeepException::DefaultProcess()
{
    Beep();
    return true;
}

QString ExceptionClassName(const std::exception& AExc)
{
    // Our family reports its virtual ClassName; other exceptions get their demangled runtime type
    // name.
    if (auto* bw = dynamic_cast<const EbwException*>(&AExc))
        return bw->ClassName();
    return demangle(typeid(AExc).name());
}

QString ExceptionMessage(const std::exception& AExc)
{
    if (auto* bw = dynamic_cast<const EbwException*>(&AExc))
        return bw->Message();
    return QString::fromUtf8(AExc.what());
}

// Raising --------------------------------------------------------------------

void Verify(bool ACondition, const QString& AFmt, const QVariantList& AArgs)
{
    if (ACondition)
        return;
    // With no arguments the text is used as it stands, so a "%" in it is not read as a specifier.
    QString msg = bwFormatIfArgs(AFmt, AArgs);
    if (msg.isEmpty())
        msg = QStringLiteral("Verify Failed!");
    throw EVerifyException(msg);
}

void VerifyMls(bool ACondition, const QString& ACode, const QVariantList& AArgs)
{
    if (ACondition)
        return;
    // Unlike Verify, an empty localised text is not replaced by a default.
    throw EVerifyException(bwFormatIfArgs(MlsText(ACode), AArgs));
}

void RaiseAppError(const QString& AFmt, const QVariantList& AArgs)
{
    throw EbwException(bwFormatIfArgs(AFmt, AArgs));
}

void RaiseBeep()
{
    throw EBeepException(QStringLiteral("EBeepException..."));
}

void Abort()
{
    throw EAbort();
}

void RaiseUnhandledBranch(const QString& ARoutine)
{
    RaiseAppError(QString::fromUtf8(SUnhandledBranch), {ARoutine});
}

void RaiseNotImplemented(const QString& ARoutine)
{
    RaiseAppError(QString::fromUtf8(SNotImplemented), {ARoutine});
}

// Message boxes ---------------------------------------------------------------

namespace {
// One mutex guards all five handler slots. Each setter swaps under it and returns the old handler
// so a caller can restore it.
QMutex gBoxLock;
TMsgBoxHandler gPresenter;
TMsgBoxHandler gTestHook;
TBeepHandler gBeep;
TExceptionHook gExcHook;
}  // namespace

TMsgBoxHandler SetMsgBoxPresenter(TMsgBoxHandler AHandler)
{
    QMutexLocker lock(&gBoxLock);
    std::swap(gPresenter, AHandler);
    return AHandler;
}

TMsgBoxHandler SetMsgBoxTestHook(TMsgBoxHandler AHandler)
{
    QMutexLocker lock(&gBoxLock);
    std::swap(gTestHook, AHandler);
    return AHandler;
}

int ShowMsgBox(TMsgBoxKind AKind, const QString& AText, const QString& ACaption)
{
    // A blank or whitespace-only caption is replaced by the product title.
    TMsgBoxRequest req{AKind, AText, ACaption.trimmed().isEmpty() ? ProductTitle() : ACaption};
    TMsgBoxHandler handler;
    {
        QMutexLocker lock(&gBoxLock);
        // The handler is copied under the lock and called after it is released. A handler that
        // shows another box or replaces a handler therefore does not block on the same mutex.
        handler = gTestHook ? gTestHook : gPresenter;
    }
    if (handler)
        return handler(req);
    if (logger())
        logger()->Warning(QStringLiteral("Message box without a display: %s"), {AText});
    // Without a handler the informational kinds answer mrOk and the question kinds mrCancel.
    // AskYesNo then returns false and AskYesNoCancel returns mrCancel.
    return (AKind == TMsgBoxKind::Info || AKind == TMsgBoxKind::Warning || AKind == TMsgBoxKind::Error) ? mrOk
                                                                                                     : mrCancel;
}

void ShowInfo(const QString& AFmt, const QVariantList& AArgs, const QString& ACaption)
{
    ShowMsgBox(TMsgBoxKind::Info, bwFormatIfArgs(AFmt, AArgs), ACaption);
}

void ShowInfoMls(const QString& ACode, const QVariantList& AArgs, const QString& ACaption)
{
    ShowInfo(MlsText(ACode), AArgs, ACaption);
}

void ShowWarning(const QString& AFmt, const QVariantList& AArgs, const QString& ACaption)
{
    ShowMsgBox(TMsgBoxKind::Warning, bwFormatIfArgs(AFmt, AArgs), ACaption);
}

void ShowWarningMls(const QString& ACode, const QVariantList& AArgs, const QString& ACaption)
{
    ShowWarning(MlsText(ACode), AArgs, ACaption);
}

bool AskYesNo(const QString& AFmt, const QVariantList& AArgs, const QString& ACaption)
{
    return ShowMsgBox(TMsgBoxKind::YesNo, bwFormatIfArgs(AFmt, AArgs), ACaption) == mrYes;
}

bool AskYesNoMls(const QString& ACode, const QVariantList& AArgs, const QString& ACaption)
{
    return AskYesNo(MlsText(ACode), AArgs, ACaption);
}

int AskYesNoCancel(const QString& AFmt, const QVariantList& AArgs, const QString& ACaption)
{
    int r = ShowMsgBox(TMsgBoxKind::YesNoCancel, bwFormatIfArgs(AFmt, AArgs), ACaption);
    // Any answer other than yes or no, such as mrOk or mrNone from a hook, is reported as
    // mrCancel.
    return (r == mrYes || r == mrNo) ? r : mrCancel;
}

int AskYesNoCancelMls(const QString& ACode, const QVariantList& AArgs, const QString& ACaption)
{
    return AskYesNoCancel(MlsText(ACode), AArgs, ACaption);
}

void WarnAndAbort(bool ACondition, const QString& AFmt, const QVariantList& AArgs, const QString& ACaption)
{
    if (ACondition)
        return;
    // The warning comes first; the silent abort then stops the action without a second report.
    ShowWarning(AFmt, AArgs, ACaption);
    Abort();
}

void WarnAndAbortMls(bool ACondition, const QString& ACode, const QVariantList& AArgs, const QString& ACaption)
{
    if (ACondition)
        return;
    ShowWarningMls(ACode, AArgs, ACaption);
    Abort();
}

void ShowCheckLog(const QString& AText, bool AAbort)
{
    // AText fills the argument of the localised check-log text.
    ShowInfoMls(QStringLiteral("401\\CheckLog"), {AText});
    if (AAbort)
        Abort();
}

TBeepHandler SetBeepHandler(TBeepHandler AHandler)
{
    QMutexLocker lock(&gBoxLock);
    std::swap(gBeep, AHandler);
    return AHandler;
}

void Beep()
{
    TBeepHandler h;
    {
        QMutexLocker lock(&gBoxLock);
        h = gBeep;
    }
    // With no beep handler installed the call does nothing.
    if (h)
        h();
}

// Exception hook ---------------------------------------------------------------

TExceptionHook SetExceptionHook(TExceptionHook AHook)
{
    QMutexLocker lock(&gBoxLock);
    std::swap(gExcHook, AHook);
    return AHook;
}

void DefaultHandleException(std::exception_ptr AExc) noexcept
{
    try {
        try {
            // Rethrowing lets the catch clauses below sort the exception by type.
            std::rethrow_exception(AExc);
        } catch (const EAbort&) {
            // A silent abort is dropped without a box or a log entry.
            return;
        } catch (EbwException& e) {
            // Exceptions whose DefaultProcess returns true end here (the verify box, the beep);
            // the rest of the family is logged.
            if (e.DefaultProcess())
                return;
            if (logger())
                logger()->LogExc(e, QStringLiteral("Unhandled exception"));
        } catch (const std::exception& e) {
            if (logger())
                logger()->LogExc(e, QStringLiteral("Unhandled exception"));
        } catch (...) {
            // A throw object outside std::exception carries no message, so only its arrival is
            // logged.
            if (logger())
                logger()->Error(QStringLiteral("Unhandled exception of unknown type"));
        }
    } catch (...) {
        // Handling must never throw back into the event loop.
    }
}

void HandleException(std::exception_ptr AExc) noexcept
{
    TExceptionHook hook;
    {
        QMutexLocker lock(&gBoxLock);
        hook = gExcHook;
    }
    try {
        if (hook)
            hook(AExc);
        else
            DefaultHandleException(AExc);
    } catch (...) {
        // If the hook itself throws, that new exception, not the original, gets the default
        // handling.
        DefaultHandleException(std::current_exception());
    }
}

bool GuardCall(const std::function<void()>& AWork) noexcept
{
    try {
        AWork();
        return true;
    } catch (...) {
        // The exception has already been reported here; false only tells the caller that AWork did
        // not finish.
        HandleException(std::current_exception());
        return false;
    }
}
