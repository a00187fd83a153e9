/*
 * Builds the product's display texts from the version constants. A version number such as 420
 * splits into major 4 and minor 20, the long form adds the release date as yyyyMMdd and the build
 * number, and VerStrToVer turns a version text back into that number.
 */
#include "tsAppInfo.h"

#include "common/base/bwExc.h"
#include "common/base/bwFormat.h"
#include "common/base/bwLogger.h"
#include "common/base/bwMlsText.h"

QString TtsAppInfo::AppNameL(bool AWithVer)
{
    const QString title = ProductTitle();
    return AWithVer ? title + u' ' + ShortVerStr(Version) : title;
}

QString TtsAppInfo::ShortVerStr(int AVer)
{
    // The minor part is zero-padded to two digits, so 405 gives "v4.05".
    return bwFormat(QStringLiteral("v%d.%.2d"), {AVer / 100, AVer % 100});
}

QString TtsAppInfo::LongVerStr(int AVer, int ABuildNo, const QDate& ARelDate)
{
    return bwFormat(QStringLiteral("v%d.%.2d.%s.%d"),
                    {AVer / 100, AVer % 100, ARelDate.toString(QStringLiteral("yyyyMMdd")), ABuildNo});
}

QString TtsAppInfo::LongVerStrExe()
{
    return LongVerStr(Version, BuildNo, ReleaseDate());
}

QString TtsAppInfo::ExeFullName()
{
    // The words around the names are the user's language; without a text
    // service (early start, tools) the English ones.
    static const QString code = QStringLiteral("403\\ExeFullName");
    QString format = MlsText(code);
    // An empty result, or the code itself coming back, counts as no translation available.
    if (format.isEmpty() || format == code)
        format = QStringLiteral("%s %s,Product of %s, Release Date: %s");
    // The format takes four strings: the title without version, the long version, the maker and
    // the ISO release date.
    return bwFormat(format, {AppNameL(false), LongVerStrExe(), QStringLiteral("Tessel"),
                             ReleaseDate().toString(Qt::ISODate)});
}

QString TtsAppInfo::VerRange(int AVer)
{
    // A major version spans 100 numbers, so the upper bound is AVer + 99.
    return ShortVerStr(AVer) + QStringLiteral(" - ") + ShortVerStr(AVer + 99);
}

int TtsAppInfo::VerStrToVer(const QString& AVerStr)
{
    // Major is the text between the first "v" and the next dot; minor is up to two characters
    // after the first dot. For "v4.20" these are "4" and "20", joined to "420".
    QString major;
    const qsizetype v = AVerStr.indexOf(u'v');
    if (v >= 0) {
        const qsizetype dot = AVerStr.indexOf(u'.', v + 1);
        if (dot > v + 1)
            major = AVerStr.mid(v + 1, dot - v - 1);
    }
    QString minor;
    const qsizetype firstDot = AVerStr.indexOf(u'.');
    if (firstDot >= 0)
        minor = AVerStr.mid(firstDot + 1, 2);
    const QString digits = major + minor;
    bool ok = false;
    const int ver = digits.toInt(&ok);
    if (ok)
        return ver;
    // When the joined digits are not an integer, the conversion error is logged (only if a logger
    // exists) and 0 is returned.
    if (TbwLogger* log = logger())
        log->LogExc(EConvertError(bwFormat(QStringLiteral("'%s' is not a valid integer value"), {digits})),
                    "Invalid Version string:%s", {AVerStr});
    return 0;
}
