// A rich-text document copied as values and built again: documents made by
// long runs of random edits, of the kinds a person and the program make,
// come back equal, on the test's thread and on another one, and a change
// to the built document shows in the comparison.

#include <gtest/gtest.h>

#include <QMutex>
#include <QMutexLocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <QThread>
#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <random>

#include "editor/richtext/tsRvDocCopy.h"
#include "support/TestSupport.h"

namespace {

// ---------------------------------------------------------------- structure

void CollectFrames(QTextFrame* AFrame, QList<QTextFrame*>& AFrames)
{
    // Walks the frame tree depth first, appending each child before descending into it. The result
    // is in pre-order: siblings keep the order childFrames gives, and every frame comes right
    // before the frames nested inside it. Tables are included because a QTextTable is a
    // QTextFrame.
    for (QTextFrame* child : AFrame->childFrames()) {
        AFrames.append(child);
        CollectFrames(child, AFrames);
    }
}

// Every frame below the root, tables included, outer ones first.
QList<QTextFrame*> Frames(const QTextDocument& ADoc)
{
    // The root frame itself is never added, so a document without frames or tables yields an empty
    // list.
    QList<QTextFrame*> frames;
    CollectFrames(ADoc.rootFrame(), frames);
    return frames;
}

// Keeps Frames' order, so a table always comes before the tables nested in its cells.
QList<QTextTable*> Tables(const QTextDocument& ADoc)
{
    QList<QTextTable*> tables;
    for (QTextFrame* frame : Frames(ADoc))
        if (auto* table = qobject_cast<QTextTable*>(frame))
            tables.append(table);
    return tables;
}

// Visits every block in document order, including blocks inside table cells and frames. A list
// owns several blocks, so contains() drops the repeats. Each list therefore appears once, ordered
// by the position of its first item met in this walk.
QList<QTextList*> Lists(const QTextDocument& ADoc)
{
    QList<QTextList*> lists;
    for (QTextBlock b = ADoc.begin(); b.isValid(); b = b.next())
        if (QTextList* list = b.textList(); list && !lists.contains(list))
            lists.append(list);
    return lists;
}

// ------------------------------------------------------------- the editor

// The rich HTML some documents start from before their random edits.
const char* const RichHtml[] = {
    R"(<html><head><title>Rich one</title></head><body bgcolor="#fafaf0">
<h1 align="center">Heading <i>one</i></h1>
<p style="margin-left:20px; text-indent:12px">Para with <b>bold</b>, <a href="http://example.com/x?a=1&amp;b=2">a link</a>,
<span style="color:#c00000; background-color:#ffff00">colour</span>, x<sup>2</sup> and H<sub>2</sub>O.</p>
<ul><li>one<ul><li>nested a</li><li>nested b<ol type="i"><li>deep</li><li>deeper</li></ol></li></ul></li><li>two</li></ul>
<table border="1" cellpadding="4" cellspacing="0" width="80%" align="center">
<thead><tr><th colspan="2">Head</th><th>H3</th></tr></thead>
<tr><td rowspan="2" bgcolor="#eeeeff">spans two rows</td><td>b</td><td valign="bottom">c</td></tr>
<tr><td colspan="2">wide <table border="1"><tr><td>inner</td><td>table</td></tr></table></td></tr>
</table>
<pre>code   line
  second	tabbed</pre>
<hr/>
<p><img src="pic1.png" width="32" height="20"/> after an image <img src="pic2.png"/></p>
<blockquote>quoted text</blockquote>
<h3>Third level</h3><p style="page-break-before:always">new page</p>
</body></html>)",
    R"(<html><body style="font-family:Serif; font-size:11pt">
<h2>Lists</h2>
<ol><li>first<ol type="a"><li>alpha</li><li>beta<ul type="square"><li>sq</li></ul></li></ol></li><li>second</li></ol>
<p>between<br/>with a line break<br/>and another</p>
<ul type="circle"><li>c1</li><li>c2</li></ul>
<table border="2" cellspacing="3" style="border-collapse:collapse">
<tr><td colspan="3" align="center">top</td></tr>
<tr><td rowspan="3">left</td><td>1</td><td>2</td></tr>
<tr><td colspan="2" rowspan="2" style="background-color:#ddffdd; vertical-align:middle">merged block</td></tr>
<tr></tr>
</table>
<h4>Fourth</h4><p align="justify">Justified paragraph text that goes on for a while.</p>
<p align="right"><span style="font-weight:600; text-decoration:underline">right</span> <img src="pic3.png" width="50"/></p>
</body></html>)",
    R"(<html><body>
<h5>Pre and rules</h5>
<pre style="background-color:#eeeeee">  int x = 1;
  return x &lt;&lt; 2;</pre>
<hr/><hr width="50%"/>
<table width="100%"><tr><td width="30%">a</td><td width="70%"><ul><li>in cell</li><li>two</li></ul></td></tr>
<tr><td><h6>head in cell</h6></td><td><img src="pic4.png" height="12"/></td></tr></table>
<p style="margin-top:30px; margin-bottom:5px; line-height:150%">spaced lines</p>
<p><a name="target"></a>anchored <a href="#target">back</a></p>
</body></html>)",
};

// Pieces of markup that InsertHtml puts at a cursor or over a selection. The index is drawn
// uniformly and logged as "#n".
const char* const HtmlSnippets[] = {
    "<h2>Inserted heading</h2>",
    "<ul><li>a</li><li>b</li></ul>",
    "<ol><li>x<ol><li>y</li></ol></li></ol>",
    "<table border=\"1\"><tr><td>1</td><td>2</td></tr><tr><td>3</td><td>4</td></tr></table>",
    "<table><tr><td colspan=\"2\">wide</td></tr><tr><td>a</td><td rowspan=\"2\">b</td></tr><tr><td>c</td></tr></table>",
    "line<br/>break<br/>again",
    "<pre>  pre\n   text</pre>",
    "<hr/>",
    "<b>bold</b> and <i>italic</i> and <u>under</u>",
    "<a href=\"http://example.org/\">a link</a>",
    "<img src=\"pic5.png\" width=\"10\"/>",
    "<p align=\"right\">right</p><p>left</p>",
    "<h4>h4</h4><p>after</p>",
    "<span style=\"color:#008000; font-size:14pt\">green</span>",
};

// Text joins one to four of these words with no separator, so any spaces come only from the
// entries. The entries include tabs, line breaks, markup characters and a character outside the
// Basic Multilingual Plane, which is stored as a surrogate pair; Position depends on that last
// case.
const char* const Words[] = {
    "Hello", "world", " ", "  ", "Grüße", "世界", "текст", "\t", "a", "&", "<tag>",
    "\"quoted\"", "line\nbreak", "soft\u2028line", "nb\u00a0sp", "😀 emoji", "x", "1234",
};

// A document built by seeded random edits. The count of steps is drawn
// first, so the same seed with a smaller limit gives the same first steps:
// a fault found after many steps can be narrowed to the step that makes it.
class TRandomEditor {
public:
    // Every random draw comes from FRng. The same seed on an equal starting document therefore
    // replays the same edits. The editor keeps only a reference, so ADoc must outlive it.
    TRandomEditor(QTextDocument& ADoc, std::uint32_t ASeed) : FDoc(ADoc), FRng(ASeed) {}

    // Makes the document; AStepLimit cuts the run short.
    void Make(int AStepLimit = -1)
    {
        // Example: with steps drawn as 80, AStepLimit 5 runs 5 steps, AStepLimit 200 runs 80, and
        // AStepLimit 0 leaves only the optional setHtml and settings draws.
        const int steps = Int(30, 150);
        // The draw of which page to load happens only on this branch. The two branches therefore
        // consume different amounts of the random stream.
        if (Chance(15)) {
            const int which = Int(0, std::size(RichHtml) - 1);
            FDoc.setHtml(QString::fromUtf8(RichHtml[which]));
            Note(QStringLiteral("setHtml #%1").arg(which));
        }
        if (Chance(20))
            SetDocumentSettings();
        for (int i = 0; i < steps && (AStepLimit < 0 || i < AStepLimit); ++i)
            Step();
    }

    // Once a table has lost its cells' spans the document stays as it is:
    // Qt 6.4 writes out of bounds when such a table is edited further.
    void Step()
    {
        // Once FBroken is set, every later call returns here without drawing, including the extra
        // step RebuildFault runs as its later edit. FBroken can therefore never return to false.
        if (FBroken)
            return;
        using TOp = void (TRandomEditor::*)();
        // Pairs an edit with its relative weight; the chance of an edit is its weight over the
        // table's total.
        struct TWeighted {
            int Weight;
            TOp Op;
        };
        // Built once for all editors. The weights add up to 83, so InsertText is chosen with a
        // chance of 14 in 83 and each weight-1 entry with 1 in 83.
        static const TWeighted ops[] = {
            {14, &TRandomEditor::InsertText},
            {8, &TRandomEditor::InsertBlock},
            {3, &TRandomEditor::InsertImage},
            {4, &TRandomEditor::InsertList},
            {2, &TRandomEditor::NestList},
            {2, &TRandomEditor::AddToList},
            {2, &TRandomEditor::RemoveFromList},
            {1, &TRandomEditor::ChangeListFormat},
            {3, &TRandomEditor::InsertTable},
            {5, &TRandomEditor::TypeInCell},
            {3, &TRandomEditor::MergeCells},
            {2, &TRandomEditor::SplitCell},
            {3, &TRandomEditor::ChangeRowsAndColumns},
            {3, &TRandomEditor::SetCellFormat},
            {1, &TRandomEditor::ChangeTableFormat},
            {2, &TRandomEditor::NestTable},
            {2, &TRandomEditor::InsertFrame},
            {1, &TRandomEditor::NestFrame},
            {1, &TRandomEditor::ChangeFrameFormat},
            {10, &TRandomEditor::Format},
            {4, &TRandomEditor::RemoveSelection},
            {2, &TRandomEditor::DeleteKeys},
            {2, &TRandomEditor::InsertFragment},
            {3, &TRandomEditor::InsertHtml},
        };
        int total = 0;
        for (const TWeighted& op : ops)
            total += op.Weight;
        // Walks cumulative ranges by subtracting weights. A pick of 0 to 13 runs InsertText, 14 to
        // 21 runs InsertBlock, 22 to 24 runs InsertImage, and 82 lands on InsertHtml, the last
        // entry.
        int pick = Int(0, total - 1);
        for (const TWeighted& op : ops) {
            if (pick < op.Weight) {
                (this->*op.Op)();
                // Every table is checked after every edit, not only the one just touched. An edit
                // anywhere, such as a format set over a selection, can strip spans from any table
                // it covers.
                const QList<QTextTable*> tables = Tables(FDoc);
                FBroken = std::any_of(tables.begin(), tables.end(), [](QTextTable* ATable) { return !Sound(ATable); });
                return;
            }
            pick -= op.Weight;
        }
    }

    // One entry per logged edit, in the order made; the narrowing test prints it so a run can be
    // replayed by hand.
    const QStringList& Log() const { return FLog; }
    // Whether a table has lost its cells' spans.
    bool Broken() const { return FBroken; }

private:
    QTextDocument& FDoc;
    std::mt19937 FRng;
    QStringList FLog;
    bool FBroken = false;

    // Both bounds are inclusive, and ALo must not exceed AHi. Callers that draw an index into a
    // list return early when the list is empty. A document always has at least one block, so
    // Block's range is never empty.
    int Int(int ALo, int AHi) { return std::uniform_int_distribution<int>(ALo, AHi)(FRng); }
    // Example: Chance(15) is true for draws 0 to 14, which is 15 of the 100 equally likely values.
    bool Chance(int APercent) { return Int(0, 99) < APercent; }
    // Draws one of the N entries uniformly.
    template <class T, std::size_t N>
    const T& Pick(const T (&AItems)[N])
    {
        return AItems[Int(0, N - 1)];
    }
    void Note(const QString& AText) { FLog.append(AText); }

    QColor Colour() { return QColor(Int(0, 255), Int(0, 255), Int(0, 255)); }

    // Draws a word count of one to four, then picks each word independently, so repeats are
    // possible.
    QString Text()
    {
        QString text;
        for (int i = Int(1, 4); i > 0; --i)
            text += QString::fromUtf8(Pick(Words));
        return text;
    }

    // Any block in the document may come back, including paragraphs inside table cells, frames and
    // list items.
    QTextBlock Block() { return FDoc.findBlockByNumber(Int(0, FDoc.blockCount() - 1)); }

    // A position a cursor can stand on: inside a paragraph, never between
    // the halves of a surrogate pair.
    int Position(const QTextBlock& ABlock)
    {
        // A block's length counts its separator, so the offset can reach the spot just after the
        // last character. Example: a block at 10 holding "abc" has length 4 and gives 10 to 13. An
        // empty block has length 1 and always gives its own position.
        int pos = ABlock.position() + Int(0, ABlock.length() - 1);
        // characterAt gives the character after the position. If that character is a low
        // surrogate, the position lies inside a pair, so it steps back onto the high surrogate.
        // The pos > position() test keeps the step inside the block.
        if (pos > ABlock.position() && FDoc.characterAt(pos).isLowSurrogate())
            --pos;
        return pos;
    }

    QTextCursor Cursor()
    {
        // A cursor without a selection, at a random position.
        QTextCursor c(&FDoc);
        c.setPosition(Position(Block()));
        return c;
    }

    // Mostly short selections near each other, sometimes across much of the
    // document (and then across tables and frames).
    QTextCursor Selection()
    {
        // The anchor comes from Cursor. The moving end may lie before it, so the selection can run
        // backward and Describe then prints the larger number first.
        QTextCursor c = Cursor();
        QTextBlock end;
        if (Chance(25)) {
            end = Block();
        } else {
            // Example: from block 0 a draw of -2 clamps to block 0; in a five-block document, from
            // block 4 a draw of +2 clamps to block 4.
            const int n = std::clamp(c.blockNumber() + Int(-2, 2), 0, FDoc.blockCount() - 1);
            end = FDoc.findBlockByNumber(n);
        }
        c.setPosition(Position(end), QTextCursor::KeepAnchor);
        return c;
    }

    // InsertText and TypeInCell call this after inserting, so their log shows the position after
    // the new text. The other steps log before they edit.
    QString Describe(const QTextCursor& ACursor) const
    {
        return ACursor.hasSelection() ? QStringLiteral("%1..%2").arg(ACursor.anchor()).arg(ACursor.position())
                                      : QString::number(ACursor.position());
    }

    // Sets zero to four properties, and a later draw of the same case overwrites an earlier one.
    // With zero draws the format is empty, so a setCharFormat with it clears formatting.
    QTextCharFormat CharFormat()
    {
        QTextCharFormat f;
        for (int i = Int(0, 4); i > 0; --i) {
            switch (Int(0, 15)) {
            case 0: f.setFontWeight(Chance(75) ? QFont::Bold : QFont::Light); break;
            case 1: f.setFontItalic(Chance(80)); break;
            case 2:
                if (Chance(50)) {
                    f.setFontUnderline(true);
                } else {
                    // The other half of this case gives a wavy underline with its own colour
                    // instead of the plain underline flag.
                    f.setUnderlineStyle(QTextCharFormat::WaveUnderline);
                    f.setUnderlineColor(Colour());
                }
                break;
            case 3: f.setForeground(Colour()); break;
            case 4: f.setBackground(Colour()); break;
            case 5: {
                static const char* const families[] = {"Serif", "Sans", "Monospace", "DejaVu Sans", "Courier New"};
                f.setFontFamilies({QString::fromLatin1(Pick(families))});
                break;
            }
            case 6: {
                static const qreal sizes[] = {8, 9.5, 12, 18, 24};
                f.setFontPointSize(Pick(sizes));
                break;
            }
            // Makes the run a link to one of ten numbered targets; 30% of them also carry an
            // anchor name.
            case 7:
                f.setAnchor(true);
                f.setAnchorHref(QStringLiteral("http://example.com/p%1").arg(Int(0, 9)));
                if (Chance(30))
                    f.setAnchorNames({QStringLiteral("name%1").arg(Int(0, 9))});
                break;
            case 8: {
                static const QTextCharFormat::VerticalAlignment aligns[] = {
                    QTextCharFormat::AlignSuperScript, QTextCharFormat::AlignSubScript, QTextCharFormat::AlignMiddle,
                    QTextCharFormat::AlignNormal};
                f.setVerticalAlignment(Pick(aligns));
                break;
            }
            case 9: f.setFontStrikeOut(true); break;
            case 10: f.setFontCapitalization(Chance(50) ? QFont::SmallCaps : QFont::AllUppercase); break;
            case 11: f.setFontLetterSpacing(Int(90, 150)); break;
            case 12: f.setFontOverline(true); break;
            // Pixel size is set through the raw property, so a format can hold both a pixel size
            // and a point size from case 6.
            case 13: f.setProperty(QTextFormat::FontPixelSize, Int(10, 30)); break;
            case 14: f.setFontWordSpacing(Int(1, 6)); break;
            case 15: f.setFontFixedPitch(true); break;
            }
        }
        return f;
    }

    // Like CharFormat: zero to four draws, last one wins. Cases 8 and 13 both set the heading
    // level, and 13 sets it to 0.
    QTextBlockFormat BlockFormat()
    {
        QTextBlockFormat f;
        for (int i = Int(0, 4); i > 0; --i) {
            switch (Int(0, 13)) {
            case 0: {
                static const Qt::Alignment aligns[] = {Qt::AlignLeft, Qt::AlignRight, Qt::AlignHCenter,
                                                       Qt::AlignJustify, Qt::AlignLeft | Qt::AlignAbsolute};
                f.setAlignment(Pick(aligns));
                break;
            }
            case 1:
                f.setTopMargin(Int(0, 20));
                f.setBottomMargin(Int(0, 20));
                break;
            case 2:
                f.setLeftMargin(Int(0, 40));
                f.setRightMargin(Int(0, 40));
                break;
            case 3: f.setIndent(Int(0, 3)); break;
            case 4: f.setTextIndent(Int(-10, 30)); break;
            case 5: {
                static const QTextBlockFormat::LineHeightTypes types[] = {
                    QTextBlockFormat::ProportionalHeight, QTextBlockFormat::FixedHeight,
                    QTextBlockFormat::MinimumHeight, QTextBlockFormat::LineDistanceHeight};
                const auto type = Pick(types);
                // Proportional heights are percentages, so they get 80 to 200. The other types
                // take a pixel amount of 2 to 30.
                f.setLineHeight(type == QTextBlockFormat::ProportionalHeight ? Int(80, 200) : Int(2, 30), type);
                break;
            }
            case 6: {
                QList<QTextOption::Tab> tabs;
                for (int t = Int(1, 3); t > 0; --t)
                    tabs.append(QTextOption::Tab(Int(10, 400), Chance(50) ? QTextOption::LeftTab : QTextOption::RightTab));
                f.setTabPositions(tabs);
                break;
            }
            case 7:
                f.setPageBreakPolicy(Chance(50) ? QTextFormat::PageBreak_AlwaysBefore
                                                : QTextFormat::PageBreak_AlwaysAfter);
                break;
            case 8: f.setHeadingLevel(Int(1, 6)); break;
            case 9: f.setNonBreakableLines(true); break;
            case 10: f.setBackground(Colour()); break;
            case 11:
                // A marker turns the paragraph into a checklist item, checked or not.
                f.setMarker(Chance(50) ? QTextBlockFormat::MarkerType::Checked
                                       : QTextBlockFormat::MarkerType::Unchecked);
                break;
            case 12: f.setLayoutDirection(Qt::RightToLeft); break;
            case 13: f.setHeadingLevel(0); break;
            }
        }
        return f;
    }

    // A positive AIndent is taken as the indent; otherwise it is drawn from 1 to 3. Example:
    // NestList under a list of indent 2 passes 3.
    QTextListFormat ListFormat(int AIndent = 0)
    {
        static const QTextListFormat::Style styles[] = {
            QTextListFormat::ListDisc,       QTextListFormat::ListCircle,     QTextListFormat::ListSquare,
            QTextListFormat::ListDecimal,    QTextListFormat::ListLowerAlpha, QTextListFormat::ListUpperAlpha,
            QTextListFormat::ListLowerRoman, QTextListFormat::ListUpperRoman};
        QTextListFormat f;
        f.setStyle(Pick(styles));
        f.setIndent(AIndent > 0 ? AIndent : Int(1, 3));
        if (Chance(15)) {
            f.setNumberPrefix(QStringLiteral("("));
            f.setNumberSuffix(QStringLiteral(")"));
        }
        return f;
    }

    // Each property is drawn independently, so a table may get none of them and keep the default
    // format.
    QTextTableFormat TableFormat()
    {
        QTextTableFormat f;
        if (Chance(60))
            f.setBorder(Int(0, 3));
        if (Chance(30))
            f.setBorderStyle(Chance(50) ? QTextFrameFormat::BorderStyle_Dashed : QTextFrameFormat::BorderStyle_Solid);
        if (Chance(30))
            f.setBorderBrush(Colour());
        if (Chance(50))
            f.setCellPadding(Int(0, 8));
        if (Chance(50))
            f.setCellSpacing(Int(0, 6));
        if (Chance(30))
            f.setHeaderRowCount(Int(1, 2));
        if (Chance(30))
            f.setAlignment(Chance(50) ? Qt::AlignHCenter : Qt::AlignRight);
        if (Chance(30))
            f.setWidth(QTextLength(QTextLength::PercentageLength, Int(30, 100)));
        if (Chance(20))
            f.setBackground(Colour());
        if (Chance(20))
            f.setBorderCollapse(true);
        return f;
    }

    // Adds exactly AColumns width constraints, each fixed, a percentage or a default QTextLength.
    // Callers pass the table's own column count: InsertTable and NestTable pass the count they
    // create, and ChangeTableFormat passes columns().
    QTextTableFormat TableFormat(int AColumns)
    {
        QTextTableFormat f = TableFormat();
        if (Chance(35)) {
            QList<QTextLength> widths;
            for (int i = 0; i < AColumns; ++i) {
                switch (Int(0, 2)) {
                case 0: widths.append(QTextLength(QTextLength::FixedLength, Int(20, 200))); break;
                case 1: widths.append(QTextLength(QTextLength::PercentageLength, Int(5, 50))); break;
                case 2: widths.append(QTextLength()); break;
                }
            }
            f.setColumnWidthConstraints(widths);
        }
        return f;
    }

    // Properties are independent draws; a shared padding may come with an extra left padding that
    // overrides its left side.
    QTextTableCellFormat CellFormat()
    {
        QTextTableCellFormat f;
        if (Chance(60))
            f.setBackground(Colour());
        if (Chance(40))
            f.setPadding(Int(0, 10));
        if (Chance(20))
            f.setLeftPadding(Int(0, 10));
        if (Chance(40)) {
            static const QTextCharFormat::VerticalAlignment aligns[] = {
                QTextCharFormat::AlignTop, QTextCharFormat::AlignMiddle, QTextCharFormat::AlignBottom};
            f.setVerticalAlignment(Pick(aligns));
        }
        if (Chance(20)) {
            f.setBorder(Int(1, 3));
            f.setBorderBrush(Colour());
        }
        return f;
    }

    // Floating positions here give frames the float that PictureWithObjectNumber looks for.
    QTextFrameFormat FrameFormat()
    {
        QTextFrameFormat f;
        if (Chance(60))
            f.setBorder(Int(1, 4));
        if (Chance(30))
            f.setBorderBrush(Colour());
        if (Chance(30))
            f.setBorderStyle(Chance(50) ? QTextFrameFormat::BorderStyle_Dotted : QTextFrameFormat::BorderStyle_Double);
        if (Chance(30)) {
            static const QTextFrameFormat::Position positions[] = {QTextFrameFormat::FloatLeft,
                                                                    QTextFrameFormat::FloatRight,
                                                                    QTextFrameFormat::InFlow};
            f.setPosition(Pick(positions));
        }
        if (Chance(40))
            f.setMargin(Int(0, 12));
        if (Chance(30))
            f.setPadding(Int(0, 8));
        if (Chance(40))
            f.setWidth(Chance(50) ? QTextLength(QTextLength::FixedLength, Int(50, 400))
                                  : QTextLength(QTextLength::PercentageLength, Int(20, 90)));
        if (Chance(20))
            f.setBackground(Colour());
        return f;
    }

    // Returns nullptr when the document holds no table; every table step returns early then.
    QTextTable* SomeTable()
    {
        const QList<QTextTable*> tables = Tables(FDoc);
        return tables.isEmpty() ? nullptr : tables[Int(0, tables.size() - 1)];
    }

    // Whether ATable's cells cover its grid. A setCharFormat over a whole
    // table takes the spans off its cells and leaves holes.
    static bool Sound(QTextTable* ATable)
    {
        // For each grid position, the covering cell must be valid and must reach that position.
        // Example: a cell at column 0 with column span 2 covers (0,1) because 1 < 0 + 2. If its
        // span has dropped to 1, then 1 >= 1 and the table is unsound.
        for (int r = 0; r < ATable->rows(); ++r) {
            for (int c = 0; c < ATable->columns(); ++c) {
                const QTextTableCell cell = ATable->cellAt(r, c);
                if (cell.row() < 0 || r >= cell.row() + cell.rowSpan() || c >= cell.column() + cell.columnSpan())
                    return false;
            }
        }
        return true;
    }

    QTextList* SomeList()
    {
        const QList<QTextList*> lists = Lists(FDoc);
        return lists.isEmpty() ? nullptr : lists[Int(0, lists.size() - 1)];
    }

    // Draws a grid position, not a cell. A merged cell is found through every position it covers,
    // so a 2x2 cell is four times as likely as a plain one.
    QTextTableCell SomeCell(QTextTable* ATable)
    {
        return ATable->cellAt(Int(0, ATable->rows() - 1), Int(0, ATable->columns() - 1));
    }

    // --------------------------------------------------------------- steps

    void InsertText()
    {
        // The formatted branch merges a random format into the one at the cursor, so properties
        // already there stay unless the new format overrides them.
        QTextCursor c = Cursor();
        const QString text = Text();
        if (Chance(50)) {
            QTextCharFormat f = c.charFormat();
            f.merge(CharFormat());
            c.insertText(text, f);
            Note(QStringLiteral("insertText(formatted) at %1").arg(Describe(c)));
        } else {
            c.insertText(text);
            Note(QStringLiteral("insertText at %1").arg(Describe(c)));
        }
    }

    // Logged before inserting, so the number is where the paragraph break goes. The later text
    // lands in the new paragraph because the cursor moves past the break.
    void InsertBlock()
    {
        QTextCursor c = Cursor();
        Note(QStringLiteral("insertBlock at %1").arg(Describe(c)));
        if (Chance(60))
            c.insertBlock(BlockFormat(), CharFormat());
        else
            c.insertBlock();
        if (Chance(60))
            c.insertText(Text());
    }

    // Only the image's name and optional sizes are set. Names run from pic1.png to pic5.png.
    void InsertImage()
    {
        QTextCursor c = Cursor();
        QTextImageFormat f;
        f.setName(QStringLiteral("pic%1.png").arg(Int(1, 5)));
        if (Chance(40))
            f.setWidth(Int(8, 200));
        if (Chance(30))
            f.setHeight(Int(8, 200));
        if (Chance(15))
            f.setVerticalAlignment(QTextCharFormat::AlignMiddle);
        Note(QStringLiteral("insertImage at %1").arg(Describe(c)));
        c.insertImage(f);
    }

    // Afterwards zero to three items are added. Each gets text, then a new paragraph that carries
    // over the current block format and so stays in the list.
    void InsertList()
    {
        QTextCursor c = Cursor();
        // insertList starts a new paragraph, createList makes the current one
        // the list's first item.
        if (Chance(50)) {
            Note(QStringLiteral("insertList at %1").arg(Describe(c)));
            c.insertList(ListFormat());
        } else {
            Note(QStringLiteral("createList at %1").arg(Describe(c)));
            c.createList(ListFormat());
        }
        for (int i = Int(0, 3); i > 0; --i) {
            c.insertText(Text());
            c.insertBlock();
        }
    }

    // A sub-list under an item, as the editor's indent does.
    void NestList()
    {
        // The cursor goes to the end of a random item. A new paragraph there becomes the first
        // item of a list one level deeper.
        QTextList* list = SomeList();
        if (!list)
            return;
        QTextCursor c(list->item(Int(0, list->count() - 1)));
        c.movePosition(QTextCursor::EndOfBlock);
        Note(QStringLiteral("nested list after %1").arg(Describe(c)));
        c.insertBlock();
        c.createList(ListFormat(list->format().indent() + 1));
        c.insertText(Text());
        if (Chance(50)) {
            c.insertBlock();
            c.insertText(Text());
        }
    }

    // The chosen block can be anywhere: already in this list, in another list, in a table cell or
    // in a frame.
    void AddToList()
    {
        QTextList* list = SomeList();
        if (!list)
            return;
        const QTextBlock b = Block();
        Note(QStringLiteral("list add block %1").arg(b.blockNumber()));
        list->add(b);
    }

    // As the editor does when a person takes an item out of its list.
    void RemoveFromList()
    {
        QTextList* list = SomeList();
        if (!list)
            return;
        // The item is chosen before removal. Example: a three-item list gives item 0, 1 or 2.
        const QTextBlock b = list->item(Int(0, list->count() - 1));
        Note(QStringLiteral("list remove block %1").arg(b.blockNumber()));
        // Qt deletes a list when its last item leaves it.
        const int indent = list->format().indent();
        list->remove(b);
        // Half the time the paragraph keeps the list's indent as its own block indent, so it stays
        // at the same depth after leaving.
        if (Chance(50)) {
            QTextCursor c(b);
            QTextBlockFormat f = c.blockFormat();
            f.setIndent(indent);
            c.setBlockFormat(f);
        }
    }

    void ChangeListFormat()
    {
        if (QTextList* list = SomeList()) {
            Note(QStringLiteral("list setFormat"));
            list->setFormat(ListFormat());
        }
    }

    void FillCells(QTextTable* ATable)
    {
        // Makes zero to rows × columns insertions at random cells' first positions. Some cells
        // stay empty and others get several pieces of text. Example: a 2x3 table gets up to 6
        // insertions.
        for (int i = Int(0, ATable->rows() * ATable->columns()); i > 0; --i) {
            QTextCursor c = SomeCell(ATable).firstCursorPosition();
            c.insertText(Text(), Chance(30) ? CharFormat() : c.charFormat());
        }
    }

    // Sizes are 1 to 4 in each direction. The table format's width constraints are drawn for this
    // column count.
    void InsertTable()
    {
        QTextCursor c = Cursor();
        const int rows = Int(1, 4);
        const int columns = Int(1, 4);
        Note(QStringLiteral("insertTable %1x%2 at %3").arg(rows).arg(columns).arg(Describe(c)));
        FillCells(c.insertTable(rows, columns, TableFormat(columns)));
    }

    void TypeInCell()
    {
        QTextTable* table = SomeTable();
        if (!table)
            return;
        const QTextTableCell cell = SomeCell(table);
        // Either end of the cell, so text goes before or after what the cell already holds.
        QTextCursor c = Chance(50) ? cell.firstCursorPosition() : cell.lastCursorPosition();
        Note(QStringLiteral("type in cell %1,%2 at %3").arg(cell.row()).arg(cell.column()).arg(Describe(c)));
        c.insertText(Text(), Chance(30) ? CharFormat() : c.charFormat());
        if (Chance(20))
            c.insertBlock();
    }

    // The area starts at a random grid position and always fits inside the table. Example: in a
    // 3-row table, row 1 allows a height of 1 or 2.
    void MergeCells()
    {
        QTextTable* table = SomeTable();
        if (!table)
            return;
        const int row = Int(0, table->rows() - 1);
        const int column = Int(0, table->columns() - 1);
        const int rows = Int(1, table->rows() - row);
        const int columns = Int(1, table->columns() - column);
        // The cursor route selects from the first cell's start to the first position of the
        // bottom-right cell, and mergeCells(cursor) works out the cells from that selection. The
        // number route runs only when Unmerged allows it. Otherwise the step does nothing and logs
        // nothing.
        if (Chance(30)) {
            // As a person does: select the cells, then merge.
            QTextCursor c = table->cellAt(row, column).firstCursorPosition();
            c.setPosition(table->cellAt(row + rows - 1, column + columns - 1).firstCursorPosition().position(),
                          QTextCursor::KeepAnchor);
            Note(QStringLiteral("mergeCells(cursor %1)").arg(Describe(c)));
            table->mergeCells(c);
        } else if (Unmerged(table, row, column, rows, columns)) {
            Note(QStringLiteral("mergeCells(%1,%2,%3,%4)").arg(row).arg(column).arg(rows).arg(columns));
            table->mergeCells(row, column, rows, columns);
        }
    }

    // Qt 6.4 writes out of bounds when merging by numbers an area that cuts
    // through merged cells; the program merges only plain cells that way.
    static bool Unmerged(QTextTable* ATable, int ARow, int AColumn, int ARows, int AColumns)
    {
        // Every grid position in the area must be covered by a 1x1 cell. Any merged cell inside,
        // or poking into, the area refuses the merge.
        for (int r = ARow; r < ARow + ARows; ++r)
            for (int c = AColumn; c < AColumn + AColumns; ++c)
                if (const QTextTableCell cell = ATable->cellAt(r, c); cell.rowSpan() > 1 || cell.columnSpan() > 1)
                    return false;
        return true;
    }

    void SplitCell()
    {
        QTextTable* table = SomeTable();
        if (!table)
            return;
        const QTextTableCell cell = SomeCell(table);
        // A plain cell has nothing to split, so the step ends without a log entry.
        if (cell.rowSpan() == 1 && cell.columnSpan() == 1)
            return;
        // Example: a cell spanning 3 rows and 2 columns may be split to a height of 1 to 3 and a
        // width of 1 to 2. Asking for 3 and 2 leaves it as it is.
        const int rows = Int(1, cell.rowSpan());
        const int columns = Int(1, cell.columnSpan());
        Note(QStringLiteral("splitCell(%1,%2,%3,%4)").arg(cell.row()).arg(cell.column()).arg(rows).arg(columns));
        table->splitCell(cell.row(), cell.column(), rows, columns);
    }

    void ChangeRowsAndColumns()
    {
        QTextTable* table = SomeTable();
        if (!table)
            return;
        const int n = Int(1, 2);
        // Inserting may happen at index rows() or columns(), which is the end of the table.
        switch (Int(0, 5)) {
        case 0: {
            const int at = Int(0, table->rows());
            Note(QStringLiteral("insertRows(%1,%2)").arg(at).arg(n));
            table->insertRows(at, n);
            break;
        }
        case 1: {
            const int at = Int(0, table->columns());
            Note(QStringLiteral("insertColumns(%1,%2)").arg(at).arg(n));
            table->insertColumns(at, n);
            break;
        }
        case 2: {
            const int at = Int(0, table->rows() - 1);
            // The count is clipped to the rows from at onward. Example: 3 rows with at = 2 and n =
            // 2 removes 1 row.
            const int count = std::min(n, table->rows() - at);
            Note(QStringLiteral("removeRows(%1,%2)").arg(at).arg(count));
            table->removeRows(at, count);
            break;
        }
        case 3: {
            const int at = Int(0, table->columns() - 1);
            const int count = std::min(n, table->columns() - at);
            Note(QStringLiteral("removeColumns(%1,%2)").arg(at).arg(count));
            table->removeColumns(at, count);
            break;
        }
        case 4:
            Note(QStringLiteral("appendRows(%1)").arg(n));
            table->appendRows(n);
            break;
        case 5:
            Note(QStringLiteral("appendColumns(%1)").arg(n));
            table->appendColumns(n);
            break;
        }
    }

    void SetCellFormat()
    {
        QTextTable* table = SomeTable();
        if (!table)
            return;
        QTextTableCell cell = SomeCell(table);
        Note(QStringLiteral("cell %1,%2 setFormat").arg(cell.row()).arg(cell.column()));
        // Half the time the new properties are merged onto the cell's current format so they pile
        // up across steps; otherwise the cell's format is replaced outright.
        QTextTableCellFormat f = Chance(50) ? cell.format().toTableCellFormat() : QTextTableCellFormat();
        f.merge(CellFormat());
        cell.setFormat(f);
    }

    void ChangeTableFormat()
    {
        if (QTextTable* table = SomeTable()) {
            Note(QStringLiteral("table setFormat"));
            // Replaces the whole table format. Earlier header rows, widths and borders are lost
            // unless drawn again.
            table->setFormat(TableFormat(table->columns()));
        }
    }

    void NestTable()
    {
        QTextTable* table = SomeTable();
        if (!table)
            return;
        // The new table goes at the end of a random cell, so it sits after that cell's content and
        // is nested one level deeper.
        QTextCursor c = SomeCell(table).lastCursorPosition();
        const int rows = Int(1, 3);
        const int columns = Int(1, 3);
        Note(QStringLiteral("nested insertTable %1x%2 at %3").arg(rows).arg(columns).arg(Describe(c)));
        FillCells(c.insertTable(rows, columns, TableFormat(columns)));
    }

    // Qt 6.4 can loop for ever when it moves a selection that holds frames
    // into a new frame; a selection within one paragraph is what people frame.
    bool InOneBlock(const QTextCursor& ACursor) const
    {
        // Compares the blocks holding the selection's two ends, whichever way it runs.
        return FDoc.findBlock(ACursor.selectionStart()) == FDoc.findBlock(ACursor.selectionEnd());
    }

    void InsertFrame()
    {
        QTextCursor c = Cursor();
        // Tries a selection 30% of the time but keeps it only within one paragraph. Otherwise the
        // frame is inserted at the plain cursor drawn first.
        if (Chance(30)) {
            if (const QTextCursor selection = Selection(); InOneBlock(selection))
                c = selection;
        }
        Note(QStringLiteral("insertFrame at %1").arg(Describe(c)));
        c.insertFrame(FrameFormat());
        if (Chance(70))
            c.insertText(Text());
    }

    // A frame that is not a table, if there is one.
    QTextFrame* SomeFrame()
    {
        QList<QTextFrame*> frames;
        for (QTextFrame* frame : Frames(FDoc))
            if (!qobject_cast<QTextTable*>(frame))
                frames.append(frame);
        return frames.isEmpty() ? nullptr : frames[Int(0, frames.size() - 1)];
    }

    void NestFrame()
    {
        QTextFrame* frame = SomeFrame();
        if (!frame)
            return;
        // The last position inside the frame, so the new frame becomes its child.
        QTextCursor c = frame->lastCursorPosition();
        Note(QStringLiteral("nested insertFrame at %1").arg(Describe(c)));
        c.insertFrame(FrameFormat());
        c.insertText(Text());
    }

    void ChangeFrameFormat()
    {
        if (QTextFrame* frame = SomeFrame()) {
            Note(QStringLiteral("frame setFrameFormat"));
            frame->setFrameFormat(FrameFormat());
        }
    }

    bool AcrossTable(const QTextCursor& ACursor) const
    {
        // A selection within one paragraph cannot cross a table's edge, so it counts as not
        // across.
        if (InOneBlock(ACursor))
            return false;
        const QList<QTextTable*> tables = Tables(FDoc);
        // Overlap of the table's range with the selection's. Example: a selection 5..40 and a
        // table from 30 to 60 overlap, so the test is true.
        return std::any_of(tables.begin(), tables.end(), [&](QTextTable* ATable) {
            return ATable->firstPosition() <= ACursor.selectionEnd() &&
                   ATable->lastPosition() >= ACursor.selectionStart();
        });
    }

    // The format actions: character formats over a selection, paragraph
    // formats and paragraph character formats where the cursor stands or
    // over a selection.
    void Format()
    {
        // Names are paired set then merge. Adding one to kind 0 or 4 gives the merge counterpart,
        // kind 1 or 5, and the log shows the kind actually run.
        static const char* const names[] = {"setCharFormat",  "mergeCharFormat",    "setBlockFormat",
                                            "mergeBlockFormat", "setBlockCharFormat", "mergeBlockCharFormat"};
        int kind = Int(0, 5);
        // Character formats, kinds 0 and 1, always get a selection. The Chance draw happens only
        // for the other kinds, because || stops early.
        QTextCursor c = kind < 2 || Chance(40) ? Selection() : Cursor();
        // A format set over a table ends the document's edits (see Step),
        // so it comes seldom, and the merging one in its place.
        if ((kind == 0 || kind == 4) && AcrossTable(c) && Chance(85))
            ++kind;
        Note(QStringLiteral("%1 %2").arg(QLatin1String(names[kind]), Describe(c)));
        switch (kind) {
        case 0: c.setCharFormat(CharFormat()); break;
        case 1: c.mergeCharFormat(CharFormat()); break;
        case 2: c.setBlockFormat(BlockFormat()); break;
        case 3: c.mergeBlockFormat(BlockFormat()); break;
        case 4: c.setBlockCharFormat(CharFormat()); break;
        case 5: c.mergeBlockCharFormat(CharFormat()); break;
        }
    }

    void RemoveSelection()
    {
        // The selection may run across tables, frames and lists. Cursors decide what stays when
        // part of a table is selected.
        QTextCursor c = Selection();
        Note(QStringLiteral("removeSelectedText %1").arg(Describe(c)));
        c.removeSelectedText();
    }

    // Backspace and Delete, as the keys do at a random place.
    void DeleteKeys()
    {
        // One to three presses in the same direction. At the start or end of the document a press
        // has nothing to delete.
        QTextCursor c = Cursor();
        const bool back = Chance(50);
        Note(QStringLiteral("%1 at %2")
                 .arg(back ? QLatin1String("deletePreviousChar") : QLatin1String("deleteChar"), Describe(c)));
        for (int i = Int(1, 3); i > 0; --i) {
            if (back)
                c.deletePreviousChar();
            else
                c.deleteChar();
        }
    }

    void InsertFragment()
    {
        // The fragment is copied before the target cursor is drawn. Its source and target are
        // therefore independent and can overlap.
        const QTextDocumentFragment fragment(Selection());
        QTextCursor c = Cursor();
        Note(QStringLiteral("insertFragment at %1").arg(Describe(c)));
        c.insertFragment(fragment);
    }

    void InsertHtml()
    {
        // With a selection, the selected text is replaced by the markup.
        QTextCursor c = Chance(20) ? Selection() : Cursor();
        const int which = Int(0, std::size(HtmlSnippets) - 1);
        Note(QStringLiteral("insertHtml #%1 at %2").arg(which).arg(Describe(c)));
        c.insertHtml(QString::fromUtf8(HtmlSnippets[which]));
    }

    // Settings of the document itself, which the caller carries over.
    void SetDocumentSettings()
    {
        // Sets the same settings that TDocSettings::Of reads back and Build applies, so a document
        // with them checks that they travel apart from the content.
        QFont font(Chance(50) ? QStringLiteral("Serif") : QStringLiteral("Monospace"));
        font.setPointSizeF(Int(8, 16));
        FDoc.setDefaultFont(font);
        FDoc.setDocumentMargin(Int(0, 20));
        QTextOption option = FDoc.defaultTextOption();
        option.setWrapMode(QTextOption::WrapAnywhere);
        option.setTabStopDistance(Int(20, 60));
        FDoc.setDefaultTextOption(option);
        FDoc.setIndentWidth(Int(20, 60));
        FDoc.setUseDesignMetrics(true);
        FDoc.setMetaInformation(QTextDocument::DocumentTitle, QStringLiteral("Title <%1>").arg(Int(0, 99)));
        // The root frame's format is changed on a copy and set back, because frameFormat() returns
        // a value.
        QTextFrameFormat root = FDoc.rootFrame()->frameFormat();
        root.setBackground(Colour());
        root.setMargin(Int(2, 10));
        FDoc.rootFrame()->setFrameFormat(root);
        Note(QStringLiteral("document settings"));
    }
};

// ---------------------------------------------------------------- checking

// What a caller carries over from the document besides its content.
struct TDocSettings {
    // Fields are in the order Of's brace list fills them.
    QFont Font;
    qreal Margin = 0;
    QTextOption Option;
    qreal IndentWidth = 0;
    bool DesignMetrics = false;
    QString Title;
    QTextFrameFormat Root;

    static TDocSettings Of(const QTextDocument& ADoc)
    {
        // Aggregate initialisation, so the values must stay in the same order as the fields above.
        return {ADoc.defaultFont(),           ADoc.documentMargin(), ADoc.defaultTextOption(),
                ADoc.indentWidth(),           ADoc.useDesignMetrics(),
                ADoc.metaInformation(QTextDocument::DocumentTitle), ADoc.rootFrame()->frameFormat()};
    }

    // Builds ACopy into ADoc as a save does: settings first, the root
    // frame's format after the content.
    bool Build(const TRvDocCopy& ACopy, QTextDocument& ADoc) const
    {
        ADoc.setDefaultFont(Font);
        ADoc.setDocumentMargin(Margin);
        ADoc.setDefaultTextOption(Option);
        ADoc.setIndentWidth(IndentWidth);
        ADoc.setUseDesignMetrics(DesignMetrics);
        ADoc.setMetaInformation(QTextDocument::DocumentTitle, Title);
        // The root frame's format is assigned even when BuildInto answers false. The answer is
        // passed back unchanged.
        const bool built = ACopy.BuildInto(ADoc);
        ADoc.rootFrame()->setFrameFormat(Root);
        return built;
    }
};

// Where two texts first differ, with some of each around it.
QString FirstDifference(const QString& AExpected, const QString& AActual)
{
    // Scans the common prefix. If one text is a prefix of the other, the difference is at the
    // shorter one's length.
    const qsizetype common = std::min(AExpected.size(), AActual.size());
    qsizetype at = 0;
    while (at < common && AExpected[at] == AActual[at])
        ++at;
    // Shows up to 120 characters before the difference and 120 from it. Example: a difference at
    // 50 gives from = 0 and a window of 170 characters.
    const qsizetype from = std::max<qsizetype>(0, at - 120);
    return QStringLiteral("first difference at %1 of %2/%3\n  expected: ...%4...\n  actual:   ...%5...")
        .arg(at)
        .arg(AExpected.size())
        .arg(AActual.size())
        .arg(AExpected.mid(from, at - from + 120), AActual.mid(from, at - from + 120));
}

// Records Qt's warnings, from any thread, while alive.
class TWarningRecorder {
public:
    // All state is static and shared by every recorder. The constructor's clear drops anything
    // left from an earlier one. The handler installed before is kept, so messages are still passed
    // on and the handler is put back on destruction.
    TWarningRecorder()
    {
        QMutexLocker lock(&FMutex);
        FWarnings.clear();
        FPrevious = qInstallMessageHandler(&Handle);
    }
    ~TWarningRecorder() { qInstallMessageHandler(FPrevious); }

    // Empties the list and returns what it held, both under the lock, so no warning from another
    // thread is lost between the two.
    static QStringList Take()
    {
        QMutexLocker lock(&FMutex);
        return std::exchange(FWarnings, {});
    }

private:
    static inline QMutex FMutex;
    static inline QStringList FWarnings;
    static inline QtMessageHandler FPrevious = nullptr;

    // Warnings, criticals and fatals are recorded; debug and info messages are not. Every message
    // is still passed to the earlier handler.
    static void Handle(QtMsgType AType, const QMessageLogContext& AContext, const QString& AText)
    {
        if (AType != QtDebugMsg && AType != QtInfoMsg) {
            QMutexLocker lock(&FMutex);
            FWarnings.append(AText);
        }
        if (FPrevious)
            FPrevious(AType, AContext, AText);
    }
};

// Copies ADoc, edits it as a person typing during a save would (at its end,
// then AEditLater), builds the copy into a new document and compares. Answers
// what went wrong, if anything; std::nullopt when all is well.
std::optional<QString> RebuildFault(QTextDocument& ADoc, const std::function<void()>& AEditLater)
{
    // The HTML and settings are taken before the copy, so they describe exactly what was copied.
    const QString html = ADoc.toHtml();
    const TDocSettings settings = TDocSettings::Of(ADoc);

    TWarningRecorder warnings;
    const TRvDocCopy copy(ADoc);
    // Warnings from making the copy are kept. Those from the later edits are taken and dropped
    // below, because they concern the original, not the copy.
    QStringList seen = TWarningRecorder::Take();
    QTextCursor end(&ADoc);
    end.movePosition(QTextCursor::End);
    // This insertion makes sure the original differs from the copy even when AEditLater does
    // nothing or the editor is broken. That is what the SameAs test on the edited original relies
    // on.
    end.insertText(QStringLiteral("typed later"));
    AEditLater();
    TWarningRecorder::Take();

    QTextDocument built;
    // Building happens after the edits. Equal HTML therefore shows the copy kept nothing tied to
    // the original.
    const bool trusted = settings.Build(copy, built);
    seen += TWarningRecorder::Take();
    const QString builtHtml = built.toHtml();
    // An HTML difference is reported first, with BuildInto's answer as the prefix that Refused
    // looks for. A refused document whose HTML differs therefore counts as refused, while a false
    // answer with equal HTML does not.
    if (builtHtml != html)
        return QStringLiteral("%1, HTML differs: %2")
            .arg(trusted ? QLatin1String("BuildInto answered true") : QLatin1String("BuildInto answered false"),
                 FirstDifference(html, builtHtml));
    if (!trusted)
        return QStringLiteral("BuildInto answered false although the HTML is equal");
    // A copy of the rebuilt document must compare equal to the copy it came from.
    if (!TRvDocCopy(built).SameAs(copy))
        return QStringLiteral("the copy of the built document is not SameAs the copy");
    if (TRvDocCopy(ADoc).SameAs(copy))
        return QStringLiteral("the copy of the edited original is still SameAs the copy");
    // Warnings are reported only when every comparison passed.
    if (!seen.isEmpty())
        return QStringLiteral("Qt warned: %1").arg(seen.join(QLatin1String(" | ")));
    return std::nullopt;
}

// Documents the copy cannot build again as they show: BuildInto must
// answer false for them (a save then reads the document itself), and for
// every other document true.
const char* const PictureObjectNumber =
    "a picture's character carries an object number (Qt's HTML reader leaves one) that shows in the HTML";
// The two reasons differ only in wording. Refused checks the fault's prefix, not which reason
// applied.
const char* const CellSpansTakenOff = "a table whose merged cells lost their spans to a setCharFormat over it";

// Whether a fault is the refusal such a document must get.
bool Refused(const std::optional<QString>& AFault)
{
    // True only for a fault that starts with BuildInto's false answer. A missing fault or any
    // other fault is not a refusal.
    return AFault && AFault->startsWith(QLatin1String("BuildInto answered false"));
}

// Whether a picture's character carries an object number that the HTML
// shows: a run that without the number can no longer be told from its
// neighbour's, or is no picture at all (Qt then joins the runs, and its HTML
// writer leaves out the text of a run that holds the character, or writes a
// picture per letter), or a picture whose number names a floating frame (the
// HTML writer gives the picture that frame's float).
bool PictureWithObjectNumber(const QTextDocument& ADoc)
{
    // Takes the format by value, so clearing ObjectIndex leaves the fragment's own format alone.
    // Formats can then be compared while ignoring the number.
    const auto withoutObject = [](QTextFormat AFormat) {
        AFormat.clearProperty(QTextFormat::ObjectIndex);
        return AFormat;
    };
    // Object indexes of frames that float, so a picture naming one of them can be spotted.
    QList<int> floating;
    for (QTextFrame* frame : Frames(ADoc))
        if (frame->frameFormat().position() != QTextFrameFormat::InFlow)
            floating.append(frame->objectIndex());
    for (QTextBlock b = ADoc.begin(); b.isValid(); b = b.next()) {
        // Reset for each block, so the first fragment of a block is compared against an empty
        // format.
        QTextFormat previous;
        for (auto it = b.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextFormat format = fragment.charFormat();
            const QTextFormat plain = withoutObject(format);
            auto next = it;
            ++next;
            // Four cases count as a hit. The fragment holds an object character with an object
            // number, and then either its format without the number is no image, or it equals the
            // previous fragment's, or the number names a floating frame, or it equals the next
            // fragment's.
            if (fragment.text().contains(QChar::ObjectReplacementCharacter) &&
                format.hasProperty(QTextFormat::ObjectIndex) &&
                (!plain.isImageFormat() || plain == previous || floating.contains(format.objectIndex()) ||
                 (!next.atEnd() && withoutObject(next.fragment().charFormat()) == plain)))
                return true;
            // Records every fragment, not only pictures, so a picture matching plain text before
            // it is caught too.
            previous = plain;
        }
    }
    return false;
}

// A fault with no reason must fail the test; a reason allows only the refusal.
struct TOutcome {
    std::optional<QString> Fault;
    const char* Unbuildable = nullptr;  // why the document may be refused
};

// The same for the document of ASeed, cut after AStepLimit steps.
TOutcome CopyOutcome(std::uint32_t ASeed, int AStepLimit, QStringList* ALog = nullptr)
{
    // The document lives only in this call. The reason for refusal is judged before RebuildFault
    // edits it.
    QTextDocument doc;
    TRandomEditor editor(doc, ASeed);
    editor.Make(AStepLimit);
    if (ALog)
        *ALog = editor.Log();
    // A table that lost its spans is named first, even when a picture case also holds.
    const char* unbuildable = editor.Broken()                ? CellSpansTakenOff
                        : PictureWithObjectNumber(doc) ? PictureObjectNumber
                                                       : nullptr;
    // The later edit is one more random step. It runs after the "typed later" text on the same
    // editor, so it continues the same random stream.
    return {RebuildFault(doc, [&] { editor.Step(); }), unbuildable};
}

// Seeds 71000 to 71059; each gives its own document.
const std::uint32_t FirstSeed = 71000;
const int SeedCount = 60;

} // namespace

TEST(RvDocCopy, RandomDocumentsBuildAgainEqualOrAreRefused)
{
    // Counts documents that had a reason and were refused. A document with a reason that builds
    // and compares equal has no fault and is not counted.
    int refused = 0;
    for (int i = 0; i < SeedCount; ++i) {
        const std::uint32_t seed = FirstSeed + i;
        const TOutcome outcome = CopyOutcome(seed, -1);
        if (!outcome.Fault)
            continue;
        // A refusal without a reason, or a reason with some other fault, falls through to be
        // narrowed and reported.
        if (outcome.Unbuildable && Refused(outcome.Fault)) {
            ++refused;
            continue;
        }
        // Narrow the fault to the fewest steps that show it, for whoever
        // has to mend it.
        int steps = 0;
        std::optional<QString> first;
        QStringList log;
        // Tries step limits 0, 1, 2 and so on until a fault shows. Replay is deterministic, so it
        // stops by the full run's step count at the latest, since that run had a fault.
        while (!(first = CopyOutcome(seed, steps, &log).Fault))
            ++steps;
        // Reports the seed, the shortest step count and the log of those steps, so the edit
        // sequence can be repeated.
        ADD_FAILURE() << "seed " << seed << ", fault after " << steps << " steps:\n  "
                      << log.join(QLatin1String("\n  ")).toStdString() << "\n"
                      << first->toStdString();
    }
    // Most documents are built again: the save's worker has them.
    EXPECT_LT(refused, SeedCount / 4);
}

TEST(RvDocCopy, SmallDocumentsBuildAgainEqualOrAreRefused)
{
    struct TCase {
        const char* Name;
        const char* Html;
        std::function<void(QTextDocument&)> Edit;
        const char* Unbuildable = nullptr;
    };
    // A format with a single property, so setting it replaces everything else a run carried.
    QTextCharFormat struck;
    struck.setFontStrikeOut(true);
    // Formats the whole document anew, as "clear formatting" over all does.
    const auto formatAll = [struck](QTextDocument& ADoc) {
        QTextCursor c(&ADoc);
        c.select(QTextCursor::Document);
        c.setCharFormat(struck);
    };
    // Cases with no Unbuildable must build equal. Cases with one must be refused.
    const TCase cases[] = {
        {"rich HTML one", RichHtml[0], nullptr},
        {"rich HTML two", RichHtml[1], nullptr},
        {"rich HTML three", RichHtml[2], nullptr},
        {"a picture loaded from HTML, text typed after it", "<p><img src=\"a.png\"/></p>",
         [](QTextDocument& ADoc) { QTextCursor(ADoc.begin()).insertText(QStringLiteral("typed")); }},
        // Qt's HTML reader leaves an object number on a picture's format;
        // once a setCharFormat has replaced the format, the picture's
        // character keeps only that number, and Qt's HTML writer leaves out
        // the text of any fragment that holds it.
        {"a picture loaded from HTML, formatted over, text typed after it", "<p><img src=\"a.png\"/></p>",
         [formatAll](QTextDocument& ADoc) {
             // After formatting, position 1 is just after the picture's character, so the typed
             // text joins the run that holds it.
             formatAll(ADoc);
             QTextCursor c(&ADoc);
             c.setPosition(1);
             c.insertText(QStringLiteral("typed"));
         },
         PictureObjectNumber},
        // The picture's object number names an object Qt's HTML writer
        // makes when it first writes the picture: a frame among the root
        // frame's children. Once that frame floats, so does the picture
        // in the HTML.
        {"a picture loaded from HTML whose object number names a floating frame", "<p>x<img src=\"a.png\"/></p>",
         [](QTextDocument& ADoc) {
             // Called only for what it leaves in the document; the HTML itself is thrown away.
             ADoc.toHtml();
             QTextFrame* frame = Frames(ADoc).value(0);
             // An assertion inside the lambda returns only from the lambda; the failure is still
             // recorded for the case.
             ASSERT_TRUE(frame);
             QTextFrameFormat f = frame->frameFormat();
             f.setPosition(QTextFrameFormat::FloatRight);
             frame->setFrameFormat(f);
         },
         PictureObjectNumber},
        {"merged cells formatted over in their cells",
         "<table><tr><td colspan=\"2\">a</td></tr><tr><td>b</td><td>c</td></tr></table>",
         [struck](QTextDocument& ADoc) {
             // The selection runs from inside the first cell to the end of the last. It stays
             // within the table, so its spans survive and the document must build equal.
             QTextTable* table = Tables(ADoc).value(0);
             QTextCursor c = table->cellAt(0, 0).firstCursorPosition();
             c.setPosition(table->cellAt(1, 1).lastCursorPosition().position(), QTextCursor::KeepAnchor);
             c.mergeCharFormat(struck);
         }},
        // A setCharFormat over a whole table takes the spans off its cells:
        // Qt then holds a row with fewer cells than columns, which no
        // editing call makes.
        {"merged cells formatted over from outside the table",
         "<table><tr><td colspan=\"2\">a</td></tr><tr><td>b</td><td>c</td></tr></table>", formatAll,
         CellSpansTakenOff},
    };
    // Each case parses its own HTML into a fresh document, then edits it if an edit is given.
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        QTextDocument doc;
        doc.setHtml(QString::fromUtf8(test.Html));
        if (test.Edit)
            test.Edit(doc);
        // No later edit beyond the text RebuildFault always types.
        const std::optional<QString> fault = RebuildFault(doc, [] {});
        // A case that must be refused fails both when it builds and is trusted and when it fails
        // in any other way.
        if (test.Unbuildable)
            EXPECT_TRUE(Refused(fault)) << (fault ? fault->toStdString() : std::string("built and trusted"));
        else if (fault)
            ADD_FAILURE() << fault->toStdString();
    }
}

namespace {

// A small document with one of each kind of content the comparison covers.
struct TSmallDoc {
    // Owns the document; the accessors below look into it afresh each time.
    QTextDocument Doc;

    TSmallDoc()
    {
        // Order matters. Two runs in one paragraph, a centred paragraph, a plain paragraph turned
        // into a two-item decimal list, a one-item square list, a 2x2 table after it, and a
        // bordered frame at the end.
        QTextCursor c(&Doc);
        c.insertText(QStringLiteral("plain "));
        QTextCharFormat bold;
        bold.setFontWeight(QFont::Bold);
        c.insertText(QStringLiteral("bold"), bold);
        QTextBlockFormat centred;
        centred.setAlignment(Qt::AlignHCenter);
        c.insertBlock(centred);
        c.insertText(QStringLiteral("centred"), QTextCharFormat());
        c.insertBlock(QTextBlockFormat());
        c.insertList(QTextListFormat::ListDecimal);
        c.insertText(QStringLiteral("one"));
        c.insertBlock();
        c.insertText(QStringLiteral("two"));
        c.insertBlock(QTextBlockFormat());
        c.insertList(QTextListFormat::ListSquare);
        c.insertText(QStringLiteral("square"));
        QTextTable* table = c.insertTable(2, 2);
        QTextTableCellFormat shaded;
        shaded.setBackground(Qt::yellow);
        table->cellAt(0, 0).setFormat(shaded);
        table->cellAt(0, 0).firstCursorPosition().insertText(QStringLiteral("a"));
        table->cellAt(1, 1).firstCursorPosition().insertText(QStringLiteral("d"));
        // Leaves the table so the frame goes after it among the root frame's children.
        c.movePosition(QTextCursor::End);
        QTextFrameFormat framed;
        framed.setBorder(1);
        c.insertFrame(framed);
        c.insertText(QStringLiteral("framed"));
    }

    // The only table, or nullptr if there is none.
    QTextTable* Table() const { return Tables(Doc).value(0); }
    // Frames lists the table first and the frame second, both children of the root frame, so index
    // 1 is the frame.
    QTextFrame* Frame() const { return Frames(Doc).value(1); }
    // The block of the first match of AText.
    QTextBlock BlockWith(const QString& AText) const { return Doc.find(AText).block(); }
};

} // namespace

TEST(RvDocCopy, ChangesToTheBuiltDocumentShowInTheComparison)
{
    struct TCase {
        const char* Name;
        std::function<void(QTextDocument&)> Change;
    };
    // Most changes give a run, paragraph, cell or list a format the document
    // already holds, so only which format is used where tells them apart.
    const TCase cases[] = {
        {"a run takes another run's character format",
         [](QTextDocument& ADoc) {
             // Both runs already exist; only which run uses which format changes.
             QTextCursor c = ADoc.find(QStringLiteral("plain"));
             c.setCharFormat(ADoc.find(QStringLiteral("bold")).charFormat());
         }},
        {"a run gets a new character format",
         [](QTextDocument& ADoc) {
             QTextCharFormat italic;
             italic.setFontItalic(true);
             ADoc.find(QStringLiteral("bold")).mergeCharFormat(italic);
         }},
        {"a paragraph takes another paragraph's block format",
         [](QTextDocument& ADoc) {
             QTextCursor c = ADoc.find(QStringLiteral("plain"));
             c.setBlockFormat(ADoc.find(QStringLiteral("centred")).blockFormat());
         }},
        {"a cell takes another cell's format",
         [](QTextDocument& ADoc) {
             QTextTable* table = Tables(ADoc).value(0);
             // Cell (1,1) takes the shaded format that cell (0,0) holds.
             table->cellAt(1, 1).setFormat(table->cellAt(0, 0).format());
         }},
        {"a list takes another list's format",
         [](QTextDocument& ADoc) {
             const QList<QTextList*> lists = Lists(ADoc);
             // Lists orders lists by first item, so the decimal list takes the square list's
             // format.
             lists[0]->setFormat(lists[1]->format());
         }},
        {"a list gets a new style",
         [](QTextDocument& ADoc) {
             QTextList* list = Lists(ADoc).value(0);
             QTextListFormat f = list->format();
             f.setStyle(QTextListFormat::ListUpperRoman);
             list->setFormat(f);
         }},
        {"a table's format changes",
         [](QTextDocument& ADoc) {
             QTextTable* table = Tables(ADoc).value(0);
             QTextTableFormat f = table->format();
             // Raises the padding by 5, whatever it was before.
             f.setCellPadding(f.cellPadding() + 5);
             table->setFormat(f);
         }},
        {"cells are merged", [](QTextDocument& ADoc) { Tables(ADoc).value(0)->mergeCells(0, 0, 1, 2); }},
        {"a frame's format changes",
         [](QTextDocument& ADoc) {
             // Index 1 is the frame, as in TSmallDoc::Frame.
             QTextFrame* frame = Frames(ADoc).value(1);
             QTextFrameFormat f = frame->frameFormat();
             f.setBorder(3);
             frame->setFrameFormat(f);
         }},
        {"a paragraph leaves its list",
         [](QTextDocument& ADoc) {
             const QTextBlock b = ADoc.find(QStringLiteral("two")).block();
             // "two" is the decimal list's second item; it leaves the list and becomes a plain
             // paragraph.
             b.textList()->remove(b);
         }},
        {"a letter changes",
         [](QTextDocument& ADoc) {
             QTextCursor c = ADoc.find(QStringLiteral("framed"));
             // find selects the word, and insertText replaces it with the same word with a capital
             // first letter.
             c.insertText(QStringLiteral("Framed"));
         }},
    };
    const TSmallDoc source;
    // One copy serves every case. BuildInto must leave it usable, and equal to a fresh build,
    // again and again.
    const TRvDocCopy copy(source.Doc);
    for (const TCase& test : cases) {
        SCOPED_TRACE(test.Name);
        QTextDocument built;
        // Each case starts from a fresh build that must first compare equal, so a later false
        // result comes only from the change.
        ASSERT_TRUE(copy.BuildInto(built));
        ASSERT_TRUE(TRvDocCopy(built).SameAs(copy));
        const QString before = built.toHtml();
        test.Change(built);
        // Checks that the change really altered the document before asking the comparison to
        // notice it.
        ASSERT_NE(built.toHtml(), before) << "the change did not take";
        EXPECT_FALSE(TRvDocCopy(built).SameAs(copy));
        // Both directions are checked, so SameAs must notice the change from either side.
        EXPECT_FALSE(copy.SameAs(TRvDocCopy(built)));
    }
}

TEST(RvDocCopy, BuildsOnAnotherThreadWhileTheOriginalChanges)
{
    // One recorder covers the whole test, including messages from the worker threads.
    TWarningRecorder warnings;
    // Seeds whose documents hold tables, lists, frames and pictures.
    for (std::uint32_t seed : {71002u, 71006u, 71007u, 71034u, 71050u, 71051u}) {
        // Each seed gets its own document, copy and worker.
        SCOPED_TRACE(seed);
        QTextDocument doc;
        TRandomEditor editor(doc, seed);
        editor.Make();
        const QString html = doc.toHtml();
        const TDocSettings settings = TDocSettings::Of(doc);
        const TRvDocCopy copy(doc);

        // Written only by the worker and read only after wait(), which orders the two threads.
        bool trusted = false;
        QString builtHtml;
        // The worker reads only copy and settings, which stay unchanged, while this thread alone
        // edits doc.
        std::unique_ptr<QThread> worker(QThread::create([&] {
            QTextDocument built;
            trusted = settings.Build(copy, built);
            builtHtml = built.toHtml();
        }));
        worker->start();
        // The person goes on editing while the worker builds; a bounded
        // number of edits keeps the document from growing without end.
        for (int edits = 0; edits < 400 && (edits < 20 || !worker->isFinished()); ++edits)
            editor.Step();
        // The loop makes at least 20 edits, continues while the worker runs and stops at 400.
        // Example: a worker done after 5 edits still sees 20 edits in all. WaitGuardMs bounds the
        // wait, and a timeout ends this test.
        ASSERT_TRUE(worker->wait(WaitGuardMs));
        EXPECT_TRUE(trusted);
        // The built document must match the HTML taken before the worker started, not the edited
        // original.
        EXPECT_TRUE(builtHtml == html) << FirstDifference(html, builtHtml).toStdString();
        EXPECT_TRUE(doc.toHtml() != html) << "the original was not edited meanwhile";
    }
    // Gathers warnings from both threads across every seed.
    const QStringList seen = TWarningRecorder::Take();
    EXPECT_TRUE(seen.isEmpty()) << "Qt warned:\n" << seen.join(QLatin1Char('\n')).toStdString();
}
