#pragma once
// The web-archive documents: TMhtEditorFrame (one, on the editor site's web
// page) shows one TMhtDocES sheet per open archive. A sheet shows its page in
// a TMhtBrowser; the user may replace the page by a local file or follow its
// links, and saving stores whatever is shown as an archive again.

#include <QMenu>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <functional>

#include "common/base/bwExc.h"
#include "common/msg/bwGenMsg.h"
#include "editor/framework/ui/tsActionListFrame.h"
#include "editor/framework/ui/tsEditorSheet.h"

class TMhtBrowser;

// The page on show could not be packed into an archive.
class ECreateMhtException : public EbwException {
public:
    using EbwException::EbwException;
    QString ClassName() const override { return QStringLiteral("ECreateMhtException"); }
};

// The web-archive sheet; document type 2.
class TMhtDocES : public TEditorSheet {
    Q_OBJECT
public:
    explicit TMhtDocES(QWidget* AOwner);
    ~TMhtDocES() override;

    int GetDocType() override { return 2; }
    // True while no page is shown ("about:blank").
    bool IsEmpty() override;
    // The browser shows another page than the one last loaded or saved.
    bool Modified() override;
    void CloseContent() override;
    void HandleModelessDlg(bool AToInit) override;

    TMhtBrowser* Browser() const { return FBrowser; }
    // The temporary archive of the stored body while it is on show.
    const QString& BlobTempFile() const { return FBlobTempFile; }
    const QUrl& LastSaveUrl() const { return FLastSaveUrl; }

    // Shows the local file AFileName instead of the page (then modified).
    void LoadFrFile(const QString& AFileName);
    using TEditorSheet::ExtTextTo;
    // Writes the page on show as an archive to AFileName: an archive file is
    // copied, any other page is packed. Raises ECreateMhtException when it
    // cannot be packed.
    void SaveToFile(const QString& AFileName);

protected:
    bool GetReadOnly() override { return FReadOnly; }
    void DoSetReadOnly(bool AValue) override { FReadOnly = AValue; }
    void LoadFromDB() override;
    void SaveToDB() override;

private:
    // The archive of the page on show: its own file when it is one (with
    // AOrigName its file name), else a new temporary file packed from it
    // (AOrigName empty, AIsTemp true).
    QString ArchiveSource(QString& AOrigName, bool& AIsTemp);
    void NavigateComplete(const QUrl& AUrl, bool AOk);
    void DeleteTempFile();

    bool FReadOnly = false;
    QString FBlobTempFile;
    // Every archive copy the sheet wrote, deleted when it closes.
    QStringList FTempFiles;
    QUrl FLastSaveUrl;
    TMhtBrowser* FBrowser;
};

// The web-archive frame: the file tool bar, browsing, printing, finding and
// copying selected text to node fields.
class TMhtEditorFrame : public TbwMsgHost<TActionListFrame> {
    Q_OBJECT
public:
    explicit TMhtEditorFrame(QWidget* AParent = nullptr);

    bool Supports(int ADocType) override { return ADocType == 2; }
    void UpdateActions() override;
    void WndProc(TbwMessage& AMsg) override;
    // The pop-up menu of the page: a header, then the copy-to-field actions.
    QMenu* PpmExtText() const { return FPpmExtText; }

    // The file dialogs and the find question, replaceable by tests: each
    // returns the answer or an empty text on cancel.
    using TAsker = std::function<QString(QWidget* AParent, const QString& AProposed)>;
    static TAsker SetOpenFileAsker(TAsker AAsker);
    static TAsker SetSaveFileAsker(TAsker AAsker);
    static TAsker SetFindAsker(TAsker AAsker);

protected:
    TMhtDocES* Sheet() const override { return qobject_cast<TMhtDocES*>(ActiveSheet()); }
    TEditorSheet* CreateSheet(QWidget* AOwner) override;
    void DoReplaceWith() override;
    void DoSave() override;
    void DoExport() override;

private:
    void DoPrint(bool APreview);
    void DoFind();
    void ExtText(const QString& AWhere);

    QMenu* FPpmExtText;
};

// Makes the editor module build the web-archive frame.
void RegisterMhtEditorFrame();
