// The SQLite helpers over a small fixture base with the declared types,
// configuration, tag, blob and journal tables the helpers rely on.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QDir>
#include <QTemporaryDir>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <thread>

#include "common/base/bwMlsText.h"
#include "common/sqlite/bwSQLite3.h"

using namespace TSQLDataBaseHelper;
using namespace TSQLRequestHelper;

namespace {

// The schema run by SetUp for every test. Declared types such as TEXT_TS(19) or INT_BOOL carry a
// prefix and a size that FieldTypeEx reads back. The X_ columns use standard type names, to check
// how declared types without such a prefix are classified.
const char* const SFixture = R"SQL(
CREATE TABLE T_TYPES (FN_ID INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, FD_TS TEXT_TS(19), FG_GUID TEXT_GUID(38),
  FB_FLAG INT_BOOL, FN_REF INT_REFID, FC_NAME TEXT_FN(256), FC_SHORT TEXT_SN(32), FC_USER TEXT_USER(256),
  FC_PLAIN TEXT(512), FL_DATA BLOB, FF_NUM REAL, X_VARCHAR VARCHAR(20), X_DOUBLE DOUBLE, X_OTHER NUMERIC);
CREATE TABLE TB_SYSCONF (FN_CFGITMID INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, FC_NAME TEXT_FN(256) NOT NULL UNIQUE,
  FC_VALUE TEXT(10240));
CREATE TABLE TB_KENTAG (FN_TAGID INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, FC_NAME TEXT_SN(32) UNIQUE,
  FN_SIBORD INT_ORDER NOT NULL DEFAULT 0);
CREATE TABLE TB_BLOB (FN_BLOBID INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, FC_OWNER TEXT_FN(256));
CREATE TABLE TB_KENNODE (FN_NODEID INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, FC_TITLE TEXT_FN(256),
  FN_NODEDATA INT_REFID);
CREATE TABLE TB_ALTVER (FN_ALTVER INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, FC_OWNER TEXT_FN(256));
CREATE TABLE TB_TEMP (FN_TRID INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, FC_TXT01 TEXT(512));
CREATE TABLE TB_DBSMRY (FN_DBSID INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, FG_DBGUID TEXT_GUID(38),
  FC_NAME TEXT_FN(256), FC_NAME2 TEXT_FN(256), FN_LCID INTEGER, FN_ESTHRESHOD INTEGER);
CREATE TABLE TB_FILEEXT (FN_EXTID INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, FC_EXT TEXT_SN(32), FN_ISSOLID INTEGER);
)SQL";

// Each test gets a fresh temporary folder holding fixture.db3, built from SFixture. FDir is
// declared before FDB, so FDB is destroyed first and the database is closed before its folder is
// removed.
class SqliteHelpers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // ASSERT in SetUp stops the test here if the temporary folder could not be made, before
        // any database is opened.
        ASSERT_TRUE(FDir.isValid());
        FDB = std::make_unique<TSQLDatabase>(FDir.filePath("fixture.db3"));
        // The whole multi-statement script runs in one Execute call; the tables start empty.
        FDB->Execute(QString::fromUtf8(SFixture));
    }
    TSQLDatabase& DB() { return *FDB; }
    int Count(const QString& ATable)
    {
        // The table name goes in through the %s format argument, not as a bound value. The count
        // comes back as a variant and is turned into a string and then an int.
        return static_cast<int>(QueryValue(DB(), "select count(*) from %s", {ATable}).toString().toInt());
    }

    QTemporaryDir FDir;
    std::unique_ptr<TSQLDatabase> FDB;
};

// The lines vb_sqlite_zone prints for ALocal stored under the zone AZone.
QStringList StoredUnderZone(const char* AZone, const QDateTime& ALocal)
{
    // The folder is passed to the helper as its first argument and removed when this function
    // returns.
    QTemporaryDir dir;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // TZ is set only in the child's environment, so the helper's local zone is AZone while this
    // process keeps its own.
    env.insert("TZ", QString::fromLatin1(AZone));
    // Leak reports from sanitizer builds are turned off so they cannot change the helper's exit
    // code.
    env.insert("ASAN_OPTIONS", "detect_leaks=0");
    process.setProcessEnvironment(env);
    // The local time is sent as plain text with no offset, so the child reads it in its own TZ.
    process.start(VB_SQLITE_ZONE_EXE, {dir.path(), ALocal.toString("yyyy-MM-dd HH:mm:ss")});
    // Any failure becomes a one-line list, which can never equal the four expected lines, so the
    // test fails and shows the exit code.
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return {QStringLiteral("helper failed: %1").arg(process.exitCode())};
    // One entry per printed line; empty lines are dropped.
    return QString::fromUtf8(process.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
}

}  // namespace

// The prefix test is case-insensitive: ff_ and fb_ match as FF_ and FB_ do. Names with no known
// prefix get 3: a single letter, an empty name, or an expression such as count(*).
TEST(SqliteTypes, FieldTypeByNamePrefix)
{
    const struct {
        const char* Name;
        int Code;
    } cases[] = {{"FN_NODEID", 1}, {"ff_dbl01", 2}, {"FC_TITLE", 3}, {"FL_DATA", 4}, {"FD_CREATION", 9},
                 {"FG_DBGUID", 10}, {"fb_flag", 11}, {"count(*)", 3}, {"F", 3}, {"", 3}};
    // The streamed name identifies the failing case.
    for (const auto& c : cases)
        EXPECT_EQ(SQLTypeByFieldName(c.Name), c.Code) << c.Name;
}

TEST_F(SqliteHelpers, FieldTypeFromDeclaredTypeThenName)
{
    TSQLRequest req;
    // PrepareFmt returns 0 when the statement has been prepared; the whole test depends on it.
    ASSERT_EQ(PrepareFmt(DB(), req,
                         "select FD_TS, FG_GUID, FB_FLAG, FN_REF, FC_NAME, FC_SHORT, FC_USER, FC_PLAIN, FL_DATA, "
                         "FF_NUM, X_VARCHAR, X_DOUBLE, X_OTHER, FN_ID, count(*), count(*) as FN_CNT, "
                         "max(FD_TS) as FD_MAX from T_TYPES"),
              0);
    // There is one entry per column, in select order. FD_TS, declared TEXT_TS(19), gives 9 with
    // size 19. X_VARCHAR VARCHAR(20) gives 3 with size 20. count(*) as FN_CNT has no declared
    // type, so the FN_ name gives 1. max(FD_TS) as FD_MAX gets 9 from its name, with size 0.
    const struct {
        int Code;
        int Size;
    } expected[] = {{9, 19},  {10, 38}, {11, 0}, {1, 0}, {3, 256}, {3, 32}, {3, 256}, {3, 512}, {4, 0},
                    {2, 0},   {3, 20},  {2, 0},  {3, 0}, {1, 0},   {3, 0},  {1, 0},   {9, 0}};
    ASSERT_EQ(req.ColumnCount(), int(std::size(expected)));
    for (int c = 0; c < req.ColumnCount(); ++c) {
        // Starting at -1 shows the size is written for every column, including those whose size is
        // 0.
        int size = -1;
        // An empty name means the column is taken by index c.
        EXPECT_EQ(FieldTypeEx(req, c, QString(), &size), expected[c].Code) << c;
        EXPECT_EQ(size, expected[c].Size) << c;
    }
    // Looking a column up by name resolves the index once.
    EXPECT_EQ(FieldTypeEx(req, -1, "fb_flag"), 11);
    // An unknown column name throws instead of returning a code.
    EXPECT_THROW(FieldTypeEx(req, -1, "NO_SUCH"), EVerifyException);
    // Column 13 is FN_ID, the INTEGER PRIMARY KEY AUTOINCREMENT. FN_REF (3) and count(*) (14) are
    // not autoincrement columns.
    EXPECT_TRUE(FieldIsAutoInc(req, 13));
    EXPECT_FALSE(FieldIsAutoInc(req, 3));
    EXPECT_FALSE(FieldIsAutoInc(req, 14));
    try {
        // There are only 17 columns, so index 99 is out of range and must raise the SQLite error.
        FieldIsAutoInc(req, 99);
        FAIL() << "no exception";
    } catch (const ESQLite3Exception& e) {
        EXPECT_EQ(e.ErrorCode(), 25);  // SQLITE_RANGE
    }
}

TEST_F(SqliteHelpers, ValuesRoundTripByType)
{
    // The 999 milliseconds make it visible that only whole seconds are stored.
    const QDateTime when(QDate(2024, 3, 5), QTime(6, 7, 8, 999));
    // The field list is split on ';' and matched with the values in order. 1<<40 needs more than
    // 32 bits. The three-character name holds a NUL, and the blob starts with a zero byte.
    InsertRec(DB(), "T_TYPES", "FD_TS;FG_GUID;FB_FLAG;FN_REF;FC_NAME;FL_DATA;FF_NUM",
              {when, "{00000000-0000-0000-0000-00000000000A}", true, qint64(1) << 40,
               QString::fromUtf8("a\0b", 3), QByteArray("\x00\x01", 2), 2.5});
    // This inserts a default QVariant, SqlNull, an empty byte array and an empty string.
    InsertRec(DB(), "T_TYPES", "FD_TS;FB_FLAG;FL_DATA;FC_NAME", {QVariant(), SqlNull(), QByteArray(), ""});

    // With these arguments QueryValue returns the first row as a list, which is why seven entries
    // are expected.
    const QVariantList row = QueryValue(DB(), "select FD_TS, FG_GUID, FB_FLAG, FN_REF, FC_NAME, FL_DATA, FF_NUM "
                                              "from T_TYPES where FN_ID=1",
                                        {}, {}, false)
                                 .toList();
    ASSERT_EQ(row.size(), 7);
    EXPECT_EQ(row[0].toDateTime(), when.addMSecs(-999));  // milliseconds dropped
    // A GUID column reads back as a QString.
    EXPECT_EQ(row[1].metaType().id(), QMetaType::QString);
    // An INT_BOOL column reads back as a real Bool, not as an integer.
    EXPECT_EQ(row[2].metaType().id(), QMetaType::Bool);
    EXPECT_TRUE(row[2].toBool());
    EXPECT_EQ(row[3].toLongLong(), qint64(1) << 40);
    EXPECT_EQ(row[4].toString().size(), 3);  // bound whole, NUL included
    EXPECT_EQ(row[5].toByteArray(), QByteArray("\x00\x01", 2));
    EXPECT_DOUBLE_EQ(row[6].toDouble(), 2.5);

    // Empty and Null bind NULL; NULL reads as Null; an empty blob reads as Null.
    const QVariantList nulls =
        QueryValue(DB(), "select FD_TS, FB_FLAG, FL_DATA, FC_NAME from T_TYPES where FN_ID=2", {}, {}, false).toList();
    EXPECT_TRUE(SqlIsNull(nulls[0]));
    EXPECT_TRUE(SqlIsNull(nulls[1]));
    EXPECT_TRUE(SqlIsNull(nulls[2]));
    // An empty string is stored as text, not as NULL.
    EXPECT_EQ(nulls[3], QVariant(QString("")));
    EXPECT_FALSE(nulls[3].isNull() && SqlIsNull(nulls[3]));
}

TEST(SqliteTypes, TimestampsAreUtcInTheBaseLocalInTheProgram)
{
    const struct {
        const char* Zone;
        QDateTime Local;
        const char* StoredUtc;
    } cases[] = {
        {"Asia/Shanghai", QDateTime(QDate(2024, 1, 15), QTime(8, 30, 0)), "2024-01-15 00:30:00"},
        {"Asia/Shanghai", QDateTime(QDate(2024, 7, 1), QTime(1, 0, 0)), "2024-06-30 17:00:00"},
        // The offset of the date itself: standard time in winter, daylight time in summer.
        {"America/New_York", QDateTime(QDate(2024, 1, 15), QTime(8, 30, 0)), "2024-01-15 13:30:00"},
        {"America/New_York", QDateTime(QDate(2024, 7, 1), QTime(20, 0, 5)), "2024-07-02 00:00:05"},
    };
    // Example: in Shanghai, which is UTC+8, 08:30 local is stored as 00:30 UTC. In New York in
    // July, which is UTC-4, 20:00:05 on July 1 is stored as 00:00:05 on July 2.
    for (const auto& c : cases) {
        // This is the same format StoredUnderZone sends to the helper, so the read-back lines
        // compare as text.
        const QString local = c.Local.toString("yyyy-MM-dd HH:mm:ss");
        // Stored, read back by value, by column, by column unconverted.
        EXPECT_EQ(StoredUnderZone(c.Zone, c.Local), (QStringList{c.StoredUtc, local, local, c.StoredUtc}))
            << c.Zone << " " << local.toStdString();
    }
}

TEST_F(SqliteHelpers, ExistsAndResultShapes)
{
    // Exists gives 0 for no row, 1 for one row, and 2 for the three rows here, so it is not a row
    // count.
    EXPECT_EQ(Exists(DB(), "select * from TB_TEMP"), 0);
    for (int i = 1; i <= 3; ++i)
        InsertRec(DB(), "TB_TEMP", "FC_TXT01", {QString("t%1").arg(i)});
    // The empty list means no format arguments; {2} binds the ? parameter.
    EXPECT_EQ(Exists(DB(), "select * from TB_TEMP where FN_TRID=?", {}, {2}), 1);
    // {"TB_TEMP"} fills %s in the statement text.
    EXPECT_EQ(Exists(DB(), "select * from %s", {"TB_TEMP"}), 2);

    // Starting at -1 shows the row count is written as 0 when nothing matches.
    int count = -1;
    // With no rows, qsFirstColumn returns an invalid variant instead of an empty list.
    EXPECT_FALSE(QueryVariant(DB(), "select FC_TXT01 from TB_TEMP where FN_TRID>9", {}, {}, qsFirstColumn, &count)
                     .isValid());
    EXPECT_EQ(count, 0);
    const QVariantList col =
        QueryVariant(DB(), "select FC_TXT01 from TB_TEMP order by 1", {}, {}, qsFirstColumn, &count).toList();
    EXPECT_EQ(count, 3);
    EXPECT_EQ(col, QVariantList({"t1", "t2", "t3"}));

    // qsAllRows returns the data column by column. With rows (1,t1) and (2,t2), the result is
    // [[1,2],[t1,t2]].
    const QVariantList all =
        QueryVariant(DB(), "select FN_TRID, FC_TXT01 from TB_TEMP where FN_TRID<3", {}, {}, qsAllRows, &count).toList();
    EXPECT_EQ(count, 2);
    ASSERT_EQ(all.size(), 2);  // first index: the column
    EXPECT_EQ(all[0].toList(), QVariantList({qint64(1), qint64(2)}));
    EXPECT_EQ(all[1].toList(), QVariantList({"t1", "t2"}));

    // qsFirstRow returns the first row's values in select order.
    EXPECT_EQ(QueryVariant(DB(), "select FC_TXT01, FN_TRID from TB_TEMP where FN_TRID=3", {}, {}, qsFirstRow, &count)
                  .toList(),
              QVariantList({"t3", qint64(3)}));
    EXPECT_EQ(count, 1);

    // IterData returns the number of rows handed to the callback. Setting stop on the first row
    // ends the loop there.
    int visited = IterData(DB(), "select * from TB_TEMP", [](TSQLRequest&, bool& stop) { stop = true; });
    EXPECT_EQ(visited, 1);
    // The trailing {1} binds the ?, so rows 2 and 3 are visited.
    visited = IterData(DB(), "select * from TB_TEMP where FN_TRID>?", [](TSQLRequest&, bool&) {}, {1});
    EXPECT_EQ(visited, 2);
    // A statement that fails to prepare throws EVerifyException, not the SQLite exception.
    EXPECT_THROW(IterData(DB(), "select from nowhere", [](TSQLRequest&, bool&) {}), EVerifyException);
}

TEST_F(SqliteHelpers, KeyedReadsAndDeletes)
{
    InsertRec(DB(), "TB_TEMP", "FC_TXT01", {"x"});
    InsertRec(DB(), "TB_TEMP", "FC_TXT01", {SqlNull()});
    // The last argument is the row's key: row 1 holds "x".
    EXPECT_EQ(FieldValue(DB(), "TB_TEMP", "FC_TXT01", 1), QVariant("x"));
    // A key with no row gives an invalid variant.
    EXPECT_FALSE(FieldValue(DB(), "TB_TEMP", "FC_TXT01", 42).isValid());
    EXPECT_TRUE(RecExists(DB(), "TB_TEMP", "FC_TXT01", "x"));
    // A SqlNull value finds the row whose field is NULL, which a plain equality test in SQL would
    // not.
    EXPECT_TRUE(RecExists(DB(), "TB_TEMP", "FC_TXT01", SqlNull()));
    // An empty field name gives false instead of throwing.
    EXPECT_FALSE(RecExists(DB(), "TB_TEMP", "", 7));
    // A quote in a key value is data, not SQL.
    EXPECT_FALSE(RecExists(DB(), "TB_TEMP", "FC_TXT01", "x' or '1'='1"));

    // An Empty key never deletes everything; that takes the explicit call.
    EXPECT_THROW(DeleteRecs(DB(), "TB_TEMP", "FC_TXT01", QVariant()), EVerifyException);
    // The refused call deleted nothing.
    EXPECT_EQ(Count("TB_TEMP"), 2);
    // DeleteRecs returns the number of rows removed; only the NULL row matches here.
    EXPECT_EQ(DeleteRecs(DB(), "TB_TEMP", "FC_TXT01", SqlNull()), 1);
    EXPECT_EQ(DeleteAllRecs(DB(), "TB_TEMP"), 1);

    // Names are identifiers only.
    EXPECT_THROW(FieldValue(DB(), "TB_TEMP; drop table TB_BLOB", "FC_TXT01", 1), EVerifyException);
    EXPECT_THROW(RecExists(DB(), "TB_TEMP", "1=1 or FN_TRID", 1), EVerifyException);
    EXPECT_THROW(DeleteAllRecs(DB(), "TB_TEMP where 1"), EVerifyException);
}

TEST_F(SqliteHelpers, StatementsByFieldLists)
{
    // NextSeqValue gives the id the next insert will get: 1 in an empty table, 2 after one row.
    EXPECT_EQ(NextSeqValue(DB(), "TB_TEMP"), 1);
    EXPECT_EQ(InsertRec(DB(), "TB_TEMP", "FC_TXT01", {"a"}), 1);
    EXPECT_EQ(NextSeqValue(DB(), "TB_TEMP"), 2);
    // The last field is the key and the ones before it are set. The result is the number of rows
    // changed, so key 9 gives 0.
    EXPECT_EQ(UpdateRec(DB(), "TB_TEMP", "FC_TXT01;FN_TRID", {"b", 1}), 1);
    EXPECT_EQ(UpdateRec(DB(), "TB_TEMP", "FC_TXT01;FN_TRID", {"b", 9}), 0);
    EXPECT_EQ(FieldValue(DB(), "TB_TEMP", "FC_TXT01", 1), QVariant("b"));

    // UpdateRec refuses a list with only the key field, and a list whose value count differs from
    // its field count. The message text is compared exactly.
    const struct {
        const char* Fields;
        QVariantList Values;
        const char* Message;
    } refusals[] = {{"FN_TRID", {1}, "至少要有两个字段"}, {"FC_TXT01;FN_TRID", {1}, "字段数与值数不相等"}};
    for (const auto& r : refusals) {
        try {
            UpdateRec(DB(), "TB_TEMP", r.Fields, r.Values);
            ADD_FAILURE() << r.Fields;
        } catch (const EVerifyException& e) {
            EXPECT_EQ(e.Message(), QString::fromUtf8(r.Message));
        }
    }
    EXPECT_THROW(InsertRec(DB(), "TB_TEMP", "", {}), EVerifyException);
    // Two values for one field are refused.
    EXPECT_THROW(InsertRec(DB(), "TB_TEMP", "FC_TXT01", {1, 2}), EVerifyException);

    // ObjectSql returns the stored CREATE statement, or an empty string for a name that has none.
    EXPECT_TRUE(ObjectSql(DB(), "TB_TEMP").startsWith("CREATE TABLE TB_TEMP"));
    EXPECT_EQ(ObjectSql(DB(), "NOTHING"), QString());
    EXPECT_EQ(ColumnList(DB(), "TB_TEMP"), QString("FN_TRID,FC_TXT01"));
    // Given a SELECT, ColumnList lists its result names, aliases included.
    EXPECT_EQ(ColumnList(DB(), "SELECT FC_TXT01 as A, 1 as B from TB_TEMP"), QString("A,B"));
}

TEST_F(SqliteHelpers, BindArrayKinds)
{
    TSQLRequest req;
    ASSERT_EQ(PrepareFmt(DB(), req, "select ?, ?, ?, ?"), 0);
    QBuffer buf;
    buf.setData("stream bytes");
    // The QIODevice pointer is read and bound as a blob. The QChar binds as text, and false binds
    // as 0.
    BindArray(req, {QVariant::fromValue<QIODevice*>(&buf), QChar(u'é'), 1.25, false});
    ASSERT_EQ(req.Step(), SQLITE_ROW_RESULT);
    EXPECT_EQ(req.ColumnBlob(0), QByteArray("stream bytes"));
    EXPECT_EQ(req.ColumnText(1), QString("é"));
    EXPECT_DOUBLE_EQ(req.ColumnDouble(2), 1.25);
    EXPECT_EQ(req.ColumnInt64(3), 0);

    QTimer notAStream;
    // QTimer is a QObject but not a QIODevice, so it is rejected.
    EXPECT_THROW(Rebind(req, {QVariant::fromValue<QObject*>(&notAStream)}), EbwException);
    try {
        // QPoint has no binding, and the message starts with the name of BindArray.
        Rebind(req, {QVariant(QPoint(1, 2))});
        FAIL() << "no exception";
    } catch (const EbwException& e) {
        EXPECT_TRUE(e.Message().startsWith(QString::fromUtf8("TSQLRequestHelper.BindArray: 不支持类型为")));
    }
    // PVV, which binds a single parameter, rejects the same type.
    EXPECT_THROW(PVV(req, 1, QVariant(QPoint(1, 2))), EbwException);

    // Re-running a prepared statement with new values.
    ASSERT_EQ(PrepareFmt(DB(), req, "insert into TB_TEMP(FC_TXT01) values (:txt)"), 0);
    // Parameter indexes start at 1; an unknown name gives 0.
    EXPECT_EQ(ParamIndexByName(req, ":txt"), 1);
    EXPECT_EQ(ParamNameByIndex(req, 1), QString(":txt"));
    EXPECT_EQ(ParamIndexByName(req, ":none"), 0);
    EXPECT_EQ(BindAndStep(req, {"one"}), SQLITE_DONE_RESULT);
    // ReExec runs the same statement again with new values and needs no Reset first.
    EXPECT_EQ(ReExec(req, {"two"}), SQLITE_DONE_RESULT);
    // Here an explicit Reset is needed before binding by name and stepping again.
    req.Reset();
    // "n%d" with 3 binds "n3" to :txt.
    BindFmtByName(req, ":txt", "n%d", {3});
    EXPECT_EQ(req.Step(), SQLITE_DONE_RESULT);
    // The three inserts appear in the order they ran.
    EXPECT_EQ(QueryValue(DB(), "select group_concat(FC_TXT01) from TB_TEMP").toString(), QString("one,two,n3"));
}

TEST_F(SqliteHelpers, LockIsReleasedWhenAQueryFails)
{
    EXPECT_THROW(ExecSql(DB(), "insert into NO_TABLE values (1)"), ESQLite3Exception);
    EXPECT_THROW(QueryValue(DB(), "select nonsense from"), EVerifyException);
    bool free = false;
    // The check runs on another thread, so a lock this thread still held would show as taken.
    std::thread other([&] {
        free = DB().Lock().tryLock();
        if (free)
            DB().Lock().unlock();
    });
    other.join();
    EXPECT_TRUE(free);
}

TEST_F(SqliteHelpers, ConfigurationItems)
{
    EXPECT_FALSE(GetCfgItem(DB(), "USR.X").isValid());
    // A missing item returns the default that was passed in.
    EXPECT_EQ(GetCfgItem(DB(), "USR.X", "dflt"), QVariant("dflt"));
    try {
        // With the fourth argument true, a missing item throws and names the item in the message.
        GetCfgItem(DB(), "USR.X", QVariant(), true);
        FAIL() << "no exception";
    } catch (const EVerifyException& e) {
        EXPECT_EQ(e.Message(), QString("Configure Item does't exist: USR.X"));
    }

    // An empty value still creates the row. A read with a default gives the default; a read
    // without one gives "".
    SetCfgItem(DB(), "USR.X", "");
    EXPECT_EQ(Count("TB_SYSCONF"), 1);
    EXPECT_EQ(GetCfgItem(DB(), "USR.X", "dflt"), QVariant("dflt"));
    EXPECT_EQ(GetCfgItem(DB(), "USR.X"), QVariant(""));
    // Setting the item again overwrites the same row. The number 42 reads back as the string "42".
    SetCfgItem(DB(), "USR.X", 42);
    EXPECT_EQ(Count("TB_SYSCONF"), 1);
    EXPECT_EQ(GetCfgItem(DB(), "USR.X", QVariant(), true), QVariant("42"));
    SetCfgItem(DB(), "USR.X", SqlNull());
    EXPECT_TRUE(SqlIsNull(GetCfgItem(DB(), "USR.X")));
    // A NULL value also falls back to the default.
    EXPECT_EQ(GetCfgItem(DB(), "USR.X", 7), QVariant(7));

    // SchemaVersion reads the number stored under SV.NBT and gives 0 while that item is missing.
    EXPECT_EQ(SchemaVersion(DB()), 0);
    SetCfgItem(DB(), "SV.NBT", "20160220");
    EXPECT_EQ(SchemaVersion(DB()), 20160220);
}

TEST_F(SqliteHelpers, IdentityValues)
{
    // With TB_DBSMRY empty, the GUID is empty, the threshold is 1048576, and DbName throws.
    EXPECT_EQ(DbGuidStr(DB()), QString());
    EXPECT_EQ(ExtStgThreshold(DB()), 1048576);
    EXPECT_THROW(DbName(DB()), EVerifyException);
    InsertRec(DB(), "TB_DBSMRY", "FG_DBGUID;FC_NAME;FC_NAME2;FN_LCID;FN_ESTHRESHOD",
              {"{11111111-2222-3333-4444-555555555555}", "Name", "名字", 2052, 0});
    EXPECT_EQ(DbGuidStr(DB()), QString("{11111111-2222-3333-4444-555555555555}"));
    // A stored threshold of 0 still gives 1048576; 4096 is used as it is.
    EXPECT_EQ(ExtStgThreshold(DB()), 1048576);
    UpdateRec(DB(), "TB_DBSMRY", "FN_ESTHRESHOD;FN_DBSID", {4096, 1});
    EXPECT_EQ(ExtStgThreshold(DB()), 4096);
    // With the second argument false, 1033 picks FC_NAME and 2052 picks FC_NAME2. With true,
    // FC_NAME2 is returned even for 1033.
    EXPECT_EQ(DbName(DB(), false, 1033), QString("Name"));
    EXPECT_EQ(DbName(DB(), false, 2052), QString::fromUtf8("名字"));
    EXPECT_EQ(DbName(DB(), true, 1033), QString::fromUtf8("名字"));
}

TEST_F(SqliteHelpers, TagLists)
{
    // The ids are 3, 5 and 6, with orders 100, 250 and 300. Tag 6 has a blank name.
    InsertRec(DB(), "TB_KENTAG", "FN_TAGID;FC_NAME;FN_SIBORD", {3, "a", 100});
    InsertRec(DB(), "TB_KENTAG", "FN_TAGID;FC_NAME;FN_SIBORD", {5, "b", 250});
    InsertRec(DB(), "TB_KENTAG", "FN_TAGID;FC_NAME;FN_SIBORD", {6, "  ", 300});

    bool unknown = true;
    // A repeated name appears once in the result. The ids are wrapped in ';' at both ends.
    EXPECT_EQ(TagNamesToIds(DB(), "a;b;a", false, &unknown), QString(";3;5;"));
    EXPECT_FALSE(unknown);
    EXPECT_EQ(TagNamesToIds(DB(), "", false, &unknown), QString());

    // Without creation, unknown names are dropped, the flag is set, and no row is added.
    EXPECT_EQ(TagNamesToIds(DB(), "c;a;d", false, &unknown), QString(";3;"));
    EXPECT_TRUE(unknown);
    EXPECT_EQ(Count("TB_KENTAG"), 3);
    // With creation, c and d get ids 7 and 8 and keep their place in the list. Each new order is
    // the previous highest plus 100: 300 gives 400, then 500.
    EXPECT_EQ(TagNamesToIds(DB(), "c;a;d", true, &unknown), QString(";7;3;8;"));
    EXPECT_TRUE(unknown);
    EXPECT_EQ(FieldValue(DB(), "TB_KENTAG", "FN_SIBORD", 7), QVariant(qint64(400)));
    EXPECT_EQ(FieldValue(DB(), "TB_KENTAG", "FN_SIBORD", 8), QVariant(qint64(500)));

    EXPECT_EQ(TagIdsToNames(DB(), ";3;99;", &unknown), QString("a"));
    EXPECT_TRUE(unknown);
    EXPECT_EQ(TagIdsToNames(DB(), ";3;6;5;", &unknown), QString("a;b"));  // blank names skipped
    EXPECT_FALSE(unknown);
    // A part that is not a number counts as unknown.
    EXPECT_EQ(TagIdsToNames(DB(), ";x;", &unknown), QString());
    EXPECT_TRUE(unknown);
}

TEST_F(SqliteHelpers, TagOrderStartsAtHundredInAnEmptyTable)
{
    // In an empty table the highest order counts as 0, so the new tags get 100 and 200.
    EXPECT_EQ(TagNamesToIds(DB(), "first;second", true), QString(";1;2;"));
    EXPECT_EQ(FieldValue(DB(), "TB_KENTAG", "FN_SIBORD", 1), QVariant(qint64(100)));
    EXPECT_EQ(FieldValue(DB(), "TB_KENTAG", "FN_SIBORD", 2), QVariant(qint64(200)));
}

TEST_F(SqliteHelpers, OwnerStrings)
{
    // A negative row id is valid in an owner string.
    InsertRec(DB(), "TB_KENNODE", "FN_NODEID;FC_TITLE", {-1, "n"});
    InsertRec(DB(), "TB_BLOB", "FC_OWNER", {"TB_KENNODE.-1.FN_NODEDATA"});
    // The owner string is looked up in TB_BLOB.FC_OWNER; no match gives 0.
    EXPECT_EQ(BlobIdByOwner(DB(), "TB_KENNODE.-1.FN_NODEDATA"), 1);
    EXPECT_EQ(BlobIdByOwner(DB(), "TB_KENNODE.2.FN_NODEDATA"), 0);

    // The string is split into table, row id and column. The value goes into that column of that
    // row, and the call returns false when no row was changed.
    EXPECT_TRUE(SetOwnerField(DB(), "TB_KENNODE.-1.FN_NODEDATA", 1));
    EXPECT_EQ(FieldValue(DB(), "TB_KENNODE", "FN_NODEDATA", -1), QVariant(qint64(1)));
    EXPECT_FALSE(SetOwnerField(DB(), "TB_KENNODE.7.FN_NODEDATA", 1));  // no such row

    const char* refused[] = {
        "TB_KENNODE.-1",                                  // two parts
        "TB_KENNODE.-1.FN_NODEDATA.X",                    // four parts
        "TB_NOTHERE.-1.FN_NODEDATA",                      // unknown table
        "TB_KENNODE.-1.FN_NOTHERE",                       // unknown column
        "TB_KENNODE.1 or 1=1.FN_NODEDATA",                // row id is not an integer
        "TB_KENNODE.-1.FN_NODEDATA=0,FC_TITLE",           // column is not a name
        "TB_KENNODE where 1=1 --.-1.FN_NODEDATA",         // table is not a name
        "sqlite_sequence.1.seq",                          // internal table
    };
    // Each refusal returns false instead of throwing.
    for (const char* owner : refused)
        EXPECT_FALSE(SetOwnerField(DB(), owner, 99)) << owner;
    // The refused strings left both columns of row -1 unchanged.
    EXPECT_EQ(FieldValue(DB(), "TB_KENNODE", "FN_NODEDATA", -1), QVariant(qint64(1)));
    EXPECT_EQ(FieldValue(DB(), "TB_KENNODE", "FC_TITLE", -1), QVariant("n"));
}

TEST_F(SqliteHelpers, FilesOfABase)
{
    const QString folder = QFileInfo(DB().FileName()).absolutePath();
    // Mode 1 makes a path absolute against the base's folder and keeps absolute paths outside it.
    // Mode 2 makes it relative. Mode 0 switches to the other form. An empty path stays empty.
    EXPECT_EQ(SwitchDbFile(DB(), "", 0), QString());
    EXPECT_EQ(SwitchDbFile(DB(), "sub/a.txt", 1), folder + "/sub/a.txt");
    EXPECT_EQ(SwitchDbFile(DB(), "/elsewhere/a.txt", 1), QString("/elsewhere/a.txt"));
    EXPECT_EQ(SwitchDbFile(DB(), folder + "/sub/a.txt", 2), QString("sub/a.txt"));
    EXPECT_EQ(SwitchDbFile(DB(), "sub/a.txt", 2), QString("sub/a.txt"));
    EXPECT_EQ(SwitchDbFile(DB(), "sub/a.txt", 0), folder + "/sub/a.txt");
    EXPECT_EQ(SwitchDbFile(DB(), folder + "/sub/a.txt", 0), QString("sub/a.txt"));

    // The default folder is the base file's name with its .db3 suffix replaced by .txs. It is not
    // created unless asked.
    const QString dir = ExtStgDir(DB());
    EXPECT_EQ(dir, folder + "/fixture.txs");
    EXPECT_FALSE(QFileInfo::exists(dir));
    // Only the last suffix is replaced; true creates the folder.
    EXPECT_EQ(ExtStgDir(DB(), folder + "/x/my.base.db3", true), folder + "/x/my.base.txs");
    EXPECT_TRUE(QFileInfo(folder + "/x/my.base.txs").isDir());

    const QString guid = "{0A1B2C3D-0000-4000-8000-00000000FFFF}";
    // Accepted names are the folder, then the braced upper-case GUID, then .txf. Lower case, empty
    // or path-like names throw.
    EXPECT_EQ(ExtStgFileName(DB(), guid), dir + "/" + guid + ".txf");
    for (const char* bad : {"", "{0a1b2c3d-0000-4000-8000-00000000ffff}", "../../etc/passwd", "{..}"})
        EXPECT_THROW(ExtStgFileName(DB(), bad), EVerifyException) << bad;

    InsertRec(DB(), "TB_FILEEXT", "FC_EXT;FN_ISSOLID", {"zip", 1});
    InsertRec(DB(), "TB_FILEEXT", "FC_EXT;FN_ISSOLID", {"txt", 0});
    // The extension is matched regardless of case. An entry with FN_ISSOLID 1 gives 2, one with 0
    // gives 1, and a file with no extension gives 1.
    EXPECT_EQ(PackModeForFile(DB(), "/a/b/Archive.ZIP"), 2);
    EXPECT_EQ(PackModeForFile(DB(), "notes.txt"), 1);
    EXPECT_EQ(PackModeForFile(DB(), "noext"), 1);
}

TEST_F(SqliteHelpers, TransactionsAndMaintenance)
{
    // The result tells whether a transaction was already open: the first call opens one and gives
    // false, the second finds it and gives true.
    EXPECT_FALSE(StartTxIfNone(DB()));
    EXPECT_TRUE(StartTxIfNone(DB()));
    InsertRec(DB(), "TB_TEMP", "FC_TXT01", {"x"});
    EXPECT_TRUE(RollbackIfActive(DB()));
    EXPECT_FALSE(RollbackIfActive(DB()));
    EXPECT_FALSE(CommitIfActive(DB()));
    // The rollback removed the row inserted inside the transaction.
    EXPECT_EQ(Count("TB_TEMP"), 0);

    for (int i = 0; i < 3; ++i)
        InsertRec(DB(), "TB_ALTVER", "FC_OWNER", {"TB_KENNODE.1"});
    InsertRec(DB(), "TB_TEMP", "FC_TXT01", {"x"});
    EXPECT_EQ(LastAltVer(DB()), 3);
    // The purge keeps only the newest journal row (id 3) and empties TB_TEMP. LastAltVer still
    // gives 3.
    PurgeJournal(DB());
    EXPECT_EQ(Count("TB_ALTVER"), 1);
    EXPECT_EQ(FieldValue(DB(), "TB_ALTVER", "FN_ALTVER", 3), QVariant(qint64(3)));
    EXPECT_EQ(Count("TB_TEMP"), 0);
    EXPECT_EQ(LastAltVer(DB()), 3);

    EXPECT_TRUE(WalCheckpoint(DB()));
    EXPECT_TRUE(WalCheckpoint(DB(), true));
    EXPECT_FALSE(IsReadOnly(DB()));
    // The second argument opens the file read-only, so a write raises the SQLite error.
    TSQLDatabase ro(DB().FileName(), true);
    EXPECT_TRUE(IsReadOnly(ro));
    EXPECT_THROW(ExecSql(ro, "delete from TB_TEMP"), ESQLite3Exception);
}

// Another program holding the base for a moment: a write waits for it, and
// one that waits in vain names the base.
TEST_F(SqliteHelpers, AWriteWaitsForALockHeldAMomentAndNamesABaseThatStaysBusy)
{
    // This is a second connection to the same file. Its exclusive transaction blocks writes from
    // DB().
    TSQLDatabase holder(DB().FileName());
    holder.Execute("BEGIN EXCLUSIVE");
    // The flag makes the holder release its lock only after the main thread is about to write.
    std::atomic<bool> writing{false};
    std::thread release([&] {
        while (!writing)
            std::this_thread::yield();
        // The moment the other program keeps it; a write that starts late
        // finds it free either way.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        holder.Commit();
    });
    writing = true;
    // The write waits through the 300 ms hold and succeeds once the holder commits.
    EXPECT_NO_THROW(InsertRec(DB(), "TB_TEMP", "FC_TXT01", {"after the lock"}));
    release.join();
    EXPECT_EQ(Count("TB_TEMP"), 1);

    // Kept until the write has given up (a short wait keeps the test quick).
    const TMlsTextProvider previous = SetMlsTextProvider([](const QString& ACode) {
        // Only the code "403\\BaseBusy" is replaced, by a format with two %s; every other code
        // passes through unchanged.
        return ACode == "403\\BaseBusy" ? QString("%s is held by another program (%s)") : ACode;
    });
    holder.Execute("BEGIN EXCLUSIVE");
    // A 50 ms wait makes the write give up quickly.
    DB().Execute("PRAGMA busy_timeout=50");
    try {
        InsertRec(DB(), "TB_TEMP", "FC_TXT01", {"never"});
        ADD_FAILURE() << "written past the lock";
    } catch (const ESQLite3Exception& e) {
        EXPECT_EQ(e.ErrorCode() & 0xff, 5);  // SQLITE_BUSY
        // Only the low byte of the extended code is compared.
        EXPECT_TRUE(e.Message().contains(DB().FileName())) << e.Message().toStdString();
    }
    // The provider is restored before the lock is released.
    SetMlsTextProvider(previous);
    holder.Commit();
    TSQLDatabase fresh(DB().FileName());
    EXPECT_EQ(fresh.ExecuteInt64("PRAGMA busy_timeout"), TSQLDatabase::BusyTimeoutMs);
}
