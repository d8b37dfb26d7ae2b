#pragma once

#include <functional>
#include <string>

namespace Nvx::Util::Test {

// What a forked child left behind: how it ended and what it printed.
struct ChildResult {
    bool exited = false; // ended through exit(); otherwise killed by terminatingSignal
    int exitCode = -1;
    int terminatingSignal = 0;
    std::string output;      // standard output
    std::string errorOutput; // standard error
};

// Runs body in a forked child; its result is the child's exit code. The child starts with a
// copy of this process, so process-wide logger state set in the child never leaks back.
ChildResult runInChild(const std::function<int()>& body);

// Runs body here with file descriptor 2 sent to a file, and returns what it wrote there.
std::string captureStderr(const std::function<void()>& body);

std::string readFile(const std::string& path);

} // namespace Nvx::Util::Test
