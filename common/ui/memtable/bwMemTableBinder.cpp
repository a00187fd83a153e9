/*
 * Moves values between Qt edit widgets and the fields of a TMemTableEh, or the parameters and
 * columns of an SQLite request, and keeps bound widgets in step with the table's current record.
 * EditValue and SetEditValue are the per-widget-type read and write points that everything else
 * builds on. The list functions pair the edits with a semicolon-separated name list of the same
 * count. TbwMemTableBinder refreshes every bound widget when the table's current record, state or
 * data changes, and writes a widget's new value into the table as the user edits. Its FUpdating
 * flag keeps these two directions from triggering each other.
 */
#include "common/ui/memtable/bwMemTableBinder.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDoubleSpinBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTextEdit>

#include "common/base/bwExc.h"
#include "common/memtable/bwDbComm.h"
#include "common/sqlite/bwSQLite3.h"

// An invalid QVariant counts as Null too, besides whatever SqlIsNull recognises.
static bool IsNullValue(const QVariant& AValue)
{
    return !AValue.isValid() || SqlIsNull(AValue);
}

QVariant EditValue(QWidget* AEdit)
{
    if (auto* e = qobject_cast<QLineEdit*>(AEdit))
        return e->text();
    if (auto* e = qobject_cast<QPlainTextEdit*>(AEdit))
        return e->toPlainText();
    if (auto* e = qobject_cast<QTextEdit*>(AEdit))
        return e->toPlainText();
    if (auto* e = qobject_cast<QCheckBox*>(AEdit))
        return e->isChecked();
    if (auto* e = qobject_cast<QSpinBox*>(AEdit))
        return static_cast<qint64>(e->value());
    if (auto* e = qobject_cast<QDoubleSpinBox*>(AEdit))
        return e->value();
    if (auto* e = qobject_cast<QDateTimeEdit*>(AEdit))
        return e->dateTime();
    // A combo yields its shown text, not its item data.
    if (auto* e = qobject_cast<QComboBox*>(AEdit))
        return e->currentText();
    RaiseUnhandledBranch(QStringLiteral("EditValue"));
}

void SetEditValue(QWidget* AEdit, const QVariant& AValue)
{
    // Null clears text edits, unchecks check boxes, and sets spin and date edits to their minimum,
    // so a Null value in a spin box with minimum 0 shows as 0.
    const bool isNull = IsNullValue(AValue);
    if (auto* e = qobject_cast<QLineEdit*>(AEdit))
        e->setText(isNull ? QString() : AValue.toString());
    else if (auto* e = qobject_cast<QPlainTextEdit*>(AEdit))
        e->setPlainText(isNull ? QString() : AValue.toString());
    else if (auto* e = qobject_cast<QTextEdit*>(AEdit))
        e->setPlainText(isNull ? QString() : AValue.toString());
    else if (auto* e = qobject_cast<QCheckBox*>(AEdit))
        e->setChecked(!isNull && AValue.toBool());
    else if (auto* e = qobject_cast<QSpinBox*>(AEdit))
        e->setValue(isNull ? e->minimum() : AValue.toInt());
    else if (auto* e = qobject_cast<QDoubleSpinBox*>(AEdit))
        e->setValue(isNull ? e->minimum() : AValue.toDouble());
    else if (auto* e = qobject_cast<QDateTimeEdit*>(AEdit))
        e->setDateTime(isNull ? e->minimumDateTime() : AValue.toDateTime());
    else if (auto* e = qobject_cast<QComboBox*>(AEdit))
        e->setCurrentText(isNull ? QString() : AValue.toString());
    else
        RaiseUnhandledBranch(QStringLiteral("SetEditValue"));
}

static QStringList CheckedFieldList(const QString& AFieldList, qsizetype AEditCount)
{
    QStringList names;
    // Names are split on ';', with empty parts dropped and spaces trimmed; for example, "A; B;;C"
    // gives A, B and C, which then needs three edits.
    for (const QString& n : AFieldList.split(u';', Qt::SkipEmptyParts))
        names.append(n.trimmed());
    // A count mismatch raises before any value moves.
    Verify(names.size() == AEditCount, "字段数目与控件数目不匹配");
    return names;
}

void EditsToMemFields(TMemTableEh& ATable, const QList<QWidget*>& AEdits, bool APost, const QString& AFieldList)
{
    const QStringList names = CheckedFieldList(AFieldList, AEdits.size());
    // Read first: entering edit state may refresh widgets bound to the table.
    QVariantList values;
    for (QWidget* edit : AEdits)
        values.append(EditValue(edit));
    TbwDBComm::SureInEditing(ATable);
    for (int i = 0; i < names.size(); ++i)
        ATable.SetFieldValue(names[i], values[i]);
    if (APost)
        ATable.Post();
}

void MemFieldsToEdits(TMemTableEh& ATable, const QString& AFieldList, const QList<QWidget*>& AEdits)
{
    const QStringList names = CheckedFieldList(AFieldList, AEdits.size());
    for (int i = 0; i < names.size(); ++i)
        SetEditValue(AEdits[i], ATable.FieldValue(names[i]));
}

namespace TSQLRequestHelper {

void EditsToParams(TSQLRequest& AReq, const QString& AParamNames, const QList<QWidget*>& AEdits)
{
    const QStringList names = CheckedFieldList(AParamNames, AEdits.size());
    for (int i = 0; i < names.size(); ++i) {
        // A missing ':' prefix is added, so "ID" and ":ID" bind the same parameter.
        const QString name = names[i].startsWith(u':') ? names[i] : u':' + names[i];
        BindVariantByName(AReq, name, EditValue(AEdits[i]));
    }
}

void ColumnsToEdits(TSQLRequest& AReq, const QString& AColumnNames, const QList<QWidget*>& AEdits)
{
    const QStringList names = CheckedFieldList(AColumnNames, AEdits.size());
    for (int i = 0; i < names.size(); ++i)
        SetEditValue(AEdits[i], FieldValueByName(AReq, names[i]));
}

}  // namespace TSQLRequestHelper

// TbwMemTableBinder -------------------------------------------------------------

TbwMemTableBinder::TbwMemTableBinder(TMemTableEh* ATable, QObject* AParent) : QObject(AParent), FTable(ATable)
{
    Verify(ATable != nullptr, "TbwMemTableBinder: no table");
    auto refresh = [this]() { GuardCall([this]() { Refresh(); }); };
    connect(ATable, &TMemTableEh::CurrentChanged, this, refresh);
    connect(ATable, &TMemTableEh::Reset, this, refresh);
    connect(ATable, &TMemTableEh::StateChanged, this, refresh);
    // A change to any other record leaves the widgets alone; only a change to the current record
    // refreshes them.
    connect(ATable, &TMemTableEh::RecordChanged, this, [this, refresh](int ARecNo) {
        if (FTable && ARecNo == FTable->RecNo())
            refresh();
    });
}

void TbwMemTableBinder::Bind(QWidget* AEdit, const QString& AFieldName)
{
    Verify(AEdit != nullptr, "TbwMemTableBinder.Bind: no widget");
    // Called for its check: an unknown field name raises here, before anything is stored.
    FTable->FieldIndexChecked(AFieldName);
    EditValue(AEdit);  // refuses widgets it cannot handle
    FBindings.append({AEdit, AFieldName});
    Connect(AEdit);
    // Shows the current record's value at once, or disables the widget when there is no current
    // record.
    Refresh();
}

void TbwMemTableBinder::Connect(QWidget* AEdit)
{
    // QLineEdit uses textEdited, which fires only when the user types; the other signals also fire
    // on changes made by SetEditValue, and FUpdating filters those out.
    auto changed = [this, AEdit]() { EditChanged(AEdit); };
    if (auto* e = qobject_cast<QLineEdit*>(AEdit))
        connect(e, &QLineEdit::textEdited, this, changed);
    else if (auto* e = qobject_cast<QPlainTextEdit*>(AEdit))
        connect(e, &QPlainTextEdit::textChanged, this, changed);
    else if (auto* e = qobject_cast<QTextEdit*>(AEdit))
        connect(e, &QTextEdit::textChanged, this, changed);
    else if (auto* e = qobject_cast<QCheckBox*>(AEdit))
        connect(e, &QCheckBox::toggled, this, changed);
    else if (auto* e = qobject_cast<QSpinBox*>(AEdit))
        connect(e, &QSpinBox::valueChanged, this, changed);
    else if (auto* e = qobject_cast<QDoubleSpinBox*>(AEdit))
        connect(e, &QDoubleSpinBox::valueChanged, this, changed);
    else if (auto* e = qobject_cast<QDateTimeEdit*>(AEdit))
        connect(e, &QDateTimeEdit::dateTimeChanged, this, changed);
    else if (auto* e = qobject_cast<QComboBox*>(AEdit))
        connect(e, &QComboBox::currentTextChanged, this, changed);
}

void TbwMemTableBinder::Refresh()
{
    if (!FTable || FUpdating)
        return;
    // The guard struct resets the flag however the loop ends, including when SetEditValue raises.
    FUpdating = true;
    struct TDone {
        bool& Flag;
        ~TDone() { Flag = false; }
    } done{FUpdating};
    // With an inactive table or no current record, every widget shows Null and is disabled.
    const bool hasRecord = FTable->Active() && FTable->HasCurrent();
    for (const TBinding& b : FBindings) {
        if (!b.Edit)
            continue;
        SetEditValue(b.Edit, hasRecord ? FTable->FieldValue(b.Field) : SqlNull());
        b.Edit->setEnabled(hasRecord);
    }
}

void TbwMemTableBinder::EditChanged(QWidget* AEdit)
{
    // Also ignores the change signals that Refresh itself causes, since Refresh runs with
    // FUpdating set.
    if (FUpdating || !FTable)
        return;
    // The widget being typed in already shows the value: the table's change
    // notices must not write it back (that would move the text cursor).
    FUpdating = true;
    GuardCall([&]() {
        // A widget bound to several fields writes its value to each of them.
        for (const TBinding& b : FBindings) {
            if (b.Edit != AEdit)
                continue;
            // Enters edit state only when needed; the StateChanged notice this may send finds
            // FUpdating set, so its Refresh is skipped.
            if (!FTable->IsEditing())
                FTable->Edit();
            FTable->SetFieldValue(b.Field, EditValue(AEdit));
        }
    });
    FUpdating = false;
}
