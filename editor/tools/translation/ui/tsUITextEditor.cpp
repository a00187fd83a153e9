#include "editor/tools/translation/ui/tsUITextEditor.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QJsonArray>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSaveFile>
#include <QStackedWidget>
#include <QTableView>
#include <QThread>

#include "common/app/bwAppContext.h"
#include "common/base/bwExc.h"
#include "common/base/bwMlsText.h"
#include "common/json/bwJsonWriter.h"
#include "common/mls/bwMls.h"
#include "common/memtable/bwDbComm.h"
#include "common/memtable/bwMemTable.h"
#include "common/memtable/bwMemTableModel.h"
#include "common/memtable/bwSQLiteMemTable.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/sqlite/bwSQLiteDb.h"
#include "common/ui/grid/bwGridFilterRow.h"
#include "common/ui/grid/bwGridUtils.h"
#include "common/ui/mls/bwAction.h"
#include "common/ui/mls/bwMlsCtrls.h"
#include "common/ui/progress/bwProgDlg.h"
#include "common/ui/util/bwSysUi.h"
#include "editor/attach/ui/tsGridCursor.h"
#include "editor/framework/ui/tsOltpEditorFrame.h"
#include "ui_tsUITextEditor.h"

namespace {

enum TTextCol : int { tcInfoId, tcTxtCode, tcFrText, tcFrRemark, tcToText, tcRemark, tcModified };

// Only the target text and remark are edited; the source columns are shown.
class TUITextModel : public TMemTableModel {
public:
    using TMemTableModel::TMemTableModel;
    Qt::ItemFlags flags(const QModelIndex& AIndex) const override
    {
        Qt::ItemFlags f = TMemTableModel::flags(AIndex);
        if (AIndex.column() != tcToText && AIndex.column() != tcRemark)
            f &= ~Qt::ItemIsEditable;
        return f;
    }
};

// Parameters instead of formatted ids; the statement is otherwise the
// tool's own.
const char* const SLoadTexts =
    "select bl.FN_INFOID FN_INFOID, bl.FN_PINFOID||'\\'||bl.FC_NAME FC_TXTCODE,  fl.FC_TEXT FC_FRTEXT, "
    "fl.FC_REMARK FC_FRREMARK,   tl.FC_TEXT FC_TOTEXT,tl.FC_REMARK FC_REMARK,0 FN_MODIFIED from  VW_ALLTEXT bl  "
    "left join (select  FN_INFOID, FC_TEXT,FC_REMARK from TB_UITEXT where FN_LCID=?1) fl  using(FN_INFOID) "
    "left join (select  FN_INFOID, FC_TEXT,FC_REMARK from TB_UITEXT where FN_LCID=?2) tl  using(FN_INFOID) "
    "where bl.FN_LCID=2052 and bl.FN_TEXTID is not null";

// The largest translation file read: the whole catalogue is far smaller.
constexpr qint64 MaxTranslationFile = 32 * 1024 * 1024;
// The longest text or remark an import takes, in UTF-8 bytes.
constexpr qint64 MaxImportedText = 64 * 1024;
// Rows of a translation file read between two looks at the progress dialog.
constexpr qsizetype ImportProgressRows = 1024;

// The longest the window waits between two looks at its events while a
// translation file is read or the texts are saved.
constexpr int ServeEventsMs = 50;
// A save shorter than this shows no progress window.
constexpr int SaveProgressAfterMs = 300;

bool ProgressShown()
{
    const TbwProgressDialog* dlg = TbwProgressDialog::Dialog();
    return dlg && dlg->isVisible();
}

// Gives the keyboard back to where the person left it: the progress window
// takes the activation while it shows, and a frame disabled meanwhile drops
// its focus.
class TKeepFocus {
public:
    TKeepFocus() : FFocus(QApplication::focusWidget()) {}
    ~TKeepFocus()
    {
        QWidget* focus = FFocus.data();
        if (!focus || !focus->isVisible() || !focus->isEnabled())
            return;
        if (!focus->window()->isActiveWindow())
            focus->activateWindow();
        focus->setFocus(Qt::OtherFocusReason);
    }
    TKeepFocus(const TKeepFocus&) = delete;
    TKeepFocus& operator=(const TKeepFocus&) = delete;

private:
    QPointer<QWidget> FFocus;
};

// The grid's share of the height below the language group, in per cent,
// until the user moves the splitter.
constexpr int GridShare = 72;

bool TooLongText(const QString& AText)
{
    // A UTF-16 unit takes one to three bytes in UTF-8.
    return AText.size() > MaxImportedText / 3 && AText.toUtf8().size() > MaxImportedText;
}

TUITextEditor::TFileNameHook& FileNameHook()
{
    static TUITextEditor::TFileNameHook hook;
    return hook;
}

QString Text(const QVariant& AValue)
{
    return (!AValue.isValid() || SqlIsNull(AValue)) ? QString() : AValue.toString();
}

int ComboLcid(const QComboBox* ACombo)
{
    return ACombo->currentIndex() < 0 ? 0 : ACombo->currentData().toInt();
}

}  // namespace

TUITextEditor::TFileNameHook TUITextEditor::SetFileNameHook(TFileNameHook AHook)
{
    return std::exchange(FileNameHook(), std::move(AHook));
}

TUITextEditor::TUITextEditor(QWidget* AParent) : QWidget(AParent), FUi(new Ui::TUITextEditor)
{
    FUi->setupUi(this);
    QList<QObject*> captioned = {FUi->gpbSelLang, FUi->pgcMain};
    for (QLabel* label : findChildren<QLabel*>())
        captioned.append(label);
    TransCtrls(captioned);
    FillLanguageList(FUi->cbbSrcLang, ComRes());
    FillLanguageList(FUi->cbbDestLang, ComRes());
    FUi->cbbSrcLang->setCurrentIndex(-1);
    FUi->cbbDestLang->setCurrentIndex(-1);

    FTable = std::make_unique<TMemTableEh>();
    FModel = new TUITextModel(FTable.get(), this);
    QTableView* grid = FUi->grdUIText;
    grid->setModel(FModel);
    grid->verticalHeader()->hide();
    grid->horizontalHeader()->setStretchLastSection(true);
    KeepColumnsHidden(grid, {tcInfoId, tcModified});
    FollowTableCursor(this, grid, FModel, [this] {
        ShowCurrentRow();
        UpdateActions();
    });
    // A click on a column title sorts by it (again: the other way round); the
    // filter row above the grid narrows the rows shown.
    QHeaderView* header = grid->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(-1, Qt::AscendingOrder);
    connect(header, &QHeaderView::sortIndicatorChanged, this, [this] { GuardCall([this] { ApplySort(); }); });
    FUi->layGrid->insertWidget(0, new TbwGridFilterRow(grid, FUi->pnlGrid));
    // The four boxes below would claim their full size hints and leave the
    // grid a few rows: the grid takes most of the height and every gain of
    // the window, the boxes a few lines each until the user drags the bar.
    FUi->splText->setStretchFactor(0, 1);
    FUi->splText->setStretchFactor(1, 0);
    FUi->splText->setSizes({GridShare, 100 - GridShare});

    const auto add = [this](const char* AName, const char* ACaption, QAbstractButton* AButton,
                            std::function<void()> AWork) {
        FActions.append(AddButtonAction(this, AName, ACaption, AButton, std::move(AWork)));
    };
    add("actDataSave", "401\\actDataSave", FUi->btnDataSave, [this] { SaveData(); });
    add("actDataCancel", "401\\actDataCancel", FUi->btnDataCancel, [this] {
        FTable->Cancel();
        ShowCurrentRow();
    });
    add("actExport", "401\\actExport", FUi->btnExport, [this] { Export(); });
    add("actLoadTextFrFile", "401\\actImport", FUi->btnImport, [this] { Import(); });
    add("actLoadUserInfo", "434\\RefAuthInfo", FUi->btnLoadUserInfo, [this] { LoadUserInfo(); });
    // The ">" buttons keep their picture-like caption; the text is the hint.
    add("actCopyText", "427\\actCopyText", FUi->btnCopyText, [this] { CopySource("FC_FRTEXT", "FC_TOTEXT"); });
    add("actCopyRemark", "427\\actCopyRemark", FUi->btnCopyRemark,
        [this] { CopySource("FC_FRREMARK", "FC_REMARK"); });
    for (QAbstractButton* button : {static_cast<QAbstractButton*>(FUi->btnCopyText),
                                    static_cast<QAbstractButton*>(FUi->btnCopyRemark)}) {
        button->setToolTip(StripAccel(button->text()));
        button->setAccessibleName(button->toolTip());
        button->setText(QStringLiteral(">"));
    }

    connect(FUi->cbbSrcLang, &QComboBox::currentIndexChanged, this, [this] { GuardCall([this] { SourceChanged(); }); });
    connect(FUi->cbbDestLang, &QComboBox::currentIndexChanged, this, [this] { GuardCall([this] { TargetChanged(); }); });
    connect(FUi->memToText, &QPlainTextEdit::textChanged, this,
            [this] { GuardCall([this] { TargetEdited("FC_TOTEXT", FUi->memToText->toPlainText()); }); });
    connect(FUi->memToRemark, &QPlainTextEdit::textChanged, this,
            [this] { GuardCall([this] { TargetEdited("FC_REMARK", FUi->memToRemark->toPlainText()); }); });
    for (QLineEdit* edit : {FUi->edtAuthor, FUi->edtAuthEmail, FUi->edtAuthWeb}) {
        connect(edit, &QLineEdit::textEdited, this, [this] {
            FAuthModified = true;
            UpdateActions();
        });
    }
    connect(FUi->edtAuthRemark, &QPlainTextEdit::textChanged, this, [this] {
        if (FFillingAuth)
            return;
        FAuthModified = true;
        UpdateActions();
    });
    // A post marks the row for the next save: the generation after the last one.
    connect(FTable.get(), &TMemTableEh::BeforePost, this, [this] {
        FTable->SetFieldValue(tcModified, FSavedModif + 1);
    });
    connect(FTable.get(), &TMemTableEh::AfterPost, this, [this] {
        FTextModified = true;
        UpdateActions();
    });
    connect(FTable.get(), &TMemTableEh::StateChanged, this, [this] { UpdateActions(); });
    CloseTexts();
}

TUITextEditor::~TUITextEditor()
{
    // A parse left by a cancel reads only its file and never calls back
    // here: waiting for it cannot lock.
    if (FParser)
        FParser->wait();
    FUi->grdUIText->setModel(nullptr);
    delete FModel;
}

TSQLDatabase& TUITextEditor::ComRes() const
{
    TSQLDatabase* db = AppContext::ComResDB();
    Verify(db != nullptr, QStringLiteral("Verify Failed!"));
    return *db;
}

QAction* TUITextEditor::Action(const QString& AName) const
{
    for (QAction* action : FActions)
        if (action->objectName() == AName)
            return action;
    return nullptr;
}

bool TUITextEditor::Modified() const
{
    return FTable->IsEditing() || FTextModified || FAuthModified;
}

void TUITextEditor::FocusLanguages()
{
    FUi->cbbSrcLang->setFocus();
}

QString TUITextEditor::LanguageName(qint64 ALcid) const
{
    const int index = FUi->cbbDestLang->findData(QString::number(ALcid));
    return index >= 0 ? FUi->cbbDestLang->itemText(index) : MlsText(QStringLiteral("401\\Unknown"));
}

void TUITextEditor::SourceChanged()
{
    // Nothing is shown until a target is chosen again.
    FUi->cbbDestLang->setCurrentIndex(-1);
}

void TUITextEditor::TargetChanged()
{
    if (FTable->Active()) {
        ConfirmPost(*FTable, false);
        SaveData();
        CloseTexts();
    }
    const int from = ComboLcid(FUi->cbbSrcLang);
    const int to = ComboLcid(FUi->cbbDestLang);
    if (from == 0 || to == 0)
        return;
    VerifyMls(from != to, QStringLiteral("427\\SameLcid"));
    LoadTexts(from, to);
    LoadAuthInfo();
}

void TUITextEditor::LoadTexts(int AFromLcid, int AToLcid)
{
    FTable->DisableControls();
    const auto enable = qScopeGuard([this] { FTable->EnableControls(); });
    TSQLDataBaseHelper::QueryToMemTable(ComRes(), *FTable, QString::fromUtf8(SLoadTexts), false,
                                        {AFromLcid, AToLcid});
    const QStringList captions = {QString(), StripAccel(MlsText(QStringLiteral("427\\TEXTCODE"))),
                                  FUi->cbbSrcLang->currentText(),
                                  StripAccel(MlsText(QStringLiteral("427\\FC_FRREMARK"))),
                                  FUi->cbbDestLang->currentText(),
                                  StripAccel(MlsText(QStringLiteral("401\\FC_REMARK"))), QString()};
    for (int i = 0; i < FTable->FieldCount() && i < captions.size(); ++i)
        FTable->FieldDef(i).DisplayLabel = captions[i];
    ApplySort();
    FToLcid = AToLcid;
    FSavedModif = 0;
    FTextModified = false;
    FTable->First();
    ShowCurrentRow();
    UpdateActions();
}

void TUITextEditor::ApplySort()
{
    if (!FTable->Active())
        return;
    const QHeaderView* header = FUi->grdUIText->horizontalHeader();
    const int column = header->sortIndicatorSection();
    if (column < 0 || column >= FTable->FieldCount())
        return;
    const bool desc = header->sortIndicatorOrder() == Qt::DescendingOrder;
    FTable->SetSortOrder(FTable->Field(column).Name + (desc ? QStringLiteral(" DESC") : QString()));
}

void TUITextEditor::LoadAuthInfo()
{
    const QVariant row = TSQLDataBaseHelper::QueryValue(
        ComRes(), QStringLiteral("select FC_AUTHOR, FC_AUTHMAIL, FC_AUTHWEB, FC_REMARK from TB_TRANSLATION where FN_LCID=?"),
        {}, {FToLcid}, false);
    const QVariantList values = row.toList();
    FFillingAuth = true;
    FUi->edtAuthor->setText(Text(values.value(0)));
    FUi->edtAuthEmail->setText(Text(values.value(1)));
    FUi->edtAuthWeb->setText(Text(values.value(2)));
    FUi->edtAuthRemark->setPlainText(Text(values.value(3)));
    FFillingAuth = false;
    FAuthModified = false;
    UpdateActions();
}

void TUITextEditor::CloseTexts()
{
    FTable->Close();
    FTextModified = false;
    ShowCurrentRow();
    UpdateActions();
}

void TUITextEditor::ShowCurrentRow()
{
    // While the user types below the grid, the row's edit state follows the
    // edits, not the other way round.
    if (FTypingTarget)
        return;
    const bool has = FTable->Active() && FTable->HasCurrent();
    FShowingRow = true;
    const auto done = qScopeGuard([this] { FShowingRow = false; });
    const auto show = [&](QPlainTextEdit* AEdit, const char* AField) {
        const QString text = has ? Text(FTable->FieldValue(QString::fromLatin1(AField))) : QString();
        if (AEdit->toPlainText() != text)
            AEdit->setPlainText(text);
    };
    show(FUi->memFrText, "FC_FRTEXT");
    show(FUi->memFrRemark, "FC_FRREMARK");
    show(FUi->memToText, "FC_TOTEXT");
    show(FUi->memToRemark, "FC_REMARK");
    FUi->memToText->setReadOnly(!has);
    FUi->memToRemark->setReadOnly(!has);
}

void TUITextEditor::TargetEdited(const char* AField, const QString& AText)
{
    if (FShowingRow || !FTable->Active() || !FTable->HasCurrent())
        return;
    if (Text(FTable->FieldValue(QString::fromLatin1(AField))) == AText)
        return;
    FTypingTarget = true;
    const auto typed = qScopeGuard([this] { FTypingTarget = false; });
    FTable->Edit();
    FTable->SetFieldValue(QString::fromLatin1(AField), AText);
    UpdateActions();
}

void TUITextEditor::CopySource(const char* AFromField, const char* AToField)
{
    if (!FTable->Active() || !FTable->HasCurrent())
        return;
    const QString text = Text(FTable->FieldValue(QString::fromLatin1(AFromField)));
    if (text.isEmpty())
        return;
    FTable->Edit();
    FTable->SetFieldValue(QString::fromLatin1(AToField), text);
    ShowCurrentRow();
}

void TUITextEditor::SaveData()
{
    if (FTable->Active())
        ConfirmPost(*FTable, false);
    TSQLDatabase& db = ComRes();
    if (FTextModified) {
        FSaving = true;
        const auto notSaving = qScopeGuard([this] { FSaving = false; });
        // Each statement commits on its own: a long list takes seconds, and
        // the window shows how far it got. No Cancel: a save stopped halfway
        // would leave the base between two states of the list.
        const TKeepFocus keepFocus;
        int toSave = 0;
        for (int i = 0; i < FTable->RecordCount(); ++i)
            if (FTable->Rec(i)->Values.value(tcModified).toInt() > FSavedModif)
                ++toSave;
        TbwProgressDialog::ShowDialogEx(StripAccel(MlsText(QStringLiteral("401\\actDataSave"))),
                                        bwFormat(MlsText(QStringLiteral("427\\SaveProg")), {0, toSave}),
                                        SaveProgressAfterMs, false, QPixmap(), false, 0, toSave + 1, 0, false);
        // Nothing to click on it: the keyboard stays with the window worked in.
        TbwProgressDialog::Dialog()->setAttribute(Qt::WA_ShowWithoutActivating);
        const auto ended = qScopeGuard([] { TbwProgressDialog::CloseDialog(); });
        int saved = 0;
        QElapsedTimer sinceEvents;
        sinceEvents.start();
        IterDataSet(*FTable, idfFromFirst | idfKeepPosition | idfDisableControls, [&](TMemTableEh& ATable, bool&) {
            if (ATable.FieldValue(tcModified).toInt() <= FSavedModif)
                return;
            const bool hidden = !ProgressShown();
            TbwProgressDialog::StepProgressMls(QStringLiteral("427\\SaveProg"), {++saved, toSave}, 1);
            // The window repaints; input waits, so nothing changes the list meanwhile.
            if ((hidden && ProgressShown()) || sinceEvents.elapsed() >= ServeEventsMs) {
                QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
                sinceEvents.restart();
            }
            const QVariant infoId = ATable.FieldValue(tcInfoId);
            const QVariant text = ATable.FieldValue(tcToText);
            const QVariant remark = ATable.FieldValue(tcRemark);
            if (TSQLDataBaseHelper::Exists(
                    db, QStringLiteral("select 1  where exists(select  1 from TB_UITEXT  where FN_LCID= ? and  FN_INFOID=? )"),
                    {}, {FToLcid, infoId}) > 0)
                TSQLDataBaseHelper::ExecSql(
                    db, QStringLiteral("update TB_UITEXT  set FC_TEXT=?, FC_REMARK=?   where  FN_LCID= ? and  FN_INFOID=? "),
                    {}, {text, remark, FToLcid, infoId});
            else
                TSQLDataBaseHelper::ExecSql(
                    db, QStringLiteral("insert into TB_UITEXT(FN_INFOID,FN_LCID,FC_TEXT,FC_REMARK) values(?,?,?,?) "), {},
                    {infoId, FToLcid, text, remark});
        });
        ++FSavedModif;
        FTextModified = false;
    }
    if (FAuthModified) {
        TSQLDataBaseHelper::ExecSql(
            db,
            QStringLiteral("update TB_TRANSLATION set FC_AUTHOR=?,FC_AUTHMAIL=?,FC_AUTHWEB=?,FC_REMARK=? where FN_LCID=?"), {},
            {FUi->edtAuthor->text(), FUi->edtAuthEmail->text(), FUi->edtAuthWeb->text(),
             FUi->edtAuthRemark->toPlainText(), FToLcid});
        FAuthModified = false;
    }
    UpdateActions();
}

void TUITextEditor::Export()
{
    if (FTable->Active())
        ConfirmPost(*FTable, false);
    WarnAndAbortMls(FTable->Active() && !FTable->IsEmpty(), QStringLiteral("427\\NoData"));
    for (const auto& [edit, label] : {std::pair{FUi->edtAuthor, FUi->lblAuthor}, std::pair{FUi->edtAuthEmail, FUi->lblAuthEmail}})
        WarnAndAbortMls(!edit->text().trimmed().isEmpty(), QStringLiteral("401\\MustHaveVal"),
                        {StripAccel(label->text())});
    const QString filter = MlsText(QStringLiteral("427\\FLT_JSON"));
    const QString proposed = QStringLiteral("TSVLBK_UIText.json");
    QString name = FileNameHook() ? FileNameHook()(true, filter, proposed)
                                  : AskSaveFileName(window(), StripAccel(MlsText(QStringLiteral("401\\actExport"))),
                                                    proposed, QtFileFilterOf(filter));
    if (name.isEmpty())
        return;
    if (QFileInfo(name).suffix().isEmpty())
        name += QStringLiteral(".json");

    // Written whole under a temporary name, so a failure never leaves half a file.
    QSaveFile file(name);
    if (!file.open(QIODevice::WriteOnly))
        RaiseAppError(QStringLiteral("Cannot create the file \"%s\". %s"), {name, file.errorString()});
    {
        TbwJosnWriter w(&file);
        w.BeginObject();
        w.AddPairStr(QStringLiteral("ComUIText"), QStringLiteral("TB_TRANSLATION"), true);
        w.AddPairInt(QStringLiteral("FN_LCID"), FToLcid, true);
        w.AddPairStr(QStringLiteral("FC_AUTHOR"), FUi->edtAuthor->text(), true);
        w.AddPairStr(QStringLiteral("FC_AUTHMAIL"), FUi->edtAuthEmail->text(), true);
        w.AddPairStr(QStringLiteral("FC_AUTHWEB"), FUi->edtAuthWeb->text(), true);
        w.AddPairStr(QStringLiteral("FC_REMARK"), FUi->edtAuthRemark->toPlainText(), true);
        w.AddPropName(QStringLiteral("TB_UITEXT"));
        w.BeginArray();
        w.AddValArr({QStringLiteral("FC_TXTCODE"), QStringLiteral("FC_TEXT"), QStringLiteral("FC_REMARK")}, true);
        IterDataSet(*FTable, idfFromFirst | idfKeepPosition | idfDisableControls, [&](TMemTableEh& ATable, bool&) {
            const QString text = Text(ATable.FieldValue(tcToText)).trimmed();
            const QString remark = Text(ATable.FieldValue(tcRemark)).trimmed();
            if (text.isEmpty() && remark.isEmpty())
                return;
            w.AddValArr({Text(ATable.FieldValue(tcTxtCode)), text, remark}, true);
        });
        w.EndArray();
        w.EndObject();
        w.Flush();
    }
    if (!file.commit())
        RaiseAppError(QStringLiteral("Cannot write the file \"%s\". %s"), {name, file.errorString()});
}

void TUITextEditor::Import()
{
    const QString filter = MlsText(QStringLiteral("427\\FLT_JSON"));
    QString name;
    if (FileNameHook())
        name = FileNameHook()(false, filter, QString());
    else
        name = AskOpenFileName(window(), StripAccel(MlsText(QStringLiteral("401\\actImport"))), QString(),
                               QtFileFilterOf(filter));
    if (name.isEmpty())
        return;
    FImporting = true;
    FStopImport = false;
    const auto notImporting = qScopeGuard([this] { FImporting = false; });
    const TKeepFocus keepFocus;
    // The progress dialog lets events run: the frame waits meanwhile.
    setEnabled(false);
    TbwProgressDialog::ShowDialog(StripAccel(MlsText(QStringLiteral("401\\actImport"))),
                                  MlsText(QStringLiteral("427\\ImpReading")), 0);
    const auto endProgress = [this] {
        TbwProgressDialog::CloseDialog();
        setEnabled(true);
    };
    const auto ended = qScopeGuard(endProgress);
    qsizetype tooLongRow = -1;
    const std::optional<QJsonObject> parsed = ParseOnWorker(name, tooLongRow);
    if (!parsed)
        return;
    const QJsonObject& object = *parsed;
    const qint64 lcid = JsonPairAsInt(object, QStringLiteral("FN_LCID"));
    // A language id is a 32-bit value; anything else is not one of ours.
    Verify(lcid >= std::numeric_limits<qint32>::min() && lcid <= std::numeric_limits<qint32>::max(),
           QString::fromUtf8("指定的Pair不是数值(TJSONNumber)类型 "));
    if (!FTable->Active() || FToLcid == 0 || lcid != FToLcid) {
        endProgress();
        ShowWarningMls(QStringLiteral("427\\DiffDestLang"), {LanguageName(lcid)});
        return;
    }
    // The whole file is read and checked before any row changes, so a
    // malformed or cancelled one leaves the list as it was.
    const QJsonValue rowsValue = object.value(QStringLiteral("TB_UITEXT"));
    Verify(rowsValue.isArray(), QStringLiteral("The translation file has no TB_UITEXT array."));
    const QJsonArray rows = rowsValue.toArray();
    ConfirmPost(*FTable, false);
    // Nothing below moves a record until the last value is in, so record
    // numbers found once hold for the whole import.
    QHash<QString, int> recOf;
    recOf.reserve(FTable->RecordCount());
    for (int i = 0; i < FTable->RecordCount(); ++i)
        recOf.insert(Text(FTable->Rec(i)->Values.value(tcTxtCode)), i);
    // A code named twice takes its last text.
    QHash<int, std::pair<QString, QString>> changes;
    for (qsizetype i = 1; i < rows.size(); ++i) {
        if (i % ImportProgressRows == 0) {
            TbwProgressDialog::StepProgressMls(QStringLiteral("427\\ImpProg"), {static_cast<qint64>(i)}, 1);
            QCoreApplication::processEvents();
            if (ImportStopped())
                return;
        }
        const QJsonValue value = rows.at(i);
        const QJsonArray row = value.toArray();
        Verify(value.isArray() && row.size() >= 3 && row.at(0).isString() && row.at(1).isString() &&
                   row.at(2).isString(),
               QStringLiteral("Row %d of the translation file is not three texts."), {static_cast<qint64>(i)});
        const QString code = row.at(0).toString();
        // A text box takes minutes to lay out a text of megabytes; no real
        // translation comes near this. The worker found it: making such a
        // text here would hold the window.
        if (i == tooLongRow) {
            endProgress();
            ShowWarningMls(QStringLiteral("427\\TextTooLong"), {code.left(80), MaxImportedText / 1024});
            return;
        }
        QString text = row.at(1).toString();
        QString remark = row.at(2).toString();
        const auto it = recOf.constFind(code);
        if (code.isEmpty() || it == recOf.constEnd())
            continue;
        changes.insert(*it, {std::move(text), std::move(remark)});
    }
    endProgress();

    // Each named row changes as a post would, marked for the next save.
    FTable->DisableControls();
    const auto enable = qScopeGuard([this] { FTable->EnableControls(); });
    for (auto it = changes.constBegin(); it != changes.constEnd(); ++it) {
        FTable->SetRecordValue(it.key(), tcToText, it->first);
        FTable->SetRecordValue(it.key(), tcRemark, it->second);
        FTable->SetRecordValue(it.key(), tcModified, FSavedModif + 1);
    }
    if (!changes.isEmpty()) {
        FTable->Resort();
        FTextModified = true;
    }
    ShowCurrentRow();
    UpdateActions();
}

std::optional<QJsonObject> TUITextEditor::ParseOnWorker(const QString& AFileName, qsizetype& ATooLongRow)
{
    // A parse left behind by a cancel owns the worker still: it ends first.
    WaitForParser(false);
    auto parse = std::make_shared<TParse>();
    FParser.reset(QThread::create([parse, AFileName] {
        try {
            parse->Object = LoadJsonObject(AFileName, MaxTranslationFile);
            const QJsonArray rows = parse->Object.value(QStringLiteral("TB_UITEXT")).toArray();
            for (qsizetype i = 1; i < rows.size() && parse->TooLongRow < 0; ++i) {
                const QJsonArray row = rows.at(i).toArray();
                if (TooLongText(row.at(1).toString()) || TooLongText(row.at(2).toString()))
                    parse->TooLongRow = i;
            }
        } catch (...) {
            parse->Error = std::current_exception();
        }
    }));
    FParser->start();
    // A parse cannot be stopped halfway: a cancel leaves it to end on its
    // own, and its result is dropped with the worker.
    if (!WaitForParser(true))
        return std::nullopt;
    if (parse->Error)
        std::rethrow_exception(parse->Error);
    ATooLongRow = parse->TooLongRow;
    return std::move(parse->Object);
}

bool TUITextEditor::ImportStopped() const
{
    return FStopImport || TbwProgressDialog::Cancelled();
}

bool TUITextEditor::WaitForParser(bool ACancellable)
{
    if (!FParser)
        return true;
    // The window is served at least once, so the progress shows and a
    // Cancel is seen however fast the worker is.
    do {
        QCoreApplication::processEvents();
        if (ACancellable && ImportStopped())
            return false;
    } while (!FParser->wait(QDeadlineTimer(ServeEventsMs)));
    FParser.reset();
    return true;
}

void TUITextEditor::LoadUserInfo()
{
    TSQLDatabase* db = AppContext::MainDB();
    if (!db)
        return;
    const QVariantList values =
        TSQLDataBaseHelper::QueryValue(*db,
                                       QStringLiteral("select FC_AUTHOR, FC_AUTHEMAIL, FC_AUTHWEBSITE from TB_DBSMRY "
                                                      "where FN_DBSID=1"),
                                       {}, {}, false)
            .toList();
    FUi->edtAuthor->setText(Text(values.value(0)));
    FUi->edtAuthEmail->setText(Text(values.value(1)));
    FUi->edtAuthWeb->setText(Text(values.value(2)));
    FAuthModified = true;
    UpdateActions();
}

void TUITextEditor::UpdateActions()
{
    const bool active = FTable->Active();
    const bool has = active && FTable->HasCurrent();
    const auto enable = [this](const char* AName, bool AEnabled) {
        if (QAction* action = Action(QString::fromLatin1(AName)))
            action->setEnabled(AEnabled);
    };
    enable("actDataSave", FTextModified || FAuthModified || (active && FTable->IsEditing()));
    enable("actDataCancel", active && DefCanAlter(*FTable, amCancel));
    enable("actExport", active);
    enable("actCopyText", has && !Text(FTable->FieldValue(tcFrText)).isEmpty());
    enable("actCopyRemark", has && !Text(FTable->FieldValue(tcFrRemark)).isEmpty());
}

TUILangES::TUILangES(QWidget* AOwner) : TEditorSheet(AOwner)
{
    FFrame = new TUITextEditor(this);
    SetEditor(FFrame);
}

bool TUILangES::Modified()
{
    return FFrame->Modified();
}

bool TUILangES::Busy()
{
    return FFrame->Busy();
}

void TUILangES::StopWork()
{
    FFrame->StopImport();
}

void TUILangES::SetFocus()
{
    FFrame->FocusLanguages();
}

void TUILangES::SaveToDB()
{
    FFrame->SaveData();
}

void RegisterUITextEditor()
{
    TOltpEditorFrame::RegisterSheet(40, [](QStackedWidget* APages) { return new TUILangES(APages); });
}
