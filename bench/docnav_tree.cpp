// The document navigator on a shown main window over a notebase with ten
// folders of 10,000 children each: expanding one folder to its first paint
// (target under 100 ms), and one keystroke of the incremental search once
// all 100,000 titles are loaded and visible (target under 16 ms), for a
// text found near the end and for one found nowhere, and for the first
// keystroke after the rows shown changed (a folder collapsed and expanded
// again), which reads every shown title again; 300 quick Inserts after the
// last top-level node (the folders loaded, collapsed), each from the key to the painted tree (target under
// 16 ms), with an empty clipboard and with 2 MB of text on it (an Insert
// titles its node by the clipboard's first line). Prints medians in ms, and
// p95 and the slowest Insert.

#include <sqlite3.h>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>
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
#include "common/ui/mls/bwMlsCtrls.h"
#include "common/ui/tree/bwTreeModel.h"
#include "shell/docnav/ui/tsDocNavFrm.h"
#include "shell/main/ui/tsEditorLink.h"
#include "shell/main/ui/tsTesselFm.h"
#include "store/notebase/tsNotebaseDM.h"
#include "store/schema/tsBaseTemplate.h"

namespace {

constexpr int Folders = 10;
constexpr int Children = 10000;
constexpr int Runs = 5;

double Median(std::vector<double> AValues)
{
    std::sort(AValues.begin(), AValues.end());
    return AValues[AValues.size() / 2];
}

void FillNodes(const QString& AFile)
{
    sqlite3* db = nullptr;
    sqlite3_open(QFile::encodeName(AFile).constData(), &db);
    sqlite3_exec(db, "begin", nullptr, nullptr, nullptr);
    sqlite3_stmt* ins = nullptr;
    sqlite3_prepare_v2(db,
                       "insert into TB_KENNODE (FN_PNODEID,FC_TITLE,FN_SIBORD,FN_NODETYPE,FN_ICONINDEX) "
                       "values (?,?,?,?,1)",
                       -1, &ins, nullptr);
    auto add = [&](sqlite3_int64 AParent, const QByteArray& ATitle, int AOrder, int AType) {
        sqlite3_bind_int64(ins, 1, AParent);
        sqlite3_bind_text(ins, 2, ATitle.constData(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_int(ins, 3, AOrder);
        sqlite3_bind_int(ins, 4, AType);
        sqlite3_step(ins);
        sqlite3_reset(ins);
        return sqlite3_last_insert_rowid(db);
    };
    for (int f = 0; f < Folders; ++f) {
        const sqlite3_int64 folder = add(0, QByteArray("folder ") + QByteArray::number(f), 100000 + f, 1);
        for (int c = 0; c < Children; ++c)
            add(folder, QStringLiteral("笔记 %1 node %2").arg(f).arg(c).toUtf8(), c + 1, 1);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "commit", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

} // namespace

int main(int argc, char** argv)
{
    UseOffscreenUnlessSet();
    TbwApplication app(argc, argv);
    const TBenchUiHome bench;
    const QTemporaryDir& home = bench.Home;

    const QString file = home.filePath("bench.tnb");
    TNotebaseDM::InitNoteDM(true);
    CreateBaseFromTemplate(TBaseTemplate::Notebase, file);
    TNotebaseDM::Instance()->OpenNotebase(file, "bench", true);
    TNotebaseDM::Instance()->DisconnectDocbase();
    FillNodes(file);
    TNotebaseDM::Instance()->OpenNotebase(file, "bench", false);
    EditorLink::InitEditorModule(true);
    TDocNavFrame::RegisterFrameMaker();

    std::vector<double> expands;
    std::vector<double> hits;
    std::vector<double> misses;
    std::vector<double> firsts;
    {
        TTesselForm form;
        form.resize(1200, 800);
        form.show();
        BenchRequire(QTest::qWaitForWindowExposed(&form), "the main window to show");
        auto* nav = form.findChild<TDocNavFrame*>("DocNavFrame");
        QTreeView* tree = nav->DocTree();
        BenchRequire(QTest::qWaitFor([&] { return tree->model()->rowCount() > Folders; }, 60000),
                     "the tree to list its folders");
        auto folder = [&](int AIndex) {
            for (int r = 0; r < tree->model()->rowCount(); ++r) {
                const QModelIndex i = tree->model()->index(r, 0);
                if (i.data().toString() == QStringLiteral("folder %1").arg(AIndex))
                    return i;
            }
            return QModelIndex();
        };
        // Expanding a folder never opened: read, first rows inserted, painted.
        for (int f = 0; f < Runs; ++f) {
            const QModelIndex index = folder(f);
            QElapsedTimer timer;
            timer.start();
            tree->expand(index);
            tree->viewport()->repaint();
            expands.push_back(timer.nsecsElapsed() / 1e6);
        }
        // Every title loaded and visible.
        for (int f = 0; f < Folders; ++f) {
            const QModelIndex index = folder(f);
            nav->Model()->FetchAll(nav->Model()->NodeOf(index));
            tree->expand(index);
        }
        QApplication::processEvents();
        tree->setFocus();
        for (int i = 0; i < Runs; ++i) {
            tree->setCurrentIndex(tree->model()->index(0, 0));
            tree->keyboardSearch(QString());
            QElapsedTimer timer;
            timer.start();
            tree->keyboardSearch(QStringLiteral("9 node 9999"));
            hits.push_back(timer.nsecsElapsed() / 1e6);
            tree->keyboardSearch(QString());
            timer.restart();
            tree->keyboardSearch(QStringLiteral("~"));
            misses.push_back(timer.nsecsElapsed() / 1e6);
            tree->keyboardSearch(QString());
            tree->setCurrentIndex(tree->model()->index(0, 0));
            tree->collapse(folder(0));
            tree->expand(folder(0));
            tree->viewport()->repaint(); // the tree laid out and shown before the key comes
            timer.restart();
            tree->keyboardSearch(QStringLiteral("9 node 9999"));
            firsts.push_back(timer.nsecsElapsed() / 1e6);
        }
        std::printf("last match: %s\n", qPrintable(tree->currentIndex().data().toString()));

        // Inserts, one after another, each after the node the last one made.
        for (const bool bigClipboard : {false, true}) {
            QString clip;
            if (bigClipboard) {
                clip = QStringLiteral("clipboard title\n");
                while (clip.size() < 1000000)
                    clip += QStringLiteral("a line of copied text 数据 κόσμε\n");
            }
            QGuiApplication::clipboard()->setText(clip);
            tree->collapseAll();
            tree->setCurrentIndex(folder(Folders - 1));
            tree->setFocus();
            QApplication::processEvents();
            std::vector<double> inserts;
            for (int i = 0; i < 300; ++i) {
                QElapsedTimer timer;
                timer.start();
                QTest::keyClick(tree, Qt::Key_Insert);
                tree->viewport()->repaint();
                inserts.push_back(timer.nsecsElapsed() / 1e6);
            }
            QApplication::processEvents();
            std::sort(inserts.begin(), inserts.end());
            std::printf("Insert with %s clipboard: median %.2f ms, p95 %.2f ms, slowest %.2f ms (target < 16); "
                        "last title \"%s\"\n",
                        bigClipboard ? "2 MB of text on the" : "an empty", inserts[inserts.size() / 2],
                        inserts[inserts.size() * 95 / 100], inserts.back(),
                        qPrintable(tree->currentIndex().data().toString()));
        }
        QGuiApplication::clipboard()->clear();
    }
    std::printf("expand a node with %d children to its first paint: %.1f ms (median of %d; target < 100)\n",
                Children, Median(expands), Runs);
    std::printf("incremental search keystroke over %d loaded titles, found at the end: %.1f ms (target < 16)\n",
                Folders * Children, Median(hits));
    std::printf("incremental search keystroke over %d loaded titles, found nowhere: %.1f ms (target < 16)\n",
                Folders * Children, Median(misses));
    std::printf("first incremental search keystroke after the shown rows changed, found at the end: %.1f ms "
                "(target < 16)\n",
                Median(firsts));
    EditorLink::InitEditorModule(false);
    TNotebaseDM::InitNoteDM(false);
    AppContext::SetKeyProvider(nullptr);
    FreeLogger();
    return 0;
}
