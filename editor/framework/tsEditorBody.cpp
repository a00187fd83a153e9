/*
 * Decides which table columns may own a stored blob and writes document bodies. Owner strings take
 * the form "table.id.column". CheckOwner requires exactly three dot-separated parts, an integer
 * middle part, and a table and column pair from one of two allow-lists, compared without regard to
 * case. StoreBodyBlob writes a body through TbwBlobWriter and stamps owner and kind only on new
 * blobs; the Assign functions check an owner before setting it on an existing blob.
 */
#include "editor/framework/tsEditorBody.h"

#include <QStringList>

#include "common/base/bwExc.h"
#include "common/base/bwFormat.h"
#include "common/blob/bwBlobRW.h"
#include "common/sqlite/bwSQLite3.h"

namespace {

struct TOwnerColumn {
    const char* Table;
    const char* Column;
};

// A sheet's document is always a node body.
constexpr TOwnerColumn BodyOwnerColumns[] = {
    {"TB_KENNODE", "FN_NODEDATA"},
};

constexpr TOwnerColumn RichFieldOwnerColumns[] = {
    {"TB_KENNODE", "FN_KEYWORD"},
    {"TB_KENNODE", "FN_DIGEST"},
    {"TB_KENUSAGE", "FN_POSTIL"},
    {"TB_DBSMRY", "FN_BRIEF"},
    {"TB_DBSMRY", "FN_RELNOTE"},
};

template <std::size_t N>
bool InList(const TOwnerColumn (&AList)[N], const QString& ATable, const QString& AColumn)
{
    for (const TOwnerColumn& c : AList)
        if (ATable.compare(QLatin1String(c.Table), Qt::CaseInsensitive) == 0 &&
            AColumn.compare(QLatin1String(c.Column), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

void CheckOwner(const QString& AOwner, bool (*AAllowed)(const QString&, const QString&))
{
    // Example: "TB_KENNODE.42.FN_NODEDATA" passes the body check, while "TB_KENNODE.x.FN_NODEDATA"
    // (non-integer id) and "a.b.c.d" (four parts) are refused through Verify.
    const QStringList parts = AOwner.split(u'.');
    bool ok = parts.size() == 3;
    if (ok)
        parts.at(1).toLongLong(&ok);
    Verify(ok && AAllowed(parts.at(0), parts.at(2)), QStringLiteral("Owner string refused: %s"), {AOwner});
}

} // namespace

bool IsBodyOwnerColumn(const QString& ATable, const QString& AColumn)
{
    return InList(BodyOwnerColumns, ATable, AColumn);
}

bool IsRichFieldOwnerColumn(const QString& ATable, const QString& AColumn)
{
    return InList(RichFieldOwnerColumns, ATable, AColumn);
}

void CheckBodyOwner(const QString& AOwner)
{
    CheckOwner(AOwner, &IsBodyOwnerColumn);
}

void CheckRichFieldOwner(const QString& AOwner)
{
    CheckOwner(AOwner, &IsRichFieldOwnerColumn);
}

qint32 OwnerStrNodeId(const QString& AOwner)
{
    // Takes the text between the first and second dot: "TB_KENNODE.42.FN_NODEDATA" gives 42. With
    // fewer than two dots the text is empty, fails conversion and throws EConvertError. Table and
    // column are not checked here.
    const qsizetype first = AOwner.indexOf(u'.');
    const qsizetype second = first < 0 ? -1 : AOwner.indexOf(u'.', first + 1);
    const QString text = second < 0 ? QString() : AOwner.mid(first + 1, second - first - 1);
    bool ok = false;
    const qint32 id = text.toInt(&ok);
    if (!ok)
        throw EConvertError(bwFormat(QStringLiteral("'%s' is not a valid integer value"), {text}));
    return id;
}

qint64 StoreBodyBlob(TSQLDatabase& ADB, qint64 ABlobId, const QString& AOwner, TPackMode APackMode,
                     const std::function<void(TbwBlobWriter&)>& AWriteContent,
                     const std::function<void(TbwBlobWriter&)>& APack)
{
    // A new body (id 0) needs an owner; owner and kind are set only when the blob is created, so
    // an existing blob keeps its own.
    Verify(ABlobId != 0 || !AOwner.isEmpty(), QStringLiteral("A new document body needs an owner"));
    TbwBlobWriter writer(&ADB, ABlobId, APackMode);
    if (ABlobId == 0) {
        writer.OptField().FC_OWNER = AOwner;
        writer.OptField().FN_BDT = int(bdtKenNode);
    }
    AWriteContent(writer);
    // APack is optional and runs after the content, before the blob is closed; the returned id is
    // the writer's after closing.
    if (APack)
        APack(writer);
    writer.CloseBlob();
    return writer.BlobId();
}

bool AssignBodyOwner(TSQLDatabase& ADB, const QString& AOwner, qint64 ABlobId)
{
    CheckBodyOwner(AOwner);
    return TSQLDataBaseHelper::SetOwnerField(ADB, AOwner, ABlobId);
}

bool AssignRichFieldOwner(TSQLDatabase& ADB, const QString& AOwner, qint64 ABlobId)
{
    CheckRichFieldOwner(AOwner);
    return TSQLDataBaseHelper::SetOwnerField(ADB, AOwner, ABlobId);
}
