#pragma once
// The program block: with the application object, the log and the blob-key
// provider in place, it makes the notebase module (a second start ends here
// after telling the running program), the editor module, asks for a notebase
// with the open dialog, runs the main window until it closes, frees the
// modules, and starts the program again when a restart was asked for.
// Tests call Run in-process.

#include <QString>
#include <QStringList>
#include <exception>
#include <functional>

class TTesselForm;

namespace ProgramBlock {

// The application's tag that asks for a restart.
constexpr int RestartTag = 197462;

// Runs the program; answers the process's exit code. Whatever is thrown
// before the main window shows is reported (ReportStartFailure) and ends the
// run with 1.
int Run();

// Tells the user in a message box why the program could not start, and
// writes it to the log whatever the log level.
void ReportStartFailure(std::exception_ptr AExc) noexcept;

// Asks for a restart once the main window has closed.
void RequestRestart();
bool RestartRequested();

// Starts the program again (the default starts AProgram detached with the
// argument list). Tests install a runner that records the request.
using TRestartRunner = std::function<bool(const QString& AProgram, const QStringList& AArgs)>;
TRestartRunner SetRestartRunner(TRestartRunner ARunner);

// Runs the main window until it closes (the default: an event loop that ends
// with the window's Closed signal). Tests install one that drives the window.
using TMainLoopRunner = std::function<void(TTesselForm& AForm)>;
TMainLoopRunner SetMainLoopRunner(TMainLoopRunner ARunner);

}  // namespace ProgramBlock
