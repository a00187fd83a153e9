/*
 * Reads an RTF byte stream into a QTextDocument. ReadRtf clears the document and runs a
 * TRtfReader, whose parse loop walks the bytes once, pushing a copy of the current TState at each
 * opening brace and popping it at each closing one. Control words pass through controlWord to
 * keyword, which handles destinations (font table, color table, pictures, dropped groups) first
 * and formatting words in textKeyword after. Text bytes are buffered and decoded with the current
 * font's code page only at flush, which runs before every format or group change, so each run is
 * inserted with the format it was read under. Pictures collect hex or \bin data until their group
 * closes and are then inserted as an image, or as a placeholder when unreadable; the first fault
 * stops the loop, and what was read before it stays in the document.
 */
#include "common/doc/bwRtf.h"

#include <QColor>
#include <QBuffer>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QStringDecoder>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <QUrl>

#include <vector>

#include "common/base/bwLogger.h"
#include "common/doc/bwCharset.h"
#include "common/util/bwSys.h"

// Maps a Windows code page number to a charset name for DecodeCharset. For example, 1251 falls in
// the 1250 to 1258 range and gives "windows-1251"; any number not listed, 0 included, falls back
// to "windows-1252".
QByteArray CodePageCharset(int ACodePage)
{
    switch (ACodePage) {
    case 936: return "GB18030";
    case 950: return "Big5";
    case 932: return "Shift_JIS";
    case 949: return "windows-949";
    case 874: return "windows-874";
    case 437: return "IBM437";
    case 850: return "IBM850";
    case 10000: return "macintosh";
    case 65001: return "UTF-8";
    default:
        if (ACodePage >= 1250 && ACodePage <= 1258)
            return "windows-" + QByteArray::number(ACodePage);
        return "windows-1252";
    }
}

namespace {
// The code page a font's \fcharset stands for; 0 means the document's.
int charsetCodePage(int ACharset)
{
    switch (ACharset) {
    case 128: return 932;
    case 129: return 949;
    case 134: return 936;
    case 136: return 950;
    case 161: return 1253;
    case 162: return 1254;
    case 163: return 1258;
    case 177: return 1255;
    case 178: return 1256;
    case 186: return 1257;
    case 204: return 1251;
    case 222: return 874;
    case 238: return 1250;
    case 2: return 1252;  // symbol fonts: keep the bytes as they are
    default: return 0;
    }
}

// PictInner: a group inside a picture (shape properties, blip ids and the
// like); none of its text or words belong to the picture's data.
enum class TDest { Text, FontTable, ColorTable, Pict, PictInner };

// Formatting and destination of one brace group. parse copies the parent's state at "{" and pops
// it at "}", so a group's changes end with the group.
struct TState {
    QTextCharFormat Char;
    QTextBlockFormat Block;
    int Font = -1;
    int Uc = 1;
    TDest Dest = TDest::Text;
};

// One font table entry, keyed by its \f number in FFonts. CodePage 0 means the document's \ansicpg
// is used.
struct TFont {
    QString Name;
    int CodePage = 0;
};

// Destinations whose text is never part of the document.
bool isSkippedDestination(QByteArrayView AWord)
{
    // Names are compared exactly and case-sensitively, one at a time; a match makes keyword drop
    // the whole group through skipGroup.
    static const char* const words[] = {
        "stylesheet", "info",      "header",     "headerl",    "headerr",   "headerf",       "footer",
        "footerl",    "footerr",   "footerf",    "footnote",   "fldinst",   "objdata",       "listtable",
        "listoverridetable", "rsidtbl", "xmlnstbl", "themedata", "colorschememapping", "latentstyles",
        "datastore",  "generator", "filetbl",    "revtbl",     "pgdsctbl",  "mmathPr",       "nonshppict",
        "template",   "title",     "subject",    "author",     "operator",  "keywords",      "comment",
        "doccomm",    "company",   "buptim",     "creatim",    "printim",   "revtim",        "userprops",
        "ftnsep",     "ftnsepc",   "ftncn",      "aftnsep",    "aftnsepc",  "aftncn",        "annotation",
        "atnid",      "atnauthor", "txe",        "xe",         "tc",        "tcn",           "bkmkstart",
        "bkmkend",    "field_dummy", "pnseclvl", "protusertbl", "wgrffmtfilter", "fchars",  "lchars",
        "passwordhash"};
    for (const char* w : words)
        if (AWord == QByteArrayView(w))
            return true;
    return false;
}

// Control words that stand for one character.
char16_t specialCharacter(QByteArrayView AWord)
{
    // The three space words all map to a plain space. Any word not in this table returns 0, which
    // textKeyword treats as false and so goes on to its other tests.
    static const std::pair<const char*, char16_t> words[] = {
        {"emdash", 0x2014}, {"endash", 0x2013},    {"bullet", 0x2022},    {"lquote", 0x2018},  {"rquote", 0x2019},
        {"ldblquote", 0x201C}, {"rdblquote", 0x201D}, {"emspace", u' '}, {"enspace", u' '}, {"qmspace", u' '}};
    for (const auto& [word, ch] : words)
        if (AWord == QByteArrayView(word))
            return ch;
    return 0;
}

// Lone surrogates (a \uN pair cut apart or a half written alone) become
// U+FFFD, so no stored text ever holds half a pair.
void replaceLoneSurrogates(QString& AText)
{
    // A high surrogate followed by a low one is a valid pair, so the index skips past both halves.
    // Any other surrogate, of either kind, is replaced where it stands.
    for (qsizetype i = 0; i < AText.size(); ++i) {
        const QChar c = AText[i];
        if (c.isHighSurrogate() && i + 1 < AText.size() && AText[i + 1].isLowSurrogate())
            ++i;
        else if (c.isSurrogate())
            AText[i] = QChar::ReplacementCharacter;
    }
}

void warnPicture(const QString& AReason)
{
    // The warning is written only when a logger is set; otherwise the fault is silent, and the
    // placeholder is still inserted.
    if (TbwLogger* log = logger())
        log->Warning("RTF picture shown as a placeholder: %s", {AReason});
}

class TRtfReader {
public:
    TRtfReader(const QByteArray& AData, QTextDocument& ADoc, const TbwRtfLimits& ALimits,
               const TbwRtfPictureSink& APictures)
        : FData(AData), FDoc(ADoc), FCursor(&ADoc), FLimits(ALimits), FPictures(APictures)
    {
    }

    // Returns true only when no error was recorded, and reports that error through AError when it
    // is given. Text still pending and the block format are applied even after a fault, so the
    // partial document keeps its last paragraph.
    bool Run(QString* AError)
    {
        // The check is exact: leading whitespace or a byte-order mark before the brace makes the
        // input be rejected.
        if (!FData.startsWith("{\\rtf")) {
            setError(QStringLiteral("not an RTF document"));
        } else {
            parse();
            if (!FStates.empty()) {
                flush();
                FCursor.setBlockFormat(st().Block);
            }
        }
        if (AError)
            *AError = FError;
        return FError.isEmpty();
    }

private:
    void setError(const QString& AError)
    {
        // Only the first error is kept, and parse stops on it, so a later fault never hides the
        // cause.
        if (FError.isEmpty())
            FError = AError;
    }

    TState& st() { return FStates.back(); }

    // Raw CR and LF bytes are dropped because RTF line breaks carry no meaning; only \par and the
    // like, or a backslash followed by a newline, start a paragraph.
    void parse()
    {
        const qsizetype n = FData.size();
        while (FPos < n && FError.isEmpty()) {
            const char c = FData[FPos];
            // skipGroup pops the state of the group it consumes, so dropping a group opened right
            // after "{\rtf" can empty the stack without any closing brace being seen.
            if (FStates.empty() && FPos > 0)
                return;  // a skipped group took the document's own group with it
            if (c == '{') {
                ++FPos;
                // Pending text is flushed before the push so that it is inserted with the outer
                // group's format, not with the format of the group being opened.
                if (!FStates.empty())
                    flush();
                if (int(FStates.size()) >= FLimits.MaxDepth) {
                    setError(QStringLiteral("groups nested too deep"));
                    return;
                }
                // The new group inherits its parent's format and destination. A group nested in a
                // picture becomes PictInner, so its text is never read as hex picture data.
                FStates.push_back(FStates.empty() ? TState() : st());
                if (st().Dest == TDest::Pict)
                    st().Dest = TDest::PictInner;
                FSkipCount = 0;
            } else if (c == '}') {
                ++FPos;
                endGroup();
                if (FStates.empty())
                    return;  // the document's own group closed: anything after it is not RTF
            } else if (c == '\\') {
                controlWord();
            } else {
                ++FPos;
                if (c != '\r' && c != '\n')
                    character(quint8(c));
            }
        }
        // The error is set only when the data ran out while groups were still open; a loop stopped
        // by another error keeps that error.
        if (FError.isEmpty() && !FStates.empty() && FPos >= n)
            setError(QStringLiteral("document ends inside a group"));
    }

    // Flushes before popping so the group's last text keeps that group's format. Closing the \pict
    // group finishes the picture, and closing a font entry group that had no ";" still stores its
    // name.
    void endGroup()
    {
        flush();
        const TState leaving = st();
        FStates.pop_back();
        FSkipCount = 0;
        if (FStates.empty()) {
            FCursor.setBlockFormat(leaving.Block);
            return;
        }
        if (leaving.Dest == TDest::Pict && st().Dest != TDest::Pict)
            endPicture();
        if (leaving.Dest == TDest::FontTable && !FFontName.isEmpty())
            endFontEntry();
    }

    // Consumes the rest of the current group, its closing brace included,
    // without looking at what it holds.
    void skipGroup()
    {
        // depth starts at 1 for the group that is already open. A backslash consumes the byte
        // after it, so \{ and \} are not counted, and the payload of \bin is skipped whole,
        // because its raw bytes may contain braces.
        flush();
        int depth = 1;
        const qsizetype n = FData.size();
        while (FPos < n) {
            const char c = FData[FPos++];
            if (c == '\\') {
                if (FData.sliced(FPos).startsWith("bin")) {
                    FPos += 3;
                    const qint64 len = number();
                    skipSpace();
                    FPos += qBound<qint64>(0, len, n - FPos);
                } else if (FPos < n) {
                    ++FPos;
                }
            } else if (c == '{') {
                ++depth;
            } else if (c == '}' && --depth == 0) {
                // This pops the state pushed when the skipped group opened; parse then carries on
                // in the parent group.
                FStates.pop_back();
                FSkipCount = 0;
                return;
            }
        }
        // When no closing brace is found, the state is left on the stack and parse stops on this
        // error.
        setError(QStringLiteral("document ends inside a group"));
    }

    // Only the first 10 digits are added up, so the value always fits in qint64; any further
    // digits are consumed and ignored. For example, "12345678901234" gives 1234567890.
    qint64 number()
    {
        bool neg = false;
        if (FPos < FData.size() && FData[FPos] == '-') {
            neg = true;
            ++FPos;
        }
        qint64 v = 0;
        int digits = 0;
        while (FPos < FData.size() && FData[FPos] >= '0' && FData[FPos] <= '9') {
            if (digits++ < 10)
                v = v * 10 + (FData[FPos] - '0');
            ++FPos;
        }
        return neg ? -v : v;
    }

    void skipSpace()
    {
        // Only one space is consumed, as the delimiter of a control word; a second space is text.
        if (FPos < FData.size() && FData[FPos] == ' ')
            ++FPos;
    }

    void controlWord()
    {
        ++FPos;  // the backslash
        if (FPos >= FData.size())
            return;
        const char c = FData[FPos];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) {
            ++FPos;
            controlSymbol(c);
            return;
        }
        const qsizetype start = FPos;
        // Control word names are cut off at 32 letters, and any letters after that are read as
        // text.
        while (FPos < FData.size() && FPos - start < 32
               && ((FData[FPos] >= 'a' && FData[FPos] <= 'z') || (FData[FPos] >= 'A' && FData[FPos] <= 'Z')))
            ++FPos;
        const QByteArray word = FData.mid(start, FPos - start);
        bool hasParam = false;
        qint64 param = 0;
        if (FPos < FData.size() && (FData[FPos] == '-' || (FData[FPos] >= '0' && FData[FPos] <= '9'))) {
            hasParam = true;
            param = number();
        }
        skipSpace();
        // \* applies only to the control word right after it, so the flag is cleared here whatever
        // that word turns out to be.
        const bool ignorable = FIgnorableNext;
        FIgnorableNext = false;
        // The length is bounded to the bytes left in the data. The raw bytes go into the picture
        // when the destination is Pict and are skipped otherwise.
        if (word == "bin") {
            const qint64 len = qBound<qint64>(0, param, FData.size() - FPos);
            if (st().Dest == TDest::Pict)
                FPictData += FData.mid(FPos, len);
            FPos += len;
            return;
        }
        if (word == "u") {
            unicode(int(param));
            return;
        }
        // Any other control word cancels fallback bytes still due, and flushes text so that it is
        // decoded with the old font's charset before a font change.
        FSkipCount = 0;
        flush();
        // Inside a picture only its own data counts: ignorable groups there
        // (\*\picprop, \*\blipuid, ...) are dropped whole.
        if (ignorable && (st().Dest == TDest::Pict || st().Dest == TDest::PictInner)) {
            skipGroup();
            return;
        }
        if (keyword(word, hasParam, param))
            return;
        // An ignorable destination we do not know: its group is dropped.
        if (ignorable)
            skipGroup();
    }

    void controlSymbol(char c)
    {
        switch (c) {
        case '\'': {
            // Needs both hex digits in the data. A pair that is not valid hex is consumed and
            // yields nothing.
            if (FPos + 2 <= FData.size()) {
                const int hi = HexDigitValue(FData[FPos]);
                const int lo = HexDigitValue(FData[FPos + 1]);
                FPos += 2;
                if (hi >= 0 && lo >= 0)
                    character(quint8(hi * 16 + lo));
            }
            return;
        }
        case '*':
            FIgnorableNext = true;
            return;
        case '\\':
        case '{':
        case '}':
            character(quint8(c));
            return;
        case '~':
            textChar(QChar::Nbsp);
            return;
        case '_':
            textChar(QChar(0x2011));
            return;
        case '\r':
        case '\n':
            // A backslash before a line break ends the paragraph, but only in body text.
            if (st().Dest == TDest::Text) {
                flush();
                paragraph();
            }
            return;
        default:
            return;  // \- optional hyphen, \: index entries, ...
        }
    }

    // A byte of text in the current destination.
    void character(quint8 AByte)
    {
        if (FSkipCount > 0) {
            --FSkipCount;
            return;
        }
        switch (st().Dest) {
        case TDest::Text:
            // Bytes are only gathered here and decoded together at flush, so a character that
            // spans two \'xx escapes in a multibyte code page such as Shift_JIS decodes as one
            // character.
            FBytes += char(AByte);
            break;
        case TDest::FontTable:
            if (AByte == ';')
                endFontEntry();
            else
                FFontName += char(AByte);
            break;
        case TDest::ColorTable:
            if (AByte == ';') {
                // A ";" ends a color entry. An entry that had no color word before it is stored as
                // an invalid QColor, which \cf and \cb later read as the automatic color and clear
                // the format.
                FColors.append(FColorSet ? FColor : QColor());
                FColor = QColor(0, 0, 0);
                FColorSet = false;
            }
            break;
        case TDest::Pict: {
            // Picture hex data is read two digits to a byte, and any non-hex bytes in between are
            // ignored. For example, "8 9" gives the byte 0x89.
            const int v = HexDigitValue(char(AByte));
            if (v >= 0) {
                if (FPictNibble < 0) {
                    FPictNibble = v;
                } else {
                    FPictData += char(FPictNibble * 16 + v);
                    FPictNibble = -1;
                }
            }
            break;
        }
        case TDest::PictInner:
            break;
        }
    }

    void textChar(QChar AChar)
    {
        if (st().Dest != TDest::Text)
            return;
        // The bytes buffered so far are decoded first so that the text stays in the order it was
        // read.
        flushBytes();
        FText += AChar;
    }

    void unicode(int AValue)
    {
        if (st().Dest == TDest::Text) {
            flushBytes();
            FText += QChar(char16_t(AValue < 0 ? AValue + 65536 : AValue));
        } else if (st().Dest == TDest::FontTable) {
            FFontUnicode = true;
            FFontName += QString(QChar(char16_t(AValue < 0 ? AValue + 65536 : AValue))).toUtf8();
        }
        FSkipCount = st().Uc;
    }

    QByteArray currentCharset() const
    {
        int cp = 0;
        // The font comes from the innermost group. An unknown font or a font with code page 0 uses
        // the document's \ansicpg, which is 1252 by default.
        const auto it = FFonts.constFind(FStates.back().Font);
        if (it != FFonts.cend())
            cp = it->CodePage;
        return CodePageCharset(cp ? cp : FAnsiCodePage);
    }

    void flushBytes()
    {
        if (FBytes.isEmpty())
            return;
        FText += DecodeCharset(FBytes, currentCharset());
        FBytes.clear();
    }

    void flush()
    {
        flushBytes();
        if (FText.isEmpty())
            return;
        replaceLoneSurrogates(FText);
        // The text is inserted with the current group's character format. That is why every format
        // change and every brace flushes first.
        FCursor.insertText(FText, st().Char);
        FText.clear();
    }

    void paragraph()
    {
        // The block being ended takes the format in effect at \par, and the new block starts with
        // the same block and character formats.
        FCursor.setBlockFormat(st().Block);
        FCursor.insertBlock(st().Block, st().Char);
    }

    void endFontEntry()
    {
        // When no \f came before the entry, its name is dropped.
        if (FFontNum >= 0) {
            TFont& f = FFonts[FFontNum];
            const QByteArray charset = CodePageCharset(f.CodePage ? f.CodePage : FAnsiCodePage);
            f.Name = (FFontUnicode ? QString::fromUtf8(FFontName) : DecodeCharset(FFontName, charset)).trimmed();
        }
        FFontName.clear();
        FFontUnicode = false;
    }

    void setFont(int AFont)
    {
        st().Font = AFont;
        const auto it = FFonts.constFind(AFont);
        // The font number is recorded even when the font is unknown, for charset lookup. The
        // family is changed only when the table named that font.
        if (it != FFonts.cend() && !it->Name.isEmpty())
            st().Char.setFontFamilies({it->Name});
    }

    QColor colorAt(qint64 AIndex) const
    {
        return AIndex >= 0 && AIndex < FColors.size() ? FColors[AIndex] : QColor();
    }

    void startPicture()
    {
        st().Dest = TDest::Pict;
        FPictData.clear();
        FPictNibble = -1;
        FPictKind = 0;
        FPictGoalW = FPictGoalH = 0;
        FPictScaleX = FPictScaleY = 100;
    }

    // The resource name of the picture's bytes in the document, or "".
    QString addPicture(const QByteArray& AData, QSize* ASize)
    {
        // The bytes must decode as an image before any name is made. An empty name tells
        // endPicture that the document did not take the picture.
        QImage img;
        if (!img.loadFromData(AData) || img.isNull())
            return QString();
        *ASize = img.size();
        // When a picture sink is given, it decides the name and where the bytes are stored, and no
        // resource is added here.
        if (FPictures)
            return FPictures(AData);
        const QString name = QStringLiteral("rtfpict:%1").arg(++FPictCount);
        FDoc.addResource(QTextDocument::ImageResource, QUrl(name), img);
        return name;
    }

    // Why the picture's data cannot be shown, or "" when it can.
    QString pictureFault() const
    {
        if (FPictKind == 0)
            return QStringLiteral("unsupported picture format");
        if (FPictData.isEmpty())
            return QStringLiteral("picture without data");
        // The const_cast only satisfies QBuffer's pointer parameter; the buffer is opened
        // read-only.
        QBuffer buffer(const_cast<QByteArray*>(&FPictData));
        buffer.open(QIODevice::ReadOnly);
        QImageReader reader(&buffer, FPictKind == 1 ? "PNG" : "JPEG");
        // The format is taken from \pngblip or \jpegblip and not guessed from the bytes. Data that
        // does not match its declared kind is therefore reported as a fault.
        reader.setDecideFormatFromContent(false);
        if (!reader.canRead())
            return QStringLiteral("%1 data not readable: %2")
                .arg(FPictKind == 1 ? QLatin1String("PNG") : QLatin1String("JPEG"), reader.errorString());
        const QImage img = reader.read();
        if (img.isNull())
            return QStringLiteral("%1 data not decodable: %2")
                .arg(FPictKind == 1 ? QLatin1String("PNG") : QLatin1String("JPEG"), reader.errorString());
        return QString();
    }

    void endPicture()
    {
        QString fault = pictureFault();
        QSize size;
        QString name;
        if (fault.isEmpty()) {
            name = addPicture(FPictData, &size);
            if (name.isEmpty())
                fault = QStringLiteral("the document did not take the picture");
        }
        if (!fault.isEmpty()) {
            warnPicture(fault);
            // The placeholder goes through the same path, so a picture sink receives the
            // placeholder bytes too. If even those are refused, nothing is inserted.
            name = addPicture(RtfPicturePlaceholder(), &size);
            if (name.isEmpty())
                return;
        }
        QTextImageFormat f;
        f.setName(name);
        // Goal sizes are twips; at 96 dots per inch a pixel is 15 twips.
        double w = FPictGoalW > 0 ? FPictGoalW / 15.0 : size.width();
        double h = FPictGoalH > 0 ? FPictGoalH / 15.0 : size.height();
        w = w * FPictScaleX / 100.0;
        h = h * FPictScaleY / 100.0;
        // Sizes that are not positive or are 100000 pixels or more are not set, and the image
        // keeps its natural size.
        if (w > 0 && h > 0 && w < 100000 && h < 100000) {
            f.setWidth(w);
            f.setHeight(h);
        }
        // The picture is placed only when its parent group is body text.
        if (st().Dest == TDest::Text)
            FCursor.insertImage(f);
    }

    // Handles a known control word; false for one the reader does not know.
    bool keyword(const QByteArray& AWord, bool AHasParam, qint64 AParam)
    {
        TState& s = st();
        // Inside a picture's inner groups, every control word is accepted and ignored.
        if (s.Dest == TDest::PictInner)
            return true;
        // A word with no parameter, or with one other than 0, switches its property on, so \b
        // turns bold on and \b0 turns it off.
        const bool on = !AHasParam || AParam != 0;
        // Clamping the parameter to plus or minus one billion keeps the conversion to int and the
        // later arithmetic in range.
        const int p = int(qBound<qint64>(-1000000000LL, AParam, 1000000000LL));
        // Destinations first: they apply whatever the current destination.
        if (AWord == "fonttbl") {
            s.Dest = TDest::FontTable;
            FFontNum = -1;
            return true;
        }
        if (AWord == "colortbl") {
            s.Dest = TDest::ColorTable;
            return true;
        }
        if (AWord == "pict") {
            startPicture();
            return true;
        }
        // These words introduce groups whose content is read as ordinary document content. Field
        // results are shown because \fldinst is in the skipped list.
        if (AWord == "shppict" || AWord == "rtf" || AWord == "fldrslt" || AWord == "result")
            return true;
        if (isSkippedDestination(AWord)) {
            skipGroup();
            return true;
        }
        if (AWord == "ansicpg") {
            FAnsiCodePage = p;
            return true;
        }
        if (AWord == "uc") {
            s.Uc = qBound(0, p, 10);
            return true;
        }
        switch (s.Dest) {
        case TDest::FontTable:
            if (AWord == "f") {
                FFontNum = p;
                // Looking up the number creates the entry, so a font with no name still exists and
                // can carry a charset.
                FFonts[p];
            } else if (AWord == "fcharset" && FFontNum >= 0) {
                FFonts[FFontNum].CodePage = charsetCodePage(p);
            } else if (AWord == "cpg" && FFontNum >= 0) {
                FFonts[FFontNum].CodePage = p;
            }
            // Every control word in the font table is reported as handled, so \* words there are
            // never skipped through skipGroup.
            return true;
        case TDest::ColorTable:
            if (AWord == "red")
                FColor.setRed(qBound(0, p, 255));
            else if (AWord == "green")
                FColor.setGreen(qBound(0, p, 255));
            else if (AWord == "blue")
                FColor.setBlue(qBound(0, p, 255));
            // The flag is set by any control word in the table, known or not.
            FColorSet = true;
            return true;
        case TDest::Pict:
            if (AWord == "pngblip")
                FPictKind = 1;
            else if (AWord == "jpegblip")
                FPictKind = 2;
            else if (AWord == "picwgoal")
                FPictGoalW = qMax(0, p);
            else if (AWord == "pichgoal")
                FPictGoalH = qMax(0, p);
            else if (AWord == "picscalex")
                FPictScaleX = qBound(1, p, 1000);
            else if (AWord == "picscaley")
                FPictScaleY = qBound(1, p, 1000);
            return true;
        case TDest::Text:
        case TDest::PictInner:
            break;
        }
        // Words not handled above fall through to formatting. A false result lets controlWord skip
        // a group marked with \*.
        return textKeyword(AWord, on, p);
    }

    bool textKeyword(const QByteArray& AWord, bool AOn, int AParam)
    {
        TState& s = st();
        QTextCharFormat& cf = s.Char;
        QTextBlockFormat& bf = s.Block;
        // Section, page and row breaks all become plain paragraph breaks, and cells become tabs.
        if (AWord == "par" || AWord == "sect" || AWord == "page" || AWord == "row") {
            paragraph();
        } else if (AWord == "line") {
            textChar(QChar::LineSeparator);
        } else if (AWord == "tab" || AWord == "cell" || AWord == "nestcell") {
            textChar(QLatin1Char('\t'));
        } else if (const char16_t special = specialCharacter(AWord)) {
            textChar(QChar(special));
        } else if (AWord == "deff") {
            FDefaultFont = AParam;
        } else if (AWord == "plain") {
            // \plain resets the character format and then applies the \deff font, so the family
            // and charset return to the document default.
            cf = QTextCharFormat();
            setFont(FDefaultFont);
        } else if (AWord == "b") {
            cf.setFontWeight(AOn ? QFont::Bold : QFont::Normal);
        } else if (AWord == "i") {
            cf.setFontItalic(AOn);
        } else if (AWord == "ul") {
            cf.setFontUnderline(AOn);
        } else if (AWord == "ulnone") {
            cf.setFontUnderline(false);
        } else if (AWord == "strike") {
            cf.setFontStrikeOut(AOn);
        } else if (AWord == "fs") {
            // \fs is given in half-points: 24 gives 12 points. Values outside 1..3276 leave the
            // size unchanged.
            if (AParam > 0 && AParam <= 3276)
                cf.setFontPointSize(AParam / 2.0);
        } else if (AWord == "f") {
            setFont(AParam);
        } else if (AWord == "cf") {
            const QColor c = colorAt(AParam);
            if (c.isValid())
                cf.setForeground(c);
            else
                cf.clearForeground();
        } else if (AWord == "cb" || AWord == "highlight" || AWord == "chcbpat") {
            const QColor c = colorAt(AParam);
            if (c.isValid())
                cf.setBackground(c);
            else
                cf.clearBackground();
        } else if (AWord == "super") {
            cf.setVerticalAlignment(QTextCharFormat::AlignSuperScript);
        } else if (AWord == "sub") {
            cf.setVerticalAlignment(QTextCharFormat::AlignSubScript);
        } else if (AWord == "nosupersub") {
            cf.setVerticalAlignment(QTextCharFormat::AlignNormal);
        } else if (AWord == "pard") {
            // \pard resets the block format only; the character format is kept.
            bf = QTextBlockFormat();
        } else if (AWord == "ql") {
            bf.setAlignment(Qt::AlignLeft);
        } else if (AWord == "qc") {
            bf.setAlignment(Qt::AlignHCenter);
        } else if (AWord == "qr") {
            bf.setAlignment(Qt::AlignRight);
        } else if (AWord == "qj") {
            bf.setAlignment(Qt::AlignJustify);
        } else if (AWord == "li") {
            // Indents and spacing are in twips, divided by 15 for pixels at 96 dots per inch. For
            // example, \li720 gives 48.
            bf.setLeftMargin(AParam / 15.0);
        } else if (AWord == "ri") {
            bf.setRightMargin(AParam / 15.0);
        } else if (AWord == "fi") {
            bf.setTextIndent(AParam / 15.0);
        } else if (AWord == "sb") {
            bf.setTopMargin(AParam / 15.0);
        } else if (AWord == "sa") {
            bf.setBottomMargin(AParam / 15.0);
        } else {
            return false;
        }
        return true;
    }

    // The data is held by reference, so it must outlive the reader; ReadRtf keeps it alive for the
    // whole run.
    const QByteArray& FData;
    QTextDocument& FDoc;
    QTextCursor FCursor;
    const TbwRtfLimits& FLimits;
    const TbwRtfPictureSink& FPictures;
    qsizetype FPos = 0;
    QString FError;
    std::vector<TState> FStates;
    int FSkipCount = 0;
    bool FIgnorableNext = false;
    // Raw text bytes not yet decoded. FText holds decoded text not yet inserted, and FBytes is
    // always decoded and added to FText first.
    QByteArray FBytes;
    QString FText;
    // The \ansicpg code page, used for any font whose entry has no code page.
    int FAnsiCodePage = 1252;
    int FDefaultFont = 0;
    QHash<int, TFont> FFonts;
    // The \f number of the font table entry being read, or -1 before the first one.
    int FFontNum = -1;
    QByteArray FFontName;
    bool FFontUnicode = false;
    QList<QColor> FColors;
    // The color entry being built. It resets to black after each ";".
    QColor FColor = QColor(0, 0, 0);
    bool FColorSet = false;
    QByteArray FPictData;
    // The first hex digit of a byte not yet complete, or -1 when there is none.
    int FPictNibble = -1;
    int FPictKind = 0;  // 1 PNG, 2 JPEG
    int FPictGoalW = 0, FPictGoalH = 0, FPictScaleX = 100, FPictScaleY = 100;
    int FPictCount = 0;
};
}  // namespace

// The document is cleared first, so the reader's cursor starts at an empty document and the result
// holds only this RTF.
bool ReadRtf(const QByteArray& ARtf, QTextDocument& ADoc, QString* AError, const TbwRtfLimits& ALimits,
             const TbwRtfPictureSink& APictures)
{
    ADoc.clear();
    TRtfReader reader(ARtf, ADoc, ALimits, APictures);
    return reader.Run(AError);
}

QByteArray RtfPicturePlaceholder()
{
    // The placeholder is built once on first use, and later calls return the same bytes.
    static const QByteArray png = [] {
        // A grey frame with a cross: plainly a picture that is missing.
        QImage img(32, 32, QImage::Format_ARGB32);
        img.fill(QColor(0xEE, 0xEE, 0xEE));
        {
            QPainter p(&img);
            p.setPen(QColor(0x99, 0x99, 0x99));
            p.drawRect(0, 0, 31, 31);
            p.drawLine(0, 0, 31, 31);
            p.drawLine(0, 31, 31, 0);
        }
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        img.save(&buffer, "PNG");
        return bytes;
    }();
    return png;
}
