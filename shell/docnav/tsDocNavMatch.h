#pragma once
// What the navigator decides without a window: whether a title matches the
// text typed into the tree (it contains the text, or its Chinese characters
// replaced by their pinyin initials do), and the disk path of a folder or
// file shortcut built from the titles up to its folder anchor.

#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class TSQLDatabase;
class TSQLRequest;

// The pinyin initial (a lower-case Latin letter) of a Chinese character, or
// a null character when the table has none.
using TInitialLookup = std::function<QChar(char16_t ACharCode)>;

namespace DocNavMatch {

inline constexpr char16_t FirstHan = 0x4E00;
inline constexpr char16_t LastHan = 0x9F9F;

// The title contains ATyped (case-insensitive), or, with at least one
// character replaced, its initials text does.
bool TitleMatches(const QString& ATitle, const QString& ATyped, const TInitialLookup& ALookup);

// TitleMatches for one typed text over many titles: the text is case-folded
// once, each title is folded into a buffer on the stack, and the initials
// are looked up only when the plain text does not match and the typed text
// holds a letter an initial could stand for.
class TTitleMatcher {
public:
    TTitleMatcher(const QString& ATyped, TInitialLookup ALookup);
    bool Matches(QStringView ATitle) const;
    // The same for a title already case-folded, with its initials text
    // (empty when no character of it was replaced).
    bool MatchesFolded(QStringView AFolded, QStringView AInitials) const;
    // Whether the initials text may change the answer; its lookup.
    bool UsesInitials() const { return bool(FLookup); }
    const TInitialLookup& Lookup() const { return FLookup; }

private:
    QString FTyped; // case-folded
    TInitialLookup FLookup;
};

// The titles of the rows a tree shows, in row order, case-folded into one
// buffer: a keystroke then scans contiguous memory instead of reaching every
// row's node, record and text. The initials texts are made when a typed text
// first needs them. The owner clears it whenever the rows shown change, and
// retitles a row whose title changed.
class TTitleIndex {
public:
    void Clear();
    bool IsEmpty() const { return FRows.empty(); }
    void Add(const void* ARow, QStringView ATitle);
    qsizetype Count() const { return qsizetype(FRows.size()); }
    const void* Row(qsizetype AIndex) const { return FRows[size_t(AIndex)].Row; }
    // The position of ARow; -1 when it is not there.
    qsizetype IndexOf(const void* ARow) const;
    // A row's title changed: its entry takes the new text.
    void Retitle(const void* ARow, QStringView ATitle);
    bool Matches(qsizetype AIndex, const TTitleMatcher& AMatcher);

private:
    static constexpr qint32 NoInitials = -1;
    static constexpr qint32 InitialsUnknown = -2;
    struct TEntry {
        const void* Row;
        quint32 Start;
        quint32 Size;
        qint32 Initials; // start in FInitials, or one of the two marks
    };
    void SetText(TEntry& AEntry, QStringView ATitle);

    std::vector<TEntry> FRows;
    std::vector<char16_t> FText;
    std::vector<char16_t> FInitials;
};

// One step of the walk from a shortcut up to its folder anchor: the node's
// title, or for the anchor its folder (FC_SOURCE).
struct TPathStep {
    bool IsAnchor = false;
    QString Text;
};
// The path of a shortcut from its steps, the shortcut first, the anchor
// last. The parts below the anchor are single names: a title that is empty,
// "." or "..", or holds a path delimiter, and an anchor folder that is not
// absolute, refuse the path, as does a chain without an anchor; the result is
// canonical and lies inside the anchor's folder. Empty when refused.
QString ShortcutPath(const QList<TPathStep>& ASteps);

// Whether opening the file would run a program (an executable file, a
// ".desktop" entry or a script), so it must not be started without asking.
bool RunsAProgram(const QString& AFileName);

} // namespace DocNavMatch

// The pinyin initials from the common-resources table TB_INIT3500: one
// statement, prepared on first use, bound per character; each answer is
// kept, so a title is converted without a query per character once its
// characters were seen.
class TPinyinInitials {
public:
    TPinyinInitials();
    ~TPinyinInitials();
    TPinyinInitials(const TPinyinInitials&) = delete;
    TPinyinInitials& operator=(const TPinyinInitials&) = delete;

    // The database to ask (nullptr: none, every lookup answers no initial).
    void SetDatabase(TSQLDatabase* ADatabase);
    QChar Initial(char16_t ACharCode);
    TInitialLookup Lookup()
    {
        return [this](char16_t ACharCode) { return Initial(ACharCode); };
    }
    // Frees the statement and the answers kept.
    void Free();
    bool Prepared() const { return FRequest != nullptr; }

private:
    TSQLDatabase* FDatabase = nullptr;
    std::unique_ptr<TSQLRequest> FRequest;
    // The answer per character U+4E00..U+9F9F (0: none), Unknown until asked.
    static constexpr char16_t Unknown = 0xFFFF;
    std::vector<char16_t> FKnown;
};
