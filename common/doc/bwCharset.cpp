#include "common/doc/bwCharset.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace {
// Labels that pages use for a narrower charset than the bytes they carry:
// pages marked gb2312 routinely hold GBK characters, and GB18030 decodes both.
QByteArray canonicalName(const QByteArray& ACharset)
{
    QByteArray n = ACharset.trimmed().toLower();
    if (n.startsWith('"') && n.endsWith('"') && n.size() >= 2)
        n = n.mid(1, n.size() - 2).trimmed();
    if (n == "gb2312" || n == "gbk" || n == "x-gbk" || n == "cp936" || n == "gb_2312-80" || n == "chinese"
        || n == "csgb2312" || n == "euc-cn" || n == "windows-936" || n == "ms936")
        return "GB18030";
    if (n == "big5" || n == "big5-hkscs" || n == "cn-big5" || n == "x-x-big5" || n == "cp950")
        return "Big5";
    if (n == "utf8" || n == "unicode-1-1-utf-8")
        return "UTF-8";
    if (n == "us-ascii" || n == "ascii" || n == "iso-8859-1" || n == "latin1" || n == "iso8859-1")
        return "windows-1252";  // what every browser reads for these labels
    return n;
}
}  // namespace

bool IsKnownCharset(const QByteArray& ACharset)
{
    const QByteArray n = canonicalName(ACharset);
    if (n.isEmpty() || n.size() > 64)
        return false;
    QStringDecoder d(n.constData());
    return d.isValid();
}

QString DecodeCharset(const QByteArray& ABytes, const QByteArray& ACharset)
{
    QByteArray n = canonicalName(ACharset);
    if (n.isEmpty() || n.size() > 64)
        n = "UTF-8";
    QStringDecoder d(n.constData());
    if (!d.isValid())
        d = QStringDecoder(QStringDecoder::Utf8);
    return d.decode(ABytes);
}

QByteArray CharsetFromBom(const QByteArray& ABytes, int* ABomLen)
{
    struct TBom {
        const char* Bytes;
        int Len;
        const char* Name;
    };
    // Longest first: the UTF-32LE mark begins with the UTF-16LE one.
    static const TBom boms[] = {{"\xFF\xFE\x00\x00", 4, "UTF-32LE"},
                                {"\x00\x00\xFE\xFF", 4, "UTF-32BE"},
                                {"\xEF\xBB\xBF", 3, "UTF-8"},
                                {"\xFF\xFE", 2, "UTF-16LE"},
                                {"\xFE\xFF", 2, "UTF-16BE"}};
    for (const TBom& b : boms) {
        if (ABytes.startsWith(QByteArrayView(b.Bytes, b.Len))) {
            if (ABomLen)
                *ABomLen = b.Len;
            return b.Name;
        }
    }
    if (ABomLen)
        *ABomLen = 0;
    return QByteArray();
}

QByteArray HtmlMetaCharset(const QByteArray& AHtml)
{
    static const QRegularExpression metaTag(QStringLiteral("<meta\\b[^>]*>"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression charsetAttr(QStringLiteral("charset\\s*=\\s*[\"']?\\s*([A-Za-z0-9_.:+-]{1,40})"),
                                                QRegularExpression::CaseInsensitiveOption);
    // The head is ASCII-compatible in every charset a meta tag can declare.
    const QString head = QString::fromLatin1(AHtml.left(4096));
    auto it = metaTag.globalMatch(head);
    while (it.hasNext()) {
        const QString tag = it.next().captured(0);
        const auto m = charsetAttr.match(tag);
        if (m.hasMatch())
            return m.captured(1).toLatin1();
    }
    return QByteArray();
}

QByteArray HtmlCharset(const QByteArray& AHtml, const QByteArray& AOuterCharset)
{
    const QByteArray bom = CharsetFromBom(AHtml);
    if (!bom.isEmpty())
        return bom;
    if (IsKnownCharset(AOuterCharset))
        return AOuterCharset.trimmed();
    const QByteArray meta = HtmlMetaCharset(AHtml);
    // A page cannot be UTF-16 and still have said so in ASCII.
    if (IsKnownCharset(meta) && !canonicalName(meta).startsWith("utf-16"))
        return meta;
    return "UTF-8";
}

QString DecodeHtml(const QByteArray& AHtml, const QByteArray& AOuterCharset)
{
    int bomLen = 0;
    CharsetFromBom(AHtml, &bomLen);
    return DecodeCharset(AHtml.mid(bomLen), HtmlCharset(AHtml, AOuterCharset));
}
