#pragma once
// The program's exception family, the routines that raise it, the standard
// message boxes and the one place exceptions from Qt entry points end up.

#include <QString>
#include <QVariantList>
#include <exception>
#include <functional>
#include <source_location>
#include <vector>

// Base of the program's own exceptions. Captures the call stack where it is
// made, and may carry an inner exception (the cause).
class EbwException : public std::exception {
public:
    explicit EbwException(const QString& AMsg, std::exception_ptr AInner = nullptr);
    ~EbwException() override;
    EbwException(const EbwException&);
    EbwException& operator=(const EbwException&);

    const char* what() const noexcept override;
    const QString& Message() const { return FMessage; }
    std::exception_ptr Inner() const { return FInner; }
    virtual QString ClassName() const { return QStringLiteral("EbwException"); }

    // True when the exception has handled itself (the report dialog is then
    // not shown). The base declines.
    virtual bool DefaultProcess() { return false; }

    // Symbolised stack captured at construction ("" when none).
    QString StackTrace() const;

private:
    QString FMessage;
    QByteArray FWhat;
    std::exception_ptr FInner;
    std::vector<void*> FFrames;
};

// A failed verification: a programming or data error with a developer text.
// Handles itself with one warning box.
class EVerifyException : public EbwException {
public:
    using EbwException::EbwException;
    QString ClassName() const override { return QStringLiteral("EVerifyException"); }
    bool DefaultProcess() override;
};

// A refused user action: only the warning beep.
class EBeepException : public EbwException {
public:
    using EbwException::EbwException;
    QString ClassName() const override { return QStringLiteral("EBeepException"); }
    bool DefaultProcess() override;
};

// A format string that does not fit its arguments.
class EConvertError : public EbwException {
public:
    using EbwException::EbwException;
    QString ClassName() const override { return QStringLiteral("EConvertError"); }
};

// A programming error caught by an assertion.
class EAssertionFailed : public EbwException {
public:
    using EbwException::EbwException;
    QString ClassName() const override { return QStringLiteral("EAssertionFailed"); }
};

// The silent abort: stops an action after the user has been told why.
// The exception hook ignores it.
class EAbort : public std::exception {
public:
    const char* what() const noexcept override { return "Operation aborted"; }
};

// The class name shown for any exception (ours by ClassName, others demangled).
QString ExceptionClassName(const std::exception& AExc);
// The message of any exception.
QString ExceptionMessage(const std::exception& AExc);

// Raising and verifying ----------------------------------------------------
void Verify(bool ACondition, const QString& AFmt = QString(), const QVariantList& AArgs = {});
void VerifyMls(bool ACondition, const QString& ACode, const QVariantList& AArgs = {});
[[noreturn]] void RaiseAppError(const QString& AFmt, const QVariantList& AArgs = {});
[[noreturn]] void RaiseBeep();
[[noreturn]] void Abort();

// The conventional application errors naming the routine they come from.
extern const char* const SUnhandledBranch;  // "(case 语句或if语句中的else )条件分支没有处理.例程:%s "
extern const char* const SNotImplemented;   // "Doesn't implement: %s"
[[noreturn]] void RaiseUnhandledBranch(const QString& ARoutine);
[[noreturn]] void RaiseNotImplemented(const QString& ARoutine);

// Message boxes -------------------------------------------------------------
// Modal results, numerically as the rest of the program expects them.
enum TModalResult : int { mrNone = 0, mrOk = 1, mrCancel = 2, mrYes = 6, mrNo = 7 };

enum class TMsgBoxKind { Info, Warning, Error, YesNo, YesNoCancel };

struct TMsgBoxRequest {
    TMsgBoxKind Kind;
    QString Text;     // shown as plain text, unchanged
    QString Caption;  // never blank: the product title stands in
};
using TMsgBoxHandler = std::function<int(const TMsgBoxRequest&)>;

// The widget layer installs the real boxes; tests install an answering hook,
// which takes precedence. Both return the previous handler.
TMsgBoxHandler SetMsgBoxPresenter(TMsgBoxHandler AHandler);
TMsgBoxHandler SetMsgBoxTestHook(TMsgBoxHandler AHandler);

// Shows one box and returns its modal result. Without a presenter (a process
// with no widgets) the text is logged and the box counts as cancelled.
int ShowMsgBox(TMsgBoxKind AKind, const QString& AText, const QString& ACaption = QString());

void ShowInfo(const QString& AFmt, const QVariantList& AArgs = {}, const QString& ACaption = QString());
void ShowInfoMls(const QString& ACode, const QVariantList& AArgs = {}, const QString& ACaption = QString());
void ShowWarning(const QString& AFmt, const QVariantList& AArgs = {}, const QString& ACaption = QString());
void ShowWarningMls(const QString& ACode, const QVariantList& AArgs = {}, const QString& ACaption = QString());
bool AskYesNo(const QString& AFmt, const QVariantList& AArgs = {}, const QString& ACaption = QString());
bool AskYesNoMls(const QString& ACode, const QVariantList& AArgs = {}, const QString& ACaption = QString());
int AskYesNoCancel(const QString& AFmt, const QVariantList& AArgs = {}, const QString& ACaption = QString());
int AskYesNoCancelMls(const QString& ACode, const QVariantList& AArgs = {}, const QString& ACaption = QString());

void WarnAndAbort(bool ACondition, const QString& AFmt, const QVariantList& AArgs = {}, const QString& ACaption = QString());
void WarnAndAbortMls(bool ACondition, const QString& ACode, const QVariantList& AArgs = {},
                     const QString& ACaption = QString());
void ShowCheckLog(const QString& AText, bool AAbort);

// The warning beep, through a hook tests can observe.
using TBeepHandler = std::function<void()>;
TBeepHandler SetBeepHandler(TBeepHandler AHandler);
void Beep();

// Exceptions from Qt entry points --------------------------------------------
// The application's exception hook receives every exception that a guarded
// entry point (slot, timer, event handler) lets escape. Without a hook the
// default handling applies: a silent abort is ignored, an exception of our
// family may handle itself, everything else is logged.
using TExceptionHook = std::function<void(std::exception_ptr)>;
TExceptionHook SetExceptionHook(TExceptionHook AHook);
void HandleException(std::exception_ptr AExc) noexcept;
void DefaultHandleException(std::exception_ptr AExc) noexcept;

// Runs AWork and hands any exception to the hook; true when AWork finished.
bool GuardCall(const std::function<void()>& AWork) noexcept;
