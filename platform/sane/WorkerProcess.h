#pragma once
// One worker process as the service sees it: started with fork and exec, spoken
// to over a socket pair, and always reaped.

#include "base/UniqueFd.h"
#include "sane/WorkerProtocol.h"

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::sane {

class WorkerProcess {
public:
    // Starts the worker executable with only its socket (as descriptor 3) and
    // the standard streams open; null when it cannot be started. label (the
    // device, say) is its argument, for ps and the like. The worker is killed
    // when this process ends.
    static std::unique_ptr<WorkerProcess> start(const std::string& executable,
                                                const std::string& label);

    // Asks the worker to end and reaps it; a worker that does not end within
    // grace is killed.
    void quit(std::chrono::milliseconds grace);
    // Kills the worker at once and reaps it.
    void kill();
    // Kills the worker if it is still there.
    ~WorkerProcess();

    WorkerProcess(const WorkerProcess&) = delete;
    WorkerProcess& operator=(const WorkerProcess&) = delete;

    pid_t pid() const { return m_pid; }

    // False when the worker has gone.
    bool send(const worker::Writer& message);

    enum class Received { Message, TimedOut, Ended };
    // The next packet within timeout; it stays valid until the next call.
    Received receive(std::string_view& packet, std::chrono::milliseconds timeout);

    // Reaps the worker if it has ended on its own; true when it has.
    bool ended();

private:
    // Forks and execs; the worker's pid and the service's end of the socket.
    static std::pair<pid_t, UniqueFd> spawn(const std::string& executable,
                                            const std::string& label);
    WorkerProcess(pid_t pid, UniqueFd fd)
        : m_pid(pid), m_fd(std::move(fd)), m_buffer(worker::kMaxPacket)
    {
    }
    void closeSocket();
    void reap(); // blocks until the worker has ended

    pid_t m_pid;
    UniqueFd m_fd;
    bool m_reaped = false;
    std::vector<char> m_buffer;
};

} // namespace platform::sane
