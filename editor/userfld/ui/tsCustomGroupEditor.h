#pragma once
// The dialog that edits the value list of a text field (a flat list) or the
// group tree of a custom-group field, with ready-made templates from the
// common resources in the user-interface languages.

#include <QKeySequence>
#include <QString>
#include <functional>
#include <memory>

#include "common/ui/forms/bwForms.h"

class QAction;
class TMemTableEh;
class TMemTableModel;
namespace Ui {
class TCustomGroupEditor;
}

// P2 of the dialog.
struct TCustomGroupEditorRec {
    int DataType = 3;    // 3 text or 21 custom group
    QString GroupItems;  // the FC_VL text, in and out (on OK)
    bool ReadOnly = false;
};

class TCustomGroupEditor : public TQuarnForm {
    Q_OBJECT
public:
    TCustomGroupEditor(QWidget* AOwner = nullptr, void* P2 = nullptr, void* P3 = nullptr);
    ~TCustomGroupEditor() override;

    TMemTableEh* Table() const { return FTable; }
    TMemTableEh* Preview() const { return FPreview; }
    QAction* Action(const QString& AName) const;

    void accept() override;

private:
    QAction* AddAction(const char* AName, const char* AHint, const QKeySequence& AKey, std::function<void()> AWork);
    void NewGroup();
    void DeleteGroup();
    void MoveLeft();
    void MoveRight();
    void LanguageChanged();
    void TemplateChanged();
    void ApplyTemplate();
    void UpdateActions();
    // The group the tree's cursor is on; nil when none.
    struct TMemRec* CurGroup() const;
    void SelectRec(const struct TMemRec* ARec);
    // Whether a name may be given to a group under AParentId (besides ASelf).
    bool CheckGroupName(const QString& AName, qint64 AParentId, const struct TMemRec* ASelf);
    void EditorClosed();
    void PostPending();

    std::unique_ptr<Ui::TCustomGroupEditor> FUi;
    TCustomGroupEditorRec* FRec;
    TMemTableEh* FTable;
    TMemTableEh* FPreview;
    TMemTableModel* FModel = nullptr;
    TMemTableModel* FPreviewModel = nullptr;
    QList<QAction*> FActions;
    int FTempLcid = -1;
    QString FTempText;
    const struct TMemRec* FNewRec = nullptr;

    friend class TGroupNameDelegate;
};
