/*
 * Implements the application log as one process-wide TbwLogger. InitLogger creates it, logger()
 * reaches it and FreeLogger destroys it. The constructor picks the file, moves an oversized one
 * aside and opens a raw append-mode descriptor. The level methods filter by the atomic level, and
 * each accepted message goes through WriteLine, which formats it and prefixes time, label and
 * calling routine. WriteLine hands the text to WriteRaw, which writes it under the mutex.
 * Exceptions are rendered with their chain of inner causes by GetAllExcMsg.
 */
#include "bwLogger.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QObject>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#include "bwAppPaths.h"
#include "bwExc.h"
#include "bwFormat.h"
#include "bwIniFile.h"

namespace {

// Indexed by TLogLevel, so llNone's entry is empty; the others are padded to seven characters so
// that columns line up.
const char* const kLabels[] = {"", "ERROR  ", "WARNING", "INFO   "};

std::unique_ptr<TbwLogger> gLogger;

// "void TFoo::Bar(int) const" -> "TFoo::Bar"
QString routineName(const char* AFunction)
{
    QString s = QString::fromUtf8(AFunction);
    int paren = s.indexOf(u'(');
    if (paren >= 0)
        s.truncate(paren);
    int space = s.lastIndexOf(u' ');
    if (space >= 0)
        s = s.mid(space + 1);
    return s;
}

// The number goes before a fixed .log extension: "/x/app.log" with n = 3 gives "/x/app.3.log".
// completeBaseName keeps any inner dots.
QString rotatedName(const QString& AFileName, int n)
{
    QFileInfo fi(AFileName);
    QString base = fi.path() + u'/' + fi.completeBaseName();
    return base + QStringLiteral(".%1.log").arg(n);
}

// A message that does not fit its arguments is logged as it stands: a bad
// format still leaves a trace, and logging never raises.
QString formatOrRaw(const QString& AText, const QVariantList& AArgs)
{
    try {
        return bwFormatIfArgs(AText, AArgs);
    } catch (...) {
        return AText;
    }
}

}  // namespace

TbwLogger::TbwLogger(TLogLevel ALogLevel, const QString& ALogFileName)
    : FLogLevel(ALogLevel == llNone ? llWarning : ALogLevel)
{
    FLogFileName = ALogFileName.isEmpty() ? ProgramFilePath(QStringLiteral("vellumbook.log")) : ALogFileName;

    bool append = false;
    QFileInfo fi(FLogFileName);
    if (fi.exists()) {
        // A file up to MaxFileSize bytes is appended to. A larger one is renamed to the lowest
        // unused number, so earlier rotations are kept and this run starts a fresh file.
        if (fi.size() <= MaxFileSize) {
            append = true;
        } else {
            for (int n = 1; n < 100000; ++n) {
                QString target = rotatedName(FLogFileName, n);
                if (!QFileInfo::exists(target)) {
                    if (!QFile::rename(FLogFileName, target))
                        append = true;  // keep logging into the big file rather than lose lines
                    break;
                }
            }
        }
    }

    QByteArray path = QFile::encodeName(FLogFileName);
    // O_APPEND puts each write at the current end of file. O_CLOEXEC keeps the descriptor out of
    // child processes. On failure FLogFileHandle stays -1, and WriteRaw then drops every line.
    FLogFileHandle = ::open(path.constData(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (FLogFileHandle < 0)
        return;
    // An appended file gets a separator between runs; a new file starts with the UTF-8 byte-order
    // mark instead.
    if (append)
        WriteRaw(QStringLiteral("\r\n    ========================    \r\n\r\n"));
    else {
        static const char bom[] = "\xEF\xBB\xBF";
        std::lock_guard lock(FCrtcSec);
        if (::write(FLogFileHandle, bom, 3) != 3) {
            // Nothing to report to: the log is the place failures go.
        }
    }
}

TbwLogger::~TbwLogger()
{
    if (FLogFileHandle >= 0)
        ::close(FLogFileHandle);
}

void TbwLogger::Error(TLogText AMsg, const QVariantList& AArgs)
{
    // Error lines are written at every level except llNone.
    if (LogLevel() != llNone)
        WriteLine(llError, AMsg, AArgs);
}

void TbwLogger::Warning(TLogText AMsg, const QVariantList& AArgs)
{
    if (LogLevel() >= llWarning)
        WriteLine(llWarning, AMsg, AArgs);
}

void TbwLogger::Info(TLogText AMsg, const QVariantList& AArgs)
{
    if (LogLevel() >= llInfo)
        WriteLine(llInfo, AMsg, AArgs);
}

// The *If methods ignore the level entirely, and returning AAssert lets the call sit inside an if
// condition.
bool TbwLogger::ErrorIf(bool AAssert, TLogText AMsg, const QVariantList& AArgs)
{
    if (AAssert)
        WriteLine(llError, AMsg, AArgs);
    return AAssert;
}

bool TbwLogger::WarningIf(bool AAssert, TLogText AMsg, const QVariantList& AArgs)
{
    if (AAssert)
        WriteLine(llWarning, AMsg, AArgs);
    return AAssert;
}

bool TbwLogger::InfoIf(bool AAssert, TLogText AMsg, const QVariantList& AArgs)
{
    if (AAssert)
        WriteLine(llInfo, AMsg, AArgs);
    return AAssert;
}

void TbwLogger::LogExc(const std::exception& AExc, TLogText ACallerData, const QVariantList& AArgs,
                       TLogLevel AsLogLevel)
{
    // AsLogLevel only filters; the line is labelled WARNING whatever AsLogLevel is.
    if (LogLevel() < AsLogLevel)
        return;
    try {
        QString caller;
        if (!ACallerData.Text.isEmpty()) {
            // The caller's text is formatted here because WriteLine receives the combined text
            // with no arguments, so a '%' inside the exception message is written as it stands.
            caller = QStringLiteral("\r\n  CallerData: ") + formatOrRaw(ACallerData.Text, AArgs) + QStringLiteral("\r\n");
        }
        // ACallerData.Loc is passed on, so the line names the caller and not this method.
        WriteLine(llWarning, TLogText(caller + GetAllExcMsg(AExc), ACallerData.Loc), {});
    } catch (...) {
    }
}

void TbwLogger::LogObject(const QObject* AObj, TLogText ACallerData, const QVariantList& AArgs,
                          TLogLevel AsLogLevel)
{
    if (LogLevel() < AsLogLevel)
        return;
    try {
        // A null object is described as "nil"; otherwise the class name is followed by the object
        // name when one is set.
        QString desc = AObj ? QString::fromUtf8(AObj->metaObject()->className()) : QStringLiteral("nil");
        if (AObj && !AObj->objectName().isEmpty())
            desc += u' ' + AObj->objectName();
        // The pointer goes through quintptr to qulonglong, so the hex directive receives an
        // integer variant; %4x gives a minimum width of 4.
        QString text = bwFormat(QStringLiteral("Object(0x%4x): %s"),
                                {static_cast<qulonglong>(reinterpret_cast<quintptr>(AObj)), desc});
        if (!ACallerData.Text.isEmpty()) {
            text += QStringLiteral("\r\n CallerData: ") + formatOrRaw(ACallerData.Text, AArgs);
        }
        WriteLine(llInfo, TLogText(text, ACallerData.Loc), {});
    } catch (...) {
    }
}

void TbwLogger::WriteInitLine()
{
    QString text = QStringLiteral("Logger Initialized ,")
                   + (FDebugInfoAvailable ? QStringLiteral("JCL Debug info is Available. ")
                                          : QStringLiteral("JCL Debug info is UNavailable. "))
                   + QStringLiteral("@ ")
                   + QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    WriteLine(llInfo, TLogText(text), {});
}

void TbwLogger::LoadLevelFromSettings(const QString& AIniFileName)
{
    TbwIniFile ini(AIniFileName);
    const QString v = ini.ReadString(QStringLiteral("COMMON"), QStringLiteral("LOGLEVEL"), QString()).trimmed();
    if (v == u"1")
        SetLogLevel(llError);
    else if (v == u"2")
        SetLogLevel(llWarning);
    else if (v == u"3")
        SetLogLevel(llInfo);
    // This line passes the same level filter, so it appears only when the level is info.
    Info("log level is: %d", {static_cast<int>(LogLevel())});
}

void TbwLogger::WriteLine(TLogLevel ALevel, const TLogText& AMsg, const QVariantList& AArgs) noexcept
{
    // Everything happens inside try, so any failure in formatting or building the line drops the
    // line and keeps the noexcept promise.
    try {
        const QString msg = formatOrRaw(AMsg.Text, AArgs);
        const QString time = QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz"));
        const QString label = QString::fromLatin1(kLabels[ALevel]);
        QString head;
        // Without a routine the head is "hh:mm:ss.zzz LABEL>>"; with one it is, e.g.,
        // "12:00:01.250 INFO    at TFoo::Bar,42>>", leaving out the line number when it is not
        // positive.
        if (!FDebugInfoAvailable || !AMsg.Loc.function_name() || !*AMsg.Loc.function_name())
            head = time + u' ' + label + QStringLiteral(">>");
        else if (AMsg.Loc.line() > 0)
            head = QStringLiteral("%1 %2 at %3,%4>>")
                       .arg(time, label, routineName(AMsg.Loc.function_name()))
                       .arg(AMsg.Loc.line());
        else
            head = QStringLiteral("%1 %2 at %3>>").arg(time, label, routineName(AMsg.Loc.function_name()));
        WriteRaw(head + msg + QStringLiteral("\r\n"));
    } catch (...) {
    }
}

void TbwLogger::WriteRaw(const QString& AText) noexcept
{
    if (FLogFileHandle < 0)
        return;
    QByteArray bytes = AText.toUtf8();
    // The mutex keeps lines from different threads of this process from interleaving.
    std::lock_guard lock(FCrtcSec);
    // The file is opened with O_APPEND and written unbuffered, so every line
    // is in the file as soon as this returns, even if the process dies next.
    const char* p = bytes.constData();
    qsizetype left = bytes.size();
    // write may accept fewer bytes than asked for, so the loop resumes where it stopped; an error
    // or a zero return abandons the rest of the line.
    while (left > 0) {
        ssize_t w = ::write(FLogFileHandle, p, static_cast<size_t>(left));
        if (w <= 0)
            break;
        p += w;
        left -= w;
    }
}

void InitLogger(TLogLevel ALogLevel, const QString& ALogFileName)
{
    // A second call raises instead of replacing the existing logger.
    if (gLogger)
        throw EAssertionFailed(QStringLiteral("只能初始化一次logger (bwLogger.cpp, line %1)").arg(__LINE__));
    gLogger = std::make_unique<TbwLogger>(ALogLevel, ALogFileName);
    // The first line is written right after construction, so every run's output begins with it.
    gLogger->WriteInitLine();
}

TbwLogger* logger()
{
    return gLogger.get();
}

void FreeLogger()
{
    // The destructor closes the file; logger() returns nullptr afterwards.
    gLogger.reset();
}

namespace {

// Only EbwException supplies a stack trace; for any other exception Stk_Trc stays empty.
QString oneExcText(const std::exception& AExc)
{
    QString trace;
    if (auto* bw = dynamic_cast<const EbwException*>(&AExc))
        trace = bw->StackTrace();
    return QStringLiteral("  Exc_Class: ") + ExceptionClassName(AExc) + QStringLiteral("\r\n")
           + QStringLiteral("  Exc_Msg: ") + ExceptionMessage(AExc) + QStringLiteral("\r\n")
           + QStringLiteral("  Stk_Trc: ") + trace;
}

// The cause of an exception: ours carry it, others may be std::nested_exception.
std::exception_ptr innerOf(const std::exception& AExc)
{
    // An EbwException with an inner cause reports that cause before std::nested_exception is
    // looked at.
    if (auto* bw = dynamic_cast<const EbwException*>(&AExc); bw && bw->Inner())
        return bw->Inner();
    if (auto* nested = dynamic_cast<const std::nested_exception*>(&AExc))
        return nested->nested_ptr();
    return nullptr;
}

}  // namespace

QString GetAllExcMsg(const std::exception& AExc)
{
    QString out = oneExcText(AExc);
    std::exception_ptr inner = innerOf(AExc);
    // Rethrowing is the only way to reach the object behind an exception_ptr. The depth cap of 32
    // ends even a chain that loops back on itself.
    for (int depth = 0; inner && depth < 32; ++depth) {
        try {
            std::rethrow_exception(inner);
        } catch (const std::exception& e) {
            out += QStringLiteral("\r\n\r\n  -----Nested Exception-----\r\n") + oneExcText(e);
            inner = innerOf(e);
        } catch (...) {
            out += QStringLiteral("\r\n\r\n  -----Nested Exception-----\r\n  Exc_Class: unknown\r\n  Exc_Msg: \r\n  Stk_Trc: ");
            inner = nullptr;
        }
    }
    return out;
}
