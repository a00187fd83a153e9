// HTML text and metadata, page charsets, the plain-text test for files and
// file URLs.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>

#include "support/TestSupport.h"
#include "common/doc/bwCharset.h"
#include "common/doc/bwHtml.h"

TEST(DocHtml, TextLeavesOutScriptStyleAndHeadAndEndsLinesAtBlocks)
{
    const QString page = QStringLiteral(
        "<!DOCTYPE html><html><head><title>  The  title </title>"
        "<meta name=\"Keywords\" content=\" first \"><meta name=\"DESCRIPTION\" content=\"about\">"
        "<meta name=\"keywords\" content=\" second \"><style>p { color: red }</style>"
        "<script>document.write('head script')</script></head>"
        "<body>\n  <h1>Heading</h1><p>one   two\n three &amp; <b>bold</b>text</p>"
        "<script type=\"text/javascript\">var hidden = 1;</script><style>.x{}</style>"
        "<div>cell:<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table></div>"
        "line<br>break<ul><li>item 1</li><li>item 2</li></ul><pre>  keep\n   this</pre>"
        "<noscript>no script</noscript>tail&nbsp;end</body></html>");
    THtmlText text;
    // The title keeps its inner spaces and loses the outer ones. A later Keywords meta replaces an
    // earlier one, and meta names match regardless of case. In the body, whitespace collapses
    // except inside pre, blocks end lines, table cells are joined by a space, script, style and
    // noscript are dropped, and a non-breaking space becomes a plain space.
    ASSERT_TRUE(ExtractHtmlText(page, text));
    EXPECT_EQ(text.Title, "The  title");
    EXPECT_EQ(text.Keywords, "second");
    EXPECT_EQ(text.Desc, "about");
    EXPECT_EQ(text.Author, "");
    EXPECT_EQ(text.BodyText.toStdString(),
              "Heading\none two three & boldtext\ncell:\na b\nc\nline\nbreak\nitem 1\nitem 2\n  keep\n   this\n"
              "tail end");
}

TEST(DocHtml, PagesWithoutPartsOrWithHostileNesting)
{
    THtmlText text;
    // The stale title shows that every call resets the output before filling it.
    text.Title = "stale";
    EXPECT_TRUE(ExtractHtmlText(QString(), text));
    EXPECT_TRUE(text.Title.isEmpty());
    EXPECT_TRUE(ExtractHtmlText(QStringLiteral("just words"), text));
    EXPECT_EQ(text.BodyText, "just words");

    // Deep nesting is read; nesting beyond what the parser takes is cut,
    // never a crash.
    QString deep;
    for (int i = 0; i < 100; ++i)
        deep += QStringLiteral("<div><span>");
    // 100 levels of nesting still deliver the innermost text.
    EXPECT_TRUE(ExtractHtmlText(deep + QStringLiteral("bottom"), text));
    EXPECT_TRUE(text.BodyText.endsWith(QStringLiteral("bottom")));
    for (int i = 0; i < 50000; ++i)
        deep += QStringLiteral("<div><span>");
    // At more than 50,000 levels only success is checked, not the content.
    EXPECT_TRUE(ExtractHtmlText(deep + QStringLiteral("bottom"), text));

    // The flag is already set when the walk starts, so every call that takes it must return false.
    std::atomic_bool cancel{true};
    QString wide;
    for (int i = 0; i < 5000; ++i)
        wide += QStringLiteral("<p>x</p>");
    EXPECT_FALSE(ExtractHtmlText(wide, text, &cancel));
    // A cancel set before the walk stops it at the first node, even on a
    // short page.
    EXPECT_FALSE(ExtractHtmlText(QStringLiteral("<p>one</p><p>two</p>"), text, &cancel));
    // After a cancelled walk the body is empty, not partly filled.
    EXPECT_TRUE(text.BodyText.isEmpty());
}

TEST(DocHtml, PageCharsetFromBomTransportMetaOrUtf8)
{
    const QByteArray gbkBody = QByteArray("<p>") + QByteArray("\xD6\xD0\xCE\xC4") + "</p>";
    const auto encoded = [](QStringConverter::Encoding AEncoding) {
        QStringEncoder encoder(AEncoding);
        return QByteArray(encoder.encode(QStringLiteral("<p>中文</p>")));
    };
    struct TCase {
        const char* Name;
        QByteArray Page;
        QByteArray Outer;
        QByteArray Charset;
        QString Body;
    };
    // The order of precedence is byte-order mark, then the outer (transport) charset, then the
    // page's own meta, then UTF-8. An outer name that is not known is skipped and the meta
    // decides.
    const TCase cases[] = {
        {"meta charset", "<html><head><meta charset=\"GB2312\"></head>" + gbkBody, "", "GB2312",
         QStringLiteral("中文")},
        {"http-equiv", "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\">" + gbkBody, "", "gbk",
         QStringLiteral("中文")},
        {"transport wins over meta", "<meta charset=\"utf-8\">" + gbkBody, "gb2312", "gb2312",
         QStringLiteral("中文")},
        {"unknown transport ignored", "<meta charset=\"gbk\">" + gbkBody, "x-nonsense", "gbk",
         QStringLiteral("中文")},
        {"nothing declared", QStringLiteral("<p>中文</p>").toUtf8(), "", "UTF-8", QStringLiteral("中文")},
        {"UTF-8 BOM beats meta", "\xEF\xBB\xBF<meta charset=\"gbk\">" + QStringLiteral("<p>中文</p>").toUtf8(), "",
         "UTF-8", QStringLiteral("中文")},
        {"UTF-16LE BOM", QByteArray("\xFF\xFE") + QByteArray(reinterpret_cast<const char*>(u"<p>中文</p>"), 18), "",
         "UTF-16LE", QStringLiteral("中文")},
        // The UTF-32LE mark begins with the UTF-16LE one.
        {"UTF-32LE BOM", QByteArray("\xFF\xFE\x00\x00", 4) + encoded(QStringConverter::Utf32LE), "gbk", "UTF-32LE",
         QStringLiteral("中文")},
        {"UTF-32BE BOM", QByteArray("\x00\x00\xFE\xFF", 4) + encoded(QStringConverter::Utf32BE), "", "UTF-32BE",
         QStringLiteral("中文")},
        {"UTF-16BE BOM", QByteArray("\xFE\xFF") + encoded(QStringConverter::Utf16BE), "", "UTF-16BE",
         QStringLiteral("中文")},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // The same charset decision must also decode the body to the expected text.
        EXPECT_EQ(HtmlCharset(c.Page, c.Outer), c.Charset);
        THtmlText text;
        ExtractHtmlTextFromBytes(c.Page, text, c.Outer);
        EXPECT_EQ(text.BodyText, c.Body);
    }
    // Each mark is dropped whole.
    const struct {
        QByteArray Mark;
        const char* Charset;
    } marks[] = {{QByteArray("\xEF\xBB\xBF"), "UTF-8"},
                 {QByteArray("\xFF\xFE"), "UTF-16LE"},
                 {QByteArray("\xFE\xFF"), "UTF-16BE"},
                 {QByteArray("\xFF\xFE\x00\x00", 4), "UTF-32LE"},
                 {QByteArray("\x00\x00\xFE\xFF", 4), "UTF-32BE"}};
    for (const auto& m : marks) {
        int len = -1;
        // Each mark is found with its full length, so the UTF-32LE mark is not taken for its
        // UTF-16LE prefix.
        EXPECT_EQ(CharsetFromBom(m.Mark + "x", &len), m.Charset);
        EXPECT_EQ(len, m.Mark.size()) << m.Charset;
    }
    int none = -1;
    // A lone 0xFE is no mark: the charset is empty and the length is 0.
    EXPECT_EQ(CharsetFromBom("\xFE<p>", &none), QByteArray());
    EXPECT_EQ(none, 0);
    EXPECT_TRUE(IsKnownCharset("GB2312"));
    EXPECT_FALSE(IsKnownCharset("no-such-charset"));
    EXPECT_EQ(DecodeCharset("caf\xE9", "iso-8859-1"), QStringLiteral("café"));
    // A charset name that is not known falls back to UTF-8.
    EXPECT_EQ(DecodeCharset("caf\xC3\xA9", "nonsense"), QStringLiteral("café"));
}

TEST(DocHtml, MetaCharsetIsFoundWhereverTheParserMeetsIt)
{
    const QByteArray cyrillic = "<p>\xCF\xF0\xE8\xE2\xE5\xF2</p>";  // "Привет" in windows-1251
    const QByteArray preamble = "<script>for (var i = 0; i< n; i++) {}\n" + QByteArray(5000, ' ') + "</script>"
                                + "<!-- " + QByteArray(2000, '-') + " -->";
    struct TCase {
        const char* Name;
        QByteArray Page;
        QByteArray Charset;
    };
    // Meta is found after roughly 7 KB of script and comment text. Meta inside a comment or a
    // script string does not count, because only what the parser meets as a tag is used.
    const TCase cases[] = {
        {"after 7 KB of script and comments",
         preamble + "<html><head><meta charset=\"windows-1251\"></head><body>" + cyrillic, "windows-1251"},
        {"one in a comment or a script does not count",
         "<!-- <meta charset=\"gbk\"> --><script>'<meta charset=\"gbk\">'</script>" + preamble
             + "<meta http-equiv=\"content-type\" content=\"text/html; charset=windows-1251\">" + cyrillic,
         "windows-1251"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(HtmlMetaCharset(c.Page), c.Charset);
        EXPECT_EQ(HtmlCharset(c.Page), c.Charset);
        THtmlText text;
        ExtractHtmlTextFromBytes(c.Page, text);
        EXPECT_EQ(text.BodyText, QStringLiteral("Привет"));
    }
    EXPECT_EQ(HtmlMetaCharset("<!-- <meta charset=\"gbk\"> --><p>x</p>"), QByteArray());
}

TEST(DocHtml, UndeclaredCharsetsAreTold)
{
    const QString latin = QStringLiteral("Plain words, and a few more.\nSecond line here.");
    const QString wide = QStringLiteral("Wide text without a mark: Привет, мир.\nLine two.");
    struct TCase {
        const char* Name;
        QByteArray Bytes;
        QByteArray Charset;
        QString Text;
    };
    // Writes each UTF-16 unit as two bytes in the chosen order, with no mark.
    auto utf16 = [](const QString& AText, bool ABig) {
        QByteArray out;
        for (QChar c : AText) {
            const char hi = char(c.unicode() >> 8), lo = char(c.unicode() & 0xFF);
            out += ABig ? QByteArray(1, hi) + lo : QByteArray(1, lo) + hi;
        }
        return out;
    };
    const TCase cases[] = {
        {"plain ASCII stays UTF-8", latin.toLatin1(), "UTF-8", latin},
        {"UTF-8", QStringLiteral("Grüße, 中文").toUtf8(), "UTF-8", QStringLiteral("Grüße, 中文")},
        {"UTF-16LE without a mark", utf16(wide, false), "UTF-16LE", wide},
        {"UTF-16BE without a mark", utf16(wide, true), "UTF-16BE", wide},
        {"empty", QByteArray(), "UTF-8", QString()},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // Without a mark, the charset is guessed from the bytes. Plain ASCII and empty input both
        // count as UTF-8.
        EXPECT_EQ(DetectCharset(c.Bytes), c.Charset);
        EXPECT_EQ(DecodeText(c.Bytes), c.Text);
    }
    // A mark still wins, and is not part of the text.
    EXPECT_EQ(DecodeText("\xFF\xFE" + utf16(wide, false)), wide);
}

TEST(DocHtml, PagesAreCleanedForTheRichTextLayout)
{
    QImage image(4, 2, QImage::Format_RGB32);
    image.fill(Qt::green);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    const QString page =
        QStringLiteral("<script>for (i = 0; i< n; i++) {}</script><html><head><style>p{color:red}</style></head>"
                       "<body><!-- a comment --><p>before</p><style>.x{}</style>"
                       "<img src=\"data:image/png;base64,%1\">"
                       "<img src=\"data:text/html;base64,PGI+eDwvYj4=\">"
                       "<img src=\"data:image/png;base64,%2\">"
                       "<img src=\"http://example.com/remote.png\"><p>after &amp; done</p></body></html>")
            .arg(QString::fromLatin1(png.toBase64()), QString::fromLatin1(QByteArray(2000, 'A')));
    QList<QByteArray> taken;
    TbwHtmlCleanLimits limits;
    // 2000 base64 characters decode to 1500 bytes, which is over the limit of 1000, so only the
    // real PNG reaches the callback. The data:text/html source is not a picture and is not handed
    // over either.
    limits.MaxPictureBytes = 1000;  // the second picture is bigger
    // The callback's return value becomes the image's source in the cleaned page.
    const QString clean = CleanHtmlForRichText(page, [&](const QByteArray& AData) {
        taken.append(AData);
        return QStringLiteral("pic:1");
    }, limits);
    ASSERT_EQ(taken.size(), 1);
    EXPECT_EQ(taken[0], png);
    EXPECT_FALSE(clean.contains(QLatin1String("<script"))) << clean.toStdString();
    EXPECT_FALSE(clean.contains(QLatin1String("a comment")));
    EXPECT_FALSE(clean.contains(QLatin1String(".x{}")));
    // Style in the head stays, while style in the body, scripts and comments are removed. No data:
    // URL remains, and the remote picture is kept as it is.
    EXPECT_TRUE(clean.contains(QLatin1String("p{color:red}"))) << "the head's style stays";
    EXPECT_FALSE(clean.contains(QLatin1String("data:")));
    EXPECT_TRUE(clean.contains(QLatin1String("http://example.com/remote.png")));

    // Qt alone shows nothing of this page.
    QTextDocument cleaned;
    cleaned.setHtml(clean);
    // The object-replacement characters left by images are removed before the visible text is
    // compared.
    EXPECT_EQ(cleaned.toPlainText().remove(QChar::ObjectReplacementCharacter).simplified(),
              QStringLiteral("before after & done"));
    QStringList names;
    for (QTextBlock b = cleaned.begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                names << it.fragment().charFormat().toImageFormat().name();
    EXPECT_EQ(names.first(), QStringLiteral("pic:1"));
    EXPECT_TRUE(names.contains(QStringLiteral("http://example.com/remote.png")));

    // Empty input gives empty output with the default callback and limits.
    EXPECT_EQ(CleanHtmlForRichText(QString()), QString());
}

TEST(DocHtml, IsTextStreamByNulsAndSignatures)
{
    struct TCase {
        QByteArray Head;
        const char* Ext;
        bool Text;
    };
    // A signature only counts when the extension names its type. The extension is trimmed and
    // lower-cased, and leading dots are dropped. Signatures compare case-sensitively. Two adjacent
    // NULs make the data binary, but only within the first 1024 bytes read.
    const TCase cases[] = {
        {"{\\rtf1\\ansi hello", "rtf", false},
        {"{\\rtf1\\ansi hello", ".RTF", false},          // leading dot and case of the extension do not matter
        {"{\\rtf1\\ansi hello", " ..rtf ", false},
        {"{\\rtf1\\ansi hello", "txt", true},           // the signature alone does not decide
        {"{\\RTF1\\ansi hello", "rtf", true},           // signatures are case-sensitive
        {"<html><body>hello</body></html>", "html", false},
        {"<HTML><body>hello</body></html>", "htm", true},
        {"<!DOCTYPE html><html>", "htm", false},
        {"From: someone\r\nSubject: x", "mht", false},
        {"From: someone\r\nSubject: x", "mhtml", false},
        {"PK\x03\x04 archive data here", "zip", false},
        {"PK is how this line starts", "txt", true},
        {"PK is how this line starts", "", true},
        {"MZ\x90\x01\x03\x01 program", "dll", false},
        {"MZ\x90\x01\x03\x01 program", "txt", true},
        {"\x89PNG\r\n\x1A\n picture", "png", false},
        {"\x89PNG\r\n\x1A\n picture", "jpg", true},
        {QByteArray("\xFF\xD8\xFF\xE0 jpeg data", 15), "jpeg", false},
        {QByteArray("\x1F\x8B\x08 gzip data", 14), "gz", false},
        {"%PDF", "pdf", true},                               // 9 bytes or fewer: no signature check
        {"%PDF-1.4 rest", "pdf", false},
        {QByteArray("ab\0cd\0ef", 8), "txt", true},          // NULs apart are fine
        {QByteArray("ab\0\0", 4), "txt", false},             // two adjacent NULs never are
        {QByteArray(2000, 'a') + QByteArray("\0\0", 2), "txt", true},  // beyond the 1024 bytes read
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Head.left(20).toStdString() + " / " + c.Ext);
        QBuffer buf;
        buf.setData(c.Head);
        buf.open(QIODevice::ReadOnly);
        EXPECT_EQ(IsTextStream(buf, QString::fromLatin1(c.Ext)), c.Text);
    }
}

TEST(DocHtml, IsTextFileReadsTheFileWithItsExtension)
{
    // A missing path and a directory both count as not text.
    QTemporaryDir dir;
    WriteWholeFile(dir.filePath("a.txt"), "plain words for the reader");
    WriteWholeFile(dir.filePath("a.rtf"), "{\\rtf1 plain words for the reader}");
    WriteWholeFile(dir.filePath("b.txt"), QByteArray("x\0\0y", 4));
    EXPECT_TRUE(IsTextFile(dir.filePath("a.txt")));
    EXPECT_FALSE(IsTextFile(dir.filePath("a.rtf")));
    EXPECT_FALSE(IsTextFile(dir.filePath("b.txt")));
    EXPECT_FALSE(IsTextFile(dir.filePath("missing.txt")));
    EXPECT_FALSE(IsTextFile(dir.path()));
}

TEST(DocHtml, FileUrlToPath)
{
    const std::pair<const char*, const char*> cases[] = {
        {"file:///home/user/page.htm", "/home/user/page.htm"},
        {"FILE:///home/user/page.htm", "/home/user/page.htm"},
        {"file:///home/user/my%20notes/%E4%B8%AD.htm", "/home/user/my notes/中.htm"},
        {"file://server/share/page.htm", "//server/share/page.htm"},
        {"http://example.com/page.htm", ""},
        {"page.htm", ""},
        {"", ""},
    };
    // The scheme matches regardless of case, the path is percent-decoded as UTF-8, and a host
    // becomes a leading //server. URLs that are not file URLs, and plain names, give an empty
    // path.
    for (const auto& [url, path] : cases) {
        SCOPED_TRACE(url);
        EXPECT_EQ(FileUrlToPath(QString::fromUtf8(url)), QString::fromUtf8(path));
    }
}

// Inputs that once broke the charset detection or the cleaning are kept and
// replayed here.
TEST(DocHtml, FuzzFindingsReadWithoutFault)
{
    // The folder comes from the build's test-data macro, and only *.html files in it are replayed.
    const QDir dir(QStringLiteral(VB_TEST_DATA_DIR "/doc/fuzz"));
    for (const QString& name : dir.entryList({QStringLiteral("*.html")}, QDir::Files)) {
        SCOPED_TRACE(name.toStdString());
        const QByteArray data = ReadWholeFile(dir.filePath(name));
        (void)DecodeText(data);
        THtmlText text;
        // The decoded text is discarded. What is checked is that decoding, cleaning and extraction
        // all run through each file without fault.
        ExtractHtmlText(CleanHtmlForRichText(DecodeHtml(data), [](const QByteArray&) { return QStringLiteral("p"); }),
                        text);
    }
}
