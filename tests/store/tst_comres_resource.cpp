// The common-resources database and the upgrade scripts are built into the
// program: the database packed as the resource TsComRes, the scripts as plain
// resources under ":/upgrade".

#include "ComResProbe.h"

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include "common/base/bwAppPaths.h"
#include "common/codec/AbLZMA.h"
#include "support/TestSupport.h"

namespace {

// Returns the resource's bytes, or an empty array when the path cannot be opened, so a missing
// script shows up as a text mismatch against its stored value rather than stopping the test.
QByteArray resourceText(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(ComResResource, MissingDatabaseIsMadeFromTheResource)
{
    // kBuiltComResDb is null when the build has no common-resources database, and then the test is
    // skipped.
    if (!kBuiltComResDb)
        GTEST_SKIP() << "the common-resources database is not part of this build";
    TTempHome home;
    const QString file = ProgramFilePath("TsComRes.db3");
    ASSERT_FALSE(QFileInfo::exists(file));

    // Packed with its real size, so reading it back needs no outside record.
    QFile res(BwzResPath("TsComRes"));
    ASSERT_TRUE(res.open(QIODevice::ReadOnly));
    const QByteArray header = res.read(LzmaHeaderSize);
    // The size field follows the LZMA property bytes in the header and is read little-endian;
    // matching it against the built file's size shows that the packer recorded the uncompressed
    // length.
    const qint32 size = qFromLittleEndian<qint32>(header.constData() + LzmaPropsSize);
    EXPECT_EQ(size, QFileInfo(QString::fromUtf8(kBuiltComResDb)).size());

    BwzResToFile("TsComRes", file);
    ASSERT_TRUE(QFileInfo::exists(file));
    EXPECT_EQ(ReadWholeFile(file), ReadWholeFile(QString::fromUtf8(kBuiltComResDb)));

    SqliteProbe db;
    ASSERT_TRUE(db.open(file));
    // Each query reads a known value from the unpacked file, which confirms that it opens as a
    // real SQLite database and not just a byte copy.
    EXPECT_EQ(db.scalar("select FC_VALUE from TB_SYSCONF where FC_NAME = 'SV.ComRes'").toString(), "20160424");
    EXPECT_EQ(db.scalar("select FC_FLAG from TB_DBSMRY where FN_DBSID = 1").toString(), "JCR@BRWTS");
    EXPECT_EQ(db.count("select count(*) from TB_INIT3500"), 3500);
    EXPECT_EQ(db.scalar("select FC_TEXT from VW_CURRTEXT where FN_PINFOID = 403 and FC_NAME = 'AppTitle'").toString(),
              "Tessel Vellumbook");
    // The made file is a normal database that takes writes.
    EXPECT_TRUE(db.exec("update TB_SYSCONF set FC_VALUE = '2052' where FC_NAME = 'USR.CurTrans'"));
    // Once USR.CurTrans is set to 2052, the same view returns the Chinese title, so VW_CURRTEXT
    // follows the current-language setting.
    EXPECT_EQ(db.scalar("select FC_TEXT from VW_CURRTEXT where FN_PINFOID = 403 and FC_NAME = 'AppTitle'").toString(),
              "Tessel 羊皮书");
}

TEST(ComResResource, UpgradeScriptsAreBuiltIntoTheProgram)
{
    if (!kBuiltComResDb)
        GTEST_SKIP() << "the common-resources database is not part of this build";
    SqliteProbe db;
    ASSERT_TRUE(db.open(QString::fromUtf8(kBuiltComResDb)));
    const auto items = db.rows("select FC_NAME, FC_VALUE from TB_SYSCONF where FC_NAME like 'US.%'");
    ASSERT_EQ(items.size(), 36u);
    for (const auto& item : items) {
        const QString name = item[0].toString();
        EXPECT_EQ(QString::fromUtf8(resourceText(":/upgrade/" + name + ".sql")), item[1].toString())
            << name.toStdString();
    }
    // This counts the .sql files under ":/upgrade" independently of the stored items, so a
    // resource with no matching US.% item is caught as well.
    int embedded = 0;
    for (QDirIterator it(":/upgrade", {"*.sql"}); it.hasNext(); it.next())
        ++embedded;
    EXPECT_EQ(embedded, 36);
}

} // namespace
