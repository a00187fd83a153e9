/*
 * Converts between QDateTime and the fixed text forms picked by a kind number. qtFormatOf and
 * DateTimeFormatOf share the kind numbering; the first is spelled in Qt's letters for formatting,
 * the second in the run-time-library letters that callers see. Parsing goes through parseByKind,
 * which checks the text with regular expressions instead of Qt's format parser, so field widths
 * may vary. A missing date becomes the zero day and a missing time becomes midnight.
 */
#include "common/util/bwSysDate.h"

#include <QRegularExpression>
#include <QTime>

#include "common/base/bwExc.h"

namespace {
// Qt's spelling of the kinds' formats.
QString qtFormatOf(int AKind)
{
    // Any kind outside 0..3, negative ones included, falls to the millisecond form.
    switch (AKind) {
    case 0: return QStringLiteral("yyyy-MM-dd");
    case 1: return QStringLiteral("HH:mm:ss");
    case 2: return QStringLiteral("HH:mm:ss.zzz");
    case 3: return QStringLiteral("yyyy-MM-dd HH:mm:ss");
    default: return QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz");
    }
}

bool parseDate(const QString& AText, QDate& ADate)
{
    static const QRegularExpression re(QStringLiteral("^(\\d{1,4})-(\\d{1,2})-(\\d{1,2})$"));
    const auto m = re.match(AText);
    if (!m.hasMatch())
        return false;
    ADate = QDate(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt());
    return ADate.isValid();
}

bool parseTime(const QString& AText, QTime& ATime)
{
    static const QRegularExpression re(QStringLiteral("^(\\d{1,2}):(\\d{1,2})(?::(\\d{1,2})(?:\\.(\\d{1,3}))?)?$"));
    const auto m = re.match(AText);
    if (!m.hasMatch())
        return false;
    int ms = 0;
    // The fraction is padded on the right, so ".5" becomes 500 ms and ".05" becomes 50 ms.
    if (m.capturedLength(4) > 0) {
        QString digits = m.captured(4);
        while (digits.size() < 3)
            digits += u'0';
        ms = digits.toInt();
    }
    // Absent seconds give an empty capture, which toInt reads as 0. QTime rejects out-of-range
    // values such as 24:00, and the function then returns false.
    ATime = QTime(m.captured(1).toInt(), m.captured(2).toInt(), m.captured(3).toInt(), ms);
    return ATime.isValid();
}

bool parseByKind(const QString& AText, int AKind, QDateTime& AValue)
{
    const QString text = AText.trimmed();
    QDate date = ZeroDate();
    QTime time(0, 0);
    switch (AKind) {
    case 0:
        if (!parseDate(text, date))
            return false;
        break;
    case 1:
    case 2:
        if (!parseTime(text, time))
            return false;
        break;
    case 3:
    case 4: {
        // Only the first blank splits date from time. A text without a blank is a date alone, at
        // midnight.
        const qsizetype blank = text.indexOf(u' ');
        if (!parseDate(blank < 0 ? text : text.left(blank), date))
            return false;
        if (blank >= 0 && !parseTime(text.mid(blank + 1).trimmed(), time))
            return false;
        break;
    }
    default:
        // This raises, so TryTextToDateTime raises for an unknown kind instead of returning false.
        RaiseAppError(QStringLiteral("Ignored case branch"));
    }
    AValue = QDateTime(date, time);
    return true;
}
}  // namespace

QDate ZeroDate()
{
    return QDate(1899, 12, 30);
}

QString DateTimeFormatOf(int AKind)
{
    switch (AKind) {
    case 0: return QStringLiteral("yyyy-mm-dd");
    case 1: return QStringLiteral("hh:nn:ss");
    case 2: return QStringLiteral("hh:nn:ss.zzz");
    case 3: return QStringLiteral("yyyy-mm-dd hh:nn:ss");
    default: return QStringLiteral("yyyy-mm-dd hh:nn:ss.zzz");
    }
}

QString DateTimeToText(int AKind, const QDateTime& AValue)
{
    // An invalid value prints as midnight of the zero day, so kind 0 gives "1899-12-30".
    const QDateTime value = AValue.isValid() ? AValue : QDateTime(ZeroDate(), QTime(0, 0));
    return value.toString(qtFormatOf(AKind));
}

QString DateTimeToTextAuto(const QDateTime& AValue)
{
    if (!AValue.isValid())
        return QString();
    // Kinds 1 and 3 carry no milliseconds, so the automatic form never shows them.
    const bool noTime = AValue.time() == QTime(0, 0);
    const bool noDate = AValue.date() == ZeroDate();
    if (noTime && noDate)
        return QString();
    if (noTime)
        return DateTimeToText(0, AValue);
    if (noDate)
        return DateTimeToText(1, AValue);
    return DateTimeToText(3, AValue);
}

QString DateTimeStamp(bool AWithMs, const QDateTime& AValue)
{
    return AValue.toString(AWithMs ? QStringLiteral("yyyyMMdd_HHmmsszzz") : QStringLiteral("yyyyMMdd_HHmmss"));
}

QString NowStamp(bool AWithMs)
{
    return DateTimeStamp(AWithMs, QDateTime::currentDateTime());
}

QDateTime TextToDateTime(const QString& AText, int AKind)
{
    QDateTime value;
    if (!parseByKind(AText, AKind, value)) {
        // The kind only picks the word in the message. Kinds outside 0..4 never reach this line,
        // because parseByKind has already raised.
        const QString what = AKind == 0   ? QStringLiteral("date")
                             : AKind <= 2 ? QStringLiteral("time")
                                          : QStringLiteral("date and time");
        throw EConvertError(QStringLiteral("'%1' is not a valid %2").arg(AText, what));
    }
    return value;
}

bool TryTextToDateTime(const QString& AText, int AKind, QDateTime& AValue)
{
    return parseByKind(AText, AKind, AValue);
}
