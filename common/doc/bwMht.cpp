/*
 * Reads the text of a MIME web archive and writes archives of local HTML pages or, through a
 * pluggable archiver, of web pages. To read, ExtractMhtText parses the bytes with ReadMimeMessage
 * and takes the part that RootPart chooses. To write, BuildMhtFromHtmlFile decodes the page and
 * has TRefCollector gather the files its markup and style sheets name. TMhtBuilder then reads
 * those files within the limits, and the page and its files are emitted as a multipart/related
 * message. CreateMhtFromUrl sends http and https addresses to the archiver held by WebPageArchiver
 * and local pages to the builder, and writes the result through QSaveFile.
 */
#include "common/doc/bwMht.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSet>
#include <QUrl>
#include <utility>

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include "common/base/bwExc.h"
#include "common/base/bwLogger.h"
#include "common/doc/bwCharset.h"
#include "common/doc/bwMime.h"

// The error from the MIME read is copied first, so a read fault wins over the messages set later,
// which are only written into an empty AError.
bool ExtractMhtText(const QByteArray& AMht, THtmlText& AHtmlTxt, QString* AError, const std::atomic_bool* ACancel)
{
    // Cleared first so that a false answer leaves no text from an earlier call.
    AHtmlTxt.Clear();
    const TbwMimeMessage msg = ReadMimeMessage(AMht, TbwMimeLimits(), ACancel);
    if (AError)
        *AError = msg.Error;
    // Without a content type the bytes are no archive at all.
    const TbwMimeEntity* root = msg.Root.Header("content-type").isEmpty() ? nullptr : msg.RootPart();
    // Cancellation is checked after the read as well, because a read cut short by the flag can
    // still have produced a root part.
    if (!root || (ACancel && ACancel->load())) {
        if (AError && AError->isEmpty())
            *AError = QStringLiteral("the archive holds no part to show");
        return false;
    }
    if (root->ContentType == "text/html" || root->ContentType == "application/xhtml+xml")
        return ExtractHtmlText(root->Text(), AHtmlTxt, ACancel);
    // Any other text type, such as text/plain or text/css, is taken whole and trimmed into
    // BodyText with no HTML parsing.
    if (root->ContentType.startsWith("text/")) {
        AHtmlTxt.BodyText = root->Text().trimmed();
        return true;
    }
    if (AError && AError->isEmpty())
        *AError = QStringLiteral("the archive's first part is not text");
    return false;
}

namespace {
// Maps a lower-cased file suffix to its MIME type, so "Logo.PNG" gives image/png; unknown
// suffixes, and "gz" for "a.tar.gz", give application/octet-stream, which TMhtBuilder::Add
// refuses.
QByteArray mimeTypeOf(const QString& APath)
{
    static const QHash<QString, QByteArray> types = {
        {"png", "image/png"},    {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},   {"gif", "image/gif"},
        {"bmp", "image/bmp"},    {"svg", "image/svg+xml"},   {"webp", "image/webp"},   {"ico", "image/x-icon"},
        {"css", "text/css"},     {"htm", "text/html"},       {"html", "text/html"},    {"tif", "image/tiff"},
        {"tiff", "image/tiff"},  {"woff", "font/woff"},      {"woff2", "font/woff2"},  {"ttf", "font/ttf"}};
    return types.value(QFileInfo(APath).suffix().toLower(), "application/octet-stream");
}

// Quoted-printable with CRLF line ends and soft breaks before column 76.
QByteArray encodeQuotedPrintable(const QByteArray& AData)
{
    static const char hex[] = "0123456789ABCDEF";
    QByteArray out;
    out.reserve(AData.size() * 11 / 10 + 16);
    int col = 0;
    auto put = [&](const QByteArray& AToken) {
        // A token that would run past column 75 first gets a soft break "=", so no encoded line is
        // longer than 76 characters with the "=".
        if (col + AToken.size() > 75) {
            out += "=\r\n";
            col = 0;
        }
        out += AToken;
        col += AToken.size();
    };
    for (qsizetype i = 0; i < AData.size(); ++i) {
        const quint8 c = quint8(AData[i]);
        // A bare LF and a CRLF both become one CRLF; a lone CR falls through and is escaped as
        // "=0D".
        if (c == '\n' || (c == '\r' && i + 1 < AData.size() && AData[i + 1] == '\n')) {
            if (c == '\r')
                ++i;
            out += "\r\n";
            col = 0;
            continue;
        }
        // A space or tab right before a line end or at the end of the data is escaped, for example
        // "=20", so a reader that strips trailing blanks does not lose it.
        const bool lineEndNext = i + 1 >= AData.size() || AData[i + 1] == '\n' || AData[i + 1] == '\r';
        const bool literal = (c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !lineEndNext);
        // A line starting with "." or "From " is left alone by every mail
        // reader we know, but a delimiter look-alike must never appear.
        if (literal && !(col == 0 && c == '-'))
            put(QByteArray(1, char(c)));
        else
            {
            // A byte is escaped as "=" plus two upper-case hex digits: "=" becomes "=3D", and a
            // "-" at column 0 becomes "=2D".
            const char esc[3] = {'=', hex[c >> 4], hex[c & 15]};
            put(QByteArray(esc, 3));
        }
    }
    return out;
}

// Splits the base64 text into CRLF-ended lines of 76 characters: 100 bytes give 136 characters, so
// one line of 76 and one of 60. Empty input gives empty output.
QByteArray encodeBase64Lines(const QByteArray& AData)
{
    const QByteArray b64 = AData.toBase64();
    QByteArray out;
    out.reserve(b64.size() + b64.size() / 76 * 2 + 2);
    for (qsizetype i = 0; i < b64.size(); i += 76) {
        out += b64.mid(i, 76);
        out += "\r\n";
    }
    return out;
}

// Printable ASCII goes out unchanged. Anything with a control byte or a non-ASCII character
// becomes a single "=?utf-8?B?...?=" encoded word.
QByteArray encodeHeaderText(const QString& AText)
{
    const QByteArray utf8 = AText.toUtf8();
    bool ascii = true;
    for (char c : utf8)
        if (quint8(c) < 32 || quint8(c) > 126)
            ascii = false;
    return ascii ? utf8 : "=?utf-8?B?" + utf8.toBase64() + "?=";
}

// Every reference a page makes to a file it shows.
class TRefCollector {
public:
    // The bytes are always parsed as UTF-8 (IGNORE_ENC with an explicit encoding), so a meta
    // charset in the page cannot reinterpret text that has already been converted. NONET keeps the
    // parser from loading anything from the network.
    void FromHtml(const QByteArray& AUtf8)
    {
        const int opts = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET
                         | HTML_PARSE_IGNORE_ENC;
        htmlDocPtr doc = htmlReadMemory(AUtf8.constData(), AUtf8.size(), nullptr, "UTF-8", opts);
        if (!doc)
            return;
        const xmlNode* root = xmlDocGetRootElement(doc);
        const xmlNode* n = root;
        // Walks the element tree depth-first without recursion: it goes down to the children
        // first, otherwise to the next sibling, climbing parents until one has a sibling. The walk
        // stops when it climbs back to the root.
        while (n) {
            if (n->type == XML_ELEMENT_NODE)
                element(n);
            if (n->children) {
                n = n->children;
                continue;
            }
            while (n && !n->next && n != root)
                n = n->parent;
            if (!n || n == root)
                break;
            n = n->next;
        }
        xmlFreeDoc(doc);
    }
    void FromCss(const QString& ACss, QStringList& AOut) const
    {
        // Captures what is inside url(...) without its quotes or blanks: "url( 'a b.png' )" gives
        // "a b.png".
        static const QRegularExpression url(QStringLiteral("url\\(\\s*['\"]?([^'\")]+)['\"]?\\s*\\)"),
                                            QRegularExpression::CaseInsensitiveOption);
        auto it = url.globalMatch(ACss);
        while (it.hasNext())
            AOut.append(it.next().captured(1).trimmed());
    }
    // References to pictures, icons and files named inside CSS, each to be packed as it stands.
    QStringList Refs;
    // Stylesheet hrefs, kept apart so the builder can read each sheet and pack what it names in
    // turn.
    QStringList StyleSheets;

private:
    // Answers the attribute trimmed, or an empty string when it is absent; the libxml2 copy is
    // freed here.
    static QString attr(const xmlNode* ANode, const char* AName)
    {
        xmlChar* v = xmlGetProp(ANode, reinterpret_cast<const xmlChar*>(AName));
        const QString s = v ? QString::fromUtf8(reinterpret_cast<const char*>(v)).trimmed() : QString();
        xmlFree(v);
        return s;
    }
    static bool is(const xmlNode* ANode, const char* AName)
    {
        return xmlStrcasecmp(ANode->name, reinterpret_cast<const xmlChar*>(AName)) == 0;
    }
    // A background attribute is taken from any element. A link whose rel contains "stylesheet"
    // (also "alternate stylesheet") goes to StyleSheets, while a rel containing "icon" is packed
    // as a plain file. url() references are read from both style elements and style attributes.
    void element(const xmlNode* ANode)
    {
        if (is(ANode, "img") || is(ANode, "input"))
            add(attr(ANode, "src"));
        const QString bg = attr(ANode, "background");
        add(bg);
        if (is(ANode, "link")) {
            const QString rel = attr(ANode, "rel").toLower();
            const QString href = attr(ANode, "href");
            if (rel.contains(QLatin1String("stylesheet")) && !href.isEmpty())
                StyleSheets.append(href);
            else if (rel.contains(QLatin1String("icon")))
                add(href);
        }
        if (is(ANode, "style")) {
            xmlChar* t = xmlNodeGetContent(ANode);
            FromCss(QString::fromUtf8(reinterpret_cast<const char*>(t)), Refs);
            xmlFree(t);
        }
        const QString style = attr(ANode, "style");
        if (!style.isEmpty())
            FromCss(style, Refs);
    }
    // Empty values are dropped, so missing attributes add nothing.
    void add(const QString& ARef)
    {
        if (!ARef.isEmpty())
            Refs.append(ARef);
    }
};

// One archive part: its cleaned absolute path, its MIME type and its raw, unencoded bytes.
struct TPacked {
    // The local file, cleaned; named in the archive by ArchiveLocation.
    QString Path;
    QByteArray Type;
    QByteArray Data;
};

// The deepest folder that holds every packed file (their paths are cleaned
// and absolute).
QString CommonFolder(const QList<TPacked>& AParts)
{
    QStringList common;
    for (int i = 0; i < AParts.size(); ++i) {
        QStringList dirs = QFileInfo(AParts[i].Path).path().split(QLatin1Char('/'));
        if (i == 0) {
            common = dirs;
            continue;
        }
        int same = 0;
        while (same < common.size() && same < dirs.size() && common[same] == dirs[same])
            ++same;
        common = common.mid(0, same);
    }
    const QString folder = common.join(QLatin1Char('/'));
    // When only the leading empty name is shared, or there are no parts, the join is empty and "/"
    // is answered.
    return folder.isEmpty() ? QStringLiteral("/") : folder;
}

// Where a packed file says it came from. Browsers refuse archive parts that
// claim a file: address, so each file is named under a neutral
// http://localhost root by its path below AFolder, the folder holding the
// page and all its files: relative references in the page and its style
// sheets resolve to these names exactly as they did on disk, and the
// archive does not carry where the page lay on the maker's disk.
QString ArchiveLocation(const QString& AFolder, const QString& APath)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("localhost"));
    url.setPath(QLatin1Char('/') + QDir(AFolder).relativeFilePath(APath));
    return url.toString(QUrl::FullyEncoded);
}

// Collects the files a page refers to, in the order they are added. Each path is packed at most
// once, and the bytes taken so far are counted against the limits. The limits are held by
// reference, so the caller's object must outlive the builder.
class TMhtBuilder {
public:
    explicit TMhtBuilder(const TbwMhtWriteLimits& ALimits) : FLimits(ALimits) {}

    // Adds the local file a reference names (relative to ABase); answers its
    // bytes, or nothing when the reference is not a readable local file.
    bool Add(const QUrl& ABase, const QString& ARef, QByteArray* AData = nullptr)
    {
        // Only references with no scheme or with file: are followed, and they are resolved against
        // ABase: the page for its own references, a style sheet's URL for those inside it.
        const QUrl ref(ARef);
        if (!ref.isValid() || (!ref.scheme().isEmpty() && ref.scheme() != QLatin1String("file")))
            return false;  // data:, http:, javascript: ... stay as they are
        QUrl target = ABase.resolved(ref);
        target.setFragment(QString());
        target.setQuery(QString());
        const QString path = target.toLocalFile();
        // FSeen holds the resolved path, so two spellings of one reference are packed once; a
        // repeat answers false and does not hand back the bytes again.
        if (path.isEmpty() || FSeen.contains(path))
            return false;
        // Only the kinds of file a page shows: a page must not be able to
        // pull arbitrary local files (keys, settings) into an archive that
        // may later be published.
        const QByteArray type = mimeTypeOf(path);
        if (type == "application/octet-stream" || type == "text/html")
            return false;
        // A path is marked as seen before the root and size checks, so a refused file is not tried
        // again on a later reference.
        FSeen.insert(path);
        if (!InsideRoot(path))
            return false;
        const QFileInfo fi(path);
        // FTotal counts only files added here. A file that would push the total past MaxTotalBytes
        // is skipped, but a smaller one can still fit later.
        if (!fi.isFile() || fi.size() > FLimits.MaxFileBytes || FTotal + fi.size() > FLimits.MaxTotalBytes)
            return false;
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        // Data is read in full and stored unencoded; encoding happens when the message is written.
        TPacked p{QDir::cleanPath(path), type, f.readAll()};
        FTotal += p.Data.size();
        if (AData)
            *AData = p.Data;
        Parts.append(p);
        return true;
    }

    QList<TPacked> Parts;

private:
    // Both paths are made canonical, so symbolic links and ".." are resolved before comparing. A
    // path that does not exist gives an empty canonical path and is refused.
    bool InsideRoot(const QString& APath) const
    {
        if (FLimits.RootDir.isEmpty())
            return true;
        const QString root = QFileInfo(FLimits.RootDir).canonicalFilePath();
        const QString file = QFileInfo(APath).canonicalFilePath();
        if (root.isEmpty() || file.isEmpty())
            return false;
        // The trailing slash keeps a sibling from matching: root /data/site does not contain
        // /data/site2/x.png.
        return file.startsWith(root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/'));
    }

    const TbwMhtWriteLimits& FLimits;
    QSet<QString> FSeen;
    qint64 FTotal = 0;
};
}  // namespace

QByteArray BuildMhtFromHtmlFile(const QString& AHtmlFile, const TbwMhtWriteLimits& ALimits, const QString& AReadFrom)
{
    // Bytes may come from AReadFrom, but the base URL is always built from AHtmlFile, so relative
    // references resolve beside the page's stated location.
    QFile f(AReadFrom.isEmpty() ? AHtmlFile : AReadFrom);
    if (!f.open(QIODevice::ReadOnly))
        throw EbwException(QStringLiteral("Can't read the page %1").arg(AHtmlFile));
    const QByteArray html = f.readAll();
    f.close();
    const QString htmlText = DecodeHtml(html);
    const QUrl base = QUrl::fromLocalFile(QFileInfo(AHtmlFile).absoluteFilePath());

    TRefCollector refs;
    refs.FromHtml(htmlText.toUtf8());
    TMhtBuilder builder(ALimits);
    // The page is always part 0, stored with its original bytes; it is neither counted in FTotal
    // nor put in FSeen.
    builder.Parts.append({QDir::cleanPath(base.toLocalFile()), "text/html", html});
    for (const QString& r : std::as_const(refs.Refs))
        builder.Add(base, r);
    // A sheet's own url() references resolve against the sheet's URL, so "../img/a.png" in
    // css/site.css finds img/a.png. The sheet is decoded as UTF-8. If Add refuses the sheet or it
    // was already packed, what it names is not scanned.
    for (const QString& sheet : std::as_const(refs.StyleSheets)) {
        QByteArray css;
        const QUrl sheetUrl = base.resolved(QUrl(sheet));
        if (!builder.Add(base, sheet, &css))
            continue;
        QStringList inner;
        refs.FromCss(QString::fromUtf8(css), inner);
        for (const QString& r : std::as_const(inner))
            builder.Add(sheetUrl, r);
    }

    THtmlText texts;
    ExtractHtmlText(htmlText, texts);
    QByteArray boundary;
    // Redrawn until the raw page does not contain it; the two 64-bit hex numbers make a clash very
    // unlikely.
    do {
        boundary = "----=_NextPart_" + QByteArray::number(QRandomGenerator::global()->generate64(), 16).toUpper()
                   + QByteArray::number(QRandomGenerator::global()->generate64(), 16).toUpper();
    } while (html.contains(boundary));

    QByteArray out;
    out += "From: <Saved by Vellumbook>\r\n";
    out += "Subject: " + encodeHeaderText(texts.Title) + "\r\n";
    // The C locale gives English day and month names whatever the user's locale is.
    out += "Date: " + QLocale::c().toString(QDateTime::currentDateTime(), "ddd, d MMM yyyy hh:mm:ss t").toLatin1()
           + "\r\n";
    out += "MIME-Version: 1.0\r\n";
    // The parameters are folded onto continuation lines that begin with a tab.
    out += "Content-Type: multipart/related;\r\n\ttype=\"text/html\";\r\n\tboundary=\"" + boundary + "\"\r\n\r\n";
    // Preamble text, shown only by readers that do not understand MIME; it lies before the first
    // delimiter.
    out += "This is a multi-part message in MIME format.\r\n";
    // Content-Location names are made relative to the deepest folder holding every part, so the
    // page's relative links still match them.
    const QString folder = CommonFolder(builder.Parts);
    for (int i = 0; i < builder.Parts.size(); ++i) {
        const TPacked& p = builder.Parts[i];
        out += "\r\n--" + boundary + "\r\n";
        const bool text = p.Type == "text/html" || p.Type == "text/css";
        out += "Content-Type: " + p.Type;
        // Only the page gets a charset parameter, taken from its own bytes by HtmlCharset. Style
        // sheets go out with no charset.
        if (i == 0)
            out += "; charset=\"" + HtmlCharset(p.Data) + "\"";
        out += "\r\n";
        // HTML and CSS travel as quoted-printable so they stay readable; pictures and fonts travel
        // as base64.
        out += QByteArray("Content-Transfer-Encoding: ") + (text ? "quoted-printable" : "base64") + "\r\n";
        out += "Content-Location: " + ArchiveLocation(folder, p.Path).toUtf8() + "\r\n\r\n";
        out += text ? encodeQuotedPrintable(p.Data) : encodeBase64Lines(p.Data);
    }
    // The closing delimiter ends with "--"; readers ignore anything after it.
    out += "\r\n--" + boundary + "--\r\n";
    return out;
}

namespace {

// One archiver for the whole program, held in a function-local static. It stays empty until
// SetWebPageArchiver installs one.
TbwWebPageArchiver& WebPageArchiver()
{
    static TbwWebPageArchiver archiver;
    return archiver;
}

// The archiver's file is taken only when our own reader can read it.
QByteArray FetchWebArchive(const QString& AUrl, const QString& AMhtFile)
{
    // The archiver is copied, so a swap by SetWebPageArchiver during the fetch does not affect
    // this call.
    const TbwWebPageArchiver archiver = WebPageArchiver();
    if (!archiver)
        throw EbwException(QStringLiteral("no web-page archiver in this program"));
    // The archiver writes to a side file such as "page.mht.part". Any stale copy is removed first,
    // and the side file is removed again before the checks, so AMhtFile itself is never touched
    // here.
    const QString temp = AMhtFile + QStringLiteral(".part");
    QFile::remove(temp);
    const bool ok = archiver(AUrl, temp);
    QFile file(temp);
    QByteArray mht;
    if (ok && file.open(QIODevice::ReadOnly))
        mht = file.readAll();
    file.close();
    QFile::remove(temp);
    if (!ok)
        throw EbwException(QStringLiteral("the page was not archived"));
    THtmlText texts;
    QString error;
    // The result is accepted only if ExtractMhtText finds a part to show; an empty or unreadable
    // file raises, with the reader's error in the message.
    if (mht.isEmpty() || !ExtractMhtText(mht, texts, &error))
        throw EbwException(QStringLiteral("the archive of the page cannot be read: %1").arg(error));
    return mht;
}

}  // namespace

// std::exchange installs the new archiver and hands back the old one, so a caller can restore it
// later; passing an empty function turns web archiving off.
TbwWebPageArchiver SetWebPageArchiver(TbwWebPageArchiver AArchiver)
{
    return std::exchange(WebPageArchiver(), std::move(AArchiver));
}

bool CreateMhtFromUrl(const QString& AUrl, const QString& AMhtFile)
{
    try {
        const QString scheme = QUrl(AUrl).scheme().toLower();
        if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
            const QByteArray mht = FetchWebArchive(AUrl, AMhtFile);
            // QSaveFile writes to a temporary file and replaces AMhtFile only on commit, so a
            // failed write leaves any earlier archive in place.
            QSaveFile out(AMhtFile);
            if (!out.open(QIODevice::WriteOnly) || out.write(mht) != mht.size() || !out.commit())
                throw EbwException(QStringLiteral("Can't write %1").arg(AMhtFile));
            return true;
        }
        // Text with no "://" that FileUrlToPath does not take is used as a plain path, for example
        // "docs/page.html". Any other scheme ends in the exception below.
        QString path = FileUrlToPath(AUrl);
        if (path.isEmpty() && !AUrl.contains(QLatin1String("://")))
            path = AUrl;  // a plain local path
        if (path.isEmpty())
            throw EbwException(QStringLiteral("only local pages can be archived"));
        const QByteArray mht = BuildMhtFromHtmlFile(path);
        QSaveFile out(AMhtFile);
        if (!out.open(QIODevice::WriteOnly) || out.write(mht) != mht.size() || !out.commit())
            throw EbwException(QStringLiteral("Can't write %1").arg(AMhtFile));
        return true;
    } catch (const std::exception& e) {
        // Exceptions derived from std::exception are logged, when a logger exists, and turned into
        // false; nothing escapes to the caller.
        if (TbwLogger* log = logger())
            log->LogExc(e, "Can't create a mht file from the specified url :(%s).", {AUrl});
        return false;
    }
}
