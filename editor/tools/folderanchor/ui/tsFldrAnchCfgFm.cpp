/*
 * Implements the folder-anchor dialog over a TMappingTree built for one anchor of the docbase. The
 * settings page is loaded once from the base and read back by Config and Masks on demand. Edits
 * set FAnchChanged or FCfgChanged, which Save passes to SaveAnchor together with the tree. The
 * plan page is filled by RefreshMapping, which locks the dialog while the tree walks the disk.
 * ShowMapping then rebuilds the tree widget from the rows and stores a raw row pointer in each
 * item. Delete and re-link actions change the tree and then call ShowMapping again, so widget
 * items are rebuilt after every change.
 */
#include "editor/tools/folderanchor/ui/tsFldrAnchCfgFm.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QTextCharFormat>
#include <QTextCursor>
#include <QTextEdit>
#include <QScopeGuard>
#include <QTimer>
#include <QToolButton>

#include "common/base/bwExc.h"
#include "common/base/bwFormat.h"
#include "common/base/bwMlsText.h"
#include "common/mls/bwMls.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/ui/grid/bwGridUtils.h"
#include "common/ui/mls/bwAction.h"
#include "common/ui/mls/bwMlsCtrls.h"
#include "common/ui/progress/bwProgDlg.h"
#include "common/ui/util/bwSysUi.h"
#include "common/ui/util/bwUiUtils.h"
#include "store/docbase/tsDocbaseDM.h"
#include "editor/tools/folderanchor/ui/tsFileListFm.h"
#include "ui_tsFldrAnchCfgFm.h"

using namespace FldrAnch;

namespace {

int ModeOf(const QComboBox* ACombo)
{
    // Falls back to ExcludeList when the combo has no current item or that item carries no data.
    const QVariant key = ACombo->currentData();
    return key.isValid() ? key.toInt() : ExcludeList;
}

void SelectMode(QComboBox* ACombo, int AMode)
{
    const int index = ACombo->findData(AMode);
    // An unknown mode selects ExcludeList. If that is absent too, findData gives -1 and the combo
    // is left with no current item.
    ACombo->setCurrentIndex(index >= 0 ? index : ACombo->findData(ExcludeList));
}

// The text of a business code of the code tables.
QString BizText(int ACategory, int ACode)
{
    const auto mls = MlsInst();
    // Without a language instance the bare code number is shown, e.g. code 2 reads "2".
    return mls ? mls->GetBizCodeText(ACategory, ACode) : QString::number(ACode);
}

}  // namespace

TFldrAnchCfgForm::TFldrAnchCfgForm(QWidget* AOwner, void* P2, void* P3)
    : TQuarnForm(AOwner, P2, P3), FUi(new Ui::TFldrAnchCfgForm), FFormRec(static_cast<TFldrAnchCfgFormRec*>(P2))
{
    // Everything below dereferences the record, its docbase module and the database, so all three
    // must be present.
    Verify(FFormRec && FFormRec->Docbase && FFormRec->Docbase->Docbase(), QStringLiteral("Verify Failed!"));
    FUi->setupUi(this);
    setWindowTitle(MlsText(QStringLiteral("0\\tsFldrAnchCfg")));
    TSQLDatabase& db = *FFormRec->Docbase->Docbase();
    // The tree is bound to this database and anchor for the dialog's lifetime, and all plan edits
    // go through it.
    FMapping = std::make_unique<TMappingTree>(db, FFormRec->AnchorId);
    TransCtrls({FUi->pgcMain, FUi->lblAnchTitle, FUi->lblFolder, FUi->lblFldrIncMode, FUi->lblFileIncMode,
                FUi->lblFldrMask, FUi->lblFileMask});
    FUi->vstMapping->setHeaderLabels({MlsText(QStringLiteral("4\\FC_TITLE")), MlsText(QStringLiteral("401\\FileName")),
                                      MlsText(QStringLiteral("0\\ReconOper"))});
    // The folder button shows only a sign; a screen reader names it by its field.
    FUi->btnSelFldr->setAccessibleName(FUi->lblFolder->text());
    FUi->mmHelp->setPlainText(MlsText(QStringLiteral("438\\MaskHelp")));
    // Codes 0 to 3 of category 13 become the operation texts. AddItems indexes them by
    // FN_RCONOPER, and value() gives an empty string for any index outside that range.
    for (int i = 0; i < 4; ++i)
        FReconOperStr.append(BizText(13, i));

    // Each action is kept in FActions so that Action() can find it by object name. The two menu
    // actions pass no button.
    const auto add = [this](const char* AName, const char* ACaption, QPushButton* AButton,
                            std::function<void()> AWork) {
        QAction* action = AddButtonAction(this, AName, ACaption, AButton, std::move(AWork));
        FActions.append(action);
        return action;
    };
    add("actOK", "401\\actOk", FUi->btnOK, [this] { Save(); });
    add("actCancel", "401\\actCancel", FUi->btnCancel, [this] { reject(); });
    add("actRefreshCurFldr", "438\\RefreshCurFldr", FUi->btnRefresh, [this] { RefreshMapping(FocusedRow()); });
    add("actDelMapping", "438\\DelFile", FUi->btnDelMapping, [this] { DeleteMapping(); });
    // The delete button carries its own action plus a menu for the two bulk deletes.
    auto* menu = new QMenu(FUi->btnDelMapping);
    menu->addAction(add("actDelOrphanFile", "438\\DelAllFile", nullptr, [this] { DeleteAll(false); }));
    menu->addAction(add("actDelEmptyFldr", "438\\DelEmptyFldr", nullptr, [this] { DeleteAll(true); }));
    FUi->btnDelMapping->setMenu(menu);

    // textEdited fires only on user edits, so the setText calls in LoadAnchorConfig do not mark
    // the anchor as changed.
    connect(FUi->edtAnchTitle, &QLineEdit::textEdited, this, [this] { FAnchChanged = true; });
    connect(FUi->edtFolder, &QLineEdit::textEdited, this, [this] { FAnchChanged = true; });
    for (QComboBox* combo : {FUi->cbbFldrIncMode, FUi->cbbFileIncMode})
        connect(combo, &QComboBox::activated, this, [this] { FCfgChanged = true; });
    for (QPlainTextEdit* edit : {FUi->edtFldrMask, FUi->edtFileMask})
        connect(edit, &QPlainTextEdit::textChanged, this, [this] { FCfgChanged = true; });
    connect(FUi->btnSelFldr, &QToolButton::clicked, this, [this] {
        GuardCall([this] {
            // The chooser starts at the typed folder only when that folder exists as a directory.
            const QString start = QFileInfo(FUi->edtFolder->text().trimmed()).isDir() ? FUi->edtFolder->text().trimmed()
                                                                                       : QString();
            const QString dir = AskExistingDirectory(this, QString(), start);
            if (!dir.isEmpty()) {
                // setText does not fire textEdited, so the change flag is set by hand on the next
                // line.
                FUi->edtFolder->setText(QDir::toNativeSeparators(dir));
                FAnchChanged = true;
            }
        });
    });
    connect(FUi->vstMapping, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem*, int AColumn) {
        // Only the file-name column opens the picker.
        if (AColumn == 1)
            GuardCall([this] { PickFile(FocusedRow()); });
    });
    // Alt+Down opens the same picker from the keyboard. WidgetShortcut limits it to when the tree
    // has focus.
    auto* dropDown = new QAction(FUi->vstMapping);
    dropDown->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Down));
    dropDown->setShortcutContext(Qt::WidgetShortcut);
    FUi->vstMapping->addAction(dropDown);
    connect(dropDown, &QAction::triggered, this, [this] { GuardCall([this] { PickFile(FocusedRow()); }); });
    connect(FUi->pgcMain, &QTabWidget::currentChanged, this, [this] { UpdateActions(); });
    connect(FUi->vstMapping, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* ACurrent) {
        MoveDropButton(ACurrent);
        UpdateActions();
    });

    LoadAnchorConfig();
    if (FFormRec->SettingsPage) {
        FUi->pgcMain->setCurrentWidget(FUi->shtSetting);
    } else {
        FUi->pgcMain->setCurrentWidget(FUi->shtMapping);
        // Queued with zero delay, so the refresh and its progress dialog run once the event loop
        // turns after construction.
        QTimer::singleShot(0, this, [this] { GuardCall([this] { RefreshMapping(nullptr); }); });
    }
    UpdateActions();
}

TFldrAnchCfgForm::~TFldrAnchCfgForm() = default;

QAction* TFldrAnchCfgForm::Action(const QString& AName) const
{
    for (QAction* action : FActions)
        if (action->objectName() == AName)
            return action;
    // Returns null when no action has that name.
    return nullptr;
}

void TFldrAnchCfgForm::LoadAnchorConfig()
{
    TSQLDatabase& db = *FFormRec->Docbase->Docbase();
    for (QComboBox* combo : {FUi->cbbFldrIncMode, FUi->cbbFileIncMode}) {
        combo->clear();
        // Both combos get the same two items, each carrying its mode as item data for ModeOf and
        // SelectMode.
        combo->addItem(BizText(14, IncludeList), IncludeList);
        combo->addItem(BizText(14, ExcludeList), ExcludeList);
    }
    const TAnchorConfig cfg = FldrAnch::LoadAnchorConfig(db, FFormRec->AnchorId);
    FUi->edtAnchTitle->setText(cfg.Title);
    FUi->edtFolder->setText(cfg.Folder);
    SelectMode(FUi->cbbFldrIncMode, cfg.FldrIncMode);
    SelectMode(FUi->cbbFileIncMode, cfg.FileIncMode);
    FUi->edtFldrMask->setPlainText(cfg.FldrMasks);
    FUi->edtFileMask->setPlainText(cfg.FileMasks);
    // Filling the fields fired change signals; clearing the flags here makes a fresh load count as
    // unchanged.
    FAnchChanged = false;
    FCfgChanged = false;
}

TAnchorConfig TFldrAnchCfgForm::Config() const
{
    TAnchorConfig cfg;
    cfg.Title = FUi->edtAnchTitle->text();
    // Only the folder is trimmed; the title is kept as typed.
    cfg.Folder = FUi->edtFolder->text().trimmed();
    cfg.FldrIncMode = ModeOf(FUi->cbbFldrIncMode);
    cfg.FileIncMode = ModeOf(FUi->cbbFileIncMode);
    cfg.FldrMasks = FUi->edtFldrMask->toPlainText();
    cfg.FileMasks = FUi->edtFileMask->toPlainText();
    return cfg;
}

TMaskFilter TFldrAnchCfgForm::Masks() const
{
    const TAnchorConfig cfg = Config();
    // Built anew from the current fields on each call, so a refresh or re-link uses edits that
    // have not been saved.
    return TMaskFilter(cfg.FldrIncMode, cfg.FldrMasks, cfg.FileIncMode, cfg.FileMasks);
}

TMappingRow* TFldrAnchCfgForm::FocusedRow() const
{
    QTreeWidgetItem* item = FUi->vstMapping->currentItem();
    // Column 0's user data holds a pointer into FMapping's rows. It is valid only until the tree
    // is rebuilt.
    return item ? static_cast<TMappingRow*>(item->data(0, Qt::UserRole).value<void*>()) : nullptr;
}

void TFldrAnchCfgForm::RefreshMapping(TMappingRow* ARow)
{
    // Re-entry guard: processEvents inside the walk could otherwise start a second refresh.
    if (FRefreshing)
        return;
    const QString folder = FUi->edtFolder->text().trimmed();
    // A whole refresh runs when there is no row, on the top row, or on an empty plan; otherwise
    // only ARow is refreshed. The folder field is checked only for a whole refresh.
    const bool whole = !ARow || !ARow->Parent || FMapping->IsEmpty();
    if (whole)
        CheckInputMls(FUi->edtFolder, !folder.isEmpty() && QFileInfo(folder).isDir(), QStringLiteral("403\\FileNotExists"),
                      {folder});

    // The walk lets events run so the progress dialog's Cancel is heard.
    // Meanwhile the shown rows are gone from the plan and nothing else of
    // this dialog may act: the tree is emptied, the pages and buttons are
    // disabled and closing waits (reject).
    TbwProgressDialog::ShowDialogMls(QStringLiteral("0\\tsImpFrFileFm"), QStringLiteral("432\\BeginImport"), 3000);
    // These widgets are disabled for the walk and re-enabled by the guard.
    const QList<QWidget*> locked{FUi->pgcMain, FUi->btnRefresh, FUi->btnDelMapping, FUi->btnOK, FUi->btnCancel};
    // The guard runs on return and on an exception from the walk, so the dialog is unlocked and
    // the plan redrawn either way.
    const auto unlock = qScopeGuard([&] {
        FMapping->SetProgress(nullptr);
        TbwProgressDialog::CloseDialog();
        FRefreshing = false;
        for (QWidget* widget : locked)
            widget->setEnabled(true);
        ShowMapping();
    });
    FRefreshing = true;
    // The tree items and the drop-down cell are about to be destroyed, so FDropItem must not keep
    // pointing at them.
    FDropItem = nullptr;
    FUi->vstMapping->clear();
    for (QWidget* widget : locked)
        widget->setEnabled(false);
    // The walk calls this with a running count. It returns false after Cancel, asking the walk to
    // stop.
    FMapping->SetProgress([](int ACount) {
        TbwProgressDialog::StepProgressMls(QStringLiteral("432\\ImpProg"), {ACount}, 1);
        QCoreApplication::processEvents();
        return !TbwProgressDialog::Cancelled();
    });
    if (whole)
        FMapping->RefreshAll(FUi->edtAnchTitle->text(), folder, Masks());
    else
        FMapping->RefreshRow(ARow, Masks());
}

void TFldrAnchCfgForm::reject()
{
    // A close during the walk is dropped, not deferred, so the user must close again afterwards.
    if (!FRefreshing)
        TQuarnForm::reject();
}

void TFldrAnchCfgForm::ShowMapping()
{
    // Clearing the widget deletes the item that held the drop-down button.
    FDropItem = nullptr;
    FUi->vstMapping->clear();
    if (TMappingRow* top = FMapping->Top()) {
        auto* item = new QTreeWidgetItem(FUi->vstMapping);
        item->setData(0, Qt::UserRole, QVariant::fromValue<void*>(top));
        item->setText(0, top->FC_NODETITLE);
        item->setText(1, top->FC_FILENAME);
        // The top row's file name is always bold, as folder rows are in AddItems.
        QFont bold = item->font(1);
        bold.setBold(true);
        item->setFont(1, bold);
        AddItems(item, top);
    }
    FUi->vstMapping->expandAll();
    ShowLeftOut();
    UpdateActions();
}

void TFldrAnchCfgForm::ShowLeftOut()
{
    // Told as the import tells what it leaves out: one warning line each,
    // with the reason, beneath the plan.
    QTextEdit* log = FUi->reLog;
    log->clear();
    QTextCharFormat warning;
    warning.setForeground(QColor(0xC0, 0x90, 0x00));
    QTextCursor cursor(log->document());
    // A new block is inserted only once the document has text, so no empty first line appears.
    for (const TLeftOut& left : FMapping->LeftOut()) {
        if (!log->document()->isEmpty())
            cursor.insertBlock();
        cursor.insertText(bwFormat(MlsText(QStringLiteral("438\\LeftOut")), {left.Path, MlsText(left.ReasonCode)}),
                          warning);
    }
    // The log is hidden when nothing was left out.
    log->setVisible(!FMapping->LeftOut().isEmpty());
}

void TFldrAnchCfgForm::AddItems(QTreeWidgetItem* AParent, TMappingRow* ARow)
{
    for (auto& child : ARow->Children) {
        auto* item = new QTreeWidgetItem(AParent);
        item->setData(0, Qt::UserRole, QVariant::fromValue<void*>(child.get()));
        item->setText(0, child->FC_NODETITLE);
        item->setToolTip(0, child->FC_NODETITLE);
        item->setText(1, child->FC_FILENAME);
        item->setToolTip(1, child->FC_FILENAME);
        item->setText(2, FReconOperStr.value(int(child->FN_RCONOPER)));
        if (child->IsFolder()) {
            QFont bold = item->font(1);
            bold.setBold(true);
            item->setFont(1, bold);
        }
        // Children of a row marked for deletion are not shown.
        if (child->FN_RCONOPER != roDeleteNode)
            AddItems(item, child.get());
    }
}

void TFldrAnchCfgForm::MoveDropButton(QTreeWidgetItem* ACurrent)
{
    // Only one row carries the button at a time, so the old cell widget is removed first.
    if (FDropItem)
        FUi->vstMapping->removeItemWidget(FDropItem, 1);
    FDropItem = nullptr;
    // The top row has no parent item and gets no button, matching PickFile's refusal of parentless
    // rows.
    if (!ACurrent || !ACurrent->parent())
        return;  // the anchor's own folder is not picked here
    // The cell's text shows through; the button sits at its right edge.
    auto* cell = new QWidget;
    auto* box = new QHBoxLayout(cell);
    box->setContentsMargins(0, 0, 0, 0);
    box->addStretch();
    auto* button = new QToolButton(cell);
    button->setObjectName(QStringLiteral("btnFileDropDown"));
    button->setArrowType(Qt::DownArrow);
    button->setAutoRaise(true);
    // NoFocus keeps keyboard focus on the tree, where Alt+Down also opens the picker.
    button->setFocusPolicy(Qt::NoFocus);
    button->setAccessibleName(MlsText(QStringLiteral("401\\FileName")));
    box->addWidget(button);
    connect(button, &QToolButton::clicked, this, [this] { GuardCall([this] { PickFile(FocusedRow()); }); });
    FUi->vstMapping->setItemWidget(ACurrent, 1, cell);
    FDropItem = ACurrent;
}

void TFldrAnchCfgForm::UpdateActions()
{
    const bool mapping = FUi->pgcMain->currentWidget() == FUi->shtMapping;
    const TMappingRow* row = FocusedRow();
    Action(QStringLiteral("actRefreshCurFldr"))->setVisible(mapping);
    // Refreshing the current folder is allowed with no row, on the top row, or on a folder row,
    // but not on a plain file row.
    Action(QStringLiteral("actRefreshCurFldr"))
        ->setEnabled(!row || !row->Parent || row->IsFolder());
    Action(QStringLiteral("actDelMapping"))->setVisible(mapping);
    FUi->btnRefresh->setVisible(mapping);
    FUi->btnDelMapping->setVisible(mapping);
}

void TFldrAnchCfgForm::PickFile(TMappingRow* ARow)
{
    if (!ARow || !ARow->Parent)
        return;
    // Held in a QPointer because the form may be deleted while the modal run processes events. A
    // null pointer afterwards means no result is read.
    QPointer<TFileListForm> form = new TFileListForm(this);
    form->SetFiles(FMapping->FileListFor(ARow), ARow->FC_FILENAME);
    if (QTreeWidgetItem* item = FUi->vstMapping->currentItem()) {
        const QRect cell = FUi->vstMapping->visualItemRect(item);
        // Places the list just below the focused row's cell.
        form->move(FUi->vstMapping->viewport()->mapToGlobal(cell.bottomLeft()));
    }
    if (TQuarnForm::RunModal(form) != mrOk || !form)
        return;
    const TFileListItem picked = form->Picked();
    // Picking the name that is already linked, ignoring case, changes nothing.
    if (picked.FC_FILENAME.compare(ARow->FC_FILENAME, Qt::CaseInsensitive) == 0)
        return;
    FMapping->Relink(ARow, picked.FC_FILENAME, picked.FN_NODETYPE, Masks());
    ShowMapping();
}

void TFldrAnchCfgForm::DeleteMapping()
{
    TMappingRow* row = FocusedRow();
    // Only child rows that have no node can have their mapping deleted.
    if (!row || !row->Parent || row->HasNode())
        return;
    if (AskYesNoMls(QStringLiteral("401\\ConfirmDelRec")) && FMapping->DeleteMapping(row))
        ShowMapping();
}

void TFldrAnchCfgForm::DeleteAll(bool AEmptyFolders)
{
    if (!AskYesNoMls(AEmptyFolders ? QStringLiteral("438\\DelFldrProm") : QStringLiteral("438\\DelOrphanFile")))
        return;
    if (AEmptyFolders)
        FMapping->DeleteEmptyFolders();
    else
        FMapping->DeleteOrphans();
    ShowMapping();
}

void TFldrAnchCfgForm::Save()
{
    // Config is read once, so the values checked below are the ones saved.
    const TAnchorConfig cfg = Config();
    CheckInputMls(FUi->edtAnchTitle, !cfg.Title.trimmed().isEmpty(), QStringLiteral("401\\MustHaveVal"),
                  {FUi->lblAnchTitle->text()});
    CheckInputMls(FUi->edtFolder, !cfg.Folder.isEmpty() && QFileInfo(cfg.Folder).isDir(),
                  QStringLiteral("403\\FileNotExists"), {cfg.Folder});
    SaveAnchor(*FFormRec->Docbase, FFormRec->AnchorId, cfg, FAnchChanged, FCfgChanged, FMapping.get());
    accept();
}

bool EditFolderAnchor(QWidget* AOwner, TDocbaseDM* ADocbase, qint32 AAnchorId, bool ASettingsPage)
{
    // A missing docbase or an anchor id of zero returns false without showing anything.
    if (!ADocbase || AAnchorId == 0)
        return false;
    // The record lives on this stack frame for the whole modal run; the form keeps only a pointer
    // to it.
    TFldrAnchCfgFormRec rec{ADocbase, AAnchorId, ASettingsPage};
    return TQuarnForm::FormDoModal<TFldrAnchCfgForm>(AOwner, &rec) == mrOk;
}
