// Entry of the end-to-end tests: a private network namespace and home, SANE's
// test backend drawing TEST_PICTURE, and both servers running in this process.
#include "NetworkNamespace.h"
#include "ServiceTestSupport.h"
#include "TestBackendConfig.h"

#include "com/Com.h"
#include "sane/SaneDeviceManager.h"
#include "sane/WorkerPool.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    // Listing test names needs no servers, so the run returns before any namespace, home or
    // backend is set up.
    if (::testing::GTEST_FLAG(list_tests))
        return RUN_ALL_TESTS();

    // When no private network can be entered, the tests run with nothing below set up.
    if (!testsupport::enterPrivateNetworkOrSkipTests())
        return RUN_ALL_TESTS();
    const std::string home = servicetest::usePrivateHome();
    servicetest::useSaneConfig(SANE_SOURCE_DIR, home, TEST_PICTURE);
    // A positive TEST_AREA_MM rewrites the test backend's config with br_x and br_y set to that
    // value plus ".0", e.g. 210 gives "210.0".
    if (TEST_AREA_MM > 0) {
        const std::string conf = home + "/sane.d/test.conf";
        std::stringstream text;
        // The whole file is read into memory first, because the ofstream on the next step
        // truncates it on opening.
        text << std::ifstream(conf).rdbuf();
        const std::string area = std::to_string(TEST_AREA_MM) + ".0";
        std::ofstream(conf) << testsupport::withOptions(text.str(),
                                                        {{"br_x", area}, {"br_y", area}});
    }
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    QCoreApplication app(argc, argv);
    servicetest::nameApplication();
    servicetest::LogCapture::install();
    platform::sane::setWorkerExecutable(SANE_WORKER);
    platform::sane::registerDeviceManager();

    if (!servicetest::startServers(&app)) {
        servicetest::removePrivateHome(home);
        return 1;
    }

    const int result = RUN_ALL_TESTS();
    servicetest::removePrivateHome(home);
    // The servers serve until the process ends.
    std::fflush(stdout);
    // _exit on the next line skips destructors and stdio's own flushing, so both streams are
    // flushed here and the servers are never stopped.
    std::fflush(stderr);
    ::_exit(result);
}
