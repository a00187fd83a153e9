#pragma once
// TSundayEx: a Sunday substring search over UTF-16 text with a compact shift
// table indexed by the low 10 bits of a character. Characters of the term
// that share a cell keep their own rightmost offsets in an overflow list.
// Built once per search term; matching allocates nothing.

#include <QString>
#include <array>
#include <vector>

class TSundayEx {
public:
    static constexpr int MaxPattLen = 127;

    // Fails the verify check ("子串太长") for a term above 127 characters.
    explicit TSundayEx(const QString& APatt);

    // Whether FindFirst hands a term of ALen characters to
    // QStringView::indexOf rather than the Sunday search: whichever was the
    // faster for that length on the texts the full-text search matches.
    // bench_search_engine prints both per term length. Measured on node-sized
    // pieces (bodies of 600-1,400 and summaries of 20-200 characters of
    // mixed-script text; Release build, two runs at a load of 33-36 on 8
    // cores), Sunday time over indexOf time: two-character words (数据, κό,
    // zü) 0.79 on bodies and 0.91 on summaries, any two characters
    // 0.97-1.03 and 0.62-0.86, three to five 0.85-1.29 and 0.76-0.98, six
    // 1.31-1.42 and 0.92-0.96, 8 to 24 1.56-1.60 and 0.85-1.02. On pieces
    // of 2-10 K characters (the title search's one block is larger still)
    // two characters took 0.86-1.25 and six or more 1.30-2.17.
    static constexpr bool UsesIndexOf(qsizetype ALen) { return ALen >= 6; }

    // The 1-based position of the first occurrence of the term in AText, 0
    // when there is none; an empty term answers 1 for any text. By the
    // faster search for the term's length.
    int FindFirst(QStringView AText) const;
    // The same by the Sunday search alone, whatever the length.
    int FindFirstSunday(QStringView AText) const;

    const QString& PattStr() const { return FPattStr; }

private:
    static constexpr quint32 EmptyCell = 255;
    // Cells from ListBase up name an overflow list: FLists[cell - ListBase].
    static constexpr quint32 ListBase = 256;

    // The rightmost byte offset of AChar in the term, or -1.
    int RightmostOffset(char16_t AChar) const;

    QString FPattStr;
    const char16_t* FPattPtr;
    int FPattLenB;
    std::array<quint32, 1024> FMainTable;
    // Each list: cell 0 its capacity, then offsets, free cells EmptyCell.
    std::vector<std::vector<quint32>> FLists;
};
