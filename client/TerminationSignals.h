#pragma once
// SIGINT and SIGTERM taken as events instead of ending the process where it
// stands, so that a scan cut short can clean up after itself: its temporary
// file removed, its connection closed (the service then stops the scan).

#include "base/UniqueFd.h"

#include <signal.h>

namespace client {

class TerminationSignals {
public:
    // Blocks both signals in the calling thread (the client's only one) and
    // makes them readable on fd(); throws Failure when the system refuses.
    TerminationSignals();
    // Unblocks them: one that came but was not taken acts as usual.
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // Readable once a signal has come.
    int fd() const { return m_fd.get(); }
    // Takes the signal that came, without waiting: its number, 0 for none.
    int take();

private:
    sigset_t m_previous;
    platform::UniqueFd m_fd;
};

} // namespace client
