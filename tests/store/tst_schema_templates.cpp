// The two base templates: settings, tables with their columns and declared
// types, indexes, views, triggers, template rows and sequences, and the
// routine that makes a new base from a template.

#include <QDir>
#include <QFile>
#include <QStringList>

#include "common/doc/bwRvContainer.h"
#include "tst_blob_support.h"
#include "tst_schema_fixture.h"
#include "support/TestSupport.h"

using namespace TSQLDataBaseHelper;

namespace {

// The four columns most tables end with, spliced into their expected strings; TB_KENTAG,
// TB_FILEEXT and TB_BACKUPLOG end differently and spell theirs out.
const QString SCommon = "FN_TAG INT_TAG,FN_ALTVER INT_ALTVER,FD_CREATION TEXT_TS(19),FD_UPDATION TEXT_TS(19)";

// Table name -> its columns as "NAME TYPE" in order, for both kinds of base.
const struct {
    const char* Table;
    QString Columns;
    // Set for tables only a notebase has; a kenbase is checked to have none of them, since Names
    // compares the full list of tables.
    bool NotebaseOnly;
} STables[] = {
    {"TB_ALTVER", "FN_ALTVER INTEGER,FC_OWNER TEXT_FN(256),FD_CREATION TEXT_TS(19),FC_REMARK TEXT(512)", false},
    {"TB_BLOB",
     "FN_BLOBID INTEGER,FG_BLOBGID TEXT_GUID(38),FN_ORIGSIZE INTEGER,FC_ORIGNAME TEXT_FN(256),FN_PKGMODE INTEGER,"
     "FN_PKGSIZE INTEGER,FN_SAVEMODE INTEGER,FN_DD INTEGER,FC_OWNER TEXT_FN(256),FN_BDT INTEGER,FN_SCHEMAVER INTEGER,"
     "FN_INT1 INTEGER,FN_INT2 INTEGER,FN_INT3 INTEGER,FN_INT4 INTEGER,FC_TXT1 TEXT(512),FC_TXT2 TEXT(512),"
     "FC_TXT3 TEXT(512),FC_TXT4 TEXT(512)," + SCommon + ",FL_DATA BLOB",
     false},
    {"TB_DBSMRY",
     "FN_DBSID INTEGER,FC_FLAG TEXT_SN(32),FG_DBGUID TEXT_GUID(38),FC_NAME TEXT_FN(256),FC_NAME2 TEXT_FN(256),"
     "FN_LCID INTEGER,FD_CREATEDATE TEXT_TS(19),FN_BRIEF INT_REFID,FG_AUTHGUID TEXT_GUID(38),FC_AUTHOR TEXT_SN(32),"
     "FC_AUTHEMAIL TEXT_SN(32),FC_AUTHTELE TEXT_SN(32),FC_AUTHIMACC TEXT_SN(32),FC_AUTHWEBSITE TEXT_SN(32),"
     "FC_AUTHCOM TEXT_FN(256),FB_AUTHLOCKED INT_BOOL,FD_RELDATE TEXT_TS(19),FN_RELNOTE INT_REFID,FN_VERSION INTEGER,"
     "FG_VERGUID TEXT_GUID(38),FC_VERNAME TEXT_FN(256),FN_BUILDNUM INTEGER,FC_DBFILE TEXT_FN(256),"
     "FN_ESTHRESHOD INTEGER,FB_READONLY INT_BOOL,FN_KBOWNER INTEGER,FC_REMARK TEXT(512)," + SCommon,
     false},
    {"TB_FOLDERANCHCFG",
     "FN_FLDRANCHID INTEGER,FN_FLDRINCMODE INT_REFID,FC_FLDRPATT TEXT(256),FN_FILEINCMODE INTEGER,"
     "FC_FILEPATT TEXT_FN(256),FC_REMARK TEXT(512),FN_SIBORD INT_ORDER," + SCommon,
     false},
    {"TB_GARBAGE",
     "FN_GBGID INTEGER,FG_DBGUID TEXT_GUID(38),FC_TABLENAME TEXT_SN(32),FN_ROWID INT_REFID,FC_ROWID TEXT,"
     "FC_GBGTYPE TEXT_SN,FC_REMARK TEXT(512),FD_CREATION TEXT_TS(19)",
     false},
    {"TB_KENNODE",
     "FN_NODEID INTEGER,FN_PNODEID INT_REFID,FN_SIBORD INTEGER,FC_TITLE TEXT_FN(256),FN_DIGEST INT_REFID,"
     "FN_NODETYPE INTEGER,FN_ICONINDEX INTEGER,FN_KEYWORD INT_REFID,FC_AUTHOR TEXT_FN(256),FC_SOURCE TEXT_FN(256),"
     "FD_RELDATE TEXT_TS(19),FD_ENROLLDATE TEXT_TS(19),FC_NODEPW TEXT_SN(32),FN_NODEDATA INT_REFID,"
     "FC_USERFIELD0 TEXT_USER(256),FC_USERFIELD1 TEXT_USER(256),FC_USERFIELD2 TEXT_USER(256),"
     "FC_USERFIELD3 TEXT_USER(256),FC_USERFIELD4 TEXT_USER(256),FC_USERFIELD5 TEXT_USER(256),"
     "FC_USERFIELD6 TEXT_USER(256),FC_USERFIELD7 TEXT_USER(256),FC_USERFIELD8 TEXT_USER(256),"
     "FC_USERFIELD9 TEXT_USER(256),FG_ORIGBASE TEXT_GUID(38),FG_REFDBGUID TEXT_GUID(38),FN_REFNODEID INT_REFID,"
     "FC_REMARK TEXT_FN(256),FN_XATTRIB INTEGER," + SCommon,
     false},
    {"TB_SYSCONF",
     "FN_CFGITMID INTEGER,FC_NAME TEXT_FN(256),FC_VALUE TEXT(10240),FC_REMARK TEXT(512),FN_DATATYPE INTEGER,"
     "FN_DSTATE INTEGER," + SCommon,
     false},
    {"TB_TEMP",
     "FN_TRID INTEGER,FD_CREATEDATE TEXT_TS(19),FC_TXT01 TEXT(512),FC_TXT02 TEXT(512),FC_TXT03 TEXT(512),"
     "FC_TXT04 TEXT(512),FC_TXT05 TEXT(512),FC_TXT06 TEXT(512),FC_TXT07 TEXT(512),FC_TXT08 TEXT(512),"
     "FN_INT01 INTEGER,FN_INT02 INTEGER,FN_INT03 INTEGER,FN_INT04 INTEGER,FN_INT05 INTEGER,FN_INT06 INTEGER,"
     "FN_INT07 INTEGER,FN_INT08 INTEGER,FF_DBL01 REAL,FF_DBL02 REAL,FF_DBL03 REAL,FF_DBL04 REAL,FF_DBL05 REAL,"
     "FF_DBL06 REAL,FF_DBL07 REAL,FF_DBL08 REAL,FD_DT01 TEXT_TS(19),FD_DT02 TEXT_TS(19),FD_DT03 TEXT_TS(19),"
     "FD_DT04 TEXT_TS(19),FL_BIN01 BLOB,FL_BIN02 BLOB,FL_BIN03 BLOB,FL_BIN04 BLOB,FN_TAG INT_TAG",
     false},
    {"TB_UFCFG",
     "FN_UFCID INTEGER,FC_FLDNAME TEXT_SN(32),FN_DATATYPE INTEGER,FC_TITLE TEXT_SN(32),FC_VL TEXT,"
     "FB_LINKTOCAL INT_BOOL,FC_REMARK TEXT,FN_SIBORD INTEGER," + SCommon,
     false},
    {"TB_KENUSAGE",
     "FN_USAGEID INTEGER,FG_DBGUID TEXT_GUID(38),FN_NODEID INT_REFID,FN_VALUE INTEGER,FC_KENTAG TEXT(512),"
     "FN_POSTIL INT_REFID,FD_LASTACCESS TEXT_TS(19)," + SCommon,
     true},
    {"TB_KENTAG",
     "FN_TAGID INTEGER,FG_DBGUID TEXT_GUID(38),FC_NAME TEXT_SN(32),FC_REMARK TEXT(512),FN_SIBORD INT_ORDER,"
     "FN_ALTVER INT_ALTVER,FD_CREATION TEXT_TS(19),FD_UPDATION TEXT_TS(19)",
     true},
    {"TB_QAGROUP", "FN_QAGID INTEGER,FC_NAME TEXT_SN(32),FN_SIBORD INTEGER,FC_REMARK TEXT(512)," + SCommon, true},
    {"TB_QAITEM",
     "FN_QAIID INTEGER,FN_QAGID INT_REFID,FC_NAME TEXT_SN(32),FN_SIBORD INTEGER,FG_REFDBGUID TEXT_GUID(38),"
     "FN_REFNODEID INT_REFID,FC_REMARK TEXT(512)," + SCommon,
     true},
    {"TB_USERFML",
     "FN_EXPID INTEGER,FN_PEXPID INT_REFID,FC_EXPRESSION TEXT(512),FN_DATATYPE INTEGER,FC_VALUE TEXT_FN(256),"
     "FC_CAPTION TEXT_FN(256),FC_REMARK TEXT(512),FN_SIBORD INT_ORDER," + SCommon,
     true},
    {"TB_FILEEXT",
     "FN_EXTID INTEGER,FC_EXT TEXT_SN(32),FC_NAME TEXT_FN(256),FC_NAME2 TEXT_FN(256),FC_EXTEDITOR TEXT_FN(256),"
     "FC_REMARK TEXT(512),FN_IMPSTYLE INTEGER,FN_ISSOLID INTEGER,FC_TAG INT_TAG,FN_ALTVER INT_ALTVER,"
     "FD_CREATION TEXT_TS(19),FD_UPDATION TEXT_TS(19)",
     true},
    {"TB_UNDELETE",
     "FN_UDID INTEGER,FG_ORIGDBID TEXT_GUID(38),FN_ORIGID INT_REFID,FN_ORIGPID INT_REFID,FN_ORIGORD INT_ORDER,"
     "FN_CURRID INT_REFID,FC_REMARK TEXT(512)," + SCommon,
     true},
    {"TB_BACKUPLOG",
     "FN_BKID INTEGER,FG_DBGUID TEXT_GUID(38),FN_BKALTSTAMP INT_ALTVER,FB_FULLBK INT_BOOL,FD_BKDATE TEXT_TS(19),"
     "FC_REMARK TEXT(512),FN_ALTVER INT_ALTVER,FD_CREATION TEXT_TS(19),FD_UPDATION TEXT_TS(19)",
     true},
};

QString ColumnsOf(TTemplateBase& ABase, const QString& ATable)
{
    QStringList cols;
    IterData(ABase.DB(), "select name, type from pragma_table_info(?) order by cid", [&](TSQLRequest& r, bool&) {
        cols.append(r.ColumnText(0) + " " + r.ColumnText(1));
    }, {ATable});
    return cols.join(',');
}

// Sorted by name, without SQLite's own objects such as sqlite_sequence, which AUTOINCREMENT tables
// create, or the sqlite_autoindex indexes behind UNIQUE constraints.
QStringList Names(TTemplateBase& ABase, const QString& AType)
{
    return QueryVariant(ABase.DB(), "select name from sqlite_master where type=? and name not like 'sqlite%' order by name",
                        {}, {AType}, qsFirstColumn)
        .toStringList();
}

// Triggers both kinds of base have. TB_UFCFG has only an update trigger, which matches the journal
// test: an update of a user field adds a journal row, an insert adds none.
const QStringList SBaseTriggers = {
    "TR_BLOB_DEL", "TR_BLOB_INS_WHO", "TR_BLOB_UPT_WHO", "TR_DBSMRY_DEL", "TR_DBSMRY_DEL_TEXTBAG",
    "TR_DBSMRY_INS_WHO", "TR_DBSMRY_UPT_WHO", "TR_FOLDERANCHCFG_DEL_WHO", "TR_FOLDERANCHCFG_INS_WHO",
    "TR_FOLDERANCHCFG_UPT_WHO", "TR_KENNODE_DEL", "TR_KENNODE_INS_WHO", "TR_KENNODE_UPT_WHO", "TR_SYSCONF_DEL_WHO",
    "TR_SYSCONF_INS_WHO", "TR_SYSCONF_UPT_WHO", "TR_UFCFG_UPT_WHO"};
// Triggers only a notebase has, three for each notebase-only table in STables, for insert, update
// and delete.
const QStringList SNotebaseTriggers = {
    "TR_BACKUPLOG_DEL_WHO", "TR_BACKUPLOG_INS_WHO", "TR_BACKUPLOG_UPT_WHO", "TR_FILEEXT_DEL_WHO",
    "TR_FILEEXT_INS_WHO", "TR_FILEEXT_UPT_WHO", "TR_KENTAG_DEL_WHO", "TR_KENTAG_INS_WHO", "TR_KENTAG_UPT_WHO",
    "TR_KENUSAGE_DEL_WHO", "TR_KENUSAGE_INS_WHO", "TR_KENUSAGE_UPT_WHO", "TR_QAGROUP_DEL", "TR_QAGROUP_INS_WHO",
    "TR_QAGROUP_UPT_WHO", "TR_QAITEM_DEL_WHO", "TR_QAITEM_INS_WHO", "TR_QAITEM_UPT_WHO", "TR_UNDELETE_DEL_WHO",
    "TR_UNDELETE_INS_WHO", "TR_UNDELETE_UPT_WHO", "TR_USERFML_DEL_WHO", "TR_USERFML_INS_WHO", "TR_USERFML_UPT_WHO"};

// Takes the list by value and returns it sorted. QStringList::sort is case-sensitive by default,
// which for these upper-case ASCII names gives the same order as SQLite's 'order by name', so the
// lists compare element by element.
QStringList Sorted(QStringList AList)
{
    AList.sort();
    return AList;
}

}  // namespace

TEST(SchemaTemplates, StructureOfBothKinds)
{
    for (const TBaseTemplate kind : {TBaseTemplate::Notebase, TBaseTemplate::Kenbase}) {
        // SCOPED_TRACE labels every failure below with the kind of base being checked.
        SCOPED_TRACE(kind == TBaseTemplate::Notebase ? "notebase" : "kenbase");
        const bool notebase = kind == TBaseTemplate::Notebase;
        // A fresh base per kind, each in its own temporary directory.
        TTemplateBase base(kind);

        EXPECT_EQ(base.Int("pragma page_size"), 4096);
        EXPECT_EQ(base.Text("pragma encoding"), QString("UTF-8"));
        // WAL mode is stored in the file, so a new connection reports it; this mode is why a base
        // has -wal and -shm files beside it.
        EXPECT_EQ(base.Text("pragma journal_mode"), QString("wal"));
        EXPECT_EQ(base.Int("pragma auto_vacuum"), 1);  // FULL
        // integrity_check returns the single row 'ok' when it finds no problem.
        EXPECT_EQ(base.Text("pragma integrity_check"), QString("ok"));

        QStringList expectedTables;
        for (const auto& t : STables) {
            // Notebase-only tables are skipped for a kenbase, both for their columns and in the
            // expected table list.
            if (t.NotebaseOnly && !notebase)
                continue;
            expectedTables.append(t.Table);
            EXPECT_EQ(ColumnsOf(base, t.Table), t.Columns) << t.Table;
        }
        // Compared against the whole sorted list, so an extra table fails as well as a missing
        // one.
        EXPECT_EQ(Names(base, "table"), Sorted(expectedTables));

        // Written in name order already; VW_USAGEDATA sorts last, so appending it keeps the order.
        QStringList views = {"VW_BASICTEXT", "VW_KENBASE", "VW_KENNODE_CU", "VW_NODEATTSMRY", "VW_NODEVER"};
        if (notebase)
            views.append("VW_USAGEDATA");
        EXPECT_EQ(Names(base, "view"), views);

        EXPECT_EQ(Names(base, "trigger"), Sorted(notebase ? SBaseTriggers + SNotebaseTriggers : SBaseTriggers));

        QStringList indexes = {"IU_BLOB_GID", "IU_SYSCONF_NAME", "IX_BLOB_ATT", "IX_BLOB_OWNER", "IX_KENNODE_POS",
                               "UI_DBSMRY_KBGUID", "UI_DBSMRY_VERGUID"};
        if (notebase)
            indexes += {"IU_FILEEXT_EXT", "IX_KENUSAGE_NODE", "UI_KENTAG_NAME"};
        EXPECT_EQ(Names(base, "index"), Sorted(indexes));
        // "unique" is quoted because UNIQUE is an SQL keyword; the column is 1 for a unique index.
        EXPECT_EQ(base.Int("select count(*) from pragma_index_list('TB_BLOB') where name='IU_BLOB_GID' and \"unique\""), 1);

        // Every key autoincrements except the folder anchor's, which is the node's id.
        EXPECT_EQ(base.Int("select count(*) from sqlite_master where type='table' and name like 'TB_%' "
                           "and sql not like '%AUTOINCREMENT%'"),
                  1);
        // The key's exact spelling, trailing comma included, is searched for in the table's CREATE
        // text, so a reformatted definition fails here too.
        EXPECT_NE(ObjectSql(base.DB(), "TB_FOLDERANCHCFG").indexOf("FN_FLDRANCHID INTEGER NOT NULL PRIMARY KEY,"), -1);
    }
}

TEST(SchemaTemplates, ViewColumnsInOrder)
{
    TTemplateBase base(TBaseTemplate::Notebase);
    const struct {
        const char* View;
        const char* Columns;
    } cases[] = {
        {"VW_BASICTEXT", "FN_NODEID,FC_BASICFIELDS"},
        {"VW_KENNODE_CU", "FN_NODEID,FN_PNODEID,FC_TITLE,FN_NODETYPE,FG_REFDBGUID,FN_ICONINDEX,FD_CREATION,"
                          "FD_UPDATION,FD_UPDATION_BD,FD_UPDATION_DG,FD_UPDATION_KW"},
        {"VW_NODEATTSMRY", "FN_NODEID,FN_BLOBID,FC_ATTSMRY,FN_ATTVER"},
        {"VW_NODEVER", "FN_NODEID,FN_BASICFIELDVER,FN_KEYWORD,FN_KEYWORDVER,FN_DIGEST,FN_DIGESTVER,FN_ATTVER,"
                       "FN_NODEDATA,FN_NODETYPE,FN_BODYVER"},
        {"VW_USAGEDATA", "FG_DBGUID,FN_NODEID,FN_TAGVER,FC_KENTAG,FN_POSTIL,FN_POSTILVER,FD_CREATION,FD_UPDATION,"
                         "FD_UPDATION_PT"},
    };
    // ColumnList gives the names joined by commas, compared as one string so that order matters.
    for (const auto& c : cases)
        EXPECT_EQ(ColumnList(base.DB(), c.View), QString(c.Columns)) << c.View;
    // VW_KENBASE exposes exactly TB_DBSMRY's columns; the journal test shows it keeps only the
    // FN_KBOWNER 2 row.
    EXPECT_EQ(ColumnList(base.DB(), "VW_KENBASE"), ColumnList(base.DB(), "TB_DBSMRY"));
}

TEST(SchemaTemplates, NotebaseTemplateRows)
{
    TTemplateBase base(TBaseTemplate::Notebase);
    // One string per item; ifnull gives NULL values a visible mark, since || with a NULL makes the
    // whole line NULL.
    const QString items =
        QueryVariant(base.DB(),
                     "select FN_CFGITMID || '|' || FC_NAME || '|' || ifnull(FC_VALUE, '<null>') || '|' || "
                     "ifnull(FN_ALTVER, '-') || '|' || FN_DSTATE as S from TB_SYSCONF order by FN_CFGITMID",
                     {}, {}, qsFirstColumn)
            .toStringList()
            .join('\n');
    // System items, with negative ids, have no FN_ALTVER ('-'); user items start at version 1.
    EXPECT_EQ(items.toStdString(),
              "-21|SV.NBT|20160220|-|1\n-6|SYS.DBFlag|TNB@BRWTS|-|1\n1|USR.CurTrans|2052|1|1\n2|USR.TempDir|??|1|1\n"
              "3|USR.UpgradeBakDir|?|1|1\n4|USR.TrayIcon|True|1|1\n5|USR.Test|256|1|1\n7|USR.Enc|<null>|1|1\n"
              "8|USR.Cover|<null>|1|1\n9|USR.AutoSaveInterval|60|1|1\n10|USR.BackupDir|?|1|1\n"
              "13|USR.LastBackupDate|?|1|1\n15|USR.UserDataDir|<null>|1|1\n20|USR.TSAutoBegin|1|1|1\n"
              "21|USR.TSThreshod|2|1|1\n22|USR.ATSDelay|2000|1|1\n30|USR.FSFieldScope|3|1|1\n"
              "31|USR.FSNodeScope|3|1|1\n171|USR.BgImgPos|1|1|1\n172|USR.BgColor|16777215|1|1");

    // Only FC_AUTHOR is wrapped in ifnull, so every other listed column must be non-NULL in each
    // template node, or its line would be NULL.
    const QString nodes =
        QueryVariant(base.DB(),
                     "select FN_NODEID || '|' || FN_PNODEID || '|' || FN_SIBORD || '|' || FC_TITLE || '|' || "
                     "FN_NODETYPE || '|' || FN_ICONINDEX || '|' || ifnull(FC_AUTHOR, '') || '|' || FN_ALTVER as S "
                     "from TB_KENNODE order by FN_NODEID",
                     {}, {}, qsFirstColumn)
            .toStringList()
            .join('\n');
    EXPECT_EQ(nodes.toStdString(), "-95|0|999999900|Recycle Bin|25|27||1\n-90|0|999999800|Templorary Room|24|28||1\n"
                                   "-1|0|1|Welcom|1|1|Tessel|1");
    // Group -1 holds the items whose changes the journal test shows are never recorded.
    EXPECT_EQ(base.Text("select FC_NAME || '|' || FN_SIBORD || '|' || FN_ALTVER from TB_QAGROUP where FN_QAGID=-1"),
              QString::fromUtf8("最近访问列表|0|1"));
    EXPECT_EQ(base.Int("select count(*) from TB_DBSMRY"), 0);
    // Template rows carry FN_ALTVER values, yet the journal starts with no rows.
    EXPECT_EQ(base.Int("select count(*) from TB_ALTVER"), 0);
    EXPECT_EQ(base.Int("select count(*) from TB_FILEEXT"), 0);

    // The helpers read the template's state.
    EXPECT_EQ(SchemaVersion(base.DB()), 20160220);
    // The version counter is well past zero while TB_ALTVER is empty, so it does not come from the
    // journal's row count.
    EXPECT_GT(LastAltVer(base.DB()), 120000);
    EXPECT_TRUE(SqlIsNull(GetCfgItem(base.DB(), "USR.Enc")));
    EXPECT_EQ(GetCfgItem(base.DB(), "USR.AutoSaveInterval", QVariant(), true), QVariant("60"));
    // Template nodes have negative ids, so the first node made gets 1; the highest template item
    // is 172, so the next TB_SYSCONF id is 173, the id the journal test sees SetCfgItem give.
    EXPECT_EQ(NextSeqValue(base.DB(), "TB_KENNODE"), 1);
    EXPECT_EQ(NextSeqValue(base.DB(), "TB_SYSCONF"), 173);
    EXPECT_EQ(NextSeqValue(base.DB(), "TB_DBSMRY"), 1);
}

TEST(SchemaTemplates, KenbaseTemplateRowsAndSharedRows)
{
    TTemplateBase kb(TBaseTemplate::Kenbase);
    // A kenbase has its own schema item, -22 SV.KBT, in place of the notebase's -21 SV.NBT, and
    // only two user items.
    EXPECT_EQ(QueryVariant(kb.DB(), "select FN_CFGITMID || '|' || FC_NAME || '|' || ifnull(FC_VALUE, '<null>') as S "
                                    "from TB_SYSCONF order by FN_CFGITMID",
                           {}, {}, qsFirstColumn)
                  .toStringList(),
              QStringList({"-22|SV.KBT|20160220", "-6|SYS.DBFlag|TKB@BRWTS", "7|USR.Enc|<null>", "8|USR.Cover|<null>"}));
    EXPECT_EQ(SchemaVersion(kb.DB()), 20160220);
    EXPECT_EQ(kb.Text("select group_concat(FN_NODEID) from TB_KENNODE"), QString("-1"));

    TTemplateBase nb(TBaseTemplate::Notebase);
    for (TTemplateBase* base : {&kb, &nb}) {
        // No separators between columns: id 1050, field FC_USERFIELD0, type 3, title '-' for NULL,
        // order 0, then '/' and version 1.
        EXPECT_EQ(QueryVariant(base->DB(),
                               "select FN_UFCID || FC_FLDNAME || FN_DATATYPE || ifnull(FC_TITLE, '-') || FN_SIBORD "
                               "|| '/' || FN_ALTVER as S from TB_UFCFG order by FN_UFCID",
                               {}, {}, qsFirstColumn)
                      .toStringList(),
                  QStringList({"1050FC_USERFIELD03-0/1", "1051FC_USERFIELD13-100/2", "1052FC_USERFIELD23-200/3",
                               "1053FC_USERFIELD33-300/4", "1054FC_USERFIELD43-400/5", "1055FC_USERFIELD53-500/6",
                               "1056FC_USERFIELD63-600/7", "1057FC_USERFIELD73-700/8", "1058FC_USERFIELD83-800/9",
                               "1059FC_USERFIELD93-900/10"}));
        EXPECT_EQ(NextSeqValue(base->DB(), "TB_UFCFG"), 1060);
        // Both sequences stand past the template rows alike: TB_BLOB's next id is 6 in a kenbase
        // with no blob rows as in a notebase with one.
        EXPECT_EQ(NextSeqValue(base->DB(), "TB_BLOB"), 6);
    }
    // Only the notebase's welcome node comes with a body; a kenbase starts empty.
    EXPECT_EQ(kb.Text("select ifnull(FN_NODEDATA, 'none') from TB_KENNODE where FN_NODEID=-1"), QString("none"));
    EXPECT_EQ(kb.Int("select count(*) from TB_BLOB"), 0);
    EXPECT_EQ(nb.Int("select FN_NODEDATA from TB_KENNODE where FN_NODEID=-1"), 1);
    EXPECT_EQ(nb.Int("select count(*) from TB_BLOB"), 1);
    // The body blob's owner names table, node and field, unlike the TABLE.id owners of the
    // attachments in the journal test.
    EXPECT_EQ(nb.Text("select FC_OWNER from TB_BLOB where FN_BLOBID=1"), QString("TB_KENNODE.-1.FN_NODEDATA"));
    // ReadBlob gives the stored bytes; RvContainerPlainText takes the plain text out of the
    // rich-text container.
    const QString welcome = RvContainerPlainText(ReadBlob(nb.DB(), 1));
    EXPECT_TRUE(welcome.startsWith("Welcome to Tessel Vellumbook")) << welcome.toStdString();
    EXPECT_TRUE(welcome.contains("You may delete this node whenever you like.")) << welcome.toStdString();
}

TEST(SchemaTemplates, CreateBaseRefusesAnExistingFileAndDropsStaleLogs)
{
    TTempHome home;
    const QString file = home.FilePath("new.db3");
    // Leftover log files at the target path, as a removed base would leave; creating the base has
    // to drop them rather than open them with the new file.
    WriteWholeFile(file + "-wal", "stale log of a removed base");
    WriteWholeFile(file + "-shm", "stale");
    CreateBaseFromTemplate(TBaseTemplate::Kenbase, file);
    EXPECT_FALSE(QFile::exists(file + "-wal"));
    // The 16-byte SQLite header string ends in a NUL byte, so the size is given explicitly; the
    // literal alone would stop at that NUL.
    EXPECT_EQ(ReadWholeFile(file).left(16), QByteArray("SQLite format 3\0", 16));

    const QByteArray before = ReadWholeFile(file);
    // An existing file is refused and left byte for byte as it was.
    EXPECT_THROW(CreateBaseFromTemplate(TBaseTemplate::Notebase, file), EbwException);
    EXPECT_EQ(ReadWholeFile(file), before);
    // A missing folder is refused too: creation does not make folders.
    EXPECT_THROW(CreateBaseFromTemplate(TBaseTemplate::Notebase, home.FilePath("no/such/folder/x.db3")), EbwException);
    // Only the base is left: the -shm file is gone as well, and the refused attempt left no log
    // file beside it.
    EXPECT_EQ(QDir(home.Path()).entryList(QDir::Files), QStringList({"new.db3"}));
}
