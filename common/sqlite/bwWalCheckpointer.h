#pragma once
// Moves the write-ahead log's disk flushes off the thread that writes.
//
// A connection in WAL mode at synchronous=FULL flushes the log to disk on
// every commit, and every thousand pages copies the log into the file and
// flushes both, all inside the commit. On a busy disk one flush takes tens of
// milliseconds, so a user action that commits stalls the window. Behind a
// checkpointer the writing connection commits at synchronous=NORMAL (the log
// stays consistent, nothing is flushed) and a second connection on its own
// thread flushes the log and then checkpoints it into the file.
//
// How long a commit may stay off the disk: a power cut loses what the log
// held unflushed, so that time is kept short and bounded. The thread flushes
// the log once the commits pause (Quiet) and at the latest MaxDelay after the
// first commit not yet flushed, and only then copies the log into the file.
// A copy still under way when MaxDelay runs out holds the commits of about
// the previous MaxDelay, so a commit reaches the disk within a second unless
// a single transaction wrote tens of megabytes. The flush does not depend on
// the copy: a reader's snapshot may keep the copy from finishing (it is then
// retried every MaxDelay), never the log from being flushed. A crash of the
// program loses nothing, and no failure leaves a damaged file.

#include <QString>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class TSQLDatabase;
struct sqlite3;

class TbwWalCheckpointer {
public:
    static constexpr std::chrono::milliseconds Quiet{150};
    static constexpr std::chrono::milliseconds MaxDelay{500};

    // Opens the checkpointing connection to AFileName and starts its thread.
    // Raises when the file cannot be opened.
    explicit TbwWalCheckpointer(const QString& AFileName);
    // Stops the thread (a checkpoint under way finishes), flushes the log one
    // last time and closes its connection; the writer's own close then makes
    // the last checkpoint when no other connection keeps the log open.
    ~TbwWalCheckpointer();
    TbwWalCheckpointer(const TbwWalCheckpointer&) = delete;
    TbwWalCheckpointer& operator=(const TbwWalCheckpointer&) = delete;

    // A transaction was committed to the log; called by the writer's WAL hook.
    void Committed();
    // Keeps the thread from starting a checkpoint while the lock is held.
    // Two checkpoints of one log never wait for each other (the second fails
    // at once, busy handler or not), so a checkpoint the program asks for
    // itself holds this first.
    std::unique_lock<std::mutex> Hold() { return std::unique_lock(FRunning); }
    // Checkpoints tried, and those that copied the whole log, so far (for
    // tests and benchmarks).
    int Attempts() const;
    int Checkpoints() const;
    // Times the thread has flushed the log so far (for tests).
    int Flushes() const;
    // For AFor from now the log is flushed as before but not copied into
    // the file (0 ends that at once). A log copied whole is begun again by
    // the next commit, which first flushes the new header to disk, on the
    // writer's thread; a writer that commits one row at a time, each
    // between others' work, puts the copies off meanwhile and renews that.
    void DeferCopies(std::chrono::milliseconds AFor);
    bool CopiesDeferred() const;

    // Flushes ADB's write-ahead log to disk through SQLite's own file handle
    // (a descriptor of our own, once closed, would drop the process's locks on
    // the base). False when it has no open log or the flush failed.
    static bool FlushLog(sqlite3* ADB) noexcept;

private:
    void Run();

    std::unique_ptr<TSQLDatabase> FDB;
    mutable std::mutex FMutex;
    std::mutex FRunning;
    std::condition_variable FWake;
    bool FStop = false;
    std::optional<std::chrono::steady_clock::time_point> FFirstCommit;
    std::chrono::steady_clock::time_point FLastCommit;
    std::optional<std::chrono::steady_clock::time_point> FRetryAt;
    int FAttempts = 0;
    int FCheckpoints = 0;
    int FFlushes = 0;
    std::chrono::steady_clock::time_point FCopyNotBefore;
    std::thread FThread;
};
