/*
 * Shows and edits the indents and tab stops of the paragraph at a text editor's cursor. Bind hooks
 * the editor's cursor, content, horizontal scroll and viewport resize so that the ruler rereads or
 * repaints. ReadBlock copies the paragraph's format into pixel fields: the first-line indent and
 * the tabs are kept relative to the left indent. paintEvent and the hit tests place everything
 * through Origin, TextWidth and MarkerX. Press, move and release drag those fields, snapped and
 * clamped, while FDragging keeps ReadBlock from overwriting them. Apply then writes the dragged
 * value into every selected paragraph.
 */
#include "editor/richtext/ui/tsRvRuler.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPolygon>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>

#include <algorithm>

#include "common/base/bwExc.h"

namespace {

// AValue within ALow and AHigh; ALow wins when the range is empty.
int Clamp(int AValue, int ALow, int AHigh)
{
    return qMax(ALow, qMin(AValue, AHigh));
}

// How near a press must come to a marker to take it.
constexpr int HitDistance = 5;
// Dragged this far above or below the ruler, a tab stop is removed.
constexpr int OffDistance = 12;
// The narrowest text a paragraph keeps between its indents.
constexpr int MinTextWidth = 20;

} // namespace

TRvRuler::TRvRuler(QWidget* AParent) : QWidget(AParent)
{
    setObjectName(QStringLiteral("RVRuler1"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMouseTracking(false);
}

QSize TRvRuler::sizeHint() const
{
    // The six-pixel triangles at the top and bottom edges need room around the text line.
    return QSize(200, fontMetrics().height() + 12);
}

void TRvRuler::Bind(QTextEdit* AEdit)
{
    // Binding the same editor again returns early, so no connection is made twice.
    if (FEdit == AEdit)
        return;
    if (FViewport)
        FViewport->removeEventFilter(this);
    FViewport = nullptr;
    if (FDoc)
        disconnect(FDoc, nullptr, this, nullptr);
    FDoc = nullptr;
    if (FEdit) {
        disconnect(FEdit, nullptr, this, nullptr);
        if (QScrollBar* bar = FEdit->horizontalScrollBar())
            disconnect(bar, nullptr, this, nullptr);
    }
    FEdit = AEdit;
    // A drag started on the old editor is dropped. Otherwise ReadBlock would keep ignoring
    // updates.
    FDragging = false;
    if (FEdit) {
        auto follow = [this] { GuardCall([this] { ReadBlock(); }); };
        connect(FEdit, &QTextEdit::cursorPositionChanged, this, follow);
        FDoc = FEdit->document();
        connect(FDoc, &QTextDocument::contentsChanged, this, follow);
        // Scrolling only shifts Origin, so a repaint is enough.
        connect(FEdit->horizontalScrollBar(), &QScrollBar::valueChanged, this, qOverload<>(&QWidget::update));
        // A resized editor has another text width.
        FViewport = FEdit->viewport();
        FViewport->installEventFilter(this);
    }
    // With a null AEdit this zeroes the fields and paints the empty scale.
    ReadBlock();
}

bool TRvRuler::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    // Only the viewport is watched; the editor may be half destroyed here.
    if (AWatched == FViewport && AEvent->type() == QEvent::Resize)
        update();
    return QWidget::eventFilter(AWatched, AEvent);
}

void TRvRuler::UpdateMargins()
{
    ReadBlock();
}

int TRvRuler::Origin() const
{
    if (!FEdit)
        return 0;
    // The viewport's corner is mapped through global coordinates into the ruler. For example, a
    // corner at x 30 with a margin of 4, scrolled by 10, gives 24.
    const QPoint viewport = mapFromGlobal(FEdit->viewport()->mapToGlobal(QPoint(0, 0)));
    return viewport.x() + qRound(FEdit->document()->documentMargin()) - FEdit->horizontalScrollBar()->value();
}

int TRvRuler::TextWidth() const
{
    if (!FEdit)
        return 0;
    // A set page width wins over the viewport width. A viewport 600 wide with a margin of 4 gives
    // 592.
    const qreal page = FEdit->document()->pageSize().width() > 0 ? FEdit->document()->pageSize().width()
                                                                 : FEdit->viewport()->width();
    return qMax(0, qRound(page - 2 * FEdit->document()->documentMargin()));
}

int TRvRuler::LeftOf(const QTextBlockFormat& AFormat) const
{
    const qreal step = FEdit ? FEdit->document()->indentWidth() : 0;
    // Indent levels count as indentWidth each. A margin of 10 with indent 2 and a width of 40
    // gives 90.
    return qRound(AFormat.leftMargin() + AFormat.indent() * step);
}

int TRvRuler::SnapStep() const
{
    // A quarter of a centimetre.
    return qMax(1, qRound(logicalDpiX() / 2.54 / 4));
}

int TRvRuler::Snap(int AX) const
{
    const int step = SnapStep();
    // Rounds to the nearest multiple. With AX 14 and a step of 9, 1.56 rounds to 2, giving 18.
    return qRound(double(AX) / step) * step;
}

void TRvRuler::ReadBlock()
{
    // During a drag, cursor and content signals must not replace the values being dragged.
    if (FDragging)
        return;
    FTabs.clear();
    FLeft = FFirst = FRight = 0;
    if (FEdit) {
        const QTextBlockFormat f = FEdit->textCursor().blockFormat();
        FLeft = LeftOf(f);
        FFirst = qRound(f.textIndent());
        FRight = qRound(f.rightMargin());
        for (const QTextOption::Tab& tab : f.tabPositions())
            FTabs << qRound(tab.position);
    }
    update();
}

int TRvRuler::MarkerX(TMarker AMarker, int ATab) const
{
    if (!FEdit)
        return -1;
    const int origin = Origin();
    switch (AMarker) {
    case rmFirstLine:
        return origin + FLeft + FFirst;
    case rmLeft:
        return origin + FLeft;
    case rmRight:
        return origin + TextWidth() - FRight;
    case rmTab:
        // A tab index out of range answers -1, as a hidden marker does.
        return ATab >= 0 && ATab < FTabs.size() ? origin + FLeft + FTabs[ATab] : -1;
    }
    return -1;
}

void TRvRuler::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), palette().window());
    if (!FEdit)
        return;
    const int origin = Origin();
    const int width = TextWidth();
    const QRect scale(origin, 2, width, height() - 4);
    p.fillRect(scale, palette().base());
    p.setPen(palette().color(QPalette::Mid));
    p.drawRect(scale.adjusted(0, 0, -1, -1));
    // Centimetre ticks and numbers, half-centimetre ticks.
    const double cm = logicalDpiX() / 2.54;
    p.setPen(palette().color(QPalette::Text));
    QFont small = font();
    small.setPointSizeF(qMax(6.0, small.pointSizeF() * 0.75));
    p.setFont(small);
    // i counts half centimetres. Even values print the centimetre number i/2, and odd ones draw a
    // short tick. At 96 dpi, i = 1 ticks at 19 and i = 2 prints "1" at 38.
    for (int i = 1; i * cm / 2 < width; ++i) {
        const int x = origin + qRound(i * cm / 2);
        if (i % 2 == 0)
            p.drawText(QRect(x - 10, scale.top(), 20, scale.height()), Qt::AlignCenter, QString::number(i / 2));
        else
            p.drawLine(x, scale.center().y() - 2, x, scale.center().y() + 2);
    }
    // The default tab stops after the last own one.
    const qreal defaultTab = FEdit->document()->defaultTextOption().tabStopDistance();
    // A tab distance of 4 pixels or less draws no default ticks.
    if (defaultTab > 4) {
        p.setPen(palette().color(QPalette::Mid));
        const int start = FTabs.isEmpty() ? 0 : *std::max_element(FTabs.cbegin(), FTabs.cend());
        // Ticks start at the first multiple of the default distance past the last own stop. With
        // the last stop at 100 and a distance of 80, 100/80 truncates to 1, plus 1 gives 160.
        for (qreal x = (int(start / defaultTab) + 1) * defaultTab; FLeft + x < width; x += defaultTab)
            p.drawLine(origin + FLeft + qRound(x), scale.bottom() - 3, origin + FLeft + qRound(x), scale.bottom());
    }
    // Tab stops: an "L" at the bottom edge.
    p.setPen(QPen(palette().color(QPalette::Text), 2));
    for (int i = 0; i < FTabs.size(); ++i) {
        const int x = MarkerX(rmTab, i);
        // A tab being dragged off the ruler is hidden to show that it will go.
        if (FDragging && FDrag == rmTab && FDragTab == i && FDragOff)
            continue;
        p.drawLine(x, scale.bottom() - 6, x, scale.bottom() - 1);
        p.drawLine(x, scale.bottom() - 1, x + 5, scale.bottom() - 1);
    }
    // Indent markers: triangles.
    p.setPen(palette().color(QPalette::Text));
    p.setBrush(palette().color(QPalette::Button));
    auto down = [&](int AX) { p.drawPolygon(QPolygon({{AX - 4, 0}, {AX + 4, 0}, {AX, 6}})); };
    auto up = [&](int AX) {
        const int b = height() - 1;
        p.drawPolygon(QPolygon({{AX - 4, b}, {AX + 4, b}, {AX, b - 6}}));
    };
    down(MarkerX(rmFirstLine));
    up(MarkerX(rmLeft));
    up(MarkerX(rmRight));
}

void TRvRuler::mousePressEvent(QMouseEvent* AEvent)
{
    // Presses other than the left button, and presses on a read-only editor, start nothing.
    if (!FEdit || FEdit->isReadOnly() || AEvent->button() != Qt::LeftButton)
        return;
    const int x = AEvent->position().toPoint().x();
    // The top half can take only the first-line marker, and the bottom half the left or right one.
    // The first-line and left markers can share an x when the first-line indent is 0.
    const bool top = AEvent->position().y() < height() / 2;
    auto near = [x](int AMarkerX) { return AMarkerX >= 0 && qAbs(x - AMarkerX) <= HitDistance; };
    FDragTab = -1;
    FDragOff = false;
    if (top && near(MarkerX(rmFirstLine))) {
        FDrag = rmFirstLine;
    } else if (!top && near(MarkerX(rmLeft))) {
        FDrag = rmLeft;
    } else if (!top && near(MarkerX(rmRight))) {
        FDrag = rmRight;
    } else {
        FDrag = rmTab;
        // The first tab within reach wins.
        for (int i = 0; i < FTabs.size() && FDragTab < 0; ++i)
            if (near(MarkerX(rmTab, i)))
                FDragTab = i;
        if (FDragTab < 0) {
            // A new tab stop, inside the paragraph's text only.
            const int at = Snap(x - Origin() - FLeft);
            if (at <= 0 || FLeft + at >= TextWidth() - FRight)
                return;
            // The stop is added at once so the drag moves it. If it is dropped off the ruler,
            // release removes it again.
            FTabs << at;
            FDragTab = FTabs.size() - 1;
        }
    }
    FDragging = true;
    update();
}

void TRvRuler::mouseMoveEvent(QMouseEvent* AEvent)
{
    if (!FDragging)
        return;
    const int x = Snap(AEvent->position().toPoint().x() - Origin());
    const int width = TextWidth();
    switch (FDrag) {
    case rmFirstLine:
        // The first line never starts left of the text area (-FLeft), and it keeps MinTextWidth
        // before the right indent.
        FFirst = Clamp(x - FLeft, -FLeft, width - FRight - MinTextWidth - FLeft);
        break;
    case rmLeft: {
        // The first line keeps its place relative to the paragraph.
        FLeft = Clamp(x, qMax(0, -FFirst), width - FRight - MinTextWidth);
        break;
    }
    case rmRight:
        // Measured from the right edge: with a width of 592 and x at 550, the indent is 42.
        FRight = Clamp(width - x, 0, width - FLeft - MinTextWidth);
        break;
    case rmTab: {
        const int y = qRound(AEvent->position().y());
        // Off-ruler state is rechecked on every move, so dragging back onto the ruler keeps the
        // stop.
        FDragOff = y < -OffDistance || y > height() + OffDistance;
        FTabs[FDragTab] = Clamp(x - FLeft, 1, width - FRight - FLeft);
        break;
    }
    }
    update();
}

void TRvRuler::mouseReleaseEvent(QMouseEvent* AEvent)
{
    if (!FDragging)
        return;
    // The release position is handled as one last move, so it is snapped and clamped the same way.
    mouseMoveEvent(AEvent);
    if (FDrag == rmTab && FDragOff)
        FTabs.removeAt(FDragTab);
    FDragging = false;
    // FDragging is cleared first so that ReadBlock, after Apply, reads the format just applied.
    GuardCall([this] { Apply(); });
    ReadBlock();
}

void TRvRuler::Apply()
{
    if (!FEdit)
        return;
    QList<QTextOption::Tab> tabs;
    QList<int> sorted = FTabs;
    std::sort(sorted.begin(), sorted.end());
    // Stops dropped on the same pixel merge. Every stop is written as a left tab.
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    for (int t : sorted)
        tabs << QTextOption::Tab(t, QTextOption::LeftTab);
    const QTextCursor cursor = FEdit->textCursor();
    // A separate cursor's edit block groups every paragraph's change into one undo step.
    QTextCursor edit(FEdit->document());
    edit.beginEditBlock();
    // Without a selection, the start and the end fall in the same block, so only the cursor's
    // paragraph changes.
    QTextBlock block = FEdit->document()->findBlock(cursor.selectionStart());
    const QTextBlock last = FEdit->document()->findBlock(cursor.selectionEnd());
    for (;;) {
        // Each paragraph changes only in what was dragged.
        QTextBlockFormat f = block.blockFormat();
        switch (FDrag) {
        case rmLeft:
            // The indent level is zeroed because FLeft already includes it. Margin 10 with indent
            // 2 at 40 each becomes margin 90 with indent 0.
            f.setIndent(0);
            f.setLeftMargin(FLeft);
            break;
        case rmFirstLine:
            f.setTextIndent(FFirst);
            break;
        case rmRight:
            f.setRightMargin(FRight);
            break;
        case rmTab:
            f.setTabPositions(tabs);
            break;
        }
        QTextCursor at(block);
        at.setBlockFormat(f);
        // The loop stops at the selection's last block, or at the document's last block.
        if (block == last || !block.next().isValid())
            break;
        block = block.next();
    }
    edit.endEditBlock();
}
