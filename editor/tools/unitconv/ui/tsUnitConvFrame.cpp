/*
 * Builds the converter's widgets around one TUnitConv: category radio buttons, a table model that
 * reads its records on every call, move actions and copy and paste actions. Choosing a category
 * loads it and resets the model. An accepted value edit goes through ValueEntered to EnterValue
 * and then sends AM_UnitConvReCalc, whose handling in WndProc recalculates and refreshes the value
 * column. Moves change the TUnitConv rows, then reset the model and put the current cell back on
 * the moved unit. Handlers started by the user run inside GuardCall.
 */
#include "editor/tools/unitconv/ui/tsUnitConvFrame.h"

#include <QAbstractTableModel>
#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QFont>
#include <QGridLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QRadioButton>
#include <QStyledItemDelegate>
#include <QTableView>

#include "common/app/bwAppContext.h"
#include "common/base/bwExc.h"
#include "common/base/bwMlsText.h"
#include "common/mls/bwMls.h"
#include "common/msg/bwAppMsgs.h"
#include "common/ui/grid/bwGridUtils.h"
#include "common/ui/mls/bwMlsCtrls.h"
#include "common/ui/pictures/bwPictures.h"
#include "editor/tools/unitconv/tsUnitConv.h"
#include "ui_tsUnitConvFrame.h"

namespace {

// Grid column indices; ucCount is the column count, and FCaptions is filled in the same order.
enum TUnitCol : int { ucName, ucValue, ucRemark, ucCount };
// Category radio buttons per row of their grid layout.
constexpr int CCatColumns = 5;

// The value cell's editor carries a button for the frame's copy action.
class TValueDelegate : public QStyledItemDelegate {
public:
    TValueDelegate(QAction* ACopy, QObject* AParent) : QStyledItemDelegate(AParent), FCopy(ACopy) {}

    QWidget* createEditor(QWidget* AParent, const QStyleOptionViewItem& AOption, const QModelIndex& AIndex) const override
    {
        QWidget* editor = QStyledItemDelegate::createEditor(AParent, AOption, AIndex);
        // Only a QLineEdit editor gets the copy button; any other editor is returned as it is.
        if (auto* line = qobject_cast<QLineEdit*>(editor))
            line->addAction(FCopy, QLineEdit::TrailingPosition);
        return editor;
    }

private:
    QAction* FCopy;
};

}  // namespace

// The grid over the shown category: only the value column takes edits, and
// the primary unit's name is bold.
class TUnitConvModel : public QAbstractTableModel {
public:
    explicit TUnitConvModel(TUnitConvFrame* AFrame) : QAbstractTableModel(AFrame), FFrame(AFrame)
    {
        // The remark's text is also a label's, with an accelerator a header
        // cannot use: "&Remark", in Chinese "备注(&R)".
        FCaptions = {MlsText(QStringLiteral("401\\FC_NAME")), MlsText(QStringLiteral("419\\FF_VALUE")),
                     StripAccel(MlsText(QStringLiteral("401\\FC_REMARK")))};
    }

    void Reset()
    {
        // An empty reset makes the view re-read every row; it is needed whenever TUnitConv's list
        // is replaced or reordered.
        beginResetModel();
        endResetModel();
    }
    void ValuesChanged()
    {
        // A recalculation only touches the value column; for an empty category nothing is sent,
        // since row -1 has no index.
        if (rowCount() > 0)
            emit dataChanged(index(0, ucValue), index(rowCount() - 1, ucValue));
    }

    int rowCount(const QModelIndex& AParent = QModelIndex()) const override
    {
        // A flat table: no row has children.
        return AParent.isValid() ? 0 : int(FFrame->Units().Units().size());
    }
    int columnCount(const QModelIndex& AParent = QModelIndex()) const override
    {
        return AParent.isValid() ? 0 : ucCount;
    }
    QVariant headerData(int ASection, Qt::Orientation AOrient, int ARole) const override
    {
        if (AOrient == Qt::Horizontal && ARole == Qt::DisplayRole && ASection >= 0 && ASection < ucCount)
            return FCaptions.at(ASection);
        return QAbstractTableModel::headerData(ASection, AOrient, ARole);
    }
    QVariant data(const QModelIndex& AIndex, int ARole) const override
    {
        // Rows are read straight from TUnitConv and the model keeps no copy, so it must be reset
        // whenever that list changes.
        const auto& units = FFrame->Units().Units();
        if (!AIndex.isValid() || AIndex.row() >= units.size())
            return QVariant();
        const TUnitRec& rec = units.at(AIndex.row());
        switch (ARole) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            if (AIndex.column() == ucName)
                return rec.Name;
            if (AIndex.column() == ucRemark)
                return rec.Remark;
            // The value column; a Value still invalid, as after a category load, shows as an empty
            // cell.
            return rec.Value.isValid() ? UnitValueText(rec.Value.toDouble()) : QString();
        case Qt::FontRole:
            // Only the primary unit's name is bold.
            if (AIndex.column() == ucName && rec.IsPrimary()) {
                QFont font;
                font.setBold(true);
                return font;
            }
            return QVariant();
        case Qt::TextAlignmentRole:
            if (AIndex.column() == ucValue)
                return int(Qt::AlignRight | Qt::AlignVCenter);
            return QVariant();
        default:
            return QVariant();
        }
    }
    Qt::ItemFlags flags(const QModelIndex& AIndex) const override
    {
        Qt::ItemFlags f = QAbstractTableModel::flags(AIndex);
        if (AIndex.column() == ucValue)
            f |= Qt::ItemIsEditable;
        return f;
    }
    bool setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole) override
    {
        if (ARole != Qt::EditRole || AIndex.column() != ucValue)
            return false;
        bool done = false;
        // An edit arrives from the view's event handling: nothing may unwind
        // through it.
        GuardCall([&] { done = FFrame->ValueEntered(AIndex.row(), AValue); });
        // Only the edited cell is announced here; the other values follow when the recalculation
        // message is handled. When the text is not a number or the conversion throws, done stays
        // false and the cell keeps its old text.
        if (done)
            emit dataChanged(AIndex, AIndex);
        return done;
    }

private:
    TUnitConvFrame* FFrame;
    QStringList FCaptions;
};

TUnitConvFrame::TUnitConvFrame(QWidget* AParent, TSQLDatabase* AComRes)
    : TbwMsgHost<QWidget>(AParent), FUi(new Ui::TUnitConvFrame)
{
    FUi->setupUi(this);
    // A null connection falls back to the program's common-resources database.
    FUnits = std::make_unique<TUnitConv>(AComRes ? AComRes : AppContext::ComResDB());
    FModel = new TUnitConvModel(this);
    FUi->grdUnits->setModel(FModel);
    // Any key typed on a value cell opens its editor.
    FUi->grdUnits->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                                   QAbstractItemView::AnyKeyPressed);
    FUi->grdUnits->horizontalHeader()->setStretchLastSection(true);
    KeepColumnsWideAsCaptions(FUi->grdUnits);
    // A unit's name and its value are read whole on one line: a wrapped
    // "Nautical / Mile" or a number cut in two reads as two things. Their
    // columns follow what they show; the remark takes the rest.
    FUi->grdUnits->setWordWrap(false);
    // The name and value columns are fitted after each reset or value change, so their widths
    // follow the new texts.
    const auto fit = [this] {
        for (const int column : {ucName, ucValue})
            FUi->grdUnits->resizeColumnToContents(column);
    };
    connect(FModel, &QAbstractItemModel::modelReset, this, fit);
    connect(FModel, &QAbstractItemModel::dataChanged, this, fit);
    FUi->grdUnits->verticalHeader()->hide();

    // Each entry ties an action's object name and text code to its button and to the TUnitConv
    // member it runs.
    const struct {
        const char* Name;
        const char* Code;
        QToolButton* Button;
        int (TUnitConv::*Move)(int);
    } moves[] = {
        {"actGoTop", "419\\actGoTop", FUi->btnGoTop, &TUnitConv::MoveTop},
        {"actGoUp", "419\\actGoUp", FUi->btnGoUp, &TUnitConv::MoveUp},
        {"actGoDown", "419\\actGoDown", FUi->btnGoDown, &TUnitConv::MoveDown},
        {"actGoBottom", "419\\actGoBottom", FUi->btnGoBottom, &TUnitConv::MoveBottom},
    };
    for (const auto& m : moves) {
        auto* act = new QAction(MlsText(QString::fromLatin1(m.Code)), this);
        act->setObjectName(QString::fromLatin1(m.Name));
        const auto move = m.Move;
        // The member pointer is copied into the lambda, because m is only an element of the local
        // array.
        connect(act, &QAction::triggered, this, [this, move] { GuardCall([&] { MoveUnit(move); }); });
        m.Button->setDefaultAction(act);
        // The action also becomes the frame's own, which is where Action() finds it by object
        // name.
        addAction(act);
    }
    // Copy and paste work on the value's cell editor while it is open.
    const struct {
        const char* Name;
        const char* Code;
        QKeySequence::StandardKey Key;
        bool IsCopy;
    } edits[] = {
        {"actCopy", "301\\0084", QKeySequence::Copy, true},
        {"actPaste", "301\\0086", QKeySequence::Paste, false},
    };
    for (const auto& e : edits) {
        auto* act = new QAction(MlsText(QString::fromLatin1(e.Code)), this);
        act->setObjectName(QString::fromLatin1(e.Name));
        act->setShortcut(e.Key);
        // The shortcut works only while the focus is inside the frame.
        act->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        const bool isCopy = e.IsCopy;
        connect(act, &QAction::triggered, this, [this, isCopy] {
            // Acts only on a focused line edit inside this frame, which is the value cell's
            // editor; otherwise the shortcut does nothing.
            auto* edit = qobject_cast<QLineEdit*>(QApplication::focusWidget());
            if (!edit || !isAncestorOf(edit))
                return;
            if (isCopy)
                edit->copy();
            else
                edit->paste();
        });
        addAction(act);
        if (isCopy) {
            // The cell editor shows it as its button, which needs a picture.
            act->setIcon(Pictures::Action(act->objectName()));
            // Only the value column gets the delegate, so only its editor shows the copy button.
            FUi->grdUnits->setItemDelegateForColumn(ucValue, new TValueDelegate(act, this));
        }
    }
    auto* close = new QAction(MlsText(QStringLiteral("401\\actClose")), this);
    close->setObjectName(QStringLiteral("actClose"));
    FUi->btnClose->setDefaultAction(close);
    FUi->btnClose->hide();

    FCatGroup = new QButtonGroup(this);
    // The category box's layout must be a QGridLayout; the cast does not check it.
    auto* grid = static_cast<QGridLayout*>(FUi->rdgUnitCat->layout());
    const QList<QPair<int, QString>> cats = FUnits->Categories();
    // Button id i is also the index into FUnitCatList; with five columns the eighth category
    // (index 7) goes to row 1, column 2.
    for (int i = 0; i < cats.size(); ++i) {
        auto* radio = new QRadioButton(cats.at(i).second, FUi->rdgUnitCat);
        radio->setObjectName(QStringLiteral("rdiUnitCat%1").arg(cats.at(i).first));
        FCatGroup->addButton(radio, i);
        grid->addWidget(radio, i / CCatColumns, i % CCatColumns);
        FUnitCatList.append(cats.at(i).first);
    }
    connect(FCatGroup, &QButtonGroup::idClicked, this, [this](int AIndex) { GuardCall([&] { SelectCategory(AIndex); }); });
    // The box's design-time title is used as the text code to translate.
    FUi->rdgUnitCat->setTitle(MlsText(FUi->rdgUnitCat->title()));
    if (!FUnitCatList.isEmpty()) {
        // This first load is not inside GuardCall, so an exception from it leaves the constructor.
        FCatGroup->button(0)->setChecked(true);
        SelectCategory(0);
    }
}

TUnitConvFrame::~TUnitConvFrame() = default;

QTableView* TUnitConvFrame::Grid() const
{
    return FUi->grdUnits;
}

QAction* TUnitConvFrame::Action(const QString& AName) const
{
    // Null when no child action has that object name.
    return findChild<QAction*>(AName);
}

void TUnitConvFrame::SelectCategory(int AIndex)
{
    // The index must name a radio button that exists.
    Verify(AIndex >= 0 && AIndex < FUnitCatList.size());
    // Checking the radio keeps it in step when the call comes from code; setChecked sends no
    // idClicked, so this does not run a second time.
    if (QAbstractButton* radio = FCatGroup->button(AIndex); radio && !radio->isChecked())
        radio->setChecked(true);
    // LoadCategory first saves the changed orders of the category shown until now.
    FUnits->LoadCategory(FUnitCatList.at(AIndex));
    Reload();
    // The primary unit's value cell becomes current; without a primary unit FocusRow does nothing.
    FocusRow(FUnits->PrimRow());
}

void TUnitConvFrame::SaveOrders()
{
    FUnits->SaveOrders();
}

void TUnitConvFrame::Reload()
{
    FModel->Reset();
}

void TUnitConvFrame::FocusRow(int ARow)
{
    if (ARow < 0)
        return;
    FUi->grdUnits->setCurrentIndex(FModel->index(ARow, ucValue));
}

bool TUnitConvFrame::ValueEntered(int ARow, const QVariant& AValue)
{
    double value = 0;
    if (!UnitParseValue(AValue.toString(), value)) {
        // The cell keeps its value and the user is told why. The box waits
        // until the cell editor has closed: opening it while the editor
        // commits would make the editor lose its focus and commit once more.
        QMetaObject::invokeMethod(
            this, [] { GuardCall([] { ShowWarningMls(QStringLiteral("415\\ValidFloat")); }); },
            Qt::QueuedConnection);
        return false;
    }
    // If EnterValue throws, this method is left before the message is sent and before true is
    // returned.
    FUnits->EnterValue(ARow, value);
    // WndProc's handling of this message recalculates from the stored values and refreshes the
    // whole value column.
    SendAppMsg(this, AM_UnitConvReCalc, 0, 0, true);
    return true;
}

void TUnitConvFrame::MoveUnit(int (TUnitConv::*AMove)(int))
{
    const int row = FUi->grdUnits->currentIndex().row();
    // Without a current cell there is nothing to move.
    if (row < 0)
        return;
    const int column = FUi->grdUnits->currentIndex().column();
    const int moved = ((*FUnits).*AMove)(row);
    // A move that returns the same row, such as moving the top row up, changed nothing, so no
    // reset is needed.
    if (moved == row)
        return;
    // The reset drops the current cell, so it is set again on the moved unit's new row and in the
    // same column.
    Reload();
    FUi->grdUnits->setCurrentIndex(FModel->index(moved, column));
}

void TUnitConvFrame::WndProc(TbwMessage& AMsg)
{
    if (AMsg.MsgId == AM_UnitConvReCalc) {
        // The current cell is noted before the refresh and set again after it.
        const QModelIndex current = FUi->grdUnits->currentIndex();
        FUnits->Recalc();
        FModel->ValuesChanged();
        if (current.isValid())
            FUi->grdUnits->setCurrentIndex(current);
        return;
    }
    // Other messages go to the base handler.
    TbwMsgHost<QWidget>::WndProc(AMsg);
}
