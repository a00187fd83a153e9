#pragma once
// The unit converter's frame: one radio item per unit category, the grid of
// the category's units (name, value, remark; only the value is typed) and the
// buttons that reorder the units. A value typed beside any unit shows the same
// quantity beside every other unit of the category.

#include <QWidget>
#include <memory>

#include "common/msg/bwGenMsg.h"

class QAction;
class QButtonGroup;
class QTableView;
class TSQLDatabase;
class TUnitConv;
class TUnitConvModel;
namespace Ui {
class TUnitConvFrame;
}

class TUnitConvFrame : public TbwMsgHost<QWidget> {
    Q_OBJECT
public:
    // AComRes: the common-resources connection; nil takes the program's.
    explicit TUnitConvFrame(QWidget* AParent = nullptr, TSQLDatabase* AComRes = nullptr);
    ~TUnitConvFrame() override;

    // Selects the category of radio item AIndex, saving changed orders first.
    void SelectCategory(int AIndex);
    // Writes changed unit orders into the common resources.
    void SaveOrders();

    TUnitConv& Units() const { return *FUnits; }
    QTableView* Grid() const;
    QAction* Action(const QString& AName) const;

    void WndProc(TbwMessage& AMsg) override;

private:
    friend class TUnitConvModel;
    // The grid's accepted edit of a value; false (with a warning once the
    // edit is over) when the text is not a number.
    bool ValueEntered(int ARow, const QVariant& AValue);
    void MoveUnit(int (TUnitConv::*AMove)(int));
    void FocusRow(int ARow);
    void Reload();

    std::unique_ptr<Ui::TUnitConvFrame> FUi;
    std::unique_ptr<TUnitConv> FUnits;
    TUnitConvModel* FModel = nullptr;
    QButtonGroup* FCatGroup = nullptr;
    QList<int> FUnitCatList;
};
