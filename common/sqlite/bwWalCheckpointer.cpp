#include "common/sqlite/bwWalCheckpointer.h"

#include <sqlite3.h>

#include "common/sqlite/bwSQLiteDb.h"

TbwWalCheckpointer::TbwWalCheckpointer(const QString& AFileName)
    : FDB(std::make_unique<TSQLDatabase>(AFileName, SQLITE_OPEN_READWRITE, QString()))
{
    // A connection learns that the base is in WAL mode on its first read;
    // until then a checkpoint through it copies nothing.
    FDB->ExecuteInt64(QStringLiteral("select count(*) from sqlite_master"));
    FThread = std::thread([this] { Run(); });
}

TbwWalCheckpointer::~TbwWalCheckpointer()
{
    {
        const std::lock_guard lock(FMutex);
        FStop = true;
    }
    FWake.notify_all();
    FThread.join();
}

void TbwWalCheckpointer::Committed()
{
    {
        const std::lock_guard lock(FMutex);
        FLastCommit = std::chrono::steady_clock::now();
        if (!FFirstCommit)
            FFirstCommit = FLastCommit;
    }
    FWake.notify_all();
}

int TbwWalCheckpointer::Checkpoints() const
{
    const std::lock_guard lock(FMutex);
    return FCheckpoints;
}

void TbwWalCheckpointer::Run()
{
    std::unique_lock lock(FMutex);
    for (;;) {
        FWake.wait(lock, [this] { return FStop || FFirstCommit; });
        // Waits for a pause in the commits, but never longer than MaxDelay
        // after the first commit not yet on disk.
        while (!FStop) {
            const auto due = std::min(FLastCommit + Quiet, *FFirstCommit + MaxDelay);
            if (std::chrono::steady_clock::now() >= due)
                break;
            FWake.wait_until(lock, due);
        }
        if (FStop)
            return;
        FFirstCommit.reset();
        lock.unlock();
        // PASSIVE never waits for the writer nor blocks it: a checkpoint that
        // cannot copy everything now leaves the rest to the next one. It
        // flushes the log before copying and the file after.
        const int rc = sqlite3_wal_checkpoint_v2(FDB->Handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE, nullptr, nullptr);
        lock.lock();
        if (rc == SQLITE_OK)
            ++FCheckpoints;
        else if (!FFirstCommit)
            FFirstCommit = FLastCommit = std::chrono::steady_clock::now(); // try again shortly
    }
}
