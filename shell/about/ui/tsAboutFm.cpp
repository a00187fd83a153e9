/*
 * The About dialog. It shows product details from the settings file and the open notebase as
 * read-only fields. It lets the user edit the author details kept in the notebase summary row with
 * FN_DBSID 1, and can lock name and e-mail for good. It cycles thank-you lines while their tab is
 * shown. The constructor fills the fields with FillProdInfo and LoadUsrInf and wires each button
 * through GuardCall. Edits set FModified, which enables Save, and OK saves pending edits before
 * closing. done stops the thanks timer on every way out.
 */
#include "shell/about/ui/tsAboutFm.h"

#include <QApplication>
#include <QLineEdit>
#include <QRegularExpression>
#include <QTimer>
#include <QUrl>

#include "common/app/bwAppContext.h"
#include "common/app/tsAppInfo.h"
#include "common/base/bwAppPaths.h"
#include "common/base/bwExc.h"
#include "common/base/bwIniFile.h"
#include "common/base/bwLogger.h"
#include "common/mls/bwMls.h"
#include "common/sqlite/bwSQLite3.h"
#include "common/ui/grid/bwGridUtils.h"
#include "common/ui/mls/bwMlsCtrls.h"
#include "common/ui/util/bwSysUi.h"
#include "shell/about/tsVersionInfo.h"
#include "shell/about/ui/tsUpdateFm.h"
#include "shell/options/ui/tsChgPwFm.h"
#include "store/notebase/tsNotebaseDM.h"
#include "ui_tsAboutFm.h"

using namespace TSQLDataBaseHelper;

namespace {

// How long each thanks line stays before NextThanks shows the next one.
constexpr int ThanksIntervalMs = 2500;

QString Txt(const QString& ACode)
{
    return MlsInst()->Stdt(ACode);
}

// Every database use in the form goes through this check that a notebase is open.
TSQLDatabase& NotebaseDB()
{
    TSQLDatabase* db = AppContext::MainDB();
    Verify(db != nullptr, "No notebase is open");
    return *db;
}

bool IsEmailAddress(const QString& AText)
{
    static const QRegularExpression address(QStringLiteral("^[^\\s@]+@[^\\s@.]+(\\.[^\\s@.]+)+$"));
    return address.match(AText).hasMatch();
}

}  // namespace

TAboutForm::TAboutForm(QWidget* AOwner, void* P2, void* P3)
    : TQuarnForm(AOwner, P2, P3), FUi(std::make_unique<Ui::TAboutForm>())
{
    FUi->setupUi(this);
    // Labels whose names start with "lbl" are translated, except lblThanks, whose text NextThanks
    // sets.
    QList<QObject*> captioned{FUi->pgcAbout, FUi->btnOK};
    for (QWidget* w : findChildren<QWidget*>())
        if (qobject_cast<QLabel*>(w) && w->objectName().startsWith(QLatin1String("lbl")) && w != FUi->lblThanks)
            captioned.append(w);
    for (QPushButton* button : {FUi->btnChgPW, FUi->btnLockedAuth, FUi->btnSaveUsrInf})
        captioned.append(button);
    TransCtrls(captioned);
    setWindowTitle(Txt(QStringLiteral("436\\About")) + QLatin1Char(' ') + TtsAppInfo::AppNameL(false));

    // The buttons beside the fields show "..." only: their names say what they do.
    const struct {
        QToolButton* Button;
        const char* Hint;
    } hints[] = {
        {FUi->btnCheckNewVer, "409\\CheckNewVer"},   {FUi->btnOpenURL, "434\\actOpenURL"},
        {FUi->btnSendEmail, "406\\actSendMail"},     {FUi->btnFileProp, "431\\FileInfo"},
        {FUi->btnOpenExtStgFolder, "406\\actBrowseFolder"},
    };
    for (const auto& h : hints) {
        h.Button->setAccessibleName(Txt(QLatin1String(h.Hint)));
        h.Button->setToolTip(h.Button->accessibleName());
    }

    FillProdInfo();
    LoadUsrInf();

    // The lines are split on CR LF, with empty lines dropped.
    FThanks = Txt(QStringLiteral("436\\ThanksLines")).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    FThanksTimer = new QTimer(this);
    FThanksTimer->setObjectName(QStringLiteral("tmrThanks"));
    FThanksTimer->setInterval(ThanksIntervalMs);
    connect(FThanksTimer, &QTimer::timeout, this, [this] { GuardCall([this] { NextThanks(); }); });
    connect(FUi->pgcAbout, &QTabWidget::currentChanged, this, [this] { GuardCall([this] { PageChanged(); }); });

    // Only user edits (textEdited, not setText) mark the form modified, so loading the fields
    // leaves FModified false.
    for (QLineEdit* edit : {FUi->edtUserName, FUi->edtUserEmail, FUi->edtUserTele, FUi->edtUserIMAcc,
                            FUi->edtUserWebSite, FUi->edtUserCom})
        connect(edit, &QLineEdit::textEdited, this, [this] {
            FModified = true;
            UpdateActions();
        });
    connect(FUi->btnSaveUsrInf, &QPushButton::clicked, this, [this] { GuardCall([this] { SaveUsrInf(false); }); });
    connect(FUi->btnLockedAuth, &QPushButton::clicked, this, [this] { GuardCall([this] { SaveUsrInf(true); }); });
    connect(FUi->btnChgPW, &QPushButton::clicked, this,
            [this] { GuardCall([this] { TQuarnForm::FormDoModal<TChgPwForm>(this); }); });
    connect(FUi->btnCheckNewVer, &QToolButton::clicked, this, [this] { GuardCall([this] { CheckNewVer(); }); });
    connect(FUi->btnOpenURL, &QToolButton::clicked, this, [this] { GuardCall([this] { OpenWebSite(); }); });
    connect(FUi->btnSendEmail, &QToolButton::clicked, this, [this] {
        GuardCall([this] { SendMailTo(Txt(QStringLiteral("436\\Caption")), FUi->edtEmail->text()); });
    });
    connect(FUi->btnFileProp, &QToolButton::clicked, this,
            [this] { GuardCall([this] { ShowFileProperties(this, FUi->edtMainDBFile->text()); }); });
    connect(FUi->btnOpenExtStgFolder, &QToolButton::clicked, this,
            [this] { GuardCall([this] { ShowFolder(this, FUi->edtExtStg->text()); }); });
    // With unsaved edits, OK saves first; a failed check, a refusal or a database error keeps the
    // dialog open.
    connect(FUi->btnOK, &QPushButton::clicked, this, [this] {
        GuardCall([this] {
            if (FModified && !SaveUsrInf(false))
                return;
            accept();
        });
    });
    FUi->pgcAbout->setCurrentIndex(0);
    UpdateActions();
}

TAboutForm::~TAboutForm() = default;

// A missing or blank setting falls back to ADefault.
QString TAboutForm::Setting(const char* AKey, const char* ADefault) const
{
    const QString value =
        TbwIniFile(SettingsFilePath()).ReadString(QStringLiteral("COMMON"), QLatin1String(AKey)).trimmed();
    return value.isEmpty() ? QString::fromUtf8(ADefault) : value;
}

void TAboutForm::FillProdInfo()
{
    FUi->imgProduct->setPixmap(QApplication::windowIcon().pixmap(48, 48));
    FUi->edtProdName->setText(TtsAppInfo::AppNameL(false));
    FUi->edtVersion->setText(TtsAppInfo::LongVerStrExe());
    FUi->edtVendor->setText(Setting("VENDOR", "The Vellumbook developers"));
    FUi->edtWebSite->setText(Setting("WEBSITE", "https://www.vellumbook.org"));
    FUi->edtEmail->setText(Setting("SUPPORTEMAIL", "support@vellumbook.org"));
    FUi->edtIMAcc->setText(Setting("IMCONTACT", "#vellumbook:matrix.org"));
    TSQLDatabase& db = NotebaseDB();
    FUi->edtMainDBFile->setText(db.FileName());
    FUi->edtExtStg->setText(ExtStgDir(db));
    SetEditsLook({FUi->edtProdName, FUi->edtVersion, FUi->edtVendor, FUi->edtWebSite, FUi->edtEmail, FUi->edtIMAcc,
                  FUi->edtMainDBFile, FUi->edtExtStg},
                 elReadOnly);
}

void TAboutForm::LoadUsrInf()
{
    // row.value(i) gives an empty value when the list is shorter, so the edits then get empty
    // texts and the lock flag reads false.
    const QVariantList row =
        QueryValue(NotebaseDB(),
                   QStringLiteral("select FC_AUTHOR, FC_AUTHEMAIL, FC_AUTHTELE, FC_AUTHIMACC, FC_AUTHWEBSITE, "
                                  "FC_AUTHCOM, FB_AUTHLOCKED from TB_DBSMRY where FN_DBSID = 1"),
                   {}, {}, false)
            .toList();
    // The edits follow the select's column order; index 6 is the lock flag.
    const QList<QLineEdit*> edits{FUi->edtUserName,  FUi->edtUserEmail,   FUi->edtUserTele,
                                  FUi->edtUserIMAcc, FUi->edtUserWebSite, FUi->edtUserCom};
    for (int i = 0; i < edits.size(); ++i)
        edits[i]->setText(row.value(i).toString());
    FFB_AUTHLOCKED = row.value(6).toBool();
    // Name and e-mail are read-only once locked; telephone and IM account always use the info
    // look.
    SetEditsLook({FUi->edtUserName, FUi->edtUserEmail}, FFB_AUTHLOCKED ? elReadOnly : elInfo);
    SetEditsLook({FUi->edtUserTele, FUi->edtUserIMAcc}, elInfo);
    FModified = false;
}

void TAboutForm::UpdateActions()
{
    FUi->btnSaveUsrInf->setEnabled(FModified);
    // Lock can be pressed only while the author details are not yet locked.
    FUi->btnLockedAuth->setEnabled(!FFB_AUTHLOCKED);
}

// Checks the fields, then writes the summary row. Name and e-mail are only checked while unlocked,
// but telephone and IM account must always be filled. ALock locks only when the details are not
// yet locked and the user agrees. Returns false on any failed check, refusal or database error,
// leaving FModified set.
bool TAboutForm::SaveUsrInf(bool ALock)
{
    auto fail = [](QLineEdit* AEdit, const QString& ACode, const QVariantList& AArgs) {
        AEdit->setFocus();
        ShowWarningMls(ACode, AArgs);
        return false;
    };
    if (!FFB_AUTHLOCKED) {
        for (auto [edit, label] : {std::pair{FUi->edtUserName, FUi->lblUserName},
                                   std::pair{FUi->edtUserEmail, FUi->lblUserEmail}})
            if (edit->text().trimmed().isEmpty())
                return fail(edit, QStringLiteral("401\\MustHaveVal"), {label->text()});
        if (!IsEmailAddress(FUi->edtUserEmail->text().trimmed()))
            return fail(FUi->edtUserEmail, QStringLiteral("426\\InvalidEmail"), {});
    }
    for (QLineEdit* edit : {FUi->edtUserTele, FUi->edtUserIMAcc})
        if (edit->text().trimmed().isEmpty())
            return fail(edit, QStringLiteral("401\\InfoRqd"), {});
    const bool lockNow = ALock && !FFB_AUTHLOCKED;
    if (lockNow && !AskYesNoMls(QStringLiteral("425\\LockCfm")))
        return false;

    TSQLDatabase& db = NotebaseDB();
    const QVariantList common{FUi->edtUserTele->text(), FUi->edtUserIMAcc->text(), FUi->edtUserWebSite->text(),
                              FUi->edtUserCom->text()};
    // A transaction already running is the caller's to end.
    const bool began = !StartTxIfNone(db);
    try {
        // Once locked, name and e-mail are never written again.
        if (FFB_AUTHLOCKED)
            ExecSql(db,
                    QStringLiteral("update TB_DBSMRY set FC_AUTHTELE=?, FC_AUTHIMACC=?, FC_AUTHWEBSITE=?, "
                                   "FC_AUTHCOM=? where FN_DBSID = 1"),
                    {}, common);
        else
            ExecSql(db,
                    QStringLiteral("update TB_DBSMRY set FC_AUTHOR=?, FC_AUTHEMAIL=?, FB_AUTHLOCKED=?, FC_AUTHTELE=?, "
                                   "FC_AUTHIMACC=?, FC_AUTHWEBSITE=?, FC_AUTHCOM=? where FN_DBSID = 1"),
                    {}, QVariantList{FUi->edtUserName->text(), FUi->edtUserEmail->text(), lockNow} + common);
        if (began)
            CommitIfActive(db);
    } catch (const std::exception& e) {
        if (began)
            RollbackIfActive(db);
        if (auto* log = logger())
            log->Warning(QStringLiteral("%s"), {ExceptionMessage(e)});
        return false;
    }
    // The lock takes effect in the form only after the write succeeded.
    if (lockNow) {
        FFB_AUTHLOCKED = true;
        SetEditsLook({FUi->edtUserName, FUi->edtUserEmail}, elReadOnly);
    }
    FModified = false;
    UpdateActions();
    return true;
}

bool TAboutForm::ThanksRunning() const
{
    return FThanksTimer->isActive();
}

// Entering the thanks tab starts again from the first line and shows it at once; leaving the tab
// stops the timer.
void TAboutForm::PageChanged()
{
    if (FUi->pgcAbout->currentWidget() == FUi->shtThanks) {
        FThanksIndex = 0;
        NextThanks();
        FThanksTimer->start();
    } else {
        FThanksTimer->stop();
    }
}

void TAboutForm::NextThanks()
{
    if (FThanks.isEmpty())
        return;
    FUi->lblThanks->setText(FThanks.at(FThanksIndex % FThanks.size()));
    ++FThanksIndex;
}

void TAboutForm::OpenWebSite()
{
    // The address comes from the settings file: only web addresses open.
    const QUrl url(FUi->edtWebSite->text().trimmed());
    // Anything but http or https, for example a file path in the settings file, beeps instead of
    // opening.
    if (!VersionInfo::IsWebUrl(url)) {
        Beep();
        return;
    }
    ShellOpen(url.toString());
}

void TAboutForm::CheckNewVer()
{
    // The version shown in the form is passed on as the local version to compare.
    TUpdateFormRec rec{TNotebaseDM::ProductGuid(), FUi->edtVersion->text()};
    TQuarnForm::FormDoModal<TUpdateForm>(this, &rec);
}

// Every way of closing passes through done, so the timer stops even when the dialog is rejected.
void TAboutForm::done(int AResult)
{
    FThanksTimer->stop();
    TQuarnForm::done(AResult);
}
