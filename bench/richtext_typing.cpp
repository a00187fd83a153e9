// Typing into a large rich-text document, as a person types: a rich-text
// body (by default 2 MB and 30 MB of text, with tables and pictures between
// the paragraphs) is opened in the rich-text editor frame of a shown window,
// and keys go to that window as the platform delivers them (to its QWindow)
// at a steady pace, right from the moment the document is shown, for a given
// time. Midway a Ctrl+S saves the document while the typing goes on.
//
// A key's echo is the time from the moment it was due (the person pressed it)
// until the editor has painted after taking it: a key due while the window's
// thread stands still waits, as a real key waits in the window system's
// queue, and that wait is part of its echo. For each size it prints the
// longest echo, the 95th percentile and the median, apart for the keys typed
// while the save ran, and every stall of the window's thread from 100 ms on
// (when it began, in ms since the first key, and how long it lasted) beside
// the moments the layout pacer of the open ended and the save began and
// ended.
//
//   bench_richtext_typing [seconds, default 30] [ms between keys, default 180]
//                         [megabytes, default 2 and 30] ...
//
// Run it without the sanitizer; under `perf record -g` the stalls can be
// told apart by their times.

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QWindow>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench_rich_body.h"
#include "bench_stall_meter.h"
#include "bench_ui_home.h"
#include "common/ui/bwApplication.h"
#include "editor/framework/ui/tsEditorDM.h"
#include "editor/richtext/ui/tsRichViewEdit.h"
#include "editor/richtext/ui/tsRvLayoutPacer.h"
#include "editor/richtext/ui/tsRvfDocES.h"
#include "editor/richtext/ui/tsRvfEditorFrame.h"
#include "store/notebase/tsNotebaseDM.h"
#include "store/schema/tsBaseTemplate.h"

namespace {

double Percentile(std::vector<double> AValues, double AShare)
{
    if (AValues.empty())
        return 0;
    std::sort(AValues.begin(), AValues.end());
    const size_t at = std::min(AValues.size() - 1, size_t(AShare * double(AValues.size())));
    return AValues[at];
}

// The keys a person types: words, a space between them and now and then a
// new paragraph.
Qt::Key KeyAt(int AIndex)
{
    static const char text[] = "notes on the vellum book and its index\r";
    const char c = text[AIndex % (sizeof text - 1)];
    if (c == ' ')
        return Qt::Key_Space;
    if (c == '\r')
        return Qt::Key_Return;
    return Qt::Key(Qt::Key_A + (c - 'a'));
}

// Types into the window at a steady pace and takes each key's echo: due at
// FirstAt + i * Pace, sent once it is due and the key before it has
// echoed, echoed at the editor's next paint after it was taken.
class TTypist : public QObject {
public:
    struct TKey {
        double Due;
        double Echo;
        bool DuringSave;
    };

    TTypist(QWindow* AWindow, TRichViewEdit* AEdit, const TStallMeter& AClock, double APace)
        : FWindow(AWindow), FEdit(AEdit), FClock(AClock), FPace(APace)
    {
        FEdit->viewport()->installEventFilter(this);
        FTimer.setInterval(2);
        FTimer.setTimerType(Qt::PreciseTimer);
        connect(&FTimer, &QTimer::timeout, this, [this] { Tick(); });
    }
    ~TTypist() override
    {
        if (FEdit)
            FEdit->viewport()->removeEventFilter(this);
    }

    void Start(double AUntil)
    {
        FFirstAt = FClock.Now();
        FUntil = AUntil;
        FTimer.start();
    }
    bool Done() const { return !FTimer.isActive() && !FPending; }
    double FirstAt() const { return FFirstAt; }
    bool Saving = false;
    const std::vector<TKey>& Keys() const { return FKeys; }
    // Keys whose text never reached the document.
    int Lost = 0;

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override
    {
        if (FPending && AEvent->type() == QEvent::Paint && AWatched == FEdit->viewport()) {
            // The paint is done once the event is handled: take the time at
            // the next turn of the loop, which comes after it.
            FPending = false;
            const double due = FDue;
            const bool saving = FSentDuringSave;
            QTimer::singleShot(0, this, [this, due, saving] { FKeys.push_back({due, FClock.Now() - due, saving}); });
        }
        return false;
    }

private:
    // The pacing timer only looks whether a key is due: the key goes from
    // a timer of its own, since a key may run a save that serves the
    // window for a long time meanwhile, and a timer waits for its handler.
    void Tick()
    {
        if (FPending)
            return;
        const double due = FFirstAt + double(FSent) * FPace;
        if (FClock.Now() < due)
            return;
        if (due > FUntil) {
            FTimer.stop();
            return;
        }
        FPending = true;
        FDue = due;
        FSentDuringSave = Saving;
        QTimer::singleShot(0, this, [this] { Send(); });
    }

    void Send()
    {
        const int before = FEdit->document()->characterCount();
        // Synchronous delivery, as the platform hands a key to the window.
        QTest::keyClick(FWindow, KeyAt(FSent++));
        if (FEdit && FEdit->document()->characterCount() <= before)
            ++Lost;
    }

    QWindow* FWindow;
    QPointer<TRichViewEdit> FEdit;
    const TStallMeter& FClock;
    double FPace;
    double FFirstAt = 0;
    double FUntil = 0;
    double FDue = 0;
    bool FPending = false;
    bool FSentDuringSave = false;
    int FSent = 0;
    QTimer FTimer;
    std::vector<TKey> FKeys;
};

void PrintEchoes(const char* AWhat, const std::vector<double>& AEchoes)
{
    if (AEchoes.empty()) {
        std::printf("  %-26s no keys\n", AWhat);
        return;
    }
    std::printf("  %-26s %4zu keys, echo longest %7.1f ms, p95 %7.1f ms, median %6.1f ms\n", AWhat, AEchoes.size(),
                *std::max_element(AEchoes.begin(), AEchoes.end()), Percentile(AEchoes, 0.95),
                Percentile(AEchoes, 0.5));
}

// Waits, serving the window, until AUntil (ms on AClock).
void WaitUntil(const TStallMeter& AClock, double AUntil)
{
    while (AClock.Now() < AUntil) {
        QEventLoop loop;
        QTimer::singleShot(int(std::max(1.0, AUntil - AClock.Now())), Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    }
}

} // namespace

int main(int argc, char** argv)
{
    UseOffscreenUnlessSet();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    TbwApplication app(argc, argv);
    const TBenchUiHome bench;
    const double seconds = argc > 1 ? std::max(1.0, atof(argv[1])) : 30.0;
    const double pace = argc > 2 ? std::max(20.0, atof(argv[2])) : 180.0;
    std::vector<double> sizes;
    for (int i = 3; i < argc; ++i)
        sizes.push_back(std::max(0.1, atof(argv[i])));
    if (sizes.empty())
        sizes = {2, 30};

    const QString file = bench.Home.filePath("bench.tnb");
    TNotebaseDM::InitNoteDM(true);
    CreateBaseFromTemplate(TBaseTemplate::Notebase, file);
    TNotebaseDM* nb = TNotebaseDM::Instance();
    nb->OpenNotebase(file, "bench", true);

    BenchRichBody::TSiteWindow shown;
    QWidget& window = shown.Window;
    QStackedWidget* site = shown.Site;
    BenchRequire(shown.Active, "the window to become active");
    std::printf("typing %.0f s, a key every %.0f ms, Ctrl+S after %.0f s; platform %s\n", seconds, pace, seconds / 2,
                qPrintable(QGuiApplication::platformName()));

    TEditorDM dm;
    dm.SetEditorSite(site);
    RegisterRvfEditorFrame();
    for (const double megabytes : sizes) {
        const QString text = BenchRichBody::Text(qsizetype(megabytes * 1024 * 1024));
        const int tables = 48, pictures = 32;
        const QByteArray body = BenchRichBody::Body(text, tables, pictures);
        // Stored unpacked: packing a large body takes minutes and tells
        // nothing about typing (the save still packs).
        const auto [node, blob] = BenchRichBody::StoreNode(*nb, QStringLiteral("typed"), body, pkmNone);
        std::printf("%.0f MB: %lld bytes of text, %d tables, %d pictures, container %lld bytes\n", megabytes,
                    static_cast<long long>(text.toUtf8().size()), tables, pictures,
                    static_cast<long long>(body.size()));

        TStallMeter meter;
        meter.KeepMs = 100;
        meter.Start();
        TRvfDocES* sheet = BenchRichBody::OpenSheet(dm, nb, node, blob);
        TRichViewEdit* edit = sheet->RichViewEdit1();
        const double shownAt = meter.Now();
        BenchRequire(edit->hasFocus(), "the editor to take the focus");

        TTypist typist(window.windowHandle(), edit, meter, pace);
        typist.Start(meter.Now() + seconds * 1000);
        const double first = typist.FirstAt();
        double pacedAt = -1, saveAt = -1, storedAt = -1;
        const auto pacing = [edit] {
            const QObjectList children = edit->children();
            return std::any_of(children.cbegin(), children.cend(),
                               [](QObject* AChild) { return dynamic_cast<TRvLayoutPacer*>(AChild); });
        };
        bool saved = false;
        QAction* saveAction = static_cast<TRvfEditorFrame*>(dm.GetEditorFrame(1))->Action(QStringLiteral("actSave"));
        QTimer::singleShot(int(seconds * 500), &window, [&] {
            saveAt = meter.Now();
            typist.Saving = true;
            BenchRequire(saveAction->isEnabled(), "the save action to be enabled after typing");
            QTest::keyClick(window.windowHandle(), Qt::Key_S, Qt::ControlModifier);
            typist.Saving = false;
            storedAt = meter.Now();
            saved = true;
        });
        while (!typist.Done() || !saved) {
            WaitUntil(meter, meter.Now() + 5);
            if (pacedAt < 0 && !pacing())
                pacedAt = meter.Now();
        }
        meter.Stop();
        BenchRequire(saveAt < storedAt, "the save to run");

        std::vector<double> all, typing, saving;
        for (const TTypist::TKey& k : typist.Keys()) {
            all.push_back(k.Echo);
            (k.DuringSave ? saving : typing).push_back(k.Echo);
        }
        std::printf("  shown %.0f ms after the open call; from the first key (ms): Ctrl+S at %.0f, stored at %.0f, ",
                    shownAt, saveAt - first, storedAt - first);
        std::printf("layout pacer ended at %.0f\n", pacedAt - first);
        PrintEchoes("all keys", all);
        PrintEchoes("keys while not saving", typing);
        PrintEchoes("keys while saving", saving);
        if (typist.Lost)
            std::printf("  %d keys did not reach the document\n", typist.Lost);
        std::printf("  stalls of %.0f ms and more (at: length, ms since the first key):", meter.KeepMs);
        for (const TStallMeter::TStall& s : meter.Stalls())
            std::printf(" %.0f: %.0f", s.At - first, s.Ms);
        std::printf("\n");
        std::fflush(stdout);
        // What was typed after the save is not kept: closing does not save.
        sheet->Document()->setModified(false);
        dm.CloseEdtrSheet(sheet);
    }
    nb->DisconnectDocbase();
    TNotebaseDM::InitNoteDM(false);
    return 0;
}
