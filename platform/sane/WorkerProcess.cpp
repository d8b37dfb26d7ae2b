/*
 * Starts worker processes and talks to them. start hands spawn to the Spawner thread, which makes
 * a sequenced-packet socket pair and forks. The child execs the worker with its end of the pair as
 * descriptor 3, and the service keeps the pid and the other end. Afterwards send and receive carry
 * one packet per call over that socket. ended, quit, kill and the destructor all lead to reaping
 * through waitpid, and m_reaped keeps a reaped pid from being signalled or waited for again.
 */
#include "sane/WorkerProcess.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <deque>
#include <fcntl.h>
#include <future>
#include <mutex>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace platform::sane {

namespace {

constexpr int kWorkerSocket = 3;

// In the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void becomeWorker(int fd, const char* path, char* const argv[], int maxFd,
                               pid_t service)
{
    // Killed when the service ends, even while stopped or stuck in a backend.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != service)
        _exit(127);
    // A forked child keeps the service's signal mask and ignored signals across exec, so both are
    // reset to their defaults here.
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    signal(SIGPIPE, SIG_DFL);
    // The copy that dup2 makes has no close-on-exec flag. When the socket already is descriptor 3,
    // the flag that SOCK_CLOEXEC gave it is cleared instead.
    if (fd != kWorkerSocket) {
        if (dup2(fd, kWorkerSocket) < 0)
            _exit(127);
    } else if (fcntl(fd, F_SETFD, 0) != 0) {
        _exit(127);
    }
    // Everything but the standard streams and the socket goes, whatever
    // flags it was opened with.
    if (syscall(SYS_close_range, kWorkerSocket + 1, ~0U, 0) != 0) {
        // Used when close_range fails; it closes descriptors up to the limit that was read before
        // fork.
        for (int i = kWorkerSocket + 1; i < maxFd; ++i)
            close(i);
    }
    execv(path, argv);
    // Reached only when execv fails, so the worker exits with status 127.
    _exit(127);
}

// Forks every worker from one thread that lives as long as the process: a
// worker's parent-death signal follows the thread that forked it, and the
// threads that serve clients come and go.
class Spawner {
public:
    static Spawner& instance()
    {
        static Spawner spawner;
        return spawner;
    }

    template <class Job> auto run(Job job)
    {
        // The caller blocks in result.get until the spawner thread has run the job; an exception
        // thrown by the job comes back through get.
        std::packaged_task<decltype(job())()> task(std::move(job));
        auto result = task.get_future();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_tasks.emplace_back(std::move(task));
        }
        m_wake.notify_one();
        return result.get();
    }

    ~Spawner()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

private:
    using Task = std::packaged_task<std::pair<pid_t, UniqueFd>()>;

    Spawner() : m_thread([this] { serve(); }) {}

    void serve()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [this] { return m_stopping || !m_tasks.empty(); });
            // Returns only when stopping is set and the queue is empty, so jobs queued before the
            // destructor still run.
            if (m_tasks.empty())
                return;
            Task task = std::move(m_tasks.front());
            m_tasks.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Task> m_tasks;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace

std::unique_ptr<WorkerProcess> WorkerProcess::start(const std::string& executable,
                                                    const std::string& label)
{
    auto [pid, fd] = Spawner::instance().run(
        [&]() -> std::pair<pid_t, UniqueFd> { return spawn(executable, label); });
    // Both a failed socketpair and a failed fork give -1.
    if (pid <= 0)
        return nullptr;
    return std::unique_ptr<WorkerProcess>(new WorkerProcess(pid, std::move(fd)));
}

std::pair<pid_t, UniqueFd> WorkerProcess::spawn(const std::string& executable,
                                                const std::string& label)
{
    int fds[2];
    // SEQPACKET keeps message boundaries, so each recv yields one whole packet. Close-on-exec
    // keeps the pair out of any other program this process execs.
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0)
        return {-1, UniqueFd()};
    UniqueFd serviceEnd(fds[0]);
    UniqueFd workerEnd(fds[1]);
    const long openMax = ::sysconf(_SC_OPEN_MAX);
    // An unknown or huge limit becomes 65536; for example, -1 from sysconf gives 65536.
    const int maxFd = openMax > 0 && openMax < 65536 ? static_cast<int>(openMax) : 65536;
    // Copied before fork so that the child hands ready buffers to execv without allocating.
    std::string path = executable;
    std::string name = "SorvikLumerraSaneWorker";
    std::string argument = label;
    char* const argv[] = {name.data(), argument.data(), nullptr};

    const pid_t service = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0)
        becomeWorker(workerEnd.get(), path.c_str(), argv, maxFd, service);
    // The parent closes the worker's end, so the socket reports end of file once the worker has
    // gone.
    workerEnd.reset();
    if (pid < 0)
        return {-1, UniqueFd()};
    return {pid, std::move(serviceEnd)};
}

WorkerProcess::~WorkerProcess()
{
    kill();
}

void WorkerProcess::closeSocket()
{
    m_fd.reset();
}

void WorkerProcess::reap()
{
    while (!m_reaped) {
        int status = 0;
        const pid_t r = ::waitpid(m_pid, &status, 0);
        // Errors other than EINTR, such as a pid that is no longer a child, also count as reaped,
        // so the loop cannot spin forever.
        if (r == m_pid || (r < 0 && errno != EINTR))
            m_reaped = true;
    }
}

bool WorkerProcess::ended()
{
    if (m_reaped)
        return true;
    int status = 0;
    const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
    if (r == m_pid || (r < 0 && errno != EINTR)) {
        m_reaped = true;
        closeSocket();
    }
    return m_reaped;
}

void WorkerProcess::kill()
{
    // No signal is sent once the worker is reaped, as the pid may then belong to another process.
    if (!m_reaped)
        ::kill(m_pid, SIGKILL);
    closeSocket();
    reap();
}

void WorkerProcess::quit(std::chrono::milliseconds grace)
{
    if (!m_reaped && m_fd)
        send(worker::Writer(worker::Kind::Quit));
    // Waits for the worker to close its device and end.
    const auto deadline = std::chrono::steady_clock::now() + grace;
    while (!ended() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Runs even when the worker has already ended; kill then only closes the socket, and reap
    // returns at once.
    kill();
}

bool WorkerProcess::send(const worker::Writer& message)
{
    return m_fd && worker::sendPacket(m_fd.get(), message);
}

WorkerProcess::Received WorkerProcess::receive(std::string_view& packet,
                                               std::chrono::milliseconds timeout)
{
    if (!m_fd)
        return Received::Ended;
    // A worker answers most requests within microseconds: looking a few
    // times before going to sleep saves a wake-up on the way back.
    const auto spinEnd = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
    // got == 0 means the worker closed its end; EAGAIN means nothing has arrived yet.
    do {
        const ssize_t got = ::recv(m_fd.get(), m_buffer.data(), m_buffer.size(), MSG_DONTWAIT);
        if (got > 0) {
            packet = std::string_view(m_buffer.data(), static_cast<std::size_t>(got));
            return Received::Message;
        }
        if (got == 0 || (errno != EAGAIN && errno != EINTR))
            return Received::Ended;
    } while (std::chrono::steady_clock::now() < spinEnd);
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{m_fd.get(), POLLIN, 0};
        // The time left is recomputed on each pass, so an EINTR does not extend the deadline, and
        // a deadline already past polls with 0.
        const int n = ::poll(&p, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return Received::Ended;
        if (n == 0)
            return Received::TimedOut;
        const ssize_t got = ::recv(m_fd.get(), m_buffer.data(), m_buffer.size(), MSG_DONTWAIT);
        if (got > 0) {
            packet = std::string_view(m_buffer.data(), static_cast<std::size_t>(got));
            return Received::Message;
        }
        // EINTR or EAGAIN go back to poll with whatever time is left.
        if (got < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        return Received::Ended;
    }
}

} // namespace platform::sane
