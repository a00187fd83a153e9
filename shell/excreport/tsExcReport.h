#pragma once
// The texts of an exception report: the summary the user reads, the details
// that go to the log, the call stacks and the machine's description. No
// widgets: the dialog adds what only a display knows (the screen, the focused
// controls).

#include <QDateTime>
#include <QString>
#include <QVariantList>
#include <exception>
#include <vector>

namespace ExcReport {

// A text of the report: group 302 of the text service, formatted with AArgs.
QString FmtExcMsg(const QString& AName, const QVariantList& AArgs = {});

// 78 dashes.
QString Separator();
// AText with a "." at its end (unless one is there already).
QString EnsureDot(const QString& AText);
// Every line break of AText (LF, CR LF or CR) as CR LF.
QString ToCrLf(const QString& AText);

// What the report tells about one exception.
struct TExcFacts {
    QString ClassName;
    QString Message;        // empty for an object that is no exception
    bool IsException = true;
    QString Stack;          // frames where the exception was made, "" when unknown
    qint64 ThreadId = 0;    // the thread it came from
    QString ThreadInfo;     // "" for the main thread
    quintptr Address = 0;   // where it was raised, 0 when unknown
};
TExcFacts FactsOf(std::exception_ptr AExc);

// The summary: the standard error text, the message and the log's path.
QString Summary(const TExcFacts& AFacts, const QString& ALogFile);
// The first part of the details: the intro, the class, message and place.
QString DetailsHead(const TExcFacts& AFacts, const QDateTime& ANow, const QString& AAppTitle,
                    const QString& AExeName);

// The return addresses of the calling thread's stack, the caller's first.
std::vector<void*> CurrentFrames(int ASkip = 0);
// One line a frame: address, module and symbol with its offset, and the
// source file and line where the module's debug information tells them.
QString FrameLines(const std::vector<void*>& AFrames);
// Adds the source file and line to lines as EbwException::StackTrace gives
// them ("module(symbol+0x1a) [0x55...]").
QString WithSourceLines(const QString& ASymbolLines);
// The identifier of the calling thread, as the report shows it.
qint64 CurrentThreadId();

// Machine lines from the texts of /proc/cpuinfo and /proc/meminfo.
QString ProcessorLine(const QString& ACpuInfo);
QString MemoryLine(const QString& AMemInfo);
QString OsLine();
// ProcessorLine and MemoryLine over this machine's files.
QString MachineLines();

}  // namespace ExcReport
