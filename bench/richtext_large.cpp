// A rich-text body of 2 MB of text (words in Latin, Cyrillic and CJK
// scripts, short paragraphs) stored in a notebase, reopened in the rich-text
// editor of a shown window and saved there with Ctrl+S after one typed
// character. Beside it, a plain QTextDocument loads the same HTML
// (setHtml), the same text (setPlainText) and writes the HTML out (toHtml).
//
// For the editor it prints, as medians of the runs:
//   reopen, frozen     from the open call until the editor has painted once
//                      (the window paints nothing meanwhile)
//   reopen, laid out   until the last paragraph is laid out (Qt lays out the
//                      rest in steps while the window paints)
//   longest stall      the longest time the event loop stood still, from the
//                      open call until laid out, and during the save
//   save               from Ctrl+S until the document is stored (packing
//                      runs on a worker; the status bar shows its progress)
// and the ratios to the plain QTextDocument (target: reopen <= 1.5x setHtml
// of the same HTML, frozen part only; the window keeps painting while the
// rest is laid out and while a save packs).
//
//   bench_richtext_large [runs, default 3] [megabytes, default 2]

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench_stall_meter.h"
#include "bench_ui_home.h"
#include "common/blob/bwBlobRW.h"
#include "common/ui/bwApplication.h"
#include "common/util/bwSysStr.h"
#include "editor/framework/tsEditorBody.h"
#include "editor/framework/ui/tsEditorDM.h"
#include "editor/richtext/tsRvDocument.h"
#include "editor/richtext/ui/tsRichViewEdit.h"
#include "editor/richtext/ui/tsRvfDocES.h"
#include "editor/richtext/ui/tsRvfEditorFrame.h"
#include "store/notebase/tsNotebaseDM.h"
#include "store/schema/tsBaseTemplate.h"

namespace {

double Median(std::vector<double> AValues)
{
    std::sort(AValues.begin(), AValues.end());
    return AValues[AValues.size() / 2];
}

QString Text(qsizetype ABytes)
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

bool LaidOut(QTextDocument& ADoc)
{
    const QTextLayout* layout = ADoc.lastBlock().layout();
    return layout && layout->lineCount() > 0;
}

}  // namespace

int main(int argc, char** argv)
{
    UseOffscreenUnlessSet();
    TbwApplication app(argc, argv);
    const TBenchUiHome bench;
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const double megabytes = argc > 2 ? std::max(0.1, atof(argv[2])) : 2.0;

    const QString file = bench.Home.filePath("bench.tnb");
    TNotebaseDM::InitNoteDM(true);
    CreateBaseFromTemplate(TBaseTemplate::Notebase, file);
    TNotebaseDM* nb = TNotebaseDM::Instance();
    nb->OpenNotebase(file, "bench", true);

    const QString text = Text(qsizetype(megabytes * 1024 * 1024));
    QByteArray body;
    {
        TRvDocument source;
        source.setPlainText(text);
        body = source.ToBytes();
    }
    const TRvContainer parts = RvContainerFromBytes(body);
    const qint32 node = nb->NewKenNode(0, 100, QStringLiteral("large"), 1);
    const QString owner = MakeOwnerStr(QStringLiteral("TB_KENNODE"), node, QStringLiteral("FN_NODEDATA"));
    const qint64 blob = StoreBodyBlob(*nb->Docbase(), 0, owner, pkmDeflate, [&](TbwBlobWriter& AWriter) {
        AWriter.Write(body.constData(), body.size());
    });
    AssignBodyOwner(*nb->Docbase(), owner, blob);
    std::printf("body: %lld bytes of text, %lld bytes of HTML, container %lld bytes\n",
                static_cast<long long>(text.toUtf8().size()), static_cast<long long>(parts.Html.toUtf8().size()),
                static_cast<long long>(body.size()));

    // Plain QTextDocument, the reference.
    std::vector<double> qtHtml, qtPlain, qtSave;
    for (int i = 0; i < runs; ++i) {
        QTextDocument doc;
        QElapsedTimer t;
        t.start();
        doc.setHtml(parts.Html);
        qtHtml.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        const QString html = doc.toHtml();
        qtSave.push_back(t.nsecsElapsed() / 1e6);
        QTextDocument plain;
        t.restart();
        plain.setPlainText(text);
        qtPlain.push_back(t.nsecsElapsed() / 1e6);
    }

    // Where a reopen spends its time, step by step (outside the editor).
    std::vector<double> readBlob, parse, loadDoc;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer t;
        t.start();
        const QByteArray bytes = ReadBodyBytes(*nb->Docbase(), blob);
        readBlob.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        const TRvContainer container = RvContainerFromBytes(bytes);
        parse.push_back(t.nsecsElapsed() / 1e6);
        TRvDocument doc;
        t.restart();
        doc.LoadContainer(container);
        loadDoc.push_back(t.nsecsElapsed() / 1e6);
    }

    QWidget window;
    auto* box = new QVBoxLayout(&window);
    auto* site = new QStackedWidget;
    site->addWidget(new QWidget);
    box->addWidget(site);
    window.resize(1000, 700);
    window.show();
    QApplication::setActiveWindow(&window);
    if (!QTest::qWaitForWindowActive(&window))
        std::fprintf(stderr, "the window is not active\n");
    std::vector<double> frozen, laidOut, openStall, save, saveStall;
    {
        TEditorDM dm;
        dm.SetEditorSite(site);
        RegisterRvfEditorFrame();
        TStallMeter meter;
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer t;
            meter.Start();
            t.start();
            auto* sheet = static_cast<TRvfDocES*>(dm.NewSheet(1));
            sheet->OpenContent(nb, node, blob);
            sheet->SetReadOnly(false);
            dm.SetActiveSheet(sheet);
            TRichViewEdit* edit = sheet->RichViewEdit1();
            edit->setFocus();
            edit->viewport()->repaint();
            frozen.push_back(t.nsecsElapsed() / 1e6);
            if (edit->document()->characterCount() < text.size())
                std::fprintf(stderr, "the editor holds %d characters only\n", edit->document()->characterCount());
            if (!QTest::qWaitFor([&] { return LaidOut(*edit->document()); }, 120000))
                std::fprintf(stderr, "the document was not laid out\n");
            laidOut.push_back(t.nsecsElapsed() / 1e6);
            openStall.push_back(meter.Stop());

            // One typed character, then Ctrl+S.
            QTest::keyClick(edit, Qt::Key_X);
            QAction* saveAction = static_cast<TRvfEditorFrame*>(dm.GetEditorFrame(1))->Action(QStringLiteral("actSave"));
            if (!QTest::qWaitFor([&] { return saveAction->isEnabled(); }, 10000))
                std::fprintf(stderr, "the save action stays disabled\n");
            meter.Start();
            t.restart();
            QTest::keyClick(edit, Qt::Key_S, Qt::ControlModifier);
            if (sheet->Modified())
                std::fprintf(stderr, "Ctrl+S did not save\n");
            save.push_back(t.nsecsElapsed() / 1e6);
            saveStall.push_back(meter.Stop());
            dm.CloseEdtrSheet(sheet);
        }
    }

    const double ref = Median(qtHtml);
    std::printf("%-34s %10s %8s\n", "", "ms", "ratio");
    std::printf("%-34s %10.1f\n", "QTextDocument setHtml (same HTML)", ref);
    std::printf("%-34s %10.1f\n", "QTextDocument setPlainText", Median(qtPlain));
    std::printf("%-34s %10.1f\n", "QTextDocument toHtml", Median(qtSave));
    std::printf("%-34s %10.1f\n", "  read the blob (LZMA)", Median(readBlob));
    std::printf("%-34s %10.1f\n", "  parse the container", Median(parse));
    std::printf("%-34s %10.1f %8.2f\n", "  TRvDocument load, no editor", Median(loadDoc), Median(loadDoc) / ref);
    std::printf("%-34s %10.1f %8.2f  (target <= 1.50: %s)\n", "editor reopen, frozen", Median(frozen),
                Median(frozen) / ref, Median(frozen) / ref <= 1.5 ? "met" : "missed");
    std::printf("%-34s %10.1f %8.2f\n", "editor reopen, laid out", Median(laidOut), Median(laidOut) / ref);
    std::printf("%-34s %10.1f\n", "  longest stall while opening", Median(openStall));
    std::printf("%-34s %10.1f %8.2f  (beside toHtml; the window paints meanwhile)\n", "editor save (Ctrl+S)",
                Median(save), Median(save) / Median(qtSave));
    std::printf("%-34s %10.1f\n", "  longest stall while saving", Median(saveStall));
    nb->DisconnectDocbase();
    TNotebaseDM::InitNoteDM(false);
    return 0;
}
