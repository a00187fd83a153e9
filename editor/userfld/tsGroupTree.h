#pragma once
// The group tree of a custom-group field, held in an in-memory table
// (FN_GRPID key, FN_PGRPID parent, 0 for the top level, FC_GRPNAME,
// FN_SIBORD order among siblings), and its text form: the leaf paths, names
// joined by "\" from the top down, separated by ";" (A\B;A\C;D).
//
// A text field's value list loads into the same table as top-level groups.

#include <QString>
#include <QStringList>

class TMemTableEh;
struct TMemRec;

// Gives a closed table the group structure, in tree mode sorted by
// FN_SIBORD, and opens it.
void DefineGroupTable(TMemTableEh& ATable);

// Empties the table and loads AText: a custom-group field (type 21)
// parses the tree, any other type the flat list.
void LoadGroupItems(const QString& AText, int ADataType, TMemTableEh& ATable);
// Appends the groups of every path: a name is looked up (without case) among
// the children of the previous one and appended when missing, its FN_SIBORD
// 100 times the number of children its parent then has.
void ParseGroupTree(const QString& AText, TMemTableEh& ATable);
// Appends every item as a top-level group, FN_SIBORD 0, 100, 200, ...
void ParseNormalText(const QString& AText, TMemTableEh& ATable);
// The leaf paths of the tree, each top-level group in order, depth first,
// joined by ";".
QString CombineGroupTree(TMemTableEh& ATable);

// The path of a record: its name and its ancestors' joined by "\".
QString GroupPath(TMemTableEh& ATable, const TMemRec* ARec);
// Moves the cursor to the deepest group matching APath from the top (names
// compared without case); false, cursor kept, when not even the first
// name matches.
bool LocateGroupPath(TMemTableEh& ATable, const QString& APath);
// The children of a group (0: the top level) in FN_SIBORD order.
QList<TMemRec*> GroupChildren(TMemTableEh& ATable, qint64 AParentId);
// The depth of a group: 1 for the top level.
int GroupLevel(TMemTableEh& ATable, const TMemRec* ARec);
