#pragma once
// The image documents: TImageEditorFrame (one, on the editor site's image
// page) shows one TImageDocES sheet per open picture. A sheet keeps a
// temporary copy of the picture and shows it in a graphics view, sized by the
// frame's fit mode (see tsImageFit.h).

#include <QGraphicsView>
#include <QString>
#include <functional>

#include "editor/framework/ui/tsActionListFrame.h"
#include "editor/framework/ui/tsEditorSheet.h"

class QAction;
class QActionGroup;
class QGraphicsScene;
class QGraphicsItem;

// The picture sheet; document type 3.
class TImageDocES : public TEditorSheet {
    Q_OBJECT
public:
    explicit TImageDocES(QWidget* AOwner);
    ~TImageDocES() override;

    int GetDocType() override { return 3; }
    // True while no picture is shown.
    bool IsEmpty() override;
    // True after the picture was replaced from a file and not saved yet.
    bool Modified() override;
    void CloseContent() override;

    QGraphicsView* View() const { return FView; }
    const QString& TempImgFile() const { return FTempImgFile; }
    const QString& OrigFileName() const { return FOrigFileName; }
    int OrigWidth() const { return FOrigWidth; }
    int OrigHeight() const { return FOrigHeight; }
    // The size the picture is drawn at; empty when nothing is shown.
    QSize ShownSize() const;

    // Copies AFileName into a new temporary file and shows it at its own
    // size; the document is then modified.
    void LoadFrFile(const QString& AFileName);
    // Copies the temporary picture to AFileName (overwriting).
    void SaveToFile(const QString& AFileName);
    // Shows the temporary picture again in the frame's fit mode.
    void ApplyFitMode();

protected:
    bool GetReadOnly() override { return FReadOnly; }
    void DoSetReadOnly(bool AValue) override { FReadOnly = AValue; }
    void LoadFromDB() override;
    void SaveToDB() override;
    void resizeEvent(QResizeEvent* AEvent) override;
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    int FitMode() const;
    void ShowImage(const QString& AFileName, int AMode);
    void ClearView();
    void DeleteTempFile();
    // Writes the measured size into the body row when nothing is pending.
    void StoreMeasuredSize();

    bool FReadOnly = false;
    bool FRefitting = false;
    int FOrigWidth = -1;
    int FOrigHeight = -1;
    QString FOrigFileName;
    QString FTempImgFile;
    QGraphicsView* FView;
    QGraphicsScene* FScene;
    QGraphicsItem* FItem = nullptr;
};

// The image frame: the file tool bar and the four fit modes.
class TImageEditorFrame : public TActionListFrame {
    Q_OBJECT
public:
    explicit TImageEditorFrame(QWidget* AParent = nullptr);

    bool Supports(int ADocType) override { return ADocType == 3; }

    // 0 fit window, 1 fit image, 2 fit width, 3 fit height.
    int FitMode() const;
    // Checks the button of AMode without re-showing anything.
    void SetFitMode(int AMode);
    void UpdateActions() override;

    // The file dialogs, replaceable by tests: each returns the chosen name
    // or an empty text on cancel.
    using TFileAsker = std::function<QString(QWidget* AParent, const QString& AProposed)>;
    static TFileAsker SetOpenPictureAsker(TFileAsker AAsker);
    static TFileAsker SetSavePictureAsker(TFileAsker AAsker);
    // The filter of the picture dialogs ("caption (masks)|masks"): every
    // format Qt reads here, and Windows metafiles.
    static QString PictureFilter();

protected:
    TImageDocES* Sheet() const override { return qobject_cast<TImageDocES*>(ActiveSheet()); }
    TEditorSheet* CreateSheet(QWidget* AOwner) override { return new TImageDocES(AOwner); }
    void DoReplaceWith() override;
    void DoSave() override;
    void DoExport() override;

private:
    void DoFit(int AMode);
    void DoPrint(bool APreview);

    QActionGroup* FFitGroup;
};

// Makes the editor module build the image frame.
void RegisterImageEditorFrame();
