// The search panel driven as a user would: patterns typed into the box, Enter
// and Ctrl+Enter, the buttons, the result list; full-text search over the
// notebase and a kenbase through the real converters, title and predefined
// searches, a stop in the middle of a search, the recent patterns in the
// settings file, and closing the main window while a search runs.

#include <QLineEdit>
#include <QMenu>
#include <QSemaphore>
#include <QThread>
#include <QTimer>
#include <QToolButton>
#include <QTreeView>
#include <algorithm>
#include <atomic>
#include <set>

#include "support/GuiTry.h"
#include "common/app/bwAppContext.h"
#include "common/base/bwAppPaths.h"
#include "common/base/bwIniFile.h"
#include "common/blob/bwBlobRW.h"
#include "common/codec/bwSecVect.h"
#include "common/doc/bwRvContainer.h"
#include "common/msg/bwAppMsgs.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/ui/pictures/bwPictures.h"
#include "common/ui/tree/bwTreeModel.h"
#include "common/ui/util/bwUiUtils.h"
#include "editor/framework/ui/tsEditorDM.h"
#include "shell/main/tsDocNavigator.h"
#include "shell/main/ui/tsTesselFm.h"
#include "shell/search/tsSearchCfg.h"
#include "shell/search/ui/tsSearchFrm.h"
#include "store/docbase/tsDocbaseDM.h"
#include "store/search/tsSearchEngine.h"
#include "store/search/tsSearchTextReq.h"
#include "tst_shell_fixture.h"

using namespace TSQLDataBaseHelper;

namespace {

class TNavDouble : public IDocNavigator {
public:
    bool OpenKenNode(const QString& ADbGuid, qint64 ANodeId) override
    {
        Opened.append(QString("%1:%2").arg(ADbGuid).arg(ANodeId));
        return true;
    }
    bool HasFocNode() const override { return FocusedId != 0; }
    QString FocusedDbGuid() const override { return FocusedGuid; }
    qint64 FocusedNodeId() const override { return FocusedId; }

    QStringList Opened;
    QString FocusedGuid;
    qint64 FocusedId = 0;
};

// Answers text requests with the file's bytes and lets a test act while the
// search thread waits for an answer.
class TConverterDouble : public IDocTextConverter {
public:
    std::optional<QString> DocFileToText(const QString& AFileName, TDocTextKind) override
    {
        ++Requests;
        if (OnRequest)
            OnRequest();
        return QString::fromUtf8(ReadWholeFile(AFileName));
    }
    int Requests = 0;
    std::function<void()> OnRequest;
};

// Stands in for the node editor: records what it is asked to show.
class TNodeEditorProbe : public TbwMsgHost<QObject> {
public:
    TNodeEditorProbe() { RegisterMsgTarget("KenNodeEditor", this); }
    ~TNodeEditorProbe() override { UnregisterMsgTarget("KenNodeEditor"); }
    void WndProc(TbwMessage& AMsg) override
    {
        if (AMsg.MsgId != AM_EditNode)
            return DefaultHandler(AMsg);
        Shown.append(QString("%1:%2:%3")
                         .arg(AMsg.Param("DBGID").toString())
                         .arg(AMsg.Param("NodeId").toInt())
                         .arg(AMsg.Param("NavId").toInt()));
    }
    QStringList Shown;
};

// Records the thread that frees the last copy of it.
class TFreeProbe {
public:
    explicit TFreeProbe(std::atomic<QThread*>* AFreedOn) : FSpy(std::make_shared<TSpy>(AFreedOn)) {}

private:
    struct TSpy {
        explicit TSpy(std::atomic<QThread*>* AFreedOn) : FreedOn(AFreedOn) {}
        ~TSpy() { FreedOn->store(QThread::currentThread()); }
        std::atomic<QThread*>* FreedOn;
    };
    std::shared_ptr<TSpy> FSpy;
};

QString Mht(const QString& ABodyText)
{
    return QStringLiteral("MIME-Version: 1.0\r\n"
                          "Content-Type: multipart/related; boundary=\"b1\"\r\n\r\n"
                          "--b1\r\n"
                          "Content-Type: text/html; charset=\"utf-8\"\r\n"
                          "Content-Transfer-Encoding: 8bit\r\n"
                          "Content-Location: file:///page.htm\r\n\r\n"
                          "<html><body><p>%1</p></body></html>\r\n"
                          "--b1--\r\n")
        .arg(ABodyText);
}

}  // namespace

class SearchPanelTest : public ShellTest {
protected:
    void SetUp() override
    {
        ShellTest::SetUp();
        // Web-archive bodies are stored hidden under the default key.
        Keys = std::make_unique<TbwSecVectProvider>(SettingsFilePath());
        AppContext::SetKeyProvider(Keys.get());
        OpenNewNotebase();
        InitEditorDM(true);
        // Typing alone starts nothing unless a test says so.
        SetCfgItem(Nb(), "USR.TSAutoBegin", 0);
        NbGuid = DbGuidStr(Nb());
    }
    void TearDown() override
    {
        if (Hold)
            Hold->Free();
        Form.reset();
        delete Frame;
        Host.reset();
        TSearchEngine::UninitSearchEngine();
        Hold.reset();
        TTesselForm::SetFrameMaker(TTesselForm::nfSearch, nullptr);
        InitEditorDM(false);
        ShellTest::TearDown();
        AppContext::SetKeyProvider(nullptr);
    }

    static TSQLDatabase& Nb() { return *AppContext::MainDB(); }

    TSearchFrame& MakeFrame()
    {
        Host = std::make_unique<QWidget>();
        Host->resize(320, 480);
        Frame = CreateFrameIn<TSearchFrame>(Host.get());
        Frame->SetNavigatorSource([this] { return &Nav; });
        Host->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(Host.get(), WaitGuardMs));
        return *Frame;
    }
    QLineEdit* Box() const { return Frame->findChild<QComboBox*>("cbbSearchText")->lineEdit(); }
    QComboBox* Combo() const { return Frame->findChild<QComboBox*>("cbbSearchText"); }
    QTreeView* List() const { return Frame->findChild<QTreeView*>("vstResult"); }
    QToolButton* Button(const char* AName) const { return Frame->findChild<QToolButton*>(AName); }

    // Replaces the box's text by typing and presses Enter (Ctrl+Enter for a
    // full search); waits until the search issued shows ended: its last hit
    // is in the list.
    void Search(const QString& APattern, bool AFull)
    {
        Type(APattern);
        const int before = Frame->LastSrchCmdId();
        QTest::keyClick(Box(), Qt::Key_Return, AFull ? Qt::ControlModifier : Qt::NoModifier);
        VB_TRY_VERIFY(Frame->LastSrchCmdId() > before);
        VB_TRY_VERIFY_WITH_TIMEOUT(ShowsIdle(), WaitGuardMs);
    }
    bool ShowsIdle() const
    {
        return !Frame->IsSearching() && Button("btnTitleSrch")->text() == "Start Title Search" &&
               Button("btnFullSrch")->text() == "Begin Full Search";
    }
    void Type(const QString& AText)
    {
        Box()->setFocus();
        Box()->selectAll();
        QTest::keyClick(Box(), Qt::Key_Backspace);
        QTest::keyClicks(Box(), AText);
    }

    // The rows of the list as "title|base", group roots with their children
    // indented by ">".
    QStringList Rows(const QModelIndex& AParent = QModelIndex(), const QString& AIndent = QString()) const
    {
        QStringList rows;
        QAbstractItemModel* model = List()->model();
        for (int i = 0; i < model->rowCount(AParent); ++i) {
            const QModelIndex title = model->index(i, 0, AParent);
            rows.append(AIndent + title.data().toString() + "|" + model->index(i, 1, AParent).data().toString());
            rows += Rows(title, AIndent + ">");
        }
        return rows;
    }
    static QStringList Sorted(QStringList AList)
    {
        AList.sort();
        return AList;
    }

    static qint32 AddNode(TSQLDatabase& ADB, qint32 AParent, const QString& ATitle, int AType = 1)
    {
        return qint32(InsertRec(ADB, "TB_KENNODE", "FN_PNODEID;FC_TITLE;FN_NODETYPE", {AParent, ATitle, AType}));
    }
    // A node with a body as the editors store it: rich text in the program's
    // container, packed; a web archive packed and hidden.
    static qint32 AddDoc(TSQLDatabase& ADB, qint32 AParent, const QString& ATitle, int AType, const QString& AText,
                         const QByteArray& APicture = {})
    {
        const qint32 id = AddNode(ADB, AParent, ATitle, AType);
        QByteArray bytes;
        if (AType == 1) {
            TRvContainer doc;
            doc.PlainText = AText;
            doc.Html = "<p>" + AText + "</p>";
            if (!APicture.isEmpty()) {
                doc.PlainText += QChar::ObjectReplacementCharacter;
                doc.Html = "<p>" + AText + "<img src=\"pic1\"/></p>";
                doc.Pictures.append({"pic1", APicture});
            }
            bytes = RvContainerToBytes(doc);
        } else {
            bytes = Mht(AText).toUtf8();
        }
        TbwBlobWriter writer(&ADB, 0, AType == 1 ? pkmDeflate : pkmBoth);
        writer.Write(bytes.constData(), bytes.size());
        writer.OptField().FN_BDT = 1;
        writer.OptField().FC_OWNER = QString("TB_KENNODE.%1.FN_NODEDATA").arg(id);
        writer.CloseBlob();
        ExecSql(ADB, "update TB_KENNODE set FN_NODEDATA=? where FN_NODEID=?", {}, {writer.BlobId(), id});
        return id;
    }
    // A kenbase registered in the notebase and anchored under its root.
    TSQLDatabase& AddKenbase()
    {
        TNotebaseDM* module = TNotebaseDM::Instance();
        module->NewKenbase(Path("kb.tkb"));
        KbGuid = QueryValue(Nb(), "select FG_DBGUID from TB_DBSMRY where FN_KBOWNER=2").toString();
        const qint32 anchor = AddNode(Nb(), 0, "Kenbase anchor", 23);
        ExecSql(Nb(), "update TB_KENNODE set FG_REFDBGUID=? where FN_NODEID=?", {}, {KbGuid, anchor});
        return *module->PrepDocbase(QUuid::fromString(KbGuid))->Docbase();
    }
    static QString BaseName(TSQLDatabase& ADB) { return QueryValue(ADB, "select FC_NAME from TB_DBSMRY where FN_DBSID=1").toString(); }

    // Holds the engine at the start of its next command until freed, so the
    // hits and completions a test posts are the only ones the panel gets.
    struct TEngineHold {
        TEngineHold()
        {
            TSearchEngine::SetCommandHook([this] {
                Entered = true;
                Released.acquire();
                Released.release();
            });
        }
        // The hook stays until the engine is gone: it passes every command once freed.
        ~TEngineHold() { TSearchEngine::SetCommandHook({}); }
        void Free()
        {
            if (!std::exchange(Freed, true))
                Released.release();
        }
        std::atomic<bool> Entered{false};
        QSemaphore Released;
        bool Freed = false;
    };
    // Issues a title search the engine is held at, before it posts anything.
    int IssueHeldTitleSearch(const QString& APattern)
    {
        Hold = std::make_unique<TEngineHold>();
        Type(APattern);
        QTest::keyClick(Box(), Qt::Key_Return);
        EXPECT_TRUE(QTest::qWaitFor([&] { return Hold->Entered.load(); }, WaitGuardMs));
        return Frame->LastSrchCmdId();
    }
    // Hits as the engine posts them to the panel: full events of HitBatchMax
    // hits each, titled "Zqhit <n>" from AFirst on. ABlocks, when given, gets
    // a copy of each event's block of titles: it stays shared as long as an
    // event's hits still wait for their titles.
    void PostHits(int ACmdId, int ABatches, int AFirst = 0, std::vector<QString>* ABlocks = nullptr,
                  int AHitsEach = TSearchEngine::HitBatchMax)
    {
        for (int b = 0; b < ABatches; ++b) {
            THitBatch batch;
            for (int i = 0; i < AHitsEach; ++i) {
                const int n = AFirst + b * AHitsEach + i;
                TSearchResult hit;
                hit.CmdId = ACmdId;
                hit.DBID = QUuid::fromString(NbGuid);
                hit.NodeId = 100000 + n;
                batch.Add(hit, QString("Zqhit %1").arg(n));
            }
            if (ABlocks)
                ABlocks->push_back(batch.Titles);
            std::unique_ptr<TbwMessage> msg = std::make_unique<TSearchResultMsg>(std::move(batch));
            DeliverToWindow(TbwHandle(Frame), msg, true);
        }
    }
    void PostDone(int ACmdId) { SendToWindow(TbwHandle(Frame), AM_SearchDone, 0, true, ACmdId); }
    // Runs AWork once the events posted before it are handled.
    static void PostProbe(QObject* AContext, std::function<void()> AWork)
    {
        QMetaObject::invokeMethod(AContext, std::move(AWork), Qt::QueuedConnection);
    }

    // The real main window shown with its search sheet; AClosed turns true
    // when the window has closed.
    void OpenSearchInMainWindow(bool& AClosed)
    {
        TTesselForm::SetFrameMaker(TTesselForm::nfSearch, MakeSearchFrame);
        Form = std::make_unique<TTesselForm>();
        Form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form.get(), WaitGuardMs));
        QObject::connect(Form.get(), &TTesselForm::Closed, [&AClosed] { AClosed = true; });
        Form->ShowNavSheet(TTesselForm::npSearch);
        Frame = qobject_cast<TSearchFrame*>(Form->NavFrame(TTesselForm::nfSearch));
        ASSERT_NE(Frame, nullptr);
    }

    std::unique_ptr<TEngineHold> Hold;
    std::unique_ptr<TbwSecVectProvider> Keys;
    TNavDouble Nav;
    std::unique_ptr<QWidget> Host;
    TSearchFrame* Frame = nullptr;
    std::unique_ptr<TTesselForm> Form;
    QString NbGuid, KbGuid;
};

TEST_F(SearchPanelTest, FullTextFindsRichTextAndWebArchiveBodiesOfBothBasesAndOpensAHit)
{
    TSQLDatabase& kb = AddKenbase();
    // A picture beside the text, of bytes that do not shrink when packed.
    QByteArray noise(16000, Qt::Uninitialized);
    quint32 seed = 12345;
    for (char& c : noise)
        c = char((seed = seed * 1103515245u + 12345u) >> 24);
    AddDoc(Nb(), 0, "Road note", 1, "a zebra crossing downtown", noise);
    AddDoc(Nb(), 0, "Saved page", 2, "zebra stripes in an archive");
    AddDoc(Nb(), 0, "Other note", 1, "nothing to see");
    const qint32 kbDoc = AddDoc(kb, 0, "Kenbase doc", 1, "one zebra in the kenbase");
    AddDoc(kb, 0, "Kenbase page", 2, "a giraffe");
    const QString nb = BaseName(Nb());
    const QString kbName = BaseName(kb);
    MakeFrame();

    Search("zebra", true);
    EXPECT_EQ(Sorted(Rows()), Sorted({"Road note|" + nb, "Saved page|" + nb, "Kenbase doc|" + kbName}));
    // Include and exclude terms; a web-archive body found in the kenbase.
    Search("+zebra -crossing", true);
    EXPECT_EQ(Sorted(Rows()), Sorted({"Saved page|" + nb, "Kenbase doc|" + kbName}));
    Search("|giraffe |stripes", true);
    EXPECT_EQ(Sorted(Rows()), Sorted({"Saved page|" + nb, "Kenbase page|" + kbName}));
    // The full-text patterns became the recent list, the newest first.
    ASSERT_GE(Combo()->count(), 3);
    EXPECT_EQ(Combo()->itemText(0), "|giraffe |stripes");
    EXPECT_EQ(Combo()->itemText(1), "+zebra -crossing");

    // A double click opens the hit's node through the navigator.
    Search("zebra", true);
    QModelIndex hit;
    for (int i = 0; i < List()->model()->rowCount(); ++i)
        if (List()->model()->index(i, 0).data().toString() == "Kenbase doc")
            hit = List()->model()->index(i, 0);
    ASSERT_TRUE(hit.isValid());
    // Focusing it has the node editor follow shortly; a double click opens
    // the node through the navigator.
    TNodeEditorProbe editor;
    const QPoint at = List()->visualRect(hit).center();
    QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, at);
    const QString node = QString("%1:%2").arg(KbGuid).arg(kbDoc);
    VB_TRY_COMPARE(editor.Shown, QStringList{node + ":2"});
    QTest::mouseDClick(List()->viewport(), Qt::LeftButton, {}, at);
    EXPECT_EQ(Nav.Opened, QStringList{node});
}

TEST_F(SearchPanelTest, TitleAutomaticAndPredefinedSearches)
{
    SetCfgItem(Nb(), "USR.ATSDelay", 500);
    SetCfgItem(Nb(), "USR.TSThreshod", 3);
    const qint32 alpha = AddNode(Nb(), 0, "Alpha Report");
    AddNode(Nb(), alpha, "beta report");
    AddNode(Nb(), 0, "Gamma");
    const qint32 binned = AddNode(Nb(), RecycleBinNodeId, "Binned report");
    const QString nb = BaseName(Nb());
    MakeFrame();
    TBeepCounter beeps;

    // Enter: a title search, one substring without regard to case; hits
    // show the title as written, and it is their tooltip.
    Search("REPORT", false);
    EXPECT_EQ(Sorted(Rows()), Sorted({"Alpha Report|" + nb, "beta report|" + nb, "Binned report|" + nb}));
    EXPECT_EQ(List()->model()->index(0, 0).data(Qt::ToolTipRole), List()->model()->index(0, 0).data());
    // Enter on a "#...#" text is a title search for that very text.
    Search("#With Attachment#", false);
    EXPECT_EQ(Rows(), QStringList{});
    // Enter on blanks only beeps.
    const int issued = Frame->LastSrchCmdId();
    Type("   ");
    QTest::keyClick(Box(), Qt::Key_Return);
    EXPECT_EQ(beeps.Count(), 1);
    QCoreApplication::processEvents();
    EXPECT_EQ(Frame->LastSrchCmdId(), issued);

    // Ctrl+Enter on a predefined search's name: its groups appear at once,
    // the new nodes under "Last Week".
    Search("#Create date#", true);
    const QStringList rows = Rows();
    ASSERT_EQ(rows.mid(0, 1), QStringList{"Last Week|"});
    EXPECT_TRUE(rows.contains(">Alpha Report|" + nb));
    EXPECT_TRUE(rows.contains(">beta report|" + nb));
    EXPECT_FALSE(rows.contains(">Binned report|" + nb));
    EXPECT_TRUE(rows.contains("Over a Year|"));
    // Left on a hit focuses its group; Enter there folds it.
    const QModelIndex lastWeek = List()->model()->index(0, 0);
    // Group roots and hits show their pictures of the node list, and the
    // menu of predefined searches the picture of each search.
    const auto look = [](const QVariant& AIcon) { return AIcon.value<QIcon>().pixmap(16).toImage(); };
    EXPECT_EQ(look(lastWeek.data(Qt::DecorationRole)), look(QVariant::fromValue(Pictures::Node(28))));
    EXPECT_FALSE(look(List()->model()->index(0, 0, lastWeek).data(Qt::DecorationRole)).isNull());
    QStringList pictured;
    for (QAction* item : Frame->findChild<QMenu*>("pmPreDefSrch")->actions())
        if (!item->icon().isNull())
            pictured << item->text();
    EXPECT_EQ(pictured.size(), 5) << pictured.join(',').toStdString();
    List()->expand(lastWeek);
    const QRect firstHit = List()->visualRect(List()->model()->index(0, 0, lastWeek));
    QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, firstHit.center());
    QTest::keyClick(List(), Qt::Key_Left);
    EXPECT_EQ(List()->currentIndex().data().toString(), "Last Week");
    QTest::keyClick(List(), Qt::Key_Return);
    EXPECT_FALSE(List()->isExpanded(List()->currentIndex()));
    // An unknown predefined search issues nothing.
    const int before = Frame->LastSrchCmdId();
    Type("#No such search#");
    QTest::keyClick(Box(), Qt::Key_Return, Qt::ControlModifier);
    QCoreApplication::processEvents();
    EXPECT_EQ(Frame->LastSrchCmdId(), before);

    // The current tree below the recycle bin: refused with a notice.
    SetCfgItem(Nb(), "USR.FSNodeScope", 1);
    Frame->LoadSaveSrchCfg(true);
    Nav.FocusedGuid = NbGuid;
    Nav.FocusedId = binned;
    const int boxes = Boxes.Count();
    Type("report");
    QTest::keyClick(Box(), Qt::Key_Return, Qt::ControlModifier);
    ASSERT_TRUE(Boxes.CameAfter(boxes));
    EXPECT_EQ(Boxes.Count(), boxes + 1);
    EXPECT_EQ(Frame->LastSrchCmdId(), before);
    // The current tree from a node: the node and its subtree only.
    Nav.FocusedId = alpha;
    Search("report", true);
    EXPECT_EQ(Sorted(Rows()), Sorted({"Alpha Report|" + nb, "beta report|" + nb}));

    // The automatic title search starts after the delay once the threshold
    // is reached; falling below it clears the list.
    SetCfgItem(Nb(), "USR.TSAutoBegin", 1);
    Frame->LoadSaveSrchCfg(true);
    Type("gam");
    VB_TRY_COMPARE(Rows(), QStringList{"Gamma|" + nb});
    QTest::keyClick(Box(), Qt::Key_Backspace);
    EXPECT_EQ(Rows(), QStringList{});
}

TEST_F(SearchPanelTest, ManyHitsListInOrderAndRatingsWithoutAGroupStayOnTop)
{
    const QString nb = BaseName(Nb());
    QStringList titleRows;
    // Ratings: one 3, then more 7s than one event carries; only 1 to 5 have
    // a group.
    QStringList ratedRows{"One Point|", "Two Points|", "Three Points|", ">Rated three|" + nb, "Four Points|",
                          "Five Points|"};
    Nb().TransactionBegin();
    for (int i = 0; i < 600; ++i) {
        const QString title = QString("Zqnote %1").arg(i, 4, 10, QChar('0'));
        AddNode(Nb(), 0, title);
        titleRows.append(title + "|" + nb);
    }
    InsertRec(Nb(), "TB_KENUSAGE", "FG_DBGUID;FN_NODEID;FN_VALUE", {NbGuid.toUpper(), AddNode(Nb(), 0, "Rated three"), 3});
    for (int i = 0; i < TSearchEngine::HitBatchFirst + 40; ++i) {
        const QString title = QString("Rated seven %1").arg(i, 3, 10, QChar('0'));
        InsertRec(Nb(), "TB_KENUSAGE", "FG_DBGUID;FN_NODEID;FN_VALUE", {NbGuid.toUpper(), AddNode(Nb(), 0, title), 7});
        ratedRows.append(title + "|" + nb);
    }
    Nb().Commit();
    MakeFrame();

    // The hits come in several events; the list keeps their order.
    Search("zqnote", false);
    EXPECT_EQ(Rows(), titleRows);
    // A hit at the top level is never taken for a group root, also when
    // later hits of its rating arrive in another event.
    Search("#Ken Value#", true);
    const QStringList rows = Rows();
    EXPECT_EQ(rows.size(), ratedRows.size());
    EXPECT_EQ(rows, ratedRows);
}

// A million hits held the window's thread for a third of a second while they
// were freed, at the next search and at the exit: a long list is freed on a
// thread of its own, when it is cleared and when the panel goes.
TEST_F(SearchPanelTest, ALongHitListIsFreedOffTheWindowsThread)
{
    Nb().TransactionBegin();
    for (size_t i = 0; i < TSearchFrame::HitsFreedAsideFrom; ++i)
        AddNode(Nb(), 0, QString("Zqlong %1").arg(i));
    Nb().Commit();
    for (const bool cleared : {true, false}) {
        SCOPED_TRACE(cleared ? "the list cleared" : "the panel freed");
        MakeFrame();
        Search("zqlong", false);
        ASSERT_EQ(List()->model()->rowCount(), int(TSearchFrame::HitsFreedAsideFrom));
        // Rides on a hit, in a cell no column shows, and tells on which
        // thread the hit was freed.
        std::atomic<QThread*> freedOn{nullptr};
        auto* model = static_cast<TbwTreeModel*>(List()->model());
        model->NodeOf(model->index(0, 0))->Cells.append(QVariant::fromValue(TFreeProbe(&freedOn)));
        if (cleared) {
            Frame->findChild<QAction*>("actClearResult")->trigger();
            EXPECT_EQ(List()->model()->rowCount(), 0);
        } else {
            delete Frame;
            Frame = nullptr;
        }
        VB_TRY_VERIFY(freedOn.load() != nullptr);
        EXPECT_NE(freedOn.load(), QThread::currentThread());
        // The rest of the list is freed before the test ends.
        EXPECT_TRUE(TSearchEngine::AwaitCacheRelease(QDeadlineTimer(WaitGuardMs)));
        delete Frame;
        Frame = nullptr;
        Host.reset();
    }
}

// A search hitting a million nodes held the window for seconds while its
// hits went into the list: the engine's full events, many queued back to
// back, went in whole in one pass of the event loop. They go in a slice at a
// time, in order, the window taking keys and timers between; a new search
// drops the hits still waiting.
TEST_F(SearchPanelTest, ALongRunOfHitsGoesIntoTheListASliceAtATime)
{
    AddNode(Nb(), 0, "Zqslice first");
    MakeFrame();
    Search("zqslice", false);
    QAbstractItemModel* model = List()->model();
    ASSERT_EQ(model->rowCount(), 1);
    const int cmd = IssueHeldTitleSearch("zqslice");
    ASSERT_EQ(model->rowCount(), 0);
    const int batches = 24;
    const int total = batches * TSearchEngine::HitBatchMax;
    std::vector<QString> blocks;
    PostHits(cmd, batches, 0, &blocks);
    // A key typed behind the queued events, and a 0 ms timer, take the
    // list's length when they are served; the key also counts the events
    // whose titles are made by then. Taking an event makes none: making
    // the titles of all the events that came in one turn held the window.
    int atKey = -1;
    long titledAtKey = -1;
    QObject context;
    QObject::connect(Box(), &QLineEdit::textEdited, &context, [&] {
        atKey = model->rowCount();
        titledAtKey = std::count_if(blocks.begin(), blocks.end(), [](const QString& B) { return B.isDetached(); });
    });
    QCoreApplication::postEvent(Box(), new QKeyEvent(QEvent::KeyPress, Qt::Key_X, Qt::NoModifier, "x"));
    std::set<int> seen;
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] { seen.insert(model->rowCount()); });
    ticker.start();
    // The view lays the whole list out again after each insertion: what the
    // insertions cost it is the sum of the list's lengths after each. Hits
    // going in a slice at a time cost it the square of the list's length.
    qint64 relaidRows = 0;
    QObject::connect(model, &QAbstractItemModel::rowsInserted, &context,
                     [&] { relaidRows += model->rowCount(); });
    // No end comes behind the hits (the engine is held): the last go in all
    // the same.
    VB_TRY_COMPARE(model->rowCount(), total);
    ticker.stop();
    EXPECT_GE(atKey, 0);
    EXPECT_LE(atKey, int(TSearchFrame::HitsPerSlice));
    EXPECT_LE(titledAtKey, 1);
    EXPECT_TRUE(Box()->text().endsWith('x'));
    // The timer came round between the insertions, not once all were in.
    seen.erase(total);
    EXPECT_GE(int(seen.size()), 4);
    EXPECT_LE(relaidRows, qint64(2) * TSearchFrame::ListGrowthDivisor * total);
    // A slow search hands over the few hits it found in a while: they go
    // into a long list while the engine still searches.
    const int few = 7;
    PostHits(cmd, 1, total, nullptr, few);
    VB_TRY_COMPARE(model->rowCount(), total + few);
    EXPECT_EQ(model->index(total + few - 1, 0).data().toString(), QString("Zqhit %1").arg(total + few - 1));
    for (const int i : {0, TSearchEngine::HitBatchMax - 1, TSearchEngine::HitBatchMax, total - 1}) {
        EXPECT_EQ(model->index(i, 0).data().toString(), QString("Zqhit %1").arg(i));
        // The view lays the long list out without asking each hit for children.
        EXPECT_TRUE(model->index(i, 0).flags() & Qt::ItemNeverHasChildren);
    }

    // A new search behind hits still waiting drops them (it stops the held
    // command first); the held command's own hit and end come after it and
    // belong to an older command.
    PostHits(cmd, 4, total + few);
    Type("zqslice");
    QTest::keyClick(Box(), Qt::Key_Return);
    Hold->Free();
    VB_TRY_VERIFY(Frame->LastSrchCmdId() > cmd && ShowsIdle());
    EXPECT_EQ(Rows(), QStringList{"Zqslice first|" + BaseName(Nb())});
}

// The end of a search shows once its last hit is in the list; the engine is
// done by then, so nothing waits for the hits. A stop drops the hits of the
// stopped command that still wait.
TEST_F(SearchPanelTest, TheEndShowsAfterTheLastHitAndAStopDropsTheWaitingHits)
{
    MakeFrame();
    QAbstractItemModel* model = List()->model();
    QToolButton* button = Button("btnTitleSrch");
    int cmd = IssueHeldTitleSearch("zqend");
    const int total = 6 * TSearchEngine::HitBatchMax;
    PostHits(cmd, 6);
    PostDone(cmd);
    int rowsAtEnd = -1;
    QObject context;
    QObject::connect(Frame->findChild<QAction*>("actTitleSrch"), &QAction::changed, &context, [&] {
        if (button->text() == "Start Title Search" && rowsAtEnd < 0)
            rowsAtEnd = model->rowCount();
    });
    int rowsBehind = -1;
    std::string captionBehind;
    bool searchingBehind = true;
    PostProbe(Frame, [&] {
        rowsBehind = model->rowCount();
        captionBehind = button->text().toStdString();
        searchingBehind = Frame->IsSearching();
    });
    VB_TRY_VERIFY(rowsAtEnd >= 0);
    EXPECT_LT(rowsBehind, total);
    EXPECT_EQ(captionBehind, "Stop Title Search");
    EXPECT_FALSE(searchingBehind);
    EXPECT_EQ(rowsAtEnd, total);
    EXPECT_EQ(model->rowCount(), total);

    // A new search, stopped with its button while its hits go in.
    Type("zqstop");
    QTest::keyClick(Box(), Qt::Key_Return);
    VB_TRY_COMPARE(Frame->LastSrchCmdId(), cmd + 1);
    cmd = Frame->LastSrchCmdId();
    PostHits(cmd, 6);
    int rowsAtStop = -1;
    PostProbe(Frame, [&] {
        rowsAtStop = model->rowCount();
        QTest::mouseClick(button, Qt::LeftButton, {}, QPoint(5, 5));
    });
    VB_TRY_VERIFY(rowsAtStop >= 0);
    EXPECT_EQ(Frame->LastSrchCmdId(), cmd + 1);
    EXPECT_GT(rowsAtStop, 0);
    EXPECT_LT(rowsAtStop, total);
    Hold->Free();
    VB_TRY_COMPARE(button->text(), QString("Start Title Search"));
    EXPECT_EQ(model->rowCount(), rowsAtStop);
}

TEST_F(SearchPanelTest, StopInTheMiddleOfAFullSearch)
{
    Nb().TransactionBegin();
    for (int i = 0; i < 40; ++i)
        AddDoc(Nb(), 0, QString("Note %1").arg(i), 2, QString("word %1").arg(i));
    Nb().Commit();
    MakeFrame();
    TConverterDouble converter;
    Frame->SetTextConverter(&converter);
    QString captionWhileStopping;
    bool searchingWhileStopping = false;
    converter.OnRequest = [&] {
        if (converter.Requests != 1)
            return;
        // The full button shows "Stop Full Search" while the search runs.
        QTest::mouseClick(Button("btnFullSrch"), Qt::LeftButton, {}, QPoint(5, 5));
        captionWhileStopping = Button("btnFullSrch")->text();
        searchingWhileStopping = Frame->IsSearching();
    };
    Type("word");
    QTest::keyClick(Box(), Qt::Key_Return, Qt::ControlModifier);
    VB_TRY_COMPARE(Frame->LastSrchCmdId(), 2);
    VB_TRY_VERIFY_WITH_TIMEOUT(!Frame->IsSearching(), WaitGuardMs);
    // The stop took a command number of its own and showed the stop state
    // until its completion arrived.
    EXPECT_EQ(captionWhileStopping, "Stop Full Search");
    EXPECT_TRUE(searchingWhileStopping);
    EXPECT_EQ(Button("btnFullSrch")->text(), "Begin Full Search");
    // Requests of the stopped command are not answered any more.
    EXPECT_EQ(converter.Requests, 1);
    EXPECT_LT(Rows().size(), 40);
}

TEST_F(SearchPanelTest, RecentPatternsAreReadAndTheSectionRewritten)
{
    {
        TbwIniFile ini(SettingsFilePath());
        ini.WriteString("COMMON", "Keep", "me");
        for (int i = 0; i < 20; ++i)
            ini.WriteString("MRS", i == 7 ? QString("Odd") : QString("SRH%1").arg(i), QString("p%1").arg(i));
        ini.UpdateFile();
    }
    MakeFrame();
    ASSERT_EQ(Combo()->count(), 20);
    EXPECT_EQ(Combo()->itemText(7), "p7");
    // A known pattern in other case moves to the top; a new one goes on top.
    Search("P3", true);
    Search("fresh", true);
    EXPECT_EQ(Combo()->itemText(0), "fresh");
    EXPECT_EQ(Combo()->itemText(1), "p3");
    EXPECT_EQ(Combo()->count(), 21);
    delete Frame;
    Frame = nullptr;

    TbwIniFile ini(SettingsFilePath());
    QStringList expected;
    for (int i = 0; i < 16; ++i)
        expected.append(QString("SRH%1").arg(i));
    EXPECT_EQ(ini.ReadSection("MRS"), expected);
    QStringList values;
    for (const QString& key : expected)
        values.append(ini.ReadString("MRS", key));
    EXPECT_EQ(values, (QStringList{"fresh", "p3", "p0", "p1", "p2", "p4", "p5", "p6", "p7", "p8", "p9", "p10", "p11",
                                   "p12", "p13", "p14"}));
    EXPECT_EQ(ini.ReadString("COMMON", "Keep"), "me");
}

TEST_F(SearchPanelTest, ClosingTheMainWindowWhileASearchRuns)
{
    for (int i = 0; i < 20; ++i)
        AddDoc(Nb(), 0, QString("Note %1").arg(i), 2, QString("word %1").arg(i));
    SetCfgItem(Nb(), "USR.TSAutoBegin", 1);
    bool closed = false;
    ASSERT_NO_FATAL_FAILURE(OpenSearchInMainWindow(closed));
    TConverterDouble converter;
    Frame->SetTextConverter(&converter);
    bool firstClose = true;
    converter.OnRequest = [&] {
        if (converter.Requests == 1)
            firstClose = Form->close();
    };
    Type("word");
    QTest::keyClick(Box(), Qt::Key_Return, Qt::ControlModifier);
    VB_TRY_COMPARE(converter.Requests, 1);
    // Refused: the search was told to stop and the close comes again later.
    EXPECT_FALSE(firstClose);
    EXPECT_EQ(Frame->LastSrchCmdId(), 2);
    VB_TRY_VERIFY_WITH_TIMEOUT(closed, WaitGuardMs);
    // Re-posted every 500 ms until the search has stopped: how many times
    // depends on how quickly it stops on a busy machine, never past the tenth.
    EXPECT_GE(Form->ExitAppCount(), 2);
    EXPECT_LE(Form->ExitAppCount(), 10);
    // The engine is gone and the changed settings are in the notebase: the
    // full search switched the automatic title search off.
    EXPECT_EQ(TSearchEngine::SrchEng(false), nullptr);
    EXPECT_EQ(GetCfgItem(Nb(), "USR.TSAutoBegin").toInt(), 0);
    Frame = nullptr;  // the window owns it
}

// Hits still going into the list when the window closes: the engine is done
// with them, so the close goes through at the first attempt.
TEST_F(SearchPanelTest, ClosingWhileTheLastHitsGoInClosesAtOnce)
{
    bool closed = false;
    ASSERT_NO_FATAL_FAILURE(OpenSearchInMainWindow(closed));
    const int cmd = IssueHeldTitleSearch("zqclose");
    const int total = 8 * TSearchEngine::HitBatchMax;
    PostHits(cmd, 8);
    PostDone(cmd);
    int rowsAtClose = -1;
    bool closedAtOnce = false;
    PostProbe(Form.get(), [&] {
        rowsAtClose = List()->model()->rowCount();
        Hold->Free();
        closedAtOnce = Form->close();
    });
    VB_TRY_VERIFY(closed);
    EXPECT_LT(rowsAtClose, total);
    EXPECT_TRUE(closedAtOnce);
    EXPECT_EQ(Form->ExitAppCount(), 1);
    Frame = nullptr;  // the window owns it
}

TEST(SearchPatterns, TrimPredefinedNamesCaptionsAndDelays)
{
    EXPECT_EQ(SearchPatterns::TrimSpaces("  a b \t "), "a b \t");
    struct Case {
        const char* Text;
        bool Predefined;
        const char* Name;
    };
    const Case cases[] = {{"#Create date#", true, "Create date"}, {"##", true, ""}, {"#", false, ""},
                          {"#open", false, ""},                   {"plain", false, ""}};
    for (const Case& c : cases) {
        QString name;
        EXPECT_EQ(SearchPatterns::PredefinedName(c.Text, name), c.Predefined) << c.Text;
        EXPECT_EQ(name, c.Predefined ? QString(c.Name) : QString()) << c.Text;
    }
    EXPECT_EQ(SearchPatterns::CaptionKey("Ken Value(rating)"), "Ken Value");
    EXPECT_EQ(SearchPatterns::CaptionKey("With Attachment"), "With Attachment");
    EXPECT_EQ(SearchPatterns::DelayCaption(500, "Second(s)"), "0.50 Second(s)");
    EXPECT_EQ(SearchPatterns::DelayCaption(2500, "Second(s)"), "2.50 Second(s)");
}

TEST_F(SearchPanelTest, StoredSettingsOutOfRangeAndTheDelayMenu)
{
    struct Case {
        const char* Item;
        int Value;
    };
    for (const Case& c : {Case{"USR.TSThreshod", 6}, Case{"USR.FSFieldScope", 0}, Case{"USR.FSNodeScope", 4}}) {
        TSrchCfg good;
        good.FieldScope = good.NodeScope = 3;
        good.Save(Nb());
        SetCfgItem(Nb(), c.Item, c.Value);
        EXPECT_THROW(TSrchCfg::Load(Nb()), EbwException) << c.Item;
    }
    TSrchCfg cfg;
    cfg.FieldScope = 2;
    cfg.NodeScope = 1;
    cfg.AtsDelay = 700;
    cfg.Save(Nb());
    MakeFrame();
    // A delay of no item checks none; choosing one is saved with the engine.
    auto* menu = Frame->findChild<QMenu*>("pmTitleSrch");
    emit menu->aboutToShow();
    QStringList captions;
    QAction* oneSecond = nullptr;
    for (QAction* a : menu->actions())
        if (a->text().endsWith("Second(s)")) {
            captions.append(a->text());
            EXPECT_FALSE(a->isChecked());
            if (a->text().startsWith("1.00"))
                oneSecond = a;
        }
    EXPECT_EQ(captions, (QStringList{"0.50 Second(s)", "1.00 Second(s)", "1.50 Second(s)", "2.00 Second(s)",
                                     "2.50 Second(s)"}));
    ASSERT_NE(oneSecond, nullptr);
    oneSecond->trigger();
    Frame->findChild<QAction*>("actBoth")->trigger();
    Frame->UninitSrchEng();
    const TSrchCfg saved = TSrchCfg::Load(Nb());
    EXPECT_EQ(saved.AtsDelay, 1000);
    EXPECT_EQ(saved.FieldScope, 3);
    EXPECT_EQ(saved.NodeScope, 1);
}

TEST_F(SearchPanelTest, TitleGarbageIsDeletedUpToTheReportedId)
{
    for (int i = 0; i < 3; ++i)
        InsertRec(Nb(), "TB_GARBAGE", "FC_GBGTYPE;FN_ROWID", {"TITLE_TEXT", i + 100});
    InsertRec(Nb(), "TB_GARBAGE", "FC_GBGTYPE;FN_ROWID", {"OTHER", 7});
    const qint64 second = QueryValue(Nb(), "select min(FN_GBGID)+1 from TB_GARBAGE where FC_GBGTYPE='TITLE_TEXT'").toLongLong();
    MakeFrame();
    TGenMessage msg;
    msg.Init(AM_TitleGarbage, {"DBID", "MaxGBGID"}, {NbGuid, second});
    msg.GmToTarget(QStringLiteral("SearchFrame"), true);
    VB_TRY_COMPARE(QueryValue(Nb(), "select count(*) from TB_GARBAGE where FC_GBGTYPE='TITLE_TEXT'").toInt(), 1);
    EXPECT_EQ(QueryValue(Nb(), "select count(*) from TB_GARBAGE where FC_GBGTYPE='OTHER'").toInt(), 1);
}
