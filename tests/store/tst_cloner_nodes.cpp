// Copying node rows and subtrees: new ids and orders, the columns left
// behind, origins, anchors, usage rows, cancelling and transactions.

#include "tst_cloner_fixture.h"

using namespace TSQLDataBaseHelper;

// Builds a subtree whose children are inserted out of order (700, 300, 500) so the copy's
// renumbered sibling orders can be checked. The grandchild under c700 checks that the walk goes
// more than one level deep.
TEST_F(TClonerFixture, SubtreeToAnotherBaseGetsNewIdsAndOrders)
{
    const qint32 top = Node(*FNote, 0, 100, "top");
    const qint32 b = Node(*FNote, top, 700, "c700");
    Node(*FNote, top, 300, "c300");
    Node(*FNote, top, 500, "c500");
    Node(*FNote, b, 42, "grandchild");
    // Fills several columns of the top node so the copied row shows what is carried over and what
    // is not. Author, user field, release date and attribute are kept, the password is dropped,
    // and the digest is left NULL.
    ExecSql(*FNote,
            "update TB_KENNODE set FC_AUTHOR='ann', FC_USERFIELD3='u3', FC_NODEPW='secret', "
            "FD_RELDATE='2015-03-04 05:06:07', FN_XATTRIB=5 where FN_NODEID=?",
            {}, {top});
    const qint32 dest = Node(*FKen, 0, 100, "dest");
    // The newest journal version before the copy; the copy's FN_ALTVER must be above it.
    const qint64 version = LastAltVer(*FKen);

    TRecordingProgress progress;
    TtsKenCloner cloner(*FNote, *FKen, &progress);
    EXPECT_FALSE(cloner.SameBase());
    // Clone takes the source node, the destination parent, the new sibling order and a recursion
    // flag, and returns the id of the copied top node. The copied top takes the given order 4000,
    // as the next check shows.
    const qint32 copy = cloner.Clone(top, dest, 4000, true);

    ASSERT_GT(copy, 0);
    EXPECT_FALSE(cloner.CancelledByUser());
    // With recursion, every copied node is counted: the top, three children and one grandchild
    // make 5.
    EXPECT_EQ(cloner.Count(), 5);
    EXPECT_EQ(Children(*FKen, dest), QStringList{"top:4000"});
    // Children gives "title:order" pairs. The copies are renumbered 100, 200, 300 in their source
    // order 300, 500, 700, not kept at their old values.
    EXPECT_EQ(Children(*FKen, copy), (QStringList{"c300:100", "c500:200", "c700:300"}));
    const qint32 c700 = static_cast<qint32>(Int(*FKen, "select FN_NODEID from TB_KENNODE where FC_TITLE='c700'"));
    EXPECT_EQ(Children(*FKen, c700), QStringList{"grandchild:100"});

    const QVariantList row = Row(*FKen,
                                 "select FC_AUTHOR, FC_USERFIELD3, FC_NODEPW, FD_RELDATE, FN_DIGEST, FN_XATTRIB, "
                                 "FG_ORIGBASE, FN_ALTVER from TB_KENNODE where FN_NODEID=?",
                                 {copy});
    EXPECT_EQ(row.value(0).toString(), "ann");
    EXPECT_EQ(row.value(1).toString(), "u3");
    EXPECT_TRUE(SqlIsNull(row.value(2))) << "a node password is never copied";
    // The value read back is a local date-time, so it is turned into UTC text before it is
    // compared with the stored text.
    EXPECT_EQ(LocalToUtcText(row.value(3).toDateTime()), "2015-03-04 05:06:07");
    EXPECT_TRUE(SqlIsNull(row.value(4)));
    EXPECT_EQ(row.value(5).toLongLong(), 5);
    // A copy into another base records the source base's GUID as its origin.
    EXPECT_EQ(row.value(6).toString(), NoteGuid);
    EXPECT_GT(row.value(7).toLongLong(), version) << "the journal stamps the copy";
    // Every copy of the subtree records where it came from.
    EXPECT_EQ(Int(*FKen, "select count(*) from TB_KENNODE where FG_ORIGBASE=?", {NoteGuid}), 5);

    EXPECT_EQ(progress.Shown, 1);
    EXPECT_EQ(progress.Closed, 1);
    // The first recorded step is the show call; the last is the per-node report after the fifth
    // and final node.
    EXPECT_EQ(progress.Steps.first(), "show 423\\actCloneNode 401\\Begin 3000");
    EXPECT_EQ(progress.Steps.last(), "405\\NodeCopied 5 5");
}

TEST_F(TClonerFixture, OriginsWithinAndAcrossBases)
{
    const qint32 plain = Node(*FKen, 0, 100, "plain");
    const qint32 foreign = Node(*FKen, 0, 200, "foreign");
    const QString otherGuid = "{01234567-89AB-4CDE-8F01-23456789ABCD}";
    ExecSql(*FKen, "update TB_KENNODE set FG_ORIGBASE=? where FN_NODEID=?", {}, {otherGuid, foreign});

    TtsKenCloner within(*FKen, *FKen);
    EXPECT_TRUE(within.SameBase());
    // A copy within the same base leaves the origin NULL when the source node had none.
    const qint32 samePlain = within.Clone(plain, foreign, 100, false);
    EXPECT_TRUE(SqlIsNull(Row(*FKen, "select FG_ORIGBASE from TB_KENNODE where FN_NODEID=?", {samePlain}).value(0)));

    // A second connection to the same file is still the same base.
    TSQLDatabase again(FKen->FileName());
    EXPECT_TRUE(TtsKenCloner(*FKen, again).SameBase());

    TtsKenCloner across(*FKen, *FNote);
    const qint32 crossPlain = across.Clone(plain, 0, 100, false);
    // Across bases, a node without an origin gets the source base's GUID, while a node that
    // already has one keeps it, as the two checks below show.
    const qint32 crossForeign = across.Clone(foreign, 0, 200, false);
    EXPECT_EQ(Row(*FNote, "select FG_ORIGBASE from TB_KENNODE where FN_NODEID=?", {crossPlain}).value(0), KenGuid);
    EXPECT_EQ(Row(*FNote, "select FG_ORIGBASE from TB_KENNODE where FN_NODEID=?", {crossForeign}).value(0), otherGuid);
}

TEST_F(TClonerFixture, WithoutRecursionOnlyTheNode)
{
    const qint32 top = Node(*FNote, 0, 100, "top");
    Node(*FNote, top, 100, "child");
    TRecordingProgress progress;
    TtsKenCloner cloner(*FNote, *FKen, &progress);
    const qint32 copy = cloner.Clone(top, 0, 300, false);
    // The destination root already holds "Welcom" at order 1, so the single copy comes after it at
    // order 300.
    EXPECT_EQ(Children(*FKen, 0), (QStringList{"Welcom:1", "top:300"}));
    EXPECT_TRUE(Children(*FKen, copy).isEmpty());
    // A single-node copy counts nothing and reports no per-node step; only the show step is
    // recorded.
    EXPECT_EQ(cloner.Count(), 0);
    EXPECT_EQ(progress.Steps.size(), 1) << progress.Steps.join('|').toStdString();
}

TEST_F(TClonerFixture, KenbaseAnchorBecomesShortcutWithoutChildren)
{
    const qint32 folder = Node(*FNote, 0, 100, "folder");
    // Type 23 together with an FG_REFDBGUID naming a base makes this node an anchor. Its own child
    // must not be copied.
    const qint32 anchor = Node(*FNote, folder, 100, "anchor", 23);
    ExecSql(*FNote, "update TB_KENNODE set FG_REFDBGUID=? where FN_NODEID=?", {}, {KenGuid, anchor});
    Node(*FNote, anchor, 100, "inside the anchor");

    TtsKenCloner cloner(*FNote, *FKen);
    const qint32 copy = cloner.Clone(folder, 0, 100, true);
    const qint32 newAnchor =
        static_cast<qint32>(Int(*FKen, "select FN_NODEID from TB_KENNODE where FN_PNODEID=?", {copy}));
    const QVariantList row =
        Row(*FKen, "select FN_NODETYPE, FG_REFDBGUID from TB_KENNODE where FN_NODEID=?", {newAnchor});
    // The copied anchor comes out as type 21 and keeps the referenced base's GUID.
    EXPECT_EQ(row.value(0).toInt(), 21);
    EXPECT_EQ(row.value(1).toString(), KenGuid);
    EXPECT_TRUE(Children(*FKen, newAnchor).isEmpty());
    EXPECT_EQ(cloner.Count(), 1) << "the anchor is not counted";
    // The anchor's child is missing from the whole destination base, not only from under the new
    // anchor.
    EXPECT_EQ(Int(*FKen, "select count(*) from TB_KENNODE where FC_TITLE='inside the anchor'"), 0);
}

TEST_F(TClonerFixture, UsageRowsFollowTheCopy)
{
    const qint32 rated = Node(*FKen, 0, 100, "rated");
    const qint32 unrated = Node(*FKen, rated, 100, "unrated");
    // The usage row lives in FNote but is keyed by the source base's GUID and node id. That makes
    // FNote both the destination and the holder of the source's usage.
    InsertRec(*FNote, "TB_KENUSAGE", "FG_DBGUID;FN_NODEID;FN_VALUE;FC_KENTAG;FD_LASTACCESS",
              {KenGuid, rated, 4, ";1;2;", QDateTime(QDate(2016, 1, 2), QTime(3, 4, 5))});

    TtsKenCloner cloner(*FKen, *FNote);
    // The usage row keyed (KenGuid, rated) is copied to one keyed (NoteGuid, copy), taking its
    // value, tag and last-access time with it.
    const qint32 copy = cloner.Clone(rated, 0, 100, true);
    const qint32 copyUnrated =
        static_cast<qint32>(Int(*FNote, "select FN_NODEID from TB_KENNODE where FN_PNODEID=?", {copy}));
    ASSERT_GT(copyUnrated, 0);

    const QVariantList usage = Row(*FNote,
                                   "select FN_VALUE, FC_KENTAG, FD_LASTACCESS from TB_KENUSAGE "
                                   "where FG_DBGUID=? and FN_NODEID=?",
                                   {NoteGuid, copy});
    ASSERT_EQ(usage.size(), 3);
    EXPECT_EQ(usage.value(0).toInt(), 4);
    EXPECT_EQ(usage.value(1).toString(), ";1;2;");
    EXPECT_EQ(usage.value(2).toDateTime(), QDateTime(QDate(2016, 1, 2), QTime(3, 4, 5)));
    // The source child had no usage row, so its copy gets none. The table ends with two rows: the
    // source's and the copy's.
    EXPECT_EQ(Int(*FNote, "select count(*) from TB_KENUSAGE where FN_NODEID=?", {copyUnrated}), 0);
    EXPECT_EQ(Int(*FNote, "select count(*) from TB_KENUSAGE"), 2) << "the source's row stays";
    Q_UNUSED(unrated);
}

TEST_F(TClonerFixture, CancellingStopsTheWalk)
{
    const qint32 top = Node(*FNote, 0, 100, "top");
    // Each pass adds child c_i at order i*100 with one grandchild g_i. The walk therefore visits
    // top, c1, g1, c2, g2, and so on.
    for (int i = 1; i <= 4; ++i)
        Node(*FNote, Node(*FNote, top, i * 100, QString("c%1").arg(i)), 100, QString("g%1").arg(i));
    const qint64 before = Int(*FKen, "select count(*) from TB_KENNODE");

    TRecordingProgress atOnce;
    // Cancelling before the first node means nothing is written. Clone returns 0, yet the progress
    // display is still closed once.
    atOnce.CancelAfter = 0;
    TtsKenCloner first(*FNote, *FKen, &atOnce);
    EXPECT_EQ(first.Clone(top, 0, 100, true), 0);
    EXPECT_TRUE(first.CancelledByUser());
    EXPECT_EQ(atOnce.Closed, 1);
    EXPECT_EQ(Int(*FKen, "select count(*) from TB_KENNODE"), before);

    TRecordingProgress later;
    later.CancelAfter = 3;  // after the top, c1 and g1
    TtsKenCloner second(*FNote, *FKen, &later);
    // Cancelling after three nodes keeps those three rows (top, c1, g1). The copy returns the
    // top's id, and c1 is its only child.
    const qint32 copy = second.Clone(top, 0, 100, true);
    EXPECT_GT(copy, 0);
    EXPECT_TRUE(second.CancelledByUser());
    EXPECT_EQ(Children(*FKen, copy), QStringList{"c1:100"});
    EXPECT_EQ(Int(*FKen, "select count(*) from TB_KENNODE"), before + 3);
    EXPECT_EQ(Int(*FNote, "select count(*) from TB_KENNODE where FN_PNODEID=?", {top}), 4) << "the source is intact";
}

TEST_F(TClonerFixture, CopyIntoOwnSubtreeIsRefused)
{
    const qint32 top = Node(*FKen, 0, 100, "top");
    const qint32 child = Node(*FKen, top, 100, "child");
    const qint64 before = Int(*FKen, "select count(*) from TB_KENNODE");
    TtsKenCloner cloner(*FKen, *FKen);
    // Using either the node itself or its descendant as the destination throws EVerifyException.
    // The count check below shows that nothing was written before the throw.
    for (qint32 target : {top, child})
        EXPECT_THROW(cloner.Clone(top, target, 100, true), EVerifyException) << target;
    EXPECT_EQ(Int(*FKen, "select count(*) from TB_KENNODE"), before);
    // A single node may be copied under itself; a subtree beside itself too.
    EXPECT_GT(cloner.Clone(top, top, 200, false), 0);
    EXPECT_GT(cloner.Clone(child, 0, 300, true), 0);
}

TEST_F(TClonerFixture, ParentCycleInTheSourceEnds)
{
    const qint32 a = Node(*FNote, 0, 100, "a");
    const qint32 b = Node(*FNote, a, 100, "b");
    // Making a's parent b, while b's parent is a, forms a cycle. The recursive copy must still
    // stop, here after the two nodes.
    ExecSql(*FNote, "update TB_KENNODE set FN_PNODEID=? where FN_NODEID=?", {}, {b, a});
    TtsKenCloner cloner(*FNote, *FKen);
    const qint32 copy = cloner.Clone(a, 0, 100, true);
    EXPECT_EQ(Children(*FKen, copy), QStringList{"b:100"});
    EXPECT_EQ(cloner.Count(), 2);
}

TEST_F(TClonerFixture, TransactionPerNodeOnlyWhenNoneIsActive)
{
    const qint32 top = Node(*FNote, 0, 100, "top");
    Node(*FNote, top, 100, "ok");
    Node(*FNote, top, 200, "fails");
    const qint64 before = Int(*FKen, "select count(*) from TB_KENNODE");
    // The trigger aborts only the insert of "fails", the third node the walk reaches after top and
    // ok.
    FKen->Execute("create trigger TR_TEST_FAIL before insert on TB_KENNODE when NEW.FC_TITLE='fails' "
                  "begin select raise(abort, 'refused'); end;");

    TtsKenCloner own(*FNote, *FKen);
    // With no transaction active, each node is committed on its own. The throw leaves top and ok
    // in place and no transaction open.
    EXPECT_THROW(own.Clone(top, 0, 100, true), ESQLite3Exception);
    EXPECT_FALSE(FKen->TransactionActive());
    EXPECT_EQ(Int(*FKen, "select count(*) from TB_KENNODE"), before + 2) << "the nodes before the failure stay";

    // Inside the caller's transaction, the failure leaves that transaction open. Rolling it back
    // removes this run's rows, so only the first run's two nodes remain.
    FKen->TransactionBegin();
    TtsKenCloner inCallers(*FNote, *FKen);
    EXPECT_THROW(inCallers.Clone(top, 0, 100, true), ESQLite3Exception);
    EXPECT_TRUE(FKen->TransactionActive()) << "the caller's transaction is the caller's to end";
    FKen->RollBack();
    EXPECT_EQ(Int(*FKen, "select count(*) from TB_KENNODE"), before + 2);
}

TEST_F(TClonerFixture, MissingSourceNodeFails)
{
    TtsKenCloner cloner(*FNote, *FKen);
    try {
        cloner.Clone(12345, 0, 100, false);
        // Reached only if Clone returns instead of throwing for a node id that has no row.
        ADD_FAILURE();
    } catch (const EVerifyException& e) {
        EXPECT_EQ(e.Message(), "403\\NoSrcRec");  // the text names the base, the table and the key
    }
}

TEST_F(TClonerFixture, InstalledProgressDisplayIsUsedByDefault)
{
    const qint32 top = Node(*FNote, 0, 100, "top");
    Node(*FNote, top, 100, "child");
    TRecordingProgress progress;
    // SetStoreProgress installs a display and returns the previous one. The call below restores
    // the previous one and checks that ours was still installed.
    IStoreProgress* previous = SetStoreProgress(&progress);
    {
        // With no progress argument, the cloner reports to the installed display; the scope ends
        // the cloner before the display is restored.
        TtsKenCloner cloner(*FNote, *FKen);
        cloner.Clone(top, 0, 100, true);
    }
    EXPECT_EQ(SetStoreProgress(previous), &progress);
    EXPECT_EQ(progress.Steps,
              (QStringList{"show 423\\actCloneNode 401\\Begin 3000", "405\\NodeCopied 1 1", "405\\NodeCopied 2 2"}));
    EXPECT_EQ(progress.Closed, 1);
    // The display installed again must not be left in a cancelled state by the copy.
    EXPECT_FALSE(StoreProgress().Cancelled());
}
