// The node property editor driven as a person would: AM_EditNode as the
// navigator posts it, typing into the pages, the tab strip, the icon picker;
// then the rows of the notebase and its kenbases.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QButtonGroup>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSet>
#include <QStackedWidget>
#include <QTabBar>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <functional>

#include "support/GuiTry.h"
#include "common/app/bwAppContext.h"
#include "common/base/bwDynVars.h"
#include "common/doc/bwRvContainer.h"
#include "common/msg/bwAppMsgs.h"
#include "common/msg/bwGenMsg.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/ui/pictures/bwPictures.h"
#include "common/util/bwSysStr.h"
#include <sqlite3.h>

#include "editor/attach/ui/tsAttachFrame.h"
#include "editor/framework/ui/tsEditorDM.h"
#include "editor/framework/ui/tsNodeSubFrame.h"
#include "editor/nodeedit/ui/tsMiniRVEdtr.h"
#include "editor/nodeedit/ui/tsNodeEdtr.h"
#include "editor/nodeedit/ui/tsNodeIconFm.h"
#include "editor/richtext/ui/tsRichViewEdit.h"
#include "editor/richtext/ui/tsRvfDocES.h"
#include "editor/richtext/ui/tsRvfEditorFrame.h"
#include "store/notebase/tsDbIdentity.h"
#include "store/notebase/tsNotebaseDM.h"
#include "store/schema/tsBaseTemplate.h"
#include "support/TestSupport.h"

namespace {

// Stands in for the main window: records the field changes it is told of
// and answers whether a content tab shows a node.
class TMainProbe : public TbwMsgHost<QObject> {
public:
    // Drives the node property editor through the same messages and input that the navigator and a
    // user produce, then checks the rows it leaves in the notebase and in registered kenbases.
    // NodeEditorTest opens a fresh notebase in a temporary home, puts it and a TMainProbe in the
    // application context, and hosts the editor in an active window. Its helpers post AM_EditNode,
    // type into line edits and mini rich editors, click tabs and pick types through the combo
    // popup. TMainProbe collects AM_FieldChanged notices and answers AM_NodeOpenQuery with 0 only
    // for ShownNode, so a test can see which fields were announced and pretend a content tab shows
    // a node. Message boxes are answered and counted by TMsgBoxAnswerer.
    void WndProc(TbwMessage& AMsg) override
    {
        if (AMsg.MsgId == AM_FieldChanged) {
            TDynVars change;
            for (const char* name : {"DBGID", "NodeId", "FieldName", "NewValue", "Sender"})
                change.SetValue(QLatin1String(name), AMsg.Param(QLatin1String(name)));
            Changes << change;
        } else if (AMsg.MsgId == AM_NodeOpenQuery) {
            AMsg.Result = AMsg.Param("NodeId").toInt() == ShownNode ? 0 : 1;
        } else {
            DefaultHandler(AMsg);
        }
    }
    QStringList ChangedFields() const
    {
        QStringList names;
        for (const TDynVars& change : Changes)
            names << change.Value("FieldName").toString();
        return names;
    }
    QList<TDynVars> Changes;
    qint32 ShownNode = 0;
};

class NodeEditorTest : public ::testing::Test {
protected:
    // The notebase and the probe main form go into AppContext before the editor is made. The
    // window must be active because QTest key events go to the focused widget.
    void SetUp() override
    {
        Module = std::make_unique<TNotebaseDM>();
        Module->SetPasswordIterations(1000);
        Module->OpenNotebase(Home.FilePath("nb.tnb"), "pw", true);
        AppContext::SetNotebaseDM(Module.get());
        AppContext::SetMainForm(&Main);
        auto* box = new QVBoxLayout(&Window);
        Editor = new TKenNodeEditor(&Window);
        box->addWidget(Editor);
        Window.resize(420, 420);
        Window.show();
        Window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&Window, WaitGuardMs));
    }
    // The editor is deleted while its notebase is still open and in the context; the context is
    // cleared before the notebase is released.
    void TearDown() override
    {
        delete Editor;
        AppContext::SetMainForm(nullptr);
        AppContext::SetNotebaseDM(nullptr);
        Module.reset();
    }

    TSQLDatabase& NB() { return *Module->Docbase(); }
    // The braced, upper-case GUID is the form the messages carry as DBGID and the form the tests
    // look up in TB_KENUSAGE.
    QString NbGuid() const { return Module->DBGuid().toString(QUuid::WithBraces).toUpper(); }
    // Sibling orders run 100, 200, 300 across every node made in a test, so each new node sorts
    // after the earlier ones; ABase picks another docbase.
    qint32 Node(qint32 AParent, const QString& ATitle, int AType = 1, TDocbaseDM* ABase = nullptr)
    {
        TDocbaseDM* base = ABase ? ABase : Module.get();
        return base->NewKenNode(AParent, 100 * ++FOrder, ATitle, AType);
    }
    static QVariant Value(TSQLDatabase& ADB, const QString& ASql, const QVariantList& AValues = {})
    {
        return TSQLDataBaseHelper::QueryValue(ADB, ASql, {}, AValues);
    }
    // No row and an SQL NULL both read as 0, so an unset blob column and a missing usage row look
    // the same.
    static qint64 Int(TSQLDatabase& ADB, const QString& ASql, const QVariantList& AValues = {})
    {
        const QVariant v = Value(ADB, ASql, AValues);
        return (!v.isValid() || SqlIsNull(v)) ? 0 : v.toLongLong();
    }
    // AColumn is spliced into the SQL while the node id is bound; the notebase is read unless
    // another docbase is given.
    QString NodeText(qint32 ANode, const char* AColumn, TSQLDatabase* ADB = nullptr)
    {
        return Value(ADB ? *ADB : NB(), QStringLiteral("select %1 from TB_KENNODE where FN_NODEID=?").arg(AColumn),
                     {ANode})
            .toString();
    }
    qint64 NodeInt(qint32 ANode, const char* AColumn, TSQLDatabase* ADB = nullptr)
    {
        return Int(ADB ? *ADB : NB(), QStringLiteral("select %1 from TB_KENNODE where FN_NODEID=?").arg(AColumn),
                   {ANode});
    }
    static QString BlobText(TSQLDatabase& ADB, qint64 ABlobId) { return RvContainerPlainText(ReadBodyBytes(ADB, ABlobId)); }

    // The navigator's request to show a node (NodeId 0: only save).
    void PostEditNode(const QString& ABase, qint32 ANode, int ANavId = 1)
    {
        TGenMessage msg;
        msg.Init(AM_EditNode, {"DBGID", "NodeId", "NavId"}, {ABase, ANode, ANavId});
        msg.GmToTarget(QStringLiteral("KenNodeEditor"), true);
    }
    // Waits until the editor reports the node, then lets queued follow-up work run once.
    void Show(qint32 ANode, const QString& ABase = QString())
    {
        PostEditNode(ABase.isEmpty() ? NbGuid() : ABase, ANode);
        VB_TRY_COMPARE_WITH_TIMEOUT(Editor->CurNodeId(), ANode, WaitGuardMs);
        QTest::qWait(0);
    }
    // A missing child fails the test with its name but still returns null.
    template <class T>
    T* Find(const char* AName)
    {
        T* found = Editor->findChild<T*>(QLatin1String(AName));
        EXPECT_NE(found, nullptr) << AName;
        return found;
    }
    // Replaces an edit's text as typed, ending with Enter.
    void TypeInto(const char* AEdit, const QString& AText)
    {
        auto* edit = Find<QLineEdit>(AEdit);
        edit->setFocus();
        edit->selectAll();
        // Backspace is pressed only when there is text to remove, so an empty AText clears the
        // field and Enter then commits the empty value.
        if (!edit->text().isEmpty())
            QTest::keyClick(edit, Qt::Key_Backspace);
        QTest::keyClicks(edit, AText);
        QTest::keyClick(edit, Qt::Key_Return);
    }
    void ClickTab(int APage)
    {
        QTabBar* tabs = Editor->TabStrip();
        // Clicks the centre of the tab as a user would, so the editor's own tab handling runs
        // rather than only a page switch.
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(APage).center());
        VB_TRY_COMPARE(Editor->CurrentPage(), APage);
        // The page's content arrives with the reload the click posts.
        QTest::qWait(0);
        QCoreApplication::processEvents();
    }
    // Any page other than keyword and digest maps to the postil editor.
    TMiniRVEditor* Mini(int APage)
    {
        return APage == TKenNodeEditor::pgKeyword  ? Editor->KeywordEditor()
               : APage == TKenNodeEditor::pgDigest ? Editor->DigestEditor()
                                                    : Editor->PostilEditor();
    }
    void TypeIntoMini(int APage, const QString& AText)
    {
        // The mini editor may appear or reload after a tab switch, so this retries until it exists
        // and a node is shown.
        VB_TRY_VERIFY(Mini(APage) && Editor->CurNodeId() != 0);
        QCoreApplication::processEvents();
        TMiniRVEditor* mini = Mini(APage);
        mini->RichViewEdit1()->setFocus();
        QTest::keyClick(mini->RichViewEdit1(), Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(mini->RichViewEdit1(), AText);
    }
    void PickType(int AType)
    {
        auto* combo = Find<QComboBox>("cbxNodeType");
        const int row = combo->findData(AType);
        ASSERT_GE(row, 0) << AType;
        combo->setFocus();
        // The choice is made through the popup and Return, the way a user's choice arrives, rather
        // than by setting the index in code. Waiting for the popup to close lets the choice settle
        // before the test goes on.
        combo->showPopup();
        QAbstractItemView* view = combo->view();
        VB_TRY_VERIFY(view->isVisible());
        view->setCurrentIndex(combo->model()->index(row, 0));
        QTest::keyClick(view, Qt::Key_Return);
        VB_TRY_VERIFY(!view->isVisible());
    }
    // A kenbase registered in the notebase, with one node made before.
    QString MakeKenbase(bool AReadOnly, qint32& ANode)
    {
        const QString file = Home.FilePath("kb.tkb");
        CreateBaseFromTemplate(TBaseTemplate::Kenbase, file);
        QString guid;
        {
            TSQLDatabase db(file);
            TDynVars id = NewIdentity(false, "kb", QUuid::createUuid());
            id.SetValue("FC_FLAG", QString::fromLatin1(SKenbaseFlag));
            RegisterSelf(db, id, false);
            guid = TSQLDataBaseHelper::DbGuidStr(db);
            TSQLDataBaseHelper::ExecSql(db, "insert into TB_KENNODE (FN_PNODEID, FN_SIBORD, FC_TITLE, FN_NODETYPE, "
                                            "FN_ICONINDEX) values (0, 100, 'ken', 1, 1)");
            // The one inserted node has the largest id.
            ANode = qint32(Int(db, "select max(FN_NODEID) from TB_KENNODE"));
        }
        Module->RegisterKenbase(file, AReadOnly);
        return guid;
    }

    // Declared first, the temporary home is destroyed last, after every other member that may hold
    // files in it.
    TTempHome Home;
    std::unique_ptr<TNotebaseDM> Module;
    TMainProbe Main;
    QWidget Window;
    TKenNodeEditor* Editor = nullptr;
    TMsgBoxAnswerer Boxes;
    // The counter behind Node's sibling orders.
    int FOrder = 0;
};

TEST_F(NodeEditorTest, BasePageFieldsEndInTheirRowsAndOnlyShownFieldsAreAnnounced)
{
    const qint32 node = Node(0, "old");
    Show(node);
    EXPECT_EQ(Find<QLineEdit>("edtTitle")->text(), "old");

    TypeInto("edtTitle", "new title");
    // The title is written at once, and told to the main window later.
    VB_TRY_COMPARE(NodeText(node, "FC_TITLE"), QString("new title"));
    TypeInto("edtRemark", "a remark");
    VB_TRY_COMPARE(NodeText(node, "FC_REMARK"), QString("a remark"));
    TypeInto("edtAuthor", "Ann");
    TypeInto("edtPointer", "a book");
    QCoreApplication::processEvents();
    // Author and source are not written on Enter; they wait for the node's save.
    EXPECT_TRUE(NodeText(node, "FC_AUTHOR").isEmpty());
    // The save-only request of the navigator writes the rest and keeps the node.
    PostEditNode(NbGuid(), 0);
    VB_TRY_COMPARE(NodeText(node, "FC_AUTHOR"), QString("Ann"));
    EXPECT_EQ(NodeText(node, "FC_SOURCE"), "a book");
    // The save-only request leaves the same node shown.
    EXPECT_EQ(Editor->CurNodeId(), node);

    // Only title and remark were announced; the author and source edits raised no AM_FieldChanged.
    VB_TRY_COMPARE(Main.Changes.size(), 2);
    EXPECT_EQ(Main.ChangedFields(), QStringList({"FC_TITLE", "FC_REMARK"}));
    const TDynVars& change = Main.Changes.first();
    EXPECT_EQ(change.Value("DBGID").toString(), NbGuid());
    EXPECT_EQ(change.Value("NodeId").toInt(), node);
    EXPECT_EQ(change.Value("NewValue").toString(), "new title");
    // Changes are attributed to the node editor by its sender name.
    EXPECT_EQ(change.Value("Sender").toString(), "NodeEdtr");
}

TEST_F(NodeEditorTest, AnUnknownNodeIsRefusedAndLeavesNoNodeShown)
{
    Show(Node(0, "a"));
    // 99999 is no node, so the request throws, and the editor is left with no node shown and empty
    // fields.
    EXPECT_THROW(Editor->SendEditNode(Module->DBGuid(), 99999, 1, false), EVerifyException);
    EXPECT_EQ(Editor->CurNodeId(), 0);
    EXPECT_TRUE(Find<QLineEdit>("edtTitle")->text().isEmpty());
}

// Keyword, digest and postil: a text typed into a node that has none makes a
// blob owned by the column, whose id lands there; a second edit updates it.
TEST_F(NodeEditorTest, RichFieldPagesSaveNewBlobsIntoTheirColumns)
{
    struct TCase {
        int Page;
        const char* Column;
        bool Usage;
    };
    // Postil is a usage field: its blob id lives in TB_KENUSAGE under this notebase's GUID, not in
    // the node row.
    const TCase cases[] = {{TKenNodeEditor::pgKeyword, "FN_KEYWORD", false},
                           {TKenNodeEditor::pgDigest, "FN_DIGEST", false},
                           {TKenNodeEditor::pgPostil, "FN_POSTIL", true}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Column);
        const qint32 node = Node(0, "n");
        Show(node);
        ClickTab(c.Page);
        TypeIntoMini(c.Page, "hello");
        // Choosing another page saves the shown node and reloads it.
        ClickTab(TKenNodeEditor::pgValue);
        auto blobId = [&] {
            return c.Usage ? Int(NB(), "select FN_POSTIL from TB_KENUSAGE where FG_DBGUID=? and FN_NODEID=?",
                                 {NbGuid(), node})
                           : NodeInt(node, c.Column);
        };
        // The save may finish after the click, so this waits for the id to appear.
        VB_TRY_VERIFY(blobId() != 0);
        const qint64 first = blobId();
        EXPECT_EQ(BlobText(NB(), first).trimmed(), "hello");
        const QString owner = Value(NB(), "select FC_OWNER from TB_BLOB where FN_BLOBID=?", {first}).toString();
        // The owner string ends in the column name, in the table.node.column form.
        EXPECT_TRUE(owner.endsWith(QLatin1String(".") + c.Column)) << owner.toStdString();

        ClickTab(c.Page);
        TypeIntoMini(c.Page, " again");
        ClickTab(TKenNodeEditor::pgValue);
        VB_TRY_COMPARE(BlobText(NB(), first).trimmed(), QString("hello again"));
        // The second edit rewrote the same blob rather than making a new one.
        EXPECT_EQ(blobId(), first);
        // Going back to the base page makes the next case start from there.
        ClickTab(TKenNodeEditor::pgBase);
    }
}

TEST_F(NodeEditorTest, SavedDigestRaisesItsVersionForTheSearchCache)
{
    const qint32 node = Node(0, "n");
    // The digest version is read through VW_NODEVER.
    auto digestVer = [&] { return Int(NB(), "select FN_DIGESTVER from VW_NODEVER where FN_NODEID=?", {node}); };
    Show(node);
    ClickTab(TKenNodeEditor::pgDigest);
    TypeIntoMini(TKenNodeEditor::pgDigest, "first");
    ClickTab(TKenNodeEditor::pgValue);
    // The first save gives a positive version, and the second must raise it.
    VB_TRY_VERIFY(digestVer() > 0);
    const qint64 before = digestVer();
    ClickTab(TKenNodeEditor::pgDigest);
    TypeIntoMini(TKenNodeEditor::pgDigest, " second");
    // Showing another node saves the shown one first.
    Show(Node(0, "other"));
    EXPECT_GT(digestVer(), before);
    EXPECT_EQ(BlobText(NB(), NodeInt(node, "FN_DIGEST")).trimmed(), "first second");
}

TEST_F(NodeEditorTest, UnchangedEmptyRichFieldsWriteNothing)
{
    const qint32 node = Node(0, "n");
    const qint64 blobs = Int(NB(), "select count(*) from TB_BLOB");
    Show(node);
    // Opening each rich page without typing must leave no blob and no usage row once the node is
    // left.
    for (int page : {TKenNodeEditor::pgKeyword, TKenNodeEditor::pgDigest, TKenNodeEditor::pgPostil})
        ClickTab(page);
    Show(Node(0, "other"));
    EXPECT_EQ(Int(NB(), "select count(*) from TB_BLOB"), blobs);
    EXPECT_EQ(Int(NB(), "select count(*) from TB_KENUSAGE"), 0);
}

TEST_F(NodeEditorTest, RatingAndTagsGoToTheUsageRowAndEmptyRowsGoAtClose)
{
    const qint32 node = Node(0, "n");
    const qint32 plain = Node(0, "untouched");
    Show(node);
    ClickTab(TKenNodeEditor::pgValue);
    // A rating of 3 and two tags are given, then saved by showing another node.
    QTest::mouseClick(Find<QRadioButton>("rbValue3"), Qt::LeftButton);
    TypeInto("edtTag", "food;art");
    Show(plain);
    auto usage = [&](const char* AColumn, qint32 ANode) {
        return Value(NB(), QStringLiteral("select %1 from TB_KENUSAGE where FG_DBGUID=? and FN_NODEID=?").arg(AColumn),
                     {NbGuid(), ANode});
    };
    EXPECT_EQ(usage("FN_VALUE", node).toInt(), 3);
    // Tags are stored as ids and read back as names.
    EXPECT_EQ(TSQLDataBaseHelper::TagIdsToNames(NB(), usage("FC_KENTAG", node).toString()), "food;art");
    // A node without a usage row shows no rating and no tags.
    EXPECT_EQ(Find<QRadioButton>("rbValue0")->isChecked(), true);
    EXPECT_TRUE(Find<QLineEdit>("edtTag")->text().isEmpty());

    // No rating stores NULL; with no tags the row holds nothing and goes at close.
    Show(node);
    EXPECT_TRUE(Find<QRadioButton>("rbValue3")->isChecked());
    // Clearing the rating and the tags leaves a usage row that holds nothing; it stays in the
    // table until the notebase closes.
    QTest::mouseClick(Find<QRadioButton>("rbValue0"), Qt::LeftButton);
    TypeInto("edtTag", "");
    Show(plain);
    EXPECT_TRUE(SqlIsNull(usage("FN_VALUE", node)));
    EXPECT_EQ(Int(NB(), "select count(*) from TB_KENUSAGE"), 1);
    // Closing deletes the empty usage rows and clears the shown node.
    EXPECT_TRUE(Editor->CloseNoteBase());
    EXPECT_EQ(Int(NB(), "select count(*) from TB_KENUSAGE"), 0);
    EXPECT_EQ(Editor->CurNodeId(), 0);
}

TEST_F(NodeEditorTest, ADeletedTagLeavesTheListAtTheNextSave)
{
    const qint32 node = Node(0, "n");
    // The usage row holds ids for "keep" and "gone", and then the "gone" tag itself is deleted.
    const QString ids = TSQLDataBaseHelper::TagNamesToIds(NB(), "keep;gone", true);
    TSQLDataBaseHelper::ExecSql(NB(), "insert into TB_KENUSAGE (FG_DBGUID, FN_NODEID, FC_KENTAG) values (?, ?, ?)",
                                {}, {NbGuid(), node, ids});
    TSQLDataBaseHelper::ExecSql(NB(), "delete from TB_KENTAG where FC_NAME='gone'");
    Show(node);
    ClickTab(TKenNodeEditor::pgValue);
    // The tag line shows only the tags that still exist.
    EXPECT_EQ(Find<QLineEdit>("edtTag")->text(), "keep");
    Show(Node(0, "other"));
    const QString kept = Value(NB(), "select FC_KENTAG from TB_KENUSAGE where FN_NODEID=?", {node}).toString();
    // The save made by the next Show writes back only the id of "keep".
    EXPECT_EQ(kept, TSQLDataBaseHelper::TagNamesToIds(NB(), "keep", false));
}

TEST_F(NodeEditorTest, ReadOnlyNodesLockTheirOwnDataButNotAlwaysTheUsersData)
{
    qint32 kenNode = 0;
    const QString kenbase = MakeKenbase(true, kenNode);
    // A child of node -95, the node the cases below call the recycle bin.
    const qint32 binned = Node(-95, "in the bin");
    const qint32 ordinary = Node(0, "ordinary");
    struct TCase {
        const char* Name;
        QString Base;
        qint32 Node;
        bool OwnReadOnly;
        bool UsageReadOnly;
    };
    // OwnReadOnly covers title, type, icon and rich fields, while UsageReadOnly covers tags and
    // rating. Only the node below the bin locks both. The bin, the temporary room and the
    // read-only kenbase node still leave usage data editable.
    const TCase cases[] = {{"ordinary", NbGuid(), ordinary, false, false},
                           {"recycle bin", NbGuid(), -95, true, false},
                           {"temporary room", NbGuid(), -90, true, false},
                           {"below the bin", NbGuid(), binned, true, true},
                           {"read-only kenbase", kenbase, kenNode, true, false}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Show(c.Node, c.Base);
        EXPECT_EQ(Editor->ReadOnly(), c.OwnReadOnly);
        EXPECT_EQ(Find<QLineEdit>("edtTitle")->isReadOnly(), c.OwnReadOnly);
        EXPECT_EQ(Find<QComboBox>("cbxNodeType")->isEnabled(), !c.OwnReadOnly);
        EXPECT_EQ(Find<QToolButton>("btnIcon")->isEnabled(), !c.OwnReadOnly);
        ClickTab(TKenNodeEditor::pgKeyword);
        EXPECT_EQ(Editor->KeywordEditor()->RichViewEdit1()->isReadOnly(), c.OwnReadOnly);
        ClickTab(TKenNodeEditor::pgValue);
        EXPECT_EQ(Find<QLineEdit>("edtTag")->isReadOnly(), c.UsageReadOnly);
        EXPECT_EQ(Find<QRadioButton>("rbValue2")->isEnabled(), !c.UsageReadOnly);
        ClickTab(TKenNodeEditor::pgBase);
    }
    // In the read-only kenbase the rating is still the user's to give.
    Show(kenNode, kenbase);
    // The title is read from the kenbase's own file, through its prepared docbase.
    const QString title = NodeText(kenNode, "FC_TITLE", Module->PrepDocbase(QUuid::fromString(kenbase))->Docbase());
    TypeInto("edtTitle", "changed");
    ClickTab(TKenNodeEditor::pgValue);
    QTest::mouseClick(Find<QRadioButton>("rbValue5"), Qt::LeftButton);
    // Leaving the node saves it. The read-only title stays unchanged in the kenbase, while rating
    // 5 lands in the notebase's usage row under the kenbase's GUID.
    Show(ordinary);
    EXPECT_EQ(NodeText(kenNode, "FC_TITLE", Module->PrepDocbase(QUuid::fromString(kenbase))->Docbase()), title);
    EXPECT_EQ(Int(NB(), "select FN_VALUE from TB_KENUSAGE where FG_DBGUID=? and FN_NODEID=?", {kenbase, kenNode}), 5);
}

TEST_F(NodeEditorTest, NodeTypeChangesOnlyForABodilessClosedNodeToADocumentType)
{
    const qint32 node = Node(0, "n");
    Show(node);
    // A new type-1 node starts with icon 1, which is type 1's default.
    ASSERT_EQ(NodeInt(node, "FN_ICONINDEX"), 1);
    // Accepted: the icon follows, being the old type's default.
    PickType(2);
    VB_TRY_COMPARE(NodeInt(node, "FN_NODETYPE"), 2);
    VB_TRY_COMPARE(NodeInt(node, "FN_ICONINDEX"), 2);
    VB_TRY_VERIFY(Main.ChangedFields().contains("FN_NODETYPE"));
    EXPECT_EQ(Boxes.Count(), 0);

    // Refused: not a document type.
    PickType(17);
    ASSERT_EQ(Boxes.Count(), 1);
    EXPECT_TRUE(Boxes.Boxes().last().Text.contains("InvalidType")) << Boxes.Boxes().last().Text.toStdString();
    // The refused choice puts the combo back to the stored type.
    EXPECT_EQ(Find<QComboBox>("cbxNodeType")->currentData().toInt(), 2);

    // Refused: a content tab shows the node.
    Main.ShownNode = node;
    // The probe answers AM_NodeOpenQuery with 0 for ShownNode, which the editor reports as
    // HasBody.
    PickType(1);
    ASSERT_EQ(Boxes.Count(), 2);
    EXPECT_TRUE(Boxes.Boxes().last().Text.contains("HasBody"));
    Main.ShownNode = 0;

    // Refused: the node has a body.
    const qint32 withBody = Node(0, "body");
    // Setting FN_NODEDATA to 1 gives the node a body.
    TSQLDataBaseHelper::ExecSql(NB(), "update TB_KENNODE set FN_NODEDATA=1 where FN_NODEID=?", {}, {withBody});
    Show(withBody);
    PickType(3);
    ASSERT_EQ(Boxes.Count(), 3);
    EXPECT_TRUE(Boxes.Boxes().last().Text.contains("HasBody"));
    Show(node);
    // Only the accepted change reached the rows.
    EXPECT_EQ(NodeInt(node, "FN_NODETYPE"), 2);
    EXPECT_EQ(NodeInt(withBody, "FN_NODETYPE"), 1);
}

TEST_F(NodeEditorTest, IconPickerChoosesTheNodeIcon)
{
    // Without a node the picker is refused.
    QTest::mouseClick(Find<QToolButton>("btnIcon"), Qt::LeftButton);
    ASSERT_EQ(Boxes.Count(), 1);
    EXPECT_TRUE(Boxes.Boxes().first().Text.contains("SelNodeFirst"));

    const qint32 node = Node(0, "n");
    Show(node);
    int preselected = -1;
    bool okBefore = true;
    // The callback replaces the dialog's modal run, and the previous runner is restored after the
    // click.
    auto previous = TQuarnForm::SetModalRunner([&](TQuarnForm* AForm) {
        auto* form = qobject_cast<TNodeIconForm*>(AForm);
        EXPECT_NE(form, nullptr);
        form->show();
        QListWidget* list = form->IconList();
        // Every picture of the node list, each unlike the others, its index
        // as hint, in cells of 32 x 32.
        EXPECT_EQ(list->count(), Pictures::NodeCount());
        EXPECT_EQ(list->iconSize(), QSize(32, 32));
        QSet<QByteArray> looks;
        for (int i = 0; i < list->count(); ++i) {
            EXPECT_EQ(list->item(i)->toolTip(), QString::number(i));
            const QImage look = list->item(i)->icon().pixmap(32).toImage();
            // The raw pixel bytes of each icon go into a set, and a set as large as the list means
            // no two icons look alike.
            looks.insert(QByteArray(reinterpret_cast<const char*>(look.constBits()), look.sizeInBytes()));
        }
        EXPECT_EQ(looks.size(), list->count());
        // The row selected when the dialog opens, checked below against the node's icon 1.
        preselected = list->currentRow();
        list->clearSelection();
        // Read after the selection is cleared: OK must be disabled while nothing is chosen.
        okBefore = form->findChild<QPushButton*>("btnOk")->isEnabled();
        QListWidgetItem* item = list->item(7);
        const QRect rect = list->visualItemRect(item);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
        // A click selects item 7 and the double click accepts the dialog, whose result becomes the
        // modal result.
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, rect.center());
        return form->result();
    });
    QTest::mouseClick(Find<QToolButton>("btnIcon"), Qt::LeftButton);
    TQuarnForm::SetModalRunner(previous);
    EXPECT_EQ(preselected, 1);
    EXPECT_FALSE(okBefore);
    // Accepting writes icon 7, announces FN_ICONINDEX and shows the new picture on the button.
    VB_TRY_COMPARE(NodeInt(node, "FN_ICONINDEX"), 7);
    VB_TRY_VERIFY(Main.ChangedFields().contains("FN_ICONINDEX"));
    EXPECT_EQ(Find<QToolButton>("btnIcon")->icon().pixmap(16).toImage(), Pictures::Node(7).pixmap(16).toImage());
    // The type list shows each type with its own picture.
    auto* types = Find<QComboBox>("cbxNodeType");
    ASSERT_GT(types->count(), 3);
    // Distinct pixmap cache keys show that each type has its own picture.
    QSet<qint64> typePictures;
    for (int i = 0; i < types->count(); ++i)
        typePictures.insert(types->itemIcon(i).cacheKey());
    EXPECT_EQ(typePictures.size(), types->count());
}

TEST_F(NodeEditorTest, CapturedTextGoesToTheNamedProperty)
{
    const qint32 node = Node(0, "n");
    Show(node);
    auto extText = [&](const char* AWhere, const QString& AText) {
        TGenMessage msg;
        // AM_ExtTextTo carries the docbase as an object, the node, the target property in Where,
        // and the text.
        msg.Init(AM_ExtTextTo, {"DocbaseDM", "NodeId", "Where", "Text"},
                 {VarFromObject(Module.get()), node, QString::fromLatin1(AWhere), AText});
        msg.GmToTarget(QStringLiteral("KenNodeEditor"), true);
    };
    // Title text is written straight to the row.
    extText("Title", "captured");
    VB_TRY_COMPARE(NodeText(node, "FC_TITLE"), QString("captured"));
    // Tag text switches to the value page and fills the tag line.
    extText("Tag", "food");
    VB_TRY_COMPARE(Editor->CurrentPage(), int(TKenNodeEditor::pgValue));
    auto* tags = Find<QLineEdit>("edtTag");
    VB_TRY_COMPARE(tags->text(), QString("food"));
    tags->setText("food;art");
    // "Food" is already in the list when compared without case, so it is skipped; "Music" is
    // appended.
    extText("Tag", "Food");
    extText("Tag", "Music");
    VB_TRY_COMPARE(tags->text(), QString("food;art;Music"));
    // Keyword text goes into the keyword editor and is stored when another node is shown.
    extText("Keyword", "a word");
    VB_TRY_VERIFY(Editor->KeywordEditor() && Editor->KeywordEditor()->RichViewEdit1()->toPlainText() == "a word");
    Show(Node(0, "other"));
    EXPECT_EQ(BlobText(NB(), NodeInt(node, "FN_KEYWORD")).trimmed(), "a word");
    EXPECT_EQ(TSQLDataBaseHelper::TagIdsToNames(
                  NB(), Value(NB(), "select FC_KENTAG from TB_KENUSAGE where FN_NODEID=?", {node}).toString()),
              "food;art;Music");
    // Text for another node than the shown one is refused.
    Show(node);
    TGenMessage wrong;
    wrong.Init(AM_ExtTextTo, {"DocbaseDM", "NodeId", "Where", "Text"},
               {VarFromObject(Module.get()), node + 100, QString("Title"), QString("x")});
    // Sent straight to the editor, the message with a node id other than the shown one throws to
    // the caller.
    EXPECT_THROW(wrong.GmToTarget(Editor, false), EVerifyException);
}

TEST_F(NodeEditorTest, ATitleEditedInTheTreeIsWrittenByTheEditor)
{
    const qint32 shown = Node(0, "shown");
    const qint32 renamed = Node(0, "renamed");
    Show(shown);
    TGenMessage msg;
    msg.Init(AM_FieldChanged, {"DBGID", "NodeId", "FieldName", "NewValue", "Sender"},
             {NbGuid(), renamed, QString("FC_TITLE"), QString("from tree"), QString("NavTree")});
    // A title changed in the tree for a node other than the shown one is written, and the editor
    // moves to that node.
    msg.GmToTarget(Editor, true);
    VB_TRY_COMPARE(NodeText(renamed, "FC_TITLE"), QString("from tree"));
    EXPECT_EQ(Editor->CurNodeId(), renamed);
    EXPECT_EQ(Find<QLineEdit>("edtTitle")->text(), "from tree");
    // Only the editable columns may be named.
    TGenMessage bad;
    bad.Init(AM_FieldChanged, {"DBGID", "NodeId", "FieldName", "NewValue", "Sender"},
             {NbGuid(), renamed, QString("FN_PNODEID"), 5, QString("NavTree")});
    // FN_PNODEID is not an editable column, so the request throws and the parent stays 0.
    EXPECT_THROW(bad.GmToTarget(Editor, false), EVerifyException);
    EXPECT_EQ(NodeInt(renamed, "FN_PNODEID"), 0);
}

// The base stamps a node's update time on every write to its row: after
// each change the editor writes, "Last Update" shows the time the base holds.
TEST_F(NodeEditorTest, LastUpdateShowsTheStoredTimeAfterEveryChange)
{
    const QString old = QStringLiteral("2001-02-03 04:05:06");
    // The content tabs beside the editor.
    TEditorDM editors;
    // A stacked site with one placeholder page hosts the content tabs.
    auto* site = new QStackedWidget;
    site->addWidget(new QWidget);
    Window.layout()->addWidget(site);
    editors.SetEditorSite(site);
    RegisterRvfEditorFrame();
    // Declared after the editor module, the guard runs first at scope end and closes every tab
    // while the module still exists.
    const auto closeTabs = qScopeGuard([&] { editors.CloseAllEdtrSheet(); });
    qint32 node = 0;
    const auto fromTree = [&] {
        TGenMessage msg;
        msg.Init(AM_FieldChanged, {"DBGID", "NodeId", "FieldName", "NewValue", "Sender"},
                 {NbGuid(), node, QString("FC_TITLE"), QString("from tree"), QString("NavTree")});
        msg.GmToTarget(Editor, true);
    };
    const auto icon = [&] {
        TGenMessage msg;
        msg.Init(AM_SetNodeIcon, {"IconIndex"}, {7});
        msg.GmToTarget(Editor, true);
    };
    // Each case changes the node in a different way: typed fields, the save-only request, the icon
    // message, a tree edit, a first keyword blob, and a first body saved from a content tab.
    const struct {
        const char* Name;
        std::function<void()> Change;
    } cases[] = {
        {"title", [&] { TypeInto("edtTitle", "renamed"); }},
        {"remark", [&] { TypeInto("edtRemark", "a remark"); }},
        {"author, saved with the node", [&] { TypeInto("edtAuthor", "Ann"); PostEditNode(NbGuid(), 0); }},
        {"icon", icon},
        {"title edited in the tree", fromTree},
        {"a first keyword, saved with the node",
         [&] {
             ClickTab(TKenNodeEditor::pgKeyword);
             TypeIntoMini(TKenNodeEditor::pgKeyword, "kw");
             PostEditNode(NbGuid(), 0);
         }},
        {"a first body, saved in its tab", [&] {
             // Opened as the navigator opens a node without a body yet.
             auto* sheet = static_cast<TRvfDocES*>(editors.NewSheet(1));
             sheet->OpenContent2(Module.get(), MakeOwnerStr("TB_KENNODE", node, "FN_NODEDATA"));
             sheet->SetReadOnly(false);
             editors.SetActiveSheet(sheet);
             sheet->RichViewEdit1()->setFocus();
             QTest::keyClicks(sheet->RichViewEdit1(), "body");
             sheet->SaveContent();
         }},
    };
    const auto stored = [&] {
        return Value(NB(), "select FD_UPDATION from TB_KENNODE where FN_NODEID=?", {node})
            .toDateTime()
            .toString("yyyy-MM-dd hh:mm:ss");
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A fresh node for each case, so every case starts from the old stamp.
        node = Node(0, "n");
        // A node last changed long ago (the journal's version moves too, so
        // the update trigger leaves the time as written).
        TSQLDataBaseHelper::ExecSql(NB(), "update TB_KENNODE set FD_UPDATION=?, FN_ALTVER=FN_ALTVER+1 where FN_NODEID=?",
                                    {}, {old, node});
        ASSERT_EQ(stored(), old);
        Show(node);
        // The line shows the time in the same format the stored helper builds, so the two compare
        // as text.
        auto* shown = Find<QLineEdit>("edtUpdation");
        ASSERT_EQ(shown->text(), old);
        c.Change();
        // Lets the queued saves and reloads finish before the row and the line are compared.
        SettleQueuedWork();
        EXPECT_NE(stored(), old);
        // The shown time must equal the stored one, not just differ from the old one.
        EXPECT_EQ(shown->text(), stored());
        ClickTab(TKenNodeEditor::pgBase);
    }
}

TEST_F(NodeEditorTest, AKeywordFollowsItsNodeToAnotherBase)
{
    qint32 kenNode = 0;
    const QString kenbase = MakeKenbase(false, kenNode);
    TDocbaseDM* kb = Module->PrepDocbase(QUuid::fromString(kenbase));
    const qint32 node = Node(0, "moving");
    Show(node);
    ClickTab(TKenNodeEditor::pgKeyword);
    TypeIntoMini(TKenNodeEditor::pgKeyword, "first");
    ClickTab(TKenNodeEditor::pgValue);
    VB_TRY_VERIFY(NodeInt(node, "FN_KEYWORD") != 0);
    ClickTab(TKenNodeEditor::pgKeyword);
    // The node moves to the kenbase (its keyword blob copied along).
    const qint32 moved = kb->MoveNodeInfo2(Module.get(), node, 0, 1000);
    TGenMessage msg;
    // AM_NodeRelocated tells the editor the node's old and new base and id, so the open keyword
    // text follows the node.
    msg.Init(AM_NodeRelocated, {"OldDBGID", "OldNodeId", "NewDBGID", "NewNodeId"}, {NbGuid(), node, kenbase, moved});
    msg.GmToTarget(Editor, false);
    // Text typed after the move joins the copied keyword.
    TypeIntoMini(TKenNodeEditor::pgKeyword, " then");
    // The save-only request for the kenbase writes the keyword into the moved node there.
    PostEditNode(kenbase, 0);
    // The blob id comes from the kenbase's own row, and its text holds both parts.
    const qint64 blob = NodeInt(moved, "FN_KEYWORD", kb->Docbase());
    ASSERT_NE(blob, 0);
    VB_TRY_COMPARE(BlobText(*kb->Docbase(), blob).trimmed(), QString("first then"));
}

TEST_F(NodeEditorTest, TagsAndAnAttachmentAddedTogetherAreBothStoredForOtherConnections)
{
    // The attachments frame maker is cleared and its old value kept; RegisterAttachFrame installs
    // the attach frame, and both are restored at the end.
    const TNodeSubFrame::TMaker previous = TNodeSubFrame::RegisterMaker(nsfAttachments, {});
    RegisterAttachFrame();
    const QString file = Home.FilePath("seeds.txt");
    WriteWholeFile(file, QByteArray("sow in spring\n").repeated(20));
    // The file dialog is replaced by a callback that returns the seed file.
    const auto prevFiles = TAttachFrame::SetOpenFilesAsker([&](QWidget*) { return QStringList{file}; });
    const qint32 node = Node(0, "Tools");
    const qint32 other = Node(0, "Other");
    Show(node);
    ClickTab(TKenNodeEditor::pgValue);
    TypeInto("edtTag", "garden");
    ClickTab(TKenNodeEditor::pgAttach);
    // Loading adds an attachment to the shown node; it and the earlier tag are both saved when
    // another node is shown.
    QTest::mouseClick(Editor->findChild<QAbstractButton*>("btnLoadFrFile"), Qt::LeftButton);
    Show(other);
    // A second, read-only connection sees only committed data, so the attachment blob and the tag
    // must both be written to the file.
    TSQLDatabase reader(Home.FilePath("nb.tnb"), SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, QString());
    // Exactly one blob of that kind names the node in FN_INT1.
    EXPECT_EQ(Int(reader, "select count(*) from TB_BLOB where FN_BDT=10 and FN_INT1=?", {node}), 1);
    EXPECT_EQ(TSQLDataBaseHelper::TagIdsToNames(reader, Value(reader, "select FC_KENTAG from TB_KENUSAGE where FN_NODEID=?", {node}).toString()), "garden");
    // Restores the file dialog and the previous maker so later tests see the usual frames.
    TAttachFrame::SetOpenFilesAsker(prevFiles);
    TNodeSubFrame::RegisterMaker(nsfAttachments, previous);
}

} // namespace
