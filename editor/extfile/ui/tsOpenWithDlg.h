#pragma once
// TOpenWithDlg: "Open with...": the programs the desktop registers for a
// file's type, and a way to pick any program by its path.

#include <QDialog>
#include <QStringList>
#include <functional>
#include <memory>

#include "editor/extfile/tsDesktopApps.h"

namespace Ui {
class TOpenWithDlg;
}

class TOpenWithDlg : public QDialog {
    Q_OBJECT
public:
    // Asks which program opens AFile (of the type named ATypeName), offering
    // AApps; AChooseProgram asks for a program file ("" when cancelled).
    // Answers the program and arguments to run, empty when cancelled.
    static QStringList Ask(QWidget* AParent, const QString& AFile, const QString& ATypeName,
                           const QList<TDesktopApp>& AApps, const std::function<QString()>& AChooseProgram);

    ~TOpenWithDlg() override;

private:
    explicit TOpenWithDlg(QWidget* AParent);

    std::unique_ptr<Ui::TOpenWithDlg> FUi;
};
