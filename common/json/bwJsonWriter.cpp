/*
 * Builds compact JSON text in an 8 KiB buffer in front of a QIODevice, and loads JSON objects from
 * files. Each Add method formats its whole piece, name included, into bytes and passes it to
 * Write, which flushes the buffer when the piece would overflow it and writes over-large pieces
 * straight through after that flush, keeping the byte order. Callers may end every member with a
 * comma; EndObject and EndArray remove a trailing one from the buffer before closing.
 * EscapedString, NumberText and ValueText do all value formatting, and the destructor flushes
 * whatever is left.
 */
#include "common/json/bwJsonWriter.h"

#include <QBuffer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <cmath>
#include <exception>

#include "common/base/bwExc.h"
#include "common/base/bwLogger.h"

namespace {

// At most AMax bytes of the UTF-8 form, never splitting a character.
QByteArray Utf8CutAt(const QString& AText, int AMax)
{
    QByteArray bytes = AText.toUtf8();
    if (bytes.size() <= AMax)
        return bytes;
    int end = AMax;
    // Walks back over UTF-8 continuation bytes (10xxxxxx) so the cut lands on the start of a
    // character; e.g. "é" is C3 A9, and AMax 1 looks at index 1 (A9), steps back to 0 and yields
    // nothing rather than a lone C3.
    while (end > 0 && (static_cast<unsigned char>(bytes[end]) & 0xC0) == 0x80)
        --end;
    bytes.truncate(end);
    return bytes;
}

QByteArray NamePart(const QString& AName)
{
    // Names are escaped like values: a quote or backslash in a name must not
    // end the string early and break the whole file.
    QByteArray cut = Utf8CutAt(AName, 255);
    // The name is cut to 255 bytes before escaping, so the written name can be longer once quotes
    // and backslashes are escaped.
    return TbwJosnWriter::EscapedString(QString::fromUtf8(cut)) + ':';
}

}  // namespace

TbwJosnWriter::TbwJosnWriter(QIODevice* aStream, bool AOwnsStream)
    : FStream(aStream), FOwnsStream(AOwnsStream), FUncaught(std::uncaught_exceptions())
{
    // With no stream the writer owns a QBuffer, the only stream type Text() can read back.
    if (!FStream) {
        auto* buffer = new QBuffer();
        buffer->open(QIODevice::ReadWrite);
        FStream = buffer;
        FOwnsStream = true;
    }
    FBuf.reserve(BufferSize);
}

TbwJosnWriter::~TbwJosnWriter()
{
    // Flushing while unwinding could throw a second exception and terminate the program, so a
    // count above the saved one skips the flush.
    if (std::uncaught_exceptions() <= FUncaught) {
        try {
            Flush();
        } catch (const std::exception& e) {
            if (logger())
                logger()->LogExc(e, "TbwJosnWriter.Destroy");
        }
    }
    if (FOwnsStream)
        delete FStream;
}

void TbwJosnWriter::Write(const QByteArray& ABytes)
{
    // Flushes first so buffered bytes go out before the new ones; e.g. 8000 buffered plus 500 new
    // exceeds 8192, so the 8000 are written and the 500 start a fresh buffer.
    if (FBuf.size() + ABytes.size() > BufferSize)
        Flush();
    // A piece bigger than the whole buffer goes straight to the stream; the flush above has
    // already emptied the buffer, so the order holds.
    if (ABytes.size() > BufferSize) {
        if (FStream->write(ABytes) != ABytes.size())
            RaiseAppError(QStringLiteral("Cannot write the JSON text. %s"), {FStream->errorString()});
        return;
    }
    FBuf.append(ABytes);
}

void TbwJosnWriter::Flush()
{
    if (FBuf.isEmpty())
        return;
    if (FStream->write(FBuf) != FBuf.size())
        RaiseAppError(QStringLiteral("Cannot write the JSON text. %s"), {FStream->errorString()});
    // The buffer is cleared only after a complete write; on a short write the exception leaves it
    // in place.
    FBuf.clear();
}

QByteArray TbwJosnWriter::Text()
{
    Flush();
    auto* buffer = qobject_cast<QBuffer*>(FStream);
    // For a caller's stream that is not a QBuffer this answers an empty array, though the text has
    // still been flushed.
    return buffer ? buffer->data() : QByteArray();
}

void TbwJosnWriter::WriteComma(bool AppendComma)
{
    if (AppendComma)
        Write(QByteArrayLiteral(","));
}

void TbwJosnWriter::DropLastComma()
{
    // A comma is one byte and the buffer is only flushed before a write, so
    // the comma written last is still in the buffer.
    if (FBuf.endsWith(','))
        FBuf.chop(1);
}

void TbwJosnWriter::BeginObject() { Write(QByteArrayLiteral("{")); }

void TbwJosnWriter::EndObject(bool AppendComma)
{
    // Takes back the comma the previous member was written with, so {"a":1, closes as {"a":1}.
    DropLastComma();
    Write(QByteArrayLiteral("}"));
    WriteComma(AppendComma);
}

void TbwJosnWriter::BeginArray() { Write(QByteArrayLiteral("[")); }

void TbwJosnWriter::EndArray(bool AppendComma)
{
    DropLastComma();
    Write(QByteArrayLiteral("]"));
    WriteComma(AppendComma);
}

void TbwJosnWriter::AddPropName(const QString& AName) { Write(NamePart(AName)); }

void TbwJosnWriter::AddPairStr(const QString& AName, const QString& AStrVal, bool AppendComma)
{
    Write(NamePart(AName) + EscapedString(AStrVal));
    WriteComma(AppendComma);
}

void TbwJosnWriter::AddPairInt(const QString& AName, qint64 AIntVal, bool AppendComma)
{
    Write(NamePart(AName) + QByteArray::number(AIntVal));
    WriteComma(AppendComma);
}

void TbwJosnWriter::AddPairBool(const QString& AName, bool ABoolVal, bool AppendComma)
{
    Write(NamePart(AName) + (ABoolVal ? QByteArrayLiteral("true") : QByteArrayLiteral("false")));
    WriteComma(AppendComma);
}

void TbwJosnWriter::AddPairDbl(const QString& AName, double ADblVal, bool AppendComma)
{
    Write(NamePart(AName) + NumberText(ADblVal));
    WriteComma(AppendComma);
}

void TbwJosnWriter::AddPairArr(const QString& AName, const QVariantList& Values, bool AppendComma)
{
    AddPropName(AName);
    AddValArr(Values, AppendComma);
}

void TbwJosnWriter::AddPairObj(const QString& AName, const QVariantList& NameValuePairs, bool AppendComma)
{
    AddPropName(AName);
    AddValObj(NameValuePairs, AppendComma);
}

void TbwJosnWriter::AddPairGen(const QString& AName, const QByteArray& AGenVal, bool AppendComma)
{
    Write(NamePart(AName) + AGenVal);
    WriteComma(AppendComma);
}

void TbwJosnWriter::AddValArr(const QVariantList& Values, bool AppendComma)
{
    QByteArray text("[");
    for (int i = 0; i < Values.size(); ++i) {
        if (i > 0)
            text += ',';
        text += ValueText(Values[i]);
    }
    text += ']';
    Write(text);
    WriteComma(AppendComma);
}

void TbwJosnWriter::WritePairs(const QVariantList& NameValuePairs)
{
    // Pairs alternate name and value, so an odd count is refused before anything is written.
    Verify(NameValuePairs.size() % 2 == 0, QStringLiteral("Verify Failed!"));
    QByteArray text;
    for (int i = 0; i + 1 < NameValuePairs.size(); i += 2) {
        if (i > 0)
            text += ',';
        // Commas go only between pairs, so the result never ends in one and AddValObj needs no
        // DropLastComma.
        text += NamePart(NameValuePairs[i].toString()) + ValueText(NameValuePairs[i + 1]);
    }
    Write(text);
}

void TbwJosnWriter::AddValObj(const QVariantList& NameValuePairs, bool AppendComma)
{
    Write(QByteArrayLiteral("{"));
    WritePairs(NameValuePairs);
    Write(QByteArrayLiteral("}"));
    WriteComma(AppendComma);
}

void TbwJosnWriter::AddPairs(const QVariantList& NameValuePairs, bool AppendComma)
{
    WritePairs(NameValuePairs);
    WriteComma(AppendComma);
}

QByteArray TbwJosnWriter::EscapedString(const QString& AText)
{
    static const char* const hex = "0123456789abcdef";
    const QByteArray utf8 = AText.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + 2);
    out += '"';
    for (char ch : utf8) {
        const auto c = static_cast<unsigned char>(ch);
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case 0x08: out += "\\b"; break;
        case 0x09: out += "\\t"; break;
        case 0x0A: out += "\\n"; break;
        case 0x0C: out += "\\f"; break;
        case 0x0D: out += "\\r"; break;
        default:
            // A NUL is escaped too rather than cutting the text short.
            if (c < 0x20) {
                out += "\\u00";
                out += hex[c >> 4];
                out += hex[c & 0x0F];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
    return out;
}

QByteArray TbwJosnWriter::NumberText(double AValue)
{
    // JSON has no NaN or infinity; null keeps the file readable.
    if (!std::isfinite(AValue))
        return QByteArrayLiteral("null");
    // Both 0 and -0 compare equal to zero and are written as "0".
    if (AValue == 0)
        return QByteArrayLiteral("0");
    // 15 significant digits in %g style: 0.1 gives "0.1", 1e20 gives "1e+20".
    return QByteArray::number(AValue, 'g', 15);
}

QByteArray TbwJosnWriter::ValueText(const QVariant& AValue)
{
    // Invalid and null variants and nullptr all become null before the type switch looks at them.
    if (!AValue.isValid() || AValue.isNull() || AValue.metaType().id() == QMetaType::Nullptr)
        return QByteArrayLiteral("null");
    switch (AValue.metaType().id()) {
    case QMetaType::Bool:
        return AValue.toBool() ? QByteArrayLiteral("true") : QByteArrayLiteral("false");
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Long:
    case QMetaType::LongLong:
        // Signed integer types widen to 64 bits; unsigned ones go through toULongLong so large
        // values keep their magnitude.
        return QByteArray::number(AValue.toLongLong());
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return QByteArray::number(AValue.toULongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return NumberText(AValue.toDouble());
    case QMetaType::QChar:
        // A character is written as a one-character string.
        return EscapedString(QString(AValue.toChar()));
    default:
        // Any other type is written as its toString() text, quoted and escaped.
        return EscapedString(AValue.toString());
    }
}

QJsonObject LoadJsonObject(const QString& AFileName, qint64 AMaxBytes)
{
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly))
        RaiseAppError(QStringLiteral("Cannot open the file \"%s\". %s"), {AFileName, file.errorString()});
    // The size check refuses early; the read below takes at most one byte more than the limit, so
    // a file holding more bytes than size() reported is refused too without reading it all.
    if (file.size() > AMaxBytes)
        RaiseAppError(QStringLiteral("The file \"%s\" is too large to be read as JSON (%d bytes)."),
                      {AFileName, file.size()});
    const QByteArray bytes = file.read(AMaxBytes + 1);
    if (bytes.size() > AMaxBytes)
        RaiseAppError(QStringLiteral("The file \"%s\" is too large to be read as JSON (%d bytes)."),
                      {AFileName, bytes.size()});
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError)
        RaiseAppError(QStringLiteral("The file \"%s\" is not valid JSON: %s at byte %d."),
                      {AFileName, error.errorString(), error.offset});
    if (!doc.isObject())
        RaiseAppError(QStringLiteral("The file \"%s\" does not hold a JSON object."), {AFileName});
    return doc.object();
}

double JsonPairAsFloat(const QJsonObject& AObject, const QString& AName)
{
    const auto it = AObject.constFind(AName);
    Verify(it != AObject.constEnd(), QString::fromUtf8("不存在指定的Pair"));
    Verify(it->isDouble(), QString::fromUtf8("指定的Pair不是数值(TJSONNumber)类型 "));
    return it->toDouble();
}

qint64 JsonPairAsInt(const QJsonObject& AObject, const QString& AName)
{
    // Truncates toward zero: -2.7 becomes -2.
    const double value = std::trunc(JsonPairAsFloat(AObject, AName));
    // Only values a 64-bit integer holds exactly convert; anything else would
    // be undefined behaviour in the cast.
    Verify(std::isfinite(value) && value >= -9007199254740992.0 && value <= 9007199254740992.0,
           QString::fromUtf8("指定的Pair不是数值(TJSONNumber)类型 "));
    return static_cast<qint64>(value);
}
