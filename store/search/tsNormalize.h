#pragma once
// The one text normalisation shared by the search text cache, the query
// parser and the title search, so that a term and the text it is matched
// against are always folded the same way.

#include <QString>

// Mode 0: every maximal run of white space (Unicode white space; the
// separators U+001C..U+001F are not white space here) becomes one blank, a
// leading or trailing run included; nothing is trimmed; then the text is
// lowercased. Mode 1: lowercased only. Lowercasing is the full Unicode case
// mapping of QString::toLower.
QString tsNormalize(const QString& AText, int AMode);
