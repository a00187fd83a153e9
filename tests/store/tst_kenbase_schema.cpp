// The kind and schema version of a base file, and the failures of a file
// that is not what the caller expects.

#include <gtest/gtest.h>

#include <QFile>
#include <functional>

#include "common/base/bwLogger.h"
#include "store/kenbase/tsDBUtilBM.h"
#include "store/kenbase/tsKenbaseDM.h"
#include "tst_kenbase_fixture.h"

namespace {

struct TSchemaCase {
    const char* Name;
    TDBTypeSet Accepted;
    TDocbaseType Kind;          // what the check finds
    int Version;                // the version it returns
    TSchemaChechResult Result;  // without raising
    const char* Failure;        // the text raised, with "@" for the file name ("" none)
};

// Each case's base file: made from the template, then changed by one statement.
QString MakeCaseFile(TBaseFiles& AFiles, const QString& ACase)
{
    const QString name = ACase + ".db3";
    if (ACase == "plain")
        return AFiles.MakeSql(name, "create table T(X integer); insert into T values(1);");
    if (ACase == "comres")
        return AFiles.MakeSql(name,
                              "create table TB_DBSMRY(FN_DBSID integer primary key);"
                              "create table TB_SYSCONF(FN_CFGITMID integer primary key, FC_NAME text, FC_VALUE text);"
                              "insert into TB_SYSCONF(FC_NAME,FC_VALUE) values('SV.ComRes','20160424');");
    if (ACase == "notebase")
        return AFiles.Make(TBaseTemplate::Notebase, name);
    const QString file = AFiles.Make(TBaseTemplate::Kenbase, name);
    TSQLDatabase db(file);
    if (ACase == "low")
        TSQLDataBaseHelper::SetCfgItem(db, "SV.KBT", "20151212");
    else if (ACase == "high")
        TSQLDataBaseHelper::SetCfgItem(db, "SV.KBT", "20170101");
    else if (ACase == "noversion")
        db.Execute("delete from TB_SYSCONF where FC_NAME='SV.KBT'");
    else if (ACase == "badversion")
        TSQLDataBaseHelper::SetCfgItem(db, "SV.KBT", "new");
    return file;
}

}  // namespace

TEST(KenbaseSchema, EveryOutcomeOfTheCheck)
{
    TStoreTexts texts;
    const TDBTypeSet kenbase{dbtKenbase};
    const TDBTypeSet any{dbtUnknown};
    const TSchemaCase cases[] = {
        {"kenbase", kenbase, dbtKenbase, 20160220, scrNoError, ""},
        {"plain", kenbase, dbtUnknown, 0, scrInvalidFile, "@ : File format is unknown or corrupt"},
        {"plain", any, dbtUnknown, 0, scrInvalidFile, "@ : File format is unknown or corrupt"},
        {"notebase", kenbase, dbtNotebase, 20160220, scrInvalidFile, "@ : File format is unknown or corrupt"},
        {"notebase", any, dbtNotebase, 20160220, scrNoError, ""},
        {"notebase", TDBTypeSet{dbtNotebase, dbtKenbase}, dbtNotebase, 20160220, scrNoError, ""},
        {"comres", TDBTypeSet{dbtComRes}, dbtComRes, 20160424, scrNoError, ""},
        {"comres", kenbase, dbtComRes, 20160424, scrInvalidFile, "@ : File format is unknown or corrupt"},
        {"low", kenbase, dbtKenbase, 20151212, scrLowVer,
         "@ needs to be upgraded to be used by the current version of Vellum Book."},
        {"high", kenbase, dbtKenbase, 20170101, scrHighVer,
         "@ need a newer Vellum Book, Please download a new version of Vellum book and try again"},
        {"noversion", kenbase, dbtUnknown, 0, scrInvalidFile, "@ : File format is unknown or corrupt"},
        {"badversion", kenbase, dbtUnknown, 0, scrInvalidFile, "@ : File format is unknown or corrupt"},
    };
    TBaseFiles files;
    for (const TSchemaCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString file = files.Path(QString(c.Name) + ".db3");
        if (!QFileInfo::exists(file))
            MakeCaseFile(files, c.Name);
        TSQLDatabase db(file, true);

        const TDBSchemaInfo quiet = TDBUtilBM::CheckDBSchemaEx(db, c.Accepted, true, false);
        EXPECT_EQ(quiet.Kind, c.Kind);
        EXPECT_EQ(quiet.Version, c.Version);
        EXPECT_EQ(quiet.Result, c.Result);

        const QString failure = QString(c.Failure).replace("@", file);
        try {
            EXPECT_EQ(TDBUtilBM::CheckDBSchema(db, c.Accepted, true).Result, scrNoError);
            EXPECT_TRUE(failure.isEmpty()) << "no failure raised";
        } catch (const EVerifyException& e) {
            EXPECT_EQ(e.Message(), failure);
        }
    }
}

TEST(KenbaseSchema, WithoutTheVersionCheckAnyVersionOfTheKindPasses)
{
    TBaseFiles files;
    for (const char* name : {"low", "high"}) {
        TSQLDatabase db(MakeCaseFile(files, name), true);
        const TDBSchemaInfo info = TDBUtilBM::CheckDBSchema(db, {dbtKenbase}, false);
        EXPECT_EQ(info.Result, scrNoError) << name;
        EXPECT_EQ(info.Kind, dbtKenbase) << name;
    }
}

TEST(KenbaseSchema, ConnectParameters)
{
    TStoreTexts texts;
    TBaseFiles files;
    const QString missing = files.Path("missing.db3");
    try {
        TDBUtilBM::CheckConnectParam(nullptr, missing);
        ADD_FAILURE();
    } catch (const EVerifyException& e) {
        EXPECT_EQ(e.Message(), QString("The file or folder [%1]  does not exists").arg(missing));
    }
    EXPECT_FALSE(QFileInfo::exists(missing));

    const QString file = files.Make(TBaseTemplate::Kenbase, "k.db3");
    TDBUtilBM util;
    TSQLDatabase* db = util.OpenDocbase(file);
    ASSERT_NE(db, nullptr);
    EXPECT_FALSE(db->ReadOnly());
    try {
        util.OpenDocbase(file);
        ADD_FAILURE();
    } catch (const EVerifyException& e) {
        EXPECT_EQ(e.Message(), "Please Disconnect first");
    }
    EXPECT_EQ(util.DocBase(), db);
    util.CloseDocbase();
    EXPECT_EQ(util.DocBase(), nullptr);
    // Without the create flag a missing file stays missing even past the check.
    EXPECT_THROW(TDBUtilBM::OpenExisting(missing, false)->ExecuteInt64("select 1"), ESQLite3Exception);
    EXPECT_FALSE(QFileInfo::exists(missing));
}

TEST(KenbaseSchema, ReadOnlyOpenReadsTheFileAsItIsUnlessALogIsLeft)
{
    TBaseFiles files;
    const QString file = files.Make(TBaseTemplate::Kenbase, "k.db3");
    ASSERT_FALSE(QFileInfo::exists(file + "-wal"));
    // A link to nowhere in the place of the shared-memory file: a reader
    // cannot open that file, as in a folder it may not write to (also for
    // root).
    ASSERT_TRUE(QFile::link(files.Path("gone/nothing"), file + "-shm"));
    {
        const std::unique_ptr<TSQLDatabase> db = TDBUtilBM::OpenExisting(file, true);
        EXPECT_EQ(db->ExecuteInt64("select count(*) from TB_DBSMRY"), 1);
        EXPECT_TRUE(db->ReadOnly());
    }
    // The failed first attempt left an empty log, which holds no change.
    EXPECT_EQ(QFileInfo(file + "-wal").size(), 0);
    // A log with content may hold changes the file itself lacks.
    WriteWholeFile(file + "-wal", QByteArray(32, 'x'));
    try {
        TDBUtilBM::OpenExisting(file, true);
        ADD_FAILURE() << "a base with a log was read without it";
    } catch (const ESQLite3Exception& e) {
        EXPECT_EQ(e.ErrorCode() & 0xff, 14) << e.what();  // SQLITE_CANTOPEN
    }
}

// A kenbase that lost one of the program's own triggers, indexes or views
// gets it back, as the template makes it, when it is opened for writing, and
// the log names it and the file; a read-only open leaves the file as it is.
TEST(KenbaseSchema, AWritableOpenMakesMissingTemplateObjectsAgain)
{
    TStoreTexts texts;
    TBaseFiles files;
    const QString file = files.Make(TBaseTemplate::Kenbase, "k.tkb");
    const QStringList dropped{"index IU_SYSCONF_NAME", "view VW_KENNODE_CU", "trigger TR_KENNODE_UPT_WHO"};
    const auto missing = [&] { return MissingTemplateObjects(file, TBaseTemplate::Kenbase); };
    {
        TSQLDatabase db(file);
        for (const QString& object : dropped)
            db.Execute("DROP " + object);
    }
    ASSERT_EQ(missing(), dropped);
    const QByteArray before = TBaseFiles::Hash(file);
    {
        TKenbaseDM ken;
        ken.ConnectDocbase(file, true);
    }
    EXPECT_EQ(TBaseFiles::Hash(file), before);

    const QString logFile = logger()->LogFileName();
    const qsizetype logged = ReadWholeFile(logFile).size();
    {
        TKenbaseDM ken;
        ken.ConnectDocbase(file, false);
        // Made before anything is written: the new node is journaled.
        const qint32 node = ken.NewKenNode(0, 100, "new", 1);
        ken.UpdateNodeInfo(node, "FC_TITLE", "renamed");
        EXPECT_EQ(ken.Docbase()->ExecuteInt64(
                      QString("select count(*) from TB_ALTVER where FC_OWNER='TB_KENNODE.%1'").arg(node)),
                  2);
    }
    EXPECT_EQ(missing(), QStringList{});
    const QString added = QString::fromUtf8(ReadWholeFile(logFile).mid(logged));
    for (const QString& object : dropped)
        EXPECT_TRUE(added.contains(file + ": " + object)) << added.toStdString();
}

// Triggers are compared as SQLite reads them: comments, ASCII blanks and the
// case of ASCII letters do not count; a condition, a literal, a quoted word
// (SQLite may read "CURRENT_TIMESTAMP" as a string) or a character beyond
// ASCII (a no-break space is part of a name to SQLite) does.
TEST(KenbaseSchema, TriggersCompareByWhatTheirSqlSays)
{
    TStoreTexts texts;
    struct TCase {
        const char* Name;
        const char* From;
        const char* To;
        bool Accepted;
    };
    const TCase cases[] = {
        {"comment and spacing", "BEGIN", "\n\n  BEGIN -- the journal row first\n /* then the stamp */ ", true},
        {"ASCII blanks", "FOR EACH ROW", "FOR\tEACH\f\rROW", true},
        {"lower case", "FOR EACH ROW", "for each row", true},
        {"quoted names", "ON TB_BLOB", "ON \"TB_BLOB\"", false},
        {"double-quoted keyword", "= CURRENT_TIMESTAMP", "= \"CURRENT_TIMESTAMP\"", false},
        {"bracketed keyword", "= CURRENT_TIMESTAMP", "= [CURRENT_TIMESTAMP]", false},
        {"no-break space", "= CURRENT_TIMESTAMP", "=\u00a0CURRENT_TIMESTAMP", false},
        {"other condition", "OLD.FN_SAVEMODE = 2", "OLD.FN_SAVEMODE = 3", false},
        {"literal changed", "'U'", "'u'", false},
        {"comment marker in a literal", "'U'", "'U--'", false},
        // A doubled quote is part of the name: TB_ALT"VER is another table.
        {"doubled quote", "INTO TB_ALTVER", "INTO \"TB_ALT\"\"VER\"", false},
        {"doubled backtick", "INTO TB_ALTVER", "INTO `TB_ALT``VER`", false},
        {"bracketed name", "INTO TB_ALTVER", "INTO [TB_ALTVER]", false},
    };
    TBaseFiles files;
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString file = files.Make(TBaseTemplate::Kenbase, QString(c.Name) + ".tkb");
        {
            TSQLDatabase db(file);
            QString sql = TSQLDataBaseHelper::ObjectSql(db, "TR_BLOB_UPT_WHO");
            ASSERT_TRUE(sql.contains(c.From));
            sql.replace(sql.indexOf(c.From), int(strlen(c.From)), QString::fromUtf8(c.To));
            db.Execute("drop trigger TR_BLOB_UPT_WHO");
            db.Execute(sql);
        }
        TSQLDatabase db(file, true);
        if (c.Accepted) {
            EXPECT_NO_THROW(TDBUtilBM::CheckSchemaObjects(db, TBaseTemplate::Kenbase));
        } else {
            try {
                TDBUtilBM::CheckSchemaObjects(db, TBaseTemplate::Kenbase);
                ADD_FAILURE() << "accepted";
            } catch (const EVerifyException& e) {
                EXPECT_TRUE(e.Message().endsWith("(TR_BLOB_UPT_WHO)")) << e.Message().toStdString();
            }
        }
    }
}

// Quoted words stay as written, but for a renamed table's name, which SQLite
// quotes itself; SQLite's reading of each quote decides where a word ends.
// Only ASCII letters fold, and only ASCII blanks are spacing, which goes
// where no two words meet.
TEST(KenbaseSchema, NormalisedSqlKeepsWhatANameHolds)
{
    const struct {
        const char* Sql;
        const char* Normalised;
    } cases[] = {
        {"insert into \"tb_x\" values(1)", "INSERT INTO\"tb_x\"VALUES(1)"},
        {"insert into `tb_x` values(1)", "INSERT INTO`tb_x`VALUES(1)"},
        {"insert into [tb_x] values(1)", "INSERT INTO[tb_x]VALUES(1)"},
        {"CREATE TABLE \"tb_x\"(a)", "CREATE TABLE TB_X(A)"},
        {"CREATE TABLE \"tb x\"(a)", "CREATE TABLE\"tb x\"(A)"},
        {"create table t(a default \"CURRENT_TIMESTAMP\")", "CREATE TABLE T(A DEFAULT\"CURRENT_TIMESTAMP\")"},
        {"select\tx\n,\fy\r\vfrom t", "SELECT X,Y FROM T"},
        {"select x\u00a0from t", "SELECT X\u00a0FROM T"},
        {"select x\u3000from t", "SELECT X\u3000FROM T"},
        {"select tb_dbſmry, é", "SELECT TB_DBſMRY,é"},
        {"insert into \"tb_a\"\"b\" values(1)", "INSERT INTO\"tb_a\"\"b\"VALUES(1)"},
        {"insert into `tb_a``b` values(1)", "INSERT INTO`tb_a``b`VALUES(1)"},
        {"insert into \"tb a\" values(1)", "INSERT INTO\"tb a\"VALUES(1)"},
        // A bracket has no doubling: the name ends at the first "]".
        {"select [a]]b]", "SELECT[a]]B]"},
        {"select 'it''s' -- note", "SELECT'it''s'"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(TDBUtilBM::NormalisedSql(QString::fromUtf8(c.Sql)).toStdString(), c.Normalised) << c.Sql;
}

namespace {

// Replaces AFrom by ATo in the stored SQL of AName, as a crafted file holds
// it; SQLite reads the text again at the next open.
void EditStoredSql(TSQLDatabase& ADB, const QString& AName, const QString& AFrom, const QString& ATo)
{
    ASSERT_TRUE(TSQLDataBaseHelper::ObjectSql(ADB, AName).contains(AFrom)) << AName.toStdString();
    sqlite3_db_config(ADB.Handle(), SQLITE_DBCONFIG_DEFENSIVE, 0, nullptr);
    ADB.Execute("PRAGMA writable_schema=ON");
    TSQLDataBaseHelper::ExecSql(ADB, "update sqlite_master set sql = replace(sql, ?, ?) where name = ?", {},
                                {AFrom, ATo, AName});
    ADB.Execute("PRAGMA writable_schema=OFF");
    sqlite3_db_config(ADB.Handle(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
}

}  // namespace

// Each of these reads, to a comparison that folds Unicode case and spaces or
// drops quotes, as the template's own object, while SQLite makes something
// else of it: a string default, a nullable column, a second table beside the
// template's, the template's unique index on another table. Each is refused
// by name.
TEST(KenbaseSchema, ObjectsSqliteReadsOtherwiseThanTheTemplateAreRefused)
{
    TStoreTexts texts;
    const struct {
        const char* Name;
        std::function<void(TSQLDatabase&)> Plant;
        const char* Named;
    } cases[] = {
        {"double-quoted default",
         [](TSQLDatabase& ADB) {
             EditStoredSql(ADB, "TB_KENNODE", "FD_CREATION TEXT_TS(19) DEFAULT CURRENT_TIMESTAMP",
                           "FD_CREATION TEXT_TS(19) DEFAULT \"CURRENT_TIMESTAMP\"");
         },
         "TB_KENNODE"},
        {"bracketed default",
         [](TSQLDatabase& ADB) {
             EditStoredSql(ADB, "TB_KENNODE", "FD_CREATION TEXT_TS(19) DEFAULT CURRENT_TIMESTAMP",
                           "FD_CREATION TEXT_TS(19) DEFAULT [CURRENT_TIMESTAMP]");
         },
         "TB_KENNODE"},
        {"no-break space before NOT NULL",
         [](TSQLDatabase& ADB) {
             EditStoredSql(ADB, "TB_DBSMRY", "FN_KBOWNER INTEGER NOT NULL",
                           QString::fromUtf8("FN_KBOWNER INTEGER\u00a0NOT NULL"));
         },
         "TB_DBSMRY"},
        {"long s beside the template's table",
         [](TSQLDatabase& ADB) {
             QString sql = TSQLDataBaseHelper::ObjectSql(ADB, "TB_DBSMRY");
             ADB.Execute(sql.replace("TB_DBSMRY", QString::fromUtf8("TB_DBſMRY")));
         },
         "TB_DBſMRY"},
        {"unique index moved to a long-s table",
         [](TSQLDatabase& ADB) {
             QString sql = TSQLDataBaseHelper::ObjectSql(ADB, "TB_SYSCONF");
             ADB.Execute(sql.replace("TB_SYSCONF", QString::fromUtf8("TB_ſYSCONF")));
             ADB.Execute("DROP INDEX IU_SYSCONF_NAME");
             ADB.Execute(QString::fromUtf8("CREATE UNIQUE INDEX IU_SYSCONF_NAME ON TB_ſYSCONF (FC_NAME)"));
         },
         "IU_SYSCONF_NAME, TB_ſYSCONF"},
    };
    TBaseFiles files;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString file = files.Make(TBaseTemplate::Kenbase, QString(c.Name).replace(' ', '_') + ".tkb");
        {
            TSQLDatabase db(file);
            c.Plant(db);
        }
        TSQLDatabase db(file, true);
        try {
            TDBUtilBM::CheckSchemaObjects(db, TBaseTemplate::Kenbase);
            ADD_FAILURE() << "accepted";
        } catch (const EVerifyException& e) {
            EXPECT_TRUE(e.Message().endsWith("(" + QString::fromUtf8(c.Named) + ")")) << e.Message().toStdString();
        }
    }
}
