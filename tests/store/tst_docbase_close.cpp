// The work done when a base closes: journal purge, garbage collection and
// the recently visited list.

#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include "common/base/bwLogger.h"
#include "common/codec/AbLZMA.h"
#include "store/search/tsDocBaseText.h"
#include "support/HookGate.h"
#include "tests/support/TestSupport.h"
#include "tst_docbase_fixture.h"

using namespace TSQLDataBaseHelper;

namespace {

class DocbaseClose : public TDocbaseFixture {
protected:
    // Rows made on another connection do not count as changes of the module's.
    void Prepare()
    {
        TSQLDatabase other(FFileName);
        for (int i = 0; i < 20; ++i)
            InsertRec(other, "TB_QAITEM", "FN_QAGID;FC_NAME", {-1, QString::number(i)});
        InsertRec(other, "TB_QAITEM", "FN_QAGID;FC_NAME", {SqlNull(), "kept"});
        for (int i = 0; i < 3; ++i)
            UpdateRec(other, "TB_KENNODE", "FC_TITLE;FN_NODEID", {QString::number(i), -1});
    }
    // Closes the module after AChanges row changes and reopens the file.
    void CloseAfter(int AChanges)
    {
        Prepare();
        for (int i = 0; i < AChanges; ++i)
            Exec("insert into TB_TEMP (FC_TXT01) values ('x')");
        ASSERT_EQ(DB().TotalChangeCount(), AChanges);
        AppContext::SetMainDB(nullptr);
        FDM->DisconnectDocbase();
        EXPECT_EQ(FDM->Docbase(), nullptr);
        FDM->ConnectDocbase(FFileName, false);
    }
    QString Names(const QString& ASql) { return QueryVariant(DB(), ASql, {}, {}, qsFirstColumn).toStringList().join(','); }
};

}  // namespace

TEST_F(DocbaseClose, TwentyChangesLeaveEverything)
{
    CloseAfter(20);
    // The identity record, the grouped item and three updates.
    EXPECT_EQ(Int("select count(*) from TB_ALTVER"), 5);
    EXPECT_EQ(Int("select count(*) from TB_TEMP"), 20);
    EXPECT_EQ(Int("select count(*) from TB_QAITEM where FN_QAGID=-1"), 20);
}

TEST_F(DocbaseClose, TwentyOneChangesPurgeAndTrim)
{
    const qint64 version = LastAltVer(DB());
    CloseAfter(21);
    EXPECT_EQ(Int("select count(*) from TB_ALTVER"), 1);
    EXPECT_EQ(Int("select FN_ALTVER from TB_ALTVER"), version + 4);
    EXPECT_EQ(Int("select count(*) from TB_TEMP"), 0);
    EXPECT_EQ(Names("select FC_NAME from TB_QAITEM where FN_QAGID=-1 order by FN_QAIID"),
              QString("4,5,6,7,8,9,10,11,12,13,14,15,16,17,18,19"));
    EXPECT_EQ(Names("select FC_NAME from TB_QAITEM where FN_QAGID is null"), QString("kept"));
}

TEST_F(DocbaseClose, ExternalFilesOfDeletedBlobsGo)
{
    const QString dir = ExtStgDir(DB(), QString(), true);
    const QString gone = "{11111111-1111-1111-1111-111111111111}";
    const QString back = "{22222222-2222-2222-2222-222222222222}";
    const QString lower = "{33333333-aaaa-3333-3333-333333333333}";
    for (const QString& name : {gone, back, lower})
        WriteWholeFile(dir + "/" + name + ".txf", "data");
    const QString victim = FDir.filePath("victim.txf");
    WriteWholeFile(victim, "data");
    // The GUID of one blob is stored externally again before the close.
    InsertRec(DB(), "TB_BLOB", "FG_BLOBGID;FN_SAVEMODE", {back, 2});
    for (const QString& guid : {gone, back, lower, QString("../victim")})
        InsertRec(DB(), "TB_GARBAGE", "FC_TABLENAME;FC_ROWID;FC_GBGTYPE", {"TB_BLOB", guid, "EXT_FILE"});
    InsertRec(DB(), "TB_GARBAGE", "FC_TABLENAME;FN_ROWID;FC_GBGTYPE", {"TB_KENNODE", 5, "PURE_TEXT"});

    FDM->DeleteGarbage();
    EXPECT_FALSE(QFile::exists(dir + "/" + gone + ".txf"));
    EXPECT_TRUE(QFile::exists(dir + "/" + back + ".txf"));
    // Only a GUID-shaped name may name one of our files.
    EXPECT_TRUE(QFile::exists(dir + "/" + lower + ".txf"));
    EXPECT_TRUE(QFile::exists(victim));
    EXPECT_EQ(Names("select FC_GBGTYPE from TB_GARBAGE"), QString("PURE_TEXT"));
    // Nothing to do is fine, and so is a file already gone with its folder.
    EXPECT_NO_THROW(FDM->DeleteGarbage());
    QDir(dir).removeRecursively();
    InsertRec(DB(), "TB_GARBAGE", "FC_TABLENAME;FC_ROWID;FC_GBGTYPE", {"TB_BLOB", gone, "EXT_FILE"});
    EXPECT_NO_THROW(FDM->DeleteGarbage());
    EXPECT_EQ(Names("select FC_GBGTYPE from TB_GARBAGE"), QString("PURE_TEXT"));
    EXPECT_FALSE(QDir(dir).exists());
}

TEST_F(DocbaseClose, FailingCloseStepStillClosesAndIsLogged)
{
    Exec("create trigger TR_NO_PURGE before delete on TB_TEMP begin select raise(abort, 'purge refused'); end");
    const QString logFile = logger()->LogFileName();
    const qsizetype logged = ReadWholeFile(logFile).size();
    CloseAfter(21);
    // Closed and open again: the failed step changed nothing.
    EXPECT_EQ(Int("select count(*) from TB_TEMP"), 21);
    const QString added = QString::fromUtf8(ReadWholeFile(logFile).mid(logged));
    EXPECT_TRUE(added.contains("TDocbaseDM.DisconnectDocbase: " + FFileName)) << added.toStdString();
    EXPECT_TRUE(added.contains("purge refused")) << added.toStdString();
}

TEST_F(DocbaseClose, SearchTextsOfRemovedBasesGo)
{
    const QString removed = "{44444444-4444-4444-4444-444444444444}";
    const QString other = "{55555555-5555-5555-5555-555555555555}";
    InsertRec(DB(), "TB_GARBAGE", "FG_DBGUID;FC_GBGTYPE", {removed, "TEXT_BAG"});

    // Without the common-resources database the rows wait.
    FDM->DeleteGarbage();
    EXPECT_EQ(Int("select count(*) from TB_GARBAGE where FC_GBGTYPE='TEXT_BAG'"), 1);

    TSQLDatabase comRes(FDir.filePath("comres.db3"));
    comRes.Execute("create table TB_BLOB (FN_BLOBID integer primary key, FC_OWNER text, FN_BDT integer)");
    for (const auto& [owner, bdt] : {std::pair{removed, 8}, {removed, 12}, {removed, 1}, {other, 8}})
        InsertRec(comRes, "TB_BLOB", "FC_OWNER;FN_BDT", {owner, bdt});
    AppContext::SetComResDB(&comRes);
    FDM->DeleteGarbage();
    AppContext::SetComResDB(nullptr);
    EXPECT_EQ(QueryVariant(comRes, "select FC_OWNER || ':' || FN_BDT from TB_BLOB order by FN_BLOBID", {}, {},
                           qsFirstColumn)
                  .toStringList(),
              (QStringList{removed + ":1", other + ":8"}));
    EXPECT_EQ(Int("select count(*) from TB_GARBAGE"), 0);
}

// A journal of a base just built holds a row for every row made: its purge
// goes on after the close, on a connection of its own, and leaves what the
// next session journals.
TEST_F(DocbaseClose, ALongJournalIsPurgedAfterTheClose)
{
    const qint64 before = LastAltVer(DB());
    // Made on another connection: they are no changes of the module's.
    TSQLDatabase(FFileName).Execute(QString("with recursive n(i) as (select 1 union all select i + 1 from n where i < %1) "
                 "insert into TB_ALTVER (FC_OWNER, FC_REMARK) select 'TB_TEMP.' || i, 'I' from n")
                                        .arg(3 * TDocbaseDM::CloseJournalPurgeRows));
    const qint64 version = LastAltVer(DB());
    ASSERT_EQ(version, before + 3 * TDocbaseDM::CloseJournalPurgeRows);
    THookGate gate(WaitGuardMs);
    TDocbaseDM::SetJournalPurgeStepHook([&] { gate.Hold(); });
    const auto noHook = qScopeGuard([&] {
        gate.Release();
        TDocbaseDM::AwaitJournalPurges(QDeadlineTimer(QDeadlineTimer::Forever));
        TDocbaseDM::SetJournalPurgeStepHook({});
    });
    CloseAfter(21);
    // The close has returned with the journal as it was, its purge waiting
    // for its first step.
    ASSERT_GT(Int("select count(*) from TB_ALTVER"), 3 * TDocbaseDM::CloseJournalPurgeRows);
    EXPECT_EQ(Int("select count(*) from TB_TEMP"), 0);
    ASSERT_TRUE(gate.WaitHeld());
    // The reopened base journals meanwhile.
    UpdateRec(DB(), "TB_KENNODE", "FC_TITLE;FN_NODEID", {"during", -1});
    gate.Release();
    ASSERT_TRUE(TDocbaseDM::AwaitJournalPurges(QDeadlineTimer(WaitGuardMs)));
    EXPECT_EQ(Int("select count(*) from TB_ALTVER"), 2);
    EXPECT_EQ(Int("select min(FN_ALTVER) from TB_ALTVER"), version + 4);
    EXPECT_EQ(LastAltVer(DB()), version + 5);
}

// The rows after the versions the stored search caches claim are kept while
// they are few: from them the next session's first search tells which nodes
// moved, instead of checking every node of the base.
TEST_F(DocbaseClose, ThePurgeKeepsTheFewRowsAfterTheSearchCachesClaim)
{
    const QString comResFile = FDir.filePath("TsComRes.db3");
    BwzResToFile(QStringLiteral("TsComRes"), comResFile);
    TSQLDatabase comRes(comResFile);
    AppContext::SetComResDB(&comRes);
    const auto noComRes = qScopeGuard([] { AppContext::SetComResDB(nullptr); });
    const qint64 claimed = LastAltVer(DB());
    struct Case {
        const char* What;
        const char* Owner;
        qint64 MainAV, TnbAV;
        qint64 RowsBefore;  // journal rows made since the claim, before the close
        bool Kept;          // else only the newest row is kept
    };
    const Case cases[] = {
        {"the base's own claim", BaseGuid, claimed, claimed, 0, true},
        {"another base's claim of the notebase's usage", "{11111111-2222-3333-4444-555555555555}", 0, claimed, 0,
         true},
        {"a claim too old for the journal to tell", BaseGuid, claimed, claimed, TDocBaseText::MaxJournalChanges, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        // Made on another connection: they are no changes of the module's.
        TSQLDatabase(FFileName).Execute(QString("with recursive n(i) as (select 1 union all select i + 1 from n "
                                                "where i < %1) insert into TB_ALTVER (FC_OWNER, FC_REMARK) "
                                                "select 'TB_TEMP.' || i, 'I' from n where i <= %1")
                                            .arg(c.RowsBefore));
        ExecSql(comRes, "delete from TB_BLOB where FN_BDT=8");
        InsertRec(comRes, "TB_BLOB", "FN_BLOBID;FG_BLOBGID;FN_BDT;FC_OWNER;FN_INT1;FN_INT3;FN_INT4",
                  {-500, "{99999999-8888-7777-6666-555555555555}", 8, c.Owner, 0, c.MainAV, c.TnbAV});
        const qint64 from = LastAltVer(DB());
        CloseAfter(21);
        const qint64 newest = LastAltVer(DB());
        ASSERT_EQ(newest, from + 4);
        if (c.Kept) {
            EXPECT_EQ(Int("select min(FN_ALTVER) from TB_ALTVER"), claimed + 1);
            EXPECT_EQ(Int("select count(*) from TB_ALTVER"), newest - claimed);
        } else {
            EXPECT_EQ(Int("select count(*) from TB_ALTVER"), 1);
        }
        EXPECT_EQ(Int("select max(FN_ALTVER) from TB_ALTVER"), newest);
    }
}
