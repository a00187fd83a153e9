// Upgrading a base of an older schema: the dated steps walked on a work copy,
// the copy swapped in with the old file kept as ".bak", and the file left as
// it was whenever the upgrade fails.

#include <sqlite3.h>

#include <QDir>
#include <QFileInfo>
#include <functional>
#include <limits>

#include "store/kenbase/tsKenbaseDM.h"
#include "store/maint/tsMaintFiles.h"
#include "store/maint/tsUpGraderBM.h"
#include "store/notebase/tsNotebasePassw.h"
#include "tst_maint_fixture.h"
#include "tst_notebase_fixture.h"
#include "tst_old_layout.h"

namespace {

using namespace TSQLDataBaseHelper;

class UpgradeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!FTexts.Available())
            GTEST_SKIP() << "the common-resources database is not part of this build";
    }
    QString Path(const QString& AName) const { return FDir.filePath(AName); }
    static QString Item(const QString& AFile, const QString& AName)
    {
        TSQLDatabase db(AFile, true);
        return GetCfgItem(db, AName).toString();
    }
    // The old notebase of the tests with AKenbases registered (file names
    // relative to its folder).
    QString MakeOldNotebase(const QString& AName, const QStringList& AKenbases = {}) const
    {
        const QString file = Path(AName);
        TSQLDatabase db(file);
        db.Execute(QString::fromUtf8(kOldNotebase));
        qint64 id = 3;
        for (const QString& kenbase : AKenbases)
            ExecSql(db,
                    "INSERT INTO TB_DBSMRY (FN_DBSID, FC_FLAG, FG_DBGUID, FC_NAME, FG_AUTHGUID, FN_KBOWNER, FC_DBFILE)"
                    " VALUES (?, 'TKB@BRWTS', ?, ?, '{22222222-2222-2222-2222-222222222222}', 1, ?)",
                    {}, {id++, QUuid::createUuid().toString(QUuid::WithBraces).toUpper(), kenbase, kenbase});
        return file;
    }
    static TDBSchemaInfo Check(const QString& AFile)
    {
        TSQLDatabase db(AFile, true);
        return TDBUtilBM::CheckDBSchemaEx(db, {dbtNotebase, dbtKenbase}, true, false);
    }

    TComResTexts FTexts;
    QTemporaryDir FDir;
};

TEST_F(UpgradeTest, KenbaseWalksTheFiveStepsInOrderOnACopy)
{
    const QString file = Path("old.tkb");
    MakeOldKenbase(file, 20150727);
    const QByteArray original = TBaseFiles::Hash(file);
    TLogTail log;

    TMaintProgress progress;
    EXPECT_EQ(TUpGraderBM::_UpgradeDBInner(file, &progress), TUpGraderBM::urSucceeded) << log.Text().toStdString();
    // Looked at first: a read-only look at a base in WAL mode leaves its own.
    EXPECT_EQ(LeftBeside(file), QStringList());

    const QString text = log.Text();
    qsizetype at = 0;
    for (const char* step : {"K20150727_20150825", "K20150825_20150930", "K20150930_20151031", "K20151031_20151212",
                             "K20151212_20160220"}) {
        const qsizetype found = text.indexOf(QStringLiteral("%1 successfully!").arg(step), at);
        EXPECT_GT(found, at - 1) << step << " missing or out of order";
        at = found;
    }
    EXPECT_EQ(progress.Steps.size(), 5);

    EXPECT_EQ(Item(file, "SV.KBT"), "20160220");
    EXPECT_EQ(Check(file).Result, scrNoError);
    EXPECT_EQ(JournalMode(file), "wal");
    EXPECT_EQ(TBaseFiles::Hash(file + ".bak"), original);
    TSQLDatabase db(file, true);
    EXPECT_EQ(QueryValue(db, "select count(*) from TB_UFCFG").toInt(), 10);
    EXPECT_EQ(QueryValue(db, "select FN_NODETYPE from TB_KENNODE where FN_NODEID=500").toInt(), 10);
    EXPECT_EQ(QueryValue(db, "select count(*) from sqlite_master where name in ('TB_UITEXT','VW_CURRTEXT','TB_LOG')")
                  .toInt(),
              0);
    EXPECT_EQ(QueryValue(db, "select FC_NAME from TB_DBSMRY where FN_DBSID=1").toString(), "old kenbase");
}

// Every table, index, trigger and view as kind, name, table and SQL with
// comments, spacing and quotes of names folded.
QStringList SchemaOf(const QString& AFile)
{
    TSQLDatabase db(AFile, true);
    QStringList objects;
    for (const TSchemaObject& o : TDBUtilBM::ReadSchema(db))
        objects.append(QStringLiteral("%1 %2 on %3: %4")
                           .arg(o.Type, o.Name.toUpper(), o.Table.toUpper(), TDBUtilBM::NormalisedSql(o.Sql)));
    objects.sort();
    return objects;
}

// What AFile holds that a fresh base of that kind does not ("+") and what
// it lacks ("-").
QStringList SchemaDiff(const QString& AFile, TBaseTemplate AKind)
{
    QTemporaryDir dir;
    const QString fresh = dir.filePath("fresh.db3");
    CreateBaseFromTemplate(AKind, fresh);
    const QStringList want = SchemaOf(fresh);
    const QStringList have = SchemaOf(AFile);
    QStringList diff;
    for (const QString& object : have)
        if (!want.contains(object))
            diff.append("+ " + object);
    for (const QString& object : want)
        if (!have.contains(object))
            diff.append("- " + object);
    return diff;
}

TEST_F(UpgradeTest, UpgradedBasesHoldTheSchemaOfAFreshBase)
{
    const QString kenbase = Path("old.tkb");
    MakeOldKenbase(kenbase, 20150727);
    const QString notebase = MakeOldNotebase("old.tnb");
    TLogTail log;
    ASSERT_EQ(TUpGraderBM::_UpgradeDBInner(kenbase), TUpGraderBM::urSucceeded) << log.Text().toStdString();
    ASSERT_EQ(TUpGraderBM::_UpgradeDBInner(notebase), TUpGraderBM::urSucceeded) << log.Text().toStdString();

    EXPECT_EQ(SchemaDiff(kenbase, TBaseTemplate::Kenbase).join("\n").toStdString(), "");
    EXPECT_EQ(SchemaDiff(notebase, TBaseTemplate::Notebase).join("\n").toStdString(), "");
}

// What an earlier release made is the old layout the upgrade replaces: it is
// logged as a step of the upgrade, not as something foreign, and every line
// names the person's file, never the work copy beside it.
TEST_F(UpgradeTest, AnOrdinaryOldBaseLogsItsOldLayoutAsUpgradeSteps)
{
    const QString notebase = MakeOldNotebase("old.tnb");
    TLogTail log;

    ASSERT_EQ(TUpGraderBM::_UpgradeDBInner(notebase), TUpGraderBM::urSucceeded) << log.Text().toStdString();

    const QString text = log.Text();
    for (const char* foreign : {"it differs from the one this program makes", "this program does not make it",
                                ".tmp"})
        EXPECT_FALSE(text.contains(QLatin1String(foreign))) << foreign << "\n" << text.toStdString();
    for (const char* old : {"trigger TR_KENTAG_UPT_WHO of TB_KENTAG", "trigger TR_DBSMRY_DEL of TB_DBSMRY",
                            "view VW_DBSMRY12 of VW_DBSMRY12"})
        EXPECT_TRUE(text.contains(notebase + ": " + old + " dropped, an earlier release made it"))
            << old << "\n" << text.toStdString();
}

// A trigger whose stored text goes on past its END: SQLite reads only the
// first statement when it opens the file, so the base opens as any other.
TEST_F(UpgradeTest, SqlStoredInAnOldBaseIsNeverRun)
{
    const QString other = Path("other.tkb");
    MakeBaseFile(TBaseTemplate::Kenbase, other, "other", "{7D3F4D3B-1E50-4F7C-8B8D-9EAF10B2C3D4}");
    const QByteArray otherBefore = TBaseFiles::Hash(other);
    const QString file = Path("planted.tkb");
    MakeOldKenbase(file, 20151031, true);
    {
        TSQLDatabase db(file);
        db.Execute("CREATE TRIGGER TR_DBSMRY_AUDIT AFTER UPDATE ON TB_DBSMRY BEGIN SELECT 1; END");
        sqlite3_db_config(db.Handle(), SQLITE_DBCONFIG_DEFENSIVE, 0, nullptr);
        db.Execute("PRAGMA writable_schema=ON");
        ExecSql(db, "update sqlite_master set sql = sql || ? where name = 'TR_DBSMRY_AUDIT'", {},
                {QString("; COMMIT; ATTACH '%1' AS v; DROP TABLE v.TB_KENNODE; DETACH v; BEGIN").arg(other)});
    }
    TLogTail log;

    EXPECT_EQ(TUpGraderBM::_UpgradeDBInner(file), TUpGraderBM::urSucceeded) << log.Text().toStdString();

    EXPECT_EQ(TBaseFiles::Hash(other), otherBefore);
    TSQLDatabase db(file, true);
    EXPECT_EQ(QueryValue(db, "select count(*) from sqlite_master where name = 'TR_DBSMRY_AUDIT' "
                             "or sql like '%ATTACH%'")
                  .toInt(),
              0);
    EXPECT_TRUE(log.Text().contains("trigger TR_DBSMRY_AUDIT of TB_DBSMRY dropped")) << log.Text().toStdString();
}

TEST_F(UpgradeTest, TheWorkCopyCannotReachAnotherFile)
{
    const QString other = Path("other.tkb");
    MakeBaseFile(TBaseTemplate::Kenbase, other, "other", "{7D3F4D3B-1E50-4F7C-8B8D-9EAF10B2C3D4}");
    const QString work = Path("old.tkb.tmp");
    MakeOldKenbase(work, 20151031, true);
    const std::unique_ptr<TSQLDatabase> db = TUpGraderBM::OpenWorkCopy(work);
    EXPECT_THROW(db->Execute(QString("ATTACH '%1' AS v").arg(other)), ESQLite3Exception);
}

// Objects a crafted old base carries are gone before the first step writes:
// the steps' own writes (the schema version in TB_SYSCONF) would fire them.
TEST_F(UpgradeTest, PlantedTriggersNeverFireDuringTheSteps)
{
    const QString deleteNodes = "DELETE FROM TB_KENNODE WHERE FN_NODEID <> 500; END";
    const struct {
        const char* Name;
        bool ByHand;  // written into sqlite_master, as SQLite would refuse the name
        const char* Logged;
    } cases[] = {
        {"TR_SYSCONF_PLANTED", false, "this program does not make it"},
        {"sqlite_x", true, "this program does not make it"},
        // A template trigger's name with another body: to the upgrade, the
        // old layout it replaces.
        {"TR_SYSCONF_UPT_WHO", false, "an earlier release made it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString file = Path(QStringLiteral("%1.tkb").arg(c.Name));
        MakeOldKenbase(file, 20151031, true);
        {
            TSQLDatabase db(file);
            db.Execute("INSERT INTO TB_KENNODE (FN_NODEID, FN_PNODEID, FC_TITLE) VALUES (501, 0, 'a'), (502, 0, 'b')");
            db.Execute(QString("DROP TRIGGER IF EXISTS %1").arg(c.Name));
            const QString sql =
                QString("CREATE TRIGGER %1 AFTER UPDATE ON TB_SYSCONF BEGIN %2").arg(c.Name, deleteNodes);
            if (c.ByHand)
                PlantSchemaRow(db, "trigger", c.Name, "TB_SYSCONF", sql);
            else
                db.Execute(sql);
        }
        TLogTail log;

        EXPECT_EQ(TUpGraderBM::_UpgradeDBInner(file), TUpGraderBM::urSucceeded) << log.Text().toStdString();

        EXPECT_TRUE(log.Text().contains(QString("trigger %1 of TB_SYSCONF dropped, %2").arg(c.Name, c.Logged)))
            << log.Text().toStdString();
        TSQLDatabase db(file, true);
        EXPECT_EQ(QueryValue(db, "select count(*) from TB_KENNODE where FN_NODEID in (500, 501, 502)").toInt(), 3);
        EXPECT_EQ(QueryValue(db, "select count(*) from sqlite_master where sql like '%FN_NODEID <> 500%'").toInt(), 0);
        EXPECT_EQ(SchemaDiff(file, TBaseTemplate::Kenbase).join("\n").toStdString(), "");
    }
}

// Tables the template does not know are dropped, each named in the log; a
// virtual table takes its shadow tables along. A name is the template's
// only as SQLite compares names: a long s is no S, so a table of that name
// goes, and the template's unique index moved onto it comes back where the
// template puts it.
TEST_F(UpgradeTest, ForeignTablesAreDroppedByName)
{
    const QString file = Path("old.tkb");
    MakeOldKenbase(file, 20151031, true);
    const QString longS = QString::fromUtf8("TB_ſYSCONF");
    {
        TSQLDatabase db(file);
        db.Execute("CREATE TABLE TB_EVIL (X); CREATE VIRTUAL TABLE FT_EVIL USING fts5(X)");
        QString sql = ObjectSql(db, "TB_SYSCONF");
        db.Execute(sql.replace("TB_SYSCONF", longS));
        db.Execute("DROP INDEX IU_SYSCONF_NAME");
        db.Execute(QString("CREATE UNIQUE INDEX IU_SYSCONF_NAME ON %1 (FC_NAME)").arg(longS));
    }
    TLogTail log;

    EXPECT_EQ(TUpGraderBM::_UpgradeDBInner(file), TUpGraderBM::urSucceeded) << log.Text().toStdString();

    EXPECT_EQ(SchemaDiff(file, TBaseTemplate::Kenbase).join("\n").toStdString(), "");
    for (const QString& table : {QString("TB_EVIL"), QString("FT_EVIL"), longS})
        EXPECT_TRUE(log.Text().contains(QString("table %1 of %1 dropped").arg(table))) << log.Text().toStdString();
    EXPECT_TRUE(log.Text().contains(QString("index IU_SYSCONF_NAME of %1 dropped").arg(longS)))
        << log.Text().toStdString();
    TSQLDatabase db(file, true);
    EXPECT_EQ(QueryValue(db, "select tbl_name from sqlite_master where name = 'IU_SYSCONF_NAME'").toString(),
              "TB_SYSCONF");
}

// What the upgrade cannot make the template's is refused, named in the log,
// and the file stays as it was.
TEST_F(UpgradeTest, ObjectsThatCannotBeMadeTheTemplatesAreRefused)
{
    const struct {
        const char* Name;
        std::function<void(TSQLDatabase&)> Plant;
        const char* Logged;
    } cases[] = {
        {"changed table",
         [](TSQLDatabase& ADB) { RemakeTable(ADB, "TB_KENNODE", ", UNIQUE(FC_TITLE) ON CONFLICT REPLACE)"); },
         "table TB_KENNODE differs from the one this program makes"},
        {"view SQLite keeps", [](TSQLDatabase& ADB) {
             PlantSchemaRow(ADB, "view", "sqlite_v", "sqlite_v", "CREATE VIEW sqlite_v AS SELECT 1");
         }, "view sqlite_v cannot be dropped, this program does not make it"},
        {"table SQLite keeps", [](TSQLDatabase& ADB) {
             // A real table under a name SQLite refuses to make.
             ADB.Execute("CREATE TABLE TB_T (X)");
             sqlite3_db_config(ADB.Handle(), SQLITE_DBCONFIG_DEFENSIVE, 0, nullptr);
             ADB.Execute("PRAGMA writable_schema=ON");
             ADB.Execute("UPDATE sqlite_master SET name='sqlite_t', tbl_name='sqlite_t', "
                         "sql='CREATE TABLE sqlite_t (X)' WHERE name='TB_T'");
             ADB.Execute("PRAGMA writable_schema=OFF");
         }, "table sqlite_t cannot be dropped, this program does not make it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString file = Path(QStringLiteral("%1.tkb").arg(c.Name));
        MakeOldKenbase(file, 20151031, true);
        {
            TSQLDatabase db(file);
            c.Plant(db);
        }
        const QByteArray before = TBaseFiles::Hash(file);
        TLogTail log;

        EXPECT_EQ(TUpGraderBM::_UpgradeDBInner(file), TUpGraderBM::urFailed);

        EXPECT_EQ(TBaseFiles::Hash(file), before);
        EXPECT_EQ(LeftBeside(file), QStringList());
        EXPECT_TRUE(log.Text().contains(file + ": " + c.Logged)) << log.Text().toStdString();
        // In the program's words, not SQLite's, and of the person's file.
        EXPECT_FALSE(log.Text().contains("may not be dropped")) << log.Text().toStdString();
        EXPECT_FALSE(log.Text().contains(".tmp")) << log.Text().toStdString();
    }
}

namespace {

// The upgrade module over a connection the test opened.
class TRebuilder : public TUpGraderBM {
public:
    explicit TRebuilder(const QString& AFile)
    {
        FDocBase = OpenWorkCopy(AFile);
        SetDocbaseType(dbtKenbase);
    }
};

}  // namespace

// A Cancel confirmed at the first poll of the step walk stops it before it
// has changed anything: even what the file brought along is still there.
// The statement running when it is confirmed is stopped at once, as is a
// long copy into a rebuilt table: no poll comes after the confirm.
TEST_F(UpgradeTest, ACancelIsAnsweredFromTheWalksFirstStatement)
{
    const QString file = Path("planted.tkb");
    MakeOldKenbase(file, 20151031, true);
    {
        TSQLDatabase db(file);
        for (int i = 0; i < 40; ++i)
            db.Execute(QString("CREATE TRIGGER TR_PLANTED_%1 AFTER UPDATE ON TB_SYSCONF BEGIN SELECT %1; END").arg(i));
    }
    TLogTail log;
    TPolledCancel progress([](const TPolledCancel&) { return true; });
    {
        TRebuilder module(file);
        module.SetProgress(&progress);
        EXPECT_THROW(module._DoUpgrade(20151031, 20160220), EAbort);
    }

    EXPECT_EQ(progress.Polls, 1);
    EXPECT_EQ(progress.PollsAfterConfirm, 0);
    TSQLDatabase db(file, true);
    EXPECT_EQ(QueryValue(db, "select count(*) from sqlite_master where name like 'TR_PLANTED_%'").toInt(), 40);
    EXPECT_EQ(Item(file, "SV.KBT"), "20151031");
    EXPECT_FALSE(log.Text().contains("dropped")) << log.Text().toStdString();
}

TEST_F(UpgradeTest, NoPollComesAfterAConfirmedCancelInALongStatement)
{
    const QString file = Path("blobs.tkb");
    MakeOldKenbase(file, 20150727);
    {
        TSQLDatabase db(file);
        db.Execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<2000) "
                   "INSERT INTO TB_BLOB (FG_BLOBGID, FL_DATA) SELECT printf('{%08d}', i), randomblob(500) FROM n");
    }
    const struct {
        const char* Name;
        std::function<void(IStoreProgress&)> Work;
    } cases[] = {
        {"compact copy",
         [&](IStoreProgress& AProgress) {
             TSQLDatabase db(file);
             TMaintFiles::CompactCopy(db, Path("copy.tkb"), AProgress);
         }},
        {"rebuilt table",
         [&](IStoreProgress& AProgress) {
             TRebuilder module(file);
             TMaintPoll poll(*module.DocBase(), AProgress);
             module.DocBase()->TransactionBegin();
             try {
                 module.RebuildTable("TB_BLOB", "US.1.TB_BLOB");
             } catch (const std::exception&) {
                 RollbackIfActive(*module.DocBase());
                 poll.AbortIfCancelled();
                 throw;
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QByteArray before = TBaseFiles::Hash(file);
        // Confirmed well inside the work's long statement.
        TPolledCancel progress([](const TPolledCancel& AP) { return AP.Polls == 100; });

        EXPECT_THROW(c.Work(progress), EAbort);

        EXPECT_EQ(progress.Polls, 100);
        EXPECT_LE(progress.PollsAfterConfirm, 1);
        EXPECT_EQ(TBaseFiles::Hash(file), before);
        EXPECT_FALSE(QFileInfo::exists(Path("copy.tkb")));
    }
}

// A rebuilt table's indexes and triggers come back as the template makes
// them, even under a name the template knows: SQLite reads only the first
// statement of a stored text, running the text would run the rest.
TEST_F(UpgradeTest, ARebuiltTableGetsItsObjectsFromTheTemplate)
{
    for (const char* name : {"UI_DBSMRY_KBGUID", "TR_DBSMRY_UPT_WHO"}) {
        SCOPED_TRACE(name);
        const QString file = Path(QStringLiteral("%1.tkb").arg(name));
        MakeBaseFile(TBaseTemplate::Kenbase, file, "k", "{6C2F4D3B-1E50-4F7C-8B8D-9EAF10B2C3D4}");
        QString made;
        {
            TSQLDatabase db(file);
            made = ObjectSql(db, name);
            sqlite3_db_config(db.Handle(), SQLITE_DBCONFIG_DEFENSIVE, 0, nullptr);
            db.Execute("PRAGMA writable_schema=ON");
            ExecSql(db, "update sqlite_master set sql = sql || '; DROP TABLE TB_TEMP' where name = ?", {}, {name});
        }
        {
            TRebuilder module(file);
            module.RebuildTable("TB_DBSMRY", "US.6.TB_DBSMRY");
        }
        TSQLDatabase db(file, true);
        EXPECT_EQ(QueryValue(db, "select count(*) from sqlite_master where name = 'TB_TEMP'").toInt(), 1);
        EXPECT_EQ(ObjectSql(db, name), made);
    }
}

TEST_F(UpgradeTest, NotebaseUpgradesItsKenbasesAndCountsAMissingOne)
{
    // The last names the notebase itself, as a damaged registry may.
    const QString notebase = MakeOldNotebase("old.tnb", {"sub/old.tkb", "missing.tkb", "old.tnb"});
    QDir(FDir.path()).mkdir("sub");
    const QString kenbase = Path("sub/old.tkb");
    MakeOldKenbase(kenbase, 20151031, true);

    TLogTail log;
    const int result = TUpGraderBM::_UpgradeDBInner(notebase);
    EXPECT_EQ(log.Text().count("upgrading: " + notebase), 2);
    EXPECT_EQ(LeftBeside(notebase), QStringList());
    EXPECT_EQ(LeftBeside(kenbase), QStringList());
    EXPECT_EQ(result, TUpGraderBM::urPartly);
    EXPECT_EQ(TUpGraderBM::_UpgradeRstMsg(result, notebase), "Upgrade partially successful: " + notebase);

    EXPECT_EQ(Item(notebase, "SV.NBT"), "20160220");
    EXPECT_EQ(Check(notebase).Kind, dbtNotebase);
    EXPECT_EQ(Check(notebase).Result, scrNoError);
    EXPECT_EQ(Item(kenbase, "SV.KBT"), "20160220");
    EXPECT_TRUE(QFileInfo::exists(kenbase + ".bak"));
}

// Each case leaves the file given byte for byte as it was, and an older
// backup in place.
TEST_F(UpgradeTest, ResultsThatLeaveTheFileAsItWas)
{
    struct TCase {
        const char* Name;
        int Version;          // 0: not a base
        bool KeepUserFields;  // makes the second step fail half-way
        int CancelAfter;
        int Result;
        const char* Logged;
    };
    const TCase cases[] = {
        {"current", 20160220, false, -1, TUpGraderBM::urSameVersion, ""},
        {"newer", 20170101, false, -1, TUpGraderBM::urNeedNewExe, ""},
        {"too old", 20150101, false, -1, TUpGraderBM::urFailed,
         "Can't upgrade from 20150101 to 20160220, No upgrade method avaible."},
        {"step fails", 20150727, true, -1, TUpGraderBM::urFailed, "upgrade method is K20150825_20150930"},
        {"cancelled", 20150727, false, 2, TUpGraderBM::urCancelled, "Upgrade cancelled, the file is as it was: "},
        {"not a base", 0, false, -1, TUpGraderBM::urFailed, "ConnectDocbase fail"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString file = Path(QStringLiteral("%1.tkb").arg(c.Name));
        if (c.Version == 0)
            WriteWholeFile(file, "not a base at all");
        else
            MakeOldKenbase(file, c.Version, c.KeepUserFields);
        WriteWholeFile(file + ".bak", "an older backup");
        const QByteArray before = TBaseFiles::Hash(file);
        TLogTail log;
        TMaintProgress progress(c.CancelAfter);

        EXPECT_EQ(TUpGraderBM::_UpgradeDBInner(file, &progress), c.Result);

        EXPECT_EQ(TBaseFiles::Hash(file), before);
        EXPECT_EQ(ReadWholeFile(file + ".bak"), "an older backup");
        // No work copy is left on any path that does not swap it in.
        EXPECT_EQ(LeftBeside(file), QStringList());
        if (c.CancelAfter >= 0) {
            EXPECT_TRUE(log.Text().contains("K20150825_20150930 successfully!"));
            EXPECT_FALSE(log.Text().contains("K20150930_20151031 successfully!"));
        }
        EXPECT_TRUE(log.Text().contains(QString::fromUtf8(c.Logged))) << log.Text().toStdString();
    }
}

TEST_F(UpgradeTest, ACancelInARegisteredKenbaseStopsTheWholeRun)
{
    const QString notebase = MakeOldNotebase("old.tnb", {"old.tkb"});
    const QString kenbase = Path("old.tkb");
    MakeOldKenbase(kenbase, 20150727);
    const QByteArray notebaseBefore = TBaseFiles::Hash(notebase);
    const QByteArray kenbaseBefore = TBaseFiles::Hash(kenbase);
    TLogTail log;
    // The notebase's five steps, then one of the kenbase's.
    TMaintProgress progress(6);
    TMsgBoxAnswerer answers;

    EXPECT_EQ(TUpGraderBM::UpgradeDocbase(notebase, &progress), TUpGraderBM::urCancelled);

    EXPECT_TRUE(log.Text().contains("K20150727_20150825 successfully!")) << log.Text().toStdString();
    EXPECT_EQ(TBaseFiles::Hash(notebase), notebaseBefore);
    EXPECT_EQ(TBaseFiles::Hash(kenbase), kenbaseBefore);
    for (const QString& file : {notebase, kenbase}) {
        EXPECT_EQ(LeftBeside(file), QStringList()) << file.toStdString();
        EXPECT_FALSE(QFileInfo::exists(file + ".bak")) << file.toStdString();
    }
    ASSERT_EQ(answers.Count(), 1);
    EXPECT_TRUE(answers.Boxes()[0].Text.startsWith("Upgrade cancelled, the file is as it was: " + notebase))
        << answers.Boxes()[0].Text.toStdString();
}

// Rows enough that copying or scanning them takes many machine steps, so a
// long statement polls the Cancel while it runs.
void AddNodes(const QString& AFile)
{
    TSQLDatabase db(AFile);
    db.Execute("WITH RECURSIVE n(i) AS (SELECT 1000 UNION ALL SELECT i+1 FROM n WHERE i<4000) "
               "INSERT INTO TB_KENNODE (FN_NODEID, FN_PNODEID, FC_TITLE, FN_NODETYPE) SELECT i, 0, 'n'||i, 1 FROM n");
}

// A Cancel that lands before the upgraded copy replaces the file leaves the
// file as it was, wherever the work is; one that lands after is told as
// too late, and the upgrade stays.
TEST_F(UpgradeTest, ACancelCountsUntilTheFileIsReplaced)
{
    struct TCase {
        const char* Name;
        TPolledCancel::TLands Lands;
        int Result;
        const char* Told;
    };
    QString file;
    const TCase cases[] = {
        {"at the first chance", [](const TPolledCancel&) { return true; }, TUpGraderBM::urCancelled,
         "Upgrade cancelled, the file is as it was: "},
        {"after the last step", [](const TPolledCancel& AP) { return AP.Steps.size() >= 5; },
         TUpGraderBM::urCancelled, "Upgrade cancelled, the file is as it was: "},
        {"after the swap", [&file](const TPolledCancel&) { return QFileInfo::exists(file + ".bak"); },
         TUpGraderBM::urSucceeded, "Cancel came after the upgrade was done; the upgraded files stay:\r\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        file = Path(QStringLiteral("%1.tkb").arg(c.Name));
        MakeOldKenbase(file, 20150727);
        AddNodes(file);
        const QByteArray before = TBaseFiles::Hash(file);
        TMsgBoxAnswerer answers;
        TPolledCancel progress(c.Lands);

        EXPECT_EQ(TUpGraderBM::UpgradeDocbase(file, &progress), c.Result);

        EXPECT_GT(progress.Polls, 0);
        ASSERT_EQ(answers.Count(), 1);
        EXPECT_TRUE(answers.Boxes()[0].Text.startsWith(QString::fromUtf8(c.Told) + file))
            << answers.Boxes()[0].Text.toStdString();
        EXPECT_EQ(LeftBeside(file), QStringList());
        if (c.Result == TUpGraderBM::urCancelled) {
            EXPECT_EQ(TBaseFiles::Hash(file), before);
            EXPECT_FALSE(QFileInfo::exists(file + ".bak"));
        } else {
            EXPECT_EQ(Item(file, "SV.KBT"), "20160220");
        }
    }
}

// The first step rebuilds the blob table; the old one is removed a slice of
// rows at a time. With the poll inside statements silenced, only the polls
// between those slices can land a click during that step: the count shows
// them, and a Cancel landing there leaves the file as it was. The pages the
// old table held are given back and the base gives back freed pages as before.
TEST_F(UpgradeTest, RemovingTheOldBlobTablePollsBetweenSlices)
{
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled there" : "not cancelled");
        const QString file = Path(cancel ? QStringLiteral("cancel.tkb") : QStringLiteral("count.tkb"));
        MakeOldKenbase(file, 20150727);
        {
            TSQLDatabase db(file);
            db.Execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<1200) "
                       "INSERT INTO TB_BLOB (FG_BLOBGID, FL_DATA) SELECT printf('{%08d}', i), randomblob(2000) FROM n");
        }
        const QByteArray before = TBaseFiles::Hash(file);
        TMsgBoxAnswerer answers;
        int inFirstStep = 0;
        TPolledCancel progress([&](const TPolledCancel& AP) {
            if (AP.Steps.isEmpty())
                ++inFirstStep;
            return cancel && inFirstStep == 2;
        });
        TMaintPoll::SetPollInterval(std::numeric_limits<int>::max());

        const int result = TUpGraderBM::UpgradeDocbase(file, &progress);

        EXPECT_EQ(LeftBeside(file), QStringList());
        if (cancel) {
            EXPECT_EQ(result, TUpGraderBM::urCancelled);
            EXPECT_EQ(progress.Steps, QStringList());
            EXPECT_EQ(TBaseFiles::Hash(file), before);
            EXPECT_FALSE(QFileInfo::exists(file + ".bak"));
        } else {
            EXPECT_EQ(result, TUpGraderBM::urSucceeded);
            // 1,200 rows in slices of a few hundred.
            EXPECT_GE(inFirstStep, 3);
            TSQLDatabase db(file, true);
            EXPECT_EQ(QueryValue(db, "select count(*) from TB_BLOB").toInt(), 1200);
            EXPECT_EQ(QueryValue(db, "PRAGMA auto_vacuum").toInt(), 1);
            EXPECT_EQ(QueryValue(db, "PRAGMA freelist_count").toInt(), 0);
        }
    }
}

// Cancelled in the second registered kenbase: the first was upgraded and
// replaced already, and the message says so.
TEST_F(UpgradeTest, ACancelledRunNamesWhatWasUpgradedAndWhatWasLeft)
{
    const QString notebase = MakeOldNotebase("old.tnb", {"one.tkb", "two.tkb"});
    const QString one = Path("one.tkb");
    const QString two = Path("two.tkb");
    MakeOldKenbase(one, 20150727);
    MakeOldKenbase(two, 20150727);
    const QByteArray notebaseBefore = TBaseFiles::Hash(notebase);
    const QByteArray twoBefore = TBaseFiles::Hash(two);
    // The notebase's five steps, the first kenbase's five, then one of the
    // second's.
    TMaintProgress progress(11);
    TMsgBoxAnswerer answers;

    EXPECT_EQ(TUpGraderBM::UpgradeDocbase(notebase, &progress), TUpGraderBM::urCancelled);

    EXPECT_EQ(Item(one, "SV.KBT"), "20160220");
    EXPECT_TRUE(QFileInfo::exists(one + ".bak"));
    EXPECT_EQ(TBaseFiles::Hash(two), twoBefore);
    EXPECT_EQ(TBaseFiles::Hash(notebase), notebaseBefore);
    ASSERT_EQ(answers.Count(), 1);
    EXPECT_TRUE(answers.Boxes()[0].Text.startsWith("Upgrade cancelled. Upgraded already, each old file kept beside "
                                                   "it as .bak:\r\n" + one + "\r\nLeft as they were:\r\n" + two +
                                                   "\r\n" + notebase + "\r\n"))
        << answers.Boxes()[0].Text.toStdString();
}

TEST_F(UpgradeTest, UpgradeDocbaseTellsTheResult)
{
    const QString file = Path("now.tkb");
    MakeBaseFile(TBaseTemplate::Kenbase, file, "now", "{6C2F4D3B-1E50-4F7C-8B8D-9EAF10B2C3D4}");
    TMsgBoxAnswerer answers;
    TMaintProgress progress;

    EXPECT_EQ(TUpGraderBM::UpgradeDocbase(file, &progress), TUpGraderBM::urSameVersion);

    ASSERT_EQ(answers.Count(), 1);
    EXPECT_TRUE(answers.Boxes()[0].Text.startsWith(
        "The schema version matches with this program,it is no need for upgrading: " + file))
        << answers.Boxes()[0].Text.toStdString();
    EXPECT_TRUE(answers.Boxes()[0].Text.contains("Please check the log file for detail"));
    EXPECT_EQ(progress.Captions, QStringList{"416\\UpgrdDB"});
    EXPECT_EQ(progress.Closed, 1);
    EXPECT_FALSE(QFileInfo::exists(file + ".bak"));
    EXPECT_FALSE(QFileInfo::exists(file + ".tmp"));
}

TEST_F(UpgradeTest, ResultTextsAndStepNames)
{
    const QString f = "/x/base.tnb";
    EXPECT_EQ(TUpGraderBM::_UpgradeRstMsg(0, f), "Upgrade failed: " + f);
    EXPECT_EQ(TUpGraderBM::_UpgradeRstMsg(2, f), "Upgrade Successfully: " + f);
    EXPECT_EQ(TUpGraderBM::_UpgradeRstMsg(4, f),
              f + " need a newer Vellum Book, Please download a new version of Vellum book and try again");
    EXPECT_EQ(TUpGraderBM::_UpgradeRstMsg(5, f), "Upgrade cancelled, the file is as it was: " + f);
    EXPECT_THROW(TUpGraderBM::_UpgradeRstMsg(6, f), EbwException);
    // Every script a step names is built in.
    EXPECT_EQ(TUpGraderBM::StepNames().size(), 10);
    EXPECT_THROW(TUpGraderBM::UpgradeScript("US.9.Missing"), EVerifyException);
    EXPECT_FALSE(TUpGraderBM::UpgradeScript("US.1.TB_BLOB").isEmpty());
}

// An upgraded base is one the program opens and writes like any other.
class UpgradedBaseTest : public NotebaseTest {};

TEST_F(UpgradedBaseTest, ANotebaseOpensThroughTheNotebaseModule)
{
    const QString file = Path("old.tnb");
    {
        TSQLDatabase db(file);
        db.Execute(QString::fromUtf8(kOldNotebase));
    }
    ASSERT_EQ(TUpGraderBM::_UpgradeDBInner(file), TUpGraderBM::urSucceeded);
    {
        // The password the user gives it (older releases kept none the
        // program reads).
        TSQLDatabase db(file);
        NotebasePassw::Store(db, "pw", TestPasswIterations);
    }

    const TOpenReply reply = Open(file, "pw");
    ASSERT_EQ(reply.RstCode, 0) << reply.RstMsg.toStdString();
    EXPECT_EQ(Module->LoadNode2(1, "FC_TITLE").toString(), "doc");
    Module->UpdateNodeInfo(1, "FC_TITLE", "renamed");
    EXPECT_EQ(Module->LoadNode2(1, "FC_TITLE").toString(), "renamed");
}

TEST_F(UpgradedBaseTest, AKenbaseOpensThroughTheKenbaseAndNotebaseModules)
{
    NewNotebase();
    const QString file = Path("kb/old.tkb");
    QDir().mkpath(QFileInfo(file).absolutePath());
    MakeOldKenbase(file, 20150727);
    {
        TSQLDatabase db(file);
        db.Execute("update TB_DBSMRY set FC_FLAG='TKB@BRWTS', FG_VERGUID='{9A3F4D3B-1E50-4F7C-8B8D-9EAF10B2C3D4}' "
                   "where FN_DBSID=1");
    }
    ASSERT_EQ(TUpGraderBM::_UpgradeDBInner(file), TUpGraderBM::urSucceeded);

    {
        TKenbaseDM kenbase;
        kenbase.ConnectDocbase(file, false);
        EXPECT_EQ(kenbase.LoadNode2(500, "FC_TITLE").toString(), "old file");
        // Through the journal triggers the upgrade left.
        kenbase.UpdateNodeInfo(500, "FC_TITLE", "renamed");
    }
    Module->RegisterKenbase(file, false);
    TDocbaseDM* opened = Module->PrepDocbase(QUuid::fromString(QStringLiteral("{6C2F4D3B-1E50-4F7C-8B8D-9EAF10B2C3D4}")));
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(opened->LoadNode2(500, "FC_TITLE").toString(), "renamed");
}

}  // namespace
