// A new notebase appears whole or not at all: the template, its identity
// record and the password's hash are written under another name first.

#include "store/notebase/tsNotebasePassw.h"
#include "tst_notebase_fixture.h"

namespace {

QStringList FolderEntries(const QString& ADir)
{
    QStringList names = QDir(ADir).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    names.sort();
    return names;
}

}  // namespace

TEST_F(NotebaseTest, FailedCreationLeavesNoFileAndTheNameFree)
{
    const QString folder = Path("bases");
    QDir().mkpath(folder);
    const QString file = folder + "/new.tnb";

    // The password cannot be stored after the identity record was written:
    // nothing of the new base is left.
    Module->SetPasswordIterations(0);
    EXPECT_EQ(Open(file, "secret", true).RstCode, 1);
    EXPECT_EQ(FolderEntries(folder), QStringList());
    EXPECT_EQ(Module->Docbase(), nullptr);

    // What a crash during an earlier try left is no obstacle either.
    QFile leftover(file + ".creating");
    ASSERT_TRUE(leftover.open(QIODevice::WriteOnly));
    leftover.write("half a base");
    leftover.close();
    Module->SetPasswordIterations(TestPasswIterations);
    const TOpenReply made = Open(file, "secret", true);
    ASSERT_EQ(made.RstCode, 0) << made.RstMsg.toStdString();
    Module.reset();
    EXPECT_EQ(FolderEntries(folder), QStringList{"new.tnb"});
    {
        TSQLDatabase db(file);
        EXPECT_EQ(TSQLDataBaseHelper::QueryValue(db, "select FC_NAME from TB_DBSMRY where FN_DBSID=1").toString(),
                  QString("new"));
        EXPECT_TRUE(NotebasePassw::IsStored(db));
    }

    // Made once, it opens with its password and is never made again.
    MakeModule();
    const QByteArray before = ReadWholeFile(file);
    EXPECT_EQ(Open(file, "other", true).RstCode, 1);
    EXPECT_EQ(ReadWholeFile(file), before);
    EXPECT_EQ(Open(file, "secret").RstCode, 0);
}
