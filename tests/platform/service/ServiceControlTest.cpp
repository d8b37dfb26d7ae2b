// The dispatcher runs in a forked child so that its signal handling never
// touches the test runner; the parent plays systemd.
#include "service/ServiceControl.h"
#include "service/Threads.h"

#include "FakeSystemd.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// Must match the dispatch table entry, the argv[0] check and the handler registration; any other
// name is refused.
const char16_t kServiceName[] = u"Sorvik Lumerra Service";

// How the child's service behaves.
struct Scenario {
    bool holdBeforeRunning = false; // wait for the parent's go before reporting running
    bool holdBeforeStopped = false; // wait for the parent's go after the stop event
    DWORD failStartWith = 0;        // report stopped with this error instead of running
    bool stopAtOnce = false;        // report running, then stopped, without waiting
};

// The child's service, shaped like the real one.
Scenario scenario;
// The child's read end of the go pipe; each byte the parent writes releases one waitForGo.
int goFd = -1;
// Set in runChild before dispatching, so that controlHandler can count calls that arrive on any
// other thread.
std::thread::id mainThread;
SERVICE_STATUS serviceStatus;
SERVICE_STATUS_HANDLE statusHandle = nullptr;
HANDLE stopEvent = INVALID_HANDLE_VALUE;
// Each forked child works on its own copy of these globals, and runChild sends them to the parent
// in its report.
std::atomic<int> stopControls{0};
std::atomic<int> controlsOffMainThread{0};
std::atomic<int> failedReports{0};
bool argumentsOk = false;
bool otherNameRefused = false;

// Returns at once on end of file, so a child whose parent closed the go pipe is not left blocked.
void waitForGo()
{
    char c;
    (void)!read(goFd, &c, 1);
}

// Changes only the named fields and keeps dwServiceType from serviceMain. A failed report is
// counted rather than acted on, so tests can see how many were lost.
void report(DWORD state, DWORD accepted, DWORD exitCode, DWORD checkPoint)
{
    serviceStatus.dwCurrentState = state;
    serviceStatus.dwControlsAccepted = accepted;
    serviceStatus.dwWin32ExitCode = exitCode;
    serviceStatus.dwCheckPoint = checkPoint;
    if (!SetServiceStatus(statusHandle, &serviceStatus))
        ++failedReports;
}

// Counts every control but acts only on a stop while running. It reports stop pending at
// checkpoint 4, seen as "STOPPING=1\nSTATUS=Stopping (checkpoint 4)", and then sets the event that
// releases serviceMain.
void controlHandler(DWORD control)
{
    if (std::this_thread::get_id() != mainThread)
        ++controlsOffMainThread;
    if (control != SERVICE_CONTROL_STOP)
        return;
    ++stopControls;
    // A stop here is counted but not acted on. The start-pending test therefore depends on the
    // dispatcher holding the stop back until running is reported; otherwise the service would wait
    // forever.
    if (serviceStatus.dwCurrentState != SERVICE_RUNNING)
        return;
    report(SERVICE_STOP_PENDING, 0, 0, 4);
    SetEvent(stopEvent);
}

void serviceMain(DWORD argc, LPWSTR* argv)
{
    // Expects the dispatcher to pass exactly one argument, the service name.
    argumentsOk = argc == 1 && std::u16string(argv[0]) == kServiceName;
    // Only names in the dispatch table may register; this one must fail with
    // ERROR_SERVICE_DOES_NOT_EXIST.
    otherNameRefused = RegisterServiceCtrlHandlerW(u"Other Service", controlHandler) == nullptr &&
                       GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
    statusHandle = RegisterServiceCtrlHandlerW(kServiceName, controlHandler);
    if (!statusHandle)
        return;
    serviceStatus = SERVICE_STATUS{};
    serviceStatus.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    // Start pending at checkpoint 0 shows as "STATUS=Starting".
    report(SERVICE_START_PENDING, 0, 0, 0);
    if (scenario.failStartWith != 0) {
        // For example, 1455 gives "STATUS=Stopped (checkpoint 1), error 1455\nEXIT_STATUS=1455".
        // No event is created and stops are never accepted.
        report(SERVICE_STOPPED, 0, scenario.failStartWith, 1);
        return;
    }
    if (scenario.holdBeforeRunning)
        waitForGo();
    // Manual-reset and initially unset. It is created before running is reported, so a stop that
    // comes right after running finds it.
    stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    report(SERVICE_RUNNING, SERVICE_ACCEPT_STOP, 0, 0);
    // With stopAtOnce the service goes straight from running to stopped: three reports and no stop
    // control.
    if (!scenario.stopAtOnce)
        WaitForSingleObject(stopEvent, INFINITE);
    if (scenario.holdBeforeStopped)
        waitForGo();
    CloseHandle(stopEvent);
    report(SERVICE_STOPPED, 0, 0, 3);
}

// Runs in the forked child. It points NOTIFY_SOCKET at the parent's fake and runs the dispatcher
// on this thread, which becomes mainThread. It then writes one line of counters and leaves through
// _exit, so the copied test runner's exit handlers do not run.
[[noreturn]] void runChild(const std::string& notifySocket, int reportFd)
{
    setenv("NOTIFY_SOCKET", notifySocket.c_str(), 1);
    mainThread = std::this_thread::get_id();
    // The null entry ends the table; the const_cast is there only because the entry type takes a
    // non-const name.
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(kServiceName), serviceMain},
                                    {nullptr, nullptr}};
    const BOOL dispatched = StartServiceCtrlDispatcherW(table);
    const std::string text = "dispatched=" + std::to_string(dispatched) +
                             " arguments=" + std::to_string(argumentsOk) +
                             " otherNameRefused=" + std::to_string(otherNameRefused) +
                             " stopControls=" + std::to_string(stopControls) +
                             " offMainThread=" + std::to_string(controlsOffMainThread) +
                             " failedReports=" + std::to_string(failedReports);
    (void)!write(reportFd, text.data(), text.size());
    _exit(0);
}

// The parent's handle on one child running the dispatcher.
class ServiceProcess {
public:
    // The global scenario is set before fork, so the child inherits it. Each side closes the pipe
    // ends it does not use: the parent's report read then ends when the child exits, and the
    // child's waitForGo ends when the parent closes its go end.
    ServiceProcess(const std::string& notifySocket, const Scenario& s)
    {
        int reportPipe[2];
        int goPipe[2];
        if (pipe(reportPipe) != 0 || pipe(goPipe) != 0)
            throw std::runtime_error("pipe() failed");
        scenario = s;
        pid_ = fork();
        if (pid_ == 0) {
            close(reportPipe[0]);
            close(goPipe[1]);
            goFd = goPipe[0];
            runChild(notifySocket, reportPipe[1]);
        }
        close(reportPipe[1]);
        close(goPipe[0]);
        reportFd_ = reportPipe[0];
        goFd_ = goPipe[1];
    }

    // A child that was never finished is killed and reaped here, so no test leaves a process
    // behind.
    ~ServiceProcess()
    {
        if (pid_ > 0 && !reaped_) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(reportFd_);
        close(goFd_);
    }

    void signal(int sig) { kill(pid_, sig); }

    void go() { (void)!write(goFd_, "g", 1); }

    // True once no signal waits in the child's process-wide pending set,
    // i.e. the dispatcher has taken it.
    bool signalTaken(int sig)
    {
        // Signal n is bit n-1 of the hexadecimal ShdPnd mask; SIGTERM (15) is bit 14, 0x4000.
        const unsigned long long bit = 1ULL << (sig - 1);
        // 2000 polls at 10 ms give about 20 s before giving up.
        for (int i = 0; i < 2000; ++i) {
            std::ifstream status("/proc/" + std::to_string(pid_) + "/status");
            std::string line;
            while (std::getline(status, line)) {
                // substr(7) skips "ShdPnd:", and stoull skips the whitespace after it.
                if (line.rfind("ShdPnd:", 0) == 0 &&
                    (std::stoull(line.substr(7), nullptr, 16) & bit) == 0)
                    return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    // Waits for the child's end: its report, and its wait status.
    std::string finish(int& waitStatus)
    {
        std::string text;
        char buffer[256];
        ssize_t n;
        // Reads to end of file, which comes once the child's write end closes at its exit; only
        // then is the child reaped.
        while ((n = read(reportFd_, buffer, sizeof buffer)) > 0)
            text.append(buffer, static_cast<std::size_t>(n));
        waitpid(pid_, &waitStatus, 0);
        reaped_ = true;
        return text;
    }

private:
    pid_t pid_ = -1;
    int reportFd_ = -1;
    int goFd_ = -1;
    bool reaped_ = false;
};

// One signal-driven stop: the dispatcher returned TRUE, both name checks passed, one stop control
// arrived, all on the main thread, and every report was delivered.
const std::string kCleanRun =
    "dispatched=1 arguments=1 otherNameRefused=1 stopControls=1 offMainThread=0 failedReports=0";

void expectCleanExit(ServiceProcess& service, const std::string& expectedReport)
{
    int waitStatus = 0;
    EXPECT_EQ(service.finish(waitStatus), expectedReport);
    ASSERT_TRUE(WIFEXITED(waitStatus)) << "child ended by signal " << WTERMSIG(waitStatus);
    EXPECT_EQ(WEXITSTATUS(waitStatus), 0);
}

class StopSignalTest : public ::testing::TestWithParam<int> {};

// Each of SIGTERM and SIGINT must become one stop control, handled on the main thread, with the
// four notifications in order.
TEST_P(StopSignalTest, ReportsEachStateAndStopsOnTheMainThread)
{
    FakeSystemd systemd;
    ServiceProcess service(systemd.address(), Scenario{});

    EXPECT_EQ(systemd.next(), "STATUS=Starting");
    ASSERT_EQ(systemd.next(), "READY=1\nSTATUS=Running");
    service.signal(GetParam());
    EXPECT_EQ(systemd.next(), "STOPPING=1\nSTATUS=Stopping (checkpoint 4)");
    EXPECT_EQ(systemd.next(), "STATUS=Stopped (checkpoint 3)");
    expectCleanExit(service, kCleanRun);
}

INSTANTIATE_TEST_SUITE_P(TermAndInt, StopSignalTest, ::testing::Values(SIGTERM, SIGINT));

// The second SIGTERM comes while stop pending is held. signalTaken shows the dispatcher consumed
// it; stopControls=1 shows it never reached the handler. The final next(100) checks that nothing
// followed stopped.
TEST(ServiceControlTest, SecondSigtermWhileStopPendingIsNotDelivered)
{
    FakeSystemd systemd;
    Scenario s;
    s.holdBeforeStopped = true;
    ServiceProcess service(systemd.address(), s);

    EXPECT_EQ(systemd.next(), "STATUS=Starting");
    ASSERT_EQ(systemd.next(), "READY=1\nSTATUS=Running");
    service.signal(SIGTERM);
    ASSERT_EQ(systemd.next(), "STOPPING=1\nSTATUS=Stopping (checkpoint 4)");
    service.signal(SIGTERM);
    ASSERT_TRUE(service.signalTaken(SIGTERM));
    service.go();
    EXPECT_EQ(systemd.next(), "STATUS=Stopped (checkpoint 3)");
    expectCleanExit(service, kCleanRun);
    EXPECT_EQ(systemd.next(100), "");
}

// The SIGTERM leaves the pending set while start is held, yet the stop must be delivered only
// after running.
TEST(ServiceControlTest, StopDuringStartPendingIsDeliveredOnceRunning)
{
    FakeSystemd systemd;
    Scenario s;
    s.holdBeforeRunning = true;
    ServiceProcess service(systemd.address(), s);

    ASSERT_EQ(systemd.next(), "STATUS=Starting");
    service.signal(SIGTERM);
    ASSERT_TRUE(service.signalTaken(SIGTERM));
    service.go();
    EXPECT_EQ(systemd.next(), "READY=1\nSTATUS=Running");
    EXPECT_EQ(systemd.next(), "STOPPING=1\nSTATUS=Stopping (checkpoint 4)");
    EXPECT_EQ(systemd.next(), "STATUS=Stopped (checkpoint 3)");
    expectCleanExit(service, kCleanRun);
}

TEST(ServiceControlTest, StoppedWithAnErrorCarriesTheExitStatus)
{
    FakeSystemd systemd;
    Scenario s;
    s.failStartWith = 1455;
    ServiceProcess service(systemd.address(), s);

    EXPECT_EQ(systemd.next(), "STATUS=Starting");
    EXPECT_EQ(systemd.next(), "STATUS=Stopped (checkpoint 1), error 1455\nEXIT_STATUS=1455");
    expectCleanExit(service, "dispatched=1 arguments=1 otherNameRefused=1 stopControls=0 "
                             "offMainThread=0 failedReports=0");
}

// No FakeSystemd is bound at this address, so start pending, running and stopped all fail to send.
// The dispatcher still returns TRUE.
TEST(ServiceControlTest, UndeliverableReportsFail)
{
    Scenario s;
    s.stopAtOnce = true;
    ServiceProcess service("@sorvik-test-nobody-listens-" + std::to_string(getpid()), s);

    expectCleanExit(service, "dispatched=1 arguments=1 otherNameRefused=1 stopControls=0 "
                             "offMainThread=0 failedReports=3");
}

// Aborts if called, so that the test fails should the dispatcher ever start the service.
void neverCalled(DWORD, LPWSTR*)
{
    std::abort();
}

TEST(ServiceControlTest, WithoutNotifySocketTheDispatcherFailsAt1063)
{
    // This changes the environment of the whole test process, not of a child.
    unsetenv("NOTIFY_SOCKET");
    SERVICE_TABLE_ENTRYW table[] = {{const_cast<LPWSTR>(kServiceName), neverCalled},
                                    {nullptr, nullptr}};
    SetLastError(ERROR_SUCCESS);
    // The dispatcher must fail without calling the service main; 1063 is the code the test
    // requires.
    EXPECT_EQ(StartServiceCtrlDispatcherW(table), FALSE);
    EXPECT_EQ(GetLastError(), 1063u);
}

// Outside a running dispatcher, no handler can be registered, and a null status handle is refused
// with ERROR_INVALID_HANDLE.
TEST(ServiceControlTest, OutsideTheDispatcherNothingRegistersOrReports)
{
    EXPECT_EQ(RegisterServiceCtrlHandlerW(kServiceName, controlHandler), nullptr);
    SERVICE_STATUS status{};
    status.dwCurrentState = SERVICE_RUNNING;
    EXPECT_EQ(SetServiceStatus(nullptr, &status), FALSE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

} // namespace
