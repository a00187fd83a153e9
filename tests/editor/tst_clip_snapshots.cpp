// Clipboard snapshots: what a capture keeps and in which form, the shared id
// counter, the history limit, the editor module's monitor on the system
// clipboard, pasting captured items into a rich-text editor, and the helpers
// on dropped and copied text.

#include <gtest/gtest.h>

#include <QAction>
#include <QBuffer>
#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextImageFormat>
#include <QUrl>

#include "common/base/bwExc.h"
#include "common/base/bwFormat.h"
#include "common/base/bwMlsText.h"
#include "common/doc/bwRvContainer.h"
#include "editor/clipsnap/tsClipSnap.h"
#include "editor/clipsnap/tsSuperPasteRules.h"
#include "editor/clipsnap/ui/tsClipSnapPaste.h"
#include "editor/framework/ui/tsEditorDM.h"
#include "editor/richtext/tsRvDocument.h"
#include "editor/richtext/ui/tsRichViewEdit.h"
#include "support/GuiTry.h"

namespace {

QByteArray PngBytes(int AWidth = 8, int AHeight = 6)
{
    QImage image(AWidth, AHeight, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray png;
    QBuffer buffer(&png);
    // The buffer writes straight into png, so png holds the whole encoded file once save returns.
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// Packs the string's UTF-16 code units as raw bytes, two per character, in host byte order, which
// is how the cfUnicodeText items here carry text; "abc" gives 6 bytes.
QByteArray Utf16(const QString& AText)
{
    return QByteArray(reinterpret_cast<const char*>(AText.utf16()), AText.size() * 2);
}

// Serialises an HTML fragment with TRvDocument::ToBytes, giving the container bytes used for
// RvContainerMimeType data and for cfRichView items.
QByteArray ContainerOf(const QString& AHtml)
{
    TRvDocument doc;
    doc.setHtml(AHtml);
    return doc.ToBytes();
}

// A small RTF document whose visible text is "rtf words", with "words" bold; the paste test looks
// for that text after the caret.
const char* const Rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 rtf {\\b words}\\par}";

} // namespace

// Each case fills a mime object, captures it into a fresh history and checks which of the three
// slots (plain text, rich, picture) got an item; the Rich column holds the expected format of the
// rich slot.
TEST(ClipSnapHistory, EachItemTakesTheFirstFormOfItsListAndIdsComeFromOneCounter)
{
    struct TCase {
        const char* Name;
        std::function<void(QMimeData&)> Fill;
        bool Text;
        int Rich; // -1: no rich item
        bool Picture;
    };
    // The table ranks the rich forms: a RichView container beats HTML, RTF under "application/rtf"
    // also beats HTML, and HTML is taken only when nothing richer is there; a picture alone yields
    // no text item, and an empty object yields no items.
    const TCase cases[] = {
        {"word processor", [](QMimeData& m) { m.setText("t"); m.setData("text/rtf", Rtf); m.setImageData(QImage::fromData(PngBytes())); },
         true, cfRtf, true},
        {"plain text", [](QMimeData& m) { m.setText("t"); }, true, -1, false},
        {"container over html", [](QMimeData& m) { m.setHtml("<b>h</b>"); m.setData(RvContainerMimeType, ContainerOf("c")); },
         false, cfRichView, false},
        {"rtf over html", [](QMimeData& m) { m.setHtml("<b>h</b>"); m.setData("application/rtf", Rtf); }, false, cfRtf, false},
        {"html and text", [](QMimeData& m) { m.setHtml("<b>h</b>"); m.setText("h"); }, true, cfHtml, false},
        {"picture alone", [](QMimeData& m) { m.setImageData(QImage::fromData(PngBytes())); }, false, -1, true},
        {"nothing", [](QMimeData&) {}, false, -1, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TClipSnapHistory history;
        QMimeData data;
        c.Fill(data);
        // Capture returns a reference to the stored snapshot, and each case uses its own history
        // so ids and limits start over.
        const TClipBoardSnapShot& s = history.Capture(&data);
        EXPECT_EQ(bool(s.PlainText), c.Text);
        EXPECT_EQ(s.RTF ? int(s.RTF->Format) : -1, c.Rich);
        EXPECT_EQ(bool(s.Picture), c.Picture);
        if (s.PlainText)
            EXPECT_EQ(s.PlainText->Format, cfUnicodeText);
        if (s.Picture) {
            EXPECT_EQ(s.Picture->Format, cfPicture);
            // Whatever form the mime object held the image in, the picture item stores bytes that
            // decode back to an image.
            EXPECT_FALSE(QImage::fromData(s.Picture->Bytes).isNull());
        }
    }

    // The first snapshot with three items takes id 1, its items 2, 3, 4.
    TClipSnapHistory history;
    // Case 0 is reused because it fills all three slots.
    QMimeData full;
    cases[0].Fill(full);
    const TClipBoardSnapShot& first = history.Capture(&full);
    EXPECT_EQ(first.ID, 1);
    EXPECT_EQ(first.PlainText->ID, 2);
    EXPECT_EQ(first.RTF->ID, 3);
    EXPECT_EQ(first.Picture->ID, 4);
    // Capturing null still makes a snapshot and draws the next id, 5, showing that snapshots and
    // items share one counter.
    EXPECT_EQ(history.Capture(nullptr).ID, 5);
}

TEST(ClipSnapHistory, TheLimitDropsTheOldestAndOrdersKeepCounting)
{
    TClipSnapHistory history;
    QMimeData data;
    data.setText("x");
    // Five captures against the default limit of four evict the first; Orders run 1 to 5, so 2 to
    // 5 remain.
    for (int i = 0; i < 5; ++i)
        history.Capture(&data);
    ASSERT_EQ(history.Items().size(), 4u);
    EXPECT_EQ(history.Items().front()->Order, 2);
    EXPECT_EQ(history.Items().back()->Order, 5);

    // Clear empties the list but leaves the order counter alone, so the next capture gets 6.
    history.Clear();
    EXPECT_EQ(history.Capture(&data).Order, 6);
    // Lowering the limit to 1 and capturing again leaves only the newest snapshot, Order 7.
    history.SetMaxSnapShot(1);
    history.Capture(&data);
    ASSERT_EQ(history.Items().size(), 1u);
    EXPECT_EQ(history.Items().front()->Order, 7);

    struct TCase {
        QVariant Setting;
        int Limit;
    };
    // ClampMaxSnapShot falls back to 4 for a missing, empty or non-numeric setting, accepts
    // surrounding spaces (" 12 " gives 12), raises zero and negatives to 1, and caps large values
    // at MaxSnapShotLimit.
    const TCase cases[] = {{QVariant(), 4}, {"", 4}, {"many", 4}, {"7", 7}, {" 12 ", 12}, {"0", 1}, {"-3", 1},
                           {"100000", TClipSnapHistory::MaxSnapShotLimit}};
    for (const TCase& c : cases)
        EXPECT_EQ(TClipSnapHistory::ClampMaxSnapShot(c.Setting), c.Limit) << c.Setting.toString().toStdString();
}

TEST(ClipSnapHistory, TextItemsKeepTheirLastCharacterAndOtherItemsRefuseToBeText)
{
    // AsString decodes the UTF-16 bytes; a trailing NUL character is dropped, and a lone odd byte
    // after "ab" is ignored, giving "ab".
    EXPECT_EQ(TClipBoardDataItem(1, cfUnicodeText, Utf16("abc")).AsString(), "abc");
    EXPECT_EQ(TClipBoardDataItem(1, cfUnicodeText, Utf16(QString("abc") + QChar(0))).AsString(), "abc");
    EXPECT_EQ(TClipBoardDataItem(1, cfUnicodeText, Utf16("ab") + "\x01").AsString(), "ab");
    EXPECT_EQ(TClipBoardDataItem(1, cfUnicodeText, QByteArray()).AsString(), "");
    try {
        // A non-text item refuses AsString by throwing EVerifyException; the message is compared
        // verbatim.
        TClipBoardDataItem(1, cfPicture, PngBytes()).AsString();
        FAIL() << "a picture read as text";
    } catch (const EVerifyException& e) {
        EXPECT_EQ(e.Message(), "Bad Format,Required 13, Infact: 0");
    }
}

TEST(ClipSnapHelpers, DroppedTextSplitsIntoPiecesAndTheFirstLineIsTheFirstNonBlankOne)
{
    // Tabs and line breaks split the text and the empty piece between two breaks is dropped, so
    // "a\tb\r\n\r\nc" gives three pieces.
    EXPECT_EQ(SplitDataObjectText(QString("a\tb\r\n\r\nc")), QStringList({"a", "b", "c"}));
    // Spaces inside a piece are kept, and a NUL ends the text, so "gone" never appears.
    EXPECT_EQ(SplitDataObjectText(QString(" a \n\nb") + QChar(0) + "gone"), QStringList({" a ", "b"}));
    EXPECT_EQ(SplitDataObjectText(""), QStringList());

    struct TCase {
        const char* Text;
        const char* First;
    };
    // FirstTextLine accepts CRLF, LF and lone CR breaks, trims the chosen line, and returns the
    // given default when the text is empty or every line is blank.
    const TCase cases[] = {
        {"\r\n  \r\n  the line  \r\nnext", "the line"},
        {"\n\nunix\nnext", "unix"},
        {"\r\rold mac\rnext", "old mac"},
        {"one", "one"},
        {" \t\r\n \n", "default"},
        {"", "default"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(FirstTextLine(c.Text, "default"), c.First) << c.Text;

    QMimeData files;
    // Only local-file URLs become names: the https URL is skipped, and the path with a space comes
    // back unescaped as "/tmp/c d".
    files.setUrls({QUrl::fromLocalFile("/tmp/a.txt"), QUrl("https://example.com/b"), QUrl::fromLocalFile("/tmp/c d")});
    QStringList names;
    EXPECT_TRUE(GetFilesFromDataObject(&files, names));
    EXPECT_EQ(names, QStringList({"/tmp/a.txt", "/tmp/c d"}));
    QStringList pieces;
    const QMimeData empty;
    // Both getters return false for a mime object that holds neither text nor URLs.
    EXPECT_FALSE(GetStringsFromDataObject(&empty, pieces));
    EXPECT_FALSE(GetFilesFromDataObject(&empty, pieces));
    QMimeData text;
    text.setText("x\ty");
    // GetStringsFromDataObject splits the text on the tab as well, so "x\ty" gives two pieces.
    EXPECT_TRUE(GetStringsFromDataObject(&text, pieces));
    EXPECT_EQ(pieces, QStringList({"x", "y"}));
    EXPECT_TRUE(HasRvfSupportedCF(&text));
    EXPECT_FALSE(HasRvfSupportedCF(&empty));
}

TEST(SuperPasteRules, PartsAcceptOnlyTheirFormsAndAMappingNeedsExactlyOneTitle)
{
    // For every node part, plain text is accepted; HTML and RTF are refused only for the parts
    // from npTitle through npRemark; pictures are accepted only by npBody and npUnknown. The index
    // just past the last part is refused even for plain text.
    for (int part = 0; part < KenNodePartCount; ++part) {
        SCOPED_TRACE(part);
        EXPECT_TRUE(CanCopyAs(cfUnicodeText, part));
        const bool textOnly = part >= npTitle && part <= npRemark;
        EXPECT_EQ(CanCopyAs(cfHtml, part), !textOnly);
        EXPECT_EQ(CanCopyAs(cfRtf, part), !textOnly);
        EXPECT_EQ(CanCopyAs(cfPicture, part), part == npBody || part == npUnknown);
    }
    EXPECT_FALSE(CanCopyAs(cfUnicodeText, KenNodePartCount));

    // Turns a part number into the label CheckPartMapping places in its error message.
    const auto name = [](int APart) { return QStringLiteral("part%1").arg(APart); };
    struct TCase {
        QList<int> Parts;
        const char* Code; // "" when accepted
        int Named;
    };
    // A mapping without npTitle is refused with NeedPart naming the title; a part from npTitle to
    // npRemark given twice is refused with OnlyOneSrc naming that part; the last case shows body
    // and keyword may repeat.
    const TCase cases[] = {
        {{}, "440\\NeedPart", npTitle},
        {{npBody, npKeyword}, "440\\NeedPart", npTitle},
        {{npTitle, npTitle}, "440\\OnlyOneSrc", npTitle},
        {{npTitle, npAuthor, npAuthor}, "440\\OnlyOneSrc", npAuthor},
        {{npRemark, npTitle, npRemark}, "440\\OnlyOneSrc", npRemark},
        {{npTitle, npSource, npAuthor, npRemark, npBody, npBody, npKeyword, npKeyword, npAttachment}, "", 0},
    };
    // An accepted mapping must have an empty Code; a refused one must throw a message built from
    // the code's localised text and the part's name.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Code);
        try {
            CheckPartMapping(c.Parts, name);
            EXPECT_STREQ(c.Code, "");
        } catch (const EVerifyException& e) {
            EXPECT_EQ(e.Message(),
                      bwFormat(MlsText(QString::fromLatin1(c.Code)), {name(c.Named)}));
        }
    }
    // NodePosAttachMode maps 0, 1 and 2 to insert-before, add-child-last and insert-after; any
    // other value, here -1, falls back to add-child-last.
    EXPECT_EQ(NodePosAttachMode(0), amInsertBefore);
    EXPECT_EQ(NodePosAttachMode(1), amAddChildLast);
    EXPECT_EQ(NodePosAttachMode(2), amInsertAfter);
    EXPECT_EQ(NodePosAttachMode(-1), amAddChildLast);
}

TEST(ClipSnapPaste, TextAndPicturesGoToTheEndAndRichFormsToTheCaret)
{
    TRichViewEdit edit;
    edit.setPlainText("start");
    QTextCursor caret = edit.textCursor();
    // Caret at 2, inside "start", so forms that paste at the caret land between "st" and "art".
    caret.setPosition(2);
    edit.setTextCursor(caret);

    // Plain text ignores the caret and goes onto a new paragraph at the end.
    PasteIntoRVE(TClipBoardDataItem(1, cfUnicodeText, Utf16("tail")), &edit);
    EXPECT_EQ(edit.toPlainText(), "start\ntail");
    caret.setPosition(2);
    edit.setTextCursor(caret);
    // HTML is inserted at the caret: "st" + "H" + "art".
    PasteIntoRVE(TClipBoardDataItem(2, cfHtml, "<b>H</b>"), &edit);
    EXPECT_EQ(edit.toPlainText(), "stHart\ntail");
    // The caret now sits after "H", so the RTF text follows it.
    PasteIntoRVE(TClipBoardDataItem(3, cfRtf, Rtf), &edit);
    EXPECT_TRUE(edit.toPlainText().startsWith("stHrtf words")) << edit.toPlainText().toStdString();
    // The container's "C" must appear exactly where the caret sat after the RTF paste.
    const int at = edit.textCursor().position();
    PasteIntoRVE(TClipBoardDataItem(4, cfRichView, ContainerOf("<i>C</i>")), &edit);
    EXPECT_EQ(edit.toPlainText().mid(at, 1), "C") << edit.toPlainText().toStdString();

    // A picture is appended as the last block, aligned to the middle, with its bytes kept by the
    // document under the image's name and counted once in the container.
    PasteIntoRVE(TClipBoardDataItem(5, cfPicture, PngBytes()), &edit);
    const QTextBlock last = edit.document()->lastBlock();
    const QTextCharFormat format = last.begin().fragment().charFormat();
    ASSERT_TRUE(format.isImageFormat());
    EXPECT_EQ(format.verticalAlignment(), QTextCharFormat::AlignMiddle);
    EXPECT_FALSE(edit.Doc()->PictureBytes(format.toImageFormat().name()).isEmpty());
    EXPECT_EQ(edit.Doc()->ToContainer().Pictures.size(), 1);

    // A damaged container pastes nothing rather than reading past its end.
    QByteArray damaged = ContainerOf("<p>x</p>");
    // Cutting six bytes from the end leaves a container that is too short.
    damaged.truncate(damaged.size() - 6);
    const QString before = edit.toPlainText();
    PasteIntoRVE(TClipBoardDataItem(6, cfRichView, damaged), &edit);
    EXPECT_EQ(edit.toPlainText(), before);

    // An unknown format throws EbwException whose message names PasteIntoRVE.
    try {
        PasteIntoRVE(TClipBoardDataItem(7, 0x1234, "?"), &edit);
        FAIL() << "an unknown format was pasted";
    } catch (const EbwException& e) {
        EXPECT_TRUE(e.Message().contains("PasteIntoRVE"));
    }

    // A 40x20 picture is shrunk to fit a 4x4 label's contents rect, but in a 100x100 label it
    // keeps its own size.
    QLabel image;
    image.resize(4, 4);
    PasteIntoImage(TClipBoardDataItem(8, cfPicture, PngBytes(40, 20)), &image);
    ASSERT_FALSE(image.pixmap().isNull());
    EXPECT_LE(image.pixmap().width(), image.contentsRect().width());
    image.resize(100, 100);
    PasteIntoImage(TClipBoardDataItem(8, cfPicture, PngBytes(40, 20)), &image);
    EXPECT_EQ(image.pixmap().size(), QSize(40, 20));
}

TEST(ClipboardMonitor, TheEditorModuleCapturesWhileRunningAndStoppingEmptiesTheHistory)
{
    // InitEditorDM(true) creates the module; InitEditorDM(false) at the end tears it down again.
    InitEditorDM(true);
    TEditorDM* module = EditorDM();
    ASSERT_TRUE(module);
    QClipboard* clipboard = QGuiApplication::clipboard();
    QAction button;
    // With true as the second argument, the monitor is left stopped and the button shows the start
    // caption.
    module->StartStopMonitor(&button, true);
    EXPECT_FALSE(module->MonitorRunning());
    EXPECT_EQ(button.text(), MlsText("425\\StartMon"));

    // While stopped, clipboard changes add nothing, even after pending events are processed.
    clipboard->setText("before");
    QCoreApplication::processEvents();
    EXPECT_TRUE(module->ClipBoardHistory().IsEmpty());

    // Without the flag the call toggles: the monitor starts and the caption becomes the stop text.
    module->StartStopMonitor(&button);
    EXPECT_EQ(button.text(), MlsText("425\\StopMon"));
    // The capture reads the clipboard when its message comes round, so each
    // copy waits for its snapshot.
    clipboard->setText("one");
    VB_TRY_COMPARE(module->ClipBoardHistory().Items().size(), 1u);
    clipboard->setImage(QImage::fromData(PngBytes()));
    VB_TRY_COMPARE(module->ClipBoardHistory().Items().size(), 2u);
    // QClipboard takes ownership of the mime object, so it is not deleted here.
    auto* rich = new QMimeData;
    rich->setHtml("<b>three</b>");
    rich->setText("three");
    clipboard->setMimeData(rich);
    VB_TRY_COMPARE(module->ClipBoardHistory().Items().size(), 3u);
    const TClipSnapList& items = module->ClipBoardHistory().Items();
    // A text-only copy fills PlainText, an image-only copy fills Picture without text, and HTML
    // with text puts cfHtml in the rich slot.
    EXPECT_EQ(items[0]->PlainText->AsString(), "one");
    EXPECT_TRUE(items[1]->Picture && !items[1]->PlainText);
    EXPECT_EQ(items[2]->RTF->Format, cfHtml);
    const int lastOrder = items[2]->Order;

    // Stopping empties the history, and later copies add nothing.
    module->StartStopMonitor(&button);
    EXPECT_TRUE(module->ClipBoardHistory().IsEmpty());
    EXPECT_EQ(button.text(), MlsText("425\\StartMon"));
    clipboard->setText("while stopped");
    QCoreApplication::processEvents();
    EXPECT_TRUE(module->ClipBoardHistory().IsEmpty());

    // A null button is accepted. Restarting resumes capture, and the first new Order follows
    // lastOrder, so emptying the history does not reset the counter.
    module->StartStopMonitor(nullptr);
    clipboard->setText("again");
    VB_TRY_COMPARE(module->ClipBoardHistory().Items().size(), 1u);
    EXPECT_EQ(module->ClipBoardHistory().Items().front()->Order, lastOrder + 1);
    InitEditorDM(false);
}
