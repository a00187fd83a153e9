// The rich-text editor's table, object, paragraph and font actions and its
// pop-up menu, driven by clicks on their tool buttons and menu items and by
// their shortcuts; each checks the document it changed.

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QColorDialog>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QFontDialog>
#include <QInputDialog>
#include <QMenu>
#include <QMimeData>
#include <QPrintPreviewDialog>
#include <QPushButton>
#include <QStatusTipEvent>
#include <QRegularExpression>
#include <QSpinBox>
#include <QTextBlock>
#include <QTextTable>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <functional>

#include "support/GuiTry.h"
#include "common/base/bwMlsText.h"
#include "editor/richtext/tsRvDocument.h"
#include "editor/richtext/tsRvEditOps.h"
#include "editor/richtext/ui/tsRvFontExDlg.h"
#include "editor/richtext/ui/tsRvItemPropsDlg.h"
#include "editor/richtext/ui/tsRvRuler.h"
#include "support/TestSupport.h"
#include "tst_english_texts.h"
#include "support/NextDialog.h"
#include "tst_richtext_fixture.h"

namespace {

// Presses the dialog's OK: the push button named btnOK where the dialog has one, otherwise the Ok
// button of its QDialogButtonBox, so one helper serves the editor's own dialogs and the standard
// Qt ones.
void ClickOk(QDialog* ADialog)
{
    if (auto* ok = ADialog->findChild<QPushButton*>(QStringLiteral("btnOK")))
        QTest::mouseClick(ok, Qt::LeftButton);
    else
        QTest::mouseClick(ADialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok), Qt::LeftButton);
}

// Replaces a spin box's value as a person does: select all, type.
void TypeInto(QSpinBox* ASpin, int AValue)
{
    // Focus comes first so that the Ctrl+A and the typed digits reach the spin box. Ctrl+A selects
    // its whole text, so the digits replace the old value: a box holding 100 given 60 ends at 60,
    // not at 10060.
    ASpin->setFocus();
    QTest::keyClick(ASpin, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(ASpin, QString::number(AValue));
}

// Searches only the root frame's direct child frames, in document order, and returns the first
// that is a QTextTable. Returns null when the document has none; Grid turns that into "" and the
// tests compare against it to see that a table was deleted.
QTextTable* FirstTable(QTextDocument* ADoc)
{
    for (QTextFrame* f : ADoc->rootFrame()->childFrames())
        if (auto* t = qobject_cast<QTextTable*>(f))
            return t;
    return nullptr;
}

// The first table of a document as its rows of cell texts: "a b c/d e f",
// "-" for an empty cell, "+" between the paragraphs of a cell, a covered
// part of a merged cell left out; "" without a table. (Merging keeps each
// row's texts in a paragraph of their own: "a b+d e".)
QString Grid(QTextDocument* ADoc)
{
    // With no table the result is the empty string, which the cases that delete a whole table
    // expect.
    QTextTable* t = FirstTable(ADoc);
    if (!t)
        return QString();
    QStringList rows;
    for (int r = 0; r < t->rows(); ++r) {
        QStringList cells;
        for (int c = 0; c < t->columns(); ++c) {
            const QTextTableCell cell = t->cellAt(r, c);
            // For a place covered by a merged cell, cellAt returns the merged cell, whose row and
            // column are its top-left place. Only that place prints it. Example: with (1,0) merged
            // down to (2,0), row 1 prints "d+g" and row 2 skips column 0, giving "h i".
            if (cell.row() != r || cell.column() != c)
                continue;
            // The cursor is stretched from the cell's first position to its last, so the cell's
            // whole text is taken, with every paragraph in it.
            QTextCursor x = cell.firstCursorPosition();
            x.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
            // selectedText marks paragraph ends with U+2029, and these become '+', so a cell
            // holding "a b" and "d e" as two paragraphs prints as "a b+d e".
            const QString text = x.selectedText().replace(QChar::ParagraphSeparator, u'+');
            cells << (text.isEmpty() ? QStringLiteral("-") : text);
        }
        rows << cells.join(u' ');
    }
    return rows.join(u'/');
}

// What is wrong with a table's grid, empty when nothing: every place holds
// a cell that covers it, and the cells' areas fill the table exactly.
QString GridFault(QTextTable* ATable)
{
    // Sums the area of each cell once, at its top-left place. Together with the check that every
    // place is covered, a total of exactly rows × columns means that no two cells claim the same
    // place.
    int area = 0;
    for (int r = 0; r < ATable->rows(); ++r)
        for (int c = 0; c < ATable->columns(); ++c) {
            const QTextTableCell cell = ATable->cellAt(r, c);
            const QString at = QStringLiteral(" at %1,%2").arg(r).arg(c);
            // An invalid cell means that no cell covers this place at all.
            if (!cell.isValid())
                return QStringLiteral("hole") + at;
            // The cell returned for (r, c) must itself span (r, c); a cell that lies elsewhere
            // means the table's span bookkeeping is out of step.
            if (r < cell.row() || r >= cell.row() + cell.rowSpan() || c < cell.column() ||
                c >= cell.column() + cell.columnSpan())
                return QStringLiteral("a cell that does not cover its place") + at;
            // Counted only at its top-left place, so a 2 × 2 cell adds 4 once and not once for
            // each of its four places.
            if (cell.row() == r && cell.column() == c)
                area += cell.rowSpan() * cell.columnSpan();
        }
    // Example: a 3 × 3 table holding one 2 × 2 cell and five single cells sums to 4 + 5 = 9 = 3 ×
    // 3, so nothing is reported. If one extra cell also claimed a place, the sum would exceed 9.
    return area == ATable->rows() * ATable->columns() ? QString() : QStringLiteral("overlapping cells");
}

// The letters a table's cells hold, sorted.
QString Letters(const QString& AText)
{
    // Keeps only the letters and sorts them, so the comparison ignores cell order, spaces,
    // paragraph separators and the places of merged texts: "b a+c" and "abc" both give "abc".
    QString letters;
    for (QChar c : AText)
        if (c.isLetter())
            letters += c;
    std::sort(letters.begin(), letters.end());
    return letters;
}

QByteArray Png(int AWidth, int AHeight)
{
    // A plain picture of the given size, filled with one colour and encoded as PNG bytes in
    // memory. The tests use it as picture data and as the body a server sends.
    QImage image(AWidth, AHeight, QImage::Format_RGB32);
    image.fill(Qt::darkGreen);
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return png;
}

// Tables as people make them: merged with the button over the last rows,
// across the first row, as a block, and pasted from a page with spans in its
// last rows and a coloured cell.
struct TSpannedTable {
    // Shown in failure messages to name the table.
    const char* Name;
    // With Row -1 the table is pasted from PastedTable and the other three numbers are not used.
    int Row, Col, ToRow, ToCol; // the cells merged in a 3 x 3 table; Row -1: pasted
    // What Grid must print right after the table is made; the tests assert this before they change
    // anything.
    const char* Grid;
};
// Example: merging (1,0) to (2,0) joins d and g into one cell of two paragraphs, "d+g", and row 2
// loses its first entry: "a b c/d+g e f/h i".
const TSpannedTable SpannedTables[] = {
    {"down the first column's last rows", 1, 0, 2, 0, "a b c/d+g e f/h i"},
    {"across the first row", 0, 0, 0, 1, "a b c/d e f/g h i"},
    {"a block in the last rows", 1, 1, 2, 2, "a b c/d e f+h i/g"},
    {"pasted", -1, -1, -1, -1, "a b/d e f/g h/k l"},
};

// Four rows of three columns: b spans two columns in row 0, f spans rows 1 and 2, g spans rows 2
// and 3, and e carries a background colour. Grid therefore prints "a b/d e f/g h/k l".
const char* const PastedTable =
    "<table border=1><tr><td>a</td><td colspan=2>b</td></tr>"
    "<tr><td>d</td><td bgcolor=#ffcc00>e</td><td rowspan=2>f</td></tr>"
    "<tr><td rowspan=2>g</td><td>h</td></tr><tr><td>k</td><td>l</td></tr></table>";

class RichTextActions : public TRichTextFixture {
protected:
    // The base fixture runs first; the window size set after it is what the tool bars lay
    // themselves out in.
    void SetUp() override
    {
        TRichTextFixture::SetUp();
        // Wide enough for every tool button to show.
        FWindow.resize(2000, 900);
    }

    // Looks the action up by object name through the frame. The result may be null, which Click
    // asserts against.
    QAction* Act(const char* AName) { return Frame()->Action(QLatin1String(AName)); }
    // Clicks the tool button of an action.
    void Click(const char* AName)
    {
        // The ASSERT and FAIL here return from this helper only; the calling test keeps running
        // after such a failure.
        QAction* action = Act(AName);
        ASSERT_NE(action, nullptr) << AName;
        // Clicks the button on the first tool bar that has a widget for the action. A hidden
        // button fails, because a person could not click it.
        for (QToolBar* bar : Frame()->findChildren<QToolBar*>())
            if (QWidget* button = bar->widgetForAction(action)) {
                ASSERT_TRUE(button->isVisible()) << AName;
                QTest::mouseClick(button, Qt::LeftButton);
                return;
            }
        FAIL() << AName << " has no tool button";
    }
    // A node's sheet holding a 3 x 3 table made with the tool button, its
    // cells typed "a" to "i".
    TRvfDocES* OpenWithTable()
    {
        // The tool button's table is taken to be 3 × 3; the grids every test expects, "a b c/d e
        // f/g h i", rest on that.
        TRvfDocES* sheet = Open(Node(0, 1));
        Click("actInsertTable");
        QTextTable* table = Edit(sheet)->textCursor().currentTable();
        EXPECT_NE(table, nullptr);
        // i / 3 picks the row and i % 3 the column, so i = 5 types 'f' into cell (1,2). The table
        // guard ends the loop at once when no table was made.
        for (int i = 0; table && i < 9; ++i) {
            Edit(sheet)->setTextCursor(table->cellAt(i / 3, i % 3).firstCursorPosition());
            Keys(sheet, QString(QChar(u'a' + i)));
        }
        return sheet;
    }
    // A sheet holding one of the spanned tables below.
    TRvfDocES* MakeSpannedTable(const TSpannedTable& AStart);
    // Puts the cursor in cell (ARow, ACol), or selects the cells from there
    // to (AToRow, AToCol).
    void SelectCells(TRvfDocES* ASheet, int ARow, int ACol, int AToRow = -1, int AToCol = -1)
    {
        // Always works on the document's first table.
        QTextTable* table = FirstTable(Edit(ASheet)->document());
        QTextCursor c = table->cellAt(ARow, ACol).firstCursorPosition();
        // Without a target cell the cursor is a plain caret. With one, the anchor sits at the
        // start of the first cell and the position at the start of the other, which QTextCursor
        // treats as a selection of every cell in that rectangle.
        if (AToRow >= 0)
            c.setPosition(table->cellAt(AToRow, AToCol).firstCursorPosition().position(), QTextCursor::KeepAnchor);
        Edit(ASheet)->setTextCursor(c);
    }
    // The window is active again after a dialog closed (the offscreen
    // platform does not do it), with the focus in the editor.
    void BackFromDialog(TRvfDocES* ASheet)
    {
        // Without this the Ctrl+S and other shortcuts sent next would not reach the window, nor
        // the keys reach the editor.
        QApplication::setActiveWindow(&FWindow);
        Edit(ASheet)->setFocus();
    }
    // Saves the sheet with Ctrl+S and loads its body into a fresh document.
    std::unique_ptr<TRvDocument> SaveAndReload(TRvfDocES* ASheet, qint32 ANode)
    {
        BackFromDialog(ASheet);
        Key(ASheet, Qt::Key_S, Qt::ControlModifier);
        EXPECT_FALSE(ASheet->Modified()) << "saved";
        // The stored body is loaded into a separate TRvDocument, so the checks see what was saved
        // and not the live editor's document.
        auto doc = std::make_unique<TRvDocument>();
        doc->LoadContainer(Body(ANode));
        return doc;
    }
};

TEST_F(RichTextActions, RowAndColumnButtonsChangeTheTableAtTheCursor)
{
    // Each case starts from a fresh 3 × 3 table typed "a" to "i". Example: deleting the columns of
    // a selection over (0,0)–(0,1) leaves only the last column, "c/f/i"; inserting rows below a
    // selection over two rows adds two empty rows after the lower one.
    const struct {
        const char* Action;
        int Row, Col, ToRow, ToCol; // cells selected; ToRow -1: the cursor only
        const char* Grid;
    } cases[] = {
        {"actTableInsertRowsAbove", 1, 1, -1, -1, "a b c/- - -/d e f/g h i"},
        {"actTableInsertRowsBelow", 0, 0, 1, 0, "a b c/d e f/- - -/- - -/g h i"},
        {"actTableInsertColLeft", 0, 0, -1, -1, "- a b c/- d e f/- g h i"},
        {"actTableInsertColRight", 0, 1, 0, 2, "a b c - -/d e f - -/g h i - -"},
        {"actTableDeleteRows", 1, 1, -1, -1, "a b c/g h i"},
        {"actTableDeleteCols", 0, 0, 0, 1, "c/f/i"},
        {"actTableDeleteRows", 0, 0, 2, 0, ""}, // every row: the table goes
        {"actTableDeleteTable", 1, 1, -1, -1, ""},
    };
    // The table is rebuilt for every case, so no case depends on what an earlier one left behind.
    for (const auto& c : cases) {
        TRvfDocES* sheet = OpenWithTable();
        ASSERT_EQ(Grid(Edit(sheet)->document()), QStringLiteral("a b c/d e f/g h i"));
        SelectCells(sheet, c.Row, c.Col, c.ToRow, c.ToCol);
        Click(c.Action);
        EXPECT_EQ(Grid(Edit(sheet)->document()), QLatin1String(c.Grid)) << c.Action;
        // A single Ctrl+Z must bring the whole table back, so each command has to be one undo
        // step.
        Key(sheet, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(Grid(Edit(sheet)->document()), QStringLiteral("a b c/d e f/g h i")) << c.Action << " undone at once";
        // Closes the sheet so the next case opens a fresh one.
        CloseAll();
    }
    // Outside a table the table actions are off.
    TRvfDocES* sheet = Open(Node(0, 1));
    // The cursor now sits in plain text, so the table actions must be disabled.
    Keys(sheet, QStringLiteral("text"));
    for (const char* name : {"actTableInsertRowsAbove", "actTableDeleteCols", "actTableDeleteTable",
                             "actTableSelectTable", "actTableMergeCells", "actTableCellAllBorders"})
        EXPECT_FALSE(Act(name)->isEnabled()) << name;
}

// A new row looks like the row it is put beside, each cell like the cell of
// its column there, and a new column like the column beside it: a coloured
// cell colours only its own line's new cell.
TEST_F(RichTextActions, NewRowsAndColumnsLookLikeTheCellsBesideThem)
{
    // Three coloured cells: a at (0,0) is Y, c at (0,2) is B, and g at (2,0) is G.
    const char* const page = "<table border=1><tr><td bgcolor=#ffcc00>a</td><td>b</td><td bgcolor=#3366ff>c</td></tr>"
                             "<tr><td>d</td><td>e</td><td>f</td></tr>"
                             "<tr><td bgcolor=#33cc33>g</td><td>h</td><td>i</td></tr></table>";
    // The cells' colours row by row: Y, B, G or "-" for none.
    const auto colours = [](QTextDocument* ADoc) {
        // A missing table gives an empty string, because the loop condition checks t.
        QTextTable* t = FirstTable(ADoc);
        QStringList rows;
        for (int r = 0; t && r < t->rows(); ++r) {
            QStringList cells;
            for (int c = 0; c < t->columns(); ++c) {
                const QBrush back = t->cellAt(r, c).format().background();
                // A cell without a brush prints "-"; any colour outside the three known ones
                // prints its own name, so an unexpected colour shows up in the failure.
                const QString name = back.style() == Qt::NoBrush ? QString() : back.color().name();
                cells << (name.isEmpty()         ? QStringLiteral("-")
                          : name == u"#ffcc00" ? QStringLiteral("Y")
                          : name == u"#3366ff" ? QStringLiteral("B")
                          : name == u"#33cc33" ? QStringLiteral("G")
                                               : name);
            }
            rows << cells.join(u' ');
        }
        return rows.join(u'/');
    };
    // Example: inserting a column right of (0,2) copies column 2 row by row, giving B, -, - in the
    // new last column; inserting a row below (2,2) copies row 2, giving G - -.
    const struct {
        const char* Action;
        int Row, Col;
        const char* Colours;
    } cases[] = {
        {"actTableInsertRowsAbove", 0, 1, "Y - B/Y - B/- - -/G - -"},
        {"actTableInsertRowsBelow", 1, 0, "Y - B/- - -/- - -/G - -"},
        {"actTableInsertRowsBelow", 2, 2, "Y - B/- - -/G - -/G - -"},
        {"actTableInsertColLeft", 1, 0, "Y Y - B/- - - -/G G - -"},
        {"actTableInsertColRight", 0, 2, "Y - B B/- - - -/G - - -"},
    };
    for (const auto& c : cases) {
        TRvfDocES* sheet = Open(Node(0, 1));
        // The clipboard takes ownership of the QMimeData, so it is not deleted here.
        auto* data = new QMimeData;
        data->setHtml(QLatin1String(page));
        QApplication::clipboard()->setMimeData(data);
        Key(sheet, Qt::Key_V, Qt::ControlModifier);
        // The paste must bring the colours across before any command is tried.
        ASSERT_EQ(colours(Edit(sheet)->document()), QStringLiteral("Y - B/- - -/G - -"));
        SelectCells(sheet, c.Row, c.Col);
        Click(c.Action);
        EXPECT_EQ(colours(Edit(sheet)->document()), QLatin1String(c.Colours)) << c.Action << " at " << c.Row << "," << c.Col;
        Key(sheet, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(colours(Edit(sheet)->document()), QStringLiteral("Y - B/- - -/G - -")) << c.Action << " undone at once";
        CloseAll();
    }
}

TEST_F(RichTextActions, TabWalksTheCellsAndAddsARowAfterTheLastOne)
{
    TRvfDocES* sheet = Open(Node(0, 1));
    // The toolbar table starts with the caret in its first cell.
    Click("actInsertTable");
    // Typing and Tab fill the cells in reading order; Tab in the last cell
    // adds a row, and Shift+Tab goes back with the cell's text selected, so
    // typing replaces it.
    for (QChar c : QStringLiteral("abcdefghi")) {
        // Nine letters each followed by Tab: the ninth Tab starts from the last cell and adds a
        // fourth row, where "j" is then typed into its first cell.
        Keys(sheet, QString(c));
        Key(sheet, Qt::Key_Tab);
    }
    Keys(sheet, QStringLiteral("j"));
    EXPECT_EQ(Grid(Edit(sheet)->document()), QStringLiteral("a b c/d e f/g h i/j - -"));
    // Shift+Tab from (3,0) goes back to (2,2) and selects its "i", which the typed "x" then
    // replaces.
    Key(sheet, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_EQ(Edit(sheet)->textCursor().selectedText(), QStringLiteral("i"));
    Keys(sheet, QStringLiteral("x"));
    EXPECT_EQ(Grid(Edit(sheet)->document()), QStringLiteral("a b c/d e f/g h x/j - -"));
    // A merged cell is one stop.
    SelectCells(sheet, 0, 0, 0, 1);
    // Merging (0,0) and (0,1) makes a single cell, so one Tab from it lands in (0,2) and selects
    // "c".
    Click("actTableMergeCells");
    SelectCells(sheet, 0, 0);
    Key(sheet, Qt::Key_Tab);
    EXPECT_EQ(Edit(sheet)->textCursor().selectedText(), QStringLiteral("c"));
    // Shift+Tab in the first cell stays there; outside a table Tab types.
    SelectCells(sheet, 0, 0);
    Key(sheet, Qt::Key_Backtab, Qt::ShiftModifier);
    // Shift+Tab in the first cell must stay in row 0 rather than leave the table.
    EXPECT_EQ(FirstTable(Edit(sheet)->document())->cellAt(Edit(sheet)->textCursor()).row(), 0);
    QTextCursor end = Edit(sheet)->textCursor();
    // The end of the document lies after the table, so Tab there types a tab character.
    end.movePosition(QTextCursor::End);
    Edit(sheet)->setTextCursor(end);
    Key(sheet, Qt::Key_Tab);
    EXPECT_TRUE(Edit(sheet)->toPlainText().endsWith(u'\t'));
}

TEST_F(RichTextActions, RulerFollowsTheCursorAndItsMarkersChangeIndentsAndTabs)
{
    const qint32 node = Node(0, 1);
    TRvfDocES* sheet = Open(node);
    Keys(sheet, QStringLiteral("first"));
    Key(sheet, Qt::Key_Return);
    Keys(sheet, QStringLiteral("second"));
    TRvRuler* ruler = Frame()->Ruler();
    ASSERT_NE(ruler, nullptr);
    EXPECT_TRUE(ruler->isVisible());
    EXPECT_EQ(ruler->Bound(), Edit(sheet));
    // Every drag moves by whole snap steps, so the expected margins can be exact multiples of
    // step.
    const int step = ruler->SnapStep();
    // The left and right indent markers are dragged on the bottom row and the first-line marker on
    // the top row.
    const int bottom = ruler->BottomMarkerY(), top = ruler->TopMarkerY();
    auto drag = [&](QPoint AFrom, QPoint ATo) {
        QTest::mousePress(ruler, Qt::LeftButton, {}, AFrom);
        QTest::mouseMove(ruler, ATo);
        QTest::mouseRelease(ruler, Qt::LeftButton, {}, ATo);
    };
    auto block = [&](int AIndex) { return Edit(sheet)->document()->findBlockByNumber(AIndex).blockFormat(); };
    // The left marker's position before any change; every x below is measured from it.
    const int origin = ruler->MarkerX(TRvRuler::rmLeft);

    // Left indent, then the first line, of the paragraph at the cursor only.
    drag({origin, bottom}, {origin + 4 * step, bottom});
    // The caret is in "second", block 1, so only that paragraph gets the margin of 4 steps.
    EXPECT_EQ(block(1).leftMargin(), 4 * step);
    EXPECT_EQ(block(0).leftMargin(), 0);
    EXPECT_EQ(ruler->MarkerX(TRvRuler::rmFirstLine), origin + 4 * step) << "the first line moves along";
    drag({origin + 4 * step, top}, {origin + 6 * step, top});
    // The first-line marker moves from origin + 4 steps to origin + 6 steps, and the indent is
    // stored relative to the left margin: 6 − 4 = 2 steps.
    EXPECT_EQ(block(1).textIndent(), 2 * step);
    const int right = ruler->MarkerX(TRvRuler::rmRight);
    drag({right, bottom}, {right - 3 * step, bottom});
    // A tolerance of one step absorbs rounding between the marker's pixel and the margin.
    EXPECT_NEAR(block(1).rightMargin(), 3 * step, step);

    // A click on the scale sets a tab stop; dragged off the ruler it goes.
    QTest::mouseClick(ruler, Qt::LeftButton, {}, QPoint(origin + 10 * step, bottom));
    // The click at origin + 10 steps sets one tab stop. Its position is 10 − 4 = 6 steps, because
    // the stop is measured from the paragraph's left margin.
    ASSERT_EQ(block(1).tabPositions().size(), 1);
    EXPECT_EQ(block(1).tabPositions()[0].position, 6 * step) << "measured from the paragraph's indent";
    EXPECT_EQ(ruler->MarkerX(TRvRuler::rmTab, 0), origin + 10 * step);
    drag({origin + 10 * step, bottom}, {origin + 10 * step, ruler->height() + 40});
    // Dragging the tab marker 40 pixels below the ruler's height removes the stop.
    EXPECT_TRUE(block(1).tabPositions().isEmpty());
    Key(sheet, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_EQ(block(1).tabPositions().size(), 1) << "each change is one undo step";

    // The ruler follows the cursor into the other paragraph.
    Key(sheet, Qt::Key_Home, Qt::ControlModifier);
    // After Ctrl+Home the caret is in block 0, which has no indent and no tab stop; -1 means that
    // marker is absent.
    EXPECT_EQ(ruler->MarkerX(TRvRuler::rmLeft), origin);
    EXPECT_EQ(ruler->MarkerX(TRvRuler::rmTab, 0), -1);
    // The indents are stored with the document.
    const auto reloaded = SaveAndReload(sheet, node);
    // The reloaded body must keep block 1's margin, its indent and its tab stop, and block 0 must
    // have no tab stop.
    EXPECT_EQ(reloaded->findBlockByNumber(1).blockFormat().leftMargin(), 4 * step);
    EXPECT_EQ(reloaded->findBlockByNumber(1).blockFormat().textIndent(), 2 * step);
    ASSERT_EQ(reloaded->findBlockByNumber(1).blockFormat().tabPositions().size(), 1) << "tab stops are stored too";
    EXPECT_EQ(reloaded->findBlockByNumber(1).blockFormat().tabPositions()[0].position, 6 * step);
    EXPECT_TRUE(reloaded->findBlockByNumber(0).blockFormat().tabPositions().isEmpty());

    // Another document takes the ruler; closing it lets go of it.
    TRvfDocES* other = Open(Node(0, 2));
    // The ruler binds to whichever editor was opened last; once every document is closed it is
    // bound to nothing and shows no markers.
    EXPECT_EQ(ruler->Bound(), Edit(other));
    CloseAll();
    EXPECT_EQ(ruler->Bound(), nullptr);
    EXPECT_EQ(ruler->MarkerX(TRvRuler::rmLeft), -1);
}

// Records the texts the window is asked to show in its status bar.
class TStatusTips : public QObject {
public:
    // Installed as an event filter on the window, it sees the status-tip events sent to the window
    // itself.
    explicit TStatusTips(QWidget* AWindow) { AWindow->installEventFilter(this); }
    QStringList Tips;

protected:
    // Returns false, so every event goes on to the window as before; this filter only records.
    bool eventFilter(QObject*, QEvent* AEvent) override
    {
        // Each tip is kept in order, an empty one included, so the tests can check that the bar
        // was cleared last.
        if (AEvent->type() == QEvent::StatusTip)
            Tips << static_cast<QStatusTipEvent*>(AEvent)->tip();
        return false;
    }
};

TEST_F(RichTextActions, PrintingTellsItsProgressInTheStatusBar)
{
    TEnglishTexts texts;
    TRvfDocES* sheet = Open(Node(0, 1));
    Keys(sheet, QStringLiteral("one"));
    // Ctrl+Return breaks the page, so the text prints as two pages and the tips count "1 of 2" and
    // "2 of 2".
    Key(sheet, Qt::Key_Return, Qt::ControlModifier); // a page break
    Keys(sheet, QStringLiteral("two"));
    TStatusTips status(&FWindow);
    // The preview dialog is rejected as soon as it opens; the tips recorded up to then are the
    // ones checked.
    OnNextDialog<QPrintPreviewDialog>([](QPrintPreviewDialog* ADialog) { ADialog->reject(); });
    Act("actPrintPreview")->trigger();
    // At least three tips: one per page, then the empty tip that clears the bar.
    ASSERT_GE(status.Tips.size(), 3);
    EXPECT_EQ(status.Tips[0], QStringLiteral("Printing page 1 of 2 ..."));
    EXPECT_EQ(status.Tips[1], QStringLiteral("Printing page 2 of 2 ..."));
    EXPECT_EQ(status.Tips[2], QString()) << "cleared when done";
}

// The address of a picture being downloaded shows in the status bar while
// it is fetched (from a server on this machine) and is cleared afterwards.
TEST_F(RichTextActions, DownloadingPicturesTellsTheAddressInTheStatusBar)
{
    TEnglishTexts texts;
    const QByteArray png = Png(5, 4);
    QTcpServer server;
    // A server on the local loopback address with a port the system picks, so nothing leaves the
    // machine.
    ASSERT_TRUE(server.listen(QHostAddress::LocalHost));
    const QString url = QStringLiteral("http://127.0.0.1:%1/pic.png").arg(server.serverPort());
    TStatusTips status(&FWindow);
    QStringList tipsWhileServing;
    QByteArray request;
    // Handles each connection the editor makes to the local server.
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&] {
        QTcpSocket* socket = server.nextPendingConnection();
        // The socket is captured by value and the rest by reference. The request is gathered
        // across readyRead calls until the blank line that ends the headers arrives.
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [&, socket] {
            request += socket->readAll();
            if (!request.contains("\r\n\r\n"))
                return;
            // The tips at the moment of serving are kept, which shows that the address was shown
            // while the fetch was under way.
            tipsWhileServing = status.Tips;
            // The PNG is answered with its exact length and Connection: close, so the client knows
            // where the body ends.
            socket->write("HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: "
                          + QByteArray::number(png.size()) + "\r\nConnection: close\r\n\r\n" + png);
            socket->disconnectFromHost();
        });
    });

    TRvfDocES* sheet = Open(Node(0, 1));
    QTextImageFormat remote;
    remote.setName(url);
    Edit(sheet)->textCursor().insertImage(remote);
    // A picture given only by an address, without bytes, counts as missing, and only that
    // picture's address is listed.
    ASSERT_EQ(Edit(sheet)->MissingRemotePictures(), QStringList{url});
    // The checks below run straight after trigger with no waiting, so they rely on the download
    // having finished when trigger returns.
    Act("actDownloadPictures")->trigger();

    EXPECT_TRUE(request.startsWith("GET /pic.png ")) << request.toStdString();
    const QString shown = QStringLiteral("Downloading %1 ...").arg(url);
    EXPECT_EQ(tipsWhileServing, QStringList{shown});
    // In total exactly two tips: the address, then an empty tip that clears the bar.
    EXPECT_EQ(status.Tips, QStringList({shown, QString()})) << "cleared when done";
    EXPECT_TRUE(Edit(sheet)->MissingRemotePictures().isEmpty());
    // After the download the document holds exactly one picture, and its bytes are the ones
    // served.
    const QStringList used = sheet->Document()->UsedPictures();
    ASSERT_EQ(used.size(), 1);
    EXPECT_EQ(sheet->Document()->PictureBytes(used[0]), png);
}

// Download Pictures is offered while the text shows a remote picture without
// bytes, and no longer once that picture is gone from the text (its format
// stays behind in the document), nor for a local one.
TEST_F(RichTextActions, DownloadPicturesFollowsTheRemotePicturesInTheText)
{
    TRvfDocES* sheet = Open(Node(0, 1));
    Keys(sheet, QStringLiteral("ab"));
    EXPECT_FALSE(Act("actDownloadPictures")->isEnabled()) << "no picture";
    QTextImageFormat remote;
    // Port 1 on the local machine is used; this test only checks when the action is offered, not
    // the fetch itself.
    remote.setName(QStringLiteral("https://127.0.0.1:1/gone.png"));
    Edit(sheet)->textCursor().insertImage(remote);
    Keys(sheet, QStringLiteral("c"));
    EXPECT_TRUE(Act("actDownloadPictures")->isEnabled()) << "a remote picture";
    // Left moves the caret back before "c", so Backspace deletes the picture that sits between
    // "ab" and "c".
    Key(sheet, Qt::Key_Left);
    Key(sheet, Qt::Key_Backspace);
    ASSERT_EQ(sheet->Document()->toPlainText(), QStringLiteral("abc"));
    // The picture's format still stays in the document, but the text no longer shows the picture,
    // so the action is off again.
    EXPECT_FALSE(Act("actDownloadPictures")->isEnabled()) << "the picture was deleted";
    EXPECT_TRUE(Edit(sheet)->MissingRemotePictures().isEmpty());
    // An inserted picture carries its own bytes, so nothing is left to download.
    ASSERT_TRUE(Edit(sheet)->InsertPicture(Png(2, 2)));
    Keys(sheet, QStringLiteral("d"));
    EXPECT_FALSE(Act("actDownloadPictures")->isEnabled()) << "a local picture";
}

// Every dialog the editor opens, once each: no window title shows an
// accelerator mark or an untranslated text code, and the link dialog is
// sized for an address.
TEST_F(RichTextActions, DialogTitlesShowNeitherAcceleratorMarksNorTextCodes)
{
    TEnglishTexts texts;
    TRvfDocES* sheet = OpenWithTable();
    SelectCells(sheet, 0, 0);
    QStringList titles;
    // Takes the title of every visible top-level window at that moment, the main window included;
    // so the list holds more entries than dialogs.
    auto collect = [&titles] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && !w->windowTitle().isEmpty())
                titles << w->windowTitle();
    };
    QSize linkDialog;
    for (const char* name : {"actInsertHyperlink", "actFontEx", "actItemProperties", "actFonts", "actFontColor"}) {
        // name is copied into the lambda because the loop variable changes on the next turn; the
        // handler records the titles and rejects the dialog.
        OnNextDialog<QDialog>([&, name](QDialog* ADialog) {
            collect();
            // Only the link dialog has its type and size checked.
            if (qstrcmp(name, "actInsertHyperlink") == 0) {
                EXPECT_TRUE(qobject_cast<QInputDialog*>(ADialog));
                linkDialog = ADialog->size();
            }
            ADialog->reject();
        });
        // The cursor sits in a table cell, which is where every one of these actions is enabled.
        ASSERT_TRUE(Act(name)->isEnabled()) << name;
        Act(name)->trigger();
        BackFromDialog(sheet);
    }
    // Ctrl+F and Ctrl+H open the find dialog without blocking, so the titles are collected right
    // after the key, and the dialog is then closed.
    for (Qt::Key key : {Qt::Key_F, Qt::Key_H}) {
        Key(sheet, key, Qt::ControlModifier);
        collect();
        Frame()->FindDialog()->close();
        BackFromDialog(sheet);
    }
    // A title starting with one to three digits, a backslash and a word character is a text code
    // shown as it stands rather than its text.
    const QRegularExpression rawCode(QStringLiteral(R"(^\d{1,3}\\\w)"));
    // A lower bound for the five dialogs and the two find windows, since collect can also add
    // other windows' titles.
    EXPECT_GE(titles.size(), 7);
    for (const QString& t : titles) {
        EXPECT_FALSE(t.contains(u'&')) << t.toStdString();
        EXPECT_FALSE(rawCode.match(t).hasMatch()) << t.toStdString();
    }
    // The link dialog must be at least 300 and at most 900 pixels wide, wide enough for an
    // address.
    EXPECT_GE(linkDialog.width(), 300);
    EXPECT_LE(linkDialog.width(), 900);
}

TEST_F(RichTextActions, MergedCellsSurviveSavingAndSplitBackAndAltClearSelectsTheTable)
{
    TRvfDocES* sheet = OpenWithTable();
    // Selects the 2 × 2 block from (0,0) to (1,1). Split is off before the merge, since no cell in
    // it spans more than one place.
    SelectCells(sheet, 0, 0, 1, 1);
    ASSERT_TRUE(Act("actTableMergeCells")->isEnabled());
    ASSERT_FALSE(Act("actTableSplitCells")->isEnabled());
    Click("actTableMergeCells");
    QTextTable* table = FirstTable(Edit(sheet)->document());
    EXPECT_EQ(table->cellAt(0, 0).rowSpan(), 2);
    EXPECT_EQ(table->cellAt(0, 0).columnSpan(), 2);
    // The merged cell holds each row's texts as a paragraph, "a b+d e"; row 1 then shows only f,
    // the one cell outside the block.
    EXPECT_EQ(Grid(Edit(sheet)->document()), QStringLiteral("a b+d e c/f/g h i"));

    // Spans must survive a save and reload: the stored table's (0,0) still spans two rows and two
    // columns.
    const std::unique_ptr<TRvDocument> stored = SaveAndReload(sheet, sheet->NodeId());
    QTextTable* storedTable = FirstTable(stored.get());
    ASSERT_NE(storedTable, nullptr);
    EXPECT_EQ(storedTable->cellAt(0, 0).rowSpan(), 2);
    EXPECT_EQ(storedTable->cellAt(0, 0).columnSpan(), 2);

    SelectCells(sheet, 0, 0);
    // The caret is in the merged cell, so Split is offered.
    ASSERT_TRUE(Act("actTableSplitCells")->isEnabled());
    Click("actTableSplitCells");
    EXPECT_EQ(table->cellAt(0, 0).rowSpan(), 1);
    EXPECT_EQ(table->cellAt(1, 1).columnSpan(), 1);
    // Splitting gives back four cells; the joined text stays in the top-left cell and the other
    // three are empty.
    EXPECT_EQ(Grid(Edit(sheet)->document()), QStringLiteral("a b+d e - c/- - f/g h i"));

    // Alt+Clear from any cell selects every cell.
    SelectCells(sheet, 2, 1);
    // Starts from a single cell, (2,1), to show that Alt+Clear selects the whole table from any
    // cell.
    Key(sheet, Qt::Key_Clear, Qt::AltModifier);
    int row = -1, rows = -1, col = -1, cols = -1;
    // Reads the first row, the row count, the first column and the column count of the selection.
    Edit(sheet)->textCursor().selectedTableCells(&row, &rows, &col, &cols);
    EXPECT_EQ(QList<int>({row, rows, col, cols}), QList<int>({0, 3, 0, 3}));
}

TEST_F(RichTextActions, CellBorderButtonsSetTheSidesOfTheSelectedCells)
{
    TRvfDocES* sheet = OpenWithTable();
    QTextTable* table = FirstTable(Edit(sheet)->document());
    // A side counts only when its width is above zero and its style is not None, giving letters in
    // the order L R T B.
    auto sides = [&](int ARow, int ACol) {
        const QTextTableCellFormat f = table->cellAt(ARow, ACol).format().toTableCellFormat();
        QString s;
        if (f.leftBorder() > 0 && f.leftBorderStyle() != QTextFrameFormat::BorderStyle_None)
            s += u'L';
        if (f.rightBorder() > 0 && f.rightBorderStyle() != QTextFrameFormat::BorderStyle_None)
            s += u'R';
        if (f.topBorder() > 0 && f.topBorderStyle() != QTextFrameFormat::BorderStyle_None)
            s += u'T';
        if (f.bottomBorder() > 0 && f.bottomBorderStyle() != QTextFrameFormat::BorderStyle_None)
            s += u'B';
        return s;
    };
    SelectCells(sheet, 0, 0, 1, 1);
    Click("actTableCellAllBorders");
    // Border collapse is turned on so that the cells draw their own borders.
    EXPECT_TRUE(table->format().borderCollapse()) << "cells draw their own borders";
    // All four cells of the 2 × 2 selection get every side, and (2,2), outside the selection, gets
    // none.
    for (const auto& [r, c] : {std::pair{0, 0}, {0, 1}, {1, 0}, {1, 1}})
        EXPECT_EQ(sides(r, c), QStringLiteral("LRTB")) << r << c;
    EXPECT_EQ(sides(2, 2), QString()) << "outside the selection";
    // The button's checked state follows the sides of the selected cells.
    EXPECT_TRUE(Act("actTableCellLeftBorder")->isChecked());
    // The selection still covers the 2 × 2 block, so clicking Left border again takes the left
    // side off all four cells.
    Click("actTableCellLeftBorder"); // a shown side goes
    EXPECT_EQ(sides(0, 0), QStringLiteral("RTB"));
    EXPECT_EQ(sides(1, 1), QStringLiteral("RTB"));
    EXPECT_FALSE(Act("actTableCellLeftBorder")->isChecked());
    Click("actTableCellLeftBorder"); // and comes back
    EXPECT_EQ(sides(1, 0), QStringLiteral("LRTB"));

    const std::unique_ptr<TRvDocument> stored = SaveAndReload(sheet, sheet->NodeId());
    QTextTable* storedTable = FirstTable(stored.get());
    ASSERT_NE(storedTable, nullptr);
    // The reloaded (1,1) must still have a left and a bottom border, so borders are stored.
    const QTextTableCellFormat f = storedTable->cellAt(1, 1).format().toTableCellFormat();
    EXPECT_GT(f.leftBorder(), 0) << "borders are stored";
    EXPECT_GT(f.bottomBorder(), 0);

    SelectCells(sheet, 1, 1);
    // With the caret in (1,1) alone, only that cell loses its borders; (0,0) keeps all four sides.
    Click("actTableCellNoBorders");
    EXPECT_EQ(sides(1, 1), QString());
    EXPECT_EQ(sides(0, 0), QStringLiteral("LRTB"));
}

TRvfDocES* RichTextActions::MakeSpannedTable(const TSpannedTable& AStart)
{
    // A non-negative Row means the table is built with the button and then merged; -1 means it is
    // pasted.
    if (AStart.Row >= 0) {
        TRvfDocES* sheet = OpenWithTable();
        SelectCells(sheet, AStart.Row, AStart.Col, AStart.ToRow, AStart.ToCol);
        Click("actTableMergeCells");
        return sheet;
    }
    TRvfDocES* sheet = Open(Node(0, 1));
    // The HTML is put on the clipboard and pasted with Ctrl+V, as from a web page.
    auto* page = new QMimeData;
    page->setHtml(QLatin1String(PastedTable));
    QApplication::clipboard()->setMimeData(page);
    Key(sheet, Qt::Key_V, Qt::ControlModifier);
    return sheet;
}

TEST_F(RichTextActions, EveryTableCommandKeepsATableWithMergedCellsWhole)
{
    // Each command from each cell, and over a row, a column and every cell.
    const char* const commands[] = {
        "actTableInsertRowsAbove", "actTableInsertRowsBelow", "actTableInsertColLeft",  "actTableInsertColRight",
        "actTableDeleteRows",      "actTableDeleteCols",      "actTableDeleteTable",    "actTableMergeCells",
        "actTableSplitCells",      "actTableCellLeftBorder",  "actTableCellAllBorders", "actTableCellNoBorders",
        "Tab"};
    // Each spanned table is tried with each command from each place.
    for (const TSpannedTable& start : SpannedTables) {
        TRvfDocES* sheet = MakeSpannedTable(start);
        QTextDocument* doc = Edit(sheet)->document();
        const QString before = Grid(doc);
        ASSERT_EQ(before, QLatin1String(start.Grid)) << start.Name;
        QTextTable* table = FirstTable(doc);
        // One entry per cell at its top-left place, as a plain caret (-1, -1 as the target).
        QList<QList<int>> places; // row, col, to row, to col
        for (int r = 0; r < table->rows(); ++r)
            for (int c = 0; c < table->columns(); ++c)
                if (table->cellAt(r, c).row() == r && table->cellAt(r, c).column() == c)
                    places << QList<int>{r, c, -1, -1};
        // The last cell in reading order, from which Tab adds a row.
        const QList<int> lastInReadingOrder = places.last();
        // Adds a row selection (row 1 across every column), a column selection (column 1 down
        // every row) and a selection of the whole table.
        places << QList<int>{1, 0, 1, table->columns() - 1} << QList<int>{0, 1, table->rows() - 1, 1}
               << QList<int>{0, 0, table->rows() - 1, table->columns() - 1};
        for (const char* command : commands)
            for (const QList<int>& p : places) {
                // Tab always starts from the last cell, so it is run only once per table, for the
                // first place.
                if (qstrcmp(command, "Tab") == 0 && p != places.first())
                    continue; // it starts from the last cell whatever the place
                const QString what =
                    QStringLiteral("%1, %2 from %3").arg(QLatin1String(start.Name), QLatin1String(command)).arg(
                        QStringLiteral("%1,%2-%3,%4").arg(p[0]).arg(p[1]).arg(p[2]).arg(p[3]));
                // Looked up again on every turn, since undo may have rebuilt the table.
                table = FirstTable(doc);
                SelectCells(sheet, p[0], p[1], p[2], p[3]);
                // The letters that must stay: deleting lines takes only the
                // cells that lie wholly inside them.
                QString kept;
                // The cell range the cursor covers: first row, row count, first column, column
                // count.
                const auto range = RvCellRange(Edit(sheet)->textCursor());
                ASSERT_TRUE(range) << qPrintable(what);
                // Only cells lying wholly inside the deleted rows or columns may lose their
                // letters. Example: deleting row 2 when (1,0) spans rows 1–2 keeps d and g,
                // because that cell starts at row 1, above the range.
                const bool rows = qstrcmp(command, "actTableDeleteRows") == 0;
                const bool cols = qstrcmp(command, "actTableDeleteCols") == 0;
                for (int r = 0; r < table->rows(); ++r)
                    for (int c = 0; c < table->columns(); ++c) {
                        const QTextTableCell cell = table->cellAt(r, c);
                        if (cell.row() != r || cell.column() != c)
                            continue;
                        const bool inside =
                            qstrcmp(command, "actTableDeleteTable") == 0 ||
                            (rows && r >= range->Row && r + cell.rowSpan() <= range->Row + range->Rows) ||
                            (cols && c >= range->Col && c + cell.columnSpan() <= range->Col + range->Cols);
                        // Every letter outside the deleted cells is collected so that it can be
                        // checked after the command.
                        if (!inside) {
                            QTextCursor x = cell.firstCursorPosition();
                            x.setPosition(cell.lastCursorPosition().position(), QTextCursor::KeepAnchor);
                            kept += x.selectedText();
                        }
                    }
                // The undo count before the command shows whether the command added an undo step.
                const int steps = doc->availableUndoSteps();
                if (qstrcmp(command, "Tab") == 0) {
                    SelectCells(sheet, lastInReadingOrder[0], lastInReadingOrder[1]);
                    Key(sheet, Qt::Key_Tab);
                } else if (Act(command)->isEnabled()) {
                    Click(command);
                } else {
                    continue;
                }
                // Laid out to its end, as the window does next.
                doc->documentLayout()->blockBoundingRect(doc->lastBlock());
                // After the layout the grid must have no holes or overlaps, whatever the command
                // did to it.
                if (QTextTable* after = FirstTable(doc))
                    EXPECT_EQ(GridFault(after), QString()) << qPrintable(what) << " gives " << qPrintable(Grid(doc));
                // Merging and splitting move letters between cells but must keep all of them;
                // deleting may drop only the letters counted as inside.
                EXPECT_EQ(Letters(doc->toPlainText()), Letters(kept))
                    << qPrintable(what) << " gives " << qPrintable(Grid(doc));
                // Undo only runs when the command pushed a step; then a single Ctrl+Z must restore
                // the starting grid.
                if (doc->availableUndoSteps() > steps)
                    Key(sheet, Qt::Key_Z, Qt::ControlModifier);
                ASSERT_EQ(Grid(doc), before) << qPrintable(what) << " undone at once";
            }
        CloseAll();
    }
}

TEST_F(RichTextActions, DeletingLinesThroughMergedCellsKeepsTheRestInPlace)
{
    // Table indexes SpannedTables; a ToRow of -1 means a plain caret.
    const struct {
        int Table; // in SpannedTables
        const char* Action;
        int Row, Col, ToRow, ToCol;
        const char* Grid;
    } cases[] = {
        // The cursor in a cell merged over the last two rows, the two cells
        // beside it, the last row.
        {0, "actTableDeleteRows", 1, 0, -1, -1, "a b c"},
        {0, "actTableDeleteRows", 1, 1, 2, 1, "a b c"},
        {0, "actTableDeleteRows", 2, 1, 2, 2, "a b c/d+g e f"},
        // The merged cell's first row goes: its text stays in the rest of it.
        {0, "actTableDeleteRows", 1, 1, -1, -1, "a b c/d+g h i"},
        {2, "actTableDeleteRows", 1, 0, -1, -1, "a b c/g e f+h i"},
        {2, "actTableDeleteCols", 0, 1, -1, -1, "a c/d e f+h i/g"},
        {2, "actTableDeleteCols", 0, 2, -1, -1, "a b/d e f+h i/g"},
        {1, "actTableDeleteCols", 1, 0, 1, 1, "c/f/i"},
        {1, "actTableDeleteCols", 1, 0, -1, -1, "a b c/e f/h i"},
        {1, "actTableDeleteCols", 1, 1, -1, -1, "a b c/d f/g i"},
        {3, "actTableDeleteRows", 2, 0, -1, -1, "a b/d e f"},
        {3, "actTableDeleteRows", 2, 1, -1, -1, "a b/d e f/g k l"},
        {3, "actTableDeleteRows", 3, 1, -1, -1, "a b/d e f/g h"},
        {3, "actTableDeleteRows", 1, 0, -1, -1, "a b/g h f/k l"},
    };
    // Each case makes its own spanned table and checks both the text and the grid's consistency.
    for (const auto& c : cases) {
        const TSpannedTable& start = SpannedTables[c.Table];
        TRvfDocES* sheet = MakeSpannedTable(start);
        SelectCells(sheet, c.Row, c.Col, c.ToRow, c.ToCol);
        Click(c.Action);
        // Grabbing the viewport paints and lays out the document, as the window would next.
        Edit(sheet)->viewport()->grab();
        const QString what = QStringLiteral("%1 in %2 from %3,%4")
                                 .arg(QLatin1String(c.Action), QLatin1String(start.Name))
                                 .arg(c.Row)
                                 .arg(c.Col);
        // Example: in "down the first column's last rows", deleting the rows at (1,1) removes only
        // row 1; the merged cell loses its first row but keeps "d+g", giving "a b c/d+g h i".
        EXPECT_EQ(Grid(Edit(sheet)->document()), QLatin1String(c.Grid)) << qPrintable(what);
        EXPECT_EQ(GridFault(FirstTable(Edit(sheet)->document())), QString()) << qPrintable(what);
        CloseAll();
    }
}

TEST_F(RichTextActions, ClearTextFormatLeavesTablesWhole)
{
    for (const TSpannedTable& start : SpannedTables) {
        TRvfDocES* sheet = MakeSpannedTable(start);
        // The checks read the editor's document directly.
        QTextDocument* doc = Edit(sheet)->document();
        // The new sheet shows once the frame has switched to it; shortcuts
        // need it shown.
        VB_TRY_VERIFY(Edit(sheet)->isVisible());
        // The shortcuts below need the window active and the editor focused.
        BackFromDialog(sheet);
        // Everything bold first.
        Key(sheet, Qt::Key_A, Qt::ControlModifier);
        // Waits until the Bold button has caught up with the selected text, not yet bold, so that
        // Ctrl+B turns bold on rather than off.
        VB_TRY_VERIFY(Act("actBold")->isEnabled() && !Act("actBold")->isChecked()); // the button follows the text
        Key(sheet, Qt::Key_B, Qt::ControlModifier);
        QTextCursor first = FirstTable(doc)->cellAt(0, 0).firstCursorPosition();
        first.movePosition(QTextCursor::NextCharacter, QTextCursor::KeepAnchor);
        // The first character of the first cell must be bold before the clearing is tested.
        ASSERT_TRUE(first.charFormat().font().bold()) << start.Name;
        QTextTable* table = FirstTable(doc);
        // Every place's cell format, covered places included, in row-major order, to compare after
        // the clearing.
        QList<QTextTableCellFormat> cells;
        for (int r = 0; r < table->rows(); ++r)
            for (int c = 0; c < table->columns(); ++c)
                cells << table->cellAt(r, c).format().toTableCellFormat();
        const QString before = Grid(doc);

        Key(sheet, Qt::Key_A, Qt::ControlModifier);
        // Ctrl+A then Ctrl+Space clears the character formatting of everything, which must leave
        // spans, colours and the grid as they were.
        Key(sheet, Qt::Key_Space, Qt::ControlModifier);
        for (int r = 0, i = 0; r < table->rows(); ++r)
            for (int c = 0; c < table->columns(); ++c, ++i)
                EXPECT_EQ(table->cellAt(r, c).format().toTableCellFormat(), cells[i])
                    << start.Name << ": the spans and colours of " << r << "," << c;
        EXPECT_EQ(GridFault(table), QString()) << start.Name;
        EXPECT_EQ(Grid(doc), before) << start.Name;
        // No fragment anywhere may stay bold.
        for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
            for (auto f = b.begin(); !f.atEnd(); ++f)
                EXPECT_FALSE(f.fragment().charFormat().font().bold()) << start.Name << ": " << qPrintable(f.fragment().text());

        // The table commands then work on it.
        for (const char* command : {"actTableInsertRowsBelow", "actTableInsertColRight", "actTableDeleteCols",
                                    "actTableDeleteRows"}) {
            // The table commands must still keep a whole grid after the clearing.
            SelectCells(sheet, 1, 1);
            Click(command);
            Edit(sheet)->viewport()->grab();
            EXPECT_EQ(GridFault(FirstTable(doc)), QString()) << start.Name << ", " << command;
        }
        CloseAll();
    }
    // Pictures in the selection stay pictures.
    TRvfDocES* pictures = Open(Node(0, 1));
    VB_TRY_VERIFY(Edit(pictures)->isVisible());
    BackFromDialog(pictures);
    // "x", a picture, "y": the picture sits at position 1, so a cursor at 1 finds it.
    Keys(pictures, QStringLiteral("x"));
    ASSERT_TRUE(Edit(pictures)->InsertPicture(Png(30, 20)));
    Keys(pictures, QStringLiteral("y"));
    QTextCursor at(Edit(pictures)->document());
    at.setPosition(1);
    const QTextImageFormat image = RvPictureAt(at)->charFormat().toImageFormat();
    Key(pictures, Qt::Key_A, Qt::ControlModifier);
    // Clearing the formatting must not turn the picture's image format into plain text formatting.
    Key(pictures, Qt::Key_Space, Qt::ControlModifier);
    const std::optional<QTextCursor> picture = RvPictureAt(at);
    ASSERT_TRUE(picture) << "the picture is kept";
    EXPECT_EQ(picture->charFormat().toImageFormat(), image);
    CloseAll();

    // A selection of cells keeps its cells whole too.
    TRvfDocES* sheet = MakeSpannedTable(SpannedTables[3]);
    // Selects from (1,0) to (2,2), which takes in f's row span and e's colour; Ctrl+Space on these
    // cells alone must keep both.
    SelectCells(sheet, 1, 0, 2, 2);
    Key(sheet, Qt::Key_Space, Qt::ControlModifier);
    QTextTable* table = FirstTable(Edit(sheet)->document());
    EXPECT_EQ(table->cellAt(1, 2).rowSpan(), 2);
    EXPECT_EQ(table->cellAt(1, 1).format().background().color(), QColor(0xff, 0xcc, 0x00));
}

TEST_F(RichTextActions, AltEnterEditsThePictureOrTableAtTheCursor)
{
    TRvfDocES* sheet = Open(Node(0, 1));
    Keys(sheet, QStringLiteral("pic "));
    // After insertion the caret is at the picture, so Alt+Enter edits it.
    ASSERT_TRUE(Edit(sheet)->InsertPicture(Png(30, 20)));
    OnNextDialog<TRvItemPropsDlg>([](TRvItemPropsDlg* ADialog) {
        // For a picture the table group is hidden.
        EXPECT_FALSE(ADialog->findChild<QWidget*>(QStringLiteral("grpTable"))->isVisible());
        TypeInto(ADialog->findChild<QSpinBox*>(QStringLiteral("spnPicWidth")), 60);
        ClickOk(ADialog);
    });
    Key(sheet, Qt::Key_Return, Qt::AltModifier);
    BackFromDialog(sheet);
    const std::optional<QTextCursor> picture = RvPictureAt(Edit(sheet)->textCursor());
    ASSERT_TRUE(picture);
    const QTextImageFormat image = picture->charFormat().toImageFormat();
    EXPECT_EQ(image.width(), 60);
    // A height of 0 leaves the height property unset, so the picture keeps its own height.
    EXPECT_FALSE(image.hasProperty(QTextFormat::ImageHeight)) << "0 keeps the picture's own height";
    // Editing the properties must not change the text: "pic " and the object replacement character
    // of the picture.
    EXPECT_EQ(Edit(sheet)->toPlainText(), QStringLiteral("pic ") + QChar::ObjectReplacementCharacter);

    Key(sheet, Qt::Key_Return);
    // A table in a new paragraph; the caret is then in its first cell, so Alt+Enter edits the
    // table.
    Click("actInsertTable");
    OnNextDialog<TRvItemPropsDlg>([](TRvItemPropsDlg* ADialog) {
        // For a table the picture group is hidden.
        EXPECT_FALSE(ADialog->findChild<QWidget*>(QStringLiteral("grpPicture"))->isVisible());
        TypeInto(ADialog->findChild<QSpinBox*>(QStringLiteral("spnBorder")), 3);
        TypeInto(ADialog->findChild<QSpinBox*>(QStringLiteral("spnPadding")), 5);
        TypeInto(ADialog->findChild<QSpinBox*>(QStringLiteral("spnTableWidth")), 80);
        ClickOk(ADialog);
    });
    Key(sheet, Qt::Key_Return, Qt::AltModifier);
    BackFromDialog(sheet);
    const QTextTableFormat table = FirstTable(Edit(sheet)->document())->format();
    EXPECT_EQ(table.border(), 3);
    EXPECT_EQ(table.cellPadding(), 5);
    // The width box sets a percentage width.
    EXPECT_EQ(table.width(), QTextLength(QTextLength::PercentageLength, 80));

    // Cancel changes nothing; plain text has no properties to edit.
    OnNextDialog<TRvItemPropsDlg>([](TRvItemPropsDlg* ADialog) {
        // Cancel must drop the border value 9 typed here, so the border stays at 3.
        TypeInto(ADialog->findChild<QSpinBox*>(QStringLiteral("spnBorder")), 9);
        QTest::mouseClick(ADialog->findChild<QPushButton*>(QStringLiteral("btnCancel")), Qt::LeftButton);
    });
    Key(sheet, Qt::Key_Return, Qt::AltModifier);
    BackFromDialog(sheet);
    EXPECT_EQ(FirstTable(Edit(sheet)->document())->format().border(), 3);
    Edit(sheet)->moveCursor(QTextCursor::End);
    Keys(sheet, QStringLiteral("after"));
    // With the caret in plain text after the table, Item Properties is disabled.
    EXPECT_FALSE(Act("actItemProperties")->isEnabled());
}

TEST_F(RichTextActions, ParagraphColourColoursTheSelectedParagraphsAndIsStored)
{
    const qint32 node = Node(0, 1);
    TRvfDocES* sheet = Open(node);
    Keys(sheet, QStringLiteral("one"));
    Key(sheet, Qt::Key_Return);
    Keys(sheet, QStringLiteral("two"));
    Key(sheet, Qt::Key_Return);
    Keys(sheet, QStringLiteral("three"));
    QTextCursor c = Edit(sheet)->textCursor();
    c.setPosition(1);
    // Positions 1 to 5 cover "ne", the paragraph break and the "t" of "two", so two paragraphs are
    // touched in part and both get the colour.
    c.setPosition(5, QTextCursor::KeepAnchor); // "ne" to "t" of "two"
    Edit(sheet)->setTextCursor(c);
    OnNextDialog<QColorDialog>([](QColorDialog* ADialog) {
        ADialog->setCurrentColor(QColor(Qt::yellow));
        ClickOk(ADialog);
    });
    Click("actParaColor");
    // A paragraph without a background property prints "none".
    auto colours = [](QTextDocument* ADoc) {
        QStringList list;
        for (QTextBlock b = ADoc->begin(); b.isValid(); b = b.next())
            list << (b.blockFormat().hasProperty(QTextFormat::BackgroundBrush)
                         ? b.blockFormat().background().color().name()
                         : QStringLiteral("none"));
        return list;
    };
    const QStringList expected{"#ffff00", "#ffff00", "none"};
    EXPECT_EQ(colours(Edit(sheet)->document()), expected);
    // The reloaded document must show the same paragraph colours.
    EXPECT_EQ(colours(SaveAndReload(sheet, node).get()), expected);
}

TEST_F(RichTextActions, ShowSpecialCharactersFollowsTheActiveEditor)
{
    auto shown = [](TRvfDocES* ASheet) {
        // Reads the option from the document's default text option, which is where showing tabs
        // and spaces is kept.
        return Edit(ASheet)->document()->defaultTextOption().flags().testFlag(QTextOption::ShowTabsAndSpaces);
    };
    TRvfDocES* first = Open(Node(0, 1));
    EXPECT_FALSE(shown(first));
    Click("actShowSpecialChars");
    EXPECT_TRUE(Act("actShowSpecialChars")->isChecked());
    EXPECT_TRUE(shown(first));
    TRvfDocES* second = Open(Node(0, 2));
    // The setting is carried over to the editor that becomes active next.
    EXPECT_TRUE(shown(second)) << "the next active editor shows them too";
    Click("actShowSpecialChars");
    EXPECT_FALSE(shown(second));
    // Showing special characters is a view setting, so it must not mark the document modified.
    EXPECT_FALSE(second->Modified()) << "showing is no change of the document";
}

TEST_F(RichTextActions, FontDialogsChangeTheSelectedText)
{
    TRvfDocES* sheet = Open(Node(0, 1));
    Keys(sheet, QStringLiteral("small big"));
    QTextCursor c = Edit(sheet)->textCursor();
    // The caret is at the end (9); the anchor at 6 selects "big".
    c.setPosition(6, QTextCursor::KeepAnchor);
    Edit(sheet)->setTextCursor(c);
    OnNextDialog<TRvFontExDlg>([](TRvFontExDlg* ADialog) {
        QTest::mouseClick(ADialog->findChild<QCheckBox*>(QStringLiteral("chkBold")), Qt::LeftButton);
        QTest::mouseClick(ADialog->findChild<QCheckBox*>(QStringLiteral("chkOverline")), Qt::LeftButton);
        // Index 1 of the position box gives superscript, as the check below expects.
        ADialog->findChild<QComboBox*>(QStringLiteral("cmbPosition"))->setCurrentIndex(1);
        TypeInto(ADialog->findChild<QSpinBox*>(QStringLiteral("spnSize")), 17);
        TypeInto(ADialog->findChild<QSpinBox*>(QStringLiteral("spnSpacing")), 120);
        ClickOk(ADialog);
    });
    Act("actFontEx")->trigger();
    // charFormat returns the format of the character before APos, so 8 reads the "i" of "big" and
    // 3 the "a" of "small".
    auto formatAt = [&](int APos) {
        QTextCursor at(Edit(sheet)->document());
        at.setPosition(APos);
        return at.charFormat();
    };
    const QTextCharFormat big = formatAt(8);
    EXPECT_EQ(big.fontWeight(), QFont::Bold);
    EXPECT_TRUE(big.fontOverline());
    EXPECT_EQ(big.verticalAlignment(), QTextCharFormat::AlignSuperScript);
    EXPECT_EQ(big.fontPointSize(), 17);
    EXPECT_EQ(big.fontLetterSpacing(), 120);
    // "small" is outside the selection, so it must not be bold.
    EXPECT_NE(formatAt(3).fontWeight(), QFont::Bold) << "only the selection";

    OnNextDialog<QFontDialog>([](QFontDialog* ADialog) {
        // Starts from the dialog's current font and changes only the size and italic.
        QFont font = ADialog->currentFont();
        font.setPointSize(23);
        font.setItalic(true);
        ADialog->setCurrentFont(font);
        ClickOk(ADialog);
    });
    Act("actFonts")->trigger();
    EXPECT_EQ(formatAt(8).fontPointSize(), 23);
    EXPECT_TRUE(formatAt(8).fontItalic());
    EXPECT_FALSE(formatAt(3).fontItalic());
}

// The two font actions share a caption and are told apart by its ending.
TEST_F(RichTextActions, FontActionCaptionsEndWithStandardAndAdvanced)
{
    // SetMlsTextProvider returns the provider in use, kept here to be put back. The new one
    // answers two codes with fixed texts and echoes every other code.
    auto previous = SetMlsTextProvider([](const QString& ACode) {
        if (ACode == u"301\\1113")
            return QStringLiteral("(Standard)");
        if (ACode == u"301\\0034")
            return QStringLiteral("&Advanced");
        return ACode;
    });
    const QString fonts = Act("actFonts")->text(), fontEx = Act("actFontEx")->text();
    // The old provider is restored straight after the captions are read, before any check.
    SetMlsTextProvider(previous);
    EXPECT_TRUE(fonts.endsWith(QStringLiteral(" (Standard)"))) << fonts.toStdString();
    EXPECT_TRUE(fontEx.endsWith(QStringLiteral(" Advanced"))) << fontEx.toStdString();
    // Chopping " (Standard)", 11 characters, and " Advanced", 9 characters, must leave the same
    // leading caption. The "&" of "&Advanced" must not show in the caption.
    EXPECT_EQ(fonts.chopped(11), fontEx.chopped(9));
}

TEST_F(RichTextActions, PopupMenuOffersTheFieldAndNewNodeSubMenus)
{
    // The probe is registered as the message target that the menu's commands send to, and it
    // records what they send.
    TShellProbe shell;
    RegisterMsgTarget(QStringLiteral("DocNavFrame"), &shell);
    TRvfDocES* sheet = Open(Node(0, 1));
    Keys(sheet, QStringLiteral("A title"));
    Key(sheet, Qt::Key_A, Qt::ControlModifier);
    // A point 10 by 5 pixels into the viewport, in window coordinates; the click goes to the
    // window's handle, as a real click would.
    const QPoint at = Edit(sheet)->viewport()->mapTo(&FWindow, QPoint(10, 5));
    QTest::mouseClick(FWindow.windowHandle(), Qt::RightButton, Qt::NoModifier, at);
    QMenu* menu = Frame()->PopupMenu();
    VB_TRY_VERIFY(menu->isVisible());
    for (QAction* a : menu->actions())
        EXPECT_FALSE(a->isShortcutVisibleInContextMenu()) << a->objectName().toStdString();
    // The caret is in plain text, so there is no table submenu.
    EXPECT_EQ(menu->findChild<QMenu*>(QStringLiteral("mnuTable")), nullptr) << "no table here";
    QMenu* ext = menu->findChild<QMenu*>(QStringLiteral("mnuExtTextAs"));
    QMenu* cut = menu->findChild<QMenu*>(QStringLiteral("mnuCutContentAs"));
    ASSERT_TRUE(ext && cut);
    EXPECT_EQ(ext->title(), MlsText(QStringLiteral("407\\ExtTextAs")));
    EXPECT_EQ(cut->title(), MlsText(QStringLiteral("407\\CutContentAs")));
    QStringList names;
    for (QMenu* m : {ext, cut})
        for (QAction* a : m->actions()) {
            names << a->objectName();
            EXPECT_TRUE(a->shortcut().isEmpty());
        }
    // The two submenus list exactly these actions in this order, and none of them has a shortcut.
    EXPECT_EQ(names, (QStringList{"actExtToTitle", "actExtToSrc", "actExtToAuth", "actExtToRemark", "actExtToKeyword",
                                  "actExtToDigest", "actExtToTag", "actExtToPostil", "actNodeBefore", "actNodeChild",
                                  "actNodeAfter"}));
    // Copy text as... -> Title.
    QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, menu->actionGeometry(ext->menuAction()).center());
    VB_TRY_VERIFY(ext->isVisible());
    // The first action of the submenu is taken; the probe then gets "Title" and the selected text
    // "A title".
    QTest::mouseClick(ext, Qt::LeftButton, Qt::NoModifier, ext->actionGeometry(ext->actions().at(0)).center());
    VB_TRY_COMPARE(shell.ExtTextTo.size(), 1);
    EXPECT_EQ(shell.ExtTextTo[0], (QStringList{"Title", "A title"}));
    // Choosing the item closes the whole menu.
    EXPECT_FALSE(menu->isVisible());

    // A right click outside the selection first puts the caret where it
    // points: on a table cell the menu has the table actions too, wherever
    // the caret was; inside the selection the selection stays.
    Edit(sheet)->moveCursor(QTextCursor::End);
    Click("actInsertTable");
    // The new table goes after the text, and "xy" is typed into its (1,1).
    QTextTable* grid = Edit(sheet)->textCursor().currentTable();
    ASSERT_NE(grid, nullptr);
    Edit(sheet)->setTextCursor(grid->cellAt(1, 1).firstCursorPosition());
    Keys(sheet, QStringLiteral("xy"));
    // Between the first two characters from AFrom on.
    const auto pointAt = [&](int AFrom) {
        // Centre of the caret rectangle at AFrom + 1, between the first two characters from AFrom.
        QTextCursor c(Edit(sheet)->document());
        c.setPosition(AFrom + 1);
        return Edit(sheet)->viewport()->mapTo(&FWindow, Edit(sheet)->cursorRect(c).center());
    };
    // The first position of cell (1,1), where "xy" starts.
    const int cell = grid->cellAt(1, 1).firstPosition();
    const struct {
        const char* Name;
        int Caret, Anchor; // the selection before the click
        int Clicked;       // the text clicked
        bool Table;
        int CaretAfter, AnchorAfter;
    } cases[] = {
        {"cell clicked, caret before the table", 0, 0, cell, true, cell + 1, cell + 1},
        {"text clicked, caret in a cell", cell, cell, 2, false, 3, 3},
        {"cell clicked inside the selection", cell + 2, cell, cell, true, cell + 2, cell},
        {"text clicked inside the selection", 7, 0, 2, false, 7, 0},
    };
    // Example: in the first case the caret is at 0 and the click lands between "x" and "y", so the
    // caret moves to cell + 1 and the menu gains the table submenu.
    for (const auto& c : cases) {
        QTextCursor start(Edit(sheet)->document());
        start.setPosition(c.Anchor);
        start.setPosition(c.Caret, QTextCursor::KeepAnchor);
        Edit(sheet)->setTextCursor(start);
        QTest::mouseClick(FWindow.windowHandle(), Qt::RightButton, Qt::NoModifier, pointAt(c.Clicked));
        VB_TRY_VERIFY(menu->isVisible());
        // The table submenu must be there exactly when the caret ends up in a cell.
        QMenu* table = menu->findChild<QMenu*>(QStringLiteral("mnuTable"));
        EXPECT_EQ(table != nullptr, c.Table) << c.Name;
        if (table)
            EXPECT_TRUE(table->actions().contains(Act("actTableInsertRowsBelow"))) << c.Name;
        EXPECT_EQ(Edit(sheet)->textCursor().position(), c.CaretAfter) << c.Name;
        EXPECT_EQ(Edit(sheet)->textCursor().anchor(), c.AnchorAfter) << c.Name;
        // The menu is closed before the next case.
        menu->close();
        VB_TRY_VERIFY(!menu->isVisible());
    }
    // The probe is a local object, so its registration is removed before it goes away.
    UnregisterMsgTarget(QStringLiteral("DocNavFrame"));
}

TEST_F(RichTextActions, PasteSpecialTakesTheChosenClipboardForm)
{
    TRvfDocES* from = Open(Node(0, 1));
    Key(from, Qt::Key_B, Qt::ControlModifier);
    Keys(from, QStringLiteral("bold"));
    Key(from, Qt::Key_A, Qt::ControlModifier);
    // Bold "bold" is copied to the clipboard; each case pastes it into another sheet.
    Key(from, Qt::Key_C, Qt::ControlModifier);
    const struct {
        const char* Form;
        bool Bold;
    } cases[] = {{"301\\0193", false}, {"301\\0190", true}, {"301\\0191", true}};
    for (const auto& c : cases) {
        TRvfDocES* to = Open(Node(0, 2));
        QStringList offered;
        OnNextDialog<QInputDialog>([&](QInputDialog* ADialog) {
            offered = ADialog->comboBoxItems();
            // Picks the form by its shown text, found in the offered list.
            ADialog->findChild<QComboBox*>()->setCurrentIndex(offered.indexOf(MlsText(QLatin1String(c.Form))));
            ClickOk(ADialog);
        });
        Click("actPasteSpecial");
        // The dialog must offer all three forms in this fixed order.
        EXPECT_EQ(offered, (QStringList{MlsText(QStringLiteral("301\\0190")), MlsText(QStringLiteral("301\\0191")),
                                        MlsText(QStringLiteral("301\\0193"))}));
        EXPECT_EQ(Edit(to)->toPlainText(), QStringLiteral("bold")) << c.Form;
        QTextCursor at(Edit(to)->document());
        // Position 2 reads the format of the character before it, inside "bold".
        at.setPosition(2);
        EXPECT_EQ(at.charFormat().fontWeight() >= QFont::Bold, c.Bold) << c.Form;
        CloseAll();
    }
}

TEST_F(RichTextActions, TypedAddressesBecomeLinksWhenTheWordCloses)
{
    const struct {
        const char* Typed;
        Qt::Key Closer;
        // An empty string means no link at all.
        const char* Links; // "text>target" of each link, ";"-joined
    } cases[] = {
        {"see https://example.org/a?b=1", Qt::Key_Space, "https://example.org/a?b=1>https://example.org/a?b=1"},
        {"www.example.org", Qt::Key_Comma, "www.example.org>http://www.example.org"},
        {"mailto:ann@example.org", Qt::Key_Semicolon, "mailto:ann@example.org>mailto:ann@example.org"},
        {"end at https://example.org/x.", Qt::Key_Return, "https://example.org/x>https://example.org/x"},
        {"tab ftp://example.org/f", Qt::Key_Tab, "ftp://example.org/f>ftp://example.org/f"},
        {"no example.org here", Qt::Key_Space, ""},
        {"not www.", Qt::Key_Space, ""},
    };
    for (const auto& c : cases) {
        TRvfDocES* sheet = Open(Node(0, 1));
        // Each address is typed, then a key that closes the word, then "after".
        Keys(sheet, QString::fromUtf8(c.Typed));
        Key(sheet, c.Closer);
        Keys(sheet, QStringLiteral("after"));
        QStringList links;
        for (QTextBlock b = Edit(sheet)->document()->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it)
                if (it.fragment().charFormat().isAnchor())
                    links << it.fragment().text() + u'>' + it.fragment().charFormat().anchorHref();
        EXPECT_EQ(links.join(u';'), QString::fromUtf8(c.Links)) << c.Typed;
        // The closing key must not swallow the text typed after it.
        EXPECT_TRUE(Edit(sheet)->toPlainText().endsWith(QStringLiteral("after"))) << c.Typed;
        CloseAll();
    }
}

// Every text code the rich-text editor shows (captions, hints, dialog
// texts, messages) has an English and a Chinese text in the shipped rows.
TEST(RichTextTexts, EveryCodeOfTheEditorHasEnglishAndChineseText)
{
    const QString source = QStringLiteral(VB_SOURCE_DIR);
    QHash<QString, QStringList> rows;
    // Reads every messages*.tsv. Rows with exactly five tab-separated fields are kept, keyed by
    // field 0, a backslash and field 1, with fields 3 and 4 as the two texts; a later file's row
    // replaces an earlier one with the same key.
    QDirIterator tsv(source + QStringLiteral("/resources/comres/text"), {QStringLiteral("messages*.tsv")});
    while (tsv.hasNext())
        for (const QString& line : QString::fromUtf8(ReadWholeFile(tsv.next())).split(u'\n')) {
            const QStringList f = line.split(u'\t');
            if (f.size() == 5)
                rows.insert(f[0] + u'\\' + f[1], {f[3], f[4]});
        }
    // "301\\0100" in C++ sources, 301\0100 in forms.
    const QRegularExpression inCode(QStringLiteral(R"RX("(\d{1,3})\\\\(\w+)")RX"));
    // In C++ sources the code is quoted with two backslashes; in .ui forms it stands between > and
    // < with one.
    const QRegularExpression inForm(QStringLiteral(R"RX(>(\d{1,3})\\(\w+)<)RX"));
    QDirIterator files(source + QStringLiteral("/editor/richtext"), QDirIterator::Subdirectories);
    int codes = 0;
    while (files.hasNext()) {
        const QString file = files.next();
        const bool form = file.endsWith(QStringLiteral(".ui"));
        // Only .cpp and .ui files are scanned.
        if (!form && !file.endsWith(QStringLiteral(".cpp")))
            continue;
        const QString text = QString::fromUtf8(ReadWholeFile(file));
        for (const auto& m : (form ? inForm : inCode).globalMatch(text)) {
            const QString code = m.captured(1) + u'\\' + m.captured(2);
            ++codes;
            // A code without a row gives an empty list, so the size check fails for it.
            const QStringList texts = rows.value(code);
            EXPECT_EQ(texts.size(), 2) << code.toStdString() << " in " << file.toStdString();
            if (texts.size() == 2) {
                EXPECT_TRUE(!texts[0].isEmpty() && !texts[1].isEmpty()) << code.toStdString();
            }
        }
    }
    // A scan that found nothing would pass trivially, so at least one code must have been found.
    EXPECT_GT(codes, 0) << "the scan found the editor's codes";
}

} // namespace

TEST_F(RichTextActions, EveryToolBarButtonShowsAPictureWithItsCaptionAsTooltip)
{
    Open(Node(0, 1));
    int buttons = 0;
    // Every tool bar must show its buttons as pictures only.
    for (QToolBar* bar : Frame()->findChildren<QToolBar*>()) {
        EXPECT_EQ(bar->toolButtonStyle(), Qt::ToolButtonIconOnly) << bar->objectName().toStdString();
        for (QAction* action : bar->actions()) {
            // Actions shown by some other widget, or separators, are skipped; only tool buttons
            // are counted.
            auto* button = qobject_cast<QToolButton*>(bar->widgetForAction(action));
            if (action->isSeparator() || !button)
                continue;
            ++buttons;
            const std::string name = action->objectName().toStdString();
            EXPECT_FALSE(action->icon().isNull()) << name;
            // The button's icon must give a real 16-pixel pixmap, not only a non-null icon.
            EXPECT_FALSE(button->icon().pixmap(16).isNull()) << name;
            EXPECT_FALSE(button->toolTip().isEmpty()) << name;
        }
    }
    // A lower bound on the buttons found, so the checks above were actually run.
    EXPECT_GE(buttons, 45);
    // Different commands, different pictures.
    EXPECT_NE(Act("actAlignLeft")->icon().cacheKey(), Act("actAlignRight")->icon().cacheKey());
    // Distinct icons have distinct cache keys, so the paired commands must not share a picture.
    EXPECT_NE(Act("actTableInsertRowsAbove")->icon().cacheKey(), Act("actTableInsertRowsBelow")->icon().cacheKey());
}
