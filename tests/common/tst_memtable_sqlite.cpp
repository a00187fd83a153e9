// The SQLite data driver, the loaders and the record cloner over a small
// fixture base with the declared column types of the schemas.

#include <gtest/gtest.h>

#include <QScopeGuard>
#include <QTemporaryDir>
#include <iomanip>

#include "common/base/bwMlsText.h"
#include "common/memtable/bwDataCloner.h"
#include "common/memtable/bwDbComm.h"
#include "common/memtable/bwSQLiteMemTable.h"
#include "tst_memtable_fixture.h"

using namespace TSQLDataBaseHelper;

namespace {

// Declared column types such as INT_REFID, TEXT_FN(64), TEXT_TS(19), INT_BOOL and TEXT_GUID(38)
// drive the field types that StructureFromStatementColumns expects. T_COPY is T_NODE plus
// FC_EXTRA. The three rows take ids 1, 2 and 3, and row 3 has parent 1. Row two holds nulls in
// most columns, and T_REMARK of row 1 is "r1"; later checks rely on both.
const char* const SFixture = R"SQL(
CREATE TABLE T_NODE (FN_ID INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, FN_PID INT_REFID, FN_SIBORD INT_ORDER,
  FC_NAME TEXT_FN(64), FC_REMARK TEXT, FD_WHEN TEXT_TS(19), FB_FLAG INT_BOOL, FL_DATA BLOB, FF_NUM REAL,
  FG_GUID TEXT_GUID(38));
CREATE TABLE T_COPY (FN_ID INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, FN_PID INT_REFID, FN_SIBORD INT_ORDER,
  FC_NAME TEXT_FN(64), FC_REMARK TEXT, FD_WHEN TEXT_TS(19), FB_FLAG INT_BOOL, FL_DATA BLOB, FF_NUM REAL,
  FG_GUID TEXT_GUID(38), FC_EXTRA TEXT);
CREATE TABLE T_TEXTKEY (FC_CODE TEXT_SN(16) PRIMARY KEY, FC_NAME TEXT_FN(64));
CREATE TABLE T_REALKEY (FF_KEY REAL PRIMARY KEY, FC_NAME TEXT_FN(64));
INSERT INTO T_NODE(FN_PID,FN_SIBORD,FC_NAME,FC_REMARK,FD_WHEN,FB_FLAG,FL_DATA,FF_NUM,FG_GUID) VALUES
  (0,100,'one','r1','2024-01-02 03:04:05',1,x'0001',1.5,'{00000000-0000-0000-0000-000000000001}'),
  (0,200,'two',NULL,NULL,0,NULL,NULL,NULL),
  (1,100,'three','r3',NULL,NULL,NULL,2.5,NULL);
)SQL";

// SetUp builds a new database file from SFixture in a temporary directory for each test, so no
// test sees another's rows or autoincrement sequence.
class MemTableSqlite : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        FDB = std::make_unique<TSQLDatabase>(FDir.filePath("fixture.db3"));
        FDB->Execute(QString::fromUtf8(SFixture));
    }
    TSQLDatabase& DB() { return *FDB; }
    QString Text(const QString& ASql, const QVariantList& AValues = {})
    {
        // An invalid result (no row) and an SQL null both come back as "<null>", so a single
        // string stands for both.
        const QVariant v = QueryValue(DB(), ASql, {}, AValues);
        return (!v.isValid() || SqlIsNull(v)) ? QStringLiteral("<null>") : v.toString();
    }
    qint64 Int(const QString& ASql, const QVariantList& AValues = {})
    {
        // QVariant::toLongLong gives 0 for an invalid value, so a query that finds no row reads as
        // 0 here.
        return QueryValue(DB(), ASql, {}, AValues).toLongLong();
    }
    // A cached table over T_NODE with a driver generated from its fields.
    std::unique_ptr<TMemTableEh> OpenNodes(std::unique_ptr<TbwSQLiteDataDriverEh>& ADriver,
                                           const QString& AExcluded = QString())
    {
        // The structure comes from the query. The table is then closed, so that cached updates and
        // the generated driver (key FN_ID, AExcluded left out of its statements) are in place
        // before Open loads the rows again.
        auto t = NewMemTableFromQuery(DB(), "select * from T_NODE order by FN_ID");
        t->Close();
        t->SetCachedUpdates(true);
        ADriver = NewDataDriver(DB(), *t, "T_NODE", AExcluded, "FN_ID");
        t->Open();
        return t;
    }

    QTemporaryDir FDir;
    std::unique_ptr<TSQLDatabase> FDB;
};

}  // namespace

TEST_F(MemTableSqlite, StructureFromStatementColumns)
{
    // The two computed columns have no declared type; the expected types match their FN_ and FB_
    // prefixes.
    auto t = NewMemTableFromQuery(DB(), "select T_NODE.*, count(*) as FN_CNT, 1 as FB_ALIAS from T_NODE");
    struct TExpect {
        const char* Name;
        int Type;
        int Size;
        bool AutoInc;
    };
    // A plain TEXT column is expected to get size 8192, while TEXT_FN(64) and TEXT_GUID(38) get
    // the size they declare.
    const TExpect expected[] = {
        {"FN_ID", ldtInteger, 0, true},    {"FN_PID", ldtInteger, 0, false},  {"FN_SIBORD", ldtInteger, 0, false},
        {"FC_NAME", ldtText, 64, false},   {"FC_REMARK", ldtText, 8192, false}, {"FD_WHEN", ldtDateTime, 0, false},
        {"FB_FLAG", ldtBoolean, 0, false}, {"FL_DATA", ldtBlob, 0, false},    {"FF_NUM", ldtFloat, 0, false},
        {"FG_GUID", ldtGuid, 38, false},   {"FN_CNT", ldtInteger, 0, false},  {"FB_ALIAS", ldtBoolean, 0, false},
    };
    ASSERT_EQ(t->FieldCount(), static_cast<int>(std::size(expected)));
    for (int i = 0; i < t->FieldCount(); ++i) {
        EXPECT_EQ(t->Field(i).Name, expected[i].Name);
        EXPECT_EQ(t->Field(i).DataType, expected[i].Type) << expected[i].Name;
        EXPECT_EQ(t->Field(i).Size, expected[i].Size) << expected[i].Name;
        EXPECT_EQ(t->Field(i).AutoInc, expected[i].AutoInc) << expected[i].Name;
    }
    // Field 5 is FD_WHEN, the TEXT_TS column.
    EXPECT_EQ(t->Field(5).DisplayFormat, "yyyy-mm-dd hh:nn:ss");
}

TEST_F(MemTableSqlite, ReadsTypedValuesAndStopsAtTheEnd)
{
    TMemTableEh t;
    t.AddField(MtField("FN_ID", ldtInteger, true));
    t.AddField(MtField("FD_WHEN", ldtDateTime));
    // The select also returns FC_NAME, which has no field, so values go to fields by name:
    // Values[1] is FD_WHEN and Values[2] is FC_LOCAL.
    t.AddField(MtField("FC_LOCAL", ldtText));  // no select column: keeps its default
    TbwSQLiteDataDriverEh driver(&DB());
    driver.SetSelectSQL("select FN_ID, FC_NAME, FD_WHEN from T_NODE order by FN_ID");
    t.SetDataDriver(&driver);
    t.Open();
    ASSERT_EQ(t.RecordCount(), 3);
    // The stored text is read as UTC and compared after conversion to local time.
    EXPECT_EQ(t.Rec(0)->Values[1].toDateTime(), UtcTextToLocal("2024-01-02 03:04:05"));
    EXPECT_TRUE(SqlIsNull(t.Rec(1)->Values[1]));
    EXPECT_TRUE(SqlIsNull(t.Rec(0)->Values[2]));

    // Open read every row, so the driver is at its end and a further ReadData adds nothing.
    EXPECT_TRUE(driver.ProviderEOF);
    EXPECT_EQ(driver.ReadData(t, 10), 0);  // no step after the end
    driver.Reset();
    // After Reset the statement starts over and appends two more records after the three already
    // held, so Rec(3) is a second copy of id 1; stopping before the last row leaves ProviderEOF
    // false.
    EXPECT_EQ(driver.ReadData(t, 2), 2);  // prepared again, from the start
    EXPECT_EQ(t.Rec(3)->Values[0].toLongLong(), 1);
    EXPECT_FALSE(driver.ProviderEOF);

    // This driver has no database, so opening a table through it raises EVerifyException.
    TbwSQLiteDataDriverEh closed;
    closed.SetSelectSQL("select 1");
    TMemTableEh other;
    other.SetDataDriver(&closed);
    EXPECT_THROW(other.Open(), EVerifyException);  // no base: "请打开数据库"
}

TEST_F(MemTableSqlite, SelectParametersFromEventAndMasterCursor)
{
    TbwSQLiteDataDriverEh driver(&DB());
    driver.SetSelectSQL("select * from T_NODE where FN_PID=:FN_PID order by FN_ID");
    int calls = 0;
    driver.OnBindSelectParam = [&](TbwSQLiteDataDriverEh&, TSQLRequest& req) {
        ++calls;
        TSQLRequestHelper::BindVariantByName(req, ":FN_PID", 1);
    };
    // With NeedBindSelectParam set, the event binds :FN_PID once on Open and the flag is cleared
    // afterwards, so the test expects one call.
    driver.NeedBindSelectParam = true;
    TMemTableEh detail;
    detail.SetDataDriver(&driver);
    detail.Open();
    EXPECT_EQ(Texts(detail, "FC_NAME"), QStringList({"three"}));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(driver.NeedBindSelectParam);

    auto master = NewNodeTable({{9, 0, 0, "m"}});
    // The master's single row has FN_PID 0, so the reopened detail holds the two top-level rows.
    driver.SetReaderParamsFromCursor(*master);  // FN_PID = 0 from the master's field
    detail.Close();
    detail.Open();
    EXPECT_EQ(Texts(detail, "FC_NAME"), QStringList({"one", "two"}));
}

TEST_F(MemTableSqlite, ApplyModifyInsertDeleteWritesTheBase)
{
    std::unique_ptr<TbwSQLiteDataDriverEh> driver;
    auto t = OpenNodes(driver);
    ASSERT_EQ(t->RecordCount(), 3);

    t->Locate("FC_NAME", "two");
    t->Edit();
    t->SetFieldValue("FC_NAME", "zwei");
    t->SetFieldValue("FB_FLAG", true);
    const QDateTime when(QDate(2025, 7, 1), QTime(12, 0, 0));
    t->SetFieldValue("FD_WHEN", when);
    t->Post();
    t->Append();
    t->SetFieldValue("FC_NAME", "四");
    t->SetFieldValue("FL_DATA", QByteArray("\x01\x02", 2));
    t->Post();
    t->Locate("FC_NAME", "three");
    t->Delete();
    // With cached updates, Post and Delete only change the table, so the base still holds its
    // three rows until ApplyUpdates.
    EXPECT_EQ(Int("select count(*) from T_NODE"), 3);  // nothing written before apply

    t->ApplyUpdates();
    EXPECT_FALSE(t->HasUpdates());
    EXPECT_EQ(Text("select FC_NAME from T_NODE where FN_ID=2"), "zwei");
    EXPECT_EQ(Int("select FB_FLAG from T_NODE where FN_ID=2"), 1);
    // A date-time field is written as UTC text, so the stored value equals LocalToUtcText of the
    // local value that was set.
    EXPECT_EQ(Text("select FD_WHEN||'' as X from T_NODE where FN_ID=2"), LocalToUtcText(when));
    EXPECT_EQ(Int("select count(*) from T_NODE where FN_ID=3"), 0);
    // The new row got the base's id, and the record took it.
    const qint64 newId = Int("select FN_ID from T_NODE where FC_NAME=?", {"四"});
    // Ids 1 to 3 are taken, so the base's autoincrement gives 4, and the applied record in the
    // table is updated to that id.
    EXPECT_EQ(newId, 4);
    t->Locate("FC_NAME", "四");
    EXPECT_EQ(t->FieldValue("FN_ID").toLongLong(), newId);
    EXPECT_EQ(Int("select length(FL_DATA) from T_NODE where FN_ID=4"), 2);
    // Values the record did not change stay as they were.
    EXPECT_EQ(Text("select FC_REMARK from T_NODE where FN_ID=1"), "r1");
}

TEST_F(MemTableSqlite, ImmediatePostWithoutCachedUpdatesAndKeyChange)
{
    std::unique_ptr<TbwSQLiteDataDriverEh> driver;
    auto t = OpenNodes(driver);
    // With cached updates off, each Post and Delete is written at once and the record goes back to
    // rsUnchanged.
    t->SetCachedUpdates(false);
    t->First();
    t->Edit();
    t->SetFieldValue("FC_NAME", "uno");
    t->Post();
    EXPECT_EQ(Text("select FC_NAME from T_NODE where FN_ID=1"), "uno");
    EXPECT_EQ(t->CurRec()->Status, rsUnchanged);

    // An update finds its row by the key as it was read.
    t->SetRecNo(1);
    t->Edit();
    t->SetFieldValue("FN_ID", 20);
    t->SetFieldValue("FC_NAME", "moved");
    EXPECT_NO_THROW(t->Post());
    EXPECT_EQ(Text("select FC_NAME from T_NODE where FN_ID=2"), "moved");

    t->First();
    t->Delete();
    EXPECT_EQ(Int("select count(*) from T_NODE where FN_ID=1"), 0);

    // The base's sequence runs ahead of the table's own numbering.
    DB().Execute("insert into T_NODE(FC_NAME) values('gap'); delete from T_NODE where FC_NAME='gap'");
    t->Append();
    t->SetFieldValue("FC_NAME", "at once");
    t->Post();
    EXPECT_EQ(Int("select FN_ID from T_NODE where FC_NAME='at once'"), 5);
    EXPECT_EQ(t->FieldValue("FN_ID").toLongLong(), 5);
    EXPECT_FALSE(t->HasUpdates());
}

TEST_F(MemTableSqlite, UpdateRecordNeedsKeyFieldsAndEveryParameter)
{
    std::unique_ptr<TbwSQLiteDataDriverEh> driver;
    // The generated statements leave FC_REMARK out. The fields are then replaced by FN_ID and
    // FC_NAME only, so no field can supply :FC_REMARK.
    auto t = OpenNodes(driver, "FC_REMARK");  // the table has FC_REMARK, the statements not
    t->Close();
    t->ClearFields();
    t->AddField(MtField("FN_ID", ldtInteger, true));
    t->AddField(MtField("FC_NAME", ldtText));
    t->Open();
    ASSERT_EQ(t->RecordCount(), 3);
    // This hand-written statement names :FC_REMARK, which neither a field nor, at first, an event
    // binds.
    driver->UpdateSQL = "update T_NODE set FC_NAME=:FC_NAME, FC_REMARK=:FC_REMARK where FN_ID=:FN_ID";

    t->First();
    t->Edit();
    t->SetFieldValue("FC_NAME", "changed");
    t->Post();
    // No field FC_REMARK and nobody binds it: refused rather than written as NULL.
    EXPECT_THROW(t->ApplyUpdates(), EbwException);
    EXPECT_EQ(Text("select FC_REMARK from T_NODE where FN_ID=1"), "r1");
    EXPECT_TRUE(t->HasUpdates());  // the change is kept for a later apply

    driver->OnBindUpdateParam = [](TbwSQLiteDataDriverEh&, const TMemTableEh&, const TMemRec&, TSddUpdateParams& p) {
        EXPECT_TRUE(p.Bind("FC_REMARK", "from event"));
    };
    t->ApplyUpdates();
    EXPECT_EQ(Text("select FC_REMARK from T_NODE where FN_ID=1"), "from event");

    // Without key fields the apply is refused with the message about refreshing record values.
    driver->KeyFields.clear();
    t->Edit();
    t->SetFieldValue("FC_NAME", "again");
    t->Post();
    try {
        t->ApplyUpdates();
        FAIL() << "no exception";
    } catch (const EVerifyException& e) {
        EXPECT_EQ(e.Message(), "It is required to set DataDriver.KeyFields to refresh record values");
    }
}

TEST_F(MemTableSqlite, SuppliedUpdateStatementIsReused)
{
    std::unique_ptr<TbwSQLiteDataDriverEh> driver;
    auto t = OpenNodes(driver);
    TSQLRequest own;
    ASSERT_EQ(own.Prepare(DB(), "update T_NODE set FC_REMARK='via own:'||:FC_NAME where FN_ID=:FN_ID"), 0);
    int asked = 0;
    // The event is asked once for each modified record. Returning a statement makes the driver use
    // it in place of its own; returning nullptr is the answer given for any other status.
    driver->OnGetUpdateRequest = [&](TbwSQLiteDataDriverEh&, TRecStatus status) -> TSQLRequest* {
        ++asked;
        return status == rsModified ? &own : nullptr;
    };
    for (int r = 0; r < 2; ++r) {
        t->SetRecNo(r);
        t->Edit();
        t->SetFieldValue("FN_SIBORD", 7);
        t->Post();
    }
    t->ApplyUpdates();
    EXPECT_EQ(asked, 2);
    EXPECT_EQ(Text("select FC_REMARK from T_NODE where FN_ID=1"), "via own:one");
    EXPECT_EQ(Text("select FC_REMARK from T_NODE where FN_ID=2"), "via own:two");
    // The supplied statement sets only FC_REMARK, so the FN_SIBORD value of 7 set on the records
    // never reaches the base.
    EXPECT_EQ(Int("select FN_SIBORD from T_NODE where FN_ID=1"), 100);  // the supplied statement ruled
}

TEST_F(MemTableSqlite, RefreshRecordRereadsByKey)
{
    std::unique_ptr<TbwSQLiteDataDriverEh> driver;
    auto t = OpenNodes(driver);
    DB().Execute("update T_NODE set FC_NAME='fresh', FF_NUM=9.5 where FN_ID=1");
    t->First();
    // RefreshRecord reads the current record again by its key, so changes made in the base after
    // Open show up.
    t->RefreshRecord();
    EXPECT_EQ(t->FieldValue("FC_NAME").toString(), "fresh");
    EXPECT_DOUBLE_EQ(t->FieldValue("FF_NUM").toDouble(), 9.5);

    TbwSQLiteDataDriverEh fresh(&DB());
    fresh.KeyFields = "FN_ID";
    fresh.GetrecSQL = driver->GetrecSQL;
    TMemRec rec = *t->CurRec();
    // The second driver has the same refresh statement but has read no rows, and it refuses.
    EXPECT_THROW(fresh.RefreshRecord(*t, rec), EVerifyException);  // no row read yet
}

TEST_F(MemTableSqlite, ReopenAndLocateFindsTheRecordAgain)
{
    std::unique_ptr<TbwSQLiteDataDriverEh> driver;
    auto t = OpenNodes(driver);
    t->Locate("FN_ID", 2);
    DB().Execute("update T_NODE set FC_NAME='reread' where FN_ID=2; delete from T_NODE where FN_ID=1");
    // ReopenAndLocate reopens the table and moves back to the record whose FN_ID matches the
    // current one. It returns false once that row is gone from the base.
    EXPECT_TRUE(ReopenAndLocate(*t, "FN_ID"));
    EXPECT_EQ(t->RecordCount(), 2);
    EXPECT_EQ(t->FieldValue("FC_NAME").toString(), "reread");
    DB().Execute("delete from T_NODE where FN_ID=2");
    EXPECT_FALSE(ReopenAndLocate(*t, "FN_ID"));
}

TEST_F(MemTableSqlite, LoadMemTableFromRequestModes)
{
    // Seven rows with parent 5 take ids 4 to 10, so the later loads have more rows than their
    // limits or filters let through.
    for (int i = 0; i < 7; ++i)
        InsertRec(DB(), "T_NODE", "FN_PID;FC_NAME", {5, QString("extra%1").arg(i)});
    TMemTableEh t;
    {
        TSQLRequest req;
        ASSERT_EQ(req.Prepare(DB(), "select FN_ID, FC_NAME from T_NODE order by FN_ID"), 0);
        // lmCopy with a limit of 3 loads only the first three of the ten rows.
        EXPECT_EQ(LoadMemTableFromRequest(t, req, 3, lmCopy), 3);
        EXPECT_EQ(t.RecordCount(), 3);
    }
    {
        TSQLRequest req;
        ASSERT_EQ(req.Prepare(DB(), "select FN_ID, FN_SIBORD from T_NODE"), 0);
        // lmStructOnly replaces the fields with the statement's columns, loads no rows and leaves
        // the table inactive.
        EXPECT_EQ(LoadMemTableFromRequest(t, req, 0, lmStructOnly), 0);
        EXPECT_FALSE(t.Active());
        EXPECT_TRUE(t.HasField("FN_SIBORD"));
        EXPECT_FALSE(t.HasField("FC_NAME"));
    }
    {
        // Append without keeping the read ids: the table numbers the rows itself.
        auto nodes = NewNodeTable({{1, 0, 0, "a"}, {2, 0, 0, "b"}});
        TSQLRequest req;
        ASSERT_EQ(req.Prepare(DB(), "select FN_ID, FC_NAME from T_NODE where FN_ID in (1,2)"), 0);
        // The read ids 1 and 2 are not kept, so the table numbers the appended rows after its own
        // 1 and 2, giving 3 and 4.
        EXPECT_EQ(LoadMemTableFromRequest(*nodes, req, 0, lmAppend, false, false), 2);
        EXPECT_EQ(Ints(*nodes, "FN_ID"), QList<qint64>({1, 2, 3, 4}));
        EXPECT_EQ(Texts(*nodes, "FC_NAME"), QStringList({"a", "b", "one", "two"}));
    }
    {
        // Cached append: the rows count as inserted.
        auto nodes = NewNodeTable({});
        nodes->SetCachedUpdates(true);
        TSQLRequest req;
        ASSERT_EQ(req.Prepare(DB(), "select FC_NAME from T_NODE where FN_PID=5"), 0);
        // In a cached table the seven appended rows are marked rsInserted and count as pending
        // updates.
        EXPECT_EQ(LoadMemTableFromRequest(*nodes, req, 0, lmAppend, true, true), 7);
        EXPECT_EQ(nodes->Rec(0)->Status, rsInserted);
        EXPECT_TRUE(nodes->HasUpdates());
    }
}

TEST_F(MemTableSqlite, QueryToMemTableByNameOrQuery)
{
    TMemTableEh t;
    // A bare table name loads that table; T_TEXTKEY is empty, so 0 rows are loaded but its fields
    // are set.
    EXPECT_EQ(QueryToMemTable(DB(), t, "T_TEXTKEY"), 0);
    EXPECT_TRUE(t.HasField("FC_CODE"));
    // A query with ? takes its values positionally; two rows have FN_PID 0.
    EXPECT_EQ(QueryToMemTable(DB(), t, "SELECT FC_NAME FROM T_NODE WHERE FN_PID=?", false, {0}), 2);
    EXPECT_THROW(QueryToMemTable(DB(), t, "T_NODE; delete from T_NODE"), EVerifyException);
    EXPECT_THROW(QueryToMemTable(DB(), t, "select * from T_MISSING"), EVerifyException);
    // Both calls above were refused with EVerifyException, and the unchanged count shows that the
    // appended delete never ran.
    EXPECT_EQ(Int("select count(*) from T_NODE"), 3);
}

// The record cloner -----------------------------------------------------------

TEST_F(MemTableSqlite, ClonerCopiesWithExclusionAndRenaming)
{
    // The source table name is given in lower case and is still accepted.
    TbwDataCloner cloner(DB(), nullptr, "t_node", "T_COPY", "FN_ID", "FN_ID");
    // "*" maps every column, and the third list removes FC_REMARK and FF_NUM from both the insert
    // and the update statement.
    cloner.InitFieldMap("*", "", "FC_REMARK;FF_NUM");
    EXPECT_FALSE(cloner.InsertSQL().contains("FC_REMARK"));
    EXPECT_FALSE(cloner.UpdateSQL().contains("FF_NUM"));
    EXPECT_TRUE(cloner.InsertSQL().endsWith(":FN_ID)"));  // the key comes last
    EXPECT_TRUE(cloner.UpdateSQL().endsWith("where FN_ID=:FN_ID"));
    EXPECT_EQ(cloner.KeyFldType(), TbwDataCloner::ktInteger);
    // CloneRecord returns the key of the destination row, here the source key 1.
    EXPECT_EQ(cloner.CloneRecord(1).toLongLong(), 1);
    EXPECT_EQ(Text("select FC_NAME||'|'||FD_WHEN||'|'||hex(FL_DATA)||'|'||FG_GUID from T_COPY where FN_ID=1"),
              "one|2024-01-02 03:04:05|0001|{00000000-0000-0000-0000-000000000001}");
    // FC_REMARK was excluded, so the copy holds null even though the source row holds "r1".
    EXPECT_EQ(Text("select FC_REMARK from T_COPY where FN_ID=1"), "<null>");
    EXPECT_EQ(Int("select FB_FLAG from T_COPY where FN_ID=1"), 1);
    // A failed copy (the key is taken) leaves the cloner fit for the next one.
    EXPECT_THROW(cloner.CloneRecord(1), ESQLite3Exception);
    EXPECT_EQ(cloner.CloneRecord(2).toLongLong(), 2);
    EXPECT_EQ(Text("select FC_NAME from T_COPY where FN_ID=2"), "two");

    // An excluded column named again as a pair is kept, copied from the named source.
    TbwDataCloner renaming(DB(), nullptr, "T_NODE", "T_COPY", "FN_ID", "FN_ID");
    // The pairs bring back the excluded columns with other sources. Destination FC_REMARK is taken
    // from source FC_NAME, and FC_EXTRA from source FC_REMARK, so row 3 copies as "three|r3".
    renaming.InitFieldMap("*;FC_REMARK=FC_NAME;FC_EXTRA=FC_REMARK", "", "FC_REMARK;FC_EXTRA");
    int src = 0;
    // Lookup ignores case. A mapped column gives a parameter index above 0 and a source index of
    // at least 0; an unknown one gives 0 and -1.
    EXPECT_GT(renaming.ParamIndexOfFld("fc_remark", &src), 0);
    EXPECT_GE(src, 0);
    EXPECT_EQ(renaming.ParamIndexOfFld("FC_NOPE", &src), 0);
    EXPECT_EQ(src, -1);
    // The second argument sets the destination key, so the copy of row 3 lands under 30.
    renaming.CloneRecord(3, 30);
    EXPECT_EQ(Text("select FC_REMARK||'|'||FC_EXTRA from T_COPY where FN_ID=30"), "three|r3");
}

TEST_F(MemTableSqlite, ClonerCopiesRealValuesExactly)
{
    TbwDataCloner cloner(DB(), nullptr, "T_NODE", "T_COPY", "FN_ID", "FN_ID");
    cloner.InitFieldMap("*");
    // Values a round trip through text or an integer would change.
    const double values[] = {1.5, 1.0 / 3.0, 0.1, -2.5e-300, 1.7976931348623157e308, 123456789.98765432};
    for (const double value : values) {
        const qint64 id = InsertRec(DB(), "T_NODE", "FC_NAME;FF_NUM", {"real", value});
        ASSERT_EQ(cloner.CloneRecord(id).toLongLong(), id);
        // typeof must be real, not text or integer, and the value must compare equal bit for bit
        // as a double.
        EXPECT_EQ(Text("select typeof(FF_NUM) from T_COPY where FN_ID=?", {id}), "real") << value;
        EXPECT_EQ(QueryValue(DB(), "select FF_NUM from T_COPY where FN_ID=?", {}, {id}).toDouble(), value)
            << std::setprecision(17) << value;
    }
}

TEST_F(MemTableSqlite, ClonerMergeNullKeyAndCallback)
{
    // With no destination table name the clones land in T_NODE itself, as the checks below read
    // them there.
    TbwDataCloner cloner(DB(), nullptr, "T_NODE", "", "FN_ID", "FN_ID");
    // FN_SIBORD in the second list gets a parameter that the callback binds from the extra value
    // passed to CloneRecord.
    cloner.InitFieldMap("FN_PID;FC_NAME", "FN_SIBORD");
    int inserts = 0, updates = 0;
    cloner.OnBindUpdateParam = [&](TbwDataCloner& c, TSQLRequest& srcReq, const QVariant& extra, bool isUpdate,
                                   TSQLRequest& dest) {
        (isUpdate ? updates : inserts)++;
        EXPECT_EQ(TSQLRequestHelper::FieldTextByName(srcReq, "FC_NAME").isEmpty(), false);
        dest.BindInt64(c.ParamIndexOfFld("FN_SIBORD"), extra.toLongLong());
    };
    // A Null destination key lets the autoincrement choose.
    const QVariant newId = cloner.CloneRecord(1, SqlNull(), false, 555);
    EXPECT_EQ(newId.toLongLong(), 4);
    EXPECT_EQ(Text("select FC_NAME||'/'||FN_SIBORD from T_NODE where FN_ID=4"), "one/555");
    // Merging onto an existing key updates that row.
    DB().Execute("update T_NODE set FC_NAME='old' where FN_ID=4");
    // Merging onto existing key 4 updates that row, so the callback runs with isUpdate true and
    // FN_SIBORD becomes 777.
    EXPECT_EQ(cloner.CloneRecord(2, 4, true, 777).toLongLong(), 4);
    EXPECT_EQ(Text("select FC_NAME||'/'||FN_SIBORD from T_NODE where FN_ID=4"), "two/777");
    // Merging with a key that does not exist inserts under that key; 64-bit keys survive.
    const qint64 big = (qint64(1) << 40) + 5;
    // A merge key that is not in the table inserts under that key. 2^40+5 checks that keys wider
    // than 32 bits are kept.
    EXPECT_EQ(cloner.CloneRecord(3, big, true, 1).toLongLong(), big);
    EXPECT_EQ(Text("select FC_NAME from T_NODE where FN_ID=?", {big}), "three");
    // Two inserts (keys 4 and 2^40+5) and one update ran through the callback.
    EXPECT_EQ(inserts, 2);
    EXPECT_EQ(updates, 1);
    EXPECT_THROW(cloner.CloneRecord(99), EVerifyException);  // no such source record
}

TEST_F(MemTableSqlite, ClonerRefusesBadMaps)
{
    TbwDataCloner realKey(DB(), nullptr, "T_REALKEY", "", "FF_KEY", "FF_KEY");
    // A REAL key column is refused with EbwException.
    EXPECT_THROW(realKey.InitFieldMap("*"), EbwException);
    TbwDataCloner missingKey(DB(), nullptr, "T_NODE", "", "FN_ID", "FN_NOKEY");
    // A destination key column that the table lacks is refused when the map is built.
    EXPECT_THROW(missingKey.InitFieldMap("*"), EVerifyException);
    // An empty destination key name is accepted here, and the checks below show how clones behave
    // without it.
    TbwDataCloner cloner(DB(), nullptr, "T_NODE", "T_COPY", "FN_ID", "");
    EXPECT_THROW(cloner.InitFieldMap("FC_NOPE"), EVerifyException);
    EXPECT_THROW(cloner.InitFieldMap("FC_EXTRA"), EVerifyException);  // the source has no FC_EXTRA
    cloner.InitFieldMap("FC_NAME");
    // A merge needs a destination key column, so it is refused here.
    EXPECT_THROW(cloner.CloneRecord(1, QVariant(), true), EVerifyException);  // merging needs a key
    const qint64 id = cloner.CloneRecord(1).toLongLong();
    // Without a destination key column the clone inserts a new row and returns the id it got, the
    // highest in T_COPY.
    EXPECT_EQ(id, Int("select max(FN_ID) from T_COPY"));
    // A table name that is not a plain name is refused by the constructor.
    EXPECT_THROW(TbwDataCloner(DB(), nullptr, "T_NODE;drop", "", "FN_ID", ""), EVerifyException);

    TbwDataCloner textKey(DB(), nullptr, "T_TEXTKEY", "", "FC_CODE", "FC_CODE");
    textKey.InitFieldMap("*");
    EXPECT_EQ(textKey.KeyFldType(), TbwDataCloner::ktText);
}

TEST_F(MemTableSqlite, ClonerRefusesDestinationColumnsThatAreNoPlainNames)
{
    // The text names the column, the table and the base.
    const TMlsTextProvider previous = SetMlsTextProvider([](const QString& ACode) {
        return ACode == "403\\BadSqlName" ? QStringLiteral("column %s of %s in %s") : ACode;
    });
    const auto restore = qScopeGuard([&] { SetMlsTextProvider(previous); });
    for (const char* column : {"FC_X--", "FC_A\",\"FC_NAME", "FC A", "1FC"}) {
        SCOPED_TRACE(column);
        DB().Execute("drop table if exists T_HOSTILE");
        // Double quotes inside the name are doubled so that SQLite takes the whole string as one
        // column name.
        DB().Execute(QStringLiteral("create table T_HOSTILE (FN_ID INTEGER PRIMARY KEY, FC_NAME TEXT_FN(64), \"%1\" TEXT)")
                         .arg(QString::fromUtf8(column).replace(u'"', QStringLiteral("\"\""))));
        TbwDataCloner cloner(DB(), nullptr, "T_NODE", "T_HOSTILE", "FN_ID", "FN_ID");
        try {
            cloner.InitFieldMap("*");
            FAIL() << "accepted";
        } catch (const EVerifyException& e) {
            // The message names the column in upper case, then the table, then the database file.
            EXPECT_TRUE(e.Message().startsWith("column " + QString::fromUtf8(column).toUpper() + " of T_HOSTILE in "))
                << e.Message().toStdString();
            EXPECT_TRUE(e.Message().endsWith("fixture.db3")) << e.Message().toStdString();
        }
        // The map is refused before anything is written, so T_HOSTILE stays empty.
        EXPECT_EQ(Int("select count(*) from T_HOSTILE"), 0);
        // Columns left out of the map do not matter.
        cloner.InitFieldMap("FC_NAME");
        // A map without the odd column builds and copies, so only the mapped columns are checked.
        EXPECT_EQ(cloner.CloneRecord(2).toLongLong(), 2);
        EXPECT_EQ(Text("select FC_NAME from T_HOSTILE"), "two");
    }
}

TEST_F(MemTableSqlite, ClonerNamesAMissingSourceRecord)
{
    const TMlsTextProvider previous = SetMlsTextProvider([](const QString& ACode) {
        return ACode == "403\\NoSrcRec" ? QStringLiteral("no %s=%s in %s of %s") : ACode;
    });
    const auto restore = qScopeGuard([&] { SetMlsTextProvider(previous); });
    TbwDataCloner cloner(DB(), nullptr, "T_NODE", "T_COPY", "FN_ID", "FN_ID");
    cloner.InitFieldMap("*");
    try {
        cloner.CloneRecord(0);
        FAIL() << "copied";
    } catch (const EVerifyException& e) {
        // The message holds the key column, the missing value 0, the source table and the database
        // file name.
        EXPECT_EQ(e.Message(), "no FN_ID=0 in T_NODE of " + DB().FileName());
    }
    // The refused clone wrote nothing to T_COPY.
    EXPECT_EQ(Int("select count(*) from T_COPY"), 0);
}

// New records under new parents in one cached batch: each parent is written
// first and its children take the id the base gave it, whatever the table's
// order and however the table's placeholders differ from the base's ids.
TEST_F(MemTableSqlite, ApplyGivesNewChildrenTheirNewParentsId)
{
    // Raising the sequence to 100 makes the base's new ids differ from the table's own
    // placeholders, which ASSERT_LT confirms stay below 100.
    DB().Execute("update sqlite_sequence set seq=100 where name='T_NODE'");
    std::unique_ptr<TbwSQLiteDataDriverEh> driver;
    auto t = OpenNodes(driver);
    t->SetTreeList("FN_ID", "FN_PID");
    // Sorted by name, the grandchild and the child come before their parents, so the table's order
    // does not match the order the inserts need.
    t->SetSortOrder("FC_NAME");
    const auto add = [&](const char* AName, const QVariant& AParent) {
        t->Append();
        t->SetFieldValue("FC_NAME", AName);
        t->SetFieldValue("FN_PID", AParent);
        t->Post();
        return t->FieldValue("FN_ID");
    };
    // Sorted by name the grandchild and the child come before their parents.
    const QVariant parent = add("c parent", 1);
    const QVariant child = add("b child", parent);
    add("a grandchild", child);
    ASSERT_FALSE(SqlIsNull(parent));
    ASSERT_LT(parent.toLongLong(), 100);

    t->ApplyUpdates();
    const qint64 parentId = Int("select FN_ID from T_NODE where FC_NAME='c parent'");
    const qint64 childId = Int("select FN_ID from T_NODE where FC_NAME='b child'");
    // The parent was written first and got an id above 100. Each child's FN_PID holds the new id,
    // and the in-memory records carry the same ids after the apply.
    EXPECT_GT(parentId, 100);
    EXPECT_EQ(Int("select FN_PID from T_NODE where FC_NAME='c parent'"), 1);
    EXPECT_EQ(Int("select FN_PID from T_NODE where FN_ID=?", {childId}), parentId);
    EXPECT_EQ(Int("select FN_PID from T_NODE where FC_NAME='a grandchild'"), childId);
    ASSERT_TRUE(t->Locate("FC_NAME", "a grandchild"));
    EXPECT_EQ(t->FieldValue("FN_PID").toLongLong(), childId);
    ASSERT_TRUE(t->Locate("FC_NAME", "b child"));
    EXPECT_EQ(t->FieldValue("FN_ID").toLongLong(), childId);
    EXPECT_EQ(t->FieldValue("FN_PID").toLongLong(), parentId);
}
