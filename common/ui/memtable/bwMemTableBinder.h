#pragma once
// Edit widgets bound to the fields of an in-memory table: a bound widget shows
// the current record's value and, when the user changes it, puts the table in
// edit state and stores the new value (posting is left to the form).
//
// Widgets understood: QLineEdit, QPlainTextEdit, QTextEdit (plain text),
// QCheckBox, QSpinBox, QDoubleSpinBox, QDateTimeEdit (and QDateEdit), and
// QComboBox (its text). Anything else is the unhandled-branch error.

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include "common/memtable/bwMemTable.h"

class QWidget;

// The value a widget holds, and setting it (Null clears it).
QVariant EditValue(QWidget* AEdit);
void SetEditValue(QWidget* AEdit, const QVariant& AValue);

// Stores each widget's value in the listed field of the same position (the
// table is put in edit state first); counts must match ("字段数目与控件数目不匹配").
void EditsToMemFields(TMemTableEh& ATable, const QList<QWidget*>& AEdits, bool APost, const QString& AFieldList);
// Shows the listed fields of the current record in the widgets.
void MemFieldsToEdits(TMemTableEh& ATable, const QString& AFieldList, const QList<QWidget*>& AEdits);

class TSQLRequest;
namespace TSQLRequestHelper {
// Binds each widget's value (PVV) to the parameter named at the same position
// (":NAME", or NAME taken as ":NAME"); counts must match. A name the statement
// does not have raises.
void EditsToParams(TSQLRequest& AReq, const QString& AParamNames, const QList<QWidget*>& AEdits);
// Sets each widget from the column named at the same position of the current row.
void ColumnsToEdits(TSQLRequest& AReq, const QString& AColumnNames, const QList<QWidget*>& AEdits);
}  // namespace TSQLRequestHelper

class TbwMemTableBinder : public QObject {
    Q_OBJECT
public:
    explicit TbwMemTableBinder(TMemTableEh* ATable, QObject* AParent = nullptr);

    // Binds a widget to a field and shows the field's value.
    void Bind(QWidget* AEdit, const QString& AFieldName);
    // Shows the current record's values in every bound widget.
    void Refresh();

private:
    struct TBinding {
        QPointer<QWidget> Edit;
        QString Field;
    };
    void Connect(QWidget* AEdit);
    void EditChanged(QWidget* AEdit);

    QPointer<TMemTableEh> FTable;
    QList<TBinding> FBindings;
    bool FUpdating = false;
};
