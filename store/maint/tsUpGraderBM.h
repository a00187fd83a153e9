#pragma once
// Brings a notebase or kenbase file of an older release to the schema
// version this program needs, and for a notebase every kenbase registered in
// it. The dated steps run one after the other on a work copy of the file,
// each in its own transaction; only a fully upgraded copy replaces the file,
// which stays beside it as ".bak". A failure or a cancel leaves the file as
// it was, and no copy beside it.
//
// The SQL the steps run is built into the program (":/upgrade/<name>.sql"),
// never read from a file the user can change, nor from the base itself: its
// indexes, triggers and views end as the program's template makes them.

#include <QDate>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>

#include "store/kenbase/tsDBUtilBM.h"

class IStoreProgress;
struct TMaintReport;

class TUpGraderBM : public TDBUtilBM {
    Q_OBJECT
public:
    // The results of _UpgradeDBInner.
    enum TUpgradeResult : int {
        urFailed = 0,
        urPartly = 1,      // the base is upgraded, a registered kenbase is not
        urSucceeded = 2,
        urSameVersion = 3,  // nothing to do; nothing copied
        urNeedNewExe = 4,   // made by a newer program
        urCancelled = 5,    // the user stopped it; the file is as it was
    };

    explicit TUpGraderBM(QObject* AOwner = nullptr, void* P2 = nullptr, void* P3 = nullptr);
    ~TUpGraderBM() override;

    // Upgrades the file and tells the user the result, with the hint to check
    // the log. The progress display shows the steps at once (AProgress nil:
    // the installed one); a Cancel confirmed before the file is replaced
    // stops the run and leaves the file as it was, and the message names the
    // registered kenbases that were upgraded already. The result code.
    static int UpgradeDocbase(const QString& ADBFile, IStoreProgress* AProgress = nullptr);
    // The work of UpgradeDocbase without the message; never raises. AKinds:
    // the kinds of base accepted (a registered "kenbase" must be one, so a
    // notebase registered in itself is not walked into again). AReport (when
    // given) gains each file as it is upgraded, or left as it was by a
    // failure or a cancel.
    static int _UpgradeDBInner(const QString& ADBFile, IStoreProgress* AProgress = nullptr,
                               TDBTypeSet AKinds = {dbtNotebase, dbtKenbase}, TMaintReport* AReport = nullptr);
    // The text shown for a result code, formatted with the file name.
    static QString _UpgradeRstMsg(int AResult, const QString& ADBFile);

    // The names of the steps this program knows, in no particular order.
    static QStringList StepNames();

    // The step walk over the open base: from AFromVer to AToVer (yyyymmdd),
    // by calendar day, landing exactly on AToVer ("420\NoUpdateMethod"
    // otherwise).
    void _DoUpgrade(int AFromVer, int AToVer);
    // Upgrades every kenbase registered in the open notebase; the number that
    // failed (a missing file counts).
    int _UpgradeRegKenbas();

    TDocbaseType DocbaseType() const { return FDocbaseType; }
    void SetDocbaseType(TDocbaseType AType) { FDocbaseType = AType; }
    void SetProgress(IStoreProgress* AProgress);

    // Step helpers -----------------------------------------------------------
    static QDate VerToDate(int AVer);
    QString UpgradeMethodName(const QDate& AFrom, const QDate& ATo) const;
    // Runs a built-in script as a whole (several statements).
    void ExecUpgradeScript(const QString& AName);
    // kind: "index", "table", "trigger" or "view"; ANames comma-separated.
    void DropObjects(const QString& ANames, const QString& AKind);
    void DropAndRunScript(const QString& ANames, const QString& AKind, const QString& AScript);
    // Replaces table ATable by the layout the create script makes under
    // ATable + "_$$$", copying the rows (by the copy script or by the columns
    // both layouts share). Of the table's indexes and triggers only those
    // this program makes come back, from its own template; the SQL the file
    // stores is never run.
    void RebuildTable(const QString& ATable, const QString& ACreateScript, const QString& ACopyScript = QString());
    void SetSchemaVer(int AVer);
    // Drops ATable with AObjects, its indexes and triggers, polling the
    // Cancel while its rows go.
    void DropRebuiltTable(const QString& ATable, const QList<TSchemaObject>& AObjects);
    // Makes the schema of the open base that of a fresh base of its kind:
    // indexes, triggers and views that differ are made again from the
    // template; what the template does not know is dropped and logged, a
    // table too. A table of the template that differs from it, or a foreign
    // one SQLite will not drop, fails the upgrade with a log line naming it.
    void AlignWithTemplate();
    // Drops every trigger, view and index the template does not make with
    // exactly its SQL, each logged. What an earlier release made is the old
    // layout the upgrade replaces and is logged as a step of it: before the
    // steps an object under a name the template or an earlier release gives;
    // after them (AAfterSteps) all there is, as the steps' own scripts made
    // it. Anything else is logged as foreign.
    void DropForeignObjects(bool AAfterSteps);
    void DropForeignTables();
    void DropOldUITextObjects();
    void InitUserFieldCfg();

    // Opens the work copy the steps run on: nothing they run may attach
    // another file.
    static std::unique_ptr<TSQLDatabase> OpenWorkCopy(const QString& AWorkFile);

    // The text of a built-in script; a missing one is the verify failure
    // "Configure Item does't exist: %s".
    static QString UpgradeScript(const QString& AName);

private:
    void N20150727_20150825();
    void K20150727_20150825();
    void N20150825_20150930();
    void K20150825_20150930();
    void N20150930_20151031();
    void K20150930_20151031();
    void N20151031_20151212();
    void K20151031_20151212();
    void X20151212_20160220();

    TBaseTemplate TemplateKind() const;
    // FBaseFile, or the open base's file when none is set.
    QString BaseFile() const;
    void LogDropped(const TSchemaObject& AObject) const;

    using TStep = void (TUpGraderBM::*)();
    static const std::map<QString, TStep>& Steps();

    TDocbaseType FDocbaseType = dbtUnknown;
    // The person's file: the steps run on a work copy beside it, whose name
    // no log line or message gives.
    QString FBaseFile;
    IStoreProgress* FProgress = nullptr;
    TMaintReport* FReport = nullptr;
    // The steps give freed pages back themselves (see _DoUpgrade).
    bool FIncrementalVacuum = false;
};
