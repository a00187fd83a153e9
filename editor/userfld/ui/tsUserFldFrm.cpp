/*
 * Builds one editor per configured user field of the shown base at fixed rows inside a scroll
 * area, with a label, an operations button and per-editor settings kept as dynamic values (field
 * id, column name, type, value list, calendar link). OpenContent rebuilds the editors through
 * CreateUFEditors and CreateUFEditorsInner when the base or the shared configuration counter
 * changes, then LoadNode reads the node's columns in one query. User edits mark an editor through
 * two dynamic properties. SaveContent writes only marked editors in one update, and
 * UpdateRecentValues writes a text field's recent-value list back to the configuration table. The
 * operations menu acts on FActiveEdit, which ShowOperations sets before showing it.
 */
#include "editor/userfld/ui/tsUserFldFrm.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QResizeEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>
#include <QUrl>
#include <QValidator>
#include <QWheelEvent>
#include <QVBoxLayout>

#include "common/base/bwExc.h"
#include "common/mls/bwMls.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/ui/mls/bwAction.h"
#include "common/ui/pictures/bwPictures.h"
#include "common/ui/forms/bwForms.h"
#include "common/ui/tree/bwDynProps.h"
#include "common/ui/util/bwSysUi.h"
#include "common/ui/util/bwUiUtils.h"
#include "editor/userfld/ui/tsUsrFldSettingForm.h"
#include "editor/userfld/ui/tsValueListForm.h"
#include "store/docbase/tsDocbaseDM.h"

namespace {

// Geometry of the page: editors in one column, labels to their left.
constexpr int EditorLeft = 82;
constexpr int EditorTop = 5;
// Field i sits at top 5 + 23·i, so field 3 starts at 74; its label starts 2 pixels lower, at 76,
// and is 82 − 4 − 4 = 74 wide and 17 high.
constexpr int EditorStep = 23;
constexpr int EditorHeight = 21;
constexpr int EditorRightGap = 84;
constexpr int LabelLeft = 4;

// Set by EditorChanged and cleared only after a successful save, by ClearEditors, or when a
// rebuild replaces the editor; SaveContent skips editors without it.
const char* const PropEdited = "vbUserFldEdited";     // changed since loaded: to be written
// Cleared by UpdateRecentValues on its first run, so one typing session pushes at most one recent
// value.
const char* const PropRecentDue = "vbUserFldRecent";  // typed into since the list was updated

int& CfgGeneration()
{
    // Shared by every frame; each frame starts at -1, so it never matches the counter on its first
    // open and always rebuilds.
    static int generation = 0;
    return generation;
}

TUserFldFrame::TNameAsker& NameAsker()
{
    // Empty until SetNameAsker installs one, in which case AskName falls back to the standard
    // dialogs.
    static TUserFldFrame::TNameAsker asker;
    return asker;
}

QString AskName(QWidget* AParent, bool AFolder, const QString& ACurrent)
{
    // An installed asker takes precedence over both dialogs; a cancelled file dialog yields an
    // empty string, which callers treat as no choice.
    if (const auto& asker = NameAsker())
        return asker(AFolder, ACurrent);
    if (AFolder)
        return AskExistingDirectory(AParent, QString(), ACurrent);
    QString file;
    return SelectOpenFile(file, QString(), ACurrent) ? file : QString();
}

// The edit of a number, date or time field: any text may be typed on the
// way; a complete value of the type is acceptable.
class TUserFldValidator : public QValidator {
public:
    TUserFldValidator(int ADataType, QObject* AParent) : QValidator(AParent), FDataType(ADataType) {}
    State validate(QString& AInput, int&) const override
    {
        // Intermediate rather than Invalid lets any partial text be typed; SaveContent checks the
        // complete value again with the same test.
        return UserFldTextValid(FDataType, AInput) ? Acceptable : Intermediate;
    }

private:
    int FDataType;
};

// The combo box of a text field (drop-down: the recent values) and of a
// custom-group field (drop-down: the group tree).
class TUserFldCombo : public QComboBox {
public:
    using QComboBox::QComboBox;
    // Replaces the standard drop-down, so when it is unset, opening the combo shows nothing.
    std::function<void()> OnPopup;
    void showPopup() override
    {
        if (OnPopup)
            GuardCall(OnPopup);
    }
    // Lets OnPopup show the real list after it has refilled it.
    void ShowListPopup() { QComboBox::showPopup(); }

protected:
    // A scrolling wheel must not change a field by passing over it.
    void wheelEvent(QWheelEvent* AEvent) override { AEvent->ignore(); }
};

}  // namespace

TUserFldFrame::TUserFldFrame(QWidget* AParent)
    : TNodeSubFrame(AParent), FBox(new QScrollArea(this)), FContent(new QWidget), FMenu(new QMenu(this))
{
    setObjectName(QStringLiteral("TUserFldFrame"));
    FBox->setObjectName(QStringLiteral("sbxUserFld"));
    FBox->setWidgetResizable(true);
    FBox->setFrameShape(QFrame::NoFrame);
    // Reserves room for every possible field (twice the top margin plus one step per field), so
    // the scroll area can scroll past the visible height.
    FContent->setMinimumHeight(EditorTop * 2 + EditorStep * UserFieldCount);
    FContent->installEventFilter(this);
    FBox->setWidget(FContent);
    auto* box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(FBox);
    // Every slot gets a hidden label and null editor and button entries, so the list indices
    // always equal field positions, even when the base configures fewer fields.
    for (int i = 0; i < UserFieldCount; ++i) {
        auto* label = new QLabel(FContent);
        label->setObjectName(QStringLiteral("lblUserFld%1").arg(i));
        label->setGeometry(LabelLeft, EditorTop + EditorStep * i + 2, EditorLeft - LabelLeft - 4, EditorHeight - 4);
        label->hide();
        FLabels.append(label);
        FEdtrs.append(nullptr);
        FButtons.append(nullptr);
    }

    FMenu->setObjectName(QStringLiteral("pmUserFld"));
    // Each action's caption is a language-resource key, and its work runs through GuardCall so a
    // raised error does not escape the signal.
    const auto add = [this](const char* AName, const char* ACaption, std::function<void()> AWork) {
        auto* action = new TbwAction(QString::fromLatin1(ACaption), QString(), this);
        action->setObjectName(QString::fromLatin1(AName));
        connect(action, &QAction::triggered, this, [AWork] { GuardCall(AWork); });
        FMenu->addAction(action);
        FActions.append(action);
    };
    add("actPickdFileName", "406\\actPickdFileName", [this] { PickName(false); });
    add("actFileInfo", "406\\actFileInfo", [this] {
        if (FActiveEdit)
            ShowFileProperties(this, LineOf(FActiveEdit)->text());
    });
    add("actPickFolderName", "406\\actPickFolderName", [this] { PickName(true); });
    add("actBrowseFolder", "406\\actBrowseFolder", [this] {
        if (FActiveEdit)
            ShowFolder(this, LineOf(FActiveEdit)->text());
    });
    add("actBrowseURL", "406\\actBrowseURL", [this] { BrowseUrl(); });
    add("actSendMail", "406\\actSendMail", [this] {
        if (FActiveEdit)
            SendMailTo(QStringLiteral("Hello"), LineOf(FActiveEdit)->text().trimmed());
    });
    add("actClear", "301\\0325", [this] {
        CheckWritable();
        if (FActiveEdit)
            SetEditorText(FActiveEdit, QString());
    });
    add("actUFSetting", "0\\tsUFSettingFm", [this] { OpenSettings(); });
}

TUserFldFrame::~TUserFldFrame() = default;

TUserFldFrame::TNameAsker TUserFldFrame::SetNameAsker(TNameAsker AAsker)
{
    // Swaps the shared asker and hands back the old one, so a test can restore it afterwards.
    TNameAsker previous = std::move(NameAsker());
    NameAsker() = std::move(AAsker);
    return previous;
}

void TUserFldFrame::NoteCfgChanged()
{
    ++CfgGeneration();
}

QAction* TUserFldFrame::EditButton(int AIndex) const
{
    // QList::value gives nullptr for an index out of range or for a slot never built.
    return FButtons.value(AIndex);
}

QAction* TUserFldFrame::Action(const QString& AName) const
{
    for (QAction* action : FActions)
        if (action->objectName() == AName)
            return action;
    return nullptr;
}

QWidget* TUserFldFrame::FirstUFEditor() const
{
    return FEdtrs.value(0);
}

bool TUserFldFrame::IsShortCut(QKeyEvent*)
{
    // The operations have no shortcut keys.
    return false;
}

QLineEdit* TUserFldFrame::LineOf(QWidget* AEditor) const
{
    // A combo's embedded line edit carries the text; a plain editor is the line edit itself; any
    // other widget yields nullptr.
    if (auto* combo = qobject_cast<QComboBox*>(AEditor))
        return combo->lineEdit();
    return qobject_cast<QLineEdit*>(AEditor);
}

int TUserFldFrame::DataTypeOf(const QWidget* AEditor) const
{
    return GetDVV(AEditor, QStringLiteral("FN_DATATYPE")).toInt();
}

void TUserFldFrame::OpenContent(TDocbaseDM* ADocbaseDM, qint64 ANodeId)
{
    bool rebuilt = false;
    // Example: same base, but NoteCfgChanged raised the counter from 4 to 5, so the editors are
    // rebuilt. Base and node are forgotten first, so if building raises an error, the frame is
    // left with no base.
    if (ADocbaseDM != FDocbaseDM || FCfgGeneration != CfgGeneration()) {
        FDocbaseDM = nullptr;
        FNodeId = 0;
        ClearEditors();
        if (ADocbaseDM)
            CreateUFEditors(ADocbaseDM);
        rebuilt = true;
    }
    // After a rebuild, the node is reloaded even when its id is unchanged, because the new editors
    // are empty.
    if (FDocbaseDM && (rebuilt || ANodeId != FNodeId)) {
        FNodeId = ANodeId;
        LoadNode();
    }
    FModified = false;
}

void TUserFldFrame::CreateUFEditors(TDocbaseDM* ADocbaseDM)
{
    TSQLDatabase* db = ADocbaseDM->Docbase();
    Verify(db != nullptr, QStringLiteral("TUserFldFrame._CreateUFEditors: the base is not open"));
    // Read first: a base whose configuration is refused leaves the frame
    // without a base, so the next open tries again.
    const QList<TUserFldCfg> cfg = ReadUserFldCfg(*db);
    FDocbaseDM = ADocbaseDM;
    FCfgGeneration = CfgGeneration();
    // Painting is suspended while many widgets are created and moved, and the view scrolls back to
    // the first field.
    FContent->setUpdatesEnabled(false);
    FBox->verticalScrollBar()->setValue(0);
    for (int i = 0; i < cfg.size(); ++i)
        CreateUFEditorsInner(i, cfg.at(i));
    LayoutEditors();
    FContent->setUpdatesEnabled(true);
}

QWidget* TUserFldFrame::CreateUFEditorsInner(int AIndex, const TUserFldCfg& ACfg)
{
    QWidget* editor = nullptr;
    QLineEdit* line = nullptr;
    // Numbers, dates and times get a typing validator, paths get a plain line, and text and
    // custom-group fields get an editable combo; any other type raises an error.
    switch (ACfg.DataType) {
    case uftInteger:
    case uftFloat:
    case uftDateTime:
    case uftDate:
    case uftTime:
        line = new QLineEdit(FContent);
        line->setValidator(new TUserFldValidator(ACfg.DataType, line));
        editor = line;
        break;
    case uftPath:
        line = new QLineEdit(FContent);
        editor = line;
        break;
    case uftText:
    case uftCustGroup: {
        auto* combo = new TUserFldCombo(FContent);
        combo->setEditable(true);
        // NoInsert keeps Enter from adding the typed text as an item; the recent list changes only
        // through UpdateRecentValues.
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->setCompleter(nullptr);
        line = combo->lineEdit();
        editor = combo;
        if (ACfg.DataType == uftText) {
            combo->addItems(ReadValueList(ACfg.VL));
            // The list is re-read from the editor's current FC_VL at each opening, because
            // UpdateRecentValues may have rewritten it. The signal blocker keeps clearing and
            // refilling from counting as an edit, and the typed text is restored afterwards.
            combo->OnPopup = [this, combo] {
                if (FReadOnly)
                    RaiseBeep();
                const QString text = combo->currentText();
                const QSignalBlocker block(combo);
                combo->clear();
                combo->addItems(ReadValueList(GetDVV(combo, QStringLiteral("FC_VL")).toString()));
                combo->setCurrentIndex(-1);
                combo->setEditText(text);
                combo->ShowListPopup();
            };
            // Choosing an item counts as a user edit and is pushed to the recent list at once.
            connect(combo, &QComboBox::textActivated, this, [this, combo](const QString& AText) {
                GuardCall([&] {
                    const QSignalBlocker block(combo);
                    combo->setEditText(AText);
                    EditorChanged(combo);
                    UpdateRecentValues(combo);
                });
            });
        } else {
            // Custom-group fields open the group-tree form instead of the combo's own list.
            combo->OnPopup = [this, combo] { ShowValueList(combo); };
        }
        break;
    }
    default: RaiseUnhandledBranch(QStringLiteral("TUserFldFrame._CreateUFEditorsInner"));
    }
    editor->setObjectName(QStringLiteral("edtUserFld%1").arg(AIndex));
    line->setAlignment(Qt::AlignLeft);
    // textEdited fires only for user typing, never for setText, so loading and clearing never mark
    // the frame modified.
    connect(line, &QLineEdit::textEdited, this, [this, editor] { EditorChanged(editor); });
    connect(line, &QLineEdit::editingFinished, this, [this, editor] { GuardCall([&] { UpdateRecentValues(editor); }); });

    // Not an arrow: beside a drop-down's own arrow it would read as a second one.
    auto* button = line->addAction(Pictures::Small(31), QLineEdit::TrailingPosition);
    button->setObjectName(QStringLiteral("btnUserFld%1").arg(AIndex));
    button->setText(MlsInst()->Stdt(QStringLiteral("406\\UFOperations")));
    button->setToolTip(button->text());
    connect(button, &QAction::triggered, this, [this, editor] { GuardCall([&] { ShowOperations(editor); }); });

    // These dynamic values are what DataTypeOf, LoadNode, SaveContent, UpdateRecentValues and
    // OpenSettings later read back.
    SetDVV(editor, QStringLiteral("FN_UFCID"), ACfg.UfcId);
    SetDVV(editor, QStringLiteral("FC_FLDNAME"), ACfg.FldName);
    SetDVV(editor, QStringLiteral("FN_DATATYPE"), ACfg.DataType);
    SetDVV(editor, QStringLiteral("FC_VL"), ACfg.VL);
    SetDVV(editor, QStringLiteral("FB_LINKTOCAL"), ACfg.LinkToCal);
    line->setReadOnly(FReadOnly);

    // A rebuild replaces the slot's earlier editor; deleteLater defers its deletion, so
    // FActiveEdit is dropped explicitly in the meantime.
    if (QWidget* old = FEdtrs.at(AIndex)) {
        if (FActiveEdit == old)
            FActiveEdit = nullptr;
        old->hide();
        old->deleteLater();
    }
    FEdtrs[AIndex] = editor;
    FButtons[AIndex] = button;
    editor->show();

    QLabel* label = FLabels.at(AIndex);
    label->setBuddy(editor);
    const QString caption = UserFldCaption(ACfg, MlsInst()->Stdt(QStringLiteral("0\\tsUserFldFrm")));
    label->setText(caption);
    label->setToolTip(caption);
    label->show();
    // Chains the tab order in field order as each editor is created.
    if (AIndex > 0 && FEdtrs.at(AIndex - 1))
        setTabOrder(FEdtrs.at(AIndex - 1), editor);
    return editor;
}

bool TUserFldFrame::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    if (AWatched == FContent && AEvent->type() == QEvent::Resize)
        LayoutEditors();
    return TNodeSubFrame::eventFilter(AWatched, AEvent);
}

void TUserFldFrame::LayoutEditors()
{
    // Editors fill the viewport less an 84-pixel gap, with a 40-pixel minimum: a 300-pixel
    // viewport gives 216, a 100-pixel one gives 40.
    const int width = qMax(FBox->viewport()->width() - EditorRightGap, 40);
    for (int i = 0; i < FEdtrs.size(); ++i)
        if (QWidget* editor = FEdtrs.at(i))
            editor->setGeometry(EditorLeft, EditorTop + EditorStep * i, width, EditorHeight);
}

void TUserFldFrame::LoadNode()
{
    // The editors are emptied first, so no base, no node, or a row of the wrong size all leave
    // blank editors.
    ClearEditors();
    if (!FDocbaseDM || FNodeId == 0)
        return;
    QStringList names;
    for (QWidget* editor : FEdtrs)
        names.append(GetDVV(editor, QStringLiteral("FC_FLDNAME")).toString());
    // One query selects every editor's column name, joined by commas, in editor order, so value i
    // belongs to editor i.
    const QVariant row = TSQLDataBaseHelper::QueryValue(
        *FDocbaseDM->Docbase(), QStringLiteral("select %s from TB_KENNODE where FN_NODEID=%d"),
        {names.join(u','), FNodeId}, {}, false);
    const QVariantList values = row.toList();
    if (values.size() != FEdtrs.size())
        return;
    for (int i = 0; i < FEdtrs.size(); ++i) {
        QWidget* editor = FEdtrs.at(i);
        const QString text =
            UserFldShowText(DataTypeOf(editor), values.at(i), QStringLiteral("TUserFldFrame.OpenContent"));
        // setText reports no user edit, so loading leaves the frame unmodified.
        LineOf(editor)->setText(text);
        LineOf(editor)->setCursorPosition(0);
    }
}

void TUserFldFrame::ClearEditors()
{
    for (QWidget* editor : FEdtrs) {
        if (!editor)
            continue;
        LineOf(editor)->clear();
        // Clearing does not emit textEdited, so the flags are reset here by hand.
        editor->setProperty(PropEdited, false);
        editor->setProperty(PropRecentDue, false);
    }
}

bool TUserFldFrame::SaveContent()
{
    // With nothing shown or nothing changed, the method reports success without writing anything.
    if (!FDocbaseDM || FNodeId == 0 || !FModified)
        return true;
    QStringList sets;
    QVariantList values;
    for (QWidget* editor : FEdtrs) {
        if (!editor || !editor->property(PropEdited).toBool())
            continue;
        const int type = DataTypeOf(editor);
        const QString text = LineOf(editor)->text();
        // The first invalid field stops the save: it is named in a warning, gets the focus, and no
        // column is written.
        if (!UserFldTextValid(type, text)) {
            const int pos = FEdtrs.indexOf(editor);
            ShowWarningMls(QStringLiteral("430\\BadUserFldValue"), {FLabels.at(pos)->text(), text});
            SafeSetFocus(editor);
            return false;
        }
        sets.append(GetDVV(editor, QStringLiteral("FC_FLDNAME")).toString() + QStringLiteral("=?"));
        values.append(UserFldStoreValue(type, text, QStringLiteral("TUserFldFrame.SaveContent")));
    }
    // Example: fields for columns A and B edited gives "set A=?,B=?", with the two stored values
    // bound in the same order.
    if (!sets.isEmpty())
        TSQLDataBaseHelper::ExecSql(*FDocbaseDM->Docbase(),
                                    QStringLiteral("update TB_KENNODE set %s where FN_NODEID=%d"),
                                    {sets.join(u','), FNodeId}, values);
    for (QWidget* editor : FEdtrs)
        if (editor)
            editor->setProperty(PropEdited, false);
    FModified = false;
    return true;
}

void TUserFldFrame::CloseContent(bool AResetDB)
{
    ClearEditors();
    FNodeId = 0;
    FModified = false;
    if (AResetDB)
        FDocbaseDM = nullptr;
}

void TUserFldFrame::SetUserFieldOwner(TDocbaseDM* ANewDocbaseDM, qint64 ANewNodeID)
{
    // Only the pointers change; the editors keep their texts and their edit flags.
    FDocbaseDM = ANewDocbaseDM;
    FNodeId = ANewNodeID;
}

void TUserFldFrame::SetReadOnly(bool AValue)
{
    FReadOnly = AValue;
    // Editors built later get the same state from FReadOnly when they are created.
    for (QWidget* editor : FEdtrs)
        if (editor)
            LineOf(editor)->setReadOnly(AValue);
}

void TUserFldFrame::CheckWritable() const
{
    if (FReadOnly)
        RaiseBeep();
}

void TUserFldFrame::EditorChanged(QWidget* AEditor)
{
    FModified = true;
    AEditor->setProperty(PropEdited, true);
    AEditor->setProperty(PropRecentDue, true);
}

void TUserFldFrame::SetEditorText(QWidget* AEditor, const QString& AText)
{
    // setText does not count as a user edit, so the change is marked here and pushed to the recent
    // list at once.
    LineOf(AEditor)->setText(AText);
    EditorChanged(AEditor);
    UpdateRecentValues(AEditor);
}

void TUserFldFrame::UpdateRecentValues(QWidget* AEditor)
{
    if (!AEditor->property(PropRecentDue).toBool())
        return;
    AEditor->setProperty(PropRecentDue, false);
    auto* combo = qobject_cast<QComboBox*>(AEditor);
    // The flag is cleared before these checks, so a non-text field or a frame with no base just
    // drops it.
    if (!combo || DataTypeOf(AEditor) != uftText || !FDocbaseDM)
        return;
    QStringList list = ReadValueList(GetDVV(AEditor, QStringLiteral("FC_VL")).toString());
    // When PushRecentValue leaves the list unchanged, no write happens.
    if (!PushRecentValue(list, combo->currentText()))
        return;
    const QString vl = WriteValueList(list);
    TSQLDataBaseHelper::ExecSql(*FDocbaseDM->Docbase(), QStringLiteral("update TB_UFCFG set FC_VL=? where FN_UFCID=%d"),
                                {GetDVV(AEditor, QStringLiteral("FN_UFCID"))}, {vl});
    // The cached FC_VL is updated so the next popup reads the new list, and the combo is refilled
    // silently while keeping the typed text.
    SetDVV(AEditor, QStringLiteral("FC_VL"), vl);
    const QString text = combo->currentText();
    const QSignalBlocker block(combo);
    combo->clear();
    combo->addItems(list);
    combo->setCurrentIndex(-1);
    combo->setEditText(text);
}

void TUserFldFrame::ShowOperations(QWidget* AEditor)
{
    // Every menu action works on this editor until another button is pressed.
    FActiveEdit = AEditor;
    UpdateActions();
    PopupAtCursor(FMenu);
}

void TUserFldFrame::UpdateActions()
{
    const int type = FActiveEdit ? DataTypeOf(FActiveEdit) : 0;
    // Actions that change the field (AChanges) are disabled in read-only mode; the others only
    // depend on the type. Example: on a read-only path field, picking a file is shown but
    // disabled, file info is shown and enabled, and the URL action is hidden.
    const auto set = [this](const char* AName, bool AVisible, bool AChanges) {
        QAction* action = Action(QString::fromLatin1(AName));
        action->setVisible(AVisible);
        action->setEnabled(!AChanges || !FReadOnly);
    };
    set("actPickdFileName", type == uftText || type == uftPath, true);
    set("actFileInfo", type == uftPath, false);
    set("actPickFolderName", type == uftText || type == uftPath, true);
    set("actBrowseFolder", type == uftPath, false);
    set("actBrowseURL", type == uftText, false);
    set("actSendMail", type == uftText, false);
    set("actClear", true, true);
    set("actUFSetting", true, false);
}

void TUserFldFrame::PickName(bool AFolder)
{
    CheckWritable();
    if (!FActiveEdit)
        return;
    QWidget* editor = FActiveEdit;
    // An empty result, such as a cancelled dialog, leaves the text untouched.
    const QString name = AskName(this, AFolder, LineOf(editor)->text());
    if (!name.isEmpty())
        SetEditorText(editor, name);
}

void TUserFldFrame::BrowseUrl()
{
    if (!FActiveEdit)
        return;
    // Only web addresses are handed to the desktop: a field of a shared base
    // must not start programs or open local files.
    const QString text = LineOf(FActiveEdit)->text().trimmed();
    // Only a strictly parsed URL with a host and an http or https scheme, in any letter case,
    // passes this test.
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() || (scheme != u"http" && scheme != u"https"))
        RaiseBeep();
    ShellOpen(text);
}

void TUserFldFrame::OpenSettings()
{
    Verify(FDocbaseDM != nullptr, QStringLiteral("TUserFldFrame: no base is shown"));
    TUsrFldSettingFormRec rec;
    // Passes the active editor's column name, or an empty string when no editor is active, and
    // opens the settings as a modal dialog.
    rec.CurField = FActiveEdit ? GetDVV(FActiveEdit, QStringLiteral("FC_FLDNAME")).toString() : QString();
    rec.DBID = FDocbaseDM->DBGuid();
    rec.ReadOnly = FReadOnly;
    TQuarnForm::FormDoModal<TUsrFldSettingForm>(window(), &rec);
}

void TUserFldFrame::ShowValueList(QWidget* AEditor)
{
    // The form is created once and reused; its Accepted signal reports later, so FValueListEdit
    // remembers which editor receives the chosen path.
    if (!FValueList) {
        FValueList = new TValueListForm(this);
        connect(FValueList, &TValueListForm::Accepted, this,
                [this](const QString& APath) { GuardCall([&] { ValueListAccepted(APath); }); });
    }
    FValueListEdit = AEditor;
    // The form opens just below the editor and is as wide as the editors.
    FValueList->Execute(GetDVV(AEditor, QStringLiteral("FC_VL")).toString(), LineOf(AEditor)->text(),
                        AEditor->mapToGlobal(QPoint(0, AEditor->height())), FBox->viewport()->width() - EditorRightGap);
}

void TUserFldFrame::ValueListAccepted(const QString& APath)
{
    CheckWritable();
    // The accepted path is set as a user edit, so it is saved and marks the frame modified.
    if (FValueListEdit)
        SetEditorText(FValueListEdit, APath);
}

void RegisterUserFldFrame()
{
    // The node editor creates this frame through the registered maker when it needs the user-field
    // page.
    TNodeSubFrame::RegisterMaker(nsfUserFields, [](QWidget* AParent) { return new TUserFldFrame(AParent); });
}
