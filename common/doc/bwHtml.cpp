/*
 * Turns HTML into plain text and head metadata, rewrites HTML so that Qt's rich-text layout
 * accepts it, judges whether a file holds text, and maps file URLs to paths. Each parse first
 * calls InitXmlParser, then reads UTF-8 bytes with libxml2 in recover mode with network access
 * off. ExtractHtmlText reads the title and meta fields with readHead and the body's text with
 * walkBody, which feeds a TTextSink that folds white space. CleanHtmlForRichText walks the tree
 * once to collect comments, scripts, body styles and rejected images, and only then unlinks and
 * frees them.
 */
#include "common/doc/bwHtml.h"

#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QUrl>

#include <libxml/HTMLparser.h>
#include <libxml/HTMLtree.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <memory>
#include <mutex>
#include <vector>

#include "common/doc/bwCharset.h"

void InitXmlParser()
{
    // libxml2 sets up its globals once; doing it here, before any thread
    // parses, keeps concurrent parses safe.
    static std::once_flag once;
    // call_once runs xmlInitParser on the first call only; concurrent callers wait until that run
    // has finished.
    std::call_once(once, [] { xmlInitParser(); });
}

namespace {

bool nameIs(const xmlNode* ANode, const char* AName)
{
    // Compared case-insensitively; a node without a name never matches.
    return ANode->name && xmlStrcasecmp(ANode->name, reinterpret_cast<const xmlChar*>(AName)) == 0;
}

bool nameIn(const xmlNode* ANode, std::initializer_list<const char*> ANames)
{
    for (const char* n : ANames)
        if (nameIs(ANode, n))
            return true;
    return false;
}

QString fromXml(const xmlChar* AText)
{
    return AText ? QString::fromUtf8(reinterpret_cast<const char*>(AText)) : QString();
}

QString attrOf(const xmlNode* ANode, const char* AName)
{
    for (const xmlAttr* a = ANode->properties; a; a = a->next) {
        if (a->name && xmlStrcasecmp(a->name, reinterpret_cast<const xmlChar*>(AName)) == 0) {
            // The final 1 substitutes entities while joining the attribute's text children; the
            // returned buffer belongs to the caller and is freed below.
            xmlChar* v = xmlNodeListGetString(ANode->doc, a->children, 1);
            const QString s = fromXml(v);
            xmlFree(v);
            return s;
        }
    }
    return QString();
}

bool isBlock(const xmlNode* ANode)
{
    // Elements here end a line in the extracted text on entry and again on leaving; LineEnd never
    // writes two line ends in a row, so nested blocks still give one.
    return nameIn(ANode, {"p",       "div",    "br",      "li",     "tr",         "h1",      "h2",     "h3",
                          "h4",      "h5",     "h6",      "table",  "ul",         "ol",      "dl",     "dt",
                          "dd",      "pre",    "hr",      "blockquote", "address", "section", "article", "header",
                          "footer",  "nav",    "aside",   "form",   "fieldset",   "figure",  "figcaption", "main",
                          "center",  "caption", "thead",  "tbody",  "tfoot",      "option",  "legend", "details",
                          "summary", "body",   "html"});
}

bool isSkipped(const xmlNode* ANode)
{
    // Elements whose contents never reach the extracted text: walkBody neither enters them nor
    // ends lines for them.
    return nameIn(ANode, {"script", "style", "head", "noscript", "template", "object", "embed", "applet", "iframe",
                          "frameset", "title"});
}

// Collects text with browser-like white-space folding: runs of white space
// become one blank, blanks at line starts and ends vanish, block boundaries
// give one line end and never blank lines in a row.
class TTextSink {
public:
    // Outside preformatted text, each white-space run other than no-break space becomes one
    // pending blank. That blank is written only when a visible character follows and not at a line
    // start, so "a \n\t b" gives "a b". No-break spaces become plain blanks. With APre, characters
    // are copied as they stand, CR is dropped and each LF forces a line end, so blank lines
    // survive.
    void Text(const QString& AText, bool APre)
    {
        for (QChar c : AText) {
            if (APre) {
                if (c == QLatin1Char('\r'))
                    continue;
                if (c == QLatin1Char('\n')) {
                    LineEnd(true);
                    continue;
                }
                flushSpace();
                FOut += c;
                continue;
            }
            if (c.isSpace() && c != QChar::Nbsp) {
                FPendingSpace = true;
                continue;
            }
            flushSpace();
            FOut += c == QChar::Nbsp ? QChar(QLatin1Char(' ')) : c;
        }
    }
    // A table cell is set off from the previous cell's text by one blank, unless it starts a line.
    void Cell()
    {
        if (!FOut.isEmpty() && !FOut.endsWith(QLatin1Char('\n')))
            FPendingSpace = true;
    }
    // Drops any pending blank so that lines never end in one. AForce adds a line end even right
    // after another (br, LF in preformatted text); otherwise at most one is written in a row.
    // Nothing is added before the first text, so leading breaks vanish.
    void LineEnd(bool AForce = false)
    {
        FPendingSpace = false;
        if (FOut.isEmpty())
            return;
        if (AForce || !FOut.endsWith(QLatin1Char('\n')))
            FOut += QLatin1Char('\n');
    }
    // Trimming removes leading and trailing white space, including a last line end.
    QString Result() const { return FOut.trimmed(); }

private:
    void flushSpace()
    {
        if (FPendingSpace && !FOut.isEmpty() && !FOut.endsWith(QLatin1Char('\n')))
            FOut += QLatin1Char(' ');
        FPendingSpace = false;
    }
    QString FOut;
    bool FPendingSpace = false;
};

// Relaxed order suffices: only the flag itself is read, with no data it guards.
bool cancelled(const std::atomic_bool* ACancel)
{
    return ACancel && ACancel->load(std::memory_order_relaxed);
}

// Walks the subtree below ARoot without recursion (a hostile page may nest
// deeper than the stack allows).
bool walkBody(const xmlNode* ARoot, TTextSink& ASink, const std::atomic_bool* ACancel)
{
    // preDepth counts open preformatted elements, so text inside nested ones stays preformatted
    // until the outermost one closes.
    int preDepth = 0;
    const xmlNode* n = ARoot->children;
    unsigned steps = 0;
    // The cancel flag is read only when the step count masked with 0x3FF is zero, once every 1024
    // nodes, which keeps the atomic load out of most iterations.
    while (n) {
        // The first node checks too: a cancel set before the walk must stop it.
        if ((steps++ & 0x3FF) == 0 && cancelled(ACancel))
            return false;
        bool descend = false;
        // Text and CDATA go to the sink; comments and other node kinds are passed over without
        // being entered.
        if (n->type == XML_TEXT_NODE || n->type == XML_CDATA_SECTION_NODE) {
            ASink.Text(fromXml(n->content), preDepth > 0);
        } else if (n->type == XML_ELEMENT_NODE && !isSkipped(n)) {
            // br has no content, so it forces a line end and is not entered.
            if (nameIs(n, "br")) {
                ASink.LineEnd(true);
            } else {
                if (isBlock(n))
                    ASink.LineEnd();
                else if (nameIn(n, {"td", "th"}))
                    ASink.Cell();
                if (nameIn(n, {"pre", "textarea", "listing", "xmp", "plaintext"}))
                    ++preDepth;
                descend = n->children != nullptr;
            }
        }
        if (descend) {
            n = n->children;
            continue;
        }
        // Leave finished elements upwards until a sibling follows.
        for (;;) {
            if (n == ARoot)
                return true;
            // These are the same tests as on entry, so each element that was entered gets its
            // closing line end and lowers preDepth once, before the walk moves to a sibling or
            // climbs.
            if (n->type == XML_ELEMENT_NODE && n->children && !isSkipped(n)) {
                if (isBlock(n))
                    ASink.LineEnd();
                if (nameIn(n, {"pre", "textarea", "listing", "xmp", "plaintext"}))
                    --preDepth;
            }
            if (n->next) {
                n = n->next;
                break;
            }
            n = n->parent;
            // A null parent means the tree ended without passing ARoot; either way the walk is
            // complete.
            if (!n || n == ARoot)
                return true;
        }
    }
    return true;
}

// Only direct element children are searched and the first match wins; a null parent gives null.
const xmlNode* findChild(const xmlNode* AParent, const char* AName)
{
    for (const xmlNode* c = AParent ? AParent->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && nameIs(c, AName))
            return c;
    return nullptr;
}

// Only direct children of head count. The first title is kept, while a later meta with the same
// name replaces an earlier one. xmlNodeGetContent joins all text below the title.
void readHead(const xmlNode* AHead, THtmlText& AHtmlTxt)
{
    for (const xmlNode* c = AHead->children; c; c = c->next) {
        if (c->type != XML_ELEMENT_NODE)
            continue;
        if (nameIs(c, "title")) {
            if (AHtmlTxt.Title.isEmpty()) {
                xmlChar* t = xmlNodeGetContent(c);
                AHtmlTxt.Title = fromXml(t).trimmed();
                xmlFree(t);
            }
        } else if (nameIs(c, "meta")) {
            const QString name = attrOf(c, "name").trimmed();
            const QString content = attrOf(c, "content").trimmed();
            if (name.compare(QLatin1String("keywords"), Qt::CaseInsensitive) == 0)
                AHtmlTxt.Keywords = content;
            else if (name.compare(QLatin1String("description"), Qt::CaseInsensitive) == 0)
                AHtmlTxt.Desc = content;
            else if (name.compare(QLatin1String("author"), Qt::CaseInsensitive) == 0)
                AHtmlTxt.Author = content;
        }
    }
}
}  // namespace

bool ExtractHtmlText(const QString& AHtml, THtmlText& AHtmlTxt, const std::atomic_bool* ACancel)
{
    // Cleared first, so a reused THtmlText keeps no field from an earlier page, even when parsing
    // yields nothing.
    AHtmlTxt.Clear();
    InitXmlParser();
    // The text is encoded as UTF-8 and the parser is told so; HTML_PARSE_IGNORE_ENC keeps a meta
    // charset in the page from overriding that.
    const QByteArray utf8 = AHtml.toUtf8();
    if (utf8.isEmpty())
        return true;
    const int opts = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET
                     | HTML_PARSE_IGNORE_ENC | HTML_PARSE_NOBLANKS;
    htmlDocPtr doc = htmlReadMemory(utf8.constData(), utf8.size(), nullptr, "UTF-8", opts);
    if (!doc)
        return true;  // nothing libxml2 could make a tree of: no texts
    bool complete = true;
    const xmlNode* html = xmlDocGetRootElement(doc);
    // Head and body are looked for only as direct children of an html root; any other root gives
    // empty texts and still answers true.
    if (html && nameIs(html, "html")) {
        if (const xmlNode* head = findChild(html, "head"))
            readHead(head, AHtmlTxt);
        if (const xmlNode* body = findChild(html, "body")) {
            TTextSink sink;
            // On cancel, the text gathered so far is still stored, and false is returned after the
            // document is freed.
            complete = walkBody(body, sink, ACancel);
            AHtmlTxt.BodyText = sink.Result();
        }
    }
    xmlFreeDoc(doc);
    return complete;
}

bool ExtractHtmlTextFromBytes(const QByteArray& AHtml, THtmlText& AHtmlTxt, const QByteArray& AOuterCharset,
                              const std::atomic_bool* ACancel)
{
    // The bytes become a QString first (byte-order mark, outer charset, meta declaration, then
    // detection) and are encoded as UTF-8 again for the parse.
    return ExtractHtmlText(DecodeHtml(AHtml, AOuterCharset), AHtmlTxt, ACancel);
}

namespace {
bool hasAncestor(const xmlNode* ANode, const char* AName)
{
    // Climbs to the top, so a style element anywhere under body is found, while one in the head is
    // kept.
    for (const xmlNode* p = ANode->parent; p; p = p->parent)
        if (p->type == XML_ELEMENT_NODE && nameIs(p, AName))
            return true;
    return false;
}

// The picture bytes of a data: URL of an image type within the limit, or
// empty.
QByteArray dataPicture(const QString& AUrl, const TbwHtmlCleanLimits& ALimits)
{
    // AUrl starts with "data:" (cleanImage checks this), so the media type lies between index 5
    // and the first comma; "data:image/png;base64,iVBO" gives "image/png;base64".
    const qsizetype comma = AUrl.indexOf(QLatin1Char(','));
    if (comma < 0)
        return QByteArray();
    const QString meta = AUrl.mid(5, comma - 5).trimmed().toLower();
    if (!meta.startsWith(QLatin1String("image/")))
        return QByteArray();
    const bool base64 = meta.endsWith(QLatin1String(";base64"));
    // Example of the early refusal: a base64 payload of 4000 characters decodes to at most 3000
    // bytes, and a percent-encoded one of 3000 characters holds at least 1000 bytes, since an
    // escape takes three characters per byte. The exact size is checked again after decoding.
    const qsizetype payload = AUrl.size() - comma - 1;
    // Encoded sizes tell the decoded ones closely enough to refuse early.
    if ((base64 ? payload / 4 * 3 : payload / 3) > ALimits.MaxPictureBytes)
        return QByteArray();
    const QByteArray encoded = AUrl.mid(comma + 1).toLatin1();
    // Percent escapes are undone before base64 decoding, since base64 characters such as + and /
    // may arrive escaped.
    const QByteArray data = base64 ? QByteArray::fromBase64(QByteArray::fromPercentEncoding(encoded))
                                   : QByteArray::fromPercentEncoding(encoded);
    return data.size() > ALimits.MaxPictureBytes ? QByteArray() : data;
}

// Names a data: picture by what the sink answers; false when the element
// is to go (a data: source the sink did not take).
bool cleanImage(xmlNode* AImg, const THtmlPictureSink& APictures, const TbwHtmlCleanLimits& ALimits)
{
    static const xmlChar* src = reinterpret_cast<const xmlChar*>("src");
    // A missing src gives null, read as an empty string, which does not start with "data:" and so
    // keeps the image.
    xmlChar* raw = xmlGetProp(AImg, src);
    const QString url = fromXml(raw).trimmed();
    xmlFree(raw);
    if (!url.startsWith(QLatin1String("data:"), Qt::CaseInsensitive))
        return true;
    const QByteArray data = dataPicture(url, ALimits);
    // The element goes when the picture is empty after decoding or over the limit, when the type
    // is not an image, when no sink is given, or when the sink answers an empty name.
    const QString name = data.isEmpty() || !APictures ? QString() : APictures(data);
    if (name.isEmpty())
        return false;
    // The sink's name replaces the data: URL as src, so the written HTML refers to the picture by
    // that name.
    xmlSetProp(AImg, src, reinterpret_cast<const xmlChar*>(name.toUtf8().constData()));
    return true;
}
}  // namespace

QString CleanHtmlForRichText(const QString& AHtml, const THtmlPictureSink& APictures,
                             const TbwHtmlCleanLimits& ALimits)
{
    InitXmlParser();
    const QByteArray utf8 = AHtml.toUtf8();
    if (utf8.isEmpty())
        return QString();
    const int opts = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET
                     | HTML_PARSE_IGNORE_ENC;
    // unique_ptr frees the document on every return.
    std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> doc(
        htmlReadMemory(utf8.constData(), int(qMin<qsizetype>(utf8.size(), INT_MAX)), nullptr, "UTF-8", opts),
        &xmlFreeDoc);
    if (!doc)
        return QString();
    // Walk first, remove after: unlinking during the walk would lose the way.
    std::vector<xmlNode*> dropped;
    // Starting at the document's children rather than the root element also reaches comments
    // outside the html element.
    xmlNode* n = doc->children;
    while (n) {
        bool descend = false;
        // A node put on the list is not entered, so none of its descendants is listed too, and
        // freeing it frees its whole subtree once.
        if (n->type == XML_COMMENT_NODE) {
            dropped.push_back(n);
        } else if (n->type == XML_ELEMENT_NODE) {
            if (nameIs(n, "script") || (nameIs(n, "style") && hasAncestor(n, "body"))
                || (nameIs(n, "img") && !cleanImage(n, APictures, ALimits)))
                dropped.push_back(n);
            else
                descend = n->children != nullptr;
        }
        if (descend) {
            n = n->children;
            continue;
        }
        // Climbs until a node has a next sibling; reaching the document node ends the walk.
        while (n && !n->next)
            n = n->parent && n->parent->type != XML_HTML_DOCUMENT_NODE ? n->parent : nullptr;
        if (n)
            n = n->next;
    }
    // The document type says nothing to Qt's layout.
    if (xmlDtd* dtd = xmlGetIntSubset(doc.get()))
        dropped.push_back(reinterpret_cast<xmlNode*>(dtd));
    // Unlinking only after the walk keeps next and parent pointers valid while walking; the
    // internal DTD is unlinked and freed the same way.
    for (xmlNode* d : dropped) {
        xmlUnlinkNode(d);
        xmlFreeNode(d);
    }
    xmlChar* out = nullptr;
    int size = 0;
    // The writer encodes in the charset the page's meta element declares; the
    // text is already decoded, so the page now says (and is written in) UTF-8.
    if (htmlGetMetaEncoding(doc.get()))
        htmlSetMetaEncoding(doc.get(), reinterpret_cast<const xmlChar*>("UTF-8"));
    // Format 0 adds no indentation, so text white space is written as parsed.
    htmlDocDumpMemoryFormat(doc.get(), &out, &size, 0);
    // The line end the writer adds after the root would become a blank.
    const QString html = out ? QString::fromUtf8(reinterpret_cast<const char*>(out), size).trimmed() : QString();
    xmlFree(out);
    return html;
}

bool IsTextStream(QIODevice& AStream, const QString& AFileExt)
{
    // The read advances the stream by up to 1024 bytes, and IsTextStream does not move it back.
    const QByteArray head = AStream.read(1024);
    // Two adjacent NUL bytes in the first 1024 mean binary, whatever the extension.
    if (head.contains(QByteArrayView("\0\0", 2)))
        return false;
    // Nine bytes or fewer count as text without any signature check.
    if (head.size() <= 9)
        return true;
    QString ext = AFileExt.trimmed();
    while (ext.startsWith(QLatin1Char('.')))
        ext.remove(0, 1);
    if (ext.isEmpty())
        return true;
    // Semicolons around the key make contains match whole extensions only: "dl" gives ";DL;",
    // which ";EXE;DLL;" does not contain, while ".htm" gives ";HTM;", found in ";HTM;HTML;".
    const QString key = QLatin1Char(';') + ext.toUpper() + QLatin1Char(';');

    struct TSignature {
        const char* Exts;
        const char* Bytes;
        int Len;
    };
    static const TSignature table[] = {
        {";RTF;", "{\\rtf", 5},
        {";PDF;", "%PDF", 4},
        {";MHTML;MHT;", "From:", 5},
        {";HTM;HTML;", "<html>", 6},
        {";HTM;HTML;", "<!DOCTYPE", 9},
        {";GIF;", "GIF", 3},
        {";RAR;", "RAR!", 4},
        {";ZIP;", "PK", 2},
        {";GZ;", "\x1F\x8B", 2},
        {";CHM;", "ITSF", 4},
        {";EXE;DLL;DRV;BPL;COM;CPL;", "MZ", 2},
        {";JPG;JPEG;", "\xFF\xD8", 2},
        {";PNG;", "\x89\x50\x4E\x47\x0D\x0A\x1A\x0A", 8},
        {";BMP;", "BM", 2},
    };
    for (const TSignature& row : table) {
        // A file is refused only when both its extension and its first bytes match one row; PDF
        // bytes under a .txt name stay text.
        if (QString::fromLatin1(row.Exts).contains(key) && head.startsWith(QByteArrayView(row.Bytes, row.Len)))
            return false;
    }
    return true;
}

bool IsTextFile(const QString& AFileName, const QString& AReadFrom)
{
    // The bytes come from AReadFrom when it is given, but the extension always comes from
    // AFileName.
    const QString source = AReadFrom.isEmpty() ? AFileName : AReadFrom;
    QFile f(source);
    // Directories and other paths that are not regular files count as not text.
    if (!QFileInfo(source).isFile() || !f.open(QIODevice::ReadOnly))
        return false;
    return IsTextStream(f, QFileInfo(AFileName).suffix());
}

QString FileUrlToPath(const QString& AUrl)
{
    if (!AUrl.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        return QString();
    // QUrl keeps the scheme's case; the rest of the URL is read as it stands.
    const QUrl url(QStringLiteral("file:") + AUrl.mid(5));
    return url.toLocalFile();
}
