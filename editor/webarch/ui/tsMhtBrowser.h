#pragma once
// The control a web-archive sheet shows its page in. With the browser engine
// built in it is a web view with scripts, plug-ins and remote loads off whose
// every request passes MhtRequestAllowed; without it, a read-only view of the
// page's text. Both load asynchronously and tell the end by NavigateComplete.

#include <QList>
#include <QString>
#include <QUrl>
#include <QWidget>
#include <functional>

class QPrinter;

// Run first in main, before the application object exists. The browser
// engine refuses to start as root with its sandbox on, and then ends the
// whole process: as root the sandbox is switched off for it (scripts stay
// off in every archive view). True when it was switched off.
bool PrepareWebEngineStart();
// Whether PrepareWebEngineStart switched the sandbox off.
bool WebEngineRunsWithoutSandbox();

// One request the control saw, and whether it let it through.
struct TMhtRequest {
    QUrl Url;
    bool Allowed = false;
};

class TMhtBrowser : public QWidget {
    Q_OBJECT
public:
    // The browser engine's control when the program has one, else the text view.
    static TMhtBrowser* Create(QWidget* AParent);
    // The text view, whatever the build.
    static TMhtBrowser* CreateTextView(QWidget* AParent);

    // Starts loading AUrl (a local file); the page shown before stays until
    // the new one arrives.
    virtual void Navigate(const QUrl& AUrl) = 0;
    // Stops a load and shows the empty page "about:blank".
    virtual void Reset() = 0;
    // The address shown or being loaded; "about:blank" when empty.
    virtual QUrl Url() const = 0;
    // True while a load runs.
    virtual bool IsBusy() const = 0;
    virtual QString SelectedText() const = 0;
    virtual void GoBack() = 0;
    virtual void GoForward() = 0;
    // Marks the next match of AText (empty clears the marks).
    virtual void Find(const QString& AText) = 0;
    // Prints the page on APrinter and returns when done.
    virtual void Print(QPrinter* APrinter) = 0;
    // The body text of the page on show, handed to ADone (asynchronously).
    virtual void PageText(const std::function<void(const QString&)>& ADone) = 0;
    // Every request since the control was made, in order.
    const QList<TMhtRequest>& RequestLog() const { return FRequestLog; }

signals:
    // A load ended; AOk is false when the page could not be shown.
    void NavigateComplete(const QUrl& AUrl, bool AOk);
    // Ctrl+S inside the page.
    void SaveKeyPressed();
    // The user asked for the context menu at AGlobalPos.
    void ContextMenuRequested(const QPoint& AGlobalPos);

protected:
    using QWidget::QWidget;
    void LogRequest(const QUrl& AUrl, bool AAllowed) { FRequestLog << TMhtRequest{AUrl, AAllowed}; }
    // Takes Ctrl+S from AControl (the control that has the keyboard) and
    // reports it by SaveKeyPressed.
    void WatchSaveKey(QObject* AControl);
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    QList<TMhtRequest> FRequestLog;
};
