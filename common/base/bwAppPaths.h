#pragma once
// The program folder: where the log, the settings file, the common-resources
// database and the background pictures live. VELLUMBOOK_HOME overrides it
// (every test points it at a fresh temporary folder); otherwise it is the
// executable's folder when writable, else the per-user data folder.

#include <QString>

QString ProgramFolder();
QString ProgramFilePath(const QString& AFileName);
// The settings file of the program folder ("vellumbook.ini").
QString SettingsFilePath();
