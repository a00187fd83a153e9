#pragma once
// The external-file documents: any file kept as a node's body. A sheet
// writes it to a temporary copy, shows an information panel (TExtEditor) and
// lets the user open the copy with a program and save the changed copy back.

#include <QDateTime>
#include <QString>
#include <QWidget>
#include <functional>

#include "editor/framework/ui/tsActionListFrame.h"
#include "editor/framework/ui/tsEditorSheet.h"

class QAction;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QToolButton;

// The information panel of one external file.
class TExtEditor : public QWidget {
    Q_OBJECT
public:
    explicit TExtEditor(QWidget* AParent = nullptr);

    const QString& TempFile() const { return FTempFile; }
    const QString& LastSaveName() const { return FLastSaveName; }
    const QDateTime& LastSaveTime() const { return FLastSaveTime; }
    QString OrigName() const;
    // The program the user chose; empty for the desktop's default one.
    QString OpenWithExe() const;
    bool ExeChosen() const { return !FChosenExe.isEmpty(); }
    QString PreviewHex() const;
    QString PreviewChars() const;

    // Shows AFile (the temporary copy) stored as AOrigName, opened with
    // AChosenExe (empty: the desktop's default program).
    void ShowFileInfo(const QString& AFile, const QString& AOrigName, const QString& AChosenExe);
    // Records AFile as the copy that matches the stored body.
    void RecordSaved(const QString& AFile);
    void SetChosenExe(const QString& AExe);
    void Clear();

private:
    void ShowExe();
    void ShowPreview();

    QString FTempFile;
    qint64 FFileSize = 0;
    QString FLastSaveName;
    QDateTime FLastSaveTime;
    QString FChosenExe;
    QLineEdit* FOrigFile;
    QLineEdit* FTempFileEdit;
    QLineEdit* FSize;
    QLineEdit* FLastSave;
    QLineEdit* FOpenWith;
    QPlainTextEdit* FPreview;
    QPlainTextEdit* FPreview2;
    QLabel* FAssoc;
    friend class TExtDocES;
};

// The external-file sheet; document type 10.
class TExtDocES : public TEditorSheet {
    Q_OBJECT
public:
    explicit TExtDocES(QWidget* AOwner);

    int GetDocType() override { return 10; }
    bool IsEmpty() override;
    bool Modified() override;
    void CloseContent() override;

    TExtEditor* Panel() const { return FPanel; }
    QString TempFile() const { return FPanel->TempFile(); }
    // Replaces the document by a copy of AFileName (not saved yet).
    void LoadFrFile(const QString& AFileName);
    // Copies the document to AFileName (overwriting).
    void SaveToFile(const QString& AFileName);
    QString GetOpenWithExe() const { return FPanel->OpenWithExe(); }
    QString GetOrigName() const { return FPanel->OrigName(); }
    // Makes AExe the program for this document and stores it with the body
    // (empty: back to the desktop's default program).
    void SetOpenWithExe(const QString& AExe);
    // Opens the temporary copy with its program. A program stored in a base
    // other than the user's notebase runs only after the user agreed.
    void OpenTempFile();
    // "Open with...": the desktop's programs for the copy's type, or one the
    // user picks through AChooseProgram; opens the copy with it once.
    void OpenTempFileWith(const std::function<QString()>& AChooseProgram);

protected:
    bool GetReadOnly() override { return FReadOnly; }
    void DoSetReadOnly(bool AValue) override { FReadOnly = AValue; }
    void LoadFromDB() override;
    void SaveToDB() override;

private:
    // The frame's actions follow a new document at once, not at the next
    // idle update.
    void UpdateFrameActions();
    // Starts the program; a failure is logged and shown.
    void StartProgram(const QString& AProgram, const QStringList& AArgs);

    bool FReadOnly = false;
    // The program was chosen by the user in this session.
    bool FExeChosenHere = false;
    TExtEditor* FPanel;
};

// The external-file frame: the file tool bar.
class TExtEditorFrame : public TActionListFrame {
    Q_OBJECT
public:
    explicit TExtEditorFrame(QWidget* AParent = nullptr);

    bool Supports(int ADocType) override { return ADocType == 10; }
    void UpdateActions() override;

    // The file dialogs, replaceable by tests (empty answer: cancelled).
    using TFileAsker = std::function<QString(QWidget* AParent, const QString& AProposed)>;
    static TFileAsker SetOpenFileAsker(TFileAsker AAsker);
    static TFileAsker SetSaveFileAsker(TFileAsker AAsker);

protected:
    TExtDocES* Sheet() const override { return qobject_cast<TExtDocES*>(ActiveSheet()); }
    TEditorSheet* CreateSheet(QWidget* AOwner) override { return new TExtDocES(AOwner); }
    void DoReplaceWith() override;
    void DoSave() override;
    void DoExport() override;
};

void RegisterExtEditorFrame();

// Starts a program on its own (not waited for); tests replace it so nothing
// is really started. Returns whether it started.
using TProgramStarter = std::function<bool(const QString& AProgram, const QStringList& AArgs)>;
TProgramStarter SetProgramStarter(TProgramStarter AStarter);
