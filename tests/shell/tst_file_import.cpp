// Import from files and folders through the navigator: the dialog lists the
// entries dropped on a node, the user sets styles and the position, Import
// makes the nodes in the base; checked in the base with SQL.

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QPointer>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QLineEdit>
#include <QTimer>
#include <QImage>
#include <QImageReader>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QStandardPaths>
#include <QFile>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextEdit>
#include <QTreeView>
#include <atomic>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "common/app/bwAppContext.h"
#include "common/doc/bwRvContainer.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/ui/pictures/bwPictures.h"
#include "common/ui/progress/bwProgDlg.h"
#include "common/ui/tree/bwTreeModel.h"
#include "common/ui/tree/bwVirtualTrees.h"
#include "editor/richtext/ui/tsRvfDocES.h"
#include "editor/tools/import/ui/tsImportFromFileFm.h"
#include "shell/docnav/ui/tsDocNavFrm.h"
#include "shell/docnav/ui/tsDocNavImport.h"
#include "shell/main/ui/tsTesselFm.h"
#include "store/notebase/tsDbIdentity.h"
#include "support/NextDialog.h"
#include "support/TestSupport.h"
#include "tst_docnav_window.h"
#include "support/GuiTry.h"

namespace {

// Small attachments are stored with the blob key; the tests use a fixed one.
class TTestBlobKey : public IBlobKeyProvider {
public:
    bool GetSecVect(TKey& AKey) const override
    {
        for (size_t i = 0; i < AKey.size(); ++i)
            AKey[i] = quint8(0x30 + i);
        return true;
    }
};

class FileImportTest : public KenbaseNavTest {
protected:
    void SetUp() override
    {
        // The key is in place before the first base opens.
        FPrevKey = AppContext::KeyProvider();
        AppContext::SetKeyProvider(&FKey);
        KenbaseNavTest::SetUp();
        Src = Path("src");
        QDir().mkpath(Src);
    }
    void TearDown() override
    {
        KenbaseNavTest::TearDown();
        AppContext::SetKeyProvider(FPrevKey);
    }

    QString Write(const QString& AName, const QByteArray& AData)
    {
        const QString path = Src + "/" + AName;
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(AData);
        return path;
    }
    QVariant Value(const QString& ASql, const QVariantList& AArgs = {}, TSQLDatabase* ADB = nullptr)
    {
        return TSQLDataBaseHelper::QueryValue(ADB ? *ADB : *NB()->Docbase(), ASql, {}, AArgs);
    }
    // The children of a node as "title:type" in sibling order.
    QStringList Children(qint32 AParent, TSQLDatabase* ADB = nullptr)
    {
        QStringList out;
        TSQLDataBaseHelper::IterData(
            ADB ? *ADB : *NB()->Docbase(),
            "select FC_TITLE||':'||FN_NODETYPE from TB_KENNODE where FN_PNODEID=? order by FN_SIBORD",
            [&](TSQLRequest& ARequest, bool&) { out << ARequest.ColumnText(0); }, {AParent});
        return out;
    }
    int Attachments(qint32 ANode, TSQLDatabase* ADB = nullptr)
    {
        return Value("select count(*) from TB_BLOB where FC_OWNER=? and FN_BDT=10", {QStringLiteral("TB_KENNODE.%1").arg(ANode)}, ADB)
            .toInt();
    }
    qint32 NodeId(const QString& ATitle, TSQLDatabase* ADB = nullptr)
    {
        return Value("select FN_NODEID from TB_KENNODE where FC_TITLE=?", {ATitle}, ADB).toInt();
    }

    // Opens the dialog on ATitle with the entries; AWork acts in it.
    void RunImport(const QString& ATitle, int AAttPos, const QStringList& AFiles,
                   const std::function<void(TImportFromFileFm*)>& AWork)
    {
        const QModelIndex index = Find(ATitle);
        ASSERT_TRUE(index.isValid()) << ATitle.toStdString();
        TQuarnForm::SetModalRunner([&](TQuarnForm* AForm) {
            AForm->show();
            EXPECT_TRUE(QTest::qWaitForWindowExposed(AForm, WaitGuardMs));
            AWork(static_cast<TImportFromFileFm*>(AForm));
            return int(mrCancel);
        });
        DocNavImport(Nav, Nav->NodeOf(index), AAttPos, AFiles);
    }
    static void ClickImport(TImportFromFileFm* AForm)
    {
        QTest::mouseClick(AForm->findChild<QPushButton*>("btnImport"), Qt::LeftButton);
    }
    // The list row titled ATitle (top level or below a loaded folder).
    static QModelIndex RowIndex(TImportFromFileFm* AForm, const QString& ATitle)
    {
        QTreeView* view = AForm->Files();
        QModelIndex index;
        std::function<void(const QModelIndex&)> walk = [&](const QModelIndex& AParent) {
            for (int i = 0; i < view->model()->rowCount(AParent) && !index.isValid(); ++i) {
                const QModelIndex child = view->model()->index(i, 0, AParent);
                if (child.data().toString() == ATitle)
                    index = child;
                else
                    walk(child);
            }
        };
        walk(QModelIndex());
        return index;
    }
    // Focuses that row with a click.
    static void Focus(TImportFromFileFm* AForm, const QString& ATitle)
    {
        QTreeView* view = AForm->Files();
        const QModelIndex index = RowIndex(AForm, ATitle);
        ASSERT_TRUE(index.isValid()) << ATitle.toStdString();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->visualRect(index).center());
    }
    static QString LogText(TImportFromFileFm* AForm) { return AForm->LogView()->toPlainText(); }
    // Whether some log line containing ANeedle is in AColour.
    static bool LogLineIn(TImportFromFileFm* AForm, const QString& ANeedle, const QColor& AColour)
    {
        for (QTextBlock b = AForm->LogView()->document()->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it)
                if (it.fragment().text().contains(ANeedle) && it.fragment().charFormat().foreground().color() == AColour)
                    return true;
        return false;
    }

    QString Src;
    TTestBlobKey FKey;
    const IBlobKeyProvider* FPrevKey = nullptr;
};

TEST_F(FileImportTest, FolderOfUnknownTypesImportsNothingUnlessImportAll)
{
    Write("odd/a.zzq", "one");
    Write("odd/b.qqz", "two");
    const QString folder = Src + "/odd";
    const struct {
        bool ImportAll;
        QStringList Expected;
        int Attached;
    } cases[] = {{false, {}, 0}, {true, {"odd:1"}, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ImportAll);
        RunImport("Notes", amAddChildLast, {folder}, [&](TImportFromFileFm* AForm) {
            VB_TRY_VERIFY(AForm->List().Roots().size() == 1 && AForm->List().Roots()[0]->Loaded);
            if (c.ImportAll) {
                Focus(AForm, "odd");
                AForm->Action("actSetImpAll")->trigger();
            }
            ClickImport(AForm);
        });
        EXPECT_EQ(Children(Notes), c.Expected);
        if (c.Attached)
            EXPECT_EQ(Attachments(NodeId("odd")), c.Attached);
    }
}

TEST_F(FileImportTest, WebPageBecomesArchiveWithItsMetaAndOnlyItsOwnFiles)
{
    Write("outside/secret.png", "SECRET-BYTES-OUTSIDE");
    Write("web/pic.png", "INSIDE-PICTURE");
    const QString page = Write(
        "web/page.htm",
        "<html><head><title>T</title><meta name=\"keywords\" content=\"alpha beta\">"
        "<meta name=\"description\" content=\"About things\"><meta name=\"author\" content=\"Ann\"></head>"
        "<body><p>Hello page</p><img src=\"pic.png\"><img src=\"file://"
            + (Src + "/outside/secret.png").toUtf8() + "\"></body></html>");
    RunImport("Notes", amAddChildLast, {page}, [&](TImportFromFileFm* AForm) { ClickImport(AForm); });
    const qint32 id = NodeId("page");
    ASSERT_NE(id, 0);
    EXPECT_EQ(Value("select FN_NODETYPE from TB_KENNODE where FN_NODEID=?", {id}).toInt(), 2);
    EXPECT_EQ(Value("select FC_AUTHOR from TB_KENNODE where FN_NODEID=?", {id}).toString(), "Ann");
    EXPECT_GT(Value("select FN_KEYWORD from TB_KENNODE where FN_NODEID=?", {id}).toLongLong(), 0);
    EXPECT_GT(Value("select FN_DIGEST from TB_KENNODE where FN_NODEID=?", {id}).toLongLong(), 0);
    const qint64 body = Value("select FN_NODEDATA from TB_KENNODE where FN_NODEID=?", {id}).toLongLong();
    ASSERT_GT(body, 0);
    const QByteArray mht = ReadBodyBytes(*NB()->Docbase(), body);
    EXPECT_TRUE(mht.contains("Hello page"));
    EXPECT_TRUE(mht.contains(QByteArray("INSIDE-PICTURE").toBase64()) || mht.contains("INSIDE-PICTURE"));
    EXPECT_FALSE(mht.contains(QByteArray("SECRET-BYTES-OUTSIDE").toBase64()) || mht.contains("SECRET-BYTES-OUTSIDE"));
    // Its parts are named below the page's folder: where it lay on this
    // disk does not travel with the archive.
    EXPECT_TRUE(mht.contains("Content-Location: http://localhost/page.htm\r\n"));
    EXPECT_TRUE(mht.contains("Content-Location: http://localhost/pic.png\r\n"));
    for (const QByteArray& line : mht.split('\n'))
        if (line.startsWith("Content-Location:"))
            EXPECT_FALSE(line.contains(QFile::encodeName(Src))) << line.constData();
}

TEST_F(FileImportTest, ImageStyleOnANonImageGivesAnAttachmentAndAYellowLine)
{
    const QString file = Write("notes.txt", "plain words");
    RunImport("Notes", amAddChildLast, {file}, [&](TImportFromFileFm* AForm) {
        ASSERT_EQ(AForm->List().Roots().size(), 1u);
        QAbstractItemModel* model = AForm->Files()->model();
        model->setData(model->index(0, 2, QModelIndex()), int(isAsImg), Qt::EditRole);
        ClickImport(AForm);
        EXPECT_TRUE(LogLineIn(AForm, file, QColor(0xC0, 0x90, 0x00))) << LogText(AForm).toStdString();
    });
    const qint32 id = NodeId("notes");
    ASSERT_NE(id, 0);
    EXPECT_EQ(Value("select FN_NODETYPE from TB_KENNODE where FN_NODEID=?", {id}).toInt(), 3);
    EXPECT_EQ(Value("select ifnull(FN_NODEDATA,0) from TB_KENNODE where FN_NODEID=?", {id}).toInt(), 0);
    EXPECT_EQ(Attachments(id), 1);
}

TEST_F(FileImportTest, RowsShowThePictureOfWhatTheirFileBecomes)
{
    const QString file = Write("any.txt", "words");
    RunImport("Notes", amAddChildLast, {file}, [&](TImportFromFileFm* AForm) {
        ASSERT_EQ(AForm->List().Roots().size(), 1u);
        QAbstractItemModel* model = AForm->Files()->model();
        const auto look = [](const QVariant& APicture) { return APicture.value<QIcon>().pixmap(16).toImage(); };
        const QImage neutral = look(Pictures::Neutral());
        QList<QImage> seen;
        for (int style : {isNoImport, isAsRvf, isAsMht, isAsImg, isAsExt, isAsAtt}) {
            model->setData(model->index(0, 2, QModelIndex()), style, Qt::EditRole);
            const QImage shown = look(model->index(0, 0, QModelIndex()).data(Qt::DecorationRole));
            ASSERT_FALSE(shown.isNull()) << style;
            EXPECT_EQ(shown, look(Pictures::Of(Pictures::ImportList, QString::number(style)))) << style;
            EXPECT_NE(shown, neutral) << style;
            EXPECT_FALSE(seen.contains(shown)) << style;
            seen << shown;
        }
    });
}

// Add Files offers each kind of file by its name and its patterns, each
// pattern shown once, and pictures of every type the import takes as one;
// a picture picked through that filter is listed as a picture.
TEST_F(FileImportTest, AddFilesOffersEachFilterOnceWithEveryPictureType)
{
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    ASSERT_TRUE(picture.save(Src + "/shot.webp", "webp"));
    QStringList offered;
    RunImport("Notes", amAddChildLast, {}, [&](TImportFromFileFm* AForm) {
        OnNextDialog<QFileDialog>([&](QFileDialog* ADialog) {
            auto* types = ADialog->findChild<QComboBox*>("fileTypeCombo");
            auto* name = ADialog->findChild<QLineEdit*>("fileNameEdit");
            if (!types || !name) {
                ADialog->reject();
                return;
            }
            for (int i = 0; i < types->count(); ++i)
                offered << types->itemText(i);
            types->setFocus();
            for (int i = 0; i < 3; ++i)
                QTest::keyClick(types, Qt::Key_Down);
            ADialog->setDirectory(Src);
            QTest::keyClicks(name, "shot.webp");
            QTest::keyClick(name, Qt::Key_Return);
        });
        QTest::mouseClick(AForm->findChild<QPushButton*>("btnAddFiles"), Qt::LeftButton);
        ASSERT_EQ(AForm->List().Roots().size(), 1u);
        EXPECT_EQ(AForm->List().Roots()[0]->FullName, Src + "/shot.webp");
        EXPECT_EQ(AForm->List().Roots()[0]->ImportStyle, int(isAsImg));
    });
    EXPECT_EQ(offered, (QStringList{"Text Files (*.txt)", "Rich Text Format (*.rtf *.rvf)",
                                    "Web Archive,Single File (*.mht *.mhtml *.htm *.html *.php *.asp)",
                                    "Image Files (*.gif *.bmp *.jpg *.jpeg *.png *.webp *.tif *.tiff *.ico *.wmf *.emf)",
                                    "All Files (*)"}));
}

// A file deeper than a path the system takes at once is read and imported as
// any other: its folders become nodes and it gets its body.
TEST_F(FileImportTest, FilesDeeperThanAWholePathAreImported)
{
    const auto cleanup = qScopeGuard([&] { RemoveDeepTree(Src); });
    ASSERT_TRUE(QDir().mkpath(Src + "/deep"));
    const QString file = MakeDeepFile(Src + "/deep", 25, "end.txt", "deep words");
    ASSERT_GT(QFile::encodeName(file).size(), PATH_MAX);
    QString log;
    RunImport("Notes", amAddChildLast, {Src + "/deep"}, [&](TImportFromFileFm* AForm) {
        VB_TRY_VERIFY(AForm->List().Roots().size() == 1 && AForm->List().Roots()[0]->Loaded);
        ClickImport(AForm);
        log = LogText(AForm);
    });
    EXPECT_FALSE(log.contains("fail")) << log.toStdString();
    const qint32 id = NodeId("end");
    ASSERT_NE(id, 0) << log.toStdString();
    EXPECT_NE(Value("select ifnull(FN_NODEDATA,0) from TB_KENNODE where FN_NODEID=?", {id}).toInt(), 0);
    EXPECT_EQ(Value("select count(*) from TB_KENNODE where length(FC_TITLE)=200").toInt(), 25);
}

TEST_F(FileImportTest, BeforeAndAfterKeepListOrder)
{
    const QStringList files = {Write("a1.txt", "1"), Write("a2.txt", "2"), Write("a3.txt", "3")};
    const struct {
        const char* Radio;
        QStringList Expected;
    } cases[] = {{"rbPosBefore", {"a1:1", "a2:1", "a3:1", "Notes:1", "Last:1"}},
                 {"rbPosAfter", {"a1:1", "a2:1", "a3:1", "Notes:1", "a1:1", "a2:1", "a3:1", "Last:1"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Radio);
        RunImport("Notes", amAddChildLast, files, [&](TImportFromFileFm* AForm) {
            QTest::mouseClick(AForm->findChild<QRadioButton*>(c.Radio), Qt::LeftButton);
            ClickImport(AForm);
        });
        QStringList top = Children(0);
        top.removeIf([](const QString& AItem) { return !AItem.startsWith('a') && !AItem.startsWith("Notes") && !AItem.startsWith("Last"); });
        EXPECT_EQ(top, c.Expected);
    }
    // The navigator shows them in the same order.
    const QModelIndex notes = Find("Notes");
    EXPECT_EQ(notes.sibling(notes.row() + 1, 0).data().toString(), "a1");
    EXPECT_EQ(notes.sibling(notes.row() - 1, 0).data().toString(), "a3");
}

TEST_F(FileImportTest, ChildrenOfAKenbaseAnchorLandAtItsTopLevel)
{
    const QString file = Write("kbnote.txt", "into the kenbase");
    RunImport("Kenbase", amAddChildLast, {file}, [&](TImportFromFileFm* AForm) { ClickImport(AForm); });
    TSQLDatabase* kbDb = NB()->PrepDocbase(Kb)->Docbase();
    EXPECT_TRUE(Children(0, kbDb).contains("kbnote:1"));
    EXPECT_EQ(NodeId("kbnote"), 0);
}

TEST_F(FileImportTest, AKenbaseOpenedReadOnlyRefusesTheImport)
{
    // Registered read-only, the kenbase opens read-only the next time it is needed.
    if (TDocbaseDM* open = NB()->FindDocbase(Kb))
        NB()->UnprepDocbase(open);
    TSQLDataBaseHelper::ExecSql(*NB()->Docbase(), "update TB_DBSMRY set FB_READONLY=1 where upper(FG_DBGUID)=?", {},
                                {DbGuidText(Kb)});
    const QString file = Write("refused.txt", "never written");
    TSQLDatabase* kbDb = NB()->PrepDocbase(Kb)->Docbase();
    const int kbNodes = Value("select count(*) from TB_KENNODE", {}, kbDb).toInt();
    const int kbBlobs = Value("select count(*) from TB_BLOB", {}, kbDb).toInt();
    const int nbNodes = Value("select count(*) from TB_KENNODE").toInt();
    // The refusal reaches the user as the program shows it: one warning box.
    const TExceptionHook testHook = SetExceptionHook(DefaultHandleException);
    RunImport("Kenbase", amAddChildLast, {file}, [&](TImportFromFileFm* AForm) {
        ClickImport(AForm);
        ASSERT_EQ(Boxes.Count(), 1);
        EXPECT_EQ(Boxes.Boxes()[0].Kind, TMsgBoxKind::Warning);
        EXPECT_EQ(Boxes.Boxes()[0].Text, "Current kenbase is Readonly, Requested operation is prohibited");
        // The import never began: no log, the entry still listed.
        EXPECT_EQ(LogText(AForm), QString());
        EXPECT_EQ(AForm->List().Roots().size(), 1u);
    });
    SetExceptionHook(testHook);
    EXPECT_FALSE(NB()->PrepDocbase(Kb)->CheckPriv(kpFullCtrl, false));
    EXPECT_EQ(Value("select count(*) from TB_KENNODE", {}, kbDb).toInt(), kbNodes);
    EXPECT_EQ(Value("select count(*) from TB_BLOB", {}, kbDb).toInt(), kbBlobs);
    EXPECT_EQ(Value("select count(*) from TB_KENNODE").toInt(), nbNodes);
}

TEST_F(FileImportTest, SpecialEntriesAreSkippedAndLinkLoopsEnd)
{
    // Nothing here may block the import or bring in a file from outside the
    // chosen folder; each entry left out is named in the log.
    Write("tree/a.txt", "a");
    Write("outside/secret.txt", "secret");
    const QString tree = Src + "/tree";
    ASSERT_EQ(mkfifo(QFile::encodeName(tree + "/pipe.txt").constData(), 0600), 0);
    ASSERT_TRUE(QFile::link(tree, tree + "/loop"));
    ASSERT_TRUE(QFile::link(tree + "/cycle2.txt", tree + "/cycle1.txt"));
    ASSERT_TRUE(QFile::link(tree + "/cycle1.txt", tree + "/cycle2.txt"));
    ASSERT_TRUE(QFile::link("/etc/passwd", tree + "/passwd.txt"));
    ASSERT_TRUE(QFile::link(Src + "/outside", tree + "/outside"));
    ASSERT_TRUE(QFile::link(Src + "/outside/secret.txt", tree + "/secret.txt"));
    Write("tree/.hidden.txt", "h");
    const QStringList skipped{"pipe.txt (not a regular file)",
                              "loop (a link to a folder listed already)",
                              "cycle1.txt (a broken link or a loop of links)",
                              "cycle2.txt (a broken link or a loop of links)",
                              "passwd.txt (a link leading out of the folder)",
                              "outside (a link leading out of the folder)",
                              "secret.txt (a link leading out of the folder)"};
    RunImport("Notes", amAddChildLast, {tree}, [&](TImportFromFileFm* AForm) {
        VB_TRY_VERIFY(AForm->List().Roots().size() == 1 && AForm->List().Roots()[0]->Loaded);
        // Listed, but never importable.
        QStringList listed;
        for (const TFileNodeData* row : AForm->List().PreOrder())
            if (row->Skipped != srNone && row->ImportStyle == isNoImport)
                listed << QFileInfo(row->FullName).fileName();
        EXPECT_EQ(listed.size(), skipped.size()) << listed.join(", ").toStdString();
        Focus(AForm, "tree");
        AForm->Action("actSetImpAll")->trigger();
        ClickImport(AForm);
        for (const QString& entry : skipped)
            EXPECT_TRUE(LogLineIn(AForm, "Not imported: " + tree + "/" + entry, QColor(0xC0, 0x90, 0x00)))
                << entry.toStdString() << "\n" << LogText(AForm).toStdString();
    });
    const qint32 node = NodeId("tree");
    ASSERT_NE(node, 0);
    EXPECT_EQ(Children(node), QStringList{"a:1"});
    EXPECT_EQ(Value("select count(*) from TB_KENNODE where FC_TITLE in ('passwd','secret','outside','pipe')").toInt(), 0);
}

TEST_F(FileImportTest, CancelHalfWayLeavesOnlyWholeNodes)
{
    QStringList files;
    for (int i = 0; i < 12; ++i)
        files << Write(QStringLiteral("c%1.txt").arg(i, 2, 10, QLatin1Char('0')), "text " + QByteArray::number(i));
    auto prevTicks = TbwProgressDialog::SetTickSource([] {
        static qint64 now = 0;
        return now += 100000;  // every step is past the threshold: the dialog shows
    });
    RunImport("Notes", amAddChildLast, files, [&](TImportFromFileFm* AForm) {
        // Cancel is confirmed once the first node is made.
        QObject::connect(AForm->LogView(), &QTextEdit::textChanged, AForm, [AForm] {
            TbwProgressDialog* dlg = TbwProgressDialog::Dialog();
            if (!LogText(AForm).contains("success"))
                return;
            if (!dlg || TbwProgressDialog::Cancelled())
                return;
            if (auto* cancel = dlg->findChild<QPushButton*>("btnCancel"))
                QTest::mouseClick(cancel, Qt::LeftButton);
            if (auto* confirm = dlg->findChild<QPushButton*>("btnConfCancel"))
                QTest::mouseClick(confirm, Qt::LeftButton);
        });
        ClickImport(AForm);
        EXPECT_TRUE(LogText(AForm).contains("cancelled")) << LogText(AForm).toStdString();
    });
    TbwProgressDialog::SetTickSource(prevTicks);
    const QStringList made = Children(Notes);
    EXPECT_GT(made.size(), 0);
    EXPECT_LT(made.size(), 12);
    EXPECT_EQ(Value("select count(*) from TB_KENNODE where FN_PNODEID=? and ifnull(FN_NODEDATA,0)=0", {Notes}).toInt(), 0);
}

// A file removed between listing and import, for every style: no node, no
// attachment, no blob stays, and each row has a red line that says why.
TEST_F(FileImportTest, VanishedFilesAreRolledBackWithTheirReason)
{
    const struct {
        const char* Name;
        int Style;
    } cases[] = {{"v1.txt", isAsRvf}, {"v2.htm", isAsMht}, {"v3.png", isAsImg}, {"v10.pdf", isAsExt}, {"v99.txt", isAsAtt}};
    QStringList files;
    for (const auto& c : cases)
        files << Write(c.Name, "soon gone");
    const int blobs = Value("select count(*) from TB_BLOB").toInt();
    RunImport("Notes", amAddChildLast, files, [&](TImportFromFileFm* AForm) {
        QAbstractItemModel* model = AForm->Files()->model();
        ASSERT_EQ(model->rowCount(QModelIndex()), int(std::size(cases)));
        for (int i = 0; i < model->rowCount(QModelIndex()); ++i) {
            const QString title = model->index(i, 0, QModelIndex()).data().toString();
            for (const auto& c : cases)
                if (QFileInfo(c.Name).completeBaseName() == title)
                    ASSERT_TRUE(model->setData(model->index(i, 2, QModelIndex()), c.Style, Qt::EditRole));
        }
        for (const QString& file : files)
            ASSERT_TRUE(QFile::remove(file));
        ClickImport(AForm);
        const QString log = LogText(AForm);
        for (const QString& file : files) {
            SCOPED_TRACE(file.toStdString());
            EXPECT_TRUE(LogLineIn(AForm, file + " - ", QColor(Qt::red))) << log.toStdString();
            EXPECT_FALSE(LogLineIn(AForm, file, QColor(Qt::blue))) << log.toStdString();
            EXPECT_FALSE(LogLineIn(AForm, file, QColor(0xC0, 0x90, 0x00))) << log.toStdString();
        }
        EXPECT_TRUE(log.contains("Importing finished with error")) << log.toStdString();
    });
    EXPECT_EQ(Children(Notes), QStringList());
    EXPECT_EQ(Attachments(Notes), 0);
    EXPECT_EQ(Value("select count(*) from TB_BLOB").toInt(), blobs);
}

TEST_F(FileImportTest, FoldersGoneOrReplacedSinceListingFailTheirRowAndMakeNoNode)
{
    // "keep" loses its sub-folder; "swap" becomes a file of that name.
    Write("keep/a.txt", "a");
    Write("keep/sub/c.txt", "c");
    Write("swap/x.txt", "x");
    RunImport("Notes", amAddChildLast, {Src + "/keep", Src + "/swap"}, [&](TImportFromFileFm* AForm) {
        VB_TRY_VERIFY(AForm->List().Roots().size() == 2 && AForm->List().Roots()[0]->Loaded &&
                      AForm->List().Roots()[1]->Loaded);
        ASSERT_TRUE(QDir(Src + "/keep/sub").removeRecursively());
        ASSERT_TRUE(QDir(Src + "/swap").removeRecursively());
        Write("swap", "now a file");
        ClickImport(AForm);
        const QString log = LogText(AForm);
        for (const char* folder : {"/keep/sub", "/swap"}) {
            SCOPED_TRACE(folder);
            EXPECT_TRUE(LogLineIn(AForm, Src + folder + " - ", QColor(Qt::red))) << log.toStdString();
            EXPECT_FALSE(LogLineIn(AForm, Src + folder, QColor(Qt::blue))) << log.toStdString();
        }
        EXPECT_TRUE(LogLineIn(AForm, Src + "/keep/sub/c.txt - ", QColor(Qt::red))) << log.toStdString();
        EXPECT_TRUE(log.contains("Importing finished with error")) << log.toStdString();
    });
    EXPECT_EQ(Children(Notes), QStringList{"keep:1"});
    EXPECT_EQ(Children(NodeId("keep")), QStringList{"a:1"});
}

// The closing summary counts a failure however deep it lies.
TEST_F(FileImportTest, AFailureInsideAFolderBringsTheClosingSummary)
{
    Write("deep/inner/ok.txt", "ok");
    const QString lost = Write("deep/inner/lost.txt", "soon gone");
    RunImport("Notes", amAddChildLast, {Src + "/deep"}, [&](TImportFromFileFm* AForm) {
        VB_TRY_VERIFY(AForm->List().Roots().size() == 1 && AForm->List().Roots()[0]->Loaded);
        ASSERT_TRUE(QFile::remove(lost));
        ClickImport(AForm);
        const QString log = LogText(AForm);
        EXPECT_TRUE(LogLineIn(AForm, lost + " - ", QColor(Qt::red))) << log.toStdString();
        EXPECT_TRUE(log.contains("Importing finished with error")) << log.toStdString();
    });
    EXPECT_EQ(Children(NodeId("inner")), QStringList{"ok:1"});
}

// Every picture type Qt reads here becomes a picture node; every row left
// out says so in the log, and the listing's count is of what was read.
TEST_F(FileImportTest, PicturesQtReadsAreImportedAndEveryRowLeftOutIsLogged)
{
    const QList<QByteArray> kinds{"webp", "tif", "tiff", "png"};
    QImage picture(4, 4, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    QDir().mkpath(Src + "/pics");
    for (const QByteArray& kind : kinds) {
        ASSERT_TRUE(QImageReader::supportedImageFormats().contains(kind)) << kind.constData();
        ASSERT_TRUE(picture.save(Src + "/pics/p_" + kind + "." + kind, kind.constData())) << kind.constData();
    }
    const QString odd = Write("pics/odd.zzq", "unknown");
    const QString none = Write("pics/nothing/only.zzq", "unknown");
    RunImport("Notes", amAddChildLast, {Src + "/pics"}, [&](TImportFromFileFm* AForm) {
        VB_TRY_VERIFY(AForm->List().Roots().size() == 1 && AForm->List().Roots()[0]->Loaded);
        ClickImport(AForm);
        const QString log = LogText(AForm);
        EXPECT_TRUE(log.contains("7 file entries read.")) << log.toStdString();
        for (const QString& left : {odd, Src + "/pics/nothing", none})
            EXPECT_TRUE(LogLineIn(AForm, "Not imported: " + left + " (", QColor(0xC0, 0x90, 0x00)))
                << left.toStdString() << "\n" << log.toStdString();
    });
    QStringList expected;
    for (const QByteArray& kind : kinds)
        expected << "p_" + kind + ":3";
    QStringList got = Children(NodeId("pics"));
    got.sort();
    expected.sort();
    EXPECT_EQ(got, expected);
}

// A name that is no valid UTF-8, handed over with its bad bytes replaced,
// gets its row and its line as such an entry of a folder does.
TEST_F(FileImportTest, AFileWhoseNameIsNoUtf8GetsItsRowAndLogLine)
{
    const QString good = Write("good.txt", "fine");
    const QByteArray raw = QFile::encodeName(Src) + "/bad\xff.txt";
    const int fd = ::open(raw.constData(), O_CREAT | O_WRONLY | O_EXCL, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const QString bad = QFile::decodeName(raw);
    RunImport("Notes", amAddChildLast, {good, bad}, [&](TImportFromFileFm* AForm) {
        EXPECT_TRUE(RowIndex(AForm, QFileInfo(bad).fileName()).isValid());
        ClickImport(AForm);
        EXPECT_TRUE(LogLineIn(AForm, "Not imported: " + bad + " (the name is not valid UTF-8)", QColor(0xC0, 0x90, 0x00)))
            << LogText(AForm).toStdString();
    });
    EXPECT_EQ(Children(Notes), QStringList{"good:1"});
}

namespace {

// A hang guard for FIFOs: should a reader block on one, its other end is
// opened after two minutes (again and again until the guard ends), so a
// hang fails the test instead of stopping the run.
class TFifoHangGuard {
public:
    explicit TFifoHangGuard(const QStringList& AFifos)
        : FThread([this, fifos = AFifos](std::stop_token AStop) {
              const auto start = std::chrono::steady_clock::now();
              while (!AStop.stop_requested()) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(50));
                  if (std::chrono::steady_clock::now() - start < std::chrono::minutes(2))
                      continue;
                  Fired = true;
                  // Read and write at once: never blocks, and ends a reader's wait.
                  for (const QString& fifo : fifos) {
                      const int fd = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
                      if (fd >= 0)
                          ::close(fd);
                  }
              }
          })
    {
    }
    std::atomic_bool Fired{false};

private:
    std::jthread FThread;
};

}  // namespace

// Files swapped between listing and import, in every style: for a link that
// leads out of the chosen folder or for a FIFO. Nothing blocks, nothing from
// outside reaches the base, each such row fails with a red line that says
// why and leaves nothing behind, and the other rows (a link inside the
// folder among them) come in as before.
TEST_F(FileImportTest, FilesSwappedAfterListingAreNotFollowedAndNeverBlock)
{
    const QByteArray secret = "OUTSIDE-SECRET-TEXT";
    const QString outside = Write("outside/secret.txt", secret);
    const QString tree = Src + "/tree";
    const QString linkReason = "a link leading out of the folder";
    const QString fifoReason = "not a regular file";
    const struct {
        const char* Name;
        bool Fifo;
    } cases[] = {{"link.txt", false}, {"page.htm", false}, {"pic.png", false}, {"doc.pdf", false},
                 {"att.zzq", false},  {"pipe.rtf", true},  {"pipe.htm", true}, {"pipe.png", true},
                 {"pipe.pdf", true},  {"pipe.zzq", true}};
    for (const auto& c : cases)
        Write(QStringLiteral("tree/") + c.Name, "listed as a file");
    Write("tree/plain.txt", "plain text");
    Write("tree/plain.zzq", "plain bytes");
    // A link that stays inside the folder is imported as the listing said.
    ASSERT_TRUE(QFile::link(tree + "/plain.txt", tree + "/same.txt"));
    QStringList fifos;
    for (const auto& c : cases)
        if (c.Fifo)
            fifos << tree + "/" + c.Name;
    TFifoHangGuard guard(fifos);
    RunImport("Notes", amAddChildLast, {tree}, [&](TImportFromFileFm* AForm) {
        VB_TRY_VERIFY(AForm->List().Roots().size() == 1 && AForm->List().Roots()[0]->Loaded);
        Focus(AForm, "tree");
        AForm->Action("actSetImpAll")->trigger();
        for (const auto& c : cases) {
            const QString path = tree + "/" + c.Name;
            ASSERT_TRUE(QFile::remove(path));
            if (c.Fifo)
                ASSERT_EQ(mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            else
                ASSERT_TRUE(QFile::link(outside, path));
        }
        ClickImport(AForm);
        const QString log = LogText(AForm);
        for (const auto& c : cases) {
            const QString line = tree + "/" + c.Name + " - " + (c.Fifo ? fifoReason : linkReason);
            EXPECT_TRUE(LogLineIn(AForm, line, QColor(Qt::red))) << line.toStdString() << "\n" << log.toStdString();
        }
    });
    EXPECT_FALSE(guard.Fired) << "the import blocked on a FIFO";
    const qint32 node = NodeId("tree");
    ASSERT_NE(node, 0);
    EXPECT_EQ(Children(node), (QStringList{"plain:1", "same:1"}));
    EXPECT_EQ(Attachments(node), 1);
    EXPECT_EQ(Value("select FC_ORIGNAME from TB_BLOB where FC_OWNER=? and FN_BDT=10", {QStringLiteral("TB_KENNODE.%1").arg(node)})
                  .toString(),
              "plain.zzq");
    const qint64 plainBody = Value("select FN_NODEDATA from TB_KENNODE where FC_TITLE='plain'").toLongLong();
    ASSERT_GT(plainBody, 0);
    EXPECT_EQ(RvContainerPlainText(ReadBodyBytes(*NB()->Docbase(), plainBody)).trimmed(), "plain text");
    // Nothing of the file outside, in any blob, in any form it is stored.
    QList<qint64> blobs;
    TSQLDataBaseHelper::IterData(*NB()->Docbase(), "select FN_BLOBID from TB_BLOB",
                                 [&](TSQLRequest& ARequest, bool&) { blobs << ARequest.ColumnInt64(0); });
    for (const qint64 blob : std::as_const(blobs)) {
        const QByteArray bytes = ReadBodyBytes(*NB()->Docbase(), blob);
        QString text;
        try {
            text = RvContainerPlainText(bytes);
        } catch (const std::exception&) {
        }
        EXPECT_FALSE(bytes.contains(secret) || bytes.contains(secret.toBase64()) || text.contains(secret)) << blob;
    }
}

// "After": a failing row in the middle leaves the rows after it in list
// order, after the last node made.
TEST_F(FileImportTest, AfterModeKeepsListOrderPastAFailedRow)
{
    const QStringList files = {Write("a1.txt", "1"), Write("a2.txt", "2"), Write("a3.txt", "3")};
    RunImport("Notes", amAddChildLast, files, [&](TImportFromFileFm* AForm) {
        QTest::mouseClick(AForm->findChild<QRadioButton*>("rbPosAfter"), Qt::LeftButton);
        ASSERT_TRUE(QFile::remove(files[1]));
        ClickImport(AForm);
        EXPECT_TRUE(LogLineIn(AForm, files[1], QColor(Qt::red))) << LogText(AForm).toStdString();
    });
    QStringList top = Children(0);
    top.removeIf([](const QString& AItem) { return !AItem.startsWith('a') && AItem != "Notes:1" && AItem != "Last:1"; });
    EXPECT_EQ(top, QStringList({"Notes:1", "a1:1", "a3:1", "Last:1"}));
    const QModelIndex notes = Find("Notes");
    EXPECT_EQ(notes.sibling(notes.row() + 1, 0).data().toString(), "a1");
    EXPECT_EQ(notes.sibling(notes.row() + 2, 0).data().toString(), "a3");
}

// A second Import of the same list whose folder fails this time puts
// nothing under the first run's folder node: the entries are logged instead.
TEST_F(FileImportTest, ASecondRunWithAFailingFolderLeavesTheFirstRunsNodeAlone)
{
    Write("f/c.txt", "child");
    RunImport("Notes", amAddChildLast, {Src + "/f"}, [&](TImportFromFileFm* AForm) {
        VB_TRY_VERIFY_WITH_TIMEOUT(AForm->List().Roots().size() == 1 && AForm->List().Roots()[0]->Loaded, 120000);
        ClickImport(AForm);
        ASSERT_EQ(Children(NodeId("f")), QStringList{"c:1"});
        // The base refuses a node titled "f" from now on.
        TSQLDataBaseHelper::ExecSql(*NB()->Docbase(),
                                    "create temp trigger refuse_f before insert on main.TB_KENNODE when new.FC_TITLE='f' "
                                    "begin select raise(abort, 'refused for the test'); end");
        ClickImport(AForm);
        TSQLDataBaseHelper::ExecSql(*NB()->Docbase(), "drop trigger temp.refuse_f");
        EXPECT_TRUE(LogLineIn(AForm, Src + "/f/c.txt - ", QColor(Qt::red))) << LogText(AForm).toStdString();
    });
    EXPECT_EQ(Children(Notes), QStringList{"f:1"});
    EXPECT_EQ(Children(NodeId("f")), QStringList{"c:1"});
}

// Save Log onto a file that takes no bytes (a kernel text the system
// refuses to change) says so instead of leaving a log that only seems saved.
TEST_F(FileImportTest, SaveLogThatCannotWriteSaysSo)
{
    const QString target = QStringLiteral("/proc/version");
    if (!QFileInfo(target).isFile())
        GTEST_SKIP() << "no " << target.toStdString();
    const QString file = Write("s.txt", "words");
    const TExceptionHook testHook = SetExceptionHook(DefaultHandleException);
    RunImport("Notes", amAddChildLast, {file}, [&](TImportFromFileFm* AForm) {
        ClickImport(AForm);
        const int before = Boxes.Count();
        QTimer::singleShot(0, AForm, [&] {
            QFileDialog* dialog = nullptr;
            VB_TRY_VERIFY_WITH_TIMEOUT(
                (dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) != nullptr, 120000);
            // Qt's own question whether to replace the existing file: Yes.
            OnNextDialog<QMessageBox>(
                [](QMessageBox* ABox) { QTest::mouseClick(ABox->button(QMessageBox::Yes), Qt::LeftButton); });
            // The dialog keeps its Save button off for kernel files; the
            // name is taken as it would be from the button.
            dialog->selectFile(target);
            QMetaObject::invokeMethod(dialog, "accept");
        });
        QTest::mouseClick(AForm->findChild<QPushButton*>("btnSaveLog"), Qt::LeftButton);
        ASSERT_EQ(Boxes.Count(), before + 1);
        EXPECT_EQ(Boxes.Boxes().last().Kind, TMsgBoxKind::Warning);
        EXPECT_TRUE(Boxes.Boxes().last().Text.contains(target)) << Boxes.Boxes().last().Text.toStdString();
    });
    SetExceptionHook(testHook);
}

// While a folder is read or the import runs, the work lets events run; what
// the user presses meanwhile (Delete, expanding an unread folder, Escape)
// changes nothing, and the dialog stays open until the work stops.
TEST_F(FileImportTest, ReadsAndImportsLockTheListUntilTheyStop)
{
    for (int i = 0; i < 40; ++i)
        Write(QStringLiteral("top/sub/f%1.txt").arg(i, 2, 10, QLatin1Char('0')), "x");
    Write("other/deep/inner.txt", "inner");
    TImportFromFileFm* form = nullptr;
    QPoint subSpot;
    QPoint deepSpot;
    bool armed = false;
    int acted = 0;
    bool treeHeld = false;
    // Acts once per arming, inside the work, when it next lets events run.
    QTimer presser;
    presser.setInterval(0);
    QObject::connect(&presser, &QTimer::timeout, [&] {
        if (!armed || !form || !TbwProgressDialog::Dialog())
            return;
        armed = false;
        ++acted;
        treeHeld = !Nav->DocTree()->updatesEnabled();
        // A row clicked, then Delete.
        QTest::mouseClick(form->Files()->viewport(), Qt::LeftButton, {}, subSpot);
        QTest::mouseClick(form->findChild<QPushButton*>("btnDelete"), Qt::LeftButton);
        QTest::keyClick(form->Files(), Qt::Key_Delete);
        QTest::mouseDClick(form->Files()->viewport(), Qt::LeftButton, {}, deepSpot);
        QTest::keyClick(form, Qt::Key_Escape);
    });
    presser.start();
    RunImport("Notes", amAddChildLast, {Src + "/top", Src + "/other"}, [&](TImportFromFileFm* AForm) {
        form = AForm;
        const auto& roots = AForm->List().Roots();
        VB_TRY_VERIFY_WITH_TIMEOUT(roots.size() == 2 && roots[0]->Loaded && roots[1]->Loaded && !AForm->Busy(), 120000);
        // Read again one level each: "sub" and "deep" are unread now.
        for (const char* title : {"top", "other"}) {
            Focus(AForm, title);
            Boxes.Queue(mrYes);
            AForm->Action("actLoadChild")->trigger();
        }
        ASSERT_EQ(Boxes.Count(), 2);
        QTreeView* view = AForm->Files();
        // Shows both folders open; the spots of "sub" and "deep".
        const auto openBoth = [&] {
            for (const char* title : {"top", "other"}) {
                Focus(AForm, title);
                QTest::keyClick(view, Qt::Key_Right);
            }
            const QModelIndex sub = RowIndex(AForm, "sub");
            const QModelIndex deep = RowIndex(AForm, "deep");
            ASSERT_TRUE(sub.isValid() && deep.isValid());
            subSpot = view->visualRect(sub).center();
            deepSpot = view->visualRect(deep).center();
        };
        ASSERT_NO_FATAL_FAILURE(openBoth());
        // Were Delete heard, it would be answered Yes.
        Boxes.Queue(mrYes);

        // A read: expanding "sub" reads its forty files.
        Focus(AForm, "sub");
        armed = true;
        QTest::keyClick(view, Qt::Key_Right);
        TFileNodeData* sub = roots[0]->Children.at(0).get();
        VB_TRY_VERIFY_WITH_TIMEOUT(sub->Loaded && !AForm->Busy(), 120000);
        EXPECT_EQ(acted, 1);
        EXPECT_TRUE(AForm->isVisible());
        EXPECT_EQ(sub->Children.size(), 40u);
        EXPECT_FALSE(roots[1]->Children.at(0)->Loaded);
        EXPECT_EQ(Boxes.Count(), 2);
        EXPECT_TRUE(view->isEnabled());

        // The import.
        ASSERT_NO_FATAL_FAILURE(openBoth());
        Focus(AForm, "sub");
        armed = true;
        ClickImport(AForm);
        EXPECT_EQ(acted, 2);
        EXPECT_TRUE(treeHeld);
        EXPECT_TRUE(Nav->DocTree()->updatesEnabled());
        EXPECT_TRUE(AForm->isVisible());
        EXPECT_EQ(Boxes.Count(), 2);
        EXPECT_TRUE(AForm->findChild<QPushButton*>("btnImport")->isEnabled());
    });
    presser.stop();
    const qint32 sub = Value("select FN_NODEID from TB_KENNODE where FC_TITLE='sub'").toInt();
    ASSERT_NE(sub, 0);
    EXPECT_EQ(Children(sub).size(), 40);
    EXPECT_EQ(Children(NodeId("deep")), QStringList{"inner:1"});
}

} // namespace

namespace {

// What another program sees in the base file: sqlite3 run as its own
// process, so nothing of this process's connections, caches or locks helps.
QString OutsideValue(const QString& AFile, const QString& ASql)
{
    QProcess p;
    p.start(QStringLiteral("sqlite3"), {QStringLiteral("-batch"), AFile, ASql});
    if (!p.waitForFinished(WaitGuardMs) || p.exitCode() != 0)
        return QStringLiteral("error: ") + QString::fromUtf8(p.readAllStandardError());
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

} // namespace

TEST_F(FileImportTest, NodesMadeAfterAnImportAndOpenedDocumentsReachTheFile)
{
    if (QStandardPaths::findExecutable("sqlite3").isEmpty())
        GTEST_SKIP() << "no sqlite3 program to look into the file from outside";
    const QString file = NB()->Docbase()->FileName();
    QImage picture(8, 8, QImage::Format_RGB32);
    picture.fill(Qt::green);
    ASSERT_TRUE(QDir().mkpath(Src + "/mixed"));
    ASSERT_TRUE(picture.save(Src + "/mixed/flower.png"));
    Write("mixed/page.html", "<html><head><title>P</title></head><body><p>Seed page</p><img src=\"flower.png\"></body></html>");
    Write("mixed/legacy.txt", "plain old words\n");
    Write("mixed/notes.rtf", "{\\rtf1\\ansi Sunflowers turn.\\par}");
    Write("mixed/seeds.qqx", QByteArray(300, 'q'));
    // The folder is chosen with Add Folders; on the way the dialog lists the
    // folder that holds the notebase, as it does when the user types a path.
    RunImport("Notes", amAddChildLast, {}, [&](TImportFromFileFm* AForm) {
        bool chosen = false;
        QTimer::singleShot(0, AForm, [&] {
            QFileDialog* dialog = nullptr;
            VB_TRY_VERIFY((dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) != nullptr);
            auto* names = dialog->findChild<QLineEdit*>("fileNameEdit");
            ASSERT_TRUE(names);
            dialog->setDirectory(QFileInfo(file).absolutePath());
            auto* model = dialog->findChild<QFileSystemModel*>();
            ASSERT_TRUE(model);
            VB_TRY_VERIFY(model->index(file).isValid());
            // What the list shows of each file: its picture and its type.
            for (const QString& side : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
                const QModelIndex index = model->index(file + side);
                if (index.isValid()) {
                    model->fileIcon(index);
                    model->type(index);
                }
            }
            dialog->setDirectory(Src + "/mixed");
            names->clear();
            auto* box = dialog->findChild<QDialogButtonBox*>("buttonBox");
            ASSERT_TRUE(box);
            // A click while the name completer's list is open only closes the list.
            QPointer<QFileDialog> open(dialog);
            for (int i = 0; i < 3 && open && open->isVisible(); ++i) {
                QTest::mouseClick(box->buttons().first(), Qt::LeftButton);
                QTest::qWait(0);
            }
            chosen = !open || !open->isVisible();
        });
        QTest::mouseClick(AForm->findChild<QPushButton*>("btnAddFolders"), Qt::LeftButton);
        ASSERT_TRUE(chosen);
        VB_TRY_VERIFY(AForm->List().Roots().size() == 1 && AForm->List().Roots()[0]->Loaded);
        Focus(AForm, "mixed");
        AForm->Action("actSetImpAll")->trigger();
        ClickImport(AForm);
    });
    const qint32 mixed = NodeId("mixed");
    ASSERT_NE(mixed, 0);
    EXPECT_EQ(OutsideValue(file, QStringLiteral("select count(*) from TB_KENNODE where FN_PNODEID=%1").arg(mixed)), "4");

    // Two of the new documents open in tabs.
    QTreeView* tree = Nav->DocTree();
    tree->setFocus();
    for (const char* title : {"legacy", "notes"}) {
        if (!Find(title).isValid()) {
            if (!Find("mixed").isValid()) {
                tree->setCurrentIndex(Find("Notes"));
                QTest::keyClick(tree, Qt::Key_Right);
                TAB_TRY(Find("mixed").isValid());
            }
            tree->setCurrentIndex(Find("mixed"));
            QTest::keyClick(tree, Qt::Key_Right);
        }
        TAB_TRY(Find(title).isValid());
        tree->setCurrentIndex(Find(title));
        QTest::keyClick(tree, Qt::Key_F3);
    }

    // A folder anchor made next is in the file at once, as every node is.
    Form->activateWindow();
    tree->setFocus();
    TAB_TRY(tree->hasFocus());
    tree->setCurrentIndex(Find("Last"));
    QTest::keyClick(tree, Qt::Key_Insert, Qt::ControlModifier);
    QMenu* menu = Nav->findChild<QMenu*>("smiInsertChildEx");
    TAB_TRY(menu->isVisible());
    QAction* position = Nav->findChild<QAction*>("actPosChild");
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(position).center());
    QMenu* types = position->menu();
    TAB_TRY(types->isVisible());
    QTest::mouseClick(types, Qt::LeftButton, {}, types->actionGeometry(Nav->findChild<QAction*>("actFldrAnch")).center());
    TAB_TRY(!menu->isVisible());
    const qint32 last = NodeId("Last");
    EXPECT_EQ(Value("select count(*) from TB_KENNODE where FN_PNODEID=? and FN_NODETYPE=17", {last}).toInt(), 1);
    EXPECT_EQ(OutsideValue(file, QStringLiteral("select count(*) from TB_KENNODE where FN_PNODEID=%1 and FN_NODETYPE=17").arg(last)), "1");
}
