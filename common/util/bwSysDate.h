#pragma once
// The fixed date and time text forms of the program (bases, file names).
// Date-times are local time. A time without a date sits on the zero day
// 1899-12-30, the day count 0 of stored date-time values; an invalid
// QDateTime, or midnight of the zero day, is the value 0.

#include <QDate>
#include <QDateTime>
#include <QString>

// Kinds: 0 "yyyy-mm-dd", 1 "hh:nn:ss", 2 "hh:nn:ss.zzz", 3
// "yyyy-mm-dd hh:nn:ss" (every timestamp column), 4 and above
// "yyyy-mm-dd hh:nn:ss.zzz". Letters as in run-time-library formats (nn:
// minutes).
QString DateTimeFormatOf(int AKind);
QDate ZeroDate();

QString DateTimeToText(int AKind, const QDateTime& AValue);
// Empty for 0; the date alone when the time is midnight; the time alone on
// the zero day; else kind 3.
QString DateTimeToTextAuto(const QDateTime& AValue);
// "yyyymmdd_hhnnsszzz" with milliseconds, "yyyymmdd_hhnnss" without.
QString DateTimeStamp(bool AWithMs, const QDateTime& AValue);
QString NowStamp(bool AWithMs);

// Parses AText by kind: 0 a date, 1 and 2 a time (seconds and milliseconds
// optional), 3 and 4 a date with an optional time. A bad text raises
// EConvertError; a kind outside 0..4 raises "Ignored case branch".
QDateTime TextToDateTime(const QString& AText, int AKind);
// The same, false for a bad text (an unknown kind still raises).
bool TryTextToDateTime(const QString& AText, int AKind, QDateTime& AValue);
