/*
 * Defines the Qt resource paths of the two built-in base templates.
 */
#include "resources/vbResourceNames.h"

const char* const SResNotebaseTemplate = ":/templates/TsNbt";
const char* const SResKenbaseTemplate = ":/templates/TsKbt";
