/*
 * Stores and checks the notebase password as a text "scheme$iterations$salt$hash" in a TB_SYSCONF
 * item, using PBKDF2-HMAC-SHA256. HashText draws a fresh random salt and derives the hash. Matches
 * takes such a text apart, refuses any malformed part, and derives again with the stored salt and
 * count. Derive runs the slow derivation on a worker when called on the window's thread. Check and
 * Store read and write the item in the given database.
 */
#include "store/notebase/tsNotebasePassw.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QStringList>
#include <QThread>
#include <atomic>
#include <exception>
#include <memory>

#include "common/base/bwExc.h"
#include "common/msg/bwGenMsg.h"
#include "common/sqlite/bwSQLite3.h"

namespace {

const QString SScheme = QStringLiteral("pbkdf2-sha256");
constexpr int SaltSize = 16;
constexpr int HashSize = 32;

// Overwrites a buffer that held a password before it is released.
class TWipedBytes {
public:
    explicit TWipedBytes(QByteArray ABytes) : FBytes(std::move(ABytes)) {}
    ~TWipedBytes() { OPENSSL_cleanse(FBytes.data(), static_cast<size_t>(FBytes.size())); }
    const QByteArray& Bytes() const { return FBytes; }

private:
    QByteArray FBytes;
};

QByteArray DeriveHere(const QString& APassw, const QByteArray& ASalt, int AIterations)
{
    // The UTF-8 copy of the password is cleansed when pw leaves scope, also when the derivation
    // raises.
    const TWipedBytes pw(APassw.toUtf8());
    QByteArray out(HashSize, '\0');
    const int ok = PKCS5_PBKDF2_HMAC(pw.Bytes().constData(), static_cast<int>(pw.Bytes().size()),
                                     reinterpret_cast<const unsigned char*>(ASalt.constData()),
                                     static_cast<int>(ASalt.size()), AIterations, EVP_sha256(), HashSize,
                                     reinterpret_cast<unsigned char*>(out.data()));
    if (ok != 1)
        RaiseAppError("The password hash could not be computed");
    return out;
}

// The derivation is slow on purpose (most of a start's processor time): on
// the window's thread it runs on a worker while the window keeps painting.
QByteArray Derive(const QString& APassw, const QByteArray& ASalt, int AIterations)
{
    const QCoreApplication* app = QCoreApplication::instance();
    // With no application object, or off its thread, the derivation runs inline, since there is no
    // window to keep painting.
    if (!app || app->thread() != QThread::currentThread())
        return DeriveHere(APassw, ASalt, AIterations);
    QByteArray out;
    std::exception_ptr error;
    std::atomic<bool> done{false};
    // The worker captures these locals by reference, so it is joined by worker->wait() before they
    // go out of scope; its exception travels back through error.
    const std::unique_ptr<QThread> worker(QThread::create([&] {
        try {
            out = DeriveHere(APassw, ASalt, AIterations);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    }));
    worker->start();
    WaitKeepingEvents([&] { return done.load(); });
    worker->wait();
    if (error)
        std::rethrow_exception(error);
    return out;
}

}  // namespace

namespace NotebasePassw {

QString HashText(const QString& APassw, int AIterations)
{
    // The count is checked here, and again by Matches when a stored text is read back.
    Verify(AIterations >= 1 && AIterations <= MaxIterations, "Invalid iteration count: %d", {AIterations});
    QByteArray salt(SaltSize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), SaltSize) != 1)
        RaiseAppError("No random bytes for the password salt");
    const QByteArray hash = Derive(APassw, salt, AIterations);
    // With 100000 iterations the text reads "pbkdf2-sha256$100000$" plus 24 Base64 characters of
    // salt, "$", and 44 Base64 characters of hash.
    return QStringList{SScheme, QString::number(AIterations), QString::fromLatin1(salt.toBase64()),
                       QString::fromLatin1(hash.toBase64())}
        .join(u'$');
}

bool Matches(const QString& APassw, const QString& AStored)
{
    const QStringList parts = AStored.split(u'$');
    // A text that does not split into exactly four parts, or that names another scheme, matches no
    // password; an empty stored text is one of these.
    if (parts.size() != 4 || parts[0] != SScheme)
        return false;
    bool ok = false;
    const int iterations = parts[1].toInt(&ok);
    if (!ok || iterations < 1 || iterations > MaxIterations)
        return false;
    const auto decode = [](const QString& AText, QByteArray& AOut) {
        const auto r = QByteArray::fromBase64Encoding(AText.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        AOut = r.decoded;
        return r.decodingStatus == QByteArray::Base64DecodingStatus::Ok;
    };
    QByteArray salt, expected;
    // A stored salt between 8 bytes and SaltSize is accepted, but the hash must be exactly
    // HashSize bytes, as CRYPTO_memcmp below reads that many.
    if (!decode(parts[2], salt) || !decode(parts[3], expected) || salt.size() < 8 || expected.size() != HashSize)
        return false;
    const QByteArray actual = Derive(APassw, salt, iterations);
    // CRYPTO_memcmp takes the same time wherever the bytes differ.
    return CRYPTO_memcmp(actual.constData(), expected.constData(), HashSize) == 0;
}

bool IsStored(TSQLDatabase& ADB)
{
    return !TSQLDataBaseHelper::GetCfgItem(ADB, QString::fromLatin1(ItemName)).toString().isEmpty();
}

bool Check(TSQLDatabase& ADB, const QString& APassw)
{
    const QVariant stored = TSQLDataBaseHelper::GetCfgItem(ADB, QString::fromLatin1(ItemName));
    // A missing or empty item matches no password.
    return !stored.toString().isEmpty() && Matches(APassw, stored.toString());
}

void Store(TSQLDatabase& ADB, const QString& APassw, int AIterations)
{
    const QString text = HashText(APassw, AIterations);
    // The fixed negative id keeps the item out of the journal; an item of the
    // same name under another id is replaced, not updated.
    TSQLDataBaseHelper::ExecSql(ADB, "delete from TB_SYSCONF where FC_NAME=? or FN_CFGITMID=?", {},
                                {QString::fromLatin1(ItemName), ItemId});
    TSQLDataBaseHelper::InsertRec(ADB, QStringLiteral("TB_SYSCONF"), QStringLiteral("FN_CFGITMID;FC_NAME;FC_VALUE;FN_DSTATE"),
                                  {ItemId, QString::fromLatin1(ItemName), text, 1});
}

}  // namespace NotebasePassw
