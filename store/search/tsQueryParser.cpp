/*
 * Splits a search pattern into terms at operator characters and adds one matcher per term to the
 * include, exclude or optional list, chosen by the operator before it. Doubled operators are
 * stepped over while splitting and collapsed afterwards, so they stay inside the term as literal
 * characters.
 */
#include "tsQueryParser.h"

#include "store/search/tsNormalize.h"

namespace {

constexpr char16_t Ops[7] = {u'+', u'-', u'|', 0, 0xFF0B, 0xFF0D, 0xFF5C};

// Characters up to U+0020 are trimmed at both ends.
QString trimControls(QStringView AText)
{
    qsizetype from = 0, to = AText.size();
    while (from < to && AText[from].unicode() <= 0x20)
        ++from;
    while (to > from && AText[to - 1].unicode() <= 0x20)
        --to;
    return AText.mid(from, to - from).toString();
}

}  // namespace

int QueryOpIndex(QChar AChar)
{
    for (int i = 0; i < 7; ++i)
        if (AChar.unicode() == Ops[i])
            return i;
    return -1;
}

bool is_double_op(int AOpPos, QChar ANext)
{
    if (AOpPos < 0 || AOpPos == 3)
        return false;
    const int next = QueryOpIndex(ANext);
    // Taking the index modulo 4 pairs each ASCII operator with its full-width twin, so "+" (0) and
    // U+FF0B (4) double each other; slot 3 never does.
    return next >= 0 && next != 3 && next % 4 == AOpPos % 4;
}

QString replace_double_op(const QString& ATerm)
{
    QString out;
    out.reserve(ATerm.size());
    for (qsizetype i = 0; i < ATerm.size(); ++i) {
        out.append(ATerm[i]);
        if (i + 1 < ATerm.size() && is_double_op(QueryOpIndex(ATerm[i]), ATerm[i + 1]))
            ++i;
    }
    return out;
}

void SplitPatternStr2(const QString& APattern, TSundayList& AInclude, TSundayList& AExclude, TSundayList& AOptional)
{
    // An embedded U+0000 ends the pattern, as the terminator does.
    const QString pattern = trimControls(QStringView(APattern).left(APattern.indexOf(QChar(0))));
    if (pattern.isEmpty())
        return;
    const qsizetype len = pattern.size();
    qsizetype start = 0;
    // Starts at -1, so for the first term openOp % 4 is -1 and it falls to the include list.
    int openOp = -1;
    bool doubled = false;
    for (qsizetype i = 0; i <= len;) {
        // Past the end, op 3 acts as a closing operator, so the last term is emitted too.
        const int op = i < len ? QueryOpIndex(pattern[i]) : 3;
        if (op < 0) {
            ++i;
            continue;
        }
        if (i + 1 < len && is_double_op(op, pattern[i + 1])) {
            doubled = true;
            // Steps over both characters of a doubled pair so that neither one splits the term;
            // the pair is collapsed only once the term is cut.
            i += 2;
            continue;
        }
        if (i > start) {
            QString term = trimControls(QStringView(pattern).mid(start, i - start));
            if (doubled)
                term = replace_double_op(term);
            // An empty term would match every text: as an exclude term it
            // would hide every node, so it is dropped.
            if (!term.isEmpty()) {
                auto matcher = std::make_unique<TSundayEx>(tsNormalize(term, 0));
                switch (openOp % 4) {
                case 1: AExclude.push_back(std::move(matcher)); break;
                case 2: AOptional.push_back(std::move(matcher)); break;
                default: AInclude.push_back(std::move(matcher)); break;
                }
            }
        }
        openOp = op;
        start = i + 1;
        doubled = false;
        ++i;
    }
}
