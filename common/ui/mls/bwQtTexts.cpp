/*
 * Hooks a QTranslator into the application that answers a fixed list of Qt's own texts from the
 * program's catalogue. Each lookup scans the table for the exact context and source pair and asks
 * MlsText for the mapped code. Whenever there is no answer it returns an empty string, which makes
 * Qt keep its English text. InstallQtTextTranslator creates the single translator, owned by the
 * application.
 */
#include "common/ui/mls/bwQtTexts.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThread>
#include <QTranslator>

#include "common/base/bwMlsText.h"

namespace {

// Qt's source texts (context and text as Qt asks for them) and the codes of
// the program's own texts for them.
const struct {
    const char* Context;
    const char* Source;
    // The catalogue code; one code can serve several entries, as the file dialog's "&Open" and the
    // platform theme's "Open" both do.
    const char* Code;
} CQtTexts[] = {
    {"QPlatformTheme", "OK", "401\\actOk"},
    {"QPlatformTheme", "Cancel", "401\\actCancel"},
    {"QPlatformTheme", "Close", "401\\actClose"},
    {"QPlatformTheme", "&Yes", "401\\actYes"},
    {"QPlatformTheme", "&No", "401\\actNo"},
    {"QPlatformTheme", "Open", "401\\actOpen"},
    {"QPlatformTheme", "Save", "401\\actDataSave"},
    {"QPlatformTheme", "Apply", "401\\actApply"},
    {"QPlatformTheme", "Help", "401\\actHelp"},
    {"QFileDialog", "&Open", "401\\actOpen"},
    {"QFileDialog", "&Save", "401\\actDataSave"},
    {"QFileDialog", "&Choose", "401\\actChoose"},
    {"QFileDialog", "Look in:", "401\\lblLookIn"},
    {"QFileDialog", "File &name:", "401\\lblFileName"},
    {"QFileDialog", "Directory:", "401\\lblDirectory"},
    {"QFileDialog", "Files of type:", "401\\lblFileType"},
    // The file dialog's views, tool buttons and menus.
    {"QFileSystemModel", "Name", "401\\FdName"},
    {"QFileSystemModel", "Size", "401\\FdSize"},
    {"QFileSystemModel", "Type", "401\\FdType"},
    {"QFileSystemModel", "Date Modified", "401\\FdModified"},
    {"QFileSystemModel", "Computer", "401\\FdComputer"},
    {"QAbstractFileIconProvider", "Folder", "401\\FdFolder"},
    {"QFileDialog", "Directories", "401\\FdDirectories"},
    {"QFileDialog", "All Files (*)", "401\\FdAllFiles"},
    {"QFileDialog", "Back", "401\\FdBack"},
    {"QFileDialog", "Forward", "401\\FdForward"},
    {"QFileDialog", "Parent Directory", "401\\FdParentDir"},
    {"QFileDialog", "Create New Folder", "401\\FdCreateFolder"},
    {"QFileDialog", "List View", "401\\FdListView"},
    {"QFileDialog", "Detail View", "401\\FdDetailView"},
    {"QFileDialog", "&Rename", "401\\FdRename"},
    {"QFileDialog", "&Delete", "401\\FdDelete"},
    {"QFileDialog", "Show &hidden files", "401\\FdShowHidden"},
    {"QFileDialog", "&New Folder", "401\\FdNewFolderMenu"},
    {"QFileDialog", "New Folder", "401\\FdNewFolder"},
};

class TQtTextTranslator : public QTranslator {
public:
    using QTranslator::QTranslator;

    // Asked before every lookup; an empty translator would be skipped.
    bool isEmpty() const override { return false; }

    QString translate(const char* AContext, const char* ASource, const char* ADisambiguation,
                      int ACount) const override
    {
        Q_UNUSED(ADisambiguation);
        Q_UNUSED(ACount);
        // The text service belongs to the main thread, and nothing may
        // unwind into Qt's lookup.
        const QCoreApplication* app = QCoreApplication::instance();
        // Off the main thread, before the application exists, or with a null context or source,
        // the answer is empty and Qt keeps its own text.
        if (!app || QThread::currentThread() != app->thread() || !AContext || !ASource)
            return QString();
        for (const auto& t : CQtTexts) {
            // Context and source must both match exactly, accelerator mark included: "Open" in
            // QFileDialog finds nothing; only "&Open" does.
            if (qstrcmp(t.Context, AContext) != 0 || qstrcmp(t.Source, ASource) != 0)
                continue;
            try {
                const QString code = QString::fromLatin1(t.Code);
                const QString text = MlsText(code);
                // MlsText gives the code back when it has no text for it; that case answers empty,
                // so Qt's text shows instead of the code.
                return text == code ? QString() : text;
            } catch (...) {
                return QString();
            }
        }
        // Texts not in the table are left to Qt.
        return QString();
    }
};

} // namespace

void InstallQtTextTranslator()
{
    static QPointer<TQtTextTranslator> installed;
    // installed empties itself if the translator is destroyed, so a later call installs a new one;
    // without an application there is nothing to install on.
    if (installed || !QCoreApplication::instance())
        return;
    // Parented to the application, which then owns and deletes it.
    installed = new TQtTextTranslator(QCoreApplication::instance());
    QCoreApplication::installTranslator(installed);
}
