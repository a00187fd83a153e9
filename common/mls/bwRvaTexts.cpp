/*
 * Builds rich-text messages as group 301 codes and asks the current service; with no service the
 * code stands, with charset 0 and an empty language name. The spaced, comma and units variants are
 * composed from RVA_GetS.
 */
#include "bwRvaTexts.h"

#include "common/base/bwFormat.h"
#include "common/mls/bwMls.h"

QString RVA_GetS(int AMsg)
{
    // The number is zero-padded to four digits: message 5 becomes "301\0005", and message 1163
    // stays "301\1163".
    const QString code = bwFormat(QStringLiteral("301\\%.4d"), {AMsg});
    const IMultiLangSupportPtr mls = MlsInst();
    return mls ? mls->Stdt(code, false) : code;
}

QString RVA_GetSH(int AMsg)
{
    return QLatin1Char(' ') + RVA_GetS(AMsg) + QLatin1Char(' ');
}

qint16 RVA_GetCharset()
{
    const IMultiLangSupportPtr mls = MlsInst();
    return mls ? mls->GetCharSet() : 0;
}

QString RVA_GetLanguageName()
{
    const IMultiLangSupportPtr mls = MlsInst();
    return mls ? mls->GetRvaLangName() : QString();
}

QString RVA_GetComma()
{
    // Under charset 1 the language name picks between the Armenian mark and a plain comma.
    switch (RVA_GetCharset()) {
    case 1:
        return RVA_GetLanguageName() == QLatin1String("Armenian") ? QStringLiteral("\u055D") : QStringLiteral(",");
    case 134:
    case 136:
        return QStringLiteral("\uFF0C");
    case 178:
        return QStringLiteral("\u060C");
    default:
        return QStringLiteral(",");
    }
}

QString RVA_GetNBSP()
{
    return QString(QChar(0x00A0));
}

QString RVA_GetUnitsName(TRVAUnits AUnits, bool AShort)
{
    // Long names start at message 1 and short ones at message 7: millimeters (2) gives message 3,
    // or message 9 when short.
    return RVA_GetS((AShort ? 7 : 1) + static_cast<int>(AUnits));
}

QString RVA_GetSHUnits(int AMsg, TRVAUnits AUnits)
{
    return QLatin1Char(' ') + RVA_GetS(AMsg) + RVA_GetComma() + QLatin1Char(' ') + RVA_GetUnitsName(AUnits, false) +
           QLatin1Char(' ');
}

QString RVA_GetHelpFile()
{
    return QString();
}

QString RVA_GetPrintingMessage(int APage, int AKind)
{
    switch (AKind) {
    case 0:
        return RVA_GetS(1162);
    case 1:
        return bwFormat(RVA_GetS(1163), {APage});
    default:
        return QString();
    }
}
