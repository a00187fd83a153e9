#pragma once
// TKenbaseMngrFrame: the kenbase manager's frame. It lists the notebase's
// registry of bases by owner kind and edits the selected row; moving to
// another row or owner kind saves the edits without asking. TKenbaseMngrES
// is the tool sheet (document type 41) that hosts it.

#include <QWidget>
#include <memory>

#include "common/base/bwDynVars.h"
#include "editor/framework/ui/tsEditorSheet.h"

class QStandardItemModel;
class TSQLDatabase;
namespace Ui {
class TKenbaseMngrFrame;
}

class TKenbaseMngrFrame : public QWidget {
    Q_OBJECT
public:
    explicit TKenbaseMngrFrame(QWidget* AParent = nullptr);
    ~TKenbaseMngrFrame() override;

    // Whether the shown row has edits that are not saved yet.
    bool Modified() const { return FModified; }
    // Saves the shown row (actDataSave); nothing when unmodified.
    void DataSave();
    // The registry id of the row shown in the detail; 0 when none.
    qint64 CurrentId() const;
    bool TotalReadOnly() const { return FTotalReadOnly; }
    // The registry row shown in the detail (empty when none).
    const TDynVars& Row() const { return FRow; }
    // Reads the list and the detail again and shows row AId (0: none),
    // switching to its owner kind.
    void ReloadAndLocate(qint64 AId);

private:
    TSQLDatabase& Notebase() const;
    void LoadList();
    void SyncDetail();
    void UpdateEditState();
    void FieldChanged(const QString& AField, const QVariant& AValue);
    void CalcBuildNo();
    int Owner() const;

    std::unique_ptr<Ui::TKenbaseMngrFrame> FUi;
    QStandardItemModel* FList = nullptr;
    TDynVars FRow;
    bool FModified = false;
    bool FNeedSyncToTkb = false;
    bool FTotalReadOnly = true;
    bool FLoading = false;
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
