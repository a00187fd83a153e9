// The RTF reader: code pages, Unicode, formatting, pictures, skipped groups
// and what it does with broken or hostile input; rich-text document helpers.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>
#include <QImage>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFragment>
#include <QTextImageFormat>

#include "support/TestSupport.h"
#include "common/base/bwExc.h"
#include "common/base/bwLogger.h"
#include "common/doc/bwRichView.h"
#include "common/doc/bwRtf.h"

namespace {
QByteArray fixture(const char* AName)
{
    return ReadWholeFile(QStringLiteral(VB_TEST_DATA_DIR "/doc/") + QLatin1String(AName));
}

// The fragment holding AText, its format when found.
bool formatOf(const QTextDocument& ADoc, const QString& AText, QTextCharFormat* AFormat)
{
    // Fragments split wherever the format changes, so the first fragment that contains AText gives
    // its format; AFormat is left untouched when no fragment matches.
    for (QTextBlock b = ADoc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().text().contains(AText)) {
                *AFormat = it.fragment().charFormat();
                return true;
            }
    return false;
}

// Collects the image formats in document order, one for each image fragment.
QList<QTextImageFormat> imagesOf(const QTextDocument& ADoc)
{
    QList<QTextImageFormat> out;
    for (QTextBlock b = ADoc.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                out.append(it.fragment().charFormat().toImageFormat());
    return out;
}
}  // namespace

TEST(DocRtf, ChineseCodePageTextPictureAndSkippedGroups)
{
    QTextDocument doc;
    QString error;
    ASSERT_TRUE(ReadRtf(fixture("chinese.rtf"), doc, &error)) << error.toStdString();
    const QString text = doc.toPlainText();
    // U+FFFC marks where the picture sits; text from skipped groups must not appear anywhere in
    // the output.
    EXPECT_EQ(text.toStdString(), QStringLiteral("中文笔记 and bold red\n\uFFFC\n中文 done\n").toStdString());
    EXPECT_FALSE(text.contains("secret"));
    EXPECT_FALSE(text.contains("Hand made"));

    QTextCharFormat f;
    ASSERT_TRUE(formatOf(doc, QStringLiteral("中文笔记"), &f));
    // The font family comes from the font table entry that the text selects, here a Chinese font
    // name.
    EXPECT_EQ(f.fontFamilies().toStringList(), QStringList{QStringLiteral("宋体")});
    EXPECT_EQ(f.fontPointSize(), 12.0);
    ASSERT_TRUE(formatOf(doc, QStringLiteral("bold"), &f));
    EXPECT_EQ(f.fontWeight(), QFont::Bold);
    EXPECT_EQ(f.fontFamilies().toStringList(), QStringList{QStringLiteral("Arial")});
    ASSERT_TRUE(formatOf(doc, QStringLiteral("red"), &f));
    EXPECT_EQ(f.foreground().color(), QColor(255, 0, 0));
    // The red text is not bold: bold set on the earlier text does not carry over to it.
    EXPECT_NE(f.fontWeight(), QFont::Bold);

    const QList<QTextImageFormat> images = imagesOf(doc);
    ASSERT_EQ(images.size(), 1);
    // Picture goal sizes are in twips, at 15 twips per unit: 90 twips gives 6, and a height of 4
    // matches 60 twips.
    EXPECT_EQ(images[0].width(), 6.0);  // 90 twips
    EXPECT_EQ(images[0].height(), 4.0);
    // The decoded picture is stored as a document resource under the image format's name.
    const QImage img = doc.resource(QTextDocument::ImageResource, QUrl(images[0].name())).value<QImage>();
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.size(), QSize(3, 2));
    EXPECT_EQ(img.pixelColor(1, 1), QColor(255, 0, 0));
}

TEST(DocRtf, TextOfSmallDocuments)
{
    struct TCase {
        const char* Name;
        QByteArray Rtf;
        QString Text;
    };
    const TCase cases[] = {
        {"windows-1252 by default", "{\\rtf1\\ansi caf\\'e9}", QStringLiteral("café")},
        {"code page of the font beats the document's",
         "{\\rtf1\\ansi\\ansicpg1252{\\fonttbl{\\f1\\fcharset204 X;}}\\f1 \\'c4\\'e0}", QStringLiteral("Да")},
        {"multi-byte characters split across escapes",
         "{\\rtf1\\ansi\\ansicpg936 \\'d6\\'d0{\\b \\'ce\\'c4}}", QStringLiteral("中文")},
        {"\\uN skips \\uc characters", "{\\rtf1\\uc2\\u20013\\'d6\\'d0\\u-2370??x}",
         QStringLiteral("中\uF6BEx")},
        {"\\uc0 skips nothing", "{\\rtf1\\uc0\\u65 B}", QStringLiteral("AB")},
        {"\\uc is group scoped", "{\\rtf1{\\uc0 \\u65}\\u66 xy}", QStringLiteral("ABy")},
        {"escapes and special characters", "{\\rtf1 a\\{b\\}c\\\\d\\~e\\tab f\\line g\\emdash}",
         QStringLiteral("a{b}c\\d\u00A0e\tf\u2028g\u2014")},
        {"paragraphs", "{\\rtf1 one\\par two\\par\r\nthree}", QStringLiteral("one\ntwo\nthree")},
        {"unknown ignorable group skipped with nested groups",
         "{\\rtf1 a{\\*\\foo {b}{\\bin2 }}}}c}", QStringLiteral("ac")},
        {"known destinations skipped", "{\\rtf1{\\info{\\title T}}{\\stylesheet{\\s0 Normal;}}x}",
         QStringLiteral("x")},
        {"field result kept, instruction dropped",
         "{\\rtf1{\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt link}}}", QStringLiteral("link")},
        {"table cells and rows", "{\\rtf1\\trowd a\\cell b\\cell\\row c}", QStringLiteral("a\tb\t\nc")},
        {"\\u0 keeps its place", "{\\rtf1 a\\u0 ?b}", QStringLiteral("a") + QChar(0) + QStringLiteral("b")},
        {"surrogate pair from two \\uN", "{\\rtf1 a\\u-10179?\\u-8704?b}", QStringLiteral("a\U0001F600b")},
        {"lone high surrogate", "{\\rtf1 a\\u55357?b}", QStringLiteral("a\uFFFDb")},
        {"lone low surrogate", "{\\rtf1 a\\u56832?b}", QStringLiteral("a\uFFFDb")},
        {"high surrogate before a pair", "{\\rtf1 \\u55357?\\u55357?\\u56832?}", QStringLiteral("\uFFFD\U0001F600")},
        {"pair cut by a group", "{\\rtf1 \\u55357?{\\b x}\\u56832?}", QStringLiteral("\uFFFDx\uFFFD")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QTextDocument doc;
        QString error;
        EXPECT_TRUE(ReadRtf(c.Rtf, doc, &error)) << error.toStdString();
        // toRawText keeps the U+2028 line separator and the NUL character; only paragraph
        // separators are turned into "\n" for the comparison.
        EXPECT_EQ(doc.toRawText().replace(QChar::ParagraphSeparator, QLatin1Char('\n')), c.Text);
    }
}

namespace {
// Encodes the image into an in-memory buffer in the given format, such as "PNG" or "JPEG".
QByteArray encoded(const QImage& AImage, const char* AFormat)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    AImage.save(&buffer, AFormat);
    return bytes;
}

// Picture groups as word processors write them: shape properties and a blip
// id (both hex-looking) before the picture's own data.
const char* const PicProp = "{\\*\\picprop\\shplid1025{\\sp{\\sn shapeType}{\\sv 75}}"
                            "{\\sp{\\sn fFlipH}{\\sv 0}}{\\sp{\\sn pibName}{\\sv deadbeef.png}}"
                            "{\\sp{\\sn fLayoutInCell}{\\sv 1}}}";
// A blip id made only of hex digits, so the reader must not mistake it for picture data.
const char* const BlipUid = "{\\*\\blipuid a4228840c3a8ea7fd5b2ad0c1e1a9b2f}";
}  // namespace

TEST(DocRtf, PicturesKeepTheirOwnBytesPastPropertyGroups)
{
    QImage image(5, 3, QImage::Format_RGB32);
    image.fill(QColor(0, 0, 255));
    const QByteArray png = encoded(image, "PNG");
    const QByteArray jpeg = encoded(image, "JPEG");
    struct TCase {
        const char* Name;
        QByteArray Rtf;
        QByteArray Picture;
    };
    // Builds a document with the picture inside shppict and a metafile fallback inside nonshppict,
    // between the texts x and y; a goal width of 75 twips gives an expected width of 5.
    auto pict = [](const QByteArray& AInner, const char* AKind, const QByteArray& AData) {
        return "{\\rtf1\\ansi x{\\*\\shppict{\\pict" + AInner + "\\picw79\\pich53\\picwgoal75\\pichgoal45\\"
               + QByteArray(AKind) + "\\bliptag-1541170112 " + AData + "}}{\\nonshppict{\\pict\\wmetafile8 0102}}y}";
    };
    const TCase cases[] = {
        {"PNG after shape properties", pict(PicProp, "pngblip", png.toHex()), png},
        {"PNG after a blip id", pict(BlipUid, "pngblip", png.toHex()), png},
        {"JPEG after both", pict(QByteArray(PicProp) + BlipUid, "jpegblip", jpeg.toHex()), jpeg},
        {"JPEG with the id after the kind", pict(PicProp, "jpegblip", QByteArray(BlipUid) + jpeg.toHex()), jpeg},
        {"binary PNG after both", pict(QByteArray(PicProp) + BlipUid, "pngblip",
                                       "\\bin" + QByteArray::number(png.size()) + " " + png), png},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QList<QByteArray> taken;
        QTextDocument doc;
        QString error;
        // The sink receives the picture bytes and returns the resource name the document uses for
        // them; here the names are numbered in the order the sink is called.
        ASSERT_TRUE(ReadRtf(c.Rtf, doc, &error, TbwRtfLimits(), [&](const QByteArray& AData) {
            taken.append(AData);
            return QStringLiteral("pic:%1").arg(taken.size());
        })) << error.toStdString();
        // Exactly one call: the nonshppict fallback never reaches the sink.
        ASSERT_EQ(taken.size(), 1);
        EXPECT_EQ(taken[0], c.Picture) << "the picture's bytes exactly, nothing of its property groups";
        const QList<QTextImageFormat> images = imagesOf(doc);
        ASSERT_EQ(images.size(), 1);
        EXPECT_EQ(images[0].name(), QStringLiteral("pic:1"));
        EXPECT_EQ(images[0].width(), 5.0);  // 75 twips
        EXPECT_EQ(doc.toPlainText(), QStringLiteral("x\uFFFCy"));

        QTextDocument own;  // without a sink the reader keeps decoded pictures itself
        ReadRtf(c.Rtf, own);
        const QList<QTextImageFormat> ownImages = imagesOf(own);
        ASSERT_EQ(ownImages.size(), 1);
        const QImage shown = own.resource(QTextDocument::ImageResource, QUrl(ownImages[0].name())).value<QImage>();
        EXPECT_EQ(shown.size(), QSize(5, 3));
    }
}

TEST(DocRtf, UnreadablePicturesAreLoggedAndShownAsPlaceholders)
{
    struct TCase {
        const char* Name;
        QByteArray Rtf;
        const char* Reason;
    };
    const TCase cases[] = {
        {"damaged PNG", "{\\rtf1 a{\\pict\\pngblip\\picwgoal300\\pichgoal150 89504e470d0a1a0a0000}b}", "PNG data"},
        {"damaged JPEG", "{\\rtf1 a{\\pict\\jpegblip ffd8ffe000104a46}b}", "JPEG data"},
        {"metafile", "{\\rtf1 a{\\pict\\wmetafile8\\picwgoal300\\pichgoal150 0100090000}b}",
         "unsupported picture format"},
    };
    const QString logFile = logger()->LogFileName();
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Reasons are counted before the read, so earlier log entries don't matter and each case
        // must add exactly one.
        const int before = QString::fromUtf8(ReadWholeFile(logFile)).count(QLatin1String(c.Reason));
        QList<QByteArray> taken;
        QTextDocument doc;
        EXPECT_TRUE(ReadRtf(c.Rtf, doc, nullptr, TbwRtfLimits(), [&](const QByteArray& AData) {
            taken.append(AData);
            return QStringLiteral("pic:%1").arg(taken.size());
        }));
        EXPECT_EQ(QString::fromUtf8(ReadWholeFile(logFile)).count(QLatin1String(c.Reason)), before + 1);
        ASSERT_EQ(taken.size(), 1);
        // A picture that cannot be read reaches the sink as placeholder bytes, so the document
        // still shows an image where it was.
        EXPECT_EQ(taken[0], RtfPicturePlaceholder());
        EXPECT_EQ(doc.toPlainText(), QStringLiteral("a\uFFFCb"));
        const QList<QTextImageFormat> images = imagesOf(doc);
        ASSERT_EQ(images.size(), 1);
        // The damaged JPEG gives no goal size, so its width is not checked; the others declare 300
        // twips, and 300 / 15 = 20.
        if (QByteArray(c.Name) != "damaged JPEG")
            EXPECT_EQ(images[0].width(), 20.0) << "the placeholder takes the picture's place";
    }
    // The placeholder bytes must decode to an image of their own.
    EXPECT_FALSE(QImage::fromData(RtfPicturePlaceholder()).isNull());
}

TEST(DocRtf, ParagraphFormatsApplyToTheirParagraphs)
{
    QTextDocument doc;
    // \pard resets the paragraph format, and \qr written after the word "right" still applies to
    // that whole paragraph; \li300 gives a margin of 300 / 15 = 20.
    ASSERT_TRUE(ReadRtf("{\\rtf1\\pard\\qc\\li300 centred\\par\\pard right\\qr\\par\\pard plain}", doc));
    ASSERT_EQ(doc.blockCount(), 3);
    EXPECT_EQ(doc.findBlockByNumber(0).blockFormat().alignment(), Qt::AlignHCenter);
    EXPECT_EQ(doc.findBlockByNumber(0).blockFormat().leftMargin(), 20.0);
    // The alignment may carry flags other than the horizontal ones, so only its horizontal bits
    // are compared.
    EXPECT_EQ(doc.findBlockByNumber(1).blockFormat().alignment() & Qt::AlignHorizontal_Mask, Qt::AlignRight);
    EXPECT_EQ(doc.findBlockByNumber(2).blockFormat().leftMargin(), 0.0);
}

TEST(DocRtf, BrokenAndHostileInputEndsInAnErrorWithPartialText)
{
    struct TCase {
        const char* Name;
        QByteArray Rtf;
        QString TextStarts;
    };
    // 100000 opening braces, far more than the nesting the reader allows.
    QByteArray deep = "{\\rtf1 top";
    for (int i = 0; i < 100000; ++i)
        deep += "{";
    const TCase cases[] = {
        {"not RTF", "hello", QString()},
        {"empty", "", QString()},
        {"unclosed group", "{\\rtf1 some {\\b text", QStringLiteral("some text")},
        {"nesting beyond the limit", deep, QStringLiteral("top")},
        {"huge declared binary size", "{\\rtf1 a{\\pict\\pngblip\\bin999999999999 xyz}}", QStringLiteral("a")},
        {"broken picture data", "{\\rtf1 a{\\pict\\pngblip 89504e47zz}b}", QStringLiteral("a\uFFFCb")},
        {"unclosed ignorable group", "{\\rtf1 a{\\*\\foo never closed", QStringLiteral("a")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QTextDocument doc;
        QString error;
        const bool ok = ReadRtf(c.Rtf, doc, &error);
        // The broken picture is the only case that succeeds: its damaged data is replaced, and the
        // read goes on.
        if (QByteArray(c.Name) == "broken picture data") {
            EXPECT_TRUE(ok);  // a placeholder stands for the picture, the text stays
        } else {
            EXPECT_FALSE(ok);
            EXPECT_FALSE(error.isEmpty());
        }
        // Every failing case still keeps the text it read before the failure.
        EXPECT_TRUE(doc.toPlainText().startsWith(c.TextStarts)) << doc.toPlainText().toStdString();
    }
}

TEST(DocRtf, CodePageNames)
{
    // Known code pages map to their charset names, while 0 and an unknown number fall back to
    // windows-1252.
    const std::pair<int, const char*> cases[] = {{936, "GB18030"}, {950, "Big5"},       {1251, "windows-1251"},
                                                 {65001, "UTF-8"}, {0, "windows-1252"}, {12345, "windows-1252"}};
    for (const auto& [cp, name] : cases)
        EXPECT_EQ(CodePageCharset(cp), name) << cp;
}

// Inputs that once broke the reader are kept and replayed here.
TEST(DocRtf, FuzzFindingsReadWithoutFault)
{
    const QDir dir(QStringLiteral(VB_TEST_DATA_DIR "/doc/fuzz"));
    for (const QString& name : dir.entryList({QStringLiteral("*.rtf")}, QDir::Files)) {
        SCOPED_TRACE(name.toStdString());
        QTextDocument doc;
        // The result is ignored; the case passes as long as the read finishes and the text can be
        // taken out.
        ReadRtf(ReadWholeFile(dir.filePath(name)), doc);
        (void)doc.toPlainText();
    }
}

TEST(DocRichView, EmptinessAndPlainTextFiles)
{
    QTextDocument doc;
    // A new document and one set to an empty text are empty, while a newline (which makes two
    // blocks), a single space or an image each count as content.
    EXPECT_TRUE(RVIsEmpty(doc));
    doc.setPlainText(QString());
    EXPECT_TRUE(RVIsEmpty(doc));
    doc.setPlainText(QStringLiteral("\n"));
    EXPECT_FALSE(RVIsEmpty(doc));
    doc.setPlainText(QStringLiteral(" "));
    EXPECT_FALSE(RVIsEmpty(doc));
    doc.clear();
    QTextCursor(&doc).insertImage(QImage(2, 2, QImage::Format_RGB32));
    EXPECT_FALSE(RVIsEmpty(doc));

    QTemporaryDir dir;
    doc.setPlainText(QStringLiteral("中文\nline"));
    // With true the text is saved as UTF-8 behind a byte order mark; with false it is saved in the
    // local 8-bit encoding and read back the same way.
    SaveRvTextToFile(doc, dir.filePath("u.txt"), true);
    EXPECT_EQ(ReadWholeFile(dir.filePath("u.txt")), "\xEF\xBB\xBF" + QStringLiteral("中文\nline").toUtf8());
    SaveRvTextToFile(doc, dir.filePath("s.txt"), false);
    EXPECT_EQ(QString::fromLocal8Bit(ReadWholeFile(dir.filePath("s.txt"))), QStringLiteral("中文\nline"));
    // A target in a folder that does not exist makes the save throw EbwException.
    EXPECT_THROW(SaveRvTextToFile(doc, dir.filePath("no/such/folder/x.txt"), true), EbwException);
}
