/*
 * Builds the manager's registry commands as actions on the frame, binds them by object name to the
 * console's buttons, and runs each against the frame's current row. Create and register go through
 * the save-database form. ShowNewRow then has the frame reload and locate the new row, and
 * OfferAnchor may ask the document navigator to anchor it. Unregister saves the row without its
 * write-back before it checks whether the kenbase is open. Publish saves the row, copies the
 * author profile, reloads, runs CheckBeforePublish, syncs the kenbase and writes the package under
 * a progress dialog whose Cancel is read between steps.
 */
#include "editor/tools/kbmanager/ui/tsKbRegActions.h"

#include <QApplication>
#include <QFileInfo>
#include <QMenu>
#include <QScopeGuard>
#include <QTabBar>
#include <QToolButton>
#include <QUuid>

#include "common/base/bwExc.h"
#include "common/base/bwLogger.h"
#include "common/base/bwMlsText.h"
#include "common/msg/bwAppMsgs.h"
#include "common/msg/bwGenMsg.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/ui/mls/bwAction.h"
#include "common/ui/progress/bwProgDlg.h"
#include "common/ui/util/bwSysUi.h"
#include "editor/tools/kbmanager/tsKbPublish.h"
#include "editor/tools/kbmanager/tsKenbaseRegistry.h"
#include "editor/tools/kbmanager/ui/tsKenbaseMngrFrame.h"
#include "editor/tools/kbmanager/ui/tsSaveDBForm.h"
#include "store/notebase/tsDbIdentity.h"
#include "store/notebase/tsNotebaseDM.h"

using namespace TSQLDataBaseHelper;
namespace KR = KenbaseRegistry;

namespace {

bool IsBlank(const QVariant& AValue)
{
    // Invalid, SQL-null and whitespace-only values all count as blank, so a required field holding
    // only spaces fails the publish check.
    return !AValue.isValid() || SqlIsNull(AValue) || AValue.toString().trimmed().isEmpty();
}

QString Text(const TDynVars& ARow, const char* AField)
{
    return ARow.Value(QLatin1String(AField)).toString();
}

// The button named AName of the frame's console, bound to AAction.
QAbstractButton* Bind(TKenbaseMngrFrame* AFrame, const char* AName, QAction* AAction)
{
    // A console without the named button leaves the action unbound and gets null back; the
    // constructor checks the result only for btnRegPkg, which needs to be a tool button.
    auto* button = AFrame->findChild<QAbstractButton*>(QString::fromLatin1(AName));
    if (button)
        LinkButtonToAction(button, AAction);
    return button;
}

} // namespace

TKbRegActions::TKbRegActions(TKenbaseMngrFrame* AFrame) : QObject(AFrame), FFrame(AFrame)
{
    setObjectName(QStringLiteral("KbRegActions"));
    // Each action is added to the frame as well as to its button, and it calls its member through
    // a pointer-to-member, so one lambda serves all four commands.
    const auto add = [this](const char* AName, const char* ACaption, void (TKbRegActions::*AWork)()) {
        TbwAction* action = AddButtonAction(FFrame, AName, ACaption, nullptr, [this, AWork] { (this->*AWork)(); });
        FFrame->addAction(action);
        return action;
    };
    Bind(FFrame, "btnNewPkg", add("actNewKenbase", "434\\actNewPkg", &TKbRegActions::NewKenbase));
    auto* reg = qobject_cast<QToolButton*>(
        Bind(FFrame, "btnRegPkg", add("actRegKenbase", "434\\actRegPkg", &TKbRegActions::RegKenbase)));
    // Unregister has no button of its own; it is put into btnRegPkg's drop-down below.
    FUnreg = add("actUnregKB", "434\\actUnregPkg", &TKbRegActions::UnregKenbase);
    Bind(FFrame, "btnRelTKB", add("actRelKenbase", "434\\actRelPkg", &TKbRegActions::RelKenbase));
    if (reg) {
        // The frame's constructor has already given btnRegPkg a menu holding the upgrade command,
        // so unregister is appended to that menu; a new menu is made only when the button has
        // none. MenuButtonPopup keeps a click on the button for register and leaves the arrow for
        // the menu.
        auto* menu = reg->menu() ? reg->menu() : new QMenu(reg);
        menu->addAction(FUnreg);
        reg->setMenu(menu);
        reg->setPopupMode(QToolButton::MenuButtonPopup);
        // Unregister's enabled state is refreshed only as the menu opens, so it always matches the
        // row that is current at that moment.
        connect(menu, &QMenu::aboutToShow, this, [this] { UpdateActions(); });
    }
}

TNotebaseDM& TKbRegActions::Notebase() const
{
    TNotebaseDM* notebase = TNotebaseDM::Instance();
    // Every command needs the notebase and its docbase open; Verify stops the command when either
    // is missing.
    Verify(notebase != nullptr && notebase->Docbase() != nullptr, QStringLiteral("Verify Failed!"));
    return *notebase;
}

void TKbRegActions::UpdateActions()
{
    const TDynVars& row = FFrame->Row();
    // Off when there is no row and for the notebase's own row (kboNotebase).
    FUnreg->setEnabled(!row.IsEmpty() && row.Value(QStringLiteral("FN_KBOWNER")).toInt() != kboNotebase);
}

void TKbRegActions::NewKenbase()
{
    // Runs before the form opens, so this check comes before the user picks a file.
    KbPublish::CheckAuthorLocked(*Notebase().Docbase());
    TSaveDBFormRec rec;
    rec.SaveMode = smNewTKB;
    if (TQuarnForm::FormDoModal<TSaveDBForm>(FFrame, &rec) != mrOk)
        return;
    ShowNewRow(Notebase().NewKenbase(rec.DBFileName));
}

void TKbRegActions::RegKenbase()
{
    TSaveDBFormRec rec;
    rec.SaveMode = smRegister;
    if (TQuarnForm::FormDoModal<TSaveDBForm>(FFrame, &rec) != mrOk)
        return;
    // A package chosen in the form is first extracted into the data file, and then that data file
    // is registered.
    if (!rec.KbdFileName.isEmpty())
        KbPublish::ExtractPackage(Notebase(), rec.KbdFileName, rec.DBFileName);
    qint64 id = 0;
    // A failed registration is logged and shown in the check log, and it leaves id at 0, so
    // ShowNewRow below does nothing.
    try {
        id = Notebase().RegisterKenbase(rec.DBFileName, rec.RegAsReadOnly);
    } catch (const std::exception& e) {
        if (auto* log = logger())
            log->Warning(MlsText(QStringLiteral("434\\RegTkbFail")), {rec.DBFileName});
        ShowCheckLog(ExceptionMessage(e), false);
    }
    ShowNewRow(id);
}

void TKbRegActions::ShowNewRow(qint64 AId)
{
    if (AId == 0)
        return;
    FFrame->ReloadAndLocate(AId);
    // Lets pending events, such as the reloaded list's painting, run before the anchor question
    // opens.
    QCoreApplication::processEvents();
    OfferAnchor();
}

void TKbRegActions::OfferAnchor()
{
    const TDynVars& row = FFrame->Row();
    const QString guid = Text(row, "FG_DBGUID");
    // Only the document navigator makes anchors.
    if (row.IsEmpty() || !FindMsgTarget(QStringLiteral("DocNavFrame")) ||
        KbPublish::HasAnchor(*Notebase().Docbase(), guid))
        return;
    if (!AskYesNoMls(QStringLiteral("434\\CreateAnchor")))
        return;
    TGenMessage msg;
    msg.Init(
        AM_AddKenbaseAnchor,
        {QStringLiteral("FG_DBGUID"), QStringLiteral("FC_NAME"), QStringLiteral("Node"), QStringLiteral("AttachPos")},
        {guid, Text(row, "FC_NAME"), VarFromPointer(nullptr), 4});
    msg.GmToTarget(QStringLiteral("DocNavFrame"), true);
    ShowInfoMls(QStringLiteral("434\\AnchorCreated"));
}

void TKbRegActions::UnregKenbase()
{
    // Writing the row back would open the kenbase and so refuse it as in
    // use; Unregister writes it back itself once the user has agreed.
    FFrame->DataSave(false);
    const TDynVars row = FFrame->Row();
    const int owner = row.Value(QStringLiteral("FN_KBOWNER")).toInt();
    if (row.IsEmpty() || owner == kboNotebase)
        RaiseBeep();
    // Only rows of other authors and own rows are checked for being open; a published row goes
    // straight to the question.
    if ((owner == kboOthers || owner == kboOwn) &&
        KbPublish::KenbaseInUse(Notebase(), QUuid::fromString(Text(row, "FG_DBGUID")))) {
        ShowWarningMls(QStringLiteral("434\\DBIsOpened"));
        return;
    }
    if (!AskYesNoMls(QStringLiteral("434\\UnregKBCfm")))
        return;
    KbPublish::Unregister(Notebase(), row, FFrame->TotalReadOnly());
    // The frame forgets the row without saving it, so the DataSave inside ReloadAndLocate does not
    // write the removed row back. Id 0 locates nothing.
    FFrame->DropRow();
    FFrame->ReloadAndLocate(0);
}

void TKbRegActions::FocusDetail(const char* AName, int APage)
{
    // Switching the tab bar raises currentChanged, which the frame handles in SelectPage to show
    // the matching detail page before the editor is focused.
    if (auto* tabs = FFrame->findChild<QTabBar*>(QStringLiteral("tbsDetail")))
        tabs->setCurrentIndex(APage);
    if (auto* edit = FFrame->findChild<QWidget*>(QString::fromLatin1(AName)))
        edit->setFocus();
}

void TKbRegActions::CheckBeforePublish(const TDynVars& ARow)
{
    struct TRequired {
        const char* Field;
        const char* Edit;
        int Page;
    };
    // Page 0 is the base information and page 1 the author information. The first blank field
    // warns, focuses its editor on its page and aborts, so at most one field is reported per run.
    static const TRequired required[] = {
        {"FC_NAME", "edtName", 0},       {"FN_VERSION", "edtVersion", 0}, {"FD_CREATEDATE", "edtCreateDate", 0},
        {"FD_RELDATE", "edtRelDate", 0}, {"FC_DBFILE", "edtDBF", 0},      {"FC_AUTHOR", "edtAuthor", 1},
        {"FC_AUTHCOM", "edtVendor", 1},  {"FC_AUTHEMAIL", "edtEmail", 1}, {"FC_AUTHTELE", "edtTele", 1}};
    for (const TRequired& req : required)
        if (IsBlank(ARow.Value(QLatin1String(req.Field)))) {
            ShowWarningMls(QStringLiteral("401\\InfoRqd"));
            FocusDetail(req.Edit, req.Page);
            Abort();
        }

    const TDynVars last = KbPublish::LastRelease(*Notebase().Docbase(), Text(ARow, "FG_DBGUID"));
    // With no earlier release this is the first publish: only the product name is confirmed, and
    // the checks against a last release are skipped.
    if (last.IsEmpty()) {
        if (!AskYesNoMls(QStringLiteral("434\\CfmProdName")))
            Abort();
        return;
    }
    // A field counts as changed only when the last release held a value for it and the row now
    // differs; a name that was blank in the last release never prompts.
    const auto changed = [&](const char* AField) {
        const QVariant before = last.Value(QLatin1String(AField));
        return !IsBlank(before) && before.toString() != Text(ARow, AField);
    };
    if (changed("FC_NAME") && !AskYesNoMls(QStringLiteral("434\\CfmChgProdName")))
        Abort();
    if (changed("FC_NAME2") && !AskYesNoMls(QStringLiteral("434\\CfmChgEnName")))
        Abort();
    const QVariant lastVerName = last.Value(QStringLiteral("FC_VERNAME"));
    if (!IsBlank(lastVerName) && lastVerName.toString() == Text(ARow, "FC_VERNAME") &&
        !AskYesNoMls(QStringLiteral("434\\SameVerName")))
        Abort();
    const QVariant lastVersion = last.Value(QStringLiteral("FN_VERSION"));
    // The version must grow. For example, last release 105 and row 105: the warning shows the text
    // of 105, focuses edtVersion and aborts. A blank version in the row reads as 0 and so always
    // fails against a stored one.
    if (!IsBlank(lastVersion) && ARow.Value(QStringLiteral("FN_VERSION")).toLongLong() <= lastVersion.toLongLong()) {
        ShowWarningMls(QStringLiteral("434\\InvalidVer"), {KR::VersionText(lastVersion)});
        FocusDetail("edtVersion", 0);
        Abort();
    }
}

void TKbRegActions::RelKenbase()
{
    if (FFrame->Row().IsEmpty())
        RaiseBeep();
    KbPublish::CheckCanPublish(FFrame->Row());
    // Saves the user's edits, including their write-back into the kenbase, before anything of the
    // release is read.
    FFrame->DataSave();
    TNotebaseDM& notebase = Notebase();
    TSQLDatabase& nb = *notebase.Docbase();
    const qint64 id = FFrame->CurrentId();
    // Taken from the row as it is before the profile copy and the reload below.
    const QString dataFile = KR::DataFile(nb, FFrame->Row(), true);
    // The author profile as it is now goes into the release.
    KbPublish::CopyAuthorProfile(nb, id);
    // The row is read again so that it carries the copied profile; the lock flag checked next
    // comes from it.
    FFrame->ReloadAndLocate(id);
    const TDynVars row = FFrame->Row();
    VerifyMls(row.Value(QStringLiteral("FB_AUTHLOCKED")).toBool(), QStringLiteral("426\\UsrInfNLock"));
    CheckBeforePublish(row);
    if (!AskYesNoMls(QStringLiteral("434\\ConfirmCloseDoc")))
        return;
    const QUuid guid = QUuid::fromString(Text(row, "FG_DBGUID"));
    KbPublish::SyncToKenbase(notebase, guid);
    QString kbd = AskSaveFileName(
        FFrame, QString(),
        KbPublish::DefKbdFileName(notebase.GetUserDir(udKbRel), dataFile, row.Value(QStringLiteral("FN_VERSION"))),
        QtFileFilterOf(MlsText(QStringLiteral("434\\FLT_KBD"))));
    if (kbd.isEmpty())
        return;
    // For example "base" becomes "base.kbd", while "BASE.KBD" is kept as it is.
    if (!kbd.endsWith(QStringLiteral(".kbd"), Qt::CaseInsensitive))
        kbd += QStringLiteral(".kbd");

    TbwProgressDialog::ShowDialogMls(QStringLiteral("434\\CreatingKBD"), QStringLiteral("401\\Begin"), 0);
    qint64 newId = 0;
    {
        // The guard closes the progress dialog however the block is left, a thrown error included.
        const auto close = qScopeGuard([] { TbwProgressDialog::CloseDialog(); });
        // On each call a finished stage steps the bar. The callback returns false once the dialog
        // reports Cancelled.
        newId = KbPublish::PublishKenbase(notebase, guid, dataFile, kbd, [](bool AStageDone) {
            if (AStageDone)
                TbwProgressDialog::StepProgress();
            // A click on Cancel reaches the dialog between steps.
            QCoreApplication::processEvents();
            return !TbwProgressDialog::Cancelled();
        });
    }
    // Only a nonzero id is located; with 0 the list stays as it is.
    if (newId != 0)
        FFrame->ReloadAndLocate(newId);
}
