#pragma once
// The language of the system as one of the locale ids the common-resources
// database lists (TB_TRANSLATION): 1025 Arabic, 1028 Chinese (Traditional),
// 1031 German, 1033 English, 1036 French, 1041 Japanese, 1049 Russian,
// 1055 Turkish, 2052 Chinese (Simplified), 2067 Dutch, 2070 Portuguese,
// 3082 Spanish. Any other language counts as English (1033).

class QLocale;

int LcidOfLocale(const QLocale& ALocale);
// LcidOfLocale of the system locale.
int SystemLcid();
