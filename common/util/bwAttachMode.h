#pragma once
// Where a node goes relative to a reference node in a tree; shared by the
// tree views and the node operations of the bases.

enum TVTNodeAttachMode : int {
    amNoWhere = 0,
    amInsertBefore = 1,
    amInsertAfter = 2,
    amAddChildFirst = 3,
    amAddChildLast = 4,
};
