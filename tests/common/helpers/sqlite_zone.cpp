// Stores a local date-time in a new base under the time zone this process
// was started with (TZ) and prints, one a line, what the base holds and what
// the helpers read back:
//   vb_sqlite_zone FOLDER "yyyy-MM-dd HH:mm:ss"
// prints the stored text, the value read back, the value read by column
// with and without the conversion to local time.

#include <QCoreApplication>
#include <QDateTime>
#include <cstdio>

#include "common/sqlite/bwSQLite3.h"

using namespace TSQLDataBaseHelper;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 3)
        return 3;
    const QString format = QStringLiteral("yyyy-MM-dd HH:mm:ss");
    const QDateTime local = QDateTime::fromString(QString::fromLatin1(argv[2]), format);
    if (!local.isValid())
        return 4;
    TSQLDatabase db(QString::fromLocal8Bit(argv[1]) + QStringLiteral("/zone.db3"));
    db.Execute(QStringLiteral("create table T_TYPES (FN_ID INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT, "
                              "FD_TS TEXT_TS(19))"));
    const qint64 id = InsertRec(db, QStringLiteral("T_TYPES"), QStringLiteral("FD_TS"), {local});
    QStringList lines;
    lines << QueryValue(db, QStringLiteral("select cast(FD_TS as text) from T_TYPES where FN_ID=?"), {}, {id})
                 .toString();
    lines << FieldValue(db, QStringLiteral("T_TYPES"), QStringLiteral("FD_TS"), id).toDateTime().toString(format);
    TSQLRequest req;
    if (PrepareFmt(db, req, QStringLiteral("select FD_TS from T_TYPES")) != 0 ||
        req.Step() != SQLITE_ROW_RESULT)
        return 5;
    lines << TSQLRequestHelper::FieldDateTime(req, 0).toString(format);
    lines << TSQLRequestHelper::FieldDateTime(req, 0, false).toString(format);
    std::fputs(qPrintable(lines.join(u'\n') + u'\n'), stdout);
    return 0;
}
