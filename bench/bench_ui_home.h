#pragma once
// The program folder of a widget benchmark: a temporary home holding the
// settings file and the logs, the message boxes and caption translation of
// the program, and the key provider a notebase is opened with. Made once in
// main, after the application object.

#include <QFile>
#include <QTemporaryDir>
#include <cstdio>
#include <cstdlib>

#include "common/app/bwAppContext.h"
#include "common/base/bwAppPaths.h"
#include "common/base/bwLogger.h"
#include "common/codec/bwSecVect.h"
#include "common/ui/bwMsgBoxUi.h"
#include "common/ui/mls/bwMlsCtrls.h"

// A figure taken after a wait that ran out would measure the timeout, not the
// program: such a run stops with a message instead of printing it.
inline void BenchRequire(bool AHappened, const char* AWhat)
{
    if (AHappened)
        return;
    std::fprintf(stderr, "bench: gave up waiting for %s\n", AWhat);
    std::exit(2);
}

// Widget benchmarks run on the offscreen platform unless told otherwise;
// called before the application object is made.
inline void UseOffscreenUnlessSet()
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
}

struct TBenchUiHome {
    QTemporaryDir Home;
    TbwSecVectProvider* KeyProvider = nullptr;

    TBenchUiHome()
    {
        qputenv("VELLUMBOOK_HOME", QFile::encodeName(Home.path()));
        InitLogger(llNone);
        InstallUiPresenters();
        InstallMlsCtrlTranslator();
        KeyProvider = new TbwSecVectProvider(SettingsFilePath());
        AppContext::SetKeyProvider(KeyProvider);
    }
    TBenchUiHome(const TBenchUiHome&) = delete;
    TBenchUiHome& operator=(const TBenchUiHome&) = delete;
    ~TBenchUiHome()
    {
        AppContext::SetKeyProvider(nullptr);
        delete KeyProvider;
    }
};
