// The tree a search walks: read whole from a base, kept between commands and
// patched by the change journal, or walked from a subtree's root.

#include <QStringDecoder>
#include <algorithm>
#include <functional>
#include <memory>
#include <sqlite3.h>

#include "common/sqlite/bwSQLite3.h"
#include "store/search/tsSearchEngineParts.h"

using namespace SearchEngineParts;

namespace {

// The subtree queries. Each node is listed once (UNION), so a damaged base
// whose parent ids form a cycle still ends. SQLite walks them breadth first,
// siblings in the order of IX_KENNODE_POS; ReadWholeTree keeps that order.
const char* const TreeSeedRoot = "FN_NODEID=?";
const char* const TreeSeedTop = "FN_PNODEID=? and FN_NODEID<>-95";

QString treeSql(int AQuery, bool ATop)
{
    const QString seed = QString::fromLatin1(ATop ? TreeSeedTop : TreeSeedRoot);
    switch (AQuery) {
    case 1:  // dates
        return QStringLiteral(
                   "WITH RECURSIVE TB_KENTREE(FN_NODEID,FN_PNODEID,FC_TITLE,FN_NODETYPE,FG_REFDBGUID,FN_ICONINDEX,"
                   "FD_CREATION,FD_UPDATION,FD_UPDATION_BD,FD_UPDATION_DG,FD_UPDATION_KW) AS ("
                   " SELECT FN_NODEID,FN_PNODEID,FC_TITLE,FN_NODETYPE,FG_REFDBGUID,FN_ICONINDEX,"
                   " FD_CREATION,FD_UPDATION,FD_UPDATION_BD,FD_UPDATION_DG,FD_UPDATION_KW FROM VW_KENNODE_CU where %1"
                   " UNION"
                   " SELECT kn.FN_NODEID,kn.FN_PNODEID,kn.FC_TITLE,kn.FN_NODETYPE,kn.FG_REFDBGUID,kn.FN_ICONINDEX,"
                   " kn.FD_CREATION,kn.FD_UPDATION,kn.FD_UPDATION_BD,kn.FD_UPDATION_DG,kn.FD_UPDATION_KW"
                   " FROM VW_KENNODE_CU kn inner join TB_KENTREE f on kn.FN_PNODEID=f.FN_NODEID)"
                   " SELECT FN_NODEID,FN_PNODEID,FC_TITLE,FN_NODETYPE,FG_REFDBGUID,FN_ICONINDEX,"
                   " FD_CREATION,FD_UPDATION,FD_UPDATION_BD,FD_UPDATION_DG,FD_UPDATION_KW FROM TB_KENTREE")
            .arg(seed);
    case 2:  // attachments
        return QStringLiteral(
                   "WITH RECURSIVE TB_KENTREE(FN_NODEID,FN_PNODEID,FC_TITLE,FN_NODETYPE,FG_REFDBGUID,FN_ICONINDEX,"
                   "FN_BLOBCNT) AS ("
                   " SELECT FN_NODEID,FN_PNODEID,FC_TITLE,FN_NODETYPE,FG_REFDBGUID,FN_ICONINDEX,"
                   " case when exists (select null from TB_BLOB b where b.FC_OWNER='TB_KENNODE.' || k.FN_NODEID)"
                   " then 1 else 0 end FN_BLOBCNT FROM TB_KENNODE k where %1"
                   " UNION"
                   " SELECT kn.FN_NODEID,kn.FN_PNODEID,kn.FC_TITLE,kn.FN_NODETYPE,kn.FG_REFDBGUID,kn.FN_ICONINDEX,"
                   " case when exists (select null from TB_BLOB b2 where b2.FC_OWNER='TB_KENNODE.' || kn.FN_NODEID)"
                   " then 1 else 0 end FN_BLOBCNT FROM TB_KENNODE kn, TB_KENTREE t WHERE kn.FN_PNODEID=t.FN_NODEID)"
                   " SELECT FN_NODEID,FN_PNODEID,FC_TITLE,FN_NODETYPE,FG_REFDBGUID,FN_ICONINDEX,FN_BLOBCNT"
                   " FROM TB_KENTREE")
            .arg(seed);
    default:
        return QStringLiteral(
                   "WITH RECURSIVE TB_KENTREE(FN_NODEID,FN_PNODEID,FC_TITLE,FN_NODETYPE,FG_REFDBGUID,FN_ICONINDEX) AS ("
                   " SELECT FN_NODEID,FN_PNODEID,FC_TITLE,FN_NODETYPE,FG_REFDBGUID,FN_ICONINDEX FROM TB_KENNODE"
                   " where %1"
                   " UNION"
                   " SELECT kn.FN_NODEID,kn.FN_PNODEID,kn.FC_TITLE,kn.FN_NODETYPE,kn.FG_REFDBGUID,kn.FN_ICONINDEX"
                   " FROM TB_KENNODE kn, TB_KENTREE f WHERE kn.FN_PNODEID=f.FN_NODEID)"
                   " SELECT FN_NODEID,FN_PNODEID,FC_TITLE,FN_NODETYPE,FG_REFDBGUID,FN_ICONINDEX FROM TB_KENTREE")
            .arg(seed);
    }
}

constexpr qint64 RecycleBinId = -95;

std::function<void()>& wholeTreeHook()
{
    static std::function<void()> hook;
    return hook;
}

}  // namespace

// Whole-base scans -----------------------------------------------------------------------

std::vector<TTreeRow> ReadWholeTree(TSQLDatabase& ADB, std::vector<TTreePlace>* APlaces)
{
    // A flat read costs a fraction of the recursive query, whose UNION keeps a
    // temporary b-tree of every row it has visited. The rows are read in the
    // order they are stored and put in sibling order here: read through the
    // position index, each row was a look-up of its own, four times as long
    // (most of the first full-text search of a session). Every list is sized
    // once and nothing is allocated per node: in a new session each block
    // grown or made is memory the system must first hand over, and that was
    // most of the read. The titles are no exception: a million of them made
    // one by one grew the thread's heap a page at a time, each step a call
    // that waits for every other thread touching new memory (the decoders of
    // the stored bags), and that held the first search up for seconds.
    const auto count = size_t(std::max<qint64>(0, ADB.ExecuteInt64(QStringLiteral("select count(*) from TB_KENNODE"))));
    TSQLRequest req;
    ADB.Check(req.Prepare(ADB, QStringLiteral("select FN_NODEID,FN_PNODEID,FC_TITLE,FN_NODETYPE,FG_REFDBGUID,"
                                              "FN_ICONINDEX,FN_SIBORD from TB_KENNODE")));
    struct TPos {
        qint64 Parent;
        bool HasSibOrd;  // SQL's order puts NULL first
        qint64 SibOrd;
        qint32 NodeId;
        size_t Row;
        auto operator<=>(const TPos&) const = default;
    };
    std::vector<TTreeRow> stored;
    std::vector<TPos> positions;
    // Each row's title as read: where its UTF-8 bytes lie in titleBytes.
    std::vector<std::pair<qsizetype, qsizetype>> titleAt;
    QByteArray titleBytes;
    stored.reserve(count);
    positions.reserve(count);
    titleAt.reserve(count);
    while (req.Step() == SQLITE_ROW_RESULT) {
        const auto nodeId = static_cast<qint32>(req.ColumnInt64(0));
        positions.push_back({req.ColumnInt64(1), !req.ColumnIsNull(6), req.ColumnInt64(6), nodeId,
                             stored.size()});
        const auto* title = reinterpret_cast<const char*>(sqlite3_column_text(req.Handle(), 2));
        const int titleSize = sqlite3_column_bytes(req.Handle(), 2);
        titleAt.emplace_back(titleBytes.size(), titleSize);
        titleBytes.append(title, titleSize);
        stored.push_back({nodeId, QString(), static_cast<qint32>(req.ColumnInt64(3)), req.ColumnText(4),
                          static_cast<qint32>(req.ColumnInt64(5))});
    }
    std::sort(positions.begin(), positions.end());
    // Each parent's children lie together in sibling order: one run each.
    struct TRun {
        qint64 Parent;
        size_t First;
        size_t End;
    };
    std::vector<TRun> runs;
    for (size_t i = 0; i < positions.size(); ++i) {
        if (runs.empty() || runs.back().Parent != positions[i].Parent)
            runs.push_back({positions[i].Parent, i, i});
        runs.back().End = i + 1;
    }
    // Breadth first; the order list doubles as the queue. A node is listed
    // once, however its parent ids loop.
    std::vector<size_t> order;
    order.reserve(positions.size());
    std::vector<char> listed(positions.size(), 0);
    auto enqueueChildren = [&](qint64 AParent, bool ATop) {
        const auto run = std::lower_bound(runs.begin(), runs.end(), AParent,
                                          [](const TRun& ARun, qint64 AId) { return ARun.Parent < AId; });
        if (run == runs.end() || run->Parent != AParent)
            return;
        for (size_t i = run->First; i < run->End; ++i) {
            if ((ATop && positions[i].NodeId == RecycleBinId) || listed[i])
                continue;
            listed[i] = 1;
            order.push_back(i);
        }
    };
    enqueueChildren(0, true);
    for (size_t head = 0; head < order.size(); ++head)
        enqueueChildren(positions[order[head]].NodeId, false);
    // The titles lie one after the other in the walk's order, in one block
    // that each row's title shares: every search reads each title it posts,
    // and read in the order of the ids they missed the cache one by one.
    // Each ends in a NUL, as a string of its own would.
    QString titles(titleBytes.size() + qsizetype(order.size()), Qt::Uninitialized);
    QChar* out = titles.data();
    QStringDecoder utf8(QStringDecoder::Utf8,
                        QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    std::vector<TTreeRow> result;
    result.reserve(order.size());
    for (size_t i : order) {
        TTreeRow& row = stored[positions[i].Row];
        const auto [at, size] = titleAt[positions[i].Row];
        QChar* const start = out;
        out = utf8.appendToBuffer(out, QByteArrayView(titleBytes.constData() + at, size));
        const auto length = qsizetype(out - start);
        QString title(start, 0);
        if (length > 0) {
            *out++ = QChar(u'\0');
            QString::DataPointer shared = titles.data_ptr();
            shared.ptr = reinterpret_cast<char16_t*>(start);
            shared.size = length;
            title = QString(std::move(shared));
        }
        result.push_back({row.NodeId, std::move(title), row.NodeType, std::move(row.RefDbGuid), row.IconIndex});
    }
    if (APlaces) {
        APlaces->clear();
        APlaces->reserve(order.size());
        for (size_t k = 0; k < order.size(); ++k) {
            const TPos& pos = positions[order[k]];
            APlaces->push_back({pos.NodeId, pos.Parent, pos.HasSibOrd, pos.SibOrd, k});
        }
        std::sort(APlaces->begin(), APlaces->end(),
                  [](const TTreePlace& A, const TTreePlace& B) { return A.NodeId < B.NodeId; });
    }
    return result;
}

std::vector<TTreeRow> ReadTopLevel(TSQLDatabase& ADB)
{
    TSQLRequest req;
    ADB.Check(req.Prepare(ADB, QStringLiteral("select FN_NODEID,FC_TITLE,FN_NODETYPE,FG_REFDBGUID,FN_ICONINDEX "
                                              "from TB_KENNODE where FN_PNODEID=0 and FN_NODEID<>?"
                                              " order by FN_SIBORD, FN_NODEID")));
    req.BindInt64(1, RecycleBinId);
    std::vector<TTreeRow> rows;
    while (req.Step() == SQLITE_ROW_RESULT)
        rows.push_back({static_cast<qint32>(req.ColumnInt64(0)), req.ColumnText(1),
                        static_cast<qint32>(req.ColumnInt64(2)), req.ColumnText(3),
                        static_cast<qint32>(req.ColumnInt64(4))});
    return rows;
}

void TSearchEngine::SetWholeTreeHook(std::function<void()> AHook)
{
    wholeTreeHook() = std::move(AHook);
}

bool TSearchEngine::ScanTree(TSQLDatabase& ADB, TTreeQuery AQuery, qint32 ARootId, const TRowFunc& ARow,
                             const std::function<bool()>& AHandOver)
{
    if (AQuery == tqPlain && ARootId == 0) {
        // Held here: a descent into an anchored base may read its tree anew.
        TTreeRows rows = CurrentWholeTree(ADB);
        // Reading a large tree takes seconds. Its top level leads the walk
        // and is read at once through the position index, so the walk starts
        // (and the first hits show) before the rest is read. The base may
        // change between the two reads: then the walk goes on over the whole
        // tree, leaving out the nodes it has been to.
        std::vector<qint32> walked;
        if (!rows) {
            for (const TTreeRow& row : ReadTopLevel(ADB)) {
                walked.push_back(row.NodeId);
                if (!ARow(row, nullptr))
                    return false;
            }
            // What was found so far shows while the rest is read.
            if (AHandOver && !AHandOver())
                return false;
            FlushHits();
            rows = WholeTree(ADB);
        }
        const bool leads = walked.size() <= rows->size() &&
                           std::equal(walked.begin(), walked.end(), rows->begin(),
                                      [](qint32 AId, const TTreeRow& ARow) { return AId == ARow.NodeId; });
        std::sort(walked.begin(), walked.end());
        for (size_t i = leads ? walked.size() : 0; i < rows->size(); ++i) {
            const TTreeRow& row = (*rows)[i];
            if (!leads && std::binary_search(walked.begin(), walked.end(), row.NodeId))
                continue;
            if (!ARow(row, nullptr))
                return false;
        }
        return true;
    }
    TSQLRequest req;
    ADB.Check(req.Prepare(ADB, treeSql(AQuery, ARootId == 0)));
    req.BindInt64(1, ARootId);
    while (req.Step() == SQLITE_ROW_RESULT) {
        const TTreeRow row{static_cast<qint32>(req.ColumnInt64(0)), req.ColumnText(2),
                           static_cast<qint32>(req.ColumnInt64(3)), req.ColumnText(4),
                           static_cast<qint32>(req.ColumnInt64(5))};
        if (!ARow(row, &req))
            return false;
    }
    return true;
}

TSearchEngine::TTreeRows TSearchEngine::CurrentWholeTree(TSQLDatabase& ADB)
{
    const auto it = FWholeTrees.find(&ADB);
    if (it == FWholeTrees.end() || !it->second.Rows)
        return nullptr;
    const qint64 version = TSQLDataBaseHelper::LastAltVer(ADB);
    if (it->second.AltVer != version && !PatchWholeTree(ADB, it->second, version))
        return nullptr;
    return it->second.Rows;
}

bool TSearchEngine::PatchWholeTree(TSQLDatabase& ADB, TWholeTree& ATree, qint64 AVersion)
{
    try {
        const auto journal = ReadNodeJournal(ADB, ATree.AltVer, AVersion, TDocBaseText::MaxJournalChanges);
        if (!journal)
            return false;
        const auto placeOf = [&ATree](qint64 ANodeId) -> const TTreePlace* {
            const auto it = std::lower_bound(ATree.Places.begin(), ATree.Places.end(), ANodeId,
                                             [](const TTreePlace& A, qint64 AId) { return A.NodeId < AId; });
            return it != ATree.Places.end() && it->NodeId == ANodeId ? &*it : nullptr;
        };
        TSQLRequest req;
        ADB.Check(req.Prepare(ADB, QStringLiteral("select FN_PNODEID,FN_SIBORD,FC_TITLE,FN_NODETYPE,FG_REFDBGUID,"
                                                  "FN_ICONINDEX from TB_KENNODE where FN_NODEID=?")));
        std::shared_ptr<std::vector<TTreeRow>> rows;
        for (const qint32 node : *journal) {
            const TTreePlace* place = placeOf(node);
            if (TSQLRequestHelper::ReExec(req, {node}) != SQLITE_ROW_RESULT) {
                req.Reset();
                if (place)
                    return false;  // a node of the tree went
                continue;
            }
            const qint64 parent = req.ColumnInt64(0);
            const bool hasSibOrd = !req.ColumnIsNull(1);
            const qint64 sibOrd = req.ColumnInt64(1);
            if (!place) {
                // Outside the tree (in the recycle bin, or new): read again
                // when it joins the tree.
                const bool joins = (parent == 0 && node != RecycleBinId) || placeOf(parent);
                req.Reset();
                if (joins)
                    return false;
                continue;
            }
            if (place->Parent != parent || place->HasSibOrd != hasSibOrd || (hasSibOrd && place->SibOrd != sibOrd)) {
                req.Reset();
                return false;
            }
            if (!rows)
                rows = std::make_shared<std::vector<TTreeRow>>(*ATree.Rows);
            (*rows)[place->Row] = {node, req.ColumnText(2), static_cast<qint32>(req.ColumnInt64(3)), req.ColumnText(4),
                                   static_cast<qint32>(req.ColumnInt64(5))};
            req.Reset();
        }
        if (rows)
            ATree.Rows = std::move(rows);
        ATree.AltVer = AVersion;
        return true;
    } catch (const std::exception& e) {
        logWarning(e);
        return false;
    }
}

TSearchEngine::TTreeRows TSearchEngine::WholeTree(TSQLDatabase& ADB)
{
    // Read before the rows: a change between the two reads the tree again
    // next time instead of keeping a stale one.
    const qint64 version = TSQLDataBaseHelper::LastAltVer(ADB);
    TWholeTree& tree = FWholeTrees[&ADB];
    if (!tree.Rows || (tree.AltVer != version && !PatchWholeTree(ADB, tree, version))) {
        tree.Rows.reset();
        if (wholeTreeHook())
            wholeTreeHook()();
        tree.Rows = std::make_shared<const std::vector<TTreeRow>>(ReadWholeTree(ADB, &tree.Places));
        tree.AltVer = version;
    }
    return tree.Rows;
}
