#include "common/sqlite/bwWalCheckpointer.h"

#include <sqlite3.h>

#include "common/sqlite/bwSQLiteDb.h"

TbwWalCheckpointer::TbwWalCheckpointer(const QString& AFileName)
    : FDB(std::make_unique<TSQLDatabase>(AFileName, SQLITE_OPEN_READWRITE, QString()))
{
    // A connection learns that the base is in WAL mode, and opens the log, on
    // its first read; until then a checkpoint through it copies nothing.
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
    // A reader in the middle of a read can keep the writer's closing
    // checkpoint from copying everything, so what the log holds is made
    // durable here in any case.
    FlushLog(FDB->Handle());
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

int TbwWalCheckpointer::Attempts() const
{
    const std::lock_guard lock(FMutex);
    return FAttempts;
}

int TbwWalCheckpointer::Checkpoints() const
{
    const std::lock_guard lock(FMutex);
    return FCheckpoints;
}

int TbwWalCheckpointer::Flushes() const
{
    const std::lock_guard lock(FMutex);
    return FFlushes;
}

void TbwWalCheckpointer::DeferCopies(std::chrono::milliseconds AFor)
{
    {
        const std::lock_guard lock(FMutex);
        const auto now = std::chrono::steady_clock::now();
        FCopyNotBefore = now + AFor;
        // A copy that waits for the end of the deferral is brought forward.
        if (FRetryAt && *FRetryAt > FCopyNotBefore)
            FRetryAt = FCopyNotBefore;
    }
    FWake.notify_all();
}

bool TbwWalCheckpointer::CopiesDeferred() const
{
    const std::lock_guard lock(FMutex);
    return std::chrono::steady_clock::now() < FCopyNotBefore;
}

bool TbwWalCheckpointer::FlushLog(sqlite3* ADB) noexcept
{
    sqlite3_file* log = nullptr;
    if (!ADB || sqlite3_file_control(ADB, "main", SQLITE_FCNTL_JOURNAL_POINTER, &log) != SQLITE_OK || !log ||
        !log->pMethods)
        return false;
    return log->pMethods->xSync(log, SQLITE_SYNC_NORMAL) == SQLITE_OK;
}

void TbwWalCheckpointer::Run()
{
    std::unique_lock lock(FMutex);
    for (;;) {
        FWake.wait(lock, [this] { return FStop || FFirstCommit || FRetryAt; });
        // Waits for a pause in the commits, but never longer than MaxDelay
        // after the first commit not yet on disk.
        while (!FStop) {
            const auto due = FFirstCommit ? std::min(FLastCommit + Quiet, *FFirstCommit + MaxDelay) : *FRetryAt;
            if (std::chrono::steady_clock::now() >= due)
                break;
            FWake.wait_until(lock, due);
        }
        if (FStop)
            return;
        FFirstCommit.reset();
        FRetryAt.reset();
        const bool copy = std::chrono::steady_clock::now() >= FCopyNotBefore;
        lock.unlock();
        bool complete = false;
        {
            const std::lock_guard running(FRunning);
            // The flush comes first and on its own: a checkpoint flushes the
            // log only when it can copy something, and a reader's snapshot
            // can keep it from copying anything.
            FlushLog(FDB->Handle());
            if (copy) {
                // PASSIVE never waits for the writer nor blocks it: what it
                // cannot copy now is left to the retry.
                int logFrames = 0;
                int copied = 0;
                const int rc = sqlite3_wal_checkpoint_v2(FDB->Handle(), nullptr, SQLITE_CHECKPOINT_PASSIVE,
                                                         &logFrames, &copied);
                complete = rc == SQLITE_OK && copied >= logFrames;
            }
        }
        lock.lock();
        ++FFlushes;
        if (!copy) {
            // Copied once the deferral ends, unless renewed by then.
            FRetryAt = FCopyNotBefore;
            continue;
        }
        ++FAttempts;
        if (complete)
            ++FCheckpoints;
        else
            FRetryAt = std::chrono::steady_clock::now() + MaxDelay;
    }
}
