/*
 * Implements the browser control's shared parts and the text-only fallback. TMhtTextView reads
 * files itself: Load logs the request, marks the view busy and defers the read to the event loop.
 * A ticket number makes any later Load or Reset discard a pending read. History is a list with a
 * position, and Navigate cuts the forward part. The base class turns Ctrl+S on watched controls
 * into SaveKeyPressed. PrepareWebEngineStart adds --no-sandbox to the engine flags only when
 * running as root.
 */
#include "editor/webarch/ui/tsMhtBrowser.h"

#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPrinter>
#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>
#include <unistd.h>

#include "common/doc/bwHtml.h"
#include "common/doc/bwMht.h"
#include "editor/webarch/tsMhtRequestRule.h"

// Create calls this only in builds defining VB_HAVE_WEBENGINE.
TMhtBrowser* NewMhtWebView(QWidget* AParent);

namespace {

// The page's text without a browser: an archive's first shown part or an
// HTML page's body text.
bool ReadPageText(const QString& AFileName, QString& AText)
{
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray bytes = file.readAll();
    THtmlText html;
    // Archives go through ExtractMhtText. Other files must pass IsTextFile before their HTML text
    // is extracted. Any failure returns false with AText unchanged.
    if (IsMhtFileName(AFileName)) {
        if (!ExtractMhtText(bytes, html))
            return false;
    } else if (!IsTextFile(AFileName)) {
        return false;
    } else if (!ExtractHtmlTextFromBytes(bytes, html)) {
        return false;
    }
    AText = html.BodyText;
    return true;
}

class TMhtTextView : public TMhtBrowser {
public:
    explicit TMhtTextView(QWidget* AParent) : TMhtBrowser(AParent), FEdit(new QPlainTextEdit(this))
    {
        auto* box = new QVBoxLayout(this);
        box->setContentsMargins(0, 0, 0, 0);
        box->addWidget(FEdit);
        FEdit->setObjectName(QStringLiteral("mhtText"));
        FEdit->setReadOnly(true);
        FEdit->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        FEdit->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(FEdit, &QWidget::customContextMenuRequested, this,
                [this](const QPoint& APos) { emit ContextMenuRequested(FEdit->mapToGlobal(APos)); });
        WatchSaveKey(FEdit);
        setFocusProxy(FEdit);
    }

    void Navigate(const QUrl& AUrl) override
    {
        // Cuts the forward history. For example, with three entries and FPos 0, resize(1) drops
        // two, and the new URL becomes entry 1 with FPos 1. At start FPos is -1, so resize(0)
        // leaves an empty list.
        FHistory.resize(FPos + 1);
        FHistory << AUrl;
        FPos = FHistory.size() - 1;
        Load(AUrl);
    }
    void Reset() override
    {
        // Bumping the ticket makes a pending deferred read return without touching the view.
        ++FTicket;
        FBusy = false;
        FUrl = QUrl(QStringLiteral("about:blank"));
        FEdit->clear();
    }
    QUrl Url() const override { return FUrl; }
    bool IsBusy() const override { return FBusy; }
    QString SelectedText() const override { return FEdit->textCursor().selectedText(); }
    void GoBack() override
    {
        // Moves the position and loads that entry without changing the history list.
        if (FPos > 0)
            Load(FHistory[--FPos]);
    }
    void GoForward() override
    {
        if (FPos + 1 < FHistory.size())
            Load(FHistory[++FPos]);
    }
    void Find(const QString& AText) override
    {
        // Searches forward from the cursor. On a miss it restarts once from the top, which wraps
        // the search around.
        if (AText.isEmpty() || FEdit->find(AText))
            return;
        FEdit->moveCursor(QTextCursor::Start);
        FEdit->find(AText);
    }
    void Print(QPrinter* APrinter) override { FEdit->print(APrinter); }
    void PageText(const std::function<void(const QString&)>& ADone) override
    {
        // Deferred to the next event-loop turn, so ADone is never called before PageText returns.
        QTimer::singleShot(0, this, [this, ADone] { ADone(FEdit->toPlainText()); });
    }

private:
    // Reads the page after the caller's turn, as a browser would.
    void Load(const QUrl& AUrl)
    {
        // Checked as a main-frame navigation, so any host-less file URL passes. The request is
        // logged before the read is deferred.
        const bool allowed = MhtRequestAllowed(AUrl, true, QUrl());
        LogRequest(AUrl, allowed);
        FUrl = AUrl;
        FBusy = true;
        const int ticket = ++FTicket;
        QTimer::singleShot(0, this, [this, AUrl, allowed, ticket] {
            if (ticket != FTicket)
                return;
            QString text;
            // Only allowed local files are read. Anything else clears the view and reports failure
            // through NavigateComplete.
            const bool ok = allowed && AUrl.isLocalFile() && ReadPageText(AUrl.toLocalFile(), text);
            FEdit->setPlainText(text);
            FBusy = false;
            emit NavigateComplete(AUrl, ok);
        });
    }

    QPlainTextEdit* FEdit;
    QList<QUrl> FHistory;
    qsizetype FPos = -1;
    QUrl FUrl{QStringLiteral("about:blank")};
    bool FBusy = false;
    int FTicket = 0;
};

} // namespace

namespace {
bool gNoSandbox = false;
}  // namespace

bool PrepareWebEngineStart()
{
    // Only for effective user id 0. Otherwise the environment is left untouched.
    if (::geteuid() != 0)
        return false;
    QByteArray flags = qgetenv("QTWEBENGINE_CHROMIUM_FLAGS");
    // Adds the flag only if it is not already a space-separated word. For example, "--foo" becomes
    // "--foo --no-sandbox", and empty flags become "--no-sandbox".
    if (!flags.split(' ').contains("--no-sandbox"))
        flags = (flags.trimmed() + " --no-sandbox").trimmed();
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", flags);
    gNoSandbox = true;
    return true;
}

bool WebEngineRunsWithoutSandbox()
{
    return gNoSandbox;
}

TMhtBrowser* TMhtBrowser::Create(QWidget* AParent)
{
#ifdef VB_HAVE_WEBENGINE
    return NewMhtWebView(AParent);
#else
    return CreateTextView(AParent);
#endif
}

TMhtBrowser* TMhtBrowser::CreateTextView(QWidget* AParent)
{
    return new TMhtTextView(AParent);
}

void TMhtBrowser::WatchSaveKey(QObject* AControl)
{
    if (AControl)
        AControl->installEventFilter(this);
}

bool TMhtBrowser::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    if (AEvent->type() == QEvent::ShortcutOverride || AEvent->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(AEvent);
        // ShortcutOverride and KeyPress are both accepted and consumed, so neither a shortcut nor
        // the control acts on Ctrl+S. Only the KeyPress emits, so one press signals once.
        if (key->keyCombination() == QKeyCombination(Qt::ControlModifier, Qt::Key_S)) {
            // Taken from the page: the frame saves the document instead.
            key->accept();
            if (AEvent->type() == QEvent::KeyPress)
                emit SaveKeyPressed();
            return true;
        }
    }
    return QWidget::eventFilter(AWatched, AEvent);
}
