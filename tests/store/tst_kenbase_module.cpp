// The kenbase module: opening read-write and read-only, rights, and the
// failures that leave no connection behind.

#include <gtest/gtest.h>

#include <QFile>

#include "common/app/bwAppContext.h"
#include "store/kenbase/tsDBUtilBM.h"
#include "store/kenbase/tsKenbaseDM.h"
#include "tst_kenbase_fixture.h"

TEST(KenbaseModule, WritableKenbaseGrantsEverything)
{
    TBaseFiles files;
    const QString file = files.Make(TBaseTemplate::Kenbase, "k.db3");
    TKenbaseDM dm;
    dm.ConnectDocbase(file, false);
    ASSERT_NE(dm.Docbase(), nullptr);
    EXPECT_FALSE(dm.IsNotebase());
    EXPECT_FALSE(dm.ReadOnly());
    for (TKbPriv priv : {kpInherited, kpReadCont, kpReadAll, kpFullCtrl})
        EXPECT_TRUE(dm.CheckPriv(priv, true)) << priv;
    const qint32 id = dm.NewKenNode(0, 100, "new", 1);
    EXPECT_EQ(dm.LoadNode2(id, "FC_TITLE").toString(), "new");
    dm.DisconnectDocbase();
    EXPECT_EQ(dm.Docbase(), nullptr);
}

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
        EXPECT_FALSE(dm.CheckPriv(kpFullCtrl, false));
        try {
            dm.CheckPriv(kpFullCtrl, true);
            ADD_FAILURE();
        } catch (const EVerifyException& e) {
            EXPECT_EQ(e.Message(), "Current kenbase is Readonly, Requested operation is prohibited");
        }
        EXPECT_EQ(dm.LoadNode2(8, "FC_TITLE").toString(), "eight");
        EXPECT_EQ(dm.GetChildCount(7, false), 1);
        EXPECT_EQ(dm.GetAncestors(8, true), (QList<qint32>{7, 8}));
        EXPECT_THROW(dm.UpdateNodeInfo(8, "FC_TITLE", "changed"), ESQLite3Exception);
        dm.DisconnectDocbase();
    }
    EXPECT_EQ(TBaseFiles::Hash(file), before);
    QFile(file).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

TEST(KenbaseModule, FailedConnectLeavesNoConnection)
{
    TStoreTexts texts;
    TBaseFiles files;
    const QString notebase = files.Make(TBaseTemplate::Notebase, "n.db3");
    const QString low = files.Make(TBaseTemplate::Kenbase, "low.db3");
    {
        TSQLDatabase db(low);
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
    EXPECT_FALSE(QFileInfo::exists(files.Path("none.db3")));
}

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
