#pragma once
// A random-access device over one blob value of a base, read (and written in
// place) through SQLite's incremental blob interface, so a large value is
// never loaded whole. The value's size is fixed when the device is opened.
// Close it before the row is changed or the connection closes.

#include <QIODevice>

struct sqlite3_blob;
class TSQLDatabase;

class TSQLiteBlobStream : public QIODevice {
public:
    // Opens ADatabase's "main".ATable.AColumn of row ARowId; AForWrite opens
    // it read-write. Table and column must be plain names from code. Raises
    // ESQLite3Exception on failure (a missing row, a NULL value...).
    TSQLiteBlobStream(TSQLDatabase& ADatabase, const char* ATable, const char* AColumn, qint64 ARowId,
                      bool AForWrite = false);
    ~TSQLiteBlobStream() override;
    TSQLiteBlobStream(const TSQLiteBlobStream&) = delete;
    TSQLiteBlobStream& operator=(const TSQLiteBlobStream&) = delete;

    bool isSequential() const override { return false; }
    qint64 size() const override { return FSize; }
    void close() override;

protected:
    qint64 readData(char* AData, qint64 AMaxSize) override;
    qint64 writeData(const char* AData, qint64 ASize) override;

private:
    TSQLDatabase& FDatabase;
    sqlite3_blob* FBlob = nullptr;
    qint64 FSize = 0;
};
