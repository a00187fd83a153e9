// The node on the system clipboard, the wait cursor guard and the shell actions.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QCursor>
#include <QGuiApplication>
#include <QMimeData>
#include <QUrlQuery>
#include <QWidget>

#include "support/TestSupport.h"
#include "common/base/bwExc.h"
#include "common/base/bwMlsText.h"
#include "common/ui/util/bwGuardUi.h"
#include "common/ui/util/bwSysUi.h"
#include "common/util/bwGuard.h"
#include "store/ui/node/tsNodeClipboard.h"

namespace {
// Records shell requests instead of starting programs.
class TShellRecorder {
public:
    // Installs a runner that appends each request and returns AResult. It keeps the runner it
    // replaced, so the destructor can put that back. Nested recorders therefore restore correctly
    // only when destroyed in reverse order.
    explicit TShellRecorder(bool AResult = true)
    {
        FPrevious = SetShellRunner([this, AResult](const TShellRequest& ARequest) {
            Requests.append(ARequest);
            return AResult;
        });
    }
    ~TShellRecorder() { SetShellRunner(FPrevious); }
    QList<TShellRequest> Requests;

private:
    TShellRunner FPrevious;
};
}  // namespace

TEST(NodeClipboard, RecordAndTextTogether)
{
    TKenNode node;
    node.FNodeID = 12;
    node.FNodeType = ntDocRVF;
    // A 70-character title: the text part of the clipboard keeps all of it, while the record keeps
    // 62 characters.
    node.FTitle = QString(70, u't');
    const QUuid guid("{00112233-4455-6677-8899-AABBCCDDEEFF}");
    CopyNodeToClipboard(node, ncmCutNode, guid);
    const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(mime, nullptr);
    EXPECT_EQ(mime->text(), node.FTitle);
    TNodeClipRecord rec;
    // The record is read back from the data stored under CFN_TSDOCNODE, alongside the plain text.
    ASSERT_TRUE(TNodeClipRecord::Decode(mime->data(CFN_TSDOCNODE), rec));
    EXPECT_EQ(rec.Mode, ncmCutNode);
    EXPECT_EQ(rec.BaseGuid, guid);
    EXPECT_EQ(rec.NodeId, 12);
    EXPECT_EQ(rec.Title.size(), 62);
}

TEST(UtilGuardUi, WaitCursorReturnsWhenARoutineRaises)
{
    auto routine = [] {
        TbwGuard g;
        // The wait cursor is tied to g. When RaiseAppError throws, unwinding destroys g, which
        // must leave no override cursor behind.
        GuardWaitCursor(g);
        EXPECT_NE(QGuiApplication::overrideCursor(), nullptr);
        EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::WaitCursor);
        RaiseAppError("boom");
    };
    EXPECT_THROW(routine(), EbwException);
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
}

TEST(UtilShell, ChecksComeBeforeTheShell)
{
    TTempHome home;
    TShellRecorder shell;
    TBeepCounter beeps;
    // The missing-file text carries a %s, so the check below can find the path in the message. The
    // previous provider is put back after the loop.
    const TMlsTextProvider previous = SetMlsTextProvider([](const QString& ACode) {
        return ACode == "403\\FileNotExists" ? QString("The file or folder [%s]  does not exists") : ACode;
    });
    using TAction = void (*)(QWidget*, const QString&);
    for (TAction action : {TAction(&ShowFileProperties), TAction(&ShowFolder), TAction(&SelectInExplorer),
                           TAction(&OpenFileInShell)}) {
        // A blank path raises a beep exception. A missing path raises a verify exception whose
        // message names that path.
        EXPECT_THROW(action(nullptr, "  "), EBeepException);
        try {
            action(nullptr, home.FilePath("missing"));
            ADD_FAILURE();
        } catch (const EVerifyException& e) {
            EXPECT_TRUE(e.Message().contains(home.FilePath("missing")));
        }
    }
    SetMlsTextProvider(previous);
    // An empty target and these schemes are all refused with a beep.
    for (const char* refused : {"", "vscode://x/y", "javascript:alert(1)", "smb://host/share"})
        EXPECT_THROW(ShellOpen(refused), EBeepException) << refused;
    // Every refusal happened before the runner was reached.
    EXPECT_TRUE(shell.Requests.isEmpty());
}

TEST(UtilShell, RequestsUseUrlsAndArgumentLists)
{
    TTempHome home;
    // The name contains spaces and a semicolon. It reaches the runner as a URL, not as part of a
    // command line.
    const QString file = home.FilePath("a b;rm -rf x.txt");
    WriteWholeFile(file, "x");
    {
        TShellRecorder shell;
        OpenFileInShell(nullptr, file);
        ShowFolder(nullptr, home.Path());
        ShellOpen("https://example.org/?q=1");
        ShellOpen("relative.txt");
        // Requests arrive in call order. The relative name, the fourth request, is turned into a
        // file URL.
        ASSERT_EQ(shell.Requests.size(), 4);
        EXPECT_EQ(shell.Requests[3].Url.scheme(), "file");
        EXPECT_EQ(shell.Requests[0].Url, QUrl::fromLocalFile(file));
        EXPECT_EQ(shell.Requests[1].Url, QUrl::fromLocalFile(home.Path()));
        EXPECT_EQ(shell.Requests[2].Url.host(), "example.org");
    }
    {
        // The file manager is asked first; when it declines the folder opens.
        TShellRecorder shell(false);
        SelectInExplorer(nullptr, file);
        ASSERT_EQ(shell.Requests.size(), 2);
        EXPECT_EQ(shell.Requests[0].Program, "dbus-send");
        EXPECT_TRUE(shell.Requests[0].Args.contains("array:string:" + QUrl::fromLocalFile(file).toString(QUrl::FullyEncoded)));
        EXPECT_EQ(shell.Requests[1].Url, QUrl::fromLocalFile(home.Path()));
    }
    {
        // The runner declines, so ShowFileProperties falls back to one box that names the file.
        TShellRecorder shell(false);
        TMsgBoxAnswerer boxes;
        ShowFileProperties(nullptr, file);
        EXPECT_EQ(boxes.Count(), 1);
        EXPECT_TRUE(boxes.Boxes()[0].Text.contains(file));
    }
    {
        // dbus-send splits an array argument at commas: one in the name must
        // not turn the file into two.
        const QString comma = home.FilePath("a,b.txt");
        WriteWholeFile(comma, "x");
        TShellRecorder shell;
        SelectInExplorer(nullptr, comma);
        ASSERT_EQ(shell.Requests.size(), 1);
        // The expected argument has its comma percent-encoded as %2C.
        const QString uri = QUrl::fromLocalFile(comma).toString(QUrl::FullyEncoded).replace(",", "%2C");
        EXPECT_TRUE(shell.Requests[0].Args.contains("array:string:" + uri)) << shell.Requests[0].Args.join(' ').toStdString();
        // The encoded URI still decodes to the original path.
        EXPECT_EQ(QUrl(uri).toLocalFile(), comma);
    }
}

TEST(UtilShell, SendMailTo)
{
    TShellRecorder shell;
    // Rejected addresses: no @ sign, no dot in the domain, a space, a query part, and an embedded
    // header line. None of them reaches the runner.
    for (const char* bad : {"", "nobody", "a@b", "a b@c.org", "a@c.org?cc=x@y.org", "a@c.org\nBcc: x@y.org"})
        EXPECT_THROW(SendMailTo("Hi", bad), EVerifyException) << bad;
    EXPECT_TRUE(shell.Requests.isEmpty());
    SendMailTo("Hello & 100% sure", "someone@example.org");
    ASSERT_EQ(shell.Requests.size(), 1);
    const QUrl url = shell.Requests[0].Url;
    EXPECT_EQ(url.scheme(), "mailto");
    EXPECT_EQ(url.path(), "someone@example.org");
    // The subject is encoded in the query, so & and % come back intact once decoded.
    EXPECT_EQ(QUrlQuery(url).queryItemValue("subject", QUrl::FullyDecoded), "Hello & 100% sure");
}

TEST(UtilShell, FileFilters)
{
    // Label|pattern pairs become Qt filters. Semicolons between patterns become spaces, pairs are
    // joined with ;;, and *.* becomes *.
    EXPECT_EQ(QtFileFilterOf("MHT File(*.mht)|*.mht"), "MHT File (*.mht)");
    EXPECT_EQ(QtFileFilterOf("Text|*.txt;*.log|All|*"), "Text (*.txt *.log);;All (*)");
    EXPECT_EQ(QtFileFilterOf("All Files(*.*)|*.*"), "All Files (*)");
    // A shortened list in the label gives way to the whole one.
    EXPECT_EQ(QtFileFilterOf("Web (*.mht;...)|*.mht;*.htm|Pictures (*.png;*.jpg)|*.png;*.jpg"),
              "Web (*.mht *.htm);;Pictures (*.png *.jpg)");
    // Brackets that are only part of the name stay.
    EXPECT_EQ(QtFileFilterOf("Notes (old)|*.txt"), "Notes (old) (*.txt)");
    // Empty input gives an empty filter.
    EXPECT_EQ(QtFileFilterOf(""), "");
}

TEST(UtilShell, ForceForegroundWindowRestoresAMinimisedWindow)
{
    // A null window gives false.
    EXPECT_FALSE(ForceForegroundWindow(nullptr));
    QWidget w;
    w.showMinimized();
    // The result is not checked here, only the window's state afterwards.
    ForceForegroundWindow(&w);
    EXPECT_FALSE(w.isMinimized());
    EXPECT_TRUE(w.isVisible());
}
