#pragma once
// Small text routines shared by the whole program. Positions are 1-based (0
// means "not found"); array indexes are 0-based (-1 means "not found").
// Case-insensitive tests use Unicode case folding.

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QVariantList>
#include <string_view>

// True when AText is not empty and the low byte of every character is one
// of the single-byte characters listed in ASet.
bool StrCharsInSet(const QString& AText, std::string_view ASet);

// Whether APart occurs in AText (case-sensitive / case-insensitive); APos,
// when given, receives its first position. An empty part never occurs.
bool HasSubStr(const QString& AText, const QString& APart, int* APos = nullptr);
bool HasSubText(const QString& AText, const QString& APart, int* APos = nullptr);
// Case-insensitive first position of APart in AText, 0 when absent.
int PosText(const QString& APart, const QString& AText);
// Case-sensitive position of APart in AText searched from AStart; 0 when
// absent or when AStart is outside the text.
int PosFrom(const QString& AText, const QString& APart, int AStart);

int IndexOfStr(const QString& AText, const QStringList& AArray);
int IndexOfText(const QString& AText, const QStringList& AArray);
int IndexOfStrDef(const QString& AText, const QStringList& AArray, int ADefault);
int IndexOfTextDef(const QString& AText, const QStringList& AArray, int ADefault);
bool FindStrInArray(const QString& AText, const QStringList& AArray, bool ACaseInsensitive, int* AIndex = nullptr);
// Whether AChar is one of AChars; AIndex receives its index (-1 when not).
bool IndexOfChar(QStringView AChars, QChar AChar, int* AIndex = nullptr);

// Case-sensitive: starts with APrefix and ends with ASuffix (APrefix when
// ASuffix is empty).
bool IsEnclosedBy(const QString& AText, const QString& APrefix, const QString& ASuffix = QString());
// The affix tests below are case-insensitive.
QString EnsurePrefix(const QString& AText, const QString& APrefix);
QString EnsureSuffix(const QString& AText, const QString& ASuffix);
QString StripPrefix(const QString& AText, const QString& APrefix);
QString StripSuffix(const QString& AText, const QString& ASuffix);
QString EnsureEnclosed(const QString& AText, const QString& APrefix, const QString& ASuffix = QString());
QString StripEnclosure(const QString& AText, const QString& APrefix, const QString& ASuffix = QString());

// Deletes ACount characters from the 1-based AStart (nothing outside the text).
void DeleteChars(QString& AText, int AStart, int ACount);
// Deletes the last N characters; a shorter text becomes empty.
void DeleteLastChars(QString& AText, int N);
// The first / last N characters; with AEllipsis a longer text keeps N - 3 of
// them and "..." in place of the cut part.
QString LeftCut(const QString& AText, int N, bool AEllipsis);
QString RightCut(const QString& AText, int N, bool AEllipsis);
// At most ACount characters from the 1-based AStart (a start below 1 counts as 1).
QString SubStr(const QString& AText, int AStart, int ACount);
// The parts between separators; an empty text gives no parts, a text ending
// with the separator a last empty part. Matches never overlap.
QStringList SplitStr(const QString& AText, const QString& ASeparator);

QString IfThenStr(bool AFlag, const QString& AText, const QString& AOther);
QString FirstNonEmpty(const QStringList& ATexts);

// The owner string of a blob: "TABLE.rowid.COLUMN", or "TABLE.rowid".
QString MakeOwnerStr(const QString& ATable, qint64 ARowId, const QString& AColumn = QString());

// Appends the formatted text (the format as it stands without arguments).
void AddFmt(QStringList& AList, const QString& AFmt, const QVariantList& AArgs = {});
void DeleteLastLine(QStringList& AList);
