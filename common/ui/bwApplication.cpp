#include "bwApplication.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>

#include "common/base/bwExc.h"

namespace {

// Fonts drawn where the desktop's own font has no glyph: Chinese, Japanese
// and Korean titles and texts, and emoji. They go into the font substitution
// table of the desktop's font rather than into the application font, whose
// family list documents would otherwise store as their default font.
const char* const FallbackFamilies[] = {"Noto Sans CJK SC", "Noto Sans CJK JP", "Noto Sans CJK KR",
                                        "Noto Color Emoji"};

void AddFallbackFonts()
{
    const QFont font = QApplication::font();
    const QStringList installed = QFontDatabase::families();
    QStringList fallbacks;
    for (const char* name : FallbackFamilies)
        if (installed.contains(QString::fromLatin1(name)))
            fallbacks << QString::fromLatin1(name);
    // Both the name asked for (often a generic one such as "Sans Serif") and
    // the family it resolves to.
    for (const QString& family : {font.family(), QFontInfo(font).family()})
        QFont::insertSubstitutions(family, fallbacks);
}

} // namespace

TbwApplication::TbwApplication(int& argc, char** argv) : QApplication(argc, argv)
{
    AddFallbackFonts();
}

bool TbwApplication::notify(QObject* AReceiver, QEvent* AEvent)
{
    try {
        return QApplication::notify(AReceiver, AEvent);
    } catch (...) {
        HandleException(std::current_exception());
        return false;
    }
}
