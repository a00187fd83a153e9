#pragma once
// The common node icon list: the pictures a node may show, by index. A
// picture comes from the program's icon resource when it has one for the
// index; any other index shows a neutral picture of its own (a tile with its
// number), never a blank.

#include <QIcon>

// How many icons the list holds (indexes 0 .. count - 1).
int NodeIconCount();
// The icon of AIndex; a neutral one for an index outside the list.
QIcon NodeIcon(int AIndex);
