#pragma once

namespace testsupport {

// Moves the calling process into a network namespace of its own with only the
// loopback interface, brought up. Call it before any thread starts: threads
// created later inherit the namespace. Returns false (with a message on stderr)
// when the system refuses.
bool enterPrivateNetwork();

} // namespace testsupport
