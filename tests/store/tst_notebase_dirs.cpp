// User folders, default file names, usage rows and the cut-node mark.

#include "tst_notebase_fixture.h"

#include <QDir>

#include "common/base/bwAppPaths.h"
#include "common/base/bwLogger.h"

using namespace TSQLDataBaseHelper;

// Each user folder is derived from the open notebase's folder, or from USR.UserDataDir once that
// is set; asking for udKbRel makes that folder, and udExtTempFldr raises EbwException.
TEST_F(NotebaseTest, UserFoldersFollowTheNotebase)
{
    // Before a notebase is open the program folder is the base.
    EXPECT_EQ(Module->GetUserDir(udUserData), QDir::cleanPath(ProgramFolder()));
    const QString file = NewNotebase("data/nb.tnb");
    const QString folder = QFileInfo(file).absolutePath();
    EXPECT_EQ(Module->GetUserDir(udUserData), folder);
    EXPECT_EQ(Module->GetUserDir(udKbRel), folder + "/KBRel");
    EXPECT_TRUE(QFileInfo(folder + "/KBRel").isDir());
    EXPECT_EQ(Module->GetUserDir(udLang), folder + "/Lang");
    EXPECT_THROW(Module->GetUserDir(udExtTempFldr), EbwException);

    TSQLDatabase& nb = *Module->Docbase();
    SetCfgItem(nb, "USR.UserDataDir", Path("mine"));
    // A configured folder that does not exist yet raises EVerifyException; once it is created, the
    // next call returns a folder under it.
    EXPECT_THROW(Module->GetUserDir(udUserData), EVerifyException);
    QDir().mkpath(Path("mine"));
    EXPECT_EQ(Module->GetUserDir(udKbRel), Path("mine") + "/KBRel");

    // A bare name gets the extension and the udKbRel folder, an existing extension is kept
    // whatever its case, and a path with a folder keeps that folder and only gains the extension.
    EXPECT_EQ(Module->NormBwFilename("a", ".tkb", udKbRel), Path("mine") + "/KBRel/a.tkb");
    EXPECT_EQ(Module->NormBwFilename("b.TKB", ".tkb", udKbRel), Path("mine") + "/KBRel/b.TKB");
    EXPECT_EQ(Module->NormBwFilename(Path("x/c"), ".tkb", udKbRel), Path("x/c") + ".tkb");

    WriteWholeFile(Path("mine/MyNotebase.tnb"), "x");
    WriteWholeFile(Path("mine/MyNotebase1.tnb"), "x");
    // MyNotebase and MyNotebase1 are taken, so the first free numbered name is MyNotebase2; no
    // kenbase file exists, so the plain kenbase name is given.
    EXPECT_EQ(Module->DefDocbaseName(true), Path("mine") + "/MyNotebase2.tnb");
    EXPECT_EQ(Module->DefDocbaseName(false), Path("mine") + "/MyKenbase.tkb");
}

TEST_F(NotebaseTest, BackupFolderIsEmptyWhenUnsetOrMissing)
{
    NewNotebase();
    TSQLDatabase& nb = *Module->Docbase();
    // The template's "?" names no folder.
    EXPECT_EQ(Module->GetUserDir(udBackup), "");
    EXPECT_TRUE(ReadWholeFile(logger()->LogFileName()).contains("指定的默认备份目录(?)不存在"));
    SetCfgItem(nb, "USR.BackupDir", "");
    EXPECT_EQ(Module->GetUserDir(udBackup), "");
    // Cleaning the path drops the trailing slash.
    SetCfgItem(nb, "USR.BackupDir", Home.Path() + "/");
    EXPECT_EQ(Module->GetUserDir(udBackup), QDir::cleanPath(Home.Path()));
}

TEST_F(NotebaseTest, UsageRowIsMadeOnce)
{
    NewNotebase();
    const QUuid base = QUuid::createUuid();
    const qint64 id = Module->PrepKenUsage(DbGuidText(base), 7);
    EXPECT_GT(id, 0);
    // The GUID text matches regardless of case, so the lowercase form finds the same row; the
    // second argument 8 makes a new row, two in all.
    EXPECT_EQ(Module->PrepKenUsage(DbGuidText(base).toLower(), 7), id);
    EXPECT_NE(Module->PrepKenUsage(DbGuidText(base), 8), id);
    EXPECT_EQ(QueryValue(*Module->Docbase(), "select count(*) from TB_KENUSAGE").toLongLong(), 2);
}

TEST_F(NotebaseTest, OnlyACutNodeIsRemembered)
{
    const QUuid base = QUuid::createUuid();
    TNodeClipRecord record;
    record.BaseGuid = base;
    record.NodeId = 42;
    record.Title = "t";
    struct TCase {
        TNodeCopyMode Mode;
        quint32 Expected;
    } cases[] = {{ncmCutNode, UniNodeId(base, 42)}, {ncmCopyNode, 0}, {ncmCopyLink, 0}, {ncmContent, 0}};
    // Each round first clears the clipboard and sets a cut record, so a mark exists before the
    // tested mode replaces it.
    for (const TCase& c : cases) {
        Module->NodeClipboardChanged(QByteArray());
        record.Mode = ncmCutNode;
        Module->NodeClipboardChanged(record.Encode());
        ASSERT_NE(Module->CutNodeId(), 0u);
        record.Mode = c.Mode;
        Module->NodeClipboardChanged(record.Encode());
        EXPECT_EQ(Module->CutNodeId(), c.Expected) << int(c.Mode);
    }
    // A record truncated to its first 100 bytes also leaves no mark.
    Module->NodeClipboardChanged(record.Encode().left(100));
    EXPECT_EQ(Module->CutNodeId(), 0u);
}
