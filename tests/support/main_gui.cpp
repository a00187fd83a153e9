// Test main for widget tests: a real QApplication, on the offscreen platform
// unless the environment asks for another (xvfb-run for tests that need one).
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <unistd.h>

#include "common/base/bwLogger.h"
#include "common/ui/bwApplication.h"
#include "common/ui/bwMsgBoxUi.h"
#include "common/ui/mls/bwQtTexts.h"
#include "editor/webarch/ui/tsMhtBrowser.h"

// Fontconfig keeps the patterns of fonts it has matched until the process
// ends; LeakSanitizer reports them as leaks of whichever test first drew a
// bold or fallback font. Only that library's allocations are excused.
extern "C" const char* __lsan_default_suppressions()
{
    return "leak:libfontconfig.so\n";
}

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The browser engine of the web-archive tests draws without a GPU here;
    // as root the program's own start-up step switches its sandbox off.
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS"))
        qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu");
    PrepareWebEngineStart();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    TbwApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("VELLUMBOOK_HOME", QFile::encodeName(home.path()));
    InitLogger(llInfo);
    InstallUiPresenters();
    InstallQtTextTranslator();
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    FreeLogger();
    return rc;
}
