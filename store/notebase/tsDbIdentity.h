#pragma once
// The identity record of a base: row 1 of TB_DBSMRY, written once when the
// base is made (the templates hold none).

#include <QString>
#include <QUuid>

#include "common/base/bwDynVars.h"

class TSQLDatabase;

// Kind tags of FC_FLAG.
inline constexpr char SNotebaseFlag[] = "TNB@BRWTS";
inline constexpr char SKenbaseFlag[] = "TKB@BRWTS";
inline constexpr char SKbdFlag[] = "KBD@BRWTS";

// Owner kinds of FN_KBOWNER.
enum TKbOwner : int { kboOthers = 1, kboOwn = 2, kboPublished = 3, kboNotebase = 4, kboComRes = 5 };

inline constexpr qint64 DefaultExtStgThreshold = 1048576;

// The braced upper-case text of a GUID.
QString DbGuidText(const QUuid& AGuid);

// A new identity for a base of the kind (notebase or kenbase) named AName:
// the kind tag, new base and version GUIDs, AAuthGuid as author, creation and
// release dates of now, the system language, version 1.00.
TDynVars NewIdentity(bool AIsNotebase, const QString& AName, const QUuid& AAuthGuid);

// Inserts row 1 of TB_DBSMRY from the named values of AIdentity (the columns
// of an identity; others are ignored), with the threshold 1048576 and the
// owner kind 4 for a notebase, 2 for a kenbase; the nodes the template
// brought take its FD_CREATEDATE as their creation and update times. Inside
// the caller's transaction; a base that has a row 1 already fails.
void RegisterSelf(TSQLDatabase& ADB, const TDynVars& AIdentity, bool AIsNotebase);
