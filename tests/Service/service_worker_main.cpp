// Entry of the worker tests: a private network namespace and home, both
// servers in this process, and the SANE workers with the tests' deadlines
// (see testLimits). Each test configures SANE's test backend itself.
#include "NetworkNamespace.h"
#include "ServiceTestSupport.h"
#include "WorkerTestSupport.h"

#include "com/Com.h"
#include "sane/SaneDeviceManager.h"
#include "sane/WorkerPool.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdio>
#include <unistd.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    if (!testsupport::enterPrivateNetworkOrSkipTests())
        return RUN_ALL_TESTS();
    const std::string home = servicetest::usePrivateHome();
    workertest::setHome(home);
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    QCoreApplication app(argc, argv);
    servicetest::nameApplication();
    servicetest::LogCapture::install();
    platform::sane::setWorkerExecutable(SANE_WORKER);
    platform::sane::setWorkerLimits(workertest::testLimits());
    platform::sane::registerDeviceManager();

    if (!servicetest::startServers(&app)) {
        servicetest::removePrivateHome(home);
        return 1;
    }

    const int result = RUN_ALL_TESTS();
    platform::sane::endWorkers();
    servicetest::removePrivateHome(home);
    // The servers serve until the process ends.
    std::fflush(stdout);
    std::fflush(stderr);
    ::_exit(result);
}
