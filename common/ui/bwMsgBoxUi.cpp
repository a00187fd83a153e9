/*
 * Supplies the widget side behind the message-box and beep hooks. InstallUiPresenters hands
 * showBox and a beep lambda to SetMsgBoxPresenter and SetBeepHandler. From then on, each
 * message-box request builds a QMessageBox parented to the active window, picks its picture and
 * buttons by kind, and maps the pressed button back to a modal result. CheckFileNameEdit stands
 * apart: it validates one edit and reports through the same warning path.
 */
#include "bwMsgBoxUi.h"

#include <QApplication>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QStyle>

#include "common/base/bwExc.h"
#include "common/ui/pictures/bwPictures.h"

namespace {

// The box's picture from the program's own table, at the size the style
// gives message-box pictures.
void ShowPicture(QMessageBox& ABox, const QString& AKind)
{
    const int size = ABox.style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, &ABox);
    ABox.setIconPixmap(Pictures::Of(Pictures::MiscList, AKind).pixmap(size, size));
}

int showBox(const TMsgBoxRequest& AReq)
{
    QMessageBox box(QApplication::activeWindow());
    // Plain text, so any markup characters in a message are shown as typed rather than
    // interpreted.
    box.setTextFormat(Qt::PlainText);
    box.setText(AReq.Text);
    box.setWindowTitle(AReq.Caption);
    switch (AReq.Kind) {
    case TMsgBoxKind::Info:
        ShowPicture(box, QStringLiteral("information"));
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case TMsgBoxKind::Warning:
        ShowPicture(box, QStringLiteral("warning"));
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case TMsgBoxKind::Error:
        ShowPicture(box, QStringLiteral("error"));
        box.setStandardButtons(QMessageBox::Ok);
        break;
    case TMsgBoxKind::YesNo:
        ShowPicture(box, QStringLiteral("question"));
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
        break;
    case TMsgBoxKind::YesNoCancel:
        ShowPicture(box, QStringLiteral("question"));
        box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
        box.setEscapeButton(QMessageBox::Cancel);
        break;
    }
    // Any other result, such as a box closed without pressing Ok, Yes or No, maps to mrCancel.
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
    // The checks run in order, required before existence, so an empty required name reports only
    // the missing name. An empty name with ARequired false passes both checks.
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
