#pragma once
// Moves the write-ahead log's disk flushes off the thread that writes.
//
// A connection in WAL mode at synchronous=FULL flushes the log to disk on
// every commit, and every thousand pages copies the log into the file and
// flushes both, all inside the commit. On a busy disk one flush takes tens of
// milliseconds, so a user action that commits stalls the window. Behind a
// checkpointer the writing connection commits at synchronous=NORMAL (the log
// stays consistent, nothing is flushed) and a second connection on its own
// thread checkpoints, which flushes the log and then the file, once the
// commits pause (Quiet) and at least every MaxDelay while they go on. A crash
// of the program loses nothing; a power cut loses at most the commits of the
// last MaxDelay plus one checkpoint, and never leaves a damaged file.

#include <QString>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class TSQLDatabase;

class TbwWalCheckpointer {
public:
    static constexpr std::chrono::milliseconds Quiet{150};
    static constexpr std::chrono::milliseconds MaxDelay{1000};

    // Opens the checkpointing connection to AFileName and starts its thread.
    // Raises when the file cannot be opened.
    explicit TbwWalCheckpointer(const QString& AFileName);
    // Stops the thread (a checkpoint under way finishes) and closes its
    // connection; the writer's own close makes the last checkpoint.
    ~TbwWalCheckpointer();
    TbwWalCheckpointer(const TbwWalCheckpointer&) = delete;
    TbwWalCheckpointer& operator=(const TbwWalCheckpointer&) = delete;

    // A transaction was committed to the log; called by the writer's WAL hook.
    void Committed();
    // Checkpoints completed so far (for tests and benchmarks).
    int Checkpoints() const;

private:
    void Run();

    std::unique_ptr<TSQLDatabase> FDB;
    mutable std::mutex FMutex;
    std::condition_variable FWake;
    bool FStop = false;
    std::optional<std::chrono::steady_clock::time_point> FFirstCommit;
    std::chrono::steady_clock::time_point FLastCommit;
    int FCheckpoints = 0;
    std::thread FThread;
};
