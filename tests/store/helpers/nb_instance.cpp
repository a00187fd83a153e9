// A second program process for the single-instance tests, run on the program
// folder VELLUMBOOK_HOME names.
//   nb_instance second   makes the notebase module as the program does at
//                        start-up; exits 0 when another instance runs (and
//                        was told), 2 when this one became the instance.
//   nb_instance crash    becomes the instance and dies without cleaning up.

#include <QCoreApplication>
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
    if (std::strcmp(argv[1], "crash") == 0) {
        TNotebaseDM dm;
        _exit(dm.ComResDB() ? 5 : 4);
    }
    InitLogger(llInfo);
    int rc = 2;
    try {
        TNotebaseDM dm;
    } catch (const ESecondInstance&) {
        rc = 0;
    }
    FreeLogger();
    return rc;
}
