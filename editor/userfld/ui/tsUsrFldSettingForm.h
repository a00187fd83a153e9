#pragma once
// The dialog that edits the user-field configuration (TB_UFCFG) of one
// base: data type, title, value list, link-to-calendar flag, remark and
// order of each of the ten fields. Rows are only updated, never added or
// deleted; each edit is written when its row is posted. Closing the dialog
// after a row was written tells the node editor (AM_UserFieldCfgChanged).

#include <QString>
#include <QUuid>
#include <memory>

#include "common/ui/forms/bwForms.h"

class TMemTableEh;
class TMemTableModel;
class TbwSQLiteDataDriverEh;
namespace Ui {
class TUsrFldSettingForm;
}

// P2 of the dialog.
struct TUsrFldSettingFormRec {
    QString CurField;  // the FC_FLDNAME to select first
    QUuid DBID;        // the base
    bool ReadOnly = false;
};

class TUsrFldSettingForm : public TQuarnForm {
    Q_OBJECT
public:
    TUsrFldSettingForm(QWidget* AOwner = nullptr, void* P2 = nullptr, void* P3 = nullptr);
    ~TUsrFldSettingForm() override;

    TMemTableEh* Table() const { return FTable; }
    // Whether a row was written while the dialog was open.
    bool Posted() const { return FPosted; }

    void accept() override;
    void done(int AResult) override;

private:
    void EditValueList();
    void ApplyTypeRules(int ARecNo);

    std::unique_ptr<Ui::TUsrFldSettingForm> FUi;
    TUsrFldSettingFormRec* FRec;
    TMemTableEh* FTable;
    TMemTableModel* FModel = nullptr;
    std::unique_ptr<TbwSQLiteDataDriverEh> FDriver;
    bool FPosted = false;
    bool FInRules = false;
};
