/*
 * Shows and edits the attachments of one owner in a grid. These are the TB_BLOB rows whose
 * FC_OWNER equals the owner string, loaded through an SQLite data driver into an in-memory table
 * that the grid's model reads. The node editor sets the owner with OpenNode or OpenAttach, saves
 * with SaveContent and closes with CloseContent; in between, the frame's actions add, open,
 * export, delete and store back attachments. Opening one writes it to a temporary file recorded in
 * FCopies, so that outside edits can be written back to the blob by the save-back action or by
 * SaveAttach. Closing or destroying the frame deletes those temporary files.
 */
#include "editor/attach/ui/tsAttachFrame.h"

#include <QAction>
#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMimeData>
#include <QTableView>
#include <QToolBar>
#include <QToolButton>
#include <QUrl>

#include "common/app/bwAppContext.h"
#include "common/base/bwLogger.h"
#include "common/base/bwMlsText.h"
#include "common/blob/bwBlobRW.h"
#include "common/memtable/bwMemTable.h"
#include "common/memtable/bwMemTableModel.h"
#include "common/memtable/bwSQLiteDataDriverEh.h"
#include "common/msg/bwAppMsgs.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/ui/grid/bwGridUtils.h"
#include "common/ui/mls/bwAction.h"
#include "common/ui/pictures/bwPictures.h"
#include "common/ui/util/bwGuardUi.h"
#include "common/ui/util/bwSysUi.h"
#include "common/util/bwGuard.h"
#include "common/util/bwSys.h"
#include "common/util/bwSysStr.h"
#include "editor/attach/tsAttachInfo.h"
#include "editor/attach/ui/tsGridCursor.h"
#include "editor/extfile/tsExtFileInfo.h"
#include "store/docbase/tsDocbaseDM.h"
#include "ui_tsAttachFrame.h"

namespace {

// Replacement file dialogs, set through SetOpenFilesAsker and SetSaveFileAsker and shared by every
// frame. While a replacement is empty, the standard dialogs are used.
TAttachFrame::TFilesAsker GOpenFilesAsker;
TAttachFrame::TFileAsker GSaveFileAsker;

// The name under which the frame registers as a message target. The destructor removes the
// registration only while it still points at this frame.
const QString CTargetName = QStringLiteral("AttachFrame");

// Grid columns, in the order the user sees them; the key and the packed
// size are kept hidden behind them.
enum TAttCol : int { acName, acOrigSize, acRatio, acRemark, acOrigName, acOrder, acBlobId, acPkgSize };

// The grid's model: sizes as size texts, the ratio worked out per row, and
// the original size read-only.
class TAttachModel : public TMemTableModel {
public:
    using TMemTableModel::TMemTableModel;

    // For the two size columns the display text is built here from the record's raw values, so the
    // ratio comes from the stored sizes and not from the calculated field. For example, original
    // 2048 and packed 512 give "25.00%".
    QVariant data(const QModelIndex& AIndex, int ARole) const override
    {
        if (ARole == Qt::DisplayRole && (AIndex.column() == acOrigSize || AIndex.column() == acRatio)) {
            const TMemRec* rec = RecOfIndex(AIndex);
            if (!rec)
                return QVariant();
            // The values are read by column index, which relies on BuildTable adding the fields in
            // TAttCol order.
            const qint64 origSize = IntOf(rec->Values.value(acOrigSize));
            if (AIndex.column() == acOrigSize)
                return SizeToText(origSize);
            return CompRatioText(origSize, IntOf(rec->Values.value(acPkgSize)));
        }
        if (ARole == Qt::TextAlignmentRole && (AIndex.column() == acOrigSize || AIndex.column() == acRatio ||
                                               AIndex.column() == acOrder))
            return int(Qt::AlignRight | Qt::AlignVCenter);
        if (ARole == Qt::DecorationRole && AIndex.column() == acName) {
            const TMemRec* rec = RecOfIndex(AIndex);
            if (!rec)
                return QVariant();
            // Names are kept without their extension; the original name has it.
            const QString orig = rec->Values.value(acOrigName).toString();
            return Pictures::FileType(orig.isEmpty() ? rec->Values.value(acName).toString() : orig);
        }
        return TMemTableModel::data(AIndex, ARole);
    }
    // The original size cannot be edited in the grid. The driver's update statement does not write
    // it either; it changes only through StoreBack.
    Qt::ItemFlags flags(const QModelIndex& AIndex) const override
    {
        Qt::ItemFlags f = TMemTableModel::flags(AIndex);
        if (AIndex.column() == acOrigSize)
            f &= ~Qt::ItemIsEditable;
        return f;
    }

private:
    // Empty and SQL Null both count as 0, so a missing size gives no ratio text.
    static qint64 IntOf(const QVariant& AValue)
    {
        return (!AValue.isValid() || SqlIsNull(AValue)) ? 0 : AValue.toLongLong();
    }
};

// A null caption leaves the field without a display label. The hidden key and the packed size are
// added this way.
TMTFieldDef FieldDef(const char* AName, int AType, const char* ACaption, TMTFieldKind AKind = fkData)
{
    TMTFieldDef def;
    def.Name = QString::fromLatin1(AName);
    def.DataType = AType;
    def.Kind = AKind;
    if (ACaption)
        def.DisplayLabel = MlsText(QString::fromLatin1(ACaption));
    return def;
}

// Only local file URLs are kept. A drop that carries only remote URLs yields an empty list and is
// refused.
QStringList LocalFilesOf(const QMimeData* AData)
{
    QStringList files;
    if (!AData || !AData->hasUrls())
        return files;
    for (const QUrl& url : AData->urls())
        if (url.isLocalFile())
            files.append(url.toLocalFile());
    return files;
}

} // namespace

// A copy counts as changed only while its file still exists and its modification time or size
// differs from the values recorded when it was written or last stored back. A deleted copy is
// never changed.
bool TAttachFrame::TOpenedCopy::Changed() const
{
    const QFileInfo info(File);
    return info.exists() && (info.lastModified() != Stamp || info.size() != Size);
}

// The previous asker is returned so that the caller can put it back.
TAttachFrame::TFilesAsker TAttachFrame::SetOpenFilesAsker(TFilesAsker AAsker)
{
    return std::exchange(GOpenFilesAsker, std::move(AAsker));
}

TAttachFrame::TFileAsker TAttachFrame::SetSaveFileAsker(TFileAsker AAsker)
{
    return std::exchange(GSaveFileAsker, std::move(AAsker));
}

TAttachFrame::TAttachFrame(QWidget* AParent) : TbwMsgHost<TNodeSubFrame>(AParent), FUi(new Ui::TAttachFrame)
{
    FUi->setupUi(this);
    FUi->lblCaption->setText(MlsText(FUi->lblCaption->text()));
    // The commands ride in a tool bar, which folds what does not fit into its
    // extension menu: in a row of their own their captions would force the
    // docked node editor, and with it the navigation panel, to be as wide as
    // all of them together.
    auto* bar = new QToolBar(FUi->bdcDoc);
    bar->setObjectName(QStringLiteral("tlbAttach"));
    for (QToolButton* button : {FUi->btnLoadFrFile, FUi->btnOpen, FUi->btnSaveToFile, FUi->btnDelete}) {
        FUi->layHeader->removeWidget(button);
        bar->addWidget(button);
    }
    FUi->layHeader->addWidget(bar);
    // BuildTable must run before the grid gets its model, because FTable, FDriver and FModel are
    // created there.
    BuildTable();

    // Each action's work runs inside GuardCall. The shortcut context keeps the keys active only
    // while focus is in this frame or its children.
    const auto add = [this](const char* AName, const char* AHint, const QKeySequence& AKey, QToolButton* AButton,
                            std::function<void()> AWork) {
        auto* action = new TbwAction(QString::fromLatin1(AHint), QString::fromLatin1(AHint), this);
        action->setObjectName(QString::fromLatin1(AName));
        action->setShortcut(AKey);
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        connect(action, &QAction::triggered, this, [AWork = std::move(AWork)] { GuardCall(AWork); });
        addAction(action);
        if (AButton) {
            AButton->setDefaultAction(action);
            // The buttons take no focus, so a click does not take focus from the grid and its
            // current row.
            AButton->setFocusPolicy(Qt::NoFocus);
        }
        // Action looks these up by object name, and UpdateActions expects every name added below
        // to be there.
        FActions.append(action);
    };
    add("actLoadFrFile", "417\\actLoadFrFile", QKeySequence(), FUi->btnLoadFrFile, [this] {
        const QStringList files = GOpenFilesAsker
                                      ? GOpenFilesAsker(window())
                                      : AskOpenFileNames(window(), QString(), QString(),
                                                         QtFileFilterOf(MlsText(QStringLiteral("432\\FLT_ALL"))));
        if (!files.isEmpty())
            AddFiles(files);
    });
    add("actOpen", "417\\actOpenH", QKeySequence(Qt::Key_F3), FUi->btnOpen, [this] { OpenCurrent(); });
    add("actSaveToFile", "417\\actSaveToFile", QKeySequence(Qt::CTRL | Qt::Key_E), FUi->btnSaveToFile,
        [this] { ExportCurrent(); });
    add("actDelete", "417\\actDelete2", QKeySequence(), FUi->btnDelete, [this] { DeleteCurrent(); });
    // Save-back has no button: it is reached by its shortcut or the grid's context menu. A false
    // result means nothing was stored, and a beep follows.
    add("actSaveBack", "417\\actSaveBack", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S), nullptr, [this] {
        if (!SaveCurrentBack())
            Beep();
    });

    QTableView* grid = FUi->dbgAtt;
    grid->setModel(FModel);
    // The key and the packed size stay hidden, but the model still reads the packed size for the
    // ratio.
    KeepColumnsHidden(grid, {acBlobId, acPkgSize});
    // Header sorting stays off, so the rows keep the FN_INT4 order set in BuildTable and the
    // select.
    grid->setSortingEnabled(false);
    grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 6);
    grid->verticalHeader()->hide();
    grid->horizontalHeader()->setStretchLastSection(true);
    grid->setContextMenuPolicy(Qt::ActionsContextMenu);
    grid->addActions(FActions);
    // Every move of the grid's current row re-evaluates the actions, because most of them depend
    // on a current row.
    FollowTableCursor(this, grid, FModel, [this] { UpdateActions(); });
    HookDropTarget();
    RegisterMsgTarget(CTargetName, this);
    Pictures::DecorateActions(this);
    UpdateActions();
}

TAttachFrame::~TAttachFrame()
{
    // Another frame may have registered under the same name since, so only this frame's own
    // registration is removed.
    QObject* registered = nullptr;
    if (FindMsgTarget(CTargetName, &registered) && registered == this)
        UnregisterMsgTarget(CTargetName);
    // The temporary copies are deleted before the model and table go.
    RemoveCopies();
    // The grid lets go of the model before the model is deleted, and the table lets go of the
    // driver before the driver is freed. Either other order would leave a pointer to a freed
    // object.
    FUi->dbgAtt->setModel(nullptr);
    delete FModel;
    FTable->SetDataDriver(nullptr);
    FDriver.reset();
}

void TAttachFrame::BuildTable()
{
    // The fields are added in TAttCol order, so the enum values serve as both field indexes and
    // column indexes.
    FTable = std::make_unique<TMemTableEh>();
    FTable->AddField(FieldDef("FC_TXT1", ldtText, "401\\FC_NAME"));
    FTable->AddField(FieldDef("FN_ORIGSIZE", ldtInteger, "417\\FN_ORIGSIZE"));
    FTable->AddField(FieldDef("FF_COMPRATIO", ldtFloat, "417\\FF_COMPRATIO", fkCalculated));
    FTable->AddField(FieldDef("FC_TXT2", ldtText, "401\\FC_REMARK"));
    FTable->AddField(FieldDef("FC_ORIGNAME", ldtText, "417\\FC_ORIGNAME"));
    FTable->AddField(FieldDef("FN_INT4", ldtInteger, "401\\FN_SIBORD"));
    // The key gets no caption. AutoInc marks it as the generated key.
    TMTFieldDef key = FieldDef("FN_BLOBID", ldtInteger, nullptr);
    key.AutoInc = true;
    FTable->AddField(key);
    FTable->AddField(FieldDef("FN_PKGSIZE", ldtInteger, nullptr));
    FTable->SetSortOrder(QStringLiteral("FN_INT4"));

    FDriver = std::make_unique<TbwSQLiteDataDriverEh>();
    FDriver->KeyFields = QStringLiteral("FN_BLOBID");
    // The select returns the rows whose FC_OWNER matches FAttachOwner. The parameter is bound when
    // the select runs.
    FDriver->SetSelectSQL(QStringLiteral(
        "select FN_BLOBID,FN_ORIGSIZE,FC_ORIGNAME,FN_PKGSIZE,FN_INT4,FC_TXT1,FC_TXT2 from TB_BLOB "
        "where FC_OWNER=:FC_OWNER order by FN_INT4"));
    FDriver->GetrecSQL = QStringLiteral(
        "select FN_BLOBID,FN_ORIGSIZE,FC_ORIGNAME,FN_PKGSIZE,FN_INT4,FC_TXT1,FC_TXT2 from TB_BLOB "
        "where FN_BLOBID=:FN_BLOBID");
    // The update writes only the original name, the order, the name and the remark. The sizes and
    // the content change only through StoreBack.
    FDriver->UpdateSQL = QStringLiteral(
        "update TB_BLOB set FC_ORIGNAME=:FC_ORIGNAME,FN_INT4=:FN_INT4,FC_TXT1=:FC_TXT1,FC_TXT2=:FC_TXT2 "
        "where FN_BLOBID=:FN_BLOBID");
    FDriver->DeleteSQL = QStringLiteral("delete from TB_BLOB where FN_BLOBID=:FN_BLOBID");
    // FAttachOwner is read at bind time, so SetAttOwner must run before the table opens.
    FDriver->OnBindSelectParam = [this](TbwSQLiteDataDriverEh&, TSQLRequest& AReq) {
        AReq.BindText(AReq.ParamIndexByName(QStringLiteral(":FC_OWNER")), FAttachOwner);
    };
    FTable->SetDataDriver(FDriver.get());
    FModel = new TAttachModel(FTable.get());
}

TDocbaseDM* TAttachFrame::DocbaseDM() const
{
    return FDocbaseDM;
}

QTableView* TAttachFrame::Grid() const
{
    return FUi->dbgAtt;
}

// A linear search by object name. An unknown name gives null.
QAction* TAttachFrame::Action(const QString& AName) const
{
    for (QAction* action : FActions)
        if (action->objectName() == AName)
            return action;
    return nullptr;
}

// The node editor's operations -------------------------------------------------

void TAttachFrame::SetAttOwner(TDocbaseDM* ADocbaseDM, const QString& AAttOwner)
{
    // Only the owner and the database are recorded. The table is not reopened, so the grid keeps
    // its old rows until OpenAttach runs.
    FDocbaseDM = ADocbaseDM;
    FAttachOwner = AAttOwner;
    FDriver->SetDatabase(ADocbaseDM ? ADocbaseDM->Docbase() : nullptr);
}

void TAttachFrame::OpenAttach(TDocbaseDM* ADocbaseDM, const QString& AAttOwner)
{
    // The table is reopened for the new owner. Its read-only state is set to FReadOnly only after
    // Open.
    SetAttOwner(ADocbaseDM, AAttOwner);
    FTable->Close();
    // This flag makes the driver call OnBindSelectParam on the next open, so the new owner is
    // bound.
    FDriver->NeedBindSelectParam = true;
    FTable->SetReadOnly(false);
    FTable->Open();
    FTable->SetReadOnly(FReadOnly);
    UpdateActions();
}

void TAttachFrame::SaveAttach()
{
    // A cell still being edited in the grid is pushed into the record first, then the record is
    // posted, so typed text is not lost.
    if (FTable->Active() && FTable->IsEditing())
        PostGridEdit(FUi->dbgAtt);
    if (FTable->Active() && FTable->IsEditing())
        FTable->Post();
    if (FReadOnly || !FDocbaseDM)
        return;
    bool stored = false;
    // Every changed copy is written back, not only the current one.
    for (TOpenedCopy& copy : FCopies)
        if (copy.Changed()) {
            StoreBack(copy);
            stored = true;
        }
    if (stored) {
        // The table is reopened so that the new sizes show, and the cursor returns to the row that
        // was current. The id is 0 when there was none.
        const qint64 current = CurBlobId();
        OpenAttach(FDocbaseDM, FAttachOwner);
        FTable->Locate(QStringLiteral("FN_BLOBID"), current);
    }
}

void TAttachFrame::CloseAttach()
{
    // Unsaved edits are dropped. The temporary copies are deleted as well, so any changes in them
    // that were not stored back are lost.
    if (FTable->IsEditing())
        FTable->Cancel();
    FTable->Close();
    FDriver->Reset();
    RemoveCopies();
    UpdateActions();
}

void TAttachFrame::SetReadOnly(bool AValue)
{
    if (AValue == FReadOnly)
        return;
    FReadOnly = AValue;
    if (FTable->Active()) {
        if (FTable->IsEditing())
            FTable->Cancel();
        FTable->SetReadOnly(AValue);
    }
    UpdateActions();
}

void TAttachFrame::SetFocus()
{
    // Focus moves to the grid only when it is not already somewhere inside the frame.
    if (!isAncestorOf(QApplication::focusWidget()))
        FUi->dbgAtt->setFocus();
}

void TAttachFrame::OpenNode(TDocbaseDM* ADocbaseDM, qint64 ANodeId)
{
    // A node's attachments are owned by the string MakeOwnerStr builds from TB_KENNODE and the
    // node id, with no column part.
    OpenAttach(ADocbaseDM, MakeOwnerStr(QStringLiteral("TB_KENNODE"), ANodeId));
}

void TAttachFrame::SetNodeOwner(TDocbaseDM* ADocbaseDM, qint64 ANodeId)
{
    SetAttOwner(ADocbaseDM, MakeOwnerStr(QStringLiteral("TB_KENNODE"), ANodeId));
}

bool TAttachFrame::SaveContent()
{
    return GuardCall([this] { SaveAttach(); });
}

void TAttachFrame::CloseContent()
{
    CloseAttach();
}

// Lets the host hand a key to the frame. The first enabled action whose shortcut equals the key is
// triggered, and true is returned. Actions without a shortcut are skipped, so an empty key never
// matches.
bool TAttachFrame::IsShortCut(QKeyEvent* AKey)
{
    const QKeySequence key(AKey->keyCombination());
    for (QAction* action : FActions)
        if (action->isEnabled() && !action->shortcut().isEmpty() && action->shortcut() == key) {
            action->trigger();
            return true;
        }
    return false;
}

void TAttachFrame::WndProc(TbwMessage& AMsg)
{
    // AM_RehookDropTarget asks the frame to install its drop filter on the viewport again. All
    // other messages go to the base host.
    if (AMsg.MsgId == AM_RehookDropTarget) {
        HookDropTarget();
        return;
    }
    TbwMsgHost<TNodeSubFrame>::WndProc(AMsg);
}

// Work on attachments ---------------------------------------------------------

qint64 TAttachFrame::CurBlobId() const
{
    // 0 means there is no current attachment: the table is closed, no row is current, or the key
    // is Null.
    if (!FTable->Active() || !FTable->HasCurrent())
        return 0;
    const QVariant id = FTable->FieldValue(acBlobId);
    return (!id.isValid() || SqlIsNull(id)) ? 0 : id.toLongLong();
}

void TAttachFrame::UpdateActions()
{
    // Loading needs an open table that is writable and has a data module. Opening and exporting
    // need only a current row. Deleting needs both, plus the table's own permission. Save-back is
    // enabled whenever a temporary copy of the current attachment exists; whether it changed is
    // checked only when it runs.
    const bool open = FTable->Active();
    const bool current = open && FTable->HasCurrent();
    const bool canModify = open && !FReadOnly && FDocbaseDM;
    Action(QStringLiteral("actLoadFrFile"))->setEnabled(canModify);
    Action(QStringLiteral("actOpen"))->setEnabled(current);
    Action(QStringLiteral("actSaveToFile"))->setEnabled(current);
    Action(QStringLiteral("actDelete"))->setEnabled(canModify && current && FTable->CanModify());
    bool changed = false;
    const qint64 id = CurBlobId();
    for (const TOpenedCopy& copy : FCopies)
        changed = changed || (copy.BlobId == id && id != 0);
    Action(QStringLiteral("actSaveBack"))->setEnabled(canModify && changed);
}

void TAttachFrame::AddFiles(const QStringList& AFiles)
{
    if (FReadOnly || !FDocbaseDM || !FTable->Active())
        RaiseBeep();
    // A pending edit is posted first, because the table is reopened below.
    if (FTable->IsEditing())
        FTable->Post();
    {
        TbwGuard guard;
        GuardWaitCursor(guard);
        // The data module creates the attachments under the current owner while the wait cursor
        // shows.
        FDocbaseDM->NewAttachment(FAttachOwner, AFiles);
    }
    // The table is reopened so that the new rows appear, and the cursor moves to the last row.
    OpenAttach(FDocbaseDM, FAttachOwner);
    FTable->Last();
}

void TAttachFrame::OpenCurrent()
{
    const qint64 id = CurBlobId();
    if (id == 0 || !FDocbaseDM)
        RaiseBeep();
    if (FTable->IsEditing())
        FTable->Post();
    const QString origName = FTable->FieldValue(acOrigName).toString();
    QString file;
    bool temporary = true;
    // When the stored name yields no usable file name, the user chooses where to write. That file
    // is then neither deleted on failure nor tracked as a copy.
    if (CleanStoredFileName(origName).isEmpty()) {
        file = AskSaveName(QString());
        if (file.isEmpty())
            return;
        temporary = false;
    } else {
        file = ExtTempFileName(origName);
    }
    try {
        QFile out(file);
        Verify(out.open(QIODevice::WriteOnly | QIODevice::Truncate), QStringLiteral("Open %s failed"), {file});
        TbwBlobReader reader(FDocbaseDM->Docbase(), id, upmBoth);
        reader.ReadToStream(&out, false);
    } catch (...) {
        // No half-written copy is left behind.
        if (temporary)
            QFile::remove(file);
        throw;
    }
    // Up to 16 bytes of the written file feed the executable test. If the file cannot be read, the
    // test uses the name alone.
    QByteArray head;
    {
        QFile in(file);
        if (in.open(QIODevice::ReadOnly))
            head = in.read(16);
    }
    // A stored program or script could be anyone's: the user agrees before
    // the desktop is asked to open it.
    if (IsExecutableAttachment(file, head) &&
        !AskYesNoMls(QStringLiteral("417\\OpenExecAtt"), {QFileInfo(origName).fileName()})) {
        if (temporary)
            QFile::remove(file);
        Abort();
    }
    if (!TryOpenFileInShell(window(), file)) {
        // Nothing on this desktop opens the kind: say so, and offer to keep
        // the attachment as a file instead.
        if (temporary)
            QFile::remove(file);
        if (AskYesNoMls(QStringLiteral("417\\NoProgramForAtt"), {QFileInfo(origName).fileName()}))
            ExportCurrent();
        return;
    }
    // Only temporary copies are tracked. The stamp and size taken now are what Changed later
    // compares against.
    if (temporary) {
        const QFileInfo info(file);
        FCopies.append({id, file, info.lastModified(), info.size()});
    }
    UpdateActions();
}

QStringList TAttachFrame::OpenedCopies() const
{
    QStringList files;
    for (const TOpenedCopy& copy : FCopies)
        files.append(copy.File);
    return files;
}

// Returns false when there is nothing to store: read-only, no data module, no current row, no
// copy, or a newest copy that is unchanged. Once the newest copy of the attachment is found, older
// copies of it are not looked at, even if they changed.
bool TAttachFrame::SaveCurrentBack()
{
    const qint64 id = CurBlobId();
    if (FReadOnly || !FDocbaseDM || id == 0)
        return false;
    // The newest copy of the attachment wins.
    for (qsizetype i = FCopies.size() - 1; i >= 0; --i) {
        TOpenedCopy& copy = FCopies[i];
        if (copy.BlobId != id)
            continue;
        if (!copy.Changed())
            return false;
        // A file that is still in use is refused before anything is written.
        VerifyMls(!IsFileInUse(copy.File), QStringLiteral("431\\FileInUsed"), {copy.File});
        StoreBack(copy);
        // The row is read again so that the new sizes and ratio show.
        FTable->RefreshRecord();
        FUi->dbgAtt->viewport()->update();
        return true;
    }
    return false;
}

void TAttachFrame::StoreBack(TOpenedCopy& ACopy)
{
    // Commit and rollback happen here only when ownTx is set. Otherwise the surrounding
    // transaction is left to its owner, and an exception still passes on.
    TSQLDatabase* db = FDocbaseDM->Docbase();
    const bool ownTx = !TSQLDataBaseHelper::StartTxIfNone(*db);
    try {
        // Only the content changes: the row keeps its owner, kind, names and
        // order, which the writer leaves alone when they are not given.
        TbwBlobWriter::FileToBlob(ACopy.File, db, ACopy.BlobId, TDocbaseDM::AttachmentPackMode(ACopy.File));
        if (ownTx)
            TSQLDataBaseHelper::CommitIfActive(*db);
    } catch (...) {
        if (ownTx)
            TSQLDataBaseHelper::RollbackIfActive(*db);
        throw;
    }
    // The new stamp and size become the baseline, so the same edit is not stored a second time.
    const QFileInfo info(ACopy.File);
    ACopy.Stamp = info.lastModified();
    ACopy.Size = info.size();
}

void TAttachFrame::RemoveCopies()
{
    // The files are deleted from disk and their records cleared. A file that fails to delete is
    // still forgotten.
    for (const TOpenedCopy& copy : std::as_const(FCopies))
        QFile::remove(copy.File);
    FCopies.clear();
}

QString TAttachFrame::AskSaveName(const QString& AProposed)
{
    if (GSaveFileAsker)
        return GSaveFileAsker(window(), AProposed);
    return AskSaveFileName(window(), QString(), AProposed, QStringLiteral("All File(*.*) (*)"));
}

void TAttachFrame::ExportCurrent()
{
    const qint64 id = CurBlobId();
    if (id == 0 || !FDocbaseDM)
        RaiseBeep();
    // The cleaned original name is proposed. An empty answer cancels without writing.
    const QString file = AskSaveName(CleanStoredFileName(FTable->FieldValue(acOrigName).toString()));
    if (file.isEmpty())
        return;
    QFile out(file);
    Verify(out.open(QIODevice::WriteOnly | QIODevice::Truncate), QStringLiteral("Open %s failed"), {file});
    TbwBlobReader reader(FDocbaseDM->Docbase(), id, upmBoth);
    reader.ReadToStream(&out, false);
}

void TAttachFrame::DeleteCurrent()
{
    if (FReadOnly || CurBlobId() == 0 || !FTable->CanModify())
        RaiseBeep();
    // Declining aborts the delete.
    if (!AskYesNoMls(QStringLiteral("401\\ConfirmDelRec")))
        Abort();
    // An edit in progress is dropped, not saved, because the row is going away.
    if (FTable->IsEditing())
        FTable->Cancel();
    // The id is read just before Delete, while the row to be deleted is still the current one.
    const qint64 id = CurBlobId();
    FTable->Delete();
    // Its temporary copies have nothing left to go back to.
    for (qsizetype i = FCopies.size() - 1; i >= 0; --i)
        if (FCopies.at(i).BlobId == id) {
            QFile::remove(FCopies.at(i).File);
            // Removing while walking from the end keeps the indexes still to be visited valid.
            FCopies.removeAt(i);
        }
    UpdateActions();
}

// Drops -----------------------------------------------------------------------

void TAttachFrame::HookDropTarget()
{
    // Drag events reach the viewport, not the table view itself, so the filter and drop acceptance
    // are set there. This can run again on AM_RehookDropTarget.
    QWidget* target = FUi->dbgAtt->viewport();
    target->removeEventFilter(this);
    target->setAcceptDrops(true);
    target->installEventFilter(this);
}

bool TAttachFrame::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    if (AWatched != FUi->dbgAtt->viewport())
        return TbwMsgHost<TNodeSubFrame>::eventFilter(AWatched, AEvent);
    switch (AEvent->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto* drag = static_cast<QDropEvent*>(AEvent);
        // Drag moves are accepted under the same conditions as the drop itself, so the cursor
        // already shows whether a drop would be taken.
        const bool accept =
            !FReadOnly && FDocbaseDM && FTable->Active() && !LocalFilesOf(drag->mimeData()).isEmpty();
        if (accept)
            drag->acceptProposedAction();
        else
            drag->ignore();
        // Returning true keeps the view's own drag handling from running.
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(AEvent);
        const QStringList files = LocalFilesOf(drop->mimeData());
        if (FReadOnly || !FDocbaseDM || !FTable->Active() || files.isEmpty()) {
            drop->ignore();
            return true;
        }
        drop->acceptProposedAction();
        // The adding runs inside GuardCall, as the actions' work does.
        GuardCall([&] { AddFiles(files); });
        return true;
    }
    default:
        return TbwMsgHost<TNodeSubFrame>::eventFilter(AWatched, AEvent);
    }
}

void RegisterAttachFrame()
{
    // Registers the factory that makes this frame for nsfAttachments.
    TNodeSubFrame::RegisterMaker(nsfAttachments, [](QWidget* AParent) { return new TAttachFrame(AParent); });
}
