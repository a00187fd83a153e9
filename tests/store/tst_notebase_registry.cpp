// The kenbase registry and the open kenbases: registering (once only), new
// kenbases, syncing the registry row, opening registered kenbases on demand.

#include "common/blob/bwBlobRW.h"
#include "tst_notebase_fixture.h"

#include <QDir>
#include <QFile>

#include "common/app/bwAppContext.h"
#include "store/kenbase/tsKenbaseDM.h"

using namespace TSQLDataBaseHelper;

namespace {

// select * returns every column in id order, so comparing it before and after an operation shows
// whether a refused call changed anything.
QVariantList RegistryRows(TSQLDatabase& ADB)
{
    return QueryVariant(ADB, "select * from TB_DBSMRY order by FN_DBSID", {}, {}, qsAllRows).toList();
}

// Returns five registry columns of one row; tests read them as indices 0 to 4 in this order.
QVariantList RegRow(TSQLDatabase& ADB, qint64 AId)
{
    return QueryVariant(ADB, "select FG_DBGUID,FC_DBFILE,FN_KBOWNER,FB_READONLY,FG_VERGUID from TB_DBSMRY "
                             "where FN_DBSID=?",
                        {}, {AId}, qsFirstRow)
        .toList();
}

// Opens the file only long enough to read its database GUID in DbGuidStr's text form; the
// connection closes on return.
QString KbGuid(const QString& AFile)
{
    TSQLDatabase db(AFile);
    return DbGuidStr(db);
}

}  // namespace

TEST_F(NotebaseTest, RegisteringAKenbaseTwiceIsRefusedAndLeavesTheRegistry)
{
    NewNotebase();
    TSQLDatabase& nb = *Module->Docbase();
    // The file sits in a subfolder; the registry keeps its path relative, as checked below.
    const QString kb = MakeKenbaseFile(Path("sub/theirs.tkb"));
    // The second argument sets the read-only flag, read back as FB_READONLY; the id is above 1
    // because row 1 is the notebase's own identity.
    const qint64 id = Module->RegisterKenbase(kb, true);
    EXPECT_GT(id, 1);
    const QVariantList row = RegRow(nb, id);
    EXPECT_EQ(row[0].toString(), KbGuid(kb));
    // Separators are normalised because the stored path may use the platform's native ones.
    EXPECT_EQ(QDir::fromNativeSeparators(row[1].toString()), "sub/theirs.tkb");
    EXPECT_EQ(row[2].toLongLong(), 1);  // someone else's
    EXPECT_TRUE(row[3].toBool());
    // Registered read-only, it opens read-only.
    TDocbaseDM* opened = Module->PrepDocbase(QUuid::fromString(row[0].toString()));
    EXPECT_TRUE(opened->ReadOnly());
    EXPECT_FALSE(opened->CheckPriv(kpFullCtrl, false));

    // The copy keeps the same database GUID; only its version number and version GUID are changed.
    QFile::copy(kb, Path("copy.tkb"));
    {
        // Same GUID in another version of the file.
        TSQLDatabase copy(Path("copy.tkb"));
        copy.Execute("update TB_DBSMRY set FN_VERSION=312, FG_VERGUID='" +
                     DbGuidText(QUuid::createUuid()) + "' where FN_DBSID=1");
    }
    const QVariantList before = RegistryRows(nb);
    // Both the registered file and the altered copy are refused with the same message, which names
    // the version already registered.
    for (const QString& file : {kb, Path("copy.tkb")}) {
        try {
            Module->RegisterKenbase(file, false);
            ADD_FAILURE() << file.toStdString();
        } catch (const EVerifyException& e) {
            EXPECT_EQ(e.Message(), "You had registered a version of this kenbase, \r\nyou must unregister the exists "
                                   "version before you can register a new copy\r\n  existing version:  theirs , v1.00");
        }
    }
    // A refused registration leaves every registry row unchanged and no transaction open.
    EXPECT_EQ(RegistryRows(nb), before);
    EXPECT_FALSE(nb.TransactionActive());
}

// Registry rows are matched by their version GUID: a kenbase carrying the
// version GUID of another row must not rewrite that row.
TEST_F(NotebaseTest, AKenbaseWithTheVersionGuidOfAnotherRowIsRefusedAndTheRowStays)
{
    NewNotebase();
    TSQLDatabase& nb = *Module->Docbase();
    // Registers an own kenbase; its row id is kept in own.
    const qint64 own = Module->NewKenbase(Path("k.tkb"));
    const QString release = DbGuidText(QUuid::createUuid());
    // Adds a second row for the same kenbase GUID with a new version GUID, flag KBD@BRWTS and
    // owner 3, the shape SyncDBSumary gives a ddKbd2Tnb row in another test.
    nb.Execute("insert into TB_DBSMRY(FC_FLAG,FG_DBGUID,FG_VERGUID,FG_AUTHGUID,FC_NAME,FN_VERSION,FN_KBOWNER,"
               "FB_READONLY) select 'KBD@BRWTS',FG_DBGUID,'" + release + "',FG_AUTHGUID,'k',100,3,1 from TB_DBSMRY "
               "where FN_DBSID=" +
               QString::number(own));
    // Reads FG_VERGUID of the first row matching the given where clause.
    const auto verGuidOf = [&](const char* AWhere) {
        return QueryValue(nb, QStringLiteral("select FG_VERGUID from TB_DBSMRY where %1").arg(QLatin1String(AWhere)))
            .toString();
    };
    // Four version GUIDs already in use: the notebase's, the own kenbase row's, the added row's,
    // and that last one in lower case, so case alone is no way round the check.
    const QStringList taken{verGuidOf("FN_DBSID=1"), verGuidOf("FN_KBOWNER=2"), release, release.toLower()};
    const QVariantList before = RegistryRows(nb);
    int n = 0;
    for (const QString& verGuid : taken) {
        SCOPED_TRACE(verGuid.toStdString());
        // A new file for each case, v1.tkb to v4.tkb, whose version GUID is then overwritten with
        // the taken one.
        const QString file = MakeKenbaseFile(Path(QStringLiteral("v%1.tkb").arg(++n)));
        {
            TSQLDatabase db(file);
            ExecSql(db, "update TB_DBSMRY set FG_VERGUID=? where FN_DBSID=1", {}, {verGuid});
        }
        try {
            Module->RegisterKenbase(file, false);
            ADD_FAILURE() << "registered";
        } catch (const EVerifyException& e) {
            // Only the start of the message is fixed; the rest names the row already holding that
            // version identity.
            EXPECT_TRUE(e.Message().startsWith(file + " carries the version identity of")) << e.Message().toStdString();
        }
        EXPECT_EQ(RegistryRows(nb), before);
    }
    // Its own registration is renewed as before.
    TKenbaseDM kb;
    kb.ConnectDocbase(Path("k.tkb"), false);
    // The real kenbase still syncs, and its row moves to an id greater than own.
    EXPECT_GT(Module->SyncDBSumary(*kb.Docbase(), ddTkb2Tnb), own);
}

TEST_F(NotebaseTest, OnlyAKenbaseFileIsRegistered)
{
    NewNotebase();
    // Built like a kenbase file but carrying the notebase flag TNB@BRWTS, so it is refused as an
    // invalid kenbase.
    const QString notKb = MakeKenbaseFile(Path("odd.tkb"), QUuid::createUuid(), "TNB@BRWTS");
    const QVariantList before = RegistryRows(*Module->Docbase());
    try {
        Module->RegisterKenbase(notKb, false);
        ADD_FAILURE();
    } catch (const EVerifyException& e) {
        EXPECT_EQ(e.Message(), "Kenbase file is Invalid!");
    }
    // The notebase file made by NewNotebase is refused too, and neither attempt touches the
    // registry.
    EXPECT_THROW(Module->RegisterKenbase(Path("nb.tnb"), false), EVerifyException);
    EXPECT_EQ(RegistryRows(*Module->Docbase()), before);
}

TEST_F(NotebaseTest, NewKenbaseIsOwnAndOpensOnDemand)
{
    NewNotebase();
    TSQLDatabase& nb = *Module->Docbase();
    const QString file = Path("MyKenbase.tkb");
    // Returns the registry id; the row shows owner 2, the bare file name, and a writable flag.
    const qint64 id = Module->NewKenbase(file);
    const QVariantList row = RegRow(nb, id);
    EXPECT_EQ(row[2].toLongLong(), 2);  // own
    EXPECT_EQ(row[1].toString(), "MyKenbase.tkb");
    EXPECT_FALSE(row[3].toBool());
    {
        // The new file's own identity row: flag TKB@BRWTS, author equal to the user identity, and
        // owner 2.
        TSQLDatabase kb(file);
        EXPECT_EQ(QueryValue(kb, "select FC_FLAG from TB_DBSMRY where FN_DBSID=1").toString(), "TKB@BRWTS");
        EXPECT_EQ(QUuid::fromString(QueryValue(kb, "select FG_AUTHGUID from TB_DBSMRY where FN_DBSID=1").toString()),
                  Module->UserIdentity());
        EXPECT_EQ(QueryValue(kb, "select FN_KBOWNER from TB_DBSMRY where FN_DBSID=1").toLongLong(), 2);
    }
    // A failed registration takes the new file away again.
    nb.Execute("create trigger TR_REFUSE before insert on TB_DBSMRY begin select raise(abort, 'refused'); end");
    const QVariantList before = RegistryRows(nb);
    EXPECT_THROW(Module->NewKenbase(Path("refused.tkb")), EbwException);
    EXPECT_FALSE(QFileInfo::exists(Path("refused.tkb")));
    EXPECT_EQ(RegistryRows(nb), before);
    EXPECT_FALSE(nb.TransactionActive());
    nb.Execute("drop trigger TR_REFUSE");
    // An existing file is never overwritten.
    EXPECT_THROW(Module->NewKenbase(file), EbwException);
    EXPECT_TRUE(QFileInfo::exists(file));

    const QUuid guid = QUuid::fromString(row[0].toString());
    // PrepDocbase opens the kenbase once and returns the same object on the second call; Kenbases
    // lists the notebase module first.
    TDocbaseDM* kb = Module->PrepDocbase(guid);
    ASSERT_NE(kb, nullptr);
    EXPECT_EQ(Module->PrepDocbase(guid), kb);
    EXPECT_EQ(Module->Kenbases(), (QList<TDocbaseDM*>{Module.get(), kb}));
    // FindDocbase matches a GUID whatever its case, finds the notebase by its own GUID, and
    // matches a path after resolving "sub/.."; an unregistered path gives null.
    EXPECT_EQ(Module->FindDocbase(QUuid::fromString(row[0].toString().toLower())), kb);
    EXPECT_EQ(Module->FindDocbase(Module->DBGuid()), Module.get());
    EXPECT_EQ(Module->FindDocbase(Path("sub/../MyKenbase.tkb")), kb);
    EXPECT_EQ(Module->FindDocbase(Path("other.tkb")), nullptr);
    // FindDatabase is checked with the module set as the app's notebase, then cleared so later
    // tests do not see it.
    AppContext::SetNotebaseDM(Module.get());
    EXPECT_EQ(AppContext::FindDatabase(guid), kb->Docbase());
    EXPECT_EQ(AppContext::FindDatabase(QUuid::createUuid()), nullptr);
    AppContext::SetNotebaseDM(nullptr);

    // There is no host node until a link node for the GUID exists; then it is that node.
    EXPECT_EQ(Module->GetHostNode(guid), 0);
    const qint32 anchor = Module->NewLinkNode(0, 100, "anchor", guid, 0);
    EXPECT_EQ(Module->GetHostNode(guid), anchor);

    // After UnprepDocbase the kenbase is gone from Kenbases and from FindDocbase.
    Module->UnprepDocbase(kb);
    EXPECT_EQ(Module->Kenbases().size(), 1);
    EXPECT_EQ(Module->FindDocbase(guid), nullptr);
}

TEST_F(NotebaseTest, KenbaseAnchorLoadsTheKenbaseRootNodes)
{
    NewNotebase();
    const qint64 id = Module->NewKenbase(Path("k.tkb"));
    const QUuid guid = QUuid::fromString(RegRow(*Module->Docbase(), id)[0].toString());
    TDocbaseDM* kb = Module->PrepDocbase(guid);
    // Two root nodes are made inside the kenbase itself.
    kb->NewKenNode(0, 100, "first", 1);
    kb->NewKenNode(0, 200, "second", 1);
    Module->NewLinkNode(0, 100, "anchor", guid, 0);

    TPlainNodeTree tree;
    // Loads the notebase roots and keeps the node of type ntKbAnch, the last one if there are
    // several.
    Module->LoadChildNode(tree, nullptr, 0);
    TTreeNodeRef anchorNode = nullptr;
    for (TTreeNodeRef node : tree.Children(nullptr))
        if (tree.NodeData(node)->FNodeType == ntKbAnch)
            anchorNode = node;
    ASSERT_NE(anchorNode, nullptr);
    const int kbRoots = kb->GetChildCount(0, false);
    // Loading under the anchor returns the kenbase's own root count and adds exactly those nodes,
    // each owned by kb.
    EXPECT_EQ(Module->LoadChildNode(tree, anchorNode, tree.NodeData(anchorNode)->FNodeID), kbRoots);
    const QList<TTreeNodeRef> roots = tree.Children(anchorNode);
    ASSERT_EQ(roots.size(), kbRoots);
    QStringList titles;
    for (TTreeNodeRef node : roots) {
        titles.append(tree.NodeData(node)->FTitle);
        EXPECT_EQ(tree.NodeData(node)->FOwnerDBDM, kb);
    }
    EXPECT_TRUE(titles.contains("first") && titles.contains("second")) << titles.join(',').toStdString();
}

TEST_F(NotebaseTest, SyncOfAnOwnKenbaseKeepsOneRowWithANewIdEachTime)
{
    NewNotebase();
    TSQLDatabase& nb = *Module->Docbase();
    const qint64 first = Module->NewKenbase(Path("k.tkb"));
    TKenbaseDM kb;
    kb.ConnectDocbase(Path("k.tkb"), false);
    // Each sync returns a larger id while only one row above id 1 remains, so the row is replaced
    // under a new id each time.
    const qint64 second = Module->SyncDBSumary(*kb.Docbase(), ddTkb2Tnb, Path("k.tkb"));
    const qint64 third = Module->SyncDBSumary(*kb.Docbase(), ddTkb2Tnb);
    EXPECT_GT(second, first);
    EXPECT_GT(third, second);
    EXPECT_EQ(QueryValue(nb, "select count(*) from TB_DBSMRY where FN_DBSID>1").toLongLong(), 1);
    // A sync without a file name keeps the registry's file and read-only flag.
    EXPECT_EQ(RegRow(nb, third)[1].toString(), "k.tkb");
    EXPECT_EQ(RegRow(nb, third)[2].toLongLong(), 2);
    // The flag is set directly in the registry; the next sync keeps it.
    nb.Execute("update TB_DBSMRY set FB_READONLY=1 where FN_DBSID=" + QString::number(third));
    const qint64 fourth = Module->SyncDBSumary(*kb.Docbase(), ddTkb2Tnb);
    EXPECT_TRUE(RegRow(nb, fourth)[3].toBool());
    EXPECT_EQ(RegRow(nb, fourth)[1].toString(), "k.tkb");

    // A published record of the same kenbase is its own kind of row.
    kb.Docbase()->Execute("update TB_DBSMRY set FC_NAME='renamed' where FN_DBSID=1");
    // After a rename in the kenbase, a ddKbd2Tnb sync makes its own row with flag KBD@BRWTS, owner
    // 3 and the new name.
    const qint64 pub = Module->SyncDBSumary(*kb.Docbase(), ddKbd2Tnb);
    EXPECT_EQ(QueryValue(nb, "select FC_FLAG||'/'||FN_KBOWNER||'/'||FC_NAME from TB_DBSMRY where FN_DBSID=?", {}, {pub})
                  .toString(),
              "KBD@BRWTS/3/renamed");
    // And back into the kenbase's own row.
    nb.Execute("update TB_DBSMRY set FC_REMARK='note' where FN_DBSID=" + QString::number(pub));
    EXPECT_EQ(Module->SyncDBSumary(*kb.Docbase(), ddTnb2Tkb), 1);
    EXPECT_EQ(QueryValue(*kb.Docbase(), "select FC_REMARK||'/'||FN_KBOWNER from TB_DBSMRY where FN_DBSID=1").toString(),
              "note/2");
}

TEST_F(NotebaseTest, PrepDocbaseFailures)
{
    NewNotebase();
    TSQLDatabase& nb = *Module->Docbase();
    const QUuid unknown = QUuid::createUuid();
    // Registered writable; its GUID is read back from its row.
    const qint64 id = Module->RegisterKenbase(MakeKenbaseFile(Path("k.tkb")), false);
    const QUuid guid = QUuid::fromString(RegRow(nb, id)[0].toString());

    // Returns the exception message, or "no failure" if PrepDocbase did not throw.
    const auto failure = [&](const QUuid& AGuid) {
        try {
            Module->PrepDocbase(AGuid);
        } catch (const EbwException& e) {
            return e.Message();
        }
        return QStringLiteral("no failure");
    };
    // An unregistered GUID names the GUID in the message.
    EXPECT_EQ(failure(unknown), "Can't find the reg info of this kenbase: DBID=" + DbGuidText(unknown));

    // A version GUID that no longer matches the file is refused.
    nb.Execute("update TB_DBSMRY set FG_VERGUID='" + DbGuidText(QUuid::createUuid()) + "' where FN_DBSID=" +
               QString::number(id));
    EXPECT_EQ(failure(guid), "The reg info does NOT match with the KenBase file");

    nb.Execute("update TB_DBSMRY set FC_DBFILE='gone.tkb' where FN_DBSID=" + QString::number(id));
    // The message shows the full path, so the stored name is resolved against the test folder.
    EXPECT_EQ(failure(guid), "The file or folder [" + Path("gone.tkb") + "]  does not exists");

    // A null file name gives its own message naming the GUID.
    nb.Execute("update TB_DBSMRY set FC_DBFILE=NULL where FN_DBSID=" + QString::number(id));
    EXPECT_EQ(failure(guid), "Can't find the data file of the selected kenbase: " + DbGuidText(guid));
    // After all four failures nothing was opened, and the app context finds no database for the
    // GUID.
    EXPECT_EQ(Module->Kenbases().size(), 1);
    EXPECT_EQ(AppContext::FindDatabase(guid), nullptr);
}

TEST_F(NotebaseTest, ClosingFreesEveryKenbase)
{
    NewNotebase();
    const qint64 id = Module->NewKenbase(Path("k.tkb"));
    const QUuid guid = QUuid::fromString(RegRow(*Module->Docbase(), id)[0].toString());
    // QPointer turns null once kb is deleted; destroying the module deletes it.
    QPointer<TDocbaseDM> kb = Module->PrepDocbase(guid);
    ASSERT_TRUE(kb);
    Module.reset();
    EXPECT_FALSE(kb);
    EXPECT_EQ(AppContext::MainDB(), nullptr);
    // Both the main database and the ComResDB entry are cleared.
    EXPECT_EQ(AppContext::ComResDB(), nullptr);
    // Closed cleanly: the write-ahead logs are folded in and gone.
    EXPECT_FALSE(QFileInfo::exists(Path("k.tkb-wal")));
    EXPECT_FALSE(QFileInfo::exists(Path("nb.tnb-wal")));
}

TEST_F(NotebaseTest, SyncCopiesTheBriefIntoTheRegistryRowsOwnBlob)
{
    NewNotebase();
    TSQLDatabase& nb = *Module->Docbase();
    Module->NewKenbase(Path("k.tkb"));
    TKenbaseDM kb;
    kb.ConnectDocbase(Path("k.tkb"), false);
    TSQLDatabase& kdb = *kb.Docbase();
    {
        // Writes a 9-byte blob in the kenbase and points its FN_BRIEF at it.
        TbwBlobWriter w(&kdb, 0, pkmNone);
        w.Write("the brief", 9);
        w.CloseBlob();
        kdb.Execute("update TB_DBSMRY set FN_BRIEF=" + QString::number(w.BlobId()) + " where FN_DBSID=1");
    }
    // Reads a registry row's brief blob in the notebase: up to 32 bytes of content and the blob's
    // FC_OWNER field.
    auto briefOf = [&](qint64 ARegId) {
        const qint64 blob = QueryValue(nb, "select FN_BRIEF from TB_DBSMRY where FN_DBSID=?", {}, {ARegId}).toLongLong();
        TbwBlobReader r(&nb, blob);
        char buf[32] = {};
        const qint64 n = r.Read(buf, sizeof buf);
        return QStringList{QString::fromLatin1(buf, int(n)), r.OptField().FC_OWNER.toString()};
    };
    // The first sync gives the notebase its own copy, owned by TB_DBSMRY.<id>.FN_BRIEF.
    const qint64 first = Module->SyncDBSumary(kdb, ddTkb2Tnb, Path("k.tkb"));
    EXPECT_EQ(briefOf(first), (QStringList{"the brief", QStringLiteral("TB_DBSMRY.%1.FN_BRIEF").arg(first)}));
    const qint64 blobs = QueryValue(nb, "select count(*) from TB_BLOB").toLongLong();

    // Syncing again moves the row to a new id and updates the same blob.
    const qint64 second = Module->SyncDBSumary(kdb, ddTkb2Tnb);
    // The owner key follows the new id while the blob count stays the same, so the existing blob
    // is reused.
    EXPECT_EQ(briefOf(second), (QStringList{"the brief", QStringLiteral("TB_DBSMRY.%1.FN_BRIEF").arg(second)}));
    EXPECT_EQ(QueryValue(nb, "select count(*) from TB_BLOB").toLongLong(), blobs);
    // After the sync the row's FN_RELNOTE is 0.
    EXPECT_EQ(QueryValue(nb, "select FN_RELNOTE from TB_DBSMRY where FN_DBSID=?", {}, {second}).toLongLong(), 0);
}
