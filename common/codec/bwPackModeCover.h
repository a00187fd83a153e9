#pragma once
// The pack-mode cover: how FN_PKGMODE of a blob row hides its pack mode.
//
// A base may carry a cover value (a 16-bit number in its configuration item
// USR.Cover, fixed when the base is made). Without one, FN_PKGMODE holds the
// pack mode itself (0..3). With one, it holds random filler bits with the two
// mode bits at fixed places, the low 16 bits mixed with the cover, so equal
// modes are stored as different values and only the base's cover gives the
// mode back. Stored values are never negative and fit 31 bits.

#include <QVariant>
#include <optional>

using TPackModeCover = std::optional<quint16>;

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
