#pragma once
// What the search benchmarks share: failing loudly, a private home with the
// common resources, made-up text and a statement counter for sqlite3_trace_v2.

#include <QByteArray>
#include <QFile>
#include <QRandomGenerator>
#include <QString>
#include <QTemporaryDir>
#include <QUuid>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "common/app/bwAppContext.h"
#include "common/blob/bwBlobRW.h"
#include "common/doc/bwRvContainer.h"
#include "common/codec/AbLZMA.h"
#include "common/codec/bwSecVect.h"
#include "common/sqlite/bwSQLite3.h"
#include "store/schema/tsBaseTemplate.h"

namespace SearchBench {

inline void Check(bool AOk, const char* AWhat)
{
    if (!AOk) {
        std::fprintf(stderr, "failed: %s\n", AWhat);
        std::exit(1);
    }
}

// A temporary home folder with the common resources unpacked and in use.
class TBenchHome {
public:
    TBenchHome() : ComRes(UnpackComRes(Dir)), KeyProvider(Dir.filePath("vellumbook.ini"))
    {
        AppContext::SetComResDB(&ComRes);
        // Large unpacked blobs go to files, hidden with the program's key.
        AppContext::SetKeyProvider(&KeyProvider);
    }
    ~TBenchHome() { AppContext::SetKeyProvider(nullptr); }

    // A new notebase AName in the home, with its summary row; each under a
    // GUID of its own, so that no base finds another's text cache.
    QString MakeNotebase(const char* AName) const
    {
        const QString file = Dir.filePath(QString::fromLatin1(AName));
        CreateBaseFromTemplate(TBaseTemplate::Notebase, file);
        TSQLDatabase nb(file);
        TSQLDataBaseHelper::InsertRec(
            nb, "TB_DBSMRY", "FN_DBSID;FG_DBGUID;FC_NAME;FG_AUTHGUID;FN_KBOWNER",
            {1, QUuid::createUuid().toString(QUuid::WithBraces).toUpper(), "nb",
             "{00000000-0000-0000-0000-000000000001}", 4});
        return file;
    }

    QTemporaryDir Dir;
    TSQLDatabase ComRes;
    TbwSecVectProvider KeyProvider;

private:
    static QString UnpackComRes(const QTemporaryDir& ADir)
    {
        qputenv("VELLUMBOOK_HOME", ADir.path().toUtf8());
        const QString file = ADir.filePath("TsComRes.db3");
        BwzResToFile(QStringLiteral("TsComRes"), file);
        return file;
    }
};

inline const char* const Words[] = {"the ",    "knowledge ", "base ",  "of ",     "notes ",  "and ",
                                    "search ", "index ",     "rich ",  "text ",   "vellum ", "2016 ",
                                    "Zürich ", "数据 ",      "κόσμε ", "record ", "title ",  "body\n"};

// AChars characters of words from the list above.
inline QString MakeText(QRandomGenerator& ARng, int AChars)
{
    QString out;
    out.reserve(AChars + 16);
    while (out.size() < AChars)
        out += QString::fromUtf8(Words[ARng.bounded(int(std::size(Words)))]);
    out.truncate(AChars);
    return out;
}

// A rich-text body as the editor stores it: the container with the text as
// HTML paragraphs and as plain text, LZMA-packed (at the fastest preset, so
// that making a large base stays quick; reading is the same at every preset).
// The blob's id.
inline qint64 WriteRichBody(TSQLDatabase& ADB, qint32 ANode, const QString& AText)
{
    TRvContainer doc;
    doc.PlainText = AText;
    doc.Html = QStringLiteral("<p>") + AText.toHtmlEscaped().replace(QLatin1Char('\n'), QStringLiteral("</p><p>")) +
               QStringLiteral("</p>");
    const QByteArray bytes = RvContainerToBytes(doc);
    TbwBlobWriter writer(&ADB, 0, pkmDeflate);
    writer.SetLzmaLevel(0);
    writer.Write(bytes.constData(), bytes.size());
    writer.OptField().FN_BDT = 1;
    writer.OptField().FC_OWNER = QStringLiteral("TB_KENNODE.%1.FN_NODEDATA").arg(ANode);
    writer.CloseBlob();
    TSQLDataBaseHelper::ExecSql(ADB, "update TB_KENNODE set FN_NODEDATA=? where FN_NODEID=?", {},
                                {writer.BlobId(), ANode});
    return writer.BlobId();
}

// The machine's load over the last minute, -1 when unknown: figures taken
// on a shared machine are read beside it.
inline double LoadAverage()
{
    QFile file(QStringLiteral("/proc/loadavg"));
    return file.open(QIODevice::ReadOnly) ? file.readAll().split(' ').value(0).toDouble() : -1;
}

// A trace callback counting the statements run (ACtx: std::atomic<int>);
// statements of triggers (reported as comments) and a read transaction's
// begin and end are not counted.
inline int CountStatements(unsigned, void* ACtx, void*, void* AText)
{
    const QByteArray text(static_cast<const char*>(AText));
    if (!text.startsWith("--") && !text.startsWith("BEGIN") && !text.startsWith("COMMIT"))
        ++*static_cast<std::atomic<int>*>(ACtx);
    return 0;
}

}  // namespace SearchBench

#include <QFile>
#include <optional>

#include "store/search/tsSearchTextReq.h"

namespace SearchBench {

// Gives a body's text as the search panel's converters would, read as UTF-8
// from the temporary file the engine wrote (the bench's bodies hold plain
// text).
class TFileTextConverter : public IDocTextConverter {
public:
    std::optional<QString> DocFileToText(const QString& AFileName, TDocTextKind) override
    {
        QFile file(AFileName);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return QString::fromUtf8(file.readAll());
    }
};

}  // namespace SearchBench
