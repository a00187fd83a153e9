/*
 * Builds the default blob key once, from the settings file or from the built-in constant when the
 * setting is absent, and hands out copies through IBlobKeyProvider. On destruction the provider
 * wipes its copy when no other QByteArray shares it.
 */
#include "common/codec/bwSecVect.h"

#include <openssl/crypto.h>

#include <cctype>
#include <cstring>

#include "common/base/bwExc.h"
#include "common/base/bwIniFile.h"

const char* const TbwSecVectProvider::SettingSection = "COMMON";
const char* const TbwSecVectProvider::SettingKey = "BlobKey";

namespace {
// The built-in default key. Changing it makes every existing blob unreadable.
const uchar BuiltInKey[TbwSecVectProvider::KeySize] = {0x27, 0xB2, 0x6B, 0x70, 0x85, 0x0F, 0x77, 0x0D,
                                                       0xFE, 0xCF, 0xD2, 0x8E, 0x19, 0xB5, 0x22, 0xDB};

bool IsHexText(const QString& AText)
{
    // A non-ASCII character is replaced by a non-digit, so isxdigit only ever sees ASCII and
    // rejects it.
    for (QChar c : AText)
        if (!isxdigit(c.unicode() < 128 ? c.toLatin1() : 'x'))
            return false;
    return true;
}
}  // namespace

TbwSecVectProvider::TbwSecVectProvider(const QString& AIniFileName)
{
    const QString section = QString::fromLatin1(SettingSection), key = QString::fromLatin1(SettingKey);
    TbwIniFile ini(AIniFileName);
    if (!ini.ValueExists(section, key)) {
        FKey = QByteArray(reinterpret_cast<const char*>(BuiltInKey), KeySize);
        return;
    }
    const QString text = ini.ReadString(section, key).trimmed();
    // The message names the setting, the section and the digit count but not the value, so a wrong
    // key never appears in an error.
    if (text.size() != 2 * KeySize || !IsHexText(text))
        RaiseAppError(QStringLiteral("The setting %s of section %s must be %d hexadecimal digits."),
                      {key, section, 2 * KeySize});
    // Text that passed the check above, 32 hex digits, always decodes to exactly 16 bytes.
    FKey = QByteArray::fromHex(text.toLatin1());
}

TbwSecVectProvider::~TbwSecVectProvider()
{
    // Wipe only our own copy: writing to a shared one would detach it first.
    if (!FKey.isEmpty() && FKey.isDetached())
        OPENSSL_cleanse(FKey.data(), size_t(FKey.size()));
}

bool TbwSecVectProvider::GetSecVect(TKey& AKey) const
{
    std::memcpy(AKey.data(), FKey.constData(), KeySize);
    return true;
}
