#pragma once
// The pack-mode cover: how FN_PKGMODE of a blob row hides its pack mode.
//
// A base may carry a cover value (a 16-bit number in its configuration item
// USR.Cover, fixed when the base is made; the item USR.Enc that the schema
// also keeps is not used). Without one, FN_PKGMODE holds the
// pack mode itself (0..3). With one, it holds random filler bits with the two
// mode bits at fixed places, the low 16 bits mixed with the cover, so equal
// modes are stored as different values and only the base's cover gives the
// mode back. Stored values are never negative and fit 31 bits.

#include <QVariant>
#include <optional>

class TSQLDatabase;

using TPackModeCover = std::optional<quint16>;

// The configuration item that holds a base's cover.
extern const char* const SCfgPackModeCover;  // "USR.Cover"

// The cover of a configuration item's value: absent (Empty), Null or empty
// text mean none; otherwise it must be an integer 0..65535 (raises
// EVerifyException for anything else).
TPackModeCover PackModeCoverFromValue(const QVariant& AValue);

// A fresh random cover for a new base.
quint16 NewPackModeCover();

// The value to store for APackMode (0..3).
int EnMaskPackMode(TPackModeCover ACover, int APackMode);
// The pack mode of a stored value.
int DeMaskPackMode(TPackModeCover ACover, int AStoredValue);

// The same with the cover of ADatabase, read from its configuration each time.
// A cover that is none raises "403\BadPackCover" naming the base.
TPackModeCover PackModeCover(TSQLDatabase& ADatabase);
int EnMaskPackMode(TSQLDatabase& ADatabase, int APackMode);
int DeMaskPackMode(TSQLDatabase& ADatabase, int AStoredValue);
// The pack mode of blob ABlobId of ADatabase from its stored value; a value
// that is none raises "403\BadBlobRow" naming the base and the blob.
int DeMaskBlobPackMode(TSQLDatabase& ADatabase, qint64 AStoredValue, qint64 ABlobId);
// Gives a base that has no blobs yet its cover (when the base is made).
void SetPackModeCover(TSQLDatabase& ADatabase, quint16 ACover);
