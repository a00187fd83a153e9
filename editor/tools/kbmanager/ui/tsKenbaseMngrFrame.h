#pragma once
// TKenbaseMngrFrame: the kenbase manager's frame. It lists the notebase's
// registry of bases by owner kind and edits the selected row on four pages
// (base info, author info, brief, release note); the detail follows the
// list once the selection has rested, and moving to another row or owner
// kind saves the edits without asking. TKenbaseMngrES is the tool sheet
// (document type 41) that hosts it.

#include <QPoint>
#include <QWidget>
#include <functional>
#include <memory>

#include "common/base/bwDynVars.h"
#include "common/msg/bwDelayedMsg.h"
#include "editor/framework/ui/tsEditorSheet.h"

class QAction;
class QComboBox;
class QLineEdit;
class QMimeData;
class QStandardItemModel;
class TMiniRVEditor;
class TSQLDatabase;
namespace Ui {
class TKenbaseMngrFrame;
}

class TKenbaseMngrFrame : public QWidget {
    Q_OBJECT
public:
    // The detail pages, in tab order.
    enum TDetailPage : int { dpBaseInfo = 0, dpAuthInfo = 1, dpBrief = 2, dpRelNote = 3 };

    explicit TKenbaseMngrFrame(QWidget* AParent = nullptr);
    ~TKenbaseMngrFrame() override;

    // Whether the shown row or its brief or release note has edits that are
    // not saved yet.
    bool Modified() const;
    // Saves the shown row (actDataSave); nothing when unmodified. Without
    // AWriteBack the kenbase's own identity record is left for a later save,
    // so the kenbase is not opened.
    void DataSave(bool AWriteBack = true);
    // Forgets the shown row, which has left the registry, without saving or
    // writing anything back.
    void DropRow();
    // Puts the row's fields back as stored (actDataCancel).
    void DataCancel();
    // The registry id of the row shown in the detail; 0 when none.
    qint64 CurrentId() const;
    bool TotalReadOnly() const { return FTotalReadOnly; }
    // The registry row shown in the detail (empty when none).
    const TDynVars& Row() const { return FRow; }
    // Reads the list and the detail again and shows row AId (0: none),
    // switching to its owner kind.
    void ReloadAndLocate(qint64 AId);
    // Sets a field of the shown row as an edit would and shows it again.
    void ChangeField(const QString& AField, const QVariant& AValue);
    // Asks for an existing file with the filter of the text code AFilterCode,
    // starting in ADir; empty on cancel.
    QString AskOpenFile(const char* AFilterCode, const QString& ADir) const;
    // A detail sync is waiting for the selection to rest.
    bool SyncPending() const { return FSyncSuby.Pending(); }
    // The mini editors, nil until their page was first shown.
    TMiniRVEditor* BriefEditor() const { return FBriefEdtr; }
    TMiniRVEditor* RelNoteEditor() const { return FRelNoteEdtr; }

    // The open-file question of upgrade and vacuum (filter, folder; an empty
    // answer is a cancel); tests put an answer in place.
    using TOpenFileAsker = std::function<QString(const QString& AFilter, const QString& ADir)>;
    static TOpenFileAsker SetOpenFileAsker(TOpenFileAsker AAsker);
    // Runs the drag of a registry row and frees its data; tests take the data
    // instead of entering the platform's drag loop.
    using TDragRunner = std::function<void(QWidget* ASource, QMimeData* AData)>;
    static TDragRunner SetDragRunner(TDragRunner ARunner);

signals:
    // The detail shows another row, or none, or its edit state changed.
    void DetailChanged();

protected:
    bool event(QEvent* AEvent) override;
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    TSQLDatabase& Notebase() const;
    int Owner() const;
    int RowOwner() const;
    qint64 ListCurrentId() const;
    void LoadList();
    // Shows ARow's values in row ARow of the list.
    void ShowListRow(int AListRow, const TDynVars& ARow);
    void RequestSync();
    void SyncSubyData();
    void OpenSubyDoc(TMiniRVEditor* AEditor, const QString& AField);
    void BindDetail();
    void UpdateEditState();
    // Save is offered while the row or one of its texts has unsaved edits.
    void UpdateSaveState();
    void FieldChanged(const QString& AField, const QVariant& AValue);
    void SelectPage(int AIndex);
    TMiniRVEditor* MakeMiniEditor(QWidget* APage);
    QList<TMiniRVEditor*> MiniEditors() const;
    void CalcBuildNo();
    void AssignToday();
    void StepVersion(int ADelta);
    void ReadonlyChosen(int AIndex);
    void RelDateEdited(const QString& AText);
    void RefAuthInfo();
    void OpenWebSite();
    void Upgrade();
    void Vacuum();
    void StatDB();
    QString AskKenbaseFile() const;
    void StartRowDrag(int ARow);
    // Gives the list its room in the splitter: about nine rows, or what is
    // left above the detail's tabs and a few of its lines.
    void SizeList();

    std::unique_ptr<Ui::TKenbaseMngrFrame> FUi;
    QStandardItemModel* FList = nullptr;
    QAction* FActUpgrade = nullptr;
    QAction* FActStatDB = nullptr;
    QAction* FActVacuum = nullptr;
    TMiniRVEditor* FBriefEdtr = nullptr;
    TMiniRVEditor* FRelNoteEdtr = nullptr;
    TDelayedWakeUp FSyncSuby{this};
    TDynVars FRow;
    bool FModified = false;
    bool FNeedSyncToTkb = false;
    bool FTotalReadOnly = true;
    bool FLoading = false;
    // The list was read again: the detail reads its row again too, even
    // when the same row stays selected (its owner kind may have changed).
    bool FReloadRow = false;
    // The person moved the splitter: its line stays where they put it.
    bool FListSizedByUser = false;
    // A press on a row's name that may become a drag (-1: none).
    int FDragRow = -1;
    QPoint FDragStart;
};

class TKenbaseMngrES : public TEditorSheet {
    Q_OBJECT
public:
    explicit TKenbaseMngrES(QWidget* AOwner);
    int GetDocType() override { return 41; }
    bool IsEmpty() override { return false; }
    bool Modified() override { return FFrame->Modified(); }
    TKenbaseMngrFrame* Editor2() const { return FFrame; }

protected:
    bool GetReadOnly() override { return false; }
    void SaveToDB() override { FFrame->DataSave(); }

private:
    TKenbaseMngrFrame* FFrame;
};

// Makes the tools frame open this sheet for document type 41.
void RegisterKenbaseMngrSheet();
