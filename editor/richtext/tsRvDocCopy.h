#pragma once
// TRvDocCopy: what a QTextDocument holds, copied as plain values (per
// paragraph its text, the indexes of its formats and its list; the frames
// and table cells by position; the formats themselves), so that a document
// equal to it can be built again on any thread.
//
// Why not Qt's own copy: QTextDocumentFragment and QTextDocument::clone cost
// several times this copy on the document's thread, and a fragment's inner
// document is a QObject of that thread, which Qt still changes lazily when
// the fragment is read elsewhere. A save takes this copy (TRvDocCopier, a
// slice at a time while the person goes on typing) and builds the
// document, its HTML and its container on a worker.
//
// The copy covers what the document's HTML shows of its content; the
// document's own settings (default font, margins, style sheet, title...)
// are the caller's to carry over.

#include <QMetaObject>
#include <QPointer>
#include <QTextDocument>
#include <climits>
#include <memory>
#include <vector>

class TRvDocCopy {
public:
    // Copies the whole of ADocument at once.
    explicit TRvDocCopy(const QTextDocument& ADocument);
    ~TRvDocCopy();
    TRvDocCopy(const TRvDocCopy&) = delete;
    TRvDocCopy& operator=(const TRvDocCopy&) = delete;

    // Builds the content into ADocument, an empty document of the calling
    // thread, and answers whether the built content equals the copy (text,
    // paragraph, character, list, frame, table and cell formats, merged
    // cells, structure). Qt may build some rare structure differently from
    // how it first came to be; a false answer says the document built must
    // not stand for the one copied. With ACheck false the built content is
    // not compared: it is the closest the copy gives, and the answer is false
    // only when nothing was built (see Buildable).
    bool BuildInto(QTextDocument& ADocument, bool ACheck = true) const;
    // Whether the copy can be built at all: text tied to an object the copy
    // cannot make (a floating picture, a picture's mark that would join its
    // neighbour's run) is known not to build when the copy is taken.
    bool Buildable() const;

    // Whether two copies hold the same content (formats compared without
    // the object numbers, which are each document's own).
    bool SameAs(const TRvDocCopy& AOther) const;

    // Tests: while set, BuildInto answers false whatever it built, as it
    // does for a document Qt builds differently from how it came to be.
    static void RefuseBuildsForTests(bool ARefuse);

    struct TFlat;  // as taken on the document's thread
    struct TData;  // as a tree, made from it on the building thread

private:
    friend class TRvDocCopier;
    explicit TRvDocCopy(std::unique_ptr<TFlat> AFlat);
    std::unique_ptr<TFlat> F;
};

// Takes a TRvDocCopy of a document a slice at a time on the document's
// thread, so that a large document is copied while events are served. What
// changes in the document meanwhile is copied again from where it changed
// (Qt tells every change that shows by the range of positions it touched);
// the rest of the paragraphs copied stays.
class TRvDocCopier {
public:
    // Gives ADocument a layout when it has none: Qt tells a document's
    // changes only then.
    explicit TRvDocCopier(const QTextDocument& ADocument);
    ~TRvDocCopier();
    TRvDocCopier(const TRvDocCopier&) = delete;
    TRvDocCopier& operator=(const TRvDocCopier&) = delete;

    // Copies on for about ABudgetMs, at most AMaxBlocks paragraphs; answers
    // whether every paragraph is copied now.
    bool Step(int ABudgetMs, int AMaxBlocks = INT_MAX);
    // The copy of the document as it stands; copies whatever Step left, and
    // copies the whole document again when the paragraphs copied do not add
    // up to it. Nullptr when the document is gone.
    std::unique_ptr<TRvDocCopy> Take();
    // How often the copy started over because the paragraphs it holds did
    // not fit a change Qt told or the document as it stands (never, unless
    // the bookkeeping is wrong).
    int StartedOver() const { return FStartedOver; }

private:
    friend class TRvDocCopy;
    static void CopyAll(const QTextDocument& ADocument, TRvDocCopy::TFlat& AFlat);
    // The formats, lists and frames, taken last.
    static void Finish(const QTextDocument& ADocument, TRvDocCopy::TFlat& AFlat);
    void Changed(int APosition, int ARemoved, int AAdded);
    void StartOver();

    QPointer<const QTextDocument> FDocument;
    QMetaObject::Connection FWatch;
    std::unique_ptr<TRvDocCopy::TFlat> FFlat;
    int FStartedOver = 0;
};
