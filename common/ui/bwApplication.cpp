#include "bwApplication.h"

#include <QFont>
#include <QFontDatabase>

#include "common/base/bwExc.h"

namespace {

// Fonts drawn where the desktop's own font has no glyph: Chinese, Japanese
// and Korean titles and texts, and emoji. Naming them makes the fallback
// the same on every desktop instead of whatever the font configuration picks.
const char* const FallbackFamilies[] = {"Noto Sans CJK SC", "Noto Sans CJK JP", "Noto Sans CJK KR",
                                        "Noto Color Emoji"};

void AddFallbackFonts()
{
    QFont font = QApplication::font();
    QStringList families = font.families();
    if (families.isEmpty())
        families << font.family();
    const QStringList installed = QFontDatabase::families();
    for (const char* name : FallbackFamilies) {
        const QString family = QString::fromLatin1(name);
        if (installed.contains(family) && !families.contains(family))
            families << family;
    }
    font.setFamilies(families);
    QApplication::setFont(font);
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
