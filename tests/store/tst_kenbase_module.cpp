// The kenbase module: opening read-write and read-only, rights, and the
// failures that leave no connection behind.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QScopeGuard>
#include <QUuid>
#include <functional>

#include "common/app/bwAppContext.h"
#include "common/blob/bwBlobRW.h"
#include "store/kenbase/tsDBUtilBM.h"
#include "store/kenbase/tsKenbaseDM.h"
#include "tst_blob_support.h"
#include "tst_kenbase_fixture.h"

// A kenbase opened read-write passes each of the four listed privilege checks even with raising
// on, takes a new node, and clearing the connection on disconnect sets the docbase pointer back to
// null.
TEST(KenbaseModule, WritableKenbaseGrantsEverything)
{
    TBaseFiles files;
    const QString file = files.Make(TBaseTemplate::Kenbase, "k.db3");
    TKenbaseDM dm;
    dm.ConnectDocbase(file, false);
    ASSERT_NE(dm.Docbase(), nullptr);
    EXPECT_FALSE(dm.IsNotebase());
    EXPECT_FALSE(dm.ReadOnly());
    // The second argument true makes CheckPriv raise on refusal, as the read-only test shows, so a
    // refused level here would throw rather than only fail the expectation; the streamed value
    // names the level.
    for (TKbPriv priv : {kpInherited, kpReadCont, kpReadAll, kpFullCtrl})
        EXPECT_TRUE(dm.CheckPriv(priv, true)) << priv;
    // The returned id is the only link to the new row, and reading its title back shows the insert
    // went through the open connection.
    const qint32 id = dm.NewKenNode(0, 100, "new", 1);
    EXPECT_EQ(dm.LoadNode2(id, "FC_TITLE").toString(), "new");
    dm.DisconnectDocbase();
    EXPECT_EQ(dm.Docbase(), nullptr);
}

// The file is made read-only for everyone and hashed, so a read-only open must work on it without
// writing, and any stray write would show in the hash.
TEST(KenbaseModule, ReadOnlyKenbaseIsUsedWithoutChangingTheFile)
{
    TStoreTexts texts;
    TBaseFiles files;
    const QString file = files.Make(TBaseTemplate::Kenbase, "k.db3");
    {
        TSQLDatabase db(file);
        db.Execute("insert into TB_KENNODE(FN_NODEID,FN_PNODEID,FN_SIBORD,FC_TITLE) values(7,0,100,'seven'),"
                   "(8,7,100,'eight')");
        // Closing the last connection folds the write-ahead log into the file.
    }
    // Closing the inner connection first matters: with no -wal file left, all rows are in the main
    // file, so the hash covers them and the read-only open has no log to apply.
    ASSERT_FALSE(QFileInfo::exists(file + "-wal"));
    QFile(file).setPermissions(QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
    const QByteArray before = TBaseFiles::Hash(file);
    {
        TKenbaseDM dm;
        dm.ConnectDocbase(file, true);
        EXPECT_TRUE(dm.ReadOnly());
        EXPECT_TRUE(dm.Docbase()->ReadOnly());
        EXPECT_TRUE(dm.CheckPriv(kpReadAll, true));
        EXPECT_TRUE(dm.CheckPriv(kpReadCont, true));
        // With raising off, full control on a read-only base is refused quietly by returning
        // false; the same check with raising on must throw the read-only text.
        EXPECT_FALSE(dm.CheckPriv(kpFullCtrl, false));
        try {
            dm.CheckPriv(kpFullCtrl, true);
            ADD_FAILURE();
        } catch (const EVerifyException& e) {
            EXPECT_EQ(e.Message(), "Current kenbase is Readonly, Requested operation is prohibited");
        }
        EXPECT_EQ(dm.LoadNode2(8, "FC_TITLE").toString(), "eight");
        // Node 8 is the only row whose parent is 7, so the count is 1; the ancestors of 8 come
        // back with 7 before 8 and with 8 itself included.
        EXPECT_EQ(dm.GetChildCount(7, false), 1);
        EXPECT_EQ(dm.GetAncestors(8, true), (QList<qint32>{7, 8}));
        // The update gets past the module and is refused by SQLite itself, so the failure is an
        // ESQLite3Exception and not a privilege error.
        EXPECT_THROW(dm.UpdateNodeInfo(8, "FC_TITLE", "changed"), ESQLite3Exception);
        dm.DisconnectDocbase();
    }
    EXPECT_EQ(TBaseFiles::Hash(file), before);
    QFile(file).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

// Each refused connect must leave the module as if never connected: no docbase and the read-only
// flag false, even where read-only was asked for.
TEST(KenbaseModule, FailedConnectLeavesNoConnection)
{
    TStoreTexts texts;
    TBaseFiles files;
    const QString notebase = files.Make(TBaseTemplate::Notebase, "n.db3");
    const QString low = files.Make(TBaseTemplate::Kenbase, "low.db3");
    {
        TSQLDatabase db(low);
        // SV.KBT below the template's version makes this kenbase one that needs an upgrade, which
        // is the failure its case expects.
        TSQLDataBaseHelper::SetCfgItem(db, "SV.KBT", "20151212");
    }
    const struct {
        QString File;
        bool ReadOnly;
        QString Failure;
    } cases[] = {
        {notebase, false, notebase + " : File format is unknown or corrupt"},
        {notebase, true, notebase + " : File format is unknown or corrupt"},
        {low, true, low + " needs to be upgraded to be used by the current version of Vellum Book."},
        {files.Path("none.db3"), false,
         QString("The file or folder [%1]  does not exists").arg(files.Path("none.db3"))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Failure.toStdString());
        TKenbaseDM dm;
        try {
            dm.ConnectDocbase(c.File, c.ReadOnly);
            ADD_FAILURE();
        } catch (const EVerifyException& e) {
            EXPECT_EQ(e.Message(), c.Failure);
        }
        EXPECT_EQ(dm.Docbase(), nullptr);
        EXPECT_FALSE(dm.ReadOnly());
    }
    // Connecting to a missing path reports it and must not create an empty database there.
    EXPECT_FALSE(QFileInfo::exists(files.Path("none.db3")));
}

// A second connect while a base is open is refused, and the first connection stays as it was: same
// pointer, same file, still read-only.
TEST(KenbaseModule, SecondConnectKeepsTheOpenBase)
{
    TBaseFiles files;
    const QString first = files.Make(TBaseTemplate::Kenbase, "a.db3");
    const QString second = files.Make(TBaseTemplate::Kenbase, "b.db3");
    TKenbaseDM dm;
    dm.ConnectDocbase(first, true);
    TSQLDatabase* open = dm.Docbase();
    try {
        dm.ConnectDocbase(second, false);
        ADD_FAILURE();
    } catch (const EVerifyException& e) {
        EXPECT_EQ(e.Message(), "Please Disconnect first");
    }
    EXPECT_EQ(dm.Docbase(), open);
    EXPECT_EQ(dm.Docbase()->FileName(), first);
    EXPECT_TRUE(dm.ReadOnly());
}

// A kenbase is a file from other people. Tables, indexes, triggers and views
// the template does not have, or has with other SQL, are refused by name
// before anything is written, whatever the name (also "sqlite_...", which
// only a hand-written schema can hold); the file stays as it was.
TEST(KenbaseModule, PlantedObjectsAreRefusedByName)
{
    TStoreTexts texts;
    using TPlant = std::function<void(TSQLDatabase&)>;
    // Turns a list of statements into a plant step that runs them in order on the open database.
    const auto sql = [](QStringList AStatements) {
        return TPlant([AStatements](TSQLDatabase& ADB) {
            for (const QString& statement : AStatements)
                ADB.Execute(statement);
        });
    };
    const struct {
        // Several names come comma-separated in the order listed, as with the fts5 table and the
        // shadow tables SQLite makes for it.
        const char* Name;  // the names the refusal gives
        TPlant Plant;
    } cases[] = {
        {"TR_PLANTED", sql({"create trigger TR_PLANTED after update on TB_KENNODE begin "
                            "insert into TB_GARBAGE(FC_TABLENAME, FC_ROWID, FC_GBGTYPE) values('x', 'y', 'z'); end"})},
        {"VW_PLANTED", sql({"create view VW_PLANTED as select * from TB_KENNODE"})},
        // A template trigger of the same name with another body.
        {"TR_BLOB_INS_WHO", sql({"drop trigger TR_BLOB_INS_WHO", "create trigger TR_BLOB_INS_WHO after insert on TB_BLOB "
                                                                 "begin delete from TB_KENNODE; end"})},
        {"SQLITE_X", [](TSQLDatabase& ADB) {
             // Planted by hand because CREATE refuses names starting with "sqlite_"; the refusal
             // gives the name in upper case, as the case name shows.
             PlantSchemaRow(ADB, "trigger", "sqlite_x", "TB_KENNODE",
                            "CREATE TRIGGER sqlite_x AFTER UPDATE ON TB_KENNODE BEGIN "
                            "DELETE FROM TB_KENNODE WHERE FN_NODEID<>NEW.FN_NODEID; END");
         }},
        {"SQLITE_V", [](TSQLDatabase& ADB) {
             PlantSchemaRow(ADB, "view", "sqlite_v", "sqlite_v", "CREATE VIEW sqlite_v AS SELECT * FROM TB_KENNODE");
         }},
        {"IX_PLANTED", sql({"create unique index IX_PLANTED on TB_KENNODE(FC_TITLE)"})},
        // The template's index of that name on other columns.
        {"IX_KENNODE_POS", sql({"drop index IX_KENNODE_POS", "create index IX_KENNODE_POS on TB_KENNODE(FC_TITLE)"})},
        {"TB_EVIL", sql({"create table TB_EVIL(X)"})},
        {"FT_EVIL, FT_EVIL_CONFIG, FT_EVIL_CONTENT, FT_EVIL_DATA, FT_EVIL_DOCSIZE, FT_EVIL_IDX",
         sql({"create virtual table FT_EVIL using fts5(X)"})},
        // A renamed title replaces (deletes) the node that had it.
        {"TB_KENNODE",
         [](TSQLDatabase& ADB) { RemakeTable(ADB, "TB_KENNODE", ", UNIQUE(FC_TITLE) ON CONFLICT REPLACE)"); }},
        {"TB_UFCFG", sql({"drop table TB_UFCFG"})},
    };
    // Each case gets its own temporary folder, so no plant carries over into the next case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TBaseFiles files;
        const QString file = files.Make(TBaseTemplate::Kenbase, "k.db3");
        {
            TSQLDatabase db(file);
            // The row gives the planted triggers and the REPLACE rule something to change, so the
            // hash check after both opens would show it if any of them had run.
            db.Execute("insert into TB_KENNODE(FN_NODEID,FN_PNODEID,FN_SIBORD,FC_TITLE) values(7,0,100,'seven')");
            c.Plant(db);
        }
        const QByteArray before = TBaseFiles::Hash(file);
        // Both modes must refuse the file with the same text and leave no connection.
        for (bool readOnly : {false, true}) {
            TKenbaseDM dm;
            try {
                dm.ConnectDocbase(file, readOnly);
                ADD_FAILURE() << "opened";
            } catch (const EVerifyException& e) {
                EXPECT_EQ(e.Message(), file + " : the base holds tables, indexes, triggers or views other than "
                                              "those this program makes (" +
                                           c.Name + ")");
            }
            EXPECT_EQ(dm.Docbase(), nullptr);
        }
        EXPECT_EQ(TBaseFiles::Hash(file), before);
    }
}

// SQLite's own objects are no foreign ones: the counters of AUTOINCREMENT
// and the statistics of ANALYZE.
TEST(KenbaseModule, SqlitesOwnObjectsPass)
{
    // SQLite's own tables pass the foreign-object check, while user-made ones are refused.
    TBaseFiles files;
    const QString file = files.Make(TBaseTemplate::Kenbase, "k.db3");
    {
        TSQLDatabase db(file);
        db.Execute("insert into TB_KENNODE(FN_NODEID,FN_PNODEID,FN_SIBORD,FC_TITLE) values(7,0,100,'seven'); ANALYZE");
        // The escape makes "_" literal, so only names starting with "sqlite_" are counted, and the
        // automatic indexes are left out; the assert pins the count at two.
        ASSERT_EQ(db.ExecuteInt64("select count(*) from sqlite_master where name like 'sqlite\\_%' escape '\\' "
                                  "and name not like 'sqlite\\_autoindex\\_%' escape '\\'"),
                  2);
    }
    TKenbaseDM dm;
    EXPECT_NO_THROW(dm.ConnectDocbase(file, false));
}

// Every connection runs defensive: even a program path that turned on
// schema writing could not rewrite the schema by hand.
TEST(KenbaseModule, ConnectionsCannotWriteTheSchemaByHand)
{
    // The connection comes straight from TSQLDatabase, not from the module.
    TBaseFiles files;
    const QString file = files.Make(TBaseTemplate::Kenbase, "k.db3");
    TSQLDatabase db(file);
    db.Execute("pragma writable_schema=ON");
    EXPECT_THROW(db.Execute("update sqlite_master set sql = sql where type = 'trigger'"), ESQLite3Exception);
}

namespace {

// Name -> bytes of every entry of a folder.
QMap<QString, QByteArray> FolderBytes(const QString& AFolder)
{
    QMap<QString, QByteArray> bytes;
    // Hidden and system entries are included so that any file a step leaves in the folder changes
    // the map.
    for (const QString& name : QDir(AFolder).entryList(QDir::Files | QDir::Hidden | QDir::System))
        bytes.insert(name, ReadWholeFile(QDir(AFolder).filePath(name)));
    return bytes;
}

// Returns the message of an EbwException, or an empty string when the step ends normally; any
// other exception passes through.
QString FailureOf(const std::function<void()>& AStep)
{
    try {
        AStep();
    } catch (const EbwException& e) {
        return e.Message();
    }
    return QString();
}

}  // namespace

// A kenbase's external folder that is a link to another base's folder is
// never used: a base opened with it is refused naming the folder, and one
// swapped for the link while open writes no blob there and its close work
// deletes nothing there. A blob file that is a link is neither read nor
// removed.
TEST(KenbaseModule, ExternalStorageThroughLinksIsNeverUsed)
{
    TStoreTexts texts;
    TFixedBlobKey key;
    // The blob writer and reader need a key provider; the guard clears it again on every way out
    // of the test.
    AppContext::SetKeyProvider(&key);
    const auto noKey = qScopeGuard([] { AppContext::SetKeyProvider(nullptr); });
    TBaseFiles files;
    const QString a = files.Make(TBaseTemplate::Kenbase, "a.db3");
    {
        TSQLDatabase db(a);
        // The test later finds the 5000-byte blob as a file in a.txs, which is where the base
        // keeps its external blob files.
        db.Execute("update TB_DBSMRY set FN_ESTHRESHOD=10 where FN_DBSID=1");
    }
    const QString other = files.Path("other.txs");
    QDir().mkpath(other);
    // A fresh braced upper-case GUID names the other base's blob file; the same name is later
    // linked into this base's folder.
    const QString guid = QUuid::createUuid().toString(QUuid::WithBraces).toUpper();
    WriteWholeFile(other + "/" + guid + ".txf", "a blob file of another base");
    const QMap<QString, QByteArray> before = FolderBytes(other);
    const QString link = files.Path("a.txs");
    const QByteArray body(5000, 'b');
    const auto writeBody = [&](TKenbaseDM& ADM) {
        TbwBlobWriter writer(ADM.Docbase(), 0, pkmNone);
        writer.Write(body.constData(), body.size());
        writer.CloseBlob();
        return writer.BlobId();
    };
    const QString refused = link + " : the external storage folder is not the base's own";
    {
        TKenbaseDM dm;
        dm.ConnectDocbase(a, false);
        // The link is made after a successful connect, so the folder must also be checked when a
        // blob is written, not only at connect.
        ASSERT_TRUE(QFile::link(other, link));
        EXPECT_EQ(FailureOf([&] { writeBody(dm); }), refused);
        dm.DisconnectDocbase();
    }
    EXPECT_EQ(FolderBytes(other), before);
    for (bool readOnly : {false, true}) {
        TKenbaseDM dm;
        // With the link in place, opening itself is refused in both modes, naming the link path.
        EXPECT_EQ(FailureOf([&] { dm.ConnectDocbase(a, readOnly); }), refused);
        EXPECT_EQ(dm.Docbase(), nullptr);
    }
    EXPECT_EQ(FolderBytes(other), before);

    // A real folder, but the blob's file is swapped for a link.
    ASSERT_TRUE(QFile::remove(link));
    TKenbaseDM dm;
    dm.ConnectDocbase(a, false);
    const qint64 id = writeBody(dm);
    const QString blobFile = QDir(link).filePath(
        TSQLDataBaseHelper::QueryValue(*dm.Docbase(), "select FG_BLOBGID from TB_BLOB where FN_BLOBID=?", {}, {id})
            .toString() + ".txf");
    ASSERT_TRUE(QFileInfo(blobFile).isFile());
    ASSERT_TRUE(QFile::remove(blobFile));
    // The blob's own file becomes a link to the other base's file, and a second link under that
    // file's name is one the base never made.
    ASSERT_TRUE(QFile::link(other + "/" + guid + ".txf", blobFile));
    ASSERT_TRUE(QFile::link(other + "/" + guid + ".txf", QDir(link).filePath(guid + ".txf")));
    // Reading through the linked blob file must fail with an EbwException; an empty message would
    // mean the read went through.
    EXPECT_FALSE(FailureOf([&] {
                     TbwBlobReader reader(dm.Docbase(), id);
                     char buf[100];
                     reader.Read(buf, sizeof buf);
                 }).isEmpty());
    // Disconnecting runs the close work; afterwards the other folder is unchanged and the extra
    // link is still a link.
    dm.DisconnectDocbase();
    EXPECT_EQ(FolderBytes(other), before);
    EXPECT_TRUE(QFileInfo(QDir(link).filePath(guid + ".txf")).isSymLink()) << "a link is left alone";
}
