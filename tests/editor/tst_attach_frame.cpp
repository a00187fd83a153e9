// The attachments of a node: adding files by dialog and drop, editing the
// grid, opening a private copy and storing it back, deleting, the read-only
// frame, and the versions the search cache reads.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QPointer>
#include <QTableView>
#include <QTest>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>
#include <QUuid>
#include <QVBoxLayout>

#include "support/GuiTry.h"
#include "common/ui/pictures/bwPictures.h"
#include "common/ui/util/bwSysUi.h"
#include "common/util/bwSys.h"
#include "common/util/bwSysStr.h"
#include "editor/attach/tsAttachInfo.h"
#include "editor/attach/ui/tsAttachFrame.h"
#include "store/search/tsDocBaseText.h"
#include "store/search/tsSearchTextReq.h"
#include "store/tst_blob_support.h"
#include "support/TestSupport.h"
#include "tst_frame_fixture.h"

namespace {

// The ratio is the packed size over the original size, as a percent with two decimals, for example
// 100/200 gives 50.00% and 4/3 gives 133.33%. A ratio under 1% loses its leading zero, as ".50%"
// for 5/1000. A zero on either side gives empty text.
TEST(AttachInfo, RatioTextHasTwoDecimalsAndIsEmptyWithoutBothSizes)
{
    const struct {
        qint64 Orig, Pkg;
        const char* Text;
    } cases[] = {
        {200, 100, "50.00%"}, {300, 100, "33.33%"}, {1000, 5, ".50%"},  {100, 100, "100.00%"},
        {3, 4, "133.33%"},    {0, 100, ""},         {100, 0, ""},       {0, 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CompRatioText(c.Orig, c.Pkg), QString::fromLatin1(c.Text)) << c.Orig << "/" << c.Pkg;
}

// The full-width semicolon, CRLF and LF all become ";". Spaces around a tag are trimmed and empty
// tags dropped, so ";;a;;" gives "a".
TEST(AttachInfo, TagInputTakesFullWidthSemicolonsAndLineBreaksAsSeparators)
{
    const struct {
        const char16_t* In;
        const char16_t* Out;
    } cases[] = {
        {u"a；b\r\nc", u"a;b;c"},
        {u"food;art", u"food;art"},
        {u" 美食 ； 名人\n", u"美食;名人"},
        {u";;a;;\r\n\r\n", u"a"},
        {u"", u""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NormalizeTagInput(QString::fromUtf16(c.In)), QString::fromUtf16(c.Out));
}

// The second column first appears at width 330, 500 gives 3 and 1000 gives 6. Widths down to 0
// still give one column.
TEST(AttachInfo, CheckBoxColumnsFitTheWidthAndNeverDropBelowOne)
{
    const struct {
        int Width, Columns;
    } cases[] = {{0, 1}, {100, 1}, {169, 1}, {170, 1}, {329, 1}, {330, 2}, {500, 3}, {1000, 6}};
    for (const auto& c : cases)
        EXPECT_EQ(TagColumnCount(c.Width), c.Columns) << c.Width;
}

// An extension decides regardless of case, as "setup.EXE" shows. A file without one is judged by
// its first bytes, and empty bytes with no program extension count as no program.
TEST(AttachInfo, ProgramsAreToldByExtensionOrFirstBytes)
{
    const struct {
        const char* Name;
        QByteArray Head;
        bool Program;
    } cases[] = {
        {"setup.EXE", "", true},         {"run.sh", "", true},         {"x.desktop", "", true},
        {"noext", "\x7f" "ELF\x02", true}, {"a.dat", "MZ\x90", true},   {"script", "#!/bin/sh\n", true},
        {"report.pdf", "%PDF-1.4", false}, {"notes.txt", "hello", false}, {"empty", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsExecutableAttachment(QString::fromLatin1(c.Name), c.Head), c.Program) << c.Name;
}

// A notebase node with the attachment frame in a shown window; file dialogs
// answered by the test and the desktop shell recorded, not called.
class AttachFrame : public TDocbaseFixture {
protected:
    // The shell runner records the local path and reports success without starting anything. The
    // open-files asker hands out FNextFiles once and clears it. The save asker records the
    // proposed name and returns FNextSaveName.
    void SetUp() override
    {
        TDocbaseFixture::SetUp();
        // The previous key provider is kept for TearDown to restore.
        FPreviousKey = AppContext::KeyProvider();
        AppContext::SetKeyProvider(&FKey);
        FNode = Node(0, 1, QStringLiteral("n"), 1);
        // Blob rows of this node are stored under this owner string, and the query helpers below
        // select by it.
        FOwner = MakeOwnerStr(QStringLiteral("TB_KENNODE"), FNode);
        FPrevShell = SetShellRunner([this](const TShellRequest& ARequest) {
            FShellOpened.append(ARequest.Url.toLocalFile());
            return true;
        });
        FPrevFiles = TAttachFrame::SetOpenFilesAsker([this](QWidget*) { return std::exchange(FNextFiles, {}); });
        FPrevSave = TAttachFrame::SetSaveFileAsker([this](QWidget*, const QString& AProposed) {
            FProposed = AProposed;
            return FNextSaveName;
        });
        FFrame = new TAttachFrame;
        ShowInWindow(FWindow, FFrame, 700, 400);
        // The frame is shown before it opens the node.
        FFrame->OpenNode(FDM.get(), FNode);
    }
    void TearDown() override
    {
        // A box the fixture's own answerer caught was one that no test expected.
        for (const TMsgBoxRequest& box : FUnexpected.Boxes())
            ADD_FAILURE() << "unexpected message: " << box.Text.toStdString();
        delete FFrame;
        // The handlers the fixture replaced in SetUp are restored once the frame is gone.
        SetShellRunner(FPrevShell);
        TAttachFrame::SetOpenFilesAsker(FPrevFiles);
        TAttachFrame::SetSaveFileAsker(FPrevSave);
        AppContext::SetKeyProvider(FPreviousKey);
        TDocbaseFixture::TearDown();
    }

    // Files are written into the temporary folder and their full path is returned.
    QString File(const QString& AName, const QByteArray& AData)
    {
        const QString path = FFiles.filePath(AName);
        WriteWholeFile(path, AData);
        return path;
    }
    QTableView* Grid() { return FFrame->Grid(); }
    QString Cell(int ARow, int ACol) { return Grid()->model()->index(ARow, ACol).data().toString(); }
    QAction* Act(const char* AName) { return FFrame->Action(QString::fromLatin1(AName)); }
    QToolButton* Button(const char* AName) { return FFrame->findChild<QToolButton*>(QString::fromLatin1(AName)); }
    // The key goes to the window, so the frame's shortcuts can take it, with the grid focused
    // first.
    void Press(int AKey, Qt::KeyboardModifiers AMods = Qt::NoModifier)
    {
        Grid()->setFocus();
        QTest::keyClick(FWindow.windowHandle(), Qt::Key(AKey), AMods);
    }
    void SelectRow(int ARow)
    {
        Grid()->setFocus();
        Grid()->setCurrentIndex(Grid()->model()->index(ARow, 0));
    }
    // Types into a grid cell as the user does: F2, replace the text, Enter.
    void TypeInCell(int ARow, int ACol, const QString& AText)
    {
        Grid()->setFocus();
        Grid()->setCurrentIndex(Grid()->model()->index(ARow, ACol));
        // F2 opens the cell editor, which then has the focus. The assert checks that one opened.
        QTest::keyClick(Grid(), Qt::Key_F2);
        QWidget* editor = QApplication::focusWidget();
        ASSERT_NE(editor, Grid());
        // Ctrl+A selects the old text, so the typed text replaces it.
        QTest::keyClick(editor, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(editor, AText);
        // The QPointer turns null when the editor is deleted.
        const QPointer<QWidget> open(editor);
        QTest::keyClick(editor, Qt::Key_Return);
        // The view commits and closes the editor after the key.
        VB_TRY_VERIFY(open.isNull());
    }
    QStringList NamesInOrder()
    {
        QStringList names;
        // The attachment rows of this node, in the order of FN_INT4, are the order the grid shows.
        TSQLDataBaseHelper::IterData(
            DB(), "select FC_TXT1 from TB_BLOB where FC_OWNER=? and FN_BDT=10 order by FN_INT4",
            [&](TSQLRequest& ARow, bool&) { names.append(ARow.ColumnText(0)); }, {FOwner});
        return names;
    }
    qint64 BlobOf(const QString& AName)
    {
        return Int("select FN_BLOBID from TB_BLOB where FC_OWNER=? and FC_TXT1=?", {FOwner, AName});
    }
    QByteArray BlobBytes(qint64 AId) { return StoredBlobBytes(DB(), AId); }
    // Drags local files over the grid and drops them; whether the drag was
    // accepted.
    bool DropFiles(const QStringList& AFiles)
    {
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& f : AFiles)
            urls.append(QUrl::fromLocalFile(f));
        mime.setUrls(urls);
        // Drag events are sent to the grid's viewport.
        QWidget* target = Grid()->viewport();
        const QPoint pos = target->rect().center();
        QDragEnterEvent enter(pos, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &enter);
        // A refused enter means the drop is never sent, as when the frame is read-only.
        if (!enter.isAccepted())
            return false;
        QDropEvent drop(QPointF(pos), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &drop);
        return drop.isAccepted();
    }

    TTempFolder FTmp;
    QTemporaryDir FFiles;
    // Boxes no test asked for (a test's own answerer takes those it expects).
    TMsgBoxAnswerer FUnexpected{mrCancel};
    QWidget FWindow;
    TAttachFrame* FFrame = nullptr;
    qint32 FNode = 0;
    QString FOwner;
    // One dialog consumes the whole list.
    QStringList FNextFiles;
    // Empty means the save dialog was cancelled.
    QString FNextSaveName;
    QString FProposed;
    QStringList FShellOpened;
    TShellRunner FPrevShell;
    TFixedBlobKey FKey;
    const IBlobKeyProvider* FPreviousKey = nullptr;
    TAttachFrame::TFilesAsker FPrevFiles;
    TAttachFrame::TFileAsker FPrevSave;
};

TEST_F(AttachFrame, ThreeFilesAreAttachedReorderedOpenedChangedAndStoredBack)
{
    const QByteArray small = "tiny text";
    // The 18-byte line repeated 40 times gives 720 bytes, enough that packing changes the size.
    const QByteArray big = QByteArray("Report body line.\n").repeated(40);
    const QByteArray empty;
    FNextFiles = {File("notes.txt", small), File("report.txt", big), File("blank.dat", empty)};
    // The click asks for files and gets all three at once.
    QTest::mouseClick(Button("btnLoadFrFile"), Qt::LeftButton);

    // Rows of kind 10 owned by the node, orders 100 apart, names without
    // folder and extension; the last file is current.
    EXPECT_EQ(NamesInOrder(), (QStringList{"notes", "report", "blank"}));
    // FN_INT1 holds the node the rows belong to.
    EXPECT_EQ(Int("select count(*) from TB_BLOB where FC_OWNER=? and FN_BDT=10 and FN_INT1=?", {FOwner, FNode}), 3);
    // Orders go 100, 200, 300, so the third file gets 300.
    EXPECT_EQ(Int("select FN_INT4 from TB_BLOB where FN_BLOBID=?", {BlobOf("blank")}), 300);
    EXPECT_EQ(Int("select FN_PKGMODE & 3 from TB_BLOB where FN_BLOBID=?", {BlobOf("notes")}), 2);
    EXPECT_EQ(Grid()->currentIndex().row(), 2);
    // The key and packed-size columns stay hidden after the rows are read.
    EXPECT_TRUE(Grid()->isColumnHidden(6));
    EXPECT_TRUE(Grid()->isColumnHidden(7));
    EXPECT_EQ(Cell(0, 4), "notes.txt");
    EXPECT_EQ(Cell(0, 2), "100.00%");  // stored enciphered only: same size
    EXPECT_EQ(Cell(2, 2), "");          // nothing to compare with
    // The packed size of the larger file differs from its original size, so its ratio is shown.
    EXPECT_FALSE(Cell(1, 2).isEmpty());

    // The order number typed into the grid moves the row and is stored.
    TypeInCell(0, 5, QStringLiteral("250"));
    // 250 lies between 200 and 300, so notes moves to second place.
    EXPECT_EQ(NamesInOrder(), (QStringList{"report", "notes", "blank"}));
    EXPECT_EQ(Cell(1, 0), "notes");
    EXPECT_EQ(Cell(0, 0), "report");

    // F3 writes a private copy named after the source and hands it to the shell.
    SelectRow(0);
    // Row 0 is now report.
    Press(Qt::Key_F3);
    ASSERT_EQ(FShellOpened.size(), 1);
    const QString copy = FShellOpened.first();
    // "_ts" goes before the extension.
    EXPECT_EQ(QFileInfo(copy).fileName(), "report_ts.txt");
    EXPECT_EQ(QFileInfo(copy).absolutePath(), QFileInfo(UserTempFolder()).absoluteFilePath());
    EXPECT_EQ(ReadWholeFile(copy), big);

    // The user changes the copy; the frame stores it back into the same row.
    const QByteArray changed = "Changed by the user's program.\n" + big;
    WriteWholeFile(copy, changed);
    const qint64 id = BlobOf("report");
    // Ctrl+Shift+S stores the changed copy into the row it came from.
    Press(Qt::Key_S, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(BlobBytes(id), changed);
    // The original size follows the new content.
    EXPECT_EQ(Int("select FN_ORIGSIZE from TB_BLOB where FN_BLOBID=?", {id}), changed.size());
    EXPECT_EQ(Int("select FN_BDT from TB_BLOB where FN_BLOBID=?", {id}), 10);
    // Kind, order and owner stay as they were.
    EXPECT_EQ(NamesInOrder(), (QStringList{"report", "notes", "blank"}));
    EXPECT_EQ(TSQLDataBaseHelper::QueryValue(DB(), "select FC_OWNER from TB_BLOB where FN_BLOBID=?", {}, {id}),
              QVariant(FOwner));

    // A copy changed again is stored when the node editor saves; closing
    // removes the copies.
    WriteWholeFile(copy, "third");
    // Saving picks up the changed copy and reports success.
    EXPECT_TRUE(FFrame->SaveContent());
    EXPECT_EQ(BlobBytes(id), QByteArray("third"));
    FFrame->CloseContent();
    EXPECT_FALSE(QFileInfo::exists(copy));
}

TEST_F(AttachFrame, EachOpeningGetsItsOwnCopyAndProgramsAskFirst)
{
    FNextFiles = {File("data.csv", "a,b\n1,2\n"), File("tool.sh", "#!/bin/sh\necho hi\n")};
    QTest::mouseClick(Button("btnLoadFrFile"), Qt::LeftButton);
    // Questions in this test are answered No unless another answer is queued.
    TMsgBoxAnswerer answers(mrNo);

    SelectRow(0);
    Press(Qt::Key_F3);
    // The same row is opened a second time.
    Press(Qt::Key_F3);
    ASSERT_EQ(FShellOpened.size(), 2);
    EXPECT_NE(FShellOpened.at(0), FShellOpened.at(1));
    // The first copy's name is taken, so the second gets a counter, "data_ts1.csv".
    EXPECT_EQ(QFileInfo(FShellOpened.at(1)).fileName(), "data_ts1.csv");
    // A data file opens without a question.
    EXPECT_EQ(answers.Count(), 0);

    // A script: refused, nothing opened and no copy left behind; agreed, opened.
    SelectRow(1);
    // Files in the user's temp folder are counted, so a copy left behind would show.
    const int copiesBefore = QDir(UserTempFolder()).entryList(QDir::Files).size();
    // The script asks first; the answer No opens nothing.
    Press(Qt::Key_F3);
    EXPECT_EQ(answers.Count(), 1);
    EXPECT_EQ(FShellOpened.size(), 2);
    EXPECT_EQ(QDir(UserTempFolder()).entryList(QDir::Files).size(), copiesBefore);
    // The next question gets Yes.
    answers.Queue(mrYes);
    Press(Qt::Key_F3);
    EXPECT_EQ(answers.Count(), 2);
    ASSERT_EQ(FShellOpened.size(), 3);
    EXPECT_EQ(QFileInfo(FShellOpened.at(2)).fileName(), "tool_ts.sh");
}

// A kind no program on the desktop opens: the user is told and may save the
// attachment instead; no copy is left behind either way.
TEST_F(AttachFrame, WithoutAProgramForItTheAttachmentIsOfferedForSaving)
{
    FNextFiles = {File("model.xyz", QByteArray(300, 'm'))};
    QTest::mouseClick(Button("btnLoadFrFile"), Qt::LeftButton);
    // A runner that returns false means nothing could open the file.
    SetShellRunner([this](const TShellRequest& ARequest) {
        FShellOpened.append(ARequest.Url.toLocalFile());
        return false;
    });
    const int copiesBefore = QDir(UserTempFolder()).entryList(QDir::Files).size();
    const QString target = FFiles.filePath("kept.xyz");
    FNextSaveName = target;
    TMsgBoxAnswerer answers(mrNo);
    SelectRow(0);
    // The first box is answered with the default No, so nothing is saved.
    Press(Qt::Key_F3);
    ASSERT_EQ(answers.Count(), 1);
    // The fixture's texts are the codes themselves.
    EXPECT_EQ(answers.Boxes().at(0).Text, QStringLiteral("417\\NoProgramForAtt"));
    EXPECT_FALSE(QFileInfo::exists(target));
    answers.Queue(mrYes);
    // Yes leads to the save dialog with the original file name proposed.
    Press(Qt::Key_F3);
    EXPECT_EQ(answers.Count(), 2);
    EXPECT_EQ(FProposed, "model.xyz");
    EXPECT_EQ(ReadWholeFile(target), QByteArray(300, 'm'));
    // The shell was tried on both openings.
    EXPECT_EQ(FShellOpened.size(), 2);
    EXPECT_EQ(QDir(UserTempFolder()).entryList(QDir::Files).size(), copiesBefore);
    // No copy is open, so there is nothing to store back.
    EXPECT_FALSE(Act("actSaveBack")->isEnabled());
}

TEST_F(AttachFrame, ExportWritesTheContentToTheChosenFile)
{
    FNextFiles = {File("photo.jpg", QByteArray(500, 'j'))};
    QTest::mouseClick(Button("btnLoadFrFile"), Qt::LeftButton);
    const QString target = FFiles.filePath("exported.jpg");
    // An older file under the chosen name is overwritten.
    WriteWholeFile(target, "an older file of that name");
    FNextSaveName = target;
    // Ctrl+E asks for a name and writes the content there.
    Press(Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(FProposed, "photo.jpg");
    EXPECT_EQ(ReadWholeFile(target), QByteArray(500, 'j'));

    // Cancelling the dialog writes nothing.
    QFile::remove(target);
    // An empty name stands for a cancelled dialog.
    FNextSaveName.clear();
    Press(Qt::Key_E, Qt::ControlModifier);
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST_F(AttachFrame, DroppedFilesFollowTheLargestOrderAndTheLastBecomesCurrent)
{
    // The row is inserted directly with order 1000.
    Exec("insert into TB_BLOB(FG_BLOBGID,FC_OWNER,FN_BDT,FN_INT1,FN_INT4,FC_TXT1,FN_ORIGSIZE,FN_PKGSIZE) "
         "values(?,?,10,?,1000,'old',0,0)",
         {QUuid::createUuid().toString().toUpper(), FOwner, FNode});
    // Opening the node again reads the inserted row.
    FFrame->OpenNode(FDM.get(), FNode);
    ASSERT_EQ(Grid()->model()->rowCount(), 1);

    const QString folder = FFiles.filePath("folder");
    QDir().mkpath(folder);
    // The folder among the dropped files is skipped, but the drop is still accepted.
    EXPECT_TRUE(DropFiles({File("one.txt", "1"), folder, File("two.txt", "22")}));
    EXPECT_EQ(NamesInOrder(), (QStringList{"old", "one", "two"}));
    // Each dropped file takes the largest order plus 100: 1100, then 1200.
    EXPECT_EQ(Int("select FN_INT4 from TB_BLOB where FN_BLOBID=?", {BlobOf("one")}), 1100);
    EXPECT_EQ(Int("select FN_INT4 from TB_BLOB where FN_BLOBID=?", {BlobOf("two")}), 1200);
    EXPECT_EQ(Grid()->currentIndex().row(), 2);

    // Read-only: no drop, no adding or deleting, no grid edits.
    FFrame->SetReadOnly(true);
    // A read-only frame refuses the drag at the enter event.
    EXPECT_FALSE(DropFiles({File("three.txt", "333")}));
    EXPECT_FALSE(Act("actLoadFrFile")->isEnabled());
    EXPECT_FALSE(Act("actDelete")->isEnabled());
    // Opening only reads, so it stays enabled.
    EXPECT_TRUE(Act("actOpen")->isEnabled());
    EXPECT_FALSE(Grid()->model()->flags(Grid()->model()->index(0, 0)) & Qt::ItemIsEditable);
    EXPECT_EQ(Grid()->model()->rowCount(), 3);
    FFrame->SetReadOnly(false);
    EXPECT_TRUE(Grid()->model()->flags(Grid()->model()->index(0, 0)) & Qt::ItemIsEditable);
    // Column 1, the original size, is never editable.
    EXPECT_FALSE(Grid()->model()->flags(Grid()->model()->index(0, 1)) & Qt::ItemIsEditable);  // original size
}

TEST_F(AttachFrame, DeleteAsksAndNoKeepsTheRow)
{
    FNextFiles = {File("a.txt", "a"), File("b.txt", "b")};
    QTest::mouseClick(Button("btnLoadFrFile"), Qt::LeftButton);
    TMsgBoxAnswerer answers(mrNo);
    SelectRow(0);
    // The answer No keeps the row.
    QTest::mouseClick(Button("btnDelete"), Qt::LeftButton);
    EXPECT_EQ(answers.Count(), 1);
    EXPECT_EQ(NamesInOrder(), (QStringList{"a", "b"}));
    answers.Queue(mrYes);
    // The answer Yes deletes the selected row.
    QTest::mouseClick(Button("btnDelete"), Qt::LeftButton);
    EXPECT_EQ(NamesInOrder(), (QStringList{"b"}));
    EXPECT_EQ(Grid()->model()->rowCount(), 1);
}

TEST_F(AttachFrame, ANarrowFrameFoldsItsCommandsInsteadOfWideningItsDock)
{
    // Docked under the tree the frame gets the navigation panel's width; its
    // commands must not make that panel wider.
    EXPECT_LT(FFrame->minimumSizeHint().width(), 300);
    // Narrower than the caption and the four picture buttons together.
    const int narrow =
        qMax(FFrame->findChild<QToolBar*>("tlbAttach")->sizeHint().width(), FFrame->minimumSizeHint().width());
    // This width is the larger of the toolbar's size hint and the frame's minimum width.
    FWindow.resize(narrow, 400);
    // QToolBar shows this button when its actions do not fit.
    auto* fold = FFrame->findChild<QToolButton*>("qt_toolbar_ext_button");
    ASSERT_TRUE(fold);
    VB_TRY_VERIFY(fold->isVisible());
    // The frame stays within the narrow window.
    EXPECT_LE(FFrame->width(), narrow);
    // Wide again, every command shows as a button of its own.
    FWindow.resize(900, 400);
    // Once wide again, the fold's hidden buttons show again.
    VB_TRY_VERIFY(Button("btnDelete")->isVisible());
    EXPECT_TRUE(Button("btnLoadFrFile")->isVisible());
}

TEST_F(AttachFrame, EditedSummaryReachesTheSearchCacheVersion)
{
    FNextFiles = {File("minutes.txt", "x")};
    QTest::mouseClick(Button("btnLoadFrFile"), Qt::LeftButton);
    // Column 0 sets the name BlobOf looks up below.
    TypeInCell(0, 0, QStringLiteral("Board Minutes"));
    // Column 3 is the summary, stored in FC_TXT2.
    TypeInCell(0, 3, QStringLiteral("Signed copy"));
    const qint64 id = BlobOf("Board Minutes");
    ASSERT_NE(id, 0);
    EXPECT_EQ(TSQLDataBaseHelper::QueryValue(DB(), "select FC_TXT2 from TB_BLOB where FN_BLOBID=?", {}, {id}),
              QVariant("Signed copy"));
    const qint64 version = TSQLDataBaseHelper::LastAltVer(DB());
    // The attachment edit raised the node's attachment version to the latest version.
    EXPECT_EQ(Int("select FN_ATTVER from VW_NODEVER where FN_NODEID=?", {FNode}), version);

    // The search cache, reading the base as the engine does, takes the new
    // summary with that version.
    auto reader = std::make_unique<TSQLDatabase>(FFileName, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, QString());
    // Passing null in the call at the end of the test releases the connection again.
    Res4FullSrch(reader.get(), std::shared_ptr<ISearchTextRequester>());
    {
        TDocBaseText text(reader.get());
        text.InitSearch(1);
        const TNodeText* rec = text.GetNodeText(FNode, fsAll);
        ASSERT_NE(rec, nullptr);
        // The cache keeps the version above the attachment count.
        EXPECT_EQ(rec->FVerArr[ntpAttachments] >> 20, version);
        EXPECT_EQ(rec->FVerArr[ntpAttachments] & 0xFFFFF, 1);
        // The summary's parts are split at the two-character SmryPartSep.
        const QStringList parts = rec->FSmryText.split(QString(reinterpret_cast<const QChar*>(SmryPartSep), 2));
        ASSERT_GT(parts.size(), ntpAttachments);
        // The cache holds the text in lower case.
        EXPECT_TRUE(parts.at(ntpAttachments).contains("board minutes")) << parts.at(ntpAttachments).toStdString();
        EXPECT_TRUE(parts.at(ntpAttachments).contains("signed copy"));
    }
    Res4FullSrch(nullptr, std::shared_ptr<ISearchTextRequester>());
}

TEST_F(AttachFrame, TheMakerRegisteredAtStartBuildsThisFrame)
{
    // The fixture's frame holds the message target name until it goes.
    delete FFrame;
    // With FFrame null, TearDown deletes nothing.
    FFrame = nullptr;
    // Registering an empty maker clears the slot and returns the previous maker for the restore
    // below.
    const TNodeSubFrame::TMaker previous = TNodeSubFrame::RegisterMaker(nsfAttachments, {});
    RegisterAttachFrame();
    {
        QWidget parent;
        // Make uses the maker RegisterAttachFrame put in place.
        TNodeSubFrame* made = TNodeSubFrame::Make(nsfAttachments, &parent);
        EXPECT_NE(qobject_cast<TAttachFrame*>(made), nullptr);
        // The new frame takes the target name while it lives.
        EXPECT_EQ(GetMsgTarget(QStringLiteral("AttachFrame")), made);
    }
    // The name goes with the frame when its parent is destroyed.
    EXPECT_FALSE(FindMsgTarget(QStringLiteral("AttachFrame")));
    // The maker held before the test is put back.
    TNodeSubFrame::RegisterMaker(nsfAttachments, previous);
}

} // namespace

TEST_F(AttachFrame, CommandsShowPicturesAndRowsThePictureOfTheirFileType)
{
    // Each command button shows only its picture and has a tooltip.
    for (const char* name : {"btnLoadFrFile", "btnOpen", "btnSaveToFile", "btnDelete"}) {
        EXPECT_FALSE(Button(name)->icon().isNull()) << name;
        EXPECT_EQ(Button(name)->toolButtonStyle(), Qt::ToolButtonIconOnly) << name;
        EXPECT_FALSE(Button(name)->toolTip().isEmpty()) << name;
    }
    FNextFiles = {File("scan.pdf", "%PDF-1.4"), File("photo.png", "png"), File("notes.txt", "text")};
    QTest::mouseClick(Button("btnLoadFrFile"), Qt::LeftButton);
    ASSERT_EQ(Grid()->model()->rowCount(), 3);
    // Pictures are compared as 16-pixel images.
    const auto picture = [&](int ARow) {
        return Grid()->model()->index(ARow, 0).data(Qt::DecorationRole).value<QIcon>().pixmap(16).toImage();
    };
    const char* const files[] = {"scan.pdf", "photo.png", "notes.txt"};
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(picture(row), Pictures::FileType(QString::fromLatin1(files[row])).pixmap(16).toImage()) << row;
    // Different file types get different pictures.
    EXPECT_NE(picture(0), picture(1));
    EXPECT_NE(picture(1), picture(2));
}
