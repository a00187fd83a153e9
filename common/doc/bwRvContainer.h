#pragma once
// The rich-text container: how a rich-text document is kept wherever it is
// stored (node bodies, rich fields, the clipboard, exported files).
//
//   magic   8 bytes  "VBRT" 0D 0A 1A 0A (catches text-mode mangling)
//   chunks  each: 4-byte tag, 32-bit little-endian length, data
//     "HEAD"  version (u32, 1), default font of the document (UTF-8)
//     "TEXT"  the document's plain text (UTF-8), for readers without a display
//     "HTML"  the document as Qt rich-text HTML (UTF-8)
//     "PICT"  one picture: name length (u32), name (UTF-8), original bytes
//     "TABS"  optional, the paragraphs' tab stops, which Qt's HTML drops:
//             paragraph count (u32), then per paragraph its block number
//             (u32) and stop count (u32), then per stop its position (IEEE
//             double, little-endian), type (u8) and delimiter (u16)
//     "END "  CRC-32 of every byte before this chunk
//
// HEAD comes first, TEXT and HTML once each, TABS at most once, END last with nothing after it.
// Anything else (a short file, a wrong magic, an unknown version or chunk, a
// length past the end, a bad checksum) is refused with ERvContainerError.
//
// QtCore only: the search and the converters read the plain text through
// RvContainerPlainText on any thread, without a document or a display.

#include <QByteArray>
#include <QList>
#include <QString>

#include "common/base/bwExc.h"

// A container that cannot be read. The message says what is wrong.
class ERvContainerError : public EbwException {
public:
    using EbwException::EbwException;
    QString ClassName() const override { return QStringLiteral("ERvContainerError"); }
};

// One picture of a document: the name the HTML uses for it and its bytes as
// they came (a PNG stays that PNG).
struct TRvPicture {
    QString Name;
    QByteArray Data;
};

// One tab stop: its position in document units, its QTextOption::TabType
// and, for a delimiter tab, the character it aligns on.
struct TRvTab {
    double Position = 0;
    quint8 Type = 0;
    char16_t Delimiter = 0;
    bool operator==(const TRvTab&) const = default;
};

// The tab stops of one paragraph, by its block number in the document.
struct TRvBlockTabs {
    quint32 Block = 0;
    QList<TRvTab> Tabs;
    bool operator==(const TRvBlockTabs&) const = default;
};

struct TRvContainer {
    QString DefaultFont; // QFont::toString() of the document's default font
    QString PlainText;
    QString Html;
    QList<TRvPicture> Pictures;
    QList<TRvBlockTabs> Tabs; // only paragraphs that have stops
};

// The MIME type of a container on the clipboard.
extern const char* const RvContainerMimeType; // "application/x-vellumbook-richtext"
// Current version written into HEAD.
constexpr quint32 RvContainerVersion = 1;

// Whether ABytes begin with the container's magic (says nothing about the rest).
bool HasRvContainerMagic(const QByteArray& ABytes);

QByteArray RvContainerToBytes(const TRvContainer& AContainer);
// Reads a whole container; ERvContainerError when it is not a sound one.
TRvContainer RvContainerFromBytes(const QByteArray& ABytes);
// Checks the whole container as RvContainerFromBytes does and answers its
// plain text only (pictures and HTML are not decoded).
QString RvContainerPlainText(const QByteArray& ABytes);
