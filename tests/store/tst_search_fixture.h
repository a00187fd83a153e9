#pragma once
// A notebase and a kenbase made from their templates, a common-resources
// database unpacked from the built-in copy, read-only connections as the
// search engine opens them, and a text requester double that answers every
// document it is asked for (web archives; rich text is read on the search
// thread) with its stored bytes (UTF-8) and counts the requests.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QCoreApplication>
#include <QFile>
#include <QHash>
#include <QMutex>
#include <QTemporaryDir>
#include <memory>

#include "common/app/bwAppContext.h"
#include "common/blob/bwBlobRW.h"
#include "common/codec/AbLZMA.h"
#include "common/doc/bwRvContainer.h"
#include "common/sqlite/bwSQLite3.h"
#include "store/schema/tsBaseTemplate.h"
#include "store/search/tsDocBaseText.h"
#include "store/search/tsSearchTextReq.h"
#include "support/TestSupport.h"

using namespace TSQLDataBaseHelper;

inline constexpr const char* SearchNbGuid = "{6C1A0F4E-2B3D-4E5F-8A9B-0C1D2E3F4A5B}";
inline constexpr const char* SearchKbGuid = "{7D2B1A5F-3C4E-4F6A-9B0C-1D2E3F4A5B6C}";

// Answers each request with the file's bytes, unless the file's text is
// listed as failing; counts the requests.
class TTextRequesterDouble : public ISearchTextRequester {
public:
    bool NeedMhtText(int, const QString& AFileName, qint64, QString& AText) override
    {
        const QString text = QString::fromUtf8(ReadWholeFile(AFileName));
        QMutexLocker lock(&FLock);
        ++Requests;
        Files.append(AFileName);
        if (Failing.contains(text))
            return false;
        AText = text;
        return true;
    }
    QMutex FLock;
    int Requests = 0;
    QStringList Files;
    QStringList Failing;
};

// A read-only connection as the engine opens one.
inline std::unique_ptr<TSQLDatabase> OpenEngineConn(const QString& AFileName)
{
    return std::make_unique<TSQLDatabase>(AFileName, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, QString());
}

class SearchFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ComResFile = Dir.filePath("TsComRes.db3");
        BwzResToFile(QStringLiteral("TsComRes"), ComResFile);
        ComRes = std::make_unique<TSQLDatabase>(ComResFile);
        AppContext::SetComResDB(ComRes.get());
        NbFile = MakeBase(TBaseTemplate::Notebase, "nb.tnb", SearchNbGuid);
        KbFile = MakeBase(TBaseTemplate::Kenbase, "kb.tkb", SearchKbGuid);
        Nb = std::make_unique<TSQLDatabase>(NbFile);
        Kb = std::make_unique<TSQLDatabase>(KbFile);
        NbRO = OpenEngineConn(NbFile);
        KbRO = OpenEngineConn(KbFile);
        Requester = std::make_shared<TTextRequesterDouble>();
        Res4FullSrch(NbRO.get(), Requester);
    }
    void TearDown() override
    {
        Res4FullSrch(nullptr, std::shared_ptr<ISearchTextRequester>());
        AppContext::SetComResDB(nullptr);
    }

    QString MakeBase(TBaseTemplate AKind, const QString& AName, const QString& AGuid)
    {
        const QString file = Dir.filePath(AName);
        CreateBaseFromTemplate(AKind, file);
        TSQLDatabase db(file);
        InsertRec(db, "TB_DBSMRY", "FN_DBSID;FG_DBGUID;FC_NAME;FG_AUTHGUID;FN_KBOWNER",
                  {1, AGuid, AName, "{00000000-0000-0000-0000-000000000001}",
                   AKind == TBaseTemplate::Notebase ? 4 : 2});
        return file;
    }

    // A node under AParent; its body a blob holding ABody (none when empty):
    // a rich-text container for rich text, the text's UTF-8 bytes otherwise.
    static qint32 AddNode(TSQLDatabase& ADB, qint32 AParent, const QString& ATitle, const QString& ABody = QString(),
                          int AType = 1, int AIcon = 0)
    {
        const auto id = static_cast<qint32>(InsertRec(ADB, "TB_KENNODE", "FN_PNODEID;FC_TITLE;FN_NODETYPE;FN_ICONINDEX",
                                                      {AParent, ATitle, AType, AIcon}));
        if (!ABody.isEmpty())
            SetBody(ADB, id, ABody, AType);
        return id;
    }
    static QByteArray RichText(const QString& AText)
    {
        TRvContainer doc;
        doc.PlainText = AText;
        doc.Html = AText.toHtmlEscaped();
        return RvContainerToBytes(doc);
    }
    static qint64 WriteTextBlob(TSQLDatabase& ADB, const QString& AText, const QString& AOwner, qint64 ABlobId = 0,
                                bool ARichText = true)
    {
        TbwBlobWriter writer(&ADB, ABlobId, pkmDeflate);
        const QByteArray bytes = ARichText ? RichText(AText) : AText.toUtf8();
        writer.Write(bytes.constData(), bytes.size());
        writer.OptField().FN_BDT = 1;
        writer.OptField().FC_OWNER = AOwner;
        writer.CloseBlob();
        return writer.BlobId();
    }
    // AType: the body's kind; anything but rich text (1) stores the text's
    // UTF-8 bytes.
    static void SetBody(TSQLDatabase& ADB, qint32 ANode, const QString& AText, int AType = 1)
    {
        const QVariant old = QueryValue(ADB, "select FN_NODEDATA from TB_KENNODE where FN_NODEID=?", {}, {ANode});
        const qint64 blob = WriteTextBlob(ADB, AText, QString("TB_KENNODE.%1.FN_NODEDATA").arg(ANode),
                                          SqlIsNull(old) ? 0 : old.toLongLong(), AType == 1);
        ExecSql(ADB, "update TB_KENNODE set FN_NODEDATA=? where FN_NODEID=? and FN_NODEDATA is not ?", {},
                {blob, ANode, blob});
    }
    static qint64 AddAttachment(TSQLDatabase& ADB, qint32 ANode, const QString& AName)
    {
        return InsertRec(ADB, "TB_BLOB", "FG_BLOBGID;FC_OWNER;FN_BDT;FN_INT1;FC_ORIGNAME;FN_ORIGSIZE",
                         {QUuid::createUuid().toString().toUpper(), QString("TB_KENNODE.%1").arg(ANode), 10, ANode,
                          AName, 0});
    }
    // Tags of a node of the kenbase in the notebase's usage row.
    void SetTags(qint32 ANode, const QString& ANames)
    {
        const QString ids = TagNamesToIds(*Nb, ANames, true);
        if (!UpdateUsage(ANode, "FC_KENTAG", ids))
            InsertRec(*Nb, "TB_KENUSAGE", "FG_DBGUID;FN_NODEID;FC_KENTAG", {SearchKbGuid, ANode, ids});
    }
    void SetPostil(qint32 ANode, const QString& AText)
    {
        PrepUsage(ANode);
        const QVariant old = QueryValue(*Nb, "select FN_POSTIL from TB_KENUSAGE where FG_DBGUID=? and FN_NODEID=?", {},
                                        {SearchKbGuid, ANode});
        const qint64 blob = WriteTextBlob(*Nb, AText, "", SqlIsNull(old) ? 0 : old.toLongLong());
        if (blob != old.toLongLong())
            UpdateUsage(ANode, "FN_POSTIL", blob);
    }
    void PrepUsage(qint32 ANode)
    {
        if (!Exists(*Nb, "select 1 from TB_KENUSAGE where FG_DBGUID=? and FN_NODEID=?", {}, {SearchKbGuid, ANode}))
            InsertRec(*Nb, "TB_KENUSAGE", "FG_DBGUID;FN_NODEID", {SearchKbGuid, ANode});
    }
    bool UpdateUsage(qint32 ANode, const QString& AField, const QVariant& AValue)
    {
        ExecSql(*Nb, QString("update TB_KENUSAGE set %1=? where FG_DBGUID=? and FN_NODEID=?").arg(AField), {},
                {AValue, SearchKbGuid, ANode});
        return Nb->LastChangeCount() > 0;
    }

    // The cache of the kenbase over its read-only connection.
    std::unique_ptr<TDocBaseText> KbText() { return std::make_unique<TDocBaseText>(KbRO.get()); }
    // Saves and frees a cache on the test's connections.
    void Close(std::unique_ptr<TDocBaseText>& AText, TSQLDatabase* ABase)
    {
        AText->SaveAndClose(*ComRes, ABase);
        AText.reset();
    }

    QTemporaryDir Dir;
    TTempHome Home;
    QString ComResFile, NbFile, KbFile;
    std::unique_ptr<TSQLDatabase> ComRes, Nb, Kb, NbRO, KbRO;
    std::shared_ptr<TTextRequesterDouble> Requester;
};

// Counts the statements a connection runs, and the rows they hand out.
class TStmtCounter {
public:
    explicit TStmtCounter(TSQLDatabase& ADB) : FDB(ADB)
    {
        sqlite3_trace_v2(FDB.Handle(), SQLITE_TRACE_STMT | SQLITE_TRACE_ROW, &TStmtCounter::Trace, this);
    }
    ~TStmtCounter() { sqlite3_trace_v2(FDB.Handle(), 0, nullptr, nullptr); }
    int Count = 0;
    int Rows = 0;

private:
    static int Trace(unsigned AKind, void* ACtx, void*, void* AText)
    {
        auto* self = static_cast<TStmtCounter*>(ACtx);
        if (AKind == SQLITE_TRACE_ROW) {
            ++self->Rows;
            return 0;
        }
        // Statements of triggers report themselves as comments; a read
        // transaction's begin and end read nothing.
        const QByteArray text(static_cast<const char*>(AText));
        if (!text.startsWith("--") && !text.startsWith("BEGIN") && !text.startsWith("COMMIT"))
            ++self->Count;
        return 0;
    }
    TSQLDatabase& FDB;
};
