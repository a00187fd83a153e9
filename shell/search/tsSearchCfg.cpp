/*
 * Reads and writes the search panel's settings as notebase configuration items, keeps recent
 * search patterns in the settings file, and supplies small text and tree helpers to the search
 * frame. Load checks the threshold and both scopes against their ranges and raises the
 * unhandled-branch error for values outside them; Save writes all five back without checks. The
 * recent list is kept newest first: PushRecent puts a pattern on top, SaveRecent writes at most
 * MaxSaved of them, and LoadRecent reads them back in file order.
 */
#include "shell/search/tsSearchCfg.h"

#include "common/base/bwExc.h"
#include "common/base/bwFormat.h"
#include "common/base/bwIniFile.h"
#include "common/sqlite/bwSQLite3.h"
#include "store/docbase/tsDocbaseDM.h"

using namespace TSQLDataBaseHelper;

namespace {

// Scopes run 1 to 3. Load passes 0 as the default, so a missing item is raised just like a stored
// 4.
int ScopeOrRaise(const QVariant& AValue, const char* AError)
{
    const int value = AValue.toInt();
    if (value < 1 || value > 3)
        RaiseUnhandledBranch(QLatin1String(AError));
    return value;
}

}  // namespace

TSrchCfg TSrchCfg::Load(TSQLDatabase& ADB)
{
    TSrchCfg cfg;
    cfg.AutoBegin = GetCfgItem(ADB, QStringLiteral("USR.TSAutoBegin"), false).toBool();
    cfg.Threshod = GetCfgItem(ADB, QStringLiteral("USR.TSThreshod"), 2).toInt();
    if (cfg.Threshod < 2 || cfg.Threshod > 5)
        RaiseUnhandledBranch(QStringLiteral("error load threshod"));
    // The delay is taken as stored, with no range check.
    cfg.AtsDelay = GetCfgItem(ADB, QStringLiteral("USR.ATSDelay"), 1000).toInt();
    cfg.FieldScope = ScopeOrRaise(GetCfgItem(ADB, QStringLiteral("USR.FSFieldScope"), 0), "error load field scope");
    cfg.NodeScope = ScopeOrRaise(GetCfgItem(ADB, QStringLiteral("USR.FSNodeScope"), 0), "error load node scope");
    return cfg;
}

void TSrchCfg::Save(TSQLDatabase& ADB) const
{
    // Stored as 1 or 0; Load turns it back into a bool with toBool.
    SetCfgItem(ADB, QStringLiteral("USR.TSAutoBegin"), AutoBegin ? 1 : 0);
    SetCfgItem(ADB, QStringLiteral("USR.TSThreshod"), Threshod);
    SetCfgItem(ADB, QStringLiteral("USR.ATSDelay"), AtsDelay);
    SetCfgItem(ADB, QStringLiteral("USR.FSFieldScope"), FieldScope);
    SetCfgItem(ADB, QStringLiteral("USR.FSNodeScope"), NodeScope);
}

namespace SearchPatterns {

const char* const SSection = "MRS";

QStringList LoadRecent(const TbwIniFile& AIni)
{
    const QString section = QString::fromLatin1(SSection);
    QStringList list;
    for (const QString& key : AIni.ReadSection(section))
        list.append(AIni.ReadString(section, key));
    return list;
}

void SaveRecent(TbwIniFile& AIni, const QStringList& APatterns)
{
    const QString section = QString::fromLatin1(SSection);
    // Erasing first keeps old keys from surviving: ten stored patterns followed by a save of three
    // would otherwise leave SRH3 to SRH9 behind.
    AIni.EraseSection(section);
    for (int i = 0; i < APatterns.size() && i < MaxSaved; ++i)
        AIni.WriteString(section, QStringLiteral("SRH%1").arg(i), APatterns.at(i));
    AIni.UpdateFile();
}

void PushRecent(QStringList& AList, const QString& APattern)
{
    // A match keeps its own casing: with "Foo" in the list, pushing "foo" moves "Foo" to the top
    // and adds nothing.
    for (int i = 0; i < AList.size(); ++i)
        if (AList.at(i).compare(APattern, Qt::CaseInsensitive) == 0) {
            AList.move(i, 0);
            return;
        }
    AList.prepend(APattern);
}

QString TrimSpaces(const QString& AText)
{
    qsizetype from = 0;
    qsizetype to = AText.size();
    // Only U+0020 is stripped; tabs and other white space stay.
    while (from < to && AText.at(from) == QLatin1Char(' '))
        ++from;
    while (to > from && AText.at(to - 1) == QLatin1Char(' '))
        --to;
    return AText.mid(from, to - from);
}

bool PredefinedName(const QString& AText, QString& AName)
{
    // A lone "#" is refused because it would count as both the opening and the closing mark;
    // "#Today#" yields "Today".
    if (AText.size() < 2 || !AText.startsWith(QLatin1Char('#')) || !AText.endsWith(QLatin1Char('#')))
        return false;
    AName = AText.mid(1, AText.size() - 2);
    return true;
}

QString CaptionKey(const QString& ACaption)
{
    const qsizetype bracket = ACaption.indexOf(QLatin1Char('('));
    // The text before the bracket is kept as it is, trailing space included: "Tasks (5)" gives
    // "Tasks ".
    return bracket < 0 ? ACaption : ACaption.left(bracket);
}

QString DelayCaption(int ADelayMs, const QString& AUnitText)
{
    // 500 ms gives "0.50" followed by the unit text.
    return bwFormat(QStringLiteral("%.2f"), {ADelayMs / 1000.0}) + QLatin1Char(' ') + AUnitText;
}

bool InRecycleBin(TSQLDatabase& ADB, qint64 ANodeId)
{
    // A damaged base may hold a cycle; no real tree is this deep.
    constexpr int MaxDepth = 1000;
    // Walks from the node up through FN_PNODEID. The walk stops with true at RecycleBinNodeId, and
    // with false at id 0, at a node without a row or at a null parent.
    qint64 node = ANodeId;
    for (int depth = 0; depth < MaxDepth; ++depth) {
        if (node == RecycleBinNodeId)
            return true;
        if (node == 0)
            return false;
        const QVariant parent =
            QueryValue(ADB, QStringLiteral("select FN_PNODEID from TB_KENNODE where FN_NODEID=?"), {}, {node});
        if (!parent.isValid() || SqlIsNull(parent))
            return false;
        node = parent.toLongLong();
    }
    return false;
}

}  // namespace SearchPatterns
