// Opening, saving and locking document bodies through an editor sheet.

#include <gtest/gtest.h>

#include <QTest>

#include "support/GuiTry.h"
#include "common/base/bwMlsText.h"
#include "common/msg/bwAppMsgs.h"
#include "common/msg/bwGenMsg.h"
#include "common/util/bwSysStr.h"
#include "editor/framework/tsEditorBody.h"
#include "store/tst_docbase_fixture.h"
#include "support/TestSupport.h"
#include "tst_editor_doubles.h"

namespace {

// Fixture for one node of the test base. SetUp names the node's body column as the owner and puts
// a fresh type 1 text sheet on a shown page stack. The helpers read back blob rows, the node's
// body link and its update history.
class EditorBody : public TDocbaseFixture {
protected:
    void SetUp() override
    {
        TDocbaseFixture::SetUp();
        FNode = Node(0, 1);
        // The owner has the form table.node.column. OpenContent2 accepts only the node table's
        // body column, as the refusal test below shows.
        FOwner = MakeOwnerStr(QStringLiteral("TB_KENNODE"), FNode, QStringLiteral("FN_NODEDATA"));
        // The page stack must be the parent: a sheet made on a plain widget fails verification in
        // the module tests.
        FSheet = new TTextSheet(&FPages, 1);
        FSheet->setObjectName(QStringLiteral("doc"));
        FPages.show();
        // GEditorCalls is one global list shared by every test, so anything left by an earlier
        // test is dropped here.
        GEditorCalls.clear();
    }

    void Type(const QString& AText)
    {
        // Focus first, then real key events. The text arrives as typing does, so it marks the
        // document modified and is ignored while the control is read-only.
        FSheet->Edit()->setFocus();
        QTest::keyClicks(FSheet->Edit(), AText);
    }
    qint64 BlobRows() { return Int("select count(*) from TB_BLOB"); }
    qint64 NodeData() { return Int("select FN_NODEDATA from TB_KENNODE where FN_NODEID=?", {FNode}); }
    // Counts the node's update records with remark 'U'. Used to show that later saves leave the
    // node row alone.
    qint64 NodeUpdates()
    {
        return Int("select count(*) from TB_ALTVER where FC_OWNER=? and FC_REMARK='U'",
                   {QStringLiteral("TB_KENNODE.%1").arg(FNode)});
    }
    // A body row owned by FOwner, written directly (as by an earlier save
    // whose id never reached the node).
    qint64 StoreRaw(const QByteArray& AData)
    {
        // Blob id 0 makes a new row. The node's FN_NODEDATA is not set, so the row can be found
        // only through its owner.
        return StoreBodyBlob(DB(), 0, FOwner, pkmDeflate,
                             [&](TbwBlobWriter& AWriter) { AWriter.Write(AData.constData(), AData.size()); });
    }

    // Parent of FSheet, so destroying the fixture frees the sheet as a Qt child.
    QStackedWidget FPages;
    TTextSheet* FSheet = nullptr;
    qint32 FNode = 0;
    QString FOwner;
};

TEST_F(EditorBody, NewBodyIsWrittenOnceWithItsOwnerAndThenUpdatedInPlace)
{
    // No body row exists for the owner yet, so the sheet opens empty. Its blob id is 0, its node
    // id comes from the owner string, and the owner is kept for the first save.
    FSheet->OpenContent2(FDM.get(), FOwner);
    FSheet->SetReadOnly(false);
    EXPECT_EQ(FSheet->NodeId(), FNode);
    EXPECT_EQ(FSheet->BlobId(), 0);
    EXPECT_EQ(FSheet->BlobOwner(), FOwner);

    const qint64 rowsBefore = BlobRows();
    // An unmodified sheet is not written: no row, no link on the node, and SaveToDB is never
    // called.
    FSheet->SaveContent(); // nothing typed yet
    EXPECT_EQ(BlobRows(), rowsBefore);
    EXPECT_EQ(NodeData(), 0);
    EXPECT_TRUE(GEditorCalls.isEmpty());

    Type(QStringLiteral("first"));
    // The first save makes one row carrying the owner and FN_BDT=1, and stores its id in the
    // node's body column.
    FSheet->SaveContent();
    ASSERT_EQ(BlobRows(), rowsBefore + 1);
    const qint64 blobId = FSheet->BlobId();
    ASSERT_NE(blobId, 0);
    EXPECT_EQ(NodeData(), blobId);
    EXPECT_EQ(Int("select count(*) from TB_BLOB where FN_BLOBID=? and FC_OWNER=? and FN_BDT=1", {blobId, FOwner}), 1);
    EXPECT_FALSE(FSheet->Modified());

    const qint64 nodeUpdates = NodeUpdates();
    // Later saves rewrite the same row in place. The id and row count stay the same, and the node
    // gets no new update record.
    Type(QStringLiteral(" second"));
    FSheet->SaveContent();
    EXPECT_EQ(FSheet->BlobId(), blobId);
    EXPECT_EQ(BlobRows(), rowsBefore + 1);
    EXPECT_EQ(NodeUpdates(), nodeUpdates) << "the owner column is written only on the first save";

    // Reopened by blob id, the sheet shows what was saved last.
    TTextSheet other(&FPages, 1);
    // Opening by node and blob id carries no owner string.
    other.OpenContent(FDM.get(), FNode, NodeData());
    EXPECT_EQ(other.Edit()->toPlainText(), QStringLiteral("first second"));
    EXPECT_TRUE(other.BlobOwner().isEmpty());
}

TEST_F(EditorBody, OwnerWithAnEarlierBodyOpensThatRow)
{
    // A row written under the owner but never linked to the node.
    const qint64 blobId = StoreRaw(QByteArray(TTextSheet::Magic) + "kept");
    ASSERT_EQ(NodeData(), 0);

    // OpenContent2 finds that row through its owner and loads it, even though the node's column
    // still holds 0.
    FSheet->OpenContent2(FDM.get(), FOwner);
    EXPECT_EQ(FSheet->BlobId(), blobId);
    EXPECT_EQ(FSheet->Edit()->toPlainText(), QStringLiteral("kept"));

    // A save goes to that row; the node's column is left to whoever links it.
    FSheet->SetReadOnly(false);
    Type(QStringLiteral("!"));
    const qint64 rows = BlobRows();
    // The save rewrites the row that was found instead of making a new one.
    FSheet->SaveContent();
    EXPECT_EQ(FSheet->BlobId(), blobId);
    EXPECT_EQ(BlobRows(), rows);
}

TEST_F(EditorBody, OwnerStringsOutsideTheBodyColumnAreRefusedBeforeAnythingChanges)
{
    struct TCase {
        const char* Owner;
        bool ConvertError; // else a verify failure
    };
    // Three well-formed parts that name any column other than the body column fail verification.
    // Strings whose node part cannot be read as a number fail conversion first.
    const TCase cases[] = {
        {"TB_KENNODE.%1.FC_TITLE", false}, // a real column, not a body column
        {"TB_KENNODE.%1.FN_DIGEST", false},
        {"TB_BLOB.%1.FC_OWNER", false},
        {"TB_KENNODE.%1.FN_NODEDATA.X", false}, // a fourth part
        {"TB_KENNODE.%1.FN_NODEDATA;--", false},
        {"TB_KENNODE", true},
        {"TB_KENNODE.%1", true},
        {"TB_KENNODE..FN_NODEDATA", true},
        {"TB_KENNODE.x%1.FN_NODEDATA", true},
    };
    for (const TCase& c : cases) {
        const QString owner = QString::fromLatin1(c.Owner).replace(QStringLiteral("%1"), QString::number(FNode));
        SCOPED_TRACE(owner.toStdString());
        if (c.ConvertError)
            EXPECT_THROW(FSheet->OpenContent2(FDM.get(), owner), EConvertError);
        else
            EXPECT_THROW(FSheet->OpenContent2(FDM.get(), owner), EVerifyException);
        // After each refusal the sheet holds neither the module nor the owner, so the check runs
        // before anything is set.
        EXPECT_EQ(FSheet->DocbaseDM(), nullptr);
        EXPECT_TRUE(FSheet->BlobOwner().isEmpty());
        // AssignBodyOwner refuses every one of these strings as well.
        EXPECT_THROW(AssignBodyOwner(DB(), owner, 7), EbwException);
    }
    // The node's title and digest columns are unchanged, so no refused string led to a write.
    EXPECT_EQ(TSQLDataBaseHelper::QueryValue(DB(), "select FC_TITLE from TB_KENNODE where FN_NODEID=?", {}, {FNode}),
              QVariant(QStringLiteral("n")));
    EXPECT_EQ(Int("select count(*) from TB_KENNODE where FN_DIGEST is not null"), 0);

    // Both arguments are required.
    EXPECT_THROW(FSheet->OpenContent2(nullptr, FOwner), EVerifyException);
    EXPECT_THROW(FSheet->OpenContent2(FDM.get(), QString()), EVerifyException);
    EXPECT_THROW(FSheet->OpenContent(nullptr, FNode, 1), EVerifyException);
}

TEST_F(EditorBody, NodeIdIsTheTextBetweenTheFirstTwoDots)
{
    // The id may be signed, and parts after the second dot are ignored. An empty string, a missing
    // dot, an empty middle or a middle with a space all throw EConvertError.
    EXPECT_EQ(OwnerStrNodeId(QStringLiteral("TB_KENNODE.42.FN_NODEDATA")), 42);
    EXPECT_EQ(OwnerStrNodeId(QStringLiteral("TB_KENNODE.-95.FN_NODEDATA")), -95);
    EXPECT_EQ(OwnerStrNodeId(QStringLiteral("A.7.B.C")), 7);
    for (const char* bad : {"", "TB_KENNODE", "TB_KENNODE.42", "A..B", "A.4 2.B"})
        EXPECT_THROW(OwnerStrNodeId(QString::fromLatin1(bad)), EConvertError) << bad;
}

TEST_F(EditorBody, BodyThatFailsToLoadStaysReadOnlyAndIsNeverWrittenOver)
{
    const QByteArray foreign = "a body of another kind";
    // Data without the text prefix, so LoadFromDB throws.
    const qint64 blobId = StoreRaw(foreign);
    const QVariant stored =
        TSQLDataBaseHelper::QueryValue(DB(), "select FL_DATA from TB_BLOB where FN_BLOBID=?", {}, {blobId});

    // The failed load leaves the body locked and the sheet read-only.
    EXPECT_THROW(FSheet->OpenContent(FDM.get(), FNode, blobId), EbwException);
    EXPECT_TRUE(FSheet->BodyLocked());
    EXPECT_TRUE(FSheet->ReadOnly());

    // The navigator grants editing afterwards; the sheet keeps refusing it.
    FSheet->SetReadOnly(false);
    // SetReadOnly(false) has no effect while the lock holds, and the sheet also refuses to be
    // replaced.
    EXPECT_TRUE(FSheet->ReadOnly());
    EXPECT_FALSE(FSheet->CanReplaceCurDoc());
    Type(QStringLiteral("typed"));
    // Typed keys are dropped. The editor stays empty because LoadFromDB cleared it before failing.
    EXPECT_TRUE(FSheet->Edit()->toPlainText().isEmpty());

    // Even a control changed behind the sheet's back is not saved.
    FSheet->Edit()->insertPlainText(QStringLiteral("overwrite"));
    // insertPlainText bypasses the control's read-only state and sets the modified flag. Even so,
    // SaveContent skips SaveToDB and the stored bytes are unchanged.
    ASSERT_TRUE(FSheet->Modified());
    FSheet->SaveContent();
    EXPECT_TRUE(GEditorCalls.isEmpty());
    EXPECT_EQ(TSQLDataBaseHelper::QueryValue(DB(), "select FL_DATA from TB_BLOB where FN_BLOBID=?", {}, {blobId}),
              stored);

    // A missing row fails the same way.
    EXPECT_THROW(FSheet->OpenContent(FDM.get(), FNode, blobId + 100), TbwNoRecError);
    EXPECT_TRUE(FSheet->ReadOnly());

    // A body that loads lifts the lock.
    Exec("delete from TB_BLOB where FN_BLOBID=?", {blobId});
    const qint64 good = StoreRaw(QByteArray(TTextSheet::Magic) + "fine");
    // A body with the prefix loads, lifts the lock and lets SetReadOnly(false) take effect again.
    FSheet->OpenContent(FDM.get(), FNode, good);
    FSheet->SetReadOnly(false);
    EXPECT_FALSE(FSheet->BodyLocked());
    EXPECT_FALSE(FSheet->ReadOnly());
    EXPECT_EQ(FSheet->Edit()->toPlainText(), QStringLiteral("fine"));
}

TEST_F(EditorBody, CloseContentKeepsOnlyTheNodeId)
{
    // CloseContent drops the module, blob id, owner and pin, but leaves the node id in place.
    FSheet->OpenContent2(FDM.get(), FOwner);
    FSheet->SetIsPinned(true);
    FSheet->CloseContent();
    EXPECT_EQ(FSheet->DocbaseDM(), nullptr);
    EXPECT_EQ(FSheet->BlobId(), 0);
    EXPECT_TRUE(FSheet->BlobOwner().isEmpty());
    EXPECT_FALSE(FSheet->IsPinned());
    EXPECT_EQ(FSheet->NodeId(), FNode);
}

TEST_F(EditorBody, ReplacingTheDocumentAsksOnlyWhenThereIsSomethingToLose)
{
    FSheet->OpenContent2(FDM.get(), FOwner);
    // Answers No to every box unless Queue has supplied another answer.
    TMsgBoxAnswerer answers(mrNo);
    FSheet->SetReadOnly(true);
    // A read-only sheet refuses outright and an empty one accepts; in neither case is a box shown.
    EXPECT_FALSE(FSheet->CanReplaceCurDoc()) << "read-only";
    FSheet->SetReadOnly(false);
    EXPECT_TRUE(FSheet->CanReplaceCurDoc()) << "empty";
    EXPECT_EQ(answers.Count(), 0);

    Type(QStringLiteral("x"));
    // With typed text, each call shows a Yes/No warning. The queued Yes allows the replace, and
    // the next call falls back to the default No and refuses.
    answers.Queue(mrYes);
    EXPECT_TRUE(FSheet->CanReplaceCurDoc());
    EXPECT_FALSE(FSheet->CanReplaceCurDoc());
    ASSERT_EQ(answers.Count(), 2);
    EXPECT_EQ(answers.Boxes().at(0).Kind, TMsgBoxKind::YesNo);
    EXPECT_EQ(answers.Boxes().at(0).Text, MlsText(QStringLiteral("431\\LoadWarning")));
}

} // namespace

namespace {

// Stands in for the document navigator.
class TNavigatorProbe : public TbwMsgHost<QObject> {
public:
    // One row per AM_ExtTextTo message: node id, target field, text and the module object.
    QList<QVariantList> Received;
    void WndProc(TbwMessage& AMsg) override
    {
        if (AMsg.MsgId == AM_ExtTextTo)
            Received << QVariantList{AMsg.Param(QStringLiteral("NodeId")), AMsg.Param(QStringLiteral("Where")),
                                     AMsg.Param(QStringLiteral("Text")),
                                     QVariant::fromValue(VarToObject(AMsg.Param(QStringLiteral("DocbaseDM"))))};
    }
};

TEST_F(EditorBody, SelectedTextGoesTrimmedToTheNavigator)
{
    TNavigatorProbe navigator;
    // The sheet sends to whatever target is registered under this name.
    RegisterMsgTarget(QStringLiteral("DocNavFrame"), &navigator);
    FSheet->OpenContent2(FDM.get(), FOwner);
    // Whitespace-only text is dropped. Only the Source text arrives, trimmed at both ends.
    FSheet->ExtTextTo(QStringLiteral("Title"), QStringLiteral("  \n "));
    FSheet->ExtTextTo(QStringLiteral("Source"), QStringLiteral("  a source\n"));
    VB_TRY_COMPARE(navigator.Received.size(), 1);
    EXPECT_EQ(navigator.Received.at(0), (QVariantList{FNode, QStringLiteral("Source"), QStringLiteral("a source"),
                                                      QVariant::fromValue(static_cast<QObject*>(FDM.get()))}));
    // Unregistered before the local probe goes out of scope.
    UnregisterMsgTarget(QStringLiteral("DocNavFrame"));
}

} // namespace
