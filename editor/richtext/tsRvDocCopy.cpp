#include "editor/richtext/tsRvDocCopy.h"

#include <QHash>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <atomic>

// The content as a tree like the document's own: a frame (the root frame, a
// frame, a table cell) holds blocks and frames in order; in Qt that order is
// always block (frame block)*, because a frame's first marker begins a block
// and its last one another.
struct TRvDocCopy::TData {
    struct TRun {
        int Pos;
        int Length;
        int Format;
    };
    struct TBlock {
        int BlockFormat;
        int CharFormat;
        int List;  // index into Lists, or -1
        int FirstRun;
        int RunEnd;
    };
    struct TItem {
        bool Frame;
        int Index;  // into Frames or Blocks
    };
    struct TCell {
        int Row, Column, RowSpan, ColumnSpan;
        int Format;
        std::vector<TItem> Items;
    };
    struct TFrame {
        int Format = -1;
        bool Table = false;
        int Rows = 0, Columns = 0;
        std::vector<TItem> Items;  // a plain frame's
        std::vector<TCell> Cells;  // a table's, row by row; covered cells left out
    };

    QString Text;
    QList<QTextFormat> Formats;
    std::vector<TRun> Runs;
    std::vector<TBlock> Blocks;
    std::vector<TFrame> Frames;  // [0] is the root frame
    std::vector<int> Lists;      // each list's format, in order of first block

    // Capture only: the list of each QTextList met so far, and the object
    // number each format carries (-1: none).
    QHash<const QTextList*, int> ListOf;
    std::vector<int> ObjectOf;

    void Capture(const QTextDocument& ADocument);
    int CaptureFrame(QTextFrame* AFrame);
    void CaptureItems(QTextFrame::iterator AIt, const QTextFrame::iterator& AEnd, std::vector<TItem>& AItems);
    int CaptureBlock(const QTextBlock& ABlock);
};

namespace {

QTextFormat WithoutObject(QTextFormat AFormat)
{
    AFormat.clearProperty(QTextFormat::ObjectIndex);
    return AFormat;
}

QList<QTextFormat> PlainFormats(const QList<QTextFormat>& AFormats)
{
    QList<QTextFormat> plain;
    plain.reserve(AFormats.size());
    for (const QTextFormat& f : AFormats)
        plain << (f.hasProperty(QTextFormat::ObjectIndex) ? WithoutObject(f) : f);
    return plain;
}

// Builds a copy's content with the public editing calls, so that Qt itself
// makes the frames, tables, cells and lists and numbers their objects.
class TBuilder {
public:
    explicit TBuilder(const TRvDocCopy::TData& AData)
        : D(AData), Plain(PlainFormats(AData.Formats)), Lists(AData.Lists.size(), nullptr)
    {
    }
    void BuildItems(const std::vector<TRvDocCopy::TData::TItem>& AItems, QTextCursor& ACursor);

private:
    const TRvDocCopy::TData& D;
    const QList<QTextFormat> Plain;
    std::vector<QTextList*> Lists;
    void FillBlock(const TRvDocCopy::TData::TBlock& ABlock, QTextCursor& ACursor, bool AMade);
    void BuildFrame(const TRvDocCopy::TData::TFrame& AFrame, QTextCursor& ACursor);
};

}  // namespace

void TRvDocCopy::TData::Capture(const QTextDocument& ADocument)
{
    Text = ADocument.toRawText();
    Formats = ADocument.allFormats();
    ObjectOf.assign(Formats.size(), -1);
    for (qsizetype i = 0; i < Formats.size(); ++i)
        if (Formats[i].hasProperty(QTextFormat::ObjectIndex))
            ObjectOf[i] = Formats[i].objectIndex();
    Blocks.reserve(ADocument.blockCount());
    CaptureFrame(ADocument.rootFrame());
    ListOf.clear();
    ObjectOf.clear();
}

int TRvDocCopy::TData::CaptureFrame(QTextFrame* AFrame)
{
    const int index = static_cast<int>(Frames.size());
    Frames.emplace_back();
    TFrame frame;
    frame.Format = AFrame->formatIndex();
    if (auto* table = qobject_cast<QTextTable*>(AFrame)) {
        frame.Table = true;
        frame.Rows = table->rows();
        frame.Columns = table->columns();
        for (int r = 0; r < frame.Rows; ++r)
            for (int c = 0; c < frame.Columns; ++c) {
                const QTextTableCell cell = table->cellAt(r, c);
                if (cell.row() != r || cell.column() != c)
                    continue;
                TCell copy{r, c, cell.rowSpan(), cell.columnSpan(), cell.tableCellFormatIndex(), {}};
                CaptureItems(cell.begin(), cell.end(), copy.Items);
                frame.Cells.push_back(std::move(copy));
            }
    } else {
        CaptureItems(AFrame->begin(), AFrame->end(), frame.Items);
    }
    Frames[index] = std::move(frame);
    return index;
}

void TRvDocCopy::TData::CaptureItems(QTextFrame::iterator AIt, const QTextFrame::iterator& AEnd,
                                     std::vector<TItem>& AItems)
{
    for (; AIt != AEnd; ++AIt) {
        if (QTextFrame* child = AIt.currentFrame())
            AItems.push_back({true, CaptureFrame(child)});
        else if (const QTextBlock block = AIt.currentBlock(); block.isValid())
            AItems.push_back({false, CaptureBlock(block)});
    }
}

int TRvDocCopy::TData::CaptureBlock(const QTextBlock& ABlock)
{
    TBlock copy{ABlock.blockFormatIndex(), ABlock.charFormatIndex(), -1, static_cast<int>(Runs.size()), 0};
    if (copy.BlockFormat >= 0 && static_cast<size_t>(copy.BlockFormat) < ObjectOf.size() &&
        ObjectOf[copy.BlockFormat] >= 0) {
        if (const QTextList* list = ABlock.textList()) {
            auto it = ListOf.constFind(list);
            if (it == ListOf.constEnd()) {
                it = ListOf.insert(list, static_cast<int>(Lists.size()));
                Lists.push_back(list->formatIndex());
            }
            copy.List = it.value();
        }
    }
    // A fragment's position costs a walk up Qt's fragment tree; its length
    // and format do not, and the fragments of a block follow each other.
    int pos = ABlock.position();
    for (auto it = ABlock.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        const int length = fragment.length();
        Runs.push_back({pos, length, fragment.charFormatIndex()});
        pos += length;
    }
    copy.RunEnd = static_cast<int>(Runs.size());
    Blocks.push_back(copy);
    return static_cast<int>(Blocks.size()) - 1;
}

// A block Qt made itself (the document's first, the first of a frame or
// cell, the one after a frame) gets its formats set; the character format
// of one that follows a frame's or cell's marker is that marker's, and
// setting it keeps the marker's object number.
void TBuilder::FillBlock(const TRvDocCopy::TData::TBlock& ABlock, QTextCursor& ACursor, bool AMade)
{
    const QTextBlockFormat blockFormat = Plain.value(ABlock.BlockFormat).toBlockFormat();
    const QTextCharFormat charFormat = Plain.value(ABlock.CharFormat).toCharFormat();
    if (AMade) {
        ACursor.setBlockFormat(blockFormat);
        ACursor.setBlockCharFormat(charFormat);
    } else {
        ACursor.insertBlock(blockFormat, charFormat);
    }
    if (ABlock.List >= 0) {
        QTextList*& list = Lists[ABlock.List];
        if (!list)
            list = ACursor.createList(Plain.value(D.Lists[ABlock.List]).toListFormat());
        else
            list->add(ACursor.block());
    }
    for (int r = ABlock.FirstRun; r < ABlock.RunEnd; ++r) {
        const auto& run = D.Runs[r];
        ACursor.insertText(D.Text.mid(run.Pos, run.Length), Plain.value(run.Format).toCharFormat());
    }
}

void TBuilder::BuildItems(const std::vector<TRvDocCopy::TData::TItem>& AItems, QTextCursor& ACursor)
{
    bool made = true;
    for (const auto& item : AItems) {
        if (item.Frame) {
            BuildFrame(D.Frames[item.Index], ACursor);
            made = true;
        } else {
            FillBlock(D.Blocks[item.Index], ACursor, made);
            made = false;
        }
    }
}

void TBuilder::BuildFrame(const TRvDocCopy::TData::TFrame& AFrame, QTextCursor& ACursor)
{
    const QTextFormat format = Plain.value(AFrame.Format);
    if (!AFrame.Table) {
        QTextFrame* frame = ACursor.insertFrame(format.toFrameFormat());
        BuildItems(AFrame.Items, ACursor);
        ACursor.setPosition(frame->lastPosition() + 1);
        return;
    }
    QTextTable* table = ACursor.insertTable(AFrame.Rows, AFrame.Columns, format.toTableFormat());
    if (!table)
        return;
    for (const auto& cell : AFrame.Cells)
        if (cell.RowSpan > 1 || cell.ColumnSpan > 1)
            table->mergeCells(cell.Row, cell.Column, cell.RowSpan, cell.ColumnSpan);
    for (const auto& cell : AFrame.Cells) {
        QTextTableCell built = table->cellAt(cell.Row, cell.Column);
        built.setFormat(Plain.value(cell.Format).toCharFormat());
        QTextCursor inside = built.firstCursorPosition();
        BuildItems(cell.Items, inside);
    }
    ACursor.setPosition(table->lastPosition() + 1);
}

namespace {
std::atomic<bool> BuildsRefused{false};
}  // namespace

void TRvDocCopy::RefuseBuildsForTests(bool ARefuse)
{
    BuildsRefused = ARefuse;
}

TRvDocCopy::TRvDocCopy(const QTextDocument& ADocument) : D(std::make_unique<TData>())
{
    D->Capture(ADocument);
}

TRvDocCopy::~TRvDocCopy() = default;

bool TRvDocCopy::BuildInto(QTextDocument& ADocument) const
{
    ADocument.setUndoRedoEnabled(false);
    QTextCursor cursor(&ADocument);
    cursor.beginEditBlock();
    if (!D->Frames.empty())
        TBuilder(*D).BuildItems(D->Frames[0].Items, cursor);
    cursor.endEditBlock();
    return TRvDocCopy(ADocument).SameAs(*this) && !BuildsRefused;
}

namespace {

// Compares two copies' content; formats by value without object numbers,
// runs by character (Qt splits and joins a block's fragments by its editing
// history, not by what the document shows).
class TCompare {
public:
    TCompare(const TRvDocCopy::TData& A, const TRvDocCopy::TData& B)
        : FA(A), FB(B), FPlainA(PlainFormats(A.Formats)), FPlainB(PlainFormats(B.Formats))
    {
    }

    bool Run()
    {
        if (FA.Text != FB.Text || FA.Frames.empty() || FB.Frames.empty() || FA.Lists.size() != FB.Lists.size())
            return false;
        for (size_t i = 0; i < FA.Lists.size(); ++i)
            if (!SameFormat(FA.Lists[i], FB.Lists[i]))
                return false;
        return SameItems(FA.Frames[0].Items, FB.Frames[0].Items);
    }

private:
    const TRvDocCopy::TData& FA;
    const TRvDocCopy::TData& FB;
    const QList<QTextFormat> FPlainA, FPlainB;

    bool SameFormat(int AIndexA, int AIndexB) const { return FPlainA.value(AIndexA) == FPlainB.value(AIndexB); }

    bool SameItems(const std::vector<TRvDocCopy::TData::TItem>& A, const std::vector<TRvDocCopy::TData::TItem>& B)
    {
        if (A.size() != B.size())
            return false;
        for (size_t i = 0; i < A.size(); ++i) {
            if (A[i].Frame != B[i].Frame)
                return false;
            if (A[i].Frame ? !SameFrame(FA.Frames[A[i].Index], FB.Frames[B[i].Index])
                           : !SameBlock(FA.Blocks[A[i].Index], FB.Blocks[B[i].Index]))
                return false;
        }
        return true;
    }

    bool SameFrame(const TRvDocCopy::TData::TFrame& A, const TRvDocCopy::TData::TFrame& B)
    {
        if (A.Table != B.Table || A.Rows != B.Rows || A.Columns != B.Columns || !SameFormat(A.Format, B.Format) ||
            A.Cells.size() != B.Cells.size())
            return false;
        for (size_t i = 0; i < A.Cells.size(); ++i) {
            const auto& a = A.Cells[i];
            const auto& b = B.Cells[i];
            if (a.Row != b.Row || a.Column != b.Column || a.RowSpan != b.RowSpan || a.ColumnSpan != b.ColumnSpan ||
                !SameFormat(a.Format, b.Format) || !SameItems(a.Items, b.Items))
                return false;
        }
        return SameItems(A.Items, B.Items);
    }

    bool SameBlock(const TRvDocCopy::TData::TBlock& A, const TRvDocCopy::TData::TBlock& B)
    {
        if (A.List != B.List || !SameFormat(A.BlockFormat, B.BlockFormat) || !SameFormat(A.CharFormat, B.CharFormat))
            return false;
        // Walk both run lists character by character in steps of the shorter run.
        int ia = A.FirstRun, ib = B.FirstRun;
        int offA = 0, offB = 0;
        while (ia < A.RunEnd && ib < B.RunEnd) {
            const auto& ra = FA.Runs[ia];
            const auto& rb = FB.Runs[ib];
            if (ra.Pos + offA != rb.Pos + offB || !SameFormat(ra.Format, rb.Format))
                return false;
            const int step = std::min(ra.Length - offA, rb.Length - offB);
            offA += step;
            offB += step;
            if (offA == ra.Length) {
                ++ia;
                offA = 0;
            }
            if (offB == rb.Length) {
                ++ib;
                offB = 0;
            }
        }
        return ia == A.RunEnd && ib == B.RunEnd;
    }
};

}  // namespace

bool TRvDocCopy::SameAs(const TRvDocCopy& AOther) const
{
    return TCompare(*D, *AOther.D).Run();
}
