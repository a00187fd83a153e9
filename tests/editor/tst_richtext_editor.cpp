// The rich-text editor as a user drives it: typing and formatting with the
// keyboard, saving and reopening, auto-save, the find box, foreign bodies,
// the clipboard and cutting a selection out into a new node.

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QClipboard>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QPushButton>
#include <QRadioButton>
#include <QDesktopServices>
#include <QLineEdit>
#include <QMimeData>
#include <QPointer>
#include <QScopeGuard>
#include <QThread>
#include <QStatusTipEvent>
#include <QTest>
#include <QTextBlock>
#include <QTextTable>
#include <QTimer>
#include <QVBoxLayout>
#include <string_view>
#include <utility>

#include "support/GuiTry.h"
#include "common/app/bwAppContext.h"
#include "common/base/bwMlsText.h"
#include "common/blob/bwBlobRW.h"
#include "common/doc/bwRvContainer.h"
#include "common/msg/bwAppMsgs.h"
#include "common/msg/bwGenMsg.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/ui/util/bwSysUi.h"
#include "common/util/bwSysStr.h"
#include "editor/framework/tsEditorBody.h"
#include "editor/framework/ui/tsEditorDM.h"
#include "editor/richtext/ui/tsRvLayoutPacer.h"
#include "store/tst_blob_support.h"
#include "editor/richtext/tsRvDocCopy.h"
#include "editor/richtext/tsRvDocument.h"
#include "editor/richtext/ui/tsRichViewEdit.h"
#include "editor/richtext/ui/tsRvFindDlg.h"
#include "editor/richtext/ui/tsRvfDocES.h"
#include "editor/richtext/ui/tsRvfEditorFrame.h"
#include "store/tst_docbase_fixture.h"
#include "support/TestSupport.h"
#include "tst_english_texts.h"
#include "tst_richtext_fixture.h"
#include "tst_legacy_texts.h"
#include "tst_richtext_probe.h"

namespace {

// A one-colour picture of a given size as PNG bytes.
QByteArray PngOf(int AWidth, int AHeight, Qt::GlobalColor AColor)
{
    QImage image(AWidth, AHeight, QImage::Format_ARGB32);
    image.fill(AColor);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

class RichTextEditor : public TRichTextFixture {};

TEST_F(RichTextEditor, TypedAndFormattedTextIsSavedAndReopenedAsItWas)
{
    const qint32 node = Node(0, 1);
    TRvfDocES* sheet = Open(node);
    EXPECT_FALSE(Frame()->Action(QStringLiteral("actSave"))->isEnabled()) << "nothing to save yet";
    Keys(sheet, QStringLiteral("plain "));
    Key(sheet, Qt::Key_B, Qt::ControlModifier);
    Keys(sheet, QStringLiteral("bold"));
    Key(sheet, Qt::Key_B, Qt::ControlModifier);
    Key(sheet, Qt::Key_I, Qt::ControlModifier);
    Keys(sheet, QStringLiteral(" italic"));
    Key(sheet, Qt::Key_Return);
    Key(sheet, Qt::Key_I, Qt::ControlModifier);
    Keys(sheet, QStringLiteral("line two"));
    EXPECT_TRUE(Frame()->Action(QStringLiteral("actSave"))->isEnabled());
    Key(sheet, Qt::Key_S, Qt::ControlModifier);
    EXPECT_FALSE(sheet->Modified());
    const QByteArray saved = Body(node);
    ASSERT_TRUE(HasRvContainerMagic(saved));
    EXPECT_EQ(Int("select FN_PKGMODE from TB_BLOB where FN_BLOBID=?", {sheet->BlobId()}), 1);
    EXPECT_EQ(RvContainerPlainText(saved), QStringLiteral("plain bold italic\nline two"));

    CloseAll();
    TRvfDocES* again = Open(node);
    QTextDocument* doc = Edit(again)->document();
    EXPECT_EQ(doc->toPlainText(), QStringLiteral("plain bold italic\nline two"));
    EXPECT_EQ(Edit(again)->textCursor().position(), 0) << "a reopened document shows its beginning";
    QStringList runs;
    for (auto it = doc->begin().begin(); !it.atEnd(); ++it) {
        const QTextCharFormat f = it.fragment().charFormat();
        runs << QStringLiteral("%1:%2%3").arg(it.fragment().text()).arg(f.fontWeight() >= QFont::Bold ? "B" : "")
                    .arg(f.fontItalic() ? "I" : "");
    }
    EXPECT_EQ(runs, (QStringList{"plain :", "bold:B", " italic:I"}));
    EXPECT_FALSE(doc->lastBlock().begin().fragment().charFormat().fontItalic());
    // An unchanged document is not written again; a forced save gives the same bytes.
    const qint64 version = Int("select FN_ALTVER from TB_BLOB where FN_BLOBID=?", {again->BlobId()});
    again->SaveContent();
    EXPECT_EQ(Int("select FN_ALTVER from TB_BLOB where FN_BLOBID=?", {again->BlobId()}), version);
    EXPECT_EQ(again->Document()->ToBytes(), saved);
}

TEST_F(RichTextEditor, TypingAtTheStartOfAReopenedDocumentTakesItsFormat)
{
    const qint32 node = Node(0, 1);
    TRvfDocES* sheet = Open(node);
    Key(sheet, Qt::Key_B, Qt::ControlModifier);
    Keys(sheet, QStringLiteral("bold"));
    Key(sheet, Qt::Key_S, Qt::ControlModifier);
    CloseAll();
    TRvfDocES* again = Open(node);
    Keys(again, QStringLiteral("x"));
    const QTextFragment first = Edit(again)->document()->begin().begin().fragment();
    EXPECT_EQ(first.text(), QStringLiteral("xbold"));
    EXPECT_GE(first.charFormat().fontWeight(), QFont::Bold);
}

TEST_F(RichTextEditor, PictureSurvivesSaveAndReopenByteIdentical)
{
    QImage image(30, 20, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 70);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("pic.jpg"));
    WriteWholeFile(file, jpeg);

    const qint32 node = Node(0, 1);
    TRvfDocES* sheet = Open(node);
    Keys(sheet, QStringLiteral("see: "));
    auto previous = TRvfEditorFrame::SetFileNameHook([&](bool ASave, const QString&) { return ASave ? QString() : file; });
    Frame()->Action(QStringLiteral("actInsertPicture"))->trigger();
    TRvfEditorFrame::SetFileNameHook(previous);
    Key(sheet, Qt::Key_S, Qt::ControlModifier);
    CloseAll();

    TRvfDocES* again = Open(node);
    const QStringList used = again->Document()->UsedPictures();
    ASSERT_EQ(used.size(), 1);
    EXPECT_EQ(again->Document()->PictureBytes(used[0]), jpeg) << "the file's own bytes, not a re-encoding";
    EXPECT_EQ(RvContainerFromBytes(Body(node)).Pictures.value(0).Data, jpeg);
}

// A body packed larger than the base's threshold goes to an external file:
// that file is written on the save's worker, not on the window's thread.
TEST_F(RichTextEditor, ASavedBodysExternalFileIsWrittenOffTheWindowsThread)
{
    TSQLDataBaseHelper::ExecSql(DB(), QStringLiteral("update TB_DBSMRY set FN_ESTHRESHOD=16 where rowid=1"));
    ASSERT_EQ(TSQLDataBaseHelper::ExtStgThreshold(DB()), 16);
    const qint32 node = Node(0, 1);
    TRvfDocES* sheet = Open(node);
    Keys(sheet, QStringLiteral("kept in a file of its own"));
    QStringList files;
    bool onWindowsThread = false;
    TbwBlobWriter::SetExtFilePieceHook([&](const QString& AFile) {
        files << AFile;
        onWindowsThread = onWindowsThread || QThread::currentThread() == qApp->thread();
    });
    const auto unhook = qScopeGuard([] { TbwBlobWriter::SetExtFilePieceHook({}); });
    Key(sheet, Qt::Key_S, Qt::ControlModifier);
    ASSERT_FALSE(sheet->Modified());
    ASSERT_EQ(files.size(), 1);
    EXPECT_FALSE(onWindowsThread);
    EXPECT_EQ(Int("select FN_SAVEMODE from TB_BLOB where FN_BLOBID=(select FN_NODEDATA from TB_KENNODE where "
                  "FN_NODEID=?)",
                  {node}),
              2);
    CloseAll();
    EXPECT_EQ(Open(node)->Document()->toPlainText(), QStringLiteral("kept in a file of its own"));
}

TEST_F(RichTextEditor, OpenedPageIsReadInTheCharsetItDeclares)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("page.htm"));
    // "中文" in GBK, declared in the page's head.
    WriteWholeFile(file, "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\">"
                         "</head><body><p>\xD6\xD0\xCE\xC4</p></body></html>");
    const qint32 node = Node(0, 1);
    TRvfDocES* sheet = Open(node);
    auto previous = TRvfEditorFrame::SetFileNameHook([&](bool ASave, const QString&) { return ASave ? QString() : file; });
    Key(sheet, Qt::Key_R, Qt::ControlModifier);
    TRvfEditorFrame::SetFileNameHook(previous);
    EXPECT_EQ(Edit(sheet)->toPlainText(), QStringLiteral("中文"));
    EXPECT_TRUE(sheet->Modified());
}

// Export writes the document, and warns exactly when the file cannot be
// written: a success is never reported as a failure, nor the reverse.
TEST_F(RichTextEditor, ExportWarnsExactlyWhenTheFileCannotBeWritten)
{
    TEnglishTexts texts;
    const qint32 node = Node(0, 1);
    TRvfDocES* sheet = Open(node);
    Keys(sheet, QStringLiteral("export me"));
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Tests run as root, so only a path that cannot exist refuses a write.
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.txt")));
    const struct {
        const char* Name;
        bool Written;
    } cases[] = {{"note.vbrt", true}, {"note.txt", true}, {"missing/note.txt", false}, {"folder.txt", false}};
    QString file;
    const auto previous = TRvfEditorFrame::SetFileNameHook([&](bool ASave, const QString&) {
        return ASave ? file : QString();
    });
    const auto restore = qScopeGuard([&] { TRvfEditorFrame::SetFileNameHook(previous); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        file = dir.filePath(QLatin1String(c.Name));
        TMsgBoxAnswerer boxes;
        Key(sheet, Qt::Key_E, Qt::ControlModifier);
        if (c.Written) {
            EXPECT_EQ(boxes.Count(), 0);
            const QByteArray bytes = ReadWholeFile(file);
            EXPECT_EQ(file.endsWith(u".vbrt") ? RvContainerPlainText(bytes) : QString::fromUtf8(bytes),
                      QStringLiteral("export me"));
        } else {
            ASSERT_EQ(boxes.Count(), 1);
            EXPECT_EQ(boxes.Boxes()[0].Kind, TMsgBoxKind::Warning);
            const QString text = boxes.Boxes()[0].Text;
            EXPECT_TRUE(text.startsWith(QStringLiteral("Cannot write the file %1 (").arg(file))) << text.toStdString();
            EXPECT_FALSE(QFileInfo(file).isFile());
        }
    }
}

// A file that cannot be read is reported, and the document keeps its text
// instead of being emptied and marked for saving.
TEST_F(RichTextEditor, OpenOfAFileThatCannotBeReadWarnsAndKeepsTheDocument)
{
    TEnglishTexts texts;
    const qint32 node = Node(0, 1);
    TRvfDocES* sheet = Open(node);
    Keys(sheet, QStringLiteral("kept text"));
    Key(sheet, Qt::Key_S, Qt::ControlModifier);
    ASSERT_FALSE(sheet->Modified());
    const qint64 version = Int("select FN_ALTVER from TB_BLOB where FN_BLOBID=?", {sheet->BlobId()});
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    ASSERT_TRUE(QDir(dir.path()).mkdir(QStringLiteral("folder.txt")));
    QString file;
    const auto previous = TRvfEditorFrame::SetFileNameHook([&](bool ASave, const QString&) {
        return ASave ? QString() : file;
    });
    const auto restore = qScopeGuard([&] { TRvfEditorFrame::SetFileNameHook(previous); });
    for (const char* name : {"gone.txt", "folder.txt"}) {
        SCOPED_TRACE(name);
        file = dir.filePath(QLatin1String(name));
        TMsgBoxAnswerer boxes(mrYes); // yes, replace what the sheet holds
        Key(sheet, Qt::Key_R, Qt::ControlModifier);
        EXPECT_EQ(Edit(sheet)->toPlainText(), QStringLiteral("kept text"));
        EXPECT_FALSE(sheet->Modified());
        EXPECT_TRUE(sheet->OrigFileName().isEmpty());
        ASSERT_EQ(boxes.Count(), 2);
        EXPECT_EQ(boxes.Boxes()[1].Kind, TMsgBoxKind::Warning);
        EXPECT_TRUE(boxes.Boxes()[1].Text.contains(u'[' + file + u']')) << boxes.Boxes()[1].Text.toStdString();
    }
    Key(sheet, Qt::Key_S, Qt::ControlModifier);
    EXPECT_EQ(Int("select FN_ALTVER from TB_BLOB where FN_BLOBID=?", {sheet->BlobId()}), version);
    EXPECT_EQ(RvContainerPlainText(Body(node)), QStringLiteral("kept text"));
}

TEST_F(RichTextEditor, AutoSaveSavesOnlyTheActiveModifiedSheet)
{
    const struct {
        QVariant Setting;
        int Interval; // 0: the timer never runs
    } cases[] = {{QVariant::fromValue(nullptr), 0}, {QString(), 0}, {QStringLiteral("0"), 0}, {QStringLiteral("60"), 60000}};
    for (const auto& c : cases) {
        // The setting is read once, when the frame is made.
        if (TEditorFrame* old = FDM.Frame(efkRichText)) {
            CloseAll();
            delete old->parentWidget();
        }
        if (c.Setting.isValid())
            TSQLDataBaseHelper::SetCfgItem(DB(), QStringLiteral("USR.AutoSaveInterval"), c.Setting);
        EXPECT_EQ(Frame()->AutoSaveTimer()->isActive(), c.Interval > 0) << c.Interval;
        if (c.Interval) {
            EXPECT_EQ(Frame()->AutoSaveTimer()->interval(), c.Interval);
        }
    }
    const qint32 a = Node(0, 1), b = Node(0, 2);
    TRvfDocES* first = Open(a);
    Keys(first, QStringLiteral("first"));
    TRvfDocES* second = Open(b);
    Keys(second, QStringLiteral("second"));
    Frame()->AutoSaveTick();
    EXPECT_EQ(RvContainerPlainText(Body(b)), QStringLiteral("second"));
    EXPECT_EQ(Int("select FN_NODEDATA from TB_KENNODE where FN_NODEID=?", {a}), 0) << "not the inactive sheet";
    EXPECT_TRUE(first->Modified());
    const qint64 version = Int("select FN_ALTVER from TB_BLOB where FN_BLOBID=?", {second->BlobId()});
    Frame()->AutoSaveTick();
    EXPECT_EQ(Int("select FN_ALTVER from TB_BLOB where FN_BLOBID=?", {second->BlobId()}), version)
        << "an unmodified sheet is not saved again";
    second->SetReadOnly(true);
    Keys(second, QStringLiteral("x"));
    EXPECT_FALSE(second->Modified());
}

TEST_F(RichTextEditor, ForeignBodyOpensReadOnlyWithANoticeAndIsNeverOverwritten)
{
    const qint32 node = Node(0, 1);
    const QString owner = MakeOwnerStr(QStringLiteral("TB_KENNODE"), node, QStringLiteral("FN_NODEDATA"));
    const QByteArray foreign("{\\rtf1 an older body}");
    const qint64 blob = StoreBodyBlob(DB(), 0, owner, pkmDeflate,
                                      [&](TbwBlobWriter& W) { W.Write(foreign.constData(), foreign.size()); });
    AssignBodyOwner(DB(), owner, blob);
    TMsgBoxAnswerer boxes;
    TRvfDocES* sheet = Open(node);
    EXPECT_EQ(boxes.Count(), 1);
    EXPECT_TRUE(sheet->ReadOnly());
    EXPECT_TRUE(sheet->BodyLocked());
    Frame()->Action(QStringLiteral("actNew"))->trigger();
    Keys(sheet, QStringLiteral("typed"));
    sheet->SaveContent();
    EXPECT_EQ(Body(node), foreign);
}

TEST_F(RichTextEditor, DamagedBodyFailsToLoadAndStaysLocked)
{
    const qint32 node = Node(0, 1);
    TRvDocument doc;
    QTextCursor(&doc).insertText(QStringLiteral("whole"));
    const QByteArray truncated = doc.ToBytes().chopped(5);
    const QString owner = MakeOwnerStr(QStringLiteral("TB_KENNODE"), node, QStringLiteral("FN_NODEDATA"));
    AssignBodyOwner(DB(), owner, StoreBodyBlob(DB(), 0, owner, pkmDeflate, [&](TbwBlobWriter& W) {
                        W.Write(truncated.constData(), truncated.size());
                    }));
    auto* sheet = static_cast<TRvfDocES*>(FDM.NewSheet(1));
    EXPECT_THROW(sheet->OpenContent(FDM_(), node, Int("select FN_NODEDATA from TB_KENNODE where FN_NODEID=?", {node})),
                 ERvContainerError);
    EXPECT_TRUE(sheet->ReadOnly());
    sheet->SaveContent();
    EXPECT_EQ(Body(node), truncated);
}

TEST_F(RichTextEditor, FindBoxKeepsRecentTextsOnTopAndFindsWithEnter)
{
    TRvfDocES* sheet = Open(Node(0, 1));
    Keys(sheet, QStringLiteral("alpha beta gamma beta"));
    QComboBox* box = Frame()->FindBox();
    TBeepCounter beeps;
    auto enter = [&](const QString& AText) {
        box->setFocus();
        box->lineEdit()->selectAll();
        QTest::keyClicks(box->lineEdit(), AText);
        QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    };
    enter(QStringLiteral("beta"));
    VB_TRY_COMPARE(Edit(sheet)->textCursor().selectedText(), QStringLiteral("beta"));
    const int firstHit = Edit(sheet)->textCursor().selectionStart();
    QTest::keyClick(box->lineEdit(), Qt::Key_F3);
    VB_TRY_VERIFY(Edit(sheet)->textCursor().selectionStart() > firstHit);
    EXPECT_EQ(box->itemText(0), QStringLiteral("beta"));
    for (int i = 0; i < 12; ++i)
        enter(QStringLiteral("w%1").arg(i));
    EXPECT_EQ(box->count(), TRvfEditorFrame::MaxFindItems);
    EXPECT_EQ(box->itemText(0), QStringLiteral("w11"));
    enter(QStringLiteral("w5"));
    EXPECT_EQ(box->itemText(0), QStringLiteral("w5")) << "an existing entry moves to the top";
    EXPECT_EQ(box->findText(QStringLiteral("w5")), 0);
    EXPECT_EQ(box->count(), TRvfEditorFrame::MaxFindItems);
    EXPECT_EQ(box->maxVisibleItems(), 8);
    VB_TRY_VERIFY(beeps.Count() > 0); // "w5" is not in the text
}

// The find and replace dialog as a user drives it: Ctrl+F and Ctrl+H open
// it on the selection, its buttons search and replace in the active editor,
// and it stays open across documents.
class RichTextFindDialog : public TRichTextFixture {
protected:
    TEnglishTexts FTexts;
    TRvFindDlg* Dialog() { return Frame()->FindDialog(); }
    template <class W> W* Ctrl(const char* AName) { return Dialog()->findChild<W*>(QLatin1String(AName)); }
    void Press(const char* AButton) { QTest::mouseClick(Ctrl<QPushButton>(AButton), Qt::LeftButton); }
    void SetFind(const QString& AText)
    {
        QLineEdit* line = Ctrl<QComboBox>("cbbFindText")->lineEdit();
        line->selectAll();
        QTest::keyClicks(line, AText);
    }
    void SetOptions(bool AMatchCase, bool AWholeWord, bool AUp)
    {
        for (auto [name, on] : {std::pair{"chkMatchCase", AMatchCase}, std::pair{"chkWholeWord", AWholeWord}})
            if (Ctrl<QCheckBox>(name)->isChecked() != on)
                QTest::mouseClick(Ctrl<QCheckBox>(name), Qt::LeftButton);
        // As the arrow keys move between the two: the group takes no click
        // on the offscreen platform.
        Ctrl<QRadioButton>(AUp ? "rbUp" : "rbDown")->click();
    }
    // Back in the editor's window, as after a click into the document.
    void BackToEditor(TRvfDocES* ASheet)
    {
        QApplication::setActiveWindow(&FWindow);
        Edit(ASheet)->setFocus();
    }
    void SetText(TRvfDocES* ASheet, const QString& AText)
    {
        Edit(ASheet)->selectAll();
        Keys(ASheet, AText);
        QTextCursor c = Edit(ASheet)->textCursor();
        c.movePosition(QTextCursor::Start);
        Edit(ASheet)->setTextCursor(c);
    }
};

TEST_F(RichTextFindDialog, ReplaceAllHonoursCaseAndWholeWordsAndCountsWhatItReplaced)
{
    TRvfDocES* sheet = Open(Node(0, 1));
    const QString text = QStringLiteral("Cat cat concat cat.");
    Keys(sheet, text);
    Key(sheet, Qt::Key_H, Qt::ControlModifier);
    ASSERT_NE(Dialog(), nullptr);
    EXPECT_TRUE(Dialog()->isVisible());
    EXPECT_FALSE(Dialog()->isModal());
    EXPECT_TRUE(Ctrl<QLineEdit>("edtReplaceText")->isVisible());
    EXPECT_EQ(Dialog()->windowTitle(), MlsText(QStringLiteral("301\\1172")));
    const struct {
        bool MatchCase, WholeWord;
        const char* After;
        int Count;
    } cases[] = {
        {false, false, "dog dog condog dog.", 4},
        {true, false, "Cat dog condog dog.", 3},
        {false, true, "dog dog concat dog.", 3},
        {true, true, "Cat dog concat dog.", 2},
    };
    for (const auto& c : cases) {
        SetText(sheet, text);
        SetOptions(c.MatchCase, c.WholeWord, false);
        SetFind(QStringLiteral("cat"));
        Ctrl<QLineEdit>("edtReplaceText")->selectAll();
        QTest::keyClicks(Ctrl<QLineEdit>("edtReplaceText"), QStringLiteral("dog"));
        TMsgBoxAnswerer boxes;
        Press("btnReplaceAll");
        EXPECT_EQ(Edit(sheet)->toPlainText(), QLatin1String(c.After)) << c.After;
        ASSERT_EQ(boxes.Count(), 1);
        EXPECT_TRUE(boxes.Boxes()[0].Text.contains(QString::number(c.Count))) << boxes.Boxes()[0].Text.toStdString();
        // One undo takes back the whole replacement.
        Edit(sheet)->undo();
        EXPECT_EQ(Edit(sheet)->toPlainText(), text);
    }
    // Nothing to replace: the user is told, the text stays.
    TMsgBoxAnswerer boxes;
    SetFind(QStringLiteral("zebra"));
    Press("btnReplaceAll");
    ASSERT_EQ(boxes.Count(), 1);
    EXPECT_EQ(boxes.Boxes()[0].Text, QStringLiteral("Cannot find \"zebra\"."));
    EXPECT_EQ(Edit(sheet)->toPlainText(), text);
    // The texts searched for join the find box's list, newest first.
    EXPECT_EQ(Frame()->FindBox()->itemText(0), QStringLiteral("zebra"));
    EXPECT_EQ(Frame()->FindBox()->itemText(1), QStringLiteral("cat"));
}

TEST_F(RichTextFindDialog, FindNextAndReplaceStepThroughTheHitsInEitherDirection)
{
    TMsgBoxAnswerer unexpected;
    TRvfDocES* sheet = Open(Node(0, 1));
    Keys(sheet, QStringLiteral("one two one two one"));
    // Ctrl+F opens the find dialog on the selection.
    QTextCursor c = Edit(sheet)->textCursor();
    c.setPosition(4);
    c.setPosition(7, QTextCursor::KeepAnchor);
    Edit(sheet)->setTextCursor(c);
    Key(sheet, Qt::Key_F, Qt::ControlModifier);
    ASSERT_NE(Dialog(), nullptr);
    EXPECT_EQ(Dialog()->FindText(), QStringLiteral("two"));
    EXPECT_FALSE(Ctrl<QLineEdit>("edtReplaceText")->isVisible());
    EXPECT_FALSE(Ctrl<QPushButton>("btnReplaceAll")->isVisible());
    EXPECT_FALSE(Dialog()->windowTitle().contains(u'&'));
    auto selection = [&] {
        const QTextCursor s = Edit(sheet)->textCursor();
        return std::pair{s.selectionStart(), s.selectedText()};
    };
    SetFind(QStringLiteral("one"));
    Press("btnFindNext");
    EXPECT_EQ(selection(), std::pair(8, QStringLiteral("one")));
    Press("btnFindNext");
    EXPECT_EQ(selection(), std::pair(16, QStringLiteral("one")));
    {
        TMsgBoxAnswerer boxes;
        Press("btnFindNext");
        EXPECT_EQ(boxes.Count(), 1) << "the end of the text is reported";
        EXPECT_EQ(selection(), std::pair(16, QStringLiteral("one")));
    }
    SetOptions(false, false, true);
    Press("btnFindNext");
    EXPECT_EQ(selection(), std::pair(8, QStringLiteral("one")));
    // F3 in the editor searches on with the dialog's text and direction.
    BackToEditor(sheet);
    Key(sheet, Qt::Key_F3);
    EXPECT_EQ(selection(), std::pair(0, QStringLiteral("one")));

    // Replace: the hit under the cursor is replaced, then the next is found.
    BackToEditor(sheet);
    Key(sheet, Qt::Key_H, Qt::ControlModifier);
    SetOptions(false, false, false);
    SetFind(QStringLiteral("two"));
    QTest::keyClicks(Ctrl<QLineEdit>("edtReplaceText"), QStringLiteral("2"));
    Press("btnReplace"); // selects the first "two"
    EXPECT_EQ(selection(), std::pair(4, QStringLiteral("two")));
    Press("btnReplace");
    EXPECT_EQ(Edit(sheet)->toPlainText(), QStringLiteral("one 2 one two one"));
    EXPECT_EQ(selection(), std::pair(10, QStringLiteral("two")));

    // The dialog stays open for another document and works on that one.
    TRvfDocES* other = Open(Node(0, 2));
    Keys(other, QStringLiteral("two"));
    EXPECT_TRUE(Dialog()->isVisible());
    TMsgBoxAnswerer boxes;
    Press("btnReplaceAll");
    EXPECT_EQ(Edit(other)->toPlainText(), QStringLiteral("2"));
    EXPECT_EQ(Edit(sheet)->toPlainText(), QStringLiteral("one 2 one two one"));
    EXPECT_EQ(unexpected.Count(), 0);
}

TEST_F(RichTextEditor, ShortcutsEditTheText)
{
    TRvfDocES* sheet = Open(Node(0, 1));
    Keys(sheet, QStringLiteral("abc"));
    Key(sheet, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(Edit(sheet)->toPlainText(), QString());
    Key(sheet, Qt::Key_Y, Qt::ControlModifier);
    EXPECT_EQ(Edit(sheet)->toPlainText(), QStringLiteral("abc"));
    Key(sheet, Qt::Key_A, Qt::ControlModifier);
    Key(sheet, Qt::Key_F3, Qt::ShiftModifier);
    EXPECT_EQ(Edit(sheet)->toPlainText(), QStringLiteral("ABC"));
    Key(sheet, Qt::Key_A, Qt::ControlModifier);
    Key(sheet, Qt::Key_U, Qt::ControlModifier);
    EXPECT_TRUE(Edit(sheet)->textCursor().charFormat().fontUnderline());
    Key(sheet, Qt::Key_Space, Qt::ControlModifier);
    EXPECT_FALSE(Edit(sheet)->textCursor().charFormat().fontUnderline()) << "clear text format";
    Key(sheet, Qt::Key_End);
    Key(sheet, Qt::Key_Return, Qt::ControlModifier);
    EXPECT_EQ(Edit(sheet)->document()->blockCount(), 2);
    EXPECT_EQ(Edit(sheet)->document()->lastBlock().blockFormat().pageBreakPolicy(), QTextFormat::PageBreak_AlwaysBefore);
}

TEST_F(RichTextEditor, CopyAndPasteCarryTheContainerWithItsPictures)
{
    TRvfDocES* from = Open(Node(0, 1));
    Keys(from, QStringLiteral("pic "));
    const QByteArray png = PngOf(8, 8, Qt::magenta);
    ASSERT_TRUE(Edit(from)->InsertPicture(png));
    Key(from, Qt::Key_A, Qt::ControlModifier);
    Key(from, Qt::Key_C, Qt::ControlModifier);
    const QMimeData* mime = QApplication::clipboard()->mimeData();
    ASSERT_TRUE(mime->hasFormat(QString::fromLatin1(RvContainerMimeType)));
    EXPECT_TRUE(mime->hasHtml());
    EXPECT_TRUE(mime->text().startsWith(QStringLiteral("pic ")));

    TRvfDocES* to = Open(Node(0, 2));
    Key(to, Qt::Key_V, Qt::ControlModifier);
    const QStringList used = to->Document()->UsedPictures();
    ASSERT_EQ(used.size(), 1);
    EXPECT_EQ(to->Document()->PictureBytes(used[0]), png);
    EXPECT_TRUE(Edit(to)->toPlainText().startsWith(QStringLiteral("pic ")));
}

namespace {
QByteArray pictureBytes(const char* AFormat, QColor AColor)
{
    QImage image(6, 4, QImage::Format_RGB32);
    image.fill(AColor);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, AFormat);
    return bytes;
}

// RTF as word processors write pictures: shape properties and a blip id
// inside the picture group, before its data.
QByteArray rtfWithPicture(const QByteArray& APng)
{
    return "{\\rtf1\\ansi x{\\*\\shppict{\\pict{\\*\\picprop\\shplid1025{\\sp{\\sn shapeType}{\\sv 75}}}"
           "\\picwgoal90\\pichgoal60\\pngblip{\\*\\blipuid 0a1b2c3d4e5f}"
           + APng.toHex() + "}}y}";
}
}  // namespace

TEST_F(RichTextEditor, OpenReadsLegacyTextsRtfPicturesAndPagesQtWouldDrop)
{
    const qint32 node = Node(0, 1);
    TRvfDocES* sheet = Open(node);
    TMsgBoxAnswerer boxes(mrYes);  // replacing what the sheet holds
    QTemporaryDir dir;
    QString file;
    auto previous = TRvfEditorFrame::SetFileNameHook([&](bool, const QString&) { return file; });
    auto openFile = [&](const QString& AName, const QByteArray& ABytes) {
        file = dir.filePath(AName);
        WriteWholeFile(file, ABytes);
        Key(sheet, Qt::Key_R, Qt::ControlModifier);
        return sheet->Document();
    };
    for (const TLegacyText& t : LegacyTexts()) {
        SCOPED_TRACE(t.Charset);
        EXPECT_EQ(openFile(QStringLiteral("%1.txt").arg(QLatin1String(t.Charset)), t.Bytes)->toPlainText(), t.Text);
    }
    EXPECT_EQ(openFile(QStringLiteral("ascii.txt"), "plain ascii\nfile")->toPlainText(),
              QStringLiteral("plain ascii\nfile"));

    const QByteArray png = pictureBytes("PNG", Qt::blue);
    TRvDocument* doc = openFile(QStringLiteral("word.rtf"), rtfWithPicture(png));
    EXPECT_EQ(doc->toPlainText(), QStringLiteral("x\uFFFCy"));
    ASSERT_EQ(doc->UsedPictures().size(), 1);
    EXPECT_EQ(doc->PictureBytes(doc->UsedPictures()[0]), png);

    const QByteArray jpeg = pictureBytes("JPEG", Qt::red);
    doc = openFile(QStringLiteral("saved.html"),
                   "<script>for (i = 0; i< n; i++) {}</script><html><body><!-- x --><p>page text</p>"
                   "<p><img src=\"data:image/jpeg;base64," + jpeg.toBase64() + "\"></p></body></html>");
    EXPECT_EQ(doc->toPlainText().trimmed(), QStringLiteral("page text\n\uFFFC"));
    ASSERT_EQ(doc->UsedPictures().size(), 1);
    EXPECT_EQ(doc->PictureBytes(doc->UsedPictures()[0]), jpeg);
    TRvfEditorFrame::SetFileNameHook(previous);

    Key(sheet, Qt::Key_S, Qt::ControlModifier);
    const TRvContainer saved = RvContainerFromBytes(Body(node));
    ASSERT_EQ(saved.Pictures.size(), 1);
    EXPECT_EQ(saved.Pictures[0].Data, jpeg);
    EXPECT_FALSE(saved.Html.contains(QLatin1String("data:")));
}

TEST_F(RichTextEditor, ClipboardRtfAndPagesPasteWithTheirPictures)
{
    TRvfDocES* sheet = Open(Node(0, 1));
    const QByteArray png = pictureBytes("PNG", Qt::green);
    auto* rtf = new QMimeData;
    rtf->setData(QStringLiteral("text/rtf"), rtfWithPicture(png));
    rtf->setHtml(QStringLiteral("<p>the html form</p>"));
    QApplication::clipboard()->setMimeData(rtf);
    Key(sheet, Qt::Key_V, Qt::ControlModifier);
    TRvDocument* doc = sheet->Document();
    EXPECT_EQ(doc->toPlainText(), QStringLiteral("x\uFFFCy")) << "RTF is taken before HTML";
    ASSERT_EQ(doc->UsedPictures().size(), 1);
    EXPECT_EQ(doc->PictureBytes(doc->UsedPictures()[0]), png);

    const QByteArray jpeg = pictureBytes("JPEG", Qt::yellow);
    auto* page = new QMimeData;
    page->setHtml(QStringLiteral("<!--StartFragment--><b>mail</b><img src=\"data:image/jpeg;base64,%1\">"
                                 "<img src=\"data:text/plain,hello\"><!--EndFragment-->")
                      .arg(QString::fromLatin1(jpeg.toBase64())));
    QApplication::clipboard()->setMimeData(page);
    Key(sheet, Qt::Key_End, Qt::ControlModifier);
    Key(sheet, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(doc->toPlainText(), QStringLiteral("x\uFFFCymail\uFFFC"));
    ASSERT_EQ(doc->UsedPictures().size(), 2);
    EXPECT_EQ(doc->PictureBytes(doc->UsedPictures()[1]), jpeg);
    EXPECT_TRUE(Edit(sheet)->MissingRemotePictures().isEmpty());
}

TEST_F(RichTextEditor, CutToANewNodePinsTheSheetAndAsksTheNavigator)
{
    TShellProbe shell;
    AppContext::SetMainForm(&shell);
    RegisterMsgTarget(QStringLiteral("DocNavFrame"), &shell);
    const qint32 node = Node(0, 1);
    TRvfDocES* sheet = Open(node);
    Keys(sheet, QStringLiteral("keep "));
    Key(sheet, Qt::Key_B, Qt::ControlModifier);
    Keys(sheet, QStringLiteral("moved"));
    QTextCursor c = Edit(sheet)->textCursor();
    c.setPosition(5, QTextCursor::KeepAnchor);
    Edit(sheet)->setTextCursor(c);
    ASSERT_TRUE(Frame()->Action(QStringLiteral("actNodeChild"))->isEnabled());
    Frame()->Action(QStringLiteral("actNodeChild"))->trigger();

    EXPECT_EQ(Edit(sheet)->toPlainText(), QStringLiteral("keep "));
    EXPECT_EQ(shell.Pinned, (QList<QObject*>{sheet}));
    VB_TRY_COMPARE(shell.PasteAsNode.size(), 1);
    EXPECT_EQ(shell.PasteAsNode[0], (QVariantList{QStringLiteral("tree node 7"), 4}));

    // The navigator makes the node, opens it, and asks for the paste later.
    const qint32 made = Node(node, 1, QStringLiteral("moved"));
    TRvfDocES* fresh = Open(made);
    SendMsgToName(QStringLiteral("RvfEditorFrame"), AM_DeferredPaste, 0, true, 0);
    VB_TRY_COMPARE(Edit(fresh)->toPlainText(), QStringLiteral("moved"));
    fresh->SaveContent();
    TRvDocument stored;
    stored.LoadContainer(Body(made));
    EXPECT_EQ(stored.toPlainText(), QStringLiteral("moved"));
    EXPECT_EQ(stored.begin().begin().fragment().charFormat().fontWeight(), QFont::Bold);

    UnregisterMsgTarget(QStringLiteral("DocNavFrame"));
    AppContext::SetMainForm(nullptr);
}

TEST_F(RichTextEditor, CutAndCopyToFieldsNeedAWritableBase)
{
    TRvfDocES* sheet = Open(Node(0, 1));
    Keys(sheet, QStringLiteral("text"));
    Key(sheet, Qt::Key_A, Qt::ControlModifier);
    TDocbaseFixture::FDM->ConnectDocbase(FFileName, true);
    TMsgBoxAnswerer boxes;
    Frame()->Action(QStringLiteral("actNodeAfter"))->trigger();
    EXPECT_EQ(Edit(sheet)->toPlainText(), QStringLiteral("text")) << "nothing cut";
    EXPECT_EQ(boxes.Count(), 1);
}

// Links open directly for web and mail addresses; other schemes ask first.
TEST(RichTextLinks, WebAndMailOpenDirectlyOtherSchemesAsk)
{
    TUrlProbe probe;
    const QStringList schemes{"http", "https", "mailto", "ftp", "file"};
    for (const QString& s : schemes)
        QDesktopServices::setUrlHandler(s, &probe, "Open");
    const struct {
        const char* Url;
        int Answer;
        int Boxes;
        bool Opened;
    } cases[] = {{"http://example.org/", mrNo, 0, true},
                 {"https://example.org/a", mrNo, 0, true},
                 {"mailto:a@example.org", mrNo, 0, true},
                 {"file:///etc/passwd", mrNo, 1, false},
                 {"ftp://example.org/f", mrYes, 1, true}};
    for (const auto& c : cases) {
        probe.Opened.clear();
        TMsgBoxAnswerer boxes(c.Answer);
        TRichViewEdit::OpenLink(QUrl(QString::fromLatin1(c.Url)));
        EXPECT_EQ(boxes.Count(), c.Boxes) << c.Url;
        EXPECT_EQ(!probe.Opened.isEmpty(), c.Opened) << c.Url;
    }
    for (const QString& s : schemes)
        QDesktopServices::unsetUrlHandler(s);
}

// A large save packs on a worker: the window keeps serving its events, the
// status bar tells of the save and its end, and what was typed is stored.
class RichTextLargeSave : public TRichTextFixture {
protected:
    void SetUp() override
    {
        TRichTextFixture::SetUp();
        FWindow.installEventFilter(&FTips);
        FDelay = std::exchange(TRvfDocES::SaveStatusAfterMs, 0);
    }
    void TearDown() override
    {
        TRvfDocES::SaveStatusAfterMs = FDelay;
        TRichTextFixture::TearDown();
    }
    // About 300,000 characters of lines, different enough that packing takes a while.
    static QString LargeText()
    {
        QString text;
        for (int i = 0; text.size() < 300000; ++i)
            text += QStringLiteral("line %1 of a long note, %2 知识 заметки\n").arg(i).arg(i * 7919 % 100003);
        return text;
    }
    // Fills the sheet's editor (as a paste would) and types one key.
    void Fill(TRvfDocES* ASheet, const QString& AText)
    {
        Edit(ASheet)->textCursor().insertText(AText);
        Keys(ASheet, QStringLiteral("x"));
    }

    // The sheet of ANode filled with LargeText(), saved only by the keys.
    TRvfDocES* OpenFilledSavedByKeysOnly(qint32 ANode)
    {
        TRvfDocES* sheet = Open(ANode);
        Fill(sheet, LargeText());
        auto* autoSave = Frame()->findChild<QTimer*>(QStringLiteral("tmrAutoSave"));
        EXPECT_TRUE(autoSave);
        if (autoSave)
            autoSave->stop();
        return sheet;
    }

    struct TTipRecorder : QObject {
        QStringList Tips;
        bool eventFilter(QObject* AWatched, QEvent* AEvent) override
        {
            if (AEvent->type() == QEvent::StatusTip)
                Tips << static_cast<QStatusTipEvent*>(AEvent)->tip();
            return QObject::eventFilter(AWatched, AEvent);
        }
    } FTips;
    TEnglishTexts FTexts;
    int FDelay = 0;
};

// Runs AWork once, from the event loop, after the first status tip AWindow
// is told.
class TOnStatusTip : public QObject {
public:
    TOnStatusTip(QWidget& AWindow, std::function<void()> AWork) : FWork(std::move(AWork))
    {
        AWindow.installEventFilter(this);
    }
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override
    {
        if (AEvent->type() == QEvent::StatusTip && FWork)
            QTimer::singleShot(0, this, std::exchange(FWork, nullptr));
        return QObject::eventFilter(AWatched, AEvent);
    }

private:
    std::function<void()> FWork;
};

TEST_F(RichTextLargeSave, CtrlSKeepsServingEventsShowsProgressAndStoresEverything)
{
    const qint32 node = Node(0, 1);
    TRvfDocES* sheet = Open(node);
    const QString text = LargeText();
    Fill(sheet, text);
    const QString expected = Edit(sheet)->toPlainText();
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(1);
    Key(sheet, Qt::Key_S, Qt::ControlModifier);
    ticker.stop();
    EXPECT_GT(ticks, 0) << "the event loop ran while the body was packed";
    EXPECT_FALSE(sheet->Modified());
    ASSERT_GE(FTips.Tips.size(), 2);
    EXPECT_TRUE(FTips.Tips.first().startsWith(QStringLiteral("Saving the document ..."))) << FTips.Tips.first().toStdString();
    EXPECT_EQ(FTips.Tips.last(), QStringLiteral("The document is saved."));

    CloseAll();
    TRvfDocES* again = Open(node);
    EXPECT_EQ(Edit(again)->toPlainText(), expected);
    EXPECT_EQ(RvContainerPlainText(Body(node)), expected);
}

TEST_F(RichTextLargeSave, TypingAndASecondSaveDuringASaveAreKeptAndTheSecondStoresTheTyping)
{
    const qint32 node = Node(0, 1);
    TRvfDocES* sheet = Open(node);
    Fill(sheet, LargeText());
    const QString before = Edit(sheet)->toPlainText();
    // Only the keys save here.
    auto* autoSave = Frame()->findChild<QTimer*>(QStringLiteral("tmrAutoSave"));
    ASSERT_TRUE(autoSave);
    autoSave->stop();
    bool saving = false;
    QString during;
    // The save tells of its progress once its copy of the document is taken
    // and the worker runs: the typing comes then.
    TOnStatusTip typeWhilePacking(FWindow, [&] {
        saving = sheet->Saving();
        Keys(sheet, QStringLiteral(" typed while saving"));
        Key(sheet, Qt::Key_S, Qt::ControlModifier);
        during = Edit(sheet)->toPlainText();
    });
    Key(sheet, Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(saving);
    const QString after = before + QStringLiteral(" typed while saving");
    EXPECT_EQ(during, after) << "the typing reached the document while it was saved";
    // The first save stored the document as it was when saved; the typing
    // leaves the sheet modified, and the save asked for meanwhile stores it.
    EXPECT_EQ(RvContainerPlainText(Body(node)), before);
    EXPECT_TRUE(sheet->Modified());
    // The held keys are handed on as soon as the first save is done.
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(RvContainerPlainText(Body(node)), after);
    EXPECT_FALSE(sheet->Modified());

    CloseAll();
    EXPECT_EQ(Edit(Open(node))->toPlainText(), after);
}

// The platform hands keys and clicks to the top-level window, which passes
// them on: while a save packs, keys for the focused editor reach it at once,
// and a click on another control is still held until the save is done.
TEST_F(RichTextLargeSave, KeysTheWindowHandsToTheEditorReachItDuringASave)
{
    const qint32 node = Node(0, 1);
    TRvfDocES* sheet = Open(node);
    VB_TRY_VERIFY(Edit(sheet)->hasFocus());
    Fill(sheet, LargeText());
    const QString before = Edit(sheet)->toPlainText();
    auto* autoSave = Frame()->findChild<QTimer*>(QStringLiteral("tmrAutoSave"));
    ASSERT_TRUE(autoSave);
    autoSave->stop();
    auto* findBox = Frame()->findChild<QWidget*>(QStringLiteral("cbbFindText"));
    ASSERT_TRUE(findBox && findBox->isVisible());
    QWindow* window = FWindow.windowHandle();
    ASSERT_TRUE(window);
    bool saving = false;
    QString during;
    QWidget* focusAfterClick = nullptr;
    int caretAfterClick = -1, caretClicked = -2;
    TOnStatusTip typeWhilePacking(FWindow, [&] {
        saving = sheet->Saving();
        for (const char key : std::string_view("ab c"))
            QTest::keyClick(window, key);
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier,
                          findBox->mapTo(&FWindow, findBox->rect().center()));
        focusAfterClick = QApplication::focusWidget();
        QTest::keyClick(window, Qt::Key_D);
        during = Edit(sheet)->toPlainText();
        // A click in the editor puts the caret where it points.
        const QPoint inText(20, 8);
        caretClicked = Edit(sheet)->cursorForPosition(inText).position();
        QTest::mouseClick(window, Qt::LeftButton, Qt::NoModifier, Edit(sheet)->viewport()->mapTo(&FWindow, inText));
        caretAfterClick = Edit(sheet)->textCursor().position();
    });
    Key(sheet, Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(saving);
    EXPECT_EQ(during.right(8).toStdString(), (before + QStringLiteral("ab cd")).right(8).toStdString())
        << "the keys reached the editor while it was saved";
    EXPECT_EQ(focusAfterClick, Edit(sheet)) << "the click on another control waited";
    EXPECT_EQ(caretAfterClick, caretClicked);
    EXPECT_LT(caretAfterClick, during.size() - 10);
    EXPECT_EQ(RvContainerPlainText(Body(node)), before);
    EXPECT_TRUE(sheet->Modified());
    // The held click is handed on once the save is done.
    VB_TRY_VERIFY(findBox->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == findBox);
}

// A second start of the program asks the running window to the front with a
// posted message while a save may be packing: the window is shown, raised
// and activated then, not once the save is done (the save holds input,
// never the window's showing or activation).
TEST_F(RichTextLargeSave, AWindowAskedToTheFrontDuringASaveComesAtOnce)
{
    struct TMainWindowProbe : TbwMsgHost<QWidget> {
        void WndProc(TbwMessage& AMsg) override
        {
            if (AMsg.MsgId == AM_RestoreMainWnd)
                ForceForegroundWindow(this);
            else
                DefaultHandler(AMsg);
        }
        bool event(QEvent* AEvent) override
        {
            if (AEvent->type() == QEvent::WindowActivate && Sheet)
                ActivatedWhileSaving = ActivatedWhileSaving || Sheet->Saving();
            return TbwMsgHost<QWidget>::event(AEvent);
        }
        QPointer<TRvfDocES> Sheet;
        bool ActivatedWhileSaving = false;
    } mainWindow;
    const qint32 node = Node(0, 1);
    TRvfDocES* sheet = OpenFilledSavedByKeysOnly(node);
    // The main window behind the one the person works in.
    mainWindow.resize(400, 300);
    mainWindow.show();
    mainWindow.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&mainWindow, WaitGuardMs));
    FWindow.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&FWindow, WaitGuardMs));
    ASSERT_FALSE(mainWindow.isActiveWindow());
    mainWindow.Sheet = sheet;
    bool asked = false;
    TOnStatusTip askWhilePacking(FWindow, [&] {
        asked = sheet->Saving();
        SendMsgToObject(&mainWindow, AM_RestoreMainWnd, 0, 0, true);
    });
    Key(sheet, Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(asked);
    EXPECT_TRUE(mainWindow.ActivatedWhileSaving) << "the window came to the front only after the save";
    EXPECT_TRUE(mainWindow.isActiveWindow());
    EXPECT_EQ(RvContainerPlainText(Body(node)), Edit(sheet)->toPlainText());
}

// The window's close (its close button, Alt+F4: the platform asks the
// window) while a save packs waits for the save and then closes the window:
// a main window closes the notebase with it, and the sheet being saved.
TEST_F(RichTextLargeSave, AWindowClosedDuringASaveClosesOnceTheSaveIsDone)
{
    struct TCloseCount : QObject {
        int Closes = 0;
        bool eventFilter(QObject* AWatched, QEvent* AEvent) override
        {
            if (AEvent->type() == QEvent::Close)
                ++Closes;
            return QObject::eventFilter(AWatched, AEvent);
        }
    } count;
    const qint32 node = Node(0, 1);
    TRvfDocES* sheet = OpenFilledSavedByKeysOnly(node);
    const QString expected = Edit(sheet)->toPlainText();
    bool asked = false, shownWhileSaving = false;
    TOnStatusTip closeWhilePacking(FWindow, [&] {
        asked = sheet->Saving();
        FWindow.installEventFilter(&count);
        FWindow.windowHandle()->close();
        shownWhileSaving = FWindow.isVisible() && sheet->Saving();
    });
    Key(sheet, Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(asked);
    EXPECT_TRUE(shownWhileSaving) << "the window closed under the save";
    EXPECT_EQ(RvContainerPlainText(Body(node)), expected);
    VB_TRY_VERIFY(!FWindow.isVisible());
    EXPECT_EQ(count.Closes, 1);
}

// A large document is copied a slice at a time while the person types on:
// what the typing changes is copied again, and the save stores the document
// as it stands when its copy is done (the sheet is then saved).
TEST_F(RichTextLargeSave, TypingWhileTheDocumentIsCopiedIsSavedWithIt)
{
    const qint32 node = Node(0, 1);
    TRvfDocES* sheet = OpenFilledSavedByKeysOnly(node);
    const int slice = std::exchange(TRvfDocES::CopySliceMs, 0);
    const auto restore = qScopeGuard([slice] { TRvfDocES::CopySliceMs = slice; });
    const auto typeAt = [&](int APosition, const std::function<void()>& AKeys) {
        QTextCursor at = Edit(sheet)->textCursor();
        at.setPosition(APosition);
        Edit(sheet)->setTextCursor(at);
        AKeys();
    };
    const int length = Edit(sheet)->document()->characterCount();
    // Each key typed replaces a character: a copy that missed it would still
    // add up to the document's length.
    const auto replaceAt = [&](int APosition, const QString& AKey) {
        typeAt(APosition, [&] {
            Keys(sheet, AKey);
            Key(sheet, Qt::Key_Delete);
        });
    };
    const std::vector<std::function<void()>> typing = {
        [&] { replaceAt(5, QStringLiteral("Z")); },
        [&] { replaceAt(0, QStringLiteral("T")); },
        [&] { replaceAt(length / 2, QStringLiteral("M")); },
        [&] { replaceAt(length - 10, QStringLiteral("E")); },
    };
    size_t typed = 0;
    bool copying = true, typedLate = false;
    QTimer typist;
    QObject::connect(&typist, &QTimer::timeout, [&] {
        if (typed < typing.size() && sheet->Saving()) {
            typedLate = typedLate || !copying;
            typing[typed++]();
        }
        if (typed == typing.size())
            typist.stop();
    });
    // Once the copy is done the save tells of its progress.
    TOnStatusTip copied(FWindow, [&] { copying = false; });
    typist.start(0);
    Key(sheet, Qt::Key_S, Qt::ControlModifier);
    typist.stop();
    ASSERT_EQ(typed, typing.size());
    ASSERT_FALSE(typedLate) << "all the typing came while the document was copied";
    const QString after = Edit(sheet)->toPlainText();
    ASSERT_TRUE(after.startsWith(QStringLiteral("Tine Z of"))) << after.left(20).toStdString();
    EXPECT_FALSE(sheet->Modified());
    EXPECT_EQ(RvContainerPlainText(Body(node)), after);

    CloseAll();
    EXPECT_EQ(Edit(Open(node))->toPlainText(), after);
}

// The state a save copies is the one it stores: keys that undo or redo past
// it while the save packs leave the sheet modified exactly when the text on
// the screen is not the one stored, and closing the sheet then stores it.
TEST_F(RichTextLargeSave, UndoAndRedoDuringASaveLeaveTheSheetModifiedUnlessBackAtTheStoredText)
{
    const struct {
        const char* Name;
        QList<QKeyCombination> Keys;
        bool SentenceShown;
    } cases[] = {
        {"undo", {Qt::ControlModifier | Qt::Key_Z}, true},
        {"undo and redo", {Qt::ControlModifier | Qt::Key_Z, Qt::ControlModifier | Qt::Key_Y}, false},
    };
    auto* autoSave = Frame()->findChild<QTimer*>(QStringLiteral("tmrAutoSave"));
    ASSERT_TRUE(autoSave);
    autoSave->stop();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const qint32 node = Node(0, 1);
        TRvfDocES* sheet = Open(node);
        Fill(sheet, LargeText());
        Keys(sheet, QStringLiteral(" Keep this sentence."));
        sheet->SaveContent();
        const QString whole = Edit(sheet)->toPlainText();
        for (int i = 0; i < int(qstrlen(" sentence.")); ++i)
            Key(sheet, Qt::Key_Left, Qt::ShiftModifier);
        Key(sheet, Qt::Key_Delete);
        const QString cut = Edit(sheet)->toPlainText();
        ASSERT_TRUE(cut.endsWith(QStringLiteral("Keep this")));
        bool saving = false;
        QString during;
        TOnStatusTip keysWhilePacking(FWindow, [&] {
            saving = sheet->Saving();
            for (const QKeyCombination key : c.Keys)
                Key(sheet, key.key(), key.keyboardModifiers());
            during = Edit(sheet)->toPlainText();
        });
        Key(sheet, Qt::Key_S, Qt::ControlModifier);
        ASSERT_TRUE(saving);
        const QString shown = c.SentenceShown ? whole : cut;
        ASSERT_EQ(during, shown) << "the keys reached the document while it was saved";
        EXPECT_EQ(RvContainerPlainText(Body(node)), cut);
        EXPECT_EQ(sheet->Modified(), c.SentenceShown);
        VB_TRY_COMPARE(Frame()->Action(QStringLiteral("actSave"))->isEnabled(), c.SentenceShown);

        // A person's close saves what the sheet shows.
        FDM.CloseEdtrSheet(sheet);
        EXPECT_EQ(RvContainerPlainText(Body(node)), shown);
        EXPECT_EQ(Edit(Open(node))->toPlainText(), shown);
        CloseAll();
        QApplication::setActiveWindow(&FWindow);
    }
}

// A copy that does not build again stores the document as it was copied,
// whatever the sheet holds once the copy is done: the navigator reuses the
// sheet for another node (save, close, open) while the document is copied or
// packed, or the sheet is closed while it is copied. A floating picture's
// copy is known not to build when it is taken; another copy may turn out
// not to build only once built.
TEST_F(RichTextLargeSave, ARefusedCopyStoresTheDocumentAsCopiedWhenTheSheetIsReusedOrClosed)
{
    enum TWhen { wCopying, wPacking };
    enum TWhat { wReuse, wClose };
    const struct {
        const char* Name;
        bool Floating;
        TWhen When;
        TWhat What;
    } cases[] = {
        {"floating picture, reused while copied", true, wCopying, wReuse},
        {"floating picture, reused while packed", true, wPacking, wReuse},
        {"floating picture, closed while copied", true, wCopying, wClose},
        {"refused once built, reused while packed", false, wPacking, wReuse},
        {"refused once built, closed while copied", false, wCopying, wClose},
    };
    auto* autoSave = Frame()->findChild<QTimer*>(QStringLiteral("tmrAutoSave"));
    ASSERT_TRUE(autoSave);
    autoSave->stop();
    const int slice = std::exchange(TRvfDocES::CopySliceMs, 0);
    const auto restore = qScopeGuard([slice] {
        TRvfDocES::CopySliceMs = slice;
        TRvDocCopy::RefuseBuildsForTests(false);
    });
    const QByteArray png = PngOf(30, 20, Qt::darkGreen);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const qint32 other = Node(0, 1);
        {
            TRvfDocES* b = Open(other);
            Keys(b, QStringLiteral("BODY OF B"));
            b->SaveContent();
            CloseAll();
        }
        const qint64 otherBlob = Int("select FN_NODEDATA from TB_KENNODE where FN_NODEID=?", {other});
        const qint32 node = Node(0, 1);
        QApplication::setActiveWindow(&FWindow);
        TRvfDocES* sheet = Open(node);
        VB_TRY_VERIFY(Edit(sheet)->hasFocus());
        Fill(sheet, LargeText());
        if (c.Floating) {
            QTextCursor end(Edit(sheet)->document());
            end.movePosition(QTextCursor::End);
            QTextImageFormat picture;
            picture.setName(sheet->Document()->AddPicture(png));
            end.insertImage(picture, QTextFrameFormat::FloatLeft);
            end.insertText(QStringLiteral(" beside the picture"));
            ASSERT_FALSE(TRvDocCopy(*Edit(sheet)->document()).Buildable());
        }
        TRvDocCopy::RefuseBuildsForTests(!c.Floating);
        const QString copied = TRvDocument::PlainTextOf(*Edit(sheet)->document());
        const QPointer<TRvfDocES> watch(sheet);
        bool packing = false, acted = false, saving = false;
        const auto act = [&] {
            if (acted || !watch)
                return;
            acted = true;
            saving = watch->Saving();
            if (c.What == wClose) {
                FDM.CloseEdtrSheet(watch);
                return;
            }
            // As the navigator reuses a tab for another node.
            watch->SaveContent();
            watch->CloseContent();
            watch->OpenContent(FDM_(), other, otherBlob);
        };
        TOnStatusTip packed(FWindow, [&] {
            packing = true;
            if (c.When == wPacking)
                act();
        });
        if (c.When == wCopying)
            QTimer::singleShot(0, [&] {
                if (!packing)
                    act();
            });
        QTest::keyPress(Edit(sheet), Qt::Key_S, Qt::ControlModifier);
        // The key's release would go to a freed editor: it goes to the window.
        QTest::keyRelease(&FWindow, Qt::Key_S, Qt::ControlModifier);
        TRvDocCopy::RefuseBuildsForTests(false);
        ASSERT_TRUE(acted);
        ASSERT_TRUE(saving);
        EXPECT_EQ(RvContainerPlainText(Body(node)), copied);
        EXPECT_EQ(RvContainerFromBytes(Body(node)).Pictures.size(), c.Floating ? 1 : 0);
        EXPECT_EQ(RvContainerPlainText(Body(other)), QStringLiteral("BODY OF B"));
        if (c.What == wReuse) {
            ASSERT_TRUE(watch);
            EXPECT_EQ(Edit(watch)->toPlainText(), QStringLiteral("BODY OF B"));
            EXPECT_FALSE(watch->Modified());
        } else {
            EXPECT_TRUE(watch.isNull());
        }
        CloseAll();
    }
}

// When the save's copy of a document does not build again as it was, the
// document itself is read and stored.
TEST_F(RichTextLargeSave, ASaveWhoseCopyDoesNotBuildStoresTheDocumentItself)
{
    const qint32 node = Node(0, 1);
    TRvfDocES* sheet = Open(node);
    Fill(sheet, LargeText());
    QTextCursor end(Edit(sheet)->document());
    end.movePosition(QTextCursor::End);
    end.insertTable(2, 2)->cellAt(1, 1).firstCursorPosition().insertText(QStringLiteral("cell"));
    const QByteArray expected = Edit(sheet)->Doc()->ToBytes();
    TRvDocCopy::RefuseBuildsForTests(true);
    const auto allow = qScopeGuard([] { TRvDocCopy::RefuseBuildsForTests(false); });
    Key(sheet, Qt::Key_S, Qt::ControlModifier);
    EXPECT_FALSE(sheet->Modified());
    EXPECT_EQ(Body(node), expected);
}

// A large body is read on a worker: the window keeps being served while it
// opens, a key typed meanwhile waits and then lands in the opened text, and
// the document that takes the editor's place holds everything (a table, a
// picture) and is the one the frame follows and a save stores.
TEST_F(RichTextLargeSave, ALargeBodyOpensWhileEventsAreServedAndKeysWaitForIt)
{
    const qint32 node = Node(0, 1);
    const QByteArray png = PngOf(40, 30, Qt::darkCyan);
    {
        TRvfDocES* sheet = Open(node);
        Fill(sheet, LargeText());
        QTextCursor end(Edit(sheet)->document());
        end.movePosition(QTextCursor::End);
        QTextTable* table = end.insertTable(2, 2);
        table->cellAt(1, 1).firstCursorPosition().insertText(QStringLiteral("cell"));
        end.movePosition(QTextCursor::End);
        Edit(sheet)->setTextCursor(end);
        ASSERT_TRUE(Edit(sheet)->InsertPicture(png));
        sheet->SaveContent();
        ASSERT_FALSE(sheet->Modified());
    }
    // As a document read from the body shows it.
    TRvDocument stored;
    stored.LoadContainer(Body(node));
    const QString expected = TRvDocument::PlainTextOf(stored);
    ASSERT_GE(Body(node).size(), TRvfDocES::WorkerLoadBytes);
    CloseAll();

    auto* sheet = static_cast<TRvfDocES*>(FDM.NewSheet(1));
    FDM.SetActiveSheet(sheet);
    Edit(sheet)->setFocus();
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(1);
    QTimer::singleShot(0, [&] { QTest::keyClick(Edit(sheet), Qt::Key_Q); });
    sheet->OpenContent(FDM_(), node, Int("select FN_NODEDATA from TB_KENNODE where FN_NODEID=?", {node}));
    ticker.stop();
    EXPECT_GT(ticks, 0) << "the event loop ran while the body was read";
    sheet->SetReadOnly(false);
    VB_TRY_COMPARE_WITH_TIMEOUT(TRvDocument::PlainTextOf(*Edit(sheet)->document()), QStringLiteral("q") + expected,
                                60000);
    EXPECT_EQ(Edit(sheet)->document(), sheet->Document());

    int tables = 0;
    for (QTextFrame* frame : Edit(sheet)->document()->rootFrame()->childFrames())
        tables += qobject_cast<QTextTable*>(frame) ? 1 : 0;
    EXPECT_EQ(tables, 1);
    const QStringList pictures = sheet->Document()->UsedPictures();
    ASSERT_EQ(pictures.size(), 1);
    EXPECT_EQ(sheet->Document()->PictureBytes(pictures.first()), png);
    // The frame follows the document now shown: the typed key can be undone.
    VB_TRY_VERIFY(Frame()->Action(QStringLiteral("actUndo"))->isEnabled());

    ASSERT_TRUE(sheet->Modified());
    sheet->SaveContent();
    EXPECT_FALSE(sheet->Modified());
    EXPECT_EQ(RvContainerPlainText(Body(node)), TRvDocument::PlainTextOf(*Edit(sheet)->document()));
}

// A body opens whatever layers it is stored with, small ones at once and
// large ones unpacked on a worker; a foreign body opens read-only either way.
TEST_F(RichTextLargeSave, BodiesOpenAsStoredWithEveryPackModeAndSize)
{
    TRvDocument small;
    QTextCursor(&small).insertText(QStringLiteral("a short note"));
    TRvDocument large;
    QTextCursor(&large).insertText(LargeText());
    const QByteArray foreignLarge = LargeText().toUtf8();
    struct TCase {
        TPackMode Mode;
        QByteArray Body;
        bool Foreign;
    };
    const TCase cases[] = {{pkmNone, small.ToBytes(), false},      {pkmDeflate, small.ToBytes(), false},
                           {pkmEncrypt, small.ToBytes(), false},   {pkmBoth, small.ToBytes(), false},
                           {pkmNone, large.ToBytes(), false},      {pkmDeflate, large.ToBytes(), false},
                           {pkmEncrypt, large.ToBytes(), false},   {pkmBoth, large.ToBytes(), false},
                           {pkmBoth, QByteArray("plain words"), true}, {pkmDeflate, foreignLarge, true}};
    TFixedBlobKey key;
    const IBlobKeyProvider* previousKey = AppContext::KeyProvider();
    AppContext::SetKeyProvider(&key);
    const auto restoreKey = qScopeGuard([previousKey] { AppContext::SetKeyProvider(previousKey); });
    for (const TCase& c : cases) {
        const qint32 node = Node(0, 1);
        const QString owner = MakeOwnerStr(QStringLiteral("TB_KENNODE"), node, QStringLiteral("FN_NODEDATA"));
        const qint64 blob = StoreBodyBlob(DB(), 0, owner, c.Mode, [&](TbwBlobWriter& AWriter) {
            AWriter.Write(c.Body.constData(), c.Body.size());
        });
        ASSERT_TRUE(AssignBodyOwner(DB(), owner, blob));
        const std::string what = std::to_string(c.Mode) + " " + std::to_string(c.Body.size());
        TMsgBoxAnswerer boxes;
        TRvfDocES* sheet = Open(node);
        if (c.Foreign) {
            EXPECT_EQ(Edit(sheet)->toPlainText(), QString::fromUtf8(c.Body)) << what;
            EXPECT_TRUE(sheet->ReadOnly()) << what;
            EXPECT_EQ(boxes.Count(), 1) << what;
        } else {
            EXPECT_EQ(TRvDocument::PlainTextOf(*Edit(sheet)->document()), RvContainerPlainText(c.Body)) << what;
            EXPECT_FALSE(sheet->ReadOnly()) << what;
            EXPECT_FALSE(sheet->Modified()) << what;
        }
        CloseAll();
    }
}

// After a large body opens, the window is served between slices that each
// lay out only a little of it, until all of it is laid out (Qt alone would
// lay out 100,000 characters and more between two events). A new width on
// the way lays it out anew from the beginning, in slices as well.
TEST_F(RichTextLargeSave, ALargeBodyIsLaidOutInShortSlicesWhileEventsAreServed)
{
    const qint32 node = Node(0, 1);
    TRvfDocES* first = Open(node);
    Fill(first, LargeText());
    first->SaveContent();
    ASSERT_GE(Body(node).size(), TRvfDocES::WorkerLoadBytes);
    CloseAll();

    // One request per slice, so the test does not hang on the machine's speed.
    const int sliceMs = std::exchange(TRvLayoutPacer::SliceMs, 0);
    const auto restore = qScopeGuard([sliceMs] { TRvLayoutPacer::SliceMs = sliceMs; });
    TRvfDocES* sheet = Open(node);
    const QTextDocument* doc = Edit(sheet)->document();
    ASSERT_EQ(doc, sheet->Document());
    // The first block not laid out yet, followed at each tick of a timer.
    QTextBlock frontier = doc->begin();
    const auto laidOut = [](const QTextBlock& ABlock) { return ABlock.layout() && ABlock.layout()->lineCount() > 0; };
    int ticks = 0;
    int largestStep = 0;
    bool resized = false;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        ++ticks;
        if (!resized && frontier.isValid() && frontier.position() > doc->characterCount() / 3) {
            resized = true;
            const QTextBlock before = frontier.previous();
            FWindow.resize(FWindow.width() - 200, FWindow.height());
            // The editor takes its new width now, not after the next tick.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            EXPECT_FALSE(laidOut(before)) << "the new width cleared the layout";
            frontier = doc->begin();
            return;
        }
        const int from = frontier.isValid() ? frontier.position() : doc->characterCount();
        while (frontier.isValid() && laidOut(frontier))
            frontier = frontier.next();
        const int to = frontier.isValid() ? frontier.position() : doc->characterCount();
        largestStep = std::max(largestStep, to - from);
    });
    ticker.start(0);
    VB_TRY_VERIFY_WITH_TIMEOUT(!frontier.isValid(), 120000);
    ticker.stop();
    EXPECT_TRUE(resized);
    EXPECT_TRUE(laidOut(doc->lastBlock()));
    EXPECT_GT(ticks, 10);
    EXPECT_LT(largestStep, 40000) << "characters laid out between two events";
    EXPECT_EQ(TRvDocument::PlainTextOf(*doc), RvContainerPlainText(Body(node)));
}

TEST_F(RichTextLargeSave, SheetClosedWhileItSavesStillStoresItsBodyOnce)
{
    // A new node (no blob yet) and one with a body: the closing may come from
    // any event the save serves (here a timer), and the owner column of a new
    // body must still get its blob.
    for (const bool withBody : {false, true}) {
        const qint32 node = Node(0, withBody ? 2 : 1);
        if (withBody) {
            TRvfDocES* first = Open(node);
            Keys(first, QStringLiteral("old"));
            first->SaveContent();
            CloseAll();
        }
        TRvfDocES* sheet = Open(node);
        Fill(sheet, LargeText());
        const QString expected = Edit(sheet)->toPlainText();
        // The previous round freed the focused editor under the window.
        QApplication::setActiveWindow(&FWindow);
        Edit(sheet)->setFocus();
        VB_TRY_VERIFY(Edit(sheet)->hasFocus());
        ASSERT_TRUE(Frame()->Action(QStringLiteral("actSave"))->isEnabled());
        const QPointer<TRvfDocES> watch(sheet);
        bool savingSeen = false;
        QTimer::singleShot(0, [&] {
            savingSeen = watch && watch->Saving();
            // A close saves first: while the save runs, it must not start another.
            FDM.CloseEdtrSheet(watch);
        });
        // The key's release would go to the freed editor: it goes to the window.
        QTest::keyPress(Edit(sheet), Qt::Key_S, Qt::ControlModifier);
        QTest::keyRelease(&FWindow, Qt::Key_S, Qt::ControlModifier);
        VB_TRY_VERIFY(watch.isNull());
        EXPECT_TRUE(savingSeen) << withBody;
        EXPECT_EQ(RvContainerPlainText(Body(node)), expected) << withBody;
        EXPECT_EQ(Int("select count(*) from TB_BLOB where FC_OWNER=?",
                      {MakeOwnerStr(QStringLiteral("TB_KENNODE"), node, QStringLiteral("FN_NODEDATA"))}),
                  1)
            << withBody;
    }
}

} // namespace
