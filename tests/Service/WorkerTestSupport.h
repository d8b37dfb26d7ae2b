#pragma once
// For the tests of the service's SANE workers: the test backend configured by
// each test, the workers as processes, and this process's descriptors.

#include "WaitFor.h"
#include "sane/WorkerPool.h"

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace workertest {

// Where the test configurations go.
void setHome(const std::string& home);

// Deadlines that a working worker meets on a loaded machine; idle workers
// do not end by themselves.
platform::sane::WorkerLimits testLimits();

// SANE's test backend as the repo's test.conf sets it, with these lines
// replaced or added (e.g. {"read-delay", "true"}); running workers are ended,
// so that the next ones read it.
void configureTestBackend(const std::map<std::string, std::string>& settings);
// The same, but running workers go on with what they read at their start;
// only workers started from now on read it.
void useTestBackend(const std::map<std::string, std::string>& settings);

// The worker processes that are children of this process (not those that
// have ended and wait to be reaped), by the label they were started with
// ("list" or the device's name).
std::multimap<std::string, pid_t> workers();
// Children of this process that have ended and were not reaped.
int zombies();
// Open descriptors of this process.
int openDescriptors();

using testsupport::waitFor;

} // namespace workertest
