// The web-archive documents: which loads the viewer lets through, opening a
// stored archive offline, saving pages as archives and a save that fails.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <csignal>
#include <unistd.h>

#include "support/GuiTry.h"
#include "common/base/bwMlsText.h"
#include "common/blob/bwBlobRW.h"
#include "common/util/bwSys.h"
#include "common/util/bwSysStr.h"
#include "editor/framework/tsEditorBody.h"
#include "editor/webarch/tsMhtRequestRule.h"
#include "editor/webarch/ui/tsMhtBrowser.h"
#include "editor/webarch/ui/tsMhtEditor.h"
#include "store/tst_blob_support.h"
#include "support/TestSupport.h"
#include "editor/tst_frame_fixture.h"

#ifdef VB_HAVE_WEBENGINE
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineView>
#endif

// The browser engine's own code (built without the sanitizer) frees some of
// its objects with a size that differs from the one they were made with, and
// leaves some at exit; the sanitizer would stop the tests there. Every other
// check stays on.
extern "C" const char* __asan_default_options()
{
    return "new_delete_type_mismatch=0:detect_leaks=0";
}

namespace {

QByteArray PngBytes(int AWidth, int AHeight)
{
    QImage image(AWidth, AHeight, QImage::Format_RGB32);
    image.fill(Qt::red);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return buffer.data();
}

// An archive of a page on a web server: its picture is a part of the
// archive, a second picture and a style sheet live only on the network.
QByteArray WebArchive()
{
    const QByteArray html = "<html><head><title>Stored</title>"
                            "<link rel=\"stylesheet\" href=\"http://example.invalid/style.css\"></head>"
                            "<body><p>Hello archive</p><img src=\"http://example.com/pic.png\">"
                            "<img src=\"http://example.invalid/track.png\"></body></html>";
    QByteArray mht = "MIME-Version: 1.0\r\n"
                     "Content-Type: multipart/related; type=\"text/html\"; boundary=\"----=_Part\"\r\n\r\n"
                     "------=_Part\r\nContent-Type: text/html; charset=utf-8\r\n"
                     "Content-Transfer-Encoding: 8bit\r\n"
                     "Content-Location: http://example.com/index.html\r\n\r\n";
    mht += html + "\r\n------=_Part\r\nContent-Type: image/png\r\nContent-Transfer-Encoding: base64\r\n"
                  "Content-Location: http://example.com/pic.png\r\n\r\n";
    mht += PngBytes(17, 9).toBase64() + "\r\n------=_Part--\r\n";
    return mht;
}

TEST(MhtRequestRule, OnlyLocalFilesPassAndAnArchiveReadsNothingButItself)
{
    const QUrl archive = QUrl::fromLocalFile(QStringLiteral("/tmp/x/tmp_ts1.mht"));
    const QUrl page = QUrl::fromLocalFile(QStringLiteral("/home/u/page.htm"));
    const struct {
        const char* Request;
        bool MainFrame;
        QUrl Page;
        bool Allowed;
    } cases[] = {
        {"file:///tmp/x/tmp_ts1.mht", true, QUrl(), true},
        {"file:///home/u/other.htm", true, QUrl(), true},
        {"http://example.com/", true, QUrl(), false},
        {"https://example.com/", true, QUrl(), false},
        {"ftp://example.com/a", true, QUrl(), false},
        // A file on another machine is a network load too.
        {"file://server/share/a.htm", true, QUrl(), false},
        {"about:blank", true, QUrl(), true},
        {"data:text/plain,hi", false, archive, true},
        // Parts of an archive come from the archive alone.
        {"file:///tmp/x/tmp_ts1.mht", false, archive, true},
        {"file:///etc/passwd", false, archive, false},
        {"http://example.com/pic.png", false, archive, false},
        {"file:///tmp/x/tmp_ts1.MHTML", false, QUrl(QStringLiteral("file:///tmp/x/tmp_ts1.MHTML")), true},
        // A local page shows the local files beside it, never remote ones.
        {"file:///home/u/pic.png", false, page, true},
        {"https://example.com/pic.png", false, page, false},
        // A remote page (never loaded, but asked for) may read nothing local.
        {"file:///home/u/pic.png", false, QUrl(QStringLiteral("http://example.com/")), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MhtRequestAllowed(QUrl(QString::fromLatin1(c.Request)), c.MainFrame, c.Page), c.Allowed)
            << c.Request << " main " << c.MainFrame << " page " << c.Page.toString().toStdString();
}

// The page text a browser shows, waited for.
QString ShownText(TMhtBrowser* ABrowser)
{
    auto result = std::make_shared<std::optional<QString>>();
    ABrowser->PageText([result](const QString& AText) { *result = AText; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return result->has_value(); }, WaitGuardMs));
    return result->value_or(QString()).trimmed();
}

// The engine starts whatever user runs the tests (as root without its
// sandbox, which would otherwise end the process), and its profile lives
// exactly as long as the views: nothing of the engine is left for the
// application's shutdown.
TEST(MhtWebView, EngineStartsForAnyUserAndItsProfileGoesWithTheLastView)
{
#ifdef VB_HAVE_WEBENGINE
    EXPECT_EQ(WebEngineRunsWithoutSandbox(), ::geteuid() == 0);
    if (::geteuid() == 0)
        EXPECT_TRUE(qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").split(' ').contains("--no-sandbox"));
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("site.mht"));
    WriteWholeFile(file, WebArchive());
    auto first = std::unique_ptr<TMhtBrowser>(TMhtBrowser::Create(nullptr));
    auto second = std::unique_ptr<TMhtBrowser>(TMhtBrowser::Create(nullptr));
    bool loaded = false;
    QObject::connect(first.get(), &TMhtBrowser::NavigateComplete, [&](const QUrl&, bool AOk) { loaded = AOk; });
    first->Navigate(QUrl::fromLocalFile(file));
    VB_TRY_VERIFY_WITH_TIMEOUT(loaded, WaitGuardMs);
    const QPointer<QWebEngineProfile> profile = first->findChild<QWebEngineView*>()->page()->profile();
    ASSERT_FALSE(profile.isNull());
    EXPECT_EQ(second->findChild<QWebEngineView*>()->page()->profile(), profile.data());
    first.reset();
    EXPECT_FALSE(profile.isNull());
    second.reset();
    EXPECT_TRUE(profile.isNull());
#else
    GTEST_SKIP() << "built without the browser engine";
#endif
}

// When the engine's process dies (or never runs), the view says so and
// shows the archive's text instead of an empty page.
TEST(MhtWebView, StoppedEngineShowsTheTextWithANote)
{
#ifdef VB_HAVE_WEBENGINE
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("site.mht"));
    WriteWholeFile(file, WebArchive());
    std::unique_ptr<TMhtBrowser> view(TMhtBrowser::Create(nullptr));
    view->resize(400, 300);
    view->show();
    int loads = 0;
    QObject::connect(view.get(), &TMhtBrowser::NavigateComplete, [&](const QUrl&, bool AOk) { loads += AOk; });
    view->Navigate(QUrl::fromLocalFile(file));
    VB_TRY_VERIFY_WITH_TIMEOUT(loads == 1, WaitGuardMs);
    const qint64 pid = view->findChild<QWebEngineView*>()->page()->renderProcessPid();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid_t(pid), SIGKILL), 0);
    VB_TRY_VERIFY_WITH_TIMEOUT(view->findChild<QLabel*>(QStringLiteral("lblEngineFailed")) != nullptr, WaitGuardMs);
    EXPECT_TRUE(view->findChild<QLabel*>(QStringLiteral("lblEngineFailed"))->isVisible());
    VB_TRY_VERIFY_WITH_TIMEOUT(loads == 2, WaitGuardMs);
    QString text;
    view->PageText([&](const QString& AText) { text = AText; });
    VB_TRY_VERIFY(!text.isEmpty());
    EXPECT_EQ(text, QStringLiteral("Hello archive"));
    EXPECT_EQ(view->Url(), QUrl::fromLocalFile(file));
#else
    GTEST_SKIP() << "built without the browser engine";
#endif
}

TEST(MhtTextView, ShowsTheArchivesTextReadOnly)
{
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("a.mht"));
    WriteWholeFile(file, WebArchive());
    std::unique_ptr<TMhtBrowser> view(TMhtBrowser::CreateTextView(nullptr));
    view->Navigate(QUrl::fromLocalFile(file));
    EXPECT_TRUE(view->IsBusy());
    VB_TRY_VERIFY(!view->IsBusy());
    EXPECT_EQ(ShownText(view.get()), QStringLiteral("Hello archive"));
    auto* text = view->findChild<QPlainTextEdit*>();
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->isReadOnly());
    ASSERT_EQ(view->RequestLog().size(), 1);
    EXPECT_TRUE(view->RequestLog()[0].Allowed);
    view->Reset();
    EXPECT_EQ(view->Url(), QUrl(QStringLiteral("about:blank")));
}

// A notebase with a web-archive node, the web-archive frame in a shown
// window and a private temporary folder.
class WebArchiveViewer : public TFrameFixture<TMhtEditorFrame, TMhtDocES> {
protected:
    void SetUp() override
    {
        AppContext::SetKeyProvider(&FKey);
        SetUpFrame(QStringLiteral("web"), 2);
        FPrevOpen = TMhtEditorFrame::SetOpenFileAsker([this](QWidget*, const QString&) { return FAnswer; });
    }
    void TearDown() override
    {
        TMhtEditorFrame::SetOpenFileAsker(FPrevOpen);
        TDocbaseFixture::TearDown();
        AppContext::SetKeyProvider(nullptr);
    }

    qint64 StoreArchive(const QByteArray& AMht, const QString& AName)
    {
        const qint64 id = StoreBodyBlob(DB(), 0, FOwner, pkmBoth, [&](TbwBlobWriter& AWriter) {
            AWriter.OptField().FC_ORIGNAME = AName;
            AWriter.write(AMht);
        });
        AssignBodyOwner(DB(), FOwner, id);
        return id;
    }
    // A local page with a picture beside it.
    QString LocalPage()
    {
        WriteWholeFile(FFiles.filePath(QStringLiteral("pic.png")), PngBytes(23, 5));
        const QString page = FFiles.filePath(QStringLiteral("page.htm"));
        WriteWholeFile(page, "<html><head><title>Local</title></head>"
                             "<body><h1>Local page</h1><p>Words to keep</p><img src=\"pic.png\"></body></html>");
        return page;
    }
    QString OrigName(qint64 AId)
    {
        return TSQLDataBaseHelper::QueryValue(DB(), "select FC_ORIGNAME from TB_BLOB where FN_BLOBID=?", {}, {AId})
            .toString();
    }
    TMhtBrowser* Browser() { return FSheet->Browser(); }
    bool WaitLoaded(const QUrl& AUrl)
    {
        return QTest::qWaitFor([&] { return Browser()->Url() == AUrl && !Browser()->IsBusy(); }, WaitGuardMs);
    }
    // Replaces the page through Ctrl+R and waits for the file to show.
    void ReplaceWith(const QString& AFile)
    {
        FAnswer = AFile;
        PressOn(Browser(), Qt::Key_R, Qt::ControlModifier);
        ASSERT_TRUE(WaitLoaded(QUrl::fromLocalFile(AFile)));
    }
    // Ctrl+S typed into the page itself.
    void SaveFromPage()
    {
        PressOn(Browser(), Qt::Key_S, Qt::ControlModifier);
        QCoreApplication::processEvents(); // the posted save
    }
    QStringList TempFiles() { return QDir(UserTempFolder()).entryList(QDir::Files); }
    // The natural width of the page's first picture; -1 without a picture
    // and 0 for one that did not load. Only the browser engine knows it.
    int FirstPictureWidth()
    {
#ifdef VB_HAVE_WEBENGINE
        auto* view = FSheet->findChild<QWebEngineView*>();
        if (!view)
            return -2;
        auto result = std::make_shared<std::optional<int>>();
        view->page()->runJavaScript(QStringLiteral("document.images.length ? document.images[0].naturalWidth : -1"),
                                    QWebEngineScript::ApplicationWorld,
                                    [result](const QVariant& AValue) { *result = AValue.toInt(); });
        EXPECT_TRUE(QTest::qWaitFor([&] { return result->has_value(); }, WaitGuardMs));
        return result->value_or(-3);
#else
        return -2;
#endif
    }

    TFixedBlobKey FKey;
    QString FAnswer;
    TMhtEditorFrame::TAsker FPrevOpen;
};

TEST_F(WebArchiveViewer, ArchiveWithPictureOpensOfflineAndNothingReachesTheNetwork)
{
    const qint64 id = StoreArchive(WebArchive(), QStringLiteral("site.mht"));
    FSheet->OpenContent(FDM.get(), FNode, id);
    const QString temp = FSheet->BlobTempFile();
    ASSERT_TRUE(temp.startsWith(UserTempFolder()));
    EXPECT_FALSE(FSheet->Modified()); // not even while the page is on its way
    ASSERT_TRUE(WaitLoaded(QUrl::fromLocalFile(temp)));
    EXPECT_EQ(ReadWholeFile(temp), WebArchive());
    EXPECT_EQ(ShownText(Browser()), QStringLiteral("Hello archive"));
#ifdef VB_HAVE_WEBENGINE
    EXPECT_EQ(FirstPictureWidth(), 17);
#endif
    EXPECT_FALSE(FSheet->Modified());
    EXPECT_EQ(FSheet->LastSaveUrl(), QUrl::fromLocalFile(temp));
    FFrame->UpdateActions();
    EXPECT_FALSE(Act("actSave")->isEnabled());
    EXPECT_TRUE(Act("actPrint")->isEnabled());

    // A remote address asked for directly is stopped as well.
    const QUrl remote(QStringLiteral("http://example.invalid/next.html"));
    Browser()->Navigate(remote);
    VB_TRY_VERIFY_WITH_TIMEOUT(!Browser()->RequestLog().isEmpty() && Browser()->RequestLog().last().Url == remote,
                             WaitGuardMs);
    bool sawArchive = false;
    for (const TMhtRequest& r : Browser()->RequestLog()) {
        EXPECT_EQ(r.Allowed, r.Url.isLocalFile() && r.Url.host().isEmpty()) << r.Url.toString().toStdString();
        sawArchive = sawArchive || (r.Allowed && r.Url.toLocalFile() == temp);
    }
    EXPECT_TRUE(sawArchive);

    FSheet->CloseContent();
    EXPECT_FALSE(QFileInfo::exists(temp));
    EXPECT_TRUE(FSheet->IsEmpty());
    EXPECT_FALSE(FSheet->Modified());
}

TEST_F(WebArchiveViewer, LocalPageSavedAsArchiveShowsTheSameTextWhenOpenedAgain)
{
    FSheet->OpenContent2(FDM.get(), FOwner);
    const QString page = LocalPage();
    ReplaceWith(page);
    const QString shown = ShownText(Browser());
    EXPECT_TRUE(shown.contains(QStringLiteral("Words to keep")));
    EXPECT_TRUE(FSheet->Modified());
    FFrame->UpdateActions();
    EXPECT_TRUE(Act("actSave")->isEnabled());

    SaveFromPage();
    const qint64 id = FSheet->BlobId();
    ASSERT_NE(id, 0);
    EXPECT_EQ(Int("select FN_NODEDATA from TB_KENNODE where FN_NODEID=?", {FNode}), id);
    EXPECT_EQ(Int("select FN_PKGMODE from TB_BLOB where FN_BLOBID=?", {id}), 3);
    EXPECT_EQ(Int("select FN_BDT from TB_BLOB where FN_BLOBID=?", {id}), 1);
    EXPECT_TRUE(OrigName(id).isEmpty()); // built, not copied
    EXPECT_FALSE(FSheet->Modified());
    EXPECT_TRUE(TempFiles().isEmpty()); // the archive built for the save is gone

    // The stored archive carries the page: the source files can go.
    QFile::remove(page);
    QFile::remove(FFiles.filePath(QStringLiteral("pic.png")));
    FSheet->CloseContent();
    FSheet->OpenContent(FDM.get(), FNode, id);
    ASSERT_TRUE(WaitLoaded(QUrl::fromLocalFile(FSheet->BlobTempFile())));
    EXPECT_EQ(ShownText(Browser()), shown);
#ifdef VB_HAVE_WEBENGINE
    EXPECT_EQ(FirstPictureWidth(), 23); // the picture comes from the archive
#endif
    EXPECT_FALSE(FSheet->Modified());
}

TEST_F(WebArchiveViewer, ArchiveFileReplacingThePageIsStoredByteForByteWithItsName)
{
    const qint64 id = StoreArchive("MIME-Version: 1.0\r\n\r\nold", QStringLiteral("old.mht"));
    FSheet->OpenContent(FDM.get(), FNode, id);
    const QString file = FFiles.filePath(QStringLiteral("Saved Page.MHT"));
    WriteWholeFile(file, WebArchive());
    TMsgBoxAnswerer answers(mrYes);
    ReplaceWith(file);
    EXPECT_EQ(answers.Count(), 1); // a stored page is not replaced unasked
    EXPECT_EQ(ShownText(Browser()), QStringLiteral("Hello archive"));
    Act("actSave")->trigger();
    EXPECT_EQ(FSheet->BlobId(), id);
    EXPECT_EQ(BlobBytes(id), WebArchive());
    EXPECT_EQ(OrigName(id), QStringLiteral("Saved Page.MHT"));
    EXPECT_FALSE(FSheet->Modified());
}

TEST_F(WebArchiveViewer, FailedSaveWarnsAndLeavesTheStoredBlobAsItWas)
{
    const qint64 id = StoreArchive(WebArchive(), QStringLiteral("site.mht"));
    const QByteArray stored = TSQLDataBaseHelper::QueryValue(DB(), "select FL_DATA || FN_ALTVER from TB_BLOB where FN_BLOBID=?",
                                                             {}, {id})
                                  .toByteArray();
    FSheet->OpenContent(FDM.get(), FNode, id);
    ASSERT_TRUE(WaitLoaded(QUrl::fromLocalFile(FSheet->BlobTempFile())));
    TMsgBoxAnswerer answers(mrYes);
    const QString page = LocalPage();
    ReplaceWith(page);
    // The page can no longer be packed.
    QFile::remove(page);
    SaveFromPage();
    ASSERT_EQ(answers.Count(), 2);
    EXPECT_EQ(answers.Boxes()[1].Kind, TMsgBoxKind::Warning);
    EXPECT_EQ(answers.Boxes()[1].Text, MlsText(QStringLiteral("410\\SaveFail")));
    EXPECT_EQ(TSQLDataBaseHelper::QueryValue(DB(), "select FL_DATA || FN_ALTVER from TB_BLOB where FN_BLOBID=?", {}, {id})
                  .toByteArray(),
              stored);
    EXPECT_EQ(OrigName(id), QStringLiteral("site.mht"));
    EXPECT_EQ(FSheet->BlobId(), id);
    EXPECT_TRUE(FSheet->Modified());
    // Only the copy of the stored archive stays behind, until the sheet closes.
    EXPECT_EQ(TempFiles().size(), 1);
    FSheet->CloseContent();
    EXPECT_TRUE(TempFiles().isEmpty());
}

TEST_F(WebArchiveViewer, EmptyOrReadOnlySheetIsNeverModified)
{
    FSheet->OpenContent(FDM.get(), FNode, 0);
    FFrame->UpdateActions();
    EXPECT_TRUE(FSheet->IsEmpty());
    EXPECT_FALSE(FSheet->Modified());
    for (const char* name : {"actSave", "actExport", "actPrint", "actPrintPreview"})
        EXPECT_FALSE(Act(name)->isEnabled()) << name;

    FSheet->SetReadOnly(true);
    FAnswer = LocalPage();
    PressOn(Browser(), Qt::Key_R, Qt::ControlModifier);
    EXPECT_TRUE(FSheet->IsEmpty()); // a read-only page is not replaced
    FSheet->LoadFrFile(FAnswer);
    ASSERT_TRUE(WaitLoaded(QUrl::fromLocalFile(FAnswer)));
    EXPECT_FALSE(FSheet->Modified());
    FSheet->SaveContent();
    EXPECT_EQ(FSheet->BlobId(), 0);
    EXPECT_EQ(Int("select count(*) from TB_BLOB where FC_OWNER=?", {FOwner}), 0);
}

} // namespace
