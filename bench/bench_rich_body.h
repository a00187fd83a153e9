#pragma once
// The rich-text body of the editor benchmarks: text of a given size (words
// in Latin, Cyrillic and CJK scripts, short paragraphs) with tables and
// photo-like pictures spread between its paragraphs, and a notebase node
// that holds it.

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QRandomGenerator>
#include <QStackedWidget>
#include <QStringList>
#include <QTextCursor>
#include <QTest>
#include <QTextTable>
#include <QVBoxLayout>

#include "common/blob/bwBlobRW.h"
#include "common/util/bwSysStr.h"
#include "editor/framework/tsEditorBody.h"
#include "editor/framework/ui/tsEditorDM.h"
#include "editor/richtext/tsRvDocument.h"
#include "editor/richtext/ui/tsRichViewEdit.h"
#include "editor/richtext/ui/tsRvfDocES.h"
#include "store/docbase/tsDocbaseDM.h"

namespace BenchRichBody {

inline QString Text(qsizetype ABytes)
{
    static const char* const words[] = {"knowledge", "base",  "notes",  "search",    "vellum", "book",
                                        "paragraph", "index", "знание", "заметки",   "поиск",  "книга",
                                        "笔记",      "知识",  "搜索",   "文本",      "ノート", "検索"};
    QRandomGenerator rng(11);
    QString text;
    qsizetype utf8 = 0;
    while (utf8 < ABytes) {
        QString line;
        const int count = 6 + rng.bounded(30);
        for (int w = 0; w < count; ++w) {
            if (w)
                line += u' ';
            line += QString::fromUtf8(words[rng.bounded(int(std::size(words)))]);
        }
        utf8 += line.toUtf8().size() + 1;
        text += line;
        text += u'\n';
    }
    return text;
}

// A photo-like picture: smooth shading under fine noise, so that it packs as
// a real photo does and takes as long to decode.
inline QByteArray Picture(int AIndex)
{
    QImage image(800, 600, QImage::Format_RGB32);
    QRandomGenerator rng(100 + AIndex);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const int noise = int(rng.bounded(6));
            line[x] = qRgb((x / 4 + AIndex * 20 + noise) & 255, (y / 3 + noise) & 255, ((x + y) / 8 + noise) & 255);
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 85);
    return bytes;
}

// The body: the text cut into paragraphs, with the tables and the pictures
// spread evenly between them.
inline QByteArray Body(const QString& AText, int ATables, int APictures)
{
    TRvDocument doc;
    QTextCursor cursor(&doc);
    const QStringList lines = AText.split(u'\n');
    const int pieces = ATables + APictures + 1;
    int table = 0, picture = 0;
    for (int piece = 0; piece < pieces; ++piece) {
        const qsizetype from = lines.size() * piece / pieces, to = lines.size() * (piece + 1) / pieces;
        cursor.insertText(lines.mid(from, to - from).join(u'\n'));
        if (piece == pieces - 1)
            break;
        cursor.insertBlock();
        // Tables and pictures take turns while both are left.
        if (table < ATables && (picture >= APictures || table * APictures <= picture * ATables)) {
            QTextTable* t = cursor.insertTable(8, 4);
            for (int r = 0; r < 8; ++r)
                for (int c = 0; c < 4; ++c)
                    t->cellAt(r, c).firstCursorPosition().insertText(lines.value((r * 4 + c + table * 7) % lines.size()));
            ++table;
        } else {
            QTextImageFormat image;
            image.setName(doc.AddPicture(Picture(picture)));
            cursor.insertImage(image);
            ++picture;
        }
        cursor.movePosition(QTextCursor::End);
        cursor.insertBlock();
    }
    return doc.ToBytes();
}

// A new rich-text node under the root of ADocbase with ABody as its body,
// packed as APackMode says; answers the node's and the body blob's ids.
inline std::pair<qint32, qint64> StoreNode(TDocbaseDM& ADocbase, const QString& ATitle, const QByteArray& ABody,
                                           TPackMode APackMode = pkmDeflate)
{
    const qint32 node = ADocbase.NewKenNode(0, 100, ATitle, 1);
    const QString owner = MakeOwnerStr(QStringLiteral("TB_KENNODE"), node, QStringLiteral("FN_NODEDATA"));
    const qint64 blob = StoreBodyBlob(*ADocbase.Docbase(), 0, owner, APackMode, [&](TbwBlobWriter& AWriter) {
        AWriter.Write(ABody.constData(), ABody.size());
    });
    AssignBodyOwner(*ADocbase.Docbase(), owner, blob);
    return {node, blob};
}

// Opens the node in a new, active, writable rich-text sheet of ADm, its
// editor focused, as the navigator opens a node.
inline TRvfDocES* OpenSheet(TEditorDM& ADm, TDocbaseDM* ADocbase, qint32 ANode, qint64 ABlob)
{
    auto* sheet = static_cast<TRvfDocES*>(ADm.NewSheet(1));
    sheet->OpenContent(ADocbase, ANode, ABlob);
    sheet->SetReadOnly(false);
    ADm.SetActiveSheet(sheet);
    sheet->RichViewEdit1()->setFocus();
    return sheet;
}

// A shown, active window whose editor site takes the editor frames.
struct TSiteWindow {
    QWidget Window;
    QStackedWidget* Site = new QStackedWidget;
    // Whether the window became active.
    bool Active = false;

    TSiteWindow()
    {
        auto* box = new QVBoxLayout(&Window);
        Site->addWidget(new QWidget);
        box->addWidget(Site);
        Window.resize(1000, 700);
        Window.show();
        QApplication::setActiveWindow(&Window);
        Active = QTest::qWaitForWindowActive(&Window);
    }
};

} // namespace BenchRichBody
