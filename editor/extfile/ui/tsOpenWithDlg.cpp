/*
 * Shows the "Open with..." dialog and turns the user's answer into a command list. Ask fills the
 * list with the offered desktop programs, each with its icon and its Exec line as tooltip. Its
 * result is DesktopAppCommand for the selected row or, when the user picks a program file through
 * AChooseProgram, that program followed by the file.
 */
#include "editor/extfile/ui/tsOpenWithDlg.h"

#include <QFileInfo>
#include <QIcon>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>

#include "common/base/bwMlsText.h"
#include "common/ui/mls/bwMlsCtrls.h"
#include "common/ui/pictures/bwPictures.h"
#include "ui_tsOpenWithDlg.h"

namespace {

// The program's own icon as its desktop entry names it (a theme name or a
// file); a program without one that can be found shows the program picture
// of our own table rather than a blank.
QIcon AppIcon(const QString& AIcon)
{
    // An absolute path is used only when that file exists, and any other non-empty name is looked
    // up in the icon theme; when both fail, the action picture is shown.
    QIcon icon;
    if (QFileInfo(AIcon).isAbsolute())
        icon = QFileInfo::exists(AIcon) ? QIcon(AIcon) : QIcon();
    else if (!AIcon.isEmpty())
        icon = QIcon::fromTheme(AIcon);
    return icon.isNull() ? Pictures::Action(QStringLiteral("actSelAppForOpen")) : icon;
}

}  // namespace

TOpenWithDlg::TOpenWithDlg(QWidget* AParent) : QDialog(AParent), FUi(std::make_unique<Ui::TOpenWithDlg>())
{
    FUi->setupUi(this);
    TransCtrls({this, FUi->btnChoose, FUi->btnOK, FUi->btnCancel});
    connect(FUi->btnOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(FUi->btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    // Double-clicking an item accepts like OK; OK is enabled only while a row is selected.
    connect(FUi->lvApps, &QListWidget::itemDoubleClicked, this, &QDialog::accept);
    connect(FUi->lvApps, &QListWidget::currentRowChanged, this,
            [this](int ARow) { FUi->btnOK->setEnabled(ARow >= 0); });
}

TOpenWithDlg::~TOpenWithDlg() = default;

QStringList TOpenWithDlg::Ask(QWidget* AParent, const QString& AFile, const QString& ATypeName,
                              const QList<TDesktopApp>& AApps, const std::function<QString()>& AChooseProgram)
{
    TOpenWithDlg dialog(AParent);
    Ui::TOpenWithDlg& ui = *dialog.FUi;
    ui.lblApps->setText(MlsText(QStringLiteral("431\\AppsForType")).replace(QStringLiteral("%s"), ATypeName));
    for (const TDesktopApp& app : AApps) {
        auto* item = new QListWidgetItem(AppIcon(app.Icon), app.Name, ui.lvApps);
        item->setToolTip(app.Exec);
    }
    // The first program is preselected; with none offered, OK stays disabled and only picking a
    // program or cancelling remain.
    ui.lvApps->setCurrentRow(AApps.isEmpty() ? -1 : 0);
    ui.btnOK->setEnabled(!AApps.isEmpty());
    QStringList chosen;
    // Picking a program accepts at once, and a cancelled pick leaves the dialog open; chosen is
    // captured by reference and is only written while exec() runs.
    connect(ui.btnChoose, &QPushButton::clicked, &dialog, [&] {
        const QString program = AChooseProgram();
        if (program.isEmpty())
            return;
        chosen = QStringList{program, AFile};
        dialog.accept();
    });
    if (dialog.exec() != QDialog::Accepted)
        return {};
    // A program picked by path wins over the list's selection.
    if (!chosen.isEmpty())
        return chosen;
    const int row = ui.lvApps->currentRow();
    return row < 0 ? QStringList() : DesktopAppCommand(AApps.at(row), AFile);
}
