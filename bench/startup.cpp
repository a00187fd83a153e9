// Start-up to a shown main window with a notebase of 100,000 nodes: the
// program block runs in-process (notebase module, open dialog answered at
// once, main window shown); beside it, opening the same SQLite file and
// reading its top level directly. Prints the medians of 5 runs in ms, the
// ratio, and how much of the start-up is the open dialog's reply delay.

#include <sqlite3.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "bench_ui_home.h"
#include "common/app/bwAppContext.h"
#include "common/base/bwAppPaths.h"
#include "common/base/bwLogger.h"
#include "common/codec/bwSecVect.h"
#include "common/ui/bwApplication.h"
#include "common/ui/bwMsgBoxUi.h"
#include "common/ui/forms/bwForms.h"
#include "common/ui/mls/bwMlsCtrls.h"
#include "shell/main/ui/tsProgram.h"
#include "shell/main/ui/tsTesselFm.h"
#include "store/notebase/tsNotebaseDM.h"
#include "store/schema/tsBaseTemplate.h"

namespace {

// TopFolders * (ChildrenPerFolder + 1) gives the printed node count: 100 * (999 + 1) = 100,000, of
// which 100 sit at the top level.
constexpr int TopFolders = 100;
constexpr int ChildrenPerFolder = 999;
constexpr int Runs = 5;
// Used both when the notebase is opened and when the modal runner types into the open dialog, so
// the two must match.
const char* const SPassw = "bench password";

// Takes the vector by value, so sorting leaves the caller's samples in their order. With 5 runs it
// picks index 2. An even count picks the upper middle value, and the vector must not be empty.
double Median(std::vector<double> AValues)
{
    std::sort(AValues.begin(), AValues.end());
    return AValues[AValues.size() / 2];
}

void FillNodes(const QString& AFile)
{
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(AFile).constData(), &db);
    // One transaction around all 100,000 inserts keeps each row from committing on its own.
    sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db,
                       "insert into TB_KENNODE (FN_PNODEID,FC_TITLE,FN_SIBORD,FN_NODETYPE,FN_ICONINDEX) "
                       "values (?,?,?,?,1)",
                       -1, &ins, nullptr);
    // Binds and runs the one prepared insert, then resets it for reuse. The returned rowid is the
    // parent for the children, so a folder must be inserted before its children.
    auto add = [&](sqlite3_int64 AParent, int AOrder, int AType) {
        sqlite3_bind_int64(ins, 1, AParent);
        sqlite3_bind_text(ins, 2, "node", -1, SQLITE_STATIC);
        sqlite3_bind_int(ins, 3, AOrder);
        sqlite3_bind_int(ins, 4, AType);
        sqlite3_step(ins);
        sqlite3_reset(ins);
        return sqlite3_last_insert_rowid(db);
    };
    for (int f = 0; f < TopFolders; ++f) {
        // Parent 0 marks the top level, which ReadTopLevelDirectly selects. Sibling orders step by
        // 100 (100, 200, … 10,000), with type 0 for folders and 1 for children.
        const sqlite3_int64 folder = add(0, (f + 1) * 100, 0);
        for (int c = 0; c < ChildrenPerFolder; ++c)
            add(folder, (c + 1) * 100, 1);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

// The timing covers opening, querying and closing, so connection set-up is included. ACount ends
// as the number of top-level rows, 100 after FillNodes.
double ReadTopLevelDirectly(const QString& AFile, int& ACount)
{
    QElapsedTimer timer;
    timer.start();
    sqlite3* db = nullptr;
    sqlite3_open_v2(QFile::encodeName(AFile).constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "select FN_NODEID,FC_TITLE,FN_NODETYPE,FN_ICONINDEX from TB_KENNODE where FN_PNODEID=0 "
                       "order by FN_SIBORD",
                       -1, &st, nullptr);
    ACount = 0;
    // Rows are only stepped, never read, so decoding their columns is not in the timing.
    while (sqlite3_step(st) == SQLITE_ROW)
        ++ACount;
    sqlite3_finalize(st);
    sqlite3_close(db);
    return timer.nsecsElapsed() / 1e6;
}

}  // namespace

int main(int argc, char** argv)
{
    UseOffscreenUnlessSet();
    TbwApplication app(argc, argv);
    const TBenchUiHome bench;
    const QTemporaryDir& home = bench.Home;

    const QString file = home.filePath("bench.tnb");
    // The file is created and opened through the notebase module between InitNoteDM(true) and
    // InitNoteDM(false), and only then filled directly.
    TNotebaseDM::InitNoteDM(true);
    CreateBaseFromTemplate(TBaseTemplate::Notebase, file);
    TNotebaseDM::Instance()->OpenNotebase(file, SPassw, true);
    TNotebaseDM::InitNoteDM(false);
    FillNodes(file);

    std::vector<double> startups;
    std::vector<double> delays;
    QElapsedTimer timer;
    // Replaces the open dialog's modal loop: it fills in the password, clicks Go and waits up to
    // 60 s for the dialog to hide. Meanwhile it copies the interval of an active FDelayTimer into
    // this run's slot, which stays 0 if none runs.
    TQuarnForm::SetModalRunner([&](TQuarnForm* AForm) {
        AForm->show();
        AForm->findChild<QLineEdit*>("edtInputPw")->setText(SPassw);
        AForm->findChild<QPushButton*>("btnGo")->click();
        BenchRequire(QTest::qWaitFor([&] {
            if (auto* t = AForm->findChild<QTimer*>("FDelayTimer"))
                if (t->isActive())
                    delays.back() = t->interval();
            return !AForm->isVisible();
        }, 60000), "the open dialog to close");
        return AForm->result();
    });
    // A run ends once the main window is exposed and its title contains " - ". The elapsed time is
    // recorded before the window is closed.
    ProgramBlock::SetMainLoopRunner([&](TTesselForm& AForm) {
        BenchRequire(QTest::qWaitForWindowExposed(&AForm), "the main window to show");
        BenchRequire(QTest::qWaitFor([&] { return AForm.windowTitle().contains(" - "); }, 60000),
                     "the main window to name its notebase");
        startups.push_back(timer.nsecsElapsed() / 1e6);
        AForm.close();
    });
    for (int i = 0; i < Runs; ++i) {
        // The slot is pushed before Run so the dialog runner can overwrite delays.back() for this
        // run.
        delays.push_back(0);
        timer.start();
        ProgramBlock::Run();
    }
    std::vector<double> direct;
    int topLevel = 0;
    for (int i = 0; i < Runs; ++i)
        direct.push_back(ReadTopLevelDirectly(file, topLevel));

    const double ours = Median(startups);
    const double plain = Median(direct);
    std::printf("notebase: %d nodes, %d at the top level\n", TopFolders * (ChildrenPerFolder + 1), topLevel);
    std::printf("start-up to shown main window: %.1f ms (median of %d)\n", ours, Runs);
    std::printf("  of which the open dialog's reply delay: %.1f ms (median)\n", Median(delays));
    std::printf("open the file and read its top level directly: %.2f ms\n", plain);
    // A zero direct time prints 0 instead of dividing by it.
    std::printf("ratio start-up / direct: %.0f\n", plain > 0 ? ours / plain : 0.0);
    AppContext::SetKeyProvider(nullptr);
    FreeLogger();
    return 0;
}
