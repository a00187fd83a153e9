// The in-memory table on its own: cursor, edit and post, cached updates,
// kept sort order, sibling orders and unique values, dataset routines and the
// stored-table format.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QDateTime>
#include <QSignalSpy>
#include <QtEndian>

#include "tests/support/TestSupport.h"
#include "common/memtable/bwDbComm.h"
#include "common/memtable/bwMemTableStream.h"
#include "common/memtable/bwSQLiteMemTable.h"
#include "tst_memtable_fixture.h"

namespace {

// Fixture of three sibling records under parent 0, with orders 100, 200 and 300 and names "a", "b"
// and "c", so each test starts from the same known rows.
std::unique_ptr<TMemTableEh> ThreeRows()
{
    return NewNodeTable({{1, 0, 100, "a"}, {2, 0, 200, "b"}, {3, 0, 300, "c"}});
}

}  // namespace

TEST(MemTable, EditPostAndCancelKeepOldValuesAndStatus)
{
    auto t = ThreeRows();
    t->SetCachedUpdates(true);
    t->SetRecNo(1);
    // With cached updates on, Cancel must restore the value from before Edit and leave the record
    // rsUnchanged, as if the edit never happened.
    t->Edit();
    t->SetFieldValue("FC_NAME", "B2");
    t->Cancel();
    EXPECT_EQ(t->FieldValue("FC_NAME").toString(), "b");
    EXPECT_EQ(t->CurRec()->Status, rsUnchanged);

    t->Edit();
    t->SetFieldValue("FC_NAME", "B2");
    // OldValue already gives the value from before the edit while the change is pending, and it
    // still does after Post, so apply code can compare old and new.
    EXPECT_EQ(t->OldValue("FC_NAME").toString(), "b");
    t->Post();
    EXPECT_EQ(t->CurRec()->Status, rsModified);
    EXPECT_EQ(t->OldValue("FC_NAME").toString(), "b");
    EXPECT_TRUE(t->HasUpdates());

    // Posting an edit that changed nothing leaves the record unchanged.
    t->First();
    // Edit and then Post with no change must not mark the record modified; the status stays
    // rsUnchanged.
    t->Edit();
    t->Post();
    EXPECT_EQ(t->CurRec()->Status, rsUnchanged);

    // SetFieldValue outside Edit or Insert, and a field name the table lacks, both raise
    // EVerifyException rather than being ignored.
    EXPECT_THROW(t->SetFieldValue("FC_NAME", "x"), EVerifyException);  // not editing
    EXPECT_THROW(t->FieldValue("FC_NOPE"), EVerifyException);
}

TEST(MemTable, InsertDeleteAndCancelUpdates)
{
    auto t = ThreeRows();
    t->SetCachedUpdates(true);
    t->SetRecNo(1);
    // Insert puts the new record before the current one (RecNo 1, "b"), which is why "new" appears
    // between "a" and "b" below.
    t->Insert();
    EXPECT_EQ(t->State(), dsInsert);
    // The auto-increment field is filled when the insert starts: the highest existing FN_ID is 3,
    // so the new record gets 4.
    EXPECT_EQ(t->FieldValue("FN_ID").toLongLong(), 4);  // the next auto-increment value
    t->SetFieldValue("FC_NAME", "new");
    t->Post();
    EXPECT_EQ(Texts(*t, "FC_NAME"), QStringList({"a", "new", "b", "c"}));
    EXPECT_EQ(t->CurRec()->Status, rsInserted);

    // Deleting an inserted record forgets it; deleting a read one keeps it for apply.
    t->Delete();
    EXPECT_EQ(t->DeletedCount(), 0);
    // Deleting "c", a record that was read rather than inserted, removes it from view but keeps it
    // in the deleted list so an apply can send the delete.
    t->Locate("FC_NAME", "c");
    t->Delete();
    EXPECT_EQ(t->DeletedCount(), 1);
    EXPECT_EQ(Texts(*t, "FC_NAME"), QStringList({"a", "b"}));

    t->First();
    t->Edit();
    t->SetFieldValue("FC_NAME", "A2");
    t->Post();
    t->Append();
    t->SetFieldValue("FC_NAME", "z");
    t->Post();
    // CancelUpdates undoes every cached change at once: the edit of "a" and the appended "z" are
    // dropped, and the earlier deleted "c" comes back.
    t->CancelUpdates();
    EXPECT_FALSE(t->HasUpdates());
    EXPECT_EQ(Texts(*t, "FC_NAME"), QStringList({"a", "b", "c"}));

    // Cancelling an insert removes the new record again.
    t->Append();
    t->Cancel();
    EXPECT_EQ(t->RecordCount(), 3);
}

TEST(MemTable, NavigationFlagsAndMoveBy)
{
    // There are 25 records, so page moves and clamped moves can be checked against both ends.
    QList<QVariantList> rows;
    for (int i = 1; i <= 25; ++i)
        rows.append({i, 0, i * 100, QString::number(i)});
    auto t = NewNodeTable(rows);
    EXPECT_TRUE(t->Bof());
    EXPECT_FALSE(DefCanNavigate(*t, nmPrior));
    EXPECT_FALSE(DefCanNavigate(*t, nmFirst));
    EXPECT_TRUE(DefCanNavigate(*t, nmNext));
    // A page move steps 10 records, from 0 to 10 and back to 0.
    DefDataNavigate(*t, nmNextPage);
    EXPECT_EQ(t->RecNo(), 10);
    DefDataNavigate(*t, nmPriorPage);
    EXPECT_EQ(t->RecNo(), 0);
    DefDataNavigate(*t, nmLast);
    EXPECT_TRUE(t->Eof());
    EXPECT_FALSE(DefCanNavigate(*t, nmNext));
    // MoveBy stops at the first record and returns the distance actually moved: from RecNo 24,
    // asking for -100 moves only -24.
    EXPECT_EQ(t->MoveBy(-100), -24);
    EXPECT_TRUE(t->Bof());
    // Mode values outside the enumerations raise EbwException instead of answering false.
    EXPECT_THROW(DefCanNavigate(*t, static_cast<TDataNavMode>(42)), EbwException);
    EXPECT_THROW(DefCanAlter(*t, static_cast<TDataAlterMode>(42)), EbwException);

    EXPECT_TRUE(DefCanAlter(*t, amEdit));
    // Once in edit, amEdit is no longer allowed but amPost is; after the table is made read-only,
    // inserting is refused.
    DefDataAlter(*t, amEdit);
    EXPECT_FALSE(DefCanAlter(*t, amEdit));
    EXPECT_TRUE(DefCanAlter(*t, amPost));
    t->SetReadOnly(true);
    DefDataAlter(*t, amCancel);
    EXPECT_FALSE(DefCanAlter(*t, amInsert));
}

TEST(MemTable, SortOrderIsKeptAfterPost)
{
    auto t = ThreeRows();
    // A DESC suffix reverses the order, so the orders 300, 200 and 100 list as c, b, a.
    t->SetSortOrder("FN_SIBORD DESC");
    EXPECT_EQ(Texts(*t, "FC_NAME"), QStringList({"c", "b", "a"}));
    t->Locate("FC_NAME", "a");
    t->Edit();
    // Raising "a" from 100 to 250 and posting re-sorts the table, and the cursor stays on the
    // moved record rather than on its old position.
    t->SetFieldValue("FN_SIBORD", 250);
    t->Post();
    EXPECT_EQ(Texts(*t, "FC_NAME"), QStringList({"c", "a", "b"}));
    EXPECT_EQ(t->FieldValue("FC_NAME").toString(), "a");  // the cursor follows the record
    // Locate while editing: the post moves the edited record, and the cursor
    // must still land on the record that was looked for.
    t->Edit();
    t->SetFieldValue("FN_SIBORD", 150);
    // Locate while in edit posts the pending change first: "a" drops to 150, after "b" at 200. The
    // search runs on the re-sorted rows, so the cursor ends on "b" and not on whatever now sits at
    // the old position.
    EXPECT_TRUE(t->Locate("FC_NAME", "b"));
    EXPECT_EQ(t->FieldValue("FC_NAME").toString(), "b");
    EXPECT_EQ(Texts(*t, "FC_NAME"), QStringList({"c", "b", "a"}));
    t->SetSortOrder("FC_NAME");
    EXPECT_EQ(Texts(*t, "FC_NAME"), QStringList({"a", "b", "c"}));
    // Only a known direction word may follow a field name; anything else is refused.
    EXPECT_THROW(t->SetSortOrder("FC_NAME SIDEWAYS"), EVerifyException);
}

TEST(MemTable, ControlsDisabledGiveOneResetAtTheEnd)
{
    auto t = ThreeRows();
    // Spies count the table's signals while controls are disabled, to show that the changes are
    // held back until controls are enabled again.
    QSignalSpy about(t.get(), &TMemTableEh::AboutToReset);
    QSignalSpy reset(t.get(), &TMemTableEh::Reset);
    QSignalSpy changed(t.get(), &TMemTableEh::RecordChanged);
    t->DisableControls();
    t->Edit();
    t->SetFieldValue("FC_NAME", "x");
    t->Post();
    t->Append();
    t->SetFieldValue("FC_NAME", "y");
    t->Post();
    EXPECT_EQ(reset.count(), 0);
    // EnableControls sends one AboutToReset and Reset pair for all the edits made meanwhile, and
    // no per-record RecordChanged at all.
    t->EnableControls();
    EXPECT_EQ(about.count(), 1);
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(changed.count(), 0);
}

// Sibling orders: current record between neighbours of the given orders.
TEST(MemTable, CalcSibOrdOfCurRec)
{
    // Each case builds rows with the given orders, places a new record at InsertAt and compares
    // the order computed for it.
    struct TCase {
        QList<qint64> Orders;  // the other records, in order
        int InsertAt;          // position of the new record
        qint64 Expected;
    };
    // The cases imply a step of 100 at the ends and the halfway value between neighbours, with
    // integer division: (100+300)/2 = 200, 300-100 = 200 before the first, 300+100 = 400 after the
    // last, (100+103)/2 = 101, and 0 for a record with no siblings.
    const TCase cases[] = {
        {{100, 300}, 1, 200},  // halfway
        {{}, 0, 0},            // alone
        {{300}, 0, 200},       // first, before 300
        {{300}, 1, 400},       // last, after 300
        {{100, 103}, 1, 101},  // integer division
        {{100, 102}, 1, 101},  // the last free order between two neighbours
    };
    for (const TCase& c : cases) {
        QList<QVariantList> rows;
        for (int i = 0; i < c.Orders.size(); ++i)
            rows.append({i + 1, 0, c.Orders[i], QString::number(i)});
        auto t = NewNodeTable(rows);
        t->SetSortOrder("FN_SIBORD");
        // Insert needs an existing record to go before, so a position at or past the end appends
        // instead.
        if (c.InsertAt < t->RecordCount()) {
            t->SetRecNo(c.InsertAt);
            t->Insert();
        } else {
            t->Append();
        }
        EXPECT_EQ(CalcSibOrdOfCurRec(*t), c.Expected) << c.Orders.size() << " at " << c.InsertAt;
    }
}

TEST(MemTable, CalcSibOrdRenumbersWhenNoRoomIsLeft)
{
    // Between 100 and 101 there is no free order: the siblings are numbered
    // again instead of giving two records the same order.
    auto t = NewNodeTable({{1, 0, 100, "a"}, {2, 0, 101, "b"}, {3, 0, 150, "c"}});
    t->SetSortOrder("FN_SIBORD");
    t->SetCachedUpdates(true);
    t->SetRecNo(1);
    t->Insert();
    t->SetFieldValue("FC_NAME", "new");
    // The new record sits between 100 and 101, where no whole number fits, so the siblings are
    // renumbered in steps of 100 and the new record takes 200, between "a" at 100 and "b" at 300.
    const qint64 order = CalcSibOrdOfCurRec(*t);
    EXPECT_EQ(order, 200);
    t->SetFieldValue("FN_SIBORD", order);
    t->Post();
    EXPECT_EQ(Texts(*t, "FC_NAME"), QStringList({"a", "new", "b", "c"}));
    // After the post, every sibling has a step-100 order, and "b", moved from 101 to 300 by the
    // renumbering, counts as a cached modification.
    EXPECT_EQ(Ints(*t, "FN_SIBORD"), QList<qint64>({100, 200, 300, 400}));
    EXPECT_EQ(t->Rec(2)->Status, rsModified);
}

TEST(MemTable, TreeModeLimitsSiblingsAndUniqueness)
{
    // Two parents interleaved by order; only the same parent's records count.
    auto t = NewNodeTable({{1, 0, 100, "x"}, {2, 1, 150, "x"}, {3, 0, 200, "y"}, {4, 1, 400, "z"}});
    t->SetSortOrder("FN_SIBORD");
    t->SetTreeList("FN_ID", "FN_PID");
    t->Locate("FN_ID", 4);
    t->Edit();
    // Record 4 is being edited and is left out of its own siblings, so the last other child of
    // parent 1 is at 150, and 150 + 100 gives 250.
    EXPECT_EQ(CalcSibOrdOfCurRec(*t), 250);  // last of parent 1, after 150
    t->Cancel();

    t->Locate("FN_ID", 2);  // "x" under parent 1; the other "x" is under parent 0
    // In tree mode, uniqueness is checked only among records with the same parent, so "x" under
    // parent 1 does not clash with the "x" under parent 0.
    EXPECT_TRUE(CheckUniqueValue(*t, "FC_NAME", QString(), false, false));
    t->ClearTreeList();
    TMsgBoxAnswerer answerer;
    // Without the tree list, both "x" records are compared, so the check fails; with the last flag
    // set, it reports this in one message box.
    EXPECT_FALSE(CheckUniqueValue(*t, "FC_NAME", QString(), false, true));
    ASSERT_EQ(answerer.Count(), 1);
    EXPECT_TRUE(answerer.Boxes()[0].Text.contains("DupValue"));
    // With the raise flag set, a duplicate raises EAbort instead of returning false.
    EXPECT_THROW(CheckUniqueValue(*t, "FC_NAME", "dup %s", true, false), EAbort);
}

TEST(DbComm, SaveForContAndConfirmPost)
{
    auto t = ThreeRows();
    {
        TMsgBoxAnswerer answerer;
        // Answers are queued in the order the boxes are shown. On Cancel, SaveForCont returns
        // false and leaves the pending change in edit.
        answerer.Queue(mrCancel);
        t->Edit();
        t->SetFieldValue("FC_NAME", "changed");
        EXPECT_FALSE(SaveForCont(*t, true));
        EXPECT_EQ(t->State(), dsEdit);  // cancel leaves the record in edit
        // Answering No drops the change: the result is true, the table is back in browse, and "a"
        // is unchanged.
        answerer.Queue(mrNo);
        EXPECT_TRUE(SaveForCont(*t, true));
        EXPECT_EQ(t->State(), dsBrowse);
        EXPECT_EQ(t->FieldValue("FC_NAME").toString(), "a");
        EXPECT_EQ(answerer.Count(), 2);
        EXPECT_EQ(answerer.Boxes()[0].Text, "401\\CfmSaveData");
    }
    {
        TMsgBoxAnswerer answerer(mrYes);
        t->Edit();
        t->SetFieldValue("FC_NAME", "saved");
        // With Yes as the answer, ConfirmPost posts the edit and returns true.
        EXPECT_TRUE(ConfirmPost(*t, true, "Save?"));
        EXPECT_EQ(t->FieldValue("FC_NAME").toString(), "saved");
        // When the table is not in edit, ConfirmPost shows no box and returns false, so the count
        // stays at one.
        EXPECT_FALSE(ConfirmPost(*t, true));  // not editing: nothing asked
        EXPECT_EQ(answerer.Count(), 1);
    }
    {
        TMsgBoxAnswerer answerer(mrNo);
        // Refusing a delete returns false, or raises EAbort when the raise flag is set.
        EXPECT_FALSE(ConfirmDelete(false));
        EXPECT_THROW(ConfirmDelete(true), EAbort);
        EXPECT_EQ(answerer.Boxes()[0].Text, "401\\ConfirmDelRec");
    }
}

TEST(DbComm, SaveForContReportsAFailingPost)
{
    auto t = ThreeRows();
    TSQLDatabase db(":memory:");
    TbwSQLiteDataDriverEh driver(&db);  // no key fields: applying fails
    t->SetDataDriver(&driver);
    t->Edit();
    t->SetFieldValue("FC_NAME", "x");
    TMsgBoxAnswerer answerer;
    // When the post fails, SaveForCont shows a warning and returns false, and the record stays in
    // edit so nothing typed is lost.
    EXPECT_FALSE(SaveForCont(*t, false));
    ASSERT_EQ(answerer.Count(), 1);
    EXPECT_EQ(answerer.Boxes()[0].Kind, TMsgBoxKind::Warning);
    EXPECT_TRUE(answerer.Boxes()[0].Text.contains("KeyFields"));
    EXPECT_EQ(t->State(), dsEdit);
    // Locals are destroyed in reverse order, so the driver goes before the table; detaching it
    // first keeps the table from holding a pointer to a destroyed driver.
    t->SetDataDriver(nullptr);
}

TEST(DbComm, RequiredFieldsAndEditing)
{
    auto t = ThreeRows();
    t->Edit();
    // A value of only spaces counts as empty for the required-field check.
    t->SetFieldValue("FC_NAME", "   ");
    TMsgBoxAnswerer answerer;
    EXPECT_FALSE(CheckRequiredField(*t, "FC_NAME", QString(), false, true));
    EXPECT_EQ(answerer.Boxes().value(0).Text, "401\\MustHaveVal");
    EXPECT_THROW(CheckRequiredField(*t, "FC_NAME", "Give %s a value", true, false), EAbort);
    // FN_ID holds a value, so the check passes without showing a box or raising.
    EXPECT_TRUE(CheckRequiredField(*t, "FN_ID", QString(), true, true));
    t->Cancel();

    TMemTableEh empty;
    empty.AddField(MtField("FC_NAME", ldtText));
    // On a closed table, SureInEditing opens it and starts an insert, returning false because it
    // was not already editing; a second call finds it in insert and returns true.
    EXPECT_FALSE(TbwDBComm::SureInEditing(empty));  // opens and inserts
    EXPECT_EQ(empty.State(), dsInsert);
    EXPECT_TRUE(TbwDBComm::SureInEditing(empty));
}

TEST(DbComm, IterDataSetVisitsAllAndReturns)
{
    auto t = ThreeRows();
    t->SetRecNo(1);
    QStringList seen;
    // Visiting starts at the first record, and the position is restored afterwards (RecNo 1
    // again); the result is the number of records visited.
    const int n = IterDataSet(*t, idfFromFirst | idfKeepPosition | idfDisableControls, [&](TMemTableEh& ds, bool&) {
        seen.append(ds.FieldValue("FC_NAME").toString());
    });
    EXPECT_EQ(n, 3);
    EXPECT_EQ(seen, QStringList({"a", "b", "c"}));
    EXPECT_EQ(t->RecNo(), 1);
    // With no flags, visiting starts at the current record, and setting stop in the callback ends
    // it after one visit.
    EXPECT_EQ(IterDataSet(*t, 0, [](TMemTableEh&, bool& stop) { stop = true; }), 1);
    TMemTableEh empty;
    // A table with no fields and no records gives zero visits and never calls the callback.
    EXPECT_EQ(IterDataSet(empty, idfFromFirst, [](TMemTableEh&, bool&) {}), 0);
}

TEST(DbComm, SqlTextHelpers)
{
    // Each result carries its comparison operator. Text is quoted with inner quotes doubled, and
    // Null becomes "is null" so it can follow a column name.
    EXPECT_EQ(VariantToSqlVal("O'Neil"), "='O''Neil'");
    EXPECT_EQ(VariantToSqlVal(SqlNull()), "is null");
    // A 64-bit integer, 2^40 = 1099511627776, is written in full without rounding.
    EXPECT_EQ(VariantToSqlVal(qint64(1) << 40), "=1099511627776");
    EXPECT_EQ(VariantToSqlVal(true), "=1");
    EXPECT_EQ(VariantToSqlVal(1.25), "=1.25");
    const QDateTime local(QDate(2024, 5, 6), QTime(7, 8, 9));
    // Date-times are written as UTC text, and an invalid QVariant raises.
    EXPECT_EQ(VariantToSqlVal(local), "='" + LocalToUtcText(local) + "'");
    EXPECT_THROW(VariantToSqlVal(QVariant()), EbwException);

    // Null entries are dropped from the list, so five values give four items; the boolean becomes
    // 1, and a plain list comes out wrapped in " in (...) ".
    EXPECT_EQ(VarArrayToInList(QVariantList{1, "it's", true, 2.5, QVariant()}), " in (1,'it''s',1,2.5) ");
    // With the second argument true, only the comma-separated values are returned.
    EXPECT_EQ(VarArrayToInList(QVariantList{1, 2}, true), "1,2");
    EXPECT_THROW(VarArrayToInList(QVariant(5)), EVerifyException);
    EXPECT_THROW(VarArrayToInList(QVariantList{QVariantList{1}}), EVerifyException);

    QStringList left, right;
    // Entries are trimmed, and empty ones between ";;" are skipped, so three pairs remain. A side
    // left out or empty on the right takes the left name: "C" maps to C and "D=" to D.
    EXPECT_EQ(ParseFieldMap("A=B; C ;;D=", left, right), 3);
    EXPECT_EQ(left, QStringList({"A", "C", "D"}));
    EXPECT_EQ(right, QStringList({"B", "C", "D"}));

    auto t = ThreeRows();
    t->Close();
    TMTFieldDef calc = MtField("FC_CALC", ldtText);
    calc.Kind = fkCalculated;
    t->AddField(calc);
    // The calculated field and the field named in lower case by the last argument (FN_PID) appear
    // in no statement. The key FN_ID forms each where clause and is kept out of the update's set
    // list.
    const TGeneratedSql sql = GenSqlFromDataSet(*t, "TB_NODE", "FN_ID", "fn_pid");
    EXPECT_EQ(sql.SelectSQL, "select FN_ID,FN_SIBORD,FC_NAME from TB_NODE");
    EXPECT_EQ(sql.GetrecSQL, "select FN_ID,FN_SIBORD,FC_NAME from TB_NODE where FN_ID=:FN_ID");
    EXPECT_EQ(sql.InsertSQL, "insert into TB_NODE(FN_ID,FN_SIBORD,FC_NAME) values(:FN_ID,:FN_SIBORD,:FC_NAME)");
    EXPECT_EQ(sql.UpdateSQL, "update TB_NODE set FN_SIBORD=:FN_SIBORD,FC_NAME=:FC_NAME where FN_ID=:FN_ID");
    EXPECT_EQ(sql.DeleteSQL, "delete from TB_NODE where FN_ID=:FN_ID");
    // A table name holding other SQL text is refused before any statement is built.
    EXPECT_THROW(GenSqlFromDataSet(*t, "TB_NODE; drop table x", "FN_ID"), EVerifyException);
}

TEST(DbComm, FieldValueHelpers)
{
    auto t = ThreeRows();
    // With the last flag true, names the table lacks are skipped, so only FC_NAME is set.
    SetFieldValues(*t, "FC_NAME;FC_UNKNOWN", {"first", "skipped"}, true);
    EXPECT_EQ(t->FieldValue("FC_NAME").toString(), "first");
    // A value count that differs from the name count raises.
    EXPECT_THROW(SetFieldValues(*t, "FC_NAME", {"a", "b"}, true), EVerifyException);
    AppendFieldValues(*t, "FN_SIBORD;FC_NAME", {900, "appended"}, true);
    EXPECT_EQ(t->RecordCount(), 4);
    TDynVars nv;
    // Names are matched to fields without regard to case; names with no field, such as "nothing",
    // are ignored.
    nv.SetValue("fc_name", "by name");
    nv.SetValue("nothing", 1);
    AppendNameValues(*t, nv, true);
    EXPECT_EQ(t->FieldValue("FC_NAME").toString(), "by name");

    auto other = NewNodeTable({{7, 0, 5, "source"}});
    // A bare name copies the field of the same name, and "A=B" fills A from the source's B, so
    // FN_SIBORD receives the source's FN_ID, 7. The result is the number of fields copied.
    EXPECT_EQ(CopyFieldsByMap(*t, *other, "FC_NAME;FN_SIBORD=FN_ID", true), 2);
    EXPECT_EQ(t->FieldValue("FC_NAME").toString(), "source");
    EXPECT_EQ(t->FieldValue("FN_SIBORD").toLongLong(), 7);
    // A field missing on either side of the map raises instead of being skipped.
    EXPECT_THROW(CopyFieldsByMap(*t, *other, "FC_NAME=FC_MISSING", true), EbwException);
    EXPECT_THROW(CopyFieldsByMap(*t, *other, "FC_MISSING=FC_NAME", true), EbwException);
    int idx = 0;
    // On a miss, the index is set to -1 as well as the result being false.
    EXPECT_FALSE(FindFieldIdx(*t, "FC_MISSING", &idx));
    EXPECT_EQ(idx, -1);
}

// Stored tables -------------------------------------------------------------

namespace {

std::unique_ptr<TMemTableEh> MixedTable()
{
    // The table has one field of each type that the stored format must carry, so the round trip
    // below checks every kind of value.
    auto t = std::make_unique<TMemTableEh>();
    t->AddField(MtField("FN_ID", ldtInteger, true));
    t->AddField(MtField("FC_TEXT", ldtText));
    t->AddField(MtField("FL_DATA", ldtBlob));
    t->AddField(MtField("FD_WHEN", ldtDateTime));
    t->AddField(MtField("FF_NUM", ldtFloat));
    t->AddField(MtField("FB_FLAG", ldtBoolean));
    t->AddField(MtField("FG_GUID", ldtGuid));
    t->FieldDef(1).Size = 256;
    t->FieldDef(1).DisplayLabel = "Text";
    t->Open();
    // The first record mixes non-Latin text, a blob with zero and 0xff bytes, a local date-time, a
    // fractional float, a boolean and a GUID string.
    t->AppendFetchedRecord({1, "知识库 テスト", QByteArray("\x00\x01\xff", 3), QDateTime(QDate(2025, 3, 30), QTime(2, 30, 5)),
                            0.1, true, "{8F0E2A34-1111-2222-3333-444455556666}"});
    // The second record is Null in every field after the key, to check that Nulls come back as
    // Nulls of the same type.
    t->AppendFetchedRecord({2, SqlNull(), SqlNull(), SqlNull(), SqlNull(), SqlNull(), SqlNull()});
    t->EndFetch();
    return t;
}

}  // namespace

TEST(MemTableStream, RoundTripKeepsStructureAndValues)
{
    auto t = MixedTable();
    QBuffer buf;
    buf.open(QIODevice::ReadWrite);
    // The six bytes written before and after the table show that saving and loading touch only the
    // table's own bytes in a shared stream.
    buf.write("prefix");
    SaveMemTableToStream(*t, buf);
    buf.write("suffix");
    // Seek to 6 skips "prefix", so loading starts exactly where the table was written.
    buf.seek(6);

    TMemTableEh back;
    LoadMemTableFromStream(back, buf);
    EXPECT_EQ(buf.read(6), "suffix");  // reads exactly its own bytes
    ASSERT_EQ(back.FieldCount(), t->FieldCount());
    for (int i = 0; i < t->FieldCount(); ++i) {
        EXPECT_EQ(back.Field(i).Name, t->Field(i).Name);
        EXPECT_EQ(back.Field(i).DataType, t->Field(i).DataType);
        EXPECT_EQ(back.Field(i).AutoInc, t->Field(i).AutoInc);
        EXPECT_EQ(back.Field(i).Size, t->Field(i).Size);
    }
    EXPECT_EQ(back.Field(1).DisplayLabel, "Text");
    ASSERT_EQ(back.RecordCount(), 2);
    for (int r = 0; r < 2; ++r) {
        for (int i = 0; i < t->FieldCount(); ++i) {
            const QVariant a = t->Rec(r)->Values[i], b = back.Rec(r)->Values[i];
            // The value type is compared as well as the value, so a Null or a number that came
            // back as another type would fail.
            EXPECT_EQ(a.metaType(), b.metaType()) << r << "/" << i;
            EXPECT_EQ(a, b) << r << "/" << i;
        }
    }
    EXPECT_TRUE(back.Active());
    // A date-time stored as local time comes back as local time, not as UTC.
    EXPECT_EQ(back.Rec(0)->Values[3].toDateTime().timeSpec(), Qt::LocalTime);
}

TEST(MemTableStream, DamagedOrTruncatedDataIsRefused)
{
    auto t = MixedTable();
    const QByteArray good = SaveMemTableToBytes(*t);
    auto target = NewNodeTable({{1, 0, 100, "kept"}});

    // Every truncation is refused and leaves the target as it was.
    for (qsizetype len : {qsizetype(0), qsizetype(3), qsizetype(9), qsizetype(10), good.size() / 2, good.size() - 1}) {
        // The lengths cover empty input, a cut inside the six-byte header, a cut inside the
        // four-byte size, header and size alone, half the data, and all but the last byte; each
        // must raise from bytes and from a stream.
        EXPECT_THROW(LoadMemTableFromBytes(*target, good.left(len)), EbwException) << len;
        QBuffer buf;
        buf.setData(good.left(len));
        buf.open(QIODevice::ReadOnly);
        EXPECT_THROW(LoadMemTableFromStream(*target, buf), EbwException) << len;
    }
    EXPECT_EQ(Texts(*target, "FC_NAME"), QStringList({"kept"}));

    // A changed first byte fails the header check, and byte 4 holds a version number that the
    // loader must refuse when unknown.
    QByteArray badMagic = good;
    badMagic[0] = 'X';
    EXPECT_THROW(LoadMemTableFromBytes(*target, badMagic), EbwException);
    QByteArray badVersion = good;
    badVersion[4] = 9;
    EXPECT_THROW(LoadMemTableFromBytes(*target, badVersion), EbwException);
    // A forged text length far beyond the data.
    QByteArray forged = good;
    // Following the layout NullsTable builds, bytes 10 to 13 hold the field count and bytes 14 to
    // 17 hold the length of the first field's name, so these bytes claim a name far longer than
    // the data.
    forged[14] = '\xff';
    forged[15] = '\xff';
    forged[16] = '\xff';
    EXPECT_THROW(LoadMemTableFromBytes(*target, forged), EbwException);
    EXPECT_EQ(Texts(*target, "FC_NAME"), QStringList({"kept"}));
}

namespace {

// A stored table of one integer field and ARecords records, every value the
// one-byte Null tag: small on disk, large once built.
QByteArray NullsTable(quint32 AFields, quint32 ARecords)
{
    QByteArray payload;
    // Numbers are written as four little-endian bytes, and a text is its byte length followed by
    // its bytes.
    auto u32 = [&](quint32 v) {
        char b[4];
        qToLittleEndian(v, b);
        payload.append(b, 4);
    };
    auto text = [&](const QByteArray& v) {
        u32(quint32(v.size()));
        payload.append(v);
    };
    u32(AFields);
    for (quint32 i = 0; i < AFields; ++i) {
        text("F" + QByteArray::number(i));
        // After each field name come its type byte, four zero bytes, a zero byte and its kind
        // byte, and then two empty texts.
        payload.append(char(ldtInteger)).append(4, '\0').append(char(0)).append(char(fkData));
        text("");
        text("");
    }
    u32(ARecords);
    // Each value is one zero byte, so the record area is AFields × ARecords bytes.
    payload.append(qsizetype(AFields) * ARecords, '\0');
    // The six header bytes are followed by the payload size as four little-endian bytes, and then
    // the payload itself.
    QByteArray out("VBMT\x01\x00", 6);
    char size[4];
    qToLittleEndian(quint32(payload.size()), size);
    return out.append(size, 4).append(payload);
}

}  // namespace

TEST(MemTableStream, TablesThatGrowFarBeyondTheirBytesAreRefused)
{
    auto target = NewNodeTable({{1, 0, 100, "kept"}});
    // Returns the loader's error message, or "loaded" if nothing was raised, so each case can be
    // checked for the word "refused".
    const auto loadError = [&](const QByteArray& AStored, bool AFromStream) {
        try {
            QBuffer buf;
            buf.setData(AStored);
            buf.open(QIODevice::ReadOnly);
            AFromStream ? LoadMemTableFromStream(*target, buf) : LoadMemTableFromBytes(*target, AStored);
        } catch (const EbwException& e) {
            return e.Message();
        }
        return QStringLiteral("loaded");
    };
    // 8 MB of Null tags would become well over a gigabyte of values.
    const QByteArray amplifying = NullsTable(1, 8u << 20);
    // A stream that announces more than any table may hold is refused before
    // its bytes are read.
    const QByteArray huge("VBMT\x01\x00\xff\xff\xff\x7f", 10);
    // The amplifying table is tried both from bytes and from a stream. The huge header holds no
    // payload, so its refusal can come only from the size it announces.
    for (const auto& [stored, fromStream] : {std::pair(amplifying, false), std::pair(amplifying, true),
                                             std::pair(huge, true)}) {
        const QString error = loadError(stored, fromStream);
        EXPECT_TRUE(error.contains("refused")) << error.toStdString();
    }
    EXPECT_EQ(Texts(*target, "FC_NAME"), QStringList({"kept"}));

    // Ordinary tables full of Nulls still load.
    TMemTableEh wide;
    // Twenty fields of 20000 Null records make 400000 value bytes, which is small enough to load
    // in full.
    LoadMemTableFromBytes(wide, NullsTable(20, 20000));
    EXPECT_EQ(wide.RecordCount(), 20000);
    EXPECT_EQ(wide.FieldCount(), 20);
}
