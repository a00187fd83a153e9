// Operations that write to a kenbase and to the notebase: no transaction
// spans the two files, so a failure between the two commits may leave
// leftovers for the notebase's close sweep, never lose what the user made.

#include "tst_notebase_fixture.h"

#include "common/blob/bwBlobRW.h"

using namespace TSQLDataBaseHelper;

namespace {

class TwoBaseTest : public NotebaseTest {
protected:
    // A notebase and a registered kenbase of their own for each case.
    void Prepare(int ACase)
    {
        if (!Module)
            MakeModule();
        FNoteFile = NewNotebase(QStringLiteral("nb%1.tnb").arg(ACase));
        const qint64 reg = Module->NewKenbase(Path(QStringLiteral("k%1.tkb").arg(ACase)));
        FKenGuid = QueryValue(*Module->Docbase(), "select FG_DBGUID from TB_DBSMRY where FN_DBSID=?", {}, {reg})
                       .toString();
        Ken = Module->PrepDocbase(QUuid::fromString(FKenGuid));
        // top > child, and keep beside them; each rated, the child with a postil.
        Top = Ken->NewKenNode(0, 100, "top", 1);
        Child = Ken->NewKenNode(Top, 100, "child", 1);
        Keep = Ken->NewKenNode(0, 200, "keep", 1);
        for (qint32 id : {Top, Child, Keep})
            ExecSql(*Module->Docbase(), "update TB_KENUSAGE set FN_VALUE=? where FN_USAGEID=?", {},
                    {id, Module->PrepKenUsage(FKenGuid, id)});
        TbwBlobWriter postil(Module->Docbase(), 0, pkmNone);
        postil.Write("a note on the child", 19);
        postil.CloseBlob();
        Postil = postil.BlobId();
        ExecSql(*Module->Docbase(), "update TB_KENUSAGE set FN_POSTIL=? where FG_DBGUID=? and FN_NODEID=?", {},
                {Postil, FKenGuid, Child});
    }

    qint64 NoteInt(const QString& ASql, const QVariantList& AValues = {})
    {
        return QueryValue(*Module->Docbase(), ASql, {}, AValues).toLongLong();
    }
    qint64 KenInt(const QString& ASql, const QVariantList& AValues = {})
    {
        return QueryValue(*Ken->Docbase(), ASql, {}, AValues).toLongLong();
    }
    qint64 UsageRows(TSQLDatabase& ANote, const QList<qint32>& AIds)
    {
        qint64 n = 0;
        for (qint32 id : AIds)
            n += QueryValue(ANote, "select count(*) from TB_KENUSAGE where FG_DBGUID=? and FN_NODEID=?", {},
                            {FKenGuid, id})
                     .toLongLong();
        return n;
    }
    // Closes everything (the close sweep runs) and reopens the notebase file.
    std::unique_ptr<TSQLDatabase> CloseAndReopen()
    {
        Ken = nullptr;
        Module.reset();
        return std::make_unique<TSQLDatabase>(FNoteFile);
    }
    // A failure the connection raises on the next such statement.
    static void FailOn(TSQLDatabase& ADB, const QString& AWhat)
    {
        ADB.Execute("create temp trigger tr_injected before " + AWhat +
                    " begin select raise(abort, 'injected failure'); end");
    }
    static void StopFailing(TSQLDatabase& ADB) { ADB.Execute("drop trigger temp.tr_injected"); }

    QString FNoteFile;
    QString FKenGuid;
    TDocbaseDM* Ken = nullptr;
    qint32 Top = 0, Child = 0, Keep = 0;
    qint64 Postil = 0;
};

}  // namespace

// Deleting kenbase nodes: the nodes commit first, the usage rows follow.
TEST_F(TwoBaseTest, DeleteKeepsUsageUntilTheNodesAreGone)
{
    enum TFail { fNone, fKenbase, fNotebase };
    enum TCallerTx { txNone, txCommit, txRollback };
    struct TCase {
        const char* Name;
        TFail Fail;
        TCallerTx CallerTx;
        bool NodesGone;
        qint64 UsageAfterDelete;  // rows of top and child
        qint64 UsageAfterClose;
    };
    const TCase cases[] = {
        {"plain delete", fNone, txNone, true, 0, 0},
        {"kenbase fails", fKenbase, txNone, false, 2, 2},
        {"notebase fails after the kenbase commit", fNotebase, txNone, true, 2, 0},
        {"caller commits the kenbase later", fNone, txCommit, true, 0, 0},
        {"caller rolls the kenbase back", fNone, txRollback, false, 2, 2},
    };
    int n = 0;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Prepare(++n);
        TSQLDatabase& ken = *Ken->Docbase();
        if (c.Fail == fKenbase)
            FailOn(ken, "delete on main.TB_KENNODE");
        if (c.Fail == fNotebase)
            FailOn(*Module->Docbase(), "delete on main.TB_KENUSAGE");
        if (c.CallerTx != txNone)
            Ken->SafeStartTx();
        if (c.Fail != fNone) {
            EXPECT_THROW(Ken->DeleteKenNode(Top), std::exception);
            StopFailing(c.Fail == fKenbase ? ken : *Module->Docbase());
        } else {
            Ken->DeleteKenNode(Top);
        }
        if (c.CallerTx == txCommit)
            Ken->SafeCommitTx();
        if (c.CallerTx == txRollback)
            Ken->SafeRollbackTx();

        EXPECT_EQ(KenInt("select count(*) from TB_KENNODE where FN_NODEID in (?,?)", {Top, Child}),
                  c.NodesGone ? 0 : 2);
        EXPECT_EQ(UsageRows(*Module->Docbase(), {Top, Child}), c.UsageAfterDelete);

        const auto note = CloseAndReopen();
        EXPECT_EQ(UsageRows(*note, {Top, Child}), c.UsageAfterClose);
        EXPECT_EQ(QueryValue(*note, "select count(*) from TB_BLOB where FN_BLOBID=?", {}, {Postil}).toLongLong(),
                  c.UsageAfterClose == 0 ? 0 : 1);
        // What was not deleted keeps its rating.
        EXPECT_EQ(QueryValue(*note, "select FN_VALUE from TB_KENUSAGE where FG_DBGUID=? and FN_NODEID=?", {},
                             {FKenGuid, Keep})
                      .toLongLong(),
                  Keep);
    }
}

// Copying nodes: each copy's usage row is written after the node's own
// commit, so the notebase never holds the only trace of a copy.
TEST_F(TwoBaseTest, CopiedUsageFollowsTheNodesCommit)
{
    Prepare(1);
    const auto usage = [&] { return NoteInt("select count(*) from TB_KENUSAGE where FG_DBGUID=?", {FKenGuid}); };
    FailOn(*Module->Docbase(), "insert on main.TB_KENUSAGE");
    EXPECT_THROW(Ken->CopyNodeInfo2(Ken->Docbase(), Top, 0, 300, true), std::exception);
    StopFailing(*Module->Docbase());
    // The top copy is committed without a usage row; the copy stopped there.
    EXPECT_EQ(KenInt("select count(*) from TB_KENNODE where FC_TITLE='top'"), 2);
    EXPECT_EQ(KenInt("select count(*) from TB_KENNODE where FC_TITLE='child'"), 1);
    EXPECT_EQ(usage(), 3);

    // Under the caller's transaction the usage rows wait for its commit; a
    // rollback takes the copies back and writes none.
    Ken->SafeStartTx();
    const TCopyNodeResult dropped = Ken->CopyNodeInfo2(Ken->Docbase(), Top, 0, 400, true);
    EXPECT_NE(dropped.NewRootId, 0);
    EXPECT_EQ(usage(), 3);
    Ken->SafeRollbackTx();
    EXPECT_EQ(KenInt("select count(*) from TB_KENNODE where FN_NODEID=?", {dropped.NewRootId}), 0);
    EXPECT_EQ(usage(), 3);

    Ken->SafeStartTx();
    const TCopyNodeResult kept = Ken->CopyNodeInfo2(Ken->Docbase(), Top, 0, 500, true);
    EXPECT_EQ(usage(), 3);
    Ken->SafeCommitTx();
    EXPECT_EQ(usage(), 5);
    EXPECT_EQ(NoteInt("select FN_VALUE from TB_KENUSAGE where FG_DBGUID=? and FN_NODEID=?", {FKenGuid, kept.NewRootId}),
              Top);
    // The child's copy has a postil of its own.
    EXPECT_EQ(NoteInt("select count(distinct FN_POSTIL) from TB_KENUSAGE where FN_POSTIL is not null"), 2);
}

// Usage rows of the notebase's own nodes that are gone are swept as well.
TEST_F(TwoBaseTest, SweepRemovesUsageOfMissingNotebaseNodes)
{
    Prepare(1);
    const QString noteGuid = DbGuidStr(*Module->Docbase());
    const qint32 own = Module->NewKenNode(0, 900, "own", 1);
    Module->PrepKenUsage(noteGuid, own);
    Module->PrepKenUsage(noteGuid, own + 1000);
    const auto note = CloseAndReopen();
    const QVariantList left =
        QueryVariant(*note, "select FN_NODEID from TB_KENUSAGE where FG_DBGUID=?", {}, {noteGuid}, qsFirstColumn)
            .toList();
    EXPECT_EQ(left, QVariantList{qint64(own)});
}

// A kill during a copy may leave a usage row and its postil for a node the
// kenbase never committed; they go when the kenbase is first opened in the
// next session, and the change journal records both deletes.
TEST_F(TwoBaseTest, UsageRowsOfNodesTheKenbaseNeverGotGoWhenItIsFirstOpened)
{
    Prepare(1);
    const qint32 ghost = Keep + 1000;
    qint64 usage = 0, postil = 0;
    {
        const auto note = CloseAndReopen();
        TbwBlobWriter writer(note.get(), 0, pkmNone);
        writer.Write("a note on a node that never was", 31);
        writer.CloseBlob();
        postil = writer.BlobId();
        usage = InsertRec(*note, "TB_KENUSAGE", "FG_DBGUID;FN_NODEID;FN_POSTIL", {FKenGuid, ghost, postil});
    }
    MakeModule();
    ASSERT_EQ(Open(FNoteFile, "pw").RstCode, 0);
    TSQLDatabase& note = *Module->Docbase();
    const qint64 lastJournal = QueryValue(note, "select ifnull(max(FN_ALTVER), 0) from TB_ALTVER").toLongLong();
    ASSERT_EQ(UsageRows(note, {ghost}), 1);
    Ken = Module->PrepDocbase(QUuid::fromString(FKenGuid));
    EXPECT_EQ(UsageRows(note, {ghost}), 0);
    EXPECT_EQ(UsageRows(note, {Top, Child, Keep}), 3) << "rows of existing nodes stay";
    EXPECT_EQ(NoteInt("select count(*) from TB_BLOB where FN_BLOBID=?", {postil}), 0);
    EXPECT_EQ(NoteInt("select count(*) from TB_BLOB where FN_BLOBID=?", {Postil}), 1);
    const QVariantList journal =
        QueryVariant(note, "select FC_OWNER || ' ' || FC_REMARK from TB_ALTVER where FN_ALTVER>? order by 1", {},
                     {lastJournal}, qsFirstColumn)
            .toList();
    EXPECT_EQ(journal, (QVariantList{QStringLiteral("TB_BLOB.%1 D").arg(postil),
                                     QStringLiteral("TB_KENUSAGE.%1 D").arg(usage)}));
}
