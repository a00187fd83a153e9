/*
 * Builds the statistics report of one open base as text lines, one query per section, each section
 * opened by a heading and closed by a separator line. Labels come from the multi-language
 * instance; values come from QueryValue or IterData. The temporary-room and recycle-bin counts
 * appear only when the summary row's flag equals the notebase flag.
 */
#include "store/maint/tsDBStatInfo.h"

#include <QDateTime>

#include "common/base/bwFormat.h"
#include "common/mls/bwMls.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/util/bwSys.h"

using namespace TSQLDataBaseHelper;

namespace {

// Every section ends with this line of two blanks, not an empty string.
const char* const SSeparator = "  ";
const char* const SNotebaseFlag = "TNB@BRWTS";
// The node ids that CountBelow starts from for the temporary room and the recycle bin.
constexpr int TempRoomId = -90;
constexpr int RecycleBinId = -95;

QString Heading(const QString& AText)
{
    return QStringLiteral("==== ") + AText + QStringLiteral(" ====");
}

QString Smpt(const QString& ACode)
{
    return MlsInst()->Smpt(ACode);
}

// The nodes below a special node, itself not counted. UNION (not UNION ALL)
// ends the walk on a damaged base whose parent links form a cycle.
qint64 CountBelow(TSQLDatabase& ADB, int ANodeId)
{
    // count(*)-1 leaves the start node out: a node with two children and one grandchild yields 4
    // rows and reports 3.
    return QueryValue(ADB,
                      QStringLiteral("select count(*)-1 from( WITH RECURSIVE family(FN_NODEID,FN_PNODEID) AS ("
                                     " SELECT FN_NODEID,FN_PNODEID FROM tb_kennode where fn_nodeid=?"
                                     " UNION"
                                     " SELECT kn.FN_NODEID,kn.FN_PNODEID FROM tb_kennode kn, family f"
                                     " WHERE kn.fn_pnodeid=f.FN_NODEID ) SELECT FN_PNODEID,FN_NODEID FROM family )"),
                      {}, {ANodeId})
        .toLongLong();
}

// The row reader gives a timestamp column as a local date-time already.
QDateTime AsLocalTime(const QVariant& AValue)
{
    // Text is taken as UTC and converted; a null or empty value gives an invalid QDateTime, which
    // the report prints as an empty value.
    if (AValue.metaType().id() == QMetaType::QDateTime)
        return AValue.toDateTime();
    const QString text = SqlIsNull(AValue) ? QString() : AValue.toString();
    return text.isEmpty() ? QDateTime() : UtcTextToLocal(text);
}

}  // namespace

QStringList StatDBInfoLines(TSQLDatabase& ADB)
{
    IMultiLangSupport& mls = *MlsInst();
    QStringList lines;
    lines << mls.Stdt(QStringLiteral("401\\FileName")) + QStringLiteral(" : ") + ADB.FileName();
    lines << mls.Stdt(QStringLiteral("426\\ProdName")) + QStringLiteral(" : ") + DbName(ADB);
    lines << QStringLiteral("DBID : ") + DbGuidStr(ADB);
    lines << mls.Stdt(QStringLiteral("14\\FN_SCHEMAVER")) + QStringLiteral(" : ") + QString::number(SchemaVersion(ADB));
    lines << QString::fromLatin1(SSeparator);

    lines << Heading(mls.Stdt(QStringLiteral("411\\CountByType")));
    // One line per node type present in the range 1 to 23, in type order; a type with no nodes
    // gets no line.
    IterData(ADB,
             QStringLiteral("select FN_NODETYPE,count(*) from TB_KENNODE where FN_NODETYPE between 1 and 23 "
                            " group by FN_NODETYPE  order by  FN_NODETYPE"),
             [&](TSQLRequest& AReq, bool&) {
                 lines << mls.GetBizCodeText(5, int(AReq.ColumnInt64(0))) + QStringLiteral(" : ") +
                              QString::number(AReq.ColumnInt64(1));
             });

    const QVariant flag = QueryValue(ADB, QStringLiteral("select FC_FLAG from TB_DBSMRY where FN_DBSID=1"));
    // Any other flag, or no summary row, leaves both count lines out.
    if (flag.toString() == QLatin1String(SNotebaseFlag)) {
        lines << mls.Stdt(QStringLiteral("411\\NodeInTemp")) + QStringLiteral(" : ") +
                     QString::number(CountBelow(ADB, TempRoomId));
        lines << mls.Stdt(QStringLiteral("411\\NodeInRecy")) + QStringLiteral(" : ") +
                     QString::number(CountBelow(ADB, RecycleBinId));
    }
    lines << QString::fromLatin1(SSeparator);

    lines << Heading(Smpt(QStringLiteral("411\\AttInfo")));
    // The row comes back as a list of columns. SUM over no rows is NULL, and NULL or a missing
    // column reads as 0 here.
    const QVariantList att =
        QueryValue(ADB,
                   QStringLiteral("select count(*), sum(FN_ORIGSIZE),sum(FN_PKGSIZE) from TB_BLOB where FN_BDT=10"),
                   {}, {}, false)
            .toList();
    const qint64 origSize = att.value(1).toLongLong();
    const qint64 pkgSize = att.value(2).toLongLong();
    lines << Smpt(QStringLiteral("301\\0696")) + QStringLiteral(" ") + QString::number(att.value(0).toLongLong());
    lines << Smpt(QStringLiteral("417\\FN_ORIGSIZE")) + QStringLiteral(" : ") + SizeToText(origSize);
    lines << Smpt(QStringLiteral("417\\PackedSize")) + QStringLiteral(" : ") + SizeToText(pkgSize);
    // Skipped at zero original size to avoid dividing by zero; 300 packed of 1200 original prints
    // 25.00%.
    if (origSize > 0)
        lines << Smpt(QStringLiteral("417\\FF_COMPRATIO")) +
                     bwFormat(QStringLiteral(" : %.2f%%"), {double(pkgSize) / double(origSize) * 100.0});
    lines << QString::fromLatin1(SSeparator);

    lines << Heading(Smpt(QStringLiteral("426\\ExtStg")));
    const QVariantList ext =
        QueryValue(ADB, QStringLiteral("select count(*),sum(FN_PKGSIZE) from TB_BLOB where FN_SAVEMODE=2"), {}, {},
                   false)
            .toList();
    lines << Smpt(QStringLiteral("301\\0696")) + QStringLiteral(" ") + QString::number(ext.value(0).toLongLong());
    lines << Smpt(QStringLiteral("301\\0025")) + QStringLiteral(" : ") + SizeToText(ext.value(1).toLongLong());
    lines << QString::fromLatin1(SSeparator);

    lines << Heading(Smpt(QStringLiteral("401\\FD_UPDATION")));
    // The last change is the TB_ALTVER row whose number equals the table's autoincrement counter.
    // With no such row, the list is empty and the time prints as an empty value.
    const QVariantList last =
        QueryValue(ADB,
                   QStringLiteral("select FD_CREATION,FN_ALTVER from TB_ALTVER where FN_ALTVER = "
                                  " (select seq from sqlite_sequence where name = 'TB_ALTVER')"),
                   {}, {}, false)
            .toList();
    const QDateTime when = AsLocalTime(last.value(0));
    lines << Smpt(QStringLiteral("411\\DbLastAlt")) + QStringLiteral(" : ") +
                 (when.isValid() ? when.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) : QString());
    lines << Smpt(QStringLiteral("411\\DbLastAltVer")) + QStringLiteral(" : ") +
                 QString::number(last.value(1).toLongLong());
    lines << QString::fromLatin1(SSeparator);
    return lines;
}
