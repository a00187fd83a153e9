#include "editor/extfile/tsExtFileInfo.h"

#include "common/util/bwSys.h"

QString CleanStoredFileName(const QString& AStoredName)
{
    QString name = AStoredName;
    const qsizetype cut = std::max(name.lastIndexOf(u'/'), name.lastIndexOf(u'\\'));
    if (cut >= 0)
        name = name.mid(cut + 1);
    for (QChar& ch : name)
        if (ch.unicode() < 32 || ch.unicode() == 127)
            ch = u'_';
    bool onlyDots = true;
    for (QChar ch : name)
        onlyDots = onlyDots && ch == u'.';
    return onlyDots ? QString() : name;
}

QString ExtTempFileName(const QString& AStoredName)
{
    return TempCopyName(CleanStoredFileName(AStoredName));
}

void HexPreview(const QByteArray& AData, QString& AHex, QString& AChars)
{
    AHex.clear();
    AChars.clear();
    const int count = int(std::min<qsizetype>(AData.size(), CHexPreviewSize));
    for (int line = 0; line < count; line += 16) {
        AHex += QStringLiteral("%1h  ").arg(line, 2, 16, QLatin1Char('0'));
        for (int i = line; i < std::min(line + 16, count); ++i) {
            const uchar byte = uchar(AData.at(i));
            AHex += QStringLiteral("%1 ").arg(byte, 2, 16, QLatin1Char('0'));
            AChars += byte >= 32 ? QChar(byte) : QChar(u'.');
        }
        AHex += QStringLiteral("\r\n");
        AChars += QStringLiteral("\r\n");
    }
}

bool MayRunStoredProgram(bool AIsNotebase, bool AChosenThisSession)
{
    return AIsNotebase || AChosenThisSession;
}
