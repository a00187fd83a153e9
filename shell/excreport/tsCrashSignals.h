#pragma once
// A crash (SIGSEGV, SIGABRT) ends the process; before it does, its handler
// appends one line and the raw call stack to the log. The handler allocates
// nothing and calls only what is safe inside a signal handler; the report
// dialog is for exceptions, never for signals.

#include <QString>

// Installs both handlers; they append to ALogFile. Called again, it only
// changes the file.
void InstallCrashSignals(const QString& ALogFile);
// Gives both signals back their default action.
void RemoveCrashSignals();
