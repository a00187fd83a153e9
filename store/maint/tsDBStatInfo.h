#pragma once
// The statistics report of one open base, as the lines the statistics dialog
// shows: file and identity, nodes by type, for a notebase the nodes in the
// temporary room and the recycle bin, attachments, external storage and the
// last change. An empty separator line is two blanks.

#include <QStringList>

class TSQLDatabase;

QStringList StatDBInfoLines(TSQLDatabase& ADB);
