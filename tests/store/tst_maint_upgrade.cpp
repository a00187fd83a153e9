// Upgrading a base of an older schema: the dated steps walked on a work copy,
// the copy swapped in with the old file kept as ".bak", and the file left as
// it was whenever the upgrade fails.

#include <QDir>
#include <QFileInfo>

#include "store/maint/tsUpGraderBM.h"
#include "tst_maint_fixture.h"
#include "tst_old_layout.h"

namespace {

using namespace TSQLDataBaseHelper;

class UpgradeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!FTexts.Available())
            GTEST_SKIP() << "the common-resources database is not part of this build";
    }
    QString Path(const QString& AName) const { return FDir.filePath(AName); }
    static QString Item(const QString& AFile, const QString& AName)
    {
        TSQLDatabase db(AFile, true);
        return GetCfgItem(db, AName).toString();
    }
    static TDBSchemaInfo Check(const QString& AFile)
    {
        TSQLDatabase db(AFile, true);
        return TDBUtilBM::CheckDBSchemaEx(db, {dbtNotebase, dbtKenbase}, true, false);
    }

    TComResTexts FTexts;
    QTemporaryDir FDir;
};

TEST_F(UpgradeTest, KenbaseWalksTheFiveStepsInOrderOnACopy)
{
    const QString file = Path("old.tkb");
    MakeOldKenbase(file, 20150727);
    const QByteArray original = TBaseFiles::Hash(file);
    TLogTail log;

    TMaintProgress progress;
    EXPECT_EQ(TUpGraderBM::_UpgradeDBInner(file, &progress), TUpGraderBM::urSucceeded) << log.Text().toStdString();
    // Looked at first: a read-only look at a base in WAL mode leaves its own.
    EXPECT_EQ(LeftBeside(file), QStringList());

    const QString text = log.Text();
    qsizetype at = 0;
    for (const char* step : {"K20150727_20150825", "K20150825_20150930", "K20150930_20151031", "K20151031_20151212",
                             "K20151212_20160220"}) {
        const qsizetype found = text.indexOf(QStringLiteral("%1 successfully!").arg(step), at);
        EXPECT_GT(found, at - 1) << step << " missing or out of order";
        at = found;
    }
    EXPECT_EQ(progress.Steps.size(), 5);

    EXPECT_EQ(Item(file, "SV.KBT"), "20160220");
    EXPECT_EQ(Check(file).Result, scrNoError);
    EXPECT_EQ(JournalMode(file), "wal");
    EXPECT_EQ(TBaseFiles::Hash(file + ".bak"), original);
    TSQLDatabase db(file, true);
    EXPECT_EQ(QueryValue(db, "select count(*) from TB_UFCFG").toInt(), 10);
    EXPECT_EQ(QueryValue(db, "select FN_NODETYPE from TB_KENNODE where FN_NODEID=500").toInt(), 10);
    EXPECT_EQ(QueryValue(db, "select count(*) from sqlite_master where name in ('TB_UITEXT','VW_CURRTEXT','TB_LOG')")
                  .toInt(),
              0);
    EXPECT_EQ(QueryValue(db, "select FC_NAME from TB_DBSMRY where FN_DBSID=1").toString(), "old kenbase");
}

TEST_F(UpgradeTest, NotebaseUpgradesItsKenbasesAndCountsAMissingOne)
{
    const QString notebase = Path("old.tnb");
    {
        TSQLDatabase db(notebase);
        db.Execute(QString::fromUtf8(kOldNotebase));
        db.Execute("INSERT INTO TB_DBSMRY (FN_DBSID, FC_FLAG, FG_DBGUID, FC_NAME, FG_AUTHGUID, FN_KBOWNER, FC_DBFILE)"
                   " VALUES (3, 'TKB@BRWTS', '{6C2F4D3B-1E50-4F7C-8B8D-9EAF10B2C3D4}', 'kb', "
                   "'{22222222-2222-2222-2222-222222222222}', 1, 'sub/old.tkb'),"
                   " (4, 'TKB@BRWTS', '{7D3F4D3B-1E50-4F7C-8B8D-9EAF10B2C3D4}', 'gone', "
                   "'{22222222-2222-2222-2222-222222222222}', 2, 'missing.tkb'),"
                   // A damaged registry naming the notebase itself.
                   " (5, 'TKB@BRWTS', '{8E3F4D3B-1E50-4F7C-8B8D-9EAF10B2C3D4}', 'self', "
                   "'{22222222-2222-2222-2222-222222222222}', 2, 'old.tnb')");
    }
    QDir(FDir.path()).mkdir("sub");
    const QString kenbase = Path("sub/old.tkb");
    MakeOldKenbase(kenbase, 20151031, true);

    TLogTail log;
    const int result = TUpGraderBM::_UpgradeDBInner(notebase);
    EXPECT_EQ(log.Text().count("upgrading: " + notebase), 2);
    EXPECT_EQ(LeftBeside(notebase), QStringList());
    EXPECT_EQ(LeftBeside(kenbase), QStringList());
    EXPECT_EQ(result, TUpGraderBM::urPartly);
    EXPECT_EQ(TUpGraderBM::_UpgradeRstMsg(result, notebase), "Upgrade partially successful: " + notebase);

    EXPECT_EQ(Item(notebase, "SV.NBT"), "20160220");
    EXPECT_EQ(Check(notebase).Kind, dbtNotebase);
    EXPECT_EQ(Check(notebase).Result, scrNoError);
    EXPECT_EQ(Item(kenbase, "SV.KBT"), "20160220");
    EXPECT_TRUE(QFileInfo::exists(kenbase + ".bak"));
}

// Each case leaves the file given byte for byte as it was, and an older
// backup in place.
TEST_F(UpgradeTest, ResultsThatLeaveTheFileAsItWas)
{
    struct TCase {
        const char* Name;
        int Version;          // 0: not a base
        bool KeepUserFields;  // makes the second step fail half-way
        int CancelAfter;
        int Result;
        const char* Logged;
        bool WorkCopyLeft;
    };
    const TCase cases[] = {
        {"current", 20160220, false, -1, TUpGraderBM::urSameVersion, "", false},
        {"newer", 20170101, false, -1, TUpGraderBM::urNeedNewExe, "", false},
        {"too old", 20150101, false, -1, TUpGraderBM::urFailed,
         "Can't upgrade from 20150101 to 20160220, No upgrade method avaible.", true},
        {"step fails", 20150727, true, -1, TUpGraderBM::urFailed, "K20150825_20150930", true},
        {"cancelled", 20150727, false, 2, TUpGraderBM::urFailed, "K20150825_20150930 successfully!", true},
        {"not a base", 0, false, -1, TUpGraderBM::urFailed, "ConnectDocbase fail", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString file = Path(QStringLiteral("%1.tkb").arg(c.Name));
        if (c.Version == 0)
            WriteWholeFile(file, "not a base at all");
        else
            MakeOldKenbase(file, c.Version, c.KeepUserFields);
        WriteWholeFile(file + ".bak", "an older backup");
        const QByteArray before = TBaseFiles::Hash(file);
        TLogTail log;
        TMaintProgress progress(c.CancelAfter);

        EXPECT_EQ(TUpGraderBM::_UpgradeDBInner(file, &progress), c.Result);

        EXPECT_EQ(TBaseFiles::Hash(file), before);
        EXPECT_EQ(ReadWholeFile(file + ".bak"), "an older backup");
        EXPECT_EQ(QFileInfo::exists(file + ".tmp"), c.WorkCopyLeft);
        if (c.CancelAfter >= 0) {
            EXPECT_FALSE(log.Text().contains("K20150930_20151031 successfully!"));
        }
        EXPECT_TRUE(log.Text().contains(QString::fromUtf8(c.Logged))) << log.Text().toStdString();
    }
    // The failed step was rolled back in the copy; the step before it stays.
    EXPECT_EQ(Item(Path("step fails.tkb.tmp"), "SV.KBT"), "20150825");
}

TEST_F(UpgradeTest, UpgradeDocbaseTellsTheResult)
{
    const QString file = Path("now.tkb");
    MakeBaseFile(TBaseTemplate::Kenbase, file, "now", "{6C2F4D3B-1E50-4F7C-8B8D-9EAF10B2C3D4}");
    TMsgBoxAnswerer answers;
    TMaintProgress progress;

    EXPECT_EQ(TUpGraderBM::UpgradeDocbase(file, &progress), TUpGraderBM::urSameVersion);

    ASSERT_EQ(answers.Count(), 1);
    EXPECT_TRUE(answers.Boxes()[0].Text.startsWith(
        "The schema version matches with this program,it is no need for upgrading: " + file))
        << answers.Boxes()[0].Text.toStdString();
    EXPECT_TRUE(answers.Boxes()[0].Text.contains("Please check the log file for detail"));
    EXPECT_EQ(progress.Captions, QStringList{"416\\UpgrdDB"});
    EXPECT_EQ(progress.Closed, 1);
    EXPECT_FALSE(QFileInfo::exists(file + ".bak"));
    EXPECT_FALSE(QFileInfo::exists(file + ".tmp"));
}

TEST_F(UpgradeTest, ResultTextsAndStepNames)
{
    const QString f = "/x/base.tnb";
    EXPECT_EQ(TUpGraderBM::_UpgradeRstMsg(0, f), "Upgrade failed: " + f);
    EXPECT_EQ(TUpGraderBM::_UpgradeRstMsg(2, f), "Upgrade Successfully: " + f);
    EXPECT_EQ(TUpGraderBM::_UpgradeRstMsg(4, f),
              f + " need a newer Vellum Book, Please download a new version of Vellum book and try again");
    EXPECT_THROW(TUpGraderBM::_UpgradeRstMsg(5, f), EbwException);
    // Every script a step names is built in.
    EXPECT_EQ(TUpGraderBM::StepNames().size(), 10);
    EXPECT_THROW(TUpGraderBM::UpgradeScript("US.9.Missing"), EVerifyException);
    EXPECT_FALSE(TUpGraderBM::UpgradeScript("US.1.TB_BLOB").isEmpty());
}

}  // namespace
