#pragma once
// The statistics dialog of one open base: the report in a read-only view,
// which the user can save as a text file or copy to the clipboard.

#include <QString>
#include <memory>

#include "common/ui/forms/bwForms.h"

class TbwAction;
class TSQLDatabase;
namespace Ui {
class TDBStatInfoForm;
}

// The dialog's parameter record: the GUID text of the base to report on.
struct TDBStatInfoFormRec {
    QString DBID;
};

class TDBStatInfoForm : public TQuarnForm {
    Q_OBJECT
public:
    // P2 points to a TDBStatInfoFormRec. The base is the notebase or the
    // kenbase of that GUID, opened by the notebase module when needed.
    explicit TDBStatInfoForm(QWidget* AOwner = nullptr, void* P2 = nullptr, void* P3 = nullptr);
    ~TDBStatInfoForm() override;

    // The report as plain text, one line a paragraph.
    QString ReportText() const;

private:
    void _StatDBInfo();
    void actSaveStatInfoExecute();
    void actCopyAllExecute();

    std::unique_ptr<Ui::TDBStatInfoForm> FUi;
    TDBStatInfoFormRec* FFormRec = nullptr;
    TSQLDatabase* FDocbase = nullptr;
    TbwAction* actSaveStatInfo = nullptr;
    TbwAction* actCopyAll = nullptr;
};
