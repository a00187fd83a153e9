// The guard's statement and blob holders over a real base.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include "common/util/bwGuard.h"
#include "tst_blob_support.h"

namespace {

// Counts the statements the connection still holds unfinalised, walking sqlite3_next_stmt from
// null until it answers null.
int openStatements(TSQLDatabase& ADB)
{
    int n = 0;
    for (sqlite3_stmt* s = sqlite3_next_stmt(ADB.Handle(), nullptr); s; s = sqlite3_next_stmt(ADB.Handle(), s))
        ++n;
    return n;
}

TEST_F(BlobTest, GuardedStatementsAreFinalised)
{
    TBlobBase base;
    {
        TbwGuard guard;
        // The %s takes the listed table name; the request belongs to the guard, so the test never
        // finalises it.
        TSQLRequest* req = guard.NewRequest(&base.DB(), QStringLiteral("select count(*) from %s"),
                                            {QStringLiteral("TB_KENNODE")});
        ASSERT_EQ(req->Step(), SQLITE_ROW_RESULT);
        auto* adopted = new TSQLRequest;
        adopted->Prepare(base.DB(), QStringLiteral("select 1"));
        // GuardReq hands the guard a request made outside it, so both statements count here and
        // both are gone once the guard's scope ends.
        guard.GuardReq(adopted);
        EXPECT_EQ(openStatements(base.DB()), 2);
    }
    EXPECT_EQ(openStatements(base.DB()), 0);

    // A statement that does not prepare raises; what the guard held is still freed.
    try {
        TbwGuard guard;
        guard.NewRequest(&base.DB(), QStringLiteral("select 1"));
        // This one fails to prepare and raises; the first request, already prepared, must still be
        // finalised as the guard unwinds, which the count below checks.
        guard.NewRequest(&base.DB(), QStringLiteral("select nothing from nowhere"));
        FAIL();
    } catch (const ESQLite3Exception&) {
    }
    EXPECT_EQ(openStatements(base.DB()), 0);

    try {
        TbwGuard guard;
        // A null base is refused before any statement is made, with the message checked below.
        guard.NewRequest(nullptr, QStringLiteral("select 1"));
        FAIL();
    } catch (const EVerifyException& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("FMainDB is nil!"));
    }
}

// Storing unless unwinding: tst_stream_rules.cpp.
TEST_F(BlobTest, GuardedBlobWriterAndReader)
{
    TBlobBase base;
    const qint64 before = base.Int("select count(*) from TB_BLOB");
    qint64 stored = 0;
    {
        TbwGuard guard;
        TbwBlobWriter* w = guard.NewBlobWriter(&base.DB(), 0, pkmBoth);
        w->Write("hello", 5);
        w->CloseBlob();
        stored = w->BlobId();
        TbwBlobReader* r = guard.NewBlobReader(&base.DB(), stored, upmBoth);
        char buf[8] = {};
        EXPECT_EQ(r->Read(buf, sizeof buf), 5);
        EXPECT_EQ(QByteArray(buf, 5), QByteArray("hello"));
    }
    // The blob written through the guarded writer outlives the guard: the count grows by exactly
    // one.
    EXPECT_EQ(base.Int("select count(*) from TB_BLOB"), before + 1);
}

}  // namespace
