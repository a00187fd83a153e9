#pragma once
// The kenbase manager's work on the notebase's registry of bases
// (TB_DBSMRY): reading the rows of one owner kind, the values it shows,
// the next build number and saving an edited row. No widgets, so the
// manager's rules are tested without a display.

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

#include "common/base/bwDynVars.h"

class QMimeData;
class TSQLDatabase;
class TNotebaseDM;

namespace KenbaseRegistry {

// The drag format of a registry row dropped on the document navigator: the
// base's GUID text and its name, one a line.
inline constexpr char DragMime[] = "application/x-vellumbook-kenbase";
QMimeData* MakeDragData(const QString& ADbGuid, const QString& AName);

// The threshold choices of the external storage: the shown text and the
// size in bytes it stores.
const QList<QPair<QString, qint64>>& ThresholdChoices();

// A version stored as version x 100, shown "v%d.%.2d"; empty for Null.
QString VersionText(const QVariant& AVersion);
// The full version name of a registry row: version, release date and build
// number as "v1.02.20240131.7"; empty when the row has no version.
QString FullVerName(const TDynVars& ARow);

// Whether a change of AField has to be written back into the kenbase's own
// identity record: every field except the data file, the read-only flag,
// the threshold and the two calculated ones.
bool FieldNeedsKbSync(const QString& AField);

// The rows of TB_DBSMRY with a kind tag and owner kind AOwner (1-4), in id
// order, each with every column plus FC_EXTSTGDIR.
QList<TDynVars> LoadRows(TSQLDatabase& ANotebase, int AOwner);
// One row by id (empty when none).
TDynVars LoadRow(TSQLDatabase& ANotebase, qint64 ADbsId);

// The external-storage folder of a row: the data file with ".txs" for a
// registered kenbase, the notebase's file name with ".txs" for the
// notebase's own row, Null otherwise.
QVariant ExtStgDir(TSQLDatabase& ANotebase, const TDynVars& ARow);

// The data file of a row made absolute against the notebase's folder. A
// missing file gives the verify error "434\DataFileMissed" with the path
// when ARequired, else an empty text.
QString DataFile(TSQLDatabase& ANotebase, const TDynVars& ARow, bool ARequired);

// One more than the highest build number published (owner 3) for the
// kenbase with that GUID; 1 when none.
qint64 NextBuildNo(TSQLDatabase& ANotebase, const QString& ADbGuid);

// Writes the editable columns of ARow into its registry row by FN_DBSID.
// A registered kenbase or package row whose data file is missing fails
// with "434\DataFileMissed" and writes nothing. The data file is stored as
// the real path of the file (relative to the notebase's folder when given
// relative), and ARow takes that form and its storage folder.
void PostRow(TSQLDatabase& ANotebase, TDynVars& ARow);

// Copies ARow into the identity record of its kenbase (opened when needed)
// and checkpoints the kenbase.
void SyncToKenbase(TNotebaseDM& ANotebase, const TDynVars& ARow);

// Whether AFile is a base that is open now: the notebase, a kenbase the
// notebase module has open, or a registered kenbase the search engine reads.
// Replacing such a file under its open connections would corrupt them.
bool IsBaseInUse(TNotebaseDM& ANotebase, const QString& AFile);

// Posts ARow and, when ANeedSync and the row is a kenbase of owner 1 or 2,
// copies it into the kenbase's own identity record and checkpoints the
// kenbase. Returns whether the kenbase was written (the caller clears its
// flag then).
bool SaveRow(TNotebaseDM& ANotebase, TDynVars& ARow, bool ANeedSync);

}  // namespace KenbaseRegistry
