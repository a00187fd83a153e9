// Web pages fetched from a web address into archives: the address is shown
// before anything is fetched, the page and its pictures land in an archive
// our own reader reads, and other schemes are refused outright.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>

#include "common/base/bwExc.h"
#include "common/base/bwMlsText.h"
#include "common/doc/bwMht.h"
#include "common/ui/progress/bwProgDlg.h"
#include "editor/webarch/ui/tsWebPageArchiver.h"
#include "support/TestSupport.h"

namespace {

// A small HTTP server on 127.0.0.1: a page with a picture, 404 for the rest.
class TPageServer : public QObject {
public:
    // Makes the 13x7 blue PNG once into FPng, then listens; every accepted socket gets its own
    // readyRead handler that calls Serve with that socket.
    TPageServer()
    {
        QImage image(13, 7, QImage::Format_RGB32);
        image.fill(Qt::blue);
        QBuffer png(&FPng);
        png.open(QIODevice::WriteOnly);
        image.save(&png, "PNG");
        connect(&FServer, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal can stand for several waiting sockets, so the loop takes
            // them until nextPendingConnection returns null.
            while (QTcpSocket* s = FServer.nextPendingConnection())
                connect(s, &QTcpSocket::readyRead, s, [this, s] { Serve(s); });
        });
        // No port is given, so the system picks a free one; Url reads it back through serverPort.
        FServer.listen(QHostAddress::LocalHost);
    }
    QString Url(const QString& APath, const QString& AScheme = QStringLiteral("http")) const
    {
        return QStringLiteral("%1://127.0.0.1:%2%3").arg(AScheme).arg(FServer.serverPort()).arg(APath);
    }
    // The path of each request, in arrival order, filled in by Serve, so tests can check what was
    // fetched and what never was.
    QStringList Requests;

private:
    void Serve(QTcpSocket* ASocket)
    {
        // A request can arrive over several readyRead calls, so bytes pile up per socket until the
        // blank line that ends the headers.
        QByteArray& buffer = FPending[ASocket];
        buffer += ASocket->readAll();
        if (!buffer.contains("\r\n\r\n"))
            return;
        // The path is the second space-separated word of the request line: "GET /pic.png HTTP/1.1"
        // gives "/pic.png"; a line without a space gives an empty path, which falls through to
        // 404.
        const QByteArray path = buffer.split(' ').value(1);
        // The buffer is dropped before answering, so a served socket leaves no entry behind, even
        // for the unanswered slow page.
        FPending.remove(ASocket);
        Requests << QString::fromLatin1(path);
        QByteArray type = "text/html; charset=utf-8", body;
        QByteArray status = "200 OK";
        if (path == "/page.html")
            body = "<html><head><title>Served page</title><meta name=\"author\" content=\"Ada\"></head>"
                   "<body><p>Hello from the server, 世界</p><img src=\"pic.png\"></body></html>";
        else if (path == "/slow.html")
            return; // never answered: only Cancel or the time-out ends the wait
        else if (path == "/pic.png")
            type = "image/png", body = FPng;
        else
            status = "404 Not Found", body = "missing";
        // Content-Length is the body's byte count and the connection is closed after one answer,
        // so the client reads exactly one response.
        ASocket->write("HTTP/1.1 " + status + "\r\nContent-Type: " + type + "\r\nContent-Length: "
                       + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        ASocket->disconnectFromHost();
        // The socket is deleted only once it has disconnected, after the queued answer has gone
        // out.
        connect(ASocket, &QTcpSocket::disconnected, ASocket, &QObject::deleteLater);
    }

    QTcpServer FServer;
    QByteArray FPng;
    // Partial request bytes keyed by socket; an entry lives only until its headers are complete.
    QHash<QTcpSocket*, QByteArray> FPending;
};

// Answers every question with AAnswer and keeps the texts asked.
class TAnswerer {
public:
    explicit TAnswerer(int AAnswer)
    {
        // The hook in place before this one is kept so the destructor can put it back.
        FPrevious = SetMsgBoxTestHook([this, AAnswer](const TMsgBoxRequest& ARequest) {
            Asked << ARequest.Text;
            return AAnswer;
        });
    }
    // Restoring the earlier hook lets answerers nest by scope, as the third test does with a "no"
    // answerer inside a block before a "yes" one.
    ~TAnswerer() { SetMsgBoxTestHook(FPrevious); }
    QStringList Asked;

private:
    TMsgBoxHandler FPrevious;
};

} // namespace

#ifdef VB_HAVE_WEBENGINE

TEST(WebPageArchive, APageFromAWebAddressIsShownFirstThenStoredWithItsPictures)
{
    RegisterWebPageArchiver();
    TPageServer server;
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("page.mht"));
    const QString url = server.Url(QStringLiteral("/page.html"));
    TAnswerer yes(mrYes);
    // The question's text as the catalogue gives it, with the address in it.
    const TMlsTextProvider texts = SetMlsTextProvider([](const QString& ACode) {
        return ACode == QLatin1String("410\\WebArchiveAsk") ? QStringLiteral("Fetch this?\n\n%s") : ACode;
    });

    const bool created = CreateMhtFromUrl(url, target);
    // The text provider is restored before any ASSERT, so an early return cannot leave the test
    // catalogue installed.
    SetMlsTextProvider(texts);
    ASSERT_TRUE(created);
    ASSERT_EQ(yes.Asked.size(), 1);
    // The "%s" in the catalogue text is replaced by the full address.
    EXPECT_EQ(yes.Asked[0], QStringLiteral("Fetch this?\n\n") + url);
    EXPECT_TRUE(server.Requests.contains(QStringLiteral("/page.html")));
    EXPECT_TRUE(server.Requests.contains(QStringLiteral("/pic.png")));
    EXPECT_FALSE(QFile::exists(target + QStringLiteral(".part"))) << "no work file is left";

    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray mht = file.readAll();
    THtmlText page;
    // The archive is read back through the program's own reader, not by matching bytes.
    ASSERT_TRUE(ExtractMhtText(mht, page));
    EXPECT_EQ(page.Title, QStringLiteral("Served page"));
    EXPECT_EQ(page.Author, QStringLiteral("Ada"));
    EXPECT_TRUE(page.BodyText.contains(QStringLiteral("Hello from the server, 世界"))) << page.BodyText.toStdString();
    EXPECT_TRUE(mht.contains("image/png")) << "the picture is a part of the archive";
}

TEST(WebPageArchive, CancelInTheProgressDialogEndsAWaitForASlowServer)
{
    RegisterWebPageArchiver();
    TPageServer server;
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("page.mht"));
    TAnswerer yes(mrYes);
    const TMlsTextProvider texts = SetMlsTextProvider([](const QString& ACode) {
        return ACode == QLatin1String("410\\WebArchiveLoading") ? QStringLiteral("Loading %s") : ACode;
    });
    const QString url = server.Url(QStringLiteral("/slow.html"));
    // The user cancels, and confirms, once the dialog is on screen; meanwhile
    // it tells which address is being loaded.
    QTimer user;
    // Keeps the handler from clicking more than once across timer ticks.
    bool clicked = false;
    QString shown;
    QObject::connect(&user, &QTimer::timeout, [&] {
        TbwProgressDialog* dlg = TbwProgressDialog::Dialog();
        // Clicks only once the dialog is visible and the server has received the slow request, so
        // the cancel lands during the wait.
        if (clicked || !dlg || !dlg->isVisible() || !server.Requests.contains(QStringLiteral("/slow.html")))
            return;
        clicked = true;
        shown = dlg->findChild<QLabel*>(QStringLiteral("lblStatus"))->text().trimmed();
        QTest::mouseClick(dlg->findChild<QPushButton*>(QStringLiteral("btnCancel")), Qt::LeftButton);
        // The first click asks to cancel; this second click confirms it.
        QTest::mouseClick(dlg->findChild<QPushButton*>(QStringLiteral("btnConfCancel")), Qt::LeftButton);
    });
    user.start(20);
    QElapsedTimer clock;
    clock.start();
    // WaitGuardMs is also the time-out, so finishing in less time shows that the cancel, not the
    // time-out, ended the wait.
    EXPECT_FALSE(ArchiveWebPage(url, target, WaitGuardMs));
    SetMlsTextProvider(texts);
    EXPECT_TRUE(clicked);
    EXPECT_EQ(shown, QStringLiteral("Loading ") + url);
    EXPECT_LT(clock.elapsed(), WaitGuardMs) << "ended by Cancel, not by the time-out";
    EXPECT_EQ(TbwProgressDialog::Dialog(), nullptr) << "the dialog is closed";
    EXPECT_FALSE(QFile::exists(target));
}

TEST(WebPageArchive, NothingIsFetchedWithoutAgreementOrForOtherSchemes)
{
    RegisterWebPageArchiver();
    TPageServer server;
    QTemporaryDir dir;
    const QString target = dir.filePath(QStringLiteral("page.mht"));
    {
        // Scoped so that its hook is gone before the "yes" answerer below is installed.
        TAnswerer no(mrNo);
        EXPECT_FALSE(CreateMhtFromUrl(server.Url(QStringLiteral("/page.html")), target));
        EXPECT_EQ(no.Asked.size(), 1);
    }
    // Other schemes served by the same server, script and data addresses, and an http address with
    // no host; none of them may reach the question or the server.
    const QString refused[] = {
        server.Url(QStringLiteral("/page.html"), QStringLiteral("ftp")),
        server.Url(QStringLiteral("/page.html"), QStringLiteral("ws")),
        QStringLiteral("javascript:alert(1)"),
        QStringLiteral("data:text/html,<p>x</p>"),
        QStringLiteral("http:///page.html"),
    };
    TAnswerer yes(mrYes);
    for (const QString& url : refused) {
        EXPECT_FALSE(CreateMhtFromUrl(url, target)) << url.toStdString();
        EXPECT_FALSE(ArchiveWebPage(url, target)) << url.toStdString();
    }
    EXPECT_TRUE(yes.Asked.isEmpty()) << "a refused address is not even offered";
    EXPECT_TRUE(server.Requests.isEmpty());
    EXPECT_FALSE(QFile::exists(target));
}

#endif
