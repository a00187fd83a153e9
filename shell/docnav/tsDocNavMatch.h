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
