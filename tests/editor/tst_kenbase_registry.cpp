// The kenbase manager's registry rules over a real notebase with two
// registered kenbases.

#include <gtest/gtest.h>

#include <QFile>

#include "editor/tools/kbmanager/tsKenbaseRegistry.h"
#include "tst_kenbase_fixture.h"

using namespace TSQLDataBaseHelper;
namespace KR = KenbaseRegistry;

namespace {

using KenbaseRegistryTest = KenbaseFixture;

// Checks the kenbase manager's registry helpers. The pure formatting and field rules come first.
// Then, over KenbaseFixture's notebase with the kenbases alpha and beta, the file loads rows by
// owner kind, works out the next build number, saves rows with or without copying identity fields
// into the kenbase file, and refuses a post whose data file is missing. Reads go through DB(),
// while SaveRow takes NB(). KenbaseOwn reads a field from inside a kenbase file, so each save is
// checked on both sides.
TEST(KenbaseRegistryValues, VersionsThresholdsAndSyncedFields)
{
    // VersionText reads the number as hundredths: 1234 gives 12 and 34, so "v12.34", and 7 gives
    // "v0.07". An SQL NULL or an invalid variant gives empty text.
    const struct {
        QVariant In;
        QString Out;
    } versions[] = {{100, "v1.00"}, {1234, "v12.34"}, {7, "v0.07"}, {SqlNull(), ""}, {QVariant(), ""}};
    for (const auto& c : versions)
        EXPECT_EQ(KR::VersionText(c.In), c.Out) << c.In.toString().toStdString();

    // The eleven choices double from 32 KB. Entry 3 is 32768 × 2³ = 262144 (256 KB), entry 5 is 1
    // MB, and the last, after ten doublings, is 32 MB.
    const auto& choices = KR::ThresholdChoices();
    ASSERT_EQ(choices.size(), 11);
    EXPECT_EQ(choices.first(), qMakePair(QStringLiteral("32 KB"), qint64(32768)));
    EXPECT_EQ(choices.at(3), qMakePair(QStringLiteral("256 KB"), qint64(262144)));
    EXPECT_EQ(choices.at(5), qMakePair(QStringLiteral("1 MB"), qint64(1048576)));
    EXPECT_EQ(choices.last(), qMakePair(QStringLiteral("32 MB"), qint64(33554432)));

    // These fields stay in the notebase's registry only; changing any of them does not ask for the
    // kenbase file to be updated.
    for (const char* kept : {"FC_DBFILE", "FB_READONLY", "FC_EXTSTGDIR", "FC_FULLVERNAME", "FN_ESTHRESHOD"})
        EXPECT_FALSE(KR::FieldNeedsKbSync(QString::fromLatin1(kept))) << kept;
    // Neighbouring names must not match inside the list.
    for (const char* synced : {"FC_NAME", "FN_VERSION", "FC_AUTHOR", "FC_DBFIL", "DBFILE", "FN_BUILDNUM"})
        EXPECT_TRUE(KR::FieldNeedsKbSync(QString::fromLatin1(synced))) << synced;
}

TEST_F(KenbaseRegistryTest, RowsByOwnerKindWithStorageFolders)
{
    // Own rows come back in the fixture's order, alpha then beta, each with its own storage folder
    // name.
    const QList<TDynVars> own = KR::LoadRows(DB(), kboOwn);
    ASSERT_EQ(own.size(), 2);
    EXPECT_EQ(own.at(0).Value("FN_DBSID").toLongLong(), FIdA);
    EXPECT_EQ(own.at(0).Value("FC_NAME").toString(), "alpha");
    EXPECT_EQ(own.at(0).Value("FC_EXTSTGDIR").toString(), "alpha.txs");
    EXPECT_EQ(own.at(1).Value("FC_NAME").toString(), "beta");

    // The notebase's own row is a kind of its own, with its own storage folder.
    const QList<TDynVars> mine = KR::LoadRows(DB(), kboNotebase);
    ASSERT_EQ(mine.size(), 1);
    EXPECT_EQ(mine.at(0).Value("FC_EXTSTGDIR").toString(), "nb.txs");

    EXPECT_TRUE(KR::LoadRows(DB(), kboPublished).isEmpty());
    EXPECT_TRUE(KR::LoadRows(DB(), kboOthers).isEmpty());
}

TEST_F(KenbaseRegistryTest, NextBuildNumberCountsPublishedRecordsOnly)
{
    const QString guid = KR::LoadRow(DB(), FIdA).Value("FG_DBGUID").toString();
    // With nothing published, the next build is 1.
    EXPECT_EQ(KR::NextBuildNo(DB(), guid), 1);
    // The kenbase's own row carries a build number too; it must not count.
    Exec("update TB_DBSMRY set FN_BUILDNUM=40 where FN_DBSID=?", {FIdA});
    // Published builds 3 and 7 give max + 1 = 8; the 40 on the kenbase's own row is ignored.
    Publish(FIdA, {3, 7});
    EXPECT_EQ(KR::NextBuildNo(DB(), guid), 8);
    // Another kenbase has none, and a quote in the GUID text is only a value.
    EXPECT_EQ(KR::NextBuildNo(DB(), KR::LoadRow(DB(), FIdB).Value("FG_DBGUID").toString()), 1);
    // The GUID is compared as a bound value, so text that looks like SQL matches nothing and gives
    // 1.
    EXPECT_EQ(KR::NextBuildNo(DB(), "x' or '1'='1"), 1);
}

TEST_F(KenbaseRegistryTest, SaveWritesTheKenbaseOnlyWhenItsIdentityChanged)
{
    TDynVars row = KR::LoadRow(DB(), FIdA);
    row.SetValue("FN_ESTHRESHOD", KR::ThresholdChoices().at(3).second);
    // A threshold change is saved in the registry only: SaveRow returns false, and the kenbase
    // file keeps its default.
    EXPECT_FALSE(KR::SaveRow(NB(), row, KR::FieldNeedsKbSync("FN_ESTHRESHOD")));
    EXPECT_EQ(KR::LoadRow(DB(), FIdA).Value("FN_ESTHRESHOD").toLongLong(), 262144);
    EXPECT_EQ(KenbaseOwn("alpha.tkb", "FN_ESTHRESHOD").toLongLong(), DefaultExtStgThreshold);

    row.SetValue("FC_NAME", "Alpha renamed");
    row.SetValue("FN_LCID", 2052);
    // A name change is synced: SaveRow returns true, both changed fields land in the registry, and
    // the name is also written into alpha.tkb.
    EXPECT_TRUE(KR::SaveRow(NB(), row, KR::FieldNeedsKbSync("FC_NAME")));
    EXPECT_EQ(KR::LoadRow(DB(), FIdA).Value("FC_NAME").toString(), "Alpha renamed");
    EXPECT_EQ(KR::LoadRow(DB(), FIdA).Value("FN_LCID").toInt(), 2052);
    EXPECT_EQ(KenbaseOwn("alpha.tkb", "FC_NAME").toString(), "Alpha renamed");
    // The other kenbase is untouched.
    EXPECT_EQ(KR::LoadRow(DB(), FIdB).Value("FC_NAME").toString(), "beta");

    // The notebase's own row is saved but never synced into a kenbase.
    TDynVars self = KR::LoadRows(DB(), kboNotebase).first();
    self.SetValue("FC_NAME", "My notes");
    // Even when asked to sync, the notebase's own row makes SaveRow return false.
    EXPECT_FALSE(KR::SaveRow(NB(), self, true));
    EXPECT_EQ(KR::LoadRows(DB(), kboNotebase).first().Value("FC_NAME").toString(), "My notes");
}

TEST_F(KenbaseRegistryTest, MissingDataFileRefusesThePost)
{
    TDynVars row = KR::LoadRow(DB(), FIdB);
    row.SetValue("FC_NAME", "gone");
    row.SetValue("FC_DBFILE", "nowhere.tkb");
    try {
        // PostRow checks the data file before writing, and its message names the full path under
        // the home.
        KR::PostRow(DB(), row);
        ADD_FAILURE() << "post of a missing data file";
    } catch (const EbwException& e) {
        EXPECT_TRUE(e.Message().contains(Home.FilePath("nowhere.tkb"))) << e.Message().toStdString();
    }
    // The refused post leaves beta's stored row as it was.
    EXPECT_EQ(KR::LoadRow(DB(), FIdB).Value("FC_NAME").toString(), "beta");
    // With false, DataFile gives empty text when the named file is missing and the full path when
    // it exists.
    EXPECT_TRUE(KR::DataFile(DB(), row, false).isEmpty());
    EXPECT_EQ(KR::DataFile(DB(), KR::LoadRow(DB(), FIdB), false), Home.FilePath("beta.tkb"));
}

}  // namespace
