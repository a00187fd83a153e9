#pragma once
// Qt's own dialogs (message boxes, input and file dialogs, the colour and
// font pickers) caption their standard buttons, and the file dialog its
// fields, in English. A translator answers those texts from the program's
// text catalogue, so they follow the interface language; a text the
// catalogue lacks, or any text while no text service knows the code, stays
// Qt's own.

// Installs the translator on the application (once; later calls do nothing).
void InstallQtTextTranslator();
