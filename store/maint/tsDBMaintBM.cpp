#include "store/maint/tsDBMaintBM.h"

#include <QFileInfo>

#include <vector>

#include "common/blob/bwBlobCloner.h"
#include "common/blob/bwBlobTypes.h"
#include "common/base/bwExc.h"
#include "common/base/bwLogger.h"
#include "common/mls/bwMls.h"
#include "common/sqlite/bwSQLite3.h"
#include "store/cloner/tsCloneProgress.h"
#include "store/maint/tsMaintFiles.h"

using namespace TSQLDataBaseHelper;

namespace {

QString Fmt(const QString& ACode, const QVariantList& AArgs)
{
    return MlsInst()->FmtMls(ACode, AArgs);
}

void LogInfo(const QString& AText)
{
    if (auto* log = logger())
        log->Info(AText);
}

struct TBlobToMove {
    qint64 Id;
    int PackMode;
    QString Gid;
    bool ToOutside;
};

}  // namespace

TDBMaintBM::TDBMaintBM(QObject* AOwner, void* P2, void* P3) : TDBUtilBM(AOwner, P2, P3) {}

TDBMaintBM::~TDBMaintBM() = default;

IStoreProgress& TDBMaintBM::Progress() const
{
    return FProgress ? *FProgress : StoreProgress();
}

// Compared in integers: 10 x size against 11 x (or 9 x) the threshold.
bool TDBMaintBM::MovesOut(qint64 APkgSize, qint64 AThreshold)
{
    return 10 * APkgSize > 11 * AThreshold;
}

bool TDBMaintBM::MovesIn(qint64 APkgSize, qint64 AThreshold)
{
    return 10 * APkgSize < 9 * AThreshold;
}

int TDBMaintBM::RebalanceStorage()
{
    TSQLDatabase& db = *DocBase();
    const qint64 threshold = ExtStgThreshold(db);
    // The list first: the moves change the rows walked.
    std::vector<TBlobToMove> moves;
    IterData(db,
             QStringLiteral("select FN_BLOBID,FN_PKGMODE,FG_BLOBGID,FN_SAVEMODE,FN_PKGSIZE from TB_BLOB "
                            "where FN_SAVEMODE in (1,2) order by FN_BLOBID"),
             [&](TSQLRequest& AReq, bool&) {
                 const int saveMode = int(AReq.ColumnInt64(3));
                 const qint64 size = AReq.ColumnInt64(4);
                 const bool out = saveMode == bsmInRow && MovesOut(size, threshold);
                 const bool in = saveMode == bsmExternal && MovesIn(size, threshold);
                 if (out || in)
                     moves.push_back({AReq.ColumnInt64(0), int(AReq.ColumnInt64(1)), AReq.ColumnText(2), out});
             });
    TbwSMConvertor convertor(&db);
    int moved = 0;
    for (const TBlobToMove& blob : moves) {
        if (Progress().Cancelled())
            Abort();
        if (blob.ToOutside)
            convertor.IntToExt(blob.Id, blob.PackMode, blob.Gid);
        else
            convertor.ExtToInt(blob.Id, blob.PackMode, blob.Gid);
        ++moved;
        Progress().StepProgressMls(QStringLiteral("437\\BlobMoved"), {moved, int(moves.size())}, 1);
    }
    LogInfo(Fmt(QStringLiteral("437\\MoveCnt"), {threshold, moved}));
    return moved;
}

void TDBMaintBM::VacuumInner(const QString& ADBFile, IStoreProgress* AProgress, TDBTypeSet AKinds)
{
    LogInfo(Fmt(QStringLiteral("437\\BeginVacuum"), {ADBFile}));
    QStringList kenbases;
    const QString work = TMaintFiles::WorkName(ADBFile);
    {
        TDBMaintBM module;
        module.SetProgress(AProgress);
        TSQLDatabase& db = *module.OpenDocbase(ADBFile);
        const TDBSchemaInfo info = CheckDBSchema(db, AKinds, true);
        ExtStgDir(db, QString(), true);
        module.RebalanceStorage();
        if (info.Kind == dbtNotebase) {
            IterData(db, QStringLiteral("select FC_NAME,FC_DBFILE from VW_KENBASE"), [&](TSQLRequest& AReq, bool&) {
                kenbases.append(SwitchDbFile(db, AReq.ColumnText(1), 1));
            });
        }
        if (module.Progress().Cancelled())
            Abort();
        PurgeJournal(db);
        TMaintFiles::CompactCopy(db, work);
        module.CloseDocbase();
    }
    {
        // VACUUM INTO writes a base in rollback-journal mode; the bases of
        // this program use the write-ahead log.
        TSQLDatabase copy(work, OpenReadWrite, QString());
        copy.Execute(QStringLiteral("PRAGMA journal_mode=WAL"));
        copy.Close();
    }
    TMaintFiles::SwapIn(ADBFile, work);
    LogInfo(Fmt(QStringLiteral("416\\VacuumSucc"), {TMaintFiles::BackupName(ADBFile)}));

    for (const QString& kenbase : kenbases) {
        try {
            VacuumInner(kenbase, AProgress, {dbtKenbase});
        } catch (const std::exception& e) {
            if (auto* log = logger())
                log->LogExc(e, Fmt(QStringLiteral("416\\VacuumFail"), {kenbase}));
        }
    }
}

bool TDBMaintBM::Vacuum(const QString& ADBFile, IStoreProgress* AProgress)
{
    IStoreProgress& progress = AProgress ? *AProgress : StoreProgress();
    progress.ShowDialogMls(QStringLiteral("416\\VacuumDB"), QStringLiteral("401\\Begin"), 3000);
    QString text;
    bool done = false;
    try {
        VacuumInner(ADBFile, &progress);
        text = MlsInst()->Stdt(QStringLiteral("437\\VacuumFinished"));
        done = true;
    } catch (const EAbort&) {
        progress.CloseDialog();
        LogInfo(Fmt(QStringLiteral("437\\VacuumCancelled"), {ADBFile}));
        return false;
    } catch (const std::exception& e) {
        if (auto* log = logger())
            log->LogExc(e, Fmt(QStringLiteral("416\\VacuumFail"), {ADBFile}));
        text = ExceptionMessage(e);
    }
    progress.CloseDialog();
    ShowCheckLog(text, false);
    return done;
}
