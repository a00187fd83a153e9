#pragma once
// Keeps an in-memory table's cursor and a grid's current row together, so
// that actions work on the row the user sees selected.

#include <functional>

class QObject;
class QTableView;
class TMemTableModel;

// AOnMove runs after either side moved (also when the table's state changes).
void FollowTableCursor(QObject* AContext, QTableView* AGrid, TMemTableModel* AModel, std::function<void()> AOnMove);
