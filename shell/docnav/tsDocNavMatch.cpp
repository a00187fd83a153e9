/*
 * Matches typed text against titles for the tree filter and resolves shortcut paths. FoldInto
 * folds ASCII by hand, keeps characters from FirstHan to LastHan unchanged and reports whether any
 * occurred. MapInitials then swaps those characters for initials from a TInitialLookup.
 * TTitleMatcher folds the typed text once. TTitleIndex folds every title into one buffer when it
 * is added, and builds a row's initials text only on the first Matches call that needs it.
 * TPinyinInitials answers the lookup from a database table and keeps each answer in a table
 * covering the whole range.
 */
#include "shell/docnav/tsDocNavMatch.h"

#include <QDir>
#include <QFileInfo>
#include <QVarLengthArray>
#include <algorithm>

#include "common/sqlite/bwSQLiteDb.h"

namespace DocNavMatch {

namespace {

bool IsHan(char16_t ACh)
{
    return ACh >= FirstHan && ACh <= LastHan;
}

char16_t FoldAscii(char16_t ACh)
{
    // Only A to Z change: 'Q' becomes 'q', and '[' stays as it is.
    return ACh >= u'A' && ACh <= u'Z' ? char16_t(ACh + 32) : ACh;
}

// Case-folds AText into AOut (of the same size), one code point at a time as
// QString's case-insensitive search does. True when the text holds a Chinese
// character.
bool FoldInto(QStringView AText, char16_t* AOut)
{
    const qsizetype n = AText.size();
    const char16_t* in = AText.utf16();
    char16_t* out = AOut;
    bool han = false;
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t ch = in[i];
        if (ch < 0x80) {
            out[i] = FoldAscii(ch);
        } else if (IsHan(ch)) {
            out[i] = ch;
            han = true;
        } else if (QChar::isHighSurrogate(ch) && i + 1 < n && QChar::isLowSurrogate(in[i + 1])) {
            const char32_t folded = QChar::toCaseFolded(QChar::surrogateToUcs4(ch, in[i + 1]));
            out[i] = QChar::highSurrogate(folded);
            out[i + 1] = QChar::lowSurrogate(folded);
            ++i;
        } else {
            // A lone surrogate or any other BMP character is folded on its own.
            out[i] = QChar::toCaseFolded(ch);
        }
    }
    return han;
}

// Puts the initial of each Chinese character of AFolded that has one into
// AOut (of the same size); false when none was replaced.
bool MapInitials(QStringView AFolded, char16_t* AOut, const TInitialLookup& ALookup)
{
    bool replaced = false;
    for (qsizetype i = 0; i < AFolded.size(); ++i) {
        char16_t ch = AFolded.utf16()[i];
        if (IsHan(ch))
            if (const QChar initial = ALookup(ch); !initial.isNull()) {
                ch = FoldAscii(initial.unicode());
                replaced = true;
            }
        AOut[i] = ch;
    }
    return replaced;
}

} // namespace

bool TitleMatches(const QString& ATitle, const QString& ATyped, const TInitialLookup& ALookup)
{
    // Builds a matcher for one call; for many titles, one TTitleMatcher should be kept and reused.
    return TTitleMatcher(ATyped, ALookup).Matches(ATitle);
}

TTitleMatcher::TTitleMatcher(const QString& ATyped, TInitialLookup ALookup)
{
    // FoldInto writes one slot per input slot, so the buffer is sized to the typed text first.
    FTyped.resize(ATyped.size());
    FoldInto(ATyped, reinterpret_cast<char16_t*>(FTyped.data()));
    // A match through the initials covers a replaced character (else the
    // plain text matches as well), and an initial is a letter a to z.
    if (std::any_of(FTyped.cbegin(), FTyped.cend(), [](QChar ACh) { return ACh >= u'a' && ACh <= u'z'; }))
        FLookup = std::move(ALookup);
}

bool TTitleMatcher::MatchesFolded(QStringView AFolded, QStringView AInitials) const
{
    // An empty typed text matches every title, since any view contains the empty text.
    return AFolded.contains(FTyped) || (!AInitials.isEmpty() && AInitials.contains(FTyped));
}

bool TTitleMatcher::Matches(QStringView ATitle) const
{
    // The initials text has the title's length, so a typed text longer than the title cannot match
    // either form.
    if (FTyped.size() > ATitle.size())
        return false;
    // Titles of up to 256 code units are folded on the stack; longer ones allocate.
    QVarLengthArray<char16_t, 256> folded(ATitle.size());
    const bool han = FoldInto(ATitle, folded.data());
    const QStringView text(folded.constData(), folded.size());
    if (text.contains(FTyped))
        return true;
    if (!han || !FLookup)
        return false;
    QVarLengthArray<char16_t, 256> initials(folded.size());
    // When MapInitials replaced nothing, the initials text equals the folded text, which has
    // already failed.
    return MapInitials(text, initials.data(), FLookup) &&
           QStringView(initials.constData(), initials.size()).contains(FTyped);
}

void TTitleIndex::Clear()
{
    FRows.clear();
    FText.clear();
    FInitials.clear();
}

void TTitleIndex::Add(const void* ARow, QStringView ATitle)
{
    FRows.push_back({ARow, 0, 0, NoInitials});
    SetText(FRows.back(), ATitle);
}

void TTitleIndex::Retitle(const void* ARow, QStringView ATitle)
{
    // The old text stays in the buffer until the index is cleared.
    if (const qsizetype index = IndexOf(ARow); index >= 0)
        SetText(FRows[size_t(index)], ATitle);
}

void TTitleIndex::SetText(TEntry& AEntry, QStringView ATitle)
{
    // New text is always appended. Start and Size are stored as quint32, so offsets must stay
    // below 2^32. A title with such a character gets InitialsUnknown, so a retitled row rebuilds
    // its initials on demand.
    const size_t start = FText.size();
    FText.resize(start + size_t(ATitle.size()));
    const bool han = FoldInto(ATitle, FText.data() + start);
    AEntry.Start = quint32(start);
    AEntry.Size = quint32(ATitle.size());
    AEntry.Initials = han ? InitialsUnknown : NoInitials;
}

qsizetype TTitleIndex::IndexOf(const void* ARow) const
{
    const auto it =
        std::find_if(FRows.cbegin(), FRows.cend(), [ARow](const TEntry& AEntry) { return AEntry.Row == ARow; });
    // A linear scan; the first entry with ARow wins.
    return it == FRows.cend() ? -1 : it - FRows.cbegin();
}

bool TTitleIndex::Matches(qsizetype AIndex, const TTitleMatcher& AMatcher)
{
    // AIndex must lie in [0, Count()).
    TEntry& entry = FRows[size_t(AIndex)];
    const QStringView folded(FText.data() + entry.Start, entry.Size);
    // The plain text alone decides when the matcher has no lookup, or when the title has no such
    // character or an earlier build replaced none.
    if (!AMatcher.UsesInitials() || entry.Initials == NoInitials)
        return AMatcher.MatchesFolded(folded, {});
    if (entry.Initials == InitialsUnknown) {
        // The initials text is built at the end of FInitials and its offset kept. If nothing was
        // replaced, the space is given back and the entry marked NoInitials, so later calls skip
        // the lookup. The matcher that builds it fixes the text for every later matcher.
        const size_t start = FInitials.size();
        FInitials.resize(start + entry.Size);
        if (MapInitials(folded, FInitials.data() + start, AMatcher.Lookup())) {
            entry.Initials = qint32(start);
        } else {
            FInitials.resize(start);
            entry.Initials = NoInitials;
            return AMatcher.MatchesFolded(folded, {});
        }
    }
    return AMatcher.MatchesFolded(folded, QStringView(FInitials.data() + entry.Initials, entry.Size));
}

QString ShortcutPath(const QList<TPathStep>& ASteps)
{
    // The chain must end at an anchor.
    if (ASteps.isEmpty() || !ASteps.last().IsAnchor)
        return {};
    const QString anchor = ASteps.last().Text.trimmed();
    if (anchor.isEmpty() || !QDir::isAbsolutePath(anchor))
        return {};
    QStringList parts;
    // Walks from the step under the anchor down to the shortcut, so names come top-down: steps
    // [file, sub, anchor "/data"] give "/data/sub/file".
    for (int i = ASteps.size() - 2; i >= 0; --i) {
        const QString& name = ASteps.at(i).Text;
        if (ASteps.at(i).IsAnchor || name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..") ||
            name.contains(u'/') || name.contains(u'\\') || name.contains(QChar(0)))
            return {};
        parts.append(name);
    }
    const QString root = QDir::cleanPath(anchor);
    const QString path = QDir::cleanPath(root + u'/' + parts.join(u'/'));
    // A link on the way may still lead elsewhere: the part of the path that
    // exists is resolved, and what it resolves to must lie inside the
    // anchor's folder as that resolves.
    const QString realRoot = QFileInfo(root).canonicalFilePath();
    // An anchor folder that does not resolve leaves nothing to compare against, so the cleaned
    // path is returned as built.
    if (realRoot.isEmpty())
        return path;
    QString existing = path;
    QStringList rest;
    // Drops trailing names until an existing folder is reached, keeping them in order. If
    // "/data/sub" exists but "/data/sub/file" does not, existing becomes "/data/sub" and rest
    // becomes [file].
    while (!QFileInfo::exists(existing) && existing.size() > root.size()) {
        rest.prepend(QFileInfo(existing).fileName());
        existing = QFileInfo(existing).path();
    }
    QString real = QFileInfo(existing).canonicalFilePath();
    if (real.isEmpty())
        return {};
    if (!rest.isEmpty())
        real += u'/' + rest.join(u'/');
    // The "/" added before the comparison keeps a sibling such as "/data2" from counting as inside
    // "/data".
    if (real != realRoot && !real.startsWith(realRoot + u'/'))
        return {};
    return real;
}

bool RunsAProgram(const QString& AFileName)
{
    const QFileInfo info(AFileName);
    // A directory is opened, never run.
    if (info.isDir())
        return false;
    const QString suffix = info.suffix().toLower();
    static const QStringList programs = {QStringLiteral("desktop"), QStringLiteral("sh"),  QStringLiteral("bash"),
                                         QStringLiteral("run"),     QStringLiteral("bin"), QStringLiteral("appimage"),
                                         QStringLiteral("exe"),     QStringLiteral("bat"), QStringLiteral("cmd"),
                                         QStringLiteral("com"),     QStringLiteral("py"),  QStringLiteral("pl")};
    // A listed suffix counts even for a file that does not exist; any other file counts only when
    // it exists and may be executed.
    return programs.contains(suffix) || (info.exists() && info.isExecutable());
}

} // namespace DocNavMatch

// Defined here, where TSQLRequest is a complete type, because std::unique_ptr needs the full type
// to delete it.
TPinyinInitials::TPinyinInitials() = default;
TPinyinInitials::~TPinyinInitials() = default;

void TPinyinInitials::SetDatabase(TSQLDatabase* ADatabase)
{
    // The statement and the cached answers belong to the old database, so they are dropped.
    Free();
    FDatabase = ADatabase;
}

void TPinyinInitials::Free()
{
    FRequest.reset();
    FKnown.clear();
}

QChar TPinyinInitials::Initial(char16_t ACharCode)
{
    if (ACharCode < DocNavMatch::FirstHan || ACharCode > DocNavMatch::LastHan)
        return {};
    // Allocated on the first lookup: one entry for each character from FirstHan to LastHan, 20896
    // in all.
    if (FKnown.empty())
        FKnown.assign(DocNavMatch::LastHan - DocNavMatch::FirstHan + 1, Unknown);
    char16_t& known = FKnown[ACharCode - DocNavMatch::FirstHan];
    if (known != Unknown)
        return QChar(known);
    // Without a database nothing is cached, so the character can still be answered after a later
    // SetDatabase.
    if (!FDatabase)
        return {};
    if (!FRequest) {
        FRequest = std::make_unique<TSQLRequest>();
        FRequest->Prepare(*FDatabase, QStringLiteral("select FN_INITIAL from TB_INIT3500 where FN_CHARCODE = ?"));
    }
    FRequest->Reset();
    FRequest->BindInt64(1, ACharCode);
    // Set to 0 before the query, so a missing row, NULL or non-letter is kept as "no initial" and
    // never asked again.
    known = 0;
    if (FRequest->Step() == SQLITE_ROW_RESULT && !FRequest->ColumnIsNull(0)) {
        const qint64 code = FRequest->ColumnInt64(0);
        // Only a lower-case Latin letter is an initial.
        if (code >= 'a' && code <= 'z')
            known = char16_t(code);
    }
    // Reset after reading, so the statement is not left mid-step between lookups.
    FRequest->Reset();
    return QChar(known);
}
