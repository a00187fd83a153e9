#pragma once
// Qt resource paths of the data built into the program (vb_resources).

// Base templates: SQLite databases made from resources/schema at build time.
extern const char* const SResNotebaseTemplate;  // ":/templates/TsNbt"
extern const char* const SResKenbaseTemplate;   // ":/templates/TsKbt"
