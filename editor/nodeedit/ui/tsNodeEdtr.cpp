/*
 * Implements TKenNodeEditor, the dock form that shows and edits one node of any open base on seven
 * pages: base fields, keyword, digest, custom fields, rating and tags, postil and attachments. It
 * is driven by messages: AM_EditNode saves the shown node, clears the form and LoadNode reads the
 * node's TB_KENNODE row into TRecord, shows it and fills the current page. FMarks holds, per page,
 * the node that page shows, and sub-editors are made on a page's first visit. Field edits collect
 * in TRecord's dirty list and the rating, tags and postil in the notebase's TB_KENUSAGE row;
 * SaveNode writes them together. FLoading is set while controls are filled, so that filling marks
 * nothing as edited.
 */
#include "editor/nodeedit/ui/tsNodeEdtr.h"

#include <QAction>
#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QDockWidget>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabBar>
#include <QToolButton>

#include "common/app/bwAppContext.h"
#include "common/base/bwExc.h"
#include "common/base/bwLogger.h"
#include "common/base/bwMlsText.h"
#include "common/msg/bwAppMsgs.h"
#include "common/msg/bwDelayedMsg.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/ui/mls/bwMlsCtrls.h"
#include "common/ui/pictures/bwPictures.h"
#include "common/ui/util/bwUiUtils.h"
#include "common/util/bwSysStr.h"
#include "editor/framework/ui/tsNodeSubFrame.h"
#include "editor/nodeedit/ui/tsMiniRVEdtr.h"
#include "editor/nodeedit/ui/tsNodeIconFm.h"
#include "store/docbase/tsTxIfNone.h"
#include "store/node/tsKenNode.h"
#include "store/notebase/tsDbIdentity.h"
#include "store/notebase/tsNotebaseDM.h"
#include "ui_tsNodeEdtr.h"

namespace {

// The name this form registers under as a message target, and its object name.
const QString STarget = QStringLiteral("KenNodeEditor");

// The columns the editor may write; anything else named by a message is
// refused before it reaches SQL.
const char* const EditableFields[] = {"FC_TITLE", "FN_ICONINDEX", "FN_NODETYPE", "FC_AUTHOR", "FC_SOURCE", "FC_REMARK"};

// Returns the list's own spelling, so "fc_title" becomes "FC_TITLE" and TRecord keys stay uniform;
// a name not in the list fails Verify.
QString EditableField(const QString& AName)
{
    for (const char* field : EditableFields)
        if (AName.compare(QLatin1String(field), Qt::CaseInsensitive) == 0)
            return QLatin1String(field);
    Verify(false, QStringLiteral("Field can't be edited here: %s"), {AName});
    return QString();
}

// The order of the node query's columns; position i of the returned row is stored under column i.
const char* const NodeColumns[] = {"FN_NODEID",    "FC_TITLE",  "FN_DIGEST",    "FN_NODETYPE", "FN_ICONINDEX",
                                   "FN_KEYWORD",   "FC_AUTHOR", "FC_SOURCE",    "FG_REFDBGUID", "FN_REFNODEID",
                                   "FC_REMARK",    "FD_CREATION", "FD_UPDATION"};

// The icons of the node types in the type list.
int TypeIconIndex(int AType)
{
    // The two tables pair by position, so type 17 gives icon 69; a type not listed is used as its
    // own icon index.
    static const int types[] = {1, 2, 3, 10, 17, 18, 19, 21, 23, 24, 25};
    static const int icons[] = {1, 2, 3, 4, 69, 71, 35, 5, 9, 28, 27};
    for (int i = 0; i < int(std::size(types)); ++i)
        if (types[i] == AType)
            return icons[i];
    return AType;
}

qint64 IntOf(const QVariant& AValue)
{
    // A missing or SQL-null value reads as 0, which callers take as "no blob" or "no rating".
    return (!AValue.isValid() || SqlIsNull(AValue)) ? 0 : AValue.toLongLong();
}

QString TimeText(const QVariant& AValue)
{
    const QDateTime time = AValue.toDateTime();
    // An invalid time shows as an empty text.
    return time.isValid() ? time.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) : QString();
}

QString NoAccel(const QString& AText)
{
    QString text = AText;
    // Removes '&' accelerator marks from a translated caption before it is used as a label.
    return text.remove(QLatin1Char('&'));
}

QUuid GuidOf(const QVariant& AValue)
{
    // A value already holding a QUuid is used directly; any other is parsed from text, such as the
    // braced upper-case form CurDBIDText gives.
    return AValue.canConvert<QUuid>() && AValue.userType() == QMetaType::QUuid ? AValue.toUuid()
                                                                               : QUuid::fromString(AValue.toString());
}

// Shared hooks, swapped with SetTagDialog and SetFolderAnchorDialog; while empty, CustTag skips
// the dialog and FldrAnchCfg beeps.
TKenNodeEditor::TTagDialog gTagDialog;
TKenNodeEditor::TFolderAnchorDialog gFolderAnchorDialog;

} // namespace

// The node row as read, and the columns changed since.
struct TKenNodeEditor::TRecord {
    // Set only once the node's row was read; IsCurrentNode, SaveNode, SetField and EditDone
    // require it.
    bool Open = false;
    QVariantMap Values;
    // Changed columns, each listed once in the order first changed; PostRecord writes and empties
    // it.
    QStringList Dirty;
    // The text shown for a link node's target instead of its source.
    QString TargetDesc;

    QVariant Value(const char* AField) const { return Values.value(QLatin1String(AField)); }
    qint64 Int(const char* AField) const { return IntOf(Value(AField)); }
};

TKenNodeEditor::TTagDialog TKenNodeEditor::SetTagDialog(TTagDialog ADialog)
{
    // Returns the previous hook so a caller can restore it.
    return std::exchange(gTagDialog, std::move(ADialog));
}

TKenNodeEditor::TFolderAnchorDialog TKenNodeEditor::SetFolderAnchorDialog(TFolderAnchorDialog ADialog)
{
    return std::exchange(gFolderAnchorDialog, std::move(ADialog));
}

TKenNodeEditor::TKenNodeEditor(QWidget* AOwner, void* P2, void* P3)
    : TQuarnForm(AOwner, P2, P3), ui(std::make_unique<Ui::TKenNodeEditor>()), FRecord(std::make_unique<TRecord>())
{
    // The designer controls must exist before anything below touches ui.
    ui->setupUi(this);
    // Translated here: as a part of the dock it is no window, which the
    // control translation alone would leave untouched.
    setWindowTitle(MlsText(windowTitle()));
    // A tool window that lives inside the main window's dock.
    setWindowFlags(Qt::Widget);
    setObjectName(STarget);

    // The tab bar, drawn at the bottom, only selects pages; the pages themselves are the stacked
    // pgcDetail.
    FTabs = new QTabBar(this);
    FTabs->setObjectName(QStringLiteral("tbsDetail"));
    FTabs->setShape(QTabBar::RoundedSouth);
    FTabs->setExpanding(false);
    FTabs->setDrawBase(false);
    // Caption and hint keys per page, in the order of the pg constants and of pgcDetail's pages;
    // the tab bar is handed to TransCtrls below with them.
    const char* const tabs[pgCount][2] = {{"422\\Base", "422\\Base2"},         {"422\\Keyword", "422\\Keyword2"},
                                         {"422\\Digest", "422\\Digest2"},     {"422\\CustFld", "422\\CustFld2"},
                                         {"422\\Value", "422\\Value2"},       {"422\\Postil", "422\\Postil2"},
                                         {"422\\Attachment", "422\\Attachment2"}};
    for (int i = 0; i < pgCount; ++i) {
        FTabs->addTab(QLatin1String(tabs[i][0]));
        FTabs->setTabToolTip(i, QLatin1String(tabs[i][1]));
    }
    ui->layMain->addWidget(FTabs);

    // The button id is the stored rating: 0 to 5, where 0 is the empty choice written as NULL.
    FRating = new QButtonGroup(this);
    const QList<QRadioButton*> radios = {ui->rbValue0, ui->rbValue1, ui->rbValue2,
                                         ui->rbValue3, ui->rbValue4, ui->rbValue5};
    for (int i = 0; i < radios.size(); ++i)
        FRating->addButton(radios[i], i);
    ui->rbValue0->setToolTip(QStringLiteral("422\\Empty"));
    ui->rbValue0->setChecked(true);
    ui->edtTag->setPlaceholderText(MlsText(QStringLiteral("422\\TagHint")));
    ui->btnIcon->setToolTip(QStringLiteral("422\\imgFN_ICONID"));

    // Every label joins the controls TransCtrls receives.
    QList<QObject*> controls{this, FTabs, ui->grpValue, ui->grpTag, ui->btnIcon, ui->rbValue0};
    for (QLabel* label : findChildren<QLabel*>())
        controls << label;
    TransCtrls(controls);
    // The icon button's accessible name is its tooltip as TransCtrls left it.
    ui->btnIcon->setAccessibleName(ui->btnIcon->toolTip());

    BuildActions();
    FillNodeTypes();

    connect(FTabs, &QTabBar::currentChanged, this, [this](int APage) { GuardCall([&] { TabSelected(APage); }); });
    // Rating and tag changes by the user mark the usage data for saving; changes made while
    // loading do not.
    connect(FRating, &QButtonGroup::idClicked, this, [this](int) {
        if (!FLoading)
            FUDM_Part1 = true;
    });
    connect(ui->edtTag, &QLineEdit::textEdited, this, [this] {
        if (!FLoading)
            FUDM_Part1 = true;
    });
    // Each line edit reports its column to EditDone when editing finishes.
    auto onDone = [this](QLineEdit* AEdit, const char* AField) {
        connect(AEdit, &QLineEdit::editingFinished, this,
                [this, AEdit, AField] { GuardCall([&] { EditDone(QLatin1String(AField), AEdit->text()); }); });
    };
    ui->edtTitle->setMaxLength(NodeTitleMaxLen);
    onDone(ui->edtTitle, "FC_TITLE");
    onDone(ui->edtAuthor, "FC_AUTHOR");
    onDone(ui->edtRemark, "FC_REMARK");
    onDone(ui->edtPointer, "FC_SOURCE");
    connect(ui->cbxNodeType, &QComboBox::activated, this,
            [this](int AIndex) { GuardCall([&] { NodeTypePicked(AIndex); }); });
    // The buttons only trigger the actions, so button, shortcut and enabled state share one
    // command.
    NameButtonByAction(ui->btnCustTag, Action(QStringLiteral("actCustTag")));
    NameButtonByAction(ui->btnFldrAnchCfg, Action(QStringLiteral("actFldrAnchCfg")));
    connect(ui->btnIcon, &QToolButton::clicked, this, [this] { Action(QStringLiteral("actChgImg"))->trigger(); });
    connect(ui->btnCustTag, &QToolButton::clicked, this, [this] { Action(QStringLiteral("actCustTag"))->trigger(); });
    connect(ui->btnFldrAnchCfg, &QToolButton::clicked, this,
            [this] { Action(QStringLiteral("actFldrAnchCfg"))->trigger(); });

    // The form starts empty, then registers so messages sent to STarget reach it.
    ClearNode();
    RegisterMsgTarget(STarget, this);
}

TKenNodeEditor::~TKenNodeEditor()
{
    QObject* registered = nullptr;
    // Unregisters only while the registration still names this form, so another form registered
    // under the same name keeps it.
    if (FindMsgTarget(STarget, &registered) && registered == this)
        UnregisterMsgTarget(STarget);
}

// Builds the form's commands as widget actions with WidgetWithChildrenShortcut, so their keys work
// while focus is anywhere in the form.
void TKenNodeEditor::BuildActions()
{
    struct TDef {
        const char* Name;
        const char* Caption;
        const char* Hint;
        QKeySequence Key;
        std::function<void()> Work;
    };
    const TDef defs[] = {
        {"actChgImg", "422\\actChgImg", "422\\imgFN_ICONID", {}, [this] { ChangeIcon(); }},
        {"actCustTag", "422\\MaintTag", "0\\tsTagMaintFm", {}, [this] { CustTag(); }},
        {"actPriorNode", "", "422\\actPriorNode", QKeySequence(Qt::SHIFT | Qt::Key_F11), [this] { GotoNeighbor(1); }},
        {"actNextNode", "", "422\\actNextNode", QKeySequence(Qt::Key_F11), [this] { GotoNeighbor(2); }},
        {"actToSearchSheet", "", "", QKeySequence(Qt::CTRL | Qt::Key_F),
         [] {
             if (QObject* main = AppContext::MainForm())
                 SendMsgToObject(main, AM_ShowSearch, 0, 0, true);
         }},
        {"actFldrAnchCfg", "", "422\\FldrAnchCfg", {}, [this] { FldrAnchCfg(); }},
    };
    for (const TDef& def : defs) {
        auto* action = new QAction(MlsText(QLatin1String(def.Caption)), this);
        action->setObjectName(QLatin1String(def.Name));
        if (def.Hint[0])
            action->setToolTip(MlsText(QLatin1String(def.Hint)));
        action->setShortcut(def.Key);
        action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
        addAction(action);
        // Each command runs inside GuardCall.
        connect(action, &QAction::triggered, this, [work = def.Work] { GuardCall(work); });
    }
}

QAction* TKenNodeEditor::Action(const QString& AName) const
{
    for (QAction* action : actions())
        if (action->objectName() == AName)
            return action;
    // Gives nullptr for an unknown name.
    return nullptr;
}

void TKenNodeEditor::FillNodeTypes()
{
    TNotebaseDM* nb = Notebase();
    // The node types come from the notebase's common resource database, else the application's;
    // with neither the list stays empty.
    TSQLDatabase* comRes = nb && nb->ComResDB() ? nb->ComResDB() : AppContext::ComResDB();
    if (!comRes)
        return;
    TSQLDataBaseHelper::IterData(
        *comRes,
        QStringLiteral("select FN_BCVAL, FC_CODE_TEXT from VW_BIZCODETEXT  where FN_BCCVAL = 5 and FN_BCVAL>0 and "
                       "FN_BCVAL<30 order by FN_BCVAL"),
        [this](TSQLRequest& R, bool&) {
            const int type = int(R.ColumnInt64(0));
            // The item data holds the type value, which findData looks up in ShowRecord and
            // NodeTypePicked.
            ui->cbxNodeType->addItem(Pictures::Node(TypeIconIndex(type)), R.ColumnText(1), type);
        });
}

TNotebaseDM* TKenNodeEditor::Notebase() const
{
    return qobject_cast<TNotebaseDM*>(AppContext::NotebaseDM());
}

TDocbaseDM* TKenNodeEditor::CurDocbase() const
{
    return FDocbase.data();
}

TSQLDatabase* TKenNodeEditor::CurDatabase() const
{
    return FDocbase ? FDocbase->Docbase() : nullptr;
}

QString TKenNodeEditor::CurDBIDText() const
{
    // The base's id as upper-case text with braces, the form passed for TB_KENUSAGE lookups and
    // messages.
    return FCurNode.Base.toString(QUuid::WithBraces).toUpper();
}

bool TKenNodeEditor::IsCurrentNode(const QUuid& ADBGID, qint32 ANodeId) const
{
    // Requires a loaded, open record and a match of both base and id.
    return FNodeLoaded && FRecord->Open && FCurNode == TNodeKey{ADBGID, ANodeId};
}

void TKenNodeEditor::SendEditNode(const QUuid& ADBGID, qint32 ANodeId, int ANavId, bool ADoPost)
{
    TGenMessage msg;
    msg.Init(AM_EditNode, {QStringLiteral("DBGID"), QStringLiteral("NodeId"), QStringLiteral("NavId")},
             {ADBGID, ANodeId, ANavId});
    // ADoPost chooses between posting the message and sending it at once.
    msg.GmToTarget(this, ADoPost);
}

// Showing, loading and saving ---------------------------------------------------------

void TKenNodeEditor::ClearNode()
{
    // FLoading covers the clearing so cleared controls flag no edits.
    FLoading = true;
    FCurNode = {};
    FCurNavId = 0;
    FNodeLoaded = false;
    FDocbase = nullptr;
    FRecord = std::make_unique<TRecord>();
    // Every page mark is reset, so each page is read again for the next node.
    for (TNodeKey& mark : FMarks)
        mark = {};
    // Existing sub-editors are closed, not destroyed, and are reused by later nodes.
    for (TMiniRVEditor* editor : {FKeywordEdtr, FDigestEdtr, FPostilEdtr})
        if (editor)
            editor->CloseContent();
    for (TNodeSubFrame* frame : {FUserFldFrame, FAttFrame})
        if (frame)
            frame->CloseContent();
    for (QLineEdit* edit : {ui->edtTitle, ui->edtPointer, ui->edtAuthor, ui->edtRemark, ui->edtCreation,
                            ui->edtUpdation, ui->edtTag})
        edit->clear();
    ui->cbxNodeType->setCurrentIndex(-1);
    ui->btnIcon->setIcon(QIcon());
    SetRadioIndex(FRating, 0);
    FUDM_Part1 = false;
    FUsageReadOnly = false;
    // Runs on the fresh record, whose missing node type reads as 0.
    SetReadOnly(false);
    FLoading = false;
}

void TKenNodeEditor::LoadNode(const QUuid& ADBGID, qint32 ANodeId, int ANavId)
{
    FCurNode = {ADBGID, ANodeId};
    FCurNavId = ANavId;
    // Kept as the mark each page records once it shows this node.
    const TNodeKey mark = FCurNode;
    try {
        // The node's row is read only when the base page does not already show this node.
        if (FMarks[pgBase] != mark) {
            TNotebaseDM* nb = Notebase();
            Verify(nb, QStringLiteral("No notebase is open"));
            FDocbase = nb->PrepDocbase(ADBGID);
            QStringList columns;
            for (const char* column : NodeColumns)
                columns << QLatin1String(column);
            // The column list fills %s in the SQL text and the node id is bound as a parameter;
            // the row comes back as a list in column order.
            const QVariant row = TSQLDataBaseHelper::QueryValue(
                *FDocbase->Docbase(), QStringLiteral("select %s from TB_KENNODE where FN_NODEID=?"),
                {columns.join(QLatin1Char(','))}, {ANodeId}, false);
            // A node id with no row raises "NoSuchNode" with that id.
            VerifyMls(row.isValid(), QStringLiteral("403\\NoSuchNode"), {ANodeId});
            const QVariantList values = row.toList();
            FRecord = std::make_unique<TRecord>();
            for (int i = 0; i < columns.size() && i < values.size(); ++i)
                FRecord->Values.insert(columns[i], values[i]);
            FRecord->Open = true;
            FNodeLoaded = true;
            // For a link node a failure to open the target base is logged as a warning and the
            // target shows as an invalid link; loading continues.
            if (TDocbaseDM::IsLinkNode(int(FRecord->Int("FN_NODETYPE")))) {
                TDocbaseDM* target = nullptr;
                try {
                    target = nb->PrepDocbase(GuidOf(FRecord->Value("FG_REFDBGUID")));
                } catch (const std::exception& e) {
                    if (auto* log = logger())
                        log->LogExc(e, "Link target base", {}, llWarning);
                }
                FRecord->TargetDesc =
                    target ? target->GetTargetDesc(GuidOf(FRecord->Value("FG_REFDBGUID")) == ADBGID,
                                                   qint32(FRecord->Int("FN_REFNODEID")), 255)
                           : MlsText(QStringLiteral("422\\InvalidLink"));
            }
            ShowRecord();
            FMarks[pgBase] = mark;
        }
        // Also set on the path that skipped reading the row.
        FNodeLoaded = true;
        // The node's own data is locked in a base the user may only read, and
        // for the bin, the temporary room and whatever lies in the bin; the
        // user's usage data only for what lies in the notebase's bin.
        const bool inBin = ANodeId == RecycleBinNodeId || FDocbase->IsChildOf(ANodeId, RecycleBinNodeId);
        const bool readOnly =
            !FDocbase->CheckPriv(kpFullCtrl, false) || inBin || ANodeId == TempRoomNodeId;
        FUsageReadOnly = FDocbase->IsNotebase() && FDocbase->IsChildOf(ANodeId, RecycleBinNodeId);
        // The page is loaded before SetReadOnly, so a sub-editor made for it also gets this node's
        // read-only state.
        LoadPage(CurrentPage());
        SetReadOnly(readOnly);
    } catch (...) {
        ClearNode();
        throw;
    }
}

void TKenNodeEditor::ShowRecord()
{
    FLoading = true;
    const TRecord& rec = *FRecord;
    const int type = int(rec.Int("FN_NODETYPE"));
    const bool link = TDocbaseDM::IsLinkNode(type);
    ui->edtTitle->setText(rec.Value("FC_TITLE").toString());
    // A type missing from the list gives index -1 and shows no selection.
    ui->cbxNodeType->setCurrentIndex(ui->cbxNodeType->findData(type));
    ui->btnIcon->setIcon(Pictures::Node(int(rec.Int("FN_ICONINDEX"))));
    // Link nodes show the target description under a different label, in the same field as a
    // source.
    ui->lblPointer->setText(NoAccel(MlsText(link ? QStringLiteral("422\\TargetDesc") : QStringLiteral("4\\FC_SOURCE"))));
    ui->edtPointer->setText(link ? rec.TargetDesc : rec.Value("FC_SOURCE").toString());
    ui->edtAuthor->setText(rec.Value("FC_AUTHOR").toString());
    ui->edtRemark->setText(rec.Value("FC_REMARK").toString());
    ui->edtCreation->setText(TimeText(rec.Value("FD_CREATION")));
    ui->edtUpdation->setText(TimeText(rec.Value("FD_UPDATION")));
    FLoading = false;
}

void TKenNodeEditor::LoadPage(int APage)
{
    // Nothing is read before a node is loaded or for a page that already shows this node.
    if (!FNodeLoaded || FMarks[APage] == FCurNode)
        return;
    EnsureSubEditor(APage);
    const qint32 id = FCurNode.NodeId;
    switch (APage) {
    case pgBase:
        return;
    case pgKeyword:
    case pgDigest: {
        const char* column = APage == pgKeyword ? "FN_KEYWORD" : "FN_DIGEST";
        TMiniRVEditor* editor = APage == pgKeyword ? FKeywordEdtr : FDigestEdtr;
        // A stored blob is opened by id; without one, the editor binds to the owner string of this
        // node's column, so its first save stores the new blob's id in that column.
        const qint64 blob = FRecord->Int(column);
        if (blob != 0)
            editor->OpenContent(FDocbase, blob);
        else
            editor->OpenContent2(FDocbase, MakeOwnerStr(QStringLiteral("TB_KENNODE"), id, QLatin1String(column)));
        break;
    }
    // A frame that Make could not build is skipped, but the page is still marked.
    case pgCustFld:
        if (FUserFldFrame)
            FUserFldFrame->OpenNode(FDocbase, id);
        break;
    case pgAttach:
        if (FAttFrame)
            FAttFrame->OpenNode(FDocbase, id);
        break;
    case pgValue:
    case pgPostil:
        // Usage pages set their own marks, and only when a usage row exists, so a node without one
        // is looked up again on the next visit.
        LoadUsage(APage);
        return;
    default:
        RaiseUnhandledBranch(QStringLiteral("TKenNodeEditor.LoadPage"));
    }
    FMarks[APage] = FCurNode;
}

void TKenNodeEditor::LoadUsage(int APage)
{
    // Usage data is kept in the notebase, keyed by the base's id text and the node id; without a
    // row the page stays as cleared.
    TNotebaseDM* nb = Notebase();
    if (!nb || !nb->Docbase())
        return;
    const QVariant row = TSQLDataBaseHelper::QueryValue(
        *nb->Docbase(),
        QStringLiteral("select n.FN_VALUE,n.FC_KENTAG,n.FN_POSTIL  from TB_KENUSAGE n  where n.FG_DBGUID=? and "
                       "n.FN_NODEID=? "),
        {}, {CurDBIDText(), FCurNode.NodeId}, false);
    if (!row.isValid())
        return;
    const QVariantList values = row.toList();
    if (APage == pgValue) {
        FLoading = true;
        // A NULL rating reads as 0 and checks the empty button.
        SetRadioIndex(FRating, int(IntOf(values.value(0))));
        bool unknown = false;
        // Tag ids become names; unknown reports an id that has no tag.
        ui->edtTag->setText(TSQLDataBaseHelper::TagIdsToNames(*nb->Docbase(), values.value(1).toString(), &unknown));
        FLoading = false;
        // A tag that is gone leaves the list; the cleaned list is written back.
        if (unknown)
            FUDM_Part1 = true;
        FMarks[pgValue] = FCurNode;
    } else {
        // With no postil blob the editor is left closed; SaveUsageData binds it to the usage row
        // when text is first saved.
        const qint64 postil = IntOf(values.value(2));
        if (postil != 0)
            FPostilEdtr->OpenContent(nb, postil);
        FMarks[pgPostil] = FCurNode;
    }
}

void TKenNodeEditor::SaveNode()
{
    // Without an open record or a base there is nothing to save.
    if (!FRecord->Open || !FDocbase)
        return;
    // Everything below is written under one transaction; Commit is reached only when every part
    // succeeded.
    TTxIfNone tx(*FDocbase->Docbase());
    try {
        // Editors never bound to a base are skipped.
        for (TMiniRVEditor* editor : {FKeywordEdtr, FDigestEdtr})
            if (editor && editor->OwnerDBDM())
                editor->SaveContent();
        for (TNodeSubFrame* frame : {FUserFldFrame, FAttFrame})
            if (frame && !frame->SaveContent())
                throw EAbort();
        SaveUsageData();
        PostRecord();
        tx.Commit();
        // The usage flag is cleared only after a successful commit.
        FUDM_Part1 = false;
        ShowStoredUpdation();
    } catch (const std::exception& e) {
        if (auto* log = logger())
            log->LogExc(e, "Node Id: %d", {FCurNode.NodeId}, llError);
        throw;
    }
}

void TKenNodeEditor::ShowStoredUpdation()
{
    // The base stamps the update time on every write to the node's row (the
    // title, a field, a new keyword's id), so the time read with the node is
    // stale once anything was saved.
    const QVariant stored = TSQLDataBaseHelper::QueryValue(
        *FDocbase->Docbase(), QStringLiteral("select FD_UPDATION from TB_KENNODE where FN_NODEID=?"), {},
        {FCurNode.NodeId});
    // The field is redrawn only when the stored time differs from the one shown.
    if (!stored.isValid() || stored == FRecord->Value("FD_UPDATION"))
        return;
    FRecord->Values.insert(QStringLiteral("FD_UPDATION"), stored);
    ui->edtUpdation->setText(TimeText(stored));
}

void TKenNodeEditor::SaveUsageData()
{
    // Runs when the rating or tags were flagged or the postil text changed.
    const bool postil = FPostilEdtr && FPostilEdtr->Modified();
    if (!FUDM_Part1 && !postil)
        return;
    TNotebaseDM* nb = Notebase();
    Verify(nb && nb->Docbase(), QStringLiteral("No notebase is open"));
    TSQLDatabase& db = *nb->Docbase();
    // Remembers that usage rows may have been made, so closing the notebase deletes rows left
    // empty.
    FMayProduceGarbage = true;
    // The usage row id for this node, which the updates and the postil owner need.
    const qint64 usageId = nb->PrepKenUsage(CurDBIDText(), FCurNode.NodeId);
    if (FUDM_Part1) {
        const int rating = FRating->checkedId();
        const QString update = QStringLiteral("update TB_KENUSAGE set %s=? where FN_USAGEID=?");
        // Rating 0 is stored as NULL, so a row emptied of rating, tags and postil matches the
        // cleanup in CloseNoteBase.
        TSQLDataBaseHelper::ExecSql(db, update, {QStringLiteral("FN_VALUE")},
                                    {rating > 0 ? QVariant(rating) : SqlNull(), usageId});
        TSQLDataBaseHelper::ExecSql(db, update, {QStringLiteral("FC_KENTAG")},
                                    {TSQLDataBaseHelper::TagNamesToIds(db, ui->edtTag->text(), true), usageId});
    }
    if (postil) {
        // A postil with a blob rewrites it; a new one is owned by the usage row's FN_POSTIL
        // column.
        if (FPostilEdtr->BlobId() != 0)
            FPostilEdtr->SaveContent();
        else
            FPostilEdtr->SaveContent(nb, MakeOwnerStr(QStringLiteral("TB_KENUSAGE"), usageId, QStringLiteral("FN_POSTIL")));
    }
}

void TKenNodeEditor::SetField(const QString& AFieldName, const QVariant& AValue)
{
    Verify(FRecord->Open, QStringLiteral("datNode is not open"));
    // Only columns of EditableFields may be recorded.
    const QString field = EditableField(AFieldName);
    FRecord->Values.insert(field, AValue);
    if (!FRecord->Dirty.contains(field))
        FRecord->Dirty << field;
}

void TKenNodeEditor::PostRecord()
{
    if (!FRecord->Open || FRecord->Dirty.isEmpty())
        return;
    // One UPDATE per changed column; the column name is checked again before it goes into the SQL
    // text, and the list is emptied only after all succeeded.
    TSQLDatabase& db = *FDocbase->Docbase();
    for (const QString& field : std::as_const(FRecord->Dirty))
        TSQLDataBaseHelper::ExecSql(db, QStringLiteral("update TB_KENNODE set %s=? where FN_NODEID=?"),
                                    {EditableField(field)}, {FRecord->Values.value(field), FCurNode.NodeId});
    FRecord->Dirty.clear();
}

void TKenNodeEditor::FieldChanged(const QString& AFieldName, const QVariant& ANewValue)
{
    // The change is saved at once, then the main window is told with AM_FieldChanged after a 500
    // delay.
    SendMsgToObject(this, AM_SaveContent, 0, 0, true);
    if (QObject* main = AppContext::MainForm())
        PostGenMsgDelayed(main, AM_FieldChanged,
                          {QStringLiteral("DBGID"), QStringLiteral("NodeId"), QStringLiteral("FieldName"),
                           QStringLiteral("NewValue"), QStringLiteral("Sender")},
                          {CurDBIDText(), FCurNode.NodeId, AFieldName, ANewValue, QStringLiteral("NodeEdtr")}, 500);
}

void TKenNodeEditor::EditDone(const QString& AFieldName, const QString& AText)
{
    // Ignored while loading, with no record or when read-only.
    if (FLoading || !FRecord->Open || FReadOnly)
        return;
    // A link node's source field shows the target description and is never written.
    if (AFieldName == QLatin1String("FC_SOURCE") && TDocbaseDM::IsLinkNode(int(FRecord->Int("FN_NODETYPE"))))
        return;
    // Leaving a field unchanged writes nothing.
    if (FRecord->Values.value(AFieldName).toString() == AText)
        return;
    SetField(AFieldName, AText);
    // Title and remark show in the tree and the tabs; author and source
    // are saved with the node.
    if (AFieldName == QLatin1String("FC_TITLE") || AFieldName == QLatin1String("FC_REMARK"))
        FieldChanged(AFieldName, AText);
}

void TKenNodeEditor::SetReadOnly(bool AValue)
{
    FReadOnly = AValue;
    // Folder and file shortcuts keep their title read-only and link nodes their pointer; the type
    // list is enabled only for document types 1 to 10.
    const int type = int(FRecord->Int("FN_NODETYPE"));
    ui->edtTitle->setReadOnly(AValue || type == ntFolderShortCut || type == ntFileShortCut);
    const bool link = TDocbaseDM::IsLinkNode(type);
    ui->edtPointer->setReadOnly(AValue || link);
    ui->edtAuthor->setReadOnly(AValue);
    ui->edtRemark->setReadOnly(AValue);
    ui->cbxNodeType->setEnabled(!AValue && IsDocNodeType(type));
    ui->btnIcon->setEnabled(!AValue);
    Action(QStringLiteral("actChgImg"))->setEnabled(!AValue);
    for (TMiniRVEditor* editor : {FKeywordEdtr, FDigestEdtr})
        if (editor)
            editor->SetReadOnly(AValue);
    for (TNodeSubFrame* frame : {FUserFldFrame, FAttFrame})
        if (frame)
            frame->SetReadOnly(AValue);
    // Rating, tags and postil follow FUsageReadOnly, not AValue.
    for (QAbstractButton* button : FRating->buttons())
        button->setEnabled(!FUsageReadOnly);
    ui->edtTag->setReadOnly(FUsageReadOnly);
    if (FPostilEdtr)
        FPostilEdtr->SetReadOnly(FUsageReadOnly);
}

bool TKenNodeEditor::CloseNoteBase()
{
    // Saves and clears first; the cleanup then deletes every usage row without rating, tags or
    // postil, but only when this form wrote usage data since the last cleanup.
    SaveNode();
    ClearNode();
    if (FMayProduceGarbage) {
        TNotebaseDM* nb = Notebase();
        if (nb && nb->Docbase())
            TSQLDataBaseHelper::ExecSql(*nb->Docbase(),
                                        QStringLiteral("delete from TB_KENUSAGE where FN_VALUE is null  and (FC_KENTAG is "
                                                       "null or length(FC_KENTAG)=0)   and  FN_POSTIL is null"));
        FMayProduceGarbage = false;
    }
    return true;
}

// Pages ------------------------------------------------------------------------------

int TKenNodeEditor::CurrentPage() const
{
    // The page shown is taken from pgcDetail, not from the tab bar.
    return ui->pgcDetail->currentIndex();
}

void TKenNodeEditor::SelectPage(int APage)
{
    // Selecting the tab already current emits no change signal, so TabSelected is called directly.
    if (FTabs->currentIndex() == APage)
        TabSelected(APage);
    else
        FTabs->setCurrentIndex(APage);
}

void TKenNodeEditor::EnsureSubEditor(int APage)
{
    // Each sub-editor is made once, on its page's first visit, and added to that page's layout.
    QWidget* page = ui->pgcDetail->widget(APage);
    auto makeMini = [&](TMiniRVEditor*& AEditor, const char* AName, bool AReadOnly) {
        if (AEditor)
            return;
        AEditor = new TMiniRVEditor(page);
        AEditor->setObjectName(QLatin1String(AName));
        page->layout()->addWidget(AEditor);
        AEditor->SetReadOnly(AReadOnly);
    };
    auto makeFrame = [&](TNodeSubFrame*& AFrame, TNodeSubFrameKind AKind, const char* AName) {
        if (AFrame)
            return false;
        AFrame = TNodeSubFrame::Make(AKind, page);
        // Make may give no frame, leaving the page empty; the lambda returns true only for a frame
        // made now.
        if (!AFrame)
            return false;
        AFrame->setObjectName(QLatin1String(AName));
        page->layout()->addWidget(AFrame);
        AFrame->SetReadOnly(FReadOnly);
        return true;
    };
    switch (APage) {
    case pgKeyword:
        makeMini(FKeywordEdtr, "KeywordEdtr", FReadOnly);
        break;
    case pgDigest:
        makeMini(FDigestEdtr, "DigestEdtr", FReadOnly);
        break;
    case pgPostil:
        // The postil belongs to usage data and takes the usage read-only state.
        makeMini(FPostilEdtr, "PostilEdtr", FUsageReadOnly);
        break;
    case pgCustFld:
        makeFrame(FUserFldFrame, nsfUserFields, "UserFldFrame");
        break;
    case pgAttach:
        // A newly made attachment frame is sent AM_RehookDropTarget after a 500 delay.
        if (makeFrame(FAttFrame, nsfAttachments, "AttachFrame"))
            PostAppMsgDelayed(FAttFrame, AM_RehookDropTarget, 0, 0, 500);
        break;
    default:
        break;
    }
}

void TKenNodeEditor::FocusPage(int APage)
{
    QWidget* page = ui->pgcDetail->widget(APage);
    // Focus already inside the page stays where it is.
    if (ContainsFocus(page))
        return;
    switch (APage) {
    case pgBase:
        SafeSetFocus(ui->edtTitle);
        break;
    case pgValue:
        // Focuses the checked rating, or the empty choice when none is checked.
        SafeSetFocus(FRating->checkedButton() ? FRating->checkedButton() : ui->rbValue0);
        break;
    case pgKeyword:
        FKeywordEdtr->SetFocus();
        break;
    case pgDigest:
        FDigestEdtr->SetFocus();
        break;
    case pgPostil:
        FPostilEdtr->SetFocus();
        break;
    default:
        FocusInto(page);
    }
}

void TKenNodeEditor::TabSelected(int APage)
{
    // A page outside 0..pgCount-1 raises.
    if (APage < 0 || APage >= pgCount)
        RaiseUnhandledBranch(QStringLiteral("tbsDetailTabSelected"));
    ui->pgcDetail->setCurrentIndex(APage);
    EnsureSubEditor(APage);
    FocusPage(APage);
    // The page's content comes with a reload of the node, after its save.
    if (APage != pgBase && FNodeLoaded)
        SendEditNode(FCurNode.Base, FCurNode.NodeId, FCurNavId, true);
}

bool TKenNodeEditor::IsShortCut(QKeyEvent* AKey)
{
    // Alt plus a letter selects a page in the order of the pg constants: B, K, D, C, V, P, A.
    if (AKey->modifiers() == Qt::AltModifier) {
        static const int keys[pgCount] = {Qt::Key_B, Qt::Key_K, Qt::Key_D, Qt::Key_C, Qt::Key_V, Qt::Key_P, Qt::Key_A};
        for (int i = 0; i < pgCount; ++i)
            if (AKey->key() == keys[i]) {
                SelectPage(i);
                return true;
            }
    }
    // Otherwise the current page's sub-editor may take the key; a page without one takes none.
    switch (CurrentPage()) {
    case pgKeyword:
        return FKeywordEdtr && FKeywordEdtr->IsShortCut(AKey);
    case pgDigest:
        return FDigestEdtr && FDigestEdtr->IsShortCut(AKey);
    case pgPostil:
        return FPostilEdtr && FPostilEdtr->IsShortCut(AKey);
    case pgCustFld:
        return FUserFldFrame && FUserFldFrame->IsShortCut(AKey);
    case pgAttach:
        return FAttFrame && FAttFrame->IsShortCut(AKey);
    default:
        return false;
    }
}

// Commands -----------------------------------------------------------------------------

void TKenNodeEditor::SetNodeIcon(int AIconIndex)
{
    SetField(QStringLiteral("FN_ICONINDEX"), AIconIndex);
    ui->btnIcon->setIcon(Pictures::Node(AIconIndex));
    // FieldChanged saves the new icon and tells the main window.
    FieldChanged(QStringLiteral("FN_ICONINDEX"), AIconIndex);
}

void TKenNodeEditor::ChangeIcon()
{
    // Without a node a warning is shown and the command aborts; a read-only node silently ignores
    // it.
    WarnAndAbortMls(FNodeLoaded, QStringLiteral("422\\SelNodeFirst"));
    if (FReadOnly)
        return;
    int index = int(FRecord->Int("FN_ICONINDEX"));
    // The dialog edits index in place; only mrOk applies it.
    if (RunModal(new TNodeIconForm(this, &index)) == mrOk)
        SetNodeIcon(index);
}

void TKenNodeEditor::NodeTypePicked(int AIndex)
{
    if (!FRecord->Open)
        return;
    const int oldType = int(FRecord->Int("FN_NODETYPE"));
    const int newType = ui->cbxNodeType->itemData(AIndex).toInt();
    bool shown = false;
    bool hasBody = false;
    // The checks run only for a real change on a writable node; a content tab showing the node
    // answers the main window's query with 0.
    if (!FReadOnly && newType != oldType) {
        // A content tab that shows the node answers 0.
        if (QObject* main = AppContext::MainForm()) {
            TGenMessage query;
            // The node id alone names a node of any open base: the base
            // goes along so only a tab of this very node answers.
            query.Init(AM_NodeOpenQuery,
                       {QStringLiteral("Node"), QStringLiteral("NodeId"), QStringLiteral("IncDes"), QStringLiteral("DBGID")},
                       {VarFromPointer(nullptr), FCurNode.NodeId, false, DbGuidText(FCurNode.Base)});
            shown = query.GmToTarget(main, false) == 0;
        }
        // The body is looked up only when no tab shows the node.
        hasBody = !shown && FDocbase->GetBodyBlobId(FCurNode.NodeId) != 0;
    }
    const TTypeChange answer = CheckTypeChange(FReadOnly, oldType, newType, shown, hasBody);
    // Example: type 1 to type 2, no tab, no body gives tcAccept. Any other answer puts the list
    // back on the old type and, except for tcIgnore, warns.
    if (answer != tcAccept) {
        const QString picked = ui->cbxNodeType->itemText(AIndex);
        ui->cbxNodeType->setCurrentIndex(ui->cbxNodeType->findData(oldType));
        if (answer == tcHasBody)
            ShowWarningMls(QStringLiteral("422\\HasBody"));
        else if (answer == tcInvalidType)
            ShowWarningMls(QStringLiteral("422\\InvalidType"), {picked});
        return;
    }
    // Only an icon still at the old type's default follows the new type; a chosen icon is kept.
    if (FRecord->Int("FN_ICONINDEX") == DefaultNodeIconIndex(oldType))
        SendGenMsg(this, AM_SetNodeIcon, {QStringLiteral("IconIndex")}, {DefaultNodeIconIndex(newType)}, true);
    SetField(QStringLiteral("FN_NODETYPE"), newType);
    FieldChanged(QStringLiteral("FN_NODETYPE"), newType);
}

void TKenNodeEditor::CustTag()
{
    WarnAndAbortMls(FNodeLoaded, QStringLiteral("422\\SelNodeFirst"));
    const QString list = ui->edtTag->text();
    std::optional<QString> chosen;
    if (gTagDialog)
        chosen = gTagDialog(this, list);
    // A chosen list is used only when the tag field is writable.
    if (chosen && !ui->edtTag->isReadOnly()) {
        ui->edtTag->setText(*chosen);
        FUDM_Part1 = true;
        return;
    }
    TNotebaseDM* nb = Notebase();
    if (!nb || !nb->Docbase())
        return;
    bool unknown = false;
    // Otherwise the current names are checked; if any has no tag, the field is rewritten from the
    // known ids, dropping it, and flagged when writable.
    const QString ids = TSQLDataBaseHelper::TagNamesToIds(*nb->Docbase(), list, false, &unknown);
    if (unknown) {
        ui->edtTag->setText(TSQLDataBaseHelper::TagIdsToNames(*nb->Docbase(), ids));
        if (!ui->edtTag->isReadOnly())
            FUDM_Part1 = true;
    }
}

void TKenNodeEditor::FldrAnchCfg()
{
    // Beeps unless a writable folder anchor node is loaded and a dialog hook is set.
    if (!FNodeLoaded || FReadOnly || FRecord->Int("FN_NODETYPE") != ntFolderAnch || !gFolderAnchorDialog) {
        Beep();
        return;
    }
    // After a confirmed dialog the navigator reloads its focused node, if it is registered.
    if (gFolderAnchorDialog(this, FDocbase, FCurNode.NodeId) && FindMsgTarget(QStringLiteral("DocNavFrame")))
        SendMsgToName(QStringLiteral("DocNavFrame"), AM_ReloadFocusedNode, 0, true, 0);
}

void TKenNodeEditor::GotoNeighbor(int ADirection)
{
    // A node reached from the search frame (nav id 2) moves within the search results; any other
    // within the document navigator.
    const QString target = FCurNavId == 2 ? QStringLiteral("SearchFrame") : QStringLiteral("DocNavFrame");
    if (FindMsgTarget(target))
        SendMsgToName(target, AM_GotoNeighborNode, 0, true, ADirection);
}

// Messages -------------------------------------------------------------------------------

void TKenNodeEditor::WndProc(TbwMessage& AMsg)
{
    switch (AMsg.MsgId) {
    case AM_EditNode:
        ProcEditNode(AMsg);
        break;
    case AM_FieldChanged:
        ProcFieldChanged(AMsg);
        break;
    case AM_NodeRelocated:
        ProcNodeRelocated(AMsg);
        break;
    case AM_ExtTextTo:
        ProcExtTextTo(AMsg);
        break;
    case AM_AddTextToEdit:
        ProcAddTextToEdit(AMsg);
        break;
    case AM_SaveContent:
        SaveNode();
        break;
    case AM_UserFieldCfgChanged:
        ProcUserFieldCfgChanged();
        break;
    case AM_SetNodeIcon:
        SetNodeIcon(AMsg.Param(QStringLiteral("IconIndex")).toInt());
        break;
    case AM_NotebaseClosing:
        CloseNoteBase();
        // Result 1 answers the closing notebase.
        AMsg.Result = 1;
        break;
    default:
        TQuarnForm::WndProc(AMsg);
    }
}

void TKenNodeEditor::ProcEditNode(TbwMessage& AMsg)
{
    const QUuid base = GuidOf(AMsg.Param(QStringLiteral("DBGID")));
    const qint32 id = AMsg.Param(QStringLiteral("NodeId")).toInt();
    const int navId = AMsg.Param(QStringLiteral("NavId")).toInt();
    // The shown node is saved even when the message names none.
    SaveNode();
    // Id 0 keeps the current node shown.
    if (id == 0)
        return;
    ClearNode();
    LoadNode(base, id, navId);
}

void TKenNodeEditor::ProcFieldChanged(TbwMessage& AMsg)
{
    const QUuid base = GuidOf(AMsg.Param(QStringLiteral("DBGID")));
    const qint32 id = AMsg.Param(QStringLiteral("NodeId")).toInt();
    // A change to another node first loads that node with an immediate AM_EditNode, so the value
    // goes to the right row.
    if (!IsCurrentNode(base, id))
        SendEditNode(base, id, 1, false);
    SetField(AMsg.Param(QStringLiteral("FieldName")).toString(), AMsg.Param(QStringLiteral("NewValue")));
    PostRecord();
    // The write stamps a new update time, read back before the record is redrawn.
    ShowStoredUpdation();
    ShowRecord();
}

void TKenNodeEditor::ProcNodeRelocated(TbwMessage& AMsg)
{
    // Only a move of the node shown matters.
    if (!IsCurrentNode(GuidOf(AMsg.Param(QStringLiteral("OldDBGID"))), AMsg.Param(QStringLiteral("OldNodeId")).toInt()))
        return;
    const QUuid newBase = GuidOf(AMsg.Param(QStringLiteral("NewDBGID")));
    const qint32 newId = AMsg.Param(QStringLiteral("NewNodeId")).toInt();
    TNotebaseDM* nb = Notebase();
    Verify(nb, QStringLiteral("No notebase is open"));
    TDocbaseDM* dm = nb->PrepDocbase(newBase);
    const QVariant row = TSQLDataBaseHelper::QueryValue(
        *dm->Docbase(), QStringLiteral("select FN_KEYWORD,FN_DIGEST from TB_KENNODE where FN_NODEID=%d"), {newId}, {},
        false);
    Verify(row.isValid(), QStringLiteral("Get suby blob of Node(Nodeid=%d) fail!"), {newId});
    const QVariantList blobs = row.toList();
    // The record follows the node, so a save before the next reload writes
    // the row where the node now lives.
    const TNodeKey oldKey = FCurNode;
    FDocbase = dm;
    FCurNode = {newBase, newId};
    FRecord->Values.insert(QStringLiteral("FN_NODEID"), newId);
    FRecord->Values.insert(QStringLiteral("FN_KEYWORD"), blobs.value(0));
    FRecord->Values.insert(QStringLiteral("FN_DIGEST"), blobs.value(1));
    const TNodeKey newKey = FCurNode;
    // Pages that showed the old node now count as showing the new one, so none reloads.
    for (TNodeKey& mark : FMarks)
        if (mark == oldKey)
            mark = newKey;
    // Editors bound to a base are rebound: one with a blob takes the new row's blob id, one never
    // saved the owner string of the new row's column.
    if (FKeywordEdtr && FKeywordEdtr->OwnerDBDM())
        FKeywordEdtr->SetDocOwner(dm, IntOf(blobs.value(0)),
                                  MakeOwnerStr(QStringLiteral("TB_KENNODE"), newId, QStringLiteral("FN_KEYWORD")));
    if (FDigestEdtr && FDigestEdtr->OwnerDBDM())
        FDigestEdtr->SetDocOwner(dm, IntOf(blobs.value(1)),
                                 MakeOwnerStr(QStringLiteral("TB_KENNODE"), newId, QStringLiteral("FN_DIGEST")));
    for (TNodeSubFrame* frame : {FUserFldFrame, FAttFrame})
        if (frame)
            frame->SetNodeOwner(dm, newId);
}

void TKenNodeEditor::ProcExtTextTo(TbwMessage& AMsg)
{
    auto* dm = qobject_cast<TDocbaseDM*>(VarToObject(AMsg.Param(QStringLiteral("DocbaseDM"))));
    const qint32 id = AMsg.Param(QStringLiteral("NodeId")).toInt();
    // Text is accepted only for the node shown.
    Verify(dm && IsCurrentNode(dm->DBGuid(), id), QStringLiteral("Node DOES NOT match"));
    const QString where = AMsg.Param(QStringLiteral("Where")).toString();
    const QString text = AMsg.Param(QStringLiteral("Text")).toString();
    struct TEditTarget {
        const char* Where;
        QLineEdit* Edit;
        const char* Field;
    };
    const TEditTarget edits[] = {{"Title", ui->edtTitle, "FC_TITLE"},
                                 {"Source", ui->edtPointer, "FC_SOURCE"},
                                 {"Auth", ui->edtAuthor, "FC_AUTHOR"},
                                 {"Remark", ui->edtRemark, "FC_REMARK"}};
    for (const TEditTarget& target : edits)
        if (where == QLatin1String(target.Where)) {
            if (target.Edit->isReadOnly()) {
                Beep();
                return;
            }
            // Set as if typed, then saved through EditDone.
            target.Edit->setText(text);
            EditDone(QLatin1String(target.Field), text);
            return;
        }
    struct TPageTarget {
        const char* Where;
        int Page;
    };
    const TPageTarget pages[] = {{"Keyword", pgKeyword}, {"Digest", pgDigest}, {"Tag", pgValue}, {"Postil", pgPostil}};
    for (const TPageTarget& target : pages)
        if (where == QLatin1String(target.Where)) {
            // The page's editor must exist first, so the text follows in AM_AddTextToEdit after a
            // 50 delay.
            SelectPage(target.Page);
            PostGenMsgDelayed(this, AM_AddTextToEdit, {QStringLiteral("Text"), QStringLiteral("Editor")},
                              {text, where}, 50);
            return;
        }
    // An unknown target raises.
    RaiseUnhandledBranch(QStringLiteral("TKenNodeEditor.ProcAM_ExtTextTo"));
}

void TKenNodeEditor::ProcAddTextToEdit(TbwMessage& AMsg)
{
    const QString editor = AMsg.Param(QStringLiteral("Editor")).toString();
    const QString text = AMsg.Param(QStringLiteral("Text")).toString();
    // A rich page whose editor does not exist falls through to the checks below and raises.
    TMiniRVEditor* mini = editor == QLatin1String("Keyword") ? FKeywordEdtr
                          : editor == QLatin1String("Digest") ? FDigestEdtr
                          : editor == QLatin1String("Postil") ? FPostilEdtr
                                                              : nullptr;
    if (mini) {
        if (mini->ReadOnly())
            Beep();
        else
            mini->AppendParagraph(text);
        return;
    }
    // Apart from the three rich pages only "Tag" is handled.
    if (editor != QLatin1String("Tag"))
        RaiseUnhandledBranch(QStringLiteral("ProcAM_AddTextToEdit"));
    if (ui->edtTag->isReadOnly()) {
        Beep();
        return;
    }
    const QString list = AddTagToList(ui->edtTag->text(), text);
    // The field is written and flagged only when the list changed: "a;b" plus "B" stays as it is.
    if (list != ui->edtTag->text()) {
        ui->edtTag->setText(list);
        FUDM_Part1 = true;
    }
}

void TKenNodeEditor::ProcUserFieldCfgChanged()
{
    if (!FUserFldFrame)
        return;
    // The custom-field frame is saved and closed and its mark cleared, so it refills under the new
    // configuration.
    FUserFldFrame->SaveContent();
    FUserFldFrame->CloseContent();
    FMarks[pgCustFld] = {};
    // A reload is requested only while that page is shown.
    if (CurrentPage() == pgCustFld && FNodeLoaded)
        SendEditNode(FCurNode.Base, FCurNode.NodeId, FCurNavId, true);
}

void TKenNodeEditor::closeEvent(QCloseEvent* AEvent)
{
    // Closing only hides; the main window hides a docked editor's dock.
    AEvent->ignore();
    hide();
    // The dock is looked for two levels up; the main window is told only for a docked, not
    // floating, editor and not while the application shuts down.
    auto* dock = qobject_cast<QDockWidget*>(parentWidget() ? parentWidget()->parentWidget() : nullptr);
    if (dock && !dock->isFloating() && !QCoreApplication::closingDown())
        if (QObject* main = AppContext::MainForm())
            SendMsgToObject(main, AM_HideNodeEdtr, 0, 0, true);
}
