/*
 * Fills the display and key lists of a combo box or a TbwKeyPickColumn from SQL queries, and
 * offers small helpers for grids and edits. GetMapOwnerType decides which of the two list kinds a
 * QObject is and raises for anything else, and every list function branches on its result.
 * FillBizCodeList and InitDataTypeComboBox clear first, then hand their query to FillKeyPickList,
 * which collects every row before adding any. The grid helpers reapply header settings after model
 * resets, commit an open cell editor, post the in-memory table's record and read field values of
 * the current record. The edit helpers set read-only state, palette colours and per-state button
 * icons, storing the chosen icon indexes in a dynamic property.
 */
#include "common/ui/grid/bwGridUtils.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QTableView>
#include <QToolButton>
#include <QTreeView>

#include "common/base/bwExc.h"
#include "common/base/bwFormat.h"
#include "common/memtable/bwDbComm.h"
#include "common/memtable/bwMemTableModel.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/sqlite/bwSQLiteDb.h"

namespace {

// Name of the dynamic property on a button that holds its four resolved image indexes;
// SetEditButtonImages writes it and EditButtonImageIndexes reads it.
const char* const PropImageIndexes = "bwEditButtonImages";

enum : int { motCombo = 1, motColumn = 2 };

QString KeyText(TSQLRequest& AReq, int ACol)
{
    // A Null column becomes a null QString, so keys and display texts from Null cells are empty.
    if (AReq.ColumnIsNull(ACol))
        return QString();
    return AReq.ColumnText(ACol);
}

} // namespace

int GetMapOwnerType(const QObject* AComboOrColumn)
{
    // qobject_cast of nullptr yields nullptr, so a null argument falls through to the error.
    if (qobject_cast<const QComboBox*>(AComboOrColumn))
        return motCombo;
    if (qobject_cast<const TbwKeyPickColumn*>(AComboOrColumn))
        return motColumn;
    RaiseAppError("GetMapOwnerType: 参数ComboOrColumn只能是TDBComboBoxEh或TDBGridColumnEh");
}

void AddKeyPickItem(QObject* AComboOrColumn, const QString& AKey, const QString& ADisplay, int AIndex)
{
    // For a combo the key goes into the item's user data, which currentData and findData read
    // later.
    if (GetMapOwnerType(AComboOrColumn) == motCombo) {
        auto* combo = static_cast<QComboBox*>(AComboOrColumn);
        if (AIndex == -1)
            combo->addItem(ADisplay, AKey);
        else
            combo->insertItem(AIndex, ADisplay, AKey);
        return;
    }
    auto* column = static_cast<TbwKeyPickColumn*>(AComboOrColumn);
    // Both lists are changed at the same position, so the display text at index i stays paired
    // with the key at index i.
    if (AIndex == -1) {
        column->PickList.append(ADisplay);
        column->KeyList.append(AKey);
    } else {
        column->PickList.insert(AIndex, ADisplay);
        column->KeyList.insert(AIndex, AKey);
    }
}

static void ClearLists(QObject* AComboOrColumn)
{
    if (GetMapOwnerType(AComboOrColumn) == motCombo) {
        ClearComboItems(static_cast<QComboBox*>(AComboOrColumn));
    } else {
        auto* column = static_cast<TbwKeyPickColumn*>(AComboOrColumn);
        column->PickList.clear();
        column->KeyList.clear();
    }
}

void FillKeyPickList(QObject* AComboOrColumn, const QString& ASql, const QString& AIdFld, bool ASkipLast,
                     bool ASkipFirst, TSQLDatabase& ADatabase, const QString& ANameFld)
{
    // Called only for its check, so an unsupported owner raises before the query runs.
    GetMapOwnerType(AComboOrColumn);
    QList<QPair<QString, QString>> pairs;
    bool checked = false;
    int idCol = -1;
    int nameCol = -1;
    TSQLDataBaseHelper::IterData(ADatabase, ASql, [&](TSQLRequest& AReq, bool&) {
        // Field positions and the ID field's type are checked once, on the first row; an empty
        // result skips the checks and adds nothing.
        if (!checked) {
            checked = true;
            Verify(TSQLRequestHelper::FieldIndexOf(AReq, ANameFld, &nameCol), "指定的NameFld不存在");
            if (!AIdFld.isEmpty()) {
                Verify(TSQLRequestHelper::FieldIndexOf(AReq, AIdFld, &idCol), "指定的IdFld不存在");
                const int type = TSQLRequestHelper::FieldTypeEx(AReq, idCol);
                Verify(type == 1 || type == 3 || type == 10, "ID字段必须是整数或字符串");
            }
        }
        // Example: rows (5, 'A') and (7, 'B') with AIdFld FN_BCVAL give the pairs ('5', 'A') and
        // ('7', 'B').
        pairs.append({idCol >= 0 ? KeyText(AReq, idCol) : QStringLiteral("0"), KeyText(AReq, nameCol)});
    });
    // Skipping works on the collected pairs. With one row and both flags set, the first step
    // removes the only pair and the second finds the list empty.
    if (ASkipFirst && !pairs.isEmpty())
        pairs.removeFirst();
    if (ASkipLast && !pairs.isEmpty())
        pairs.removeLast();
    // Items are added only after the iteration, so nothing is added when a Verify in the row
    // callback raises.
    for (const auto& p : pairs)
        AddKeyPickItem(AComboOrColumn, p.first, p.second);
}

void FillBizCodeList(QObject* AComboOrColumn, int ACategory, TSQLDatabase& ADatabase, bool ASkipLast, bool ASkipFirst)
{
    // Clears before filling, unlike FillLanguageList, which appends to whatever the list already
    // holds.
    ClearLists(AComboOrColumn);
    // The category is a number from code; bwFormat renders it with %d.
    const QString sql = bwFormat(QStringLiteral("select FN_BCVAL, FC_CODE_TEXT from VW_BIZCODETEXT where "
                                                "FN_BCCVAL = %d  order by FN_SIBORD,FN_BCVAL"),
                                 {ACategory});
    FillKeyPickList(AComboOrColumn, sql, QStringLiteral("FN_BCVAL"), ASkipLast, ASkipFirst, ADatabase,
                    QStringLiteral("FC_CODE_TEXT"));
}

void InitDataTypeComboBox(QObject* AComboOrColumn, const QList<int>& ATypes, TSQLDatabase& ADatabase)
{
    ClearLists(AComboOrColumn);
    // The codes are numbers rendered here, never text from outside.
    QStringList codes;
    // Example: types {1, 4} give the text "1,4", which goes into the in-list through %s.
    for (int type : ATypes)
        codes.append(QString::number(type));
    // With no types the lists stay cleared and no query runs, so the SQL never has an empty
    // in-list.
    if (codes.isEmpty())
        return;
    constexpr int LiteDataTypeCategory = 2;
    const QString sql = bwFormat(QStringLiteral("select * from VW_BIZCODETEXT bzt where bzt.FN_BCCVAL = %d  and "
                                                "FN_BCVAL in (%s) order by FN_SIBORD "),
                                 {LiteDataTypeCategory, codes.join(u',')});
    FillKeyPickList(AComboOrColumn, sql, QStringLiteral("FN_BCVAL"), false, false, ADatabase,
                    QStringLiteral("FC_CODE_TEXT"));
}

void FillLanguageList(QObject* AComboOrColumn, TSQLDatabase& ADatabase)
{
    FillKeyPickList(AComboOrColumn,
                    QStringLiteral("select a.FN_LCID, a.FC_LANGNAME from TB_TRANSLATION a order by a.FC_LANGNAME"),
                    QStringLiteral("FN_LCID"), false, false, ADatabase, QStringLiteral("FC_LANGNAME"));
}

void ClearComboItems(QComboBox* ACombo)
{
    ACombo->clear();
}

bool ComboValueIs(const QComboBox* ACombo, const QVariant& AValue)
{
    // No selection never matches, not even an invalid AValue.
    if (!ACombo || ACombo->currentIndex() < 0)
        return false;
    const QVariant key = ACombo->currentData();
    // Compares as text first, so a key stored as "5" matches an integer 5; otherwise plain
    // QVariant equality decides, which also lets an invalid key match an invalid AValue.
    if (key.isValid() && AValue.isValid() && key.toString() == AValue.toString())
        return true;
    return key == AValue;
}

static TMemTableModel* MemModelOf(const QAbstractItemView* AGrid)
{
    // nullptr when there is no view, no model, or a model of another type.
    return AGrid ? qobject_cast<TMemTableModel*>(AGrid->model()) : nullptr;
}

static QHeaderView* ColumnHeaderOf(QAbstractItemView* AView)
{
    // Only tables and trees have a column header here; other views give nullptr, and the callers'
    // Verify then raises.
    if (auto* table = qobject_cast<QTableView*>(AView))
        return table->horizontalHeader();
    if (auto* tree = qobject_cast<QTreeView*>(AView))
        return tree->header();
    return nullptr;
}

void KeepColumnsHidden(QAbstractItemView* AView, const QList<int>& AColumns)
{
    QHeaderView* header = ColumnHeaderOf(AView);
    Verify(header != nullptr && AView->model() != nullptr, "KeepColumnsHidden: a table or tree view with a model");
    // The lambda holds copies of the header pointer and the column list, so it does not depend on
    // the caller's list. Because the header is the connection's context, the connection ends when
    // the header is destroyed.
    auto hide = [header, AColumns] {
        for (int column : AColumns)
            header->setSectionHidden(column, true);
    };
    hide();
    // Connected after the header's own reset handler, so it runs after it.
    QObject::connect(AView->model(), &QAbstractItemModel::modelReset, header, hide);
}

void KeepColumnsWideAsCaptions(QAbstractItemView* AView)
{
    QHeaderView* header = ColumnHeaderOf(AView);
    Verify(header != nullptr && AView->model() != nullptr,
           "KeepColumnsWideAsCaptions: a table or tree view with a model");
    auto widen = [header] {
        // count() is read on each run, so columns the model adds later are covered.
        for (int column = 0; column < header->count(); ++column) {
            if (header->isSectionHidden(column))
                continue;
            // Example: a hint of 80 widens a 60-pixel section to 80 and leaves a 120-pixel section
            // as it is.
            const int wanted = header->sectionSizeHint(column);
            if (header->sectionSize(column) < wanted)
                header->resizeSection(column, wanted);
        }
    };
    widen();
    // A reset gives every section the default size again; connected after
    // the header's own handlers, so this runs after them.
    QAbstractItemModel* model = AView->model();
    QObject::connect(model, &QAbstractItemModel::modelReset, header, widen);
    // Inserted columns and changed captions need the check too, since either can leave a caption
    // wider than its section.
    QObject::connect(model, &QAbstractItemModel::columnsInserted, header, widen);
    QObject::connect(model, &QAbstractItemModel::headerDataChanged, header, widen);
}

bool CommitGridEditor(QAbstractItemView* AGrid)
{
    // The open editor is found through the focus: only a widget inside the viewport counts as a
    // cell editor.
    QWidget* focus = QApplication::focusWidget();
    if (!AGrid || !focus || !AGrid->viewport()->isAncestorOf(focus))
        return false;
    QWidget* editor = focus;
    // Walks up to the viewport's direct child, because the focus may sit in an inner widget of the
    // editor, such as a spin box's line edit.
    while (editor->parentWidget() != AGrid->viewport())
        editor = editor->parentWidget();
    // Emitting the delegate's commitData signal directly makes the view write the editor's value
    // to the model before this function returns.
    QMetaObject::invokeMethod(AGrid->itemDelegate(), "commitData", Qt::DirectConnection, Q_ARG(QWidget*, editor));
    return true;
}

void PostGridEdit(QAbstractItemView* AGrid)
{
    TMemTableModel* model = MemModelOf(AGrid);
    // Views without a TMemTableModel or without a table are left alone.
    if (!model || !model->Table())
        return;
    TMemTableEh& table = *model->Table();
    // Checked again after the commit, because committing the editor can change the table's state
    // before the post.
    if (!DefCanAlter(table, amPost))
        return;
    // An open cell editor hands its text over before the record posts.
    CommitGridEditor(AGrid);
    if (DefCanAlter(table, amPost))
        DefDataAlter(table, amPost);
}

QVariant RecViewValues(const QAbstractItemView* AGrid, const QStringList& AFieldNames)
{
    TMemTableModel* model = MemModelOf(AGrid);
    Verify(model != nullptr && model->Table() != nullptr, "RecViewValues: the view shows no in-memory table");
    // RecOfIndex maps the current index to its record; with no current row, an invalid QVariant is
    // returned.
    const TMemRec* rec = model->RecOfIndex(AGrid->currentIndex());
    if (!rec)
        return QVariant();
    const TMemTableEh& table = *model->Table();
    QVariantList values;
    for (const QString& name : AFieldNames)
        values.append(rec->Values.value(table.FieldIndexChecked(name)));
    // Example: ["A"] returns A's value itself, ["A", "B"] a two-item list, and an empty name list
    // an empty list.
    return values.size() == 1 ? values.first() : QVariant(values);
}

void SetEditsLook(const QList<QWidget*>& AEdits, int ALook)
{
    const bool readOnly = ALook == elReadOnly;
    for (QWidget* edit : AEdits) {
        if (!edit)
            continue;
        // Only these four widget kinds get setReadOnly; others, such as combo boxes, get only the
        // colour.
        if (auto* e = qobject_cast<QLineEdit*>(edit))
            e->setReadOnly(readOnly);
        else if (auto* e = qobject_cast<QPlainTextEdit*>(edit))
            e->setReadOnly(readOnly);
        else if (auto* e = qobject_cast<QTextEdit*>(edit))
            e->setReadOnly(readOnly);
        else if (auto* e = qobject_cast<QAbstractSpinBox*>(edit))
            e->setReadOnly(readOnly);
        // The colour comes from the application palette for this widget's class, so a look set
        // earlier does not carry into the next one.
        const QPalette app = QApplication::palette(edit);
        QPalette::ColorRole role = QPalette::Base;
        if (ALook == elReadOnly)
            role = QPalette::Button;
        else if (ALook == elInfo)
            role = QPalette::ToolTipBase;
        QPalette pal = edit->palette();
        // Only the Base role changes. elNormal restores the application's Base colour, and any
        // ALook other than 1 or 2 counts as normal.
        pal.setColor(QPalette::Base, app.color(role));
        edit->setPalette(pal);
    }
}

void SetEditButtonImages(QAbstractButton* AButton, const QList<QIcon>& AImages, int ANormalIndex, int ADisabledIndex,
                         int AHotIndex, int APressedIndex)
{
    // Example: normal 3, disabled -1, hot 5 and pressed -1 give the indexes 3, 3, 5 and 3.
    const auto pick = [&](int AIndex) { return AIndex == -1 ? ANormalIndex : AIndex; };
    const QList<int> indexes{ANormalIndex, pick(ADisabledIndex), pick(AHotIndex), pick(APressedIndex)};
    // The hot state maps to QIcon::Active and the pressed state to QIcon::Selected.
    const QIcon::Mode modes[] = {QIcon::Normal, QIcon::Disabled, QIcon::Active, QIcon::Selected};
    const QSize size = AButton->iconSize();
    QIcon icon;
    for (int i = 0; i < 4; ++i) {
        const int at = indexes.at(i);
        // An index outside the image list leaves that mode without its own pixmap.
        if (at >= 0 && at < AImages.size())
            icon.addPixmap(AImages.at(at).pixmap(size, QIcon::Normal), modes[i]);
    }
    if (auto* tool = qobject_cast<QToolButton*>(AButton))
        tool->setToolButtonStyle(Qt::ToolButtonIconOnly);
    AButton->setIcon(icon);
    // The stored list is the resolved one, with each -1 already replaced by the normal index.
    AButton->setProperty(PropImageIndexes, QVariant::fromValue(indexes));
}

QList<int> EditButtonImageIndexes(const QAbstractButton* AButton)
{
    // A button that was never given images returns an empty list.
    return AButton->property(PropImageIndexes).value<QList<int>>();
}
