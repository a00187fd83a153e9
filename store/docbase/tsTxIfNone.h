#pragma once
// A transaction on a connection started only when none is active. Only the
// one it started is its own: committed by Commit, rolled back when the scope
// is left without (an exception). A caller's transaction stays the caller's.

#include "common/sqlite/bwSQLite3.h"

class TTxIfNone {
public:
    explicit TTxIfNone(TSQLDatabase& ADB) : FDB(ADB), FStarted(!TSQLDataBaseHelper::StartTxIfNone(ADB)) {}
    ~TTxIfNone()
    {
        if (FStarted && FDB.TransactionActive())
            FDB.ExecuteNoException(QStringLiteral("ROLLBACK TRANSACTION;"));
    }
    TTxIfNone(const TTxIfNone&) = delete;
    TTxIfNone& operator=(const TTxIfNone&) = delete;

    void Commit()
    {
        if (FStarted)
            FDB.Commit();
    }
    // Whether the transaction is this scope's own.
    bool Started() const { return FStarted; }

private:
    TSQLDatabase& FDB;
    bool FStarted;
};
