#pragma once
// The UI-text translation tool (document type 40): every text code that has a
// Chinese text, shown with its text in a source and a target language; the
// target texts and the translator's data are edited here and saved into the
// common resources, and a whole language travels as a JSON translation file.

#include <QJsonObject>
#include <QWidget>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "editor/framework/ui/tsEditorSheet.h"

class QAction;
class QThread;
class TMemTableEh;
class TMemTableModel;
class TSQLDatabase;
namespace Ui {
class TUITextEditor;
}

class TUITextEditor : public QWidget {
    Q_OBJECT
public:
    explicit TUITextEditor(QWidget* AParent = nullptr);
    ~TUITextEditor() override;

    // The file dialogs of export and import, replaceable by tests: ASave
    // tells which; an empty name cancels.
    using TFileNameHook = std::function<QString(bool ASave, const QString& AFilter, const QString& AProposed)>;
    static TFileNameHook SetFileNameHook(TFileNameHook AHook);

    bool Modified() const;
    // Posts a pending row edit and saves what changed since the last save.
    void SaveData();
    // Focus into the language group.
    void FocusLanguages();
    // While an import or a save runs: it lets events run and reads the frame
    // after them. StopImport makes a running import end as a Cancel does; a
    // save runs to its end.
    bool Busy() const { return FImporting || FSaving; }
    void StopImport() { FStopImport = true; }

    TMemTableEh* Table() const { return FTable.get(); }
    QAction* Action(const QString& AName) const;
    int ToLcid() const { return FToLcid; }

private:
    TSQLDatabase& ComRes() const;
    void SourceChanged();
    void TargetChanged();
    void LoadTexts(int AFromLcid, int AToLcid);
    void ApplySort();
    void LoadAuthInfo();
    void CloseTexts();
    void ShowCurrentRow();
    void TargetEdited(const char* AField, const QString& AText);
    void CopySource(const char* AFromField, const char* AToField);
    void Export();
    void Import();
    // Reads the translation file on a worker while the progress dialog
    // turns; nothing when the user cancels. ATooLongRow gets the first row
    // of TB_UITEXT whose text or remark is too long to take (-1: none).
    std::optional<QJsonObject> ParseOnWorker(const QString& AFileName, qsizetype& ATooLongRow);
    // Waits for the parse worker, serving events; false when ACancellable
    // and the user cancelled first (the worker then runs on).
    bool WaitForParser(bool ACancellable);
    // Cancelled by the user, or stopped by StopImport.
    bool ImportStopped() const;
    void LoadUserInfo();
    void UpdateActions();
    QString LanguageName(qint64 ALcid) const;

    struct TParse {
        QJsonObject Object;
        qsizetype TooLongRow = -1;
        std::exception_ptr Error;
    };
    std::unique_ptr<Ui::TUITextEditor> FUi;
    std::unique_ptr<QThread> FParser;
    std::unique_ptr<TMemTableEh> FTable;
    TMemTableModel* FModel = nullptr;
    QList<QAction*> FActions;
    int FToLcid = 0;
    bool FTextModified = false;
    int FSavedModif = 0;
    bool FAuthModified = false;
    bool FShowingRow = false;
    bool FTypingTarget = false;
    bool FFillingAuth = false;
    bool FImporting = false;
    bool FStopImport = false;
    bool FSaving = false;
};

class TUILangES : public TEditorSheet {
    Q_OBJECT
public:
    explicit TUILangES(QWidget* AOwner);

    int GetDocType() override { return 40; }
    bool IsEmpty() override { return false; }
    bool Modified() override;
    void SetFocus() override;
    bool Busy() override;
    void StopWork() override;
    TUITextEditor* Frame() const { return FFrame; }

protected:
    bool GetReadOnly() override { return false; }
    void SaveToDB() override;

private:
    TUITextEditor* FFrame = nullptr;
};

// Lets the tools frame open the translation tool.
void RegisterUITextEditor();
