#include "common/codec/bwPackModeCover.h"

#include <QRandomGenerator>

#include "common/base/bwExc.h"
#include "common/sqlite/bwSQLite3.h"

const char* const SCfgPackModeCover = "USR.Cover";

namespace {
// Bit places of the two mode bits.
constexpr int ModeBit0 = 3;
constexpr int ModeBit1 = 9;
constexpr quint32 ModeMask = (1u << ModeBit0) | (1u << ModeBit1);
}  // namespace

TPackModeCover PackModeCoverFromValue(const QVariant& AValue)
{
    if (!AValue.isValid() || AValue.isNull())
        return std::nullopt;
    const QString text = AValue.toString().trimmed();
    if (text.isEmpty())
        return std::nullopt;
    bool ok = false;
    const uint cover = text.toUInt(&ok);
    Verify(ok && cover <= 0xFFFF);
    return quint16(cover);
}

quint16 NewPackModeCover()
{
    return quint16(QRandomGenerator::global()->bounded(0x10000u));
}

int EnMaskPackMode(TPackModeCover ACover, int APackMode)
{
    Verify(APackMode >= 0 && APackMode <= 3);
    if (!ACover)
        return APackMode;
    quint32 v = QRandomGenerator::global()->generate() & 0x7FFFFFFFu;
    v = (v & ~ModeMask) | (quint32(APackMode & 1) << ModeBit0) | (quint32(APackMode >> 1) << ModeBit1);
    return int(v ^ *ACover);
}

int DeMaskPackMode(TPackModeCover ACover, int AStoredValue)
{
    if (!ACover) {
        Verify(AStoredValue >= 0 && AStoredValue <= 3);
        return AStoredValue;
    }
    Verify(AStoredValue >= 0);
    const quint32 v = quint32(AStoredValue) ^ *ACover;
    return int(((v >> ModeBit0) & 1u) | (((v >> ModeBit1) & 1u) << 1));
}

TPackModeCover PackModeCover(TSQLDatabase& ADatabase)
{
    return PackModeCoverFromValue(TSQLDataBaseHelper::GetCfgItem(ADatabase, QString::fromLatin1(SCfgPackModeCover)));
}

int EnMaskPackMode(TSQLDatabase& ADatabase, int APackMode)
{
    return EnMaskPackMode(PackModeCover(ADatabase), APackMode);
}

int DeMaskPackMode(TSQLDatabase& ADatabase, int AStoredValue)
{
    return DeMaskPackMode(PackModeCover(ADatabase), AStoredValue);
}

void SetPackModeCover(TSQLDatabase& ADatabase, quint16 ACover)
{
    TSQLDataBaseHelper::SetCfgItem(ADatabase, QString::fromLatin1(SCfgPackModeCover), QString::number(ACover));
}
