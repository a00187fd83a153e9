#pragma once
// The application's message ids. Each id names one request or notification;
// the comment gives its delivery and parameters (generic messages name their
// parameters, plain ones their WParam and LParam) and who frees the bag of a
// generic message. A handler takes the id from here and nothing else.

#include <QtGlobal>

// The one dialog-private id below the application range.
constexpr quint32 UM_BuildReport = 0x0500;          // post to itself, plain

// The system close request the main window posts to itself, delayed.
constexpr quint32 WM_CLOSE = 0x0010;

// Messages that cross subsystems ------------------------------------------------
constexpr quint32 AM_GetSecVect = 0x8101;           // send, plain; WParam: address of a 16-byte buffer; Result non-zero when filled
constexpr quint32 AM_FindDocbase = 0x8103;          // send; DBGID: GUID, Database: object (reply); bag: sender
constexpr quint32 AM_SimpleNotify = 0x8104;         // post or delayed, plain; WParam NotifyCode, LParam NotifyParam
constexpr quint32 AM_PinEdtrSheet = 0x820A;         // send; EditorSheet: object, Node: pointer (reply); bag: sender
constexpr quint32 AM_PasteAsNode = 0x8214;          // post to "DocNavFrame"; RefNode: tree node, AttMode: Integer; bag: handler
constexpr quint32 AM_RestoreMainWnd = 0x8219;       // post to the main window, plain
constexpr quint32 AM_ShowDocTree = 0x8228;          // post, plain
constexpr quint32 AM_ShowSearch = 0x822B;           // post, plain
constexpr quint32 AM_NotebaseOpened = 0x8246;       // post or send, plain
constexpr quint32 AM_NotebaseClosing = 0x8255;      // send, plain; Result 1
constexpr quint32 AM_HideNodeEdtr = 0x8264;         // post, plain
constexpr quint32 AM_EditNode = 0x828C;             // post or send; DBGID: GUID, NodeId, NavId: Integer; bag: handler
constexpr quint32 AM_NodeRelocated = 0x8296;        // post; OldDBGID, OldNodeId, NewDBGID, NewNodeId; bag: handler
constexpr quint32 AM_OpenNotebase = 0x82AA;         // post to the notebase module; DataFile, Passw: string, OpenForm: object; bag: handler
constexpr quint32 AM_OpenNotebaseResult = 0x82B4;   // post to OpenForm; RstCode: Integer, RstMsg: string; bag: handler
constexpr quint32 AM_GotoNeighborNode = 0x82E6;     // post, plain; WParam: tree node or nil, LParam: 1 previous, 2 next
constexpr quint32 AM_LocateNode = 0x82EB;           // post to "DocNavFrame" (send to itself); DBID: GUID, NodeId; bag: handler
constexpr quint32 AM_RehookDropTarget = 0x832C;     // delayed 500 ms, plain
constexpr quint32 AM_AddKenbaseAnchor = 0x8336;     // post; FG_DBGUID, FC_NAME: string, Node: tree node, AttachPos; bag: handler
constexpr quint32 AM_ToToolsNav = 0x8340;           // post; MdlNodeId: Integer, RowLoc: string; bag: final handler
constexpr quint32 AM_DeferredPaste = 0x834F;        // delayed 500 ms to "RvfEditorFrame", plain
constexpr quint32 AM_NodeOpenQuery = 0x835E;        // send; Node: tree node, NodeId, IncDes: Boolean; Result 1 when not shown; bag: handler
constexpr quint32 AM_FieldChanged = 0x837C;         // delayed 500 ms or post, to the main window; DBGID, NodeId, FieldName, NewValue, Sender; bag: final handler
constexpr quint32 AM_SearchResult = 0x8381;         // post to the search panel, plain; WParam: search result, freed by the receiver
constexpr quint32 AM_NeedMhtText = 0x8383;          // send from the search thread; CmdId, FileName, Text (reply), BlobId, Succ (reply); bag: sender
constexpr quint32 AM_SearchDone = 0x8386;           // post to the search panel, plain; LParam: the command id
constexpr quint32 AM_ExtTextTo = 0x8390;            // post to "DocNavFrame", on delayed 50 ms to "KenNodeEditor"; DocbaseDM, NodeId, Where, Text; bag: final handler
constexpr quint32 AM_UserFieldCfgChanged = 0x83B8;  // post to "KenNodeEditor", plain
constexpr quint32 AM_RestartApp = 0x83C2;           // delayed 500 ms to the main window, plain
constexpr quint32 AM_TitleGarbage = 0x83D6;         // post from the search thread; DBID: string, MaxGBGID: Integer; bag: handler
constexpr quint32 AM_ReloadFocusedNode = 0x83EA;    // post, plain
constexpr quint32 AM_ClipboardChanged = 0x83F4;     // post, plain

// Messages a component sends to itself or to a close partner -----------------------
constexpr quint32 AM_UnitConvReCalc = 0x823C;       // post to itself, plain
constexpr quint32 AM_FocusFirstNode = 0x8250;       // post to itself, plain
constexpr quint32 AM_WakeUp = 0x8282;               // delayed to itself, plain; the handlers are empty
constexpr quint32 AM_SaveContent = 0x82BE;          // post, plain
constexpr quint32 AM_LoadChildren = 0x82C8;         // send or post to itself; RootNode: object, Recur: Boolean
constexpr quint32 AM_FilesDropped = 0x82FA;         // post to itself; Files: object, Node, CustomHandle: Boolean, AttachPos
constexpr quint32 AM_ChangePW = 0x8304;             // post to itself, plain
constexpr quint32 AM_ChangePWResult = 0x830E;       // post to itself; ChgPWRst: Integer
constexpr quint32 AM_FindNext = 0x834A;             // post to itself, plain
constexpr quint32 AM_DelayShowForm = 0x8354;        // post to itself; Form: object, ShowModal: Boolean
constexpr quint32 AM_ExecuteAction = 0x8359;        // delayed 100 ms to itself, plain; WParam: the action
constexpr quint32 AM_CloseContTab = 0x8368;         // post to itself, plain; WParam: the content tab's id
constexpr quint32 AM_OpenDocNode = 0x8372;          // post to itself, plain; WParam: tree node
constexpr quint32 AM_SearchCmd = 0x837F;            // post to itself, plain; LParam: -1 title, -2 full text
constexpr quint32 AM_EditNextIntVal = 0x838B;       // post to itself, plain
constexpr quint32 AM_AddTextToEdit = 0x839A;        // delayed 50 ms to itself; Text, Editor: string
constexpr quint32 AM_ApplyFormula = 0x83A4;         // delayed 100 ms to itself; FmlType: "Sys" or "User"
constexpr quint32 AM_CheckNewVer = 0x83AE;          // post to itself, plain
constexpr quint32 AM_SetNodeIcon = 0x83CC;          // post to itself; IconIndex: Integer
constexpr quint32 AM_RefreshMapping = 0x83E0;       // post to itself, plain
constexpr quint32 AM_UpdateRulerMargins = 0x8408;   // post to "RvfEditorFrame", plain
