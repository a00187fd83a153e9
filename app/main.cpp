#include <QTextStream>

#include "common/base/bwLogger.h"
#include "common/ui/bwApplication.h"
#include "common/ui/bwMsgBoxUi.h"

int main(int argc, char** argv)
{
    TbwApplication app(argc, argv);
    InitLogger(llNone);
    InstallUiPresenters();
    QTextStream(stdout) << "vellumbook: the program has no main window yet; the log is at "
                        << logger()->LogFileName() << "\n";
    FreeLogger();
    return 0;
}
