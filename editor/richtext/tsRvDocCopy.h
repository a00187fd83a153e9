#pragma once
// TRvDocCopy: what a QTextDocument holds, copied as plain values (its raw
// text, its formats, and per paragraph, frame, table cell and list the
// indexes of those formats), so that a document equal to it can be built
// again on any thread.
//
// Why not Qt's own copy: QTextDocumentFragment and QTextDocument::clone cost
// several times this copy on the document's thread, and a fragment's inner
// document is a QObject of that thread, which Qt still changes lazily when
// the fragment is read elsewhere. A save takes this copy while the window
// waits (a few milliseconds per megabyte of text) and builds the document,
// its HTML and its container on a worker while the person goes on typing.
//
// The copy covers what the document's HTML shows of its content; the
// document's own settings (default font, margins, style sheet, title...)
// are the caller's to carry over.

#include <QString>
#include <QTextFormat>
#include <memory>
#include <vector>

class QTextDocument;

class TRvDocCopy {
public:
    // Copies ADocument; cheap enough to run on the window's thread.
    explicit TRvDocCopy(const QTextDocument& ADocument);
    ~TRvDocCopy();
    TRvDocCopy(const TRvDocCopy&) = delete;
    TRvDocCopy& operator=(const TRvDocCopy&) = delete;

    // Builds the content into ADocument, an empty document of the calling
    // thread, and answers whether the built content equals the copy (text,
    // paragraph, character, list, frame, table and cell formats, merged
    // cells, structure). Qt may build some rare structure differently from
    // how it first came to be; a false answer says the document built must
    // not stand for the one copied.
    bool BuildInto(QTextDocument& ADocument) const;

    // Whether two copies hold the same content (formats compared without
    // the object numbers, which are each document's own).
    bool SameAs(const TRvDocCopy& AOther) const;

    // Tests: while set, BuildInto answers false whatever it built, as it
    // does for a document Qt builds differently from how it came to be.
    static void RefuseBuildsForTests(bool ARefuse);

    struct TData;

private:
    std::unique_ptr<TData> D;
};
