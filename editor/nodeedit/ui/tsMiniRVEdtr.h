#pragma once
// TMiniRVEditor: a small editor of one short rich-text document kept as a
// blob (a node's keyword and digest, the user's postil). It knows where its
// text goes: an existing blob, or, for a text not stored yet, the owner
// string "TABLE.ROWID.COLUMN" whose column receives the id of the blob made
// by the first save. Only the rich-field columns of the editor framework's
// allow-list may be named so.
//
// A context menu offers bold, the sixteen standard colours, font size and
// left indent steps and the font dialog; the same look applied twice shares
// one format of the document.

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

class QAction;
class QKeyEvent;
class QMenu;
class TDocbaseDM;
class TRichViewEdit;
class TRvDocument;

class TMiniRVEditor : public QWidget {
    Q_OBJECT
public:
    explicit TMiniRVEditor(QWidget* AOwner = nullptr);

    TRichViewEdit* RichViewEdit1() const { return FEdit; }
    TRvDocument* Document() const;

    TDocbaseDM* OwnerDBDM() const;
    qint64 BlobId() const { return FBlobId; }
    const QString& DocOwner() const { return FBlobOwner; }
    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool AValue);

    // Opens the blob ABlobId of ADocbaseDM (both needed).
    void OpenContent(TDocbaseDM* ADocbaseDM, qint64 ABlobId);
    // Opens the blob owned by ABlobOwner, or an empty text bound to that
    // owner when there is none yet.
    void OpenContent2(TDocbaseDM* ADocbaseDM, const QString& ABlobOwner);
    // Writes the text when it needs it (MiniRvNeedSave). With ADocbaseDM the
    // text goes to a new blob of that base owned by ABlobOwner; without, to
    // the blob or owner it was opened with.
    void SaveContent(TDocbaseDM* ADocbaseDM = nullptr, const QString& ABlobOwner = QString());
    void CloseContent();
    // The owning row moved to ANewDBDM: an existing text takes its blob id
    // there, a text never saved takes the new owner string.
    void SetDocOwner(TDocbaseDM* ANewDBDM, qint64 ABlobId, const QString& ANewOwnerStr);

    bool IsEmpty() const;
    bool Modified() const;
    // Moves the focus into the editor.
    void SetFocus();
    // The menu's shortcut keys; true when the key was taken.
    bool IsShortCut(QKeyEvent* AKey);
    // Appends AText as a new paragraph at the end.
    void AppendParagraph(const QString& AText);

    // The menu's commands, as the menu runs them on the selection.
    void ToggleBold();
    void ApplyColor(const QColor& AColor);
    void StepFontSize(int ADelta);
    void StepIndent(bool AIncrease);
    QAction* Action(const QString& AName) const;
    QMenu* PopupMenu() const { return FMenu; }

private:
    void BuildMenu();
    void LoadBlob(qint64 ABlobId);
    void ClearDocument();

    TRichViewEdit* FEdit;
    QMenu* FMenu;
    QPointer<TDocbaseDM> FDocbaseDM;
    qint64 FBlobId = 0;
    QString FBlobOwner;
    bool FReadOnly = false;
    QColor FNewColor;
};
