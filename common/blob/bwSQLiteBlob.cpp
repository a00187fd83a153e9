/*
 * Exposes one blob value through SQLite's incremental blob handle as a QIODevice. The constructor
 * opens the handle and fixes the size. readData and writeData move bytes at the device position
 * with sqlite3_blob_read and sqlite3_blob_write, and close releases the handle before closing the
 * device. After opening, each failure comes back as -1, with the connection's error message as
 * errorString().
 */
#include "common/blob/bwSQLiteBlob.h"

#include <sqlite3.h>

#include "common/sqlite/bwSQLiteDb.h"

TSQLiteBlobStream::TSQLiteBlobStream(TSQLDatabase& ADatabase, const char* ATable, const char* AColumn,
                                     qint64 ARowId, bool AForWrite)
    : FDatabase(ADatabase)
{
    const int rc = sqlite3_blob_open(ADatabase.Handle(), "main", ATable, AColumn, ARowId, AForWrite ? 1 : 0, &FBlob);
    if (rc != SQLITE_OK) {
        // SQLite may hand out a handle even on failure; it must be closed.
        sqlite3_blob_close(FBlob);
        FBlob = nullptr;
        ADatabase.Check(rc, QStringLiteral("sqlite3_blob_open"));
    }
    // Read once: a write never changes a value's size, so this bounds every read and every write
    // below.
    FSize = sqlite3_blob_bytes(FBlob);
    open((AForWrite ? QIODevice::ReadWrite : QIODevice::ReadOnly) | QIODevice::Unbuffered);
}

TSQLiteBlobStream::~TSQLiteBlobStream()
{
    TSQLiteBlobStream::close();
}

void TSQLiteBlobStream::close()
{
    if (FBlob) {
        sqlite3_blob_close(FBlob);
        FBlob = nullptr;
    }
    QIODevice::close();
}

qint64 TSQLiteBlobStream::readData(char* AData, qint64 AMaxSize)
{
    if (!FBlob)
        return -1;
    const qint64 n = qMin<qint64>(AMaxSize, FSize - pos());
    if (n <= 0)
        return 0;
    // SQLite takes int counts and offsets, so one call moves at most 1 << 30 bytes and returns
    // that shorter count.
    const int rc = sqlite3_blob_read(FBlob, AData, int(qMin<qint64>(n, 1 << 30)), int(pos()));
    if (rc != SQLITE_OK) {
        setErrorString(FDatabase.ErrorMessage());
        return -1;
    }
    return qMin<qint64>(n, 1 << 30);
}

qint64 TSQLiteBlobStream::writeData(const char* AData, qint64 ASize)
{
    if (!FBlob || pos() + ASize > FSize) {
        setErrorString(QStringLiteral("Writing past the end of a blob value"));
        return -1;
    }
    const int rc = sqlite3_blob_write(FBlob, AData, int(ASize), int(pos()));
    if (rc != SQLITE_OK) {
        setErrorString(FDatabase.ErrorMessage());
        return -1;
    }
    return ASize;
}
