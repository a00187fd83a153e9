/*
 * Implements the length-preserving AES-128 form declared in the header on top of OpenSSL EVP.
 * TAesCipher holds one CBC context for the chained whole blocks and one ECB encryption context
 * that makes the keystream for the tail. TbwFishWriter and TbwFishReader each own a cipher and
 * keep CV, the last cipher block, for the tail once the data ends. The writer holds back up to 15
 * plain bytes until a block fills or Flush() runs; the reader keeps deciphered bytes that did not
 * fit the caller's buffer. FishEncodeBuffer does the writer's work on a buffer in one call.
 */
#include "common/codec/bwCrypto.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

#include "common/base/bwExc.h"
#include "common/base/bwFormat.h"
#include "common/base/bwLogger.h"
#include "common/app/bwAppContext.h"

const uchar AesFixedIV[AesBlockSize] = {0x0A, 0x5F, 0xD3, 0x29, 0x6B, 0x84, 0xE1, 0x70,
                                        0xC2, 0x4E, 0x9B, 0x13, 0xF0, 0x7A, 0x6D, 0x58};

// The default key -------------------------------------------------------------------

void GetDefaultAesKey(uchar* AKey)
{
    // A local copy, wiped as soon as AKey has its 16 bytes, so no copy of the key stays on this
    // stack frame.
    IBlobKeyProvider::TKey key;
    AppContext::GetSecVect(key);
    std::memcpy(AKey, key.data(), AesKeySize);
    OPENSSL_cleanse(key.data(), key.size());
}

const uchar* CheckAesKey(const QByteArray& AKey)
{
    // An empty key selects the default key; the returned pointer points into AKey's data, so it is
    // valid only while AKey lives unchanged.
    if (AKey.isEmpty())
        return nullptr;
    if (AKey.size() != AesKeySize)
        RaiseAppError(QString::fromUtf8("加密/解密密码长度必须为%d或0"), {AesKeySize});
    return reinterpret_cast<const uchar*>(AKey.constData());
}

// The cipher -----------------------------------------------------------------------

// AES-128: the chained full blocks (CBC from the fixed vector, no padding) in
// one direction, and single-block encryption for the tail.
class TAesCipher {
public:
    // Only the CBC context follows ADecrypt; the ECB context always encrypts, because the tail is
    // undone by the same xor with E(K, CV) that made it.
    TAesCipher(const uchar* aKey, bool ADecrypt)
    {
        uchar key[AesKeySize];
        if (aKey)
            std::memcpy(key, aKey, AesKeySize);
        else
            GetDefaultAesKey(key);
        FChain = EVP_CIPHER_CTX_new();
        FBlock = EVP_CIPHER_CTX_new();
        const bool ok = FChain && FBlock
                        && EVP_CipherInit_ex(FChain, EVP_aes_128_cbc(), nullptr, key, AesFixedIV, ADecrypt ? 0 : 1)
                        && EVP_CIPHER_CTX_set_padding(FChain, 0)
                        && EVP_CipherInit_ex(FBlock, EVP_aes_128_ecb(), nullptr, key, nullptr, 1)
                        && EVP_CIPHER_CTX_set_padding(FBlock, 0);
        OPENSSL_cleanse(key, sizeof(key));
        // A constructor that raises gets no destructor call, so both contexts are freed here; the
        // key copy has already been wiped whatever the outcome.
        if (!ok) {
            Free();
            RaiseAppError(QStringLiteral("AES engine initialization failure"));
        }
    }
    ~TAesCipher() { Free(); }
    TAesCipher(const TAesCipher&) = delete;
    TAesCipher& operator=(const TAesCipher&) = delete;

    // Whole blocks, chained; AIn may equal AOut.
    void Blocks(const uchar* AIn, uchar* AOut, qint64 ALen)
    {
        while (ALen > 0) {
            // EVP_CipherUpdate takes an int length, so long input goes in pieces of at most 2^30
            // bytes, each still whole blocks when ALen is a multiple of 16, which callers must
            // ensure; the CBC context carries the chaining across pieces and calls.
            const int n = int(qMin<qint64>(ALen, 1 << 30));
            int outLen = 0;
            if (!EVP_CipherUpdate(FChain, AOut, &outLen, AIn, n) || outLen != n)
                RaiseAppError(QStringLiteral("AES engine failure"));
            AIn += n;
            AOut += n;
            ALen -= n;
        }
    }

    // The tail: AIn xor E(K, ACV), ALen < 16 bytes; AIn may equal AOut.
    void Tail(const uchar* ACV, const uchar* AIn, uchar* AOut, int ALen)
    {
        if (ALen <= 0)
            return;
        uchar stream[AesBlockSize];
        int outLen = 0;
        // The keystream is the single-block encryption of ACV (the last cipher block, or the fixed
        // vector when there is none); only its first ALen bytes are used.
        if (!EVP_CipherUpdate(FBlock, stream, &outLen, ACV, AesBlockSize) || outLen != AesBlockSize)
            RaiseAppError(QStringLiteral("AES engine failure"));
        for (int i = 0; i < ALen; ++i)
            AOut[i] = AIn[i] ^ stream[i];
        OPENSSL_cleanse(stream, sizeof(stream));
    }

private:
    void Free()
    {
        EVP_CIPHER_CTX_free(FChain);
        EVP_CIPHER_CTX_free(FBlock);
        FChain = FBlock = nullptr;
    }
    EVP_CIPHER_CTX* FChain = nullptr;
    EVP_CIPHER_CTX* FBlock = nullptr;
};

namespace {
constexpr qint64 WriteChunkSize = 65536;

QString SeekRefusalOf(const char* AClassName)
{
    return bwFormat(QString::fromUtf8(SNotImplemented), {QString::fromLatin1(AClassName) + ".Seek"});
}
}  // namespace

// Writer ------------------------------------------------------------------------------

TbwFishWriter::TbwFishWriter(QIODevice* AStream, const uchar* aKey, bool AOwnsStream)
    : TbwStreamDecorator(AStream, AOwnsStream), FAES(std::make_unique<TAesCipher>(aKey, false))
{
    // Lets the destructor tell an exception that started unwinding after construction from one
    // already in flight when the writer was made.
    FUncaughtAtCreate = std::uncaught_exceptions();
    std::memcpy(CV, AesFixedIV, AesBlockSize);
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

TbwFishWriter::~TbwFishWriter()
{
    // The tail is written only when no exception has begun unwinding since construction; a failing
    // flush is logged and swallowed, since a destructor that throws during unwinding ends the
    // program.
    if (FRmdCnt > 0 && std::uncaught_exceptions() <= FUncaughtAtCreate) {
        try {
            Flush();
        } catch (const std::exception& e) {
            if (logger())
                logger()->LogExc(e, "TbwFishWriter destroyed unflushed");
        }
    }
    OPENSSL_cleanse(FRmdBuf, sizeof(FRmdBuf));
}

void TbwFishWriter::Flush()
{
    if (FRmdCnt <= 0)
        return;
    uchar out[AesBlockSize];
    FAES->Tail(CV, FRmdBuf, out, FRmdCnt);
    const int n = FRmdCnt;
    // Cleared before writing, so a write that raises is not repeated by a later Flush or by the
    // destructor.
    FRmdCnt = 0;
    StreamWrite(*Stream(), reinterpret_cast<const char*>(out), n);
}

qint64 TbwFishWriter::writeData(const char* AData, qint64 ASize)
{
    return Guarded([&]() -> qint64 {
        if (ASize <= 0)
            return 0;
        auto p = reinterpret_cast<const uchar*>(AData);
        qint64 left = ASize;
        // Held-back bytes are topped up first; when the new data cannot fill the block it is only
        // buffered, and all of ASize still counts as accepted.
        if (FRmdCnt > 0) {
            const int room = AesBlockSize - FRmdCnt;
            if (left < room) {
                std::memcpy(FRmdBuf + FRmdCnt, p, size_t(left));
                FRmdCnt += int(left);
                FTotalWrite += ASize;
                return ASize;
            }
            std::memcpy(FRmdBuf + FRmdCnt, p, size_t(room));
            // Enciphered straight into CV, which then holds the last cipher block as a later tail
            // needs.
            FAES->Blocks(FRmdBuf, CV, AesBlockSize);
            FRmdCnt = 0;
            StreamWrite(*Stream(), reinterpret_cast<const char*>(CV), AesBlockSize);
            p += room;
            left -= room;
        }
        // Whole blocks of what is left; the mask works because the block size is a power of two.
        // Example: 40 bytes with 10 held back: 6 complete that block, 32 go through the loop, 2
        // are held back.
        qint64 full = left & ~qint64(AesBlockSize - 1);
        if (full > 0 && FClipherBuf.isNull())
            FClipherBuf = QByteArray(int(WriteChunkSize), Qt::Uninitialized);
        while (full > 0) {
            const qint64 chunk = qMin(full, WriteChunkSize);
            auto out = reinterpret_cast<uchar*>(FClipherBuf.data());
            FAES->Blocks(p, out, chunk);
            std::memcpy(CV, out + chunk - AesBlockSize, AesBlockSize);
            StreamWrite(*Stream(), FClipherBuf.constData(), chunk);
            p += chunk;
            left -= chunk;
            full -= chunk;
        }
        std::memcpy(FRmdBuf, p, size_t(left));
        FRmdCnt = int(left);
        FTotalWrite += ASize;
        return ASize;
    });
}

qint64 TbwFishWriter::readData(char*, qint64)
{
    return Refuse("TbwFishWriter: 本流只写,不能读");
}

QString TbwFishWriter::SeekRefusal() const
{
    return SeekRefusalOf("TbwFishWriter");
}

// Reader ------------------------------------------------------------------------------

TbwFishReader::TbwFishReader(QIODevice* AStream, const uchar* aKey, bool AOwnsStream)
    : TbwStreamDecorator(AStream, AOwnsStream), FAES(std::make_unique<TAesCipher>(aKey, true))
{
    std::memcpy(CV, AesFixedIV, AesBlockSize);
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

TbwFishReader::~TbwFishReader()
{
    OPENSSL_cleanse(FPlainBuf, sizeof(FPlainBuf));
}

qint64 TbwFishReader::readData(char* AData, qint64 AMaxSize)
{
    return Guarded([&]() -> qint64 {
        auto out = reinterpret_cast<uchar*>(AData);
        qint64 done = 0;
        auto handOut = [&] {
            const int take = int(qMin<qint64>(FRmdCnt, AMaxSize - done));
            std::memcpy(out + done, FPlainBuf + FRmdBeginPos, size_t(take));
            FRmdBeginPos += take;
            FRmdCnt -= take;
            done += take;
        };
        if (AMaxSize <= 0)
            return 0;
        handOut();
        // Whole blocks go straight into the caller's buffer.
        const qint64 want = (AMaxSize - done) & ~qint64(AesBlockSize - 1);
        if (want > 0 && !FFinished) {
            const qint64 got = StreamRead(*Stream(), AData + done, want);
            const qint64 full = got & ~qint64(AesBlockSize - 1);
            if (full > 0) {
                // Saved before the in-place deciphering overwrites it; it becomes CV for a tail.
                uchar lastCipher[AesBlockSize];
                std::memcpy(lastCipher, out + done + full - AesBlockSize, AesBlockSize);
                FAES->Blocks(out + done, out + done, full);
                std::memcpy(CV, lastCipher, AesBlockSize);
                done += full;
            }
            // A short read is taken as the end of the data: the bytes past the last whole block,
            // fewer than 16, are the tail, and nothing more is read from below afterwards.
            if (got < want) {
                FAES->Tail(CV, out + done, out + done, int(got - full));
                done += got - full;
                FFinished = true;
            }
        }
        // When less than a block of room is left, one block is read locally and deciphered into
        // FPlainBuf, and what does not fit waits there. Example: a 20-byte read gets 16 bytes
        // above, 4 of this block, and 12 stay for the next call.
        if (done < AMaxSize && !FFinished) {
            uchar block[AesBlockSize];
            const qint64 got = StreamRead(*Stream(), reinterpret_cast<char*>(block), AesBlockSize);
            if (got == AesBlockSize) {
                FAES->Blocks(block, FPlainBuf, AesBlockSize);
                std::memcpy(CV, block, AesBlockSize);
            } else {
                // A short block is the tail; when 0 bytes come, Tail does nothing and nothing is
                // handed out, which reports the end.
                FAES->Tail(CV, block, FPlainBuf, int(got));
                FFinished = true;
            }
            FRmdCnt = int(got);
            FRmdBeginPos = 0;
            handOut();
        }
        FTotalRead += done;
        return done;
    });
}

qint64 TbwFishReader::writeData(const char*, qint64)
{
    return Refuse("TbwFishReader: 本流只读,不能写");
}

QString TbwFishReader::SeekRefusal() const
{
    return SeekRefusalOf("TbwFishReader");
}

// In place ------------------------------------------------------------------------------

void FishEncodeBuffer(void* ABuffer, quint32 ALen, const uchar* aKey)
{
    TAesCipher aes(aKey, false);
    auto p = static_cast<uchar*>(ABuffer);
    // Gives the same bytes as writing ALen bytes through TbwFishWriter and flushing. Example: ALen
    // 20 gives 16 chained bytes, then a 4-byte tail mixed with E(K, first cipher block); under 16
    // bytes the tail is mixed with E(K, IV).
    const qint64 full = ALen & ~quint32(AesBlockSize - 1);
    aes.Blocks(p, p, full);
    const uchar* cv = full > 0 ? p + full - AesBlockSize : AesFixedIV;
    aes.Tail(cv, p + full, p + full, int(ALen - full));
}
