/*
 * Implements the import dialog: a Qt item model over the rows of a TImportList, the buttons and
 * popup actions that change that list, the lazy reading of folder trees, and the import itself
 * through TFileImporter with a progress dialog and a coloured log. Files and folders enter through
 * AddRoots, which adds rows and then reads the new folders after the current event; expanding an
 * unread folder reads one level the same way. DoImport first runs PrepareFileList, which reads
 * every unread folder, makes the styles consistent and drops entries not to be imported, and then
 * hands the list to the importer. The model's indexes carry raw row pointers, so every structural
 * change to the list is wrapped in BeginUpdate/EndUpdate. FBusy, set through BeginWork's guard,
 * locks the list, the actions and closing while a read or import lets events run.
 */
#include "editor/tools/import/ui/tsImportFromFileFm.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QFile>
#include <QFont>
#include <QHeaderView>
#include <QPalette>
#include <QPushButton>
#include <QRadioButton>
#include <QStandardPaths>
#include <QTextEdit>
#include <QTimer>
#include <QTreeView>

#include "common/app/bwAppContext.h"
#include "common/base/bwExc.h"
#include "common/base/bwFormat.h"
#include "common/base/bwMlsText.h"
#include "common/mls/bwMls.h"
#include "common/ui/mls/bwAction.h"
#include "common/ui/mls/bwMlsCtrls.h"
#include "common/ui/pictures/bwPictures.h"
#include "common/ui/progress/bwProgDlg.h"
#include "common/ui/tree/bwVTEdtrEhLib.h"
#include "common/ui/util/bwSysUi.h"
#include "common/util/bwSys.h"
#include "editor/framework/ui/tsEditorDM.h"
#include "ui_tsImportFromFileFm.h"

namespace {

// colSize is the last column, so it serves as the highest valid column number and columnCount
// returns colSize + 1.
enum TCol : int { colName = 0, colExt = 1, colStyle = 2, colSize = 3 };
// The only values the style column accepts: setData rejects any other number, and the combo editor
// lists them in this order.
constexpr int StyleValues[] = {isNoImport, isAsRvf, isAsMht, isAsImg, isAsExt, isAsAtt};

// The picture that stands for each import style: what the file becomes.
QIcon StyleIcon(int AStyle)
{
    // Each listed style gets a picture keyed by its number as text; any other value raises an
    // application error.
    switch (AStyle) {
    case isNoImport:
    case isAsRvf:
    case isAsMht:
    case isAsImg:
    case isAsExt:
    case isAsAtt:
        return Pictures::Of(Pictures::ImportList, QString::number(AStyle));
    default:
        RaiseAppError(QStringLiteral("TImportFromFileForm.vstFilesGetImageIndexEx"));
    }
}

// Indexed by log style; the first entry is an invalid colour, so Log keeps the default text colour
// for it and for any style out of range.
const QColor LogColours[] = {QColor(), QColor(Qt::red), QColor(0xC0, 0x90, 0x00), QColor(Qt::blue)};

} // namespace

// The list of the dialog over the rows of its import list; a folder's
// entries are read when it is first expanded.
class TImportListModel final : public QAbstractItemModel {
public:
    // The model keeps no copy of the rows: each call reads them afresh through FForm->List(), and
    // the form is its Qt parent.
    explicit TImportListModel(TImportFromFileFm* AForm) : QAbstractItemModel(AForm), FForm(AForm) {}

    // The internal pointer of each index is its row; the invalid index stands for the invisible
    // root and yields nullptr.
    TFileNodeData* RowOf(const QModelIndex& AIndex) const
    {
        return AIndex.isValid() ? static_cast<TFileNodeData*>(AIndex.internalPointer()) : nullptr;
    }
    // Finds the row's position by a linear search of its siblings (the parent's children, or the
    // list's roots); a null row or one not found gives the invalid index.
    QModelIndex IndexOf(TFileNodeData* ARow, int AColumn = 0) const
    {
        if (!ARow)
            return {};
        const auto& list = ARow->Parent ? ARow->Parent->Children : FForm->List().Roots();
        for (size_t i = 0; i < list.size(); ++i)
            if (list[i].get() == ARow)
                return createIndex(int(i), AColumn, ARow);
        return {};
    }
    // A full reset: indexes keep raw row pointers, which a removal or reload would leave pointing
    // at freed rows, so callers bracket every structural change with these two.
    void BeginUpdate() { beginResetModel(); }
    void EndUpdate() { endResetModel(); }

    // A row beyond its sibling list or a column beyond colSize gives the invalid index.
    QModelIndex index(int ARow, int AColumn, const QModelIndex& AParent) const override
    {
        const TFileNodeData* parent = RowOf(AParent);
        const auto& list = parent ? parent->Children : FForm->List().Roots();
        if (ARow < 0 || ARow >= int(list.size()) || AColumn < 0 || AColumn > colSize)
            return {};
        return createIndex(ARow, AColumn, list[size_t(ARow)].get());
    }
    // A root row has a null Parent, so IndexOf returns the invalid index, which is the root.
    QModelIndex parent(const QModelIndex& AIndex) const override
    {
        const TFileNodeData* row = RowOf(AIndex);
        return row ? IndexOf(row->Parent) : QModelIndex();
    }
    // Only column 0 carries children, as the tree view expects.
    int rowCount(const QModelIndex& AParent) const override
    {
        if (AParent.isValid() && AParent.column() != 0)
            return 0;
        const TFileNodeData* parent = RowOf(AParent);
        return int(parent ? parent->Children.size() : FForm->List().Roots().size());
    }
    int columnCount(const QModelIndex&) const override { return colSize + 1; }
    // An unread folder reports children even when empty, so the view shows an expander and
    // expanding it reaches canFetchMore/fetchMore; a read folder with no entries shows none.
    bool hasChildren(const QModelIndex& AParent) const override
    {
        const TFileNodeData* row = RowOf(AParent);
        if (!row)
            return !FForm->List().Roots().empty();
        return AParent.column() == 0 && row->IsDir && (!row->Loaded || !row->Children.empty());
    }
    bool canFetchMore(const QModelIndex& AParent) const override
    {
        const TFileNodeData* row = RowOf(AParent);
        return row && row->IsDir && !row->Loaded;
    }
    // The read is posted through a zero timer instead of running here, so the model is not reset
    // while the view is still inside its fetch call; it reads one level, and LoadChildren skips
    // the row if it was removed before the timer fires.
    void fetchMore(const QModelIndex& AParent) override
    {
        TFileNodeData* row = RowOf(AParent);
        if (row && row->IsDir && !row->Loaded)
            QTimer::singleShot(0, FForm, [form = FForm, row] { GuardCall([&] { form->LoadChildren({row}, false); }); });
    }
    // Only horizontal display text is given; each caption is an MLS code, one per column in TCol
    // order.
    QVariant headerData(int ASection, Qt::Orientation AOrientation, int ARole) const override
    {
        static const char* const Codes[] = {"401\\FileName", "13\\FC_EXT", "0\\ImportStyle", "432\\FileSize"};
        if (AOrientation != Qt::Horizontal || ARole != Qt::DisplayRole || ASection < 0 || ASection > colSize)
            return {};
        return MlsText(QLatin1String(Codes[ASection]));
    }
    // Only the style column is editable, and only for rows with Skipped == srNone.
    Qt::ItemFlags flags(const QModelIndex& AIndex) const override
    {
        Qt::ItemFlags f = QAbstractItemModel::flags(AIndex);
        const TFileNodeData* row = RowOf(AIndex);
        if (AIndex.column() == colStyle && row && row->Skipped == srNone)
            f |= Qt::ItemIsEditable;
        return f;
    }
    // Folders show no extension or size and are bold; for the style column the edit role gives the
    // style number, which the combo editor matches against its keys; the name column carries the
    // style's icon; rows set to isNoImport are drawn in the disabled text colour.
    QVariant data(const QModelIndex& AIndex, int ARole) const override
    {
        const TFileNodeData* row = RowOf(AIndex);
        if (!row)
            return {};
        switch (ARole) {
        case Qt::DisplayRole:
            switch (AIndex.column()) {
            case colName:
                return row->Title;
            case colExt:
                return row->IsDir ? QString() : row->Ext;
            case colStyle:
                return FForm->StyleText(row->ImportStyle);
            case colSize:
                return row->IsDir ? QString() : SizeToText(row->FileSize);
            default:
                RaiseAppError(QStringLiteral("vstFilesGetText"));
            }
        case Qt::EditRole:
            return AIndex.column() == colStyle ? QVariant(row->ImportStyle) : data(AIndex, Qt::DisplayRole);
        case Qt::DecorationRole:
            return AIndex.column() == colName ? QVariant(StyleIcon(row->ImportStyle)) : QVariant();
        case Qt::FontRole:
            if (row->IsDir) {
                QFont bold;
                bold.setBold(true);
                return bold;
            }
            return {};
        case Qt::ForegroundRole:
            return row->ImportStyle == isNoImport ? QVariant(QPalette().brush(QPalette::Disabled, QPalette::Text))
                                                  : QVariant();
        default:
            return {};
        }
    }
    // A non-number, another role or column, or a number not in StyleValues returns false and
    // leaves the row alone; dataChanged spans all columns because the icon in the name column and
    // the row's colour also follow the style.
    bool setData(const QModelIndex& AIndex, const QVariant& AValue, int ARole) override
    {
        TFileNodeData* row = RowOf(AIndex);
        bool ok = false;
        const int style = AValue.toInt(&ok);
        if (!row || ARole != Qt::EditRole || AIndex.column() != colStyle || !ok
            || std::find(std::begin(StyleValues), std::end(StyleValues), style) == std::end(StyleValues))
            return false;
        row->ImportStyle = style;
        emit dataChanged(index(AIndex.row(), 0, AIndex.parent()), index(AIndex.row(), colSize, AIndex.parent()));
        return true;
    }

private:
    TImportFromFileFm* FForm;
};

// P2 must be the IImportTarget the import writes under; P3 goes only to the base form.
TImportFromFileFm::TImportFromFileFm(QWidget* AOwner, void* P2, void* P3)
    : TQuarnForm(AOwner, P2, P3), FUi(std::make_unique<Ui::TImportFromFileFm>()),
      FTarget(static_cast<IImportTarget*>(P2))
{
    FUi->setupUi(this);
    setWindowTitle(MlsText(QStringLiteral("432\\Caption")));
    // Without the common resource database the extension-style table stays as constructed.
    if (TSQLDatabase* comRes = AppContext::ComResDB())
        FExtStyles.Load(*comRes);
    IMultiLangSupportPtr mls = MlsInst();
    // FStyleTexts is indexed by style value from 0 to 99: values 0–3 and 10 upward get the MLS
    // text, while 4–9, and every value when there is no MLS instance, get an empty string, so
    // StyleText(5) returns "".
    for (int style = 0; style < 100; ++style)
        FStyleTexts.append(mls && (style <= 3 || style >= 10) ? mls->GetBizCodeText(ImportStyleCategory, style)
                                                               : QString());
    // Each row the list leaves out is logged as a warning with its full name and the text of its
    // reason.
    FList.SetSkipNote([this](const TFileNodeData& ARow) {
        LogMls(ilsWarning, QStringLiteral("432\\NotImported"), {ARow.FullName, MlsText(LeftOutReasonCode(ARow))});
    });
    FModel = new TImportListModel(this);
    FUi->vstFiles->setModel(FModel);
    FUi->vstFiles->header()->setSectionResizeMode(colName, QHeaderView::Stretch);
    TransCtrls({FUi->rgNodePos});

    // The style column is edited by a combo whose items are the StyleValues texts with the style
    // numbers as keys, so setData receives the number.
    auto* editor = new TbwTreeEditDelegate(FUi->vstFiles);
    editor->SetAutoAcceptEdit(true);
    editor->SetColumnEditType(colStyle, etComboEditor);
    QStringList texts;
    QVariantList keys;
    for (int style : StyleValues) {
        texts << StyleText(style);
        keys << style;
    }
    editor->SetComboItems(colStyle, texts, keys);
    FUi->vstFiles->setItemDelegate(editor);
    BuildActions();
    // The enabled state of the actions follows the current row, the selection and every reset of
    // the model.
    connect(FUi->vstFiles->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { UpdateActions(); });
    connect(FUi->vstFiles->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { UpdateActions(); });
    connect(FModel, &QAbstractItemModel::modelReset, this, [this] { UpdateActions(); });
    UpdateActions();
}

TImportFromFileFm::~TImportFromFileFm()
{
    // The view outlives this part of the dialog; it must not ask the model
    // about rows that are gone.
    FUi->vstFiles->setModel(nullptr);
}

QTreeView* TImportFromFileFm::Files() const
{
    return FUi->vstFiles;
}

QTextEdit* TImportFromFileFm::LogView() const
{
    return FUi->reLog;
}

// Linear search by object name; an unknown name gives nullptr, and UpdateActions dereferences the
// result, so the names there must match those given in BuildActions.
QAction* TImportFromFileFm::Action(const QString& AName) const
{
    for (QAction* action : FActions)
        if (action->objectName() == AName)
            return action;
    return nullptr;
}

// Any value outside FStyleTexts gives an empty string.
QString TImportFromFileFm::StyleText(int AStyle) const
{
    return AStyle >= 0 && AStyle < FStyleTexts.size() ? FStyleTexts.at(AStyle) : QString();
}

// Every action, popup ones included, goes into FActions, so UpdateActions reaches them all; the
// headings do not, and they stay disabled.
void TImportFromFileFm::BuildActions()
{
    const auto add = [this](const char* AName, const char* ACaption, QPushButton* AButton,
                            std::function<void()> AWork) {
        QAction* action = AddButtonAction(this, AName, ACaption, AButton, std::move(AWork));
        FActions.append(action);
        return action;
    };
    add("actAddFiles", "432\\actAddFiles", FUi->btnAddFiles, [this] { AddFiles(); });
    add("actAddFolders", "432\\actAddFolders", FUi->btnAddFolders, [this] { AddFolders(); });
    add("actDelete", "401\\actDataDelete", FUi->btnDelete, [this] { DeleteRows(); });
    add("actImport", "401\\actImport", FUi->btnImport, [this] { DoImport(); });
    add("actSaveLog", "432\\actSaveLog", FUi->btnSaveLog, [this] { SaveLog(); });
    add("actClearLog", "432\\actClearLog", FUi->btnClearLog, [this] { FUi->reLog->clear(); });
    // Closes through done(mrClose), which does nothing while work is running.
    add("actClose", "301\\0321", FUi->btnClose, [this] { done(mrClose); });

    // The list's popup menu: the subtree group, then the whole-list group.
    const auto heading = [this](const char* ACode) {
        auto* action = new QAction(MlsText(QLatin1String(ACode)) + QLatin1Char(':'), this);
        action->setEnabled(false);
        FUi->vstFiles->addAction(action);
    };
    const auto popup = [&](const char* AName, const char* ACaption, const char* AHint, std::function<void()> AWork) {
        QAction* action = add(AName, ACaption, nullptr, std::move(AWork));
        if (AHint)
            action->setStatusTip(MlsText(QLatin1String(AHint)));
        FUi->vstFiles->addAction(action);
    };
    heading("510\\CurTree");
    popup("actSetImpAll", "432\\actSetImpAll", "432\\actSetImpAll2", [this] { StyleAction(&TImportList::SetImpAll); });
    popup("actSetImpNone", "432\\actSetImpNone", "432\\actSetImpNone2",
          [this] { StyleAction(&TImportList::SetImpNone); });
    popup("actSetImpDefault", "432\\actSetImpDefaul", "432\\actSetImpDefault2",
          [this] { StyleAction(&TImportList::SetImpDefault); });
    popup("actLoadChild", "432\\actLoadChild", nullptr, [this] { LoadChildAction(); });
    // The same QAction as the Delete button, so both share one enabled state.
    FUi->vstFiles->addAction(Action(QStringLiteral("actDelete")));
    heading("510\\AllNodes");
    popup("actCloneImpStyle", "432\\actCloneImpStyle", "432\\actCloneImpStyle2", [this] { CloneImpStyle(); });
    popup("actDelSameType", "432\\actDelSameType", "432\\actDelSameType2", [this] { DelSameType(); });
}

// While busy, every action is off; otherwise all are turned on, then the subtree and whole-list
// actions need a current row and Delete needs a selection.
void TImportFromFileFm::UpdateActions()
{
    if (FBusy) {
        for (QAction* action : std::as_const(FActions))
            action->setEnabled(false);
        return;
    }
    for (QAction* action : std::as_const(FActions))
        action->setEnabled(true);
    const bool focused = FocusedRow() != nullptr;
    for (const char* name : {"actSetImpAll", "actSetImpNone", "actSetImpDefault", "actCloneImpStyle", "actDelSameType"})
        Action(QLatin1String(name))->setEnabled(focused);
    Action(QStringLiteral("actDelete"))->setEnabled(FUi->vstFiles->selectionModel()->hasSelection());
}

QScopeGuard<std::function<void()>> TImportFromFileFm::BeginWork()
{
    // Reads and imports let events run for the progress dialog's Cancel;
    // meanwhile the rows they walk must stay where they are, so nothing else
    // of this dialog may act.
    FBusy = true;
    // Taken before disabling, since disabling the list moves the focus away from it.
    const bool listFocused = FUi->vstFiles->hasFocus();
    const QList<QWidget*> locked{FUi->vstFiles, FUi->rgNodePos};
    for (QWidget* widget : locked)
        widget->setEnabled(false);
    UpdateActions();
    // The guard's function undoes the lock when it is destroyed, on a normal return or an
    // exception alike; it must be held in a local for as long as the work runs.
    return qScopeGuard(std::function<void()>([this, locked, listFocused] {
        FBusy = false;
        for (QWidget* widget : locked)
            widget->setEnabled(true);
        UpdateActions();
        if (listFocused)
            FUi->vstFiles->setFocus();
    }));
}

// While busy the request is dropped, so the dialog cannot close in the middle of a read or import.
void TImportFromFileFm::done(int AResult)
{
    if (!FBusy)
        TQuarnForm::done(AResult);
}

TFileNodeData* TImportFromFileFm::FocusedRow() const
{
    return FModel->RowOf(FUi->vstFiles->currentIndex());
}

// A second call or a missing target fails Verify; an unknown attach mode raises an error before
// any entry is added.
void TImportFromFileFm::InitImport(int AAttPos, const QStringList& AFiles)
{
    Verify(!FInitialised, QStringLiteral("InitImport: already initialised"));
    Verify(FTarget != nullptr, QStringLiteral("The target node must not be empty"));
    FInitialised = true;
    switch (AAttPos) {
    case amInsertBefore:
        FUi->rbPosBefore->setChecked(true);
        break;
    case amInsertAfter:
        FUi->rbPosAfter->setChecked(true);
        break;
    case amAddChildLast:
        FUi->rbPosChild->setChecked(true);
        break;
    default:
        RaiseAppError(QStringLiteral("InitImport"));
    }
    if (!AFiles.isEmpty())
        AddRoots(AFiles);
}

// Index 0 is before, 1 child, 2 after, and -1 when no button is checked; NodePosAttachMode turns
// it into the attach mode.
TVTNodeAttachMode TImportFromFileFm::NodePos() const
{
    int index = -1;
    if (FUi->rbPosBefore->isChecked())
        index = 0;
    else if (FUi->rbPosChild->isChecked())
        index = 1;
    else if (FUi->rbPosAfter->isChecked())
        index = 2;
    return NodePosAttachMode(index);
}

// Each call starts a new paragraph, except into an empty log, so the log never begins with a blank
// line.
void TImportFromFileFm::Log(int AStyle, const QString& AText)
{
    QTextCharFormat format;
    const QColor colour = LogColours[AStyle >= 0 && AStyle <= ilsSuccess ? AStyle : 0];
    if (colour.isValid())
        format.setForeground(colour);
    QTextCursor cursor(FUi->reLog->document());
    cursor.movePosition(QTextCursor::End);
    if (!FUi->reLog->document()->isEmpty())
        cursor.insertBlock();
    cursor.insertText(AText, format);
}

void TImportFromFileFm::LogMls(int AStyle, const QString& ACode, const QVariantList& AArgs)
{
    Log(AStyle, bwFormat(MlsText(ACode), AArgs));
}

// FList.AddRoots returns the folder rows among the new entries; when there are none, nothing is
// read.
void TImportFromFileFm::AddRoots(const QStringList& APaths)
{
    FModel->BeginUpdate();
    const std::vector<TFileNodeData*> folders = FList.AddRoots(APaths);
    FModel->EndUpdate();
    if (folders.empty())
        return;
    // The trees are read after the current event, so the dialog shows first.
    QList<TFileNodeData*> rows(folders.begin(), folders.end());
    // true reads each folder's whole tree; the rows are captured by value and checked again inside
    // LoadChildren.
    QTimer::singleShot(0, this, [this, rows] { GuardCall([&] { LoadChildren(rows, true); }); });
}

void TImportFromFileFm::LoadChildren(const QList<TFileNodeData*>& ARows, bool ARecur)
{
    // An expand is heard here only when running work lets events run, while
    // its rows are mid-change: it is dropped. The import reads every unread
    // folder itself, and expanding again reads it.
    if (FBusy)
        return;
    // Held until return, so the lock is lifted however the function ends.
    const auto work = BeginWork();
    // The count starts at zero, so the total logged below covers only this call.
    FList.ResetFileCount();
    TbwProgressDialog::ShowDialogMls(QStringLiteral("0\\tsImpFrFileFm"), QStringLiteral("432\\BeginReadFiles"), 1000);
    // Advances the progress text, lets events run so a Cancel click reaches the dialog, and
    // returns true to stop the read.
    const TImportList::TReadProgress progress = [](int ACount) {
        TbwProgressDialog::StepProgressMls(QStringLiteral("432\\SearchProgress"), {ACount}, 1);
        QCoreApplication::processEvents();
        return TbwProgressDialog::Cancelled();
    };
    bool stopped = false;
    FModel->BeginUpdate();
    const QList<TFileNodeData*> all = ARows;
    for (TFileNodeData* row : all) {
        // A row removed meanwhile is no longer in the list.
        const std::vector<TFileNodeData*> rows = FList.PreOrder();
        if (std::find(rows.begin(), rows.end(), row) == rows.end())
            continue;
        FList.LoadChildFiles(row, ARecur, progress, &stopped);
        if (stopped)
            break;
    }
    FModel->EndUpdate();
    TbwProgressDialog::CloseDialog();
    LogMls(ilsNormal, QStringLiteral("432\\TotalReadFile"), {FList.FileCount()});
    if (stopped)
        LogMls(ilsWarning, QStringLiteral("403\\CanceledByUser"));
}

// Reads every unread folder, makes the styles consistent, then deletes the entries not to be
// imported; each later phase is skipped once Cancel is pressed, and false is returned after
// logging the cancel. The list the user sees afterwards holds only the kept entries.
bool TImportFromFileFm::PrepareFileList()
{
    TbwProgressDialog::ShowDialogMls(QStringLiteral("432\\PrepFileList"), QStringLiteral("432\\BeginReadFiles"), 1000);
    FModel->BeginUpdate();
    LogMls(ilsNormal, QStringLiteral("432\\BeginReadFiles"));
    bool ok = FList.LoadAllFolders([](int ACount) {
        TbwProgressDialog::StepProgressMls(QStringLiteral("432\\SearchProgress"), {ACount}, 1);
        QCoreApplication::processEvents();
        return TbwProgressDialog::Cancelled();
    });
    LogMls(ilsNormal, QStringLiteral("432\\TotalReadFile"), {FList.FileCount()});
    if (ok && !TbwProgressDialog::Cancelled()) {
        TbwProgressDialog::StepProgressMls(QStringLiteral("432\\AdjustImpStyle"), {}, 1);
        LogMls(ilsNormal, QStringLiteral("432\\AdjustImpStyle"));
        FList.ConsistAll();
    }
    if (ok && !TbwProgressDialog::Cancelled()) {
        TbwProgressDialog::StepProgressMls(QStringLiteral("432\\DelNoImpEntry"), {}, 1);
        LogMls(ilsNormal, QStringLiteral("432\\DelNoImpEntry"));
        FList.DeleteNoImport();
    }
    ok = ok && !TbwProgressDialog::Cancelled();
    FModel->EndUpdate();
    TbwProgressDialog::CloseDialog();
    if (!ok)
        LogMls(ilsWarning, QStringLiteral("403\\CanceledByUser"));
    return ok;
}

// An empty list does nothing. The target is prepared with the chosen position before the lock, and
// the base it returns receives the imported nodes.
void TImportFromFileFm::DoImport()
{
    if (FList.IsEmpty())
        return;
    Verify(FTarget != nullptr, QStringLiteral("The target node must not be empty"));
    TEditorDM* module = EditorDM();
    Verify(module && module->Converter(), QStringLiteral("The editor module is not running"));
    TFileImporter importer(*FTarget, *module->Converter(), FExtStyles,
                           [this](int AStyle, const QString& AText) { Log(AStyle, AText); });
    const TVTNodeAttachMode mode = NodePos();
    TDocbaseDM* base = importer.PrepareTarget(mode);
    const auto work = BeginWork();
    // Each import starts a fresh log.
    FUi->reLog->clear();
    LogMls(ilsNormal, QStringLiteral("432\\BeginImport"));
    // A cancelled preparation returns here; the guard still unlocks the dialog.
    if (!PrepareFileList())
        return;
    FModel->BeginUpdate();
    TbwProgressDialog::ShowDialogMls(QStringLiteral("0\\tsImpFrFileFm"), QStringLiteral("432\\BeginImport"), 3000);
    bool stopped = false;
    int errors = 0;
    // On an exception the model reset is ended and the progress dialog closed before rethrowing,
    // so the view is not left inside a reset.
    try {
        errors = importer.Import(
            FList, base, mode,
            [](int AVisited) {
                TbwProgressDialog::StepProgressMls(QStringLiteral("432\\ImpProg"), {AVisited}, 1);
                QCoreApplication::processEvents();
                return TbwProgressDialog::Cancelled();
            },
            &stopped);
    } catch (...) {
        FModel->EndUpdate();
        TbwProgressDialog::CloseDialog();
        throw;
    }
    FModel->EndUpdate();
    TbwProgressDialog::CloseDialog();
    if (stopped)
        LogMls(ilsWarning, QStringLiteral("403\\CanceledByUser"));
    if (errors > 0)
        LogMls(ilsWarning, QStringLiteral("401\\CheckLog"), {MlsText(QStringLiteral("432\\ImpFinishedWiErr"))});
    // Beeps at the end whether the import finished, was cancelled or had errors.
    QApplication::beep();
}

void TImportFromFileFm::AddFiles()
{
    // The MLS filter texts are joined with '|' and converted by QtFileFilterOf into the dialog's
    // filter.
    const QString filter = QStringList{MlsText(QStringLiteral("301\\0344")), MlsText(QStringLiteral("432\\FLT_RrfRvf")),
                                       MlsText(QStringLiteral("432\\FLT_Web")), MlsText(QStringLiteral("432\\FLT_IMG")),
                                       MlsText(QStringLiteral("432\\FLT_ALL"))}
                               .join(QLatin1Char('|'));
    const QStringList files =
        AskOpenFileNames(this, MlsText(QStringLiteral("432\\actAddFiles")), FPrevDir, QtFileFilterOf(filter));
    if (files.isEmpty())
        return;
    // The next dialog opens in the folder of the first chosen file.
    FPrevDir = QFileInfo(files.first()).absolutePath();
    AddRoots(files);
}

void TImportFromFileFm::AddFolders()
{
    // The documents folder the first time, then the last folder used.
    const QString start =
        FPrevDir.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) : FPrevDir;
    const QString folder =
        AskExistingDirectory(this, MlsText(QStringLiteral("432\\AddFolderTitle")), start);
    if (folder.isEmpty())
        return;
    FPrevDir = folder;
    AddRoots({folder});
}

void TImportFromFileFm::DeleteRows()
{
    const TFileNodeData* focused = FocusedRow();
    // selectedRows() gives one column-0 index per selected row; the confirmation names the current
    // row, or an empty title when there is none.
    const QModelIndexList selected = FUi->vstFiles->selectionModel()->selectedRows();
    if (selected.isEmpty() || !AskYesNoMls(QStringLiteral("403\\CfmDelCurNode"), {focused ? focused->Title : QString()}))
        return;
    // The row pointers are collected before the reset, which invalidates every index.
    QList<TFileNodeData*> rows;
    for (const QModelIndex& index : selected)
        rows << FModel->RowOf(index);
    FModel->BeginUpdate();
    // Rows below a removed row go with it: remove the outermost first, and
    // skip rows no longer in the list.
    for (TFileNodeData* row : rows) {
        const std::vector<TFileNodeData*> all = FList.PreOrder();
        if (std::find(all.begin(), all.end(), row) != all.end())
            FList.Remove(row);
    }
    FModel->EndUpdate();
}

// Reloading a folder already read asks first; its children are cleared and it is marked unread
// inside a reset, then one level is read again.
void TImportFromFileFm::LoadChildAction()
{
    TFileNodeData* row = FocusedRow();
    if (!row || !row->IsDir)
        return;
    if (row->Loaded && !AskYesNoMls(QStringLiteral("432\\ReloadChild")))
        return;
    FModel->BeginUpdate();
    row->Children.clear();
    row->Loaded = false;
    FModel->EndUpdate();
    LoadChildren({row}, false);
    // The index is looked up again after the reset, since earlier indexes are no longer valid.
    FUi->vstFiles->expand(FModel->IndexOf(row));
}

// Applies a TImportList member to the current row; layoutChanged is emitted because rows
// throughout the tree may change, so the view redraws them all.
void TImportFromFileFm::StyleAction(void (TImportList::*AWork)(TFileNodeData*))
{
    TFileNodeData* row = FocusedRow();
    if (!row)
        return;
    (FList.*AWork)(row);
    emit FModel->layoutChanged();
}

void TImportFromFileFm::CloneImpStyle()
{
    const TFileNodeData* row = FocusedRow();
    // Folders and files without an extension are ignored without asking.
    if (!row || row->IsDir || row->Ext.isEmpty() || !AskYesNoMls(QStringLiteral("432\\CloneImpStyleCfm")))
        return;
    FList.CloneImpStyle(row);
    emit FModel->layoutChanged();
}

void TImportFromFileFm::DelSameType()
{
    const TFileNodeData* row = FocusedRow();
    if (!row || row->IsDir || row->Ext.isEmpty() || !AskYesNoMls(QStringLiteral("432\\DelSameTypeCfm")))
        return;
    // Rows are deleted here, so the change is wrapped in a reset, not just signalled.
    FModel->BeginUpdate();
    FList.DelSameType(row);
    FModel->EndUpdate();
}

void TImportFromFileFm::SaveLog()
{
    const QString proposed =
        QStringLiteral("ImportLog") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd_hhmmss")) + ".txt";
    const QString name = AskSaveFileName(this, MlsText(QStringLiteral("432\\actSaveLog")), proposed,
                                         MlsText(QStringLiteral("301\\0344")).section(u'|', 0, 0));
    if (name.isEmpty())
        return;
    // A full disk or a device that refuses the bytes shows only at the write
    // or when the buffer goes out: each step is checked.
    const QByteArray bytes = FUi->reLog->toPlainText().toUtf8();
    QFile f(name);
    // Short-circuit: a failed open, a short write or a failed flush each make ok false.
    bool ok = f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size() && f.flush();
    f.close();
    // close() writes out whatever the buffer still holds, so the error is read after it.
    ok = ok && f.error() == QFileDevice::NoError;
    // When ok is false, the warning names the file and the device's error text.
    WarnAndAbortMls(ok, QStringLiteral("301\\1158"), {name + QStringLiteral(" (") + f.errorString() + u')'});
}
