#pragma once
// TEditorDM: the single editor module, the registry of the editor frames.
// It makes sheets, knows which sheet is active, shows a sheet together with
// its frame's page of the editor site, and saves or closes all sheets.
//
// The editor site is the main window's page stack (pgcEdtrFrmSite): page 0 is
// the background page shown when no sheet is active; each frame kind has a
// page of its own, found by object name (shtRVF, shtMHT, shtImage, shtExt,
// shtOltp) and added to the site when missing.
//
// Frames are made by factories that each document kind registers with
// RegisterFrame, once, before its first document opens; the tool modules'
// frame (TOltpEditorFrame) is registered from the start. A frame is created
// on first use, lives on its site page and goes with the main window; the
// module only watches it.
//
// Created by the program block (InitEditorDM(true)) before any notebase is
// open and freed (InitEditorDM(false)) after the main window is gone.
//
// The module also keeps the clipboard snapshot history (editor/clipsnap):
// while its monitor runs, each change of the system clipboard posts
// AM_ClipboardChanged to the module, which captures a snapshot outside the
// clipboard's notification and passes the message on to the super-paste
// dialog ("SuperPasteFm") when one is open. The notebase module starts the
// monitor through InitClipboardMonitor once a notebase is open.

#include <QPointer>
#include <functional>

#include "common/app/bwModule.h"
#include "editor/clipsnap/tsClipSnap.h"

class QAction;
class QStackedWidget;
class QWidget;
class TConverterServices;
class TEditorFrame;
class TEditorSheet;

// The frame kinds, in the order SaveAllEdtrSheet and CloseAllEdtrSheet visit them.
enum TEditorFrameKind : int {
    efkRichText = 0, // node type 1, TRvfEditorFrame on shtRVF
    efkWebArchive,   // 2, TMhtEditorFrame on shtMHT
    efkImage,        // 3, TImageEditorFrame on shtImage
    efkExtFile,      // 10, TExtEditorFrame on shtExt
    efkToolModule,   // 40, 41, 43, 44: TOltpEditorFrame on shtOltp
    efkCount
};

// Makes the frame of a kind as a child of its site page.
using TEditorFrameFactory = std::function<TEditorFrame*(QWidget* APage)>;

class TEditorDM : public TQuarnModule {
    Q_OBJECT
public:
    explicit TEditorDM(QObject* AOwner = nullptr, void* P2 = nullptr, void* P3 = nullptr);
    ~TEditorDM() override;

    // The frame kind of a node type; false when no frame shows that type.
    static bool FrameKindOf(int ADocType, TEditorFrameKind& AKind);
    // Registers the factory of a kind's frame (process-wide, main thread);
    // returns the one it replaces. An empty factory unregisters.
    static TEditorFrameFactory RegisterFrame(TEditorFrameKind AKind, TEditorFrameFactory AFactory);

    // The main window hands over its editor site; nil when it goes.
    void SetEditorSite(QStackedWidget* ASite);
    QStackedWidget* EditorSite() const;

    // The frame of a node type, created on first use. A type no frame shows,
    // or whose frame kind has no factory, raises the unhandled-branch error
    // "TEditorDM.GetEditorFrame".
    TEditorFrame* GetEditorFrame(int ADocType);
    // The frame created so far for a kind (nil when none).
    TEditorFrame* Frame(TEditorFrameKind AKind) const;
    // A new empty sheet of the type, from its frame.
    TEditorSheet* NewSheet(int ADocType);

    // The frame on the site's active page; nil when there is none.
    TEditorFrame* ActiveEditorFrame() const;
    bool IsActive(TEditorFrame* AEditorFrame) const;
    // The active sheet of ActiveEditorFrame; nil when no frame is active.
    TEditorSheet* ActiveSheet() const;
    // Shows AValue with its frame's page (nil: the background page), closing
    // and opening the modeless dialogs of the sheets it leaves and enters.
    void SetActiveSheet(TEditorSheet* AValue);

    // SaveContent, CloseContent, then frees the sheet; answers true. A busy
    // sheet (TEditorSheet::Busy) is only asked to stop its work and stays;
    // answers false: the caller tries again once the work has ended.
    bool CloseEdtrSheet(TEditorSheet* AEdtrSht);
    // Asks every busy sheet to stop its work; whether any was busy.
    bool StopBusySheets();
    // Each created frame's SaveAllEdtrSheet / CloseAllEdtrSheet, in the
    // order of TEditorFrameKind. Closing does not save.
    void SaveAllEdtrSheet();
    void CloseAllEdtrSheet();

    // The hidden converters (page texts, files into rich text, body text for
    // the search), made on first use and owned by the module.
    TConverterServices* Converter();

    // Clipboard snapshots ---------------------------------------------------
    // Takes the history limit from the notebase (USR.MaxCBSS, 4 by default)
    // and starts the monitor when USR.AutoCBMon is set.
    void InitClipboardMonitor();
    // Unless AUpdateCapOnly, toggles the monitor; stopping empties the
    // history. ASender (when given) then shows what its next click does:
    // "425\StopMon" while the monitor runs, else "425\StartMon".
    void StartStopMonitor(QAction* ASender, bool AUpdateCapOnly = false);
    bool MonitorRunning() const { return FMonitorOn; }
    TClipSnapHistory& ClipBoardHistory() { return FClipBoardHistory; }

    void WndProc(TbwMessage& AMsg) override;

private:
    QWidget* SitePage(TEditorFrameKind AKind);

    QPointer<QStackedWidget> FSite;
    QPointer<TEditorFrame> FFrames[efkCount];
    TConverterServices* FConverter = nullptr;
    TClipSnapHistory FClipBoardHistory;
    QMetaObject::Connection FClipbrdMon;
    bool FMonitorOn = false;
};

// Creates (true) the single editor module, owned by the application, if there
// is none; frees it (false) and clears the reference.
void InitEditorDM(bool AToInit);
// The single editor module; nil before InitEditorDM(true).
TEditorDM* EditorDM();
