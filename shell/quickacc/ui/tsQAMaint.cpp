/*
 * The maintenance dialog has three pages over in-memory tables loaded and written through SQLite
 * drivers: groups of TB_QAGROUP, and the often-used and recent entries of TB_QAITEM, the recent
 * ones being group -1. One table at a time is the focus source; changing the page first posts the
 * grid editor and saves that table, and returns to the old page when saving is refused. Because
 * the often-used rows carry their group's order through a join, each group write marks them for
 * reload. Their group column shows names from FGroupPicks and writes the group id together with
 * its order, and Close and reject save first too.
 */
#include "shell/quickacc/ui/tsQAMaint.h"

#include <QComboBox>
#include <QHash>
#include <QHeaderView>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTableView>

#include "common/app/bwAppContext.h"
#include "common/base/bwExc.h"
#include "common/base/bwMlsText.h"
#include "common/memtable/bwDbComm.h"
#include "common/memtable/bwMemTable.h"
#include "common/memtable/bwMemTableModel.h"
#include "common/memtable/bwSQLiteDataDriverEh.h"
#include "common/memtable/bwSQLiteMemTable.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/ui/grid/bwGridUtils.h"
#include "common/ui/mls/bwMlsCtrls.h"
#include "editor/attach/ui/tsGridCursor.h"
#include "shell/quickacc/tsQuickAccess.h"
#include "ui_tsQAMaint.h"

namespace {

// Field names shared by the group and item tables.
const QString SGroupId = QStringLiteral("FN_QAGID");
const QString SName = QStringLiteral("FC_NAME");
const QString SGroupOrder = QStringLiteral("FN_SIBORD_GRP");

TSQLDatabase& Notebase()
{
    TSQLDatabase* db = AppContext::MainDB();
    Verify(db != nullptr, QStringLiteral("No notebase is open"));
    return *db;
}

// Both an invalid variant and SQL Null count as blank.
bool IsBlankValue(const QVariant& AValue)
{
    return !AValue.isValid() || SqlIsNull(AValue);
}

// A driver whose records are checked before they are written and reported
// after.
class TQADriver : public TbwSQLiteDataDriverEh {
public:
    using TbwSQLiteDataDriverEh::TbwSQLiteDataDriverEh;
    // Runs before the base write; if it throws, neither the write nor AfterApply runs.
    std::function<void(TMemTableEh&, TMemRec&)> BeforeApply;
    std::function<void()> AfterApply;

    void UpdateRecord(TMemTableEh& ATable, TMemRec& ARec) override
    {
        if (BeforeApply)
            BeforeApply(ATable, ARec);
        TbwSQLiteDataDriverEh::UpdateRecord(ATable, ARec);
        // Runs only when the base write returned normally.
        if (AfterApply)
            AfterApply();
    }
};

// A grid model with read-only columns and, optionally, a group column that
// shows the group's name and writes the group with its order.
class TQAGridModel : public TMemTableModel {
public:
    TQAGridModel(TMemTableEh* ATable, QList<int> AReadOnly, QObject* AParent)
        : TMemTableModel(ATable, AParent), FReadOnly(std::move(AReadOnly))
    {
    }
    // With the default -1, or while Picks is null, no column is remapped.
    int GroupColumn = -1;
    const TbwKeyPickColumn* Picks = nullptr;
    const QHash<qint64, qint64>* GroupOrders = nullptr;

    Qt::ItemFlags flags(const QModelIndex& AIndex) const override
    {
        Qt::ItemFlags f = TMemTableModel::flags(AIndex);
        if (FReadOnly.contains(AIndex.column()))
            f &= ~Qt::ItemIsEditable;
        return f;
    }
    QVariant data(const QModelIndex& AIndex, int ARole) const override
    {
        // Only the display and edit roles of the group column are remapped; every other role and
        // column passes through.
        if (AIndex.column() != GroupColumn || !Picks || (ARole != Qt::DisplayRole && ARole != Qt::EditRole))
            return TMemTableModel::data(AIndex, ARole);
        const QVariant value = TMemTableModel::data(AIndex, Qt::EditRole);
        // A blank group becomes key "0"; group 7 becomes "7". The display role shows the matching
        // pick name, or the key itself when no pick has it.
        const QString key = IsBlankValue(value) ? QStringLiteral("0") : QString::number(value.toLongLong());
        if (ARole == Qt::EditRole)
            return key;
        const qsizetype at = Picks->KeyList.indexOf(key);
        return at >= 0 ? Picks->PickList.at(at) : key;
    }
    bool setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole) override
    {
        if (AIndex.column() != GroupColumn || ARole != Qt::EditRole)
            return TMemTableModel::setData(AIndex, AValue, ARole);
        // Writing a group moves the table to this record. It first posts another record's pending
        // edit, because the table edits one record at a time, then writes the id and the order and
        // posts at once.
        TMemRec* rec = RecOfIndex(AIndex);
        if (!rec || !(flags(AIndex) & Qt::ItemIsEditable))
            return false;
        TMemTableEh* table = Table();
        const qint64 group = AValue.toLongLong();
        return GuardCall([&] {
            if (table->IsEditing() && table->CurRec() != rec)
                table->Post();
            if (!table->IsEditing()) {
                table->SetRecNo(table->IndexOfRec(rec));
                table->Edit();
            }
            // No group is stored as Null and sorts after every group.
            table->SetFieldValue(SGroupId, group == 0 ? SqlNull() : QVariant(group));
            // The order comes from FGroupOrders: group 3 with FN_SIBORD 20 gets 20, and a group
            // missing there gets 2147483647, like no group.
            table->SetFieldValue(SGroupOrder, GroupOrders ? GroupOrders->value(group, QuickAccess::NoGroupOrder)
                                                          : QuickAccess::NoGroupOrder);
            table->Post();
        });
    }

private:
    QList<int> FReadOnly;
};

// The group column's editor: a drop-down of the group choices.
class TGroupDelegate : public QStyledItemDelegate {
public:
    TGroupDelegate(const TbwKeyPickColumn* APicks, QObject* AParent) : QStyledItemDelegate(AParent), FPicks(APicks) {}
    QWidget* createEditor(QWidget* AParent, const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        // Each item keeps its group key as text; "0" stands for no group.
        auto* combo = new QComboBox(AParent);
        combo->setObjectName(QStringLiteral("cbbGroup"));
        for (qsizetype i = 0; i < FPicks->PickList.size(); ++i)
            combo->addItem(FPicks->PickList.at(i), FPicks->KeyList.value(i));
        return combo;
    }
    void setEditorData(QWidget* AEditor, const QModelIndex& AIndex) const override
    {
        auto* combo = static_cast<QComboBox*>(AEditor);
        // A key missing from the picks selects the first item, no group.
        combo->setCurrentIndex(std::max(0, combo->findData(AIndex.data(Qt::EditRole).toString())));
    }
    void setModelData(QWidget* AEditor, QAbstractItemModel* AModel, const QModelIndex& AIndex) const override
    {
        auto* combo = static_cast<QComboBox*>(AEditor);
        // The key text is turned into a number, so "0" reaches setData as 0 and is stored as Null.
        if (combo->currentIndex() >= 0)
            AModel->setData(AIndex, combo->currentData().toString().toLongLong(), Qt::EditRole);
    }

private:
    const TbwKeyPickColumn* FPicks;
};

// FN_QAIID is always auto-incremented; the caption is set only when a code is given.
TMTFieldDef NewField(const QString& AName, int AType, const QString& ACaptionCode = QString())
{
    TMTFieldDef def;
    def.Name = AName;
    def.DataType = AType;
    def.AutoInc = AName == QLatin1String("FN_QAIID");
    if (!ACaptionCode.isEmpty())
        def.DisplayLabel = MlsText(ACaptionCode);
    return def;
}

// The field groups of the three tables, in column order.
enum TGroupCol : int { gcId, gcName, gcRemark, gcSibOrd };
// The enums follow the AddField order of each table; the read-only and hidden column lists use
// them, so the two must change together.
enum TOftenCol : int { ocId, ocGroup, ocName, ocRemark, ocSibOrd, ocDbGuid, ocNodeId, ocGroupOrder };
enum TMruCol : int { mcId, mcName, mcDbGuid, mcNodeId };

// Page indexes of pgcQA.
enum TQAPage : int { qpGroup = 0, qpOftenItem = 1, qpMruItem = 2 };

// The group id is the table's key only on the group page.
TMTFieldDef GroupKeyField()
{
    // On the often-used table FN_QAGID is a plain field, so only here is it the auto-incremented
    // key.
    TMTFieldDef def = NewField(SGroupId, ldtInteger);
    def.AutoInc = true;
    return def;
}

}  // namespace

TQAMaintFm::TQAMaintFm(QWidget* AOwner, void* P2, void* P3)
    : TDBQuarnForm(AOwner, P2, P3), FUi(new Ui::TQAMaintFm)
{
    // P2 must point to a TQAMaintFmRec whose QAType is qatOftenUsed or qatRecent; a null P2 or any
    // other type raises before the UI is built, so the group page is never the first one.
    const auto* rec = static_cast<const TQAMaintFmRec*>(P2);
    int first = -1;
    switch (rec ? rec->QAType : 0) {
    case QuickAccess::qatOftenUsed:
        first = qpOftenItem;
        break;
    case QuickAccess::qatRecent:
        first = qpMruItem;
        break;
    default:
        RaiseUnhandledBranch(QStringLiteral("TQAMaintFm.Create"));
    }
    FUi->setupUi(this);
    setWindowTitle(MlsText(QStringLiteral("0\\tsQAMaint")));
    TransCtrls({FUi->pgcQA});
    TSQLDatabase& db = Notebase();
    FGroupPicks = new TbwKeyPickColumn(this);

    // Groups: insert, edit and delete; a name is required and unique.
    FGroup = std::make_unique<TMemTableEh>();
    FGroup->AddField(GroupKeyField());
    FGroup->AddField(NewField(SName, ldtText, QStringLiteral("10\\FC_NAME")));
    FGroup->AddField(NewField(QStringLiteral("FC_REMARK"), ldtText, QStringLiteral("10\\FC_REMARK")));
    FGroup->AddField(NewField(QStringLiteral("FN_SIBORD"), ldtInteger, QStringLiteral("10\\FN_SIBORD")));
    FGroup->SetSortOrder(QStringLiteral("FN_SIBORD"));
    auto groupDriver = std::make_unique<TQADriver>(&db);
    groupDriver->GenSQLFrDataSet(*FGroup, QStringLiteral("TB_QAGROUP"), SGroupId);
    groupDriver->SetSelectSQL(
        QStringLiteral("select FN_QAGID,FC_NAME,FC_REMARK,FN_SIBORD from TB_QAGROUP where FN_QAGID > 0"));
    // Deleted rows skip the checks, so a group with a blank or duplicate name can still be
    // deleted.
    groupDriver->BeforeApply = [](TMemTableEh& ATable, TMemRec& ARec) {
        if (ARec.Status == rsDeleted)
            return;
        CheckRequiredField(ATable, SName);
        CheckUniqueValue(ATable, SName);
    };
    // Every group write, deletions included, makes the often-used page reload the next time it is
    // shown.
    groupDriver->AfterApply = [this] { FOftenNeedsReload = true; };
    FGroupDriver = std::move(groupDriver);
    FGroup->SetDataDriver(FGroupDriver.get());

    // Often-used entries: edit and delete; the group's order keeps grouped
    // entries first.
    FOften = std::make_unique<TMemTableEh>();
    FOften->AddField(NewField(QStringLiteral("FN_QAIID"), ldtInteger));
    FOften->AddField(NewField(SGroupId, ldtInteger, QStringLiteral("11\\FN_QAGID")));
    FOften->AddField(NewField(SName, ldtText, QStringLiteral("11\\FC_NAME")));
    FOften->AddField(NewField(QStringLiteral("FC_REMARK"), ldtText, QStringLiteral("11\\FC_REMARK")));
    FOften->AddField(NewField(QStringLiteral("FN_SIBORD"), ldtInteger, QStringLiteral("11\\FN_SIBORD")));
    FOften->AddField(NewField(QStringLiteral("FG_REFDBGUID"), ldtText, QStringLiteral("11\\FG_REFDBGUID")));
    FOften->AddField(NewField(QStringLiteral("FN_REFNODEID"), ldtInteger, QStringLiteral("11\\FN_REFNODEID")));
    FOften->AddField(NewField(SGroupOrder, ldtInteger));
    // FN_SIBORD_GRP is the group's own order, or 2147483647 when the entry has no group or its
    // group row is gone.
    const QString oftenSelect = QStringLiteral(
        "select i.FN_QAIID, i.FN_QAGID, i.FC_NAME, i.FC_REMARK, i.FN_SIBORD, i.FG_REFDBGUID, i.FN_REFNODEID, "
        "ifnull(g.FN_SIBORD, 2147483647) as FN_SIBORD_GRP "
        "from TB_QAITEM i left join TB_QAGROUP g on g.FN_QAGID = i.FN_QAGID and g.FN_QAGID > 0 "
        "where i.FN_QAGID is not -1");
    auto oftenDriver = std::make_unique<TQADriver>(&db);
    oftenDriver->GenSQLFrDataSet(*FOften, QStringLiteral("TB_QAITEM"), QStringLiteral("FN_QAIID"),
                                 QStringLiteral("FG_REFDBGUID;FN_REFNODEID;FN_SIBORD_GRP"));
    oftenDriver->SetSelectSQL(oftenSelect);
    // The same select narrowed to one FN_QAIID.
    oftenDriver->GetrecSQL = oftenSelect + QStringLiteral(" and i.FN_QAIID=:FN_QAIID");
    oftenDriver->BeforeApply = [](TMemTableEh& ATable, TMemRec& ARec) {
        if (ARec.Status != rsDeleted)
            CheckRequiredField(ATable, SName);
    };
    FOftenDriver = std::move(oftenDriver);
    FOften->SetDataDriver(FOftenDriver.get());
    // Grouped entries come first by group order, then the others, each by their own order.
    FOften->SetSortOrder(QStringLiteral("FN_SIBORD_GRP;FN_SIBORD"));

    // Recent entries: delete only, newest first.
    FMru = std::make_unique<TMemTableEh>();
    FMru->AddField(NewField(QStringLiteral("FN_QAIID"), ldtInteger));
    FMru->AddField(NewField(SName, ldtText, QStringLiteral("11\\FC_NAME")));
    FMru->AddField(NewField(QStringLiteral("FG_REFDBGUID"), ldtText, QStringLiteral("11\\FG_REFDBGUID")));
    FMru->AddField(NewField(QStringLiteral("FN_REFNODEID"), ldtInteger, QStringLiteral("11\\FN_REFNODEID")));
    // A plain driver: the recent list gets no checks and marks nothing for reload.
    FMruDriver = std::make_unique<TbwSQLiteDataDriverEh>(&db);
    FMruDriver->GenSQLFrDataSet(*FMru, QStringLiteral("TB_QAITEM"), QStringLiteral("FN_QAIID"));
    FMruDriver->SetSelectSQL(QStringLiteral("select FN_QAIID,FC_NAME,FG_REFDBGUID,FN_REFNODEID from TB_QAITEM "
                                            "where FN_QAGID=-1 order by FD_CREATION desc, FN_QAIID desc"));
    FMru->SetDataDriver(FMruDriver.get());

    // Each model is kept in FModels, which the destructor deletes after detaching it from its
    // grid.
    auto setUpGrid = [this](QTableView* AGrid, TMemTableEh* ATable, QList<int> AReadOnly, QList<int> AHidden) {
        auto* model = new TQAGridModel(ATable, std::move(AReadOnly), this);
        FModels.append(model);
        AGrid->setModel(model);
        KeepColumnsHidden(AGrid, AHidden);
        AGrid->verticalHeader()->hide();
        AGrid->horizontalHeader()->setStretchLastSection(true);
        FollowTableCursor(this, AGrid, model, [this] { UpdateButtons(); });
        return model;
    };
    setUpGrid(FUi->dbgGroup, FGroup.get(), {}, {gcId});
    // The base GUID and node id can't be edited; the key and the derived group order are hidden.
    TQAGridModel* often = setUpGrid(FUi->dbgOftenItem, FOften.get(), {ocDbGuid, ocNodeId}, {ocId, ocGroupOrder});
    often->GroupColumn = ocGroup;
    often->Picks = FGroupPicks;
    often->GroupOrders = &FGroupOrders;
    // Parented to the grid, so the grid deletes the delegate.
    FUi->dbgOftenItem->setItemDelegateForColumn(ocGroup, new TGroupDelegate(FGroupPicks, FUi->dbgOftenItem));
    // Every visible recent column is read-only, so rows can only be deleted.
    setUpGrid(FUi->dbgMruItem, FMru.get(), {mcName, mcDbGuid, mcNodeId}, {mcId});

    auto button = [this](QPushButton* AButton, const char* ACaption, void (TQAMaintFm::*AWork)()) {
        AButton->setText(MlsText(QString::fromLatin1(ACaption)));
        // The member function runs inside GuardCall, so an exception ends only that click.
        connect(AButton, &QPushButton::clicked, this, [this, AWork] { GuardCall([this, AWork] { (this->*AWork)(); }); });
    };
    button(FUi->btnInsert, "301\\1131", &TQAMaintFm::InsertGroup);
    button(FUi->btnDelete, "401\\actDataDelete", &TQAMaintFm::DeleteCurrent);
    button(FUi->btnPost, "401\\actDataSave", &TQAMaintFm::PostCurrent);
    button(FUi->btnCancel, "401\\actDataCancel", &TQAMaintFm::CancelCurrent);
    FUi->btnClose->setText(MlsText(QStringLiteral("401\\actClose")));
    connect(FUi->btnClose, &QPushButton::clicked, this, [this] {
        GuardCall([this] {
            // Pending changes are saved first; when saving is refused, the dialog stays open.
            if (!FocusSource() || SaveForCont(*FocusSource(), true))
                accept();
        });
    });

    // The page is set before the signal is connected, so SwitchFocus runs exactly once here.
    FUi->pgcQA->setCurrentIndex(first);
    SwitchFocus(first);
    connect(FUi->pgcQA, &QTabWidget::currentChanged, this,
            [this](int AIndex) { GuardCall([this, AIndex] { SwitchFocus(AIndex); }); });
}

TQAMaintFm::~TQAMaintFm()
{
    // The focus source is cleared, the models are detached from their grids before they are
    // deleted, and the drivers are taken off the tables before the members are destroyed.
    SetFocusSource(nullptr);
    for (QTableView* grid : {FUi->dbgGroup, FUi->dbgOftenItem, FUi->dbgMruItem})
        grid->setModel(nullptr);
    qDeleteAll(FModels);
    for (TMemTableEh* table : {FGroup.get(), FOften.get(), FMru.get()})
        table->SetDataDriver(nullptr);
}

// Any table other than the group and often-used ones maps to the recent grid.
QTableView* TQAMaintFm::GridOf(const TMemTableEh* ATable) const
{
    if (ATable == FGroup.get())
        return FUi->dbgGroup;
    if (ATable == FOften.get())
        return FUi->dbgOftenItem;
    return FUi->dbgMruItem;
}

void TQAMaintFm::SwitchFocus(int AIndex)
{
    // Switching back below emits currentChanged again; this flag keeps that nested call from
    // saving or switching.
    if (FSwitchingBack)
        return;
    // The open cell editor is committed first, otherwise its typed value would be missing from the
    // save.
    if (FPageIndex >= 0 && FocusSource()) {
        PostGridEdit(GridOf(FocusSource()));
        if (!SaveForCont(*FocusSource(), true)) {
            FSwitchingBack = true;
            FUi->pgcQA->setCurrentIndex(FPageIndex);
            FSwitchingBack = false;
            return;
        }
    }
    TMemTableEh* table = nullptr;
    switch (AIndex) {
    case qpGroup:
        table = FGroup.get();
        break;
    case qpOftenItem:
        table = FOften.get();
        break;
    case qpMruItem:
        table = FMru.get();
        break;
    default:
        RaiseUnhandledBranch(QStringLiteral("TQAMaintFm._SwitchFocus"));
    }
    FPageIndex = AIndex;
    SetFocusSource(table);
    // A reload picks up group orders changed on the group page.
    if (AIndex == qpOftenItem && FOftenNeedsReload && table->Active())
        table->Close();
    if (!table->Active())
        table->Open();
    if (AIndex == qpOftenItem) {
        FOftenNeedsReload = false;
        // Groups may have changed since the last visit, so the choices and orders are rebuilt on
        // every visit.
        RebuildGroupPicks();
    }
    UpdateButtons();
}

void TQAMaintFm::RebuildGroupPicks()
{
    FGroupPicks->PickList.clear();
    FGroupPicks->KeyList.clear();
    // Key "0", no group, is always the first choice.
    AddKeyPickItem(FGroupPicks, QStringLiteral("0"),
                   QStringLiteral("<%1>").arg(MlsText(QStringLiteral("422\\Empty"))));
    FGroupOrders.clear();
    // Sorted by group order, then id, which is the order of the drop-down.
    TSQLDataBaseHelper::IterData(
        Notebase(), QStringLiteral("select FN_QAGID, FC_NAME, FN_SIBORD from TB_QAGROUP where FN_QAGID > 0 "
                                   "order by FN_SIBORD, FN_QAGID"),
        [&](TSQLRequest& AReq, bool&) {
            const qint64 id = TSQLRequestHelper::FVV(AReq, 0, ldtInteger).toLongLong();
            AddKeyPickItem(FGroupPicks, QString::number(id), TSQLRequestHelper::FVV(AReq, 1, ldtText).toString());
            FGroupOrders.insert(id, TSQLRequestHelper::FVV(AReq, 2, ldtInteger).toLongLong());
        });
    // Repaints so the shown group names follow the rebuilt picks.
    FUi->dbgOftenItem->viewport()->update();
}

void TQAMaintFm::UpdateButtons()
{
    TMemTableEh* table = FocusSource();
    const bool editing = table && table->IsEditing();
    // Only groups can be inserted, so the button shows only on the group page.
    FUi->btnInsert->setVisible(FPageIndex == qpGroup);
    FUi->btnInsert->setEnabled(table && table->CanModify() && !editing);
    FUi->btnDelete->setEnabled(table && table->CanModify() && table->HasCurrent());
    FUi->btnPost->setEnabled(editing);
    FUi->btnCancel->setEnabled(editing);
}

void TQAMaintFm::InsertGroup()
{
    TMemTableEh& table = *FGroup;
    // Inserting a group works only while the group table has the focus.
    if (FocusSource() != &table)
        RaiseBeep();
    // A pending edit is posted first, since Insert begins a new record.
    PostCurrent();
    table.Insert();
    table.SetFieldValue(QStringLiteral("FN_SIBORD"), CalcSibOrdOfCurRec(table));
    QTableView* grid = FUi->dbgGroup;
    // FModels.first() is the group model because the group grid was set up first.
    const QModelIndex index = FModels.first()->IndexOfRec(table.CurRec(), gcName);
    grid->setFocus();
    grid->setCurrentIndex(index);
    grid->edit(index);
    UpdateButtons();
}

void TQAMaintFm::DeleteCurrent()
{
    TMemTableEh* table = FocusSource();
    if (!table || !table->HasCurrent())
        RaiseBeep();
    // Only deleting a group asks for confirmation.
    if (table == FGroup.get())
        ConfirmDelete(true);
    table->Delete();
    UpdateButtons();
}

void TQAMaintFm::PostCurrent()
{
    TMemTableEh* table = FocusSource();
    if (!table)
        return;
    // The grid's editor is committed to the table before Post, so the value typed in an open cell
    // is not lost.
    PostGridEdit(GridOf(table));
    if (table->IsEditing())
        table->Post();
}

void TQAMaintFm::CancelCurrent()
{
    if (TMemTableEh* table = FocusSource())
        table->Cancel();
}

// Escape and the window's close button save like Close; when saving is refused or throws, the
// dialog stays open.
void TQAMaintFm::reject()
{
    bool leave = true;
    GuardCall([&] { leave = !FocusSource() || SaveForCont(*FocusSource(), true); });
    if (leave)
        TDBQuarnForm::reject();
}

void ShowQAMaint(QWidget* AOwner, int AQAType)
{
    TQAMaintFmRec rec;
    // The type is narrowed to a byte; only qatOftenUsed and qatRecent open the dialog.
    rec.QAType = static_cast<quint8>(AQAType);
    TQuarnForm::FormDoModal<TQAMaintFm>(AOwner, &rec);
}
