#pragma once
// The query syntax of the full-text search: terms joined by the operators
// "+" include, "-" exclude and "|" optional (and their full-width forms
// U+FF0B, U+FF0D, U+FF5C). The first term is an include term. An operator
// doubled (with itself or its twin) is the literal character.

#include <QString>
#include <memory>
#include <vector>

#include "store/search/bwSundayExAsm.h"

using TSundayList = std::vector<std::unique_ptr<TSundayEx>>;

// The operator's position in the table "+-|" U+0000 "＋－｜" (3 is the end
// of the pattern), or -1 for any other character.
int QueryOpIndex(QChar AChar);
// Whether ANext doubles the operator at AOpPos (the same one or its twin).
bool is_double_op(int AOpPos, QChar ANext);
// Every doubled operator pair turned into its first character.
QString replace_double_op(const QString& ATerm);

// Appends one matcher per non-empty term (trimmed, doubled operators made
// single, normalised) to the list its operator selects. A term above 127
// characters fails the verify check.
void SplitPatternStr2(const QString& APattern, TSundayList& AInclude, TSundayList& AExclude,
                      TSundayList& AOptional);
