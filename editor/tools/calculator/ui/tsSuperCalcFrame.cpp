#include "editor/tools/calculator/ui/tsSuperCalcFrame.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QToolButton>
#include <QScopeGuard>
#include <QTimer>
#include <QTreeView>
#include <optional>

#include "common/app/bwAppContext.h"
#include "common/base/bwExc.h"
#include "common/base/bwMlsText.h"
#include "common/memtable/bwMemTable.h"
#include "common/memtable/bwMemTableModel.h"
#include "common/memtable/bwSQLiteMemTable.h"
#include "common/msg/bwAppMsgs.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/sqlite/bwSQLiteDb.h"
#include "common/ui/grid/bwGridUtils.h"
#include "common/ui/grid/bwKeyPickDelegate.h"
#include "common/ui/mls/bwAction.h"
#include "common/ui/mls/bwMlsCtrls.h"
#include "common/ui/util/bwEnterAsTab.h"
#include "editor/attach/ui/tsGridCursor.h"
#include "editor/richtext/tsRvDocument.h"
#include "editor/richtext/ui/tsRichViewEdit.h"
#include "editor/richtext/ui/tsRvfDocES.h"
#include "editor/tools/calculator/tsCalcMruList.h"
#include "editor/tools/calculator/tsCalcUserFml.h"
#include "editor/tools/calculator/ui/tsCalcKeys.h"
#include "ui_tsSuperCalcFrame.h"

namespace {

enum TParamCol : int { pcParamId, pcName, pcCaption, pcDataType, pcValue, pcSibOrd };
enum TUserCol : int { ucExpId, ucExpression, ucCaption, ucDataType, ucValue, ucSibOrd };

QString TextOf(const QVariant& AValue)
{
    return (!AValue.isValid() || SqlIsNull(AValue)) ? QString() : AValue.toString();
}

qint64 IntOf(const QVariant& AValue)
{
    return (!AValue.isValid() || SqlIsNull(AValue)) ? 0 : AValue.toLongLong();
}

TMTFieldDef FieldDef(const char* AName, int AType, const char* ACaption, int ASize = 0)
{
    TMTFieldDef def;
    def.Name = QString::fromLatin1(AName);
    def.DataType = AType;
    def.Size = ASize;
    if (ACaption)
        def.DisplayLabel = MlsText(QString::fromLatin1(ACaption));
    return def;
}

// The columns the parameter grids show: id, name, caption, type, value, order.
void AddParamFields(TMemTableEh& ATable, const char* AIdName, const char* ANameName)
{
    TMTFieldDef key = FieldDef(AIdName, ldtInteger, nullptr);
    key.AutoInc = true;
    ATable.AddField(key);
    TMTFieldDef name = FieldDef(ANameName, ldtText, "415\\ParamName", 32);
    name.Required = true;
    ATable.AddField(name);
    ATable.AddField(FieldDef("FC_CAPTION", ldtText, "415\\Brief", 32));
    ATable.AddField(FieldDef("FN_DATATYPE", ldtInteger, "7\\FN_DATATYPE"));
    ATable.AddField(FieldDef("FC_VALUE", ldtText, "12\\FC_VALUE", 512));
    ATable.AddField(FieldDef("FN_SIBORD", ldtInteger, "401\\FN_SIBORD"));
    ATable.SetSortOrder(QStringLiteral("FN_SIBORD"));
}

void ShowGrid(QTableView* AGrid, TMemTableModel* AModel, const QList<int>& AHidden)
{
    AGrid->setModel(AModel);
    KeepColumnsHidden(AGrid, AHidden);
    KeepColumnsWideAsCaptions(AGrid);
    AGrid->verticalHeader()->hide();
    AGrid->horizontalHeader()->setStretchLastSection(true);
}

// A read-only rich-text view on a page of the formula detail.
TRichViewEdit* AddDocumentView(QWidget* APage, const char* AName)
{
    auto* view = new TRichViewEdit(APage);
    view->setObjectName(QString::fromLatin1(AName));
    view->setReadOnly(true);
    APage->layout()->addWidget(view);
    return view;
}

} // namespace

// The system library's tree as the user filters it: a formula is shown when
// its caption or identifier holds the typed text, or its category's caption
// does, and a category with its formulas. Categories are bold.
class TSysFmlView : public QSortFilterProxyModel {
public:
    TSysFmlView(QObject* AParent, const QList<int>& AColumns) : QSortFilterProxyModel(AParent), FColumns(AColumns) {}

    void SetFilter(const QString& AText)
    {
        FText = AText.trimmed();
        invalidateFilter();
    }

    QVariant data(const QModelIndex& AIndex, int ARole) const override
    {
        if (ARole != Qt::FontRole || AIndex.parent().isValid())
            return QSortFilterProxyModel::data(AIndex, ARole);
        const QVariant own = QSortFilterProxyModel::data(AIndex, ARole);
        QFont font = own.isValid() ? own.value<QFont>() : QFont();
        font.setBold(true);
        return font;
    }

protected:
    bool filterAcceptsRow(int ARow, const QModelIndex& AParent) const override
    {
        if (FText.isEmpty() || Holds(ARow, AParent))
            return true;
        if (AParent.isValid())
            return Holds(AParent.row(), AParent.parent());
        const QModelIndex category = sourceModel()->index(ARow, 0, AParent);
        for (int i = 0; i < sourceModel()->rowCount(category); ++i)
            if (Holds(i, category))
                return true;
        return false;
    }

private:
    bool Holds(int ARow, const QModelIndex& AParent) const
    {
        for (const int column : FColumns)
            if (sourceModel()->index(ARow, column, AParent).data().toString().contains(FText, Qt::CaseInsensitive))
                return true;
        return false;
    }

    QList<int> FColumns;
    QString FText;
};

// Checks a current parameter's name before its row is kept; the rows live
// only in memory. A refusal is told once: kept again with the same name
// (a save, a new row, a calculation), the row is refused without a second
// box and OnRefusedAgain leads the user back to the name.
class TCurParamDriver : public TDataDriverEh {
public:
    // Off while rows of a stored formula are loaded: a name refused today
    // may come from a list kept before, and the run's check reports it.
    bool CheckNames = true;
    std::function<void()> OnRefusedAgain;
    // The row's edit has ended: a refusal of its name is news again.
    void Forget() { FRefused.reset(); }
    // The text code of the refusal the last post met without telling it, or
    // empty.
    const QString& UntoldRefusal() const { return FUntold; }

    int ReadData(TMemTableEh&, int) override
    {
        ProviderEOF = true;
        return 0;
    }
    void BuildDataStruct(TMemTableEh&) override {}
    void RefreshRecord(TMemTableEh&, TMemRec&) override {}
    void UpdateRecord(TMemTableEh& ATable, TMemRec& ARec) override
    {
        FUntold.clear();
        if (ARec.Status == rsDeleted || !CheckNames)
            return;
        QStringList others;
        for (int i = 0; i < ATable.RecordCount(); ++i)
            if (ATable.Rec(i) != &ARec)
                others.append(TextOf(ATable.Rec(i)->Values.value(pcName)));
        const QString name = TextOf(ARec.Values.value(pcName)).trimmed();
        const QString error = CalcParamNameError(name, others);
        if (error.isEmpty()) {
            FRefused.reset();
            return;
        }
        if (FRefused == name) {
            FUntold = error;
            if (OnRefusedAgain)
                OnRefusedAgain();
        } else {
            FRefused = name;
            ShowWarningMls(error);
        }
        Abort();
    }

private:
    std::optional<QString> FRefused;
    QString FUntold;
};

TSuperCalcFrame::TSuperCalcFrame(QWidget* AParent, TSQLDatabase* ADB)
    : TbwMsgHost<QWidget>(AParent), FUi(new Ui::TSuperCalcFrame), FDB(ADB), FMru(std::make_unique<TCalcMruList>())
{
    FUi->setupUi(this);
    TransCtrls({FUi->pgcFormula, FUi->pgcFmlDetail});
    FDescView = AddDocumentView(FUi->tsFmlDesc, "rveFmlDesc");
    FSampleView = AddDocumentView(FUi->tsFmlSample, "rveFmlSample");

    // Parameters are integers, floats, texts or date-times.
    FTypePicks = new TbwKeyPickColumn(this);
    if (TSQLDatabase* comRes = AppContext::ComResDB())
        InitDataTypeComboBox(FTypePicks, {ldtInteger, ldtFloat, ldtText, ldtDateTime}, *comRes);
    if (FTypePicks->KeyList.isEmpty())
        for (int type : {ldtInteger, ldtFloat, ldtText, ldtDateTime})
            AddKeyPickItem(FTypePicks, QString::number(type), QString::number(type));
    for (QTableView* grid : {FUi->grdCurParam, FUi->grdUserParam, FUi->grdSysParam})
        grid->setItemDelegateForColumn(pcDataType, new TbwKeyPickDelegate(FTypePicks, grid));

    FCurParam = std::make_unique<TMemTableEh>();
    AddParamFields(*FCurParam, "FN_PARAMID", "FC_NAME");
    auto* curParamDriver = new TCurParamDriver;
    FCurParamDriver.reset(curParamDriver);
    curParamDriver->OnRefusedAgain = [this] {
        QTimer::singleShot(0, this, [this] { GuardCall([this] { EditRefusedName(); }); });
    };
    FCurParam->SetDataDriver(curParamDriver);
    connect(FCurParam.get(), &TMemTableEh::StateChanged, this, [this, curParamDriver] {
        if (!FCurParam->IsEditing())
            curParamDriver->Forget();
    });
    FCurParam->Open();
    FCurParamModel = new TMemTableModel(FCurParam.get(), this);
    ShowGrid(FUi->grdCurParam, FCurParamModel, {pcParamId});
    FollowTableCursor(this, FUi->grdCurParam, FCurParamModel, [] {});

    // Enter computes what was typed: a completer would fill a typed "1" out
    // to a recent "1+2". A recent formula comes only from the drop-down.
    FUi->cbbFormula->setCompleter(nullptr);
    QLineEdit* formula = FUi->cbbFormula->lineEdit();
    // An editable box takes its edit's finish (the focus leaving for the
    // grid, a button or a message box) for a pick of the listed formula of
    // the same text, which would swap in that formula's stored parameters
    // for the ones shown.
    disconnect(formula, &QLineEdit::editingFinished, FUi->cbbFormula, nullptr);
    formula->setPlaceholderText(MlsText(QStringLiteral("415\\cbbFormulaET")));
    SetNoEnterToTab(formula);
    formula->installEventFilter(this);
    // The box is its edit's focus proxy: typed keys reach the box first.
    SetNoEnterToTab(FUi->cbbFormula);
    FUi->cbbFormula->installEventFilter(this);
    FUi->edtResult->setPlaceholderText(MlsText(QStringLiteral("415\\edtResultET")));
    connect(FUi->edtResult, &QLineEdit::textEdited, this, [this](const QString& AText) { ResultEdited(AText); });
    // The hint holds the whole result when the box is too narrow for it.
    connect(FUi->edtResult, &QLineEdit::textChanged, FUi->edtResult, &QWidget::setToolTip);
    for (QTableView* grid : {FUi->grdCurParam, FUi->grdUserFml, FUi->grdUserParam})
        grid->installEventFilter(this);

    BuildActions();

    if (TSQLDatabase* db = FDB ? FDB : AppContext::MainDB())
        FMru->Load(*db);
    new TCalcKeys(this);
    FillRecentBox();
    connect(FUi->cbbFormula, qOverload<int>(&QComboBox::activated), this, [this](int AIndex) {
        GuardCall([&] { PickRecent(AIndex); });
    });
    connect(FUi->pgcFormula, &QTabWidget::currentChanged, this, [this](int) {
        GuardCall([this] {
            if (FUi->pgcFormula->currentWidget() == FUi->tsUserFml)
                OpenUserLibrary();
            else if (FUi->pgcFormula->currentWidget() == FUi->tsSysFml)
                OpenSysLibrary();
        });
    });
}

TSuperCalcFrame::~TSuperCalcFrame()
{
    // The views go before the tables they show.
    for (QTableView* grid : {FUi->grdCurParam, FUi->grdUserFml, FUi->grdUserParam, FUi->grdSysParam})
        grid->setModel(nullptr);
    FUi->grdSysFml->setModel(nullptr);
}

TSQLDatabase& TSuperCalcFrame::Notebase() const
{
    TSQLDatabase* db = FDB ? FDB : AppContext::MainDB();
    Verify(db != nullptr, QStringLiteral("No notebase is open"));
    return *db;
}

void TSuperCalcFrame::BuildActions()
{
    const auto add = [this](const char* AName, const char* ACaption, const char* AHint, QAbstractButton* AButton,
                            std::function<void()> AWork) {
        // Without a picture of its own a button shows its hint, never a blank face.
        TbwAction* action = AddButtonAction(this, AName, ACaption ? ACaption : AHint, AButton, std::move(AWork));
        if (AHint)
            action->SetHint(QString::fromLatin1(AHint));
        FActions.append(action);
    };
    add("actCalc", "=", "415\\actCalc", FUi->btnCalc, [this] { Calculate(); });
    add("actClearFml", nullptr, "301\\0325", FUi->btnClearFml, [this] { FUi->cbbFormula->clearEditText(); });
    add("actCopyRstToFml", nullptr, "415\\actCopyRstToFml", FUi->btnCopyRstToFml,
        [this] { InsertIntoFormula(FUi->edtResult->text(), false); });
    add("actCopyRstToCP", nullptr, "415\\actCopyRstToCP", FUi->btnCopyRstToCP, [this] {
        const QString text = FUi->edtResult->hasSelectedText() ? FUi->edtResult->selectedText() : FUi->edtResult->text();
        QApplication::clipboard()->setText(text);
    });
    add("actNewParam", "415\\actNewParam", nullptr, FUi->btnNewParam, [this] { NewParam(); });
    add("actDelParam", "401\\actDataDelete", nullptr, FUi->btnDelParam, [this] { DeleteParam(); });
    add("actSaveParam", "401\\actDataSave", nullptr, FUi->btnSaveParam, [this] { SaveGridEdit(FUi->grdCurParam); });
    add("actCheckParam", "415\\actCheckParam", nullptr, FUi->btnCheckParam, [this] { CheckParams(); });
    add("actSaveAsUserFml", "415\\actSaveAsUserFml", nullptr, FUi->btnSaveAsUserFml, [this] { SaveAsUserFml(); });
    add("actApplyUserFml", "401\\actApply", nullptr, FUi->btnApplyUserFml, [this] { ApplyUserFml(); });
    add("actDelUserFml", "401\\actDataDelete", nullptr, FUi->btnDelUserFml, [this] { DeleteUserFml(); });
    add("actSaveUserFml", "401\\actDataSave", nullptr, nullptr, [this] { SaveGridEdit(FUi->grdUserFml); });
    add("actSaveUserParam", "401\\actDataSave", nullptr, nullptr, [this] { SaveGridEdit(FUi->grdUserParam); });
    add("actApplySysFml", "401\\actApply", "415\\actApplySysFml2", FUi->btnApplySysFml, [this] { ApplySysFml(); });
    // The "=" sign is the button's caption, not a text to translate.
    for (QAction* action : FActions)
        if (action->objectName() == QLatin1String("actCalc"))
            action->setText(QStringLiteral("="));
}

QAction* TSuperCalcFrame::Action(const QString& AName) const
{
    for (QAction* action : FActions)
        if (action->objectName() == AName)
            return action;
    return nullptr;
}

QComboBox* TSuperCalcFrame::FormulaBox() const
{
    return FUi->cbbFormula;
}

QLineEdit* TSuperCalcFrame::ResultBox() const
{
    return FUi->edtResult;
}

QWidget* TSuperCalcFrame::KeysPanel() const
{
    return FUi->pnlKeys;
}

bool TSuperCalcFrame::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    if (AEvent->type() != QEvent::KeyPress)
        return QWidget::eventFilter(AWatched, AEvent);
    const auto* key = static_cast<QKeyEvent*>(AEvent);
    const bool ctrl = key->modifiers() & Qt::ControlModifier;
    QAction* action = nullptr;
    if (AWatched == FUi->cbbFormula->lineEdit() || AWatched == FUi->cbbFormula) {
        // Handled here so the box does not also pick a listed formula on Enter.
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter)
            action = Action(QStringLiteral("actCalc"));
        else if (ctrl && (key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete))
            action = Action(QStringLiteral("actClearFml"));
    } else if (ctrl && key->key() == Qt::Key_S) {
        // Saved a moment later through the frame's message queue, once the
        // key's own handling (a cell editor's included) is over.
        const char* save = AWatched == FUi->grdCurParam    ? "actSaveParam"
                           : AWatched == FUi->grdUserFml   ? "actSaveUserFml"
                           : AWatched == FUi->grdUserParam ? "actSaveUserParam"
                                                           : nullptr;
        if (save) {
            PostAction(save);
            return true;
        }
    }
    if (!action)
        return QWidget::eventFilter(AWatched, AEvent);
    action->trigger();
    return true;
}

void TSuperCalcFrame::InsertIntoFormula(const QString& AText, bool AWrap)
{
    QLineEdit* box = FUi->cbbFormula->lineEdit();
    const QString text = AWrap ? AText + u'(' + box->selectedText() + u')' : AText;
    box->insert(text);
    box->setFocus();
}

void TSuperCalcFrame::SetResultRed(bool ARed)
{
    QPalette palette = FUi->edtResult->style()->standardPalette();
    if (ARed)
        palette.setColor(QPalette::Text, Qt::red);
    FUi->edtResult->setPalette(ARed ? palette : QPalette());
}

void TSuperCalcFrame::ShowResultText(const QString& AText)
{
    FUi->edtResult->setText(AText);
    // A long result shows from its first character, not scrolled to its end.
    FUi->edtResult->setCursorPosition(0);
}

void TSuperCalcFrame::ShowResult(const QVariant& AValue, int AWordSize, bool AIsError)
{
    // One text for every value, so what is shown is what is copied, kept and
    // read back; an error's message is a text like any other.
    ShowResultText(CalcValueText(AValue));
    const QVariant number = AIsError ? QVariant() : CalcResultNumber(AValue);
    if (number.isValid()) {
        SetResultRed(false);
        emit BitValue(number, AWordSize);
        return;
    }
    SetResultRed(true);
    emit BitCleared();
}

void TSuperCalcFrame::ResultEdited(const QString& AText)
{
    const QVariant number = CalcResultNumber(AText);
    SetResultRed(!number.isValid());
    if (number.isValid())
        emit BitValue(number, -1);
    else
        emit BitCleared();
}

QList<TCalcParam> TSuperCalcFrame::CurrentParams()
{
    PostGridEdit(FUi->grdCurParam);
    if (FCurParam->IsEditing())
        FCurParam->Post();
    QList<TCalcParam> params;
    for (int i = 0; i < FCurParam->RecordCount(); ++i) {
        const QVariantList& values = FCurParam->Rec(i)->Values;
        TCalcParam param;
        param.Name = TextOf(values.value(pcName)).trimmed();
        param.Caption = TextOf(values.value(pcCaption));
        param.DataType = static_cast<int>(IntOf(values.value(pcDataType)));
        param.Value = TextOf(values.value(pcValue));
        param.SibOrd = IntOf(values.value(pcSibOrd));
        params.append(param);
    }
    return params;
}

void TSuperCalcFrame::CheckParams()
{
    QList<TCalcParam> params;
    try {
        params = CurrentParams();
    } catch (const EAbort&) {
        // A name refused before stops the check without a second box; the
        // result box says why instead of keeping the result of an earlier
        // formula beside the new one.
        const QString& untold = static_cast<TCurParamDriver&>(*FCurParamDriver).UntoldRefusal();
        if (!untold.isEmpty())
            ShowResult(MlsText(untold), -1, true);
        throw;
    }
    const QString error = CalcCheckParams(params);
    if (!error.isEmpty()) {
        ShowWarningMls(error);
        Abort();
    }
}

void TSuperCalcFrame::Calculate()
{
    // A result stands only beside the formula it came from: a run refused
    // below leaves none of an earlier one.
    ShowResultText(QString());
    SetResultRed(false);
    emit BitCleared();
    const QString text = FUi->cbbFormula->currentText().trimmed();
    if (text.isEmpty()) {
        ShowWarningMls(QStringLiteral("415\\InputExp"));
        Abort();
    }
    CheckParams();
    const QList<TCalcParam> params = CurrentParams();
    const TCalcOutcome outcome = CalcRun(text, params);
    if (!outcome.Ok()) {
        ShowResult(outcome.Error, -1, true);
        return;
    }
    ShowResult(outcome.Value, -1, false);
    FMru->Add(text, params);
    FillRecentBox();
    FUi->cbbFormula->setEditText(text);
}

void TSuperCalcFrame::NewParam()
{
    PostGridEdit(FUi->grdCurParam);
    qint64 order = 0;
    if (FCurParam->RecordCount() > 0)
        order = IntOf(FCurParam->Rec(FCurParam->RecordCount() - 1)->Values.value(pcSibOrd)) + 100;
    FCurParam->Append();
    FCurParam->SetFieldValue(pcDataType, 2);
    FCurParam->SetFieldValue(pcSibOrd, order);
    const QModelIndex cell = FCurParamModel->index(FCurParam->RecNo(), pcName);
    FUi->grdCurParam->setCurrentIndex(cell);
    FUi->grdCurParam->setFocus();
    FUi->grdCurParam->edit(cell);
}

void TSuperCalcFrame::DeleteParam()
{
    if (!FCurParam->HasCurrent())
        return;
    if (!AskYesNoMls(QStringLiteral("415\\DelCurParam")))
        Abort();
    if (FCurParam->IsEditing())
        FCurParam->Cancel();
    if (FCurParam->HasCurrent())
        FCurParam->Delete();
}

void TSuperCalcFrame::EditRefusedName()
{
    QTableView* grid = FUi->grdCurParam;
    // Already typing in the grid, the user needs no leading there.
    if (!FCurParam->IsEditing() || grid->viewport()->isAncestorOf(QApplication::focusWidget()))
        return;
    const QModelIndex cell = FCurParamModel->index(FCurParam->RecNo(), pcName);
    grid->setCurrentIndex(cell);
    grid->setFocus();
    grid->edit(cell);
}

void TSuperCalcFrame::SetCurrentParams(const QList<TCalcParam>& AParams)
{
    if (FCurParam->IsEditing())
        FCurParam->Cancel();
    auto& driver = static_cast<TCurParamDriver&>(*FCurParamDriver);
    driver.CheckNames = false;
    const auto checkAgain = qScopeGuard([&driver] { driver.CheckNames = true; });
    FCurParam->EmptyTable();
    for (const TCalcParam& param : AParams) {
        FCurParam->Append();
        FCurParam->SetFieldValue(pcName, param.Name);
        FCurParam->SetFieldValue(pcCaption, param.Caption);
        FCurParam->SetFieldValue(pcDataType, param.DataType);
        FCurParam->SetFieldValue(pcValue, param.Value);
        FCurParam->SetFieldValue(pcSibOrd, param.SibOrd);
        FCurParam->Post();
    }
}

void TSuperCalcFrame::FillRecentBox()
{
    QComboBox* box = FUi->cbbFormula;
    const QString text = box->currentText();
    const QSignalBlocker blocker(box);
    box->clear();
    for (const TCalcMruList::TEntry& entry : FMru->Formulas())
        box->addItem(entry.Expression, entry.ExpId);
    box->setCurrentIndex(-1);
    box->setEditText(text);
}

void TSuperCalcFrame::PickRecent(int AIndex)
{
    const qint64 expId = FUi->cbbFormula->itemData(AIndex).toLongLong();
    for (const TCalcMruList::TEntry& entry : FMru->Formulas()) {
        if (entry.ExpId != expId)
            continue;
        FUi->cbbFormula->setEditText(entry.Expression);
        SetCurrentParams(FMru->Params(expId));
        return;
    }
}

bool TSuperCalcFrame::MruFmlModified() const
{
    return FMru->Modified();
}

void TSuperCalcFrame::SaveMruList()
{
    FMru->SaveToDB(Notebase());
}

void TSuperCalcFrame::SaveAsUserFml()
{
    const QString text = FUi->cbbFormula->currentText().trimmed();
    if (text.isEmpty())
        return;
    const QList<TCalcParam> params = CurrentParams();
    // Kept only in the form that reads alike under every locale: a value
    // that does not read now is refused before anything is stored.
    const QString error = CalcCheckParams(params, true);
    if (!error.isEmpty()) {
        ShowWarningMls(error);
        Abort();
    }
    TCalcUserFml::SaveAs(Notebase(), text, params, [] { return AskYesNoMls(QStringLiteral("415\\UpdUsrExp")); });
    if (FUserFml)
        FillUserFormulas();
}

void TSuperCalcFrame::OpenUserLibrary()
{
    if (FUserFml)
        return;
    FUserFml = std::make_unique<TMemTableEh>();
    AddParamFields(*FUserFml, "FN_EXPID", "FC_EXPRESSION");
    FUserFml->FieldDef(ucExpression).DisplayLabel = MlsText(QStringLiteral("415\\FC_EXPRESSION"));
    FUserFmlDriver = std::make_unique<TCalcUserFmlDriver>(&Notebase());
    FUserFml->SetDataDriver(FUserFmlDriver.get());
    FUserParam = std::make_unique<TMemTableEh>();
    AddParamFields(*FUserParam, "FN_EXPID", "FC_EXPRESSION");
    FUserParamDriver = std::make_unique<TCalcUserParamDriver>(&Notebase());
    FUserParam->SetDataDriver(FUserParamDriver.get());
    FUserFmlModel = new TMemTableModel(FUserFml.get(), this);
    FUserParamModel = new TMemTableModel(FUserParam.get(), this);
    ShowGrid(FUi->grdUserFml, FUserFmlModel, {ucExpId, ucDataType, ucValue});
    ShowGrid(FUi->grdUserParam, FUserParamModel, {ucExpId});
    // A double click applies the formula; F2 or typing edits a cell.
    for (QTableView* grid : {FUi->grdUserFml, FUi->grdUserParam})
        grid->setEditTriggers(QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    FollowTableCursor(this, FUi->grdUserFml, FUserFmlModel, [this] { FillUserParams(); });
    connect(FUi->grdUserFml, &QTableView::doubleClicked, this, [this] {
        PostGenMsgDelayed(this, AM_ApplyFormula, {QStringLiteral("FmlType")}, {QStringLiteral("User")}, 100);
    });
    FillUserFormulas();
}

void TSuperCalcFrame::FillUserFormulas()
{
    if (FUserFml->IsEditing())
        FUserFml->Cancel();
    FUserFml->Close();
    FUserFml->Open();
    FUserFml->First();
    FillUserParams();
}

qint64 TSuperCalcFrame::CurUserFmlId() const
{
    return (FUserFml && FUserFml->HasCurrent()) ? IntOf(FUserFml->FieldValue(ucExpId)) : 0;
}

void TSuperCalcFrame::FillUserParams()
{
    // A parameter row whose change was refused belongs to the formula left.
    if (FUserParam->IsEditing())
        FUserParam->Cancel();
    FUserParam->Close();
    FUserParamDriver->FollowFormula(*FUserFml);
    FUserParam->Open();
}

void TSuperCalcFrame::ApplyUserFml()
{
    const qint64 expId = CurUserFmlId();
    if (expId == 0)
        return;
    FUi->cbbFormula->setEditText(TextOf(FUserFml->FieldValue(ucExpression)));
    SetCurrentParams(TCalcUserFml::Params(Notebase(), expId));
}

void TSuperCalcFrame::DeleteUserFml()
{
    const qint64 expId = CurUserFmlId();
    if (expId == 0)
        return;
    if (!AskYesNoMls(QStringLiteral("415\\DelUsrExp")))
        return;
    TCalcUserFml::Delete(Notebase(), expId);
    FillUserFormulas();
}

void TSuperCalcFrame::OpenSysLibrary()
{
    if (FSysFml)
        return;
    TSQLDatabase* comRes = AppContext::ComResDB();
    Verify(comRes != nullptr, QStringLiteral("The common resources are not open"));
    FSysFml = std::make_unique<TMemTableEh>();
    TSQLRequest request;
    comRes->Check(request.Prepare(*comRes, QStringLiteral("select * from VW_FORMULA order by FN_SIBORD")));
    LoadMemTableFromRequest(*FSysFml, request);
    // Only now: the load builds the structure afresh, and a tree list set
    // before it would be forgotten, leaving categories and formulas flat.
    FSysFml->SetTreeList(QStringLiteral("FN_IDTFID"), QStringLiteral("FN_PIDTFID"));
    FSysFml->SetReadOnly(true);
    FSysFml->First();
    const int captionField = FSysFml->FieldIndexChecked(QStringLiteral("FC_CAPTION"));
    const int identField = FSysFml->FieldIndexChecked(QStringLiteral("FC_IDENTIFIER"));
    FSysFml->FieldDef(captionField).DisplayLabel = MlsText(QStringLiteral("415\\FmlCaption"));
    FSysFml->FieldDef(identField).DisplayLabel = MlsText(QStringLiteral("415\\FC_IDENTIFIER"));
    FSysFmlModel = new TMemTableModel(FSysFml.get(), this);
    FSysFmlView = new TSysFmlView(this, {captionField, identField});
    FSysFmlView->setSourceModel(FSysFmlModel);
    QTreeView* tree = FUi->grdSysFml;
    tree->setModel(FSysFmlView);
    QList<int> hidden;
    for (int i = 0; i < FSysFml->FieldCount(); ++i)
        if (i != captionField && i != identField)
            hidden.append(i);
    KeepColumnsHidden(tree, hidden);
    KeepColumnsWideAsCaptions(tree);
    if (captionField > identField)
        tree->header()->moveSection(tree->header()->visualIndex(captionField), tree->header()->visualIndex(identField));
    tree->expandAll();
    tree->setCurrentIndex(FSysFmlView->mapFromSource(FSysFmlModel->index(0, captionField)));
    QLineEdit* filter = FUi->edtSysFmlFilter;
    filter->setPlaceholderText(MlsText(QStringLiteral("415\\FmlFilter")));
    filter->setClearButtonEnabled(true);
    connect(filter, &QLineEdit::textChanged, this, [this, tree](const QString& AText) {
        FSysFmlView->SetFilter(AText);
        tree->expandAll();
        FSyncFlag.Need();
    });

    FSysParam = std::make_unique<TMemTableEh>();
    AddParamFields(*FSysParam, "FN_IDTFID", "FC_IDENTIFIER");
    FSysParam->SetReadOnly(true);
    ShowGrid(FUi->grdSysParam, new TMemTableModel(FSysParam.get(), this), {ucExpId, ucValue, ucSibOrd});
    // The detail follows once the moves in the tree and between its pages
    // have rested.
    connect(tree->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { FSyncFlag.Need(); });
    connect(FUi->pgcFmlDetail, &QTabWidget::currentChanged, this, [this] { FSyncFlag.Need(); });
    connect(tree, &QTreeView::doubleClicked, this, [this] {
        PostGenMsgDelayed(this, AM_ApplyFormula, {QStringLiteral("FmlType")}, {QStringLiteral("Sys")}, 100);
    });
    RefreshSysDetail();
}

const TMemRec* TSuperCalcFrame::CurSysRec() const
{
    if (!FSysFml)
        return nullptr;
    return FSysFmlModel->RecOfIndex(FSysFmlView->mapToSource(FUi->grdSysFml->currentIndex()));
}

qint64 TSuperCalcFrame::CurSysFmlId() const
{
    const TMemRec* rec = CurSysRec();
    // Categories are the top level; only formulas have a parent.
    if (!rec || IntOf(rec->Values.value(FSysFml->FieldIndexChecked(QStringLiteral("FN_PIDTFID")))) == 0)
        return 0;
    return IntOf(rec->Values.value(FSysFml->FieldIndexChecked(QStringLiteral("FN_IDTFID"))));
}

void TSuperCalcFrame::FillSysParams()
{
    FSysParam->Close();
    FSysParam->Open();
    if (const qint64 id = CurSysFmlId()) {
        qint64 order = 0;
        for (const TCalcSysFmlParam& param : CalcSysFormulaParams(*AppContext::ComResDB(), id))
            FSysParam->AppendFetchedRecord({QVariant::fromValue(nullptr), param.Identifier, param.Caption,
                                            param.DataType, QVariant::fromValue(nullptr), order += 10});
    }
    FSysParam->EndFetch();
}

void TSuperCalcFrame::RefreshSysDetail()
{
    if (!FSysFml)
        return;
    // The detail shown is closed first, whatever is opened after it.
    FSysParam->Close();
    FSysParam->Open();
    FDescView->Doc()->Reset();
    FSampleView->Doc()->Reset();
    if (CurSysFmlId() == 0)
        return;
    QWidget* page = FUi->pgcFmlDetail->currentWidget();
    if (page == FUi->tsFmlParam)
        FillSysParams();
    else if (page == FUi->tsFmlDesc)
        ShowFmlDocument(FDescView, "FN_DESC");
    else if (page == FUi->tsFmlSample)
        ShowFmlDocument(FSampleView, "FN_SAMPLE");
    else
        RaiseUnhandledBranch(QStringLiteral("TSuperCalcFrame.RefreshSysDetail"));
}

void TSuperCalcFrame::ShowFmlDocument(TRichViewEdit* AView, const char* AField)
{
    const TMemRec* rec = CurSysRec();
    const qint64 blobId = rec ? IntOf(rec->Values.value(FSysFml->FieldIndexChecked(QString::fromLatin1(AField)))) : 0;
    if (blobId == 0)
        return;
    const QByteArray bytes = ReadBodyBytes(*AppContext::ComResDB(), blobId);
    // The shipped aid documents are Qt rich-text HTML; a document saved by
    // the program is our container.
    if (HasRvContainerMagic(bytes))
        AView->Doc()->LoadContainer(bytes);
    else
        AView->Doc()->LoadHtml(QString::fromUtf8(bytes));
}

void TSuperCalcFrame::SaveGridEdit(QTableView* AGrid)
{
    // The grids post every cell as it is handed over, so a cell still being
    // typed in is the edit to save; failing that, a row left in edit.
    if (!CommitGridEditor(AGrid))
        PostGridEdit(AGrid);
}

void TSuperCalcFrame::PostAction(const char* AName)
{
    if (QAction* action = Action(QString::fromLatin1(AName)))
        PostAppMsgDelayed(this, AM_ExecuteAction, reinterpret_cast<qintptr>(action), 0, 100);
}

void TSuperCalcFrame::WndProc(TbwMessage& AMsg)
{
    switch (AMsg.MsgId) {
    case AM_ExecuteAction:
        // Only an action of this frame is run; the number is never trusted
        // as a pointer before it is found among them.
        for (QAction* action : std::as_const(FActions))
            if (reinterpret_cast<qintptr>(action) == AMsg.WParam) {
                action->trigger();
                break;
            }
        break;
    case AM_ApplyFormula:
        Action(AMsg.Param(QStringLiteral("FmlType")).toString() == QLatin1String("Sys")
                   ? QStringLiteral("actApplySysFml")
                   : QStringLiteral("actApplyUserFml"))
            ->trigger();
        break;
    case AM_WakeUp:
        if (FSyncFlag.WakeUp())
            RefreshSysDetail();
        break;
    default:
        TbwMsgHost<QWidget>::WndProc(AMsg);
    }
}

void TSuperCalcFrame::ApplySysFml()
{
    const qint64 id = CurSysFmlId();
    if (id == 0)
        return;
    const TMemRec* rec = CurSysRec();
    const QString identifier = TextOf(rec->Values.value(FSysFml->FieldIndexChecked(QStringLiteral("FC_IDENTIFIER"))));
    QList<TCalcParam> params = CurrentParams();
    const QString call =
        CalcApplySysFormula(identifier, CalcSysFormulaParams(*AppContext::ComResDB(), id), params);
    SetCurrentParams(params);
    InsertIntoFormula(call, false);
}
