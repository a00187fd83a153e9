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

// The nodes a new base takes from its template (the welcome node, and in a
// notebase the temporary room and the recycle bin) are dated by the base's
// creation, not by the build of the template, and leave the journal alone.
TEST_F(NotebaseTest, TemplateNodesOfANewBaseAreDatedByItsCreation)
{
    const QString before = QDateTime::currentDateTimeUtc().toString("yyyy-MM-dd hh:mm:ss");
    const QString nbFile = NewNotebase();
    const QString kbFile = Path("kb.tkb");
    ASSERT_GT(Module->NewKenbase(kbFile), 0);
    const struct {
        const char* What;
        QString File;
        QStringList Nodes;
    } cases[] = {{"notebase", nbFile, {"-95", "-90", "-1"}}, {"kenbase", kbFile, {"-1"}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        TSQLDatabase db(c.File);
        QStringList dated;
        TSQLDataBaseHelper::IterData(
            db, "select FN_NODEID from TB_KENNODE where FN_NODEID<0 and FD_CREATION>=? and FD_UPDATION>=? "
                "and FN_ALTVER=1 order by FN_NODEID",
            [&](TSQLRequest& ARequest, bool&) { dated << ARequest.ColumnText(0); }, {before, before});
        EXPECT_EQ(dated, c.Nodes);
        EXPECT_EQ(TSQLDataBaseHelper::QueryValue(db, "select count(*) from TB_ALTVER where FC_OWNER like 'TB_KENNODE.%'")
                      .toInt(),
                  0);
    }
}
