/*
 * Backs the bag with a list of name-value pairs searched linearly. Every lookup, set and remove
 * goes through indexOf, so its case-insensitive match decides which entry is hit.
 */
#include "bwDynVars.h"

namespace {
bool sameName(const QString& a, const QString& b)
{
    if (a.size() != b.size())
        return false;
    for (qsizetype i = 0; i < a.size(); ++i) {
        // Only A to Z are folded (by adding 32), so "Name" and "NAME" match while all other
        // characters compare exactly.
        char16_t x = a[i].unicode(), y = b[i].unicode();
        if (x >= 'A' && x <= 'Z')
            x += 32;
        if (y >= 'A' && y <= 'Z')
            y += 32;
        if (x != y)
            return false;
    }
    return true;
}
}  // namespace

int TDynVars::indexOf(const QString& AName) const
{
    for (qsizetype i = 0; i < FItems.size(); ++i)
        if (sameName(FItems[i].first, AName))
            return static_cast<int>(i);
    return -1;
}

QVariant TDynVars::Value(const QString& AName) const
{
    int i = indexOf(AName);
    return i < 0 ? QVariant() : FItems[i].second;
}

QVariant TDynVars::Value(const QString& AName, const QVariant& ADefault) const
{
    int i = indexOf(AName);
    return i < 0 ? ADefault : FItems[i].second;
}

void TDynVars::SetValue(const QString& AName, const QVariant& AValue)
{
    int i = indexOf(AName);
    if (i < 0)
        FItems.append({AName, AValue});
    else
        FItems[i].second = AValue;
}

QVariant& TDynVars::DVV(const QString& AName)
{
    int i = indexOf(AName);
    if (i < 0) {
        // The new entry is appended, so it takes index Count()-1 and insertion order is kept.
        FItems.append({AName, QVariant()});
        return FItems.last().second;
    }
    return FItems[i].second;
}

bool TDynVars::Remove(const QString& AName)
{
    int i = indexOf(AName);
    if (i < 0)
        return false;
    FItems.removeAt(i);
    return true;
}

void TDynVars::Assign(const TDynVars& AOther)
{
    // This merges rather than replaces: names present only in this bag keep their values.
    for (const auto& item : AOther.FItems)
        SetValue(item.first, item.second);
}
