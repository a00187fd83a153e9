#pragma once
// The notebase password. Only a salted PBKDF2-HMAC-SHA256 hash is kept, in a
// system configuration item of the notebase (a negative item id, so the change
// journal never records it). The stored text names its own iteration count:
//   "pbkdf2-sha256$<iterations>$<salt, base64>$<hash, base64>"
// so a base made with fewer iterations (tests) still checks. Comparison runs
// in constant time. Neither the password nor its hash is ever logged.

#include <QString>

class TSQLDatabase;

namespace NotebasePassw {

inline constexpr int DefaultIterations = 600000;
// A stored text asking for more than this is refused, so a damaged or hostile
// base cannot make an open hang.
inline constexpr int MaxIterations = 10000000;

// The configuration item that holds the hash, and its fixed id.
inline constexpr char ItemName[] = "SYS.NbPassw";
inline constexpr int ItemId = -51;

// A new stored text for APassw with a fresh random salt.
QString HashText(const QString& APassw, int AIterations = DefaultIterations);
// Whether APassw matches a stored text; false for a malformed one.
bool Matches(const QString& APassw, const QString& AStored);

// Whether the notebase holds a password hash.
bool IsStored(TSQLDatabase& ADB);
// Checks APassw against the notebase's stored hash; false when none is stored.
bool Check(TSQLDatabase& ADB, const QString& APassw);
// Stores the hash of a new password, replacing any earlier one. Runs inside
// the caller's transaction.
void Store(TSQLDatabase& ADB, const QString& APassw, int AIterations = DefaultIterations);

}  // namespace NotebasePassw
