/*
 * Blocks SIGINT and SIGTERM with pthread_sigmask and opens a non-blocking signalfd for them, so a
 * signal that comes shows up as data to read instead of ending the process. The destructor
 * restores the mask saved at construction.
 */
#include "TerminationSignals.h"

#include "Failure.h"

#include <cerrno>
#include <cstring>
#include <sys/signalfd.h>
#include <unistd.h>

namespace client {

TerminationSignals::TerminationSignals()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    // pthread_sigmask returns its error number instead of setting errno.
    if (const int error = pthread_sigmask(SIG_BLOCK, &set, &m_previous))
        throw Failure(std::string("cannot block SIGINT and SIGTERM: ") + std::strerror(error));
    m_fd.reset(::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK));
    if (!m_fd) {
        const int error = errno;
        // The mask is restored here because a constructor that throws gets no destructor call.
        pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
        throw Failure(std::string("cannot take SIGINT and SIGTERM: ") + std::strerror(error));
    }
}

TerminationSignals::~TerminationSignals()
{
    pthread_sigmask(SIG_SETMASK, &m_previous, nullptr);
}

int TerminationSignals::take()
{
    signalfd_siginfo info;
    for (;;) {
        // The descriptor does not block: with no signal pending, the read fails and the method
        // returns 0; EINTR is retried.
        const ssize_t n = ::read(m_fd.get(), &info, sizeof info);
        if (n == static_cast<ssize_t>(sizeof info))
            return static_cast<int>(info.ssi_signo);
        if (n < 0 && errno == EINTR)
            continue;
        return 0;
    }
}

} // namespace client
