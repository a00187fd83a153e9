// The external-file documents: the temporary copy's name, the preview, the
// save back of a changed copy, and which stored programs may start.

#include <gtest/gtest.h>
#include <sys/file.h>

#include <QAction>
#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "common/blob/bwBlobRW.h"
#include "common/ui/pictures/bwPictures.h"
#include "common/ui/util/bwSysUi.h"
#include "common/util/bwSys.h"
#include "common/util/bwSysStr.h"
#include "editor/extfile/tsDesktopApps.h"
#include "editor/extfile/tsExtFileInfo.h"
#include "editor/extfile/ui/tsOpenWithDlg.h"
#include "editor/extfile/ui/tsExtEditor.h"
#include "editor/framework/tsEditorBody.h"
#include "support/TestSupport.h"
#include "tst_frame_fixture.h"
#include "tst_english_texts.h"
#include "support/NextDialog.h"

namespace {

TEST(ExtFileInfo, HexPreviewShowsSixteenBytesALineUpToSixtyFour)
{
    // Each line holds 16 bytes: an offset in hex with "h", two spaces, then each byte as two
    // lowercase hex digits and a space. Lines end in "\r\n". Control bytes and 0x7f show as dots
    // in the character column, and spaces are kept.
    QString hex, chars;
    HexPreview(QByteArray("ABCDEFGHIJKLMNOP\x00\x1f \x7f", 20), hex, chars);
    EXPECT_EQ(hex, QStringLiteral("00h  41 42 43 44 45 46 47 48 49 4a 4b 4c 4d 4e 4f 50 \r\n"
                                  "10h  00 1f 20 7f \r\n"));
    EXPECT_EQ(chars, QStringLiteral("ABCDEFGHIJKLMNOP\r\n.. .\r\n"));

    // Only the first 64 bytes are shown, so 70 bytes give four lines. The last line is 5
    // characters of offset plus 16 times 3 characters of bytes, 53 in all.
    HexPreview(QByteArray(70, '\xff'), hex, chars);
    const QStringList lines = hex.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_TRUE(lines.at(3).startsWith(QStringLiteral("30h  ff ")));
    EXPECT_EQ(lines.at(3).size(), 5 + 16 * 3);
    EXPECT_EQ(chars.count(QStringLiteral("\r\n")), 4);

    // Empty data gives two empty strings.
    HexPreview(QByteArray(), hex, chars);
    EXPECT_TRUE(hex.isEmpty());
    EXPECT_TRUE(chars.isEmpty());
}

// The character column shows what a person reads in the file: text decoded
// in its own charset, never its bytes one by one as Latin-1.
TEST(ExtFileInfo, PreviewCharactersAreTheFilesTextInItsCharset)
{
    // Encodes a test text in the named charset, first checking that QStringEncoder knows it.
    const auto encoded = [](const QString& AText, const char* ACharset) {
        QStringEncoder encoder(ACharset);
        EXPECT_TRUE(encoder.isValid()) << ACharset;
        return QByteArray(encoder.encode(AText));
    };
    // A legacy Chinese file is told by the detector from the sample beyond
    // the 64 bytes shown.
    const QString chinese = QStringLiteral("这是一个普通的中文文本文件，用来检查预览能否正确显示简体中文的内容。");
    const QByteArray gbk = encoded(chinese.repeated(20), "GB18030");
    // Two bytes a character, so the 64 bytes shown hold the first 32 characters.
    const QString gbkShown = chinese.left(32);  // 64 bytes of two-byte characters

    const struct {
        const char* Name;
        QByteArray Data;
        QString Chars;
    } cases[] = {
        {"UTF-8", QStringLiteral("hello 你好").toUtf8(), QStringLiteral("hello 你好\r\n")},
        {"a character over the line end stands where it begins",
         QByteArray(15, 'a') + QStringLiteral("你b").toUtf8(), QString(15, u'a') + QStringLiteral("你\r\nb\r\n")},
        {"a character cut off by the end is left out", QByteArray(63, 'a') + QStringLiteral("你好").toUtf8(),
         QString(16, u'a') + QStringLiteral("\r\n") + QString(16, u'a') + QStringLiteral("\r\n") + QString(16, u'a')
             + QStringLiteral("\r\n") + QString(15, u'a') + QStringLiteral("\r\n")},
        {"line breaks, tabs and direction marks stand as dots", QStringLiteral("a\tb\r\nc\u202Ed").toUtf8(),
         QStringLiteral("a.b..c.d\r\n")},
        {"UTF-16 with its mark", QByteArray("\xFF\xFE", 2) + encoded(QStringLiteral("hi 你"), "UTF-16LE"),
         QStringLiteral("hi 你\r\n")},
        {"UTF-16 without a mark", encoded(QStringLiteral("hi there 你"), "UTF-16BE"), QStringLiteral("hi there\r\n 你\r\n")},
        {"legacy charset", gbk, gbkShown.left(8) + QStringLiteral("\r\n") + gbkShown.mid(8, 8) + QStringLiteral("\r\n")
                                    + gbkShown.mid(16, 8) + QStringLiteral("\r\n") + gbkShown.mid(24, 8)
                                    + QStringLiteral("\r\n")},
        {"binary shows its printable ASCII", QByteArray("PK\x03\x04\x14\x00\x06\x00\xe4\xbd\xa0word", 15),
         QStringLiteral("PK.........word\r\n")},
    };
    for (const auto& c : cases) {
        QString hex, chars;
        HexPreview(c.Data, hex, chars);
        EXPECT_EQ(chars, c.Chars) << c.Name;
        // The hex and character columns always have the same number of lines.
        EXPECT_EQ(hex.count(QStringLiteral("\r\n")), chars.count(QStringLiteral("\r\n"))) << c.Name;
    }
}

TEST(ExtFileInfo, StoredNamesAreCleanedSoTheCopyStaysInTheTemporaryFolder)
{
    // Only the last part after any slash or backslash is kept, and control characters become
    // underscores. Dot-only names and names ending in a separator come out empty. Wildcard and
    // quote characters pass through unchanged.
    const struct {
        const char* Stored;
        const char* Clean;
    } cases[] = {
        {"report.docx", "report.docx"},
        {"../../etc/passwd", "passwd"},
        {"..\\..\\boot.ini", "boot.ini"},
        {"C:\\Users\\a\\b.xls", "b.xls"},
        {"a\x01"
         "b\nc\x7f.txt",
         "a_b_c_.txt"},
        {"..", ""},
        {"...", ""},
        {"dir/", ""},
        {"", ""},
        {"a*b?<c>|\"d\".txt", "a*b?<c>|\"d\".txt"}, // left to the common name rules
    };
    for (const auto& c : cases)
        EXPECT_EQ(CleanStoredFileName(QString::fromLatin1(c.Stored)), QString::fromLatin1(c.Clean)) << c.Stored;
}

TEST(ExtFileInfo, OnlyTheUsersOwnProgramsRunWithoutAsking)
{
    // Allowed when either argument is true.
    EXPECT_TRUE(MayRunStoredProgram(true, false));
    EXPECT_TRUE(MayRunStoredProgram(false, true));
    EXPECT_FALSE(MayRunStoredProgram(false, false));
}

TEST(ExtFileInfo, TemporaryNamesAreNumberedAndNeverLeaveTheFolder)
{
    TTempFolder tmp;
    const QString folder = UserTempFolder();
    const struct {
        const char* Stored;
        const char* Name;
    } cases[] = {
        {"report.docx", "report_ts.docx"},
        {"report.docx", "report_ts1.docx"},
        {"dir\\report.docx", "report_ts2.docx"},
        {"../../x.sh", "x_ts.sh"},
        {"a*b?.txt", "a_b__ts.txt"},
        {"..", "tmp_ts.tmp"},
        {"", "tmp_ts1.tmp"},
        {"line\nbreak.txt", "line_break_ts.txt"},
    };
    for (const auto& c : cases) {
        const QString name = ExtTempFileName(QString::fromLatin1(c.Stored));
        EXPECT_EQ(name, folder + u'/' + QString::fromLatin1(c.Name)) << c.Stored;
        EXPECT_TRUE(QFileInfo::exists(name));
    }
}

// Desktop entries in a data folder of their own, and a default list.
class TDesktopFolders {
public:
    TDesktopFolders()
    {
        // Entries under a subfolder take ids joined with a dash, so the viewer's id is
        // "kde-viewer.desktop".
        Entry("applications/editor.desktop", "Zed Editor", "zed --new %F", "text/plain;");
        Entry("applications/kde/viewer.desktop", "Any Viewer", "\"/opt/any viewer/view\" --file=%f --x %i", "text/plain;");
        Entry("applications/sources.desktop", "Code", "code %U", "text/x-csrc;");
        Entry("applications/hidden.desktop", "Hidden", "hidden %f", "text/plain;", "NoDisplay=true\n");
        Entry("applications/bytes.desktop", "Hex", "hex", "application/octet-stream;");
        // The default list names an entry that does not exist first, so the next one, the viewer,
        // becomes the default.
        WriteWholeFile(FConfig.filePath("mimeapps.list"),
                       "[Added Associations]\ntext/plain=sources.desktop;\n"
                       "[Default Applications]\ntext/plain=gone.desktop;kde-viewer.desktop;\n");
        // Points the desktop lookup at these folders until the destructor clears the override.
        TXdgDirs::Override(Dirs());
    }
    ~TDesktopFolders() { TXdgDirs::Override(std::nullopt); }
    TXdgDirs Dirs() const { return {{FData.path()}, {FConfig.path()}}; }

private:
    // Every entry also gets an action group with a Name of its own. The expected lists show that
    // only the [Desktop Entry] name is used.
    void Entry(const char* APath, const char* AName, const char* AExec, const char* ATypes, const char* AMore = "")
    {
        const QString file = FData.filePath(QLatin1String(APath));
        QDir().mkpath(QFileInfo(file).path());
        WriteWholeFile(file, QStringLiteral("[Desktop Entry]\nType=Application\nName=%1\nExec=%2\nMimeType=%3\n%4"
                                            "[Desktop Action new]\nName=Other\n")
                                 .arg(AName, AExec, ATypes, AMore)
                                 .toUtf8());
    }
    QTemporaryDir FData, FConfig;
};

TEST(DesktopApps, ProgramsForATypeAndTheirCommandLines)
{
    TDesktopFolders folders;
    auto names = [](const QList<TDesktopApp>& AApps) {
        QStringList n;
        for (const TDesktopApp& a : AApps)
            n << a.Name;
        return n;
    };
    // Own type first, then those of the types it derives from; hidden
    // entries and programs for any bytes are left out.
    EXPECT_EQ(names(DesktopAppsFor("text/plain", folders.Dirs())), QStringList({"Any Viewer", "Zed Editor"}));
    EXPECT_EQ(names(DesktopAppsFor("text/x-csrc", folders.Dirs())), QStringList({"Code", "Any Viewer", "Zed Editor"}));
    EXPECT_EQ(DesktopAppsFor("text/plain", folders.Dirs()).first().Id, QStringLiteral("kde-viewer.desktop"));
    // The default list's first existing entry.
    EXPECT_EQ(DefaultDesktopApp("text/plain", folders.Dirs()).Name, QStringLiteral("Any Viewer"));
    EXPECT_EQ(DefaultDesktopApp("text/x-csrc", folders.Dirs()).Name, QStringLiteral("Code"));
    // A type with no default yields an app whose Id is empty.
    EXPECT_TRUE(DefaultDesktopApp("image/png", folders.Dirs()).Id.isEmpty());

    const QString file = QStringLiteral("/tmp/a b%.txt");
    const struct {
        const char* Exec;
        QStringList Command;
    } cases[] = {
        {"zed --new %F", {"zed", "--new", file}},
        {"\"/opt/any viewer/view\" --file=%f --x %i", {"/opt/any viewer/view", "--file=" + file, "--x"}},
        {"code %U", {"code", "file:///tmp/a%20b%25.txt"}},
        {"tool --rate=50%%", {"tool", "--rate=50%", file}},
        {"\"quoted \\\"name\\\"\" ;rm -rf x", {"quoted \"name\"", ";rm", "-rf", "x", file}},
        {"%k", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DesktopAppCommand({"x", "x", QLatin1String(c.Exec), ""}, file), c.Command) << c.Exec;
}

// A base with an external-file node, the frame in a shown window, the shell
// and program starts recorded instead of run.

class TExtFixture : public TFrameFixture<TExtEditorFrame, TExtDocES> {
protected:
    explicit TExtFixture(TBaseTemplate AKind = TBaseTemplate::Notebase) : TFrameFixture(AKind) {}
    // Opens a type 10 sheet in the frame, then swaps program starts, shell opens and both file
    // dialogs for recorders. TearDown puts the previous ones back.
    void SetUp() override
    {
        SetUpFrame(QStringLiteral("doc"), 10);
        FPrevStarter = SetProgramStarter([this](const QString& AProgram, const QStringList& AArgs) {
            // Records the program and its arguments joined by spaces, and reports success.
            FStarted << AProgram + u' ' + AArgs.join(u' ');
            return true;
        });
        FPrevShell = SetShellRunner([this](const TShellRequest& ARequest) {
            FStarted << QStringLiteral("shell ") + ARequest.Url.toLocalFile();
            return true;
        });
        // Both dialogs answer with FAnswer. The save dialog also records the name it proposed.
        FPrevOpen = TExtEditorFrame::SetOpenFileAsker([this](QWidget*, const QString&) { return FAnswer; });
        FPrevSave = TExtEditorFrame::SetSaveFileAsker([this](QWidget*, const QString& AProposed) {
            FProposed = AProposed;
            return FAnswer;
        });
    }
    void TearDown() override
    {
        SetProgramStarter(FPrevStarter);
        SetShellRunner(FPrevShell);
        TExtEditorFrame::SetOpenFileAsker(FPrevOpen);
        TExtEditorFrame::SetSaveFileAsker(FPrevSave);
        TDocbaseFixture::TearDown();
    }

    qint64 Store(const QByteArray& AData, const QString& AName, const QString& AProgram = QString())
    {
        // Writes the body with its stored file name and, when given, the program in FC_TXT1, then
        // links the new row to the node.
        const qint64 id = StoreBodyBlob(DB(), 0, FOwner, pkmDeflate, [&](TbwBlobWriter& AWriter) {
            AWriter.OptField().FC_ORIGNAME = AName;
            if (!AProgram.isEmpty())
                AWriter.OptField().FC_TXT1 = AProgram;
            AWriter.Write(AData.constData(), AData.size());
        });
        AssignBodyOwner(DB(), FOwner, id);
        return id;
    }
    QString Text(qint64 AId, const char* AColumn)
    {
        return TSQLDataBaseHelper::QueryValue(
                   DB(), QStringLiteral("select %1 from TB_BLOB where FN_BLOBID=?").arg(QLatin1String(AColumn)), {},
                   {AId})
            .toString();
    }
    void Press(int AKey, Qt::KeyboardModifiers AMods = Qt::ControlModifier)
    {
        // Keys go to the file name field, so the frame's shortcuts handle them. Control is the
        // default modifier.
        PressOn(FSheet->Panel()->findChild<QLineEdit*>(QStringLiteral("edtOrigFile")), AKey, AMods);
    }
    // Changes the copy as an outside program would, with a later time.
    void EditOutside(const QByteArray& AData)
    {
        const QString file = FSheet->TempFile();
        WriteWholeFile(file, AData);
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(
            f.setFileTime(QDateTime::currentDateTime().addSecs(5 * ++FEdits), QFileDevice::FileModificationTime));
    }

    QString FAnswer;
    QString FProposed;
    QStringList FStarted;
    int FEdits = 0;
    TProgramStarter FPrevStarter;
    TShellRunner FPrevShell;
    TExtEditorFrame::TFileAsker FPrevOpen, FPrevSave;
};

class ExtFileNotebase : public TExtFixture {};

TEST_F(ExtFileNotebase, LoadedCopyShowsItsInformationAndIsNotModified)
{
    const qint64 id = Store(QByteArray("0123456789abcdefWXYZ"), QStringLiteral("report.docx"));
    FSheet->OpenContent(FDM.get(), FNode, id);
    // The copy takes the stored name with "_ts" before the extension.
    EXPECT_EQ(FSheet->TempFile(), UserTempFolder() + QStringLiteral("/report_ts.docx"));
    EXPECT_EQ(ReadWholeFile(FSheet->TempFile()), QByteArray("0123456789abcdefWXYZ"));
    EXPECT_EQ(FSheet->GetOrigName(), QStringLiteral("report.docx"));
    // The panel shows HexPreview's columns with plain "\n" line ends.
    EXPECT_EQ(FSheet->Panel()->PreviewHex(),
              QStringLiteral("00h  30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66 \n10h  57 58 59 5a \n"));
    EXPECT_EQ(FSheet->Panel()->PreviewChars(), QStringLiteral("0123456789abcdef\nWXYZ\n"));
    EXPECT_FALSE(FSheet->Modified());
    EXPECT_FALSE(FSheet->IsEmpty());

    // A second sheet on a document of the same name gets the next number.
    auto* second = static_cast<TExtDocES*>(FFrame->NewSheet(10));
    // The first copy still exists, so the same stored name gets the next number.
    second->OpenContent(FDM.get(), FNode, id);
    EXPECT_EQ(second->TempFile(), UserTempFolder() + QStringLiteral("/report_ts1.docx"));
}

TEST_F(ExtFileNotebase, PanelShowsTheFileTypesPictureFromTheProgramsOwnTable)
{
    const auto shown = [](TExtDocES* ASheet) {
        return ASheet->Panel()->findChild<QLabel*>("imgAssoc")->pixmap().toImage();
    };
    QList<QImage> looks;
    for (const char* name : {"paper.pdf", "notes.txt", "data.qqqzz"}) {
        auto* sheet = static_cast<TExtDocES*>(FFrame->NewSheet(10));
        sheet->OpenContent(FDM.get(), FNode, Store(QByteArray("x"), QString::fromLatin1(name)));
        const QImage look = shown(sheet);
        ASSERT_FALSE(look.isNull()) << name;
        // Each picture matches the one for the copy's file name at 16 by 16. An unknown extension
        // gets the same picture as a ".bin" file.
        EXPECT_EQ(look, Pictures::FileType(sheet->TempFile()).pixmap(16, 16).toImage()) << name;
        looks << look;
    }
    EXPECT_NE(looks[0], looks[1]);
    EXPECT_EQ(looks[2], Pictures::FileType(QStringLiteral("x.bin")).pixmap(16, 16).toImage())
        << "an unknown type shows the plain file";

    // Every button of the frame's tool bars shows a picture.
    for (const QToolBar* bar : FFrame->findChildren<QToolBar*>())
        for (QAction* action : bar->actions())
            if (qobject_cast<QToolButton*>(bar->widgetForAction(action)))
                EXPECT_FALSE(action->icon().isNull()) << action->objectName().toStdString();
}

TEST_F(ExtFileNotebase, CopyChangedOutsideIsSavedBackAndClosingSavesToo)
{
    const qint64 id = Store(QByteArray("old"), QStringLiteral("sheet.ods"));
    FSheet->OpenContent(FDM.get(), FNode, id);
    EditOutside(QStringLiteral("new 你好").toUtf8());
    // A copy changed outside counts as modified and enables the save action. Ctrl+S writes the
    // bytes back, clears the flag and refreshes the preview.
    EXPECT_TRUE(FSheet->Modified());
    FFrame->UpdateActions();
    ASSERT_TRUE(Act("actSave")->isEnabled());
    Press(Qt::Key_S);
    EXPECT_FALSE(FSheet->Modified());
    EXPECT_EQ(BlobBytes(id), QStringLiteral("new 你好").toUtf8());
    EXPECT_EQ(FSheet->Panel()->PreviewChars(), QStringLiteral("new 你好\n"));

    // Read-only sheets never count as modified.
    EditOutside("more");
    FSheet->SetReadOnly(true);
    // A read-only sheet reports no change. Once editing is allowed again, SaveContent still writes
    // the newer copy.
    EXPECT_FALSE(FSheet->Modified());
    FSheet->SetReadOnly(false);
    FSheet->SaveContent();
    EXPECT_EQ(BlobBytes(id), QByteArray("more"));
}

TEST_F(ExtFileNotebase, ReplacingKeepsTheBlobAndSavesTheNewName)
{
    const qint64 id = Store(QByteArray("old"), QStringLiteral("a.txt"), QStringLiteral("/bin/true"));
    FSheet->OpenContent(FDM.get(), FNode, id);
    FAnswer = FFiles.filePath(QStringLiteral("b.csv"));
    WriteWholeFile(FAnswer, "x,y\n");
    TMsgBoxAnswerer answers(mrYes);
    // Ctrl+R asks once. With Yes, the chosen file replaces the copy, the stored program is cleared
    // and the sheet becomes modified.
    Press(Qt::Key_R);
    EXPECT_EQ(answers.Count(), 1);
    EXPECT_TRUE(FSheet->Modified());
    EXPECT_EQ(FSheet->GetOpenWithExe(), QString());
    FSheet->SaveContent();
    // The save keeps the same row and writes both the new bytes and the new file name.
    EXPECT_EQ(FSheet->BlobId(), id);
    EXPECT_EQ(BlobBytes(id), QByteArray("x,y\n"));
    EXPECT_EQ(Text(id, "FC_ORIGNAME"), QStringLiteral("b.csv"));
    EXPECT_FALSE(FSheet->Modified());
}

TEST_F(ExtFileNotebase, ExportCopiesTheCopyAndIsOffOnceItIsGone)
{
    const qint64 id = Store(QByteArray("data"), QStringLiteral("Book.XLSX"));
    FSheet->OpenContent(FDM.get(), FNode, id);
    FAnswer = FFiles.filePath(QStringLiteral("out"));
    // The save dialog proposes the stored name. An answer without an extension gets the stored one
    // appended, in its original case.
    Press(Qt::Key_E);
    EXPECT_EQ(FProposed, QStringLiteral("Book.XLSX"));
    EXPECT_EQ(ReadWholeFile(FAnswer + QStringLiteral(".XLSX")), QByteArray("data"));

    // With the copy deleted, both export and open are disabled.
    QFile::remove(FSheet->TempFile());
    FFrame->UpdateActions();
    EXPECT_FALSE(Act("actExport")->isEnabled());
    EXPECT_FALSE(Act("actOpen")->isEnabled());
}

TEST_F(ExtFileNotebase, ChosenProgramIsStoredAndRunsWithTheFileAsOneArgument)
{
    const qint64 id = Store(QByteArray("d"), QStringLiteral("my file.txt"));
    FSheet->OpenContent(FDM.get(), FNode, id);
    // Without a program the desktop opens the file.
    Press(Qt::Key_F3, Qt::NoModifier);
    // Without a stored program, the copy goes to the desktop's shell open.
    ASSERT_EQ(FStarted, QStringList{QStringLiteral("shell ") + FSheet->TempFile()});

    FAnswer = QStringLiteral("/bin/cat");
    // The chosen program is saved in the row's FC_TXT1, and F3 then starts it with the copy's
    // path.
    Act("actSelAppForOpen")->trigger();
    EXPECT_EQ(Text(id, "FC_TXT1"), QStringLiteral("/bin/cat"));
    FStarted.clear();
    Press(Qt::Key_F3, Qt::NoModifier);
    EXPECT_EQ(FStarted, QStringList{QStringLiteral("/bin/cat ") + FSheet->TempFile()});

    // Resetting clears both the stored program and the sheet's own value.
    Act("actResetToDef")->trigger();
    EXPECT_EQ(Text(id, "FC_TXT1"), QString());
    EXPECT_EQ(FSheet->GetOpenWithExe(), QString());
}

TEST_F(ExtFileNotebase, OpenWithOffersTheDesktopsProgramsAndAnyProgramByPath)
{
    // English texts make the dialog title readable. The desktop folders supply the program lists.
    TEnglishTexts texts;
    TDesktopFolders folders;
    const qint64 id = Store(QByteArray("words"), QStringLiteral("notes.txt"));
    FSheet->OpenContent(FDM.get(), FNode, id);
    // The panel names the desktop's default program for the type.
    EXPECT_EQ(FSheet->Panel()->findChild<QLineEdit*>("edtOpenWith")->text(), QStringLiteral("Any Viewer"));
    EXPECT_FALSE(FSheet->Panel()->findChild<QLabel*>("imgAssoc")->pixmap().isNull());
    EXPECT_EQ(FSheet->GetOpenWithExe(), QString()) << "no program of the user's own";

    QStringList offered;
    QString title;
    OnNextDialog<TOpenWithDlg>([&](TOpenWithDlg* ADialog) {
        title = ADialog->windowTitle();
        auto* list = ADialog->findChild<QListWidget*>("lvApps");
        for (int i = 0; i < list->count(); ++i) {
            offered << list->item(i)->text();
            // Entries without an icon of their own still show a picture.
            EXPECT_FALSE(list->item(i)->icon().isNull()) << i;
        }
        // Row 1 is the second program offered, whose Exec line starts it with the copy's path.
        list->setCurrentRow(1);
        QTest::mouseClick(ADialog->findChild<QPushButton*>("btnOK"), Qt::LeftButton);
    });
    Press(Qt::Key_F3, Qt::ControlModifier);
    EXPECT_EQ(offered, QStringList({"Any Viewer", "Zed Editor"}));
    EXPECT_EQ(title, QStringLiteral("Open with..."));
    EXPECT_EQ(FStarted, QStringList{QStringLiteral("zed --new ") + FSheet->TempFile()});

    // A program picked by its path opens the file once; nothing is stored.
    QApplication::setActiveWindow(&FWindow); // the offscreen platform does not do it
    FStarted.clear();
    FAnswer = QStringLiteral("/bin/cat");
    OnNextDialog<TOpenWithDlg>([](TOpenWithDlg* ADialog) {
        // Choose takes the program from the open dialog, runs it once and stores nothing.
        QTest::mouseClick(ADialog->findChild<QPushButton*>("btnChoose"), Qt::LeftButton);
    });
    Press(Qt::Key_F3, Qt::ControlModifier);
    EXPECT_EQ(FStarted, QStringList{QStringLiteral("/bin/cat ") + FSheet->TempFile()});
    EXPECT_EQ(Text(id, "FC_TXT1"), QString());

    // Cancel starts nothing.
    QApplication::setActiveWindow(&FWindow);
    FStarted.clear();
    OnNextDialog<TOpenWithDlg>([](TOpenWithDlg* ADialog) {
        QTest::mouseClick(ADialog->findChild<QPushButton*>("btnCancel"), Qt::LeftButton);
    });
    Press(Qt::Key_F3, Qt::ControlModifier);
    EXPECT_TRUE(FStarted.isEmpty());
}

TEST_F(ExtFileNotebase, FileHeldByItsProgramIsNotSavedAndClosingAsks)
{
    const qint64 id = Store(QByteArray("old"), QStringLiteral("locked.txt"));
    FSheet->OpenContent(FDM.get(), FNode, id);
    EditOutside("new");
    // The lock an editing program holds on its file.
    QFile held(FSheet->TempFile());
    ASSERT_TRUE(held.open(QIODevice::ReadOnly));
    // An exclusive flock on the copy makes IsFileInUse report it as held.
    ASSERT_EQ(::flock(held.handle(), LOCK_EX), 0);
    ASSERT_TRUE(IsFileInUse(FSheet->TempFile()));
    TMsgBoxAnswerer answers;
    // The save action refuses at once, without a question.
    FFrame->UpdateActions();
    // Ctrl+S shows one box that is not a Yes/No question and saves nothing.
    Press(Qt::Key_S);
    ASSERT_EQ(answers.Count(), 1);
    EXPECT_NE(answers.Boxes().at(0).Kind, TMsgBoxKind::YesNo);
    // Closing asks: No stops the caller, Yes gives the save up.
    answers.Queue(mrNo);
    // On save, a held file asks: No throws EAbort to stop the caller, Yes skips the save. The
    // stored bytes stay as they were.
    EXPECT_THROW(FSheet->SaveContent(), EAbort);
    answers.Queue(mrYes);
    FSheet->SaveContent();
    EXPECT_EQ(answers.Count(), 3);
    EXPECT_EQ(BlobBytes(id), QByteArray("old"));
}

class ExtFileKenbase : public TExtFixture {
protected:
    // The same fixture on a Kenbase-type base.
    ExtFileKenbase() : TExtFixture(TBaseTemplate::Kenbase) {}
};

TEST_F(ExtFileKenbase, ProgramNamedInAKenbaseRunsOnlyAfterTheUserAgrees)
{
    const qint64 id = Store(QByteArray("d"), QStringLiteral("x.txt"), QStringLiteral("/bin/cat"));
    FSheet->OpenContent(FDM.get(), FNode, id);
    // The program stored with the body is shown, but F3 asks before starting it. No starts
    // nothing.
    EXPECT_EQ(FSheet->GetOpenWithExe(), QStringLiteral("/bin/cat"));
    TMsgBoxAnswerer answers;
    answers.Queue(mrNo);
    Press(Qt::Key_F3, Qt::NoModifier);
    EXPECT_EQ(answers.Count(), 1);
    EXPECT_TRUE(FStarted.isEmpty());

    answers.Queue(mrYes);
    Press(Qt::Key_F3, Qt::NoModifier);
    EXPECT_EQ(FStarted, QStringList{QStringLiteral("/bin/cat ") + FSheet->TempFile()});
    // Once agreed, the same sheet does not ask again.
    Press(Qt::Key_F3, Qt::NoModifier);
    EXPECT_EQ(answers.Count(), 2);
    EXPECT_EQ(FStarted.size(), 2);
}

} // namespace
