#pragma once
// The main window's one link to the editor module: making and freeing it,
// handing it the hidden converter controls and the editor site, saving and
// closing every sheet, and its active sheet.

#include <functional>

class QKeyEvent;
class QStackedWidget;
class QWidget;

namespace EditorLink {

// Makes the single editor module (ACreate true) or frees it.
void InitEditorModule(bool ACreate);
// Hands the main window's editor site to the module; nil when it goes.
void SetEditorSite(QStackedWidget* ASite);
// Hands the hidden rich-text control and browser to the module for
// conversions.
void SetConvertorEditors(QWidget* ARichText, QWidget* ABrowser);
// Ends the converters' waits for a page as soon as ACheck answers true.
void SetConverterCancel(std::function<bool()> ACheck);
// Saves every open sheet, then (CloseAll) frees them without saving.
void SaveAll();
void CloseAll();
// Asks every sheet whose work is running to stop it; whether any was.
bool StopBusySheets();
// The control of the active sheet, nil when none.
QWidget* ActiveSheetControl();

// Makes the node property editor (target "KenNodeEditor") on ASheet, the
// page of the node editor's dock.
QWidget* MakeNodeEditor(QWidget* ASheet);
// The node editor's own keys (page letters, its sub-editors' shortcuts).
bool NodeEditorShortCut(QWidget* AEditor, QKeyEvent* AKey);

}  // namespace EditorLink
