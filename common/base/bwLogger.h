#pragma once
// The single application log: one UTF-8 file (with byte-order mark, CRLF line
// ends) beside the program, rotated when it grows above 1 MiB. Any thread may
// log; a log call never throws.

#include <QString>
#include <QVariantList>
#include <atomic>
#include <exception>
#include <mutex>
#include <source_location>

class QObject;

enum TLogLevel : quint8 { llNone = 0, llError = 1, llWarning = 2, llInfo = 3 };

// A log message (a format string when arguments follow) with the place it was
// written from, so every line names its calling routine.
struct TLogText {
    QString Text;
    std::source_location Loc;
    TLogText(const char* AText, std::source_location ALoc = std::source_location::current())
        : Text(QString::fromUtf8(AText)), Loc(ALoc) {}
    TLogText(const QString& AText, std::source_location ALoc = std::source_location::current())
        : Text(AText), Loc(ALoc) {}
};

class TbwLogger {
public:
    // Opens, appends to or rotates the file. An empty name means the log file
    // of the program folder.
    explicit TbwLogger(TLogLevel ALogLevel, const QString& ALogFileName = QString());
    ~TbwLogger();
    TbwLogger(const TbwLogger&) = delete;
    TbwLogger& operator=(const TbwLogger&) = delete;

    static constexpr qint64 MaxFileSize = 1048576;

    TLogLevel LogLevel() const { return FLogLevel.load(std::memory_order_relaxed); }
    void SetLogLevel(TLogLevel ALevel) { FLogLevel.store(ALevel, std::memory_order_relaxed); }
    const QString& LogFileName() const { return FLogFileName; }
    bool DebugInfoAvailable() const { return FDebugInfoAvailable; }

    void Error(TLogText AMsg, const QVariantList& AArgs = {});
    void Warning(TLogText AMsg, const QVariantList& AArgs = {});
    void Info(TLogText AMsg, const QVariantList& AArgs = {});

    // Write whatever the level when AAssert holds; return AAssert.
    bool ErrorIf(bool AAssert, TLogText AMsg, const QVariantList& AArgs = {});
    bool WarningIf(bool AAssert, TLogText AMsg, const QVariantList& AArgs = {});
    bool InfoIf(bool AAssert, TLogText AMsg, const QVariantList& AArgs = {});

    // An exception with its whole chain, always labelled WARNING.
    void LogExc(const std::exception& AExc, TLogText ACallerData = TLogText(""), const QVariantList& AArgs = {},
                TLogLevel AsLogLevel = llWarning);
    void LogObject(const QObject* AObj, TLogText ACallerData = TLogText(""), const QVariantList& AArgs = {},
                   TLogLevel AsLogLevel = llInfo);

    // The first line of a run, written whatever the level.
    void WriteInitLine();

    // Applies the LOGLEVEL key of section COMMON of the settings file ("1"
    // error, "2" warning, "3" info; anything else leaves the level alone) and
    // logs the level in force.
    void LoadLevelFromSettings(const QString& AIniFileName);

private:
    void WriteLine(TLogLevel ALevel, const TLogText& AMsg, const QVariantList& AArgs) noexcept;
    void WriteRaw(const QString& AText) noexcept;

    int FLogFileHandle = -1;
    QString FLogFileName;
    std::atomic<TLogLevel> FLogLevel;
    bool FDebugInfoAvailable = true;
    std::mutex FCrtcSec;
};

// Creates the single logger; a second call is a programming error.
void InitLogger(TLogLevel ALogLevel, const QString& ALogFileName = QString());
// The single logger, nullptr before InitLogger.
TbwLogger* logger();
// Frees the single logger (process end, or a test that re-initialises).
void FreeLogger();

// The text of an exception and its chain of inner exceptions.
QString GetAllExcMsg(const std::exception& AExc);
