/*
 * Sunday substring search over UTF-16. The constructor builds a 1024-cell table keyed by a
 * character's low 10 bits. Each cell holds the byte offset of that character's rightmost
 * occurrence, or an overflow-list index when distinct characters collide. FindFirst picks indexOf
 * or the Sunday loop by term length. The loop compares a window, then shifts it by the table entry
 * for the character just past it.
 */
#include "bwSundayExAsm.h"

#include <cstring>

#include "common/base/bwExc.h"

TSundayEx::TSundayEx(const QString& APatt) : FPattStr(APatt)
{
    Verify(APatt.size() <= MaxPattLen, QString::fromUtf8("子串太长"));
    FPattPtr = reinterpret_cast<const char16_t*>(FPattStr.utf16());
    FPattLenB = static_cast<int>(FPattStr.size()) * 2;
    FMainTable.fill(EmptyCell);
    // Walking from the right, the first offset a character gets is its rightmost one, so its
    // occurrences further left are skipped.
    for (int i = static_cast<int>(FPattStr.size()) - 1; i >= 0; --i) {
        const char16_t c = FPattPtr[i];
        const auto offset = static_cast<quint32>(2 * i);
        quint32& cell = FMainTable[c & 0x3FF];
        if (cell == EmptyCell) {
            cell = offset;
        } else if (cell < ListBase) {
            if (FPattPtr[cell / 2] == c)
                continue;
            // Two distinct characters share this cell, e.g. U+0041 and U+0441 (low bits both
            // 0x041), so the cell becomes a list holding both offsets.
            std::vector<quint32> list(16, EmptyCell);
            list[0] = 16;
            list[1] = cell;
            list[2] = offset;
            FLists.push_back(std::move(list));
            cell = ListBase + static_cast<quint32>(FLists.size() - 1);
        } else {
            std::vector<quint32>& list = FLists[cell - ListBase];
            size_t k = 1;
            while (k < list.size() && list[k] != EmptyCell && FPattPtr[list[k] / 2] != c)
                ++k;
            if (k < list.size() && list[k] != EmptyCell)
                continue;  // the rightmost occurrence is there already
            // The list is full: it grows by 16 cells and cell 0 records the new capacity.
            if (k == list.size()) {
                list.resize(list.size() + 16, EmptyCell);
                list[0] = static_cast<quint32>(list.size());
            }
            list[k] = offset;
        }
    }
}

// Inlined into the matcher's loop: it runs once per shift.
Q_ALWAYS_INLINE int TSundayEx::RightmostOffset(char16_t AChar) const
{
    const quint32 cell = FMainTable[AChar & 0x3FF];
    if (cell == EmptyCell)
        return -1;
    if (cell < ListBase)
        return FPattPtr[cell / 2] == AChar ? static_cast<int>(cell) : -1;
    const std::vector<quint32>& list = FLists[cell - ListBase];
    for (size_t k = 1; k < list.size() && list[k] != EmptyCell; ++k)
        if (FPattPtr[list[k] / 2] == AChar)
            return static_cast<int>(list[k]);
    return -1;
}

int TSundayEx::FindFirst(QStringView AText) const
{
    if (UsesIndexOf(FPattStr.size())) {
        const qsizetype at = AText.indexOf(QStringView(FPattStr));
        // indexOf is 0-based and -1 when absent; this maps it to the 1-based, 0-for-none
        // convention.
        return at < 0 ? 0 : static_cast<int>(at + 1);
    }
    return FindFirstSunday(AText);
}

int TSundayEx::FindFirstSunday(QStringView AText) const
{
    const qsizetype n = FPattLenB / 2;
    if (n == 0)
        return 1;
    const qsizetype m = AText.size();
    if (m < n)
        return 0;
    const auto* text = reinterpret_cast<const char16_t*>(AText.utf16());
    const char16_t first = FPattPtr[0];
    qsizetype s = 0;
    while (s + n <= m) {
        if (text[s] == first && std::memcmp(text + s, FPattPtr, FPattLenB) == 0)
            return static_cast<int>(s + 1);
        // The character after the window; past the last window it is the
        // text's terminator.
        const char16_t next = s + n < m ? text[s + n] : char16_t(0);
        const int e = RightmostOffset(next);
        // The shift lines the rightmost occurrence of next up under it. With n = 4 and e = 2
        // (character index 1), s moves by 3. When next is absent from the term, the window jumps
        // past it by n + 1.
        s += e < 0 ? n + 1 : n - e / 2;
    }
    return 0;
}
