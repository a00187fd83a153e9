#pragma once
// Small read/write access to an SQLite file for the common-resources tests,
// straight on the C API so that the tests do not depend on the program's own
// database layer.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QString>
#include <QVariant>

#include <string>
#include <vector>

#ifdef VB_COMRES_DB_FILE
inline constexpr const char* kBuiltComResDb = VB_COMRES_DB_FILE;
#else
inline constexpr const char* kBuiltComResDb = nullptr;
#endif

class SqliteProbe {
public:
    using Row = std::vector<QVariant>;

    SqliteProbe() = default;
    ~SqliteProbe() { close(); }
    SqliteProbe(const SqliteProbe&) = delete;
    SqliteProbe& operator=(const SqliteProbe&) = delete;

    bool open(const QString& file)
    {
        close();
        return sqlite3_open_v2(file.toUtf8().constData(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                               nullptr)
            == SQLITE_OK;
    }
    void close()
    {
        if (m_db)
            sqlite3_close(m_db);
        m_db = nullptr;
    }

    // Every row of a query; integers as qlonglong, NULL as a Null variant,
    // anything else as text.
    std::vector<Row> rows(const std::string& sql)
    {
        std::vector<Row> out;
        sqlite3_stmt* stmt = nullptr;
        EXPECT_EQ(sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr), SQLITE_OK)
            << sql << ": " << sqlite3_errmsg(m_db);
        if (!stmt)
            return out;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            Row row;
            for (int i = 0; i < sqlite3_column_count(stmt); ++i) {
                switch (sqlite3_column_type(stmt, i)) {
                case SQLITE_INTEGER: row.emplace_back(qlonglong(sqlite3_column_int64(stmt, i))); break;
                case SQLITE_NULL: row.emplace_back(QVariant::fromValue(nullptr)); break;
                default:
                    row.emplace_back(
                        QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, i))));
                }
            }
            out.push_back(std::move(row));
        }
        sqlite3_finalize(stmt);
        return out;
    }

    QVariant scalar(const std::string& sql)
    {
        const auto r = rows(sql);
        return r.empty() || r[0].empty() ? QVariant() : r[0][0];
    }
    long long count(const std::string& sql) { return scalar(sql).toLongLong(); }

    // Runs one or more statements; returns false (and records a failure when
    // asked to) when SQLite rejects them.
    bool exec(const std::string& sql, bool expectOk = true)
    {
        char* err = nullptr;
        const int rc = sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &err);
        if (expectOk) {
            EXPECT_EQ(rc, SQLITE_OK) << sql << ": " << (err ? err : "");
        }
        sqlite3_free(err);
        return rc == SQLITE_OK;
    }

    static bool isNull(const QVariant& v) { return v.userType() == QMetaType::Nullptr; }

private:
    sqlite3* m_db = nullptr;
};
