/*
 * Desktop services: Qt's own file dialogs dressed with the program's pictures and texts, plus
 * opening files, folders, addresses and mail and showing items through the desktop and its file
 * manager. Every outside action goes through runShell, which defers to a replaceable runner while
 * one is set. All file dialogs pass through runFileDialog and PrepareFileDialog. Actions on a path
 * check the name and its existence first, and failures of the desktop are logged rather than
 * raised.
 */
#include "common/ui/util/bwSysUi.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QHash>
#include <QMimeDatabase>
#include <QPointer>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QToolButton>
#include <QUrlQuery>
#include <QWidget>

#include "common/base/bwExc.h"
#include "common/base/bwLogger.h"
#include "common/base/bwMlsText.h"
#include "common/ui/pictures/bwPictures.h"
#include "common/util/bwSys.h"
#include "common/util/bwSysDate.h"

namespace {
// A function-local static shared by runShell and SetShellRunner and built on first use; while it
// is empty, runShell's built-in paths apply.
TShellRunner& shellRunner()
{
    static TShellRunner runner;
    return runner;
}

// Types of files from their names (folders, drives and links to them as Qt
// gives them: those are never opened), and every picture from the program's
// own table rather than the desktop's theme.
class TNameOnlyIconProvider final : public QFileIconProvider {
public:
    // A folder's picture comes from its path alone: the root, the home folder and the desktop
    // location get their own place pictures, and any other folder gets the plain one.
    QIcon icon(const QFileInfo& AInfo) const override
    {
        if (!AInfo.isDir())
            return Pictures::FileType(AInfo.fileName());
        if (AInfo.isRoot())
            return Pictures::Of(Pictures::PlaceList, QStringLiteral("drive"));
        const QString path = AInfo.absoluteFilePath();
        if (path == QDir::homePath())
            return Pictures::Of(Pictures::PlaceList, QStringLiteral("home"));
        if (path == QStandardPaths::writableLocation(QStandardPaths::DesktopLocation))
            return Pictures::Of(Pictures::PlaceList, QStringLiteral("desktop"));
        return Pictures::Of(Pictures::PlaceList, QStringLiteral("folder"));
    }
    QIcon icon(IconType AType) const override
    {
        static const QHash<int, QString> places = {{Computer, QStringLiteral("computer")},
                                                   {Desktop, QStringLiteral("desktop")},
                                                   {Trashcan, QStringLiteral("trash")},
                                                   {Network, QStringLiteral("network")},
                                                   {Drive, QStringLiteral("drive")},
                                                   {Folder, QStringLiteral("folder")}};
        const QString place = places.value(AType);
        return place.isEmpty() ? Pictures::FileType(QString()) : Pictures::Of(Pictures::PlaceList, place);
    }
    // Files are described by the MIME match of their extension only, so their contents are never
    // read.
    QString type(const QFileInfo& AInfo) const override
    {
        if (!AInfo.isFile())
            return QFileIconProvider::type(AInfo);
        return FMimes.mimeTypeForFile(AInfo, QMimeDatabase::MatchExtension).comment();
    }

private:
    QMimeDatabase FMimes;
};

QStringList runFileDialog(QWidget* AParent, const QString& ACaption, const QString& ADir, const QString& AFilter,
                          QFileDialog::FileMode AMode, QFileDialog::AcceptMode AAccept)
{
    // Without a caption Qt would title the dialog in English whatever the
    // language: the title comes from the text service as every other text.
    QString caption = ACaption;
    if (caption.isEmpty())
        caption = MlsText(AMode == QFileDialog::Directory       ? QStringLiteral("401\\DlgSelectFolder")
                          : AAccept == QFileDialog::AcceptSave ? QStringLiteral("401\\DlgSaveFileAs")
                                                               : QStringLiteral("401\\DlgOpenFile"));
    // The parent may go away while the dialog runs (its window closed by a
    // message): the dialog is then deleted with it.
    QPointer<QFileDialog> dialog = new QFileDialog(AParent, caption, ADir, AFilter);
    PrepareFileDialog(*dialog);
    dialog->setFileMode(AMode);
    dialog->setAcceptMode(AAccept);
    if (AMode == QFileDialog::Directory)
        dialog->setOption(QFileDialog::ShowDirsOnly);
    const bool accepted = dialog->exec() == QDialog::Accepted;
    // The QPointer is null when the parent took the dialog with it during exec, and nothing may be
    // read from it then.
    if (!dialog)
        return {};
    const QStringList files = accepted ? dialog->selectedFiles() : QStringList();
    // Freed here rather than left to the parent, which may outlive many dialogs.
    delete dialog;
    return files;
}

// Without a runner, a request with no program opens its URL through the desktop, and a program
// succeeds only by exiting normally with code 0 within 3 seconds.
bool runShell(const TShellRequest& ARequest)
{
    if (const TShellRunner& runner = shellRunner())
        return runner(ARequest);
    if (ARequest.Program.isEmpty())
        return QDesktopServices::openUrl(ARequest.Url);
    QProcess process;
    process.start(ARequest.Program, ARequest.Args);
    // A program that does not start or outlasts 3 s fails; it is killed and given 1 s more so that
    // it has ended before QProcess goes out of scope.
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(1000);
        return false;
    }
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// The freedesktop file-manager interface, reached through dbus-send.
bool callFileManager(const QString& AMethod, const QString& AFileName)
{
    // dbus-send splits an array argument at commas and has no escape for
    // them, so a comma in the name goes percent-encoded.
    const QString uri = QUrl::fromLocalFile(QFileInfo(AFileName).absoluteFilePath())
                            .toString(QUrl::FullyEncoded)
                            .replace(u',', QStringLiteral("%2C"));
    // The 2 s reply timeout lies inside runShell's 3 s wait, so a file manager that does not
    // answer makes dbus-send fail instead of being killed.
    return runShell({QUrl(), QStringLiteral("dbus-send"),
                     {QStringLiteral("--session"), QStringLiteral("--print-reply"), QStringLiteral("--reply-timeout=2000"),
                      QStringLiteral("--dest=org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
                      QStringLiteral("org.freedesktop.FileManager1.") + AMethod, QStringLiteral("array:string:") + uri,
                      QStringLiteral("string:")}});
}

// The checks shared by the shell actions on a file or folder.
void checkExisting(const QString& AName)
{
    // A blank name goes to RaiseBeep before the existence test, and an absent path is reported
    // with its name.
    if (AName.trimmed().isEmpty())
        RaiseBeep();
    VerifyMls(QFileInfo::exists(AName), QStringLiteral("403\\FileNotExists"), {AName});
}

bool openLocal(const QString& APath)
{
    // The path is made absolute against the working directory and opened as a file URL; a failure
    // answers false and is logged, never raised.
    if (runShell({QUrl::fromLocalFile(QFileInfo(APath).absoluteFilePath()), {}, {}}))
        return true;
    logger()->Warning("The shell could not open \"%s\"", {APath});
    return false;
}
}  // namespace

// Answers the runner it replaces so that a caller can put it back; installing an empty runner
// restores the built-in behaviour.
TShellRunner SetShellRunner(TShellRunner ARunner)
{
    TShellRunner previous = std::move(shellRunner());
    shellRunner() = std::move(ARunner);
    return previous;
}

// Pairs of label and masks separated by '|' become Qt's ';;'-joined form. "Pictures
// (*.png;*.jpg)|*.png;*.jpg|All|*.*" gives "Pictures (*.png *.jpg);;All (*)": the first label is
// cut at '(' (index 9, followed by '*'), and "*.*" becomes "*". A trailing label without masks is
// dropped by the i + 1 < size test.
QString QtFileFilterOf(const QString& AFilter)
{
    const QStringList parts = AFilter.split(u'|');
    QStringList filters;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QStringList masks = parts.at(i + 1).split(u';', Qt::SkipEmptyParts);
        // "*.*" means every file where the filters come from; here it would
        // leave out names without a dot.
        for (QString& mask : masks) {
            mask = mask.trimmed();
            if (mask == u"*.*")
                mask = QStringLiteral("*");
        }
        // A label that already names its masks in brackets, "Pictures
        // (*.png;*.jpg)", would show them twice: Qt adds its own list.
        QString label = parts.at(i).trimmed();
        if (label.endsWith(u')')) {
            const qsizetype open = label.lastIndexOf(u'(');
            // open > 0 keeps a label that is only a bracketed list, and the '*' test keeps
            // brackets of plain words such as "Text (UTF-8)".
            if (open > 0 && label.indexOf(u'*', open) > 0)
                label = label.left(open).trimmed();
        }
        filters << label + QStringLiteral(" (") + masks.join(u' ') + u')';
    }
    return filters.join(QStringLiteral(";;"));
}

void PrepareFileDialog(QFileDialog& ADialog)
{
    // Never freed: dialogs may still hold it while the program ends.
    static auto* const provider = new TNameOnlyIconProvider;
    // Forced because only Qt's own dialog uses the icon provider and has tool buttons that can be
    // given new pictures.
    ADialog.setOption(QFileDialog::DontUseNativeDialog);
    ADialog.setIconProvider(provider);
    // The dialog's own tool buttons (back, up, new folder, views).
    for (QToolButton* button : ADialog.findChildren<QToolButton*>()) {
        const QIcon icon = Pictures::Action(button->objectName());
        if (!icon.isNull())
            button->setIcon(icon);
    }
}

// value(0) answers an empty string when the dialog was cancelled.
QString AskOpenFileName(QWidget* AParent, const QString& ACaption, const QString& ADir, const QString& AFilter)
{
    return runFileDialog(AParent, ACaption, ADir, AFilter, QFileDialog::ExistingFile, QFileDialog::AcceptOpen)
        .value(0);
}

QStringList AskOpenFileNames(QWidget* AParent, const QString& ACaption, const QString& ADir, const QString& AFilter)
{
    return runFileDialog(AParent, ACaption, ADir, AFilter, QFileDialog::ExistingFiles, QFileDialog::AcceptOpen);
}

QString AskSaveFileName(QWidget* AParent, const QString& ACaption, const QString& ADir, const QString& AFilter)
{
    return runFileDialog(AParent, ACaption, ADir, AFilter, QFileDialog::AnyFile, QFileDialog::AcceptSave).value(0);
}

QString AskExistingDirectory(QWidget* AParent, const QString& ACaption, const QString& ADir)
{
    return runFileDialog(AParent, ACaption, ADir, QString(), QFileDialog::Directory, QFileDialog::AcceptOpen)
        .value(0);
}

// The parent is the active window, which may be null; answers true only when at least one file was
// chosen.
bool SelectOpenFiles(QStringList& AFiles, const QString& AFilter, const QString& AInitialDir, bool AMultiSelect)
{
    QWidget* parent = QApplication::activeWindow();
    const QString filter = QtFileFilterOf(AFilter);
    if (AMultiSelect) {
        AFiles = AskOpenFileNames(parent, QString(), AInitialDir, filter);
    } else {
        const QString name = AskOpenFileName(parent, QString(), AInitialDir, filter);
        AFiles = name.isEmpty() ? QStringList() : QStringList{name};
    }
    return !AFiles.isEmpty();
}

bool SelectOpenFile(QString& AFileName, const QString& AFilter, const QString& AInitialDir)
{
    QStringList files;
    const bool chosen = SelectOpenFiles(files, AFilter, AInitialDir, false);
    AFileName = chosen ? files.first() : QString();
    return chosen;
}

// When the file manager's properties dialog cannot be reached, a plain message shows the absolute
// path, the size of a file and the modification time instead.
void ShowFileProperties(QWidget* /*AWindow*/, const QString& AFileName)
{
    checkExisting(AFileName);
    if (callFileManager(QStringLiteral("ShowItemProperties"), AFileName))
        return;
    const QFileInfo info(AFileName);
    QString text = info.absoluteFilePath();
    if (info.isFile())
        text += u'\n' + SizeToText(info.size());
    text += u'\n' + DateTimeToText(3, info.lastModified());
    ShowInfo(QStringLiteral("%s"), {text});
}

void ShowFolder(QWidget* /*AWindow*/, const QString& AFolder)
{
    checkExisting(AFolder);
    openLocal(AFolder);
}

// The fallback opens the containing folder, without the item selected.
void SelectInExplorer(QWidget* /*AWindow*/, const QString& AFileName)
{
    checkExisting(AFileName);
    if (!callFileManager(QStringLiteral("ShowItems"), AFileName))
        openLocal(QFileInfo(AFileName).absolutePath());
}

// A failure shows only in the log that openLocal writes.
void OpenFileInShell(QWidget* AWindow, const QString& AFileName)
{
    TryOpenFileInShell(AWindow, AFileName);
}

bool TryOpenFileInShell(QWidget* /*AWindow*/, const QString& AFileName)
{
    checkExisting(AFileName);
    return openLocal(AFileName);
}

void ShellOpen(const QString& ADocument)
{
    const QString doc = ADocument.trimmed();
    if (doc.isEmpty())
        RaiseBeep();
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    const bool isLocal = doc.startsWith(u'/') || !scheme.match(doc).hasMatch();
    const QUrl url = isLocal ? QUrl::fromLocalFile(QFileInfo(doc).absoluteFilePath()) : QUrl(doc, QUrl::TolerantMode);
    // Addresses may come from other people's bases: only the common schemes
    // are handed on, never a handler that an unusual scheme would start.
    static const QStringList allowed{QStringLiteral("http"), QStringLiteral("https"), QStringLiteral("ftp"),
                                     QStringLiteral("mailto"), QStringLiteral("file")};
    // Local paths always pass as file URLs; any other scheme outside the list is logged and sent
    // to RaiseBeep.
    if (!allowed.contains(url.scheme().toLower())) {
        logger()->Warning("Refused to open \"%s\"", {doc});
        RaiseBeep();
    }
    if (!runShell({url, {}, {}}))
        logger()->Warning("The shell could not open \"%s\"", {doc});
}

// The address needs a local part, '@' and a domain of at least two dot-separated labels that
// neither start nor end with '-'; otherwise VerifyMls reports 426\InvalidEmail.
void SendMailTo(const QString& ASubject, const QString& AAddress)
{
    static const QRegularExpression valid(QStringLiteral(
        "^[A-Za-z0-9.!#$'*+/=^_`{|}~-]+@[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?"
        "(?:\\.[A-Za-z0-9](?:[A-Za-z0-9-]*[A-Za-z0-9])?)+$"));
    const QString address = AAddress.trimmed();
    VerifyMls(valid.match(address).hasMatch(), QStringLiteral("426\\InvalidEmail"));
    QUrl url;
    url.setScheme(QStringLiteral("mailto"));
    url.setPath(address);
    QUrlQuery query;
    // A literal '%' is written as %25 because QUrlQuery reads '%' as the start of an escape, so a
    // subject "50% off" arrives unchanged.
    query.addQueryItem(QStringLiteral("subject"), QString(ASubject).replace(u'%', QStringLiteral("%25")));
    url.setQuery(query);
    // Not being able to start a mail program is logged as an exception, not raised.
    if (!runShell({url, {}, {}}))
        logger()->LogExc(EbwException(QStringLiteral("No mail program could be started")), "SendMailTo %s",
                         {address});
}

// Restores a minimised window, then shows, raises and activates it; answers whether it is the
// active window when these calls return, which the window system may refuse.
bool ForceForegroundWindow(QWidget* AWindow)
{
    if (!AWindow)
        return false;
    if (AWindow->isMinimized())
        AWindow->showNormal();
    AWindow->show();
    AWindow->raise();
    AWindow->activateWindow();
    return AWindow->isActiveWindow();
}
