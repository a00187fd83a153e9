/*
 * Works out the attachment frame's display texts and checks without any widget: the compression
 * ratio text, a cleaned tag list, the number of check-box columns and the test for runnable files.
 * Each function works only on its arguments and keeps no state.
 */
#include "editor/attach/tsAttachInfo.h"

#include <QFileInfo>
#include <QStringList>

QString CompRatioText(qint64 AOrigSize, qint64 APkgSize)
{
    // A zero on either side gives no text, instead of a division by zero or a 0% ratio.
    if (AOrigSize == 0 || APkgSize == 0)
        return QString();
    // Worked example: 512 packed bytes of 2048 give "25.00". 5 of 1000 give "0.50", which the next
    // step turns into ".50".
    QString text = QString::number(double(APkgSize) / double(AOrigSize) * 100.0, 'f', 2);
    // The format asks for no integer digit when the integer part is zero.
    if (text.startsWith(QStringLiteral("0.")))
        text.remove(0, 1);
    else if (text.startsWith(QStringLiteral("-0.")))
        text.remove(1, 1);
    return text + u'%';
}

QString NormalizeTagInput(const QString& ATagList)
{
    QString text = ATagList;
    // CR LF is replaced first so that it becomes one separator, not two. The lone CR and LF passes
    // then catch the rest, so "a\r\nb" becomes "a;b".
    text.replace(QStringLiteral("\r\n"), QStringLiteral(";"));
    text.replace(u'\r', u';');
    text.replace(u'\n', u';');
    // U+FF1B is the full-width semicolon.
    text.replace(QChar(0xFF1B), u';');
    // Spaces around a name are not part of it, and empty names are none.
    QStringList names;
    // Example: " a ;;b " splits into " a ", "" and "b ", which gives "a;b".
    for (const QString& name : text.split(u';'))
        if (!name.trimmed().isEmpty())
            names.append(name.trimmed());
    return names.join(u';');
}

int TagColumnCount(int AWidth)
{
    // A box narrower than one column still shows one.
    const int columns = (AWidth - 10) / 160;
    // Example: 500 pixels give (500 - 10) / 160 = 3 columns. 100 pixels give 0, which is raised to
    // 1.
    return columns < 1 ? 1 : columns;
}

bool IsExecutableAttachment(const QString& AFileName, const QByteArray& AHead)
{
    static const QStringList exts = {
        QStringLiteral("exe"),  QStringLiteral("com"), QStringLiteral("bat"),      QStringLiteral("cmd"),
        QStringLiteral("msi"),  QStringLiteral("scr"), QStringLiteral("pif"),      QStringLiteral("vbs"),
        QStringLiteral("vbe"),  QStringLiteral("js"),  QStringLiteral("jse"),      QStringLiteral("wsf"),
        QStringLiteral("ps1"),  QStringLiteral("jar"), QStringLiteral("sh"),       QStringLiteral("bash"),
        QStringLiteral("csh"),  QStringLiteral("ksh"), QStringLiteral("zsh"),      QStringLiteral("py"),
        QStringLiteral("pl"),   QStringLiteral("rb"),  QStringLiteral("run"),      QStringLiteral("bin"),
        QStringLiteral("appimage"), QStringLiteral("desktop"), QStringLiteral("lnk"), QStringLiteral("deb"),
        QStringLiteral("rpm"),
    };
    // QFileInfo::suffix is the text after the last dot, so "notes.tar.sh" matches "sh". A name
    // without a dot has an empty suffix and matches nothing.
    if (exts.contains(QFileInfo(AFileName).suffix(), Qt::CaseInsensitive))
        return true;
    // The first bytes catch programs stored under a harmless extension: an ELF header, a DOS "MZ"
    // header or a "#!" interpreter line.
    return AHead.startsWith("\x7f" "ELF") || AHead.startsWith("MZ") || AHead.startsWith("#!");
}
