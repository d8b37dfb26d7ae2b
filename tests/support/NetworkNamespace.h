#pragma once

#include <string>

namespace testsupport {

// Moves the calling process into a network namespace of its own with only the
// loopback interface, brought up. Call it before any thread starts: threads
// created later inherit the namespace. Returns false (with a message on stderr)
// when the system refuses.
bool enterPrivateNetwork();

// The same for a test program whose tests need that namespace, called after
// InitGoogleTest: where the system refuses, every test is skipped, saying
// why, and false is returned (the program then starts nothing that needs it).
bool enterPrivateNetworkOrSkipTests();

} // namespace testsupport
