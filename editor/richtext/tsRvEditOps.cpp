#include "editor/richtext/tsRvEditOps.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextTable>
#include <algorithm>

std::optional<TRvCellRange> RvCellRange(const QTextCursor& ACursor)
{
    QTextTable* table = ACursor.currentTable();
    if (!table)
        return std::nullopt;
    TRvCellRange range;
    range.Table = table;
    int rows = -1, cols = -1;
    ACursor.selectedTableCells(&range.Row, &rows, &range.Col, &cols);
    if (rows > 0 && cols > 0) {
        range.Rows = rows;
        range.Cols = cols;
        return range;
    }
    const QTextTableCell cell = table->cellAt(ACursor);
    if (!cell.isValid())
        return std::nullopt;
    range.Row = cell.row();
    range.Rows = cell.rowSpan();
    range.Col = cell.column();
    range.Cols = cell.columnSpan();
    return range;
}

namespace {

// Qt gives a new cell the format of one cell near where it inserts, whatever
// its line: rows inserted beside a coloured first cell come out coloured in
// every column, and so does the new last cell of a row from the first cell
// of the next row. A new row is made like the row it is put beside, each
// cell like the cell of its column there (and a new column like the column
// beside it). A span that reaches over the new lines has grown into them and
// stays as it is.
void InsertLines(QTextTable* ATable, bool AColumns, int AAt, int ACount, bool ABefore)
{
    QTextCursor edit(ATable->document());
    edit.beginEditBlock();
    if (AColumns)
        ATable->insertColumns(AAt, ACount);
    else
        ATable->insertRows(AAt, ACount);
    const int beside = ABefore ? AAt + ACount : AAt - 1;
    const int across = AColumns ? ATable->rows() : ATable->columns();
    for (int line = AAt; line < AAt + ACount; ++line)
        for (int i = 0; i < across; ++i) {
            const int row = AColumns ? i : line;
            const int col = AColumns ? line : i;
            QTextTableCell cell = ATable->cellAt(row, col);
            if (cell.row() != row || cell.column() != col)
                continue;
            cell.setFormat((AColumns ? ATable->cellAt(row, beside) : ATable->cellAt(beside, col)).format());
        }
    edit.endEditBlock();
}

} // namespace

void RvInsertRows(const QTextCursor& ACursor, bool AAbove)
{
    if (const auto r = RvCellRange(ACursor))
        InsertLines(r->Table, false, AAbove ? r->Row : r->Row + r->Rows, r->Rows, AAbove);
}

void RvInsertColumns(const QTextCursor& ACursor, bool ALeft)
{
    if (const auto r = RvCellRange(ACursor))
        InsertLines(r->Table, true, ALeft ? r->Col : r->Col + r->Cols, r->Cols, ALeft);
}

namespace {

// A merged cell as it stood before a removal.
struct TMergedCell {
    int Row, Col, Rows, Cols;
};

// Removes the rows (AColumns false) or columns [AFrom, AFrom + ACount) of a
// table. QTextTable's own removal only shortens a span by one, wherever the
// span starts and however many of its lines go: a cell merged over removed
// lines is left in the wrong place or with too many lines, and laying the
// table out then reads cells that are not there. So every merged cell that
// reaches into the removed lines is split first, the lines then hold single
// cells only, and after the removal what is left of each merged cell is
// merged again. A merged cell whose first line goes keeps its text in what
// is left of it.
void RemoveLines(QTextTable* ATable, bool AColumns, int AFrom, int ACount)
{
    const int lines = AColumns ? ATable->columns() : ATable->rows();
    ACount = qMin(ACount, lines - AFrom);
    if (AFrom < 0 || ACount <= 0)
        return;
    QTextCursor edit(ATable->document());
    if (AFrom == 0 && ACount == lines) {
        ATable->removeRows(0, ATable->rows());
        return;
    }
    edit.beginEditBlock();
    // Along the removed lines, and across them.
    auto lineOf = [AColumns](const TMergedCell& m) { return AColumns ? m.Col : m.Row; };
    auto spanOf = [AColumns](const TMergedCell& m) { return AColumns ? m.Cols : m.Rows; };
    QList<TMergedCell> merged;
    QList<QTextDocumentFragment> movedTexts; // one per merged cell; empty when its text stays
    const int across = AColumns ? ATable->rows() : ATable->columns();
    for (int line = AFrom; line < AFrom + ACount; ++line)
        for (int i = 0; i < across; ++i) {
            const QTextTableCell cell = AColumns ? ATable->cellAt(i, line) : ATable->cellAt(line, i);
            if (!cell.isValid() || (cell.rowSpan() == 1 && cell.columnSpan() == 1))
                continue;
            const TMergedCell m{cell.row(), cell.column(), cell.rowSpan(), cell.columnSpan()};
            if (std::any_of(merged.cbegin(), merged.cend(),
                            [&m](const TMergedCell& o) { return o.Row == m.Row && o.Col == m.Col; }))
                continue;
            QTextDocumentFragment text;
            if (lineOf(m) >= AFrom && lineOf(m) + spanOf(m) > AFrom + ACount) {
                QTextCursor c = cell.firstCursorPosition();
                c.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
                text = c.selection();
            }
            merged << m;
            movedTexts << text;
            ATable->splitCell(m.Row, m.Col, 1, 1);
        }
    if (AColumns)
        ATable->removeColumns(AFrom, ACount);
    else
        ATable->removeRows(AFrom, ACount);
    for (qsizetype k = 0; k < merged.size(); ++k) {
        TMergedCell m = merged[k];
        const int first = lineOf(m);
        const int removed = qMax(0, qMin(first + spanOf(m), AFrom + ACount) - qMax(first, AFrom));
        const int left = spanOf(m) - removed;
        if (left <= 0)
            continue;
        (AColumns ? m.Col : m.Row) = qMin(first, AFrom);
        (AColumns ? m.Cols : m.Rows) = left;
        if (m.Rows * m.Cols > 1)
            ATable->mergeCells(m.Row, m.Col, m.Rows, m.Cols);
        if (!movedTexts[k].isEmpty()) {
            QTextCursor at = ATable->cellAt(m.Row, m.Col).firstCursorPosition();
            at.insertFragment(movedTexts[k]);
        }
    }
    edit.endEditBlock();
}

} // namespace

void RvDeleteRows(const QTextCursor& ACursor)
{
    if (const auto r = RvCellRange(ACursor))
        RemoveLines(r->Table, false, r->Row, r->Rows);
}

void RvDeleteColumns(const QTextCursor& ACursor)
{
    if (const auto r = RvCellRange(ACursor))
        RemoveLines(r->Table, true, r->Col, r->Cols);
}

void RvDeleteTable(const QTextCursor& ACursor)
{
    if (QTextTable* table = ACursor.currentTable())
        table->removeRows(0, table->rows());
}

bool RvCanMergeCells(const QTextCursor& ACursor)
{
    int row, rows = -1, col, cols = -1;
    ACursor.selectedTableCells(&row, &rows, &col, &cols);
    return rows > 0 && cols > 0 && rows * cols > 1;
}

void RvMergeCells(const QTextCursor& ACursor)
{
    if (RvCanMergeCells(ACursor))
        ACursor.currentTable()->mergeCells(ACursor);
}

bool RvCanSplitCell(const QTextCursor& ACursor)
{
    QTextTable* table = ACursor.currentTable();
    if (!table)
        return false;
    const QTextTableCell cell = table->cellAt(ACursor);
    return cell.isValid() && (cell.rowSpan() > 1 || cell.columnSpan() > 1);
}

void RvSplitCell(const QTextCursor& ACursor)
{
    if (!RvCanSplitCell(ACursor))
        return;
    const QTextTableCell cell = ACursor.currentTable()->cellAt(ACursor);
    ACursor.currentTable()->splitCell(cell.row(), cell.column(), 1, 1);
}

bool RvSelectTable(QTextCursor& ACursor)
{
    QTextTable* table = ACursor.currentTable();
    if (!table)
        return false;
    ACursor.setPosition(table->firstPosition());
    ACursor.setPosition(table->lastPosition(), QTextCursor::KeepAnchor);
    return true;
}

void RvSetCellBorders(const QTextCursor& ACursor, int ASides, bool AOn)
{
    const auto r = RvCellRange(ACursor);
    if (!r)
        return;
    QTextCursor edit(ACursor);
    edit.beginEditBlock();
    QTextTableFormat tableFormat = r->Table->format();
    if (!tableFormat.borderCollapse()) {
        tableFormat.setBorderCollapse(true);
        r->Table->setFormat(tableFormat);
    }
    const qreal width = AOn ? 1 : 0;
    const QTextFrameFormat::BorderStyle style =
        AOn ? QTextFrameFormat::BorderStyle_Solid : QTextFrameFormat::BorderStyle_None;
    for (int row = r->Row; row < r->Row + r->Rows; ++row)
        for (int col = r->Col; col < r->Col + r->Cols; ++col) {
            QTextTableCell cell = r->Table->cellAt(row, col);
            if (!cell.isValid() || cell.row() != row || cell.column() != col)
                continue; // the covered part of a merged cell
            QTextTableCellFormat f = cell.format().toTableCellFormat();
            if (ASides & rbsLeft) {
                f.setLeftBorder(width);
                f.setLeftBorderStyle(style);
            }
            if (ASides & rbsRight) {
                f.setRightBorder(width);
                f.setRightBorderStyle(style);
            }
            if (ASides & rbsTop) {
                f.setTopBorder(width);
                f.setTopBorderStyle(style);
            }
            if (ASides & rbsBottom) {
                f.setBottomBorder(width);
                f.setBottomBorderStyle(style);
            }
            cell.setFormat(f);
        }
    edit.endEditBlock();
}

int RvCellBorders(const QTextCursor& ACursor)
{
    const auto r = RvCellRange(ACursor);
    if (!r)
        return 0;
    const QTextTableCellFormat f = r->Table->cellAt(r->Row, r->Col).format().toTableCellFormat();
    auto shown = [](qreal AWidth, QTextFrameFormat::BorderStyle AStyle) {
        return AWidth > 0 && AStyle != QTextFrameFormat::BorderStyle_None;
    };
    int sides = 0;
    if (shown(f.leftBorder(), f.leftBorderStyle()))
        sides |= rbsLeft;
    if (shown(f.rightBorder(), f.rightBorderStyle()))
        sides |= rbsRight;
    if (shown(f.topBorder(), f.topBorderStyle()))
        sides |= rbsTop;
    if (shown(f.bottomBorder(), f.bottomBorderStyle()))
        sides |= rbsBottom;
    return sides;
}

namespace {

// Plain format for [AFrom, ATo), leaving out the frame and cell marks (the
// separator before a block is such a mark when the block's character format
// names a frame) and the pictures, whose format is the picture itself.
void ClearTextFormat(QTextDocument* ADoc, int AFrom, int ATo)
{
    QTextCursor c(ADoc);
    int run = AFrom;
    auto keep = [&](int AStart, int AEnd) {
        AStart = qMin(qMax(AStart, AFrom), ATo);
        if (AStart > run) {
            c.setPosition(run);
            c.setPosition(AStart, QTextCursor::KeepAnchor);
            c.setCharFormat(QTextCharFormat());
        }
        run = qMax(run, AEnd);
    };
    for (QTextBlock b = ADoc->findBlock(AFrom); b.isValid() && b.position() <= ATo; b = b.next()) {
        if (b.position() > AFrom && b.charFormat().objectIndex() != -1)
            keep(b.position() - 1, b.position());
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment f = it.fragment();
            if (f.charFormat().objectType() != QTextFormat::NoObject)
                keep(f.position(), f.position() + f.length());
        }
    }
    keep(ATo, ATo);
}

} // namespace

void RvClearTextFormat(const QTextCursor& ACursor)
{
    if (!ACursor.hasSelection())
        return;
    QTextDocument* doc = ACursor.document();
    QTextCursor edit(ACursor);
    edit.beginEditBlock();
    int row, rows = -1, col, cols = -1;
    ACursor.selectedTableCells(&row, &rows, &col, &cols);
    if (rows > 0 && cols > 0) {
        QTextTable* table = ACursor.currentTable();
        for (int r = row; r < row + rows; ++r)
            for (int k = col; k < col + cols; ++k) {
                const QTextTableCell cell = table->cellAt(r, k);
                if (cell.row() == r && cell.column() == k)
                    ClearTextFormat(doc, cell.firstPosition(), cell.lastPosition());
            }
    } else {
        ClearTextFormat(doc, ACursor.selectionStart(), ACursor.selectionEnd());
    }
    edit.endEditBlock();
}

void RvSetParagraphColor(const QTextCursor& ACursor, const QColor& AColor)
{
    QTextCursor c(ACursor);
    const QTextBlock last = c.document()->findBlock(c.selectionEnd());
    c.beginEditBlock();
    for (QTextBlock b = c.document()->findBlock(c.selectionStart()); b.isValid(); b = b.next()) {
        QTextCursor at(b);
        QTextBlockFormat f = b.blockFormat();
        if (AColor.isValid())
            f.setBackground(AColor);
        else
            f.clearBackground();
        at.setBlockFormat(f);
        if (b == last)
            break;
    }
    c.endEditBlock();
}

std::optional<QTextCursor> RvPictureAt(const QTextCursor& ACursor)
{
    QTextDocument* doc = ACursor.document();
    auto pictureAt = [doc](int APos) -> std::optional<QTextCursor> {
        if (APos < 0 || APos + 1 >= doc->characterCount())
            return std::nullopt;
        QTextCursor c(doc);
        c.setPosition(APos);
        c.setPosition(APos + 1, QTextCursor::KeepAnchor);
        // A cursor's format is the one of the character before its position.
        if (c.selectedText() != QString(QChar::ObjectReplacementCharacter) || !c.charFormat().isImageFormat())
            return std::nullopt;
        return c;
    };
    if (ACursor.hasSelection()) {
        if (ACursor.selectionEnd() - ACursor.selectionStart() == 1)
            return pictureAt(ACursor.selectionStart());
        return std::nullopt;
    }
    if (auto before = pictureAt(ACursor.position() - 1))
        return before;
    return pictureAt(ACursor.position());
}

namespace {

// The cells of a table in reading order, each once (a merged cell where its
// top-left corner is).
QList<QTextTableCell> CellsInOrder(QTextTable* ATable)
{
    QList<QTextTableCell> cells;
    for (int row = 0; row < ATable->rows(); ++row)
        for (int col = 0; col < ATable->columns(); ++col) {
            const QTextTableCell cell = ATable->cellAt(row, col);
            if (cell.isValid() && cell.row() == row && cell.column() == col)
                cells << cell;
        }
    return cells;
}

void SelectCell(QTextCursor& ACursor, const QTextTableCell& ACell)
{
    ACursor.setPosition(ACell.firstCursorPosition().position());
    ACursor.setPosition(ACell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
}

} // namespace

bool RvMoveToCell(QTextCursor& ACursor, bool ANext)
{
    QTextTable* table = ACursor.currentTable();
    if (!table)
        return false;
    const QTextTableCell current = table->cellAt(ACursor.position());
    QList<QTextTableCell> cells = CellsInOrder(table);
    qsizetype at = -1;
    for (qsizetype i = 0; i < cells.size(); ++i)
        if (cells[i].firstPosition() == current.firstPosition())
            at = i;
    if (at < 0)
        return false;
    if (ANext && at == cells.size() - 1) {
        table->appendRows(1);
        cells = CellsInOrder(table);
    }
    const qsizetype to = ANext ? at + 1 : qMax<qsizetype>(0, at - 1);
    SelectCell(ACursor, cells[to]);
    return true;
}

QTextCursor RvFind(const QTextCursor& AFrom, const QString& AText, QTextDocument::FindFlags AFlags, bool AWrap)
{
    QTextDocument* doc = AFrom.document();
    if (!doc || AText.isEmpty())
        return QTextCursor();
    const QTextDocument::FindFlags forward = AFlags & ~QTextDocument::FindFlags(QTextDocument::FindBackward);
    if (!(AFlags & QTextDocument::FindBackward)) {
        QTextCursor found = doc->find(AText, AFrom, forward);
        if (found.isNull() && AWrap)
            found = doc->find(AText, QTextCursor(doc), forward);
        return found;
    }
    // Upwards: the last place that starts before the selection (or, wrapping,
    // the last place of all), found going forward so that a place is the
    // same whichever way the user searches.
    const int limit = AFrom.selectionStart();
    QTextCursor before, last;
    QTextCursor at(doc);
    for (;;) {
        const QTextCursor found = doc->find(AText, at, forward);
        if (found.isNull())
            break;
        if (found.selectionStart() < limit)
            before = found;
        last = found;
        at = found;
    }
    return !before.isNull() || !AWrap ? before : last;
}

bool RvSelectionMatches(const QTextCursor& ACursor, const QString& AText, QTextDocument::FindFlags AFlags)
{
    if (!ACursor.hasSelection() || AText.isEmpty())
        return false;
    // The search from the selection's start must land exactly on it.
    QTextCursor from(ACursor.document());
    from.setPosition(ACursor.selectionStart());
    const QTextCursor found =
        ACursor.document()->find(AText, from, AFlags & ~QTextDocument::FindFlags(QTextDocument::FindBackward));
    return !found.isNull() && found.selectionStart() == ACursor.selectionStart() &&
           found.selectionEnd() == ACursor.selectionEnd();
}

int RvReplaceAll(QTextDocument* ADoc, const QString& AText, const QString& AWith, QTextDocument::FindFlags AFlags)
{
    if (AText.isEmpty())
        return 0;
    const QTextDocument::FindFlags forward = AFlags & ~QTextDocument::FindFlags(QTextDocument::FindBackward);
    QTextCursor edit(ADoc);
    edit.beginEditBlock();
    int count = 0;
    // Each search starts after the text just put in, so a replacement that
    // holds the searched text is not searched again.
    QTextCursor at(ADoc);
    for (;;) {
        QTextCursor found = ADoc->find(AText, at, forward);
        if (found.isNull())
            break;
        found.insertText(AWith);
        at = found;
        ++count;
    }
    edit.endEditBlock();
    return count;
}
