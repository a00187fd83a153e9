#pragma once
// The dialog shown before the main window: open an existing notebase or
// create a new one, each with its password. It does not open the base
// itself: it posts the request to the notebase module and closes with OK only
// when the module's reply reports success, after a short random delay. It
// also keeps the list of recently opened notebases.

#include <QStringList>

#include "common/ui/forms/bwForms.h"

namespace Ui {
class TPrepTnbForm;
}
class QAction;
class QTimer;

class TPrepTnbForm : public TQuarnForm {
    Q_OBJECT
public:
    // The notify code that submits the dialog (Enter in the last password
    // field).
    static constexpr int NotifySubmit = 100;
    static constexpr int MinReplyDelayMs = 100;
    static constexpr int MaxReplyDelayMs = 499;

    explicit TPrepTnbForm(QWidget* AOwner = nullptr, void* P2 = nullptr, void* P3 = nullptr);
    ~TPrepTnbForm() override;

    // Open mode: tab 0 is selected.
    bool IsOpenMode() const;

    void WndProc(TbwMessage& AMsg) override;
    void HandleSimpleNotify(int ANotifyCode, int ANotifyParam) override;

protected:
    void showEvent(QShowEvent* AEvent) override;
    bool eventFilter(QObject* AWatched, QEvent* AEvent) override;

private:
    void ModeSwitch();
    // The notebases the open tab offers.
    QStringList RecentFiles();
    void FillRecentList();
    void FileNameChanged();
    void FileNameCommitted();
    void ShowPasswords(bool AShow);
    void GetFileName();
    void ActOK();
    void ActHelp();
    // False (the user told, the combo focused) when the name is blank or,
    // with AMustExist, names no file.
    bool CheckFileName(bool AMustExist);
    void OnOpenResult(int ARstCode, const QString& ARstMsg);
    void OnDelayTimer();
    QString FileText() const;
    void SetFileText(const QString& AText);

    // Maintenance of the chosen file (open mode only), in the drop-down of
    // the OK button.
    void SetupMaintActions();
    void ActUpgrade();
    void ActVacuum();

    std::unique_ptr<Ui::TPrepTnbForm> FUi;
    QAction* FActUpgrade = nullptr;
    QAction* FActVacuum = nullptr;
    QTimer* FDelayTimer = nullptr;
    int FOpenRstCode = 0;
    QString FOpenErrMsg;
    QString FRequestedFile;
    QString FSaveDialogFolder;
};
