#include "bwMsgBoxUi.h"

#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>

#include "common/base/bwExc.h"

namespace {

int showBox(const TMsgBoxRequest& AReq)
{
    QMessageBox box(QApplication::activeWindow());
    box.setTextFormat(Qt::PlainText);
    box.setText(AReq.Text);
    box.setWindowTitle(AReq.Caption);
    switch (AReq.Kind) {
    case TMsgBoxKind::Info:
        box.setIcon(QMessageBox::Information);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case TMsgBoxKind::Warning:
        box.setIcon(QMessageBox::Warning);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case TMsgBoxKind::Error:
        box.setIcon(QMessageBox::Critical);
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case TMsgBoxKind::YesNo:
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    case TMsgBoxKind::YesNoCancel:
        box.setIcon(QMessageBox::Question);
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        box.setEscapeButton(QMessageBox::Cancel);
        break;
    }
    switch (box.exec()) {
    case QMessageBox::Ok:
        return mrOk;
    case QMessageBox::Yes:
        return mrYes;
    case QMessageBox::No:
        return mrNo;
    default:
        return mrCancel;
    }
}

}  // namespace

void InstallUiPresenters()
{
    SetMsgBoxPresenter(showBox);
    SetBeepHandler([] { QApplication::beep(); });
}

bool CheckFileNameEdit(QLineEdit* AEdit, bool AShowMsg, bool ARequired, bool AMustExist)
{
    const QString name = AEdit->text().trimmed();
    auto selectAndFocus = [AEdit] {
        AEdit->selectAll();
        if (AEdit->isEnabled() && AEdit->focusPolicy() != Qt::NoFocus)
            AEdit->setFocus();
    };
    if (ARequired && name.isEmpty()) {
        if (AShowMsg)
            ShowWarningMls(QStringLiteral("401\\NeedInputFileName"));
        selectAndFocus();
        return true;
    }
    if (AMustExist && !name.isEmpty() && !QFileInfo(name).isFile()) {
        if (AShowMsg)
            ShowWarningMls(QStringLiteral("403\\FileNotExists"), {name});
        selectAndFocus();
        return true;
    }
    return false;
}
