// Commits that leave the disk flush to a background checkpoint: the file
// catches up with the log after a pause, during a long run of commits, once
// a reader that held it back is done, and on close; a checkpoint the program
// asks for itself is never refused for the background one; bases not in WAL
// mode and read-only connections are left alone.

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "common/sqlite/bwSQLite3.h"
#include "common/sqlite/bwSQLiteDb.h"
#include "common/sqlite/bwWalCheckpointer.h"
#include "support/TestSupport.h"

namespace {

constexpr int SQLiteOpenReadOnly = 0x1; // SQLITE_OPEN_READONLY
constexpr int SQLiteOpenReadWrite = 0x2; // SQLITE_OPEN_READWRITE

class WalCheckpointer : public ::testing::Test {
protected:
    QTemporaryDir Dir;
    QString File = Dir.filePath("base.db");

    void MakeBase(const char* AJournalMode)
    {
        TSQLDatabase db(File);
        db.Execute(QStringLiteral("PRAGMA journal_mode=%1; create table T (V integer);")
                       .arg(QLatin1String(AJournalMode)));
    }
    // Rows of T in the main file alone, the log ignored.
    qint64 RowsInFile()
    {
        TSQLDatabase db(File, SQLiteOpenReadOnly, QStringLiteral("mode=ro&immutable=1"));
        return db.ExecuteInt64(QStringLiteral("select count(*) from T"));
    }
    static bool WaitFor(const std::function<bool()>& ADone,
                        std::chrono::microseconds APoll = std::chrono::milliseconds(10))
    {
        QElapsedTimer timer;
        timer.start();
        while (!ADone()) {
            if (timer.elapsed() > WaitGuardMs)
                return false;
            std::this_thread::sleep_for(APoll);
        }
        return true;
    }
};

TEST_F(WalCheckpointer, CommitsReachTheFileAfterAPauseWithoutAFlushOfTheirOwn)
{
    MakeBase("wal");
    TSQLDatabase db(File);
    ASSERT_TRUE(db.CheckpointInBackground());
    EXPECT_TRUE(db.CheckpointInBackground()); // a second call keeps the one running
    EXPECT_EQ(db.ExecuteInt64(QStringLiteral("PRAGMA synchronous")), 1); // NORMAL
    db.Execute(QStringLiteral("insert into T values (1); insert into T values (2);"));
    // The count goes up once the checkpoint has returned, after the copy.
    EXPECT_TRUE(WaitFor([&] { return db.Checkpointer()->Checkpoints() >= 1; }));
    EXPECT_EQ(RowsInFile(), 2);
}

TEST_F(WalCheckpointer, AnEndlessRunOfCommitsIsCheckpointedWhileItGoesOn)
{
    MakeBase("wal");
    TSQLDatabase db(File);
    ASSERT_TRUE(db.CheckpointInBackground());
    QElapsedTimer timer;
    timer.start();
    // Commits closer together than the pause the checkpointer waits for.
    const auto gap = TbwWalCheckpointer::Quiet / 5;
    while (db.Checkpointer()->Checkpoints() == 0 && timer.elapsed() < WaitGuardMs) {
        db.Execute(QStringLiteral("insert into T values (1)"));
        std::this_thread::sleep_for(gap);
    }
    EXPECT_GE(db.Checkpointer()->Checkpoints(), 1);
    EXPECT_LT(timer.elapsed(), WaitGuardMs);
    EXPECT_GT(RowsInFile(), 0);
}

TEST_F(WalCheckpointer, CloseWritesWhatIsPendingIntoTheFileAndEmptiesTheLog)
{
    for (const bool readerStaysOpen : {false, true}) {
        SCOPED_TRACE(readerStaysOpen ? "a reader stays open" : "the last connection");
        QFile::remove(File);
        MakeBase("wal");
        std::unique_ptr<TSQLDatabase> reader;
        if (readerStaysOpen) {
            reader = std::make_unique<TSQLDatabase>(File, true);
            reader->ExecuteInt64(QStringLiteral("select count(*) from T"));
        }
        {
            TSQLDatabase db(File);
            ASSERT_TRUE(db.CheckpointInBackground());
            db.Execute(QStringLiteral("insert into T values (1)"));
            db.Close(); // before the checkpointer's pause has passed
            EXPECT_FALSE(db.Checkpointer());
        }
        EXPECT_EQ(RowsInFile(), 1);
        // The reader, closing last, cannot remove the log: it is left empty.
        const QFileInfo log(File + QStringLiteral("-wal"));
        EXPECT_EQ(log.exists(), readerStaysOpen);
        EXPECT_EQ(log.exists() ? log.size() : 0, 0);
    }
}

// A log copied whole is begun again by the next commit, which flushes the
// new header itself. While copies are put off, the thread still flushes the
// log but copies nothing, so the writer's commits append under the header
// the log has; once they are no longer put off, the file catches up.
TEST_F(WalCheckpointer, WhileCopiesArePutOffCommitsAppendToTheFlushedLog)
{
    MakeBase("wal");
    TSQLDatabase db(File);
    ASSERT_TRUE(db.CheckpointInBackground());
    // What beginning the log again changes: the checkpoint sequence and the
    // two salts.
    const auto logHeader = [&] {
        QFile log(File + QStringLiteral("-wal"));
        return log.open(QIODevice::ReadOnly) ? log.read(24).mid(12) : QByteArray();
    };
    db.Execute(QStringLiteral("insert into T values (1)"));
    ASSERT_TRUE(WaitFor([&] { return RowsInFile() == 1; }));
    db.DeferBackgroundCopies(std::chrono::hours(1));
    EXPECT_TRUE(db.Checkpointer()->CopiesDeferred());
    db.Execute(QStringLiteral("insert into T values (2)"));
    for (int row = 3; row <= 5; ++row) {
        SCOPED_TRACE(row);
        const int flushes = db.Checkpointer()->Flushes();
        ASSERT_TRUE(WaitFor([&] { return db.Checkpointer()->Flushes() > flushes; }));
        const QByteArray header = logHeader();
        ASSERT_EQ(header.size(), 12);
        db.Execute(QStringLiteral("insert into T values (%1)").arg(row));
        EXPECT_EQ(logHeader(), header) << "the log was copied whole and the commit began it again";
    }
    EXPECT_EQ(RowsInFile(), 1);
    db.DeferBackgroundCopies(std::chrono::milliseconds(0));
    EXPECT_FALSE(db.Checkpointer()->CopiesDeferred());
    EXPECT_TRUE(WaitFor([&] { return RowsInFile() == 5; }));
}

TEST_F(WalCheckpointer, AReaderHoldsTheCopyBackOnlyWhileItReads)
{
    MakeBase("wal");
    TSQLDatabase db(File);
    ASSERT_TRUE(db.CheckpointInBackground());
    // A search reading from a snapshot taken before the commits.
    TSQLDatabase reader(File, true);
    reader.Execute(QStringLiteral("begin"));
    ASSERT_EQ(reader.ExecuteInt64(QStringLiteral("select count(*) from T")), 0);
    db.Execute(QStringLiteral("insert into T values (1); insert into T values (2);"));
    ASSERT_TRUE(WaitFor([&] { return db.Checkpointer()->Attempts() >= 1; }));
    EXPECT_EQ(db.Checkpointer()->Checkpoints(), 0);
    EXPECT_EQ(RowsInFile(), 0);
    // No further commit: the checkpointer comes back by itself.
    reader.Execute(QStringLiteral("commit"));
    EXPECT_TRUE(WaitFor([&] { return db.Checkpointer()->Checkpoints() >= 1; }));
    EXPECT_EQ(RowsInFile(), 2);
}

TEST_F(WalCheckpointer, ACheckpointOfTheProgramsOwnWaitsForTheBackgroundOne)
{
    MakeBase("wal");
    TSQLDatabase db(File);
    ASSERT_TRUE(db.CheckpointInBackground());
    for (int round = 0; round < 3; ++round) {
        const qint64 before = QFileInfo(File).size();
        db.Execute(QStringLiteral("insert into T values (randomblob(8000000))"));
        // Only a checkpoint changes the file itself: once it grows, the
        // background one is copying the megabytes and has yet to flush them.
        ASSERT_TRUE(WaitFor([&] { return QFileInfo(File).size() != before; }, std::chrono::microseconds(50)));
        EXPECT_TRUE(TSQLDataBaseHelper::WalCheckpoint(db)) << "round " << round;
    }
}

TEST_F(WalCheckpointer, LeavesOtherBasesAndReadOnlyConnectionsAlone)
{
    MakeBase("delete");
    {
        TSQLDatabase db(File);
        EXPECT_FALSE(db.CheckpointInBackground());
        EXPECT_FALSE(db.Checkpointer());
        EXPECT_EQ(db.ExecuteInt64(QStringLiteral("PRAGMA synchronous")), 2); // FULL, as opened
    }
    QFile::remove(File);
    MakeBase("wal");
    TSQLDatabase reader(File, true);
    EXPECT_FALSE(reader.CheckpointInBackground());
    EXPECT_FALSE(reader.Checkpointer());
    // Asked for writing, but SQLite could only open it for reading.
    TSQLDatabase readOnlyFile(File, SQLiteOpenReadWrite, QStringLiteral("mode=ro"));
    EXPECT_FALSE(readOnlyFile.CheckpointInBackground());
    EXPECT_FALSE(readOnlyFile.Checkpointer());
}

} // namespace
