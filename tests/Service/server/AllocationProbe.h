#pragma once
// Watches the global operator new of the whole test process (every thread),
// so a test can tell that no large block was requested.

#include <cstddef>

namespace rpctest {

void resetLargestAllocation();
// Largest single request to operator new since the last reset.
std::size_t largestAllocation();

} // namespace rpctest
