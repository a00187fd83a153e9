// An in-memory table over a real notebase: load, modify, insert, delete and
// apply, checked with SQL; the stored table of rows read from the base.

#include <gtest/gtest.h>

#include "common/memtable/bwMemTableStream.h"
#include "common/memtable/bwSQLiteMemTable.h"
#include "tst_schema_fixture.h"

TEST(MemTableBase, TagsEditedThroughTheTableReachTheBase)
{
    TTemplateBase base(TBaseTemplate::Notebase);
    base.Exec("insert into TB_KENTAG(FC_NAME,FN_SIBORD) values('alpha',100),('beta',200),('gamma',300)");
    const qint64 firstId = base.Int("select min(FN_TAGID) from TB_KENTAG");

    const QString select = "select FN_TAGID,FC_NAME,FC_REMARK,FN_SIBORD,FD_CREATION from TB_KENTAG";
    auto tags = TSQLDataBaseHelper::NewMemTableFromQuery(base.DB(), select);
    tags->Close();
    tags->SetCachedUpdates(true);
    tags->SetSortOrder("FN_SIBORD");
    // The base sets the creation time: the driver writes everything else but reads it too.
    auto driver = TSQLDataBaseHelper::NewDataDriver(base.DB(), *tags, "TB_KENTAG", "FD_CREATION", "FN_TAGID");
    driver->SetSelectSQL(select);
    driver->GetrecSQL = select + " where FN_TAGID=:FN_TAGID";
    tags->Open();
    ASSERT_EQ(tags->RecordCount(), 3);
    EXPECT_TRUE(tags->Field(0).AutoInc);
    EXPECT_EQ(tags->Field(4).DataType, ldtDateTime);

    tags->Locate("FC_NAME", "beta");
    tags->Edit();
    tags->SetFieldValue("FC_REMARK", "second");
    tags->Post();

    tags->Locate("FC_NAME", "alpha");
    tags->Insert();
    tags->SetFieldValue("FC_NAME", "首");
    tags->SetFieldValue("FN_SIBORD", CalcSibOrdOfCurRec(*tags));
    tags->Post();

    tags->Locate("FC_NAME", "gamma");
    tags->Delete();
    tags->ApplyUpdates();

    EXPECT_EQ(base.Text("select group_concat(FC_NAME, ',') from (select FC_NAME from TB_KENTAG order by FN_SIBORD)"),
              "首,alpha,beta");
    EXPECT_EQ(base.Int("select FN_SIBORD from TB_KENTAG where FC_NAME=?", {"首"}), 0);
    EXPECT_EQ(base.Text("select FC_REMARK from TB_KENTAG where FC_NAME='beta'"), "second");
    EXPECT_EQ(base.Int("select count(*) from TB_KENTAG where FC_NAME='gamma'"), 0);
    const qint64 newId = base.Int("select FN_TAGID from TB_KENTAG where FC_NAME=?", {"首"});
    EXPECT_GT(newId, firstId + 2);
    tags->Locate("FC_NAME", "首");
    EXPECT_EQ(tags->FieldValue("FN_TAGID").toLongLong(), newId);
    // The base filled the column the statements leave out.
    EXPECT_FALSE(base.Text("select FD_CREATION from TB_KENTAG where FN_TAGID=?", {newId}).isEmpty());

    // A stored copy of what was read keeps the base's date-times.
    tags->RefreshRecord();
    const QByteArray stored = SaveMemTableToBytes(*tags);
    TMemTableEh copy;
    LoadMemTableFromBytes(copy, stored);
    copy.Locate("FC_NAME", "首");
    EXPECT_EQ(copy.FieldValue("FD_CREATION").toDateTime(), tags->FieldValue("FD_CREATION").toDateTime());
    EXPECT_TRUE(copy.FieldValue("FD_CREATION").toDateTime().isValid());
}
