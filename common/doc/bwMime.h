#pragma once
// Our MIME reader for web archives (MHT): headers, multipart bodies at any
// depth up to a cap, base64 and quoted-printable, charsets through Qt's
// decoders. Display-free and safe on any thread.

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>

// One entity of a message: a leaf with its decoded body, or a multipart
// with its children.
struct TbwMimeEntity {
    QList<QPair<QByteArray, QByteArray>> Headers;  // names lower case, values unfolded and raw
    QByteArray ContentType;                        // "type/subtype" lower case; "text/plain" when absent
    QByteArray Charset;                            // the charset parameter as given
    QByteArray Boundary;
    QByteArray Start;  // the start parameter of multipart/related
    QByteArray TransferEncoding;
    QString ContentLocation;
    QByteArray ContentId;  // without angle brackets
    QByteArray Body;       // decoded (leaves only)
    QList<TbwMimeEntity> Children;

    // The raw value of the first header of that name (lower case), or empty.
    QByteArray Header(const QByteArray& AName) const;
    bool IsMultipart() const { return ContentType.startsWith("multipart/"); }
    // The body as text: its charset (HTML pages by bwCharset's rules).
    QString Text() const;
};

struct TbwMimeMessage {
    TbwMimeEntity Root;
    QString Subject;  // encoded words decoded
    // Set when the reader met a fault it could not read past (a cap reached,
    // a missing closing boundary); what it read before is kept.
    QString Error;
    bool Complete = true;

    // The entity a viewer shows first: for multipart/related the part its
    // start parameter names; for multipart/alternative its last HTML part;
    // when neither names one, the first HTML part below it (at any depth),
    // then the first plain-text part, then its first part; for any other
    // multipart its first; nullptr when there is none.
    const TbwMimeEntity* RootPart() const;
    // Every leaf in document order.
    QList<const TbwMimeEntity*> Leaves() const;
};

// Limits that keep a hostile archive from exhausting the machine.
struct TbwMimeLimits {
    int MaxDepth = 32;
    int MaxEntities = 20000;
    qint64 MaxDecodedBytes = 512LL * 1024 * 1024;
    int MaxHeaderBytes = 256 * 1024;  // per entity
};

// Reads AData as a MIME message. Never throws for bad input: what could be
// read is returned, with Complete false and Error set when something was cut
// or missing. ACancel, when it becomes true, stops the reader the same way.
TbwMimeMessage ReadMimeMessage(const QByteArray& AData, const TbwMimeLimits& ALimits = TbwMimeLimits(),
                               const std::atomic_bool* ACancel = nullptr);

// Decoders, forgiving as mail readers are: base64 skips characters outside
// its alphabet and stops at the first "="; quoted-printable keeps a "=" that
// does not start a valid escape.
QByteArray DecodeBase64Lenient(QByteArrayView AData);
QByteArray DecodeQuotedPrintable(QByteArrayView AData);
// Encoded words (=?charset?B|Q?...?=) in a header value decoded; the rest
// read as UTF-8.
QString DecodeHeaderWords(const QByteArray& AValue);
// A parameter of a structured header value (Content-Type: a; name="v"),
// quotes removed; empty when absent. Names compare case-insensitively.
QByteArray HeaderParam(const QByteArray& AValue, const QByteArray& AName);
