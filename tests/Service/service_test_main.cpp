// Entry of the service's unit tests: a private home for settings and
// temporary files, the application's names, and the log lines collected.
#include "ServiceTestSupport.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

int main(int argc, char** argv)
{
    const std::string home = servicetest::usePrivateHome();
    QCoreApplication app(argc, argv);
    servicetest::nameApplication();
    servicetest::LogCapture::install();
    ::testing::InitGoogleTest(&argc, argv);
    const int result = RUN_ALL_TESTS();
    servicetest::removePrivateHome(home);
    return result;
}
