#include "common/app/bwAppContext.h"
#include "common/base/bwAppPaths.h"
#include "common/base/bwLogger.h"
#include "common/codec/bwSecVect.h"
#include "common/ui/bwApplication.h"
#include "common/ui/bwMsgBoxUi.h"
#include "common/ui/mls/bwQtTexts.h"
#include "common/ui/mls/bwMlsCtrls.h"
#include "editor/webarch/ui/tsMhtBrowser.h"
#include "shell/excreport/tsCrashSignals.h"
#include "shell/excreport/ui/tsExcDialog.h"
#include "shell/main/ui/tsProgram.h"
#include "store/notebase/tsAppInst.h"
#include "store/notebase/tsNotebaseDM.h"
#include "store/docbase/tsDocbaseDM.h"
#include "store/search/tsSearchEngine.h"
#include "store/ui/cloner/tsCloneProgressUi.h"

#if defined(__SANITIZE_ADDRESS__)
// Only in the sanitizer build. The browser engine's own code, built without
// the sanitizer, frees some of its objects with a size that differs from the
// one they were made with (seen in ~WebContentsAdapter at exit); that one
// check is off, every other stays on.
extern "C" const char* __asan_default_options()
{
    return "new_delete_type_mismatch=0";
}
#endif

int main(int argc, char** argv)
{
    // The browser engine that shows web archives shares its drawing contexts
    // with the windows; it must be told before the application exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    // As root the engine would end the program the first time it shows an
    // archive; this must come before the application exists.
    PrepareWebEngineStart();
    TbwApplication app(argc, argv);
    // The single-instance check comes first: a second start notifies the
    // running program and leaves without touching shared files, the running
    // program's log among them. A start that waits for an ending program
    // shows its wait in the progress display, counted from the moment the
    // user started this one: loading the libraries and making the
    // application can take seconds on a busy machine.
    InstallStoreProgressDialog();
    InstallUiPresenters();
    try {
        TNotebaseDM::ClaimInstance(TtsAppInst::ProcessAgeMs());
    } catch (const ESecondInstance& e) {
        return e.ExitCode();
    } catch (...) {
        // Not known to be a second start: the program block claims again,
        // with the log and the report of a failed start in place.
    }
    // Nothing thrown may end the process unreported: the user is told, the
    // log keeps it, and the exit code says so.
    int code = 1;
    try {
        InitLogger(llNone);
        InstallQtTextTranslator();
        // Every exception a guarded entry point lets escape is reported from
        // here on; a crash leaves its line in the log.
        TExceptionDialog::InitializeHandler();
        InstallCrashSignals(logger()->LogFileName());
        InstallMlsCtrlTranslator();
        // Blobs are read and written from the first base on, so the key
        // provider is in place before anything opens one.
        TbwSecVectProvider keyProvider(SettingsFilePath());
        AppContext::SetKeyProvider(&keyProvider);
        code = ProgramBlock::Run();
        // The window is gone; the search caches may still be freed off its
        // thread, and a helper of the exit may still be removing its file.
        TSearchEngine::AwaitCacheReleaseAtProcessEnd();
        // A long journal that a close left to be purged: the window is gone,
        // and what the process end cut off would wait for a later close.
        TDocbaseDM::AwaitJournalPurges(QDeadlineTimer(QDeadlineTimer::Forever));
        AppContext::SetKeyProvider(nullptr);
    } catch (...) {
        AppContext::SetKeyProvider(nullptr);
        try {
            if (!logger())
                InitLogger(llNone);
        } catch (...) {
        }
        ProgramBlock::ReportStartFailure(std::current_exception());
    }

    TExceptionDialog::UnInitializeHandler();
    RemoveCrashSignals();
    FreeLogger();
    return code;
}
