#pragma once
// TEditorSheet: one open document (or tool module) inside the editor frame of
// its kind. A sheet is a page of its frame's page stack and holds at most one
// child widget, its editor control.
//
// A document kind subclasses it, makes its control with SetEditor and
// overrides the virtuals it needs:
//   GetReadOnly / DoSetReadOnly  whether the control accepts edits (protected)
//   LoadFromDB / SaveToDB        read and write the body (protected; SaveToDB
//                                normally calls SaveBodyBlob)
//   CloseContent                 empty the control, then call the base
//   GetDocType, IsEmpty, Modified, HandleModelessDlg, SetFocus
// A kind that reads a body it cannot write back calls LockBody.
//
// Callers use the public operations: OpenContent / OpenContent2, SaveContent,
// CloseContent, ReadOnly / SetReadOnly.
//
// A body that failed to load is locked: the sheet stays read-only and
// SaveContent writes nothing until a later load succeeds, so a half-empty
// control can never be written over the stored body.

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

#include "common/blob/bwBlobTypes.h"

class QStackedWidget;
class TDocbaseDM;
class TEditorFrame;
class TbwBlobWriter;

class TEditorSheet : public QWidget {
    Q_OBJECT
public:
    // AOwner must be a page stack (a frame's PgcEdtrCont); the sheet becomes
    // its last page. Anything else fails the verify "AOwner must be a TPageControl".
    explicit TEditorSheet(QWidget* AOwner);
    ~TEditorSheet() override;

    // The base of the open document; nil when closed.
    TDocbaseDM* DocbaseDM() const;
    qint32 NodeId() const { return FNodeId; }
    // The body blob; 0 while the document has none.
    qint64 BlobId() const { return FBlobId; }
    // The owner string when opened by owner; empty otherwise.
    const QString& BlobOwner() const { return FBlobOwner; }
    bool IsPinned() const { return FIsPinned; }
    void SetIsPinned(bool AValue) { FIsPinned = AValue; }

    // The ReadOnly property. A locked body stays read-only whatever is asked.
    bool ReadOnly() { return FBodyLocked || GetReadOnly(); }
    void SetReadOnly(bool AValue);
    // True after a load failed or the kind refused to edit the stored body.
    bool BodyLocked() const { return FBodyLocked; }

    // Opens the body blob ABlobId of node ANodeId (ADocbaseDM required, else
    // the verify "401\ErrParam"). A failing LoadFromDB locks the body and the
    // exception goes on to the caller.
    void OpenContent(TDocbaseDM* ADocbaseDM, qint32 ANodeId, qint64 ABlobId);
    // Opens the body of an owner string "TB_KENNODE.<node id>.FN_NODEDATA":
    // the node id comes from the string, the blob is the row that owner
    // already has (0 when none). Both arguments are required ("401\ErrParam");
    // an owner outside the allowed columns is refused before anything changes.
    void OpenContent2(TDocbaseDM* ADocbaseDM, const QString& ABlobOwner);
    // SaveToDB, only when Modified and the body is not locked. A save may
    // keep the main thread's events flowing while it packs (SaveBodyBlob with
    // APack); a SaveContent reached from those events meanwhile (an auto-save
    // tick, a close) does nothing, and the save under way still stores the
    // body even when the sheet is closed and freed before it ends.
    void SaveContent();
    // True while SaveContent runs.
    bool Saving() const { return FSaving; }
    // Clears the docbase, blob id, owner string and pin flag (the node id
    // stays). Overrides empty their control first, then call the base.
    virtual void CloseContent();

    // The document type code (a node type); base 0.
    virtual int GetDocType() { return 0; }
    virtual bool IsEmpty() { return true; }
    virtual bool Modified() { return false; }
    // Opens (true) or closes (false) the sheet's modeless dialogs.
    virtual void HandleModelessDlg(bool AToInit) { Q_UNUSED(AToInit); }
    // True while the sheet runs work that lets events run and reads the
    // sheet after them (an import, a save of a tool): the sheet must not be
    // freed meanwhile. StopWork asks that work to stop where it can; it ends
    // soon after on its own.
    virtual bool Busy() { return false; }
    virtual void StopWork() {}
    // Moves the focus into the sheet unless it is already inside: its first
    // focusable child in tab order, else the sheet itself.
    virtual void SetFocus();

    // Whether a file may replace the document: not when read-only; without
    // asking when empty; else the question "431\LoadWarning".
    bool CanReplaceCurDoc();
    // The editor frame that shows the sheet; nil without a page stack.
    TEditorFrame* EditorFrame() const;
    // The sheet's only child widget (nil when none); more than one fails a verify.
    QWidget* Editor() const;

protected:
    // The hooks a document kind overrides (see the top of this file).
    virtual bool GetReadOnly() { return true; }
    virtual void DoSetReadOnly(bool AValue) { Q_UNUSED(AValue); }
    virtual void LoadFromDB() {}
    virtual void SaveToDB() {}

    // Makes AEditor the sheet's control, filling the sheet.
    void SetEditor(QWidget* AEditor);
    // For SaveToDB: writes the body through a blob writer with APackMode
    // (FC_OWNER and FN_BDT 1 only for a new blob), then AssignNewBlob.
    // APack (see StoreBodyBlob) may serve events while it packs: the sheet
    // may then be gone when SaveBodyBlob returns (check with a QPointer); the
    // row is stored and a new blob's id written into its owner column all the
    // same, as long as the document's base is still open. Answers whether
    // the sheet still holds the document it saved (alive, neither closed
    // nor reopened meanwhile).
    bool SaveBodyBlob(TPackMode APackMode, const std::function<void(TbwBlobWriter&)>& AWriteContent,
                      const std::function<void(TbwBlobWriter&)>& APack = {});
    // Takes a new body blob's id: when the sheet has no blob yet, it keeps
    // ABlobId and writes it into the owner column, once.
    void AssignNewBlob(qint64 ABlobId);
    // For the kinds' copy-to-field actions: hands trimmed selected text to a
    // node field through the document navigator (AWhere: "Title", "Source",
    // "Auth", "Remark", "Keyword", "Digest", "Tag" or "Postil"). Blank text
    // does nothing.
    void ExtTextTo(const QString& AWhere, const QString& AText);
    // For a kind that loaded a body it cannot write back (a foreign format):
    // the sheet turns read-only and saves nothing.
    void LockBody();

private:
    void RunLoad();

    QPointer<TDocbaseDM> FDocbaseDM;
    qint32 FNodeId = 0;
    qint64 FBlobId = 0;
    QString FBlobOwner;
    bool FIsPinned = false;
    bool FBodyLocked = false;
    bool FSaving = false;
    // Counts the documents the sheet has held: a save that served events
    // tells by it whether the sheet still holds what it saved.
    quint64 FContentGen = 0;
};
