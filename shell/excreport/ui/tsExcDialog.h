#pragma once
// The exception hook of the program and its report dialog. Every exception
// that a guarded entry point (or the application's notify) lets escape ends
// in ExceptionHandler: a silent abort is dropped, an exception that handles
// itself does so, any other opens the report: a summary with the message and
// the log's path, and technical details (call stacks, the focused controls,
// the machine) that are also written to the log. An exception raised while a
// report is open gets the plain error box.

#include <QPointer>
#include <QStringList>
#include <exception>
#include <functional>
#include <memory>

#include "common/ui/forms/bwForms.h"
#include "shell/excreport/tsExcReport.h"

namespace Ui {
class TExceptionDialog;
}

class TExceptionDialog : public TQuarnForm {
    Q_OBJECT
public:
    explicit TExceptionDialog(QWidget* AOwner = nullptr, void* P2 = nullptr, void* P3 = nullptr);
    ~TExceptionDialog() override;

    // Makes ExceptionHandler the application's exception hook (once; called
    // in the main thread before the program block runs).
    static void InitializeHandler();
    // Gives back the hook that was in place before.
    static void UnInitializeHandler();

    // The hook. From another thread the exception is handed to the main
    // thread, where the report names that thread.
    static void ExceptionHandler(std::exception_ptr AExc);
    // True when AExc is one of ours that handled itself.
    static bool TsDefHandler(std::exception_ptr AExc);
    // Shows the report for one exception modally.
    static void ShowException(const ExcReport::TExcFacts& AFacts);

    // Starts the mail program (default: detached) with the argument list;
    // false when it could not be started. Tests install a double.
    using TMailRunner = std::function<bool(const QString& AProgram, const QStringList& AArgs)>;
    static TMailRunner SetMailRunner(TMailRunner ARunner);

    // The support address when the settings file names none.
    static const char* const DefaultSupportMail;

    // Completes the details, writes the report to the log and enables Send.
    // Once; also when the dialog closes before it ran.
    void BuildReport();
    bool ReportBuilt() const { return FReportBuilt; }

    void done(int AResult) override;

protected:
    void showEvent(QShowEvent* AEvent) override;

private:
    void CopyReport();
    void SendReport();
    QString ActiveControlLines() const;
    void SetDetails(const QString& AText);

    std::unique_ptr<Ui::TExceptionDialog> FUi;
    ExcReport::TExcFacts FFacts;
    qint64 FThreadID = 0;
    QPointer<QWidget> FLastActiveControl;
    QString FSummary;
    QString FDetails;
    QString FReport;
    bool FReportBuilt = false;
    bool FBuildPosted = false;
};
