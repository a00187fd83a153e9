#pragma once
// New base files from the templates built into the program.

#include <QString>

enum class TBaseTemplate {
    Notebase,  // the user's own notebase (resource "TsNbt")
    Kenbase,   // a kenbase (resource "TsKbt")
};

// The Qt resource path of a template.
QString BaseTemplateResource(TBaseTemplate AKind);

// Writes the template as the new base file AFileName: the schema, template
// rows and sequences, with no identity record yet (writing that is the
// caller's next step). The file must not exist. It is written under a
// temporary name and renamed into place only when complete; stale "-wal" and
// "-shm" files of that name are removed first, so SQLite cannot replay an old
// base's log into the new one. Raises EbwException on failure.
void CreateBaseFromTemplate(TBaseTemplate AKind, const QString& AFileName);
