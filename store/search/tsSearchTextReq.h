#pragma once
// How the search thread gets the plain text of a document body that only the
// main thread can render (rich text, web archives).
//
// The cache writes the unpacked body into a temporary file and asks an
// ISearchTextRequester for its text. The requester the engine installs sends
// AM_NeedMhtText, blocking, to the search panel's window (parameters CmdId,
// FileName, Text, BlobId, Succ; the handler writes Text and Succ back). On
// the main thread TMhtTextServer answers that message through an
// IDocTextConverter, which the document converters implement; tests give
// either side a double.

#include <QObject>
#include <QString>
#include <memory>
#include <optional>

#include "common/msg/bwGenMsg.h"

// Document kinds the cache asks text for (node type codes).
enum TDocTextKind : int { dtkRichText = 1, dtkWebArchive = 2 };

class ISearchTextRequester {
public:
    virtual ~ISearchTextRequester() = default;
    // Search thread. True with the raw (not yet normalised) text in AText
    // when the main thread extracted it.
    virtual bool NeedMhtText(int ACmdId, const QString& AFileName, qint64 ABlobId, QString& AText) = 0;
};

// Sends AM_NeedMhtText to a window and waits for the answer. An invalid
// window answers false.
class TMsgTextRequester : public ISearchTextRequester {
public:
    explicit TMsgTextRequester(const TbwHandle& AWindow) : FWindow(AWindow) {}
    bool NeedMhtText(int ACmdId, const QString& AFileName, qint64 ABlobId, QString& AText) override;

private:
    TbwHandle FWindow;
};

// Main thread: the plain text of a document file of the given kind, or
// nothing when it cannot be read.
class IDocTextConverter {
public:
    virtual ~IDocTextConverter() = default;
    virtual std::optional<QString> DocFileToText(const QString& AFileName, TDocTextKind AKind) = 0;
};

// Main-thread receiver of AM_NeedMhtText: the kind comes from the file's
// extension (".rvf" rich text, ".mht" web archive). A converter failure, an
// unknown extension or a missing converter answer Succ false.
class TMhtTextServer : public TbwMsgHost<QObject> {
public:
    explicit TMhtTextServer(IDocTextConverter* AConverter, QObject* AParent = nullptr)
        : TbwMsgHost<QObject>(AParent), FConverter(AConverter) {}
    void SetConverter(IDocTextConverter* AConverter) { FConverter = AConverter; }
    void WndProc(TbwMessage& AMsg) override;
    // The answer to one request, for a receiver that handles the message
    // itself (the search panel).
    static void Answer(TbwMessage& AMsg, IDocTextConverter* AConverter);

private:
    IDocTextConverter* FConverter;
};
