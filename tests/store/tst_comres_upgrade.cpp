// The upgrade scripts shipped in the common-resources database: walked in the
// order the notebase and kenbase upgrade steps run them, over a small base of
// the oldest upgradable layout, they must run and leave the current layout.

#include "ComResProbe.h"
#include "tst_old_layout.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>

#include <map>

namespace {


// The fixture loads every US.% script from the built common-resources database into m_scripts. It
// then creates a fresh base in the temporary directory with the kOldNotebase layout, and the tests
// replay the scripts over that base.
class ComResUpgradeScripts : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!kBuiltComResDb)
            GTEST_SKIP() << "the common-resources database is not part of this build";
        ASSERT_TRUE(m_dir.isValid());
        ASSERT_TRUE(m_comres.open(QString::fromUtf8(kBuiltComResDb)));
        // The scripts are keyed by FC_NAME, so run() looks them up by the same name used in the
        // steps below.
        for (const auto& row : m_comres.rows("select FC_NAME, FC_VALUE from TB_SYSCONF where FC_NAME like 'US.%'"))
            m_scripts[row[0].toString().toStdString()] = row[1].toString().toStdString();
        ASSERT_TRUE(m_base.open(m_dir.filePath("base.tnb")));
        // Renaming the rebuilt table must not re-check views and triggers that
        // name the table while it is briefly missing.
        m_base.exec("PRAGMA legacy_alter_table = ON");
        m_base.exec(kOldNotebase);
    }

    // A failed ASSERT_NE in a void helper only returns from run(), not from the test, so a missing
    // script records a failure and the following steps still run.
    void run(const std::string& name)
    {
        auto it = m_scripts.find(name);
        ASSERT_NE(it, m_scripts.end()) << name;
        EXPECT_TRUE(m_base.exec(it->second, false)) << "script " << name << " failed";
    }

    // The result of each drop is ignored, so dropping an object that does not exist does not fail
    // the test.
    void drop(const char* kind, const QStringList& names)
    {
        for (const QString& n : names)
            m_base.exec(std::string("drop ") + kind + " " + n.toStdString());
    }

    // The rebuild of a table whose layout changed: create the new layout as
    // T_$$$, copy the shared columns, swap, and restore indexes and triggers.
    void rebuild(const std::string& table, const std::string& script)
    {
        // The index and trigger SQL is captured before the script runs, because dropping the old
        // table removes these objects with it. Automatic indexes have null sql and are left to the
        // new table's own definition.
        std::vector<std::string> keep;
        for (const auto& r : m_base.rows("select sql from sqlite_master where tbl_name='" + table
                                         + "' and type in ('index','trigger') and sql is not null"))
            keep.push_back(r[0].toString().toStdString());
        run(script);
        const std::string fresh = table + "_$$$";
        QStringList shared;
        // Only columns named in both tables are copied, in the old table's order. For example, old
        // (A,B,C) and new (A,C,D) give "A,C", and D takes its default.
        const auto newCols = m_base.rows("select name from pragma_table_info('" + fresh + "')");
        for (const auto& oc : m_base.rows("select name from pragma_table_info('" + table + "')"))
            for (const auto& nc : newCols)
                if (nc[0] == oc[0])
                    shared << oc[0].toString();
        const std::string cols = shared.join(',').toStdString();
        m_base.exec("insert into " + fresh + "(" + cols + ") select " + cols + " from " + table);
        m_base.exec("drop table " + table);
        m_base.exec("ALTER TABLE " + fresh + " RENAME TO " + table);
        // The captured statements are replayed on the renamed table, and any failures are ignored.
        for (const std::string& sql : keep)
            m_base.exec(sql);
    }

    // The order matters here. Each drop comes before the script that recreates an object of the
    // same name, and each rebuild runs after the drops of triggers and views on its table, so
    // those are not captured and restored.
    void notebaseSteps()
    {
        // to 20150825
        run("US.1.UPDATE_KBOWNER");
        rebuild("TB_BLOB", "US.1.TB_BLOB");
        drop("trigger", {"TR_KENTAG_UPT_WHO"});
        run("US.1.TR_KENTAG_UPT_WHO");
        run("US.1.TR_KENTAG_DEL_WHO");
        run("US.1.TB_QAGROUP");
        run("US.1.INIT_QAGROUP");
        run("US.1.TB_QAITEM");
        // to 20150930
        drop("view", {"VW_CURRTEXT", "VW_ALLTEXT"});
        // Dropping these views and tables before the rebuilds means no old definitions on them are
        // carried forward.
        drop("table", {"TB_UITEXT", "TB_TRANSLATION", "TB_METAINFO", "TB_MRU"});
        rebuild("TB_SYSCONF", "US.2.TB_SYSCONF");
        rebuild("TB_QAGROUP", "US.2.TB_QAGROUP");
        run("US.2.TR_QAGROUP_DEL");
        run("US.2.TB_UFCFG");
        // This inserts ten user-field rows with ids 1050 to 1059, names FC_USERFIELD0 to
        // FC_USERFIELD9 and sibling orders i*100; for example, i=3 gives
        // (1053,'FC_USERFIELD3',300). These are the ten rows later counted after the TB_UFCFG
        // rebuild.
        for (int i = 0; i < 10; ++i)
            m_base.exec("insert into TB_UFCFG(FN_UFCID,FC_FLDNAME,FN_SIBORD) values(" + std::to_string(1050 + i)
                        + ",'FC_USERFIELD" + std::to_string(i) + "'," + std::to_string(i * 100) + ")");
        // to 20151031
        run("US.3.TrayIcon");
        rebuild("TB_DBSMRY", "US.3.TB_DBSMRY");
        // to 20151212
        run("US.6.BACKUPLOG_TR");
        run("US.6.BLOB_TR");
        // The old TB_DBSMRY triggers and view are dropped before the second rebuild, so they are
        // not captured and replayed. US.6.DBSRMRY_TR installs the new ones after the rebuild.
        drop("trigger", {"TR_DBSMRY_DEL", "TR_DBSMRY_DEL_TEXTBAG", "TR_DBSMRY_INS_WHO", "TR_DBSMRY_UPT_WHO"});
        drop("view", {"VW_DBSMRY12"});
        // TB_DBSMRY is rebuilt for a second time here (the first was US.3). Each rebuild carries
        // the shared columns forward.
        rebuild("TB_DBSMRY", "US.6.TB_DBSMRY");
        run("US.6.DBSRMRY_TR");
        run("US.6.FILEEXT_TR");
        rebuild("TB_GARBAGE", "US.6.TB_GARBAGE");
        run("US.6.KENNODE_TR");
        run("US.6.KENTAG_TR");
        run("US.6.KENUSAGE_TR");
        drop("table", {"TB_LAYOUT", "TB_LOG"});
        run("US.6.QAGROUP_TR");
        run("US.6.QAITEM_TR");
        run("US.6.SYSCONF.TR");
        rebuild("TB_UFCFG", "US.6.TB_UFCFG");
        run("US.6.UFCFG_TR");
        drop("table", {"TB_UNDELETE"});
        run("US.6.UNDELETE");
        run("US.6.USERFML.TR");
        run("US.6.VW_KENBASE");
        run("US.6.TnbCfgItem");
        run("US.6.DelPureText");
        run("US.6.KbdReadonly");
        drop("view", {"VW_TEXTBAG"});
        // to 20160220
        run("US.408.AdjustDocExt");
        run("US.408.FldrAnch");
    }

    bool hasColumn(const std::string& table, const std::string& column)
    {
        return m_base.count("select count(*) from pragma_table_info('" + table + "') where name = '" + column + "'")
            == 1;
    }
    // Reads TB_ALTVER's autoincrement counter from sqlite_sequence; the tests read a rise of one
    // as one journal entry.
    long long altVer() { return m_base.count("select seq from sqlite_sequence where name = 'TB_ALTVER'"); }

    QTemporaryDir m_dir;
    SqliteProbe m_comres;
    SqliteProbe m_base;
    std::map<std::string, std::string> m_scripts;
};

TEST_F(ComResUpgradeScripts, AreShippedAsSystemItems)
{
    EXPECT_EQ(m_scripts.size(), 36u);
    // Every US.% item must have FN_CFGITMID of -100 or below, which is the system-item range this
    // test requires.
    EXPECT_EQ(m_comres.count("select count(*) from TB_SYSCONF where FC_NAME like 'US.%' and FN_CFGITMID > -100"), 0);
    for (const auto& [name, sql] : m_scripts)
        EXPECT_TRUE(sqlite3_complete((sql + "\n").c_str())) << name;
}

TEST_F(ComResUpgradeScripts, BringAnOldNotebaseToTheCurrentLayout)
{
    notebaseSteps();

    for (const char* table : {"TB_QAGROUP", "TB_QAITEM", "TB_UFCFG", "TB_UNDELETE", "TB_BACKUPLOG", "TB_FILEEXT",
                              "TB_USERFML", "TB_FOLDERANCHCFG"})
        EXPECT_EQ(m_base.count(std::string("select count(*) from sqlite_master where type='table' and name='") + table
                               + "'"),
                  1)
            << table;
    for (const char* gone : {"TB_UITEXT", "TB_METAINFO", "TB_LAYOUT", "TB_LOG", "VW_TEXTBAG", "VW_DBSMRY12"})
        EXPECT_EQ(m_base.count(std::string("select count(*) from sqlite_master where name='") + gone + "'"), 0)
            << gone;
    EXPECT_TRUE(hasColumn("TB_BLOB", "FN_SCHEMAVER"));
    EXPECT_TRUE(hasColumn("TB_DBSMRY", "FB_READONLY"));
    EXPECT_TRUE(hasColumn("TB_UFCFG", "FB_LINKTOCAL"));
    EXPECT_TRUE(hasColumn("TB_SYSCONF", "FN_DSTATE"));
    EXPECT_TRUE(hasColumn("TB_GARBAGE", "FG_DBGUID"));

    // Data carried over and adjusted.
    EXPECT_EQ(m_base.count("select FN_KBOWNER from TB_DBSMRY where FN_DBSID = 1"), 4);
    EXPECT_EQ(m_base.count("select FB_READONLY from TB_DBSMRY where FN_DBSID = 2"), 1);
    EXPECT_EQ(m_base.count("select FN_NODETYPE from TB_KENNODE where FN_NODEID = 2"), 10);
    EXPECT_EQ(m_base.count("select count(*) from TB_BLOB where FN_BDT = 8"), 0);
    EXPECT_EQ(m_base.count("select count(*) from TB_BLOB where FN_BLOBID = 7"), 1);
    EXPECT_EQ(m_base.scalar("select FC_NAME from TB_QAGROUP where FN_QAGID = -1").toString(), "最近访问列表");
    EXPECT_EQ(m_base.count("select count(*) from TB_UFCFG"), 10);

    // After all the steps, each configuration id must carry exactly this name. SV. and SYS. items
    // have negative ids and USR. items have positive ids.
    const std::map<int, QString> items = {{-21, "SV.NBT"},           {-6, "SYS.DBFlag"},     {1, "USR.CurTrans"},
                                          {2, "USR.TempDir"},        {4, "USR.TrayIcon"},    {7, "USR.Enc"},
                                          {9, "USR.AutoSaveInterval"}, {15, "USR.UserDataDir"}, {21, "USR.TSThreshod"},
                                          {31, "USR.FSNodeScope"}};
    for (const auto& [id, name] : items)
        EXPECT_EQ(m_base.scalar("select FC_NAME from TB_SYSCONF where FN_CFGITMID = " + std::to_string(id)).toString(),
                  name)
            << id;
    EXPECT_EQ(m_base.scalar("select FC_VALUE from TB_SYSCONF where FC_NAME = 'SYS.DBFlag'").toString(), "TNB@BRWTS");
    EXPECT_EQ(m_base.scalar("select FC_VALUE from TB_SYSCONF where FC_NAME = 'USR.TrayIcon'").toString(), "True");
}

TEST_F(ComResUpgradeScripts, LeaveTheJournalTriggersOfTheCurrentLayout)
{
    notebaseSteps();

    // A node update is journaled once and stamps the node.
    m_base.exec("update TB_KENNODE set FN_ALTVER = 0 where FN_NODEID = 1");
    const long long before = altVer();
    m_base.exec("update TB_KENNODE set FC_TITLE = 'renamed' where FN_NODEID = 1");
    EXPECT_EQ(altVer(), before + 1);
    EXPECT_EQ(m_base.count("select FN_ALTVER from TB_KENNODE where FN_NODEID = 1"), before + 1);

    // Updating tag 1 touches the usage row holding tag 1 only.
    m_base.exec("update TB_KENTAG set FN_ALTVER = 0");
    m_base.exec("update TB_KENTAG set FC_NAME = 'uno' where FN_TAGID = 1");
    EXPECT_EQ(m_base.count("select FN_TAG from TB_KENUSAGE where FN_USAGEID = 1"), 1);
    EXPECT_EQ(m_base.count("select FN_TAG from TB_KENUSAGE where FN_USAGEID = 2"), 0);

    // System items are not journaled.
    const long long beforeSys = altVer();
    // Id -21 is a system item (SV.NBT), so updating it must leave the journal counter unchanged.
    m_base.exec("update TB_SYSCONF set FC_VALUE = '20160220' where FN_CFGITMID = -21");
    EXPECT_EQ(altVer(), beforeSys);

    // Deleting a node drops its body and leaves garbage for its cached texts.
    m_base.exec("delete from TB_KENNODE where FN_NODEID = 1");
    EXPECT_EQ(m_base.count("select count(*) from TB_BLOB where FN_BLOBID = 7"), 0);
    EXPECT_EQ(m_base.count("select count(*) from TB_GARBAGE where FN_ROWID = 1 and FC_TABLENAME = 'TB_KENNODE'"), 2);

    // Deleting a quick-access group keeps its items without a group;
    // the recently visited list is not journaled.
    m_base.exec("insert into TB_QAGROUP (FN_QAGID, FC_NAME) values (5, 'g')");
    m_base.exec("insert into TB_QAITEM (FN_QAIID, FN_QAGID, FC_NAME) values (1, 5, 'a')");
    m_base.exec("delete from TB_QAGROUP where FN_QAGID = 5");
    // The item survives with a null group rather than being deleted together with group 5.
    EXPECT_TRUE(SqliteProbe::isNull(m_base.scalar("select FN_QAGID from TB_QAITEM where FN_QAIID = 1")));
    const long long beforeRecent = altVer();
    // Group -1 is the recently visited list (named 最近访问列表 above), and inserting into it must not
    // raise the counter.
    m_base.exec("insert into TB_QAITEM (FN_QAIID, FN_QAGID, FC_NAME) values (2, -1, 'recent')");
    EXPECT_EQ(altVer(), beforeRecent);

    // Removing a registered kenbase leaves a text-bag garbage row; a published record does not.
    m_base.exec("delete from TB_DBSMRY where FN_DBSID = 2");
    EXPECT_EQ(m_base.count("select count(*) from TB_GARBAGE where FC_GBGTYPE = 'TEXT_BAG'"), 0);
    EXPECT_EQ(m_base.count("select count(*) from VW_KENBASE"), 0);
}

TEST_F(ComResUpgradeScripts, NameTheKenbaseConfigurationItems)
{
    // This is a separate kenbase file in the same temporary directory, with a hand-built
    // TB_SYSCONF holding ids 22, 7 and 8.
    SqliteProbe kb;
    ASSERT_TRUE(kb.open(m_dir.filePath("base.tkb")));
    kb.exec("CREATE TABLE TB_SYSCONF (FN_CFGITMID INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,"
            " FC_NAME TEXT_FN(256) NOT NULL, FC_VALUE TEXT(10240), FN_DSTATE INTEGER DEFAULT 1);"
            "CREATE UNIQUE INDEX IU_SYSCONF_NAME ON TB_SYSCONF (FC_NAME);"
            "INSERT INTO TB_SYSCONF (FN_CFGITMID, FC_NAME, FC_VALUE) VALUES"
            " (22, 'SV.KBT', '20151031'), (7, 'Enc', NULL), (8, 'Cover', NULL);");
    EXPECT_TRUE(kb.exec(m_scripts.at("US.6.TkbCfgItem"), false));
    const auto items = kb.rows("select FN_CFGITMID, FC_NAME, FC_VALUE from TB_SYSCONF order by FN_CFGITMID");
    ASSERT_EQ(items.size(), 4u);
    // Ordered by id, the result is -22 (SV.KBT renumbered), a new -6 row valued TKB@BRWTS, then
    // ids 7 and 8 renamed with the USR. prefix.
    EXPECT_EQ(items[0][0].toInt(), -22);
    EXPECT_EQ(items[0][1].toString(), "SV.KBT");
    EXPECT_EQ(items[1][0].toInt(), -6);
    EXPECT_EQ(items[1][2].toString(), "TKB@BRWTS");
    EXPECT_EQ(items[2][1].toString(), "USR.Enc");
    EXPECT_EQ(items[3][1].toString(), "USR.Cover");
    // Running it again changes nothing.
    EXPECT_TRUE(kb.exec(m_scripts.at("US.6.TkbCfgItem"), false));
    // The row count stays at 4, so the second run adds no duplicate -6 row.
    EXPECT_EQ(kb.count("select count(*) from TB_SYSCONF"), 4);
}

} // namespace
