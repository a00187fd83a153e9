#pragma once
// The program's formatter for run-time-library style format strings
// ("%s %d %u %x %e %f %g %n %m %p %%", with optional "index:", "-", width
// and ".precision", "*" taking width or precision from the arguments).
// Letters are case-insensitive. Never pass a text read from a user or a
// database as the format: it would be interpreted.

#include <QString>
#include <QVariant>
#include <QVariantList>


// Renders AFmt with AArgs. Raises EConvertError when a directive is malformed,
// refers to a missing argument or does not fit the argument's type.
// An empty argument list still interprets the format; callers that must keep a
// lone "%" intact use bwFormatIfArgs.
QString bwFormat(const QString& AFmt, const QVariantList& AArgs);

// The common convention of the program: a text with no arguments is used as it
// stands, otherwise it is formatted.
QString bwFormatIfArgs(const QString& AFmt, const QVariantList& AArgs);


// Whether a variant holds one of the integer kinds (the kinds %d, %u and %x take).
bool VariantIsInteger(const QVariant& AValue);
