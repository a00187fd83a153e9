#pragma once
// Which kind of base a file is and whether its schema version is the one this
// program expects. Every base file is opened through this check. TDBUtilBM is
// also the base of the modules that upgrade and maintain bases.

#include <QList>
#include <QString>
#include <initializer_list>
#include <memory>

#include "common/app/bwModule.h"
#include "store/schema/tsBaseTemplate.h"

class TSQLDatabase;

// The kind of a base file.
enum TDocbaseType : int { dbtUnknown = 0, dbtNotebase = 1, dbtKenbase = 2, dbtComRes = 3 };

enum TSchemaChechResult : int { scrNoError = 0, scrInvalidFile = 1, scrLowVer = 2, scrHighVer = 3 };

// A set of kinds. The set holding only dbtUnknown accepts any kind.
class TDBTypeSet {
public:
    constexpr TDBTypeSet() = default;
    constexpr TDBTypeSet(std::initializer_list<TDocbaseType> AKinds)
    {
        for (TDocbaseType kind : AKinds)
            FBits |= Bit(kind);
    }
    constexpr bool Contains(TDocbaseType AKind) const { return (FBits & Bit(AKind)) != 0; }
    constexpr bool AcceptsAny() const { return FBits == Bit(dbtUnknown); }

private:
    static constexpr unsigned Bit(TDocbaseType AKind) { return 1u << static_cast<unsigned>(AKind); }
    unsigned FBits = 0;
};

// What CheckDBSchemaEx found.
// One object of a base's schema as sqlite_master holds it.
struct TSchemaObject {
    QString Type;   // "table", "index", "trigger" or "view"
    QString Name;
    QString Table;  // the table it belongs to
    QString Sql;
};

struct TDBSchemaInfo {
    TDocbaseType Kind = dbtUnknown;
    int Version = 0;  // the kind's schema version item, 0 when missing or unreadable
    TSchemaChechResult Result = scrInvalidFile;
};

class TDBUtilBM : public TQuarnModule {
    Q_OBJECT
public:
    explicit TDBUtilBM(QObject* AOwner = nullptr, void* P2 = nullptr, void* P3 = nullptr);
    ~TDBUtilBM() override;

    // SQLite open flags of the bases (no mutex: each connection carries its
    // own lock). Existing files are never opened with the create flag.
    static constexpr int OpenReadWrite = 0x8002;
    static constexpr int OpenReadOnly = 0x8001;

    // The schema version this program expects of a kind (0 for dbtUnknown),
    // and the configuration item that holds it ("" for dbtUnknown).
    static int ExpectedVersion(TDocbaseType AKind);
    static QString VersionItem(TDocbaseType AKind);

    // ACurrent not nil: the verify failure "Please Disconnect first"; a
    // missing file: the failure "403\FileNotExists" with the file name.
    static void CheckConnectParam(const TSQLDatabase* ACurrent, const QString& AFileName);
    // CheckDBSchemaEx with raising on.
    static TDBSchemaInfo CheckDBSchema(TSQLDatabase& ADB, TDBTypeSet AKinds, bool ACheckVer);
    // The kind and version of the base and whether it is accepted: a kind
    // outside AKinds (or unknown) is "403\BadDBFile" or scrInvalidFile; with
    // ACheckVer an older version "420\NeedUpgrade" or scrLowVer, a newer one
    // "420\NeedNewExe" or scrHighVer. Raises only with ARaise.
    static TDBSchemaInfo CheckDBSchemaEx(TSQLDatabase& ADB, TDBTypeSet AKinds, bool ACheckVer, bool ARaise);
    // The kind by the tables the base holds and its version item.
    static TDBSchemaInfo DetectKind(TSQLDatabase& ADB);

    // Refuses (the failure "403\\ForeignSchemaObject" naming them) every
    // table, index, trigger and view of the base that the kind's template
    // does not make, or makes with other SQL, whatever its name, and a table
    // of the template the base lacks: a base from other people may carry SQL
    // planted to run, or constraints that delete rows, when the program
    // writes. Only SQLite's own objects (IsSqliteOwn) pass unmade.
    // AFile names the base in the failure (default: ADB's file), so that a
    // work copy is refused by the name of the person's file.
    static void CheckSchemaObjects(TSQLDatabase& ADB, TBaseTemplate ATemplate, const QString& AFile = QString());
    // The objects of ASchema (ReadSchema of a base) that the template does
    // not make exactly so: same kind, name, table and normalised SQL.
    static QList<TSchemaObject> ForeignSchemaObjects(const QList<TSchemaObject>& ASchema, TBaseTemplate ATemplate);
    // Makes again, as the template makes them, its indexes, triggers and
    // views that ADB lacks, and logs each as made again in AFile (the
    // person's file, also where ADB is a work copy). Without the journal
    // triggers an edit is stamped nowhere, and the search keeps the old
    // text. A name ADB gives to another object, or an object on a table ADB
    // lacks, is left to the schema check. Run where the base may be written,
    // after its foreign objects were refused or dropped; returns what it made.
    static QList<TSchemaObject> RemakeMissingSchemaObjects(TSQLDatabase& ADB, TBaseTemplate ATemplate,
                                                           const QString& AFile);
    // Drops the foreign triggers, views and indexes of ADB (triggers first)
    // and returns them, for the caller to log. Foreign tables stay. A view
    // SQLite refuses to drop (SqliteKeeps) is refused by RefuseKeptObjects
    // before anything is dropped.
    static QList<TSchemaObject> DropForeignSchemaObjects(TSQLDatabase& ADB, TBaseTemplate ATemplate,
                                                         const QString& AFile = QString());
    // A table or view SQLite refuses to drop: named "sqlite_..." but not
    // one of its statistics or parameter tables.
    static bool SqliteKeeps(const TSchemaObject& AObject);
    // Logs each of AObjects as one that cannot be dropped and raises
    // "403\ForeignSchemaObject" naming them; nothing when AObjects is empty.
    static void RefuseKeptObjects(TSQLDatabase& ADB, const QList<TSchemaObject>& AObjects,
                                  const QString& AFile = QString());
    // Logs, as a warning naming AFile, that AObject was dropped: as changed
    // when ATemplate makes an object of that kind and name, else as one this
    // program does not make.
    static void LogDroppedObject(const QString& AFile, const TSchemaObject& AObject, TBaseTemplate ATemplate);
    // An automatic index of a constraint (no SQL), sqlite_sequence or a
    // sqlite_stat table in the form SQLite makes them.
    static bool IsSqliteOwn(const TSchemaObject& AObject);
    // AName as a quoted SQL identifier, whatever it holds.
    static QString QuotedName(QString AName);

    // The tables, indexes, triggers and views a fresh base of that template
    // holds, in the order they were made, SQLite's own among them.
    static QList<TSchemaObject> TemplateSchema(TBaseTemplate ATemplate);
    // The same of an open base: every row of sqlite_master, whatever its
    // name (Sql is a null string where the row has none).
    static QList<TSchemaObject> ReadSchema(TSQLDatabase& ADB);
    // ASql with its comments and the blanks that carry no meaning taken out
    // and ASCII letters in upper case, so that objects made by different
    // scripts compare equal when SQLite reads them the same. Blanks and case
    // are SQLite's: ASCII only. Quoted words and string literals stay as
    // written, but for the quotes SQLite puts around a renamed table's name.
    static QString NormalisedSql(const QString& ASql);
    // Whether two names of schema objects name the same one to SQLite: equal
    // but for the case of ASCII letters.
    static bool SameName(QStringView A, QStringView B);

    // Opens an existing file read-only or read-write with the flags above. A
    // read-only open never writes anything into the file, also when the base
    // uses the write-ahead log and its folder cannot be written to.
    static std::unique_ptr<TSQLDatabase> OpenExisting(const QString& AFileName, bool AReadOnly);

    // CheckConnectParam, then opens the file read-write and keeps the
    // connection in FDocBase.
    virtual TSQLDatabase* OpenDocbase(const QString& AFileName);
    void CloseDocbase();
    TSQLDatabase* DocBase() const { return FDocBase.get(); }

protected:
    std::unique_ptr<TSQLDatabase> FDocBase;
};
