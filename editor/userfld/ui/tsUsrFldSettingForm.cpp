/*
 * Edits the TB_UFCFG rows of one base through an in-memory table bound to an SQLite driver that
 * updates rows by FN_UFCID. The constructor connects driver, table, model, grid and delegate, then
 * hooks table signals to ApplyTypeRules, which clears FC_VL and FB_LINKTOCAL where the row's data
 * type does not take them. FPosted is set by the driver's update-binding callback, so it means at
 * least one row was written. The Reset handler reapplies the rules only once FPosted is set, and
 * done() then notifies the user-field frame and the node editor. EditValueList edits the current
 * row's FC_VL in the custom-group editor.
 */
#include "editor/userfld/ui/tsUsrFldSettingForm.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QPushButton>

#include "common/base/bwExc.h"
#include "common/memtable/bwDbComm.h"
#include "common/memtable/bwMemTable.h"
#include "common/memtable/bwMemTableModel.h"
#include "common/memtable/bwSQLiteDataDriverEh.h"
#include "common/mls/bwMls.h"
#include "common/msg/bwAppMsgs.h"
#include "common/msg/bwGenMsg.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/ui/grid/bwGridUtils.h"
#include "common/ui/mls/bwMlsCtrls.h"
#include "editor/userfld/tsUserFldCfg.h"
#include "editor/userfld/ui/tsCustomGroupEditor.h"
#include "editor/userfld/ui/tsUserFldDelegates.h"
#include "editor/userfld/ui/tsUserFldFrm.h"
#include "store/notebase/tsNotebaseDM.h"
#include "ui_tsUsrFldSettingForm.h"

namespace {

// Rows come in FN_SIBORD order. FN_UFCID is read, though hidden in the grid, because it is the key
// for update and re-read.
const char* const SUfcSelect =
    "select FN_UFCID,FC_FLDNAME,FN_DATATYPE,FC_TITLE,FC_VL,FB_LINKTOCAL,FC_REMARK,FN_SIBORD from TB_UFCFG "
    "order by FN_SIBORD";
// FC_FLDNAME is absent from the SET list, so a field's name is never written back. Only the update
// and the single-row re-read are set on the driver here.
const char* const SUfcUpdate =
    "update TB_UFCFG set FN_DATATYPE=:FN_DATATYPE,FC_TITLE=:FC_TITLE,FC_VL=:FC_VL,FB_LINKTOCAL=:FB_LINKTOCAL,"
    "FC_REMARK=:FC_REMARK,FN_SIBORD=:FN_SIBORD where FN_UFCID=:FN_UFCID";
// Re-reads one row by the same :FN_UFCID key the update's WHERE clause uses.
const char* const SUfcGetrec =
    "select FN_UFCID,FC_FLDNAME,FN_DATATYPE,FC_TITLE,FC_VL,FB_LINKTOCAL,FC_REMARK,FN_SIBORD from TB_UFCFG "
    "where FN_UFCID=:FN_UFCID";

// Resolves ADBID to its base. Verify stops with the given message when the notebase module is
// missing or the base has no open database, so callers dereference Docbase() directly.
TDocbaseDM& BaseOf(const QUuid& ADBID)
{
    auto* notebase = TNotebaseDM::Instance();
    Verify(notebase != nullptr, QStringLiteral("TUsrFldSettingForm: the notebase module is missing"));
    TDocbaseDM* base = notebase->PrepDocbase(ADBID);
    Verify(base != nullptr && base->Docbase() != nullptr, QStringLiteral("TUsrFldSettingForm: no open base"));
    return *base;
}

}  // namespace

// P2 must point to a TUsrFldSettingFormRec that stays valid while the dialog is used. Only the
// pointer is kept, and EditValueList reads ReadOnly from it later.
TUsrFldSettingForm::TUsrFldSettingForm(QWidget* AOwner, void* P2, void* P3)
    : TQuarnForm(AOwner, P2, P3),
      FUi(std::make_unique<Ui::TUsrFldSettingForm>()),
      FRec(static_cast<TUsrFldSettingFormRec*>(P2)),
      FTable(new TMemTableEh(this))
{
    Verify(FRec != nullptr, QStringLiteral("TUsrFldSettingForm: no parameters"));
    FUi->setupUi(this);
    // The caption ends with the database's file name only, e.g. a base at /d/notes.db gives the
    // table title plus " [notes.db]".
    TSQLDatabase& db = *BaseOf(FRec->DBID).Docbase();
    TransCtrls({FUi->btnEditVL, FUi->btnOk, FUi->btnCancel});
    setWindowTitle(MlsInst()->Smpt(QStringLiteral("0\\TB_UFCFG")) +
                   QStringLiteral(" [%1]").arg(QFileInfo(db.FileName()).fileName()));

    FDriver = std::make_unique<TbwSQLiteDataDriverEh>(&db);
    FDriver->SetSelectSQL(QString::fromLatin1(SUfcSelect));
    FDriver->UpdateSQL = QString::fromLatin1(SUfcUpdate);
    FDriver->GetrecSQL = QString::fromLatin1(SUfcGetrec);
    FDriver->KeyFields = QStringLiteral("FN_UFCID");
    // The callback only records that an update was bound and leaves the parameters alone. FPosted
    // is never cleared while the dialog lives.
    FDriver->OnBindUpdateParam = [this](TbwSQLiteDataDriverEh&, const TMemTableEh&, const TMemRec&,
                                        TSddUpdateParams&) { FPosted = true; };
    FTable->SetDataDriver(FDriver.get());
    // Open runs the select before SetReadOnly, so a read-only dialog still loads every row.
    FTable->Open();
    FTable->SetReadOnly(FRec->ReadOnly);
    // A column gets a localized label only when Stdt2 returns text different from the code
    // MakeTextCode builds for it. Otherwise the column keeps its default label.
    const int tableId = MlsInst()->GetRelID(QStringLiteral("TB_UFCFG"));
    for (int i = 0; i < FTable->FieldCount(); ++i) {
        TMTFieldDef& def = FTable->FieldDef(i);
        const QString code = MakeTextCode(tableId, def.Name);
        const QString text = MlsInst()->Stdt2(tableId, def.Name);
        if (text != code)
            def.DisplayLabel = MlsInst()->SmpText(text);
    }

    FModel = new TMemTableModel(FTable, this);
    FUi->grdUFCfg->setModel(FModel);
    const int typeCol = FTable->FieldIndexChecked(QStringLiteral("FN_DATATYPE"));
    FUi->grdUFCfg->setItemDelegate(new TUserFldGridDelegate(
        typeCol,
        {FTable->FieldIndexChecked(QStringLiteral("FN_UFCID")), FTable->FieldIndexChecked(QStringLiteral("FC_FLDNAME"))},
        this));
    // FN_UFCID stays in the model as the key but is kept out of view.
    KeepColumnsHidden(FUi->grdUFCfg, {FTable->FieldIndexChecked(QStringLiteral("FN_UFCID"))});
    FUi->grdUFCfg->horizontalHeader()->setStretchLastSection(true);
    FUi->grdUFCfg->verticalHeader()->hide();
    FUi->grdUFCfg->resizeColumnsToContents();

    // ApplyTypeRules returns at once while a row is in edit, so a change made during editing is
    // handled when the post ends the edit state and StateChanged fires.
    connect(FTable, &TMemTableEh::RecordChanged, this, [this](int ARecNo) { ApplyTypeRules(ARecNo); });
    // A posted edit leaves the edit state.
    connect(FTable, &TMemTableEh::StateChanged, this, [this] {
        if (FTable->HasCurrent())
            ApplyTypeRules(FTable->RecNo());
    });
    // Rows as they were read are left alone; what the user posts follows the rules.
    connect(FTable, &TMemTableEh::Reset, this, [this] {
        // Rows loaded at Open keep whatever FC_VL or FB_LINKTOCAL they had until the first post.
        // After that, each reset re-checks every row.
        if (FPosted)
            for (int i = 0; i < FTable->RecordCount(); ++i)
                ApplyTypeRules(i);
    });
    connect(FUi->btnEditVL, &QPushButton::clicked, this, [this] { GuardCall([this] { EditValueList(); }); });
    connect(FUi->btnOk, &QPushButton::clicked, this, [this] { GuardCall([this] { accept(); }); });
    connect(FUi->btnCancel, &QPushButton::clicked, this, [this] { reject(); });
    // The grid's row change moves the table cursor only when no row is in edit, so switching rows
    // cannot move the cursor off an unposted edit.
    connect(FUi->grdUFCfg->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& ACurrent) {
                if (const TMemRec* rec = FModel->RecOfIndex(ACurrent))
                    if (!FTable->IsEditing())
                        FTable->SetRecNo(FTable->IndexOfRec(rec));
            });

    FTable->First();
    // CurField is matched upper-cased against FC_FLDNAME. When it is empty, the cursor stays on
    // the first row.
    if (!FRec->CurField.isEmpty())
        FTable->Locate(QStringLiteral("FC_FLDNAME"), FRec->CurField.toUpper());
    // Puts the grid's current cell on FC_TITLE of the table's current row rather than on the
    // hidden key column.
    if (FTable->HasCurrent())
        FUi->grdUFCfg->setCurrentIndex(
            FModel->IndexOfRec(FTable->CurRec(), FTable->FieldIndexChecked(QStringLiteral("FC_TITLE"))));
}

TUsrFldSettingForm::~TUsrFldSettingForm() = default;

// A value list belongs to text and custom-group fields, the calendar link to
// date fields: for any other type they are cleared.
void TUsrFldSettingForm::ApplyTypeRules(int ARecNo)
{
    // FInRules blocks re-entry, since SetRecordValue below changes the table and can emit
    // RecordChanged back into this method. An out-of-range ARecNo, e.g. -1, does nothing.
    if (FInRules || FTable->IsEditing() || ARecNo < 0 || ARecNo >= FTable->RecordCount())
        return;
    FInRules = true;
    GuardCall([&] {
        const TMemRec* rec = FTable->Rec(ARecNo);
        const int typeCol = FTable->FieldIndexChecked(QStringLiteral("FN_DATATYPE"));
        const int vlCol = FTable->FieldIndexChecked(QStringLiteral("FC_VL"));
        const int calCol = FTable->FieldIndexChecked(QStringLiteral("FB_LINKTOCAL"));
        const int type = rec->Values.at(typeCol).toInt();
        // A value counts as set when it is a valid QVariant that is not the SQL null marker. Only
        // set values are overwritten, so rows already clear are not changed again.
        const auto isSet = [](const QVariant& AValue) { return AValue.isValid() && !SqlIsNull(AValue); };
        // For example, a row whose type takes no value list but holds FC_VL "a;b" has FC_VL set to
        // SQL null.
        if (!TypeHasValueList(type) && isSet(rec->Values.at(vlCol)))
            FTable->SetRecordValue(ARecNo, vlCol, SqlNull());
        if (!TypeHasLinkToCal(type) && isSet(rec->Values.at(calCol)))
            FTable->SetRecordValue(ARecNo, calCol, SqlNull());
    });
    FInRules = false;
}

// Edits FC_VL of the grid's current row in TCustomGroupEditor. A missing record or a type without
// a value list leads to RaiseBeep.
void TUsrFldSettingForm::EditValueList()
{
    const QModelIndex index = FUi->grdUFCfg->currentIndex();
    const TMemRec* rec = FModel->RecOfIndex(index);
    if (!rec)
        RaiseBeep();
    // The row number is taken before the modal editor runs, and the result is written back to that
    // row by number.
    const int recNo = FTable->IndexOfRec(rec);
    const int type = rec->Values.at(FTable->FieldIndexChecked(QStringLiteral("FN_DATATYPE"))).toInt();
    if (!TypeHasValueList(type))
        RaiseBeep();
    const int vlCol = FTable->FieldIndexChecked(QStringLiteral("FC_VL"));
    const QVariant vl = rec->Values.at(vlCol);
    TCustomGroupEditorRec param;
    param.DataType = type;
    // SQL null reaches the editor as an empty string. On OK, an empty result is stored as SQL
    // null, so the column never holds an empty string.
    param.GroupItems = SqlIsNull(vl) ? QString() : vl.toString();
    param.ReadOnly = FRec->ReadOnly;
    if (TQuarnForm::FormDoModal<TCustomGroupEditor>(this, &param) != mrOk)
        return;
    // A read-only dialog still opens the editor for viewing, but an OK result is refused before
    // anything is written.
    if (FRec->ReadOnly)
        RaiseBeep();
    FTable->SetRecordValue(recNo, vlCol, param.GroupItems.isEmpty() ? SqlNull() : QVariant(param.GroupItems));
}

void TUsrFldSettingForm::accept()
{
    // An edit still open is saved first. If SaveForCont returns false, the dialog stays open.
    if (FTable->IsEditing() && !SaveForCont(*FTable, false))
        return;
    TQuarnForm::accept();
}

void TUsrFldSettingForm::done(int AResult)
{
    // Runs on OK and on Cancel alike. Rows are written when posted, not on OK, so a cancelled
    // dialog may still have changed the configuration and must notify.
    if (FPosted) {
        TUserFldFrame::NoteCfgChanged();
        SendMsgToName(QStringLiteral("KenNodeEditor"), AM_UserFieldCfgChanged, 0, true, 0);
    }
    TQuarnForm::done(AResult);
}
