#pragma once
// Compact JSON text for the translation files: no spaces, no line breaks, no
// byte-order mark. Items can be followed by a comma that the next closing
// bracket takes back, so callers write every element the same way.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QVariantList>

class QIODevice;

class TbwJosnWriter {
public:
    static constexpr int BufferSize = 8192;

    // Without a stream the writer makes and owns an in-memory one (Text()).
    explicit TbwJosnWriter(QIODevice* aStream = nullptr, bool AOwnsStream = false);
    // Flushes what is buffered unless an exception is unwinding; a write
    // error here is only logged (call Flush to see it).
    ~TbwJosnWriter();
    TbwJosnWriter(const TbwJosnWriter&) = delete;
    TbwJosnWriter& operator=(const TbwJosnWriter&) = delete;

    void BeginObject();
    void EndObject(bool AppendComma = false);
    void BeginArray();
    void EndArray(bool AppendComma = false);

    void AddPairStr(const QString& AName, const QString& AStrVal, bool AppendComma = false);
    void AddPairInt(const QString& AName, qint64 AIntVal, bool AppendComma = false);
    void AddPairBool(const QString& AName, bool ABoolVal, bool AppendComma = false);
    void AddPairDbl(const QString& AName, double ADblVal, bool AppendComma = false);
    // Values: integers, Booleans, floats, texts and characters; Null (or an
    // invalid variant) is null.
    void AddPairArr(const QString& AName, const QVariantList& Values, bool AppendComma = false);
    // Pairs alternate name and value.
    void AddPairObj(const QString& AName, const QVariantList& NameValuePairs, bool AppendComma = false);
    // AGenVal is ready JSON text, written unchanged.
    void AddPairGen(const QString& AName, const QByteArray& AGenVal, bool AppendComma = false);
    void AddValArr(const QVariantList& Values, bool AppendComma = false);
    void AddValObj(const QVariantList& NameValuePairs, bool AppendComma = false);
    void AddPairs(const QVariantList& NameValuePairs, bool AppendComma = false);
    // The name part alone ("name":), for a member whose value follows.
    void AddPropName(const QString& AName);

    // Writes the buffer to the stream; throws when the stream refuses.
    void Flush();
    // Everything written so far to the writer's own in-memory stream.
    QByteArray Text();

    // Encoding helpers, shared with tests and callers that build JSON text.
    static QByteArray EscapedString(const QString& AText);
    static QByteArray NumberText(double AValue);
    static QByteArray ValueText(const QVariant& AValue);

private:
    void Write(const QByteArray& ABytes);
    void WriteComma(bool AppendComma);
    void DropLastComma();
    void WritePairs(const QVariantList& NameValuePairs);

    QIODevice* FStream = nullptr;
    bool FOwnsStream = false;
    QByteArray FBuf;
    int FUncaught = 0;
};

// Reads a whole file (at most AMaxBytes) as UTF-8 JSON; the top level must be
// an object. Throws with the file's name when it cannot be read or parsed.
QJsonObject LoadJsonObject(const QString& AFileName, qint64 AMaxBytes = 64 * 1024 * 1024);
// The number member AName; a missing or non-number member fails a verify.
double JsonPairAsFloat(const QJsonObject& AObject, const QString& AName);
// JsonPairAsFloat truncated toward zero; a value outside the 64-bit range
// fails a verify rather than being converted.
qint64 JsonPairAsInt(const QJsonObject& AObject, const QString& AName);
