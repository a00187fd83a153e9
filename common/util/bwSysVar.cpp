/*
 * Converts between QVariant values and text or numbers, and keeps Empty (an invalid variant) apart
 * from Null (a variant holding std::nullptr_t). VarToText sends dates and times through the
 * program's own date formatter and leaves every other type to QVariant's own conversion. The two
 * parsing helpers read a number from trimmed text and refuse any group separator.
 */
#include "common/util/bwSysVar.h"

#include <QDateTime>
#include <QLocale>

#include "common/util/bwSysDate.h"

bool VarIsNull(const QVariant& AValue)
{
    // Only a variant whose type is std::nullptr_t counts as Null. An invalid variant has no such
    // type, so it is Empty and not Null.
    return AValue.metaType().id() == QMetaType::Nullptr;
}

bool VarIsEmptyOrNull(const QVariant& AValue)
{
    return !AValue.isValid() || VarIsNull(AValue);
}

QString VarToText(const QVariant& AValue)
{
    if (VarIsEmptyOrNull(AValue))
        return QString();
    switch (AValue.metaType().id()) {
    case QMetaType::Bool:
        return AValue.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    case QMetaType::QDateTime: {
        // The program's own date form, not Qt's ISO text.
        const QDateTime dt = AValue.toDateTime();
        // DateTimeToTextAuto can return an empty text. When it does, the value is formatted with
        // kind 0, the same kind the date-only branch below uses.
        const QString text = DateTimeToTextAuto(dt);
        return text.isEmpty() ? DateTimeToText(0, dt) : text;
    }
    case QMetaType::QDate:
        return DateTimeToText(0, QDateTime(AValue.toDate(), QTime(0, 0)));
    case QMetaType::QTime:
        // A bare time is placed on ZeroDate so that the formatter gets a full date-time. It is
        // formatted with kind 1.
        return DateTimeToText(1, QDateTime(ZeroDate(), AValue.toTime()));
    default:
        return AValue.toString();
    }
}

bool TryVarToNumber(const QVariant& AValue, QVariant& ANumber)
{
    switch (AValue.metaType().id()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Double:
    case QMetaType::Float:
        ANumber = AValue;
        return true;
    case QMetaType::QString: {
        QLocale locale;
        locale.setNumberOptions(QLocale::RejectGroupSeparator);
        bool ok = false;
        // Trimming lets " 2.5 " read as 2.5. With RejectGroupSeparator, a text that holds the
        // locale's group separator fails to parse instead of being read with the separator
        // dropped.
        const double d = locale.toDouble(AValue.toString().trimmed(), &ok);
        if (ok)
            ANumber = d;
        return ok;
    }
    default:
        return false;
    }
}

bool TryTextToFloat(const QString& AText, double& AValue, bool* ADotted)
{
    const QString text = AText.trimmed();
    bool ok = false;
    AValue = text.toDouble(&ok);
    if (ADotted)
        *ADotted = ok;
    if (ok)
        return true;
    QLocale user;
    // The option is added to the locale's own options instead of replacing them.
    user.setNumberOptions(user.numberOptions() | QLocale::RejectGroupSeparator);
    AValue = user.toDouble(text, &ok);
    return ok;
}

void BytesToVarArray(const void* ABuffer, int ALength, QVariant& AValue)
{
    // A negative length is clamped to an empty array. QByteArray takes a negative size to mean a
    // NUL-terminated string and would read past the buffer.
    AValue = QByteArray(static_cast<const char*>(ABuffer), ALength > 0 ? ALength : 0);
}

void VarSetEmpty(QVariant& AValue)
{
    AValue = QVariant();
}
