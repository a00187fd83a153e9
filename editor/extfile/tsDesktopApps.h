#pragma once
// The programs the desktop registers for a file type, read from the XDG
// desktop entries ("applications/*.desktop" under the data folders, each
// naming its types in "MimeType=") and the default-program lists
// ("mimeapps.list" in the configuration and data folders). No widget and no
// desktop service is needed, so the lookups run anywhere.

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

struct TDesktopApp {
    QString Id;    // the entry's desktop id ("org.gnome.gedit.desktop")
    QString Name;  // the program's name as the entry gives it
    QString Exec;  // the entry's command line template
    QString Icon;  // the entry's icon name
};

// Where the lookups read: the data folders (each holding "applications")
// and the configuration folders, most important first.
struct TXdgDirs {
    QStringList DataDirs;
    QStringList ConfigDirs;
    // The folders of the running session (QStandardPaths), unless Override
    // named others.
    static TXdgDirs Standard();
    // Points Standard at other folders (tests); nullopt goes back.
    static void Override(std::optional<TXdgDirs> ADirs);
};

// The programs for AMimeType: those registered for the type itself first,
// then those registered for a type it derives from ("text/plain" for a
// source file), each program once. Hidden entries and entries that are not
// applications are left out. Sorted by name within each group.
QList<TDesktopApp> DesktopAppsFor(const QString& AMimeType, const TXdgDirs& ADirs);

// The desktop's default program for AMimeType: the first entry of the
// default lists that names an existing program, else the first registered
// program; an empty Id when there is none.
TDesktopApp DefaultDesktopApp(const QString& AMimeType, const TXdgDirs& ADirs);

// The program and arguments that open AFile with AApp's command line: the
// file takes the place of %f, %F, %u or %U (a file URL for the last two), %%
// is a percent sign, other field codes are dropped, and the file is appended
// when the line has no place for it. Quoting follows the desktop-entry rules.
// Empty when the line names no program. Never run through a shell.
QStringList DesktopAppCommand(const TDesktopApp& AApp, const QString& AFile);
