// The rich-text document and its container: formatting and pictures survive
// save and load byte for byte, and pictures come only from the container.

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <functional>

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QTextFrame>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextImageFormat>
#include <QTextList>
#include <QTextTable>
#include <QUrl>

#include "editor/richtext/tsRvDocument.h"
#include "support/TestSupport.h"

namespace {

// Encodes a square ASize by ASize picture of one colour with a diagonal line into PNG bytes held
// in memory. Two calls with different colours or sizes give different bytes, so each picture can
// later be told apart by its bytes or by its decoded width.
QByteArray Png(QColor AColor, int ASize = 16)
{
    QImage image(ASize, ASize, QImage::Format_ARGB32);
    image.fill(AColor);
    // The temporary painter ends at the end of this statement, so the line is on the image before
    // it is saved below.
    QPainter(&image).drawLine(0, 0, ASize - 1, ASize - 1);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// A document with the kinds of content people write: formatted runs, a list,
// an empty paragraph, a table and two pictures (one shown twice).
void Fill(TRvDocument& ADoc, const QByteArray& APicture1, const QByteArray& APicture2)
{
    // All content goes through one cursor, so each insert lands where the one before it ended. The
    // two pictures are added to the document once each. The first is then shown twice by reusing
    // the same image format and therefore the same name.
    QTextCursor c(&ADoc);
    c.insertText(QStringLiteral("Hello "));
    QTextCharFormat bold;
    bold.setFontWeight(QFont::Bold);
    c.insertText(QStringLiteral("bold 世界"), bold);
    c.insertBlock();
    c.insertText(QStringLiteral("plain"), QTextCharFormat());
    c.insertBlock();
    c.insertList(QTextListFormat::ListDisc);
    c.insertText(QStringLiteral("item"));
    c.insertBlock();
    // The second block break in a row leaves an empty paragraph after the list item.
    c.insertBlock();
    QTextImageFormat pic;
    pic.setName(ADoc.AddPicture(APicture1));
    c.insertImage(pic);
    // Inserting a table puts the cursor in its first cell, so "cell" and the two images that
    // follow all land in cell (0, 0).
    c.insertTable(2, 2);
    c.insertText(QStringLiteral("cell"));
    QTextImageFormat pic2;
    pic2.setName(ADoc.AddPicture(APicture2));
    c.insertImage(pic2);
    c.insertImage(pic);
}

} // namespace

// Saves the filled document, loads those bytes into a fresh document and saves again. Both saves
// must match byte for byte, and the stored pictures must be the exact PNG bytes given.
TEST(RvDocument, SaveLoadSaveIsByteIdenticalAndKeepsPictureBytes)
{
    const QByteArray red = Png(Qt::red), blue = Png(Qt::blue, 40);
    TRvDocument original;
    Fill(original, red, blue);
    const QByteArray first = original.ToBytes();

    TRvDocument loaded;
    loaded.LoadContainer(first);
    // Loading a container must not count as an edit.
    EXPECT_FALSE(loaded.isModified());
    EXPECT_EQ(loaded.ToBytes(), first);
    EXPECT_EQ(loaded.toPlainText(), original.toPlainText());

    const TRvContainer c = RvContainerFromBytes(first);
    // The red picture is shown twice but stored once, so three images give two pictures.
    ASSERT_EQ(c.Pictures.size(), 2) << "each picture once, in order of first appearance";
    EXPECT_EQ(c.Pictures[0].Data, red);
    EXPECT_EQ(c.Pictures[1].Data, blue);
    EXPECT_EQ(c.PlainText, TRvDocument::PlainTextOf(original));
    // The container's plain text leaves out the character the text engine uses to mark an image's
    // place.
    EXPECT_FALSE(c.PlainText.contains(QChar::ObjectReplacementCharacter));
    // The pictures reach the loaded document's layout as images, decoded
    // when laid out.
    loaded.setTextWidth(1000);
    // Asking for the document size forces a full layout, which is when the image resources are
    // requested. Width 40 shows the second picture was decoded from the blue bytes.
    loaded.documentLayout()->documentSize();
    EXPECT_EQ(loaded.resource(QTextDocument::ImageResource, QUrl(c.Pictures[1].Name)).value<QImage>().width(), 40);
    // Bold stays bold.
    const QTextBlock b = loaded.begin();
    // The first fragment of the first block is "Hello ", so one step forward reaches the bold run.
    auto it = b.begin();
    ++it;
    EXPECT_EQ(it.fragment().text(), QStringLiteral("bold 世界"));
    EXPECT_EQ(it.fragment().charFormat().fontWeight(), QFont::Bold);
}

// A save copies the document and writes the container of the copy on a
// worker: for every kind of content the container is the one the document
// itself gives, and an edit made after the copy does not reach it.
TEST(RvDocument, ContainerOfASnapshotIsTheDocumentsOwn)
{
    const QByteArray red = Png(Qt::red), blue = Png(Qt::blue, 40);
    const QString rich = QStringLiteral(
        "<html><head><title>Notes</title></head><body bgcolor=\"#ffffe0\">"
        "<h2 align=\"center\" style=\"margin-top:20px\">Heading</h2>"
        "<p style=\"text-indent:12px; margin-left:30px; line-height:200%; background-color:#eeeeee\" dir=\"rtl\">"
        "<span style=\"font-family:'Serif'; font-size:14pt; font-style:italic; color:#aa0000\">italic</span> "
        "<span style=\"text-decoration: underline line-through; vertical-align:super\">up</span> "
        "<span style=\"font-size:7px; letter-spacing:2px; word-spacing:3px; background-color:#00ff00\">small</span> "
        "<a href=\"https://example.org/?a=1&amp;b=2\" title=\"tip\">link</a> <a name=\"here\"></a>"
        "<b>bold<br />line</b>&nbsp;&lt;esc&gt;</p>"
        "<hr />"
        "<ol type=\"a\"><li>one<ul><li>inner</li></ul></li><li style=\"font-weight:600\">two</li></ol>"
        "<ul><li class=\"checked\">done</li></ul>"
        "<pre>code\tline</pre>"
        "<table border=\"2\" cellspacing=\"3\" cellpadding=\"4\" width=\"80%\" bgcolor=\"#ddddff\" align=\"right\">"
        "<tr><th colspan=\"2\">wide</th><td rowspan=\"2\" valign=\"bottom\" bgcolor=\"#ffdddd\">tall</td></tr>"
        "<tr><td width=\"30%\">a</td><td><p align=\"justify\">b</p><table><tr><td>nested</td></tr></table></td></tr>"
        "</table><p style=\"page-break-before:always\">after</p></body></html>");
    // Each case names a way of building a document, so a failure reports which one through the
    // scoped trace.
    const struct {
        const char* Name;
        std::function<void(TRvDocument&)> Make;
    } cases[] = {
        {"empty", [](TRvDocument&) {}},
        {"typed into a new document",
         [](TRvDocument& ADoc) { QTextCursor(&ADoc).insertText(QStringLiteral("typed")); }},
        {"runs, list, table and pictures", [&](TRvDocument& ADoc) { Fill(ADoc, red, blue); }},
        {"rich HTML", [&](TRvDocument& ADoc) { ADoc.setHtml(rich); }},
        {"rich HTML under the editor's document settings",
         [&](TRvDocument& ADoc) {
             // Changes the default text option, margin, indent, metrics and style sheet before
             // loading HTML. These are settings kept on the document rather than in the text.
             QTextOption option = ADoc.defaultTextOption();
             option.setWrapMode(QTextOption::NoWrap);
             option.setFlags(QTextOption::ShowTabsAndSpaces);
             option.setAlignment(Qt::AlignRight);
             ADoc.setDefaultTextOption(option);
             ADoc.setDocumentMargin(25);
             ADoc.setIndentWidth(17);
             ADoc.setUseDesignMetrics(true);
             ADoc.setDefaultStyleSheet(QStringLiteral("p { color: red; }"));
             ADoc.setHtml(rich);
         }},
        {"merged cells, cell formats and tab stops",
         [&](TRvDocument& ADoc) {
             QTextCursor c(&ADoc);
             QTextTableFormat tf;
             tf.setBorderStyle(QTextFrameFormat::BorderStyle_Dashed);
             tf.setColumnWidthConstraints({QTextLength(QTextLength::FixedLength, 50),
                                           QTextLength(QTextLength::PercentageLength, 30),
                                           QTextLength(QTextLength::VariableLength, 0)});
             tf.setHeaderRowCount(1);
             QTextTable* t = c.insertTable(3, 3, tf);
             // Merging two rows by two columns from (0, 0) leaves cell (2, 2) on its own, so its
             // format can be set separately.
             t->mergeCells(0, 0, 2, 2);
             QTextTableCellFormat cf = t->cellAt(2, 2).format().toTableCellFormat();
             cf.setBackground(Qt::yellow);
             cf.setPadding(6);
             cf.setVerticalAlignment(QTextCharFormat::AlignMiddle);
             t->cellAt(2, 2).setFormat(cf);
             t->cellAt(0, 0).firstCursorPosition().insertText(QStringLiteral("merged"));
             t->cellAt(2, 2).firstCursorPosition().insertText(QStringLiteral("yellow"));
             // Moves past the table so the tab-stop paragraph, picture and frame come after it.
             c.movePosition(QTextCursor::End);
             QTextBlockFormat tabs;
             tabs.setTabPositions({QTextOption::Tab(40, QTextOption::RightTab),
                                   QTextOption::Tab(90, QTextOption::DelimiterTab, u',')});
             c.insertBlock(tabs);
             c.insertText(QStringLiteral("a\tb\tc,d"));
             QTextImageFormat sized;
             sized.setName(ADoc.AddPicture(blue));
             // The size given here, 20 by 10, differs from the picture's own 40 by 40. The stored
             // format must keep the given size.
             sized.setWidth(20);
             sized.setHeight(10);
             c.insertImage(sized);
             QTextFrameFormat ff;
             ff.setBorder(1);
             ff.setPosition(QTextFrameFormat::FloatRight);
             c.insertFrame(ff);
             c.insertText(QStringLiteral("in a frame"));
         }},
        {"character formats of paragraphs that begin a frame, a cell and after a table",
         [&](TRvDocument& ADoc) {
             QTextCursor c(&ADoc);
             QTextCharFormat bold;
             bold.setFontWeight(QFont::Bold);
             QTextCharFormat red;
             red.setForeground(Qt::red);
             // Covers block character formats in three places: the first paragraph inside a frame,
             // a paragraph at the start of a table cell, and the empty paragraph after the table.
             c.insertFrame(QTextFrameFormat());
             c.setBlockCharFormat(bold);
             c.insertText(QStringLiteral("framed"));
             c.movePosition(QTextCursor::End);
             QTextTable* t = c.insertTable(1, 2);
             QTextCursor cell = t->cellAt(0, 1).firstCursorPosition();
             cell.setBlockCharFormat(red);
             cell.insertText(QStringLiteral("cell"));
             c.movePosition(QTextCursor::End);
             c.setBlockCharFormat(red);
         }},
        {"loaded, then edited",
         [&](TRvDocument& ADoc) {
             TRvDocument source;
             Fill(source, red, blue);
             // A non-default font on the source lets the DefaultFont field be checked after a
             // load.
             source.setDefaultFont(QFont(QStringLiteral("Serif"), 13));
             ADoc.LoadContainer(source.ToBytes());
             QTextCursor(&ADoc).insertText(QStringLiteral("x"));
         }},
        {"loaded, unchanged",
         [&](TRvDocument& ADoc) {
             TRvDocument source;
             source.setHtml(rich);
             ADoc.LoadContainer(source.ToBytes());
         }},
    };
    // For each case, the bytes the document itself saves are taken first, then a snapshot is made.
    // An edit follows the snapshot. The container built from the snapshot must still equal the
    // saved bytes in every field checked and when written out.
    for (const auto& test : cases) {
        SCOPED_TRACE(test.Name);
        TRvDocument doc;
        test.Make(doc);
        const QByteArray own = doc.ToBytes();
        const TRvSnapshot snapshot = doc.Snapshot();
        // This edit comes after the snapshot, so any of its text reaching the container fails the
        // case.
        QTextCursor(&doc).insertText(QStringLiteral("after the copy"));
        const std::optional<TRvContainer> made = TRvDocument::ContainerOf(snapshot);
        ASSERT_TRUE(made.has_value());
        const TRvContainer& c = *made;
        const TRvContainer expected = RvContainerFromBytes(own);
        // The strings are compared as std::string so a mismatch prints readable text.
        EXPECT_EQ(c.Html.toStdString(), expected.Html.toStdString());
        EXPECT_EQ(c.PlainText.toStdString(), expected.PlainText.toStdString());
        EXPECT_EQ(c.DefaultFont.toStdString(), expected.DefaultFont.toStdString());
        EXPECT_EQ(c.Tabs.size(), expected.Tabs.size());
        EXPECT_EQ(c.Pictures.size(), expected.Pictures.size());
        EXPECT_EQ(RvContainerToBytes(c), own);
    }
}

// Printing lays out a copy of the document, which asks the document for the
// pictures it has not decoded yet.
TEST(RvDocument, ACopyMadeForPrintingShowsThePictures)
{
    TRvDocument original;
    Fill(original, Png(Qt::red), Png(Qt::blue, 40));
    TRvDocument loaded;
    loaded.LoadContainer(original.ToBytes());
    // The clone is given the loaded document as parent. Its layout is forced below, so every
    // picture request comes from laying out the copy.
    std::unique_ptr<QTextDocument> copy(loaded.clone(&loaded));
    copy->setTextWidth(1000);
    copy->documentLayout()->documentSize();
    // Each picture the loaded document uses must appear in the copy as exactly the image its
    // stored bytes decode to.
    for (const QString& name : loaded.UsedPictures())
        EXPECT_EQ(copy->resource(QTextDocument::ImageResource, QUrl(name)).value<QImage>(),
                  QImage::fromData(loaded.PictureBytes(name)))
            << name.toStdString();
}

// A body naming a picture file on disk, by path, file URL or a name relative
// to the base URL, shows the placeholder; the file is never opened, not even
// when the document is laid out and drawn.
TEST(RvDocument, PicturesComeOnlyFromTheContainer)
{
    // A green 40 by 40 picture is written into a temporary folder before the folder is watched.
    // Writing the file is therefore not reported as an open.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("p.png"));
    const QByteArray green = Png(Qt::green, 40);
    WriteWholeFile(file, green);
    // The watch is non-blocking, so the read below returns at once with a negative result when no
    // open event is queued.
    const int watch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, QFile::encodeName(dir.path()).constData(), IN_OPEN), 0);
    const QString dataUrl = QStringLiteral("data:image/png;base64,") + QString::fromLatin1(green.toBase64());
    // Sources tried: a file URL, a plain path, a name relative to the base URL, a data URL
    // carrying the same green PNG, a network URL and an unknown picture name. None of them may
    // yield the green picture.
    for (const QString& src : {QUrl::fromLocalFile(file).toString(), file, QStringLiteral("p.png"), dataUrl,
                               QStringLiteral("http://127.0.0.1:9/p.png"), QStringLiteral("vbimg:unknown")}) {
        SCOPED_TRACE(src.left(40).toStdString());
        TRvDocument doc;
        // The base URL ends with a slash, so "p.png" would resolve to the file inside the folder.
        doc.setBaseUrl(QUrl::fromLocalFile(dir.path() + u'/'));
        TRvContainer c;
        c.Html = QStringLiteral("<p><img src=\"%1\" /></p>").arg(src);
        doc.LoadContainer(c);
        doc.setTextWidth(400);
        QImage canvas(400, 200, QImage::Format_ARGB32);
        QPainter painter(&canvas);
        // Drawing lays the document out and requests every image, which is the point at which a
        // file would be opened if one were.
        doc.drawContents(&painter);
        painter.end();
        const QImage shown = doc.resource(QTextDocument::ImageResource, QUrl(src)).value<QImage>();
        EXPECT_FALSE(shown.isNull());
        // A non-null image that is not 40 by 40 is the placeholder, not the green picture.
        EXPECT_NE(shown.size(), QSize(40, 40));
        // No outside source becomes a stored picture when the document is saved.
        EXPECT_TRUE(RvContainerFromBytes(doc.ToBytes()).Pictures.isEmpty());
        char events[4096];
        // A read that succeeds means the folder saw an open event during this case.
        EXPECT_LT(read(watch, events, sizeof events), 0) << "a file of the folder was opened";
    }
    close(watch);
}

// A new document's first block has proportional line height 150, and Reset must bring it back
// after an edit has been made.
TEST(RvDocument, NewDocumentStartsWithOneAndAHalfLineSpacing)
{
    TRvDocument doc;
    EXPECT_EQ(doc.begin().blockFormat().lineHeight(), 150);
    EXPECT_EQ(doc.begin().blockFormat().lineHeightType(), int(QTextBlockFormat::ProportionalHeight));
    QTextCursor(&doc).insertText(QStringLiteral("x"));
    doc.Reset();
    EXPECT_TRUE(doc.isEmpty());
    EXPECT_EQ(doc.begin().blockFormat().lineHeight(), 150);
}

#include <QDir>
#include <QFile>

#include "common/sqlite/bwSQLite3.h"
#include "common/sqlite/bwSQLiteDb.h"
#include "editor/richtext/ui/tsRvfDocES.h"
#include "store/schema/tsBaseTemplate.h"

// For both templates, the welcome body row of a new base must equal the container built from the
// welcome HTML source. Loading that container and saving it again must not change it.
TEST(RvDocument, WelcomeBodyRowsHoldTheDocumentMadeFromItsSource)
{
    QFile source(QDir::cleanPath(QStringLiteral(VB_TEST_DATA_DIR "/../../resources/schema/welcome.html")));
    ASSERT_TRUE(source.open(QIODevice::ReadOnly));
    // The expected bytes are built from the HTML file now in the resources, so an edited source
    // without rebuilt rows fails below.
    const QByteArray expected = WelcomeBody(QString::fromUtf8(source.readAll()));
    for (TBaseTemplate kind : {TBaseTemplate::Notebase, TBaseTemplate::Kenbase}) {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("t.db3"));
        CreateBaseFromTemplate(kind, file);
        TSQLDatabase db(file);
        // The notebase template is built with these rows; the kenbase has none,
        // so there the script itself is run to check what it holds.
        if (kind == TBaseTemplate::Kenbase) {
            // The script is run statement by statement. The piece after the last semicolon is
            // blank and is skipped.
            QFile rows(QDir::cleanPath(QStringLiteral(VB_TEST_DATA_DIR "/../../resources/schema/welcome_body.sql")));
            ASSERT_TRUE(rows.open(QIODevice::ReadOnly));
            for (const QByteArray& sql : rows.readAll().split(';'))
                if (!sql.trimmed().isEmpty())
                    TSQLDataBaseHelper::ExecSql(db, QString::fromUtf8(sql));
        }
        // Joins the blob fields of node -1's body row with "|" so all of them are checked in one
        // comparison. The size column reads 1 only when the stored package size equals the length
        // of the data.
        const QString row = TSQLDataBaseHelper::QueryValue(
            db,
            QStringLiteral("select N.FN_NODEDATA ||'|'|| B.FC_ORIGNAME ||'|'|| B.FN_ORIGSIZE ||'|'|| B.FN_PKGMODE"
                           " ||'|'|| (B.FN_PKGSIZE = length(B.FL_DATA)) ||'|'|| B.FN_SAVEMODE ||'|'|| B.FC_OWNER"
                           " ||'|'|| B.FN_BDT from TB_KENNODE N join TB_BLOB B"
                           " on B.FN_BLOBID = N.FN_NODEDATA where N.FN_NODEID = -1"))
                                .toString();
        // The expected row has blob id 1 and an original size equal to the byte length of the
        // expected body.
        EXPECT_EQ(row, QStringLiteral("1|Welcome.rvf|%1|1|1|1|TB_KENNODE.-1.FN_NODEDATA|1").arg(expected.size()));
        const QByteArray body = ReadBodyBytes(db, 1);
        EXPECT_EQ(body, expected) << "rerun tools/mkwelcome after changing welcome.html";
        TRvDocument doc;
        doc.LoadContainer(body);
        EXPECT_TRUE(doc.toPlainText().startsWith(QStringLiteral("Welcome to Tessel Vellumbook")));
        // Saving after loading must reproduce the stored body, so opening the welcome note leaves
        // nothing to save.
        EXPECT_EQ(doc.ToBytes(), body) << "the welcome document is already in its stable form";
    }
}
