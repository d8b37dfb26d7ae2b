#pragma once
// Waiting in tests for something that another process or thread brings about.

#include <chrono>
#include <functional>

namespace testsupport {

// Waits until done() holds; false after timeout.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout);

} // namespace testsupport
