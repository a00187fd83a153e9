#include <QTextStream>

#include "common/app/bwAppContext.h"
#include "common/base/bwAppPaths.h"
#include "common/base/bwLogger.h"
#include "common/codec/bwSecVect.h"
#include "common/ui/bwApplication.h"
#include "common/ui/bwMsgBoxUi.h"
#include "common/ui/mls/bwMlsCtrls.h"
#include "store/notebase/tsNotebaseDM.h"

int main(int argc, char** argv)
{
    TbwApplication app(argc, argv);
    // The single-instance check comes first: a second start notifies the
    // running program and leaves without touching shared files, the running
    // program's log among them.
    try {
        TNotebaseDM::ClaimInstance();
    } catch (const ESecondInstance&) {
        return 0;
    }
    InitLogger(llNone);
    InstallUiPresenters();
    InstallMlsCtrlTranslator();
    // Blobs are read and written from the first base on, so the key provider
    // is in place before anything opens one.
    TbwSecVectProvider keyProvider(SettingsFilePath());
    AppContext::SetKeyProvider(&keyProvider);

    TNotebaseDM::InitNoteDM(true);
    QTextStream(stdout) << "vellumbook: the program has no main window yet; the log is at "
                        << logger()->LogFileName() << "\n";
    TNotebaseDM::InitNoteDM(false);

    AppContext::SetKeyProvider(nullptr);
    FreeLogger();
    return 0;
}
