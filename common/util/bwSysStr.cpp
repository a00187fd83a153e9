/*
 * Small string helpers on QString and QStringList. Text positions are one-based, with 0 meaning
 * not found (HasSubStr, PosText, PosFrom, DeleteChars, SubStr). List and character indexes are
 * zero-based, with -1 meaning not found. The prefix and suffix helpers compare case-insensitively,
 * except IsEnclosedBy, which is case-sensitive.
 */
#include "common/util/bwSysStr.h"

#include "common/base/bwFormat.h"

bool StrCharsInSet(const QString& AText, std::string_view ASet)
{
    if (AText.isEmpty())
        return false;
    for (QChar ch : AText) {
        // Only the low byte of each UTF-16 unit is tested, so a character above U+00FF is judged
        // by that byte alone; U+0141 is tested as 0x41.
        const char low = static_cast<char>(ch.unicode() & 0xFF);
        if (ASet.find(low) == std::string_view::npos)
            return false;
    }
    return true;
}

namespace {
bool hasPart(const QString& AText, const QString& APart, Qt::CaseSensitivity ACs, int* APos)
{
    // An empty part counts as not found. APos gets the index plus one, so -1 becomes 0.
    const int idx = APart.isEmpty() ? -1 : static_cast<int>(AText.indexOf(APart, 0, ACs));
    if (APos)
        *APos = idx + 1;
    return idx >= 0;
}

int indexIn(const QString& AText, const QStringList& AArray, Qt::CaseSensitivity ACs)
{
    // Each entry is compared whole, not searched for a substring. The first match wins, so among
    // duplicates the lowest index is returned.
    for (int i = 0; i < AArray.size(); ++i)
        if (AArray.at(i).compare(AText, ACs) == 0)
            return i;
    return -1;
}

bool startsWithText(const QString& AText, const QString& AAffix)
{
    return AText.startsWith(AAffix, Qt::CaseInsensitive);
}

bool endsWithText(const QString& AText, const QString& AAffix)
{
    return AText.endsWith(AAffix, Qt::CaseInsensitive);
}
}  // namespace

bool HasSubStr(const QString& AText, const QString& APart, int* APos)
{
    return hasPart(AText, APart, Qt::CaseSensitive, APos);
}

bool HasSubText(const QString& AText, const QString& APart, int* APos)
{
    return hasPart(AText, APart, Qt::CaseInsensitive, APos);
}

int PosText(const QString& APart, const QString& AText)
{
    // PosText takes the part first and returns 0 when it is absent or empty.
    int pos = 0;
    HasSubText(AText, APart, &pos);
    return pos;
}

int PosFrom(const QString& AText, const QString& APart, int AStart)
{
    if (APart.isEmpty() || AStart < 1 || AStart > AText.size())
        return 0;
    // Example: PosFrom("abcabc", "bc", 3) searches from index 2, finds 4 and returns 5.
    return static_cast<int>(AText.indexOf(APart, AStart - 1, Qt::CaseSensitive)) + 1;
}

int IndexOfStr(const QString& AText, const QStringList& AArray)
{
    return indexIn(AText, AArray, Qt::CaseSensitive);
}

int IndexOfText(const QString& AText, const QStringList& AArray)
{
    return indexIn(AText, AArray, Qt::CaseInsensitive);
}

int IndexOfStrDef(const QString& AText, const QStringList& AArray, int ADefault)
{
    const int idx = IndexOfStr(AText, AArray);
    return idx < 0 ? ADefault : idx;
}

int IndexOfTextDef(const QString& AText, const QStringList& AArray, int ADefault)
{
    const int idx = IndexOfText(AText, AArray);
    return idx < 0 ? ADefault : idx;
}

bool FindStrInArray(const QString& AText, const QStringList& AArray, bool ACaseInsensitive, int* AIndex)
{
    const int idx = indexIn(AText, AArray, ACaseInsensitive ? Qt::CaseInsensitive : Qt::CaseSensitive);
    // AIndex gets -1 when nothing matches.
    if (AIndex)
        *AIndex = idx;
    return idx >= 0;
}

bool IndexOfChar(QStringView AChars, QChar AChar, int* AIndex)
{
    const int idx = static_cast<int>(AChars.indexOf(AChar));
    if (AIndex)
        *AIndex = idx;
    return idx >= 0;
}

bool IsEnclosedBy(const QString& AText, const QString& APrefix, const QString& ASuffix)
{
    const QString& suffix = ASuffix.isEmpty() ? APrefix : ASuffix;
    // The prefix and suffix may overlap: IsEnclosedBy("'", "'") is true, because the one quote
    // both starts and ends the text.
    return AText.startsWith(APrefix) && AText.endsWith(suffix);
}

QString EnsurePrefix(const QString& AText, const QString& APrefix)
{
    return startsWithText(AText, APrefix) ? AText : APrefix + AText;
}

QString EnsureSuffix(const QString& AText, const QString& ASuffix)
{
    return endsWithText(AText, ASuffix) ? AText : AText + ASuffix;
}

QString StripPrefix(const QString& AText, const QString& APrefix)
{
    // Drops as many characters as APrefix has, so ("Re: hi", "re: ") gives "hi".
    return !APrefix.isEmpty() && startsWithText(AText, APrefix) ? AText.mid(APrefix.size()) : AText;
}

QString StripSuffix(const QString& AText, const QString& ASuffix)
{
    return !ASuffix.isEmpty() && endsWithText(AText, ASuffix) ? AText.left(AText.size() - ASuffix.size()) : AText;
}

QString EnsureEnclosed(const QString& AText, const QString& APrefix, const QString& ASuffix)
{
    return EnsureSuffix(EnsurePrefix(AText, APrefix), ASuffix.isEmpty() ? APrefix : ASuffix);
}

QString StripEnclosure(const QString& AText, const QString& APrefix, const QString& ASuffix)
{
    // An empty ASuffix means the same text on both ends, so StripEnclosure("'a'", "'") gives "a".
    return StripSuffix(StripPrefix(AText, APrefix), ASuffix.isEmpty() ? APrefix : ASuffix);
}

void DeleteChars(QString& AText, int AStart, int ACount)
{
    if (AStart < 1 || AStart > AText.size() || ACount <= 0)
        return;
    // AStart is one-based, and a count that runs past the end removes up to the end.
    AText.remove(AStart - 1, ACount);
}

void DeleteLastChars(QString& AText, int N)
{
    if (N <= 0)
        return;
    if (N >= AText.size())
        AText.clear();
    else
        AText.chop(N);
}

QString LeftCut(const QString& AText, int N, bool AEllipsis)
{
    if (N < 0)
        N = 0;
    // For N of 3 or more the result is exactly N characters, so LeftCut("abcdefgh", 5, true) gives
    // "ab...".
    if (AEllipsis && AText.size() > N)
        return AText.left(qMax(0, N - 3)) + QStringLiteral("...");
    return AText.left(N);
}

QString RightCut(const QString& AText, int N, bool AEllipsis)
{
    if (N < 0)
        N = 0;
    // RightCut("abcdefgh", 5, true) gives "...gh".
    if (AEllipsis && AText.size() > N)
        return QStringLiteral("...") + AText.right(qMax(0, N - 3));
    return AText.right(N);
}

QString SubStr(const QString& AText, int AStart, int ACount)
{
    if (ACount <= 0)
        return QString();
    // A start below 1 is clamped without shortening the count, so SubStr("abc", 0, 2) gives "ab".
    if (AStart < 1)
        AStart = 1;
    return AText.mid(AStart - 1, ACount);
}

QStringList SplitStr(const QString& AText, const QString& ASeparator)
{
    // An empty text yields no elements rather than one empty element. Empty parts elsewhere are
    // kept, so "a,,b" split on "," gives three.
    if (AText.isEmpty())
        return {};
    if (ASeparator.isEmpty())
        return {AText};
    return AText.split(ASeparator, Qt::KeepEmptyParts, Qt::CaseSensitive);
}

QString IfThenStr(bool AFlag, const QString& AText, const QString& AOther)
{
    return AFlag ? AText : AOther;
}

QString FirstNonEmpty(const QStringList& ATexts)
{
    for (const QString& s : ATexts)
        if (!s.isEmpty())
            return s;
    return QString();
}

QString MakeOwnerStr(const QString& ATable, qint64 ARowId, const QString& AColumn)
{
    // Example: ("book", 42, "title") gives "book.42.title", or "book.42" without a column.
    QString owner = ATable + u'.' + QString::number(ARowId);
    if (!AColumn.isEmpty())
        owner += u'.' + AColumn;
    return owner;
}

void AddFmt(QStringList& AList, const QString& AFmt, const QVariantList& AArgs)
{
    AList.append(bwFormatIfArgs(AFmt, AArgs));
}

void DeleteLastLine(QStringList& AList)
{
    if (!AList.isEmpty())
        AList.removeLast();
}
