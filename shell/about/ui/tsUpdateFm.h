#pragma once
// The version check: downloads the version file of a product (or published
// kenbase) GUID from the version server and tells whether a newer version
// exists. The download has a time-out and a size cap, follows only http and
// https redirects, and what it brings is shown as plain text.

#include <QNetworkReply>
#include <QPointer>
#include <QUuid>
#include <memory>

#include "common/ui/forms/bwForms.h"
#include "shell/about/tsVersionInfo.h"

class QNetworkAccessManager;


namespace Ui {
class TUpdateForm;
}

struct TUpdateFormRec {
    QUuid ProdGuid;
    QString LocalVer;
};

class TUpdateForm : public TQuarnForm {
    Q_OBJECT
public:
    static constexpr int DefaultTimeoutMs = 20000;
    static constexpr qint64 MaxFileSize = 64 * 1024;

    explicit TUpdateForm(QWidget* AOwner = nullptr, void* P2 = nullptr, void* P3 = nullptr);
    ~TUpdateForm() override;

    void WndProc(TbwMessage& AMsg) override;
    void done(int AResult) override;

    // The version server's base address for the dialogs made from now on
    // (tests point it at a local server); empty restores the setting.
    static void SetServerBase(const QString& ABase);
    // The time a download may stall before it fails; 0 restores the default.
    static void SetTimeoutMs(int AMSec);

    bool Busy() const { return FReply != nullptr; }

private:
    void CheckNewVer();
    void Progress(qint64 AReceived, qint64 ATotal);
    void Finished();
    void ReadVersionFile(const QByteArray& AData);
    void AddLine(const QString& ALine);
    void CancelDownload();
    void BrowseURL();

    std::unique_ptr<Ui::TUpdateForm> FUi;
    TUpdateFormRec FFormRec;
    QNetworkAccessManager* FNet = nullptr;
    QPointer<QNetworkReply> FReply;
    QByteArray FData;
    bool FTooLarge = false;
    VersionInfo::TProgressLog FProgress;
    QUrl FUrl;
};
