#pragma once
// Product information: title, version texts and the version number of a
// version text (used by the version check).

#include <QDate>
#include <QString>

class TtsAppInfo {
public:
    static constexpr int Version = 420;  // shown as v4.20
    static constexpr int BuildNo = 8;
    static QDate ReleaseDate() { return QDate(2016, 4, 24); }

    // The product title, with a blank and the short version text when asked.
    static QString AppNameL(bool AWithVer);
    // "v4.20" for 420.
    static QString ShortVerStr(int AVer);
    // "v4.20.20160424.8".
    static QString LongVerStr(int AVer, int ABuildNo, const QDate& ARelDate);
    static QString LongVerStrExe();
    // Title, long version, maker and release date, for the status bar, in
    // the words of the user's language.
    static QString ExeFullName();
    // "v4.20 - v5.19" for 420.
    static QString VerRange(int AVer);
    // The version number of a version text ("v4.20.20160424.8" gives 420);
    // 0, with a warning in the log, when the text holds none.
    static int VerStrToVer(const QString& AVerStr);
};
