#include "editor/extfile/tsExtFileInfo.h"

#include <QStringDecoder>

#include "common/doc/bwCharset.h"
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

namespace {

// AData without a UTF-8 sequence cut short at its end, so that a sample
// taken from the start of a UTF-8 file still reads as valid UTF-8.
QByteArray WithoutCutUtf8Tail(const QByteArray& AData)
{
    for (qsizetype back = 1; back <= std::min<qsizetype>(4, AData.size()); ++back) {
        const uchar byte = uchar(AData.at(AData.size() - back));
        if ((byte & 0xC0) == 0x80)
            continue;  // a continuation byte: its lead lies further back
        const int needed = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        return needed > back ? AData.left(AData.size() - back) : AData;
    }
    return AData;
}

// Whether a text holds control codes that text files do not: any zero, or
// more than one in a hundred other controls.
bool LooksBinary(QStringView AText)
{
    qsizetype controls = 0;
    for (const QChar ch : AText) {
        if (ch.isNull())
            return true;
        const bool textControl = ch == u'\t' || ch == u'\n' || ch == u'\r' || ch == u'\f' || ch == u'\v'
                                 || ch == u'\x1b';
        controls += ch.category() == QChar::Other_Control && !textControl;
    }
    return controls * 100 > AText.size();
}

// The charset AData reads in, or empty when it is no text. Binary data can
// pass for UTF-16 (zeros in every other byte) or for a legacy charset, so the
// guess must also decode to text without stray control codes.
QByteArray PreviewCharset(const QByteArray& AData)
{
    const QByteArray bom = CharsetFromBom(AData);
    if (!bom.isEmpty())
        return bom;
    const QByteArray whole = WithoutCutUtf8Tail(AData);
    const QByteArray charset = DetectCharset(whole);
    return LooksBinary(DecodeCharset(whole, charset)) ? QByteArray() : charset;
}

// Whether a character stands for itself in a one-line preview.
bool Shows(QChar ACh)
{
    switch (ACh.category()) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Other_Surrogate:
    case QChar::Other_NotAssigned:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return false;
    default:
        return ACh != QChar::ReplacementCharacter;
    }
}

// Per line of 16 bytes, the characters that begin in it.
QStringList PreviewLines(const QByteArray& AHead, const QByteArray& ACharset)
{
    QStringList lines((AHead.size() + 15) / 16);
    if (ACharset.isEmpty()) {
        for (qsizetype i = 0; i < AHead.size(); ++i) {
            const uchar byte = uchar(AHead.at(i));
            lines[i / 16] += byte >= 0x20 && byte < 0x7F ? QChar(byte) : QChar(u'.');
        }
        return lines;
    }
    // Byte by byte, so that each character is put on the line of its first
    // byte; a character cut off by the end of the preview is left out.
    QStringDecoder decoder(DecoderName(ACharset).constData());
    qsizetype start = 0;
    for (qsizetype i = 0; i < AHead.size(); ++i) {
        const QString out = decoder.decode(QByteArrayView(AHead.constData() + i, 1));
        if (out.isEmpty())
            continue;
        QString& line = lines[start / 16];
        for (qsizetype c = 0; c < out.size(); ++c) {
            const QChar ch = out.at(c);
            if (ch.isHighSurrogate() && c + 1 < out.size() && out.at(c + 1).isLowSurrogate()) {
                line += QStringView(out).mid(c, 2);
                ++c;
            } else {
                line += Shows(ch) ? ch : QChar(u'.');
            }
        }
        start = i + 1;
    }
    return lines;
}

}  // namespace

void HexPreview(const QByteArray& AData, QString& AHex, QString& AChars)
{
    AHex.clear();
    AChars.clear();
    const QByteArray head = AData.left(CHexPreviewSize);
    for (qsizetype line = 0; line < head.size(); line += 16) {
        AHex += QStringLiteral("%1h  ").arg(line, 2, 16, QLatin1Char('0'));
        for (qsizetype i = line; i < std::min<qsizetype>(line + 16, head.size()); ++i)
            AHex += QStringLiteral("%1 ").arg(uchar(head.at(i)), 2, 16, QLatin1Char('0'));
        AHex += QStringLiteral("\r\n");
    }
    if (head.isEmpty())
        return;
    for (const QString& line : PreviewLines(head, PreviewCharset(AData.left(CPreviewSampleSize))))
        AChars += line + QStringLiteral("\r\n");
}

bool MayRunStoredProgram(bool AIsNotebase, bool AChosenThisSession)
{
    return AIsNotebase || AChosenThisSession;
}
