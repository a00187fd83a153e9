#include "editor/richtext/tsRvDocCopy.h"

#include <QElapsedTimer>
#include <QHash>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextFrame>
#include <QTextList>
#include <QTextTable>
#include <algorithm>
#include <atomic>

// As taken: the paragraphs in document order, each with its text and the
// character after it (a paragraph, frame or cell mark); the frames and
// table cells by the positions they span.
struct TRvDocCopy::TFlat {
    struct TRun {
        int Length;
        int Format;
    };
    struct TBlock {
        // Paragraphs changed since they were copied, to be copied again: how
        // many characters they span now.
        bool Hole = false;
        int HoleLength = 0;
        QString Text;
        QChar Separator;
        int BlockFormat = -1;
        int CharFormat = -1;
        // The list while copying; its index into Lists once taken.
        const QTextList* List = nullptr;
        int ListIndex = -1;
        std::vector<TRun> Runs;
        int Length() const { return Hole ? HoleLength : static_cast<int>(Text.size()) + 1; }
    };
    struct TCell {
        int Row, Column, RowSpan, ColumnSpan;
        int Format;
        int First, Last;
    };
    struct TFrame {
        int Format;
        bool Table;
        int Rows, Columns;
        int First, Last;
        std::vector<TCell> Cells; // a table's, row by row; covered cells left out
    };

    std::vector<TBlock> Blocks;
    int Holes = 0;
    int End = 0; // the position after the last paragraph copied
    // Taken last.
    std::vector<TFrame> Frames; // by first position, so each frame before those inside it
    std::vector<int> Lists;     // each list's format, in order of first paragraph
    QList<QTextFormat> Formats;
    // Per format: text in it cannot be built again as it shows. A character
    // format that names an object (other than a frame or cell mark, which
    // is no run of text) ties its text to that object: a picture floats by
    // the frame Qt's HTML reader made for it, and a picture whose format was
    // replaced keeps the object's number, which keeps its character apart
    // from the text beside it. The public calls make no such object.
    std::vector<bool> Refused;
};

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
        int List; // index into Lists, or -1
        int FirstRun;
        int RunEnd;
    };
    struct TItem {
        bool Frame;
        int Index; // into Frames or Blocks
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
        std::vector<TItem> Items; // a plain frame's
        std::vector<TCell> Cells; // a table's
    };

    QString Text;
    QList<QTextFormat> Formats;
    QList<QTextFormat> Plain; // Formats without object numbers
    std::vector<TRun> Runs;
    std::vector<TBlock> Blocks;
    std::vector<TFrame> Frames; // [0] is the root frame
    std::vector<int> Lists;

    explicit TData(const TFlat& AFlat);

private:
    void Fill(const TFlat& AFlat, const std::vector<int>& AStart, std::vector<TItem>& AItems, int ALast);
    int MakeFrame(const TFlat& AFlat, const std::vector<int>& AStart, const TFlat::TFrame& AFrame);
    size_t FNextBlock = 0;
    size_t FNextFrame = 0;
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
    explicit TBuilder(const TRvDocCopy::TData& AData) : D(AData), Plain(AData.Plain), Lists(AData.Lists.size(), nullptr)
    {
    }
    void BuildItems(const std::vector<TRvDocCopy::TData::TItem>& AItems, QTextCursor& ACursor);

private:
    const TRvDocCopy::TData& D;
    const QList<QTextFormat>& Plain;
    std::vector<QTextList*> Lists;
    void FillBlock(const TRvDocCopy::TData::TBlock& ABlock, QTextCursor& ACursor, bool AMade);
    void BuildFrame(const TRvDocCopy::TData::TFrame& AFrame, QTextCursor& ACursor);
};

TRvDocCopy::TFlat::TBlock CopyBlock(const QTextDocument& ADocument, const QTextBlock& ABlock)
{
    TRvDocCopy::TFlat::TBlock copy;
    copy.Text = ABlock.text();
    copy.Separator = ADocument.characterAt(ABlock.position() + ABlock.length() - 1);
    copy.BlockFormat = ABlock.blockFormatIndex();
    copy.CharFormat = ABlock.charFormatIndex();
    copy.List = ABlock.textList();
    for (auto it = ABlock.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        copy.Runs.push_back({fragment.length(), fragment.charFormatIndex()});
    }
    return copy;
}

void CopyFrames(QTextFrame* AFrame, std::vector<TRvDocCopy::TFlat::TFrame>& AFrames)
{
    for (QTextFrame* child : AFrame->childFrames()) {
        // Qt's HTML reader leaves frames that hold no character of the text
        // (one per picture it reads); nothing shows them, and the document's
        // own walk over its frames passes them by.
        if (child->firstPosition() > child->lastPosition())
            continue;
        TRvDocCopy::TFlat::TFrame frame{child->formatIndex(),  false, 0, 0, child->firstPosition(),
                                        child->lastPosition(), {}};
        if (auto* table = qobject_cast<QTextTable*>(child)) {
            frame.Table = true;
            frame.Rows = table->rows();
            frame.Columns = table->columns();
            for (int r = 0; r < frame.Rows; ++r)
                for (int c = 0; c < frame.Columns; ++c) {
                    const QTextTableCell cell = table->cellAt(r, c);
                    if (cell.row() == r && cell.column() == c)
                        frame.Cells.push_back({r, c, cell.rowSpan(), cell.columnSpan(), cell.tableCellFormatIndex(),
                                               cell.firstPosition(), cell.lastPosition()});
                }
        }
        AFrames.push_back(std::move(frame));
        CopyFrames(child, AFrames);
    }
}

} // namespace

TRvDocCopy::TData::TData(const TFlat& AFlat)
    : Formats(AFlat.Formats), Plain(PlainFormats(AFlat.Formats)), Lists(AFlat.Lists)
{
    std::vector<int> start(AFlat.Blocks.size());
    int pos = 0;
    Blocks.reserve(AFlat.Blocks.size());
    Text.reserve(AFlat.End);
    for (size_t k = 0; k < AFlat.Blocks.size(); ++k) {
        const TFlat::TBlock& block = AFlat.Blocks[k];
        start[k] = pos;
        const int firstRun = static_cast<int>(Runs.size());
        int runPos = pos;
        for (const TFlat::TRun& run : block.Runs) {
            Runs.push_back({runPos, run.Length, run.Format});
            runPos += run.Length;
        }
        Blocks.push_back(
            {block.BlockFormat, block.CharFormat, block.ListIndex, firstRun, static_cast<int>(Runs.size())});
        Text += block.Text;
        Text += block.Separator;
        pos += block.Length();
    }
    // The document's last paragraph mark is not part of its text.
    Text.chop(1);
    Frames.emplace_back();
    std::vector<TItem> root;
    Fill(AFlat, start, root, INT_MAX);
    Frames[0].Items = std::move(root);
}

void TRvDocCopy::TData::Fill(const TFlat& AFlat, const std::vector<int>& AStart, std::vector<TItem>& AItems, int ALast)
{
    while (FNextBlock < AFlat.Blocks.size() && AStart[FNextBlock] <= ALast) {
        if (FNextFrame < AFlat.Frames.size() && AFlat.Frames[FNextFrame].First <= AStart[FNextBlock])
            AItems.push_back({true, MakeFrame(AFlat, AStart, AFlat.Frames[FNextFrame++])});
        else
            AItems.push_back({false, static_cast<int>(FNextBlock++)});
    }
}

int TRvDocCopy::TData::MakeFrame(const TFlat& AFlat, const std::vector<int>& AStart, const TFlat::TFrame& AFrame)
{
    const int index = static_cast<int>(Frames.size());
    Frames.emplace_back();
    TFrame frame;
    frame.Format = AFrame.Format;
    frame.Table = AFrame.Table;
    frame.Rows = AFrame.Rows;
    frame.Columns = AFrame.Columns;
    if (AFrame.Table) {
        for (const TFlat::TCell& cell : AFrame.Cells) {
            TCell copy{cell.Row, cell.Column, cell.RowSpan, cell.ColumnSpan, cell.Format, {}};
            Fill(AFlat, AStart, copy.Items, cell.Last);
            frame.Cells.push_back(std::move(copy));
        }
    } else {
        Fill(AFlat, AStart, frame.Items, AFrame.Last);
    }
    Frames[index] = std::move(frame);
    return index;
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
} // namespace

void TRvDocCopy::RefuseBuildsForTests(bool ARefuse)
{
    BuildsRefused = ARefuse;
}

TRvDocCopy::TRvDocCopy(const QTextDocument& ADocument) : F(std::make_unique<TFlat>())
{
    // At once, so nothing changes meanwhile: nothing to watch.
    TRvDocCopier::CopyAll(ADocument, *F);
}

TRvDocCopy::TRvDocCopy(std::unique_ptr<TFlat> AFlat) : F(std::move(AFlat)) {}

TRvDocCopy::~TRvDocCopy() = default;

TRvDocCopier::TRvDocCopier(const QTextDocument& ADocument)
    : FDocument(&ADocument), FFlat(std::make_unique<TRvDocCopy::TFlat>())
{
    // Qt tells a document's changes only once it has a layout (a document
    // shown in an editor has one already).
    ADocument.documentLayout();
    FWatch =
        QObject::connect(&ADocument, &QTextDocument::contentsChange,
                         [this](int APosition, int ARemoved, int AAdded) { Changed(APosition, ARemoved, AAdded); });
}

TRvDocCopier::~TRvDocCopier()
{
    QObject::disconnect(FWatch);
}

void TRvDocCopier::StartOver()
{
    ++FStartedOver;
    FFlat->Blocks.clear();
    FFlat->Holes = 0;
    FFlat->End = 0;
}

// Positions before the change keep their paragraphs, and so do those after
// it, moved by what it added or removed. A paragraph is copied again when
// the change touches its text, its mark or the mark before it (which holds
// its character format).
void TRvDocCopier::Changed(int APosition, int ARemoved, int AAdded)
{
    if (!FFlat)
        return;
    auto& blocks = FFlat->Blocks;
    const int changeEnd = APosition + ARemoved;
    size_t first = blocks.size(), last = 0;
    int firstStart = 0, touched = 0;
    int start = 0;
    for (size_t k = 0; k < blocks.size() && start - 1 <= changeEnd; ++k) {
        const int length = blocks[k].Length();
        if (APosition <= start + length - 1) {
            if (first == blocks.size()) {
                first = k;
                firstStart = start;
            }
            last = k;
            touched += length;
        }
        start += length;
    }
    if (first == blocks.size())
        return; // past what is copied
    auto holesIn = [&](size_t AFrom, size_t ATo) {
        return static_cast<int>(std::count_if(blocks.begin() + AFrom, blocks.begin() + ATo,
                                              [](const TRvDocCopy::TFlat::TBlock& ABlock) { return ABlock.Hole; }));
    };
    if (last + 1 == blocks.size() || changeEnd >= FFlat->End) {
        // It reaches past what is copied: the copy goes on from its start.
        FFlat->Holes -= holesIn(first, blocks.size());
        blocks.erase(blocks.begin() + first, blocks.end());
        FFlat->End = firstStart;
        return;
    }
    TRvDocCopy::TFlat::TBlock hole;
    hole.Hole = true;
    hole.HoleLength = touched + AAdded - ARemoved;
    FFlat->Holes -= holesIn(first, last + 1);
    blocks.erase(blocks.begin() + first + 1, blocks.begin() + last + 1);
    blocks[first] = std::move(hole);
    ++FFlat->Holes;
    FFlat->End += AAdded - ARemoved;
}

bool TRvDocCopier::Step(int ABudgetMs, int AMaxBlocks)
{
    if (!FDocument || !FFlat)
        return true;
    const QTextDocument& doc = *FDocument;
    auto& blocks = FFlat->Blocks;
    QElapsedTimer clock;
    clock.start();
    int copied = 0;
    auto spent = [&] { return copied >= AMaxBlocks || clock.elapsed() >= ABudgetMs; };
    // Holes first: each must again be whole paragraphs, as many characters
    // as Qt said the change left there; anything else starts the copy over.
    int start = 0;
    for (size_t k = 0; FFlat->Holes > 0 && k < blocks.size();) {
        if (!blocks[k].Hole) {
            start += blocks[k].Length();
            ++k;
            continue;
        }
        const int length = blocks[k].HoleLength;
        QTextBlock block = doc.findBlock(start);
        std::vector<TRvDocCopy::TFlat::TBlock> fresh;
        int got = 0;
        if (block.isValid() && block.position() == start)
            for (; block.isValid() && got < length; block = block.next()) {
                fresh.push_back(CopyBlock(doc, block));
                got += fresh.back().Length();
            }
        if (got != length || length <= 0) {
            StartOver();
            return false;
        }
        copied += static_cast<int>(fresh.size());
        blocks.erase(blocks.begin() + k);
        blocks.insert(blocks.begin() + k, std::make_move_iterator(fresh.begin()), std::make_move_iterator(fresh.end()));
        k += fresh.size();
        start += got;
        --FFlat->Holes;
        if (spent())
            return false;
    }
    QTextBlock block = doc.findBlock(FFlat->End);
    if (block.isValid() && block.position() != FFlat->End) {
        StartOver();
        return false;
    }
    for (; block.isValid(); block = block.next()) {
        blocks.push_back(CopyBlock(doc, block));
        FFlat->End += blocks.back().Length();
        ++copied;
        if (spent())
            return !block.next().isValid() && FFlat->Holes == 0;
    }
    return FFlat->Holes == 0;
}

std::unique_ptr<TRvDocCopy> TRvDocCopier::Take()
{
    if (!FDocument || !FFlat)
        return nullptr;
    QObject::disconnect(FWatch);
    const QTextDocument& doc = *FDocument;
    // The paragraphs copied must add up to the document as it stands.
    while (!Step(INT_MAX)) {
    }
    if (FFlat->End != doc.characterCount() || static_cast<int>(FFlat->Blocks.size()) != doc.blockCount()) {
        StartOver();
        Step(INT_MAX);
    }
    Finish(doc, *FFlat);
    return std::unique_ptr<TRvDocCopy>(new TRvDocCopy(std::move(FFlat)));
}

void TRvDocCopier::CopyAll(const QTextDocument& ADocument, TRvDocCopy::TFlat& AFlat)
{
    AFlat.Blocks.reserve(ADocument.blockCount());
    for (QTextBlock block = ADocument.begin(); block.isValid(); block = block.next()) {
        AFlat.Blocks.push_back(CopyBlock(ADocument, block));
        AFlat.End += AFlat.Blocks.back().Length();
    }
    Finish(ADocument, AFlat);
}

void TRvDocCopier::Finish(const QTextDocument& ADocument, TRvDocCopy::TFlat& AFlat)
{
    TRvDocCopy::TFlat& flat = AFlat;
    const QTextDocument& doc = ADocument;
    flat.Formats = doc.allFormats();
    QHash<const QTextList*, int> lists;
    for (TRvDocCopy::TFlat::TBlock& block : flat.Blocks) {
        if (block.List) {
            auto it = lists.constFind(block.List);
            if (it == lists.constEnd()) {
                it = lists.insert(block.List, static_cast<int>(flat.Lists.size()));
                flat.Lists.push_back(block.List->formatIndex());
            }
            block.ListIndex = it.value();
            block.List = nullptr;
        }
    }
    flat.Refused.assign(flat.Formats.size(), false);
    for (qsizetype i = 0; i < flat.Formats.size(); ++i) {
        const QTextFormat& format = flat.Formats[i];
        if (!format.isCharFormat() || !format.hasProperty(QTextFormat::ObjectIndex))
            continue;
        const auto* frame = qobject_cast<const QTextFrame*>(doc.object(format.objectIndex()));
        // A picture that flows with the text shows the same without its frame.
        flat.Refused[i] = !format.isImageFormat() ||
                          (frame && frame->frameFormat().position() != QTextFrameFormat::InFlow) ||
                          (!frame && doc.object(format.objectIndex()));
    }
    CopyFrames(doc.rootFrame(), flat.Frames);
    std::stable_sort(flat.Frames.begin(), flat.Frames.end(),
                     [](const auto& A, const auto& B) { return A.First < B.First; });
}

namespace {

// Compares two copies' content; formats by value without object numbers,
// runs by character (Qt splits and joins a block's fragments by its editing
// history, not by what the document shows).
class TCompare {
public:
    TCompare(const TRvDocCopy::TData& A, const TRvDocCopy::TData& B) : FA(A), FB(B), FPlainA(A.Plain), FPlainB(B.Plain)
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
    const QList<QTextFormat>& FPlainA;
    const QList<QTextFormat>& FPlainB;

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

} // namespace

namespace {

// Runs whose formats differ only by an object's number would become one
// run, and Qt writes the HTML of a picture's run by its characters.
bool RunsBuildable(const TRvDocCopy::TFlat& AFlat, const QList<QTextFormat>& APlain)
{
    const auto refused = [&](int AFormat) {
        return AFormat >= 0 && static_cast<size_t>(AFormat) < AFlat.Refused.size() && AFlat.Refused[AFormat];
    };
    for (const TRvDocCopy::TFlat::TBlock& block : AFlat.Blocks)
        for (size_t r = 0; r < block.Runs.size(); ++r) {
            const int format = block.Runs[r].Format;
            if (refused(format))
                return false;
            if (r > 0 && block.Runs[r - 1].Format != format &&
                APlain.value(block.Runs[r - 1].Format) == APlain.value(format))
                return false;
        }
    return true;
}

}  // namespace

bool TRvDocCopy::Buildable() const
{
    return RunsBuildable(*F, PlainFormats(F->Formats));
}

bool TRvDocCopy::BuildInto(QTextDocument& ADocument, bool ACheck) const
{
    const TData data(*F);
    if (!RunsBuildable(*F, data.Plain))
        return false;
    ADocument.setUndoRedoEnabled(false);
    QTextCursor cursor(&ADocument);
    cursor.beginEditBlock();
    TBuilder(data).BuildItems(data.Frames[0].Items, cursor);
    cursor.endEditBlock();
    return !ACheck || (TCompare(data, TData(*TRvDocCopy(ADocument).F)).Run() && !BuildsRefused);
}

bool TRvDocCopy::SameAs(const TRvDocCopy& AOther) const
{
    return TCompare(TData(*F), TData(*AOther.F)).Run();
}
