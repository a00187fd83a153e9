/*
 * Supplies the kenbase manager frame's file actions: file properties, choosing a data file,
 * switching the path mode, opening the storage folder, the user-field settings and the check for a
 * newer version. Each action is bound to the frame's tool button of the given name and runs
 * through GuardCall. Every action works on the frame's current row and stores its edits through
 * ChangeField. Refusals use RaiseBeep when the row's owner kind does not fit; only the user-field
 * action is enabled and disabled, following DetailChanged. The version check itself is a hook
 * installed from outside, and without one the action beeps.
 */
#include "editor/tools/kbmanager/ui/tsKbFileActions.h"

#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>

#include "common/base/bwExc.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/ui/mls/bwAction.h"
#include "common/ui/pictures/bwPictures.h"
#include "common/ui/util/bwSysUi.h"
#include "common/ui/util/bwUiUtils.h"
#include "common/ui/forms/bwForms.h"
#include "editor/tools/kbmanager/tsKenbaseRegistry.h"
#include "editor/tools/kbmanager/ui/tsKenbaseMngrFrame.h"
#include "editor/userfld/ui/tsUsrFldSettingForm.h"
#include "store/notebase/tsDbIdentity.h"
#include "store/notebase/tsNotebaseDM.h"

using namespace TSQLDataBaseHelper;
namespace KR = KenbaseRegistry;

namespace {

// Shared by every instance; it stays empty until SetCheckNewVerHook installs one.
TKbFileActions::TCheckNewVerHook gCheckNewVerHook;

// Unlike a plain emptiness test, whitespace-only text counts as blank here.
bool IsBlank(const QVariant& AValue)
{
    return !AValue.isValid() || SqlIsNull(AValue) || AValue.toString().trimmed().isEmpty();
}

} // namespace

// Returns the previous hook, so a caller can put it back afterwards.
TKbFileActions::TCheckNewVerHook TKbFileActions::SetCheckNewVerHook(TCheckNewVerHook AHook)
{
    return std::exchange(gCheckNewVerHook, std::move(AHook));
}

TKbFileActions::TKbFileActions(TKenbaseMngrFrame* AFrame) : QObject(AFrame), FFrame(AFrame)
{
    setObjectName(QStringLiteral("KbFileActions"));
    Add("actFileProp", "431\\FileInfo", "btnFileProp", &TKbFileActions::FileProp);
    Add("actAssignDBF", "434\\AssignDBF", "btnAssignDBF", &TKbFileActions::AssignDBF);
    Add("actChangePathMode", "434\\ChangePathMode", "btnChangePathMode", &TKbFileActions::ChangePathMode);
    Add("actOpenExtStgFolder", "406\\actBrowseFolder", "btnOpenExtStgFolder", &TKbFileActions::OpenExtStgFolder);
    Add("actCheckNewVer", "409\\CheckNewVer", "btnCheckNewVer", &TKbFileActions::CheckNewVer);
    FUFSetting = Add("actUFSetting", "0\\tsUFSettingFm", nullptr, &TKbFileActions::UFSetting);
    // The user-field action has no button of its own and goes into the drop-down of the release
    // button instead. When that button has no menu yet, one is created for it.
    if (auto* release = FFrame->findChild<QToolButton*>(QStringLiteral("btnRelTKB"))) {
        auto* menu = release->menu() ? release->menu() : new QMenu(release);
        menu->addAction(FUFSetting);
        release->setMenu(menu);
    }
    // Keeps the user-field action's enabled state in step with the selected row.
    connect(FFrame, &TKenbaseMngrFrame::DetailChanged, this, [this] { UpdateActions(); });
    UpdateActions();
}

TbwAction* TKbFileActions::Add(const char* AName, const char* AHint, const char* AButton,
                               void (TKbFileActions::*AWork)())
{
    // The hint is the caption as well: the drop-down and the spoken name use it.
    auto* action = new TbwAction(QString::fromLatin1(AHint), QString::fromLatin1(AHint), FFrame);
    action->setObjectName(QString::fromLatin1(AName));
    // The member pointer is captured by value, so each action runs its own work through GuardCall.
    connect(action, &QAction::triggered, this, [this, AWork] { GuardCall([this, AWork] { (this->*AWork)(); }); });
    // The buttons beside the edits show pictures; the hint names them.
    action->setIcon(Pictures::Action(QString::fromLatin1(AName)));
    FFrame->addAction(action);
    if (AButton)
        if (auto* button = FFrame->findChild<QToolButton*>(QString::fromLatin1(AButton))) {
            button->setDefaultAction(action);
            NameButtonByAction(button, action);
        }
    return action;
}

TSQLDatabase& TKbFileActions::Notebase() const
{
    TNotebaseDM* notebase = TNotebaseDM::Instance();
    // Both the notebase module and its database must exist before any action reads the registry.
    Verify(notebase != nullptr && notebase->Docbase() != nullptr, QStringLiteral("Verify Failed!"));
    return *notebase->Docbase();
}

int TKbFileActions::Owner() const
{
    // With no row selected, the owner is 0, which matches none of the owner kinds, so every check
    // treats it as a refusal.
    return FFrame->Row().IsEmpty() ? 0 : FFrame->Row().Value(QStringLiteral("FN_KBOWNER")).toInt();
}

void TKbFileActions::UpdateActions()
{
    const int owner = Owner();
    // The same owner kinds that UFSetting accepts, so the menu entry and the work agree.
    FUFSetting->setEnabled(owner == kboOthers || owner == kboOwn || owner == kboNotebase);
}

void TKbFileActions::FileProp()
{
    if (FFrame->Row().IsEmpty())
        RaiseBeep();
    // The notebase's own row names the notebase, wherever it was moved.
    const QString file =
        Owner() == kboNotebase ? Notebase().FileName() : KR::DataFile(Notebase(), FFrame->Row(), true);
    ShowFileProperties(FFrame, file);
}

void TKbFileActions::AssignDBF()
{
    const int owner = Owner();
    if (owner == 0 || owner == kboNotebase)
        RaiseBeep();
    // Start beside the current data file when it is still there.
    const QVariant stored = FFrame->Row().Value(QStringLiteral("FC_DBFILE"));
    const QString current = IsBlank(stored) ? QString() : SwitchDbFile(Notebase(), stored.toString(), 1);
    const QString dir = !current.isEmpty() && QFileInfo(current).absoluteDir().exists()
                            ? QFileInfo(current).absolutePath()
                            : QFileInfo(Notebase().FileName()).absolutePath();
    // Published packages are offered the package filter and every other row the kenbase filter.
    // The dialog starts in the current file's folder, or the notebase's folder when that folder is
    // gone.
    const QString file = FFrame->AskOpenFile(owner == kboPublished ? "434\\FLT_KBD" : "434\\FLT_TKB", dir);
    if (file.isEmpty())
        return;
    VerifyMls(QFileInfo(file).isFile(), QStringLiteral("403\\FileNotExists"), {file});
    // The chosen file is stored in mode 2 of SwitchDbFile. The storage folder is recomputed
    // afterwards, so it can read the new file from the row.
    FFrame->ChangeField(QStringLiteral("FC_DBFILE"), SwitchDbFile(Notebase(), QFileInfo(file).absoluteFilePath(), 2));
    FFrame->ChangeField(QStringLiteral("FC_EXTSTGDIR"), KR::ExtStgDir(Notebase(), FFrame->Row()));
}

void TKbFileActions::ChangePathMode()
{
    const int owner = Owner();
    const QVariant stored = FFrame->Row().Value(QStringLiteral("FC_DBFILE"));
    if (owner == 0 || owner == kboNotebase || IsBlank(stored))
        RaiseBeep();
    // A blank file is refused, since there is nothing to switch. The storage folder is recomputed
    // from the switched text.
    FFrame->ChangeField(QStringLiteral("FC_DBFILE"), SwitchDbFile(Notebase(), stored.toString(), 0));
    FFrame->ChangeField(QStringLiteral("FC_EXTSTGDIR"), KR::ExtStgDir(Notebase(), FFrame->Row()));
}

void TKbFileActions::OpenExtStgFolder()
{
    const QVariant folder = FFrame->Row().Value(QStringLiteral("FC_EXTSTGDIR"));
    if (FFrame->Row().IsEmpty() || IsBlank(folder))
        RaiseBeep();
    // Only the folder around it is resolved: a link in the folder's own
    // place must be seen as one.
    const QFileInfo named(folder.toString());
    const QString path = QDir(SwitchDbFile(Notebase(), named.path(), 1)).filePath(named.fileName());
    // The name comes from the registry: only a real folder is handed to the
    // desktop, never a file it would open with some program nor a link that
    // leads elsewhere.
    const QFileInfo info(path);
    VerifyMls(info.isDir() && !info.isSymLink(), QStringLiteral("403\\FileNotExists"), {path});
    ShowFolder(FFrame, path);
}

void TKbFileActions::UFSetting()
{
    const int owner = Owner();
    if (owner != kboOthers && owner != kboOwn && owner != kboNotebase)
        RaiseBeep();
    TUsrFldSettingFormRec rec;
    rec.DBID = QUuid::fromString(FFrame->Row().Value(QStringLiteral("FG_DBGUID")).toString());
    // The form opens read-only whenever the frame is wholly read-only. A row whose GUID does not
    // parse is refused.
    rec.ReadOnly = FFrame->TotalReadOnly();
    if (rec.DBID.isNull())
        RaiseBeep();
    TQuarnForm::FormDoModal<TUsrFldSettingForm>(FFrame, &rec);
}

void TKbFileActions::CheckNewVer()
{
    // Only other people's kenbases can be checked, and only when a hook is installed. The version
    // shown in edtVersion is passed along, or empty text when that edit is absent.
    if (Owner() != kboOthers || !gCheckNewVerHook)
        RaiseBeep();
    const QUuid guid = QUuid::fromString(FFrame->Row().Value(QStringLiteral("FG_DBGUID")).toString());
    if (guid.isNull())
        RaiseBeep();
    const auto* version = FFrame->findChild<QLineEdit*>(QStringLiteral("edtVersion"));
    gCheckNewVerHook(FFrame, guid, version ? version->text() : QString());
}
