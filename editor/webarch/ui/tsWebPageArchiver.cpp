/*
 * Fetches a web page and stores it as an MHTML archive. ArchiveWebPage accepts only http or https
 * addresses that have a host, asks the user, shows its own progress dialog unless one is already
 * open, and calls LoadAndSave. LoadAndSave loads the page in a throwaway in-memory profile, waits
 * for it with WaitFor, then asks the engine to save it as MHTML and waits again for that download.
 * RegisterWebPageArchiver hands ArchiveWebPage to SetWebPageArchiver once. Without the browser
 * engine, ArchiveWebPage only logs a warning and returns false, and registration does nothing.
 */
#include "editor/webarch/ui/tsWebPageArchiver.h"

#include <QUrl>

#include "common/base/bwExc.h"
#include "common/base/bwFormat.h"
#include "common/base/bwLogger.h"
#include "common/base/bwMlsText.h"
#include "common/doc/bwMht.h"

namespace {

// Logs only when a logger exists; otherwise the warning is dropped.
void Warn(const QString& AFmt, const QVariantList& AArgs)
{
    if (TbwLogger* log = logger())
        log->Warning(AFmt, AArgs);
}

bool IsWebAddress(const QUrl& AUrl)
{
    const QString scheme = AUrl.scheme().toLower();
    return AUrl.isValid() && !AUrl.host().isEmpty()
           && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

}  // namespace

#ifdef VB_HAVE_WEBENGINE

#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>
#include <QWebEngineDownloadRequest>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <functional>
#include <memory>
#include <utility>

#include "common/ui/progress/bwProgDlg.h"

namespace {

// Pumps events until ADone answers true, the time runs out or the user
// cancels in the progress dialog. True when ADone answered true.
bool WaitFor(const std::function<bool()>& ADone, QElapsedTimer& AClock, int ATimeOutMS)
{
    // Polls every 50 ms, so one loop watches ADone, Cancel and the clock together. The clock is
    // shared by both waits in LoadAndSave, so ATimeOutMS bounds the load and the save together.
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(50);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (ADone() || TbwProgressDialog::Cancelled() || AClock.elapsed() > ATimeOutMS)
            loop.quit();
    });
    poll.start();
    // User input flows too: the progress dialog's Cancel must be clickable.
    if (!ADone())
        loop.exec();
    // ADone is asked once more after the loop, so a result reached at the last moment still
    // counts, even after a cancel or a timeout.
    return ADone();
}

bool LoadAndSave(const QUrl& AUrl, const QString& AMhtFile, int ATimeOutMS)
{
    // A profile of its own, in memory only: nothing of the fetched site
    // stays behind, and the archive views' locked-down profile is untouched.
    QWebEngineProfile profile;
    profile.setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile.setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);
    QWebEngineSettings* settings = profile.settings();
    // The page is kept as it was delivered; none of its scripts run here.
    settings->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    settings->setAttribute(QWebEngineSettings::PdfViewerEnabled, false);
    settings->setAttribute(QWebEngineSettings::AutoLoadIconsForPage, false);
    settings->setAttribute(QWebEngineSettings::ErrorPageEnabled, false);
    settings->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);

    // Reads null again if the engine deletes the request.
    QPointer<QWebEngineDownloadRequest> download;
    QObject::connect(&profile, &QWebEngineProfile::downloadRequested, &profile,
                     [&](QWebEngineDownloadRequest* ARequest) {
                         // Only the save this routine asked for is written.
                         if (download || ARequest->savePageFormat() != QWebEngineDownloadRequest::MimeHtmlSaveFormat) {
                             ARequest->cancel();
                             return;
                         }
                         download = ARequest;
                         ARequest->accept();
                     });

    auto page = std::make_unique<QWebEnginePage>(&profile);
    bool finished = false, ok = false;
    int shown = 0;
    QObject::connect(page.get(), &QWebEnginePage::loadFinished, page.get(), [&](bool AOk) {
        finished = true;
        ok = AOk;
    });
    // Only rises step the dialog, and only by the difference. From 30 to 70 the bar steps by 40; a
    // later 50 steps nothing.
    QObject::connect(page.get(), &QWebEnginePage::loadProgress, page.get(), [&](int APercent) {
        if (APercent > shown) {
            TbwProgressDialog::StepProgress(QString(), {}, APercent - shown);
            shown = APercent;
        }
    });
    QElapsedTimer clock;
    clock.start();
    page->load(AUrl);
    bool saved = false;
    // A timeout, a cancel or a failed load means no save is tried.
    if (!WaitFor([&] { return finished; }, clock, ATimeOutMS) || !ok) {
        Warn(QStringLiteral("The web page was not loaded: %s"), {AUrl.toString()});
    } else {
        page->save(AMhtFile, QWebEngineDownloadRequest::MimeHtmlSaveFormat);
        // The wait's own answer is not used. saved comes from the download's final state, so a
        // download that finished without completing counts as failed.
        WaitFor([&] { return download && download->isFinished(); }, clock, ATimeOutMS);
        saved = download && download->isFinished()
                && download->state() == QWebEngineDownloadRequest::DownloadCompleted;
        if (!saved)
            Warn(QStringLiteral("The web page was not saved as an archive: %s"), {AUrl.toString()});
    }
    // A save still running after a timeout or a cancel is cancelled, so the engine stops writing
    // to AMhtFile.
    if (download && !download->isFinished())
        download->cancel();
    page->triggerAction(QWebEnginePage::Stop);
    // The page must go before its profile.
    page.reset();
    return saved;
}

}  // namespace

// The address is checked before the user is asked, so the question only ever shows a web address.
bool ArchiveWebPage(const QString& AUrl, const QString& AMhtFile, int ATimeOutMS)
{
    const QUrl url(AUrl);
    if (!IsWebAddress(url)) {
        Warn(QStringLiteral("Only http and https addresses are fetched: %s"), {AUrl});
        return false;
    }
    const QString caption = MlsText(QStringLiteral("410\\WebArchiveCap"));
    if (!AskYesNoMls(QStringLiteral("410\\WebArchiveAsk"), {url.toDisplayString()}, caption))
        return false;
    // Inside a longer operation (an import) its progress dialog serves.
    const bool ownDialog = !TbwProgressDialog::Dialog();
    if (ownDialog)
        TbwProgressDialog::ShowDialogEx(
            caption, bwFormat(MlsText(QStringLiteral("410\\WebArchiveLoading")), {url.toDisplayString()}), 0, true,
            QPixmap(), false, 0, 100, 0, false);
    // If LoadAndSave throws, a dialog this call opened is closed before the exception goes on.
    bool saved = false;
    try {
        saved = LoadAndSave(url, AMhtFile, ATimeOutMS);
    } catch (...) {
        if (ownDialog)
            TbwProgressDialog::CloseDialog();
        throw;
    }
    // Read before the dialog closes. A cancel in an outer operation's dialog also makes this call
    // answer false, even when the file was saved.
    const bool cancelled = TbwProgressDialog::Cancelled();
    if (ownDialog)
        TbwProgressDialog::CloseDialog();
    return saved && !cancelled;
}

void RegisterWebPageArchiver()
{
    static bool done = false;
    // std::exchange sets done and returns its old value, so only the first call registers. The
    // lambda leaves ArchiveWebPage its default timeout.
    if (!std::exchange(done, true))
        SetWebPageArchiver([](const QString& AUrl, const QString& AMhtFile) { return ArchiveWebPage(AUrl, AMhtFile); });
}

#else

// Without the engine, every address is refused and only logged.
bool ArchiveWebPage(const QString& AUrl, const QString&, int)
{
    Warn(QStringLiteral("This program has no browser engine to fetch %s"), {AUrl});
    return false;
}

void RegisterWebPageArchiver() {}

#endif
