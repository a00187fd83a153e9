// The converter services: files into the hidden rich-text document, page
// texts read on a worker while events keep flowing, and body text for the
// search.
#include <gtest/gtest.h>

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
#include "editor/convert/tsConverter.h"
#include "editor/framework/ui/tsEditorDM.h"

namespace {
QString fixturePath(const char* AName)
{
    return QStringLiteral(VB_TEST_DATA_DIR "/doc/") + QLatin1String(AName);
}

// A page read that never finishes on its own.
class TStuckConverter : public TConverterServices {
protected:
    bool ExtractPage(const QString&, THtmlText&, QString*, const std::atomic_bool* ACancel) override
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
    WriteWholeFile(dir.filePath("notes.TXT"), QByteArray("first line\r\nsecond \x00 line\nthird", 31));
    WriteWholeFile(dir.filePath("red.png"), ReadWholeFile(fixturePath("red3x2.png")));
    WriteWholeFile(dir.filePath("page.HTML"),
                   "<html><head><meta charset=\"gbk\"></head><body><p>\xD6\xD0\xCE\xC4</p>"
                   "<img src=\"red.png\"><img src=\"http://example.com/x.png\"></body></html>");
    WriteWholeFile(dir.filePath("data.bin"), QByteArray("\x01\x00\x00\x02 binary", 10));
    WriteWholeFile(dir.filePath("body.rvf"), "anything");
    WriteWholeFile(dir.filePath("noext"), "plain words");

    struct TCase {
        QString File;
        bool Ok;
        QString Text;
    };
    const TCase cases[] = {
        {fixturePath("chinese.rtf"), true, QStringLiteral("中文笔记 and bold red\n \n中文 done\n")},
        {dir.filePath("notes.TXT"), true, QStringLiteral("first line\nsecond   line\nthird")},
        {dir.filePath("page.HTML"), true, QStringLiteral("中文  ")},
        {dir.filePath("data.bin"), false, QString()},
        {dir.filePath("body.rvf"), false, QString()},
        {dir.filePath("missing.rtf"), false, QString()},
    };
    TConverterServices cvt;
    cvt.InitRvfCvt();
    EXPECT_EQ(cvt.RvfTag(), 1);
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.File.toStdString());
        EXPECT_EQ(cvt.LoadIntoRichView(c.File), c.Ok);
        if (c.Ok)
            EXPECT_EQ(TConverterServices::PlainTextOf(*cvt.RvfConvert()).toStdString(), c.Text.toStdString());
    }

    // Text files: one paragraph per line.
    ASSERT_TRUE(cvt.LoadIntoRichView(dir.filePath("notes.TXT")));
    EXPECT_EQ(cvt.RvfConvert()->blockCount(), 3);
    // Pictures a page names are never loaded.
    ASSERT_TRUE(cvt.LoadIntoRichView(dir.filePath("page.HTML")));
    EXPECT_FALSE(cvt.RvfConvert()
                     ->resource(QTextDocument::ImageResource, QUrl::fromLocalFile(dir.filePath("red.png")))
                     .isValid());
    // No extension: false, and the document keeps what it held.
    EXPECT_FALSE(cvt.LoadIntoRichView(dir.filePath("noext")));
    EXPECT_TRUE(cvt.RvfConvert()->toPlainText().contains(QStringLiteral("中文")));
}

TEST(ConvertServices, RichTextBodiesAreNotReadYet)
{
    TConverterServices cvt;
    QBuffer buf;
    buf.open(QIODevice::ReadOnly);
    EXPECT_THROW(cvt.GeTextFrRvfStream(buf), EbwException);
    QString text;
    QString error;
    EXPECT_FALSE(cvt.NodeBodyPlainText("x", 1, text, &error));
    EXPECT_FALSE(error.isEmpty());
}

TEST(ConvertServices, LoadIntoBrowsorReadsPagesArchivesAndText)
{
    QTemporaryDir dir;
    WriteWholeFile(dir.filePath("page.htm"),
                   "<html><head><title>T</title><meta name=author content=\"A. Author\"></head>"
                   "<body><p>page text</p><img src=\"http://example.com/x.png\"></body></html>");
    WriteWholeFile(dir.filePath("note.txt"), "  just text  ");
    WriteWholeFile(dir.filePath("pic.png"), ReadWholeFile(fixturePath("red3x2.png")));

    TConverterServices cvt;
    cvt.InitMhtCvt();
    THtmlText text;
    ASSERT_TRUE(cvt.LoadIntoBrowsor(fixturePath("gb2312-qp.mht"), 120000, text));
    EXPECT_EQ(text.Title, QStringLiteral("标题"));
    EXPECT_EQ(text.BodyText, QStringLiteral("你好，世界"));
    ASSERT_TRUE(cvt.LoadIntoBrowsor(QUrl::fromLocalFile(dir.filePath("page.htm")).toString(), 120000, text));
    EXPECT_EQ(text.Title, "T");
    EXPECT_EQ(text.Author, "A. Author");
    EXPECT_EQ(text.BodyText, "page text");
    ASSERT_TRUE(cvt.LoadIntoBrowsor(dir.filePath("note.txt"), 120000, text));
    EXPECT_EQ(text.BodyText, "just text");

    for (const QString& bad : {dir.filePath("pic.png"), dir.filePath("missing.htm"),
                               QStringLiteral("http://example.com/page.htm")}) {
        SCOPED_TRACE(bad.toStdString());
        text.Title = "stale";
        EXPECT_FALSE(cvt.LoadIntoBrowsor(bad, 120000, text));
        EXPECT_TRUE(text.Title.isEmpty());
    }
    EXPECT_FALSE(cvt.IsLoading());
}

TEST(ConvertServices, LoadIntoBrowsorEndsOnTimeOutStopAndProgramClose)
{
    const QString page = fixturePath("gb2312-qp.mht");
    TStuckConverter cvt;
    THtmlText text;

    // The time-out, while the caller's events keep flowing.
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(cvt.LoadIntoBrowsor(page, 300, text));
    EXPECT_GT(ticks, 3);

    // A stop from inside the wait (a new search command).
    clock.restart();
    QTimer::singleShot(50, &cvt, [&] {
        EXPECT_TRUE(cvt.IsLoading());
        cvt.Stop();
    });
    EXPECT_FALSE(cvt.LoadIntoBrowsor(page, 60000, text));
    EXPECT_LT(clock.elapsed(), 30000);

    // The program closing.
    bool closing = false;
    cvt.SetCancelCheck([&] { return closing; });
    QTimer::singleShot(50, &cvt, [&] { closing = true; });
    clock.restart();
    EXPECT_FALSE(cvt.LoadIntoBrowsor(page, 60000, text));
    EXPECT_LT(clock.elapsed(), 30000);
    EXPECT_FALSE(cvt.IsLoading());
}

TEST(ConvertServices, BodyTextForTheSearch)
{
    const QByteArray mht = ReadWholeFile(fixturePath("gb2312-qp.mht"));
    const QByteArray rtf = ReadWholeFile(fixturePath("chinese.rtf"));
    struct TCase {
        const char* Name;
        QByteArray Body;
        QString Ext;
        bool Ok;
        QString Text;
    };
    const TCase cases[] = {
        {"web archive", mht, "mht", true, QStringLiteral("你好，世界")},
        {"web archive, dotted upper-case kind", mht, ".MHTML", true, QStringLiteral("你好，世界")},
        {"rich text format, picture as a blank", rtf, "rtf", true,
         QStringLiteral("中文笔记 and bold red\n \n中文 done\n")},
        {"page", "<p>a<script>x</script>b</p>", "htm", true, "ab"},
        {"text with a NUL", QByteArray("a\0b", 3), "txt", true, "a b"},
        {"binary", QByteArray("a\0\0b", 4), "bin", false, QString()},
        {"not an archive", "plain", "mht", false, QString()},
    };
    TConverterServices cvt;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        QString text;
        EXPECT_EQ(cvt.BodyPlainText(c.Body, c.Ext, text), c.Ok);
        EXPECT_EQ(text.toStdString(), c.Text.toStdString());
    }
    QString text;
    EXPECT_TRUE(cvt.NodeBodyPlainText(mht, 2, text));
    EXPECT_EQ(text, QStringLiteral("你好，世界"));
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
    EXPECT_TRUE(cvt.NeedMhtText(mht, 7, text));
    EXPECT_EQ(text, QStringLiteral("你好，世界"));
    EXPECT_FALSE(cvt.NeedMhtText(dir.filePath("tmp_ts2.rvf"), 8, text));
    EXPECT_FALSE(cvt.NeedMhtText(dir.filePath("tmp_ts3.txt"), 9, text));
    EXPECT_TRUE(text.isEmpty());

    EXPECT_EQ(cvt.DocFileToText(mht, 2), std::optional<QString>(QStringLiteral("你好，世界")));
    EXPECT_EQ(cvt.DocFileToText(dir.filePath("tmp_ts2.rvf"), 1), std::nullopt);
    EXPECT_EQ(cvt.DocFileToText(dir.filePath("missing.mht"), 2), std::nullopt);
}

TEST(ConvertServices, PlainTextTurnsNulsAndObjectsIntoBlanks)
{
    QTextDocument doc;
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
    QPointer<TConverterServices> watch(cvt);
    InitEditorDM(false);
    EXPECT_TRUE(watch.isNull());
}
