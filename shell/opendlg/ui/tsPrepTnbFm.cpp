/*
 * A dialog that prepares a notebase file: tab 0 opens an existing file picked from a recent list,
 * and tab 1 creates a new one with the password typed twice. ModeSwitch refills the name combo for
 * the active tab, while FileNameChanged and FileNameCommitted keep the warning labels and the
 * derived .txs folder in step with the text. ActOK checks the input and sends AM_OpenNotebase to
 * the notebase module with this form attached. The answer comes back as AM_OpenNotebaseResult, and
 * after a random delay OnDelayTimer either shows a warning or saves the recent list and accepts. A
 * menu on the Go arrow runs upgrade and vacuum on the named file.
 */
#include "shell/opendlg/ui/tsPrepTnbFm.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QRandomGenerator>
#include <QTimer>

#include "common/app/bwAppContext.h"
#include "common/app/bwModule.h"
#include "common/app/tsAppInfo.h"
#include "common/base/bwAppPaths.h"
#include "common/base/bwExc.h"
#include "common/base/bwIniFile.h"
#include "common/mls/bwMls.h"
#include "common/msg/bwAppMsgs.h"
#include "common/ui/bwMsgBoxUi.h"
#include "common/ui/mls/bwMlsCtrls.h"
#include "common/ui/util/bwEnterAsTab.h"
#include "common/ui/util/bwGuardUi.h"
#include "common/ui/util/bwSysUi.h"
#include "common/ui/util/bwUiUtils.h"
#include "shell/opendlg/tsRecentTnb.h"
#include "store/maint/tsDBMaintBM.h"
#include "store/maint/tsUpGraderBM.h"
#include "store/notebase/tsNotebaseDM.h"
#include "ui_tsPrepTnbFm.h"

namespace {

const char* const STnbExt = ".tnb";

QString Txt(const QString& ACode)
{
    return MlsInst()->Stdt(ACode);
}

// Every notebase-module call in this dialog goes through here, behind the Verify check.
TNotebaseDM& NoteDM()
{
    auto* module = qobject_cast<TNotebaseDM*>(AppContext::NotebaseDM());
    Verify(module != nullptr, "The notebase module is missing");
    return *module;
}

// The external-storage folder that belongs to a base file (not created).
QString ExtStgFolderOf(const QString& AFileName)
{
    const QFileInfo info(AFileName);
    // The folder sits beside the file and keeps its name up to the last dot; e.g.
    // "D:/bases/my.notes.tnb" gives "D:/bases/my.notes.txs".
    return QDir(info.absolutePath()).filePath(info.completeBaseName() + QStringLiteral(".txs"));
}

}  // namespace

TPrepTnbForm::TPrepTnbForm(QWidget* AOwner, void* P2, void* P3)
    : TQuarnForm(AOwner, P2, P3), FUi(std::make_unique<Ui::TPrepTnbForm>())
{
    FUi->setupUi(this);
    // Labels and buttons get translated captions, except lblNoFile.
    QList<QObject*> captioned;
    for (QWidget* w : findChildren<QWidget*>())
        if (qobject_cast<QLabel*>(w) || qobject_cast<QAbstractButton*>(w))
            captioned.append(w);
    captioned.removeOne(FUi->lblNoFile);
    TransCtrls(captioned);

    FUi->tbsPrepType->setDrawBase(false);
    const QString openCaption = Txt(QStringLiteral("301\\0063"));
    // The open tab's caption is the shared caption's text before any "...".
    FUi->tbsPrepType->addTab(openCaption.section(QStringLiteral("..."), 0, 0));
    FUi->tbsPrepType->addTab(Txt(QStringLiteral("301\\0061")));
    FUi->lblNoFile->hide();
    FUi->lblChecking->hide();
    FUi->edtInputPw->clear();
    FUi->edtCfmPw->clear();
    // The last password field submits the dialog on Enter.
    SetNoEnterToTab(FUi->edtCfmPw);
    // Both password fields go through eventFilter, which submits on Enter in whichever of them is
    // last on the active tab.
    FUi->edtInputPw->installEventFilter(this);
    FUi->edtCfmPw->installEventFilter(this);

    connect(FUi->tbsPrepType, &QTabBar::currentChanged, this, [this] { GuardCall([this] { ModeSwitch(); }); });
    // Typing only updates the warning labels; the .txs folder follows on commit, when an item is
    // chosen or editing finishes.
    connect(FUi->cbbTbnFileName, &QComboBox::editTextChanged, this,
            [this] { GuardCall([this] { FileNameChanged(); }); });
    connect(FUi->cbbTbnFileName, &QComboBox::currentIndexChanged, this,
            [this] { GuardCall([this] { FileNameCommitted(); }); });
    connect(FUi->cbbTbnFileName->lineEdit(), &QLineEdit::editingFinished, this,
            [this] { GuardCall([this] { FileNameCommitted(); }); });
    connect(FUi->ckbShowPasswd, &QCheckBox::toggled, this, [this](bool AOn) { ShowPasswords(AOn); });
    // It shows "..." only: screen readers say what it does.
    FUi->btnGetFileName->setAccessibleName(Txt(QStringLiteral("401\\SelFile")));
    FUi->btnGetFileName->setToolTip(FUi->btnGetFileName->accessibleName());
    connect(FUi->btnGetFileName, &QToolButton::clicked, this, [this] { GuardCall([this] { GetFileName(); }); });
    connect(FUi->btnGo, &QPushButton::clicked, this, [this] { GuardCall([this] { ActOK(); }); });
    connect(FUi->btnCancel, &QPushButton::clicked, this, &TPrepTnbForm::reject);
    connect(FUi->btnHelp, &QPushButton::clicked, this, [this] { GuardCall([this] { ActHelp(); }); });

    SetupMaintActions();
    // ModeSwitch is called directly as well, because the tabs were added before the connect and
    // the bar is already at tab 0, so setCurrentIndex(0) emits nothing.
    FUi->tbsPrepType->setCurrentIndex(0);
    ModeSwitch();
}

void TPrepTnbForm::SetupMaintActions()
{
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("ppmGo"));
    FActUpgrade = menu->addAction(Txt(QStringLiteral("416\\UpgrdDB")));
    FActUpgrade->setObjectName(QStringLiteral("actUpgrade"));
    FActVacuum = menu->addAction(Txt(QStringLiteral("416\\VacuumDB")));
    FActVacuum->setObjectName(QStringLiteral("actVacuum"));
    FUi->btnGoArrow->setMenu(menu);
    // The arrow alone says nothing to a screen reader or a hovering mouse.
    FUi->btnGoArrow->setToolTip(Txt(QStringLiteral("416\\MaintCmds")));
    FUi->btnGoArrow->setAccessibleName(FUi->btnGoArrow->toolTip());
    connect(FActUpgrade, &QAction::triggered, this, [this] { GuardCall([this] { ActUpgrade(); }); });
    connect(FActVacuum, &QAction::triggered, this, [this] { GuardCall([this] { ActVacuum(); }); });
    // Upgrade and vacuum are enabled on the open tab only, and the connect keeps them in step
    // after each switch.
    auto enable = [this] {
        FActUpgrade->setEnabled(IsOpenMode());
        FActVacuum->setEnabled(IsOpenMode());
    };
    connect(FUi->tbsPrepType, &QTabBar::currentChanged, this, enable);
    enable();
}

void TPrepTnbForm::ActUpgrade()
{
    // A typed name is normalized first, but without the .tnb extension that ActOK passes.
    if (!FileText().trimmed().isEmpty())
        SetFileText(NoteDM().NormBwFilename(FileText().trimmed(), QString(), udUserData));
    if (!CheckFileName(true))
        return;
    // The guard holds the wait cursor for the length of the upgrade.
    TbwGuard guard;
    GuardWaitCursor(guard);
    TUpGraderBM::UpgradeDocbase(FileText().trimmed());
}

void TPrepTnbForm::ActVacuum()
{
    if (!CheckFileName(true))
        return;
    TbwGuard guard;
    GuardWaitCursor(guard);
    TDBMaintBM::Vacuum(FileText().trimmed());
}

TPrepTnbForm::~TPrepTnbForm()
{
    // The controls go after this class is gone; their last signals must not
    // reach it.
    for (QObject* control : {static_cast<QObject*>(FUi->tbsPrepType), static_cast<QObject*>(FUi->cbbTbnFileName),
                             static_cast<QObject*>(FUi->cbbTbnFileName->lineEdit())})
        control->disconnect(this);
}

bool TPrepTnbForm::IsOpenMode() const
{
    return FUi->tbsPrepType->currentIndex() == 0;
}

QString TPrepTnbForm::FileText() const
{
    return FUi->cbbTbnFileName->currentText();
}

void TPrepTnbForm::SetFileText(const QString& AText)
{
    FUi->cbbTbnFileName->setEditText(AText);
}

void TPrepTnbForm::showEvent(QShowEvent* AEvent)
{
    TQuarnForm::showEvent(AEvent);
    const QString name = FileText().trimmed();
    // When an existing file is preselected, focus goes straight to the password.
    if (!name.isEmpty() && QFileInfo(name).isFile())
        FUi->edtInputPw->setFocus();
    else
        FUi->cbbTbnFileName->setFocus();
}

void TPrepTnbForm::ModeSwitch()
{
    const QString text = FileText();
    QComboBox* combo = FUi->cbbTbnFileName;
    // The list is emptied with signals blocked, so the change handlers do not fire, and the typed
    // text is put back.
    combo->blockSignals(true);
    combo->clear();
    combo->setEditText(text);
    combo->blockSignals(false);
    QString modeCaption;
    if (IsOpenMode()) {
        modeCaption = Txt(QStringLiteral("416\\OpenTNB"));
        FillRecentList();
        FUi->lblCfmPw->hide();
        FUi->edtCfmPw->hide();
        // On the open tab, a name that is not an existing file is cleared.
        if (!FileText().trimmed().isEmpty() && !QFileInfo(FileText().trimmed()).isFile())
            SetFileText(QString());
    } else {
        modeCaption = Txt(QStringLiteral("416\\CreateTnb"));
        // Adding to an empty list would replace the text; the rules below
        // decide about it.
        combo->blockSignals(true);
        combo->addItem(NoteDM().DefDocbaseName(true));
        combo->setEditText(text);
        combo->blockSignals(false);
        FUi->lblCfmPw->show();
        FUi->edtCfmPw->show();
        // On the new tab, a name that already exists is cleared, so the proposed default name can
        // take its place below.
        if (QFileInfo::exists(FileText().trimmed()))
            SetFileText(QString());
    }
    // Enter in the first password field submits on the open tab only, where it is the last field.
    SetNoEnterToTab(FUi->edtInputPw, IsOpenMode());
    // An empty text takes the first item: the newest recent file on the open tab, or the proposed
    // name on the new tab.
    if (FileText().isEmpty() && combo->count() > 0) {
        combo->setCurrentIndex(0);
        SetFileText(combo->itemText(0));
    }
    setWindowTitle(TtsAppInfo::AppNameL(true) + QStringLiteral(" - ") + modeCaption);
    // Both refreshers run here because part of the text changes above happened with signals
    // blocked.
    FileNameChanged();
    FileNameCommitted();
}

QStringList TPrepTnbForm::RecentFiles()
{
    TNotebaseDM& module = NoteDM();
    const auto ini = TNotebaseDM::AppIniFile();
    return RecentTnb::Load(
        *ini,
        [&module](const QString& AName) {
            // Each stored name goes through NormBwFilename with the .tnb extension before Load
            // compares it.
            return module.NormBwFilename(AName, QString::fromLatin1(STnbExt), udUserData);
        },
        ProgramFolder());
}

void TPrepTnbForm::FillRecentList()
{
    const QStringList files = RecentFiles();
    QComboBox* combo = FUi->cbbTbnFileName;
    const QString text = FileText();
    combo->blockSignals(true);
    // Items are added with signals blocked and the earlier text restored; a non-empty list then
    // replaces that text with its newest entry.
    combo->addItems(files);
    combo->setEditText(text);
    combo->blockSignals(false);
    if (!files.isEmpty()) {
        combo->setCurrentIndex(0);
        SetFileText(files.first());
    }
}

void TPrepTnbForm::FileNameChanged()
{
    const QString name = FileText().trimmed();
    const bool exists = !name.isEmpty() && QFileInfo::exists(name);
    // The label warns of a missing file on the open tab and of an existing one on the new tab;
    // with an empty name it is hidden on both.
    FUi->lblNoFile->setVisible(IsOpenMode() ? !name.isEmpty() && !exists : exists);
    // Shown on the open tab only, for a file named Kesta.tnb in any folder and any letter case.
    FUi->lblDefPW->setVisible(IsOpenMode() &&
                              QFileInfo(name).fileName().compare(QStringLiteral("Kesta.tnb"), Qt::CaseInsensitive) == 0);
}

void TPrepTnbForm::FileNameCommitted()
{
    const QString name = FileText().trimmed();
    FUi->edtTnbTxs->setText(name.isEmpty() ? QString() : ExtStgFolderOf(name));
}

void TPrepTnbForm::ShowPasswords(bool AShow)
{
    const QLineEdit::EchoMode mode = AShow ? QLineEdit::Normal : QLineEdit::Password;
    FUi->edtInputPw->setEchoMode(mode);
    FUi->edtCfmPw->setEchoMode(mode);
}

void TPrepTnbForm::GetFileName()
{
    const QString filter = QtFileFilterOf(Txt(QStringLiteral("434\\FLT_TNB")));
    QString chosen;
    // The open picker starts in the program folder every time; the save dialog remembers its last
    // folder, starting from the user-data folder.
    if (IsOpenMode()) {
        if (!SelectOpenFile(chosen, Txt(QStringLiteral("434\\FLT_TNB")), ProgramFolder()))
            return;
    } else {
        if (FSaveDialogFolder.isEmpty())
            FSaveDialogFolder = NoteDM().GetUserDir(udUserData);
        QFileDialog dialog(this, QString(), FSaveDialogFolder, filter);
        PrepareFileDialog(dialog);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setDefaultSuffix(QStringLiteral("tnb"));
        // Overwriting is not confirmed here because ActOK refuses an existing file on the new tab.
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return;
        chosen = dialog.selectedFiles().first();
        FSaveDialogFolder = dialog.directory().absolutePath();
    }
    SetFileText(chosen);
    FileNameCommitted();
}

bool TPrepTnbForm::CheckFileName(bool AMustExist)
{
    return !CheckFileNameEdit(FUi->cbbTbnFileName->lineEdit(), true, true, AMustExist);
}

void TPrepTnbForm::ActOK()
{
    // A blank name stays blank, so the check below names the real fault.
    if (!FileText().trimmed().isEmpty())
        SetFileText(NoteDM().NormBwFilename(FileText(), QString::fromLatin1(STnbExt), udUserData));
    const QString file = FileText().trimmed();
    const QString passw = FUi->edtInputPw->text();
    QLineEdit* fileEdit = FUi->cbbTbnFileName->lineEdit();
    if (IsOpenMode()) {
        if (!CheckFileName(true))
            return;
        CheckInputMls(FUi->edtInputPw, !passw.trimmed().isEmpty(), QStringLiteral("416\\PwNeeded"));
    } else {
        if (!CheckFileName(false))
            return;
        // A new base must not replace an existing file, and its password must be non-blank and
        // typed the same both times; the two entries are compared untrimmed.
        CheckInputMls(fileEdit, !QFileInfo::exists(file), QStringLiteral("403\\FileReSel"));
        CheckInputMls(FUi->edtInputPw, !passw.trimmed().isEmpty(), QStringLiteral("416\\PwNeeded"));
        CheckInputMls(FUi->edtCfmPw, !FUi->edtCfmPw->text().trimmed().isEmpty(), QStringLiteral("416\\PwNeeded"));
        CheckInputMls(FUi->edtCfmPw, FUi->edtCfmPw->text() == passw, QStringLiteral("408\\TwoPwDiff"));
    }
    // Kept for OnDelayTimer, which saves it as the newest recent entry on success.
    FRequestedFile = file;
    // Deriving the password's key takes a while; the window keeps painting
    // meanwhile and says what it is doing, until the result comes.
    FUi->lblChecking->show();
    TGenMessage msg;
    // The form travels as OpenForm so the answer can come back to its WndProc; NewBase is true on
    // the new tab.
    msg.Init(AM_OpenNotebase, {QStringLiteral("DataFile"), QStringLiteral("Passw"), QStringLiteral("OpenForm"),
                               QStringLiteral("NewBase")},
             {file, passw, VarFromObject(this), !IsOpenMode()});
    msg.GmToTarget(AppContext::NotebaseDM(), true);
}

void TPrepTnbForm::ActHelp()
{
    ShowInfoMls(QStringLiteral("416\\actHelp"));
}

bool TPrepTnbForm::eventFilter(QObject* AWatched, QEvent* AEvent)
{
    if (AEvent->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(AEvent);
        // The last field is edtInputPw on the open tab and edtCfmPw on the new one; Enter there
        // goes through SimpleNotify to HandleSimpleNotify, which runs ActOK.
        QWidget* last = IsOpenMode() ? FUi->edtInputPw : FUi->edtCfmPw;
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && AWatched == last) {
            SimpleNotify(this, NotifySubmit, 0);
            return true;
        }
    }
    return TQuarnForm::eventFilter(AWatched, AEvent);
}

void TPrepTnbForm::HandleSimpleNotify(int ANotifyCode, int /*ANotifyParam*/)
{
    if (ANotifyCode != NotifySubmit)
        RaiseUnhandledBranch(QStringLiteral("TPrepTnbForm.HandleSimpleNotify"));
    ActOK();
}

void TPrepTnbForm::WndProc(TbwMessage& AMsg)
{
    if (AMsg.MsgId == AM_OpenNotebaseResult) {
        OnOpenResult(AMsg.Param(QStringLiteral("RstCode")).toInt(), AMsg.Param(QStringLiteral("RstMsg")).toString());
        return;
    }
    TQuarnForm::WndProc(AMsg);
}

void TPrepTnbForm::OnOpenResult(int ARstCode, const QString& ARstMsg)
{
    FUi->lblChecking->hide();
    // The answer is only stored now and acted on when the timer fires; a timer left from an
    // earlier answer is deleted first.
    FOpenRstCode = ARstCode;
    FOpenErrMsg = ARstMsg;
    delete FDelayTimer;
    FDelayTimer = new QTimer(this);
    FDelayTimer->setObjectName(QStringLiteral("FDelayTimer"));
    FDelayTimer->setSingleShot(true);
    // bounded(n) gives 0 to n−1, so the wait runs from MinReplyDelayMs to MaxReplyDelayMs
    // inclusive.
    FDelayTimer->setInterval(MinReplyDelayMs +
                             QRandomGenerator::global()->bounded(MaxReplyDelayMs - MinReplyDelayMs + 1));
    connect(FDelayTimer, &QTimer::timeout, this, [this] { GuardCall([this] { OnDelayTimer(); }); });
    FDelayTimer->start();
}

void TPrepTnbForm::OnDelayTimer()
{
    // deleteLater is used because the timer is still delivering this timeout.
    FDelayTimer->deleteLater();
    FDelayTimer = nullptr;
    // A non-zero result code is a failure: only its message is shown, and the dialog stays open
    // for another try.
    if (FOpenRstCode != 0) {
        ShowMsgBox(TMsgBoxKind::Warning, FOpenErrMsg);
        return;
    }
    // The New tab lists only a proposed name, never made: the recent list
    // stays the files opened or created before.
    QStringList listed;
    if (IsOpenMode()) {
        // On the open tab the combo's items are the loaded recent list, which is saved behind the
        // requested file.
        for (int i = 0; i < FUi->cbbTbnFileName->count(); ++i)
            listed.append(FUi->cbbTbnFileName->itemText(i));
    } else {
        listed = RecentFiles();
    }
    const auto ini = TNotebaseDM::AppIniFile();
    RecentTnb::Save(*ini, FRequestedFile, listed, ProgramFolder());
    accept();
}
