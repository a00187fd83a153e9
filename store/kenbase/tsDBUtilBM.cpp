#include "store/kenbase/tsDBUtilBM.h"

#include <QFileInfo>
#include <QHash>
#include <QTemporaryDir>
#include <mutex>

#include "common/base/bwExc.h"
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

bool IsWordChar(QChar AChar)
{
    return AChar.isLetterOrNumber() || AChar == QLatin1Char('_') || AChar == QLatin1Char('$');
}

bool IsPlainIdentifier(QStringView AText)
{
    if (AText.isEmpty() || AText.front().isDigit())
        return false;
    for (QChar c : AText)
        if (!IsWordChar(c))
            return false;
    return true;
}

// Triggers and views of a base: upper-case name -> normalised SQL.
using TSchemaObjects = QHash<QString, QString>;

TSchemaObjects TriggersAndViews(const QList<TSchemaObject>& ASchema)
{
    TSchemaObjects objects;
    for (const TSchemaObject& object : ASchema)
        if (object.Type == QLatin1String("trigger") || object.Type == QLatin1String("view"))
            objects.insert(object.Name.toUpper(), TDBUtilBM::NormalisedSql(object.Sql));
    return objects;
}

}  // namespace

QList<TSchemaObject> TDBUtilBM::ReadSchema(TSQLDatabase& ADB)
{
    QList<TSchemaObject> objects;
    TSQLRequest req;
    ADB.Check(req.Prepare(ADB, QStringLiteral("select type, name, tbl_name, sql from sqlite_master "
                                              "where sql is not null and name not like 'sqlite\\_%' escape '\\' "
                                              "order by rowid")),
              QStringLiteral("sqlite_master"));
    while (req.Step() == SQLITE_ROW_RESULT)
        objects.append({req.ColumnText(0), req.ColumnText(1), req.ColumnText(2), req.ColumnText(3)});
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
        if (c.isSpace()) {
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
            // A quoted name means the same as the bare one when it is a
            // plain identifier; anything else keeps its quotes.
            const QChar close = c == QLatin1Char('[') ? QLatin1Char(']') : c;
            const qsizetype end = ASql.indexOf(close, i + 1);
            const QStringView inner = end < 0 ? QStringView() : QStringView(ASql).mid(i + 1, end - i - 1);
            if (end >= 0 && IsPlainIdentifier(inner)) {
                put(inner.toString().toUpper());
                i = end + 1;
            } else {
                put(QStringView(&c, 1));
                ++i;
            }
        } else {
            put(QString(c.toUpper()));
            ++i;
        }
    }
    return out;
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

void TDBUtilBM::CheckSchemaObjects(TSQLDatabase& ADB, TBaseTemplate ATemplate)
{
    const TSchemaObjects known = TriggersAndViews(TemplateSchema(ATemplate));
    const TSchemaObjects found = TriggersAndViews(ReadSchema(ADB));
    QStringList foreign;
    for (auto it = found.constBegin(); it != found.constEnd(); ++it)
        if (known.value(it.key()) != it.value())
            foreign.append(it.key());
    foreign.sort();
    VerifyMls(foreign.isEmpty(), QStringLiteral("403\\ForeignSchemaObject"),
              {ADB.FileName(), foreign.join(QStringLiteral(", "))});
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
