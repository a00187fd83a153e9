/*
 * Tests TDBQuarnForm, a form that does its data work through a focus dataset. Without a source,
 * every data call is refused with a verify exception. If the source table belongs to a module,
 * CanAlter and DataAlter go through that module first; a loose table is altered directly.
 * OnFocusSwitching can veto a switch, OnFocusSwitch reports each switch with the previous source,
 * and deleting the focused table clears the source. TRuleModule and TChangeForm record what they
 * receive, so the tests can check order and counts.
 */
#include <gtest/gtest.h>

#include "common/app/bwModule.h"
#include "common/base/bwExc.h"
#include "common/memtable/bwMemTable.h"
#include "common/ui/forms/bwForms.h"

namespace {

// A module that refuses deletes and records what it was asked.
class TRuleModule : public TQuarnModule {
public:
    using TQuarnModule::TQuarnModule;
    // Names of the overridden methods in the order they were called, so a test can see that the
    // form went through the module, and in which order.
    QStringList Calls;
    bool CanAlter(const TMemTableEh& ADataSet, TDataAlterMode AMode) override
    {
        Calls << QStringLiteral("CanAlter");
        // Delete is always refused; other modes fall back to the base module's rule, so
        // CanAlter(amDelete) on a form focused on an owned table is false.
        return AMode != amDelete && TQuarnModule::CanAlter(ADataSet, AMode);
    }
    void DataAlter(TMemTableEh& ADataSet, TDataAlterMode AMode) override
    {
        Calls << QStringLiteral("DataAlter");
        TQuarnModule::DataAlter(ADataSet, AMode);
    }
};

// Adds a field of data type 1 under the given name; the tests add their fields before opening the
// table.
void addIntField(TMemTableEh& ATable, const char* AName)
{
    TMTFieldDef def;
    def.Name = QString::fromLatin1(AName);
    def.DataType = 1;
    ATable.AddField(def);
}

class TChangeForm : public TDBQuarnForm {
public:
    QList<int> Changes;
    // Keeps every change code passed to the form in arrival order, so the test can check which
    // codes came, how often, and in what sequence.
    void FocusDataChanged(int AChange) override { Changes << AChange; }
};

TEST(DBQuarnForm, WithoutFocusDataset)
{
    TDBQuarnForm form;
    EXPECT_EQ(form.DataState(), fdInactive);
    EXPECT_FALSE(form.CanAlter(amInsert));
    EXPECT_FALSE(form.CanNavigate(nmNext));
    // Each of the three calls must throw; ADD_FAILURE marks a call that returned normally.
    for (auto op : std::initializer_list<std::function<void()>>{
             [&] { form.DataAlter(amInsert); }, [&] { form.DataNavigate(nmNext); },
             [&] { form.Field(QStringLiteral("FN_A")); }}) {
        try {
            op();
            ADD_FAILURE();
        } catch (const EVerifyException& e) {
            // The message ends in a space and is compared exactly.
            EXPECT_EQ(e.Message(), QStringLiteral("没有焦点数据集 "));
        }
    }
}

TEST(DBQuarnForm, GoesThroughTheOwningModule)
{
    TRuleModule module;
    // Built with the module as its parent; the form finds the module from this table, while the
    // loose table yields nullptr.
    auto* owned = new TMemTableEh(&module);
    addIntField(*owned, "FN_A");
    owned->Open();
    TMemTableEh loose;
    addIntField(loose, "FN_A");
    loose.Open();

    TDBQuarnForm form;
    form.SetFocusSource(owned);
    EXPECT_EQ(form.FocusBizModule(), &module);
    EXPECT_FALSE(form.CanAlter(amDelete));
    // Appending asks the module's CanAlter and then calls its DataAlter, as the two entries
    // recorded in Calls show.
    form.DataAlter(amAppend);
    EXPECT_EQ(form.DataState(), fdInsert);
    EXPECT_EQ(module.Calls, (QStringList{QStringLiteral("CanAlter"), QStringLiteral("DataAlter")}));
    // Field lookup ignores case: "fn_a" finds the field named FN_A.
    EXPECT_EQ(form.Field(QStringLiteral("fn_a")).Name, QStringLiteral("FN_A"));

    form.SetFocusSource(&loose);
    EXPECT_EQ(form.FocusBizModule(), nullptr);
    EXPECT_EQ(form.DataState(), fdBrowse);
    // With no owning module the table itself goes into insert, and module.Calls keeps its two
    // entries.
    form.DataAlter(amAppend);
    EXPECT_EQ(loose.State(), dsInsert);
    EXPECT_EQ(module.Calls.size(), 2);
}

TEST(DBQuarnForm, SwitchingEventsAndFreedSource)
{
    TChangeForm form;
    QList<TMemTableEh*> switchedFrom;
    bool allow = false;
    // The switching handler copies allow into AAllow, so every switch is vetoed while allow is
    // false.
    form.OnFocusSwitching = [&](TDBQuarnForm*, TMemTableEh*, bool& AAllow) { AAllow = allow; };
    form.OnFocusSwitch = [&](TDBQuarnForm*, TMemTableEh* AOld) { switchedFrom << AOld; };

    auto* table = new TMemTableEh;
    addIntField(*table, "FN_A");
    form.SetFocusSource(table);  // vetoed
    EXPECT_EQ(form.FocusSource(), nullptr);
    allow = true;
    form.SetFocusSource(table);
    // Setting the same source again raises no event, so switchedFrom holds only the first switch's
    // old source, nullptr.
    form.SetFocusSource(table);  // the same again: nothing
    EXPECT_EQ(switchedFrom, (QList<TMemTableEh*>{nullptr}));

    table->Open();
    table->Append();
    // Opening makes it active (2) and brings data (0); appending starts editing (1).
    ASSERT_TRUE(form.Changes.contains(2));
    EXPECT_EQ(form.Changes.count(2), 1);
    EXPECT_TRUE(form.Changes.contains(0));
    // The last editing notice (1) must come after the activation notice (2).
    EXPECT_GT(form.Changes.lastIndexOf(1), form.Changes.indexOf(2));

    // Deleting the focused table clears the form's source; this counts as a second switch and
    // leaves the form inactive.
    delete table;
    EXPECT_EQ(form.FocusSource(), nullptr);
    EXPECT_EQ(switchedFrom.size(), 2);
    EXPECT_EQ(form.DataState(), fdInactive);
}

}  // namespace
