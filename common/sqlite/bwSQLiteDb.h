#pragma once
// Our thin layer over the SQLite C interface: one open connection
// (TSQLDatabase) and one prepared statement (TSQLRequest). Every SQLite
// failure surfaces as ESQLite3Exception carrying SQLite's result code.
//
// These classes only wrap the C calls. The operations the rest of the program
// uses (queries returning variants, insert/update by field lists,
// configuration items, ...) are the helpers in bwSQLite3.h.

#include <QRecursiveMutex>
#include <QString>
#include <QVariant>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "common/base/bwExc.h"

class TbwWalCheckpointer;
struct sqlite3;
struct sqlite3_stmt;

// Step results, numerically SQLite's SQLITE_ROW and SQLITE_DONE.
inline constexpr int SQLITE_ROW_RESULT = 100;
inline constexpr int SQLITE_DONE_RESULT = 101;

// An SQLite failure; ErrorCode() is SQLite's (primary or extended) result code.
class ESQLite3Exception : public EbwException {
public:
    ESQLite3Exception(const QString& AMsg, int AErrorCode);
    int ErrorCode() const { return FErrorCode; }
    QString ClassName() const override { return QStringLiteral("ESQLite3Exception"); }

private:
    int FErrorCode;
};

// One connection to one database file. Not copyable. The connection owns a
// recursive lock that the helpers hold from prepare to finalisation, so that a
// connection shared by several threads is used by one at a time.
class TSQLRequest;

class TSQLDatabase {
public:
    // How long a statement waits for a lock another connection or program
    // holds before it fails, naming the base ("403\\BaseBusy").
    static constexpr int BusyTimeoutMs = 5000;

    // Opens the file; with AReadOnly the file must exist and is opened
    // read-only, otherwise it is created when missing. Raises on failure.
    explicit TSQLDatabase(const QString& AFileName, bool AReadOnly = false);
    // Opens the file with SQLite's open flags (SQLITE_OPEN_*). A non-empty
    // AUriParams ("mode=ro&immutable=1") opens it as a "file:" URI with those
    // parameters; FileName() stays the plain file name either way.
    TSQLDatabase(const QString& AFileName, int AOpenFlags, const QString& AUriParams);
    ~TSQLDatabase();
    TSQLDatabase(const TSQLDatabase&) = delete;
    TSQLDatabase& operator=(const TSQLDatabase&) = delete;

    const QString& FileName() const { return FFileName; }
    bool ReadOnly() const { return FReadOnly; }
    bool IsOpen() const { return FDB != nullptr; }
    sqlite3* Handle() const { return FDB; }
    // Closes the connection (idempotent). Statements must be finalised first.
    void Close();
    // For the connection the window writes through: when the base is in WAL
    // mode, commits stop flushing to disk and a background thread checkpoints
    // instead (see TbwWalCheckpointer). Anything else is left as it is.
    // Returns whether the checkpointer runs; a failure is logged, not raised.
    bool CheckpointInBackground() noexcept;
    const TbwWalCheckpointer* Checkpointer() const { return FCheckpointer.get(); }
    // While the lock returned is held the background checkpointer starts no
    // checkpoint, so one run through this connection does not find the log
    // busy. An empty lock when there is no checkpointer.
    std::unique_lock<std::mutex> HoldBackgroundCheckpoints();
    // Puts off copying the log into the file for AFor (TbwWalCheckpointer::
    // DeferCopies); nothing without a background checkpointer.
    void DeferBackgroundCopies(std::chrono::milliseconds AFor);

    QRecursiveMutex& Lock() { return FLock; }

    // Transactions. TransactionBegin starts a deferred transaction.
    bool TransactionActive() const;
    void TransactionBegin();
    void Commit();
    void RollBack();

    // Runs one or more statements that return no rows; takes the lock.
    void Execute(const QString& ASql);
    // Runs one statement and returns the first column of its first row as an
    // integer (0 when there is no row or the value is NULL); takes the lock.
    qint64 ExecuteInt64(const QString& ASql);
    // As Execute, but logs a failure instead of raising; true on success.
    bool ExecuteNoException(const QString& ASql) noexcept;

    qint64 LastInsertRowID() const;
    int LastChangeCount() const;
    qint64 TotalChangeCount() const;

    // SQLite's text for the last failure on this connection.
    QString ErrorMessage() const;
    // Raises ESQLite3Exception when AResult is an error code; returns it otherwise.
    int Check(int AResult, const QString& AContext = QString()) const;

    // A statement prepared once for the life of the connection, for one run
    // very often (a row read per blob): preparing it each time cost more
    // than running it. The caller holds Lock() while it uses the statement
    // and resets it before letting go. Close() finalises it.
    TSQLRequest& CachedRequest(const QString& ASql);
    // Values read once per connection and kept (a configuration item read
    // per blob), by key; nullopt when none is kept. SetMemo keeps one,
    // ForgetMemo drops it (whoever writes the value behind it).
    std::optional<QVariant> Memo(const QString& AKey);
    void SetMemo(const QString& AKey, const QVariant& AValue);
    void ForgetMemo(const QString& AKey);

private:
    // AMsg, and for a lock that stayed taken the base it was waited for.
    QString FailureText(int AResult, const QString& AMsg) const;

    QString FFileName;
    bool FReadOnly;
    sqlite3* FDB = nullptr;
    QRecursiveMutex FLock;
    std::unique_ptr<TbwWalCheckpointer> FCheckpointer;
    std::vector<std::pair<QString, std::unique_ptr<TSQLRequest>>> FCachedRequests;
    std::vector<std::pair<QString, QVariant>> FMemos;
};

// One prepared statement. Finalised by Close() or the destructor. Parameter
// indexes are 1-based, column indexes 0-based, as in SQLite.
class TSQLRequest {
public:
    TSQLRequest() = default;
    ~TSQLRequest();
    TSQLRequest(const TSQLRequest&) = delete;
    TSQLRequest& operator=(const TSQLRequest&) = delete;

    // Prepares the first statement of ASql (UTF-8) on ADB and returns SQLite's
    // result code without raising; a statement held before is finalised first.
    int Prepare(TSQLDatabase& ADB, const QString& ASql);
    // Finalises the statement (idempotent).
    void Close();
    bool IsPrepared() const { return FStmt != nullptr; }
    sqlite3_stmt* Handle() const { return FStmt; }
    TSQLDatabase* Database() const { return FDB; }

    // SQLITE_ROW_RESULT or SQLITE_DONE_RESULT; anything else raises.
    int Step();
    // Resets the statement for another run; a failure raises.
    void Reset();
    void ClearBindings();

    // Binding. Texts are bound whole as UTF-8 (with their length, so an
    // embedded NUL does not cut them short). Failures (such as an index out of
    // range) raise.
    void BindInt64(int AParam, qint64 AValue);
    void BindDouble(int AParam, double AValue);
    void BindText(int AParam, const QString& AValue);
    void BindBlob(int AParam, const QByteArray& AValue);
    void BindNull(int AParam);
    int ParamCount() const;
    // 0 when there is no parameter of that name (the name includes its
    // prefix, as in ":name").
    int ParamIndexByName(const QString& AName) const;
    QString ParamNameByIndex(int AParam) const;

    // Result columns.
    int ColumnCount() const;
    QString ColumnName(int ACol) const;
    // Declared type of the table column behind a result column ("" for
    // expressions).
    QString ColumnDeclType(int ACol) const;
    // Index of the column named AName (case-insensitive); -1 when absent.
    int ColumnIndex(const QString& AName) const;
    bool ColumnIsNull(int ACol) const;
    qint64 ColumnInt64(int ACol) const;
    double ColumnDouble(int ACol) const;
    QString ColumnText(int ACol) const;
    QByteArray ColumnBlob(int ACol) const;
    // Origin of a result column: database, table and column name ("" for
    // expressions).
    QString ColumnDatabaseName(int ACol) const;
    QString ColumnTableName(int ACol) const;
    QString ColumnOriginName(int ACol) const;

private:
    void CheckBind(int AResult) const;
    TSQLDatabase* FDB = nullptr;
    sqlite3_stmt* FStmt = nullptr;
};
