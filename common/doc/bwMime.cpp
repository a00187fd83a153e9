/*
 * Parses raw MIME bytes into a tree of TbwMimeEntity and answers questions about that tree.
 * readEntity splits each entity's headers from its body and reads its content headers. A multipart
 * body is cut at its boundary delimiters with one recursive call per part; any other body is
 * decoded by its transfer encoding. One TReadState is shared across the whole recursion: it counts
 * entities and decoded bytes against the limits, records the first fault in the message, and can
 * halt the read. RootPart and Leaves then walk the finished tree, and the base64,
 * quoted-printable, encoded-word and parameter decoders are also used on their own.
 */
#include "common/doc/bwMime.h"

#include <QRegularExpression>

#include "common/doc/bwCharset.h"
#include "common/util/bwSys.h"

namespace {
// Shared by every recursive call of one read. The limits and the message are held by reference and
// must outlive the read.
struct TReadState {
    const TbwMimeLimits& Limits;
    const std::atomic_bool* Cancel;
    TbwMimeMessage& Msg;
    int Entities = 0;
    qint64 Decoded = 0;
    bool Halted = false;

    bool Stopped() const { return Halted; }
    // Records the first fault; AHalt ends the whole read (caps, cancel),
    // otherwise reading goes on with the next part.
    void Fail(const QString& AError, bool AHalt = false)
    {
        // Only the first fault is kept: after it Complete is false and later errors are dropped.
        if (Msg.Complete) {
            Msg.Complete = false;
            Msg.Error = AError;
        }
        // Halted only ever turns on, so one hard stop ends every level of the recursion.
        Halted = Halted || AHalt;
    }
    bool CheckCancel()
    {
        // A relaxed load is enough because only the flag's value is read and no other data depends
        // on it.
        if (Cancel && Cancel->load(std::memory_order_relaxed))
            Fail(QStringLiteral("cancelled"), true);
        return Stopped();
    }
};

// Offset just past the line end at or after APos (the end when none).
qsizetype nextLine(QByteArrayView AData, qsizetype APos)
{
    // For "ab\ncd", position 0 gives 3 and position 3 gives 5, the size.
    const qsizetype nl = AData.indexOf('\n', APos);
    return nl < 0 ? AData.size() : nl + 1;
}

QByteArrayView trimLineEnd(QByteArrayView ALine)
{
    while (!ALine.isEmpty() && (ALine.back() == '\n' || ALine.back() == '\r'))
        ALine.chop(1);
    return ALine;
}

// Splits the entity's header block from its body: headers end at the first
// empty line. Returns the body's offset.
qsizetype readHeaders(QByteArrayView AData, TbwMimeEntity& AEntity, TReadState& AState)
{
    // Folded lines are joined with one space: "Subject: a\r\n b" becomes "Subject: a b". Names are
    // lower-cased and trimmed, and a line with no colon, or one starting with a colon, is dropped.
    // With no empty line, everything is headers and the body is empty.
    qsizetype pos = 0;
    QByteArray current;
    auto flush = [&] {
        const qsizetype colon = current.indexOf(':');
        if (colon > 0) {
            AEntity.Headers.append({current.left(colon).trimmed().toLower(), current.mid(colon + 1).trimmed()});
        }
        current.clear();
    };
    while (pos < AData.size()) {
        const qsizetype end = nextLine(AData, pos);
        const QByteArrayView line = trimLineEnd(AData.sliced(pos, end - pos));
        if (line.isEmpty()) {
            flush();
            return end;
        }
        // The cap is checked against the offset of the line being read, so the block can run one
        // line past MaxHeaderBytes. The read then halts with an empty body.
        if (pos > AState.Limits.MaxHeaderBytes) {
            AState.Fail(QStringLiteral("header block too large"), true);
            flush();
            return AData.size();
        }
        if ((line.front() == ' ' || line.front() == '\t') && !current.isEmpty()) {
            current += ' ';
            current += line.trimmed();
        } else {
            flush();
            current = line.toByteArray();
        }
        pos = end;
    }
    flush();
    return AData.size();
}

// "Text/HTML; charset=utf-8" gives type "text/html". A missing type, or one with no "/", becomes
// text/plain.
void readContentHeaders(TbwMimeEntity& AEntity)
{
    const QByteArray ct = AEntity.Header("content-type");
    const qsizetype semi = ct.indexOf(';');
    AEntity.ContentType = (semi < 0 ? ct : ct.left(semi)).trimmed().toLower();
    if (AEntity.ContentType.isEmpty() || !AEntity.ContentType.contains('/'))
        AEntity.ContentType = "text/plain";
    AEntity.Charset = HeaderParam(ct, "charset");
    AEntity.Boundary = HeaderParam(ct, "boundary");
    AEntity.Start = HeaderParam(ct, "start");
    // Angle brackets are stripped from start and from Content-ID alike, so RootPart can compare
    // them directly.
    if (AEntity.Start.startsWith('<') && AEntity.Start.endsWith('>'))
        AEntity.Start = AEntity.Start.mid(1, AEntity.Start.size() - 2);
    AEntity.TransferEncoding = AEntity.Header("content-transfer-encoding").trimmed().toLower();
    AEntity.ContentLocation = DecodeHeaderWords(AEntity.Header("content-location")).trimmed();
    QByteArray id = AEntity.Header("content-id").trimmed();
    if (id.startsWith('<') && id.endsWith('>'))
        id = id.mid(1, id.size() - 2);
    AEntity.ContentId = id;
}

// Whether a delimiter for ABoundary starts at APos (a line start), and
// whether it is the closing one.
bool delimiterAt(QByteArrayView AData, qsizetype APos, const QByteArray& ADelim, bool* AClosing)
{
    // ADelim already carries the leading "--". "--b--" is the closing delimiter, and "--bx" is no
    // delimiter at all, because only blanks may follow on that line.
    qsizetype p = APos + ADelim.size();
    *AClosing = AData.sliced(p).startsWith("--");
    if (*AClosing)
        p += 2;
    // Only white space may follow on the delimiter's line.
    while (p < AData.size() && (AData[p] == ' ' || AData[p] == '\t'))
        ++p;
    return p >= AData.size() || AData[p] == '\r' || AData[p] == '\n';
}

// Next delimiter at a line start from APos, or -1.
qsizetype findDelimiter(QByteArrayView AData, qsizetype APos, const QByteArray& ADelim, bool* AClosing)
{
    // A match that is not at a line start, or is followed by other text, is skipped and the search
    // resumes one byte later.
    while (APos < AData.size()) {
        const qsizetype at = AData.indexOf(ADelim, APos);
        if (at < 0)
            return -1;
        if ((at == 0 || AData[at - 1] == '\n') && delimiterAt(AData, at, ADelim, AClosing))
            return at;
        APos = at + 1;
    }
    return -1;
}

void readEntity(QByteArrayView AData, TbwMimeEntity& AEntity, int ADepth, TReadState& AState);

// The preamble before the first delimiter and the epilogue after the closing one are never read. A
// body with no delimiter records a fault without halting and gets no children.
void readMultipart(QByteArrayView ABody, TbwMimeEntity& AEntity, int ADepth, TReadState& AState)
{
    const QByteArray delim = "--" + AEntity.Boundary;
    bool closing = false;
    qsizetype at = findDelimiter(ABody, 0, delim, &closing);
    if (at < 0) {
        AState.Fail(QStringLiteral("multipart boundary not found"));
        return;
    }
    while (!closing) {
        if (AState.CheckCancel())
            return;
        // Tracing "pre\r\n--b\r\nA\r\n--b--": the delimiter is at 5, the part starts at 10, the
        // next delimiter is at 13, and trimming the CRLF ends the part at 11, giving the part "A".
        const qsizetype partStart = nextLine(ABody, at);
        qsizetype next = findDelimiter(ABody, partStart, delim, &closing);
        qsizetype partEnd = next;
        // A missing closing delimiter records a fault without halting, and the last part runs to
        // the end of the body.
        if (next < 0) {
            AState.Fail(QStringLiteral("closing multipart boundary missing"));
            partEnd = ABody.size();
        } else {
            // The line end before a delimiter belongs to the delimiter.
            if (partEnd > partStart && ABody[partEnd - 1] == '\n')
                --partEnd;
            if (partEnd > partStart && ABody[partEnd - 1] == '\r')
                --partEnd;
        }
        // The child is appended before it is read, so a part cut short by a limit still appears in
        // the tree.
        AEntity.Children.append(TbwMimeEntity());
        readEntity(ABody.sliced(partStart, partEnd - partStart), AEntity.Children.last(), ADepth + 1, AState);
        if (next < 0 || AState.Stopped())
            return;
        at = next;
    }
}

// The entity count covers every part at every depth. Going over MaxEntities halts the whole read.
void readEntity(QByteArrayView AData, TbwMimeEntity& AEntity, int ADepth, TReadState& AState)
{
    if (AState.CheckCancel())
        return;
    if (++AState.Entities > AState.Limits.MaxEntities) {
        AState.Fail(QStringLiteral("too many parts"), true);
        return;
    }
    const qsizetype bodyAt = readHeaders(AData, AEntity, AState);
    readContentHeaders(AEntity);
    const QByteArrayView body = AData.sliced(bodyAt);
    // A multipart type with no boundary is read as a plain leaf body.
    if (AEntity.IsMultipart() && !AEntity.Boundary.isEmpty()) {
        // Too deep a nesting is a soft fault: the entity keeps its headers but gets no children,
        // and its siblings are still read.
        if (ADepth >= AState.Limits.MaxDepth) {
            AState.Fail(QStringLiteral("multipart nesting too deep"));
            return;
        }
        readMultipart(body, AEntity, ADepth, AState);
        return;
    }
    // Any other encoding (7bit, 8bit, binary or none) keeps the bytes as they are.
    if (AEntity.TransferEncoding == "base64")
        AEntity.Body = DecodeBase64Lenient(body);
    else if (AEntity.TransferEncoding == "quoted-printable")
        AEntity.Body = DecodeQuotedPrintable(body);
    else
        AEntity.Body = body.toByteArray();
    AState.Decoded += AEntity.Body.size();
    // The total is kept across all leaves. The part that crosses MaxDecodedBytes is emptied and
    // the read halts.
    if (AState.Decoded > AState.Limits.MaxDecodedBytes) {
        AEntity.Body.clear();
        AState.Fail(QStringLiteral("archive too large"), true);
    }
}

// Multipart entities add only their leaves, in document order; a multipart with no children adds
// nothing.
void collectLeaves(const TbwMimeEntity& AEntity, QList<const TbwMimeEntity*>& AOut)
{
    if (AEntity.IsMultipart()) {
        for (const TbwMimeEntity& c : AEntity.Children)
            collectLeaves(c, AOut);
    } else {
        AOut.append(&AEntity);
    }
}
}  // namespace

// The first header with that name wins. AName must be lower case, because names are stored
// lower-cased.
QByteArray TbwMimeEntity::Header(const QByteArray& AName) const
{
    for (const auto& h : Headers)
        if (h.first == AName)
            return h.second;
    return QByteArray();
}

// For non-HTML text, a byte order mark overrides the declared charset and is cut from the text.
// Without one, a charset that IsKnownCharset accepts is used; otherwise the bytes go to
// DecodeText.
QString TbwMimeEntity::Text() const
{
    if (ContentType == "text/html" || ContentType == "application/xhtml+xml")
        return DecodeHtml(Body, Charset);
    int bomLen = 0;
    const QByteArray bom = CharsetFromBom(Body, &bomLen);
    if (!bom.isEmpty())
        return DecodeCharset(Body.mid(bomLen), bom);
    return IsKnownCharset(Charset) ? DecodeCharset(Body, Charset) : DecodeText(Body);
}

namespace {
// The first leaf of that type below AEntity in document order, or nullptr.
// The walk goes no deeper than the reader nested entities.
const TbwMimeEntity* firstLeafOf(const TbwMimeEntity& AEntity, const QByteArray& AType)
{
    // A leaf is answered only when its type equals AType; the search goes through children in
    // order, depth first.
    if (!AEntity.IsMultipart())
        return AEntity.ContentType == AType ? &AEntity : nullptr;
    for (const TbwMimeEntity& c : AEntity.Children)
        if (const TbwMimeEntity* found = firstLeafOf(c, AType))
            return found;
    return nullptr;
}

// The part to show of a multipart that names none: its first page, then its
// first plain text; an archive that opens with a picture still shows its page.
const TbwMimeEntity* firstShown(const TbwMimeEntity& AEntity)
{
    // An HTML leaf anywhere below wins over an earlier XHTML or plain-text leaf.
    if (const TbwMimeEntity* html = firstLeafOf(AEntity, "text/html"))
        return html;
    if (const TbwMimeEntity* xhtml = firstLeafOf(AEntity, "application/xhtml+xml"))
        return xhtml;
    return firstLeafOf(AEntity, "text/plain");
}
}  // namespace

// Chooses one level per step. multipart/related uses the child whose Content-ID equals start.
// multipart/alternative takes its last text/html child. Either falls back to firstShown, and any
// other multipart, or a failed fallback, goes to the first child. An empty multipart answers
// nullptr.
const TbwMimeEntity* TbwMimeMessage::RootPart() const
{
    const TbwMimeEntity* e = &Root;
    // Each step goes one level down, so the walk ends within the depth cap.
    while (e && e->IsMultipart()) {
        if (e->Children.isEmpty())
            return nullptr;
        const TbwMimeEntity* next = nullptr;
        if (e->ContentType == "multipart/related" && !e->Start.isEmpty()) {
            for (const TbwMimeEntity& c : e->Children)
                if (c.ContentId == e->Start) {
                    next = &c;
                    break;
                }
        } else if (e->ContentType == "multipart/alternative") {
            // The richest form comes last.
            for (const TbwMimeEntity& c : e->Children)
                if (c.ContentType == "text/html")
                    next = &c;
        }
        // A related archive without start and with children [image/png, text/html] resolves here
        // to the HTML child.
        if (!next && (e->ContentType == "multipart/related" || e->ContentType == "multipart/alternative"))
            next = firstShown(*e);
        e = next ? next : &e->Children.first();
    }
    return e;
}

// Answers pointers into Root, so they are valid only while the message lives and is unchanged.
QList<const TbwMimeEntity*> TbwMimeMessage::Leaves() const
{
    QList<const TbwMimeEntity*> out;
    collectLeaves(Root, out);
    return out;
}

// A damaged or capped read still answers the tree built so far, with Complete and Error set by the
// first fault.
TbwMimeMessage ReadMimeMessage(const QByteArray& AData, const TbwMimeLimits& ALimits, const std::atomic_bool* ACancel)
{
    TbwMimeMessage msg;
    TReadState state{ALimits, ACancel, msg};
    readEntity(AData, msg.Root, 0, state);
    msg.Subject = DecodeHeaderWords(msg.Root.Header("subject")).trimmed();
    return msg;
}

// Accepts both the standard and the URL-safe alphabets. It skips line breaks and other bytes,
// stops at the first "=", and drops bits left over at the end.
QByteArray DecodeBase64Lenient(QByteArrayView AData)
{
    QByteArray out;
    out.reserve(AData.size() / 4 * 3 + 3);
    quint32 acc = 0;
    int bits = 0;
    for (char ch : AData) {
        int v;
        if (ch >= 'A' && ch <= 'Z')
            v = ch - 'A';
        else if (ch >= 'a' && ch <= 'z')
            v = ch - 'a' + 26;
        else if (ch >= '0' && ch <= '9')
            v = ch - '0' + 52;
        else if (ch == '+' || ch == '-')
            v = 62;
        else if (ch == '/' || ch == '_')
            v = 63;
        else if (ch == '=')
            break;
        else
            continue;
        // Bytes come out as soon as 8 bits are buffered: "TWE=" gives 12 bits after "W" and
        // outputs 'M', then 10 bits after "E" and outputs 'a', and "=" stops the loop, leaving
        // "Ma".
        acc = (acc << 6) | quint32(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += char((acc >> bits) & 0xFF);
        }
    }
    return out;
}

// Never fails: soft breaks are removed, "=3D" becomes "=", and an "=" not followed by two hex
// digits, as in "=ZZ" or "=4" at the end, is kept as it stands.
QByteArray DecodeQuotedPrintable(QByteArrayView AData)
{
    QByteArray out;
    out.reserve(AData.size());
    for (qsizetype i = 0; i < AData.size(); ++i) {
        const char c = AData[i];
        if (c != '=') {
            out += c;
            continue;
        }
        // Soft line break: "=" then optional blanks then the line end.
        qsizetype j = i + 1;
        while (j < AData.size() && (AData[j] == ' ' || AData[j] == '\t'))
            ++j;
        if (j < AData.size() && (AData[j] == '\r' || AData[j] == '\n')) {
            if (AData[j] == '\r' && j + 1 < AData.size() && AData[j + 1] == '\n')
                ++j;
            i = j;
            continue;
        }
        // An "=" with only blanks after it at the end of the data is dropped like a soft break.
        if (j >= AData.size()) {
            i = j;
            continue;
        }
        if (i + 2 < AData.size()) {
            const int hi = HexDigitValue(AData[i + 1]);
            const int lo = HexDigitValue(AData[i + 2]);
            if (hi >= 0 && lo >= 0) {
                out += char(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += c;
    }
    return out;
}

// Decodes encoded words one after another: "=?utf-8?Q?a_b?= =?utf-8?Q?c?=" gives "a bc". Raw bytes
// outside the words are read as UTF-8.
QString DecodeHeaderWords(const QByteArray& AValue)
{
    static const QRegularExpression word(QStringLiteral("=\\?([^?\\s]{1,64})\\?([BbQq])\\?([^?\\s]*)\\?="));
    const QString value = QString::fromLatin1(AValue);  // bytes kept one to one
    QString out;
    QByteArray plain;
    qsizetype pos = 0;
    bool lastWasWord = false;
    auto it = word.globalMatch(value);
    while (it.hasNext()) {
        const auto m = it.next();
        const QString between = value.mid(pos, m.capturedStart() - pos);
        // White space between two encoded words is not part of the text.
        if (!(lastWasWord && between.trimmed().isEmpty()))
            out += QString::fromUtf8(between.toLatin1());
        const QByteArray charset = m.captured(1).toLatin1();
        const QByteArray data = m.captured(3).toLatin1();
        QByteArray bytes;
        if (m.captured(2).compare(QLatin1String("B"), Qt::CaseInsensitive) == 0) {
            bytes = DecodeBase64Lenient(data);
        } else {
            QByteArray q = data;
            // In Q words an underscore stands for a space, so it is replaced before the
            // quoted-printable decoding.
            q.replace('_', ' ');
            bytes = DecodeQuotedPrintable(q);
        }
        // A language suffix after "*" is cut from the charset, so "utf-8*en" decodes as utf-8.
        out += DecodeCharset(bytes, charset.left(charset.indexOf('*') < 0 ? charset.size() : charset.indexOf('*')));
        pos = m.capturedEnd();
        lastWasWord = true;
    }
    out += QString::fromUtf8(value.mid(pos).toLatin1());
    return out;
}

// Scans the parameters after the first ";" and answers the first one whose name matches, ignoring
// case: for "text/html; charset=\"utf-8\"; boundary=abc" and "boundary" it gives "abc". A
// parameter with no "=" ends the search with an empty answer.
QByteArray HeaderParam(const QByteArray& AValue, const QByteArray& AName)
{
    qsizetype i = AValue.indexOf(';');
    while (i >= 0 && i < AValue.size()) {
        ++i;  // past ";"
        while (i < AValue.size() && (AValue[i] == ' ' || AValue[i] == '\t'))
            ++i;
        const qsizetype eq = AValue.indexOf('=', i);
        if (eq < 0)
            return QByteArray();
        const QByteArray name = AValue.mid(i, eq - i).trimmed();
        qsizetype p = eq + 1;
        while (p < AValue.size() && (AValue[p] == ' ' || AValue[p] == '\t'))
            ++p;
        QByteArray value;
        // A quoted value drops its quotes and honours backslash escapes, so "x\"y" gives x"y; the
        // search then goes on from the next ";" after it.
        if (p < AValue.size() && AValue[p] == '"') {
            ++p;
            while (p < AValue.size() && AValue[p] != '"') {
                if (AValue[p] == '\\' && p + 1 < AValue.size())
                    ++p;
                value += AValue[p++];
            }
            i = AValue.indexOf(';', p);
        } else {
            const qsizetype semi = AValue.indexOf(';', p);
            value = AValue.mid(p, semi < 0 ? -1 : semi - p).trimmed();
            i = semi;
        }
        if (name.compare(AName, Qt::CaseInsensitive) == 0)
            return value;
    }
    return QByteArray();
}
