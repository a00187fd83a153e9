#pragma once
// The search panel's display-free part: its settings in the notebase, the
// recent patterns in the settings file, predefined-search names, the delay
// captions and the node-scope check against the recycle bin.

#include <QString>
#include <QStringList>

class TSQLDatabase;
class TbwIniFile;

// The search settings kept in the notebase's configuration items.
struct TSrchCfg {
    bool AutoBegin = false;  // USR.TSAutoBegin
    int Threshod = 2;        // USR.TSThreshod: 2 to 5 characters
    int AtsDelay = 1000;     // USR.ATSDelay, ms
    int FieldScope = 0;      // USR.FSFieldScope: 1 summary, 2 body, 3 both
    int NodeScope = 0;       // USR.FSNodeScope: 1 tree, 2 base, 3 all nodes

    // Reads the five items; a threshold outside 2..5 or a scope outside 1..3
    // is the unhandled-case error ("error load threshod", "error load field
    // scope", "error load node scope").
    static TSrchCfg Load(TSQLDatabase& ADB);
    void Save(TSQLDatabase& ADB) const;
};

namespace SearchPatterns {

extern const char* const SSection;  // "MRS"
constexpr int MaxSaved = 16;

// The values of every key of the section, in file order.
QStringList LoadRecent(const TbwIniFile& AIni);
// Erases the section, writes the first MaxSaved patterns under "SRH0".. and
// writes the file.
void SaveRecent(TbwIniFile& AIni, const QStringList& APatterns);
// Moves APattern to the top of the list (inserted when absent; compared
// without regard to case).
void PushRecent(QStringList& AList, const QString& APattern);

// A text trimmed of leading and trailing spaces (U+0020 only).
QString TrimSpaces(const QString& AText);
// When AText starts and ends with "#" (and holds more than that), the name
// between them.
bool PredefinedName(const QString& AText, QString& AName);
// A predefined-search caption up to its first "(".
QString CaptionKey(const QString& ACaption);
// The delay item's caption: the seconds with two decimals, a space and the
// unit text ("0.50 Second(s)").
QString DelayCaption(int ADelayMs, const QString& AUnitText);

// Whether the node is the recycle bin or lies below it. The walk up the
// parents is bounded, so a damaged base with a cycle answers false.
bool InRecycleBin(TSQLDatabase& ADB, qint64 ANodeId);

}  // namespace SearchPatterns
