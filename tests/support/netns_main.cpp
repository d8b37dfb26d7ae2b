// Test entry for suites that open ports: each test process gets a network
// namespace of its own, so the fixed ports never collide and never leave it.
// Listing the tests needs none; where none can be had, the tests are skipped.
#include <gtest/gtest.h>

#include "NetworkNamespace.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (!::testing::GTEST_FLAG(list_tests))
        testsupport::enterPrivateNetworkOrSkipTests();
    return RUN_ALL_TESTS();
}
