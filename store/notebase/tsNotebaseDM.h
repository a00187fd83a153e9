#pragma once
// TNotebaseDM: the single data module of the user's notebase. Made at
// start-up before any window, it
// - makes sure this is the only running program of its program folder (a
//   second start tells the first and ends),
// - takes the log level from the settings file,
// - opens the common-resources database (made from the built-in copy when
//   missing or of another version) and switches the text service to it,
// - opens the notebase on AM_OpenNotebase and checks its password,
// - keeps the kenbase registry (rows 2 and up of the notebase's TB_DBSMRY)
//   and the kenbase modules opened on demand,
// - answers the folders the user's files go to.
// Main thread only.

#include <QByteArray>
#include <QSet>
#include <QString>
#include <QUuid>
#include <functional>
#include <memory>
#include <vector>

#include "common/base/bwExc.h"
#include "store/docbase/tsDocbaseDM.h"

class QTemporaryDir;
class TbwIniFile;
class TKenbaseDM;
class TtsAppInst;

// The user folders.
enum TUserDir : int { udUserData = 0, udKbRel = 1, udLang = 2, udBackup = 3, udExtTempFldr = 4 };

// Direction of a registry sync.
enum TDbsDir : int {
    ddTkb2Tnb = 0,  // a kenbase's own row into the notebase registry
    ddKbd2Tnb = 1,  // the record of a published package into the registry
    ddTnb2Tkb = 2,  // a registry row back into the kenbase's own row
};

// Raised while the module is made when another process already runs the
// program of this program folder. When that process has been told (it brings
// its window to the front), the program ends quietly with exit code 0;
// otherwise the person has been told why not (or gave up the wait), and the
// exit code is 1.
class ESecondInstance : public EAbort {
public:
    explicit ESecondInstance(bool ANotified = true) : FNotified(ANotified) {}
    const char* what() const noexcept override { return "Another instance is running"; }
    bool Notified() const { return FNotified; }
    int ExitCode() const { return FNotified ? 0 : 1; }

private:
    bool FNotified;
};

// While alive, the text service reads a private copy of the texts shipped
// with the program, unless it reads a database already: before the common
// resources are open (or when they cannot be) a notice or a failure is shown
// in words, not as text codes, and the shared file is never touched.
class TShippedTexts {
public:
    TShippedTexts();
    ~TShippedTexts();
    TShippedTexts(const TShippedTexts&) = delete;
    TShippedTexts& operator=(const TShippedTexts&) = delete;

private:
    std::unique_ptr<QTemporaryDir> FDir;
    std::unique_ptr<TSQLDatabase> FTexts;
    quint8 FPreviousMls = 0;
};

class TNotebaseDM : public TDocbaseDM {
    Q_OBJECT
public:
    // The code a second start sends to the running instance.
    static constexpr int SecondInstanceNotifyCode = 97531;
    static constexpr int ComResVersion = 20160424;
    static constexpr int DefaultComResLcid = 1033;
    static constexpr int ChineseLcid = 2052;
    // The interface language of fresh common resources: Chinese on a Chinese
    // system, else the default.
    static int FirstUiLcid();

    // See the file comment for what creation does, in that order. Raises
    // ESecondInstance in a second process, before anything is touched.
    explicit TNotebaseDM(QObject* AOwner = nullptr, void* P2 = nullptr, void* P3 = nullptr);
    // Frees every kenbase module, disconnects the notebase, then closes the
    // common-resources database.
    ~TNotebaseDM() override;

    // True: makes the module unless it exists, records it in the application
    // context and switches the text service to the common-resources
    // database. False: switches the text service back to identity texts and
    // frees the module. Raises ESecondInstance as the constructor does.
    static void InitNoteDM(bool ACreate);
    // The product's fixed id (also the single-instance id and the name of
    // the product's version file).
    static QUuid ProductGuid();
    // Makes this process the running instance of its program folder ahead of
    // the module, so that the program can check before it opens its log: a
    // second start must not write to or rotate the running instance's log.
    // Raises ESecondInstance (after telling the running instance) as the
    // constructor does; the module made next takes the claim over. A start
    // that finds the running instance ending or busy waits for it, with a
    // notice once the user has waited longer than a moment: AWaitedBeforeMs
    // is how long the start had already taken (the process's age at the
    // program's start). A wait that runs out unanswered (after AWaitMs) is
    // told to the user before ESecondInstance is raised.
    static constexpr int ClaimWaitMs = 60000;
    static void ClaimInstance(qint64 AWaitedBeforeMs = 0, int AWaitMs = ClaimWaitMs);
    // The module InitNoteDM made (nil when none).
    static TNotebaseDM* Instance();
    // The program has begun to end (its window is closing): a second start
    // is no longer answered but waits for the instance lock, which is held
    // until the exit work is done.
    void BeginExit();

    // The settings file, read now; the caller owns it.
    static std::unique_ptr<TbwIniFile> AppIniFile();
    static QString AppIniReadString(const QString& ASection, const QString& AKey);

    // Set by the editor layer: starts its clipboard monitor once a notebase
    // is open. Returns the previous starter.
    using TClipboardMonitorStarter = std::function<void()>;
    static TClipboardMonitorStarter SetClipboardMonitorStarter(TClipboardMonitorStarter AStarter);

    TSQLDatabase* ComResDB() const { return FComResDB.get(); }

    // The notebase ----------------------------------------------------------
    // Opens the notebase read-write (AReadOnly is ignored) and checks that it
    // is a notebase of this version; records it as the main database. A
    // failure leaves the module disconnected.
    void ConnectDocbase(const QString& AFileName, bool AReadOnly) override;
    void DisconnectDocbase() override;
    // The user may do everything in the notebase.
    bool CheckPriv(TKbPriv APriv, bool AWarning) override;
    // Deletes the usage rows (with their postils) whose node no longer
    // exists: the notebase's own, and those of every open kenbase. Runs when
    // the notebase disconnects, and for a kenbase when PrepDocbase first
    // opens it in a session; a delete or copy that committed in one base but
    // not in the other leaves such rows behind.
    void SweepUsageRows();

    // Connects the notebase and checks its password inside one transaction.
    // ANewBase: a missing file is made by CreateNotebaseFile first; an
    // existing one must be a bare template copy, whose identity record and
    // password hash are written. Otherwise the file must carry an identity
    // record ("403\BadDBFile") and the password must match ("403\PwError").
    // Then the clipboard monitor is started. Any failure rolls back,
    // disconnects and raises.
    void OpenNotebase(const QString& AFileName, const QString& APassw, bool ANewBase);
    // Makes a new notebase file: the template, its identity record and the
    // password's hash are written under a temporary name that is renamed to
    // AFileName only when complete, so a failure leaves no file behind. An
    // existing AFileName is refused.
    void CreateNotebaseFile(const QString& AFileName, const QString& APassw);
    // The password store: whether APassw is the notebase's password, and
    // storing a new one (inside the caller's transaction).
    bool CheckPassword(const QString& APassw);
    void StorePassword(const QString& APassw);
    // PBKDF2 iterations for passwords stored from now on.
    void SetPasswordIterations(int AIterations) { FPasswIterations = AIterations; }

    // The current user's identity: the author GUID of the open notebase
    // (null when none is open).
    QUuid UserIdentity();

    // Kenbases ---------------------------------------------------------------
    // Every open base: the notebase module first, then the kenbase modules in
    // the order they were opened.
    QList<TDocbaseDM*> Kenbases() const;
    // The open module of the base with that GUID, opening the registered
    // kenbase first when needed. Failures raise ("403\NoKenbase",
    // "434\DataFileMissed", "403\FileNotExists", the open's own failures, a
    // file whose version GUID differs from the registry's).
    TDocbaseDM* PrepDocbase(const QUuid& ADBGuid);
    // Takes a kenbase module out of the list and frees it (not the notebase).
    void UnprepDocbase(TDocbaseDM* AModule);
    // The open module with that GUID (compared by value), or nil.
    TDocbaseDM* FindDocbase(const QUuid& ADBGuid) const;
    // The open module using that file (compared as canonical paths), or nil.
    TDocbaseDM* FindDocbase(const QString& AFileName) const;
    // A kenbase anchor loads the root nodes of its kenbase; a node of another
    // open base lets that base load its children.
    int LoadChildNode(IKenNodeTree& ATree, TTreeNodeRef ANode, qint32 ANodeId) override;
    // The notebase's kenbase anchor of that kenbase; 0 when none.
    qint32 GetHostNode(const QUuid& AKbGuid);

    // The kenbase registry -----------------------------------------------------
    // Makes a kenbase file from the template, writes its identity and
    // registers it; the registry row id. A failure deletes the file. The
    // file is made where its real name lies; a folder that cannot be reached
    // is "403\FileNotExists" naming it.
    qint64 NewKenbase(const QString& AFileName);
    // Registers an existing kenbase file, by its real name; the registry row
    // id.
    qint64 RegisterKenbase(const QString& AFileName, bool AReadOnly);
    // Registers an open kenbase: it must be a kenbase ("412\NeedValidTKb") not
    // registered yet (CheckDupReg); the row is written in one transaction.
    qint64 RegKenbase(TDocbaseDM& AKenbase, bool AReadOnly);
    // "434\KBDupReg" with the registered name and version ("v%d.%.2d") when
    // a kenbase of that GUID is registered.
    void CheckDupReg(const QString& ADBGuid);
    // Copies the identity row of a kenbase into the registry or back, matched
    // by FG_VERGUID (updated when present, else inserted); AFileName, when
    // given, is stored relative to the notebase's folder. The row's FN_DBSID
    // in the destination. A kenbase whose version GUID names any row but its
    // own registration (a release record, the notebase's own row, another
    // base) is refused ("434\VerGuidTaken") before anything is written.
    qint64 SyncDBSumary(TSQLDatabase& AKenbase, TDbsDir ADirection, const QString& AFileName = QString());

    // Files and small services ---------------------------------------------------
    // A user folder, made when missing; udBackup answers "" (with a logged
    // warning) when unset or missing, the others raise when their base folder
    // is missing.
    QString GetUserDir(TUserDir AKind);
    // A relative name placed in that folder, AExt appended unless present,
    // then made the real file name (RealFileName; AFolderFound as there).
    QString NormBwFilename(const QString& AFileName, const QString& AExt, TUserDir AKind,
                           bool* AFolderFound = nullptr);
    // The first free "MyNotebase<n>.tnb" (or "MyKenbase<n>.tkb") of the
    // user-data folder, n being nothing, 1, 2, ...
    QString DefDocbaseName(bool ANotebase);
    // The TB_KENUSAGE row of a node, made when missing.
    qint64 PrepKenUsage(const QString& ADBGuid, qint32 ANodeId);

    // The clipboard changed: ARecord is its node record (empty when it has
    // none). A cut node is remembered by its UniNodeId, anything else clears it.
    void NodeClipboardChanged(const QByteArray& ARecord);
    quint32 CutNodeId() const { return FCutdNodeId; }
    void ClearCutNode() { FCutdNodeId = 0; }

    void WndProc(TbwMessage& AMsg) override;

private:
    void CheckVerGuidFree(const QString& AVerGuid, const QString& ADBGuid, const QString& AFileName);
    // Deletes the notebase's usage rows (and postils) of the kenbase's
    // nodes that no longer exist.
    void SweepKenbaseUsage(TDocbaseDM& AKenbase);
    void OpenComResDB();
    void MakeComResDB(const QString& AFileName, int AKeptLcid);
    void HandleOpenNotebase(TbwMessage& AMsg);
    void HandleFindDocbase(TbwMessage& AMsg);
    void OnUserNotify(int ACode);
    TSQLDatabase& NotebaseDB();

    std::unique_ptr<TtsAppInst> FAppInst;
    std::unique_ptr<TSQLDatabase> FComResDB;
    std::vector<std::unique_ptr<TDocbaseDM>> FOpenKenbases;
    // Kenbases (GUID text) whose usage rows were swept in this session.
    QSet<QString> FSweptKenbases;
    quint32 FCutdNodeId = 0;
    int FPasswIterations;
};
