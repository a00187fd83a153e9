/*
 * Implements the layer base and the two helpers that turn a layer's kept failure back into an
 * exception. A layer's Guarded or Refuse stores the exception and returns -1. StreamRead or
 * StreamWrite then sees the negative count, and RaiseDeviceError rethrows what the layer keeps in
 * LastError.
 */
#include "common/codec/bwStreamDecorator.h"

#include "common/base/bwExc.h"

TbwStreamDecorator::TbwStreamDecorator(QIODevice* AStream, bool AOwnsStream)
    : FStream(AStream), FOwnsStream(AOwnsStream)
{
    if (!AStream || !AStream->isOpen()) {
        // An owned device is deleted here so that a rejected layer does not leave it behind.
        if (AOwnsStream)
            delete AStream;
        Verify(false);
    }
}

TbwStreamDecorator::~TbwStreamDecorator()
{
    ReleaseStream();
}

void TbwStreamDecorator::ReleaseStream() noexcept
{
    if (FOwnsStream)
        delete FStream;
    // Cleared so that a second call, as from this destructor after a derived one, deletes nothing
    // twice.
    FOwnsStream = false;
}

bool TbwStreamDecorator::seek(qint64 APos)
{
    if (APos == pos())
        return true;
    setErrorString(SeekRefusal());
    return false;
}

qint64 TbwStreamDecorator::Refuse(const char* AText) noexcept
{
    // Wrapped as EbwException so that StreamRead rethrows a refusal as that class with AText as
    // its message.
    KeepError(std::make_exception_ptr(EbwException(QString::fromUtf8(AText))));
    return -1;
}

void TbwStreamDecorator::KeepError(std::exception_ptr AError) noexcept
{
    FLastError = AError;
    try {
        std::rethrow_exception(AError);
    } catch (const std::exception& e) {
        setErrorString(ExceptionMessage(e));
    } catch (...) {
        setErrorString(QStringLiteral("Unknown error"));
    }
}

namespace {
[[noreturn]] void RaiseDeviceError(QIODevice& ADevice, const char* AWhat)
{
    if (auto* layer = dynamic_cast<TbwStreamDecorator*>(&ADevice); layer && layer->LastError())
        std::rethrow_exception(layer->LastError());
    QString msg = ADevice.errorString();
    // Qt's default text tells nothing, so AWhat is used in its place.
    if (msg.isEmpty() || msg == QLatin1String("Unknown error"))
        msg = QString::fromLatin1(AWhat);
    throw EbwException(msg);
}
}  // namespace

qint64 StreamRead(QIODevice& ADevice, char* AData, qint64 ACount)
{
    qint64 done = 0;
    while (done < ACount) {
        qint64 n = ADevice.read(AData + done, ACount - done);
        if (n < 0)
            RaiseDeviceError(ADevice, "Stream read error");
        // A zero count is taken as the end of the data, so fewer bytes than asked are returned.
        if (n == 0)
            break;
        done += n;
    }
    return done;
}

void StreamWrite(QIODevice& ADevice, const char* AData, qint64 ACount)
{
    qint64 done = 0;
    while (done < ACount) {
        qint64 n = ADevice.write(AData + done, ACount - done);
        // A zero count also raises, since the loop would otherwise never end.
        if (n <= 0)
            RaiseDeviceError(ADevice, "Stream write error");
        done += n;
    }
}
