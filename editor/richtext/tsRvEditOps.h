#pragma once
// Editing commands of the rich-text editor that work on a text cursor alone:
// tables (rows, columns, merging, cell borders), paragraph colour and the
// item at the cursor. No widget is needed, so each can run on a bare
// QTextDocument.
//
// Table commands act on the cells the cursor selects, or on the cell that
// holds the cursor; they do nothing outside a table.

#include <QColor>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextImageFormat>
#include <optional>

class QTextTable;

// The cells a cursor covers in its innermost table.
struct TRvCellRange {
    QTextTable* Table = nullptr;
    int Row = 0;
    int Rows = 1;
    int Col = 0;
    int Cols = 1;
};

std::optional<TRvCellRange> RvCellRange(const QTextCursor& ACursor);

// New rows above or below the covered rows, as many as they are; new
// columns to the left or right likewise. A new cell looks like the cell it
// is put beside (its colour, borders, padding).
void RvInsertRows(const QTextCursor& ACursor, bool AAbove);
void RvInsertColumns(const QTextCursor& ACursor, bool ALeft);
// Removing every row or every column removes the table.
void RvDeleteRows(const QTextCursor& ACursor);
void RvDeleteColumns(const QTextCursor& ACursor);
void RvDeleteTable(const QTextCursor& ACursor);
// Merging needs more than one selected cell; splitting a merged cell at the
// cursor gives back its single cells.
bool RvCanMergeCells(const QTextCursor& ACursor);
void RvMergeCells(const QTextCursor& ACursor);
bool RvCanSplitCell(const QTextCursor& ACursor);
void RvSplitCell(const QTextCursor& ACursor);
// Selects every cell of the table at the cursor; false outside a table.
bool RvSelectTable(QTextCursor& ACursor);

// Sides of a cell border.
enum TRvBorderSide { rbsLeft = 1, rbsRight = 2, rbsTop = 4, rbsBottom = 8, rbsAll = 15 };
// Shows (AOn) or hides the given sides of the covered cells. The table is
// switched to collapsed borders, where the cells draw their own.
void RvSetCellBorders(const QTextCursor& ACursor, int ASides, bool AOn);
// The sides the cell at the cursor shows (0 outside a table).
int RvCellBorders(const QTextCursor& ACursor);

// Gives the selected text the plain character format. The marks that open
// and close tables and cells keep theirs: they hold the cells' spans and
// colours, and a table whose marks lose them falls apart. Pictures keep
// theirs too. Without a selection nothing changes (the caller resets the
// format for typing).
void RvClearTextFormat(const QTextCursor& ACursor);

// Colours the background of every paragraph the cursor touches; an invalid
// colour removes it.
void RvSetParagraphColor(const QTextCursor& ACursor, const QColor& AColor);

// The picture at the cursor: a selection of exactly one picture, else the
// picture just before or just after the cursor. The answer's cursor selects
// that picture.
std::optional<QTextCursor> RvPictureAt(const QTextCursor& ACursor);

// Tab in a table: moves to the next cell (ANext) or the previous one, in
// reading order, and selects that cell's content. Tab in the last cell first
// adds a row below; Shift+Tab in the first cell stays there. False outside a
// table (the key then types a tab).
bool RvMoveToCell(QTextCursor& ACursor, bool ANext);

// Finds AText after the cursor's selection (before it with FindBackward).
// With AWrap a search that reaches the end (the start) goes on from the other
// end. A null cursor when the text is nowhere.
QTextCursor RvFind(const QTextCursor& AFrom, const QString& AText, QTextDocument::FindFlags AFlags, bool AWrap);
// Whether the cursor's selection is one place of AText under AFlags, so that
// Replace may replace it.
bool RvSelectionMatches(const QTextCursor& ACursor, const QString& AText, QTextDocument::FindFlags AFlags);
// Replaces every place of AText in the document by AWith, as one undo step;
// answers how many were replaced.
int RvReplaceAll(QTextDocument* ADoc, const QString& AText, const QString& AWith, QTextDocument::FindFlags AFlags);
