#include "store/kenbase/tsDBUtilBM.h"

#include <sqlite3.h>

#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>
#include <algorithm>
#include <mutex>

#include "common/base/bwExc.h"
#include "common/base/bwLogger.h"
#include "common/sqlite/bwSQLite3.h"

using namespace TSQLDataBaseHelper;

namespace {

bool HasTable(TSQLDatabase& ADB, const char* ATable)
{
    return Exists(ADB, "select 1 from sqlite_master where type='table' and upper(name)=?", {},
                  {QString::fromLatin1(ATable)}) > 0;
}

// SQLite's primary result codes for a file it cannot open or write.
constexpr int SqlCantOpen = 14;
constexpr int SqlReadOnly = 8;

// SQLite's reading of a statement: only these are blanks, only ASCII
// letters fold, and every character beyond ASCII belongs to a name. A
// no-break space before NOT NULL is part of the word, and "TB_DBſMRY" is no
// spelling of TB_DBSMRY.
bool IsSqlBlank(QChar AChar)
{
    const char16_t c = AChar.unicode();
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\v' || c == u'\f' || c == u'\r';
}

bool IsAsciiLetter(char16_t AChar)
{
    return (AChar >= u'a' && AChar <= u'z') || (AChar >= u'A' && AChar <= u'Z');
}

bool IsAsciiDigit(char16_t AChar)
{
    return AChar >= u'0' && AChar <= u'9';
}

bool IsWordChar(QChar AChar)
{
    const char16_t c = AChar.unicode();
    return IsAsciiLetter(c) || IsAsciiDigit(c) || c == u'_' || c == u'$' || c >= 0x80;
}

QChar AsciiUpper(QChar AChar)
{
    const char16_t c = AChar.unicode();
    return c >= u'a' && c <= u'z' ? QChar(char16_t(c - u'a' + u'A')) : AChar;
}

QString AsciiUpper(QStringView AText)
{
    QString out;
    out.reserve(AText.size());
    for (QChar c : AText)
        out.append(AsciiUpper(c));
    return out;
}

// A name SQLite writes itself in double quotes (a renamed table's).
bool IsPlainAsciiIdentifier(QStringView AText)
{
    if (AText.isEmpty() || IsAsciiDigit(AText.front().unicode()))
        return false;
    for (QChar c : AText) {
        const char16_t u = c.unicode();
        if (!IsAsciiLetter(u) && !IsAsciiDigit(u) && u != u'_')
            return false;
    }
    return true;
}

// What SQLite makes of its own: the automatic indexes of UNIQUE and PRIMARY
// KEY constraints carry no SQL; the AUTOINCREMENT counter and the tables of
// ANALYZE carry SQL of a fixed form.
bool IsSqliteOwnObject(const TSchemaObject& AObject)
{
    static const QHash<QString, QString> ownTables{
        {QStringLiteral("sqlite_sequence"), QStringLiteral("CREATE TABLE sqlite_sequence(name,seq)")},
        {QStringLiteral("sqlite_stat1"), QStringLiteral("CREATE TABLE sqlite_stat1(tbl,idx,stat)")},
        {QStringLiteral("sqlite_stat2"), QStringLiteral("CREATE TABLE sqlite_stat2(tbl,idx,sampleno,sample)")},
        {QStringLiteral("sqlite_stat3"), QStringLiteral("CREATE TABLE sqlite_stat3(tbl,idx,neq,nlt,ndlt,sample)")},
        {QStringLiteral("sqlite_stat4"), QStringLiteral("CREATE TABLE sqlite_stat4(tbl,idx,neq,nlt,ndlt,sample)")},
    };
    if (AObject.Type == QLatin1String("index"))
        return AObject.Sql.isNull() && AObject.Name.startsWith(QLatin1String("sqlite_autoindex_"));
    if (AObject.Type == QLatin1String("table")) {
        const auto own = ownTables.constFind(AObject.Name);
        return own != ownTables.constEnd() && AObject.Table == AObject.Name && AObject.Sql == own.value();
    }
    return false;
}

const TSchemaObject* FindSame(const QList<TSchemaObject>& AObjects, const TSchemaObject& AObject)
{
    for (const TSchemaObject& object : AObjects)
        if (object.Type == AObject.Type && TDBUtilBM::SameName(object.Name, AObject.Name))
            return &object;
    return nullptr;
}

bool SameDefinition(const TSchemaObject& A, const TSchemaObject& B)
{
    return A.Type == B.Type && TDBUtilBM::SameName(A.Name, B.Name) && TDBUtilBM::SameName(A.Table, B.Table) &&
           TDBUtilBM::NormalisedSql(A.Sql) == TDBUtilBM::NormalisedSql(B.Sql);
}

bool IsTable(const TSchemaObject& AObject)
{
    return AObject.Type == QLatin1String("table");
}

}  // namespace

QList<TSchemaObject> TDBUtilBM::ReadSchema(TSQLDatabase& ADB)
{
    QList<TSchemaObject> objects;
    TSQLRequest req;
    // Every row: an object SQLite loads fires whatever its name.
    ADB.Check(req.Prepare(ADB, QStringLiteral("select type, name, tbl_name, sql from sqlite_master "
                                              "order by rowid")),
              QStringLiteral("sqlite_master"));
    while (req.Step() == SQLITE_ROW_RESULT) {
        const QString sql = req.ColumnIsNull(3) ? QString() : req.ColumnText(3);
        objects.append({req.ColumnText(0), req.ColumnText(1), req.ColumnText(2), sql});
    }
    return objects;
}

QList<TSchemaObject> TDBUtilBM::TemplateSchema(TBaseTemplate ATemplate)
{
    static std::mutex lock;
    static QHash<int, QList<TSchemaObject>> cache;
    const std::lock_guard<std::mutex> guard(lock);
    const int key = static_cast<int>(ATemplate);
    if (!cache.contains(key)) {
        QTemporaryDir dir;
        if (!dir.isValid())
            RaiseAppError("Cannot make a temporary folder: %s", {dir.errorString()});
        const QString file = dir.filePath(QStringLiteral("template.db3"));
        CreateBaseFromTemplate(ATemplate, file);
        TSQLDatabase db(file, true);
        cache.insert(key, ReadSchema(db));
    }
    return cache.value(key);
}

QString TDBUtilBM::NormalisedSql(const QString& ASql)
{
    QString out;
    out.reserve(ASql.size());
    bool spaced = false;
    const auto put = [&](QStringView AText) {
        if (spaced && !out.isEmpty() && IsWordChar(out.back()) && IsWordChar(AText.front()))
            out.append(QLatin1Char(' '));
        spaced = false;
        out.append(AText);
    };
    const qsizetype n = ASql.size();
    for (qsizetype i = 0; i < n;) {
        const QChar c = ASql.at(i);
        const QChar next = i + 1 < n ? ASql.at(i + 1) : QChar();
        if (IsSqlBlank(c)) {
            spaced = true;
            ++i;
        } else if (c == QLatin1Char('-') && next == QLatin1Char('-')) {
            while (i < n && ASql.at(i) != QLatin1Char('\n'))
                ++i;
            spaced = true;
        } else if (c == QLatin1Char('/') && next == QLatin1Char('*')) {
            const qsizetype end = ASql.indexOf(QStringLiteral("*/"), i + 2);
            i = end < 0 ? n : end + 2;
            spaced = true;
        } else if (c == QLatin1Char('\'')) {
            // A literal, its doubled quotes included, as it stands.
            qsizetype end = i + 1;
            while (end < n) {
                if (ASql.at(end) == QLatin1Char('\'')) {
                    if (end + 1 < n && ASql.at(end + 1) == QLatin1Char('\'')) {
                        end += 2;
                        continue;
                    }
                    break;
                }
                ++end;
            }
            put(QStringView(ASql).mid(i, qMin(end + 1, n) - i));
            i = end + 1;
        } else if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('[')) {
            // Read as SQLite reads it: inside "..." and `...` a doubled quote
            // is part of the name; [...] ends at its first ']'. A quoted word
            // keeps its quotes: SQLite reads "CURRENT_TIMESTAMP" as a string
            // where no column has that name, and [NULL] as a name. Only the
            // table name SQLite itself quotes when it renames a table means
            // the same as the bare one.
            const QChar close = c == QLatin1Char('[') ? QLatin1Char(']') : c;
            const bool doubles = close == c;
            qsizetype end = i + 1;
            while (end < n) {
                if (ASql.at(end) == close) {
                    if (doubles && end + 1 < n && ASql.at(end + 1) == close) {
                        end += 2;
                        continue;
                    }
                    break;
                }
                ++end;
            }
            const QStringView inner = end < n ? QStringView(ASql).mid(i + 1, end - i - 1) : QStringView();
            if (end < n && c == QLatin1Char('"') && out == QLatin1String("CREATE TABLE") &&
                IsPlainAsciiIdentifier(inner))
                put(AsciiUpper(inner));
            else
                put(QStringView(ASql).mid(i, qMin(end + 1, n) - i));
            i = end + 1;
        } else {
            const QChar upper = AsciiUpper(c);
            put(QStringView(&upper, 1));
            ++i;
        }
    }
    return out;
}

bool TDBUtilBM::SameName(QStringView A, QStringView B)
{
    if (A.size() != B.size())
        return false;
    for (qsizetype i = 0; i < A.size(); ++i)
        if (AsciiUpper(A[i]) != AsciiUpper(B[i]))
            return false;
    return true;
}

TDBUtilBM::TDBUtilBM(QObject* AOwner, void* P2, void* P3) : TQuarnModule(AOwner, P2, P3) {}

TDBUtilBM::~TDBUtilBM()
{
    CloseDocbase();
}

int TDBUtilBM::ExpectedVersion(TDocbaseType AKind)
{
    switch (AKind) {
    case dbtNotebase:
    case dbtKenbase:
        return 20160220;
    case dbtComRes:
        return 20160424;
    case dbtUnknown:
        return 0;
    }
    return 0;
}

QString TDBUtilBM::VersionItem(TDocbaseType AKind)
{
    switch (AKind) {
    case dbtNotebase:
        return QStringLiteral("SV.NBT");
    case dbtKenbase:
        return QStringLiteral("SV.KBT");
    case dbtComRes:
        return QStringLiteral("SV.ComRes");
    case dbtUnknown:
        return QString();
    }
    return QString();
}

void TDBUtilBM::CheckConnectParam(const TSQLDatabase* ACurrent, const QString& AFileName)
{
    Verify(ACurrent == nullptr, "Please Disconnect first");
    VerifyMls(QFileInfo::exists(AFileName), QStringLiteral("403\\FileNotExists"), {AFileName});
}

TDBSchemaInfo TDBUtilBM::CheckDBSchema(TSQLDatabase& ADB, TDBTypeSet AKinds, bool ACheckVer)
{
    return CheckDBSchemaEx(ADB, AKinds, ACheckVer, true);
}

TDBSchemaInfo TDBUtilBM::DetectKind(TSQLDatabase& ADB)
{
    TDBSchemaInfo info;
    if (!HasTable(ADB, "TB_DBSMRY"))
        return info;
    if (!HasTable(ADB, "TB_KENNODE"))
        info.Kind = dbtComRes;
    else
        info.Kind = HasTable(ADB, "TB_KENUSAGE") ? dbtNotebase : dbtKenbase;

    const QVariant value = GetCfgItem(ADB, VersionItem(info.Kind));
    bool ok = false;
    const int version = (value.isValid() && !SqlIsNull(value)) ? value.toString().trimmed().toInt(&ok) : 0;
    info.Version = ok ? version : 0;
    if (info.Version == 0)
        info.Kind = dbtUnknown;
    return info;
}

TDBSchemaInfo TDBUtilBM::CheckDBSchemaEx(TSQLDatabase& ADB, TDBTypeSet AKinds, bool ACheckVer, bool ARaise)
{
    TDBSchemaInfo info = DetectKind(ADB);
    const bool accepted = info.Kind != dbtUnknown && (AKinds.AcceptsAny() || AKinds.Contains(info.Kind));
    if (!accepted) {
        VerifyMls(!ARaise, QStringLiteral("403\\BadDBFile"), {ADB.FileName()});
        info.Result = scrInvalidFile;
        return info;
    }
    info.Result = scrNoError;
    if (!ACheckVer)
        return info;
    const int expected = ExpectedVersion(info.Kind);
    if (info.Version < expected) {
        VerifyMls(!ARaise, QStringLiteral("420\\NeedUpgrade"), {ADB.FileName()});
        info.Result = scrLowVer;
    } else if (info.Version > expected) {
        VerifyMls(!ARaise, QStringLiteral("420\\NeedNewExe"), {ADB.FileName()});
        info.Result = scrHighVer;
    }
    return info;
}

QString TDBUtilBM::QuotedName(QString AName)
{
    return QLatin1Char('"') + AName.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

bool TDBUtilBM::IsSqliteOwn(const TSchemaObject& AObject)
{
    return IsSqliteOwnObject(AObject);
}

QList<TSchemaObject> TDBUtilBM::ForeignSchemaObjects(const QList<TSchemaObject>& ASchema, TBaseTemplate ATemplate)
{
    const QList<TSchemaObject> known = TemplateSchema(ATemplate);
    QList<TSchemaObject> foreign;
    for (const TSchemaObject& object : ASchema) {
        if (IsSqliteOwnObject(object))
            continue;
        const TSchemaObject* mine = FindSame(known, object);
        if (!mine || !SameDefinition(*mine, object))
            foreign.append(object);
    }
    return foreign;
}

void TDBUtilBM::CheckSchemaObjects(TSQLDatabase& ADB, TBaseTemplate ATemplate, const QString& AFile)
{
    const QList<TSchemaObject> schema = ReadSchema(ADB);
    QStringList foreign;
    for (const TSchemaObject& object : ForeignSchemaObjects(schema, ATemplate))
        foreign.append(AsciiUpper(object.Name));
    // A table the program writes to must be there as the template makes it.
    for (const TSchemaObject& mine : TemplateSchema(ATemplate))
        if (IsTable(mine) && !IsSqliteOwnObject(mine) && !FindSame(schema, mine))
            foreign.append(AsciiUpper(mine.Name));
    foreign.sort();
    foreign.removeDuplicates();
    VerifyMls(foreign.isEmpty(), QStringLiteral("403\\ForeignSchemaObject"),
              {AFile.isEmpty() ? ADB.FileName() : AFile, foreign.join(QStringLiteral(", "))});
}

QList<TSchemaObject> TDBUtilBM::RemakeMissingSchemaObjects(TSQLDatabase& ADB, TBaseTemplate ATemplate,
                                                           const QString& AFile)
{
    QList<TSchemaObject> missing;
    // A connection that cannot write takes no edit either.
    if (ADB.ReadOnly() || sqlite3_db_readonly(ADB.Handle(), "main") != 0)
        return missing;
    const QList<TSchemaObject> schema = ReadSchema(ADB);
    const auto named = [&schema](const QString& AName) {
        return std::any_of(schema.cbegin(), schema.cend(),
                           [&AName](const TSchemaObject& AObject) { return SameName(AObject.Name, AName); });
    };
    const auto hasTable = [&schema](const QString& AName) {
        return std::any_of(schema.cbegin(), schema.cend(), [&AName](const TSchemaObject& AObject) {
            return IsTable(AObject) && SameName(AObject.Name, AName);
        });
    };
    // In the template's order: an object made later may rely on an earlier one.
    for (const TSchemaObject& mine : TemplateSchema(ATemplate)) {
        if (IsTable(mine) || IsSqliteOwnObject(mine) || mine.Sql.isEmpty() || named(mine.Name))
            continue;
        if (mine.Type != QLatin1String("view") && !hasTable(mine.Table))
            continue;
        missing.append(mine);
    }
    if (missing.isEmpty())
        return missing;
    const bool own = !StartTxIfNone(ADB);
    try {
        for (const TSchemaObject& mine : missing)
            ADB.Execute(mine.Sql);
        if (own)
            ADB.Commit();
    } catch (...) {
        if (own)
            RollbackIfActive(ADB);
        throw;
    }
    if (auto* log = logger())
        for (const TSchemaObject& mine : missing)
            log->Warning(QStringLiteral("%1: %2 %3 of %4 was missing and is made again as this program makes it")
                             .arg(AFile, mine.Type, mine.Name, mine.Table));
    return missing;
}

QList<TSchemaObject> TDBUtilBM::DropForeignSchemaObjects(TSQLDatabase& ADB, TBaseTemplate ATemplate,
                                                         const QString& AFile)
{
    // Refused before anything goes: SQLite keeps a view named "sqlite_...".
    QList<TSchemaObject> kept;
    for (const TSchemaObject& object : ForeignSchemaObjects(ReadSchema(ADB), ATemplate))
        if (object.Type == QLatin1String("view") && SqliteKeeps(object))
            kept.append(object);
    RefuseKeptObjects(ADB, kept, AFile);

    QList<TSchemaObject> dropped;
    // Triggers first, so that no later drop fires one; tables are not
    // dropped here: what they hold is the caller's to judge.
    for (const char* type : {"trigger", "view", "index"}) {
        for (const TSchemaObject& object : ForeignSchemaObjects(ReadSchema(ADB), ATemplate)) {
            if (object.Type != QLatin1String(type))
                continue;
            ADB.Execute(QStringLiteral("drop %1 if exists %2").arg(object.Type, QuotedName(object.Name)));
            dropped.append(object);
        }
    }
    return dropped;
}

bool TDBUtilBM::SqliteKeeps(const TSchemaObject& AObject)
{
    // SQLite's own rule: its statistics and parameter tables may go, any
    // other table or view named so may not.
    if (AObject.Type != QLatin1String("table") && AObject.Type != QLatin1String("view"))
        return false;
    const QStringView name(AObject.Name);
    const auto startsWith = [](QStringView AText, QLatin1String APrefix) {
        return AText.size() >= APrefix.size() && SameName(AText.left(APrefix.size()), QString(APrefix));
    };
    if (!startsWith(name, QLatin1String("sqlite_")))
        return false;
    const QStringView rest = name.mid(7);
    return !startsWith(rest, QLatin1String("stat")) && !startsWith(rest, QLatin1String("parameters"));
}

void TDBUtilBM::RefuseKeptObjects(TSQLDatabase& ADB, const QList<TSchemaObject>& AObjects, const QString& AFile)
{
    const QString file = AFile.isEmpty() ? ADB.FileName() : AFile;
    QStringList names;
    for (const TSchemaObject& object : AObjects) {
        if (auto* log = logger())
            log->Warning(QStringLiteral("%1: %2 %3 cannot be dropped, this program does not make it")
                             .arg(file, object.Type, object.Name));
        names.append(object.Name);
    }
    VerifyMls(names.isEmpty(), QStringLiteral("403\\ForeignSchemaObject"), {file, names.join(QStringLiteral(", "))});
}

void TDBUtilBM::LogDroppedObject(const QString& AFile, const TSchemaObject& AObject, TBaseTemplate ATemplate)
{
    // A name the template gives to an object of that kind: the base holds it
    // changed.
    const bool changed = FindSame(TemplateSchema(ATemplate), AObject) != nullptr;
    if (auto* log = logger())
        log->Warning(QStringLiteral("%1: %2 %3 of %4 dropped, %5")
                         .arg(AFile, AObject.Type, AObject.Name, AObject.Table,
                              changed ? QStringLiteral("it differs from the one this program makes")
                                      : QStringLiteral("this program does not make it")));
}

std::unique_ptr<TSQLDatabase> TDBUtilBM::OpenExisting(const QString& AFileName, bool AReadOnly)
{
    if (!AReadOnly)
        return std::make_unique<TSQLDatabase>(AFileName, OpenReadWrite, QString());
    auto db = std::make_unique<TSQLDatabase>(AFileName, OpenReadOnly, QString());
    try {
        // SQLite opens lazily: the first read shows whether the base can be
        // read at all.
        db->ExecuteInt64(QStringLiteral("select count(*) from sqlite_master"));
        return db;
    } catch (const ESQLite3Exception& e) {
        const int primary = e.ErrorCode() & 0xff;
        // A base in write-ahead-log mode needs its "-shm" file; in a folder
        // that cannot be written to it cannot be made. Without a "-wal" file
        // the main file holds every change, so it may be read as immutable.
        // An empty one holds no change either: the failed attempt itself
        // leaves one behind where the folder can be written to.
        const QFileInfo wal(AFileName + "-wal");
        if ((primary != SqlCantOpen && primary != SqlReadOnly) || (wal.exists() && wal.size() > 0))
            throw;
    }
    db.reset();
    return std::make_unique<TSQLDatabase>(AFileName, OpenReadOnly, QStringLiteral("mode=ro&immutable=1"));
}

TSQLDatabase* TDBUtilBM::OpenDocbase(const QString& AFileName)
{
    CheckConnectParam(FDocBase.get(), AFileName);
    FDocBase = OpenExisting(AFileName, false);
    return FDocBase.get();
}

void TDBUtilBM::CloseDocbase()
{
    if (FDocBase) {
        FDocBase->Close();
        FDocBase.reset();
    }
}
