/*
 * Runs the tag dialog, which has two pages: a page of check boxes for picking tags, and a grid
 * that edits the TB_KENTAG rows through an in-memory table and its TTagDriver. Both pages read the
 * same table. The check boxes are rebuilt from the table's records, and checks are carried over by
 * tag id as ";id;" strings, so a tag renamed or added in the grid appears on the pick page with
 * its check kept. Every change of page, and OK, first posts or refuses a pending grid edit. On OK
 * the checked names are written into the caller's TTagMaintFormRec.
 */
#include "editor/attach/ui/tsTagMaintFm.h"

#include <QAction>
#include <algorithm>
#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QHeaderView>
#include <QPushButton>
#include <QScrollArea>
#include <QTableView>

#include "common/app/bwAppContext.h"
#include "common/base/bwMlsText.h"
#include "common/memtable/bwMemTable.h"
#include "common/memtable/bwMemTableModel.h"
#include "common/memtable/bwSQLiteDataDriverEh.h"
#include "common/memtable/bwSQLiteMemTable.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/ui/grid/bwGridUtils.h"
#include "common/ui/mls/bwAction.h"
#include "common/ui/mls/bwMlsCtrls.h"
#include "common/ui/util/bwGuardUi.h"
#include "editor/attach/tsAttachInfo.h"
#include "editor/attach/ui/tsGridCursor.h"
#include "ui_tsTagMaintFm.h"

namespace {

enum TTagCol : int { tcTagId, tcName, tcRemark, tcSibOrd };

const char* const CTagIdProp = "FN_TAGID";
const char* const CTagNameProp = "FC_NAME";

qint64 IntOf(const QVariant& AValue)
{
    return (!AValue.isValid() || SqlIsNull(AValue)) ? 0 : AValue.toLongLong();
}

TSQLDatabase& Notebase()
{
    TSQLDatabase* db = AppContext::MainDB();
    Verify(db != nullptr, QStringLiteral("No notebase is open"));
    return *db;
}

} // namespace

// The tag table's driver: checks a tag before it is stored and, after a
// tag was renamed or deleted, touches the usage rows that carry it, so the
// change journal stamps them and text caches that hold tag names notice.
class TTagDriver : public TbwSQLiteDataDriverEh {
public:
    using TbwSQLiteDataDriverEh::TbwSQLiteDataDriverEh;

    void UpdateRecord(TMemTableEh& ATable, TMemRec& ARec) override
    {
        if (ARec.Status != rsDeleted)
            CheckTag(ATable, ARec);
        // A new tag is in no usage row yet.
        const qint64 altered = ARec.Status == rsInserted ? 0 : IntOf(ARec.OldValue(tcTagId));
        TbwSQLiteDataDriverEh::UpdateRecord(ATable, ARec);
        if (altered != 0)
            TSQLDataBaseHelper::ExecSql(*Database(),
                                        QStringLiteral("update TB_KENUSAGE set FC_KENTAG = FC_KENTAG  where "
                                                       "FC_KENTAG like ?"),
                                        {}, {QStringLiteral("%;%1;%").arg(altered)});
    }

private:
    // Rejects an empty name, a name holding ";" or the full-width semicolon (the list separators),
    // or a name that another listed record already has exactly. Abort() follows each warning, so
    // nothing is stored.
    static void CheckTag(const TMemTableEh& ATable, const TMemRec& ARec)
    {
        const QVariant value = ARec.Values.value(tcName);
        const QString name = (!value.isValid() || SqlIsNull(value)) ? QString() : value.toString();
        if (name.isEmpty()) {
            ShowWarningMls(QStringLiteral("433\\ErrTag"));
            Abort();
        }
        const QString trimmed = name.trimmed();
        if (trimmed.contains(u';') || trimmed.contains(QChar(0xFF1B))) {
            ShowWarningMls(QStringLiteral("433\\TagWoSemic"));
            Abort();
        }
        for (int i = 0; i < ATable.RecordCount(); ++i) {
            const TMemRec* other = ATable.Rec(i);
            if (other != &ARec && other->Values.value(tcName).toString() == name) {
                ShowWarningMls(QStringLiteral("433\\TagHasExist"));
                Abort();
            }
        }
    }
};

// P2 is cast to the parameter record and may be null. FOrigIds keeps the ids the dialog opened
// with, which Restore goes back to.
TTagMaintForm::TTagMaintForm(QWidget* AOwner, void* P2, void* P3)
    : TQuarnForm(AOwner, P2, P3), FUi(new Ui::TTagMaintForm), FFormRec(static_cast<TTagMaintFormRec*>(P2))
{
    FUi->setupUi(this);
    TSQLDatabase& db = Notebase();
    if (FFormRec)
        FOrigIds = TSQLDataBaseHelper::TagNamesToIds(db, NormalizeTagInput(FFormRec->TagList), true);
    setWindowTitle(MlsText(QStringLiteral("0\\tsTagMaintFm")));
    TransCtrls({FUi->pgcTags});

    const auto field = [](const char* AName, int AType, const char* ACaption) {
        TMTFieldDef def;
        def.Name = QString::fromLatin1(AName);
        def.DataType = AType;
        if (ACaption)
            def.DisplayLabel = MlsText(QString::fromLatin1(ACaption));
        return def;
    };
    // The fields are added in TTagCol order, because values are read by those numbers (tcName,
    // tcSibOrd and so on) everywhere else in this file.
    FTable = std::make_unique<TMemTableEh>();
    TMTFieldDef key = field("FN_TAGID", ldtInteger, nullptr);
    key.AutoInc = true;
    FTable->AddField(key);
    FTable->AddField(field("FC_NAME", ldtText, "9\\FC_NAME"));
    FTable->AddField(field("FC_REMARK", ldtText, "9\\FC_REMARK"));
    FTable->AddField(field("FN_SIBORD", ldtInteger, "9\\FN_SIBORD"));
    // Sorting by FN_SIBORD gives the grid its row order. FillTagBoxes walks the records in this
    // order, so it is also the order of the check boxes and of GetCheckedTags.
    FTable->SetSortOrder(QStringLiteral("FN_SIBORD"));
    FDriver = std::make_unique<TTagDriver>(&db);
    FDriver->GenSQLFrDataSet(*FTable, QStringLiteral("TB_KENTAG"), QStringLiteral("FN_TAGID"));
    FTable->SetDataDriver(FDriver.get());
    FTable->Open();
    FModel = new TMemTableModel(FTable.get(), this);

    QTableView* grid = FUi->DBGridEh1;
    grid->setModel(FModel);
    KeepColumnsHidden(grid, {tcTagId});
    grid->verticalHeader()->hide();
    grid->horizontalHeader()->setStretchLastSection(true);
    // This connection is made before any action exists. UpdateActions therefore has to cope with
    // an empty FActions.
    FollowTableCursor(this, grid, FModel, [this] { UpdateActions(); });

    const auto add = [this](const char* AName, const char* ACaption, QPushButton* AButton,
                            std::function<void()> AWork) {
        FActions.append(AddButtonAction(this, AName, ACaption, AButton, std::move(AWork)));
    };
    add("actOK", "401\\actOk", FUi->btnOK, [this] {
        PostPending();
        // Names as they stand now, also when tags were renamed meanwhile.
        FillTagBoxes(GetCheckedTags(true));
        // With no parameter record, OK only closes the dialog.
        if (FFormRec)
            FFormRec->TagList = GetCheckedTags(false);
        accept();
    });
    add("actRestore", "433\\actRestore", FUi->btnRestore, [this] { FillTagBoxes(FOrigIds); });
    add("actCheckAll", "301\\0092", FUi->btnCheckAll, [this] {
        for (QCheckBox* box : TagBoxes())
            box->setChecked(true);
    });
    add("actUncheckAll", "433\\actUncheckAll", FUi->btnUncheckAll, [this] {
        for (QCheckBox* box : TagBoxes())
            box->setChecked(false);
    });
    add("actAddTag", "433\\actAddTag", FUi->btnAddTag, [this] { AddTag(); });
    // Cancel drops the pending grid edit rather than closing the dialog.
    add("actCancel", "401\\actCancel", FUi->btnCancel, [this] { FTable->Cancel(); });
    add("actDelTag", "433\\actDelTag", FUi->btnDelTag, [this] { DeleteTag(); });
    add("actDataSave", "401\\actDataSave", FUi->btnDataSave, [this] { PostPending(); });

    connect(FUi->pgcTags, &QTabWidget::currentChanged, this, [this](int AIndex) {
        GuardCall([this, AIndex] { PageChanged(AIndex); });
    });
    // A resize of the viewport lays the boxes out again for the new width.
    FUi->ScrollBox1->viewport()->installEventFilter(this);
    FillTagBoxes(FOrigIds);
    UpdateActions();
}

// The model is unhooked and deleted while FTable still exists; as a child of the form, it would
// otherwise outlive the table. The driver is detached because FDriver, declared after FTable, is
// destroyed first.
TTagMaintForm::~TTagMaintForm()
{
    FUi->DBGridEh1->setModel(nullptr);
    delete FModel;
    FTable->SetDataDriver(nullptr);
}

QAction* TTagMaintForm::Action(const QString& AName) const
{
    for (QAction* action : FActions)
        if (action->objectName() == AName)
            return action;
    return nullptr;
}

// Boxes that were already destroyed leave a null QPointer and are skipped.
QList<QCheckBox*> TTagMaintForm::TagBoxes() const
{
    QList<QCheckBox*> boxes;
    for (const QPointer<QCheckBox>& box : FTagEdtrs)
        if (box)
            boxes.append(box);
    return boxes;
}

// With ids 3 and 7 checked, the loop builds ";3;7". For ids a trailing ";" is added, giving
// ";3;7;". For the names "a" and "b" it builds ";a;b", and mid(1) gives "a;b".
QString TTagMaintForm::GetCheckedTags(bool AAsIds) const
{
    QString result;
    for (QCheckBox* box : TagBoxes()) {
        if (!box->isChecked())
            continue;
        result += u';';
        result += AAsIds ? QString::number(box->property(CTagIdProp).toLongLong())
                         : box->property(CTagNameProp).toString();
    }
    if (result.isEmpty())
        return result;
    return AAsIds ? result + u';' : result.mid(1);
}

// Existing boxes are reused by position. A slot whose box was destroyed is filled in place,
// missing boxes are created, and boxes left over at the end are deleted. Given ";3;17;", the box
// of id 7 stays unchecked, because ";7;" is not a substring.
void TTagMaintForm::FillTagBoxes(const QString& AIds)
{
    int count = 0;
    for (int i = 0; i < FTable->RecordCount(); ++i) {
        const TMemRec* rec = FTable->Rec(i);
        // A tag not stored yet has no id to check.
        if (rec->Status == rsInserted)
            continue;
        const qint64 id = IntOf(rec->Values.value(tcTagId));
        const QString name = rec->Values.value(tcName).toString();
        QCheckBox* box = count < FTagEdtrs.size() ? FTagEdtrs.at(count).data() : nullptr;
        if (!box) {
            box = new QCheckBox(FUi->ScrollBoxContent);
            box->hide();
            connect(box, &QCheckBox::toggled, box, [box](bool AChecked) {
                QFont font = box->font();
                font.setBold(AChecked);
                box->setFont(font);
            });
            if (count < FTagEdtrs.size())
                FTagEdtrs[count] = box;
            else
                FTagEdtrs.append(box);
        }
        box->setProperty(CTagIdProp, id);
        box->setProperty(CTagNameProp, name);
        // A single "&" would be taken as a mnemonic marker, so it is doubled to show literally.
        box->setText(QString(name).replace(u'&', QStringLiteral("&&")));
        box->setChecked(AIds.contains(u';' + QString::number(id) + u';'));
        ++count;
    }
    while (FTagEdtrs.size() > count) {
        if (QCheckBox* box = FTagEdtrs.takeLast())
            delete box;
    }
    LayoutBoxes();
}

// Boxes are placed row by row on a 20-pixel pitch with a 5-pixel margin. For a 400-pixel viewport
// split into 4 columns, each column is 100 pixels wide, box 5 sits at x 105, y 25, and 5 boxes
// make 2 rows with a content height of 50. The box of FFocTagId gets the focus back.
void TTagMaintForm::LayoutBoxes()
{
    QWidget* content = FUi->ScrollBoxContent;
    const int width = FUi->ScrollBox1->viewport()->width();
    const int columns = TagColumnCount(width);
    const int columnWidth = width / columns;
    // Updates are switched off so the content paints once, after all boxes are placed.
    content->setUpdatesEnabled(false);
    const QList<QCheckBox*> boxes = TagBoxes();
    for (int i = 0; i < boxes.size(); ++i) {
        const int row = i / columns;
        const int column = i % columns;
        boxes.at(i)->setGeometry(5 + column * columnWidth, 5 + row * 20, std::max(columnWidth - 5, 20), 20);
        boxes.at(i)->show();
        if (FFocTagId != 0 && boxes.at(i)->property(CTagIdProp).toLongLong() == FFocTagId)
            boxes.at(i)->setFocus();
    }
    const int rows = (int(boxes.size()) + columns - 1) / columns;
    content->resize(width, 10 + rows * 20);
    content->setUpdatesEnabled(true);
}

bool TTagMaintForm::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    if (AWatched == FUi->ScrollBox1->viewport() && AEvent->type() == QEvent::Resize)
        LayoutBoxes();
    return TQuarnForm::eventFilter(AWatched, AEvent);
}

// FPageIndex is the page being left. The focused tag is remembered from that page, either the
// focused box or the grid's current record, and restored on the page being entered.
void TTagMaintForm::PageChanged(int AIndex)
{
    if (FSwitchingBack)
        return;
    const int left = FPageIndex;
    if (FTable->IsEditing()) {
        // Back to the page with the pending edit first, then the warning.
        FSwitchingBack = true;
        FUi->pgcTags->setCurrentIndex(left);
        FSwitchingBack = false;
        ShowWarningMls(QStringLiteral("433\\ExitEdit"));
        return;
    }
    if (left == FUi->pgcTags->indexOf(FUi->shtPick)) {
        QWidget* focus = QApplication::focusWidget();
        FFocTagId = 0;
        for (QCheckBox* box : TagBoxes())
            if (box == focus)
                FFocTagId = box->property(CTagIdProp).toLongLong();
    } else {
        FFocTagId = FTable->HasCurrent() ? IntOf(FTable->FieldValue(tcTagId)) : 0;
    }
    FPageIndex = AIndex;
    if (AIndex == FUi->pgcTags->indexOf(FUi->shtPick)) {
        // Refilled from the current checks, so tags added or renamed in the grid show up without
        // losing any check.
        FillTagBoxes(GetCheckedTags(true));
    } else if (FFocTagId != 0) {
        FTable->Locate(QStringLiteral("FN_TAGID"), FFocTagId);
    }
    UpdateActions();
}

void TTagMaintForm::UpdateActions()
{
    // Action() returns null until the constructor has added the buttons, and table signals can
    // arrive before that.
    if (FActions.isEmpty())
        return;
    const bool editing = FTable->IsEditing();
    Action(QStringLiteral("actAddTag"))->setEnabled(FTable->CanModify() && !editing);
    Action(QStringLiteral("actCancel"))->setEnabled(editing);
    Action(QStringLiteral("actDelTag"))->setEnabled(FTable->CanModify() && FTable->HasCurrent() && !editing);
    Action(QStringLiteral("actDataSave"))->setEnabled(editing);
}

// A pending edit is posted first, so only one new row is open at a time. The new row's name cell
// is then put into edit mode.
void TTagMaintForm::AddTag()
{
    PostPending();
    FTable->Insert();
    FTable->SetFieldValue(tcSibOrd, CalcSibOrdOfCurRec(*FTable));
    QTableView* grid = FUi->DBGridEh1;
    const QModelIndex index = FModel->IndexOfRec(FTable->CurRec(), tcName);
    grid->setFocus();
    grid->setCurrentIndex(index);
    grid->edit(index);
    UpdateActions();
}

void TTagMaintForm::DeleteTag()
{
    if (!FTable->HasCurrent())
        RaiseBeep();
    // Answering no calls Abort(), and the record stays.
    if (!AskYesNoMls(QStringLiteral("401\\ConfirmDelRec")))
        Abort();
    FTable->Delete();
}

void TTagMaintForm::PostPending()
{
    // The grid's open cell editor is first pushed into the table, so Post stores the text being
    // typed.
    PostGridEdit(FUi->DBGridEh1);
    if (FTable->IsEditing())
        FTable->Post();
}

// ATagList changes only when the dialog ends with OK.
bool EditTagList(QWidget* AOwner, QString& ATagList)
{
    TTagMaintFormRec rec{ATagList};
    if (TQuarnForm::FormDoModal<TTagMaintForm>(AOwner, &rec) != mrOk)
        return false;
    ATagList = rec.TagList;
    return true;
}
