// The small rich-text field editor over a real base, and the display-free
// rules it and the node editor share.

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>

#include "common/doc/bwRvContainer.h"
#include "common/util/bwSysStr.h"
#include "editor/nodeedit/tsNodeEditRules.h"
#include "editor/nodeedit/ui/tsMiniRVEdtr.h"
#include "editor/richtext/ui/tsRichViewEdit.h"
#include "editor/richtext/ui/tsRvfDocES.h"
#include "store/tst_docbase_fixture.h"

namespace {

// Exercises TMiniRVEditor against a real docbase from TDocbaseFixture, and checks the display-free
// functions from tsNodeEditRules. SetUp makes one node, builds an owner string for its FN_DIGEST
// column and shows the editor. The helpers count blobs, read the node's digest id, read a blob's
// plain text and type at the end of the document. The editor tests follow a text through blob
// creation, saving, reopening, owner changes, menu commands and read-only mode. The rule tests are
// table-driven and need no window.
class MiniRVEditorTest : public TDocbaseFixture {
protected:
    void SetUp() override
    {
        TDocbaseFixture::SetUp();
        FNode = Node(0, 100, "n");
        FOwner = MakeOwnerStr("TB_KENNODE", FNode, "FN_DIGEST");
        FEditor.resize(300, 200);
        FEditor.show();
        // Key clicks need a shown window, so SetUp fails early if the editor never appears.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&FEditor, WaitGuardMs));
    }
    qint64 Blobs() { return Int("select count(*) from TB_BLOB"); }
    qint64 Digest() { return Int("select FN_DIGEST from TB_KENNODE where FN_NODEID=?", {FNode}); }
    // Decodes the stored body to plain text; trimming ignores surrounding whitespace, so only the
    // typed words are compared.
    QString Text(qint64 ABlobId) { return RvContainerPlainText(ReadBodyBytes(DB(), ABlobId)).trimmed(); }
    void Type(const QString& AText)
    {
        FEditor.RichViewEdit1()->setFocus();
        // Ctrl+End puts the cursor at the document end, so each call appends to what is already
        // there.
        QTest::keyClick(FEditor.RichViewEdit1(), Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(FEditor.RichViewEdit1(), AText);
    }
    int LeftIndent() { return int(FEditor.RichViewEdit1()->textCursor().blockFormat().leftMargin()); }

    TMiniRVEditor FEditor;
    qint32 FNode = 0;
    QString FOwner;
};

TEST_F(MiniRVEditorTest, ANewTextMakesItsBlobOnlyWhenItHasContent)
{
    const qint64 before = Blobs();
    FEditor.OpenContent2(FDM.get(), FOwner);
    EXPECT_EQ(FEditor.BlobId(), 0);
    // Saving a new, empty text creates no blob.
    FEditor.SaveContent();
    EXPECT_EQ(Blobs(), before);

    Type("word");
    EXPECT_TRUE(FEditor.Modified());
    FEditor.SaveContent();
    const qint64 id = FEditor.BlobId();
    ASSERT_NE(id, 0);
    // The new blob id is written into the owner column, and the blob records the owner string.
    EXPECT_EQ(Digest(), id);
    EXPECT_EQ(TSQLDataBaseHelper::QueryValue(DB(), "select FC_OWNER from TB_BLOB where FN_BLOBID=?", {}, {id}).toString(),
              FOwner);
    EXPECT_FALSE(FEditor.Modified());
    // Unchanged: nothing written; changed: the same blob updated.
    FEditor.SaveContent();
    Type(" more");
    FEditor.SaveContent();
    EXPECT_EQ(FEditor.BlobId(), id);
    // One blob in total: the second save updated the first in place.
    EXPECT_EQ(Blobs(), before + 1);
    EXPECT_EQ(Text(id), "word more");

    // Reopened by id or by its owner, the text is there, unmodified.
    FEditor.CloseContent();
    EXPECT_TRUE(FEditor.IsEmpty());
    // Opening by owner reads the blob id from the node's column, so the saved text comes back.
    FEditor.OpenContent2(FDM.get(), FOwner);
    EXPECT_EQ(FEditor.BlobId(), id);
    EXPECT_EQ(FEditor.RichViewEdit1()->toPlainText(), "word more");
    EXPECT_FALSE(FEditor.Modified());
}

TEST_F(MiniRVEditorTest, OwnersOutsideTheRichFieldListAndMissingArgumentsAreRefused)
{
    // Each of these is refused with EVerifyException: a column outside the rich-field list, a
    // non-numeric node id, a null data module, blob id 0 and an empty owner on save.
    EXPECT_THROW(FEditor.OpenContent2(FDM.get(), MakeOwnerStr("TB_KENNODE", FNode, "FN_NODEDATA")), EVerifyException);
    EXPECT_THROW(FEditor.OpenContent2(FDM.get(), MakeOwnerStr("TB_KENNODE", FNode, "FN_PNODEID")), EVerifyException);
    EXPECT_THROW(FEditor.OpenContent2(FDM.get(), "TB_KENNODE.x.FN_DIGEST"), EVerifyException);
    EXPECT_THROW(FEditor.OpenContent2(nullptr, FOwner), EVerifyException);
    EXPECT_THROW(FEditor.OpenContent(FDM.get(), 0), EVerifyException);
    Type("x");
    EXPECT_THROW(FEditor.SaveContent(FDM.get(), QString()), EVerifyException);
    // The refused save wrote nothing into the node.
    EXPECT_EQ(Int("select FN_NODEDATA from TB_KENNODE where FN_NODEID=?", {FNode}), 0);
}

TEST_F(MiniRVEditorTest, ATextNeverSavedFollowsItsNewOwner)
{
    const qint32 other = Node(0, 200, "other");
    const QString otherOwner = MakeOwnerStr("TB_KENNODE", other, "FN_KEYWORD");
    FEditor.OpenContent2(FDM.get(), FOwner);
    // With blob id 0, the new owner moves the unsaved text to the other node's FN_KEYWORD.
    FEditor.SetDocOwner(FDM.get(), 0, otherOwner);
    EXPECT_EQ(FEditor.BlobId(), 0);
    EXPECT_EQ(FEditor.DocOwner(), otherOwner);
    Type("moved");
    FEditor.SaveContent();
    // The first owner's digest stays 0; the blob id went to the new owner's column.
    EXPECT_EQ(Digest(), 0);
    EXPECT_EQ(Int("select FN_KEYWORD from TB_KENNODE where FN_NODEID=?", {other}), FEditor.BlobId());

    // A text with a blob takes the blob id it has in the new place.
    FEditor.SetDocOwner(FDM.get(), 4242, otherOwner);
    EXPECT_EQ(FEditor.BlobId(), 4242);
    EXPECT_TRUE(FEditor.DocOwner().isEmpty());
}

TEST_F(MiniRVEditorTest, MenuCommandsStepIndentsAndShareFormats)
{
    FEditor.OpenContent2(FDM.get(), FOwner);
    Type("abc");
    QAction* inc = FEditor.Action("actIndentInc");
    QAction* dec = FEditor.Action("actIndentDec");
    ASSERT_TRUE(inc && dec);
    // Ten steps of 20 from 0 reach 200, the ceiling that SteppedIndent also shows.
    for (int i = 0; i < 10; ++i)
        inc->trigger();
    EXPECT_EQ(LeftIndent(), 200);
    QTextBlockFormat ten;
    ten.setLeftMargin(10);
    QTextCursor cursor = FEditor.RichViewEdit1()->textCursor();
    // A margin of 10 lies between steps, and one decrease takes it to 0 rather than below.
    cursor.mergeBlockFormat(ten);
    dec->trigger();
    EXPECT_EQ(LeftIndent(), 0);

    // The same colour twice: the second reuses the format of the first.
    FEditor.RichViewEdit1()->selectAll();
    QAction* red = FEditor.findChild<QAction*>("actColor10");
    ASSERT_NE(red, nullptr);
    red->trigger();
    // Counts the formats after the first application of the colour; the second application must
    // add none.
    const auto formats = FEditor.RichViewEdit1()->document()->allFormats().size();
    red->trigger();
    EXPECT_EQ(FEditor.RichViewEdit1()->document()->allFormats().size(), formats);
    EXPECT_EQ(FEditor.RichViewEdit1()->currentCharFormat().foreground().color(), QColor(0xFF, 0, 0));

    // The action toggles bold: the first trigger sets it and the second removes it.
    FEditor.Action("actBlod")->trigger();
    EXPECT_GE(FEditor.RichViewEdit1()->currentCharFormat().fontWeight(), int(QFont::Bold));
    FEditor.Action("actBlod")->trigger();
    EXPECT_LT(FEditor.RichViewEdit1()->currentCharFormat().fontWeight(), int(QFont::Bold));

    // Read-only: no command and no typing changes the text.
    FEditor.SetReadOnly(true);
    // Read-only mode disables the commands and ignores typing, so the text stays "abc".
    EXPECT_FALSE(inc->isEnabled());
    Type("zzz");
    EXPECT_EQ(FEditor.RichViewEdit1()->toPlainText(), "abc");
}

TEST(NodeEditRules, ColoursAndTheirLimits)
{
    EXPECT_EQ(GetColorByIndex(1), QColor(0, 0, 0));
    EXPECT_EQ(GetColorByIndex(8), QColor(0x80, 0x80, 0x80));
    EXPECT_EQ(GetColorByIndex(9), QColor(0xC0, 0xC0, 0xC0));
    EXPECT_EQ(GetColorByIndex(16), QColor(0xFF, 0xFF, 0xFF));
    // Only 1 to 16 are valid; 0, 17 and -1 throw, and the message text is checked.
    for (int bad : {0, 17, -1}) {
        try {
            GetColorByIndex(bad);
            ADD_FAILURE() << bad;
        } catch (const std::exception& e) {
            EXPECT_TRUE(ExceptionMessage(e).contains("Invalid Paramenter")) << bad;
        }
    }
}

TEST(NodeEditRules, TagListAppends)
{
    struct TCase {
        const char* List;
        const char* Name;
        const char* Expected;
    };
    // Names match case-insensitively and as whole names, so "Food" and "ART" are already present,
    // while "food" is added beside "foods". Surrounding spaces and a trailing semicolon are
    // dropped before appending.
    const TCase cases[] = {
        {"food;art", "Food", "food;art"},         {"food;art", "Music", "food;art;Music"},
        {"", "Music", "Music"},                   {" food;art ", "ART", "food;art"},
        {"food;art;", "Music", "food;art;Music"}, {"foods", "food", "foods;food"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(AddTagToList(c.List, c.Name), QString(c.Expected)) << c.List << " + " << c.Name;
}

TEST(NodeEditRules, SaveNeedIndentsAndTypeChanges)
{
    // With blob id 0, only the third flag decides, and a save is needed when it is false. With
    // blob 5, only the second flag counts.
    EXPECT_FALSE(MiniRvNeedSave(0, false, true));
    EXPECT_FALSE(MiniRvNeedSave(0, true, true));
    EXPECT_TRUE(MiniRvNeedSave(0, false, false));
    EXPECT_TRUE(MiniRvNeedSave(5, true, true));
    EXPECT_FALSE(MiniRvNeedSave(5, false, false));

    // An indent moves to the next multiple of 20 in its direction and is held within 0..200: 190
    // up gives 200, 200 up stays 200, 10 down gives 0, and 40 down gives 20.
    EXPECT_EQ(SteppedIndent(190, true), 200);
    EXPECT_EQ(SteppedIndent(200, true), 200);
    EXPECT_EQ(SteppedIndent(10, false), 0);
    EXPECT_EQ(SteppedIndent(40, false), 20);

    struct TCase {
        bool ReadOnly;
        int From, To;
        bool Shown, Body;
        TTypeChange Expected;
    };
    // A change to the same type, or on a read-only node, is ignored. Type 17 is refused as a
    // target, and a node shown in a tab or with a body refuses the change. Types 2 and 10 from
    // type 1 are accepted.
    const TCase cases[] = {
        {false, 1, 2, false, false, tcAccept},      {false, 1, 10, false, false, tcAccept},
        {false, 1, 17, false, false, tcInvalidType}, {false, 1, 2, true, false, tcHasBody},
        {false, 1, 2, false, true, tcHasBody},      {true, 1, 2, false, false, tcIgnore},
        {false, 2, 2, false, false, tcIgnore},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(CheckTypeChange(c.ReadOnly, c.From, c.To, c.Shown, c.Body), c.Expected) << c.From << "->" << c.To;
}

TEST(NodeEditRules, NodesAreTheSameOnlyByBaseAndId)
{
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    // Keys are equal only when both the base and the node id match; a default key is null.
    EXPECT_EQ((TNodeKey{a, 5}), (TNodeKey{a, 5}));
    EXPECT_NE((TNodeKey{a, 5}), (TNodeKey{b, 5}));
    EXPECT_NE((TNodeKey{a, 5}), (TNodeKey{a, 6}));
    EXPECT_TRUE(TNodeKey{}.IsNull());
}

} // namespace
