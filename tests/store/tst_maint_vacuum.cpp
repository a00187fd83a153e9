// Vacuuming a base: blobs follow the external-storage threshold, the journal
// is purged, and a compact copy replaces the base with the old file kept as
// ".bak"; registered kenbases of a notebase follow, one failing only logged.

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>
#include <functional>

#include "common/blob/bwBlobRW.h"
#include "store/maint/tsDBMaintBM.h"
#include "store/maint/tsMaintFiles.h"
#include "tst_blob_support.h"
#include "tst_maint_fixture.h"

namespace {

using namespace TSQLDataBaseHelper;

const char* const SKbGuid = "{6C2F4D3B-1E50-4F7C-8B8D-9EAF10B2C3D4}";

class VacuumTest : public BlobTest {
protected:
    void SetUp() override
    {
        BlobTest::SetUp();
        if (!FTexts.Available())
            GTEST_SKIP() << "the common-resources database is not part of this build";
    }

    static void SetThreshold(TSQLDatabase& ADB, qint64 AThreshold)
    {
        ExecSql(ADB, "update TB_DBSMRY set FN_ESTHRESHOD=? where FN_DBSID=1", {}, {AThreshold});
    }
    static QByteArray Random(qint64 ASize)
    {
        QByteArray data(ASize, '\0');
        QRandomGenerator gen{quint32(ASize)};
        for (char& c : data)
            c = char(gen.generate() & 0xff);
        return data;
    }
    static qint64 WriteBlob(TSQLDatabase& ADB, const QByteArray& AData)
    {
        TbwBlobWriter writer(&ADB, 0, pkmNone);
        writer.Write(AData.constData(), AData.size());
        writer.CloseBlob();
        return writer.BlobId();
    }
    static QByteArray ReadBlob(TSQLDatabase& ADB, qint64 AId)
    {
        TbwBlobReader reader(&ADB, AId);
        return reader.readAll();
    }
    static void Register(const QString& ANotebase, const QString& AGuid, const QString& AFile)
    {
        TSQLDatabase db(ANotebase);
        InsertRec(db, "TB_DBSMRY", "FG_DBGUID;FC_NAME;FG_AUTHGUID;FN_KBOWNER;FC_DBFILE",
                  {AGuid, "kb", "{00000000-0000-0000-0000-000000000001}", 2, AFile});
    }

    // The external files of a base, sorted.
    static QStringList ExtFiles(const QString& ABase)
    {
        const QFileInfo fi(ABase);
        return QDir(fi.absolutePath() + "/" + fi.completeBaseName() + ".txs").entryList(QDir::Files, QDir::Name);
    }
    // A kenbase with two blobs outside that belong inside.
    QString KenbaseWithBlobsToMove(const QString& AName)
    {
        const QString file = FFiles.Make(TBaseTemplate::Kenbase, AName, SKbGuid);
        TSQLDatabase db(file);
        SetThreshold(db, 1000);
        WriteBlob(db, Random(5000));
        WriteBlob(db, Random(5000));
        SetThreshold(db, 1048576);
        return file;
    }

    TComResTexts FTexts;
    TBaseFiles FFiles;
};

TEST_F(VacuumTest, BlobsFollowTheThresholdAndOneJournalRowRemains)
{
    const QString file = FFiles.Make(TBaseTemplate::Notebase, "nb.tnb");
    struct TBlob {
        qint64 Size;
        int SaveModeAfter;
        qint64 Id;
        QByteArray Data;
    };
    // The default threshold is 1,048,576: out above 1,153,433.6, in below 943,718.4.
    TBlob inside[] = {{1153434, 2, 0, {}}, {1153433, 1, 0, {}}};
    TBlob outside[] = {{943718, 1, 0, {}}, {943719, 2, 0, {}}};
    {
        TSQLDatabase db(file);
        SetThreshold(db, 2000000);
        for (TBlob& b : inside)
            b.Id = WriteBlob(db, b.Data = Random(b.Size));
        SetThreshold(db, 1000);
        for (TBlob& b : outside)
            b.Id = WriteBlob(db, b.Data = Random(b.Size));
        SetThreshold(db, 1048576);
        for (const TBlob& b : inside)
            ASSERT_EQ(QueryValue(db, "select FN_SAVEMODE from TB_BLOB where FN_BLOBID=?", {}, {b.Id}).toInt(), 1);
        for (const TBlob& b : outside)
            ASSERT_EQ(QueryValue(db, "select FN_SAVEMODE from TB_BLOB where FN_BLOBID=?", {}, {b.Id}).toInt(), 2);
    }
    TLogTail log;

    TDBMaintBM::VacuumInner(file);
    // Looked at first: a read-only look at a base in WAL mode leaves its own.
    EXPECT_EQ(LeftBeside(file), QStringList());

    EXPECT_TRUE(log.Text().contains("Extended Storage threshod 1048576,  2 record handled")) << log.Text().toStdString();
    TSQLDatabase db(file, true);
    for (const auto* group : {inside, outside})
        for (int i = 0; i < 2; ++i) {
            const TBlob& b = group[i];
            SCOPED_TRACE(b.Size);
            EXPECT_EQ(QueryValue(db, "select FN_SAVEMODE from TB_BLOB where FN_BLOBID=?", {}, {b.Id}).toInt(),
                      b.SaveModeAfter);
            EXPECT_EQ(QueryValue(db, "select FN_PKGSIZE from TB_BLOB where FN_BLOBID=?", {}, {b.Id}).toLongLong(),
                      b.Size);
            EXPECT_TRUE(ReadBlob(db, b.Id) == b.Data);
        }
    EXPECT_EQ(QueryValue(db, "select count(*) from TB_ALTVER").toInt(), 1);
    EXPECT_EQ(QueryValue(db, "select FN_ALTVER from TB_ALTVER").toLongLong(), LastAltVer(db));
    EXPECT_GT(LastAltVer(db), 1);
    EXPECT_EQ(JournalMode(file), "wal");
    EXPECT_TRUE(QFileInfo::exists(file + ".bak"));
    // Only the files of the blobs now outside; no work folder.
    QStringList outsideFiles;
    for (const auto* group : {inside, outside})
        for (int i = 0; i < 2; ++i)
            if (group[i].SaveModeAfter == 2)
                outsideFiles.append(QueryValue(db, "select FG_BLOBGID from TB_BLOB where FN_BLOBID=?", {},
                                               {group[i].Id}).toString() + ".txf");
    outsideFiles.sort();
    EXPECT_EQ(ExtFiles(file), outsideFiles);
    EXPECT_FALSE(QFileInfo::exists(FFiles.Path("nb.tnb.txs")));
}

TEST_F(VacuumTest, NotebaseVacuumsItsKenbasesAndOnlyLogsOneThatFails)
{
    const QString notebase = FFiles.Make(TBaseTemplate::Notebase, "nb.tnb");
    const QString kenbase = FFiles.Make(TBaseTemplate::Kenbase, "kb.tkb", SKbGuid);
    const QString broken = FFiles.Path("broken.tkb");
    WriteWholeFile(broken, "not a base");
    Register(notebase, "{11111111-2222-3333-4444-555555555555}", "broken.tkb");
    Register(notebase, SKbGuid, "kb.tkb");
    // A damaged registry naming the notebase itself is not walked into again.
    Register(notebase, "{22222222-3333-4444-5555-666666666666}", "nb.tnb");
    TLogTail log;
    TMsgBoxAnswerer answers;

    EXPECT_TRUE(TDBMaintBM::Vacuum(notebase));

    EXPECT_TRUE(QFileInfo::exists(notebase + ".bak"));
    EXPECT_TRUE(QFileInfo::exists(kenbase + ".bak"));
    EXPECT_EQ(ReadWholeFile(broken), "not a base");
    EXPECT_FALSE(QFileInfo::exists(broken + ".bak"));
    EXPECT_TRUE(log.Text().contains("Vacuem Docbase failed! the docbase file is : " + broken));
    EXPECT_TRUE(log.Text().contains("Vacuem Docbase failed! the docbase file is : " + notebase));
    EXPECT_EQ(log.Text().count("Begin Vacuum: " + notebase), 2);
    EXPECT_TRUE(log.Text().contains("Vacuem Docbase Successfully! you can delete the backup file: " + kenbase + ".bak"));
    // The user is told which were left as they were.
    ASSERT_EQ(answers.Count(), 1);
    const QString told = answers.Boxes()[0].Text;
    const QString leftPart = "\r\nLeft as they were, see the log:\r\n";
    EXPECT_TRUE(told.startsWith("Vacuum finished:\r\n" + notebase + "\r\n" + kenbase + leftPart)) << told.toStdString();
    const QStringList left = told.mid(told.indexOf(leftPart) + leftPart.size()).split("\r\n");
    EXPECT_TRUE(left.contains(broken)) << told.toStdString();
    EXPECT_TRUE(left.contains(notebase)) << told.toStdString();
    EXPECT_FALSE(left.contains(kenbase)) << told.toStdString();
}

// A kenbase made elsewhere: the vacuum's own writes (blob moves, the journal
// purge) never fire a trigger the program does not make, whatever its name,
// and a table defined otherwise stops the run before anything is written.
TEST_F(VacuumTest, PlantedObjectsNeverFireAndChangedTablesAreRefused)
{
    const QString deleteNodes = "BEGIN DELETE FROM TB_KENNODE WHERE FN_NODEID <> 500; END";
    const QString longS = QString::fromUtf8("TB_DBſMRY");
    const struct {
        const char* Name;
        std::function<void(TSQLDatabase&)> Plant;
        bool Refused;
        QString Logged;  // what the log says of the object
    } cases[] = {
        {"TR_PLANTED",
         [&](TSQLDatabase& ADB) { ADB.Execute("CREATE TRIGGER TR_PLANTED AFTER DELETE ON TB_ALTVER " + deleteNodes); },
         false, "trigger TR_PLANTED of TB_ALTVER dropped, this program does not make it"},
        {"sqlite_x",
         [&](TSQLDatabase& ADB) {
             PlantSchemaRow(ADB, "trigger", "sqlite_x", "TB_BLOB",
                            "CREATE TRIGGER sqlite_x AFTER UPDATE ON TB_BLOB " + deleteNodes);
         },
         false, "trigger sqlite_x of TB_BLOB dropped, this program does not make it"},
        {"TR_BLOB_UPT_WHO",
         [&](TSQLDatabase& ADB) {
             ADB.Execute("DROP TRIGGER TR_BLOB_UPT_WHO");
             ADB.Execute("CREATE TRIGGER TR_BLOB_UPT_WHO AFTER UPDATE ON TB_BLOB " + deleteNodes);
         },
         false, "trigger TR_BLOB_UPT_WHO of TB_BLOB dropped, it differs from the one this program makes"},
        {"dropped",
         [](TSQLDatabase& ADB) {
             ADB.Execute("DROP TRIGGER TR_KENNODE_UPT_WHO");
             ADB.Execute("DROP INDEX IU_SYSCONF_NAME");
         },
         false, "trigger TR_KENNODE_UPT_WHO of TB_KENNODE was missing"},
        {"UNIQUE title",
         [](TSQLDatabase& ADB) { RemakeTable(ADB, "TB_KENNODE", ", UNIQUE(FC_TITLE) ON CONFLICT REPLACE)"); }, true,
         "(TB_KENNODE)"},
        // A long s is no S to SQLite: a second table, not the template's.
        {"long s",
         [&](TSQLDatabase& ADB) {
             QString sql = ObjectSql(ADB, "TB_DBSMRY");
             ADB.Execute(sql.replace("TB_DBSMRY", longS));
         },
         true, "(" + longS + ")"},
        {"sqlite_v",
         [](TSQLDatabase& ADB) { PlantSchemaRow(ADB, "view", "sqlite_v", "sqlite_v", "CREATE VIEW sqlite_v AS SELECT 1"); },
         true, "view sqlite_v cannot be dropped, this program does not make it"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString file = KenbaseWithBlobsToMove(QStringLiteral("%1.tkb").arg(QString(c.Name).replace(' ', '_')));
        {
            TSQLDatabase db(file);
            db.Execute("INSERT INTO TB_KENNODE (FN_NODEID, FN_PNODEID, FC_TITLE) VALUES (500, 0, 'a'), (501, 0, 'b'),"
                       " (502, 0, 'c')");
            c.Plant(db);
        }
        const QByteArray before = ReadWholeFile(file);
        TLogTail log;
        TMsgBoxAnswerer answers;

        EXPECT_EQ(TDBMaintBM::Vacuum(file), !c.Refused);

        ASSERT_EQ(answers.Count(), 1);
        const QString told = answers.Boxes()[0].Text;
        if (c.Refused) {
            // In the program's words, not SQLite's.
            EXPECT_TRUE(told.contains("other than those this program makes")) << told.toStdString();
            // Named as the person knows the base, not by its work copy.
            EXPECT_TRUE(told.startsWith(file + " : ")) << told.toStdString();
            EXPECT_FALSE((log.Text() + told).contains(".tmp")) << told.toStdString();
            EXPECT_FALSE(told.contains("may not be dropped")) << told.toStdString();
            EXPECT_EQ(LeftBeside(file), QStringList());
            EXPECT_EQ(ReadWholeFile(file), before);
            EXPECT_FALSE(QFileInfo::exists(file + ".bak"));
        }
        EXPECT_TRUE((log.Text() + told).contains(c.Logged)) << log.Text().toStdString();
        TSQLDatabase db(file, true);
        EXPECT_EQ(QueryValue(db, "select count(*) from TB_KENNODE where FN_NODEID in (500, 501, 502)").toInt(), 3);
        if (!c.Refused) {
            EXPECT_EQ(QueryValue(db, "select count(*) from sqlite_master where sql like '%FN_NODEID <> 500%'").toInt(), 0);
            // It ends with every object the program makes, as it makes them.
            EXPECT_EQ(MissingTemplateObjects(file, TBaseTemplate::Kenbase), QStringList{});
        }
    }
}

TEST_F(VacuumTest, VacuumTellsTheUserAndLeavesTheBaseOnFailureOrCancel)
{
    const QString old = FFiles.Path("old.tkb");
    MakeOldKenbase(old, 20151212, true);
    const QString current = KenbaseWithBlobsToMove("kb.tkb");
    const QStringList currentFiles = ExtFiles(current);
    ASSERT_EQ(currentFiles.size(), 2);
    TMsgBoxAnswerer answers;

    // Not of the current version: nothing is touched.
    const QByteArray oldHash = TBaseFiles::Hash(old);
    EXPECT_FALSE(TDBMaintBM::Vacuum(old));
    ASSERT_EQ(answers.Count(), 1);
    EXPECT_TRUE(answers.Boxes()[0].Text.contains("needs to be upgraded")) << answers.Boxes()[0].Text.toStdString();
    EXPECT_EQ(TBaseFiles::Hash(old), oldHash);
    EXPECT_FALSE(QFileInfo::exists(old + ".bak"));

    // A confirmed Cancel after the first move: the base and its folder stay
    // as they were, and the user is told.
    const QByteArray currentHash = TBaseFiles::Hash(current);
    TMaintProgress cancelling(1);
    EXPECT_FALSE(TDBMaintBM::Vacuum(current, &cancelling));
    ASSERT_EQ(answers.Count(), 2);
    EXPECT_TRUE(answers.Boxes()[1].Text.startsWith("Vacuum cancelled: " + current))
        << answers.Boxes()[1].Text.toStdString();
    EXPECT_EQ(cancelling.Steps.size(), 1);
    EXPECT_EQ(cancelling.Closed, 1);
    EXPECT_EQ(TBaseFiles::Hash(current), currentHash);
    EXPECT_EQ(ExtFiles(current), currentFiles);
    EXPECT_EQ(LeftBeside(current), QStringList());
    EXPECT_FALSE(QFileInfo::exists(FFiles.Path("kb.tkb.txs")));
    EXPECT_FALSE(QFileInfo::exists(current + ".bak"));

    // Then it goes through, also past the log a reader that has gone left.
    {
        TSQLDatabase reader(current, true);
        reader.ExecuteInt64("select count(*) from TB_KENNODE");
    }
    ASSERT_TRUE(QFileInfo::exists(current + "-wal"));
    TMaintProgress progress;
    EXPECT_TRUE(TDBMaintBM::Vacuum(current, &progress));
    EXPECT_EQ(LeftBeside(current), QStringList());
    EXPECT_EQ(answers.Boxes().last().Text.left(15), "Vacuum finished");
    EXPECT_EQ(progress.Captions, QStringList{"416\\VacuumDB"});
    EXPECT_TRUE(QFileInfo::exists(current + ".bak"));
}

// Refused before anything is written, moved or copied: another program's
// log beside the base, or a folder where the copy's own folder would go
// (it may be another base's, so it is never emptied).
TEST_F(VacuumTest, RefusalsComeBeforeAnyWrite)
{
    struct TCase {
        const char* Name;
        bool HeldOpen;
        const char* Told;
    };
    const TCase cases[] = {
        {"held", true, "is still in use"},
        {"blocked", false, "is in the way of the vacuum"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString current = KenbaseWithBlobsToMove(QString(c.Name) + ".tkb");
        const QString inTheWay = current + ".txs";
        if (!c.HeldOpen) {
            QDir().mkpath(inTheWay);
            WriteWholeFile(inTheWay + "/{00000000-0000-0000-0000-000000000009}.txf", "another base's");
        }
        const QStringList currentFiles = ExtFiles(current);
        const QByteArray currentHash = TBaseFiles::Hash(current);
        TMsgBoxAnswerer answers;
        std::unique_ptr<TSQLDatabase> other;
        if (c.HeldOpen) {
            // Its last change is still in its log only: a checkpoint would
            // rewrite the base's own bytes.
            other = std::make_unique<TSQLDatabase>(current);
            other->Execute("PRAGMA wal_autocheckpoint=0");
            other->Execute("INSERT INTO TB_SYSCONF (FC_NAME, FC_VALUE) VALUES ('USR.Probe', '1')");
        }

        EXPECT_FALSE(TDBMaintBM::Vacuum(current));

        ASSERT_EQ(answers.Count(), 1);
        EXPECT_TRUE(answers.Boxes()[0].Text.contains(c.Told)) << answers.Boxes()[0].Text.toStdString();
        EXPECT_EQ(TBaseFiles::Hash(current), currentHash);
        other.reset();
        EXPECT_EQ(ExtFiles(current), currentFiles);
        EXPECT_EQ(LeftBeside(current), QStringList());
        EXPECT_FALSE(QFileInfo::exists(current + ".bak"));
        EXPECT_EQ(QFileInfo::exists(inTheWay), !c.HeldOpen);
        if (!c.HeldOpen)
            EXPECT_EQ(ReadWholeFile(inTheWay + "/{00000000-0000-0000-0000-000000000009}.txf"), "another base's");
    }
}

// Another program opens the base while the copy is worked on: the copy is
// not swapped in, and neither it nor its folder stays behind, nor the
// base's own folder when the run made it for a blob moving out.
TEST_F(VacuumTest, ABaseOpenedElsewhereDuringTheRunKeepsItsFilesAndLosesTheCopy)
{
    class TArrivingReader : public TMaintProgress {
    public:
        explicit TArrivingReader(const QString& AFile) : FFile(AFile) {}
        void StepProgressMls(const QString& ACode, const QVariantList& AArgs, int AStep) override
        {
            TMaintProgress::StepProgressMls(ACode, AArgs, AStep);
            if (!Other) {
                Other = std::make_unique<TSQLDatabase>(FFile);
                Other->ExecuteInt64("select count(*) from TB_KENNODE");
            }
        }
        std::unique_ptr<TSQLDatabase> Other;

    private:
        QString FFile;
    };
    struct TCase {
        const char* Name;
        bool HasFolder;  // blobs outside that move in
        int Steps;
    };
    const TCase cases[] = {{"kb", true, 3}, {"nofolder", false, 1}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        const QString name = QString(c.Name) + ".tkb";
        const QString current = c.HasFolder ? KenbaseWithBlobsToMove(name) : FFiles.Make(TBaseTemplate::Kenbase, name, SKbGuid);
        {
            // One more blob that moves out, so the copy's folder has a file.
            TSQLDatabase db(current);
            SetThreshold(db, 2000000);
            WriteBlob(db, Random(2000000));
            SetThreshold(db, 1048576);
        }
        const QString folder = FFiles.Path(QString(c.Name) + ".txs");
        ASSERT_EQ(QFileInfo::exists(folder), c.HasFolder);
        const QStringList currentFiles = ExtFiles(current);
        const QByteArray currentHash = TBaseFiles::Hash(current);
        TArrivingReader progress(current);

        EXPECT_THROW(TDBMaintBM::VacuumInner(current, &progress), EVerifyException);

        ASSERT_NE(progress.Other, nullptr);
        EXPECT_EQ(progress.Steps.size(), c.Steps);
        progress.Other.reset();
        EXPECT_EQ(TBaseFiles::Hash(current), currentHash);
        EXPECT_EQ(ExtFiles(current), currentFiles);
        EXPECT_EQ(LeftBeside(current), QStringList());
        EXPECT_FALSE(QFileInfo::exists(current + ".txs"));
        EXPECT_FALSE(QFileInfo::exists(current + ".bak"));
        EXPECT_EQ(QFileInfo::exists(folder), c.HasFolder);
    }
}

// A Cancel that lands before the compact copy replaces the base leaves the
// base as it was, wherever the work is (the copy, the moves, the steps
// after them); one that lands after is told as too late, and the vacuum
// stays.
TEST_F(VacuumTest, ACancelCountsUntilTheBaseIsReplaced)
{
    struct TCase {
        const char* Name;
        TPolledCancel::TLands Lands;
        bool Done;
        const char* Told;
    };
    QString current;
    const TCase cases[] = {
        {"copying", [](const TPolledCancel& AP) { return AP.Steps.isEmpty(); }, false, "Vacuum cancelled: "},
        {"after the moves", [](const TPolledCancel& AP) { return AP.Steps.size() >= 2; }, false,
         "Vacuum cancelled: "},
        {"after the swap", [&current](const TPolledCancel&) { return QFileInfo::exists(current + ".bak"); }, true,
         "Cancel came after the vacuum was done; the vacuumed files stay:\r\n"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        current = KenbaseWithBlobsToMove(QString(c.Name) + ".tkb");
        {
            // Rows enough that copying them takes many machine steps.
            TSQLDatabase db(current);
            db.Execute("WITH RECURSIVE n(i) AS (SELECT 1000 UNION ALL SELECT i+1 FROM n WHERE i<4000) "
                       "INSERT INTO TB_KENNODE (FN_NODEID, FN_PNODEID, FC_TITLE, FN_NODETYPE) "
                       "SELECT i, 0, 'n'||i, 1 FROM n");
        }
        const QStringList currentFiles = ExtFiles(current);
        const QByteArray currentHash = TBaseFiles::Hash(current);
        TMsgBoxAnswerer answers;
        TPolledCancel progress(c.Lands);

        EXPECT_EQ(TDBMaintBM::Vacuum(current, &progress), c.Done);

        EXPECT_GT(progress.Polls, 0);
        ASSERT_EQ(answers.Count(), 1);
        EXPECT_TRUE(answers.Boxes()[0].Text.startsWith(QString::fromUtf8(c.Told) + current))
            << answers.Boxes()[0].Text.toStdString();
        EXPECT_EQ(LeftBeside(current), QStringList());
        EXPECT_FALSE(QFileInfo::exists(current + ".txs"));
        EXPECT_EQ(QFileInfo::exists(current + ".bak"), c.Done);
        if (!c.Done) {
            EXPECT_EQ(TBaseFiles::Hash(current), currentHash);
            EXPECT_EQ(ExtFiles(current), currentFiles);
        } else {
            EXPECT_EQ(ExtFiles(current), QStringList());
        }
    }
}

// The pages large blobs leave when they move out go back to the file system
// under the poll, a page at a time, not inside the commit of the moves; the
// vacuumed base still gives freed pages back at each commit and holds none.
TEST_F(VacuumTest, PagesOfBlobsMovedOutGoBackUnderThePoll)
{
    const QString file = FFiles.Make(TBaseTemplate::Kenbase, "big.tkb", SKbGuid);
    const int blobs = 3;
    const qint64 pages = blobs * 8 * 1024 * 1024 / 4096;
    {
        TSQLDatabase db(file);
        SetThreshold(db, 64 * 1024 * 1024);
        for (int i = 0; i < blobs; ++i)
            WriteBlob(db, QByteArray(8 * 1024 * 1024, char('a' + i)));
    }
    int afterMoves = 0;
    TPolledCancel progress([&](const TPolledCancel& AP) {
        if (AP.Steps.size() == blobs)
            ++afterMoves;
        return false;
    });
    {
        TSQLDatabase db(file);
        SetThreshold(db, 1024 * 1024);
    }
    TMsgBoxAnswerer answers;

    EXPECT_TRUE(TDBMaintBM::Vacuum(file, &progress));

    EXPECT_EQ(progress.Steps.size(), blobs);
    EXPECT_EQ(ExtFiles(file).size(), blobs);
    EXPECT_GE(afterMoves, pages / 16);
    TSQLDatabase db(file, true);
    EXPECT_EQ(QueryValue(db, "PRAGMA auto_vacuum").toInt(), 1);
    EXPECT_EQ(QueryValue(db, "PRAGMA freelist_count").toInt(), 0);
    EXPECT_LT(QFileInfo(file).size(), 4 * 1024 * 1024);
}

// Cancel while a registered kenbase is being rebalanced.
TEST_F(VacuumTest, ACancelInARegisteredKenbaseStopsTheRunAndLeavesItAsItWas)
{
    const QString notebase = FFiles.Make(TBaseTemplate::Notebase, "nb.tnb");
    const QString kenbase = KenbaseWithBlobsToMove("kb.tkb");
    Register(notebase, SKbGuid, "kb.tkb");
    const QByteArray kenbaseHash = TBaseFiles::Hash(kenbase);
    const QStringList kenbaseFiles = ExtFiles(kenbase);
    ASSERT_EQ(kenbaseFiles.size(), 2);
    TMsgBoxAnswerer answers;
    // The notebase moves nothing; the kenbase's first move is the first step.
    TMaintProgress cancelling(1);

    EXPECT_FALSE(TDBMaintBM::Vacuum(notebase, &cancelling));

    ASSERT_EQ(answers.Count(), 1);
    EXPECT_TRUE(answers.Boxes()[0].Text.startsWith("Vacuum cancelled. Vacuumed already, each old file kept beside it "
                                                   "as .bak:\r\n" + notebase + "\r\nLeft as they were:\r\n" + kenbase + "\r\n"))
        << answers.Boxes()[0].Text.toStdString();
    EXPECT_EQ(TBaseFiles::Hash(kenbase), kenbaseHash);
    EXPECT_EQ(ExtFiles(kenbase), kenbaseFiles);
    EXPECT_EQ(LeftBeside(kenbase), QStringList());
    EXPECT_FALSE(QFileInfo::exists(FFiles.Path("kb.tkb.txs")));
    EXPECT_FALSE(QFileInfo::exists(kenbase + ".bak"));
    // The notebase's own run had finished.
    EXPECT_TRUE(QFileInfo::exists(notebase + ".bak"));
}

// A finished work copy reaches the disk on a worker while the progress
// window is served; a Cancel confirmed meanwhile counts once the flush ends,
// and the file is left whole for the caller to discard.
TEST(MaintFiles, AWorkFileIsFlushedWhileTheProgressPolls)
{
    QTemporaryDir dir;
    const QString file = dir.filePath("work.tkb.tmp");
    const QByteArray bytes(1 << 20, 'w');
    WriteWholeFile(file, bytes);
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "not cancelled");
        TPolledCancel progress([cancel](const TPolledCancel&) { return cancel; });
        if (cancel)
            EXPECT_THROW(TMaintFiles::SyncWorkFile(file, progress), EAbort);
        else
            EXPECT_NO_THROW(TMaintFiles::SyncWorkFile(file, progress));
        EXPECT_GE(progress.Polls, 1);
        EXPECT_EQ(ReadWholeFile(file), bytes);
    }
    TMaintProgress quiet;
    EXPECT_ANY_THROW(TMaintFiles::SyncWorkFile(dir.filePath("gone.tmp"), quiet));
}

TEST(VacuumRule, MovesCompareInIntegers)
{
    const qint64 t = 1048576;
    EXPECT_TRUE(TDBMaintBM::MovesOut(1153434, t));
    EXPECT_FALSE(TDBMaintBM::MovesOut(1153433, t));
    EXPECT_TRUE(TDBMaintBM::MovesIn(943718, t));
    EXPECT_FALSE(TDBMaintBM::MovesIn(943719, t));
    EXPECT_FALSE(TDBMaintBM::MovesOut(0, 0));
}

}  // namespace
