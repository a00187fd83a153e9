#include "common/doc/bwCharset.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <uchardet.h>

#include <memory>

#include "common/doc/bwHtml.h"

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

QByteArray DecoderName(const QByteArray& ACharset)
{
    const QByteArray n = canonicalName(ACharset);
    if (n.isEmpty() || n.size() > 64 || !QStringDecoder(n.constData()).isValid())
        return "UTF-8";
    return n;
}

QString DecodeCharset(const QByteArray& ABytes, const QByteArray& ACharset)
{
    QStringDecoder d(DecoderName(ACharset).constData());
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

namespace {
QString attrText(const xmlNode* ANode, const char* AName)
{
    for (const xmlAttr* a = ANode->properties; a; a = a->next) {
        if (a->name && xmlStrcasecmp(a->name, reinterpret_cast<const xmlChar*>(AName)) == 0) {
            xmlChar* v = xmlNodeListGetString(ANode->doc, a->children, 1);
            const QString s = v ? QString::fromUtf8(reinterpret_cast<const char*>(v)) : QString();
            xmlFree(v);
            return s;
        }
    }
    return QString();
}

// The charset a meta element names, or empty.
QByteArray metaCharset(const xmlNode* AMeta)
{
    const QString direct = attrText(AMeta, "charset").trimmed();
    if (!direct.isEmpty())
        return direct.toLatin1();
    if (attrText(AMeta, "http-equiv").trimmed().compare(QLatin1String("content-type"), Qt::CaseInsensitive) != 0)
        return QByteArray();
    static const QRegularExpression charsetParam(QStringLiteral("charset\\s*=\\s*[\"']?\\s*([A-Za-z0-9_.:+-]{1,40})"),
                                                 QRegularExpression::CaseInsensitiveOption);
    const auto m = charsetParam.match(attrText(AMeta, "content"));
    return m.hasMatch() ? m.captured(1).toLatin1() : QByteArray();
}

bool isUtf8(const QByteArray& ABytes)
{
    QStringDecoder d(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = d.decode(ABytes);  // decode() is lazy: only the conversion decodes
    return !d.hasError();
}

// UTF-16 without a mark: mostly-Latin text (and the blanks and line ends of
// any text) has a zero byte in the high half of its characters, so zeros
// gather on one side of the byte pairs and never on the other.
QByteArray utf16ByZeros(const QByteArray& ABytes)
{
    const qsizetype n = qMin<qsizetype>(ABytes.size(), 64 * 1024) & ~qsizetype(1);
    if (n < 4)
        return QByteArray();
    qsizetype even = 0, odd = 0;
    for (qsizetype i = 0; i < n; i += 2) {
        even += ABytes[i] == 0;
        odd += ABytes[i + 1] == 0;
    }
    // A stray zero or two in a single-byte file is no pattern.
    const qsizetype pairs = n / 2;
    const qsizetype needed = qMax<qsizetype>(2, pairs / 10);
    if (odd >= needed && even * 10 <= odd)
        return "UTF-16LE";
    if (even >= needed && odd * 10 <= even)
        return "UTF-16BE";
    return QByteArray();
}
}  // namespace

QByteArray HtmlMetaCharset(const QByteArray& AHtml)
{
    // Most pages without a declaration never spell the word: no parse for them.
    if (!AHtml.contains("charset") && !AHtml.toLower().contains("charset"))
        return QByteArray();
    InitXmlParser();
    // Read as Latin-1: the markup is ASCII in every charset a meta element
    // can declare, and no byte stops the parse.
    const int opts = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET
                     | HTML_PARSE_IGNORE_ENC;
    htmlDocPtr doc = htmlReadMemory(AHtml.constData(), int(qMin<qsizetype>(AHtml.size(), INT_MAX)), nullptr,
                                    "ISO-8859-1", opts);
    if (!doc)
        return QByteArray();
    QByteArray found;
    // Depth-first in document order, without recursion.
    const xmlNode* n = xmlDocGetRootElement(doc);
    while (n && found.isEmpty()) {
        if (n->type == XML_ELEMENT_NODE && n->name
            && xmlStrcasecmp(n->name, reinterpret_cast<const xmlChar*>("meta")) == 0)
            found = metaCharset(n);
        if (n->type == XML_ELEMENT_NODE && n->children) {
            n = n->children;
            continue;
        }
        while (n && !n->next)
            n = n->parent && n->parent->type != XML_HTML_DOCUMENT_NODE ? n->parent : nullptr;
        if (n)
            n = n->next;
    }
    xmlFreeDoc(doc);
    return found;
}

QByteArray DetectCharset(const QByteArray& ABytes)
{
    const QByteArray wide = utf16ByZeros(ABytes);
    if (!wide.isEmpty())
        return wide;
    if (isUtf8(ABytes))
        return "UTF-8";
    std::unique_ptr<uchardet, decltype(&uchardet_delete)> detector(uchardet_new(), &uchardet_delete);
    QByteArray guess;
    if (detector) {
        // The first megabyte tells the charset as well as the whole file.
        const qsizetype n = qMin<qsizetype>(ABytes.size(), 1024 * 1024);
        if (uchardet_handle_data(detector.get(), ABytes.constData(), size_t(n)) == 0) {
            uchardet_data_end(detector.get());
            guess = QByteArray(uchardet_get_charset(detector.get()));
        }
    }
    return IsKnownCharset(guess) ? guess : QByteArray("windows-1252");
}

QString DecodeText(const QByteArray& ABytes)
{
    int bomLen = 0;
    const QByteArray bom = CharsetFromBom(ABytes, &bomLen);
    if (!bom.isEmpty())
        return DecodeCharset(ABytes.mid(bomLen), bom);
    return DecodeCharset(ABytes, DetectCharset(ABytes));
}

QByteArray HtmlCharset(const QByteArray& AHtml, const QByteArray& AOuterCharset)
{
    const QByteArray bom = CharsetFromBom(AHtml);
    if (!bom.isEmpty())
        return bom;
    if (IsKnownCharset(AOuterCharset))
        return AOuterCharset.trimmed();
    // A page in UTF-16 cannot have declared anything in ASCII.
    const QByteArray wide = utf16ByZeros(AHtml);
    if (!wide.isEmpty())
        return wide;
    const QByteArray meta = HtmlMetaCharset(AHtml);
    if (IsKnownCharset(meta) && !canonicalName(meta).startsWith("utf-16"))
        return meta;
    return DetectCharset(AHtml);
}

QString DecodeHtml(const QByteArray& AHtml, const QByteArray& AOuterCharset)
{
    int bomLen = 0;
    CharsetFromBom(AHtml, &bomLen);
    return DecodeCharset(AHtml.mid(bomLen), HtmlCharset(AHtml, AOuterCharset));
}
