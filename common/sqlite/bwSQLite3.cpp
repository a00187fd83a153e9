/*
 * Gives the application typed access to its SQLite bases. TSQLRequestHelper binds QVariant
 * parameters to a prepared TSQLRequest and reads columns back as QVariants. A column's kind comes
 * from its declared type, or from its field-name prefix when none is declared. TSQLDataBaseHelper
 * runs whole statements against a TSQLDatabase: each call takes the database lock, prepares
 * through PrepareLocked, binds with BindArray and steps, and readers shape rows through
 * ReadResult. Table and column names spliced into SQL text must be plain identifiers, while values
 * always go in as bound parameters. Timestamps are stored as UTC text and returned as local
 * QDateTime. The tail manages the external-storage folder beside the base file, its garbage files,
 * and the tag and configuration tables.
 */
#include "common/sqlite/bwSQLite3.h"

#include <sqlite3.h>

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <QLocale>
#include <QMutexLocker>
#include <QRegularExpression>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/base/bwFormat.h"
#include "common/blob/bwBlobTypes.h"
#include "common/base/bwLogger.h"
#include "common/util/bwDirRead.h"

// Values --------------------------------------------------------------------

QVariant SqlNull()
{
    // SQL NULL is a QVariant of std::nullptr_t, distinct from an invalid QVariant; SqlIsNull tests
    // for exactly that type.
    return QVariant::fromValue(nullptr);
}

bool SqlIsNull(const QVariant& AValue)
{
    return AValue.metaType().id() == QMetaType::Nullptr;
}

static bool IsBlankValue(const QVariant& AValue)
{
    // Blank means invalid, SQL NULL or an empty string. Zero and false are not blank.
    return !AValue.isValid() || SqlIsNull(AValue) ||
           (AValue.metaType().id() == QMetaType::QString && AValue.toString().isEmpty());
}

static const QString STimestampFormat = QStringLiteral("yyyy-MM-dd HH:mm:ss");

QDateTime UtcTextToLocal(const QString& AText)
{
    // The accepted form is "yyyy-MM-dd HH:mm:ss", exactly 19 characters, read as UTC and returned
    // in local time. Blank text gives an invalid QDateTime rather than an error.
    const QString text = AText.trimmed();
    if (text.isEmpty())
        return QDateTime();
    // Date and time are parsed apart so that a UTC time falling into a local
    // daylight-saving gap still parses.
    const QDate date = QDate::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    const QTime time = QTime::fromString(text.mid(11), QStringLiteral("HH:mm:ss"));
    // Rejects any other shape, such as a 'T' separator, a trailing fraction of a second or a
    // time-zone suffix.
    if (text.size() != 19 || text.at(10) != u' ' || !date.isValid() || !time.isValid())
        throw EConvertError(bwFormat("'%s' is not a valid date and time", {AText}));
    return QDateTime(date, time, Qt::UTC).toLocalTime();
}

QString LocalToUtcText(const QDateTime& AValue)
{
    return AValue.toUTC().toString(STimestampFormat);
}

int SQLTypeByFieldName(const QString& AFieldName)
{
    // The prefix is compared in upper case, so "fn_count" maps to ldtInteger. A name with no known
    // prefix, or shorter than three characters, is text.
    const QString prefix = AFieldName.left(3).toUpper();
    static const struct {
        const char* Prefix;
        int Code;
    } map[] = {{"FN_", ldtInteger}, {"FF_", ldtFloat},    {"FC_", ldtText},   {"FL_", ldtBlob},
               {"FD_", ldtDateTime}, {"FG_", ldtGuid},    {"FB_", ldtBoolean}};
    for (const auto& m : map)
        if (prefix == QLatin1String(m.Prefix))
            return m.Code;
    return ldtText;
}

// Names that the helpers put into SQL text must be plain identifiers, so that
// no argument can change what a statement does.
static bool IsSqlName(const QString& AName)
{
    // Compiled once; the anchors make it match the whole string. "TB_BLOB" passes, while "TB BLOB"
    // or "a;b" fails.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return re.match(AName).hasMatch();
}

static void CheckSqlName(const QString& AName)
{
    Verify(IsSqlName(AName), "Invalid SQL name: \"%s\"", {AName});
}

static QString KeyOrRowId(const QString& AKeyField)
{
    // An empty key field means the implicit ROWID, which is checked like any other name.
    const QString key = AKeyField.isEmpty() ? QStringLiteral("ROWID") : AKeyField;
    CheckSqlName(key);
    return key;
}

// The comparison with a key value: "=?" bound to the value, or "is null".
static QString KeyComparison(const QVariant& AKeyValue, QVariantList& AValues)
{
    // An invalid QVariant is refused. SQL NULL becomes "is null", because "=NULL" never matches. A
    // value is appended only in the "=?" case, so the number of parameters always agrees with the
    // text.
    Verify(AKeyValue.isValid(), "No key value given");
    if (SqlIsNull(AKeyValue))
        return QStringLiteral("is null");
    AValues.append(AKeyValue);
    return QStringLiteral("=?");
}

// TSQLRequestHelper ----------------------------------------------------------

namespace TSQLRequestHelper {

static bool IsIntegerKind(int AType)
{
    static constexpr int kinds[] = {QMetaType::Int,   QMetaType::UInt,   QMetaType::LongLong, QMetaType::ULongLong,
                                    QMetaType::Long,  QMetaType::ULong,  QMetaType::Short,    QMetaType::UShort,
                                    QMetaType::SChar, QMetaType::UChar,  QMetaType::Char};
    return std::find(std::begin(kinds), std::end(kinds), AType) != std::end(kinds);
}

void PVV(TSQLRequest& AReq, int AParam, const QVariant& AValue)
{
    const int type = AValue.metaType().id();
    // Bool is tested before the integer kinds and bound as 1 or 0. QDateTime is bound as UTC text
    // in the same form FVV reads back. Invalid and null values bind NULL, and any other type
    // raises.
    if (type == QMetaType::Bool)
        AReq.BindInt64(AParam, AValue.toBool() ? 1 : 0);
    else if (IsIntegerKind(type))
        AReq.BindInt64(AParam, AValue.toLongLong());
    else if (type == QMetaType::QString)
        AReq.BindText(AParam, AValue.toString());
    else if (type == QMetaType::QByteArray)
        AReq.BindBlob(AParam, AValue.toByteArray());
    else if (type == QMetaType::Double || type == QMetaType::Float)
        AReq.BindDouble(AParam, AValue.toDouble());
    else if (type == QMetaType::QDateTime)
        AReq.BindText(AParam, LocalToUtcText(AValue.toDateTime()));
    else if (!AValue.isValid() || type == QMetaType::Nullptr)
        AReq.BindNull(AParam);
    else
        RaiseUnhandledBranch(QStringLiteral("TSQLRequestHelper.PVV"));
}

static QByteArray ReadWholeDevice(QIODevice* ADev)
{
    // A QBuffer yields all of its data whatever its position. Other random-access devices are
    // rewound first. A sequential device yields only what is still unread.
    if (auto* buf = qobject_cast<QBuffer*>(ADev))
        return buf->data();
    if (!ADev->isSequential())
        ADev->seek(0);
    return ADev->readAll();
}

void BindArray(TSQLRequest& AReq, const QVariantList& AValues, int AFirstIndex)
{
    for (int i = 0; i < AValues.size(); ++i) {
        const QVariant& v = AValues.at(i);
        // Value i goes to parameter AFirstIndex + i.
        const int param = AFirstIndex + i;
        const int type = v.metaType().id();
        // A QObject pointer is accepted only when it is a QIODevice; its whole content is bound as
        // a blob.
        if (v.metaType().flags() & QMetaType::PointerToQObject) {
            auto* obj = *static_cast<QObject* const*>(v.constData());
            auto* dev = qobject_cast<QIODevice*>(obj);
            if (!dev)
                RaiseAppError("%s: 只支持TStream子类绑定", {QStringLiteral("TSQLRequestHelper.BindArray")});
            AReq.BindBlob(param, ReadWholeDevice(dev));
        } else if (type == QMetaType::QChar) {
            AReq.BindText(param, QString(v.toChar()));
        } else if (!v.isValid() || type == QMetaType::Nullptr || type == QMetaType::Bool || IsIntegerKind(type) ||
                   type == QMetaType::QString || type == QMetaType::QByteArray || type == QMetaType::Double ||
                   type == QMetaType::Float || type == QMetaType::QDateTime) {
            // This list is exactly the set of types PVV binds, so PVV's own raise is never reached
            // from here.
            PVV(AReq, param, v);
        } else {
            RaiseAppError("%s: 不支持类型为%d的TVarRec直接绑定", {QStringLiteral("TSQLRequestHelper.BindArray"), type});
        }
    }
}

void Rebind(TSQLRequest& AReq, const QVariantList& AValues, int AFirstIndex)
{
    // Reset and ClearBindings come before the new values, so one prepared statement can run again
    // with a fresh set.
    AReq.Reset();
    AReq.ClearBindings();
    BindArray(AReq, AValues, AFirstIndex);
}

int ReExec(TSQLRequest& AReq, const QVariantList& AValues, int AFirstIndex)
{
    Rebind(AReq, AValues, AFirstIndex);
    return AReq.Step();
}

int BindAndStep(TSQLRequest& AReq, const QVariantList& AValues, int AFirstIndex)
{
    BindArray(AReq, AValues, AFirstIndex);
    return AReq.Step();
}

QVariant FVV(TSQLRequest& AReq, int ACol, int AFieldType)
{
    // NULL is tested first, so every field type returns SqlNull for a NULL column.
    if (AReq.ColumnIsNull(ACol))
        return SqlNull();
    switch (AFieldType) {
    case ldtInteger:
        return QVariant(AReq.ColumnInt64(ACol));
    case ldtFloat:
        return QVariant(AReq.ColumnDouble(ACol));
    case ldtText:
    case ldtGuid:
        return QVariant(AReq.ColumnText(ACol));
    case ldtBlob: {
        const QByteArray data = AReq.ColumnBlob(ACol);
        // An empty blob reads back as SQL NULL, so callers cannot tell a zero-length blob from
        // NULL.
        return data.isEmpty() ? SqlNull() : QVariant(data);
    }
    case ldtDateTime: {
        const QString text = AReq.ColumnText(ACol);
        // Blank timestamp text also reads as NULL, not as a conversion error.
        if (text.trimmed().isEmpty())
            return SqlNull();
        return QVariant(UtcTextToLocal(text));
    }
    case ldtBoolean:
        // Any nonzero integer reads as true.
        return QVariant(AReq.ColumnInt64(ACol) != 0);
    default:
        RaiseUnhandledBranch(QStringLiteral("TSQLRequestHelper.FVV"));
    }
}

int FieldTypeEx(TSQLRequest& AReq, int ACol, const QString& AFieldName, int* ASize)
{
    // ACol -1 means "find the column by name". An unknown name then fails the range check below.
    if (ACol == -1)
        ACol = AReq.ColumnIndex(AFieldName);
    Verify(ACol >= 0 && ACol < AReq.ColumnCount(), "TSQLRequestHelper.FieldTypeEx: 请指定正确的ACol或AFieldName值");
    const QString decl = AReq.ColumnDeclType(ACol).toUpper();
    // The size is the number in the declared type's parentheses: "VARCHAR(40)" gives 40.
    // "DECIMAL(10,2)" gives 0, because "10,2" does not convert to an int, and no parentheses also
    // gives 0.
    if (ASize) {
        *ASize = 0;
        const qsizetype open = decl.indexOf(u'(');
        const qsizetype close = open >= 0 ? decl.indexOf(u')', open) : -1;
        if (close > open)
            *ASize = decl.mid(open + 1, close - open - 1).trimmed().toInt();
    }
    // Expression columns have no declared type and are typed by name. An alias such as "FN_TOTAL"
    // makes "select count(*) FN_TOTAL" an integer column.
    if (decl.isEmpty())
        return SQLTypeByFieldName(AFieldName.isEmpty() ? AReq.ColumnName(ACol) : AFieldName);
    // The application's own type names are tested before the generic ones, because "TEXT_TS" would
    // otherwise match TEXT and "INT_BOOL" would match INT.
    if (decl.startsWith(QLatin1String("TEXT_TS")))
        return ldtDateTime;
    if (decl.startsWith(QLatin1String("TEXT_GUID")))
        return ldtGuid;
    if (decl.startsWith(QLatin1String("INT_BOOL")))
        return ldtBoolean;
    // INT is searched anywhere in the type, so "POINT" also counts as integer.
    if (decl.contains(QLatin1String("INT")))
        return ldtInteger;
    if (decl.contains(QLatin1String("CHAR")) || decl.contains(QLatin1String("CLOB")) ||
        decl.contains(QLatin1String("TEXT")))
        return ldtText;
    if (decl.contains(QLatin1String("BLOB")))
        return ldtBlob;
    if (decl.contains(QLatin1String("REAL")) || decl.contains(QLatin1String("FLOA")) ||
        decl.contains(QLatin1String("DOUB")))
        return ldtFloat;
    // Anything else, such as "NUMERIC" or "DATE", is read as text.
    return ldtText;
}

QVariant ReadResult(TSQLRequest& AReq, int AShape, int* ACount)
{
    int count = 0;
    QVariant result;
    // The first Step decides. With no row, the result stays invalid and the count 0. Column kinds
    // are taken once from the first row and reused for every later row.
    if (AReq.Step() == SQLITE_ROW) {
        const int cols = AReq.ColumnCount();
        QList<int> types;
        for (int c = 0; c < cols; ++c)
            types.append(FieldTypeEx(AReq, c));
        switch (AShape) {
        case qsScalar:
            // value(0, ldtText) keeps a zero-column result from indexing out of range.
            result = FVV(AReq, 0, types.value(0, ldtText));
            count = 1;
            break;
        case qsFirstRow: {
            QVariantList row;
            for (int c = 0; c < cols; ++c)
                row.append(FVV(AReq, c, types.at(c)));
            result = row;
            count = 1;
            break;
        }
        case qsFirstColumn: {
            QVariantList column;
            do {
                // The do/while consumes the row already stepped before stepping again, so the
                // first row is not skipped.
                column.append(FVV(AReq, 0, types.value(0, ldtText)));
            } while (AReq.Step() == SQLITE_ROW);
            count = static_cast<int>(column.size());
            result = column;
            break;
        }
        case qsAllRows: {
            // All rows come back column by column: 3 rows of 2 columns give a list of two lists of
            // three values each, and count 3.
            QList<QVariantList> columns(cols);
            do {
                for (int c = 0; c < cols; ++c)
                    columns[c].append(FVV(AReq, c, types.at(c)));
                ++count;
            } while (AReq.Step() == SQLITE_ROW);
            QVariantList all;
            for (const QVariantList& c : columns)
                all.append(QVariant(c));
            result = all;
            break;
        }
        default:
            RaiseUnhandledBranch(QStringLiteral("TSQLRequestHelper.ReadResult"));
        }
    }
    if (ACount)
        *ACount = count;
    return result;
}

QVariant FieldValueByName(TSQLRequest& AReq, const QString& AName)
{
    const int col = AReq.ColumnIndex(AName);
    // An unknown name fails FieldTypeEx's range check before FVV reads anything.
    return FVV(AReq, col, FieldTypeEx(AReq, col, AName));
}

void BindVariantByName(TSQLRequest& AReq, const QString& AName, const QVariant& AValue)
{
    PVV(AReq, AReq.ParamIndexByName(AName), AValue);
}

bool FieldIndexOf(TSQLRequest& AReq, const QString& AName, int* AIndex)
{
    const int col = AReq.ColumnIndex(AName);
    if (AIndex)
        *AIndex = col;
    // No raise here: a negative index from ColumnIndex just answers false.
    return col >= 0;
}

int IterRows(TSQLRequest& AReq, const TSQLRowCallback& ACallback)
{
    int rows = 0;
    bool stop = false;
    // stop is tested before each Step, so a callback that sets it ends the loop without stepping
    // again. The row that set it is still counted.
    while (!stop && AReq.Step() == SQLITE_ROW) {
        ++rows;
        ACallback(AReq, stop);
    }
    return rows;
}

int ParamIndexByName(TSQLRequest& AReq, const QString& AName)
{
    return AReq.ParamIndexByName(AName);
}

QString ParamNameByIndex(TSQLRequest& AReq, int AParam)
{
    return AReq.ParamNameByIndex(AParam);
}

bool FieldIsAutoInc(TSQLRequest& AReq, int ACol)
{
    if (ACol < 0 || ACol >= AReq.ColumnCount())
        throw ESQLite3Exception(bwFormat("Column index %d out of range", {ACol}), SQLITE_RANGE);
    const QByteArray db = AReq.ColumnDatabaseName(ACol).toUtf8();
    const QByteArray table = AReq.ColumnTableName(ACol).toUtf8();
    const QByteArray column = AReq.ColumnOriginName(ACol).toUtf8();
    // Expression columns have no origin table or column and count as not auto-increment.
    if (table.isEmpty() || column.isEmpty())
        return false;
    int autoInc = 0;
    // Only the last out argument, the AUTOINCREMENT flag, is wanted; the other outputs are passed
    // as nullptr.
    const int rc = sqlite3_table_column_metadata(AReq.Database()->Handle(), db.constData(), table.constData(),
                                                 column.constData(), nullptr, nullptr, nullptr, nullptr, &autoInc);
    AReq.Database()->Check(rc, QStringLiteral("column metadata"));
    return autoInc != 0;
}

void BindBool(TSQLRequest& AReq, int AParam, bool AValue)
{
    AReq.BindInt64(AParam, AValue ? 1 : 0);
}

void BindBoolByName(TSQLRequest& AReq, const QString& AName, bool AValue)
{
    BindBool(AReq, AReq.ParamIndexByName(AName), AValue);
}

void BindIntByName(TSQLRequest& AReq, const QString& AName, qint64 AValue)
{
    AReq.BindInt64(AReq.ParamIndexByName(AName), AValue);
}

void BindFmtByName(TSQLRequest& AReq, const QString& AName, const QString& AFmt, const QVariantList& AArgs)
{
    AReq.BindText(AReq.ParamIndexByName(AName), bwFormatIfArgs(AFmt, AArgs));
}

qint64 FieldIntByName(TSQLRequest& AReq, const QString& AName)
{
    return AReq.ColumnInt64(AReq.ColumnIndex(AName));
}

QString FieldTextByName(TSQLRequest& AReq, const QString& AName)
{
    return AReq.ColumnText(AReq.ColumnIndex(AName));
}

QDateTime FieldDateTime(TSQLRequest& AReq, int ACol, bool AToLocal)
{
    const QString text = AReq.ColumnText(ACol);
    if (text.trimmed().isEmpty())
        return QDateTime();
    const QDateTime local = UtcTextToLocal(text);
    if (AToLocal)
        return local;
    // Without AToLocal, the stored UTC wall time is returned with no time spec attached, after a
    // round trip through local time.
    const QDateTime utc = local.toUTC();
    return QDateTime(utc.date(), utc.time());
}

QDateTime FieldDateTimeByName(TSQLRequest& AReq, const QString& AName, bool AToLocal)
{
    return FieldDateTime(AReq, AReq.ColumnIndex(AName), AToLocal);
}

QUuid FieldGuid(TSQLRequest& AReq, int ACol)
{
    // Text that is not a valid GUID gives a null QUuid.
    return QUuid::fromString(AReq.ColumnText(ACol).trimmed());
}

QUuid FieldGuidByName(TSQLRequest& AReq, const QString& AName)
{
    return FieldGuid(AReq, AReq.ColumnIndex(AName));
}

}  // namespace TSQLRequestHelper

// TSQLDataBaseHelper ---------------------------------------------------------

namespace TSQLDataBaseHelper {

using namespace TSQLRequestHelper;

static const char* const SOpenFirst = "Please open database first";
static const char* const SPrepareFailed = "sql语句prepare出错!";

// Verifies the connection is open and prepares the formatted SQL; the caller
// holds the lock.
static int PrepareLocked(TSQLDatabase& ADB, TSQLRequest& AReq, const QString& ASql, const QVariantList& AFmtArgs,
                         const QString& ARoutine = QString())
{
    // Raises when the base is closed, with the routine name as prefix when one is given.
    Verify(ADB.IsOpen(), ARoutine.isEmpty() ? QString::fromUtf8(SOpenFirst) : ARoutine + ": " + SOpenFirst);
    const QString sql = bwFormatIfArgs(ASql, AFmtArgs);
    const int rc = AReq.Prepare(ADB, sql);
    // A prepare failure is only logged here; each caller decides whether to raise.
    if (rc != SQLITE_OK)
        if (auto* log = logger())
            log->Warning("Prepare failed (%s): %s", {ADB.ErrorMessage(), sql});
    return rc;
}

int Exists(TSQLDatabase& ADB, const QString& ASql, const QVariantList& AFmtArgs, const QVariantList& AValues)
{
    // The lock covers prepare, bind and step, so no other statement through this lock interleaves.
    QMutexLocker lock(&ADB.Lock());
    TSQLRequest req;
    ADB.Check(PrepareLocked(ADB, req, ASql, AFmtArgs));
    BindArray(req, AValues);
    switch (req.Step()) {
    case SQLITE_ROW:
        // 0 for no row, 1 for exactly one, 2 for more than one. At most two Steps are taken, so a
        // large result is never read through.
        return req.Step() == SQLITE_ROW ? 2 : 1;
    case SQLITE_DONE:
        return 0;
    default:
        RaiseUnhandledBranch(QStringLiteral("TSQLDataBaseHelper.Exists"));
    }
}

bool RecExists(TSQLDatabase& ADB, const QString& ATable, const QString& AKeyField, const QVariant& AKeyValue)
{
    CheckSqlName(ATable);
    const QString key = KeyOrRowId(AKeyField);
    QVariantList values;
    const QString cmp = KeyComparison(AKeyValue, values);
    // For example, table "TB_X", empty key field and key 5 run "select 1 where exists(select 1
    // from TB_X where ROWID =?)" with 5 bound. A NULL key uses "ROWID is null" and binds nothing.
    return Exists(ADB, "select 1  where exists(select  1 from %s where %s %s);", {ATable, key, cmp}, values) != 0;
}

int IterData(TSQLDatabase& ADB, const QString& ASql, const TSQLRowCallback& ACallback, const QVariantList& AValues)
{
    QMutexLocker lock(&ADB.Lock());
    TSQLRequest req;
    const QString routine = QStringLiteral("TSQLDataBaseHelper.IterData");
    // Here a prepare failure raises through Verify with the routine name, instead of through
    // ADB.Check.
    Verify(PrepareLocked(ADB, req, ASql, {}, routine) == SQLITE_OK, routine + ": " + SPrepareFailed);
    BindArray(req, AValues);
    return IterRows(req, ACallback);
}

QVariant QueryVariant(TSQLDatabase& ADB, const QString& ASql, const QVariantList& AFmtArgs,
                      const QVariantList& AValues, int AShape, int* ACount)
{
    QMutexLocker lock(&ADB.Lock());
    TSQLRequest req;
    Verify(PrepareLocked(ADB, req, ASql, AFmtArgs) == SQLITE_OK, SPrepareFailed);
    BindArray(req, AValues);
    return ReadResult(req, AShape, ACount);
}

QVariant QueryValue(TSQLDatabase& ADB, const QString& ASql, const QVariantList& AFmtArgs,
                    const QVariantList& AValues, bool AScalar)
{
    // AScalar gives the first column of the first row; otherwise the whole first row comes back as
    // a list.
    return QueryVariant(ADB, ASql, AFmtArgs, AValues, AScalar ? qsScalar : qsFirstRow);
}

QVariant FieldValue(TSQLDatabase& ADB, const QString& ATable, const QString& AColumn, const QVariant& AKeyValue,
                    const QString& AKeyField)
{
    CheckSqlName(ATable);
    CheckSqlName(AColumn);
    const QString key = KeyOrRowId(AKeyField);
    QVariantList values;
    const QString cmp = KeyComparison(AKeyValue, values);
    // AColumn and ATable are checked names, and the key value is bound, so only identifiers reach
    // the formatted text.
    return QueryValue(ADB, "select %s from %s where %s %s", {AColumn, ATable, key, cmp}, values);
}

int ExecSql(TSQLDatabase& ADB, const QString& ASql, const QVariantList& AFmtArgs, const QVariantList& AValues)
{
    QMutexLocker lock(&ADB.Lock());
    TSQLRequest req;
    // ADB.Check receives the formatted SQL along with the return code.
    ADB.Check(PrepareLocked(ADB, req, ASql, AFmtArgs), bwFormatIfArgs(ASql, AFmtArgs));
    BindArray(req, AValues);
    // Only one Step is taken: a statement that returns rows stops at the first one with
    // SQLITE_ROW.
    return req.Step();
}

int PrepareFmt(TSQLDatabase& ADB, TSQLRequest& AReq, const QString& ASql, const QVariantList& AFmtArgs)
{
    // No lock, no open check and no Check: the raw return code goes to the caller.
    return AReq.Prepare(ADB, bwFormatIfArgs(ASql, AFmtArgs));
}

int DeleteRecs(TSQLDatabase& ADB, const QString& ATable, const QString& AKeyField, const QVariant& AKeyValue)
{
    CheckSqlName(ATable);
    const QString key = KeyOrRowId(AKeyField);
    QVariantList values;
    const QString cmp = KeyComparison(AKeyValue, values);
    QMutexLocker lock(&ADB.Lock());
    ExecSql(ADB, "delete from  %s where %s %s", {ATable, key, cmp}, values);
    // Read while the lock is still held, so no other statement through this lock can change the
    // count in between.
    return ADB.LastChangeCount();
}

int DeleteAllRecs(TSQLDatabase& ADB, const QString& ATable)
{
    CheckSqlName(ATable);
    QMutexLocker lock(&ADB.Lock());
    ADB.Execute(QStringLiteral("delete from ") + ATable);
    return ADB.LastChangeCount();
}

static QStringList FieldList(const QString& AFields)
{
    // Split on ';', empties skipped and each name trimmed: "FC_NAME; FN_AGE;" gives two names, and
    // each must pass CheckSqlName.
    QStringList fields = AFields.split(u';', Qt::SkipEmptyParts);
    for (QString& f : fields) {
        f = f.trimmed();
        CheckSqlName(f);
    }
    return fields;
}

static const char* const SFieldValueCount = "字段数与值数不相等";

int UpdateRec(TSQLDatabase& ADB, const QString& ATable, const QString& AFields, const QVariantList& AValues)
{
    CheckSqlName(ATable);
    const QStringList fields = FieldList(AFields);
    // The last field is the key. "FC_NAME;FN_AGE;FN_ID" with three values gives "update T set
    // FC_NAME=?,FN_AGE=? where FN_ID=?", bound in that order.
    Verify(fields.size() >= 2, "至少要有两个字段");
    Verify(fields.size() == AValues.size(), SFieldValueCount);
    QStringList sets;
    for (qsizetype i = 0; i + 1 < fields.size(); ++i)
        sets.append(fields.at(i) + QStringLiteral("=?"));
    const QString sql =
        QStringLiteral("update ") + ATable + QStringLiteral(" set ") + sets.join(u',') + QStringLiteral(" where ") +
        fields.last() + QStringLiteral("=?");
    QMutexLocker lock(&ADB.Lock());
    ExecSql(ADB, sql, {}, AValues);
    return ADB.LastChangeCount();
}

qint64 InsertRec(TSQLDatabase& ADB, const QString& ATable, const QString& AFields, const QVariantList& AValues)
{
    CheckSqlName(ATable);
    const QStringList fields = FieldList(AFields);
    Verify(!fields.isEmpty(), "至少要有一个字段");
    Verify(fields.size() == AValues.size(), SFieldValueCount);
    QStringList marks;
    for (qsizetype i = 0; i < fields.size(); ++i)
        marks.append(QStringLiteral("?"));
    // Two fields A and B give "insert into T(A,B) values( ?,?)".
    const QString sql = QStringLiteral("insert into ") + ATable + u'(' + fields.join(u',') +
                        QStringLiteral(") values( ") + marks.join(u',') + u')';
    QMutexLocker lock(&ADB.Lock());
    ExecSql(ADB, sql, {}, AValues);
    // The new row id is read under the same lock as the insert.
    return ADB.LastInsertRowID();
}

qint64 NextSeqValue(TSQLDatabase& ADB, const QString& ATable)
{
    // sqlite_sequence holds rows only for AUTOINCREMENT tables that have taken a row. With no row
    // the answer is 1.
    const QVariant v = QueryValue(ADB, "select seq+1 from sqlite_sequence where name=? ", {}, {ATable});
    return IsBlankValue(v) ? 1 : v.toLongLong();
}

QString ObjectSql(TSQLDatabase& ADB, const QString& AName)
{
    const QVariant v = QueryValue(ADB, "select sql from sqlite_master where name=?", {}, {AName});
    return IsBlankValue(v) ? QString() : v.toString();
}

QString ColumnList(TSQLDatabase& ADB, const QString& ASqlOrTable)
{
    QString sql = ASqlOrTable.trimmed();
    // Text starting with "select" is used as it stands; anything else must be a plain table name.
    if (!sql.startsWith(QLatin1String("select"), Qt::CaseInsensitive)) {
        CheckSqlName(sql);
        sql = QStringLiteral("select * from ") + sql;
    }
    QMutexLocker lock(&ADB.Lock());
    TSQLRequest req;
    // Preparing alone is enough to learn the column names; no row is stepped.
    Verify(PrepareLocked(ADB, req, sql, {}) == SQLITE_OK, SPrepareFailed);
    QStringList names;
    for (int c = 0; c < req.ColumnCount(); ++c)
        names.append(req.ColumnName(c));
    return names.join(u',');
}

bool StartTxIfNone(TSQLDatabase& ADB)
{
    // The answer says whether a transaction was already running. A caller that gets false owns the
    // one begun here and must end it.
    const bool active = ADB.TransactionActive();
    if (!active)
        ADB.TransactionBegin();
    return active;
}

bool CommitIfActive(TSQLDatabase& ADB)
{
    const bool active = ADB.TransactionActive();
    if (active)
        ADB.Commit();
    return active;
}

bool RollbackIfActive(TSQLDatabase& ADB)
{
    const bool active = ADB.TransactionActive();
    if (active)
        ADB.RollBack();
    return active;
}

bool WalCheckpoint(TSQLDatabase& ADB, bool AAllDatabases) noexcept
{
    // hold lives until return, keeping background checkpoints from running alongside this one.
    const auto hold = ADB.HoldBackgroundCheckpoints();
    try {
        // A checkpoint that could not run or finish (another one under way,
        // a reader in the way) is no error to SQLite: the pragma's first
        // column says it was busy.
        return ADB.ExecuteInt64(AAllDatabases ? QStringLiteral("PRAGMA wal_checkpoint(FULL)")
                                              : QStringLiteral("PRAGMA main.wal_checkpoint(FULL)")) == 0;
    } catch (const std::exception& e) {
        if (auto* log = logger())
            log->LogExc(e, "WalCheckpoint");
        return false;
    }
}

bool IsReadOnly(const TSQLDatabase& ADB)
{
    return ADB.ReadOnly();
}

void PurgeJournal(TSQLDatabase& ADB)
{
    // Keeps only the TB_ALTVER row whose FN_ALTVER equals the table's current sequence value, then
    // empties TB_TEMP.
    ADB.Execute(QStringLiteral(
        "delete from TB_ALTVER where FN_ALTVER <>  (select seq from sqlite_sequence where name = 'TB_ALTVER')"));
    ADB.Execute(QStringLiteral("delete from TB_TEMP"));
}

QString DbGuidStr(TSQLDatabase& ADB)
{
    const QVariant v = QueryValue(ADB, "select FG_DBGUID from TB_DBSMRY where FN_DBSID=1");
    return IsBlankValue(v) ? QString() : v.toString();
}

int SystemDefaultLcid()
{
    // Only the locale ids a base is likely to carry in FN_LCID.
    static const struct {
        const char* Name;
        int Lcid;
    } map[] = {{"zh_CN", 2052}, {"zh_TW", 1028}, {"zh_HK", 3076}, {"zh_SG", 4100}, {"en_US", 1033},
               {"en_GB", 2057}, {"de_DE", 1031}, {"fr_FR", 1036}, {"ja_JP", 1041}, {"ko_KR", 1042},
               {"ru_RU", 1049}, {"es_ES", 3082}, {"it_IT", 1040}, {"pt_BR", 1046}};
    // The name has the form "zh_CN". A locale missing from the table gives 0.
    const QString name = QLocale::system().name();
    for (const auto& m : map)
        if (name == QLatin1String(m.Name))
            return m.Lcid;
    return 0;
}

QString DbName(TSQLDatabase& ADB, bool AName2, int ASystemLcid)
{
    int count = 0;
    const QVariantList row =
        QueryVariant(ADB, "select FC_NAME,FC_NAME2,FN_LCID from TB_DBSMRY where FN_DBSID=1", {}, {}, qsFirstRow, &count)
            .toList();
    // Raises when TB_DBSMRY has no row with FN_DBSID=1.
    Verify(count > 0, "TSQLDataBaseHelper.DbName: Get TB_DBSMRY.FN_DBSID=1 fail");
    // -1 means "use the system locale".
    const int lcid = ASystemLcid == -1 ? SystemDefaultLcid() : ASystemLcid;
    const bool lcidMatches = !SqlIsNull(row.at(2)) && row.at(2).toLongLong() == lcid;
    // FC_NAME2 is chosen when asked for, or when the stored FN_LCID equals the locale id;
    // otherwise FC_NAME. A stored 2052 with a zh_CN system locale picks FC_NAME2.
    const QVariant name = (AName2 || lcidMatches) ? row.at(1) : row.at(0);
    return IsBlankValue(name) ? QString() : name.toString();
}

int SchemaVersion(TSQLDatabase& ADB)
{
    const QVariant v =
        QueryValue(ADB, "select FC_VALUE from TB_SYSCONF where  FC_NAME in ('SV.NBT','SV.KBT','SV.ComRes')");
    // Only the first matching row is read. Text that is not a number gives 0.
    return IsBlankValue(v) ? 0 : v.toString().trimmed().toInt();
}

qint64 LastAltVer(TSQLDatabase& ADB)
{
    const QVariant v = QueryValue(ADB, "select seq from sqlite_sequence where name='TB_ALTVER'");
    return IsBlankValue(v) ? 0 : v.toLongLong();
}

qint64 ExtStgThreshold(TSQLDatabase& ADB)
{
    const QVariant v = FieldValue(ADB, QStringLiteral("TB_DBSMRY"), QStringLiteral("FN_ESTHRESHOD"), 1,
                                  QStringLiteral("FN_DBSID"));
    const qint64 threshold = IsBlankValue(v) ? 0 : v.toLongLong();
    // A missing or zero threshold falls back to 1048576.
    return threshold == 0 ? 1048576 : threshold;
}

void SetCfgItem(TSQLDatabase& ADB, const QString& AName, const QVariant& AValue)
{
    QMutexLocker lock(&ADB.Lock());
    // The memo for this name is dropped before the write, so a later read does not return the old
    // value.
    ADB.ForgetMemo(AName);
    ExecSql(ADB, "update TB_SYSCONF set FC_VALUE =? where FC_NAME =? ", {}, {AValue, AName});
    // Update first, insert only when no row changed; both run under one lock, so no other writer
    // through it can slip in between.
    if (ADB.LastChangeCount() == 0)
        ExecSql(ADB, "insert into TB_SYSCONF(fc_name,fc_value) values (?,?)", {}, {AName, AValue});
}

QVariant GetCfgItem(TSQLDatabase& ADB, const QString& AName, const QVariant& ADefault, bool ARequired)
{
    int count = 0;
    const QVariant v =
        QueryVariant(ADB, "select FC_VALUE from TB_SYSCONF where FC_NAME=?", {}, {AName}, qsScalar, &count);
    // With ARequired, a missing row raises; otherwise count only feeds this check.
    if (ARequired)
        Verify(count > 0, "Configure Item does't exist: %s", {AName});
    // The default also replaces a row that exists with a NULL or empty value.
    if (ADefault.isValid() && IsBlankValue(v))
        return ADefault;
    return v;
}

namespace {

// The file SQLite opened for the connection, which may differ from the name
// it was given when a link lies on the way.
QString OpenedFile(TSQLDatabase& ADB)
{
    // sqlite3_db_filename gives the path of the open main database. No handle, or an empty name,
    // falls back to the resolved configured name.
    const char* opened = ADB.Handle() ? sqlite3_db_filename(ADB.Handle(), "main") : nullptr;
    return opened && *opened ? QString::fromUtf8(opened) : RealFileName(ADB.FileName());
}

}  // namespace

QString SwitchDbFile(TSQLDatabase& ADB, const QString& APath, int AMode)
{
    if (APath.isEmpty())
        return QString();
    // Both sides as the kernel finds them: a ".." after a link leads
    // somewhere else than the text suggests.
    const QDir folder(QFileInfo(OpenedFile(ADB)).path());
    const bool relative = QDir::isRelativePath(APath);
    // Mode 1 forces absolute and mode 2 forces relative, while mode 0 flips the form. In mode 0,
    // "a/b.txt" becomes the real path of "a/b.txt" under the base's folder.
    const bool toAbsolute = AMode == 1 || (AMode == 0 && relative);
    const bool toRelative = AMode == 2 || (AMode == 0 && !relative);
    if (toAbsolute && relative)
        return RealFileName(folder.path() + u'/' + APath);
    if (toAbsolute)
        return RealFileName(APath);
    if (toRelative && !relative)
        return folder.relativeFilePath(RealFileName(APath));
    // Already in the wanted form, the path is returned unchanged.
    return APath;
}

QString ExtStgDir(TSQLDatabase& ADB, const QString& AFileName, bool ACreate)
{
    // The folder belongs to the file SQLite has open, not to the text the
    // base was opened by.
    return ExtStgDirOf(AFileName.isEmpty() ? OpenedFile(ADB) : AFileName, ACreate);
}

QString ExtStgDirOf(const QString& ABaseFile, bool ACreate)
{
    const QFileInfo fi(RealFileName(ABaseFile));
    const QString name = fi.completeBaseName() + QStringLiteral(".txs");
    // The folder sits beside the base: a base file "kb.db" gets "kb.txs" in the same folder.
    const QString dir = QDir(fi.path()).filePath(name);
    // Checked on every use, not only at open: the folder may be swapped for
    // a link while the base is open.
    const auto check = [&] {
        const QFileInfo info(dir);
        // Nothing is there yet, so there is nothing to check.
        if (!info.isSymLink() && !info.exists())
            return;
        const QString home = QFileInfo(fi.path()).canonicalFilePath();
        // Passes only for a real directory, not a link, whose canonical path is exactly the base
        // folder's canonical path joined with the expected name.
        VerifyMls(!info.isSymLink() && info.isDir() && !home.isEmpty()
                      && info.canonicalFilePath() == QDir(home).filePath(name),
                  QStringLiteral("403\\ExtStgNotOwn"), {dir});
    };
    check();
    if (ACreate && !QFileInfo(dir).isSymLink() && !QFileInfo::exists(dir)) {
        QDir().mkpath(dir);
        // Checked again after mkpath, since the path may have been taken by something else
        // meanwhile.
        check();
    }
    return dir;
}

std::unique_ptr<QFile> OpenExtFile(const QString& AFileName)
{
    const QByteArray path = QFile::encodeName(AFileName);
    int fd;
    do
        fd = ::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    while (fd < 0 && errno == EINTR);
    const int openError = fd < 0 ? errno : 0;
    // A missing file gets its own error before any other check.
    VerifyMls(openError != ENOENT, QStringLiteral("403\\FileNotExists"), {AFileName});
    struct stat st {};
    // fstat runs on the open descriptor, so the regular-file test applies to the file actually
    // opened.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int err = openError;
        if (fd >= 0)
            ::close(fd);
        RaiseAppError(QStringLiteral("Cannot open the file \"%s\". %s"),
                      {AFileName, err == ELOOP || err == 0 ? QStringLiteral("Not a regular file")
                                                           : QString::fromLocal8Bit(std::strerror(err))});
    }
    auto file = std::make_unique<QFile>();
    // AutoCloseHandle hands the descriptor to QFile, which closes it from then on.
    if (!file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        RaiseAppError(QStringLiteral("Cannot open the file \"%s\". %s"), {AFileName, file->errorString()});
    }
    return file;
}

bool RemoveExtFile(const QString& AFileName)
{
    struct stat st {};
    const QByteArray path = QFile::encodeName(AFileName);
    // lstat never follows a link, so a link is never removed; only a regular file is unlinked.
    return ::lstat(path.constData(), &st) == 0 && S_ISREG(st.st_mode) && ::unlink(path.constData()) == 0;
}

QStringList ExtFileGarbage(TSQLDatabase& ADB, qint64& ALastEntry)
{
    ALastEntry = 0;
    QStringList files;
    QString dir;
    IterData(ADB,
             "select g.FN_GBGID, g.FC_ROWID, b.FN_SAVEMODE from TB_GARBAGE g left join TB_BLOB b on "
             "g.FC_ROWID=b.FG_BLOBGID where g.FC_GBGTYPE='EXT_FILE' order by g.FN_GBGID",
             [&](TSQLRequest& ARow, bool&) {
                 // Rows arrive in FN_GBGID order, so this ends as the highest id seen, skipped
                 // rows included; DropExtFileGarbage clears them all.
                 ALastEntry = ARow.ColumnInt64(0);
                 const QString guid = ARow.ColumnText(1);
                 // A blob stored externally again under that GUID keeps its file.
                 if (!ARow.ColumnIsNull(2) && ARow.ColumnInt64(2) == bsmExternal)
                     return;
                 // A GUID not in braced upper-case form is skipped and never becomes a path.
                 if (!IsBracedGuid(guid))
                     return;
                 // Checked once: a folder that is not the base's own fails here.
                 if (dir.isNull())
                     dir = ExtStgDir(ADB);
                 files.append(dir + u'/' + guid + QStringLiteral(".txf"));
             });
    return files;
}

void DropExtFileGarbage(TSQLDatabase& ADB, qint64 ALastEntry)
{
    // 0 means no garbage row was seen. Rows added after the listing have higher ids and survive.
    if (ALastEntry != 0)
        ExecSql(ADB, "delete from TB_GARBAGE where FC_GBGTYPE='EXT_FILE' and FN_GBGID<=?", {}, {ALastEntry});
}

void DeleteExtFileGarbage(TSQLDatabase& ADB)
{
    qint64 last = 0;
    // A file that cannot be removed is not reported; its garbage row is dropped with the rest
    // anyway.
    for (const QString& file : ExtFileGarbage(ADB, last))
        RemoveExtFile(file);
    DropExtFileGarbage(ADB, last);
}

bool IsBracedGuid(const QString& AText)
{
    static const QRegularExpression re(
        QStringLiteral("^\\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"));
    return re.match(AText).hasMatch();
}

QString ExtStgFileName(TSQLDatabase& ADB, const QString& AGuid)
{
    // The GUID comes from a base and names a file: only the braced upper-case
    // form can, so it cannot leave the folder.
    Verify(IsBracedGuid(AGuid));
    // The name comes from the checked folder plus the GUID and ".txf".
    return ExtStgDir(ADB) + u'/' + AGuid + QStringLiteral(".txf");
}

int PackModeForFile(TSQLDatabase& ADB, const QString& AFileName)
{
    const QString ext = QFileInfo(AFileName).suffix().toLower();
    const int solid =
        Exists(ADB, "select 1  where exists(select  1 from TB_FILEEXT where FC_EXT=? and FN_ISSOLID=1)", {}, {ext});
    return solid != 0 ? 2 : 1;
}

bool ParseOwnerString(TSQLDatabase& ADB, const QString& AOwner, QString* ATable, qint64* ARowId, QString* AColumn)
{
    // The form is "table.rowid.column", such as "TB_NOTE.42.FN_BLOBID"; anything but three parts
    // is refused.
    const QStringList parts = AOwner.split(u'.');
    if (parts.size() != 3)
        return false;
    const QString& table = parts.at(0);
    const QString& column = parts.at(2);
    bool ok = false;
    const qint64 rowId = parts.at(1).toLongLong(&ok);
    // The row id must be an integer, both names plain identifiers, and SQLite's internal tables
    // are refused.
    if (!ok || !IsSqlName(table) || !IsSqlName(column) || table.startsWith(QLatin1String("sqlite_"), Qt::CaseInsensitive))
        return false;
    // The table and column must exist in this base.
    const int rc = sqlite3_table_column_metadata(ADB.Handle(), "main", table.toUtf8().constData(),
                                                 column.toUtf8().constData(), nullptr, nullptr, nullptr, nullptr,
                                                 nullptr);
    // A table or column that does not exist in the main base makes the metadata call fail, and the
    // string is refused.
    if (rc != SQLITE_OK)
        return false;
    if (ATable)
        *ATable = table;
    if (ARowId)
        *ARowId = rowId;
    if (AColumn)
        *AColumn = column;
    return true;
}

bool SetOwnerField(TSQLDatabase& ADB, const QString& AOwner, qint64 ABlobId)
{
    QString table, column;
    qint64 rowId = 0;
    // The lock covers both parse and update. Only names that passed the parse are formatted into
    // the SQL.
    QMutexLocker lock(&ADB.Lock());
    if (!ParseOwnerString(ADB, AOwner, &table, &rowId, &column)) {
        if (auto* log = logger())
            log->Warning("Owner string refused: %s", {AOwner});
        return false;
    }
    ExecSql(ADB, "update %s set %s=? where ROWID=?", {table, column}, {ABlobId, rowId});
    // True only when a row with that ROWID existed.
    return ADB.LastChangeCount() > 0;
}

qint64 BlobIdByOwner(TSQLDatabase& ADB, const QString& AOwner)
{
    const QVariant v = QueryValue(ADB, "select FN_BLOBID from TB_BLOB where FC_OWNER=?", {}, {AOwner});
    return IsBlankValue(v) ? 0 : v.toLongLong();
}

QString TagIdsToNames(TSQLDatabase& ADB, const QString& AIds, bool* AUnknown)
{
    if (AUnknown)
        *AUnknown = false;
    QStringList names;
    // For "3;x;7", "x" is not a number, so its count stays 0 and it marks AUnknown. A found tag
    // with a blank name adds nothing but does not count as unknown.
    for (const QString& id : AIds.split(u';', Qt::SkipEmptyParts)) {
        bool isNumber = false;
        const qint64 tagId = id.trimmed().toLongLong(&isNumber);
        int count = 0;
        const QVariant name = isNumber ? QueryVariant(ADB, "select FC_NAME from TB_KENTAG where FN_TAGID=?", {},
                                                      {tagId}, qsScalar, &count)
                                       : QVariant();
        if (count == 0) {
            if (AUnknown)
                *AUnknown = true;
            continue;
        }
        const QString text = IsBlankValue(name) ? QString() : name.toString().trimmed();
        if (!text.isEmpty())
            names.append(text);
    }
    return names.join(u';');
}

QString TagNamesToIds(TSQLDatabase& ADB, const QString& ANames, bool AInsert, bool* AUnknown)
{
    if (AUnknown)
        *AUnknown = false;
    QMutexLocker lock(&ADB.Lock());
    qint64 order = ADB.ExecuteInt64(QStringLiteral("select max(FN_SIBORD) from TB_KENTAG"));
    QString ids;
    for (const QString& name : ANames.split(u';', Qt::SkipEmptyParts)) {
        const QVariant found = QueryValue(ADB, "select FN_TAGID from TB_KENTAG where FC_NAME=?", {}, {name});
        qint64 id = 0;
        if (!IsBlankValue(found)) {
            id = found.toLongLong();
        } else {
            if (AUnknown)
                *AUnknown = true;
            if (!AInsert)
                continue;
            // New tags get an order 100 above the previous one, starting from the largest
            // FN_SIBORD.
            order += 100;
            ExecSql(ADB, "insert into TB_KENTAG(FC_NAME,FN_SIBORD) values(?,?) ", {}, {name, order});
            id = ADB.LastInsertRowID();
        }
        const QString item = u';' + QString::number(id);
        // Duplicates are dropped by searching for ";id;" in ids plus a trailing ';', so id 1 does
        // not match an existing 12. Names "a;b;a" give ";1;2;".
        if (!(ids + u';').contains(item + u';'))
            ids += item;
    }
    // The result has a leading and a trailing ';', or is empty when no id was found.
    return ids.isEmpty() ? QString() : ids + u';';
}

}  // namespace TSQLDataBaseHelper
