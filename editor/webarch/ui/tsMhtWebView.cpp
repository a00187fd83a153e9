// The browser engine's control for web archives (built only with the engine).
#ifdef VB_HAVE_WEBENGINE

#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>
#include <utility>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include "common/base/bwExc.h"
#include "common/base/bwLogger.h"
#include "common/base/bwMlsText.h"
#include "editor/webarch/tsMhtRequestRule.h"
#include "editor/webarch/ui/tsMhtBrowser.h"

// Defined at the end of the file, outside the anonymous namespace, so other files can create the
// engine view as a plain TMhtBrowser.
TMhtBrowser* NewMhtWebView(QWidget* AParent);

namespace {

// Turns off scripts, plugins, the PDF viewer, local storage, icon loading, DNS prefetch,
// navigation on drop, error pages and WebGL. Local content may still read file URLs but never
// remote ones. It is applied both to the shared profile's settings and to each page's own
// settings.
void LockDown(QWebEngineSettings* ASettings)
{
    ASettings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    ASettings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    ASettings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    ASettings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    ASettings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    ASettings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    // This is the only attribute set to true: local content may load other file URLs.
    ASettings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    ASettings->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    ASettings->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    ASettings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    ASettings->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    ASettings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    ASettings->setAttribute(QWebEngineSettings::WebGLEnabled, false);
}

// One profile for every archive view: kept in memory only, no downloads.
// It lives exactly as long as the views: made with the first, deleted after
// the last view's page is gone. A profile must never go before its pages,
// and none may be left for the application's own shutdown, where the engine
// is already being torn down.
QPointer<QWebEngineProfile> gProfile;
// The number of live views holding gProfile. Acquire raises it and Release lowers it, deleting the
// profile when it reaches zero.
int gProfileUsers = 0;

// Returns the shared profile and counts one more user. The profile is built and locked down on
// first use, or again after the last release deleted it, because the QPointer then reads null.
// Each call must be paired with exactly one ReleaseArchiveProfile.
QWebEngineProfile* AcquireArchiveProfile()
{
    if (!gProfile) {
        // The warning is logged at most once per run, even if the profile is rebuilt several
        // times; std::exchange sets the flag and returns its old value.
        if (WebEngineRunsWithoutSandbox() && logger()) {
            static bool warned = false;
            if (!std::exchange(warned, true))
                logger()->Warning(QStringLiteral("The program runs as root: web archives are shown by the browser "
                                                 "engine without its sandbox, with scripts off"));
        }
        gProfile = new QWebEngineProfile();
        gProfile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        gProfile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        gProfile->setSpellCheckEnabled(false);
        LockDown(gProfile->settings());
        // Every download the engine asks for, such as a link to a file, is cancelled.
        QObject::connect(gProfile, &QWebEngineProfile::downloadRequested,
                         [](QWebEngineDownloadRequest* ARequest) { ARequest->cancel(); });
    }
    ++gProfileUsers;
    return gProfile;
}

// The caller must already have deleted its page, as the view's destructor does, because the
// profile may be deleted here when the count drops to zero.
void ReleaseArchiveProfile()
{
    if (--gProfileUsers == 0)
        delete gProfile;
}

class TMhtWebView;

// Checks each request of one view's page with MhtRequestAllowed, blocks the refused ones and
// reports every request back to the view.
class TMhtInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    explicit TMhtInterceptor(TMhtWebView* AView);
    void interceptRequest(QWebEngineUrlRequestInfo& AInfo) override;

private:
    TMhtWebView* FView;
};

// Logs only script errors, as warnings with message, source and line, and never opens a new
// window.
class TMhtPage : public QWebEnginePage {
public:
    using QWebEnginePage::QWebEnginePage;

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel ALevel, const QString& AMessage, int ALine,
                                  const QString& ASource) override
    {
        if (ALevel == ErrorMessageLevel && logger())
            logger()->Warning(QStringLiteral("Script error: %s, URL: %s, line %d"), {AMessage, ASource, ALine});
    }
    // No pop-up windows.
    QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }
};

// The engine-backed TMhtBrowser. It tracks the current address and a busy flag, and forwards
// context-menu requests and save keys. After an abnormal end of the render process, it hands every
// call to a text view made by CreateTextView.
class TMhtWebView : public TMhtBrowser {
public:
    explicit TMhtWebView(QWidget* AParent)
        : TMhtBrowser(AParent), FView(new QWebEngineView(this)), FInterceptor(new TMhtInterceptor(this))
    {
        auto* box = new QVBoxLayout(this);
        box->setContentsMargins(0, 0, 0, 0);
        box->addWidget(FView);
        FView->setObjectName(QStringLiteral("mhtWeb"));
        FView->setAcceptDrops(false);
        FView->setContextMenuPolicy(Qt::CustomContextMenu);
        // The page takes the shared profile and is a child of FView, so deleting FView deletes the
        // page too. The page's own settings are locked down as well.
        FPage = new TMhtPage(AcquireArchiveProfile(), FView);
        LockDown(FPage->settings());
        FPage->setUrlRequestInterceptor(FInterceptor);
        FView->setPage(FPage);
        setFocusProxy(FView);
        connect(FView, &QWidget::customContextMenuRequested, this,
                [this](const QPoint& APos) { emit ContextMenuRequested(FView->mapToGlobal(APos)); });
        // Each load marks the view busy and calls WatchSaveKey again on the view's current focus
        // proxy.
        connect(FPage, &QWebEnginePage::loadStarted, this, [this] {
            FBusy = true;
            WatchSaveKey(FView->focusProxy());
        });
        // Empty URLs are ignored, so FUrl keeps the last real address.
        connect(FPage, &QWebEnginePage::urlChanged, this, [this](const QUrl& AUrl) {
            if (!AUrl.isEmpty())
                FUrl = AUrl;
        });
        // Once the fallback has taken over, the engine page's finish events are dropped; the
        // fallback's own NavigateComplete is relayed instead.
        connect(FPage, &QWebEnginePage::loadFinished, this, [this](bool AOk) {
            if (FFallback)
                return;
            FBusy = false;
            WatchSaveKey(FView->focusProxy());
            emit NavigateComplete(FPage->url(), AOk);
        });
        // An engine that cannot run (its helper process missing, refused or
        // killed) must not leave the user with nothing: the text is shown.
        connect(FPage, &QWebEnginePage::renderProcessTerminated, this,
                [this](QWebEnginePage::RenderProcessTerminationStatus AStatus, int ACode) {
                    // A normal end of the render process is not a failure; any other status
                    // switches to the text view.
                    if (AStatus != QWebEnginePage::NormalTerminationStatus)
                        GuardCall([&] { FallBackToText(ACode); });
                });
    }
    // The interceptor was made without a QObject parent, so it is deleted here by hand.
    ~TMhtWebView() override
    {
        // The page goes before the interceptor it uses and the profile it
        // belongs to.
        delete FView;
        delete FInterceptor;
        ReleaseArchiveProfile();
    }

    // FUrl is set before the load starts, so Url() answers the requested address at once;
    // urlChanged later replaces it with the address the page actually reached.
    void Navigate(const QUrl& AUrl) override
    {
        FUrl = AUrl;
        if (FFallback)
            return FFallback->Navigate(AUrl);
        FBusy = true;
        FPage->load(AUrl);
    }
    // Stops any load still running, then shows about:blank. FUrl is set first, so Url() reads
    // about:blank straight away.
    void Reset() override
    {
        FUrl = QUrl(QStringLiteral("about:blank"));
        if (FFallback)
            return FFallback->Reset();
        FPage->triggerAction(QWebEnginePage::Stop);
        FPage->setUrl(FUrl);
    }
    QUrl Url() const override { return FUrl; }
    bool IsBusy() const override { return FFallback ? FFallback->IsBusy() : FBusy; }
    QString SelectedText() const override { return FFallback ? FFallback->SelectedText() : FPage->selectedText(); }
    void GoBack() override { FFallback ? FFallback->GoBack() : FView->back(); }
    void GoForward() override { FFallback ? FFallback->GoForward() : FView->forward(); }
    void Find(const QString& AText) override { FFallback ? FFallback->Find(AText) : FPage->findText(AText); }
    // Blocks in a local event loop until printFinished arrives, so the printer is finished with
    // when Print returns.
    void Print(QPrinter* APrinter) override
    {
        if (FFallback)
            return FFallback->Print(APrinter);
        QEventLoop wait;
        connect(FView, &QWebEngineView::printFinished, &wait, &QEventLoop::quit);
        FView->print(APrinter);
        wait.exec();
    }
    // The engine calls ADone later with the page's plain text; it does not happen within this
    // call.
    void PageText(const std::function<void(const QString&)>& ADone) override
    {
        if (FFallback)
            return FFallback->PageText(ADone);
        FPage->toPlainText(ADone);
    }

    // Passes each checked request, with whether it was allowed, on to LogRequest.
    void Record(const QUrl& AUrl, bool AAllowed) { LogRequest(AUrl, AAllowed); }

private:
    // Runs only once; later calls return at once. The engine view is hidden, not deleted, and a
    // note plus a text view take its place in the layout. The text view's signals are relayed as
    // this browser's own, it takes the focus, and it loads the last address in FUrl.
    void FallBackToText(int AExitCode)
    {
        if (FFallback)
            return;
        if (logger())
            logger()->Warning(QStringLiteral("The browser engine stopped (exit code %d); the web archive's text is "
                                             "shown instead"),
                              {AExitCode});
        auto* note = new QLabel(MlsText(QStringLiteral("410\\EngineFailed")), this);
        note->setObjectName(QStringLiteral("lblEngineFailed"));
        note->setWordWrap(true);
        FFallback = CreateTextView(this);
        FView->hide();
        layout()->addWidget(note);
        layout()->addWidget(FFallback);
        note->show();
        FFallback->show();
        connect(FFallback, &TMhtBrowser::NavigateComplete, this, &TMhtBrowser::NavigateComplete);
        connect(FFallback, &TMhtBrowser::SaveKeyPressed, this, &TMhtBrowser::SaveKeyPressed);
        connect(FFallback, &TMhtBrowser::ContextMenuRequested, this, &TMhtBrowser::ContextMenuRequested);
        setFocusProxy(FFallback);
        // Cleared here because the engine's loadFinished, if it still comes, is ignored from now
        // on.
        FBusy = false;
        FFallback->Navigate(FUrl);
    }

    QWebEngineView* FView;
    TMhtBrowser* FFallback = nullptr;
    TMhtPage* FPage;
    TMhtInterceptor* FInterceptor;
    QUrl FUrl{QStringLiteral("about:blank")};
    bool FBusy = false;
};

TMhtInterceptor::TMhtInterceptor(TMhtWebView* AView) : FView(AView) {}

// Main-frame requests are told apart from subresources for MhtRequestAllowed, which also receives
// the first-party URL. Blocked requests are logged, and every request, blocked or not, is recorded
// on the view.
void TMhtInterceptor::interceptRequest(QWebEngineUrlRequestInfo& AInfo)
{
    const bool mainFrame = AInfo.resourceType() == QWebEngineUrlRequestInfo::ResourceTypeMainFrame;
    const bool allowed = MhtRequestAllowed(AInfo.requestUrl(), mainFrame, AInfo.firstPartyUrl());
    if (!allowed) {
        AInfo.block(true);
        if (logger())
            logger()->Warning(QStringLiteral("Blocked a request of a web archive: URL: %s"),
                              {AInfo.requestUrl().toString()});
    }
    FView->Record(AInfo.requestUrl(), allowed);
}

} // namespace

TMhtBrowser* NewMhtWebView(QWidget* AParent)
{
    return new TMhtWebView(AParent);
}

#endif
