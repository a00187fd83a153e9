/*
 * Turns a pack mode 0..3 into the value stored in FN_PKGMODE and back, leaving the bit work to
 * PackModeBits. The database forms look up the base's cover first, keeping it in the connection's
 * memo so the configuration item is read once per connection. Values are range-checked before
 * decoding, so a damaged row or setting raises instead of yielding a wrong mode.
 */
#include "common/codec/bwPackModeCover.h"

#include <QRandomGenerator>

#include "common/base/bwExc.h"
#include "common/codec/bwPackModeBits.h"
#include "common/sqlite/bwSQLite3.h"

const char* const SCfgPackModeCover = "USR.Cover";

namespace {

// False for a value that is no cover at all.
bool ParseCover(const QVariant& AValue, TPackModeCover& ACover)
{
    // A missing, Null or blank value is a valid answer meaning no cover; only text that is not an
    // unsigned number, or a number above 65535, fails.
    ACover = std::nullopt;
    if (!AValue.isValid() || AValue.isNull())
        return true;
    const QString text = AValue.toString().trimmed();
    if (text.isEmpty())
        return true;
    bool ok = false;
    const uint cover = text.toUInt(&ok);
    if (!ok || cover > 0xFFFF)
        return false;
    ACover = quint16(cover);
    return true;
}

bool IsStoredPackMode(TPackModeCover ACover, qint64 AStoredValue)
{
    return ACover ? AStoredValue >= 0 && AStoredValue <= 0x7FFFFFFF : AStoredValue >= 0 && AStoredValue <= 3;
}

}  // namespace

TPackModeCover PackModeCoverFromValue(const QVariant& AValue)
{
    TPackModeCover cover;
    Verify(ParseCover(AValue, cover));
    return cover;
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
    // Fresh random filler on each call, so one mode is stored differently each time. Example with
    // cover 0x1234 and mode 2: bit 9 is set and bit 3 cleared before the xor; Uncover xors 0x1234
    // back and reads those two bits.
    return int(PackModeBits::Cover(QRandomGenerator::global()->generate(), APackMode, *ACover));
}

int DeMaskPackMode(TPackModeCover ACover, int AStoredValue)
{
    Verify(IsStoredPackMode(ACover, AStoredValue));
    return ACover ? PackModeBits::Uncover(quint32(AStoredValue), *ACover) : AStoredValue;
}

TPackModeCover PackModeCover(TSQLDatabase& ADatabase)
{
    // Read once per connection: every blob read and write asks for it, and a
    // base's cover does not change while it is open (SetCfgItem, which sets
    // it, drops what is kept).
    const QString name = QString::fromLatin1(SCfgPackModeCover);
    QVariant value;
    if (const std::optional<QVariant> kept = ADatabase.Memo(name)) {
        value = *kept;
    } else {
        value = TSQLDataBaseHelper::GetCfgItem(ADatabase, name);
        ADatabase.SetMemo(name, value);
    }
    TPackModeCover cover;
    VerifyMls(ParseCover(value, cover), QStringLiteral("403\\BadPackCover"), {ADatabase.FileName(), value.toString()});
    return cover;
}

int DeMaskBlobPackMode(TSQLDatabase& ADatabase, qint64 AStoredValue, qint64 ABlobId)
{
    const TPackModeCover cover = PackModeCover(ADatabase);
    // The range is checked on the 64-bit value first, so the cast to int below cannot cut off high
    // bits.
    VerifyMls(IsStoredPackMode(cover, AStoredValue), QStringLiteral("403\\BadBlobRow"),
              {ADatabase.FileName(), ABlobId, QStringLiteral("FN_PKGMODE %1").arg(AStoredValue)});
    return DeMaskPackMode(cover, int(AStoredValue));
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
    // Stored as decimal text, the form ParseCover reads back.
    TSQLDataBaseHelper::SetCfgItem(ADatabase, QString::fromLatin1(SCfgPackModeCover), QString::number(ACover));
}
