// A rich-text body of 2 MB of text (words in Latin, Cyrillic and CJK
// scripts, short paragraphs) stored in a notebase, reopened in the rich-text
// editor of a shown window and saved there with Ctrl+S after one typed
// character. Beside it, a plain QTextDocument loads the same HTML
// (setHtml), the same text (setPlainText) and writes the HTML out (toHtml).
//
// For the editor it prints, as medians of the runs:
//   reopen, shown      from the open call until the editor has painted once
//                      (a large body is read on a worker meanwhile, while
//                      the window paints; "longest stall" tells how long
//                      it stood still)
//   reopen, laid out   until the last paragraph is laid out (the rest is
//                      laid out in short slices while the window paints)
//   longest stall      the longest time the event loop stood still, from the
//                      open call until laid out, and during the save
//   save               from Ctrl+S until the document is stored (packing
//                      runs on a worker; the status bar shows its progress)
// and the ratios to the plain QTextDocument (target: reopen <= 1.5x setHtml
// of the same HTML until shown; the window keeps painting while the
// rest is laid out and while a save packs). For the first open and the first
// save it lists every stall of 30 ms and more (when it began and how long it
// lasted, in ms since the open call or Ctrl+S) beside the moments the
// document was shown, laid out or stored.
//
// The body carries tables and pictures between its paragraphs (by default 48
// tables of 8 x 4 cells and 32 photo-like JPEG pictures of 800 x 600, as
// a large document pasted from the web has), and the first reopen of the
// session, when nothing is cached yet, is printed apart from the medians.
//
//   bench_richtext_large [runs, default 3] [megabytes, default 2]
//                        [tables, default 48] [pictures, default 32]

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextLayout>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#endif

#include "bench_rich_body.h"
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

bool LaidOut(QTextDocument& ADoc)
{
    const QTextLayout* layout = ADoc.lastBlock().layout();
    return layout && layout->lineCount() > 0;
}

// The stalls of one step beside the moments it passed (ms since it began).
void PrintStalls(const char* AStep, const TStallMeter& AMeter, std::initializer_list<std::pair<const char*, double>> AMarks)
{
    std::printf("%s:", AStep);
    for (const auto& [name, at] : AMarks)
        std::printf(" %s at %.0f;", name, at);
    std::printf(" stalls of %.0f ms and more (at: length):", AMeter.KeepMs);
    for (const TStallMeter::TStall& s : AMeter.Stalls())
        std::printf(" %.0f: %.0f", s.At, s.Ms);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv)
{
    UseOffscreenUnlessSet();
    TbwApplication app(argc, argv);
    const TBenchUiHome bench;
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    const double megabytes = argc > 2 ? std::max(0.1, atof(argv[2])) : 2.0;
    const int tables = argc > 3 ? std::max(0, atoi(argv[3])) : 48;
    const int pictures = argc > 4 ? std::max(0, atoi(argv[4])) : 32;

    const QString file = bench.Home.filePath("bench.tnb");
    TNotebaseDM::InitNoteDM(true);
    CreateBaseFromTemplate(TBaseTemplate::Notebase, file);
    TNotebaseDM* nb = TNotebaseDM::Instance();
    nb->OpenNotebase(file, "bench", true);

    const QString text = BenchRichBody::Text(qsizetype(megabytes * 1024 * 1024));
    const QByteArray body = BenchRichBody::Body(text, tables, pictures);
    const TRvContainer parts = RvContainerFromBytes(body);
    const auto [node, blob] = BenchRichBody::StoreNode(*nb, QStringLiteral("large"), body);
    std::printf("body: %lld bytes of text, %lld bytes of HTML, %d tables, %d pictures, container %lld bytes\n",
                static_cast<long long>(text.toUtf8().size()), static_cast<long long>(parts.Html.toUtf8().size()),
                tables, int(parts.Pictures.size()), static_cast<long long>(body.size()));

    BenchRichBody::TSiteWindow shown;
    QStackedWidget* site = shown.Site;
    if (!shown.Active)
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
            // Under callgrind --instr-atstart=no, only the first open up to
            // its first paint is profiled.
            if (i == 0)
                CALLGRIND_START_INSTRUMENTATION;
            t.start();
            TRvfDocES* sheet = BenchRichBody::OpenSheet(dm, nb, node, blob);
            TRichViewEdit* edit = sheet->RichViewEdit1();
            edit->viewport()->repaint();
            frozen.push_back(t.nsecsElapsed() / 1e6);
            if (i == 0)
                CALLGRIND_STOP_INSTRUMENTATION;
            const double shownAt = meter.Now();
            if (edit->document()->characterCount() < text.size())
                std::fprintf(stderr, "the editor holds %d characters only\n", edit->document()->characterCount());
            if (!QTest::qWaitFor([&] { return LaidOut(*edit->document()); }, 120000))
                std::fprintf(stderr, "the document was not laid out\n");
            laidOut.push_back(t.nsecsElapsed() / 1e6);
            const double laidOutAt = meter.Now();
            openStall.push_back(meter.Stop());
            if (i == 0)
                PrintStalls("first open", meter, {{"shown", shownAt}, {"laid out", laidOutAt}});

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
            const double savedAt = meter.Now();
            saveStall.push_back(meter.Stop());
            if (i == 0)
                PrintStalls("first save", meter, {{"stored", savedAt}});
            dm.CloseEdtrSheet(sheet);
        }
    }

    // The references run after the editor, so that its first open meets a
    // session in which nothing is cached yet.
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
    std::vector<double> readBlob, parse, loadDoc, toContainer, cloneDoc, snapshot, fromSnapshot;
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
        // A save of a changed document: what it costs the window's thread.
        QTextCursor(&doc).insertText(QStringLiteral("x"));
        t.restart();
        const TRvContainer changed = doc.ToContainer();
        toContainer.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        std::unique_ptr<QTextDocument> copy(doc.clone());
        cloneDoc.push_back(t.nsecsElapsed() / 1e6);
        // What a save copies on the window's thread, and what it leaves to a worker.
        t.restart();
        const TRvSnapshot taken = doc.Snapshot();
        snapshot.push_back(t.nsecsElapsed() / 1e6);
        t.restart();
        const std::optional<TRvContainer> made = TRvDocument::ContainerOf(taken);
        fromSnapshot.push_back(t.nsecsElapsed() / 1e6);
        BenchRequire(made && RvContainerToBytes(*made) == RvContainerToBytes(changed),
                     "the container made from the save's copy is the document's own");
    }

    const double ref = Median(qtHtml);
    std::printf("%-34s %10s %8s\n", "", "ms", "ratio");
    std::printf("%-34s %10.1f\n", "QTextDocument setHtml (same HTML)", ref);
    std::printf("%-34s %10.1f\n", "QTextDocument setPlainText", Median(qtPlain));
    std::printf("%-34s %10.1f\n", "QTextDocument toHtml", Median(qtSave));
    std::printf("%-34s %10.1f\n", "  read the blob (LZMA)", Median(readBlob));
    std::printf("%-34s %10.1f\n", "  changed document's container", Median(toContainer));
    std::printf("%-34s %10.1f\n", "  QTextDocument clone", Median(cloneDoc));
    std::printf("%-34s %10.1f  (a save takes it in %d ms slices)\n", "  copy of the document, at once", Median(snapshot),
                TRvfDocES::CopySliceMs);
    std::printf("%-34s %10.1f  (a worker's part)\n", "  container from that copy", Median(fromSnapshot));
    std::printf("%-34s %10.1f\n", "  parse the container", Median(parse));
    std::printf("%-34s %10.1f %8.2f\n", "  TRvDocument load, no editor", Median(loadDoc), Median(loadDoc) / ref);
    std::printf("%-34s %10.1f %8.2f  (target <= 1.50: %s)\n", "editor reopen, shown", Median(frozen),
                Median(frozen) / ref, Median(frozen) / ref <= 1.5 ? "met" : "missed");
    std::printf("%-34s %10.1f %8.2f\n", "editor reopen, laid out", Median(laidOut), Median(laidOut) / ref);
    std::printf("%-34s %10.1f\n", "  longest stall while opening", Median(openStall));
    std::printf("%-34s %10.1f\n", "first open of the session, shown", frozen.front());
    std::printf("%-34s %10.1f\n", "  its longest stall", openStall.front());
    std::printf("%-34s %10.1f %8.2f  (beside toHtml; the window paints meanwhile)\n", "editor save (Ctrl+S)",
                Median(save), Median(save) / Median(qtSave));
    std::printf("%-34s %10.1f\n", "  longest stall while saving", Median(saveStall));
    nb->DisconnectDocbase();
    TNotebaseDM::InitNoteDM(false);
    return 0;
}
