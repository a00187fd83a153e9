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
        if (!app || QThread::currentThread() != app->thread() || !AContext || !ASource)
            return QString();
        for (const auto& t : CQtTexts) {
            if (qstrcmp(t.Context, AContext) != 0 || qstrcmp(t.Source, ASource) != 0)
                continue;
            try {
                const QString code = QString::fromLatin1(t.Code);
                const QString text = MlsText(code);
                return text == code ? QString() : text;
            } catch (...) {
                return QString();
            }
        }
        return QString();
    }
};

} // namespace

void InstallQtTextTranslator()
{
    static QPointer<TQtTextTranslator> installed;
    if (installed || !QCoreApplication::instance())
        return;
    installed = new TQtTextTranslator(QCoreApplication::instance());
    QCoreApplication::installTranslator(installed);
}
