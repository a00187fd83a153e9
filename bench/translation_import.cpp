// Importing translation files into the UI-text translation tool of a shown
// window: a file of many rows that all name one text code (the last row
// wins), a file whose one text is far beyond what the tool takes (it is
// refused with a message), and a file that gives every listed code a long
// text, followed by the Save that writes them all. Prints, for each, the
// file's size, the time from the click until the tool is idle again, when
// the progress window first showed, and the longest time the event loop
// stood still meanwhile (the progress dialog keeps it turning).
//
//   bench_translation_import [rows, default 1200000] [text megabytes, default 31]
//                            [characters of each long text, default 2000]

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QPushButton>
#include <QStackedWidget>
#include <QTimer>
#include <algorithm>
#include <cstdio>

#include "bench_stall_meter.h"
#include "bench_ui_home.h"
#include "common/ui/progress/bwProgDlg.h"
#include "common/base/bwExc.h"
#include "common/codec/AbLZMA.h"
#include "common/memtable/bwMemTable.h"
#include "common/sqlite/bwSQLiteDb.h"
#include "common/ui/bwApplication.h"
#include "editor/tools/translation/ui/tsUITextEditor.h"

namespace {

void Choose(QWidget* AFrame, const char* ACombo, int ALcid)
{
    auto* combo = AFrame->findChild<QComboBox*>(QString::fromLatin1(ACombo));
    combo->setCurrentIndex(combo->findData(QString::number(ALcid)));
}

}  // namespace

int main(int argc, char** argv)
{
    UseOffscreenUnlessSet();
    TbwApplication app(argc, argv);
    const TBenchUiHome bench;
    const int rows = argc > 1 ? std::max(1, atoi(argv[1])) : 1200000;
    const double megabytes = argc > 2 ? std::max(0.1, atof(argv[2])) : 31.0;
    const int longText = argc > 3 ? std::max(1, atoi(argv[3])) : 2000;

    const QString comResFile = bench.Home.filePath("TsComRes.db3");
    BwzResToFile(QStringLiteral("TsComRes"), comResFile);
    TSQLDatabase comRes(comResFile);
    AppContext::SetComResDB(&comRes);
    int boxes = 0;
    SetMsgBoxTestHook([&](const TMsgBoxRequest&) {
        ++boxes;
        return int(mrOk);
    });
    QString next;
    TUITextEditor::SetFileNameHook([&](bool, const QString&, const QString&) { return next; });

    QWidget window;
    auto* pages = new QStackedWidget(&window);
    auto* sheet = new TUILangES(pages);
    window.resize(900, 600);
    window.show();
    Choose(sheet->Frame(), "cbbSrcLang", 1033);
    Choose(sheet->Frame(), "cbbDestLang", 1041);
    auto* import = sheet->Frame()->findChild<QPushButton*>(QStringLiteral("btnImport"));
    auto* save = sheet->Frame()->findChild<QPushButton*>(QStringLiteral("btnDataSave"));

    // Clicks AButton; prints how long until the tool was idle again, when
    // the progress window showed (-1: never) and the longest stall.
    const auto measure = [&](const char* AName, const char* AWhat, QPushButton* AButton, double AMegabytes) {
        const int before = boxes;
        TStallMeter stall;
        QElapsedTimer clock;
        double shownAt = -1;
        QTimer watch;
        watch.setInterval(1);
        QObject::connect(&watch, &QTimer::timeout, [&] {
            const TbwProgressDialog* dlg = TbwProgressDialog::Dialog();
            if (shownAt < 0 && dlg && dlg->isVisible())
                shownAt = clock.nsecsElapsed() / 1e6;
        });
        stall.Start();
        clock.start();
        watch.start();
        AButton->click();
        watch.stop();
        const double ms = clock.nsecsElapsed() / 1e6;
        const double longest = stall.Stop();
        std::printf("%-24s %8.1f MB  %-6s %9.1f ms  progress at %8.1f ms  longest stall %8.1f ms  messages %d\n",
                    AName, AMegabytes, AWhat, ms, shownAt, longest, boxes - before);
    };
    const auto run = [&](const char* AName, const QByteArray& AFile) {
        next = bench.Home.filePath(QString::fromLatin1(AName) + QStringLiteral(".json"));
        QFile f(next);
        f.open(QIODevice::WriteOnly);
        f.write(AFile);
        f.close();
        measure(AName, "import", import, AFile.size() / 1048576.0);
    };

    QByteArray many = R"({"FN_LCID":1041,"TB_UITEXT":[["FC_TXTCODE","FC_TEXT","FC_REMARK"])";
    many.reserve(qsizetype(rows) * 24 + many.size() + 4);
    for (int i = 0; i < rows; ++i)
        many += R"(,["427\\shtText","x",""])";
    many += "]}";
    run("rows-naming-one-code", many);

    QByteArray one = R"({"FN_LCID":1041,"TB_UITEXT":[["FC_TXTCODE","FC_TEXT","FC_REMARK"],["427\\shtText",")";
    one += QByteArray(qsizetype(megabytes * 1048576), 'x');
    one += R"(",""]]})";
    run("one-overlong-text", one);

    // Every listed code with a long text of its own, then the Save of them all.
    TMemTableEh* table = sheet->Frame()->Table();
    QByteArray every = R"({"FN_LCID":1041,"TB_UITEXT":[["FC_TXTCODE","FC_TEXT","FC_REMARK"])";
    for (int i = 0; i < table->RecordCount(); ++i) {
        QByteArray code = table->Rec(i)->Values.value(1).toString().toUtf8();
        code.replace("\\", "\\\\").replace("\"", "\\\"");
        every += ",[\"" + code + "\",\"" + QByteArray::number(i) + QByteArray(longText, 'y') + "\",\"\"]";
    }
    every += "]}";
    run("every-row-long-text", every);
    measure("every-row-long-text", "save", save, 0);

    delete sheet;
    AppContext::SetComResDB(nullptr);
    return 0;
}
