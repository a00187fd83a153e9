#pragma once
// TSaveDBForm: chooses the file of a new kenbase, or what to register: a
// published package (extracted into a new kenbase file) or an existing
// kenbase file. Names typed without a folder land in the user's folders and
// get their extension; a new file must not exist yet.

#include <memory>

#include "common/ui/forms/bwForms.h"

class QComboBox;
class QLineEdit;
namespace Ui {
class TSaveDBForm;
}

enum TSaveDBMode : int {
    smNewTKB = 0,  // the file of a new kenbase
    smRegister = 1 // a package or a kenbase file to register
};

// The dialog's parameter record (P2).
struct TSaveDBFormRec {
    TSaveDBMode SaveMode = smNewTKB;
    QString KbdFileName; // out: the package to extract; empty for a kenbase file
    QString DBFileName;  // out: the new, extracted or existing kenbase file
    bool RegAsReadOnly = false;
};

class TSaveDBForm : public TQuarnForm {
    Q_OBJECT
public:
    explicit TSaveDBForm(QWidget* AOwner = nullptr, void* P2 = nullptr, void* P3 = nullptr);
    ~TSaveDBForm() override;

protected:
    void showEvent(QShowEvent* AEvent) override;

private:
    void OKExecute();
    // The combo's name made absolute with ".tkb"; a blank or invalid name,
    // or one naming an existing file, is refused at the combo.
    QString CheckNewFile(QComboBox* ACombo);
    // The edit's or combo's name made absolute with AExt in that user folder,
    // written back; it must name an existing file.
    QString CheckExistingFile(QWidget* AEdit, const QString& AExt, int AUserDir);
    void SelectKbd();
    void SelectNewTkb();
    void SelectTkb2();
    void KbdFileChanged();

    std::unique_ptr<Ui::TSaveDBForm> FUi;
    TSaveDBFormRec* FFormRec = nullptr;
    bool FKbdLinked = true;
};
