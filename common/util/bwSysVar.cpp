#include "common/util/bwSysVar.h"

#include <QLocale>

bool VarIsNull(const QVariant& AValue)
{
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
    if (AValue.metaType().id() == QMetaType::Bool)
        return AValue.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    return AValue.toString();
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
        const double d = locale.toDouble(AValue.toString().trimmed(), &ok);
        if (ok)
            ANumber = d;
        return ok;
    }
    default:
        return false;
    }
}

void BytesToVarArray(const void* ABuffer, int ALength, QVariant& AValue)
{
    AValue = QByteArray(static_cast<const char*>(ABuffer), ALength > 0 ? ALength : 0);
}

void VarSetEmpty(QVariant& AValue)
{
    AValue = QVariant();
}
