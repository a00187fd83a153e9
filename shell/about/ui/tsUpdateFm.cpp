/*
 * Runs the version-check dialog. The constructor copies the caller's record, builds the file
 * address and sends AM_CheckNewVer to itself, and WndProc answers that message by calling
 * CheckNewVer. CheckNewVer issues one GET whose signals come back through GuardCall: redirects are
 * vetted, readyRead appends to FData under a size cap, and finished hands over to Finished, which
 * parses the data and fills the fields or logs a failure. FReply is the one download in flight.
 * CancelDownload detaches and aborts it, and it runs from done and from the destructor so no slot
 * reaches a closing form.
 */
#include "shell/about/ui/tsUpdateFm.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

#include "common/base/bwExc.h"
#include "common/mls/bwMls.h"
#include "common/msg/bwAppMsgs.h"
#include "common/ui/mls/bwMlsCtrls.h"
#include "common/ui/util/bwSysUi.h"
#include "ui_tsUpdateFm.h"

namespace {

// Process-wide settings: the base is read whenever a dialog is built, and the time-out whenever a
// download starts. An empty base means VersionInfo::ServerBase() is used.
QString gServerBase;
int gTimeoutMs = TUpdateForm::DefaultTimeoutMs;

QString Txt(const QString& ACode)
{
    return MlsInst()->Stdt(ACode);
}

}  // namespace

void TUpdateForm::SetServerBase(const QString& ABase)
{
    gServerBase = ABase;
}

void TUpdateForm::SetTimeoutMs(int AMSec)
{
    // Zero or a negative value falls back to the default, so SetTimeoutMs(-5) gives 20000.
    gTimeoutMs = AMSec > 0 ? AMSec : DefaultTimeoutMs;
}

TUpdateForm::TUpdateForm(QWidget* AOwner, void* P2, void* P3)
    : TQuarnForm(AOwner, P2, P3), FUi(std::make_unique<Ui::TUpdateForm>())
{
    // P2 must point at a TUpdateFormRec. The record is copied into FFormRec, so the caller's copy
    // need not outlive the form.
    Verify(P2 != nullptr, "TUpdateForm needs its parameter record");
    FFormRec = *static_cast<TUpdateFormRec*>(P2);
    FUi->setupUi(this);
    setWindowTitle(Txt(QStringLiteral("409\\CheckNewVer")));
    TransCtrls({FUi->lblProdName, FUi->lblLocalVer, FUi->lblNewVer, FUi->lblDownloadURL, FUi->btnClose});
    for (QLineEdit* edit : {FUi->edtProdName, FUi->edtLocalVer, FUi->edtNewVer, FUi->edtDownloadURL})
        edit->setReadOnly(true);
    FUi->btnBrowserURL->setObjectName(QStringLiteral("btnBrowserURL"));
    FUi->btnBrowserURL->setAccessibleName(Txt(QStringLiteral("434\\actOpenURL")));
    FUi->btnBrowserURL->setToolTip(FUi->btnBrowserURL->accessibleName());
    connect(FUi->btnBrowserURL, &QToolButton::clicked, this, [this] { GuardCall([this] { BrowseURL(); }); });
    connect(FUi->btnClose, &QPushButton::clicked, this, &TUpdateForm::reject);
    FUrl = VersionInfo::FileUrl(gServerBase.isEmpty() ? VersionInfo::ServerBase() : gServerBase, FFormRec.ProdGuid);
    // The download starts through WndProc's AM_CheckNewVer branch, not directly from here.
    SendMsgToObject(this, AM_CheckNewVer, 0, 0, true);
}

TUpdateForm::~TUpdateForm()
{
    CancelDownload();
}

void TUpdateForm::done(int AResult)
{
    CancelDownload();
    TQuarnForm::done(AResult);
}

void TUpdateForm::WndProc(TbwMessage& AMsg)
{
    if (AMsg.MsgId == AM_CheckNewVer) {
        CheckNewVer();
        return;
    }
    TQuarnForm::WndProc(AMsg);
}

void TUpdateForm::CancelDownload()
{
    // FReply is cleared and the reply's connections to this form are cut before abort, because
    // abort makes the reply emit finished; Finished then finds no reply and does nothing.
    // deleteLater is used because the reply may still be inside one of its own signals.
    if (!FReply)
        return;
    QNetworkReply* reply = FReply;
    FReply = nullptr;
    reply->disconnect(this);
    reply->abort();
    reply->deleteLater();
}

void TUpdateForm::CheckNewVer()
{
    // A call while a download runs cancels it instead of starting a second one.
    if (FReply) {
        CancelDownload();
        return;
    }
    // One network manager is made on first use and reused by later checks.
    if (!FNet) {
        FNet = new QNetworkAccessManager(this);
        FNet->setObjectName(QStringLiteral("IEDownload1"));
    }
    // Reset for each attempt, so a new download neither appends to the last body nor inherits its
    // size flag.
    FData.clear();
    FTooLarge = false;
    QNetworkRequest request(FUrl);
    request.setTransferTimeout(gTimeoutMs);
    // Each redirect is checked: only http and https addresses are followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    request.setMaximumRedirectsAllowed(5);
    FReply = FNet->get(request);
    // A target that IsWebUrl rejects aborts the reply, which then ends in Finished with an error.
    // Any other target is allowed and followed, up to the five redirects set above.
    connect(FReply, &QNetworkReply::redirected, this, [this](const QUrl& ATarget) {
        GuardCall([this, ATarget] {
            if (FReply && !VersionInfo::IsWebUrl(ATarget))
                FReply->abort();
            else if (FReply)
                emit FReply->redirectAllowed();
        });
    });
    connect(FReply, &QNetworkReply::readyRead, this, [this] {
        GuardCall([this] {
            if (!FReply)
                return;
            // Reads at most one byte more than MaxFileSize in total; that extra byte proves the
            // file is too large without buffering more. With 65530 bytes held, at most 7 more are
            // read, and 65537 bytes set FTooLarge and abort.
            FData += FReply->read(MaxFileSize + 1 - FData.size());
            if (FData.size() > MaxFileSize) {
                FTooLarge = true;
                FReply->abort();
            }
        });
    });
    connect(FReply, &QNetworkReply::downloadProgress, this,
            [this](qint64 AReceived, qint64 ATotal) { GuardCall([this, AReceived, ATotal] { Progress(AReceived, ATotal); }); });
    connect(FReply, &QNetworkReply::finished, this, [this] { GuardCall([this] { Finished(); }); });
}

void TUpdateForm::AddLine(const QString& ALine)
{
    FUi->Memo1->appendPlainText(ALine);
}

void TUpdateForm::Progress(qint64 AReceived, qint64 ATotal)
{
    const QString status = QString::number(AReceived);
    // A percentage only when the total is known: 3000 of 12000 bytes gives "25%", and a total of 0
    // or -1 leaves it empty. An empty line from FProgress adds nothing to the log.
    const QString percent = ATotal > 0 ? QString::number(AReceived * 100 / ATotal) + QLatin1Char('%') : QString();
    const QString line = FProgress.Line(FUrl.host(), status, percent);
    if (!line.isEmpty())
        AddLine(line);
}

void TUpdateForm::Finished()
{
    QNetworkReply* reply = FReply;
    // Returns at once when CancelDownload already took the reply.
    if (!reply)
        return;
    FReply = nullptr;
    reply->deleteLater();
    if (!FTooLarge && reply->error() == QNetworkReply::NoError)
        FData += reply->read(MaxFileSize + 1 - FData.size());
    if (FData.size() > MaxFileSize)
        FTooLarge = true;
    // Success needs no overflow, no network error and a non-empty body. The abort after an
    // overflow also leaves an error, so an oversize file gets only the failure line, not an error
    // code.
    const bool ok = !FTooLarge && reply->error() == QNetworkReply::NoError && !FData.isEmpty();
    if (!FTooLarge && reply->error() != QNetworkReply::NoError)
        AddLine(QStringLiteral("ErrorCode: %1, ErrorMsg: %2").arg(int(reply->error())).arg(reply->errorString()));
    if (ok) {
        ReadVersionFile(FData);
        FUi->lblInfo->setText(Txt(QStringLiteral("13\\FN_RELNOTE")));
    } else {
        AddLine(QStringLiteral("  ") + MlsInst()->FmtMls(QStringLiteral("409\\GetVIFail"), {FUrl.host()}));
    }
}

void TUpdateForm::ReadVersionFile(const QByteArray& AData)
{
    const VersionInfo::TVersionFile file = VersionInfo::Parse(AData);
    FUi->edtProdName->setText(file.ProdName);
    FUi->edtLocalVer->setText(FFormRec.LocalVer);
    FUi->edtNewVer->setText(file.ProdVer);
    FUi->edtDownloadURL->setText(file.DownloadURL);
    // Clears the progress lines written during the download.
    FUi->Memo1->clear();
    QFont font = FUi->edtNewVer->font();
    QPalette palette = FUi->edtNewVer->palette();
    // A newer remote version is shown bold and red with its release notes. Otherwise the field
    // takes the local-version field's palette and the memo says there is no new version.
    if (VersionInfo::IsNewer(FFormRec.LocalVer, file.ProdVer)) {
        font.setBold(true);
        palette.setColor(QPalette::Text, Qt::red);
        FUi->Memo1->setPlainText(file.ReleaseNote.join(QLatin1Char('\n')));
    } else {
        font.setBold(false);
        palette = FUi->edtLocalVer->palette();
        FUi->Memo1->setPlainText(QStringLiteral("\n\n    ") + Txt(QStringLiteral("409\\NoNewVer")));
    }
    FUi->edtNewVer->setFont(font);
    FUi->edtNewVer->setPalette(palette);
}

void TUpdateForm::BrowseURL()
{
    // The address is checked again on click because the field holds text from the downloaded file;
    // anything IsWebUrl rejects only beeps.
    const QUrl url(FUi->edtDownloadURL->text().trimmed());
    if (!VersionInfo::IsWebUrl(url)) {
        Beep();
        return;
    }
    ShellOpen(url.toString());
}
