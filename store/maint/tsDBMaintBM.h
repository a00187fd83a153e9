#pragma once
// Vacuums a notebase or kenbase file: blobs move between the base and its
// external-storage folder to follow the base's threshold, the change journal
// is purged, and a compact copy of the base replaces it, the old file staying
// beside it as ".bak". For a notebase every registered kenbase follows.

#include <QString>
#include <QStringList>

#include "store/kenbase/tsDBUtilBM.h"
#include "store/maint/tsMaintFiles.h"

class IStoreProgress;

class TDBMaintBM : public TDBUtilBM {
    Q_OBJECT
public:
    explicit TDBMaintBM(QObject* AOwner = nullptr, void* P2 = nullptr, void* P3 = nullptr);
    ~TDBMaintBM() override;

    // Vacuums the file and tells the user the result (or the failure, which
    // is also logged) with the hint to check the log: the kenbases left as
    // they were are named. The progress display shows the work at once
    // (AProgress nil: the installed one); a confirmed Cancel stops the whole
    // run, leaves the base being worked on as it was and says what was
    // already done. True when the file given was vacuumed.
    static bool Vacuum(const QString& ADBFile, IStoreProgress* AProgress = nullptr);
    // The work of Vacuum; raises on failure (EAbort on a cancel). AKinds: the
    // kinds of base accepted (a registered "kenbase" must be one, so a
    // notebase registered in itself is not walked into again). A base that
    // another program has open is refused before anything is written; all
    // work goes to a copy and its own storage folder, and only a finished
    // copy takes the base's place. A copy that does not is removed, and so
    // is a storage folder the run made for the base. A Cancel is heeded up
    // to the moment the copy replaces the base. AReport (when given) gains
    // each file as it is vacuumed or left as it was, also on a raise.
    static void VacuumInner(const QString& ADBFile, IStoreProgress* AProgress = nullptr,
                            TDBTypeSet AKinds = {dbtNotebase, dbtKenbase}, TMaintReport* AReport = nullptr);
    // The text Vacuum shows for a run that finished (AFinished) or was
    // cancelled, naming what was done and what was left.
    static QString VacuumResultText(bool AFinished, const TMaintReport& AReport, const QString& ADBFile);

    // Whether a blob of that stored size belongs outside (AOutside) or inside
    // a base with threshold AThreshold: moved out above 1.1 times the
    // threshold, moved in below 0.9 times it.
    static bool MovesOut(qint64 APkgSize, qint64 AThreshold);
    static bool MovesIn(qint64 APkgSize, qint64 AThreshold);

    // Moves the blobs of the open base that break the threshold; the number
    // moved. Outside a transaction each move is stored at once. ASourceDir:
    // see TbwSMConvertor. AMovedIn receives the GUIDs of the blobs moved
    // inside.
    int RebalanceStorage(const QString& ASourceDir = QString(), QStringList* AMovedIn = nullptr);

    void SetProgress(IStoreProgress* AProgress) { FProgress = AProgress; }

private:
    IStoreProgress& Progress() const;

    IStoreProgress* FProgress = nullptr;
};
