// The converter services: files into the hidden rich-text document, page
// texts read on a worker while events keep flowing, and body text for the
// search.
#include <gtest/gtest.h>

#include <QImage>

#include <QBuffer>
#include <QElapsedTimer>
#include <QPointer>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextDocument>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include "support/TestSupport.h"
#include "tst_legacy_texts.h"
#include "editor/convert/tsConverter.h"
#include "editor/richtext/tsRvDocument.h"
#include "editor/framework/ui/tsEditorDM.h"

namespace {
// Joins the test data directory, fixed at build time, with the doc subfolder and a file name.
QString fixturePath(const char* AName)
{
    return QStringLiteral(VB_TEST_DATA_DIR "/doc/") + QLatin1String(AName);
}

// A page read that never finishes on its own.
class TStuckConverter : public TConverterServices {
protected:
    // Polls the cancel flag every 2 ms until it is set, then reports failure; ACancel is
    // dereferenced, so it must not be null.
    bool ExtractPage(const QString&, const QString&, THtmlText&, QString*, const std::atomic_bool* ACancel) override
    {
        while (!ACancel->load())
            QThread::msleep(2);
        return false;
    }
};
}  // namespace

TEST(ConvertServices, LoadIntoRichViewByExtension)
{
    QTemporaryDir dir;
    // The explicit length 31 keeps the embedded NUL; the expected text shows it read back as a
    // blank, giving three spaces in "second   line".
    WriteWholeFile(dir.filePath("notes.TXT"), QByteArray("first line\r\nsecond \x00 line\nthird", 31));
    WriteWholeFile(dir.filePath("red.png"), ReadWholeFile(fixturePath("red3x2.png")));
    // The page declares its charset in a meta tag and names one local and one remote picture.
    WriteWholeFile(dir.filePath("page.HTML"),
                   "<html><head><meta charset=\"gbk\"></head><body><p>\xD6\xD0\xCE\xC4</p>"
                   "<img src=\"red.png\"><img src=\"http://example.com/x.png\"></body></html>");
    WriteWholeFile(dir.filePath("data.bin"), QByteArray("\x01\x00\x00\x02 binary", 10));
    // An .rvf file is refused by this loader even though it exists.
    WriteWholeFile(dir.filePath("body.rvf"), "anything");
    WriteWholeFile(dir.filePath("noext"), "plain words");

    struct TCase {
        QString File;
        bool Ok;
        QString Text;
    };
    // Upper-case extensions (TXT, HTML) are recognised, and a missing file gives false.
    const TCase cases[] = {
        {fixturePath("chinese.rtf"), true, QStringLiteral("中文笔记 and bold red\n \n中文 done\n")},
        {dir.filePath("notes.TXT"), true, QStringLiteral("first line\nsecond   line\nthird")},
        {dir.filePath("page.HTML"), true, QStringLiteral("中文  ")},
        {dir.filePath("data.bin"), false, QString()},
        {dir.filePath("body.rvf"), false, QString()},
        {dir.filePath("missing.rtf"), false, QString()},
    };
    TConverterServices cvt;
    // The services are set up with InitRvfCvt before loading, after which RvfTag reads 1.
    cvt.InitRvfCvt();
    EXPECT_EQ(cvt.RvfTag(), 1);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File.toStdString());
        EXPECT_EQ(cvt.LoadIntoRichView(c.File), c.Ok);
        if (c.Ok) {
            EXPECT_EQ(TConverterServices::PlainTextOf(*cvt.RvfConvert()).toStdString(), c.Text.toStdString());
        }
    }

    // Text files: one paragraph per line.
    ASSERT_TRUE(cvt.LoadIntoRichView(dir.filePath("notes.TXT")));
    // CRLF and LF breaks alike each start a block, so three lines give three blocks.
    EXPECT_EQ(cvt.RvfConvert()->blockCount(), 3);
    // Pictures a page names are never loaded.
    ASSERT_TRUE(cvt.LoadIntoRichView(dir.filePath("page.HTML")));
    // Neither the file URL nor the relative name resolves to the 3x2 fixture image.
    for (const QUrl& url : {QUrl::fromLocalFile(dir.filePath("red.png")), QUrl(QStringLiteral("red.png"))})
        EXPECT_NE(cvt.RvfConvert()->resource(QTextDocument::ImageResource, url).value<QImage>().size(), QSize(3, 2));
    // No extension: false, and the document keeps what it held.
    EXPECT_FALSE(cvt.LoadIntoRichView(dir.filePath("noext")));
    EXPECT_TRUE(cvt.RvfConvert()->toPlainText().contains(QStringLiteral("中文")));
}

// Files in a legacy charset that declare none are read in the charset their
// bytes tell, as pages, as text files and into the rich-text document.
TEST(ConvertServices, UndeclaredLegacyCharsetsAreDetected)
{
    QTemporaryDir dir;
    TConverterServices cvt;
    // Each entry gives a charset name, the raw bytes and the expected text; a plain ASCII case is
    // added.
    QList<TLegacyText> texts = LegacyTexts();
    texts.append({"ASCII", QStringLiteral("plain ascii text\nsecond line"), "plain ascii text\nsecond line"});
    for (const TLegacyText& t : texts) {
        SCOPED_TRACE(t.Charset);
        ASSERT_FALSE(t.Bytes.isEmpty());
        const QString txt = dir.filePath(QStringLiteral("%1.txt").arg(QLatin1String(t.Charset)));
        WriteWholeFile(txt, t.Bytes);
        THtmlText read;
        // The same bytes must yield the same text through LoadIntoBrowsor, through
        // LoadIntoRichView and through BodyPlainText given only the extension.
        ASSERT_TRUE(cvt.LoadIntoBrowsor(txt, 10000, read));
        EXPECT_EQ(read.BodyText, t.Text);
        ASSERT_TRUE(cvt.LoadIntoRichView(txt));
        EXPECT_EQ(TConverterServices::PlainTextOf(*cvt.RvfConvert()), t.Text);
        QString body;
        ASSERT_TRUE(cvt.BodyPlainText(t.Bytes, QStringLiteral("txt"), body));
        EXPECT_EQ(body, t.Text);
        if (QByteArray(t.Charset).startsWith("UTF-16"))
            continue;  // a page in UTF-16 without a mark is no page a browser reads either
        const QString page = dir.filePath(QStringLiteral("%1.html").arg(QLatin1String(t.Charset)));
        // Line breaks become <br> so the page keeps its lines; the page declares no charset, and
        // its rich-view text is compared after trimming.
        WriteWholeFile(page, "<html><head><title>t</title></head><body><p>"
                                 + QByteArray(t.Bytes).replace("\n", "<br>") + "</p></body></html>");
        ASSERT_TRUE(cvt.LoadIntoBrowsor(page, 10000, read));
        EXPECT_EQ(read.BodyText, t.Text);
        ASSERT_TRUE(cvt.LoadIntoRichView(page));
        EXPECT_EQ(TConverterServices::PlainTextOf(*cvt.RvfConvert()).trimmed(), t.Text);
    }
}

// Rich-text bodies give the plain text their container carries; a damaged
// one is refused with the container's reason, never read as empty text.
TEST(ConvertServices, RichTextBodiesGiveTheirText)
{
    TRvDocument doc;
    doc.setPlainText(QStringLiteral("first 笔记\nsecond"));
    const QByteArray body = doc.ToBytes();
    TConverterServices cvt;
    QString text;
    QString error;
    // With 1, NodeBodyPlainText reads the bytes as a container; with 3 it returns true and empty
    // text for any bytes.
    ASSERT_TRUE(cvt.NodeBodyPlainText(body, 1, text, &error)) << error.toStdString();
    EXPECT_EQ(text, QStringLiteral("first 笔记\nsecond"));
    QBuffer good;
    good.setData(body);
    good.open(QIODevice::ReadOnly);
    EXPECT_EQ(cvt.GeTextFrRvfStream(good), QStringLiteral("first 笔记\nsecond"));

    QBuffer bad;
    // With half the bytes, GeTextFrRvfStream throws EbwException, while NodeBodyPlainText returns
    // false and fills the error text.
    bad.setData(body.left(body.size() / 2));
    bad.open(QIODevice::ReadOnly);
    EXPECT_THROW(cvt.GeTextFrRvfStream(bad), EbwException);
    EXPECT_FALSE(cvt.NodeBodyPlainText("x", 1, text, &error));
    EXPECT_FALSE(error.isEmpty());
    EXPECT_TRUE(cvt.NodeBodyPlainText("whatever", 3, text));
    EXPECT_TRUE(text.isEmpty());
}

TEST(ConvertServices, NeedMhtTextAnswersByFileKind)
{
    QTemporaryDir dir;
    const QString mht = dir.filePath("tmp_ts1.mht");
    WriteWholeFile(mht, ReadWholeFile(fixturePath("gb2312-qp.mht")));
    WriteWholeFile(dir.filePath("tmp_ts2.rvf"), "x");
    WriteWholeFile(dir.filePath("tmp_ts3.txt"), "x");
    TConverterServices cvt;
    QString text;
    // The .mht file yields its decoded text; the .rvf and .txt files give false, and text ends up
    // empty after them.
    EXPECT_TRUE(cvt.NeedMhtText(mht, 7, text));
    EXPECT_EQ(text, QStringLiteral("你好，世界"));
    EXPECT_FALSE(cvt.NeedMhtText(dir.filePath("tmp_ts2.rvf"), 8, text));
    EXPECT_FALSE(cvt.NeedMhtText(dir.filePath("tmp_ts3.txt"), 9, text));
    EXPECT_TRUE(text.isEmpty());

    // DocFileToText wraps the text in an optional; an .rvf given as rich text and a missing file
    // both give nullopt.
    EXPECT_EQ(cvt.DocFileToText(mht, dtkWebArchive), std::optional<QString>(QStringLiteral("你好，世界")));
    EXPECT_EQ(cvt.DocFileToText(dir.filePath("tmp_ts2.rvf"), dtkRichText), std::nullopt);
    EXPECT_EQ(cvt.DocFileToText(dir.filePath("missing.mht"), dtkWebArchive), std::nullopt);
}

TEST(ConvertServices, PlainTextTurnsNulsAndObjectsIntoBlanks)
{
    QTextDocument doc;
    // The NUL and the object replacement character each become a single space.
    doc.setPlainText(QStringLiteral("a") + QChar(0) + QStringLiteral("b") + QChar::ObjectReplacementCharacter + "c");
    EXPECT_EQ(TConverterServices::PlainTextOf(doc), "a b c");
}

TEST(ConvertServices, TheEditorModuleHoldsOneConverter)
{
    InitEditorDM(true);
    ASSERT_NE(EditorDM(), nullptr);
    TConverterServices* cvt = EditorDM()->Converter();
    ASSERT_NE(cvt, nullptr);
    EXPECT_EQ(EditorDM()->Converter(), cvt);
    // The same pointer is returned on every call; QPointer turning null shows that tearing down
    // the module deletes the converter.
    QPointer<TConverterServices> watch(cvt);
    InitEditorDM(false);
    EXPECT_TRUE(watch.isNull());
}
