#include "shell/main/ui/tsProgram.h"

#include <QApplication>
#include <QEventLoop>
#include <QProcess>
#include <utility>

#include "common/base/bwAppPaths.h"
#include "common/base/bwExc.h"
#include "common/base/bwLogger.h"
#include "common/ui/util/bwEnterAsTab.h"
#include "editor/tools/folderanchor/ui/tsFldrAnchCfgFm.h"
#include "shell/docnav/ui/tsDocNavFrm.h"
#include "shell/docnav/ui/tsDocNavImport.h"
#include "shell/docnav/ui/tsDocNavSuperPaste.h"
#include "shell/excreport/tsExcReport.h"
#include "shell/main/ui/tsEditorLink.h"
#include "shell/main/ui/tsTesselFm.h"
#include "shell/modnav/ui/tsOltpNavFrm.h"
#include "shell/opendlg/ui/tsPrepTnbFm.h"
#include "shell/search/ui/tsSearchFrm.h"
#include "store/notebase/tsNotebaseDM.h"

namespace ProgramBlock {

namespace {

const char* const STag = "Tag";

TRestartRunner gRestartRunner;
TMainLoopRunner gMainLoopRunner;

// The exception's text with its chain, or the type of a thrown object that
// is no exception.
QString FailureText(std::exception_ptr AExc)
{
    try {
        std::rethrow_exception(AExc);
    } catch (const std::exception& e) {
        return GetAllExcMsg(e);
    } catch (...) {
        return ExcReport::FactsOf(AExc).ClassName;
    }
}

// Written whatever the log level: the level may not be read yet.
void LogFailure(std::exception_ptr AExc, const char* AWhere) noexcept
{
    try {
        if (auto* log = logger())
            log->ErrorIf(true, "%s: %s", {QString::fromLatin1(AWhere), FailureText(AExc)});
    } catch (...) {
    }
}

void RunMainWindow(bool& AShown)
{
    // The navigation frames are made on their first showing.
    TTesselForm::SetFrameMaker(TTesselForm::nfSearch, MakeSearchFrame);
    TOltpNavFrame::RegisterFrameMaker();
    TTesselForm form;
    form.PlaceOnFirstStart();
    form.showMaximized();
    AShown = true;
    if (gMainLoopRunner) {
        gMainLoopRunner(form);
        return;
    }
    QEventLoop loop;
    QObject::connect(&form, &TTesselForm::Closed, &loop, &QEventLoop::quit);
    loop.exec();
}

}  // namespace

void ReportStartFailure(std::exception_ptr AExc) noexcept
{
    LogFailure(AExc, "Start-up failed");
    try {
        const ExcReport::TExcFacts facts = ExcReport::FactsOf(AExc);
        const QString logFile = logger() ? logger()->LogFileName() : ProgramFilePath(QStringLiteral("vellumbook.log"));
        // The program's own texts may not be open yet.
        TShippedTexts texts;
        ShowMsgBox(TMsgBoxKind::Error,
                   ExcReport::FmtExcMsg(QStringLiteral("RsStartFailed"),
                                        {facts.IsException ? facts.Message : facts.ClassName, logFile}));
    } catch (...) {
    }
}

void RequestRestart()
{
    qApp->setProperty(STag, RestartTag);
}

bool RestartRequested()
{
    return qApp->property(STag).toInt() == RestartTag;
}

TRestartRunner SetRestartRunner(TRestartRunner ARunner)
{
    return std::exchange(gRestartRunner, std::move(ARunner));
}

TMainLoopRunner SetMainLoopRunner(TMainLoopRunner ARunner)
{
    return std::exchange(gMainLoopRunner, std::move(ARunner));
}

int Run()
{
    qApp->setProperty(STag, 0);
    try {
        // The single-instance check runs first inside.
        TNotebaseDM::InitNoteDM(true);
    } catch (const ESecondInstance& e) {
        return e.ExitCode();
    } catch (...) {
        ReportStartFailure(std::current_exception());
        TNotebaseDM::InitNoteDM(false);
        return 1;
    }
    TbwEnterAsTab enterAsTab;
    qApp->installEventFilter(&enterAsTab);
    int code = 0;
    bool windowShown = false;
    try {
        EditorLink::InitEditorModule(true);
        InstallDocNavSuperPaste();
        InstallDocNavImport();
        TDocNavFrame::SetFolderAnchorDialog([](QWidget* AOwner, TKenNode& ANode, bool ASettingsPage) {
            return EditFolderAnchor(AOwner, ANode.FOwnerDBDM, ANode.FNodeID, ASettingsPage);
        });
        // The document navigator is made with the main window, unless a
        // maker of the caller's is already in place.
        if (auto maker = TTesselForm::SetFrameMaker(TTesselForm::nfDocNav, nullptr))
            TTesselForm::SetFrameMaker(TTesselForm::nfDocNav, std::move(maker));
        else
            TDocNavFrame::RegisterFrameMaker();
        if (TQuarnForm::FormDoModal<TPrepTnbForm>(nullptr) == mrOk)
            RunMainWindow(windowShown);
    } catch (...) {
        if (windowShown)
            LogFailure(std::current_exception(), "Program block");
        else
            ReportStartFailure(std::current_exception());
        code = 1;
    }
    qApp->removeEventFilter(&enterAsTab);
    try {
        EditorLink::InitEditorModule(false);
    } catch (...) {
        LogFailure(std::current_exception(), "Free the editor module");
    }
    // Frees the notebase module and with it the single-instance lock and
    // socket, so a restarted program does not meet this one.
    TNotebaseDM::InitNoteDM(false);
    if (RestartRequested()) {
        const QString program = QCoreApplication::applicationFilePath();
        const QStringList args = QCoreApplication::arguments().mid(1);
        const bool started = gRestartRunner ? gRestartRunner(program, args) : QProcess::startDetached(program, args);
        if (!started)
            if (auto* log = logger())
                log->Error("Restart failed: %s", {program});
    }
    return code;
}

}  // namespace ProgramBlock
