#pragma once
// The length-preserving AES-128 form of packed blobs, and the two stream
// layers and the buffer routine that apply it.
//
// For plain bytes P (length L), key K and the fixed vector IV, with C = IV:
// every full 16-byte block B becomes E(K, B xor C), which becomes the new C;
// a tail T of L mod 16 bytes becomes T xor the first bytes of E(K, C). There
// is no header and no padding: the stored bytes are exactly as long as the
// plain ones. (This hides bytes from casual eyes; it is no protection against
// anyone who has the program.)

#include <QByteArray>
#include <memory>

#include "common/codec/bwStreamDecorator.h"

constexpr int AesKeySize = 16;
constexpr int AesBlockSize = 16;

// The fixed initialisation vector, the same for every blob of every base.
extern const uchar AesFixedIV[AesBlockSize];

// Fills AKey with the default key from the application context's key
// provider (any thread); raises EVerifyException when there is none or it
// gives no key.
void GetDefaultAesKey(uchar* AKey);

// A key of 16 bytes is used as it stands (its bytes are returned); an empty
// key means the default key (nullptr); any other length raises.
const uchar* CheckAesKey(const QByteArray& AKey);

class TAesCipher;

// Write-only layer: enciphers what is written and passes whole cipher blocks
// down. Flush() writes the tail and must come last; deleting the layer
// flushes too, unless an exception is unwinding (the tail is then dropped).
class TbwFishWriter : public TbwStreamDecorator {
public:
    // aKey: 16 key bytes, or nullptr for the default key.
    TbwFishWriter(QIODevice* AStream, const uchar* aKey, bool AOwnsStream);
    ~TbwFishWriter() override;

    void Flush();

    // Plain bytes accepted so far; seeking answers only that position.
    qint64 pos() const override { return FTotalWrite; }

protected:
    QString SeekRefusal() const override;
    qint64 readData(char* AData, qint64 AMaxSize) override;
    qint64 writeData(const char* AData, qint64 ASize) override;

private:
    std::unique_ptr<TAesCipher> FAES;
    uchar CV[AesBlockSize];
    uchar FRmdBuf[AesBlockSize];
    int FRmdCnt = 0;
    QByteArray FClipherBuf;  // whole cipher blocks on their way down
    qint64 FTotalWrite = 0;
    int FUncaughtAtCreate = 0;
};

// Read-only layer: deciphers what it reads from below. It reads the layer
// below until 16 bytes have come or the data truly ends; only then is a
// shorter piece the tail.
class TbwFishReader : public TbwStreamDecorator {
public:
    TbwFishReader(QIODevice* AStream, const uchar* aKey, bool AOwnsStream);
    ~TbwFishReader() override;

    // Plain bytes handed out so far; seeking answers only that position.
    qint64 pos() const override { return FTotalRead; }

protected:
    QString SeekRefusal() const override;
    qint64 readData(char* AData, qint64 AMaxSize) override;
    qint64 writeData(const char* AData, qint64 ASize) override;

private:
    std::unique_ptr<TAesCipher> FAES;
    uchar CV[AesBlockSize];
    uchar FPlainBuf[AesBlockSize];
    int FRmdCnt = 0;
    int FRmdBeginPos = 0;
    bool FFinished = false;
    qint64 FTotalRead = 0;
};

// Enciphers ALen bytes in place (aKey nullptr: the default key).
void FishEncodeBuffer(void* ABuffer, quint32 ALen, const uchar* aKey);
