// Vacuum and upgrade of a kenbase of about N MiB (bodies inside the base;
// vacuumed as it is, then with every body moving out to its file, then back):
// how long the work ran without letting the progress window repaint or its
// Cancel land. Every step and every poll of the progress display counts;
// prints the longest gap between two of them (from the start to the first,
// between any two, from the last to the end), where it began, and the whole
// time; then every gap longer than a quarter second, with when it began and
// ended, to find the statement that holds the poll back.
//
//   bench_maint_polls [MiB, default 400]

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStringList>
#include <QTemporaryDir>
#include <QUuid>
#include <cstdio>

#include "common/base/bwExc.h"
#include "common/codec/bwSecVect.h"
#include "common/sqlite/bwSQLite3.h"
#include "store/cloner/tsCloneProgress.h"
#include "store/maint/tsDBMaintBM.h"
#include "store/maint/tsUpGraderBM.h"
#include "store/schema/tsBaseTemplate.h"

namespace {

constexpr double LongGapMs = 250;

class TGapMeter : public IStoreProgress {
public:
    void ShowDialogMls(const QString&, const QString&, int) override
    {
        FClock.start();
        FLast = 0;
        Longest = 0;
        LongestAt = 0;
        Polls = 0;
        LongGaps.clear();
        FLastStep = QStringLiteral("the start");
    }
    void StepProgressMls(const QString& ACode, const QVariantList& AArgs, int) override
    {
        Mark();
        FLastStep = ACode;
        for (const QVariant& arg : AArgs)
            FLastStep += QLatin1Char(' ') + arg.toString().section(QLatin1Char('/'), -1);
    }
    void Poll() override { Mark(); }
    bool Cancelled() const override { return false; }
    void CloseDialog() override
    {
        Mark();
        Total = FClock.nsecsElapsed() / 1e6;
    }

    double Longest = 0;
    double LongestAt = 0;
    QString LongestAfter;  // the last step before the longest gap
    double Total = 0;
    qint64 Polls = 0;
    QStringList LongGaps;

private:
    void Mark()
    {
        const double now = FClock.nsecsElapsed() / 1e6;
        if (now - FLast > LongGapMs)
            LongGaps.append(QStringLiteral("  %1 ms, %2 s to %3 s, after %4")
                                .arg(now - FLast, 0, 'f', 0)
                                .arg(FLast / 1000, 0, 'f', 2)
                                .arg(now / 1000, 0, 'f', 2)
                                .arg(FLastStep));
        if (now - FLast > Longest) {
            Longest = now - FLast;
            LongestAt = FLast;
            LongestAfter = FLastStep;
        }
        FLast = now;
        ++Polls;
    }
    QElapsedTimer FClock;
    double FLast = 0;
    QString FLastStep;
};

void MakeKenbase(const QString& AFile, qint64 AMiB)
{
    CreateBaseFromTemplate(TBaseTemplate::Kenbase, AFile);
    TSQLDatabase db(AFile);
    TSQLDataBaseHelper::InsertRec(db, "TB_DBSMRY", "FN_DBSID;FG_DBGUID;FC_NAME;FG_AUTHGUID;FN_KBOWNER",
                                  {1, QUuid::createUuid().toString().toUpper(), "bench",
                                   QUuid::createUuid().toString().toUpper(), 2});
    QRandomGenerator rng(2016);
    // Half a MiB each: below the threshold, so every body stays inside.
    const int size = 1 << 19;
    QByteArray body(size, '\0');
    db.TransactionBegin();
    for (qint64 i = 0; i < AMiB * 2; ++i) {
        rng.fillRange(reinterpret_cast<quint32*>(body.data()), size / 4);
        TSQLDataBaseHelper::InsertRec(db, "TB_BLOB", "FG_BLOBGID;FN_SAVEMODE;FN_PKGSIZE;FN_ORIGSIZE;FL_DATA",
                                      {QUuid::createUuid().toString().toUpper(), 1, size, size, body});
    }
    db.Commit();
}

// The same base as the release before the first upgrade step left it.
void SetBackToOldRelease(const QString& AFile)
{
    TSQLDatabase db(AFile);
    db.Execute(QStringLiteral("PRAGMA journal_mode=DELETE"));
    db.Execute(QStringLiteral("drop table TB_UFCFG; drop table TB_FOLDERANCHCFG;"
                              "CREATE TABLE TB_UITEXT (FN_TEXTID INTEGER PRIMARY KEY);"
                              "CREATE TABLE TB_METAINFO (FN_INFOID INTEGER PRIMARY KEY);"
                              "CREATE TABLE TB_LOG (FN_ID INTEGER PRIMARY KEY);"));
    TSQLDataBaseHelper::SetCfgItem(db, QStringLiteral("SV.KBT"), QStringLiteral("20150727"));
}

void Report(const char* AWhat, const TGapMeter& AMeter, bool AOk)
{
    std::printf("%-8s %s: whole %.1f s, %lld polls and steps, longest gap %.0f ms (from %.1f s, after %s)\n",
                AWhat, AOk ? "done" : "FAILED", AMeter.Total / 1000, AMeter.Polls, AMeter.Longest,
                AMeter.LongestAt / 1000, qPrintable(AMeter.LongestAfter));
    for (const QString& gap : AMeter.LongGaps)
        std::printf("%s\n", qPrintable(gap));
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const qint64 mib = argc > 1 ? QByteArray(argv[1]).toLongLong() : 400;
    QTemporaryDir dir;
    // Blobs moving out are enciphered with the default key: the built-in one,
    // as no settings file is there.
    const TbwSecVectProvider key(dir.filePath("none.ini"));
    AppContext::SetKeyProvider(&key);
    const QString kb = dir.filePath("bench.tkb");
    MakeKenbase(kb, mib);
    std::printf("kenbase %.1f MB\n", double(QFileInfo(kb).size()) / 1e6);

    // No result message is shown; the figures tell whether the work was done.
    SetMsgBoxTestHook([](const TMsgBoxRequest&) { return 0; });
    TGapMeter meter;
    Report("vacuum", meter, TDBMaintBM::Vacuum(kb, &meter));
    {
        // Every body above the threshold now: each moves out to its file.
        TSQLDatabase db(kb);
        TSQLDataBaseHelper::ExecSql(db, "update TB_DBSMRY set FN_ESTHRESHOD=? where FN_DBSID=1", {}, {1 << 17});
    }
    Report("vac-out", meter, TDBMaintBM::Vacuum(kb, &meter));
    {
        // And back inside.
        TSQLDatabase db(kb);
        TSQLDataBaseHelper::ExecSql(db, "update TB_DBSMRY set FN_ESTHRESHOD=? where FN_DBSID=1", {}, {1 << 20});
    }
    Report("vac-in", meter, TDBMaintBM::Vacuum(kb, &meter));

    SetBackToOldRelease(kb);
    const int result = TUpGraderBM::UpgradeDocbase(kb, &meter);
    Report("upgrade", meter, result == TUpGraderBM::urSucceeded);
    AppContext::SetKeyProvider(nullptr);
    return 0;
}
