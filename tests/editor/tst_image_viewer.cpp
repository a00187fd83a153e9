// The image documents: fit rules, the stored size, replacing, saving and
// exporting a picture.

#include <gtest/gtest.h>

#include <QImageReader>

#include <QAction>
#include <QBuffer>
#include <QImage>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>

#include "common/blob/bwBlobRW.h"
#include "common/util/bwSysStr.h"
#include "editor/framework/tsEditorBody.h"
#include "editor/image/tsImageFit.h"
#include "editor/image/ui/tsImageEditor.h"
#include "support/TestSupport.h"
#include "common/ui/util/bwSysUi.h"
#include "tst_frame_fixture.h"
#include "support/GuiTry.h"

namespace {

// Tests for the image document editor: a table-driven check of the pure size-fitting function,
// then fixture tests that open stored pictures in a live image frame. The fixture swaps the
// frame's static open and save file askers for lambdas, so each test picks a file by setting
// FAnswer and reads the name the frame proposed from FProposed. Pictures are made as solid-colour
// files in FFiles and stored as blobs whose FN_INT1 and FN_INT2 columns hold width and height.
// Keys are sent through the window, so the frame's shortcuts run as they would for a user.
TEST(ImageFit, EachModeSizesThePictureByItsRule)
{
    // Each row gives a mode, a picture size, a view size and the size expected on screen; for
    // example FitWidth with 1000x500 in an 800-wide view expects 750, so 50 goes to the margin,
    // and the height scales to 500*750/1000=375.
    const struct {
        int Mode;
        QSize Image, View, Expected;
    } cases[] = {
        // A view taller (relatively) than the picture: the width fills it.
        {ifmFitWindow, {400, 100}, {800, 600}, {800, 200}},
        // A picture taller than the view: the height fills it.
        {ifmFitWindow, {100, 400}, {800, 600}, {150, 600}},
        // Equal ratios go by the height.
        {ifmFitWindow, {400, 300}, {800, 600}, {800, 600}},
        // A view without width counts as endlessly tall.
        {ifmFitWindow, {400, 300}, {0, 600}, {0, 0}},
        {ifmFitImage, {400, 300}, {100, 100}, {400, 300}},
        // Width and height modes shrink by the margin, never enlarge.
        {ifmFitWidth, {1000, 500}, {800, 600}, {750, 375}},
        {ifmFitWidth, {300, 200}, {800, 600}, {300, 200}},
        {ifmFitWidth, {749, 100}, {800, 600}, {749, 100}},
        {ifmFitHeight, {200, 1000}, {800, 600}, {112, 560}},
        {ifmFitHeight, {200, 100}, {800, 600}, {200, 100}},
        // A view smaller than its margin shows nothing rather than a
        // negative size.
        {ifmFitWidth, {100, 100}, {30, 30}, {0, 0}},
        // An unknown picture size shows as it is, whatever the mode.
        {ifmFitWidth, {-1, -1}, {800, 600}, {-1, -1}},
        {ifmFitWindow, {-1, -1}, {800, 600}, {-1, -1}},
    };
    // The failure message names the mode and the picture size, so a failing row can be found in
    // the table.
    for (const auto& c : cases)
        EXPECT_EQ(FitImageSize(c.Mode, c.Image, c.View), c.Expected)
            << "mode " << c.Mode << " image " << c.Image.width() << "x" << c.Image.height();
    // A mode value outside those used in the table must raise EbwException rather than return some
    // size.
    EXPECT_THROW(FitImageSize(4, {10, 10}, {100, 100}), EbwException);
}

// A notebase with an image node, the image frame in a shown window and a
// private temporary folder.
class ImageViewer : public TFrameFixture<TImageEditorFrame, TImageDocES> {
protected:
    // Node type 3 is the document kind passed to the frame's NewSheet; the previous askers are
    // kept so TearDown can restore them.
    void SetUp() override
    {
        SetUpFrame(QStringLiteral("pic"), 3);
        FPrevOpen = TImageEditorFrame::SetOpenPictureAsker([this](QWidget*, const QString&) { return FAnswer; });
        // The save asker also records the name the frame proposed, so tests can check it.
        FPrevSave = TImageEditorFrame::SetSavePictureAsker([this](QWidget*, const QString& AProposed) {
            FProposed = AProposed;
            return FAnswer;
        });
    }
    void TearDown() override
    {
        // The askers are set on the class and the lambdas capture this, so they are restored
        // before the fixture goes away.
        TImageEditorFrame::SetOpenPictureAsker(FPrevOpen);
        TImageEditorFrame::SetSavePictureAsker(FPrevSave);
        TDocbaseFixture::TearDown();
    }

    QString Picture(const QString& AName, QSize ASize)
    {
        // A solid-colour image; the test fails if it cannot be written into FFiles.
        QImage image(ASize, QImage::Format_RGB32);
        image.fill(Qt::darkCyan);
        const QString file = FFiles.filePath(AName);
        EXPECT_TRUE(image.save(file));
        return file;
    }
    // A stored picture with the given size columns.
    qint64 Store(const QString& AFile, const QString& AName, int AWidth, int AHeight)
    {
        // FN_INT1 and FN_INT2 carry the width and height the viewer reads as the stored size; the
        // body is packed with deflate.
        const qint64 id = StoreBodyBlob(DB(), 0, FOwner, pkmDeflate, [&](TbwBlobWriter& AWriter) {
            AWriter.OptField().FC_ORIGNAME = AName;
            AWriter.OptField().FN_INT1 = AWidth;
            AWriter.OptField().FN_INT2 = AHeight;
            AWriter.WriteFromFile(AFile);
        });
        // Links the new blob to the node's owner string so the sheet finds it as the node's body.
        AssignBodyOwner(DB(), FOwner, id);
        return id;
    }
    void Press(int AKey, Qt::KeyboardModifiers AMods = Qt::ControlModifier)
    {
        // Ctrl is the default modifier, matching the frame's shortcuts used below.
        PressOn(FSheet->View(), AKey, AMods);
    }

    QString FAnswer;
    QString FProposed;
    TImageEditorFrame::TFileAsker FPrevOpen, FPrevSave;
};

TEST_F(ImageViewer, NodeWithoutBodyIsEmptyAndOffersNeitherSaveNorExport)
{
    FSheet->OpenContent(FDM.get(), FNode, 0);
    FFrame->UpdateActions();
    EXPECT_TRUE(FSheet->IsEmpty());
    EXPECT_FALSE(FSheet->Modified());
    EXPECT_FALSE(Act("actSave")->isEnabled());
    EXPECT_FALSE(Act("actExport")->isEnabled());
    // A sentinel: if export asked for a file, the save asker would overwrite it.
    FProposed = QStringLiteral("not asked");
    Press(Qt::Key_E);
    EXPECT_EQ(FProposed, QStringLiteral("not asked"));
}

TEST_F(ImageViewer, StoredPictureWithoutSizeShowsAsItIsAndTheRowLearnsTheSize)
{
    // A width of 0 and a height of -3 count as no stored size, so the picture's own 120x80 is
    // shown and written back to the row.
    const qint64 id = Store(Picture("a.png", {120, 80}), QStringLiteral("a.png"), 0, -3);
    FFrame->SetFitMode(ifmFitWidth);
    FSheet->OpenContent(FDM.get(), FNode, id);
    EXPECT_EQ(FSheet->ShownSize(), QSize(120, 80));
    EXPECT_EQ(Int("select FN_INT1 from TB_BLOB where FN_BLOBID=?", {id}), 120);
    EXPECT_EQ(Int("select FN_INT2 from TB_BLOB where FN_BLOBID=?", {id}), 80);
    EXPECT_FALSE(FSheet->Modified());
    // The temporary copy lands in FTmp's folder because TTempFolder pointed TMPDIR there.
    EXPECT_TRUE(ReadWholeFile(FSheet->TempImgFile()).size() > 0);
    EXPECT_TRUE(FSheet->TempImgFile().startsWith(FTmp.Path()));
}

TEST_F(ImageViewer, FitModesFollowTheViewAndResizingReappliesThem)
{
    const qint64 id = Store(Picture("wide.png", {2000, 400}), QStringLiteral("wide.png"), 2000, 400);
    FSheet->OpenContent(FDM.get(), FNode, id);
    EXPECT_EQ(FSheet->ShownSize(), QSize(2000, 400));

    Act("actFitWidth")->trigger();
    // The picture's ratio is 2000/400=5, so fitting to the width gives a height of room/5,
    // rounded.
    int room = FSheet->View()->viewport()->width() - CFitWidthMargin;
    EXPECT_EQ(FSheet->ShownSize(), QSize(room, qRound(room / 5.0)));

    FWindow.resize(FWindow.width() + 300, FWindow.height());
    // Resizing is applied after layout, so these checks wait until the viewport has grown.
    VB_TRY_VERIFY(FSheet->View()->viewport()->width() - CFitWidthMargin > room);
    room = FSheet->View()->viewport()->width() - CFitWidthMargin;
    VB_TRY_COMPARE(FSheet->ShownSize().width(), room);

    // Room above the picture's own height: fitting never enlarges it.
    FWindow.resize(FWindow.width(), FWindow.height() + 200);
    // Once the viewport is taller than 450, fitting to the height would have to enlarge the
    // 400-high picture, which fitting never does.
    VB_TRY_VERIFY(FSheet->View()->viewport()->height() > 450);
    Act("actFitHeight")->trigger();
    EXPECT_EQ(FSheet->ShownSize().height(), 400);
    Act("actFitImage")->trigger();
    EXPECT_EQ(FSheet->ShownSize(), QSize(2000, 400));
    EXPECT_EQ(FFrame->FitMode(), ifmFitImage);
}

TEST_F(ImageViewer, ReplacedPictureIsSavedWithItsNameSizeAndBytes)
{
    const qint64 id = Store(Picture("old.png", {30, 30}), QStringLiteral("old.png"), 30, 30);
    FSheet->OpenContent(FDM.get(), FNode, id);
    FFrame->SetFitMode(ifmFitWindow);
    FAnswer = Picture("new.jpg", {64, 48});
    // Answers Yes to the question asked before the stored picture is replaced; the count shows
    // exactly one question was asked.
    TMsgBoxAnswerer answers(mrYes);
    Press(Qt::Key_R);
    EXPECT_EQ(answers.Count(), 1); // the stored picture is not replaced unasked
    EXPECT_TRUE(FSheet->Modified());
    // Replacing switches to FitImage, so the new 64x48 picture shows at its own size.
    EXPECT_EQ(FFrame->FitMode(), ifmFitImage);
    EXPECT_EQ(FSheet->ShownSize(), QSize(64, 48));
    // Nothing reaches the row before the save.
    EXPECT_EQ(Int("select FN_INT1 from TB_BLOB where FN_BLOBID=?", {id}), 30);
    FFrame->UpdateActions();
    ASSERT_TRUE(Act("actSave")->isEnabled());

    // Saving writes into the same blob id; its bytes, name and size columns then match the new
    // file.
    Press(Qt::Key_S);
    EXPECT_FALSE(FSheet->Modified());
    EXPECT_EQ(FSheet->BlobId(), id);
    EXPECT_EQ(BlobBytes(id), ReadWholeFile(FAnswer));
    EXPECT_EQ(
        TSQLDataBaseHelper::QueryValue(DB(), "select FC_ORIGNAME from TB_BLOB where FN_BLOBID=?", {}, {id}).toString(),
        QStringLiteral("new.jpg"));
    EXPECT_EQ(Int("select FN_INT1 from TB_BLOB where FN_BLOBID=?", {id}), 64);
    EXPECT_EQ(Int("select FN_INT2 from TB_BLOB where FN_BLOBID=?", {id}), 48);
}

TEST(ImageViewerFilter, OffersEveryFormatQtReadsHere)
{
    const QString filter = TImageEditorFrame::PictureFilter();
    // The filter has the form "description|masks", with masks separated by semicolons.
    const QStringList parts = filter.split(QLatin1Char('|'));
    ASSERT_EQ(parts.size(), 2);
    const QStringList masks = parts[1].split(QLatin1Char(';'));
    // Each format Qt can read here must appear as a lower-case "*.ext" mask, with wmf added beyond
    // those.
    for (const QByteArray& format : QImageReader::supportedImageFormats())
        EXPECT_TRUE(masks.contains(QStringLiteral("*.") + QString::fromLatin1(format).toLower())) << format.data();
    EXPECT_TRUE(masks.contains(QStringLiteral("*.wmf")));
    EXPECT_TRUE(parts[0].endsWith(QStringLiteral("(") + parts[1] + QStringLiteral(")")));
    // QtFileFilterOf turns the filter into Qt's form, checked only where webp can be read.
    if (QImageReader::supportedImageFormats().contains("webp"))
        EXPECT_TRUE(QtFileFilterOf(filter).contains(QLatin1String("*.webp")));
}

TEST_F(ImageViewer, ExportAppendsTheStoredExtensionOnlyWhenMissing)
{
    const QString source = Picture("p.png", {10, 10});
    const qint64 id = Store(source, QStringLiteral("Photo.PNG"), 10, 10);
    FSheet->OpenContent(FDM.get(), FNode, id);
    const struct {
        const char* Typed;
        const char* Written;
    } cases[] = {{"copy", "copy.PNG"}, {"copy2.png", "copy2.png"}, {"copy3.jpg", "copy3.jpg.PNG"}};
    for (const auto& c : cases) {
        FAnswer = FFiles.filePath(QString::fromLatin1(c.Typed));
        Press(Qt::Key_E);
        EXPECT_EQ(FProposed, QStringLiteral("Photo.PNG"));
        EXPECT_EQ(ReadWholeFile(FFiles.filePath(QString::fromLatin1(c.Written))), ReadWholeFile(source)) << c.Typed;
    }
}

TEST_F(ImageViewer, StoredPictureWithoutExtensionIsRefused)
{
    const qint64 id = Store(Picture("x.png", {10, 10}), QStringLiteral("noext"), 10, 10);
    // A stored name without an extension makes opening throw, and the sheet is left empty.
    EXPECT_THROW(FSheet->OpenContent(FDM.get(), FNode, id), EbwException);
    EXPECT_TRUE(FSheet->IsEmpty());
}

} // namespace
