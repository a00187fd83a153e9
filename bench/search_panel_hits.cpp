// The search panel while about a million hits arrive. A thread makes the hits
// as the engine hands them over, full events of HitBatchMax hits each, as
// fast as it can, and posts them to the panel's window, so many of them queue
// back to back while the window is busy; its end comes behind them. The
// engine itself is held at the start of the command, so the panel gets these
// hits only.
//
// Prints the longest hold of the window's event loop (the longest gap
// between the ticks of a 1 ms timer) and how many holds lasted 50 ms and
// more, while the hits go in, beside the same figures for the control: a
// bare Qt window whose thread is sent the same events by the same maker and
// drops them. Also when the first hits showed, when the last was in and when
// the panel showed the search ended, in ms from the first post.
//
//   bench_search_panel_hits [hits, default 1000000]
//
// Run it without the sanitizer, on the offscreen platform unless
// QT_QPA_PLATFORM says otherwise.

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QSemaphore>
#include <QTest>
#include <QThread>
#include <QToolButton>
#include <QTreeView>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>

#include "bench_stall_meter.h"
#include "bench_ui_home.h"
#include "common/msg/bwAppMsgs.h"
#include "common/msg/bwGenMsg.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/ui/bwApplication.h"
#include "common/ui/util/bwUiUtils.h"
#include "shell/search/ui/tsSearchFrm.h"
#include "store/notebase/tsNotebaseDM.h"
#include "store/schema/tsBaseTemplate.h"
#include "store/search/tsSearchEngine.h"

namespace {

constexpr double HoldOfNote = 50;

// Drops the events it is sent; counts them.
class TSink : public QObject {
public:
    std::atomic<int> Received{0};

protected:
    bool event(QEvent* AEvent) override
    {
        if (!TbwMessage::Cast(AEvent))
            return QObject::event(AEvent);
        ++Received;
        return true;
    }
};

// Makes AHits hits of command ACmdId in full events and posts them to
// ATarget, then the command's end.
QThread* StartMaker(QObject* ATarget, int ACmdId, int AHits, const QUuid& ABase)
{
    return QThread::create([=] {
        const TbwHandle target(ATarget);
        for (int first = 0; first < AHits; first += TSearchEngine::HitBatchMax) {
            THitBatch batch;
            const int count = std::min(AHits - first, int(TSearchEngine::HitBatchMax));
            batch.Results.reserve(count);
            batch.TitleEnds.reserve(count);
            for (int i = first; i < first + count; ++i) {
                TSearchResult hit;
                hit.CmdId = ACmdId;
                hit.DBID = ABase;
                hit.NodeId = i + 1;
                hit.IconIndex = 1;
                batch.Add(hit, QStringLiteral("Note %1 on the vellum book").arg(i));
            }
            std::unique_ptr<TbwMessage> msg = std::make_unique<TSearchResultMsg>(std::move(batch));
            DeliverToWindow(target, msg, true);
        }
        SendToWindow(target, AM_SearchDone, 0, true, ACmdId);
    });
}

void Wait(const std::function<bool()>& ADone, const char* AWhat)
{
    BenchRequire(QTest::qWaitFor(ADone, 600000), AWhat);
}

void PrintHolds(const char* AWhat, const TStallMeter& AMeter, double ALongest)
{
    const auto many = std::count_if(AMeter.Stalls().begin(), AMeter.Stalls().end(),
                                    [](const TStallMeter::TStall& S) { return S.Ms >= HoldOfNote; });
    std::printf("  %-28s longest hold %6.1f ms, holds of %.0f ms and more: %lld", AWhat, ALongest, HoldOfNote,
                static_cast<long long>(many));
    // When each began and how long it lasted, the first few.
    const size_t shown = std::min<size_t>(AMeter.Stalls().size(), 12);
    for (size_t i = 0; i < shown; ++i)
        std::printf("%s%.0f: %.0f", i ? ", " : " (at: length, ms) ", AMeter.Stalls()[i].At, AMeter.Stalls()[i].Ms);
    std::printf("\n");
}

}  // namespace

int main(int argc, char** argv)
{
    UseOffscreenUnlessSet();
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    TbwApplication app(argc, argv);
    const TBenchUiHome home;
    const int hits = argc > 1 ? std::max(1, atoi(argv[1])) : 1000000;

    const QString file = home.Home.filePath("bench.tnb");
    TNotebaseDM::InitNoteDM(true);
    CreateBaseFromTemplate(TBaseTemplate::Notebase, file);
    TNotebaseDM* nb = TNotebaseDM::Instance();
    nb->OpenNotebase(file, "bench", true);
    const QUuid base = QUuid::fromString(TSQLDataBaseHelper::DbGuidStr(*nb->Docbase()));
    std::printf("%d hits in events of %d; platform %s\n", hits, TSearchEngine::HitBatchMax,
                qPrintable(QGuiApplication::platformName()));

    // The control: a bare window, sent the same events.
    {
        QWidget bare;
        bare.resize(320, 480);
        bare.show();
        BenchRequire(QTest::qWaitForWindowExposed(&bare), "the bare window to show");
        TSink sink;
        const int events = (hits + TSearchEngine::HitBatchMax - 1) / TSearchEngine::HitBatchMax + 1;
        TStallMeter meter;
        meter.KeepMs = HoldOfNote;
        meter.Start();
        std::unique_ptr<QThread> maker(StartMaker(&sink, 1, hits, base));
        maker->start();
        Wait([&] { return sink.Received.load() == events; }, "the bare window's events");
        const double longest = meter.Stop();
        maker->wait();
        PrintHolds("bare Qt window (control):", meter, longest);
    }

    // The panel, its engine held at the start of the command.
    QSemaphore released;
    std::atomic<bool> held{false};
    TSearchEngine::SetCommandHook([&] {
        held = true;
        released.acquire();
        released.release();
    });
    QWidget host;
    host.resize(320, 480);
    auto* frame = CreateFrameIn<TSearchFrame>(&host);
    host.show();
    BenchRequire(QTest::qWaitForWindowExposed(&host), "the panel to show");
    auto* box = frame->findChild<QComboBox*>("cbbSearchText");
    auto* list = frame->findChild<QTreeView*>("vstResult");
    auto* button = frame->findChild<QToolButton*>("btnTitleSrch");
    const QString idle = button->text();
    box->lineEdit()->setFocus();
    QTest::keyClicks(box->lineEdit(), "the");
    QTest::keyClick(box->lineEdit(), Qt::Key_Return);
    Wait([&] { return held.load(); }, "the command to reach the engine");
    {
        TStallMeter meter;
        meter.KeepMs = HoldOfNote;
        double firstAt = -1, lastAt = -1, endAt = -1;
        QObject watch;
        QObject::connect(list->model(), &QAbstractItemModel::rowsInserted, &watch, [&] {
            const int rows = list->model()->rowCount();
            if (firstAt < 0)
                firstAt = meter.Now();
            if (rows == hits)
                lastAt = meter.Now();
        });
        meter.Start();
        std::unique_ptr<QThread> maker(StartMaker(frame, frame->LastSrchCmdId(), hits, base));
        maker->start();
        Wait([&] { return button->text() == idle; }, "the panel to show the search ended");
        endAt = meter.Now();
        const double longest = meter.Stop();
        maker->wait();
        BenchRequire(list->model()->rowCount() == hits, "every hit in the list");
        PrintHolds("search panel:", meter, longest);
        std::printf("  first hits at %.0f ms, the last at %.0f ms, shown ended at %.0f ms\n", firstAt, lastAt,
                    endAt);
    }
    released.release();
    frame->UninitSrchEng();
    TSearchEngine::SetCommandHook({});
    delete frame;
    nb->DisconnectDocbase();
    TNotebaseDM::InitNoteDM(false);
    return 0;
}
