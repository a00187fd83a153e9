/*
 * Drives the kenbase manager sheet: a list of registry rows filtered by four owner radio buttons,
 * and below it the current row's detail on four pages, two of which hold rich-text editors made on
 * first use. The list model keeps each row's id and GUID in item roles. Moving the current row
 * only requests a sync; the sync runs when AM_WakeUp reaches event(), loads FRow, binds the
 * controls and opens the page's text. Edits go into FRow through FieldChanged, which sets
 * FModified and, for the fields the registry marks, FNeedSyncToTkb. DataSave then posts the row,
 * saves the texts and writes the marked fields back into the kenbase. The console's drop-downs run
 * upgrade, vacuum and statistics, and a row's name can be dragged out of the list.
 */
#include "editor/tools/kbmanager/ui/tsKenbaseMngrFrame.h"

#include <QAction>
#include <QApplication>
#include <QDateTime>
#include <QDrag>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QStandardItemModel>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

#include "common/app/bwAppContext.h"
#include "common/base/bwExc.h"
#include "common/base/bwLogger.h"
#include "common/msg/bwAppMsgs.h"
#include "common/msg/bwGenMsg.h"
#include "common/mls/bwMls.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/ui/grid/bwGridUtils.h"
#include "common/ui/mls/bwMlsCtrls.h"
#include "common/ui/util/bwSysUi.h"
#include "common/util/bwSysStr.h"
#include "editor/framework/ui/tsOltpEditorFrame.h"
#include "editor/nodeedit/ui/tsMiniRVEdtr.h"
#include "editor/richtext/ui/tsRichViewEdit.h"
#include "editor/tools/kbmanager/tsKbPublish.h"
#include "editor/tools/kbmanager/tsKenbaseRegistry.h"
#include "editor/tools/kbmanager/ui/tsKbFileActions.h"
#include "editor/tools/kbmanager/ui/tsKbRegActions.h"
#include "store/maint/tsDBMaintBM.h"
#include "store/maint/tsUpGraderBM.h"
#include "store/notebase/tsDbIdentity.h"
#include "store/notebase/tsNotebaseDM.h"
#include "store/ui/maint/tsDBStatInfoFm.h"
#include "ui_tsKenbaseMngrFrame.h"

namespace KR = KenbaseRegistry;

namespace {

// Both roles are stored on the column-0 item of each list row; ListCurrentId and the row searches
// read them from there.
constexpr int IdRole = Qt::UserRole + 1;
constexpr int GuidRole = Qt::UserRole + 2;
// Name, author, language, release date, full version name and GUID.
constexpr int ListColumns = 6;
// The drag of a row's name begins after this many pixels.
constexpr int DragDistance = 5;
// Used both to show dates and to parse a typed release date.
const QString DateFormat = QStringLiteral("yyyy-MM-dd hh:mm:ss");

// Both hooks start empty; while empty, AskOpenFile uses the file dialog and StartRowDrag runs a
// QDrag itself.
TKenbaseMngrFrame::TOpenFileAsker gOpenFileAsker;
TKenbaseMngrFrame::TDragRunner gDragRunner;

QString Txt(const char* ACode)
{
    return MlsInst()->Smpt(QString::fromLatin1(ACode));
}

bool IsBlank(const QVariant& AValue)
{
    // Unlike the publish check's test, a whitespace-only string is not blank here.
    return !AValue.isValid() || SqlIsNull(AValue);
}

QString DateText(const QVariant& AValue)
{
    if (IsBlank(AValue))
        return QString();
    const QDateTime when = AValue.toDateTime();
    // A value that does not convert to a date is shown as its own text.
    return when.isValid() ? when.toString(DateFormat) : AValue.toString();
}

// The look of a control: read-only wins over required.
int ro_req2em(bool AReadOnly, bool ARequired)
{
    // For example, read-only and required gives elReadOnly; writable and required gives elInfo.
    return AReadOnly ? elReadOnly : (ARequired ? elInfo : elNormal);
}

// Combos have no read-only state of their own: a read-only one takes no choice.
void SetComboLook(QComboBox* ACombo, int ALook)
{
    SetEditsLook({ACombo}, ALook);
    ACombo->setEnabled(ALook != elReadOnly);
}

// Keys are compared as strings, and the last matching item wins. A blank key or no match sets
// index -1, which leaves the combo empty.
void SelectByKey(QComboBox* ACombo, const QVariant& AKey)
{
    int at = -1;
    for (int i = 0; i < ACombo->count() && !IsBlank(AKey); ++i)
        if (ACombo->itemData(i).toString() == AKey.toString())
            at = i;
    ACombo->setCurrentIndex(at);
}

}  // namespace

TKenbaseMngrFrame::TOpenFileAsker TKenbaseMngrFrame::SetOpenFileAsker(TOpenFileAsker AAsker)
{
    // Returns the hook it replaces, so a caller can put it back later.
    return std::exchange(gOpenFileAsker, std::move(AAsker));
}

TKenbaseMngrFrame::TDragRunner TKenbaseMngrFrame::SetDragRunner(TDragRunner ARunner)
{
    return std::exchange(gDragRunner, std::move(ARunner));
}

TKenbaseMngrFrame::TKenbaseMngrFrame(QWidget* AParent) : QWidget(AParent), FUi(std::make_unique<Ui::TKenbaseMngrFrame>())
{
    FUi->setupUi(this);
    // The tab order has to match the page stack's, because SelectPage uses a tab's index as the
    // page index (dpBaseInfo first).
    for (const char* code : {"401\\BASE_INFO", "434\\AuthInfo", "13\\FN_BRIEF", "13\\FN_RELNOTE"})
        FUi->tbsDetail->addTab(QString::fromLatin1(code));
    // The splitter asked the detail's size before the tabs were there, and a
    // tab bar not yet shown does not say that it grew.
    FUi->tbsDetail->updateGeometry();
    FUi->lytDetail->invalidate();
    TransCtrls({this,
                FUi->rdgDbOwner,
                FUi->tbsDetail,
                FUi->lblName,
                FUi->lblEnName,
                FUi->lblCreateDate,
                FUi->lblVerName,
                FUi->lblBuildNo,
                FUi->btnCalcBuildNo,
                FUi->lblRelDate,
                FUi->btnAssignToday,
                FUi->lblDBF,
                FUi->lblExtStg,
                FUi->lblVersion,
                FUi->btnVer10Up,
                FUi->btnVer10Down,
                FUi->btnVer1Up,
                FUi->btnVer1Down,
                FUi->lblMainLang,
                FUi->lblThreshod,
                FUi->lblReadonly,
                FUi->lblNeedRestart,
                FUi->lblAuthor,
                FUi->lblEmail,
                FUi->lblTele,
                FUi->lblIMAcc,
                FUi->lblWebSite,
                FUi->lblVendor,
                FUi->btnSendEmail,
                FUi->btnOpenURL,
                FUi->btnRefAuthInfo,
                FUi->btnRegPkg,
                FUi->btnRelTKB,
                FUi->btnSave,
                FUi->btnCancel});

    for (const auto& choice : KR::ThresholdChoices())
        FUi->cbbThreshod->addItem(choice.first, choice.second);
    // Without the common resource base, the language and read-only combos stay empty.
    if (TSQLDatabase* comRes = AppContext::ComResDB()) {
        FillLanguageList(FUi->cbbMainLang, *comRes);
        // The yes/no codes keyed by the Boolean they mean.
        FillBizCodeList(FUi->cbbReadonly, 6, *comRes);
        // The codes' numeric data is turned into "True" or "False" (for example 1 becomes "True"
        // and 0 "False"), the keys that BindDetail and ReadonlyChosen compare.
        for (int i = 0; i < FUi->cbbReadonly->count(); ++i)
            FUi->cbbReadonly->setItemData(i, FUi->cbbReadonly->itemData(i).toInt() != 0 ? QStringLiteral("True")
                                                                                          : QStringLiteral("False"));
    }

    FList = new QStandardItemModel(this);
    FList->setHorizontalHeaderLabels({Txt("401\\FC_NAME"), Txt("13\\FC_AUTHOR"), Txt("13\\FN_LCID"),
                                      Txt("13\\FD_RELDATE"), Txt("13\\FC_FULLVERNAME"), Txt("13\\FG_DBGUID")});
    FUi->dbgDBNav->setModel(FList);
    FUi->dbgDBNav->horizontalHeader()->setStretchLastSection(true);
    // The viewport's mouse events go through eventFilter, which starts the drag of a row's name.
    FUi->dbgDBNav->viewport()->installEventFilter(this);
    // The list is what a person works in; the detail below scrolls, up and
    // down only: it keeps the width its fields need.
    FUi->scbDetail->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The detail keeps its fields' minimum width plus room for the vertical bar, since the
    // horizontal bar is off.
    FUi->scbDetail->setMinimumWidth(FUi->pgcDetail->minimumSizeHint().width() +
                                    FUi->scbDetail->verticalScrollBar()->sizeHint().width());
    FUi->splList->setStretchFactor(0, 1);
    FUi->splList->setStretchFactor(1, 0);
    // Splitter resizes reach eventFilter, which sizes the list until the user moves the handle.
    FUi->splList->installEventFilter(this);
    connect(FUi->splList, &QSplitter::splitterMoved, this, [this] { FListSizedByUser = true; });

    // The console's drop-downs.
    auto* regMenu = new QMenu(FUi->btnRegPkg);
    FActUpgrade = regMenu->addAction(Txt("416\\UpgrdDB"));
    FActUpgrade->setObjectName(QStringLiteral("actUpgrade"));
    FUi->btnRegPkg->setMenu(regMenu);
    auto* relMenu = new QMenu(FUi->btnRelTKB);
    FActStatDB = relMenu->addAction(Txt("0\\tsDBStatInfoFm"));
    FActStatDB->setObjectName(QStringLiteral("actStatDB"));
    FActVacuum = relMenu->addAction(Txt("416\\VacuumDB"));
    FActVacuum->setObjectName(QStringLiteral("actVacuum"));
    FUi->btnRelTKB->setMenu(relMenu);
    connect(FActUpgrade, &QAction::triggered, this, [this] { GuardCall([this] { Upgrade(); }); });
    connect(FActStatDB, &QAction::triggered, this, [this] { GuardCall([this] { StatDB(); }); });
    connect(FActVacuum, &QAction::triggered, this, [this] { GuardCall([this] { Vacuum(); }); });

    const QList<QRadioButton*> owners{FUi->rdgDbOwner0, FUi->rdgDbOwner1, FUi->rdgDbOwner2, FUi->rdgDbOwner3};
    for (QRadioButton* radio : owners)
        connect(radio, &QRadioButton::toggled, this, [this](bool AOn) {
            if (AOn)
                GuardCall([this] { LoadList(); });
        });
    // A row change only marks a sync as needed, so quick moves through the list do not each load a
    // row.
    connect(FUi->dbgDBNav->selectionModel(), &QItemSelectionModel::currentRowChanged, this, [this] { RequestSync(); });
    connect(FUi->tbsDetail, &QTabBar::currentChanged, this, [this](int AIndex) {
        GuardCall([this, AIndex] { SelectPage(AIndex); });
    });

    // textEdited fires only for typing, not for BindDetail's setText, so loading a row does not
    // mark it modified.
    const auto edits = {qMakePair(FUi->edtName, QStringLiteral("FC_NAME")),
                        qMakePair(FUi->edtEnName, QStringLiteral("FC_NAME2")),
                        qMakePair(FUi->edtVerName, QStringLiteral("FC_VERNAME")),
                        qMakePair(FUi->edtDBF, QStringLiteral("FC_DBFILE"))};
    for (const auto& [edit, field] : edits)
        connect(edit, &QLineEdit::textEdited, this,
                [this, field = field](const QString& AText) { FieldChanged(field, AText); });
    connect(FUi->edtRelDate, &QLineEdit::textEdited, this, [this](const QString& AText) { RelDateEdited(AText); });
    connect(FUi->cbbThreshod, &QComboBox::activated, this,
            [this](int AIndex) { FieldChanged(QStringLiteral("FN_ESTHRESHOD"), FUi->cbbThreshod->itemData(AIndex)); });
    connect(FUi->cbbMainLang, &QComboBox::activated, this, [this](int AIndex) {
        // The language is stored as an integer locale id taken from the combo's item data.
        FieldChanged(QStringLiteral("FN_LCID"), FUi->cbbMainLang->itemData(AIndex).toLongLong());
    });
    connect(FUi->cbbReadonly, &QComboBox::activated, this,
            [this](int AIndex) { GuardCall([this, AIndex] { ReadonlyChosen(AIndex); }); });
    connect(FUi->btnCalcBuildNo, &QToolButton::clicked, this, [this] { GuardCall([this] { CalcBuildNo(); }); });
    connect(FUi->btnAssignToday, &QToolButton::clicked, this, [this] { GuardCall([this] { AssignToday(); }); });
    const auto steps = {qMakePair(FUi->btnVer10Up, 10), qMakePair(FUi->btnVer10Down, -10),
                        qMakePair(FUi->btnVer1Up, 1), qMakePair(FUi->btnVer1Down, -1)};
    for (const auto& [button, delta] : steps) {
        // Arrow buttons have no text: screen readers say their hint.
        button->setAccessibleName(button->toolTip());
        connect(button, &QToolButton::clicked, this,
                [this, delta = delta] { GuardCall([this, delta] { StepVersion(delta); }); });
    }
    connect(FUi->btnRefAuthInfo, &QPushButton::clicked, this, [this] { GuardCall([this] { RefAuthInfo(); }); });
    connect(FUi->btnSendEmail, &QToolButton::clicked, this, [this] {
        GuardCall([this] { SendMailTo(Txt("436\\About") + QLatin1Char(' ') + FUi->edtName->text(), FUi->edtEmail->text()); });
    });
    connect(FUi->btnOpenURL, &QToolButton::clicked, this, [this] { GuardCall([this] { OpenWebSite(); }); });
    connect(FUi->btnSave, &QPushButton::clicked, this, [this] { GuardCall([this] { DataSave(); }); });
    connect(FUi->btnCancel, &QPushButton::clicked, this, [this] { GuardCall([this] { DataCancel(); }); });

    // What a publish killed half-way left goes before the list is read; a
    // failure there must not keep the manager closed.
    try {
        // Only tried when a notebase with its docbase is open; a failure is only logged.
        if (TNotebaseDM* notebase = TNotebaseDM::Instance(); notebase && notebase->Docbase())
            KbPublish::RemoveUnfinishedReleases(*notebase);
    } catch (const std::exception& e) {
        if (auto* log = logger())
            log->Warning(QStringLiteral("%s"), {ExceptionMessage(e)});
    }
    FUi->pgcDetail->setCurrentIndex(dpBaseInfo);
    // Checking the first radio raises toggled, which reads the list through LoadList.
    FUi->rdgDbOwner0->setChecked(true);
    // The first detail comes at once; later ones wait for the list to rest.
    GuardCall([this] { SyncSubyData(); });
    // Both action objects are parented to the frame. They come last because TKbRegActions appends
    // to btnRegPkg's menu, made above.
    new TKbRegActions(this);
    new TKbFileActions(this);
}

TKenbaseMngrFrame::~TKenbaseMngrFrame() = default;

TSQLDatabase& TKenbaseMngrFrame::Notebase() const
{
    TNotebaseDM* notebase = TNotebaseDM::Instance();
    Verify(notebase != nullptr && notebase->Docbase() != nullptr,
           QStringLiteral("TKenbaseMngrFrame: no open notebase"));
    return *notebase->Docbase();
}

int TKenbaseMngrFrame::Owner() const
{
    // Radio i stands for owner i + 1; ReloadAndLocate uses the same mapping in reverse. With no
    // radio checked the owner is kboOthers.
    const QList<QRadioButton*> owners{FUi->rdgDbOwner0, FUi->rdgDbOwner1, FUi->rdgDbOwner2, FUi->rdgDbOwner3};
    for (int i = 0; i < owners.size(); ++i)
        if (owners.at(i)->isChecked())
            return i + 1;
    return kboOthers;
}

int TKenbaseMngrFrame::RowOwner() const
{
    // Gives 0 when no row is bound.
    return FRow.IsEmpty() ? 0 : FRow.Value(QStringLiteral("FN_KBOWNER")).toInt();
}

qint64 TKenbaseMngrFrame::CurrentId() const
{
    return FRow.IsEmpty() ? 0 : FRow.Value(QStringLiteral("FN_DBSID")).toLongLong();
}

qint64 TKenbaseMngrFrame::ListCurrentId() const
{
    const QModelIndex current = FUi->dbgDBNav->currentIndex();
    // The id is always read from column 0, whichever cell is current.
    return current.isValid() ? current.siblingAtColumn(0).data(IdRole).toLongLong() : 0;
}

bool TKenbaseMngrFrame::Modified() const
{
    // FModified covers only the row's fields; the rich-text editors report their own edits.
    if (FModified)
        return true;
    for (TMiniRVEditor* editor : MiniEditors())
        if (editor->Modified())
            return true;
    return false;
}

QList<TMiniRVEditor*> TKenbaseMngrFrame::MiniEditors() const
{
    QList<TMiniRVEditor*> editors;
    for (TMiniRVEditor* editor : {FBriefEdtr, FRelNoteEdtr})
        if (editor)
            editors << editor;
    return editors;
}

void TKenbaseMngrFrame::LoadList()
{
    // Clearing the model makes no sync load the old row: FRow is cleared below and loaded afresh.
    FList->removeRows(0, FList->rowCount());
    // Makes the next sync read the row again even when the current id is unchanged.
    FReloadRow = true;
    for (const TDynVars& row : KR::LoadRows(Notebase(), Owner())) {
        auto* name = new QStandardItem;
        name->setData(row.Value(QStringLiteral("FN_DBSID")), IdRole);
        name->setData(row.Value(QStringLiteral("FG_DBGUID")).toString(), GuidRole);
        QList<QStandardItem*> items{name};
        for (int c = 1; c < ListColumns; ++c)
            items << new QStandardItem;
        FList->appendRow(items);
        ShowListRow(FList->rowCount() - 1, row);
    }
    if (FList->rowCount() > 0)
        FUi->dbgDBNav->setCurrentIndex(FList->index(0, 0));
    // A list read again shows its row as stored now, not as first read: the
    // user's edits are kept first.
    if (Modified() || FNeedSyncToTkb)
        DataSave();
    // Cleared after the save, so the sync below cannot take the old row for the current one.
    FRow = TDynVars();
    SyncSubyData();
}

void TKenbaseMngrFrame::ShowListRow(int AListRow, const TDynVars& ARow)
{
    const auto value = [&ARow](const char* AField) { return ARow.Value(QString::fromLatin1(AField)); };
    // The language by its name, as the detail's combo lists it.
    const QVariant lcid = value("FN_LCID");
    int language = -1;
    for (int i = 0; i < FUi->cbbMainLang->count() && !IsBlank(lcid); ++i)
        if (FUi->cbbMainLang->itemData(i).toString() == lcid.toString())
            language = i;
    const QVariant released = value("FD_RELDATE");
    const QStringList texts{IsBlank(value("FC_NAME")) ? QString() : value("FC_NAME").toString(),
                            IsBlank(value("FC_AUTHOR")) ? QString() : value("FC_AUTHOR").toString(),
                            language >= 0 ? FUi->cbbMainLang->itemText(language)
                                          : (IsBlank(lcid) ? QString() : lcid.toString()),
                            IsBlank(released) ? QString() : released.toDateTime().toString(QStringLiteral("yyyy-MM-dd")),
                            KR::FullVerName(ARow),
                            IsBlank(value("FG_DBGUID")) ? QString() : value("FG_DBGUID").toString()};
    for (int c = 0; c < ListColumns; ++c)
        FList->item(AListRow, c)->setText(texts.at(c));
}

void TKenbaseMngrFrame::ReloadAndLocate(qint64 AId)
{
    DataSave();
    FRow = TDynVars();
    // With AId 0 the owner is 0, so the list is simply read again under the current filter.
    const int owner = AId ? KR::LoadRow(Notebase(), AId).Value(QStringLiteral("FN_KBOWNER")).toInt() : 0;
    const QList<QRadioButton*> owners{FUi->rdgDbOwner0, FUi->rdgDbOwner1, FUi->rdgDbOwner2, FUi->rdgDbOwner3};
    // A row under another owner checks that owner's radio, whose toggled handler reads the list;
    // otherwise the list is read here directly.
    if (owner >= kboOthers && owner <= kboNotebase && owner != Owner())
        owners.at(owner - 1)->setChecked(true);
    else
        LoadList();
    // The row is looked for only once the list shows the right owner; with no match the current
    // row stays as LoadList set it.
    for (int r = 0; AId && r < FList->rowCount(); ++r)
        if (FList->item(r, 0)->data(IdRole).toLongLong() == AId)
            FUi->dbgDBNav->setCurrentIndex(FList->index(r, 0));
    // The callers read the row at once: no waiting for the list to rest.
    SyncSubyData();
}

void TKenbaseMngrFrame::RequestSync()
{
    FSyncSuby.Need();
}

bool TKenbaseMngrFrame::event(QEvent* AEvent)
{
    if (AEvent->type() == TbwMessage::EventType()) {
        const auto* msg = static_cast<TbwMessage*>(AEvent);
        // Every TbwMessage is taken here; only AM_WakeUp acts, and only when a sync was requested.
        if (msg->MsgId == AM_WakeUp)
            GuardCall([this] {
                if (FSyncSuby.WakeUp())
                    SyncSubyData();
            });
        return true;
    }
    return QWidget::event(AEvent);
}

void TKenbaseMngrFrame::SyncSubyData()
{
    const qint64 id = ListCurrentId();
    // The user's edits are saved, without a question, when the selection
    // moves away.
    if (id != CurrentId() && (Modified() || FNeedSyncToTkb))
        DataSave();
    // Reads the reload flag and clears it in one step, so one list read forces at most one row
    // reload.
    const bool reload = std::exchange(FReloadRow, false);
    if (id != 0) {
        if (id != CurrentId() || reload) {
            // Edits of this same row are kept when the list was read again.
            if (Modified())
                DataSave();
            FRow = KR::LoadRow(Notebase(), id);
            FModified = false;
            FNeedSyncToTkb = false;
            BindDetail();
        }
        // Only the text pages open a document; the other two pages show the controls BindDetail
        // fills.
        switch (FUi->pgcDetail->currentIndex()) {
        case dpBaseInfo:
        case dpAuthInfo:
            break;
        case dpBrief:
            OpenSubyDoc(FBriefEdtr, QStringLiteral("FN_BRIEF"));
            break;
        case dpRelNote:
            OpenSubyDoc(FRelNoteEdtr, QStringLiteral("FN_RELNOTE"));
            break;
        default:
            RaiseUnhandledBranch(QStringLiteral("TKenbaseMngrFrame._SyncSubyData"));
        }
    } else {
        // With no current row everything is cleared and both texts closed, so nothing is left
        // editable.
        FRow = TDynVars();
        FModified = false;
        FNeedSyncToTkb = false;
        BindDetail();
        for (TMiniRVEditor* editor : MiniEditors())
            editor->CloseContent();
    }
    UpdateEditState();
}

void TKenbaseMngrFrame::OpenSubyDoc(TMiniRVEditor* AEditor, const QString& AField)
{
    if (!AEditor)
        return;
    TNotebaseDM* notebase = TNotebaseDM::Instance();
    const QVariant blob = FRow.Value(AField);
    // A stored text opens by its blob id unless the editor already holds it. A text not yet stored
    // opens by an owner string made from the table, row id and field.
    const qint64 blobId = IsBlank(blob) ? 0 : blob.toLongLong();
    if (blobId != 0) {
        if (AEditor->BlobId() != blobId)
            AEditor->OpenContent(notebase, blobId);
        return;
    }
    const QString owner = MakeOwnerStr(QStringLiteral("TB_DBSMRY"), CurrentId(), AField);
    if (AEditor->BlobId() != 0 || AEditor->DocOwner() != owner)
        AEditor->OpenContent2(notebase, owner);
}

void TKenbaseMngrFrame::BindDetail()
{
    FLoading = true;
    const auto text = [this](const char* AField) { return FRow.Value(QString::fromLatin1(AField)); };
    const auto plain = [](const QVariant& AValue) { return IsBlank(AValue) ? QString() : AValue.toString(); };
    FUi->edtName->setText(plain(text("FC_NAME")));
    FUi->edtEnName->setText(plain(text("FC_NAME2")));
    FUi->edtCreateDate->setText(DateText(text("FD_CREATEDATE")));
    FUi->edtVerName->setText(plain(text("FC_VERNAME")));
    FUi->edtBuildNo->setText(plain(text("FN_BUILDNUM")));
    FUi->edtRelDate->setText(DateText(text("FD_RELDATE")));
    // The notebase's own row shows its file name without the folder.
    FUi->edtDBF->setText(RowOwner() == kboNotebase ? QFileInfo(Notebase().FileName()).fileName()
                                                   : plain(text("FC_DBFILE")));
    FUi->edtExtStg->setText(plain(text("FC_EXTSTGDIR")));
    FUi->edtVersion->setText(KR::VersionText(text("FN_VERSION")));
    SelectByKey(FUi->cbbMainLang, text("FN_LCID"));
    // findData gives -1 for an unknown threshold, which leaves the combo empty.
    FUi->cbbThreshod->setCurrentIndex(FUi->cbbThreshod->findData(text("FN_ESTHRESHOD")));
    const QVariant ro = text("FB_READONLY");
    // With no row the combo is emptied; with a row a blank flag shows as "False".
    SelectByKey(FUi->cbbReadonly, FRow.IsEmpty() ? QVariant()
                                                 : QVariant(!IsBlank(ro) && ro.toBool() ? QStringLiteral("True")
                                                                                        : QStringLiteral("False")));
    FUi->edtAuthor->setText(plain(text("FC_AUTHOR")));
    FUi->edtEmail->setText(plain(text("FC_AUTHEMAIL")));
    FUi->edtTele->setText(plain(text("FC_AUTHTELE")));
    FUi->edtIMAcc->setText(plain(text("FC_AUTHIMACC")));
    FUi->edtWebSite->setText(plain(text("FC_AUTHWEBSITE")));
    FUi->edtVendor->setText(plain(text("FC_AUTHCOM")));
    FLoading = false;
}

void TKenbaseMngrFrame::UpdateEditState()
{
    const bool bound = !FRow.IsEmpty();
    const int owner = RowOwner();
    const QVariant ro = FRow.Value(QStringLiteral("FB_READONLY"));
    // Everything is read-only with no row, or when the row's read-only flag is set.
    FTotalReadOnly = !bound || (!IsBlank(ro) && ro.toBool());

    SetEditsLook({FUi->edtName, FUi->edtRelDate}, ro_req2em(FTotalReadOnly, true));
    SetComboLook(FUi->cbbMainLang, ro_req2em(FTotalReadOnly, true));
    SetEditsLook({FUi->edtEnName, FUi->edtVerName}, ro_req2em(FTotalReadOnly, false));
    // The version changes only by its buttons.
    SetEditsLook({FUi->edtVersion}, ro_req2em(FTotalReadOnly, false));
    FUi->edtVersion->setReadOnly(true);
    SetEditsLook({FUi->edtBuildNo, FUi->edtCreateDate, FUi->edtExtStg}, elReadOnly);
    // The notebase keeps its own file.
    SetEditsLook({FUi->edtDBF}, ro_req2em(!bound || owner == kboNotebase, true));
    // The read-only flag and the threshold stay open for a kenbase registered
    // read-only, so the user can switch it back.
    SetComboLook(FUi->cbbReadonly, ro_req2em(!bound || owner == kboPublished || owner == kboNotebase, true));
    // The threshold is fixed only for published rows and for no row.
    SetComboLook(FUi->cbbThreshod, ro_req2em(!bound || owner == kboPublished, true));
    SetEditsLook({FUi->edtAuthor, FUi->edtEmail, FUi->edtTele, FUi->edtIMAcc, FUi->edtWebSite, FUi->edtVendor},
                 elReadOnly);
    for (TMiniRVEditor* editor : MiniEditors())
        editor->SetReadOnly(FTotalReadOnly);

    UpdateSaveState();
    // Statistics are off for published rows and when no row is bound.
    FActStatDB->setEnabled(bound && owner != kboPublished);
    emit DetailChanged();
}

void TKenbaseMngrFrame::FieldChanged(const QString& AField, const QVariant& AValue)
{
    // Changes during BindDetail, or with no row bound, are dropped.
    if (FLoading || FRow.IsEmpty())
        return;
    FRow.SetValue(AField, AValue);
    FModified = true;
    // Only fields the registry marks as kept in the kenbase set the write-back flag; a later
    // DataSave writes them there.
    if (KR::FieldNeedsKbSync(AField))
        FNeedSyncToTkb = true;
    UpdateSaveState();
}

void TKenbaseMngrFrame::ChangeField(const QString& AField, const QVariant& AValue)
{
    // Rebinding shows the new value in every control, since FieldChanged only updates FRow.
    FieldChanged(AField, AValue);
    BindDetail();
}

void TKenbaseMngrFrame::UpdateSaveState()
{
    // Save counts text edits; Cancel counts only field edits, because DataCancel restores only the
    // fields.
    FUi->btnSave->setEnabled(!FRow.IsEmpty() && Modified());
    FUi->btnCancel->setEnabled(!FRow.IsEmpty() && FModified);
}

void TKenbaseMngrFrame::DataCancel()
{
    if (FRow.IsEmpty() || !FModified)
        RaiseBeep();
    // The fields go back to the stored row; the texts keep their edits.
    FRow = KR::LoadRow(Notebase(), CurrentId());
    FModified = false;
    BindDetail();
    UpdateEditState();
}

void TKenbaseMngrFrame::RelDateEdited(const QString& AText)
{
    if (AText.trimmed().isEmpty()) {
        // Clearing the text stores SQL null.
        FieldChanged(QStringLiteral("FD_RELDATE"), SqlNull());
        return;
    }
    // Accepts the full DateFormat text, or else a bare yyyy-MM-dd date taken at midnight.
    QDateTime when = QDateTime::fromString(AText.trimmed(), DateFormat);
    if (!when.isValid())
        when = QDateTime(QDate::fromString(AText.trimmed(), QStringLiteral("yyyy-MM-dd")), QTime(0, 0));
    // A date still being typed changes nothing yet.
    if (when.isValid())
        FieldChanged(QStringLiteral("FD_RELDATE"), when);
}

void TKenbaseMngrFrame::SelectPage(int AIndex)
{
    FUi->pgcDetail->setCurrentIndex(AIndex);
    if (AIndex == dpBrief && !FBriefEdtr)
        FBriefEdtr = MakeMiniEditor(FUi->shtBrief);
    else if (AIndex == dpRelNote && !FRelNoteEdtr)
        FRelNoteEdtr = MakeMiniEditor(FUi->shtRelNote);
    // A sync is requested so that the new page's text opens for the current row.
    RequestSync();
}

TMiniRVEditor* TKenbaseMngrFrame::MakeMiniEditor(QWidget* APage)
{
    auto* editor = new TMiniRVEditor(APage);
    editor->setObjectName(APage == FUi->shtBrief ? QStringLiteral("FBriefEdtr") : QStringLiteral("FRelNoteEdtr"));
    APage->layout()->addWidget(editor);
    // Takes the current read-only state, since UpdateEditState only reaches editors that already
    // exist.
    editor->SetReadOnly(FTotalReadOnly);
    // Typing in the text refreshes Save at once.
    connect(editor->RichViewEdit1(), &QTextEdit::textChanged, this, [this] { UpdateSaveState(); });
    return editor;
}

void TKenbaseMngrFrame::CalcBuildNo()
{
    const int owner = RowOwner();
    // Build numbers are set only on writable rows of other authors or own rows.
    if (FRow.IsEmpty() || FTotalReadOnly || (owner != kboOthers && owner != kboOwn))
        RaiseBeep();
    const qint64 next = KR::NextBuildNo(Notebase(), FRow.Value(QStringLiteral("FG_DBGUID")).toString());
    FieldChanged(QStringLiteral("FN_BUILDNUM"), next);
    // FieldChanged does not rebind, so the edit is updated directly.
    FUi->edtBuildNo->setText(QString::number(next));
}

void TKenbaseMngrFrame::AssignToday()
{
    const int owner = RowOwner();
    if (FRow.IsEmpty() || FTotalReadOnly || (owner != kboOthers && owner != kboOwn))
        RaiseBeep();
    const QDateTime now = QDateTime::currentDateTime();
    FieldChanged(QStringLiteral("FD_RELDATE"), now);
    FUi->edtRelDate->setText(now.toString(DateFormat));
}

void TKenbaseMngrFrame::StepVersion(int ADelta)
{
    if (FRow.IsEmpty() || FTotalReadOnly)
        RaiseBeep();
    const int owner = RowOwner();
    // Other rows keep their version without a beep.
    if (owner != kboOwn && owner != kboNotebase)
        return;
    const QVariant version = FRow.Value(QStringLiteral("FN_VERSION"));
    const qint64 current = IsBlank(version) ? 0 : version.toLongLong();
    // Versions start at v0.00: a step below stops there.
    const qint64 next = std::max<qint64>(current + ADelta, 0);
    // A blank version is written even when the step leaves it at 0, so the row then holds a
    // number.
    if (next != current || IsBlank(version)) {
        FieldChanged(QStringLiteral("FN_VERSION"), next);
        FUi->edtVersion->setText(KR::VersionText(next));
    }
    if (current + ADelta < 0)
        RaiseBeep();
}

void TKenbaseMngrFrame::ReadonlyChosen(int AIndex)
{
    const QVariant current = FRow.Value(QStringLiteral("FB_READONLY"));
    const bool was = !IsBlank(current) && current.toBool();
    // Puts the combo back on the stored value when a choice is refused.
    const auto refuse = [&] {
        SelectByKey(FUi->cbbReadonly, was ? QStringLiteral("True") : QStringLiteral("False"));
    };
    if (FRow.IsEmpty() || !FUi->cbbReadonly->isEnabled()) {
        refuse();
        return;
    }
    const bool chosen = FUi->cbbReadonly->itemData(AIndex).toString() == QLatin1String("True");
    if (chosen == was)
        return;
    if (!AskYesNoMls(QStringLiteral("434\\RestartCfm"))) {
        refuse();
        return;
    }
    // After a yes the flag goes into FRow, and the restart request reaches the main form after 500
    // ms.
    FieldChanged(QStringLiteral("FB_READONLY"), chosen);
    // A kenbase reads its flag when it opens and stays open until the
    // notebase closes, so the choice takes effect by a restart; closing
    // saves this sheet.
    if (QObject* mainForm = AppContext::MainForm())
        PostAppMsgDelayed(mainForm, AM_RestartApp, 0, 0, 500);
}

void TKenbaseMngrFrame::DataSave(bool AWriteBack)
{
    // A row posted without its write-back still owes it to the kenbase.
    if (FRow.IsEmpty() || !(Modified() || (AWriteBack && FNeedSyncToTkb)))
        return;
    bool textsChanged = false;
    // All editors are asked before any saves, so every changed text is detected first.
    for (TMiniRVEditor* editor : MiniEditors())
        textsChanged = editor->Modified() || textsChanged;
    if (textsChanged) {
        // Saved text always needs writing into the kenbase.
        FNeedSyncToTkb = true;
        for (TMiniRVEditor* editor : MiniEditors())
            editor->SaveContent();
        // A new text's blob id is in the registry row now.
        const TDynVars saved = KR::LoadRow(Notebase(), CurrentId());
        for (const QString& field : {QStringLiteral("FN_BRIEF"), QStringLiteral("FN_RELNOTE")})
            FRow.SetValue(field, saved.Value(field));
    }
    if (FModified) {
        KR::PostRow(Notebase(), FRow);
        FModified = false;
        // The file as it was stored, which may read otherwise than typed.
        if (RowOwner() != kboNotebase) {
            FUi->edtDBF->setText(FRow.Value(QStringLiteral("FC_DBFILE")).toString());
            FUi->edtExtStg->setText(FRow.Value(QStringLiteral("FC_EXTSTGDIR")).toString());
        }
    }
    const int owner = RowOwner();
    // Write-back happens only for rows of other authors and own rows, and then the flag is
    // cleared.
    if (AWriteBack && FNeedSyncToTkb && (owner == kboOthers || owner == kboOwn)) {
        KR::SyncToKenbase(*TNotebaseDM::Instance(), FRow);
        FNeedSyncToTkb = false;
    }
    // The list shows the saved values.
    for (int r = 0; r < FList->rowCount(); ++r)
        if (FList->item(r, 0)->data(IdRole).toLongLong() == CurrentId())
            ShowListRow(r, FRow);
    UpdateSaveState();
}

void TKenbaseMngrFrame::DropRow()
{
    // Clears the row without saving, so a following DataSave has nothing to write.
    FRow = TDynVars();
    FModified = false;
    FNeedSyncToTkb = false;
}

void TKenbaseMngrFrame::RefAuthInfo()
{
    // Only a writable own row takes the profile.
    if (FRow.IsEmpty() || FTotalReadOnly || RowOwner() != kboOwn)
        RaiseBeep();
    // The user's author profile is in the notebase's own identity record.
    const TDynVars profile = KR::LoadRow(Notebase(), 1);
    for (const char* field : {"FG_AUTHGUID", "FC_AUTHOR", "FC_AUTHEMAIL", "FC_AUTHTELE", "FC_AUTHIMACC",
                              "FC_AUTHWEBSITE", "FC_AUTHCOM", "FB_AUTHLOCKED"})
        FieldChanged(QString::fromLatin1(field), profile.Value(QString::fromLatin1(field)));
    // The copied profile is shown and saved at once, not left as a pending edit.
    BindDetail();
    DataSave();
}

void TKenbaseMngrFrame::OpenWebSite()
{
    // The site comes from another author's base: only a web address is
    // handed to the desktop.
    const QUrl url(FUi->edtWebSite->text().trimmed(), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https")))
        RaiseBeep();
    ShellOpen(url.toString());
}

// The console -----------------------------------------------------------------------------------

QString TKenbaseMngrFrame::AskKenbaseFile() const
{
    return AskOpenFile("434\\FLT_TKB", TNotebaseDM::Instance()->GetUserDir(udUserData));
}

QString TKenbaseMngrFrame::AskOpenFile(const char* AFilterCode, const QString& ADir) const
{
    const QString filter = Txt(AFilterCode);
    const QString dir = ADir;
    // A set hook replaces the file dialog.
    if (gOpenFileAsker)
        return gOpenFileAsker(filter, dir);
    QString file;
    SelectOpenFile(file, filter, dir);
    return file;
}

void TKenbaseMngrFrame::Upgrade()
{
    const QString file = AskKenbaseFile();
    if (file.isEmpty())
        return;
    // An upgrade replaces the file as a vacuum does.
    WarnAndAbortMls(!KR::IsBaseInUse(*TNotebaseDM::Instance(), file), QStringLiteral("434\\CanNotVacuum"));
    TUpGraderBM::UpgradeDocbase(file);
}

void TKenbaseMngrFrame::Vacuum()
{
    const QString file = AskKenbaseFile();
    if (file.isEmpty())
        return;
    WarnAndAbortMls(!KR::IsBaseInUse(*TNotebaseDM::Instance(), file), QStringLiteral("434\\CanNotVacuum"));
    TDBMaintBM::Vacuum(file);
}

void TKenbaseMngrFrame::StatDB()
{
    if (FRow.IsEmpty() || RowOwner() == kboPublished)
        RaiseBeep();
    // The statistics form gets the row's GUID as text and runs modally.
    TDBStatInfoFormRec rec{FRow.Value(QStringLiteral("FG_DBGUID")).toString()};
    TDBStatInfoForm form(nullptr, &rec);
    form.exec();
}

// Gives the list room for nine rows unless the detail then lacks room for its tabs and four edit
// lines, but the list always gets at least half. For example, total 600, list 250 and detail 200:
// min(250, 400) = 250, then max(250, 300) = 300, so each side gets 300.
void TKenbaseMngrFrame::SizeList()
{
    constexpr int ListRows = 9;
    constexpr int DetailLines = 4;
    QTableView* grid = FUi->dbgDBNav;
    const int total = FUi->splList->height() - FUi->splList->handleWidth();
    if (total <= 0)
        return;
    const int rowHeight = grid->verticalHeader()->defaultSectionSize();
    const int list = grid->horizontalHeader()->sizeHint().height() + ListRows * rowHeight +
                     grid->horizontalScrollBar()->sizeHint().height() + 2 * grid->frameWidth();
    const int detail = FUi->tbsDetail->sizeHint().height() + DetailLines * FUi->edtName->sizeHint().height();
    const int wanted = qMax(qMin(list, total - detail), total / 2);
    FUi->splList->setSizes({wanted, total - wanted});
}

// Dragging a kenbase onto the navigator ---------------------------------------------------------

bool TKenbaseMngrFrame::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    if (AWatched == FUi->splList) {
        if (AEvent->type() == QEvent::Resize && !FListSizedByUser)
            SizeList();
        return QWidget::eventFilter(AWatched, AEvent);
    }
    if (AWatched != FUi->dbgDBNav->viewport())
        return QWidget::eventFilter(AWatched, AEvent);
    switch (AEvent->type()) {
    case QEvent::MouseButtonPress: {
        const auto* press = static_cast<QMouseEvent*>(AEvent);
        const QModelIndex at = FUi->dbgDBNav->indexAt(press->position().toPoint());
        const int owner = Owner();
        // A drag is armed only by a left press on the name column, and only while the owner filter
        // shows rows of other authors or own rows.
        FDragRow = press->button() == Qt::LeftButton && at.isValid() && at.column() == 0 &&
                           (owner == kboOthers || owner == kboOwn)
                       ? at.row()
                       : -1;
        FDragStart = press->position().toPoint();
        break;
    }
    case QEvent::MouseMove: {
        const auto* move = static_cast<QMouseEvent*>(AEvent);
        // For example, 3 pixels right and 2 down gives 5 and starts the drag.
        if (FDragRow >= 0 && (move->position().toPoint() - FDragStart).manhattanLength() >= DragDistance) {
            // The exchange disarms the drag, so one press starts at most one drag.
            const int row = std::exchange(FDragRow, -1);
            GuardCall([this, row] { StartRowDrag(row); });
            // Returning true keeps the move from the view, so it does not also extend a selection.
            return true;
        }
        break;
    }
    case QEvent::MouseButtonRelease:
        FDragRow = -1;
        break;
    default:
        break;
    }
    return QWidget::eventFilter(AWatched, AEvent);
}

void TKenbaseMngrFrame::StartRowDrag(int ARow)
{
    const QStandardItem* item = FList->item(ARow, 0);
    const QString guid = item ? item->data(GuidRole).toString() : QString();
    // A row without a GUID cannot be dragged, and the drag stops silently.
    if (guid.isEmpty())
        Abort();
    // The drag data goes to the hook when one is set; otherwise QDrag takes ownership of it.
    QMimeData* data = KR::MakeDragData(guid, item->text());
    if (gDragRunner) {
        gDragRunner(FUi->dbgDBNav, data);
        return;
    }
    auto* drag = new QDrag(FUi->dbgDBNav);
    drag->setMimeData(data);
    drag->exec(Qt::CopyAction | Qt::LinkAction, Qt::CopyAction);
}

// The frame is made without a parent and handed to the sheet by SetEditor.
TKenbaseMngrES::TKenbaseMngrES(QWidget* AOwner) : TEditorSheet(AOwner), FFrame(new TKenbaseMngrFrame)
{
    SetEditor(FFrame);
}

void RegisterKenbaseMngrSheet()
{
    // Registers the factory that builds this sheet into the given page stack under sheet number
    // 41.
    TOltpEditorFrame::RegisterSheet(41, [](QStackedWidget* APages) { return new TKenbaseMngrES(APages); });
}
