/*
 * Maps the service-control calls onto systemd. StartServiceCtrlDispatcherW runs the service main
 * function on its own thread. The calling thread then polls a signalfd for SIGTERM and SIGINT, and
 * an eventfd that is woken when a status is set or the service main returns.
 * RegisterServiceCtrlHandlerW stores the handler, and SetServiceStatus turns each status into an
 * sd_notify message and records whether a stop is accepted. All of these share the Dispatcher
 * singleton under its mutex, and the dispatcher must be running before the other two calls
 * succeed.
 */
#include "service/ServiceControl.h"

#include "base/UniqueFd.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <poll.h>
#include <pthread.h>
#include <string>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <system_error>
#include <systemd/sd-daemon.h>
#include <thread>
#include <unistd.h>

// Its address, as stored in the Dispatcher, is the only status handle ever given out.
struct ServiceStatusHandleTag {};

namespace {

// What the running dispatcher shares with the service's threads.
struct Dispatcher {
    std::mutex mutex;
    // True from the start of a dispatcher until it returns, so only one dispatcher can run at a
    // time.
    bool active = false;
    std::u16string serviceName;
    LPHANDLER_FUNCTION handler = nullptr;
    bool acceptsStop = false;
    // Holds -1 when no dispatcher is running.
    int wakeFd = -1;
    ServiceStatusHandleTag registration;
};

Dispatcher& dispatcher()
{
    static Dispatcher instance;
    return instance;
}

void wake(int fd)
{
    // Adds 1 to the eventfd counter. A failed write is ignored, because a counter that cannot grow
    // is already nonzero and wakes the poll.
    const uint64_t one = 1;
    (void)!write(fd, &one, sizeof one);
}

void drain(int fd, std::size_t recordSize)
{
    char buffer[sizeof(signalfd_siginfo)];
    // The descriptors are non-blocking, so the loop ends when read fails with nothing left.
    // recordSize is 8 for the eventfd and one siginfo record for the signalfd.
    while (read(fd, buffer, recordSize) > 0) {
    }
}

// Returns empty for a state it does not know, and SetServiceStatus rejects that with
// ERROR_INVALID_DATA.
std::string notification(const SERVICE_STATUS& status)
{
    std::string text;
    switch (status.dwCurrentState) {
    case SERVICE_START_PENDING:
        text = "STATUS=Starting";
        break;
    case SERVICE_RUNNING:
        text = "READY=1\nSTATUS=Running";
        break;
    case SERVICE_STOP_PENDING:
        text = "STOPPING=1\nSTATUS=Stopping";
        break;
    case SERVICE_STOPPED:
        text = "STATUS=Stopped";
        break;
    case SERVICE_CONTINUE_PENDING:
        text = "STATUS=Continuing";
        break;
    case SERVICE_PAUSE_PENDING:
        text = "STATUS=Pausing";
        break;
    case SERVICE_PAUSED:
        text = "STATUS=Paused";
        break;
    default:
        return {};
    }
    // For example, stop pending with checkpoint 2 gives "STOPPING=1\nSTATUS=Stopping (checkpoint
    // 2)".
    if (status.dwCheckPoint != 0)
        text += " (checkpoint " + std::to_string(status.dwCheckPoint) + ")";
    // For example, stopped with code 5 gives "STATUS=Stopped, error 5\nEXIT_STATUS=5".
    if (status.dwCurrentState == SERVICE_STOPPED && status.dwWin32ExitCode != 0) {
        const std::string code = std::to_string(status.dwWin32ExitCode);
        text += ", error " + code + "\nEXIT_STATUS=" + code;
    }
    return text;
}

// Closes the descriptors and puts the signal mask back on every way out.
struct DispatchResources {
    sigset_t previousMask;
    platform::UniqueFd signalFd;
    platform::UniqueFd wakeFd;

    ~DispatchResources()
    {
        // Reading the signalfd takes pending SIGTERM and SIGINT off the queue, so they are not
        // delivered with their default action when the old mask returns.
        if (signalFd)
            drain(signalFd.get(), sizeof(signalfd_siginfo));
        // Closed before the signals are unblocked.
        signalFd.reset();
        wakeFd.reset();
        pthread_sigmask(SIG_SETMASK, &previousMask, nullptr);
    }
};

} // namespace

BOOL StartServiceCtrlDispatcherW(const SERVICE_TABLE_ENTRYW* serviceTable)
{
    if (!serviceTable || !serviceTable[0].lpServiceName || !serviceTable[0].lpServiceProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // systemd sets NOTIFY_SOCKET for a service it expects to report through sd_notify.
    const char* notifySocket = std::getenv("NOTIFY_SOCKET");
    if (!notifySocket || !*notifySocket) {
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return FALSE;
    }

    Dispatcher& state = dispatcher();
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        if (state.active) {
            SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
            return FALSE;
        }
        state.active = true;
    }

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);

    std::u16string argument = serviceTable[0].lpServiceName;
    {
        DispatchResources resources;
        // The signals are blocked before the signalfd exists, so SIGTERM and SIGINT wait in the
        // queue for it rather than ending the process.
        pthread_sigmask(SIG_BLOCK, &stopSignals, &resources.previousMask);
        resources.signalFd.reset(signalfd(-1, &stopSignals, SFD_CLOEXEC | SFD_NONBLOCK));
        resources.wakeFd.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
        // On this early return the resources destructor closes whichever descriptor was opened and
        // puts the old mask back.
        if (!resources.signalFd || !resources.wakeFd) {
            std::lock_guard<std::mutex> lock(state.mutex);
            state.active = false;
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
        {
            std::lock_guard<std::mutex> lock(state.mutex);
            state.serviceName = argument;
            state.handler = nullptr;
            state.acceptsStop = false;
            state.wakeFd = resources.wakeFd.get();
        }

        LPWSTR argv[] = {argument.data(), nullptr};
        const LPSERVICE_MAIN_FUNCTIONW serviceMain = serviceTable[0].lpServiceProc;
        bool finished = false;
        std::thread serviceThread;
        try {
            // The lambda captures locals by reference; the thread is joined before they go out of
            // scope. finished is set under the mutex before the wake, so the loop sees it once
            // woken.
            serviceThread = std::thread([&] {
                serviceMain(1, argv);
                std::lock_guard<std::mutex> lock(state.mutex);
                finished = true;
                wake(resources.wakeFd.get());
            });
        } catch (const std::system_error&) {
            std::lock_guard<std::mutex> lock(state.mutex);
            state.active = false;
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }

        bool stopRequested = false;
        for (;;) {
            pollfd fds[] = {{resources.signalFd.get(), POLLIN, 0},
                            {resources.wakeFd.get(), POLLIN, 0}};
            // EINTR simply retries. Any other poll failure leaves the loop, and the join below
            // still waits for the service main to return.
            if (poll(fds, 2, -1) < 0 && errno != EINTR)
                break;
            if (fds[0].revents & POLLIN) {
                signalfd_siginfo info;
                // Every queued signal is read, so several SIGTERMs become one pending stop.
                while (read(resources.signalFd.get(), &info, sizeof info) == sizeof info)
                    stopRequested = true;
            }
            if (fds[1].revents & POLLIN)
                drain(resources.wakeFd.get(), sizeof(uint64_t));

            LPHANDLER_FUNCTION handler = nullptr;
            {
                std::lock_guard<std::mutex> lock(state.mutex);
                if (finished)
                    break;
                // The stop stays pending while no handler is registered or the last status did not
                // accept stop. SetServiceStatus wakes this loop, so the check runs again after
                // each new status.
                if (stopRequested && state.handler && state.acceptsStop) {
                    handler = state.handler;
                    stopRequested = false;
                }
            }
            // Called without the mutex held, because the handler may call SetServiceStatus, which
            // takes the same mutex.
            if (handler)
                handler(SERVICE_CONTROL_STOP);
        }
        serviceThread.join();

        std::lock_guard<std::mutex> lock(state.mutex);
        state.active = false;
        state.handler = nullptr;
        state.acceptsStop = false;
        state.wakeFd = -1;
    }
    return TRUE;
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerW(LPCWSTR serviceName,
                                                  LPHANDLER_FUNCTION handlerProc)
{
    if (!serviceName || !handlerProc) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    Dispatcher& state = dispatcher();
    std::lock_guard<std::mutex> lock(state.mutex);
    if (!state.active) {
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return nullptr;
    }
    // Only the name the dispatcher was started with gets a handle.
    if (state.serviceName != serviceName) {
        SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
        return nullptr;
    }
    state.handler = handlerProc;
    return &state.registration;
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status)
{
    Dispatcher& state = dispatcher();
    std::lock_guard<std::mutex> lock(state.mutex);
    // The handle must be the registration address, and a handler must already be registered.
    if (!state.active || !state.handler || handle != &state.registration) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!status) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::string text = notification(*status);
    if (text.empty()) {
        SetLastError(ERROR_INVALID_DATA);
        return FALSE;
    }
    // A stopped service, or one whose status lacks SERVICE_ACCEPT_STOP, keeps any stop pending.
    state.acceptsStop = status->dwCurrentState != SERVICE_STOPPED &&
                        (status->dwControlsAccepted & SERVICE_ACCEPT_STOP) != 0;
    // Wakes the dispatch loop before notifying systemd, so a pending stop is looked at again even
    // if sd_notify fails.
    wake(state.wakeFd);
    // sd_notify returns 0 when there is no notify socket and a negative value on error, and both
    // count as failure here.
    if (sd_notify(0, text.c_str()) <= 0) {
        SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
        return FALSE;
    }
    return TRUE;
}
