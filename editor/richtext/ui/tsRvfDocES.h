#pragma once
// TRvfDocES: the sheet of one rich-text document (node type 1), a
// TRichViewEdit over the document's TRvDocument.
//
// The body is a rich-text container in a blob packed with LZMA; a save packs
// on a worker thread while the window keeps painting. A large body is
// unpacked and read on a worker as well, then laid out in short slices
// (TRvLayoutPacer). A body in any other format opens read-only with a notice
// and is never written back, so an empty editor cannot replace it.

#include <QString>
#include <functional>

#include "editor/framework/ui/tsEditorSheet.h"

class TRichViewEdit;
class TRvDocument;
class TSQLDatabase;

class TRvfDocES : public TEditorSheet {
    Q_OBJECT
public:
    explicit TRvfDocES(QWidget* AOwner);
    ~TRvfDocES() override;

    TRichViewEdit* RichViewEdit1() const { return FEdit; }
    TRvDocument* Document() const;

    // The file last opened into the document; written as FC_ORIGNAME by the
    // next save, then cleared.
    const QString& OrigFileName() const { return FOrigFileName; }
    void SetOrigFileName(const QString& AName) { FOrigFileName = AName; }

    // A save that lasts longer shows its progress in the window's status bar.
    static inline int SaveStatusAfterMs = 500;
    // Bodies from this size on are read on a worker while the window paints.
    static constexpr qsizetype WorkerLoadBytes = 256 * 1024;
    // A save copies a document in slices of this many milliseconds, serving
    // the window between them.
    static inline int CopySliceMs = 12;

    // Public for the frame's copy-to-field actions.
    using TEditorSheet::ExtTextTo;

    int GetDocType() override { return 1; }
    bool IsEmpty() override;
    bool Modified() override;
    void CloseContent() override;

protected:
    bool GetReadOnly() override;
    void DoSetReadOnly(bool AValue) override;
    void LoadFromDB() override;
    void SaveToDB() override;

private:
    TRichViewEdit* FEdit;
    QString FOrigFileName;
    // Set while a save copies the document a slice at a time: takes the
    // rest of the copy at once, before the document is emptied or goes.
    std::function<void()> FTakeCopy;
    void TakeCopyNow();
    // Counts loads and closes: a load that finds it changed after its wait
    // leaves the content that came meanwhile.
    quint64 FLoadGen = 0;
};

// Reads a whole body blob (LZMA and AES removed as stored).
QByteArray ReadBodyBytes(TSQLDatabase& ADB, qint64 ABlobId);
// Loads a rich-text body blob into ADocument (ERvContainerError when it is not
// a sound container); the document ends unmodified.
void LoadRvfFromBlob(TSQLDatabase& ADB, qint64 ABlobId, TRvDocument& ADocument);
