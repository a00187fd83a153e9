#pragma once
// File dialogs and the desktop shell: opening documents, folders and mail,
// showing a file in the file manager. Programs are started with argument
// lists, never through a command line.

#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

class QFileDialog;
class QWidget;

// What the shell is asked to do: open AUrl with its associated program, or,
// when Program is set, run it with Args and wait for its answer (true when it
// succeeded). Tests install a runner that records requests.
struct TShellRequest {
    QUrl Url;
    QString Program;
    QStringList Args;
};
using TShellRunner = std::function<bool(const TShellRequest&)>;
TShellRunner SetShellRunner(TShellRunner ARunner);

// "Text files|*.txt;*.log|All|*" -> "Text files (*.txt *.log);;All (*)".
QString QtFileFilterOf(const QString& AFilter);

// The program's file dialogs. Each is Qt's own dialog and tells a file's type
// by its name alone: finding the type by content means opening the file and
// closing it again, and on Linux closing any descriptor of a file drops every
// lock the process holds on it through POSIX locking, which is how SQLite
// marks an open base as in use. Another program could then take the base for
// unused and delete its write-ahead log. (The desktop's own dialogs run inside
// this process as well and cannot be told otherwise, so they are not used.)
// An empty result means the dialog was cancelled.
void PrepareFileDialog(QFileDialog& ADialog);
QString AskOpenFileName(QWidget* AParent, const QString& ACaption = QString(), const QString& ADir = QString(),
                        const QString& AFilter = QString());
QStringList AskOpenFileNames(QWidget* AParent, const QString& ACaption = QString(), const QString& ADir = QString(),
                             const QString& AFilter = QString());
QString AskSaveFileName(QWidget* AParent, const QString& ACaption = QString(), const QString& ADir = QString(),
                        const QString& AFilter = QString());
QString AskExistingDirectory(QWidget* AParent, const QString& ACaption = QString(), const QString& ADir = QString());

// A file-open dialog (files must exist); AFiles gets the chosen files, or
// is emptied on cancel. True when files were chosen.
bool SelectOpenFiles(QStringList& AFiles, const QString& AFilter, const QString& AInitialDir, bool AMultiSelect);
bool SelectOpenFile(QString& AFileName, const QString& AFilter, const QString& AInitialDir);

// For these four a blank name is a beep-only abort and a missing file or
// folder the failure "403\FileNotExists".
// The file manager's properties of the file; without a file manager that
// offers them, a box with the path, size and modification time.
void ShowFileProperties(QWidget* AWindow, const QString& AFileName);
void ShowFolder(QWidget* AWindow, const QString& AFolder);
// The file's folder in the file manager with the file selected (the folder
// alone when the file manager cannot select).
void SelectInExplorer(QWidget* AWindow, const QString& AFileName);
void OpenFileInShell(QWidget* AWindow, const QString& AFileName);
// OpenFileInShell answering whether the desktop took the file: false when no
// program opens its kind.
bool TryOpenFileInShell(QWidget* AWindow, const QString& AFileName);
// Opens a document or an address (http, https, ftp, mailto or file); an
// empty text or another scheme is a beep-only abort.
void ShellOpen(const QString& ADocument);
// The mail program addressed to AAddress with ASubject; an invalid address is
// the failure "426\InvalidEmail".
void SendMailTo(const QString& ASubject, const QString& AAddress);
// Restores and activates the window; true when it is the active window.
bool ForceForegroundWindow(QWidget* AWindow);
