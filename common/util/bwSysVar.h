#pragma once
// Conversions of variant values. Empty is an invalid QVariant, Null a QVariant
// holding std::nullptr_t.

#include <QVariant>

bool VarIsNull(const QVariant& AValue);
bool VarIsEmptyOrNull(const QVariant& AValue);

// The value's text; Null and Empty give an empty text; Booleans "True" and
// "False"; dates in the program's own forms (DateTimeToTextAuto).
QString VarToText(const QVariant& AValue);
// True for a numeric variant (copied to ANumber as it is) and for a text that
// parses as a float in the user's number format (ANumber gets the double).
bool TryVarToNumber(const QVariant& AValue, QVariant& ANumber);
// A typed number: the program's own "." form, which reads the same on every
// machine, else the user's locale; group separators never, so that "0.125"
// cannot read as 125 under a locale that groups with "." nor "1,5" as 15
// under one that groups with ",". ADotted tells which form read.
bool TryTextToFloat(const QString& AText, double& AValue, bool* ADotted = nullptr);
// A byte array variant holding a copy of the ALength bytes at ABuffer.
void BytesToVarArray(const void* ABuffer, int ALength, QVariant& AValue);
void VarSetEmpty(QVariant& AValue);
