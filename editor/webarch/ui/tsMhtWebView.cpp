// The browser engine's control for web archives (built only with the engine).
#ifdef VB_HAVE_WEBENGINE

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QVBoxLayout>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

#include "common/base/bwLogger.h"
#include "editor/webarch/tsMhtRequestRule.h"
#include "editor/webarch/ui/tsMhtBrowser.h"

TMhtBrowser* NewMhtWebView(QWidget* AParent);

namespace {

void LockDown(QWebEngineSettings* ASettings)
{
    ASettings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    ASettings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    ASettings->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    ASettings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    ASettings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    ASettings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    ASettings->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, true);
    ASettings->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    ASettings->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    ASettings->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    ASettings->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    ASettings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    ASettings->setAttribute(QWebEngineSettings::WebGLEnabled, false);
}

// One profile for every archive view: kept in memory only, no downloads.
QWebEngineProfile* ArchiveProfile()
{
    static QPointer<QWebEngineProfile> profile;
    if (!profile) {
        profile = new QWebEngineProfile(QCoreApplication::instance());
        profile->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
        profile->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
        profile->setSpellCheckEnabled(false);
        LockDown(profile->settings());
        QObject::connect(profile, &QWebEngineProfile::downloadRequested,
                         [](QWebEngineDownloadRequest* ARequest) { ARequest->cancel(); });
    }
    return profile;
}

class TMhtWebView;

class TMhtInterceptor : public QWebEngineUrlRequestInterceptor {
public:
    explicit TMhtInterceptor(TMhtWebView* AView);
    void interceptRequest(QWebEngineUrlRequestInfo& AInfo) override;

private:
    TMhtWebView* FView;
};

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
        FPage = new TMhtPage(ArchiveProfile(), FView);
        LockDown(FPage->settings());
        FPage->setUrlRequestInterceptor(FInterceptor);
        FView->setPage(FPage);
        setFocusProxy(FView);
        connect(FView, &QWidget::customContextMenuRequested, this,
                [this](const QPoint& APos) { emit ContextMenuRequested(FView->mapToGlobal(APos)); });
        connect(FPage, &QWebEnginePage::loadStarted, this, [this] {
            FBusy = true;
            WatchSaveKey(FView->focusProxy());
        });
        connect(FPage, &QWebEnginePage::urlChanged, this, [this](const QUrl& AUrl) {
            if (!AUrl.isEmpty())
                FUrl = AUrl;
        });
        connect(FPage, &QWebEnginePage::loadFinished, this, [this](bool AOk) {
            FBusy = false;
            WatchSaveKey(FView->focusProxy());
            emit NavigateComplete(FPage->url(), AOk);
        });
    }
    ~TMhtWebView() override
    {
        // The page goes before the interceptor it uses.
        delete FView;
        delete FInterceptor;
    }

    void Navigate(const QUrl& AUrl) override
    {
        FUrl = AUrl;
        FBusy = true;
        FPage->load(AUrl);
    }
    void Reset() override
    {
        FPage->triggerAction(QWebEnginePage::Stop);
        FUrl = QUrl(QStringLiteral("about:blank"));
        FPage->setUrl(FUrl);
    }
    QUrl Url() const override { return FUrl; }
    bool IsBusy() const override { return FBusy; }
    QString SelectedText() const override { return FPage->selectedText(); }
    void GoBack() override { FView->back(); }
    void GoForward() override { FView->forward(); }
    void Find(const QString& AText) override { FPage->findText(AText); }
    void Print(QPrinter* APrinter) override
    {
        QEventLoop wait;
        connect(FView, &QWebEngineView::printFinished, &wait, &QEventLoop::quit);
        FView->print(APrinter);
        wait.exec();
    }
    void PageText(const std::function<void(const QString&)>& ADone) override { FPage->toPlainText(ADone); }

    void Record(const QUrl& AUrl, bool AAllowed) { LogRequest(AUrl, AAllowed); }

private:
    QWebEngineView* FView;
    TMhtPage* FPage;
    TMhtInterceptor* FInterceptor;
    QUrl FUrl{QStringLiteral("about:blank")};
    bool FBusy = false;
};

TMhtInterceptor::TMhtInterceptor(TMhtWebView* AView) : FView(AView) {}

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
