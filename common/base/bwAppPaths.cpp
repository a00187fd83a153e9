/*
 * Every path is built on ProgramFolder, which is resolved anew on each call, so a changed
 * environment variable takes effect at once.
 */
#include "bwAppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString ProgramFolder()
{
    QString dir = qEnvironmentVariable("VELLUMBOOK_HOME");
    if (dir.isEmpty()) {
        // Without an application object the executable's folder is unknown, so the per-user folder
        // is used.
        QString exeDir = QCoreApplication::instance() ? QCoreApplication::applicationDirPath() : QString();
        if (!exeDir.isEmpty() && QFileInfo(exeDir).isWritable())
            dir = exeDir;
        else
            dir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    }
    // The folder is created on every call so callers can write into it at once; the result is
    // absolute.
    QDir().mkpath(dir);
    return QDir(dir).absolutePath();
}

QString ProgramFilePath(const QString& AFileName)
{
    return ProgramFolder() + u'/' + AFileName;
}

QString SettingsFilePath()
{
    return ProgramFilePath(QStringLiteral("vellumbook.ini"));
}
