#pragma once
// TRvLayoutPacer: lays the document of a text editor out in short slices, from
// its beginning to its end, while the window keeps serving its events.
//
// Qt lays a shown document out lazily, in steps run by a timer of the
// document's layout; but each step lays out twice as much text as the one
// before, up to 200,000 characters, so the late steps of a large document
// hold the window's thread for a good part of a second each. While a pacer
// runs, those steps are held back and the pacer lays the document out
// itself, a few milliseconds at a time. It stops (and deletes itself) when
// the layout is complete, when the editor shows another document or when the
// editor goes; Qt's own steps then take over whatever is left.

#include <QObject>
#include <QPointer>
#include <QTimer>

class QAbstractTextDocumentLayout;
class QTextDocument;
class QTextEdit;

class TRvLayoutPacer : public QObject {
public:
    // Paces the layout of the document AEdit shows now.
    explicit TRvLayoutPacer(QTextEdit* AEdit);
    ~TRvLayoutPacer() override;
    TRvLayoutPacer(const TRvLayoutPacer&) = delete;
    TRvLayoutPacer& operator=(const TRvLayoutPacer&) = delete;

    // How long one slice lays out before the window's events are served.
    static inline int SliceMs = 16;

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    void Slice();
    void Stop();

    QPointer<QTextEdit> FEdit;
    QPointer<QTextDocument> FDoc;
    QPointer<QAbstractTextDocumentLayout> FLayout;
    QTimer FTimer;
    // Where the next slice goes on from (a position in the document).
    int FNext = 0;
};
