#pragma once
// Base of the codec layers: a QIODevice that wraps the device below it, so
// that layers stack in any order (cipher over blob row, LZMA over cipher...).
//
// A layer never lets an exception escape from readData/writeData (Qt code sits
// between the caller and the layer). A failure is kept instead: the call
// returns -1, errorString() carries the message, and StreamRead/StreamWrite
// below raise the original exception again, so callers see the layer's own
// exception class and text.

#include <QIODevice>
#include <exception>

class TbwStreamDecorator : public QIODevice {
public:
    // AStream must be open. With AOwnsStream the layer deletes it when it is
    // deleted itself.
    TbwStreamDecorator(QIODevice* AStream, bool AOwnsStream);
    ~TbwStreamDecorator() override;
    TbwStreamDecorator(const TbwStreamDecorator&) = delete;
    TbwStreamDecorator& operator=(const TbwStreamDecorator&) = delete;

    QIODevice* Stream() const { return FStream; }
    bool OwnsStream() const { return FOwnsStream; }
    bool isSequential() const override { return true; }
    // A layer can only "seek" to where it stands (its pos()); anything else
    // fails with the layer's refusal text as the error string.
    bool seek(qint64 APos) override;

    // The exception that made the last failed read or write (null when the
    // last call succeeded).
    std::exception_ptr LastError() const { return FLastError; }

protected:
    virtual QString SeekRefusal() const = 0;
    // Fails a read or write the layer does not do: keeps AText as the error
    // and returns -1.
    qint64 Refuse(const char* AText) noexcept;

    // Runs AWork (returning a byte count); an exception is kept and -1
    // returned in its place.
    template <class F>
    qint64 Guarded(F&& AWork) noexcept
    {
        try {
            FLastError = nullptr;
            return AWork();
        } catch (...) {
            KeepError(std::current_exception());
            return -1;
        }
    }
    void KeepError(std::exception_ptr AError) noexcept;
    // Deletes the inner device now when owned (for destructors that must
    // release it before their own members go).
    void ReleaseStream() noexcept;

private:
    QIODevice* FStream;
    bool FOwnsStream;
    std::exception_ptr FLastError;
};

// Reads up to ACount bytes; fewer only at the end of the data. Raises when the
// device fails: a layer's own exception as it was, otherwise EbwException with
// the device's error text.
qint64 StreamRead(QIODevice& ADevice, char* AData, qint64 ACount);
// Writes all ACount bytes or raises (as StreamRead does).
void StreamWrite(QIODevice& ADevice, const char* AData, qint64 ACount);
