// Compact JSON output of the translation files and the number readers.
#include <gtest/gtest.h>

#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

#include "common/base/bwExc.h"
#include "common/json/bwJsonWriter.h"

namespace {

TEST(JsonWriter, TranslationObjectIsWrittenByteForByte)
{
    // Built without a device, the writer keeps its output for Text().
    TbwJosnWriter w;
    w.BeginObject();
    // A trailing true writes a comma after the item. EndArray and EndObject remove a comma that
    // sits directly before them, which is why no comma appears before "]]}".
    w.AddPairStr("ComUIText", "TB_TRANSLATION", true);
    w.AddPairInt("FN_LCID", 1033, true);
    w.AddPropName("TB_UITEXT");
    w.BeginArray();
    w.AddValArr({"FC_TXTCODE", "FC_TEXT", "FC_REMARK"}, true);
    // The backslash is escaped in the output, so 401\actOk appears with a doubled backslash.
    w.AddValArr({"401\\actOk", "OK", ""}, true);
    w.EndArray(true);
    w.EndObject();
    EXPECT_EQ(w.Text(), QByteArray(R"({"ComUIText":"TB_TRANSLATION","FN_LCID":1033,"TB_UITEXT":)"
                                   R"([["FC_TXTCODE","FC_TEXT","FC_REMARK"],["401\\actOk","OK",""]]})"));
}

TEST(JsonWriter, ClosingBracketsTakeBackALastComma)
{
    struct Case {
        const char* name;
        std::function<void(TbwJosnWriter&)> write;
        QByteArray expected;
    };
    // An Add with a final true leaves a comma that the next closing bracket takes back. A comma
    // written by a closer's own true stays at the end of the text, as the nested case shows.
    const std::vector<Case> cases = {
        {"empty array", [](TbwJosnWriter& w) { w.BeginArray(); w.EndArray(); }, "[]"},
        {"empty object", [](TbwJosnWriter& w) { w.BeginObject(); w.EndObject(); }, "{}"},
        {"array after comma",
         [](TbwJosnWriter& w) { w.BeginArray(); w.AddValArr({1, 2}, true); w.EndArray(); }, "[[1,2]]"},
        {"nested with commas",
         [](TbwJosnWriter& w) {
             w.BeginArray();
             // AddValObj takes alternating names and values. A null QVariant becomes JSON null.
             w.AddValObj({"a", true, "b", QVariant::fromValue(nullptr)}, true);
             w.AddValArr({}, true);
             w.EndArray(true);
         },
         R"([{"a":true,"b":null},[]],)"},
        {"pairs without braces",
         [](TbwJosnWriter& w) { w.BeginObject(); w.AddPairs({"x", 1, "y", "z"}, true); w.EndObject(); },
         R"({"x":1,"y":"z"})"},
        {"pair kinds",
         [](TbwJosnWriter& w) {
             w.BeginObject();
             w.AddPairBool("t", true, true);
             // A QChar is written as a one-character string, and a 64-bit integer keeps all its
             // digits: 2 to the 40th is 1099511627776.
             w.AddPairArr("a", {QChar(u'q'), 2.5, qint64(1) << 40}, true);
             w.AddPairObj("o", {"k", "v"}, true);
             // AddPairGen inserts its text as raw JSON, without escaping.
             w.AddPairGen("g", "[1,{}]", true);
             w.EndObject();
         },
         R"({"t":true,"a":["q",2.5,1099511627776],"o":{"k":"v"},"g":[1,{}]})"},
    };
    for (const auto& c : cases) {
        TbwJosnWriter w;
        c.write(w);
        EXPECT_EQ(w.Text(), c.expected) << c.name;
    }
}

TEST(JsonWriter, StringsAndNumbersAreEscapedAndRounded)
{
    const std::vector<std::pair<QString, QByteArray>> strings = {
        {QString::fromUtf8("\b\t\n\f\r"), R"("\b\t\n\f\r")"},
        {QString(QChar(0x1B)) + QChar(0x01) + QChar(0x1F), R"("\u001b\u0001\u001f")"},
        {"say \"hi\" \\ a/b", R"("say \"hi\" \\ a/b")"},
        {QString::fromUtf8("中文 ok"), QByteArray("\"") + QString::fromUtf8("中文 ok").toUtf8() + "\""},
        // A NUL in the middle is kept, escaped, instead of cutting the text.
        {QString("a") + QChar(0) + "b", R"("a\u0000b")"},
    };
    for (const auto& [text, expected] : strings)
        EXPECT_EQ(TbwJosnWriter::EscapedString(text), expected) << text.toStdString();

    // Negative zero prints as 0, and at most 15 significant digits are kept, so 1/3 gives fifteen
    // threes. Large values switch to exponent form. NaN and infinity become null, since JSON
    // cannot spell them.
    const std::vector<std::pair<double, QByteArray>> numbers = {
        {0.0, "0"}, {-0.0, "0"}, {1.5, "1.5"}, {0.1, "0.1"}, {1.0 / 3, "0.333333333333333"},
        {123456789012345678.0, "1.23456789012346e+17"}, {-2.0, "-2"},
        {std::numeric_limits<double>::quiet_NaN(), "null"}, {std::numeric_limits<double>::infinity(), "null"},
    };
    for (const auto& [value, expected] : numbers)
        EXPECT_EQ(TbwJosnWriter::NumberText(value), expected) << value;

    // Names are escaped like values and cut to 255 bytes on a character boundary.
    TbwJosnWriter w;
    w.BeginObject();
    w.AddPairInt("a\"b", 1, true);
    // 200 copies of a character that takes three UTF-8 bytes make 600 bytes. The parse and key
    // checks show the cut name is still valid and distinct.
    w.AddPairInt(QString(200, QChar(0x4E2D)), 2);
    w.EndObject();
    const QJsonDocument doc = QJsonDocument::fromJson(w.Text());
    ASSERT_TRUE(doc.isObject());
    EXPECT_EQ(doc.object().value("a\"b").toInt(), 1);
    EXPECT_EQ(doc.object().keys().size(), 2);
    for (const QString& key : doc.object().keys())
        EXPECT_LE(key.toUtf8().size(), 255);
}

TEST(JsonWriter, LongOutputGoesThroughTheBufferWhole)
{
    QTemporaryDir dir;
    const QString name = dir.filePath("big.json");
    const QString longText(20000, QChar(u'x'));
    {
        QFile file(name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Written to a device, the output is only read back after this scope ends, so anything
        // still held by the writer must have reached the file by then.
        TbwJosnWriter w(&file);
        w.BeginArray();
        for (int i = 0; i < 3000; ++i)
            w.AddValArr({i, "row"}, true);
        w.AddValArr({longText}, true);
        w.EndArray();
    }
    const QJsonDocument doc = QJsonDocument::fromJson([&] {
        QFile f(name);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }());
    ASSERT_TRUE(doc.isArray());
    // 3000 numbered rows plus the single row holding the long string.
    EXPECT_EQ(doc.array().size(), 3001);
    EXPECT_EQ(doc.array().last().toArray().first().toString(), longText);
}

TEST(JsonReader, NumbersAreReadTruncatedAndBadFilesRefused)
{
    QTemporaryDir dir;
    auto writeFile = [&](const char* name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return f.fileName();
    };
    // LoadJsonObject reads a file whose top level must be a JSON object.
    const QJsonObject o = LoadJsonObject(writeFile(
        "ok.json", R"({"FN_LCID":2052,"p":3.9,"n":-3.9,"s":"7","big":1e300})"));
    EXPECT_EQ(JsonPairAsInt(o, "FN_LCID"), 2052);
    // JsonPairAsInt truncates toward zero: 3.9 gives 3 and -3.9 gives -3.
    EXPECT_EQ(JsonPairAsInt(o, "p"), 3);
    EXPECT_EQ(JsonPairAsInt(o, "n"), -3);
    EXPECT_DOUBLE_EQ(JsonPairAsFloat(o, "p"), 3.9);
    // A missing key raises EVerifyException. So does a string value, even one holding digits, and
    // a number far outside int range.
    EXPECT_THROW(JsonPairAsInt(o, "missing"), EVerifyException);
    EXPECT_THROW(JsonPairAsInt(o, "s"), EVerifyException);
    EXPECT_THROW(JsonPairAsInt(o, "big"), EVerifyException);

    // A top-level array, truncated JSON and an empty file are all refused.
    for (const auto& [name, bytes] : std::vector<std::pair<const char*, QByteArray>>{
             {"array.json", "[1,2]"}, {"broken.json", R"({"a":)"}, {"empty.json", ""}}) {
        EXPECT_THROW(LoadJsonObject(writeFile(name, bytes)), EbwException) << name;
    }
    EXPECT_THROW(LoadJsonObject(dir.filePath("absent.json")), EbwException);
    // With a second argument of 8, this 18-byte file is refused.
    EXPECT_THROW(LoadJsonObject(writeFile("capped.json", R"({"a":"0123456789"})"), 8), EbwException);
}

}  // namespace
