/*
 * Keeps a tree of named groups in a memory table with fields for id, parent id, name and sibling
 * order, and converts it to and from text. In that text, paths are split by ';' and the names in a
 * path by '\\'. ParseGroupTree merges paths into the table and CombineGroupTree writes the leaf
 * paths back. GroupPath, GroupLevel and LocateGroupPath walk the tree by parent id, where 0 means
 * top level. GroupChildren finds and orders children for every walk, and no walk goes deeper than
 * MaxGroupDepth.
 */
#include "editor/userfld/tsGroupTree.h"

#include <QHash>
#include <algorithm>

#include "common/memtable/bwMemTable.h"
#include "editor/userfld/tsUserFldCfg.h"

namespace {

// Positions of the fields DefineGroupTable adds, in the same order.
enum { fGrpId = 0, fPGrpId = 1, fGrpName = 2, fSibOrd = 3 };

// A damaged tree (a cycle through parents) must not hang the path walks.
constexpr int MaxGroupDepth = 256;

qint64 IdOf(const TMemRec* ARec, int AField)
{
    return ARec->Values.at(AField).toLongLong();
}

TMemRec* RecById(TMemTableEh& ATable, qint64 AId)
{
    // A linear scan; null when no record has the id, which ends the parent walks.
    for (int i = 0; i < ATable.RecordCount(); ++i)
        if (IdOf(ATable.Rec(i), fGrpId) == AId)
            return ATable.Rec(i);
    return nullptr;
}

void CollectLeaves(TMemTableEh& ATable, const TMemRec* ARec, const QString& APrefix, QStringList& APaths, int ADepth)
{
    // Only leaves become paths; a node with children shows up only as the prefix of its leaves'
    // paths.
    const QString path = APrefix.isEmpty() ? ARec->Values.at(fGrpName).toString()
                                           : APrefix + u'\\' + ARec->Values.at(fGrpName).toString();
    const QList<TMemRec*> children = GroupChildren(ATable, IdOf(ARec, fGrpId));
    // At the depth limit a node is written as a leaf, so a cycle still yields a finite list.
    if (children.isEmpty() || ADepth >= MaxGroupDepth) {
        APaths.append(path);
        return;
    }
    for (const TMemRec* child : children)
        CollectLeaves(ATable, child, path, APaths, ADepth + 1);
}

}  // namespace

void DefineGroupTable(TMemTableEh& ATable)
{
    // The old definition is dropped first, so the fields are added afresh in enum order.
    ATable.DestroyTable();
    TMTFieldDef id;
    id.Name = QStringLiteral("FN_GRPID");
    id.DataType = 1;
    id.AutoInc = true;
    ATable.AddField(id);
    TMTFieldDef parent;
    parent.Name = QStringLiteral("FN_PGRPID");
    parent.DataType = 1;
    parent.Required = true;
    ATable.AddField(parent);
    TMTFieldDef name;
    name.Name = QStringLiteral("FC_GRPNAME");
    name.DataType = 3;
    name.Size = 256;
    ATable.AddField(name);
    TMTFieldDef order;
    order.Name = QStringLiteral("FN_SIBORD");
    order.DataType = 1;
    ATable.AddField(order);
    // The table is a tree over id and parent id, sorted by sibling order.
    ATable.SetTreeList(QStringLiteral("FN_GRPID"), QStringLiteral("FN_PGRPID"));
    ATable.SetSortOrder(QStringLiteral("FN_SIBORD"));
    ATable.Open();
}

QList<TMemRec*> GroupChildren(TMemTableEh& ATable, qint64 AParentId)
{
    QList<TMemRec*> children;
    for (int i = 0; i < ATable.RecordCount(); ++i) {
        TMemRec* rec = ATable.Rec(i);
        // A record that names itself as its parent is skipped, so it cannot be its own child;
        // children with equal FN_SIBORD keep their table order.
        if (IdOf(rec, fPGrpId) == AParentId && IdOf(rec, fGrpId) != AParentId)
            children.append(rec);
    }
    std::stable_sort(children.begin(), children.end(),
                     [](const TMemRec* A, const TMemRec* B) { return IdOf(A, fSibOrd) < IdOf(B, fSibOrd); });
    return children;
}

void LoadGroupItems(const QString& AText, int ADataType, TMemTableEh& ATable)
{
    ATable.DisableControls();
    // The table is emptied first, so ParseGroupTree merges into an empty table here.
    ATable.EmptyTable();
    if (ADataType == uftCustGroup)
        ParseGroupTree(AText, ATable);
    else
        ParseNormalText(AText, ATable);
    ATable.EnableControls();
    ATable.First();
}

void ParseGroupTree(const QString& AText, TMemTableEh& ATable)
{
    // (parent, lower-case name) -> id, and children per parent.
    QHash<QPair<qint64, QString>, qint64> known;
    QHash<qint64, int> childCount;
    qint64 nextId = 1;
    // Existing records seed the name lookup and the per-parent child counts, and the next id
    // starts one above the largest.
    for (int i = 0; i < ATable.RecordCount(); ++i) {
        const TMemRec* rec = ATable.Rec(i);
        known.insert({IdOf(rec, fPGrpId), rec->Values.at(fGrpName).toString().toLower()}, IdOf(rec, fGrpId));
        ++childCount[IdOf(rec, fPGrpId)];
        nextId = std::max(nextId, IdOf(rec, fGrpId) + 1);
    }
    if (AText.isEmpty())
        return;
    // For example, "A\\B;A\\C" on an empty table adds A (id 1, parent 0, order 100), B (id 2,
    // parent 1, order 100) and C (id 3, parent 1, order 200); the second path reuses A.
    for (const QString& path : AText.split(u';')) {
        qint64 parent = 0;
        for (const QString& name : path.split(u'\\')) {
            // Names are matched in lower case, so "a\\b" reuses A and B; an empty name between
            // separators becomes a group with an empty name.
            const QPair<qint64, QString> key{parent, name.toLower()};
            auto it = known.find(key);
            if (it == known.end()) {
                const qint64 id = nextId++;
                const int count = ++childCount[parent];
                // The order is 100 times the node's place among its parent's children.
                ATable.AppendFetchedRecord({id, parent, name, qint64(100) * count});
                it = known.insert(key, id);
            }
            parent = it.value();
        }
    }
    ATable.EndFetch();
}

void ParseNormalText(const QString& AText, TMemTableEh& ATable)
{
    if (AText.isEmpty())
        return;
    // Every item goes to the top level with ids above the largest existing one and orders 0, 100,
    // 200 and so on.
    qint64 id = 1;
    for (int i = 0; i < ATable.RecordCount(); ++i)
        id = std::max(id, IdOf(ATable.Rec(i), fGrpId) + 1);
    qint64 order = 0;
    for (const QString& item : AText.split(u';')) {
        ATable.AppendFetchedRecord({id++, qint64(0), item, order});
        order += 100;
    }
    ATable.EndFetch();
}

QString CombineGroupTree(TMemTableEh& ATable)
{
    QStringList paths;
    for (const TMemRec* top : GroupChildren(ATable, 0))
        CollectLeaves(ATable, top, QString(), paths, 1);
    return WriteValueList(paths);
}

QString GroupPath(TMemTableEh& ATable, const TMemRec* ARec)
{
    QStringList names;
    // For B under A the result is "A\\B"; the walk ends at parent 0, at a parent id not in the
    // table, or after MaxGroupDepth names.
    for (int depth = 0; ARec && depth < MaxGroupDepth; ++depth) {
        names.prepend(ARec->Values.at(fGrpName).toString());
        const qint64 parent = IdOf(ARec, fPGrpId);
        ARec = parent == 0 ? nullptr : RecById(ATable, parent);
    }
    return names.join(u'\\');
}

int GroupLevel(TMemTableEh& ATable, const TMemRec* ARec)
{
    int level = 0;
    // A top-level record is level 1, its child level 2; a null record is level 0.
    for (; ARec && level < MaxGroupDepth; ++level) {
        const qint64 parent = IdOf(ARec, fPGrpId);
        ARec = parent == 0 ? nullptr : RecById(ATable, parent);
    }
    return level;
}

bool LocateGroupPath(TMemTableEh& ATable, const QString& APath)
{
    TMemRec* deepest = nullptr;
    qint64 parent = 0;
    // Names are followed as far as they match; "A\\X" with no X under A still moves to A and
    // returns true, and false comes only when the first name has no match.
    for (const QString& name : APath.split(u'\\')) {
        TMemRec* match = nullptr;
        for (TMemRec* child : GroupChildren(ATable, parent))
            if (child->Values.at(fGrpName).toString().compare(name, Qt::CaseInsensitive) == 0) {
                match = child;
                break;
            }
        if (!match)
            break;
        deepest = match;
        parent = IdOf(match, fGrpId);
    }
    if (!deepest)
        return false;
    ATable.SetRecNo(ATable.IndexOfRec(deepest));
    return true;
}
