#pragma once
// The version file of the version check: its address on the version server,
// its contents, whether it announces a newer version, and which download
// progress reports are worth a line in the dialog's log.

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QUuid>

namespace VersionInfo {

// The version server's base address when the settings file names none.
extern const char* const DefaultServer;
// The version server's base address: COMMON/VERSIONSERVER of the settings
// file, or DefaultServer.
QString ServerBase();
// "<base>/tessel/vi/{GUID}.txt", the GUID braced and upper case.
QUrl FileUrl(const QString& AServerBase, const QUuid& AProdGuid);

// Whether an address may be opened or followed: http and https only.
bool IsWebUrl(const QUrl& AUrl);

struct TVersionFile {
    QString ProdName;
    QString ProdVer;
    QString DownloadURL;
    // Every line after the first line that is exactly "[ReleaseNote]".
    QStringList ReleaseNote;
};
// Reads the text as UTF-8 lines of "name=value"; names are compared
// case-insensitively, a later entry replaces an earlier one.
TVersionFile Parse(const QByteArray& AData);

// True only when both version texts give a version number above 0 and the
// local one is lower.
bool IsNewer(const QString& ALocalVer, const QString& ANewVer);

// Decides which progress reports add a line: one without a percentage always
// does; one with a percentage p does unless an earlier percentage was shown,
// p is not 100 and p is at most 5 above the last one shown.
class TProgressLog {
public:
    // The line to add for a report, or an empty text for none.
    QString Line(const QString& AStatusText, const QString& AStatus, const QString& APercentText);

private:
    double FPrevPercent = 0;
};

}  // namespace VersionInfo
