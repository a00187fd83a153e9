// Creating the notebase module: the log level from the settings file, the
// common-resources database made, kept or replaced, the text service.

#include "tst_notebase_fixture.h"

#include "common/app/bwAppContext.h"
#include "common/base/bwAppPaths.h"
#include "common/base/bwIniFile.h"
#include "common/base/bwLogger.h"
#include "common/blob/bwBlobTypes.h"
#include "common/mls/bwMls.h"

using namespace TSQLDataBaseHelper;

namespace {

QString ComResFile()
{
    return ProgramFilePath("TsComRes.db3");
}

}  // namespace

TEST(NotebaseComRes, MissingDatabaseIsMade)
{
    TTempHome home;
    // Each test runs in its own temporary home, so the database file starts out absent.
    ASSERT_FALSE(QFileInfo::exists(ComResFile()));
    TNotebaseDM dm;
    ASSERT_NE(dm.ComResDB(), nullptr);
    // The module registers its database in the application context.
    EXPECT_EQ(AppContext::ComResDB(), dm.ComResDB());
    EXPECT_EQ(SchemaVersion(*dm.ComResDB()), 20160424);
    // No leftover .tmp file may remain once the database has been made.
    EXPECT_FALSE(QFileInfo::exists(ComResFile() + ".tmp"));
}

TEST(NotebaseComRes, CommitsToTheDatabaseMadeOrKeptDoNotWaitForTheDisk)
{
    TTempHome home;
    // The first pass makes the file and the second reopens it, so both paths are checked.
    for (const char* made : {"made", "kept"}) {
        TNotebaseDM dm;
        ASSERT_NE(dm.ComResDB(), nullptr) << made;
        EXPECT_NE(dm.ComResDB()->Checkpointer(), nullptr) << made;
        // 1: NORMAL, no flush in the commit.
        EXPECT_EQ(dm.ComResDB()->ExecuteInt64("PRAGMA synchronous"), 1) << made;
    }
}

TEST(NotebaseComRes, NewDatabaseTakesTheSystemLanguage)
{
    // The system language is fixed when a process starts: each case starts
    // the program's module in a process of its own.
    const struct {
        const char* Locale;
        int Lcid;
    } cases[] = {{"zh_CN.UTF-8", 2052}, {"zh_TW.UTF-8", 1033}, {"de_DE.UTF-8", 1033}};
    // Each case gets a fresh home so that the helper process makes a new database; the helper's
    // exit status must be 2.
    for (const auto& c : cases) {
        TTempHome home;
        const QString locale = QString::fromLatin1(c.Locale);
        ASSERT_EQ(RunNotebaseHelper(home.Path(), "second",
                                    {{"LC_ALL", locale}, {"LC_NUMERIC", locale}, {"LANG", locale}}),
                  2)
            << c.Locale;
        TSQLDatabase db(ComResFile());
        // Only zh_CN maps to 2052; zh_TW and de_DE both fall back to 1033.
        EXPECT_EQ(GetCfgItem(db, "USR.CurTrans").toInt(), c.Lcid) << c.Locale;
    }
}

TEST(NotebaseComRes, VersionChangeReplacesTheDatabaseKeepingTheLanguage)
{
    TTempHome home;
    // The first pass leaves the version alone; the second writes an older version string, so the
    // next module replaces the file.
    for (const bool changeVersion : {false, true}) {
        {
            // Scoping the module closes the database before the next module reopens it.
            TNotebaseDM dm;
            TSQLDatabase& db = *dm.ComResDB();
            SetCfgItem(db, "USR.CurTrans", "1041");
            SetCfgItem(db, "USR.Marker", "edited");
            if (changeVersion)
                db.Execute("update TB_SYSCONF set FC_VALUE='20151212' where FC_NAME='SV.ComRes'");
        }
        TNotebaseDM dm;
        TSQLDatabase& db = *dm.ComResDB();
        EXPECT_EQ(SchemaVersion(db), 20160424) << changeVersion;
        // The language setting is carried over even when the file is replaced.
        EXPECT_EQ(GetCfgItem(db, "USR.CurTrans").toInt(), 1041) << changeVersion;
        // The user's edits survive only when the version stays.
        EXPECT_EQ(GetCfgItem(db, "USR.Marker").toString(), changeVersion ? "" : "edited") << changeVersion;
    }
}

TEST(NotebaseComRes, FileOfAnotherKindIsRefused)
{
    TTempHome home;
    {
        TSQLDatabase db(ComResFile());
        // A table that does not belong to the schema makes this a database of another kind.
        db.Execute("create table T(a)");
    }
    // The bytes are kept so the test can show the refused file is left unchanged.
    const QByteArray before = ReadWholeFile(ComResFile());
    EXPECT_THROW(TNotebaseDM dm, EVerifyException);
    EXPECT_EQ(AppContext::ComResDB(), nullptr);
    EXPECT_EQ(ReadWholeFile(ComResFile()), before);
}

TEST(NotebaseComRes, LogLevelComesFromTheSettingsFile)
{
    struct TCase {
        const char* Value;
        TLogLevel Expected;
    } cases[] = {{"1", llError}, {"2", llWarning}, {"3", llInfo}, {"0", llWarning}, {"x", llWarning}, {"", llWarning}};
    for (const TCase& c : cases) {
        TTempHome home;
        TbwIniFile ini(SettingsFilePath());
        ini.WriteString("COMMON", "LOGLEVEL", c.Value);
        ini.UpdateFile();
        // The level is reset before each case; the values 0, x and empty expect this same
        // llWarning.
        logger()->SetLogLevel(llWarning);
        TNotebaseDM dm;
        EXPECT_EQ(logger()->LogLevel(), c.Expected) << c.Value;
        // Section and key are matched regardless of case, and the raw string comes back even when
        // it is not a valid level.
        EXPECT_EQ(TNotebaseDM::AppIniReadString("common", "loglevel"), c.Value);
    }
    // The level is restored so later tests log at llInfo.
    logger()->SetLogLevel(llInfo);
}

TEST(NotebaseComRes, InitNoteDMSwitchesTheTextServiceAndTheContext)
{
    TTempHome home;
    TNotebaseDM::InitNoteDM(true);
    TNotebaseDM* dm = TNotebaseDM::Instance();
    ASSERT_NE(dm, nullptr);
    EXPECT_EQ(AppContext::NotebaseDM(), dm);
    EXPECT_EQ(MlsType(), mlsDatabase);
    // With the language set to 1033 in the database, the text service looks strings up there.
    SetCfgItem(*dm->ComResDB(), "USR.CurTrans", "1033");
    EXPECT_EQ(MlsInst()->Stdt("403\\PwError"), "Invalid password! Make sure the password is casesensitive.");
    TNotebaseDM::InitNoteDM(true);  // a second call makes no second module
    EXPECT_EQ(TNotebaseDM::Instance(), dm);

    // Passing false tears down the singleton and clears both context entries.
    TNotebaseDM::InitNoteDM(false);
    EXPECT_EQ(TNotebaseDM::Instance(), nullptr);
    EXPECT_EQ(AppContext::NotebaseDM(), nullptr);
    EXPECT_EQ(AppContext::ComResDB(), nullptr);
    EXPECT_EQ(MlsType(), mlsIdentity);
    // With the identity service, a lookup returns its key unchanged.
    EXPECT_EQ(MlsInst()->Stdt("403\\PwError"), "403\\PwError");
}

// An exit killed while the search caches were stored leaves the file of a
// row that was never written. Opening the common resources removes such
// files, and nothing else: not a file a row names, not a name the program
// never gives, not a link nor what it points to.
TEST(NotebaseComRes, OpeningRemovesStorageFilesNoRowNames)
{
    TTempHome home;
    // Names are upper-case GUIDs with braces, the form the removal looks for.
    const auto newGuid = [] { return QUuid::createUuid().toString(QUuid::WithBraces).toUpper(); };
    const QString named = newGuid();
    QString dir;
    {
        TNotebaseDM dm;
        TSQLDatabase& db = *dm.ComResDB();
        // Only this GUID gets a row, so its file must survive.
        InsertRec(db, "TB_BLOB", "FG_BLOBGID;FN_BDT;FN_SAVEMODE;FN_ORIGSIZE", {named, int(bdtPlainText), 2, 4});
        dir = ExtStgDir(db, QString(), true);
        WriteWholeFile(dir + "/" + named + ".txf", "rows");
    }
    QTemporaryDir outside;
    const QString target = outside.filePath("target.txf");
    WriteWholeFile(target, "kept");
    const QString stray = newGuid(), linked = newGuid();
    struct Case {
        const char* What;
        QString Name;
        bool Kept;
    };
    const Case cases[] = {
        {"named by a row", named + ".txf", true},
        {"named by no row", stray + ".txf", false},
        {"lower-case name", newGuid().toLower() + ".txf", true},
        {"not a GUID", "notes.txf", true},
        {"another extension", newGuid() + ".txt", true},
        {"a link", linked + ".txf", true},
    };
    // The named file already exists, and the link is made below, so both are skipped here.
    for (const Case& c : cases)
        if (c.Name != named + ".txf" && c.Name != linked + ".txf")
            WriteWholeFile(dir + "/" + c.Name, "left");
    ASSERT_TRUE(QFile::link(target, dir + "/" + linked + ".txf"));

    TNotebaseDM dm;
    ASSERT_NE(dm.ComResDB(), nullptr);
    for (const Case& c : cases)
        EXPECT_EQ(QFileInfo(dir + "/" + c.Name).isSymLink() || QFileInfo::exists(dir + "/" + c.Name), c.Kept)
            << c.What;
    // The target outside the storage directory must keep its contents.
    EXPECT_EQ(ReadWholeFile(target), "kept");
}
