#pragma once
// The calculator's frame: a formula box run by the calculator's interpreter
// with named parameters, the result box (red when the value is not a number
// or the run failed), the list of recently calculated formulas and the
// user's formula library. Keys, the bit view and the memory buffer go into
// KeysPanel and follow the BitValue/BitCleared signals. The system
// library's detail (parameters, description, sample) follows the tree after
// the moves have rested: AM_WakeUp drives it.

#include <QList>
#include <QString>
#include <QVariant>
#include <QWidget>
#include <memory>

#include "common/msg/bwDelayedMsg.h"
#include "common/msg/bwGenMsg.h"
#include "editor/tools/calculator/tsCalcParams.h"

class QAction;
class QComboBox;
class QLineEdit;
class QTableView;
class TCalcMruList;
class TDataDriverEh;
class TMemTableEh;
class TMemTableModel;
class TRichViewEdit;
class TSQLDatabase;
class TbwKeyPickColumn;
class TCalcUserFmlDriver;
class TCalcUserParamDriver;
class TSysFmlView;
struct TMemRec;
namespace Ui {
class TSuperCalcFrame;
}

class TSuperCalcFrame : public TbwMsgHost<QWidget> {
    Q_OBJECT
public:
    // ADB is the notebase of the recent list and the user library (the open
    // notebase when nil).
    explicit TSuperCalcFrame(QWidget* AParent = nullptr, TSQLDatabase* ADB = nullptr);
    ~TSuperCalcFrame() override;

    QAction* Action(const QString& AName) const;
    QComboBox* FormulaBox() const;
    QLineEdit* ResultBox() const;
    // Where the input keys, the bit view and the memory keys live.
    QWidget* KeysPanel() const;

    // Replaces the formula box's selection by AText or, wrapping, by
    // AText + "(" + selection + ")"; the box takes the focus.
    void InsertIntoFormula(const QString& AText, bool AWrap);
    // A number (or a text that reads as one) in the default colour, sent to
    // the bit view with AWordSize (-1: automatic); anything else, and any
    // error, in red with the bit view cleared.
    void ShowResult(const QVariant& AValue, int AWordSize, bool AIsError);

    // The current parameters in their order (a pending edit is posted first).
    QList<TCalcParam> CurrentParams();
    TMemTableEh& CurParamTable() { return *FCurParam; }
    TCalcMruList& MruList() { return *FMru; }
    bool MruFmlModified() const;
    void SaveMruList();

    // AM_ExecuteAction (WParam: one of the frame's actions), AM_ApplyFormula
    // (FmlType "Sys": the system formula, else the user formula), AM_WakeUp.
    void WndProc(TbwMessage& AMsg) override;

signals:
    // ANumber is a qint64 for an integer result, kept whole, else a double.
    void BitValue(const QVariant& ANumber, int AWordSize);
    void BitCleared();

protected:
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    TSQLDatabase& Notebase() const;
    void BuildActions();
    void Calculate();
    void CheckParams();
    void NewParam();
    void DeleteParam();
    void FillRecentBox();
    void PickRecent(int AIndex);
    void SetCurrentParams(const QList<TCalcParam>& AParams);
    // Opens the name cell of the parameter row whose name was refused.
    void EditRefusedName();
    void ResultEdited(const QString& AText);
    void SetResultRed(bool ARed);
    void ShowResultText(const QString& AText);
    void SaveAsUserFml();
    void OpenUserLibrary();
    void FillUserFormulas();
    void FillUserParams();
    qint64 CurUserFmlId() const;
    void ApplyUserFml();
    void DeleteUserFml();
    void OpenSysLibrary();
    const TMemRec* CurSysRec() const;
    qint64 CurSysFmlId() const;
    void FillSysParams();
    void ApplySysFml();
    void PostAction(const char* AName);
    void SaveGridEdit(QTableView* AGrid);
    void RefreshSysDetail();
    void ShowFmlDocument(TRichViewEdit* AView, const char* AField);

    std::unique_ptr<Ui::TSuperCalcFrame> FUi;
    TSQLDatabase* FDB = nullptr;
    std::unique_ptr<TCalcMruList> FMru;
    std::unique_ptr<TMemTableEh> FCurParam;
    std::unique_ptr<TDataDriverEh> FCurParamDriver;
    TMemTableModel* FCurParamModel = nullptr;
    std::unique_ptr<TMemTableEh> FUserFml;
    std::unique_ptr<TMemTableEh> FUserParam;
    TMemTableModel* FUserFmlModel = nullptr;
    TMemTableModel* FUserParamModel = nullptr;
    std::unique_ptr<TMemTableEh> FSysFml;
    std::unique_ptr<TMemTableEh> FSysParam;
    TMemTableModel* FSysFmlModel = nullptr;
    TSysFmlView* FSysFmlView = nullptr;
    std::unique_ptr<TCalcUserFmlDriver> FUserFmlDriver;
    std::unique_ptr<TCalcUserParamDriver> FUserParamDriver;
    TRichViewEdit* FDescView = nullptr;
    TRichViewEdit* FSampleView = nullptr;
    // The choices of the three type columns.
    TbwKeyPickColumn* FTypePicks = nullptr;
    QList<QAction*> FActions;
    // The debounce of the system library's detail.
    TDelayedWakeUp FSyncFlag{this, 300, 100};
};
