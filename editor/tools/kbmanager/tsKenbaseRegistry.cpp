/*
 * Reads and writes the kenbase manager's rows of the notebase's registry table TB_DBSMRY. ReadRows
 * turns each result row into a TDynVars holding every column plus a computed FC_EXTSTGDIR, and
 * LoadRows and LoadRow build on it. Saving runs through SaveRow: PostRow checks and normalises the
 * data file and then updates the editable columns by FN_DBSID. For owner kinds others and own,
 * SyncToKenbase then opens the kenbase, copies the row into its identity record and checkpoints
 * it. IsBaseInUse compares path keys against the notebase, the notebase module's open kenbases and
 * those the search engine holds.
 */
#include "editor/tools/kbmanager/tsKenbaseRegistry.h"

#include <QDir>
#include <QFileInfo>
#include <QMimeData>
#include <QUuid>

#include "common/app/tsAppInfo.h"
#include "common/base/bwExc.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/sqlite/bwSQLiteDb.h"
#include "store/docbase/tsDocbaseDM.h"
#include "store/notebase/tsDbIdentity.h"
#include "store/notebase/tsNotebaseDM.h"
#include "store/search/tsSearchEngine.h"

using namespace TSQLDataBaseHelper;

namespace KenbaseRegistry {

namespace {

// The columns the update writes, in bind order; the key goes last. The
// main language is written too, because its combo is editable and
// required and a change the user made must not be dropped silently.
const QStringList& UpdateFields()
{
    // PostRow binds the values in exactly this order and appends FN_DBSID last for the WHERE
    // placeholder, so adding a column here is enough to have it written.
    static const QStringList fields{
        QStringLiteral("FC_NAME"),       QStringLiteral("FC_NAME2"),      QStringLiteral("FN_LCID"),
        QStringLiteral("FC_AUTHOR"),     QStringLiteral("FC_AUTHEMAIL"),  QStringLiteral("FC_AUTHTELE"),
        QStringLiteral("FC_AUTHIMACC"),  QStringLiteral("FC_AUTHWEBSITE"), QStringLiteral("FC_AUTHCOM"),
        QStringLiteral("FB_AUTHLOCKED"), QStringLiteral("FD_RELDATE"),    QStringLiteral("FN_VERSION"),
        QStringLiteral("FC_VERNAME"),    QStringLiteral("FN_BUILDNUM"),   QStringLiteral("FC_DBFILE"),
        QStringLiteral("FN_ESTHRESHOD"), QStringLiteral("FB_READONLY")};
    return fields;
}

// Blank means invalid, SQL Null or empty text; whitespace alone is not blank here.
bool IsBlank(const QVariant& AValue)
{
    return !AValue.isValid() || SqlIsNull(AValue) || AValue.toString().isEmpty();
}

// Only an invalid variant becomes SQL Null; an empty string is written as an empty string.
QVariant NullIfEmpty(const QVariant& AValue)
{
    return AValue.isValid() ? AValue : SqlNull();
}

// An existing file compares by its canonical path, so links and ".." lead to one key. A missing
// file falls back to a lexical clean of its absolute path, so "a/../b.tkb" and "b.tkb" still
// match.
QString SamePathKey(const QString& AFile)
{
    const QFileInfo info(AFile);
    return info.exists() ? info.canonicalFilePath() : QDir::cleanPath(info.absoluteFilePath());
}

// Collects every row into ARows and returns the first, or an empty TDynVars when the query gives
// none. FC_EXTSTGDIR is set after the columns, so it overrides any stored column of that name.
TDynVars ReadRows(TSQLDatabase& ANotebase, const QString& ASql, const QVariantList& AValues, QList<TDynVars>& ARows)
{
    IterData(
        ANotebase, ASql,
        [&](TSQLRequest& AReq, bool&) {
            TDynVars row;
            for (int i = 0; i < AReq.ColumnCount(); ++i)
                row.SetValue(AReq.ColumnName(i), TSQLRequestHelper::FieldValueByName(AReq, AReq.ColumnName(i)));
            row.SetValue(QStringLiteral("FC_EXTSTGDIR"), ExtStgDir(ANotebase, row));
            ARows.append(row);
        },
        AValues);
    return ARows.isEmpty() ? TDynVars() : ARows.first();
}

}  // namespace

// The payload is the GUID, a newline and the name, in UTF-8; the QMimeData is newly allocated and
// belongs to whoever receives it.
QMimeData* MakeDragData(const QString& ADbGuid, const QString& AName)
{
    auto* data = new QMimeData;
    data->setData(QLatin1String(DragMime), (ADbGuid + QLatin1Char('\n') + AName).toUtf8());
    return data;
}

const QList<QPair<QString, qint64>>& ThresholdChoices()
{
    // Eleven entries, doubling from 32768: "1 MB" is the sixth, at 1048576, and "32 MB" is
    // 33554432. The texts and the doubling must stay in step.
    static const QList<QPair<QString, qint64>> choices = [] {
        QList<QPair<QString, qint64>> list;
        const char* const texts[] = {"32 KB", "64 KB", "128 KB", "256 KB", "512 KB", "1 MB",
                                     "2 MB",  "4 MB",  "8 MB",   "16 MB",  "32 MB"};
        qint64 size = 32768;
        for (const char* text : texts) {
            list.append({QString::fromLatin1(text), size});
            size *= 2;
        }
        return list;
    }();
    return choices;
}

QString VersionText(const QVariant& AVersion)
{
    if (!AVersion.isValid() || SqlIsNull(AVersion))
        return QString();
    const qint64 version = AVersion.toLongLong();
    // The version is split at 100 with two-digit, zero-padded minor digits: 102 gives "v1.02" and
    // 5 gives "v0.05".
    return QStringLiteral("v%1.%2").arg(version / 100).arg(qAbs(version % 100), 2, 10, QLatin1Char('0'));
}

QString FullVerName(const TDynVars& ARow)
{
    const QVariant version = ARow.Value(QStringLiteral("FN_VERSION"));
    if (!version.isValid() || SqlIsNull(version))
        return QString();
    const QVariant build = ARow.Value(QStringLiteral("FN_BUILDNUM"));
    const QVariant released = ARow.Value(QStringLiteral("FD_RELDATE"));
    // A Null build number becomes 0 and a Null release date an invalid QDate before LongVerStr
    // formats them.
    return TtsAppInfo::LongVerStr(version.toInt(), !build.isValid() || SqlIsNull(build) ? 0 : build.toInt(),
                                  !released.isValid() || SqlIsNull(released) ? QDate() : released.toDateTime().date());
}

bool FieldNeedsKbSync(const QString& AField)
{
    // Each name is wrapped in semicolons before the search, so only a whole field name matches;
    // "DBFILE" alone does not match FC_DBFILE. Upper-casing makes the test case-insensitive.
    static const QString kept = QStringLiteral(";FC_DBFILE;FB_READONLY;FC_EXTSTGDIR;FC_FULLVERNAME;FN_ESTHRESHOD;");
    return !kept.contains(QLatin1Char(';') + AField.toUpper() + QLatin1Char(';'));
}

QList<TDynVars> LoadRows(TSQLDatabase& ANotebase, int AOwner)
{
    QList<TDynVars> rows;
    // Only rows carrying one of the three kind flags are loaded, and the owner kind is bound as
    // the first parameter.
    ReadRows(ANotebase,
             QStringLiteral("select * from TB_DBSMRY where FN_KBOWNER=? and FC_FLAG in (?,?,?) order by FN_DBSID"),
             {AOwner, QString::fromLatin1(SKbdFlag), QString::fromLatin1(SKenbaseFlag),
              QString::fromLatin1(SNotebaseFlag)},
             rows);
    return rows;
}

TDynVars LoadRow(TSQLDatabase& ANotebase, qint64 ADbsId)
{
    QList<TDynVars> rows;
    return ReadRows(ANotebase, QStringLiteral("select * from TB_DBSMRY where FN_DBSID=?"), {ADbsId}, rows);
}

QVariant ExtStgDir(TSQLDatabase& ANotebase, const TDynVars& ARow)
{
    const QString flag = ARow.Value(QStringLiteral("FC_FLAG")).toString();
    // Keeps the file's folder and replaces only the last suffix: "kb/Notes.v1.tkb" gives
    // "kb/Notes.v1.txs". A bare "Notes.tkb" has the path "." and gives "Notes.txs".
    auto withTxs = [](const QString& AFile) {
        const QFileInfo info(AFile);
        const QString dir = info.path() == QLatin1String(".") ? QString() : info.path() + QLatin1Char('/');
        return QVariant(dir + info.completeBaseName() + QStringLiteral(".txs"));
    };
    if (flag == QLatin1String(SKenbaseFlag)) {
        const QVariant file = ARow.Value(QStringLiteral("FC_DBFILE"));
        return IsBlank(file) ? SqlNull() : withTxs(file.toString());
    }
    if (flag == QLatin1String(SNotebaseFlag))
        return withTxs(QFileInfo(ANotebase.FileName()).fileName());
    return SqlNull();
}

QString DataFile(TSQLDatabase& ANotebase, const TDynVars& ARow, bool ARequired)
{
    const QVariant file = ARow.Value(QStringLiteral("FC_DBFILE"));
    // A blank FC_DBFILE skips the lookup entirely. The path must name a regular file; a folder of
    // that name also counts as missing.
    const QString path = IsBlank(file) ? QString() : SwitchDbFile(ANotebase, file.toString(), 1);
    if (!path.isEmpty() && QFileInfo(path).isFile())
        return path;
    if (ARequired)
        VerifyMls(false, QStringLiteral("434\\DataFileMissed"), {path});
    return QString();
}

// Over no published rows, max() is Null, and ifnull turns the result into 1. The GUID is compared
// case-insensitively.
qint64 NextBuildNo(TSQLDatabase& ANotebase, const QString& ADbGuid)
{
    // The GUID is bound, never formatted into the statement.
    return QueryValue(ANotebase,
                      QStringLiteral("select ifnull(max(FN_BUILDNUM)+1,1) from TB_DBSMRY "
                                     "where upper(FG_DBGUID)=upper(?) and FN_KBOWNER=?"),
                      {}, {ADbGuid, int(kboPublished)})
        .toLongLong();
}

void PostRow(TSQLDatabase& ANotebase, TDynVars& ARow)
{
    const QString flag = ARow.Value(QStringLiteral("FC_FLAG")).toString();
    if (flag == QLatin1String(SKenbaseFlag) || flag == QLatin1String(SKbdFlag)) {
        // Runs first, so a missing data file raises before the row is changed or anything is
        // written.
        DataFile(ANotebase, ARow, true);
        // Stored as the file it really is: a typed ".." after a link names
        // another file than a lexical reading of the text, and every later
        // use (the base's storage folder above all) must agree on one.
        const QString typed = ARow.Value(QStringLiteral("FC_DBFILE")).toString();
        const QString real = SwitchDbFile(ANotebase, typed, 1);
        // A path typed relative stays relative, but as the relative form of the resolved real
        // file; an absolute one is stored as the real path. FC_EXTSTGDIR is recomputed because it
        // derives from FC_DBFILE.
        ARow.SetValue(QStringLiteral("FC_DBFILE"), QDir::isRelativePath(typed) ? SwitchDbFile(ANotebase, real, 2) : real);
        ARow.SetValue(QStringLiteral("FC_EXTSTGDIR"), ExtStgDir(ANotebase, ARow));
    }
    QStringList sets;
    QVariantList values;
    for (const QString& field : UpdateFields()) {
        sets << field + QStringLiteral("=?");
        values << NullIfEmpty(ARow.Value(field));
    }
    values << ARow.Value(QStringLiteral("FN_DBSID"));
    ExecSql(ANotebase, QStringLiteral("update TB_DBSMRY set %1 where FN_DBSID=?").arg(sets.join(QLatin1Char(','))), {},
            values);
}

void SyncToKenbase(TNotebaseDM& ANotebase, const TDynVars& ARow)
{
    // PrepDocbase opens the kenbase when needed, and it stays open afterwards. SyncDBSumary with
    // ddTnb2Tkb copies the registry row into the kenbase, and the checkpoint writes its WAL into
    // the main file.
    const QUuid guid = QUuid::fromString(ARow.Value(QStringLiteral("FG_DBGUID")).toString());
    TDocbaseDM* kenbase = ANotebase.PrepDocbase(guid);
    ANotebase.SyncDBSumary(*kenbase->Docbase(), ddTnb2Tkb, kenbase->Docbase()->FileName());
    WalCheckpoint(*kenbase->Docbase());
}

bool SaveRow(TNotebaseDM& ANotebase, TDynVars& ARow, bool ANeedSync)
{
    PostRow(*ANotebase.Docbase(), ARow);
    const int owner = ARow.Value(QStringLiteral("FN_KBOWNER")).toInt();
    // The row is always posted; a false result for other owners or without ANeedSync only means
    // the kenbase itself was not written.
    if (!ANeedSync || (owner != kboOthers && owner != kboOwn))
        return false;
    SyncToKenbase(ANotebase, ARow);
    return true;
}

bool IsBaseInUse(TNotebaseDM& ANotebase, const QString& AFile)
{
    const QString wanted = SamePathKey(AFile);
    TSQLDatabase& nb = *ANotebase.Docbase();
    // The cheap checks come first: the notebase's own file by path key, then the notebase module's
    // list of open kenbases by the raw path.
    if (SamePathKey(nb.FileName()) == wanted || ANotebase.FindDocbase(AFile) != nullptr)
        return true;
    TSearchEngine* engine = TSearchEngine::SrchEng(false);
    // Without a search engine, no registered kenbase can be held by one.
    if (!engine)
        return false;
    QList<QPair<QString, QString>> registered;
    // All the rows are gathered before any engine call, so no statement on the notebase is still
    // running while the engine is asked.
    IterData(nb, QStringLiteral("select FG_DBGUID,FC_DBFILE from VW_KENBASE"), [&](TSQLRequest& AReq, bool&) {
        registered.append({AReq.ColumnText(0), AReq.ColumnText(1)});
    });
    for (const auto& [guidText, file] : registered) {
        const QUuid guid = QUuid::fromString(guidText);
        // A row counts only with a file, a valid GUID, the same path key once resolved, and a
        // kenbase the engine returns for that GUID.
        if (!file.isEmpty() && !guid.isNull() && SamePathKey(SwitchDbFile(nb, file, 1)) == wanted &&
            engine->PrepareDocbase(guid, false) != nullptr)
            return true;
    }
    return false;
}

}  // namespace KenbaseRegistry
