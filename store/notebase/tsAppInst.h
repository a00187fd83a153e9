#pragma once
// At most one running program per program folder. The running instance holds
// a lock file and listens on a local socket, both in the per-user runtime
// folder; a second start finds the lock held, tells the running instance a
// code through the socket and ends once the running instance has answered
// that it took the code. The lock is a kernel lock on the lock
// file's descriptor, so it ends with its process however that process ends:
// a killed instance never locks the next start out; its socket file is taken
// over by the next holder of the lock. When the runtime folder's path is too
// long for a socket's name, both files live in a short folder of the user's
// own instead (made private; refused when it is anything else). There every
// program folder started leaves its lock file, so the instance that takes its
// own lock removes those that no live process holds.

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

class QLocalServer;
class QLocalSocket;

class TtsAppInst : public QObject {
    Q_OBJECT
public:
    // AAppId names the product; the program folder is part of the key, so
    // programs with their own folders (and tests) do not meet.
    TtsAppInst(const QString& AAppId, const QString& AProgramFolder, QObject* AParent = nullptr);
    ~TtsAppInst() override;

    // True when this process is (now) the running instance. False when a
    // live process holds the instance. Raises when the lock or the socket
    // cannot be made.
    bool Check();
    bool IsRunningInstance() const { return FServer != nullptr; }
    // The running instance has begun to end (done when the application is
    // about to quit): no longer reachable, and codes sent but not yet read
    // are left unanswered, but the lock is held until the exit work is done,
    // so a second start waits for it (ClaimOrWait).
    void StopListening();

    // How a claim ended: this process became the instance (at once, or after
    // a running instance that no longer listens has ended); the running
    // instance answered that it took the code; nobody answered before the
    // wait ran out; or the caller gave up.
    enum class TClaim { Claimed, Notified, NoAnswer, GivenUp };
    // Told at each retry of a claim the time waited so far (the time the
    // start had already taken included) and whether the running instance
    // holds the code unread (it is busy) rather than not listening (it is
    // ending); answers false to give up.
    using TWaitStep = std::function<bool(qint64 AWaitedMs, bool ACodeUnread)>;

    // Becomes the instance, or tells the running instance ACode, waiting up
    // to AWaitMs for one or the other. A running instance that is busy keeps
    // the code unread: the start waits for its answer, or for the lock should
    // it end without reading.
    TClaim ClaimOrWait(int ACode, int AWaitMs, const TWaitStep& AOnWait = {}, qint64 AWaitedBeforeMs = 0);

    // From a second process: sends ACode to the running instance, without
    // waiting for its answer. False when it could not be sent within
    // ATimeoutMs.
    bool NotifyRunning(int ACode, int ATimeoutMs = 3000);

    // How long this process has been running, from the kernel's record of
    // its start (0 when that cannot be read): a start that waits counts from
    // the moment the user started it, not from when it got round to look.
    static qint64 ProcessAgeMs();

    // In the running instance: called on the main thread with each code a
    // second process sent.
    std::function<void(int ACode)> OnUserNotify;

    QString LockFileName() const { return FBase + QStringLiteral(".lock"); }
    QString ServerName() const { return FBase + QStringLiteral(".sock"); }

    // Where the short folder is made (/tmp); tests choose their own. Answers
    // the previous root.
    static QString SetShortFolderRoot(const QString& ARoot);
    // For tests: called between opening the lock file and locking it.
    static void SetLockOpenedHook(std::function<void()> AHook);

private:
    void AcceptConnection();
    // Removes from the short folder the lock files (with their sockets) of
    // other program folders that no live process holds.
    void SweepStaleLocks();
    // A connection to the running instance, or nullptr.
    std::unique_ptr<QLocalSocket> ConnectRunning(int ATimeoutMs) const;

    QString FBase;
    QString FPrivateFolder;  // the short folder in use, "" in the runtime folder
    int FLockFd = -1;
    QLocalServer* FServer = nullptr;
};
