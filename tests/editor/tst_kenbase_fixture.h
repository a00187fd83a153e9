#pragma once
// An open notebase with two registered kenbases of its own, "alpha" and
// "beta", and readers of the registry and of a kenbase's own record.

#include <gtest/gtest.h>

#include "common/sqlite/bwSQLite3.h"
#include "common/sqlite/bwSQLiteDb.h"
#include "store/notebase/tsDbIdentity.h"
#include "store/notebase/tsNotebaseDM.h"
#include "store/schema/tsBaseTemplate.h"
#include "support/TestSupport.h"
#include "tst_notebase_start.h"

class KenbaseFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        StartFreshNotebase(Home);
        FIdA = NB().NewKenbase(Home.FilePath(QStringLiteral("alpha.tkb")));
        FIdB = NB().NewKenbase(Home.FilePath(QStringLiteral("beta.tkb")));
    }
    void TearDown() override { TNotebaseDM::InitNoteDM(false); }

    static TNotebaseDM& NB() { return *TNotebaseDM::Instance(); }
    static TSQLDatabase& DB() { return *NB().Docbase(); }
    static void Exec(const QString& ASql, const QVariantList& AValues)
    {
        TSQLDataBaseHelper::ExecSql(DB(), ASql, {}, AValues);
    }
    // A column of a registry row.
    static QVariant Reg(qint64 AId, const char* AField)
    {
        return TSQLDataBaseHelper::QueryValue(
            DB(), QStringLiteral("select %1 from TB_DBSMRY where FN_DBSID=?").arg(QLatin1String(AField)), {}, {AId});
    }
    // A column of row 1 of a kenbase file, read through a connection of its own.
    QVariant KenbaseOwn(const QString& AFile, const char* AField)
    {
        TSQLDatabase ken(Home.FilePath(AFile), true);
        return TSQLDataBaseHelper::QueryValue(
            ken, QStringLiteral("select %1 from TB_DBSMRY where FN_DBSID=1").arg(QLatin1String(AField)));
    }
    // Registers published records of kenbase AId with these build numbers,
    // each with a package file "published<build>.kbd" of its own.
    void Publish(qint64 AId, const QList<int>& ABuilds)
    {
        const QString guid = Reg(AId, "FG_DBGUID").toString();
        for (int build : ABuilds) {
            const QString package = Home.FilePath(QStringLiteral("published%1.kbd").arg(build));
            WriteWholeFile(package, "package");
            Exec(QStringLiteral("insert into TB_DBSMRY(FC_FLAG,FG_DBGUID,FC_NAME,FG_AUTHGUID,FN_BUILDNUM,FN_KBOWNER,"
                                "FB_READONLY,FC_DBFILE) values(?,?,'published',?,?,3,1,?)"),
                 {QString::fromLatin1(SKbdFlag), guid.toLower(), guid, build, package});
        }
    }

    TTempHome Home;
    qint64 FIdA = 0;
    qint64 FIdB = 0;
};
