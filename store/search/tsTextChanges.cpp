/*
 * Reads the change journal (TB_ALTVER) between two version numbers and turns its rows into the
 * sorted set of nodes whose search texts may be out of date. Each journal row names a table and a
 * row id in FC_OWNER as "TABLE.id". Node rows map to their node directly. Blob rows are traced to
 * the node that owns or refers to them, and notebase usage and postil rows to their node within
 * the given base GUID. Whenever the journal cannot be relied on (too many rows, gaps in the
 * version numbers, a deleted usage row), the result is empty and the caller has to do without it.
 */
#include "tsTextChanges.h"

#include <QStringList>
#include <QStringView>
#include <algorithm>
#include <set>

#include "common/blob/bwBlobTypes.h"
#include "common/sqlite/bwSQLite3.h"

namespace {

// One journal row: the table before the first dot of FC_OWNER, the row id after it, and whether
// FC_REMARK is "D".
struct TJournalRow {
    QString Table;
    qint64 RowId = 0;
    bool Deleted = false;
};

// The journal rows after AFrom up to ATo; false when there are more than
// AMax or some are missing.
bool readJournal(TSQLDatabase& ADB, qint64 AFrom, qint64 ATo, qint64 AMax, std::vector<TJournalRow>& ARows)
{
    // An empty or reversed range is complete with no rows.
    if (ATo <= AFrom)
        return true;
    // Checked before any query, so a wide range costs no read.
    if (ATo - AFrom > AMax)
        return false;
    qint64 count = 0;
    TSQLDataBaseHelper::IterData(
        ADB, QStringLiteral("select FC_OWNER, FC_REMARK from TB_ALTVER where FN_ALTVER > ? and FN_ALTVER <= ?"),
        [&](TSQLRequest& R, bool&) {
            ++count;
            const QString owner = R.ColumnText(0);
            const qsizetype dot = owner.indexOf(QLatin1Char('.'));
            bool ok = false;
            // Everything after the first dot must parse as a number: "TB_BLOB.7" gives table
            // TB_BLOB, id 7. An owner with no dot, a leading dot or a non-numeric tail is counted
            // but not kept.
            const qint64 id = dot > 0 ? QStringView(owner).sliced(dot + 1).toLongLong(&ok) : 0;
            if (ok)
                ARows.push_back({owner.left(dot), id, R.ColumnText(1) == QLatin1String("D")});
        },
        {AFrom, ATo});
    // Version numbers are dense, so each one in (AFrom, ATo] has exactly one row: from 10 to 15
    // expects 5 rows, and fewer means rows were purged.
    return count == ATo - AFrom;
}

// The node whose body, keyword or digest the blob ABlobId is, when its owner
// names that node and the node refers to it; 0 otherwise.
qint32 ownerNodeOf(TSQLDatabase& ADB, qint64 ABlobId, const QString& AOwner)
{
    // The expected owner is "TB_KENNODE.<node>.<column>": "TB_KENNODE.42.FN_DIGEST" gives node 42
    // and column FN_DIGEST.
    const QStringList parts = AOwner.split(QLatin1Char('.'));
    if (parts.size() != 3 || parts[0] != QLatin1String("TB_KENNODE"))
        return 0;
    bool ok = false;
    const qint32 node = parts[1].toInt(&ok);
    // The only node columns that hold a text blob.
    static const char* const columns[] = {"FN_NODEDATA", "FN_KEYWORD", "FN_DIGEST"};
    const auto column = std::find_if(std::begin(columns), std::end(columns),
                                     [&](const char* AName) { return parts[2] == QLatin1String(AName); });
    if (!ok || column == std::end(columns))
        return 0;
    // The column name fills %s. The owner string alone is not enough: the node row must still
    // refer to this blob, or 0 is returned and the blob counts as unresolved.
    return TSQLDataBaseHelper::Exists(ADB, QStringLiteral("select 1 from TB_KENNODE where FN_NODEID=? and %s=?"),
                                      {QString::fromLatin1(*column)}, {node, ABlobId}) > 0
               ? node
               : 0;
}

}  // namespace

// Nodes is sorted, so a binary search finds any node named by the journal. Without blob deletions
// that list is the whole answer. With them, the node's attachment version as it is now is compared
// with the stored one. A node absent from AttVers has 0 now, so a record still holding a nonzero
// version reports a change.
bool TTextChanges::MayHaveChanged(qint32 ANodeId, qint64 AStoredAttVer) const
{
    if (std::binary_search(Nodes.begin(), Nodes.end(), ANodeId))
        return true;
    if (!AttachmentsDeleted)
        return false;
    // AttVers is sorted by node id, because its query orders by FN_INT1.
    const auto it = std::lower_bound(AttVers.begin(), AttVers.end(), ANodeId,
                                     [](const auto& A, qint32 AId) { return A.first < AId; });
    const qint64 now = it != AttVers.end() && it->first == ANodeId ? it->second : 0;
    return now != AStoredAttVer;
}

std::optional<TTextChanges> ReadTextChanges(TSQLDatabase& ABase, const QString& AGuid, qint64 AFromMainAV,
                                            qint64 AToMainAV, TSQLDatabase* ANotebase, qint64 AFromTnbAV,
                                            qint64 AToTnbAV, qint64 AMaxRows)
{
    using namespace TSQLDataBaseHelper;
    // With one database, a single journal read spans both ranges, widened to their union: main
    // 10..20 and notebase 15..30 read 10..30. The same rows then serve both passes.
    const bool sameBase = ANotebase == &ABase;
    std::vector<TJournalRow> mainRows, usageRows;
    if (sameBase) {
        if (!readJournal(ABase, std::min(AFromMainAV, AFromTnbAV), std::max(AToMainAV, AToTnbAV), AMaxRows, mainRows))
            return std::nullopt;
        usageRows = mainRows;
    } else if (!readJournal(ABase, AFromMainAV, AToMainAV, AMaxRows, mainRows) ||
               (ANotebase && !readJournal(*ANotebase, AFromTnbAV, AToTnbAV, AMaxRows, usageRows))) {
        return std::nullopt;
    }

    TTextChanges out;
    // Sets remove duplicates, and keep node ids sorted for MayHaveChanged.
    std::set<qint32> nodes;
    std::set<qint64> blobs, unresolved;
    // A deleted blob only raises the flag, since its owner can no longer be looked up; other blob
    // rows are resolved below.
    for (const TJournalRow& row : mainRows) {
        // A deleted node's record goes when it is next asked for.
        if (row.Table == QLatin1String("TB_KENNODE"))
            nodes.insert(qint32(row.RowId));
        else if (row.Table == QLatin1String("TB_BLOB") && row.Deleted)
            out.AttachmentsDeleted = true;
        else if (row.Table == QLatin1String("TB_BLOB"))
            blobs.insert(row.RowId);
    }
    // Each changed blob is looked up once to learn its kind and owner.
    for (qint64 blob : blobs) {
        TSQLRequest req;
        ABase.Check(req.Prepare(ABase, QStringLiteral("select FN_BDT, FN_INT1, FC_OWNER from TB_BLOB where FN_BLOBID=?")));
        if (TSQLRequestHelper::ReExec(req, {blob}) != SQLITE_ROW_RESULT)
            continue;  // deleted since: its deletion is in the journal too
        const qint64 kind = req.ColumnInt64(0);
        // An attachment names its node in FN_INT1.
        if (kind == bdtNodeAtt) {
            if (!req.ColumnIsNull(1))
                nodes.insert(qint32(req.ColumnInt64(1)));
        } else if (kind < bdtIcon || kind > bdtGridLayout) {  // icons and layouts are never a node's text
            // The owner string is tried first; blobs it cannot place wait for the full pass below.
            if (const qint32 node = ownerNodeOf(ABase, blob, req.ColumnText(2)))
                nodes.insert(node);
            else
                unresolved.insert(blob);
        }
    }
    // The pass over every node row runs only when at least one blob is unresolved.
    if (!unresolved.empty()) {
        // Blobs whose owner does not say: every node that refers to one.
        IterData(ABase, QStringLiteral("select FN_NODEID, FN_NODEDATA, FN_KEYWORD, FN_DIGEST from TB_KENNODE"),
                 [&](TSQLRequest& R, bool&) {
                     // Columns 1 to 3 are the body, keyword and digest blob ids.
                     for (int col = 1; col <= 3; ++col)
                         if (!R.ColumnIsNull(col) && unresolved.count(R.ColumnInt64(col)))
                             nodes.insert(qint32(R.ColumnInt64(0)));
                 });
    }
    // Every node's current attachment version is snapshotted, combined the same way as a record's,
    // in node order.
    if (out.AttachmentsDeleted) {
        IterData(ABase,
                 QStringLiteral("select FN_INT1, max(FN_ALTVER), count(*) from TB_BLOB where FN_BDT = ? and FN_INT1 "
                                "is not null group by FN_INT1 order by FN_INT1"),
                 [&](TSQLRequest& R, bool&) {
                     out.AttVers.emplace_back(qint32(R.ColumnInt64(0)),
                                              AttachmentVersion(R.ColumnInt64(1), R.ColumnInt64(2)));
                 },
                 {int(bdtNodeAtt)});
    }

    // Usage rows and postils are considered only when a notebase is given.
    if (ANotebase) {
        std::set<qint64> usages, postils;
        for (const TJournalRow& row : usageRows) {
            if (row.Table == QLatin1String("TB_KENUSAGE")) {
                // Whose usage row it was the journal no longer tells.
                if (row.Deleted)
                    return std::nullopt;
                usages.insert(row.RowId);
            } else if (row.Table == QLatin1String("TB_BLOB") && !row.Deleted) {
                // Any new or changed notebase blob may be a postil; its node is found by the pass
                // below.
                postils.insert(row.RowId);
            }
        }
        for (qint64 usage : usages) {
            const QVariant owner = QueryValue(
                *ANotebase, QStringLiteral("select FG_DBGUID, FN_NODEID from TB_KENUSAGE where FN_USAGEID=?"), {},
                {usage}, false);
            const QVariantList row = owner.toList();
            // Only usage rows of this base count; the GUID is compared case-insensitively.
            if (row.size() == 2 && row[0].toString().compare(AGuid, Qt::CaseInsensitive) == 0)
                nodes.insert(row[1].toInt());
        }
        // A single pass over this base's usage rows that carry a postil maps postil blobs to their
        // nodes.
        if (!postils.empty()) {
            IterData(*ANotebase,
                     QStringLiteral("select FN_NODEID, FN_POSTIL from TB_KENUSAGE where FG_DBGUID=? and FN_POSTIL is "
                                    "not null"),
                     [&](TSQLRequest& R, bool&) {
                         if (postils.count(R.ColumnInt64(1)))
                             nodes.insert(qint32(R.ColumnInt64(0)));
                     },
                     {AGuid});
        }
    }
    // Copied from the set, so the list is sorted and free of duplicates, as MayHaveChanged needs.
    out.Nodes.assign(nodes.begin(), nodes.end());
    return out;
}

// Only node rows are kept, in journal order, duplicates included.
std::optional<std::vector<qint32>> ReadNodeJournal(TSQLDatabase& ABase, qint64 AFrom, qint64 ATo, qint64 AMaxRows)
{
    std::vector<TJournalRow> rows;
    if (!readJournal(ABase, AFrom, ATo, AMaxRows, rows))
        return std::nullopt;
    std::vector<qint32> nodes;
    for (const TJournalRow& row : rows)
        if (row.Table == QLatin1String("TB_KENNODE"))
            nodes.push_back(qint32(row.RowId));
    return nodes;
}
