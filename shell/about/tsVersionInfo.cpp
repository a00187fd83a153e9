/*
 * Helpers for the version check. ServerBase reads the server from the settings file, and FileUrl
 * builds the version file's address from it. Parse turns the downloaded bytes into a TVersionFile.
 * IsNewer compares version texts through TtsAppInfo::VerStrToVer. TProgressLog filters progress
 * lines by the percentage it last let through.
 */
#include "shell/about/tsVersionInfo.h"

#include "common/app/tsAppInfo.h"
#include "common/base/bwAppPaths.h"
#include "common/base/bwIniFile.h"

namespace VersionInfo {

const char* const DefaultServer = "https://www.vellumbook.org";

QString ServerBase()
{
    const QString base = TbwIniFile(SettingsFilePath())
                             .ReadString(QStringLiteral("COMMON"), QStringLiteral("VERSIONSERVER"))
                             .trimmed();
    return base.isEmpty() ? QString::fromLatin1(DefaultServer) : base;
}

QUrl FileUrl(const QString& AServerBase, const QUuid& AProdGuid)
{
    QString base = AServerBase;
    // Trailing slashes are dropped so the path joins with exactly one: "<base>//" gives
    // "<base>/tessel/vi/{...}.txt".
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return QUrl(base + QStringLiteral("/tessel/vi/") + AProdGuid.toString(QUuid::WithBraces).toUpper() +
                QStringLiteral(".txt"));
}

bool IsWebUrl(const QUrl& AUrl)
{
    const QString scheme = AUrl.scheme().toLower();
    // Unlike the archiver's address check, no host is required here.
    return AUrl.isValid() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

TVersionFile Parse(const QByteArray& AData)
{
    TVersionFile file;
    QString text = QString::fromUtf8(AData);
    // CR LF and lone CR both become LF before splitting, so every kind of line end gives the same
    // lines.
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QStringList lines = text.split(QLatin1Char('\n'));
    bool inNotes = false;
    for (const QString& line : lines) {
        if (inNotes) {
            file.ReleaseNote.append(line);
            continue;
        }
        if (line == QLatin1String("[ReleaseNote]")) {
            inNotes = true;
            continue;
        }
        // Lines without an '=' or with an empty name (an '=' at position 0) are skipped.
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq <= 0)
            continue;
        const QString name = line.left(eq).trimmed();
        const QString value = line.mid(eq + 1).trimmed();
        if (name.compare(QLatin1String("ProdName"), Qt::CaseInsensitive) == 0)
            file.ProdName = value;
        else if (name.compare(QLatin1String("ProdVer"), Qt::CaseInsensitive) == 0)
            file.ProdVer = value;
        else if (name.compare(QLatin1String("DownloadURL"), Qt::CaseInsensitive) == 0)
            file.DownloadURL = value;
    }
    // The final line break leaves no release-note line of its own.
    if (!file.ReleaseNote.isEmpty() && file.ReleaseNote.last().isEmpty())
        file.ReleaseNote.removeLast();
    return file;
}

bool IsNewer(const QString& ALocalVer, const QString& ANewVer)
{
    const int local = TtsAppInfo::VerStrToVer(ALocalVer);
    const int newer = TtsAppInfo::VerStrToVer(ANewVer);
    // A text that VerStrToVer turns into 0 or less, on either side, never counts as newer.
    return local > 0 && newer > 0 && local < newer;
}

QString TProgressLog::Line(const QString& AStatusText, const QString& AStatus, const QString& APercentText)
{
    // Only the part before the first '%' is read: "42.5 % done" gives 42.5. A text with no number
    // in front of the '%' still gets a line, without its percentage.
    const QString percent = APercentText.section(QLatin1Char('%'), 0, 0).trimmed();
    if (percent.isEmpty())
        return AStatusText + QStringLiteral(", ") + AStatus;
    bool ok = false;
    const double p = percent.toDouble(&ok);
    if (!ok)
        return AStatusText + QStringLiteral(", ") + AStatus;
    // With 40 last shown, 44 is dropped, 46 is shown, and 100 is always shown. 0 counts as nothing
    // shown yet.
    if (FPrevPercent != 0 && p != 100 && p - FPrevPercent <= 5)
        return QString();
    FPrevPercent = p;
    return AStatusText + QStringLiteral(", ") + AStatus + QStringLiteral(", ") + APercentText;
}

}  // namespace VersionInfo
