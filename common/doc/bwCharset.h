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
// True when the name is one DecodeCharset knows (UTF-8 fallback excluded).
bool IsKnownCharset(const QByteArray& ACharset);
// The charset named by a byte-order mark at the start ("UTF-8", "UTF-16LE",
// "UTF-16BE", "UTF-32LE", "UTF-32BE"), or empty; ABomLen gets its length.
QByteArray CharsetFromBom(const QByteArray& ABytes, int* ABomLen = nullptr);
// The charset an HTML page declares in a <meta charset> or http-equiv
// Content-Type within its first 4 KB, or empty.
QByteArray HtmlMetaCharset(const QByteArray& AHtml);
// The charset to read an HTML page with: its byte-order mark, then
// AOuterCharset (the transport's, e.g. a MIME part header) when known, then
// its meta declaration, else UTF-8.
QByteArray HtmlCharset(const QByteArray& AHtml, const QByteArray& AOuterCharset = QByteArray());
// The page's text read with HtmlCharset (the byte-order mark dropped).
QString DecodeHtml(const QByteArray& AHtml, const QByteArray& AOuterCharset = QByteArray());
