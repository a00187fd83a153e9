#pragma once
// Base files made by the test: a kenbase or notebase from its template with
// an identity record, files of other kinds, and the English texts of the
// failures the store raises. Shared by the store's module and cloner tests.

#include <sqlite3.h>

#include <QCryptographicHash>
#include <QHash>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>

#include "common/base/bwMlsText.h"
#include "common/sqlite/bwSQLite3.h"
#include "store/kenbase/tsDBUtilBM.h"
#include "store/schema/tsBaseTemplate.h"
#include "support/TestSupport.h"

// The English texts of the codes the store raises, while alive.
class TStoreTexts {
public:
    TStoreTexts()
    {
        static const QHash<QString, QString> texts{
            {"403\\FileNotExists", "The file or folder [%s]  does not exists"},
            {"403\\BadDBFile", "%s : File format is unknown or corrupt"},
            {"420\\NeedUpgrade", "%s needs to be upgraded to be used by the current version of Vellum Book."},
            {"420\\NeedNewExe",
             "%s need a newer Vellum Book, Please download a new version of Vellum book and try again"},
            {"403\\ForeignSchemaObject", "%s : the base holds tables, indexes, triggers or views other than those this program makes (%s)"},
            {"403\\ExtStgNotOwn", "%s : the external storage folder is not the base's own"},
            {"403\\NotebaseDamaged", "%s cannot be opened: damaged or not a notebase"},
            {"403\\KbIsReqdOnly", "Current kenbase is Readonly, Requested operation is prohibited"},
            {"403\\PwError", "Invalid password! Make sure the password is casesensitive."},
            {"403\\FileReSel", "The file or folder is existing,please input again"},
            {"403\\NoKenbase", "Can't find the reg info of this kenbase: DBID=%s"},
            {"434\\DataFileMissed", "Can't find the data file of the selected kenbase: %s"},
            {"412\\NeedValidTKb", "Kenbase file is Invalid!"},
            {"434\\VerGuidTaken", "%s carries the version identity of \"%s\" %s"},
            {"403\\NodeSeqCorrected", "%s : the node id sequence (%s) was set to %d"},
            {"403\\NodeSeqRows", "%s : the node id sequence was kept in %d rows (%s); it is one row now, set to %d"},
            {"434\\KBDupReg",
             "You had registered a version of this kenbase, \r\nyou must unregister the exists version before you "
             "can register a new copy\r\n  existing version:  %s , %s"},
        };
        FPrevious = SetMlsTextProvider([](const QString& ACode) { return texts.value(ACode, ACode); });
    }
    ~TStoreTexts() { SetMlsTextProvider(FPrevious); }

private:
    TMlsTextProvider FPrevious;
};

// AFile made from the template with identity row 1 (owner 4 for a
// notebase, 2 for a kenbase).
inline void MakeBaseFile(TBaseTemplate AKind, const QString& AFile, const QString& AName, const QString& AGuid)
{
    CreateBaseFromTemplate(AKind, AFile);
    TSQLDatabase db(AFile);
    TSQLDataBaseHelper::InsertRec(
        db, "TB_DBSMRY", "FN_DBSID;FG_DBGUID;FC_NAME;FG_AUTHGUID;FN_KBOWNER",
        {1, AGuid, AName, "{00000000-0000-0000-0000-000000000001}", AKind == TBaseTemplate::Notebase ? 4 : 2});
}

// Writes an object into sqlite_master by hand, as a crafted file may hold
// it: SQLite loads it at the next open whatever its name, also one it would
// refuse to CREATE ("sqlite_...").
inline void PlantSchemaRow(TSQLDatabase& ADB, const QString& AType, const QString& AName, const QString& ATable,
                           const QString& ASql)
{
    sqlite3_db_config(ADB.Handle(), SQLITE_DBCONFIG_DEFENSIVE, 0, nullptr);
    ADB.Execute("PRAGMA writable_schema=ON");
    TSQLDataBaseHelper::ExecSql(ADB, "insert into sqlite_master(type,name,tbl_name,rootpage,sql) values(?,?,?,0,?)",
                                {}, {AType, AName, ATable, ASql});
    ADB.Execute("PRAGMA writable_schema=OFF");
    sqlite3_db_config(ADB.Handle(), SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
}

// Makes ATable again with its definition's last ")" replaced by AEnd, its
// rows, indexes and triggers kept.
inline void RemakeTable(TSQLDatabase& ADB, const QString& ATable, const QString& AEnd)
{
    QString create = TSQLDataBaseHelper::ObjectSql(ADB, ATable);
    create.replace(create.lastIndexOf(')'), 1, AEnd);
    QStringList dependants;
    TSQLDataBaseHelper::IterData(
        ADB, "select sql from sqlite_master where tbl_name=? and type in ('index','trigger') and sql is not null",
        [&](TSQLRequest& AReq, bool&) { dependants.append(AReq.ColumnText(0)); }, {ATable});
    ADB.Execute("PRAGMA legacy_alter_table=ON");
    ADB.Execute(QString("ALTER TABLE %1 RENAME TO %1_OLD").arg(ATable));
    ADB.Execute(create);
    ADB.Execute(QString("insert into %1 select * from %1_OLD; drop table %1_OLD").arg(ATable));
    for (const QString& sql : dependants)
        ADB.Execute(sql);
}

// The template's tables, indexes, triggers and views that AFile lacks or
// holds otherwise than the template makes them, as "type name".
inline QStringList MissingTemplateObjects(const QString& AFile, TBaseTemplate ATemplate)
{
    TSQLDatabase db(AFile, true);
    const QList<TSchemaObject> schema = TDBUtilBM::ReadSchema(db);
    QStringList names;
    for (const TSchemaObject& mine : TDBUtilBM::TemplateSchema(ATemplate))
        if (std::none_of(schema.cbegin(), schema.cend(), [&](const TSchemaObject& AObject) {
                return AObject.Type == mine.Type && AObject.Name == mine.Name && AObject.Sql == mine.Sql;
            }))
            names.append(mine.Type + " " + mine.Name);
    return names;
}

// Makes base files in one temporary folder.
class TBaseFiles {
public:
    QString Make(TBaseTemplate AKind, const QString& AName,
                 const QString& AGuid = "{5B1E3C2A-0D4F-4E6B-9A7C-8D9E0F1A2B3C}")
    {
        const QString file = FDir.filePath(AName);
        MakeBaseFile(AKind, file, AName, AGuid);
        return file;
    }
    // A file made by running ASql on a new SQLite database.
    QString MakeSql(const QString& AName, const QString& ASql)
    {
        const QString file = FDir.filePath(AName);
        TSQLDatabase db(file);
        db.Execute(ASql);
        return file;
    }
    QString Path(const QString& AName) const { return FDir.filePath(AName); }

    static QByteArray Hash(const QString& AFileName)
    {
        return QCryptographicHash::hash(ReadWholeFile(AFileName), QCryptographicHash::Sha256);
    }

private:
    QTemporaryDir FDir;
};
