// Test main for the non-visual subsystems.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "common/base/bwLogger.h"

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // The temporary home outlives every test and the logger, and is removed as main returns; tests
    // find it through VELLUMBOOK_HOME.
    QTemporaryDir home;
    qputenv("VELLUMBOOK_HOME", QFile::encodeName(home.path()));
    InitLogger(llInfo);
    ::testing::InitGoogleTest(&argc, argv);
    int rc = RUN_ALL_TESTS();
    FreeLogger();
    return rc;
}
