// The change journal and the other trigger effects of a new base, and the
// views over it, checked with SQL.

#include "tst_schema_fixture.h"

using namespace TSQLDataBaseHelper;

namespace {

// gtest makes a new fixture for every test, so each test starts from its own freshly made notebase
// whose journal TB_ALTVER is still empty.
class SchemaJournal : public ::testing::Test {
protected:
    TTemplateBase FBase{TBaseTemplate::Notebase};
    TSQLDatabase& DB() { return FBase.DB(); }

    // Returns the new row's id. Save mode 2 keeps the blob as an external file; FN_BDT 10 with
    // FN_INT1 set to a node id makes it an attachment of that node.
    qint64 AddBlob(const QString& AGuid, int ASaveMode = 1, const QVariant& AOwner = SqlNull(), int ABdt = 1,
                   const QVariant& ANodeId = SqlNull())
    {
        return InsertRec(DB(), "TB_BLOB", "FG_BLOBGID;FN_SAVEMODE;FC_OWNER;FN_BDT;FN_INT1",
                         {AGuid, ASaveMode, AOwner, ABdt, ANodeId});
    }
    qint64 JournalRows() { return FBase.Int("select count(*) from TB_ALTVER"); }
    // The newest journal row as "owner|remark".
    QString LastJournal()
    {
        // Ordered by version rather than by row id; the owner reads TABLE.id, so an update of node
        // -1 shows as TB_KENNODE.-1|U.
        return FBase.Text("select FC_OWNER || '|' || FC_REMARK as S from TB_ALTVER order by FN_ALTVER desc limit 1");
    }
    QStringList Garbage()
    {
        // One string per TB_GARBAGE row, in the order the rows were added; ifnull stops a NULL
        // column from turning the whole string into NULL.
        return QueryVariant(DB(),
                            "select ifnull(FG_DBGUID,'') || '|' || ifnull(FC_TABLENAME,'') || '|' || "
                            "ifnull(FN_ROWID,'') || '|' || ifnull(FC_ROWID,'') || '|' || FC_GBGTYPE as S "
                            "from TB_GARBAGE order by FN_GBGID",
                            {}, {}, qsFirstColumn)
            .toStringList();
    }
    qint64 Count(const QString& ATable) { return FBase.Int("select count(*) from " + ATable); }
};

}  // namespace

TEST_F(SchemaJournal, UpdateRaisesTheVersionByOneAndStampsTheRow)
{
    // An update that sets FN_ALTVER itself is not journaled.
    const qint64 start = LastAltVer(DB());
    FBase.Exec("update TB_KENNODE set FD_UPDATION='2000-01-01 00:00:00', FN_ALTVER=7 where FN_NODEID=-1");
    EXPECT_EQ(LastAltVer(DB()), start);
    EXPECT_EQ(JournalRows(), 0);

    // The stamp is the base's own UTC time: bracketed by readings taken
    // just before and after.
    const QString before = FBase.Text("select datetime('now')");
    // The last listed field picks the row, so this sets FC_TITLE of node -1; the 1 returned is the
    // number of rows changed.
    EXPECT_EQ(UpdateRec(DB(), "TB_KENNODE", "FC_TITLE;FN_NODEID", {"Welcome", -1}), 1);
    const QString after = FBase.Text("select datetime('now')");
    EXPECT_EQ(LastAltVer(DB()), start + 1);
    EXPECT_EQ(LastJournal(), QString("TB_KENNODE.-1|U"));
    EXPECT_EQ(JournalRows(), 1);
    EXPECT_EQ(FBase.Int("select FN_ALTVER from TB_KENNODE where FN_NODEID=-1"), start + 1);
    // '' || forces the stamp to text, so it compares as the stored 'YYYY-MM-DD HH:MM:SS' string;
    // datetime('now') has the same form, which sorts in time order.
    const QString stamped = FBase.Text("select '' || FD_UPDATION as S from TB_KENNODE where FN_NODEID=-1");
    EXPECT_LE(before, stamped);
    EXPECT_LE(stamped, after);

    // Insert and delete of a node journal "I" (stamping the new row) and "D".
    const qint64 id = InsertRec(DB(), "TB_KENNODE", "FC_TITLE", {"first own node"});
    // Template nodes have negative ids and TB_KENNODE's sequence starts at 1, so the first node
    // added gets id 1.
    EXPECT_EQ(id, 1);
    EXPECT_EQ(LastJournal(), QString("TB_KENNODE.1|I"));
    EXPECT_EQ(FBase.Int("select FN_ALTVER from TB_KENNODE where FN_NODEID=1"), LastAltVer(DB()));
    DeleteRecs(DB(), "TB_KENNODE", "FN_NODEID", id);
    EXPECT_EQ(LastJournal(), QString("TB_KENNODE.1|D"));
    // Three journaled changes since start: the title update, the insert and the delete; the update
    // that set FN_ALTVER itself counted none.
    EXPECT_EQ(LastAltVer(DB()), start + 3);
}

TEST_F(SchemaJournal, NeverJournaledItems)
{
    // JournalRows is how many TB_ALTVER rows the statement must add. Cases run in order on one
    // base and build on each other: item -50 is inserted before it is deleted, and node -95 loses
    // its version before it is updated.
    const struct {
        const char* What;
        const char* Sql;
        int JournalRows;
    } cases[] = {
        {"system item update", "update TB_SYSCONF set FC_VALUE='20990101' where FN_CFGITMID=-21", 0},
        {"system item insert", "insert into TB_SYSCONF(FN_CFGITMID, FC_NAME) values (-50, 'SYS.X')", 0},
        {"system item delete", "delete from TB_SYSCONF where FN_CFGITMID=-50", 0},
        {"recently visited insert", "insert into TB_QAITEM(FN_QAGID, FC_NAME) values (-1, 'r')", 0},
        {"recently visited update", "update TB_QAITEM set FC_NAME='s' where FN_QAGID=-1", 0},
        {"recently visited delete", "delete from TB_QAITEM where FN_QAGID=-1", 0},
        {"row without a version", "update TB_KENNODE set FN_ALTVER=NULL where FN_NODEID=-95", 0},
        {"update of that row", "update TB_KENNODE set FC_TITLE='Bin' where FN_NODEID=-95", 0},
        {"user item update", "update TB_SYSCONF set FC_VALUE='30' where FC_NAME='USR.AutoSaveInterval'", 1},
        {"user field update", "update TB_UFCFG set FC_TITLE='Price' where FN_UFCID=1050", 1},
        {"user field insert", "insert into TB_UFCFG(FC_FLDNAME) values ('X')", 0},
        {"own quick-access item", "insert into TB_QAITEM(FN_QAGID, FC_NAME) values (NULL, 'q')", 1},
    };
    for (const auto& c : cases) {
        const qint64 before = JournalRows();
        FBase.Exec(c.Sql);
        EXPECT_EQ(JournalRows() - before, c.JournalRows) << c.What;
    }
    EXPECT_EQ(GetCfgItem(DB(), "SV.NBT"), QVariant("20990101"));
    SetCfgItem(DB(), "USR.MaxCBSS", "20");  // a new user item gets a positive id and is journaled
    // 173 is the template's next TB_SYSCONF sequence value; the earlier insert of -50 used an
    // explicit id below it, which leaves the sequence as it was.
    EXPECT_EQ(LastJournal(), QString("TB_SYSCONF.173|I"));
}

TEST_F(SchemaJournal, DeletingANodeTakesItsBlobsAlong)
{
    const qint64 body = AddBlob("{00000000-0000-0000-0000-000000000001}");
    const qint64 keyword = AddBlob("{00000000-0000-0000-0000-000000000002}");
    // Body, keyword and digest blobs are referenced from the node row; only the digest is
    // external.
    const qint64 digest = AddBlob("{00000000-0000-0000-0000-000000000003}", 2);  // stored externally
    const qint64 node = InsertRec(DB(), "TB_KENNODE", "FC_TITLE;FN_NODEDATA;FN_KEYWORD;FN_DIGEST",
                                  {"n", body, keyword, digest});
    const QString owner = QString("TB_KENNODE.%1").arg(node);
    AddBlob("{00000000-0000-0000-0000-000000000004}", 1, owner, 10, node);  // attachment
    // Owned by the node but with FN_BDT 1, so it is no attachment and survives the delete, as does
    // the attachment of node -1 below.
    const qint64 other = AddBlob("{00000000-0000-0000-0000-000000000005}", 1, owner, 1);  // not an attachment
    const qint64 foreign = AddBlob("{00000000-0000-0000-0000-000000000006}", 1, "TB_KENNODE.-1", 10, -1);

    DeleteRecs(DB(), "TB_KENNODE", "FN_NODEID", node);
    EXPECT_EQ(QueryVariant(DB(), "select FN_BLOBID from TB_BLOB order by 1", {}, {}, qsFirstColumn).toList(),
              QVariantList({1, other, foreign}));  // 1: the welcome body
    // Only the external digest leaves an EXT_FILE entry, named by its GUID; the deleted node also
    // leaves PURE_TEXT and TITLE_TEXT entries under its id.
    EXPECT_EQ(Garbage(), QStringList({"|TB_BLOB||{00000000-0000-0000-0000-000000000003}|EXT_FILE",
                                      QString("|TB_KENNODE|%1||PURE_TEXT").arg(node),
                                      QString("|TB_KENNODE|%1||TITLE_TEXT").arg(node)}));
}

TEST_F(SchemaJournal, ExternalBlobFilesBecomeGarbage)
{
    const qint64 ext = AddBlob("{00000000-0000-0000-0000-0000000000AA}", 2);
    const qint64 inl = AddBlob("{00000000-0000-0000-0000-0000000000BB}", 1);
    // A change that keeps FN_SAVEMODE at 2 leaves the external file in use, so nothing is listed.
    UpdateRec(DB(), "TB_BLOB", "FN_PKGSIZE;FN_BLOBID", {10, ext});  // still external
    EXPECT_TRUE(Garbage().isEmpty());
    // Moving into the row, even by a writer that sets the version itself.
    FBase.Exec("update TB_BLOB set FN_SAVEMODE=1, FN_ALTVER=FN_ALTVER+1 where FN_BLOBID=?", {ext});
    // Leaving external storage lists the old file's GUID once, as EXT_FILE.
    EXPECT_EQ(Garbage(), QStringList({"|TB_BLOB||{00000000-0000-0000-0000-0000000000AA}|EXT_FILE"}));
    DeleteRecs(DB(), "TB_BLOB", "", inl);
    DeleteRecs(DB(), "TB_BLOB", "", ext);
    // Deleting blobs that are inline at the time adds no EXT_FILE row, though the deletes are
    // journaled.
    EXPECT_EQ(Garbage().size(), 1);  // neither is external any more
    EXPECT_EQ(LastJournal(), QString("TB_BLOB.%1|D").arg(ext));
}

TEST_F(SchemaJournal, TagChangesReachTheUsageRowsThatListThem)
{
    const qint64 tag1 = InsertRec(DB(), "TB_KENTAG", "FN_TAGID;FC_NAME", {1, "one"});
    InsertRec(DB(), "TB_KENTAG", "FN_TAGID;FC_NAME", {11, "eleven"});
    const char* guid = "{00000000-0000-0000-0000-0000000000C1}";
    // FC_KENTAG lists tag ids wrapped in semicolons: ';11;1;' holds tag 1, but ';11;' must not
    // match it, so the 1 inside 11 does not count.
    const qint64 withTag1 = InsertRec(DB(), "TB_KENUSAGE", "FG_DBGUID;FN_NODEID;FC_KENTAG;FN_TAG", {guid, 1, ";11;1;", 0});
    const qint64 onlyTag11 = InsertRec(DB(), "TB_KENUSAGE", "FG_DBGUID;FN_NODEID;FC_KENTAG;FN_TAG", {guid, 2, ";11;", 0});
    const qint64 noMark = InsertRec(DB(), "TB_KENUSAGE", "FG_DBGUID;FN_NODEID;FC_KENTAG", {guid, 3, ";1;"});
    auto tagOf = [&](qint64 id) { return FieldValue(DB(), "TB_KENUSAGE", "FN_TAG", id); };

    UpdateRec(DB(), "TB_KENTAG", "FC_NAME;FN_TAGID", {"uno", tag1});
    // FN_TAG counts changes to the row's tags: renaming tag 1 takes withTag1 from 0 to 1 and
    // leaves onlyTag11 at 0.
    EXPECT_EQ(tagOf(withTag1), QVariant(qint64(1)));
    EXPECT_EQ(tagOf(onlyTag11), QVariant(qint64(0)));
    EXPECT_EQ(tagOf(noMark), QVariant(qint64(1)));  // a NULL mark still changes

    DeleteRecs(DB(), "TB_KENTAG", "FN_TAGID", tag1);
    // Deleting tag 1 counts as a further change: withTag1 goes from 1 to 2.
    EXPECT_EQ(tagOf(withTag1), QVariant(qint64(2)));
    EXPECT_EQ(tagOf(onlyTag11), QVariant(qint64(0)));
}

TEST_F(SchemaJournal, QuickAccessGroupsAndRegistryRows)
{
    const qint64 group = InsertRec(DB(), "TB_QAGROUP", "FC_NAME", {"g"});
    const qint64 item = InsertRec(DB(), "TB_QAITEM", "FN_QAGID;FC_NAME", {group, "i"});
    // Deleting a group keeps its items but sets their FN_QAGID to NULL.
    DeleteRecs(DB(), "TB_QAGROUP", "FN_QAGID", group);
    EXPECT_EQ(Count("TB_QAITEM"), 1);
    EXPECT_TRUE(SqlIsNull(FieldValue(DB(), "TB_QAITEM", "FN_QAGID", item)));

    const qint64 brief = AddBlob("{00000000-0000-0000-0000-0000000000D1}");
    const qint64 note = AddBlob("{00000000-0000-0000-0000-0000000000D2}");
    const QString fields = "FG_DBGUID;FC_NAME;FG_AUTHGUID;FN_KBOWNER;FN_VERSION;FN_BRIEF;FN_RELNOTE";
    const char* kbGuid = "{00000000-0000-0000-0000-0000000000E1}";
    const char* author = "{00000000-0000-0000-0000-0000000000E2}";
    const qint64 own = InsertRec(DB(), "TB_DBSMRY", fields, {kbGuid, "kb", author, 2, 100, brief, note});
    // Same base GUID, but FN_KBOWNER 3 instead of 2; VW_KENBASE lists only the FN_KBOWNER 2 row.
    const qint64 published = InsertRec(DB(), "TB_DBSMRY", fields, {kbGuid, "kb", author, 3, 100, SqlNull(), SqlNull()});
    EXPECT_EQ(QueryVariant(DB(), "select FN_DBSID from VW_KENBASE", {}, {}, qsFirstColumn).toList(), QVariantList({own}));
    // The identity row gets id 1 and the threshold its default.
    EXPECT_EQ(own, 1);
    EXPECT_EQ(ExtStgThreshold(DB()), 1048576);

    // The FN_KBOWNER 3 row files no garbage; the own row files its base GUID as TEXT_BAG and takes
    // its FN_BRIEF and FN_RELNOTE blobs along.
    DeleteRecs(DB(), "TB_DBSMRY", "FN_DBSID", published);
    EXPECT_TRUE(Garbage().isEmpty());
    DeleteRecs(DB(), "TB_DBSMRY", "FN_DBSID", own);
    EXPECT_EQ(Garbage(), QStringList({QString(kbGuid) + "||||TEXT_BAG"}));
    EXPECT_EQ(Count("TB_BLOB"), 1);  // only the welcome body
}

TEST_F(SchemaJournal, ViewsOverNodesBlobsAndUsage)
{
    const QString sep = QString(QChar(30)) + QChar(31);
    const qint64 body = AddBlob("{00000000-0000-0000-0000-0000000000F1}");
    const qint64 node = InsertRec(DB(), "TB_KENNODE", "FC_TITLE;FC_SOURCE;FC_USERFIELD3;FC_REMARK;FN_NODEDATA",
                                  {"T", "src", "u3", "rem", body});
    const qint64 att1 =
        InsertRec(DB(), "TB_BLOB", "FG_BLOBGID;FN_BDT;FN_INT1;FC_TXT1;FC_ORIGNAME",
                  {"{00000000-0000-0000-0000-0000000000F2}", 10, node, "name", "file.txt"});
    const qint64 att2 = InsertRec(DB(), "TB_BLOB", "FG_BLOBGID;FN_BDT;FN_INT1",
                                  {"{00000000-0000-0000-0000-0000000000F3}", 10, node});

    EXPECT_EQ(FieldValue(DB(), "VW_BASICTEXT", "FC_BASICFIELDS", node, "FN_NODEID"),
              QVariant("T" + sep + "src" + sep + "rem" + sep + "u3"));
    // The Recycle Bin has only a title, and its value has no separator at all: missing fields are
    // left out together with their separator.
    EXPECT_EQ(FieldValue(DB(), "VW_BASICTEXT", "FC_BASICFIELDS", -95, "FN_NODEID"), QVariant("Recycle Bin"));
    // In the attachment summary each present field is followed by the separator; with both fields
    // NULL the summary is empty.
    EXPECT_EQ(FieldValue(DB(), "VW_NODEATTSMRY", "FC_ATTSMRY", att1, "FN_BLOBID"),
              QVariant("name" + sep + "file.txt" + sep));
    EXPECT_EQ(FieldValue(DB(), "VW_NODEATTSMRY", "FC_ATTSMRY", att2, "FN_BLOBID"), QVariant(""));

    const QVariantList ver =
        QueryValue(DB(), "select * from VW_NODEVER where FN_NODEID=?", {}, {node}, false).toList();
    ASSERT_EQ(ver.size(), 10);
    // By index: 1 the node's version, 3 the keyword version, 6 the attachments' version, 7 the
    // body id, 9 the body's version.
    EXPECT_EQ(ver[1], FieldValue(DB(), "TB_KENNODE", "FN_ALTVER", node));
    EXPECT_TRUE(SqlIsNull(ver[3]));  // no keyword blob
    // att2 was added after att1, so it carries the higher version, and that is the one reported.
    EXPECT_EQ(ver[6], FieldValue(DB(), "TB_BLOB", "FN_ALTVER", att2));
    EXPECT_EQ(ver[7], QVariant(body));
    EXPECT_EQ(ver[9], FieldValue(DB(), "TB_BLOB", "FN_ALTVER", body));

    const QVariantList cu =
        QueryValue(DB(), "select * from VW_KENNODE_CU where FN_NODEID=?", {}, {node}, false).toList();
    ASSERT_EQ(cu.size(), 11);
    EXPECT_EQ(cu[8].metaType().id(), QMetaType::QDateTime);  // body's FD_UPDATION, read as local time
    EXPECT_TRUE(SqlIsNull(cu[9]));

    const qint64 postil = AddBlob("{00000000-0000-0000-0000-0000000000F4}");
    InsertRec(DB(), "TB_KENUSAGE", "FG_DBGUID;FN_NODEID;FC_KENTAG;FN_POSTIL",
              {"{00000000-0000-0000-0000-0000000000F5}", node, ";1;", postil});
    const QVariantList usage = QueryValue(DB(), "select * from VW_USAGEDATA", {}, {}, false).toList();
    ASSERT_EQ(usage.size(), 9);
    EXPECT_EQ(usage[1], QVariant(node));
    EXPECT_EQ(usage[3], QVariant(";1;"));
    EXPECT_EQ(usage[5], FieldValue(DB(), "TB_BLOB", "FN_ALTVER", postil));
}
