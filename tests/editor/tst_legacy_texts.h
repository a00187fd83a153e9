#pragma once
// Short texts in the legacy charsets that files from other systems arrive
// in without declaring them, written by the tests in each encoding.

#include <QByteArray>
#include <QString>
#include <QStringEncoder>
#include <QList>

struct TLegacyText {
    const char* Charset;  // the encoding the file is written in
    QString Text;
    QByteArray Bytes;
};

inline QList<TLegacyText> LegacyTexts()
{
    const QString russian = QStringLiteral("Привет, мир! Это короткий текст на русском языке.\n"
                                           "Вторая строка для проверки кодировки.");
    const QString chinese = QStringLiteral("中文文本的编码检测测试。这是一段简短的中文文字。\n"
                                           "这是第二行文字，用于检查文件的读取是否正确。");
    const QString japanese = QStringLiteral("日本語のテキストです。これは文字コードの検出テストです。\n"
                                            "二行目の文章もあります。ファイルを正しく読めるか確認します。");
    const QString french = QStringLiteral("Ça va très bien, merci. Les élèves étudient à l'école française.\n"
                                          "Deuxième ligne : garçon, où, déjà, été, père.");
    const QString wide = QStringLiteral("A text in UTF-16 without a byte-order mark.\nSecond line: Привет.");
    QList<TLegacyText> out = {
        {"windows-1251", russian, {}}, {"GB2312", chinese, {}}, {"GBK", chinese, {}},
        {"Shift_JIS", japanese, {}},   {"EUC-JP", japanese, {}}, {"ISO-8859-1", french, {}},
        {"UTF-16LE", wide, {}},        {"UTF-16BE", wide, {}},
    };
    for (TLegacyText& t : out) {
        QStringEncoder encoder(t.Charset);
        t.Bytes = encoder.encode(t.Text);
    }
    return out;
}
