#pragma once
// A whole in-memory table (its structure and the current values of its
// records) stored as bytes, in a stream or in a blob.
//
// Format, little-endian: "VBMT", version (u16, 1), payload size (u32), then
// the payload: field count (u32); per field its name (text), type code (u8),
// size (u32), flags (u8: 1 auto-increment, 2 required), kind (u8), display
// label and display format (texts); record count (u32); per record and field
// a tag (u8) and the value: 0 Null, 1 integer (i64), 2 float (IEEE double as
// u64), 3 text, 4 bytes, 5 date-time (i64 milliseconds since the epoch, UTC),
// 6 Boolean (u8). A text is its UTF-8 bytes; texts and bytes are a length
// (u32) and the bytes.
//
// Stored tables arrive inside packages from other people: the reader checks
// every length against what is left and refuses a damaged or truncated table
// with EbwException, leaving the target table untouched.

#include <QByteArray>
#include <QIODevice>
#include <memory>

#include "common/blob/bwBlobTypes.h"
#include "common/memtable/bwMemTable.h"

class TSQLDatabase;

QByteArray SaveMemTableToBytes(const TMemTableEh& ATable);
// Replaces the table's structure and records and opens it.
void LoadMemTableFromBytes(TMemTableEh& ATable, const QByteArray& AData);

// Writes the stored table at the device's position; a short write raises.
void SaveMemTableToStream(const TMemTableEh& ATable, QIODevice& AStream);
// Reads one stored table from the device's position.
void LoadMemTableFromStream(TMemTableEh& ATable, QIODevice& AStream);

// Stored tables in blobs. The blob's content is exactly the stored-table bytes.
// Posts a pending edit first (without asking), writes through a blob writer
// with the optional fields and key (empty: the default key) and returns the
// blob id (a new one when ABlobId is 0).
qint64 SaveMemTableToBlob(TMemTableEh& ATable, TSQLDatabase* ADatabase, qint64 ABlobId,
                          const QByteArray& AAesKey = QByteArray(), const TBlobOptField* AOptField = nullptr,
                          TPackMode APackMode = pkmDeflate);
// Reads the blob with every layer removed into the table; AOptField, when
// given, receives the blob's optional fields.
void LoadMemTableFromBlob(TMemTableEh& ATable, TSQLDatabase* ADatabase, qint64 ABlobId,
                          const QByteArray& AAesKey = QByteArray(), TBlobOptField* AOptField = nullptr);
// A new table loaded from the blob (nothing is left behind when loading fails).
std::unique_ptr<TMemTableEh> NewMemTableFromBlob(TSQLDatabase* ADatabase, qint64 ABlobId,
                                                 const QByteArray& AAesKey = QByteArray(),
                                                 TBlobOptField* AOptField = nullptr);
