#pragma once
// The units of one category of the common resources (code categories 90 to
// 99) and the conversion between them. Every unit but the category's primary
// one carries two calculator expressions: FrPrim gives its value from the
// primary value (the name `prim`), ToPrim gives the primary value from its own
// (the name `this`). A value typed beside any unit goes to the primary unit
// and from there to all the others. The display order of the units lives in
// the common resources and is written back when it was changed.

#include <QList>
#include <QPair>
#include <QString>
#include <QVariant>

class TSQLDatabase;

struct TUnitRec {
    qint64 BcId = 0;   // row id in TB_BIZCODE
    int UnitId = 0;    // the code value
    QString Name;      // text in the current language
    QVariant Value;    // double; invalid while nothing was computed
    QString Remark;
    QString FrPrim;
    QString ToPrim;
    int SibOrd = 0;
    int AltVer = 0;    // above the table's version when the order changed

    bool IsPrimary() const { return FrPrim.trimmed().isEmpty() && ToPrim.trimmed().isEmpty(); }
};

// Runs a unit's expression: `prim` (any case) is APrimValue, `this` is
// ASrcValue; any other name is the unhandled-branch error of the frame.
// Raises the interpreter's error when the expression fails.
double UnitConvRunScript(const QString& AScript, double APrimValue, double ASrcValue);

// The text a unit's value is shown with: at most 15 significant digits, so
// decimal results read as written (1609.344, not 1609.3440000000001).
QString UnitValueText(double AValue);

// A typed value as a number, read as the calculator reads a float
// parameter; false when it is none or not finite.
bool UnitParseValue(const QString& AText, double& AValue);

class TUnitConv {
public:
    explicit TUnitConv(TSQLDatabase* AComRes);

    // The unit categories (value, caption in the current language), in order.
    QList<QPair<int, QString>> Categories() const;

    // Saves changed orders of the shown category, then loads ACategory's units
    // sorted by order.
    void LoadCategory(int ACategory);
    int Category() const { return FCategory; }
    const QList<TUnitRec>& Units() const { return FUnits; }
    // The row of the primary unit; -1 when the category has none.
    int PrimRow() const;
    int RowOfUnit(int AUnitId) const;

    int SrcUnitId() const { return FSrcUnitId; }
    double SrcValue() const { return FSrcValue; }
    double PrimValue() const { return FPrimValue; }

    // Takes AValue typed beside the unit of ARow as the new source: the
    // primary value and every other unit's value are worked out and the row
    // keeps AValue. All or nothing: a failing expression changes nothing.
    void EnterValue(int ARow, double AValue);
    // Works out every other unit from the primary value; the source unit keeps
    // what was typed. All or nothing: a failing expression leaves every value.
    void Recalc();

    // Order moves of the unit in ARow; each returns the unit's new row.
    int MoveTop(int ARow);
    int MoveBottom(int ARow);
    int MoveUp(int ARow);
    int MoveDown(int ARow);

    // Writes the orders changed since the load (one prepared update).
    void SaveOrders();
    bool OrdersChanged() const;

private:
    // Every unit's value for the primary value, the source unit's own kept.
    QList<QVariant> ValuesFor(double APrimValue, int ASrcUnitId, double ASrcValue) const;
    void Resort();
    void CheckRow(int ARow) const;

    TSQLDatabase* FDB;
    int FCategory = 0;
    QList<TUnitRec> FUnits;
    int FSrcUnitId = 0;
    double FSrcValue = 0;
    int FPrimUnitId = 0;
    double FPrimValue = 0;
    int FAltVer = 0;
};
