/*
 * Implements the image document kind and its frame. TImageDocES copies the stored blob into a
 * temporary file and shows it as a scene item scaled by FitImageSize. It saves by writing that
 * file back through SaveBodyBlob together with the original name and pixel size; a picture loaded
 * from disk replaces the temp file and makes the sheet modified. TImageEditorFrame owns the group
 * of fit-mode actions whose checked one the sheets read through FitMode, along with print, export
 * and replace actions that work on the current sheet's temp file. Two asker hooks can replace its
 * open and save file dialogs.
 */
#include "editor/image/ui/tsImageEditor.h"

#include <QEvent>
#include <QAction>
#include <QActionGroup>
#include <QFile>
#include <QFileInfo>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QImageReader>
#include <QKeyEvent>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QStackedWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include "common/app/bwAppContext.h"
#include "common/base/bwExc.h"
#include "common/base/bwLogger.h"
#include "common/base/bwMlsText.h"
#include "common/blob/bwBlobRW.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/ui/util/bwGuardUi.h"
#include "common/ui/util/bwSysUi.h"
#include "common/util/bwSys.h"
#include "editor/framework/ui/tsEditorDM.h"
#include "editor/image/tsImageFit.h"
#include "store/docbase/tsDocbaseDM.h"

namespace {

// When these are set, they replace the standard file dialogs in DoReplaceWith and DoExport.
TImageEditorFrame::TFileAsker GOpenPictureAsker;
TImageEditorFrame::TFileAsker GSavePictureAsker;


// Windows metafiles have no reader here: they are shown by name only.
bool IsMetafile(const QString& AFileName)
{
    return HasFileExt(AFileName, QStringLiteral(".emf")) || HasFileExt(AFileName, QStringLiteral(".wmf"));
}

void DeleteQuietly(QString& AFileName)
{
    // A failed removal is only logged; the name is cleared in every case, so the file is not tried
    // again.
    if (!AFileName.isEmpty() && QFileInfo::exists(AFileName) && !QFile::remove(AFileName)) {
        if (logger())
            logger()->Warning(QStringLiteral("删除临时文件失败,File: %s"), {AFileName});
    }
    AFileName.clear();
}

void CopyOver(const QString& ASource, const QString& ATarget)
{
    // QFile::copy does not overwrite an existing file, so the target is removed first.
    if (QFileInfo::exists(ATarget))
        QFile::remove(ATarget);
    Verify(QFile::copy(ASource, ATarget), QStringLiteral("Copy %s to %s failed"), {ASource, ATarget});
}

} // namespace

// TImageDocES -----------------------------------------------------------------

TImageDocES::TImageDocES(QWidget* AOwner)
    : TEditorSheet(AOwner), FView(new QGraphicsView), FScene(new QGraphicsScene(this))
{
    FView->setObjectName(QStringLiteral("imgView"));
    FView->setScene(FScene);
    FView->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    FView->setAcceptDrops(false);
    SetEditor(FView);
    // The view's room is known only once the view itself has been laid out,
    // which can be after the sheet's own resize.
    FView->viewport()->installEventFilter(this);
}

TImageDocES::~TImageDocES()
{
    DeleteTempFile();
}

bool TImageDocES::IsEmpty()
{
    return FItem == nullptr;
}

bool TImageDocES::Modified()
{
    if (ReadOnly())
        return false;
    // Modified only for a picture taken from disk: LoadFrFile keeps its absolute path, with a
    // slash, while a stored picture keeps only its file name. The temp copy must also still exist,
    // and a read-only sheet is never modified.
    return FOrigFileName.contains(u'/') && QFileInfo::exists(FTempImgFile);
}

void TImageDocES::CloseContent()
{
    ClearView();
    DeleteTempFile();
    FOrigFileName.clear();
    // -1 marks the size as unknown, so the next ShowImage measures it.
    FOrigWidth = -1;
    FOrigHeight = -1;
    TEditorSheet::CloseContent();
}

QSize TImageDocES::ShownSize() const
{
    if (!FItem)
        return QSize();
    return FItem->sceneBoundingRect().size().toSize();
}

int TImageDocES::FitMode() const
{
    auto* frame = qobject_cast<TImageEditorFrame*>(EditorFrame());
    // Without an image frame the picture shows at its own size.
    return frame ? frame->FitMode() : ifmFitImage;
}

void TImageDocES::ClearView()
{
    FScene->clear();
    FItem = nullptr;
    // Resetting the scene rect keeps the view from scrolling over the old picture's area.
    FScene->setSceneRect(QRectF());
}

void TImageDocES::DeleteTempFile()
{
    DeleteQuietly(FTempImgFile);
}

void TImageDocES::LoadFromDB()
{
    ClearView();
    DeleteTempFile();
    // The previous document's temp file, size and name are dropped before reading, so a failed
    // read leaves an empty view.
    FOrigWidth = FOrigHeight = -1;
    FOrigFileName.clear();
    if (BlobId() != 0) {
        TbwBlobReader reader(DocbaseDM()->Docbase(), BlobId(), upmBoth);
        const TBlobOptField& opt = reader.OptField();
        // The original name supplies the temp file's extension, which IsMetafile tests and which
        // the image reader can use as its format hint.
        const QString origName = opt.FC_ORIGNAME.toString();
        const QString ext = FileExtOf(origName);
        Verify(!ext.isEmpty(),
               QStringLiteral("TImageDocES.LoadFromDB: The Specified Image document(blob id=%d) has no extersion"),
               {BlobId()});
        const QString temp = UniqueTempFile(QStringLiteral("x.") + ext);
        QFile out(temp);
        Verify(out.open(QIODevice::WriteOnly | QIODevice::Truncate), QStringLiteral("Open %s failed"), {temp});
        reader.ReadToStream(&out, false);
        out.close();
        FTempImgFile = temp;
        // Stored sizes of 0 or less count as unknown (-1), so ShowImage measures the picture and
        // stores its size back.
        FOrigWidth = opt.FN_INT1.toInt() > 0 ? opt.FN_INT1.toInt() : -1;
        FOrigHeight = opt.FN_INT2.toInt() > 0 ? opt.FN_INT2.toInt() : -1;
        FOrigFileName = origName;
        ShowImage(FTempImgFile, FitMode());
    }
    if (auto* frame = qobject_cast<TImageEditorFrame*>(EditorFrame()))
        frame->UpdateActions();
    FView->setFocus();
}

void TImageDocES::ShowImage(const QString& AFileName, int AMode)
{
    VerifyMls(QFileInfo::exists(AFileName), QStringLiteral("403\\FileNotExists"), {AFileName});
    try {
        ClearView();
        if (IsMetafile(AFileName)) {
            // A metafile is shown as a text item holding the original file name, since there is no
            // reader for it.
            FItem = FScene->addSimpleText(QFileInfo(FOrigFileName.isEmpty() ? AFileName : FOrigFileName).fileName());
        } else {
            QImageReader reader(AFileName);
            // The orientation stored in the file is applied before the picture is measured.
            reader.setAutoTransform(true);
            const QImage image = reader.read();
            if (image.isNull())
                throw EbwException(reader.errorString());
            FItem = FScene->addPixmap(QPixmap::fromImage(image));
            static_cast<QGraphicsPixmapItem*>(FItem)->setTransformationMode(Qt::SmoothTransformation);
            // On the first display of a picture whose size is unknown, the measured size is kept
            // and written back to the blob row where possible, and the picture shows at its own
            // size.
            if (FOrigWidth == -1) {
                FOrigWidth = image.width();
                FOrigHeight = image.height();
                StoreMeasuredSize();
                AMode = ifmFitImage;
            }
        }
        const QSizeF natural = FItem->boundingRect().size();
        // A metafile's text keeps its natural size. A picture gets its fit-mode size from its
        // original pixel size and the viewport, applied as a scale. Example: a 1000x500 picture in
        // width mode on a 650-wide viewport gets a target of 600x300, so both sides scale by 0.6.
        const QSize target = IsMetafile(AFileName)
                                 ? natural.toSize()
                                 : FitImageSize(AMode, QSize(FOrigWidth, FOrigHeight), FView->viewport()->size());
        if (natural.width() > 0 && natural.height() > 0)
            FItem->setTransform(
                QTransform::fromScale(target.width() / natural.width(), target.height() / natural.height()));
        // The scene rect follows the scaled item, so the view's scroll range matches it.
        FScene->setSceneRect(FItem->sceneBoundingRect());
        FTempImgFile = AFileName;
    } catch (...) {
        if (logger())
            logger()->Error(QStringLiteral("Load the file(%s) failed"), {AFileName});
        // A failed load leaves no half-shown item behind.
        ClearView();
        throw;
    }
}

void TImageDocES::StoreMeasuredSize()
{
    // Only an unmodified picture that is already stored and has a measured size updates its row; a
    // picture taken from disk keeps its size for the save.
    if (Modified() || BlobId() == 0 || !DocbaseDM() || FOrigWidth < 1)
        return;
    TSQLDataBaseHelper::ExecSql(*DocbaseDM()->Docbase(),
                                QStringLiteral("update TB_BLOB set FN_INT1 = ?, FN_INT2 = ? where FN_BLOBID = ?"), {},
                                {FOrigWidth, FOrigHeight, BlobId()});
}

void TImageDocES::ApplyFitMode()
{
    // Re-fits only a picture that is shown and whose temp file still exists.
    if (FItem && QFileInfo::exists(FTempImgFile))
        ShowImage(FTempImgFile, FitMode());
}

void TImageDocES::resizeEvent(QResizeEvent* AEvent)
{
    TEditorSheet::resizeEvent(AEvent);
    // ShowImage has already logged the error, so it is dropped here.
    try {
        ApplyFitMode();
    } catch (const std::exception&) {
        // Already logged; a resize has nobody to tell.
    }
}

bool TImageDocES::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    // FRefitting stops re-entry when re-fitting changes the scene and so resizes the viewport
    // again.
    if (AEvent->type() == QEvent::Resize && AWatched == FView->viewport() && !FRefitting) {
        FRefitting = true;
        try {
            ApplyFitMode();
        } catch (const std::exception&) {
            // Already logged; a resize has nobody to tell.
        }
        FRefitting = false;
    }
    return TEditorSheet::eventFilter(AWatched, AEvent);
}

void TImageDocES::LoadFrFile(const QString& AFileName)
{
    ClearView();
    DeleteTempFile();
    // The picture is copied into a unique temp file named after the source, so the user's file is
    // never changed and its extension is kept.
    const QString temp = UniqueTempFile(AFileName);
    CopyOver(AFileName, temp);
    FOrigWidth = FOrigHeight = -1;
    // Known before the picture is measured, so the measured size waits for
    // the save instead of going into the stored row.
    FTempImgFile = temp;
    // The absolute path contains a slash, which is what makes Modified answer true.
    FOrigFileName = QFileInfo(AFileName).absoluteFilePath();
    if (auto* frame = qobject_cast<TImageEditorFrame*>(EditorFrame()))
        frame->SetFitMode(ifmFitImage);
    ShowImage(temp, ifmFitImage);
}

void TImageDocES::SaveToFile(const QString& AFileName)
{
    CopyOver(FTempImgFile, AFileName);
}

void TImageDocES::SaveToDB()
{
    TSQLDatabase* comRes = AppContext::ComResDB();
    // The pack mode follows the original file name when the common resource base is open;
    // otherwise deflate is used.
    const TPackMode packMode =
        comRes ? TPackMode(TSQLDataBaseHelper::PackModeForFile(*comRes, FOrigFileName)) : pkmDeflate;
    const QString name = QFileInfo(FOrigFileName).fileName();
    SaveBodyBlob(packMode, [&](TbwBlobWriter& AWriter) {
        AWriter.OptField().FC_ORIGNAME = name;
        AWriter.OptField().FN_INT1 = FOrigWidth;
        AWriter.OptField().FN_INT2 = FOrigHeight;
        AWriter.WriteFromFile(FTempImgFile);
    });
    // After the save only the bare name is kept, which makes Modified false again.
    FOrigFileName = name;
}

// TImageEditorFrame -----------------------------------------------------------

TImageEditorFrame::TFileAsker TImageEditorFrame::SetOpenPictureAsker(TFileAsker AAsker)
{
    // Returns the asker it replaces.
    return std::exchange(GOpenPictureAsker, std::move(AAsker));
}

TImageEditorFrame::TFileAsker TImageEditorFrame::SetSavePictureAsker(TFileAsker AAsker)
{
    return std::exchange(GSavePictureAsker, std::move(AAsker));
}

TImageEditorFrame::TImageEditorFrame(QWidget* AParent)
    : TActionListFrame(AParent, QStringLiteral(": 目前只支持Image")), FFitGroup(new QActionGroup(this))
{
    FActions.Add("actPrintPreview", "301\\0072", "301\\0072", QKeySequence(), [this] { DoPrint(true); });
    FActions.Add("actPrint", "301\\0077", "301\\0077", QKeySequence(), [this] { DoPrint(false); });
    FBar->addSeparator();
    // Button order and mode numbers differ on purpose: the numbers are the
    // stored ones.
    const struct {
        const char* Name;
        const char* Code;
        int Mode;
    } fits[] = {{"actFitImage", "435\\FitImage", ifmFitImage},
                {"actFitWidth", "435\\FitWidth", ifmFitWidth},
                {"actFitHeight", "435\\FitHeight", ifmFitHeight},
                {"actFitWindow", "435\\FitWin", ifmFitWindow}};
    for (const auto& fit : fits) {
        const int mode = fit.Mode;
        QAction* action = FActions.Add(fit.Name, fit.Code, fit.Code, QKeySequence(), [this, mode] { DoFit(mode); });
        action->setCheckable(true);
        action->setData(fit.Mode);
        FFitGroup->addAction(action);
    }
    // Own size is the mode that is checked when the frame starts.
    Action(QStringLiteral("actFitImage"))->setChecked(true);
    StartIdleUpdates();
}

int TImageEditorFrame::FitMode() const
{
    QAction* checked = FFitGroup->checkedAction();
    // The checked action's data is the stored mode number.
    return checked ? checked->data().toInt() : ifmFitImage;
}

void TImageEditorFrame::SetFitMode(int AMode)
{
    // The group is exclusive, so checking one action unchecks the others; an unknown mode changes
    // nothing.
    for (QAction* action : FFitGroup->actions())
        if (action->data().toInt() == AMode)
            action->setChecked(true);
}

void TImageEditorFrame::UpdateActions()
{
    TImageDocES* sheet = Sheet();
    Action(QStringLiteral("actSave"))->setEnabled(sheet && sheet->Modified());
    // Export needs only the temp file, so a stored picture can be exported without being modified.
    Action(QStringLiteral("actExport"))->setEnabled(sheet && QFileInfo::exists(sheet->TempImgFile()));
    const bool shown = sheet && !sheet->IsEmpty();
    Action(QStringLiteral("actPrintPreview"))->setEnabled(shown);
    Action(QStringLiteral("actPrint"))->setEnabled(shown);
}

QString TImageEditorFrame::PictureFilter()
{
    QStringList masks;
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        masks << QStringLiteral("*.") + QString::fromLatin1(format).toLower();
    // Windows metafiles have no reader, but are kept and shown by name.
    masks << QStringLiteral("*.emf") << QStringLiteral("*.wmf");
    masks.removeDuplicates();
    const QString list = masks.join(QLatin1Char(';'));
    // Builds the text "caption (masks)|masks" from every format the image reader supports plus the
    // metafiles, lower-cased and without duplicates; the dialogs receive it through
    // QtFileFilterOf.
    return MlsText(QStringLiteral("435\\PictureFiles")) + QStringLiteral(" (") + list + QStringLiteral(")|") + list;
}

void TImageEditorFrame::DoReplaceWith()
{
    TImageDocES* sheet = Sheet();
    // CanReplaceCurDoc refuses a read-only sheet and asks before replacing a non-empty one.
    if (!sheet || !sheet->CanReplaceCurDoc())
        return;
    QString file;
    if (GOpenPictureAsker)
        file = GOpenPictureAsker(window(), QString());
    else
        file = AskOpenFileName(window(), QString(), QString(), QtFileFilterOf(PictureFilter()));
    // An empty name means the dialog was cancelled, and nothing is loaded.
    if (!file.isEmpty())
        RunWaiting([sheet, &file] { sheet->LoadFrFile(file); });
}

void TImageEditorFrame::DoSave()
{
    if (TImageDocES* sheet = Sheet())
        RunWaiting([sheet] { sheet->SaveContent(); });
    else
        UpdateActions();
}

void TImageEditorFrame::DoExport()
{
    TImageDocES* sheet = Sheet();
    if (!sheet || !QFileInfo::exists(sheet->TempImgFile()))
        RaiseBeep();
    // Proposes the original file's name; the save asker hook, when set, replaces the save dialog.
    const QString file = AskExportName(QFileInfo(sheet->OrigFileName()).fileName(), sheet->TempImgFile(),
                                       [this](const QString& AProposed) {
                                           if (GSavePictureAsker)
                                               return GSavePictureAsker(window(), AProposed);
                                           return AskSaveFileName(window(), QString(), AProposed,
                                                                  QtFileFilterOf(PictureFilter()));
                                       });
    if (!file.isEmpty())
        sheet->SaveToFile(file);
}

void TImageEditorFrame::DoFit(int AMode)
{
    // The mode is set on the frame before the sheet re-fits, since the sheet reads it back through
    // FitMode.
    SetFitMode(AMode);
    if (TImageDocES* sheet = Sheet())
        sheet->ApplyFitMode();
}

void TImageEditorFrame::DoPrint(bool APreview)
{
    TImageDocES* sheet = Sheet();
    if (!sheet || sheet->IsEmpty())
        RaiseBeep();
    // Printing uses the temp file at its own pixels, not the fitted size shown on screen.
    QImage image(sheet->TempImgFile());
    if (image.isNull())
        RaiseBeep();
    QPrinter printer;
    auto paint = [&image](QPrinter* APrinter) {
        QPainter painter(APrinter);
        const QRect page = painter.viewport();
        // A picture larger than the page shrinks to it; a smaller one keeps its size.
        QSize size = image.size();
        // Example: a 3000x2000 picture on a 2400x3400 page scales to 2400x1600, while a 1000x800
        // picture stays 1000x800.
        if (size.width() > page.width() || size.height() > page.height())
            size = size.scaled(page.size(), Qt::KeepAspectRatio);
        painter.drawImage(QRect(page.topLeft(), size), image);
    };
    if (APreview) {
        QPrintPreviewDialog preview(&printer, window());
        // The preview paints through the same lambda on each request; the image and printer live
        // until exec returns.
        connect(&preview, &QPrintPreviewDialog::paintRequested, this, paint);
        preview.exec();
    } else {
        QPrintDialog dialog(&printer, window());
        // The picture is printed only when the dialog is accepted.
        if (dialog.exec() == QDialog::Accepted)
            paint(&printer);
    }
}

void RegisterImageEditorFrame()
{
    // Registers the factory of this frame for the image kind with the editor module.
    TEditorDM::RegisterFrame(efkImage, [](QWidget* APage) { return new TImageEditorFrame(APage); });
}
