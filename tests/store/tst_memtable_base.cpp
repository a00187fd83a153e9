// An in-memory table over a real notebase: load, modify, insert, delete and
// apply, checked with SQL; the stored table of rows read from the base.

#include <gtest/gtest.h>

#include "common/memtable/bwMemTableStream.h"
#include "common/memtable/bwSQLiteMemTable.h"
#include "common/memtable/bwDbComm.h"
#include "tst_blob_support.h"

TEST(MemTableBase, TagsEditedThroughTheTableReachTheBase)
{
    TTemplateBase base(TBaseTemplate::Notebase);
    base.Exec("insert into TB_KENTAG(FC_NAME,FN_SIBORD) values('alpha',100),('beta',200),('gamma',300)");
    // The smallest tag id is taken before the table loads, so the id the base gives the inserted
    // row can be compared with the ids of the three seeded rows.
    const qint64 firstId = base.Int("select min(FN_TAGID) from TB_KENTAG");

    const QString select = "select FN_TAGID,FC_NAME,FC_REMARK,FN_SIBORD,FD_CREATION from TB_KENTAG";
    auto tags = TSQLDataBaseHelper::NewMemTableFromQuery(base.DB(), select);
    // The table is closed while cached updates, sort order and the data driver are set up, and
    // reopened only once the driver is attached; edits then stay in memory until ApplyUpdates
    // sends them.
    tags->Close();
    tags->SetCachedUpdates(true);
    tags->SetSortOrder("FN_SIBORD");
    // The base sets the creation time: the driver writes everything else but reads it too.
    auto driver = TSQLDataBaseHelper::NewDataDriver(base.DB(), *tags, "TB_KENTAG", "FD_CREATION", "FN_TAGID");
    driver->SetSelectSQL(select);
    // GetrecSQL reads back the single row whose key matches the :FN_TAGID parameter, with the same
    // columns as the full select.
    driver->GetrecSQL = select + " where FN_TAGID=:FN_TAGID";
    tags->Open();
    ASSERT_EQ(tags->RecordCount(), 3);
    // The key column is expected to be flagged auto-increment, and FD_CREATION to be typed as
    // date-time.
    EXPECT_TRUE(tags->Field(0).AutoInc);
    EXPECT_EQ(tags->Field(4).DataType, ldtDateTime);

    tags->Locate("FC_NAME", "beta");
    tags->Edit();
    tags->SetFieldValue("FC_REMARK", "second");
    tags->Post();

    tags->Locate("FC_NAME", "alpha");
    // The record is inserted while positioned on alpha, so CalcSibOrdOfCurRec works from alpha's
    // neighbours; alpha has order 100 and nothing comes before it, so the result is 0, as checked
    // below.
    tags->Insert();
    tags->SetFieldValue("FC_NAME", "首");
    tags->SetFieldValue("FN_SIBORD", CalcSibOrdOfCurRec(*tags));
    tags->Post();

    tags->Locate("FC_NAME", "gamma");
    tags->Delete();
    // The edit, the insert and the delete are all sent to the base in this single call.
    tags->ApplyUpdates();

    // Ordered by FN_SIBORD, the rows are 首 (0), alpha (100) and beta (200); gamma no longer
    // exists.
    EXPECT_EQ(base.Text("select group_concat(FC_NAME, ',') from (select FC_NAME from TB_KENTAG order by FN_SIBORD)"),
              "首,alpha,beta");
    EXPECT_EQ(base.Int("select FN_SIBORD from TB_KENTAG where FC_NAME=?", {"首"}), 0);
    EXPECT_EQ(base.Text("select FC_REMARK from TB_KENTAG where FC_NAME='beta'"), "second");
    EXPECT_EQ(base.Int("select count(*) from TB_KENTAG where FC_NAME='gamma'"), 0);
    const qint64 newId = base.Int("select FN_TAGID from TB_KENTAG where FC_NAME=?", {"首"});
    // The new id must be greater than firstId + 2, which is past the three seeded rows if they
    // were numbered in sequence from firstId.
    EXPECT_GT(newId, firstId + 2);
    tags->Locate("FC_NAME", "首");
    // The id assigned by the base is written back into the in-memory row, not only into the
    // database.
    EXPECT_EQ(tags->FieldValue("FN_TAGID").toLongLong(), newId);
    // The base filled the column the statements leave out.
    EXPECT_FALSE(base.Text("select FD_CREATION from TB_KENTAG where FN_TAGID=?", {newId}).isEmpty());

    // A stored copy of what was read keeps the base's date-times.
    tags->RefreshRecord();
    // The record was refreshed first, so the saved bytes hold the creation time the base filled
    // in.
    const QByteArray stored = SaveMemTableToBytes(*tags);
    TMemTableEh copy;
    LoadMemTableFromBytes(copy, stored);
    copy.Locate("FC_NAME", "首");
    EXPECT_EQ(copy.FieldValue("FD_CREATION").toDateTime(), tags->FieldValue("FD_CREATION").toDateTime());
    // Requiring a valid date-time stops the comparison above from passing when both sides are
    // invalid.
    EXPECT_TRUE(copy.FieldValue("FD_CREATION").toDateTime().isValid());
}

// A table stored in a blob comes back with the same fields, records and
// values, whatever layers the blob was packed with, and the blob row carries
// the optional fields given.
TEST_F(BlobTest, StoredTableRoundTripsThroughABlob)
{
    TBlobBase base;
    TMemTableEh table;
    // Each tuple is name, type and size; only the text field has a nonzero size.
    for (auto [name, type, size] : {std::tuple{"FN_ID", ldtInteger, 0}, std::tuple{"FC_NAME", ldtText, 40},
                                    std::tuple{"FL_DATA", ldtBlob, 0}}) {
        TMTFieldDef def;
        def.Name = name;
        def.DataType = type;
        def.Size = size;
        table.AddField(def);
    }
    table.Open();
    table.Append();
    table.SetFieldValue("FN_ID", 1);
    table.SetFieldValue("FC_NAME", QStringLiteral("中文 text"));
    // The explicit length 3 is needed because the literal begins with a zero byte.
    table.SetFieldValue("FL_DATA", QByteArray("\0\1\2", 3));
    table.Post();
    table.Append();
    table.SetFieldValue("FN_ID", 2);
    // FL_DATA is never set on this record and must come back null, the same as the explicit
    // SqlNull name.
    table.SetFieldValue("FC_NAME", SqlNull());
    // Left in edit: saving posts it.

    for (TPackMode mode : {pkmNone, pkmDeflate, pkmEncrypt, pkmBoth}) {
        TBlobOptField opt;
        opt.FN_BDT = 7;
        opt.FC_OWNER = QStringLiteral("TB_KENNODE.5.FN_NODEDATA");
        // Each pack mode saves a new blob row, and the call returns that row's id.
        const qint64 id = SaveMemTableToBlob(table, &base.DB(), 0, QByteArray(), &opt, mode);
        EXPECT_EQ(base.PackMode(id), int(mode));
        EXPECT_EQ(base.Int("select FN_BDT from TB_BLOB where FN_BLOBID=?", {id}), 7);

        TBlobOptField back;
        // The optional fields stored with the blob are read back into back.
        auto copy = NewMemTableFromBlob(&base.DB(), id, QByteArray(), &back);
        EXPECT_EQ(back.FC_OWNER.toString(), QStringLiteral("TB_KENNODE.5.FN_NODEDATA"));
        ASSERT_EQ(copy->RecordCount(), 2);
        ASSERT_EQ(copy->FieldCount(), 3);
        const struct {
            const char* Name;
            int Type;
            int Size;
        } fields[] = {{"FN_ID", ldtInteger, 0}, {"FC_NAME", ldtText, 40}, {"FL_DATA", ldtBlob, 0}};
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(copy->Field(i).Name, fields[i].Name) << int(mode);
            EXPECT_EQ(copy->Field(i).DataType, fields[i].Type) << int(mode);
            EXPECT_EQ(copy->Field(i).Size, fields[i].Size) << int(mode);
        }
        const QVariantList& first = copy->Rec(0)->Values;
        EXPECT_EQ(first.value(0).toLongLong(), 1);
        EXPECT_EQ(first.value(1).toString(), QStringLiteral("中文 text"));
        EXPECT_EQ(first.value(2).toByteArray(), QByteArray("\0\1\2", 3));
        const QVariantList& second = copy->Rec(1)->Values;
        EXPECT_EQ(second.value(0).toLongLong(), 2);
        EXPECT_TRUE(SqlIsNull(second.value(1))) << int(mode);
        EXPECT_TRUE(SqlIsNull(second.value(2))) << int(mode);
    }
    // An id with no blob row raises TbwNoRecError instead of returning an empty table.
    EXPECT_THROW(NewMemTableFromBlob(&base.DB(), 9999), TbwNoRecError);
}
