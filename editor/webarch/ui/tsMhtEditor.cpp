/*
 * Shows a stored web archive in an editor sheet and saves it back. TMhtDocES copies the body blob
 * to a temporary .mht file and navigates the browser there. FLastSaveUrl holds the URL counted as
 * saved, so the sheet is modified whenever another non-blank page is shown. Saving uses the shown
 * file when it is an archive, otherwise builds an archive in a temporary file, then writes it to
 * the blob or copies it to an export file. TMhtEditorFrame adds navigation, print, find and
 * extract-text actions, enables them from the sheet's state, and lets callers replace the open,
 * save and find prompts.
 */
#include "editor/webarch/ui/tsMhtEditor.h"
#include "editor/webarch/ui/tsWebPageArchiver.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QToolBar>

#include "common/base/bwLogger.h"
#include "common/base/bwMlsText.h"
#include "common/blob/bwBlobRW.h"
#include "common/doc/bwMht.h"
#include "common/msg/bwAppMsgs.h"
#include "common/ui/util/bwSysUi.h"
#include "common/ui/util/bwUiUtils.h"
#include "common/util/bwGuard.h"
#include "common/util/bwSys.h"
#include "editor/framework/ui/tsEditorDM.h"
#include "editor/webarch/tsMhtRequestRule.h"
#include "editor/webarch/ui/tsMhtBrowser.h"
#include "store/docbase/tsDocbaseDM.h"

namespace {

// Empty until set through the Set*Asker functions. While empty, the frame falls back to its
// standard prompt.
TMhtEditorFrame::TAsker GOpenFileAsker;
TMhtEditorFrame::TAsker GSaveFileAsker;
TMhtEditorFrame::TAsker GFindAsker;

const QUrl& BlankUrl()
{
    static const QUrl blank(QStringLiteral("about:blank"));
    return blank;
}

// An empty URL and about:blank both count as no page.
bool IsBlank(const QUrl& AUrl)
{
    return AUrl.isEmpty() || AUrl == BlankUrl();
}

// Missing files are skipped. A failed delete is only logged, never raised.
void RemoveQuietly(const QString& AFileName)
{
    if (QFileInfo::exists(AFileName) && !QFile::remove(AFileName) && logger())
        logger()->Warning(QStringLiteral("Delete temporary file failed,File: %s"), {AFileName});
}

} // namespace

// TMhtDocES -------------------------------------------------------------------

TMhtDocES::TMhtDocES(QWidget* AOwner) : TEditorSheet(AOwner), FLastSaveUrl(BlankUrl())
{
    // Create picks the engine view or the text view depending on the build.
    FBrowser = TMhtBrowser::Create(nullptr);
    SetEditor(FBrowser);
    connect(FBrowser, &TMhtBrowser::NavigateComplete, this,
            [this](const QUrl& AUrl, bool AOk) { GuardCall([&] { NavigateComplete(AUrl, AOk); }); });
    // Ctrl+S in the page goes to the frame as AM_SaveContent. WndProc there triggers actSave only
    // when it is enabled.
    connect(FBrowser, &TMhtBrowser::SaveKeyPressed, this, [this] {
        if (TEditorFrame* frame = EditorFrame())
            SendMsgToObject(frame, AM_SaveContent, 0, 0, true);
    });
    // Actions are refreshed before the extract-text menu opens, so its items follow the current
    // selection.
    connect(FBrowser, &TMhtBrowser::ContextMenuRequested, this, [this](const QPoint& APos) {
        if (auto* frame = qobject_cast<TMhtEditorFrame*>(EditorFrame())) {
            frame->UpdateActions();
            frame->PpmExtText()->popup(APos);
        }
    });
}

TMhtDocES::~TMhtDocES()
{
    DeleteTempFile();
}

bool TMhtDocES::IsEmpty()
{
    return IsBlank(FBrowser->Url());
}

// A plain URL comparison. For example, after a blob load FLastSaveUrl is the temp file's URL.
// Following a link to another page makes the sheet modified, and going back makes it unmodified
// again.
bool TMhtDocES::Modified()
{
    if (ReadOnly())
        return false;
    const QUrl url = FBrowser->Url();
    return !IsBlank(url) && url != FLastSaveUrl;
}

void TMhtDocES::CloseContent()
{
    FBrowser->Reset();
    FLastSaveUrl = BlankUrl();
    DeleteTempFile();
    TEditorSheet::CloseContent();
}

void TMhtDocES::HandleModelessDlg(bool AToInit)
{
    // The find marks are the only thing left open on the page.
    if (!AToInit)
        FBrowser->Find(QString());
}

void TMhtDocES::DeleteTempFile()
{
    // Every archive copy the sheet made: the page history may still lead
    // back to one, so none goes before the sheet closes.
    for (const QString& file : std::as_const(FTempFiles))
        RemoveQuietly(file);
    FTempFiles.clear();
    // The blob mark goes too, since its file has just been deleted.
    FBlobTempFile.clear();
}

void TMhtDocES::LoadFromDB()
{
    DeleteTempFile();
    // BlobId 0 means no stored body, so the browser shows the blank page.
    if (BlobId() == 0) {
        FBrowser->Reset();
        FLastSaveUrl = BlankUrl();
    } else {
        TbwBlobReader reader(DocbaseDM()->Docbase(), BlobId(), upmBoth);
        // Each load writes a fresh temporary file and records it in FTempFiles for DeleteTempFile.
        const QString temp = UniqueTempFile(QStringLiteral("x.mht"));
        FTempFiles << temp;
        QFile out(temp);
        Verify(out.open(QIODevice::WriteOnly | QIODevice::Truncate), QStringLiteral("Open %s failed"), {temp});
        reader.ReadToStream(&out, false);
        out.close();
        FBlobTempFile = temp;
        const QUrl url = QUrl::fromLocalFile(temp);
        // The stored page is the saved state from the start, so a sheet
        // closed before the page arrives has nothing to save.
        FLastSaveUrl = url;
        // A Navigate failure is logged with the temporary file's name and then rethrown.
        try {
            FBrowser->Navigate(url);
        } catch (...) {
            if (logger())
                logger()->Error(QStringLiteral("Load from file fail! filename=%s"), {temp});
            throw;
        }
    }
    FBrowser->setFocus();
}

// FBlobTempFile marks that the stored page is still the one being loaded. When that load
// completes, FLastSaveUrl takes the browser's URL. Any other completed load clears the mark, so
// later pages never become the saved state this way.
void TMhtDocES::NavigateComplete(const QUrl& AUrl, bool AOk)
{
    if (IsBlank(AUrl))
        return;
    if (!AOk && logger())
        logger()->Warning(QStringLiteral("NavigateError: URL: %s"), {AUrl.toString()});
    if (FBlobTempFile.isEmpty())
        return;
    if (AUrl.isLocalFile() && AUrl.toLocalFile() == FBlobTempFile)
        FLastSaveUrl = FBrowser->Url();
    else
        FBlobTempFile.clear();
}

void TMhtDocES::LoadFrFile(const QString& AFileName)
{
    Verify(QFileInfo(AFileName).isFile(), QStringLiteral("%s._LoadFrFile: aFile must exists"),
           {QStringLiteral("TMhtDocES")});
    // A file opened from disk is not the stored page, so the blob mark is dropped and the sheet
    // counts as modified once the file shows.
    FBlobTempFile.clear();
    FBrowser->Navigate(QUrl::fromLocalFile(QFileInfo(AFileName).absoluteFilePath()));
}

// Returns the file to store. When the shown page is a local .mht or .mhtml file, that file is
// returned with its name in AOrigName. Otherwise a new temporary archive is built and AIsTemp is
// set so the caller deletes it. Refused while a load runs.
QString TMhtDocES::ArchiveSource(QString& AOrigName, bool& AIsTemp)
{
    Verify(!FBrowser->IsBusy(), QStringLiteral("the document is being loaded..."));
    const QUrl url = FBrowser->Url();
    if (url.isLocalFile()) {
        const QFileInfo file(url.toLocalFile());
        if (file.isFile() && IsMhtFileName(file.fileName())) {
            AOrigName = file.fileName();
            AIsTemp = false;
            return file.filePath();
        }
    }
    AOrigName.clear();
    const QString temp = UniqueTempFile(QStringLiteral("x.mht"));
    // On failure the partial temporary file is removed and ECreateMhtException is raised, which
    // DoSave and DoExport catch.
    if (!CreateMhtFromUrl(url.toString(), temp)) {
        RemoveQuietly(temp);
        throw ECreateMhtException(QStringLiteral("Create MHT file fail!"));
    }
    AIsTemp = true;
    return temp;
}

void TMhtDocES::SaveToDB()
{
    // The URL is captured first but becomes the saved state only after SaveBodyBlob returns, so a
    // failed save leaves the sheet modified.
    const QUrl url = FBrowser->Url();
    QString origName;
    bool isTemp = false;
    const QString source = ArchiveSource(origName, isTemp);
    TbwGuard guard;
    // A temporary archive is deleted when the guard leaves scope, whether the write succeeds or
    // throws.
    if (isTemp)
        guard.GuardFinally(nullptr, [source] { RemoveQuietly(source); });
    SaveBodyBlob(pkmBoth, [&](TbwBlobWriter& AWriter) {
        AWriter.OptField().FC_ORIGNAME = origName;
        AWriter.WriteFromFile(source);
    });
    FLastSaveUrl = url;
}

void TMhtDocES::SaveToFile(const QString& AFileName)
{
    QString origName;
    bool isTemp = false;
    const QString source = ArchiveSource(origName, isTemp);
    TbwGuard guard;
    if (isTemp)
        guard.GuardFinally(nullptr, [source] { RemoveQuietly(source); });
    // Exporting a file onto itself does nothing. Otherwise an existing target is removed first,
    // because QFile::copy does not overwrite.
    if (QFileInfo(AFileName) == QFileInfo(source))
        return;
    if (QFileInfo::exists(AFileName))
        QFile::remove(AFileName);
    Verify(QFile::copy(source, AFileName), QStringLiteral("Copy %s to %s failed"), {source, AFileName});
}

// TMhtEditorFrame -------------------------------------------------------------

TMhtEditorFrame::TAsker TMhtEditorFrame::SetOpenFileAsker(TAsker AAsker)
{
    // Returns the previous asker so the caller can put it back.
    return std::exchange(GOpenFileAsker, std::move(AAsker));
}

TMhtEditorFrame::TAsker TMhtEditorFrame::SetSaveFileAsker(TAsker AAsker)
{
    return std::exchange(GSaveFileAsker, std::move(AAsker));
}

TMhtEditorFrame::TAsker TMhtEditorFrame::SetFindAsker(TAsker AAsker)
{
    return std::exchange(GFindAsker, std::move(AAsker));
}

TMhtEditorFrame::TMhtEditorFrame(QWidget* AParent)
    : TbwMsgHost<TActionListFrame>(AParent, QStringLiteral(": Support ONLY MHT")), FPpmExtText(new QMenu(this))
{
    FActions.Add("actForward", "401\\actNext", "401\\actNext", QKeySequence(), [this] {
        if (TMhtDocES* sheet = Sheet())
            sheet->Browser()->GoForward();
    });
    FActions.Add("actGoBack", "401\\actPrior", "401\\actPrior", QKeySequence(), [this] {
        if (TMhtDocES* sheet = Sheet())
            sheet->Browser()->GoBack();
    });
    FActions.Add("actPrintPreview", "301\\0072", "301\\0072", QKeySequence(), [this] { DoPrint(true); });
    FActions.Add("actPrint", "301\\0077", "301\\0077", QKeySequence(), [this] { DoPrint(false); });
    FActions.Add("actFind", "301\\0098", "301\\0098", QKeySequence(), [this] { DoFind(); });

    FPpmExtText->setObjectName(QStringLiteral("ppmExtText"));
    QAction* header = FPpmExtText->addAction(MlsText(QStringLiteral("407\\ExtTextAs")));
    header->setEnabled(false);
    FPpmExtText->addSeparator();
    // One action per ExtTextFields entry, named after the entry, so that UpdateActions can find it
    // with findChild.
    for (const TExtTextField& field : ExtTextFields) {
        auto* action = new QAction(MlsText(QString::fromLatin1(field.Caption)), this);
        action->setObjectName(QString::fromLatin1(field.Name));
        const QString where = QString::fromLatin1(field.Where);
        connect(action, &QAction::triggered, this, [this, where] { GuardCall([&] { ExtText(where); }); });
        FPpmExtText->addAction(action);
    }
    StartIdleUpdates();
}

TEditorSheet* TMhtEditorFrame::CreateSheet(QWidget* AOwner)
{
    return new TMhtDocES(AOwner);
}

void TMhtEditorFrame::UpdateActions()
{
    TMhtDocES* sheet = Sheet();
    // Save and export need a sheet tied to a base, print needs only a shown page, and the
    // extract-text items need selected text.
    const bool loaded = sheet && sheet->DocbaseDM();
    Action(QStringLiteral("actSave"))->setEnabled(loaded && sheet->Modified());
    Action(QStringLiteral("actExport"))->setEnabled(loaded && !sheet->IsEmpty());
    const bool shown = sheet && !sheet->IsEmpty();
    Action(QStringLiteral("actPrintPreview"))->setEnabled(shown);
    Action(QStringLiteral("actPrint"))->setEnabled(shown);
    const bool selected = sheet && !sheet->Browser()->SelectedText().isEmpty();
    for (const TExtTextField& field : ExtTextFields)
        if (auto* action = findChild<QAction*>(QString::fromLatin1(field.Name), Qt::FindDirectChildrenOnly))
            action->setEnabled(selected);
}

void TMhtEditorFrame::WndProc(TbwMessage& AMsg)
{
    if (AMsg.MsgId == AM_SaveContent) {
        UpdateActions();
        // Actions are refreshed first, so the save runs only when the sheet has a base and is
        // modified at this moment.
        if (QAction* save = Action(QStringLiteral("actSave")); save->isEnabled())
            save->trigger();
        return;
    }
    DefaultHandler(AMsg);
}

void TMhtEditorFrame::DoReplaceWith()
{
    TMhtDocES* sheet = Sheet();
    if (!sheet || !sheet->CanReplaceCurDoc())
        return;
    QString file;
    if (GOpenFileAsker)
        file = GOpenFileAsker(window(), QString());
    else
        file = AskOpenFileName(window(), MlsText(QStringLiteral("410\\BrowserOpenDlg")), QString(),
                               QtFileFilterOf(MlsText(QStringLiteral("432\\FLT_Web"))));
    // An empty answer, such as a cancelled prompt, loads nothing.
    if (!file.isEmpty())
        RunWaiting([sheet, &file] { sheet->LoadFrFile(file); });
}

void TMhtEditorFrame::DoSave()
{
    TMhtDocES* sheet = Sheet();
    if (!sheet) {
        UpdateActions();
        return;
    }
    try {
        // Only ECreateMhtException is handled here, with a warning. Other exceptions propagate.
        RunWaiting([sheet] { sheet->SaveContent(); });
    } catch (const ECreateMhtException& AExc) {
        if (logger())
            logger()->LogExc(AExc);
        UpdateActions();
        ShowWarningMls(QStringLiteral("410\\SaveFail"));
    }
}

void TMhtEditorFrame::DoExport()
{
    TMhtDocES* sheet = Sheet();
    if (!sheet || sheet->IsEmpty())
        RaiseBeep();
    const QUrl url = sheet->Browser()->Url();
    // Proposes the local file's base name with .mht, e.g. /x/page.html gives page.mht. Non-local
    // pages propose an empty name.
    const QString proposed =
        url.isLocalFile() ? QFileInfo(url.toLocalFile()).completeBaseName() + QStringLiteral(".mht") : QString();
    const QString file =
        AskExportName(proposed, QStringLiteral("page.mht"), [this](const QString& AProposed) {
            if (GSaveFileAsker)
                return GSaveFileAsker(window(), AProposed);
            return AskSaveFileName(window(), QString(), AProposed,
                                   QtFileFilterOf(FileFilterFor(QStringLiteral("x.mht"))));
        });
    if (file.isEmpty())
        return;
    try {
        RunWaiting([sheet, &file] { sheet->SaveToFile(file); });
    } catch (const ECreateMhtException& AExc) {
        if (logger())
            logger()->LogExc(AExc);
        ShowWarningMls(QStringLiteral("410\\SaveFail"));
    }
}

void TMhtEditorFrame::DoPrint(bool APreview)
{
    TMhtDocES* sheet = Sheet();
    if (!sheet || sheet->IsEmpty())
        RaiseBeep();
    TMhtBrowser* browser = sheet->Browser();
    QPrinter printer;
    if (APreview) {
        // The preview calls the browser's Print on each of the dialog's paint requests.
        QPrintPreviewDialog preview(&printer, window());
        connect(&preview, &QPrintPreviewDialog::paintRequested, this,
                [browser](QPrinter* APrinter) { browser->Print(APrinter); });
        preview.exec();
    } else {
        QPrintDialog dialog(&printer, window());
        if (dialog.exec() == QDialog::Accepted)
            browser->Print(&printer);
    }
}

void TMhtEditorFrame::DoFind()
{
    TMhtDocES* sheet = Sheet();
    if (!sheet)
        return;
    QString text;
    // A set asker replaces the standard prompt. Both get the selected text as the starting value,
    // and an empty answer searches nothing.
    if (GFindAsker) {
        text = GFindAsker(window(), sheet->Browser()->SelectedText());
    } else {
        text = AskTextMls(window(), QStringLiteral("301\\0098"), QStringLiteral("301\\0098"),
                          sheet->Browser()->SelectedText())
                   .value_or(QString());
    }
    if (!text.isEmpty())
        sheet->Browser()->Find(text);
}

void TMhtEditorFrame::ExtText(const QString& AWhere)
{
    TMhtDocES* sheet = Sheet();
    if (!sheet || !sheet->DocbaseDM())
        return;
    // The base's rights are checked with kpFullCtrl before the selected text is handed to
    // ExtTextTo.
    sheet->DocbaseDM()->CheckPriv(kpFullCtrl, true);
    sheet->ExtTextTo(AWhere, sheet->Browser()->SelectedText());
}

// Registers the page archiver, then the factory that builds a TMhtEditorFrame for efkWebArchive.
void RegisterMhtEditorFrame()
{
    RegisterWebPageArchiver();
    TEditorDM::RegisterFrame(efkWebArchive, [](QWidget* APage) { return new TMhtEditorFrame(APage); });
}
