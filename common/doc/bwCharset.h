#pragma once
// Text of unknown origin to QString: charset names as documents and mail
// headers spell them, byte-order marks, and the charset an HTML page declares.

#include <QByteArray>
#include <QString>

// Bytes decoded with the named charset. Names are matched the way browsers
// match them (case-insensitive, "gb2312" read as its common superset); an
// unknown or empty name decodes as UTF-8. Never throws; bad sequences become
// U+FFFD.
QString DecodeCharset(const QByteArray& ABytes, const QByteArray& ACharset);
// The name QStringDecoder knows the named charset by, matched as
// DecodeCharset matches it ("UTF-8" for an unknown or empty name): for
// decoders that take their bytes piece by piece.
QByteArray DecoderName(const QByteArray& ACharset);
// True when the name is one DecodeCharset knows (UTF-8 fallback excluded).
bool IsKnownCharset(const QByteArray& ACharset);
// The charset named by a byte-order mark at the start ("UTF-8", "UTF-16LE",
// "UTF-16BE", "UTF-32LE", "UTF-32BE"), or empty; ABomLen gets its length.
QByteArray CharsetFromBom(const QByteArray& ABytes, int* ABomLen = nullptr);
// The charset an HTML page declares in a <meta charset> or http-equiv
// Content-Type, or empty. The page is parsed as HTML (libxml2) to find it,
// so a declaration after any amount of script or comments is found and one
// inside a comment or script is not; the first meta element that names a
// charset wins.
QByteArray HtmlMetaCharset(const QByteArray& AHtml);
// The charset of bytes that carry no byte-order mark and declare none, as a
// legacy file of the user's language: UTF-16LE or UTF-16BE when zero bytes
// fall on one side of the character pairs only; UTF-8 when the bytes are
// valid UTF-8 (plain ASCII included); else the guess of the charset detector
// (uchardet); windows-1252 when it has none.
QByteArray DetectCharset(const QByteArray& ABytes);
// A text file's content: its byte-order mark's charset (the mark dropped),
// else DetectCharset's.
QString DecodeText(const QByteArray& ABytes);
// The charset to read an HTML page with: its byte-order mark, then
// AOuterCharset (the transport's, e.g. a MIME part header) when known, then
// its meta declaration, else DetectCharset's.
QByteArray HtmlCharset(const QByteArray& AHtml, const QByteArray& AOuterCharset = QByteArray());
// The page's text read with HtmlCharset (the byte-order mark dropped).
QString DecodeHtml(const QByteArray& AHtml, const QByteArray& AOuterCharset = QByteArray());
