// A second program process for the single-instance tests, run on the program
// folder VELLUMBOOK_HOME names.
//   nb_instance second   starts as the program does (instance, log, notebase
//                        module); exits 0 when another instance runs (and
//                        was told), 1 when it runs but did not answer, 2
//                        when this one became the instance.
//   nb_instance crash    becomes the instance and dies without cleaning up.
//   nb_instance age      prints how long it has been running, as the program
//                        counts a start's wait.

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "common/base/bwAppPaths.h"
#include "common/base/bwLogger.h"
#include "store/notebase/tsAppInst.h"
#include "store/notebase/tsNotebaseDM.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2)
        return 3;
    if (std::strcmp(argv[1], "age") == 0) {
        std::printf("%lld\n", static_cast<long long>(TtsAppInst::ProcessAgeMs()));
        return 0;
    }
    if (std::strcmp(argv[1], "crash") == 0) {
        TNotebaseDM dm;
        _exit(dm.ComResDB() ? 5 : 4);
    }
    // In the program's order: the instance is claimed before the log opens.
    try {
        TNotebaseDM::ClaimInstance();
    } catch (const ESecondInstance& e) {
        return e.ExitCode();
    }
    InitLogger(llInfo);
    {
        TNotebaseDM dm;
    }
    FreeLogger();
    return 2;
}
