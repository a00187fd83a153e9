// Loads and saves a rich-text document of about 1 MB of HTML with 20
// pictures through the rich-text container (TRvDocument::LoadContainer and
// ToBytes), and the same HTML alone through QTextDocument::setHtml and
// toHtml. Prints the time of each step (best of the runs) and the ratio
// container/Qt for load, save and both; the target is a ratio of at most 1.5
// for both together. The save is measured twice: right after the load (the
// document stores the HTML it was loaded with) and after an edit (one typed
// character: Qt writes the HTML anew).
//
//   bench_richtext_container [runs, default 5]

#include <QBuffer>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRandomGenerator>
#include <QTextCursor>
#include <QTextImageFormat>
#include <QTextList>
#include <QTextTable>
#include <algorithm>
#include <cstdio>
#include <functional>

#include "common/doc/bwRvContainer.h"
#include "editor/richtext/tsRvDocument.h"

namespace {

constexpr int PictureCount = 20;
constexpr qsizetype TargetHtmlBytes = 1024 * 1024;

QByteArray Picture(int AIndex)
{
    QImage image(320, 200, QImage::Format_RGB32);
    QRandomGenerator rng(AIndex + 1);
    QPainter p(&image);
    p.fillRect(image.rect(), QColor::fromHsv(AIndex * 17 % 360, 80, 240));
    for (int i = 0; i < 60; ++i) {
        p.setPen(QColor::fromRgb(rng.generate()));
        p.drawEllipse(rng.bounded(320), rng.bounded(200), rng.bounded(80), rng.bounded(60));
    }
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Half PNG, half JPEG, as pasted screenshots and photos come.
    image.save(&buffer, AIndex % 2 ? "JPG" : "PNG", 80);
    return bytes;
}

// Formatted paragraphs, lists and small tables, a picture now and then,
// until the HTML reaches the target size.
void Fill(TRvDocument& ADoc)
{
    static const char* const words[] = {"knowledge", "base",   "of",   "notes", "and",      "search", "index", "rich",
                                        "text",      "vellum", "book", "with",  "pictures", "tables", "中文",  "笔记"};
    QRandomGenerator rng(7);
    QTextCursor c(&ADoc);
    QTextCharFormat plain, bold, italic, coloured;
    bold.setFontWeight(QFont::Bold);
    italic.setFontItalic(true);
    coloured.setForeground(QColor(0x20, 0x60, 0xa0));
    const QTextCharFormat* formats[] = {&plain, &plain, &plain, &bold, &italic, &coloured};
    int pictures = 0;
    for (int paragraph = 0;; ++paragraph) {
        if (paragraph % 50 == 0 && ADoc.toHtml().size() >= TargetHtmlBytes && pictures == PictureCount)
            break;
        for (int run = 0; run < 6; ++run) {
            QString text;
            for (int w = 0; w < 8; ++w)
                text += QString::fromUtf8(words[rng.bounded(int(std::size(words)))]) + u' ';
            c.insertText(text, *formats[rng.bounded(int(std::size(formats)))]);
        }
        if (paragraph % 40 == 5 && pictures < PictureCount) {
            QTextImageFormat image;
            image.setName(ADoc.AddPicture(Picture(pictures++)));
            c.insertImage(image);
        }
        c.insertBlock();
        if (paragraph % 60 == 10) {
            c.insertList(QTextListFormat::ListDisc);
            for (int i = 0; i < 4; ++i) {
                c.insertText(QStringLiteral("list item %1").arg(i));
                c.insertBlock();
            }
            c.setBlockFormat(QTextBlockFormat());
        }
        if (paragraph % 90 == 20) {
            QTextTable* table = c.insertTable(3, 3);
            for (int cell = 0; cell < 9; ++cell) {
                c = table->cellAt(cell / 3, cell % 3).firstCursorPosition();
                c.insertText(QStringLiteral("cell %1").arg(cell));
            }
            c = table->lastCursorPosition();
            c.movePosition(QTextCursor::NextBlock);
        }
    }
}

// The best time of ARuns runs, in ms.
double Best(int ARuns, const std::function<void()>& AWork)
{
    double best = 1e300;
    for (int i = 0; i < ARuns; ++i) {
        QElapsedTimer t;
        t.start();
        AWork();
        best = std::min(best, t.nsecsElapsed() / 1e6);
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 5;

    TRvDocument source;
    Fill(source);
    const QByteArray bytes = source.ToBytes();
    const TRvContainer parts = RvContainerFromBytes(bytes);
    qsizetype pictureBytes = 0;
    for (const TRvPicture& p : parts.Pictures)
        pictureBytes += p.Data.size();
    std::printf("document: %lld bytes of HTML, %lld pictures of %lld bytes, container %lld bytes\n",
                static_cast<long long>(parts.Html.toUtf8().size()), static_cast<long long>(parts.Pictures.size()),
                static_cast<long long>(pictureBytes), static_cast<long long>(bytes.size()));

    TRvDocument ours;
    const double ourLoad = Best(runs, [&] { ours.LoadContainer(bytes); });
    QByteArray saved;
    const double ourSave = Best(runs, [&] { saved = ours.ToBytes(); });
    if (saved != bytes) {
        std::fprintf(stderr, "failed: save -> load -> save changed the bytes\n");
        return 1;
    }

    // A save after an edit cannot reuse the loaded HTML.
    double editedSave = 1e300;
    for (int i = 0; i < runs; ++i) {
        QTextCursor(&ours).insertText(QStringLiteral("x"));
        QElapsedTimer t;
        t.start();
        saved = ours.ToBytes();
        editedSave = std::min(editedSave, t.nsecsElapsed() / 1e6);
    }

    QTextDocument qt;
    const double qtLoad = Best(runs, [&] { qt.setHtml(parts.Html); });
    QString html;
    const double qtSave = Best(runs, [&] { html = qt.toHtml(); });

    std::printf("%-22s %10s %10s %10s\n", "", "load ms", "save ms", "both ms");
    std::printf("%-22s %10.1f %10.1f %10.1f\n", "container", ourLoad, ourSave, ourLoad + ourSave);
    std::printf("%-22s %10.1f %10.1f %10.1f\n", "QTextDocument HTML", qtLoad, qtSave, qtLoad + qtSave);
    std::printf("%-22s %10s %10.1f %10.1f\n", "container, edited", "", editedSave, ourLoad + editedSave);
    const double ratio = (ourLoad + ourSave) / (qtLoad + qtSave);
    const double editedRatio = (ourLoad + editedSave) / (qtLoad + qtSave);
    std::printf("%-22s %10.2f %10.2f %10.2f  (target <= 1.50: %s)\n", "ratio", ourLoad / qtLoad, ourSave / qtSave,
                ratio, ratio <= 1.5 ? "met" : "missed");
    std::printf("%-22s %10s %10.2f %10.2f  (target <= 1.50: %s)\n", "ratio, edited", "", editedSave / qtSave,
                editedRatio, editedRatio <= 1.5 ? "met" : "missed");
    return 0;
}
