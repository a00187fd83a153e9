/*
 * Serialises a TRvContainer into the tagged chunk format and reads it back with full structural
 * checks. RvContainerToBytes writes the magic, then HEAD, TEXT, HTML, one PICT per picture, TABS
 * when there are tab stops, and an END chunk holding a CRC-32 of all preceding bytes. Reading goes
 * through Walk, which checks the magic, chunk bounds, the HEAD version, the checksum and the end
 * of the data, and hands every other chunk to Read, which applies the per-tag rules. Any violation
 * throws ERvContainerError through Fail. RvContainerFromBytes and RvContainerPlainText share the
 * same checks and differ only in what they copy out.
 */
#include "common/doc/bwRvContainer.h"

#include <QSet>
#include <QtEndian>
#include <cstring>
#include <zlib.h>

const char* const RvContainerMimeType = "application/x-vellumbook-richtext";

namespace {

// Written first by RvContainerToBytes and compared byte for byte by HasRvContainerMagic; MagicSize
// must stay equal to its length.
constexpr char Magic[8] = {'V', 'B', 'R', 'T', '\r', '\n', '\x1a', '\n'};
constexpr int MagicSize = 8;
// Every chunk head is a 4-byte tag followed by a 4-byte little-endian length.
constexpr int ChunkHead = 8;
// A picture name is a short resource name; anything longer is damage.
constexpr quint32 MaxNameBytes = 4096;

// Each refusal in this file goes through here and throws ERvContainerError with the reason
// appended.
void Fail(const QString& AWhy)
{
    throw ERvContainerError(QStringLiteral("Rich-text container refused: %1").arg(AWhy));
}

// Feeds zlib in pieces of at most 2^30 bytes because crc32 takes a uInt length; a 3 GiB buffer,
// for example, is hashed in three steps that chain the running value.
quint32 Crc(const char* AData, qint64 ASize)
{
    uLong crc = crc32(0L, Z_NULL, 0);
    while (ASize > 0) {
        const uInt n = static_cast<uInt>(qMin<qint64>(ASize, 1 << 30));
        crc = crc32(crc, reinterpret_cast<const Bytef*>(AData), n);
        AData += n;
        ASize -= n;
    }
    return static_cast<quint32>(crc);
}

class TWriter {
public:
    // Writes tag, length, data. ATag is a 5-char literal whose terminating NUL is not written, so
    // each tag is exactly 4 bytes.
    void Chunk(const char (&ATag)[5], const QByteArray& AData)
    {
        FOut.append(ATag, 4);
        U32(static_cast<quint32>(AData.size()));
        FOut.append(AData);
    }
    void U32(quint32 AValue)
    {
        char b[4];
        qToLittleEndian(AValue, b);
        FOut.append(b, 4);
    }
    QByteArray FOut;
};

QByteArray U32Bytes(quint32 AValue)
{
    QByteArray b(4, '\0');
    qToLittleEndian(AValue, b.data());
    return b;
}

// One serialized tab stop: the position as 8 bytes, the type as 1 byte and the delimiter as 2
// bytes, 11 in all.
constexpr qint64 TabBytes = 8 + 1 + 2;

QByteArray TabsBytes(const QList<TRvBlockTabs>& ATabs)
{
    QByteArray out = U32Bytes(static_cast<quint32>(ATabs.size()));
    for (const TRvBlockTabs& b : ATabs) {
        out += U32Bytes(b.Block);
        out += U32Bytes(static_cast<quint32>(b.Tabs.size()));
        for (const TRvTab& t : b.Tabs) {
            quint64 bits;
            // The double's bit pattern is copied into an integer so it can be written
            // little-endian whatever the host byte order; TabsFromBytes reverses this exactly.
            std::memcpy(&bits, &t.Position, sizeof bits);
            char raw[TabBytes];
            qToLittleEndian(bits, raw);
            raw[8] = static_cast<char>(t.Type);
            qToLittleEndian(static_cast<quint16>(t.Delimiter), raw + 9);
            out.append(raw, TabBytes);
        }
    }
    return out;
}

// Every count is checked against the bytes that remain, so a damaged chunk
// cannot make the reader allocate or read past its end.
QList<TRvBlockTabs> TabsFromBytes(const char* AData, quint32 ASize)
{
    qint64 pos = 0;
    // Reads the next little-endian u32, refusing when fewer than four bytes remain; pos never
    // passes ASize, so the difference cannot go negative.
    const auto u32 = [&]() {
        if (ASize - pos < 4)
            Fail(QStringLiteral("tab chunk truncated"));
        const quint32 v = qFromLittleEndian<quint32>(AData + pos);
        pos += 4;
        return v;
    };
    QList<TRvBlockTabs> result;
    const quint32 blocks = u32();
    // Each paragraph needs at least 8 bytes (block number and stop count), so a larger count
    // cannot be genuine; e.g. 100 remaining bytes allow at most 12 paragraphs.
    if (blocks > (ASize - pos) / 8)
        Fail(QStringLiteral("bad tab paragraph count"));
    for (quint32 i = 0; i < blocks; ++i) {
        TRvBlockTabs b;
        b.Block = u32();
        const quint32 n = u32();
        // Same bound for the stops: with 30 bytes left at most 2 stops of 11 bytes fit. Because of
        // this bound the 11-byte reads below need no check of their own.
        if (n > (ASize - pos) / TabBytes)
            Fail(QStringLiteral("bad tab count"));
        for (quint32 k = 0; k < n; ++k) {
            TRvTab t;
            const quint64 bits = qFromLittleEndian<quint64>(AData + pos);
            std::memcpy(&t.Position, &bits, sizeof bits);
            t.Type = static_cast<quint8>(AData[pos + 8]);
            t.Delimiter = qFromLittleEndian<quint16>(AData + pos + 9);
            pos += TabBytes;
            b.Tabs << t;
        }
        result << b;
    }
    // Bytes after the last stop mean the counts and the chunk length disagree.
    if (pos != ASize)
        Fail(QStringLiteral("data after the tab stops"));
    return result;
}

// One chunk as found in the input; Data points into the input bytes.
struct TChunk {
    QByteArray Tag;
    const char* Data;
    quint32 Size;
};

// Walks and checks the chunk structure; calls AOnChunk for each chunk
// between HEAD and END.
template <class F>
void Walk(const QByteArray& ABytes, F&& AOnChunk)
{
    if (ABytes.size() < MagicSize)
        Fail(QStringLiteral("too short"));
    if (!HasRvContainerMagic(ABytes))
        Fail(QStringLiteral("not a rich-text container (bad magic)"));
    const char* base = ABytes.constData();
    const qint64 total = ABytes.size();
    qint64 pos = MagicSize;
    bool first = true;
    bool ended = false;
    while (pos < total) {
        if (total - pos < ChunkHead)
            Fail(QStringLiteral("truncated chunk header at %1").arg(pos));
        // Tag and length are read first; Data is filled only after the length is known to fit.
        TChunk c{QByteArray(base + pos, 4), nullptr, qFromLittleEndian<quint32>(base + pos + 4)};
        // total - pos - ChunkHead is not negative here, so a length of, say, 20 with 12 data bytes
        // left is refused before any pointer into the data is formed.
        if (c.Size > total - pos - ChunkHead)
            Fail(QStringLiteral("chunk %1 runs past the end (truncated)").arg(QString::fromLatin1(c.Tag.toHex())));
        c.Data = base + pos + ChunkHead;
        // The first chunk must be HEAD with the current version; Read then keeps a second HEAD out
        // through Once.
        if (first) {
            if (c.Tag != "HEAD")
                Fail(QStringLiteral("header missing"));
            if (c.Size < 4)
                Fail(QStringLiteral("header too short"));
            const quint32 version = qFromLittleEndian<quint32>(c.Data);
            if (version != RvContainerVersion)
                Fail(QStringLiteral("unknown version %1").arg(version));
            first = false;
        }
        // END stops the walk without reaching AOnChunk, so Read never sees it.
        if (c.Tag == "END ") {
            if (c.Size != 4)
                Fail(QStringLiteral("bad end chunk"));
            // The checksum covers everything from the magic up to the start of this chunk,
            // matching what RvContainerToBytes hashes before appending END.
            if (qFromLittleEndian<quint32>(c.Data) != Crc(base, pos))
                Fail(QStringLiteral("checksum mismatch"));
            // END is 12 bytes in all (8 of head, 4 of CRC) and must be the last bytes.
            if (pos + ChunkHead + 4 != total)
                Fail(QStringLiteral("data after the end chunk"));
            ended = true;
            break;
        }
        AOnChunk(c);
        pos += ChunkHead + c.Size;
    }
    // Running out of bytes without meeting END counts as truncation.
    if (!ended)
        Fail(QStringLiteral("end chunk missing (truncated)"));
}

// Records tags that may appear only once; PICT does not use this, since a document can hold many
// pictures.
void Once(QSet<QByteArray>& ASeen, const QByteArray& ATag)
{
    if (ASeen.contains(ATag))
        Fail(QStringLiteral("chunk %1 repeated").arg(QString::fromLatin1(ATag)));
    ASeen.insert(ATag);
}

QString Utf8(const char* AData, qint64 ASize)
{
    return QString::fromUtf8(AData, ASize);
}

} // namespace

bool HasRvContainerMagic(const QByteArray& ABytes)
{
    return ABytes.size() >= MagicSize && memcmp(ABytes.constData(), Magic, MagicSize) == 0;
}

QByteArray RvContainerToBytes(const TRvContainer& AContainer)
{
    TWriter w;
    w.FOut.append(Magic, MagicSize);
    // HEAD holds the version followed directly by the font text with no length of its own; the
    // reader takes everything after the first 4 bytes as the font.
    w.Chunk("HEAD", U32Bytes(RvContainerVersion) + AContainer.DefaultFont.toUtf8());
    w.Chunk("TEXT", AContainer.PlainText.toUtf8());
    w.Chunk("HTML", AContainer.Html.toUtf8());
    for (const TRvPicture& p : AContainer.Pictures) {
        const QByteArray name = p.Name.toUtf8();
        w.Chunk("PICT", U32Bytes(static_cast<quint32>(name.size())) + name + p.Data);
    }
    // TABS is left out when no paragraph has stops; the reader then leaves Tabs empty.
    if (!AContainer.Tabs.isEmpty())
        w.Chunk("TABS", TabsBytes(AContainer.Tabs));
    // The CRC is taken over the buffer as it is before END, magic included, which is what Walk
    // recomputes.
    const quint32 crc = Crc(w.FOut.constData(), w.FOut.size());
    w.Chunk("END ", U32Bytes(crc));
    return w.FOut;
}

namespace {

// The one check of a container's content, shared by the full reader and the
// plain-text reader so that both refuse the same bytes. With ATextOnly the
// HTML and picture bytes are checked but not copied out.
void Read(const QByteArray& ABytes, TRvContainer& AOut, bool ATextOnly)
{
    // seen tracks single-occurrence tags, names the picture names, which must be distinct across
    // all PICT chunks.
    QSet<QByteArray> seen;
    QSet<QString> names;
    Walk(ABytes, [&](const TChunk& c) {
        if (c.Tag == "HEAD") {
            Once(seen, c.Tag);
            // Walk already required at least 4 bytes in the first chunk, which is this HEAD, so
            // c.Size - 4 cannot underflow.
            if (!ATextOnly)
                AOut.DefaultFont = Utf8(c.Data + 4, c.Size - 4);
        } else if (c.Tag == "TEXT") {
            Once(seen, c.Tag);
            AOut.PlainText = Utf8(c.Data, c.Size);
        } else if (c.Tag == "HTML") {
            Once(seen, c.Tag);
            if (!ATextOnly)
                AOut.Html = Utf8(c.Data, c.Size);
        } else if (c.Tag == "PICT") {
            if (c.Size < 4)
                Fail(QStringLiteral("picture chunk too short"));
            const quint32 nameSize = qFromLittleEndian<quint32>(c.Data);
            // A PICT holds a u32 name length, the name, then the picture bytes. With Size 10 and
            // nameSize 7 only 6 bytes follow the length, so 7 > 6 is refused.
            if (nameSize == 0 || nameSize > MaxNameBytes || nameSize > c.Size - 4)
                Fail(QStringLiteral("bad picture name"));
            const QString name = Utf8(c.Data + 4, nameSize);
            // Names are compared after decoding, so a repeated name is refused even in text-only
            // mode.
            if (names.contains(name))
                Fail(QStringLiteral("picture %1 repeated").arg(name));
            names.insert(name);
            if (!ATextOnly)
                AOut.Pictures.append(TRvPicture{name, QByteArray(c.Data + 4 + nameSize, c.Size - 4 - nameSize)});
        } else if (c.Tag == "TABS") {
            Once(seen, c.Tag);
            // Tab stops are decoded and checked even when text-only, so both readers refuse the
            // same damaged TABS chunk.
            const QList<TRvBlockTabs> tabs = TabsFromBytes(c.Data, c.Size);
            if (!ATextOnly)
                AOut.Tabs = tabs;
        } else {
            Fail(QStringLiteral("unknown chunk %1").arg(QString::fromLatin1(c.Tag.toHex())));
        }
    });
    // HEAD is already guaranteed by Walk; TEXT and HTML must both have appeared.
    if (!seen.contains("TEXT") || !seen.contains("HTML"))
        Fail(QStringLiteral("text or document missing"));
}

} // namespace

TRvContainer RvContainerFromBytes(const QByteArray& ABytes)
{
    TRvContainer result;
    Read(ABytes, result, false);
    return result;
}

QString RvContainerPlainText(const QByteArray& ABytes)
{
    TRvContainer result;
    Read(ABytes, result, true);
    return result.PlainText;
}
