#include "common/sqlite/bwSQLiteDb.h"

#include <sqlite3.h>

#include <QMutexLocker>
#include <QUrl>

#include "common/base/bwFormat.h"
#include "common/base/bwLogger.h"
#include "common/base/bwMlsText.h"
#include "common/sqlite/bwWalCheckpointer.h"

static_assert(SQLITE_ROW_RESULT == SQLITE_ROW && SQLITE_DONE_RESULT == SQLITE_DONE);

ESQLite3Exception::ESQLite3Exception(const QString& AMsg, int AErrorCode)
    : EbwException(AMsg), FErrorCode(AErrorCode)
{
}

// TSQLDatabase ----------------------------------------------------------------

TSQLDatabase::TSQLDatabase(const QString& AFileName, bool AReadOnly)
    : TSQLDatabase(AFileName, AReadOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE),
                   QString())
{
}

TSQLDatabase::TSQLDatabase(const QString& AFileName, int AOpenFlags, const QString& AUriParams)
    : FFileName(AFileName), FReadOnly((AOpenFlags & SQLITE_OPEN_READWRITE) == 0)
{
    // SQLite counts every allocation under one process-wide mutex unless
    // told otherwise before it starts; nothing here reads those counts, and
    // the search's threads, each on a connection of its own, spent more time
    // queued on that mutex than reading. Refused (and harmless) once SQLite
    // has started.
    static const bool memStatusOff = [] { return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK; }();
    Q_UNUSED(memStatusOff);
    QByteArray name = AFileName.toUtf8();
    int flags = AOpenFlags;
    if (!AUriParams.isEmpty()) {
        // Every byte that could end the path or start a parameter is escaped.
        name = "file:" + QUrl::toPercentEncoding(AFileName, "/") + '?' + AUriParams.toUtf8();
        flags |= SQLITE_OPEN_URI;
    }
    const int rc = sqlite3_open_v2(name.constData(), &FDB, flags, nullptr);
    if (rc != SQLITE_OK) {
        const QString msg = FDB ? QString::fromUtf8(sqlite3_errmsg(FDB)) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_close_v2(FDB);
        FDB = nullptr;
        throw ESQLite3Exception(QStringLiteral("Cannot open database \"%1\": %2").arg(AFileName, msg), rc);
    }
    sqlite3_extended_result_codes(FDB, 1);
    // Another program (a vacuum, an outside sqlite3) may hold the base for a
    // moment; a statement waits that long for it instead of failing at once.
    sqlite3_busy_timeout(FDB, BusyTimeoutMs);
    // A base is a file from other people: its schema may carry SQL planted to
    // run when the program writes. Defensive mode keeps it from corrupting
    // the file on purpose; an untrusted schema may call no function with side
    // effects from its triggers and views.
    sqlite3_db_config(FDB, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(FDB, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
}

TSQLDatabase::~TSQLDatabase()
{
    Close();
}

void TSQLDatabase::Close()
{
    if (!FDB)
        return;
    QMutexLocker lock(&FLock);
    FCachedRequests.clear();
    FMemos.clear();
    if (FCheckpointer) {
        sqlite3_wal_hook(FDB, nullptr, nullptr);
        // Stopped first, flushing the log as it goes.
        FCheckpointer.reset();
        // Only the last connection to close copies the log into the file and
        // removes it; a search may still read the base, and its read-only
        // connection can do neither. So the file takes everything now and
        // the log is emptied.
        sqlite3_wal_checkpoint_v2(FDB, nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    }
    // close_v2 defers the close until any forgotten statement is finalised
    // instead of failing and leaking the handle.
    sqlite3_close_v2(FDB);
    FDB = nullptr;
}

bool TSQLDatabase::CheckpointInBackground() noexcept
{
    // A file SQLite could open for reading only (write-protected, or opened
    // "mode=ro") is never written to: nothing to checkpoint.
    if (!FDB || FReadOnly || FCheckpointer || sqlite3_db_readonly(FDB, "main") != 0)
        return FCheckpointer != nullptr;
    QMutexLocker lock(&FLock);
    try {
        if (ExecuteInt64(QStringLiteral("select count(*) from pragma_journal_mode where journal_mode = 'wal'")) == 0)
            return false;
        FCheckpointer = std::make_unique<TbwWalCheckpointer>(FFileName);
    } catch (const std::exception& e) {
        // The base still works as before: flushed in every commit.
        if (auto* log = logger())
            log->LogExc(e, "CheckpointInBackground");
        return false;
    }
    // The log's flush moves to the checkpointer; the log itself still makes
    // every commit atomic.
    sqlite3_exec(FDB, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    // Replaces SQLite's automatic checkpoint inside the commit.
    sqlite3_wal_hook(
        FDB,
        [](void* AContext, sqlite3*, const char*, int) {
            static_cast<TbwWalCheckpointer*>(AContext)->Committed();
            return SQLITE_OK;
        },
        FCheckpointer.get());
    return true;
}

std::unique_lock<std::mutex> TSQLDatabase::HoldBackgroundCheckpoints()
{
    return FCheckpointer ? FCheckpointer->Hold() : std::unique_lock<std::mutex>();
}

void TSQLDatabase::DeferBackgroundCopies(std::chrono::milliseconds AFor)
{
    if (FCheckpointer)
        FCheckpointer->DeferCopies(AFor);
}

QString TSQLDatabase::ErrorMessage() const
{
    return FDB ? QString::fromUtf8(sqlite3_errmsg(FDB)) : QStringLiteral("database not open");
}

int TSQLDatabase::Check(int AResult, const QString& AContext) const
{
    const int primary = AResult & 0xff;
    if (primary == SQLITE_OK || primary == SQLITE_ROW || primary == SQLITE_DONE)
        return AResult;
    QString msg = ErrorMessage();
    if (!AContext.isEmpty())
        msg = AContext + QStringLiteral(": ") + msg;
    throw ESQLite3Exception(FailureText(AResult, msg), AResult);
}

QString TSQLDatabase::FailureText(int AResult, const QString& AMsg) const
{
    if ((AResult & 0xff) != SQLITE_BUSY)
        return AMsg;
    return bwFormatIfArgs(MlsText(QStringLiteral("403\\BaseBusy")), {FFileName, AMsg});
}

bool TSQLDatabase::TransactionActive() const
{
    return FDB && sqlite3_get_autocommit(FDB) == 0;
}

void TSQLDatabase::TransactionBegin()
{
    Execute(QStringLiteral("BEGIN DEFERRED TRANSACTION;"));
}

void TSQLDatabase::Commit()
{
    Execute(QStringLiteral("COMMIT TRANSACTION;"));
}

void TSQLDatabase::RollBack()
{
    Execute(QStringLiteral("ROLLBACK TRANSACTION;"));
}

void TSQLDatabase::Execute(const QString& ASql)
{
    if (!FDB)
        throw ESQLite3Exception(QStringLiteral("Please open database first"), SQLITE_MISUSE);
    QMutexLocker lock(&FLock);
    char* err = nullptr;
    const int rc = sqlite3_exec(FDB, ASql.toUtf8().constData(), nullptr, nullptr, &err);
    if (rc != SQLITE_OK) {
        const QString msg = err ? QString::fromUtf8(err) : QString::fromUtf8(sqlite3_errstr(rc));
        sqlite3_free(err);
        throw ESQLite3Exception(FailureText(rc, msg), rc);
    }
}

qint64 TSQLDatabase::ExecuteInt64(const QString& ASql)
{
    QMutexLocker lock(&FLock);
    TSQLRequest req;
    Check(req.Prepare(*this, ASql), ASql);
    if (req.Step() != SQLITE_ROW)
        return 0;
    return req.ColumnInt64(0);
}

bool TSQLDatabase::ExecuteNoException(const QString& ASql) noexcept
{
    try {
        Execute(ASql);
        return true;
    } catch (const std::exception& e) {
        if (auto* log = logger())
            log->LogExc(e, "ExecuteNoException");
        return false;
    }
}

qint64 TSQLDatabase::LastInsertRowID() const
{
    return FDB ? sqlite3_last_insert_rowid(FDB) : 0;
}

int TSQLDatabase::LastChangeCount() const
{
    return FDB ? sqlite3_changes(FDB) : 0;
}

qint64 TSQLDatabase::TotalChangeCount() const
{
    return FDB ? sqlite3_total_changes64(FDB) : 0;
}

// TSQLRequest -----------------------------------------------------------------

TSQLRequest::~TSQLRequest()
{
    Close();
}

int TSQLRequest::Prepare(TSQLDatabase& ADB, const QString& ASql)
{
    Close();
    FDB = &ADB;
    if (!ADB.IsOpen())
        return SQLITE_MISUSE;
    const QByteArray sql = ASql.toUtf8();
    return sqlite3_prepare_v2(ADB.Handle(), sql.constData(), static_cast<int>(sql.size()), &FStmt, nullptr);
}

void TSQLRequest::Close()
{
    if (FStmt) {
        sqlite3_finalize(FStmt);
        FStmt = nullptr;
    }
}

int TSQLRequest::Step()
{
    if (!FStmt)  // an empty text or only a comment prepares to no statement
        return SQLITE_DONE;
    const int rc = sqlite3_step(FStmt);
    if (rc == SQLITE_ROW || rc == SQLITE_DONE)
        return rc;
    FDB->Check(rc, QString::fromUtf8(sqlite3_sql(FStmt)));
    return rc;
}

void TSQLRequest::Reset()
{
    if (FStmt)
        FDB->Check(sqlite3_reset(FStmt), QStringLiteral("reset"));
}

void TSQLRequest::ClearBindings()
{
    if (FStmt)
        sqlite3_clear_bindings(FStmt);
}

void TSQLRequest::CheckBind(int AResult) const
{
    if (AResult != SQLITE_OK)
        throw ESQLite3Exception(QStringLiteral("bind: ") + QString::fromUtf8(sqlite3_errstr(AResult)), AResult);
}

void TSQLRequest::BindInt64(int AParam, qint64 AValue)
{
    CheckBind(sqlite3_bind_int64(FStmt, AParam, AValue));
}

void TSQLRequest::BindDouble(int AParam, double AValue)
{
    CheckBind(sqlite3_bind_double(FStmt, AParam, AValue));
}

void TSQLRequest::BindText(int AParam, const QString& AValue)
{
    const QByteArray utf8 = AValue.toUtf8();
    CheckBind(sqlite3_bind_text64(FStmt, AParam, utf8.constData(), static_cast<sqlite3_uint64>(utf8.size()),
                                  SQLITE_TRANSIENT, SQLITE_UTF8));
}

void TSQLRequest::BindBlob(int AParam, const QByteArray& AValue)
{
    // A zero-length blob is still a blob, not NULL: give SQLite a valid pointer.
    static const char empty = 0;
    const char* data = AValue.isEmpty() ? &empty : AValue.constData();
    CheckBind(sqlite3_bind_blob64(FStmt, AParam, data, static_cast<sqlite3_uint64>(AValue.size()), SQLITE_TRANSIENT));
}

void TSQLRequest::BindNull(int AParam)
{
    CheckBind(sqlite3_bind_null(FStmt, AParam));
}

int TSQLRequest::ParamCount() const
{
    return FStmt ? sqlite3_bind_parameter_count(FStmt) : 0;
}

int TSQLRequest::ParamIndexByName(const QString& AName) const
{
    return FStmt ? sqlite3_bind_parameter_index(FStmt, AName.toUtf8().constData()) : 0;
}

QString TSQLRequest::ParamNameByIndex(int AParam) const
{
    return FStmt ? QString::fromUtf8(sqlite3_bind_parameter_name(FStmt, AParam)) : QString();
}

int TSQLRequest::ColumnCount() const
{
    return FStmt ? sqlite3_column_count(FStmt) : 0;
}

QString TSQLRequest::ColumnName(int ACol) const
{
    return QString::fromUtf8(sqlite3_column_name(FStmt, ACol));
}

QString TSQLRequest::ColumnDeclType(int ACol) const
{
    return QString::fromUtf8(sqlite3_column_decltype(FStmt, ACol));
}

int TSQLRequest::ColumnIndex(const QString& AName) const
{
    const int n = ColumnCount();
    for (int i = 0; i < n; ++i)
        if (ColumnName(i).compare(AName, Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

bool TSQLRequest::ColumnIsNull(int ACol) const
{
    return sqlite3_column_type(FStmt, ACol) == SQLITE_NULL;
}

qint64 TSQLRequest::ColumnInt64(int ACol) const
{
    return sqlite3_column_int64(FStmt, ACol);
}

double TSQLRequest::ColumnDouble(int ACol) const
{
    return sqlite3_column_double(FStmt, ACol);
}

QString TSQLRequest::ColumnText(int ACol) const
{
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(FStmt, ACol));
    const int bytes = sqlite3_column_bytes(FStmt, ACol);
    return text ? QString::fromUtf8(text, bytes) : QString();
}

QByteArray TSQLRequest::ColumnBlob(int ACol) const
{
    const auto* data = static_cast<const char*>(sqlite3_column_blob(FStmt, ACol));
    const int bytes = sqlite3_column_bytes(FStmt, ACol);
    return data ? QByteArray(data, bytes) : QByteArray();
}

QString TSQLRequest::ColumnDatabaseName(int ACol) const
{
    return QString::fromUtf8(sqlite3_column_database_name(FStmt, ACol));
}

QString TSQLRequest::ColumnTableName(int ACol) const
{
    return QString::fromUtf8(sqlite3_column_table_name(FStmt, ACol));
}

QString TSQLRequest::ColumnOriginName(int ACol) const
{
    return QString::fromUtf8(sqlite3_column_origin_name(FStmt, ACol));
}

TSQLRequest& TSQLDatabase::CachedRequest(const QString& ASql)
{
    QMutexLocker lock(&FLock);
    for (auto& [sql, request] : FCachedRequests)
        if (sql == ASql)
            return *request;
    auto request = std::make_unique<TSQLRequest>();
    Check(request->Prepare(*this, ASql), ASql);
    FCachedRequests.emplace_back(ASql, std::move(request));
    return *FCachedRequests.back().second;
}

std::optional<QVariant> TSQLDatabase::Memo(const QString& AKey)
{
    QMutexLocker lock(&FLock);
    for (const auto& [key, value] : FMemos)
        if (key == AKey)
            return value;
    return std::nullopt;
}

void TSQLDatabase::SetMemo(const QString& AKey, const QVariant& AValue)
{
    QMutexLocker lock(&FLock);
    for (auto& [key, value] : FMemos)
        if (key == AKey) {
            value = AValue;
            return;
        }
    FMemos.emplace_back(AKey, AValue);
}

void TSQLDatabase::ForgetMemo(const QString& AKey)
{
    QMutexLocker lock(&FLock);
    std::erase_if(FMemos, [&](const auto& AMemo) { return AMemo.first == AKey; });
}
