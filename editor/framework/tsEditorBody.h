#pragma once
// The display-free half of the editor framework: where a document body lives
// and how it is written back.
//
// A sheet names the place of a body that has no blob yet by an owner string
// "TABLE.ROWID.COLUMN". Such a string comes from the caller, but it ends up
// naming a table and column in an UPDATE, so only the pairs on a short
// allow-list are accepted (see IsBodyOwnerColumn).

#include <QString>
#include <functional>

#include "common/blob/bwBlobTypes.h"

class TSQLDatabase;
class TbwBlobWriter;

// Whether a sheet may write a new body's blob id into ATable.AColumn
// (names compare case-insensitively, as SQL names do).
bool IsBodyOwnerColumn(const QString& ATable, const QString& AColumn);

// Checks the form and the allow-list of a body owner string: three parts, an
// integer row id and an allowed (table, column) pair. A failure raises the
// verify error "Owner string refused: %s".
void CheckBodyOwner(const QString& AOwner);

// The node id of an owner string: the text after the first "." up to the
// next "." converted to an integer. EConvertError when that text is missing,
// empty or not an integer.
qint32 OwnerStrNodeId(const QString& AOwner);

// Writes a document body into the blob store.
// ABlobId 0 makes a new row: then the row gets FC_OWNER = AOwner and FN_BDT 1
// (node body); an existing row keeps its optional columns. AWriteContent
// fills the writer. Returns the id of the row written (0 when AWriteContent
// wrote nothing). A new body needs an owner: with ABlobId 0 and no AOwner the
// verify error is raised before anything is written, since such a blob would
// be reachable from nowhere.
// APack, when given, packs the filled writer (TbwBlobWriter::PackInput,
// which touches no database) before the row is stored, so a caller may pack
// a large body on another thread; it may throw to store nothing.
qint64 StoreBodyBlob(TSQLDatabase& ADB, qint64 ABlobId, const QString& AOwner, TPackMode APackMode,
                     const std::function<void(TbwBlobWriter&)>& AWriteContent,
                     const std::function<void(TbwBlobWriter&)>& APack = {});

// Writes ABlobId into the column the body owner string names (after
// CheckBodyOwner); true when a row changed.
bool AssignBodyOwner(TSQLDatabase& ADB, const QString& AOwner, qint64 ABlobId);

// The short rich-text fields kept beside a node (keyword, digest, the user's
// postil) have an allow-list of their own: a field editor may write only
// those columns, never a body column.
bool IsRichFieldOwnerColumn(const QString& ATable, const QString& AColumn);
// As CheckBodyOwner, against the rich-field list.
void CheckRichFieldOwner(const QString& AOwner);
// As AssignBodyOwner, after CheckRichFieldOwner.
bool AssignRichFieldOwner(TSQLDatabase& ADB, const QString& AOwner, qint64 ABlobId);
