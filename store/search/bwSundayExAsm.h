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

    // From this term length on, QStringView::indexOf finds a term faster than
    // the Sunday search on node-sized texts, and FindFirst hands it the
    // search. bench_search_engine prints both per term length. Measured on
    // 2-10 KB pieces of mixed-script text (Release build, three runs at a
    // load of 40 on 8 cores), Sunday time over indexOf time: 0.72-0.91 at 2
    // characters, 0.90-1.30 at 3, 0.99-1.07 at 4, 0.82-1.41 at 5, 1.13-1.79
    // at 6 and 1.27-2.30 from 8 to 64.
    static constexpr int IndexOfFromLen = 6;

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
