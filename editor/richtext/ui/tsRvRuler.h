#pragma once
// TRvRuler: the ruler above the rich-text documents. It shows the text width
// of the editor it is bound to in centimetres, the paragraph indents of the
// paragraph at the cursor (first line at the top edge, left and right at the
// bottom edge) and its tab stops, with the default tab width as faint ticks.
// Dragging a marker changes the paragraphs the cursor touches; a click on an
// empty place of the scale adds a tab stop there, and a tab stop dragged off
// the ruler goes away. Every change is one undo step.

#include <QPointer>
#include <QTextBlockFormat>
#include <QWidget>

class QTextDocument;
class QTextEdit;

class TRvRuler : public QWidget {
    Q_OBJECT
public:
    explicit TRvRuler(QWidget* AParent = nullptr);

    // Follows AEdit (nil: shows an empty scale).
    void Bind(QTextEdit* AEdit);
    QTextEdit* Bound() const { return FEdit; }
    // Reads the margins and the text width again (the page or the window
    // changed).
    void UpdateMargins();

    enum TMarker { rmFirstLine, rmLeft, rmRight, rmTab };
    // Where a marker stands, in the ruler's own coordinates (the tab stop of
    // index ATab for rmTab); -1 when it is not shown.
    int MarkerX(TMarker AMarker, int ATab = 0) const;
    // The y of the markers at the top and at the bottom edge.
    int TopMarkerY() const { return 3; }
    int BottomMarkerY() const { return height() - 4; }
    // Positions snap to this many pixels' multiples.
    int SnapStep() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* AEvent) override;
    void mousePressEvent(QMouseEvent* AEvent) override;
    void mouseMoveEvent(QMouseEvent* AEvent) override;
    void mouseReleaseEvent(QMouseEvent* AEvent) override;
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    // The x of the text area's left edge and its width.
    int Origin() const;
    int TextWidth() const;
    // The indents in pixels from the edges of the text area.
    int LeftOf(const QTextBlockFormat& AFormat) const;
    void ReadBlock();
    void Apply();
    int Snap(int AX) const;

    QPointer<QTextEdit> FEdit;
    QPointer<QWidget> FViewport;
    QPointer<QTextDocument> FDoc;
    // The paragraph at the cursor as shown (during a drag: as dragged).
    int FLeft = 0;
    int FFirst = 0;  // relative to FLeft
    int FRight = 0;
    QList<int> FTabs;  // relative to FLeft
    TMarker FDrag = rmFirstLine;
    bool FDragging = false;
    int FDragTab = -1;
    bool FDragOff = false;
};
