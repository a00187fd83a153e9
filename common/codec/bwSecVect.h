#pragma once
// The default blob key: 16 bytes that every packed blob without a key of its
// own is enciphered with, so it must be the same in every run.
//
// The key is the setting BlobKey of section COMMON in the settings file (32
// hexadecimal digits); without that setting it is this program's built-in
// constant. It is read once, when the provider is made, and never changes
// afterwards, so any thread (the search thread too) may ask for it without a
// message to the main thread. The key is never logged or shown.

#include <QByteArray>
#include <QString>

#include "common/app/bwAppContext.h"

// Made at start-up and placed in the application context (SetKeyProvider).
class TbwSecVectProvider : public IBlobKeyProvider {
public:
    static constexpr int KeySize = 16;
    static const char* const SettingSection;  // "COMMON"
    static const char* const SettingKey;      // "BlobKey"

    // Reads the settings file AIniFileName. A setting that is not 32
    // hexadecimal digits raises EbwException (its value is not shown).
    explicit TbwSecVectProvider(const QString& AIniFileName);
    ~TbwSecVectProvider() override;
    TbwSecVectProvider(const TbwSecVectProvider&) = delete;
    TbwSecVectProvider& operator=(const TbwSecVectProvider&) = delete;

    // The 16 key bytes.
    const QByteArray& Key() const { return FKey; }
    // Copies the key; always true.
    bool GetSecVect(TKey& AKey) const override;

private:
    QByteArray FKey;
};
