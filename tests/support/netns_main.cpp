// Test entry for suites that open ports: each test process gets a network
// namespace of its own, so the fixed ports never collide and never leave it.
#include <gtest/gtest.h>

#include "NetworkNamespace.h"

int main(int argc, char** argv)
{
    if (!testsupport::enterPrivateNetwork())
        return 1;
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
