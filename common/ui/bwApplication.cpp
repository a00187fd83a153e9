#include "bwApplication.h"

#include "common/base/bwExc.h"

TbwApplication::TbwApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TbwApplication::notify(QObject* AReceiver, QEvent* AEvent)
{
    try {
        return QApplication::notify(AReceiver, AEvent);
    } catch (...) {
        HandleException(std::current_exception());
        return false;
    }
}
