// Maintainer tool: turns resources/schema/welcome.html into the SQL that puts
// the welcome node's body (blob 1) into the base templates.
//
//   vb_mkwelcome <welcome.html> <welcome_body.sql>
//
// The body is the document as the editor stores it: a rich-text container,
// packed with LZMA by the blob writer. A test checks that the templates hold
// exactly what this tool makes from the HTML, so rerun it after changing it.

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QTemporaryDir>
#include <cstdio>

#include "common/blob/bwBlobRW.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/sqlite/bwSQLiteDb.h"
#include "editor/richtext/tsRvDocument.h"
#include "store/schema/tsBaseTemplate.h"

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <welcome.html> <welcome_body.sql>\n", argv[0]);
        return 2;
    }
    try {
        QFile in(QString::fromLocal8Bit(argv[1]));
        if (!in.open(QIODevice::ReadOnly))
            throw EbwException(QStringLiteral("cannot read ") + in.fileName());
        const QByteArray body = WelcomeBody(QString::fromUtf8(in.readAll()));
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("w.db3"));
        CreateBaseFromTemplate(TBaseTemplate::Kenbase, file);
        TSQLDatabase db(file);
        TbwBlobWriter writer(&db, 0, pkmDeflate);
        writer.Write(body.constData(), body.size());
        writer.CloseBlob();
        const QByteArray packed =
            TSQLDataBaseHelper::QueryValue(db, QStringLiteral("select FL_DATA from TB_BLOB where FN_BLOBID=?"), {}, {writer.BlobId()}).toByteArray();
        QFile out(QString::fromLocal8Bit(argv[2]));
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            throw EbwException(QStringLiteral("cannot write ") + out.fileName());
        out.write("-- The welcome node's body, made by tools/mkwelcome from welcome.html.\n"
                  "INSERT INTO TB_BLOB (FN_BLOBID, FG_BLOBGID, FN_ORIGSIZE, FC_ORIGNAME, FN_PKGMODE, FN_PKGSIZE,"
                  " FN_SAVEMODE, FC_OWNER, FN_BDT, FN_ALTVER, FL_DATA)\nVALUES (1, '{6F1B2A34-0C5D-4E7A-9B21-3D4C5E6F7A81}', ");
        out.write(QByteArray::number(body.size()) + ", 'Welcome.rvf', 1, " + QByteArray::number(packed.size())
                  + ", 1, 'TB_KENNODE.-1.FN_NODEDATA', 1, 32,\nX'" + packed.toHex().toUpper() + "');\n"
                  + "UPDATE TB_KENNODE SET FN_NODEDATA = 1 WHERE FN_NODEID = -1;\n");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
        return 1;
    }
}
