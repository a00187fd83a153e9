/*
 * Edits the groups of a field's value in a dialog: a tree of named groups for a custom-group
 * field, or a flat list for a text field. The groups are read from FRec->GroupItems and written
 * back in the group-tree text form on OK. FTable holds the groups being edited. FPreview holds a
 * read-only template chosen by language and name from the common resource base, which
 * ApplyTemplate loads into FTable. Each toolbar action runs through AddAction, which refreshes the
 * enabled states after its work. A new group is appended unnamed and opened for editing, and
 * EditorClosed drops it if it is still unnamed.
 */
#include "editor/userfld/ui/tsCustomGroupEditor.h"

#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QToolButton>
#include <QTreeView>

#include "common/app/bwAppContext.h"
#include "common/base/bwExc.h"
#include "common/base/bwFormat.h"
#include "common/memtable/bwDbComm.h"
#include "common/memtable/bwMemTable.h"
#include "common/memtable/bwMemTableModel.h"
#include "common/mls/bwMls.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/ui/grid/bwGridUtils.h"
#include "common/ui/mls/bwAction.h"
#include "common/ui/mls/bwMlsCtrls.h"
#include "common/ui/pictures/bwPictures.h"
#include "common/ui/util/bwUiUtils.h"
#include "editor/userfld/tsGroupTree.h"
#include "editor/userfld/tsUserFldCfg.h"
#include "ui_tsCustomGroupEditor.h"

namespace {

// This is the gap left between sibling orders, so a group can later be placed between two siblings
// without renumbering them.
constexpr int SibOrdStep = 100;

qint64 IntOf(const TMemRec* ARec, TMemTableEh& ATable, const char* AField)
{
    // Reads a field straight from the record's values, without moving the table's cursor.
    return ARec->Values.at(ATable.FieldIndexChecked(QString::fromLatin1(AField))).toLongLong();
}

// Sets fields of a record through an edit and a post.
void SetGroupFields(TMemTableEh& ATable, const TMemRec* ARec, const QList<QPair<const char*, QVariant>>& AValues)
{
    // The cursor is moved to ARec first, because Edit, SetFieldValue and Post act on the current
    // record.
    ATable.SetRecNo(ATable.IndexOfRec(ARec));
    ATable.Edit();
    for (const auto& [field, value] : AValues)
        ATable.SetFieldValue(QString::fromLatin1(field), value);
    ATable.Post();
}

// The order for a group placed right after ARec among its siblings; the
// siblings are renumbered when there is no room between two of them.
qint64 OrderAfter(TMemTableEh& ATable, const TMemRec* ARec)
{
    const qint64 parent = IntOf(ARec, ATable, "FN_PGRPID");
    QList<TMemRec*> siblings = GroupChildren(ATable, parent);
    int pos = siblings.indexOf(const_cast<TMemRec*>(ARec));
    // ARec is the last sibling, so the new group simply goes one step after it.
    if (pos + 1 >= siblings.size())
        return IntOf(ARec, ATable, "FN_SIBORD") + SibOrdStep;
    qint64 here = IntOf(ARec, ATable, "FN_SIBORD");
    qint64 next = IntOf(siblings.at(pos + 1), ATable, "FN_SIBORD");
    // When two neighbouring orders differ by less than 2, for example 100 and 101, no integer lies
    // between them. All siblings are then renumbered 100, 200, 300 and so on, in their current
    // order.
    if (next - here < 2) {
        const int orderCol = ATable.FieldIndexChecked(QStringLiteral("FN_SIBORD"));
        for (int i = 0; i < siblings.size(); ++i)
            ATable.SetRecordValue(ATable.IndexOfRec(siblings.at(i)), orderCol, qint64(SibOrdStep) * (i + 1));
        // The orders were written directly into the records, so the table is resorted to match
        // them.
        ATable.Resort();
        // After renumbering, the sibling at position pos has order 100 * (pos + 1), and the next
        // sibling is 100 higher.
        here = qint64(SibOrdStep) * (pos + 1);
        next = here + SibOrdStep;
    }
    // This returns the midpoint. Orders 100 and 150 give 125; after renumbering, position 0 gives
    // the midpoint of 100 and 200, which is 150.
    return (here + next) / 2;
}

}  // namespace

// The name cell: a name is taken only when it is valid for its place.
class TGroupNameDelegate : public QStyledItemDelegate {
public:
    TGroupNameDelegate(TCustomGroupEditor* AEditor, int ANameColumn)
        : QStyledItemDelegate(AEditor), FEditor(AEditor), FNameColumn(ANameColumn)
    {
    }
    // Only a line edit in the name column is checked; any other editor or column gets the default
    // handling. The trimmed name is checked against the siblings under the record's own parent,
    // with the record itself excluded. A refused name leaves the model unchanged, and
    // CheckGroupName has already shown the warning.
    void setModelData(QWidget* AWidget, QAbstractItemModel* AModel, const QModelIndex& AIndex) const override
    {
        auto* line = qobject_cast<QLineEdit*>(AWidget);
        if (!line || AIndex.column() != FNameColumn)
            return QStyledItemDelegate::setModelData(AWidget, AModel, AIndex);
        const TMemRec* rec = FEditor->FModel->RecOfIndex(AIndex);
        if (!rec)
            return;
        const QString name = line->text().trimmed();
        const qint64 parent = IntOf(rec, *FEditor->FTable, "FN_PGRPID");
        bool ok = false;
        GuardCall([&] { ok = FEditor->CheckGroupName(name, parent, rec); });
        if (ok)
            AModel->setData(AIndex, name, Qt::EditRole);
    }

private:
    TCustomGroupEditor* FEditor;
    int FNameColumn;
};

// P2 is the parameter record, read and written through FRec. It must not be null.
TCustomGroupEditor::TCustomGroupEditor(QWidget* AOwner, void* P2, void* P3)
    : TQuarnForm(AOwner, P2, P3),
      FUi(std::make_unique<Ui::TCustomGroupEditor>()),
      FRec(static_cast<TCustomGroupEditorRec*>(P2)),
      FTable(new TMemTableEh(this)),
      FPreview(new TMemTableEh(this))
{
    Verify(FRec != nullptr, QStringLiteral("TCustomGroupEditor: no parameters"));
    FUi->setupUi(this);
    TransCtrls({this, FUi->grpTemplate, FUi->lblLanguage, FUi->lblTempName, FUi->btnApplyTemp, FUi->btnOk,
                FUi->btnCancel});

    // Both tables get the same structure and captions, so the editing view and the preview view
    // show the same columns.
    for (TMemTableEh* table : {FTable, FPreview}) {
        DefineGroupTable(*table);
        table->FieldDef(table->FieldIndexChecked(QStringLiteral("FC_GRPNAME"))).DisplayLabel =
            MlsInst()->Smpt(QStringLiteral("430\\FC_GRPNAME"));
        table->FieldDef(table->FieldIndexChecked(QStringLiteral("FN_SIBORD"))).DisplayLabel =
            MlsInst()->Smpt(QStringLiteral("401\\FN_SIBORD"));
    }
    FPreview->SetReadOnly(true);
    FModel = new TMemTableModel(FTable, this);
    FPreviewModel = new TMemTableModel(FPreview, this);
    const int nameCol = FTable->FieldIndexChecked(QStringLiteral("FC_GRPNAME"));
    for (QTreeView* view : {FUi->tvGroups, FUi->tvPreview}) {
        view->setModel(view == FUi->tvGroups ? FModel : FPreviewModel);
        // The id and parent columns stay hidden, although the tree shape comes from them.
        KeepColumnsHidden(view, {FTable->FieldIndexChecked(QStringLiteral("FN_GRPID")),
                                 FTable->FieldIndexChecked(QStringLiteral("FN_PGRPID"))});
        // The name column is moved to the first visual position.
        view->header()->moveSection(view->header()->visualIndex(nameCol), 0);
        // Indented in the name column: the id column the view would use by
        // default is hidden.
        view->setTreePosition(nameCol);
        view->setColumnWidth(nameCol, 200);
    }
    FUi->tvPreview->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // The preview cannot be edited. A group name can be edited by double click, by the edit key,
    // or by simply starting to type.
    FUi->tvGroups->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                   QAbstractItemView::AnyKeyPressed);
    auto* delegate = new TGroupNameDelegate(this, nameCol);
    FUi->tvGroups->setItemDelegate(delegate);
    // This runs when the editor closes after a commit or a cancel, so an unnamed new group is
    // removed either way.
    connect(delegate, &QAbstractItemDelegate::closeEditor, this, [this] {
        // Deferred: the model takes the committed name after the editor closes.
        QMetaObject::invokeMethod(this, [this] { GuardCall([this] { EditorClosed(); }); }, Qt::QueuedConnection);
    });

    AddAction("actNewGroup", "430\\AddGroup", QKeySequence(), [this] { NewGroup(); });
    AddAction("actDelete", "401\\actDataDelete2", QKeySequence(Qt::Key_Delete), [this] { DeleteGroup(); });
    AddAction("actLeft", "401\\actNodeLeft2", QKeySequence(Qt::CTRL | Qt::Key_Left), [this] { MoveLeft(); });
    AddAction("actRight", "401\\actNodeRight2", QKeySequence(Qt::CTRL | Qt::Key_Right), [this] { MoveRight(); });
    FUi->btnNewGroup->setDefaultAction(Action(QStringLiteral("actNewGroup")));
    FUi->btnDelete->setDefaultAction(Action(QStringLiteral("actDelete")));
    FUi->btnLeft->setDefaultAction(Action(QStringLiteral("actLeft")));
    FUi->btnRight->setDefaultAction(Action(QStringLiteral("actRight")));
    FUi->btnNewGroup->setText(QStringLiteral("+"));
    for (QToolButton* button : {FUi->btnNewGroup, FUi->btnDelete, FUi->btnLeft, FUi->btnRight})
        NameButtonByAction(button, button->defaultAction());
    FUi->btnLeft->setArrowType(Qt::LeftArrow);
    FUi->btnRight->setArrowType(Qt::RightArrow);
    // Moving left and right changes nesting, which only a tree has, so these buttons are hidden
    // for a flat text list.
    FUi->btnLeft->setVisible(FRec->DataType == uftCustGroup);
    FUi->btnRight->setVisible(FRec->DataType == uftCustGroup);
    Pictures::DecorateActions(this);

    // A custom-group text is loaded as a tree; any other type loads as top-level groups only.
    LoadGroupItems(FRec->GroupItems, FRec->DataType, *FTable);
    FTable->SetReadOnly(FRec->ReadOnly);
    FUi->tvGroups->expandAll();

    // Without the common resource base, the language list stays empty.
    if (TSQLDatabase* comres = AppContext::ComResDB()) {
        FillLanguageList(FUi->cbbLanguage, *comres);
        // This preselects the language whose id matches the configured USR.CurTrans. With no
        // match, the combo keeps whatever item it already has.
        const int lcid = TSQLDataBaseHelper::GetCfgItem(*comres, QStringLiteral("USR.CurTrans")).toInt();
        for (int i = 0; i < FUi->cbbLanguage->count(); ++i)
            if (FUi->cbbLanguage->itemData(i).toInt() == lcid)
                FUi->cbbLanguage->setCurrentIndex(i);
    }
    // It is called directly, before its signal is connected, to fill the template list for the
    // starting language.
    LanguageChanged();

    connect(FUi->cbbLanguage, &QComboBox::currentIndexChanged, this, [this] { GuardCall([this] { LanguageChanged(); }); });
    connect(FUi->cbbTemplate, &QComboBox::currentIndexChanged, this, [this] { GuardCall([this] { TemplateChanged(); }); });
    connect(FUi->btnApplyTemp, &QPushButton::clicked, this, [this] { GuardCall([this] { ApplyTemplate(); }); });
    connect(FUi->btnOk, &QPushButton::clicked, this, [this] { GuardCall([this] { accept(); }); });
    connect(FUi->btnCancel, &QPushButton::clicked, this, [this] { reject(); });
    connect(FUi->tvGroups->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { UpdateActions(); });
    // After a table reset the tree is expanded again and the actions are refreshed, because the
    // set of records may have changed.
    connect(FTable, &TMemTableEh::Reset, this, [this] {
        FUi->tvGroups->expandAll();
        UpdateActions();
    });
    connect(FPreview, &TMemTableEh::Reset, this, [this] {
        FUi->tvPreview->expandAll();
        UpdateActions();
    });
    // The first row is made current so the actions start with a group to work on.
    if (FModel->rowCount() > 0)
        FUi->tvGroups->setCurrentIndex(FModel->index(0, nameCol));
    UpdateActions();
}

TCustomGroupEditor::~TCustomGroupEditor() = default;

QAction* TCustomGroupEditor::AddAction(const char* AName, const char* AHint, const QKeySequence& AKey,
                                       std::function<void()> AWork)
{
    // The action is kept in FActions so that Action can find it by object name. Its shortcut only
    // works within this dialog and its child widgets.
    auto* action = new TbwAction(QString(), QString::fromLatin1(AHint), this);
    action->setObjectName(QString::fromLatin1(AName));
    action->setShortcut(AKey);
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(action);
    connect(action, &QAction::triggered, this, [this, AWork] {
        GuardCall(AWork);
        UpdateActions();
    });
    FActions.append(action);
    return action;
}

QAction* TCustomGroupEditor::Action(const QString& AName) const
{
    // Searches by object name and returns null when no action has that name.
    for (QAction* action : FActions)
        if (action->objectName() == AName)
            return action;
    return nullptr;
}

TMemRec* TCustomGroupEditor::CurGroup() const
{
    // Returns the record behind the groups view's current index, or null when nothing is current.
    return FModel->RecOfIndex(FUi->tvGroups->currentIndex());
}

void TCustomGroupEditor::SelectRec(const TMemRec* ARec)
{
    // The whole tree is expanded before the record is made current. A null record only expands the
    // tree.
    FUi->tvGroups->expandAll();
    if (ARec)
        FUi->tvGroups->setCurrentIndex(FModel->IndexOfRec(ARec, FTable->FieldIndexChecked(QStringLiteral("FC_GRPNAME"))));
}

void TCustomGroupEditor::UpdateActions()
{
    // Read-only disables every action and both buttons. Delete needs a group without children,
    // Left needs level 2 or deeper, and Right needs a previous sibling to become the new parent.
    // Apply needs a non-empty preview, and OK needs a non-empty table.
    const bool writable = !FRec->ReadOnly;
    const TMemRec* cur = CurGroup();
    const bool tree = FRec->DataType == uftCustGroup;
    Action(QStringLiteral("actNewGroup"))->setEnabled(writable);
    Action(QStringLiteral("actDelete"))
        ->setEnabled(writable && cur && GroupChildren(*FTable, IntOf(cur, *FTable, "FN_GRPID")).isEmpty());
    Action(QStringLiteral("actLeft"))->setEnabled(writable && tree && cur && GroupLevel(*FTable, cur) >= 2);
    bool hasPrevious = false;
    if (cur) {
        const QList<TMemRec*> siblings = GroupChildren(*FTable, IntOf(cur, *FTable, "FN_PGRPID"));
        hasPrevious = siblings.indexOf(const_cast<TMemRec*>(cur)) > 0;
    }
    Action(QStringLiteral("actRight"))->setEnabled(writable && tree && hasPrevious);
    FUi->btnApplyTemp->setEnabled(writable && FPreview->RecordCount() > 0);
    FUi->btnOk->setEnabled(writable && FTable->RecordCount() > 0);
}

bool TCustomGroupEditor::CheckGroupName(const QString& AName, qint64 AParentId, const TMemRec* ASelf)
{
    const QString caption = MlsInst()->Smpt(QStringLiteral("430\\FC_GRPNAME"));
    // Each rule shows its own warning and returns false.
    if (AName.trimmed().isEmpty()) {
        ShowWarningMls(QStringLiteral("401\\MustHaveVal"), {caption});
        return false;
    }
    // The text form has no escape for its separators.
    if (AName.contains(u';') || AName.contains(u'\\') || AName.contains(u'"')) {
        ShowWarningMls(QStringLiteral("430\\BadGrpName"), {AName});
        return false;
    }
    // ASelf is skipped, so a group may keep its own name or change only its case.
    for (const TMemRec* sibling : GroupChildren(*FTable, AParentId))
        if (sibling != ASelf &&
            sibling->Values.at(FTable->FieldIndexChecked(QStringLiteral("FC_GRPNAME")))
                    .toString()
                    .compare(AName, Qt::CaseInsensitive) == 0) {
            ShowWarningMls(QStringLiteral("401\\DupValue"), {caption});
            return false;
        }
    return true;
}

void TCustomGroupEditor::NewGroup()
{
    // These are the same checks UpdateActions uses to enable the action.
    if (FRec->ReadOnly)
        RaiseBeep();
    // Any open edit is posted before the new record is appended.
    PostPending();
    const TMemRec* cur = CurGroup();
    // The new group becomes a sibling of the current group, placed right after it.
    const qint64 parent = cur ? IntOf(cur, *FTable, "FN_PGRPID") : 0;
    qint64 order = 0;
    if (cur) {
        order = OrderAfter(*FTable, cur);
    } else {
        const QList<TMemRec*> top = GroupChildren(*FTable, 0);
        // With no current group the new one goes last at the top level. Its order is 0 if there
        // are no top-level groups; otherwise the last order plus 100, so a last order of 300 gives
        // 400.
        order = top.isEmpty() ? 0 : IntOf(top.last(), *FTable, "FN_SIBORD") + SibOrdStep;
    }
    FTable->Append();
    FTable->SetFieldValue(QStringLiteral("FN_PGRPID"), parent);
    FTable->SetFieldValue(QStringLiteral("FN_SIBORD"), order);
    FTable->SetFieldValue(QStringLiteral("FC_GRPNAME"), QString());
    FTable->Post();
    // FNewRec is remembered so EditorClosed can drop the record if it is left without a name.
    FNewRec = FTable->CurRec();
    SelectRec(FNewRec);
    FUi->tvGroups->setFocus();
    FUi->tvGroups->edit(FUi->tvGroups->currentIndex());
}

void TCustomGroupEditor::EditorClosed()
{
    // A new group that got no name is dropped again.
    const TMemRec* rec = FNewRec;
    // FNewRec is cleared first, so the check runs only once for each new group. Nothing more
    // happens if the record is no longer in the table or has been given a name.
    FNewRec = nullptr;
    const int recNo = rec ? FTable->IndexOfRec(rec) : -1;
    if (recNo < 0)
        return;
    if (!FTable->Rec(recNo)->Values.at(FTable->FieldIndexChecked(QStringLiteral("FC_GRPNAME"))).toString().isEmpty())
        return;
    FTable->SetRecNo(recNo);
    FTable->Delete();
    UpdateActions();
}

void TCustomGroupEditor::PostPending()
{
    if (FTable->IsEditing())
        FTable->Post();
}

void TCustomGroupEditor::DeleteGroup()
{
    const TMemRec* cur = CurGroup();
    // Only a group without children can be deleted, matching the rule UpdateActions uses.
    if (FRec->ReadOnly || !cur || !GroupChildren(*FTable, IntOf(cur, *FTable, "FN_GRPID")).isEmpty())
        RaiseBeep();
    ConfirmDelete(true);
    FTable->SetRecNo(FTable->IndexOfRec(cur));
    FTable->Delete();
}

void TCustomGroupEditor::MoveLeft()
{
    TMemRec* cur = CurGroup();
    // Level 2 or deeper guarantees that the group has a parent to leave.
    if (FRec->ReadOnly || FRec->DataType != uftCustGroup || !cur || GroupLevel(*FTable, cur) < 2)
        RaiseBeep();
    PostPending();
    const qint64 parentId = IntOf(cur, *FTable, "FN_PGRPID");
    const TMemRec* parent = nullptr;
    // The parent is found by its id, scanning the records.
    for (int i = 0; i < FTable->RecordCount() && !parent; ++i)
        if (IntOf(FTable->Rec(i), *FTable, "FN_GRPID") == parentId)
            parent = FTable->Rec(i);
    Verify(parent != nullptr, QStringLiteral("TCustomGroupEditor.actLeft: the parent is missing"));
    const qint64 grandParent = IntOf(parent, *FTable, "FN_PGRPID");
    // The group becomes a sibling of its former parent, placed right after it. For example, C in
    // A\B\C moves to A\C, just after B. C's own children keep their parent id and move with it.
    const qint64 order = OrderAfter(*FTable, parent);
    SetGroupFields(*FTable, cur, {{"FN_PGRPID", grandParent}, {"FN_SIBORD", order}});
    SelectRec(cur);
}

void TCustomGroupEditor::MoveRight()
{
    TMemRec* cur = CurGroup();
    if (FRec->ReadOnly || FRec->DataType != uftCustGroup || !cur)
        RaiseBeep();
    PostPending();
    const QList<TMemRec*> siblings = GroupChildren(*FTable, IntOf(cur, *FTable, "FN_PGRPID"));
    const int pos = siblings.indexOf(cur);
    // The first sibling has no previous sibling to move under.
    if (pos <= 0)
        RaiseBeep();
    const TMemRec* previous = siblings.at(pos - 1);
    const qint64 newParent = IntOf(previous, *FTable, "FN_GRPID");
    // A child of the new parent with the same name, ignoring case, blocks the move with a warning.
    for (const TMemRec* child : GroupChildren(*FTable, newParent))
        if (child->Values.at(FTable->FieldIndexChecked(QStringLiteral("FC_GRPNAME")))
                .toString()
                .compare(cur->Values.at(FTable->FieldIndexChecked(QStringLiteral("FC_GRPNAME"))).toString(),
                         Qt::CaseInsensitive) == 0) {
            ShowWarningMls(QStringLiteral("401\\DupValue"), {MlsInst()->Smpt(QStringLiteral("430\\FC_GRPNAME"))});
            Abort();
        }
    const QList<TMemRec*> children = GroupChildren(*FTable, newParent);
    // The group goes last under its new parent. Its order is 100 when the new parent has no
    // children; otherwise the last child's order plus 100.
    const qint64 order = children.isEmpty() ? SibOrdStep : IntOf(children.last(), *FTable, "FN_SIBORD") + SibOrdStep;
    SetGroupFields(*FTable, cur, {{"FN_PGRPID", newParent}, {"FN_SIBORD", order}});
    SelectRec(cur);
}

void TCustomGroupEditor::LanguageChanged()
{
    // The value -1 stands for no language selected. If the language is the one already loaded,
    // nothing is reloaded.
    const int lcid = FUi->cbbLanguage->currentIndex() >= 0 ? FUi->cbbLanguage->currentData().toInt() : -1;
    if (lcid == FTempLcid)
        return;
    FTempLcid = lcid;
    {
        // Signals are blocked while the template list is refilled, so TemplateChanged runs once at
        // the end rather than for each added item.
        const QSignalBlocker block(FUi->cbbTemplate);
        FUi->cbbTemplate->clear();
        TSQLDatabase* comres = AppContext::ComResDB();
        if (comres && lcid >= 0)
            TSQLDataBaseHelper::IterData(
                *comres,
                bwFormat(QStringLiteral("select FN_TEXTID, FC_TEXT from TB_UITEXT ui  where ui.FN_INFOID between 550 "
                                        "and 569  and ui.FN_LCID = %d order by FN_INFOID"),
                         {lcid}),
                [this](TSQLRequest& AReq, bool&) {
                    FUi->cbbTemplate->addItem(TSQLRequestHelper::FieldTextByName(AReq, QStringLiteral("FC_TEXT")),
                                              TSQLRequestHelper::FieldIntByName(AReq, QStringLiteral("FN_TEXTID")));
                });
        // No template is preselected, so the TemplateChanged call below clears the preview.
        FUi->cbbTemplate->setCurrentIndex(-1);
    }
    TemplateChanged();
}

void TCustomGroupEditor::TemplateChanged()
{
    FTempText.clear();
    TSQLDatabase* comres = AppContext::ComResDB();
    if (comres && FUi->cbbTemplate->currentIndex() >= 0) {
        // The template's value text is another text of the same language. Its info id is listed in
        // TB_METAINFO as a child of the template name's info id.
        const QVariant text = TSQLDataBaseHelper::QueryValue(
            *comres,
            QStringLiteral("select vl.FC_TEXT from TB_UITEXT tmp  inner join TB_METAINFO mi  on tmp.FN_INFOID = "
                           "mi.FN_PINFOID  inner join TB_UITEXT vl on tmp.FN_LCID = vl.FN_LCID and mi.FN_INFOID = "
                           "vl.FN_INFOID  where tmp.FN_TEXTID = %d"),
            {FUi->cbbTemplate->currentData().toLongLong()});
        // A missing or Null text leaves FTempText empty, so the preview is emptied.
        if (text.isValid() && !SqlIsNull(text))
            FTempText = text.toString();
    }
    // The template is loaded with the field's own data type, so the preview has the same form as
    // the groups: a tree or a flat list.
    LoadGroupItems(FTempText, FRec->DataType, *FPreview);
    UpdateActions();
}

void TCustomGroupEditor::ApplyTemplate()
{
    if (FRec->ReadOnly || FPreview->RecordCount() == 0)
        RaiseBeep();
    if (!AskYesNoMls(QStringLiteral("430\\CfmApplyTemp")))
        return;
    // FTempText is parsed again into FTable, replacing all groups rather than copying the preview
    // records.
    LoadGroupItems(FTempText, FRec->DataType, *FTable);
    if (FModel->rowCount() > 0)
        FUi->tvGroups->setCurrentIndex(FModel->index(0, FTable->FieldIndexChecked(QStringLiteral("FC_GRPNAME"))));
}

void TCustomGroupEditor::accept()
{
    if (FRec->ReadOnly)
        RaiseBeep();
    PostPending();
    const int nameCol = FTable->FieldIndexChecked(QStringLiteral("FC_GRPNAME"));
    // Every group must have a non-blank name. The first blank one is selected and warned about,
    // and Abort is called before anything is written back.
    for (int i = 0; i < FTable->RecordCount(); ++i)
        if (FTable->Rec(i)->Values.at(nameCol).toString().trimmed().isEmpty()) {
            SelectRec(FTable->Rec(i));
            ShowWarningMls(QStringLiteral("401\\MustHaveVal"), {MlsInst()->Smpt(QStringLiteral("430\\FC_GRPNAME"))});
            Abort();
        }
    // The tree is written back in its text form, with leaf paths joined by ";".
    FRec->GroupItems = CombineGroupTree(*FTable);
    TQuarnForm::accept();
}
